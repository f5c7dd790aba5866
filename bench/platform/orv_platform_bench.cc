/*
 * The platform layer under the runtime, compiled once and linked into two
 * binaries: bench_platform_user (POSIX layer) and bench_platform_module
 * (kernel layer over the stand-ins of sim/kernel/); `make bench` runs both
 * in one go. Each result carries the build in its label.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "common/linux/orv_linux_lock.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_thpool.h"
#include "common/orv_thread.h"
#include "common/orv_trace.h"

extern const char orv_bench_build[]; /* "user" or "module" */

namespace {

constexpr orv_mem_pool_id_t pool = ORV_MEM_POOL_ID__ORV_MAIN;

/* One round trip: this thread hands the turn over and waits to get it
 * back through a second thread, both on one mutex and two conditions. */
void BM_cond_ping_pong(benchmark::State &state)
{
    orv_mutex_t m;
    orv_cond_t ping, pong;
    if (orv_mutex_init(&m) != ORV_OK || orv_cond_init(&ping) != ORV_OK || orv_cond_init(&pong) != ORV_OK)
        abort();
    int turn = 0; /* under m: 1 when the other side is to move */
    bool stop = false;
    std::thread other([&] {
        orv_mutex_lock(&m);
        for (;;) {
            while (turn != 1 && !stop)
                orv_cond_wait(&ping, &m);
            if (stop)
                break;
            turn = 0;
            orv_cond_signal(&pong);
        }
        orv_mutex_unlock(&m);
    });
    for (auto _ : state) {
        orv_mutex_lock(&m);
        turn = 1;
        orv_cond_signal(&ping);
        while (turn != 0)
            orv_cond_wait(&pong, &m);
        orv_mutex_unlock(&m);
    }
    orv_mutex_lock(&m);
    stop = true;
    orv_cond_signal(&ping);
    orv_mutex_unlock(&m);
    other.join();
    orv_cond_destroy(&pong);
    orv_cond_destroy(&ping);
    orv_mutex_destroy(&m);
    state.SetLabel(orv_bench_build);
}

/* An uncontended lock and unlock, the cost every lock user pays on the
 * way: mutexes by creation flag (0 plain, 1 adaptive, 3 the hand-off kind
 * of the RPC lock), then a spin lock (argument -1). */
void BM_lock_unlock(benchmark::State &state)
{
    const int flag = (int)state.range(0);
    orv_mutex_t m;
    orv_spinlock_t s;
    if ((flag < 0 ? orv_spinlock_init(&s) : orv_mutex_init_flag(&m, flag)) != ORV_OK)
        abort();
    for (auto _ : state) {
        if (flag < 0) {
            orv_spinlock_lock(&s);
            orv_spinlock_unlock(&s);
        } else {
            orv_mutex_lock(&m);
            orv_mutex_unlock(&m);
        }
    }
    if (flag < 0)
        orv_spinlock_destroy(&s);
    else
        orv_mutex_destroy(&m);
    state.SetLabel(orv_bench_build);
}

/* Taken twice and released twice by one thread, as the RPC lock's holder
 * re-enters it. */
void BM_recursive_lock(benchmark::State &state)
{
    static orv_linux_lock_t lock;
    if (state.thread_index() == 0 && orv_linux_lock_init(&lock) != ORV_OK)
        abort();
    for (auto _ : state) {
        orv_linux_lock_lock(&lock);
        orv_linux_lock_lock(&lock);
        orv_linux_lock_unlock(&lock);
        orv_linux_lock_unlock(&lock);
    }
    state.SetLabel(orv_bench_build);
}

void BM_sys_malloc_free(benchmark::State &state)
{
    const size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        void *p = orv_sys_malloc(size, pool);
        benchmark::DoNotOptimize(p);
        orv_sys_free(p, size, pool);
    }
    state.SetLabel(orv_bench_build);
}

/* A freelist of the platform's kind: slab-backed in the module build. */
void BM_freelist_get_put(benchmark::State &state)
{
    static orv_freelist_t *list = nullptr;
    if (state.thread_index() == 0 &&
        orv_freelist_create(0, 64, 1024, 256, pool, nullptr, nullptr, nullptr, 0, &list) != ORV_OK)
        abort();
    for (auto _ : state) {
        void *item = orv_freelist_get(list);
        benchmark::DoNotOptimize(item);
        orv_freelist_put(list, item);
    }
    if (state.thread_index() == 0)
        orv_freelist_destroy(list);
    state.SetLabel(orv_bench_build);
}

orv_status_t mark_ran(void *flag, void *)
{
    ((std::atomic<int> *)flag)->store(1, std::memory_order_release);
    return ORV_OK;
}

/* From a submit to the moment the pool's one idle worker runs the work:
 * the queueing, the wake-up and the worker's dequeue. */
void BM_thpool_submit_to_run(benchmark::State &state)
{
    orv_thpool_t *tp = nullptr;
    if (orv_thpool_create("bench_pool", 1, nullptr, &tp) != ORV_OK)
        abort();
    std::atomic<int> ran{0};
    for (auto _ : state) {
        ran.store(0, std::memory_order_relaxed);
        if (orv_thpool_submit(ORV_THPOOL_SUBMIT_QUEUE, tp, nullptr, mark_ran, &ran, nullptr, nullptr, nullptr,
                              nullptr) != 55)
            abort();
        while (ran.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
    }
    orv_thpool_destroy(tp);
    state.SetLabel(orv_bench_build);
}

/* A 64-byte record into a side buffer: the side lock (interrupts off in
 * the module build) around the copy. A full side buffer is emptied, which
 * one insert in 128 pays for. */
void BM_trace_insert_side(benchmark::State &state)
{
    constexpr orv_uint32_t id = 90;
    if (state.thread_index() == 0) {
        if (orv_trace_init() != ORV_OK)
            abort();
        orv_trace_params_t p = {};
        p.trace_id = id;
        p.size_in_bytes = 1 << 20;
        p.wrap_when_full = ORV_TRUE;
        p.side_buf_size = ORV_TRACE_SIDE_BUF_MAX;
        if (orv_trace_create(&p, nullptr) != ORV_OK)
            abort();
    }
    alignas(8) orv_uint8_t rec[64] = {};
    for (auto _ : state) {
        orv_status_t st = orv_trace_insert_side(id, rec, sizeof(rec), 0);
        if (st == ORV_E_TRACE_OVERFLOW)
            (void)orv_trace_clear(id);
        else if (st != ORV_OK)
            abort();
    }
    if (state.thread_index() == 0) {
        (void)orv_trace_destroy(id);
        orv_trace_shutdown();
    }
    state.SetLabel(orv_bench_build);
}

} // namespace

BENCHMARK(BM_thpool_submit_to_run)->UseRealTime();
BENCHMARK(BM_trace_insert_side)->Threads(1);
BENCHMARK(BM_cond_ping_pong)->UseRealTime();
BENCHMARK(BM_lock_unlock)->Arg(0)->Arg(1)->Arg(3)->Arg(-1);
BENCHMARK(BM_recursive_lock);
BENCHMARK(BM_sys_malloc_free)->Arg(64)->Arg(4096)->Arg(200000);
BENCHMARK(BM_freelist_get_put);
