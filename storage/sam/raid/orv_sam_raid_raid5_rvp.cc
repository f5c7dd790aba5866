/* RAID 5 read-verify-parity steps (see orv_sam_raid_raid5_rvp.h). */
#include "storage/sam/raid/orv_sam_raid_raid5_rvp.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_xor.h"

namespace {

typedef orv_uint64_t u64;
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

const orv_agg_layout_hdr_t *layout_of(const orv_sam_packed_args_t *packed)
{
    return &packed->map_ccaps->full_map.layout_hdr;
}

} // namespace

orv_status_t orv_sam_raid_raid5_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(layout_of(packed));
    if (rvp == nullptr || ops == nullptr || packed->length == 0)
        return ORV_E_INVAL;
    const orv_agg_layout_hdr_t *hdr = layout_of(packed);
    const orv_uint16_t c = (orv_uint16_t)packed->map_ccaps->full_map.components.size;
    u64 start = 0, span = 0;
    orv_status_t st =
        ops->calculate_stripe_boundaries(hdr, c, packed->offset + packed->length - 1, 1, 1, &start, &span);
    if (st != ORV_OK)
        return st;
    const u64 u = ops->get_stripe_unit_size(hdr);
    const u64 b = packed->offset + packed->length - start;
    const u64 size = (b < u ? b : u) + u * (rvp->num_stripes > 0 ? rvp->num_stripes - 1 : 0);
    if (size > 0x7fffffffull)
        return ORV_E_INVAL;
    rvp->buffer = orv_malloc_zero((size_t)size, POOL);
    if (rvp->buffer == nullptr)
        return ORV_E_NOMEM;
    rvp->buffer_size = (orv_int32_t)size;
    rvp->buffer_pos = static_cast<char *>(rvp->buffer);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_PREP_READ_VERIFY_PARITY,
                     packed->seqnum, packed->offset, packed->length, size);
    return ORV_OK;
}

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
    rvp->stripe_unit = u;
    rvp->first_stripe_index = ops->get_stripe_index(hdr, packed->offset);
    const size_t scratch_size = (size_t)u;
    auto *scratch = static_cast<unsigned char *>(orv_malloc(scratch_size, POOL));
    if (scratch == nullptr)
        return ORV_E_NOMEM;
    orv_sg_entry_t entry = {scratch, 0, nullptr};
    const unsigned char *parity = static_cast<const unsigned char *>(rvp->buffer);
    u64 left = packed->length, at = 0;
    for (orv_uint32_t i = 0; i < rvp->num_stripes && left != 0; i++) {
        const u64 bytes = left < W ? left : W;
        const u64 len = bytes < u ? bytes : u;
        memset(scratch, 0, (size_t)len);
        entry.chunk_size = (size_t)len;
        for (u64 j = 0; j < bytes; j += u) {
            const u64 part = bytes - j < u ? bytes - j : u;
            u64 not_done = 0;
            (void)orv_sam_raid_xor_sg_entries(&entry, 0, packed->sg_list, at + j, part, nullptr, &not_done);
        }
        orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_STRIPE,
                         packed->seqnum, i, bytes, len);
        if (parity == nullptr || memcmp(scratch, parity, (size_t)len) != 0) {
            rvp->consistent = 0;
            (void)orv_vl_bitmap_set(&rvp->stripe_bitmap, i);
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "SAM: RAID5 Parity possibly inconsistent for ~I at stripe_index:~u SAM OP: ~lu:~lu\n",
                    &packed->obj_id, (unsigned)(rvp->first_stripe_index + i), packed->offset, packed->length);
        }
        if (parity != nullptr)
            parity += u;
        at += bytes;
        left -= bytes;
    }
    orv_free(scratch, scratch_size, POOL);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP, packed->seqnum,
                     rvp->consistent, packed->length);
    /* A mismatch is the read's outcome, not this step's failure: the
     * analysis still runs. */
    if (rvp->consistent == 0)
        static_cast<orv_sam_read_res_t *>(packed->res)->status = ORV_E_SAM_PARITY_MISMATCH;
    return status;
}

orv_status_t orv_sam_raid_raid5_analyze_read_verify_parity(orv_sam_packed_args_t *packed, void *)
{
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    if (rvp == nullptr)
        return ORV_E_INVAL;
    return ORV_OK;
}
