/*
 * The storage attribute catalogue: one static description of every named
 * attribute of the three object kinds (device, group and ordinary object
 * control objects), grouped into attribute groups. Each entry gives the
 * value type, its sizes, where it lives in its group record, its device
 * attribute page and number, and its bit in the group record's masks.
 * Names are "ORV_STOR_ATTR_<kind>_<group>_V1_<short name>" and are looked
 * up in any case; two conversions turn one value into text and back.
 *
 * Invariants: the tables are written only by orv_stor_attr_init (under the
 * storage common module's mutex) and are read-only afterwards, so lookups
 * and conversions take no lock. An entry's attr_num is its slot in its
 * group's table and its bit in valid_attrs/mod_attrs.
 */
#pragma once

#include <stddef.h>

#include "common/orv_stor_attr_dco_marshall_wire.h"
#include "common/orv_stor_attr_gco_marshall_wire.h"
#include "common/orv_stor_attr_obj_marshall_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_stor_obj_type_t {
    ORV_STOR_OBJ_TYPE_DCO = 1,
    ORV_STOR_OBJ_TYPE_GCO = 2,
    ORV_STOR_OBJ_TYPE_OBJ = 3,
};

typedef enum orv_stor_attr_group_type_e {
    ORV_STOR_ATTR_GROUP_TYPE_COMMON = 1,
    ORV_STOR_ATTR_GROUP_TYPE_BUCKET = 2,
    ORV_STOR_ATTR_GROUP_TYPE_CONF = 3,
    ORV_STOR_ATTR_GROUP_TYPE_SHADOW = 4,
    ORV_STOR_ATTR_GROUP_TYPE_FS_GCO = 5,
    ORV_STOR_ATTR_GROUP_TYPE_SM_MAP = 6,
    ORV_STOR_ATTR_GROUP_TYPE_AGG = 7,
    ORV_STOR_ATTR_GROUP_TYPE_FS_OBJ = 8,
    ORV_STOR_ATTR_GROUP_TYPE_FS_DEV = 9,
    ORV_STOR_ATTR_GROUP_TYPE_FS_DIR = 10,
    ORV_STOR_ATTR_GROUP_TYPE_FS_ACE = 11,
    ORV_STOR_ATTR_GROUP_TYPE_FS_PARENT_INFO = 12,
    ORV_STOR_ATTR_GROUP_TYPE_MAX = 13,
} orv_stor_attr_group_type_t;

typedef enum orv_stor_attr_type_e {
    ORV_STOR_ATTR_TYPE_NONE = 0,
    ORV_STOR_ATTR_TYPE_UINT16 = 1,
    ORV_STOR_ATTR_TYPE_UINT32 = 2,
    ORV_STOR_ATTR_TYPE_UINT64 = 3,
    ORV_STOR_ATTR_TYPE_USER_UINT8 = 4,
    ORV_STOR_ATTR_TYPE_USER_UINT16 = 5,
    ORV_STOR_ATTR_TYPE_USER_UINT32 = 6,
    ORV_STOR_ATTR_TYPE_USER_UINT64 = 7,
    ORV_STOR_ATTR_TYPE_TIMESPEC = 8,
    ORV_STOR_ATTR_TYPE_STOR_KEY = 9,
    ORV_STOR_ATTR_TYPE_STOR_OBJ_ID = 10,
    ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID = 11,
    ORV_STOR_ATTR_TYPE_OBSD_OBJ_UNIQ = 12,
    ORV_STOR_ATTR_TYPE_OBSD_GRP_ID = 13,
    ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR = 14,
    ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ = 15,
    ORV_STOR_ATTR_TYPE_FS_ACE = 16,
    ORV_STOR_ATTR_TYPE_IDENTITY = 17,
    ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO = 18,
    ORV_STOR_ATTR_TYPE_FS_PARENT_INFO = 19,
    ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT = 20,
    ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH = 21,
    ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH = 22,
    ORV_STOR_ATTR_TYPE_UINT8_ARR = 23,
    ORV_STOR_ATTR_TYPE_UINT16_ARR = 24,
} orv_stor_attr_type_t;

typedef orv_uint32_t orv_stor_attr_number_t;

enum : orv_status_t {
    ORV_E_SM_ATTR_NAME_TOO_LONG = 4027, /* "sm: attribute name is too long to be valid" */
};

/* Bytes of attr_name, terminator included. */
inline constexpr size_t ORV_STOR_ATTR_NAME_MAX = 60;

typedef struct orv_stor_attr_field_info_s {
    size_t size;
    size_t otw_size;
    orv_stor_attr_type_t attr_type;
    orv_vmoffset_t offset;
    orv_vmoffset_t vla_offset;
    orv_uint16_t page;
    orv_uint16_t id;
    orv_stor_attr_group_type_t group_type;
    orv_uint8_t version;
    char attr_name[ORV_STOR_ATTR_NAME_MAX];
    orv_stor_obj_type_t obj_type;
    orv_stor_attr_number_t attr_num;
    struct orv_stor_attr_field_info_s *next; /* name index chain */
} orv_stor_attr_field_info_t;

/* The group records, list elements and list records are the wire types of
 * the attribute pages (common/orv_stor_attr_*_marshall.wire); the checks
 * below pin what the catalogue's sizes and offsets rely on. */
static_assert(sizeof(orv_stor_attr_uint8_256a_with_length_t) == 257 &&
                  sizeof(orv_stor_attr_uint16_128a_with_length_t) == 258 &&
                  offsetof(orv_stor_attr_uint16_128a_with_length_t, data) == 2 && sizeof(orv_fs_parent_info_t) == 40,
              "attribute value layouts");

/*
 * The ordinary groups, one X-macro each: F(bit, SHORT, field, page, id,
 * TYPE) for attributes with a field, N(bit, SHORT, page, id) for those of
 * type NONE (named and numbered, no field).
 */
#define ORV_STOR_DCO_COMMON_V1_ATTRS(F, N)                                     \
    F(0, INFO_ID, info_id, 1, 1, OBSD_OBJ_ID)                                  \
    F(1, INFO_NAME, info_name, 1, 2, UINT8_ARR_WITH_LENGTH)                    \
    F(2, INFO_USERNAME, info_username, 1, 3, UINT8_ARR_WITH_LENGTH)            \
    F(3, INFO_PROD_ID, info_prod_id, 1, 4, UINT8_ARR_WITH_LENGTH)              \
    F(4, INFO_VENDOR, info_vendor, 1, 5, UINT8_ARR_WITH_LENGTH)                \
    F(5, INFO_MODEL_NUMBER, info_model_number, 1, 6, UINT8_ARR_WITH_LENGTH)    \
    F(6, INFO_SERIAL, info_serial, 1, 7, UINT8_ARR_WITH_LENGTH)                \
    F(7, INFO_PROD_REV, info_prod_rev, 1, 8, UINT8_ARR_WITH_LENGTH)            \
    F(8, INFO_PROD_FWREV, info_prod_fwrev, 1, 9, UINT8_ARR_WITH_LENGTH)        \
    F(9, INFO_CLOCK, info_clock, 1, 10, TIMESPEC)                              \
    F(10, RSRC_GRP_COUNT, rsrc_grp_count, 2, 1, UINT32)                        \
    F(11, RSRC_TOTAL_CAP, rsrc_total_cap, 2, 2, UINT64)                        \
    F(12, RSRC_REMAIN_CAP, rsrc_remain_cap, 2, 3, UINT64)                      \
    F(13, RSRC_MARK_INDEX_SIZE, rsrc_mark_index_size, 2, 4, UINT32)            \
    F(14, RSRC_SNAPS_CAP, rsrc_snaps_cap, 2, 5, UINT64)                        \
    F(15, RSRC_BLOCKS_ON_SSD, rsrc_blocks_on_ssd, 2, 6, UINT32)                \
    F(19, TIME_CREATE, time_create, 5, 1, TIMESPEC)                            \
    F(20, TIME_DATA_MOD, time_data_mod, 5, 2, TIMESPEC)                        \
    F(21, TIME_DATA_ACC, time_data_acc, 5, 3, TIMESPEC)                        \
    F(22, TIME_ATTR_MOD, time_attr_mod, 5, 4, TIMESPEC)                        \
    F(23, SEC_CAP_VER, sec_cap_ver, 4, 1, UINT64)                              \
    N(24, SEC_CAP_VER_B, 4, 7)                                                 \
    F(25, SEC_DEV_MASTER_KEY, sec_dev_master_key, 4, 2, STOR_KEY)              \
    F(26, SEC_DEV_WORKING_KEY, sec_dev_working_key, 4, 3, STOR_KEY)            \
    F(27, SEC_BOOT_EPOCH, sec_boot_epoch, 4, 4, UINT32)                        \
    F(28, SEC_HASH_SUPPORTED, sec_hash_supported, 4, 5, UINT16_ARR_WITH_LENGTH) \
    F(29, SEC_HASH_ALLOWED, sec_hash_allowed, 4, 6, UINT16_ARR_WITH_LENGTH)    \
    F(30, BUCKET_NUM_BUCKETS, bucket_num_buckets, 6, 1, UINT16)

#define ORV_STOR_DCO_CONF_V1_ATTRS(F, N)                        \
    F(0, CONF_MISC_FLAGS, conf_misc_flags, 3, 1, UINT32)        \
    F(1, CONF_BLOCK_SIZE, conf_block_size, 3, 2, UINT32)        \
    F(2, CONF_MIN_OBJ_SIZE, conf_min_obj_size, 3, 3, UINT32)    \
    F(3, CONF_WRITE_STRIDE, conf_write_stride, 3, 4, UINT32)    \
    F(4, CONF_MAX_COMP_LENGTH, conf_max_comp_length, 3, 5, UINT64)

#define ORV_STOR_GCO_COMMON_V1_ATTRS(F, N)                                              \
    F(0, INFO_ID, info_id, 1, 1, OBSD_OBJ_ID)                                           \
    F(1, INFO_CLONE_SRC, info_clone_src, 1, 2, OBSD_GRP_ID)                             \
    F(3, INFO_LAST_CREATED_OBJ_ID, info_last_created_obj_id, 1, 4, UINT64)              \
    F(4, INFO_LAST_CREATED_OBJ_TIME, info_last_created_obj_time, 1, 5, TIMESPEC)        \
    F(5, RSRC_GRP_QUOTA, rsrc_grp_quota, 2, 1, UINT64)                                  \
    F(6, RSRC_CAPACITY_USED, rsrc_capacity_used, 2, 2, UINT64)                          \
    F(7, RSRC_OBJ_COUNT, rsrc_obj_count, 2, 3, UINT64)                                  \
    F(8, RSRC_MARK_INDEX_USAGE, rsrc_mark_index_usage, 2, 4, UINT32)                    \
    F(9, RSRC_UNIQUE_CAPACITY, rsrc_unique_capacity, 2, 5, UINT64)                      \
    F(10, TIME_CREATE, time_create, 5, 1, TIMESPEC)                                     \
    F(11, TIME_DATA_MOD, time_data_mod, 5, 2, TIMESPEC)                                 \
    F(12, TIME_DATA_ACC, time_data_acc, 5, 3, TIMESPEC)                                 \
    F(13, TIME_ATTR_MOD, time_attr_mod, 5, 4, TIMESPEC)                                 \
    F(14, SEC_CAP_VER, sec_cap_ver, 4, 1, UINT64)                                       \
    N(15, SEC_CAP_VER_B, 4, 5)                                                          \
    F(16, SEC_GROUP_KEY, sec_group_key, 4, 2, STOR_KEY)                                 \
    F(17, SEC_GROUP_WORK_A, sec_group_work_a, 4, 3, STOR_KEY)                           \
    F(18, SEC_GROUP_WORK_B, sec_group_work_b, 4, 4, STOR_KEY)

#define ORV_STOR_GCO_SHADOW_V1_ATTRS(F, N)                     \
    F(0, SM_ID, sm_id, 257, 2, USER_UINT64)                    \
    F(1, SKIP_OIDS_TIME, skip_oids_time, 257, 3, TIMESPEC)     \
    F(2, TIME_CLEAN, time_clean, 257, 4, TIMESPEC)

#define ORV_STOR_GCO_FS_GCO_V1_ATTRS(F, N)                \
    F(0, MAGIC, magic, 513, 1, UINT8_ARR)                 \
    F(1, REALMNAME, realmname, 513, 3, UINT8_ARR)         \
    F(2, SNAPTIME, snaptime, 513, 4, TIMESPEC)            \
    F(3, SNAPNAME, snapname, 513, 5, UINT8_ARR)           \
    F(4, VOL_ID, vol_id, 513, 6, USER_UINT32)             \
    F(5, FLAGS, flags, 513, 7, USER_UINT64)               \
    F(6, HARD_QUOTA, hard_quota, 513, 8, USER_UINT64)     \
    F(7, SOFT_QUOTA, soft_quota, 513, 9, USER_UINT64)

#define ORV_STOR_OBJ_COMMON_V1_ATTRS(F, N)                                         \
    F(0, INFO_ID, info_id, 1, 1, OBSD_OBJ_ID)                                      \
    F(1, INFO_CLONE_SRC, info_clone_src, 1, 2, OBSD_OBJ_UNIQ)                      \
    F(2, RSRC_HOLE_CAP, rsrc_hole_cap, 2, 4, UINT64)                               \
    F(3, RSRC_LENGTH, rsrc_length, 2, 1, UINT64)                                   \
    F(4, RSRC_CAPACITY_USED, rsrc_capacity_used, 2, 2, UINT64)                     \
    F(5, RSRC_OID_TAG, rsrc_oid_tag, 2, 3, UINT64)                                 \
    F(6, TIME_CREATE, time_create, 5, 1, TIMESPEC)                                 \
    F(7, TIME_DATA_MOD, time_data_mod, 5, 2, TIMESPEC)                             \
    F(8, TIME_DATA_ACC, time_data_acc, 5, 3, TIMESPEC)                             \
    F(9, TIME_ATTR_MOD, time_attr_mod, 5, 4, TIMESPEC)                             \
    F(10, TIME_VIRTUAL_CREATE, time_virtual_create, 5, 5, TIMESPEC)                \
    F(11, CONF_PROXIMITY_KEY, conf_proximity_key, 3, 1, UINT64)                    \
    F(12, CONF_OBJECT_LOCATION, conf_object_location, 3, 4, UINT64)                \
    F(13, CONF_EXPECTED_LEN, conf_expected_len, 3, 2, UINT64)                      \
    F(14, CONF_CACHE_BEHAVIOR_HINT, conf_cache_behavior_hint, 3, 3, UINT32)        \
    F(15, SEC_CAP_VER, sec_cap_ver, 4, 1, UINT64)                                  \
    N(16, SEC_CAP_VER_B, 4, 2)

#define ORV_STOR_OBJ_AGG_V1_ATTRS(F, N)               \
    F(0, TYPE, type, 0, 0, USER_UINT8)                \
    F(1, AVAIL_STATE, avail_state, 0, 0, USER_UINT8)  \
    F(2, LAYOUT_INFO, layout_info, 0, 0, AGG_LAYOUT_HDR)

#define ORV_STOR_OBJ_SHADOW_V1_ATTRS(F, N)                                      \
    F(0, RSRC_LENGTH, rsrc_length, 260, 1, USER_UINT64)                         \
    F(1, RSRC_CAPACITY_USED, rsrc_capacity_used, 260, 2, USER_UINT64)           \
    F(2, SM_MISC_MAP_GENERATION, sm_misc_map_generation, 262, 1, USER_UINT64)   \
    F(3, TIME_CREATE, time_create, 261, 1, TIMESPEC)                            \
    F(4, TIME_DATA_MOD, time_data_mod, 261, 2, TIMESPEC)                        \
    F(5, TIME_ATTR_MOD, time_attr_mod, 261, 4, TIMESPEC)                        \
    N(6, SM_MISC_REPLACE_ID, 258, 1)                                            \
    F(7, SM_MISC_COMP_FLAGS, sm_misc_comp_flags, 258, 2, USER_UINT8)            \
    F(8, SM_MISC_OBJ_STATE, sm_misc_obj_state, 258, 3, USER_UINT8)              \
    F(9, AGG_LAYOUT_HDR, agg_layout_hdr, 263, 1, AGG_LAYOUT_HDR)                \
    F(10, SM_MISC_OBJ_MAP_HINT, sm_misc_obj_map_hint, 258, 4, SM_OBJ_MAP_HINT)  \
    F(11, TIME_CLEAN, time_clean, 261, 5, TIMESPEC)

#define ORV_STOR_OBJ_FS_OBJ_V1_ATTRS(F, N)                      \
    F(0, OBJ_TYPE, obj_type, 514, 2, USER_UINT16)               \
    N(1, MAXVERSIONS, 514, 3)                                   \
    F(2, FLAGS, flags, 514, 4, USER_UINT64)                     \
    N(3, CHECKPOINT_TIME, 514, 5)                               \
    F(4, OWNER, owner, 514, 6, IDENTITY)                        \
    F(5, PGROUP, pgroup, 514, 7, IDENTITY)                      \
    F(6, ACL_GENERATION, acl_generation, 514, 10, USER_UINT64)  \
    F(7, MGR_ID, mgr_id, 514, 11, USER_UINT64)                  \
    F(8, LINK_COUNT, link_count, 514, 12, USER_UINT64)          \
    N(9, MGR_GENERATION, 514, 13)

#define ORV_STOR_OBJ_FS_DEV_V1_ATTRS(F, N)      \
    F(0, MAJOR, major, 515, 1, USER_UINT32)     \
    F(1, MINOR, minor, 515, 2, USER_UINT32)

#define ORV_STOR_OBJ_FS_DIR_V1_ATTRS(F, N)                                     \
    F(0, DIR_VERSION, dir_version, 516, 1, USER_UINT16)                        \
    N(1, HASH_INFO, 516, 2)                                                    \
    N(2, HASH_MASTER_ID, 516, 3)                                               \
    F(3, AGG_TYPE_FILES, agg_type_files, 516, 4, USER_UINT8)                   \
    F(4, AGG_LAYOUT_INFO_FILES, agg_layout_info_files, 516, 5, AGG_LAYOUT_HDR)

/* ---- list groups: a counted array of elements, the value at offset 8 ---- */

inline constexpr orv_vmoffset_t ORV_STOR_ATTR_LIST_VALUE_OFFSET = 8;

static_assert(offsetof(orv_stor_bucket_info_attr_t, bucket_info) == 8 &&
                  offsetof(orv_sm_map_comp_attr_t, comp_obj) == 8 && offsetof(orv_fs_ace_attr_t, ace) == 8 &&
                  sizeof(orv_fs_ace_attr_t) == 64 && offsetof(orv_fs_parent_info_attr_t, parent_info) == 8,
              "list elements hold their value at offset 8");

/* ---- the tables ---- */

extern orv_stor_attr_field_info_t orv_stor_dco_common_v1_attr_info[31];
extern orv_stor_attr_field_info_t orv_stor_dco_bucket_v1_attr_info[18];
extern orv_stor_attr_field_info_t orv_stor_dco_conf_v1_attr_info[5];
extern orv_stor_attr_field_info_t orv_stor_gco_common_v1_attr_info[19];
extern orv_stor_attr_field_info_t orv_stor_gco_shadow_v1_attr_info[3];
extern orv_stor_attr_field_info_t orv_stor_gco_fs_gco_v1_attr_info[8];
extern orv_stor_attr_field_info_t orv_stor_obj_common_v1_attr_info[17];
extern orv_stor_attr_field_info_t orv_stor_obj_agg_v1_attr_info[3];
extern orv_stor_attr_field_info_t orv_stor_obj_shadow_v1_attr_info[12];
extern orv_stor_attr_field_info_t orv_stor_obj_sm_map_v1_attr_info[2002];
extern orv_stor_attr_field_info_t orv_stor_obj_fs_obj_v1_attr_info[10];
extern orv_stor_attr_field_info_t orv_stor_obj_fs_dev_v1_attr_info[2];
extern orv_stor_attr_field_info_t orv_stor_obj_fs_dir_v1_attr_info[5];
extern orv_stor_attr_field_info_t orv_stor_obj_fs_ace_v1_attr_info[129];
/* The parent-information page's table: 65,536 slots, only the first of
 * them filled. Its 8 MiB are taken (zeroed, their pages left untouched)
 * by the catalogue's start and given back by its stop, null outside that
 * window: a process that never starts the catalogue carries none of it,
 * where as a static array the leak check at every exit read all of it. */
inline constexpr size_t ORV_STOR_OBJ_FS_PARENT_INFO_V1_SLOTS = 65536;
extern orv_stor_attr_field_info_t *orv_stor_obj_fs_parent_info_v1_attr_info;

/* Builds the tables and the name index (5 when the index or the
 * parent-information table cannot be made); the index and that table are
 * destroyed by sl. Run by the storage common module's first
 * start. */
orv_status_t orv_stor_attr_init(orv_shutdown_list_t *sl);

/* 2 before the catalogue is built, 7 for a NULL name, 4027 for a name of
 * 60 characters or more, 8 when no entry has the name (in any case);
 * *info is set only on 0 (and may be NULL). */
orv_status_t orv_stor_attr_get_info_by_name(const char *name, orv_stor_attr_field_info_t **info);

/* Stores the value given as text into group (a group record, or for list
 * attributes the orv_dynamic_array_t the element is appended to) and sets
 * the attribute's valid_attrs bit for ordinary groups; 1 for types it does
 * not parse. */
orv_status_t orv_stor_attr_parse_attr(const char *text, const orv_stor_attr_field_info_t *info, void *group,
                                      orv_uint16_t attr_index);

/* Writes the value held at group + info->offset (for list attributes group
 * points at the element's value) as text into buf; 1 for types it does not
 * print. */
orv_status_t orv_stor_attr_unparse_attr(const void *group, const orv_stor_attr_field_info_t *info, size_t buflen,
                                        char *buf);

/* The name index's procedures. */
orv_uint32_t orv_stor_attr_name_hash_hash_proc(void *item);
orv_status_t orv_stor_attr_name_hash_match_proc(void *matchinfo, void *item);
void orv_stor_attr_name_hash_clean_proc(void *item, void *rock);
