#!/usr/bin/env python3
"""The storage-manager event-name and storage-access message generators
take their lists as they are (1003 names, 155 messages) and refuse a list
that lost, doubled, reordered or renamed an entry."""

import os
import subprocess
import sys
import tempfile

import orv_tool_expect
from orv_tool_expect import expect

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
trace = os.path.join(root, "utils", "trace")
writer = os.path.join(root, "storage", "sam", "orv_sam_trace.h")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


smm_list = read(os.path.join(trace, "orv_logsift_smm_event_names.txt"))
sam_list = read(os.path.join(trace, "orv_logsift_sam_msgs.txt"))


def generate(tool, text, extra=()):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "list.txt"), os.path.join(d, "table.cc")
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        p = subprocess.run([sys.executable, os.path.join(root, "tools", tool), src, *extra, out],
                           capture_output=True, text=True)
        table = read(out) if p.returncode == 0 else ""
        return p.returncode, p.stderr, table


rc, _, table = generate("orv_gen_smm_event_names.py", smm_list)
expect("the event list generates", rc, 0)
expect("1003 names", table.count('"},\n'), 1003)
expect("a code after a gap", '{233u, "OBJ_LIST__VERIFY_OSD_RING"}' in table, True)
rc, _, table = generate("orv_gen_sam_msgs.py", sam_list, (writer,))
expect("the message list generates", rc, 0)
expect("155 messages", table.count("}}, /* "), 155)

smm_cases = [
    ("a lost name", smm_list.replace("CLONE_GROUP: 50 BEGIN, END", "CLONE_GROUP: 50 BEGIN"), "1002 codes"),
    ("a doubled name", smm_list.replace("REMOVE: 475 BEGIN, END", "REMOVE: 475 BEGIN, BEGIN"),
     "a name is listed twice"),
    ("a code out of order", smm_list.replace("OBJ_LIST: 225 BEGIN", "OBJ_LIST: 25 BEGIN"), "does not follow"),
    ("a run without its code", smm_list.replace("REMOVE: 475 BEGIN", "REMOVE: BEGIN"), "starts without its code"),
]
for what, text, message in smm_cases:
    expect(what + ": changed fixture", text != smm_list, True)
    rc, err, _ = generate("orv_gen_smm_event_names.py", text)
    expect(what + ": refused", (rc, message in err), (1, True))

sam_cases = [
    ("a lost message", sam_list.replace("\n155 SAM__RAIDN_VERIFY_PARITY_COMPARE", "\n# "), "154 messages"),
    ("a renamed message", sam_list.replace("1 SAM__AGG_CB |", "1 SAM__AGG_CALLBACK |"), "differ"),
    ("slots out of order", sam_list.replace("A delta_capacity | C rc", "C rc | A delta_capacity"),
     "unordered slot"),
]
for what, text, message in sam_cases:
    expect(what + ": changed fixture", text != sam_list, True)
    rc, err, _ = generate("orv_gen_sam_msgs.py", text, (writer,))
    expect(what + ": refused", (rc, message in err), (1, True))

sys.exit(1 if orv_tool_expect.failed else 0)
