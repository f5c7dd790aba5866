/*
 * Object utilities of the file-manager utility library: a program outside
 * the kernel looks at a storage object the way the file system sees it. A
 * read capability and the object's map come from the file manager, the
 * attributes straight from the storage devices through storage access;
 * every attribute the utilities rely on is checked and kept in an object
 * record. Nothing is cached: every record is read fresh and belongs to its
 * caller (orv_fm_util_obj_put ends it).
 *
 * Routing: the first manager asked about an object is its device id with
 * the top byte replaced by 4; an answer of 14018 names the right manager
 * and the request goes there (three requests in all, then 2724). A storage
 * call answered 1806 gives the capabilities back and fetches new ones;
 * after the fourth such answer the operation gives 2715.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_volume_marshall.h"
#include "fs/fm/client/orv_fm_client_conv.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

enum : orv_status_t {
    ORV_E_FM_UTIL_BAD_DIR_NAME = 2700,
    ORV_E_FM_UTIL_BAD_OBJ_NAME = 2701,
    ORV_E_FM_UTIL_NO_SUCH_NAME = 2702,
    ORV_E_FM_UTIL_INVALID_PATH = 2704,
    ORV_E_FM_UTIL_NOT_A_DIR = 2708,
    ORV_E_FM_UTIL_DIR_DAMAGED = 2709,
    ORV_E_FM_UTIL_VERSION_TOO_NEW = 2710,
    ORV_E_FM_UTIL_ATTRS_DAMAGED = 2711,
    ORV_E_FM_UTIL_MANDATORY_MISSING = 2713,
    ORV_E_FM_UTIL_BAD_OBJ_ID = 2714,
    ORV_E_FM_UTIL_MAP_CAPS_RETRIES = 2715,
    ORV_E_FM_UTIL_BAD_ATTR_SPEC = 2723,
    ORV_E_FM_UTIL_MAX_REDIRECTS = 2724,
    ORV_E_FM_UTIL_DIR_READ_RETRIES = 2726,
    ORV_E_FM_UTIL_PERMISSION = 2733,
};

/* The answers that steer the utilities' calls. */
inline constexpr orv_status_t ORV_FM_UTIL_WRONG_MGR = 14018;   /* the answer names the right manager */
inline constexpr orv_status_t ORV_FM_UTIL_NEW_MAP_CAPS = 1806; /* "SAM Error: New map and ccaps are needed" */
/* Requests to file managers per question, redirects included, before 2724. */
inline constexpr unsigned ORV_FM_UTIL_MAX_FM_ATTEMPTS = 3;
/* Capability attempts before 2715. */
inline constexpr unsigned ORV_FM_UTIL_MAX_CAP_ATTEMPTS = 4;

/* One object: its attribute set (kind 3, never holding the fs_ace or
 * fs_parent_info group), its parent list and its ACL (null when absent).
 * The record owns all three. */
typedef struct orv_fm_util_obj_s {
    orv_sm_attr_set_t attr_set;
    orv_dynamic_array_t *parent_info; /* of orv_fs_parent_info_attr_t */
    orv_dynamic_array_t *acl;         /* of orv_fs_ace_attr_t; the freelist's link while free */
} orv_fm_util_obj_t;

/* An object's map with its granted capabilities: the map, the capability
 * range, the component capabilities, the handle (0: none held), expiry and
 * actions, as the file manager answered them. */
typedef orv_sm_map_cap_t orv_fm_util_map_ccaps_t;

/* The standard attribute request (built at the module's start). */
extern orv_sm_attr_spec_t orv_fm_util_obj_util_attr_spec;

/* The manager first asked about an object of device dev_id. */
inline orv_mgr_id_t orv_fm_util_fm_id_of_dev(orv_uint64_t dev_id)
{
    return (dev_id & 0x00FFFFFFFFFFFFFFull) | 0x0400000000000000ull;
}

/* ---- module ---- */
orv_status_t orv_fm_util_obj_util_init(void);
void orv_fm_util_obj_util_shutdown(void);
orv_status_t orv_fm_util_obj_util_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_fm_util_obj_util_check_initted(void);
void orv_fm_util_obj_util_shutdown_auto(void *ignored);
/* The utilities' layers' real start: a shutdown list of their own in *slp
 * and the steps on it; a failure runs the list at once. The stop runs it. */
orv_status_t orv_fm_util_layer_start(orv_shutdown_list_t **slp, orv_status_t (*steps)(orv_shutdown_list_t *sl));
void orv_fm_util_layer_stop(orv_shutdown_list_t **slp);

/* ---- records ---- */
/* A zeroed record of kind 3; 5 when none is left. */
orv_status_t orv_fm_util_obj_get(orv_fm_util_obj_t **obj_out);
/* Frees what the record holds and returns it (null allowed). */
void orv_fm_util_obj_put(orv_fm_util_obj_t *obj);
/* Returns the bare record (null allowed). */
void orv_fm_util_obj_free(orv_fm_util_obj_t *obj);
orv_status_t orv_fm_util_obj_dup(const orv_fm_util_obj_t *src, orv_fm_util_obj_t **copy_out);
/* Checks a set read from the devices against the requested object and
 * moves it into obj (set left empty on success). Every problem is printed;
 * the first one found is returned. */
orv_status_t orv_fm_util_obj_util_take_attrs(const orv_stor_obj_id_t *obj_id, orv_fm_util_obj_t *obj,
                                             orv_sm_attr_set_t *set);

/* ---- reading ---- */
/* A read capability and the map from the file manager. Everything after
 * map_ccaps is optional, but set_out is required with a request. */
orv_status_t orv_fm_util_obj_get_r_cap(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                       orv_sec_creds_t *creds, orv_fm_util_map_ccaps_t *map_ccaps,
                                       const orv_sm_attr_spec_t *request, orv_timespec_t *create_time_out,
                                       orv_uint64_t *sec_version_out, orv_sm_attr_set_t *set_out,
                                       orv_uint32_t *access_out, orv_timespec_t *deadline);
/* Gives a held capability back to the storage manager of the map's object
 * and empties the record; obj_id is not consulted. A failure is printed. */
void orv_fm_util_obj_release_caps(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                  orv_fm_util_map_ccaps_t *map_ccaps, orv_timespec_t *deadline);
/* The object's attributes in a new record; with use_caps set the caller's
 * capabilities are used, else the operation gets its own. A null request
 * is the standard one. */
orv_status_t orv_fm_util_obj_fetch(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                   orv_sec_creds_t *creds, orv_fm_util_map_ccaps_t *map_ccaps, int use_caps,
                                   const orv_sm_attr_spec_t *request, orv_timespec_t *deadline,
                                   orv_fm_util_obj_t **obj_out);
/* The file manager that serves the object. */
orv_status_t orv_fm_util_obj_get_fm_mgr_id(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                           orv_sec_creds_t *creds, orv_mgr_id_t *mgr_out);
/* The volume of the object's group (fm_id 0: found first). */
orv_status_t orv_fm_util_obj_get_vol_id(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                        orv_mgr_id_t fm_id, orv_sec_creds_t *creds, orv_uint32_t *vol_out);
/* The volume of the object's group and the realm manager's record of it
 * (a copy the caller frees, orv_volume_info_t_free); vol_out is set only
 * when both are had. */
orv_status_t orv_fm_util_obj_get_volume_info(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                             orv_mgr_id_t fm_id, orv_sec_creds_t *creds, orv_uint32_t *vol_out,
                                             orv_volume_info_t *info_out);
/* The realm manager's record of volume vol_id (value: the request's second
 * word) copied whole into out. */
orv_status_t orv_fm_util_rm_volume_get(orv_uint32_t vol_id, orv_uint32_t value, orv_timespec_t *deadline,
                                       orv_volume_info_t *out);
/* This realm's root: the root's manager id of the realm manager's answer. */
orv_status_t orv_fm_util_realm_get_root(orv_sec_creds_t *creds, uintptr_t *root_out);
/* Credentials of a manager identity naming storage manager sm_id; the
 * caller releases them (orv_sec_release_creds). */
orv_status_t orv_fm_util_obj_util_gen_sec_creds_and_flags(orv_uint64_t sm_id, orv_sec_creds_t **creds_out,
                                                          orv_uint32_t *flags_out);

/* ---- the calls beyond the library, replaceable by tests ---- */
typedef struct orv_fm_util_obj_util_calls_s {
    orv_status_t (*get_r_cap)(orv_sec_creds_t *creds, orv_timespec_t *deadline,
                              orv_fm_obj_get_r_capability_args_t *args, orv_fm_obj_get_r_capability_res_t *res);
    orv_status_t (*sam_getattr)(orv_sam_getattr_args_t *args, orv_sam_obj_sec_t *sec, orv_timespec_t *deadline,
                                orv_sam_getattr_res_t *res);
    orv_status_t (*sam_read)(orv_sam_read_args_t *args, orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg,
                             orv_timespec_t *deadline, orv_sam_read_res_t *res);
    /* Gives capability handle back for obj to storage manager sm. */
    orv_status_t (*release_caps)(orv_uint64_t sm, const orv_stor_obj_id_t *obj, orv_uint64_t handle,
                                 const orv_sm_obj_map_hint_t *hint, orv_timespec_t *deadline);
} orv_fm_util_obj_util_calls_t;
/* Null restores the library's own. */
void orv_fm_util_obj_util_set_calls(const orv_fm_util_obj_util_calls_t *calls);
const orv_fm_util_obj_util_calls_t *orv_fm_util_obj_util_calls(void);
