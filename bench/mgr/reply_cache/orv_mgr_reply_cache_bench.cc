/*
 * Inserts of a 500-byte reply per second: the manager reply cache's (the
 * entry and its ten logged records, with the oldest entry evicted and its
 * records removed each time, as in a full cache) against the RPC reply
 * cache's own insert and removal of the same reply, in the same run.
 */
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "rpc/api/orv_rpc_lock.h"
#include "tests/mgr/common/orv_mgr_reply_cache_runtime.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_mgr_type_t TYPE = 2;
constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{TYPE} << 56) | 9;
constexpr size_t REPLY = 500;

std::string temp_dir(const char *tag)
{
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + tag + "_XXXXXX";
    return mkdtemp(&p[0]) != nullptr ? p : std::string();
}

orv_mgr_unit_t *unit;
orv_mgr_reply_cache_t cache;

void runtime_down()
{
    orv_test_mgr::reply_cache_unit_end(unit);
    orv_mgr_reply_cache_shutdown();
    orv_mgr_log_shutdown();
    orv_mgr_unit_shutdown();
    orv_devinfolib_shutdown();
    orv_test_runtime_stop();
}

/* The runtime, a unit and its open cache of 16 entries, once per process. */
bool runtime_up()
{
    static bool up = [] {
        orv_test_runtime_start();
        std::string dev = temp_dir("orv_mgr_rc_bench_dev"), ft = temp_dir("orv_mgr_rc_bench_ft");
        if (dev.empty() || ft.empty() || orv_test_mgr::log_runtime_start(dev.c_str(), ft.c_str()) != ORV_OK ||
            orv_test_mgr::reply_cache_runtime_start(TYPE) != ORV_OK)
            return false;
        unit = orv_test_mgr::reply_cache_unit(MGR);
        if (unit == nullptr ||
            orv_mgr_reply_cache_open(&cache, "bench_rc", unit, 0, 16, 0, 16 * 10, nullptr, nullptr, nullptr) != ORV_OK)
            return false;
        atexit(runtime_down);
        return true;
    }();
    return up;
}

/* The reply both benchmarks store, and its client. */
struct bench_reply {
    std::vector<orv_uint8_t> bytes = std::vector<orv_uint8_t>(REPLY, 0x5a);
    orv_rpc_reply_cache_iov_t iov = {bytes.data(), bytes.size()};
    orv_net_addr_t addr = {};
    bench_reply()
    {
        addr.type = ORV_NET_ADDR_TYPE_IPV4;
        addr.u.ipv4.addr = htonl(0x0a000001);
    }
};

/* False (the run skipped) when the runtime cannot be had. */
bool ready(benchmark::State &state)
{
    if (runtime_up())
        return true;
    state.SkipWithError("manager runtime did not start");
    return false;
}

void BM_MgrReplyCacheInsert500(benchmark::State &state)
{
    if (!ready(state))
        return;
    bench_reply r;
    orv_uint64_t seq = 1;
    for (auto _ : state) {
        orv_uint64_t logged = cache.stats.insert_logged;
        orv_mgr_reply_cache_insert(&cache, unit, seq++, &r.addr, 1, 40, 3, &r.iov, 1);
        /* Until the engine has logged it (it runs on the dispatch threads). */
        for (;;) {
            orv_rpc_lock();
            bool done = cache.stats.insert_logged != logged || cache.stats.insert_failed != 0;
            orv_rpc_unlock();
            if (done && orv_mgr_reply_cache_ops_in_use() == 0)
                break;
            std::this_thread::yield();
        }
    }
    if (cache.stats.insert_failed != 0)
        state.SkipWithError("an insert failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_RpcReplyCacheInsert500(benchmark::State &state)
{
    if (!ready(state))
        return;
    bench_reply r;
    orv_rpc_reply_cache_hte_t e = {};
    orv_uint64_t seq = 1;
    for (auto _ : state) {
        orv_rpc_lock();
        orv_status_t st = orv_rpc_reply_cache_insert(&cache.rpc_cache, &e, seq++, &r.addr, 2, 40, 3, &r.iov, 1, 0);
        if (st == ORV_OK)
            orv_rpc_reply_cache_remove(&cache.rpc_cache, &e, 0);
        orv_rpc_unlock();
        if (st != ORV_OK) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_MgrReplyCacheInsert500);
BENCHMARK(BM_RpcReplyCacheInsert500);
