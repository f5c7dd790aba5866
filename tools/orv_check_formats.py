#!/usr/bin/env python3
"""Fails when a call of the system's formatter passes fewer arguments than
its format string's conversions take ('%' and '~' conversions, '*' widths
and precisions and "N$" positions as the formatter reads them).

The formatting functions are found in the sources themselves: a function
whose last parameters are `const char *<name>, ...` (unless the compiler
checks it, through a format attribute), and a macro that hands its
`...` on to one of them. A call's format is checked when it is a string
literal, a concatenation of literals and of macros that stand for
literals (PRIu64 and the like too), or a named constant array of the same
file; any other format is not known here and is left alone.

Usage: orv_check_formats.py [--list] file...
Each finding is printed as "file:line: ..." and the exit status is 1."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orv_src_scan as scan  # noqa: E402

# The formatter's argument table: conversion characters that take an
# argument, after '%' and after '~' (common/orv_log.cc).
PCT_ARGS = set("cDdinOUouxXps")
TILDE_ARGS = set("duoxXpPRsESTIGiNAMUzn")

# The C library's width macros of <inttypes.h>: only their last letter
# matters here.
PRI_RE = re.compile(r"^PRI[diouxX](8|16|32|64|MAX|PTR|LEAST\d+|FAST\d+)$")


def needed_args(fmt):
    """How many arguments the format takes (the highest position read)."""
    i, n = 0, len(fmt)
    nextarg = 1
    highest = 0

    def use(pos=None):
        nonlocal nextarg, highest
        if pos is None:
            pos = nextarg
            nextarg += 1
        highest = max(highest, pos)

    while i < n:
        c = fmt[i]
        i += 1
        if c not in "%~":
            continue
        tilde = c == "~"
        while i < n:
            ch = fmt[i]
            i += 1
            if ch in " +#-0hlq":
                continue
            if ch == "*":
                m = re.match(r"(\d+)\$", fmt[i:])
                if m:
                    i += m.end()
                    use(int(m.group(1)))
                else:
                    use()
                continue
            if ch == ".":
                if i < n and fmt[i] == "*":
                    i += 1
                    m = re.match(r"(\d+)\$", fmt[i:])
                    if m:
                        i += m.end()
                        use(int(m.group(1)))
                    else:
                        use()
                else:
                    while i < n and fmt[i].isdigit():
                        i += 1
                continue
            if "1" <= ch <= "9":
                j = i - 1
                while i < n and fmt[i].isdigit():
                    i += 1
                if i < n and fmt[i] == "$":
                    nextarg = int(fmt[j:i])
                    i += 1
                continue
            if ch in (TILDE_ARGS if tilde else PCT_ARGS):
                use()
            break
    return highest


class Tree:
    def __init__(self, paths):
        self.files = {}
        for p in paths:
            try:
                self.files[p] = scan.file_tokens(p)
            except OSError:
                continue
        self.obj_macros = {}  # name -> body tokens
        self.fn_macros = {}  # name -> (params, body tokens)
        self.formatters = {}  # name -> index of the format argument
        self.checked_by_compiler = set()
        for toks in self.files.values():
            self._macros(toks)
        for toks in self.files.values():
            self._functions(toks)
        self._macro_formatters()
        for name in self.checked_by_compiler:
            self.formatters.pop(name, None)

    # ---- discovery ----

    def _macros(self, toks):
        i = 0
        while i < len(toks):
            t = toks[i]
            if t.pp and t.text == "#" and i + 2 < len(toks) and toks[i + 1].text == "define":
                name = toks[i + 2]
                j = i + 3
                line_toks = []
                k = j
                while k < len(toks) and toks[k].pp and toks[k].line >= name.line and not (
                    toks[k].text == "#" and k > j and toks[k].line != toks[k - 1].line
                ):
                    line_toks.append(toks[k])
                    k += 1
                params = None
                if (
                    line_toks
                    and line_toks[0].text == "("
                    and line_toks[0].line == name.line
                    and self._adjacent(name, line_toks[0])
                ):
                    params = []
                    m = 1
                    while m < len(line_toks) and line_toks[m].text != ")":
                        if line_toks[m].text != ",":
                            params.append(line_toks[m].text)
                        m += 1
                    body = line_toks[m + 1 :]
                    self.fn_macros[name.text] = (params, body)
                else:
                    self.obj_macros[name.text] = line_toks
                i = k
                continue
            i += 1

    @staticmethod
    def _adjacent(a, b):
        return True  # the scanner drops the spacing; "NAME(" and "NAME (" are both taken as parameters

    def _functions(self, toks):
        for i, t in enumerate(toks):
            if t.kind != "punct" or t.text != "...":
                continue
            if i + 1 >= len(toks) or toks[i + 1].text != ")" or toks[i - 1].text != ",":
                continue
            # the parameter before it: const char * [name]
            j = i - 2
            if toks[j].kind == "id" and toks[j].text not in ("char", "const"):
                j -= 1
            if not (toks[j].text == "*" and toks[j - 1].text == "char" and toks[j - 2].text == "const"):
                continue
            # find the '(' of the parameter list and count parameters
            depth = 0
            k = i
            commas = 0
            while k >= 0:
                if toks[k].text == ")":
                    depth += 1
                elif toks[k].text == "(":
                    if depth == 0:
                        break
                    depth -= 1
                elif toks[k].text == "," and depth == 0:
                    commas += 1
                k -= 1
            if k <= 0 or toks[k - 1].kind != "id":
                continue
            name = toks[k - 1].text
            # a format attribute after the declaration: the compiler checks it
            rest = toks[i + 2 : i + 12]
            if any(x.text == "__attribute__" for x in rest) and any(x.text in ("format", "__format__") for x in rest):
                self.checked_by_compiler.add(name)
                continue
            if "scanf" in name:
                continue
            self.formatters.setdefault(name, commas - 1)

    def _arg_width(self, arg):
        """How many arguments a macro argument stands for (ORV_FILE_LINE is two)."""
        if len(arg) == 1 and arg[0].kind == "id" and arg[0].text in self.obj_macros:
            body = self.obj_macros[arg[0].text]
            args, _ = scan.split_args([scan.Token("punct", "(", 0, False)] + body +
                                      [scan.Token("punct", ")", 0, False)], 0)
            return len(args) if args else 1
        return 1

    def _macro_formatters(self):
        changed = True
        while changed:
            changed = False
            for name, (params, body) in self.fn_macros.items():
                if name in self.formatters or not params or params[-1] != "...":
                    continue
                for b, t in enumerate(body):
                    if t.kind != "id" or t.text not in self.formatters:
                        continue
                    if b + 1 >= len(body) or body[b + 1].text != "(":
                        continue
                    args, _ = scan.split_args(body, b + 1)
                    if not args:
                        continue
                    want = self.formatters[t.text]
                    pos = 0
                    for a in args:
                        stripped = [x for x in a if x.text not in "()"]
                        if pos == want:
                            if len(stripped) == 1 and stripped[0].text == "__VA_ARGS__":
                                self.formatters[name] = len(params) - 1
                                changed = True
                            elif len(stripped) == 1 and stripped[0].text in params:
                                self.formatters[name] = params.index(stripped[0].text)
                                changed = True
                            break
                        pos += self._arg_width(a)
                    break

    # ---- formats ----

    def _literal(self, arg, consts, depth=0):
        """The text of a format argument, or None when it is not known."""
        toks = [t for t in arg if t.text not in ("(", ")")]
        if not toks or depth > 8:
            return None
        out = []
        i = 0
        while i < len(toks):
            t = toks[i]
            if t.kind == "str":
                out.append(scan.literal_value(t))
            elif t.kind == "id" and PRI_RE.match(t.text):
                out.append("l" + t.text[3])
            elif t.kind == "id" and t.text in consts and len(toks) == 1:
                out.append(consts[t.text])
            elif t.kind == "id" and t.text in self.obj_macros:
                v = self._literal(self.obj_macros[t.text], consts, depth + 1)
                if v is None:
                    return None
                out.append(v)
            elif t.kind == "id" and t.text in self.fn_macros and i + 1 < len(toks):
                params, body = self.fn_macros[t.text]
                j = arg.index(t)
                if j + 1 >= len(arg) or arg[j + 1].text != "(":
                    return None
                margs, end = scan.split_args(arg, j + 1)
                if margs is None or len(margs) != len(params):
                    return None
                expanded = []
                for b in body:
                    if b.kind == "id" and b.text in params:
                        expanded.extend(margs[params.index(b.text)])
                    else:
                        expanded.append(b)
                v = self._literal(expanded, consts, depth + 1)
                if v is None:
                    return None
                out.append(v)
                # skip the macro's argument tokens
                consumed = end - j
                skip = sum(1 for x in arg[j + 1 : end + 1] if x.text not in ("(", ")"))
                i += skip + 1
                del consumed
                continue
            else:
                return None
            i += 1
        return "".join(out)

    @staticmethod
    def _consts(toks):
        """Named constant character arrays of a file: const char NAME[] = "...";"""
        consts = {}
        for i, t in enumerate(toks):
            if t.text == "[" and i + 3 < len(toks) and toks[i + 1].text == "]" and toks[i + 2].text == "=":
                if toks[i - 1].kind == "id" and toks[i - 2].text == "char":
                    j = i + 3
                    parts = []
                    while j < len(toks) and toks[j].kind == "str":
                        parts.append(scan.literal_value(toks[j]))
                        j += 1
                    if parts and j < len(toks) and toks[j].text == ";":
                        consts[toks[i - 1].text] = "".join(parts)
        return consts

    def check(self, listing=False):
        findings = []
        calls = 0
        for path, toks in self.files.items():
            consts = self._consts(toks)
            for i, t in enumerate(toks):
                if t.pp or t.kind != "id" or t.text not in self.formatters:
                    continue
                if i + 1 >= len(toks) or toks[i + 1].text != "(":
                    continue
                prev = toks[i - 1] if i > 0 else None
                if prev is not None and (
                    (prev.kind == "id" and prev.text not in ("return", "else", "do", "case"))
                    or prev.text in ("*", "&", "::", "~", ".", "->")
                ):
                    continue  # a declaration, a definition or a member
                args, _ = scan.split_args(toks, i + 1)
                idx = self.formatters[t.text]
                if args is None or len(args) <= idx:
                    continue
                fmt = self._literal(args[idx], consts)
                if fmt is None:
                    continue
                calls += 1
                need = needed_args(fmt)
                have = sum(self._arg_width(a) for a in args[idx + 1 :])
                if listing:
                    print("%s:%d: %s takes %d, passes %d" % (path, t.line, t.text, need, have))
                if have < need:
                    shown = fmt if len(fmt) <= 90 else fmt[:87] + "..."
                    findings.append(
                        '%s:%d: %s: the format takes %d argument%s, the call passes %d: "%s"'
                        % (path, t.line, t.text, need, "" if need == 1 else "s", have, shown)
                    )
        return findings, calls


def main(argv):
    listing = False
    if argv and argv[0] == "--list":
        listing = True
        argv = argv[1:]
    tree = Tree(argv)
    findings, _ = tree.check(listing)
    for f in findings:
        print("orv_check_formats: " + f, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
