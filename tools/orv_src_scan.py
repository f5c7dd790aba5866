"""C++ source scanning for the tree's build checks: a token stream without
comments, each token with its line, string literals kept whole (raw and
prefixed forms too) and preprocessor lines marked, so a check can look at
code and never at what a comment or a string merely says."""

import re

_TOKEN = re.compile(
    r"""(?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\ ]{0,16})\()"""
    r"""|(?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")"""
    r"""|(?P<chr>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')"""
    r"""|(?P<lcom>//[^\n]*)"""
    r"""|(?P<bcom>/\*.*?\*/)"""
    r"""|(?P<num>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.'])*)"""
    r"""|(?P<id>[A-Za-z_][A-Za-z_0-9]*)"""
    r"""|(?P<nl>\n)"""
    r"""|(?P<ws>[ \t\r\f\v]+|\\\n)"""
    r"""|(?P<punct>::|->|\+\+|--|<<=|>>=|<=>|&&|\|\||[-+*/%&|^!=<>]=|<<|>>|\.\.\.|##|.)""",
    re.S,
)


class Token:
    __slots__ = ("kind", "text", "line", "pp")

    def __init__(self, kind, text, line, pp):
        self.kind = kind  # 'str', 'chr', 'num', 'id', 'punct'
        self.text = text
        self.line = line
        self.pp = pp  # on a preprocessor line

    def __repr__(self):
        return "%s(%r@%d)" % (self.kind, self.text, self.line)


def tokens(text):
    """The tokens of a source text, comments and white space dropped."""
    out = []
    pos = 0
    line = 1
    pp = False
    at_line_start = True
    n = len(text)
    while pos < n:
        m = _TOKEN.match(text, pos)
        kind = m.lastgroup
        if kind == "delim":
            kind = "raw"
        s = m.group(0)
        if kind == "raw":
            delim = m.group("delim")
            end = text.find(")" + delim + '"', m.end())
            end = n if end < 0 else end + len(delim) + 2
            s = text[pos:end]
            out.append(Token("str", s, line, pp))
            line += s.count("\n")
            pos = end
            at_line_start = False
            continue
        pos = m.end()
        if kind == "nl":
            line += 1
            pp = False
            at_line_start = True
            continue
        if kind in ("ws", "lcom", "bcom"):
            line += s.count("\n")
            continue
        if at_line_start and s == "#":
            pp = True
        at_line_start = False
        out.append(Token(kind, s, line, pp))
    return out


def literal_value(tok):
    """The characters of a string literal token (escapes left as they are,
    which keeps '%' and '~' where they were)."""
    s = tok.text
    if s.startswith(("u8R", "uR", "UR", "LR", 'R"')):
        q = s.index('"')
        delim = s[q + 1 : s.index("(", q)]
        return s[s.index("(", q) + 1 : len(s) - len(delim) - 2]
    q = s.index('"')
    return s[q + 1 : -1]


def split_args(toks, open_index):
    """The arguments of the call whose '(' is toks[open_index], as lists of
    tokens, and the index of the matching ')' (None when it never closes)."""
    depth = 0
    args = [[]]
    i = open_index
    while i < len(toks):
        t = toks[i]
        if t.kind == "punct" and t.text in "([{":
            depth += 1
            if depth > 1:
                args[-1].append(t)
        elif t.kind == "punct" and t.text in ")]}":
            depth -= 1
            if depth == 0:
                if args == [[]]:
                    args = []
                return args, i
            args[-1].append(t)
        elif t.kind == "punct" and t.text == "," and depth == 1:
            args.append([])
        else:
            args[-1].append(t)
        i += 1
    return None, None


_FILE_TOKENS = {}


def file_tokens(path):
    """The tokens of a file, scanned once a process (the build runs its
    checks in one over the same sources); OSError when it cannot be read."""
    toks = _FILE_TOKENS.get(path)
    if toks is None:
        with open(path, encoding="utf-8", errors="replace") as f:
            toks = tokens(f.read())
        _FILE_TOKENS[path] = toks
    return toks
