/*
 * One file over the loopback realm: a simple object on a loopback storage
 * device whose bytes are pattern(), the file manager's record of it, its
 * orvnode (the fixture's node) and the storage glue's layers under it.
 * SetUp calls start_object(); TearDown stop_object() after stopping what
 * the test added on top.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_OBJECT_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_OBJECT_FIXTURE_H

#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_object.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

class orv_fs_client_object_fixture : public orv_fs_client_one_fm_fixture {
protected:
    orv_fs_client_object_fixture() : orv_fs_client_one_fm_fixture(orv_bench_osd_secret()) {}
    orv_bench_osd_object b;
    bool layers = false;

    static unsigned char pattern(orv_uint64_t at) { return (unsigned char)(at * 31 + at / 4096 + 3); }

    /* The object of bytes bytes and the layers; false after a fatal failure. */
    bool start_object(orv_uint64_t bytes)
    {
        if (!start_with_fm())
            return false;
        orv_bench_osd_start_device(&b);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        EXPECT_EQ(ORV_OK, orv_sam_init());
        orv_bench_osd_open_object(&b, bytes);
        write_pattern(bytes);
        EXPECT_EQ(ORV_OK, orv_fs_client_cap_init());
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        EXPECT_EQ(ORV_OK, orv_fs_client_sam_init());
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        layers = true;
        /* The file is the device's object, a simple one on that device. */
        orv_stor_obj_id_t id{0x0200000000000009ull, b.obj.obj_id, (orv_uint32_t)b.obj.grp_id};
        orv_uint64_t mgr = FM1;
        EXPECT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node));
        orv_sim_fm_object_t o;
        o.obj_id = id;
        o.length = bytes;
        o.layout.type = ORV_AGG_TYPE_SIMPLE;
        o.devices = {b.obj.dev_id};
        st1.add_object(o);
        return !HasFailure();
    }
    void stop_object()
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
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        b.dev.stop();
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    /* The object's bytes become the pattern (the device holds 0x5a). */
    void write_pattern(orv_uint64_t bytes)
    {
        std::vector<unsigned char> data(bytes);
        for (orv_uint64_t i = 0; i < bytes; i++)
            data[i] = pattern(i);
        orv_sg_entry_t e = {data.data(), data.size(), nullptr};
        auto *w = new orv_obsd_command_t;
        memset((void *)w, 0, sizeof *w);
        ASSERT_EQ(ORV_OK, orv_obsd_wire_data_init(w));
        w->cdb.args.write.obj_id = b.obj;
        w->cdb.args.write.starting_byte = 0;
        w->cdb.args.write.length = bytes;
        w->cdb.args.write.data_buffer = &e;
        orv_obsd_write_res_t wr{};
        orv_bench_osd_prepare(&b, w, ORV_OBSD_WRITE, &wr);
        EXPECT_EQ(ORV_OK, _orv_obsd_command(w));
        orv_obsd_wire_data_destroy(w);
        delete w;
    }
};

#endif
