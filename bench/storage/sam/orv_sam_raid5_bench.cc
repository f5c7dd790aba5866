/*
 * RAID 5 through the storage access manager and the RAID engine, with
 * every component command answered at once by in-memory devices (so the
 * engine's own work is what is measured): 1 MiB full-stripe writes of
 * five components and 64 KiB units against ISA-L's xor_gen computing the
 * same stripes' parity over flat buffers, and 1 MiB reads of the normal
 * object against the same reads with one component lost (each stripe
 * rebuilt from the others), in the same run.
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

constexpr size_t kComps = 5;
constexpr orv_uint32_t kUnit = 65536;
constexpr size_t kWidth = kUnit * (kComps - 1);
constexpr size_t kBytes = 1 << 20; /* four stripes */

struct raid5_file : orv_bench_sam::memory_file {
    raid5_file() : memory_file(kComps, hdr(), 0) {}
    static orv_agg_layout_hdr_t hdr()
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID5_LEFT;
        h.hdr.raid5_left = {(orv_uint16_t)kComps, kUnit, 0, 0};
        return h;
    }
    void degrade(bool lost) { memory_file::degrade(lost ? 1 : 0); }
};

raid5_file *file()
{
    static raid5_file *f = new raid5_file;
    return f;
}

orv_status_t write_mib(raid5_file *f, std::vector<unsigned char> &buf) { return f->write(buf); }

/* 1 MiB at offset 0: four full stripes, one command per component. */
void BM_sam_raid5_full_stripe_write(benchmark::State &state)
{
    raid5_file *f = file();
    in_memory_devices devices;
    std::vector<unsigned char> buf(kBytes, 0x5a);
    for (auto _ : state) {
        const orv_status_t st = write_mib(f, buf);
        if (st != ORV_OK) {
            fprintf(stderr, "bench_sam: RAID 5 write: %u\n", (unsigned)st);
            abort();
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_sam_raid5_full_stripe_write)->UseRealTime();

#if defined(ORV_BENCH_HAVE_ISAL)
/* The peer: the same four stripes' parity from flat 64 KiB units. */
void BM_sam_raid5_full_stripe_isal_xor_gen_peer(benchmark::State &state)
{
    std::vector<void *> blocks;
    for (size_t i = 0; i < kComps * 4; i++) {
        void *b = aligned_alloc(4096, kUnit);
        memset(b, (int)(0x5a + i), kUnit);
        blocks.push_back(b);
    }
    for (auto _ : state) {
        for (size_t s = 0; s < 4; s++)
            if (xor_gen((int)kComps, (int)kUnit, &blocks[s * kComps]) != 0)
                abort();
        benchmark::DoNotOptimize(blocks[kComps - 1]);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
    for (void *b : blocks)
        free(b);
}
BENCHMARK(BM_sam_raid5_full_stripe_isal_xor_gen_peer)->UseRealTime();
#endif

/* range(0): component 1 lost. 1 MiB from offset 0. */
void BM_sam_raid5_read(benchmark::State &state)
{
    raid5_file *f = file();
    in_memory_devices devices;
    std::vector<unsigned char> data(kBytes, 0x3c);
    f->degrade(false);
    if (write_mib(f, data) != ORV_OK)
        abort();
    const bool lost = state.range(0) != 0;
    f->degrade(lost);
    std::vector<unsigned char> buf(kBytes);
    for (auto _ : state) {
        const orv_status_t st = f->read(buf);
        if (st != ORV_OK || buf[kUnit + 5] != 0x3c) {
            fprintf(stderr, "bench_sam: RAID 5 %s read: %u\n", lost ? "degraded" : "normal", (unsigned)st);
            abort();
        }
    }
    f->degrade(false);
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_sam_raid5_read)->ArgNames({"lost"})->Arg(0)->Arg(1)->UseRealTime();

} // namespace
