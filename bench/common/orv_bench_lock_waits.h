/*
 * Per-operation counters of one benchmark run in this process: its
 * context switches (`switches_per_op`, all; `sleeps_per_op`, the
 * voluntary ones, each a thread that blocked) and its futex waits by
 * lock kind (user build): `futex_waits_per_op` (every lock and condition
 * wait), `rpc_lock_sleeps_per_op` (the hand-off mutexes: the RPC lock),
 * `sock_mutex_waits_per_op` (locks of the socket layer's global mutex
 * that found it held), and the processor time of the whole process
 * (`cpu_us_per_op`, every thread: on a loaded machine it is what the
 * throughput follows). Started by thread 0 before its loop, reported by
 * it after, over the operations of all threads.
 */
#ifndef ORV_BENCH_LOCK_WAITS_H
#define ORV_BENCH_LOCK_WAITS_H

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "bench/common/orv_bench_switches.h"
#include "common/posix/orv_posix_sys_thread.h"
#include "net/orv_sock_global.h"

struct orv_bench_lock_waits {
    orv_bench_switches sw_start{};
    orv_posix_lock_waits_t at_start{};
    double cpu_start = 0;

    static double cpu_us()
    {
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    }

    void start(benchmark::State &state)
    {
        if (state.thread_index() != 0)
            return;
        orv_posix_lock_waits_watch(&orv_sock_global_info.mutex.sys_mutex);
        sw_start = orv_bench_switches::self();
        at_start = orv_posix_lock_waits();
        cpu_start = cpu_us();
    }
    /* ops: operations of all threads (0: the iterations of all). */
    void report(benchmark::State &state, double ops = 0)
    {
        if (state.thread_index() != 0)
            return;
        if (ops <= 0)
            ops = (double)state.iterations() * state.threads();
        if (ops <= 0)
            return;
        orv_bench_switches sw = orv_bench_switches::self();
        orv_posix_lock_waits_t w = orv_posix_lock_waits();
        double vol = (double)(sw.voluntary - sw_start.voluntary);
        double inv = (double)(sw.involuntary - sw_start.involuntary);
        state.counters["switches_per_op"] = (vol + inv) / ops;
        state.counters["sleeps_per_op"] = vol / ops;
        double handoff = (double)(w.handoff_sleeps - at_start.handoff_sleeps);
        double busy = (double)(w.mutex_busy - at_start.mutex_busy);
        double cond = (double)(w.cond_waits - at_start.cond_waits);
        state.counters["futex_waits_per_op"] = (handoff + busy + cond) / ops;
        state.counters["rpc_lock_sleeps_per_op"] = handoff / ops;
        state.counters["cpu_us_per_op"] = (cpu_us() - cpu_start) / ops;
        state.counters["sock_mutex_waits_per_op"] = (double)(w.watched_busy - at_start.watched_busy) / ops;
    }
};

#endif
