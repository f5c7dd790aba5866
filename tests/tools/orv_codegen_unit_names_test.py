#!/usr/bin/env python3
"""The library's targets compile their generated units in batches of one
directory (cmake/orv.cmake, orv_lib_unity), so the file-scope names a
generated unit defines for itself (`static` functions and tables) differ
from those of every other generated unit of its directory, whichever batch
each falls in: a shape store that every memory unit holding the attribute
set writes carries its unit's word.
Usage: orv_codegen_unit_names_test.py <build>"""

import collections
import os
import re
import sys

import orv_tool_expect
from orv_tool_expect import expect

# `static <type> name(` or `static <type> name[` / `= ...` at the start of a line.
STATIC = re.compile(r"static\b[^(=\[;]*?\b(\w+)\s*[(\[=]")


def clashes(directory):
    owners = collections.defaultdict(set)
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".cc"):
            continue
        with open(os.path.join(directory, name)) as f:
            for line in f:
                m = STATIC.match(line)
                if m:
                    owners[m.group(1)].add(name)
    return sorted((n, sorted(units)) for n, units in owners.items() if len(units) > 1)


def main():
    build = sys.argv[1]
    tops = sorted(d for d in os.listdir(build) if d == "gen" or d.startswith("gen-"))
    dirs = [dp for top in tops for dp, _, files in os.walk(os.path.join(build, top)) if any(
        f.endswith(".cc") for f in files)]
    expect("the build has generated units", len(dirs) > 10, True)
    for dp in dirs:
        expect("file-scope names of the units of %s" % os.path.relpath(dp, build), clashes(dp), [])
    # The case that needs it: two memory units of one directory store the
    # attribute set, each with a function of its own.
    common = os.path.join(build, "gen", "common")
    stores = set()
    for unit in ("orv_stor_cap_marshall_mem.cc", "orv_stor_attr_set_marshall_mem.cc"):
        with open(os.path.join(common, unit)) as f:
            stores.update(re.findall(r"^static void (orv_stor_attr_set_v1_t_shape_store\w*)\(", f.read(), re.M))
    expect("two memory units store the attribute set by two names", len(stores), 2)
    sys.exit(1 if orv_tool_expect.failed else 0)


main()
