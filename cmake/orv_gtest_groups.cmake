# CTest entries of a GoogleTest binary: one per long suite of the binary
# and one per batch of short ones, each one process running its suites'
# tests (--gtest_filter=<suite>.*:...), instead of one process per test.
# An AddressSanitizer process costs about a quarter of a second to start,
# so a process per test was most of the test time of a two-core CI run.
#
# The suites are listed when CTest runs (as GoogleTest's PRE_TEST
# discovery does: the binary's --gtest_list_tests, again whenever the
# binary or this table changed), so a new test joins its suite's entry and
# a new suite gets an entry with no edit here. The table below, measured,
# says which suites are not run as one process:
# - ORV_CTEST_SPLIT_SUITES: suites whose tests run long (or cannot share
#   a process): an entry per test, <suite>.<test>, as before;
# - ORV_CTEST_SHARDED_SUITES: <suite>=<n>, a suite of many middling tests
#   as n entries <suite>.shard<i> (GoogleTest's sharding over the suite);
# - ORV_CTEST_COSTS: <entry>=<seconds> (an entry, a split suite's every
#   test, or a sharded suite's every shard) measured in a sanitizer run,
#   the entry's COST, so that CTest starts the longest first on a fresh
#   clone, with no timings of an earlier run, and none is left for last.
# The three are set before the first call (tests/CMakeLists.txt).
# The other suites (no COST: measured under 10 s, most of them a fraction
# of a second) run ORV_CTEST_BATCH at a time in one process, in the
# binary's order, as an entry named <first suite>..<last suite>: the start
# and exit of a sanitizer process (60 ms, its leak check's scan half of
# it) cost more than most suites' tests. 1 gives every suite its own.
# Names take the binary's PREFIX (e.g. Module.<suite>).
# ORV_CTEST_GROUPS=OFF gives GoogleTest's own entry per test (the
# ThreadSanitizer build, whose runs select tests by name: -R Stress).
option(ORV_CTEST_GROUPS "One CTest entry per GoogleTest suite (OFF: one per test)" ON)
set(ORV_CTEST_BATCH 8 CACHE STRING "Short GoogleTest suites run together in one CTest entry (1: one entry each)")

set(ORV_GTEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/orv_gtest_groups_add.cmake)

# orv_gtest_groups(target [PREFIX prefix] [PROPERTIES name value...]):
# the target's entries, as above, with the given test properties.
function(orv_gtest_groups target)
    cmake_parse_arguments(ARG "" "PREFIX" "PROPERTIES" ${ARGN})
    if(NOT ORV_CTEST_GROUPS)
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                             PROPERTIES ${ARG_PROPERTIES}
                                        ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${ORV_TEST_PYTHON_DIR}")
        return()
    endif()
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups")
    set(tests_file "${base}_tests.cmake")
    set(include_file "${base}_include.cmake")
    string(CONCAT content
        "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
        "  if(NOT EXISTS \"${tests_file}\" OR\n"
        "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
        "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
        "     NOT \"${tests_file}\" IS_NEWER_THAN \"${ORV_GTEST_GROUPS_SCRIPT}\")\n"
        "    include(\"${ORV_GTEST_GROUPS_SCRIPT}\")\n"
        "    set(ORV_G_BINARY [==[$<TARGET_FILE:${target}>]==])\n"
        "    set(ORV_G_PREFIX [==[${ARG_PREFIX}]==])\n"
        "    set(ORV_G_OUT [==[${tests_file}]==])\n"
        "    set(ORV_G_SPLIT [==[${ORV_CTEST_SPLIT_SUITES}]==])\n"
        "    set(ORV_G_SHARDED [==[${ORV_CTEST_SHARDED_SUITES}]==])\n"
        "    set(ORV_G_COSTS [==[${ORV_CTEST_COSTS}]==])\n"
        "    set(ORV_G_BATCH [==[${ORV_CTEST_BATCH}]==])\n"
        "    set(ORV_G_PROPERTIES [==[${ARG_PROPERTIES}]==])\n"
        "    set(ORV_G_ENVIRONMENT_MODIFICATION [==[PATH=path_list_prepend:${ORV_TEST_PYTHON_DIR}]==])\n"
        "    orv_gtest_groups_write()\n"
        "  endif()\n"
        "  include(\"${tests_file}\")\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
