/*
 * An object's attribute set as the file-manager calls carry it (common and
 * fs_obj records, an ACL of 16 entries, the other pages absent): encoded,
 * measured on receipt and decoded into a caller's block through the
 * generated functions, against memcpy of the same bytes.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "bench/common/orv_bench_codec.h"
#include "common/orv_stor_attr_obj_marshall_wire.h"

namespace {

// Builds one attribute set in memory, then times encoding it, measuring and decoding it, and
// copying the same number of bytes. The set is made of pointers into its own object, so that
// object has to stay in place for as long as the set is used. Each benchmark needs the wire size
// first, since its buffers are cut to that size. The later benchmarks reach the same generated
// functions through the codec descriptor, and the last one strips the set step by step to show
// what its parts cost.
struct obj_set {
    orv_stor_attr_obj_common_v1_t common = {};
    orv_stor_attr_obj_fs_obj_v1_t fs_obj = {};
    orv_fs_ace_attr_t aces[16] = {};
    orv_stor_attr_obj_fs_ace_v1_t acl = {};
    orv_stor_attr_set_obj_t set = {};
    obj_set()
    {
        common.valid_attrs = 0x3c0;
        fs_obj.owner.type = fs_obj.pgroup.type = 1;
        for (int i = 0; i < 16; i++) {
            // Entries differ only in index and uid: entry 0 carries uid 1000 and entry 15 carries
            // uid 1015.
            aces[i].flags = 1, aces[i].attr_index = (orv_uint16_t)i;
            aces[i].ace.identity.type = 1, aces[i].ace.identity.u.uid = 1000 + i, aces[i].ace.permissions = 7;
        }
        acl.attrs = {16, aces};
        set.common.type = set.fs_obj.type = set.fs_ace.type = 1;
        // A count of one and the address of a member of this same object. A copied obj_set would
        // therefore still point into the one it was copied from.
        set.common.u.v1 = {1, &common};
        set.fs_obj.u.v1 = {1, &fs_obj};
        set.fs_ace.u.v1 = {1, &acl};
    }
};

void BM_obj_set_marshall(benchmark::State &state)
{
    obj_set s;
    size_t size = 0;
    orv_stor_attr_set_obj_t_get_size(&s.set, &size);
    std::vector<orv_otw_t> out(size);
    for (auto _ : state) {
        // Encoding takes the cursor by address, so each pass starts with a new one at the front of
        // the buffer.
        orv_stor_attr_set_obj_t_otw_t cursor = out.data();
        benchmark::DoNotOptimize(orv_stor_attr_set_obj_t_marshall_internal(&s.set, &cursor, out.size(), nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_obj_set_marshall);

void BM_obj_set_measure_and_unmarshall(benchmark::State &state)
{
    obj_set s;
    size_t size = 0;
    orv_stor_attr_set_obj_t_get_size(&s.set, &size);
    std::vector<orv_otw_t> in(size);
    orv_stor_attr_set_obj_t_otw_t cursor = in.data();
    orv_stor_attr_set_obj_t_marshall_internal(&s.set, &cursor, in.size(), nullptr);
    // The 64-bit elements give the decoded structures 8-byte alignment; 1024 of them make 8192
    // bytes, and the block is reused so that no allocation is timed.
    std::vector<orv_uint64_t> block(1024);
    orv_stor_attr_set_obj_t back;
    for (auto _ : state) {
        const orv_otw_t *p = in.data();
        size_t core = 0, wire = 0;
        // The measured core size is what the decode is told about its block, so this call has to
        // come first. It is timed as part of the cost of receiving a set.
        orv_stor_attr_set_obj_t_get_size_otw_internal(&p, &core, &wire, p + in.size());
        benchmark::DoNotOptimize(orv_stor_attr_set_obj_t_unmarshall_internal(&p, &back, block.data(), core, nullptr,
                                                                            nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_obj_set_measure_and_unmarshall);

void BM_obj_set_memcpy(benchmark::State &state)
{
    obj_set s;
    size_t size = 0;
    orv_stor_attr_set_obj_t_get_size(&s.set, &size);
    // Only the length matters here: the bytes are copied and never decoded, so any fill value will
    // do.
    std::vector<orv_otw_t> in(size, 7), out(size);
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_obj_set_memcpy);

/* Both codecs against memcpy as medians of interleaved pairs. */
void BM_obj_set_vs_memcpy(benchmark::State &state)
{
    static const obj_set s;
    orv_bench::vs_memcpy(state, &orv_stor_attr_set_obj_t_codec_desc, &s.set);
}
BENCHMARK(BM_obj_set_vs_memcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

/* Where a set's time goes: the benchmarked set with parts taken away
 * (0 as benchmarked, 1 an ACL of no entries, 2 no ACL page, 3 every page
 * absent), each codec and memcpy of that set's own wire bytes in ns a call
 * (fastest batch of 31 interleaved rounds), in the buffers of
 * `BM_obj_set_vs_memcpy`'s placement. */
void BM_obj_set_parts(benchmark::State &state)
{
    static obj_set s;
    // A shallow copy: the pages still belong to the static s. The edits below change the local set
    // and acl, which leaves s whole for the next shape.
    orv_stor_attr_set_obj_t set = s.set;
    orv_stor_attr_obj_fs_ace_v1_t acl = s.acl;
    const int shape = (int)state.range(0);
    if (shape == 1)
        acl.attrs.size = 0;
    // The steps add up. Shape 1 swaps in the local ACL whose count is 0, shape 2 then clears that
    // page's type and pointer, and shape 3 clears the other two pages as well.
    if (shape >= 1)
        set.fs_ace.u.v1.data = &acl;
    if (shape >= 2)
        set.fs_ace = {};
    if (shape >= 3)
        set.common = {}, set.fs_obj = {};
    const orv_codec_desc_t *desc = &orv_stor_attr_set_obj_t_codec_desc;
    const std::vector<orv_otw_t> bytes = orv_bench::wire_of(desc, &set);
    orv_bench::placed_buffers buf(bytes.size(), desc->mem_size, orv_bench::core_of(desc, bytes));
    memcpy(buf.in, bytes.data(), bytes.size());
    const size_t batch = 4096;
    auto dec = [&] {
        for (size_t i = 0; i < batch; i++) {
            const orv_otw_t *p = buf.in;
            size_t core = 0, wire = 0;
            desc->get_size_otw_internal(&p, &core, &wire, p + bytes.size());
            desc->unmarshall_internal(&p, buf.record, buf.block, core, nullptr, nullptr);
            benchmark::ClobberMemory();
        }
    };
    // Sizing is inside the timed loop because the encoder needs the size as its limit, just as the
    // decode loop includes its measuring call.
    auto enc = [&] {
        for (size_t i = 0; i < batch; i++) {
            size_t size = 0;
            desc->get_size(&set, &size);
            orv_otw_t *cursor = buf.out;
            desc->marshall_internal(&set, &cursor, size, nullptr);
            benchmark::ClobberMemory();
        }
    };
    auto cpy = [&] {
        for (size_t i = 0; i < batch; i++) {
            memcpy(buf.out, buf.in, bytes.size());
            benchmark::ClobberMemory();
        }
    };
    // Starting values in seconds, far above a real batch time, so the first round replaces them.
    double d = 1e9, e = 1e9, c = 1e9;
    for (auto _ : state)
        for (int r = 0; r < 31; r++) {
            // The three are timed in turn within a round, so a slow spell of the machine touches
            // them alike, and the minimum drops the disturbed rounds.
            d = std::min(d, orv_bench_seconds(dec));
            c = std::min(c, orv_bench_seconds(cpy));
            e = std::min(e, orv_bench_seconds(enc));
        }
    // Seconds for a batch become nanoseconds for one call: 0.0004096 s is 409600 ns, and over 4096
    // calls that is 100 ns.
    state.counters["dec_ns"] = d * 1e9 / batch;
    state.counters["enc_ns"] = e * 1e9 / batch;
    state.counters["cpy_ns"] = c * 1e9 / batch;
    state.counters["wire_bytes"] = (double)bytes.size();
}
// One iteration is enough, as its body already runs 31 rounds of 4096 calls for each of the three
// loops.
BENCHMARK(BM_obj_set_parts)->DenseRange(0, 3)->Iterations(1);

}  // namespace
