# One CI run of a seed of a simulation test binary (cmake/orv_sim.cmake):
# BIN, SEED, FILTER (may be empty), SHARDS and SHARD (the part of the tests
# this entry runs, GoogleTest's sharding; 1 and 0: all), and RUN: "once" (a
# run), "first", "again" or "fill_a5" (a replay's runs: the first two with
# allocation fill byte 0x5a, the third with 0xa5, each leaving its trace
# hash chain in CHAINS.<run>), or "compare" (no run: the three chains a
# replay's runs left must agree). The platform fills new allocations with
# ORV_SIM_FILL_BYTE where it supports it.
set(args)
if(FILTER)
    set(args --gtest_filter=${FILTER})
endif()
set(shard_env)
set(what "seed ${SEED}")
if(SHARDS GREATER 1)
    set(shard_env GTEST_TOTAL_SHARDS=${SHARDS} GTEST_SHARD_INDEX=${SHARD})
    set(what "seed ${SEED} (${shard_env})")
endif()

# Each run starts from the same empty temporary directory: what one run
# left there (a file a test keeps between runs) must not steer the next,
# and a path of another length must not change what tests send.
set(tmp_base "$ENV{TMPDIR}")
if(NOT tmp_base)
    set(tmp_base /tmp)
endif()
get_filename_component(bin_name ${BIN} NAME)
set(tmp ${tmp_base}/orv_sim_${bin_name}_seed${SEED})
if(SHARDS GREATER 1)
    string(APPEND tmp _shard${SHARD})
endif()
if(FILTER)
    # Entries of one binary and seed that run other tests keep apart.
    string(MD5 filter_hash "${FILTER}")
    string(SUBSTRING ${filter_hash} 0 8 filter_hash)
    string(APPEND tmp _${filter_hash})
endif()
# A replay's runs may run at once: each its own directory, of one length.
if(RUN STREQUAL "first")
    string(APPEND tmp _r1)
elseif(RUN STREQUAL "again")
    string(APPEND tmp _r2)
elseif(RUN STREQUAL "fill_a5")
    string(APPEND tmp _r3)
endif()

function(orv_sim_seed_run out_chain)
    file(REMOVE_RECURSE ${tmp})
    file(MAKE_DIRECTORY ${tmp})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ORV_SIM_SEED=${SEED} TMPDIR=${tmp} ${shard_env} ${ARGN} ${BIN} ${args}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}")
    if(err)
        message("${err}")
    endif()
    file(REMOVE_RECURSE ${tmp})
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what}: ${BIN} exited with ${rc}")
    endif()
    # A filter that names no test (a test apart renamed) would pass empty.
    if(out MATCHES "\\[==========\\] 0 tests from 0 test suites ran")
        message(FATAL_ERROR "${what}: the filter '${FILTER}' selects no test")
    endif()
    string(REGEX MATCH "sim: end: [^\n]*chain 0x[0-9a-f]+" line "${out}")
    if(NOT line)
        message(FATAL_ERROR "${what}: no 'sim: end' line in the output")
    endif()
    string(REGEX REPLACE ".*chain (0x[0-9a-f]+)" "\\1" chain "${line}")
    set(${out_chain} ${chain} PARENT_SCOPE)
endfunction()

if(RUN STREQUAL "compare")
    set(chains)
    foreach(run first again fill_a5)
        if(NOT EXISTS ${CHAINS}.${run})
            message(FATAL_ERROR "${what}: no chain of the run '${run}' (${CHAINS}.${run})")
        endif()
        file(READ ${CHAINS}.${run} chain)
        list(APPEND chains ${chain})
    endforeach()
    list(GET chains 0 first)
    list(GET chains 1 second)
    list(GET chains 2 third)
    if(NOT first STREQUAL second OR NOT first STREQUAL third)
        message(FATAL_ERROR "${what}: the runs differ: chains ${first}, ${second}, ${third} (fill 0xa5)")
    endif()
    message("${what}: three runs, one chain ${first}")
    return()
endif()

# Every run names a fill byte, so the three environments have one size: a
# run's memory layout (and anything that orders by address) stays put.
set(fill 0x5a)
if(RUN STREQUAL "fill_a5")
    set(fill 0xa5)
endif()
if(NOT RUN STREQUAL "once")
    file(REMOVE ${CHAINS}.${RUN})
endif()
orv_sim_seed_run(chain ORV_SIM_FILL_BYTE=${fill})
if(NOT RUN STREQUAL "once")
    get_filename_component(dir ${CHAINS} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${CHAINS}.${RUN} ${chain})
    message("${what}: run '${RUN}', chain ${chain}")
endif()
