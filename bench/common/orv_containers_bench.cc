/*
 * Containers against the standard library in one run: the variable hash
 * table (and the single-lock table) against std::unordered_map for insert,
 * lookup and remove of 1M intrusive items; orv_qsort against std::sort.
 * Each benchmark reports its time ratios as counters "x_std_<phase>"
 * (below 1: faster than the standard library).
 */
#include <benchmark/benchmark.h>

#include <stddef.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <unordered_map>
#include <vector>

#include "common/orv_hash.h"
#include "common/orv_sort.h"
#include "common/orv_vhash.h"

namespace {

constexpr size_t n_items = 1000000;

struct item {
    orv_uint64_t key;
    orv_vhash_holder_t holder;
    void *next; /* link of the fixed-size tables */
};

orv_uint32_t mix(orv_uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return (orv_uint32_t)k;
}

struct mix_hash {
    size_t operator()(orv_uint64_t k) const { return mix(k); }
};

std::vector<item> &items()
{
    static std::vector<item> v = [] {
        std::vector<item> r(n_items);
        std::mt19937_64 rng(99);
        for (auto &i : r)
            i.key = rng();
        return r;
    }();
    return v;
}

/* Lookups and removals visit the items in an order unrelated to the
 * insertion order, as a cache's callers do. */
std::vector<item *> &shuffled()
{
    static std::vector<item *> v = [] {
        std::vector<item *> r;
        for (auto &i : items())
            r.push_back(&i);
        std::shuffle(r.begin(), r.end(), std::mt19937_64(5));
        return r;
    }();
    return v;
}

using clock_type = std::chrono::steady_clock;

template <typename F> double seconds(F f)
{
    auto start = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct phases {
    double insert = 0, lookup = 0, remove = 0;
};

phases run_std()
{
    phases p;
    auto &v = items();
    std::unordered_map<orv_uint64_t, item *, mix_hash> m;
    p.insert = seconds([&] {
        for (auto &i : v)
            m.emplace(i.key, &i);
    });
    p.lookup = seconds([&] {
        for (item *ip : shuffled())
            benchmark::DoNotOptimize(m.find(ip->key)->second);
    });
    p.remove = seconds([&] {
        for (item *ip : shuffled())
            m.erase(ip->key);
    });
    return p;
}

orv_vhash_status_t vhash_match(void *rock, void *it)
{
    return ((item *)it)->key == *(orv_uint64_t *)rock ? nullptr : orv_vhash_status(88);
}

phases run_vhash()
{
    phases p;
    auto &v = items();
    orv_vhash_table_t *t;
    orv_vhash_create(vhash_match, nullptr, nullptr, orv_vhash_malloc, orv_vhash_free, offsetof(item, holder), &t,
                     "&bench_vhash");
    p.insert = seconds([&] {
        for (auto &i : v)
            orv_vhash_insert_nolock(t, mix(i.key), &i);
    });
    p.lookup = seconds([&] {
        for (item *ip : shuffled()) {
            void *found;
            orv_vhash_query_nolock(t, &ip->key, mix(ip->key), &found);
            benchmark::DoNotOptimize(found);
        }
    });
    p.remove = seconds([&] {
        for (item *ip : shuffled())
            orv_vhash_delete_nolock(t, mix(ip->key), ip);
    });
    orv_vhash_destroy(t);
    return p;
}

orv_status_t hash_match(void *info, void *it)
{
    return ((item *)it)->key == *(orv_uint64_t *)info ? ORV_OK : 28;
}

/* The single-lock table, through its locked operations. */
phases run_hash()
{
    phases p;
    auto &v = items();
    orv_hash_table_t *t;
    orv_hash_create(1u << 20, hash_match, nullptr, nullptr, nullptr, sizeof(void *), offsetof(item, next), 0, &t,
                    "&bench_hash");
    p.insert = seconds([&] {
        for (auto &i : v)
            orv_hash_insert(t, mix(i.key), &i, 0);
    });
    p.lookup = seconds([&] {
        for (item *ip : shuffled()) {
            void *found;
            orv_hash_query(t, &ip->key, mix(ip->key), 0, &found);
            benchmark::DoNotOptimize(found);
        }
    });
    p.remove = seconds([&] {
        for (item *ip : shuffled())
            orv_hash_delete(t, mix(ip->key), ip, 0);
    });
    orv_hash_destroy(t);
    return p;
}

void report(benchmark::State &state, const phases &mine, const phases &theirs)
{
    state.counters["x_std_insert"] = mine.insert / theirs.insert;
    state.counters["x_std_lookup"] = mine.lookup / theirs.lookup;
    state.counters["x_std_remove"] = mine.remove / theirs.remove;
    state.counters["ns_lookup"] = mine.lookup * 1e9 / n_items;
}

/* One of the library's tables against std::unordered_map, in one run. */
template <phases (*run)()> void BM_TableVsUnorderedMap(benchmark::State &state)
{
    phases mine, theirs;
    for (auto _ : state) {
        phases a = run(), b = run_std();
        mine.insert += a.insert, mine.lookup += a.lookup, mine.remove += a.remove;
        theirs.insert += b.insert, theirs.lookup += b.lookup, theirs.remove += b.remove;
    }
    report(state, mine, theirs);
}
BENCHMARK(BM_TableVsUnorderedMap<run_vhash>)->Name("BM_VhashVsUnorderedMap")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableVsUnorderedMap<run_hash>)->Name("BM_HashVsUnorderedMap")->Unit(benchmark::kMillisecond)->Iterations(3);

int cmp_u64(const void *a, const void *b, void *)
{
    orv_uint64_t x = *(const orv_uint64_t *)a, y = *(const orv_uint64_t *)b;
    return x < y ? -1 : x > y;
}

void BM_QsortVsStdSort(benchmark::State &state)
{
    std::vector<orv_uint64_t> base(n_items);
    std::mt19937_64 rng(7);
    for (auto &x : base)
        x = rng();
    double mine = 0, theirs = 0;
    for (auto _ : state) {
        auto a = base, b = base;
        mine += seconds([&] { orv_qsort(a.data(), a.size(), sizeof(a[0]), cmp_u64, nullptr); });
        theirs += seconds([&] { std::sort(b.begin(), b.end()); });
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["x_std_sort"] = mine / theirs;
}
BENCHMARK(BM_QsortVsStdSort)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
