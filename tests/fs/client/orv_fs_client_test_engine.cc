/* The test engine and its service doubles (see the header). */
#include "tests/fs/client/orv_fs_client_test_engine.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_trace.h"
#include "net/orv_sock.h"

/* ---- the doubles ------------------------------------------------------------ */

namespace {

// Plays the services an engine calls and runs that engine over them. test_engine_run stores the
// plan and the doubles' behaviour in the engine part of pa and starts test_engine, which walks its
// states from call to call. A double given a completion returns 55 and hands a heap-allocated call
// to the socket pool; deliver later fires it, and a closure stores the results in the part and
// re-enters the engine at its saved state. Without a completion a double answers before it
// returns. The two counters are shared by the doubles and may be touched from several threads,
// hence atomic.
std::atomic<unsigned> calls_with, calls_without;

// Selects the argument list deliver passes back, so it has to agree with the kind of completion or
// procedure stored in the call.
enum class shape { status, res, res_rcap, res_sw_rcap, raw };

/* One call to deliver from a pool worker. */
struct pending {
    orv_sock_alt_dispatch_data_t disp{};
    // Has no default, so whoever allocates a pending sets it before calling send.
    shape how;
    // Held by value because the engine builds its completion in a local that is gone by the time
    // the call is delivered.
    orv_completion_t c{};
    test_res_t res{};
    test_rcap_t rcap{};
    test_sw_t sw{};
    void (*raw)(test_res_t *, void *, void *) = nullptr;
    test_res_t *raw_slot = nullptr;
    void *a1 = nullptr, *a2 = nullptr;
};

// Gets the pending as its argument and frees it at the end. The completion shapes pass pointers
// into the pending, so a callback that needs the results later has to copy them.
void deliver(void *arg, void *)
{
    auto *p = static_cast<pending *>(arg);
    switch (p->how) {
    case shape::status:
        orv_completion_fire_once(&p->c, &p->res.status);
        break;
    case shape::res:
        orv_completion_fire_once(&p->c, &p->res);
        break;
    case shape::res_rcap:
        orv_completion_fire_once(&p->c, &p->res, &p->rcap);
        break;
    case shape::res_sw_rcap:
        orv_completion_fire_once(&p->c, &p->res, &p->sw, &p->rcap);
        break;
    case shape::raw:
        /* This shape writes the caller's own slot and passes it back. */
        *p->raw_slot = p->res;
        p->raw(p->raw_slot, p->a1, p->a2);
        break;
    }
    // Freed only after the callback has returned, since the callback reads res, rcap and sw in
    // place.
    delete p;
}

/* A call with a completion: 55 and a delivery later, or a refusal. */
orv_status_t send(const test_svc *svc, pending *p)
{
    // Takes ownership of p on both paths, and counts a refused call as well as a deferred one.
    calls_with++;
    if (svc->mode == test_svc_mode::refuse) {
        // Nothing will deliver a refused call, so it is freed here. Its status must not be 55,
        // which the caller would take for a delivery still to come.
        delete p;
        return svc->status;
    }
    // Filled alike for each shape; 42, 7 and 9 are the values test_engine compares with in its
    // check states.
    p->res = {svc->status, 42};
    p->rcap = {7};
    p->sw = {9};
    // A worker may run and free p from this call on, so p is not touched again.
    orv_sock_alt_dispatch_noalloc(&p->disp, deliver, p, nullptr);
    return 55;
}

/* The status-only double: its synchronous form is its asynchronous one
 * plus a wait, as a service's is. */
orv_status_t svc_status(const test_svc *svc, const orv_completion_t *c)
{
    if (orv_completion_is_set(c)) {
        auto *p = new pending;
        p->how = shape::status;
        p->c = *c;
        return send(svc, p);
    }
    calls_without++;
    // Answered before the wait below: a refused send fires nothing, so waiting for it would never
    // end.
    if (svc->mode == test_svc_mode::refuse)
        return svc->status;
    struct waiter {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        orv_status_t status = 0;
    } w;
    auto *p = new pending;
    p->how = shape::status;
    p->c = orv_completion_status(
        [](orv_status_t st, void *d1, void *) {
            auto *w = static_cast<waiter *>(d1);
            // Held through the notify because the waiter is on the waiting thread's stack; that
            // thread cannot see done, return and destroy the condition variable until this lock is
            // released.
            std::lock_guard g(w->m);
            w->status = st;
            w->done = true;
            w->cv.notify_all();
        },
        &w, nullptr);
    // Taken back in advance for the increment in send, so the pair adds nothing. From 0 the
    // unsigned counter wraps to its maximum and send brings it back to 0.
    calls_with--; /* the inner call is the double's own */
    send(svc, p);
    std::unique_lock g(w.m);
    // The predicate covers a delivery that came before the wait began, as well as a spurious
    // wakeup.
    w.cv.wait(g, [&] { return w.done; });
    return w.status;
}

/* The result-record doubles: synchronously they fill the caller's slots
 * before returning. */
orv_status_t svc_res(const test_svc *svc, shape how, const orv_completion_t *c, test_res_t *res, test_rcap_t *rcap,
                     test_sw_t *sw)
{
    // The caller's slots are not written on this path; the results travel as arguments of the
    // completion.
    if (orv_completion_is_set(c)) {
        auto *p = new pending;
        p->how = how;
        p->c = *c;
        return send(svc, p);
    }
    calls_without++;
    if (svc->mode == test_svc_mode::refuse)
        return svc->status;
    *res = {svc->status, 42};
    // A shape without this record passes null for its slot, as the engine does for both with
    // shape::res.
    if (rcap != nullptr)
        *rcap = {7};
    if (sw != nullptr)
        *sw = {9};
    return svc->status;
}

// A non-null fn makes the call asynchronous. The slot then has to stay valid until delivery,
// because deliver writes it just before calling fn.
orv_status_t svc_raw(const test_svc *svc, test_res_t *slot, void (*fn)(test_res_t *, void *, void *), void *a1,
                     void *a2)
{
    if (fn != nullptr) {
        auto *p = new pending;
        p->how = shape::raw;
        p->raw = fn;
        p->raw_slot = slot;
        p->a1 = a1;
        p->a2 = a2;
        return send(svc, p);
    }
    calls_without++;
    // A refusal leaves the slot as it was.
    if (svc->mode == test_svc_mode::refuse)
        return svc->status;
    *slot = {svc->status, 42};
    return svc->status;
}

} // namespace

// Two separate loads rather than one snapshot, so the pair belongs together only while no call is
// being made.
test_svc_counts test_svc_counts_get(void) { return {calls_with.load(), calls_without.load()}; }
void test_svc_counts_reset(void)
{
    calls_with = 0;
    calls_without = 0;
}

/* ---- the closures: copy the service's result, re-enter the engine ---------- */

static test_engine_part *part(orv_fs_client_packed_args_t *pa)
{
    // The part hangs off pa->state, so it outlasts the returns the engine makes while a call is
    // outstanding.
    return orv_fs_client_llapi_part<test_engine_part>(pa->state);
}

// The record belongs to the double and is freed after this returns, so it is copied before the
// engine goes on to check it.
static void test_engine__res_closure(test_res_t *res, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    part(pa)->res = *res;
    // Comes last because the engine may run to its end from here and finish with pa.
    orv_fs_client_llapi_reenter(pa, res->status);
}

static void test_engine__res_rcap_closure(test_res_t *res, test_rcap_t *rcap, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    part(pa)->res = *res;
    part(pa)->rcap = *rcap;
    orv_fs_client_llapi_reenter(pa, res->status);
}

// Here sw comes before rcap, whereas svc_res takes rcap first; the distinct record types make a
// mix-up a compile error.
static void test_engine__res_sw_rcap_closure(test_res_t *res, test_sw_t *sw, test_rcap_t *rcap, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    part(pa)->res = *res;
    part(pa)->sw = *sw;
    part(pa)->rcap = *rcap;
    orv_fs_client_llapi_reenter(pa, res->status);
}

/* The raw shape passes the slot itself back: nothing to copy. */
static void test_engine__raw_closure(test_res_t *res, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    // test_engine passes its own res as the slot, so the pointers match and the copy is skipped; a
    // result in another slot would still be taken over.
    if (res != &part(pa)->res)
        part(pa)->res = *res;
    orv_fs_client_llapi_reenter(pa, res->status);
}

/* ---- the entry and the engine ---------------------------------------------- */

orv_status_t test_engine_run(orv_fs_client_packed_args_t *pa, orv_uint32_t plan, const test_svc svc[5],
                             orv_fs_client_waitq_holder_t *waitq, const orv_completion_t *callback)
{
    // The reset below also clears the result slots, so a 42, 7 or 9 left by an earlier run on the
    // same pa cannot satisfy a check.
    test_engine_part *t = part(pa);
    *t = test_engine_part{};
    t->plan = plan;
    // Copied by value, so the caller's array need not outlive this call. The wait queue is kept as
    // a pointer and has to last until the run ends.
    for (int i = 0; i < 5; i++)
        t->svc[i] = svc[i];
    t->waitq = waitq;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE1, nullptr,
                                                                      plan, callback != nullptr, 0, 0));
    return orv_fs_client_llapi_start(pa, test_engine, TEST_ENGINE_STATE__START, callback);
}

/* A step not in the plan goes on with the next call state. */
#define SKIP_UNLESS(step, next)      \
    if (!(t->plan & (step))) {       \
        st->state = (next);          \
        continue;                    \
    }

// Entered once at the start and again for each delivery, with status holding the outcome of the
// call that brought it back. Locals are lost at each return on 55, so whatever a later state needs
// is kept in pa->state.
void test_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    test_engine_part *t = part(pa);
    // Loops only for SKIP_UNLESS, whose continue switches again on the new state. With plan 0x42
    // the status step is skipped, CALL_RES runs, the four steps after it are skipped in turn, and
    // the delay runs before DONE.
    for (;;) {
        switch (st->state) {
        case TEST_ENGINE_STATE__START:
            st->state = TEST_ENGINE_STATE__CALL_STATUS;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CALL_STATUS: {
            SKIP_UNLESS(TEST_STEP_STATUS, TEST_ENGINE_STATE__CALL_RES);
            // Saved before the call, as a worker may re-enter the engine before the double has
            // even returned 55. The other steps keep the same order.
            st->state = TEST_ENGINE_STATE__WAITING_FOR_STATUS;
            /* A file-manager call the engine issues itself is counted. */
            orv_fs_client_fm_inflight_begin(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
            orv_completion_t c = orv_fs_client_llapi_completion(pa);
            status = svc_status(&t->svc[0], &c);
            // After 55 the engine may already be running elsewhere, so this pass leaves without
            // touching its state. Any other value is the final answer and falls through to the
            // check.
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_STATUS:
            st->state = TEST_ENGINE_STATE__CHECK_STATUS;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CHECK_STATUS:
            st->state = TEST_ENGINE_STATE__CALL_RES;
            // Ends the count before the status is tested, so a failed or refused call balances the
            // begin as well.
            orv_fs_client_fm_inflight_end(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
            if (status != 0)
                goto fail;
            st->rollback = 1;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CALL_RES: {
            SKIP_UNLESS(TEST_STEP_RES, TEST_ENGINE_STATE__CALL_RES_RCAP);
            st->state = TEST_ENGINE_STATE__WAITING_FOR_RES;
            orv_completion_t c = orv_fs_client_llapi_completion_res<test_res_t>(pa, test_engine__res_closure);
            status = svc_res(&t->svc[1], shape::res, &c, &t->res, nullptr, nullptr);
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_RES:
            st->state = TEST_ENGINE_STATE__CHECK_RES;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CHECK_RES:
            st->state = TEST_ENGINE_STATE__CALL_RES_RCAP;
            if (status != 0 || t->res.value != 42)
                goto fail;
            // The level of the last step that succeeded stays in force over skipped ones: with
            // plan 0x12 and a refusing raw double, the failure path starts from level 2.
            st->rollback = 2;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CALL_RES_RCAP: {
            SKIP_UNLESS(TEST_STEP_RES_RCAP, TEST_ENGINE_STATE__CALL_RES_SW_RCAP);
            st->state = TEST_ENGINE_STATE__WAITING_FOR_RES_RCAP;
            orv_completion_t c =
                orv_fs_client_llapi_completion_res_rcap<test_res_t, test_rcap_t>(pa, test_engine__res_rcap_closure);
            status = svc_res(&t->svc[2], shape::res_rcap, &c, &t->res, &t->rcap, nullptr);
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_RES_RCAP:
            st->state = TEST_ENGINE_STATE__CHECK_RES_RCAP;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CHECK_RES_RCAP:
            st->state = TEST_ENGINE_STATE__CALL_RES_SW_RCAP;
            // Only this step and the next write rcap, so a 7 here shows that this call's record
            // arrived.
            if (status != 0 || t->rcap.cap != 7)
                goto fail;
            st->rollback = 3;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CALL_RES_SW_RCAP: {
            SKIP_UNLESS(TEST_STEP_RES_SW_RCAP, TEST_ENGINE_STATE__CALL_RAW);
            st->state = TEST_ENGINE_STATE__WAITING_FOR_RES_SW_RCAP;
            orv_completion_t c = orv_fs_client_llapi_completion_res_sw_rcap<test_res_t, test_sw_t, test_rcap_t>(
                pa, test_engine__res_sw_rcap_closure);
            status = svc_res(&t->svc[3], shape::res_sw_rcap, &c, &t->res, &t->rcap, &t->sw);
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_RES_SW_RCAP:
            st->state = TEST_ENGINE_STATE__CHECK_RES_SW_RCAP;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CHECK_RES_SW_RCAP:
            st->state = TEST_ENGINE_STATE__CALL_RAW;
            // Tests sw and not rcap, which may still hold the 7 of the previous step.
            if (status != 0 || t->sw.sw != 9)
                goto fail;
            st->rollback = 4;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CALL_RAW:
            SKIP_UNLESS(TEST_STEP_RAW, TEST_ENGINE_STATE__WAITQ_START);
            st->state = TEST_ENGINE_STATE__WAITING_FOR_RAW;
            status = svc_raw(&t->svc[4], &t->res, orv_fs_client_llapi_raw_closure(pa, test_engine__raw_closure), pa,
                             nullptr);
            if (status == 55)
                return;
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_RAW:
            st->state = TEST_ENGINE_STATE__CHECK_RAW;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CHECK_RAW:
            st->state = TEST_ENGINE_STATE__WAITQ_START;
            if (status != 0)
                goto fail;
            st->rollback = 5;
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITQ_START:
            SKIP_UNLESS(TEST_STEP_WAITQ, TEST_ENGINE_STATE__DELAY);
            st->state = TEST_ENGINE_STATE__WAITING_FOR_WAITQ;
            // The queue entry is part of the engine state because it has to stay in place while
            // the operation waits. A grant re-enters through the generic resume, as there is no
            // record to copy.
            status = orv_fs_client_waitq_start(t->waitq, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &t->waitq_entry,
                                               &pa->eintr,
                                               orv_fs_client_llapi_raw_closure(pa, orv_fs_client_llapi_resume), pa,
                                               nullptr);
            if (status == 55)
                return;
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_WAITQ:
            st->state = TEST_ENGINE_STATE__CHECK_WAITQ;
            [[fallthrough]];
        case TEST_ENGINE_STATE__CHECK_WAITQ:
            st->state = TEST_ENGINE_STATE__DELAY;
            // A wait that failed was not granted, so it goes to the failure path without alerting
            // the other waiters.
            if (status != 0)
                goto fail;
            /* The work of the granted entry would be here; it is done. */
            orv_fs_client_waitq_alert_waiters(t->waitq, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &t->waitq_entry);
            [[fallthrough]];
        case TEST_ENGINE_STATE__DELAY: {
            SKIP_UNLESS(TEST_STEP_DELAY, TEST_ENGINE_STATE__DONE);
            st->state = TEST_ENGINE_STATE__WAITING_FOR_DELAY;
            const orv_timespec_t backoff = {0, 1000000};
            status = orv_fs_client_internal_delayed_callback(
                &t->delay, &backoff, orv_fs_client_llapi_raw_closure(pa, orv_fs_client_llapi_resume), pa);
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case TEST_ENGINE_STATE__WAITING_FOR_DELAY:
            // The delay has no check state: once it is over the run ends with 0.
            st->state = TEST_ENGINE_STATE__DONE;
            [[fallthrough]];
        case TEST_ENGINE_STATE__DONE:
            orv_fs_client_llapi_end(pa, 0, ORV_FS_CLIENT_TRACE_SET_GENERAL, ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE2);
            return;
        default:
            // A state value outside the engine's block ends the run through the failure path.
            status = 7;
            goto fail;
        }
    }
fail:
    orv_fs_client_llapi_exception(pa, status, ORV_TRUE);
    // Read after the exception handler has dealt with the rollback level and before the end call,
    // which may hand pa back to its owner.
    t->undone = (orv_uint32_t)st->rollback;
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_GENERAL, ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE2);
}
