/*
 * The client core's data engines over the user build's own data cache
 * (no page cache of the suite's): a file of RAID 0 over three loopback
 * storage devices, written through the write engine under an exclusive
 * callback in 128-byte items, synced, and read back through the read
 * engine byte for byte from invalidated items; and a file three times
 * the cache, whose dirty items are evicted to storage while it is written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_devices_file_fixture.h"

namespace orv_generic_fs_client_cache_data_loopback_test {

constexpr orv_uint32_t kStripeUnit = 16 * 1024;
constexpr size_t kDevices = 3;
constexpr orv_uint64_t kBytes = 40 * 1024 + 77; /* 321 items, not a whole one last */

unsigned char pattern(orv_uint64_t at) { return (unsigned char)(at * 31 + at / 1000 + 3); }

class CacheDataLoopback : public orv_fs_client_devices_file_fixture {
protected:
    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID0;
        h.hdr.raid0 = {(orv_uint16_t)kDevices, kStripeUnit};
        start_file(kDevices, h);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_data_init());
    }
    void TearDown() override
    {
        if (orv_fs_client_cache_data_check_initted())
            orv_fs_client_cache_data_shutdown();
        stop_file();
    }

    orv_status_t write(orv_uint64_t offset, const std::vector<unsigned char> &data)
    {
        orv_fs_client_sys_memio_t io;
        orv_fs_client_packed_args_t *pa = write_frame(node, offset, data, ORV_FS_CLIENT_LLAPI_IO_CB_EX, &io);
        const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
        EXPECT_EQ(orv_fs_client_llapi_io_write_wait_for_async_calls(pa), ORV_OK);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        return rc;
    }
};

TEST_F(CacheDataLoopback, WrittenInItemsSyncedAndReadBackThroughTheBoundedCache)
{
    ASSERT_FALSE(HasFatalFailure());
    std::vector<unsigned char> want(kBytes);
    for (orv_uint64_t i = 0; i < kBytes; i++)
        want[i] = pattern(i);
    /* pieces that start and end inside items; under the exclusive callback
     * they stay dirty in the cache until the sync */
    for (orv_uint64_t at = 0; at < kBytes;) {
        const orv_uint64_t n = std::min<orv_uint64_t>(3333, kBytes - at);
        std::vector<unsigned char> piece(want.begin() + at, want.begin() + at + n);
        ASSERT_EQ(ORV_OK, write(at, piece)) << at;
        at += n;
    }
    EXPECT_EQ((kBytes + 127) / 128, orv_generic_fs_client_cache_data_pages_in_use());
    EXPECT_TRUE(orv_fs_client_llapi_io_page_ops.node_is_dirty(node));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_page_ops.sync_cached_data(node, 0, kBytes));
    EXPECT_FALSE(orv_fs_client_llapi_io_page_ops.node_is_dirty(node));
    /* storage holds every byte */
    std::vector<unsigned char> stored;
    for (orv_uint64_t at = 0; at < kBytes; at += kStripeUnit) {
        const size_t dev = (at / kStripeUnit) % kDevices;
        const orv_uint64_t comp_at = at / (kStripeUnit * kDevices) * kStripeUnit;
        std::vector<unsigned char> part = devs.object_bytes(dev, kStripeUnit, comp_at);
        stored.insert(stored.end(), part.begin(), part.end());
    }
    stored.resize(kBytes);
    EXPECT_EQ(0u, differences(stored, want));

    /* cold: every clean item invalid, the read fetches through the cache */
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_invalidate_buffers(node));
    EXPECT_EQ(0u, differences(read_file(kBytes), want));
    EXPECT_LE(orv_generic_fs_client_cache_data_pages_in_use(), 511u);
}

/* Three times what the cache holds: the writes themselves evict dirty
 * items, which go to storage while the rest waits for the sync; every
 * byte comes back from storage through the bounded cache. */
TEST_F(CacheDataLoopback, AFileSeveralTimesTheCacheIsWrittenEvictedAndReadBack)
{
    ASSERT_FALSE(HasFatalFailure());
    const orv_uint64_t bytes = 3 * 511 * 128 + 333;
    std::vector<unsigned char> want(bytes);
    for (orv_uint64_t i = 0; i < bytes; i++)
        want[i] = pattern(i * 7 + 1);
    for (orv_uint64_t at = 0; at < bytes;) {
        const orv_uint64_t n = std::min<orv_uint64_t>(5000, bytes - at);
        std::vector<unsigned char> piece(want.begin() + at, want.begin() + at + n);
        ASSERT_EQ(ORV_OK, write(at, piece)) << at;
        EXPECT_LE(orv_generic_fs_client_cache_data_pages_in_use(), 511u);
        at += n;
    }
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_page_ops.sync_cached_data(node, 0, bytes));
    EXPECT_FALSE(orv_fs_client_llapi_io_page_ops.node_is_dirty(node));
    /* what is still cached goes too: the read-back comes from storage,
     * evicting as it goes, and a 100 KiB read passes through the bound */
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_invalidate_buffers(node));
    EXPECT_EQ(0u, differences(read_file(bytes), want));
    EXPECT_LE(orv_generic_fs_client_cache_data_pages_in_use(), 511u);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_invalidate_buffers(node));
    const std::vector<unsigned char> head = read_file(100 * 1024);
    EXPECT_EQ(0u, differences(head, std::vector<unsigned char>(want.begin(), want.begin() + 100 * 1024)));
}

/* Another client cuts the file and writes past the cut: this client's
 * attributes are reloaded in between (the length from the file manager,
 * its own growth committed before). The reload that lowers the length
 * drops the items past it, so the grown file reads back the other
 * client's bytes from storage, not the old ones still cached; reloads
 * that keep or raise the length keep every item. */
TEST_F(CacheDataLoopback, AReloadThatLowersTheLengthDropsTheItemsPastIt)
{
    ASSERT_FALSE(HasFatalFailure());
    constexpr orv_uint64_t bytes = 1000, cut = 300; /* in the first stripe unit: device 0 */
    std::vector<unsigned char> old(bytes);
    for (orv_uint64_t i = 0; i < bytes; i++)
        old[i] = pattern(i);
    ASSERT_EQ(ORV_OK, write(0, old));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_page_ops.sync_cached_data(node, 0, bytes));
    orv_mutex_lock(&node->attribs.lock);
    node->u.file.pending_flags = 0; /* the length reached the file manager */
    orv_mutex_unlock(&node->attribs.lock);
    const orv_uint32_t items = orv_generic_fs_client_cache_data_pages_in_use();
    ASSERT_EQ((bytes + 127) / 128, items);
    const auto reload = [&](orv_uint64_t length) {
        orv_stor_attr_obj_common_v1_t c{};
        c.valid_attrs = 1u << 3;
        c.rsrc_length = length;
        orv_sm_attr_set_t set{};
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        set.u.obj.common_vers = 1;
        set.u.obj.common.v1 = &c;
        orv_fs_client_llapi_attrib_update_t u;
        EXPECT_EQ(ORV_OK, _orv_fs_client_llapi_attrib_update(&set, node, nullptr, nullptr, nullptr,
                                                              ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH, nullptr,
                                                              nullptr, nullptr, &u, nullptr, nullptr, nullptr,
                                                              __FILE__, __LINE__));
        EXPECT_EQ(length, node->attribs.cached_length);
    };
    reload(bytes);
    EXPECT_EQ(items, orv_generic_fs_client_cache_data_pages_in_use()) << "the same length keeps the items";
    reload(cut);
    EXPECT_EQ(cut / 128, orv_generic_fs_client_cache_data_pages_in_use())
        << "the clean items past the new end are gone, the one across it too";

    /* The other client's bytes past the cut, straight to storage. */
    std::vector<unsigned char> fresh(bytes - cut);
    for (orv_uint64_t i = 0; i < fresh.size(); i++)
        fresh[i] = (unsigned char)(pattern(i) ^ 0xA5);
    orv_sg_entry_t e = {fresh.data(), fresh.size(), nullptr};
    auto *w = new orv_obsd_command_t;
    memset((void *)w, 0, sizeof *w);
    ASSERT_EQ(ORV_OK, orv_obsd_wire_data_init(w));
    w->cdb.args.write.obj_id = {orv_bench_osd_devices::dev_id(0), devs.obj.grp_id, devs.obj.obj_id};
    w->cdb.args.write.starting_byte = cut;
    w->cdb.args.write.length = fresh.size();
    w->cdb.args.write.data_buffer = &e;
    orv_obsd_write_res_t wr{};
    EXPECT_EQ(ORV_OK, devs.command(0, ORV_OBSD_WRITE, w, &wr));
    orv_obsd_wire_data_destroy(w);
    delete w;

    reload(bytes);
    std::vector<unsigned char> want(old.begin(), old.begin() + cut);
    want.insert(want.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(0u, differences(read_file(bytes), want)) << "bytes read back that the file no longer holds";
}

} // namespace orv_generic_fs_client_cache_data_loopback_test
