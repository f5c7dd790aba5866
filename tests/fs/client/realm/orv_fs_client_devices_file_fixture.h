/*
 * One empty file laid out over several loopback storage-device processes:
 * the file manager's record of it, its orvnode (the fixture's node) with
 * an exclusive callback held, and the storage glue's layers under it.
 * SetUp calls start_file(); TearDown stop_file() after stopping what the
 * test added on top.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_DEVICES_FILE_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_DEVICES_FILE_FIXTURE_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sam.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

class orv_fs_client_devices_file_fixture : public orv_fs_client_one_fm_fixture {
protected:
    orv_fs_client_devices_file_fixture() : orv_fs_client_one_fm_fixture(orv_bench_osd_secret()) {}
    orv_bench_osd_devices devs;
    bool layers = false;

    void start_file(size_t devices, const orv_agg_layout_hdr_t &layout)
    {
        devs.start_devices(devices);
        if (!start_with_fm())
            return;
        ASSERT_EQ(ORV_OK, orv_sam_init());
        devs.open();
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        layers = true;
        orv_stor_obj_id_t id{0x0200000000000009ull, devs.obj.obj_id, (orv_uint32_t)devs.obj.grp_id};
        orv_uint64_t mgr = FM1;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node));
        orv_sim_fm_object_t o;
        o.obj_id = id;
        o.length = 0;
        o.layout = layout;
        for (size_t i = 0; i < devices; i++)
            o.devices.push_back(devs.dev[i]->obj.dev_id);
        st1.add_object(o);
        node->attribs.layout_hdr = layout;
        node->attr.comp_count = (orv_uint32_t)devices;
        hold_exclusive_callback();
    }
    void stop_file()
    {
        if (layers) {
            orv_fs_client_llapi_attrib_shutdown();
            orv_fs_client_sam_shutdown();
            orv_fs_client_llapi_io_shutdown();
            orv_fs_client_cap_shutdown();
            layers = false;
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
    /* The file's first length bytes through the read engine. */
    std::vector<unsigned char> read_file(orv_uint64_t length)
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
    /* How many bytes differ (a length mismatch counts the longer length). */
    static size_t differences(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
    {
        size_t bad = got.size() == want.size() ? 0 : std::max(got.size(), want.size());
        for (size_t i = 0; i < std::min(got.size(), want.size()); i++)
            bad += got[i] != want[i];
        return bad;
    }
};

#endif
