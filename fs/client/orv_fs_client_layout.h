/*
 * Layout and attribute-set conversion: the client's public layout record
 * (the SDK layout of the layout-creation and layout-query file ioctls),
 * checked and written into the storage attribute set of a create request
 * (a file's own aggregation page, a directory's default layout for its
 * files), the small value maps both directions, and the one-letter
 * timestamp-precision mount option.
 */
#pragma once

#include <cstddef>

#include "common/orv_types.h"
#include "storage/sm/common/orv_sm_attr.h"

/* Layout kinds of the SDK record. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_SDK_LAYOUT_NONE = 0, /* what a query reports for layouts it cannot express */
    ORV_FS_CLIENT_SDK_LAYOUT_DEFAULT = 1,
    ORV_FS_CLIENT_SDK_LAYOUT_RAID0 = 2,
    ORV_FS_CLIENT_SDK_LAYOUT_RAID15_GROUPS = 3,
    ORV_FS_CLIENT_SDK_LAYOUT_RAID10 = 4,
    ORV_FS_CLIENT_SDK_LAYOUT_RAIDN = 5,
};

/* The SDK layout record: 28 bytes, little-endian, part of the ioctl
 * records (an external format). `is_explicit` 0 asks for the kind only and
 * lets the file manager choose the parameters. */
typedef struct orv_fs_client_sdk_layout_s {
    orv_uint32_t kind;
    orv_uint32_t is_explicit;
    union {
        orv_uint32_t total_num_comps;
        orv_uint16_t raidn_total_num_comps;
    };
    orv_uint32_t stripe_unit;
    union {
        orv_uint32_t group_width; /* RAID1/5-GROUPS */
        orv_uint32_t raid10_visit_policy;
        struct {
            orv_uint16_t group_width, group_depth;
        } raidn;
    };
    union {
        orv_uint32_t group_depth; /* RAID1/5-GROUPS */
        orv_uint16_t raidn_max_faults;
    };
    union {
        orv_uint32_t visit_policy; /* RAID1/5-GROUPS */
        orv_uint32_t raidn_encoding;
    };
} orv_fs_client_sdk_layout_t;
static_assert(sizeof(orv_fs_client_sdk_layout_t) == 28);
static_assert(offsetof(orv_fs_client_sdk_layout_t, stripe_unit) == 12);
static_assert(offsetof(orv_fs_client_sdk_layout_t, raidn_encoding) == 24);

/* Writes the layout into attrs: the `agg` page for a file, the `fs_dir`
 * page (the default for files created in it) for a directory; the written
 * fields' bits go into both masks of the page. 0, or 7 after logging with
 * attrs unchanged (the checks come before any write; so does a missing
 * target page). */
orv_status_t orv_fs_client_internal_layout_to_attrset(const orv_fs_client_sdk_layout_t *layout,
                                                      orv_sm_attr_set_t *attrs, orv_int32_t for_directory);

/* 7 after logging when components do not fit 16 bits; kind_name and line
 * go into the message. */
orv_status_t sanity_check_total_num_comps(orv_uint32_t components, const char *kind_name, int line);
/* 7 after logging one line per test failed (width, depth above 0xFFFF). */
orv_status_t sanity_check_rg_width_and_depth(orv_uint32_t width, orv_uint32_t depth, int line);

/* Visit policy and RAID-N encoding, both directions: identity on their
 * ranges (1..3, 1..2), 0 elsewhere. */
orv_uint32_t orv_fs_client_internal_sdk_to_agg_layout_visit_policy(orv_uint32_t policy);
orv_uint32_t orv_fs_client_internal_agg_to_sdk_layout_visit_policy(orv_uint32_t policy);
orv_uint32_t orv_fs_client_internal_sdk_to_agg_raidn_encoding(orv_uint32_t encoding);
orv_uint32_t orv_fs_client_internal_agg_to_sdk_raidn_encoding(orv_uint32_t encoding);

/* Timestamp precision ("ts-precision"): 'n' 0, 'u' 1, 'm' 2, 's' 3; any
 * other letter gives 7 and leaves *level alone. Back: 1 'u', 2 'm', 3 's',
 * anything else 'n'. */
orv_status_t orv_fs_client_internal_ts_precision_char_to_int32(char letter, orv_int32_t *level);
char orv_fs_client_internal_ts_precision_int32_to_char(orv_int32_t level);
