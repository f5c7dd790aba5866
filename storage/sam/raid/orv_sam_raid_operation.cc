/* The RAID operation entry and its segment loop (see orv_sam_raid_operation.h). */
#include "storage/sam/raid/orv_sam_raid_operation.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "net/orv_sock.h"
#include "storage/sam/orv_sam_attr.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_aggregation.h"
#include "storage/sam/raid/orv_sam_raid_pool.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Carries a RAID request from entry to finish, cutting it into segments that fit a grant of tokens
// and running the aggregation machine on them. The entry attaches a holder to the request, fills
// it and queues the launch loop; a synchronous caller then sleeps, while an asynchronous one gets
// ORV_E_IN_PROGRESS. The loop returns whenever tokens or a pass are pending and is re-entered by
// the grant or by the pass's closure, so what it must remember sits in the holder. Segments
// overwrite the request's own list, offset and length, which are put back before the finish
// releases the holder.
orv_freelist_t *orv_sam_raid_agg_var_holder_freelist = nullptr;
orv_freelist_t *orv_sam_raid_attr_set_freelist = nullptr;

namespace {

constexpr orv_mem_pool_id_t OP_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
// Each item of the attribute-set freelist holds this many sets. The allocation in
// prepare_attributes and the free in free_attr_memory must compare against the same constant, or
// an array would go back to the wrong allocator.
constexpr orv_uint32_t INLINE_ATTR_SETS = 3;
constexpr orv_uint32_t SPLIT = 7; /* the sam trace flag 0x80 */
constexpr orv_status_t LENGTH_IN_UNCREATED = 1762; /* "SAM: Attempt to read in a region contained in uncreated components" */

// Runs when the freelist makes an item, not each time a holder is taken, so the lock outlives
// single requests. The entry's memset stops short of it for that reason.
orv_status_t holder_init(void *it, void *)
{
    return orv_spinlock_init(&static_cast<orv_sam_raid_agg_var_holder_t *>(it)->var_holder_lock);
}
void holder_clean(void *it, void *)
{
    orv_spinlock_destroy(&static_cast<orv_sam_raid_agg_var_holder_t *>(it)->var_holder_lock);
}

// The operations that carry a scatter-gather list. They also get a shutdown list in the holder,
// because cutting their list into segments needs one.
bool has_data(orv_uint16_t op) { return op == ORV_SAM_OP_READ || op == ORV_SAM_OP_WRITE; }

bool grouped(orv_uint8_t type) { return type == ORV_AGG_TYPE_GRP_RAID5_LEFT || type == ORV_AGG_TYPE_GRP_RAIDN_LEFT; }

/* The header's component count and group width (grouped layouts). */
orv_uint16_t op_group_width(const orv_agg_layout_hdr_t *hdr)
{
    // Valid for the two grouped types; anything other than grouped RAID 5 is read as the grouped
    // RAID N header, so callers test grouped() or the exact type first.
    return hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT ? hdr->hdr.grp_raid5_left.rg_width : hdr->hdr.grp_raidn_left.rg_width;
}
orv_uint16_t header_comps(const orv_agg_layout_hdr_t *hdr)
{
    return hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT ? hdr->hdr.grp_raid5_left.num_comps : hdr->hdr.grp_raidn_left.num_comps;
}

// The component count n of the token formulas. For a grouped layout it is one group's share: 12
// components of width 8 give 8, while 4 components of width 8 give 4. It counts the group's whole
// width, parity included. A layout without the hook gives 0.
orv_uint32_t data_comps(const orv_sam_raid_layout_ops_and_params_t *ops, const orv_agg_layout_hdr_t *hdr)
{
    if (grouped(hdr->type)) {
        const orv_uint16_t c = header_comps(hdr), w = op_group_width(hdr);
        return c < w ? c : w;
    }
    return ops->get_comp_num != nullptr ? ops->get_comp_num(hdr) : 0;
}

// Saturates instead of wrapping, so a huge request does not turn into a tiny token wish.
orv_uint32_t clamp32(orv_uint64_t v) { return v > 0xffffffffull ? 0xffffffffu : (orv_uint32_t)v; }
orv_uint64_t max64(orv_uint64_t a, orv_uint64_t b) { return a > b ? a : b; }
orv_uint64_t op_min64(orv_uint64_t a, orv_uint64_t b) { return a < b ? a : b; }

// Groups of two components: their writes ask for three times the usual wish and twice the usual
// minimum.
bool grp_raid5_pair(const orv_agg_layout_hdr_t *hdr)
{
    return hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT && hdr->hdr.grp_raid5_left.rg_width == 2;
}

void free_attr_memory(orv_sam_packed_args_t *packed, orv_sam_raid_agg_var_holder_t *h)
{
    // The inline arrays belong to the holder and must not reach orv_free. A null pointer is
    // possible too, when one of the two allocations in prepare_attributes failed.
    if (h->asc_index != h->inline_asc_index && h->asc_index != nullptr)
        orv_free(h->asc_index, h->num_asc * sizeof *h->asc_index, OP_POOL);
    if (h->asc_state != h->inline_asc_state && h->asc_state != nullptr)
        orv_free(h->asc_state, h->num_asc * sizeof *h->asc_state, OP_POOL);
    // Pointing back at the inline arrays makes a second call harmless for these two.
    h->asc_index = h->inline_asc_index;
    h->asc_state = h->inline_asc_state;
    if (h->comp_attr_sets != nullptr) {
        // The choice must mirror the one made at allocation, which is why num_components is set
        // before the sets are allocated.
        if (h->num_components <= INLINE_ATTR_SETS)
            orv_freelist_put(orv_sam_raid_attr_set_freelist, h->comp_attr_sets);
        else
            orv_free(h->comp_attr_sets, h->num_components * sizeof(orv_sm_attr_set_t), OP_POOL);
        h->comp_attr_sets = nullptr;
    }
    // A type of 0 means that no converted set is held, the state the memset below restores.
    if (packed->obsd_attr_set.type != 0)
        orv_sm_attr_set_free(&packed->obsd_attr_set);
    memset(&packed->obsd_attr_set, 0, sizeof packed->obsd_attr_set);
}

// Gives up everything the holder owns, then the holder itself. The caller must have copied out
// what it still needs, as h is back on the freelist on return.
void detach_holder(orv_sam_packed_args_t *packed)
{
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    if (h->agg_shutdown_list != nullptr) {
        orv_shutdown_list_run(h->agg_shutdown_list, 0);
        h->agg_shutdown_list = nullptr;
    }
    free_attr_memory(packed, h);
    // The pointer is cleared under the tracking-list lock before the holder is put back, so code
    // that looks at the request under that lock finds a live holder or null, not one already
    // reused by another request.
    orv_mutex_lock(&orv_sam_tracking_list_lock);
    packed->raid_agg_var_holder = nullptr;
    orv_mutex_unlock(&orv_sam_tracking_list_lock);
    orv_sam_raid_free_var_holder(h);
}

/* Step 6 of the entry: the caller's attributes and the components that
 * store them. */
orv_status_t prepare_attributes(orv_sam_packed_args_t *packed, orv_sam_raid_agg_var_holder_t *h)
{
    const orv_agg_full_map_t &map = packed->map_ccaps->full_map;
    const orv_uint16_t ncomp = (orv_uint16_t)map.components.size;
    const orv_sm_attr_set_t *set = h->user_attrset;
    // An attribute set of type 0 counts as no attributes at all, and so does a spec of type 0
    // below.
    const bool setting = set != nullptr && set->type != 0;
    orv_status_t st;
    if (setting) {
        memset(&packed->obsd_attr_set, 0, sizeof packed->obsd_attr_set);
        if ((st = orv_sam_attr_user_attrset_to_obsd_attrset(set, &packed->obsd_attr_set)) != ORV_OK)
            return st;
        // From here on the passes see the converted set, which lives in the request, and no longer
        // the caller's own. free_attr_memory releases it.
        h->user_attrset = &packed->obsd_attr_set;
        h->asc_flags |= ORV_SAM_RAID_ASC_SET;
    }
    const bool fetching = h->user_attr_spec != nullptr && h->user_attr_spec->type != 0;
    if (setting || fetching) {
        // Counts the components that are normal and store attributes, filling the inline arrays on
        // the way. With 3 matches that is all; with 6, the first 4 land inline, n reaches 6, and
        // the second loop below fills larger arrays with all 6.
        orv_uint16_t n = 0;
        for (orv_uint16_t i = 0; i < ncomp; i++) {
            const orv_agg_comp_obj_t &c = map.components.data[i];
            if (c.avail_state != ORV_AGG_COMP_STATE_NORMAL || (c.comp_flags & ORV_AGG_COMP_FLAG_ATTR_STORING) == 0)
                continue;
            if (n < ORV_SAM_RAID_INLINE_ASC) {
                h->inline_asc_index[n] = i;
                // State 1 marks a component that has attributes to be set; a request that only
                // fetches them starts at 0.
                h->inline_asc_state[n] = (h->asc_flags & ORV_SAM_RAID_ASC_SET) ? 1 : 0;
            }
            n++;
        }
        if (n > ORV_SAM_RAID_INLINE_ASC) {
            h->asc_index = static_cast<orv_uint16_t *>(orv_malloc(n * sizeof *h->asc_index, OP_POOL));
            h->asc_state = static_cast<orv_uint8_t *>(orv_malloc(n * sizeof *h->asc_state, OP_POOL));
            // Stored before the null test: if just one of the two allocations succeeded,
            // free_attr_memory still needs the count to free it with the right size.
            h->num_asc = n; /* the sizes the frees need */
            if (h->asc_index == nullptr || h->asc_state == nullptr)
                return ORV_E_NOMEM;
            orv_uint16_t k = 0;
            // Must apply the same test as the counting loop, since the arrays have room for
            // exactly n entries.
            for (orv_uint16_t i = 0; i < ncomp; i++) {
                const orv_agg_comp_obj_t &c = map.components.data[i];
                if (c.avail_state != ORV_AGG_COMP_STATE_NORMAL ||
                    (c.comp_flags & ORV_AGG_COMP_FLAG_ATTR_STORING) == 0)
                    continue;
                h->asc_index[k] = i;
                h->asc_state[k] = (h->asc_flags & ORV_SAM_RAID_ASC_SET) ? 1 : 0;
                k++;
            }
        }
        h->num_asc = n;
    }
    if (packed->flags & ORV_SAM_RAID_F_SETATTR_ALL) {
        // Borrowed from the map, not copied, so the holder does not free it.
        h->components = map.components.data;
        h->num_components = ncomp;
        // Without a version 1 shadow in the converted set, new_length stays 0 from the holder's
        // memset.
        if (setting && packed->obsd_attr_set.u.obj.shadow.v1 != nullptr)
            h->new_length = packed->obsd_attr_set.u.obj.shadow.v1->rsrc_length;
        if (ncomp <= INLINE_ATTR_SETS)
            h->comp_attr_sets = static_cast<orv_sm_attr_set_t *>(orv_freelist_get(orv_sam_raid_attr_set_freelist));
        else
            h->comp_attr_sets =
                static_cast<orv_sm_attr_set_t *>(orv_malloc(ncomp * sizeof(orv_sm_attr_set_t), OP_POOL));
        if (h->comp_attr_sets == nullptr)
            return ORV_E_NOMEM;
        for (orv_uint16_t i = 0; i < ncomp; i++) {
            orv_sm_attr_set_t *s = &h->comp_attr_sets[i];
            (void)orv_sm_attr_set_init(s);
            const bool usable = map.components.data[i].avail_state == ORV_AGG_COMP_STATE_NORMAL;
            // This writes into the request's map itself: 1 for a component that can take the
            // attributes, 0 for one that cannot. The matching set gets type 0 in the latter case.
            map.components.data[i].sam_ic_flags = usable ? 1 : 0;
            s->type = usable ? ORV_STOR_OBJ_TYPE_OBJ : 0;
        }
    }
    // Fetching needs at least one component that stores attributes. With none, the get flag stays
    // clear and the spec remains the caller's. Otherwise the first match is the one asked;
    // asc_index[0] is valid for inline and allocated arrays alike.
    if (fetching && h->num_asc != 0) {
        if ((st = orv_sam_attr_user_attr_spec_to_obsd_attr_spec(packed, h->user_attr_spec, &packed->obsd_attr_spec)) !=
            ORV_OK)
            return st;
        h->user_attr_spec = &packed->obsd_attr_spec;
        h->getattr_index = h->asc_index[0];
        h->asc_flags |= ORV_SAM_RAID_ASC_GET;
    }
    return ORV_OK;
}

/* A read's or a write's data list and offset, each segment's in turn. */
void hold_data(orv_sam_packed_args_t *packed, orv_sam_raid_agg_var_holder_t *h, orv_uint64_t *offset,
               const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *out)
{
    // Both start at the head of the list: the original stays put for restore_request, while the
    // remaining pointer moves on with each segment. entry_offset and next_offset are paired in the
    // same way.
    h->original_sg_entry = h->remaining_sg_entry = packed->sg_list;
    h->sg_entry_p = &packed->sg_list;
    h->entry_offset = h->next_offset = *offset;
    // Points into the caller's argument record, so each segment's offset is written where the pass
    // reads it, and restore_request can undo that.
    h->current_offset = offset;
    h->user_attr_spec = const_cast<orv_sm_attr_spec_t *>(spec);
    h->user_attr_out = out;
}

/* Step 5 of the entry: where the request keeps what each segment changes. */
orv_status_t fill_holder(orv_sam_packed_args_t *packed, orv_sam_raid_agg_var_holder_t *h)
{
    // The pointers left null here matter later: restore_request skips a null length_p or
    // current_offset. Reads and writes have no length_p, as their length follows from the list.
    switch (packed->stor_op) {
    case ORV_SAM_OP_READ: {
        auto *a = static_cast<orv_sam_read_args_t *>(packed->args);
        hold_data(packed, h, &a->offset, a->get_attributes, static_cast<orv_sam_read_res_t *>(packed->res)->attributes);
        return ORV_OK;
    }
    case ORV_SAM_OP_WRITE: {
        auto *a = static_cast<orv_sam_write_args_t *>(packed->args);
        hold_data(packed, h, &a->offset, a->get_attributes, static_cast<orv_sam_write_res_t *>(packed->res)->attributes);
        h->user_attrset = const_cast<orv_sm_attr_set_t *>(a->set_attributes);
        return ORV_OK;
    }
    case ORV_SAM_OP_VERIFY_PARITY: {
        auto *a = static_cast<orv_sam_verify_parity_args_t *>(packed->args);
        h->entry_length = h->remaining_length = a->length;
        h->entry_offset = h->next_offset = a->offset;
        h->length_p = &a->length;
        h->current_offset = &a->offset;
        return ORV_OK;
    }
    case ORV_SAM_OP_SETATTR: {
        auto *a = static_cast<orv_sam_setattr_args_t *>(packed->args);
        // No offset is kept, as a SETATTR is not cut into segments; the launch loop runs it as a
        // single pass.
        h->entry_length = packed->length;
        h->length_p = &packed->length;
        h->user_attrset = const_cast<orv_sm_attr_set_t *>(a->set_attributes);
        return ORV_OK;
    }
    case ORV_SAM_OP_SET_LENGTH: {
        auto *a = static_cast<orv_sam_setattr_args_t *>(packed->args);
        h->entry_length = h->remaining_length = packed->length;
        h->entry_offset = packed->offset;
        h->length_p = &packed->length;
        h->current_offset = &packed->offset;
        h->user_attrset = const_cast<orv_sm_attr_set_t *>(a->set_attributes);
        return ORV_OK;
    }
    default:
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: RAID Invalid stor_op type in: %s: %d\n", __FILE__, __LINE__);
        return ORV_E_INVAL;
    }
}

/* Puts the request's list, length and offset back as they came in. */
void restore_request(orv_sam_packed_args_t *packed, orv_sam_raid_agg_var_holder_t *h)
{
    // Reads and writes had their list replaced segment by segment. The pass may not have moved
    // more bytes than the full original list can hold, which is checked against that list and not
    // the last segment's.
    if (has_data(packed->stor_op)) {
        *h->sg_entry_p = h->original_sg_entry;
        const orv_uint64_t done = packed->stor_op == ORV_SAM_OP_READ
                                      ? static_cast<orv_sam_read_res_t *>(packed->res)->bytes_read
                                      : static_cast<orv_sam_write_res_t *>(packed->res)->bytes_written;
        ORV_ASSERT(done <= orv_sg_measure_buffer(h->original_sg_entry));
    }
    if (h->length_p != nullptr)
        *h->length_p = h->entry_length;
    if (h->current_offset != nullptr)
        *h->current_offset = h->entry_offset;
}

// Ends the request: returns the tokens, drops the holder, completes a short read with zeros and
// then reports the status, by callback or by waking the waiting caller. It must run once per
// request, since the holder is gone afterwards.
void finish_request(orv_sam_packed_args_t *packed, orv_status_t status)
{
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    // Tokens go back first, while the holder that points to the packet still exists. A failed
    // release is logged and does not change the request's status.
    if (h->packet != nullptr) {
        if (orv_sam_raid_resource_release(h->packet->num_toks, &h->packet) != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: Raid unable to release tokens\n");
        h->packet = nullptr;
    }
    // Copied to locals because detach_holder below releases the holder they are stored in.
    const bool shortened = h->read_shortened != 0;
    const orv_uint64_t requested = h->requested_length;
    orv_sg_entry_t *saved = h->requested_sg;
    ORV_ASSERT(has_data(packed->stor_op) || h->agg_shutdown_list == nullptr);
    detach_holder(packed);
    // The full list must be back before the zero fill, which addresses it by offset. For a read of
    // 100 bytes with 60 created, the passes fill 60, then length returns to 100 and the fill
    // clears 40 bytes from offset 60.
    if (shortened) {
        packed->length = requested;
        packed->sg_list = saved;
    }
    if (packed->stor_op == ORV_SAM_OP_READ && status == ORV_OK) {
        auto *r = static_cast<orv_sam_read_res_t *>(packed->res);
        if (r->bytes_read < packed->length) {
            orv_sg_mem_zero_with_offset((orv_uint32_t)(packed->length - r->bytes_read), packed->sg_list,
                                        (orv_uint32_t)r->bytes_read);
            // The caller sees a full read: the bytes that were not read count as read zeros. This
            // applies to a successful read that came up short for other reasons as well.
            r->bytes_read = packed->length;
        }
    }
    if (packed->callback != nullptr) {
        (void)orv_sam_raid_agg_closure(packed, status);
        // Nothing may touch the request after the callback, which may have let go of it.
        return;
    }
    // The status is stored before done is set, both under the lock the caller waits with, so the
    // caller cannot miss the signal or see done without the status.
    orv_mutex_lock(&packed->packed_lock);
    packed->first_error = status;
    packed->done = 1;
    orv_cond_signal(&packed->packed_cond);
    orv_mutex_unlock(&packed->packed_lock);
}

/* Step 8 of the loop: the segment's list, length and offset. */
orv_status_t cut_segment(orv_sam_packed_args_t *packed, orv_sam_raid_agg_var_holder_t *h, orv_uint64_t length)
{
    switch (packed->stor_op) {
    case ORV_SAM_OP_READ:
    case ORV_SAM_OP_WRITE: {
        // Measured anew each time from what earlier cuts left. With 10 units of data and a segment
        // length of 4, the segments are 4, 4 and 2; the last one finds length >= left and takes
        // the list as it is, without a cut.
        const orv_uint64_t left = orv_sg_measure_buffer(h->remaining_sg_entry);
        *h->current_offset = h->next_offset;
        if (length >= left) {
            *h->sg_entry_p = h->remaining_sg_entry;
            h->remaining_sg_entry = nullptr;
            // Tells the launch loop that its next turn ends the request. next_offset is not moved
            // on, since no segment follows.
            h->all_issued = 1;
            return ORV_OK;
        }
        orv_uint64_t taken = 0;
        orv_sg_entry_t *list = nullptr, *last = nullptr, *rest = nullptr;
        // Entries made for the cut hang on the holder's shutdown list and so last until
        // detach_holder runs it, not just for this segment.
        orv_status_t st =
            orv_sam_raid_get_next_sg_entry(h->remaining_sg_entry, length, h->agg_shutdown_list, &taken, &list, &last,
                                           &rest);
        if (st == ORV_E_SAM_BAD_SG_LIST) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: RAID Error Invalid sg_entry list.  Too many chunks\n");
            return st;
        }
        if (st != ORV_OK)
            return st;
        *h->sg_entry_p = list;
        h->remaining_sg_entry = rest;
        if (taken != length)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: RAID length_used != segment_length (~u != ~lu) at ~F\n",
                    (orv_uint32_t)taken, length);
        // Advances by what the cut really took, so that offset and remaining list stay in step
        // even if it differs from the length asked for.
        h->next_offset += taken;
        return ORV_OK;
    }
    case ORV_SAM_OP_SET_LENGTH:
        // Set length is not split: the request's own offset and length go to the one pass
        // unchanged.
        h->all_issued = 1;
        return ORV_OK;
    case ORV_SAM_OP_VERIFY_PARITY:
        *h->current_offset = h->next_offset;
        // The same scheme as for data, counted in remaining_length instead of a list. A length
        // equal to the rest goes to the else branch, so no empty segment follows.
        if (length < h->remaining_length) {
            *h->length_p = length;
            h->remaining_length -= length;
            h->next_offset += length;
        } else {
            *h->length_p = h->remaining_length;
            h->all_issued = 1;
        }
        return ORV_OK;
    default:
        return ORV_E_INVAL;
    }
}

// Fits the loop to the dispatcher's two-pointer signature. The status travels as an integer inside
// the second pointer, and the null packet leaves the one in the holder alone.
void launch_adapter(void *packed, void *status)
{
    orv_sam_raid_launch_operation(packed, 0, nullptr, (orv_status_t)(orv_vmoffset_t)status);
}

} // namespace

orv_shutdown_list_t *orv_sam_raid_shutdown_list = nullptr;

// Both freelists must exist before the first request. Only the holders need init and clean hooks,
// for their lock; the attribute sets are initialised on each use.
orv_status_t orv_sam_raid_operation_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_sam_raid_make_freelist(sl, ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_sam_raid_agg_var_holder_t),
                                                 1024, 64, "orv_sam_raid_agg_var_holder_freelist", holder_init,
                                                 holder_clean, &orv_sam_raid_agg_var_holder_freelist);
    if (st != ORV_OK)
        return ORV_E_NOMEM;
    return orv_sam_raid_make_freelist(sl, ORV_FREELIST_FLAG_SLAB_RETRY, INLINE_ATTR_SETS * sizeof(orv_sm_attr_set_t),
                                      1024, 16, "orv_sam_raid_attr_set_freelist", nullptr, nullptr,
                                      &orv_sam_raid_attr_set_freelist);
}

void orv_sam_raid_free_var_holder(orv_sam_raid_agg_var_holder_t *holder)
{
    orv_freelist_put(orv_sam_raid_agg_var_holder_freelist, holder);
}

// Turns S stripes into a token wish D and a minimum M below which the segment should not start. M
// never exceeds D. Example: a healthy RAID 5 write with n = 4 and S = 10 gives D = 10 + 8 = 18 and
// M = 5; if a quarter of the resource level is 10, M rises to 10.
void orv_sam_raid_wish_tokens(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t n,
                              orv_bool_t degraded, orv_uint64_t S, orv_sam_raid_tokens_t *out)
{
    const bool vp = stor_op == ORV_SAM_OP_VERIFY_PARITY, sl = stor_op == ORV_SAM_OP_SET_LENGTH;
    const bool write = stor_op == ORV_SAM_OP_WRITE;
    const orv_uint64_t m = hdr->type == ORV_AGG_TYPE_GRP_RAIDN_LEFT ? hdr->hdr.grp_raidn_left.max_faults : 0;
    orv_uint64_t D = 0, M = 0;
    bool fixed = false;
    out->one_segment = ORV_FALSE;
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1:
        D = vp ? n * S : S;
        break;
    case ORV_AGG_TYPE_RAID0:
        // One token covers ten stripes: 25 stripes give 2 tokens, which pay for 20, and the rest
        // goes into a later segment. Fewer than ten give 0, lifted to 1 below.
        D = S / 10;
        break;
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        if (vp || sl)
            D = (n + 2) * S;
        else if (degraded)
            D = 2 * n * S;
        else if (!write)
            D = S;
        else
            D = (S < 2 ? n + 1 : S + 2 * n) * (grp_raid5_pair(hdr) ? 3 : 1);
        break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        if (vp || sl || degraded)
            D = n * S;
        else if (!write)
            D = S;
        else if (S <= 1)
            D = n + 2 * m;
        else
            D = 2 * (n + 2 * m) + (S - 2) * m;
        break;
    default:
        D = S;
        break;
    }
    if (D == 0)
        D = 1;
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        if (degraded)
            M = 2 * n;
        else if (vp)
            M = n + 3;
        else if (sl)
            M = D;
        else
            M = (n + 1) * (grp_raid5_pair(hdr) && write ? 2 : 1);
        // The wish is lifted to the minimum. A healthy read of one stripe with n = 4 has D = 1 and
        // M = 5, so it asks for 5.
        D = max64(D, M);
        break;
    case ORV_AGG_TYPE_RAID1:
        if (vp) {
            M = n;
            D = max64(D, n);
            break;
        }
        M = op_min64(D, 5);
        break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        // A set length needs its whole wish at once, so the minimum equals it and no lifting is
        // needed.
        M = sl ? D : vp ? n : n + m;
        if (!sl)
            D = max64(D, M);
        // Groups with one component more than max_faults pay a flat single token for a healthy
        // write, whatever its size. one_segment makes the loop issue all the remaining data at
        // once, as a single token says nothing about stripes.
        if (!degraded && write && hdr->hdr.grp_raidn_left.rg_width == m + 1) {
            D = M = 1;
            fixed = true;
            out->one_segment = ORV_TRUE;
        }
        break;
    default:
        M = op_min64(D, 5);
        break;
    }
    // On a healthy map a larger minimum is asked for, up to a quarter of the resource level but
    // not above the wish. Degraded requests keep the small minimum, and so does the flat one-token
    // write.
    const orv_uint64_t quarter = orv_sam_get_resource_level() / 4;
    if (!degraded && !fixed && M < quarter)
        M = op_min64(quarter, D);
    out->n = n;
    out->stripes = S;
    out->wish = clamp32(D);
    out->minimum = clamp32(M);
}

// The way back from granted tokens T to stripes K, which decides how long the segment may be. The
// grant may be smaller than the wish, so K may be below the S that the wish was made for.
orv_uint64_t orv_sam_raid_stripes_for_tokens(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t n,
                                             orv_bool_t degraded, orv_uint32_t T)
{
    const bool vp = stor_op == ORV_SAM_OP_VERIFY_PARITY, sl = stor_op == ORV_SAM_OP_SET_LENGTH;
    const bool write = stor_op == ORV_SAM_OP_WRITE;
    // data_comps may return 0, and n is a divisor below.
    if (n == 0)
        n = 1;
    orv_uint64_t K = 0;
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1:
        K = vp ? T / n : 10ull * T;
        // Multiplied in 64 bits, since ten times a large 32-bit token count would wrap.
        break;
    case ORV_AGG_TYPE_RAID0:
        K = 10ull * T;
        break;
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        if (vp || sl)
            K = T / (n + 2);
        else if (degraded) {
            K = T / (2 * n);
            // Holds because the degraded minimum is 2 * n tokens.
            ORV_ASSERT(K > 0);
        } else if (!write)
            K = T;
        else if (T < 2 * n) {
            K = T / n;
            ORV_ASSERT(K > 0);
        } else
            K = T + 2 - 2 * n;
        break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        const orv_uint64_t m = hdr->hdr.grp_raidn_left.max_faults;
        if (vp || sl || degraded) {
            K = T / n;
            ORV_ASSERT(!degraded || K > 0);
        } else if (!write)
            K = T;
        else {
            const orv_uint64_t w = n + 2 * m;
            // Undoes the write formula: T = 30 with n = 8 and m = 2 pays two stripes at 12, and
            // the 6 left over pay three more at 2, so K = 5. With m = 0 nothing is added for the
            // remainder, which also avoids dividing by zero.
            orv_uint64_t left = T, k = 0;
            while (k < 2 && left >= w) {
                left -= w;
                k++;
            }
            K = k + (left != 0 && m != 0 ? left / m : 0);
        }
        break;
    }
    default:
        K = T;
        break;
    }
    return K != 0 ? K : 1; /* a grant always covers one stripe */
}

orv_status_t orv_sam_raid_operation(orv_sam_packed_args_t *packed)
{
    orv_sam_map_ccaps_t *map = packed->map_ccaps;
    const orv_agg_layout_hdr_t *hdr = &map->full_map.layout_hdr;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (ops == nullptr)
        return ORV_E_NOT_SUPPORTED;
    ORV_ASSERT(map->full_map.components.size <= 0xffff);
    const orv_uint16_t stor_op = packed->stor_op;
    /* Read before the hand-off: an asynchronous request may be gone after it. */
    const bool async = packed->callback != nullptr;
    bool shortened = false;
    orv_uint64_t usable = packed->length;
    orv_status_t st = ORV_OK;
    // Asks the layout whether the range touches components that do not exist yet. For a partly
    // created range, usable receives the length of the created prefix.
    if (ops->detect_not_created_comps != nullptr)
        st = ops->detect_not_created_comps(stor_op, hdr, map->full_map.components.size, packed->offset, packed->length,
                                           &usable);
    if (st != ORV_OK) {
        // Only a read can be answered with zeros, and only if the caller did not forbid it.
        // Everything else fails before any holder is attached.
        if (stor_op != ORV_SAM_OP_READ || (packed->flags & ORV_SAM_RAID_F_NO_SPOOF))
            return st == LENGTH_IN_UNCREATED ? ORV_E_SAM_COMP_NOT_CREATED : st;
        // The whole range is uncreated, so the buffer is zeroed here and nothing is queued. The
        // special status tells the caller that the request is complete without a pass.
        if (st == LENGTH_IN_UNCREATED) {
            auto *r = static_cast<orv_sam_read_res_t *>(packed->res);
            r->status = 0;
            r->bytes_read = packed->length;
            orv_status_t z = orv_sg_mem_zero((orv_uint32_t)packed->length, packed->sg_list);
            return z != ORV_OK ? z : ORV_E_SAM_READ_SPOOFED;
        }
        if (st != ORV_E_SAM_COMP_NOT_CREATED) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: RAID operation unexpected failure for ~I (~E)\n",
                    &packed->obj_id, st);
            return st;
        }
        shortened = true;
    }
    auto *h = static_cast<orv_sam_raid_agg_var_holder_t *>(orv_freelist_get(orv_sam_raid_agg_var_holder_freelist));
    if (h == nullptr)
        return ORV_E_NOMEM;
    // Stops at the lock, which must keep its state from one use to the next. A field that has to
    // start at zero must be declared before it.
    memset((void *)h, 0, offsetof(orv_sam_raid_agg_var_holder_t, var_holder_lock));
    h->asc_index = h->inline_asc_index;
    h->asc_state = h->inline_asc_state;
    // Published under the same lock that detach_holder takes to withdraw it.
    orv_mutex_lock(&orv_sam_tracking_list_lock);
    packed->raid_agg_var_holder = h;
    orv_mutex_unlock(&orv_sam_tracking_list_lock);
    if (has_data(stor_op) && (st = orv_shutdown_list_create(0, &h->agg_shutdown_list)) != ORV_OK)
        goto fail;
    if (shortened) {
        /* Only the created prefix is read; the finish puts the rest back as zeros. */
        h->read_shortened = 1;
        h->requested_length = packed->length;
        h->requested_sg = packed->sg_list;
        // With usable at 0 the list stays null, and the launch loop runs no pass for a null list.
        packed->sg_list = nullptr;
        packed->length = usable;
        orv_uint64_t taken = 0;
        orv_sg_entry_t *list = nullptr, *last = nullptr, *rest = nullptr;
        if (usable != 0 && (st = orv_sam_raid_get_next_sg_entry(h->requested_sg, usable, h->agg_shutdown_list, &taken,
                                                                &list, &last, &rest)) != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: raid_operatio(): Failed to shorten read.  Error: ~E\n",
                    st);
            goto fail;
        }
        packed->sg_list = list;
    }
    // The order matters: fill_holder records the list as shortened above, and prepare_attributes
    // works on the attribute pointers that fill_holder stored.
    if ((st = fill_holder(packed, h)) != ORV_OK || (st = prepare_attributes(packed, h)) != ORV_OK)
        goto fail;
    switch (stor_op) {
    case ORV_SAM_OP_READ:
        static_cast<orv_sam_read_res_t *>(packed->res)->bytes_read = 0;
        static_cast<orv_sam_read_res_t *>(packed->res)->status = 0;
        break;
    case ORV_SAM_OP_WRITE:
        static_cast<orv_sam_write_res_t *>(packed->res)->bytes_written = 0;
        static_cast<orv_sam_write_res_t *>(packed->res)->status = 0;
        break;
    case ORV_SAM_OP_VERIFY_PARITY:
        static_cast<orv_sam_verify_parity_res_t *>(packed->res)->status = 0;
        break;
    case ORV_SAM_OP_SET_LENGTH:
        static_cast<orv_sam_setattr_res_t *>(packed->res)->status = 0;
        break;
    default:
        break;
    }
    // Cleared before the hand-off; doing it afterwards could erase the finish's mark and leave the
    // caller waiting for good.
    packed->done = 0;
    // The queue element is part of the holder, so it can serve one queued launch at a time. It is
    // free again when the loop runs, and the pass's closure reuses it.
    orv_sock_alt_dispatch_noalloc(&h->dispatch_elem, launch_adapter, packed, nullptr);
    if (async)
        return ORV_E_IN_PROGRESS;
    orv_mutex_lock(&packed->packed_lock);
    // The loop guards against wake-ups without a finish, and against a finish that came before the
    // wait.
    while (packed->done == 0)
        orv_cond_wait(&packed->packed_cond, &packed->packed_lock);
    orv_mutex_unlock(&packed->packed_lock);
    return orv_sam_check_operation_status(packed, packed->first_error);
fail:
    // The saved length and list live in the holder, so they are put back before detach_holder
    // releases it.
    if (h->read_shortened != 0) {
        packed->length = h->requested_length;
        packed->sg_list = h->requested_sg;
    }
    detach_holder(packed);
    return st;
}

void orv_sam_raid_launch_operation_adapter(void *packed, void *status) { launch_adapter(packed, status); }

// Entered from the queue at the start and after a pass, and directly by the token manager with a
// grant. Each turn either ends the request, returns because something is pending, or runs one
// segment. Failures inside set status and continue, so that they all leave through the test at the
// top.
void orv_sam_raid_launch_operation(void *arg, orv_uint64_t, orv_sam_raid_rsrc_packet_t *packet, orv_status_t status)
{
    auto *packed = static_cast<orv_sam_packed_args_t *>(arg);
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    const orv_agg_layout_hdr_t *hdr = &packed->map_ccaps->full_map.layout_hdr;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    const orv_uint16_t stor_op = packed->stor_op;
    // A late grant is kept in the holder; the loop then sizes the segment again and calls acquire
    // with that packet in place.
    if (packet != nullptr)
        h->packet = packet;
    for (;;) {
        // SETATTR takes no tokens and has one pass: the first turn sets all_issued and runs it,
        // the next one finishes.
        if (stor_op == ORV_SAM_OP_SETATTR) {
            if (h->all_issued != 0) {
                /* The outcome is in the result record; a pass that failed
                 * before writing it leaves its status there. */
                auto *r = static_cast<orv_sam_setattr_res_t *>(packed->res);
                if (status != ORV_OK && status != ORV_E_IN_PROGRESS && r->status == 0)
                    r->status = (orv_uint32_t)status;
                finish_request(packed, ORV_OK);
                return;
            }
            h->all_issued = 1;
        } else {
            // Reached with an error from any step, or after the last segment. The request's fields
            // are restored before finish_request, which measures a read against them and may hand
            // the request back.
            if (status != ORV_OK || h->all_issued != 0) {
                restore_request(packed, h);
                if (status == ORV_E_IN_PROGRESS)
                    return;
                finish_request(packed, status);
                return;
            }
            const orv_bool_t degraded = packed->map_ccaps->full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL;
            const orv_uint32_t n = data_comps(ops, hdr);
            // Set length is priced as one stripe, and only for the parity layouts accepted here.
            orv_uint64_t S = 1;
            if (stor_op == ORV_SAM_OP_SET_LENGTH) {
                if (hdr->type != ORV_AGG_TYPE_RAID5_LEFT && !grouped(hdr->type)) {
                    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam (~F): set length on invalid layout type: ~hu\n",
                            (orv_uint16_t)hdr->type);
                    status = ORV_E_INVAL;
                    continue;
                }
            } else {
                // Counts what is left, not the whole request, so the wish shrinks as segments
                // complete.
                const orv_uint64_t left = stor_op == ORV_SAM_OP_VERIFY_PARITY
                                              ? h->remaining_length
                                              : orv_sg_measure_buffer(h->remaining_sg_entry);
                orv_status_t st = ops->calculate_number_of_stripes == nullptr
                                      ? (orv_status_t)ORV_E_SAM_RAID_NOT_SUPPORTED
                                      : ops->calculate_number_of_stripes(
                                            hdr, (orv_uint16_t)packed->map_ccaps->full_map.components.size,
                                            h->next_offset, left, &S);
                if (st != ORV_OK) {
                    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: RAID failed at ~F with error (~E)\n", st);
                    status = st;
                    continue;
                }
            }
            orv_sam_raid_tokens_t tk;
            orv_sam_raid_wish_tokens(stor_op, hdr, n, degraded, S, &tk);
            orv_status_t st = orv_sam_raid_resource_acquire(orv_sam_raid_rsrc_ctrl, tk.wish, tk.minimum,
                                                            orv_sam_raid_launch_operation, packed, 0, &h->packet);
            if (orv_sam_trace_on(SPLIT))
                orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__RAID_SPLIT_OP, packed->seqnum, tk.wish,
                                                        tk.minimum,
                                                        st == ORV_OK && h->packet != nullptr ? h->packet->num_toks : 0,
                                                        (orv_uint32_t)st);
            if (st == ORV_E_IN_PROGRESS)
                return; /* the grant re-enters the loop */
            if (st != ORV_OK) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: Raid ~F encountered error (~E)\n", st);
                status = st;
                continue;
            }
            ORV_ASSERT(h->packet != nullptr && h->packet->num_toks > 0);
            const orv_uint32_t T = h->packet->num_toks;
            h->packet->num_toks_used = 0;
            const orv_uint64_t K = orv_sam_raid_stripes_for_tokens(stor_op, hdr, n, degraded, T);
            orv_uint64_t W = 0;
            if (ops->get_stripe_data_width == nullptr || ops->get_stripe_data_width(hdr, &W) != ORV_OK)
                W = (orv_uint64_t)n * (ops->get_stripe_unit_size != nullptr ? ops->get_stripe_unit_size(hdr) : 0);
            // W * K is the plain size, such as 5 stripes of 256 KB for 1280 KB. The layout may
            // adjust it to the current offset; if its hook is absent or fails, L is set again
            // because the hook may have written to it.
            orv_uint64_t L = W * K;
            if (ops->calculate_io_size_hint == nullptr || ops->calculate_io_size_hint(hdr, h->next_offset, W * K, &L) !=
                                                              ORV_OK)
                L = W * K;
            if (tk.one_segment)
                L = ~0ull;
            if ((st = cut_segment(packed, h, L)) != ORV_OK) {
                status = st;
                continue;
            }
        }
        /* Run the segment. */
        orv_status_t st = ORV_OK;
        // Empty input needs no pass. A parity check over nothing reports good parity, since no
        // pass will write the result.
        if (has_data(stor_op) && *h->sg_entry_p == nullptr)
            st = ORV_OK;
        else if (stor_op == ORV_SAM_OP_VERIFY_PARITY && *h->length_p == 0)
            static_cast<orv_sam_verify_parity_res_t *>(packed->res)->parity_ok = 1;
        else
            st = orv_sam_raid_agg_machine(packed);
        if (st == ORV_E_IN_PROGRESS)
            return; /* the pass's end re-enters the loop */
        // Success leaves status at ORV_OK and the loop goes on to the next segment, or ends if all
        // were issued.
        if (st != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "~F orv_sam_raid_agg_machine() failed with ~E\n", st);
            status = st;
        }
    }
}

// Called at the end of a pass that went pending. It queues the loop instead of calling it, so the
// pass can unwind first and many segments do not nest on one stack.
void orv_sam_raid_agg_machine_closure(orv_sam_packed_args_t *packed, orv_status_t status)
{
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    ORV_ASSERT(h != nullptr);
    orv_sock_alt_dispatch_noalloc(&h->dispatch_elem, launch_adapter, packed, (void *)(orv_vmoffset_t)status);
}

// Completion for requests with a callback. A synchronous request has the same status check made by
// its own waiting thread at the end of orv_sam_raid_operation. While the check reports in
// progress, nothing is finished here.
orv_status_t orv_sam_raid_agg_closure(orv_sam_packed_args_t *packed, orv_status_t status)
{
    status = orv_sam_check_operation_status(packed, status);
    if (status == ORV_E_IN_PROGRESS)
        return status; /* the error report calls back */
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_DONE, ORV_SAM_TRACE_MSG_SAM__AGG_CB, packed->seqnum, (orv_uint32_t)status);
    /* Statistics, the stop record, read-verify-parity, the callback. */
    orv_sam_finish_call(packed, status);
    return status;
}
