/*
 * The file-manager benchmarks' one loopback realm
 * (orv_fm_client_bench_realm.h) with the path module started over it,
 * which starts the object and directory modules.
 */
#pragma once

#include <cstdlib>

#include "bench/fs/fm/client/orv_fm_client_bench_realm.h"
#include "fs/fm/util/orv_fm_util_path_util.h"

inline void orv_fm_util_bench_start()
{
    static const bool started = [] {
        if (!orv_fm_client_bench_realm().ok || orv_fm_util_path_util_init() != ORV_OK)
            abort();
        return true;
    }();
    (void)started;
}
