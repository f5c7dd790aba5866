/*
 * A timed loop for comparing two tiny operations in one run: the seconds
 * that `iterations` calls of op take, each followed by a memory clobber
 * so the compiler keeps every call.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

template <void (*op)(int)>
double orv_bench_seconds_for(int iterations)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; i++) {
        op(i);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
