/*
 * The one loopback realm of a file-manager benchmark process: a process
 * holds one bind-cache platform, so the client's and the utilities'
 * benchmarks of a run share it. Realm "A" with its realm manager and a
 * loopback file manager FM1 as the root manager, the bind cache open and
 * the file-manager client started over them. Made at the first call and
 * kept to the process's end.
 */
#pragma once

#include "common/orv_types.h"
#include "rpc/api/orv_rpc_api.h"

constexpr orv_uint64_t ORV_FM_CLIENT_BENCH_FM1 = 0x0400000000000011ull;

struct orv_fm_client_bench_realm_t {
    bool ok = false; /* the realm, its file manager and the client are up */
    orv_rpc_sys_t *fm_sys = nullptr;
    orv_uint16_t fm_port = 0;
};

const orv_fm_client_bench_realm_t &orv_fm_client_bench_realm();
