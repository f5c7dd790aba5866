/*
 * The user build's data cache against a std::unordered_map under a
 * std::mutex holding the same (object, base address) keys, in the same
 * run: a lookup hit with its release (256 cached items), a 64 KiB range
 * walk over a full cache (the invalidation callback on each item), and a
 * lookup that misses in a cache of 511 unheld clean items, so that every
 * one evicts the oldest (the peer erases its oldest key and inserts).
 * Single-threaded: the cache is one lock. The item hash adds the base
 * address to the object's mix and the 64 chains take it modulo 64, so all
 * items of one object share a chain (as do objects whose numbers differ
 * only below bit 16): the hits are timed for one object and for the same
 * count spread over 64 objects of as many chains.
 */
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "fs/client/generic/orv_generic_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"

namespace {

using item_t = orv_generic_fs_client_cache_data_item_t;
constexpr orv_uint64_t U = ORV_GENERIC_FS_CLIENT_CACHE_DATA_BUFFER_SIZE;
constexpr orv_uint64_t kHeld = 256;
constexpr orv_uint64_t kFull = 511;
constexpr orv_uint64_t kRange = 64 * 1024;

/* Nodes that only lend their object ids: clean items ask nothing else of
 * them. */
constexpr int kNodes = 3 + 64; /* 3 and on: the spread hits' objects */
orv_fs_client_cache_orvnode_t nodes[kNodes];
std::once_flag setup_once;

void setup()
{
    for (int i = 0; i < kNodes; i++) {
        nodes[i].obj_id.dev_id = 0x0100000000000001ull;
        /* the spread objects differ in bits 16 and up, which the mix folds
         * into the chain; objects that differ below bit 16 only share one */
        nodes[i].obj_id.obj_id = i < 3 ? 1000 + i : 1000 + ((orv_uint64_t)i << 16);
        nodes[i].obj_id.grp_id = 7;
    }
    if (orv_fs_client_cache_data_init() != ORV_OK)
        abort();
    /* Made after the runtime's start, so gone before its stop. */
    static struct stopper {
        ~stopper() { orv_fs_client_cache_data_shutdown(); }
    } stop_at_exit;
}

/* Puts count items of node from base 0 on in the cache, none held. */
void prime(orv_fs_client_cache_orvnode_t *node, orv_uint64_t count)
{
    for (orv_uint64_t i = 0; i < count; i++) {
        item_t *item = nullptr;
        orv_uint32_t state = 0;
        if (orv_generic_fs_client_cache_data_lookup(node, i * U, 0, &item, &state) != ORV_OK)
            abort();
        orv_generic_fs_client_cache_data_shared_release(item, 0);
    }
}

/* One timed hit: the look-up-only lookup of a cached item and its release. */
inline void hit(benchmark::State &state, orv_fs_client_cache_orvnode_t *node, orv_uint64_t base)
{
    item_t *item = nullptr;
    orv_uint32_t st = 0;
    if (orv_generic_fs_client_cache_data_lookup(node, base, ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY, &item,
                                                &st) != ORV_OK)
        state.SkipWithError("miss");
    orv_generic_fs_client_cache_data_shared_release(item, 0);
    benchmark::DoNotOptimize(item);
}

void BM_cache_data_lookup_hit(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    prime(&nodes[0], kHeld);
    orv_uint64_t i = 0;
    for (auto _ : state)
        hit(state, &nodes[0], (i++ % kHeld) * U);
}
BENCHMARK(BM_cache_data_lookup_hit);

void BM_cache_data_lookup_hit_64_objects(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    for (int n = 3; n < kNodes; n++)
        prime(&nodes[n], kHeld / 64);
    orv_uint64_t i = 0;
    for (auto _ : state) {
        const orv_uint64_t k = i++ % kHeld;
        hit(state, &nodes[3 + k % 64], (k / 64) * U);
    }
}
BENCHMARK(BM_cache_data_lookup_hit_64_objects);

void BM_cache_data_range_64k(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    prime(&nodes[1], kFull);
    for (auto _ : state) {
        orv_generic_fs_client_cache_data_range(&nodes[1], 0, kRange,
                                               orv_generic_fs_client_cache_data_invalidate_callback, nullptr,
                                               nullptr);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRange);
}
BENCHMARK(BM_cache_data_range_64k);

void BM_cache_data_evict_at_511(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    prime(&nodes[2], kFull);
    if (orv_generic_fs_client_cache_data_pages_in_use() != kFull)
        state.SkipWithError("cache not full");
    orv_uint64_t next = kFull;
    for (auto _ : state) {
        item_t *item = nullptr;
        orv_uint32_t st = 0;
        if (orv_generic_fs_client_cache_data_lookup(&nodes[2], (next++) * U, 0, &item, &st) != ORV_OK)
            state.SkipWithError("no item");
        orv_generic_fs_client_cache_data_shared_release(item, 0);
    }
}
BENCHMARK(BM_cache_data_evict_at_511);

/* ---- the peer: the same keys in a map under a mutex ---- */

struct peer_key {
    orv_uint64_t obj, base;
    bool operator==(const peer_key &o) const { return obj == o.obj && base == o.base; }
};
struct peer_hash {
    size_t operator()(const peer_key &k) const { return std::hash<orv_uint64_t>()(k.obj * 0x9E3779B97F4A7C15ull ^ k.base); }
};
struct peer_item {
    orv_uint32_t use_count;
    orv_uint32_t state;
    orv_uint8_t buffer[U];
};
std::mutex peer_lock;

struct peer_cache {
    std::unordered_map<peer_key, peer_item *, peer_hash> map;
    std::vector<peer_item> items;
    explicit peer_cache(orv_uint64_t count) : items(count)
    {
        map.reserve(2 * count);
        for (orv_uint64_t i = 0; i < count; i++)
            map[{1, i * U}] = &items[i];
    }
};

void BM_peer_map_lookup_hit(benchmark::State &state)
{
    peer_cache c(kHeld);
    orv_uint64_t i = 0;
    for (auto _ : state) {
        peer_item *item;
        {
            std::lock_guard<std::mutex> g(peer_lock);
            item = c.map.find({1, (i++ % kHeld) * U})->second;
            item->use_count++;
        }
        {
            std::lock_guard<std::mutex> g(peer_lock);
            item->use_count--;
        }
        benchmark::DoNotOptimize(item);
    }
}
BENCHMARK(BM_peer_map_lookup_hit);

void BM_peer_map_range_64k(benchmark::State &state)
{
    peer_cache c(kFull);
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(peer_lock);
        for (orv_uint64_t base = 0; base < kRange; base += U) {
            auto it = c.map.find({1, base});
            if (it != c.map.end())
                it->second->state = 0;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRange);
}
BENCHMARK(BM_peer_map_range_64k);

void BM_peer_map_evict_at_511(benchmark::State &state)
{
    peer_cache c(kFull);
    orv_uint64_t oldest = 0, next = kFull;
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(peer_lock);
        auto it = c.map.find({1, next * U});
        if (it == c.map.end()) {
            auto victim = c.map.find({1, (oldest++) * U});
            peer_item *item = victim->second;
            c.map.erase(victim);
            item->state = 0;
            c.map.emplace(peer_key{1, next * U}, item);
        }
        next++;
    }
}
BENCHMARK(BM_peer_map_evict_at_511);

} // namespace
