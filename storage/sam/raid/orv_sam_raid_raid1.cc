/* The RAID 1 layout (see orv_sam_raid_raid1.h). */
#include "storage/sam/raid/orv_sam_raid_raid1.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "common/orv_permutation.h"
#include "common/orv_random.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid1_rvp.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Treats a mirrored object as one stripe in which each replica holds the object's bytes at the
// object's own offsets, so most of the geometry hands ranges and lengths through unchanged. The
// real work is in the stripe builder: a plain read goes to one chosen replica, a write goes to
// all, and a verify takes those not unavailable, a bounded piece at a time. The replica choice
// follows an order that the init function draws at random and stores in the operations record, and
// also publishes in the statistics under their lock.
typedef orv_uint64_t u64;
// Mirroring has no real stripe unit. This value is reported as unit and width, and bounds one
// verify stripe; it has to fit the 32-bit returns and unit lengths it is converted to.
constexpr u64 UNIT = ORV_SAM_RAID_RAID1_STRIPE_UNIT;

// Checks the layout type before the replica count is read, so callers that need only the check
// call it and drop the result.
orv_uint16_t replicas(const orv_agg_layout_hdr_t *hdr)
{
    ORV_ASSERT(hdr->type == ORV_AGG_TYPE_RAID1);
    return hdr->hdr.raid1.num_comps;
}


orv_status_t select_stripe_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_builder_t *builder)
{
    return orv_sam_raid_select_stripe_builder(raid_op, orv_sam_raid_raid1_stripe_create, nullptr, builder);
}

// lengths holds pairs, so index 1 is the filled length of replica 0. After fill_holes all replicas
// have the same one, and the first speaks for them; without any pair the result is 0.
orv_status_t calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                        const orv_uint64_t *lengths, orv_uint64_t *out)
{
    if (hdr == nullptr || lengths == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    (void)replicas(hdr);
    *out = count != 0 ? lengths[1] : 0; /* the first replica's, holes filled */
    return ORV_OK;
}

orv_uint32_t raid1_get_comp_num(const orv_agg_layout_hdr_t *hdr) { return replicas(hdr); }
orv_uint32_t raid1_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr)
{
    (void)replicas(hdr);
    return UNIT;
}

orv_status_t raid1_get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width)
{
    if (hdr == nullptr || width == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    (void)replicas(hdr);
    *width = UNIT;
    return ORV_OK;
}

// The longest replica sets the length of all: raw lengths 100, 300 and 0 are each filled to 300.
// The maximum has to be known before the first pair is written, hence two passes.
orv_status_t fill_holes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count, orv_uint64_t *lengths)
{
    if (hdr == nullptr || lengths == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // All replicas must be given, since a missing one could be the longest.
    if (count != replicas(hdr))
        return ORV_E_SAM_INVALID_MAP;
    u64 m = 0;
    for (orv_uint16_t i = 0; i < count; i++)
        if (lengths[2 * i] > m)
            m = lengths[2 * i];
    for (orv_uint16_t i = 0; i < count; i++)
        lengths[2 * i + 1] = m;
    return ORV_OK;
}

orv_status_t calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count, orv_uint64_t length,
                                        orv_uint64_t *lengths, orv_uint16_t *last_comp, orv_uint16_t *parity_comp)
{
    if (hdr == nullptr || lengths == nullptr || last_comp == nullptr || parity_comp == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    if (count != replicas(hdr))
        return ORV_E_SAM_INVALID_MAP;
    // Each replica is as long as the object. Replica 0 is then named as the last data component
    // and replica 1 in the parity place.
    for (orv_uint16_t i = 0; i < count; i++)
        lengths[i] = length;
    *last_comp = 0;
    *parity_comp = 1;
    return ORV_OK;
}

orv_status_t calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count, orv_uint64_t offset,
                                       orv_uint64_t length, orv_sam_calculate_component_range_res_t *res)
{
    if (hdr == nullptr || res == nullptr || res->starts == nullptr || res->lengths == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    if (count != replicas(hdr))
        return ORV_E_SAM_INVALID_MAP;
    // The result arrays need room for all replicas; this is checked before anything is written.
    if (res->count < count)
        return ORV_E_INVAL;
    // Offsets on a replica equal offsets in the object, so even an empty or unbounded range is
    // handed on as it is.
    for (orv_uint16_t i = 0; i < count; i++) {
        res->starts[i] = offset;
        res->lengths[i] = length;
    }
    return ORV_OK;
}

orv_status_t calculate_single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                              orv_uint16_t index, orv_uint64_t offset, orv_uint64_t length,
                                              orv_uint64_t *start, orv_uint64_t *part)
{
    if (hdr == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    if (count != replicas(hdr))
        return ORV_E_SAM_INVALID_MAP;
    // Null outputs end here with the same status as a bad index; only a null header gets the
    // null-argument status.
    if (index >= count || start == nullptr || part == nullptr)
        return ORV_E_INVAL;
    *start = offset;
    *part = length;
    return ORV_OK;
}

// No rounding is needed: there is no parity computed over a wider range, so any byte range can be
// written to the replicas by itself.
orv_status_t calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t, orv_uint64_t offset,
                                         orv_uint64_t length, orv_uint32_t, orv_uint64_t *start,
                                         orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    (void)replicas(hdr);
    *start = offset;
    *out_length = length;
    return ORV_OK;
}

orv_status_t calculate_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t, orv_uint64_t, orv_uint16_t,
                                       orv_uint16_t *list)
{
    if (hdr == nullptr || list == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_uint16_t r = replicas(hdr);
    // Every range uses every replica. The numbers are counted from 1, as in the RAID 0 list, and
    // the caller's list needs one entry per replica.
    for (orv_uint16_t i = 0; i < r; i++)
        list[i] = (orv_uint16_t)(i + 1);
    return ORV_OK;
}

// There is no row boundary to stop at, so the whole length is suggested.
orv_status_t calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t, orv_uint64_t length,
                                    orv_uint64_t *hint)
{
    if (hdr == nullptr || hint == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    (void)replicas(hdr);
    *hint = length;
    return ORV_OK;
}

orv_status_t detect_not_created_comps(orv_uint16_t, const orv_agg_layout_hdr_t *hdr, orv_uint32_t count,
                                      orv_uint64_t, orv_uint64_t, orv_uint64_t *)
{
    if (hdr == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // Replicas are not created one after another as the object grows: either all are there or the
    // map is refused. The readable length is not touched.
    return count == replicas(hdr) ? ORV_OK : ORV_E_SAM_INVALID_MAP;
}

orv_status_t calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count, orv_uint64_t,
                                         orv_uint64_t length, orv_uint64_t *stripes)
{
    if (hdr == nullptr || stripes == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // Only a count above the layout's is refused; any non-empty range is one stripe.
    if (replicas(hdr) < count)
        return ORV_E_SAM_INVALID_MAP;
    *stripes = length != 0 ? 1 : 0;
    return ORV_OK;
}

// The amount counts object bytes, not the copies, so it needs no conversion.
orv_status_t calculate_how_much_data(const orv_agg_layout_hdr_t *hdr, orv_uint16_t, orv_uint64_t,
                                     orv_uint64_t amount, orv_uint64_t *length)
{
    if (hdr == nullptr || length == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    *length = amount;
    return ORV_OK;
}

// Every offset belongs to stripe 0, which is why locks are taken on byte ranges instead of stripe
// numbers.
orv_uint64_t get_stripe_index(const orv_agg_layout_hdr_t *, orv_uint64_t) { return 0; }
// This answer and the next are fixed and look at no state: the replicas of any object may be
// compared at any time.
orv_uint32_t check_if_need_parity_scrub(void) { return 1; }
orv_bool_t check_if_parity_is_dirty(const orv_sam_packed_args_t *) { return ORV_TRUE; }

// The lock covers exactly the bytes of the request, so requests on separate ranges of an object do
// not share a lock range.
orv_status_t get_stripe_lock_params(orv_sam_packed_args_t *, orv_uint64_t offset, orv_uint64_t length,
                                    orv_uint64_t *first, orv_uint64_t *count)
{
    if (first == nullptr || count == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    *first = offset;
    *count = length;
    return ORV_OK;
}

u64 list_length(const orv_sg_entry_t *list)
{
    // Summed in 64 bits, so that a long list is measured in full before a caller narrows the
    // result. An empty list gives 0.
    u64 n = 0;
    for (; list != nullptr; list = list->next)
        n += list->chunk_size;
    return n;
}

} // namespace

// Picks the first replica in the preferred order that is in the normal state. When attributes are
// wanted too, one with bit 0 of comp_flags set is preferred, and the first normal one without it
// is kept as a fallback. *chosen is written only on success.
orv_status_t orv_sam_raid_raid1_choose_read_replica(const orv_uint8_t order[4], const orv_agg_comp_obj_a *comps,
                                                    orv_bool_t get_attrs, orv_uint16_t *chosen)
{
    const orv_uint32_t n = comps->size;
    bool have_fallback = false;
    orv_uint16_t fallback = 0;
    /* The order's four entries first, then every replica it does not
     * name, in index order. */
    auto named = [&](orv_uint32_t c) {
        // Tells whether the first four steps have dealt with c already, so that no replica is
        // looked at twice.
        for (int k = 0; k < 4; k++)
            if (order[k] == c)
                return true;
        return false;
    };
    // Steps 0 to 3 walk the order, later ones the indices from 0. With 6 replicas steps 4 to 9
    // stand for replicas 0 to 5, and those named in the order are skipped.
    for (orv_uint32_t step = 0; step < 4 + n; step++) {
        orv_uint32_t c;
        if (step < 4) {
            c = order[step];
        } else {
            c = step - 4;
            if (named(c))
                continue;
        }
        // The order has four entries whatever the number of replicas, so some may name one that
        // does not exist. The range test must come first, as it guards the array access.
        if (c >= n || comps->data[c].avail_state != ORV_AGG_COMP_STATE_NORMAL)
            continue;
        if (!get_attrs || (comps->data[c].comp_flags & 1) != 0) {
            *chosen = (orv_uint16_t)c;
            return ORV_OK;
        }
        // Take the order 2, 0, 3, 1 with three replicas, 2 not normal and only 1 having the bit. 2
        // is skipped, 0 becomes the fallback, 3 is out of range and 1 is returned. Without
        // get_attrs the answer would be 0.
        if (!have_fallback) {
            have_fallback = true;
            fallback = (orv_uint16_t)c;
        }
    }
    // No replica is in the normal state, so there is nothing to read from.
    if (!have_fallback)
        return ORV_E_SAM_INVALID_MAP;
    *chosen = fallback;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid1_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t,
                                                                  orv_uint16_t, orv_uint64_t length,
                                                                  orv_uint64_t *out)
{
    if (hdr == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    *out = length;
    return ORV_OK;
}

// Builds the units for one stripe and moves *offset past it. *rest stays null because the data
// list is always taken whole; only a verify shortens *length.
orv_status_t orv_sam_raid_raid1_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                              orv_sg_entry_t *data, orv_uint64_t *length, orv_uint64_t *offset,
                                              orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
{
    *rest = nullptr;
    *out = nullptr;
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    const orv_uint16_t r = replicas(raid_op->layout_hdr);
    ORV_ASSERT(raid_op->comp_a != nullptr);
    // Units are made by replica index, so the component array must hold all replicas, unavailable
    // ones included.
    ORV_ASSERT(raid_op->comp_a->size == (orv_uint32_t)r);
    orv_sam_raid_stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    s->stripe_index = stripe_index;
    s->first_offset = *offset;
    orv_sam_raid_stripe_unit_t *units = nullptr, **tail = &units;
    orv_uint16_t made = 0;
    // Appends an empty unit for one replica, at the stripe's first offset, and counts it. Length
    // and buffers are left to the caller, since they differ by operation. On failure nothing is
    // linked.
    auto add = [&](orv_uint16_t comp, orv_sam_raid_stripe_unit_t **u) {
        orv_status_t s2 = orv_sam_raid_stripe_unit_create(raid_op, stripe_index, comp, 0, nullptr, nullptr, u);
        if (s2 != ORV_OK)
            return s2;
        (*u)->comp_offset = s->first_offset;
        *tail = *u;
        tail = &(*u)->next;
        made++;
        return (orv_status_t)ORV_OK;
    };
    const u64 data_length = list_length(data);
    orv_sam_raid_stripe_unit_t *u;
    switch (packed->stor_op) {
    case ORV_SAM_OP_READ:
        if ((packed->flags & ORV_SAM_RAID_F_READ_VERIFY_PARITY) == 0) {
            // Without a variable holder no attributes can have been asked for, and the plain
            // choice applies.
            const orv_sam_raid_agg_var_holder_t *vh = packed->raid_agg_var_holder;
            const orv_bool_t get_attrs = vh != nullptr && (vh->asc_flags & 0x2) != 0 ? ORV_TRUE : ORV_FALSE;
            orv_uint16_t c;
            // The order comes from the layout's operations record, so it stays the same from read
            // to read; a replica that is not normal is passed over at each choice.
            if ((st = orv_sam_raid_raid1_choose_read_replica(raid_op->layout_ops->read_comps, raid_op->comp_a,
                                                             get_attrs, &c)) != ORV_OK)
                return st;
            if ((st = add(c, &u)) != ORV_OK)
                return st;
            u->comp_length = (orv_uint32_t)data_length;
            u->sg_entry = data;
            // The lock range is taken from the finished unit and covers just what is read.
            s->lock_offset = u->comp_offset;
            s->lock_length = u->comp_length;
            s->lock_params_valid = 1;
        } else {
            // A verifying read goes to every replica. The first one reads into the caller's
            // buffers, the others into buffers of their own, so that there is something to
            // compare.
            for (orv_uint16_t c = 0; c < r; c++) {
                if ((st = add(c, &u)) != ORV_OK)
                    return st;
                if (c == 0) {
                    // This must be set before the later replicas are handled: units is the head of
                    // the list, that is replica 0, and its length sizes their buffers.
                    u->comp_length = (orv_uint32_t)data_length;
                    u->sg_entry = data;
                } else if ((st = orv_sam_raid_setup_rvp_buffer_in_stripe_unit(
                                raid_op, u, ORV_SAM_RAID_UNIT_RVP, units->comp_length,
                                ORV_SAM_TRACE_MSG_SAM__RAID1_STRIPE_CREATE_RVP)) != ORV_OK) {
                    return st;
                }
            }
        }
        s->last_offset = orv_sam_raid_last_byte(*offset, data_length);
        *offset = s->last_offset + 1;
        break;
    case ORV_SAM_OP_WRITE:
        // All units point at the same data list, so each replica is written from the same memory
        // without copies.
        for (orv_uint16_t c = 0; c < r; c++) {
            if ((st = add(c, &u)) != ORV_OK)
                return st;
            u->comp_length = (orv_uint32_t)data_length;
            // The unit's length has 32 bits. A list of exactly 4 GiB would narrow to 0 and write
            // nothing, so the assert compares it with the full sum.
            ORV_ASSERT((orv_uint64_t)u->comp_length == data_length);
            u->sg_entry = data;
        }
        s->lock_offset = *offset;
        s->lock_length = data_length;
        s->lock_params_valid = 1;
        s->last_offset = orv_sam_raid_last_byte(*offset, data_length);
        *offset = s->last_offset + 1;
        break;
    case ORV_SAM_OP_VERIFY_PARITY: {
        /* At most one virtual stripe a time, whatever is left (a verify
         * longer than 4 GiB goes on in further stripes). */
        const u64 take = *length < UNIT ? *length : UNIT;
        // Unavailable replicas get no unit, so the stripe may have fewer units than the layout has
        // replicas. The units carry a length but no data list, as a verify brings no buffers.
        for (orv_uint16_t c = 0; c < r; c++) {
            if (raid_op->comp_a->data[c].avail_state == ORV_AGG_COMP_STATE_UNAVAILABLE)
                continue;
            if ((st = add(c, &u)) != ORV_OK)
                return st;
            u->comp_length = (orv_uint32_t)take;
        }
        s->last_offset = take == 0 ? s->first_offset : s->first_offset + take - 1;
        *length -= take;
        *offset = s->last_offset + 1;
        break;
    }
    default:
        return ORV_E_NOT_SUPPORTED;
    }
    s->stripe_units = units;
    // made counts the units really linked: 1 for a plain read, all replicas for a write. Each
    // holds a full copy, so all count as data units.
    s->total_stripe_unit_number = s->num_data_units = made;
    *out = s;
    return ORV_OK;
}

// The four words are copied as they are, with no change of byte order, and the way back below is
// the same copy. in and out must not overlap.
void orv_sam_raid_raid1_read_comp_a_marshall(const orv_uint64_t *in, orv_uint64_t *out)
{
    memcpy(out, in, 4 * sizeof *in);
}
void orv_sam_raid_raid1_read_comp_a_unmarshall(const orv_uint64_t *in, orv_uint64_t *out)
{
    memcpy(out, in, 4 * sizeof *in);
}
// The record is the drawn number in word 0 and the read order in words 1 to 4, as the init
// function stores them; the order goes through its own routine.
void orv_sam_raid1_stats_t_marshall(void *in, void *out)
{
    const auto *i = static_cast<const orv_sam_raid1_stats_t *>(in);
    auto *o = static_cast<orv_sam_raid1_stats_t *>(out);
    o->words[0] = i->words[0];
    orv_sam_raid_raid1_read_comp_a_marshall(&i->words[1], &o->words[1]);
}
// Mirrors the marshalling above word for word, so a change to the layout of the record has to be
// made in both.
void orv_sam_raid1_stats_t_unmarshall(void *in, void *out)
{
    const auto *i = static_cast<const orv_sam_raid1_stats_t *>(in);
    auto *o = static_cast<orv_sam_raid1_stats_t *>(out);
    o->words[0] = i->words[0];
    orv_sam_raid_raid1_read_comp_a_unmarshall(&i->words[1], &o->words[1]);
}

void orv_sam_raid_raid1_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops)
{
    // The record is cleared before anything is set, so an operation not listed below is null.
    memset((void *)ops, 0, sizeof *ops);
    ops->type = ORV_AGG_TYPE_RAID1;
    ops->select_stripe_creation = select_stripe_creation;
    ops->calculate_aggregate_length = calculate_aggregate_length;
    ops->get_comp_num = raid1_get_comp_num;
    ops->get_data_comp_num_per_parity_stripe = raid1_get_comp_num;
    ops->get_stripe_unit_size = raid1_get_stripe_unit_size;
    ops->fill_holes = fill_holes;
    ops->calculate_component_length = calculate_component_length;
    ops->calculate_single_component_length = orv_sam_raid_raid1_calculate_single_component_length;
    ops->calculate_component_range = calculate_component_range;
    ops->calculate_single_component_range = calculate_single_component_range;
    ops->calculate_stripe_boundaries = calculate_stripe_boundaries;
    ops->calculate_components_used = calculate_components_used;
    ops->calculate_io_size_hint = calculate_io_size_hint;
    ops->detect_not_created_comps = detect_not_created_comps;
    ops->calculate_number_of_stripes = calculate_number_of_stripes;
    ops->calculate_how_much_data = calculate_how_much_data;
    ops->select_dag_creation = orv_sam_raid_raid1_select_dag_creation;
    ops->can_simple_obsd_optimization = orv_sam_raid_can_simple_obsd_optimization_for_all_comp;
    ops->optimized_write = orv_sam_raid_always_optimized_write;
    ops->get_stripe_index = get_stripe_index;
    ops->get_stripe_data_width = raid1_get_stripe_data_width;
    ops->check_if_need_parity_scrub = check_if_need_parity_scrub;
    ops->check_if_parity_is_dirty = check_if_parity_is_dirty;
    // Copies must change together, so the stripe lock is on, and the function that gives its range
    // has to be set with it.
    ops->needs_stripe_lock = 1;
    ops->get_stripe_lock_params = get_stripe_lock_params;
    ops->prepare_for_read_verify_parity = orv_sam_raid_raid1_prepare_for_read_verify_parity;
    ops->complete_read_verify_parity = orv_sam_raid_raid1_complete_read_verify_parity;
    ops->analyze_read_verify_parity = orv_sam_raid_raid1_analyze_read_verify_parity;
    // The default order goes in first, so the record is usable whatever fails below. Both error
    // paths only log and leave it as it is.
    memcpy(ops->read_comps, ORV_SAM_RAID_RAID1_DEFAULT_ORDER, sizeof ops->read_comps);
    /* Each node draws one of the 24 orders, so that nodes spread their
     * reads over the replicas. */
    orv_uint64_t v = 0;
    orv_uint32_t f;
    // Gives 24, the number of orders of four entries, as the bound for the draw.
    orv_status_t st = orv_factorial32(4, &f);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "SAM: RAID1 read components array initialization received error ~E on orv_factorial call... using "
                "default permutation.\n",
                st);
    } else {
        orv_random_state_t rs;
        // The generator is local and seeded from the clock, so the draw shares no state with other
        // threads.
        orv_random_seed_state_clock(&rs);
        v = orv_random_val_r(&rs, f);
        orv_uint64_t perm[4];
        // Each number below 24 stands for one order. It is unpacked into a local array first, so a
        // failed conversion cannot leave read_comps half changed.
        if ((st = orv_int_to_permutation64(v, 4, perm)) != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "SAM: RAID1 read components array initialization received error ~E... using default "
                    "permutation.\n",
                    st);
        } else {
            for (int k = 0; k < 4; k++)
                ops->read_comps[k] = (orv_uint8_t)perm[k];
        }
    }
    // The number and the order are written under one lock, so that a reader holding it sees a
    // matching set. The order is copied from the record, so it shows what is in force: the default
    // after an error, even if word 0 holds a drawn number.
    orv_mutex_lock(&orv_sam_raid1_stats_lock);
    orv_sam_raid1_stats.words[0] = v;
    for (int k = 0; k < 4; k++)
        orv_sam_raid1_stats.words[1 + k] = ops->read_comps[k];
    orv_mutex_unlock(&orv_sam_raid1_stats_lock);
}
