/*
 * The user credentials cache against building credentials each time: a
 * hit (lookup and drop of an entry the cache holds) and a build
 * (orv_sec_get_creds_core and its release) of the same credentials, for a
 * unix uid (one user per thread) and for the calling task with its group
 * list (one entry shared by every thread), on 1 and 16 threads in the
 * same run.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "sec/ucreds/orv_sys_sec_ucreds.h"
#include "tests/support/orv_test_runtime.h"

namespace {

/* The runtime and the cache, started once for the whole binary. */
orv_sec_package_t *ucreds_started(void)
{
    static orv_sec_package_t *pkg = [] {
        orv_test_runtime_start();
        orv_sec_package_t *p = nullptr;
        if (orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT) != ORV_OK || orv_sec_ucreds_init() != ORV_OK ||
            orv_sec_cl_get_package(&p) != ORV_OK)
            abort();
        return p;
    }();
    return pkg;
}

void BM_ucreds_hit_uid(benchmark::State &state)
{
    ucreds_started();
    const orv_uint32_t uid = 1000 + (orv_uint32_t)state.thread_index();
    for (auto _ : state) {
        orv_sec_ucreds_t *e = nullptr;
        if (orv_sec_ucreds_lookup_core(&uid, ORV_SEC_UCREDS_KIND_UID, 0, &e) != ORV_OK)
            state.SkipWithError("lookup failed");
        orv_sec_ucreds_drop(&e);
    }
}
BENCHMARK(BM_ucreds_hit_uid)->Threads(1)->Threads(16)->UseRealTime();

void BM_get_creds_core_uid(benchmark::State &state)
{
    orv_sec_package_t *pkg = ucreds_started();
    orv_identity_t user = {};
    user.type = ORV_IDENTITY_TYPE_UID;
    user.u.uid = 1000 + (orv_uint32_t)state.thread_index();
    for (auto _ : state) {
        orv_sec_creds_t *c = nullptr;
        if (orv_sec_get_creds_core(ORV_TRUE, pkg, &user, nullptr, &c) != ORV_OK)
            state.SkipWithError("build failed");
        orv_sec_release_creds(c);
    }
}
BENCHMARK(BM_get_creds_core_uid)->Threads(1)->Threads(16)->UseRealTime();

void BM_ucreds_hit_task(benchmark::State &state)
{
    ucreds_started();
    for (auto _ : state) {
        orv_sec_ucreds_t *e = nullptr;
        if (orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &e) != ORV_OK)
            state.SkipWithError("lookup failed");
        orv_sec_ucreds_drop(&e);
    }
}
BENCHMARK(BM_ucreds_hit_task)->Threads(1)->Threads(16)->UseRealTime();

/* What a miss of the calling task costs: its ids, then the credentials. */
void BM_get_creds_core_task(benchmark::State &state)
{
    orv_sec_package_t *pkg = ucreds_started();
    for (auto _ : state) {
        orv_sys_sec_ucreds_task_ids_t ids;
        if (orv_sys_sec_ucreds_task_ids(&ids) != ORV_OK)
            state.SkipWithError("ids failed");
        orv_uint32_t gids[ORV_SEC_UCREDS_MAX_GROUPS];
        orv_uint32_t n = 1;
        gids[0] = ids.fsgid;
        for (orv_uint32_t i = 0; i < ids.ngroups && n < ORV_SEC_UCREDS_MAX_GROUPS; i++)
            gids[n++] = ids.groups[i];
        orv_identity_t user = {};
        user.type = ORV_IDENTITY_TYPE_UID;
        user.u.uid = ids.fsuid;
        orv_user_groups_t groups = {};
        groups.type = ORV_USER_GROUPS_TYPE_UNIX;
        groups.u.gids.size = n;
        groups.u.gids.data = gids;
        orv_sec_creds_t *c = nullptr;
        if (orv_sec_get_creds_core(ORV_TRUE, pkg, &user, &groups, &c) != ORV_OK)
            state.SkipWithError("build failed");
        orv_sec_release_creds(c);
    }
}
BENCHMARK(BM_get_creds_core_task)->Threads(1)->Threads(16)->UseRealTime();

} // namespace
