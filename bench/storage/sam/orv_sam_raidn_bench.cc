/*
 * RAID-6 (grouped RAID-N, one group of ten components, two coding units,
 * 64 KiB units) through the storage access manager and the RAID engine,
 * with every component command answered at once by in-memory devices (so
 * the engine's own work is what is measured): 2 MiB full-stripe writes
 * (four stripes) against ISA-L's pq_gen computing the same stripes' P and
 * Q over flat buffers, and 2 MiB reads of the normal object against the
 * same reads with one and two components lost (each stripe rebuilt by
 * Reed-Solomon decoding), in the same run.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/storage/sam/orv_bench_sam_memory.h"

#if defined(ORV_BENCH_HAVE_ISAL)
#include <isa-l/raid.h>
#endif

namespace {

using orv_bench_sam::in_memory_devices;

constexpr size_t kComps = 10, kFaults = 2, kData = kComps - kFaults, kStripes = 4;
constexpr orv_uint32_t kUnit = 65536;
constexpr size_t kBytes = kStripes * kData * kUnit;

orv_bench_sam::memory_file *file()
{
    static orv_bench_sam::memory_file *f = [] {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        h.hdr.grp_raidn_left = {(orv_uint16_t)kComps, kUnit, (orv_uint16_t)kComps, 4, (orv_uint8_t)kFaults, 1};
        return new orv_bench_sam::memory_file(kComps, h, 1);
    }();
    return f;
}

void BM_sam_raidn_full_stripe_write(benchmark::State &state)
{
    orv_bench_sam::memory_file *f = file();
    in_memory_devices devices;
    std::vector<unsigned char> buf(kBytes, 0x5a);
    for (auto _ : state) {
        const orv_status_t st = f->write(buf);
        if (st != ORV_OK) {
            state.SkipWithError(("RAID-N write: " + std::to_string(st)).c_str());
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_sam_raidn_full_stripe_write)->UseRealTime();

#if defined(ORV_BENCH_HAVE_ISAL)
/* The peer: the same four stripes' P and Q from flat 64 KiB units. */
void BM_sam_raidn_full_stripe_isal_pq_gen_peer(benchmark::State &state)
{
    std::vector<void *> blocks;
    for (size_t i = 0; i < kComps * kStripes; i++) {
        void *b = aligned_alloc(4096, kUnit);
        memset(b, (int)(0x5a + i), kUnit);
        blocks.push_back(b);
    }
    for (auto _ : state) {
        for (size_t s = 0; s < kStripes; s++)
            if (pq_gen((int)kComps, (int)kUnit, &blocks[s * kComps]) != 0)
                abort();
        benchmark::DoNotOptimize(blocks[kComps - 1]);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
    for (void *b : blocks)
        free(b);
}
BENCHMARK(BM_sam_raidn_full_stripe_isal_pq_gen_peer)->UseRealTime();
#endif

/* range(0): components lost (1, then 1 and 2). */
void BM_sam_raidn_read(benchmark::State &state)
{
    orv_bench_sam::memory_file *f = file();
    in_memory_devices devices;
    std::vector<unsigned char> data(kBytes);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 7 + i / kUnit);
    f->degrade(0);
    if (f->write(data) != ORV_OK) {
        state.SkipWithError("RAID-N: the first write failed");
        return;
    }
    const size_t lost = (size_t)state.range(0);
    f->degrade(lost);
    std::vector<unsigned char> buf(kBytes);
    for (auto _ : state) {
        const orv_status_t st = f->read(buf);
        if (st != ORV_OK || buf != data) {
            state.SkipWithError(("RAID-N read with " + std::to_string(lost) + " lost: " + std::to_string(st)).c_str());
            break;
        }
    }
    f->degrade(0);
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_sam_raidn_read)->ArgNames({"lost"})->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

} // namespace
