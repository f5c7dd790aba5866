/*
 * Deliberate defects, for the tests that must show their runs find them
 * (the whole-system simulation's planted-defect table): one switch, 0 in
 * every run but such a test's, which sets it while nothing runs. Each site
 * below costs one load of it; with the switch at 0 the code is the
 * product's.
 */
#pragma once

#include "common/orv_types.h"

typedef enum orv_test_defect_e {
    ORV_TEST_DEFECT_NONE,
    /* A RAID read-modify-write writes the stripe's old parity back. */
    ORV_TEST_DEFECT_SKIP_PARITY_UPDATE,
    /* A callback break drops the callback but keeps the cached attributes
     * and pages it covered. */
    ORV_TEST_DEFECT_BREAK_KEEPS_CACHE,
    /* A storage command that failed (its device's connection reset) is
     * not retried, by the command layer nor the storage access layer: the
     * read or write-back fails with its status. */
    ORV_TEST_DEFECT_RESET_NOT_RETRIED,
    /* A stripe lock is let go as soon as it is granted. */
    ORV_TEST_DEFECT_STRIPE_LOCK_EARLY,
} orv_test_defect_t;

extern orv_uint32_t orv_test_defect;

static inline bool orv_test_defect_on(orv_test_defect_t d)
{
    return __builtin_expect(__atomic_load_n(&orv_test_defect, __ATOMIC_RELAXED) == (orv_uint32_t)d, 0);
}
