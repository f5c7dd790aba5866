/*
 * The sanitizer's symbolizer loaded in the test process before death tests
 * fork children that print a sanitizer report. The symbolizer is the
 * runtime's own, in the process: its first use reads the binary's debug
 * information (some 150 ms and 7,000 page faults for a test binary), which
 * every forked child paid again for its report's stacks. Loaded once in
 * the parent, every child inherits it loaded: the same report, the same
 * frames and lines. Nothing without the address sanitizer; no help to the
 * "threadsafe" style, whose children are new processes.
 */
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

inline void orv_test_symbolizer_load()
{
#if defined(__SANITIZE_ADDRESS__)
    char where[256];
    __sanitizer_symbolize_pc(__builtin_return_address(0), "%p %F %L", where, sizeof where);
#endif
}
