/*
 * Which platform layer a test binary runs over, for the few tests that need
 * a real system: child processes, fixed real ports, system descriptors or
 * the user build's system-call seams. They skip themselves on the
 * simulation platform, whose sockets live in memory, and on the module
 * build whose kernel stand-in runs in the simulation.
 */
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include "common/orv_common.h"
#include "sim/core/orv_sim_host_stream.h"

/* The kernel stand-in's streams (sim/core/orv_sim_host_stream.h): in
 * memory when the module build runs in the simulation. Weak: only the
 * module build links them. */
const orv_sim_host_stream_ops_t *orv_sim_host_streams(void) __attribute__((weak));

inline bool orv_test_platform_is_sim()
{
    return strcmp(orv_sys_platform_name(), "sim") == 0 ||
           (orv_sim_host_streams != nullptr && strcmp(orv_sim_host_streams()->name, "memory") == 0);
}

#define ORV_TEST_SKIP_ON_SIM(why)                                                                                     \
    do {                                                                                                              \
        if (orv_test_platform_is_sim())                                                                               \
            GTEST_SKIP() << "needs a real system: " << (why);                                                         \
    } while (0)
