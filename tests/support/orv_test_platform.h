/*
 * Which platform layer a test binary runs over, for the few tests that need
 * a real system: child processes, fixed real ports, system descriptors or
 * the user build's system-call seams. They skip themselves on the
 * simulation platform, whose sockets live in memory.
 */
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include "common/orv_common.h"

inline bool orv_test_platform_is_sim() { return strcmp(orv_sys_platform_name(), "sim") == 0; }

#define ORV_TEST_SKIP_ON_SIM(why)                                                                                     \
    do {                                                                                                              \
        if (orv_test_platform_is_sim())                                                                               \
            GTEST_SKIP() << "needs a real system: " << (why);                                                         \
    } while (0)
