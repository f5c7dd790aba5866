/*
 * The costs a publishing program pays on its hot paths: a value's setter
 * without event or tracker, the same with a value tracker and an average
 * summary, and publishing one operation's statistics; each against the
 * bare peer it is built on, a spinlock taken around one store, in the
 * same run.
 */
#include <benchmark/benchmark.h>

#include "common/orv_common.h"
#include "common/orv_thread.h"
#include "mgmt/provider/orv_mgmt_prov_lib.h"

namespace {

Value *make(orv_uint32_t type)
{
    orv_status_t st = 0;
    return orv_mgmt_prov_new<Value>("v", type, 1u, nullptr, nullptr, nullptr, 0u, &st);
}

void BM_BareSpinlockStore(benchmark::State &state)
{
    orv_spinlock_t lock = ORV_SPINLOCK_INITIALIZER;
    orv_spinlock_init(&lock);
    volatile orv_uint64_t slot = 0;
    orv_uint64_t n = 0;
    for (auto _ : state) {
        orv_spinlock_lock(&lock);
        slot = n++;
        orv_spinlock_unlock(&lock);
    }
    orv_spinlock_destroy(&lock);
}
BENCHMARK(BM_BareSpinlockStore);

void BM_SetterPlain(benchmark::State &state)
{
    Value *v = make(ORV_MGMT_VALUE_TYPE_UINT64);
    orv_uint64_t n = 0;
    for (auto _ : state)
        orv_mgmt_prov_set_value_uint64(v, n++);
    orv_mgmt_prov_delete(v);
}
BENCHMARK(BM_SetterPlain);

void BM_SetterValueTrackerAvg(benchmark::State &state)
{
    Value *v = make(ORV_MGMT_VALUE_TYPE_UINT64);
    v->setTracker(orv_mgmt_prov_new<ValueTracker>(orv_mgmt_prov_new<AvgSummary>()));
    orv_uint64_t n = 0;
    for (auto _ : state)
        orv_mgmt_prov_set_value_uint64(v, n++);
    orv_mgmt_prov_delete(v);
}
BENCHMARK(BM_SetterValueTrackerAvg);

void BM_OpstatEndOp(benchmark::State &state)
{
    Value *values[3] = {make(ORV_MGMT_VALUE_TYPE_UINT64), make(ORV_MGMT_VALUE_TYPE_UINT64),
                        make(ORV_MGMT_VALUE_TYPE_UINT64)};
    orv_opstat_t ops = {};
    orv_timer_cc64_t timer = {};
    for (auto _ : state) {
        orv_opstat_begin_op(&timer, &ops);
        orv_mgmt_prov_opstat_end_op(&timer, &ops, values, ORV_TRUE);
    }
    for (Value *v : values)
        orv_mgmt_prov_delete(v);
}
BENCHMARK(BM_OpstatEndOp);

} // namespace
