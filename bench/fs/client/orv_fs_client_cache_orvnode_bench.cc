/*
 * Orvnode lookup hits (a lookup that finds the node and its release) at 1
 * and 16 threads over 1024 cached nodes, against a std::unordered_map
 * under a std::mutex holding the same keys, in the same run (goal: within
 * 2x of the map). The nodes' inode references are the cache's defaults
 * (always valid, nothing counted), so only the cache's own work is timed.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "fs/client/orv_fs_client_cache_orvnode.h"

namespace {

constexpr orv_uint64_t kNodes = 1024;

orv_fs_client_llapi_realm_t realm;
orv_fs_client_llapi_realm_mountpoint_t mountpoint;
std::once_flag setup_once;

orv_stor_obj_id_t key(orv_uint64_t i)
{
    orv_stor_obj_id_t id{};
    id.dev_id = 0x0100000000000001ull;
    id.obj_id = i * 2654435761u;
    id.grp_id = 7;
    return id;
}

void setup(void)
{
    if (orv_fs_client_cache_orvnode_init() != ORV_OK || orv_fs_client_cache_orvnode_mountpoint_init(&mountpoint))
        abort();
    realm.use_count = 1; /* the mount's own use */
    mountpoint.realm = &realm;
    /* Made after the runtime's start, so gone before its stop. */
    static struct stopper {
        ~stopper() { orv_fs_client_cache_orvnode_shutdown(); }
    } stop_at_exit;
    for (orv_uint64_t i = 0; i < kNodes; i++) {
        orv_stor_obj_id_t id = key(i);
        orv_fs_client_cache_orvnode_t *n = nullptr;
        if (orv_fs_client_cache_orvnode_lookup(nullptr, &id, nullptr, 0, nullptr, &mountpoint, &realm,
                                               ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n) != 6531)
            abort();
    }
}

void BM_orvnode_lookup_hit(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    orv_uint64_t i = (orv_uint64_t)state.thread_index() * 97;
    for (auto _ : state) {
        orv_stor_obj_id_t id = key(i++ % kNodes);
        orv_fs_client_cache_orvnode_t *n = nullptr;
        if (orv_fs_client_cache_orvnode_lookup(nullptr, &id, nullptr, 0, nullptr, &mountpoint, &realm,
                                               ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n) != ORV_OK)
            state.SkipWithError("miss");
        orv_fs_client_cache_orvnode_shared_release(n);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_orvnode_lookup_hit)->Threads(1)->Threads(16)->UseRealTime();

struct peer_node {
    orv_stor_obj_id_t id;
    std::atomic<int> refs;
};
std::mutex peer_lock;
std::unordered_map<orv_uint64_t, peer_node *> peer_map;
std::once_flag peer_once;

void BM_unordered_map_mutex_hit(benchmark::State &state)
{
    std::call_once(peer_once, [] {
        for (orv_uint64_t i = 0; i < kNodes; i++)
            peer_map[key(i).obj_id] = new peer_node{key(i), 1};
    });
    orv_uint64_t i = (orv_uint64_t)state.thread_index() * 97;
    for (auto _ : state) {
        orv_stor_obj_id_t id = key(i++ % kNodes);
        peer_node *n;
        {
            std::lock_guard<std::mutex> g(peer_lock);
            auto it = peer_map.find(id.obj_id);
            n = it->second;
            n->refs.fetch_add(1, std::memory_order_relaxed);
        }
        n->refs.fetch_sub(1, std::memory_order_release); /* as an inode reference goes */
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_unordered_map_mutex_hit)->Threads(1)->Threads(16)->UseRealTime();

} // namespace
