"""Shared by the table generators: write a generated source only when its
text changed, so that an unchanged list rebuilds nothing."""


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
