/*
 * The generic cache's hit path (get of a cached key, lock on the fast
 * path, unlock with release) against a std::unordered_map under one
 * std::mutex, with 1 and 16 threads, and at one thread as medians of
 * interleaved pairs. Two peers: the map updating its item under the mutex
 * (one hold), and the map with the cache's discipline, which is the
 * like-for-like one: the find takes a reference and the item's lock under
 * the mutex, the item is updated with the mutex free (a cache's user may
 * hold an entry's lock across I/O), and a second hold gives both back.
 */
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>

#include "bench/common/orv_bench_pairs.h"
#include "gen_cache/orv_gen_cache.h"
#include "gen_cache/orv_gen_cache_plru.h"

namespace {

constexpr orv_uint64_t KEYS = 1024;

struct bench_item {
    orv_uint64_t key;
    int value;
    /* The entry-lock peer's lock and reference count (mutex). */
    bool locked;
    int refs;
};

/* The keys' hash, the cache's and the peer's alike: with the standard
 * library's own (the key itself) the peer's buckets would be walked in
 * the keys' order, a run the hardware prefetches, where the cache's are
 * scattered. */
orv_uint32_t bench_key_hash(orv_uint64_t key)
{
    return (orv_uint32_t)(key * 2654435761u);
}

orv_status_t bench_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *h)
{
    *h = bench_key_hash(*(const orv_uint64_t *)key);
    return 0;
}

struct peer_hash {
    size_t operator()(orv_uint64_t key) const noexcept { return bench_key_hash(key); }
};

orv_status_t bench_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *, void *)
{
    auto *it = (bench_item *)orv_gen_cache_ent_item(ent);
    it->key = *(const orv_uint64_t *)key;
    ent->key = &it->key;
    return 0;
}

orv_status_t bench_load(orv_gen_cache_ent_t *ent, void *, void *)
{
    orv_gen_cache_ent_load_complete(ent, 0);
    return 0;
}

void bench_scrub(orv_gen_cache_ent_t *) {}

orv_gen_cache_t *bench_cache()
{
    static std::once_flag once;
    static orv_gen_cache_ops_t ops;
    static orv_gen_cache_t *cache;
    std::call_once(once, [] {
        ops.hash = bench_hash;
        ops.setkey = bench_setkey;
        ops.load = bench_load;
        ops.scrub = bench_scrub;
        ops.item_size = sizeof(bench_item);
        ops.freelist_initial = KEYS;
        ops.freelist_max = KEYS;
        ops.key_len = sizeof(orv_uint64_t);
        orv_gen_cache_init();
        orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_TEST_1, 64 << 20, 1);
        orv_gen_cache_create(ORV_GEN_CACHE_CREATE_NO_STATS, ORV_GEN_CACHE_ID_TEST_A, ORV_GEN_CACHE_PARTITION_TEST_1,
                             2048, &ops, &cache);
        for (orv_uint64_t k = 0; k < KEYS; k++) {
            orv_gen_cache_res_t res;
            if (orv_gen_cache_ent_get(cache, 0, nullptr, nullptr, 0, &k, &res) == 0)
                orv_gen_cache_ent_release(res.ent);
        }
    });
    return cache;
}

/* One hit: a get that asks for the lock takes it in the same pass, the
 * item is updated, the unlock releases the reference. False on failure. */
bool gen_cache_hit(orv_gen_cache_t *cache, orv_uint64_t k)
{
    orv_gen_cache_res_t res;
    if (orv_gen_cache_ent_get(cache, 0, nullptr, nullptr, 1, &k, &res) != 0)
        return false;
    orv_gen_cache_op_res_t lr;
    if (res.lockstate != 0 ||
        orv_gen_cache_ent_lock(res.ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &lr) == 0) {
        ((bench_item *)orv_gen_cache_ent_item(res.ent))->value++;
        orv_gen_cache_ent_unlock(res.ent, ORV_FALSE, ORV_TRUE);
    } else {
        orv_gen_cache_ent_release(res.ent);
    }
    return true;
}

/* The peer: the same find and update in a std::unordered_map under one
 * std::mutex. */
std::mutex peer_mu;
std::unordered_map<orv_uint64_t, bench_item, peer_hash> &peer_map()
{
    static std::unordered_map<orv_uint64_t, bench_item, peer_hash> map = [] {
        std::unordered_map<orv_uint64_t, bench_item, peer_hash> m;
        for (orv_uint64_t k = 0; k < KEYS; k++)
            m[k] = bench_item{k, 0, false, 0};
        return m;
    }();
    return map;
}

void peer_hit(orv_uint64_t k)
{
    std::lock_guard<std::mutex> g(peer_mu);
    auto it = peer_map().find(k);
    it->second.value++;
    benchmark::DoNotOptimize(it->second.value);
}

/* The peer with the cache's discipline: find, reference and lock under
 * the mutex; update outside it; unlock and unreference under it again. A
 * locked item is waited for (rare: the threads walk apart). */
void peer_entry_lock_hit(orv_uint64_t k)
{
    bench_item *it;
    for (;;) {
        std::lock_guard<std::mutex> g(peer_mu);
        it = &peer_map().find(k)->second;
        if (!it->locked) {
            it->locked = true;
            it->refs++;
            break;
        }
    }
    it->value++;
    benchmark::DoNotOptimize(it->value);
    std::lock_guard<std::mutex> g(peer_mu);
    it->locked = false;
    it->refs--;
}

void BM_GenCacheHitLock(benchmark::State &state)
{
    orv_gen_cache_t *cache = bench_cache();
    orv_uint64_t k = (orv_uint64_t)state.thread_index() * 61;
    for (auto _ : state) {
        k = (k + 7) % KEYS;
        if (!gen_cache_hit(cache, k)) {
            state.SkipWithError("get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenCacheHitLock)->Threads(1)->Threads(16)->UseRealTime();

/* A peer's hits, each thread walking the keys from its own start. */
template <void (*HIT)(orv_uint64_t)> void BM_UnorderedMapPeer(benchmark::State &state)
{
    peer_map();
    orv_uint64_t k = (orv_uint64_t)state.thread_index() * 61;
    for (auto _ : state) {
        k = (k + 7) % KEYS;
        HIT(k);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapPeer<peer_hit>)->Name("BM_UnorderedMapMutexHit")->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_UnorderedMapPeer<peer_entry_lock_hit>)
    ->Name("BM_UnorderedMapEntryLockHit")
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime();

/* One thread, both sides in one benchmark: 31 pairs of 20,000 hits, each
 * side first in turn; "x_unordered_map" is the median of the pairs' speed
 * ratios (ours/peer) against the one-hold peer, "x_unordered_map_entry_lock"
 * against the peer with the cache's discipline, so a slow spell of the
 * shared machine falls on both sides of a pair. */
void BM_GenCacheHitVsUnorderedMap(benchmark::State &state)
{
    orv_gen_cache_t *cache = bench_cache();
    peer_map();
    constexpr int batch = 20000;
    bool ok = true;
    auto ours = [&] {
        for (orv_uint64_t i = 0, k = 0; i < batch; i++, k = (k + 7) % KEYS)
            ok = gen_cache_hit(cache, k) && ok;
    };
    auto peer = [&] {
        for (orv_uint64_t i = 0, k = 0; i < batch; i++, k = (k + 7) % KEYS)
            peer_hit(k);
    };
    auto peer_entry_lock = [&] {
        for (orv_uint64_t i = 0, k = 0; i < batch; i++, k = (k + 7) % KEYS)
            peer_entry_lock_hit(k);
    };
    orv_bench_pair_times t, te;
    for (auto _ : state) {
        t = orv_bench_pairs(31, ours, peer);
        te = orv_bench_pairs(31, ours, peer_entry_lock);
    }
    if (!ok)
        state.SkipWithError("get failed");
    state.counters["x_unordered_map"] = t.speed_ratio();
    state.counters["x_unordered_map_entry_lock"] = te.speed_ratio();
    state.counters["ns_hit"] = orv_bench_median(t.ours) * 1e9 / batch;
}
BENCHMARK(BM_GenCacheHitVsUnorderedMap)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
