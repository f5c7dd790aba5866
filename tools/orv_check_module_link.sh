#!/bin/sh
# Fails when the module build's archive holds an object of the POSIX
# platform layer: the module runs over the kernel layer alone.
# Usage: orv_check_module_link.sh archive posix-source-or-object...
# An object (a unity batch's among them) is named as the archive holds it;
# a list may come as one argument of ;-separated names.
archive=$1
shift
members=$(ar t "$archive") || exit 1
status=0
for src in $(printf '%s\n' "$@" | tr ';' '\n'); do
    case $src in
    *.o) obj=$(basename "$src") ;;
    *) obj="$(basename "$src").o" ;;
    esac
    if printf '%s\n' "$members" | grep -qxF "$obj"; then
        echo "orv_check_module_link: $archive holds $obj (POSIX layer: $src)" >&2
        status=1
    fi
done
exit $status
