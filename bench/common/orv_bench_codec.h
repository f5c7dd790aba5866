/*
 * The three runs of a wire-type benchmark: marshalling (sizing included),
 * measuring the received bytes and unmarshalling them into one block, and
 * memcpy of the same bytes, the floor of both.
 */
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/common/orv_bench_pairs.h"
#include "common/orv_codec.h"
#include "common/orv_mem.h"

namespace orv_bench {

/* The value's wire bytes, made once. */
inline std::vector<orv_otw_t> wire_of(const orv_codec_desc_t *desc, const void *value)
{
    size_t size = 0;
    desc->get_size(value, &size);
    std::vector<orv_otw_t> out(size);
    orv_otw_t *cursor = out.data();
    desc->marshall_internal(value, &cursor, size, nullptr);
    return out;
}

inline void marshall(benchmark::State &state, const orv_codec_desc_t *desc, const void *value)
{
    std::vector<orv_otw_t> out = wire_of(desc, value);
    for (auto _ : state) {
        size_t size = 0;
        desc->get_size(value, &size);
        orv_otw_t *cursor = out.data();
        benchmark::DoNotOptimize(desc->marshall_internal(value, &cursor, size, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * out.size());
}

inline void unmarshall(benchmark::State &state, const orv_codec_desc_t *desc, const void *value)
{
    std::vector<orv_otw_t> in = wire_of(desc, value);
    std::vector<orv_uint64_t> record(desc->mem_size / 8 + 1);
    std::vector<orv_uint64_t> block;
    for (auto _ : state) {
        const orv_otw_t *p = in.data();
        size_t core = 0, wire = 0;
        desc->get_size_otw_internal(&p, &core, &wire, p + in.size());
        if (block.size() * 8 < core)
            block.resize(core / 8 + 1);
        benchmark::DoNotOptimize(desc->unmarshall_internal(&p, record.data(), block.data(), core, nullptr, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

inline void copy(benchmark::State &state, const orv_codec_desc_t *desc, const void *value)
{
    std::vector<orv_otw_t> in = wire_of(desc, value), out(in.size());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

/* The buffers of a codec's run and of its peer's, each at a fixed offset
 * in pages of its own: the same places in every run, whatever the heap
 * held before. On the heap they fell where the benchmarks run before had
 * left it, and memcpy of the attribute set's 1396 bytes took 22-23 ns from
 * a line-aligned source and 27-30 ns from one at 48 bytes into a line, so
 * a run's ratio was decided by the filter and the order of the runs. The
 * source starts a page, the other offsets keep each side's stores clear of
 * the loads after them by at least 1 KiB modulo 4 KiB. */
struct placed_buffers {
    orv_otw_t *in, *out;
    void *record, *block;
    placed_buffers(size_t wire, size_t mem, size_t core)
    {
        const size_t page = 4096;
        auto span = [&](size_t n) { return (n + page - 1) / page * page + page; };
        const size_t at_out = span(wire), at_record = at_out + span(wire), at_block = at_record + span(mem);
        base_ = (char *)aligned_alloc(page, at_block + span(core));
        memset(base_, 0, at_block + span(core));
        in = (orv_otw_t *)base_;
        out = (orv_otw_t *)(base_ + at_out + 2048);
        record = base_ + at_record + 1024;
        block = base_ + at_block + 3072;
    }
    ~placed_buffers() { free(base_); }
    placed_buffers(const placed_buffers &) = delete;
    placed_buffers &operator=(const placed_buffers &) = delete;

  private:
    char *base_;
};

/* The bytes' core size, as the measure finds it. */
inline size_t core_of(const orv_codec_desc_t *desc, const std::vector<orv_otw_t> &bytes)
{
    const orv_otw_t *p = bytes.data();
    size_t core = 0, wire = 0;
    desc->get_size_otw_internal(&p, &core, &wire, p + bytes.size());
    return core;
}

/* Four independent chains of adds, in adds a ns: the issue width this
 * thread has. On the shared machine it falls from some 10-11 to 5-7 while
 * the core's other hardware thread, which this guest does not see, is
 * busy; one chain's rate (the clock) stays at 3. The codecs' walks issue
 * four or five instructions a cycle and lose half their speed with it,
 * memcpy a third, so a run's ratios follow it. */
inline double core_adds_per_ns()
{
#if defined(__x86_64__)
    unsigned long a = 0, b = 0, c = 0, d = 0;
    const int steps = 16384;
    const double s = orv_bench_seconds([&] {
        for (int i = 0; i < steps; i++)
            __asm__ volatile("add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
                             "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3"
                             : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
    });
    return 8.0 * steps / s * 1e-9;
#else
    return 0;
#endif
}

/* Both codecs against memcpy of the same bytes as medians of 31
 * interleaved pairs of batches (each side first in turn, so a slow spell
 * of the shared machine falls on both sides of a pair): "x_memcpy_marshall"
 * and "x_memcpy_unmarshall" are speed ratios, ours/memcpy; the medians of
 * each side's ns a call beside them show which side a run's ratio moved
 * with, and "core_adds_ns" (core_adds_per_ns before each of our batches,
 * the median) the state of the core the run had. */
inline void vs_memcpy(benchmark::State &state, const orv_codec_desc_t *desc, const void *value)
{
    const std::vector<orv_otw_t> bytes = wire_of(desc, value);
    const size_t core_size = core_of(desc, bytes);
    placed_buffers buf(bytes.size(), desc->mem_size, core_size);
    memcpy(buf.in, bytes.data(), bytes.size());
    const orv_otw_t *const in_data = buf.in;
    orv_otw_t *const out_data = buf.out;
    const size_t in_size = bytes.size();
    const size_t batch = in_size >= (1u << 20) ? 1 : (1u << 20) / in_size;
    bool ok = true;
    auto marshall = [&] {
        for (size_t i = 0; i < batch; i++) {
            size_t size = 0;
            desc->get_size(value, &size);
            orv_otw_t *cursor = out_data;
            ok = desc->marshall_internal(value, &cursor, size, nullptr) == ORV_OK && ok;
            benchmark::ClobberMemory();
        }
    };
    auto unmarshall = [&] {
        for (size_t i = 0; i < batch; i++) {
            const orv_otw_t *p = in_data;
            size_t core = 0, wire = 0;
            desc->get_size_otw_internal(&p, &core, &wire, p + in_size);
            ok = core == core_size && ok;
            ok = desc->unmarshall_internal(&p, buf.record, buf.block, core, nullptr, nullptr) == ORV_OK && ok;
            benchmark::ClobberMemory();
        }
    };
    auto copy = [&] {
        for (size_t i = 0; i < batch; i++) {
            memcpy(out_data, in_data, in_size);
            benchmark::ClobberMemory();
        }
    };
    orv_bench_pair_times m, u;
    std::vector<double> adds;
    auto probe = [&] { adds.push_back(core_adds_per_ns()); };
    for (auto _ : state) {
        /* A round of each side untimed first: the first milliseconds a
         * process times these batches are slower whatever the core's state
         * (the attribute set's encode 55-65 ns against 44-45 in the round
         * after, memcpy 17-21 against 16), ours more than memcpy, and they
         * fell on the encoding half. */
        orv_bench_pairs(31, marshall, copy);
        orv_bench_pairs(31, unmarshall, copy);
        m = orv_bench_pairs_warm(31, probe, marshall, [] {}, copy);
        u = orv_bench_pairs_warm(31, probe, unmarshall, [] {}, copy);
    }
    if (!ok)
        state.SkipWithError("codec failed");
    state.counters["x_memcpy_marshall"] = m.speed_ratio();
    state.counters["x_memcpy_unmarshall"] = u.speed_ratio();
    state.counters["wire_bytes"] = (double)in_size;
    state.counters["marshall_ns"] = orv_bench_median(m.ours) * 1e9 / batch;
    state.counters["unmarshall_ns"] = orv_bench_median(u.ours) * 1e9 / batch;
    state.counters["memcpy_ns"] = orv_bench_median(m.peer) * 1e9 / batch;
    state.counters["core_adds_ns"] = orv_bench_median(adds);
}

/* The three runs of one value, named "<name>/marshall" and so on, and
 * "<name>/vs_memcpy" (one iteration of paired batches). */
inline void register_runs(const std::string &name, const orv_codec_desc_t *desc, const void *value)
{
    using fn_t = void (*)(benchmark::State &, const orv_codec_desc_t *, const void *);
    const struct {
        const char *what;
        fn_t fn;
    } kinds[] = {{"marshall", marshall}, {"measure_and_unmarshall", unmarshall}, {"memcpy", copy}};
    for (const auto &k : kinds)
        benchmark::RegisterBenchmark((name + "/" + k.what).c_str(), k.fn, desc, value);
    benchmark::RegisterBenchmark((name + "/vs_memcpy").c_str(), vs_memcpy, desc, value)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

/* T_dup into a new record and T_free of its block and record (in the
 * family's pool): one size computation, two allocations, the copies and
 * two frees per iteration. */
template <typename T, orv_status_t (*DUP)(const T *, T **, size_t *), void (*FREE)(T *)>
void dup_free(benchmark::State &state, const T *value, orv_mem_pool_id_t pool)
{
    size_t core = 0;
    for (auto _ : state) {
        T *copy = nullptr;
        if (DUP(value, &copy, &core) != ORV_OK) {
            state.SkipWithError("dup failed");
            break;
        }
        benchmark::DoNotOptimize(copy);
        FREE(copy);
        orv_free(copy, sizeof(T), pool);
    }
    state.SetBytesProcessed(state.iterations() * core);
}

/* One malloc, memcpy and free of as many bytes as a copy's block: what a
 * copy of the block costs without the family's walk. */
inline void malloc_copy_free(benchmark::State &state, size_t bytes)
{
    std::vector<orv_uint8_t> in(bytes, 1);
    for (auto _ : state) {
        void *out = malloc(bytes);
        if (out == nullptr) {
            state.SkipWithError("malloc failed");
            break;
        }
        memcpy(out, in.data(), bytes);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

/* memcpy of as many bytes as a copy's block, the floor of any copy. */
inline void block_copy(benchmark::State &state, size_t bytes)
{
    std::vector<orv_uint8_t> in(bytes, 1), out(bytes);
    for (auto _ : state) {
        memcpy(out.data(), in.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace orv_bench
