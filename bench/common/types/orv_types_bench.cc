/*
 * Codec throughput against memcpy of the same bytes: a mid-size fixed
 * record (the freelist statistics, 140 wire bytes, whose memory form is
 * 144) and an array of 1000 object ids (20004 wire bytes), encoded and
 * decoded through the generated functions.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/orv_types_wire.h"

namespace {

// Times the generated codecs on two shapes of data: a batch of fixed records laid end to end, and
// a counted array that must be sized before it is encoded. Each shape has an encode, a decode and
// a plain copy benchmark over the same number of wire bytes, so their byte rates can be compared
// directly. Buffers are allocated and filled before the timed loops and reused on every pass.
constexpr int kRecords = 64;

void BM_record_marshall(benchmark::State &state)
{
    std::vector<orv_freelist_perf_stats_t> recs(kRecords);
    memset(recs.data(), 7, recs.size() * sizeof(recs[0]));
    // Records are packed at the wire stride, not the memory stride: 64 records of 140 bytes make
    // 8960 bytes, against 9216 in memory.
    std::vector<orv_otw_t> out(kRecords * sizeof(orv_freelist_perf_stats_t_otw_t));
    // Letting the buffer addresses escape makes the memory clobber in the loop count as a possible
    // use of them. Without that the compiler could drop stores that nothing reads.
    benchmark::DoNotOptimize(recs.data());
    benchmark::DoNotOptimize(out.data());
    for (auto _ : state) {
        for (int i = 0; i < kRecords; i++)
            orv_freelist_perf_stats_t_marshall(&recs[i], out.data() + i * sizeof(orv_freelist_perf_stats_t_otw_t));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_record_marshall);

void BM_record_unmarshall(benchmark::State &state)
{
    // Every byte is 7, which is enough for a timing run because the decoded values are never
    // looked at.
    std::vector<orv_otw_t> in(kRecords * sizeof(orv_freelist_perf_stats_t_otw_t), 7);
    std::vector<orv_freelist_perf_stats_t> recs(kRecords);
    benchmark::DoNotOptimize(recs.data());
    benchmark::DoNotOptimize(in.data());
    for (auto _ : state) {
        for (int i = 0; i < kRecords; i++)
            orv_freelist_perf_stats_t_unmarshall(in.data() + i * sizeof(orv_freelist_perf_stats_t_otw_t), &recs[i]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_record_unmarshall);

void BM_record_memcpy(benchmark::State &state)
{
    // The literal 140 is the record's wire size, so the copy covers the same 8960 bytes as the two
    // codec loops and has to change along with the record.
    std::vector<orv_otw_t> in(kRecords * 140, 7), out(in.size());
    benchmark::DoNotOptimize(in.data());
    benchmark::DoNotOptimize(out.data());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_record_memcpy);

constexpr orv_rpc_arrdim_t kIds = 1000;

void BM_obj_id_array_marshall(benchmark::State &state)
{
    std::vector<orv_stor_obj_id_t> ids(kIds);
    for (orv_rpc_arrdim_t i = 0; i < kIds; i++)
        ids[i] = {i, i * 3ull, i};
    // The array structure holds a count and a borrowed pointer, so ids must outlive it.
    orv_stor_obj_id_a arr = {kIds, ids.data()};
    size_t size = 0;
    orv_stor_obj_id_a_get_size(&arr, &size);
    std::vector<orv_otw_t> out(size);
    for (auto _ : state) {
        orv_stor_obj_id_a_otw_t cursor = out.data();
        size_t n = 0;
        // The size is worked out again on every pass, which makes sizing part of the measured cost
        // of an encode.
        orv_stor_obj_id_a_get_size(&arr, &n);
        // n is passed both by value and by address; the value is taken before the call begins, so
        // a result stored through the pointer cannot change the limit.
        orv_stor_obj_id_a_marshall_internal(&arr, &cursor, n, &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_obj_id_array_marshall);

/* The receive path: measure against the end of the data, then decode into
 * a block (allocation excluded: the block is reused). */
void BM_obj_id_array_unmarshall(benchmark::State &state)
{
    std::vector<orv_stor_obj_id_t> ids(kIds);
    orv_stor_obj_id_a arr = {kIds, ids.data()};
    size_t size = 0;
    orv_stor_obj_id_a_get_size(&arr, &size);
    std::vector<orv_otw_t> in(size);
    orv_stor_obj_id_a_otw_t cursor = in.data();
    // Encodes a valid array once, outside the timing, because the count at its front has to agree
    // with the data that follows.
    orv_stor_obj_id_a_marshall_internal(&arr, &cursor, size, nullptr);
    // Exactly the 1000 elements the input holds, in their own type so that the alignment is right.
    std::vector<orv_stor_obj_id_t> block(kIds);
    for (auto _ : state) {
        const orv_otw_t *p = in.data();
        size_t core = 0, wire = 0;
        orv_stor_obj_id_a_get_size_otw_internal(&p, &core, &wire, p + in.size());
        orv_stor_obj_id_a out;
        orv_stor_obj_id_a_unmarshall_internal(&p, &out, block.data(), core, nullptr, nullptr);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_obj_id_array_unmarshall);

void BM_obj_id_array_memcpy(benchmark::State &state)
{
    // Four bytes for the count plus 20 for each of 1000 ids gives 20004, the size of the encoded
    // array.
    std::vector<orv_otw_t> in(4 + kIds * 20, 7), out(in.size());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_obj_id_array_memcpy);

}  // namespace
