/*
 * The sanitizers' defaults for every program of the sanitizer build (the
 * test binaries and the devices, servers and tools they start): linked
 * into each executable as an object of its own, so a test run by hand gets
 * what CTest gets. ASAN_OPTIONS and UBSAN_OPTIONS still set any of them;
 * they name only their own options, so these stay beside them.
 *
 * The quarantine keeps a freed chunk from reuse until 16 MB freed after
 * it have pushed it out (the runtime's default is 256 MB). Until then
 * every allocation is carved from pages never touched, a page fault
 * each 4 KiB: a process that allocates and frees a lot faulted in up to
 * 256 MB before its memory was reused. A use after free is still
 * reported while the chunk is in the quarantine, that is until 16 MB
 * more have been freed; a use later than that is what the smaller size
 * gives up.
 *
 * A report ends the program with status 66, which no program of the tree
 * exits with. The runtimes' own status is 1, the status of every tool's
 * refusal: a tool that met undefined behaviour after printing its refusal
 * passed the tests that expect it to refuse.
 *
 * An undefined-behaviour check traps (ORV_UBSAN_TRAP): AddressSanitizer
 * reports the illegal instruction with the stack of the check.
 */
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options();
extern "C" __attribute__((visibility("default"), used)) const char *__ubsan_default_options();

extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16:exitcode=66:handle_sigill=1";
}

extern "C" const char *__ubsan_default_options()
{
    return "exitcode=66";
}
