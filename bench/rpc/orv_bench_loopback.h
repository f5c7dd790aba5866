/*
 * The loopback test server of the null-call benchmarks, brought up and
 * taken down by thread 0 of a run (see bench/common/orv_bench_gate.h).
 */
#ifndef ORV_BENCH_LOOPBACK_H
#define ORV_BENCH_LOOPBACK_H

#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

/* False, with *server null, when it could not be started. */
inline bool orv_bench_loopback_up(orv_test_rpc::loopback_server **server)
{
    *server = new orv_test_rpc::loopback_server();
    if ((*server)->start() == ORV_OK)
        return true;
    delete *server;
    *server = nullptr;
    return false;
}

inline void orv_bench_loopback_down(orv_test_rpc::loopback_server **server)
{
    (*server)->stop();
    delete *server;
    *server = nullptr;
}

#endif
