/* The directory check engine (states 650-653): one dir_check request. */
#include "fs/client/orv_fs_client_llapi_dir_fmdircheck.h"

#include <cstring>

#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

// Asks the file manager to check one directory, with a single request per run and no retry. The
// engine runs either in the frame's current state or, when the extra flag is given, in a second
// state swapped in for the check, so that the operation already under way keeps its own. In the
// first case the engine's end step deals with the caller's callback; in the second the entry
// function fires it after swapping back. The in-flight count raised on entry is lowered once on
// every way out, including a failed allocation and an unknown state.
enum : orv_uint32_t { SLOT_DIR = 0, DIRCHECK_CALL_FLAGS = 2 };

// Search is tested before readdir, so flags holding both count as search; flags with neither count
// as readdirplus. The total goes up in each case.
void count_reason(orv_uint32_t flags)
{
    ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmdircheck);
    if (flags & ORV_FS_CLIENT_FMDIRCHECK_SEARCH)
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmdircheck__search__parse_error);
    else if (flags & ORV_FS_CLIENT_FMDIRCHECK_READDIR)
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmdircheck__readdir__parse_error);
    else
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmdircheck__readdirplus__parse_error);
}

void dircheck_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *dir, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_FM,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, dir != nullptr ? &dir->obj_id : nullptr,
                                                                      a, b));
}

// Fires a copy, so the caller's const completion is not changed. The status is passed by the
// address of a parameter, which is valid only until this function returns.
void fire(const orv_completion_t *callback, orv_status_t status)
{
    if (orv_completion_is_set(callback)) {
        orv_completion_t c = *callback;
        orv_completion_fire_once(&c, &status);
    }
}

} // namespace

orv_status_t orv_fs_client_llapi_dir_fmdircheck(orv_fs_client_packed_args_t *pa, orv_uint32_t flags,
                                                const orv_completion_t *callback)
{
    // Raised before the paths split, so each of them owes a matching end.
    orv_fs_client_fm_inflight_begin(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
    dircheck_trace(ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__START, pa->common.orvnodes[SLOT_DIR], flags, 0);
    count_reason(flags);
    if (!(flags & ORV_FS_CLIENT_FMDIRCHECK_EXTRA))
        return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_dir_fmdircheck_engine,
                                         LLAPI_DIR_FMDIRCHECK_STATE__START, callback);
    ORV_FS_CLIENT_OPSTAT_INC(packed_args__extra__dircheck);
    // The engine never runs on this path, so the in-flight end, the stop trace and the callback
    // that would follow a run are done by hand.
    if (orv_fs_client_packed_args_deferred_extra_get(ORV_FS_CLIENT_OP__FM__DIRCHECK, pa) != ORV_OK) {
        /* No state to check in: the caller goes on as after a check. */
        orv_fs_client_fm_inflight_end(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
        dircheck_trace(ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__STOP, pa->common.orvnodes[SLOT_DIR], 5, ORV_E_NOMEM);
        fire(callback, ORV_OK);
        return ORV_OK;
    }
    orv_fs_client_packed_args_swap_states(pa);
    // Started without a callback, as the caller's is fired below. The lines that follow read the
    // reply and give the state back, so the run has to be over when this returns.
    const orv_status_t status = orv_fs_client_llapi_start(pa, orv_fs_client_llapi_dir_fmdircheck_engine,
                                                          LLAPI_DIR_FMDIRCHECK_STATE__START, nullptr);
    // Must be read before the states are swapped back: the lookup goes through pa->state, which
    // afterwards is the caller's own state again.
    const orv_uint8_t check = orv_fs_client_llapi_dir_fmdircheck_of(pa)->res.dir_ok;
    orv_fs_client_packed_args_swap_states(pa);
    orv_fs_client_packed_args_deferred_extra_put(pa);
    // The engine's status gets through only when dir_ok is 0. For example, status 7 with dir_ok 0
    // returns 7, but status 7 with dir_ok 1 returns ORV_OK.
    const orv_status_t result = check == 0 ? status : ORV_OK;
    fire(callback, result);
    return result;
}

void orv_fs_client_llapi_dir_fmdircheck__dircheck_closure(orv_fm_dir_check_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    // Passes the frame's own reply slot along with the received one, since the engine reads
    // results only from the frame.
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_dir_fmdircheck_of(frame)->res, res);
}

void orv_fs_client_llapi_dir_fmdircheck_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *d = orv_fs_client_llapi_dir_fmdircheck_of(pa);
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[SLOT_DIR];
    for (;;) {
        switch (st->state) {
        case LLAPI_DIR_FMDIRCHECK_STATE__START:
            st->state = LLAPI_DIR_FMDIRCHECK_STATE__SEND_RPC;
            // Clearing comes first, as it would wipe the directory arguments and the two reply
            // presets filled in below.
            memset(&d->args, 0, sizeof(d->args));
            memset(&d->res, 0, sizeof(d->res));
            orv_fs_client_llapi_fm_ns_dir_args(dir, &d->args);
            // These presets mark a reply nobody has filled in yet, so the stop trace and the
            // dir_ok test never see values left from an earlier use of the state.
            d->res.dir_ok = ORV_FS_CLIENT_FMDIRCHECK_UNWRITTEN;
            d->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            [[fallthrough]];
        case LLAPI_DIR_FMDIRCHECK_STATE__SEND_RPC: {
            st->state = LLAPI_DIR_FMDIRCHECK_STATE__CHECK_RPC;
            pa->num_fm_calls++;
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_dir_check_res_t>(
                pa, orv_fs_client_llapi_dir_fmdircheck__dircheck_closure);
            status = _orv_fm_dir_check(ORV_FILE_LINE, DIRCHECK_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(dir), 0, 0,
                                       pa->ucreds != nullptr ? pa->ucreds->creds : nullptr, 0, nullptr, nullptr,
                                       &d->args, c, &d->res);
            if (status == ORV_E_IN_PROGRESS)
                return;
            // Folds in the reply's status for a call that completed at once. After a callback the
            // engine enters at the next state and uses the status it was entered with.
            if (status == ORV_OK)
                status = d->res.status;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMDIRCHECK_STATE__CHECK_RPC:
            st->state = LLAPI_DIR_FMDIRCHECK_STATE__DONE;
            orv_fs_client_fm_inflight_end(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
            // Records both the reply's status and the final one. The cast through 32 bits keeps
            // the upper half zero, so -1 is traced as 0xffffffff.
            dircheck_trace(ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__STOP, dir, (orv_uint64_t)(orv_uint32_t)d->res.status,
                           (orv_uint64_t)(orv_uint32_t)status);
            if (status != ORV_OK) {
                orv_fs_client_llapi_exception(pa, status, true);
                orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
                return;
            }
            [[fallthrough]];
        case LLAPI_DIR_FMDIRCHECK_STATE__DONE:
            /* A caller that waits on a callback is told of success too. */
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            // The entry function has already raised the count, so even a run that stops on an
            // unknown state has to lower it.
            orv_fs_client_fm_inflight_end(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
            orv_fs_client_llapi_exception(pa, 7, true);
            orv_fs_client_llapi_end(pa, 7, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        }
    }
}
