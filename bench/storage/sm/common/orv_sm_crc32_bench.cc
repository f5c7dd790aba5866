/*
 * The storage-manager CRC-32 against zlib's crc32 over the same bytes in
 * one run: one buffer of 4 KiB, 64 KiB and 1 MiB, and a 64 KiB region as
 * a scatter-gather list of 3 to 16 entries (zlib chained entry by entry).
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <vector>

#include "storage/sm/common/orv_sm_crc32.h"

namespace {

// Filled once from a fixed seed, so the benchmarks all read the same data. Its 1 MiB is also the
// largest length registered below; a longer Arg would read past the end.
std::vector<unsigned char> &bytes()
{
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(1 << 20);
        srand(17);
        for (auto &x : v)
            x = (unsigned char)rand();
        return v;
    }();
    return b;
}

void BM_Crc32Buf(benchmark::State &state)
{
    const orv_uint32_t len = (orv_uint32_t)state.range(0);
    const unsigned char *p = bytes().data();
    for (auto _ : state)
        benchmark::DoNotOptimize(orv_sm_crc32_compute_buf(0, p, len));
    state.SetBytesProcessed((int64_t)state.iterations() * len);
}

void BM_Crc32Buf_Zlib(benchmark::State &state)
{
    const uInt len = (uInt)state.range(0);
    const unsigned char *p = bytes().data();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, p, len));
    state.SetBytesProcessed((int64_t)state.iterations() * len);
}

constexpr size_t SG_BYTES = 64 * 1024;

/* n entries of uneven sizes covering SG_BYTES. */
std::vector<orv_sg_entry_t> sg_list(int n)
{
    std::vector<orv_sg_entry_t> sg(n);
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        // Entries alternate between 17 bytes under and 17 over an even share, and the last takes
        // what is left. For n = 3 the share is 21845, which gives 21828, 21862 and 21846, together
        // 65536.
        const size_t chunk = i + 1 < n ? SG_BYTES / n + (i % 2 ? 17 : -17) : SG_BYTES - at;
        sg[i] = {bytes().data() + at, chunk, nullptr};
        at += chunk;
    }
    // Linked once the vector has its final size, so the addresses hold; the last next stays null
    // and ends the zlib walk. Returning the vector by value keeps its heap block, but a copy's
    // links would still point into the original's entries.
    for (int i = 0; i + 1 < n; i++)
        sg[i].next = &sg[i + 1];
    return sg;
}

void BM_Crc32Sg(benchmark::State &state)
{
    const std::vector<orv_sg_entry_t> sg = sg_list((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(orv_sm_crc32_compute_sg(sg.data(), SG_BYTES));
    state.SetBytesProcessed((int64_t)(state.iterations() * SG_BYTES));
}

void BM_Crc32Sg_Zlib(benchmark::State &state)
{
    const std::vector<orv_sg_entry_t> sg = sg_list((int)state.range(0));
    for (auto _ : state) {
        // Each entry's result seeds the next call, so c ends as the CRC of the whole region, as if
        // it were one buffer.
        uLong c = 0;
        for (const orv_sg_entry_t *e = sg.data(); e != nullptr; e = e->next)
            c = crc32(c, (const Bytef *)e->buffer, (uInt)e->chunk_size);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * SG_BYTES));
}

BENCHMARK(BM_Crc32Buf)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc32Buf_Zlib)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc32Sg)->Arg(3)->Arg(8)->Arg(16);
BENCHMARK(BM_Crc32Sg_Zlib)->Arg(3)->Arg(8)->Arg(16);

} // namespace
