/*
 * Coherent gets of type 0x01 (a callback only) on an orvnode whose callback
 * is valid for an hour, at 1 and 16 threads, against a copy of the same
 * callback fields under a spin lock checked against the same clock, in the
 * same run (goal: within 2x of the copy). Every thread has a frame of its
 * own; all share the one orvnode, as the operations on one file do.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_coherent.h"

namespace {

orv_fs_client_callback_fm_table_entry_t entry;
orv_fs_client_cache_orvnode_t node;
std::once_flag setup_once;

/* The peer: the fields the peek reads, under a spin lock of their own. */
struct {
    orv_spinlock_t lock;
    orv_fm_cb_id_t cb_id;
    orv_fm_cb_type_t cb_type;
    orv_timespec_t exp;
} copy;

void setup(void)
{
    memset(static_cast<void *>(&node), 0, sizeof(node));
    orv_spinlock_init(&node.spinlock);
    entry.break_all_count = 1;
    entry.fm_generation = 5;
    node.fm = &entry;
    node.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    node.cb_fm_generation = 5;
    node.callback.cb_id = 99;
    node.callback.cb_type = ORV_FM_CB_TYPE_EX;
    node.callback.cb_break_all_count = 1;
    orv_sys_gettime(&node.callback.cb_exp_time);
    node.callback.cb_exp_time.ts_sec += 3600;
    orv_spinlock_init(&copy.lock);
    copy.cb_id = 99;
    copy.cb_type = ORV_FM_CB_TYPE_EX;
    copy.exp = node.callback.cb_exp_time;
}

void BM_coherent_get_cb_only(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    orv_fs_client_packed_args_t pa;
    memset(static_cast<void *>(&pa), 0, sizeof(pa));
    pa.common.orvnodes[0] = &node;
    pa.coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
    for (auto _ : state) {
        if (orv_fs_client_coherent_get(&pa, 0, nullptr, nullptr, nullptr) != ORV_OK)
            abort();
        benchmark::DoNotOptimize(pa.coherent[0].cb_id);
    }
}

void BM_spinlocked_copy_check(benchmark::State &state)
{
    std::call_once(setup_once, setup);
    orv_fs_client_coherent_result_t out{};
    for (auto _ : state) {
        orv_timespec_t now;
        orv_sys_gettime(&now);
        now.ts_sec += 45;
        orv_spinlock_lock(&copy.lock);
        const bool ok = copy.cb_id != 0 && copy.cb_type != 0 && now.ts_sec < copy.exp.ts_sec;
        if (ok) {
            out.cb_id = copy.cb_id;
            out.cb_type = copy.cb_type;
            out.cb_expiry = copy.exp;
        }
        orv_spinlock_unlock(&copy.lock);
        if (!ok)
            abort();
        benchmark::DoNotOptimize(out.cb_id);
    }
}

} // namespace

BENCHMARK(BM_coherent_get_cb_only)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_spinlocked_copy_check)->Threads(1)->Threads(16)->UseRealTime();
