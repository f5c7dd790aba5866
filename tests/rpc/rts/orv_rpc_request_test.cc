/*
 * Exercises request numbering, reference counting, the timeout engine, failure logs and the trace
 * ring against a transport that records polls and cancels. A test starts a request, arms a timeout
 * where it needs one, then moves the fake clock with advance() or hands an event straight to the
 * engine in place of a reply. The outcome is read from the request's states and ref_count and from
 * the recorded calls. Those records, the shutdown flag and the timeout settings are process-wide,
 * so whatever changes them must clear or restore them.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_net_text.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_status.h"
#include "orv_rpc_test_system.h"
#include "tests/support/orv_test_env.h"

namespace {

using RpcRequest = orv_rpc_started;

// Tells whether seq is in the binding's request hash. The lookup adds no reference, so calling
// this between releases does not change when a request is freed.
bool live(orv_rpc_binding_t *b, orv_rpc_sequence_number_t seq)
{
    orv_rpc_request_t *r = nullptr;
    return orv_rpc_rts_request_hash_get_request(b, &seq, &r) == ORV_OK;
}

TEST_F(RpcRequest, SequenceNumbersStartAtTwoAndLiveNumbersAreRefused)
{
    // The number counter is not tied to a binding, so it is reset to make the numbers predictable:
    // after 1, the first two requests get 2 and 3.
    orv_rpc_rts_sequence_reset(1);
    orv_rpc_request_t *a = start_client();
    orv_rpc_sequence_number_t asked = 0;
    // An asked number of 0 requests a fresh one, which is written back, so asked becomes 3.
    orv_rpc_request_t *b = start_client(&asked);
    EXPECT_EQ(2u, a->sequence_number);
    EXPECT_EQ(3u, b->sequence_number);
    EXPECT_EQ(3u, asked);
    EXPECT_EQ(ORV_RPC_REQUEST_MAGIC_LIVE, a->magic_number);

    /* A retry keeps its number unless that number is live. */
    orv_rpc_sequence_number_t retry = 7;
    orv_rpc_request_t *c = start_client(&retry);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(7u, c->sequence_number);
    orv_rpc_request_t *dup = nullptr;
    EXPECT_EQ(ORV_RPC_E_DELAYED_RETRY,
              orv_rpc_rts_request_start(1, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_SENT, binding_, &retry, nullptr, &dup));
    EXPECT_EQ(nullptr, dup);
    EXPECT_TRUE(live(binding_, 7));
    EXPECT_EQ(c, [&] {
        orv_rpc_request_t *r = nullptr;
        orv_rpc_rts_request_hash_get_request(binding_, &retry, &r);
        return r;
    }());

    /* Extra references keep the record; the last one frees it. */
    c->ref_count++;
    // The count goes from 2 to 1 here and to 0 at the next release, which takes 7 out of the hash.
    // c must not be used or stopped after that.
    orv_rpc_rts_request_release_ref(c);
    EXPECT_TRUE(live(binding_, 7));
    orv_rpc_rts_request_release_ref(c);
    EXPECT_FALSE(live(binding_, 7));
    orv_rpc_rts_request_stop(a);
    orv_rpc_rts_request_stop(b);
    EXPECT_FALSE(live(binding_, 2));
}

TEST_F(RpcRequest, ClientRequestsAreRefusedDuringQuickShutdown)
{
    // The flag is global and the fixture does not restore it, so it is cleared below. The checks
    // in between are EXPECT and not ASSERT, so a failed one cannot skip the reset.
    orv_rpc_shutdown_flag = ORV_TRUE;
    orv_rpc_request_t *r = nullptr;
    EXPECT_EQ(ORV_RPC_E_QUICK_SHUTDOWN,
              orv_rpc_rts_request_start(1, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_SENT, binding_, nullptr, nullptr, &r));
    EXPECT_EQ(ORV_OK,
              orv_rpc_rts_request_start(1, ORV_RPC_SERVER, ORV_RPC_SVR_REQUEST_SERVICE, binding_, nullptr, nullptr, &r));
    orv_rpc_shutdown_flag = ORV_FALSE;
    orv_rpc_rts_request_stop(r);
}

TEST_F(RpcRequest, PollPeriodsAreRaisedToTheMinimumOrDefaulted)
{
    // A period below 15 is raised to 15 and logged, 0 silently selects 120, and 15 itself is
    // accepted without a log line.
    struct {
        orv_uint32_t asked, got;
        bool logged;
    } cases[] = {{10, 15, true}, {0, 120, false}, {20, 20, false}, {15, 15, false}};
    for (const auto &c : cases) {
        orv_rpc_request_t *r = start_client();
        std::string log = orv_test_logged([&] { orv_rpc_rts_request_client_timeout_create(r, nullptr, c.asked); });
        EXPECT_EQ(c.got, r->poll_secs) << c.asked;
        EXPECT_EQ(c.logged, log.find("poll period 10 < min 15, setting to min") != std::string::npos) << log;
        EXPECT_EQ(ORV_RPC_TIMEOUT_MODE_DEFAULT, r->timeout_mode);
        EXPECT_EQ(ORV_RPC_TIMEOUT_ACTIVE, r->timeout_state);
        // One reference is the starter's, the other belongs to the timeout wheel while the timeout
        // is set.
        EXPECT_EQ(2u, r->ref_count);
        EXPECT_EQ(r->start_time.ts_sec + 14400, r->end_time.ts_sec);
        /* Completion cancels the timeout and gives the wheel's reference back. */
        EXPECT_EQ(ORV_OK, orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_RPC_COMPLETED));
        EXPECT_EQ(ORV_RPC_TIMEOUT_NULL, r->timeout_state);
        EXPECT_FALSE(r->timeout_set);
        EXPECT_EQ(1u, r->ref_count);
        orv_rpc_rts_request_stop(r);
    }
}

// A deadline 30 seconds away falls before the first poll at 120, so the timeout is armed in its
// final state and its expiry ends the request instead of sending a poll.
TEST_F(RpcRequest, FixedDeadlineShorterThanThePollPeriodTimesOutWithoutPolling)
{
    orv_rpc_request_t *r = start_client();
    orv_timespec_t now = orv_fake_clock::now();
    orv_timespec_t deadline = {now.ts_sec + 30, now.ts_nsec};
    orv_rpc_rts_request_client_timeout_create(r, &deadline, 120);
    EXPECT_EQ(ORV_RPC_TIMEOUT_MODE_FIXED, r->timeout_mode);
    EXPECT_EQ(ORV_RPC_TIMEOUT_ACTIVE_FINAL, r->timeout_state);
    advance(29);
    EXPECT_EQ(ORV_RPC_CL_REQUEST_SENT, r->state);
    advance(2);
    EXPECT_EQ(ORV_RPC_CL_REQUEST_TIMEDOUT, r->state);
    EXPECT_TRUE(orv_rpc_test_transport::polls.empty());
    // The transport is told once to cancel, by sequence number. r can still be read because the
    // timeout gave back the wheel's reference and not the starter's.
    ASSERT_EQ(1u, orv_rpc_test_transport::cancels.size());
    EXPECT_EQ(r->sequence_number, orv_rpc_test_transport::cancels[0]);
    EXPECT_EQ(1u, r->ref_count);
    EXPECT_FALSE(r->timeout_set);
    orv_rpc_rts_request_stop(r);
}

TEST_F(RpcRequest, UnansweredPollsTimeTheRequestOut)
{
    // With a limit of 1 the poll goes out at 121 seconds and the request ends at 132. With 3 the
    // polls go out at 121, 253 and 385 and the end comes at 396, since an unanswered poll below
    // the limit starts a new period.
    for (orv_uint16_t max_noreply : {1, 3}) {
        orv_rpc_test_transport::polls.clear();
        orv_rpc_test_transport::cancels.clear();
        orv_rpc_request_t *r = start_client();
        r->poll_max_noreply = max_noreply;
        orv_rpc_rts_request_client_timeout_create(r, nullptr, 0);
        std::string log = orv_test_logged([&] {
            // Four rounds exceed the larger limit of 3, so one poll too many shows in the count
            // below, while a request that does not time out cannot loop forever.
            for (int i = 0; i < 4 && r->state == ORV_RPC_CL_REQUEST_SENT; i++) {
                advance(121);  // poll period expires: a poll is sent
                EXPECT_EQ((size_t)i + 1, orv_rpc_test_transport::polls.size());
                advance(11);   // no reply within the poll wait
            }
        });
        EXPECT_EQ((size_t)max_noreply, orv_rpc_test_transport::polls.size());
        EXPECT_EQ(ORV_RPC_CL_REQUEST_TIMEDOUT, r->state);
        EXPECT_EQ(1u, orv_rpc_test_transport::cancels.size());
        EXPECT_EQ(1u, r->ref_count);
        EXPECT_EQ(std::string::npos, log.find("engine error")) << log;
        orv_rpc_rts_request_stop(r);
    }
}

/* Also with the longest default a setting can give, whose deadline lies
 * beyond what the clock's seconds can count: it stays in the future. */
TEST_F(RpcRequest, AnsweredPollExtendsTheTimeout)
{
    // Puts the global length back on scope exit, which also covers an ASSERT that returns from the
    // test early.
    struct restore {
        const orv_uint32_t length = orv_rpc_global_params.rpc_timeout_length;
        ~restore() { orv_rpc_global_params.rpc_timeout_length = length; }
    } saved;
    for (orv_uint32_t length : {saved.length, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        orv_rpc_global_params.rpc_timeout_length = length;
        orv_rpc_test_transport::polls.clear();
        orv_rpc_request_t *r = start_client();
        orv_rpc_rts_request_client_timeout_create(r, nullptr, 0);
        advance(121);
        ASSERT_EQ(1u, orv_rpc_test_transport::polls.size());
        EXPECT_TRUE(r->poll_timeout_set);
        // The test plays the reply itself: this event ends the wait for the poll and sets the
        // ordinary timeout again. ref_count stays at 2 because a wheel still holds its reference.
        EXPECT_EQ(ORV_OK, orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_POLL_SUCCESS));
        EXPECT_EQ(ORV_RPC_TIMEOUT_ACTIVE, r->timeout_state);
        EXPECT_EQ(ORV_RPC_CL_REQUEST_SENT, r->state);
        EXPECT_FALSE(r->poll_timeout_set);
        EXPECT_TRUE(r->timeout_set);
        EXPECT_EQ(2u, r->ref_count);
        advance(11);
        EXPECT_EQ(ORV_RPC_CL_REQUEST_SENT, r->state);
        /* A failed poll reply ends the call. */
        advance(120);
        // The new period began with the reply at 121 seconds, so it is over at 241; the clock now
        // stands at 252.
        ASSERT_EQ(2u, orv_rpc_test_transport::polls.size());
        EXPECT_EQ(ORV_OK, orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_POLL_FAILED));
        EXPECT_EQ(ORV_RPC_CL_REQUEST_TIMEDOUT, r->state);
        EXPECT_EQ(1u, r->ref_count);
        orv_rpc_rts_request_stop(r);
    }
}

TEST_F(RpcRequest, StaleFixedDeadlineHoldsNoReferenceWhetherTimeoutsAreOnOrOff)
{
    for (orv_bool_t enabled : {ORV_TRUE, ORV_FALSE}) {
        orv_rpc_timeouts_enabled = enabled;
        orv_rpc_request_t *r = start_client();
        orv_timespec_t past = orv_fake_clock::now();
        past.ts_sec -= 5;
        // The deadline passed five seconds ago, so the outcome is settled inside this call,
        // without moving the clock. With timeouts on the request times out, with them off it stays
        // sent.
        orv_rpc_rts_request_client_timeout_create(r, &past, 0);
        EXPECT_EQ(1u, r->ref_count) << enabled;
        EXPECT_FALSE(r->timeout_set);
        EXPECT_EQ(enabled ? ORV_RPC_CL_REQUEST_TIMEDOUT : ORV_RPC_CL_REQUEST_SENT, r->state);
        orv_rpc_rts_request_stop(r);
    }
}

TEST_F(RpcRequest, DisabledTimeoutsOnlyLogExpiriesAndCompletionCleansUp)
{
    orv_rpc_timeouts_enabled = ORV_FALSE;
    orv_rpc_request_t *r = start_client();
    orv_rpc_rts_request_client_timeout_create(r, nullptr, 0);
    // The 120 second period expires here, but with timeouts off no poll follows and the timeout
    // stays set. The wheel's reference is therefore held until completion is reported.
    advance(121);
    EXPECT_TRUE(orv_rpc_test_transport::polls.empty());
    EXPECT_EQ(ORV_RPC_CL_REQUEST_SENT, r->state);
    EXPECT_TRUE(r->timeout_set);
    EXPECT_EQ(ORV_OK, orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_RPC_COMPLETED));
    EXPECT_EQ(1u, r->ref_count);
    EXPECT_FALSE(r->timeout_set);
    orv_rpc_rts_request_stop(r);
}

TEST_F(RpcRequest, StateTableAndNoOpTransitions)
{
    struct {
        orv_rpc_timeout_state_t state;
        orv_rpc_timeout_events_t event;
        orv_rpc_timeout_action_t action;
    } cells[] = {
        {ORV_RPC_TIMEOUT_NULL, ORV_RPC_TEVENT_RPC_COMPLETED, ORV_RPC_TACTION_RPC_COMPLETED_NO_TIMEOUT},
        {ORV_RPC_TIMEOUT_NULL, ORV_RPC_TEVENT_TIMEOUT_EXPIRED, ORV_RPC_TACTION_LATE_RPC_TIMEOUT},
        {ORV_RPC_TIMEOUT_CREATE, ORV_RPC_TEVENT_TIMEOUT_EXPIRED, ORV_RPC_TACTION_RPC_TIMEOUT},
        {ORV_RPC_TIMEOUT_CREATE, ORV_RPC_TEVENT_POLL_SUCCESS, ORV_RPC_TACTION_INVALID},
        {ORV_RPC_TIMEOUT_ACTIVE, ORV_RPC_TEVENT_TIMEOUT_EXPIRED, ORV_RPC_TACTION_POLL},
        {ORV_RPC_TIMEOUT_POLL_SEND, ORV_RPC_TEVENT_POLL_SEND_FAILED, ORV_RPC_TACTION_POLL_SEND_FAILED},
        {ORV_RPC_TIMEOUT_POLL_SEND, ORV_RPC_TEVENT_POLL_TIMEDOUT, ORV_RPC_TACTION_POLL_SEND_TIMEDOUT},
        {ORV_RPC_TIMEOUT_POLL, ORV_RPC_TEVENT_POLL_SUCCESS, ORV_RPC_TACTION_TIMEOUT_EXTEND},
        {ORV_RPC_TIMEOUT_POLL, ORV_RPC_TEVENT_REQ_TIMEOUT_CANCEL, ORV_RPC_TACTION_POLL_CANCEL},
    };
    for (const auto &c : cells)
        EXPECT_EQ(c.action, orv_rpc_rts_state_event[c.state][c.event]) << c.state << "," << c.event;
    EXPECT_STREQ("unknown", orv_rpc_timeout_action_name(17));
    EXPECT_STREQ("poll send", orv_rpc_timeout_state_name(4));

    orv_rpc_request_t *r = start_client();
    orv_rpc_request_t before = *r;
    /* Every transition is counted by state, event and action. */
    orv_uint32_t counts[3] = {orv_rpc_timeout_states[ORV_RPC_TIMEOUT_NULL],
                              orv_rpc_timeout_events[ORV_RPC_TEVENT_RPC_COMPLETED],
                              orv_rpc_timeout_actions[ORV_RPC_TACTION_RPC_COMPLETED_NO_TIMEOUT]};
    // No timeout was created for r, so completion meets the null state: the three counters go up
    // by one and the request stays as it was. The counters are running totals, hence the
    // comparison with values read beforehand.
    EXPECT_EQ(ORV_OK, orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_RPC_COMPLETED));
    EXPECT_EQ(counts[0] + 1, orv_rpc_timeout_states[ORV_RPC_TIMEOUT_NULL]);
    EXPECT_EQ(counts[1] + 1, orv_rpc_timeout_events[ORV_RPC_TEVENT_RPC_COMPLETED]);
    EXPECT_EQ(counts[2] + 1, orv_rpc_timeout_actions[ORV_RPC_TACTION_RPC_COMPLETED_NO_TIMEOUT]);
    EXPECT_EQ(before.ref_count, r->ref_count);
    EXPECT_EQ(before.state, r->state);
    EXPECT_EQ(before.timeout_state, r->timeout_state);
    orv_rpc_rts_request_stop(r);
}

TEST_F(RpcRequest, DiagnosticsNameTheCallAndTheConnection)
{
    orv_rpc_request_t *r = start_client();
    orv_rpc_native_request_of(r)->request.cl.callname = "rm_get_volume";
    std::string log = orv_test_logged([&] { orv_rpc_rts_request_log(r, "request timed out"); });
    EXPECT_NE(std::string::npos,
              log.find("rpc: request timed out, request " + std::to_string(r->sequence_number) +
                       ", rm_get_volume (sync), to (peer addr not available)"))
        << log;
    orv_rpc_native_request_of(r)->request.cl.callname = nullptr;
    log = orv_test_logged([&] { orv_rpc_rts_request_log(r, "late"); });
    EXPECT_NE(std::string::npos, log.find(", unknown (sync)")) << log;

    orv_rpc_native_svrconn_t sc = {};
    ASSERT_EQ(ORV_OK, orv_net_text_to_addr("10.1.2.3", "900", nullptr, &sc.live.conn.addr));
    // The request and the header carry different codes, so a log line that took its numbers from
    // the wrong one would fail the checks below.
    r->opset_code = 11;
    r->fn_code = 266;
    orv_rpc_native_pkthdr_t hdr = {};
    hdr.opset_code = 3;
    hdr.fn_code = 4;
    log = orv_test_logged([&] {
        orv_rpc_native_log_svr_send_err_req_svrconn(r, &sc, "send failed", ORV_RPC_E_TIMEOUT);
        orv_rpc_native_log_svr_send_err_svrconn(&hdr, &sc, "hdr failed", ORV_RPC_E_TIMEOUT);
    });
    EXPECT_NE(std::string::npos, log.find("orv_rpc: send failed: opset = 11, fn = 266, peeraddr = 10.1.2.3")) << log;
    EXPECT_NE(std::string::npos, log.find("orv_rpc: hdr failed: opset = 3, fn = 4, peeraddr = 10.1.2.3")) << log;
    orv_rpc_rts_request_stop(r);
}

TEST_F(RpcRequest, TraceRingWrapsAfterSixteenFourWordRecords)
{
    orv_rpc_request_t *r = start_client();
    for (orv_uint32_t i = 0; i < 16; i++)
        orv_rpc_rts_request_trace(r, 10, i, 0, 0);
    // Records are written downwards: the index steps back four words before a write and wraps at
    // 64. Record 0 lands at word 60 and record 15 at word 0, so the index names the newest record.
    EXPECT_EQ(0u, r->rtrace.index);
    EXPECT_EQ(10u, r->rtrace.trace_buf[0]);
    EXPECT_EQ(15u, r->rtrace.trace_buf[1]);
    for (orv_uint32_t i = 16; i < 20; i++)
        orv_rpc_rts_request_trace(r, 10, i, 0, 0);
    // Records 16 to 19 overwrite words 60, 56, 52 and 48; word 49 is the second word of the last
    // one and holds its i.
    EXPECT_EQ(48u, r->rtrace.index);
    EXPECT_EQ(19u, r->rtrace.trace_buf[49]);
    std::string log = orv_test_logged([&] { orv_rpc_rts_request_trace(r, 11, 0, 0, 0); });
    EXPECT_NE(std::string::npos, log.find("invalid request trace type 11"));
    EXPECT_EQ(48u, r->rtrace.index);
    orv_rpc_rts_request_stop(r);
}

}  // namespace
