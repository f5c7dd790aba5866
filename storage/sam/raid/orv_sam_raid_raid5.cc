/* RAID 5 geometry and operations record (see orv_sam_raid_raid5.h). */
#include "storage/sam/raid/orv_sam_raid_raid5.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid5_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid5_rvp.h"
#include "storage/sam/raid/orv_sam_raid_raid5_stripe.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"

namespace {

// Does the offset and length arithmetic for RAID 5 objects and fills the table through which the
// generic RAID code reaches it. A stripe holds one unit per component, all data but one, and the
// parity unit moves down by one component with each stripe. The functions keep no state: each
// works from the layout header and, where it matters, from c, the number of components the object
// has so far. An object with fewer components than its layout names can hold data in its first
// stripe only, which is why many functions refuse larger offsets when c is below num_comps.
typedef orv_uint64_t u64;
// As a length this stands for an open-ended range. Functions that round or split ranges pass it
// through as it is instead of doing arithmetic on it.
constexpr u64 RAID5_ALL_ONES = ~0ull;

// Reads through hdr at once, so functions that report a null header must test it before calling
// this.
const orv_agg_raid5_left_header_t &raid5(const orv_agg_layout_hdr_t *hdr)
{
    ORV_ASSERT(hdr->type == ((orv_agg_type_t) 0x04));
    return hdr->hdr.raid5_left;
}

orv_status_t raid5_select_stripe_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_builder_t *builder)
{
    return orv_sam_raid_select_stripe_builder(raid_op, orv_sam_raid_raid5_stripe_create, orv_sam_raid_raid5_set_length_stripe_create, builder);
}

// Both answers are constant: no dirty state is consulted, so each RAID 5 object counts as needing
// a scrub and as having dirty parity.
orv_uint32_t raid5_need_parity_scrub(void) { return 1; }
orv_bool_t raid5_parity_is_dirty(const orv_sam_packed_args_t *) { return ORV_TRUE; }

/* A read-verify-parity unit's expected length: one stripe unit. */
orv_uint32_t raid5_expected_length_of_unit(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_unit_t *)
{
    // The unit argument is ignored, so a short unit at the end of the object is expected at full
    // size too.
    return orv_sam_raid_raid5_get_stripe_unit_size(raid_op->layout_hdr);
}

} // namespace

orv_uint32_t orv_sam_raid_raid5_get_comp_num(const orv_agg_layout_hdr_t *hdr) { return raid5(hdr).num_comps; }
orv_uint32_t orv_sam_raid_raid5_get_data_comp_num_per_parity_stripe(const orv_agg_layout_hdr_t *hdr)
{
    // One component's worth of each stripe is parity. The guard keeps 0 - 1u from wrapping to a
    // huge count.
    return raid5(hdr).num_comps > 0 ? raid5(hdr).num_comps - 1u : 0;
}
orv_uint32_t orv_sam_raid_raid5_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr)
{
    return raid5(hdr).stripe_unit0;
}

orv_status_t orv_sam_raid_raid5_get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width)
{
    if (hdr == nullptr || width == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // With 5 components and a 64 KiB unit the width is 4 * 64 = 256 KiB. The unit is widened to 64
    // bits before the multiplication so that the product cannot wrap at 32 bits.
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    *width = h.num_comps > 0 ? (u64)h.stripe_unit0 * (h.num_comps - 1u) : 0;
    return ORV_OK;
}

orv_uint64_t orv_sam_raid_raid5_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset)
{
    // The width stays 0 when the call below fails or the layout has no data component; the index
    // is then 0 and no division by zero takes place.
    u64 w = 0;
    (void)orv_sam_raid_raid5_get_stripe_data_width(hdr, &w);
    return w != 0 ? offset / w : 0;
}

orv_status_t orv_sam_raid_raid5_get_index_from_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                      orv_uint16_t c, orv_uint16_t *data_index,
                                                      orv_uint16_t *parity_index)
{
    if (hdr == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // With neither output asked for, the call succeeds before the layout is looked at.
    if (data_index == nullptr && parity_index == nullptr)
        return ORV_OK;
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    const u64 u = h.stripe_unit0;
    // The rotation runs over the components that exist, so a partly created object places its
    // parity on component c - 1 and not on num_comps - 1.
    const u64 m = c < h.num_comps ? c : h.num_comps;
    if (u == 0 || m < 2)
        return ORV_E_SAM_INVALID_MAP;
    // k numbers the data units across the object. With 5 components, 64 KiB units and offset 300
    // KiB, k is 4: the data is on component 4 % 5 = 4, and in stripe 4 / 4 = 1 the parity is on 4
    // - 1 = 3.
    const u64 k = offset / u;
    // The caller must keep offsets of a partly created object inside the first stripe; past it,
    // the layout computed with c would not match the one with all components.
    if (c != h.num_comps) {
        ORV_ASSERT(c < h.num_comps);
        ORV_ASSERT(k / (m - 1) == 0);
    }
    if (data_index != nullptr)
        *data_index = (orv_uint16_t)(k % m);
    if (parity_index != nullptr)
        *parity_index = (orv_uint16_t)(m - 1 - (k / (m - 1)) % m);
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                           const orv_uint64_t *lengths, orv_uint64_t *out)
{
    if (hdr == nullptr || lengths == nullptr || out == nullptr || c == 0)
        return ORV_E_INVAL;
    // Although lengths is declared const, the shared routine writes into it. The array must
    // therefore be writable and hold 2 * c values, ten for 5 components.
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    /* The caller's array is c pairs (length, expected), the second filled. */
    auto *pairs = reinterpret_cast<orv_sam_raid_grp_comp_length_t *>(const_cast<orv_uint64_t *>(lengths));
    return orv_sam_raid_grp_calculate_aggregate_length(h.stripe_unit0, h.num_comps, h.num_comps, c, h.num_comps, 1,
                                                       pairs, out);
}

orv_status_t orv_sam_raid_raid5_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                           orv_uint64_t L, orv_uint64_t *lengths,
                                                           orv_uint16_t *last_comp, orv_uint16_t *parity_comp)
{
    if (hdr == nullptr || lengths == nullptr || last_comp == nullptr || parity_comp == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    const u64 u = h.stripe_unit0, n = h.num_comps;
    // The outputs are cleared before the map is checked, so a refused map leaves zeros behind.
    // lengths must have room for c values.
    memset(lengths, 0, (size_t)c * sizeof *lengths);
    *last_comp = *parity_comp = 0;
    if (n < c || c < 2 || u == 0)
        return ORV_E_SAM_INVALID_MAP;
    const u64 e = c - 1u;
    // Fewer components than the layout names means a single stripe, so the length may not exceed
    // that stripe's data.
    if (c != n && L > u * e)
        return ORV_E_SAM_INVALID_MAP;
    if (L == 0)
        return ORV_OK;
    // a is the last byte and f the number of full stripes before the one that holds it. Working
    // from the last byte keeps a length that ends exactly on a stripe boundary in that stripe
    // instead of opening an empty one.
    const u64 a = L - 1, f = a / (u * e);
    if (f != 0 && c != n)
        return ORV_E_SAM_INVALID_MAP;
    // Take 3 components, 64 KiB units and L = 200 KiB: f is 1 and parity is on component 1. The
    // last stripe's first unit gives component 2 a length of 128 KiB, its second gives component 0
    // 64 + 8 = 72 KiB, and component 1 gets 128 KiB.
    const u64 p = c - 1 - f % c;
    *parity_comp = (orv_uint16_t)p;
    u64 largest = 0;
    for (u64 i = 0; i + 1 < c; i++) {
        // Data units follow the parity component and wrap round, so unit i of the last stripe is
        // on component j and starts at aggregate offset l.
        const u64 j = (p + 1 + i) % c, l = u * (e * f + i);
        u64 len = u * f;
        // Each component has f full units from the earlier stripes, data or parity. A unit that
        // ends before byte a adds a full one, the unit holding a adds a % u + 1 bytes, and a unit
        // past it adds nothing. A unit that ends exactly at a takes the second branch, which also
        // adds u and records last_comp.
        if (l + u - 1 < a) {
            len += u;
        } else if (l <= a) {
            len += a % u + 1;
            *last_comp = (orv_uint16_t)j;
        }
        lengths[j] = len;
        largest = len > largest ? len : largest;
    }
    // Parity covers the longest data unit of the last stripe, so its component is as long as the
    // longest data component.
    lengths[p] = largest;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                  orv_uint16_t j, orv_uint64_t L, orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    // A c of 0 stands for all components of the layout.
    const orv_uint16_t m = c > 0 && c < h.num_comps ? c : h.num_comps;
    if (c != h.num_comps && c != 0 && L > (u64)h.stripe_unit0 * (c - 1u))
        return ORV_E_SAM_INVALID_MAP;
    if (j >= m)
        return ORV_E_INVAL;
    *out = 0;
    if (L == 0)
        return ORV_OK;
    // All lengths are worked out and one is picked, which needs a stack array; m must therefore
    // not exceed 256. Zero length is answered before that limit applies.
    u64 lengths[256];
    if (m > 256)
        return ORV_E_SAM_INVALID_MAP;
    orv_uint16_t last, parity;
    orv_status_t st = orv_sam_raid_raid5_calculate_component_length(hdr, m, L, lengths, &last, &parity);
    if (st == ORV_OK)
        *out = lengths[j];
    return st;
}

orv_status_t orv_sam_raid_raid5_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                          orv_uint64_t offset, orv_uint64_t length,
                                                          orv_sam_calculate_component_range_res_t *res)
{
    if (hdr == nullptr || res == nullptr || res->starts == nullptr || res->lengths == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const u64 u = raid5(hdr).stripe_unit0;
    // Refuses ranges whose end would wrap past 64 bits. The open-ended length and 0 are let
    // through, since no end is computed from them.
    if (length != 0 && length != RAID5_ALL_ONES && length > RAID5_ALL_ONES - offset)
        return ORV_E_SAM_BEYOND_MAX;
    if (c == 0)
        return ORV_OK;
    // res->count is the capacity of both arrays on entry and must be at least c.
    if (c < 2 || res->count < c || u == 0)
        return ORV_E_INVAL;
    const u64 g = u * (c - 1u);
    // For length 0 or an open end the offset itself serves as last byte. A zero length thus yields
    // the one stripe holding the offset, and an open end needs just the start.
    const u64 end = length == 0 || length == RAID5_ALL_ONES ? offset : offset + length - 1;
    const u64 f0 = offset / g, f1 = end / g;
    // Each component gets the same range in whole units, parity included. With c = 5 and 64 KiB
    // units, offset 300 KiB and length 300 KiB touch stripes 1 and 2, so each range starts at 64
    // KiB and is 128 KiB long.
    for (orv_uint16_t i = 0; i < c; i++) {
        res->starts[i] = u * f0;
        res->lengths[i] = length == RAID5_ALL_ONES ? RAID5_ALL_ONES : (f1 - f0 + 1) * u;
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_calculate_single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                 orv_uint16_t j, orv_uint64_t offset,
                                                                 orv_uint64_t length, orv_uint64_t *start,
                                                                 orv_uint64_t *part)
{
    if (hdr == nullptr || start == nullptr || part == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    // With c below num_comps the offset must lie in the first stripe: for c = 3 and 64 KiB units,
    // below 128 KiB.
    if (h.num_comps < c || (c < h.num_comps && offset >= (u64)(c > 0 ? c - 1u : 0) * h.stripe_unit0))
        return ORV_E_SAM_INVALID_MAP;
    // Zero length is an error here, unlike in the function that computes the ranges of all
    // components.
    if (length == 0 || j >= c)
        return ORV_E_INVAL;
    return orv_sam_raid_single_component_range_core(h.stripe_unit0, c, 1, j, offset, length, start, part);
}

orv_status_t orv_sam_raid_raid5_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                            orv_uint64_t offset, orv_uint64_t length,
                                                            orv_uint32_t check, orv_uint64_t *start,
                                                            orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr || c == 0)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    // A single component leaves no data width, so g is 0 and the call fails below before anything
    // is divided by it.
    const u64 g = (u64)h.stripe_unit0 * (c - 1u);
    if (g == 0)
        return ORV_E_SAM_INVALID_MAP;
    // The range is widened to whole stripes on both sides. With g = 256 KiB, offset 300 KiB and a
    // last byte just under 400 KiB, last is 1, the start is 256 KiB and the length 256 KiB.
    const u64 end = orv_sam_raid_last_byte(offset, length), last = end / g;
    // Leaving the first stripe is refused for a partly created object only when the caller sets
    // check; otherwise the boundaries are computed as if the stripes were there.
    if (last != 0 && check != 0 && c != h.num_comps)
        return ORV_E_SAM_COMP_NOT_CREATED;
    *start = g * (offset / g);
    *out_length = length == RAID5_ALL_ONES ? RAID5_ALL_ONES : g * (last + 1) - *start;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_calculate_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                          orv_uint64_t length, orv_uint16_t c, orv_uint16_t *values)
{
    // One component cannot hold both data and parity. A c of 0 is allowed and means that nothing
    // has been created yet.
    if (c == 1)
        return ORV_E_SAM_INVALID_MAP;
    if (hdr == nullptr || values == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    const u64 n = h.num_comps, u = h.stripe_unit0;
    if (n < c || n < 2 || u == 0)
        return ORV_E_SAM_INVALID_MAP;
    const u64 end = orv_sam_raid_last_byte(offset, length);
    // i is the number of components needed. A range that leaves the first stripe needs all n;
    // inside it, end / u + 1 data units plus one for parity are enough, and never fewer than those
    // that exist.
    u64 i = n;
    if (end < u * (n - 1)) {
        i = end / u + 2;
        if (i < c)
            i = c;
    }
    // The values are component numbers counted from 1, data first and parity last. Parity of the
    // first stripe stays on component c while the object grows, so new data components are
    // numbered around it. With n = 6, c = 3 and the last byte in unit 3, i is 5 and the values are
    // 1, 2, 4, 5, 3, 0.
    const u64 g = i - 1, hh = c != 0 ? c : i;
    const u64 first = c != 0 ? c - 1u : g;
    for (u64 k = 0; k < first; k++)
        values[k] = (orv_uint16_t)(k + 1);
    for (u64 k = hh - 1; k < g; k++)
        values[k] = (orv_uint16_t)(k + 2);
    values[i - 1] = (orv_uint16_t)hh;
    // Unused places are set to 0, so values must have room for num_comps entries and not just for
    // c.
    for (u64 k = i; k < n; k++)
        values[k] = 0;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                       orv_uint64_t length, orv_uint64_t *hint)
{
    if (hdr == nullptr || hint == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    u64 W = 0;
    (void)orv_sam_raid_raid5_get_stripe_data_width(hdr, &W);
    // A layout without data width still gets the length as its hint, along with the error.
    if (length == 0 || W == 0) {
        *hint = length == 0 ? 0 : length;
        return length == 0 || W != 0 ? ORV_OK : ORV_E_SAM_INVALID_MAP;
    }
    // The hint cuts off a partial stripe at the end, unless the range lies within one stripe. With
    // W = 256 KiB, offset 100 KiB and length 500 KiB, the last byte is in stripe 2 and the hint is
    // 512 - 100 = 412 KiB. As q is then above the first stripe, the result cannot be 0.
    const u64 end = orv_sam_raid_last_byte(offset, length), q = end / W;
    if ((end + 1) % W == 0 || q == offset / W) {
        *hint = length;
        return ORV_OK;
    }
    *hint = q * W - offset; /* up to the stripe that holds the last byte */
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_detect_not_created_comps(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr,
                                                         orv_uint32_t c, orv_uint64_t offset, orv_uint64_t length,
                                                         orv_uint64_t *readable)
{
    if (hdr == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    // The bytes of the first stripe that c components can hold, for example 128 KiB for c = 3 and
    // 64 KiB units. The guard keeps c - 1 from wrapping when there are none.
    const u64 covered = c > 0 ? (u64)(c - 1) * h.stripe_unit0 : 0;
    return orv_sam_raid_detect_not_created_comps(stor_op, (orv_uint16_t)c, offset, length, h.stripe_unit0, covered,
                                                 h.num_comps, readable);
}

orv_status_t orv_sam_raid_raid5_calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                            orv_uint64_t offset, orv_uint64_t length,
                                                            orv_uint64_t *stripes)
{
    if (hdr == nullptr || stripes == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    // An empty range touches no stripe and is answered before c is compared with the layout.
    if (length == 0) {
        *stripes = 0;
        return ORV_OK;
    }
    if (h.num_comps < c)
        return ORV_E_SAM_INVALID_MAP;
    const u64 g = (u64)h.stripe_unit0 * (c > 0 ? c - 1u : 0);
    if (g == 0)
        return ORV_E_SAM_INVALID_MAP;
    // Counts both end stripes: with g = 256 KiB, offset 200 KiB and a last byte just under 300
    // KiB, the range touches stripes 0 and 1, so the count is 2.
    const u64 last = orv_sam_raid_last_byte(offset, length) / g;
    if (last != 0 && c < h.num_comps)
        return ORV_E_SAM_COMP_NOT_CREATED;
    *stripes = last - offset / g + 1;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_calculate_how_much_data(const orv_agg_layout_hdr_t *hdr, orv_uint16_t a,
                                                        orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid5_left_header_t &h = raid5(hdr);
    const u64 n = h.num_comps, u = h.stripe_unit0;
    if (length == 0) {
        *out = 0;
        return ORV_OK;
    }
    // Has to come before the parity arithmetic below, which for two components would count every
    // other unit as parity.
    if (n == 2) {
        *out = length; /* a mirror has no parity units */
        return ORV_OK;
    }
    if (n < 2 || u == 0)
        return ORV_E_SAM_INVALID_MAP;
    // offset and length are positions within component a, not in the object. An end that would
    // wrap is held at the highest offset minus one.
    const u64 end = length > RAID5_ALL_ONES - offset ? RAID5_ALL_ONES - 1 : offset + length - 1;
    // Unit i of a component belongs to stripe i, so the component holds parity once in every n
    // units.
    const u64 f = offset / u, t = end / u;
    /* Unit i of component a is parity when (a + (i mod n) + 1) mod 2^16 = n. */
    auto parity = [&](u64 i) { return (orv_uint16_t)(a + i % n + 1) == n; };
    // Within one unit the range is either all parity or all data, and subtracting for both ends
    // would count it twice.
    if (f == t) {
        *out = parity(f) ? 0 : length;
        return ORV_OK;
    }
    u64 left = length;
    // The first and last units may be covered in part, so just the covered bytes are taken off:
    // from offset to the end of unit f, and from the start of unit t to end.
    if (parity(f))
        left -= (f + 1) * u - offset;
    if (parity(t))
        left -= end - t * u + 1;
    /* The parity units strictly between: i in (f, t) with i mod n = r. */
    const u64 r = (n + n - 1 - a % n) % n;
    // With n = 5, a = 4 and 11 units of 64 KiB from offset 0, r is 0 and parity is in units 0, 5
    // and 10. The two ends take off one unit each; between them upto(9) - upto(0) = 2 - 1 = 1 more
    // goes, which leaves 8 units, or 512 KiB.
    if (t > f + 1) {
        auto upto = [&](u64 x) { return x < r ? 0 : (x - r) / n + 1; }; /* in [0, x] */
        const u64 middle = upto(t - 1) - upto(f);
        ORV_ASSERT(left >= middle * u);
        left -= middle * u;
    }
    *out = left;
    return ORV_OK;
}

orv_uint32_t orv_sam_raid_raid5_expected_length(orv_uint32_t u, orv_uint64_t k, orv_uint64_t total)
{
    // A total of 0 means the length is not known, so a full unit is expected. With u = 64 KiB and
    // a total of 100 KiB, unit 0 gives 64 KiB and unit 1 gives 36 KiB. Unit k must start no later
    // than total, as the subtraction is unsigned.
    if (total != 0 && (k + 1) * u > total)
        return (orv_uint32_t)(total - k * u);
    return u;
}

void orv_sam_raid_raid5_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops)
{
    // Clears the table first, so operations and parameters that are not set below read as null or
    // 0. Anything a caller stored in the table before this call is lost.
    memset((void *)ops, 0, sizeof *ops);
    ops->type = ORV_AGG_TYPE_RAID5_LEFT;
    ops->select_stripe_creation = raid5_select_stripe_creation;
    ops->calculate_aggregate_length = orv_sam_raid_raid5_calculate_aggregate_length;
    ops->get_comp_num = orv_sam_raid_raid5_get_comp_num;
    ops->get_data_comp_num_per_parity_stripe = orv_sam_raid_raid5_get_data_comp_num_per_parity_stripe;
    ops->get_stripe_unit_size = orv_sam_raid_raid5_get_stripe_unit_size;
    ops->get_index_from_offset = orv_sam_raid_raid5_get_index_from_offset;
    ops->calculate_component_length = orv_sam_raid_raid5_calculate_component_length;
    ops->calculate_single_component_length = orv_sam_raid_raid5_calculate_single_component_length;
    ops->calculate_component_range = orv_sam_raid_raid5_calculate_component_range;
    ops->calculate_single_component_range = orv_sam_raid_raid5_calculate_single_component_range;
    ops->calculate_stripe_boundaries = orv_sam_raid_raid5_calculate_stripe_boundaries;
    ops->calculate_components_used = orv_sam_raid_raid5_calculate_components_used;
    ops->calculate_io_size_hint = orv_sam_raid_raid5_calculate_io_size_hint;
    ops->detect_not_created_comps = orv_sam_raid_raid5_detect_not_created_comps;
    ops->calculate_number_of_stripes = orv_sam_raid_raid5_calculate_number_of_stripes;
    ops->calculate_how_much_data = orv_sam_raid_raid5_calculate_how_much_data;
    ops->select_dag_creation = orv_sam_raid_raid5_select_dag_creation;
    ops->can_simple_obsd_optimization = orv_sam_raid_can_simple_obsd_optimization_for_first_comp;
    ops->optimized_write = orv_sam_raid_optimized_write_for_two_comps;
    ops->get_stripe_index = orv_sam_raid_raid5_get_stripe_index;
    ops->get_stripe_data_width = orv_sam_raid_raid5_get_stripe_data_width;
    ops->check_if_need_parity_scrub = raid5_need_parity_scrub;
    ops->check_if_parity_is_dirty = raid5_parity_is_dirty;
    ops->needs_stripe_lock = 1;
    // This is the variant that expects a full stripe unit each time, not the one above that
    // shortens the last unit to the total.
    ops->get_expected_length = raid5_expected_length_of_unit;
    ops->prepare_for_read_verify_parity = orv_sam_raid_raid5_prepare_for_read_verify_parity;
    ops->complete_read_verify_parity = orv_sam_raid_raid5_complete_read_verify_parity;
    ops->analyze_read_verify_parity = orv_sam_raid_raid5_analyze_read_verify_parity;
}
