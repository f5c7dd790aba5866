/*
 * Suites compiled once and linked over both builds: a test of a piece
 * that only the user build has (its socket table and dispatch thread,
 * its system-call seams, its error and option tables, the send-uid server
 * that creates contexts, the server-side reply cache) skips in the module
 * build, and a test of the module build's own behaviour skips in the
 * user build.
 */
#pragma once

#include <gtest/gtest.h>

#include "common/orv_common.h"

#define ORV_TEST_USER_BUILD_ONLY(what)                                                                               \
    do {                                                                                                             \
        if (orv_sys_module_build)                                                                                    \
            GTEST_SKIP() << what << " belongs to the user build";                                                    \
    } while (0)

#define ORV_TEST_MODULE_BUILD_ONLY(what)                                                                             \
    do {                                                                                                             \
        if (!orv_sys_module_build)                                                                                   \
            GTEST_SKIP() << what << " belongs to the module build";                                                  \
    } while (0)
