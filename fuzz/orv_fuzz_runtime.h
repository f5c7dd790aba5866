/*
 * The runtime a fuzz target's decoders and parsers run on (memory,
 * freelists, threads, time), started once before the first input. Include
 * it in exactly one source of each target.
 */
#pragma once

#include "tests/support/orv_test_runtime.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    orv_test_runtime_start();
    return 0;
}
