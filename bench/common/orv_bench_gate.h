/*
 * Start and end of a multi-threaded benchmark run around a shared server:
 * thread 0 brings the server up before anyone calls and takes it down
 * after every thread has let go of it. The waits sleep (futex) instead of
 * spinning on a yield: a thread that finished its loop early would
 * otherwise take processors from the threads still measured, and from
 * the server threads they call.
 */
#ifndef ORV_BENCH_GATE_H
#define ORV_BENCH_GATE_H

#include <benchmark/benchmark.h>

#include <atomic>

struct orv_bench_gate {
    std::atomic<int> ready{0};
    std::atomic<int> left{0};

    /* False when the server could not be started. */
    template <typename Up>
    bool enter(benchmark::State &state, Up up)
    {
        if (state.thread_index() == 0) {
            left.store(0);
            ready.store(up() ? 1 : -1);
            ready.notify_all();
        }
        ready.wait(0);
        return ready.load() > 0;
    }

    template <typename Down>
    void leave(benchmark::State &state, Down down)
    {
        if (left.fetch_add(1) + 1 == state.threads())
            left.notify_all();
        if (state.thread_index() != 0)
            return;
        for (int n = left.load(); n < state.threads(); n = left.load())
            left.wait(n);
        if (ready.load() > 0)
            down();
        ready.store(0);
    }
};

#endif
