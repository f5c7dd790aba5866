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
Exit status 1 if a binary's unit does not compile.

    tools/orv_unity_check.py build/asan [test_fm_client ...]
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys


def batches(build, target):
    """The target's unity files in batch order."""
    found = glob.glob(os.path.join(build, '**', target + '.dir', 'Unity', 'unity_*_cxx.cxx'), recursive=True)
    return sorted(found, key=lambda f: int(re.search(r'_(\d+)_cxx\.cxx$', f).group(1)))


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
        files = batches(build, target)
        if not files or files[0] not in commands:
            print('%s: no unity batches in %s' % (target, build))
            failed = 1
            continue
        whole = os.path.join(build, 'orv_unity_check_%s.cxx' % target)
        with open(whole, 'w') as out:
            for f in files:
                out.writelines(l for l in open(f) if l.startswith('#include'))
        entry = commands[files[0]]
        cmd = re.sub(r' -o \S+ -c \S+$', ' -fsyntax-only ' + whole, entry['command'])
        r = subprocess.run(cmd, shell=True, cwd=entry['directory'], capture_output=True, text=True)
        errors = [l for l in r.stderr.splitlines() if ' error: ' in l or ' warning: ' in l]
        print('%s: %d sources, %s' % (target, sum(open(f).read().count('#include') for f in files),
                                       'clean' if r.returncode == 0 and not errors else '%d errors' % len(errors)))
        if r.returncode != 0 or errors:
            sys.stdout.write(r.stderr)
            failed = 1
        os.unlink(whole)
    return failed


if __name__ == '__main__':
    sys.exit(main())
