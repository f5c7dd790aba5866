#!/usr/bin/env python3
"""Checks that every test source of a binary can share a unity batch with any other.

The test binaries compile their test sources in unity batches of a few
(tests/CMakeLists.txt, ORV_TEST_UNITY_BATCH); which sources meet in a batch
shifts as sources come and go, so two sources that define one file-scope
name alike would clash some day even when their batches differ today. This
puts all the batched sources of each binary into one unit and compiles it
syntax only (the command of the binary's first batch; the precompiled header
and generated headers of the build must exist, as after a build of the
binary): a clash is a redefinition or an ambiguity naming both sources.
A library target's batches never mix directories (ORV_LIB_UNITY_BATCH,
cmake/orv.cmake): its sources are checked one directory at a time.
Exit status 1 if a binary's unit does not compile.

    tools/orv_unity_check.py build/asan [test_fm_client orv_kernel ...]
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys


def batches(build, target):
    """The target's unity files in batch order, grouped by the batches' name
    before their number: one group for a test binary, one per directory for a
    library target."""
    found = glob.glob(os.path.join(build, '**', target + '.dir', 'Unity', 'unity_*_cxx.cxx'), recursive=True)
    groups = {}
    for f in found:
        m = re.search(r'/(unity_.*)_(\d+)_cxx\.cxx$', f)
        groups.setdefault(m.group(1), []).append((int(m.group(2)), f))
    return [[f for _, f in sorted(g)] for _, g in sorted(groups.items())]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('build')
    ap.add_argument('targets', nargs='*', help='binaries to check (default: every one with batches)')
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    commands = {e['file']: e for e in json.load(open(os.path.join(build, 'compile_commands.json')))}
    targets = args.targets or sorted({re.search(r'([^/]+)\.dir/Unity/', f).group(1)
                                      for f in glob.glob(os.path.join(build, '**', 'Unity', '*.cxx'), recursive=True)})
    failed = 0
    for target in targets:
        groups = batches(build, target)
        if not groups or groups[0][0] not in commands:
            print('%s: no unity batches in %s' % (target, build))
            failed = 1
            continue
        for files in groups:
            failed |= check(build, commands, files)
    return failed


def check(build, commands, files):
    """Compiles the group's sources as one unit; 1 if it does not compile."""
    name = re.search(r'/unity_(.*)_\d+_cxx\.cxx$', files[0]).group(1)
    failed = 0
    whole = os.path.join(build, 'orv_unity_check_%s.cxx' % name)
    with open(whole, 'w') as out:
        for f in files:
            out.writelines(l for l in open(f) if l.startswith('#include'))
    entry = commands[files[0]]
    cmd = re.sub(r' -o \S+ -c \S+$', ' -fsyntax-only ' + whole, entry['command'])
    r = subprocess.run(cmd, shell=True, cwd=entry['directory'], capture_output=True, text=True)
    errors = [l for l in r.stderr.splitlines() if ' error: ' in l or ' warning: ' in l]
    print('%s: %d sources, %s' % (name, sum(open(f).read().count('#include') for f in files),
                                   'clean' if r.returncode == 0 and not errors else '%d errors' % len(errors)))
    if r.returncode != 0 or errors:
        sys.stdout.write(r.stderr)
        failed = 1
    os.unlink(whole)
    return failed


if __name__ == '__main__':
    sys.exit(main())
