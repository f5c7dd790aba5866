/*
 * The file-manager readdir engine (states 680-686): one request per
 * attempt, the batch handed to the sink as it came.
 */
#include "fs/client/orv_fs_client_llapi_dir_fmreaddir.h"

#include <cstring>

#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

enum : orv_uint32_t { READDIR_SLOT_DIR = 0, READDIR_CALL_FLAGS = 2, FM_EOF = 0x1 };

// The id is taken from dir->obj_id by address and read without a null check, so dir must be a live
// node; a and b are free words whose meaning depends on msg.
void readdir_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *dir, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &dir->obj_id, a, b));
}

} // namespace

// Fills the frame, then runs the engine once on the caller's thread. Either the engine ends inside
// that call and leaves its status in at_once, or a step goes asynchronous and 55 is returned,
// after which the end is reported through st->callback. The input fields of the part (position,
// dir_len, sink, flags, count) must be set beforehand, because only the working data is
// initialised here.
orv_status_t orv_fs_client_llapi_dir_fmreaddir(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_dir_fmreaddir_of(pa);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__dir_fmreaddir);
    pa->op = ORV_FS_CLIENT_OP__DIR__FMREADDIR;
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    g->call.delay_closure = orv_fs_client_llapi_dir_fmreaddir__delay_closure;
    memset(&g->parse, 0, sizeof(g->parse));
    // A zeroed result is what lets START free g->res on the first pass, before any reply has been
    // stored in it.
    memset(&g->res, 0, sizeof(g->res));
    // Lives on this stack, so the engine may write through g->at_once only while this call is
    // still running; went_async is what tells it so.
    orv_fs_client_llapi_dir_fmreaddir_t::orv_fs_client_llapi_dir_fmreaddir_at_once_s at_once = {false, ORV_OK};
    g->went_async = 0;
    g->at_once = &at_once;
    if (orv_completion_is_set(callback))
        st->callback = *callback;
    else
        orv_completion_clear(&st->callback);
    // The stored engine is the re-entry wrapper, so a resumed frame goes through the same door as
    // the closures and picks up at whatever st->state says.
    st->engine = orv_fs_client_llapi_dir_fmreaddir_engine__reenter_engine;
    st->file = __FILE__;
    st->line = __LINE__;
    st->rollback = 0;
    st->status = 0;
    // The engine switches on st->state at once, so the state has to be in place before the call
    // below.
    st->state = LLAPI_DIR_FMREADDIR_STATE__START;
    orv_fs_client_llapi_dir_fmreaddir_engine(ORV_OK, pa);
    /* Not ended here: it went asynchronous and the frame is the callback's. */
    return at_once.ended ? at_once.status : ORV_E_IN_PROGRESS;
}

void orv_fs_client_llapi_dir_fmreaddir_engine__reenter_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_dir_fmreaddir_engine(status, pa);
}

void orv_fs_client_llapi_dir_fmreaddir__delay_closure(orv_status_t status, void *pa, void *)
{
    orv_fs_client_llapi_dir_fmreaddir_engine__reenter_engine(status, static_cast<orv_fs_client_packed_args_t *>(pa));
}

// Gives the shared re-entry both the frame's own result and the one delivered with the completion;
// the engine later reads the reply only from g->res.
void orv_fs_client_llapi_dir_fmreaddir__readdir_closure(orv_fm_readdir_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_dir_fmreaddir_of(frame)->res, res);
}

// Resumable state machine: each state stores its successor before doing its work, so a re-entry
// with the step's status continues at the right case. Locals are rebuilt from the frame on every
// entry, and whatever must survive a wait is kept in g or st. After a return for 55 or a wait
// verdict the frame may already be in use on another thread.
void orv_fs_client_llapi_dir_fmreaddir_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_dir_fmreaddir_of(pa);
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[READDIR_SLOT_DIR];
    // Stays true for failures raised in the engine itself; the check below may change it for
    // failures it judges.
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_DIR_FMREADDIR_STATE__START:
            st->state = LLAPI_DIR_FMREADDIR_STATE__DO_READDIR;
            // The caller's words are read again on every START, so a restarted request is built
            // from their current values. The position moves only in the parse step, which means a
            // retry asks for the same batch.
            g->parse.dir_len = *g->dir_len;
            g->parse.flags = *g->flags;
            g->parse.sink = g->sink;
            memset(&g->args, 0, sizeof(g->args));
            orv_fs_client_llapi_fm_ns_dir_args(dir, &g->args);
            g->args.readdir_size = g->count;
            g->args.offset = *g->position;
            // Runs on a zeroed result the first time and on an already freed one after a restart.
            orv_fm_readdir_res_free(&g->res);
            // A placeholder that marks "no reply yet". If the call fails without filling the
            // result, this value stays and differs from the returned status, which the check step
            // uses to tell the two apart.
            g->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            // From here on g->res may own reply data, so the failure path has to free it.
            st->rollback = 1;
            [[fallthrough]];
        case LLAPI_DIR_FMREADDIR_STATE__DO_READDIR: {
            // Stored before the request goes out, because the completion can re-enter the engine
            // before the call below has returned.
            st->state = LLAPI_DIR_FMREADDIR_STATE__WAIT_FOR_READDIR;
            orv_fs_client_llapi_fm_ns_count_attempt(pa, &g->call);
            readdir_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__START, dir, g->args.offset,
                          g->args.readdir_size);
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_readdir_res_t>(
                pa, orv_fs_client_llapi_dir_fmreaddir__readdir_closure);
            /* Once a step went asynchronous the callback reports the end. */
            const orv_uint32_t was_async = g->went_async;
            // Marked ahead of the call for the same reason: a completion on another thread must
            // already see that the end belongs to the callback. If the call answers at once, the
            // old value is put back below, and an earlier asynchronous step stays remembered.
            g->went_async = was_async || orv_completion_is_set(&c);
            status = _orv_fm_readdir(ORV_FILE_LINE, READDIR_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(dir), 0, 0,
                                     pa->ucreds != nullptr ? pa->ucreds->creds : nullptr, 0, nullptr, nullptr, &g->args,
                                     c, &g->res);
            // The frame belongs to the completion now; nothing in it may be read or written after
            // this point.
            if (status == ORV_E_IN_PROGRESS)
                return;
            g->went_async = was_async;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMREADDIR_STATE__WAIT_FOR_READDIR:
            st->state = LLAPI_DIR_FMREADDIR_STATE__CHECK_READDIR;
            [[fallthrough]];
        case LLAPI_DIR_FMREADDIR_STATE__CHECK_READDIR: {
            readdir_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__STOP, dir, (orv_uint64_t)(orv_uint32_t)status,
                          g->res.val1);
            /* A delayed retry may re-enter on another thread before the
             * check returns: its state and mark are stored first. */
            st->state = LLAPI_DIR_FMREADDIR_STATE__RESTART_READDIR;
            const orv_uint32_t was_async = g->went_async;
            g->went_async = was_async || orv_fs_client_llapi_is_async(pa);
            // Separates a failure of the call from a failure told by the reply. If both hold 2,
            // the reply carries the error and call_status is 0; if the call returned 5 and g->res
            // still holds the placeholder, 5 is passed on as the call's own failure.
            const orv_status_t call_status = status != g->res.status ? status : ORV_OK;
            const orv_fs_client_llapi_fm_ns_verdict_e verdict = orv_fs_client_llapi_fm_ns_check(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_READDIR, dir, call_status, orv_fs_client_llapi_fm_ns_head(&g->res),
                false, 0, &status, &report);
            if (verdict == ORV_FS_CLIENT_FM_NS_WAIT)
                return;
            g->went_async = was_async;
            // The state is already RESTART_READDIR, so both verdicts free the old reply and
            // rebuild the request from START. A delayed retry arrives at the same state through
            // the delay closure.
            if (verdict == ORV_FS_CLIENT_FM_NS_RESTART || verdict == ORV_FS_CLIENT_FM_NS_RETRY)
                continue;
            if (verdict != ORV_FS_CLIENT_FM_NS_SUCCESS)
                goto fail;
            st->state = LLAPI_DIR_FMREADDIR_STATE__PARSE_READDIR;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMREADDIR_STATE__PARSE_READDIR:
            st->state = LLAPI_DIR_FMREADDIR_STATE__DONE;
            // Set ahead of the parse and taken back if the sink fills. With val1 = 1 and room for
            // only half the batch, 0x200 is set and then cleared, so the caller does not take the
            // listing for finished.
            if (g->res.val1 & FM_EOF)
                *g->flags |= ORV_FS_CLIENT_FMREADDIR_FLAG_EOF;
            status = orv_fs_client_llapi_parse_fm_readdir(st, &g->res.entries, dir, g->snapmap, &g->parse,
                                                          g->position);
            if (status == ORV_E_BUF_TOO_SMALL) {
                /* The sink filled up: the listing goes on from the position. */
                *g->flags &= ~(orv_uint32_t)ORV_FS_CLIENT_FMREADDIR_FLAG_EOF;
                status = ORV_OK;
            }
            if (status != ORV_OK)
                goto fail;
            [[fallthrough]];
        case LLAPI_DIR_FMREADDIR_STATE__DONE:
            // The entries have been handed to the sink, so the reply is released and the rollback
            // mark dropped with it.
            orv_fm_readdir_res_free(&g->res);
            st->rollback = 0;
            goto end;
        case LLAPI_DIR_FMREADDIR_STATE__RESTART_READDIR:
            orv_fm_readdir_res_free(&g->res);
            st->state = LLAPI_DIR_FMREADDIR_STATE__START;
            status = ORV_OK;
            continue;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    orv_fs_client_llapi_exception(pa, status, report);
    // Rollback is 0 when the failure came before START had prepared the result, and 1 while a
    // reply may still be held.
    if (st->rollback >= 1) {
        orv_fm_readdir_res_free(&g->res);
        st->rollback = 0;
    }
end:
    // went_async decides who reports the end. If it is 0, the entry function is still on the stack
    // and at_once is valid; otherwise at_once points to a stack frame that is gone and must not be
    // touched.
    if (!g->went_async) {
        /* Within the entry's call: the result is returned, not called back. */
        orv_completion_clear(&st->callback);
        orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
        // The status is read back from st after the end step, not taken from the local variable,
        // so the caller gets what the frame recorded.
        g->at_once->status = st->status;
        g->at_once->ended = true;
        return;
    }
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
