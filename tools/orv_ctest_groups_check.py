#!/usr/bin/env python3
"""Checks that the CTest entries of a build run every GoogleTest test once.

For every test binary that CTest entries run with --gtest_filter, compares
the binary's own listing (--gtest_list_tests) with the tests the entries
select (filter, disabled tests, GoogleTest's sharding), and prints the
tests that no entry runs and those that more than one runs. --list FILE
writes every test run as "<binary> <suite>.<test>", sorted, so that the
sets of two builds (or of ORV_CTEST_GROUPS=ON and OFF) can be compared
with diff. Exit status 1 if a test is missed or run twice.

    tools/orv_ctest_groups_check.py build/asan [--list FILE] [--show JSON]
"""
import argparse
import fnmatch
import json
import os
import re
import subprocess
import sys


def listing(binary):
    """The binary's tests in its order, as (name, disabled) pairs."""
    out = subprocess.run([binary, "--gtest_list_tests"], capture_output=True, text=True,
                         check=True, timeout=120).stdout
    tests = []
    suite = None
    for line in out.splitlines():
        line = re.sub(r" *#.*", "", line)
        m = re.match(r"^([A-Za-z0-9_/]+)\.$", line)
        if m:
            suite = m.group(1)
            continue
        m = re.match(r"^  ([A-Za-z0-9_/]+)$", line)
        if m and suite:
            test = m.group(1)
            tests.append((suite + "." + test, suite.startswith("DISABLED_") or test.startswith("DISABLED_")))
    return tests


def matches(name, patterns):
    return any(fnmatch.fnmatchcase(name, p) for p in patterns if p)


def selected(tests, flt, also_disabled, shards, shard):
    """What GoogleTest runs of `tests` with these flags (its FilterTests)."""
    positive, _, negative = flt.partition("-")
    pos = positive.split(":") if positive else ["*"]
    neg = negative.split(":") if negative else []
    runs = []
    runnable = 0
    for name, disabled in tests:
        ok = (also_disabled or not disabled) and matches(name, pos) and not matches(name, neg)
        if ok and runnable % shards == shard:
            runs.append(name)
        runnable += ok
    return runs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--list", help="write every test run to this file")
    ap.add_argument("--show", help="read the entries from this output of ctest --show-only=json-v1")
    args = ap.parse_args()
    if args.show:
        with open(args.show) as f:
            show = f.read()
    else:
        show = subprocess.run(["ctest", "--test-dir", args.build, "--show-only=json-v1"], capture_output=True,
                              text=True, check=True).stdout
    entries = json.loads(show)["tests"]
    runs = {}  # binary -> {test: [entries]}
    listings = {}
    for e in entries:
        cmd = e.get("command") or []
        flt = [a[len("--gtest_filter="):] for a in cmd[1:] if a.startswith("--gtest_filter=")]
        if not cmd or not flt:
            continue
        props = {p["name"]: p["value"] for p in e.get("properties", [])}
        binary = cmd[0]
        if binary not in listings:
            listings[binary] = listing(binary)
            runs[binary] = {}
        if props.get("DISABLED"):
            continue
        shards, shard = 1, 0
        for mod in props.get("ENVIRONMENT_MODIFICATION", []) + props.get("ENVIRONMENT", []):
            m = re.match(r"GTEST_(TOTAL_SHARDS|SHARD_INDEX)=(?:set:)?(\d+)$", mod)
            if m and m.group(1) == "TOTAL_SHARDS":
                shards = int(m.group(2))
            elif m:
                shard = int(m.group(2))
        also = "--gtest_also_run_disabled_tests" in cmd
        for t in selected(listings[binary], flt[-1], also, shards, shard):
            runs[binary].setdefault(t, []).append(e["name"])
    bad = 0
    lines = []
    for binary, tests in sorted(listings.items()):
        name = os.path.basename(binary)
        enabled = [t for t, d in tests if not d]
        ran = runs[binary]
        missing = [t for t in enabled if t not in ran]
        twice = {t: es for t, es in ran.items() if len(es) > 1}
        entry_count = len({e for es in ran.values() for e in es})
        print(f"{name}: {len(tests)} tests, {len(ran)} run by {entry_count} entries")
        for t in missing:
            print(f"  not run: {t}")
        for t, es in sorted(twice.items()):
            print(f"  run by {len(es)} entries: {t} ({', '.join(es)})")
        bad += len(missing) + len(twice)
        lines += [f"{name} {t}" for t in ran]
    if args.list:
        with open(args.list, "w") as f:
            f.write("".join(line + "\n" for line in sorted(lines)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
