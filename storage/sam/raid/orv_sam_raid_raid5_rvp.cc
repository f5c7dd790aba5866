/* RAID 5 read-verify-parity steps (see orv_sam_raid_raid5_rvp.h). */
#include "storage/sam/raid/orv_sam_raid_raid5_rvp.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sm/common/orv_sm_crc32.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_xor.h"

namespace {

typedef orv_uint64_t u64;
constexpr orv_mem_pool_id_t RAID5_RVP_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

// Points into the map held by the request, so the header is valid only as long as that map is.
const orv_agg_layout_hdr_t *layout_of(const orv_sam_packed_args_t *packed)
{
    return &packed->map_ccaps->full_map.layout_hdr;
}

// Ends an asynchronous report and then the read that was waiting for it. The report is the
// closure's to free: the request pointer and the completion record are copied to locals first,
// because both live inside the report and are still needed after the free.
void report_closure(orv_fm_obj_report_parity_res_t *reply, void *r, void *)
{
    auto *report = static_cast<orv_sam_raid_raid5_parity_report_t *>(r);
    orv_sam_packed_args_t *packed = report->packed;
    report->done.status = reply->status;
    const orv_sam_raid_rvp_report_t done = report->done;
    orv_free(report, sizeof *report, RAID5_RVP_POOL);
    orv_sam_raid_complete_read_verify_parity_closure(&done, packed);
}

// Sends the report asynchronously when the request has a callback, otherwise blocks for the reply.
// In the asynchronous case the arguments and the reply both live in r, so r has to stay allocated
// until report_closure has run.
orv_status_t send_default(orv_sam_raid_raid5_parity_report_t *r)
{
    orv_sam_packed_args_t *p = r->packed;
    const bool async = p->callback != nullptr;
    orv_completion_t c = async ? orv_completion_res(report_closure, r, nullptr) : orv_completion_t{};
    orv_status_t st = _orv_fm_obj_report_parity(ORV_FILE_LINE, 0, reinterpret_cast<const char *>(p->realm), 0, 0,
                                                nullptr, 0, nullptr, nullptr, &r->args, c, &r->res);
    // A blocking call has two results, that of the sending and that of the receiver; the
    // receiver's counts only once the sending succeeded. In the asynchronous case the reply is not
    // filled in yet and must not be read here.
    if (st == ORV_OK && !async)
        st = r->res.status;
    return st;
}

/* The stripes' checksums: per stripe its data units, then its parity. */
void checksum_stripes(orv_sam_packed_args_t *packed, u64 u, u64 k, orv_sam_read_checksum_t *out)
{
    const orv_sam_raid_rvp_t *rvp = packed->rvp;
    const unsigned char *parity = static_cast<const unsigned char *>(rvp->buffer);
    // Data bytes of one full stripe. The walk starts at request position 0 as a stripe start, so
    // only the last stripe can be short. With u = 4, k = 2 and a length of 10, the order is units
    // 0-3 and 4-7, parity of 4 bytes, then unit 8-9 and parity of 2 bytes: five checksums.
    const u64 W = u * k;
    u64 at = 0;
    orv_uint32_t n = 0;
    for (orv_uint32_t i = 0; i < rvp->num_stripes && at < packed->length; i++) {
        const u64 r = packed->length - at;
        const u64 in_stripe = r < W ? r : W;
        for (u64 d = 0; d < in_stripe && n < out->count; d += u) {
            const u64 len = in_stripe - d < u ? in_stripe - d : u;
            out->checksums[n++] = orv_sm_crc32_compute_sg_with_skip(packed->sg_list, (orv_uint32_t)(at + d),
                                                                   (orv_uint32_t)len);
        }
        // Parity is as long as the longest data unit of the stripe, which is the first one: a
        // stripe holding less than one unit has equally short parity.
        const u64 plen = in_stripe < u ? in_stripe : u;
        if (n < out->count)
            out->checksums[n++] = orv_sm_crc32_compute_buf(0, parity + i * u, (orv_uint32_t)plen);
        at += in_stripe;
    }
    // Four checksums go into a trace record; places past the end are filled with 0.
    if (orv_sam_trace_on(ORV_SAM_TRACE_SET_RAID_MACHINES))
        for (orv_uint32_t i = 0; i < n; i += 4)
            orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_ANALYZE_RVP_CKSUM,
                             packed->seqnum, out->checksums[i], i + 1 < n ? out->checksums[i + 1] : 0,
                             i + 2 < n ? out->checksums[i + 2] : 0, i + 3 < n ? out->checksums[i + 3] : 0);
}

/* The device of the unit at object offset x (the parity of its stripe
 * when parity is set); 0 when the map has no such component. */
orv_uint64_t device_of(const orv_sam_packed_args_t *packed, const orv_sam_raid_layout_ops_and_params_t *ops, u64 x,
                       bool parity)
{
    // The layout yields the data and the parity component together for one offset, so any offset
    // within the stripe finds its parity. The index is checked against the component count before
    // use, and a failed lookup also gives 0.
    const orv_agg_full_map_t &map = packed->map_ccaps->full_map;
    orv_uint16_t data = 0, par = 0;
    if (ops->get_index_from_offset == nullptr ||
        ops->get_index_from_offset(&map.layout_hdr, x, (orv_uint16_t)map.components.size, &data, &par) != ORV_OK)
        return 0;
    const orv_uint16_t i = parity ? par : data;
    return i < map.components.size ? map.components.data[i].dev_id : 0;
}

} // namespace

// A replaceable send step. ORV_E_IN_PROGRESS means the report now belongs to its closure; after
// any other status the caller still owns it and frees it.
orv_status_t (*orv_sam_raid_raid5_report_parity_send)(orv_sam_raid_raid5_parity_report_t *report) = send_default;



// Allocates the buffer that receives the parity of the stripes being read. It stays attached to
// the request's verification state on success; on failure nothing has been allocated.
orv_status_t orv_sam_raid_raid5_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(layout_of(packed));
    if (rvp == nullptr || ops == nullptr || packed->length == 0)
        return ORV_E_INVAL;
    const orv_agg_layout_hdr_t *hdr = layout_of(packed);
    const orv_uint16_t c = (orv_uint16_t)packed->map_ccaps->full_map.components.size;
    // The last byte of the request is looked up, since only the last stripe can need less than a
    // full unit of parity.
    u64 start = 0, span = 0;
    orv_status_t st =
        ops->calculate_stripe_boundaries(hdr, c, packed->offset + packed->length - 1, 1, 1, &start, &span);
    if (st != ORV_OK)
        return st;
    const u64 u = ops->get_stripe_unit_size(hdr);
    const u64 b = packed->offset + packed->length - start;
    // Each stripe before the last takes a whole unit, the last only as much as its first data unit
    // holds. With 64K units, three stripes and 10K of data in the last one, this is 10K + 2 * 64K
    // = 138K.
    const u64 size = (b < u ? b : u) + u * (rvp->num_stripes > 0 ? rvp->num_stripes - 1 : 0);
    // The size is kept in a signed 32-bit field, so anything larger is refused before allocation.
    if (size > 0x7fffffffull)
        return ORV_E_INVAL;
    rvp->buffer = orv_malloc_zero((size_t)size, RAID5_RVP_POOL);
    if (rvp->buffer == nullptr)
        return ORV_E_NOMEM;
    rvp->buffer_size = (orv_int32_t)size;
    rvp->buffer_pos = static_cast<char *>(rvp->buffer);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_PREP_READ_VERIFY_PARITY,
                     packed->seqnum, packed->offset, packed->length, size);
    return ORV_OK;
}

// Recomputes each stripe's parity from the data read and compares it with the parity read. A
// failure of the setup is returned in place of the incoming status; otherwise that status is
// handed back unchanged, and a mismatch is recorded in the verification state and the read's
// result.
orv_status_t orv_sam_raid_raid5_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    if (rvp == nullptr)
        return ORV_E_INVAL;
    rvp->consistent = 1;
    const orv_agg_layout_hdr_t *hdr = layout_of(packed);
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (ops == nullptr)
        return ORV_E_INVAL;
    u64 W = 0;
    orv_status_t st = ops->get_stripe_data_width(hdr, &W);
    if (st != ORV_OK)
        return st;
    const u64 u = ops->get_stripe_unit_size(hdr);
    if (u == 0 || W == 0)
        return ORV_E_INVAL;
    // Kept for the analysis step, which refuses to run while the unit is zero.
    rvp->stripe_unit = u;
    rvp->first_stripe_index = ops->get_stripe_index(hdr, packed->offset);
    const size_t scratch_size = (size_t)u;
    auto *scratch = static_cast<unsigned char *>(orv_malloc(scratch_size, RAID5_RVP_POOL));
    if (scratch == nullptr)
        return ORV_E_NOMEM;
    // Wraps the one-unit scratch buffer as a single-entry list, the form in which the XOR routine
    // takes its destination.
    orv_sg_entry_t entry = {scratch, 0, nullptr};
    const unsigned char *parity = static_cast<const unsigned char *>(rvp->buffer);
    u64 left = packed->length, at = 0;
    for (orv_uint32_t i = 0; i < rvp->num_stripes && left != 0; i++) {
        const u64 bytes = left < W ? left : W;
        const u64 len = bytes < u ? bytes : u;
        // XOR accumulates into the scratch buffer, so it must start at zero for every stripe or
        // the previous stripe's parity would leak in.
        memset(scratch, 0, (size_t)len);
        entry.chunk_size = (size_t)len;
        // Every unit is folded in from scratch position 0. A short last unit leaves the tail as if
        // it were padded with zeros: with u = 4 and 6 bytes in the stripe, parity bytes 2 and 3
        // come from the first unit alone.
        for (u64 j = 0; j < bytes; j += u) {
            const u64 part = bytes - j < u ? bytes - j : u;
            u64 not_done = 0;
            (void)orv_sam_raid_xor_sg_entries(&entry, 0, packed->sg_list, at + j, part, nullptr, &not_done);
        }
        orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_STRIPE,
                         packed->seqnum, i, bytes, len);
        // Absent parity counts as a mismatch. Only len bytes are compared, as the last stripe's
        // parity may be shorter than a unit.
        if (parity == nullptr || memcmp(scratch, parity, (size_t)len) != 0) {
            rvp->consistent = 0;
            (void)orv_vl_bitmap_set(&rvp->stripe_bitmap, i);
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "SAM: RAID5 Parity possibly inconsistent for ~I at stripe_index:~u SAM OP: ~lu:~lu\n",
                    &packed->obj_id, (unsigned)(rvp->first_stripe_index + i), packed->offset, packed->length);
        }
        // Parity sits one full unit apart in the buffer, the same spacing that checksum_stripes
        // relies on.
        if (parity != nullptr)
            parity += u;
        at += bytes;
        left -= bytes;
    }
    orv_free(scratch, scratch_size, RAID5_RVP_POOL);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP, packed->seqnum,
                     rvp->consistent, packed->length);
    /* A mismatch is the read's outcome, not this step's failure: the
     * analysis still runs. */
    if (rvp->consistent == 0)
        static_cast<orv_sam_read_res_t *>(packed->res)->status = ORV_E_SAM_PARITY_MISMATCH;
    return status;
}

// Compares this read's checksums with those of an earlier read, if the caller supplied them, and
// reports at most one inconsistent stripe. It needs the results of the completion step. A report
// that cannot be delivered is logged and does not fail the read.
orv_status_t orv_sam_raid_raid5_analyze_read_verify_parity(orv_sam_packed_args_t *packed, void *)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    if (rvp == nullptr)
        return ORV_E_INVAL;
    auto *args = static_cast<orv_sam_read_args_t *>(packed->args);
    const orv_sam_read_checksum_t *prev = args != nullptr ? args->read_checksum : nullptr;
    const bool keep = (packed->flags & ORV_SAM_FLAG_RESULT_READ_CHECKSUM) != 0;
    // With no earlier checksums and matching parity there is nothing to compare or report.
    if (prev == nullptr && rvp->consistent != 0)
        return ORV_OK;
    const orv_agg_layout_hdr_t *hdr = layout_of(packed);
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (ops == nullptr || rvp->stripe_unit == 0)
        return ORV_E_INVAL;
    const u64 k = ops->get_data_comp_num_per_parity_stripe(hdr), u = rvp->stripe_unit;
    auto *res = static_cast<orv_sam_read_res_t *>(packed->res);
    orv_sam_read_checksum_t *cur = nullptr;
    // One checksum for each stripe's parity plus one for each data unit, a partial unit counting
    // as whole.
    orv_status_t st = orv_sam_raid_allocate_read_checksum(
        (orv_uint32_t)(rvp->num_stripes + (packed->length + u - 1) / u), &cur);
    if (st != ORV_OK)
        return st;
    // The bitmap moves to the checksum record; clearing the source leaves it with a single owner.
    if (rvp->consistent == 0) {
        cur->stripe_bitmap = rvp->stripe_bitmap;
        rvp->stripe_bitmap = {};
    }
    checksum_stripes(packed, u, k, cur);
    orv_status_t outcome = ORV_OK;
    /* At most one stripe is reported. */
    orv_sam_raid_raid5_parity_report_t *r = nullptr;
    // Transient means an earlier read supplied checksums and parity matches now; the stripe then
    // comes from the earlier bitmap. Persistent means parity still mismatches and the caller asked
    // for checksums back; the stripe comes from the current one.
    const bool transient = prev != nullptr && rvp->consistent != 0;
    const bool persistent = !transient && keep && rvp->consistent == 0;
    orv_int64_t j = -1;
    if (transient)
        j = orv_vl_bitmap_ffs(&prev->stripe_bitmap);
    else if (persistent)
        j = orv_vl_bitmap_ffs(&cur->stripe_bitmap);
    // Rejects an empty bitmap, a stripe beyond this read, and a layout whose k data units plus
    // parity would not fit the report's item array.
    if (j >= 0 && (u64)j < rvp->num_stripes && k + 1 <= ORV_SAM_RAID5_PARITY_MAX_ITEMS) {
        // Stripes before j are full, so each holds k + 1 checksums. With u = 64K, k = 4, a length
        // of 600K, three stripes and j = 2, base is 10, the stripe has 88K in 2 units, and its
        // checksums are 10 and 11 for data and 12 for parity.
        const u64 base = (u64)j * (k + 1);
        const u64 offset = packed->offset + (u64)j * k * u;
        const u64 length = (u64)j + 1 == rvp->num_stripes ? packed->length - (u64)j * k * u : k * u;
        const u64 units = (length + u - 1) / u; /* data units of the stripe */
        r = static_cast<orv_sam_raid_raid5_parity_report_t *>(orv_malloc_zero(sizeof *r, RAID5_RVP_POOL));
        if (r == nullptr) {
            orv_sam_raid_free_read_checksum(&cur);
            return ORV_E_NOMEM;
        }
        orv_uint32_t items = 0;
        // Index i below units names a data unit; i equal to units names the parity, whose device
        // is looked up through the stripe's first offset.
        auto item = [&](u64 i, orv_uint32_t flags, orv_uint32_t checksum) {
            orv_sm_report_parity_comp_t &c = r->items[items++];
            c.value1 = device_of(packed, ops, offset + (i < units ? i : 0) * u, i >= units);
            c.value2 = flags;
            c.value3 = checksum;
        };
        if (transient) {
            // Stops at the first checksum that differs and reports the earlier value, the one seen
            // when parity did not match. The count checks guard against an earlier record of
            // another size.
            for (u64 i = 0; i <= units && base + i < prev->count && base + i < cur->count; i++)
                if (prev->checksums[base + i] != cur->checksums[base + i]) {
                    item(i, ORV_SAM_RAID5_PARITY_ITEM_CHANGED | (i == units ? (orv_uint32_t)ORV_SAM_RAID5_PARITY_ITEM_PARITY : 0u),
                         prev->checksums[base + i]);
                    break;
                }
        } else {
            for (u64 i = 0; i <= units && base + i < cur->count; i++)
                item(i, ORV_SAM_RAID5_PARITY_ITEM_PARITY, cur->checksums[base + i]);
        }
        if (items == 0) {
            orv_free(r, sizeof *r, RAID5_RVP_POOL); /* every checksum agrees: nothing changed */
            r = nullptr;
        } else {
            orv_uint64_t hint[2];
            orv_sam_fill_in_map_hint(&packed->map_ccaps->full_map, hint);
            r->packed = packed;
            // The object's device id with its top byte replaced by 4, so 0x0100000000000007
            // becomes 0x0400000000000007.
            r->args.target_mgr = (packed->obj_id.dev_id & ~(0xffull << 56)) | (4ull << 56);
            r->args.obj_id = packed->obj_id;
            r->args.map_hint.comp[0] = hint[0];
            r->args.map_hint.comp[1] = hint[1];
            r->args.val1 = offset;
            r->args.val2 = length;
            r->args.val3 = transient ? ORV_SAM_RAID5_PARITY_TRANSIENT : ORV_SAM_RAID5_PARITY_PERSISTENT;
            // The list points into the report itself, so the arguments are valid only while the
            // report is allocated.
            r->args.parity_comps = {items, r->items};
        }
    }
    // The report holds copies of the checksum values, so the record can be handed over or freed
    // before sending. A record already in the result is released first, or it would leak.
    if (keep) {
        orv_sam_raid_free_read_checksum(&res->read_checksum);
        res->read_checksum = cur; /* the frame frees it with the request's verification memory */
    } else {
        orv_sam_raid_free_read_checksum(&cur);
    }
    if (r != nullptr) {
        const orv_status_t rs = orv_sam_raid_raid5_report_parity_send(r);
        // From here the report must not be touched, as the closure frees it and may already have
        // run.
        if (rs == ORV_E_IN_PROGRESS)
            return rs; /* the report's closure completes the read */
        // Status 1766 is passed over without a warning.
        if (rs != ORV_OK && rs != 1766) {
            if (transient)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "SAM: raid5_analyze for ~I saw ~E.  Unable to report transient parity error for dev_id: ~M "
                        "offset: ~lu length: ~lu\n",
                        &packed->obj_id, rs, &r->items[0].value1, r->args.val1, r->args.val2);
            else
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "SAM: raid5_analyze for ~I saw ~E.  Unable to report parity error at offset: ~lu length: "
                        "~lu\n",
                        &packed->obj_id, rs, r->args.val1, r->args.val2);
        }
        orv_free(r, sizeof *r, RAID5_RVP_POOL);
    }
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_ANALYZE_READ_VERIFY_PARITY,
                     packed->seqnum, (orv_uint64_t)outcome, rvp->consistent);
    return outcome;
}
