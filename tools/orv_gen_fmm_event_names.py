#!/usr/bin/env python3
"""File-manager trace event-name table generator.

Reads the event list (utils/trace/orv_logsift_fmm_event_names.txt) and
writes the C++ source of logsift's table:
- '- Steps (N): SUFFIX, ...' and '- Requests (N): NUMBER NAME, ...' give
  the request events, code 2000000000 + 100 x number + step, named
  NAME_SUFFIX;
- '- COMPONENT, FIRST-LAST: SUFFIX, ...' (or '- COMPONENT, CODE: SUFFIX')
  gives component events named COMPONENT__SUFFIX, one per code in order;
- '- CODE: NAME' gives one code its whole name.
Every line's count must match its names, the totals must be the expected
1353 request and 1093 component codes (2446 in all) with 2405 distinct
names, and no code may occur twice, so an edit that loses or doubles a
name fails the build.

The table is indexed directly: one array for the component codes below
8721, one for the request codes' offset from 2000000000 (both dense), each
holding a name's index + 1, 0 for an unlisted code.

usage: orv_gen_fmm_event_names.py LIST OUT.cc
"""

import re
import sys

from orv_gen_write import write_if_changed

EXPECTED_STEPS = 33
EXPECTED_REQUESTS = 41
EXPECTED_REQUEST_CODES = 1353
EXPECTED_COMPONENT_CODES = 1093
EXPECTED_NAMES = 2405
REQUEST_BASE = 2000000000

STEPS = re.compile(r'^- Steps \((\d+)\): (.*)$')
REQUESTS = re.compile(r'^- Requests \((\d+)\): (.*)$')
RUN = re.compile(r'^- ([A-Z0-9_]+), (\d+)(?:-(\d+))?: (.*)$')
WHOLE = re.compile(r'^- (\d+): ([A-Z0-9_]+)$')
REQUEST = re.compile(r'^(\d+) ([A-Z0-9_]+)$')
NAME = re.compile(r'^[A-Z0-9_]+$')


def fail(msg):
    sys.stderr.write('orv_gen_fmm_event_names.py: %s\n' % msg)
    sys.exit(1)


def split(text, where):
    parts = [p.strip() for p in text.split(',')]
    for p in parts:
        if not p:
            fail('%s: empty name' % where)
    return parts


def parse(path):
    steps, requests, component = None, None, []
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            where = '%s:%d' % (path, lineno)
            if not line or line.startswith('#'):
                continue
            m = STEPS.match(line)
            if m:
                names = split(m.group(2), where)
                if steps is not None or len(names) != int(m.group(1)):
                    fail('%s: steps repeated or miscounted' % where)
                steps = names
                continue
            m = REQUESTS.match(line)
            if m:
                entries = split(m.group(2), where)
                if requests is not None or len(entries) != int(m.group(1)):
                    fail('%s: requests repeated or miscounted' % where)
                requests = []
                for e in entries:
                    r = REQUEST.match(e)
                    if not r:
                        fail('%s: bad request "%s"' % (where, e))
                    requests.append((int(r.group(1)), r.group(2)))
                continue
            m = WHOLE.match(line)
            if m:
                component.append((int(m.group(1)), m.group(2)))
                continue
            m = RUN.match(line)
            if not m:
                fail('%s: not a steps, requests or component line' % where)
            first = int(m.group(2))
            last = int(m.group(3)) if m.group(3) else first
            suffixes = split(m.group(4), where)
            if last < first or len(suffixes) != last - first + 1:
                fail('%s: %d suffixes for codes %d-%d' % (where, len(suffixes), first, last))
            for i, s in enumerate(suffixes):
                if not NAME.match(s):
                    fail('%s: bad suffix "%s"' % (where, s))
                component.append((first + i, '%s__%s' % (m.group(1), s)))
    if steps is None or requests is None or len(steps) != EXPECTED_STEPS or len(requests) != EXPECTED_REQUESTS:
        fail('%d steps and %d requests, expected %d and %d' %
             (0 if steps is None else len(steps), 0 if requests is None else len(requests), EXPECTED_STEPS,
              EXPECTED_REQUESTS))
    request = [(REQUEST_BASE + 100 * num + i, '%s_%s' % (name, step)) for num, name in requests
               for i, step in enumerate(steps)]
    if len(request) != EXPECTED_REQUEST_CODES or len(component) != EXPECTED_COMPONENT_CODES:
        fail('%d request and %d component codes, expected %d and %d' %
             (len(request), len(component), EXPECTED_REQUEST_CODES, EXPECTED_COMPONENT_CODES))
    codes = component + request
    if len(set(c for c, _ in codes)) != len(codes):
        fail('a code is listed twice')
    if any(not 0 < c < 100 * 136 for c in (c for c, _ in component)) or \
            any(not 0 <= c - REQUEST_BASE < 100 * 136 for c, _ in request):
        fail('a code lies outside the table\'s ranges')
    names = sorted(set(n for _, n in codes))
    if len(names) != EXPECTED_NAMES:
        fail('%d distinct names, expected %d' % (len(names), EXPECTED_NAMES))
    return codes, names, component, request


def index_array(name, limit, pairs, base, index):
    slots = [0] * limit
    for c, n in pairs:
        slots[c - base] = index[n] + 1
    out = ['const orv_uint16_t %s[%d] = {' % (name, limit)]
    for i in range(0, limit, 20):
        out.append('    ' + ', '.join(str(s) for s in slots[i:i + 20]) + ',')
    return out + ['};', '']


def generate(codes, names, component, request):
    index = {n: i for i, n in enumerate(names)}
    comp_limit = max(c for c, _ in component) + 1
    req_limit = max(c for c, _ in request) - REQUEST_BASE + 1
    out = ['/* Generated by tools/orv_gen_fmm_event_names.py from utils/trace/orv_logsift_fmm_event_names.txt: '
           'do not edit. */', '#include "utils/trace/orv_logsift_fmm_names.h"', '',
           'static_assert(ORV_LOGSIFT_FMM_COMPONENT_LIMIT == %d && ORV_LOGSIFT_FMM_REQUEST_LIMIT == %d, '
           '"table ranges");' % (comp_limit, req_limit), '']
    out += ['const char *const orv_logsift_fmm_event_names[ORV_LOGSIFT_FMM_NAMES] = {']
    out += ['    "%s",' % n for n in names]
    out += ['};', '']
    out += index_array('orv_logsift_fmm_component_index', comp_limit, component, 0, index)
    out += index_array('orv_logsift_fmm_request_index', req_limit, request, REQUEST_BASE, index)
    out += ['const orv_logsift_fmm_event_t orv_logsift_fmm_events_listed[ORV_LOGSIFT_FMM_CODES] = {']
    out += ['    {%du, "%s"},' % (c, n) for c, n in codes]
    out += ['};', '']
    return '\n'.join(out)


def main(argv):
    if len(argv) != 3:
        fail('usage: orv_gen_fmm_event_names.py LIST OUT.cc')
    text = generate(*parse(argv[1]))
    write_if_changed(argv[2], text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
