#!/usr/bin/env python3
"""The layout asserts of a generated header pin a hand-written struct's
members with one assert per member of each record: a nested record or a
fixed count of records is asserted once in its holder (its own asserts pin
the rest), and a hand-written struct laid out otherwise still fails to
compile, whether its own member or a nested one is misplaced.
Usage: orv_codegen_layout_asserts_test.py <build>/gen"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import orv_tool_expect
from orv_tool_expect import expect

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
tool = os.path.join(root, "tools", "orv_codegen.py")
cxx = os.environ.get("CXX", "c++")

DESC = """include "t/lay.h"
import "common/orv_types.wire"

record lay_inner_t defined {
    orv_uint32_t a
    orv_uint64_t b
}
record lay_outer_t defined {
    orv_uint16_t  tag
    lay_inner_t   one
    lay_inner_t   many[100]
    orv_opstat_t  ops[3]
}
"""

# The hand-written structs: the right ones, and each way to misplace a member.
INNER = "typedef struct { orv_uint32_t a; orv_uint64_t b; } lay_inner_t;\n"
OUTER = ("typedef struct { orv_uint16_t tag; lay_inner_t one; lay_inner_t many[100]; orv_opstat_t ops[3]; }"
         " lay_outer_t;\n")
CASES = [
    ("the structs as described compile", INNER + OUTER, True),
    ("an inner member moved fails", INNER.replace("orv_uint32_t a; orv_uint64_t b;", "orv_uint64_t b; orv_uint32_t a;")
     + OUTER, False),
    ("a nested record moved fails", INNER + OUTER.replace("orv_uint16_t tag; lay_inner_t one;",
                                                          "orv_uint16_t tag; orv_uint64_t extra; lay_inner_t one;"), False),
    ("a fixed count of records moved fails", INNER + OUTER.replace("lay_inner_t many[100]; orv_opstat_t ops[3];",
                                                                   "orv_opstat_t ops[3]; lay_inner_t many[100];"), False),
]


def main():
    build_gen = sys.argv[1]  # the build's generated headers (the imported types')
    d = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(d, "t"))
        os.symlink(os.path.join(root, "common"), os.path.join(d, "common"))
        with open(os.path.join(d, "t", "lay.wire"), "w") as f:
            f.write(DESC)
        gen = os.path.join(d, "gen")
        subprocess.run([sys.executable, tool, "t/lay.wire", "--root", d, "--out", gen], check=True)
        with open(os.path.join(gen, "t", "lay_wire.h")) as f:
            header = f.read()
        asserts = re.findall(r"static_assert\(offsetof\(lay_outer_t, ([\w.\[\]]+)\)", header)
        expect("the holder asserts each member once", [re.split(r"[.\[]", a, 1)[0] for a in asserts],
               ["tag", "one", "many", "ops"])
        expect("the nested record asserts its own members",
               re.findall(r"static_assert\(offsetof\(lay_inner_t, (\w+)\) == (\d+)", header), [("a", "0"), ("b", "8")])
        src = os.path.join(d, "use.cc")
        with open(src, "w") as f:
            f.write('#include "t/lay_wire.h"\n')
        for what, structs, compiles in CASES:
            with open(os.path.join(d, "t", "lay.h"), "w") as f:
                f.write('#pragma once\n#include "common/orv_types.h"\n#include "common/orv_types_wire.h"\n' + structs)
            r = subprocess.run([cxx, "-std=c++20", "-fsyntax-only", "-I", d, "-I", gen, "-I", build_gen, src],
                               capture_output=True, text=True)
            expect(what, r.returncode == 0, compiles)
            if not compiles and r.returncode != 0:
                expect(what + " on a layout assert", "layout" in r.stderr, True)
    finally:
        shutil.rmtree(d)
    sys.exit(1 if orv_tool_expect.failed else 0)


main()
