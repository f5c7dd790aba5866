/*
 * The realm manager's stored brick and vsm records as the loader reads
 * them (measure, one block, decode, release) against memcpy of the same
 * stored bytes.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/orv_mem.h"
#include "rm/util/orv_rmm_dbtypes_wire.h"

namespace {

// Encodes one brick and one vsm record into byte vectors, then times decoding those bytes against
// copying them. The constructor of stored sizes and encodes a record through its codec descriptor
// and keeps only the bytes. brick() and vsm() each build their record on the first call and return
// the same object afterwards. The benchmark functions pass those bytes to decode(), instantiated
// with the record's own codec functions, or to copy(), and both report throughput over the same
// encoded length.
template <typename T> struct stored {
    std::vector<orv_otw_t> bytes;
    explicit stored(const T &rec, const orv_codec_desc_t *desc)
    {
        size_t n = 0;
        desc->get_size(&rec, &n);
        // The buffer must have its full size before encoding, which writes through data() and is
        // told n as its room.
        bytes.resize(n);
        orv_codec_encode_into(desc, &rec, bytes.data(), n, nullptr);
    }
};

/* A node with an IPv4 address, four controller ids and two aliases. */
const stored<orv_rmm_brick_db_entry_t> &brick()
{
    // Static, so the lambda below can use the arrays without capturing them.
    static orv_mgr_controller_type_and_id_t ids[4] = {};
    static orv_net_addr_config_t aliases[2] = {};
    // Runs once, on the first call. That call is made while the argument for decode() or copy() is
    // evaluated, ahead of the timed loop.
    static const stored<orv_rmm_brick_db_entry_t> s = [] {
        orv_rmm_brick_db_entry_t b = {};
        b.primary_addr.type = ORV_NET_ADDR_TYPE_IPV4;
        aliases[0].addr.type = aliases[0].subnet.type = ORV_NET_ADDR_TYPE_IPV4;
        aliases[1].addr.type = aliases[1].subnet.type = ORV_NET_ADDR_TYPE_IPV6;
        b.mgr_ids = {4, ids};
        b.addr_aliases = {2, aliases};
        // b is a local that points at the arrays; that is enough, since it is read only while the
        // bytes are being made.
        return stored<orv_rmm_brick_db_entry_t>(b, &orv_rmm_brick_db_entry_t_codec_desc);
    }();
    return s;
}

/* A manager with two addresses and eight units. */
const stored<orv_rmm_vsm_db_entry_t> &vsm()
{
    static orv_net_addr_t addrs[2] = {};
    static orv_rm_vsm_unit_t units[8] = {};
    static const stored<orv_rmm_vsm_db_entry_t> s = [] {
        orv_rmm_vsm_db_entry_t v = {};
        addrs[0].type = ORV_NET_ADDR_TYPE_IPV4;
        addrs[1].type = ORV_NET_ADDR_TYPE_IPV6;
        v.addrs = {2, addrs};
        // The eight units stay zeroed; only their number shapes the record.
        v.mgr_units = {8, units};
        return stored<orv_rmm_vsm_db_entry_t>(v, &orv_rmm_vsm_db_entry_t_codec_desc);
    }();
    return s;
}

// The codec functions are template arguments, so each instantiation calls them directly and not
// through pointers loaded at run time.
template <typename T, orv_status_t (*GET)(const orv_otw_t *const *, size_t *, size_t *, const orv_otw_t *),
          orv_status_t (*DEC)(const orv_otw_t *const *, T *, void *, size_t, size_t *, size_t *), void (*FREE)(T *)>
void decode(benchmark::State &state, const std::vector<orv_otw_t> &in)
{
    T rec;
    for (auto _ : state) {
        const orv_otw_t *p = in.data();
        size_t core = 0;
        if (GET(&p, &core, nullptr, p + in.size()) != ORV_OK) {
            state.SkipWithError("measure failed");
            // Leaves before any block is allocated; SkipWithError alone would let the body carry
            // on.
            break;
        }
        void *block = core != 0 ? orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN) : nullptr;
        // The measuring call was given the address of p, so p is set back to the first byte before
        // decoding.
        p = in.data();
        benchmark::DoNotOptimize(DEC(&p, &rec, block, core, nullptr, nullptr));
        // Also gives back the block, which is why there is no separate free; rec can then be
        // filled again.
        FREE(&rec);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

void copy(benchmark::State &state, const std::vector<orv_otw_t> &in)
{
    // Allocated and touched before timing, so the loop measures the copy alone.
    std::vector<orv_otw_t> out(in.size());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

void BM_rmm_brick_decode(benchmark::State &state)
{
    decode<orv_rmm_brick_db_entry_t, orv_rmm_brick_db_entry_t_get_size_otw_internal,
           orv_rmm_brick_db_entry_t_unmarshall_internal, orv_rmm_brick_db_entry_t_free>(state, brick().bytes);
}
void BM_rmm_brick_memcpy(benchmark::State &state) { copy(state, brick().bytes); }
void BM_rmm_vsm_decode(benchmark::State &state)
{
    decode<orv_rmm_vsm_db_entry_t, orv_rmm_vsm_db_entry_t_get_size_otw_internal,
           orv_rmm_vsm_db_entry_t_unmarshall_internal, orv_rmm_vsm_db_entry_t_free>(state, vsm().bytes);
}
void BM_rmm_vsm_memcpy(benchmark::State &state) { copy(state, vsm().bytes); }
// The names pair each decode with its memcpy under one prefix, so the two can be selected and
// compared together.
BENCHMARK(BM_rmm_brick_decode)->Name("BM_rmm_brick_db_entry/measure_decode_free");
BENCHMARK(BM_rmm_brick_memcpy)->Name("BM_rmm_brick_db_entry/memcpy");
BENCHMARK(BM_rmm_vsm_decode)->Name("BM_rmm_vsm_db_entry/measure_decode_free");
BENCHMARK(BM_rmm_vsm_memcpy)->Name("BM_rmm_vsm_db_entry/memcpy");

}  // namespace
