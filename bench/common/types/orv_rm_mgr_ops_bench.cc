/*
 * A storage-node listing reply of 10240 node records, each with an IPv4
 * primary address and two address aliases: measured on receipt, decoded
 * into one block and released, against memcpy of the same bytes.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/orv_mem.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"

namespace {

struct brick_listing {
    std::vector<orv_rm_brick_info_t> bricks = std::vector<orv_rm_brick_info_t>(10240);
    std::vector<orv_net_addr_config_t> aliases = std::vector<orv_net_addr_config_t>(2);
    orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t res = {};
    std::vector<orv_otw_t> bytes;
    brick_listing()
    {
        aliases[0].addr.type = 1, aliases[0].subnet.type = 1;
        aliases[1].addr.type = 2, aliases[1].subnet.type = 2;
        for (orv_rm_brick_info_t &b : bricks) {
            b.primary_addr.type = 1;
            b.addr_aliases = {2, aliases.data()};
        }
        res.bricks = {10240, bricks.data()};
        size_t size = 0;
        orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_get_size(&res, &size);
        bytes.resize(size);
        orv_otw_t *cursor = bytes.data();
        orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_marshall_internal(&res, &cursor, size, nullptr);
    }
};

const brick_listing listing;

/* What a stub does with the reply: measure, one block, decode; then the
 * result's release. */
void BM_rm_brick_list_res_10240(benchmark::State &state)
{
    const std::vector<orv_otw_t> &in = listing.bytes;
    orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t rec;
    for (auto _ : state) {
        const orv_otw_t *p = in.data();
        size_t core = 0;
        if (orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_get_size_otw_internal(&p, &core, nullptr,
                                                                                p + in.size()) != ORV_OK) {
            state.SkipWithError("measure failed");
            break;
        }
        void *block = orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN);
        benchmark::DoNotOptimize(
            orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_unmarshall_internal(&p, &rec, block, core, nullptr, nullptr));
        orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_free(&rec);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_rm_brick_list_res_10240)->Name("BM_rm_brick_list_res_10240/measure_decode_free");

/* The floor: memcpy of the reply's bytes. */
void BM_rm_brick_list_res_10240_memcpy(benchmark::State &state)
{
    const std::vector<orv_otw_t> &in = listing.bytes;
    std::vector<orv_otw_t> out(in.size());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_rm_brick_list_res_10240_memcpy)->Name("BM_rm_brick_list_res_10240/memcpy");

}  // namespace
