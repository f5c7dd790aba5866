/*
 * The whole loopback realm under the data engines: the client core finds
 * the file managers and the storage devices through the realm managers
 * (no stand-in binds for it), and a file of each layout of the realm's
 * volumes takes a direct write and reads back byte for byte from a cold
 * cache; one of each redundant layout reads back with a device lost too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rm/client/orv_rm_client.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "sim/realm/mgr/orv_sim_mgr_platform.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_devices_file_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_io_pages_fixture.h"
#include "tests/support/orv_test_runtime.h"

namespace {

class RealmFiles : public ::testing::Test, protected orv_fs_client_core_layers, protected orv_fs_client_storage_layers {
protected:
    orv_sim_realm_fixture realm;
    orv_sim_mgr_platform platform;
    orv_rm_bindcache_config_t cfg{};
    bool rm = false;

    void SetUp() override
    {
        orv_test_runtime_start();
        orv_sim_realm_fixture_options o;
        o.osd_program = ORV_SIM_OSD_PROGRAM;
        o.file_managers = 2;
        ASSERT_EQ(ORV_OK, realm.start(o));
        cfg = realm.bindcache_config();
        platform.start(&realm.realm);
        orv_rm_client_set_bindcache_platform(platform.ops());
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&cfg));
        ASSERT_EQ(ORV_OK, orv_rm_client_init());
        rm = true;
        start_core_layers(realm.name());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, orv_sam_init());
        start_storage_layers();
    }
    void TearDown() override
    {
        stop_storage_layers();
        stop_core_layers();
        if (rm)
            orv_rm_client_shutdown();
        platform.stop();
        realm.stop();
        orv_test_runtime_stop();
    }
    /* The file at path as the fixture's node, its exclusive callback held. */
    void open(const std::string &path)
    {
        const orv_sim_realm_entry *e = realm.find(path);
        ASSERT_NE(e, nullptr) << path;
        if (node != nullptr)
            orv_fs_client_cache_orvnode_shared_release(node);
        node = nullptr;
        orv_uint64_t mgr = e->mgr;
        orv_stor_obj_id_t id = e->id;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node));
        node->attribs.layout_hdr = e->hdr;
        node->attr.comp_count = (orv_uint32_t)e->devices.size();
        hold_exclusive_callback(e->mgr == orv_sim_realm_fixture::FM2 ? realm.fm2 : realm.fm1, e->mgr);
    }
};

TEST_F(RealmFiles, AFileOfEachLayoutReadsBackWhatWasWritten)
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

} // namespace
