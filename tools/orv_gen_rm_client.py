#!/usr/bin/env python3
"""Realm-manager client generator (user-space build).

Reads the realm-manager protocol tables (rm/client/orv_rm_ops.rpc and
rm/client/orv_rm_mgr_ops.rpc) with their wire descriptions, through
orv_codegen's parser, and writes the programs' realm-manager call layer:

- <out>/rm/client/user/orv_rm_client_user_ops.h: the callers' records of
  every operation not already in rm/client/orv_rm_client.h (a version word,
  then the newest wire record's fields; arrays with a list form become list
  pointers, variable records and key arrays stay in place owning a copy of
  their data), the four hooks of each version, the result-release
  functions, the call wrappers and the chunked-list entry points;
- <out>/rm/client/user/orv_rm_client_user_conv.cc: those hooks;
- <out>/rm/client/user/orv_rm_client_user_table.cc: the 116 call profiles
  in alphabetical order, the 108-row wrapper table with its trace lines,
  the wrappers themselves, and the chunked-list profiles.

The generator checks what the protocol fixes: 116 versions of 108
operations, the status offsets of the five status-last operations, and one
chunked-list profile per listing operation.

usage: orv_gen_rm_client.py --root SRC --out GEN [--depfile FILE]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orv_codegen import Protocol, DescError, member_decl  # noqa: E402
from orv_gen_write import write_if_changed  # noqa: E402

RM_RPC = 'rm/client/orv_rm_ops.rpc'
MGR_RPC = 'rm/client/orv_rm_mgr_ops.rpc'
EXPECTED_OPS, EXPECTED_VERSIONS = 108, 116

# Operations of set 0 whose records and hooks the module shares
# (rm/client/orv_rm_client.h, orv_rm_client_conv.cc, orv_rm_client_profiles.cc).
SHARED_RM_OPS = {'realm_get_root', 'snapshot_get', 'snapshot_list_per_chunk_fast', 'vsmdb_get_mgr_addrs',
                 'get_active_mgrs_per_chunk_fast', 'get_mgrs_per_chunk_fast', 'brick_get_desired_ure_mode',
                 'realm_clientmode_get'}

# Result arrays that become caller lists: list type, array-to-list, list free.
RES_LIST = {
    'orv_rm_brick_info_arr_a': ('orv_rm_brick_info_list_t', 'orv_rm_brick_info_array_to_list',
                                'orv_rm_brick_info_list_free'),
    'orv_brickset_info_arr_a': ('orv_brickset_info_list_t', 'orv_brickset_info_array_to_list',
                                'orv_brickset_info_list_free'),
    'orv_mgr_id_arr_a': ('orv_mgr_id_list_t', 'orv_mgr_id_array_to_list', 'orv_mgr_id_list_free'),
    'orv_mgr_id_and_addr_arr_v2_a': ('orv_mgr_list_t', 'orv_mgr_id_and_addr_array_to_list', 'orv_mgr_list_free'),
    'orv_rm_mount_info_arr_a': ('orv_rm_mount_info_list_t', 'orv_rm_mount_info_array_to_list',
                                'orv_rm_mount_info_list_free'),
    'orv_rm_ogroup_info_arr_a': ('orv_rm_ogroup_info_list_t', 'orv_rm_ogroup_info_array_to_list',
                                 'orv_rm_ogroup_info_list_free'),
    'orv_shelf_info_arr_a': ('orv_shelf_info_list_t', 'orv_shelf_info_array_to_list', 'orv_shelf_info_list_free'),
    'orv_rm_snapshot_create_volume_res_arr_a': ('orv_rm_snapshot_create_volume_res_list_t',
                                                'orv_rm_snapshot_create_volume_res_array_to_list',
                                                'orv_rm_snapshot_create_volume_res_list_free'),
    'orv_rm_statd_mon_arr_a': ('orv_rm_statd_mon_list_t', 'orv_rm_statd_mon_array_to_list',
                               'orv_rm_statd_mon_list_free'),
    'orv_userquota_info_arr_a': ('orv_userquota_info_list_t', 'orv_userquota_info_array_to_list',
                                 'orv_userquota_info_list_free'),
    'orv_volume_info_arr_a': ('orv_volume_info_list_t', 'orv_volume_info_array_to_list',
                              'orv_volume_info_list_free'),
    'orv_rm_vsm_info_arr_a': ('orv_rm_vsm_info_list_t', 'orv_rm_vsm_info_array_to_list',
                              'orv_rm_vsm_info_list_free'),
    'orv_zombie_info_a': ('orv_zombie_info_list_t', 'orv_zombie_info_array_to_list', 'orv_zombie_info_list_free'),
    'orv_rm_addr_alias_range_arr_a': ('orv_rm_addr_alias_range_list_t', 'orv_rm_addr_alias_range_array_to_list',
                                      'orv_rm_addr_alias_range_list_free'),
    'orv_rm_configdb_arr_a': ('orv_rm_configdb_list_t', 'orv_rm_configdb_array_to_list',
                              'orv_rm_configdb_list_free'),
}
# Result members kept in place with a private copy of their data (T_dup_simple, T_free).
RES_DUP = {'orv_rm_brick_info_t', 'orv_volume_info_t', 'orv_volpath_info_t', 'orv_userquota_info_t',
           'orv_rm_vsm_info_t', 'orv_rm_blobdb_value_a', 'orv_stor_key_a', 'orv_rm_working_key_a',
           'orv_rm_key_op_status_a', 'orv_rm_snapshot_id_and_grp_arr_a', 'orv_net_addr_t'}
# Argument arrays the caller gives as lists: list type, list-to-array, array free.
ARG_LIST = {
    'orv_rm_addr_alias_range_arr_a': ('orv_rm_addr_alias_range_list_t',
                                      'orv_rm_addr_alias_range_list_to_array_noalloc',
                                      'orv_rm_addr_alias_range_arr_a_free'),
    'orv_rm_configdb_arr_a': ('orv_rm_configdb_list_t', 'orv_rm_configdb_list_to_array_noalloc',
                              'orv_rm_configdb_arr_a_free'),
    'orv_net_addr_v2_a': ('orv_net_addr_list_t', 'orv_net_addr_list_to_array_noalloc', 'orv_net_addr_a_free'),
    'orv_volume_id_arr_a': ('orv_volume_id_list_t', 'orv_volume_id_list_to_array_noalloc',
                            'orv_volume_id_arr_a_free'),
}
# The configuration-database operations share one argument record whose
# list is entry_list.
CONFIGDB = {'configdb_delete', 'configdb_get', 'configdb_set'}
RENAME = {'entries': 'entry_list'}
# Replies whose status is their last word: the caller's status offset.
STATUS_LAST = {'add_rm': 16, 'control_set_mgr_flags': 8, 'change_ogrp_working_keys': 24, 'get_dev_keys': 40,
               'get_ogrp_working_keys': 40}
# Older versions whose conversion starts from a cleared result.
CLEAR_OLD = {'realm_state_get'}
# Management operations whose trace events are those of set 0.
RM_EVENTS = {'datacc_get_error_counts', 'datacc_set_error_counts'}
# Listing operations: the serial and further reply fields after it copied
# by a merge hook, or carried by the driver (the second cursor).
MERGED = {'brick_list_per_chunk_fast', 'brickset_list_per_chunk_fast', 'zombie_list_per_chunk_fast'}
CARRIED = {'volume_list_per_chunk_fast'}


class Op:
    def __init__(self, name, opset, procs):
        self.name, self.opset = name, opset
        self.procs = sorted(procs, key=lambda q: q.version)
        self.newest = self.procs[-1]
        self.key = self.newest.fn
        self.shared = opset == 0 and name in SHARED_RM_OPS

    @property
    def highest(self):
        return len(self.procs)

    def args_t(self):
        return 'orv_rm_%s_args_t' % self.name

    def res_t(self):
        return 'orv_rm_%s_res_t' % self.name


def wire_args(q):
    return q.ins[0].type.real()


def wire_res(q):
    return q.outs[0].type.real()


def fname(f):
    return RENAME.get(f.name, f.name)


def load(root):
    ops = []
    for rel, opset in ((RM_RPC, 0), (MGR_RPC, 11)):
        p = Protocol(root, ())
        p.load(rel)
        by = {}
        for q in p.procs:
            by.setdefault(q.name[len('orv_rm_'):-len('_rpc')], []).append(q)
        ops += [Op(n, opset, qs) for n, qs in by.items()]
        deps = p.desc.deps
    ops.sort(key=lambda o: o.name.encode())
    nvers = sum(o.highest for o in ops)
    if len(ops) != EXPECTED_OPS or nvers != EXPECTED_VERSIONS:
        raise DescError('%d operations in %d versions, expected %d in %d' % (len(ops), nvers, EXPECTED_OPS,
                                                                            EXPECTED_VERSIONS))
    return ops, deps


def caller_fields(fields, lists):
    """(decl, wire field) of a caller's record over wire fields: an array
    of a list kind becomes a pointer to its list."""
    out = []
    for f in fields:
        rt = f.type.name
        if rt in lists:
            out.append(('%s *%s' % (lists[rt][0], fname(f)), f))
        else:
            out.append((member_decl(f).replace(' ' + f.name, ' ' + fname(f)), f))
    return out


def caller_arg_fields(op):
    """The caller's argument record: the newest request after target_mgr."""
    return caller_fields(wire_args(op.newest).fields[1:], ARG_LIST)


def caller_res_fields(op):
    """The caller's result record after its version word: the newest
    reply's fields, the status last where the protocol has it last."""
    fields = list(wire_res(op.newest).fields)
    if op.name in STATUS_LAST:
        fields = [f for f in fields if f.name != 'status'] + [f for f in fields if f.name == 'status']
    return caller_fields(fields, RES_LIST)


def kind_of(f):
    if f.type.name in RES_LIST:
        return 'list'
    if f.type.name in RES_DUP:
        return 'dup'
    return 'plain'


def owns(op):
    return [f for _, f in caller_res_fields(op) if kind_of(f) != 'plain']


def copy_stmt(dst, src, f, caller_field, ind):
    """Copies wire field f into the caller's field of the same name; a
    record of another type (an older version's) is copied member by member
    by name."""
    if f.type.name == caller_field.type.name or f.count is not None:
        return ['%smemcpy(&%s, &%s, sizeof(%s));' % (ind, dst, src, src)]
    ws, cs = f.type.real(), caller_field.type.real()
    if ws.kind != 'record' or cs.kind != 'record':
        raise DescError('%s: cannot convert %s to %s' % (f.name, f.type.name, caller_field.type.name))
    by = {g.name: g for g in cs.fields}
    out = []
    for g in ws.fields:
        if g.name in by:
            out += copy_stmt('%s.%s' % (dst, g.name), '%s.%s' % (src, g.name), g, by[g.name], ind)
    return out


# ---------------------------------------------------------------- the header

def gen_header(ops):
    h = ['/* Generated by tools/orv_gen_rm_client.py from the realm-manager protocol tables: do not edit. */',
         '#pragma once', '', '#include "rm/client/user/orv_rm_client_user_call.h"', '#include "rm/client/orv_rm_ops_rpc.h"',
         '#include "rm/client/orv_rm_mgr_ops_rpc.h"', '#include "rm/common/orv_rm_mgr_ops_wire.h"', '']
    h += ['/* The configuration-database operations\' one argument record. */',
          'typedef struct orv_rm_configdb_args_s {', '    orv_rm_configdb_list_t *entry_list; /* null: none */',
          '} orv_rm_configdb_args_t;', '']
    for op in ops:
        if op.shared:
            continue
        if op.name in CONFIGDB:
            h.append('typedef orv_rm_configdb_args_t %s;' % op.args_t())
        else:
            h.append('typedef struct orv_rm_%s_args_s {' % op.name)
            decls = caller_arg_fields(op)
            h += ['    %s;' % d for d, _ in decls] or ['    orv_uint32_t unused;']
            h.append('} %s;' % op.args_t())
        h.append('typedef struct orv_rm_%s_res_s {' % op.name)
        h.append('    orv_uint32_t version;')
        h += ['    %s;' % d for d, _ in caller_res_fields(op)]
        h.append('} %s;' % op.res_t())
        h.append('void orv_rm_%s_res_free(%s *res);' % (op.name, op.res_t()))
        for q in op.procs:
            v = q.version
            h += ['orv_status_t orv_rm_%s_args_to_rpc_v%d(void *args, void *rpc_args);' % (op.name, v),
                  'orv_status_t orv_rm_%s_rpc_v%d_to_res(void *rpc_res, void *res);' % (op.name, v),
                  'void orv_rm_%s_args_rpc_v%d_free(void *rpc_args);' % (op.name, v),
                  'void orv_rm_%s_res_rpc_v%d_free(void *rpc_res);' % (op.name, v)]
        h.append('')
    h += ['/* The call wrappers of the operations the module does not share. */']
    for op in ops:
        if not op.shared:
            h.append('orv_status_t _orv_rm_%s(ORV_RM_USER_CALL_PARAMS(%s, %s));' % (op.name, op.args_t(), op.res_t()))
    h += ['', '/* Whole lists through the chunked-call driver (the per-chunk wrappers\' parameters). */']
    for op in ops:
        if op.name.endswith('_per_chunk_fast') and not op.shared:
            base = op.name[:-len('_per_chunk_fast')]
            h.append('orv_status_t _orv_rm_%s(ORV_RM_USER_CALL_PARAMS(%s, %s));' % (base, op.args_t(), op.res_t()))
    h += ['', '/* The chunked-list profiles not shared with the module, and the three merge hooks. */']
    for op in listing_ops(ops):
        if not op.shared:
            h.append('extern orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_%s;' % op.name)
    for n in sorted(MERGED):
        h.append('orv_status_t orv_rm_%s_res_merge(void *chunk_res, void *res);' % n)
    h.append('')
    return '\n'.join(h)


# ---------------------------------------------------------------- the hooks

def gen_conv(ops):
    c = ['/* Generated by tools/orv_gen_rm_client.py from the realm-manager protocol tables: do not edit. */',
         '#include "rm/client/user/orv_rm_client_user_ops.h"', '', '#include <cstring>', '']
    for op in ops:
        if op.shared:
            continue
        A, R = op.args_t(), op.res_t()
        cres = {fname(f): f for _, f in caller_res_fields(op)}
        cargs = {fname(f): f for _, f in caller_arg_fields(op)}
        own = owns(op)
        # The release: lists back and null, copies back and empty.
        c.append('void orv_rm_%s_res_free(%s *res)' % (op.name, R))
        c.append('{')
        if not own:
            c.append('    (void)res;')
        for f in own:
            n = fname(f)
            if kind_of(f) == 'list':
                c += ['    %s(res->%s);' % (RES_LIST[f.type.name][2], n), '    res->%s = nullptr;' % n]
            else:
                c += ['    %s_free(&res->%s);' % (f.type.name, n), '    memset(&res->%s, 0, sizeof(res->%s));' % (n, n)]
        c += ['}', '']
        for q in op.procs:
            v, W, WR = q.version, q.ins[0].type.name, q.outs[0].type.name
            wa, wr = wire_args(q), wire_res(q)
            # Arguments.
            c.append('orv_status_t orv_rm_%s_args_to_rpc_v%d(void *args, void *rpc_args)' % (op.name, v))
            c.append('{')
            body = []
            lists = []
            for f in wa.fields[1:]:
                n = fname(f)
                if n not in cargs:
                    continue
                if f.type.name in ARG_LIST:
                    lt, conv, afree = ARG_LIST[f.type.name]
                    lists.append((f, afree))
                    body += ['    if (a->%s == nullptr) {' % n, '        w->%s.size = 0;' % f.name,
                             '        w->%s.data = nullptr;' % f.name, '    } else {',
                             '        orv_status_t st = %s(a->%s, &w->%s);' % (conv, n, f.name),
                             '        if (st != ORV_OK) {', '            w->%s.size = 0;' % f.name,
                             '            w->%s.data = nullptr;' % f.name, '            %s(&w->%s);' % (afree, f.name),
                             '            return st;', '        }', '    }']
                else:
                    body += copy_stmt('w->%s' % f.name, 'a->%s' % n, f, cargs[n], '    ')
            if body:
                c += ['    const auto *a = static_cast<const %s *>(args);' % A,
                      '    auto *w = static_cast<%s *>(rpc_args);' % W] + body
            else:
                c += ['    (void)args;', '    (void)rpc_args;']
            c += ['    return ORV_OK;', '}', '']
            c.append('void orv_rm_%s_args_rpc_v%d_free(void *rpc_args)' % (op.name, v))
            c.append('{')
            if lists:
                c.append('    auto *w = static_cast<%s *>(rpc_args);' % W)
                for f, afree in lists:
                    c += ['    %s(&w->%s);' % (afree, f.name), '    w->%s.size = 0;' % f.name,
                          '    w->%s.data = nullptr;' % f.name]
            else:
                c.append('    (void)rpc_args;')
            c += ['}', '']
            # Result.
            c.append('orv_status_t orv_rm_%s_rpc_v%d_to_res(void *rpc_res, void *res)' % (op.name, v))
            c.append('{')
            c += ['    const auto *w = static_cast<const %s *>(rpc_res);' % WR,
                  '    auto *r = static_cast<%s *>(res);' % R]
            if op.name in CLEAR_OLD and q is not op.newest:
                c.append('    memset(r, 0, sizeof(*r));')
            c.append('    r->version = 0;')
            wnames = {fname(f) for f in wr.fields}
            # What this conversion fills starts empty, so that a release
            # on its failure path frees only what it made.
            for f in own:
                n = fname(f)
                if n not in wnames:
                    continue
                if kind_of(f) == 'list':
                    c.append('    r->%s = nullptr;' % n)
                else:
                    c.append('    memset(&r->%s, 0, sizeof(r->%s));' % (n, n))
            order = list(wr.fields)
            for f in order:
                n = fname(f)
                if n not in cres:
                    continue
                k = kind_of(cres[n])
                if k == 'list':
                    lt, conv, lfree = RES_LIST[f.type.name]
                    c += ['    if (w->%s.size != 0) {' % f.name,
                          '        orv_status_t st = %s(&w->%s, &r->%s);' % (conv, f.name, n),
                          '        if (st != ORV_OK) {', '            r->%s = nullptr;' % n,
                          '            orv_rm_%s_res_free(r);' % op.name, '            return st;', '        }', '    }']
                elif k == 'dup':
                    c += ['    {', '        orv_status_t st = %s_dup_simple(&w->%s, &r->%s);' % (f.type.name, f.name, n),
                          '        if (st != ORV_OK) {', '            orv_rm_%s_res_free(r);' % op.name,
                          '            return st;', '        }', '    }']
                else:
                    c += copy_stmt('r->%s' % n, 'w->%s' % f.name, f, cres[n], '    ')
            c += ['    return ORV_OK;', '}', '']
            c.append('void orv_rm_%s_res_rpc_v%d_free(void *rpc_res)' % (op.name, v))
            c.append('{')
            if any(kind_of(f) != 'plain' for f in wr.fields if fname(f) in cres):
                c.append('    %s_free(static_cast<%s *>(rpc_res));' % (WR, WR))
            else:
                c.append('    (void)rpc_res;')
            c += ['}', '']
    # Merge hooks: the serial whole (the driver keeps only its first word)
    # and the two 8-byte fields after it.
    for n in sorted(MERGED):
        op = next(o for o in ops if o.name == n)
        rf = [fname(f) for _, f in caller_res_fields(op)]
        i = rf.index('db_serial')
        a, b = rf[i + 1], rf[i + 2]
        c += ['orv_status_t orv_rm_%s_res_merge(void *chunk_res, void *res)' % n, '{',
              '    const auto *from = static_cast<const %s *>(chunk_res);' % op.res_t(),
              '    auto *to = static_cast<%s *>(res);' % op.res_t(),
              '    to->db_serial = from->db_serial;', '    to->%s = from->%s;' % (a, a),
              '    to->%s = from->%s;' % (b, b), '    return ORV_OK;', '}', '']
    return '\n'.join(c)


# ---------------------------------------------------------------- the tables

def listing_ops(ops):
    return [o for o in ops if o.name.endswith('_per_chunk_fast')]


def gen_table(ops):
    c = ['/* Generated by tools/orv_gen_rm_client.py from the realm-manager protocol tables: do not edit. */',
         '#include <cstddef>', '', '#include "gen_cli/orv_gen_cli_stub_glue.h"',
         '#include "rm/client/user/orv_rm_client_calls_user_all.h"', '']
    # Profiles of the operations not shared with the module.
    for op in ops:
        if not op.shared:
            for q in op.procs:
                c.append('orv_gen_cli_call_profile_t orv_rm_call_profile_%s_v%d;' % (op.name, q.version))
    c.append('')
    c.append('/* Every operation version, alphabetically, versions ascending; ordinal is')
    c.append(' * the operation\'s place among the 108 (its row in orv_rm_client_user_ops). */')
    c.append('const orv_rm_client_profile_row_t orv_rm_client_profile_rows[ORV_RM_CLIENT_PROFILE_COUNT] = {')
    ordinal = 0
    for op in ops:
        for q in op.procs:
            v = q.version
            base = '0x410' if op.opset == 0 or op.name in RM_EVENTS else '0x510'
            WA, WR = q.ins[0].type.name, q.outs[0].type.name
            rpc_status = next(f for f in wire_res(q).fields if f.name == 'status')
            if op.shared:
                c.append('    {&orv_rm_call_profile_%s_v%d, %d, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,'
                         ' nullptr, 0, 0, 0, 0, 0},' % (op.name, v, ordinal))
                continue
            c.append('    {&orv_rm_call_profile_%s_v%d, %d, 1, "%s", %d, %d, %d, %s,' % (op.name, v, ordinal, op.name,
                                                                                        op.opset, op.key, v, base))
            c.append('     orv_rm_%s_args_to_rpc_v%d, orv_rm_%s_rpc_v%d_to_res, orv_rm_%s_args_rpc_v%d_free,'
                     % (op.name, v, op.name, v, op.name, v))
            c.append('     orv_rm_%s_res_rpc_v%d_free,' % (op.name, v))
            c.append('     orv_gen_cli_stub_glue<%s, %s, orv_rm_%s_rpc_v%d_stub_core>,' % (WA, WR, op.name, v))
            c.append('     sizeof(%s), sizeof(%s), sizeof(%s),' % (WA, WR, op.res_t()))
            c.append('     offsetof(%s, status), %s},' % (op.res_t(), rpc_status_offset(q)))
        ordinal += 1
    c += ['};', '']
    # The wrapper table.
    c.append('/* set, call index, highest version, status offset, trace line */')
    c.append('const orv_rm_client_user_op_t orv_rm_client_user_ops[ORV_RM_CLIENT_OP_COUNT] = {')
    line, before = 242, 0
    for op in ops:
        line = 242 + 198 * before
        c.append('    {"%s", %d, %d, %d, offsetof(%s, status), %d},' % (op.name, op.opset, op.key, op.highest,
                                                                         op.res_t(), line))
        before += op.highest
    c += ['};', '']
    for op in ops:
        if op.name in STATUS_LAST:
            c.append('static_assert(offsetof(%s, status) == %d, "status offset of %s");' % (op.res_t(),
                                                                                        STATUS_LAST[op.name],
                                                                                        op.name))
    c.append('')
    # The wrappers.
    for i, op in enumerate(ops):
        c += ['orv_status_t _orv_rm_%s(ORV_RM_USER_CALL_PARAMS(%s, %s))' % (op.name, op.args_t(), op.res_t()), '{',
              '    return orv_rm_client_user_call(&orv_rm_client_user_ops[%d], file, line, flags, min_vers, max_vers,'
              % i,
              '                                   target, creds, sec_flags, deadline, args, cb_arg, cb_arg2, callback,',
              '                                   res);', '}']
    c.append('')
    # Chunked-list profiles and entry points.
    for op in listing_ops(ops):
        c += chunk_profile(op)
    c.append('')
    c.append('/* Alphabetically: brick_list first, zombie_list last. */')
    c.append('orv_gen_cli_chunk_profile_t *const orv_rm_client_chunk_profiles[ORV_RM_CLIENT_CHUNK_PROFILE_COUNT] = {')
    for op in listing_ops(ops):
        c.append('    &orv_rm_client_chunk_profile_%s,' % op.name)
    c += ['};', '']
    for op in listing_ops(ops):
        base = op.name[:-len('_per_chunk_fast')]
        c += ['orv_status_t _orv_rm_%s(ORV_RM_USER_CALL_PARAMS(%s, %s))' % (base, op.args_t(), op.res_t()), '{',
              '    (void)file;', '    (void)line;',
              '    return orv_rm_client_user_chunk(&orv_rm_client_chunk_profile_%s, flags, min_vers, max_vers, target,'
              % op.name,
              '                                    creds, sec_flags, deadline, args, cb_arg, cb_arg2, callback, res);',
              '}']
    c.append('')
    return '\n'.join(c)


def rpc_status_offset(q):
    """The status word's offset in the decoded wire result."""
    return 'offsetof(%s, status)' % q.outs[0].type.name


def chunk_profile(op):
    A, R = op.args_t(), op.res_t()
    if op.shared:
        return []
    af = [fname(f) for _, f in caller_arg_fields(op)]
    rf = [(fname(f), f) for _, f in caller_res_fields(op)]
    names = [n for n, _ in rf]
    li = next(i for i, (n, f) in enumerate(rf) if kind_of(f) == 'list')
    lst, cnt, end, key, ser = names[li], names[li + 1], names[li + 2], names[li + 3], names[li + 4]
    if cnt != 'count_returned' or end != 'end_of_list' or ser != 'db_serial' or af[-1] != 'db_serial':
        raise DescError('%s: not a listing reply' % op.name)
    akey = af[-3] if op.name == 'userquota_list_per_chunk_fast' else af[-2]
    list_t, _, list_free = RES_LIST[rf[li][1].type.name]
    base = 0x421 if op.opset == 0 else 0x521
    second = 0
    second_off = '0'
    second_len = 0
    if op.name in CARRIED:
        second, second_off, second_len = 1, 'offsetof(%s, %s)' % (R, names[li + 5]), 8
    check = 'orv_rm_%s_res_merge' % op.name if op.name in MERGED else 'nullptr'
    ev = ', '.join('(%du << 16) + 0x%x' % (op.key, base + i) for i in range(9))
    return ['orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_%s = {' % op.name,
            '    "%s", 4, 8, 2, %d, offsetof(%s, status), sizeof(((%s *)nullptr)->%s),' % (op.name, second, R, A, akey),
            '    offsetof(%s, %s), offsetof(%s, db_serial), offsetof(%s, %s), offsetof(%s, %s),' % (A, akey, A, R, lst,
                                                                                                  R, cnt),
            '    offsetof(%s, %s), %s, offsetof(%s, db_serial), offsetof(%s, %s), offsetof(%s, version),' % (
                R, key, second_off, R, R, end, R),
            '    offsetof(%s, next), 8, {%s},' % (list_t, ev),
            '    orv_rm_client_chunk_call<_orv_rm_%s, %s, %s>, orv_rm_client_chunk_free<%s, orv_rm_%s_res_free>,'
            % (op.name, A, R, R, op.name),
            '    orv_rm_client_chunk_list_free<%s, %s>, %s, (orv_uint32_t)sizeof(%s), %d};' % (list_t, list_free, check,
                                                                                             R, second_len)]


SHARED_RES_FREE = {'realm_get_root': 'orv_rm_realm_get_root_res_free', 'snapshot_get': 'orv_rm_snapshot_get_res_free',
                   'snapshot_list_per_chunk_fast': 'orv_rm_snapshot_list_per_chunk_fast_res_free',
                   'vsmdb_get_mgr_addrs': 'orv_rm_vsmdb_get_mgr_addrs_res_free',
                   'get_active_mgrs_per_chunk_fast': 'orv_rm_get_active_mgrs_per_chunk_fast_res_free',
                   'get_mgrs_per_chunk_fast': 'orv_rm_get_mgrs_per_chunk_fast_res_free'}


def gen_replies(ops):
    """The replies of every version in the order of the profile rows, for
    the tools that feed decoded replies to the hooks (the fuzz target)."""
    h = ['/* Generated by tools/orv_gen_rm_client.py from the realm-manager protocol tables: do not edit. */',
         '#pragma once', '', '#include "rm/client/user/orv_rm_client_calls_user_all.h"', '',
         '/* A reply kind: its codec, whether the result-release hook gives its block back, and',
         ' * the caller result\'s release (null: it owns nothing). */',
         'typedef struct orv_rm_client_reply_kind_s {', '    const orv_codec_desc_t *desc;', '    bool frees;',
         '    void (*res_free)(void *res);', '} orv_rm_client_reply_kind_t;', '']
    rows = []
    for op in ops:
        for q in op.procs:
            wr = wire_res(q)
            if not op.shared:
                if wr.variable != bool([f for f in wr.fields if fname(f) in {fname(g) for _, g in caller_res_fields(op)}
                                         and kind_of(f) != 'plain']):
                    raise DescError('%s v%d: a variable reply whose hook does not release it' % (op.name, q.version))
                rel = 'orv_rm_%s_res_free' % op.name
            else:
                rel = SHARED_RES_FREE.get(op.name)
            fn = ('[](void *r) { %s(static_cast<%s *>(r)); }' % (rel, op.res_t())) if rel else 'nullptr'
            rows.append('    {&%s_codec_desc, %s, %s},' % (q.outs[0].type.name, 'true' if wr.variable else 'false', fn))
    h.append('inline const orv_rm_client_reply_kind_t orv_rm_client_reply_kinds[ORV_RM_CLIENT_PROFILE_COUNT] = {')
    h += rows
    h += ['};', '']
    return '\n'.join(h)


def main():
    ap = argparse.ArgumentParser(description='Generates the programs\' realm-manager call layer.')
    ap.add_argument('--root', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--depfile')
    a = ap.parse_args()
    try:
        ops, deps = load(a.root)
        files = {'orv_rm_client_user_ops.h': gen_header(ops), 'orv_rm_client_user_conv.cc': gen_conv(ops),
                 'orv_rm_client_user_table.cc': gen_table(ops), 'orv_rm_client_user_replies.h': gen_replies(ops)}
    except DescError as e:
        print('orv_gen_rm_client: %s' % e, file=sys.stderr)
        return 1
    outdir = os.path.join(a.out, 'rm', 'client', 'user')
    os.makedirs(outdir, exist_ok=True)
    for n, text in files.items():
        write_if_changed(os.path.join(outdir, n), text)
    if a.depfile:
        srcs = deps + [os.path.join(a.root, RM_RPC), os.path.join(a.root, MGR_RPC), os.path.abspath(__file__),
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), 'orv_codegen.py')]
        write_if_changed(a.depfile, '%s: %s\n' % (os.path.join(outdir, 'orv_rm_client_user_ops.h'), ' '.join(srcs)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
