/* RAID 5 stripe builders (see orv_sam_raid_raid5_stripe.h). */
#include "storage/sam/raid/orv_sam_raid_raid5_stripe.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Turns a byte range of a RAID 5 object into stripe records: which component holds each unit, at
// what offset, and which of the caller's bytes hang on it. The main builder keeps its working
// state in raid_op->raid5_vars, walks the components once from the one after the parity, then
// adjusts the result per operation: it packs later rows for plain reads, narrows the parity of
// one-unit writes and shortens the remaining length of verifies. A second builder works out the
// unit lengths that a new object end leaves. Both use the same helpers to make stripes and empty
// units.
typedef orv_uint64_t u64;
typedef orv_sam_raid_stripe_unit_t unit_t;
typedef orv_sam_raid_stripe_t stripe_t;

/* Trace set of the sam trace's RAID class bit (stripe units). */
constexpr orv_uint32_t SET_RAID = 2;


/* A created unit: its component offset, then length, stripe index,
 * component and unit number each in a slot of its own (a mixed record:
 * five values do not fit the four of a 64-bit one). */
void trace_unit(orv_sam_raid_op_t *raid_op, const unit_t *u, u64 s, u64 unit_number)
{
    if (orv_sam_trace_on(SET_RAID))
        orv_sam_trace_insert__type_data_mix_impl(ORV_SAM_TRACE_MSG_SAM__RAID_RAID5_STRIPE_CREATE,
                                                 raid_op->packed_args->seqnum, u->comp_offset, 0, u->comp_length,
                                                 (orv_uint32_t)s, u->map_index, (orv_uint32_t)unit_number);
}

/* Appends `length` bytes of the list at data to the unit; the bytes taken. */
orv_status_t take(orv_sam_raid_op_t *raid_op, unit_t *u, u64 length, orv_sg_entry_t *data, orv_sg_entry_t **rest,
                  u64 *taken)
{
    // The bytes taken are measured as the growth of comp_length rather than assumed to be the
    // length asked for, since the list may hold less. pack_rows advances the object offset by this
    // figure.
    const orv_uint32_t before = u->comp_length;
    orv_status_t st = orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(u, (orv_uint32_t)length,
                                                                       raid_op->op_shutdown_list, data, rest);
    *taken = u->comp_length - before;
    return st;
}

/* The stripe record with its lock parameters. */
orv_status_t new_stripe(orv_sam_raid_op_t *raid_op, u64 s, stripe_t **out)
{
    // The lock range counts stripes, not bytes: offset s, length 1. An extra stripe and the stripe
    // behind it are made with the same s, so both name the same range.
    orv_status_t st = orv_sam_raid_get_stripe(out, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    (*out)->stripe_index = s;
    (*out)->lock_offset = s;
    (*out)->lock_length = 1;
    (*out)->lock_params_valid = 1;
    (*out)->range_lock_id = 0;
    return ORV_OK;
}

/* The extra stripe of a write's unit on a component that is not normal:
 * only that unit carries data (`length` bytes of data from `at`), the
 * parity covers just them. */
orv_status_t extra_stripe(orv_sam_raid_op_t *raid_op, u64 s, orv_uint16_t p, orv_uint16_t lost, u64 at, u64 length,
                          orv_sg_entry_t *data, orv_sg_entry_t **rest, stripe_t **out)
{
    orv_sam_raid_raid5_vars_t &v = raid_op->raid5_vars;
    const u64 u = raid_op->layout_hdr->hdr.raid5_left.stripe_unit0;
    stripe_t *x;
    orv_status_t st = new_stripe(raid_op, s, &x);
    if (st != ORV_OK)
        return st;
    x->first_offset = at;
    x->aligned_data = data != nullptr ? data->buffer : nullptr;
    unit_t *parity;
    if ((st = orv_sam_raid_raid5_create_stripe_unit(raid_op, p, x, &parity, (orv_uint32_t)u)) != ORV_OK)
        return st;
    x->parity_units = parity;
    unit_t **tail = &x->stripe_units;
    const orv_uint16_t c = v.num_comps_created;
    // Components after the parity, wrapping round. Those other than `lost` get a unit of length 0,
    // so the record still has one unit for each created component.
    for (orv_uint16_t cur = (orv_uint16_t)((p + 1) % c); cur != p; cur = (orv_uint16_t)((cur + 1) % c)) {
        unit_t *unit;
        if ((st = orv_sam_raid_raid5_create_stripe_unit(raid_op, cur, x, &unit, 0)) != ORV_OK)
            return st;
        if (cur == lost) {
            u64 taken;
            if ((st = take(raid_op, unit, length, data, rest, &taken)) != ORV_OK)
                return st;
            // The offset is the row start plus the place inside the unit: with 64K units, stripe 2
            // and at = 404K, that is 128K + 20K = 148K. The parity, made a whole unit long above,
            // is then cut to the same range.
            unit->comp_offset = s * u + at % u;
            x->last_offset = at + taken - 1;
            x->num_data_units = 1;
            parity->comp_offset = unit->comp_offset;
            parity->comp_length = unit->comp_length;
        }
        *tail = unit;
        tail = &unit->next;
        x->total_stripe_unit_number++;
    }
    // The loop stops short of the parity component, so the parity unit is counted here.
    x->total_stripe_unit_number++;
    *out = x;
    return ORV_OK;
}

/* The unit list rotated to start at component 0 (the parity joined). */
void rotate_to_component_zero(stripe_t *s, unit_t *parity, orv_uint16_t c)
{
    // Slots are indexed by component number. The final null matters: the last unit's old `next`
    // may still point at a unit placed earlier, which would close the list into a loop.
    unit_t *by_comp[256] = {};
    for (unit_t *u = s->stripe_units; u != nullptr; u = u->next)
        by_comp[u->map_index] = u;
    by_comp[parity->map_index] = parity;
    unit_t **tail = &s->stripe_units;
    for (orv_uint16_t i = 0; i < c; i++)
        if (by_comp[i] != nullptr) {
            *tail = by_comp[i];
            tail = &by_comp[i]->next;
        }
    *tail = nullptr;
}

/* A plain read of a normal object: every following row of the data in
 * this record, the parity rows holes (or, verifying, parity slices). */
orv_status_t pack_rows(orv_sam_raid_op_t *raid_op, stripe_t *s, unit_t *parity, bool rvp, orv_sg_entry_t **cursor)
{
    orv_sam_raid_raid5_vars_t &v = raid_op->raid5_vars;
    orv_shutdown_list_t *sl = raid_op->op_shutdown_list;
    const orv_uint16_t n = v.num_comps;
    const u64 u = raid_op->layout_hdr->hdr.raid5_left.stripe_unit0;
    s->has_holes = rvp ? 0 : 1;
    // The parity unit was made a whole unit long. It restarts empty because from here on it
    // collects holes or parity slices, and data, like the other units.
    parity->comp_length = 0;
    parity->place_holder_for_last_entry = &parity->sg_entry;
    // Later rows put their parity on other components, so this unit becomes an ordinary member of
    // the list. The caller packs only when all components exist; each lookup in by_comp below
    // therefore finds a unit.
    rotate_to_component_zero(s, parity, n);
    s->parity_units = nullptr;
    unit_t *by_comp[256] = {};
    for (unit_t *x = s->stripe_units; x != nullptr; x = x->next)
        by_comp[x->map_index] = x;
    orv_status_t st;
    u64 row = s->stripe_index;
    orv_uint16_t p = parity->map_index;
    u64 largest = 0;
    // The caller has filled the first row. With 4 components, 64K units and a 400K read from
    // offset 0, 208K remain: component 3 gets a 64K hole, then 3, 0 and 1 take 64K each in row 1;
    // component 2 gets a hole, then the last 16K in row 2. A row's parity is added only while data
    // remains, and its component is the first to take data in the next row, so no unit ends in a
    // hole.
    while (*cursor != nullptr) {
        /* The finished row's parity component: its parity row. */
        unit_t *pu = by_comp[p];
        if (rvp) {
            if ((st = orv_sam_raid_setup_rvp_buffer_in_stripe_unit(raid_op, pu, ORV_SAM_RAID_UNIT_RVP, (orv_uint32_t)u,
                                                                   ORV_SAM_TRACE_MSG_SAM__RAID5_COALESCE_STRIPE_RVP)) != ORV_OK)
                return st;
        } else {
            orv_sg_entry_t *hole;
            if ((st = orv_sam_raid_get_null_parity_sg_entry(u, sl, &hole)) != ORV_OK)
                return st;
            ORV_ASSERT(pu->place_holder_for_last_entry != ((void *)0));
            // An empty unit starts its range at this hole. Otherwise the unit already reaches the
            // start of this row and the hole extends it, which keeps each unit one unbroken range.
            if (pu->comp_length == 0)
                pu->comp_offset = row * u;
            *pu->place_holder_for_last_entry = hole;
            pu->place_holder_for_last_entry = &hole->next;
            pu->comp_length += (orv_uint32_t)u;
        }
        row++;
        // The parity moves down one component per row; adding n first makes p = 0 wrap to n - 1.
        // The new row's data begins right after its parity, which is the old p, so `cur` starts
        // there.
        const orv_uint16_t next_p = (orv_uint16_t)((p + n - 1) % n);
        largest = 0;
        for (orv_uint16_t i = 0, cur = p; i + 1 < n && *cursor != nullptr; i++, cur = (orv_uint16_t)((cur + 1) % n)) {
            unit_t *x = by_comp[cur];
            // Noted before take() grows the unit: only the first piece sets comp_offset, later
            // pieces continue the range.
            const bool was_empty = x->comp_length == 0;
            u64 taken;
            orv_sg_entry_t *rest = nullptr;
            if ((st = take(raid_op, x, u, *cursor, &rest, &taken)) != ORV_OK)
                return st;
            *cursor = rest;
            if (was_empty)
                x->comp_offset = row * u;
            v.current_offset += taken;
            largest = taken > largest ? taken : largest;
        }
        p = next_p;
    }
    // The loop adds parity for a row only once a further row follows, so the last row's slice is
    // added here. It is as long as that row's largest unit: 16K in the 400K example.
    if (rvp && (st = orv_sam_raid_setup_rvp_buffer_in_stripe_unit(
                       raid_op, by_comp[p], ORV_SAM_RAID_UNIT_RVP, (orv_uint32_t)largest,
                       ORV_SAM_TRACE_MSG_SAM__RAID5_COALESCE_STRIPE_FINAL_RVP)) !=
                   ORV_OK)
        return st;
    /* Units that got nothing go. */
    orv_uint16_t left = 0;
    // Components the read did not reach are unlinked. With 4 components and 64K units, a 128K read
    // at 128K uses components 2 and 3 only, so 0 and 1 go.
    for (unit_t **q = &s->stripe_units; *q != nullptr;) {
        if ((*q)->comp_length == 0) {
            *q = (*q)->next;
        } else {
            left++;
            q = &(*q)->next;
        }
    }
    ORV_ASSERT(s->stripe_units != ((void *)0));
    // No unit is kept apart as parity any more, so both counts are the number of units left.
    s->total_stripe_unit_number = s->num_data_units = left;
    return ORV_OK;
}

/* The index of the component the verify request names, or 7. */
orv_status_t correct_index(orv_sam_raid_op_t *raid_op, orv_uint16_t *out)
{
    const auto *args = static_cast<const orv_sam_verify_parity_args_t *>(raid_op->packed_args->args);
    // A correction works on exactly one component. None, several, or an id that is not among the
    // object's components ends in the same error.
    if (args->comp_count != 1 || args->comp_dev_ids == nullptr)
        return ORV_E_INVAL;
    for (orv_rpc_arrdim_t i = 0; i < raid_op->comp_a->size; i++)
        if (raid_op->comp_a->data[i].dev_id == args->comp_dev_ids[0]) {
            *out = (orv_uint16_t)i;
            return ORV_OK;
        }
    return ORV_E_INVAL;
}

} // namespace

orv_status_t orv_sam_raid_raid5_create_stripe_unit(orv_sam_raid_op_t *raid_op, orv_uint16_t comp,
                                                   orv_sam_raid_stripe_t *stripe, orv_sam_raid_stripe_unit_t **out,
                                                   orv_uint32_t length)
{
    // The unit is created without data and then given its length directly. The place holder points
    // at the unit's own head link, so the first entry appended later becomes the head.
    orv_status_t st = orv_sam_raid_stripe_unit_create(raid_op, stripe->stripe_index, comp, 0, nullptr, nullptr, out);
    if (st != ORV_OK)
        return st;
    unit_t *u = *out;
    u->comp_offset = stripe->stripe_index * raid_op->layout_hdr->hdr.raid5_left.stripe_unit0;
    u->comp_length = length;
    u->place_holder_for_last_entry = &u->sg_entry;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t s, orv_sg_entry_t *data,
                                              orv_uint64_t *length, orv_uint64_t *offset, orv_sg_entry_t **rest,
                                              orv_sam_raid_stripe_t **out)
{
    ORV_ASSERT(raid_op->packed_args);
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    orv_sam_raid_raid5_vars_t &v = raid_op->raid5_vars;
    // started, correcting, extra_stripe and largest_unit_length are tested before this call is
    // sure to have set them, so values left by the previous stripe would steer this one wrongly.
    memset((void *)&v, 0, sizeof v);
    *out = nullptr;
    *rest = nullptr;
    const orv_agg_raid5_left_header_t &h = raid_op->layout_hdr->hdr.raid5_left;
    const u64 u = h.stripe_unit0;
    v.num_comps = h.num_comps;
    v.num_comps_created = (orv_uint16_t)raid_op->comp_a->size;
    // Work goes on in this copy. *offset is written only at the end, so a failed build leaves the
    // caller's position as it was.
    v.current_offset = *offset;
    if (v.num_comps <= 1 || u == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: raid5_stripe_create: only ~u comps ~F\n",
                (unsigned)v.num_comps);
        return ORV_E_INVAL;
    }
    // Tests the full size, not the 16-bit copy made above. The limit also keeps component numbers
    // inside the 256-slot tables used for packing.
    if (raid_op->comp_a->size > 255) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: raid5_stripe_create: too many comps: ~u ~F\n",
                (unsigned)v.num_comps);
        return ORV_E_INVAL;
    }
    const orv_uint16_t n = v.num_comps, c = v.num_comps_created;
    if (c < 2 || c > n)
        return ORV_E_SAM_INVALID_MAP;
    /* Only stripe 0 exists while components are missing. */
    if (s != 0 && n != c)
        return ORV_E_SAM_COMP_NOT_CREATED;
    stripe_t *st_p;
    orv_status_t st = new_stripe(raid_op, s, &st_p);
    if (st != ORV_OK)
        return st;
    stripe_t &S = *st_p;
    v.data_width = (orv_uint32_t)(u * (n - 1));
    v.unit_number = v.current_offset / u;
    const orv_uint16_t sop = packed->stor_op;
    if (sop == ORV_SAM_OP_VERIFY_PARITY) {
        const auto *args = static_cast<const orv_sam_verify_parity_args_t *>(packed->args);
        if (args->mode == 1) {
            v.correcting = 1;
            if ((st = correct_index(raid_op, &v.correct_index)) != ORV_OK)
                return st;
        }
        // A verify covers the whole stripe wherever the request starts in it: with 4 components
        // and 64K units, stripe 1 is 192K up to 384K - 1.
        S.first_offset = s * (n - 1) * u;
        S.last_offset = S.first_offset + (n - 1) * u - 1;
        ORV_ASSERT(data == nullptr || data->buffer == ((void *)0));
    } else {
        S.first_offset = v.current_offset;
    }
    // With 4 components, stripes 0 to 4 have their parity on 3, 2, 1, 0 and 3. While components
    // are missing only stripe 0 gets this far, and its parity is on the last created one.
    const orv_uint16_t p = (orv_uint16_t)(c - 1 - s % n);
    v.parity_index = p;
    if (data != nullptr)
        S.aligned_data = data->buffer;
    unit_t *parity;
    if ((st = orv_sam_raid_raid5_create_stripe_unit(raid_op, p, &S, &parity, (orv_uint32_t)u)) != ORV_OK)
        return st;
    S.parity_units = parity;
    // Data units are numbered on across stripes, so the unit number modulo n gives the component.
    // With 4 components and 64K units, offset 256K is unit 4, on component 0. It lies in stripe 1,
    // whose parity is on 2, so the loop visits 3, 0, 1: component 3 gets an empty unit and the
    // data starts at 0.
    v.first_data_comp = (orv_uint16_t)(v.current_offset / u % n);
    v.unit_tail = &S.stripe_units;
    const bool writing = sop == ORV_SAM_OP_WRITE;
    for (orv_uint16_t cur = (orv_uint16_t)((p + 1) % c); cur != p; cur = (orv_uint16_t)((cur + 1) % c)) {
        v.current_index = cur;
        if (cur == v.first_data_comp && v.started == 0) {
            v.started = 1;
            v.current_sg_entry = data;
        }
        v.offset_in_unit = v.current_offset % u;
        v.bytes_left_in_unit = u - v.offset_in_unit;
        unit_t *unit;
        orv_sg_entry_t *left = nullptr;
        // Only a unit the write really reaches is split off; a component that is not normal but
        // lies outside the data just gets an empty unit below.
        const bool lost = v.started != 0 && v.current_sg_entry != nullptr && writing && *length == 0 &&
                          raid_op->comp_a->data[cur].avail_state != ORV_AGG_COMP_STATE_NORMAL;
        if (lost) {
            /* This unit's bytes go in an extra stripe of their own; this
             * stripe keeps an empty unit and resumes after them. */
            const u64 before = v.current_offset;
            stripe_t *x;
            if ((st = extra_stripe(raid_op, s, p, cur, before, v.bytes_left_in_unit, v.current_sg_entry, &left, &x)) !=
                ORV_OK)
                return st;
            // Goes on after the bytes the extra stripe took. `left` holds the data behind them and
            // becomes the current entry further down.
            v.current_offset = x->last_offset + 1;
            if (v.extra_stripe == nullptr)
                v.extra_stripe = x;
            if ((st = orv_sam_raid_raid5_create_stripe_unit(raid_op, cur, &S, &unit, 0)) != ORV_OK)
                return st;
        } else {
            const bool takes = v.started != 0 && v.current_sg_entry != nullptr;
            if ((st = orv_sam_raid_stripe_unit_create(raid_op, s, cur,
                                                      takes ? (orv_uint32_t)v.bytes_left_in_unit : 0,
                                                      takes ? v.current_sg_entry : nullptr, &left, &unit)) != ORV_OK)
                return st;
            // Only the first unit can start inside its row; after a filled unit the offset is on a
            // unit boundary. An empty unit gets the row start and a place holder of its own,
            // because pack_rows may append to it.
            if (unit->comp_length != 0) {
                unit->comp_offset = s * u + v.offset_in_unit;
                v.current_offset += unit->comp_length;
                S.num_data_units++;
            } else {
                unit->comp_offset = s * u;
                unit->place_holder_for_last_entry = &unit->sg_entry;
            }
        }
        if (unit->comp_length > v.largest_unit_length)
            v.largest_unit_length = unit->comp_length;
        if (v.correcting != 0 && cur == v.correct_index)
            S.correct_unit = unit;
        // Once the data runs out this is null, and the remaining components get empty units.
        if (v.started != 0)
            v.current_sg_entry = left;
        v.current_unit = unit;
        *v.unit_tail = unit;
        v.unit_tail = &unit->next;
        S.total_stripe_unit_number++;
        trace_unit(raid_op, unit, s, v.unit_number);
        v.unit_number++;
    }
    // The loop does not visit the parity component, so a correction aimed at it is matched here.
    if (v.correcting != 0 && v.correct_index == p)
        S.correct_unit = parity;
    orv_sg_entry_t *cursor = v.current_sg_entry;
    if (sop == ORV_SAM_OP_VERIFY_PARITY) {
        // Without a data list the loop leaves current_offset alone, so `end` is the end of the
        // request. For 500K from offset 0 and 192K of data per stripe, 308K remain and the offset
        // moves to 192K; a request ending inside the stripe leaves 0.
        const u64 end = v.current_offset + *length;
        *length = end > S.last_offset + 1 ? end - S.last_offset - 1 : 0;
        v.current_offset = S.last_offset + 1;
    } else {
        S.last_offset = v.current_offset - 1;
    }
    const bool rvp = (packed->flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) != 0 && packed->rvp != nullptr;
    if (sop == ORV_SAM_OP_READ && raid_op->degraded == 0) {
        if (c != n) {
            cursor = nullptr; /* the object ends in this stripe */
        } else if (cursor != nullptr) {
            if ((st = pack_rows(raid_op, &S, parity, rvp, &cursor)) != ORV_OK)
                return st;
            S.last_offset = v.current_offset - 1;
        } else if (rvp) {
            /* The parity is read too, first. */
            parity->comp_length = 0;
            if ((st = orv_sam_raid_setup_rvp_buffer_in_stripe_unit(raid_op, parity, ORV_SAM_RAID_UNIT_NOT_IN_RESULT,
                                                                   v.largest_unit_length,
                                                                   ORV_SAM_TRACE_MSG_SAM__RAID5_STRIPE_CREATE_RVP)) != ORV_OK)
                return st;
            // The parity unit moves to the head of the read list. parity_units is cleared so that
            // it is not held in both lists.
            parity->next = S.stripe_units;
            S.stripe_units = parity;
            S.parity_units = nullptr;
            S.num_data_units++;
        }
    }
    // With one data unit only the matching parity bytes change: 4K written at 20K of row 0 gives a
    // 4K parity range at 20K. With more data units the parity stays a whole unit.
    if (writing && S.num_data_units == 1)
        for (unit_t *x = S.stripe_units; x != nullptr; x = x->next)
            if (x->comp_length != 0) {
                parity->comp_offset = x->comp_offset;
                parity->comp_length = x->comp_length;
            }
    if (S.parity_units != nullptr)
        S.total_stripe_unit_number++;
    *offset = v.current_offset;
    *rest = cursor;
    if (v.extra_stripe != nullptr) {
        v.extra_stripe->next = &S;
        *out = v.extra_stripe;
    } else {
        *out = &S;
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid5_set_length_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t s,
                                                         orv_sg_entry_t *, orv_uint64_t *length, orv_uint64_t *,
                                                         orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
{
    *rest = nullptr;
    *out = nullptr;
    const orv_agg_raid5_left_header_t &h = raid_op->layout_hdr->hdr.raid5_left;
    const u64 u = h.stripe_unit0, n = h.num_comps, c = raid_op->comp_a->size;
    if (n < 2 || u == 0 || c < 2 || c > n)
        return ORV_E_SAM_INVALID_MAP;
    const u64 L = *length;
    stripe_t *S;
    orv_status_t st = new_stripe(raid_op, s, &S);
    if (st != ORV_OK)
        return st;
    S->first_offset = s * (n - 1) * u;
    S->last_offset = S->first_offset + (n - 1) * u - 1;
    const orv_uint16_t p = (orv_uint16_t)(c - 1 - s % c);
    unit_t *parity;
    if ((st = orv_sam_raid_raid5_create_stripe_unit(raid_op, p, S, &parity, (orv_uint32_t)u)) != ORV_OK)
        return st;
    S->parity_units = parity;
    // With 4 components, 64K units and a new end of 300K in stripe 1, the parity is on 2 and the
    // loop visits 3, 0, 1. Unit 300K / 64K = 4 is on component 0, so the lengths are 64K, 44K and
    // 0. An end exactly at the stripe's end, 384K, gives component 2, the parity, which the loop
    // skips; all data units then stay whole.
    const orv_uint16_t end_comp = (orv_uint16_t)(L / u % n);
    bool before = true;
    unit_t **tail = &S->stripe_units;
    for (orv_uint16_t cur = (orv_uint16_t)((p + 1) % c); cur != p; cur = (orv_uint16_t)((cur + 1) % c)) {
        orv_uint32_t len = 0;
        if (cur == end_comp) {
            len = (orv_uint32_t)(L % u);
            before = false;
        } else if (before) {
            len = (orv_uint32_t)u;
        }
        unit_t *unit;
        if ((st = orv_sam_raid_raid5_create_stripe_unit(raid_op, cur, S, &unit, len)) != ORV_OK)
            return st;
        if (len != 0)
            S->num_data_units++;
        *tail = unit;
        tail = &unit->next;
        S->total_stripe_unit_number++;
    }
    *length = 0;
    *out = S;
    return ORV_OK;
}
