/*
 * Decoding a replication-set reply (get_repset, current form) of 100
 * members with 100 IPv4 addresses each, as the consensus client decodes
 * it (measured, one block, decoded into it), against a memcpy of the same
 * bytes in the same run.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "ptp/orv_ptp_external_marshal_wire.h"
#include "tests/support/orv_test_runtime.h"

namespace {

// Encodes the sample reply on the first call and hands out the same bytes afterwards, so the
// decode and the memcpy run work on identical input. Both callers fetch it before their timed
// loop, which keeps the encoding out of the figures.
const std::vector<orv_uint8_t> &reply_bytes()
{
    static std::vector<orv_uint8_t> bytes = [] {
        orv_test_runtime_start(); /* the pooled allocator under the codecs */
        std::vector<orv_net_addr_t> addrs(100 * 100);
        std::vector<orv_ptp_node_id_wire_t> ids(100);
        memset(addrs.data(), 0, addrs.size() * sizeof(addrs[0]));
        memset(ids.data(), 0, ids.size() * sizeof(ids[0]));
        // Each address gets a value of its own, 0 to 9999, in one flat array shared by all
        // members.
        for (size_t i = 0; i < addrs.size(); i++)
            addrs[i].type = ORV_NET_ADDR_TYPE_IPV4, addrs[i].u.ipv4.addr = (orv_uint32_t)i;
        for (size_t i = 0; i < ids.size(); i++) {
            ids[i].mgr_id = 0x0100000000000000ull + i;
            ids[i].addrs.size = 100;
            // Members borrow slices of addrs instead of owning copies: member 2 points at
            // addrs[200] to addrs[299]. addrs must not be resized or destroyed before the encode
            // below has run.
            ids[i].addrs.data = &addrs[i * 100];
        }
        orv_ptp_get_repset_outargs_t r;
        memset(&r, 0, sizeof(r));
        r.repset.size = 100, r.repset.data = ids.data(), r.president = 0x0100000000000001ull;
        orv_otw_t *buf = nullptr;
        size_t size = 0;
        if (orv_codec_encode(&orv_ptp_get_repset_outargs_t_codec_desc, &r, &buf, &size) != ORV_OK)
            abort();
        // The encoder's buffer is copied so that it can go back to its pool at once, with the size
        // it was returned with; the vector then lives until exit.
        std::vector<orv_uint8_t> out(buf, buf + size);
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
        return out;
    }();
    return bytes;
}

void BM_RepsetDecode(benchmark::State &state)
{
    const auto &b = reply_bytes();
    for (auto _ : state) {
        orv_ptp_get_repset_outargs_t r;
        void *block = nullptr;
        size_t block_size = 0;
        if (orv_codec_decode(&orv_ptp_get_repset_outargs_t_codec_desc, b.data(), b.data() + b.size(), &r, &block,
                             &block_size, nullptr) != ORV_OK)
            abort();
        benchmark::DoNotOptimize(r.repset.data);
        // Freed within the iteration, so the release is part of the measured time. Without it,
        // every pass would leave its decoded set behind.
        orv_ptp_get_repset_outargs_t_free(&r);
    }
    // Counts encoded bytes, not the size of the decoded structures, which makes the rate directly
    // comparable with the memcpy run.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}

void BM_RepsetDecode_Memcpy(benchmark::State &state)
{
    const auto &b = reply_bytes();
    // Allocated once ahead of the loop, so only the copy is timed.
    std::vector<orv_uint8_t> dst(b.size());
    for (auto _ : state) {
        memcpy(dst.data(), b.data(), b.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
}

} // namespace

BENCHMARK(BM_RepsetDecode);
BENCHMARK(BM_RepsetDecode_Memcpy);
