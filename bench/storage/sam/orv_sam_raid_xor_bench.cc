/*
 * The RAID engine's XOR node (data units into a parity unit) and XOR
 * after read (the other units' read-back into a unit) over lists of
 * 4 KiB pages, against ISA-L's xor_gen over flat buffers of the same
 * bytes, in the same run. Args: data units, unit length. Bytes per second
 * count the source bytes read.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_xor.h"

#if defined(ORV_BENCH_HAVE_ISAL)
#include <isa-l/raid.h>
#endif

namespace {

constexpr size_t kPage = 4096;

/* A stripe of `units` data units of `len` bytes in page entries, one
 * parity unit of one contiguous block; the read-back lists are the data. */
struct bench_stripe {
    std::vector<void *> blocks;
    std::deque<orv_sg_entry_t> entries;
    std::vector<orv_sam_raid_stripe_unit_t> units;
    orv_sam_raid_stripe_unit_t parity{};
    orv_sg_entry_t parity_entry{};
    orv_sam_raid_stripe_t stripe{};
    orv_sam_raid_dag_t dag{};
    orv_sam_raid_dag_node_t node{};
    orv_sam_packed_args_t packed{};

    void *block(size_t n)
    {
        void *b = aligned_alloc(kPage, n);
        memset(b, (int)(blocks.size() * 17 + 1), n);
        blocks.push_back(b);
        return b;
    }
    bench_stripe(int n, size_t len) : units((size_t)n)
    {
        for (int i = 0; i < n; i++) {
            orv_sg_entry_t *head = nullptr, **tail = &head;
            char *b = static_cast<char *>(block(len));
            for (size_t at = 0; at < len; at += kPage) {
                entries.push_back({b + at, kPage, nullptr});
                *tail = &entries.back();
                tail = &entries.back().next;
            }
            orv_sam_raid_stripe_unit_t &u = units[(size_t)i];
            u.map_index = (orv_uint16_t)i;
            u.comp_length = (orv_uint32_t)len;
            u.sg_entry = head;
            u.sg_entry_two = head;
            u.next = i + 1 < n ? &units[(size_t)i + 1] : nullptr;
        }
        parity_entry = {block(len), len, nullptr};
        parity.comp_length = (orv_uint32_t)len;
        parity.sg_entry = &parity_entry;
        stripe.stripe_units = units.data();
        dag.stripe = &stripe;
        node.dag = &dag;
        node.stripe_unit = &parity;
    }
    ~bench_stripe()
    {
        for (void *b : blocks)
            free(b);
    }
};

void BM_raid_xor_node(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const size_t len = (size_t)state.range(1);
    bench_stripe s(n, len);
    for (auto _ : state) {
        (void)orv_sam_raid_xor(&s.packed, &s.node, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(len * (size_t)n));
}

void BM_raid_xor_after_read(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const size_t len = (size_t)state.range(1);
    bench_stripe s(n, len);
    for (auto _ : state) {
        s.parity_entry.chunk_size = len;
        s.parity.comp_length = (orv_uint32_t)len;
        (void)orv_sam_raid_xor_after_read(&s.packed, &s.node, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(len * (size_t)n));
}

#if defined(ORV_BENCH_HAVE_ISAL)
/* The peer over flat buffers of the same bytes: sources, then the result. */
void BM_isal_xor_gen_flat(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const size_t len = (size_t)state.range(1);
    bench_stripe s(n, len);
    std::vector<void *> array(s.blocks.begin(), s.blocks.end());
    for (auto _ : state) {
        xor_gen(n + 1, (int)len, array.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(len * (size_t)n));
}
#endif

void shapes(benchmark::internal::Benchmark *b)
{
    for (int n : {2, 4, 5, 8})
        for (int len : {65536, 1048576})
            b->Args({n, len});
}

} // namespace

BENCHMARK(BM_raid_xor_node)->Apply(shapes);
BENCHMARK(BM_raid_xor_after_read)->Apply(shapes);
#if defined(ORV_BENCH_HAVE_ISAL)
BENCHMARK(BM_isal_xor_gen_flat)->Apply(shapes);
#endif
