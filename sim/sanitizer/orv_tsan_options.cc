/*
 * ThreadSanitizer's suppressions for every program of the thread-sanitizer
 * build (the test binaries and what they start), linked into each
 * executable as an object of its own, so a test run by hand gets what
 * CTest gets; TSAN_OPTIONS' suppressions= adds a file of its own to them.
 * Each line is a report the runtime cannot judge, with its reason; none
 * names code of the tree.
 *
 * deadlock:libdb: the database library is not instrumented, and its own
 * mutexes (read/write locks in its environment's region) are its own
 * design. The runtime sees only their pthread calls and reports a cycle
 * between two of them, both taken at one place inside the library, in
 * every test that writes (DbEnv., DbData., the RmDb suites). A cycle
 * between a lock of the tree and one of the library's would match too:
 * that is what the line gives up.
 */
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_suppressions();

extern "C" const char *__tsan_default_suppressions()
{
    return "deadlock:libdb-5.3.so\n";
}
