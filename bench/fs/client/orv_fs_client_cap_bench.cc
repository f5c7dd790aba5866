/*
 * Capability lookups (a covered read range, the capability handed out and
 * released) on an orvnode holding 1, 8 and 64 read capabilities of 64 KiB
 * each, against a std::vector sorted by offset searched with
 * std::upper_bound under a std::mutex, in the same run (goal: within 2x at
 * 8). Both look up the same ranges in the same order.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "fs/client/orv_fs_client_cap.h"

namespace {

constexpr orv_uint32_t kRangedRead = 0x80000000u;
constexpr orv_uint64_t kSpan = 65536;

orv_fs_client_cache_orvnode_t nodes[3];
std::once_flag setup_once;

void fill(orv_fs_client_cache_orvnode_t *node, int count)
{
    memset(static_cast<void *>(node), 0, sizeof(*node));
    orv_spinlock_init(&node->spinlock);
    orv_mutex_init(&node->attribs.lock);
    node->type = ORV_FS_CLIENT_ORVNODE_TYPE_DIR; /* no layout update */
    node->callback.cb_type = 2;                  /* RO: read capabilities stay cached */
    for (int i = 0; i < count; i++) {
        orv_sm_map_cap_t m{};
        m.map.map_hdr.avail_state = 1;
        orv_agg_comp_obj_t comp{};
        orv_sm_sec_t sec{};
        orv_agg_comp_obj_a ca{1, &comp};
        orv_sm_sec_a sa{1, &sec};
        if (orv_agg_comp_obj_a_dup_simple(&ca, &m.map.components) != ORV_OK ||
            orv_sm_sec_a_dup_simple(&sa, &m.secs) != ORV_OK)
            abort();
        m.offset = (orv_uint64_t)i * kSpan;
        m.length = kSpan;
        m.action_mask = kRangedRead;
        m.expiration_time.ts_sec = 2000000000;
        if (_orv_fs_client_cap_insert(node, nullptr, &m, 2000000000, 0) != ORV_OK)
            abort();
    }
}

void setup(void)
{
    if (orv_fs_client_cap_cache_init() != ORV_OK)
        abort();
    fill(&nodes[0], 1);
    fill(&nodes[1], 8);
    fill(&nodes[2], 64);
}

int index_of(int count) { return count == 1 ? 0 : count == 8 ? 1 : 2; }

void BM_cap_lookup(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    const int count = (int)state.range(0);
    orv_fs_client_cache_orvnode_t *node = &nodes[index_of(count)];
    orv_uint64_t i = 0;
    for (auto _ : state) {
        orv_fs_client_cap_request_t r{};
        r.action_mask = kRangedRead;
        r.offset = (i++ % (orv_uint64_t)count) * kSpan + 100;
        r.length = 4096;
        orv_fs_client_cap_t *cap = nullptr;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        orv_status_t rc = orv_fs_client_cap_lookup(node, &r, 0, nullptr, nullptr, &cap);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        if (rc != ORV_OK)
            abort();
        orv_fs_client_cap_release(cap, 0);
    }
}
BENCHMARK(BM_cap_lookup)->Arg(1)->Arg(8)->Arg(64);

/* The peer: ranges sorted by offset, found by upper_bound, with a count as
 * the reference. */
struct peer_cap {
    orv_uint64_t offset, length;
    orv_uint32_t refs;
};

void BM_vector_upper_bound(benchmark::State &state)
{
    const int count = (int)state.range(0);
    std::vector<peer_cap> caps;
    for (int i = 0; i < count; i++)
        caps.push_back({(orv_uint64_t)i * kSpan, kSpan, 0});
    std::mutex mu;
    orv_uint64_t i = 0;
    for (auto _ : state) {
        orv_uint64_t off = (i++ % (orv_uint64_t)count) * kSpan + 100, len = 4096;
        std::lock_guard<std::mutex> g(mu);
        auto it = std::upper_bound(caps.begin(), caps.end(), off,
                                   [](orv_uint64_t o, const peer_cap &c) { return o < c.offset; });
        if (it == caps.begin())
            abort();
        --it;
        if (off + len > it->offset + it->length)
            abort();
        it->refs++;
        benchmark::DoNotOptimize(it->refs--);
    }
}
BENCHMARK(BM_vector_upper_bound)->Arg(1)->Arg(8)->Arg(64);

} // namespace
