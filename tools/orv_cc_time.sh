#!/usr/bin/env bash
# Compiler launcher that records what each compile cost: it runs the rest of
# its command line (the compiler, or ccache and the compiler) and appends one
# line "<output> <user s> <sys s> <wall s>" to the log named first. The times
# are those of the whole process tree of the compile, as the kernel counted
# them. tools/orv_build_cost.py reads the log.
# Usage: orv_cc_time.sh <log> <command> [args...]
log=$1
shift
out=-
prev=
for arg in "$@"; do
    [ "$prev" = -o ] && out=$arg
    prev=$arg
done
# A precompiled header records the absolute paths of what it includes, so
# one built in another checkout of the same tree would not match this one's
# headers: ccache is not asked for it.
case $out in *.gch | *.pch) export CCACHE_DISABLE=1 ;; esac
# One short line per compile, written at once, so parallel compiles
# appending to the same log do not interleave.
TIMEFORMAT="${out//%/%%} %3U %3S %3R"
{ time "$@" 2>&3 3>&-; } 3>&2 2>>"$log"
