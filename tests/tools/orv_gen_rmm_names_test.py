#!/usr/bin/env python3
"""The realm-manager trace-code name generator takes the list as it is
(3360 codes) and refuses a list that lost, doubled or miscounted a name,
or a step beyond its family's."""

import os
import subprocess
import sys
import tempfile

import orv_tool_expect
from orv_tool_expect import expect

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
tool = os.path.join(root, "tools", "orv_gen_rmm_names.py")
with open(os.path.join(root, "utils", "trace", "orv_logsift_rmm_names.txt"), encoding="utf-8") as f:
    listed = f.read()



def generate(text):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "names.txt"), os.path.join(d, "names.cc")
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        p = subprocess.run([sys.executable, tool, src, out], capture_output=True, text=True)
        table = open(out, encoding="utf-8").read() if p.returncode == 0 else ""
        return p.returncode, p.stderr, table


rc, err, table = generate(listed)
expect("the list generates", rc, 0)
expect("3360 names", table.count('",\n'), 3360)
expect("a management step", '"BRICKSET_MERGE_REQ_WORKER_DONE"' in table and "2000020310u," in table, True)

cases = [
    # an event dropped from its line (the line's count stays)
    ("a lost name", listed.replace(", 38 FAILOVER_GET_ACTION_CHOOSE_MC", ""), "lists 61 entries, says 62"),
    # the line's count follows, but the family's total no longer holds
    ("a lost line entry", listed.replace("(62): 1 FAILOVER_DISABLE_STALE_BACKUP, ", "(61): "), "861 events"),
    # an event given a code that is already named
    ("a doubled code", listed.replace("38 FAILOVER_GET_ACTION_CHOOSE_MC", "1 FAILOVER_GET_ACTION_CHOOSE_MC"),
     "codes, expected 3360 distinct"),
    ("an event above the families' range", listed.replace("38 FAILOVER_GET_ACTION_CHOOSE_MC", "42150 X"),
     "is not below 42000"),
    ("a step out of order", listed.replace("0 VERIFY, 1 VERIFY_EXTRA_RESULT", "1 VERIFY, 0 VERIFY_EXTRA_RESULT"),
     "steps must be numbered"),
]
for what, text, message in cases:
    expect(what + ": changed fixture", text != listed, True)
    rc, err, _ = generate(text)
    expect(what + ": refused", (rc, message in err), (1, True))

sys.exit(1 if orv_tool_expect.failed else 0)
