/* Grouped RAID-N read stripes (see orv_sam_raid_grp_raidn_stripe_read.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_read.h"

#include "common/orv_aggregation_map_types.h"
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_sg.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Each call turns the front of a read into one stripe record, advances the file offset past it and
// returns the unused rest of the caller's buffers, so a long read is built by repeated calls.
// Groups with one data unit per stripe are read from a single copy, others by striping over the
// group's components. A striped read is cut to one stripe when the group has a lost component, and
// takes the rebuilding path only if a requested unit lies on it. Records and extra buffers are
// obtained through the operation's shutdown list, and errors return without moving the offset.
typedef orv_uint64_t u64;
typedef orv_sam_raid_stripe_unit_t unit_t;
typedef orv_sam_raid_stripe_t stripe_t;
typedef orv_sam_raid_grp_raidn_read_place_t place_t;

constexpr orv_uint32_t ALIGN = 128;

u64 min64(u64 a, u64 b) { return a < b ? a : b; }

const orv_agg_grp_raidn_left_header_t &stripe_read_raidn(const orv_sam_raid_op_t *op)
{
    ORV_ASSERT(op->layout_hdr->type == ORV_AGG_TYPE_GRP_RAIDN_LEFT);
    return op->layout_hdr->hdr.grp_raidn_left;
}

// An index past the components the map holds counts as lost, just like a component in another
// state.
bool normal(const orv_sam_raid_op_t *op, u64 c)
{
    return c < op->comp_a->size && op->comp_a->data[c].avail_state == ORV_AGG_COMP_STATE_NORMAL;
}

/* The read-ahead of a group's row, for a read over several groups. */
void prefetch(const orv_agg_grp_raidn_left_header_t &h, u64 groups, stripe_t *s)
{
    // With one group there is no row to read ahead to: its rows run on through the whole
    // component.
    if (groups > 1)
        orv_sam_raid_grp_raidn_calculate_prefetch(h.rg_depth, h.stripe_unit, s);
}

orv_status_t work_buffer(orv_sam_raid_op_t *op, u64 length, const void *align_to, orv_sg_entry_t **out)
{
    return orv_sam_raid_get_sg_with_aligned_buffer(op, op->op_shutdown_list, (orv_uint32_t)length, ALIGN, align_to,
                                                   out);
}

// On an empty list the tail pointer has to be set here too, or a later push_back would not append
// after this entry.
void push_front(unit_t *un, orv_sg_entry_t *e)
{
    e->next = un->sg_entry;
    if (un->sg_entry == nullptr)
        un->place_holder_for_last_entry = &e->next;
    un->sg_entry = e;
}

// place_holder_for_last_entry is the address of the link to fill next, which makes appending
// independent of the list's length. It may still be null for a unit created without data.
void push_back(unit_t *un, orv_sg_entry_t *e)
{
    if (un->place_holder_for_last_entry == nullptr)
        un->place_holder_for_last_entry = &un->sg_entry;
    *un->place_holder_for_last_entry = e;
    un->place_holder_for_last_entry = &e->next;
}

/* One data unit and max_faults copies: any one normal copy is read, those
 * the read order names first, then the others in index order. */
orv_status_t replicated_read(orv_sam_raid_op_t *op, orv_sg_entry_t *data, u64 *offset, orv_sg_entry_t **rest,
                             stripe_t **out)
{
    const orv_agg_grp_raidn_left_header_t &h = stripe_read_raidn(op);
    const u64 u = h.stripe_unit, d = h.rg_depth, w = h.rg_width, c = op->comp_a->size;
    const u64 W = min64(w, c);
    ORV_ASSERT(W > h.max_faults);
    u64 G = c / w;
    if (G == 0)
        G = 1;
    // There is one data unit per stripe, so a chunk holds d units of file data and E1 is its size
    // in bytes.
    const u64 E1 = d * u, v = *offset, x = v % E1;
    u64 length = orv_sg_measure_buffer(data);
    // The next chunk belongs to another group, so the read stops at the chunk's end and the rest
    // goes to a later stripe.
    if (G > 1 || w < h.num_comps)
        length = min64(length, E1 - x);
    stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    s->dag_type = ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ;
    s->stripe_index = v / u;
    s->first_offset = v;
    s->last_offset = v + length - 1;
    if (op->degraded != 0) {
        s->lock_params_valid = 1;
        s->lock_offset = s->stripe_index;
        // The lock counts stripes, both ends included: with u = 4, bytes 6 to 13 touch stripes 1
        // to 3, giving length 3.
        s->lock_length = (v + length - 1) / u - s->stripe_index + 1;
    }
    /* With one group the copies are whole mirrors: the unit is where the
     * file byte is (rows only exist between groups). */
    const u64 chunk = s->stripe_index / d, g = chunk % G, row = G < 2 ? 0 : chunk / G;
    const u64 k = G < 2 ? v / u : (v / u) % d;
    s->first_comp_index = (orv_uint16_t)(g * w);
    s->stripe_width = (orv_uint16_t)W;
    s->num_data_units = 1;
    s->total_stripe_unit_number = 1;
    const orv_sam_raid_layout_ops_and_params_t *raid1 = orv_sam_raid_config[ORV_AGG_TYPE_RAID1];
    ORV_ASSERT(raid1 != nullptr);
    // A view of this group's components alone, sharing the map's array. The copy chosen is thus an
    // index within the group, and first_comp_index is added to it below.
    orv_agg_comp_obj_a group = {(orv_rpc_arrdim_t)W, op->comp_a->data + s->first_comp_index};
    orv_uint16_t copy;
    if ((st = orv_sam_raid_raid1_choose_read_replica(raid1->read_comps, &group, ORV_FALSE, &copy)) != ORV_OK)
        return st;
    unit_t *un;
    if ((st = orv_sam_raid_stripe_unit_create(op, s->stripe_index, (orv_uint16_t)(s->first_comp_index + copy),
                                              (orv_uint32_t)length, data, rest, &un)) != ORV_OK)
        return st;
    // With u = 4, d = 2, two groups of two and v = 21: stripe 5, chunk 2, group 0, row 1, k = 1,
    // so the offset is 1 + 4 * (2 * 1 + 1) = 13.
    un->comp_offset = v % u + u * (d * row + k);
    s->stripe_units = un;
    s->aligned_data = data->buffer;
    *offset = v + length;
    prefetch(h, G, s);
    *out = s;
    return ORV_OK;
}

/* A stripe whose requested units lie on lost components: the stripe's
 * other data units and `lost` coding units are read over the lost range,
 * the requested bytes outside it read with them. */
orv_status_t degraded_read(orv_sam_raid_op_t *op, stripe_t *s, const place_t &p, u64 lost, orv_sg_entry_t *data,
                           u64 length, orv_sg_entry_t **rest)
{
    const orv_agg_grp_raidn_left_header_t &h = stripe_read_raidn(op);
    const u64 u = h.stripe_unit, d = h.rg_depth, F = h.max_faults, W = s->stripe_width, D = W - F;
    // base is the component offset at which all units of this stripe begin, data and coding alike.
    const u64 t = p.first_unit / D, base = u * (d * p.row + t);
    orv_shutdown_list_t *sl = op->op_shutdown_list;
    s->dag_type = ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ;
    // Start values of an empty range: the first lost unit requested lowers low_offset and raises
    // high_offset. The caller makes sure there is one.
    s->low_offset = ~0ull;
    s->high_offset = 0;
    s->aligned_data = nullptr;
    s->num_not_normal_data_units = (orv_uint16_t)lost;
    orv_status_t st;
    orv_sg_entry_t *cur = data;
    u64 left = length;
    unit_t **tail = &s->stripe_units;
    // All D data units get a record, since decoding needs the whole stripe. Those outside the
    // request are made with no length and are filled in further down.
    for (u64 q = D * t; q < D * t + D; q++) {
        const orv_uint16_t C = (orv_uint16_t)(q % W + p.first_comp);
        unit_t *un;
        if (q < p.first_unit || q > p.last_unit) {
            if ((st = orv_sam_raid_stripe_unit_create(op, s->stripe_index, C, 0, nullptr, nullptr, &un)) != ORV_OK)
                return st;
            un->comp_offset = base;
        } else {
            const u64 off = (q == p.first_unit ? p.in_unit : 0) + base;
            const u64 part = min64(left, u - off % u);
            if ((st = orv_sam_raid_stripe_unit_create(op, s->stripe_index, C, (orv_uint32_t)part, cur, &cur, &un)) !=
                ORV_OK)
                return st;
            un->comp_offset = off;
            left -= un->comp_length;
            if (!normal(op, C)) {
                // The range grows to span every requested unit that is lost. aligned_data follows
                // the lowest of them, so that extra buffers can be aligned like the caller's
                // memory at low_offset.
                if (off + part - 1 > s->high_offset)
                    s->high_offset = off + part - 1;
                if (off < s->low_offset) {
                    s->low_offset = off;
                    s->aligned_data = un->sg_entry->buffer;
                }
            }
        }
        // Lost units that were not requested are marked as well: they cannot be read and take part
        // in the decode as unknowns.
        if (!normal(op, C))
            un->flags |= ORV_SAM_RAID_UNIT_REBUILT;
        *tail = un;
        tail = &un->next;
    }
    *rest = cur;
    ORV_ASSERT(s->low_offset <= s->high_offset);
    const u64 low = s->low_offset, high = s->high_offset, R = high - low + 1;
    // One coding unit is read for each lost data unit, so D + lost is the final number of units;
    // the total below starts at D and reaches the same value as the coding units are added.
    s->num_data_units = (orv_uint16_t)(D + lost);
    s->total_stripe_unit_number = (orv_uint16_t)D;
    /* Coding units on normal components, as many as data units are lost. */
    unit_t **ptail = &s->parity_units;
    u64 made = 0;
    // The loop finds enough coding units because the caller has refused more than F losses: with F
    // = 2 and one data and one coding unit lost, one normal coding unit remains for the one
    // needed.
    for (u64 k = 0; k < F && made < lost; k++) {
        const orv_uint16_t C = (orv_uint16_t)((D * t + D + k) % W + p.first_comp);
        if (!normal(op, C))
            continue;
        unit_t *un;
        orv_sg_entry_t *e;
        if ((st = orv_sam_raid_stripe_unit_create(op, s->stripe_index, C, 0, nullptr, nullptr, &un)) != ORV_OK ||
            (st = work_buffer(op, R, s->aligned_data, &e)) != ORV_OK)
            return st;
        un->comp_offset = low;
        un->comp_length = (orv_uint32_t)R;
        push_back(un, e);
        *ptail = un;
        ptail = &un->next;
        made++;
        s->total_stripe_unit_number++;
    }
    /* Every data position covers [low, high], its list in component-offset
     * order; bytes that are not the caller's are counted in `excess`. */
    for (unit_t *un = s->stripe_units; un != nullptr; un = un->next) {
        // e is a buffer for bytes that must be read in addition, gap an entry standing for bytes
        // between two pieces that nobody needs.
        orv_sg_entry_t *e, *gap;
        if (un->sg_entry == nullptr) {
            un->flags |= ORV_SAM_RAID_UNIT_NOT_IN_RESULT;
            if ((st = work_buffer(op, R, s->aligned_data, &e)) != ORV_OK)
                return st;
            push_back(un, e);
            un->comp_offset = low;
            un->comp_length = (orv_uint32_t)R;
            continue;
        }
        const u64 off = un->comp_offset, end = off + un->comp_length;
        if (off > high + 1) {
            // The unit's own bytes start beyond the range. The gap goes in first and the buffer
            // before it, giving the order buffer, gap, caller's data.
            if ((st = orv_sam_raid_get_null_parity_sg_entry(off - high - 1, sl, &gap)) != ORV_OK ||
                (st = work_buffer(op, R, s->aligned_data, &e)) != ORV_OK)
                return st;
            push_front(un, gap);
            push_front(un, e);
            un->flags |= ORV_SAM_RAID_UNIT_EXCESS;
            s->has_holes = 1;
            // Only the R extra bytes are excess; the gap is covered by comp_length and announced
            // by has_holes.
            un->excess += (orv_uint32_t)R;
            un->comp_length += (orv_uint32_t)(off - low);
            un->comp_offset = low;
        } else if (off > low) {
            // The range reaches the unit's start or overlaps it, so just the bytes from low up to
            // off are missing. A unit lying inside the range gets a piece here and another at its
            // end.
            if ((st = work_buffer(op, off - low, s->aligned_data, &e)) != ORV_OK)
                return st;
            push_front(un, e);
            un->flags |= ORV_SAM_RAID_UNIT_EXCESS;
            un->excess += (orv_uint32_t)(off - low);
            un->comp_length += (orv_uint32_t)(off - low);
            un->comp_offset = low;
        }
        if (end < low) {
            // The unit ends before the range. With u = 100, a read from byte 80 of a lost unit to
            // byte 19 of the next gives low = 80, high = 99; the second unit has end = 20, so it
            // gets a gap of 60 and a buffer of 20, and its comp_length becomes 100.
            if ((st = orv_sam_raid_get_null_parity_sg_entry(low - end, sl, &gap)) != ORV_OK ||
                (st = work_buffer(op, R, s->aligned_data, &e)) != ORV_OK)
                return st;
            push_back(un, gap);
            push_back(un, e);
            un->flags |= ORV_SAM_RAID_UNIT_EXCESS;
            s->has_holes = 1;
            un->excess += (orv_uint32_t)R;
            un->comp_length = (orv_uint32_t)(high - un->comp_offset + 1);
        } else if (end - 1 < high) {
            // This buffer begins end - low bytes into the range, so its alignment is taken from
            // the same distance into the aligned data. Only the address is used, never the bytes
            // there.
            const void *like = static_cast<const char *>(s->aligned_data) + (end - low) % u;
            if ((st = work_buffer(op, high - end + 1, like, &e)) != ORV_OK)
                return st;
            push_back(un, e);
            un->flags |= ORV_SAM_RAID_UNIT_EXCESS;
            un->excess += (orv_uint32_t)(high - end + 1);
            un->comp_length += (orv_uint32_t)(high - end + 1);
        }
    }
    return ORV_OK;
}

orv_status_t striped_read(orv_sam_raid_op_t *op, orv_sg_entry_t *data, u64 *offset, orv_sg_entry_t **rest,
                          stripe_t **out)
{
    const orv_agg_grp_raidn_left_header_t &h = stripe_read_raidn(op);
    const u64 u = h.stripe_unit, d = h.rg_depth, w = h.rg_width, c = op->comp_a->size, F = h.max_faults;
    const u64 W = min64(w, c), D = W - F, S = D * u, E = d * S;
    u64 G = c / w;
    if (G == 0)
        G = 1;
    const u64 v = *offset, A = v / E, g = A % G, x = v % E;
    place_t p;
    p.file_offset = v;
    // Row and unit numbers must match: with one group the units count from the start of the file
    // and the row is 0, with several they count within the chunk and the row selects the chunk's
    // place on the components.
    p.row = G == 1 ? 0 : A / G;
    p.first_comp = (orv_uint16_t)(g * W);
    u64 length = orv_sg_measure_buffer(data);
    // The next chunk lies on another group, which needs a stripe of its own.
    if (G > 1)
        length = min64(length, E - x);
    const u64 start = G < 2 ? v : x;
    p.first_unit = start / u;
    p.in_unit = start % u;
    p.last_unit = (start + length - 1) / u;
    const u64 t = p.first_unit / D;
    stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    s->stripe_index = v / S;
    s->first_comp_index = p.first_comp;
    s->stripe_width = (orv_uint16_t)W;
    // With u = 4, W = 3, F = 1, d = 2, two groups and v = 45: chunk 2 gives group 0 and row 1, x =
    // 13 gives unit 3 with 1 byte skipped, so t = 1 and rotation = 2.
    s->rotation = (orv_uint16_t)((D * t) % W);
    if (op->degraded != 0) {
        s->lock_params_valid = 1;
        s->lock_offset = s->stripe_index;
        s->lock_length = p.last_unit / D - t + 1;
        u64 lost_data = 0, lost_any = 0;
        // The W positions of a stripe are all the group's components, so lost_any holds for every
        // stripe of the group; lost_data depends on the rotation and is right for stripe t alone.
        for (u64 j = 0; j < W; j++) {
            const bool lost = !normal(op, (D * t + j) % W + p.first_comp);
            lost_any += lost;
            lost_data += lost && j < D;
        }
        if (lost_any != 0) {
            /* One stripe at a time while any of its components is lost. */
            length = min64(length, S - start % S);
            p.last_unit = (start + length - 1) / u;
            s->lock_length = 1;
            bool needs_rebuild = false;
            // Losses among coding units or data units outside the request do not matter to this
            // read, which then goes the standard way.
            for (u64 b = p.first_unit; b <= p.last_unit; b++)
                needs_rebuild = needs_rebuild || !normal(op, b % W + p.first_comp);
            if (needs_rebuild) {
                /* More lost than the code rebuilds: the read fails as a
                 * RAID 5 one does, never with bytes made up. */
                if (lost_any > stripe_read_raidn(op).max_faults)
                    return ORV_E_SAM_DEGRADED;
                if ((st = degraded_read(op, s, p, lost_data, data, length, rest)) != ORV_OK)
                    return st;
                s->first_offset = v;
                s->last_offset = v + length - 1;
                *offset = v + length;
                prefetch(h, G, s);
                *out = s;
                return ORV_OK;
            }
        }
    }
    if ((st = orv_sam_raid_grp_raidn_standard_read_striping(op, s, &p, data, length, rest)) != ORV_OK)
        return st;
    *offset = v + length;
    prefetch(h, G, s);
    *out = s;
    return ORV_OK;
}

} // namespace

orv_status_t orv_sam_raid_grp_raidn_standard_read_striping(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                           const orv_sam_raid_grp_raidn_read_place_t *place,
                                                           orv_sg_entry_t *data, orv_uint64_t length,
                                                           orv_sg_entry_t **rest)
{
    const orv_agg_grp_raidn_left_header_t &h = stripe_read_raidn(raid_op);
    const u64 u = h.stripe_unit, d = h.rg_depth, W = stripe->stripe_width, D = W - h.max_faults;
    stripe->dag_type = ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ;
    stripe->num_data_units = 0;
    stripe->first_offset = place->file_offset;
    stripe->last_offset = place->file_offset + length - 1;
    stripe->aligned_data = data != nullptr ? data->buffer : nullptr;
    orv_shutdown_list_t *sl = raid_op->op_shutdown_list;
    orv_sg_entry_t *cur = data;
    u64 left = length;
    unit_t **tail = &stripe->stripe_units;
    unit_t *again = nullptr; /* the unit the next wrapped unit index lands on */
    orv_status_t st;
    for (u64 b = place->first_unit; b <= place->last_unit && left != 0; b++) {
        // b / D is the unit's row within the chunk, or within the file for one group. Only the
        // first unit can start past its beginning.
        const u64 off = (b == place->first_unit ? place->in_unit : 0) + u * (b / D + d * place->row);
        const u64 part = min64(left, u - off % u);
        // W consecutive unit indexes fall on W different components, so the first W turns each
        // make a new unit and later ones extend those in the same order.
        if (stripe->num_data_units < W) {
            unit_t *un;
            if ((st = orv_sam_raid_stripe_unit_create(raid_op, stripe->stripe_index,
                                                      (orv_uint16_t)(b % W + place->first_comp),
                                                      (orv_uint32_t)part, cur, &cur, &un)) != ORV_OK)
                return st;
            un->comp_offset = off;
            *tail = un;
            tail = &un->next;
            stripe->num_data_units++;
            left -= un->comp_length;
            continue;
        }
        /* Wrapped: the component already has a unit, made W indexes ago. */
        unit_t *un = again != nullptr ? again : stripe->stripe_units;
        again = un->next;
        // Rows between this unit and the component's previous data unit. With W = 3 and D = 2,
        // index 4 is in row 2 and index 1 in row 0, both on component 1, whose row 1 holds a
        // coding unit: rows is 2 and one unit is skipped.
        const u64 rows = b / D - (b - W) / D;
        if (rows > 1) {
            orv_sg_entry_t *gap;
            if ((st = orv_sam_raid_get_null_parity_sg_entry((rows - 1) * u, sl, &gap)) != ORV_OK)
                return st;
            ORV_ASSERT(un->place_holder_for_last_entry != ((void *)0));
            *un->place_holder_for_last_entry = gap;
            un->place_holder_for_last_entry = &gap->next;
            un->comp_length += (orv_uint32_t)((rows - 1) * u);
            stripe->has_holes = 1;
        }
        // Taken after the gap was added, so that only the caller's bytes are subtracted from left,
        // not the hole.
        const orv_uint32_t before = un->comp_length;
        if ((st = orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(un, (orv_uint32_t)part, sl, cur, &cur)) != ORV_OK)
            return st;
        left -= un->comp_length - before;
    }
    // No coding units are read on this path, so the data units are all there is.
    stripe->total_stripe_unit_number = stripe->num_data_units;
    *rest = cur;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_read_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t,
                                                       orv_sg_entry_t *data, orv_uint64_t *, orv_uint64_t *offset,
                                                       orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
{
    const orv_agg_grp_raidn_left_header_t &h = stripe_read_raidn(raid_op);
    if (h.encoding != ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS)
        return ORV_E_SAM_BAD_ENCODING;
    *rest = nullptr;
    // An empty read succeeds without a stripe: the output is null and the offset stays where it
    // was.
    if (data == nullptr || orv_sg_measure_buffer(data) == 0) {
        *out = nullptr;
        return ORV_OK;
    }
    const u64 c = raid_op->comp_a->size, W = min64(h.rg_width, c);
    ORV_ASSERT(W > h.max_faults);
    // W counts the components present, so a wide layout whose map holds only F + 1 of them is read
    // as copies too. All positions of a stripe then hold the same bytes, and the rotation can be
    // ignored.
    if (W - h.max_faults == 1)
        return replicated_read(raid_op, data, offset, rest, out);
    return striped_read(raid_op, data, offset, rest, out);
}
