/*
 * A test that ThreadSanitizer cannot run as it is skips in the
 * thread-sanitizer build, with its reason: a lock misused on purpose,
 * which the runtime reports as the program's fault, or a report the
 * runtime prints on its own where the test reads the program's output.
 */
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
inline constexpr bool orv_test_tsan_build = true;
#else
inline constexpr bool orv_test_tsan_build = false;
#endif

#define ORV_TEST_SKIP_UNDER_TSAN(why)                                                                                \
    do {                                                                                                             \
        if (orv_test_tsan_build)                                                                                     \
            GTEST_SKIP() << "not under ThreadSanitizer: " << (why);                                                  \
    } while (0)
