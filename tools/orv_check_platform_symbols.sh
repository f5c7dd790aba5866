#!/bin/sh
# Fails when a platform leaves out a function of the seam: every orv_sys_*
# and orv_sock_sys_* function the shared objects call must be defined in
# the platform's archive (the shared objects themselves, the POSIX objects
# it keeps and its platform layer).
# Usage: orv_check_platform_symbols.sh archive -- shared-object...
archive=$1
shift
[ "$1" = "--" ] && shift
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
pattern='_*orv_(sys|sock_sys)_[a-z0-9_]*'
# The precompiled header is listed with the objects; it is no object.
for obj in "$@"; do
    case "$obj" in *.o) printf '%s\n' "$obj" ;; esac
done >"$tmp/objects"
xargs nm -u -C <"$tmp/objects" | sed -n 's/^ *U //p' | grep -oE "^$pattern" | sort -u >"$tmp/wanted"
nm --defined-only -C "$archive" 2>/dev/null | awk 'NF >= 3 { print $3 }' | grep -oE "^$pattern" | sort -u >"$tmp/have"
missing=$(comm -23 "$tmp/wanted" "$tmp/have" | tr '\n' ' ')
if [ -n "$missing" ]; then
    echo "orv_check_platform_symbols: $archive does not define: $missing" >&2
    exit 1
fi
exit 0
