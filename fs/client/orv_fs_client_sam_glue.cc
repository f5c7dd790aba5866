/* What the glue's write, getattr and setattr engines share: the
 * capability arguments of a storage call, the capability's release, the
 * stall trace and the failing step of the rollback convention. */
#include "fs/client/orv_fs_client_sam_glue.h"

#include <cstring>

#include "common/orv_mem.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

size_t map_ccaps_size(orv_uint32_t count) { return sizeof(orv_sam_map_ccaps_t) + count * sizeof(orv_sam_ccap_t); }
} // namespace

/* The capability's map and its per-component capabilities as the storage
 * access manager reads them: one block, pointing into the capability
 * (which stays referenced while the call runs). */
orv_status_t orv_fs_client_sam_call_cap_args(orv_fs_client_sam_call_t *call)
{
    orv_fs_client_sam_call_cap_args_free(call);
    const orv_sm_map_cap_t &m = call->cap->map_and_caps;
    const orv_uint32_t count = m.secs.size;
    auto *mc = static_cast<orv_sam_map_ccaps_t *>(orv_malloc(map_ccaps_size(count), POOL));
    if (mc == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(mc), 0, map_ccaps_size(count));
    auto *ccaps = reinterpret_cast<orv_sam_ccap_t *>(mc + 1);
    mc->full_map = m.map;
    mc->cap_data_offset = m.offset;
    mc->cap_data_length = m.length;
    for (orv_uint32_t i = 0; i < count; i++) {
        const orv_sm_sec_t &s = m.secs.data[i];
        ccaps[i].length = (orv_uint32_t)s.u.obsd.cap.size;
        ccaps[i].buffer = s.u.obsd.cap.data;
        ccaps[i].key = s.u.obsd.key_holder.u.capability_key;
    }
    mc->ccaps.count = count;
    mc->ccaps.data = ccaps;
    mc->cap_handle = m.handle;
    mc->expiry = m.expiration_time;
    mc->action_mask = m.action_mask;
    call->map_ccaps = mc;
    call->obj_sec.map_ccaps = mc;
    return ORV_OK;
}

void orv_fs_client_sam_call_cap_args_free(orv_fs_client_sam_call_t *call)
{
    if (call->map_ccaps != nullptr)
        orv_free(call->map_ccaps, map_ccaps_size(call->map_ccaps->ccaps.count), POOL);
    call->map_ccaps = nullptr;
    call->obj_sec.map_ccaps = nullptr;
}

void orv_fs_client_sam_call_release_cap(orv_fs_client_sam_call_t *call, orv_uint32_t hints)
{
    orv_fs_client_sam_call_cap_args_free(call);
    if (call->cap != nullptr)
        orv_fs_client_cap_release(call->cap, hints);
    call->cap = nullptr;
}

void orv_fs_client_sam_call_note_end(orv_fs_client_sam_call_t *call, orv_fs_client_cache_orvnode_t *node,
                                     orv_uint32_t stalled_msg)
{
    orv_timeout_gettime(&call->end);
    if (call->end.ts_sec - call->start.ts_sec > 60)
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                            orv_fs_client_trace_insert__type_data_64_impl(
                                stalled_msg, &node->obj_id, (orv_uint64_t)call->start.ts_sec,
                                (orv_uint64_t)call->end.ts_sec));
}

orv_status_t orv_fs_client_sam_call_fail(orv_fs_client_sam_call_t *call, orv_status_t status, const char *file,
                                         int line)
{
    call->rollback -= 1024;
    orv_fs_client_exception_begin_handler_proc(status, 0, &call->rollback, file, orv_fs_client_short_name(file),
                                               (orv_uint32_t)line);
    return orv_fs_client_sam_map_status(status);
}
