/*
 * Suites compiled once and linked over more than one platform layer
 * (orv_sys_platform): a test of a piece that only the user build has (its
 * socket table and dispatch thread, its system-call seams, its error and
 * option tables, the send-uid server that creates contexts, the
 * server-side reply cache) skips in the module build; a test of the
 * module build's own behaviour skips elsewhere; a test that needs a real
 * system (child processes, fixed real ports, system descriptors, the
 * accept queue seen in TCP_INFO) skips on the simulation platform, whose
 * sockets live in memory, and on the module build whose kernel stand-in
 * runs in the simulation.
 */
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "common/orv_common.h"
#include "sim/core/orv_sim_host_stream.h"

/* The kernel stand-in's streams (sim/core/orv_sim_host_stream.h): in
 * memory when the module build runs in the simulation. Weak: only the
 * module build links them. */
const orv_sim_host_stream_ops_t *orv_sim_host_streams(void) __attribute__((weak));

inline bool orv_test_module_build() { return orv_sys_platform == ORV_SYS_PLATFORM_KERNEL; }
inline bool orv_test_platform_is_sim()
{
    return orv_sys_platform == ORV_SYS_PLATFORM_SIM ||
           (orv_sim_host_streams != nullptr && strcmp(orv_sim_host_streams()->name, "memory") == 0);
}

#define ORV_TEST_USER_BUILD_ONLY(what)                                                                               \
    do {                                                                                                             \
        if (orv_test_module_build())                                                                                 \
            GTEST_SKIP() << what << " belongs to the user build";                                                    \
    } while (0)

#define ORV_TEST_MODULE_BUILD_ONLY(what)                                                                             \
    do {                                                                                                             \
        if (!orv_test_module_build())                                                                                \
            GTEST_SKIP() << what << " belongs to the module build";                                                  \
    } while (0)

#define ORV_TEST_SKIP_ON_SIM(why)                                                                                    \
    do {                                                                                                             \
        if (orv_test_platform_is_sim())                                                                              \
            GTEST_SKIP() << "needs a real system: " << (why);                                                        \
    } while (0)
