/*
 * The whole loopback realm under the data engines: the client core finds
 * the file managers and the storage devices through the realm managers
 * (no stand-in binds for it), and a file of each layout of the realm's
 * volumes takes a direct write and reads back byte for byte from a cold
 * cache; one of each redundant layout reads back with a device lost too;
 * a file created in a layout directory takes that layout, its components
 * made on the devices, and holds what is written to it; a write that
 * reaches storage on a degraded map (direct, written through, or a sync
 * of dirty pages) fails at once, holding nothing; so does a setattr of
 * a file's pending length and times, which stay pending. Under a layout
 * policy that rebuilds on write, a write to a redundant file with a device
 * killed lands (its lost component rebuilt on a spare device) and reads
 * back exact after the device is back, and with another device lost; a
 * file of a parity layout cut inside a stripe reads back with any one
 * device lost (zeros past its new end); a rebuild copies no stripe half
 * written by a small write through a map from before it; a small write
 * left half done and reported has its stripe's parity computed again, so
 * the file reads back exact with a unit's device lost; a map held from
 * a device's loss serves reads after the device is back, and a write or
 * a sync of dirty pages under it asks for a new one; an attribute fetch
 * under a map that lost every attribute-storing component asks the file
 * manager; times set under a write capability of their own leave the
 * file's length at the manager; a RAID 0 write fails and changes no
 * length; losing more
 * devices than a layout tolerates fails reads, never giving wrong bytes. Without the
 * rebuild, a write-back refused with a device lost leaves none of its
 * bytes for a later growth of the file to read in its gap.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "common/orv_timeout.h"
#include "common/orv_timer_wheel.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_set.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/client/realm/orv_fs_client_devices_file_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_io_pages_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_whole_realm_layers.h"
#include "tests/obsd/user/orv_obsd_device_call.h"
#include "tests/sim/realm/orv_sim_realm_client.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_thread.h"

namespace orv_fs_client_realm_files_test {

void bounded(const char *what, const std::function<void()> &body) { orv_test_run_bounded(what, body, 60); }

class RealmFiles : public ::testing::Test, protected orv_fs_client_core_layers, protected orv_fs_client_storage_layers {
protected:
    orv_sim_realm_fixture realm;
    orv_sim_realm_client client;

    /* The devices in this process, beside the client, instead of one
     * process each. */
    bool here = false;
    virtual orv_sim_realm_fixture_options options()
    {
        orv_sim_realm_fixture_options o;
        o.file_managers = 2;
        o.devices_here = here;
        return o;
    }
    void SetUp() override { orv_fs_client_start_whole_realm(options(), realm, client, *this, *this); }
    void TearDown() override
    {
        orv_fs_client_stop_whole_realm(realm, client, *this, *this);
    }
    /* The file at path as the fixture's node, its exclusive callback held. */
    void open(const std::string &path)
    {
        const orv_sim_realm_entry *e = realm.find(path);
        ASSERT_NE(e, nullptr) << path;
        open(e->mgr, e->id, e->hdr, e->devices.size());
    }
    void open(orv_uint64_t mgr, orv_stor_obj_id_t id, const orv_agg_layout_hdr_t &hdr, size_t comps)
    {
        if (node != nullptr)
            orv_fs_client_cache_orvnode_shared_release(node);
        node = nullptr;
        const orv_uint64_t fm = mgr;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node));
        node->attribs.layout_hdr = hdr;
        node->attr.comp_count = (orv_uint32_t)comps;
        hold_exclusive_callback(fm == orv_sim_realm_fixture::FM2 ? realm.fm2 : realm.fm1, fm);
    }
    /* A create in dir through its file manager: the new object, zero on a failure. */
    orv_stor_obj_id_t create(const orv_sim_realm_entry &dir, const std::string &name, bool directory)
    {
        orv_fm_obj_get_r_capability_args_t rcap{};
        orv_fm_obj_get_r_capability_res_t rcap_res{};
        orv_timespec_t d;
        orv_timeout_gettime(&d);
        d.ts_sec += 60;
        orv_status_t rc, status;
        orv_stor_obj_id_t made{};
        if (directory) {
            orv_fm_dir_create_args_t a{};
            a.target_mgr = dir.mgr;
            a.dir_id = dir.id;
            memcpy(&a.name, name.data(), name.size());
            orv_fm_dir_create_res_t r{};
            rc = _orv_fm_dir_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, &d, &a, &rcap,
                                    orv_completion_t{}, &r, &rcap_res);
            status = r.status;
            made = r.obj_id;
        } else {
            orv_fm_file_create_args_t a{};
            a.target_mgr = dir.mgr;
            a.dir_id = dir.id;
            memcpy(&a.name, name.data(), name.size());
            orv_fm_obj_start_write_args_t sw{};
            orv_fm_file_create_res_t r{};
            orv_fm_obj_start_write_res_t sw_res{};
            rc = _orv_fm_file_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, &d, &a, &sw, &rcap,
                                     orv_completion_t{}, &r, &sw_res, &rcap_res);
            status = r.status;
            made = r.obj_id;
            orv_fm_obj_start_write_res_free(&sw_res);
        }
        orv_fm_obj_get_r_capability_res_free(&rcap_res);
        EXPECT_EQ(ORV_OK, rc);
        EXPECT_EQ(ORV_OK, status);
        return rc == ORV_OK && status == ORV_OK ? made : orv_stor_obj_id_t{};
    }
    /* A file of each layout of both volumes written and read back from a
     * cold cache, its bytes found on the devices. */
    void each_layout_reads_back();
    /* A read or write under a map from before a device's loss tries that
     * device until the map's deadline (its expiry less 15 s, at least 3 s
     * away), then reports it and asks for a new map. The manager's default
     * lease (60 s) makes that some 20 s a loss; tests that lose devices in
     * turn take the shortest lease whose fresh maps still serve: 18 s, a
     * deadline of 3 s. */
    void short_leases() { realm.st1->set_lease_s(18); }
    /* The node's dirty pages written back as one sync list, as the VFS's
     * write-back does: its status (every page given back). */
    orv_status_t sync_dirty(orv_test_io_page_cache &cache)
    {
        std::vector<orv_uint64_t> dirty;
        {
            std::lock_guard g(cache.m);
            for (auto &[key, p] : cache.pages)
                if (key.first == node && p->state == orv_test_io_page::DIRTY)
                    dirty.push_back(key.second);
        }
        EXPECT_FALSE(dirty.empty());
        if (dirty.empty())
            return ORV_E_SYSTEM;
        std::sort(dirty.begin(), dirty.end());
        orv_fs_client_llapi_io_list_t *l = nullptr;
        for (orv_uint64_t at : dirty) {
            void *p = nullptr;
            orv_bool_t loaded;
            EXPECT_EQ(orv_fs_client_llapi_io_page_ops.lookup(node, at, 0, &p, &loaded), ORV_OK);
            orv_fs_client_llapi_io_page_ops.write_in_flight_from_loaded_dirty(p);
            const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
            EXPECT_EQ(ORV_OK, l == nullptr ? orv_fs_client_llapi_io_create_iolist(node, at, unit, p, 1,
                                                                                  ORV_FS_CLIENT_IOLIST__SYNC, 1, &l)
                                           : orv_fs_client_llapi_io_expand_iolist(l, at, unit, p, 1));
        }
        orv_fs_client_sys_eintr_fill(&l->eintr);
        orv_gettime_no_unique(&l->created);
        const orv_status_t rc = orv_fs_client_llapi_io_sync(l, nullptr, nullptr, nullptr);
        release_synced_list(&l);
        return rc;
    }
};

TEST_F(RealmFiles, FilesCreatedInALayoutDirectoryTakeItsLayoutAndHoldData)
{
    orv_test_io_page_cache cache;
    const size_t bytes = 3 * 16384 + 77;
    for (const std::string &layout : realm.layouts()) {
        SCOPED_TRACE(layout);
        const orv_sim_realm_entry &dir = *realm.find("/vol2/" + layout + ".d");
        orv_sim_fm_state_t &st = dir.mgr == orv_sim_realm_fixture::FM2 ? *realm.st2 : *realm.st1;
        const orv_stor_obj_id_t f = create(dir, "copy", false);
        ASSERT_NE(0u, f.obj_id);
        orv_sim_fm_object_t o;
        ASSERT_TRUE(st.object(f.obj_id, &o));
        EXPECT_EQ(0, memcmp(&o.layout, &realm.find("/vol2/" + layout)->hdr, sizeof(o.layout)));
        for (size_t d = 0; d < o.devices.size(); d++)
            EXPECT_TRUE(realm.device_has(d, f, 0)) << d;
        /* A new directory keeps the directory's own mirrored layout, and
         * its object is on both mirrors. */
        const orv_stor_obj_id_t sub = create(dir, "sub", true);
        ASSERT_NE(0u, sub.obj_id);
        const size_t sub_len = st.dir_bytes(sub.obj_id).size();
        ASSERT_GT(sub_len, 0u);
        for (size_t d : {0, 1})
            EXPECT_TRUE(realm.device_has(d, sub, sub_len)) << d;
        EXPECT_TRUE(realm.device_has(0, dir.id, st.dir_bytes(dir.id.obj_id).size()));

        open(dir.mgr, f, o.layout, o.devices.size());
        ASSERT_FALSE(HasFatalFailure());
        std::vector<unsigned char> want(bytes);
        for (size_t i = 0; i < bytes; i++)
            want[i] = (unsigned char)(i * 13 + 1);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, bytes), want));
    }
}

/* The devices run in this process, side by side: each keeps its own
 * share of every file. */
class RealmFilesHere : public RealmFiles {
protected:
    RealmFilesHere() { here = true; }
};

TEST_F(RealmFiles, AFileOfEachLayoutReadsBackWhatWasWritten)
{
    each_layout_reads_back();
}

TEST_F(RealmFilesHere, AFileOfEachLayoutReadsBackWhatWasWritten)
{
    each_layout_reads_back();
}

void RealmFiles::each_layout_reads_back()
{
    orv_test_io_page_cache cache;
    /* Past two whole stripes of the widest layout, ending inside a unit. */
    const size_t bytes = 2 * 6 * 16384 + 12345;
    for (const char *vol : {"/vol1", "/vol2"})
        for (const std::string &layout : realm.layouts()) {
            const std::string path = std::string(vol) + "/" + layout;
            SCOPED_TRACE(path);
            open(path);
            ASSERT_FALSE(HasFatalFailure());
            std::vector<unsigned char> want(bytes);
            for (size_t i = 0; i < bytes; i++)
                want[i] = (unsigned char)(i * 31 + i / 4096 + layout.size());
            ASSERT_EQ(ORV_OK, write_node_direct(node, want));
            cache.reset();
            EXPECT_EQ(0u, differences(read_node(node, bytes), want));
        }
    /* The bytes are on the devices: striped in 16 KiB units over all six,
     * mirrored on two. */
    const orv_sim_realm_entry &r0 = *realm.find("/vol1/raid0"), &r1 = *realm.find("/vol2/raid1");
    EXPECT_TRUE(realm.device_has(0, r0.id, 2 * 16384 + 12345));
    for (size_t d = 1; d < 6; d++)
        EXPECT_TRUE(realm.device_has(d, r0.id, 2 * 16384)) << d;
    for (size_t d = 0; d < 2; d++)
        EXPECT_TRUE(realm.device_has(d, r1.id, bytes)) << d;
}

TEST_F(RealmFiles, ARedundantFileReadsBackWithADeviceLost)
{
    orv_test_io_page_cache cache;
    const size_t bytes = 2 * 6 * 16384 + 12345;
    for (const std::string &layout : realm.layouts()) {
        if (layout == "raid0")
            continue;
        const std::string path = "/vol1/" + layout;
        SCOPED_TRACE(path);
        open(path);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<unsigned char> want(bytes);
        for (size_t i = 0; i < bytes; i++)
            want[i] = (unsigned char)(i * 7 + layout.size());
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        ASSERT_EQ(ORV_OK, realm.lose_device(1));
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, bytes), want));
        ASSERT_EQ(ORV_OK, realm.restore_device(1));
    }
}

TEST_F(RealmFiles, AWriteOnADegradedMapFailsAtOnceAndHoldsNothing)
{
    orv_test_io_page_cache cache;
    const size_t bytes = 2 * 16384 + 4096;
    std::vector<unsigned char> want(bytes);
    for (size_t i = 0; i < bytes; i++)
        want[i] = (unsigned char)(i * 5 + 3);
    struct write_case {
        const char *name;
        orv_uint32_t cb, flags;
    };
    const write_case cases[] = {
        {"direct", ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO},
        {"cached write-through", ORV_FS_CLIENT_LLAPI_IO_CB_EX, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WRITE_THROUGH},
        {"cached, none kept", ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_NO_CACHE},
    };
    /* The first case fetches the map degraded; the later ones hold the
     * whole map of the write before and meet the lost device itself. */
    short_leases();
    for (const char *path : {"/vol1/raid1", "/vol1/raid5"}) {
        open(path);
        ASSERT_FALSE(HasFatalFailure());
        for (const write_case &c : cases) {
            SCOPED_TRACE(std::string(path) + ", " + c.name);
            ASSERT_EQ(ORV_OK, realm.lose_device(1));
            orv_status_t rc = ORV_OK;
            orv_uint32_t users = 0;
            bounded(c.name, [&] { rc = write_node(node, want, c.cb, c.flags, &users); });
            EXPECT_NE(ORV_OK, rc);
            EXPECT_EQ(1u, users) << "a completion went missing or came twice";
            EXPECT_EQ(0u, cache.held());
            ASSERT_EQ(ORV_OK, realm.restore_device(1));
            /* Nothing of the refusal stays: the same write now lands. */
            bounded(c.name, [&] { rc = write_node(node, want, c.cb, c.flags, &users); });
            EXPECT_EQ(ORV_OK, rc);
            EXPECT_EQ(1u, users);
            cache.reset();
            EXPECT_EQ(0u, differences(read_node(node, bytes), want));
        }
    }
}

TEST_F(RealmFiles, ASyncOfDirtyPagesOnADegradedMapFailsAtOnceAndHoldsNothing)
{
    orv_test_io_page_cache cache;
    const size_t bytes = 4 * 4096;
    std::vector<unsigned char> want(bytes);
    for (size_t i = 0; i < bytes; i++)
        want[i] = (unsigned char)(i * 3 + 1);
    open("/vol1/raid1");
    ASSERT_FALSE(HasFatalFailure());
    /* A cached write under the exclusive callback leaves its pages dirty. */
    ASSERT_EQ(ORV_OK, write_node(node, want, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 0));
    ASSERT_EQ(ORV_OK, realm.lose_device(1));
    /* The sync fetches its map anew, degraded. */
    ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
    orv_status_t rc = ORV_OK;
    bounded("sync", [&] { rc = sync_dirty(cache); });
    EXPECT_NE(ORV_OK, rc);
    EXPECT_EQ(0u, cache.held());
    ASSERT_EQ(ORV_OK, realm.restore_device(1));
    EXPECT_EQ(ORV_OK, write_node_direct(node, want));
    cache.reset();
    EXPECT_EQ(0u, differences(read_node(node, bytes), want));
}

/* The manager recalls no map when a lost device comes back: a write-back
 * of dirty pages under the map held from the loss asks for a new one, as
 * a direct write does, and its bytes and length land. */
TEST_F(RealmFiles, ASyncUnderAMapHeldFromADeviceLossLandsOnceTheDeviceIsBack)
{
    orv_test_io_page_cache cache;
    const size_t bytes = 4 * 4096 + 100;
    std::vector<unsigned char> want(bytes);
    for (const char *path : {"/vol1/raid1", "/vol1/raid5"}) {
        SCOPED_TRACE(path);
        open(path);
        ASSERT_FALSE(HasFatalFailure());
        for (size_t i = 0; i < bytes; i++)
            want[i] = (unsigned char)(i * 7 + 2);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        ASSERT_EQ(ORV_OK, realm.lose_device(1));
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, bytes), want)) << "read degraded, its map held";
        ASSERT_EQ(ORV_OK, realm.restore_device(1));

        for (size_t i = 0; i < bytes; i++)
            want[i] = (unsigned char)(i * 13 + 5);
        ASSERT_EQ(ORV_OK, write_node(node, want, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 0));
        orv_status_t rc = ORV_E_SYSTEM;
        bounded("a sync under the held map", [&] { rc = sync_dirty(cache); });
        EXPECT_EQ(ORV_OK, rc);
        EXPECT_EQ(0u, cache.held());
        orv_mutex_lock(&node->attribs.lock);
        const orv_uint64_t cached = node->attribs.cached_length, stored = node->attribs.storage_length;
        orv_mutex_unlock(&node->attribs.lock);
        EXPECT_EQ(bytes, cached);
        EXPECT_GE(stored, bytes) << "the objects hold the whole length";
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, bytes), want)) << "the write-back reached the devices";
    }
}

/* A map given while every attribute-storing component of the file was
 * lost (its first and its last) names none that serves, and the manager
 * recalls no map when one comes back: an attribute fetch under it, which
 * an exclusive callback with a read capability cached takes from storage,
 * asks the file manager then, whose read capability brings a new map. */
TEST_F(RealmFiles, AStatUnderAMapThatLostEveryAttributeStoringComponentAsksTheFileManager)
{
    orv_test_io_page_cache cache;
    const size_t bytes = 2 * 65536 + 77;
    std::vector<unsigned char> want(bytes);
    for (size_t i = 0; i < bytes; i++)
        want[i] = (unsigned char)(i * 5 + 3);
    /* One fetch of every attribute under the exclusive callback. */
    const auto stat = [&](const char *when) {
        SCOPED_TRACE(when);
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.valid_mask = 0;
        orv_mutex_unlock(&node->attribs.lock);
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__GET, 0);
        pa->common.orvnodes[0] = node;
        pa->coherent[0].cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_EX;
        orv_status_t rc = ORV_E_SYSTEM;
        orv_uint32_t valid = 0;
        orv_uint64_t length = 0;
        /* The acquire hands its caller the attribute lock: read and let go
         * of it on the thread that took it. */
        bounded("an attribute fetch", [&] {
            rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
            if (rc == ORV_OK) {
                valid = node->attribs.valid_mask;
                length = node->attribs.cached_length;
                orv_fs_client_llapi_attrib_release(node);
            }
        });
        EXPECT_EQ(ORV_OK, rc);
        if (rc == ORV_OK) {
            EXPECT_EQ(valid, (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_VALID_ALL);
            EXPECT_EQ(bytes, length);
        }
        orv_fs_client_packed_args_put(pa);
    };
    for (const char *path : {"/vol1/raid1", "/vol1/grp-raid5"}) {
        SCOPED_TRACE(path);
        open(path);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        const std::vector<size_t> devices = realm.find(path)->devices;
        const size_t first = devices.front(), last = devices.back();
        ASSERT_EQ(ORV_OK, realm.lose_device(first));
        ASSERT_EQ(ORV_OK, realm.lose_device(last));
        ASSERT_EQ(ORV_OK,
                  orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        orv_fs_client_cap_request_t r{0xc0000000u, 0, 0x7fffffffffffffffull, {}};
        orv_fs_client_cap_fetch_res_t fetched{};
        ASSERT_EQ(ORV_OK, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr,
                                                   &fetched, nullptr, nullptr, nullptr));
        ASSERT_NE(fetched.cap, nullptr);
        orv_fs_client_cap_release(fetched.cap, 0);
        stat("both lost");
        ASSERT_EQ(ORV_OK, realm.restore_device(first));
        stat("one back");
        ASSERT_EQ(ORV_OK, realm.restore_device(last));
    }
}

TEST_F(RealmFiles, ASetattrOnADegradedMapFailsAfterOneRetryAndKeepsItsChangesPending)
{
    const orv_uint32_t changes = ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES;
    const auto pending = [this] {
        orv_mutex_lock(&node->attribs.lock);
        const orv_uint32_t f = node->u.file.pending_flags;
        orv_mutex_unlock(&node->attribs.lock);
        return f;
    };
    const auto setattr = [this](orv_status_t *rc) {
        orv_fs_client_sam_setattr_state_t s{};
        s.node = node;
        orv_timeout_gettime(&s.created);
        *rc = orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr);
    };
    for (const char *path : {"/vol1/raid1", "/vol1/raid5"}) {
        SCOPED_TRACE(path);
        open(path);
        ASSERT_FALSE(HasFatalFailure());
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = 3 * 16384 + 5;
        node->attribs.mtime = node->attribs.ctime = {1000, 0};
        orv_fs_client_sam_setattr_flags_set_flag(node, changes);
        orv_mutex_unlock(&node->attribs.lock);

        ASSERT_EQ(ORV_OK, realm.lose_device(1));
        orv_status_t rc = ORV_OK;
        bounded("a setattr on a degraded map", [&] { setattr(&rc); });
        EXPECT_EQ(ORV_E_SAM_DEGRADED, rc);
        EXPECT_EQ(changes, pending()) << "pending again, none in flight";

        ASSERT_EQ(ORV_OK, realm.restore_device(1));
        bounded("a setattr after the restore", [&] { setattr(&rc); });
        EXPECT_EQ(ORV_OK, rc);
        EXPECT_EQ(0u, pending());
    }
}

/* The demo's realm: eight devices, a directory per layout, reports of
 * failed devices taken as their loss, lost components rebuilt on write. */
class RealmFilesRebuilt : public RealmFiles {
protected:
    orv_sim_realm_fixture_options options() override
    {
        orv_sim_realm_fixture_options o;
        o.devices = 8;
        o.lun_mib = 8;
        o.devices_here = here;
        std::string why;
        EXPECT_TRUE(orv_sim_fm_layout_policy_parse("/raid0 raid0 4 unit=64K\n"
                                                   "/raid1 raid1 3\n"
                                                   "/raid5 raid5 5 unit=64K\n"
                                                   "/rsn grp-raidn 6 unit=64K parity=2\n"
                                                   "report-io-error lose-device\n"
                                                   "write-degraded rebuild\n",
                                                   o.devices, &o.policy, &why))
            << why;
        return o;
    }
    /* A new file in dir, opened as the node: its id. */
    orv_stor_obj_id_t new_file(const std::string &dir, const std::string &name)
    {
        const orv_sim_realm_entry *d = realm.find(dir);
        EXPECT_NE(d, nullptr) << dir;
        if (d == nullptr)
            return {};
        const orv_stor_obj_id_t f = create(*d, name, false);
        orv_sim_fm_object_t o;
        EXPECT_TRUE(realm.st1->object(f.obj_id, &o));
        open(d->mgr, f, o.layout, o.devices.size());
        return f;
    }
    uint64_t length_of(const orv_stor_obj_id_t &f)
    {
        orv_sim_fm_object_t o;
        return realm.st1->object(f.obj_id, &o) ? o.length : ~0ull;
    }
    /* The node's length bytes from offset (a file that long at least)
     * and the read's status; bytes it did not read stay 0xEE. */
    orv_status_t read_status(orv_uint64_t length, std::vector<unsigned char> *got, orv_uint64_t offset = 0)
    {
        got->assign(length, 0xEE);
        orv_fs_client_sys_memio_t io{got->data(), got->size(), 0};
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__READ, 0);
        pa->common.orvnodes[0] = node;
        auto *rd = orv_fs_client_llapi_io_read_of(pa);
        memset(rd, 0, sizeof(*rd));
        rd->offset = offset;
        rd->length = length;
        rd->cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_RO;
        rd->obj_cached_length = rd->obj_storage_length = offset + length;
        rd->end_of_previous_read = ~0ull;
        rd->memio = &io;
        orv_status_t rc = ORV_OK;
        bounded("a read", [&] { rc = orv_fs_client_llapi_io_read(pa, nullptr, nullptr, nullptr); });
        if (rc == ORV_OK && rd->length_completed != length)
            rc = ORV_E_SYSTEM; /* a short read */
        orv_fs_client_packed_args_put(pa);
        return rc;
    }
    static std::vector<unsigned char> pattern(size_t n, unsigned seed)
    {
        std::vector<unsigned char> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = (unsigned char)(i * seed + i / 65536 + seed);
        return v;
    }
    /* Per redundant layout: a write with a device killed lands (its
     * component rebuilt elsewhere) and reads back exact once the device
     * is back, and with another device lost. */
    void killed_device_write_lands();
    /* The file manager told, as a client's storage access tells it, that
     * a write of length bytes at file offset offset failed on components
     * comps (at component offset at): the answer's status. */
    orv_status_t report_write_failed(const orv_stor_obj_id_t &f, const orv_fm_obj_start_write_res_t &map,
                                     const std::vector<size_t> &comps, orv_uint64_t offset, orv_uint64_t at,
                                     orv_uint64_t length)
    {
        std::vector<orv_sm_failure_report_t> failures;
        for (size_t k : comps) {
            orv_sm_failure_report_t e{};
            e.obj_id = {map.map_cap.map.components.data[k].dev_id, f.obj_id, f.grp_id};
            e.op = 9; /* write */
            e.offset = at;
            e.length = length;
            e.error = 2025; /* no response within the timeout */
            failures.push_back(e);
        }
        orv_fm_obj_report_io_error_rpc_args_v1_t args{};
        args.obj_id = f;
        args.map_version = map.map_cap.map.map_hdr.version;
        args.stor_op = 9;
        args.op_offset = offset;
        args.op_length = length;
        args.failure.data = failures.data();
        args.failure.size = (orv_rpc_arrdim_t)failures.size();
        orv_fm_obj_report_io_error_rpc_res_v1_t res{};
        orv_rpc_gen_op_t op{};
        op.call_name = "orv_fm_obj_report_io_error_rpc_v1";
        op.nins = op.nouts = 1;
        void *ins[1] = {&args}, *outs[1] = {&res};
        return realm.st1->serve(&op, ins, outs) ? res.status : ORV_E_NOT_FOUND;
    }
    /* A write of f opened at the file manager, as a client's write-back
     * opens one: its map and capabilities in *r. */
    void start_write(const orv_stor_obj_id_t &f, orv_fm_obj_start_write_res_t *r)
    {
        orv_fm_obj_start_write_args_t a{};
        a.target_mgr = orv_sim_realm_fixture::FM1;
        a.obj_id = f;
        a.callback_id = node->callback.cb_id;
        a.length = 4096;
        orv_timespec_t d;
        orv_timeout_gettime(&d);
        d.ts_sec += 60;
        ASSERT_EQ(ORV_OK, _orv_fm_obj_start_write(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, &d, &a,
                                                  orv_completion_t{}, r));
        ASSERT_EQ(ORV_OK, r->status);
        ASSERT_GT(r->map_cap.secs.size, 0u);
    }
    /* Writes bytes at offset of component comp of f through the
     * capability map gives it, on the device the map names: what the
     * device answered. */
    orv_test_obsd::device_answer write_component(const orv_stor_obj_id_t &f, const orv_fm_obj_start_write_res_t &map,
                                                 size_t comp, orv_uint64_t offset, const std::vector<uint8_t> &bytes)
    {
        const orv_stor_dev_id_t dev = map.map_cap.map.components.data[comp].dev_id;
        orv_ips_session_id_t sid = 0;
        orv_test_obsd::device_answer a;
        a.rc = orv_test_obsd::device_login(
            realm.device_port((size_t)(dev - orv_sim_realm_fixture::dev_id(0))), &sid);
        if (a.rc != ORV_OK)
            return a;
        orv_obsd_wire_data_t w = orv_test_obsd::device_cmd(ORV_OBSD_WRITE);
        w.args.write.obj_id = {0, f.grp_id, f.obj_id};
        w.args.write.starting_byte = offset;
        w.args.write.length = bytes.size();
        w.set_attr_list_length = w.get_attr_list_length = 4;
        std::vector<uint8_t> dout = bytes;
        dout.resize(bytes.size() + 8, 0); /* the two empty attribute lists */
        const orv_sm_sec_obsd_t &sec = map.map_cap.secs.data[comp].u.obsd;
        a = orv_test_obsd::device_call(sid, w, std::vector<uint8_t>(sec.cap.data, sec.cap.data + sec.cap.size),
                                       sec.key_holder.u.capability_key, dout, 64);
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        return a;
    }
};

/* Three whole stripes of the widest layout and a part of a unit. */
constexpr size_t kRebuiltBytes = 3 * 4 * 65536 + 5000;

/* The eight devices in this process, beside the client: a killed one's
 * store goes with it, as a killed process's objects do. */
class RealmFilesRebuiltHere : public RealmFilesRebuilt {
protected:
    RealmFilesRebuiltHere() { here = true; }
};

TEST_F(RealmFilesRebuilt, AWriteWithADeviceKilledLandsAndReadsBackExactOnceItIsBack)
{
    killed_device_write_lands();
}

TEST_F(RealmFilesRebuiltHere, AWriteWithADeviceKilledLandsAndReadsBackExactOnceItIsBack)
{
    killed_device_write_lands();
}

/* The devices keep the objects' attributes, as the kernel host's realm
 * has them: the manager stores each change of one on every component. */
class RealmFilesRebuiltStored : public RealmFilesRebuilt {
protected:
    orv_sim_realm_fixture_options options() override
    {
        orv_sim_realm_fixture_options o = RealmFilesRebuilt::options();
        o.store_attrs = true;
        return o;
    }
};

TEST_F(RealmFilesRebuiltStored, AWriteWithADeviceKilledLandsAndReadsBackExactOnceItIsBack)
{
    killed_device_write_lands();
}

void RealmFilesRebuilt::killed_device_write_lands()
{
    orv_test_io_page_cache cache;
    struct layout_case {
        const char *dir;
        size_t second_loss; /* a device the file keeps, lost to check the rebuilt bytes */
    };
    const layout_case cases[] = {{"/raid1", 0}, {"/raid5", 4}, {"/rsn", 1}};
    short_leases();
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.dir);
        const orv_stor_obj_id_t f = new_file(c.dir, "f");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(kRebuiltBytes, 3)));
        const size_t rebuilt = realm.rebuilt();
        realm.kill_device(2);
        const std::vector<unsigned char> want = pattern(kRebuiltBytes, 7);
        orv_status_t rc = ORV_OK;
        bounded("a degraded write", [&] { rc = write_node_direct(node, want); });
        EXPECT_EQ(ORV_OK, rc);
        EXPECT_EQ(rebuilt + 1, realm.rebuilt()) << "the lost component is rebuilt once";
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        EXPECT_EQ(o.devices.end(), std::find(o.devices.begin(), o.devices.end(), orv_sim_realm_fixture::dev_id(2)));
        std::vector<unsigned char> got;
        ASSERT_EQ(ORV_OK, realm.restart_device(2));
        cache.reset();
        EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
        EXPECT_EQ(0u, differences(got, want));
        /* An attribute the manager stores on the components afterwards
         * (an ACL here, a mode alike; where the devices keep them) leaves
         * the rebuild's fence of the capabilities as it is. */
        realm.st1->set_acl(f.obj_id, {});
        cache.reset();
        EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got)) << "after an attribute change";
        EXPECT_EQ(0u, differences(got, want));
        /* The rebuilt component carries its share: a read that needs it
         * in place of another lost one is exact too. */
        ASSERT_EQ(ORV_OK, realm.lose_device(c.second_loss));
        cache.reset();
        EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
        EXPECT_EQ(0u, differences(got, want));
        ASSERT_EQ(ORV_OK, realm.restore_device(c.second_loss));
        realm.set_device_usable(2, true); /* the next case starts whole */
    }
}

/* A rebuild copies a mirror's surviving component: the manager first
 * gives the object a new capability version, so a write through a map it
 * handed out before (another client's write-back still on its way) is
 * refused at that device, not left off the copy; a new map writes. */
TEST_F(RealmFilesRebuilt, ARebuildShutsOutTheCapabilitiesHandedOutBefore)
{
    orv_test_io_page_cache cache;
    short_leases();
    const orv_stor_obj_id_t f = new_file("/raid1", "fenced");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(65536, 3)));
    orv_fm_obj_start_write_res_t before{}, after{};
    ASSERT_NO_FATAL_FAILURE(start_write(f, &before));
    const size_t rebuilt = realm.rebuilt();
    realm.kill_device(2);
    bounded("a degraded write", [&] { EXPECT_EQ(ORV_OK, write_node_direct(node, pattern(65536, 7))); });
    EXPECT_EQ(rebuilt + 1, realm.rebuilt());
    ASSERT_NO_FATAL_FAILURE(start_write(f, &after));
    /* Component 0, on a device both maps name. */
    const orv_stor_dev_id_t dev = before.map_cap.map.components.data[0].dev_id;
    ASSERT_EQ(dev, after.map_cap.map.components.data[0].dev_id);
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, orv_test_obsd::device_login(realm.device_port((size_t)(dev - orv_sim_realm_fixture::dev_id(0))),
                                                  &sid));
    orv_obsd_wire_data_t w = orv_test_obsd::device_cmd(ORV_OBSD_WRITE);
    w.args.write.obj_id = {0, f.grp_id, f.obj_id};
    w.args.write.length = 4;
    w.set_attr_list_length = w.get_attr_list_length = 4;
    const std::vector<uint8_t> dout = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char *what;
        const orv_fm_obj_start_write_res_t &map;
        std::vector<uint8_t> sense;
    } cases[] = {{"a map from before the rebuild", before, {2, 12}}, {"a map from after it", after, {}}};
    for (const auto &c : cases) {
        const orv_sm_sec_obsd_t &sec = c.map.map_cap.secs.data[0].u.obsd;
        const orv_test_obsd::device_answer a = orv_test_obsd::device_call(
            sid, w, std::vector<uint8_t>(sec.cap.data, sec.cap.data + sec.cap.size), sec.key_holder.u.capability_key,
            dout, 64);
        EXPECT_EQ(ORV_OK, a.rc) << c.what;
        EXPECT_EQ(c.sense.empty() ? 0 : 1, a.status) << c.what;
        EXPECT_EQ(c.sense, a.sense) << c.what;
    }
    orv_obsd_close_static_ips_session();
    orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_fm_obj_start_write_res_free(&before);
    orv_fm_obj_start_write_res_free(&after);
}

/* A RAID 5 small write through a map from before a rebuild, still on its
 * way as the rebuild copies the stripe (a write-back's write queued behind
 * the one that found the device lost): its data unit and its parity
 * reach their devices after the rebuild has read the data's. The rebuild
 * shuts every source to the old capabilities before it reads any, so
 * both are refused and it copies a whole stripe; fenced one source at a
 * time as each was read, the data write was refused on a source already
 * read while the parity landed on one read later, and the rebuilt unit
 * came out as its right bytes XOR the write's change. */
TEST_F(RealmFilesRebuilt, ARebuildReadsNoStripeAWriteFromBeforeItLeftHalfDone)
{
    orv_test_io_page_cache cache;
    short_leases();
    const orv_stor_obj_id_t f = new_file("/raid5", "torn");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<unsigned char> want = pattern(kRebuiltBytes, 3);
    ASSERT_EQ(ORV_OK, write_node_direct(node, want));
    /* Stripe 0 of five components: data unit k on component k, the parity
     * on component 4, all at component offset 0. A 100-byte small write
     * into unit 1 at `at`: its new data and the parity it computes. */
    constexpr size_t kUnit = 65536, at = 22476, n = 100, kLost = 3, kData = 1, kParity = 4;
    std::vector<uint8_t> data(n), parity(n);
    for (size_t b = 0; b < n; b++) {
        uint8_t p = 0;
        for (size_t k = 0; k < 4; k++)
            p ^= want[k * kUnit + at + b];
        data[b] = (uint8_t)(want[kData * kUnit + at + b] ^ 0x5a);
        parity[b] = (uint8_t)(p ^ want[kData * kUnit + at + b] ^ data[b]);
    }
    orv_fm_obj_start_write_res_t before{}, after{};
    ASSERT_NO_FATAL_FAILURE(start_write(f, &before));
    orv_sim_fm_object_t o;
    ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
    const size_t lost = (size_t)(o.devices[kLost] - orv_sim_realm_fixture::dev_id(0));
    ASSERT_EQ(ORV_OK, realm.lose_device(lost));
    std::vector<orv_test_obsd::device_answer> answers;
    realm.rebuild_read_hook = [&](size_t comp) {
        if (comp != kData)
            return;
        answers.push_back(write_component(f, before, kData, at, data));
        answers.push_back(write_component(f, before, kParity, at, parity));
    };
    const size_t rebuilt = realm.rebuilt();
    ASSERT_NO_FATAL_FAILURE(start_write(f, &after)); /* the rebuild */
    realm.rebuild_read_hook = nullptr;
    EXPECT_EQ(rebuilt + 1, realm.rebuilt());
    ASSERT_EQ(2u, answers.size());
    for (const orv_test_obsd::device_answer &a : answers)
        EXPECT_EQ(ORV_OK, a.rc);
    ASSERT_EQ(ORV_OK, realm.restore_device(lost));
    /* The write landed whole or not at all; the rebuilt unit holds its
     * own bytes either way, and the stripe's parity agrees with its data:
     * the data unit reads the same rebuilt from the others. */
    std::vector<unsigned char> landed = want;
    std::copy(data.begin(), data.end(), landed.begin() + (ptrdiff_t)(kData * kUnit + at));
    cache.reset();
    std::vector<unsigned char> got;
    ASSERT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
    EXPECT_TRUE(got == want || got == landed)
        << differences(got, want) << " bytes differ from the file before the write, "
        << differences(got, landed) << " from it after";
    EXPECT_EQ(0, memcmp(got.data() + kLost * kUnit + at, want.data() + kLost * kUnit + at, n)) << "the rebuilt unit";
    const size_t data_dev = (size_t)(o.devices[kData] - orv_sim_realm_fixture::dev_id(0));
    ASSERT_EQ(ORV_OK, realm.lose_device(data_dev));
    cache.reset();
    std::vector<unsigned char> degraded;
    EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &degraded));
    EXPECT_EQ(0u, differences(degraded, got)) << "with the data unit's device lost";
    ASSERT_EQ(ORV_OK, realm.restore_device(data_dev));
    orv_fm_obj_start_write_res_free(&before);
    orv_fm_obj_start_write_res_free(&after);
}

/* A small write left half done: its data unit landed, its parity was
 * refused (or timed out), and the client reported the failed write to the
 * file manager, which answers that it takes the parity over. The client's
 * retry of the same write reads its own landed data as the old, so it
 * leaves the parity as it was: the manager, told, computes the coding
 * units of the write's stripes again from their data before it answers.
 * Left stale, a read with the changed unit's device lost rebuilt the
 * bytes from before the write, and so did a rebuild of its component. */
TEST_F(RealmFilesRebuilt, AStripeAFailedWriteLeftWithStaleParityIsRepairedWhenItIsReported)
{
    orv_test_io_page_cache cache;
    short_leases();
    struct layout_case {
        const char *dir;
        std::vector<size_t> coding; /* stripe 0's coding components */
    };
    const layout_case cases[] = {{"/raid5", {4}}, {"/rsn", {4, 5}}};
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.dir);
        const orv_stor_obj_id_t f = new_file(c.dir, "stale");
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<unsigned char> want = pattern(kRebuiltBytes, 3);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        /* Stripe 0: data unit k on component k at component offset 0. A
         * page of unit 1 changed. */
        constexpr size_t kUnit = 65536, at = 5 * 4096, kPage = 4096, kData = 1;
        const orv_uint64_t offset = kData * kUnit + at;
        std::vector<unsigned char> landed = want;
        for (size_t b = 0; b < kPage; b++)
            landed[offset + b] ^= 0x5a;
        const std::vector<unsigned char> page(landed.begin() + (ptrdiff_t)offset,
                                              landed.begin() + (ptrdiff_t)(offset + kPage));
        orv_fm_obj_start_write_res_t map{};
        ASSERT_NO_FATAL_FAILURE(start_write(f, &map));
        const orv_test_obsd::device_answer a =
            write_component(f, map, kData, at, std::vector<uint8_t>(page.begin(), page.end()));
        ASSERT_EQ(ORV_OK, a.rc);
        ASSERT_EQ(0, a.status) << "the data unit lands";
        /* The coding units' writes failed: the report, as the client's
         * storage access sends it. */
        ASSERT_EQ(ORV_OK, report_write_failed(f, map, c.coding, offset, at, kPage)) << "the manager takes the report";
        /* Shut to the capabilities from before, as a rebuild does: the
         * rest of a write through them cannot tear a stripe as it is read. */
        const orv_test_obsd::device_answer late =
            write_component(f, map, kData, at, std::vector<uint8_t>(page.begin(), page.end()));
        EXPECT_EQ(ORV_OK, late.rc);
        EXPECT_EQ(1, late.status) << "a write through the map from before the report";
        /* The client's retry: the same page again. */
        orv_status_t rc = ORV_OK;
        bounded("the retried write", [&] {
            rc = write_node(node, page, ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO, nullptr,
                            offset);
        });
        ASSERT_EQ(ORV_OK, rc);
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        std::vector<unsigned char> got;
        cache.reset();
        ASSERT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
        EXPECT_EQ(0u, differences(got, landed)) << "whole";
        /* The changed unit's device lost: read degraded, then rebuilt on
         * a spare by the next write's start. */
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        const size_t data_dev = (size_t)(o.devices[kData] - orv_sim_realm_fixture::dev_id(0));
        ASSERT_EQ(ORV_OK, realm.lose_device(data_dev));
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        cache.reset();
        EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
        EXPECT_EQ(0u, differences(got, landed)) << "degraded";
        const size_t rebuilt = realm.rebuilt();
        orv_fm_obj_start_write_res_t after{};
        ASSERT_NO_FATAL_FAILURE(start_write(f, &after));
        EXPECT_EQ(rebuilt + 1, realm.rebuilt());
        ASSERT_EQ(ORV_OK, realm.restore_device(data_dev));
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        cache.reset();
        EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
        EXPECT_EQ(0u, differences(got, landed)) << "rebuilt";
        orv_fm_obj_start_write_res_free(&map);
        orv_fm_obj_start_write_res_free(&after);
    }
}
/* A shrink inside a stripe of a parity layout: the manager computes the
 * stripe's parity (coding units) again over what stays, so with any one
 * device lost the read rebuilds the bytes before the new end, and zeros
 * past it. */
/* With a component of the file lost, no stripe that holds a unit of it
 * can have its parity computed again, and shutting the components to the
 * capabilities handed out would refuse the rest of other writes still on
 * their way: their data landed and their parity refused, a stripe missing
 * a unit is torn for good. A report then repairs nothing and shuts
 * nothing out. */
TEST_F(RealmFilesRebuilt, AReportOnAFileMissingAComponentShutsOutNoWriteOnItsWay)
{
    orv_test_io_page_cache cache;
    short_leases();
    const orv_stor_obj_id_t f = new_file("/raid5", "degraded_report");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(kRebuiltBytes, 5)));
    orv_fm_obj_start_write_res_t map{};
    ASSERT_NO_FATAL_FAILURE(start_write(f, &map));
    orv_sim_fm_object_t o;
    ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
    const size_t lost = (size_t)(o.devices[1] - orv_sim_realm_fixture::dev_id(0));
    ASSERT_EQ(ORV_OK, realm.lose_device(lost));
    ASSERT_EQ(ORV_OK, report_write_failed(f, map, {4}, 65536 + 4096, 4096, 4096));
    const orv_test_obsd::device_answer other = write_component(f, map, 2, 8192, std::vector<uint8_t>(4096, 0x77));
    EXPECT_EQ(ORV_OK, other.rc);
    EXPECT_EQ(0, other.status) << "another write through the map from before the report still lands";
    ASSERT_EQ(ORV_OK, realm.restore_device(lost));
    orv_fm_obj_start_write_res_free(&map);
}

TEST_F(RealmFilesRebuilt, AFileCutInsideAStripeReadsBackWithAnyDeviceLost)
{
    orv_test_io_page_cache cache;
    /* Inside stripe 1 of both layouts (256 KiB of data a stripe), inside
     * a unit. */
    const size_t end = 256 * 1024 + 64 * 1024 + 32 * 1024 + 7;
    short_leases();
    for (const char *dir : {"/raid5", "/rsn"}) {
        SCOPED_TRACE(dir);
        const orv_stor_obj_id_t f = new_file(dir, "cut");
        ASSERT_FALSE(HasFatalFailure());
        std::vector<unsigned char> want = pattern(kRebuiltBytes, 11);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        o.length = end;
        realm.cut_components(o);
        std::fill(want.begin() + (ptrdiff_t)end, want.end(), 0);
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, kRebuiltBytes), want)) << "no device lost";
        for (orv_stor_dev_id_t dev : o.devices) {
            const size_t d = (size_t)(dev - orv_sim_realm_fixture::dev_id(0));
            SCOPED_TRACE(d);
            ASSERT_EQ(ORV_OK, realm.lose_device(d));
            cache.reset();
            EXPECT_EQ(0u, differences(read_node(node, kRebuiltBytes), want));
            ASSERT_EQ(ORV_OK, realm.restore_device(d));
        }
    }
}

/* A shrink inside a stripe with one of the file's devices killed: the
 * manager rebuilds the stripe's unit on that device from the others
 * before it computes the parity again, so the read with the device gone
 * rebuilds the bytes before the new end, and zeros past it. Each device
 * of the file in turn (a new file each time, its devices whole). */
TEST_F(RealmFilesRebuilt, AFileCutWithADeviceKilledReadsBackExact)
{
    orv_test_io_page_cache cache;
    short_leases();
    const struct {
        const char *dir;
        size_t comps;
    } layouts[] = {{"/raid5", 5}, {"/rsn", 6}};
    for (const auto &[dir, comps] : layouts) {
        for (size_t k = 0; k < comps; k++) {
            SCOPED_TRACE(std::string(dir) + ", component " + std::to_string(k));
            const orv_stor_obj_id_t f = new_file(dir, "cut-killed-" + std::to_string(k));
            ASSERT_FALSE(HasFatalFailure());
            std::vector<unsigned char> want = pattern(kRebuiltBytes, 17 + (unsigned)k);
            ASSERT_EQ(ORV_OK, write_node_direct(node, want));
            orv_sim_fm_object_t o;
            ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
            ASSERT_EQ(comps, o.devices.size());
            const size_t d = (size_t)(o.devices[k] - orv_sim_realm_fixture::dev_id(0));
            realm.kill_device(d);
            /* Inside a stripe, in another unit each time. */
            const size_t end = kRebuiltBytes - 5000 - 65536 * k - 1000;
            o.length = end;
            realm.cut_components(o);
            std::fill(want.begin() + (ptrdiff_t)end, want.end(), 0);
            cache.reset();
            EXPECT_EQ(0u, differences(read_node(node, kRebuiltBytes), want)) << "cut to " << end;
            ASSERT_EQ(ORV_OK, realm.restart_device(d));
            realm.set_device_usable(d, true); /* the next case starts whole */
        }
    }
}

/* A file whose data lies far apart (a hole of many of the manager's copy
 * windows between): cut inside its far stripe, it reads back with any
 * device lost; a write with a device killed rebuilds the lost component
 * by what the others hold, and the file reads back exact, with another
 * device lost too. */
TEST_F(RealmFilesRebuilt, AFileWithAFarHoleIsCutAndRebuiltExact)
{
    orv_test_io_page_cache cache;
    const orv_uint64_t far = 96ull << 20, tail = 3 * 65536 + 100, end = far + 65536 + 4000;
    short_leases();
    for (const char *dir : {"/raid5", "/rsn"}) {
        SCOPED_TRACE(dir);
        const orv_stor_obj_id_t f = new_file(dir, "far");
        ASSERT_FALSE(HasFatalFailure());
        std::vector<unsigned char> head = pattern(kRebuiltBytes, 5), far_bytes = pattern(tail, 9);
        ASSERT_EQ(ORV_OK, write_node_direct(node, head));
        ASSERT_EQ(ORV_OK, write_node(node, far_bytes, ORV_FS_CLIENT_LLAPI_IO_CB_RW,
                                     ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO, nullptr, far));
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        o.length = end;
        realm.cut_components(o);
        std::fill(far_bytes.begin() + (ptrdiff_t)(end - far), far_bytes.end(), 0);
        const auto reads_back = [&](const std::string &how) {
            std::vector<unsigned char> got;
            cache.reset();
            EXPECT_EQ(ORV_OK, read_status(head.size(), &got)) << how;
            EXPECT_EQ(0u, differences(got, head)) << how;
            EXPECT_EQ(ORV_OK, read_status(tail, &got, far)) << how;
            EXPECT_EQ(0u, differences(got, far_bytes)) << how;
        };
        reads_back("no device lost");
        for (orv_stor_dev_id_t dev : o.devices) {
            const size_t d = (size_t)(dev - orv_sim_realm_fixture::dev_id(0));
            ASSERT_EQ(ORV_OK, realm.lose_device(d));
            reads_back("device " + std::to_string(d) + " lost");
            ASSERT_EQ(ORV_OK, realm.restore_device(d));
        }
        const size_t rebuilt = realm.rebuilt();
        realm.kill_device(2);
        head = pattern(kRebuiltBytes, 13);
        orv_status_t rc = ORV_OK;
        bounded("a degraded write", [&] { rc = write_node_direct(node, head); });
        ASSERT_EQ(ORV_OK, rc);
        EXPECT_EQ(rebuilt + 1, realm.rebuilt());
        ASSERT_EQ(ORV_OK, realm.restart_device(2));
        /* The rebuilt component read, then its share needed for another's. */
        reads_back("rebuilt");
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        const size_t other = (size_t)(o.devices[0] - orv_sim_realm_fixture::dev_id(0));
        ASSERT_EQ(ORV_OK, realm.lose_device(other));
        reads_back("rebuilt, device " + std::to_string(other) + " lost");
        ASSERT_EQ(ORV_OK, realm.restore_device(other));
        realm.set_device_usable(2, true); /* the next case starts whole */
    }
}

/* The file's length as its attribute-storing components keep it (the
 * shadow page the client's own setattr stores, which an attribute fetch
 * from storage reads): ~0 when the fetch fails or gives none. */
orv_uint64_t stored_length(orv_fs_client_cache_orvnode_t *node)
{
    orv_sm_attr_spec_t spec{};
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec.u.obj.shadow_max_vers = 1;
    spec.u.obj.shadow = 0x1; /* the length */
    orv_sm_attr_set_t attrs{};
    orv_fs_client_sam_getattr_state_t g{};
    g.node = node;
    orv_gettime_no_unique(&g.created);
    orv_fs_client_sam_cb_stamps_t stamps{};
    g.stamps = &stamps;
    g.req.get_attributes = &spec;
    g.res.attributes = &attrs;
    orv_uint64_t length = ~0ull;
    if (orv_fs_client_sam_getattr(&g, nullptr, nullptr, nullptr) == ORV_OK && attrs.u.obj.shadow_vers == 1 &&
        attrs.u.obj.shadow.v1 != nullptr && (attrs.u.obj.shadow.v1->valid_attrs & 0x1))
        length = attrs.u.obj.shadow.v1->rsrc_length;
    orv_sm_attr_set_free(&attrs);
    return length;
}

/* A file the manager cuts (another client's truncation, or this one's
 * sent to the manager without a write capability) keeps its new length
 * where a fetch from storage reads it too: else the next stat of a file
 * read from storage gives the length before the cut, its bytes past the
 * cut as zeros. */
TEST_F(RealmFilesRebuilt, AFileTheManagerCutsKeepsItsNewLengthOnStorage)
{
    orv_test_io_page_cache cache;
    for (const char *dir : {"/raid1", "/raid5"}) {
        SCOPED_TRACE(dir);
        const orv_stor_obj_id_t f = new_file(dir, "cut");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(kRebuiltBytes, 3)));
        /* The length the write reached, stored as a write-back's setattr
         * stores it. */
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = kRebuiltBytes;
        node->u.file.pending_flags |= ORV_FS_CLIENT_SETATTR_LENGTH;
        orv_mutex_unlock(&node->attribs.lock);
        orv_fs_client_sam_setattr_state_t set{};
        set.node = node;
        orv_gettime_no_unique(&set.created);
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_setattr(&set, nullptr, nullptr, nullptr, nullptr));
        ASSERT_EQ(kRebuiltBytes, stored_length(node));
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        o.length = kRebuiltBytes / 2 + 4097;
        realm.cut_components(o);
        EXPECT_EQ(o.length, stored_length(node));
    }
}

/* Times set under an exclusive callback (a truncation to the file's own
 * length, a utime) are kept locally under a write capability of their
 * own; the close commits them at storage through it and ends it, a
 * capability that wrote nothing: the file keeps its length at the
 * manager, where a stat that asks it (one after its restart) reads it. */
TEST_F(RealmFilesRebuilt, TimesSetUnderAWriteCapabilityOfTheirOwnLeaveTheLengthAtTheManager)
{
    orv_test_io_page_cache cache;
    for (const char *dir : {"/raid1", "/raid5"}) {
        SCOPED_TRACE(dir);
        const orv_stor_obj_id_t f = new_file(dir, "times");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(kRebuiltBytes, 7)));
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                      nullptr, nullptr, nullptr));
        ASSERT_EQ(kRebuiltBytes, length_of(f));

        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__SET, 0);
        pa->common.orvnodes[0] = node;
        pa->coherent[0].cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_EX;
        pa->coherent[0].cb_id = node->callback.cb_id;
        orv_fs_client_llapi_setattr_t *s = orv_fs_client_llapi_setattr(pa);
        orv_mutex_lock(&node->attribs.lock);
        s->ctime = s->mtime = {node->attribs.ctime.ts_sec + 10, 0};
        orv_mutex_unlock(&node->attribs.lock);
        orv_status_t rc = ORV_E_SYSTEM;
        bounded("the timestamp fast path",
                [&] { rc = orv_fs_client_llapi_attrib_set_timestamp_fastpath(pa, ORV_TRUE); });
        orv_fs_client_packed_args_put(pa);
        ASSERT_EQ(ORV_OK, rc);
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                      nullptr, nullptr, nullptr));
        orv_mutex_lock(&node->attribs.lock);
        const orv_uint32_t pending = node->u.file.pending_flags;
        orv_mutex_unlock(&node->attribs.lock);
        EXPECT_EQ(0u, pending & ORV_FS_CLIENT_SETATTR_TIMES) << "committed at storage";
        EXPECT_EQ(kRebuiltBytes, length_of(f));
    }
}

/* The manager tells no client when a lost device comes back: the maps a
 * client holds give it as lost until it asks again. Reads under such a
 * map run degraded and give the right bytes; a write under it asks for a
 * new map and reaches the restored device too (its parity reads back
 * with another device lost). The client retires a map 190 s before its
 * expiry, at its timer's next tick: under the default 60 s lease no map
 * stays held past that tick, so the lease here outlasts the notice, and
 * the maps that would try a lost device until their deadline (expiry
 * less 15 s) are dropped before each loss. */
TEST_F(RealmFilesRebuilt, AMapHeldFromADeviceLossServesReadsAndAWriteAsksAgainOnceTheDeviceIsBack)
{
    realm.st1->set_lease_s(600);
    /* A tick of the client's capability timer, as a loaded machine may
     * give one between any two steps: once its current second is past. */
    const auto tick = [] {
        ASSERT_NE(nullptr, orv_fs_client_cap_timer_wheel);
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        const orv_uint64_t due = orv_fs_client_cap_timer_wheel->next_bucket_time_1;
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_timespec_t now{};
        orv_timeout_gettime(&now);
        while (now.ts_sec < due) {
            usleep(10000);
            orv_timeout_gettime(&now);
        }
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        orv_timer_wheel_run(orv_fs_client_cap_timer_wheel);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    };
    const auto drop_maps = [this] {
        ASSERT_EQ(ORV_OK,
                  orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
    };
    orv_test_io_page_cache cache;
    const auto held_states = [this] {
        std::vector<int> states;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        for (auto *c = static_cast<orv_fs_client_cap_t *>(node->cap_list.next); c != nullptr;
             c = static_cast<orv_fs_client_cap_t *>(c->orvnode_link.next))
            if (c->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)
                states.push_back((int)c->map_and_caps.map.map_hdr.avail_state);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return states;
    };
    const int kDegraded = 2;
    for (const char *dir : {"/raid1", "/raid5"}) {
        SCOPED_TRACE(dir);
        const orv_stor_obj_id_t f = new_file(dir, "held");
        ASSERT_FALSE(HasFatalFailure());
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        const size_t first = (size_t)(o.devices[0] - orv_sim_realm_fixture::dev_id(0));
        const size_t second = (size_t)(o.devices[1] - orv_sim_realm_fixture::dev_id(0));
        std::vector<unsigned char> want = pattern(kRebuiltBytes, 9);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        ASSERT_EQ(ORV_OK, realm.lose_device(second));
        drop_maps();
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, kRebuiltBytes), want)) << "read degraded, its map held";
        ASSERT_EQ(ORV_OK, realm.restore_device(second));
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, kRebuiltBytes), want)) << "under the map held from the loss";
        tick();
        const std::vector<int> held = held_states();
        EXPECT_NE(std::find(held.begin(), held.end(), kDegraded), held.end()) << "the held map still gives it lost";

        want = pattern(kRebuiltBytes, 17);
        orv_status_t rc = ORV_OK;
        bounded("a write under the held map", [&] { rc = write_node_direct(node, want); });
        EXPECT_EQ(ORV_OK, rc);
        ASSERT_EQ(ORV_OK, realm.lose_device(first));
        drop_maps();
        cache.reset();
        EXPECT_EQ(0u, differences(read_node(node, kRebuiltBytes), want)) << "the write reached the restored device";
        ASSERT_EQ(ORV_OK, realm.restore_device(first));
    }
}

/* A read map held across a move to a spare: a write with a mirror's
 * device lost has the manager rebuild that component elsewhere, and the
 * reads after the device is back, under the map from before, must not
 * take its copy, which the write never reached. */
TEST_F(RealmFilesRebuilt, AReadMapHeldAcrossAMoveToASpareNeverReadsTheOldCopy)
{
    realm.st1->set_lease_s(600);
    orv_test_io_page_cache cache;
    const orv_stor_obj_id_t f = new_file("/raid1", "moved");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(kRebuiltBytes, 5)));
    cache.reset();
    ASSERT_EQ(0u, differences(read_node(node, kRebuiltBytes), pattern(kRebuiltBytes, 5))) << "the read map taken";
    orv_sim_fm_object_t o;
    ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
    for (size_t comp = 0; comp < o.devices.size(); comp++) {
        SCOPED_TRACE(comp);
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        const size_t lost = (size_t)(o.devices[comp] - orv_sim_realm_fixture::dev_id(0));
        const size_t rebuilt = realm.rebuilt();
        ASSERT_EQ(ORV_OK, realm.lose_device(lost));
        const std::vector<unsigned char> want = pattern(kRebuiltBytes, 7 + (unsigned)comp);
        orv_status_t rc = ORV_OK;
        bounded("a write with a mirror lost", [&] { rc = write_node_direct(node, want); });
        ASSERT_EQ(ORV_OK, rc);
        ASSERT_EQ(rebuilt + 1, realm.rebuilt()) << "the component moved to a spare";
        ASSERT_EQ(ORV_OK, realm.restore_device(lost));
        for (int i = 0; i < 3; i++) {
            cache.reset();
            std::vector<unsigned char> got;
            EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
            EXPECT_EQ(0u, differences(got, want)) << "read " << i << " after the device's return";
        }
    }
}

/* A device killed as the demo does, from outside: the fixture is not
 * told, its process ends unreaped. */
void kill_from_outside(orv_sim_realm_fixture &realm, size_t d)
{
    ASSERT_GT(realm.device_pid(d), 0) << d;
    ASSERT_EQ(0, kill(realm.device_pid(d), SIGKILL)) << d;
    usleep(100 * 1000);
}

/* A restarted device holds its components again, empty: their data is
 * lost, noticed by a client or not. A client still holding the map and
 * the capabilities from before the loss is refused there and reads the
 * file degraded and exact (a RAID 0 read fails), not the holes. */
TEST_F(RealmFilesRebuilt, ARestartedDevicesEmptyComponentsAreNeverReadAsTheFilesBytes)
{
    orv_test_io_page_cache cache;
    realm.st1->set_lease_s(600);
    const struct {
        const char *dir;
        bool outside; /* killed from outside, the fixture told only of the restart */
        bool redundant;
    } cases[] = {{"/raid5", false, true}, {"/rsn", false, true}, {"/raid1", false, true}, {"/raid0", false, false},
                 {"/raid5", true, true},  {"/rsn", true, true},  {"/raid1", true, true},  {"/raid0", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dir) + (c.outside ? ", killed from outside" : ", killed"));
        const orv_stor_obj_id_t f = new_file(c.dir, std::string("restarted") + (c.outside ? "-outside" : ""));
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<unsigned char> want = pattern(kRebuiltBytes, 21);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        cache.reset();
        ASSERT_EQ(0u, differences(read_node(node, kRebuiltBytes), want)) << "the read map taken";
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        const size_t d = (size_t)(o.devices[1] - orv_sim_realm_fixture::dev_id(0));
        if (c.outside) {
            ASSERT_NO_FATAL_FAILURE(kill_from_outside(realm, d));
        } else {
            realm.kill_device(d);
        }
        ASSERT_EQ(ORV_OK, realm.restart_device(d));
        EXPECT_EQ(ORV_AGG_COMP_STATE_UNAVAILABLE, realm.st1->device_state(o.devices[1])) << "its data is gone";
        cache.reset();
        std::vector<unsigned char> got;
        const orv_status_t rc = read_status(kRebuiltBytes, &got);
        if (c.redundant) {
            EXPECT_EQ(ORV_OK, rc);
            EXPECT_EQ(0u, differences(got, want));
        } else {
            EXPECT_NE(ORV_OK, rc);
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] != 0xEE && got[i] != want[i]) {
                    ADD_FAILURE() << "a wrong byte at " << i;
                    break;
                }
        }
        realm.set_device_usable(d, true); /* the next case starts whole */
    }
}

/* A mirror restarted, then another killed: the rebuild copies the mirror
 * that kept the file, never the restarted one's empty component. */
TEST_F(RealmFilesRebuilt, ARebuildNeverCopiesARestartedDevicesEmptyComponent)
{
    orv_test_io_page_cache cache;
    short_leases();
    const orv_stor_obj_id_t f = new_file("/raid1", "from-empty");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<unsigned char> want = pattern(kRebuiltBytes, 23);
    ASSERT_EQ(ORV_OK, write_node_direct(node, want));
    orv_sim_fm_object_t o;
    ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
    const size_t first = (size_t)(o.devices[0] - orv_sim_realm_fixture::dev_id(0));
    const size_t second = (size_t)(o.devices[1] - orv_sim_realm_fixture::dev_id(0));
    const size_t kept = (size_t)(o.devices[2] - orv_sim_realm_fixture::dev_id(0));
    ASSERT_NO_FATAL_FAILURE(kill_from_outside(realm, first));
    ASSERT_EQ(ORV_OK, realm.restart_device(first));
    ASSERT_NO_FATAL_FAILURE(kill_from_outside(realm, second));
    /* One page: the rest of the file is what the rebuild copied. */
    const std::vector<unsigned char> page = pattern(4096, 29);
    orv_status_t rc = ORV_OK;
    bounded("a page written with a mirror killed", [&] {
        rc = write_node(node, page, ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO, nullptr,
                        65536);
    });
    ASSERT_EQ(ORV_OK, rc);
    std::copy(page.begin(), page.end(), want.begin() + 65536);
    std::vector<unsigned char> got;
    cache.reset();
    EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
    EXPECT_EQ(0u, differences(got, want));
    /* The rebuilt copies alone. */
    ASSERT_EQ(ORV_OK, realm.lose_device(kept));
    cache.reset();
    EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got)) << "mirror " << kept << " lost";
    EXPECT_EQ(0u, differences(got, want)) << "mirror " << kept << " lost";
}

/* A rebuild's new component goes to a device that serves: not to one a
 * client's report lost and that came back restarted, nor to a spare
 * killed from outside that no client ever used. */
TEST_F(RealmFilesRebuilt, ARebuildGoesToASpareThatServes)
{
    orv_test_io_page_cache cache;
    short_leases();
    const struct {
        const char *name;
        bool restart_first; /* the first killed restarted before the second loss */
        bool dead_spare;    /* a spare killed first, never used */
    } cases[] = {{"a restarted device", true, false}, {"a dead spare", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const orv_stor_obj_id_t f = new_file("/raid1", std::string("spare-") + (c.restart_first ? "r" : "d"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, write_node_direct(node, pattern(kRebuiltBytes, 31)));
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        std::vector<size_t> killed;
        if (c.dead_spare) {
            size_t spare = 0;
            while (std::find(o.devices.begin(), o.devices.end(), orv_sim_realm_fixture::dev_id(spare)) !=
                   o.devices.end())
                spare++;
            ASSERT_NO_FATAL_FAILURE(kill_from_outside(realm, spare));
            killed.push_back(spare);
        }
        const size_t rebuilt = realm.rebuilt();
        for (size_t k : {2, 0}) {
            SCOPED_TRACE("component " + std::to_string(k));
            ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
            const size_t d = (size_t)(o.devices[k] - orv_sim_realm_fixture::dev_id(0));
            ASSERT_NO_FATAL_FAILURE(kill_from_outside(realm, d));
            killed.push_back(d);
            const std::vector<unsigned char> want = pattern(kRebuiltBytes, 33 + (unsigned)k);
            orv_status_t rc = ORV_OK;
            bounded("a write with a mirror killed", [&] { rc = write_node_direct(node, want); });
            EXPECT_EQ(ORV_OK, rc);
            ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
            for (orv_stor_dev_id_t dev : o.devices)
                EXPECT_EQ(ORV_AGG_COMP_STATE_NORMAL, realm.st1->device_state(dev)) << dev;
            cache.reset();
            std::vector<unsigned char> got;
            EXPECT_EQ(ORV_OK, read_status(kRebuiltBytes, &got));
            EXPECT_EQ(0u, differences(got, want));
            if (c.restart_first && k == 2) {
                ASSERT_EQ(ORV_OK, realm.restart_device(d));
            }
        }
        EXPECT_EQ(rebuilt + 2, realm.rebuilt());
        /* The next case starts whole. */
        for (size_t d : killed) {
            ASSERT_EQ(ORV_OK, realm.restart_device(d));
            realm.set_device_usable(d, true);
        }
    }
}

TEST_F(RealmFilesRebuilt, ARaid0WriteWithADeviceLostFailsAndChangesNoLength)
{
    orv_test_io_page_cache cache;
    const orv_stor_obj_id_t f = new_file("/raid0", "f");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<unsigned char> first = pattern(65536, 5);
    ASSERT_EQ(ORV_OK, write_node_direct(node, first));
    realm.kill_device(1);
    orv_status_t rc = ORV_OK;
    bounded("a RAID 0 write", [&] { rc = write_node_direct(node, pattern(kRebuiltBytes, 9)); });
    EXPECT_NE(ORV_OK, rc);
    EXPECT_EQ(first.size(), length_of(f)) << "no part of the failed write is counted";
    EXPECT_EQ(0u, realm.rebuilt());
}

TEST_F(RealmFilesRebuilt, LosingMoreDevicesThanALayoutToleratesFailsReadsWithoutWrongBytes)
{
    orv_test_io_page_cache cache;
    struct layout_case {
        const char *dir;
        std::vector<size_t> lost;
    };
    const layout_case cases[] = {
        {"/raid0", {3}}, {"/raid1", {0, 1, 2}}, {"/raid5", {1, 3}}, {"/rsn", {0, 2, 5}}};
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.dir);
        new_file(c.dir, "g");
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<unsigned char> want = pattern(kRebuiltBytes, 11);
        ASSERT_EQ(ORV_OK, write_node_direct(node, want));
        for (size_t d : c.lost)
            ASSERT_EQ(ORV_OK, realm.lose_device(d));
        cache.reset();
        std::vector<unsigned char> got;
        EXPECT_NE(ORV_OK, read_status(kRebuiltBytes, &got));
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != 0xEE && got[i] != want[i]) {
                ADD_FAILURE() << "a wrong byte at " << i;
                break;
            }
        for (size_t d : c.lost)
            ASSERT_EQ(ORV_OK, realm.restore_device(d));
    }
}

/* A client's I/O-error report loses a device only while it does not
 * answer: a command that failed while the device was lost may be
 * reported after its return (a timeout's report comes late), and a
 * device in service then stays in the maps (else its layouts with no
 * spare refuse every write until a restore that never comes). A device
 * lost, or killed from outside as the demo does, is lost by the report. */
TEST_F(RealmFilesRebuilt, AnIoErrorReportLosesADeviceOnlyWhileItDoesNotAnswer)
{
    orv_sim_fm_state_t *fm = realm.st1.get();
    const auto report = [&](size_t dev) {
        orv_sm_failure_report_t failure{};
        failure.obj_id.dev_id = orv_sim_realm_fixture::dev_id(dev);
        failure.error = 2025; /* no response within the timeout */
        orv_fm_obj_report_io_error_rpc_args_v1_t args{};
        args.failure.data = &failure;
        args.failure.size = 1;
        orv_fm_obj_report_io_error_rpc_res_v1_t res{};
        orv_rpc_gen_op_t op{};
        op.call_name = "orv_fm_obj_report_io_error_rpc_v1";
        op.nins = op.nouts = 1;
        void *ins[1] = {&args}, *outs[1] = {&res};
        EXPECT_TRUE(fm->serve(&op, ins, outs));
        EXPECT_EQ(ORV_OK, res.status) << "the client asks for a new map";
        return fm->device_state(orv_sim_realm_fixture::dev_id(dev));
    };
    const orv_agg_comp_state_t normal = ORV_AGG_COMP_STATE_NORMAL, lost = ORV_AGG_COMP_STATE_UNAVAILABLE;
    EXPECT_EQ(normal, report(1)) << "a device in service";
    ASSERT_EQ(ORV_OK, realm.lose_device(1));
    EXPECT_EQ(lost, report(1));
    ASSERT_EQ(ORV_OK, realm.restore_device(1));
    EXPECT_EQ(normal, fm->device_state(orv_sim_realm_fixture::dev_id(1))) << "restored";
    EXPECT_EQ(normal, report(1)) << "a late report of its loss";
    ASSERT_GT(realm.device_pid(2), 0);
    ASSERT_EQ(0, kill(realm.device_pid(2), SIGKILL));
    EXPECT_TRUE(orv_test_wait_until([&] { return report(2) == lost; }, 60)) << "killed from outside";
}

/* Without a spare to rebuild on: a redundant file's write with a device
 * lost fails, its bytes left on the components it reached. */
class RealmFilesNoRebuild : public RealmFilesRebuilt {
protected:
    orv_sim_realm_fixture_options options() override
    {
        orv_sim_realm_fixture_options o = RealmFilesRebuilt::options();
        o.policy.rebuild_on_write = false;
        return o;
    }
    /* data at offset (a whole page) of the node's file as a direct write. */
    orv_status_t write_at(orv_uint64_t offset, const std::vector<unsigned char> &data)
    {
        return write_node(node, data, ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO, nullptr,
                          offset);
    }
};

/* A write that meets a device lost after its map was given (the manager
 * not told yet) reaches the other components before it is refused, and
 * the file keeps the length it had: the manager, told of the failure,
 * repairs the object once the write has ended, so a later write past the
 * end leaves zeros in the gap, not the refused write's bytes. */
TEST_F(RealmFilesNoRebuild, AFailedWritesBytesPastTheLengthNeverShowInALaterGap)
{
    orv_test_io_page_cache cache;
    short_leases();
    const size_t bytes = 3 * 4 * 65536, far = bytes + 65536;
    for (const char *dir : {"/raid1", "/raid5"}) {
        SCOPED_TRACE(dir);
        const orv_stor_obj_id_t f = new_file(dir, "f");
        ASSERT_FALSE(HasFatalFailure());
        orv_sim_fm_object_t o;
        ASSERT_TRUE(realm.st1->object(f.obj_id, &o));
        const size_t lost = (size_t)(o.devices[1] - orv_sim_realm_fixture::dev_id(0));
        ASSERT_EQ(ORV_OK, realm.lose_device(lost));
        /* Its maps still whole until a client reports the loss. */
        realm.st1->set_device_state(orv_sim_realm_fixture::dev_id(lost), ORV_AGG_COMP_STATE_NORMAL);
        orv_status_t rc = ORV_OK;
        bounded("a write meeting the lost device", [&] { rc = write_node_direct(node, pattern(bytes, 9)); });
        EXPECT_NE(ORV_OK, rc);
        ASSERT_EQ(ORV_OK, realm.restore_device(lost));
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        EXPECT_EQ(0u, length_of(f)) << "no part of the refused write is counted";
        const std::vector<unsigned char> last = pattern(4096, 13);
        bounded("a write past the end", [&] { rc = write_at(far, last); });
        ASSERT_EQ(ORV_OK, rc);
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
        EXPECT_EQ(far + last.size(), length_of(f));
        std::vector<unsigned char> want(far + last.size(), 0);
        std::copy(last.begin(), last.end(), want.begin() + (ptrdiff_t)far);
        /* Every component is read: with none lost, and in place of each one lost. */
        std::vector<unsigned char> got;
        cache.reset();
        EXPECT_EQ(ORV_OK, read_status(want.size(), &got));
        EXPECT_EQ(0u, differences(got, want)) << "no device lost";
        for (orv_stor_dev_id_t dev : o.devices) {
            const size_t d = (size_t)(dev - orv_sim_realm_fixture::dev_id(0));
            SCOPED_TRACE(d);
            ASSERT_EQ(ORV_OK, realm.lose_device(d));
            ASSERT_EQ(ORV_OK,
                      orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x8003, nullptr, nullptr, nullptr));
            cache.reset();
            EXPECT_EQ(ORV_OK, read_status(want.size(), &got));
            EXPECT_EQ(0u, differences(got, want));
            ASSERT_EQ(ORV_OK, realm.restore_device(d));
        }
    }
}

} // namespace orv_fs_client_realm_files_test
