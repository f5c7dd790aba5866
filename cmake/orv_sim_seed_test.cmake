# One CI seed of a simulation test binary (cmake/orv_sim.cmake): BIN, SEED,
# FILTER (may be empty), REPLAY (true: run again, and again with another
# allocation fill byte, and compare the trace hash chains), SHARDS and SHARD
# (the part of the tests this entry runs, GoogleTest's sharding; 1 and 0:
# all). The platform fills new allocations with ORV_SIM_FILL_BYTE where it
# supports it.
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
    string(REGEX MATCH "sim: end: [^\n]*chain 0x[0-9a-f]+" line "${out}")
    if(NOT line)
        message(FATAL_ERROR "${what}: no 'sim: end' line in the output")
    endif()
    string(REGEX REPLACE ".*chain (0x[0-9a-f]+)" "\\1" chain "${line}")
    set(${out_chain} ${chain} PARENT_SCOPE)
endfunction()

# Every run names a fill byte, so the three environments have one size: a
# run's memory layout (and anything that orders by address) stays put.
orv_sim_seed_run(first ORV_SIM_FILL_BYTE=0x5a)
if(REPLAY)
    orv_sim_seed_run(second ORV_SIM_FILL_BYTE=0x5a)
    orv_sim_seed_run(third ORV_SIM_FILL_BYTE=0xa5)
    if(NOT first STREQUAL second OR NOT first STREQUAL third)
        message(FATAL_ERROR "${what}: the runs differ: chains ${first}, ${second}, ${third} (fill 0xa5)")
    endif()
    message("${what}: three runs, one chain ${first}")
endif()
