#!/usr/bin/env python3
"""Wire codec generator.

Reads one description file (*.wire) and writes, under OUT, the header
<dir>/<base>_wire.h and the source <dir>/<base>_wire.cc holding the C++
structures and the codec families of its types; or one protocol table
(*.rpc) and writes <dir>/<base>_rpc.h with the sources
<dir>/<base>_{cl_stub,cl_native,svr_stub,svr_native}.cc of its RPC stubs
(see docs/CODEC.md for both formats and the generated functions).

usage: orv_codegen.py DESC --root SRC --out GEN [--depfile FILE]
DESC is a path relative to SRC; imports are resolved relative to SRC too.
"""

import os
import re
import string
import sys

# name: (bytes, C type, signed)
PRIMS = {
    'char': (1, 'char', True),
    'u8': (1, 'orv_uint8_t', False), 'i8': (1, 'orv_int8_t', True),
    'u16': (2, 'orv_uint16_t', False), 'i16': (2, 'orv_int16_t', True),
    'u32': (4, 'orv_uint32_t', False), 'i32': (4, 'orv_int32_t', True),
    'u64': (8, 'orv_uint64_t', False), 'i64': (8, 'orv_int64_t', True),
}
UNSIGNED = {1: 'orv_uint8_t', 2: 'orv_uint16_t', 4: 'orv_uint32_t', 8: 'orv_uint64_t'}
KNOWN_OPTS = {'cmp', 'log', 'mem', 'buf', 'defined', 'struct', 'union', 'max', 'fails', 'size', 'cmp_name',
              'dup_like', 'member', 'alloc', 'layout', 'wire', 'tail', 'pool'}
# Union heads and pads, count-only array shapes (docs/CODEC.md).
KNOWN_OPTS |= {'pad', 'head', 'shape'}
# Where T_alloc keeps its scratch record, when not by size (docs/CODEC.md).
KNOWN_OPTS |= {'template'}
# The name a union's panics give, when not its C union tag (docs/CODEC.md).
KNOWN_OPTS |= {'panic_name'}
# An alias whose memory family is its own functions, not wrappers (docs/CODEC.md).
KNOWN_OPTS |= {'own_mem'}
# The generated free's name where a hand-written free takes T_free's (docs/CODEC.md).
KNOWN_OPTS |= {'free_name'}
# A record or union whose signed scalars compare with their sign (docs/CODEC.md).
KNOWN_OPTS |= {'signed_cmp'}
# A unit of its own for a type's codecs and memory family (docs/CODEC.md).
KNOWN_OPTS |= {'unit'}
# The tagged builds that hold a type's memory family (docs/CODEC.md).
KNOWN_OPTS |= {'tags'}
# A record whose walks take its members' in (docs/CODEC.md).
KNOWN_OPTS |= {'inline'}
# A type holding secrets: T_free clears the block before giving it back (docs/CODEC.md).
KNOWN_OPTS |= {'wipe'}
# The memory size and alignment of a hand-written (extern) type (docs/CODEC.md).
KNOWN_OPTS |= {'memory'}
# A fixed record whose failure leaves its output zero (docs/CODEC.md).
KNOWN_OPTS |= {'fail_clears'}
# An array that list conversions may fill past its maximum: T_free measures any count (docs/CODEC.md).
KNOWN_OPTS |= {'free_past_max'}
# A dup_like code that T_free refuses (panics) like any code of no arm; a
# union whose allocation takes each code's arm arguments (docs/CODEC.md).
KNOWN_OPTS |= {'unset_free', 'per_code_shape'}
# An array of fixed elements whose runs a helper codes first (docs/CODEC.md).
KNOWN_OPTS |= {'runs'}
# A T_alloc that stops the program on a template code only its layout finds (docs/CODEC.md).
KNOWN_OPTS |= {'shape_panic'}
# A type whose T_alloc and T_dup take its unions' dup_like codes as their arms (docs/CODEC.md).
KNOWN_OPTS |= {'unset_copies'}
# Memory pools a description may charge (orv_mem_pool_id_t).
POOLS = {'debug': 'ORV_MEM_POOL_ID__ORV_DEBUG', 'main': 'ORV_MEM_POOL_ID__ORV_MAIN',
         'fs_client': 'ORV_MEM_POOL_ID__ORV_FS_CLIENT', 'sam': 'ORV_MEM_POOL_ID__ORV_SAM'}


class DescError(Exception):
    pass


def round4(n):
    return (n + 3) & ~3


def align_up(n, a):
    return (n + a - 1) // a * a


class Type:
    """A wire type. kind: scalar, farray, record, array, union, alias, extern."""

    def __init__(self, name, kind, opts, where):
        self.name, self.kind, self.opts, self.where = name, kind, opts, where
        self.fields = []          # record: [Field]; union: arms [(value, Field)]
        self.elem = None          # farray / array element; alias target
        self.count = 0            # farray length
        self.local = True         # declared in the file being generated
        self.variable = False
        self.fails = False        # fixed codecs return a status
        self.mem = None           # (size, align) or None when unknown
        self.wire = 0             # fixed: wire size as a whole value
        self.fwire = 0            # fixed: wire size as a record field
        self.falign = 4           # wire alignment as a record field
        self.has_cmp = 'cmp' in opts
        self.has_log = 'log' in opts
        self.log_hand = opts.get('log') == 'hand'
        self.cmp_hand = opts.get('cmp') == 'hand'

    def opt(self, key, default=None):
        return self.opts.get(key, default)

    def cmp_fn(self):
        """Name of the comparison: T_cmp_full unless cmp_name= gives another."""
        r = self.real()
        return r.opts.get('cmp_name') or r.name + '_cmp_full'

    @property
    def width(self):
        return PRIMS[self.elem][0] if self.kind == 'scalar' else None

    def tag(self):
        if 'struct' in self.opts:
            return self.opts['struct']
        return (self.name[:-2] if self.name.endswith('_t') else self.name) + '_s'

    def union_tag(self):
        if 'union' in self.opts:
            return self.opts['union']
        return (self.name[:-2] if self.name.endswith('_t') else self.name) + '_u'

    def panic_name(self):
        """The union's name in its panics: panic_name=, else its union tag."""
        return self.opts.get('panic_name', self.union_tag())

    def member(self):
        """Name of a union's member holding the arms (default u)."""
        return self.opts.get('member', 'u')

    def real(self):
        t = self
        while t.kind == 'alias':
            t = t.elem
        return t


class Field:
    def __init__(self, type_, name, count=None):
        self.type, self.name, self.count = type_, name, count
        self.pad = 0              # wire-only zero bytes written before the member
        self.at = None            # expected wire offset (checked by the generator)
        self.fmt = None           # printer format: ('hex', None), ('names', TABLE), ('flags', TABLE)
        self.walign = None        # wire alignment below the type's own (align=N), else None
        self.unread = False       # written on the wire, zero after decoding (unread)
        self.nodup = False        # zero in a duplicate (nodup)
        self.alias = None         # the member's name in T_alloc's parameters under alloc_names path (as=NAME)
        self.cmp_unicode = False  # compared as unicode text, whatever its type's comparison (cmp=unicode)
        self.shape_kind = None    # (field, max, union) of an extern member's code (shape_kind=)
        self.big = False          # a scalar in network byte order on the wire (big)

    @property
    def falign(self):
        return self.walign or self.type.falign


# ---------------------------------------------------------------- parsing

TOKEN = re.compile(r'"[^"]*"|[{}]|[^\s{}]+')
# A record's member lines: pad N, or TYPE and its members, each
# NAME[N] @OFFSET align=N %FORMAT unread as=NAME cmp=unicode nodup
# shape_kind=FIELD:MAX:UNION big.
FIELD_PAD = re.compile(r'pad\s+(\d+)')
FIELD_LINE = re.compile(r'(\w+)\s+(.+)')
FIELD_ITEM = re.compile(r'\s*(\w+)(?:\[(\d+)\])?(?:\s*@(\d+))?(?:\s+align=(\d+))?'
                        r'(?:\s*%(hex|text|names|flags|valname)(?:=(\w+))?)?(\s+unread)?(?:\s+as=(\w+))?'
                        r'(\s+cmp=unicode)?(\s+nodup)?(?:\s+shape_kind=([\w.]+):(\d+):(\w+))?(\s+big)?\s*')


def parse_opts(words, where):
    opts = {}
    for w in words:
        key, _, val = w.partition('=')
        if key not in KNOWN_OPTS:
            raise DescError('%s: unknown option %r' % (where, w))
        opts[key] = val if val else True
    return opts


def logical_lines(path):
    """The declarations of a description: comments stripped, a line ending
    in a comma joined with the next; [(first line number, text)]. A run
    reads its own description twice (its form, then its declarations):
    each file's lines are kept for the run, which changes no file it reads."""
    known = READ_LINES.get(path)
    if known is None:
        known = READ_LINES[path] = read_logical_lines(path)
    return known


READ_LINES = {}


def read_logical_lines(path):
    with open(path) as f:
        lines = f.read().split('\n')
    logical, buf, start = [], '', 0
    for no, line in enumerate(lines, 1):
        line = line.split('#', 1)[0].strip()
        if not buf:
            start = no
        buf = (buf + ' ' + line).strip()
        if buf.endswith(','):
            continue
        if buf:
            logical.append((start, buf))
        buf = ''
    return logical


def read_declarations(root, rel, deps):
    """The declarations of a file: (where, words, body), body being the
    logical lines between a trailing { and its } (None without one)."""
    path = os.path.join(root, rel)
    deps.append(path)
    logical = logical_lines(path)
    i = 0
    while i < len(logical):
        no, text = logical[i]
        where = '%s:%d' % (rel, no)
        words = TOKEN.findall(text)
        i += 1
        body = None
        if words[-1] == '{':
            words = words[:-1]
            body = []
            while i < len(logical) and logical[i][1] != '}':
                body.append(logical[i])
                i += 1
            if i == len(logical):
                raise DescError('%s: missing }' % where)
            i += 1
        yield where, words, body


class Description:
    def __init__(self, root):
        self.root = root
        self.types = {}
        self.order = []          # local types in declaration order
        self.includes = []       # hand-written headers
        self.imports = []        # description files (relative to root)
        self.deps = []
        self.tags = set()        # build tags of this generation (--tag)
        self.pool = 'main'       # memory pool of the families (pool declaration)
        self.layout = 'restart'  # default layout of variable records (layout declaration)
        self.file_layouts = {}   # the layout declaration of each loaded file, imported ones too
        self.otw_short = False   # records' wire types also named NAME_otw_t for NAME_t (otw_names short)
        self.alloc_path = False  # T_alloc parameters named after the C member path (alloc_names path)
        self.short_core = False  # a measure past the end keeps the core size found (short_core)
        self.mem_only = False    # the memory families alone are compiled, over another build's codecs (--mem-only)

    def lookup(self, name, where):
        if name not in self.types:
            raise DescError('%s: unknown type %r (declare it first)' % (where, name))
        return self.types[name]

    def load(self, rel, local):
        for where, words, body in read_declarations(self.root, rel, self.deps):
            self.declare(words, body, rel, where, local)

    def declare(self, words, body, rel, where, local):
        kw = words[0]
        if kw == 'include':
            if local:
                self.includes.append(words[1].strip('"'))
            return
        if kw == 'import':
            target = words[1].strip('"')
            if target not in self.imports:
                self.imports.append(target)
                self.load(target, False)
            return
        if kw == 'pool':
            if local:
                self.pool = select_pool(words[1:], self.tags, where)
            return
        if kw == 'otw_names':
            if len(words) != 2 or words[1] != 'short':
                raise DescError('%s: expected otw_names short' % where)
            if local:
                self.otw_short = True
            return
        if kw == 'alloc_names':
            if len(words) != 2 or words[1] != 'path':
                raise DescError('%s: expected alloc_names path' % where)
            if local:
                self.alloc_path = True
            return
        if kw == 'short_core':
            if len(words) != 1:
                raise DescError('%s: short_core takes no arguments' % where)
            if local:
                self.short_core = True
            return
        if kw == 'layout':
            if len(words) != 2 or words[1] not in ('restart', 'static'):
                raise DescError('%s: layout is restart or static' % where)
            self.file_layouts[rel] = words[1]
            if local:
                self.layout = words[1]
            return
        if len(words) < 2:
            raise DescError('%s: expected a declaration' % where)
        name = words[1]
        if name in self.types:
            raise DescError('%s: %s declared twice' % (where, name))
        if kw == 'scalar':
            t = Type(name, 'scalar', parse_opts(words[3:], where), where)
            if words[2] not in PRIMS:
                raise DescError('%s: unknown base %r' % (where, words[2]))
            t.elem = words[2]
        elif kw == 'fixed':
            m = re.fullmatch(r'(\w+)\[(\d+)\]', words[2])
            if not m:
                raise DescError('%s: expected ELEM[N]' % where)
            t = Type(name, 'farray', parse_opts(words[3:], where), where)
            t.elem, t.count = self.lookup(m.group(1), where).real(), int(m.group(2))
            if t.elem.kind != 'scalar':
                raise DescError('%s: fixed arrays hold scalars' % where)
        elif kw == 'alias':
            t = Type(name, 'alias', parse_opts(words[3:], where), where)
            t.elem = self.lookup(words[2], where)
            if set(t.opts) - {'own_mem'} or ('own_mem' in t.opts and 'mem' not in t.elem.real().opts):
                raise DescError('%s: an alias takes only own_mem, for a type with mem' % where)
        elif kw == 'array':
            t = Type(name, 'array', parse_opts(words[3:], where), where)
            t.elem = self.lookup(words[2], where)
            if 'max' not in t.opts:
                raise DescError('%s: an array needs max=N' % where)
            if t.opts.get('shape', 'count') != 'count':
                raise DescError('%s: an array\'s shape option is shape=count' % where)
        elif kw == 'record':
            t = Type(name, 'record', parse_opts(words[2:], where), where)
            # An imported record keeps its own file's layout (its wire size
            # and offsets are that file's).
            t.layout = t.opts.get('layout', self.file_layouts.get(rel, 'restart'))
            if t.layout not in ('restart', 'static'):
                raise DescError('%s: layout is restart or static' % where)
            t.tail = 0
            for no, text in body or []:
                self.parse_field(t, text, '%s:%d' % (rel, no))
            t.tail += t.pending_pad if hasattr(t, 'pending_pad') else 0
            t.tail += int(t.opts.get('tail', 0))
        elif kw == 'union':
            if words[2] not in ('compact', 'slotted'):
                raise DescError('%s: union is compact or slotted' % where)
            t = Type(name, 'union', parse_opts(words[4:], where), where)
            t.encoding = words[2]
            t.disc = self.lookup(words[3], where).real()
            for no, text in body or []:
                w = text.split()
                am = re.fullmatch(r'(\w+)(?:\[(\d+)\])?', w[2]) if len(w) == 3 else None
                if not am:
                    raise DescError('%s:%d: expected VALUE TYPE NAME or VALUE TYPE NAME[N]' % (rel, no))
                ftype = self.lookup(w[1], where)
                shared = [f for _, f in t.fields if f.name == am.group(1)]
                if shared:
                    # Several discriminants select one arm: one member, a case each.
                    if shared[0].type is not ftype or am.group(2):
                        raise DescError('%s:%d: arm %s is declared again with another type' % (rel, no, am.group(1)))
                    f = shared[0]
                elif am.group(2):
                    f = self.inline_array(ftype, am.group(1), int(am.group(2)), '%s:%d' % (rel, no))
                else:
                    f = Field(ftype, am.group(1))
                t.fields.append((int(w[0], 0), f))
            if 'head' in t.opts and t.encoding != 'compact':
                raise DescError('%s: head is an option of compact unions' % where)
        elif kw == 'extern':
            t = Type(name, 'extern', parse_opts(words[2:], where), where)
        else:
            raise DescError('%s: unknown declaration %r' % (where, kw))
        if 'unset_copies' in t.opts and 'mem' not in t.opts:
            raise DescError('%s: unset_copies is an option of a type with mem' % where)
        if 'free_past_max' in t.opts and t.kind != 'array':
            raise DescError('%s: free_past_max is an option of counted arrays' % where)
        if t.opts.get('pool', 'main') not in POOLS:
            raise DescError('%s: unknown pool %r (one of %s)' % (where, t.opts['pool'], ', '.join(sorted(POOLS))))
        t.local = local
        t.alloc_path = self.alloc_path and local
        self.types[name] = t
        if local:
            self.order.append(t)
        self.measure(t)

    def parse_field(self, rec, text, where):
        pm = FIELD_PAD.fullmatch(text)
        if pm:
            # Wire-only zero bytes: no member in memory, skipped when read.
            rec.pending_pad = getattr(rec, 'pending_pad', 0) + int(pm.group(1))
            return
        m = FIELD_LINE.fullmatch(text)
        if not m:
            raise DescError('%s: expected TYPE NAME[, NAME...]' % where)
        ftype = self.lookup(m.group(1), where)
        for item in m.group(2).split(','):
            fm = FIELD_ITEM.fullmatch(item)
            if not fm:
                raise DescError('%s: bad field %r' % (where, item))
            g = (None,) + fm.groups()     # g[N] is group N (one call for the fourteen)
            if g[2]:
                f = self.inline_array(ftype, g[1], int(g[2]), where)
            else:
                f = Field(ftype, g[1])
            f.pad, rec.pending_pad = getattr(rec, 'pending_pad', 0), 0
            f.at = int(g[3]) if g[3] else None
            if g[4]:
                # A scalar the peer packs at a smaller alignment than its width.
                a = int(g[4])
                if f.type.real().kind != 'scalar' or a not in (1, 2, 4) or a >= f.type.falign:
                    raise DescError('%s: align=N (1, 2 or 4) lowers the wire alignment of a wider scalar' % where)
                f.walign = a
            f.fmt = (g[5], g[6]) if g[5] else None
            if g[7]:
                # A value that is the receiver's own: sent as it is, never taken from a peer.
                if f.type.real().kind != 'scalar':
                    raise DescError('%s: unread marks a scalar member' % where)
                f.unread = True
            f.alias = g[8]
            if g[10]:
                # A value that says how this record's own bytes were allocated:
                # a duplicate's bytes lie in the duplicate's block.
                if f.type.real().kind != 'scalar':
                    raise DescError('%s: nodup marks a scalar member' % where)
                f.nodup = True
            if g[11]:
                # The code of a hand-coded (extern) member's own union: an
                # allocation argument of its holders, checked against MAX.
                # FIELD may be a path (addr.type), through a record member
                # to the extern inside it.
                if f.type.real().kind not in ('extern', 'record') or \
                        (f.type.real().kind == 'record' and '.' not in g[11]):
                    raise DescError('%s: shape_kind=FIELD:MAX:UNION marks an extern member '
                                    '(or a record, with FIELD the path to the extern\'s code)' % where)
                f.shape_kind = (g[11], int(g[12]), g[13])
            if g[14]:
                # A scalar the wire carries most significant byte first.
                if f.type.real().kind != 'scalar' or f.type.real().mem[0] < 2 or f.unread or g[2]:
                    raise DescError('%s: big marks a scalar member of 2, 4 or 8 bytes (not unread)' % where)
                f.big = True
            kind = f.type.real().kind
            if g[9]:
                # A name compared as unicode text, its path the member's name alone.
                if kind != 'farray' or f.type.real().elem.mem[0] != 1:
                    raise DescError('%s: cmp=unicode compares a fixed array of bytes' % where)
                f.cmp_unicode = True
            if f.fmt and (f.fmt[0] in ('names', 'flags', 'valname')) != bool(f.fmt[1]):
                raise DescError('%s: %%names and %%flags name a table (%%names=TABLE), %%valname a function' % where)
            if f.fmt and f.fmt[0] == 'text':
                if kind != 'farray' or f.type.real().elem.mem[0] != 1:
                    raise DescError('%s: %%text formats a fixed array of bytes' % where)
            elif f.fmt and kind != 'scalar' and not (kind == 'rarray' and f.fmt[0] == 'names'):
                raise DescError('%s: %%hex, %%names=TABLE and %%flags=TABLE format scalar members; %%names=TABLE '
                                'also names the elements of a fixed count of records' % where)
            f.where = where
            rec.fields.append(f)

    def inline_array(self, ftype, name, count, where):
        """A member TYPE name[N] of a record or a union arm: a fixed array of
        a scalar, or a fixed count of fixed-size records back to back."""
        r = ftype.real()
        if r.kind == 'record' and not r.variable:
            arr = Type('%s[%d]' % (ftype.name, count), 'rarray', {}, where)
            arr.elem = ftype
        elif r.kind == 'scalar':
            arr = Type('%s[%d]' % (ftype.name, count), 'farray', {}, where)
            arr.elem = r
        else:
            raise DescError('%s: inline arrays hold scalars or fixed-size records' % where)
        if count < 1:
            raise DescError('%s: an inline array holds at least one element' % where)
        arr.count = count
        self.measure(arr)
        return Field(arr, name, count)

    # Wire and memory sizes (the memory model is checked by static_asserts).
    def measure(self, t):
        k = t.kind
        if k == 'scalar':
            w = PRIMS[t.elem][0]
            t.mem, t.fwire, t.falign, t.wire = (w, w), w, w, max(4, w)
        elif k == 'farray':
            w = PRIMS[t.elem.elem][0]
            t.mem = (w * t.count, w)
            t.fwire = t.wire = round4(w * t.count)
            t.falign = w
        elif k == 'rarray':
            r = t.elem.real()
            if r.mem is None:
                raise DescError('%s: the memory size of %s is unknown' % (t.where, r.name))
            t.mem = (r.mem[0] * t.count, r.mem[1])
            t.fwire = t.wire = r.wire * t.count
            t.falign, t.fails = 4, r.fails
        elif k == 'alias':
            e = t.elem
            for a in ('variable', 'fails', 'mem', 'wire', 'fwire', 'falign', 'has_cmp', 'has_log'):
                setattr(t, a, getattr(e, a))
        elif k == 'array':
            t.variable, t.mem = True, (16, 8)
            e = t.elem.real()
            if 'shape' in t.opts and e.variable:
                raise DescError('%s: shape=count needs fixed-size elements' % t.where)
            if e.kind == 'farray' and e.wire != e.mem[0]:
                raise DescError('%s: counted arrays of fixed arrays need a whole number of wire words' % t.where)
        elif k == 'extern':
            t.fails = 'fails' in t.opts
            if 'memory' in t.opts:
                # The hand-written record's size and alignment, asserted by
                # the output: its holders' members get known offsets.
                mm = re.fullmatch(r'(\d+):(\d+)', str(t.opts['memory']))
                if not mm:
                    raise DescError('%s: memory=SIZE:ALIGN' % t.where)
                t.mem = (int(mm.group(1)), int(mm.group(2)))
            if 'size' in t.opts:
                t.wire = t.fwire = int(t.opts['size'])
            else:
                t.variable = True
        elif k == 'record':
            t.variable = any(f.type.variable for f in t.fields)
            if not t.variable and any(f.nodup for f in t.fields):
                raise DescError('%s: nodup marks a member of a variable record' % t.name)
            t.fails = any(f.type.fails for f in t.fields)
            off, al, known = 0, 1, True
            for f in t.fields:
                if f.type.mem is None:
                    known = False
                    continue
                s, a = f.type.mem
                off = align_up(off, a)
                f.moff = off if known else None
                off += s
                al = max(al, a)
            for f in t.fields:
                if not hasattr(f, 'moff'):
                    f.moff = None
            t.mem = (align_up(off, al), al) if known else None
            check_offsets(t)
            if not t.variable:
                t.wire = t.fwire = static_size(t)
            if 'wire' in t.opts:
                size = static_size(t) if t.variable and t.layout == 'static' else t.wire
                if not t.variable or t.layout == 'static':
                    if size != int(t.opts['wire']):
                        raise DescError('%s: %s is %d wire bytes, not %s' % (t.where, t.name, size, t.opts['wire']))
        elif k == 'union':
            d = PRIMS[t.disc.elem][0]
            arms = [f for _, f in t.fields]
            t.variable = t.encoding == 'compact' and True
            t.fails = t.encoding == 'slotted'
            if any(f.type.mem is None for f in arms):
                t.mem, t.uoff = None, None
            else:
                ua = max([f.type.mem[1] for f in arms] + [1])
                us = align_up(max([f.type.mem[0] for f in arms] + [0]), ua)
                t.uoff = align_up(d + int(t.opts.get('pad', 0)), ua)
                al = max(ua, d)
                t.mem = (align_up(t.uoff + us, al), al)
            if t.encoding == 'slotted':
                if any(f.type.variable for f in arms):
                    raise DescError('%s: slotted arms must be fixed-size' % t.where)
                t.wire = t.fwire = round4(4 + max(arm_wire(f.type) for f in arms))


def select_pool(words, tags, where):
    """pool NAME [TAG=NAME...]: the pool of this build (the first tag that matches wins)."""
    if not words:
        raise DescError('%s: expected pool NAME [TAG=NAME...]' % where)
    chosen = words[0]
    for w in words[1:]:
        tag, _, name = w.partition('=')
        if not name:
            raise DescError('%s: expected TAG=NAME, got %r' % (where, w))
        if tag in tags:
            chosen = name
            break
    for w in [words[0]] + [x.partition('=')[2] for x in words[1:]]:
        if w not in POOLS:
            raise DescError('%s: unknown pool %r (one of %s)' % (where, w, ', '.join(sorted(POOLS))))
    return chosen


def static_offsets(r):
    """[(field, wire offset)] of a record in its static layout: every variable
    member takes no room and starts at a multiple of 4; pads are kept. Kept
    on the record once measured (every plan of a holder asks again)."""
    known = getattr(r, 'static_plan', None)
    if known is None:
        off, out = 0, []
        for f in r.fields:
            off += f.pad
            off = align_up(off, 4 if f.type.variable else f.falign)
            out.append((f, off))
            off += 0 if f.type.variable else f.type.fwire
        known = r.static_plan = (out, off + r.tail)
    return known


def static_size(r):
    return round4(static_offsets(r)[1])


def check_offsets(r):
    """The offsets a description asserts (TYPE name @N): static offsets for
    fixed and static-layout records, offsets from the run's start after a
    variable member for restart-layout ones."""
    if all(f.at is None for f in r.fields):
        return
    if r.variable and r.layout == 'restart':
        off, got = 0, []
        for f in r.fields:
            off = align_up(off + f.pad, f.falign)
            got.append((f, off))
            off = 0 if f.type.variable else off + f.type.fwire
    else:
        got = static_offsets(r)[0]
    for f, off in got:
        if f.at is not None and f.at != off:
            raise DescError('%s: %s.%s lies at wire offset %d, not %d' % (f.where, r.name, f.name, off, f.at))


def member_decl(f):
    """The C declaration of a record member or union arm."""
    if f.count is not None:
        return '%s %s[%d]' % (f.type.elem.name, f.name, f.count)
    return '%s %s' % (f.type.name, f.name)


def copy_member(dst, src, f):
    """A statement copying member f (inline arrays are not assignable)."""
    if f.count is not None:
        return 'memcpy(&%s, &%s, sizeof(%s));' % (dst, src, dst)
    return '%s = %s;' % (dst, src)


def unique_arms(u):
    """A union's arms in declaration order, each once (several
    discriminants may select one arm)."""
    out = []
    for _, f in u.fields:
        if all(f is not g for g in out):
            out.append(f)
    return out


def arm_wire(t):
    """Wire size of a fixed type written as a whole value (union arms)."""
    return t.real().wire


def max_wire(t):
    """An upper bound of the wire bytes of a value of t, None when it has
    none (an extern codec without size=). Every member and element is given
    up to 7 bytes of alignment: the bound may be loose, never short."""
    r = t.real()
    if not r.variable:
        return max(r.wire, r.fwire)
    if r.kind == 'array':
        e = max_wire(r.elem)
        return None if e is None else 4 + int(r.opt('max'), 0) * (e + 7) + 3
    if r.kind == 'record':
        parts = [max_wire(f.type) for f in r.fields]
        if None in parts:
            return None
        return sum(f.pad + m + 7 for f, m in zip(r.fields, parts)) + r.tail + 8
    if r.kind == 'union':
        arms = [max_wire(f.type) for _, f in r.fields]
        if None in arms:
            return None
        return 4 + int(r.opts.get('pad', 0)) + max(arms + [0]) + 8
    return None


# ---------------------------------------------------------------- layout plans
#
# A plan lists how the fixed part of a value maps to the wire: copy leaves
# (wire offset, memory path, memory offset or None, bytes) and call leaves
# (wire offset, memory path, type) for members with codecs of their own.

def leaves(t, woff, path, moff, own=False):
    """own: the plan of t's own codec (a fail_clears record's members,
    which its holders call it for)."""
    r = t.real()
    if r.kind == 'scalar':
        return [('copy', woff, path, moff, r.mem[0])]
    if r.kind == 'farray':
        return [('copy', woff, path, moff, r.mem[0])]
    if r.kind == 'rarray':
        e, out = r.elem, []
        for i in range(r.count):
            out += leaves(e, woff + i * e.real().wire, '%s[%d]' % (path, i),
                          None if moff is None else moff + i * e.real().mem[0])
        return out
    if r.kind == 'record' and not r.variable and (own or 'fail_clears' not in r.opts):
        # Taken member by member into its holder's codec; a fail_clears
        # record keeps its own codec (its failure rule is its own).
        out = []
        for f, fw in record_offsets(r):
            sub = (path + '.' if path else '') + f.name
            out += unread(f, leaves(f.type, woff + fw, sub, None if moff is None or f.moff is None else moff + f.moff))
        return out
    return [('call', woff, path, moff, t)]


def unread(f, plan):
    """An unread member's copies become 'wcopy': written like a copy, zeroed
    when read; a big member's copy becomes 'bcopy': its bytes reversed both
    ways."""
    if f.big:
        return [('bcopy',) + leaf[1:] for leaf in plan]
    return [('wcopy',) + leaf[1:] for leaf in plan] if f.unread else plan


def record_offsets(r):
    return static_offsets(r)[0]


def merge(plan):
    out = []
    for leaf in plan:
        if out and leaf[0] == 'copy' and out[-1][0] == 'copy':
            k, w, p, m, n = out[-1]
            if w + n == leaf[1] and m is not None and leaf[3] is not None and m + n == leaf[3]:
                out[-1] = (k, w, p, m, n + leaf[4])
                continue
        out.append(leaf)
    return out


def gaps(plan, total):
    """[(wire offset, bytes)] of the runs of the first total wire bytes that
    no leaf of plan writes."""
    covered = [False] * total
    for leaf in plan:
        n = leaf[4] if leaf[0] in COPIES else leaf[4].real().fwire
        end = min(leaf[1] + n, total)
        if end > leaf[1]:
            covered[leaf[1]:end] = [True] * (end - leaf[1])
    out, i = [], 0
    while i < total:
        try:
            i = covered.index(False, i)
        except ValueError:
            break
        try:
            j = covered.index(True, i)
        except ValueError:
            j = total
        out.append((i, j - i))
        i = j
    return out


def mem_ref(base, path, moff, const):
    if moff is not None:
        cast = 'const orv_uint8_t *' if const else 'orv_uint8_t *'
        return '(%s)(%s) + %d' % (cast, base, moff) if moff else '(%s)(%s)' % (cast, base)
    return '&(%s)->%s' % (base, path) if path else '(%s)' % base


COPIES = ('copy', 'wcopy', 'bcopy')


def emit_put(plan, total, out, src, ret):
    """Code writing plan (whose wire size is total) from record *src to out."""
    lines, gs = [], dict(gaps(plan, total))
    # A byte or half-word at a multiple of 4 whose slot the zero gap after
    # it fills goes out as one zero-extended word (one store, not a store
    # of the value and one or two of zeros).
    widened = set()
    for leaf in plan:
        w, n = leaf[1], leaf[4]
        if leaf[0] in COPIES and n in (1, 2) and w % 4 == 0 and gs.get(w + n, 0) >= 4 - n:
            rest = gs.pop(w + n) - (4 - n)
            if rest:
                gs[w + 4] = rest
            widened.add(w)
    for w, n in sorted(gs.items()):
        lines.append('memset(%s + %d, 0, %d);' % (out, w, n))
    for leaf in plan:
        if leaf[0] == 'bcopy':
            _, w, p, m, n = leaf
            lines.append('orv_codec_put_big<%d, %d>(%s + %d, %s);'
                         % (n, 4 if w in widened else n, out, w, mem_ref(src, p, m, True)))
        elif leaf[0] in COPIES and leaf[1] in widened:
            _, w, p, m, n = leaf
            lines.append('{ orv_uint32_t word_ = 0; memcpy(&word_, %s, %d); memcpy(%s + %d, &word_, 4); }'
                         % (mem_ref(src, p, m, True), n, out, w))
        elif leaf[0] in COPIES:
            _, w, p, m, n = leaf
            lines.append('memcpy(%s + %d, %s, %d);' % (out, w, mem_ref(src, p, m, True), n))
        else:
            _, w, p, m, t = leaf
            call = '%s_marshall(%s, %s + %d)' % (t.name, '&(%s)->%s' % (src, p) if p else src, out, w)
            lines.append(check(call, t.fails, ret))
    return lines


def mem_padding(plan, mem_size):
    """The memory offsets of a record (laid out by the generator, mem_size
    bytes) that no member covers, or an empty set when a member's place or
    size is unknown."""
    covered = [False] * mem_size
    for leaf in plan:
        n = leaf[4] if leaf[0] in COPIES else (leaf[4].real().mem or (None,))[0]
        if leaf[3] is None or n is None:
            return set()
        for i in range(leaf[3], min(leaf[3] + n, mem_size)):
            covered[i] = True
    return {i for i in range(mem_size) if not covered[i]}


def own_layout(t):
    """The memory size of a fixed record whose struct the generator lays
    out (so that its padding is known to be padding), else None."""
    r = t.real()
    if r.kind == 'record' and not r.variable and 'defined' not in r.opts and r.mem is not None:
        return r.mem[0]
    return None


def emit_get(plan, inp, dst, ret, mem_size=None):
    """Code reading plan from in to record *dst. With the record's memory
    size (a layout the generator wrote), a byte or half-word at a multiple
    of 4 whose padding fills the word is written as one zero-extended word:
    one store, and a decoded record's padding is zero."""
    lines = []
    pad = mem_padding(plan, mem_size) if mem_size else set()
    for leaf in plan:
        _, w, p, m, n = leaf
        wide = leaf[0] in ('copy', 'bcopy') and n in (1, 2) and m is not None and m % 4 == 0 and \
            all(i in pad for i in range(m + n, m + 4))
        if leaf[0] == 'wcopy':
            lines.append('memset(%s, 0, %d);' % (mem_ref(dst, p, m, False), n))
        elif leaf[0] == 'bcopy':
            lines.append('orv_codec_get_big<%d, %d>(%s, %s + %d);' % (n, 4 if wide else n, mem_ref(dst, p, m, False),
                                                                       inp, w))
        elif leaf[0] == 'copy' and wide:
            lines.append('{ orv_uint32_t word_ = 0; memcpy(&word_, %s + %d, %d); memcpy(%s, &word_, 4); }'
                         % (inp, w, n, mem_ref(dst, p, m, False)))
        elif leaf[0] == 'copy':
            lines.append('memcpy(%s, %s + %d, %d);' % (mem_ref(dst, p, m, False), inp, w, n))
        else:
            call = '%s_unmarshall(%s + %d, %s)' % (n.name, inp, w, '&(%s)->%s' % (dst, p) if p else dst)
            lines.append(check(call, n.fails, ret))
    return lines


def check(call, fails, ret):
    if not fails:
        return call + ';'
    return '{ orv_status_t st_ = %s; if (st_ != ORV_OK) %s; }' % (call, ret('st_'))


def segments(r, mrg=merge):
    """Splits a record into fixed runs and variable members:
    [('fixed', plan, size) | ('var', Field)], fixed offsets from the run start.
    Restart layout: a run after a variable member is laid out from 0.
    Static layout: offsets are the static ones (variable members take no
    room), so gaps after a variable member keep their static positions."""
    out, plan, off, start = [], [], 0, 0
    static = r.layout == 'static'
    for f in r.fields:
        t = f.type
        off += f.pad
        if t.variable:
            size = (align_up(off, 4) if static else round4(off)) - start
            out.append(('fixed', mrg(plan), size))
            out.append(('var', f))
            plan = []
            off = start = align_up(off, 4) if static else 0
        else:
            off = align_up(off, f.falign)
            plan += unread(f, leaves(t, off - start, f.name, f.moff))
            off += t.fwire
    out.append(('fixed', mrg(plan), round4(off + r.tail) - start))
    return out


def all_leaves(r):
    plan = []
    for s in segments_raw(r):
        plan += s
    return plan


def segments_raw(r):
    return [s[1] for s in segments(r, lambda plan: plan) if s[0] == 'fixed']


def offset_asserts(t, plan):
    """static_asserts pinning the memory offsets the plan relies on: one
    leaf per member of t. A nested record's or a fixed count of records'
    other leaves follow from that one and the element's own asserts (its
    header pins its layout and size), so asserting each again in every
    holder only made the headers large (a count of 1000 records was 7000
    lines)."""
    out, seen = [], set()
    for leaf in plan:
        if leaf[3] is not None and leaf[2]:
            member = re.split(r'[.\[]', leaf[2], 1)[0]
            if member in seen:
                continue
            seen.add(member)
            out.append('static_assert(offsetof(%s, %s) == %d, "%s layout");' % (t.name, leaf[2], leaf[3], t.name))
    return out


def memcpy_able(e):
    """A fixed element whose memory record is byte for byte its wire form."""
    r = e.real()
    if r.kind == 'scalar':
        return True
    if r.kind == 'farray':
        return r.wire == r.mem[0]
    if r.kind != 'record' or r.variable or r.mem is None:
        return False
    plan = merge(leaves(e, 0, '', 0))
    return (len(plan) == 1 and plan[0][0] == 'copy' and plan[0][3] == 0 and plan[0][4] == r.wire == r.mem[0])


def elem_wire(e):
    r = e.real()
    return PRIMS[r.elem][0] if r.kind == 'scalar' else r.wire


def fixed_array_bytes(t):
    """The bytes of a counted array of fixed elements after its count, as
    C in `count`: packed scalars below 4 bytes are padded to 4."""
    ew = elem_wire(t.elem)
    if t.elem.real().kind == 'scalar' and ew < 4:
        return 'orv_codec_round4((size_t)count * %d)' % ew
    return '((size_t)count * %d)' % ew


def measured_in_place(f):
    """A member whose measure the record's takes in: a counted array of
    fixed elements (its count, its maximum, its room, its bytes)."""
    r = f.type.real() if f is not None else None
    return r is not None and r.kind == 'array' and not r.elem.variable


def absent_arm(f):
    """The code-0 arm of a member that is a compact union whose code 0 is a
    fixed value that cannot fail (an absent attribute page): (wire size,
    arm field), else None."""
    t = f.type.real()
    if t.kind != 'union' or t.encoding != 'compact':
        return None
    for v, g in t.fields:
        if v == 0 and not g.type.variable and not g.type.fails:
            return 4 + arm_wire(g.type), g
    return None


def list_arm(g):
    """The list of an arm that is a counted array of at most one record made
    of one counted array of fixed elements (an attribute list page), else
    None."""
    r = g.type.real()
    if r.kind != 'array' or not r.elem.variable or int(r.opt('max'), 0) != 1:
        return None
    e = r.elem.real()
    if e.kind != 'record':
        return None
    segs = segments(e)
    var = [s[1] for s in segs if s[0] == 'var']
    if len(var) != 1 or any(s[0] == 'fixed' and s[2] for s in segs) or not measured_in_place(var[0]):
        return None
    return var[0]


def reserved_slot(t):
    """True for a slotted union of one arm, code 0, an 8-byte value copied
    as it lies at offset 8 of a 16-byte record (a reserved page slot)."""
    t = t.real()
    if t.kind != 'union' or t.encoding != 'slotted' or len(t.fields) != 1 or t.fields[0][0] != 0:
        return False
    g = t.fields[0][1]
    if g.type.variable or g.type.fails or t.mem != (16, 8) or t.uoff != 8 or PRIMS[t.disc.elem][0] != 1:
        return False
    plan = merge(leaves(g.type, 4, t.member() + '.' + g.name, t.uoff))
    return len(plan) == 1 and plan[0][0] == 'copy' and plan[0][1] == 4 and plan[0][3] == 8 and plan[0][4] == 8


def reserved_run(plan, total):
    """True for an inline record's fixed run that is only reserved page
    slots, two or more, 12 wire bytes each."""
    return len(plan) >= 2 and all(leaf[0] not in COPIES and reserved_slot(leaf[4]) for leaf in plan) and \
        [leaf[1] for leaf in plan] == list(range(0, 12 * len(plan), 12)) and total == 12 * len(plan)


def reserved_run_when_zero(codes, fast, lines):
    """fast when every one of the codes is 0 (one test of them all), else
    lines."""
    return ['if ((%s) == 0) {' % ' | '.join(codes)] + ['    ' + x for x in fast] + ['} else {'] + \
        ['    ' + x for x in lines] + ['}']


def reserved_run_put(plan, total, out, src, ret):
    """An inline record's fixed run that is only reserved page slots, two or
    more: when every slot's code is 0 (one test of them all), each slot is
    its zero code word and its value; otherwise slot by slot as before, so
    a refused code leaves the bytes and status it did."""
    lines = emit_put(plan, total, out, src, ret)
    if not reserved_run(plan, total):
        return lines
    fast = []
    # Each slot but the last in one 16-byte store (the next slot's code
    # word over its last 4 bytes).
    for leaf in plan[:-1]:
        fast += ['orv_codec_put_absent16(%s + %d, (const orv_uint8_t *)&%s->%s + 8);' % (out, leaf[1], src, leaf[2])]
    leaf = plan[-1]
    fast += ['orv_codec_put_count(%s + %d, 0);' % (out, leaf[1]),
             'memcpy(%s + %d, (const orv_uint8_t *)&%s->%s + 8, 8);' % (out, leaf[1] + 4, src, leaf[2])]
    return reserved_run_when_zero(['%s->%s.type' % (src, leaf[2]) for leaf in plan], fast, lines)


def reserved_run_get(plan, total, inp, dst, ret):
    """The decoder's side of reserved_run_put: when every slot's code is 0
    (one test of them all), each slot's record is its zero code and its
    value in one store; otherwise slot by slot as before."""
    lines = emit_get(plan, inp, dst, ret)
    if not reserved_run(plan, total):
        return lines
    fast = ['orv_codec_get_absent16(&%s->%s, %s + %d);' % (dst, leaf[2], inp, leaf[1] + 4) for leaf in plan]
    return reserved_run_when_zero(['orv_codec_get_tag(%s + %d, 1)' % (inp, leaf[1]) for leaf in plan], fast, lines)


def one_fixed_record(g):
    """(element, its wire size) of an arm that is a counted array of at most
    one fixed element, not packed, without runs= (an attribute page's
    record), else None."""
    r = g.type.real()
    if r.kind != 'array' or r.elem.variable or int(r.opt('max'), 0) != 1 or r.opt('runs'):
        return None
    ew = elem_wire(r.elem)
    if r.elem.real().kind == 'scalar' and ew < 4:
        return None
    return r.elem, ew


def absent_pages(segs):
    """segs with each variable member that can be an absent page marked
    ('absent', field)."""
    return [('absent', g[1]) if g[0] == 'var' and absent_arm(g[1]) else g for g in segs]


def absent_page_measure(f, core, ret, apart=lambda m: m + '_otw_sizes', after=None, slow=None):
    """The measure of a page that may be absent (absent_arm), taken in an
    inline record's walk: one bounds check covers the code's slot, an
    array arm's count word and the absent arm whole; a page of code 0 is
    then one step, an arm that is a counted array of fixed elements its
    count's tests and one check of its bytes. Whatever else (a short
    buffer, another code, a count past its maximum, no room) goes through
    the page's own walk, which finds the status and core size it always
    did: nothing is counted before that walk takes over.
    With after (the walk's fast path, where the bytes of the code's slot
    and the least the pages after it take are known to be there), the slot
    is not checked, each arm's check of its bytes takes in those after
    bytes, so the page leaves them known too, and a page no arm takes goes
    to label slow, the walk from this page on."""
    u = f.type.real()
    wire, _ = absent_arm(f)
    words = max(wire, 8)
    room = lambda n: '%s + %d' % (n, after) if after else n
    # On the fast path the core size is bounded first (fast_core_bound):
    # no place there can overflow.
    place = 'orv_codec_place' if after is None else 'orv_codec_place_bounded'
    # There the slot's bytes are known to lie before the end, so the bytes
    # from an offset into it are checked from q (one add fewer), which
    # cannot wrap.
    fits = lambda off, n: 'orv_codec_fits(q, buf_end, %d + %s)' % (off, room(n)) if after is not None else \
        'orv_codec_fits(q + %d, buf_end, %s)' % (off, room(n))
    cur = core[1:] if core.startswith('&') else '*' + core
    disc = 'orv_codec_get_tag(q, %d)' % PRIMS[u.disc.elem][0]
    arms = []
    for v, g in u.fields:
        r = g.type.real()
        if v == 0 or r.kind != 'array' or r.elem.variable:
            continue
        bytes_ = fixed_array_bytes(r)
        one = one_fixed_record(g)
        if one is not None:
            # A page of one record (the usual count of a present page): its
            # bytes and room without the count's multiply.
            arms += ['    } else if (code == %du && orv_codec_get_count(q + 4) == 1 && %s &&' % (v, fits(8, str(one[1]))),
                     '               %s<%s>(%s, 1)) {' % (place, r.elem.name, core),
                     '        q += %d;' % (8 + one[1]),
                     '        taken = true;']
        arms += ['    } else if (code == %du && orv_codec_count_within(q + 4, %s_MAX, &count) &&' % (v, r.name.upper()),
                 '               %s && %s<%s>(%s, count)) {' % (fits(8, bytes_), place, r.elem.name, core),
                 '        q += 8 + %s;' % bytes_,
                 '        taken = true;']
    counted = bool(arms)
    for v, g in u.fields:
        inner = list_arm(g)
        if v == 0 or inner is None:
            continue
        # A list page: at most one record of one counted array of fixed
        # elements. Its record and then its elements are placed on a copy
        # of the core size, kept only when the page is taken whole.
        r, lst = g.type.real(), inner.type.real()
        bytes_ = fixed_array_bytes(lst).replace('count', 'elems')
        then = 'orv_codec_place<' if after is None else 'orv_codec_place_after<%s, ' % r.elem.name
        arms += ['    } else if (code == %du && orv_codec_get_count(q + 4) == 0) {' % v,
                 '        q += 8;',
                 '        taken = true;',
                 '    } else if (code == %du && orv_codec_get_count(q + 4) == 1) {' % v,
                 '        const orv_rpc_arrdim_t elems = orv_codec_get_count(q + 8);',
                 '        size_t placed = %s;' % cur,
                 '        if (elems <= %s_MAX && %s<%s>(&placed, 1) && %s%s>(&placed, elems) &&'
                 % (lst.name.upper(), place, r.elem.name, then, lst.elem.name),
                 '            %s) {' % fits(12, bytes_),
                 '            %s = placed;' % cur,
                 '            q += 12 + %s;' % bytes_,
                 '            taken = true;',
                 '        }']
    body = ['const orv_uint32_t code = %s;' % disc] + (['orv_rpc_arrdim_t count = 0;'] if counted else []) + \
        ['if (code == 0) {', '    q += %d;' % wire, '    taken = true;'] + [x[4:] for x in arms] + ['}']
    if after is not None:
        return ['{', '    bool taken = false;'] + ['    ' + x for x in body] + \
            ['    if (!taken)', '        goto %s;' % slow, '}']
    return ['{',
            '    bool taken = false;',
            '    if (orv_codec_fits(q, buf_end, %d)) {' % words] + ['        ' + x for x in body] + \
        ['    }',
         '    if (!taken) {',
         '        size_t w = 0, placed = %s;' % cur,
         '        orv_status_t st = %s(q, &placed, &w, buf_end, fn);' % apart(f.type.name),
         '        %s = placed;' % cur,
         '        if (st != ORV_OK)',
         '            ' + ret('st'),
         '        q += w;',
         '    }',
         '}']


def one_record_head(f, u, a, data, code):
    """The decoder's lines that make page f's record (union u) hold arm a, a
    counted array of one record at data, with code (0 where the record may
    yet be refused: the page's code is written after it). A 24-byte record
    of the code word at 0 and the count and pointer at 8 is two words and
    the pointer, the bytes its clear and three members' stores left."""
    rec = 'out->%s' % f.name
    arm = '%s.%s.%s' % (rec, u.member(), a.name)
    if u.mem == (24, 8) and u.uoff == 8:
        t = f.type.name
        return ['static_assert(offsetof(%s, %s.%s.size) == 8 && offsetof(%s, %s.%s.data) == 16, "one record\'s words");'
                % (t, u.member(), a.name, t, u.member(), a.name),
                'orv_codec_put_words(&%s, %d, 1);' % (rec, code),
                '%s.data = %s;' % (arm, data)]
    return ['memset(&%s, 0, sizeof(%s));' % (rec, rec), '%s.size = 1;' % arm, '%s.data = %s;' % (arm, data)] + \
        (['%s.type = %d;' % (rec, code)] if code else [])


def fast_measured(segs):
    """True for a walk of fixed runs and two or more pages that may be
    absent and nothing else (an attribute set's pages), which the measure
    takes through its fast path first."""
    return all(s[0] in ('fixed', 'absent') for s in segs) and sum(s[0] == 'absent' for s in segs) >= 2


def measure_label(i):
    return 'page_%d' % i


def record_measure_fast(segs, core, apart, slow=None):
    """The fast path of a fast_measured walk: one check that the bytes of
    every page's code slot and every fixed run are there, then pages
    without a check of their slots, each page's arm checking its own bytes
    with those of the slots and runs after it (so the next page's are
    known there too), and the fixed runs unchecked. A page no arm takes
    goes on in the walk from that page (its label), which does what it did
    from there: the fast path has taken only what that walk would have,
    counted as it would. With slow, every such page goes to that label
    instead (the whole walk, apart: it finds the same from the start)."""
    least = [s[2] if s[0] == 'fixed' else max(absent_arm(s[1])[0], 8) for s in segs]
    cur = core[1:] if core.startswith('&') else '*' + core
    bound = ' + '.join(fast_core_bound(s[1]) for s in segs if s[0] != 'fixed') or '0'
    out = []
    for i, s in enumerate(segs):
        if s[0] == 'fixed':
            if s[2]:
                out.append('q += %d;' % s[2])
            continue
        out += absent_page_measure(s[1], core, None, apart, after=sum(least[i + 1:]), slow=slow or measure_label(i))
    return ['static_assert(%s <= SIZE_MAX / 2, "the fast path\'s places cannot overflow");' % bound,
            'if (orv_codec_fits(q, buf_end, %d) && %s <= SIZE_MAX / 2) {' % (sum(least), cur)] + \
        ['    ' + x for x in out] + ['    goto measured;', '}']


def fast_core_bound(f):
    """The most core size the arms absent_page_measure's fast path takes of
    page f can add (a C++ constant): each arm's records at their maximum
    count, with their alignment's padding."""
    terms = []
    for v, g in f.type.real().fields:
        r = g.type.real()
        if v == 0 or r.kind != 'array':
            continue
        inner = list_arm(g)
        if not r.elem.variable:
            terms.append('%s_MAX * sizeof(%s) + alignof(%s)' % (r.name.upper(), r.elem.name, r.elem.name))
        elif inner is not None:
            lst = inner.type.real()
            terms.append('sizeof(%s) + alignof(%s) + %s_MAX * sizeof(%s) + alignof(%s)'
                         % (r.elem.name, r.elem.name, lst.name.upper(), lst.elem.name, lst.elem.name))
    return '(%s)' % ' + '.join('(unsigned long long)' + x for x in terms) if terms else '0ull'


def record_measure(segs, core='core', ret=lambda s: 'return %s;' % s, apart=lambda m: m + '_otw_sizes', fast=None):
    """The measure of a variable record: one bounds check per stretch of
    bytes whose length is known before it. A fixed run's check takes in
    the count word of a counted array of fixed elements after it, and that
    array's bytes check the run after it (and the next such count word):
    the same bytes are checked in the same order as member by member, so
    each failure keeps its status and the core size found before it.
    core names the core size's pointer; ret(status) is a return; fast
    False leaves out the fast path (and its labels)."""
    fast = fast_measured(segs) if fast is None else fast
    out = record_measure_fast(segs, core, apart) if fast else []
    # Bytes from q on already checked.
    checked = 0

    def ahead(i):
        """The fixed run at segs[i] and the count word of the member after it."""
        n = segs[i][2]
        if i + 1 < len(segs) and measured_in_place(segs[i + 1][1]):
            n += 4
        return n

    for i, s in enumerate(segs):
        if s[0] == 'fixed':
            need = ahead(i)
            if need > checked:
                out += ['if (!orv_codec_fits(q, buf_end, %d))' % need, '    ' + ret('ORV_E_CODEC_SHORT_DATA')]
                checked = need
            if s[2]:
                out.append('q += %d;' % s[2])
            checked -= s[2]
            continue
        f = s[1]
        if s[0] == 'absent':
            out += (['%s:' % measure_label(i)] if fast else []) + absent_page_measure(f, core, ret, apart)
            checked = 0
            continue
        if not measured_in_place(f):
            out += ['{', '    size_t w = 0;',
                    '    orv_status_t st = %s_otw_sizes(q, %s, &w, buf_end, fn);' % (f.type.name, core),
                    '    if (st != ORV_OK)', '        ' + ret('st'), '    q += w;', '}']
            checked = 0
            continue
        r = f.type.real()
        # The count word was checked with the run before; the elements'
        # room is counted before their bytes are checked (short_core).
        tail = ahead(i + 1)
        out += ['{',
                '    orv_rpc_arrdim_t count = orv_codec_get_count(q);',
                '    if (count > %s_MAX)' % r.name.upper(),
                '        ' + ret('orv_codec_too_many("%s", fn, count, %s_MAX)' % (r.name, r.name.upper())),
                '    if (!orv_codec_place<%s>(%s, count))' % (r.elem.name, core),
                '        ' + ret('ORV_E_CODEC_SHORT_DATA'),
                '    const size_t bytes = %s;' % fixed_array_bytes(r),
                '    if (!orv_codec_fits(q + 4, buf_end, bytes%s))' % (' + %d' % tail if tail else ''),
                '        ' + ret('ORV_E_CODEC_SHORT_DATA'),
                '    q += 4 + bytes;',
                '}']
        checked = tail
    if fast:
        out.append('measured:')
    return out


# ---------------------------------------------------------------- emission

class Gen:
    def __init__(self, desc, rel, split=False, own_names=()):
        self.d, self.rel, self.own_names = desc, rel, own_names
        self.h, self.c = [], []
        self.aparts = set()
        # With split, the memory family goes to a unit of its own.
        self.m = [] if split else self.c
        self.pool = POOLS[desc.pool]
        # Shape stores written once per unit (id of the unit's lines -> names),
        # and where a store's panics name their place (None: the line itself).
        self.stores, self.panic_at = {}, None
        # The fast paths of the inline records' measures, by record, for
        # their descriptors' entries.
        self.fast_measures = {}
        # A unit's own word in the names of its file-scope functions: the
        # build may compile several generated units as one (a batch), where
        # two units' stores of one type would otherwise clash.
        self.unit_words = {}
        # Answers of the recursive walks, per type (has_shape, wipes) and per
        # type, prefix and naming (shape_args).
        self.shaped, self.wiped, self.shape_arg_lists = {}, {}, {}
        self.propagate()

    # Members of a type with a comparison or printer need one too. Printers
    # are generated only for records, so only nested records get one this
    # way; a union or array inside a printed record brings its own
    # (log=hand).
    def propagate(self):
        changed = True
        while changed:
            changed = False
            for t in self.d.order:
                if t.kind == 'alias':       # its type carries the families
                    continue
                subs = self.members(t)
                for flag in ('has_cmp', 'has_log'):
                    if getattr(t, flag) and not (flag == 'has_cmp' and t.cmp_hand) and not (
                            flag == 'has_log' and t.log_hand):
                        for s in subs:
                            s = s.real()
                            if s.kind == 'rarray':      # its elements carry the families
                                s = s.elem.real()
                            if s.kind in ('scalar', 'farray') or getattr(s, flag):
                                continue
                            if flag == 'has_log' and s.kind != 'record':
                                raise DescError('%s: member type %s of a printed record has no printer (give it '
                                                'log=hand)' % (t.where, s.name))
                            if not s.local:
                                raise DescError('%s: member type %s has no %s' % (t.where, s.name, flag[4:]))
                            setattr(s, flag, True)
                            changed = True

    def inlined_walks(self, t, seen=None):
        """The variable types of this unit whose walks a flattened walk of t
        takes in: its variable members, and theirs (walks of other units
        stay calls)."""
        seen = set() if seen is None else seen
        for s in self.members(t):
            s = s.real()
            if s.variable and s.local and s.kind in ('record', 'union', 'array') and s.name not in seen:
                seen.add(s.name)
                self.inlined_walks(s, seen)
        return seen

    def foreign_runs(self, t, seen=None, found=None):
        """The arrays of fixed elements of other descriptions that t's
        flattened walks call (an attribute set's list pages: the ACL)."""
        seen = set() if seen is None else seen
        found = {} if found is None else found
        for s in self.members(t):
            s = s.real()
            if s.name in seen:
                continue
            seen.add(s.name)
            if s.kind == 'array' and not s.local and not s.elem.variable:
                found[s.name] = s
            elif s.variable and s.local and s.kind in ('record', 'union', 'array'):
                self.foreign_runs(s, seen, found)
        return found

    def local_foreign_walks(self, c, at):
        """An inline record's walks take in those of the arrays of fixed
        elements of other descriptions they reach (FOREIGN_RUN_WALKS): a
        copy of each such array's encode, decode and sizing, local to this
        unit, which the unit's walks call instead of the array's own. The
        call cost as much as a short array's work (the ACL page: 4 ns of a
        set's decode); the wire bytes and the records are the same."""
        found = {}
        for t in self.d.order:
            if t.kind == 'record' and 'inline' in t.opts:
                self.foreign_runs(t, found=found)
        if not found:
            return
        text = '\n'.join(c[at:])
        copies = []
        for name in sorted(found):
            called = [w for w in FOREIGN_RUN_WALKS if re.search(r'\b%s_%s\(' % (name, w), text)]
            if not called:
                continue
            saved, self.c = self.c, []
            try:
                self.array_var(found[name])
            finally:
                body, self.c = '\n'.join(self.c), saved
            rest = re.escape(name) + r'_(rest_\w+)\('
            for fn in body.strip('\n').split('\n\n'):
                m = re.match(r'orv_status_t (%s)_(\w+)\(' % re.escape(name), fn)
                if m and m.group(2) in called:
                    fn = 'static inline ' + fn.replace(m.group(0), 'orv_status_t %s_local_%s(' % (name, m.group(2)), 1)
                elif not re.match(r'static ORV_CODEC_APART orv_status_t ' + rest, fn):
                    continue
                # The elements a runs= array's kernel left, walked apart.
                copies.append(re.sub(r'\b' + rest, name + r'_local_\1(', fn).rstrip('\n') + '\n')
            text = re.sub(r'\b%s_(%s)\(' % (re.escape(name), '|'.join(called)), name + r'_local_\1(', text)
        if copies:
            c[at:] = ['/* Walks of other descriptions taken into this unit\'s inline records. */'] + copies + \
                [text]

    def walk_weight(self, t):
        """The members and arms of t's walk and of every walk a flattened
        walk of t takes in: how much code the copy costs."""
        def own(u):
            u = u.real()
            return len(u.fields) if u.kind in ('record', 'union') else 1
        by_name = {u.name: u for u in self.d.order}
        return own(t) + sum(own(by_name[n]) for n in self.inlined_walks(t))

    def members(self, t):
        r = t.real()
        if r.kind == 'record':
            return [f.type for f in r.fields]
        if r.kind == 'union':
            return [f.type for _, f in r.fields]
        if r.kind in ('array', 'rarray'):
            return [r.elem]
        return []

    def run(self):
        base = os.path.splitext(self.rel)[0]
        hname = base + '_wire.h'
        h, c = self.h, self.c
        h += ['/* Generated from %s by tools/orv_codegen.py: do not edit. */' % self.rel, '#pragma once', '',
              '#include <stddef.h>', '', '#include "common/orv_codec.h"']
        h += ['#include "%s"' % i for i in self.d.includes]
        h += ['#include "%s_wire.h"' % os.path.splitext(i)[0] for i in self.d.imports]
        h.append('')
        head = ['/* Generated from %s by tools/orv_codegen.py: do not edit. */' % self.rel,
                '#include "%s"' % hname, '', '#include "common/orv_assert.h"', '#include "common/orv_error.h"']
        if any(t.kind == 'farray' and t.opts.get('cmp') == 'unicode' for t in self.d.order) or any(
                f.cmp_unicode for t in self.d.order if t.kind == 'record' for f in t.fields):
            head.append('#include "common/orv_unicode.h"')
        head.append('')
        c += head
        stem = os.path.basename(base)
        self.unit_words[id(c)] = stem
        if self.m is not c:
            self.m += head
            self.unit_words[id(self.m)] = stem + '_mem'
        # unit=NAME: the unit's lines, codecs and memory families alike; the
        # build names each unit it compiles (--unit), written even when empty.
        own = {name: list(head) for name in self.own_names}
        self.unit_words.update((id(lines), name) for name, lines in own.items())
        for t in self.d.order:
            if 'unit' not in t.opts:
                getattr(self, 'emit_' + t.kind)(t)
                continue
            if t.opts['unit'] not in own:
                raise DescError('%s: unit %s is not one the build compiles (--unit)' % (t.where, t.opts['unit']))
            saved = self.c, self.m
            self.c = self.m = own.setdefault(t.opts['unit'], list(head))
            try:
                getattr(self, 'emit_' + t.kind)(t)
            finally:
                self.c, self.m = saved
        self.local_foreign_walks(c, len(head))
        units = ['\n'.join(c) + '\n'] + (['\n'.join(self.m) + '\n'] if self.m is not c else [])
        self.own_units = {name: '\n'.join(lines) + '\n' for name, lines in own.items()}
        return '\n'.join(h) + '\n', units

    def holds_family(self, t):
        """tags=T+T on a type: a tagged build holds the memory families of
        the types naming one of its tags (all of them when no type names one);
        a type without a family of its own keeps its shape for the others."""
        if 'mem' not in t.opts or not self.d.tags or not any('tags' in u.opts for u in self.d.order):
            return True
        return bool(set(t.opts.get('tags', '').split('+')) & self.d.tags)

    def memory_families(self, t):
        """T_shape and the memory family, into the memory unit."""
        if not self.holds_family(t):
            return
        codec, self.c = self.c, self.m
        try:
            self.shape_fn(t)
            self.mem_family(t)
        finally:
            self.c = codec

    # ---- per kind

    def emit_scalar(self, t):
        n, ctype, _ = PRIMS[t.elem]
        h = self.h
        if 'defined' not in t.opts:
            h.append('typedef %s %s;' % (ctype, t.name))
        h.append('typedef orv_otw_t %s_otw_t[%d];' % (t.name, t.wire))
        pad = '' if t.wire == n else ' memset(out + %d, 0, %d);' % (n, t.wire - n)
        h.append('inline void %s_marshall(const %s *in, %s_otw_t out) { memcpy(out, in, %d);%s }'
                 % (t.name, t.name, t.name, n, pad))
        h.append('inline void %s_unmarshall(const %s_otw_t in, %s *out) { memcpy(out, in, %d); }'
                 % (t.name, t.name, t.name, n))
        self.desc(t)
        h.append('')

    def emit_farray(self, t):
        h = self.h
        if 'defined' not in t.opts:
            h.append('typedef %s %s[%d];' % (t.elem.name, t.name, t.count))
        h.append('static_assert(sizeof(%s) == %d, "%s layout");' % (t.name, t.mem[0], t.name))
        self.fixed_codecs(t, [('copy', 0, '', 0, t.mem[0])])
        if t.opts.get('cmp') == 'unicode':
            # A tagged unicode name: ordered as text, no difference path.
            sig = ('orv_status_t %s(const %s *item1, const %s *item2, int *cmp, char *diffbuf, size_t diffbuf_len)'
                   % (t.cmp_fn(), t.name, t.name))
            h.append(sig + ';')
            self.fn_open(sig)
            self.c += ['    return orv_unicode_cmp_full((const orv_uint8_t *)*item1, (const orv_uint8_t *)*item2, '
                       'sizeof(%s), cmp, diffbuf, (orv_uint32_t)diffbuf_len);' % t.name]
            self.fn_close()
        elif t.has_cmp and not t.cmp_hand:
            self.cmp_fixed_array(t)
        self.desc(t)
        h.append('')

    def emit_alias(self, t):
        """Another name for a type: every family of the type under the new
        name, as inline wrappers (macros for the internal building blocks)."""
        e, r, h, a = t.elem, t.elem.real(), self.h, t.name
        h.append('typedef %s %s;' % (e.name, a))
        h.append('typedef %s_otw_t %s_otw_t;' % (e.name, a))
        funcs = []      # (result, name, parameters with $T for the type, arguments, function called)
        if not r.variable:
            ret = 'orv_status_t' if r.fails else 'void'
            funcs += [(ret, a + '_marshall', 'const $T *in, orv_otw_t *out', 'in, out', r.name + '_marshall'),
                      (ret, a + '_unmarshall', 'const orv_otw_t *in, $T *out', 'in, out', r.name + '_unmarshall')]
        if r.has_cmp:
            funcs.append((self.cmp_ret(r), a + '_cmp_full', 'const $T *item1, const $T *item2, int *cmp, '
                          'char *diffbuf, size_t diffbuf_len', 'item1, item2, cmp, diffbuf, diffbuf_len', r.cmp_fn()))
        if r.has_log:
            funcs.append(('void', a + '_log', 'orv_log_prio_t priority, int flags, const char *prefix, const $T *data',
                          'priority, flags, prefix, data', r.name + '_log'))
        own_mem = 'own_mem' in t.opts       # functions of its own, passing their own source locations
        # A hand-written T_alloc has its own alias.
        if 'mem' in r.opts and r.opts.get('alloc') != 'hand' and not own_mem:
            args = self.alloc_args(r)
            funcs.append(('orv_status_t', a + '_alloc', ''.join('%s%s, ' % x for x in args) + '$T **the_struct',
                          ''.join('%s, ' % nm for _, nm in args) + 'the_struct', r.name + '_alloc'))
        if 'mem' in r.opts and not own_mem:
            funcs += [
                ('orv_status_t', a + '_dup', 'const $T *src, $T **dest, size_t *size', 'src, dest, size',
                 r.name + '_dup'),
                ('orv_status_t', a + '_dup_simple', 'const $T *src, $T *dest', 'src, dest', r.name + '_dup_simple'),
                ('orv_status_t', a + '_dup_noalloc', 'const $T *src, $T **dest, void *var_data',
                 'src, dest, var_data', r.name + '_dup_noalloc'),
                ('void', a + '_free', '$T *type', 'type', self.free_name(r, r.name))]
        if 'buf' in r.opts:
            funcs += [
                ('orv_status_t', '_%s_marshall_buf' % a, 'const $T *in, orv_otw_t **marshbuf, size_t *marshbuf_sz, '
                 'const char *file, int line', 'in, marshbuf, marshbuf_sz, file, line', '_%s_marshall_buf' % r.name),
                ('orv_status_t', '_%s_unmarshall_buf' % a, 'const orv_otw_t *const *in, const orv_otw_t *in_end, '
                 '$T *out, void **marshbuf, size_t *marshbuf_sz, const char *file, int line',
                 'in, in_end, out, marshbuf, marshbuf_sz, file, line', '_%s_unmarshall_buf' % r.name)]
        for ret, name, params, args, target in funcs:
            h.append('inline %s %s(%s) { %s%s(%s); }' % (ret, name, params.replace('$T', a),
                                                         '' if ret == 'void' else 'return ', target, args))
        if 'buf' in r.opts:
            h += self.buf_macros(a)
        if r.variable:
            for fn in ('marshall_internal', 'unmarshall_internal', 'sizes', 'otw_sizes', 'dup_internal',
                       'var_data', 'get_size', 'get_size_core', 'get_size_otw_internal',
                       'get_size_otw_only_internal'):
                h.append('#define %s_%s %s_%s' % (a, fn, r.name, fn))
        if self.has_shape(r) and r.kind in ('record', 'array', 'union'):
            h.append('#define %s_shape %s_shape' % (a, r.name))
        h.append('inline const orv_codec_desc_t &%s_codec_desc = %s_codec_desc;' % (a, r.name))
        if own_mem:
            codec, self.c = self.c, self.m
            try:
                self.mem_family(r, a)
            finally:
                self.c = codec
        h.append('')

    def hand_decls(self, t):
        """Declarations of the families written by hand beside the description."""
        if t.log_hand:
            self.h.append('void %s_log(orv_log_prio_t priority, int flags, const char *prefix, const %s *data);'
                          % (t.name, t.name))
        if t.cmp_hand:
            self.h.append('%s %s(const %s *item1, const %s *item2, int *cmp, char *diffbuf, size_t diffbuf_len);'
                          % (self.cmp_ret(t), t.cmp_fn(), t.name, t.name))

    def emit_extern(self, t):
        # Hand-written: its header (an include line) declares the type and
        # codecs; a memory= layout its holders rely on is asserted.
        if t.mem is not None:
            self.h.append('static_assert(sizeof(%s) == %d && alignof(%s) == %d, "%s layout");'
                          % (t.name, t.mem[0], t.name, t.mem[1], t.name))

    def emit_record(self, t):
        h = self.h
        if 'defined' not in t.opts:
            h.append('typedef struct %s {' % t.tag())
            for f in t.fields:
                h.append('    %s;' % member_decl(f))
            h.append('} %s;' % t.name)
        if t.mem is not None:
            h.append('static_assert(sizeof(%s) == %d, "%s layout");' % (t.name, t.mem[0], t.name))
        if t.variable:
            self.var_common(t)
            self.record_var(t)
        else:
            h += offset_asserts(t, leaves(t, 0, '', 0, own=True))
            self.fixed_codecs(t, merge(leaves(t, 0, '', 0, own=True)))
        if self.d.otw_short and t.name.endswith('_t'):
            # The wire type also under the record's name with _otw_t for _t.
            h.append('typedef %s_otw_t %s_otw_t;' % (t.name, t.name[:-2]))
        if t.has_cmp and not t.cmp_hand:
            self.cmp_record(t)
        if t.has_log and not t.log_hand:
            self.log_record(t)
        self.hand_decls(t)
        self.memory_families(t)
        self.desc(t)
        h.append('')

    def emit_array(self, t):
        h = self.h
        if 'defined' not in t.opts:
            h.append('typedef struct %s {' % t.tag())
            h.append('    orv_rpc_arrdim_t size;')
            h.append('    %s *data;' % t.elem.name)
            h.append('} %s;' % t.name)
        h.append('static_assert(sizeof(%s) == 16, "%s layout");' % (t.name, t.name))
        h.append('inline constexpr orv_rpc_arrdim_t %s_MAX = %s;' % (t.name.upper(), t.opt('max')))
        self.var_common(t)
        self.array_var(t)
        if t.has_cmp and not t.cmp_hand:
            self.cmp_array(t)
        self.hand_decls(t)
        self.memory_families(t)
        self.desc(t)
        h.append('')

    def emit_union(self, t):
        h = self.h
        if 'defined' not in t.opts:
            h.append('typedef struct %s {' % t.tag())
            h.append('    %s type;' % t.disc.name)
            if 'pad' in t.opts:
                h.append('    orv_uint8_t pad[%d];' % int(t.opts['pad']))
            h.append('    union %s {' % t.union_tag())
            for f in unique_arms(t):
                h.append('        %s;' % member_decl(f))
            h.append('    } %s;' % t.member())
            h.append('} %s;' % t.name)
        if t.mem is not None:
            h.append('static_assert(sizeof(%s) == %d && offsetof(%s, %s) == %d, "%s layout");'
                     % (t.name, t.mem[0], t.name, t.member(), t.uoff, t.name))
        cases = ' '.join('case %d:' % v for v, _ in t.fields)
        h.append('inline bool %s_type_valid(orv_uint32_t type) { switch (type) { %s return true; default: '
                 'return false; } }' % (t.name, cases))
        if t.variable:
            self.var_common(t)
            self.union_compact(t)
        else:
            self.union_slotted(t)
        if t.has_cmp and not t.cmp_hand:
            self.cmp_union(t)
        if t.has_log and not t.log_hand:
            raise DescError('%s: printers of unions are written by hand (log=hand)' % t.where)
        self.hand_decls(t)
        self.memory_families(t)
        self.desc(t)
        h.append('')

    # ---- fixed-size codecs (inline in the header: they are runs of moves)

    def fixed_codecs(self, t, plan):
        h, n = self.h, t.name
        h.append('typedef orv_otw_t %s_otw_t[%d];' % (n, t.wire))
        ret = 'orv_status_t' if t.fails else 'void'
        # fail_clears: a failing member's status leaves the whole output
        # zero (the rule of the hand-written codecs such a record holds).
        clears = 'fail_clears' in t.opts
        if clears and (t.kind != 'record' or not t.fails):
            raise DescError('%s: fail_clears is an option of a fixed record whose codec fails' % t.where)
        fin = (lambda s: 'return ' + s) if t.fails else None
        put_fin = (lambda s: '{ memset(out, 0, %d); return %s; }' % (t.wire, s)) if clears else fin
        get_fin = (lambda s: '{ memset(out, 0, sizeof(*out)); return %s; }' % s) if clears else fin
        h.append('inline %s %s_marshall(const %s *in, %s_otw_t out)' % (ret, n, n, n))
        h.append('{')
        h += ['    ' + x for x in emit_put(plan, t.wire, 'out', 'in', put_fin)]
        if t.fails:
            h.append('    return ORV_OK;')
        h.append('}')
        h.append('inline %s %s_unmarshall(const %s_otw_t in, %s *out)' % (ret, n, n, n))
        h.append('{')
        h += ['    ' + x for x in emit_get(plan, 'in', 'out', get_fin, own_layout(t))]
        if t.fails:
            h.append('    return ORV_OK;')
        h.append('}')

    def union_slotted(self, t):
        h, n = self.h, t.name
        d = PRIMS[t.disc.elem][0]
        h.append('typedef orv_otw_t %s_otw_t[%d];' % (n, t.wire))
        h.append('inline orv_status_t %s_marshall(const %s *in, %s_otw_t out)' % (n, n, n))
        h.append('{')
        h.append('    memset(out, 0, %d);' % t.wire)
        h.append('    memcpy(out, &in->type, %d);' % d)
        h.append('    switch ((orv_uint32_t)in->type) {')
        for v, f in t.fields:
            plan = merge(leaves(f.type, 4, t.member() + '.' + f.name, None if t.uoff is None else t.uoff))
            h.append('    case %d:' % v)
            h += ['        ' + x for x in emit_put(plan, 0, 'out', 'in', lambda s: 'return ' + s)]
            h.append('        return ORV_OK;')
        h.append('    default:')
        h.append('        return ORV_E_CODEC_BAD_DISCRIMINATOR;')
        h.append('    }')
        h.append('}')
        h.append('inline orv_status_t %s_unmarshall(const %s_otw_t in, %s *out)' % (n, n, n))
        h.append('{')
        h.append('    %s type = 0;' % UNSIGNED[d])
        h.append('    memcpy(&type, in, %d);' % d)
        h.append('    switch (type) {')
        for v, f in t.fields:
            plan = merge(leaves(f.type, 4, t.member() + '.' + f.name, None if t.uoff is None else t.uoff))
            h.append('    case %d:' % v)
            h.append('        memset(out, 0, sizeof(*out));')
            h.append('        out->type = (%s)type;' % t.disc.name)
            h += ['        ' + x for x in emit_get(plan, 'in', 'out', lambda s: 'return ' + s)]
            h.append('        return ORV_OK;')
        h.append('    default:')
        h.append('        /* A refused record holds the tag it came with and nothing else. */')
        h.append('        memset(out, 0, sizeof(*out));')
        h.append('        out->type = (%s)type;' % t.disc.name)
        h.append('        return ORV_E_CODEC_BAD_DISCRIMINATOR;')
        h.append('    }')
        h.append('}')

    # ---- variable-size families

    def var_common(self, t):
        decls = expand(VAR_DECLS, n=t.name).strip('\n')
        if self.d.short_core:
            # A record that runs past the end still reports the core size
            # of what the measure found (the wire size stays 0).
            decls = decls.replace('orv_codec_otw_size(', 'orv_codec_otw_size_keep_core(')
        self.h.append(decls)

    def fn_open(self, sig):
        self.c += [sig, '{']

    def fn_close(self):
        self.c += ['}', '']

    def fn(self, text, **kw):
        """Appends a function from a template; $n is the type's name."""
        self.c.append(expand(text, **kw).strip('\n') + '\n')

    def apart(self, m):
        """The names of the walks of member type m as an inline record
        calls them where it does not take the member in: static thunks,
        never inlined, so the record's flattened walks hold the pages they
        take in and a call for the rest, not a copy of every page's walks
        (the fallbacks were most of the set's code and of the registers
        its walks kept across them)."""
        names = {w: m + w + '_apart' for w in APART_WALKS}
        if m not in self.aparts:
            self.aparts.add(m)
            for sig, w, args in APART_SIGS:
                head = expand(SIGS[sig], n=m).replace(m + w + '(', names[w] + '(', 1)
                assert names[w] in head, (m, w)
                head = 'static ORV_CODEC_APART ' + head
                self.c.append('%s\n{\n    return %s%s(%s);\n}\n' % (head, m, w, args))
        return names

    def record_var(self, t):
        n = t.name
        self.h.extend(offset_asserts(t, all_leaves(t)))
        put, get, sizes, otw, dup, first = [], [], [], [], [], []
        dup += ['dst->%s = 0;' % f.name for f in t.fields if f.nodup]
        fail = lambda s: 'return ' + s
        for s in segments(t):
            if s[0] == 'fixed':
                if s[2]:
                    put += emit_put(s[1], s[2], 'p', 'in', fail) + ['p += %d;' % s[2]]
                    get += emit_get(s[1], 'p', 'out', fail) + ['p += %d;' % s[2]]
                    sizes.append('*wire += %d;' % s[2])
                continue
            f, m = s[1], s[1].type.name
            put += ['st = %s_marshall_internal(&in->%s, &p, size - (size_t)(p - *out), &n);' % (m, f.name),
                    'if (st != ORV_OK)', '    return st;', 'p += n;']
            get += ['st = %s_unmarshall_internal(&p, &out->%s, b + used, size - used, &n, &k);' % (m, f.name),
                    'if (st != ORV_OK)', '    return st;', 'p += n;', 'used += k;']
            sizes += ['st = %s_sizes(&var->%s, &w, core, fn);' % (m, f.name), 'if (st != ORV_OK)', '    return st;',
                      'if (!orv_codec_add(wire, 1, w))', '    return ORV_E_CODEC_ARRAY_MAX;']
            # A refused union stops the copy: the variable members after it
            # are cleared, not left on the source's parts.
            later = [g.name for g in t.fields[t.fields.index(f) + 1:] if g.type.variable]
            dup += ['st = %s_dup_internal(&src->%s, &dst->%s, b + used, &k);' % (m, f.name, f.name)]
            if later:
                dup += ['if (st != ORV_OK) {'] + ['    orv_codec_unplaced(&dst->%s);' % g for g in later] + \
                       ['    return st;', '}']
            else:
                dup += ['if (st != ORV_OK)', '    return st;']
            dup.append('used += k;')
            first += ['if ((first = %s_var_data(&var->%s)) != nullptr)' % (m, f.name), '    return first;']
        otw = record_measure(segments(t))
        tmpl = RECORD_VAR
        if 'inline' in t.opts:
            # The sums of an inline record's sizing and measure are locals
            # (written back on every return): through the pointers, each
            # member's store of the core size could alias the wire size,
            # so with the members' walks taken in every page reloaded and
            # stored both, a chain of store forwards through the set.
            # Every walk takes an absent page (code 0, a fixed value) in one
            # step: one test of the code, its arm written, added or decoded
            # in place (the decoded record in two stores, not a clear and
            # the arm over it); a list page of one record is walked without
            # the page's loop over its records; any other code through the
            # page's walks. The encoder writes and the decoder reads a run of
            # reserved slots after one test of all their codes; the measure
            # takes the pages through its fast path (record_measure_fast).
            # Where the members' wire sizes have a bound that no sum of
            # them can overflow (each page's walk refuses a count past its
            # maximum), the sizing adds them unchecked, and starts from the
            # fixed runs' and the absent pages' sizes: an absent page is
            # then its code's test alone, a present one adds what it takes
            # past its absent size. A failure hands back the sum of what
            # came before it, as it did (less what was counted ahead).
            segs = absent_pages(segments(t))
            bounds = [s[2] if s[0] == 'fixed' else max_wire(s[1].type) for s in segs]
            bounded = None not in bounds and sum(bounds) < 1 << 31
            ahead = lambda s: (s[2] if s[0] == 'fixed' else absent_arm(s[1])[0] if s[0] == 'absent' else 0) \
                if bounded else 0
            rest = [sum(ahead(x) for x in segs)]
            presum = rest[0]
            add = lambda v, minus=0: 'acc += %s;' % v if not minus else 'acc += %s - %d;' % (v, minus)
            put, sizes = [], []
            w_ret = lambda s: '{ *wire = acc%s; *core = c; return %s; }' % (' - %d' % rest[0] if rest[0] else '', s)
            absent_get = {}
            for s in segs:
                if s[0] == 'fixed':
                    if s[2]:
                        put += reserved_run_put(s[1], s[2], 'p', 'in', fail) + ['p += %d;' % s[2]]
                        if not bounded:
                            sizes.append('acc += %d;' % s[2])
                    rest[0] -= ahead(s)
                    continue
                f, m = s[1], s[1].type.name
                each_put = ['st = %s_marshall_internal(&in->%s, &p, size - (size_t)(p - *out), &n);' % (m, f.name),
                            'if (st != ORV_OK)', '    return st;', 'p += n;']
                each_size = ['st = %s_sizes(&var->%s, &w, &c, fn);' % (m, f.name), 'if (st != ORV_OK)',
                             '    ' + w_ret('st')] + \
                    ([add('w')] if bounded else ['if (!orv_codec_add(&acc, 1, w))',
                                                 '    ' + w_ret('ORV_E_CODEC_ARRAY_MAX')])
                if s[0] == 'var':
                    put, sizes = put + each_put, sizes + each_size
                    continue
                # A page the walk does not take in goes through its own
                # walks, called apart (not flattened into the set's), on
                # copies of the cursor and sums: an address handed to a
                # call would keep them in memory through the whole walk.
                mp = self.apart(m)
                each_put = ['orv_otw_t *at = p;',
                            'size_t put = 0;',
                            'st = %s(&in->%s, &at, size - (size_t)(p - *out), &put);'
                            % (mp['_marshall_internal'], f.name),
                            'if (st != ORV_OK)', '    return st;', 'p += put;']
                wire, g = absent_arm(f)
                each_size = ['size_t ww = 0, cc = c;',
                             'st = %s(&var->%s, &ww, &cc, fn);' % (mp['_sizes'], f.name),
                             'c = cc;',
                             'if (st != ORV_OK)',
                             '    ' + w_ret('st')] + \
                    ([add('ww', wire)] if bounded else ['if (!orv_codec_add(&acc, 1, ww))',
                                                        '    ' + w_ret('ORV_E_CODEC_ARRAY_MAX')])
                u = f.type.real()
                # The page's arms walked here: list pages of one record, and
                # pages of one fixed record (element, wire size).
                lists = [(v, a) for v, a in u.fields if v != 0 and list_arm(a) is not None]
                ones = [(v, a) + one_fixed_record(a) for v, a in u.fields if v != 0 and one_fixed_record(a) is not None]
                head = 'head' in u.opts
                plan = merge(leaves(g.type, 4, u.member() + '.' + g.name, u.uoff))
                arm = ['orv_codec_put_count(p, 0);'] + emit_put(plan, wire, 'p', '&in->%s' % f.name, fail)[1:]
                # An absent page before a head page (whose walk writes its
                # code's slot first on every path) in one 16-byte store.
                nxt = next((x for x in segs[segs.index(s) + 1:] if x[0] != 'fixed' or x[2]), None)
                word = 'memcpy(p + 4, (const orv_uint8_t *)(&in->%s) + 8, 8);' % f.name
                if wire == 12 and arm == ['orv_codec_put_count(p, 0);', word] and nxt is not None and \
                        nxt[0] == 'absent' and 'head' in nxt[1].type.real().opts:
                    arm = ['orv_codec_put_absent16(p, (const orv_uint8_t *)(&in->%s) + 8);' % f.name]
                put += ['if (in->%s.type == 0) {' % f.name] + ['    ' + x for x in arm + ['p += %d;' % wire]]
                # A list page of one record: its code, count and record
                # written here, not through the page's loop over its records.
                for v, a in lists:
                    v1 = 'in->%s.%s.%s' % (f.name, u.member(), a.name)
                    # The code word goes before the record where the page's
                    # walk writes it first (head), else after it.
                    code = ['    orv_codec_put_count(p, %d);' % v]
                    put += ['} else if (in->%s.type == %d && %s.size == 1) {' % (f.name, v, v1)] + \
                        (code if head else []) + \
                        ['    orv_codec_put_count(p + 4, 1);',
                         '    orv_otw_t *q = p + 8;',
                         '    st = %s_marshall_internal(&%s.data[0], &q, size - (size_t)(p - *out) - 8, &n);'
                         % (a.type.real().elem.name, v1),
                         '    if (st != ORV_OK)',
                         '        return st;'] + ([] if head else code) + ['    p += 8 + n;']
                # A page of one fixed record: written here, not through the
                # page's loop over its records.
                for v, a, e, ew in ones:
                    arm = 'in->%s.%s.%s' % (f.name, u.member(), a.name)
                    code = ['    orv_codec_put_count(p, %d);' % v]
                    if memcpy_able(e):
                        body = ['orv_codec_copy_bytes(q, v, %d);' % ew]
                    else:
                        body = emit_put(merge(leaves(e, 0, '', 0)), ew, 'q', 'v', fail)
                    put += ['} else if (in->%s.type == %d && %s.size == 1) {' % (f.name, v, arm)] + \
                        (code if head else []) + \
                        ['    orv_codec_put_count(p + 4, 1);',
                         '    orv_otw_t *const q = p + 8;',
                         '    const %s *const v = %s.data;' % (e.name, arm)] + ['    ' + x for x in body] + \
                        ([] if head else code) + ['    p += %d;' % (8 + ew)]
                put += ['} else {'] + ['    ' + x for x in each_put] + ['}']
                # The decoder's: the record written without its clear when
                # it is a code word and an 8-byte arm in 24 bytes (two
                # stores, the rest of the record zero), else cleared first.
                rec = '&out->%s' % f.name
                arm_get = emit_get(plan, 'p', rec, fail)
                if u.mem == (24, 8) and u.uoff == 8 and \
                        arm_get == ['memcpy((orv_uint8_t *)(%s) + 8, p + 4, 8);' % rec]:
                    arm_get = ['orv_codec_get_absent24(%s, p + 4);' % rec]
                else:
                    arm_get = ['memset(%s, 0, sizeof(out->%s));' % (rec, f.name)] + arm_get
                tag = 'orv_codec_get_tag(p, %d)' % PRIMS[u.disc.elem][0]
                absent_get[f.name] = ['if (%s == 0) {' % tag] + ['    ' + x for x in arm_get + ['p += %d;' % wire]]
                # A list page of one record: the record placed and walked
                # here, not through the page's loop over its records; the
                # page's code is written once the record is decoded, as the
                # page's walk does.
                for v, a in lists:
                    e = a.type.real().elem.name
                    v1 = '%s.%s.%s' % (rec[1:], u.member(), a.name)
                    absent_get[f.name] += [
                        '} else if (%s == %du && orv_codec_get_count(p + 4) == 1) {' % (tag, v),
                        '    %s *const data = orv_codec_records<%s>(at, 1);' % (e, e)] + \
                        ['    ' + x for x in one_record_head(f, u, a, 'data', 0)] + [
                        '    at = (orv_uint8_t *)(data + 1);',
                        '    const orv_otw_t *q = p + 8;',
                        '    st = %s_unmarshall_internal(&q, data, at, size - (size_t)(at - b), &n, &k);' % e,
                        '    if (st != ORV_OK)',
                        '        return st;',
                        '    %s.type = %d;' % (rec[1:], v),
                        '    p += 8 + n;',
                        '    at += k;']
                # A page of one fixed record: the record decoded here, not
                # through the page's loop over its records.
                for v, a, e, ew in ones:
                    arm = '%s.%s.%s' % (rec[1:], u.member(), a.name)
                    if memcpy_able(e):
                        one = ['orv_codec_copy_bytes(v, q, %d);' % ew]
                    else:
                        one = emit_get(merge(leaves(e, 0, '', 0)), 'q', 'v', lambda s: 'return ' + s, own_layout(e))
                    fails = any(re.search(r'\breturn\b', x) for x in one)
                    absent_get[f.name] += [
                        '} else if (%s == %du && orv_codec_get_count(p + 4) == 1) {' % (tag, v),
                        '    %s *const v = orv_codec_records<%s>(at, 1);' % (e.name, e.name)] + \
                        ['    ' + x for x in one_record_head(f, u, a, 'v', 0 if fails else v)] + [
                        '    const orv_otw_t *q = p + 8;'] + ['    ' + x for x in one] + \
                        (['    %s.type = %d;' % (rec[1:], v)] if fails else []) + [
                        '    at = (orv_uint8_t *)(v + 1);',
                        '    p += %d;' % (8 + ew)]
                absent_get[f.name] += ['} else {']
                if bounded:
                    sizes += ['if (var->%s.type == 0) {' % f.name]
                else:
                    sizes += ['if (var->%s.type == 0 && acc <= SIZE_MAX - %d) {' % (f.name, wire), '    acc += %d;' % wire]
                for v, a in lists:
                    v1 = 'var->%s.%s.%s' % (f.name, u.member(), a.name)
                    e = a.type.real().elem.name
                    # A list page of one record: the record placed and sized
                    # here (a refused place goes through the page's walk,
                    # which refuses it as well).
                    sizes += ['} else if (var->%s.type == %d && %s.size == 1 && orv_codec_place<%s>(&c, 1)) {'
                              % (f.name, v, v1, e),
                              '    st = %s_sizes(&%s.data[0], &w, &c, fn);' % (e, v1),
                              '    if (st != ORV_OK)',
                              '        ' + w_ret('st')] + \
                        (['    ' + add('w', wire - 8)] if bounded else
                         ['    if (w > SIZE_MAX - 8 || !orv_codec_add(&acc, 1, 8 + w))',
                          '        ' + w_ret('ORV_E_CODEC_ARRAY_MAX')])
                for v, a, e, ew in ones:
                    sizes += ['} else if (var->%s.type == %d && var->%s.%s.%s.size == 1 && orv_codec_place<%s>(&c, 1)) {'
                              % (f.name, v, f.name, u.member(), a.name, e.name)] + \
                        (['    acc += %d;' % (8 + ew - wire)] if bounded else
                         ['    if (!orv_codec_add(&acc, 1, %d))' % (8 + ew),
                          '        ' + w_ret('ORV_E_CODEC_ARRAY_MAX')])
                sizes += ['} else {'] + ['    ' + x for x in each_size] + ['}']
                rest[0] -= ahead(s)
            get = []
            for s in segs:
                if s[0] == 'fixed':
                    if s[2]:
                        get += reserved_run_get(s[1], s[2], 'p', 'out', fail) + ['p += %d;' % s[2]]
                    continue
                f, m = s[1], s[1].type.name
                each_get = ['st = %s_unmarshall_internal(&p, &out->%s, at, size - (size_t)(at - b), &n, &k);'
                            % (m, f.name), 'if (st != ORV_OK)', '    return st;', 'p += n;', 'at += k;']
                if s[0] == 'absent':
                    each_get = ['const orv_otw_t *from = p;',
                                'size_t read = 0, placed = 0;',
                                'st = %s(&from, &out->%s, at, size - (size_t)(at - b), &read, &placed);'
                                % (self.apart(m)['_unmarshall_internal'], f.name),
                                'if (st != ORV_OK)', '    return st;', 'p += read;', 'at += placed;']
                    get += absent_get[f.name] + ['    ' + x for x in each_get] + ['}']
                else:
                    get += each_get
            otw_apart = lambda m: self.apart(m)['_otw_sizes']
            segs = absent_pages(segments(t))
            if fast_measured(segs):
                # The fast path alone in the measure, the walk apart: with
                # the walk's labels in the same function, the registers the
                # walk needs were saved and restored around the fast path
                # too (six a call, two now), and sums handed to a call by
                # address stayed in memory. The walk takes the sums by value
                # and hands them back so, and starts from the first page: it
                # finds what the fast path and the walk from a page on found
                # together (the fast path takes only what the walk would).
                walk = record_measure(segs, '&c', lambda s: 'return {c, wire, %s};' % s, otw_apart, fast=False)
                self.c.append('static ORV_CODEC_APART orv_codec_sums %s_otw_sizes_walk(const orv_otw_t *p, size_t core, '
                              'size_t wire,\n    const orv_otw_t *buf_end, orv_codec_fn_t fn)\n{\n'
                              '    const orv_otw_t *q = p;\n    size_t c = core;\n%s\n'
                              '    return {c, (size_t)(q - p), ORV_OK};\n}\n' % (n, '\n'.join('    ' + x for x in walk)))
                fast = record_measure_fast(segs, '&c', otw_apart, slow='walk')
                self.fast_measures[n] = fast
                otw = fast + \
                    ['walk:', '{',
                     '    const orv_codec_sums r = %s_otw_sizes_walk(p, *core, *wire, buf_end, fn);' % n,
                     '    *core = r.core;', '    *wire = r.wire;', '    return r.status;', '}', 'measured:']
            else:
                otw = record_measure(segs, '&c', lambda s: '{ *core = c; return %s; }' % s, otw_apart)
            tmpl = RECORD_VAR_INLINE
        ind = lambda lines: '\n'.join('    ' + x for x in lines)
        # inline: a record of many variable members (an attribute set's
        # pages) takes their walks in, since a call per member cost as much
        # as the member's own work. Only where the description asks, and with
        # few walks taken in: each is copied into the record's, and the
        # unit's compile time grows with them.
        flat = ''
        if 'inline' in t.opts:
            walks = self.inlined_walks(t)
            if len(walks) > FLAT_WALKS:
                raise DescError('%s: inline takes in %d walks of this unit (at most %d)' % (t.where, len(walks),
                                                                                             FLAT_WALKS))
            flat = 'ORV_CODEC_FLATTEN\n'
        if 'inline' in t.opts:
            # The scratch sums the member walks hand back, declared where a
            # walk taken in still uses them (the pages called apart have
            # their own).
            uses = lambda lines, v: any(re.search(r'\b%s\b' % v, x) for x in lines)
            keep = lambda vs, lines: ', '.join('%s = %s' % (v, z) for v, z in vs if v not in ('n', 'k', 'w') or
                                               uses(lines, v))
            tmpl = tmpl.replace('    size_t n = 0;\n    orv_status_t st;\n${put}',
                                ('    size_t n = 0;\n' if uses(put, 'n') else '') + '    orv_status_t st;\n${put}', 1)
            # The block's place is a pointer: an offset from the block
            # made each page add the block back and take it off again.
            sums = keep([('n', '0'), ('k', '0')], get)
            tmpl = tmpl.replace('    orv_uint8_t *b = (orv_uint8_t *)buf;\n    size_t n = 0, used = 0, k = 0;\n'
                                '    orv_status_t st;\n${get}',
                                '    orv_uint8_t *const b = (orv_uint8_t *)buf;\n    orv_uint8_t *at = b;\n' +
                                ('    size_t %s;\n' % sums if sums else '') + '    orv_status_t st;\n${get}', 1)
            tmpl = tmpl.replace('        *in_core_consumed = used;\n    return ORV_OK;\n}\n\n${flat}${SIG_SIZES}',
                                '        *in_core_consumed = (size_t)(at - b);\n    return ORV_OK;\n}\n\n'
                                '${flat}${SIG_SIZES}', 1)
            assert 'orv_uint8_t *at = b;' in tmpl and '(size_t)(at - b);' in tmpl
            tmpl = tmpl.replace('    size_t w = 0, acc = 0, c = *core;\n    orv_status_t st;\n${sizes}',
                                '    size_t %s;\n    orv_status_t st;\n${sizes}'
                                % keep([('w', '0'), ('acc', '%d' % presum), ('c', '*core')], sizes), 1)
        self.fn(tmpl, n=n, put=ind(put), get=ind(get), sizes=ind(sizes), otw=ind(otw), dup=ind(dup),
                first=ind(first), flat=flat)

    def repeat_measure(self, e):
        """The measure loop of an array of variable elements e: elements
        like the one before taken without their measure where e's measure
        reads at most a tag and one count word (MEASURE_REPEAT)."""
        def count_at(r):
            """Where r's measure reads its one count word, and the
            alignment of that array's elements; None for other records."""
            if r.kind != 'record':
                return None
            segs = segments(r)
            var = [x for x in segs if x[0] == 'var']
            if len(var) != 1 or not measured_in_place(var[0][1]):
                return None
            return segs[0][2], 'alignof(%s)' % var[0][1].type.real().elem.name

        def keep(at, align, ind, tag):
            return [ind + 'if ((grown = c - before) %% %s == 0) {' % align,
                    ind + '    stride = w, count_at = %d;' % at,
                    ind + '    %scount_word = orv_codec_get_count(q + %d);'
                    % ('tag_word = orv_codec_get_count(q), ' if tag else '', at),
                    ind + '}']

        one_by_one = expand(MEASURE_ELEMS, E=e.name, stride=', stride = 0',
                            step_q=expand(NEXT_ELEM, ptr='q', len='w'))
        r = e.real()
        lines = []
        if r.kind == 'record':
            found = count_at(r)
            if found is None:
                return one_by_one
            lines = keep(found[0], found[1], '        ', False)
            same, words = 'orv_codec_get_count(q + count_at) == count_word', 'count_word = 0'
        elif r.kind == 'union':
            arms = []
            for v, f in r.fields:
                a = f.type.real()
                if not a.variable:
                    arms.append((v, 0, '1'))
                else:
                    found = count_at(a)
                    if found is not None:
                        arms.append((v, 4 + found[0], found[1]))
            if not arms:
                return one_by_one
            lines = ['        switch (orv_codec_get_tag(q, %d)) {' % PRIMS[r.disc.elem][0]]
            for v, at, align in arms:
                lines += ['        case %d:' % v] + keep(at, align, '            ', True) + ['            break;']
            lines += ['        default:', '            break;', '        }']
            same = 'orv_codec_get_count(q) == tag_word && orv_codec_get_count(q + count_at) == count_word'
            words = 'tag_word = 0, count_word = 0'
        else:
            return one_by_one
        return expand(MEASURE_REPEAT, E=e.name, same=same, words=words, shape='\n'.join(lines))

    def array_var(self, t):
        e = t.elem
        if t.opt('runs') and (e.variable or memcpy_able(e)):
            raise DescError('%s: runs= takes an array of fixed elements that are not block copies' % t.where)
        kw = dict(n=t.name, E=e.name, MAX='%s_MAX' % t.name.upper())
        # free_past_max: the measure of T_free takes any count (the wire's
        # measures keep the maximum).
        kw['PAST'] = ' && fn != ORV_CODEC_FREE_SIZE' if 'free_past_max' in t.opts else ''
        if e.variable:
            # A small element (few members and arms in all, its own walks'
            # included) is taken into the loop: the call per element cost as
            # much as the element. A large one stays a call: each copy of it
            # costs code and compile time, and its own work hides the call.
            kw['flat'] = 'ORV_CODEC_FLATTEN\n' if self.walk_weight(t) <= FLAT_ELEMENT_WEIGHT else ''
            if int(t.opt('max'), 0) > 1:
                kw['step_p'] = expand(NEXT_ELEM, ptr='p', len='n')
                kw['stride'] = ', stride = 0'
                kw['measure'] = self.repeat_measure(e)
            else:
                # One element at most: no step to predict.
                kw['step_p'], kw['stride'] = '        p += n;', ''
                kw['measure'] = expand(MEASURE_ELEMS, E=e.name, stride='', step_q='        q += w;')
            self.fn(ARRAY_VAR_ELEMS, **kw)
            return
        ew = elem_wire(e)
        small = e.real().kind == 'scalar' and ew < 4     # packed elements, padded to 4
        kw['bytes'] = fixed_array_bytes(t)
        if memcpy_able(e):
            # Short runs are moved inline (orv_codec_copy_bytes); the
            # padding of packed elements is one cleared word.
            put = ['%s(p + 4, in->data, (size_t)count * %d);'
                   % ('orv_codec_put_padded' if small else 'orv_codec_copy_bytes', ew)]
            get = ['orv_codec_copy_bytes(data, p + 4, (size_t)count * %d);' % ew]
        else:
            plan, fail = merge(leaves(e, 0, '', 0)), lambda s: 'return ' + s
            # The elements are read through a pointer taken once: the bytes
            # written could alias the array's record, so the loop would read
            # it again per element.
            one_put = ['    orv_otw_t *q = p + 4 + (size_t)i * %d;' % ew, '    const %s *v = &data[i];' % e.name]
            one_put += ['    ' + x for x in emit_put(plan, ew, 'q', 'v', fail)]
            one_get = ['    const orv_otw_t *q = p + 4 + (size_t)i * %d;' % ew, '    %s *v = &data[i];' % e.name]
            one_get += ['    ' + x for x in emit_get(plan, 'q', 'v', fail, own_layout(e))]
            put = ['const %s *const data = in->data;' % e.name]
            if t.opt('runs'):
                # runs=F: F_marshall and F_unmarshall code the elements from
                # i on that they can (vector kernels) and return the first
                # they left, which the element codec takes, apart: in the
                # walk's loop its registers were spilled around every call
                # of the kernel.
                f, n = t.opt('runs'), t.name
                for w, one, wire, elems in (('marshall', one_put, 'orv_otw_t *', 'const %s *' % e.name),
                                            ('unmarshall', one_get, 'const orv_otw_t *', '%s *' % e.name)):
                    self.c.append('static ORV_CODEC_APART orv_status_t %s_rest_%s(%sp, %sdata, '
                                  'orv_rpc_arrdim_t i,\n%sorv_rpc_arrdim_t count)\n{\n    do {\n%s\n'
                                  '    } while ((i = %s_%s(p + 4, data, i + 1, count)) != count);\n'
                                  '    return ORV_OK;\n}\n'
                                  % (n, w, wire, elems, ' ' * 8, '\n'.join('    ' + x for x in one), f, w))
                get = []
                for lst, w in ((put, 'marshall'), (get, 'unmarshall')):
                    lst += ['if (orv_rpc_arrdim_t i = %s_%s(p + 4, data, 0, count); i != count) {' % (f, w),
                            '    const orv_status_t st = %s_rest_%s(p, data, i, count);' % (n, w),
                            '    if (st != ORV_OK)',
                            '        return st;',
                            '}']
            else:
                put += ['for (orv_rpc_arrdim_t i = 0; i < count; i++) {'] + one_put + ['}']
                get = ['for (orv_rpc_arrdim_t i = 0; i < count; i++) {'] + one_get + ['}']
        self.fn(ARRAY_FIXED_ELEMS, put='\n'.join('    ' + x for x in put), get='\n'.join('    ' + x for x in get),
                **kw)

    def union_compact(self, t):
        n, uo, u = t.name, t.uoff, t.member()
        put, get, sizes, otw, dup, first = [], [], [], [], [], []
        fail = lambda s: '{ return ' + s + '; }'
        for v, f in t.fields:
            a, m = f.name, f.type.name
            for lst in (put, get, sizes, otw, dup, first):
                lst.append('case %d: {' % v)
            dup += ['    dst->type = src->type;', '    ' + copy_member('dst->%s.%s' % (u, a), 'src->%s.%s' % (u, a), f)]
            if f.type.variable:
                put += ['    orv_otw_t *q = p + 4;',
                        '    orv_status_t st = %s_marshall_internal(&in->%s.%s, &q, size - 4, &n);' % (m, u, a),
                        '    if (st != ORV_OK)', '        return st;', '    n += 4;']
                get += ['    const orv_otw_t *q = p + 4;',
                        '    orv_status_t st = %s_unmarshall_internal(&q, &out->%s.%s, buf, size, &n, &used);' % (m, u, a),
                        '    if (st != ORV_OK)', '        return st;', '    n += 4;']
                sizes += ['    orv_status_t st = %s_sizes(&var->%s.%s, wire, core, fn);' % (m, u, a),
                          '    *wire += 4;', '    return st;']
                otw += ['    orv_status_t st = %s_otw_sizes(p + 4, core, wire, buf_end, fn);' % m,
                        '    *wire += 4;', '    return st;']
                dup += ['    return %s_dup_internal(&src->%s.%s, &dst->%s.%s, var_data, core_used);' % (m, u, a, u, a)]
                first += ['    return %s_var_data(&var->%s.%s);' % (m, u, a)]
            else:
                w = arm_wire(f.type)
                plan = merge(leaves(f.type, 4, u + '.' + a, uo))
                put += ['    ' + x for x in emit_put(plan, 4 + w, 'p', 'in', fail)[1:]] + ['    n = %d;' % (4 + w)]
                get += ['    ' + x for x in emit_get(plan, 'p', 'out', fail)] + ['    n = %d;' % (4 + w)]
                sizes += ['    *wire = %d;' % (4 + w), '    return ORV_OK;']
                otw += ['    *wire = %d;' % (4 + w),
                        '    return orv_codec_fits(p, buf_end, %d) ? ORV_OK : ORV_E_CODEC_SHORT_DATA;' % (4 + w)]
                dup += ['    return ORV_OK;']
                first += ['    return nullptr;']
            put += ['    break;', '}']
            # Code 0 is already in the cleared record.
            get += (['    out->type = (%s)type;' % t.disc.name] if v != 0 else []) + ['    break;', '}']
            for lst in (sizes, otw, dup, first):
                lst.append('}')
        like = self.dup_like(t)
        dup += like[0]
        sizes += like[1]
        first += like[2]
        ind = lambda lines: '\n'.join('    ' + x for x in lines)
        # head: the discriminant slot is written before the arm, so a refused
        # discriminant or a failing arm leaves it written (and only then: the
        # arm starts past it); a refused decode keeps the discriminant.
        head = 'head' in t.opts
        self.fn(UNION_COMPACT, n=n, put=ind(put), get=ind(get), sizes=ind(sizes), otw=ind(otw), dup=ind(dup),
                first=ind(first), U=t.panic_name(), W=PRIMS[t.disc.elem][0],
                head_put='\n    orv_codec_put_count(p, type);' if head else '',
                tail_put='' if head else '\n    orv_codec_put_count(p, type);',
                refused_get='\n        out->type = (%s)type;' % t.disc.name if head else '')

    
    def dup_like(self, t):
        """Cases of a union's duplication, sizing and block search for
        dup_like=VALUE:ARM, a discriminant that selects no arm elsewhere but is
        copied with the arm's bytes. Only the measure of T_free takes it (as
        the arm: no block), so that whatever T_dup_noalloc copies frees."""
        if 'dup_like' not in t.opts:
            return [], [], []
        value, _, arm = t.opts['dup_like'].partition(':')
        arms = {f.name: f for _, f in t.fields}
        if arm not in arms or arms[arm].type.variable:
            raise DescError('%s: dup_like needs VALUE:ARM, a fixed-size arm' % t.where)
        if int(value, 0) in [v for v, _ in t.fields]:
            raise DescError('%s: dup_like value %s already selects an arm' % (t.where, value))
        m = '%s.%s' % (t.member(), arm)
        dup = ['case %su: {' % value, '    dst->type = src->type;',
               '    ' + copy_member('dst->' + m, 'src->' + m, arms[arm]), '    return ORV_OK;', '}']
        # unset_free=panic: only the copies take the code (T_free panics on it).
        takes = ('fn != ORV_CODEC_COPY_SIZE' if t.opts.get('unset_free') == 'panic'
                 else 'fn != ORV_CODEC_FREE_SIZE && fn != ORV_CODEC_COPY_SIZE')
        sizes = ['case %su:' % value, '    if (%s)' % takes,
                 '        return ORV_E_CODEC_BAD_DISCRIMINATOR;',
                 '    *wire = %d;' % (4 + arm_wire(arms[arm].type)), '    return ORV_OK;']
        return dup, sizes, ['case %su:' % value, '    return nullptr;']

    # ---- comparison

    def cmp_ret(self, t):
        r = t.real()
        return 'orv_status_t' if r.variable or self.has_union(r) else 'void'

    def has_union(self, t):
        """Whether a comparison of t can fail (a union, a failing extern, a
        unicode name), so that it returns a status."""
        r = t.real()
        if r.kind == 'union' or (r.kind == 'farray' and r.opts.get('cmp') == 'unicode'):
            return True
        if r.kind == 'extern':
            return r.fails
        if r.kind == 'record' and any(f.cmp_unicode for f in r.fields):
            return True
        return any(self.has_union(s) for s in self.members(r))

    def cmp_open(self, t):
        ret = self.cmp_ret(t)
        sig = '%s %s(const %s *item1, const %s *item2, int *cmp, char *diffbuf, size_t diffbuf_len)' % (
            ret, t.cmp_fn(), t.name, t.name)
        self.h.append(sig + ';')
        self.fn_open(sig)
        self.c += ['    *cmp = 0;', '    if (diffbuf != nullptr && diffbuf_len != 0)', '        diffbuf[0] = \'\\0\';']
        return 'return ORV_OK;' if ret != 'void' else 'return;'

    def cmp_value(self, ft, a, b, name, ret, indent='    '):
        """Lines comparing the member values a and b of type ft named name."""
        r = ft.real()
        st_ret = ret if ret == 'return;' else 'return st;'
        if r.kind == 'scalar':
            u = UNSIGNED[r.mem[0]]
            if getattr(self, 'signed_cmp', False) and PRIMS[r.elem][2]:
                u = PRIMS[r.elem][1]
            return [indent + 'if ((%s)(%s) != (%s)(%s)) {' % (u, a, u, b),
                    indent + '    orv_codec_cmp_set(cmp, (%s)(%s) < (%s)(%s), diffbuf, diffbuf_len, "%s");'
                    % (u, a, u, b, name), indent + '    ' + ret, indent + '}']
        if r.kind == 'farray' and r.opts.get('cmp') != 'unicode':
            u = UNSIGNED[r.elem.mem[0]]
            return [indent + 'for (size_t i = 0; i < %d; i++) {' % r.count,
                    indent + '    if ((%s)(%s)[i] != (%s)(%s)[i]) {' % (u, a, u, b),
                    indent + '        orv_codec_cmp_set_index(cmp, (%s)(%s)[i] < (%s)(%s)[i], diffbuf, diffbuf_len, '
                    '"%s", i, "");' % (u, a, u, b, name), indent + '        ' + ret, indent + '    }', indent + '}']
        if r.kind == 'rarray':
            st = 'orv_status_t st = ' if ret != 'return;' else ''
            return [indent + 'for (size_t i = 0; i < %d; i++) {' % r.count,
                    indent + '    %sorv_codec_cmp_element(&%s_codec_desc, &(%s)[i], &(%s)[i], cmp, diffbuf, '
                    'diffbuf_len, "%s", i);' % (st, r.elem.name, a, b, name),
                    indent + '    if (%s*cmp != 0)' % ('st != ORV_OK || ' if st else ''),
                    indent + '        ' + (st_ret if st else 'return;'), indent + '}']
        st = 'orv_status_t st = ' if ret != 'return;' else ''
        lines = [indent + '{', indent + '    %sorv_codec_cmp_member(&%s_codec_desc, &%s, &%s, cmp, diffbuf, '
                 'diffbuf_len, "%s.");' % (st, ft.name, a, b, name)]
        if st:
            lines.append(indent + '    if (st != ORV_OK || *cmp != 0)')
            lines.append(indent + '        ' + st_ret)
        else:
            lines += [indent + '    if (*cmp != 0)', indent + '        return;']
        lines.append(indent + '}')
        return lines

    def cmp_record(self, t):
        ret = self.cmp_open(t)
        self.signed_cmp = 'signed_cmp' in t.opts
        for f in t.fields:
            if f.cmp_unicode:
                # The same bytes are the same name, whether or not they read as text.
                n = f.type.real().count
                self.c += ['    if (memcmp(item1->%s, item2->%s, %d) != 0) {' % (f.name, f.name, n),
                           '        orv_status_t st = orv_unicode_cmp_full((const orv_uint8_t *)item1->%s, '
                           '(const orv_uint8_t *)item2->%s, %d, cmp, nullptr, 0);' % (f.name, f.name, n),
                           '        if (st != ORV_OK || *cmp != 0) {',
                           '            orv_codec_cmp_name(diffbuf, diffbuf_len, "%s");' % f.name,
                           '            return st;', '        }', '    }']
                continue
            self.c += self.cmp_value(f.type, 'item1->' + f.name, 'item2->' + f.name, f.name, ret)
        self.signed_cmp = False
        self.c.append('    ' + ret)
        self.fn_close()

    def cmp_fixed_array(self, t):
        ret = self.cmp_open(t)
        self.c += self.cmp_value(t, '*item1', '*item2', '', ret)
        self.c.append('    ' + ret)
        self.fn_close()

    def cmp_array(self, t):
        ret = self.cmp_open(t)
        c, e = self.c, t.elem
        er = e.real()
        c += ['    orv_rpc_arrdim_t n = item1->size < item2->size ? item1->size : item2->size;',
              '    for (orv_rpc_arrdim_t i = 0; i < n; i++) {']
        if er.kind == 'scalar':
            u = UNSIGNED[er.mem[0]]
            c += ['        %s x = (%s)item1->data[i], y = (%s)item2->data[i];' % (u, u, u),
                  '        if (x != y) {',
                  '            orv_codec_cmp_set_index(cmp, x < y, diffbuf, diffbuf_len, "data", i, ".");',
                  '            ' + ret, '        }']
        else:
            c += ['        orv_status_t st = orv_codec_cmp_element(&%s_codec_desc, &item1->data[i], &item2->data[i], '
                  'cmp, diffbuf, diffbuf_len, "data", i);' % e.name,
                  '        if (st != ORV_OK || *cmp != 0)', '            return st;' if ret != 'return;' else
                  '            return;']
        c += ['    }', '    if (item1->size != item2->size)',
              '        orv_codec_cmp_set(cmp, item1->size < item2->size, diffbuf, diffbuf_len, "size");',
              '    ' + ret]
        self.fn_close()

    def cmp_union(self, t):
        ret = self.cmp_open(t)
        c = self.c
        c += ['    orv_uint32_t t1 = (orv_uint32_t)item1->type, t2 = (orv_uint32_t)item2->type;',
              '    if (!%s_type_valid(t1) || !%s_type_valid(t2)) {' % (t.name, t.name),
              '        orv_codec_cmp_set(cmp, t1 < t2, diffbuf, diffbuf_len, "type");',
              '        if (t1 == t2)', '            *cmp = 0;', '        return ORV_E_CODEC_BAD_DISCRIMINATOR;', '    }',
              '    if (t1 != t2) {', '        orv_codec_cmp_set(cmp, t1 < t2, diffbuf, diffbuf_len, "type");',
              '        return ORV_OK;', '    }', '    switch (t1) {']
        self.signed_cmp = 'signed_cmp' in t.opts
        for v, f in t.fields:
            c.append('    case %d:' % v)
            m = t.member() + '.' + f.name
            c += self.cmp_value(f.type, 'item1->' + m, 'item2->' + m, m, ret, '        ')
            c.append('        break;')
        self.signed_cmp = False
        c += ['    }', '    return ORV_OK;']
        self.fn_close()

    # ---- log printers

    def log_record(self, t):
        """T_log: one line per scalar, a nested record through its printer
        with its name as prefix, the elements of a fixed count of records
        each under its own name (the %names table's, else name[i]); every
        name padded to one column, the longest name and a space."""
        n = t.name
        names = [f.name if f.type.real().kind != 'rarray' else '%s[%d]' % (f.name, f.count - 1) for f in t.fields]
        longest = max(len(x) for x in names)
        tables = [f for f in t.fields if f.type.real().kind == 'rarray' and f.fmt is not None]
        self.h.append('void %s_log(orv_log_prio_t priority, int flags, const char *prefix, const %s *data);' % (n, n))
        if not tables and self.log_table(t, longest):
            return
        self.fn_open('void %s_log(orv_log_prio_t priority, int flags, const char *prefix, const %s *data)' % (n, n))
        if tables:
            # Element names from a table: the column is known at run time.
            self.c.append('    size_t longest = %d;' % longest)
            for f in tables:
                self.c += ['    {', '        size_t k = orv_codec_element_names_longest(%s, "%s", %d);'
                           % (f.fmt[1], f.name, f.count), '        if (k > longest)', '            longest = k;', '    }']
        for f in t.fields:
            r = f.type.real()
            pad = '(int)(longest - %d)' % (len(f.name) - 1) if tables else str(longest - len(f.name) + 1)
            col = 'longest' if tables else str(longest)
            if r.kind == 'rarray':
                if not r.elem.real().has_log:
                    raise DescError('%s: no printer for the elements of %s' % (t.where, f.name))
                self.c += ['    for (size_t i = 0; i < %d; i++)' % f.count,
                           '        orv_codec_log_element(&%s_codec_desc, priority, flags, prefix, %s, "%s", i, %s, '
                           '&data->%s[i], "%s_log");' % (r.elem.name, f.fmt[1] if f.fmt else 'nullptr', f.name,
                                                         col, f.name, n)]
                continue
            if r.kind == 'farray' and f.fmt is not None and f.fmt[0] == 'text':
                # Text that may fill its field with no terminator: at most the field's length.
                self.c.append('    orv_log(priority, flags, "%%s%s%%*s %%.%ds\\n", prefix, %s, " ", '
                              '(const char *)data->%s);' % (f.name, r.count, pad, f.name))
            elif r.kind == 'scalar' and f.fmt is not None:
                w = PRIMS[r.elem][0]
                kind, table = f.fmt
                if kind == 'hex':
                    conv, cast = ('0x~lx', '(unsigned long)') if w == 8 else ('0x~x', '(unsigned)')
                    self.c.append('    orv_log(priority, flags, "%%s%s%%*s %s\\n", prefix, %s, " ", %sdata->%s);'
                                  % (f.name, conv, pad, cast, f.name))
                elif kind == 'names':
                    self.c.append('    orv_log(priority, flags, "%%s%s%%*s %%s\\n", prefix, %s, " ", '
                                  'orv_convert_to_string_32((orv_uint32_t)data->%s, %s));' % (f.name, pad, f.name, table))
                elif kind == 'valname':
                    # The value and, in parentheses, the name FUNCTION gives it.
                    self.c.append('    orv_log(priority, flags, "%%s%s%%*s ~u(%%s)\\n", prefix, %s, " ", '
                                  '(unsigned)data->%s, %s((orv_uint32_t)data->%s));' % (f.name, pad, f.name, table,
                                                                                       f.name))
                else:
                    self.c += ['    {', '        char text[ORV_CODEC_FLAG_TEXT_MAX];',
                               '        orv_codec_flag_text((orv_uint32_t)data->%s, %s, text, sizeof(text));'
                               % (f.name, table),
                               '        orv_log(priority, flags, "%%s%s%%*s 0x~x %%s\\n", prefix, %s, " ", '
                               '(unsigned)data->%s, text);' % (f.name, pad, f.name), '    }']
            elif r.kind == 'scalar':
                w, _, signed = PRIMS[r.elem]
                if w == 1:
                    conv, cast = '0x%02x', '(unsigned)(orv_uint8_t)'
                elif w == 8:
                    conv, cast = ('~ld', '(long)') if signed else ('~lu', '(unsigned long)')
                else:
                    conv, cast = ('~d', '(int)') if signed else ('~u', '(unsigned)')
                self.c.append('    orv_log(priority, flags, "%%s%s%%*s %s\\n", prefix, %s, " ", %sdata->%s);'
                              % (f.name, conv, pad, cast, f.name))
            elif r.kind in ('record', 'union') and r.has_log:
                self.c.append('    orv_codec_log_member(&%s_codec_desc, priority, flags, prefix, "%s", %s, %s, '
                              '&data->%s, "%s_log");' % (f.type.name, f.name, pad, col, f.name, n))
            else:
                raise DescError('%s: no log rule for field %s' % (t.where, f.name))
        self.fn_close()

    def log_table(self, t, longest):
        """T_log as a table of its members for orv_codec_log_fields: the same
        lines the calls of log_record print, from one shared body, so a
        statistics record of a hundred counters is a table instead of a
        hundred calls to compile. False (nothing emitted) where a member
        prints through a function of its own (%valname)."""
        n = t.name
        rows = []
        for f in t.fields:
            r = f.type.real()
            pad = longest - len(f.name) + 1
            off = 'offsetof(%s, %s)' % (n, f.name)
            if r.kind == 'rarray':
                if not r.elem.real().has_log:
                    raise DescError('%s: no printer for the elements of %s' % (t.where, f.name))
                rows.append(('"%s"' % f.name, '&%s_codec_desc' % r.elem.name, off, f.count, 0, 'ELEMENT', 0))
            elif r.kind == 'farray' and f.fmt is not None and f.fmt[0] == 'text':
                rows.append(('"%%s%s%%*s %%.%ds\\n"' % (f.name, r.count), 'nullptr', off, 0, pad, 'TEXT', 0))
            elif r.kind == 'scalar':
                w, _, signed = PRIMS[r.elem]
                width = '%d' % w if not signed else '%d | ORV_CODEC_LOG_SIGNED' % w
                kind, table = f.fmt if f.fmt is not None else (None, None)
                if kind == 'hex':
                    conv = '0x~lx' if w == 8 else '0x~x'
                    rows.append(('"%%s%s%%*s %s\\n"' % (f.name, conv), 'nullptr', off, 0, pad, 'HEX', width))
                elif kind == 'names':
                    rows.append(('"%%s%s%%*s %%s\\n"' % f.name, table, off, 0, pad, 'NAMES', width))
                elif kind == 'valname':
                    return False
                elif kind is not None:
                    rows.append(('"%%s%s%%*s 0x~x %%s\\n"' % f.name, table, off, 0, pad, 'FLAGS', width))
                else:
                    if w == 1:
                        conv = '0x%02x'
                    elif w == 8:
                        conv = '~ld' if signed else '~lu'
                    else:
                        conv = '~d' if signed else '~u'
                    rows.append(('"%%s%s%%*s %s\\n"' % (f.name, conv), 'nullptr', off, 0, pad, 'NUM', width))
            elif r.kind in ('record', 'union') and r.has_log:
                rows.append(('"%s"' % f.name, '&%s_codec_desc' % f.type.name, off, 0, pad, 'MEMBER', 0))
            else:
                raise DescError('%s: no log rule for field %s' % (t.where, f.name))
        self.c.append('static const orv_codec_log_field_t %s_log_fields[] = {' % n)
        for fmt, arg, off, count, pad, kind, width in rows:
            self.c.append('    {%s, %s, %s, %d, %d, ORV_CODEC_LOG_%s, %s},' % (fmt, arg, off, count, pad, kind, width))
        self.c += ['};', '']
        self.fn_open('void %s_log(orv_log_prio_t priority, int flags, const char *prefix, const %s *data)' % (n, n))
        self.c.append('    orv_codec_log_fields(%s_log_fields, %d, %d, priority, flags, prefix, data, "%s_log");'
                      % (n, len(rows), longest, n))
        self.fn_close()
        return True

    # ---- memory family

    # The walks below are asked of a type again for every type holding it
    # (an attribute set's thousands of times in one run): each answer is
    # kept, per type, for the run, whose types do not change once loaded.
    def has_shape(self, t):
        """Whether a type has shape arguments: a union, a counted array, or a
        record holding one."""
        known = self.shaped.get(t)
        if known is None:
            r = t.real()
            if r.kind in ('union', 'array'):
                known = True
            elif r.kind == 'record':
                known = any(self.has_shape(f.type) or f.shape_kind for f in r.fields)
            else:
                known = False
            self.shaped[t] = known
        return known

    def wipes(self, t):
        """Whether a type's block holds secrets: it says wipe, or a member,
        element or arm of it does."""
        known = self.wiped.get(t)
        if known is None:
            r = t.real()
            if 'wipe' in r.opts or 'wipe' in t.opts:
                known = True
            elif r.kind == 'record':
                known = any(self.wipes(f.type) for f in r.fields)
            elif r.kind == 'union':
                known = any(self.wipes(f.type) for _, f in r.fields)
            elif r.kind == 'array':
                known = self.wipes(r.elem)
            else:
                known = False
            self.wiped[t] = known
        return known

    def elem_templates(self, a):
        """Whether an array's allocation takes template elements: its elements
        have shape arguments and the array does not say shape=count (fixed
        elements whose tags decide no memory, left zero)."""
        return self.has_shape(a.elem) and a.opts.get('shape') != 'count'

    @staticmethod
    def arg_prefix(prefix, f, path, union=None):
        """The parameter-name prefix of a member (or of a union's arm): the
        member's name, or under alloc_names path the C member path, a
        union's member (u) before its arm, with a member's as= name."""
        if not path:
            return prefix + f.name + '_'
        return prefix + (union.member() + '_' if union is not None else '') + (f.alias or f.name) + '_'

    def shape_args(self, t, prefix, path=False):
        """[(C type, name)] of the shape arguments of t, by one rule: per union
        its discriminant and then every arm's arguments, per counted array its
        count and, when its elements have shape arguments, a template of
        them; records contribute their members' in declaration order, names
        joined with _ (under alloc_names path, the C member path)."""
        key = (t, prefix, path)
        known = self.shape_arg_lists.get(key)
        if known is None:
            known = self.shape_arg_lists[key] = self.walk_shape_args(t, prefix, path)
        return list(known)

    def walk_shape_args(self, t, prefix, path):
        r = t.real()
        if r.kind == 'union':
            out = [(r.disc.name + ' ', prefix + 'type')]
            if 'per_code_shape' in r.opts:
                for v, f in r.fields:
                    out += self.shape_args(f.type, self.code_prefix(prefix, f, path, r, v), path)
                return out
            for f in unique_arms(r):
                out += self.shape_args(f.type, self.arg_prefix(prefix, f, path, r), path)
            return out
        if r.kind == 'array':
            out = [('orv_rpc_arrdim_t ', prefix + 'size')]
            if self.elem_templates(r):
                out.append(('const %s *' % r.elem.name, prefix + 'data'))
            return out
        if r.kind == 'record':
            out = []
            for f in r.fields:
                if f.shape_kind:
                    out.append(('orv_uint32_t ', self.arg_prefix(prefix, f, path) + f.shape_kind[0].replace('.', '_')))
                out += self.shape_args(f.type, self.arg_prefix(prefix, f, path), path)
            return out
        return []

    def code_prefix(self, prefix, f, path, union, value):
        """per_code_shape: an arm's parameter prefix names its code too
        (string_1_, string_4_), so each code of a shared arm has its own."""
        return self.arg_prefix(prefix, f, path, union)[:-1] + '_%d_' % value

    def alloc_args(self, t):
        """[(C type, name)] of the arguments of T_alloc before the_struct."""
        r = t.real()
        return self.shape_args(r, '_' if r.kind in ('union', 'array') else '', r.alloc_path)

    def shape_store(self, t, prefix, lval, ind, path=False):
        """Statements storing the shape arguments into the scratch record:
        a discriminant argument that selects no arm panics; only the
        selected arm's arguments are stored."""
        r, out = t.real(), []
        if r.kind == 'union':
            nm = prefix + 'type'
            out += [ind + 'if (!%s_type_valid((orv_uint32_t)%s))' % (r.name, nm),
                    ind + '    ' + self.bad_union(r.panic_name()),
                    ind + '%s.type = %s;' % (lval, nm)]
            arms = [(v, f) for v, f in r.fields if self.has_shape(f.type)]
            per_code = 'per_code_shape' in r.opts
            if arms:
                out.append(ind + 'switch ((orv_uint32_t)%s) {' % nm)
                for v, f in arms:
                    out.append(ind + 'case %d:' % v)
                    pre = self.code_prefix(prefix, f, path, r, v) if per_code else self.arg_prefix(prefix, f, path, r)
                    out += self.shape_store(f.type, pre,
                                            '%s.%s.%s' % (lval, r.member(), f.name), ind + '    ', path)
                    out.append(ind + '    break;')
                out += [ind + 'default:', ind + '    break;', ind + '}']
        elif r.kind == 'array':
            out.append(ind + '%s.size = %ssize;' % (lval, prefix))
            if self.elem_templates(r):
                out.append(ind + '%s.data = (%s *)%sdata;' % (lval, r.elem.name, prefix))
        elif r.kind == 'record':
            for f in r.fields:
                if f.shape_kind:
                    field, top, union = f.shape_kind
                    nm = self.arg_prefix(prefix, f, path) + field.replace('.', '_')
                    out += [ind + 'if ((orv_uint32_t)%s > %du)' % (nm, top),
                            ind + '    ' + self.bad_union(union),
                            ind + '%s.%s.%s = %s;' % (lval, f.name, field, nm)]
                store = self.shape_store(f.type, self.arg_prefix(prefix, f, path), '%s.%s' % (lval, f.name), ind,
                                         path)
                if len(store) > STORE_INLINE_LINES:
                    # A member of many shape arguments (an attribute set:
                    # some 200 lines) is stored by a function of the unit,
                    # written once, not again in every T_alloc holding it.
                    args = [a for _, a in self.shape_args(f.type, self.arg_prefix(prefix, f, path), path)]
                    store = [ind + '%s(&%s.%s, %s%s);' % (self.store_fn(f.type, path), lval, f.name,
                                                          ''.join(a + ', ' for a in args), self.panic_place())]
                out += store
        return out

    def bad_union(self, name):
        """The panic of a refused code: at its own line, or in a store
        function at the place its T_alloc called it from."""
        if self.panic_at is None:
            return 'orv_codec_bad_union("%s");' % name
        return '_orv_codec_bad_union("%s", %s);' % (name, self.panic_at)

    def panic_place(self):
        return 'ORV_FILE_LINE' if self.panic_at is None else self.panic_at

    def store_fn(self, t, path):
        """The unit's function storing t's shape arguments (written before
        the function that first calls it)."""
        name = '%s_shape_store_%s' % (t.name, self.unit_words[id(self.c)])
        done = self.stores.setdefault(id(self.c), set())
        if name in done:
            return name
        done.add(name)
        params = ''.join('%s%s, ' % a for a in self.shape_args(t, 'p_', path))
        saved, self.panic_at = self.panic_at, 'file, line'
        try:
            body = self.shape_store(t, 'p_', '(*dst)', '    ', path)
        finally:
            self.panic_at = saved
        self.c += ['static void %s(%s *dst, %sconst char *file, int line)' % (name, t.name, params), '{'] + body + \
            ['}', '']
        return name

    def shape_fn(self, t):
        """T_shape: lays a value's parts out in a block as T_dup_noalloc and
        T_unmarshall_internal do, taking counts and discriminants from a
        template value. dst may be templ itself (T_alloc shapes its scratch
        record in place): every template pointer is read before the member
        holding it is overwritten."""
        if t.kind not in ('record', 'array', 'union') or not self.has_shape(t):
            return
        n = t.name
        sig = 'orv_status_t %s_shape(%s *dst, const %s *templ, orv_uint8_t *block, size_t *used)' % (n, n, n)
        self.h.append(sig + ';')
        self.fn_open(sig)
        c = self.c
        if t.kind == 'union':
            c += ['    dst->type = templ->type;']
            w = PRIMS[t.disc.elem][0]
            ones = (1 << (8 * w)) - 1
            if ones not in [v for v, _ in t.fields]:
                # A template element may hold the all-ones code: kept, no arm.
                c += ['    if ((%s)templ->type == 0x%xu)' % (UNSIGNED[w], ones), '        return ORV_OK;']
            c += ['    switch ((orv_uint32_t)templ->type) {']
            for v, f in t.fields:
                c.append('    case %d:' % v)
                if self.has_shape(f.type):
                    m = '%s.%s' % (t.member(), f.name)
                    c.append('        return %s_shape(&dst->%s, &templ->%s, block, used);' % (f.type.name, m, m))
                else:
                    c.append('        return ORV_OK;')
            c += ['    default:', '        return ORV_E_CODEC_BAD_DISCRIMINATOR;', '    }']
        elif t.kind == 'array':
            e = t.elem.name
            c += ['    orv_rpc_arrdim_t count = templ->size;']
            if self.elem_templates(t):
                c.append('    const %s *from = templ->data;' % e)
            c += ['    dst->size = count;',
                  '    dst->data = orv_codec_records<%s>(block + *used, count);' % e,
                  '    if (count != 0)', '        *used = orv_codec_records_end(block, dst->data, count);']
            if self.elem_templates(t):
                c += ['    for (orv_rpc_arrdim_t i = 0; i < count; i++) {',
                      '        orv_status_t st = %s_shape(&dst->data[i], &from[i], block, used);' % e,
                      '        if (st != ORV_OK)', '            return st;', '    }']
            c.append('    return ORV_OK;')
        else:
            for f in t.fields:
                if f.shape_kind:
                    # A template's code: valid, or all-ones (not set yet).
                    field, top, union = f.shape_kind
                    c += ['    if ((orv_uint32_t)templ->%s.%s > %du && (orv_uint32_t)templ->%s.%s != 0xffffffffu)'
                          % (f.name, field, top, f.name, field),
                          '        orv_codec_bad_union("%s");' % union,
                          '    dst->%s.%s = templ->%s.%s;' % (f.name, field, f.name, field)]
                if self.has_shape(f.type):
                    c += ['    {', '        orv_status_t st = %s_shape(&dst->%s, &templ->%s, block, used);'
                          % (f.type.name, f.name, f.name), '        if (st != ORV_OK)', '            return st;', '    }']
            c.append('    return ORV_OK;')
        self.fn_close()

    def pool_of(self, t):
        """The pool of a type's families: its own pool= option, else the description's."""
        return POOLS[t.opts['pool']] if 'pool' in t.opts else self.pool

    @staticmethod
    def free_name(t, n):
        """The generated free's name: T_free, or free_name=NAME of t's own family."""
        return t.opts['free_name'] if 'free_name' in t.opts and n == t.name else n + '_free'

    def mem_family(self, t, n=None):
        """The memory family of t, named n (an own_mem alias of t) or t's own name."""
        if 'mem' not in t.opts:
            return
        h, c, n = self.h, self.c, n or t.name
        pool = self.pool_of(t)
        if self.d.mem_only:
            c += ['static const orv_codec_desc_t %s = {' % self.family_desc(n)] + self.desc_entries(t) + ['};', '']
        params = ''.join('%s%s, ' % a for a in self.alloc_args(t)) + '%s **the_struct' % n
        if t.opts.get('alloc') == 'hand':
            pass        # shaped by hand: T_alloc is declared beside the description
        else:
            h.append('orv_status_t %s_alloc(%s);' % (n, params))
            if 'shape_panic' in t.opts and self.has_shape(t):
                # A template code that only the layout refuses (a fixed-size
                # union's) is the caller's programming error here.
                c += ['static orv_status_t %s_shape_or_panic(%s *dst, const %s *templ, orv_uint8_t *block, size_t *used)'
                      % (n, n, n), '{', '    orv_status_t st = %s_shape(dst, templ, block, used);' % n,
                      '    if (st == ORV_E_CODEC_BAD_DISCRIMINATOR)',
                      '        orv_codec_bad_union("%s");' % t.opts['shape_panic'], '    return st;', '}', '']
            # The stores first: a store function it calls is written before it.
            store = self.shape_store(t, '_' if t.kind in ('union', 'array') else '', '(*tmp)', '    ', t.alloc_path)
            self.fn_open('orv_status_t %s_alloc(%s)' % (n, params))
            # The scratch record that holds the shape: on the stack when small,
            # else an allocation of its own (kernel stacks are small).
            on_stack = t.mem is not None and t.mem[0] <= SCRATCH_ON_STACK
            if t.opts.get('template') in ('heap', 'local'):
                on_stack = t.opts['template'] == 'local'
            if on_stack:
                c += ['    %s scratch;' % n, '    %s *tmp = &scratch;' % n,
                      '    if (the_struct == nullptr)', '        return ORV_E_INVAL;']
            else:
                c += ['    auto *tmp = (%s *)orv_malloc(sizeof(%s), %s);' % (n, n, pool),
                      '    if (tmp == nullptr)', '        return ORV_E_NOMEM;',
                      '    if (the_struct == nullptr) {', '        orv_free(tmp, sizeof(%s), %s);' % (n, pool),
                      '        return ORV_E_INVAL;', '    }']
            c.append('    memset((void *)tmp, 0, sizeof(%s));' % n)
            c += store
            shape = 'orv_codec_v_shape<%s, %s_shape>' % (n, n) if self.has_shape(t) else 'nullptr'
            if 'shape_panic' in t.opts and self.has_shape(t):
                shape = 'orv_codec_v_shape<%s, %s_shape_or_panic>' % (n, n)
            # The record goes in and comes back by value: no local of the
            # family's own whose address escapes (docs/CODEC.md).
            c += ['    orv_codec_rec_result_t r = _orv_codec_alloc_rec(&%s, tmp, %s, *the_struct, %s, ORV_FILE_LINE%s);'
                  % (self.family_desc(n), 'false' if on_stack else 'true', shape, self.copy_size_arg(t)),
                  '    *the_struct = (%s *)r.rec;' % n, '    return r.status;']
            self.fn_close()
        h += ['orv_status_t %s_dup(const %s *src, %s **dest, size_t *size);' % (n, n, n),
              'orv_status_t %s_dup_simple(const %s *src, %s *dest);' % (n, n, n),
              'orv_status_t %s_dup_noalloc(const %s *src, %s **dest, void *var_data);' % (n, n, n),
              'void %s(%s *type);' % (self.free_name(t, n), n)]
        self.fn_open('orv_status_t %s_dup(const %s *src, %s **dest, size_t *size)' % (n, n, n))
        c += ['    orv_codec_rec_result_t r = _orv_codec_dup_rec(&%s, src, *dest, size, ORV_FILE_LINE%s);'
              % (self.family_desc(n), self.copy_size_arg(t)), '    *dest = (%s *)r.rec;' % n, '    return r.status;']
        self.fn_close()
        self.fn_open('orv_status_t %s_dup_simple(const %s *src, %s *dest)' % (n, n, n))
        c += ['    return _orv_codec_dup_rec(&%s, src, dest, nullptr, ORV_FILE_LINE%s).status;'
              % (self.family_desc(n), self.copy_size_arg(t))]
        self.fn_close()
        self.fn_open('orv_status_t %s_dup_noalloc(const %s *src, %s **dest, void *var_data)' % (n, n, n))
        if t.variable:
            c += ['    return orv_codec_dup_noalloc(&%s, src, *dest, var_data);' % self.family_desc(n)]
        else:
            c += ['    **dest = *src;', '    return ORV_OK;']
        self.fn_close()
        self.fn_open('void %s(%s *type)' % (self.free_name(t, n), n))
        if t.variable:
            # unset_free=panic on a record: T_free measures as T_get_size_core
            # does, so an unset code anywhere in it stops the program too.
            measure = ('ORV_CODEC_GET_SIZE_CORE' if t.real().kind == 'record' and
                       t.real().opts.get('unset_free') == 'panic' else 'ORV_CODEC_FREE_SIZE')
            # The measure (and its panic) is one out-of-line body: T_free
            # keeps no local of its own.
            c += ['    size_t core = _orv_codec_free_size(orv_codec_v_sizes<%s, %s_sizes>, type, %s, ORV_FILE_LINE);'
                  % (t.real().name, t.real().name, measure), '    if (core != 0)']
            if self.wipes(t):
                c += ['    {', '        void *block = %s_var_data(type);' % n, '        orv_codec_wipe(block, core);',
                      '        orv_free(block, core, %s);' % pool, '    }']
            else:
                c.append('        orv_free(%s_var_data(type), core, %s);' % (n, pool))
        else:
            c.append('    (void)type;')
        self.fn_close()

    @staticmethod
    def copy_size_arg(t):
        """unset_copies: T_alloc and T_dup measure with ORV_CODEC_COPY_SIZE,
        which takes the dup_like codes of the type's unions as their arms."""
        if 'unset_copies' not in t.opts:
            return ''
        n = t.real().name
        return ', orv_codec_v_copy_size<%s, %s_sizes>' % (n, n)

    # ---- descriptor and _buf pair

    @staticmethod
    def buf_macros(n):
        """The _buf pair as callers use it, with their own file and line."""
        return ['#define %s_marshall_buf(in, marshbuf, marshbuf_sz) _%s_marshall_buf((in), (marshbuf), '
                '(marshbuf_sz), ORV_FILE_LINE)' % (n, n),
                '#define %s_unmarshall_buf(in, in_end, out, marshbuf, marshbuf_sz) _%s_unmarshall_buf((in), '
                '(in_end), (out), (marshbuf), (marshbuf_sz), ORV_FILE_LINE)' % (n, n)]

    def desc(self, t):
        h, c, n = self.h, self.c, t.name
        h.append('extern const orv_codec_desc_t %s_codec_desc;' % n)
        if 'buf' in t.opts:
            h += ['orv_status_t _%s_marshall_buf(const %s *in, orv_otw_t **marshbuf, size_t *marshbuf_sz, '
                  'const char *file, int line);' % (n, n),
                  'orv_status_t _%s_unmarshall_buf(const orv_otw_t *const *in, const orv_otw_t *in_end, %s *out, '
                  'void **marshbuf, size_t *marshbuf_sz, const char *file, int line);' % (n, n)]
            h += self.buf_macros(n)
            c += ['orv_status_t _%s_marshall_buf(const %s *in, orv_otw_t **marshbuf, size_t *marshbuf_sz, '
                  'const char *file, int line)' % (n, n), '{',
                  '    return _orv_codec_encode(&%s_codec_desc, in, marshbuf, marshbuf_sz, file, line);' % n, '}', '',
                  'orv_status_t _%s_unmarshall_buf(const orv_otw_t *const *in, const orv_otw_t *in_end, %s *out, '
                  'void **marshbuf, size_t *marshbuf_sz, const char *file, int line)' % (n, n), '{',
                  '    return _orv_codec_decode(&%s_codec_desc, *in, in_end, out, marshbuf, marshbuf_sz, nullptr, '
                  'file, line);' % n, '}', '']
        if self.desc_walks_in(t):
            # The descriptor's measure and sizing with the record's walk
            # taken in: a decode or encode through the descriptor otherwise
            # pays a call, a frame and the sums handed through memory.
            head = ['static orv_status_t %s_desc_get_size_otw_internal(const orv_otw_t *const *var, '
                    'size_t *core_sizep,' % n,
                    '                                                        size_t *wire_sizep, '
                    'const orv_otw_t *buf_end)', '{']
            fast = self.fast_measures.get(n)
            if fast is None:
                c += ['ORV_CODEC_FLATTEN ' + head[0]] + head[1:] + \
                    ['    return %s_get_size_otw_internal(var, core_sizep, wire_sizep, buf_end);' % n, '}', '']
            else:
                # A measure with a fast path: the fast path here from a
                # core size of 0, anything else the whole measure apart,
                # a tail call, so the fast path keeps no frame (the
                # pointers saved across the walk's call and its sums'
                # slot were six instructions a measure).
                c += ['static ORV_CODEC_APART orv_status_t %s_desc_measure_apart(const orv_otw_t *const *var, '
                      'size_t *core_sizep,' % n,
                      '                                                        size_t *wire_sizep, '
                      'const orv_otw_t *buf_end)', '{',
                      '    return %s_get_size_otw_internal(var, core_sizep, wire_sizep, buf_end);' % n, '}', ''] + \
                    ['ORV_CODEC_FLATTEN ' + head[0]] + head[1:] + \
                    ['    const orv_otw_t *const p = *var;', '    const orv_otw_t *q = p;', '    size_t c = 0;'] + \
                    ['    ' + x for x in fast] + \
                    ['walk:',
                     '    return %s_desc_measure_apart(var, core_sizep, wire_sizep, buf_end);' % n,
                     'measured:',
                     '    if (core_sizep != nullptr)', '        *core_sizep = c;',
                     '    if (wire_sizep != nullptr)', '        *wire_sizep = (size_t)(q - p);',
                     '    return ORV_OK;', '}', '']
            c += [
                  'ORV_CODEC_FLATTEN static orv_status_t %s_desc_get_size(const void *var, size_t *sizep)' % n, '{',
                  '    return %s_get_size(static_cast<const %s *>(var), sizep);' % (n, n), '}', '']
        c += ['const orv_codec_desc_t %s_codec_desc = {' % n] + self.desc_entries(t) + ['};', '']

    def desc_walks_in(self, t):
        """An inline record's descriptor takes its measure and sizing walks
        into its own entries (a record decoded and encoded whole, whose walks
        are a few hundred instructions: the call around them is a tenth);
        the walks are in its wire unit."""
        return t.variable and 'inline' in t.opts and not self.d.mem_only

    def desc_entries(self, t):
        n = t.name
        ent = ['    .name = "%s",' % n, '    .mem_size = sizeof(%s),' % n,
               '    .otw_size = %d,' % (0 if t.variable else t.wire)]
        if t.variable:
            ent += ['    .marshall = nullptr,', '    .unmarshall = nullptr,',
                    '    .marshall_internal = orv_codec_v_marshall_internal<%s, %s_marshall_internal>,' % (n, n),
                    '    .unmarshall_internal = orv_codec_v_unmarshall_internal<%s, %s_unmarshall_internal>,' % (n, n),
                    ('    .get_size = %s_desc_get_size,' % n if self.desc_walks_in(t) else
                     '    .get_size = orv_codec_v_size<%s, %s_get_size>,' % (n, n)),
                    '    .get_size_core = orv_codec_v_size<%s, %s_get_size_core>,' % (n, n),
                    '    .get_size_otw_internal = %s_%sget_size_otw_internal,'
                    % (n, 'desc_' if self.desc_walks_in(t) else '')]
        else:
            st = '_st' if t.fails else ''
            ent += ['    .marshall = orv_codec_v_marshall%s<%s, %s_marshall>,' % (st, n, n),
                    '    .unmarshall = orv_codec_v_unmarshall%s<%s, %s_unmarshall>,' % (st, n, n),
                    '    .marshall_internal = nullptr,', '    .unmarshall_internal = nullptr,',
                    '    .get_size = nullptr,', '    .get_size_core = nullptr,', '    .get_size_otw_internal = nullptr,']
        if t.has_cmp:
            st = '_st' if self.cmp_ret(t) != 'void' else ''
            ent.append('    .cmp_full = orv_codec_v_cmp%s<%s, %s>,' % (st, n, t.cmp_fn()))
        else:
            ent.append('    .cmp_full = nullptr,')
        ent.append('    .log = %s,' % ('orv_codec_v_log<%s, %s_log>' % (n, n) if t.has_log else 'nullptr'))
        if t.variable:
            ent.append('    .dup_noalloc = orv_codec_v_dup<%s, %s_dup_internal>,' % (n, n))
        else:
            ent.append('    .dup_noalloc = orv_codec_v_dup_fixed<sizeof(%s)>,' % n)
        ent.append('    .pool = %s,' % self.pool_of(t))
        return ent

    def family_desc(self, n):
        """The descriptor a family allocates through: the type's own, or in
        a build of the memory families alone (--mem-only) the unit's copy
        with this build's pool, over the codecs of the untagged build."""
        return '%s_%scodec_desc' % (n, 'mem_' if self.d.mem_only else '')

# ---------------------------------------------------------------- templates
# Families of variable-size types; $n is the type, $E an array's element.

# At most this many walks of its unit taken into one inline record's.
FLAT_WALKS = 32
# An array of variable elements takes in walks of at most this many
# members and arms in all (Gen.walk_weight).
FLAT_ELEMENT_WEIGHT = 8

# Signatures shared by the declarations and every family's definitions.
SIGS = {
    'SIG_MARSHALL': 'orv_status_t ${n}_marshall_internal(const ${n} *in, const ${n}_otw_t *out, size_t size, size_t *bytes_consumed)',
    'SIG_UNMARSHALL': 'orv_status_t ${n}_unmarshall_internal(const orv_otw_t *const *in, ${n} *out, void *buf, size_t size,\n                                      size_t *otw_consumed, size_t *in_core_consumed)',
    'SIG_SIZES': 'orv_status_t ${n}_sizes(const ${n} *var, size_t *wire, size_t *core, orv_codec_fn_t fn)',
    'SIG_OTW_SIZES': 'orv_status_t ${n}_otw_sizes(const orv_otw_t *p, size_t *core, size_t *wire, const orv_otw_t *buf_end,\n                            orv_codec_fn_t fn)',
    'SIG_DUP': 'orv_status_t ${n}_dup_internal(const ${n} *src, ${n} *dst, void *var_data, size_t *core_used)',
    'ARRAY_VAR_DATA': 'void *${n}_var_data(const ${n} *var)\n{\n    return var->size != 0 ? var->data : nullptr;\n}',
}


VAR_DECLS = '''
typedef orv_otw_t *${n}_otw_t;
${SIG_MARSHALL};
${SIG_UNMARSHALL};
${SIG_SIZES};
${SIG_OTW_SIZES};
${SIG_DUP};
void *${n}_var_data(const ${n} *var);
inline orv_status_t ${n}_get_size(const ${n} *var, size_t *sizep)
{
    return orv_codec_size_of<${n}, ${n}_sizes>(var, sizep, ORV_CODEC_GET_SIZE);
}
inline orv_status_t ${n}_get_size_core(const ${n} *var, size_t *sizep)
{
    return orv_codec_size_of<${n}, ${n}_sizes>(var, sizep, ORV_CODEC_GET_SIZE_CORE);
}
inline orv_status_t ${n}_get_size_otw_internal(const orv_otw_t *const *var, size_t *core_sizep, size_t *wire_sizep,
                                               const orv_otw_t *buf_end)
{
    return orv_codec_otw_size(${n}_otw_sizes, *var, core_sizep, wire_sizep, buf_end, ORV_CODEC_GET_SIZE_OTW);
}
inline orv_status_t ${n}_get_size_otw_only_internal(const orv_otw_t *const *var, size_t *wire_sizep,
                                                    const orv_otw_t *buf_end)
{
    return orv_codec_otw_size(${n}_otw_sizes, *var, nullptr, wire_sizep, buf_end, ORV_CODEC_GET_SIZE_OTW_ONLY);
}'''

# The walks an inline record calls apart (Gen.apart): suffix, signature,
# arguments passed on.
APART_SIGS = [('SIG_MARSHALL', '_marshall_internal', 'in, out, size, bytes_consumed'),
              ('SIG_UNMARSHALL', '_unmarshall_internal', 'in, out, buf, size, otw_consumed, in_core_consumed'),
              ('SIG_SIZES', '_sizes', 'var, wire, core, fn'),
              ('SIG_OTW_SIZES', '_otw_sizes', 'p, core, wire, buf_end, fn')]
APART_WALKS = [w for _, w, _ in APART_SIGS]

RECORD_VAR = '''
${flat}${SIG_MARSHALL}
{
    orv_otw_t *p = *out;
    size_t n = 0;
    orv_status_t st;
${put}
    if (bytes_consumed != nullptr)
        *bytes_consumed = (size_t)(p - *out);
    return ORV_OK;
}

${flat}${SIG_UNMARSHALL}
{
    const orv_otw_t *p = *in;
    orv_uint8_t *b = (orv_uint8_t *)buf;
    size_t n = 0, used = 0, k = 0;
    orv_status_t st;
${get}
    if (otw_consumed != nullptr)
        *otw_consumed = (size_t)(p - *in);
    if (in_core_consumed != nullptr)
        *in_core_consumed = used;
    return ORV_OK;
}

${flat}${SIG_SIZES}
{
    size_t w = 0;
    orv_status_t st;
    *wire = 0;
${sizes}
    return ORV_OK;
}

${flat}${SIG_OTW_SIZES}
{
    const orv_otw_t *q = p;
${otw}
    *wire = (size_t)(q - p);
    return ORV_OK;
}

${SIG_DUP}
{
    orv_uint8_t *b = (orv_uint8_t *)var_data;
    size_t used = 0, k = 0;
    orv_status_t st;
    *dst = *src;
${dup}
    *core_used = used;
    return ORV_OK;
}

void *${n}_var_data(const ${n} *var)
{
    void *first;
${first}
    return nullptr;
}
'''

# An inline record's sizing and measure keep their sums in locals.
RECORD_VAR_INLINE = RECORD_VAR.replace('''
{
    size_t w = 0;
    orv_status_t st;
    *wire = 0;
${sizes}
    return ORV_OK;
}''', '''
{
    size_t w = 0, acc = 0, c = *core;
    orv_status_t st;
${sizes}
    *wire = acc;
    *core = c;
    return ORV_OK;
}''').replace('''
{
    const orv_otw_t *q = p;
${otw}
    *wire = (size_t)(q - p);
    return ORV_OK;
}''', '''
{
    const orv_otw_t *q = p;
    size_t c = *core;
${otw}
    *core = c;
    *wire = (size_t)(q - p);
    return ORV_OK;
}''')
assert RECORD_VAR_INLINE.count('c = *core;') == 2

ARRAY_FIXED_ELEMS = '''
${SIG_MARSHALL}
{
    orv_otw_t *p = *out;
    orv_rpc_arrdim_t count = in->size;
    orv_codec_put_count(p, count);
${put}
    if (bytes_consumed != nullptr)
        *bytes_consumed = 4 + ${bytes};
    return ORV_OK;
}

${SIG_UNMARSHALL}
{
    const orv_otw_t *p = *in;
    orv_rpc_arrdim_t count = orv_codec_get_count(p);
    ${E} *data = orv_codec_records<${E}>(buf, count);
    out->size = count;
    out->data = data;
${get}
    if (otw_consumed != nullptr)
        *otw_consumed = 4 + ${bytes};
    if (in_core_consumed != nullptr)
        *in_core_consumed = orv_codec_records_end(buf, data, count);
    return ORV_OK;
}

${SIG_SIZES}
{
    orv_rpc_arrdim_t count = var->size;
    if (count > ${MAX}${PAST})
        return orv_codec_too_many("${n}", fn, count, ${MAX});
    *wire = 4 + ${bytes};
    return orv_codec_place<${E}>(core, count) ? ORV_OK : ORV_E_CODEC_ARRAY_MAX;
}

${SIG_OTW_SIZES}
{
    if (!orv_codec_fits(p, buf_end, 4))
        return ORV_E_CODEC_SHORT_DATA;
    orv_rpc_arrdim_t count = orv_codec_get_count(p);
    if (count > ${MAX})
        return orv_codec_too_many("${n}", fn, count, ${MAX});
    /* The elements' room is counted before their bytes are checked, so a
     * short_core measure of a cut array still reports it. */
    if (!orv_codec_place<${E}>(core, count))
        return ORV_E_CODEC_SHORT_DATA;
    if (!orv_codec_fits(p + 4, buf_end, ${bytes}))
        return ORV_E_CODEC_SHORT_DATA;
    *wire = 4 + ${bytes};
    return ORV_OK;
}

${SIG_DUP}
{
    ${E} *data = orv_codec_records<${E}>(var_data, src->size);
    if (src->size != 0)
        memcpy(data, src->data, (size_t)src->size * sizeof(${E}));
    dst->size = src->size;
    dst->data = data;
    *core_used = orv_codec_records_end(var_data, data, src->size);
    return ORV_OK;
}

${ARRAY_VAR_DATA}
'''

ARRAY_VAR_ELEMS = '''
${flat}${SIG_MARSHALL}
{
    /* The count, the elements and the start are read once: the bytes
     * written could alias them, so the loop would read them again. */
    orv_otw_t *const start = *out, *p = start + 4;
    const orv_rpc_arrdim_t count = in->size;
    const ${E} *const data = in->data;
    size_t n = 0;
    orv_codec_put_count(start, count);
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        orv_status_t st = ${E}_marshall_internal(&data[i], &p, size - (size_t)(p - start), &n);
        if (st != ORV_OK)
            return st;
        p += n;
    }
    if (bytes_consumed != nullptr)
        *bytes_consumed = (size_t)(p - start);
    return ORV_OK;
}

${flat}${SIG_UNMARSHALL}
{
    const orv_otw_t *p = *in + 4;
    orv_rpc_arrdim_t count = orv_codec_get_count(*in);
    ${E} *data = orv_codec_records<${E}>(buf, count);
    size_t used = orv_codec_records_end(buf, data, count), n = 0, k = 0${stride};
    out->size = count;
    out->data = data;
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        orv_status_t st = ${E}_unmarshall_internal(&p, &data[i], (orv_uint8_t *)buf + used, size - used, &n, &k);
        if (st != ORV_OK)
            return st;
${step_p}
        used += k;
    }
    if (otw_consumed != nullptr)
        *otw_consumed = (size_t)(p - *in);
    if (in_core_consumed != nullptr)
        *in_core_consumed = used;
    return ORV_OK;
}

${flat}${SIG_SIZES}
{
    orv_rpc_arrdim_t count = var->size;
    size_t w = 0;
    if (count > ${MAX}${PAST})
        return orv_codec_too_many("${n}", fn, count, ${MAX});
    if (!orv_codec_place<${E}>(core, count))
        return ORV_E_CODEC_ARRAY_MAX;
    /* Both sums are kept here and stored once: the inlined element walks
     * keep them in registers. */
    size_t c = *core, sum = 4;
    orv_status_t st = ORV_OK;
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        st = ${E}_sizes(&var->data[i], &w, &c, fn);
        if (st != ORV_OK)
            break;
        if (!orv_codec_add(&sum, 1, w)) {
            st = ORV_E_CODEC_ARRAY_MAX;
            break;
        }
    }
    *core = c;
    *wire = sum;
    return st;
}

${flat}${SIG_OTW_SIZES}
{
    if (!orv_codec_fits(p, buf_end, 4))
        return ORV_E_CODEC_SHORT_DATA;
    orv_rpc_arrdim_t count = orv_codec_get_count(p);
    if (count > ${MAX})
        return orv_codec_too_many("${n}", fn, count, ${MAX});
    if (!orv_codec_place<${E}>(core, count))
        return ORV_E_CODEC_SHORT_DATA;
${measure}
    *core = c;
    if (st != ORV_OK)
        return st;
    *wire = (size_t)(q - p);
    return ORV_OK;
}

${SIG_DUP}
{
    orv_rpc_arrdim_t count = src->size;
    const ${E} *from = src->data;
    ${E} *data = orv_codec_records<${E}>(var_data, count);
    size_t used = orv_codec_records_end(var_data, data, count), k = 0;
    dst->size = count;
    dst->data = data;
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        orv_status_t st = ${E}_dup_internal(&from[i], &data[i], (orv_uint8_t *)var_data + used, &k);
        if (st != ORV_OK) {
            /* The elements after a refused one were not placed. */
            orv_codec_unplaced_records(data + i + 1, count - i - 1);
            return st;
        }
        used += k;
    }
    *core_used = used;
    return ORV_OK;
}

${ARRAY_VAR_DATA}
'''

# The measure of the elements one by one (an array of at most one, or of
# elements MEASURE_REPEAT does not take).
MEASURE_ELEMS = '''
    const orv_otw_t *q = p + 4;
    size_t w = 0, c = *core${stride};
    orv_status_t st = ORV_OK;
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        st = ${E}_otw_sizes(q, &c, &w, buf_end, fn);
        if (st != ORV_OK)
            break;
${step_q}
    }'''.strip('\n')

# The measure of many elements, each like the one before it in most arrays
# (capabilities, keys). An element's measure reads only its tag and the
# count word of its one array: an element whose words are those of the last
# one measured, at the same places, measures as it did (the same length and
# the same room, its array placed alike when the room before it grew by a
# multiple of the array's alignment), so only its bytes are checked. The
# first element, any other and one that does not fit are measured whole, in
# the order and with the status and core size of before. An element of more
# variable members, or of an arm that is not one run and one array, is
# always measured whole (its stride stays unset). $shape keeps the words of
# the element at q and where they lie, $same compares them.
MEASURE_REPEAT = '''
    const orv_otw_t *q = p + 4;
    /* stride: the last element's length, (size_t)-1 (which no element
     * fits) while there is none to repeat. */
    size_t w = 0, c = *core, stride = (size_t)-1, grown = 0, count_at = 0;
    orv_uint32_t ${words};
    orv_status_t st = ORV_OK;
    for (orv_rpc_arrdim_t i = 0; i < count; i++) {
        if (orv_codec_fits(q, buf_end, stride) && ${same}) {
            c += grown;
            q += stride;
            continue;
        }
        const size_t before = c;
        st = ${E}_otw_sizes(q, &c, &w, buf_end, fn);
        if (st != ORV_OK)
            break;
        stride = (size_t)-1;
${shape}
        q += w;
    }'''.strip('\n')

# The step to the next element of a walk over received bytes: an element's
# place is the one before it plus its length, which the walk reads from the
# bytes, so each element waited for the loads of the one before (a chain of
# some eight cycles an element, most of a measure's time). The step is taken
# as the last element's length, hidden from the compiler so that it does not
# put the length just read in its place, and checked: elements of one length
# (capabilities, keys) walk without waiting, a change of length costs a
# mispredicted branch. $ptr advances by $len, as before.
NEXT_ELEM = '''
        if (__builtin_expect(${len} == stride, 1)) {
            size_t step = stride;
            __asm__("" : "+r"(step));
            ${ptr} += step;
        } else {
            stride = ${len};
            ${ptr} += ${len};
        }'''.strip('\n')

UNION_COMPACT = '''
${SIG_MARSHALL}
{
    orv_otw_t *p = *out;
    orv_uint32_t type = (orv_uint32_t)in->type;
    size_t n = 0;${head_put}
    switch (type) {
${put}
    default:
        return ORV_E_CODEC_BAD_DISCRIMINATOR;
    }${tail_put}
    if (bytes_consumed != nullptr)
        *bytes_consumed = n;
    return ORV_OK;
}

${SIG_UNMARSHALL}
{
    const orv_otw_t *p = *in;
    orv_uint32_t type = orv_codec_get_tag(p, ${W});
    size_t n = 0, used = 0;
    memset(out, 0, sizeof(*out));
    switch (type) {
${get}
    default:${refused_get}
        return ORV_E_CODEC_BAD_DISCRIMINATOR;
    }
    if (otw_consumed != nullptr)
        *otw_consumed = n;
    if (in_core_consumed != nullptr)
        *in_core_consumed = used;
    return ORV_OK;
}

${SIG_SIZES}
{
    switch ((orv_uint32_t)var->type) {
${sizes}
    default:
        return ORV_E_CODEC_BAD_DISCRIMINATOR;
    }
}

${SIG_OTW_SIZES}
{
    if (!orv_codec_fits(p, buf_end, 4))
        return ORV_E_CODEC_SHORT_DATA;
    switch (orv_codec_get_tag(p, ${W})) {
${otw}
    default:
        return ORV_E_CODEC_BAD_DISCRIMINATOR;
    }
}

${SIG_DUP}
{
    *core_used = 0;
    switch ((orv_uint32_t)src->type) {
${dup}
    default:
        /* Refused: the code alone, nothing of the source's arm. */
        orv_codec_unplaced(dst);
        dst->type = src->type;
        return ORV_E_CODEC_BAD_DISCRIMINATOR;
    }
}

void *${n}_var_data(const ${n} *var)
{
    switch ((orv_uint32_t)var->type) {
${first}
    default:
        orv_codec_bad_union("${U}");
    }
}
'''


# ---- protocol tables (*.rpc) ------------------------------------------------
#
# A protocol table names one operation set and its procedures; the generator
# writes the stub pattern every protocol follows: per procedure and version a
# client stub, a client native function with its synchronous twin and its
# asynchronous completion, a server native function and a send-reply
# function, and per operation set the client and server registrations. The
# bodies are thin: the work is done by the stub runtime
# (rpc/api/orv_rpc_gen_stub.h) driven by one descriptor per procedure.

SCRATCH_ON_STACK = 256      # bytes of a T_alloc scratch record kept on the stack
STORE_INLINE_LINES = 24     # a member's shape store longer than this is a function of the unit

PROTO_UNITS = ('cl_stub', 'cl_native', 'svr_stub', 'svr_native')
SIDE_UNITS = {'client': ('cl_stub', 'cl_native'), 'server': ('svr_stub', 'svr_native'), 'both': PROTO_UNITS}
OPSET_MAX = 71
MAX_PARTS = 6           # records per direction of one procedure (ORV_RPC_GEN_MAX_PARTS)
RES_MAX_LIMIT = 0xFFFF0000  # a larger bound is none (ORV_RPC_GEN_NO_RES_MAX)


class Part:
    """One record (or scalar) of a procedure's request or reply payload."""

    def __init__(self, name, type_, byval=False):
        self.name, self.type, self.byval = name, type_, byval

    @property
    def ctype(self):
        return self.type.name


class Proc:
    def __init__(self, name, version, fn, ins, outs, max_size, area, where, params):
        self.name, self.version, self.fn = name, version, fn
        self.ins, self.outs, self.max, self.area, self.where = ins, outs, max_size, area, where
        self.params = params          # the arguments are a parameter list (taken as separate values)
        self.base = '%s_v%d' % (name, version)
        self.svr_rec = self.base + '_args'   # the server argument record's name, without _t / _s
        self.heap = set()             # reply parts the completion allocates (heap=NAME+NAME)
        self.single = False           # one call-table entry, no asynchronous form (entries=1)

    def res_max(self):
        """The largest reply payload the results can make (parts back to
        back, each at most 3 bytes of padding after it), None when one of
        them has no bound or it does not fit the 32-bit length."""
        parts = [max_wire(q.type) for q in self.outs]
        if None in parts:
            return None
        n = sum(m + 3 for m in parts)
        return n if n <= RES_MAX_LIMIT else None

    def fixed_in(self):
        return all(not q.type.real().variable for q in self.ins)

    def in_wire(self):
        return sum(q.type.real().wire for q in self.ins)


class Protocol:
    """One protocol table: imports, includes, one operation set."""

    def __init__(self, root, tags=()):
        self.desc = Description(root)
        self.tags = set(tags)
        self.desc.tags = self.tags
        self.includes, self.imports = [], []
        self.opset, self.code, self.slots, self.procs = None, None, None, []
        self.version, self.pool, self.log_flags = 1, 'main', 32
        # dereg_log=F: the flags of the client deregistration's "not
        # registered" line (0: the log only).
        self.dereg_log_flags = 0
        # Off unless the table asks: the call table's instance name, the
        # stub core's second look at the call table under the RPC lock, the
        # callback owning the results' blocks, and generated server
        # procedures that hand every call to one function.
        self.table, self.recheck, self.blocks, self.svr_hook = None, False, 'completion', None
        # unbound=reply: a reply after the server binding went still goes
        # to the send path (but for procedures without any part).
        self.unbound = 'drop'

    def codec_type(self, name, where):
        t = self.desc.lookup(name, where)
        if t.real().kind not in ('record', 'array', 'union', 'extern', 'scalar', 'farray'):
            raise DescError('%s: %s is not a record, array, union, extern, fixed or scalar type' % (where, name))
        return t

    def tagged_opts(self, words, known, where):
        """KEY=VALUE words, and TAG:KEY=VALUE ones that hold in a build with TAG."""
        plain, tagged = [], []
        for w in words:
            head, sep, rest = w.partition(':')
            if sep and '=' in rest and '=' not in head:
                if head in self.tags:
                    tagged.append(rest)
            else:
                plain.append(w)
        opts = parse_proto_opts(plain, known, where)
        opts.update(parse_proto_opts(tagged, known, where))
        return opts

    def load(self, rel):
        for where, words, body in read_declarations(self.desc.root, rel, self.desc.deps):
            if words[0] == 'include':
                self.includes.append(words[1].strip('"'))
            elif words[0] == 'import':
                target = words[1].strip('"')
                if target not in self.imports:
                    self.imports.append(target)
                    if target not in self.desc.imports:
                        self.desc.imports.append(target)
                        self.desc.load(target, False)
            elif words[0] == 'opset':
                if self.opset is not None:
                    raise DescError('%s: one operation set per protocol table' % where)
                if len(words) < 3 or body is None:
                    raise DescError('%s: expected opset NAME CODE [slots=N] [version=V] [pool=P] [log=F] {' % where)
                opts = self.tagged_opts(words[3:], ('slots', 'version', 'pool', 'log', 'table', 'recheck',
                                                    'blocks', 'svr_hook', 'names', 'unbound', 'dereg_log'), where)
                self.opset = words[1]
                self.code = parse_int(words[2], where)
                if not 0 <= self.code < OPSET_MAX:
                    raise DescError('%s: operation-set code %d is not below %d' % (where, self.code, OPSET_MAX))
                self.version = parse_int(opts.get('version', '1'), where)
                self.log_flags = parse_int(opts.get('log', '32'), where)
                self.dereg_log_flags = parse_int(opts.get('dereg_log', '0'), where)
                self.pool = opts.get('pool', 'main')
                self.table = opts.get('table')
                self.recheck = parse_int(opts.get('recheck', '0'), where) != 0
                self.blocks = opts.get('blocks', 'completion')
                if self.blocks not in ('completion', 'receiver'):
                    raise DescError('%s: blocks=completion|receiver, got %r' % (where, self.blocks))
                self.svr_hook = opts.get('svr_hook')
                self.unbound = opts.get('unbound', 'drop')
                if self.unbound not in ('drop', 'reply'):
                    raise DescError('%s: unbound=drop|reply, got %r' % (where, self.unbound))
                if self.pool not in POOLS:
                    raise DescError('%s: unknown pool %r' % (where, self.pool))
                lines = [(pno, ptext) for pno, ptext in body]
                procs = [self.proc(ptext, '%s:%d' % (rel, pno)) for pno, ptext in lines]
                # A tagged build holds the procedures that name one of its
                # tags (all of them when no procedure names one).
                named = [q for q, tags in procs if tags & self.tags]
                tagged_any = any(tags for _, tags in procs)
                self.procs = [q for q, tags in procs if not self.tags or not tagged_any or tags & self.tags]
                if self.tags and tagged_any and not named:
                    self.procs = []
                self.check_unique()
                # names=bare: a procedure's functions and call name are the
                # operation's name alone (each operation in one version).
                names = opts.get('names', 'versioned')
                if names not in ('versioned', 'bare'):
                    raise DescError('%s: names=versioned|bare, got %r' % (where, names))
                if names == 'bare':
                    for i, q in enumerate(self.procs):
                        if any(p.name == q.name for p in self.procs[:i]):
                            raise DescError('%s: names=bare takes %s in one version only' % (q.where, q.name))
                        q.base = q.name
                        q.svr_rec = q.name + '_svr_args'   # NAME_args_t is the wire record's
                fns = [p.fn for p in self.procs]
                self.slots = parse_int(opts['slots'], where) if 'slots' in opts else max(fns, default=-1) + 1
                if fns and max(fns) >= self.slots:
                    raise DescError('%s: function code %d does not fit %d slots' % (where, max(fns), self.slots))
            else:
                raise DescError('%s: unknown declaration %r' % (where, words[0]))
        if self.opset is None:
            raise DescError('%s: no operation set' % rel)
        if not self.procs:
            raise DescError('%s: an operation set needs a procedure' % rel)

    def parts(self, text, prefix, where):
        """args=A+B+C or res=...: void, or records (and scalars) back to back."""
        if text == 'void':
            return []
        names = text.split('+')
        parts = []
        for i, n in enumerate(names):
            # NAME:TYPE names the part's parameter; else in_args, in_args2, ...
            pname, sep, tname = n.partition(':')
            if not sep:
                pname, tname = prefix + ('' if i == 0 else str(i + 1)), n
            parts.append(Part(pname, self.codec_type(tname, where)))
        return parts

    def proc(self, text, where):
        words = [w for w in re.split(r'[\s,]+', text) if w]
        if len(words) < 4:
            raise DescError('%s: expected NAME VERSION fn=N args=TYPE|params=NAME:TYPE+... res=TYPE [max=N]' % where)
        opts = parse_proto_opts(words[2:], ('fn', 'args', 'params', 'res', 'max', 'area', 'tags', 'heap', 'entries'),
                                where)
        for key in ('fn', 'res'):
            if key not in opts:
                raise DescError('%s: %s= is missing' % (where, key))
        if ('args' in opts) == ('params' in opts):
            raise DescError('%s: give args= or params=' % where)
        name, version, fn = words[0], parse_int(words[1], where), parse_int(opts['fn'], where)
        if 'params' in opts:
            ins = []
            for item in opts['params'].split('+'):
                pname, _, ptype = item.partition(':')
                if not pname or not ptype:
                    raise DescError('%s: expected params=NAME:TYPE+NAME:TYPE...' % where)
                t = self.codec_type(ptype, where)
                ins.append(Part(pname, t, t.real().kind == 'scalar'))
        else:
            ins = self.parts(opts['args'], 'in_args', where)
        outs = self.parts(opts['res'], 'out_res', where)
        if len(ins) > MAX_PARTS or len(outs) > MAX_PARTS:
            raise DescError('%s: at most %d records per direction' % (where, MAX_PARTS))
        fixed = all(not q.type.real().variable for q in ins)
        wire = sum(q.type.real().wire for q in ins)
        area = parse_int(opts['area'], where) if 'area' in opts else None
        if area is not None and (not fixed or area < wire):
            raise DescError('%s: area=%d needs fixed-size arguments of at most that many bytes' % (where, area))
        if 'max' in opts:
            max_size = parse_int(opts['max'], where)
        elif fixed:
            max_size = area if area is not None else wire
        else:
            raise DescError('%s: a variable-size argument needs max=N' % where)
        if fixed and max_size < (area or wire):
            raise DescError('%s: max=%d is below the argument\'s %d bytes' % (where, max_size, area or wire))
        tags = set(opts['tags'].split('+')) if 'tags' in opts else set()
        proc = Proc(name, version, fn, ins, outs, max_size, area, where, 'params' in opts)
        if opts.get('entries', '2') not in ('1', '2'):
            raise DescError('%s: entries=1|2' % where)
        # entries=1: one call-table entry (synchronous only), no completion.
        proc.single = opts.get('entries') == '1'
        if proc.single and 'heap' in opts:
            raise DescError('%s: heap= needs a completion (entries=2)' % where)
        if 'heap' in opts:
            proc.heap = set(opts['heap'].split('+'))
            unknown = proc.heap - {x.name for x in outs}
            if unknown:
                raise DescError('%s: heap= names no reply part %s' % (where, ', '.join(sorted(unknown))))
        return proc, tags

    def check_unique(self):
        for i, q in enumerate(self.procs):
            for p in self.procs[:i]:
                if p.fn == q.fn:
                    raise DescError('%s: function code %d is also %s' % (q.where, q.fn, p.base))
                if p.name == q.name and p.version == q.version:
                    raise DescError('%s: %s declared twice' % (q.where, p.base))

    def call_order(self):
        """Client call-table order: operations as they first appear, each
        with its versions in ascending order."""
        names = []
        for p in self.procs:
            if p.name not in names:
                names.append(p.name)
        return [p for n in names for p in sorted((q for q in self.procs if q.name == n), key=lambda q: q.version)]


def parse_int(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise DescError('%s: %r is not a number' % (where, text))


def parse_proto_opts(words, known, where):
    opts = {}
    for w in words:
        if '=' not in w:
            raise DescError('%s: expected KEY=VALUE, got %r' % (where, w))
        k, v = w.split('=', 1)
        if k not in known:
            raise DescError('%s: unknown key %r' % (where, k))
        opts[k] = v
    return opts


def in_params(p):
    """The request parameters of a procedure's client functions."""
    out = []
    for q in p.ins:
        out.append('%s %s' % (q.ctype, q.name) if q.byval else 'const %s *%s' % (q.ctype, q.name))
    return out


def out_params(p):
    return ['%s *%s' % (q.ctype, q.name) for q in p.outs]


def proto_sig(p, kind):
    b = p.base
    io = ''.join(x + ', ' for x in in_params(p) + out_params(p))
    if kind == 'stub_core':
        return ('orv_status_t %s_stub_core(orv_rpc_binding_t *binding, const orv_timespec_t *timeout, '
                'orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply, orv_uint32_t request_flags, '
                'const orv_identity_t *target_id, orv_sec_creds_t *creds, orv_uint32_t sec_flags, '
                'orv_rpc_retry_token_t *retry_token_p, %s_callback_fun_t callback_func, void *callback_arg1, '
                'void *callback_arg2, %sorv_rpc_sequence_number_t *request_handle)' % (b, b, io))
    if kind in ('clnative', 'sync_clnative'):
        return 'orv_status_t %s_%s(orv_rpc_binding_t *binding, orv_rpc_request_t *request%s)' % (
            b, kind, ''.join(', ' + x for x in in_params(p) + out_params(p)))
    if kind == 'async_done':
        return 'void %s_async_done(orv_rpc_binding_t *binding, orv_rpc_request_t *request)' % b
    if kind == 'svrnative':
        return ('orv_status_t %s_svrnative(orv_rpc_binding_t *binding, orv_rpc_request_t *request, '
                'orv_rpc_native_pkthdr_t *header, void *body, orv_rpc_native_svrconn_t *svrconn)' % b)
    if kind == 'send_reply_native':
        return 'orv_status_t %s_send_reply_native(orv_rpc_request_t *request, orv_status_t return_rc)' % b
    if kind == 'svr':
        return 'void %s_svr(orv_rpc_request_t *request%s)' % (
            b, ''.join(', %s *%s' % (q.ctype, q.name) for q in p.ins + p.outs))
    raise AssertionError(kind)


REG_FORMS = ('registration', 'registration_locked', 'registration_native', 'deregistration',
             'deregistration_locked', 'deregistration_native')


class ProtoGen:
    def __init__(self, proto, rel, side='both'):
        self.p, self.rel, self.side = proto, rel, side
        self.base = os.path.splitext(rel)[0]
        self.client = side in ('client', 'both')
        self.server = side in ('server', 'both')

    def header_name(self):
        return self.base + '_rpc.h'

    def banner(self):
        return '/* Generated from %s by tools/orv_codegen.py: do not edit. */' % self.rel

    def run(self):
        """{path relative to the output directory: text}"""
        out = {self.header_name(): self.header()}
        for unit in SIDE_UNITS[self.side]:
            out['%s_%s.cc' % (self.base, unit)] = getattr(self, 'unit_' + unit)()
        return out

    def header(self):
        p, s = self.p, self.p.opset
        h = [self.banner(), '#pragma once', '', '#include "rpc/api/orv_rpc_gen_stub.h"']
        h += ['#include "%s_wire.h"' % os.path.splitext(i)[0] for i in p.imports]
        h += ['#include "%s"' % i for i in p.includes]
        h += ['', 'inline constexpr orv_rpc_opset_t %s_code = %d;' % (s, p.code),
              'inline constexpr orv_uint32_t %s_nslots = %d;' % (s, p.slots), '']
        for q in p.procs:
            b = q.base
            what = lambda parts: '+'.join(x.ctype for x in parts) or 'none'
            h += ['/* %s: function code %d, arguments %s (at most %d bytes), result %s. */'
                  % (b, q.fn, what(q.ins), q.max, what(q.outs)),
                  'typedef void (*%s_callback_fun_t)(orv_rpc_binding_t *binding, orv_status_t status, '
                  'void *callback_arg1, void *callback_arg2%s);'
                  % (b, ''.join(', %s *%s' % (x.ctype, 'result' if i == 0 else 'result%d' % (i + 1))
                                for i, x in enumerate(q.outs))),
                  '/* The server argument record: both directions, and the out-of-line blocks of the decoded',
                  ' * arguments. */',
                  'typedef struct %s_s {' % q.svr_rec]
            h += ['    %s %s;' % (x.ctype, x.name) for x in q.ins + q.outs]
            h += ['    orv_rpc_gen_block_t in_block[%d];' % max(1, len(q.ins)), '} %s_t;' % q.svr_rec]
            kinds = []
            if self.client:
                kinds += ['stub_core', 'clnative', 'sync_clnative'] + ([] if q.single else ['async_done'])
            if self.server:
                kinds += ['svrnative', 'send_reply_native']
            for kind in kinds:
                h.append(proto_sig(q, kind) + ';')
            if self.server and not p.svr_hook:
                h += ['/* Written by hand: serves the call, then answers through orv_rpc_send_reply. */',
                      proto_sig(q, 'svr') + ';']
            elif self.server:
                h.append(proto_sig(q, 'svr') + ';')
            h.append('')
        if self.client:
            h.append('/* The client call table, one static instance shared by all bindings. */')
            h.append('typedef struct %s_call_table_s {' % s)
            for q in p.call_order():
                args = ''.join(', ' + x for x in in_params(q) + out_params(q))
                for suffix in ('',) if q.single else ('', '_sync'):
                    h.append('    orv_status_t (*%s%s)(orv_rpc_binding_t *binding, orv_rpc_request_t *request%s);'
                             % (q.base, suffix, args))
            h += ['    int dummy;', '} %s_call_table_t;' % s]
            if p.table:
                # A table under the name its protocol gives it (two sets may
                # both say native_call_table): the symbol lives in the set's
                # namespace and the plain name is not brought in, since two
                # such headers may meet in one unit (a unity batch of tests).
                h += ['namespace %s_tables {' % s, 'extern const %s_call_table_t %s;' % (s, p.table), '}', '']
            else:
                h += ['extern const %s_call_table_t %s;' % (s, self.table_name()), '']
        h.append('/* Registration on a binding; the plain forms take the RPC lock around the _locked ones. */')
        for side in ([''] if self.client else []) + (['_svr'] if self.server else []):
            for form in REG_FORMS:
                h.append('orv_status_t %s%s_%s(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);' % (s, side, form))
        if self.server and p.svr_hook:
            h += ['/* Written by hand: every _svr procedure of the set hands its call here (the parts of both',
                  ' * directions in payload order). */',
                  'void %s(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, '
                  'void *const *outs);' % p.svr_hook, '']
        h.append('/* The procedures\' descriptors, listed in the set\'s ops. */')
        h += ['extern const orv_rpc_gen_op_t %s_op;' % q.base for q in p.procs]
        h += ['extern const orv_rpc_gen_opset_t %s_desc;' % s, '']
        return '\n'.join(h) + '\n'

    def table_name(self):
        if self.p.table:
            return '%s_tables::%s' % (self.p.opset, self.p.table)
        return '%s_call_table' % self.p.opset

    def unit_head(self, extra=()):
        return [self.banner(), '#include "%s"' % self.header_name(), ''] + list(extra)

    def op_desc(self, q, unit):
        """The descriptor of a procedure, defined once: by the server's native
        unit when the build has one, else by the client's."""
        b = q.base
        if unit != ('svr_native' if self.server else 'cl_native'):
            return []
        lst = lambda parts, key: ('static const orv_codec_desc_t *const %s_%s[] = {%s};'
                                  % (b, key, ', '.join('&%s_codec_desc' % x.ctype for x in parts)) if parts else None)
        out = [x for x in (lst(q.ins, 'ins'), lst(q.outs, 'outs')) if x]
        offs = lambda parts: ', '.join('offsetof(%s_t, %s)' % (q.svr_rec, x.name) for x in parts) or '0'
        out += ['const orv_rpc_gen_op_t %s_op = {' % b,
                '    %d, %d, "%s", "%s",' % (self.p.code, q.fn, self.p.opset, b),
                '    %s, %d, %s, %d,' % ('%s_ins' % b if q.ins else 'nullptr', len(q.ins),
                                        '%s_outs' % b if q.outs else 'nullptr', len(q.outs)),
                '    sizeof(%s_t), {%s}, {%s}, offsetof(%s_t, in_block),' % (q.svr_rec, offs(q.ins), offs(q.outs),
                                                                         q.svr_rec),
                '    %s, %s,' % ('%s_async_done' % b if self.client and not q.single else 'nullptr',
                               '%s_send_reply_native' % b if self.server else 'nullptr'),
                '    %d, %d, %s,' % (self.p.version, q.area or 0, POOLS[self.p.pool]),
                '    %s,' % ('ORV_RPC_GEN_NO_RES_MAX' if q.res_max() is None else '%du' % q.res_max()),

                '    %d,' % (self.p.unbound == 'reply'),
                '};']
        return out

    @staticmethod
    def refs(parts, deref=False):
        """An array of pointers to the parts of one direction."""
        return ['&%s' % x.name if x.byval else x.name for x in parts]

    def unit_cl_stub(self):
        p, s = self.p, self.p.opset
        c = self.unit_head()
        c.append('const %s_call_table_t %s = {' % (s, self.table_name()))
        for q in p.call_order():
            if not q.single:
                c.append('    %s_clnative,' % q.base)
            c.append('    %s_sync_clnative,' % q.base)
        c += ['    0,', '};', '']
        for q in p.procs:
            b = q.base
            names = ''.join(', ' + x.name for x in q.ins + q.outs)
            c += [proto_sig(q, 'stub_core'), '{',
                  '    auto *table = (const %s_call_table_t *)orv_rpc_gen_cl_call_table(&%s_desc, binding, '
                  '"%s_stub_core");' % (s, s, b),
                  '    if (table == nullptr)',
                  '        return ORV_RPC_E_OPSET_NOT_REGISTERED;']
            if q.single:
                # No completion procedure: refused before anything is set up.
                c += ['    if (callback_func != nullptr)', '        return ORV_E_NOT_SUPPORTED;']
            # The request comes back by value: the stub core keeps no local
            # whose address escapes (docs/CODEC.md).
            c += ['    orv_rpc_gen_begun_t begun = orv_rpc_gen_cl_begin(binding, timeout, poll_secs, '
                  'poll_max_noreply, request_flags, target_id, creds, sec_flags, retry_token_p, '
                  '(orv_rpc_gen_callback_t)(void (*)(void))callback_func, callback_arg1, callback_arg2, '
                  'request_handle);',
                  '    if (begun.rc != ORV_OK)',
                  '        return begun.rc;',
                  '    orv_rpc_request_t *request = begun.request;',
                  '    orv_status_t rc;']
            if p.recheck:
                # The first look was made without the lock: the set may have
                # gone from the binding since.
                c += ['    table = (const %s_call_table_t *)orv_rpc_gen_cl_call_table_locked(&%s_desc, binding, '
                      'request, "%s_stub_core");' % (s, s, b),
                      '    if (table == nullptr) {',
                      '        orv_rpc_unlock();',
                      '        return ORV_RPC_E_OPSET_NOT_REGISTERED;',
                      '    }']
            if q.single:
                c.append('    rc = table->%s(binding, request%s);' % (b, names))
            else:
                c += ['    rc = callback_func != nullptr ? table->%s(binding, request%s)' % (b, names),
                      '                                  : table->%s_sync(binding, request%s);' % (b, names)]
            c += [
                  '    orv_rpc_unlock();',
                  '    return rc;', '}', '']
        c += self.registrations('')
        if not self.server:
            c += self.set_desc()
        return '\n'.join(c) + '\n'

    def registrations(self, side):
        s = self.p.opset
        kind = 'svr' if side else 'cl'
        out = []
        for form in REG_FORMS:
            fn = form.replace('registration', 'register')
            out += ['orv_status_t %s%s_%s(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)' % (s, side, form), '{',
                    '    return orv_rpc_gen_%s_%s(&%s_desc, sys, binding);' % (kind, fn, s), '}', '']
        return out

    def unit_cl_native(self):
        c = self.unit_head()
        for q in self.p.procs:
            b = q.base
            names = ''.join(', ' + x.name for x in q.ins + q.outs)
            ins = 'ins' if q.ins else 'nullptr'
            outs = 'outs' if q.outs else 'nullptr'
            body = []
            if len(q.ins) <= 1 and len(q.outs) <= 1 and not any(x.byval for x in q.ins):
                # One part a direction at most, by pointer: the runtime makes
                # the arrays, this frame has none.
                call = 'orv_rpc_gen_clnative_one(&%s_op, binding, request, %s, %s)' % (
                    b, q.ins[0].name if q.ins else 'nullptr', q.outs[0].name if q.outs else 'nullptr')
            else:
                if q.ins:
                    body.append('    const void *ins[] = {%s};' % ', '.join(self.refs(q.ins)))
                if q.outs:
                    body.append('    void *outs[] = {%s};' % ', '.join(x.name for x in q.outs))
                call = 'orv_rpc_gen_clnative(&%s_op, binding, request, %s, %s)' % (b, ins, outs)
            c += self.op_desc(q, 'cl_native') + ['', proto_sig(q, 'clnative'), '{'] + body + [
                  '    return %s;' % call, '}', '',
                  proto_sig(q, 'sync_clnative'), '{',
                  '    return %s_clnative(binding, request%s);' % (b, names), '}', '']
            if not q.single:
                c += [proto_sig(q, 'async_done'), '{'] + self.async_done_body(q, outs) + ['}', '']
        return '\n'.join(c) + '\n'

    def async_done_body(self, q, outs):
        b = q.base
        if not q.heap and self.p.blocks == 'completion':
            c = ['    %s res%d;' % (x.ctype, i) for i, x in enumerate(q.outs)]
            if q.outs:
                c.append('    void *outs[] = {%s};' % ', '.join('&res%d' % i for i in range(len(q.outs))))
            results = ''.join(',\n            done.status == ORV_OK ? &res%d : nullptr' % i for i in range(len(q.outs)))
            return c + ['    orv_rpc_gen_done_t done;',
                        '    orv_rpc_gen_async_done(&%s_op, binding, request, %s, &done);' % (b, outs),
                        '    if (done.callback != nullptr)',
                        '        ((%s_callback_fun_t)(void (*)(void))done.callback)(binding, done.status, '
                        'done.callback_arg1, done.callback_arg2%s);' % (b, results),
                        '    orv_rpc_gen_done_release(&done);']
        # Results marked heap= are allocated here, in payload order, the
        # first failure leaving the later ones unallocated (the runtime then
        # reports 5); the others live in this frame.
        pool = POOLS[self.p.pool]
        c, ok = [], []
        for i, x in enumerate(q.outs):
            if x.name in q.heap:
                cond = ' && '.join(ok)
                alloc = '(%s *)orv_malloc(sizeof(%s), %s)' % (x.ctype, x.ctype, pool)
                c.append('    %s *res%d = %s;' % (x.ctype, i, '%s ? %s : nullptr' % (cond, alloc) if ok else alloc))
                ok.append('res%d != nullptr' % i)
            else:
                c += ['    %s res%d_frame;' % (x.ctype, i), '    %s *res%d = &res%d_frame;' % (x.ctype, i, i)]
        if q.outs:
            c.append('    void *outs[] = {%s};' % ', '.join('res%d' % i for i in range(len(q.outs))))
        results = ''.join(',\n            done.status == ORV_OK ? res%d : nullptr' % i for i in range(len(q.outs)))
        c += ['    orv_rpc_gen_done_t done;',
              '    orv_rpc_gen_async_done(&%s_op, binding, request, %s, &done);' % (b, outs),
              '    if (done.callback != nullptr)',
              '        ((%s_callback_fun_t)(void (*)(void))done.callback)(binding, done.status, '
              'done.callback_arg1, done.callback_arg2%s);' % (b, results)]
        if self.p.blocks == 'receiver':
            # The callback owns the decoded results' blocks; with nobody to
            # hand them to they go here.
            c += ['    if (done.callback == nullptr)', '        orv_rpc_gen_done_release(&done);']
        else:
            c.append('    orv_rpc_gen_done_release(&done);')
        for i, x in enumerate(q.outs):
            if x.name in q.heap:
                c += ['    if (res%d != nullptr)' % i, '        orv_free(res%d, sizeof(%s), %s);' % (i, x.ctype, pool)]
        return c

    def set_desc(self):
        p, s = self.p, self.p.opset
        svr = self.server
        ops = sorted(p.procs, key=lambda q: q.fn)
        head = ['static const orv_rpc_gen_op_t *const %s_ops[] = {%s};'
                % (s, ', '.join('&%s_op' % q.base for q in ops))] if ops else []
        return head + ['const orv_rpc_gen_opset_t %s_desc = {' % s,
                '    %s_code, "%s", %s,' % (s, s, '&%s' % self.table_name() if self.client else 'nullptr'),
                '    %s, %s, %s_nslots,' % ('%s_svr_fn_table' % s if svr else 'nullptr',
                                            '%s_max_sizes' % s if svr else 'nullptr', s),
                '    %s, %s,' % ('%s_deregistration_locked' % s if self.client else 'nullptr',
                               '%s_svr_deregistration_locked' % s if svr else 'nullptr'),
                '    %d, %d,' % (p.log_flags, p.dereg_log_flags),
                '    %s, %d,' % ('%s_ops' % s if ops else 'nullptr', len(ops)),
                '};', '']

    def unit_svr_stub(self):
        p, s = self.p, self.p.opset
        c = self.unit_head()
        # Constant tables, initialised once by the compiler: registering the
        # set on a binding only points the binding at them.
        by_fn = {q.fn: q for q in p.procs}
        fns = ', '.join('%s_svrnative' % by_fn[i].base if i in by_fn else 'nullptr' for i in range(p.slots))
        sizes = ', '.join(str(by_fn[i].max) if i in by_fn else '0' for i in range(p.slots))
        c += ['static const orv_rpc_native_svrnative_fn_t %s_svr_fn_table[%d] = {%s};' % (s, p.slots, fns),
              'static const orv_uint32_t %s_max_sizes[%d] = {%s};' % (s, p.slots, sizes), '']
        c += self.set_desc()
        c += self.registrations('_svr')
        return '\n'.join(c) + '\n'

    def unit_svr_native(self):
        c = self.unit_head()
        for q in self.p.procs:
            b = q.base
            args = ''.join(', &rec->%s' % x.name for x in q.ins + q.outs)
            c += self.op_desc(q, 'svr_native') + ['',
                  proto_sig(q, 'svrnative'), '{',
                  '    %s_t *rec = nullptr;' % q.svr_rec,
                  '    orv_status_t rc = orv_rpc_gen_svrnative(&%s_op, binding, request, header, body, svrconn, '
                  '(void **)&rec);' % b,
                  '    if (rc != ORV_OK)',
                  '        return rc;',
                  '    orv_rpc_unlock();',
                  '    %s_svr(request%s);' % (b, args),
                  '    return ORV_OK;', '}', '',
                  proto_sig(q, 'send_reply_native'), '{',
                  '    return orv_rpc_gen_send_reply(&%s_op, request, return_rc);' % b, '}', '']
            if self.p.svr_hook:
                names = lambda parts: '{%s}' % ', '.join(x.name for x in parts) if parts else None
                c += [proto_sig(q, 'svr'), '{']
                for key, parts in (('ins', q.ins), ('outs', q.outs)):
                    if parts:
                        c.append('    void *%s[] = %s;' % (key, names(parts)))
                c += ['    %s(&%s_op, request, %s, %s);' % (self.p.svr_hook, b, 'ins' if q.ins else 'nullptr',
                                                      'outs' if q.outs else 'nullptr'), '}', '']
        return '\n'.join(c) + '\n'


def main_protocol(rel, a):
    p = Protocol(a.root, a.tag)
    try:
        p.load(rel)
        files = ProtoGen(p, rel, a.side).run()
    except DescError as e:
        print('orv_codegen: %s' % e, file=sys.stderr)
        return 1
    for name, text in files.items():
        write_if_changed(os.path.join(a.out, name), text)
    if a.depfile:
        first = os.path.join(a.out, ProtoGen(p, rel).header_name())
        write_if_changed(a.depfile, '%s: %s\n' % (first, ' '.join(p.desc.deps + [os.path.abspath(__file__)])))
    return 0


# ---------------------------------------------------------------------------
# The XDR form (`form xdr` as a description's first line; docs/CODEC.md):
# big-endian, four-byte units, for the records the NFS side reads and
# writes. It has its own small set of member kinds and its own functions.

XDR_SCALARS = {'u32': ('orv_uint32_t', 4), 'i32': ('orv_int32_t', 4),
               'u64': ('orv_uint64_t', 8), 'i64': ('orv_int64_t', 8), 'bool': ('orv_bool_t', 4)}
XDR_MEMBER = re.compile(r'^(?P<type>\w+)\s+(?P<name>\w+)(?:\[(?P<fixed>\d+)\]|<(?P<max>\d+)>)?'
                        r'(?:\s+max=(?P<omax>\d+))?(?:\s+if\s+(?P<disc>\w+)(?:=(?P<val>\w+))?)?$')
XDR_CONST = re.compile(r'^const\s+(?P<type>u32|u64)\s+(?P<value>\w+)(?:\s+if\s+(?P<disc>\w+)(?:=(?P<val>\w+))?)?$')


class XdrMember:
    """One line of an XDR record: kind 'scalar', 'fixed' (opaque[N]),
    'opaque', 'string', 'record', 'array' (TYPE name<N>) or 'const'."""

    def __init__(self, kind, type_, name, n=None, value=None, cond=None):
        self.kind, self.type, self.name, self.n, self.value, self.cond = kind, type_, name, n, value, cond


class XdrRecord:
    def __init__(self, name, where):
        self.name, self.where, self.members = name, where, []


class XdrGen:
    """Reads an XDR description and writes its header and source."""

    def __init__(self, root, rel):
        self.root, self.rel = root, rel
        self.deps, self.includes, self.records = [], [], {}
        self.order = []

    def load(self):
        path = os.path.join(self.root, self.rel)
        self.deps.append(path)
        logical = logical_lines(path)
        if not logical or logical[0][1] != 'form xdr':
            raise DescError('%s: an XDR description starts with "form xdr"' % self.rel)
        i = 1
        while i < len(logical):
            no, text = logical[i]
            where = '%s:%d' % (self.rel, no)
            i += 1
            m = re.match(r'^include\s+"([^"]+)"$', text)
            if m:
                self.includes.append(m.group(1))
                continue
            m = re.match(r'^record\s+(\w+)\s*\{$', text)
            if not m:
                raise DescError('%s: expected include or record, not %r' % (where, text))
            r = XdrRecord(m.group(1), where)
            if r.name in self.records or r.name in XDR_SCALARS:
                raise DescError('%s: %s declared twice' % (where, r.name))
            while i < len(logical) and logical[i][1] != '}':
                self.member(r, '%s:%d' % (self.rel, logical[i][0]), logical[i][1])
                i += 1
            if i == len(logical):
                raise DescError('%s: missing }' % where)
            i += 1
            self.records[r.name] = r
            self.order.append(r)

    def member(self, r, where, text):
        names = {m.name for m in r.members if m.name}
        m = XDR_CONST.match(text)
        if m:
            cond = self.cond(r, where, m.group('disc'), m.group('val'))
            r.members.append(XdrMember('const', m.group('type'), None, value=m.group('value'), cond=cond))
            return
        m = XDR_MEMBER.match(text)
        if not m:
            raise DescError('%s: cannot read the member %r' % (where, text))
        t, name = m.group('type'), m.group('name')
        if name in names:
            raise DescError('%s: member %s twice' % (where, name))
        cond = self.cond(r, where, m.group('disc'), m.group('val'))
        fixed, amax, omax = m.group('fixed'), m.group('max'), m.group('omax')
        if t in ('opaque', 'string'):
            if amax is not None or (t == 'string' and fixed is not None) or (fixed and omax):
                raise DescError('%s: %s takes [N] (opaque) or max=N' % (where, t))
            if fixed is not None:
                r.members.append(XdrMember('fixed', t, name, n=int(fixed), cond=cond))
            else:
                r.members.append(XdrMember(t, t, name, n=int(omax) if omax else None, cond=cond))
            return
        if omax is not None or fixed is not None:
            raise DescError('%s: only opaques and strings take [N] or max=N; a counted array is TYPE name<N>'
                            % where)
        if t not in XDR_SCALARS and t not in self.records:
            raise DescError('%s: unknown type %s (declare a record before its use)' % (where, t))
        if amax is not None:
            r.members.append(XdrMember('array', t, name, n=int(amax), cond=cond))
        else:
            r.members.append(XdrMember('scalar' if t in XDR_SCALARS else 'record', t, name, cond=cond))

    def cond(self, r, where, disc, val):
        """An arm present when an earlier scalar member is nonzero (or equals val)."""
        if disc is None:
            return None
        d = [m for m in r.members if m.name == disc]
        if not d or d[0].kind != 'scalar' or d[0].cond is not None:
            raise DescError('%s: %s is not an earlier unconditional scalar member of %s' % (where, disc, r.name))
        return (disc, val)

    # -- C text --------------------------------------------------------

    def cond_text(self, m, v):
        disc, val = m.cond
        return '%s%s != 0' % (v, disc) if val is None else '%s%s == %s' % (v, disc, val)

    def decl(self, m):
        if m.kind == 'scalar':
            return ['    %s %s;' % (XDR_SCALARS[m.type][0], m.name)]
        if m.kind == 'record':
            return ['    %s %s;' % (m.type, m.name)]
        if m.kind == 'fixed':
            return ['    orv_uint8_t %s[%d];' % (m.name, m.n)]
        if m.kind in ('opaque', 'string'):
            ptr = 'const char *' if m.kind == 'string' else 'const orv_uint8_t *'
            return ['    %s%s;' % (ptr, m.name), '    orv_uint32_t %s_len;' % m.name]
        if m.kind == 'array':
            elem = XDR_SCALARS[m.type][0] if m.type in XDR_SCALARS else m.type
            return ['    %s %s[%d];' % (elem, m.name, m.n), '    orv_uint32_t %s_len;' % m.name]
        return []

    def elem_size(self, t, ref):
        return str(XDR_SCALARS[t][1]) if t in XDR_SCALARS else '%s_xdr_size(&%s)' % (t, ref)

    def size_term(self, m):
        if m.kind == 'const':
            return str(XDR_SCALARS[m.type][1])
        if m.kind == 'scalar':
            return str(XDR_SCALARS[m.type][1])
        if m.kind == 'fixed':
            return str((m.n + 3) & ~3)
        if m.kind in ('opaque', 'string'):
            return '4 + orv_xdr_pad4(v->%s_len)' % m.name
        if m.kind == 'record':
            return '%s_xdr_size(&v->%s)' % (m.type, m.name)
        return None

    def size_fn(self, r):
        out = ['orv_uint64_t %s_xdr_size(const %s *v)' % (r.name, r.name), '{', '    orv_uint64_t n = 0;']
        for m in r.members:
            ind = '    '
            if m.cond:
                out.append('    if (%s)' % self.cond_text(m, 'v->'))
                ind = '        '
            if m.kind == 'array':
                body = ['n += 4;', 'for (orv_uint32_t i = 0; i < v->%s_len && i < %d; i++)' % (m.name, m.n),
                        '    n += %s;' % self.elem_size(m.type, 'v->%s[i]' % m.name)]
                if m.cond:
                    out.append('    {')
                out += [ind + b for b in body]
                if m.cond:
                    out.append('    }')
            else:
                out.append('%sn += %s;' % (ind, self.size_term(m)))
        out += ['    (void)v;', '    return n;', '}', '']
        return out

    def check_fn(self, r):
        """ORV_XDR_BADXDR for a length or count above its maximum, before anything is written."""
        out = ['orv_uint32_t %s_xdr_check(const %s *v)' % (r.name, r.name), '{']
        for m in r.members:
            test = None
            if m.kind in ('opaque', 'string') and m.n is not None:
                test = 'v->%s_len > %d' % (m.name, m.n)
            elif m.kind == 'array':
                test = 'v->%s_len > %d' % (m.name, m.n)
            if test:
                if m.cond:
                    test = '(%s) && %s' % (self.cond_text(m, 'v->'), test)
                out += ['    if (%s)' % test, '        return ORV_XDR_BADXDR;']
            if m.kind == 'record' or (m.kind == 'array' and m.type in self.records):
                ref = 'v->%s' % m.name
                loop = m.kind == 'array'
                pre = '    '
                if m.cond:
                    out.append('    if (%s) {' % self.cond_text(m, 'v->'))
                    pre = '        '
                if loop:
                    out.append(pre + 'for (orv_uint32_t i = 0; i < v->%s_len; i++)' % m.name)
                    out += [pre + '    if (orv_uint32_t st = %s_xdr_check(&%s[i]))' % (m.type, ref),
                            pre + '        return st;']
                else:
                    out += [pre + 'if (orv_uint32_t st = %s_xdr_check(&%s))' % (m.type, ref), pre + '    return st;']
                if m.cond:
                    out.append('    }')
        out += ['    (void)v;', '    return ORV_XDR_OK;', '}', '']
        return out

    def put_elem(self, t, ref):
        if t in XDR_SCALARS:
            w = XDR_SCALARS[t][1]
            val = '%s ? 1u : 0u' % ref if t == 'bool' else '(orv_uint%d_t)%s' % (w * 8, ref) if t[0] == 'i' else ref
            return 'orv_xdr_put%d(p, %s);' % (w * 8, val)
        return '%s_xdr_put(p, &%s);' % (t, ref)

    def put_fn(self, r):
        out = ['void %s_xdr_put(orv_uint8_t **p, const %s *v)' % (r.name, r.name), '{']
        for m in r.members:
            ind = '    '
            if m.cond:
                out.append('    if (%s) {' % self.cond_text(m, 'v->'))
                ind = '        '
            ref = 'v->%s' % m.name
            if m.kind == 'const':
                w = XDR_SCALARS[m.type][1] * 8
                body = ['orv_xdr_put%d(p, %s);' % (w, m.value)]
            elif m.kind in ('scalar', 'record'):
                body = [self.put_elem(m.type, ref)]
            elif m.kind == 'fixed':
                body = ['orv_xdr_put_bytes(p, %s, %d);' % (ref, m.n)]
            elif m.kind in ('opaque', 'string'):
                body = ['orv_xdr_put_opaque(p, %s, %s_len);' % (ref, ref)]
            else:
                body = ['orv_xdr_put32(p, %s_len);' % ref,
                        'for (orv_uint32_t i = 0; i < %s_len; i++)' % ref,
                        '    ' + self.put_elem(m.type, '%s[i]' % ref)]
            out += [ind + b for b in body]
            if m.cond:
                out.append('    }')
        out += ['    (void)p;', '    (void)v;', '}', '']
        return out

    def get_elem(self, t, ref):
        if t in XDR_SCALARS:
            w = XDR_SCALARS[t][1] * 8
            if t == 'bool' or t.startswith('i'):
                return ['{', '    orv_uint%d_t x = 0;' % w,
                        '    if (!orv_xdr_get%d(p, end, &x))' % w, '        return ORV_XDR_SHORT;',
                        '    %s = %s;' % (ref, 'x != 0' if t == 'bool' else '(%s)x' % XDR_SCALARS[t][0]), '}']
            return ['if (!orv_xdr_get%d(p, end, &%s))' % (w, ref), '    return ORV_XDR_SHORT;']
        return ['if (orv_uint32_t st = %s_xdr_get(p, end, &%s))' % (t, ref), '    return st;']

    def get_fn(self, r):
        out = ['orv_uint32_t %s_xdr_get(const orv_uint8_t **p, const orv_uint8_t *end, %s *v)' % (r.name, r.name),
               '{']
        if any(m.kind in ('opaque', 'string') for m in r.members):
            out.append('    const orv_uint8_t *bytes = nullptr;')
        for m in r.members:
            ind = '    '
            if m.cond:
                out.append('    if (%s) {' % self.cond_text(m, 'v->'))
                ind = '        '
            ref = 'v->%s' % m.name
            if m.kind == 'const':
                w = XDR_SCALARS[m.type][1] * 8
                body = ['{', '    orv_uint%d_t ignored = 0;' % w, '    if (!orv_xdr_get%d(p, end, &ignored))' % w,
                        '        return ORV_XDR_SHORT;', '}']
            elif m.kind in ('scalar', 'record'):
                body = self.get_elem(m.type, ref)
            elif m.kind == 'fixed':
                body = ['if (!orv_xdr_get_bytes(p, end, %s, %d))' % (ref, m.n), '    return ORV_XDR_SHORT;']
            elif m.kind in ('opaque', 'string'):
                mx = str(m.n) if m.n is not None else '0xffffffffu'
                body = ['if (orv_uint32_t st = orv_xdr_get_opaque(p, end, &bytes, &%s_len, %s))' % (ref, mx),
                        '    return st;',
                        '%s = %s;' % (ref, 'reinterpret_cast<const char *>(bytes)' if m.kind == 'string' else 'bytes')]
            else:
                body = ['if (!orv_xdr_get32(p, end, &%s_len))' % ref, '    return ORV_XDR_SHORT;',
                        'if (%s_len > %d)' % (ref, m.n), '    return ORV_XDR_BADXDR;',
                        'for (orv_uint32_t i = 0; i < %s_len; i++) {' % ref]
                body += ['    ' + b for b in self.get_elem(m.type, '%s[i]' % ref)] + ['}']
            out += [ind + b for b in body]
            if m.cond:
                out.append('    }')
        out += ['    (void)p;', '    (void)end;', '    (void)v;', '    return ORV_XDR_OK;', '}', '']
        return out

    def run(self):
        h = ['/* Generated from %s by tools/orv_codegen.py: do not edit. */' % self.rel, '#pragma once', '',
             '#include "common/orv_xdr.h"']
        h += ['#include "%s"' % inc for inc in self.includes] + ['']
        c = ['/* Generated from %s by tools/orv_codegen.py: do not edit. */' % self.rel,
             '#include "%s_wire.h"' % os.path.splitext(self.rel)[0], '']
        for r in self.order:
            tag = r.name[:-2] if r.name.endswith('_t') else r.name
            h += ['typedef struct %s_s {' % tag]
            for m in r.members:
                h += self.decl(m)
            h += ['} %s;' % r.name, '',
                  '/* Wire bytes of *v. */',
                  'orv_uint64_t %s_xdr_size(const %s *v);' % (r.name, r.name),
                  '/* ORV_XDR_OK; ORV_XDR_SHORT or ORV_XDR_BADXDR with nothing written. */',
                  'orv_uint32_t %s_xdr_encode(orv_xdr_stream_t *xdr, const %s *v);' % (r.name, r.name),
                  '/* ORV_XDR_OK; ORV_XDR_SHORT or ORV_XDR_BADXDR with the stream where it was',
                  ' * (*v then partly filled). Opaques and strings point into the stream. */',
                  'orv_uint32_t %s_xdr_decode(orv_xdr_stream_t *xdr, %s *v);' % (r.name, r.name),
                  '/* The building blocks (unchecked writes, checked reads). */',
                  'orv_uint32_t %s_xdr_check(const %s *v);' % (r.name, r.name),
                  'void %s_xdr_put(orv_uint8_t **p, const %s *v);' % (r.name, r.name),
                  'orv_uint32_t %s_xdr_get(const orv_uint8_t **p, const orv_uint8_t *end, %s *v);'
                  % (r.name, r.name), '']
            c += self.size_fn(r) + self.check_fn(r) + self.put_fn(r) + self.get_fn(r)
            c += ['orv_uint32_t %s_xdr_encode(orv_xdr_stream_t *xdr, const %s *v)' % (r.name, r.name), '{',
                  '    if (orv_uint32_t st = %s_xdr_check(v))' % r.name, '        return st;',
                  '    if (!orv_xdr_fits(xdr, %s_xdr_size(v)))' % r.name, '        return ORV_XDR_SHORT;',
                  '    %s_xdr_put(&xdr->p, v);' % r.name, '    return ORV_XDR_OK;', '}', '',
                  'orv_uint32_t %s_xdr_decode(orv_xdr_stream_t *xdr, %s *v)' % (r.name, r.name), '{',
                  '    const orv_uint8_t *p = xdr->p;',
                  '    if (orv_uint32_t st = %s_xdr_get(&p, xdr->end, v))' % r.name, '        return st;',
                  '    xdr->p = const_cast<orv_uint8_t *>(p);', '    return ORV_XDR_OK;', '}', '']
        return '\n'.join(h) + '\n', '\n'.join(c).rstrip('\n') + '\n'


def is_xdr_form(root, rel):
    try:
        first = logical_lines(os.path.join(root, rel))[:1]
    except OSError:
        return False
    return bool(first) and first[0][1] == 'form xdr'


def main_xdr(rel, a):
    g = XdrGen(a.root, rel)
    try:
        g.load()
        header, source = g.run()
    except DescError as e:
        print('orv_codegen: %s' % e, file=sys.stderr)
        return 1
    base = os.path.join(a.out, os.path.splitext(rel)[0]) + '_wire'
    write_if_changed(base + '.h', header)
    write_if_changed(base + '.cc', source)
    if a.depfile:
        write_if_changed(a.depfile, '%s: %s\n' % (base + '.h', ' '.join(g.deps + [os.path.abspath(__file__)])))
    return 0


def write_if_changed(path, text):
    """Writes an output only when its text changes, so that a generator edit
    recompiles only the units whose text it changed."""
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


# The walks of an array of fixed elements of another description an inline
# record's unit copies (Gen.local_foreign_walks).
FOREIGN_RUN_WALKS = ('marshall_internal', 'unmarshall_internal', 'sizes', 'otw_sizes')


def expand(text, **kw):
    text = string.Template(text).safe_substitute(SIGS)
    return string.Template(text).substitute(**kw)


class Args:
    """The command line, as the parser below would give it."""

    def __init__(self):
        self.desc = self.root = self.out = self.depfile = self.mem_unit = None
        self.split = self.mem_only = False
        self.unit, self.tag, self.side = [], [], 'both'


ARG_VALUES = {'--root': 'root', '--out': 'out', '--depfile': 'depfile', '--mem-unit': 'mem_unit'}
ARG_LISTS = {'--unit': 'unit', '--tag': 'tag'}
ARG_FLAGS = {'--split': 'split', '--mem-only': 'mem_only'}


def plain_args(argv):
    """The build's own command lines (every option spelt out, its value the
    next word), read without argparse, whose import and parser cost a run
    as much as a small description's codecs; None for anything else (help,
    an error, an abbreviation), which the parser then reads."""
    a, i = Args(), 0
    while i < len(argv):
        w = argv[i]
        if not w.startswith('-'):
            if a.desc is not None:
                return None
            a.desc = w
            i += 1
            continue
        if w in ARG_FLAGS:
            setattr(a, ARG_FLAGS[w], True)
            i += 1
            continue
        if i + 1 == len(argv) or argv[i + 1].startswith('-'):
            return None
        v = argv[i + 1]
        if w in ARG_VALUES:
            setattr(a, ARG_VALUES[w], v)
        elif w in ARG_LISTS:
            getattr(a, ARG_LISTS[w]).append(v)
        elif w == '--side' and v in ('client', 'server', 'both'):
            a.side = v
        else:
            return None
        i += 2
    if a.desc is None or a.root is None or a.out is None:
        return None
    return a


def parse_args():
    a = plain_args(sys.argv[1:])
    if a is not None:
        return a
    import argparse
    ap = argparse.ArgumentParser(description='Generates wire codecs from a description file.')
    ap.add_argument('desc')
    ap.add_argument('--root', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--depfile')
    ap.add_argument('--split', action='store_true',
                    help='descriptions: codecs into <base>_marshall.cc, memory families into <base>_mem.cc')
    ap.add_argument('--mem-unit', metavar='NAME',
                    help='descriptions: memory families into NAME.cc beside the description, codecs as without')
    ap.add_argument('--mem-only', action='store_true',
                    help='descriptions: only the --mem-unit is compiled; its families use descriptors of their own')
    ap.add_argument('--unit', metavar='NAME', action='append', default=[],
                    help='descriptions: the types saying unit=NAME into NAME.cc beside the description')
    ap.add_argument('--side', choices=('client', 'server', 'both'), default='both',
                    help='protocol tables: generate the client side, the server side or both')
    ap.add_argument('--tag', action='append', default=[],
                    help='a build tag (kernel, ...): selects tagged procedures and pools')
    return ap.parse_args()


def main():
    a = parse_args()
    rel = os.path.relpath(os.path.join(a.root, a.desc), a.root) if os.path.isabs(a.desc) else a.desc
    if rel.endswith('.rpc'):
        return main_protocol(rel, a)
    if is_xdr_form(a.root, rel):
        return main_xdr(rel, a)
    d = Description(a.root)
    d.tags = set(a.tag)
    d.mem_only = a.mem_only
    try:
        d.load(rel, True)
        gen = Gen(d, rel, a.split or bool(a.mem_unit), a.unit)
        header, units = gen.run()
    except DescError as e:
        print('orv_codegen: %s' % e, file=sys.stderr)
        return 1
    stem = os.path.join(a.out, os.path.splitext(rel)[0])
    base = stem + '_wire'
    names = [stem + '_marshall.cc', stem + '_mem.cc'] if a.split else [base + '.cc']
    if a.mem_unit:
        names = [base + '.cc', os.path.join(os.path.dirname(stem), a.mem_unit + '.cc')]
    for path, text in zip([base + '.h'] + names, [header] + units):
        write_if_changed(path, text)
    for name, text in gen.own_units.items():
        write_if_changed(os.path.join(os.path.dirname(stem), name + '.cc'), text)
    if a.depfile:
        write_if_changed(a.depfile, '%s: %s\n' % (base + '.h', ' '.join(d.deps + [os.path.abspath(__file__)])))
    return 0


if __name__ == '__main__':
    sys.exit(main())
