#!/usr/bin/env python3
"""The build's source checks in one process, so that each source is read
and scanned once: the format check (tools/orv_check_formats.py) over the
files before "--shared", and the shared library's allocation check
(tools/orv_check_shared_alloc.py) over those after it, whose sources are
among the first.

Usage: orv_check_sources.py format-file... --shared shared-file...
The findings of both are printed; the exit status is 1 if either failed."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orv_check_formats  # noqa: E402
import orv_check_shared_alloc  # noqa: E402


def main(argv):
    if "--shared" not in argv:
        print("usage: orv_check_sources.py format-file... --shared shared-file...", file=sys.stderr)
        return 2
    cut = argv.index("--shared")
    formats = orv_check_formats.main(argv[:cut])
    shared = orv_check_shared_alloc.main(argv[cut + 1 :])
    return 1 if formats or shared else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
