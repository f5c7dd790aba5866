/*
 * Writes of cached data through the write engine against memcpy of the
 * same bytes: a 4 MiB file of a four-way striped layout whose pages are all
 * cached and dirty under an exclusive callback, written in chunks of four
 * stripe widths (page lookups, state moves, the copy, the attribute
 * update; no storage call). Bytes per second are bytes written; the ratio
 * of the two rates is the engine's cost over the copy itself.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/orv_common.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_raid_entry.h"

namespace {

constexpr orv_uint64_t FILE_BYTES = 4 << 20;
constexpr orv_uint32_t STRIPE_UNIT = 16 * 1024, COMPONENTS = 4;

struct file_system_type bench_type()
{
    struct file_system_type t;
    t.name = "orvfs_write_bench";
    t.kill_sb = kill_anon_super;
    return t;
}
// Registration links this very object into the list of file systems, so it has static lifetime.
struct file_system_type type = bench_type();

// Reports success without touching its output parameters, so a write goes ahead with no
// capability.
orv_status_t no_cap(orv_fs_client_cache_orvnode_t *, orv_sec_ucreds_t *, orv_uint32_t, orv_uint64_t, orv_uint64_t,
                    orv_uint64_t *, orv_eintr_t *, orv_fs_client_cap_t **)
{
    return ORV_OK;
}

/* The striped layout's width, as the RAID layer would answer it (the
 * benchmark starts no RAID layer). */
orv_status_t stripe_width(const orv_agg_layout_hdr_t *, orv_uint64_t *w)
{
    *w = (orv_uint64_t)COMPONENTS * STRIPE_UNIT;
    return ORV_OK;
}

/* A file orvnode with its inode, its pages cached. */
struct file_fixture {
    struct super_block *sb = nullptr;
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    orv_fs_client_cache_orvnode_t *node = nullptr;
    // Zeroed raw storage for the node, which is set up by the freelist initializer and not by a
    // constructor.
    std::vector<char> mem = std::vector<char>(sizeof(orv_fs_client_cache_orvnode_t));
    std::vector<orv_uint8_t> data = std::vector<orv_uint8_t>(FILE_BYTES, 0x5a);
    orv_uint64_t stripe = 0;
    orv_sam_raid_layout_ops_and_params_t layout_ops{};
    const orv_sam_raid_layout_ops_and_params_t *saved_ops = nullptr;

    file_fixture()
    {
        (void)_orv_common_init(ORV_FILE_LINE);
        (void)orv_fs_client_trace_init();
        (void)orv_fs_client_stats_init();
        (void)orv_fs_client_packed_arg_init();
        (void)orv_fs_client_llapi_io_init();
        (void)register_filesystem(&type);
        sb = sget(&type, nullptr, set_anon_super, nullptr);
        // sget returns a new super block with s_umount held for writing, so it is released here.
        up_write(&sb->s_umount);
        mp.sys_mount = sb;
        node = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(mem.data());
        (void)orv_fs_client_freelist_orvnode_init(node, nullptr);
        node->type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
        node->obj_id.obj_id = 1;
        node->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADED;
        // The layout has to be in place before the stripe is asked for below, as that answer
        // depends on it: four components of 16 KiB make 65536 bytes.
        node->attribs.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        node->attribs.layout_hdr.hdr.raid0.num_comps = COMPONENTS;
        node->attribs.layout_hdr.hdr.raid0.stripe_unit = STRIPE_UNIT;
        layout_ops.get_stripe_data_width = stripe_width;
        // The table is global and will point at a member of this fixture, so the old entry is kept
        // and put back in the destructor.
        saved_ops = orv_sam_raid_config[ORV_AGG_TYPE_RAID0];
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = &layout_ops;
        orv_kernel_fs_client_orvnode_reinit_sys_specific(node);
        (void)orv_sys_fs_client_orvnode_make_sysnode(node, &mp);
        orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 1 << 20;
        orv_fs_client_llapi_io_page_ops_t pages{};
        orv_kernel_fs_client_cache_data_fill_io_page_ops(&pages);
        orv_fs_client_llapi_io_pages_set_ops(&pages);
        orv_fs_client_llapi_io_write_ops_t o{no_cap, nullptr};
        orv_fs_client_llapi_io_write_set_ops(&o);
        stripe = orv_kernel_fs_client_cache_data_preferred_io_pages(node) * 4096;
        (void)write(0, FILE_BYTES); /* every page cached and dirty */
    }
    ~file_fixture()
    {
        // The pages are dropped while the inode still exists, then the inode is released, and only
        // then are the node and the super block taken down.
        truncate_inode_pages(orv_kernel_fs_client_inode_of(node)->i_mapping, 0);
        iput(orv_kernel_fs_client_inode_of(node));
        orv_fs_client_freelist_orvnode_clean(node, nullptr);
        // deactivate_locked_super expects s_umount to be held for writing and releases it itself.
        down_write(&sb->s_umount);
        deactivate_locked_super(sb);
        (void)unregister_filesystem(&type);
        orv_fs_client_llapi_io_write_set_ops(nullptr);
        orv_fs_client_llapi_io_pages_set_ops(nullptr);
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = saved_ops;
        orv_fs_client_llapi_io_shutdown();
        orv_fs_client_packed_arg_shutdown();
        orv_fs_client_stats_shutdown();
        orv_fs_client_trace_shutdown();
        _orv_common_shutdown(ORV_FILE_LINE);
    }
    orv_status_t write(orv_uint64_t offset, orv_uint64_t length)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__WRITE, 0);
        // Nothing has been acquired yet at this point, so there is nothing to give back.
        if (pa == nullptr)
            return 5;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
        pa->ucreds = nullptr;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
        orv_kernel_fs_client_memio_t io = {};
        io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
        // The source mirrors the file, so byte n of the file comes from byte n of data, and offset
        // plus length must not pass FILE_BYTES.
        io.kernel_buf = data.data() + offset;
        orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
        memset(static_cast<void *>(w), 0, sizeof(*w));
        w->offset = offset;
        w->length = length;
        // io lives on this stack frame, so the arguments that point to it are given back before
        // the function returns.
        w->memio = &io;
        w->cb_type = 1;
        // The status is saved first because w lives inside pa, which is released next whether the
        // write succeeded or failed.
        const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        return rc;
    }
};

void BM_WriteCachedThroughEngine(benchmark::State &state)
{
    // The constructor's write of the whole file happens here, outside the timed loop.
    file_fixture f;
    const orv_uint64_t chunk = 4 * f.stripe;
    orv_uint64_t at = 0;
    for (auto _ : state) {
        if (f.write(at, chunk) != ORV_OK) {
            state.SkipWithError("write failed");
            break;
        }
        // Wraps at the last whole chunk, so a write never runs past the end of the file. With
        // 262144-byte chunks the file holds 16, and the one at 3932160 is followed by offset 0.
        at = (at + chunk) % (FILE_BYTES - FILE_BYTES % chunk);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * chunk));
    state.SetLabel("chunk " + std::to_string(chunk) + " bytes");
}

/* The same bytes, the same chunk, by memcpy into a buffer of the file's
 * size. */
void BM_WriteMemcpySameBytes(benchmark::State &state)
{
    // Worked out from the constants, 4 * 4 * 16384 = 262144, while the engine's chunk comes from
    // its reported stripe. Both labels print the chunk so that the two can be checked for
    // equality.
    const orv_uint64_t chunk = 4 * COMPONENTS * STRIPE_UNIT;
    std::vector<orv_uint8_t> src(FILE_BYTES, 0x5a), dst(FILE_BYTES);
    orv_uint64_t at = 0;
    for (auto _ : state) {
        memcpy(dst.data() + at, src.data() + at, chunk);
        // Makes the copied bytes count as used, so the compiler cannot drop the copy.
        benchmark::ClobberMemory();
        at = (at + chunk) % (FILE_BYTES - FILE_BYTES % chunk);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * chunk));
    state.SetLabel("chunk " + std::to_string(chunk) + " bytes");
}

} // namespace

BENCHMARK(BM_WriteCachedThroughEngine);
BENCHMARK(BM_WriteMemcpySameBytes);
