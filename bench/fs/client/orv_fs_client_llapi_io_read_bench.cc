/*
 * Reads of cached data through the read engine, four stripe widths a read
 * (a RAID 0 file of four 16 KiB stripe units, every page cached), against
 * memcpy of the same bytes, in the same run. The page cache is a flat
 * array of this build's 128-byte units, so what is measured is the
 * engine: chunking, page lookups and releases, I/O lists, the copy.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_packed_args.h"

namespace {

constexpr orv_uint32_t kStripeUnit = 16 * 1024, kComps = 4;
// 4 x 16 KiB x 4 components = 256 KiB, so each component supplies four stripe units to a read.
constexpr orv_uint64_t kRead = 4 * (orv_uint64_t)kStripeUnit * kComps; /* four stripe widths */

struct flat_cache {
    std::vector<orv_uint8_t> bytes = std::vector<orv_uint8_t>(kRead, 0x3c);
};
flat_cache *the_cache;

// The page handle is simply the byte's address in the flat array, which is why address() only
// casts it back and release() has no count to drop. An offset at or past kRead gets a status other
// than ORV_OK, which keeps the handles inside the array.
orv_status_t lookup(orv_fs_client_cache_orvnode_t *, orv_uint64_t offset, orv_uint32_t, void **page,
                    orv_bool_t *loaded)
{
    if (offset >= kRead)
        return 5;
    *page = the_cache->bytes.data() + offset;
    *loaded = ORV_TRUE;
    return ORV_OK;
}
void release(void *, orv_uint32_t) {}
orv_uint8_t *address(void *page) { return static_cast<orv_uint8_t *>(page); }
void advance(void *memio, orv_uint64_t bytes) { static_cast<orv_fs_client_sys_memio_t *>(memio)->position += bytes; }

void BM_engine_read_cached(benchmark::State &state)
{
    static flat_cache cache;
    // The hooks are plain functions with no argument that carries the cache, so they reach it
    // through this pointer; it must be set before the first read.
    the_cache = &cache;
    if (orv_fs_client_llapi_io_init() != ORV_OK) {
        state.SkipWithError("the I/O lists did not start");
        return;
    }
    orv_fs_client_llapi_io_page_ops_t ops{};
    ops.lookup = lookup;
    ops.release = release;
    ops.address = address;
    ops.memio_advance = advance;
    orv_fs_client_llapi_io_pages_set_ops(&ops);
    static orv_fs_client_cache_orvnode_t node;
    // The benchmark library can call this function several times while it settles the iteration
    // count, and the static node would otherwise carry over what an earlier call left in it.
    memset(&node, 0, sizeof(node));
    node.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    node.attribs.layout_hdr.type = ORV_AGG_TYPE_RAID0;
    node.attribs.layout_hdr.hdr.raid0.num_comps = kComps;
    node.attribs.layout_hdr.hdr.raid0.stripe_unit = kStripeUnit;
    node.fs_flags = ORV_FS_CLIENT_ORVNODE_F_NOATIME;
    static orv_fs_client_packed_args_t pa;
    orv_mutex_init(&pa.lock);
    orv_cond_init(&pa.cond);
    pa.state = &pa.llapi_state;
    pa.llapi_state.packed_args = &pa;
    pa.common.orvnodes[0] = &node;
    std::vector<orv_uint8_t> out(kRead);
    orv_fs_client_llapi_io_read_t *rd = orv_fs_client_llapi_io_read_of(&pa);
    for (auto _ : state) {
        orv_fs_client_sys_memio_t io{out.data(), out.size(), 0};
        // The same rd serves every read, so clearing it keeps an earlier length_completed from
        // satisfying the check below. The memio is new each time as well, because advance() moves
        // its position.
        memset(rd, 0, sizeof(*rd));
        rd->length = kRead;
        rd->cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_RO;
        rd->obj_cached_length = rd->obj_storage_length = kRead;
        rd->memio = &io;
        // A short read that returned ORV_OK would still be counted as 256 KiB in the throughput,
        // so the completed length is checked too.
        if (orv_fs_client_llapi_io_read(&pa, nullptr, nullptr, nullptr) != ORV_OK || rd->length_completed != kRead) {
            // SkipWithError does not leave the loop by itself. The exit is a break and not a
            // return so that the hooks and the I/O lists are still taken down.
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRead);
    orv_fs_client_llapi_io_pages_set_ops(nullptr);
    orv_fs_client_llapi_io_shutdown();
}
BENCHMARK(BM_engine_read_cached);

void BM_memcpy_same_bytes(benchmark::State &state)
{
    static flat_cache cache;
    std::vector<orv_uint8_t> out(kRead);
    for (auto _ : state) {
        memcpy(out.data(), cache.bytes.data(), kRead);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRead);
}
BENCHMARK(BM_memcpy_same_bytes);

} // namespace
