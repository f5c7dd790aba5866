#!/usr/bin/env python3
"""Processor time of each CTest entry of a build, children included.

Runs the entries that `ctest --show-only=json-v1` lists (with -R, those it
selects), JOBS at once, each as CTest would (its command, working
directory, environment and timeout; an entry that needs a fixture or
depends on others starts after those ended; the seeded runs' costs first,
then by COST), and takes each one's user and system time and page faults
from wait4: the entry's process and every descendant it waited for (the
test binaries reap the devices and tools they start). Prints the totals and
the entries by processor time; --json keeps every entry's figures (with
`began`, its start in seconds from the run's, so the schedule's tail shows),
--compare puts two such files side by side.

  cd build/asan && ASAN_OPTIONS=... UBSAN_OPTIONS=... \\
      python3 ../../tools/orv_ctest_cpu.py -j6 --json /tmp/run.json
  python3 tools/orv_ctest_cpu.py --compare old.json new.json
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time


def entries(build, regex):
    cmd = ['ctest', '--show-only=json-v1'] + (['-R', regex] if regex else [])
    info = json.loads(subprocess.check_output(cmd, cwd=build))
    tests = []
    for t in info['tests']:
        p = {x['name']: x['value'] for x in t.get('properties', [])}
        if p.get('DISABLED') or 'command' not in t:
            continue
        tests.append({'name': t['name'], 'cmd': t['command'], 'p': p, 'cost': float(p.get('COST', 0))})
    setups = {}
    for t in tests:
        for f in t['p'].get('FIXTURES_SETUP', []):
            setups.setdefault(f, set()).add(t['name'])
    names = {t['name'] for t in tests}
    for t in tests:
        need = set(t['p'].get('DEPENDS', []))
        for f in t['p'].get('FIXTURES_REQUIRED', []):
            need |= setups.get(f, set())
        t['needs'] = (need & names) - {t['name']}
    return sorted(tests, key=lambda t: -t['cost'])


def environment(t):
    env = dict(os.environ)
    for kv in t['p'].get('ENVIRONMENT', []):
        k, v = kv.split('=', 1)
        env[k] = v
    for kv in t['p'].get('ENVIRONMENT_MODIFICATION', []):
        k, rest = kv.split('=', 1)
        op, v = rest.split(':', 1)
        if op == 'set':
            env[k] = v
        elif op == 'unset':
            env.pop(k, None)
        elif op == 'path_list_prepend':
            env[k] = v + (':' + env[k] if env.get(k) else '')
        elif op == 'path_list_append':
            env[k] = (env[k] + ':' if env.get(k) else '') + v
    return env


def run(build, t, timeout, t0):
    p = t['p']
    with tempfile.TemporaryFile() as log:
        start = time.time()
        proc = subprocess.Popen(t['cmd'], cwd=p.get('WORKING_DIRECTORY', build), env=environment(t), stdout=log,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        timer = threading.Timer(float(p.get('TIMEOUT', timeout)), proc.kill)
        timer.start()
        _, status, ru = os.wait4(proc.pid, 0)
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        wall = time.time() - start
        log.seek(0)
        text = log.read().decode(errors='replace')
    ok = (proc.returncode == 0) != bool(p.get('WILL_FAIL'))
    if p.get('PASS_REGULAR_EXPRESSION'):
        ok = any(re.search(r, text) for r in p['PASS_REGULAR_EXPRESSION'])
    if any(re.search(r, text) for r in p.get('FAIL_REGULAR_EXPRESSION', [])):
        ok = False
    if not ok:
        sys.stderr.write('FAILED %s (%s)\n%s\n' % (t['name'], proc.returncode, text[-4000:]))
    return {'name': t['name'], 'user': ru.ru_utime, 'sys': ru.ru_stime, 'wall': wall, 'began': start - t0, 'ok': ok,
            'maxrss_kb': ru.ru_maxrss, 'minflt': ru.ru_minflt, 'majflt': ru.ru_majflt}


def run_all(build, tests, jobs, timeout):
    pending, done, results = list(tests), set(), []
    cv = threading.Condition()
    t0 = time.time()

    def worker():
        while True:
            with cv:
                while True:
                    if not pending:
                        return
                    t = next((t for t in pending if t['needs'] <= done), None)
                    if t is not None:
                        pending.remove(t)
                        break
                    cv.wait()
            r = run(build, t, timeout, t0)
            with cv:
                results.append(r)
                done.add(t['name'])
                cv.notify_all()

    threads = [threading.Thread(target=worker) for _ in range(jobs)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    return results


def cpu(r):
    return r['user'] + r['sys']


def compare(old_file, new_file, top):
    old = {r['name']: r for r in json.load(open(old_file))['results']}
    new = {r['name']: r for r in json.load(open(new_file))['results']}
    both = sorted(set(old) & set(new), key=lambda n: -cpu(old[n]))
    print('old %.1f s, new %.1f s of processor time over %d entries' %
          (sum(cpu(old[n]) for n in both), sum(cpu(new[n]) for n in both), len(both)))
    if all('minflt' in r for r in list(old.values()) + list(new.values())):
        print('old %d, new %d page faults' % (sum(old[n]['minflt'] for n in both), sum(new[n]['minflt'] for n in both)))
    for n in both[:top]:
        print('%8.2f %8.2f  %s' % (cpu(old[n]), cpu(new[n]), n))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('-j', type=int, default=6, help='entries at once')
    ap.add_argument('-R', help='regular expression of the entries (ctest -R)')
    ap.add_argument('--build', default='.', help='the build directory (default: here)')
    ap.add_argument('--timeout', type=float, default=900)
    ap.add_argument('--json', help='every entry\'s figures into this file')
    ap.add_argument('--top', type=int, default=25)
    ap.add_argument('--compare', nargs=2, metavar=('OLD', 'NEW'))
    a = ap.parse_args()
    if a.compare:
        compare(a.compare[0], a.compare[1], a.top)
        return 0
    build = os.path.abspath(a.build)
    tests = entries(build, a.R)
    start = time.time()
    results = run_all(build, tests, a.j, a.timeout)
    wall = time.time() - start
    if a.json:
        with open(a.json, 'w') as f:
            json.dump({'wall': wall, 'results': results}, f, indent=0)
    failed = [r for r in results if not r['ok']]
    print('%d entries, %d failed: %.1f s of processor time (user %.1f, system %.1f) in %.1f s, %d page faults' %
          (len(results), len(failed), sum(cpu(r) for r in results), sum(r['user'] for r in results),
           sum(r['sys'] for r in results), wall, sum(r['minflt'] + r['majflt'] for r in results)))
    for r in sorted(results, key=lambda r: -cpu(r))[:a.top]:
        print('%8.2f %7.2f %7.2f %8.1f  %s' % (cpu(r), r['user'], r['sys'], r['wall'], r['name']))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
