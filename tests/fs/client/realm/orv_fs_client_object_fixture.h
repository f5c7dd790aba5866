/*
 * One file over the loopback realm: a simple object on a loopback storage
 * device whose bytes are pattern(), the file manager's record of it, its
 * orvnode (the fixture's node) and the storage glue's layers under it.
 * SetUp calls start_object(); TearDown stop_object() after stopping what
 * the test added on top. It is the device fixture with the pattern
 * written and the attribute layer started.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_OBJECT_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_OBJECT_FIXTURE_H

#include <cstring>
#include <vector>

#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_sam.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/realm/orv_fs_client_device_fixture.h"

class orv_fs_client_object_fixture : public orv_fs_client_device_fixture {
protected:
    bool attrib = false;

    static unsigned char pattern(orv_uint64_t at) { return (unsigned char)(at * 31 + at / 4096 + 3); }

    /* The object of bytes bytes and the layers; false after a fatal failure. */
    bool start_object(orv_uint64_t bytes)
    {
        if (!start_with_device(bytes))
            return false;
        write_pattern(bytes);
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        attrib = true;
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
        if (attrib) {
            orv_fs_client_llapi_attrib_shutdown();
            attrib = false;
        }
        stop_with_device();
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
