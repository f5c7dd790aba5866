/*
 * The storage-manager attribute set: the typed, versioned in-memory form
 * of one storage object's attributes, its attribute request and the
 * extended set (values and the masks that say which bits matter).
 *
 * A set has one version byte and one slot per attribute group of its
 * object kind (dco: common, bucket, conf; gco: common, shadow, fs; obj:
 * common, agg, shadow, sm_map, fs_obj, fs_dev, fs_dir, fs_ace,
 * fs_parent_info, sm_damage). Version 0: absent, the slot is zero;
 * version 1: the slot points at a record the set owns; any other version
 * is one this build cannot handle. Fixed groups hold the storage
 * attribute group records (from the group freelists of storage-manager
 * common); list groups hold a dynamic array of indexed entries whose
 * user_flags bit 0 marks the whole list modified.
 *
 * Invariants: a set holds only groups of its own type; a present group's
 * record belongs to exactly one set; a type-0 set holds nothing; sm_damage
 * stays zero. A set is used by one thread at a time.
 */
#pragma once

#include "common/orv_dynamic_array.h"
#include "common/orv_stor_attr_set_marshall_wire.h"
#include "fs/common/orv_fs_status.h" /* ORV_E_FS_ACL_FULL, the ACE list's full status */
#include "storage/common/orv_storage_attr.h"

enum : orv_status_t {
    ORV_E_SM_ATTR_BAD_FOR_TYPE = 4001,      /* "sm_common: invalid attribute for object type" */
    ORV_E_SM_ATTR_SETS_INCOMPATIBLE = 4002, /* "sm_common: sets are incompatible" */
    ORV_E_SM_ATTR_VERSION = 4010,           /* "sm_common: attrset version not supported" */
    ORV_E_SM_ATTR_NO_BUCKET_SLOT = 4011,    /* "sm: no available dco bucket slot" */
    ORV_E_SM_ATTR_NO_MAP_COMP_SLOT = 4012,  /* "sm: no available map_comp slot" */
    ORV_E_SM_ATTR_SPEC_TYPE = 4013,         /* "sm: attrspec and attrset have different types" */
    ORV_E_SM_ATTR_UNKNOWN_TYPE = 4014,      /* "sm: unknown object type" */
    ORV_E_SM_ATTR_MISSING = 4015,           /* "sm: missing attribute(s)" */
    ORV_E_SM_ATTR_DAMAGED = 4016,           /* "sm: attribute(s) damaged" */
    ORV_E_SM_ATTR_BAD_CHECK_SPEC = 4017,    /* "sm: invalid attribute check specification" */
    ORV_E_SM_ATTR_NO_SUBSET = 4023,         /* "sm: attribute not supported for subset operation" */
    ORV_E_SM_ATTR_NO_IS_SET = 4025,         /* "sm: attribute not supported for is_set operation" */
    ORV_E_SM_ATTR_INDEX_RANGE = 4026,       /* "sm: attribute index out-of-bounds" */
    ORV_E_SM_ATTR_NOT_FOUND = 4029,         /* "sm: an attribute was not found on an OSD" */
    ORV_E_FS_PARENT_INFO_FULL = 5008,       /* "fs: parent_info page is full" */
};

enum : orv_stor_obj_type_t {
    ORV_STOR_OBJ_TYPE_NONE = 0,
};

/* A list entry's flags and a list's modified bit. */
enum : orv_uint16_t {
    ORV_SM_ATTR_ENTRY_SET = 0x1,
    ORV_SM_ATTR_ENTRY_DELETE = 0x2,
    ORV_SM_ATTR_LIST_MODIFIED = 0x1, /* in the array's user_flags */
};

/* attr_get_by_index flags. */
enum : orv_uint16_t {
    ORV_SM_ATTR_GET_CREATE = 0x1,
    ORV_SM_ATTR_GET_MUST_EXIST = 0x2,
};

/* Check flags of the subset tests. */
enum : unsigned {
    ORV_SM_ATTR_CHECK_VALID = 0x1,
    ORV_SM_ATTR_CHECK_MOD = 0x2,
};

/*
 * The groups, in slot order: fixed groups F(kind, group) and list groups
 * L(kind, group, entry type, lowest index, highest index, full status).
 */
#define ORV_SM_ATTR_DCO_GROUPS(F, L)                                                        \
    F(dco, common)                                                                          \
    L(dco, bucket, orv_stor_bucket_info_attr_t, 2, 17, ORV_E_SM_ATTR_NO_BUCKET_SLOT)        \
    F(dco, conf)
#define ORV_SM_ATTR_GCO_GROUPS(F, L) \
    F(gco, common)                   \
    F(gco, shadow)                   \
    F(gco, fs)
#define ORV_SM_ATTR_OBJ_GROUPS(F, L)                                                         \
    F(obj, common)                                                                           \
    F(obj, agg)                                                                              \
    F(obj, shadow)                                                                           \
    L(obj, sm_map, orv_sm_map_comp_attr_t, 2, 2001, ORV_E_SM_ATTR_NO_MAP_COMP_SLOT)          \
    F(obj, fs_obj)                                                                           \
    F(obj, fs_dev)                                                                           \
    F(obj, fs_dir)                                                                           \
    L(obj, fs_ace, orv_fs_ace_attr_t, 1, 128, ORV_E_FS_ACL_FULL)                             \
    L(obj, fs_parent_info, orv_fs_parent_info_attr_t, 1, 65535, ORV_E_FS_PARENT_INFO_FULL)
#define ORV_SM_ATTR_ALL_GROUPS(F, L) \
    ORV_SM_ATTR_DCO_GROUPS(F, L)     \
    ORV_SM_ATTR_GCO_GROUPS(F, L)     \
    ORV_SM_ATTR_OBJ_GROUPS(F, L)

/* The group records and slots: a fixed group's record is the storage
 * attribute group record, a list group's a dynamic array. */
#define ORV_SM_ATTR_FIXED_TYPES_(k, g)                                  \
    typedef orv_stor_attr_##k##_##g##_v1_t orv_sm_attr_##k##_##g##_v1_t; \
    typedef union orv_sm_attr_##k##_##g##_u {                           \
        orv_vmoffset_t v0;                                              \
        orv_sm_attr_##k##_##g##_v1_t *v1;                               \
    } orv_sm_attr_##k##_##g##_t;
#define ORV_SM_ATTR_LIST_TYPES_(k, g, entry, lo, hi, full)     \
    typedef orv_dynamic_array_t orv_sm_attr_##k##_##g##_v1_t;  \
    typedef union orv_sm_attr_##k##_##g##_u {                  \
        orv_vmoffset_t v0;                                     \
        orv_sm_attr_##k##_##g##_v1_t *v1;                      \
    } orv_sm_attr_##k##_##g##_t;
ORV_SM_ATTR_ALL_GROUPS(ORV_SM_ATTR_FIXED_TYPES_, ORV_SM_ATTR_LIST_TYPES_)
#undef ORV_SM_ATTR_FIXED_TYPES_
#undef ORV_SM_ATTR_LIST_TYPES_

/* Filled by no operation of this layer; always zero. */
typedef union orv_sm_attr_obj_sm_damage_u {
    orv_vmoffset_t v0;
} orv_sm_attr_obj_sm_damage_t;

typedef struct orv_sm_attr_set_dco_s {
    orv_uint8_t common_vers, bucket_vers, conf_vers;
    orv_sm_attr_dco_common_t common;
    orv_sm_attr_dco_bucket_t bucket;
    orv_sm_attr_dco_conf_t conf;
} orv_sm_attr_set_dco_t;

typedef struct orv_sm_attr_set_gco_s {
    orv_uint8_t common_vers, shadow_vers, fs_vers;
    orv_sm_attr_gco_common_t common;
    orv_sm_attr_gco_shadow_t shadow;
    orv_sm_attr_gco_fs_t fs;
} orv_sm_attr_set_gco_t;

typedef struct orv_sm_attr_set_obj_s {
    orv_uint8_t common_vers, agg_vers, shadow_vers, sm_map_vers, fs_obj_vers, fs_dev_vers, fs_dir_vers, fs_ace_vers,
        fs_parent_info_vers, sm_damage_vers;
    orv_sm_attr_obj_common_t common;
    orv_sm_attr_obj_agg_t agg;
    orv_sm_attr_obj_shadow_t shadow;
    orv_sm_attr_obj_sm_map_t sm_map;
    orv_sm_attr_obj_fs_obj_t fs_obj;
    orv_sm_attr_obj_fs_dev_t fs_dev;
    orv_sm_attr_obj_fs_dir_t fs_dir;
    orv_sm_attr_obj_fs_ace_t fs_ace;
    orv_sm_attr_obj_fs_parent_info_t fs_parent_info;
    orv_sm_attr_obj_sm_damage_t sm_damage;
} orv_sm_attr_set_obj_t;

struct orv_sm_attr_set_s {
    orv_stor_obj_type_t type;
    union {
        orv_sm_attr_set_dco_t dco;
        orv_sm_attr_set_gco_t gco;
        orv_sm_attr_set_obj_t obj;
    } u;
};
typedef struct orv_sm_attr_set_s orv_sm_attr_set_t;

/* The attribute request is the storage attribute spec. */
typedef orv_stor_attr_spec_t orv_sm_attr_spec_t;

typedef struct orv_sm_ext_attr_set_s {
    orv_sm_attr_set_t data_set;
    orv_sm_attr_set_t mask_set;
} orv_sm_ext_attr_set_t;

/* The short kind name ("dco", "gco", "obj"), or null for another type. */
const char *orv_sm_attr_kind_name(orv_stor_obj_type_t type);
