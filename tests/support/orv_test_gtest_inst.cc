/* The one instantiation of GoogleTest's common printing and comparison
 * templates that every test source of a binary shares. Compiled without
 * the precompiled header, which declares them extern. */
#define ORV_TEST_GTEST_INST
#include "tests/support/orv_test_gtest_inst.h"
