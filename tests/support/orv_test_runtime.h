/*
 * Start and stop of the runtime that tests and benchmarks run on: the
 * options are parsed once per process (an empty command line, so the
 * environment's ORV_* variables apply), then the common library is started
 * and stopped like any program's. The cycle counter's rate comes from a
 * short estimate instead of the half-second measure. A failing try-start
 * has undone everything; orv_test_runtime_start aborts instead: nothing
 * can be measured or tested without it.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"

/* A 2 ms estimate of the cycle counter's rate. The counter is read with
 * the compiler's builtin: <x86intrin.h> would bring every vector
 * extension's intrinsics (megabytes of declarations) into each test
 * source that starts the runtime. */
inline orv_status_t orv_test_runtime_clock_speed(orv_uint64_t *ticks_per_secp)
{
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const orv_uint64_t c0 = __builtin_ia32_rdtsc();
    while (clock::now() - t0 < std::chrono::milliseconds(2)) {
    }
    const orv_uint64_t c1 = __builtin_ia32_rdtsc();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count();
    *ticks_per_secp = (orv_uint64_t)((unsigned __int128)(c1 - c0) * 1000000000u / (orv_uint64_t)ns);
    return ORV_OK;
}

/* The option set of the process, parsed on the first call. */
inline orv_optset_t *orv_test_runtime_optset(void)
{
    static orv_optset_t optset;
    static bool parsed = false;
    if (!parsed) {
        static char name[] = "orv_test";
        static char *argv[] = {name, nullptr};
        orv_sys_common_clock_speed_proc = orv_test_runtime_clock_speed;
        orv_optset_init(&optset, 1, argv);
        orv_parse_args(&optset, nullptr, nullptr, 1, argv);
        parsed = true;
    }
    return &optset;
}

inline orv_status_t orv_test_runtime_try_start(void)
{
    orv_test_runtime_optset();
    return orv_common_init();
}

inline void orv_test_runtime_stop(void) { orv_common_shutdown(); }

inline void orv_test_runtime_start(void)
{
    orv_status_t status = orv_test_runtime_try_start();
    if (status != ORV_OK) {
        fprintf(stderr, "runtime start failed with status %u\n", status);
        abort();
    }
}
