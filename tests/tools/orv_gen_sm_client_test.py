#!/usr/bin/env python3
"""The storage-manager call-layer generator writes the set's 34 operations
in 37 versions (alphabetical rows, the three creates never retried, the
old get_caps's field sent as 0, ten result releases), and refuses a table
that lost a version."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import orv_tool_expect
from orv_tool_expect import expect

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
tool = os.path.join(root, "tools", "orv_gen_sm_client.py")
RPC = os.path.join("storage", "sm", "client", "orv_sm_ops.rpc")


def tree_with(table):
    """A root that is the tree's but for the storage-manager set's table."""
    d = tempfile.mkdtemp()
    for name in os.listdir(root):
        if name not in ("storage", "build"):
            os.symlink(os.path.join(root, name), os.path.join(d, name))
    os.makedirs(os.path.join(d, "storage", "sm", "client"))
    for name in os.listdir(os.path.join(root, "storage")):
        if name != "sm":
            os.symlink(os.path.join(root, "storage", name), os.path.join(d, "storage", name))
    os.symlink(os.path.join(root, "storage", "sm", "common"), os.path.join(d, "storage", "sm", "common"))
    with open(os.path.join(d, RPC), "w") as f:
        f.write(table)
    return d


def generate(src_root):
    with tempfile.TemporaryDirectory() as out:
        p = subprocess.run([sys.executable, tool, "--root", src_root, "--out", out], capture_output=True, text=True)
        files = {}
        if p.returncode == 0:
            gen = os.path.join(out, "storage", "sm", "client", "user")
            for n in os.listdir(gen):
                files[n] = open(os.path.join(gen, n)).read()
        return p.returncode, p.stderr, files


with open(os.path.join(root, RPC)) as f:
    table = f.read()

full = tree_with(table)
rc, err, files = generate(full)
shutil.rmtree(full)
expect("the table generates", rc, 0)
t = files.get("orv_sm_client_user_table.cc", "")
rows = re.findall(r'^    \{&orv_sm_call_profile_(\w+)_v(\d+), (\d+)', t, re.M)
expect("37 profile rows", len(rows), 37)
expect("admin first, write_atomic last", (rows[0][0], rows[-1][0]) if rows else None, ("admin", "write_atomic"))
expect("rows in byte order", [r[0] for r in rows] == sorted([r[0] for r in rows], key=str.encode), True)
once = re.findall(r'^    \{&orv_sm_call_profile_(\w+)_v1, 1, "\w+", \d+, 1, 0,', t, re.M)
expect("create, create_group and clone_group never retried", sorted(once), ["clone_group", "create", "create_group"])
ops = re.findall(r'^    \{"(\w+)", (\d+), (\d+)\},', t, re.M)
expect("34 procedures", len(ops), 34)
expect("get_caps: call index 86, two versions", [o for o in ops if o[0] == "get_caps"], [("get_caps", "86", "2")])
c = files.get("orv_sm_client_user_conv.cc", "")
v1 = re.search(r'orv_sm_get_caps_args_to_rpc_v1\(.*?\n}', c, re.S)
v2 = re.search(r'orv_sm_get_caps_args_to_rpc_v2\(.*?\n}', c, re.S)
expect("get_caps v1 sends param1 as 0", bool(v1) and "w->param1 = 0;" in v1.group(0), True)
expect("get_caps v2 copies param1", bool(v2) and "w->param1 = a->param1;" in v2.group(0), True)
expect("ten result releases", len(re.findall(r'^void orv_sm_\w+_res_free\(', c, re.M)), 10)

lost = re.sub(r'^    orv_sm_remove_rpc 1 [^\n]*\n', '', table, flags=re.M)
expect("a version dropped from the table", lost != table, True)
short = tree_with(lost)
rc, err, files = generate(short)
shutil.rmtree(short)
expect("a table with a version lost is refused", rc, 1)
expect("the refusal names the counts", "33 operations in 36 versions" in err, True)
sys.exit(1 if orv_tool_expect.failed else 0)
