# The simulation (sim/core): what its reports print, the lock order it
# checks, and the seeds CI runs a simulation test binary with.

# The commit a report names, taken when the build is configured.
execute_process(COMMAND git rev-parse --short=12 HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE ORV_SIM_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE orv_git_rc)
if(NOT orv_git_rc EQUAL 0 OR ORV_SIM_COMMIT STREQUAL "")
    set(ORV_SIM_COMMIT unknown)
endif()
# Only the reports' source sees it, so a new commit rebuilds one file.
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/core/orv_sim_report.cc PROPERTIES
                            COMPILE_DEFINITIONS ORV_SIM_COMMIT="${ORV_SIM_COMMIT}")

# The lock order docs/ARCHITECTURE.md gives on its lines "Lock order the
# simulation checks:", each a chain of the names the locks are created with
# (first taken first), as one list with a null after each chain.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/ARCHITECTURE.md)
file(STRINGS ${CMAKE_SOURCE_DIR}/docs/ARCHITECTURE.md orv_lock_order_lines REGEX "^Lock order the simulation checks:")
set(ORV_SIM_LOCK_ORDER_C "")
foreach(orv_lock_order_line ${orv_lock_order_lines})
    string(REGEX MATCHALL "`[^`]+`" orv_lock_order_names "${orv_lock_order_line}")
    foreach(n ${orv_lock_order_names})
        string(REPLACE "`" "\"" n "${n}")
        string(APPEND ORV_SIM_LOCK_ORDER_C "${n}, ")
    endforeach()
    string(APPEND ORV_SIM_LOCK_ORDER_C "nullptr, ")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/gen/orv_sim_lock_order.h CONTENT
     "/* Generated from docs/ARCHITECTURE.md by cmake/orv_sim.cmake. */\n#define ORV_SIM_LOCK_ORDER ${ORV_SIM_LOCK_ORDER_C}\n"
     @ONLY)

# The seeds every simulation test binary runs with in CI: few, so CI stays
# cheap; more seeds are a loop over ORV_SIM_SEED by hand.
set(ORV_SIM_CI_SEEDS 1 2 3 5 8 13 CACHE STRING "Seeds CI runs each simulation test binary with")

# orv_sim_seed_tests(target [NAME name] [FILTER pattern] [SEEDS n...] [SHARDS n]
# [APART test...] [REPLAY]): one CTest entry per seed (default: the CI
# seeds; named <name>.seed<s>, name the target's by default) running the
# binary (its tests under the simulation's GoogleTest main) with
# ORV_SIM_SEED set; with REPLAY each seed runs twice more, once with
# another allocation fill byte (ORV_SIM_FILL_BYTE, 0x5a then 0xa5), and the
# three trace hash chains must agree: the three runs are entries of their
# own (<name>, <name>.again and <name>.fill_a5, each one run, so CTest runs
# them beside each other and the rest and none takes three runs' time) that
# leave their chains for a fourth, <name>.chains, which compares them once
# all three have run.
# With SHARDS n each seed is n entries (<target>.seed<s>.shard<i>),
# each one seeded run of every n-th test (GoogleTest's sharding), so that
# CTest runs the parts beside each other and the rest, and no entry grows
# with the whole suite: a binary whose suites grow gets more shards.
# APART names tests (Suite.Test) that each take an entry of their own
# (<name>.seed<s>.<Suite.Test>, replayed like the others) and that the
# shards leave out: a test of most of a shard's time would otherwise hold
# the shard it falls in and every test that falls there with it.
# ENV adds variables to the entries' environment (e.g. a fault schedule).
# The entries carry a high COST: with no timings of an earlier run (a fresh
# clone) CTest starts the longest first instead of leaving them for last.
set(ORV_SIM_SEED_TEST_COST 10000)
function(orv_sim_seed_tests target)
    cmake_parse_arguments(ARG "REPLAY" "NAME;FILTER;SHARDS" "SEEDS;ENV;APART" ${ARGN})
    if(NOT ARG_NAME)
        set(ARG_NAME ${target})
    endif()
    # A list given empty (a variable unset) would quietly run those tests
    # with the rest, or under the CI seeds.
    if(ARG_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "orv_sim_seed_tests(${ARG_NAME}): no values for ${ARG_KEYWORDS_MISSING_VALUES}")
    endif()
    if(NOT ARG_SEEDS)
        set(ARG_SEEDS ${ORV_SIM_CI_SEEDS})
    endif()
    if(NOT ARG_SHARDS)
        set(ARG_SHARDS 1)
    endif()
    math(EXPR last_shard "${ARG_SHARDS} - 1")
    set(env "TMPDIR=${CMAKE_BINARY_DIR}/tmp" ${ARG_ENV})
    set(chains ${CMAKE_BINARY_DIR}/tmp/orv_sim_chains)
    # The shards' filter: FILTER less the tests apart.
    set(rest_filter "${ARG_FILTER}")
    if(ARG_APART)
        list(JOIN ARG_APART ":" apart)
        if(rest_filter MATCHES "-")
            set(rest_filter "${rest_filter}:${apart}")
        else()
            set(rest_filter "${rest_filter}-${apart}")
        endif()
    endif()
    foreach(seed ${ARG_SEEDS})
        # The seed's parts: name, filter, shard count and shard.
        set(parts)
        foreach(shard RANGE ${last_shard})
            if(ARG_SHARDS EQUAL 1)
                list(APPEND parts "${ARG_NAME}.seed${seed}|${rest_filter}|1|0")
            else()
                list(APPEND parts "${ARG_NAME}.seed${seed}.shard${shard}|${rest_filter}|${ARG_SHARDS}|${shard}")
            endif()
        endforeach()
        foreach(test ${ARG_APART})
            list(APPEND parts "${ARG_NAME}.seed${seed}.${test}|${test}|1|0")
        endforeach()
        foreach(part ${parts})
            string(REPLACE "|" ";" part "${part}")
            list(GET part 0 name)
            list(GET part 1 filter)
            list(GET part 2 shards)
            list(GET part 3 shard)
            # The runs of the entry: one, or the replay's three.
            set(runs once)
            if(ARG_REPLAY)
                set(runs first again fill_a5)
            endif()
            foreach(run ${runs})
                if(run STREQUAL "once" OR run STREQUAL "first")
                    set(entry ${name})
                else()
                    set(entry ${name}.${run})
                endif()
                add_test(NAME ${entry}
                         COMMAND orv_sim_seed_run BIN=$<TARGET_FILE:${target}> SEED=${seed} "FILTER=${filter}"
                                 RUN=${run} CHAINS=${chains}/${name} SHARDS=${shards} SHARD=${shard})
                set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}"
                                                         COST ${ORV_SIM_SEED_TEST_COST})
                if(ARG_REPLAY)
                    set_tests_properties(${entry} PROPERTIES FIXTURES_SETUP ${name}.runs)
                endif()
            endforeach()
            if(ARG_REPLAY)
                add_test(NAME ${name}.chains
                         COMMAND orv_sim_seed_run BIN=$<TARGET_FILE:${target}> RUN=compare SEED=${seed}
                                 SHARDS=${shards} SHARD=${shard} CHAINS=${chains}/${name})
                set_tests_properties(${name}.chains PROPERTIES FIXTURES_REQUIRED ${name}.runs)
            endif()
        endforeach()
    endforeach()
endfunction()
