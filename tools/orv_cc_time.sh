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
# Nor is it the same file twice: the compiler's image of its memory differs
# from build to build. ccache hashes every header a unit reads, so each new
# build of a precompiled header would make every unit built on it miss;
# ccache hashes "<header>.sum" instead where it exists, written below from
# what the header is made of.
export CCACHE_PCH_EXTSUM=1
# One short line per compile, written at once, so parallel compiles
# appending to the same log do not interleave.
TIMEFORMAT="${out//%/%%} %3U %3S %3R"
{ time "$@" 2>&3 3>&-; } 3>&2 2>>"$log"
status=$?
case $out in *.gch | *.pch) ;; *) exit $status ;; esac
[ $status -eq 0 ] || exit $status
# The sum of a precompiled header: its command line and its preprocessed
# text with every macro definition (what a unit built on it can see).
pre=()
skip=
for arg in "$@"; do
    if [ -n "$skip" ]; then skip=; continue; fi
    case $arg in
    -o | -MF | -MT | -MQ) skip=1 ;;
    -c | -MD | -MMD) ;;
    *) pre+=("$arg") ;;
    esac
done
# Where the sum cannot be made, ccache hashes the header itself.
set -o pipefail
{ printf '%s\n' "${pre[@]}" && "${pre[@]}" -E -dD -o - 2>/dev/null; } | md5sum >"$out.sum.tmp" &&
    mv "$out.sum.tmp" "$out.sum" || rm -f "$out.sum.tmp" "$out.sum"
exit 0
