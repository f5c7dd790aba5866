/*
 * The byte-range lock list's merge: random locks and unlocks of one owner
 * merged into a list held near 10 and near 1000 ranges, against a
 * std::map interval set (start -> end, mode) doing the same edits, in the
 * same run (goal: within 2x at 10 ranges; at 1000 the list walks what the
 * map finds by its tree, so the ratio there is reported, not bounded).
 * Each edit's records come from the module's freelist, as a granted
 * request's do.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <random>

#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"

namespace {

constexpr orv_uint64_t kTo = ~0ull;

struct edit {
    bool unlock;
    orv_uint32_t mode;
    orv_uint64_t start, length;
};

/* Edits over a file of `ranges` * 25 bytes with ranges of 1 to 60 bytes,
 * a third of them unlocks: the list settles near the asked size. */
std::vector<edit> edits(orv_uint64_t ranges, size_t n)
{
    std::mt19937_64 rng(42);
    std::vector<edit> v;
    for (size_t i = 0; i < n; i++) {
        edit e;
        e.unlock = rng() % 3 == 0;
        e.mode = rng() % 2 ? 0x10 : 0x20;
        e.start = rng() % (ranges * 25);
        e.length = 1 + rng() % 60;
        v.push_back(e);
    }
    return v;
}

void start_module(void)
{
    /* Made after the runtime's start, so stopped before its stop. */
    static struct module {
        module()
        {
            if (orv_fs_client_llapi_lock_init() != ORV_OK)
                abort();
        }
        ~module() { orv_fs_client_llapi_lock_shutdown(); }
    } up;
}

void BM_lock_list_merge(benchmark::State &state)
{
    start_module();
    const auto v = edits((orv_uint64_t)state.range(0), 1 << 16);
    orv_fs_client_llapi_lock_rec_t *head = nullptr;
    size_t i = 0;
    orv_fs_client_llapi_lock_mutex_take();
    for (auto _ : state) {
        const edit &e = v[i++ & (v.size() - 1)];
        orv_fs_client_llapi_lock_merge_t m = {{0, 1}, e.mode, e.unlock ? 0x40u : 0x10u, e.start, e.length, 1, 0, 0};
        orv_fs_client_llapi_lock_rec_t *r1 = e.unlock ? nullptr : orv_fs_client_llapi_lock_rec_get();
        orv_fs_client_llapi_lock_rec_t *r2 = orv_fs_client_llapi_lock_rec_get();
        orv_bool_t u1, u2;
        orv_fs_client_llapi_lock_merge(&head, &m, r1, r2, &u1, &u2);
        if (r1 != nullptr && !u1)
            orv_fs_client_llapi_lock_rec_put(r1);
        if (!u2)
            orv_fs_client_llapi_lock_rec_put(r2);
    }
    size_t n = 0;
    while (head != nullptr) {
        auto *next = head->next;
        orv_fs_client_llapi_lock_rec_put(head);
        head = next;
        n++;
    }
    orv_fs_client_llapi_lock_mutex_drop();
    state.counters["ranges_at_end"] = (double)n;
}
BENCHMARK(BM_lock_list_merge)->Arg(10)->Arg(1000);

/* The peer: an interval set of one owner in a std::map, the same edits. */
struct span {
    orv_uint64_t end;
    orv_uint32_t mode;
};
void map_edit(std::map<orv_uint64_t, span> &set, const edit &e)
{
    const orv_uint64_t s = e.start, end = e.length == kTo ? kTo : e.start + e.length - 1;
    auto it = set.upper_bound(s);
    if (it != set.begin()) {
        auto prev = std::prev(it);
        if (prev->second.end >= s) {
            const span old = prev->second;
            if (prev->first < s)
                prev->second.end = s - 1;
            else
                set.erase(prev);
            if (old.end > end)
                set[end + 1] = {old.end, old.mode};
        }
    }
    it = set.lower_bound(s);
    while (it != set.end() && it->first <= end) {
        if (it->second.end > end) {
            const span tail = it->second;
            set.erase(it);
            set[end + 1] = tail;
            break;
        }
        it = set.erase(it);
    }
    if (!e.unlock)
        set[s] = {end, e.mode};
}

void BM_lock_list_std_map_peer(benchmark::State &state)
{
    const auto v = edits((orv_uint64_t)state.range(0), 1 << 16);
    std::map<orv_uint64_t, span> set;
    size_t i = 0;
    for (auto _ : state)
        map_edit(set, v[i++ & (v.size() - 1)]);
    state.counters["ranges_at_end"] = (double)set.size();
}
BENCHMARK(BM_lock_list_std_map_peer)->Arg(10)->Arg(1000);

} // namespace
