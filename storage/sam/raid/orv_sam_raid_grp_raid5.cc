/* Grouped RAID 5 geometry (see orv_sam_raid_grp_raid5.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_raid5_stripe.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid5.h"
#include "storage/sam/raid/orv_sam_raid_raid5_rvp.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Answers the RAID layer's layout questions for grouped RAID 5, mostly by passing the header's
// fields, with one parity unit per row, to the shared group calculations. Questions about stripes
// or a single group go to the plain RAID 5 functions, under a temporary header that describes one
// group. An offset is resolved in two steps: into a chunk number and an offset in that chunk, then
// by the policy into a group and a super stripe. Code that divides by the chunk size either tests
// it for 0 or relies on validate having accepted the header. The table filled at the end publishes
// the functions as slots.
typedef orv_uint64_t u64;

// The reference points into hdr and lives no longer than it does. A plain RAID 5 header trips the
// assertion, so the slots that may be handed one must test group_header before they come here.
const orv_agg_grp_raid5_left_header_t &grp(const orv_agg_layout_hdr_t *hdr)
{
    ORV_ASSERT(hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT);
    return hdr->hdr.grp_raid5_left;
}

/* Components per group. */
u64 group_width(const orv_agg_grp_raid5_left_header_t &h)
{
    // A layout with fewer components than rg_width is one group made of all of them.
    return h.num_comps < h.rg_width ? h.num_comps : h.rg_width;
}

/* File bytes per chunk, E. */
u64 chunk_bytes(const orv_agg_grp_raid5_left_header_t &h)
{
    // Counts rg_width - 1 data units per row whatever num_comps is, so it describes a real chunk
    // only when the groups are complete. Stripe unit 10, depth 2 and width 3 give 10 * 2 * 2 = 40.
    // A zero in any of the fields gives 0, which callers use as the sign of a header without
    // chunks.
    return (u64)h.stripe_unit * h.rg_depth * (h.rg_width > 0 ? h.rg_width - 1 : 0);
}

/* Data bytes per stripe, S. */
u64 stripe_data_width(const orv_agg_grp_raid5_left_header_t &h)
{
    // Uses the actual group width, so it also holds for a narrow single group; a width of 1 leaves
    // no data and gives 0. Stripe unit 10 and width 3 give 20.
    const u64 m = group_width(h);
    return m > 0 ? (u64)h.stripe_unit * (m - 1) : 0;
}

/* The row of chunks a component of `length` (> 0) bytes reaches. */
u64 row_reached(const orv_agg_grp_raid5_left_header_t &h, u64 length)
{
    // A length that exactly fills a row has not entered the next one: with rows of 20 bytes,
    // length 20 is in row 0 and 21 in row 1. Length 0 would wrap below zero, so callers skip empty
    // components.
    const u64 row = (u64)h.rg_depth * h.stripe_unit;
    return length / row - (length % row == 0 ? 1 : 0);
}

} // namespace

orv_status_t orv_sam_raid_grp_raid5_validate(const orv_agg_layout_hdr_t *hdr)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    // The policy is checked for every layout, the chunk size only where there are several groups,
    // since a single group is never divided into chunks here.
    const orv_uint8_t policy = h.group_layout_policy;
    if (policy < ORV_SAM_RAID_GRP_POLICY_PLAIN || policy > ORV_SAM_RAID_GRP_POLICY_HASHED) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unsuppported Raid group policy %d \n", (int)policy);
        return ORV_E_SAM_BAD_GROUP_POLICY;
    }
    /* The header is the manager's (or a layout a user set): groups whose
     * chunks hold no byte would have every offset divided by nothing. */
    if (orv_sam_raid_grp_raid5_is_multi_group(hdr) && chunk_bytes(h) == 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: Invalid Raid group geometry: stripe unit ~u width ~hu depth ~hu\n", h.stripe_unit,
                h.rg_width, h.rg_depth);
        return ORV_E_SAM_INVALID_MAP;
    }
    return ORV_OK;
}

orv_uint64_t orv_sam_raid_grp_raid5_get_rg_per_data_stripe(const orv_agg_layout_hdr_t *hdr)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    ORV_ASSERT(h.rg_width != 0);
    // Comes out as 0 when the layout is narrower than one group, so functions that divide by it
    // may be called only when at least one full group fits.
    return h.num_comps / h.rg_width;
}

orv_bool_t orv_sam_raid_grp_raid5_is_multi_group(const orv_agg_layout_hdr_t *hdr)
{
    // A layout exactly one group wide counts as a single group.
    return grp(hdr).rg_width < grp(hdr).num_comps ? ORV_TRUE : ORV_FALSE;
}

// Describes one group as an ordinary left-symmetric RAID 5, so that the plain RAID 5 functions can
// work on it. All three stripe unit fields get the same size, as a group has only one.
void orv_sam_raid_grp_raid5_get_rg_layout_hdr(const orv_agg_layout_hdr_t *hdr, orv_agg_layout_hdr_t *out)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    memset((void *)out, 0, sizeof *out);
    out->type = ORV_AGG_TYPE_RAID5_LEFT;
    out->hdr.raid5_left.num_comps = (orv_uint16_t)group_width(h);
    out->hdr.raid5_left.stripe_unit0 = h.stripe_unit;
    out->hdr.raid5_left.stripe_unit1 = h.stripe_unit;
    out->hdr.raid5_left.stripe_unit2 = h.stripe_unit;
}

// The value stored in group is the chunk's number in the file, not yet a component group;
// orv_sam_raid_grp_raid5_rg_to_cg_index makes that step. With chunks of 40 bytes, offset 95 gives
// chunk 2 and offset 15.
orv_status_t orv_sam_raid_grp_raid5_v_to_rg_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                   orv_uint64_t *group, orv_uint64_t *in_group)
{
    if (hdr == nullptr || group == nullptr || in_group == nullptr)
        return ORV_E_INVAL;
    const u64 chunk = chunk_bytes(grp(hdr));
    if (chunk == 0)
        return ORV_E_INVAL;
    *group = offset / chunk;
    *in_group = offset % chunk;
    return ORV_OK;
}

// The inverse of orv_sam_raid_grp_raid5_v_to_rg_offset: chunk 2 and offset 15 with 40-byte chunks
// give 95 again.
orv_uint64_t orv_sam_raid_grp_raid5_rg_to_v_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                                   orv_uint64_t rg_offset)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    const u64 chunk = chunk_bytes(h);
    // An offset at or past the chunk's end would name a byte of the next chunk, which belongs to
    // another place in the layout. The geometry is logged before the assertion, so it is on record
    // when that fires.
    if (rg_offset > chunk - 1) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: layout width:~hu depth:~hu stripe_unit_size: ~u\n",
                (orv_uint16_t)(h.rg_width - 1), h.rg_depth, h.stripe_unit);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: rg_index_: ~lu  rg_length: ~lu, rg_offset ~lu  cg_index: ~hu super_stripe_index: ~lu "
                "v_length:~lu v_offset:~lu",
                rg_index, (u64)0, rg_offset, (orv_uint16_t)0, (u64)0, (u64)0, (u64)0);
        ORV_ASSERT(rg_offset <= (chunk - 1));
    }
    return rg_offset + chunk * rg_index;
}

void orv_sam_raid_grp_raid5_v_to_rg_length(const orv_agg_layout_hdr_t *hdr, orv_uint64_t length,
                                           orv_uint64_t *rg_index, orv_uint64_t *rg_length)
{
    const u64 chunk = chunk_bytes(grp(hdr));
    ORV_ASSERT(chunk != 0);
    if (length == 0) {
        *rg_index = 0;
        *rg_length = 0;
        return;
    }
    // A length ending on a chunk boundary belongs to the chunk it fills, unlike an offset there:
    // with 40-byte chunks, length 80 gives chunk 1 with 40 bytes and length 95 gives chunk 2 with
    // 15.
    const u64 q = length / chunk, t = length % chunk;
    *rg_index = t == 0 ? q - 1 : q;
    *rg_length = t == 0 ? chunk : t;
}

void orv_sam_raid_grp_raid5_rg_to_cg_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                           orv_uint16_t *cg_index, orv_uint64_t *super_stripe_index)
{
    // The header must hold at least one full group, or G is 0 and the division below fails.
    const u64 G = orv_sam_raid_grp_raid5_get_rg_per_data_stripe(hdr);
    *super_stripe_index = rg_index / G;
    *cg_index = (orv_uint16_t)orv_sam_raid_grp_chunk_to_group(grp(hdr).group_layout_policy, G, rg_index);
}

// The inverse of orv_sam_raid_grp_raid5_rg_to_cg_index, provided both see the same policy and
// number of groups.
orv_uint64_t orv_sam_raid_grp_raid5_cg_to_rg_index(const orv_agg_layout_hdr_t *hdr, orv_uint16_t cg_index,
                                                   orv_uint64_t super_stripe_index)
{
    return orv_sam_raid_grp_group_to_chunk(grp(hdr).group_layout_policy,
                                           orv_sam_raid_grp_raid5_get_rg_per_data_stripe(hdr), cg_index,
                                           super_stripe_index);
}

void orv_sam_raid_grp_raid5_get_row_start_end_rg_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                                       orv_uint16_t c, orv_uint64_t *first, orv_uint64_t *last)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    // With all components present, the row is the super stripe around rg_index: for 2 groups and
    // chunk 5, chunks 4 to 5. Before that only the first row can exist, and it ends with the last
    // group that has a component: 4 components of width 3 give chunks 0 to 1, whatever rg_index
    // is.
    if (c == h.num_comps) {
        const u64 G = orv_sam_raid_grp_raid5_get_rg_per_data_stripe(hdr);
        *first = rg_index / G * G;
        *last = *first + G - 1;
        return;
    }
    *first = 0;
    *last = c > 0 ? (u64)(c - 1) / h.rg_width : 0;
}

// Finds the highest chunk that the component lengths reach, with its group and super stripe; if
// all lengths are 0 the three outputs stay 0. With stripe unit 10, depth 2, width 3, plain policy
// and lengths 30, 25, 30, 20, 20, 20, group 0 reaches row 1 and group 1 only row 0, so the answer
// is chunk 2.
void orv_sam_raid_grp_raid5_find_max_rg_index(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                              const orv_uint64_t *lengths, orv_uint64_t *rg_index,
                                              orv_uint16_t *cg_index, orv_uint64_t *super_stripe_index)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    *rg_index = 0;
    *cg_index = 0;
    *super_stripe_index = 0;
    /* The running maximum row carries across groups. */
    bool seen = false;
    u64 top = 0;
    for (orv_uint16_t first = 0; first < c; first = (orv_uint16_t)(first + h.rg_width)) {
        bool reached = false;
        for (orv_uint16_t j = first; j < c && j < first + h.rg_width; j++) {
            if (lengths[j] == 0)
                continue;
            const u64 row = row_reached(h, lengths[j]);
            if (!seen || row >= top) {
                top = row;
                seen = reached = true;
            }
        }
        // A group whose components are all empty, or all end in an earlier row than one already
        // seen, cannot hold the highest chunk.
        if (!reached)
            continue;
        const orv_uint16_t g = (orv_uint16_t)(first / h.rg_width);
        const u64 r = orv_sam_raid_grp_raid5_cg_to_rg_index(hdr, g, top);
        // Under a shifted policy a later group may hold an earlier chunk of the same row, so the
        // chunk numbers are compared, not the group numbers.
        if (r >= *rg_index) {
            *rg_index = r;
            *cg_index = g;
            *super_stripe_index = top;
        }
    }
}

// Turns map indexes counted within a group into indexes in the whole map, in place: in group 1 of
// width 3, index 2 becomes 5. A second call on the same stripe would shift them again.
void orv_sam_raid_grp_raid5_adjust_map_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                             orv_sam_raid_stripe_t *stripe)
{
    orv_uint16_t g;
    u64 s;
    orv_sam_raid_grp_raid5_rg_to_cg_index(hdr, rg_index, &g, &s);
    const orv_uint16_t shift = (orv_uint16_t)(g * grp(hdr).rg_width);
    bool parity_listed = false;
    for (orv_sam_raid_stripe_unit_t *u = stripe->stripe_units; u != nullptr; u = u->next) {
        u->map_index = (orv_uint16_t)(u->map_index + shift);
        // The parity unit may also be linked into the stripe_units list. Noting that here keeps it
        // from being shifted twice, and the step after the loop shifts it when the list did not
        // contain it.
        parity_listed = parity_listed || u == stripe->parity_units;
    }
    if (stripe->parity_units != nullptr && !parity_listed)
        stripe->parity_units->map_index = (orv_uint16_t)(stripe->parity_units->map_index + shift);
}

orv_uint64_t orv_sam_raid_grp_raid5_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset)
{
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    // With no data bytes in a stripe there is nothing to divide by, so each offset counts as
    // stripe 0.
    const u64 S = stripe_data_width(h);
    if (S == 0)
        return 0;
    if (!orv_sam_raid_grp_raid5_is_multi_group(hdr))
        return offset / S;
    /* A header without chunks (depth 0) has no stripe past the first. */
    u64 r, x;
    if (orv_sam_raid_grp_raid5_v_to_rg_offset(hdr, offset, &r, &x) != ORV_OK)
        return 0;
    // Each earlier chunk holds rg_depth stripes. With 20-byte stripes, depth 2 and 40-byte chunks,
    // offset 95 is in chunk 2 at 15, which gives 0 + 2 * 2 = stripe 4.
    return x / S + (u64)h.rg_depth * r;
}

// Finds the components that hold an offset's data unit and its stripe's parity. With stripe unit
// 10, depth 2, width 3, 6 components and plain policy, offset 95 lies in chunk 2, group 0, at
// offset 15: unit 1, stripe 0, so data is on component 1 and parity on component 2. This agrees
// with what the component length calculation reports for a file of 96 bytes.
orv_status_t orv_sam_raid_grp_raid5_get_index_from_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                          orv_uint16_t c, orv_uint16_t *data_index,
                                                          orv_uint16_t *parity_index)
{
    if (data_index == nullptr && parity_index == nullptr)
        return ORV_OK;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    const u64 m = group_width(h);
    /* One group: the whole file is the chunk of group 0. */
    u64 x = offset;
    orv_uint16_t g = 0;
    if (orv_sam_raid_grp_raid5_is_multi_group(hdr)) {
        u64 r, s;
        const orv_status_t st = orv_sam_raid_grp_raid5_v_to_rg_offset(hdr, offset, &r, &x);
        if (st != ORV_OK)
            return st; /* a header without chunks (depth 0) */
        orv_sam_raid_grp_raid5_rg_to_cg_index(hdr, r, &g, &s);
        // While the first group is still growing, the file has no second chunk, so an offset
        // outside chunk 0 means that the caller passed the wrong component count.
        if (c < m)
            ORV_ASSERT(r == 0 && s == 0 && g == 0);
    } else if (c != h.num_comps) {
        ORV_ASSERT(c < h.num_comps);
    }
    /* Units are placed by their offset within the chunk. */
    const u64 b = c < m ? c : m, k = x / h.stripe_unit, stripe = k / (b - 1);
    // A growing group holds a single row; a later stripe would be placed by a width that is about
    // to change.
    if (c < m)
        ORV_ASSERT(stripe == 0);
    if (data_index != nullptr)
        *data_index = (orv_uint16_t)(b * g + k % b);
    if (parity_index != nullptr)
        *parity_index = (orv_uint16_t)(b * (g + 1) - stripe % b - 1);
    return ORV_OK;
}

// Passing n as the target asks the shared calculation for all n lengths.
orv_status_t orv_sam_raid_grp_raid5_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    return orv_sam_raid_grp_calculate_component_length(length, h.stripe_unit, h.rg_depth, h.rg_width, n, h.num_comps,
                                                       n, 1, lengths, last_comp, first_parity,
                                                       h.group_layout_policy);
}

orv_status_t orv_sam_raid_grp_raid5_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                       orv_uint16_t index, orv_uint64_t length,
                                                                       orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr || index >= c)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    // The shared calculation refuses missing outputs, so these two take results that nobody reads.
    // As index is below c, exactly one length goes to out.
    orv_uint16_t last, parity;
    return orv_sam_raid_grp_calculate_component_length(length, h.stripe_unit, h.rg_depth, h.rg_width, c, h.num_comps,
                                                       index, 1, out, &last, &parity, h.group_layout_policy);
}

// Works out the file length from the component lengths and writes each expected length back into
// the caller's array, in spite of the const. The array must therefore be writable and hold 2 * c
// values.
orv_status_t orv_sam_raid_grp_raid5_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                const orv_uint64_t *lengths, orv_uint64_t *out)
{
    if (hdr == nullptr || lengths == nullptr || out == nullptr || c == 0)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    /* The caller's array is c pairs (length, expected), the second filled. */
    auto *pairs = reinterpret_cast<orv_sam_raid_grp_comp_length_t *>(const_cast<orv_uint64_t *>(lengths));
    if (h.rg_width != 2)
        return orv_sam_raid_grp_calculate_aggregate_length(h.stripe_unit, h.rg_depth, h.rg_width, c, h.num_comps, 1,
                                                           pairs, out, h.group_layout_policy);
    /* Mirrored pairs: one data unit per stripe, both halves alike. */
    if (c < 2 || c > h.num_comps || c % 2 != 0)
        return ORV_E_SAM_INVALID_MAP;
    // R is the bytes each half of a pair holds per chunk, P the number of pairs present.
    const u64 u = h.stripe_unit, d = h.rg_depth, R = u * d, P = c / 2;
    if (R == 0)
        return ORV_E_INVAL;
    // best_len 0 means that no component with data was found yet; it then also makes the resulting
    // file length 0.
    u64 best_x = 0, best_len = 0, best_pair = 0, best_row = 0, best_chunk = 0;
    for (orv_uint16_t i = 0; i < c; i++) {
        const u64 len = pairs[i].length;
        if (len == 0)
            continue;
        const u64 p = i / 2, row = (len - 1) / R;
        const u64 chunk = orv_sam_raid_grp_group_to_chunk(h.group_layout_policy, P, p, row);
        // The file's data unit that holds this component's last byte; with one data unit per
        // stripe a chunk has d of them. For stripe unit 10, depth 2, 2 pairs and plain policy,
        // length 30 on pair 0 is row 1, chunk 2 and unit 0 + 2 * 2 = 4, so the file is 50 bytes
        // long.
        const u64 x = (len - 1) % R / u + d * chunk;
        // Both halves of a pair can name the same unit, and then the longer one decides, so a
        // shorter half is measured against its partner.
        if (best_len == 0 || x > best_x || (x == best_x && len > best_len)) {
            best_x = x;
            best_len = len;
            best_pair = p;
            best_row = row;
            best_chunk = chunk;
        }
    }
    for (orv_uint16_t i = 0; i < c; i++) {
        const u64 p = i / 2;
        // Both halves of the pair with the last byte should be equally long. A pair whose chunk in
        // that row comes earlier has filled the row, and a later one has not begun it.
        if (p == best_pair)
            pairs[i].expected = best_len;
        else if (orv_sam_raid_grp_group_to_chunk(h.group_layout_policy, P, p, best_row) < best_chunk)
            pairs[i].expected = R * (best_row + 1);
        else
            pairs[i].expected = R * best_row;
    }
    *out = best_len == 0 ? 0 : best_len % u != 0 ? best_x * u + best_len % u : (best_x + 1) * u;
    return ORV_OK;
}

// Tells how many bytes of a component's unit in the given stripe are expected to exist, from the
// component's present length. With stripe unit 10 and a component that would be 30 long at the end
// of the stripe, a present length of 35 gives 10, and 25 gives 5. A component length of 0 gives a
// whole unit.
orv_uint32_t orv_sam_raid_grp_raid5_get_expected_length(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                       orv_uint16_t c, orv_uint16_t comp, orv_uint64_t comp_length)
{
    const orv_agg_layout_hdr_t *hdr = raid_op->layout_hdr;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    const u64 u = h.stripe_unit;
    if (comp_length == 0)
        return (orv_uint32_t)u;
    // A growing first group has one row only, so the component's length is the unit's length, up
    // to a full unit.
    if (c < h.rg_width)
        return (orv_uint32_t)(comp_length < u ? comp_length : u);
    /* The component's length once the object ends with this stripe. */
    const u64 total = stripe_data_width(h) * (stripe_index + 1);
    u64 full = 0;
    const orv_status_t st = orv_sam_calculate_single_component_length(hdr, c, comp, total, &full);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: raid orv_sam_raid_grp_raid5_get_expected_length, failed to get component length, num_comps "
                "= ~hu, total_length = ~lu: ~E, returning stripe unit size\n",
                c, total, st);
        return (orv_uint32_t)u;
    }
    // The component goes on past this stripe, so its unit here is full.
    if (full < comp_length)
        return (orv_uint32_t)u;
    // The unit is the component's first, so nothing comes before it and the present length is the
    // answer; this also keeps full - u below from wrapping.
    if (full <= u)
        return (orv_uint32_t)comp_length;
    if (comp_length >= full - u)
        return (orv_uint32_t)(comp_length - (full - u));
    // The component ends before this unit begins. That is logged, and a whole unit is returned as
    // in the other failure case.
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: raid orv_sam_raid_grp_raid5_get_expected_length comp_len ~lu prev_stripe ~lu \n",
            comp_length, full - u);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: get expected length ~u comp_len ~lu stripe_index ~lu\n",
            (orv_uint32_t)u, comp_length, stripe_index);
    return (orv_uint32_t)u;
}

namespace {

/* The record's slots, in their arguments' order. The size slots are also
 * asked by the RAID 5 steps while a group's header (type 4) is installed:
 * they then answer for the group. */
bool group_header(const orv_agg_layout_hdr_t *hdr) { return hdr->type == ORV_AGG_TYPE_RAID5_LEFT; }

orv_uint32_t get_comp_num(const orv_agg_layout_hdr_t *hdr)
{
    // The header's type must be tested before grp is called, as grp asserts the grouped type.
    return group_header(hdr) ? orv_sam_raid_raid5_get_comp_num(hdr) : grp(hdr).num_comps;
}
orv_uint32_t get_data_comp_num_per_parity_stripe(const orv_agg_layout_hdr_t *hdr)
{
    if (group_header(hdr))
        return orv_sam_raid_raid5_get_data_comp_num_per_parity_stripe(hdr);
    // One unit of each row is parity.
    return (orv_uint32_t)(group_width(grp(hdr)) - 1);
}
orv_uint32_t get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr)
{
    return group_header(hdr) ? orv_sam_raid_raid5_get_stripe_unit_size(hdr) : grp(hdr).stripe_unit;
}

orv_status_t get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width)
{
    if (hdr == nullptr || width == nullptr)
        return ORV_E_INVAL;
    if (group_header(hdr))
        return orv_sam_raid_raid5_get_stripe_data_width(hdr, width);
    /* In 64 bits: units of 2 GiB and more make stripes wider than 4 GiB,
     * and a width cut to 32 bits (0 at 4 GiB) would cut the segments. */
    *width = stripe_data_width(grp(hdr));
    return ORV_OK;
}

orv_status_t single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c, orv_uint16_t index,
                                    orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *start,
                                    orv_uint64_t *part)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    // The range calculation takes rg_width before rg_depth, while the other shared calculations
    // take the depth first. Both have the same type, so a swap would compile without a word.
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    return orv_sam_raid_grp_calculate_single_component_range(h.stripe_unit, h.rg_width, h.rg_depth, h.num_comps, 1, c,
                                                             index, offset, length, start, part,
                                                             h.group_layout_policy);
}

orv_status_t components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset, orv_uint64_t length,
                             orv_uint16_t c, orv_uint16_t *list)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    /* The first row is laid out alike under every policy, and a range
     * beyond it needs every group. */
    return orv_sam_raid_grp_calculate_components_used(h.stripe_unit, h.rg_depth, h.rg_width, h.num_comps, 1, offset,
                                                      length, c, list);
}

// Works out how many file bytes the present components can hold and leaves the comparison with the
// range to the shared check. With stripe unit 10, depth 2 and width 3 in a layout of 6, 2
// components hold 10 bytes and 3 hold 40.
orv_status_t detect_not_created(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t c,
                                orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *readable)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    ORV_ASSERT(c > 0);
    const u64 u = h.stripe_unit;
    if (!orv_sam_raid_grp_raid5_is_multi_group(hdr))
        return orv_sam_raid_detect_not_created_comps(stor_op, (orv_uint16_t)c, offset, length, u, (c - 1) * u,
                                                     (orv_uint16_t)group_width(h), readable);
    /* Asked without validation (whether a map covers a length): groups
     * without chunks cover nothing. */
    if (chunk_bytes(h) == 0)
        return ORV_E_SAM_INVALID_MAP;
    // Nothing can be missing from a complete map, so this returns without writing readable.
    if (c == h.num_comps)
        return ORV_OK;
    u64 created;
    if (c < h.rg_width) {
        created = u * (c - 1);
    } else {
        // Beyond the first group components come in whole groups; a count such as 4 with width 3
        // fits no stage of growth.
        if (c % h.rg_width != 0)
            return ORV_E_SAM_INVALID_MAP;
        created = chunk_bytes(h) * (c / h.rg_width);
    }
    return orv_sam_raid_detect_not_created_comps(stor_op, (orv_uint16_t)c, offset, length, u, created, h.num_comps,
                                                 readable);
}

// File offsets may go straight to the one-group calculation because a chunk is a whole number of
// stripes: stripe boundaries fall at multiples of the stripe's data width across chunk boundaries
// too.
orv_status_t stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c, orv_uint64_t offset,
                               orv_uint64_t length, orv_uint32_t check, orv_uint64_t *start, orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr || c == 0)
        return ORV_E_INVAL;
    orv_agg_layout_hdr_t g;
    orv_sam_raid_grp_raid5_get_rg_layout_hdr(hdr, &g);
    const orv_uint16_t b = c < grp(hdr).rg_width ? c : grp(hdr).rg_width;
    return orv_sam_raid_raid5_calculate_stripe_boundaries(&g, b, offset, length, check, start, out_length);
}

orv_status_t number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c, orv_uint64_t offset,
                               orv_uint64_t length, orv_uint64_t *stripes)
{
    if (hdr == nullptr || stripes == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    if (c > h.num_comps)
        return ORV_E_SAM_INVALID_MAP;
    orv_agg_layout_hdr_t g;
    orv_sam_raid_grp_raid5_get_rg_layout_hdr(hdr, &g);
    const u64 m = group_width(h);
    // Counting stripes needs no group mapping either; the component count is only cut to one
    // group, which is all that the temporary header describes.
    return orv_sam_raid_raid5_calculate_number_of_stripes(&g, (orv_uint16_t)(c < m ? c : m), offset, length, stripes);
}

orv_status_t io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset, orv_uint64_t length,
                          orv_uint64_t *hint)
{
    if (hdr == nullptr || hint == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    orv_agg_layout_hdr_t g;
    orv_sam_raid_grp_raid5_get_rg_layout_hdr(hdr, &g);
    if (!orv_sam_raid_grp_raid5_is_multi_group(hdr))
        return orv_sam_raid_raid5_calculate_io_size_hint(&g, offset, length, hint);
    // E must not be 0 here, which holds for a multi-group header that validate has accepted.
    const u64 E = chunk_bytes(h), S = stripe_data_width(h), x = offset % E;
    if (length > E - x) {
        /* The chunk's rest, then whole stripes. */
        *hint = length - (length - (E - x)) % S;
        return ORV_OK;
    }
    // The range stays within one chunk, so the offset in the chunk can stand in for the file
    // offset.
    return orv_sam_raid_raid5_calculate_io_size_hint(&g, x, length, hint);
}

orv_status_t component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c, orv_uint64_t offset,
                             orv_uint64_t length, orv_sam_calculate_component_range_res_t *res)
{
    if (hdr == nullptr || res == nullptr || res->starts == nullptr || res->lengths == nullptr || res->count < c)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = grp(hdr);
    // With no more than one group present there is no policy to apply, and plain RAID 5 gives the
    // answer.
    if (c <= h.rg_width) {
        orv_agg_layout_hdr_t g;
        orv_sam_raid_grp_raid5_get_rg_layout_hdr(hdr, &g);
        return orv_sam_raid_raid5_calculate_component_range(&g, c, offset, length, res);
    }
    // This pair stands for the whole object and is answered without arithmetic, as widening an end
    // at the largest value to a stripe boundary could go beyond 64 bits.
    if (offset == 0 && length == ~0ull) {
        for (orv_uint16_t i = 0; i < c; i++) {
            res->starts[i] = 0;
            res->lengths[i] = ~0ull;
        }
        return ORV_OK;
    }
    if (length > ~0ull - offset)
        return ORV_E_SAM_BEYOND_MAX;
    u64 start, widened;
    // Parity belongs to a whole stripe, so the range is first widened to stripe boundaries;
    // otherwise the parity bytes of partly covered stripes could be left out.
    orv_status_t st = stripe_boundaries(hdr, c, offset, length, 1, &start, &widened);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: unable to pad raid group stripe boundaries: ~E\n", st);
        return st;
    }
    /* Each component's bytes between an object ending at the widened start
     * and one ending at the widened end. */
    return orv_sam_raid_component_range_between(hdr, c, start, widened,
                                                 orv_sam_raid_grp_raid5_calculate_component_length, res->starts,
                                                 res->lengths);
}

// Gives 0 for every range; only the two pointers are looked at.
orv_status_t how_much_data(const orv_agg_layout_hdr_t *hdr, orv_uint16_t, orv_uint64_t, orv_uint64_t,
                           orv_uint64_t *length)
{
    if (hdr == nullptr || length == nullptr)
        return ORV_E_INVAL;
    *length = 0;
    return ORV_OK;
}

/* A read-verify-parity unit's expected length: the slot names no
 * component length, so one stripe unit, as for RAID 5. */
orv_uint32_t expected_length_of_unit(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_unit_t *)
{
    return get_stripe_unit_size(raid_op->layout_hdr);
}

orv_uint32_t need_parity_scrub(void) { return 1; }
// The answer does not depend on the arguments, so parity counts as dirty each time this is asked.
orv_bool_t parity_is_dirty(const orv_sam_packed_args_t *) { return ORV_TRUE; }

} // namespace

// Fills the operation table for this layout type. The table is cleared first, so a slot that is
// not set here stays zero instead of keeping an old value.
void orv_sam_raid_grp_raid5_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops)
{
    memset((void *)ops, 0, sizeof *ops);
    ops->type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    ops->calculate_aggregate_length = orv_sam_raid_grp_raid5_calculate_aggregate_length;
    ops->get_comp_num = get_comp_num;
    ops->get_data_comp_num_per_parity_stripe = get_data_comp_num_per_parity_stripe;
    ops->get_stripe_unit_size = get_stripe_unit_size;
    ops->calculate_component_length = orv_sam_raid_grp_raid5_calculate_component_length;
    ops->calculate_single_component_length = orv_sam_raid_grp_raid5_calculate_single_component_length;
    ops->calculate_single_component_range = single_component_range;
    ops->calculate_components_used = components_used;
    ops->calculate_stripe_boundaries = stripe_boundaries;
    ops->calculate_number_of_stripes = number_of_stripes;
    ops->calculate_io_size_hint = io_size_hint;
    ops->calculate_component_range = component_range;
    ops->detect_not_created_comps = detect_not_created;
    ops->calculate_how_much_data = how_much_data;
    ops->can_simple_obsd_optimization = orv_sam_raid_can_simple_obsd_optimization_for_first_comp;
    ops->optimized_write = orv_sam_raid_optimized_write_for_two_comps;
    ops->get_stripe_index = orv_sam_raid_grp_raid5_get_stripe_index;
    ops->get_stripe_data_width = get_stripe_data_width;
    ops->check_if_need_parity_scrub = need_parity_scrub;
    ops->check_if_parity_is_dirty = parity_is_dirty;
    ops->needs_stripe_lock = 1;
    ops->validate = orv_sam_raid_grp_raid5_validate;
    ops->select_stripe_creation = orv_sam_raid_grp_raid5_select_stripe_creation;
    ops->select_dag_creation = orv_sam_raid_grp_raid5_select_dag_creation;
    ops->get_index_from_offset = orv_sam_raid_grp_raid5_get_index_from_offset;
    // The slot passes a stripe unit without a component length, so
    // orv_sam_raid_grp_raid5_get_expected_length, which needs one, does not fit here.
    ops->get_expected_length = expected_length_of_unit;
    ops->prepare_for_read_verify_parity = orv_sam_raid_grp_raid5_prepare_for_read_verify_parity;
    ops->complete_read_verify_parity = orv_sam_raid_grp_raid5_complete_read_verify_parity;
    // The plain RAID 5 analysis is used unchanged, while preparing and completing the check have
    // grouped versions of their own.
    ops->analyze_read_verify_parity = orv_sam_raid_raid5_analyze_read_verify_parity;
}
