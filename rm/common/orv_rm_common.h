/*
 * The realm-manager common module: checks of configuration and blob keys,
 * software versions, volume names, network addresses and volume layouts;
 * the canonical form of volume path names; comparisons (volumes by
 * recovery order, data-cost keys, data-generation overlap, sizes within
 * 5%); the names of node control states, volume-service-manager states,
 * key types and node unavailability reasons; and the module, whose first
 * start starts the file-system common module and creates the realm-manager
 * freelists (rm/common/orv_rm_mem_all.h).
 *
 * Every helper but the module is a pure function of its arguments (a few
 * write into one, as stated) and keeps no state.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_convert_flags_32.h"
#include "common/orv_net_addr_types.h"
#include "rm/common/orv_rm_common_serial.h"
#include "rm/common/orv_rm_types_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_E_RM_COMMON_BAD_VOLUME_NAME = 1700,     /* "rm_common: bad volume name" */
    ORV_E_RM_COMMON_BAD_LAYOUT_TYPE = 1701,     /* "rm_common: bad volume layout type" */
    ORV_E_RM_COMMON_LAYOUT_MISMATCH = 1702,     /* "rm_common: volume layout type and layout are mismatched" */
    ORV_E_RM_COMMON_BAD_LAYOUT = 1703,          /* "rm_common: bad volume layout" */
    ORV_E_RM_COMMON_ADDR_TYPE = 1704,           /* "rm_common: unsupported network address type" */
};

/* The rehome test reads "root" (ORV_VOLUME_FLAG_ROOT) and "fsrc_full_erase". */
inline constexpr orv_uint64_t ORV_RM_VOLUME_FLAG_FSRC_FULL_ERASE = 0x200000;

/* The ASCII-tagged "." and "..". */
extern const orv_uint8_t orv_rm_common_single_dot[3];
extern const orv_uint8_t orv_rm_common_double_dot[4];

extern const orv_convert_flags_32_t orv_rm_common_rm_vsm_state_conv_table[];
extern const orv_convert_flags_32_t orv_rm_common_rm_key_type_conv_table[];
extern const orv_convert_flags_32_t orv_rm_common_brick_unavailability_reason_conv_table[];
extern const orv_convert_flags_32_t orv_rm_common_bcontrol_state_conv_table[];

/* ---- checks and comparisons */

/* Copies new_addr's address bytes over old_addr's, keeping old_addr's port
 * (and IPv6 scope id): 0, or 7 when the types differ or are unknown. */
orv_status_t orv_rm_common_addr_update(orv_net_addr_t *old_addr, const orv_net_addr_t *new_addr);
/* Whether brick_size_1 is at most 5% below the larger of the two sizes
 * (at or above m - m/20, m the larger; no overflow for any size). */
orv_bool_t orv_rm_common_real_bricksize_matches_ideal(orv_uint64_t brick_size_1, orv_uint64_t brick_size_2);
/* -1, 0 or 1: higher recovery priority, then the larger margin (max
 * failures minus overlapping failures, signed 32-bit), then the volume id. */
int orv_rm_volume_compare_recovery_priority(orv_uint32_t vol_id_1, orv_uint32_t vol_recovery_pri_1,
                                            orv_uint32_t vol_num_overlapping_failures_1,
                                            orv_uint32_t vol_max_failures_files_1, orv_uint32_t vol_id_2,
                                            orv_uint32_t vol_recovery_pri_2,
                                            orv_uint32_t vol_num_overlapping_failures_2,
                                            orv_uint32_t vol_max_failures_files_2);
/* Both "root" and "fsrc_full_erase" set. */
orv_bool_t orv_rm_volume_flags_indicate_rehome(orv_uint64_t volume_flags);
/* Whether the two inclusive data-generation intervals overlap. */
orv_bool_t orv_rm_zombie_datagen_overlap_byval(orv_uint64_t z1_data_generation_joined,
                                               orv_uint64_t z1_data_generation_died,
                                               orv_uint64_t z2_data_generation_joined,
                                               orv_uint64_t z2_data_generation_died);
/* A known volume layout type other than 0 (default). */
orv_bool_t orv_rm_volume_layout_type_valid_for_configdb(orv_uint32_t volume_layout_type);
/* 0, 1701, 1702 or 1703 (the layout type is checked before the header's
 * contents); a null layout counts as the null kind. */
orv_status_t orv_rm_volume_validate_agg_layout_hdr_and_type(const orv_agg_layout_hdr_t *layout,
                                                            orv_uint32_t layout_type);
/* A tree's compare procedure over two orv_rm_datacc_key_t: brickset id,
 * then manager id. */
int orv_rm_datacc_key_t_compare(const void *key1_arg, const void *key2_arg);

/* 32-byte text fields: last byte NUL, no '"', '\'' or '\n', zeros after
 * the text. The version check first sets its last byte to NUL. */
orv_bool_t orv_rm_sw_version_t_is_valid(orv_sw_version_t *realm_version);
orv_bool_t orv_rm_blobdb_key_a_is_valid(const orv_rm_blobdb_key_a *key);   /* at least 1 character */
orv_bool_t orv_rm_configdb_key_a_is_valid(const orv_rm_configdb_key_a *key);
/* A tagged unicode name of at most 1024 bytes and glyphs, without control
 * characters or '"'. */
orv_bool_t orv_rm_volume_name_a_is_valid(const orv_volume_name_a *vol_name);

/* ---- canonical volume names */

/* destname: absolute, UTF-8, no empty, "." or ".." elements, no trailing
 * '/' (but the root "/"). 1700 for a ".." above the root, 1 for an empty
 * UTF-8 or ASCII name, 5 for an element over 510 bytes of UTF-8 or no
 * memory, 22 when the result does not fit (destname then unusable), or the
 * source's decoding status. */
orv_status_t orv_rm_common_volume_name_canonize(const orv_volume_name_a *srcname, orv_volume_name_a *destname);
/* *is_canonical: whether srcname equals its canonical form glyph by glyph;
 * the canonicalisation's or comparison's failure otherwise. */
orv_status_t orv_rm_common_volume_name_is_canonical(const orv_volume_name_a *srcname, orv_bool_t *is_canonical);

/* ---- names ("(invalid)" for a value no entry has) */

orv_status_t orv_rm_common_orv_rm_bcontrol_string_to_state(const char *needle, orv_rm_bcontrol_state_t *out_state);
const char *orv_rm_common_orv_rm_bcontrol_state_to_string(orv_rm_bcontrol_state_t needle);
const char *orv_rm_common_orv_rm_vsm_state_to_string(orv_rm_vsm_state_t needle);
const char *orv_rm_common_orv_rm_key_type_to_string(orv_uint32_t needle); /* its low 8 bits */
const char *orv_rm_common_orv_rm_brick_unavailability_reason_to_string(orv_rm_brick_unavailability_reason_t needle);

/* ---- network addresses */

/* Strict mode refuses type 0 with 1704; otherwise the network layer's
 * check, its 102 given as 1704 (an IPv6 address gives 101). */
orv_status_t orv_rm_common_net_addr_type_supported(orv_uint32_t addr_type, orv_bool_t strict);
/* False for a null address or one whose type the check above refuses. */
orv_bool_t orv_rm_common_net_addr_valid(const orv_net_addr_t *addr, orv_bool_t strict);

/* ---- the module */

orv_status_t orv_rm_common_init(void);
orv_status_t orv_rm_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_rm_common_shutdown(void);
void orv_rm_common_shutdown_auto(void *ignored);
/* Under the module lock: whether the use count is above 0. */
orv_bool_t orv_rm_common_check_initted(void);
/* 1 from a successful first start to the start of the last stop. */
extern int orv_rm_common_is_initted;
