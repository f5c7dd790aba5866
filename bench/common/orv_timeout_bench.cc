/*
 * Arming and cancelling timeouts: one-second timeouts on the wheel and
 * fine-grained ones in the tree, against a peer doing the same work on a
 * std::priority_queue behind a mutex. A round arms `batch` timeouts at
 * spread times, then cancels them all, so the structures hold a realistic
 * population.
 *
 * The peer keeps the engine's observable promises, so that the two differ
 * only in how they keep them:
 * - every arm reads the clock (a relative time is counted from the arm),
 *   the same clock for the same precision: the tick-resolution wall clock
 *   for one-second timeouts and for fine-grained ones a second or more
 *   ahead (plus the tick), the exact clock for nearer ones;
 * - an armed timeout carries its procedure, arguments, interval and the
 *   arming thread's context id, and equal fire times fire in arming order;
 * - a timer thread waits for the earliest timeout, at most 500 ms at a
 *   time, and is woken only by a new earliest timeout due before it looks
 *   again (the engine's rule);
 * - a cancel takes the timeout out of reach (by mark: a heap cannot remove
 *   from the middle; marked entries leave as they reach the top) and waits
 *   while its procedure runs on the timer thread.
 * Each orv benchmark reports its time relative to the peer's as the
 * counter "x_pq" (below 1 is faster): the thread's CPU time, measured in
 * alternating slices in the same run so that load from other processes
 * falls on both alike.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "common/orv_thread_ctxid.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"

namespace {

constexpr int batch = 64;

void never(orv_timeout_t *, void *, void *) {}

void engine_start()
{
    static bool started = [] {
        if (orv_timeout_init() != ORV_OK)
            abort();
        /* Runs before the runtime's own stop, which was registered first. */
        atexit([] { orv_timeout_shutdown(); });
        return true;
    }();
    (void)started;
}

/* Seconds ahead for the wheel (all three levels), 100 s and spread
 * microseconds for the tree: far enough that nothing fires meanwhile. */
template <bool fine>
orv_timespec_t ahead_of(int i)
{
    return fine ? orv_timespec_t{100, (orv_timespec_nsec_t)(i * 7919 % 1000) * 1000}
                : orv_timespec_t{(orv_timespec_sec_t)(2 + i * 97 % 4000), 0};
}

orv_timeout_t timeouts[batch];

template <bool fine>
void orv_round()
{
    for (int i = 0; i < batch; i++) {
        if (fine)
            orv_timeout_add_fine_grain(never, nullptr, nullptr, ahead_of<fine>(i), orv_timespec_t{0, 0}, 0,
                                       &timeouts[i]);
        else
            orv_timeout_add(never, nullptr, nullptr, ahead_of<fine>(i), orv_timespec_t{0, 0}, 0, &timeouts[i]);
    }
    for (auto &tm : timeouts)
        orv_timeout_cancel(&tm);
}

/* ---- the peer ----------------------------------------------------------- */

orv_uint64_t ns_of(const struct timespec &ts) { return (orv_uint64_t)ts.tv_sec * 1000000000ull + ts.tv_nsec; }

orv_uint64_t clock_ns(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return ns_of(ts);
}

struct pq_timer {
    orv_timeout_proc_t proc;
    void *arg1;
    void *arg2;
    orv_uint64_t interval;
    orv_thread_ctxid_t ctxid;
    orv_uint64_t gen; /* raised by every arm and cancel: older heap entries are void */
    bool armed;
};

struct pq_entry {
    orv_uint64_t when;
    orv_uint64_t seq; /* arming order among equal times */
    pq_timer *timer;
    orv_uint64_t gen;
    bool operator<(const pq_entry &o) const /* earliest on top */
    {
        return when != o.when ? when > o.when : seq > o.seq;
    }
};

class pq_engine {
public:
    pq_engine() : thread_([this] { run(); }) {}
    ~pq_engine()
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        kick_.notify_one();
        thread_.join();
    }

    void arm(pq_timer *t, orv_timeout_proc_t proc, void *arg1, void *arg2, orv_timespec_t first, bool fine)
    {
        orv_uint64_t first_ns = (orv_uint64_t)first.ts_sec * 1000000000ull + first.ts_nsec;
        orv_uint64_t when = first_ns + (!fine || first.ts_sec >= 1 ? clock_ns(CLOCK_REALTIME_COARSE) + coarse_res_
                                                                   : clock_ns(CLOCK_REALTIME));
        orv_thread_ctxid_t ctxid;
        orv_thread_ctxid_get(&ctxid);
        bool kick = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            t->proc = proc;
            t->arg1 = arg1;
            t->arg2 = arg2;
            t->interval = 0;
            t->ctxid = ctxid;
            t->armed = true;
            queue_.push({when, seq_++, t, ++t->gen});
            if (queue_.top().timer == t && !kick_pending_ && when < wake_by_)
                kick = kick_pending_ = true;
        }
        if (kick)
            kick_.notify_one();
    }

    void cancel(pq_timer *t)
    {
        std::unique_lock<std::mutex> g(mutex_);
        t->armed = false;
        t->gen++;
        drop_void_top();
        cancelled_.wait(g, [&] { return running_ != t; });
    }

private:
    void drop_void_top()
    {
        while (!queue_.empty() && queue_.top().gen != queue_.top().timer->gen)
            queue_.pop();
    }

    void run()
    {
        std::unique_lock<std::mutex> g(mutex_);
        while (!stop_) {
            orv_uint64_t now = clock_ns(CLOCK_REALTIME);
            for (drop_void_top(); !queue_.empty() && queue_.top().when <= now; drop_void_top()) {
                pq_timer *t = queue_.top().timer;
                queue_.pop();
                t->armed = false;
                running_ = t;
                g.unlock();
                t->proc(nullptr, t->arg1, t->arg2);
                g.lock();
                running_ = nullptr;
                cancelled_.notify_all();
            }
            kick_pending_ = false;
            wake_by_ = now + 500000000ull;
            if (!queue_.empty() && queue_.top().when < wake_by_)
                wake_by_ = queue_.top().when;
            kick_.wait_for(g, std::chrono::nanoseconds(wake_by_ - now));
        }
    }

    const orv_uint64_t coarse_res_ = [] {
        struct timespec r;
        clock_getres(CLOCK_REALTIME_COARSE, &r);
        return ns_of(r);
    }();
    std::mutex mutex_;
    std::condition_variable kick_;
    std::condition_variable cancelled_;
    std::priority_queue<pq_entry> queue_;
    orv_uint64_t seq_ = 0;
    orv_uint64_t wake_by_ = 0;
    bool kick_pending_ = false;
    bool stop_ = false;
    pq_timer *running_ = nullptr;
    std::thread thread_;
};

pq_engine &pq()
{
    static pq_engine engine;
    return engine;
}

pq_timer pq_timers[batch];

template <bool fine>
void pq_round()
{
    pq_engine &e = pq();
    for (int i = 0; i < batch; i++)
        e.arm(&pq_timers[i], never, nullptr, nullptr, ahead_of<fine>(i), fine);
    for (auto &t : pq_timers)
        e.cancel(&t);
}

/* ---- benchmarks ----------------------------------------------------------- */

/* The calling thread's CPU time: the rounds run on it alone (the timer
 * threads of both sides sleep throughout), and time it spent preempted by
 * other processes on a loaded machine does not count. */
double seconds_of(void (*round)(), int rounds)
{
    orv_uint64_t start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < rounds; i++)
        round();
    return (double)(clock_ns(CLOCK_THREAD_CPUTIME_ID) - start) / 1e9;
}

template <bool fine>
void BM_timeout_arm_cancel(benchmark::State &state)
{
    engine_start();
    for (auto &tm : timeouts)
        orv_timeout_elem_init(&tm);
    for (auto _ : state)
        orv_round<fine>();
    state.SetItemsProcessed(state.iterations() * batch);
    constexpr int slices = 10, rounds = 2000;
    double orv = 0, base = 0;
    for (int i = 0; i < slices; i++) {
        orv += seconds_of(orv_round<fine>, rounds);
        base += seconds_of(pq_round<fine>, rounds);
    }
    state.counters["x_pq"] = orv / base;
    for (auto &tm : timeouts)
        orv_timeout_elem_uninit(&tm);
}

template <bool fine>
void BM_priority_queue_arm_cancel(benchmark::State &state)
{
    for (auto _ : state)
        pq_round<fine>();
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_timeout_arm_cancel_wheel(benchmark::State &state) { BM_timeout_arm_cancel<false>(state); }
void BM_timeout_arm_cancel_fine_grain(benchmark::State &state) { BM_timeout_arm_cancel<true>(state); }
void BM_priority_queue_arm_cancel_seconds(benchmark::State &state) { BM_priority_queue_arm_cancel<false>(state); }
void BM_priority_queue_arm_cancel_fine(benchmark::State &state) { BM_priority_queue_arm_cancel<true>(state); }

BENCHMARK(BM_timeout_arm_cancel_wheel);
BENCHMARK(BM_priority_queue_arm_cancel_seconds);
BENCHMARK(BM_timeout_arm_cancel_fine_grain);
BENCHMARK(BM_priority_queue_arm_cancel_fine);

} // namespace
