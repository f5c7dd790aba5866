#!/bin/sh
# Fails when the module build's archive holds an object of the POSIX
# platform layer: the module runs over the kernel layer alone.
# Usage: orv_check_module_link.sh archive posix-source...
archive=$1
shift
members=$(ar t "$archive") || exit 1
status=0
for src in "$@"; do
    obj="$(basename "$src").o"
    if printf '%s\n' "$members" | grep -qxF "$obj"; then
        echo "orv_check_module_link: $archive holds $obj (POSIX layer: $src)" >&2
        status=1
    fi
done
exit $status
