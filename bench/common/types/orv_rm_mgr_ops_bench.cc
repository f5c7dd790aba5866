/*
 * Realm-management replies as a stub receives them: measured on receipt,
 * decoded into one block and released, each against memcpy of the same
 * bytes. A storage-node listing of 10240 node records (an IPv4 primary
 * address and two aliases each), a volume listing chunk of 1000 volume
 * records (about 1.4 MB) and a device-key reply of 10000 keys.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/orv_mem.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"

namespace {

/* The functions a stub runs on one reply type. */
template <typename T>
struct reply_codec {
    orv_status_t (*size)(const T *, size_t *);
    orv_status_t (*encode)(const T *, orv_otw_t *const *, size_t, size_t *);
    // The arguments are the address of the input pointer, the block size to fill in, an optional
    // second size (null here) and the end of the input.
    orv_status_t (*measure)(const orv_otw_t *const *, size_t *, size_t *, const orv_otw_t *);
    // Takes the block and its length from the caller, who must have sized it with measure on the
    // same bytes.
    orv_status_t (*decode)(const orv_otw_t *const *, T *, void *, size_t, size_t *, size_t *);
    // Gives back the block that decode placed the record in, so callers do not free it themselves.
    void (*release)(T *);
};
// Pastes the type's name into its five codec functions, so T must be a single plain identifier.
// The braces fill the fields by position and have to follow their order; the five signatures all
// differ, so a swapped pair does not compile.
#define REPLY_CODEC(T)                                                                           \
    reply_codec<T>                                                                               \
    {                                                                                            \
        T##_get_size, T##_marshall_internal, T##_get_size_otw_internal, T##_unmarshall_internal, \
            T##_free                                                                             \
    }

// Encodes in two passes: the first asks for the exact size, the second writes into a buffer of
// that size. The result owns its bytes and keeps no pointer to res.
template <typename T>
std::vector<orv_otw_t> wire_of(const reply_codec<T> &c, const T &res)
{
    size_t size = 0;
    c.size(&res, &size);
    std::vector<orv_otw_t> bytes(size);
    // encode wants the address of a pointer, and data() returns a temporary, so the pointer needs
    // a variable of its own.
    orv_otw_t *cursor = bytes.data();
    c.encode(&res, &cursor, size, nullptr);
    return bytes;
}

/* What a stub does with the reply: measure, one block, decode; then the
 * result's release. */
template <typename T>
void measure_decode_free(benchmark::State &state, const reply_codec<T> &c, const std::vector<orv_otw_t> &in)
{
    // One record serves all iterations: each decode fills it and the release ends its use before
    // the next.
    T rec;
    for (auto _ : state) {
        const orv_otw_t *p = in.data();
        size_t core = 0;
        if (c.measure(&p, &core, nullptr, p + in.size()) != ORV_OK) {
            // SkipWithError only marks the run as failed and does not leave the loop. Without the
            // break, decode would run with a size from a failed measure. Nothing has been
            // allocated yet, so there is nothing to release.
            state.SkipWithError("measure failed");
            break;
        }
        // A reply that needs no out-of-record storage measures as 0 and gets a null block instead
        // of an empty allocation. The allocation is part of the timed work.
        void *block = core != 0 ? orv_malloc(core, ORV_MEM_POOL_ID__ORV_MAIN) : nullptr;
        benchmark::DoNotOptimize(c.decode(&p, &rec, block, core, nullptr, nullptr));
        c.release(&rec);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

/* The floor: memcpy of the reply's bytes. */
void copy_bytes(benchmark::State &state, const std::vector<orv_otw_t> &in)
{
    // Allocated once outside the loop, so the floor is the copy alone, while the decoding side
    // pays for an allocation and a release in each iteration.
    std::vector<orv_otw_t> out(in.size());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

// The codecs stand ahead of the listings because the listings' constructors encode through them
// during static initialization.
const auto brick_codec = REPLY_CODEC(orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t);
const auto volume_codec = REPLY_CODEC(orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t);
const auto dev_key_codec = REPLY_CODEC(orv_rm_get_dev_keys_rpc_res_v1_t);

struct brick_listing {
    std::vector<orv_rm_brick_info_t> bricks = std::vector<orv_rm_brick_info_t>(10240);
    std::vector<orv_net_addr_config_t> aliases = std::vector<orv_net_addr_config_t>(2);
    orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t res = {};
    std::vector<orv_otw_t> bytes;
    // The encoding comes last, once res points at the filled arrays; later changes to the records
    // would not reach bytes.
    brick_listing()
    {
        aliases[0].addr.type = 1, aliases[0].subnet.type = 1;
        aliases[1].addr.type = 2, aliases[1].subnet.type = 2;
        // Each node points at the same two aliases, so the reply describes 10240 * 2 = 20480
        // aliases from two in memory.
        for (orv_rm_brick_info_t &b : bricks) {
            b.primary_addr.type = 1;
            b.addr_aliases = {2, aliases.data()};
        }
        res.bricks = {10240, bricks.data()};
        bytes = wire_of(brick_codec, res);
    }
};

/* Volume records with empty export lists and network sets, 1412 bytes each. */
struct volume_listing {
    std::vector<orv_volume_info_t> volumes = std::vector<orv_volume_info_t>(1000);
    orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t res = {};
    std::vector<orv_otw_t> bytes;
    volume_listing()
    {
        // Clears whole records, padding included, so that only the two fields set below differ
        // from zero. The cast tells the compiler that the raw write over a class type is intended.
        memset((void *)volumes.data(), 0, volumes.size() * sizeof(orv_volume_info_t));
        for (size_t i = 0; i < volumes.size(); i++)
            volumes[i].vol_id = (orv_volume_id_t)i, volumes[i].volume_default_layout.type = 3;
        res.volumes = {1000, volumes.data()};
        res.count_returned = 1000;
        bytes = wire_of(volume_codec, res);
    }
};

struct dev_key_reply {
    std::vector<orv_stor_key_t> keys = std::vector<orv_stor_key_t>(10000);
    std::vector<orv_status_t> statuses = std::vector<orv_status_t>(10000);
    orv_rm_get_dev_keys_rpc_res_v1_t res = {};
    std::vector<orv_otw_t> bytes;
    dev_key_reply()
    {
        // memset keeps only the low byte of i, so the fill repeats every 256 keys: key 1 and key
        // 257 are both all 0x01.
        for (size_t i = 0; i < keys.size(); i++)
            memset(keys[i], (int)i, sizeof(keys[i]));
        res.dev_keys = {10000, keys.data()};
        // One status for each key, all left value-initialized.
        res.key_status = {10000, statuses.data()};
        bytes = wire_of(dev_key_codec, res);
    }
};

// These are built and encoded at program start, even when a filter leaves their benchmarks out;
// the timed loops only read the finished bytes.
const brick_listing bricks;
const volume_listing volumes;
const dev_key_reply dev_keys;

void BM_rm_brick_list_res_10240(benchmark::State &state) { measure_decode_free(state, brick_codec, bricks.bytes); }
// Both runs of a reply share the name up to the slash, so a filter on that part selects the decode
// together with its floor.
BENCHMARK(BM_rm_brick_list_res_10240)->Name("BM_rm_brick_list_res_10240/measure_decode_free");
void BM_rm_brick_list_res_10240_memcpy(benchmark::State &state) { copy_bytes(state, bricks.bytes); }
BENCHMARK(BM_rm_brick_list_res_10240_memcpy)->Name("BM_rm_brick_list_res_10240/memcpy");

void BM_rm_volume_list_res_1000(benchmark::State &state) { measure_decode_free(state, volume_codec, volumes.bytes); }
BENCHMARK(BM_rm_volume_list_res_1000)->Name("BM_rm_volume_list_res_1000/measure_decode_free");
void BM_rm_volume_list_res_1000_memcpy(benchmark::State &state) { copy_bytes(state, volumes.bytes); }
BENCHMARK(BM_rm_volume_list_res_1000_memcpy)->Name("BM_rm_volume_list_res_1000/memcpy");

/* The release clears the keys' block before giving it back. */
void BM_rm_get_dev_keys_res_10000(benchmark::State &state)
{
    measure_decode_free(state, dev_key_codec, dev_keys.bytes);
}
BENCHMARK(BM_rm_get_dev_keys_res_10000)->Name("BM_rm_get_dev_keys_res_10000/measure_decode_free");
void BM_rm_get_dev_keys_res_10000_memcpy(benchmark::State &state) { copy_bytes(state, dev_keys.bytes); }
BENCHMARK(BM_rm_get_dev_keys_res_10000_memcpy)->Name("BM_rm_get_dev_keys_res_10000/memcpy");

}  // namespace
