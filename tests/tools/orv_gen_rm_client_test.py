#!/usr/bin/env python3
"""The realm-manager call-layer generator writes the tree's 108 operations
in 116 versions (status-last offsets asserted, trace lines by the rule),
and refuses protocol tables that lost a version."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import orv_tool_expect
from orv_tool_expect import expect

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
tool = os.path.join(root, "tools", "orv_gen_rm_client.py")


def tree_with(mgr_table):
    """A root that is the tree's but for the management set's table."""
    d = tempfile.mkdtemp()
    for name in os.listdir(root):
        if name not in ("rm", "build"):
            os.symlink(os.path.join(root, name), os.path.join(d, name))
    os.makedirs(os.path.join(d, "rm", "client"))
    for name in ("common", "util"):
        os.symlink(os.path.join(root, "rm", name), os.path.join(d, "rm", name))
    os.symlink(os.path.join(root, "rm", "client", "orv_rm_ops.rpc"), os.path.join(d, "rm", "client", "orv_rm_ops.rpc"))
    with open(os.path.join(d, "rm", "client", "orv_rm_mgr_ops.rpc"), "w") as f:
        f.write(mgr_table)
    return d


def generate(src_root):
    with tempfile.TemporaryDirectory() as out:
        p = subprocess.run([sys.executable, tool, "--root", src_root, "--out", out], capture_output=True, text=True)
        files = {}
        if p.returncode == 0:
            gen = os.path.join(out, "rm", "client", "user")
            for n in os.listdir(gen):
                files[n] = open(os.path.join(gen, n)).read()
        return p.returncode, p.stderr, files


with open(os.path.join(root, "rm", "client", "orv_rm_mgr_ops.rpc")) as f:
    table = f.read()

full = tree_with(table)
rc, err, files = generate(full)
shutil.rmtree(full)
expect("the tables generate", rc, 0)
t = files.get("orv_rm_client_user_table.cc", "")
rows = re.findall(r'^    \{&orv_rm_call_profile_(\w+)_v(\d+), (\d+),', t, re.M)
expect("116 profile rows", len(rows), 116)
expect("add_rm v1 first", rows[0][:2] if rows else None, ("add_rm", "1"))
expect("zombie_list_per_chunk_fast v1 last", rows[-1][:2] if rows else None, ("zombie_list_per_chunk_fast", "1"))
ops = re.findall(r'^    \{"(\w+)", (\d+), (\d+), (\d+), offsetof\(\w+, status\), (\d+)\},', t, re.M)
expect("108 operations", len(ops), 108)
before, lines_ok = 0, True
for name, opset, key, highest, line in ops:
    lines_ok &= int(line) == 242 + 198 * before
    before += int(highest)
expect("trace lines by the rule", lines_ok, True)
expect("five status-last offsets asserted", len(re.findall(r'static_assert\(offsetof\(\w+, status\) == \d+', t)), 5)

lost = re.sub(r'^    orv_rm_debug_hook_rpc 1 fn=132[^\n]*,\n[^\n]*\n', '', table, flags=re.M)
expect("a version dropped from the table", lost != table, True)
short = tree_with(lost)
rc, err, files = generate(short)
shutil.rmtree(short)
expect("a table with a version lost is refused", rc, 1)
expect("the refusal names the counts", "108 operations in 115 versions" in err, True)

sys.exit(1 if orv_tool_expect.failed else 0)
