/* The RAID 0 layout (see orv_sam_raid_raid0.h). */
#include "storage/sam/raid/orv_sam_raid_raid0.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Turns byte ranges and lengths of a striped object into per-component ones and back, and builds
// the stripe that a read or write runs on. Nearly all the arithmetic goes through the last byte
// rather than the length: its row and unit number tell which components are full, which one is cut
// short and which have nothing in that row. The engine reaches these functions through the
// operations record filled at the end. On a request the builder spreads the data list over the
// units first, and the graph selection then looks at those units for lost components. Nothing here
// keeps state between calls.
typedef orv_uint64_t u64;
constexpr u64 RAID0_ALL_ONES = ~0ull;

// The layout functions read num_comps and stripe_unit through this accessor, so a header of
// another layout type stops at the assert before its fields are taken for RAID 0 ones.
const orv_agg_raid0_header_t &raid0(const orv_agg_layout_hdr_t *hdr)
{
    ORV_ASSERT(hdr->type == ORV_AGG_TYPE_RAID0);
    return hdr->hdr.raid0;
}

// The cast comes before the multiplication so that the product is formed in 64 bits.
u64 width_of(const orv_agg_layout_hdr_t *hdr) { return (u64)raid0(hdr).num_comps * raid0(hdr).stripe_unit; }

/* Whether a unit the stripe reads or writes lies on a lost component:
 * RAID 0 has nothing to rebuild it from. */
bool needs_lost_component(const orv_sam_raid_stripe_t *stripe)
{
    // A unit counts as used when it has a length or a buffer. A unit without a component object is
    // passed over, since there is no state to look at.
    for (const orv_sam_raid_stripe_unit_t *u = stripe->stripe_units; u != nullptr; u = u->next)
        if ((u->comp_length != 0 || u->sg_entry != nullptr) && u->comp_obj != nullptr &&
            u->comp_obj->avail_state == ORV_AGG_COMP_STATE_UNAVAILABLE)
            return true;
    return false;
}


orv_status_t orv_sam_raid_raid0_select_stripe_creation(orv_sam_raid_op_t *raid_op,
                                                       orv_sam_raid_stripe_builder_t *builder)
{
    return orv_sam_raid_select_stripe_builder(raid_op, orv_sam_raid_raid0_stripe_create, nullptr, builder);
}

// Chooses the graph for one stripe that is already built. RAID 0 shares the non-redundant graphs
// of the RAID 1 code, because a unit without a second copy is read and written the same way in
// both.
orv_status_t orv_sam_raid_raid0_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                    orv_sam_raid_dag_builder_t *builder)
{
    ORV_ASSERT(raid_op != nullptr && stripe != nullptr && builder != nullptr);
    const orv_uint16_t sop = raid_op->packed_args->stor_op;
    // The check is made per stripe, not per object: with one component lost, requests that stay on
    // the other components still go through. It must come before the switch, as the graphs chosen
    // there have no redundancy to fall back on.
    if ((sop == ORV_SAM_OP_READ || sop == ORV_SAM_OP_WRITE) && needs_lost_component(stripe))
        return ORV_E_SAM_DEGRADED;
    switch (sop) {
    case ORV_SAM_OP_READ:
        *builder = orv_sam_raid_raid1_create_nonredundant_read_dag;
        return ORV_OK;
    case ORV_SAM_OP_WRITE:
        *builder = orv_sam_raid_raid1_create_nonredundant_write_dag;
        return ORV_OK;
    // Other operations, a parity verify among them, have no graph in this layout.
    default:
        return ORV_E_INVAL;
    }
}

orv_uint64_t orv_sam_raid_raid0_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset)
{
    const u64 w = width_of(hdr);
    // A zero width gives stripe 0 instead of a division by zero. With 4 components and a unit of
    // 100, offset 950 lies in stripe 950 / 400 = 2.
    return w != 0 ? offset / w : 0;
}

orv_uint32_t orv_sam_raid_raid0_get_comp_num(const orv_agg_layout_hdr_t *hdr) { return raid0(hdr).num_comps; }
orv_uint32_t orv_sam_raid_raid0_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr)
{
    return raid0(hdr).stripe_unit;
}

orv_status_t orv_sam_raid_raid0_get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width)
{
    if (hdr == nullptr || width == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    *width = width_of(hdr);
    return ORV_OK;
}

/* lengths: count pairs (length, filled length), the second as fill_holes
 * left it. */
orv_status_t orv_sam_raid_raid0_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                           const orv_uint64_t *lengths, orv_uint64_t *out)
{
    if (hdr == nullptr || lengths == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    (void)raid0(hdr);
    u64 sum = 0;
    // Only the filled lengths add up to the object's length. Raw lengths of 0, 250 and 120 with a
    // unit of 100 would give 370, while the filled 300, 250 and 200 give 750, so fill_holes has to
    // run first.
    for (orv_uint16_t i = 0; i < count; i++)
        sum += lengths[2 * i + 1];
    *out = sum;
    return ORV_OK;
}

/* Fills the second of each pair with the length the component has once
 * the holes below the longest are counted as data. */
orv_status_t orv_sam_raid_raid0_fill_holes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                           orv_uint64_t *lengths)
{
    if (hdr == nullptr || lengths == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    const u64 U = h.stripe_unit;
    if (U == 0)
        return ORV_E_INVAL;
    // The longest component decides how many rows the object has; the last byte of the object lies
    // in that component's last row.
    u64 m = 0;
    for (orv_uint16_t i = 0; i < count; i++)
        if (lengths[2 * i] > m)
            m = lengths[2 * i];
    u64 c = 0;
    // The test of m keeps m - 1 from wrapping when all components are empty; c then stays 0. Data
    // past the first unit of a component means a second row, which can exist only when all
    // components do, hence the comparison of count with num_comps.
    if (m != 0 && (m - 1) / U != 0) {
        if (count != h.num_comps)
            return ORV_E_SAM_INVALID_MAP;
        // c is where the last row starts on a component. Using m - 1 keeps a component that ends
        // on a unit boundary in the row it fills: with a unit of 100, m = 200 gives c = 100, not
        // 200.
        c = (m - 1) / U * U;
    }
    /* From the last component back: the full rows, up to the last one
     * that reaches into the next row; all before it have that row too. */
    bool reached = false;
    // The loop tests before it decrements, so index 0 is handled and the unsigned counter does no
    // harm. With a unit of 100 and lengths 0, 250, 120, c is 200: component 2 gets 200, component
    // 1 keeps 250 and sets reached, and component 0 gets 300 because its unit of that row precedes
    // data.
    for (orv_uint16_t i = count; i-- > 0;) {
        if (reached)
            lengths[2 * i + 1] = c + U;
        else if (lengths[2 * i] > c) {
            lengths[2 * i + 1] = lengths[2 * i];
            reached = true;
        } else
            lengths[2 * i + 1] = c;
    }
    return ORV_OK;
}

// The reverse of the aggregate length: splits an object of X bytes over n components and names the
// one that holds the last byte.
orv_status_t orv_sam_raid_raid0_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                           orv_uint64_t X, orv_uint64_t *lengths,
                                                           orv_uint16_t *last_comp, orv_uint16_t *out2)
{
    if (hdr == nullptr || lengths == nullptr || last_comp == nullptr || out2 == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    const u64 U = h.stripe_unit;
    if (n == 0 || U == 0)
        return ORV_E_INVAL;
    *out2 = 0xffff;
    *last_comp = 0;
    // An empty object has no last byte and X - 1 would wrap, so it leaves here. The two other
    // outputs have been set above and are valid on this path too.
    if (X == 0) {
        memset(lengths, 0, n * sizeof *lengths);
        return ORV_OK;
    }
    // l is the last byte, k its row and u its unit counted over the whole object. For X = 750, n =
    // 3 and a unit of 100 they are 749, 2 and 7.
    const u64 l = X - 1, k = l / (n * U), u = l / U;
    // A row after the first needs all components, so a shorter map cannot describe an object of
    // this length.
    if (k != 0 && n != h.num_comps)
        return ORV_E_SAM_INVALID_MAP;
    for (orv_uint16_t j = 0; j < n; j++) {
        // g is the object-wide number of component j's unit in the last row. Units before u are
        // full, u itself ends at the last byte, and later ones are absent. In the example j = 0,
        // 1, 2 have g = 6, 7, 8 and get lengths 300, 250 and 200.
        const u64 g = n * k + j;
        if (g < u) {
            lengths[j] = (k + 1) * U;
        } else if (g == u) {
            lengths[j] = k * U + l % U + 1;
            *last_comp = j;
        } else {
            lengths[j] = k * U;
        }
    }
    return ORV_OK;
}

// Gives for each of n components the one contiguous piece that the object range covers on it. A
// single piece is enough because consecutive rows lie back to back on a component.
orv_status_t orv_sam_raid_raid0_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                          orv_uint64_t offset, orv_uint64_t len,
                                                          orv_sam_calculate_component_range_res_t *res)
{
    if (hdr == nullptr || res == nullptr || res->starts == nullptr || res->lengths == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const u64 U = raid0(hdr).stripe_unit;
    // res->count is the room in the caller's arrays and has to cover n entries; nothing is written
    // otherwise.
    if (n == 0 || U == 0 || res->count < n)
        return ORV_E_INVAL;
    // Neither an empty nor an unbounded range has a usable last byte, so offset stands in for it.
    // Both cases are answered in the loop without using the value.
    const u64 l = len == 0 || len == RAID0_ALL_ONES ? offset : orv_sam_raid_last_byte(offset, len);
    const u64 h = offset / (n * U), m = l / (n * U);
    for (orv_uint16_t i = 0; i < n; i++) {
        // An unbounded range is answered with the whole of every component, whatever the offset
        // is.
        if (len == RAID0_ALL_ONES) {
            res->starts[i] = 0;
            res->lengths[i] = RAID0_ALL_ONES;
            continue;
        }
        const u64 first = n * h + i, lastu = n * m + i;
        // Before the unit of offset the component's unit in row h is already passed, so its piece
        // starts in the next row. The unit of offset starts part way in, and a later unit starts
        // at its beginning. With n = 3, a unit of 100 and the range 150 to 549, the starts are
        // 100, 50 and 0, the ends 200, 200 and 150.
        const u64 start = first < offset / U ? (h + 1) * U : first == offset / U ? U * h + offset % U : U * h;
        /* The end is one past the inclusive last byte, so an empty range
         * needs no negative numbers. */
        const u64 end = lastu < l / U ? U * (m + 1) : lastu == l / U ? U * m + l % U + 1 : U * m;
        // A component that the range misses gets end <= start. For offset 150 and length 20
        // component 0 has start 100 and end 100, and is reported as 0, 0. The test must precede
        // the unsigned subtraction.
        if (len == 0 || end <= start) {
            res->starts[i] = 0;
            res->lengths[i] = 0;
        } else {
            res->starts[i] = start;
            res->lengths[i] = end - start;
        }
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid0_calculate_single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                 orv_uint16_t j, orv_uint64_t offset,
                                                                 orv_uint64_t length, orv_uint64_t *start,
                                                                 orv_uint64_t *part)
{
    if (hdr == nullptr || start == nullptr || part == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    // With fewer than num_comps components only the first row exists, so an offset at or past c
    // units cannot be mapped. With c = 2 of 3 and a unit of 100, offset 200 is refused.
    if (c > h.num_comps || (c < h.num_comps && offset >= (u64)c * h.stripe_unit))
        return ORV_E_SAM_INVALID_MAP;
    if (length == 0 || j >= c)
        return ORV_E_INVAL;
    return orv_sam_raid_single_component_range_core(h.stripe_unit, c, 0, j, offset, length, start, part);
}

// Widens the range outward to whole rows of c components. With a width of 300, offset 350 and
// length 400 the start is 300 and the last byte 749 lies in row 2, so the length becomes 900 - 300
// = 600.
orv_status_t orv_sam_raid_raid0_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                            orv_uint64_t offset, orv_uint64_t length, orv_uint32_t,
                                                            orv_uint64_t *start, orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const u64 width = (u64)c * raid0(hdr).stripe_unit;
    if (width == 0)
        return ORV_E_INVAL;
    *start = offset / width * width;
    // An unbounded length stays unbounded; only the start is rounded down.
    if (length == RAID0_ALL_ONES) {
        *out_length = RAID0_ALL_ONES;
        return ORV_OK;
    }
    *out_length = (orv_sam_raid_last_byte(offset, length) / width + 1) * width - *start;
    return ORV_OK;
}

// Fills list with the numbers, counted from 1, of the components needed up to the end of the
// range, and zeroes the rest. The caller's list needs room for num_comps entries, not just c.
orv_status_t orv_sam_raid_raid0_calculate_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                          orv_uint64_t length, orv_uint16_t c, orv_uint16_t *list)
{
    if (hdr == nullptr || list == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    if (c > h.num_comps)
        return ORV_E_SAM_INVALID_MAP;
    const u64 U = h.stripe_unit, N = h.num_comps;
    const u64 last = orv_sam_raid_last_byte(offset, length);
    // A last byte beyond the first row means that all components are in use. Otherwise they count
    // from component 0 up to the last byte's, even if offset starts later: with a unit of 100, 4
    // components and last byte 150 the list is 1, 2, 0, 0, unless c raises the number.
    u64 used = last >= N * U ? N : last / U + 1;
    if (used < c)
        used = c;
    for (u64 i = 0; i < N; i++)
        list[i] = i < used ? (orv_uint16_t)(i + 1) : 0;
    return ORV_OK;
}

// Suggests how much of the request to do in one go, so that a follow-up request starts on a row
// boundary.
orv_status_t orv_sam_raid_raid0_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                       orv_uint64_t length, orv_uint64_t *hint)
{
    if (hdr == nullptr || hint == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const u64 W = width_of(hdr);
    if (length == 0 || W == 0) {
        *hint = length;
        return ORV_OK;
    }
    // The length is cut so that offset + m cannot wrap in the sums below.
    const u64 m = length < RAID0_ALL_ONES - offset ? length : RAID0_ALL_ONES - offset;
    const u64 s = (offset + m - 1) / W;
    // A range that ends on a row boundary, or stays within one row, is kept whole. With a width of
    // 300, offset 100 and length 600 it ends at 700 in row 2, so the hint is 600 - 100 = 500 and
    // the rest starts aligned at 600.
    if ((offset + m) % W == 0 || s == offset / W) {
        *hint = m;
        return ORV_OK;
    }
    // s is past the row of offset at this point, so it is at least 1 and W * s lies above offset.
    ORV_ASSERT(s > 0);
    *hint = W * s - offset; /* back to the start of its last stripe */
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid0_calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                            orv_uint64_t offset, orv_uint64_t length,
                                                            orv_uint64_t *stripes)
{
    if (hdr == nullptr || stripes == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    if (length == 0) {
        *stripes = 0;
        return ORV_OK;
    }
    if (c > h.num_comps)
        return ORV_E_SAM_INVALID_MAP;
    const u64 width = (u64)h.stripe_unit * c;
    if (width == 0)
        return ORV_E_INVAL;
    const u64 m = length < RAID0_ALL_ONES - offset ? length : RAID0_ALL_ONES - offset;
    // Counts the rows touched, not the bytes: with a width of 300, 100 bytes at offset 250 end at
    // 349 in row 1 and make 2 stripes.
    const u64 g = (offset + m - 1) / width;
    if (g != 0 && c < h.num_comps)
        return ORV_E_SAM_COMP_NOT_CREATED; /* only the first row exists */
    *stripes = g - offset / width + 1;
    return ORV_OK;
}

// Without parity all bytes stored are data, so the amount is returned as it came.
orv_status_t orv_sam_raid_raid0_calculate_how_much_data(const orv_agg_layout_hdr_t *hdr, orv_uint16_t,
                                                        orv_uint64_t, orv_uint64_t amount, orv_uint64_t *length)
{
    if (hdr == nullptr || length == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    *length = amount;
    return ORV_OK;
}

// Both parity questions have a fixed answer, as this layout stores none.
orv_uint32_t orv_sam_raid_raid0_check_if_need_parity_scrub(void) { return 0; }
orv_bool_t orv_sam_raid_raid0_check_if_parity_is_dirty(const orv_sam_packed_args_t *) { return ORV_FALSE; }

// The operation's own component array wins when it is present; the map in the request is the
// fallback.
orv_uint16_t created_components(const orv_sam_raid_op_t *raid_op)
{
    if (raid_op->comp_a != nullptr)
        return (orv_uint16_t)raid_op->comp_a->size;
    return (orv_uint16_t)raid_op->packed_args->map_ccaps->full_map.components.size;
}

} // namespace

orv_status_t orv_sam_raid_raid0_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr,
                                                                  orv_uint16_t count, orv_uint16_t j,
                                                                  orv_uint64_t X, orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    const u64 U = h.stripe_unit;
    // A count of 0 stands for all components and a larger one is capped at num_comps.
    const u64 n = count == 0 ? h.num_comps : count < h.num_comps ? count : h.num_comps;
    if (n == 0 || U == 0)
        return ORV_E_INVAL;
    if (X == 0) {
        *out = 0;
        return ORV_OK;
    }
    // The unit arithmetic of the all-components function, done for component j alone. X - 1 keeps
    // a full row from opening the next: for X = 300, n = 3 and a unit of 100, component 2 has k =
    // 0 and g = 2, equal to 299 / 100, and gets 99 + 1 = 100.
    const u64 l = X - 1, k = l / (U * n), g = n * k + j;
    *out = g < l / U ? (k + 1) * U : g == l / U ? U * k + l % U + 1 : U * k;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid0_detect_not_created_comps(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr,
                                                         orv_uint32_t n, orv_uint64_t offset, orv_uint64_t length,
                                                         orv_uint64_t *readable)
{
    if (hdr == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_agg_raid0_header_t &h = raid0(hdr);
    return orv_sam_raid_detect_not_created_comps(stor_op, (orv_uint16_t)n, offset, length, h.stripe_unit,
                                                 (u64)h.stripe_unit * n, h.num_comps, readable);
}

// Works in two passes: the first creates a unit for each created component and fills the row of
// *offset, the second deals the remaining data round the same units. The index a must be the row
// of *offset, or the first pass finds no unit for the cursor.
orv_status_t orv_sam_raid_raid0_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t a, orv_sg_entry_t *data,
                                              orv_uint64_t *length, orv_uint64_t *offset, orv_sg_entry_t **rest,
                                              orv_sam_raid_stripe_t **out)
{
    *rest = nullptr;
    *out = nullptr;
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    // Success with a null stripe and *length 0 tells the caller that nothing is left to do.
    if (data == nullptr) {
        /* No data (a verify): RAID 0 has nothing to compare. */
        *length = 0;
        return ORV_OK;
    }
    const orv_agg_raid0_header_t &h = raid0(raid_op->layout_hdr);
    const u64 U = h.stripe_unit, N = h.num_comps;
    const orv_uint16_t n = created_components(raid_op);
    ORV_ASSERT(a == 0 || n == N);
    orv_shutdown_list_t *sl = raid_op->op_shutdown_list;
    orv_sam_raid_stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, sl);
    if (st != ORV_OK)
        return st;
    s->stripe_index = a;
    s->first_offset = *offset;
    orv_uint64_t cursor = *offset;
    // tail points at the link to fill next, so units are appended in component order. The second
    // pass relies on that order.
    orv_sam_raid_stripe_unit_t *units = nullptr, **tail = &units;
    /* First row: each unit from the cursor to its end. */
    for (orv_uint16_t i = 0; i < n; i++) {
        const u64 unit_start = a * N * U + i * U, unit_end = unit_start + U - 1;
        // The bounds are inclusive object offsets. A unit takes data only when the cursor is
        // inside it, so those before the offset stay empty in this pass, as do those after the
        // data has run out.
        const bool takes = data != nullptr && cursor >= unit_start && cursor <= unit_end;
        orv_sam_raid_stripe_unit_t *u;
        orv_sg_entry_t *left = data;
        if ((st = orv_sam_raid_stripe_unit_create(raid_op, a, i, takes ? (orv_uint32_t)(unit_end - cursor + 1) : 0,
                                                  takes ? data : nullptr, takes ? &left : nullptr, &u)) != ORV_OK)
            return st;
        if (takes) {
            // With 3 components, a unit of 100, a = 1 and offset 350, component 0 takes 50 bytes
            // at component offset 100 + 50 = 150. The cursor moves to 400, where component 1
            // starts at 100. comp_offset has to be computed before the cursor moves.
            u->comp_offset = a * U + cursor % U;
            cursor += u->comp_length;
            data = left;
        } else {
            u->comp_offset = U * (a + 1); /* where its data, if any, starts */
            // The unit has no entries yet, so its place for the next one is the head of its own
            // list.
            u->place_holder_for_last_entry = &u->sg_entry;
        }
        *tail = u;
        tail = &u->next;
    }
    /* Only the first row exists while components are missing. */
    if (packed->stor_op == ORV_SAM_OP_READ && n < N && packed->map_ccaps->full_map.map_hdr.avail_state == 1)
        data = nullptr;
    /* Later rows: up to a unit per component, in component order; each
     * component's pieces are contiguous on it. */
    while (data != nullptr) {
        // If data is left, the first pass filled its row to the end, so the next byte belongs to
        // component 0 and the round starts at the first unit.
        for (orv_sam_raid_stripe_unit_t *u = units; u != nullptr && data != nullptr; u = u->next) {
            // The growth of comp_length is what the unit took in this turn, and moves the cursor
            // by as much.
            const orv_uint32_t before = u->comp_length;
            orv_sg_entry_t *left = nullptr;
            if ((st = orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(u, (orv_uint32_t)U, sl, data, &left)) !=
                ORV_OK)
                return st;
            cursor += u->comp_length - before;
            data = left;
        }
    }
    /* Units that got nothing go. */
    orv_uint16_t left_units = 0;
    // p points at the link itself, so a unit can be unlinked without a special case for the first
    // one. It moves on only past units that are kept.
    for (orv_sam_raid_stripe_unit_t **p = &units; *p != nullptr;) {
        if ((*p)->comp_length == 0) {
            *p = (*p)->next;
        } else {
            left_units++;
            p = &(*p)->next;
        }
    }
    ORV_ASSERT(left_units != 0);
    s->stripe_units = units;
    // Taken from the cursor, so it is right even when the read was cut after the first row.
    s->last_offset = cursor - 1;
    s->total_stripe_unit_number = s->num_data_units = left_units;
    *offset = cursor;
    *out = s;
    return ORV_OK;
}

void orv_sam_raid_raid0_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops)
{
    // Clearing first leaves the operations not set below null, among them the stripe lock
    // parameters and the read-verify-parity ones.
    memset((void *)ops, 0, sizeof *ops);
    ops->type = ORV_AGG_TYPE_RAID0;
    ops->select_stripe_creation = orv_sam_raid_raid0_select_stripe_creation;
    ops->calculate_aggregate_length = orv_sam_raid_raid0_calculate_aggregate_length;
    ops->get_comp_num = orv_sam_raid_raid0_get_comp_num;
    // The same function serves both counts, because each component holds data.
    ops->get_data_comp_num_per_parity_stripe = orv_sam_raid_raid0_get_comp_num;
    ops->get_stripe_unit_size = orv_sam_raid_raid0_get_stripe_unit_size;
    ops->fill_holes = orv_sam_raid_raid0_fill_holes;
    ops->calculate_component_length = orv_sam_raid_raid0_calculate_component_length;
    ops->calculate_single_component_length = orv_sam_raid_raid0_calculate_single_component_length;
    ops->calculate_component_range = orv_sam_raid_raid0_calculate_component_range;
    ops->calculate_single_component_range = orv_sam_raid_raid0_calculate_single_component_range;
    ops->calculate_stripe_boundaries = orv_sam_raid_raid0_calculate_stripe_boundaries;
    ops->calculate_components_used = orv_sam_raid_raid0_calculate_components_used;
    ops->calculate_io_size_hint = orv_sam_raid_raid0_calculate_io_size_hint;
    ops->detect_not_created_comps = orv_sam_raid_raid0_detect_not_created_comps;
    ops->calculate_number_of_stripes = orv_sam_raid_raid0_calculate_number_of_stripes;
    ops->calculate_how_much_data = orv_sam_raid_raid0_calculate_how_much_data;
    ops->select_dag_creation = orv_sam_raid_raid0_select_dag_creation;
    ops->can_simple_obsd_optimization = orv_sam_raid_can_simple_obsd_optimization_for_first_comp;
    ops->optimized_write = orv_sam_raid_no_optimized_write;
    ops->get_stripe_index = orv_sam_raid_raid0_get_stripe_index;
    ops->get_stripe_data_width = orv_sam_raid_raid0_get_stripe_data_width;
    ops->check_if_need_parity_scrub = orv_sam_raid_raid0_check_if_need_parity_scrub;
    ops->check_if_parity_is_dirty = orv_sam_raid_raid0_check_if_parity_is_dirty;
    // Without parity or copies no two components have to change together, so there is no stripe to
    // lock.
    ops->needs_stripe_lock = 0;
}
