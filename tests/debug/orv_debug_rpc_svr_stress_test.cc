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

/* The calls' own timeouts and polls run on the same clock: off for the
 * storm, and polls far beyond it. */
#define SCALL(op, creds, ...)                                                                                    \
    orv_debug_##op##_rpc_v1_stub_core(b(), nullptr, 1000000000u, 65535, 0, nullptr, (creds), 0, nullptr, nullptr, \
                                      nullptr, nullptr, __VA_ARGS__, nullptr)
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
    constexpr int kCallers = 4, kPhases = 8, kRounds = 12;
    std::atomic<int> failures{0}, arrived{0}, phase{0};
    /* The tool's session is set up before the clock starts to move. */
    orv_uint32_t running = 7;
    ASSERT_EQ(ORV_OK, SCALL(trace_query, root, &running));
    orv_test_log_capture log;
    /* Each phase: every caller starts, restarts and stops extended traces;
     * the last one in moves the clock past the timer while no call is on
     * the wire, and the expiry then runs into the next phase's calls. */
    auto caller = [&](int t) {
        for (int p = 0; p < kPhases; p++) {
            for (int i = 0; i < kRounds; i++) {
                orv_debug_trace_start_rpc_args_v1_t a = {};
                a.trace_id = (i + t) % 2 == 0 ? 2 : 1;
                a.flags = 0x2;
                a.size = 16384;
                a.timeout_minutes = i % 5 == 4 ? 0 : 1;
                orv_status_t rc = SCALL(trace_start, root, &a);
                if (rc == ORV_OK && i % 3 == 2 && i != kRounds - 1)
                    rc = SCALL(trace_stop, root, 2);
                if (rc != ORV_OK && failures++ == 0)
                    ADD_FAILURE() << "status " << rc;
            }
            if (arrived.fetch_add(1) + 1 == kCallers * (p + 1)) {
                clock.advance_ms(62 * 1000);
                phase.store(p + 1);
                orv_sys_timeout_proc_kick();
            }
            while (phase.load() < p + 1)
                std::this_thread::yield();
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; t++)
        callers.emplace_back(caller, t);
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(0, failures.load());
    /* Quiet at last: one more start, and its expiry comes. */
    orv_debug_trace_start_rpc_args_v1_t a = {};
    a.trace_id = 2;
    a.flags = 0x2;
    a.timeout_minutes = 1;
    ASSERT_EQ(ORV_OK, SCALL(trace_start, root, &a));
    clock.advance_ms(62 * 1000);
    EXPECT_TRUE(orv_test_debug_wait([] {
        orv_sys_timeout_proc_kick();
        return !orv_debug_extended_trace_running();
    }));
    ASSERT_EQ(ORV_OK, SCALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);
    std::string logged = orv_test_debug_logged(log);
    size_t expiries = 0;
    for (size_t at = logged.find("extended trace timeout expired"); at != std::string::npos;
         at = logged.find("extended trace timeout expired", at + 1))
        expiries++;
    EXPECT_GE(expiries, 1u);
    RecordProperty("expiries", (int)expiries);
}

} // namespace
