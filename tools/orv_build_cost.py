#!/usr/bin/env python3
"""What the last build of a build directory cost to compile.

Reads the log that tools/orv_cc_time.sh (the compiler launcher of every
build) appends to, <build>/orv_build_cost.log, keeps the latest entry of
each output that still exists, and prints the slowest translation units,
the compile CPU (user+sys) per target and in total, and the links. A build
directory configured without the launcher falls back to ninja's own log,
which has wall-clock durations only.

Units that ccache served show its lookup time only: for the true cost of
every unit, build with CCACHE_DISABLE=1.

Usage: tools/orv_build_cost.py [build-dir] [--top N]
"""
import argparse
import os
import re
import subprocess
import sys

LOG = "orv_build_cost.log"


def target_of(output):
    """The CMake target an object or a link output belongs to."""
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    if m:
        return m.group(1)
    return os.path.basename(output)


def is_link(output):
    return not output.endswith((".o", ".gch", ".pch"))


def read_launcher_log(build):
    """output -> (cpu seconds, wall seconds), the latest entry of each."""
    units = {}
    with open(os.path.join(build, LOG), encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 4:
                continue
            try:
                user, sys_, wall = (float(x) for x in parts[-3:])
            except ValueError:
                continue
            units[" ".join(parts[:-3])] = (user + sys_, wall)
    return units


def read_ninja_log(build):
    """output -> (None, wall seconds) from .ninja_log, the latest entry."""
    units = {}
    with open(os.path.join(build, ".ninja_log"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            start, end, _, output, _ = parts
            units[output] = (None, (int(end) - int(start)) / 1000.0)
    return units


def current_outputs(build):
    """The outputs of the build graph as configured now, or None without
    ninja: objects of sources that moved or left stay on disk, and their old
    log entries must not count."""
    try:
        listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], capture_output=True,
                                 text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return {line.rsplit(": ", 1)[0] for line in listing.splitlines() if ": " in line}


def main():
    ap = argparse.ArgumentParser(description="Compile cost of the last build.")
    ap.add_argument("build", nargs="?", default="build/asan", help="build directory (default build/asan)")
    ap.add_argument("--top", type=int, default=10, help="slowest units to list (default 10)")
    args = ap.parse_args()

    if os.path.exists(os.path.join(args.build, LOG)):
        units = read_launcher_log(args.build)
        measure = "CPU"
    elif os.path.exists(os.path.join(args.build, ".ninja_log")):
        units = read_ninja_log(args.build)
        units = {k: (v[1], v[1]) for k, v in units.items()}
        measure = "wall"
        print(f"{args.build}: no {LOG} (built without tools/orv_cc_time.sh); wall-clock times from .ninja_log")
    else:
        sys.exit(f"{args.build}: nothing built yet")

    current = current_outputs(args.build)
    units = {k: v for k, v in units.items()
             if (k in current if current is not None else os.path.exists(os.path.join(args.build, k)))}
    compiles = {k: v for k, v in units.items() if not is_link(k)}
    links = {k: v for k, v in units.items() if is_link(k)}
    if not compiles:
        sys.exit(f"{args.build}: no compiles recorded")

    print(f"Slowest {min(args.top, len(compiles))} of {len(compiles)} translation units ({measure} seconds):")
    for out, (cost, _) in sorted(compiles.items(), key=lambda kv: -kv[1][0])[: args.top]:
        print(f"  {cost:7.2f}  {out}")

    per_target = {}
    for out, (cost, _) in compiles.items():
        t = per_target.setdefault(target_of(out), [0.0, 0])
        t[0] += cost
        t[1] += 1
    total = sum(c for c, _ in compiles.values())
    print(f"\nCompile {measure} per target:")
    for name, (cost, n) in sorted(per_target.items(), key=lambda kv: -kv[1][0]):
        print(f"  {cost:8.1f} s  {n:4d} units  {cost / n:6.2f} s/unit  {name}")
    print(f"  {total:8.1f} s  {len(compiles):4d} units  total ({total / 60:.1f} min)")

    if links:
        link_total = sum(c for c, _ in links.values())
        slowest = max(links.items(), key=lambda kv: kv[1][0])
        print(f"\nLinks: {len(links)}, {link_total:.1f} s {measure}; slowest {slowest[1][0]:.2f} s {slowest[0]}")

    print("\nUnits served by ccache show its lookup time only: build with CCACHE_DISABLE=1 for true costs.")

if __name__ == "__main__":
    main()
