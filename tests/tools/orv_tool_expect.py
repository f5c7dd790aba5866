"""The tool tests' checks: a line for each, and the count of those that failed."""

failed = 0


def expect(what, got, want):
    global failed
    if got != want:
        failed += 1
        print("FAIL %s: got %r, want %r" % (what, got, want))
    else:
        print("ok %s" % what)
