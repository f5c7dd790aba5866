/*
 * The command entry and its dispatch: binding the device to a transport
 * session through the bind cache (or the fixed session) within the retry
 * budget, with a doubling delay between attempts, then handing the command
 * to its request function (orv_obsd_dispatch_bound, one form per build).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_log.h"
#include "common/orv_test_defect.h"
#include "common/orv_time.h"
#include "common/orv_trace_records.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_retry_budget.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_security.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

// Takes a command from its entry through binding to dispatch, and retries failures on the way. A
// record with a callback may leave with ORV_E_IN_PROGRESS and resume in the bind-cache or delay
// callback, both of which feed binding_done; a record without one goes through the same steps but
// sleeps in place. The retry count, delay, deadline and start time are kept in the record, so they
// survive those hops. Clock, sleep and bind-cache calls go through replaceable function pointers.
constexpr orv_int64_t NSEC = 1000000000;
// Kept out of the error log below, yet still retryable through the 9100 to 9299 range.
constexpr orv_status_t SOCK_E_ADDR_IN_USE = 9111;
constexpr orv_uint32_t SYNC_CALL_MODULE = 12;
constexpr orv_int64_t BIND_LIMIT_SECS = 10, CAP_WINDOW_SECS = 190;
// Shared by all commands and read at each full budget check, so a change also affects commands
// already running.
orv_uint32_t max_run_secs = 15; /* orv_obsd_set_retry_budget_secs */

void default_gettime(orv_timespec_t *now) { orv_sys_gettime(now); }
void default_sleep(const orv_timespec_t *span) { orv_sys_ts_delay(span, ORV_TRUE); }

orv_status_t default_bindcache_get(orv_uint32_t flags, const orv_uint8_t *realm, orv_uint64_t *mgr_id,
                                   const orv_timespec_t *limit, const orv_completion_t *completion,
                                   orv_rm_bindcache_res_t *res)
{
    return orv_rm_bindcache_get_wrapper(flags, realm, nullptr, mgr_id, limit, completion, nullptr, res);
}

// Zero means unset: no deadline, or no retry delay chosen yet.
bool ts_zero(const orv_timespec_t &t) { return t.ts_sec == 0 && t.ts_nsec == 0; }

/* a at or past b. */
bool ts_reached(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec > b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec >= b.ts_nsec);
}

bool is_async(const orv_obsd_command_t *wd) { return wd->callback != nullptr; }

/* A synchronous command's start or end record, when that tracing is on. */
void trace_sync_call(const orv_obsd_command_t *wd, orv_bool_t start)
{
    if (!orv_trace_module_is_on(&orv_trace_sync_call_ctrl, 0x1))
        return;
    const orv_obsd_op_info_t *op = orv_obsd_op_info_get(wd->cdb.action_code);
    _orv_trace_sync_call(orv_trace_module_id(&orv_trace_sync_call_ctrl), SYNC_CALL_MODULE,
                         op != nullptr ? op->name : "", "", start);
}

/* The binding phase's timer (the flag marks it running). */
void phase_start(orv_obsd_command_t *wd) { orv_obsd_phase_begin(wd, ORV_OBSD_PHASE_GET_BINDING); }
void phase_end(orv_obsd_command_t *wd) { orv_obsd_phase_end(wd, ORV_OBSD_PHASE_GET_BINDING, ORV_OK); }

/* Completes a command that failed before or at binding. */
void finish(orv_obsd_command_t *wd, orv_status_t st)
{
    phase_end(wd);
    // Teardown may replace the status. If it reports ORV_E_IN_PROGRESS, the callback is not called
    // from here.
    st = orv_obsd_teardown_wire_data(wd, st);
    if (st != ORV_E_IN_PROGRESS)
        wd->callback(wd, wd->callback_arg1, wd->callback_arg2, st);
}

/* The binding's (or the delay's) outcome on an asynchronous command. */
void binding_done(orv_obsd_command_t *wd, orv_status_t st)
{
    // Each outer pass handles one binding outcome. A retry that binds at once comes back round
    // this loop instead of recursing, so repeated retries do not deepen the stack.
    for (;;) {
        phase_end(wd);
        if (st == ORV_OK) {
            // A fixed session already has its sid; otherwise the session comes from the binding
            // held in the record.
            if (!orv_obsd_fixed_session(&wd->sid)) {
                ORV_ASSERT(orv_obsd_holds_binding(wd->bc_res_p));
                wd->sid = wd->bc_res_p->session_id;
            }
            st = wd->next_step(wd);
            if (st == ORV_E_IN_PROGRESS)
                return;
        }
        /* The get's or the request function's failure, retried while it may be. */
        for (;;) {
            // Success from the request function also ends here. Failures must pass both the status
            // test and the full budget, including run time and capability expiry.
            if (st == ORV_OK || !orv_obsd_status_is_retryable(wd, st) ||
                !orv_obsd_retry_budget_allows(wd, ORV_TRUE)) {
                finish(wd, st);
                return;
            }
            st = orv_obsd_get_binding(wd, 1);
            // A pending callback will continue the command, so the record must not be touched
            // after this return.
            if (st == ORV_E_IN_PROGRESS)
                return;
            if (st == ORV_OK)
                break;
        }
    }
}

} // namespace

void (*orv_obsd_gettime)(orv_timespec_t *now) = default_gettime;

// Returns the previous value so that a caller can restore it.
orv_uint32_t orv_obsd_set_retry_budget_secs(orv_uint32_t secs)
{
    const orv_uint32_t was = max_run_secs;
    max_run_secs = secs;
    return was;
}
void (*orv_obsd_sleep)(const orv_timespec_t *span) = default_sleep;
orv_status_t (*orv_obsd_bindcache_get)(orv_uint32_t, const orv_uint8_t *, orv_uint64_t *, const orv_timespec_t *,
                                       const orv_completion_t *, orv_rm_bindcache_res_t *) = default_bindcache_get;
orv_status_t (*orv_obsd_bindcache_release)(orv_rm_bindcache_res_t *) = orv_rm_client_bindcache_release;
orv_status_t (*orv_obsd_bindcache_deprecate)(orv_rm_bindcache_res_t *, const orv_uint8_t *,
                                             orv_uint32_t) = orv_rm_bindcache_deprecate_wrapper;

/* ---- retry rules ---- */

orv_bool_t orv_obsd_status_is_retryable(const orv_obsd_command_t *wire_data, orv_status_t st)
{
    /* The planted defect: a command lost with its connection fails. */
    if (orv_test_defect_on(ORV_TEST_DEFECT_RESET_NOT_RETRIED) &&
        (st == ORV_E_SOCK_CONN_RESET || st == ORV_IPS_E_NO_SESSION_NO_SEND))
        return ORV_FALSE;
    // These are retried even under fail-fast, unlike the ranges below.
    if (st >= 7500 && st <= 7749)
        return st != 7532 && st != 7533;
    // Under fail-fast these get a single retry. A 9111 is retryable while retries is 0 and final
    // once the count is 1; without the flag the count does not matter here.
    if ((st >= 2000 && st <= 2499) || (st >= 9100 && st <= 9299) || (st >= 12000 && st <= 12999))
        return wire_data->retries == 0 || !(wire_data->flags & ORV_OBSD_F_FAIL_FAST);
    switch (st) {
    case 65:
    case ORV_OBSD_E_CHECK_COMMAND:
    case ORV_OBSD_E_TERMINATED:
    case ORV_OBSD_E_ABORTED:
    case ORV_OBSD_E_INTERNAL:
    case ORV_OBSD_E_BUSY:
    case ORV_OBSD_E_QUEUE_FULL:
    case ORV_OBSD_E_IMM_REJECTED:
    case ORV_OBSD_E_NO_LUN:
        return ORV_TRUE;
    case ORV_OBSD_E_NONCE_EXPIRED:
        return orv_obsd_security_generate_nonce_get();
    default:
        return ORV_FALSE;
    }
}

// With full false only the retry count and the deadline are checked; the run time and the
// capability window are left to the callers' full check.
orv_bool_t orv_obsd_retry_budget_allows(const orv_obsd_command_t *wire_data, orv_bool_t full)
{
    // The count is tested before the next retry increments it, so a count equal to
    // ORV_OBSD_MAX_RETRIES still permits one more.
    if (wire_data->retries > ORV_OBSD_MAX_RETRIES)
        return ORV_FALSE;
    orv_timespec_t now;
    orv_obsd_gettime(&now);
    if (!ts_zero(wire_data->deadline) && ts_reached(now, wire_data->deadline))
        return ORV_FALSE;
    if (!full)
        return ORV_TRUE;
    // Whole seconds are compared and equality passes: with a limit of 15 and a start at second
    // 100, a retry is allowed during second 115 and refused from 116.
    if ((orv_int64_t)now.ts_sec - (orv_int64_t)wire_data->start_time.ts_sec > (orv_int64_t)max_run_secs)
        return ORV_FALSE;
    /* No retry starts in the capability's last 190 s (compared in 64 bits,
     * never cut). */
    orv_uint64_t exp;
    if (orv_obsd_cap_expiry(wire_data, &exp)) {
        // Signed, so an expiry below 190 s gives a negative limit and is refused instead of
        // wrapping. An expiry of 1000 s gives a limit of 810 s: exactly 810 s passes, one
        // nanosecond later does not.
        orv_int64_t lim_sec = (orv_int64_t)(exp / NSEC) - CAP_WINDOW_SECS, lim_nsec = (orv_int64_t)(exp % NSEC);
        if ((orv_int64_t)now.ts_sec > lim_sec || ((orv_int64_t)now.ts_sec == lim_sec && now.ts_nsec > lim_nsec))
            return ORV_FALSE;
    }
    return ORV_TRUE;
}

orv_bool_t orv_obsd_cap_expiry(const orv_obsd_command_t *wire_data, orv_uint64_t *ns)
{
    const orv_uint8_t *cap = wire_data->cap_otw;
    // The 24 bytes cover the 64-bit expiry at offset 16. A first word above 1 means the layout is
    // not read at all, and callers then apply no capability limit.
    if (cap == nullptr || wire_data->cap_otw_length < 24 || orv_obsd_get32(cap) > 1)
        return ORV_FALSE;
    *ns = orv_obsd_get64(cap + 16);
    // A zero expiry counts as none, although *ns has been written by then.
    return *ns != 0;
}

orv_bool_t orv_obsd_status_should_deprecate_binding(orv_status_t st)
{
    return st == 65 || st == ORV_OBSD_E_NO_LUN || st == 7542 || st == 7551;
}

/* ---- binding ---- */

orv_status_t orv_obsd_get_binding(orv_obsd_command_t *wire_data, orv_uint32_t retry)
{
    for (;;) {
        // Callers end the phase between attempts, so a retry has to start the timer again, while a
        // pass within this loop finds it running.
        if (!(wire_data->flags & ORV_OBSD_F_PHASE_TIMER))
            phase_start(wire_data);
        if (retry) {
            wire_data->retries++;
            // The first retry goes out without waiting and only sets the delay for the second. The
            // waits then run 50 ms, 100 ms, 200 ms and so on up to 3.2 s and 6.4 s, and 5 s from
            // there on.
            if (ts_zero(wire_data->delay)) {
                wire_data->delay = orv_timespec_t{0, 50000000};
            } else {
                orv_timespec_t old = wire_data->delay;
                if (old.ts_sec > 4) {
                    wire_data->delay = orv_timespec_t{5, 0};
                } else {
                    // Doubled in 64-bit nanoseconds and split again so that ts_nsec stays below
                    // one second: 800 ms becomes 1 s and 600000000 ns.
                    orv_int64_t ns = ((orv_int64_t)old.ts_sec * NSEC + old.ts_nsec) * 2;
                    wire_data->delay = orv_timespec_t{(orv_uint32_t)(ns / NSEC), (orv_uint32_t)(ns % NSEC)};
                }
                ORV_ASSERT((&wire_data->delay)->ts_nsec < 1000000000);
                if (is_async(wire_data)) {
                    // Waits of 3 s or more use the ordinary timer, shorter ones the fine-grained
                    // one: 3.2 s takes the first, 1.6 s the second.
                    if (old.ts_sec > 2)
                        orv_timeout_add(orv_obsd_get_binding_delay_cb, wire_data, nullptr, old, old, 0,
                                        wire_data->timeout_p);
                    else
                        orv_timeout_add_fine_grain(orv_obsd_get_binding_delay_cb, wire_data, nullptr, old, old, 0,
                                                   wire_data->timeout_p);
                    return ORV_E_IN_PROGRESS;
                }
                orv_obsd_sleep(&old);
            }
        }
        // Tested after the delay, so retries on a fixed session are still counted and spaced.
        if (orv_obsd_fixed_session(&wire_data->sid))
            return ORV_OK;
        orv_timespec_t now, limit;
        orv_obsd_gettime(&now);
        limit = orv_timespec_t{now.ts_sec + (orv_uint32_t)BIND_LIMIT_SECS, now.ts_nsec};
        // The earlier of the two limits wins: at second 100 with a deadline of 104, the get has 4
        // s instead of 10.
        if (!ts_zero(wire_data->deadline) && ts_reached(limit, wire_data->deadline))
            limit = wire_data->deadline;
        orv_rm_bindcache_res_t *r = wire_data->bc_res_p;
        // A binding still held is reused without asking the cache, so a retry reaches a new
        // session only if the old binding was dropped beforehand.
        if (orv_obsd_holds_binding(r)) {
            wire_data->sid = r->session_id;
            return ORV_OK;
        }
        orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(orv_obsd_get_binding_callback, wire_data,
                                                                        nullptr);
        orv_status_t st = orv_obsd_bindcache_get(wire_data->bc_flags, wire_data->realm, &wire_data->obj_id.dev_id,
                                                 &limit, is_async(wire_data) ? &c : nullptr, r);
        if (st == ORV_E_IN_PROGRESS)
            return st;
        // The call and the result it filled in report separately, and both must be good before the
        // session is used.
        if (st == ORV_OK && r->status == ORV_OK) {
            wire_data->sid = r->session_id;
            return ORV_OK;
        }
        if (st == ORV_OK)
            st = r->status;
        // Stored back so that the record and the return value agree, also when the call itself
        // failed.
        r->status = st;
        if (st != SOCK_E_ADDR_IN_USE)
            orv_log(ORV_LOG_ERR, 0,
                    "obsd_client: error from bindcache_get for mgr_id ~M bc_flags=0x~x cur_time=~T timeout=~T: ~E ~S\n",
                    &wire_data->obj_id.dev_id, wire_data->bc_flags, &now, &limit, st, 0u);
        // Only the partial budget applies here; the callers make the full check on the status
        // returned.
        if (!orv_obsd_status_is_retryable(wire_data, st) || !orv_obsd_retry_budget_allows(wire_data, ORV_FALSE))
            return st;
        // Makes the next pass count as a retry and wait.
        retry = 1;
    }
}

void orv_obsd_get_binding_callback(orv_rm_bindcache_res_t *bc_res, void *data1, void *)
{
    ORV_ASSERT(data1);
    binding_done(static_cast<orv_obsd_command_t *>(data1), bc_res->status);
}

void orv_obsd_get_binding_delay_cb(orv_timeout_t *tm, void *arg, void *)
{
    // Cancelled first, because the get below may fail and arm the record's timer again.
    orv_timeout_cancel(tm);
    orv_obsd_command_t *wd = static_cast<orv_obsd_command_t *>(arg);
    // Passes 0 because this retry was counted and its delay doubled before the timer was set.
    orv_status_t st = orv_obsd_get_binding(wd, 0);
    if (st != ORV_E_IN_PROGRESS)
        binding_done(wd, st);
}

/* ---- entry and dispatch ---- */

orv_status_t _orv_obsd_command(orv_obsd_command_t *wire_data)
{
    // orv_obsd_command_internal does not reset these fields itself, so a fresh command has to come
    // in here to start with a zero retry count.
    wire_data->flags &= ~ORV_OBSD_F_PHASE_TIMER;
    wire_data->resid_extra = 0;
    wire_data->retries = 0;
    return orv_obsd_command_internal(wire_data);
}

orv_status_t orv_obsd_command_internal(orv_obsd_command_t *wire_data)
{
    ORV_ASSERT(wire_data->cap_otw_length != 0);
    ORV_ASSERT((wire_data->internal_flags & 0x0004) == 0);
    wire_data->internal_flags |= ORV_OBSD_IF_IN_FLIGHT;
    // Both pointers refer to storage inside the record, so the record must stay at its address
    // while the command runs.
    wire_data->cmd_desc = &wire_data->cmd_desc_rec;
    wire_data->bc_res_p = &wire_data->bc_res;
    // Starting point of the run-time budget.
    orv_obsd_gettime(&wire_data->start_time);
    bool sync = !is_async(wire_data);
    if (sync)
        trace_sync_call(wire_data, ORV_TRUE);
    orv_obsd_setup_wire_data(wire_data);
    if (wire_data->flags & ORV_OBSD_F_FAIL_FAST)
        wire_data->bc_flags |= ORV_OBSD_BC_FAIL_FAST;
    phase_start(wire_data);
    orv_status_t st = orv_obsd_get_binding(wire_data, 0);
    // The same two tests as in binding_done, for failures reported directly by the get.
    // ORV_E_IN_PROGRESS leaves the loop, since the callbacks then carry on the retries.
    while (st != ORV_OK && st != ORV_E_IN_PROGRESS && orv_obsd_status_is_retryable(wire_data, st) &&
           orv_obsd_retry_budget_allows(wire_data, ORV_TRUE)) {
        orv_obsd_phase_end(wire_data, ORV_OBSD_PHASE_GET_BINDING, st);
        st = orv_obsd_get_binding(wire_data, 1);
    }
    // The phase timer is left running for binding_done to end, and the record now belongs to the
    // callbacks.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    orv_obsd_phase_end(wire_data, ORV_OBSD_PHASE_GET_BINDING, st);
    wire_data->completed_by_callback = 0;
    if (st != ORV_OK) {
        // A failure here is reported through the return value; this path does not call the
        // callback, even for an asynchronous command.
        st = orv_obsd_teardown_wire_data(wire_data, st);
        if (sync)
            trace_sync_call(wire_data, ORV_FALSE);
        return st;
    }
    st = orv_obsd_dispatch_bound(wire_data);
    // The end record is written only once a synchronous command has its final status.
    if (sync && st != ORV_E_IN_PROGRESS)
        trace_sync_call(wire_data, ORV_FALSE);
    return st;
}
