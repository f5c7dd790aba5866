/*
 * The write and sync engines end to end: files of RAID 0, RAID 1 and RAID 5
 * layouts over three loopback storage devices, write capabilities from the
 * loopback file manager, pages in the suite's page cache (128-byte units).
 * Written under an exclusive callback the pages stay dirty until a
 * writeback syncs them; under a read-write callback every pass goes
 * through. Both read back byte for byte through the read engine from a
 * cold cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_io_pages_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_devices_file_fixture.h"

namespace orv_fs_client_llapi_io_write_test {

using list_t = orv_fs_client_llapi_io_list_t;

constexpr orv_uint64_t kUnit = 128;
constexpr orv_uint32_t kStripeUnit = 16 * 1024;
constexpr size_t kDevices = 3;
constexpr orv_uint64_t kBytes = 3 * 2 * kStripeUnit + 1234; /* three stripes of two data units and a tail */

struct Layout {
    const char *name;
    orv_agg_layout_hdr_t hdr;
};
orv_agg_layout_hdr_t raid0()
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID0;
    h.hdr.raid0 = {(orv_uint16_t)kDevices, kStripeUnit};
    return h;
}
orv_agg_layout_hdr_t raid1()
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID1;
    h.hdr.raid1 = {(orv_uint16_t)kDevices};
    return h;
}
orv_agg_layout_hdr_t raid5()
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID5_LEFT;
    h.hdr.raid5_left = {(orv_uint16_t)kDevices, kStripeUnit, 0, 0};
    return h;
}

void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

unsigned char first(orv_uint64_t at) { return (unsigned char)(at * 29 + at / 4096 + 7); }
std::vector<unsigned char> first_bytes(orv_uint64_t n)
{
    std::vector<unsigned char> v(n);
    for (orv_uint64_t i = 0; i < n; i++)
        v[i] = first(i);
    return v;
}

/* The realm layer's stop at the end of a test that started it. */
struct realm_layer_stop_t {
    ~realm_layer_stop_t() { orv_fs_client_llapi_realm_shutdown(); }
};
unsigned char second(orv_uint64_t at) { return (unsigned char)~(at * 3 + 1); }

class WriteLoopback : public orv_fs_client_devices_file_fixture, public ::testing::WithParamInterface<Layout> {
protected:
    orv_test_io_page_cache cache;

    void SetUp() override { start_file(kDevices, GetParam().hdr); }
    void TearDown() override { stop_file(); }

    size_t dirty_units()
    {
        std::lock_guard g(cache.m);
        size_t n = 0;
        for (auto &[key, p] : cache.pages)
            n += key.first == node && p->state == orv_test_io_page::DIRTY;
        return n;
    }
    orv_uint64_t cached_length()
    {
        orv_mutex_lock(&node->attribs.lock);
        const orv_uint64_t n = node->attribs.cached_length;
        orv_mutex_unlock(&node->attribs.lock);
        return n;
    }
    orv_fs_client_packed_args_t *write_frame(orv_uint64_t offset, const std::vector<unsigned char> &data,
                                             orv_uint32_t cb, orv_fs_client_sys_memio_t *io)
    {
        return orv_fs_client_storage_layers::write_frame(node, offset, data, cb, io);
    }
    orv_status_t write(orv_uint64_t offset, const std::vector<unsigned char> &data, orv_uint32_t cb)
    {
        orv_fs_client_sys_memio_t io;
        orv_fs_client_packed_args_t *pa = write_frame(offset, data, cb, &io);
        orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
        const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
        EXPECT_EQ(w->length_completed, rc == ORV_OK ? data.size() : w->length_completed);
        EXPECT_EQ(orv_fs_client_llapi_io_write_wait_for_async_calls(pa), ORV_OK);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        return rc;
    }
    /* The page-I/O path's writeback: the dirty pages in runs, each run an
     * I/O list fitted to the cached length and synced. */
    orv_status_t writeback()
    {
        std::vector<orv_uint64_t> dirty;
        {
            std::lock_guard g(cache.m);
            for (auto &[key, p] : cache.pages)
                if (key.first == node && p->state == orv_test_io_page::DIRTY)
                    dirty.push_back(key.second);
        }
        std::sort(dirty.begin(), dirty.end());
        orv_status_t rc = ORV_OK;
        for (size_t i = 0; i < dirty.size() && rc == ORV_OK;) {
            list_t *l = nullptr;
            size_t j = i;
            for (; j < dirty.size() && (j == i || dirty[j] == dirty[j - 1] + kUnit); j++) {
                void *p = nullptr;
                orv_bool_t loaded;
                EXPECT_EQ(orv_fs_client_llapi_io_page_ops.lookup(node, dirty[j], 0, &p, &loaded), ORV_OK);
                orv_fs_client_llapi_io_page_ops.write_in_flight_from_loaded_dirty(p);
                EXPECT_EQ(l == nullptr ? orv_fs_client_llapi_io_create_iolist(node, dirty[j], kUnit, p, 1,
                                                                              ORV_FS_CLIENT_IOLIST__SYNC, 1, &l)
                                       : orv_fs_client_llapi_io_expand_iolist(l, dirty[j], kUnit, p, 1),
                          ORV_OK);
            }
            auto back_to_dirty = [](orv_fs_client_llapi_io_list_item_t *it, void *) {
                orv_fs_client_llapi_io_page_ops.loaded_dirty_from_write_in_flight(it->cache_data);
                orv_fs_client_llapi_io_page_ops.release(it->cache_data, 0);
            };
            rc = orv_fs_client_llapi_io_sync_adjust_iolist_for_cached_length(l, cached_length(), back_to_dirty,
                                                                             nullptr);
            if (rc == ORV_OK) {
                orv_fs_client_sys_eintr_fill(&l->eintr);
                orv_gettime_no_unique(&l->created);
                rc = orv_fs_client_llapi_io_sync(l, nullptr, nullptr, nullptr);
            }
            release_synced_list(&l);
            i = j;
        }
        return rc;
    }
    /* The file's bytes through the read engine from a cold cache. */
    std::vector<unsigned char> read_back(orv_uint64_t length)
    {
        cache.reset();
        return read_file(length);
    }
};

TEST_P(WriteLoopback, DirtyPagesSyncedAndWriteThroughPassesReadBackByteForByte)
{
    /* Under the exclusive callback: in pieces that start and end inside
     * pages and stripe units; nothing reaches storage until the writeback. */
    std::vector<unsigned char> want = first_bytes(kBytes);
    for (orv_uint64_t at = 0; at < kBytes;) {
        const orv_uint64_t n = std::min<orv_uint64_t>(9999, kBytes - at);
        std::vector<unsigned char> piece(want.begin() + at, want.begin() + at + n);
        ASSERT_EQ(write(at, piece, ORV_FS_CLIENT_LLAPI_IO_CB_EX), ORV_OK) << at;
        at += n;
    }
    EXPECT_EQ(cached_length(), kBytes);
    EXPECT_EQ(dirty_units(), (kBytes + kUnit - 1) / kUnit) << "every page stays dirty";
    ASSERT_EQ(writeback(), ORV_OK);
    EXPECT_EQ(dirty_units(), 0u);
    EXPECT_EQ(cache.held(), 0u);
    {
        orv_mutex_lock(&node->attribs.lock);
        const orv_uint64_t stored = node->attribs.storage_length;
        orv_mutex_unlock(&node->attribs.lock);
        EXPECT_EQ(stored, kBytes) << "the writeback carried the length";
    }
    /* Every component holds its part: a mirror the whole file. */
    for (size_t i = 0; i < kDevices; i++) {
        std::vector<unsigned char> comp = devs.object_bytes(i, kStripeUnit, 0);
        EXPECT_NE(std::count(comp.begin(), comp.end(), 0), (long)comp.size()) << "device " << i;
        if (GetParam().hdr.type == ORV_AGG_TYPE_RAID1) {
            EXPECT_EQ(differences(devs.object_bytes(i, kBytes, 0), want), 0u) << "replica " << i;
        }
    }
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;

    /* Under a read-write callback each write goes through at once. */
    const orv_uint64_t from = kStripeUnit - 300, n = 3 * kStripeUnit + 77;
    std::vector<unsigned char> over(n);
    for (orv_uint64_t i = 0; i < n; i++)
        over[i] = want[from + i] = second(from + i);
    ASSERT_EQ(write(from, over, ORV_FS_CLIENT_LLAPI_IO_CB_RW), ORV_OK);
    EXPECT_EQ(cache.held(), 0u);
    EXPECT_EQ(dirty_units(), 0u) << "nothing was left for a writeback";
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;

    /* Past the first stripe the capability covers only the write's range:
     * each component's key must allow that component's part of it. */
    const orv_uint64_t later = 4 * kStripeUnit + 50, m = kStripeUnit + 500;
    std::vector<unsigned char> tail(m);
    for (orv_uint64_t i = 0; i < m; i++)
        tail[i] = want[later + i] = first(later + i) ^ 0x5a;
    ASSERT_EQ(write(later, tail, ORV_FS_CLIENT_LLAPI_IO_CB_RW), ORV_OK) << GetParam().name;
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;
}

TEST_P(WriteLoopback, DirtyPagesWrittenBackAfterAFileManagerRestartReadBackByteForByte)
{
    /* The new generation's resynchronisation walks the orvnodes, which
     * tells the realm layer's mount points. */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
    realm_layer_stop_t realm_layer_stop;
    /* A first writeback leaves a write capability cached with its write
     * id; then more is written and the file manager restarts, forgetting
     * its callbacks and its writes. */
    std::vector<unsigned char> want = first_bytes(kBytes);
    const orv_uint64_t half = kBytes / 2;
    ASSERT_EQ(write(0, std::vector<unsigned char>(want.begin(), want.begin() + half), ORV_FS_CLIENT_LLAPI_IO_CB_EX),
              ORV_OK);
    ASSERT_EQ(writeback(), ORV_OK);
    ASSERT_EQ(write(half, std::vector<unsigned char>(want.begin() + half, want.end()), ORV_FS_CLIENT_LLAPI_IO_CB_EX),
              ORV_OK);
    ASSERT_GT(dirty_units(), 0u);
    const orv_mgr_generation_t before = st1.generation();
    st1.restart();
    ASSERT_TRUE(st1.callbacks().empty());
    ASSERT_TRUE(st1.writes().empty());

    /* A reply of the new generation reaches the node; the break's work
     * ends the cached capability, whose write id the manager forgot. */
    {
        orv_fm_obj_get_r_capability_args_t req{};
        req.target_mgr = FM1;
        req.obj_id = node->obj_id;
        orv_fm_obj_get_r_capability_res_t res{};
        orv_uint32_t rflags = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_get_r_capability(node, nullptr, nullptr, 0, &rflags, &req, &res, nullptr,
                                                            nullptr, nullptr, nullptr));
        EXPECT_GT(res.reply_serial.fm_generation, before);
        orv_fm_obj_get_r_capability_res_free(&res);
    }
    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                      nullptr, nullptr);

    /* The writeback's start write names the forgotten callback (14040):
     * it takes a new one first; the pages reach storage and the manager
     * records the length. */
    const auto reacquired = orv_fs_client_opstats.rpc__start_write__reacquire_cb;
    ASSERT_EQ(writeback(), ORV_OK) << "the dirty pages must not be dropped";
    EXPECT_EQ(orv_fs_client_opstats.rpc__start_write__reacquire_cb - reacquired, 1u);
    EXPECT_EQ(dirty_units(), 0u);
    EXPECT_EQ(st1.callbacks().size(), 1u) << "the callback is established again";
    EXPECT_EQ(orv_fs_client_callback_lookup(node, nullptr, nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    orv_sim_fm_object_t o;
    ASSERT_TRUE(st1.object(node->obj_id.obj_id, &o));
    EXPECT_EQ(o.length, kBytes);
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;
}

TEST_P(WriteLoopback, ARestartBetweenTheStartAndTheEndOfAWriteKeepsTheLength)
{
    /* The pages reach storage under a write the manager started; the
     * length is the client's, under its exclusive callback, until the end
     * write reports it. The manager restarts in between and forgets the
     * write: the end write is answered 14030, and the client opens the
     * write again to end it with the length. That reply's new generation
     * walks the orvnodes, which tells the realm layer's mount points. */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
    realm_layer_stop_t realm_layer_stop;
    std::vector<unsigned char> want = first_bytes(kBytes);
    ASSERT_EQ(write(0, want, ORV_FS_CLIENT_LLAPI_IO_CB_EX), ORV_OK);
    ASSERT_EQ(writeback(), ORV_OK);
    ASSERT_EQ(dirty_units(), 0u);
    ASSERT_FALSE(st1.writes().empty()) << "the write is open at the manager";
    ASSERT_EQ(orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK);
    st1.restart();
    ASSERT_TRUE(st1.writes().empty());

    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    EXPECT_TRUE(st1.writes().empty()) << "the write opened again is ended";
    orv_sim_fm_object_t o;
    ASSERT_TRUE(st1.object(node->obj_id.obj_id, &o));
    EXPECT_EQ(o.length, kBytes) << "the length the restarted manager forgot";
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK);
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;
}

TEST_P(WriteLoopback, AReadCapabilityAnsweredWhileAForgottenWriteIsOpenedAgainKeepsTheStoredLength)
{
    /* The pages reach storage under a write the manager started and then
     * forgot in a restart, as above. While the end write that opens it
     * again is on its way, the callback found lost and not yet taken
     * again, a read capability comes back without one and with the
     * manager's older length (0): it must not lower the stored length, or
     * a read from a cold cache takes the stored bytes for zeros without
     * asking storage. */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
    realm_layer_stop_t realm_layer_stop;
    std::vector<unsigned char> want = first_bytes(kBytes);
    ASSERT_EQ(write(0, want, ORV_FS_CLIENT_LLAPI_IO_CB_EX), ORV_OK);
    ASSERT_EQ(writeback(), ORV_OK);
    st1.restart();

    /* The end write is served (14030) and its reply held until the read
     * capability is back. */
    struct gate_t {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, open = false;
    } gate;
    orv_sim_fm_answer_t held;
    held.fill = [&gate](const orv_rpc_gen_op_t *, void *const *, void *const *) {
        std::unique_lock<std::mutex> g(gate.m);
        gate.held = true;
        gate.cv.notify_all();
        gate.cv.wait_for(g, std::chrono::seconds(10), [&gate] { return gate.open; });
    };
    fm1.script({held});
    const size_t before = fm1.requests().size();
    orv_status_t ended = ORV_E_IN_PROGRESS;
    std::thread deprecation([&] {
        ended = orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                            nullptr, nullptr);
    });
    {
        std::unique_lock<std::mutex> g(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(g, std::chrono::seconds(10), [&gate] { return gate.held; }));
    }
    orv_fm_cb_id_t lost = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_invalidate(node, 0, &lost));
    orv_fs_client_cap_request_t r{};
    r.action_mask = 0x1;
    orv_fs_client_cap_fetch_res_t res{};
    const orv_status_t fetched = _orv_fs_client_cap_fetch(
        node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP | ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS, &r, nullptr, &res, nullptr,
        nullptr, nullptr);
    const size_t asked = fm1.requests().size() - before;
    orv_mutex_lock(&node->attribs.lock);
    const orv_uint64_t stored = node->attribs.storage_length;
    orv_mutex_unlock(&node->attribs.lock);
    {
        std::lock_guard<std::mutex> g(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    deprecation.join();
    EXPECT_EQ(fetched, ORV_OK);
    if (res.cap != nullptr)
        orv_fs_client_cap_release(res.cap, 0);
    EXPECT_EQ(asked, 2u) << "the end write and the read capability";
    EXPECT_EQ(stored, kBytes) << "the read capability's reply lowered the stored length";
    EXPECT_EQ(ended, ORV_OK);
    orv_sim_fm_object_t o;
    ASSERT_TRUE(st1.object(node->obj_id.obj_id, &o));
    EXPECT_EQ(o.length, kBytes) << "the write opened again ends with the length";
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;
}

TEST_P(WriteLoopback, AnAttributeFetchWhileAWriteHoldsItsWrittenEndKeepsTheStoredLength)
{
    /* The pages reach storage through a write still open (its capability
     * kept, as for the file's other descriptors): only its end brings the
     * manager the length, which holds 0 meanwhile. With the callback lost,
     * an attribute fetch comes back without one and with that 0: it must
     * not lower the stored length, or a write's pre-read of its partial
     * page stops there and writes zeros back over the stored bytes. */
    std::vector<unsigned char> want = first_bytes(kBytes);
    ASSERT_EQ(write(0, want, ORV_FS_CLIENT_LLAPI_IO_CB_EX), ORV_OK);
    ASSERT_EQ(writeback(), ORV_OK);
    ASSERT_FALSE(st1.writes().empty()) << "the write is open at the manager";
    orv_sim_fm_object_t o;
    ASSERT_TRUE(st1.object(node->obj_id.obj_id, &o));
    ASSERT_EQ(o.length, 0u);
    orv_fm_cb_id_t lost = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_invalidate(node, 0, &lost));
    /* The coherence engine's next look finds it gone. */
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_callback_lookup(node, nullptr, nullptr, nullptr, nullptr));

    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__GET, 0);
    pa->common.orvnodes[0] = node;
    pa->coherent[0].cb_type = ORV_FM_CB_TYPE_NONE;
    orv_mutex_lock(&node->attribs.lock);
    node->attribs.valid_mask &= ORV_FS_CLIENT_ATTRIB_VALID_KEEP;
    orv_mutex_unlock(&node->attribs.lock);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr));
    const orv_uint64_t stored = node->attribs.storage_length;
    orv_fs_client_llapi_attrib_release(node);
    orv_fs_client_packed_args_put(pa);
    EXPECT_EQ(stored, kBytes) << "the attribute fetch lowered the stored length";

    /* The next write, inside the last page, with the pages gone from the
     * cache and under an exclusive callback again (it trusts the stored
     * length): its pre-read brings the rest of the page. */
    const orv_uint64_t at = kBytes - 100;
    std::vector<unsigned char> patch(10);
    for (size_t i = 0; i < patch.size(); i++)
        want[at + i] = patch[i] = second(at + i);
    cache.reset();
    ASSERT_EQ(write(at, patch, ORV_FS_CLIENT_LLAPI_IO_CB_EX), ORV_OK);
    ASSERT_EQ(writeback(), ORV_OK);
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    ASSERT_TRUE(st1.object(node->obj_id.obj_id, &o));
    EXPECT_EQ(o.length, kBytes) << "the write's end brings the length";
    EXPECT_EQ(differences(read_back(kBytes), want), 0u) << GetParam().name;
}

TEST_P(WriteLoopback, ADirectWriteSendsTheCallersPagesAndLeavesThemAlone)
{
    /* The caller's buffer lines up with the file's units, as direct I/O
     * asks; the range starts and ends inside units past the first stripe. */
    const orv_uint64_t off = 4 * kStripeUnit + 64, n = kStripeUnit + 1000;
    auto *mem = static_cast<unsigned char *>(aligned_alloc(kUnit, 2 * kStripeUnit));
    unsigned char *buf = mem + 64;
    std::vector<unsigned char> want(kBytes, 0);
    for (orv_uint64_t i = 0; i < n; i++)
        buf[i] = want[off + i] = first(off + i);
    const std::vector<unsigned char> before(buf, buf + n);
    auto direct_write = [&]() {
        std::vector<unsigned char> none;
        orv_fs_client_sys_memio_t io;
        orv_fs_client_packed_args_t *pa = write_frame(off, none, ORV_FS_CLIENT_LLAPI_IO_CB_RW, &io);
        io = {buf, n, 0};
        orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
        w->length = n;
        w->flags |= ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO;
        const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
        EXPECT_EQ(orv_fs_client_llapi_io_write_wait_for_async_calls(pa), ORV_OK);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        return rc;
    };
    cache.lookups = 0;
    ASSERT_EQ(direct_write(), ORV_OK);
    EXPECT_EQ(cache.lookups, 0u) << "nothing went through the page cache";
    EXPECT_EQ(cache.cached(node), 0u);
    EXPECT_EQ(cache.held(), 0u);
    EXPECT_EQ(differences(std::vector<unsigned char>(buf, buf + n), before), 0u);
    EXPECT_EQ(differences(read_back(off + n), std::vector<unsigned char>(want.begin(), want.begin() + off + n)), 0u);

    /* With every device gone the write fails, and the caller's pages are
     * still only the caller's. */
    cache.reset();
    for (size_t i = 0; i < kDevices; i++)
        devs.lose(i);
    cache.lookups = 0;
    EXPECT_NE(direct_write(), ORV_OK);
    for (size_t i = 0; i < kDevices; i++)
        devs.restore(i);
    EXPECT_EQ(cache.lookups, 0u);
    EXPECT_EQ(cache.cached(node), 0u);
    EXPECT_EQ(cache.held(), 0u);
    EXPECT_EQ(differences(std::vector<unsigned char>(buf, buf + n), before), 0u);
    free(mem);
}

/* Eight threads, each its own range of one file: the ranges share
 * partial pages and stripe units with their neighbours. Reads and writes
 * go with completions; a read may finish at once from the cache. */
class WriteStress : public WriteLoopback {
protected:
    struct done_t {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        orv_status_t status = 0;
        void fire(orv_status_t s)
        {
            std::lock_guard<std::mutex> g(m);
            status = s;
            done = true;
            cv.notify_all();
        }
        orv_status_t wait()
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [this] { return done; });
            return status;
        }
    };
    orv_status_t async_write(orv_uint64_t offset, const std::vector<unsigned char> &data, orv_uint32_t cb)
    {
        orv_fs_client_sys_memio_t io;
        orv_fs_client_packed_args_t *pa = write_frame(offset, data, cb, &io);
        done_t d;
        auto fire = [](orv_status_t s, void *arg, void *, orv_fs_client_llapi_state_t *) {
            static_cast<done_t *>(arg)->fire(s);
        };
        EXPECT_EQ(orv_fs_client_llapi_io_write(pa, fire, &d, nullptr), ORV_E_IN_PROGRESS);
        const orv_status_t rc = d.wait();
        EXPECT_EQ(orv_fs_client_llapi_io_write_wait_for_async_calls(pa), ORV_OK);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        return rc;
    }
    orv_status_t async_read(orv_uint64_t offset, std::vector<unsigned char> *buf, orv_uint32_t cb)
    {
        orv_fs_client_sys_memio_t io{buf->data(), buf->size(), 0};
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__READ, 0);
        pa->common.orvnodes[0] = node;
        auto *rd = orv_fs_client_llapi_io_read_of(pa);
        memset(rd, 0, sizeof(*rd));
        rd->offset = offset;
        rd->length = buf->size();
        rd->cb_type = cb;
        orv_mutex_lock(&node->attribs.lock);
        rd->obj_cached_length = cb == ORV_FS_CLIENT_LLAPI_IO_CB_EX ? node->attribs.cached_length : ~0ull;
        rd->obj_storage_length = cb == ORV_FS_CLIENT_LLAPI_IO_CB_EX ? node->attribs.storage_length : ~0ull;
        orv_mutex_unlock(&node->attribs.lock);
        rd->end_of_previous_read = ~0ull;
        rd->memio = &io;
        done_t d;
        auto fire = [](orv_status_t s, void *arg, void *) { static_cast<done_t *>(arg)->fire(s); };
        orv_status_t rc = orv_fs_client_llapi_io_read(pa, fire, &d, nullptr);
        if (rc == ORV_E_IN_PROGRESS)
            rc = d.wait();
        EXPECT_EQ(rd->length_completed, buf->size());
        orv_fs_client_packed_args_put(pa);
        return rc;
    }
};

TEST_P(WriteStress, EightThreadsWriteAndReadTheirRangesOfOneFile)
{
    constexpr int kThreads = 8, kRounds = 3;
    constexpr orv_uint64_t kRange = 2 * kStripeUnit + 333;
    auto value = [](int round, orv_uint64_t at) { return (unsigned char)(at * 17 + round * 101 + at / 977); };
    auto run = [&](orv_uint32_t write_cb, orv_uint32_t read_cb, int round0) {
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; t++)
            ts.emplace_back([&, t] {
                const orv_uint64_t from = t * kRange;
                for (int r = round0; r < round0 + kRounds; r++) {
                    std::vector<unsigned char> data(kRange), got(kRange, 0xEE);
                    for (orv_uint64_t i = 0; i < kRange; i++)
                        data[i] = value(r, from + i);
                    EXPECT_EQ(async_write(from, data, write_cb), ORV_OK) << t << " " << r;
                    EXPECT_EQ(async_read(from, &got, read_cb), ORV_OK) << t << " " << r;
                    EXPECT_EQ(differences(got, data), 0u) << "thread " << t << " round " << r;
                }
            });
        for (auto &th : ts)
            th.join();
    };
    /* Dirty pages under the exclusive callback, read back from the cache. */
    run(ORV_FS_CLIENT_LLAPI_IO_CB_EX, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 0);
    ASSERT_EQ(writeback(), ORV_OK);
    /* Write-through under a read-write callback, read back from storage. */
    run(ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_CB_RW, kRounds);
    EXPECT_EQ(cache.held(), 0u);
    std::vector<unsigned char> want(kThreads * kRange);
    for (orv_uint64_t i = 0; i < want.size(); i++)
        want[i] = value(2 * kRounds - 1, i);
    EXPECT_EQ(differences(read_back(want.size()), want), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WriteStress,
                         ::testing::Values(Layout{"raid0", raid0()}, Layout{"raid1", raid1()},
                                           Layout{"raid5", raid5()}),
                         [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, WriteLoopback,
                         ::testing::Values(Layout{"raid0", raid0()}, Layout{"raid1", raid1()},
                                           Layout{"raid5", raid5()}),
                         [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

} // namespace orv_fs_client_llapi_io_write_test
