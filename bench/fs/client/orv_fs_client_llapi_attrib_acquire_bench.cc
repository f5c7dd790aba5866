/*
 * The attribute acquire's fast path: acquire and release of an orvnode
 * whose attributes are all valid under an EX callback (no fetch, the
 * attribute lock kept for the caller), at 1 and 16 threads, each thread
 * on an orvnode of its own, against a std::mutex lock and unlock per
 * thread in the same run (goal: within 2x of the mutex).
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"

namespace {

constexpr int kThreads = 16;

orv_fs_client_cache_orvnode_t nodes[kThreads];
std::once_flag setup_once;

/* The peer's locks, one per thread, a cache line each as the orvnodes'
 * attribute locks are. */
struct alignas(64) padded_mutex {
    std::mutex m;
};
padded_mutex peers[kThreads];

void setup(void)
{
    for (auto &n : nodes) {
        memset(static_cast<void *>(&n), 0, sizeof(n));
        if (orv_fs_client_llapi_attrib_struct_init(&n.attribs) != ORV_OK)
            abort();
        n.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
        n.attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    }
}

void BM_attrib_acquire_release_valid_ex(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    orv_fs_client_cache_orvnode_t *node = &nodes[state.thread_index()];
    /* A frame of the thread's own, as each operation has. */
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(calloc(1, sizeof(orv_fs_client_packed_args_t)));
    pa->state = &pa->llapi_state;
    pa->common.orvnodes[0] = node;
    pa->coherent[0].cb_type = ORV_FM_CB_TYPE_EX;
    for (auto _ : state) {
        if (orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr) != ORV_OK)
            abort();
        orv_fs_client_llapi_attrib_release(node);
    }
    if (node->attribs.valid_mask != ORV_FS_CLIENT_ATTRIB_VALID_ALL)
        abort(); /* an EX callback keeps the block */
    free(pa);
}
BENCHMARK(BM_attrib_acquire_release_valid_ex)->Threads(1)->Threads(kThreads)->UseRealTime();

void BM_std_mutex_lock_unlock(benchmark::State &state)
{
    std::mutex &m = peers[state.thread_index()].m;
    for (auto _ : state) {
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
    }
}
BENCHMARK(BM_std_mutex_lock_unlock)->Threads(1)->Threads(kThreads)->UseRealTime();

} // namespace
