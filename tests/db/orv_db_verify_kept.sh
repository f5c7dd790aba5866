#!/bin/sh
# Runs the database suite keeping every directory its tests write, then
# checks each kept database file with db5.3_verify (files damaged on
# purpose are named *.bad.db and left out). Usage: <test_db> <keep dir>
set -u
bin=$1
keep=$2
command -v db5.3_verify >/dev/null || { echo "db5.3_verify missing: skipped"; exit 0; }
rm -rf "$keep"
ORV_TEST_KEEP_DIR=$keep "$bin" --gtest_filter='DbData.*:DbFiles.*:DbStats.*:DbLogs.*:DbEnv.*' >/dev/null || exit 1
n=0
fail=0
for f in $(find "$keep" -name '*.db' ! -name '*.bad.db'); do
    n=$((n + 1))
    # The directory and name by expansion: no two processes a file.
    if ! db5.3_verify -h "${f%/*}" "${f##*/}"; then
        echo "FAILED: $f"
        fail=1
    fi
done
echo "$n files verified"
[ "$n" -gt 0 ] || exit 1
rm -rf "$keep"
exit $fail
