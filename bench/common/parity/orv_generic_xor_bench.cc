/*
 * The XOR parity routines (2- to 5-way and multi-way over 8 sources)
 * against ISA-L's xor_gen on the same buffers in one run, 4 KiB to 1 MiB,
 * with the buffers 64-byte aligned or all one byte off (the peer aligned
 * only: its vector routines take nothing else). Bytes per second
 * count the source bytes read.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/orv_generic_xor.h"

#if defined(ORV_BENCH_HAVE_ISAL)
#include <isa-l/raid.h>
#endif

namespace {

struct xor_set {
    std::vector<void *> blocks; /* sources, then the destination */
    std::vector<const void *> sources;
    void *dst;
    xor_set(int ways, size_t len, size_t offset)
    {
        for (int i = 0; i <= ways; i++) {
            void *b = aligned_alloc(64, len + 64);
            memset(b, 0x11 * (i + 1), len + 64);
            blocks.push_back(b);
        }
        for (int i = 0; i < ways; i++)
            sources.push_back((char *)blocks[i] + offset);
        dst = (char *)blocks[ways] + offset;
    }
    ~xor_set()
    {
        for (void *b : blocks)
            free(b);
    }
};

void orv_xor(const xor_set &s, int ways, orv_int32_t len)
{
    const void *const *p = s.sources.data();
    switch (ways) {
    case 2: orv_generic_xor(p[0], p[1], s.dst, len); break;
    case 3: orv_generic_xor_3(p[0], p[1], p[2], s.dst, len); break;
    case 4: orv_generic_xor_4(p[0], p[1], p[2], p[3], s.dst, len); break;
    case 5: orv_generic_xor_5(p[0], p[1], p[2], p[3], p[4], s.dst, len); break;
    default: orv_generic_multi_xor(p, (orv_uint32_t)ways, s.dst, len); break;
    }
}

/* Args: ways, length, offset (0 aligned, 1 not). */
void BM_generic_xor(benchmark::State &state)
{
    const int ways = (int)state.range(0);
    const size_t len = (size_t)state.range(1), off = (size_t)state.range(2);
    xor_set s(ways, len, off);
    for (auto _ : state) {
        orv_xor(s, ways, (orv_int32_t)len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(len * (size_t)ways));
    state.SetLabel(off ? "unaligned" : "aligned");
}

#if defined(ORV_BENCH_HAVE_ISAL)
/* The peer on the same shapes: its array is the sources, then the result. */
void BM_isal_xor_gen(benchmark::State &state)
{
    const int ways = (int)state.range(0);
    const size_t len = (size_t)state.range(1), off = (size_t)state.range(2);
    xor_set s(ways, len, off);
    std::vector<void *> array;
    for (const void *p : s.sources)
        array.push_back(const_cast<void *>(p));
    array.push_back(s.dst);
    for (auto _ : state) {
        xor_gen(ways + 1, (int)len, array.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(len * (size_t)ways));
    state.SetLabel(off ? "unaligned" : "aligned");
}
#endif

void shapes(benchmark::internal::Benchmark *b)
{
    for (int ways : {2, 3, 4, 5, 8})
        for (int len : {4096, 65536, 1048576})
            for (int off : {0, 1})
                b->Args({ways, len, off});
}

/* The peer's vector routines take aligned buffers only. */
void aligned_shapes(benchmark::internal::Benchmark *b)
{
    for (int ways : {2, 3, 4, 5, 8})
        for (int len : {4096, 65536, 1048576})
            b->Args({ways, len, 0});
}

} // namespace

BENCHMARK(BM_generic_xor)->Apply(shapes);
#if defined(ORV_BENCH_HAVE_ISAL)
BENCHMARK(BM_isal_xor_gen)->Apply(aligned_shapes);
#endif
