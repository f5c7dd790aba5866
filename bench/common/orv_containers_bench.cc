/*
 * Containers against the standard library in one run: the variable hash
 * table (and the single-lock table) against std::unordered_map for insert,
 * lookup and remove of 1M intrusive items; orv_qsort against std::sort.
 * Each benchmark reports its time ratios as counters "x_std_<phase>",
 * ours over the standard library's (below 1: ours is faster), medians of
 * seven pairs (the tables' lookups: of three passes of each side per pair,
 * both tables built); the tables' ns_lookup and ns_lookup_std give both
 * sides' time a lookup.
 */
#include <benchmark/benchmark.h>

#include <stddef.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/common/orv_bench_pairs.h"
#include "common/orv_hash.h"
#include "common/orv_sort.h"
#include "common/orv_sort_inline.h"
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

template <typename F> double seconds(F f) { return orv_bench_seconds(f); }

/* Each table is a side with its insert, lookup and remove passes over the
 * 1M items, so that both sides' tables can be built at once and their
 * lookup passes timed back to back. */
struct std_side {
    std::unordered_map<orv_uint64_t, item *, mix_hash> m;
    void insert()
    {
        for (auto &i : items())
            m.emplace(i.key, &i);
    }
    void lookup()
    {
        for (item *ip : shuffled())
            benchmark::DoNotOptimize(m.find(ip->key)->second);
    }
    void remove()
    {
        for (item *ip : shuffled())
            m.erase(ip->key);
    }
};

orv_vhash_status_t vhash_match(void *rock, void *it)
{
    return ((item *)it)->key == *(orv_uint64_t *)rock ? nullptr : orv_vhash_status(88);
}

struct vhash_side {
    orv_vhash_table_t *t;
    vhash_side()
    {
        orv_vhash_create(vhash_match, nullptr, nullptr, orv_vhash_malloc, orv_vhash_free, offsetof(item, holder), &t,
                         "&bench_vhash");
    }
    ~vhash_side() { orv_vhash_destroy(t); }
    void insert()
    {
        for (auto &i : items())
            orv_vhash_insert_nolock(t, mix(i.key), &i);
    }
    void lookup()
    {
        for (item *ip : shuffled()) {
            void *found;
            orv_vhash_query_nolock(t, &ip->key, mix(ip->key), &found);
            benchmark::DoNotOptimize(found);
        }
    }
    void remove()
    {
        for (item *ip : shuffled())
            orv_vhash_delete_nolock(t, mix(ip->key), ip);
    }
};

orv_status_t hash_match(void *info, void *it)
{
    return ((item *)it)->key == *(orv_uint64_t *)info ? ORV_OK : 28;
}

/* The single-lock table, through its locked operations. */
struct hash_side {
    orv_hash_table_t *t;
    hash_side()
    {
        orv_hash_create(1u << 20, hash_match, nullptr, nullptr, nullptr, sizeof(void *), offsetof(item, next), 0, &t,
                        "&bench_hash");
    }
    ~hash_side() { orv_hash_destroy(t); }
    void insert()
    {
        for (auto &i : items())
            orv_hash_insert(t, mix(i.key), &i, 0);
    }
    void lookup()
    {
        for (item *ip : shuffled()) {
            void *found;
            orv_hash_query(t, &ip->key, mix(ip->key), 0, &found);
            benchmark::DoNotOptimize(found);
        }
    }
    void remove()
    {
        for (item *ip : shuffled())
            orv_hash_delete(t, mix(ip->key), ip, 0);
    }
};

/* Medians of per-pair ratios: each repetition runs ours and the peer back
 * to back, each first in turn, so a slow spell of the shared machine lands
 * on both sides of one pair rather than on one side of the sum. */
constexpr int pairs = 7;
/* Lookup passes of each side per repetition, both tables built. The 1M
 * lookups miss in memory on both sides, so a neighbour's memory traffic
 * moves a pass by half: passes timed a second apart (with a remove and an
 * insert between them) gave pair ratios of 0.65 to 1.5 in one run. */
constexpr int lookup_passes = 3;

double median(const std::vector<double> &v) { return orv_bench_median(v); }

/* One of the library's tables against std::unordered_map. The order of
 * the lookups is drawn before the first timing: it is built on first use. */
template <typename Ours> void BM_TableVsUnorderedMap(benchmark::State &state)
{
    std::vector<double> insert, lookup, remove, ns, ns_std;
    shuffled();
    for (auto _ : state) {
        for (int i = 0; i < pairs; i++) {
            Ours a;
            std_side b;
            const bool ours_first = i % 2 == 0;
            auto both = [&](auto pass, std::vector<double> &ratios, bool first) {
                double ta, tb;
                if (first) {
                    ta = seconds([&] { pass(a); });
                    tb = seconds([&] { pass(b); });
                } else {
                    tb = seconds([&] { pass(b); });
                    ta = seconds([&] { pass(a); });
                }
                ratios.push_back(ta / tb);
                return std::make_pair(ta, tb);
            };
            both([](auto &side) { side.insert(); }, insert, ours_first);
            for (int k = 0; k < lookup_passes; k++) {
                auto t = both([](auto &side) { side.lookup(); }, lookup, (i + k) % 2 == 0);
                ns.push_back(t.first * 1e9 / n_items);
                ns_std.push_back(t.second * 1e9 / n_items);
            }
            both([](auto &side) { side.remove(); }, remove, ours_first);
        }
    }
    state.counters["x_std_insert"] = median(insert);
    state.counters["x_std_lookup"] = median(lookup);
    state.counters["x_std_remove"] = median(remove);
    state.counters["ns_lookup"] = median(ns);
    state.counters["ns_lookup_std"] = median(ns_std);
}
BENCHMARK(BM_TableVsUnorderedMap<vhash_side>)->Name("BM_VhashVsUnorderedMap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableVsUnorderedMap<hash_side>)->Name("BM_HashVsUnorderedMap")->Unit(benchmark::kMillisecond)->Iterations(1);

int cmp_u64(const void *a, const void *b, void *)
{
    orv_uint64_t x = *(const orv_uint64_t *)a, y = *(const orv_uint64_t *)b;
    return x < y ? -1 : x > y;
}

/* The compare procedure as orv_qsort sees it: through a pointer the
 * compiler cannot see into. */
orv_sort_cmp_proc_t volatile cmp_u64_opaque = cmp_u64;

/* orv_qsort against std::sort with its inlined `<` ("x_std_sort"), and
 * against std::sort calling the same compare procedure through a pointer
 * ("x_std_sort_cmp_proc", the like-for-like peer of a sort that takes a
 * procedure): the second ratio is the algorithm's, the gap between the two
 * is the call of the procedure. The header form with the compare inlined
 * against std::sort inlined: "x_std_sort_inline". */
void BM_QsortVsStdSort(benchmark::State &state)
{
    std::vector<orv_uint64_t> base(n_items);
    std::mt19937_64 rng(7);
    for (auto &x : base)
        x = rng();
    std::vector<double> plain, proc, inl;
    for (auto _ : state) {
        for (int i = 0; i < pairs; i++) {
            auto a = base, b = base, c = base, d = base;
            orv_sort_cmp_proc_t f = cmp_u64_opaque;
            auto ours = [&] { orv_qsort(a.data(), a.size(), sizeof(a[0]), f, nullptr); };
            auto ours_inline = [&] {
                orv_qsort_inline(d.data(), d.size(), [](orv_uint64_t x, orv_uint64_t y) { return x < y ? -1 : x > y; });
            };
            auto std_plain = [&] { std::sort(b.begin(), b.end()); };
            auto std_proc = [&] {
                std::sort(c.begin(), c.end(), [f](orv_uint64_t x, orv_uint64_t y) { return f(&x, &y, nullptr) < 0; });
            };
            double mine, mine_inline, theirs, theirs_proc;
            if (i % 2 == 0) {
                mine = seconds(ours);
                mine_inline = seconds(ours_inline);
                theirs = seconds(std_plain);
                theirs_proc = seconds(std_proc);
            } else {
                theirs_proc = seconds(std_proc);
                theirs = seconds(std_plain);
                mine_inline = seconds(ours_inline);
                mine = seconds(ours);
            }
            if (a != b || c != b || d != b)
                state.SkipWithError("orders differ");
            plain.push_back(mine / theirs);
            proc.push_back(mine / theirs_proc);
            inl.push_back(mine_inline / theirs);
        }
    }
    state.counters["x_std_sort"] = median(plain);
    state.counters["x_std_sort_cmp_proc"] = median(proc);
    state.counters["x_std_sort_inline"] = median(inl);
}
BENCHMARK(BM_QsortVsStdSort)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
