/*
 * Records of an aggregated object's layout: the layout header (a kind and
 * the kind's parameters), one component, the map header and the full map.
 * Their wire codecs are generated from common/orv_aggregation_map_marshall.wire,
 * which pins these layouts with static_asserts.
 *
 * Invariants: the layout header is 24 bytes in memory (the kind, three pad
 * bytes, the 16-byte parameter union at offset 8 because of its 64-bit
 * member) but 20 on the wire; a component is 16 bytes in memory and 12 on
 * the wire.
 */
#pragma once

#include "common/orv_types.h"
#include "common/orv_types_wire.h"

typedef orv_uint8_t orv_pad_t;
typedef orv_uint8_t orv_agg_type_t;
typedef orv_uint8_t orv_agg_comp_state_t;
typedef orv_uint8_t orv_agg_comp_flag_t;
typedef orv_uint8_t orv_agg_obj_state_t;
typedef orv_uint64_t orv_agg_map_version_t;

/* Layout kinds, the discriminant of the layout header. */
enum : orv_agg_type_t {
    ORV_AGG_TYPE_NULL = 0,
    ORV_AGG_TYPE_SIMPLE = 1,
    ORV_AGG_TYPE_RAID1 = 2,
    ORV_AGG_TYPE_RAID0 = 3,
    ORV_AGG_TYPE_RAID5_LEFT = 4,
    ORV_AGG_TYPE_POLICY_RAID5_LEFT = 5,
    ORV_AGG_TYPE_GRP_RAID5_LEFT = 6,
    ORV_AGG_TYPE_GRP_RAIDN_LEFT = 7,
    ORV_AGG_TYPE_MAX = 7,
};

enum : orv_uint8_t {
    ORV_AGG_STRIPE_WIDTH_POLICY_RECONSTRUCTION = 1,
    ORV_AGG_STRIPE_WIDTH_POLICY_BANDWIDTH = 2,
    ORV_AGG_STRIPE_UNIT_POLICY_PERFORMANCE = 16,
    ORV_AGG_STRIPE_UNIT_POLICY_CAPACITY = 32,
    ORV_AGG_GROUP_LAYOUT_POLICY_NULL = 0,
    ORV_AGG_GROUP_LAYOUT_POLICY_ROUND_ROBIN = 1,
};

enum : orv_agg_comp_state_t {
    ORV_AGG_COMP_STATE_INVALID = 0,
    ORV_AGG_COMP_STATE_NORMAL = 1,
    ORV_AGG_COMP_STATE_UNAVAILABLE = 2,
    ORV_AGG_COMP_STATE_COPYBACK = 3,
};

enum : orv_agg_comp_flag_t {
    ORV_AGG_COMP_FLAG_ATTR_STORING = 0x1,
};

/* Status codes of the layout parsers. */
enum : orv_status_t {
    ORV_E_AGG_TYPE_PARSE = 10754,
    ORV_E_AGG_GROUP_LAYOUT_POLICY_PARSE = 10758,
};

typedef struct orv_agg_simple_header_s {
    orv_uint8_t unused;
} orv_agg_simple_header_t;

typedef struct orv_agg_raid1_header_s {
    orv_uint16_t num_comps;
} orv_agg_raid1_header_t;

typedef struct orv_agg_concat_header_s {
    orv_uint16_t num_comps;
} orv_agg_concat_header_t;

typedef struct orv_agg_raid0_header_s {
    orv_uint16_t num_comps;
    orv_uint32_t stripe_unit;
} orv_agg_raid0_header_t;

typedef struct orv_agg_raid5_left_header_s {
    orv_uint16_t num_comps;
    orv_uint32_t stripe_unit0;
    orv_uint32_t stripe_unit1;
    orv_uint32_t stripe_unit2;
} orv_agg_raid5_left_header_t;

typedef struct orv_agg_policy_raid5_left_header_s {
    orv_uint8_t stripe_width_policy;
    orv_uint8_t stripe_unit_policy;
} orv_agg_policy_raid5_left_header_t;

typedef struct orv_agg_grp_raid5_left_header_s {
    orv_uint16_t num_comps;
    orv_uint32_t stripe_unit;
    orv_uint16_t rg_width;
    orv_uint16_t rg_depth;
    orv_uint8_t group_layout_policy;
} orv_agg_grp_raid5_left_header_t;

typedef struct orv_agg_grp_raidn_left_header_s {
    orv_uint16_t num_comps;
    orv_uint32_t stripe_unit;
    orv_uint16_t rg_width;
    orv_uint16_t rg_depth;
    orv_uint8_t max_faults;
    orv_uint8_t encoding;
} orv_agg_grp_raidn_left_header_t;

typedef struct orv_agg_layout_hdr_s {
    orv_agg_type_t type;
    orv_pad_t pad[3];
    union orv_agg_layout_hdr_u {
        orv_uint64_t null;
        orv_agg_simple_header_t simple;
        orv_agg_raid1_header_t raid1;
        orv_agg_raid0_header_t raid0;
        orv_agg_raid5_left_header_t raid5_left;
        orv_agg_policy_raid5_left_header_t policy_raid5_left;
        orv_agg_grp_raid5_left_header_t grp_raid5_left;
        orv_agg_grp_raidn_left_header_t grp_raidn_left;
    } hdr;
} orv_agg_layout_hdr_t;

static_assert(sizeof(orv_agg_layout_hdr_t) == 24, "layout header: 24 bytes in memory");
static_assert(offsetof(orv_agg_layout_hdr_t, pad) == 1 && offsetof(orv_agg_layout_hdr_t, hdr) == 8,
              "layout header: kind, pad, then the 8-aligned parameter union");
static_assert(sizeof(((orv_agg_layout_hdr_t *)nullptr)->hdr) == 16, "layout header: 16-byte parameter union");

typedef struct orv_agg_comp_obj_s {
    orv_stor_dev_id_t dev_id;
    orv_agg_comp_state_t avail_state;
    orv_agg_comp_flag_t comp_flags;
    orv_uint8_t sam_ic_flags;
    orv_uint8_t ic_spare;
} orv_agg_comp_obj_t;

typedef struct orv_agg_comp_obj_a_s {
    orv_rpc_arrdim_t size;
    orv_agg_comp_obj_t *data;
} orv_agg_comp_obj_a;

typedef struct orv_aggregation_map_s {
    orv_agg_map_version_t version;
    orv_agg_obj_state_t avail_state;
    orv_stor_obj_id_t obj_id;
} orv_aggregation_map_t;

typedef struct orv_agg_full_map_s {
    orv_aggregation_map_t map_hdr;
    orv_agg_layout_hdr_t layout_hdr;
    orv_agg_comp_obj_a components;
} orv_agg_full_map_t;
