/* The engine framework: the entry's start, the re-entry helpers, the
 * failure report and the end of an operation. */
#include "fs/client/orv_fs_client_llapi.h"

#include "common/orv_assert.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_trace.h"

orv_status_t _orv_fs_client_llapi_start(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_engine_t engine,
                                        orv_uint32_t first_state, const orv_completion_t *callback,
                                        const char *file, int line)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    // Remembered in a local because the frame may not be readable once the engine has run.
    const bool async = orv_completion_is_set(callback);
    if (async)
        st->callback = *callback;
    else
        orv_completion_clear(&st->callback);
    // All of the state must be in place before the engine call, since the engine may run to its
    // end, or be re-entered, before that call returns.
    st->engine = engine;
    st->file = file;
    st->line = (orv_uint32_t)line;
    st->rollback = 0;
    st->status = 0;
    st->state = first_state;
    engine(0, pa);
    /* An asynchronous frame may be gone already (its completion ran). */
    if (async)
        return 55;
    // A synchronous frame hands out empty completions, so its services finish before they return
    // and no pending status can be left here.
    ORV_ASSERT(st->status != 55);
    return st->status;
}

// Has the signature of orv_fs_client_delayed_proc_t, so it can be given to the delayed callback
// with the frame as arg; a retry then re-enters with status 0.
void orv_fs_client_llapi_resume(orv_status_t status, void *pa, void *)
{
    orv_fs_client_llapi_reenter(static_cast<orv_fs_client_packed_args_t *>(pa), status);
}

orv_completion_t orv_fs_client_llapi_completion(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_is_async(pa) ? orv_completion_status(orv_fs_client_llapi_resume, pa, nullptr)
                                            : orv_completion_t{};
}

void _orv_fs_client_llapi_exception(orv_fs_client_packed_args_t *pa, orv_status_t status, orv_bool_t report,
                                    const char *file, int line)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    // Must precede the handler call, which receives the lowered value through the pointer.
    if (report)
        st->rollback -= ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception_begin_handler_proc(status, 0, &st->rollback, file, orv_fs_client_short_name(file),
                                               (orv_uint32_t)line);
}

void orv_fs_client_llapi_end(orv_fs_client_packed_args_t *pa, orv_status_t status, orv_uint32_t trace_set,
                             orv_uint32_t stop_msg)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    orv_status_t final_status = orv_fs_client_internal_convert_status(status);
    if (stop_msg != 0 && orv_fs_client_trace_on(trace_set))
        orv_fs_client_trace_insert__type_data_32_impl(stop_msg, nullptr, status, final_status, st->state, st->line);
    // Stored before the completion fires, because a synchronous caller reads it from the state and
    // the completion may free the frame. For the same reason the completion gets the address of
    // the local copy, and the trace record is written earlier.
    st->status = final_status;
    if (orv_completion_is_set(&st->callback))
        orv_completion_fire_once(&st->callback, &final_status);
}
