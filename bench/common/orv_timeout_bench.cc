/*
 * Arming and cancelling timeouts: one-second timeouts on the wheel and
 * fine-grained ones in the tree, against a baseline doing the same work on
 * a std::priority_queue behind a mutex (cancel by mark, the marked entry
 * dropped when it reaches the top, as a heap cannot remove from the
 * middle). A round arms `batch` timeouts at spread times, then cancels
 * them all, so the structures hold a realistic population. Each orv
 * benchmark reports its time relative to the baseline, measured back to
 * back in the same run, as the counter "x_pq" (below 1 is faster).
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <queue>
#include <vector>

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

orv_timeout_t timeouts[batch];

template <bool fine>
void orv_round()
{
    for (int i = 0; i < batch; i++) {
        /* Seconds ahead for the wheel (all three levels), microseconds
         * for the tree: far enough that nothing fires meanwhile. */
        orv_timespec_t first = fine ? orv_timespec_t{100, (orv_timespec_nsec_t)(i * 7919 % 1000) * 1000}
                                    : orv_timespec_t{(orv_timespec_sec_t)(2 + i * 97 % 4000), 0};
        if (fine)
            orv_timeout_add_fine_grain(never, nullptr, nullptr, first, orv_timespec_t{0, 0}, 0, &timeouts[i]);
        else
            orv_timeout_add(never, nullptr, nullptr, first, orv_timespec_t{0, 0}, 0, &timeouts[i]);
    }
    for (auto &tm : timeouts)
        orv_timeout_cancel(&tm);
}

struct pq_entry {
    orv_uint64_t when;
    int slot;
    bool operator<(const pq_entry &o) const { return when > o.when; } /* earliest on top */
};

std::mutex pq_mutex;
std::priority_queue<pq_entry> pq;
bool pq_cancelled[batch];

template <bool fine>
void pq_round()
{
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    orv_uint64_t base = orv_timespec_to_uint64(&now);
    for (int i = 0; i < batch; i++) {
        orv_uint64_t ahead = fine ? 100000000000ull + (orv_uint64_t)(i * 7919 % 1000) * 1000
                                  : (orv_uint64_t)(2 + i * 97 % 4000) * 1000000000ull;
        std::lock_guard<std::mutex> g(pq_mutex);
        pq_cancelled[i] = false;
        pq.push({base + ahead, i});
    }
    for (int i = 0; i < batch; i++) {
        std::lock_guard<std::mutex> g(pq_mutex);
        pq_cancelled[i] = true;
        /* Marked entries leave as they reach the top. */
        while (!pq.empty() && pq_cancelled[pq.top().slot])
            pq.pop();
    }
}

double seconds_of(void (*round)(), int rounds)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++)
        round();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    constexpr int rounds = 20000;
    double orv = seconds_of(orv_round<fine>, rounds);
    double base = seconds_of(pq_round<fine>, rounds);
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
