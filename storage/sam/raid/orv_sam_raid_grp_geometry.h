/*
 * The calculations the two grouped layouts share (grouped RAID 5 and
 * grouped RAID-N, left-symmetric): component lengths, the components a
 * range needs, one component's range, the object length a set of component
 * lengths implies, a component's highest data unit, and whether a range
 * touches components not yet created. All are pure: no locks, no memory.
 *
 * Placement: a group is gw = min(rg_width, n) components, each row of a
 * group F parity units and d = gw - F data units; rows go to the groups
 * in chunks of D rows (D = rg_depth, or gw when only one group exists).
 * Chunk k lies in row (super stripe) k / G and is that row's chunk of one
 * group: group k mod G under the plain policy, a shifted one under the
 * rotated and hashed policies. In row r of a chunk the parity starts at position
 * ((r mod gw) + 1) * d mod gw and the data units follow it cyclically.
 *
 * Below su is the stripe unit, N the layout's component count, n the
 * components present in the map (fewer while an object grows) and F the
 * parity units per row. Outputs are unspecified on failure.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_status_t {
    ORV_E_SAM_READ_UNCREATED = 1762, /* "SAM: Attempt to read in a region contained in uncreated components" */
};

/* Group policies: the order in which the chunks of a row visit its groups. */
enum : orv_uint8_t {
    ORV_SAM_RAID_GRP_POLICY_PLAIN = 1,   /* chunk k to group k mod G */
    ORV_SAM_RAID_GRP_POLICY_ROTATED = 2, /* shifted by the row */
    ORV_SAM_RAID_GRP_POLICY_HASHED = 3,  /* shifted by a hash of the row */
};

/* The 32-bit mix of a row number that the hashed policy shifts by (0 for 0). */
orv_uint32_t orv_sam_raid_grp_row_hash(orv_uint64_t row);
/* The group of G that chunk k takes under policy; an unknown policy is
 * logged and taken as hashed. */
orv_uint64_t orv_sam_raid_grp_chunk_to_group(orv_uint8_t policy, orv_uint64_t G, orv_uint64_t k);
/* The inverse: the chunk that group g takes in row (super stripe) s. */
orv_uint64_t orv_sam_raid_grp_group_to_chunk(orv_uint8_t policy, orv_uint64_t G, orv_uint64_t g, orv_uint64_t s);

/* With target >= n the lengths of all n components; with target < n only
 * component target's, into lengths[0]. *last_comp holds the last byte,
 * *first_parity is the first parity component of that row. 7 for a zero
 * parameter or a missing output; 1807 for counts the layout cannot have
 * or an object that needs components not present. */
orv_status_t orv_sam_raid_grp_calculate_component_length(orv_uint64_t length, orv_uint32_t su, orv_uint16_t rg_depth,
                                                         orv_uint16_t rg_width, orv_uint16_t n, orv_uint16_t N,
                                                         orv_uint16_t target, orv_uint8_t F, orv_uint64_t *lengths,
                                                         orv_uint16_t *last_comp, orv_uint16_t *first_parity,
                                                         orv_uint8_t policy = ORV_SAM_RAID_GRP_POLICY_PLAIN);

/* out[N]: per slot the 1-based number of the present component that takes
 * it once the object covers [offset, offset + length) (numbers above n are
 * new components; a growing first group's parity moves behind the new data
 * components), 0 for slots not used. 7 without output; 1807 for n > N or
 * F >= n (n != 0). */
orv_status_t orv_sam_raid_grp_calculate_components_used(orv_uint32_t su, orv_uint16_t rg_depth, orv_uint16_t rg_width,
                                                        orv_uint16_t N, orv_uint8_t F, orv_uint64_t offset,
                                                        orv_uint64_t length, orv_uint16_t n, orv_uint16_t *out);

/* The layout-independent check with the bytes the present components of a
 * grouped layout can hold (n > F is asserted); 1807 for a partial set of
 * groups. */
orv_status_t orv_sam_raid_grp_detect_not_created_comps(orv_uint16_t stor_op, orv_uint32_t su, orv_uint16_t rg_depth,
                                                       orv_uint16_t rg_width, orv_uint16_t N, orv_uint8_t F,
                                                       orv_uint16_t n, orv_uint64_t offset, orv_uint64_t length,
                                                       orv_uint64_t *short_length);

/* The bytes of component `comp` that [offset, offset + length) touches;
 * a length of 0 comes back with offset 0. 7 for a zero length, comp >= n
 * or a range beyond what a partial object holds; 1807 for a bad map. */
orv_status_t orv_sam_raid_grp_calculate_single_component_range(orv_uint32_t su, orv_uint16_t rg_width,
                                                               orv_uint16_t rg_depth, orv_uint16_t N, orv_uint8_t F,
                                                               orv_uint16_t n, orv_uint16_t comp, orv_uint64_t offset,
                                                               orv_uint64_t length, orv_uint64_t *comp_offset,
                                                               orv_uint64_t *comp_length,
                                                               orv_uint8_t policy = ORV_SAM_RAID_GRP_POLICY_PLAIN);

/* One component's pair: its length, and the length the object implies. */
typedef struct orv_sam_raid_grp_comp_length_s {
    orv_uint64_t length;
    orv_uint64_t expected;
} orv_sam_raid_grp_comp_length_t;

/* The object length comps[0..n) imply, filling each expected length. 7 for
 * zero parameters or missing arrays; 1807 for counts that do not fit or a
 * component longer than a partial object allows; 1814 for a component
 * beyond what 64-bit offsets address. */
orv_status_t orv_sam_raid_grp_calculate_aggregate_length(orv_uint32_t su, orv_uint16_t rg_depth, orv_uint16_t rg_width,
                                                         orv_uint16_t n, orv_uint16_t N, orv_uint8_t F,
                                                         orv_sam_raid_grp_comp_length_t *comps, orv_uint64_t *out,
                                                         orv_uint8_t policy = ORV_SAM_RAID_GRP_POLICY_PLAIN);

/* The highest data unit a component of `length` bytes reaches and the
 * component length that goes with it; gw is passed as rg_width and D as
 * rg_depth. 7 without outputs or for comp >= n. */
orv_status_t orv_sam_raid_grp_highest_vsn(orv_uint32_t su, orv_uint16_t rg_depth, orv_uint16_t rg_width,
                                          orv_uint16_t n, orv_uint16_t comp, orv_uint8_t F, orv_uint64_t length,
                                          orv_uint64_t *unit, orv_uint64_t *unit_length,
                                          orv_uint8_t policy = ORV_SAM_RAID_GRP_POLICY_PLAIN);
