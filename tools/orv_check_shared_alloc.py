#!/usr/bin/env python3
"""Fails when a source of the shared library (the code both builds link)
uses a standard container or the heap's `new` and `delete`: such memory
bypasses the pooled allocator, an allocation failure ends the process,
and the kernel build has no such allocator. Refused: the container
headers and the std:: containers, strings, function wrappers and owning
pointers; `new` expressions other than placement new (`new (nothrow)` is
a heap allocation too); `delete` expressions; `operator new` declared
outside a class. A class's own allocation operators (declared inside its
body or named through it, C::operator new, over the pools) are allowed: they replace the heap for that class
only. Comments and strings are
not looked at; `= delete` is no expression. Tests, tools and the
stand-ins under sim/ are not shared sources and are not given to it.

Usage: orv_check_shared_alloc.py file...
Each finding is printed as "file:line: ..." and the exit status is 1."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orv_src_scan as scan  # noqa: E402

HEADERS = {
    "vector", "list", "forward_list", "deque", "map", "set", "unordered_map", "unordered_set", "queue", "stack",
    "string", "memory", "functional", "sstream", "iostream", "fstream", "memory_resource",
}
STD_NAMES = {
    "vector", "list", "forward_list", "deque", "map", "multimap", "set", "multiset", "unordered_map",
    "unordered_multimap", "unordered_set", "unordered_multiset", "queue", "priority_queue", "stack", "string",
    "wstring", "u8string", "u16string", "u32string", "basic_string", "function", "unique_ptr", "shared_ptr",
    "weak_ptr", "make_unique", "make_shared", "allocate_shared", "allocator",
}

# Keywords after which "::operator new" is the global operator.
KEYWORDS_BEFORE_SCOPE = {"return", "else", "do", "case", "throw", "co_return", "co_yield"}


def class_body_opens(toks):
    """The indexes of the '{' tokens that open a class, struct or union
    body: the tokens back to the previous ';', '{', '}', ')' or '=' name
    one of those keywords (an enum's or an initialiser's brace does not)."""
    opens = set()
    for i, t in enumerate(toks):
        if t.pp or t.text != "{":
            continue
        j = i - 1
        while j >= 0 and not toks[j].pp and toks[j].text not in (";", "{", "}", ")", "="):
            if toks[j].kind == "id" and toks[j].text in ("class", "struct", "union"):
                if not (j > 0 and toks[j - 1].text == "enum"):
                    opens.add(i)
                break
            j -= 1
    return opens


def in_class_at(toks, opens):
    """For each token, whether its innermost enclosing brace is a class
    body."""
    stack = []
    inside = []
    for i, t in enumerate(toks):
        inside.append(bool(stack) and stack[-1])
        if t.pp:
            continue
        if t.text == "{":
            stack.append(i in opens)
        elif t.text == "}" and stack:
            stack.pop()
    return inside


def check_file(path):
    try:
        toks = scan.file_tokens(path)
    except OSError as e:
        return ["%s: cannot be read: %s" % (path, e)]
    out = []
    in_class = in_class_at(toks, class_body_opens(toks))
    for i, t in enumerate(toks):
        if t.pp:
            if t.text == "include" and i > 0 and toks[i - 1].text == "#" and i + 1 < len(toks):
                if toks[i + 1].text == "<":
                    j = i + 2
                    name = []
                    while j < len(toks) and toks[j].text != ">" and toks[j].line == t.line:
                        name.append(toks[j].text)
                        j += 1
                    header = "".join(name)
                    if header in HEADERS:
                        out.append("%s:%d: includes <%s>: standard containers are not for the shared library"
                                   % (path, t.line, header))
            continue
        if t.kind != "id":
            continue
        if t.text in STD_NAMES and i >= 2 and toks[i - 1].text == "::" and toks[i - 2].text == "std":
            out.append("%s:%d: uses std::%s: the shared library takes its memory from the pooled allocator"
                       % (path, t.line, t.text))
        elif t.text == "new":
            prev = toks[i - 1].text if i > 0 else ""
            if prev == "operator":
                # Inside a class body, or a class's own operator named
                # through it (C::operator new), not the global ::operator new.
                if in_class[i] or (i >= 3 and toks[i - 2].text == "::" and toks[i - 3].kind == "id"
                                     and toks[i - 3].text not in KEYWORDS_BEFORE_SCOPE):
                    continue
                out.append("%s:%d: declares operator new: the shared library allocates through its pools"
                           % (path, t.line))
                continue
            nxt = toks[i + 1] if i + 1 < len(toks) else None
            placement = False
            if nxt is not None and nxt.text == "(":
                args, _ = scan.split_args(toks, i + 1)
                texts = [x.text for a in (args or []) for x in a]
                placement = bool(args) and "nothrow" not in texts
            if not placement:
                out.append("%s:%d: a new expression: memory comes from the pooled allocator or a freelist "
                           "(placement new on it is fine)" % (path, t.line))
        elif t.text == "delete":
            prev = toks[i - 1].text if i > 0 else ""
            if prev not in ("=", "operator"):
                out.append("%s:%d: a delete expression: memory goes back to the pool it came from"
                           % (path, t.line))
    return out


def main(argv):
    findings = []
    for p in argv:
        if p.endswith((".cc", ".h")):
            findings.extend(check_file(p))
    for f in findings:
        print("orv_check_shared_alloc: " + f, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
