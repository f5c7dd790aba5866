/* RAID 1 read-verify-parity (see orv_sam_raid_raid1_rvp.h). */
#include "storage/sam/raid/orv_sam_raid_raid1_rvp.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"

namespace {

// Compares the replicas of a range after a read has fetched them. The prepare step runs before the
// read and hangs a zeroed buffer on packed->rvp. The completion step runs after it, first checking
// the copies in that buffer against each other and then the caller's scatter list against the
// first of them. The verdict is left in packed->rvp and in the read result, while the status
// passed in is handed back unchanged. For the grouped layout the list is walked one stripe unit at
// a time through the list comparison helper, whose cursor carries the position from one call to
// the next.
typedef orv_uint64_t u64;
constexpr orv_mem_pool_id_t RAID1_RVP_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t RAID1_RVP_SET = ORV_SAM_TRACE_SET_RAID_MACHINES;
constexpr orv_status_t E_NOT_IMPLEMENTED = 49;
constexpr orv_status_t E_SHORT_LIST = 22;

void inconsistent(orv_sam_packed_args_t *packed, u64 offset, u64 length)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "SAM: RAID1 Parity possibly inconsistent for ~I at offset: ~lu length: ~lu\n",
            &packed->obj_id, offset, length);
}

/* The replicas the layout keeps: r for RAID 1, the group width (at most
 * the component count) for RAID 10. */
orv_uint64_t raid1_rvp_replicas(const orv_agg_layout_hdr_t &hdr)
{
    // Takes the smaller of the two for the grouped layout, so a group 2 wide over 6 components
    // gives 2 replicas, not 6. Other layout types have no replica count here and panic.
    switch (hdr.type) {
    case ORV_AGG_TYPE_RAID1:
        return hdr.hdr.raid1.num_comps;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        return hdr.hdr.grp_raid5_left.num_comps < hdr.hdr.grp_raid5_left.rg_width ? hdr.hdr.grp_raid5_left.num_comps
                                                                                   : hdr.hdr.grp_raid5_left.rg_width;
    default:
        orv_panic("SAM: Unknown aggregation type");
    }
    return 0;
}

// The offset serves the warnings alone; no comparison depends on it, so a request without args can
// be checked and is reported at offset 0.
u64 raid1_rvp_read_offset(const orv_sam_packed_args_t *packed)
{
    return packed->args != nullptr ? static_cast<const orv_sam_read_args_t *>(packed->args)->offset : 0;
}

} // namespace

orv_status_t orv_sam_raid_raid1_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    if (rvp == nullptr)
        return ORV_E_INVAL;
    const u64 L = packed->length;
    // A zero-length read allocates nothing. If rvp->buffer is still null at completion, that step
    // returns at its first test without giving a verdict.
    if (L == 0)
        return ORV_OK;
    const u64 r = raid1_rvp_replicas(packed->map_ccaps->full_map.layout_hdr);
    // Replica 0 lands in the caller's own list, so room is needed for the others only: 3 replicas
    // of a 4096-byte read take 8192 bytes. The test on r keeps r - 1 from wrapping when r is 0.
    const u64 size = (r > 1 ? r - 1 : 0) * L;
    // buffer_size is a signed 32-bit field, so a larger product could not be stored in it.
    if (size > 0x7fffffffull)
        return ORV_E_NOMEM;
    // One byte is allocated even when there is a single replica. A non-null buffer is what tells
    // the completion step that preparation took place, and with n below 2 it then compares nothing
    // and reports the data consistent.
    rvp->buffer = orv_malloc_zero(size != 0 ? size : 1, RAID1_RVP_POOL);
    if (rvp->buffer == nullptr)
        return ORV_E_NOMEM;
    rvp->buffer_pos = static_cast<char *>(rvp->buffer);
    rvp->buffer_size = (orv_int32_t)(size != 0 ? size : 1);
    orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_PREP_READ_VERIFY_PARITY, packed->seqnum, L, r, size);
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid1_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    if (rvp == nullptr || rvp->buffer == nullptr)
        return status;
    // Starts at 1 and can only be lowered below. The RAID 1 loops also test it, which ends them at
    // the first difference.
    rvp->consistent = 1;
    const orv_agg_layout_hdr_t &hdr = packed->map_ccaps->full_map.layout_hdr;
    const u64 n = raid1_rvp_replicas(hdr), L = packed->length, offset = raid1_rvp_read_offset(packed);
    // Replica k starts (k - 1) * L bytes into the buffer, so with L = 4096 replica 2 is at 4096.
    // Once replicas 2 and up equal replica 1, comparing replica 0 with replica 1 alone settles
    // them all.
    const char *copy1 = static_cast<const char *>(rvp->buffer);
    /* The copies in the buffer: replicas 2 and on against replica 1. */
    for (u64 k = 2; k < n && rvp->consistent; k++)
        if (memcmp(copy1, copy1 + (k - 1) * L, L) != 0) {
            rvp->consistent = 0;
            inconsistent(packed, offset, L);
        }
    /* Then the caller's data, replica 0 (a single copy has nothing to
     * compare with: its buffer holds no replica). */
    const bool compare = n >= 2 && rvp->consistent;
    if (compare && hdr.type == ORV_AGG_TYPE_RAID1) {
        const orv_sg_entry_t *e = packed->sg_list;
        // A list of one entry exactly as long as the read needs a single memcmp; any other shape
        // is walked entry by entry.
        if (e != nullptr && e->next == nullptr && e->chunk_size == L) {
            if (memcmp(e->buffer, copy1, L) != 0)
                rvp->consistent = 0;
        } else {
            u64 at = 0;
            for (; e != nullptr && at < L && rvp->consistent; e = e->next) {
                // The last entry may be longer than what is left of the read, so the count is
                // clamped: with L = 10 and entries of 6 and 8 bytes, 6 and then 4 bytes are
                // compared.
                const u64 n_bytes = e->chunk_size < L - at ? e->chunk_size : L - at;
                if (e->buffer != nullptr && memcmp(e->buffer, copy1 + at, n_bytes) != 0)
                    rvp->consistent = 0;
                // Advances for an entry without a buffer too, which keeps the entries after it
                // lined up with their place in copy1.
                at += n_bytes;
            }
        }
        if (!rvp->consistent)
            inconsistent(packed, offset, L);
    } else if (compare && packed->sg_list != nullptr) {
        /* RAID 10: stripe by stripe, each marked when it differs. */
        const u64 su = hdr.hdr.grp_raid5_left.stripe_unit;
        // A copy of the head entry, because the cursor is overwritten after each piece and the
        // caller's list must stay as it is.
        rvp->cursor = *packed->sg_list;
        // Unlike the RAID 1 walk this one goes on after a difference, so that each differing piece
        // gets its own bit. With su = 64 KiB and L = 100 KiB the pieces are 64 and 36 KiB. A
        // stripe unit of 0 would never advance at, hence the test.
        for (u64 at = 0, i = 0; su != 0 && at < L; at += su, i++) {
            const u64 piece = L - at < su ? L - at : su;
            orv_uint32_t same = 1;
            orv_sg_entry_t next{};
            orv_status_t st = orv_sam_raid_raid1_mem_cmp_with_sg(packed, &rvp->cursor, copy1 + at, piece, &same, &next);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_WARNING, 2, "SAM: raid1_mem_cmp_with_sg failed with: ~E\n", st);
                break;
            }
            rvp->cursor = next;
            if (!same) {
                // Bit i counts pieces from the start of this read; the warning adds
                // first_stripe_index to it to name the stripe within the object.
                rvp->consistent = 0;
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "SAM: RAID10 Parity possibly inconsistent for ~I at stripe_index:~lu SAM OP: ~lu:~lu\n",
                        &packed->obj_id, rvp->first_stripe_index + i, offset, L);
                (void)orv_vl_bitmap_set(&rvp->stripe_bitmap, (orv_uint32_t)i);
            }
        }
    }
    // The mismatch is stored in the record and, when there is one, in the read result. A caller
    // that looks at the return value alone will not see it.
    if (!rvp->consistent) {
        rvp->status = ORV_E_SAM_PARITY_MISMATCH;
        if (packed->res != nullptr)
            static_cast<orv_sam_read_res_t *>(packed->res)->status = ORV_E_SAM_PARITY_MISMATCH;
    }
    orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_COMPLETE_RVP, packed->seqnum, rvp->consistent, n,
                     status);
    return status;
}

orv_status_t orv_sam_raid_raid1_analyze_read_verify_parity(orv_sam_packed_args_t *, void *)
{
    return E_NOT_IMPLEMENTED;
}

orv_status_t orv_sam_raid_raid1_mem_cmp_with_sg(orv_sam_packed_args_t *packed, const orv_sg_entry_t *cursor,
                                                const void *buffer, orv_uint64_t length, orv_uint32_t *same,
                                                orv_sg_entry_t *next)
{
    // packed supplies just the sequence number for the traces, so it may be null.
    const orv_uint32_t uniq = packed != nullptr ? packed->seqnum : 0;
    orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG__START, uniq, length);
    *same = 1;
    // *next is not written on this path, so the caller must not take it as the new cursor.
    if (buffer == nullptr || cursor == nullptr) {
        *same = 0;
        return ORV_E_INVAL;
    }
    const char *b = static_cast<const char *>(buffer);
    u64 left = length;
    // Works on a local copy, so an entry used in part is shortened in *next and not in the
    // caller's list.
    orv_sg_entry_t e = *cursor;
    for (;;) {
        // Reached for a length of 0 alone: the branch that loops takes strictly less than left.
        // The cursor is then handed back unmoved.
        if (left == 0) {
            *next = e;
            break;
        }
        // With entries of 4 and 8 bytes and a length of 6, this branch compares 4 bytes and moves
        // on, then the last branch compares 2 and leaves an entry of 6. A difference does not end
        // the walk, because *next must still end up length bytes further on.
        if (e.chunk_size < left) {
            /* The whole entry, and on to the next. */
            orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG_CASE1, uniq, e.chunk_size);
            if (e.chunk_size != 0 && memcmp(e.buffer, b, e.chunk_size) != 0)
                *same = 0;
            b += e.chunk_size;
            left -= e.chunk_size;
            // Bytes remain but the list has run out. A zeroed cursor, as left by an earlier call
            // that used up the list, also ends here.
            if (e.next == nullptr) {
                *same = 0;
                *next = orv_sg_entry_t{};
                orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG__STOP, uniq, left);
                return E_SHORT_LIST;
            }
            e = *e.next;
        } else if (e.chunk_size == left) {
            // The entry ends together with the range, so the next call starts at the following
            // entry, or at a zeroed one when there is none.
            orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG_CASE2, uniq, left);
            if (memcmp(e.buffer, b, left) != 0)
                *same = 0;
            *next = e.next != nullptr ? *e.next : orv_sg_entry_t{};
            break;
        } else {
            orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG_CASE3, uniq, left);
            if (memcmp(e.buffer, b, left) != 0)
                *same = 0;
            *next = e;
            // The unread tail of this entry becomes the next cursor; its next link was copied
            // along with the entry.
            next->buffer = static_cast<char *>(e.buffer) + left;
            next->chunk_size = e.chunk_size - left;
            break;
        }
    }
    orv_sam_trace_64(RAID1_RVP_SET, ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG__STOP, uniq, *same);
    return ORV_OK;
}
