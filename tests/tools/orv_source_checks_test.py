#!/usr/bin/env python3
"""The build's source checks find what they refuse at its file and line,
and nothing that a comment, a string, placement new or "= delete" only
looks like (tests/tools/orv_source_check_violator.cc)."""

import os
import subprocess
import sys

import orv_tool_expect
from orv_tool_expect import expect

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
fixture = os.path.join("tests", "tools", "orv_source_check_violator.cc")


def run(tool, *more):
    p = subprocess.run([sys.executable, os.path.join(root, "tools", tool), fixture, *more], cwd=root,
                       capture_output=True, text=True)
    return p.returncode, sorted(int(l.split(":")[2]) for l in p.stderr.splitlines() if l.startswith(tool[:-3]))


# The formatting functions are learnt from their declarations.
rc, lines = run("orv_check_formats.py", os.path.join("common", "orv_log.h"), os.path.join("common", "orv_types.h"))
expect("format check status", rc, 1)
# 15: ~S without its argument; 17: ORV_FILE_LINE stands for two, four
# are due; 19: '*' takes one more; 20: position 2 with one argument; 21: a
# named constant format.
expect("format check lines", lines, [15, 17, 19, 20, 21])
rc, lines = run("orv_check_shared_alloc.py")
expect("allocation check status", rc, 1)
# 4: <vector>; 27: std::vector; 28: new; 29: new (nothrow); 31: delete;
# 34: a global operator new; 41: a new expression in a class's member
# (the class's own operators at 38 to 40 and 44 are allowed); 45: the
# global operator called.
expect("allocation check lines", lines, [4, 27, 28, 29, 31, 34, 41, 45])
# Both in one process, as the build runs them, each file scanned once:
# the same findings as each check alone.
p = subprocess.run([sys.executable, os.path.join(root, "tools", "orv_check_sources.py"), fixture,
                    os.path.join("common", "orv_log.h"), os.path.join("common", "orv_types.h"), "--shared", fixture],
                   cwd=root, capture_output=True, text=True)
expect("both checks status", p.returncode, 1)
found = {}
for l in p.stderr.splitlines():
    found.setdefault(l.split(":")[0], []).append(int(l.split(":")[2]))
expect("both checks' lines", {k: sorted(v) for k, v in found.items()},
       {"orv_check_formats": [15, 17, 19, 20, 21], "orv_check_shared_alloc": [4, 27, 28, 29, 31, 34, 41, 45]})
failed = orv_tool_expect.failed
print("%d passed, %d failed" % (6 - failed, failed))
sys.exit(1 if failed else 0)
