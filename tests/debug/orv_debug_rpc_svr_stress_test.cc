/*
 * Extended traces started, restarted and stopped by several tools at once
 * while a hand-driven clock keeps their timer expiring: every call is
 * answered (no deadlock between cancelling the timer and its expiry) and
 * the service ends in a state trace_query can tell.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "debug/orv_debug_ops_rpc.h"
#include "debug/orv_debug_rpc_svr.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/debug/orv_debug_svc_fixture.h"

namespace {

class DebugSvcStress : public DebugSvc {};

/* The calls' own timeouts run on the same clock: off for the storm. */
struct rpc_timeouts_off {
    rpc_timeouts_off() { orv_rpc_disable_timeouts(); }
    ~rpc_timeouts_off() { orv_rpc_enable_timeouts(); }
};

TEST_F(DebugSvcStress, TraceStartStormAgainstTheExtendedTimersExpiry)
{
    orv_timespec_t real;
    orv_timeout_gettime(&real);
    orv_fake_clock clock(real.ts_sec + 1);
    rpc_timeouts_off off;
    start();
    orv_sec_creds_t *root = creds_for(0);
    constexpr int kCallers = 4, kRounds = 60;
    std::atomic<int> failures{0}, callers_done{0}, ticks{0};
    orv_test_log_capture log;
    /* The tool's session is set up before the clock starts to run. */
    orv_uint32_t running = 7;
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    std::thread ticker([&] {
        while (callers_done.load() < kCallers) {
            clock.advance_ms(61 * 1000);
            orv_sys_timeout_proc_kick();
            ticks++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; t++) {
        callers.emplace_back([&, t] {
            /* At least the rounds, and on until the clock has moved a while. */
            for (int i = 0; i < kRounds || ticks.load() < 20; i++) {
                orv_debug_trace_start_rpc_args_v1_t a = {};
                a.trace_id = (i + t) % 2 == 0 ? 2 : 1;
                a.flags = 0x2;
                a.size = 16384;
                a.timeout_minutes = i % 5 == 4 ? 0 : 1;
                orv_status_t rc = CALL(trace_start, root, &a);
                if (rc == ORV_OK && i % 3 == 2)
                    rc = CALL(trace_stop, root, 2);
                if (rc != ORV_OK && failures++ == 0)
                    ADD_FAILURE() << "status " << rc;
            }
            callers_done++;
        });
    }
    for (auto &c : callers)
        c.join();
    ticker.join();
    EXPECT_EQ(0, failures.load());
    std::string logged = orv_test_debug_logged(log);
    EXPECT_NE(std::string::npos, logged.find("debug: extended trace timeout expired.")) << "no expiry met the storm";
    /* Settle: a stop leaves nothing armed. */
    ASSERT_EQ(ORV_OK, CALL(trace_stop, root, 2));
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);
}

} // namespace
