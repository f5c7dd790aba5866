/*
 * Null-call RPC round trips on loopback at 1 and 16 callers, compiled once
 * and linked into two binaries: bench_rpc_user (the user socket layer and
 * its dispatch thread) and bench_rpc_module (kernel sockets with the
 * "korvfs_thpool" workers over the stand-ins of sim/kernel/); `make bench`
 * runs both in one go. Each result carries the build in its label; items
 * per second are round trips. A module figure far below the user one (a
 * round trip near a second) means an event was missed and the fail-safe
 * write timer carried the call. Counters: switches_per_op and
 * sleeps_per_op, the process's context switches (all, voluntary: each a
 * thread that blocked, on a futex or a socket) per call; in the module
 * build also how its claimed waits went per call, the caller's (c_) and
 * the staying server worker's (s_): answered at once, no spin for the
 * backoff, none for the limit of spinners or waiters, a spin that found
 * the answer, one that did not, a sleep, and (s_called_away) a staying
 * worker's wait left for queued work that found no idle worker;
 * cpu_us_per_op, the process's
 * processor time a call; in the module build kmallocs_per_op, the kernel
 * stand-in's allocations a call. A
 * run whose waits mostly skip their spin for the backoff sleeps at both
 * ends every call.
 */
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "bench/common/orv_bench_gate.h"
#include "bench/common/orv_bench_switches.h"
#include "bench/platform/orv_bench_build.h"
#include "bench/rpc/orv_bench_loopback.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

namespace {

/* The server, brought up by thread 0 of a run before anyone calls and
 * taken down after every caller has let go of its binding. */
orv_test_rpc::loopback_server *server = nullptr;
orv_bench_gate gate;

/* The process's processor time (all threads, user and system) in us. */
double orv_bench_process_cpu_us(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

/* The module build's claimed waits a call since `before` (see above). */
void orv_bench_report_waits(benchmark::State &state, const orv_uint64_t before[2][ORV_BENCH_WAIT_ENDS], double calls)
{
    orv_uint64_t after[2][ORV_BENCH_WAIT_ENDS];
    if (calls <= 0 || !orv_bench_claimed_waits(after))
        return;
    static const char *const names[2][ORV_BENCH_WAIT_ENDS] = {
        {"c_at_once", "c_backed_off", "c_no_spin", "c_spun_found", "c_spun_missed", "c_slept", nullptr},
        {"s_at_once", "s_backed_off", "s_no_spin", "s_spun_found", "s_spun_missed", "s_slept", "s_called_away"}};
    for (int side = 0; side < 2; side++)
        for (int end = 0; end < ORV_BENCH_WAIT_ENDS; end++)
            if (names[side][end] != nullptr)
                state.counters[names[side][end]] = (double)(after[side][end] - before[side][end]) / calls;
}

void BM_NullCall(benchmark::State &state)
{
    if (!gate.enter(state, [] { return orv_bench_loopback_up(&server); })) {
        state.SkipWithError("server failed");
        gate.leave(state, [] {});
        return;
    }
    orv_rpc_binding_t *b = nullptr;
    bool ok = orv_test_call::bind_loopback(server->sys(), server->port(), &b) == ORV_OK;
    orv_bench_switch_counter switches(0);
    const double cpu_before = orv_bench_process_cpu_us();
    orv_uint64_t waits[2][ORV_BENCH_WAIT_ENDS] = {};
    (void)orv_bench_claimed_waits(waits);
    orv_uint64_t kmallocs_before = 0;
    const bool kmallocs_counted = orv_bench_kmallocs(&kmallocs_before);
    for (auto _ : state) {
        if (!ok || orv_test_call::sync_call(b, orv_test_rpc::ORV_TEST_OPSET, orv_test_rpc::ORV_TEST_FN_ECHO, nullptr,
                                            0) != ORV_OK) {
            state.SkipWithError("null call failed");
            break;
        }
    }
    if (ok)
        orv_test_rpc::unbind_and_release(b);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const double calls = (double)state.iterations() * state.threads();
        switches.report(state, calls);
        if (calls > 0)
            state.counters["cpu_us_per_op"] = (orv_bench_process_cpu_us() - cpu_before) / calls;
        orv_bench_report_waits(state, waits, calls);
        orv_uint64_t kmallocs = 0;
        if (calls > 0 && kmallocs_counted && orv_bench_kmallocs(&kmallocs))
            state.counters["kmallocs_per_op"] = (double)(orv_uint32_t)(kmallocs - kmallocs_before) / calls;
    }
    state.SetLabel(orv_bench_build);
    gate.leave(state, [] { orv_bench_loopback_down(&server); });
}

} // namespace

BENCHMARK(BM_NullCall)->Threads(1)->Threads(16)->UseRealTime();
