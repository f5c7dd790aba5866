/*
 * The command entry's binding and dispatch: the doubling delay, the retry
 * budget and the retryable statuses, the bind-cache time limit, and which
 * failures of the request function are retried (user build: the request
 * function runs on the caller's thread).
 */
#include "obsd/common/orv_obsd_res.h"
#include "obsd/common/orv_obsd_security.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"

namespace {

using namespace orv_test_obsd_engine;

constexpr orv_uint64_t NS = 1000000000ull;

// Seconds are widened to 64 bits before the multiplication, and any part below a millisecond is
// dropped.
orv_uint64_t ms(const orv_timespec_t &t) { return (orv_uint64_t)t.ts_sec * 1000 + t.ts_nsec / 1000000; }

std::vector<orv_uint64_t> sleeps_ms(const fake_world &w)
{
    std::vector<orv_uint64_t> out;
    for (const orv_timespec_t &t : w.sleeps)
        out.push_back(ms(t));
    return out;
}

using ObsdDispatch = EngineTest;

// Four scripted failures use up the script, and an empty script means bound, so the fifth get
// succeeds. Only that get holds a binding, hence one request and one release against four retries.
TEST_F(ObsdDispatch, BindCacheFailuresWaitADoublingDelayThenTheCommandRuns)
{
    prepare(false);
    w.bind_script = {12001, 12002, 12003, 12004};
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    /* Five gets: the second came at once, then 50, 100 and 200 ms. */
    EXPECT_EQ(5u, w.bind_limits.size());
    EXPECT_EQ((std::vector<orv_uint64_t>{50, 100, 200}), sleeps_ms(w));
    EXPECT_EQ(std::vector<orv_uint32_t>{BOUND_SID}, w.request_sids);
    EXPECT_EQ(4u, cmd.retries);
    EXPECT_EQ(1, w.releases);
    EXPECT_EQ(0u, cmd.internal_flags & ORV_OBSD_IF_IN_FLIGHT);
    EXPECT_EQ(0u, cmd.flags & (ORV_OBSD_F_WIRE_SET_UP | ORV_OBSD_F_PHASE_TIMER));
}

// 21 gets leave 20 gaps. The first gap has no sleep, which leaves 19: eight doubling from 50 to
// 6400 ms, then eleven of 5000 ms. No get succeeded, so there is nothing to release.
TEST_F(ObsdDispatch, DelaysGrowTo6400MsThenStayAt5SAndAttemptsStopAt21)
{
    prepare(false);
    // The script must be longer than the 21 attempts, since running out of entries would make the
    // next get succeed.
    w.bind_script.assign(40, 7520);
    EXPECT_EQ(7520u, _orv_obsd_command(&cmd));
    EXPECT_EQ(21u, w.bind_limits.size());
    std::vector<orv_uint64_t> want = {50, 100, 200, 400, 800, 1600, 3200, 6400};
    want.resize(19, 5000);
    EXPECT_EQ(want, sleeps_ms(w));
    EXPECT_TRUE(w.request_sids.empty());
    EXPECT_EQ(0, w.releases);
}

TEST_F(ObsdDispatch, RetryableStatusesFromBinding)
{
    // The gets column counts attempts: 1 means not retried, 2 means a single retry, and 21 means
    // the whole budget was used.
    struct row {
        orv_status_t st;
        orv_uint32_t flags;
        bool nonces;
        size_t gets;
    } rows[] = {
        {2100, ORV_OBSD_F_FAIL_FAST, true, 2},  /* RPC: once with fail-fast */
        {9150, ORV_OBSD_F_FAIL_FAST, true, 2},  /* socket */
        {12005, ORV_OBSD_F_FAIL_FAST, true, 2}, /* bind cache */
        {12005, 0, true, 21},
        {7520, ORV_OBSD_F_FAIL_FAST, true, 21}, /* transport: to the limit */
        {7532, 0, true, 1},                     /* the residual overflows end at once */
        {7533, 0, true, 1},
        {1581, 0, true, 21},                    /* nonce expired: only while nonces are on */
        {1581, 0, false, 1},
        {1550, 0, true, 21},
        {1522, 0, true, 1},                     /* not retryable */
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.st);
        w.bind_limits.clear();
        w.sleeps.clear();
        w.bind_script.assign(30, r.st);
        orv_obsd_security_generate_nonce_set(r.nonces ? ORV_TRUE : ORV_FALSE);
        // prepare() leaves cmd.flags and cmd.retries as the last row left them. The flags are
        // therefore set again below, and the expected counts hold only if each command entry
        // starts with a fresh retry budget.
        prepare(false);
        cmd.flags = r.flags;
        EXPECT_EQ(r.st, _orv_obsd_command(&cmd));
        EXPECT_EQ(r.gets, w.bind_limits.size());
        if (r.flags & ORV_OBSD_F_FAIL_FAST) {
            EXPECT_EQ(0u, cmd.bc_flags & 0x7F);
        }
    }
    // The nonce setting lies outside what TearDown saves and restores, so it is turned on again
    // here for the tests that follow.
    orv_obsd_security_generate_nonce_set(ORV_TRUE);
}

// The first command has no deadline, so its limit is now + 10 s. The second has one 3 s and 5 ns
// ahead, which is earlier and must be passed on exactly.
TEST_F(ObsdDispatch, TheBindCacheGetsTenSecondsAtMostAndNotPastTheDeadline)
{
    prepare(false);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    ASSERT_EQ(1u, w.bind_limits.size());
    // Comparing with w.now after the call is exact because the fake clock moves only in
    // fake_sleep, and neither command here sleeps.
    EXPECT_EQ(w.now.ts_sec + 10, w.bind_limits[0].ts_sec);

    w.bind_limits.clear();
    prepare(false);
    cmd.deadline = orv_timespec_t{w.now.ts_sec + 3, 5};
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    ASSERT_EQ(1u, w.bind_limits.size());
    EXPECT_EQ(w.now.ts_sec + 3, w.bind_limits[0].ts_sec);
    EXPECT_EQ(5u, w.bind_limits[0].ts_nsec);
}

// 12001 is a status that is otherwise retried, so the single get is due to the deadline. The
// attempt itself is still made although the deadline has already passed.
TEST_F(ObsdDispatch, APastDeadlineAllowsTheFirstAttemptOnly)
{
    prepare(false);
    cmd.deadline = orv_timespec_t{w.now.ts_sec - 1, 0};
    w.bind_script.assign(5, 12001);
    EXPECT_EQ(12001u, _orv_obsd_command(&cmd));
    EXPECT_EQ(1u, w.bind_limits.size());
}

// Each row fails the first get with the retryable 12001, so whether a callback follows at once
// depends on the capability's expiry alone. Row {0, 189} lies one second inside the limit.
TEST_F(ObsdDispatch, ACapabilityWithin190SOfItsExpiryAllowsNoRetryOfAnAsynchronousGet)
{
    struct row {
        orv_uint32_t ver;
        orv_int64_t expires_in;
        int callbacks_after_first;
        bool no_expiry = false; /* the issuer gave none: 0 */
    } rows[] = {
        {1, 100, 1},  /* inside the window: no retry */
        {0, 189, 1},
        {1, 400, 0},  /* outside: retried */
        {2, 100, 0},  /* no expiry in this form */
        {1, 0, 0, true},
        {0, 0, 0, true},
    };
    w.bind_async = true;
    for (const row &r : rows) {
        SCOPED_TRACE(r.ver * 1000 + r.expires_in);
        w.callbacks = 0;
        // The expiry is absolute and in nanoseconds. A row without expiry needs its own flag,
        // because expires_in = 0 alone would give a capability that expires right now.
        prepare(true, r.ver, r.no_expiry ? 0 : ((orv_uint64_t)w.now.ts_sec + r.expires_in) * NS);
        ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_obsd_command(&cmd));
        fire_get(12001);
        EXPECT_EQ(r.callbacks_after_first, w.callbacks);
        // No callback yet means the retry has already issued a second get inside fire_get(), as
        // the first retry does not wait. That get is now pending and can be fired with success.
        if (w.callbacks == 0) {
            fire_get(ORV_OK);
            EXPECT_EQ(1, w.callbacks);
            EXPECT_EQ(ORV_OK, w.cb_status);
        } else {
            EXPECT_EQ(12001u, w.cb_status);
        }
    }
}

// The script holds one failure, so the second run succeeds. Two runs against one get show that the
// retry reused the session it had instead of binding again.
TEST_F(ObsdDispatch, ARequestFunctionFailingAfterAnAsynchronousGetIsRetried)
{
    w.bind_async = true;
    prepare(true);
    w.request_script = {1550};
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_obsd_command(&cmd));
    fire_get(ORV_OK);
    /* Retried at once on the binding it holds (its first retry waits
     * nothing), then done. */
    EXPECT_EQ(1, w.callbacks);
    EXPECT_EQ(ORV_OK, w.cb_status);
    EXPECT_EQ(2u, w.request_sids.size());
    EXPECT_EQ(1u, w.bind_limits.size());
    EXPECT_EQ(1u, cmd.retries);
    EXPECT_EQ(1, w.releases);
}

// The record has a callback, but bind_async is off, so fake_get binds before returning. The same
// status 1550 that is retried after an asynchronous get is here handed straight back.
TEST_F(ObsdDispatch, ARequestFunctionFailingOnTheCallersThreadIsNotRetried)
{
    prepare(true);
    w.request_script = {1550};
    /* Bound at once: the request function's failure is the answer and no
     * callback follows. */
    EXPECT_EQ(1550u, _orv_obsd_command(&cmd));
    EXPECT_EQ(1u, w.request_sids.size());
    EXPECT_EQ(0, w.callbacks);
    EXPECT_EQ(1, w.releases);
    EXPECT_EQ(0u, cmd.internal_flags & ORV_OBSD_IF_IN_FLIGHT);
}

// Only the clock is put back; fake_sleep stays installed, so an empty w.sleeps proves that the 50
// ms wait before the third get did not block a thread through the sleep hook.
TEST_F(ObsdDispatch, AnAsynchronousDelayRunsOnTheTimerAndCompletesOnce)
{
    /* Real time here: the delays go on the timer. */
    orv_obsd_gettime = saved_gettime;
    prepare(true);
    w.bind_script = {12001, 12002};
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_obsd_command(&cmd));
    // Polls for at least 3000 waits of 1 ms before giving up. The lock is dropped before each wait
    // because record_callback needs it to count the completion.
    for (int i = 0; i < 3000; i++) {
        {
            std::lock_guard g(w.m);
            if (w.callbacks != 0)
                break;
        }
        orv_timespec_t t{0, 1000000};
        // The saved function really waits; the installed fake would return at once and add entries
        // to w.sleeps.
        saved_sleep(&t);
    }
    std::lock_guard g(w.m);
    EXPECT_EQ(1, w.callbacks);
    EXPECT_EQ(ORV_OK, w.cb_status);
    EXPECT_EQ(3u, w.bind_limits.size());
    EXPECT_TRUE(w.sleeps.empty());
}

TEST_F(ObsdDispatch, AFixedSessionBindsAtOnce)
{
    prepare(false);
    orv_obsd_set_static_ips_session(ORV_TRUE);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    // Turned off before the checks, because a failing ASSERT returns early and would leave the
    // fixed session on.
    orv_obsd_set_static_ips_session(ORV_FALSE);
    EXPECT_TRUE(w.bind_limits.empty());
    ASSERT_EQ(1u, w.request_sids.size());
    EXPECT_EQ(0, w.releases);
}

// Exactly one of the two paths gives the binding back. With 7551 it goes through the deprecate
// call with the release flag, and the plain release must then not run; the second command, which
// succeeds, takes the plain release.
TEST_F(ObsdDispatch, TheBindingIsReleasedOrAfterASessionLossDeprecatedAtTeardown)
{
    prepare(false);
    w.request_script = {7551};
    EXPECT_EQ(7551u, _orv_obsd_command(&cmd));
    EXPECT_EQ(1, w.deprecate_releases);
    EXPECT_EQ(0, w.releases);
    prepare(false);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    EXPECT_EQ(1, w.releases);
}

TEST_F(ObsdDispatch, AFailedWriteLeavesItsValueZero)
{
    // Replaces the real write entry for this test only; TearDown copies the whole saved table
    // back.
    orv_obsd_op_info[ORV_OBSD_WRITE] = test_entry(scripted_request, nullptr, 52, "write");
    prepare(false);
    cmd.cdb.action_code = ORV_OBSD_WRITE;
    orv_obsd_write_res_t res{};
    // A nonzero start value is needed, or the check for 0 would pass even if nobody touched the
    // result. 1522 is not retried and stops the command before its request function, so the zero
    // has to come from the command entry.
    res.value = 77;
    cmd.res = &res;
    w.bind_script = {1522};
    EXPECT_EQ(1522u, _orv_obsd_command(&cmd));
    EXPECT_EQ(0u, res.value);
}

// Being retryable does not imply giving up the binding: 1550 and 12001 are retried in the tests
// above and yet answer false here.
TEST_F(ObsdDispatch, ShouldDeprecateBinding)
{
    for (orv_status_t st : {65u, 1559u, 7542u, 7551u})
        EXPECT_TRUE(orv_obsd_status_should_deprecate_binding(st)) << st;
    for (orv_status_t st : {0u, 1550u, 7541u, 12001u})
        EXPECT_FALSE(orv_obsd_status_should_deprecate_binding(st)) << st;
}

} // namespace
