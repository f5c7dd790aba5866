/*
 * Storage-manager common: reading an aggregation layout header (component
 * count, RAID group width and depth, stripe unit, faults survived),
 * checking the layout a caller proposes for a new object, choosing a RAID
 * group width for a device count, device availability states and their
 * names, device ids of storage nodes, and the module every user of
 * storage-manager objects starts first.
 *
 * Invariants: the layout, geometry, state and text functions are pure and
 * take no lock; a function that fails leaves its out-parameter untouched.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_brick.h"
#include "common/orv_freelist.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_E_SM_AGG_TYPE_UNSUPPORTED = 4036, /* "SM: unsupported/unknown aggregation type" */
    ORV_E_SM_AGG_TYPE_INVALID = 4037,     /* "SM: invalid aggregation type" */
    ORV_E_SM_LAYOUT_POLICY_INVALID = 4038, /* "SM: invalid layout policy" */
    ORV_E_SM_MGR_ID_NOT_OSD = 4275,        /* "SM: mgr_id does not specify an OSD" */
};

typedef orv_uint32_t orv_sm_dev_avail_state_t;
enum : orv_sm_dev_avail_state_t {
    ORV_SM_DEV_AVAIL_STATE_NULL = 0,
    ORV_SM_DEV_AVAIL_STATE_ONLINE = 1,
    ORV_SM_DEV_AVAIL_STATE_REFRESHING = 2,
    ORV_SM_DEV_AVAIL_STATE_MIA = 3,
    ORV_SM_DEV_AVAIL_STATE_DEAD = 4,
};

/* The widest grouped RAID-N layout. */
inline constexpr orv_uint16_t ORV_SM_RAIDN_MAX_WIDTH = 257;

/* The width in [min_width, max_width] leaving the fewest of n_devs over
 * (ties to the smaller); min_width when it is not below n_devs or is above
 * max_width. A min_width of 0 is no width at all and gives 0. */
orv_uint32_t orv_sm_common_raid_group_width(orv_uint32_t n_devs, orv_uint32_t min_width, orv_uint32_t max_width);

orv_status_t orv_sm_common_layout_to_num_comps(const orv_agg_layout_hdr_t *hdr, orv_uint16_t *num_comps);
/* 4036 for an unknown kind, 4037 for the null kind, 4038 for a layout the
 * kind cannot have. */
orv_status_t orv_sm_common_verify_layout_args(const orv_agg_layout_hdr_t *hdr);
orv_status_t orv_sm_common_get_raid_group_size(const orv_agg_layout_hdr_t *hdr, orv_uint16_t *raid_group_size);
/* 7 for a kind without groups. */
orv_status_t orv_sm_common_get_raid_group_depth(const orv_agg_layout_hdr_t *hdr, orv_uint16_t *raid_group_depth);
orv_bool_t orv_sm_common_is_group_raid(const orv_agg_layout_hdr_t *hdr);
void orv_sm_common_obj_get_max_faults(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *max_faults);
orv_status_t orv_sm_common_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *stripe_unit);

orv_sm_dev_avail_state_t orv_sm_common_brick_state_to_dev_avail_state(orv_brick_state_t state);
const char *orv_sm_dev_avail_state_string(orv_sm_dev_avail_state_t state);

/* 4275 for a node kind that stores no objects. */
orv_status_t orv_sm_common_brick_serial_to_osd_id(orv_brick_serial_t *serial, orv_brick_type_t type,
                                                  orv_stor_dev_id_t *dev_id);
/* Comma-separated ids, "(null orv_mgr_id_t)" for none, or as much of
 * "(err: str too small)" as fits; a buffer of size 0 or less is not
 * touched. */
void orv_sm_common_dev_id_arr_to_string(const orv_stor_dev_id_t *ids, orv_uint32_t count, char *buf, int size);

/* ---- the modules ---- */

typedef struct orv_sm_cap_single_range_block_s {
    orv_uint8_t bytes[360];
} orv_sm_cap_single_range_block_t;

extern orv_freelist_t *orv_sm_cap_single_range_freelist;
extern orv_freelist_params_t orv_sm_cap_single_range_freelist_params;

orv_status_t orv_sm_common_init(void);
void orv_sm_common_shutdown(void);
orv_status_t orv_sm_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sm_common_check_initted(void);
/* Module load and unload: the storage-manager client starts the layer. */
orv_status_t orv_kernel_sm_common_init(void);
void orv_kernel_sm_common_shutdown(void);

extern orv_freelist_t *orv_sm_attr_dco_common_v1_freelist;
extern orv_freelist_t *orv_sm_attr_dco_conf_v1_freelist;
extern orv_freelist_t *orv_sm_attr_gco_common_v1_freelist;
extern orv_freelist_t *orv_sm_attr_gco_shadow_v1_freelist;
extern orv_freelist_t *orv_sm_attr_gco_fs_v1_freelist;
extern orv_freelist_t *orv_sm_attr_obj_common_v1_freelist;
extern orv_freelist_t *orv_sm_attr_obj_agg_v1_freelist;
extern orv_freelist_t *orv_sm_attr_obj_shadow_v1_freelist;
extern orv_freelist_t *orv_sm_attr_obj_fs_obj_v1_freelist;
extern orv_freelist_t *orv_sm_attr_obj_fs_dev_v1_freelist;
extern orv_freelist_t *orv_sm_attr_obj_fs_dir_v1_freelist;
extern int orv_sm_attr_freelist_create_slabs_dco;
extern int orv_sm_attr_freelist_create_slabs_gco;
extern int orv_sm_attr_freelist_create_slabs_obj;

orv_status_t orv_sm_attr_freelist_init(void);
void orv_sm_attr_freelist_shutdown(void);
orv_status_t orv_sm_attr_freelist_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sm_attr_freelist_check_initted(void);

/* Creates a freelist of the module's kind and registers it on sl, with
 * its statistics exported (a failed export only warns). */
orv_status_t orv_sm_common_freelist_create(size_t item_size, const orv_freelist_params_t *params, const char *name,
                                           orv_shutdown_list_t *sl, orv_freelist_t **flp);
