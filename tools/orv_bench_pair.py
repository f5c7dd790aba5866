#!/usr/bin/env python3
"""Runs a benchmark compiled into both builds (bench_<name>_module and
bench_<name>_user) as interleaved rounds and compares their medians.

The two builds are two binaries, so Google Benchmark's own interleaving
cannot mix their runs: run one after the other once, a drift of a shared
machine between the two runs falls on one build alone (16 callers of a
null call read 24k and 43k calls a second in two runs of one binary a
few seconds apart). Each round runs both binaries once, the order
swapped every round; the figure to compare is each build's median over
the rounds, and the module build's median over the user build's.

Usage: orv_bench_pair.py [--rounds N] MODULE_BINARY USER_BINARY [benchmark flags...]
Prints each round's items a second and counters, then per benchmark the
medians and their ratio. Exit status 1 when a run fails."""

import json
import statistics
import subprocess
import sys


def run(binary, flags):
    """The runs of one binary: {name: benchmark record}."""
    out = subprocess.run([binary, "--benchmark_format=json"] + flags, stdout=subprocess.PIPE, check=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
            runs[b["run_name"] if "run_name" in b else b["name"]] = b
    return runs


def counters(b):
    """The counters a run printed besides its times, as text."""
    skip = {"name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
            "items_per_second", "aggregate_name", "aggregate_unit"}
    return " ".join("%s=%.3g" % (k, v) for k, v in sorted(b.items()) if k not in skip and isinstance(v, (int, float)))


def main(argv):
    rounds = 5
    if len(argv) >= 2 and argv[0] == "--rounds":
        rounds = int(argv[1])
        argv = argv[2:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    builds = {"module": argv[0], "user": argv[1]}
    flags = argv[2:]
    rates = {}  # (name, build) -> [items a second, one a round]
    names = []
    for r in range(rounds):
        order = ["module", "user"] if r % 2 == 0 else ["user", "module"]
        for build in order:
            try:
                runs = run(builds[build], flags)
            except (subprocess.CalledProcessError, ValueError, KeyError) as e:
                print("%s failed: %s" % (builds[build], e), file=sys.stderr)
                return 1
            for name, b in runs.items():
                if name not in names:
                    names.append(name)
                rate = b.get("items_per_second", 0.0)
                rates.setdefault((name, build), []).append(rate)
                print("round %d %-6s %-40s %10.1f items/s %s" % (r + 1, build, name, rate, counters(b)))
        sys.stdout.flush()
    print("medians of %d interleaved rounds (module/user):" % rounds)
    for name in names:
        m, u = rates.get((name, "module"), []), rates.get((name, "user"), [])
        if not m or not u:
            continue
        mm, mu = statistics.median(m), statistics.median(u)
        per_round = " ".join("%.2f" % (a / b) for a, b in zip(m, u) if b > 0)
        print("  %-40s module %10.1f user %10.1f ratio %.2f (rounds: %s)" %
              (name, mm, mu, mm / mu if mu > 0 else 0.0, per_round))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
