/* The read-verify-parity frame (see orv_sam_raid_rvp.h). */
#include "storage/sam/raid/orv_sam_raid_rvp.h"

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Carries a verified read from its preparation to the release of its memory. The prepare step
// either attaches a record to packed->rvp or clears the verify flag, after which the read goes on
// as an ordinary one. Stripe creation then takes consecutive slices of the record's buffer, with
// buffer_pos as the shared cursor. Completion runs the layout's compare step, then its analyse
// step, and frees everything unless the analysis answers ORV_E_IN_PROGRESS. In that case the
// closure does the freeing and ends the caller's read.
constexpr orv_uint32_t RVP_CALLS = ORV_SAM_TRACE_SET_CALLS;
constexpr orv_mem_pool_id_t RVP_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
// Bitmap arrays go back to this pool, records and buffers to RVP_POOL; each free has to name the
// matching pool and size.
constexpr orv_mem_pool_id_t BITMAP_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_status_t RVP_E_NOT_IMPLEMENTED = 49;

/* The layout's record when the map's type has one. */
const orv_sam_raid_layout_ops_and_params_t *layout_ops(const orv_sam_packed_args_t *packed)
{
    return orv_sam_raid_get_layout_ops_and_params(&packed->map_ccaps->full_map.layout_hdr);
}

orv_sam_read_checksum_t **args_checksum(orv_sam_packed_args_t *packed)
{
    // Gives the address of the field rather than the record, so that freeing through it also
    // clears the pointer in the arguments.
    return packed->args != nullptr ? &static_cast<orv_sam_read_args_t *>(packed->args)->read_checksum : nullptr;
}

void free_bitmap(orv_vl_bitmap_t *bm)
{
    // The byte size is rebuilt from array_len, and both fields are reset afterwards, so a second
    // call on the same bitmap does nothing.
    if (bm->array != nullptr)
        orv_free(bm->array, (size_t)bm->array_len * sizeof *bm->array, BITMAP_POOL);
    bm->array = nullptr;
    bm->array_len = 0;
}

void drop_verification(orv_sam_packed_args_t *packed) { packed->flags &= ~ORV_SAM_FLAG_READ_VERIFY_PARITY; }

/* Every exit of the prepare step leaves a record of which it was. */
orv_status_t prepare_exit(const orv_sam_packed_args_t *packed, orv_uint32_t exit, orv_status_t status)
{
    // Exits 1, 2, 3 and 6 mean success without verification, 13 success with it, and the others a
    // failure.
    orv_sam_trace_64(RVP_CALLS, ORV_SAM_TRACE_MSG_SAM__PREP_READ_VERIFY_PARITY, packed->seqnum, exit,
                     (orv_uint64_t)status);
    return status;
}

/* A failed prepare leaves nothing behind and the read unverified. */
orv_status_t prepare_failed(orv_sam_packed_args_t *packed, orv_uint32_t exit, orv_status_t status)
{
    // The buffer is set only if the layout's step got as far as allocating it, so each part is
    // tested before it is freed. Exits 4, 5 and 7 happen before a new record is attached.
    drop_verification(packed);
    if (orv_sam_read_checksum_t **c = args_checksum(packed))
        orv_sam_raid_free_read_checksum(c);
    if (orv_sam_raid_rvp_t *rvp = packed->rvp) {
        if (rvp->buffer != nullptr)
            orv_free(rvp->buffer, (size_t)rvp->buffer_size, RVP_POOL);
        free_bitmap(&rvp->stripe_bitmap);
        orv_free(rvp, sizeof *rvp, RVP_POOL);
        packed->rvp = nullptr;
    }
    return prepare_exit(packed, exit, status);
}

} // namespace

orv_status_t orv_sam_raid_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed)
{
    const orv_sam_raid_layout_ops_and_params_t *ops = layout_ops(packed);
    const orv_agg_layout_hdr_t *hdr = &packed->map_ccaps->full_map.layout_hdr;
    const orv_uint16_t count = (orv_uint16_t)packed->map_ccaps->full_map.components.size;
    if (ops == nullptr) {
        drop_verification(packed);
        return prepare_exit(packed, 1, ORV_OK);
    }
    if (packed->length == 0) {
        drop_verification(packed);
        return prepare_exit(packed, 2, ORV_OK);
    }
    if (packed->map_ccaps->full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL) {
        drop_verification(packed);
        return prepare_exit(packed, 3, ORV_OK);
    }
    orv_status_t st;
    // Only the start is compared. If the layout rounds an offset of 65536 down to a stripe start
    // of 0, the two differ and the read fails instead of going on unverified.
    if (ops->calculate_stripe_boundaries != nullptr) {
        orv_uint64_t start = 0, length = 0;
        if ((st = ops->calculate_stripe_boundaries(hdr, count, packed->offset, packed->length, 1, &start,
                                                   &length)) != ORV_OK)
            return prepare_failed(packed, 4, st);
        if (start != packed->offset)
            return prepare_failed(packed, 5, ORV_E_SAM_UNALIGNED_RANGE);
    }
    // Tested before the allocation, so this exit has no record to free.
    if (ops->prepare_for_read_verify_parity == nullptr) {
        drop_verification(packed);
        return prepare_exit(packed, 6, ORV_OK);
    }
    auto *rvp = static_cast<orv_sam_raid_rvp_t *>(orv_malloc_zero(sizeof(orv_sam_raid_rvp_t), RVP_POOL));
    if (rvp == nullptr)
        return prepare_failed(packed, 7, ORV_E_NOMEM);
    // Attached at once: from here on prepare_failed finds the record through the request and frees
    // it on every later failure.
    packed->rvp = rvp;
    rvp->args_p = packed->args;
    rvp->res_p = packed->res;
    if (ops->calculate_number_of_stripes == nullptr)
        return prepare_failed(packed, 8, ORV_E_INVAL);
    orv_uint64_t stripes = 0;
    if ((st = ops->calculate_number_of_stripes(hdr, count, packed->offset, packed->length, &stripes)) != ORV_OK)
        return prepare_failed(packed, 9, st);
    // num_stripes has 32 bits, so a count of 4294967296 is refused rather than cut to 0.
    if (stripes > 0xffffffffull)
        return prepare_failed(packed, 10, ORV_E_INVAL);
    rvp->num_stripes = (orv_uint32_t)stripes;
    /* Setting the last bit sizes the bitmap; all bits start clear. */
    if (stripes != 0) {
        // The check for zero stripes matters because num_stripes - 1 would wrap to 4294967295. For
        // 10 stripes, bit 9 is set and then cleared, which leaves room for bits 0 to 9.
        if ((st = orv_vl_bitmap_set(&rvp->stripe_bitmap, rvp->num_stripes - 1)) != ORV_OK)
            return prepare_failed(packed, 11, st);
        orv_vl_bitmap_clear(&rvp->stripe_bitmap, rvp->num_stripes - 1);
    }
    // Runs last because the layout's step finds the record, stripe count and bitmap ready in the
    // request.
    if ((st = ops->prepare_for_read_verify_parity(packed)) != ORV_OK)
        return prepare_failed(packed, 12, st);
    return prepare_exit(packed, 13, ORV_OK);
}

orv_status_t orv_sam_raid_setup_rvp_buffer_in_stripe_unit(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_unit_t *unit,
                                                          orv_uint16_t flags, orv_uint32_t length,
                                                          orv_uint32_t trace_type)
{
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    if (rvp == nullptr || rvp->buffer == nullptr || unit == nullptr || unit->place_holder_for_last_entry == nullptr)
        return ORV_E_INVAL;
    /* A slice past the buffer's end would have the device write beyond it. */
    const orv_uint64_t used = (orv_uint64_t)(rvp->buffer_pos - static_cast<char *>(rvp->buffer));
    // Comparing with the space left avoids an overflowing sum. With 8192 bytes and 4096 used, a
    // length of 4096 fits and 4097 is refused. A position before the buffer becomes a huge
    // unsigned value and fails here too.
    if (rvp->buffer_size < 0 || used > (orv_uint64_t)rvp->buffer_size ||
        length > (orv_uint64_t)rvp->buffer_size - used)
        return ORV_E_INVAL;
    orv_sg_entry_t *e = nullptr;
    // The unit and the cursor are still unchanged here, so a failure to get an entry leaves both
    // as they were.
    orv_status_t st = orv_sam_raid_get_sg_entry(&e, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    if (e == nullptr)
        return ORV_E_NOMEM;
    orv_sam_raid_populate_entry(e, rvp->buffer_pos, length, nullptr);
    *unit->place_holder_for_last_entry = e;
    // The placeholder holds the address of the link to fill next. Moving it to the new entry's
    // link lets the next slice be appended without walking the list.
    unit->place_holder_for_last_entry = &e->next;
    // The cursor and both lengths must grow by the same amount, or the next slice would overlap
    // this one or the unit's length would not match its list.
    rvp->buffer_pos += length;
    unit->rvp_length += length;
    unit->comp_length += length;
    unit->flags = (orv_uint8_t)(unit->flags | flags);
    if (orv_sam_trace_on(RVP_CALLS))
        orv_sam_trace_insert__type_data_mix_impl(trace_type, packed->seqnum, used, unit->comp_offset,
                                                 unit->map_index, length, unit->comp_length, flags);
    return ORV_OK;
}

orv_status_t orv_sam_raid_allocate_read_checksum(orv_uint32_t count, orv_sam_read_checksum_t **out)
{
    if (out == nullptr)
        return ORV_E_INVAL;
    // Header and checksums share one block: a count of 8 adds 32 bytes. The free routine
    // recomputes this size from count, so count must not change during the record's life.
    const size_t size = sizeof(orv_sam_read_checksum_t) + (size_t)count * sizeof(orv_uint32_t);
    auto *c = static_cast<orv_sam_read_checksum_t *>(orv_malloc_zero(size, RVP_POOL));
    if (c == nullptr)
        return ORV_E_NOMEM;
    c->checksums = reinterpret_cast<orv_uint32_t *>(c + 1);
    c->count = count;
    *out = c;
    return ORV_OK;
}

void orv_sam_raid_free_read_checksum(orv_sam_read_checksum_t **record)
{
    if (record == nullptr || *record == nullptr)
        return;
    orv_sam_read_checksum_t *c = *record;
    free_bitmap(&c->stripe_bitmap);
    // The extra array is a block of its own, sized by extra_count; whoever attaches one has to set
    // both fields.
    if (c->extra_count != 0 && c->extra_checksums != nullptr)
        orv_free(c->extra_checksums, (size_t)c->extra_count * sizeof(orv_uint32_t), RVP_POOL);
    // The checksums pointer is not freed separately, since it points into this same block.
    orv_free(c, sizeof *c + (size_t)c->count * sizeof(orv_uint32_t), RVP_POOL);
    *record = nullptr;
}

void orv_sam_raid_free_rvp_related_memory(orv_sam_packed_args_t *packed)
{
    if (packed == nullptr)
        return;
    if (orv_sam_raid_rvp_t *rvp = packed->rvp) {
        if (rvp->buffer != nullptr)
            orv_free(rvp->buffer, (size_t)rvp->buffer_size, RVP_POOL);
        rvp->buffer = nullptr;
        rvp->buffer_pos = nullptr;
        rvp->buffer_size = 0;
        free_bitmap(&rvp->stripe_bitmap);
    }
    // The result's checksum field is touched only under this flag, while the arguments' field is
    // handled whenever there are arguments.
    if ((packed->flags & ORV_SAM_FLAG_RESULT_READ_CHECKSUM) && packed->res != nullptr)
        orv_sam_raid_free_read_checksum(&static_cast<orv_sam_read_res_t *>(packed->res)->read_checksum);
    if (orv_sam_read_checksum_t **c = args_checksum(packed))
        orv_sam_raid_free_read_checksum(c);
    // Clearing packed->rvp after the free makes a repeated call harmless for the record.
    if (packed->rvp != nullptr)
        orv_free(packed->rvp, sizeof *packed->rvp, RVP_POOL);
    packed->rvp = nullptr;
}

orv_status_t _orv_sam_raid_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status,
                                                       orv_uint32_t caller_tag)
{
    // Starts as the read's own status, which is returned unchanged when the comparison is skipped.
    orv_status_t outcome = status;
    const auto *res = static_cast<const orv_sam_read_res_t *>(packed->res);
    const orv_sam_raid_layout_ops_and_params_t *ops = layout_ops(packed);
    // A failed read or one that returned no bytes has nothing to compare, so only the release
    // below applies.
    if (status == ORV_OK && res != nullptr && res->status == 0 && ops != nullptr && res->bytes_read != 0 &&
        ops->complete_read_verify_parity != nullptr) {
        outcome = ops->complete_read_verify_parity(packed, status);
        if (outcome == ORV_OK && ops->analyze_read_verify_parity != nullptr) {
            outcome = ops->analyze_read_verify_parity(packed, nullptr);
            // The closure now has charge of the memory and the request, so this path returns
            // without freeing or tracing.
            if (outcome == ORV_E_IN_PROGRESS)
                return outcome;
            /* A layout without a parity report has nothing to send: the
             * comparison's outcome stands. */
            if (outcome == RVP_E_NOT_IMPLEMENTED)
                outcome = ORV_OK;
        }
    }
    orv_sam_raid_free_rvp_related_memory(packed);
    // The result record can still be read here: the release above frees only the checksum record
    // hanging from it.
    orv_sam_trace_64(RVP_CALLS, ORV_SAM_TRACE_MSG_SAM__COMPLETE_READ_VERIFY_PARITY, packed->seqnum,
                     (orv_uint64_t)status, res != nullptr ? res->status : 0, (orv_uint64_t)outcome, caller_tag);
    return outcome;
}

void orv_sam_raid_complete_read_verify_parity_closure(const orv_sam_raid_rvp_report_t *report,
                                                      orv_sam_packed_args_t *packed)
{
    // Copied first, because the request is given up below before the callback runs.
    orv_sam_completion_t cb = packed->callback;
    void *arg1 = packed->arg1;
    const orv_uint64_t arg2 = packed->arg2;
    void *res = packed->res;
    // A missing report counts as success. A failed one is logged, yet the callback still gets
    // ORV_OK, since the read itself delivered its data.
    const orv_status_t rst = report != nullptr ? report->status : ORV_OK;
    if (rst != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "SAM: read_verify_parity_closure. Report Parity for ~I saw: ~E.  Op offset: ~lu length: ~lu\n",
                &packed->obj_id, rst, packed->offset, packed->length);
    orv_sam_raid_free_rvp_related_memory(packed);
    orv_sam_trace_64(RVP_CALLS, ORV_SAM_TRACE_MSG_SAM__COMPLETE_READ_VERIFY_PARITY_CLOSURE, packed->seqnum,
                     res != nullptr ? static_cast<orv_sam_read_res_t *>(res)->status : 0);
    if (cb == nullptr) {
        /* A synchronous read waits on its request, which it releases. */
        orv_mutex_lock(&packed->packed_lock);
        // Set under the lock so that the waiter cannot miss the signal between testing done and
        // going to sleep. The request is not touched after the unlock, as the waiter may release
        // it.
        packed->done = 1;
        orv_cond_signal(&packed->packed_cond);
        orv_mutex_unlock(&packed->packed_lock);
        return;
    }
    orv_sam_put_packed_args(packed);
    cb(arg1, arg2, res, ORV_OK);
}
