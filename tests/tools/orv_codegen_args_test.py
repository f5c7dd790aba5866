#!/usr/bin/env python3
"""The codec generator reads the build's command lines without argparse
(tools/orv_codegen.py, plain_args): whatever it reads must be what the
parser would have made of the same words, and what it does not read
(help, errors, abbreviations, --opt=value) goes to the parser.
Usage: orv_codegen_args_test.py <source root>"""

import importlib.util
import os
import sys

import orv_tool_expect
from orv_tool_expect import expect

FIELDS = ("desc", "root", "out", "depfile", "split", "mem_unit", "mem_only", "unit", "side", "tag")

# (command line, whether the plain reading takes it)
CASES = [
    ("common/orv_types.wire --root /src --out /b/gen --depfile /b/gen/common/orv_types_wire.d", True),
    ("a.wire --root /src --out /b/gen --split", True),
    ("a.wire --root /src --out /b/gen --mem-unit a_mem --mem-only --tag kernel", True),
    ("a.wire --root /src --out /b/gen --unit u1 --unit u2 --tag kernel --tag sim", True),
    ("a.rpc --root /src --out /b/gen --side client", True),
    ("a.rpc --side server --root /src --out /b/gen --side both", True),
    ("--root /src a.wire --out /b/gen --split --split", True),
    ("a.wire --root=/src --out /b/gen", False),
    ("a.wire --ro /src --out /b/gen", False),
    ("a.rpc --root /src --out /b/gen --side neither", False),
    ("a.wire --root /src", False),
    ("--root /src --out /b/gen", False),
    ("a.wire b.wire --root /src --out /b/gen", False),
    ("a.wire --root /src --out", False),
    ("a.wire --root /src --out /b/gen --depfile -x", False),
    ("a.wire --root /src --out /b/gen --bogus", False),
    ("a.wire --root /src --out /b/gen -h", False),
    ("a.wire --root /src --out /b/gen -- b.wire", False),
]


def parsed(gen, words):
    """The parser's reading of words, or the exit status it stops with."""
    saved, out, err = sys.argv, sys.stdout, sys.stderr
    sys.argv = ["orv_codegen.py"] + words
    sys.stdout = sys.stderr = open(os.devnull, "w")
    try:
        gen.plain_args, plain = (lambda argv: None), gen.plain_args
        try:
            a = gen.parse_args()
        finally:
            gen.plain_args = plain
        return tuple(getattr(a, f) for f in FIELDS)
    except SystemExit as e:
        return ("exit", e.code)
    finally:
        sys.stdout.close()
        sys.argv, sys.stdout, sys.stderr = saved, out, err


def main():
    path = os.path.join(sys.argv[1], "tools", "orv_codegen.py")
    spec = importlib.util.spec_from_file_location("orv_codegen", path)
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    for line, plain in CASES:
        words = line.split()
        a = gen.plain_args(words)
        expect("plain reading of %r" % line, a is not None, plain)
        if a is not None:
            expect("the parser's reading of %r" % line, tuple(getattr(a, f) for f in FIELDS), parsed(gen, words))
    sys.exit(1 if orv_tool_expect.failed else 0)


main()
