/* What the glue's write, getattr and setattr engines share: the
 * capability arguments of a storage call, the capability's release, the
 * stall trace, the failing step of the rollback convention and the
 * stored length a length that reached storage leaves. */
#include "fs/client/orv_fs_client_sam_glue.h"

#include <cstring>

#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_trace.h"

orv_status_t orv_fs_client_sam_call_cap_args(orv_fs_client_sam_call_t *call)
{
    orv_fs_client_sam_call_cap_args_free(call);
    return orv_fs_client_sam_obj_sec_make(call->cap, &call->obj_sec);
}

void orv_fs_client_sam_call_cap_args_free(orv_fs_client_sam_call_t *call)
{
    orv_fs_client_sam_obj_sec_free(&call->obj_sec);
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

void orv_fs_client_sam_land_length(orv_fs_client_cache_orvnode_t *node, orv_uint64_t sent_length,
                                   orv_uint64_t stored_at_send)
{
    /* The order storage took the two in is unknown: a stored length below
     * bytes storage holds has a partial page written there under the
     * exclusive callback zero-filled rather than read, one above them only
     * reads the hole. */
    const orv_uint64_t stored = node->attribs.storage_length;
    if (stored != stored_at_send && stored > sent_length)
        return;
    _orv_fs_client_llapi_attrib_set_storage_length(node, sent_length, ORV_FILE_LINE);
}

orv_status_t orv_fs_client_sam_call_fail(orv_fs_client_sam_call_t *call, orv_status_t status, const char *file,
                                         int line)
{
    call->rollback -= 1024;
    orv_fs_client_exception_begin_handler_proc(status, 0, &call->rollback, file, orv_fs_client_short_name(file),
                                               (orv_uint32_t)line);
    return orv_fs_client_sam_map_status(status);
}

orv_status_t orv_fs_client_sam_call_fetch(orv_fs_client_sam_call_t *call, orv_fs_client_cache_orvnode_t *node,
                                          orv_sec_ucreds_t *ucreds, void *hint, orv_fs_client_sam_resume_t resume,
                                          void *arg)
{
    call->fetch = {};
    return _orv_fs_client_cap_fetch(node, ucreds, call->fetch_flags, &call->cap_req, static_cast<orv_uint64_t *>(hint),
                                    &call->fetch, resume, arg, nullptr);
}

orv_status_t orv_fs_client_sam_call_failed(orv_fs_client_sam_call_t *call, orv_fs_client_cache_orvnode_t *node,
                                           orv_status_t status, orv_eintr_t *eintr, const orv_timespec_t *created,
                                           orv_uint32_t hints, orv_fs_client_sam_resume_t resume, void *arg)
{
    call->last_status = status;
    call->verdict = orv_fs_client_sam_should_i_retry(node, status, call->attempt, eintr, created, call->machine);
    orv_fs_client_sam_call_release_cap(call, hints);
    return orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, resume, arg, nullptr);
}

orv_status_t orv_fs_client_sam_call_verdict(const orv_fs_client_sam_call_t *call)
{
    /* Storage refuses writes and setattrs on a degraded map: the cached
     * map may be out of date, so one retry fetches a fresh one; when that
     * one is degraded too the call fails rather than waiting for the
     * device without end. */
    if (call->last_status == ORV_E_SAM_DEGRADED && call->attempt >= 2)
        return ORV_E_SAM_DEGRADED;
    if (call->verdict == 6509 || call->verdict == 6704)
        return call->verdict;
    return call->last_status;
}

orv_status_t orv_fs_client_sam_call_backoff(orv_fs_client_sam_call_t *call, orv_fs_client_sam_resume_t resume,
                                            void *arg)
{
    if (call->attempt < 2)
        return ORV_OK;
    orv_fs_client_internal_calc_backoff_time((orv_int32_t)call->attempt, 0, &call->backoff);
    return orv_fs_client_internal_delayed_callback(&call->delay, &call->backoff, resume, arg);
}
