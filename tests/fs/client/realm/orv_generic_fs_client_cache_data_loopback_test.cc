/*
 * The client core's data engines over the user build's own data cache
 * (no page cache of the suite's): a file of RAID 0 over three loopback
 * storage devices, written through the write engine under an exclusive
 * callback in 128-byte items, synced, and read back through the read
 * engine byte for byte from invalidated items.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

namespace {

constexpr orv_uint32_t kStripeUnit = 16 * 1024;
constexpr size_t kDevices = 3;
constexpr orv_uint64_t kBytes = 40 * 1024 + 77; /* 321 items, not a whole one last */ /* 801 items: more than the cache holds */

unsigned char pattern(orv_uint64_t at) { return (unsigned char)(at * 31 + at / 1000 + 3); }

class CacheDataLoopback : public orv_fs_client_one_fm_fixture {
protected:
    CacheDataLoopback() : orv_fs_client_one_fm_fixture(orv_bench_osd_secret()) {}
    orv_bench_osd_devices devs;
    bool layers = false;

    void SetUp() override
    {
        devs.start_devices(kDevices);
        if (!start_with_fm())
            return;
        ASSERT_EQ(ORV_OK, orv_sam_init());
        devs.open();
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_data_init());
        layers = true;
        orv_stor_obj_id_t id{0x0200000000000009ull, devs.obj.obj_id, (orv_uint32_t)devs.obj.grp_id};
        orv_uint64_t mgr = FM1;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node));
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID0;
        h.hdr.raid0 = {(orv_uint16_t)kDevices, kStripeUnit};
        orv_sim_fm_object_t o;
        o.obj_id = id;
        o.length = 0;
        o.layout = h;
        for (size_t i = 0; i < kDevices; i++)
            o.devices.push_back(devs.dev[i]->obj.dev_id);
        st1.add_object(o);
        node->attribs.layout_hdr = h;
        node->attr.comp_count = (orv_uint32_t)kDevices;
        hold_exclusive_callback();
    }
    void TearDown() override
    {
        if (layers) {
            if (orv_fs_client_cache_data_check_initted())
                orv_fs_client_cache_data_shutdown();
            orv_fs_client_llapi_attrib_shutdown();
            orv_fs_client_sam_shutdown();
            orv_fs_client_llapi_io_shutdown();
            orv_fs_client_cap_shutdown();
        }
        if (orv_sam_check_initted())
            orv_sam_shutdown();
        devs.close();
        for (orv_bench_osd_object *b : devs.dev) {
            b->dev.stop();
            delete b;
        }
        devs.dev.clear();
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }

    orv_status_t write(orv_uint64_t offset, const std::vector<unsigned char> &data)
    {
        orv_fs_client_sys_memio_t io{const_cast<unsigned char *>(data.data()), data.size(), 0};
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__WRITE, 0);
        pa->common.orvnodes[0] = node;
        pa->ucreds = nullptr;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
        orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
        memset(static_cast<void *>(w), 0, sizeof(*w));
        w->offset = offset;
        w->length = data.size();
        w->memio = &io;
        w->cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_EX;
        orv_mutex_lock(&node->attribs.lock);
        w->obj_cached_length = node->attribs.cached_length;
        w->obj_storage_length = node->attribs.storage_length;
        orv_mutex_unlock(&node->attribs.lock);
        const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
        EXPECT_EQ(orv_fs_client_llapi_io_write_wait_for_async_calls(pa), ORV_OK);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        return rc;
    }
    std::vector<unsigned char> read_back(orv_uint64_t length)
    {
        std::vector<unsigned char> buf(length, 0xEE);
        orv_fs_client_sys_memio_t io{buf.data(), buf.size(), 0};
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__READ, 0);
        pa->common.orvnodes[0] = node;
        auto *rd = orv_fs_client_llapi_io_read_of(pa);
        memset(rd, 0, sizeof(*rd));
        rd->length = length;
        rd->cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_RO;
        rd->obj_cached_length = rd->obj_storage_length = length;
        rd->end_of_previous_read = ~0ull;
        rd->memio = &io;
        EXPECT_EQ(orv_fs_client_llapi_io_read(pa, nullptr, nullptr, nullptr), ORV_OK);
        EXPECT_EQ(rd->length_completed, length);
        orv_fs_client_packed_args_put(pa);
        return buf;
    }
    static size_t differences(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
    {
        size_t bad = got.size() == want.size() ? 0 : 1;
        for (size_t i = 0; i < std::min(got.size(), want.size()); i++)
            bad += got[i] != want[i];
        return bad;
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
    EXPECT_EQ(0u, differences(read_back(kBytes), want));
    EXPECT_LE(orv_generic_fs_client_cache_data_pages_in_use(), 511u);
}

} // namespace
