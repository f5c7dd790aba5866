/* The storage access glue's getattr: a file's attributes read from its
 * component objects under a read capability, with the glue's retries. */
#include <cstring>

#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

using gs_t = orv_fs_client_sam_getattr_state_t;
// The verdict on which the engine starts over; any other verdict is the status to fail with.
constexpr orv_status_t RESTART = 6509;

void getattr_trace(orv_uint32_t msg, const gs_t *g, orv_uint64_t v1, orv_uint64_t v2 = 0)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &g->node->obj_id, v1, v2));
}

// Continues the engine after a fetch, deprecation or back-off that went asynchronous. The return
// value can be dropped because such a run has done set and reports through it.
void resume(orv_status_t status, void *state, void *)
{
    (void)orv_fs_client_sam_getattr_engine(status, static_cast<gs_t *>(state), nullptr);
}
void storage_done(void *state, orv_uint64_t, void *, orv_status_t status) { resume(status, state, nullptr); }

// Runs as the engine's done, with alt from arg1 and the state from arg2. The result's status is
// read only when status is 0, and before the signal, since the woken caller may then reuse the
// state.
void alt_closure(void *alt, void *state, void *, orv_status_t status)
{
    auto *g = static_cast<gs_t *>(state);
    orv_fs_client_sam_alt_signal(static_cast<orv_fs_client_sam_alt_t *>(alt),
                                 status != ORV_OK ? status : (orv_status_t)g->res.status);
}
using getattr_alt = orv_fs_client_sam_glue_alt<gs_t, orv_fs_client_sam_getattr_engine>;
const orv_fs_client_sam_alt_op_t getattr_op = {
    [](void *state, orv_fs_client_sam_alt_t *alt) {
        auto *g = static_cast<gs_t *>(state);
        g->done = alt_closure;
        g->arg1 = alt;
        g->arg2 = state;
    },
    getattr_alt::disp,
    getattr_alt::run,
};

} // namespace

orv_status_t orv_fs_client_sam_getattr(gs_t *g, orv_fs_client_sam_glue_done_t done, void *arg1, void *arg2)
{
    getattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_GETATTR__START, g, 0);
    g->done = done;
    g->arg1 = arg1;
    g->arg2 = arg2;
    // Zeroes attempt, rollback and cap, and leaves an empty obj_sec for the first
    // orv_fs_client_sam_call_cap_args, which frees the old arguments before it builds new ones.
    memset(static_cast<void *>(&g->call), 0, sizeof(g->call));
    g->call.machine = ORV_FS_CLIENT_SAM_GETATTR;
    g->call.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__START;
    g->call.fetch_flags = ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
    g->call.cap_req.action_mask = ORV_FS_CLIENT_SAM_READ_RIGHTS;
    g->call.cap_req.offset = 0;
    // The largest signed 64-bit length, so from offset 0 the request covers the whole file.
    g->call.cap_req.length = 0x7FFFFFFFFFFFFFFFull;
    g->call.cap_req.eintr = g->eintr;
    g->req.obj_id = g->node->obj_id;
    // The last argument reflects the caller's own done, taken before install_closure can put
    // alt_closure in its place.
    return orv_fs_client_sam_alt_call(&getattr_op, g, done != nullptr ? ORV_TRUE : ORV_FALSE);
}

// A loop over c.state in which status carries one step's outcome into the next, whether returned
// directly or brought in by resume. A step that can go asynchronous stores the following state
// before its call, because the completion could re-enter here before that call returns; after a 55
// the state must not be touched.
orv_status_t orv_fs_client_sam_getattr_engine(orv_status_t status, gs_t *g, void *hint)
{
    orv_fs_client_sam_call_t &c = g->call;
    orv_fs_client_cache_orvnode_t *node = g->node;
    // Kept in a local because g may be gone once done has run. It is also true for a synchronous
    // caller whose done is alt_closure.
    const bool async = g->done != nullptr;
    for (;;) {
        switch (c.state) {
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__START:
            c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__FETCH_CAP;
            continue;
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__FETCH_CAP:
            c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__CHECK_FETCH;
            status = orv_fs_client_sam_call_fetch(&c, node, g->ucreds, hint, async ? resume : nullptr, g);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__CHECK_FETCH:
            // rollback is still 0 here, so a failed fetch releases no capability.
            if (status != ORV_OK)
                goto fail;
            c.cap = c.fetch.cap;
            c.rollback = 1;
            c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__CALL_SAM;
            continue;
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__CALL_SAM:
            c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__CHECK_SAM;
            // Taken before the storage call and again on each attempt, so a callback change during
            // the call leaves the stamps older than the orvnode's.
            orv_mutex_lock(&node->attribs.lock);
            orv_spinlock_lock(&node->spinlock);
            if (g->stamps != nullptr)
                *g->stamps = {node->cb_fm_generation, node->callback.cb_reply_seq};
            orv_spinlock_unlock(&node->spinlock);
            orv_mutex_unlock(&node->attribs.lock);
            c.attempt++;
            if ((status = orv_fs_client_sam_call_cap_args(&c)) != ORV_OK)
                goto fail;
            {
                const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
                if (mp != nullptr && mp->osd_timestamp_bypass != 0 &&
                    (c.cap->map_and_caps.action_mask & ORV_FS_CLIENT_SAM_CAP_TIMESTAMP_BYPASS))
                    g->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_TIMESTAMP_BYPASS;
            }
            orv_timeout_gettime(&c.start);
            /* res.attributes is the caller's set, filled by the call: never
             * dropped here (a get list without one fails at the device). */
            status = orv_fs_client_sam_ops.getattr(g->sam_flags, node->realm != nullptr ? node->realm->name : nullptr,
                                                   &g->req, &c.obj_sec, nullptr, async ? storage_done : nullptr, g, 0,
                                                   &g->res, nullptr, 0);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__CHECK_SAM:
            // Whole seconds are compared: 100 to 160 is not traced as a stall, 100 to 161 is.
            orv_fs_client_sam_call_note_end(&c, node, ORV_FS_CLIENT_TRACE_MSG_SAM_GETATTR__STALLED);
            // A call that went through can still carry a failure in its result; both kinds take
            // the same retry path.
            if (status == ORV_OK)
                status = (orv_status_t)g->res.status;
            if (status == ORV_OK) {
                c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__DONE;
                continue;
            }
            // orv_fs_client_sam_call_failed releases the capability, so the fail step must not do
            // it again.
            c.rollback = 0;
            c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__DEPRECATE_CAPS_DONE;
            status = orv_fs_client_sam_call_failed(&c, node, status, &g->eintr, &g->created, 0x8008,
                                                   async ? resume : nullptr, g);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__DEPRECATE_CAPS_DONE:
            orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
            // The deprecation's own status is ignored; the verdict rests on what was kept in c.
            // With a retry verdict of 6509, a 1803 on attempt 1 starts over, while on attempt 2 it
            // fails with 1803.
            if ((status = orv_fs_client_sam_call_verdict(&c)) != RESTART)
                goto fail;
            orv_sam_getattr_res_t_free(&g->res);
            c.state = ORV_FS_CLIENT_SAM_GETATTR_STATE__START;
            // Returns 0 at once after attempt 1 and waits from attempt 2 on. Its status is not
            // kept, since START ignores it and FETCH_CAP overwrites it.
            if (orv_fs_client_sam_call_backoff(&c, async ? resume : nullptr, g) == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_SAM_GETATTR_STATE__DONE:
            orv_fs_client_sam_call_release_cap(&c, 8);
            c.final_status = ORV_OK;
            getattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_GETATTR__STOP, g, 0, c.attempt);
            if (g->done != nullptr)
                g->done(g->arg1, g->arg2, &g->res, ORV_OK);
            return async ? ORV_E_IN_PROGRESS : ORV_OK;
        default:
            status = 7;
            goto fail;
        }
    fail : {
        const orv_status_t mapped = orv_fs_client_sam_call_fail(&c, status, ORV_FILE_LINE);
        if (c.rollback == 1)
            orv_fs_client_sam_call_release_cap(&c, 8);
        orv_fs_client_sam_call_cap_args_free(&c);
        orv_sam_getattr_res_t_free(&g->res);
        c.final_status = mapped;
        // The trace keeps the unmapped status, while the caller gets the mapped one.
        getattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_GETATTR__STOP, g, (orv_uint64_t)status, c.attempt);
        if (g->done != nullptr)
            g->done(g->arg1, g->arg2, &g->res, mapped);
        return async ? ORV_E_IN_PROGRESS : mapped;
    }
    }
}
