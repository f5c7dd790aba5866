/*
 * The debug client's module and call layer: start and stop, the set's
 * registration on bindings, and the asynchronous completions.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>

#include "common/orv_time.h"
#include "rpc/api/orv_rpc_init.h"
#include "tests/debug/client/orv_debug_client_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

/* An asynchronous completion's outcome. */
struct done_t {
    std::atomic<int> calls{0};
    orv_status_t status = 0;
    bool had_result = false;
    orv_uint32_t value = 0;
};
void query_done(orv_rpc_binding_t *, orv_status_t st, void *arg, void *, orv_uint32_t *res)
{
    auto *d = static_cast<done_t *>(arg);
    d->status = st;
    d->had_result = res != nullptr;
    if (res != nullptr)
        d->value = *res;
    // Counted last: the atomic increment publishes the fields written above, so a test that sees 1
    // also sees the status and the value.
    d->calls++;
}

// Passing query_done is what makes the stub asynchronous. A started call answers 55 rather than
// ORV_OK, and its outcome arrives only in *d, which therefore has to live until the completion has
// run.
orv_status_t async_query(orv_rpc_binding_t *b, const orv_timespec_t *timeout, done_t *d)
{
    return orv_debug_trace_query_rpc_v1_stub_core(b, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr, query_done, d,
                                                  nullptr, nullptr, nullptr);
}

TEST_F(DebugClient, TwoStartsAndOneStopLeaveItUsableTheSecondStopEndsIt)
{
    // A second start on top of the fixture's: starts are counted, so the first shutdown takes the
    // count from 2 to 1 and leaves the client running.
    ASSERT_EQ(ORV_OK, orv_debug_init());
    orv_debug_shutdown();
    EXPECT_TRUE(orv_debug_check_initted());
    orv_uint32_t running = 7;
    EXPECT_EQ(ORV_OK, orv_debug_trace_query(nullptr, &node_, &running));
    EXPECT_EQ(0u, running);
    orv_debug_shutdown();
    started_ = false;
    EXPECT_FALSE(orv_debug_check_initted());
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_debug_trace_query(nullptr, &node_, &running));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_debug_trace_reset(nullptr, &node_));
    orv_debug_hook_res_t res{};
    // Even with a null argument record, the answer is that the client is not started.
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_debug_hook(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, &res));
}

TEST_F(DebugClient, TargetTypesAndTheHookPathsArgumentChecks)
{
    orv_debug_target_t t = {};
    // The reserved type is recognised but refused with its own status, while 0 and 9 are refused
    // as invalid.
    struct {
        orv_uint32_t type;
        orv_status_t want;
    } cases[] = {{ORV_DEBUG_TARGET_RESERVED, ORV_E_NOT_SUPPORTED}, {0, ORV_E_INVAL}, {9, ORV_E_INVAL}};
    for (auto &c : cases) {
        t.type = c.type;
        EXPECT_EQ(c.want, orv_debug_trace_reset(nullptr, &t)) << c.type;
    }
    EXPECT_EQ(ORV_E_INVAL, _orv_debug_hook(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
}

TEST_F(DebugClient, ABindingWithoutTheTableGives2028AndRegisteringTwice2029)
{
    orv_rpc_binding_t *b = bind();
    ASSERT_NE(nullptr, b);
    /* The bind cache registered the set on the binding (manager type 7). */
    EXPECT_EQ(2029u, orv_rpc_opset_debug_registration(server_.sys, b));
    // Taking the set off by hand leaves a live binding without its table, the state the next call
    // needs.
    ASSERT_EQ(ORV_OK, orv_rpc_opset_debug_deregistration(server_.sys, b));
    {
        orv_test_log_capture log;
        orv_uint32_t v = 0;
        EXPECT_EQ(2028u, orv_debug_trace_query_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                                 nullptr, nullptr, nullptr, &v, nullptr));
        EXPECT_NE(std::string::npos, orv_test_debug_logged(log).find(
                                         "orv_rpc: orv_debug_trace_query_rpc_v1_stub_core: rpc opset "
                                         "orv_rpc_opset_debug not registered\n"));
    }
    // A second deregistration finds nothing and gives the same 2028 as the call did. Registering
    // again then restores the set the bind cache had put there, before the binding is released.
    EXPECT_EQ(2028u, orv_rpc_opset_debug_deregistration(server_.sys, b));
    ASSERT_EQ(ORV_OK, orv_rpc_opset_debug_registration(server_.sys, b));
    release();
}

TEST_F(DebugClient, ACompletionCarriesItsResultAndInsertStringHasNoAsynchronousForm)
{
    orv_rpc_binding_t *b = bind();
    ASSERT_NE(nullptr, b);
    done_t ok;
    ASSERT_EQ(55u, async_query(b, nullptr, &ok));
    ASSERT_TRUE(orv_test_debug_wait([&] { return ok.calls.load() == 1; }));
    EXPECT_EQ(ORV_OK, ok.status);
    EXPECT_TRUE(ok.had_result);
    /* trace_insert_string has no asynchronous form. */
    orv_debug_rpc_string_a text = orv_test_text("x");
    // The callback value 1 is not a callable function; it only has to be non-null to ask for the
    // asynchronous form, and the refusal comes before any use of it. The plain call below succeeds
    // with the same text.
    EXPECT_EQ(ORV_E_NOT_SUPPORTED,
              orv_debug_trace_insert_string_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                             (orv_debug_trace_insert_string_rpc_v1_callback_fun_t)1,
                                                             nullptr, nullptr, &text, 1, nullptr));
    EXPECT_EQ(ORV_OK, orv_debug_trace_insert_string(nullptr, &node_, &text, 1));
    release();
}

TEST_F(DebugClient, ALostReplyCompletesWith2025OrDuringAQuickShutdownWith2032)
{
    /* A peer that takes the connection and never answers. */
    int fd = orv_test_sock_stream(0);
    ASSERT_GE(fd, 0);
    // Port 0 lets the system pick a free port, read back below for the target. Nothing here
    // accepts: the listen backlog is enough for the connection to be established.
    ASSERT_EQ(0, orv_test_sock_bind(fd, 0));
    ASSERT_EQ(0, orv_test_sock_listen(fd, 4));
    orv_debug_target_t mute = {};
    mute.type = ORV_DEBUG_TARGET_NET_ADDR;
    mute.u.addr = orv_test_loopback(orv_test_sock_port(fd));
    orv_rpc_binding_t *b = nullptr;
    orv_rm_bindcache_res_t h;
    ASSERT_EQ(ORV_OK, orv_debug_get_binding(nullptr, &mute, &b, &h));
    orv_timespec_t end;
    orv_gettime_no_unique(&end);
    // The timeout is a point in time, not a duration: now plus one second. It is computed afresh
    // for the second call, since the first call has used it up.
    end.ts_sec += 1;
    done_t lost;
    ASSERT_EQ(55u, async_query(b, &end, &lost));
    ASSERT_TRUE(orv_test_debug_wait([&] { return lost.calls.load() == 1; }));
    EXPECT_EQ(2025u, lost.status);
    EXPECT_FALSE(lost.had_result);
    /* The flag set while the call is out: its completion reports 2032. */
    orv_gettime_no_unique(&end);
    end.ts_sec += 1;
    done_t quick;
    ASSERT_EQ(55u, async_query(b, &end, &quick));
    orv_rpc_shutdown_flag = ORV_TRUE;
    bool came = orv_test_debug_wait([&] { return quick.calls.load() == 1; });
    // Cleared before the ASSERT that follows, because a failed ASSERT returns at once and would
    // leave this global set for later tests; the wait's outcome is kept in came for that reason.
    orv_rpc_shutdown_flag = ORV_FALSE;
    ASSERT_TRUE(came);
    EXPECT_EQ(2032u, quick.status);
    EXPECT_FALSE(quick.had_result);
    // The handle goes back with the first call's failure status, 2025, not with ORV_OK.
    orv_debug_release_binding(&h, lost.status);
    orv_test_sock_close(fd);
}

} // namespace
