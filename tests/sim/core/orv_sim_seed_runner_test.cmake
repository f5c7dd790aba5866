# The seed runner's compare (tests/runner/orv_sim_seed_run.cc, RUN=compare)
# over the files a replay's three runs leave: when the chains differ it
# must show each run's end and the first mark the odd run and another
# disagree on (with the last one they share); when they agree it passes
# and drops the marks. Then a replay's first run of BIN (FILTER) must
# leave its end and its marks, the last mark being the run's end; two
# entries of one binary, seed and filter (other environments) running at
# once must each have a temporary directory of its own; and a run fails on
# an exit other than 0, a filter that selects nothing or no end line.
# RUNNER: the runner program; DIR: a scratch directory.
set(marks_common "256 1000 00000000000000a1 1 lock 3 0 a.cc:10\n512 1000 00000000000000a2 2 unlock 3 0 a.cc:11\n")
set(mark_3 "768 2000 00000000000000a3 1 wait 4 0 b.cc:20\n")
set(mark_3_odd "768 2000 00000000000000f3 3 wait 4 0 b.cc:20\n")
set(mark_end "900 2500 00000000000000a4 end ok\n")

# name | odd run (0: none) | where it parts ("third": at the third mark,
# "first": at the first, "none": no marks written) | texts the output
# must hold, `^` between them
set(cases
    "agree|0|third|three runs, one chain 0xaaaa"
    "first_odd|1|third|the runs differ: chains 0xbbbb, 0xaaaa, 0xaaaa^runs r1 and r2 part after the mark^  512 1000 00000000000000a2 2 unlock^  r1: 768 2000 00000000000000f3 3 wait^  r2: 768 2000 00000000000000a3 1 wait^chain 0xbbbb^chain 0xaaaa"
    "second_odd|2|third|the runs differ: chains 0xaaaa, 0xbbbb, 0xaaaa^runs r1 and r2 part after the mark^  r2: 768 2000 00000000000000f3"
    "third_odd|3|third|chains 0xaaaa, 0xaaaa, 0xbbbb (fill 0xa5)^runs r1 and r3 part after the mark^  r3: 768 2000 00000000000000f3"
    "at_once|1|first|(none: they part before the first mark)^  r1: 256 1000 00000000000000f1"
    "no_marks|2|none|no marks of runs r1 and r2^chain 0xbbbb")

set(failed)
foreach(c ${cases})
    string(REPLACE "|" ";" c "${c}")
    list(GET c 0 name)
    list(GET c 1 odd)
    list(GET c 2 where)
    list(GET c 3 expect)
    string(REPLACE "^" ";" expect "${expect}")
    set(dir ${DIR}/${name})
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    set(runs first again fill_a5)
    foreach(n 1 2 3)
        math(EXPR i "${n} - 1")
        list(GET runs ${i} run)
        set(chain 0xaaaa)
        set(marks "${marks_common}${mark_3}${mark_end}")
        if(n EQUAL odd)
            set(chain 0xbbbb)
            set(marks "${marks_common}${mark_3_odd}${mark_end}")
            if(where STREQUAL "first")
                string(REPLACE "00000000000000a1 1" "00000000000000f1 1" marks "${marks}")
            endif()
        endif()
        file(WRITE ${dir}/s.${run} ${chain})
        file(WRITE ${dir}/s.r${n}.end "sim: end: ok, seed 1, chain ${chain}\n")
        if(NOT where STREQUAL "none")
            file(WRITE ${dir}/s.r${n}.marks "${marks}")
        endif()
    endforeach()
    execute_process(COMMAND ${RUNNER} BIN=test_x RUN=compare SEED=1 SHARDS=1 SHARD=0 CHAINS=${dir}/s
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(APPEND out "${err}")
    if(odd EQUAL 0)
        if(NOT rc EQUAL 0)
            list(APPEND failed "${name}: agreeing runs failed:\n${out}")
        endif()
        if(EXISTS ${dir}/s.r1.marks)
            list(APPEND failed "${name}: the marks of agreeing runs were kept")
        endif()
    elseif(rc EQUAL 0)
        list(APPEND failed "${name}: differing runs passed:\n${out}")
    endif()
    foreach(e ${expect})
        string(FIND "${out}" "${e}" at)
        if(at EQUAL -1)
            list(APPEND failed "${name}: no '${e}' in:\n${out}")
        endif()
    endforeach()
endforeach()
set(dir ${DIR}/run)
file(REMOVE_RECURSE ${dir})
set(ENV{TMPDIR} ${dir}/tmp)
execute_process(COMMAND ${RUNNER} BIN=${BIN} SEED=3 FILTER=${FILTER} RUN=first SHARDS=1 SHARD=0 CHAINS=${dir}/s
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "sim: end: ok, [^\n]* ([0-9]+) steps, [^\n]*, chain 0x([0-9a-f]+)" end "${out}${err}")
set(steps ${CMAKE_MATCH_1})
set(chain ${CMAKE_MATCH_2})
if(NOT rc EQUAL 0 OR NOT end)
    list(APPEND failed "run: the first run failed (${rc}):\n${out}${err}")
elseif(NOT EXISTS ${dir}/s.r1.end OR NOT EXISTS ${dir}/s.r1.marks)
    list(APPEND failed "run: no s.r1.end or s.r1.marks in ${dir}")
else()
    file(READ ${dir}/s.r1.end kept)
    string(FIND "${kept}" "${end}" at)
    if(at EQUAL -1)
        list(APPEND failed "run: s.r1.end lacks '${end}': ${kept}")
    endif()
    file(STRINGS ${dir}/s.r1.marks marks)
    list(GET marks -1 last)
    if(NOT last MATCHES "^${steps} [0-9]+ 0*${chain} end ok$")
        list(APPEND failed "run: the last mark '${last}' is not the end (${steps} steps, chain ${chain})")
    endif()
endif()

# A stand-in binary that marks its directory, waits and looks again.
set(dir ${DIR}/apart)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
file(WRITE ${dir}/bin.sh [=[#!/bin/sh
[ -d "$TMPDIR" ] || { echo "no $TMPDIR"; exit 3; }
: > "$TMPDIR/run.$$"
sleep 1
[ -f "$TMPDIR/run.$$" ] || { echo "$TMPDIR was cleared under the run"; exit 4; }
n=$(ls "$TMPDIR" | grep -c '^run\.')
[ "$n" = 1 ] || { echo "$TMPDIR is shared by $n runs"; exit 5; }
echo "sim: end: ok, seed 1 policy random, 1 steps, 1 fibers (0 left), virtual time 1 ns, chain 0x0000000000000001"
]=])
file(CHMOD ${dir}/bin.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{TMPDIR} ${dir}/tmp)
file(MAKE_DIRECTORY ${dir}/tmp)
set(apart_args BIN=${dir}/bin.sh SEED=1 FILTER=Suite.* RUN=once SHARDS=1 SHARD=0)
# (Two commands of one call run at once.)
execute_process(COMMAND ${RUNNER} ${apart_args} CHAINS=${dir}/chains/plain.seed1
                COMMAND ${RUNNER} ${apart_args} CHAINS=${dir}/chains/faults.seed1
                RESULTS_VARIABLE rcs OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rcs STREQUAL "0;0")
    list(APPEND failed "apart: two entries at once: exit codes ${rcs}:\n${out}${err}")
endif()

# What fails a run: a binary that exits other than 0, a filter that selects
# no test, an output without its "sim: end" line (name | the stand-in's
# body | a text the failure must show, `-`: the run passes).
set(dir ${DIR}/checks)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir}/tmp)
set(ENV{TMPDIR} ${dir}/tmp)
set(end_line "sim: end: ok, seed 1 policy random, 1 steps, 1 fibers (0 left), virtual time 1 ns, chain 0x01")
set(checks
    "exits|echo '${end_line}'\nexit 3|exited with 3"
    "killed|echo '${end_line}'\nkill -9 $$|exited with signal 9"
    "no_test|echo '[==========] 0 tests from 0 test suites ran.'\necho '${end_line}'|the filter 'Suite.*' selects no test"
    "no_end|echo 'sim: end: ok, no chain here'|no 'sim: end' line in the output"
    "passes|echo '${end_line}'|-")
foreach(c ${checks})
    string(REPLACE "|" ";" c "${c}")
    list(GET c 0 name)
    list(GET c 1 body)
    list(GET c 2 expect)
    file(WRITE ${dir}/${name}.sh "#!/bin/sh\n${body}\n")
    file(CHMOD ${dir}/${name}.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND ${RUNNER} BIN=${dir}/${name}.sh SEED=1 FILTER=Suite.* RUN=once SHARDS=1 SHARD=0
                            CHAINS=${dir}/chains/${name}.seed1
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(APPEND out "${err}")
    if(expect STREQUAL "-")
        if(NOT rc EQUAL 0)
            list(APPEND failed "${name}: a good run failed (${rc}):\n${out}")
        endif()
    elseif(rc EQUAL 0)
        list(APPEND failed "${name}: passed:\n${out}")
    else()
        string(FIND "${out}" "${expect}" at)
        if(at EQUAL -1)
            list(APPEND failed "${name}: no '${expect}' in:\n${out}")
        endif()
    endif()
endforeach()

file(REMOVE_RECURSE ${DIR})
if(failed)
    string(REPLACE ";" "\n" failed "${failed}")
    message(FATAL_ERROR "${failed}")
endif()
message("seed runner: every case as expected")
