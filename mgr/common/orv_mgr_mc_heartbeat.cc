/*
 * The manager controller's heartbeat (see the header).
 */
#include "mgr/common/orv_mgr_mc_heartbeat.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace.h"
#include "gen_cli/orv_gen_cli.h"
#include "mgr/common/orv_mgr_fe.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_sock_sys.h"

namespace {

// Default target of orv_mgr_mc_heartbeat_call. It sends with the controller's own credentials and
// hands the deadline, arguments and result through by pointer, so they have to outlive an
// asynchronous call.
orv_status_t rm_heartbeat(orv_mgr_unit_t *mc, orv_timespec_t *deadline, orv_rm_control_heartbeat_args_t *a,
                          void *d1, void *d2, orv_gen_cli_chunk_cb_t done, orv_rm_control_heartbeat_res_t *r)
{
    return _orv_rm_control_heartbeat(ORV_FILE_LINE, 2, 0, 0, nullptr, mc->creds, 0, deadline, a, d1, d2, done, r);
}

/* The two controller flag bits (lock of type 11). */
orv_uint32_t mc_flags;

constexpr orv_uint64_t NS = 1000000000ull;
// Added to the start of an attempt to give its call deadline: an attempt started at 100 s is given
// up at 115 s.
const orv_timespec_t CALL_LIMIT = {15, 0};
const orv_timespec_t ONE_SECOND = {1, 0};
// The wait before the next attempt depends on what failed: 1 ms when the arguments could not be
// built, 250 ms when the bind cache reports no ready node or no president, 1 s for other errors,
// and 2 s when the controller is of the RM type.
const orv_timespec_t RETRY_PREPARE = {0, 1000000};
const orv_timespec_t RETRY_NOT_READY = {0, 250000000};
const orv_timespec_t RETRY_OTHER = {1, 0};
const orv_timespec_t RETRY_RM = {2, 0};

/* Class masks of the "mgr" control. */
constexpr orv_uint64_t MASK_ERR = 0x10013, MASK_FLOW = 0x10002, MASK_TIMEOUT = 0x13;
/* The "mc_heartbeat" control takes every event with this one. */
constexpr orv_uint64_t MASK_HB = 0x13;

orv_mgr_mc_hb_t *hb_of(orv_mgr_unit_t *mc) { return orv_mgr_mc_of(mc)->f.hb; }

// Times are flattened to nanoseconds so that they compare and subtract as plain unsigned integers;
// ts_of turns them back, 2500000000 becoming {2, 500000000}.
orv_uint64_t hb_ns_of(const orv_timespec_t &t) { return (orv_uint64_t)t.ts_sec * NS + t.ts_nsec; }
orv_timespec_t ts_of(orv_uint64_t ns)
{
    return orv_timespec_t{(orv_timespec_sec_t)(ns / NS), (orv_timespec_nsec_t)(ns % NS)};
}
bool before(const orv_timespec_t &a, const orv_timespec_t &b) { return hb_ns_of(a) < hb_ns_of(b); }
// The first operand is a copy, so adding in place leaves the caller's value alone.
orv_timespec_t hb_plus(orv_timespec_t a, const orv_timespec_t &b)
{
    orv_timespec_add(&a, &b);
    return a;
}
// Reads the timeout clock, because the results serve as absolute deadlines for the timers.
orv_timespec_t hb_now()
{
    orv_timespec_t t;
    orv_timeout_gettime(&t);
    return t;
}

/* ---- trace: every event goes to both controls -------------------------------------- */

void tr_simple(orv_uint32_t line, orv_uint64_t mask, orv_uint32_t ev, orv_status_t st = ORV_OK)
{
    // The caller's mask classes the event for the module control only; the heartbeat control gets
    // MASK_HB whatever the event is. The other tr_ helpers follow the same pattern.
    orv_mgr_trace_simple(&orv_mgr_trace_module_control, line, mask, ev, st);
    orv_mgr_trace_simple(&orv_mgr_trace_mc_heartbeat_control, line, MASK_HB, ev, st);
}
void tr_time1(orv_uint32_t line, orv_uint64_t mask, orv_uint32_t ev, const orv_timespec_t &t1)
{
    orv_mgr_trace_time1(&orv_mgr_trace_module_control, line, mask, ev, &t1);
    orv_mgr_trace_time1(&orv_mgr_trace_mc_heartbeat_control, line, MASK_HB, ev, &t1);
}
void tr_time2(orv_uint32_t line, orv_uint64_t mask, orv_uint32_t ev, const orv_timespec_t &t1,
              const orv_timespec_t &t2)
{
    orv_mgr_trace_time2(&orv_mgr_trace_module_control, line, mask, ev, &t1, &t2);
    orv_mgr_trace_time2(&orv_mgr_trace_mc_heartbeat_control, line, MASK_HB, ev, &t1, &t2);
}
void tr_time3(orv_uint32_t line, orv_uint64_t mask, orv_uint32_t ev, const orv_timespec_t &t1,
              const orv_timespec_t &t2, const orv_timespec_t &t3)
{
    orv_mgr_trace_time3(&orv_mgr_trace_module_control, line, mask, ev, &t1, &t2, &t3);
    orv_mgr_trace_time3(&orv_mgr_trace_mc_heartbeat_control, line, MASK_HB, ev, &t1, &t2, &t3);
}
void tr_val1(orv_uint32_t line, orv_uint64_t mask, orv_uint32_t ev, orv_uint64_t v)
{
    orv_mgr_trace_val1(&orv_mgr_trace_module_control, line, mask, ev, v, ORV_OK);
    orv_mgr_trace_val1(&orv_mgr_trace_mc_heartbeat_control, line, MASK_HB, ev, v, ORV_OK);
}

/* ---- counted work ------------------------------------------------------------------ */

void uncount(orv_mgr_mc_hb_t *hb)
{
    // Drops one count taken by orv_mgr_mc_heartbeat_dispatch or execute_hb. Reaching zero wakes
    // hb_stop, which waits on the condition under this same mutex; hb must not be relied on after
    // this unless something else keeps the unit.
    orv_mutex_lock(&hb->hb_async_mutex);
    ORV_ASSERT(hb->hb_async_inflight > 0);
    if (--hb->hb_async_inflight == 0)
        orv_cond_broadcast(&hb->hb_async_cond);
    orv_mutex_unlock(&hb->hb_async_mutex);
}

// Runs one dispatched work item. A procedure returning true hands back an operation started on the
// unit, which is then ended here; false means there is none or that someone else ends it.
void work_run(void *arg1, void *)
{
    auto *w = static_cast<orv_mgr_mc_hb_work_t *>(arg1);
    // The unit and heartbeat state are read before the procedure runs, since w can lie inside a
    // request that the procedure gives back, as reload_work does.
    orv_mgr_unit_t *unit = w->unit;
    orv_mgr_mc_hb_t *hb = hb_of(unit);
    const bool end_op = w->proc(unit, w->arg);
    /* Uncounted first: ending the operation may run the unit's stop,
     * which waits for the count. */
    uncount(hb);
    if (end_op) {
        tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_RPC_STOP);
        orv_mgr_rpc_stop(&unit, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FILE_LINE);
    }
}

/* ---- scheduling ------------------------------------------------------------------- */

void timeout_proc(orv_timeout_t *, void *arg1, void *);
void timeout_proc_retry(orv_timeout_t *, void *arg1, void *);
void heartbeat_timeout_fail(orv_timeout_t *, void *arg1, void *);
void grace_fail(orv_timeout_t *, void *arg1, void *);

// Arms the next regular heartbeat, half the manager's period after the start of the last completed
// one. With a 10 s period, a heartbeat started at 100 s and answered at 102 s is followed by one
// at 105 s, so the time a call takes does not stretch the interval.
void schedule_next(orv_mgr_mc_hb_t *hb)
{
    const orv_timespec_t at = hb_plus(hb->hb_last_hb_complete, hb->hb_period);
    tr_time1(__LINE__, MASK_FLOW, ORV_MGR_HB_ENQUEUE_TIMEOUT, at);
    // The same timer element serves regular and retry attempts, so whatever is pending on it is
    // taken off before it is armed again.
    orv_timeout_cancel(&hb->next_timer);
    orv_timeout_add_fine_grain(timeout_proc, hb->mc, nullptr, at, orv_timespec_t{0, 0}, ORV_TIMEOUT_FLAG_ABSOLUTE,
                               &hb->next_timer);
}

// Arms another attempt after the delay, counted from now. It goes through timeout_proc_retry,
// which leaves timeout_timer as the first attempt set it, so a run of failing attempts does not
// push that limit back.
void retry_after(orv_mgr_mc_hb_t *hb, const orv_timespec_t &delay)
{
    orv_trace_flush_all();
    orv_sys_thread_yield();
    // The state is tested and the timer armed under one hold of the mutex. hb_stop clears
    // hb_enabled under it, so a retry is either armed before the stop and cancelled by it, or not
    // armed at all.
    orv_mutex_lock(&hb->hb_async_mutex);
    if (hb->hb_enabled && !hb->hb_failed) {
        const orv_timespec_t at = hb_plus(hb_now(), delay);
        tr_time1(__LINE__, MASK_ERR, ORV_MGR_HB_ENQUEUE_TIMEOUT_RETRY, at);
        orv_timeout_cancel(&hb->next_timer);
        orv_timeout_add_fine_grain(timeout_proc_retry, hb->mc, nullptr, at, orv_timespec_t{0, 0},
                                   ORV_TIMEOUT_FLAG_ABSOLUTE, &hb->next_timer);
    }
    orv_mutex_unlock(&hb->hb_async_mutex);
}

/* ---- the configuration reload a reply asks for ------------------------------------- */

void hb_reload_done(orv_status_t st, void *arg1, void *)
{
    // Finishes a reload that went asynchronous. work_run has already been told not to end the
    // operation, so this does it, after giving back the request and the reference that reload_work
    // took.
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg1);
    // Read before the request is put, because the pointer is stored in the request.
    orv_mgr_unit_t *mc = req->u.hb_reload.mc;
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: heartbeat-based configdb reload had asynchronous error: ~E\n", st);
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_CONFIG_RELOAD_DONE, st);
    orv_mgr_mc_request_put(req);
    orv_mgr_unit_release(mc);
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_RPC_STOP);
    orv_mgr_rpc_stop(&mc, nullptr, nullptr, nullptr, st == ORV_OK, ORV_FILE_LINE);
}

// The deferred half of request_reload. It returns ORV_TRUE when work_run is to end the operation,
// and ORV_FALSE once hb_reload_done has taken over the request, the unit reference and the
// operation.
orv_bool_t reload_work(orv_mgr_unit_t *mc, void *arg)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg);
    // This reference covers the reload itself and is separate from the operation started by
    // request_reload. When it cannot be had, only the request needs giving back.
    orv_status_t st = orv_mgr_unit_reference_if_live(mc);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mc: ~M heartbeat-based configdb reload saw unit not running: ~E\n",
                &mc->mgr_id, st);
        orv_mgr_mc_request_put(req);
        return ORV_TRUE;
    }
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_CONFIG_RELOAD);
    st = orv_mgr_mc_config_reload_all(mc, req->u.hb_reload.serial_high, req->u.hb_reload.serial_low, req, nullptr,
                                      hb_reload_done);
    // From here on the completion may already have run and put the request, so neither the request
    // nor the reference may be touched.
    if (st == ORV_E_IN_PROGRESS)
        return ORV_FALSE;
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_CONFIG_RELOAD_DONE, st);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M heartbeat-based configdb reload had synchronous error: ~E\n",
                &mc->mgr_id, st);
    orv_mgr_mc_request_put(req);
    orv_mgr_unit_release(mc);
    return ORV_TRUE;
}

// Starts a configuration reload for the serial carried in a reply. Failures are logged or traced
// but not returned: the heartbeat goes on regardless, and a later reply brings a serial again.
void request_reload(orv_mgr_mc_hb_t *hb, const orv_rm_db_serial_t &serial)
{
    orv_uint32_t high, low;
    orv_mgr_mc_last_update_serial_get(&high, &low);
    if (orv_mgr_mc_serial(serial.hi, serial.lo) < orv_mgr_mc_serial(high, low))
        return;
    orv_mgr_mc_req_t *req = nullptr;
    // The request is obtained before the operation is started, so running out of requests leaves
    // nothing to undo.
    if (orv_mgr_mc_request_get(&req) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot allocate request for heartbeat-based configdb reload\n");
        return;
    }
    // Holds an operation open on the controller for the whole reload. It is ended by work_run, by
    // hb_reload_done, or below when the work cannot be dispatched.
    orv_status_t st = orv_mgr_rpc_start_on_mgr_unit(hb->mc, nullptr, nullptr, ORV_FILE_LINE);
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_CONFIGDB_RPC_START, st);
    if (st != ORV_OK) {
        orv_mgr_mc_request_put(req);
        return;
    }
    req->req_type = ORV_MGR_MC_REQ_HB_CONFIG_RELOAD;
    req->name = "heartbeat_configdb_reload";
    req->u.hb_reload.mc = hb->mc;
    req->u.hb_reload.serial_high = serial.hi;
    req->u.hb_reload.serial_low = serial.lo;
    // A false answer means reload_work will not run, for instance because heartbeats were disabled
    // meanwhile, so both the operation and the request are undone here.
    if (!orv_mgr_mc_heartbeat_dispatch(hb->mc, ORV_FALSE, reload_work, req, &req->u.hb_reload.work)) {
        tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_RPC_STOP);
        orv_mgr_unit_t *mc = hb->mc;
        orv_mgr_rpc_stop(&mc, nullptr, nullptr, nullptr, ORV_FALSE, ORV_FILE_LINE);
        orv_mgr_mc_request_put(req);
    }
}

/* ---- results ---------------------------------------------------------------------- */

[[noreturn]] void stop_process(orv_bool_t panic, const char *text)
{
    // Neither branch returns. grace_fail depends on that, as it calls this while holding
    // hb_async_mutex.
    if (panic)
        orv_panic(text);
    orv_mgr_fe_exit(text, 1);
    __builtin_unreachable();
}

// The caller holds hb_async_mutex. A recorded failure counts as stopped even while heartbeats are
// still enabled, which keeps new attempts from starting during the grace period.
bool stopped_locked(const orv_mgr_mc_hb_t *hb) { return !hb->hb_enabled || hb->hb_failed; }

// The answer can be out of date as soon as the mutex is dropped. It serves for leaving early; code
// that counts work or arms a retry tests again under its own hold of the mutex.
bool stopped(orv_mgr_mc_hb_t *hb)
{
    orv_mutex_lock(&hb->hb_async_mutex);
    bool s = stopped_locked(hb);
    orv_mutex_unlock(&hb->hb_async_mutex);
    return s;
}

// Decides what follows an attempt, whether it ended in the call itself or through reply_proc. The
// caller still holds a count, so hb_stop cannot pass its wait in the middle of this. Each path
// that keeps the heartbeat going arms next_timer exactly once, by retry_after or schedule_next.
void handle_result(orv_mgr_mc_hb_t *hb, orv_status_t st)
{
    orv_mgr_unit_t *mc = hb->mc;
    const bool rm = orv_mgr_mc_of(mc)->f.type == ORV_MGR_CONTROLLER_TYPE_RM;
    tr_simple(__LINE__, st != ORV_OK ? MASK_ERR : MASK_FLOW, ORV_MGR_HB_HEARTBEAT_RESULT, st);
    if (stopped(hb)) {
        tr_simple(__LINE__, st != ORV_OK ? MASK_ERR : MASK_FLOW, ORV_MGR_HB_RESULT_DONE);
        return;
    }
    if (st != ORV_OK) {
        // When the controller has already lagged too long, the check has started the grace period,
        // and a retry would only compete with it.
        if (orv_mgr_mc_heartbeat_check(mc, "heartbeat-bad-rpc-rc"))
            return;
        // Logged on a change of status only, so a long run of the same failure gives one message.
        if (st != hb->hb_last_rc && !rm)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mc: ~M failed heartbeat RPC: ~E\n", &mc->mgr_id, st);
        hb->hb_last_rc = st;
        // An RM controller retries at its own slower pace for all errors but a denial, which it
        // handles like the other types.
        if (rm && st != ORV_E_RMM_HEARTBEAT_DENIED) {
            retry_after(hb, RETRY_RM);
            return;
        }
        // These two are expected to pass soon, hence the shorter wait.
        if (st == ORV_RM_BINDCACHE_E_NODE_NOT_READY || st == ORV_RM_BINDCACHE_E_NO_PRESIDENT) {
            retry_after(hb, RETRY_NOT_READY);
            return;
        }
        if (st != ORV_E_RMM_HEARTBEAT_DENIED) {
            retry_after(hb, RETRY_OTHER);
            return;
        }
        // A denial is not retried. With panics enabled the process ends here, by panic or by exit
        // depending on the setting; otherwise the denial is logged and falls through to the common
        // ending below.
        if (hb->hb_panic_enable) {
            orv_trace_flush_all();
            stop_process(orv_mgr_mc_panic_on_hb_denied, "mc: heartbeat denied");
        }
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M got heartbeat-denied, but MC is in no-heartbeat-panic mode\n",
                &mc->mgr_id);
    } else {
        if (hb->hb_last_rc != ORV_OK && !rm)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mc: ~M re-established heartbeat\n", &mc->mgr_id);
        hb->hb_last_rc = ORV_OK;
    }
    // Reached on success and on a denial with panics disabled. The attempt has been answered, so
    // heartbeat_timeout_fail must no longer fire for it.
    orv_timeout_cancel(&hb->timeout_timer);
    // Completion is dated by when the heartbeat was sent, not by when its answer arrived;
    // schedule_next builds on this value.
    hb->hb_last_hb_complete = hb->hb_last_hb_start;
    // With panics disabled nothing arms next_timer again, so the chain of heartbeats ends with
    // this answer.
    if (!hb->hb_panic_enable || stopped(hb)) {
        tr_simple(__LINE__, MASK_FLOW, ORV_MGR_HB_RESULT_DONE);
        return;
    }
    const orv_rm_control_heartbeat_res_t &r = hb->hb_rpc_res;
    // Compared with hb_period_rm, the period as the manager gave it, because hb_period holds only
    // half of it and would differ each time.
    if (hb_ns_of(r.heartbeat_period) != hb_ns_of(hb->hb_period_rm) ||
        hb_ns_of(r.heartbeat_grace) != hb_ns_of(hb->hb_grace)) {
        // orv_mgr_mc_heartbeat_timing_set asserts on a nanosecond part of a second or more, so a
        // bad reply is filtered out here and the timing in use stays.
        if (r.heartbeat_period.ts_nsec < NS && r.heartbeat_grace.ts_nsec < NS)
            orv_mgr_mc_heartbeat_timing_set(mc, &r.heartbeat_period, &r.heartbeat_grace);
        else
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M heartbeat reply has an invalid period or grace\n",
                    &mc->mgr_id);
    }
    // Checked again because the new timing may be tighter than the old. If it fails, the grace
    // period has begun and no further heartbeat is scheduled.
    if (orv_mgr_mc_heartbeat_check(mc, "heartbeat rpc ok"))
        return;
    request_reload(hb, r.hb_serial);
    tr_simple(__LINE__, MASK_FLOW, ORV_MGR_HB_RESULT_DONE);
    schedule_next(hb);
}

// Completion of an asynchronous call; d1 is the state that execute_hb passed along. The count is
// dropped last, so that a stop also waits for any timer handle_result arms.
void reply_proc(void *res, void *d1, void *)
{
    auto *hb = static_cast<orv_mgr_mc_hb_t *>(d1);
    handle_result(hb, static_cast<orv_rm_control_heartbeat_res_t *>(res)->status);
    uncount(hb);
}

/* ---- issuing ---------------------------------------------------------------------- */

orv_uint32_t round8(size_t n) { return (orv_uint32_t)((n + 7) & ~(size_t)7); }

/* The out-of-line bytes of an array's elements, each rounded to 8. */
orv_status_t measure(const orv_mgr_state_arr_a &a, orv_uint32_t *bytes)
{
    // The array must not change meanwhile, so prepare calls this with the controller type locked.
    // Elements of 13 and 8 bytes measure 16 + 8 = 24; copy_into has to advance by the same
    // rounding or it would overrun the block sized from this.
    size_t total = 0;
    for (orv_rpc_arrdim_t i = 0; i < a.size; i++) {
        size_t core = 0;
        orv_status_t st = orv_mgr_state_t_get_size_core(&a.data[i], &core);
        if (st != ORV_OK)
            return st;
        total += round8(core);
    }
    *bytes = (orv_uint32_t)total;
    return ORV_OK;
}

/* Grows one block to need bytes; false when memory ran out. */
template <typename T> bool grow(T **block, orv_uint32_t *cap, orv_uint32_t need)
{
    // Capacities are in bytes and only ever rise. The old contents are dropped rather than moved,
    // which is fine because copy_into rewrites the block. A need of 0 succeeds without a block.
    if (*cap >= need)
        return true;
    // Allocated before the old block is freed, so a failure leaves the old block and its capacity
    // consistent.
    void *b = orv_malloc_zero(need, ORV_MEM_POOL_ID__ORV_MAIN);
    if (b == nullptr)
        return false;
    if (*block != nullptr)
        orv_free(*block, *cap, ORV_MEM_POOL_ID__ORV_MAIN);
    *block = static_cast<T *>(b);
    *cap = need;
    return true;
}

void copy_free(orv_mgr_mc_hb_copy_t *c)
{
    // orv_free takes the size of the block, which is why the capacities are kept next to the
    // pointers.
    if (c->elems != nullptr)
        orv_free(c->elems, c->elems_cap, ORV_MEM_POOL_ID__ORV_MAIN);
    if (c->data != nullptr)
        orv_free(c->data, c->data_cap, ORV_MEM_POOL_ID__ORV_MAIN);
    *c = {};
}

// Tests the blocks, sized from an earlier measurement, against the array as it is now; copy_into
// relies on the answer and does no bounds check itself.
bool copy_fits(const orv_mgr_mc_hb_copy_t &c, const orv_mgr_state_arr_a &a, orv_uint32_t oob)
{
    return c.elems_cap >= a.size * sizeof(orv_mgr_state_t) && c.data_cap >= oob;
}

// Copies the elements into one block and their out-of-line bytes back to back into the other. The
// resulting array points into memory owned by the heartbeat state, so the blocks must stay until
// the call has ended.
orv_status_t copy_into(orv_mgr_mc_hb_copy_t *c, const orv_mgr_state_arr_a &a, orv_mgr_state_arr_a *out)
{
    size_t used = 0;
    for (orv_rpc_arrdim_t i = 0; i < a.size; i++) {
        size_t k = 0;
        orv_status_t st = orv_mgr_state_t_dup_internal(&a.data[i], &c->elems[i], c->data + used, &k);
        if (st != ORV_OK)
            return st;
        used += round8(k);
    }
    out->size = a.size;
    // An empty array is passed as a null pointer even if a block is left from an earlier, larger
    // one.
    out->data = a.size != 0 ? c->elems : nullptr;
    return ORV_OK;
}

/* Fills the arguments from the owned units' states; false: retried. */
bool prepare(orv_mgr_mc_hb_t *hb)
{
    // The work is split so that no type lock is held while allocating: measure under the locks,
    // grow the blocks unlocked, then lock again and copy if everything still fits. When this
    // returns false a retry is already armed and the caller has only to leave.
    orv_mgr_unit_t *mc = hb->mc;
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    memset(&hb->hb_args, 0, sizeof(hb->hb_args));
    memset(&hb->hb_rpc_res, 0, sizeof(hb->hb_rpc_res));
    for (;;) {
        orv_uint32_t na = 0, nb = 0, oa = 0, ob = 0;
        // Recomputing the owned units and measuring them happen under one hold of all type locks,
        // so the sizes and counts belong to the same set of units.
        orv_mgr_type_lock_all();
        orv_status_t st = orv_mgr_mc_recompute_owned(mc);
        if (st == ORV_OK && (st = measure(rec->f.active, &oa)) == ORV_OK)
            st = measure(rec->f.backup, &ob);
        na = rec->f.active.size;
        nb = rec->f.backup.size;
        orv_mgr_type_unlock_all();
        if (st != ORV_OK) {
            tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_HEARTBEAT, st);
            retry_after(hb, RETRY_PREPARE);
            return false;
        }
        // All four blocks are grown while this table is being built, before the first result is
        // looked at. Those that succeeded stay with the heartbeat state and are reused by the
        // retry.
        struct {
            bool ok;
            const char *what;
            orv_uint32_t bytes;
        } const grown[] = {
            {grow(&hb->hb_active_data.elems, &hb->hb_active_data.elems_cap, na * (orv_uint32_t)sizeof(orv_mgr_state_t)),
             "mc->hb_active_data", na * (orv_uint32_t)sizeof(orv_mgr_state_t)},
            {grow(&hb->hb_active_data.data, &hb->hb_active_data.data_cap, oa), "mc->hb_active_data->data", oa},
            {grow(&hb->hb_backup_data.elems, &hb->hb_backup_data.elems_cap, nb * (orv_uint32_t)sizeof(orv_mgr_state_t)),
             "mc->hb_backup_data", nb * (orv_uint32_t)sizeof(orv_mgr_state_t)},
            {grow(&hb->hb_backup_data.data, &hb->hb_backup_data.data_cap, ob), "mc->hb_backup_data->data", ob},
        };
        for (const auto &g : grown)
            if (!g.ok) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed allocating %d bytes for %s at ~F\n", &mc->mgr_id,
                        (int)g.bytes, g.what);
                retry_after(hb, RETRY_PREPARE);
                return false;
            }
        // Only the controller's own type lock is needed now, since the recomputed arrays belong to
        // its record.
        orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
        orv_uint32_t oa2 = 0, ob2 = 0;
        // The arrays may have changed while unlocked. If three units were measured and four are
        // there now, the blocks are too small and the loop starts over with the new sizes.
        if (measure(rec->f.active, &oa2) != ORV_OK || measure(rec->f.backup, &ob2) != ORV_OK ||
            !copy_fits(hb->hb_active_data, rec->f.active, oa2) || !copy_fits(hb->hb_backup_data, rec->f.backup, ob2)) {
            orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
            continue;
        }
        const char *failed = nullptr;
        if (copy_into(&hb->hb_active_data, rec->f.active, &hb->hb_args.active_data) != ORV_OK)
            failed = "mc->hb_active_data";
        else if (copy_into(&hb->hb_backup_data, rec->f.backup, &hb->hb_args.backup_data) != ORV_OK)
            failed = "mc->hb_backup_data";
        // Read under the lock that orv_mgr_mc_flags_set takes, so the flags and the copied states
        // come from one locked section.
        hb->hb_args.mc_mode = mc_flags;
        orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
        if (failed != nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed copying %s at ~F\n", &mc->mgr_id, failed);
            // Clears an active array that may have been filled in before the backup copy failed.
            memset(&hb->hb_args, 0, sizeof(hb->hb_args));
            retry_after(hb, RETRY_PREPARE);
            return false;
        }
        hb->hb_args.mgr_id = mc->mgr_id;
        hb->hb_args.mc_boot_epoch = rec->f.start_time;
        orv_mgr_unit_get_last_cmd_serial(&hb->hb_args.mc_db_serial.hi, &hb->hb_args.mc_db_serial.lo);
        return true;
    }
}

// Sends one heartbeat, on a work thread for both regular and retry attempts. Early returns need no
// follow-up: either the heartbeat is stopping or failing, or prepare has armed a retry.
void execute_hb(orv_mgr_mc_hb_t *hb)
{
    orv_mgr_unit_t *mc = hb->mc;
    tr_simple(__LINE__, MASK_FLOW, ORV_MGR_HB_EXECUTE_ACTION);
    if (orv_mgr_mc_heartbeat_check(mc, "execute_hb") || !prepare(hb))
        return;
    // Tested again, as prepare may have taken a while. Testing and counting under one hold means
    // hb_stop either prevents the call or waits for it.
    orv_mutex_lock(&hb->hb_async_mutex);
    if (stopped_locked(hb)) {
        orv_mutex_unlock(&hb->hb_async_mutex);
        return;
    }
    // The call gets a count of its own, because the work item's count is dropped when this
    // function returns while the answer may come much later.
    hb->hb_async_inflight++;
    orv_mutex_unlock(&hb->hb_async_mutex);
    // Set anew for each attempt, retries included, so the lag in orv_mgr_mc_heartbeat_check runs
    // from the latest send.
    hb->hb_last_hb_start = hb_now();
    orv_gettime_no_unique(&hb->hb_args.send_time);
    hb->hb_args.send_time2 = hb->hb_args.send_time;
    orv_mgr_mc_heartbeat_unique_clock(&hb->hb_args.send_uptime);
    // Kept in the heartbeat state rather than on the stack, since the call receives its address
    // and can still be running after the return.
    hb->call_deadline = hb_plus(hb->hb_last_hb_start, CALL_LIMIT);
    tr_val1(__LINE__, MASK_FLOW, ORV_MGR_HB_HEARTBEAT_ISSUE,
            orv_mgr_mc_serial(hb->hb_args.mc_db_serial.hi, hb->hb_args.mc_db_serial.lo));
    orv_status_t st = orv_mgr_mc_heartbeat_call(mc, &hb->call_deadline, &hb->hb_args, hb, nullptr, reply_proc,
                                                &hb->hb_rpc_res);
    // reply_proc now owns the result and the count. With any other status it is not expected to
    // run, and both are dealt with here instead.
    if (st == ORV_E_IN_PROGRESS)
        return;
    /* Handled before the count drops, so that a stop waits for it. */
    handle_result(hb, st);
    uncount(hb);
}

orv_bool_t issue_work(orv_mgr_unit_t *mc, void *)
{
    // Returns ORV_FALSE because no operation was started on the unit for this work.
    execute_hb(hb_of(mc));
    return ORV_FALSE;
}

/* ---- timers ----------------------------------------------------------------------- */

void timeout_proc(orv_timeout_t *, void *arg1, void *)
{
    // Begins a regular heartbeat: sets the limit for an answer and passes the sending to a work
    // thread. The check comes before hb_last_hb_start is overwritten, because it measures the lag
    // from the previous heartbeat.
    auto *mc = static_cast<orv_mgr_unit_t *>(arg1);
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    if (stopped(hb) || orv_mgr_mc_heartbeat_check(mc, "timeout_proc"))
        return;
    hb->hb_last_hb_start = hb_now();
    // The limit is the manager's full period while sending happens every half: with 10 s, a
    // heartbeat begun at 105 s must be answered by 115 s, and retries fit in between.
    const orv_timespec_t limit = hb_plus(hb->hb_last_hb_start, hb->hb_period_rm);
    tr_time2(__LINE__, MASK_FLOW, ORV_MGR_HB_TIMEOUT_PROC, hb->hb_last_hb_start, limit);
    // RM controllers get no answer limit, matching the lag test they skip in
    // orv_mgr_mc_heartbeat_check.
    if (orv_mgr_mc_of(mc)->f.type != ORV_MGR_CONTROLLER_TYPE_RM) {
        orv_timeout_cancel(&hb->timeout_timer);
        orv_timeout_add_fine_grain(heartbeat_timeout_fail, mc, nullptr, limit, orv_timespec_t{0, 0},
                                   ORV_TIMEOUT_FLAG_ABSOLUTE, &hb->timeout_timer);
    }
    orv_mgr_mc_heartbeat_dispatch(mc, ORV_TRUE, issue_work, nullptr, &hb->issue_work);
}

void timeout_proc_retry(orv_timeout_t *, void *arg1, void *)
{
    // Unlike timeout_proc, this touches neither hb_last_hb_start nor timeout_timer; the limit of
    // the regular heartbeat it repeats stays in force.
    auto *mc = static_cast<orv_mgr_unit_t *>(arg1);
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    tr_simple(__LINE__, MASK_FLOW, ORV_MGR_HB_TIMEOUT_PROC_RETRY);
    if (stopped(hb) || orv_mgr_mc_heartbeat_check(mc, "timeout_proc_retry"))
        return;
    orv_mgr_mc_heartbeat_dispatch(mc, ORV_TRUE, issue_work, nullptr, &hb->retry_work);
}

void heartbeat_timeout_fail(orv_timeout_t *, void *arg1, void *)
{
    // No answer came within the period. This records the times and begins the grace period; it
    // does not end the process itself.
    auto *mc = static_cast<orv_mgr_unit_t *>(arg1);
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    orv_mutex_lock(&hb->hb_async_mutex);
    bool enabled = hb->hb_enabled;
    // Released before going on, because orv_mgr_mc_heartbeat_grace_start locks the same mutex.
    orv_mutex_unlock(&hb->hb_async_mutex);
    if (!enabled)
        return;
    const orv_timespec_t t = hb_now();
    orv_mgr_trace_heartbeat_timeout(&orv_mgr_trace_module_control, __LINE__, MASK_TIMEOUT, ORV_MGR_HB_TIMEOUT_FAIL,
                                    mc->mgr_id, &hb->hb_last_hb_start, &hb->hb_last_hb_complete, &t);
    orv_mgr_trace_heartbeat_timeout(&orv_mgr_trace_mc_heartbeat_control, __LINE__, MASK_HB, ORV_MGR_HB_TIMEOUT_FAIL,
                                    mc->mgr_id, &hb->hb_last_hb_start, &hb->hb_last_hb_complete, &t);
    orv_trace_flush_all();
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
            "mc: heartbeat_timeout_fail ~M last_hb_start ~T last_hb_complete ~T now ~T -- scheduling failure "
            "handler at %s:%d\n",
            &mc->mgr_id, &hb->hb_last_hb_start, &hb->hb_last_hb_complete, &t, ORV_FILE_LINE);
    orv_mgr_mc_heartbeat_grace_start(mc);
}

// The end of the grace period, reached from grace_timer or called directly, with a null timer,
// when the deadline has already passed. A direct caller must not hold hb_async_mutex.
void grace_fail(orv_timeout_t *, void *arg1, void *)
{
    auto *mc = static_cast<orv_mgr_unit_t *>(arg1);
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    // Held until the process is stopped, so hb_stop cannot disable heartbeats between the test and
    // the consequence.
    orv_mutex_lock(&hb->hb_async_mutex);
    if (hb->hb_enabled) {
        const orv_timespec_t t = hb_now();
        if (hb->hb_panic_enable) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M exceeded its heartbeat failure grace period, aborting at ~T\n",
                    &mc->mgr_id, &t);
            tr_time1(__LINE__, MASK_ERR, ORV_MGR_HB_GRACE_FAIL, t);
            orv_trace_flush_all();
            stop_process(orv_mgr_mc_panic_on_hb_grace_fail, "mc: heartbeat failure exceeded grace period");
        }
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: ~M exceeded its heartbeat failure grace period, panics disabled, not aborting at ~T\n",
                &mc->mgr_id, &t);
        tr_time1(__LINE__, MASK_ERR, ORV_MGR_HB_GRACE_FAIL_DISABLED, t);
        orv_trace_flush_all();
    }
    orv_mutex_unlock(&hb->hb_async_mutex);
}

// Work dispatched at the start of the grace period: it gives the registered handler the chance to
// react to the failure. It gives back the unit reference taken for it by
// _orv_mgr_mc_heartbeat_grace_start.
orv_bool_t failure_work(orv_mgr_unit_t *mc, void *)
{
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    tr_simple(__LINE__, MASK_FLOW, ORV_MGR_HB_CANCEL_TIMEOUT);
    // timeout_proc, run by next_timer, arms timeout_timer, so next_timer goes first. grace_timer
    // is left alone: it limits how long the handler may take.
    orv_timeout_cancel(&hb->next_timer);
    orv_timeout_cancel(&hb->timeout_timer);
    orv_mgr_heartbeat_failure_proc_t handler = nullptr;
    void *handler_arg = nullptr;
    orv_mgr_unit_heartbeat_failure_handler_get(&handler, &handler_arg);
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_FAILURE);
    orv_trace_flush_all();
    // The mutex covers only the read, so the handler runs without it. This work is still counted,
    // though: a handler that waited here for this controller's hb_stop would wait for itself.
    orv_mutex_lock(&hb->hb_async_mutex);
    bool enabled = hb->hb_enabled;
    orv_mutex_unlock(&hb->hb_async_mutex);
    if (enabled && hb->hb_panic_enable) {
        if (orv_mgr_mc_panic_on_hb_fail)
            orv_panic("mc: heartbeat failure, panic enabled");
        // Without a handler nobody could react to the failure, so the process exits at once
        // instead of using up the grace period.
        if (handler == nullptr)
            stop_process(ORV_FALSE, "mc: heartbeat failure, no handler registered");
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: ~M aborting outstanding client calls and invoking heartbeat failure handler\n", &mc->mgr_id);
        // Client calls are aborted across the whole process, not just the heartbeat, and before
        // the handler is entered.
        orv_gen_cli_abort_all_global();
        handler(handler_arg);
    } else {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: ~M scheduled heartbeat failure, but then disabled heartbeats -- continuing\n", &mc->mgr_id);
        tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_FAILURE_DISABLED);
    }
    orv_mgr_unit_release(mc);
    return ORV_FALSE;
}

/* ---- stop and teardown ------------------------------------------------------------ */

void hb_stop(void *arg)
{
    // Runs from the controller's stop list. Clearing hb_enabled first keeps dispatch and
    // execute_hb from taking new counts, so the wait below is for a number that can only fall.
    orv_mgr_mc_hb_t *hb = hb_of(static_cast<orv_mgr_unit_t *>(arg));
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_ACTIVITY_STOP_BEGIN);
    orv_mutex_lock(&hb->hb_async_mutex);
    hb->hb_enabled = ORV_FALSE;
    while (hb->hb_async_inflight != 0)
        orv_cond_wait(&hb->hb_async_cond, &hb->hb_async_mutex);
    orv_mutex_unlock(&hb->hb_async_mutex);
    /* In this order: each timer's procedure may arm the ones after it. */
    orv_timeout_cancel(&hb->next_timer);
    orv_timeout_cancel(&hb->timeout_timer);
    orv_timeout_cancel(&hb->grace_timer);
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_ACTIVITY_STOP_END);
}

void hb_teardown(void *arg)
{
    // Runs from the shutdown list and frees the heartbeat state. The asserts hold after hb_stop,
    // and also when the start ended early, since heartbeats are enabled only as its last step.
    auto *mc = static_cast<orv_mgr_unit_t *>(arg);
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    orv_mgr_mc_hb_t *hb = rec->f.hb;
    ORV_ASSERT(hb->hb_async_inflight == 0);
    ORV_ASSERT(!hb->hb_enabled);
    copy_free(&hb->hb_active_data);
    copy_free(&hb->hb_backup_data);
    // The state is registered for teardown before its timers are initialized, so the flag tells
    // whether they can be cancelled and uninitialized.
    if (hb->timers_set_up) {
        orv_timeout_t *timers[] = {&hb->next_timer, &hb->timeout_timer, &hb->grace_timer};
        for (orv_timeout_t *t : timers) {
            orv_timeout_cancel(t);
            orv_timeout_elem_uninit(t);
        }
    }
    // Cleared because other functions test this pointer for null, and a new start asserts that it
    // is.
    rec->f.hb = nullptr;
    orv_free(hb, sizeof(*hb), ORV_MEM_POOL_ID__ORV_MAIN);
}

// Checks the nanosecond part only; a zero time is valid.
bool valid(const orv_timespec_t &t) { return t.ts_nsec < NS; }

} // namespace

// Replaceable call. An implementation either returns ORV_E_IN_PROGRESS and later calls done once
// with res, d1 and d2, or returns the final status and does not call done; doing both would drop
// the in-flight count twice.
orv_status_t (*orv_mgr_mc_heartbeat_call)(orv_mgr_unit_t *mc, orv_timespec_t *deadline,
                                          orv_rm_control_heartbeat_args_t *args, void *d1, void *d2,
                                          orv_gen_cli_chunk_cb_t done,
                                          orv_rm_control_heartbeat_res_t *res) = rm_heartbeat;
// Second clock, used for the uptime sent and for the skew test. It must run close to the timeout
// clock, as orv_mgr_mc_heartbeat_check compares the two readings directly.
void (*orv_mgr_mc_heartbeat_unique_clock)(orv_timespec_t *now) = orv_gettime_mono;

orv_uint32_t orv_mgr_mc_flags_get(void)
{
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    orv_uint32_t f = mc_flags;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    return f;
}

void orv_mgr_mc_flags_set(orv_uint32_t flags)
{
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    // Bits above the lowest two are dropped without an error: 7 is stored as 3.
    mc_flags = flags & 3u;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
}

// Stores the three values derived from the manager's timing. A period of 10 s with a grace of 12 s
// gives hb_period_rm 10 s, hb_period 5 s and hb_grace 10 s.
void orv_mgr_mc_heartbeat_timing_set(orv_mgr_unit_t *mc, const orv_timespec_t *period, const orv_timespec_t *grace)
{
    // Callers must have validated both times; the start function and handle_result each do so
    // first.
    ORV_ASSERT(valid(*period) && valid(*grace));
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    const orv_mgr_type_t type = orv_mgr_id_to_type(mc->mgr_id);
    orv_mgr_type_lock_here(type);
    hb->hb_period_rm = *period;
    // Sending at half the period leaves time for retries before the full period, which is the
    // failure limit, runs out.
    hb->hb_period = ts_of(hb_ns_of(*period) / 2);
    hb->hb_grace = *grace;
    if (hb_ns_of(*grace) > hb_ns_of(*period)) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: trimming heartbeat grace from ~T to ~T\n", grace, period);
        hb->hb_grace = *period;
    }
    orv_mgr_type_unlock_here(type);
}

// Reports the manager's full period, not the half used for sending, and the grace after trimming.
// Both are zero when the controller has no heartbeat state; on an error the outputs are left
// unwritten.
orv_status_t orv_mgr_mc_heartbeat_timing_get(orv_timespec_t *period_out, orv_timespec_t *grace_out)
{
    if (!orv_mgr_unit_is_initted)
        return ORV_E_NOT_INITTED;
    orv_mgr_unit_t *mc = nullptr;
    orv_status_t st = orv_mgr_controller_get(ORV_FILE_LINE, ORV_FALSE, &mc);
    if (st != ORV_OK)
        return st;
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    orv_mgr_mc_hb_t *hb = orv_mgr_mc_of(mc) != nullptr ? hb_of(mc) : nullptr;
    *period_out = hb != nullptr ? hb->hb_period_rm : orv_timespec_t{0, 0};
    *grace_out = hb != nullptr ? hb->hb_grace : orv_timespec_t{0, 0};
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    // Gives back the reference obtained with orv_mgr_controller_get.
    orv_mgr_unit_release(mc);
    return ORV_OK;
}

void orv_mgr_mc_heartbeat_disable_for_upgrade_commit(orv_mgr_unit_t *unit)
{
    // After this, a denial, a failure or an expired grace period is logged instead of ending the
    // process, and the next answered heartbeat is the last, because handle_result stops
    // scheduling.
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    orv_mgr_unit_t *mc = unit->mc_unit;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: ~M (mc ~M) invoked heartbeat_disable_for_upgrade_commit ~S\n",
            &unit->mgr_id, mc != nullptr ? &mc->mgr_id : &unit->mgr_id, 1u);
    if (mc != nullptr && orv_mgr_mc_of(mc) != nullptr && hb_of(mc) != nullptr)
        hb_of(mc)->hb_panic_enable = ORV_FALSE;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
}

orv_bool_t orv_mgr_mc_heartbeat_dispatch(orv_mgr_unit_t *mc, orv_bool_t priority,
                                         orv_bool_t (*proc)(orv_mgr_unit_t *unit, void *arg), void *arg,
                                         orv_mgr_mc_hb_work_t *work)
{
    // On true, proc runs later on a work thread and counts as in flight until it returns. On false
    // it will not run, and the caller must undo whatever it set up for it. The work element
    // belongs to the caller and must stay in place until proc has been entered.
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    // Held from the test through the dispatch, so that hb_stop cannot see a zero count between
    // them.
    orv_mutex_lock(&hb->hb_async_mutex);
    if (!hb->hb_enabled) {
        orv_mutex_unlock(&hb->hb_async_mutex);
        return ORV_FALSE;
    }
    hb->hb_async_inflight++;
    work->unit = mc;
    work->proc = proc;
    work->arg = arg;
    orv_status_t st = orv_sock_sys_alt_dispatch_full(&work->elem, work_run, work, nullptr, priority ? 21u : 1u);
    // The count is undone in place, because uncount would lock the mutex already held here.
    if (st != ORV_OK && --hb->hb_async_inflight == 0)
        orv_cond_broadcast(&hb->hb_async_cond);
    orv_mutex_unlock(&hb->hb_async_mutex);
    return st == ORV_OK;
}

// Returns true when the caller must not go on: heartbeats are stopped, or one of the two tests
// failed and the grace period was just begun. The label only names the place of the check in the
// log.
orv_bool_t orv_mgr_mc_heartbeat_check(orv_mgr_unit_t *mc, const char *label)
{
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    // Also ends the matter for a failure already recorded, so it is neither logged nor started
    // again from here.
    if (stopped(hb))
        return ORV_TRUE;
    orv_timespec_t c, t;
    orv_timeout_gettime(&c);
    orv_mgr_mc_heartbeat_unique_clock(&t);
    // Another thread may have set the start after c was read. The unsigned difference would then
    // wrap to a huge lag, so the test is skipped.
    if (before(hb->hb_last_hb_start, c) && orv_mgr_mc_of(mc)->f.type != ORV_MGR_CONTROLLER_TYPE_RM) {
        const orv_timespec_t lag = ts_of(hb_ns_of(c) - hb_ns_of(hb->hb_last_hb_start));
        // With a 10 s period and a start at 100 s, a check at 110 s already fails, since reaching
        // the limit counts as exceeding it.
        if (hb_ns_of(lag) >= hb_ns_of(hb->hb_period_rm)) {
            tr_time3(__LINE__, MASK_ERR, ORV_MGR_HB_CHECK_LAGGED, hb->hb_period_rm, lag, c);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mc: controller ~M has heartbeat limit ~T, measured lag ~T time ~T \"%s\" ~F\n", &mc->mgr_id,
                    &hb->hb_period_rm, &lag, &c, label);
            orv_mgr_mc_heartbeat_grace_start(mc);
            return ORV_TRUE;
        }
    }
    /* A grace of 0 would fail every check (the clocks are read apart): it
     * keeps the second the grace deadline keeps too. */
    orv_uint64_t limit =
        hb_ns_of(hb->hb_grace) < hb_ns_of(hb->hb_period) ? hb_ns_of(hb->hb_grace) : hb_ns_of(hb->hb_period);
    if (limit == 0)
        limit = hb_ns_of(ONE_SECOND);
    // The limit is the smaller of the grace and the sending interval: for a 10 s period with 3 s
    // grace it is 3 s. The larger reading goes first because the values are unsigned.
    const orv_uint64_t skew = hb_ns_of(c) > hb_ns_of(t) ? hb_ns_of(c) - hb_ns_of(t) : hb_ns_of(t) - hb_ns_of(c);
    if (skew >= limit) {
        const orv_timespec_t lim = ts_of(limit), sk = ts_of(skew);
        tr_time3(__LINE__, MASK_ERR, ORV_MGR_HB_CHECK_SKEWED, lim, c, t);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: controller ~M has maximum internal clockskew ~T, measured ~T cur_ts=~T ts=~T \"%s\" ~F\n",
                &mc->mgr_id, &lim, &sk, &c, &t, label);
        orv_mgr_mc_heartbeat_grace_start(mc);
        return ORV_TRUE;
    }
    return ORV_FALSE;
}

void _orv_mgr_mc_heartbeat_grace_start(orv_mgr_unit_t *mc, const char *file, int line)
{
    // Records the failure, sets the deadline for ending the process and dispatches failure_work.
    // Several places may call it for the same failure; only the first gets past the pending flag.
    orv_mgr_mc_hb_t *hb = hb_of(mc);
    orv_mutex_lock(&hb->hb_async_mutex);
    if (!hb->hb_enabled) {
        orv_mutex_unlock(&hb->hb_async_mutex);
        return;
    }
    // Set before the pending test. It stops new attempts, and nothing in this file clears it
    // again.
    hb->hb_failed = ORV_TRUE;
    if (hb->hb_grace_pending) {
        orv_mutex_unlock(&hb->hb_async_mutex);
        return;
    }
    hb->hb_grace_pending = ORV_TRUE;
    orv_mutex_unlock(&hb->hb_async_mutex);
    // Done after the mutex is released, since the procedures of these timers lock it too.
    orv_timeout_cancel(&hb->next_timer);
    orv_timeout_cancel(&hb->timeout_timer);
    // The deadline counts from when the last heartbeat was due, not from now, and allows at least
    // one second. Started at 100 s with a 10 s period, a grace of 3 s gives 113 s and a grace of 0
    // gives 111 s.
    const orv_timespec_t expected = hb_plus(hb->hb_last_hb_start, hb->hb_period_rm);
    const orv_timespec_t by_grace = hb_plus(expected, hb->hb_grace), by_second = hb_plus(expected, ONE_SECOND);
    hb->grace_deadline = before(by_grace, by_second) ? by_second : by_grace;
    tr_time3(__LINE__, MASK_ERR, ORV_MGR_HB_GRACE_START, hb->hb_last_hb_start, hb->hb_last_hb_complete,
             hb->grace_deadline);
    orv_trace_flush_all();
    const orv_timespec_t t = hb_now();
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
            "mc: ~M last_hb_start ~T last_hb_complete ~T now ~T -- scheduling grace failure at ~T\n", &mc->mgr_id,
            &hb->hb_last_hb_start, &hb->hb_last_hb_complete, &t, &hb->grace_deadline);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M orv_mgr_mc_heartbeat_grace_start() invoked from %s:%d\n", &mc->mgr_id,
            file, line);
    // The deadline may lie in the past already when the failure was noticed late. With panics
    // disabled grace_fail returns, and the failure work is still dispatched.
    if (!before(t, hb->grace_deadline))
        grace_fail(nullptr, mc, nullptr);
    else
        orv_timeout_add_fine_grain(grace_fail, mc, nullptr, hb->grace_deadline, orv_timespec_t{0, 0},
                                   ORV_TIMEOUT_FLAG_ABSOLUTE, &hb->grace_timer);
    // Keeps the unit for failure_work, which releases it. If the work cannot be dispatched the
    // reference is released below, along with the timer and the pending flag.
    orv_mgr_unit_reference(mc);
    if (!orv_mgr_mc_heartbeat_dispatch(mc, ORV_TRUE, failure_work, nullptr, &hb->failure_work)) {
        orv_timeout_cancel(&hb->grace_timer);
        orv_mutex_lock(&hb->hb_async_mutex);
        hb->hb_grace_pending = ORV_FALSE;
        orv_mutex_unlock(&hb->hb_async_mutex);
        orv_mgr_unit_release(mc);
    }
}

orv_status_t orv_mgr_mc_heartbeat_start(orv_mgr_unit_t *mc, const orv_rm_realm_mem_sizing_info_t *sizing,
                                        const orv_timespec_t *period, const orv_timespec_t *grace)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    // A controller has one heartbeat state at a time; a restart has to come after hb_teardown.
    ORV_ASSERT(rec->f.hb == nullptr);
    auto *hb = static_cast<orv_mgr_mc_hb_t *>(orv_malloc_zero(sizeof(orv_mgr_mc_hb_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (hb == nullptr)
        return ORV_E_NOMEM;
    hb->mc = mc;
    hb->hb_panic_enable = ORV_TRUE;
    // Published before the teardown is registered, because hb_teardown finds the state through the
    // record.
    rec->f.hb = hb;
    orv_status_t st;
    // Up to here a failure is cleaned up by hand. Once registered, the shutdown list owns the
    // state, so the later error returns must not free it.
    if ((st = orv_shutdown_proc(mc->shutdown_list, nullptr, hb_teardown, mc)) != ORV_OK) {
        rec->f.hb = nullptr;
        orv_free(hb, sizeof(*hb), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    orv_timeout_elem_init(&hb->next_timer);
    orv_timeout_elem_init(&hb->timeout_timer);
    orv_timeout_elem_init(&hb->grace_timer);
    hb->timers_set_up = ORV_TRUE;
    /* A heartbeat failure aborts every client call: the client layer stays
     * up as long as the controller can fail. */
    if ((st = orv_mgr_trace_mc_init(mc->shutdown_list, sizing)) != ORV_OK ||
        (st = orv_gen_cli_init_on_shutdown_list(mc->shutdown_list)) != ORV_OK ||
        (st = orv_mutex_init_on_shutdown_list(&hb->hb_async_mutex, mc->shutdown_list)) != ORV_OK ||
        (st = orv_cond_init_on_shutdown_list(&hb->hb_async_cond, mc->shutdown_list)) != ORV_OK)
        return st;
    // Tested here so that bad settings give a status; orv_mgr_mc_heartbeat_timing_set would assert
    // on them.
    if (!valid(*period)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: timespec ~T not a valid heartbeat period\n", period);
        return ORV_E_BAD_TIMESPEC;
    }
    if (!valid(*grace)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: timespec ~T not a valid heartbeat grace period\n", grace);
        return ORV_E_BAD_TIMESPEC;
    }
    // Gives the lag test and the schedule a point to count from. The first heartbeat therefore
    // goes out half a period after the start, at 5 s for a 10 s period, not at once.
    hb->hb_last_hb_start = hb->hb_last_hb_complete = hb_now();
    orv_mgr_mc_heartbeat_timing_set(mc, period, grace);
    // Held on behalf of the stop list, whose entry releases it. If the entry cannot be added, it
    // is released directly.
    orv_mgr_unit_reference(mc);
    if ((st = orv_shutdown_proc(mc->stop_list, nullptr, orv_mgr_unit_release_proc, mc)) != ORV_OK) {
        orv_mgr_unit_release(mc);
        return st;
    }
    if ((st = orv_shutdown_proc(mc->stop_list, nullptr, hb_stop, mc)) != ORV_OK)
        return st;
    // Enabled only once hb_stop is on the stop list, so there is no time at which work can be in
    // flight with nothing to wait for it.
    orv_mutex_lock(&hb->hb_async_mutex);
    hb->hb_enabled = ORV_TRUE;
    orv_mutex_unlock(&hb->hb_async_mutex);
    tr_simple(__LINE__, MASK_ERR, ORV_MGR_HB_INIT);
    schedule_next(hb);
    return ORV_OK;
}
