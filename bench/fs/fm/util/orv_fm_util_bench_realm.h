/*
 * The one loopback realm that the file-manager utility benchmarks of a
 * run share (a process holds one realm-manager client), with the path
 * module started over it, which starts the object and directory modules.
 */
#pragma once

#include <cstdlib>

#include "bench/common/orv_bench_realm.h"
#include "fs/fm/util/orv_fm_util_path_util.h"

inline void orv_fm_util_bench_start()
{
    struct started {
        orv_bench_realm r;
        started()
        {
            if (r.start() != ORV_OK || r.open() != ORV_OK || orv_fm_util_path_util_init() != ORV_OK)
                abort();
        }
    };
    static started s;
}
