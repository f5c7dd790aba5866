#!/bin/sh
# orv_link_isolated.sh LD OBJCOPY NM OUT KEEP INPUT...
#
# Links INPUT (objects, then archives whose members they reach) into the
# relocatable object OUT whose every defined symbol is local but those
# matching KEEP (a wildcard): a part of a program that holds its own copy
# of a library beside another copy, each calling its own. Section groups
# are dissolved so that the final link folds none of OUT's inline copies
# into another part's. Unique globals (inline variables, static locals of
# inline functions), which objcopy does not localize, are first made weak,
# which it does. What OUT calls and does not define stays undefined.
set -eu
ld=$1 objcopy=$2 nm=$3 out=$4 keep=$5
shift 5
"$ld" -r --force-group-allocation -o "$out.whole" "$@"
"$nm" --defined-only "$out.whole" | awk '$2 == "u" { print $3 }' >"$out.unique"
"$objcopy" --weaken-symbols="$out.unique" "$out.whole" "$out.weak"
"$objcopy" --wildcard --keep-global-symbol="$keep" "$out.weak" "$out"
rm -f "$out.whole" "$out.unique" "$out.weak"
# Nothing but KEEP may stay defined and global.
left=$("$nm" --defined-only -g "$out" | awk '{ print $3 }' | grep -v -x "$(echo "$keep" | sed 's/\*/.*/g')" || true)
if [ -n "$left" ]; then
    echo "orv_link_isolated.sh: $out still defines global symbols:" >&2
    echo "$left" | head -20 >&2
    rm -f "$out"
    exit 1
fi
