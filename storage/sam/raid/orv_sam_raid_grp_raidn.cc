/* Grouped RAID-N geometry and operations record (see orv_sam_raid_grp_raidn.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_recon.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Answers layout questions for grouped RAID-N objects, such as stripe widths, component lengths
// and ranges, and publishes the answers as a table of function pointers. Most functions check
// their arguments, read the layout header and pass its fields to the shared group arithmetic; the
// stripe boundary, size hint and expected length calculations are done here. The range and stripe
// count queries both build on the boundary calculation, which widens a request to whole stripes.
// Throughout, a stripe has min(width, components) units, of which max_faults hold coding data, so
// the subtraction is guarded against leaving nothing.
typedef orv_uint64_t u64;
constexpr u64 GRP_RAIDN_ALL_ONES = ~0ull;

// Reads through hdr at once, so hdr must not be null; the callers that can return a status test
// for that first.
const orv_agg_grp_raidn_left_header_t &raidn(const orv_agg_layout_hdr_t *hdr)
{
    ORV_ASSERT(hdr->type == ORV_AGG_TYPE_GRP_RAIDN_LEFT);
    return hdr->hdr.grp_raidn_left;
}

/* The geometry queries' stripe width, min(w, n). */
u64 query_width(const orv_agg_grp_raidn_left_header_t &h) { return h.num_comps < h.rg_width ? h.num_comps : h.rg_width; }

/* Data bytes per stripe for the queries; 0 when F leaves no data unit. */
u64 query_data_width(const orv_agg_grp_raidn_left_header_t &h)
{
    const u64 W = query_width(h);
    // The comparison comes before the subtraction because the values are unsigned and would wrap
    // to a huge width. Ten units with two faults and a 64 KiB unit give 8 * 64 KiB = 512 KiB.
    return W > h.max_faults ? (W - h.max_faults) * (u64)h.stripe_unit : 0;
}

/* The record's slots, in their arguments' order. */
orv_status_t aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n, const orv_uint64_t *lengths,
                              orv_uint64_t *out)
{
    if (hdr == nullptr || lengths == nullptr || out == nullptr || n == 0)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    /* The caller's array is n pairs (length, expected), the second filled. */
    auto *pairs = reinterpret_cast<orv_sam_raid_grp_comp_length_t *>(const_cast<orv_uint64_t *>(lengths));
    return orv_sam_raid_grp_calculate_aggregate_length(h.stripe_unit, h.rg_depth, h.rg_width, n, h.num_comps,
                                                       h.max_faults, pairs, out);
}

orv_status_t grp_raidn_single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n, orv_uint16_t index,
                                              orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *start,
                                              orv_uint64_t *part)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    // This call passes the width ahead of the depth, while the neighbouring group helpers take the
    // depth first. Both are plain integers, so the compiler does not object to a mix-up.
    return orv_sam_raid_grp_calculate_single_component_range(h.stripe_unit, h.rg_width, h.rg_depth, h.num_comps,
                                                             h.max_faults, n, index, offset, length, start, part);
}

orv_status_t grp_raidn_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset, orv_uint64_t length,
                                       orv_uint16_t n, orv_uint16_t *list)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    return orv_sam_raid_grp_calculate_components_used(h.stripe_unit, h.rg_depth, h.rg_width, h.num_comps,
                                                      h.max_faults, offset, length, n, list);
}

orv_status_t grp_raidn_detect_not_created(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t n,
                                          orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *readable)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    // With no more components than coding units there is no room for data, so the map is rejected
    // before n is narrowed to 16 bits for the helper.
    if (n <= h.max_faults)
        return ORV_E_SAM_INVALID_MAP;
    return orv_sam_raid_grp_detect_not_created_comps(stor_op, h.stripe_unit, h.rg_depth, h.rg_width, h.num_comps,
                                                     h.max_faults, (orv_uint16_t)n, offset, length, readable);
}

orv_uint32_t grp_raidn_get_comp_num(const orv_agg_layout_hdr_t *hdr) { return raidn(hdr).num_comps; }

orv_uint32_t grp_raidn_get_data_comp_num_per_parity_stripe(const orv_agg_layout_hdr_t *hdr)
{
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    const u64 W = query_width(h);
    // Returns 0 instead of wrapping when the faults use up all units; callers dividing by this
    // count must allow for that.
    return W > h.max_faults ? (orv_uint32_t)(W - h.max_faults) : 0;
}

orv_uint32_t grp_raidn_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr) { return raidn(hdr).stripe_unit; }

/* Placement needs no lookup: the stripe creators compute it. */
orv_status_t get_index_from_offset(const orv_agg_layout_hdr_t *, orv_uint64_t, orv_uint16_t, orv_uint16_t *,
                                   orv_uint16_t *)
{
    // Success is reported with both outputs left unwritten, so a caller must not read them
    // afterwards.
    return ORV_OK;
}

/* The amount of data a number of stripes holds is not asked of this layout. */
orv_status_t grp_raidn_how_much_data(const orv_agg_layout_hdr_t *, orv_uint16_t, orv_uint64_t, orv_uint64_t,
                                     orv_uint64_t *)
{
    return ORV_E_NOT_SUPPORTED;
}

/* The slot names no stripe: a whole unit, as for the grouped RAID 5. */
orv_uint32_t grp_raidn_expected_length_of_unit(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_unit_t *)
{
    return grp_raidn_get_stripe_unit_size(raid_op->layout_hdr);
}

// Both answers are constants: no stored state is consulted, so a scrub is called for and parity
// counts as dirty on each query.
orv_uint32_t grp_raidn_need_parity_scrub(void) { return 1; }
orv_bool_t grp_raidn_parity_is_dirty(const orv_sam_packed_args_t *) { return ORV_TRUE; }

} // namespace

orv_status_t orv_sam_raid_grp_raidn_validate(const orv_agg_layout_hdr_t *hdr)
{
    if (hdr == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Invalid layout header");
        return ORV_E_INVAL;
    }
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    // This and the next test make sure that the width and the component count both exceed
    // max_faults, so a full stripe has at least one data unit. The two are tested apart because
    // either can be the smaller one.
    if (h.max_faults >= h.rg_width) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unsuppported RAID group rg_width ~hu and max_faults ~hu\n",
                h.rg_width, (orv_uint16_t)h.max_faults);
        return ORV_E_SAM_BAD_FAULT_LEVEL;
    }
    if (h.max_faults >= h.num_comps) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: Unsuppported maximum number of components ~hu and max_faults ~hu\n", h.num_comps,
                (orv_uint16_t)h.max_faults);
        return ORV_E_SAM_BAD_FAULT_LEVEL;
    }
    /* The Reed-Solomon code and every buffer array hold one or two coding
     * units: a layout without coding, or with more, cannot be served. */
    if (h.max_faults < 1 || h.max_faults > ORV_SAM_RAID_GRP_RAIDN_MAX_FAULTS) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unsuppported RAID group max_faults ~hu\n",
                (orv_uint16_t)h.max_faults);
        return ORV_E_SAM_BAD_FAULT_LEVEL;
    }
    // Reached only with a permitted number of coding units, so an encoding error here means that
    // the fault level itself was acceptable.
    if (h.encoding != ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unsuppported RAID group encoding ~hu\n",
                (orv_uint16_t)h.encoding);
        return ORV_E_SAM_BAD_ENCODING;
    }
    return ORV_OK;
}

orv_uint64_t orv_sam_raid_grp_raidn_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset)
{
    const u64 S = query_data_width(raidn(hdr));
    // The return value has no room for an error, so a layout without data units stops the program
    // here, while the data width query reports the same condition as an invalid map.
    if (S == 0)
        orv_panic("Unexpected result from get_stripe_data_width");
    return offset / S;
}

orv_status_t orv_sam_raid_grp_raidn_get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width)
{
    if (hdr == nullptr || width == nullptr)
        return ORV_E_INVAL;
    const u64 S = query_data_width(raidn(hdr));
    if (S == 0)
        return ORV_E_SAM_INVALID_MAP;
    *width = S;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                       orv_uint16_t index, orv_uint64_t length,
                                                                       orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr || index >= c)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    // The helper also reports the last component and the first parity one; this query has no use
    // for them, so they go to locals.
    orv_uint16_t last, parity;
    return orv_sam_raid_grp_calculate_component_length(length, h.stripe_unit, h.rg_depth, h.rg_width, c, h.num_comps,
                                                       index, h.max_faults, out, &last, &parity);
}

orv_status_t orv_sam_raid_grp_raidn_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                               orv_uint64_t offset, orv_uint64_t length,
                                                               orv_sam_calculate_component_range_res_t *res)
{
    // The caller supplies both arrays, and count must cover at least c entries because each
    // component's slot is written.
    if (hdr == nullptr || res == nullptr || res->starts == nullptr || res->lengths == nullptr || res->count < c)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    const u64 F = h.max_faults, u = h.stripe_unit;
    if (c <= F || h.rg_width <= F)
        return ORV_E_SAM_INVALID_MAP;
    /* To the end: one stripe from the offset fixes the starts. */
    const bool to_end = length == GRP_RAIDN_ALL_ONES;
    if (to_end)
        length = 0;
    else if (offset >= (1ull << 63))
        return ORV_E_SAM_BEYOND_MAX;
    if (c < h.num_comps) {
        // The last byte that the components created so far can hold. With F at 2 and a 64 KiB
        // unit, 4 of 10 components hold 2 * 64 KiB, so last is 128 KiB - 1; with whole groups it
        // is one chunk of data per group, less one.
        const u64 last = c < h.rg_width ? u * (c - F) - 1 : (u64)h.rg_depth * u * (h.rg_width - F) * (c / h.rg_width) - 1;
        // An offset past that byte is no error: all components get an empty range. This returns
        // ahead of the final fill, so a request to the end also gets zeros here, not all ones.
        if (offset > last) {
            for (orv_uint16_t i = 0; i < c; i++)
                res->starts[i] = res->lengths[i] = 0;
            return ORV_OK;
        }
        // Without this cut, the boundary check below would refuse a request that runs past a
        // growing first group.
        if (length > last - offset + 1)
            length = last - offset + 1;
    }
    u64 start, widened;
    orv_status_t st = orv_sam_raid_grp_raidn_calculate_stripe_boundaries(hdr, c, offset, length, 1, &start, &widened);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: unable to pad raid group stripe boundaries: ~E\n", st);
        return st;
    }
    // An unaligned offset is only logged; the calculation goes on from the widened start, so the
    // ranges can cover more than was asked.
    if (start != offset)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: inputs to component range calculation not stripe bounded. ~S\n",
                1);
    /* Each component's bytes between an object ending at the widened start
     * and one ending at the widened end. */
    if ((st = orv_sam_raid_component_range_between(hdr, c, start, widened,
                                                   orv_sam_raid_grp_raidn_calculate_component_length, res->starts,
                                                   res->lengths)) != ORV_OK)
        return st;
    for (orv_uint16_t i = 0; to_end && i < c; i++)
        res->lengths[i] = GRP_RAIDN_ALL_ONES;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                           orv_uint64_t length, orv_uint64_t *hint)
{
    if (hdr == nullptr || hint == nullptr)
        return ORV_E_INVAL;
    // Handled on its own so that a zero length gives a zero hint even for a layout that has no
    // data units.
    if (length == 0) {
        *hint = 0;
        return ORV_OK;
    }
    const u64 S = query_data_width(raidn(hdr));
    if (S == 0)
        return ORV_E_SAM_INVALID_MAP;
    // Finds how far the request's end reaches into its last stripe, with the end held at the
    // largest value if the sum would overflow. With 512 KiB stripes, 1200 KiB from offset 0 ends
    // 176 KiB into a stripe, so the hint is 1024 KiB. When the cut would leave nothing, the full
    // length is kept, so a nonzero request never gets a zero hint.
    const u64 x = (length > GRP_RAIDN_ALL_ONES - offset ? GRP_RAIDN_ALL_ONES : offset + length) % S;
    *hint = x < length ? length - x : length;
    return ORV_OK;
}

orv_uint32_t orv_sam_raid_grp_raidn_get_expected_length(const orv_agg_layout_hdr_t *hdr, orv_uint64_t stripe_index,
                                                       orv_uint16_t c, orv_uint16_t comp, orv_uint64_t comp_length)
{
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    ORV_ASSERT(c <= h.num_comps);
    const u64 u = h.stripe_unit, w = h.rg_width, d = h.rg_depth;
    if (comp_length == 0)
        return (orv_uint32_t)u;
    if (c < w) {
        ORV_ASSERT(c == h.num_comps);
        return (orv_uint32_t)(comp_length < u ? comp_length : u);
    }
    // With one full group, a component holds one unit of each stripe in order. For a 150 KiB
    // component and a 64 KiB unit, stripes 0 and 1 are whole and stripe 2 has 22 KiB.
    if (c == w)
        return (orv_uint32_t)(comp_length >= u * (stripe_index + 1) ? u : comp_length % u);
    ORV_ASSERT(c % w == 0);
    /* The global stripe of the component's last unit. */
    const u64 f = (comp_length - 1) / u;
    // Turns the unit's place on the component into a stripe number. With depth 4, width 10, 30
    // components and a 64 KiB unit, component 12 with 400 KiB has f = 6: stripe 2 of its chunk,
    // row 1, group 1 of 3. That gives 2 + 4 * (1 * 3 + 1) = 18, a stripe holding 16 KiB.
    const u64 last = f % d + d * (f / d * (c / w) + comp / w);
    if (stripe_index < last)
        return (orv_uint32_t)u;
    // A component has no unit in a stripe after its last one, so callers must not ask about such a
    // stripe.
    ORV_ASSERT(stripe_index == last);
    // A remainder of 0 means that the last unit is full, not empty.
    return (orv_uint32_t)(comp_length % u != 0 ? comp_length % u : u);
}

void orv_sam_raid_grp_raidn_calculate_prefetch(orv_uint16_t depth, orv_uint32_t stripe_unit,
                                               orv_sam_raid_stripe_t *stripe)
{
    const u64 row = (u64)depth * stripe_unit;
    // Guards the remainder below against division by zero; the units are then left without
    // prefetch.
    if (row == 0)
        return;
    // Data and parity units are walked as two chains. The values depend only on a unit's own
    // offset and length, so a unit reachable through both would get the same result twice.
    for (orv_sam_raid_stripe_unit_t *chain : {stripe->stripe_units, stripe->parity_units})
        for (orv_sam_raid_stripe_unit_t *u = chain; u != nullptr; u = u->next) {
            // Units with nothing to read and units flagged as rebuilt are left as they are,
            // without a prefetch request.
            if (u->comp_length == 0 || (u->flags & ORV_SAM_RAID_UNIT_REBUILT) != 0)
                continue;
            // With a 256 KiB row, a unit ending at 288 KiB is 32 KiB into its row, so the extra is
            // 224 KiB, up to the end of the chunk on that component.
            const u64 x = (u->comp_offset + u->comp_length) % row;
            u->prefetch = 1;
            u->prefetch_extra = x == 0 ? 0 : row - x;
        }
}

orv_uint32_t orv_sam_raid_grp_raidn_optimized_write(const orv_sam_packed_args_t *, const orv_sam_map_ccaps_t *map)
{
    if (map == nullptr || map->full_map.layout_hdr.type != ORV_AGG_TYPE_GRP_RAIDN_LEFT)
        return 0;
    const orv_agg_grp_raidn_left_header_t &h = raidn(&map->full_map.layout_hdr);
    // True when the map lists one data component beside the coding ones, so 3 components for two
    // faults. It counts the components in the map, not the layout's maximum.
    return h.encoding == ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS && map->full_map.components.size == (u64)h.max_faults + 1
               ? 1
               : 0;
}

orv_status_t orv_sam_raid_grp_raidn_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    // The seventh argument is n where the single-component query passes an index. As n lies just
    // past the last index, it names no single component, and lengths must have room for n entries.
    return orv_sam_raid_grp_calculate_component_length(length, h.stripe_unit, h.rg_depth, h.rg_width, n, h.num_comps,
                                                       n, h.max_faults, lengths, last_comp, first_parity);
}

orv_status_t orv_sam_raid_grp_raidn_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t offset, orv_uint64_t length,
                                                                orv_uint32_t check, orv_uint64_t *start,
                                                                orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr || n == 0)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    const u64 F = h.max_faults;
    // Besides rejecting impossible maps, these tests keep row above zero; it is the divisor in
    // each remainder below.
    if (h.num_comps < n || n <= F || h.rg_width <= F || h.stripe_unit == 0)
        return ORV_E_SAM_INVALID_MAP;
    const u64 row = ((n < h.rg_width ? n : h.rg_width) - F) * (u64)h.stripe_unit;
    // Offset and length are tested separately before their sum, and the sum only when it cannot
    // overflow. An all-ones length exceeds row and so fails here for a growing first group, which
    // is why the range query passes 0 in its place.
    if (check != 0 && n < h.num_comps && n < h.rg_width &&
        (offset > row || length > row || (length <= GRP_RAIDN_ALL_ONES - offset && offset + length > row)))
        return ORV_E_SAM_COMP_NOT_CREATED; /* a growing first group holds one row */
    *start = offset - offset % row;
    // An open-ended request keeps its marker: adding the offset to it would overflow or lose its
    // meaning.
    if (length == GRP_RAIDN_ALL_ONES) {
        *out_length = GRP_RAIDN_ALL_ONES;
        return ORV_OK;
    }
    const u64 end = offset + length;
    if (end < offset)
        return ORV_E_SAM_BEYOND_MAX;
    // Pads the end up to the next stripe boundary; a zero length still yields one whole stripe.
    // With 512 KiB stripes, 500 KiB from 600 KiB starts at 512 KiB and ends at 1100 KiB, so pad is
    // 436 KiB and the result is 500 + 88 + 436 = 1024 KiB.
    const u64 pad = end % row != 0 ? row - end % row : length == 0 ? row : 0;
    // The padded end can overflow even when the request's own end did not, so it is tested again.
    if (end + pad < end)
        return ORV_E_SAM_BEYOND_MAX;
    *out_length = length + offset % row + pad;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t offset, orv_uint64_t length,
                                                                orv_uint64_t *count)
{
    if (hdr == nullptr || count == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    if (n > h.num_comps)
        return ORV_E_SAM_INVALID_MAP;
    // Answered before widening, which would turn an empty request into one stripe.
    if (length == 0) {
        *count = 0;
        return ORV_OK;
    }
    // This has to give the same width that the boundary calculation used, so that the widened
    // length divides evenly: 1024 KiB over 512 KiB stripes is 2.
    const u64 limit = h.num_comps > h.rg_width ? h.rg_width : h.num_comps;
    const u64 width = n < limit ? n : limit;
    u64 start, widened;
    orv_status_t st = orv_sam_raid_grp_raidn_calculate_stripe_boundaries(hdr, n, offset, length, 1, &start, &widened);
    // Returning here also protects the division, since the boundary calculation refuses the
    // layouts that would make the divisor zero.
    if (st != ORV_OK)
        return st;
    *count = (orv_uint32_t)(widened / ((width - h.max_faults) * (u64)h.stripe_unit));
    return ORV_OK;
}

void orv_sam_raid_grp_raidn_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops)
{
    // Clears the whole record first, so a slot that is not assigned below reads as zero instead of
    // leftover memory.
    memset((void *)ops, 0, sizeof *ops);
    ops->type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    ops->validate = orv_sam_raid_grp_raidn_validate;
    ops->calculate_aggregate_length = aggregate_length;
    ops->get_comp_num = grp_raidn_get_comp_num;
    ops->get_data_comp_num_per_parity_stripe = grp_raidn_get_data_comp_num_per_parity_stripe;
    ops->get_stripe_unit_size = grp_raidn_get_stripe_unit_size;
    ops->get_index_from_offset = get_index_from_offset;
    ops->calculate_component_length = orv_sam_raid_grp_raidn_calculate_component_length;
    ops->calculate_single_component_length = orv_sam_raid_grp_raidn_calculate_single_component_length;
    ops->calculate_component_range = orv_sam_raid_grp_raidn_calculate_component_range;
    ops->calculate_single_component_range = grp_raidn_single_component_range;
    ops->calculate_stripe_boundaries = orv_sam_raid_grp_raidn_calculate_stripe_boundaries;
    ops->calculate_components_used = grp_raidn_components_used;
    ops->calculate_io_size_hint = orv_sam_raid_grp_raidn_calculate_io_size_hint;
    ops->detect_not_created_comps = grp_raidn_detect_not_created;
    ops->calculate_number_of_stripes = orv_sam_raid_grp_raidn_calculate_number_of_stripes;
    ops->calculate_how_much_data = grp_raidn_how_much_data;
    ops->can_simple_obsd_optimization = orv_sam_raid_can_simple_obsd_optimization_for_first_comp;
    ops->optimized_write = orv_sam_raid_grp_raidn_optimized_write;
    ops->get_stripe_index = orv_sam_raid_grp_raidn_get_stripe_index;
    ops->get_stripe_data_width = orv_sam_raid_grp_raidn_get_stripe_data_width;
    ops->check_if_need_parity_scrub = grp_raidn_need_parity_scrub;
    ops->check_if_parity_is_dirty = grp_raidn_parity_is_dirty;
    // This slot gets the adapter that answers with a whole unit, not the exported function of
    // nearly the same name, which needs a stripe index and a component length that the slot does
    // not pass.
    ops->get_expected_length = grp_raidn_expected_length_of_unit;
    ops->recon = orv_sam_raid_grp_raidn_recon_slot;
    ops->select_stripe_creation = orv_sam_raid_grp_raidn_select_stripe_creation;
    ops->select_dag_creation = orv_sam_raid_grp_raidn_select_dag_creation;
    ops->needs_stripe_lock = 1;
}
