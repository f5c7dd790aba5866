/*
 * The records of one RAID request and of one pass over a segment of it:
 * the variable holder, which lives from the operation entry to the
 * request's finish, and the operation record, which lives from the
 * aggregation machine's first state to its last and owns, through its
 * shutdown list, everything the pass makes (stripes, units, entries,
 * buffers, graphs, nodes).
 *
 * Locks: `var_holder_lock` guards the attribute routing and
 * `delta_cap_used`; `op_lock` guards `agg_machine_ref_cnt` and
 * `agg_machine_rc` once the graph list runs.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "net/orv_sock_types.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

/* Attribute routing (asc_flags). */
enum : orv_uint8_t {
    ORV_SAM_RAID_ASC_SET = 0x1,
    ORV_SAM_RAID_ASC_GET = 0x6,           /* both bits, always together */
    ORV_SAM_RAID_ASC_READ_ON_ASC = 0x8,   /* a read node lands on an attribute-storing component */
};

/* Request flags the engine reads. */
enum : orv_uint32_t {
    ORV_SAM_RAID_F_SETATTR_ALL = 0x10000,
    ORV_SAM_RAID_F_NO_SPOOF = 0x20000,
    ORV_SAM_RAID_F_READ_VERIFY_PARITY = 0x40000,
};

inline constexpr orv_uint32_t ORV_SAM_RAID_INLINE_ASC = 4;

struct orv_sam_raid_agg_var_holder_s {
    orv_uint32_t all_issued;                /* the last segment was handed on */
    orv_shutdown_list_t *agg_shutdown_list; /* lives with the request (reads, writes) */
    orv_sg_entry_t *original_sg_entry;
    orv_uint64_t entry_length;
    orv_uint64_t entry_offset;
    orv_sg_entry_t **sg_entry_p; /* where the request keeps its list */
    orv_uint64_t *length_p;      /* where it keeps its length, or null */
    orv_uint64_t *current_offset;
    orv_sg_entry_t *remaining_sg_entry;
    orv_uint64_t remaining_length;
    orv_uint64_t next_offset;
    orv_sam_raid_rsrc_packet_t *packet; /* the token grant */
    orv_uint8_t asc_flags;
    orv_uint16_t getattr_index;
    orv_uint16_t num_asc;
    orv_uint16_t inline_asc_index[ORV_SAM_RAID_INLINE_ASC];
    orv_uint8_t inline_asc_state[ORV_SAM_RAID_INLINE_ASC];
    orv_uint16_t *asc_index; /* the inline arrays unless more components store attributes */
    orv_uint8_t *asc_state;
    orv_sm_attr_set_t *user_attrset;
    orv_sm_attr_spec_t *user_attr_spec;
    void *user_attr_out;
    /* Attributes on every component (request flag 0x10000). */
    orv_agg_comp_obj_t *components;
    orv_uint16_t num_components;
    orv_uint64_t new_length;
    orv_sm_attr_set_t *comp_attr_sets;
    orv_uint64_t delta_cap_used;
    /* A read that runs into uncreated components reads the created prefix:
     * the length and list it came with. */
    orv_uint32_t read_shortened;
    orv_uint64_t requested_length;
    orv_sg_entry_t *requested_sg;
    orv_sam_raid_op_t *raid_op;        /* the pass that runs (under the tracking-list lock) */
    orv_sock_alt_dispatch_data_t dispatch_elem; /* queues the request's loop: cannot fail */
    /* Everything above is zeroed when the holder is taken. */
    orv_spinlock_t var_holder_lock;
};

/* RAID 5 stripe builder's working variables (reset for every stripe list). */
typedef struct orv_sam_raid_raid5_vars_s {
    orv_uint16_t num_comps;
    orv_uint16_t num_comps_created;
    orv_uint32_t data_width;
    orv_uint64_t unit_number;
    orv_uint64_t current_offset;
    orv_uint64_t offset_in_unit;
    orv_uint64_t bytes_left_in_unit;
    orv_uint16_t parity_index;
    orv_uint16_t current_index;
    orv_uint16_t first_data_comp;
    orv_uint32_t started;
    orv_sg_entry_t *current_sg_entry;
    orv_sam_raid_stripe_unit_t *current_unit;
    orv_sam_raid_stripe_unit_t **unit_tail;
    orv_sam_raid_stripe_t *extra_stripe;
    orv_uint32_t correcting;
    orv_uint16_t correct_index;
    orv_uint32_t largest_unit_length;
} orv_sam_raid_raid5_vars_t;

/* The grouped layouts' stripe creation: the header and component view of
 * one group, installed in the operation while a group's stripes are made. */
typedef struct orv_sam_raid_grp_vars_s {
    orv_agg_layout_hdr_t group_hdr;
    orv_agg_comp_obj_a group_comps;
} orv_sam_raid_grp_vars_t;

struct orv_sam_raid_op_s {
    orv_uint32_t degraded; /* the map is degraded */
    orv_uint32_t agg_machine_state;
    orv_status_t agg_machine_rc;
    orv_uint8_t agg_machine_ref_cnt;
    orv_uint64_t bytes_read;
    orv_timeout_t debug_timeout;
    orv_sam_packed_args_t *packed_args;
    orv_agg_comp_obj_a *comp_a;
    orv_agg_layout_hdr_t *layout_hdr;
    const orv_sam_raid_layout_ops_and_params_t *layout_ops;
    orv_sam_raid_stripe_list_t *stripe_list;
    orv_sam_raid_dag_list_t *dag_list;
    orv_shutdown_list_t *op_shutdown_list;
    orv_uint64_t offset; /* the stripe-creation cursor */
    orv_uint64_t length;
    orv_sam_raid_raid5_vars_t raid5_vars;
    orv_sam_raid_grp_vars_t grp_vars;
    /* Everything above is zeroed when the record is taken. */
    orv_spinlock_t op_lock;
};
