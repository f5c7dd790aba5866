/*
 * A list reply at its largest in use: 10000 object ids and 10000 map hints
 * (about 364 KB). Each round measures the received bytes, decodes them into
 * one block of the measured size and gives the block back, as the
 * storage-manager client does with a reply; against memcpy of the same
 * bytes in the same run. Its T_dup and T_free (one block) against one
 * malloc, memcpy and free of the block's bytes, same run.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/common/orv_bench_codec.h"
#include "common/orv_mem.h"
#include "storage/sm/common/orv_sm_ops_wire.h"
#include "tests/support/orv_test_runtime.h"

namespace {

struct list_reply {
    std::vector<orv_stor_obj_id_t> ids = std::vector<orv_stor_obj_id_t>(10000);
    std::vector<orv_sm_obj_map_hint_t> hints = std::vector<orv_sm_obj_map_hint_t>(10000);
    orv_sm_list_rpc_res_v1_t value = {};
    list_reply()
    {
        orv_test_runtime_start(); /* the pooled allocator under the decode */
        for (size_t i = 0; i < ids.size(); i++) {
            ids[i] = {0x0200000000000007ull, i + 1, 3};
            hints[i].comp[0] = i, hints[i].comp[1] = ~i;
        }
        value.list_flags = 1;
        value.obj_ids = {10000, ids.data()};
        value.map_hints = {10000, hints.data()};
    }
};

/* Built on first use, once the runtime can start. */
const list_reply &reply()
{
    static const list_reply r;
    return r;
}

void measure_decode_release(benchmark::State &state)
{
    const orv_codec_desc_t *desc = &orv_sm_list_rpc_res_v1_t_codec_desc;
    std::vector<orv_otw_t> in = orv_bench::wire_of(desc, &reply().value);
    orv_sm_list_rpc_res_v1_t out;
    for (auto _ : state) {
        void *block = nullptr;
        size_t block_size = 0;
        if (orv_codec_decode(desc, in.data(), in.data() + in.size(), &out, &block, &block_size, nullptr) != ORV_OK)
            abort();
        benchmark::DoNotOptimize(out.obj_ids.data);
        benchmark::ClobberMemory();
        orv_free(block, block_size, orv_codec_pool(desc));
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

void copy(benchmark::State &state) { orv_bench::copy(state, &orv_sm_list_rpc_res_v1_t_codec_desc, &reply().value); }

BENCHMARK(measure_decode_release)->Name("sm_list_reply_10000/measure_decode_release");
BENCHMARK(copy)->Name("sm_list_reply_10000/memcpy");

void dup_free(benchmark::State &state)
{
    orv_bench::dup_free<orv_sm_list_rpc_res_v1_t, orv_sm_list_rpc_res_v1_t_dup, orv_sm_list_rpc_res_v1_t_free>(
        state, &reply().value, ORV_MEM_POOL_ID__ORV_MAIN);
}

void malloc_copy_free(benchmark::State &state)
{
    size_t bytes = 0;
    if (orv_sm_list_rpc_res_v1_t_get_size_core(&reply().value, &bytes) != ORV_OK)
        abort();
    orv_bench::malloc_copy_free(state, bytes);
}

BENCHMARK(dup_free)->Name("sm_list_reply_10000/dup_free");
BENCHMARK(malloc_copy_free)->Name("sm_list_reply_10000/malloc_memcpy_free");

} // namespace
