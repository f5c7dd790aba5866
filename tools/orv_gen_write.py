"""Shared by the table generators: write a generated source only when its
text changed, so that an unchanged list rebuilds nothing; read a list's
lines without its blank and comment lines."""


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def list_lines(path):
    """(where, line) of each line of the list that is not blank or a comment
    ('#' first), stripped; where is 'path:lineno' for messages."""
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith('#'):
                yield '%s:%d' % (path, lineno), line
