/*
 * The commands end to end: each built, signed and sent by its request
 * function through the engine to the loopback storage device over its
 * fixed session, and its answer read by its translation into the result.
 */
#include <memory>
#include <vector>

#include "obsd/common/orv_obsd_res.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"
#include "tests/obsd/common/orv_obsd_test_util.h"
#include "tests/obsd/user/orv_obsd_device_call.h"
#include "tests/support/orv_test_osd_kept.h"

namespace orv_obsd_loopback_commands_test {

using namespace orv_test_obsd_engine;
typedef std::vector<uint8_t> bytes;

const bytes kSecret = orv_test_obsd::hex("0102030405060708090a0b0c0d0e0f1011121314");
constexpr orv_uint64_t kDev = 0x0600000000000009ull;
constexpr orv_uint64_t kCapVersion = 0x1112131415161718ull;

class ObsdLoopbackCommands : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        dev = orv_test_osd_take({{ORV_SIM_OSD_SECRET_KEY, kSecret}});
        ASSERT_NE(nullptr, dev);
        ASSERT_EQ(ORV_OK, orv_test_obsd::device_login(dev->port(), &sid));
        orv_obsd_gettime = saved_gettime;
        w.bound_sid = sid;
        orv_sim_fm_grant_t g;
        orv_timespec_t now;
        saved_gettime(&now);
        g.expires = ((orv_uint64_t)now.ts_sec + 3600) * 1000000000ull;
        /* The capability version the tests' attribute set gives objects. */
        g.cap_version = kCapVersion;
        ASSERT_TRUE(orv_sim_fm_mint(kSecret, g, &minted));
        /* The key holder: its kind, then the capability key from byte 4. */
        holder.assign(24, 0);
        holder[0] = 2;
        memcpy(holder.data() + 4, minted.key, 20);
        orv_sm_attr_spec_init(&spec);
        spec.type = ORV_STOR_OBJ_TYPE_OBJ;
        spec.u.obj.common_max_vers = 1;
        spec.u.obj.common = (1u << 11) | (1u << 15);
        orv_sm_attr_set_init(&set);
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        orv_sm_attr_obj_common_v1_t *rec = nullptr;
        ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&rec));
        set.u.obj.common_vers = 1;
        set.u.obj.common.v1 = rec;
        rec->conf_proximity_key = 0x0102030405060708ull;
        rec->sec_cap_ver = kCapVersion;
        rec->valid_attrs = rec->mod_attrs = (1u << 11) | (1u << 15);
        orv_sm_attr_set_init(&got);
    }
    void TearDown() override
    {
        orv_sm_attr_set_free(&set);
        orv_sm_attr_set_free(&got);
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_test_osd_put(dev); /* kept for the next test */
        EngineTest::TearDown();
    }
    /* One synchronous command on the fixed session; args filled by fill. */
    template <typename F> orv_status_t run(orv_obsd_action_t action, void *res, F fill, bool async = false)
    {
        prepare(async);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        memset(&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        fill(cmd.cdb.args);
        cmd.cdb.action_code = action;
        cmd.obj_id.dev_id = kDev;
        cmd.cap_otw = minted.cap.data();
        cmd.cap_otw_length = minted.cap.size();
        cmd.key = holder.data();
        cmd.res = res;
        return _orv_obsd_command(&cmd);
    }
    void expect_attrs(const char *what)
    {
        ASSERT_NE(nullptr, got.u.obj.common.v1) << what;
        EXPECT_EQ(0x0102030405060708ull, got.u.obj.common.v1->conf_proximity_key) << what;
        EXPECT_EQ(kCapVersion, got.u.obj.common.v1->sec_cap_ver) << what;
        orv_sm_attr_set_free(&got);
        orv_sm_attr_set_init(&got);
    }

    std::unique_ptr<orv_sim_osd_proc> dev;
    orv_ips_session_id_t sid = 0;
    orv_sim_fm_cap_t minted;
    bytes holder;
    orv_sm_attr_spec_t spec;
    orv_sm_attr_set_t set, got;
};

TEST_F(ObsdLoopbackCommands, AnObjectLivesThroughEveryCommandWithItsAttributes)
{
    orv_obsd_create_group_res_t gr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_GROUP, &gr, [](orv_obsd_cmd_args_t &) {}));
    ASSERT_NE(0u, gr.group_id);
    const orv_uint32_t grp = gr.group_id;

    /* CREATE with data and attributes, asking them back. */
    bytes first(300);
    for (size_t i = 0; i < first.size(); i++)
        first[i] = (uint8_t)(i * 3 + 1);
    orv_sg_entry_t fe = {first.data(), first.size(), nullptr};
    orv_obsd_create_res_t cr{};
    cr.attributes = &got;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE, &cr, [&](orv_obsd_cmd_args_t &a) {
                  a.create.obj_id = {kDev, grp, 0};
                  a.create.length = first.size();
                  a.create.data_buffer = &fe;
                  a.create.set_attributes = &set;
                  a.create.get_attributes = &spec;
              }));
    EXPECT_EQ(kDev, cr.obj_id.dev_id);
    EXPECT_EQ(grp, cr.obj_id.grp_id);
    ASSERT_NE(0u, cr.obj_id.obj_id);
    expect_attrs("create");
    const orv_obsd_obj_id_t obj = cr.obj_id;

    /* WRITE 100000 bytes after it (data-out in two entries). */
    bytes data(100000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + 5);
    orv_sg_entry_t de[2] = {{data.data(), 60000, &de[1]}, {data.data() + 60000, 40000, nullptr}};
    orv_obsd_write_res_t wr{};
    wr.attributes = &got;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_WRITE, &wr, [&](orv_obsd_cmd_args_t &a) {
                  a.write.obj_id = obj;
                  a.write.starting_byte = first.size();
                  a.write.length = data.size();
                  a.write.data_buffer = de;
                  a.write.get_attributes = &spec;
              }));
    EXPECT_EQ(data.size(), wr.word);
    expect_attrs("write");

    /* READ all of it and 50 bytes more: a short transfer, its attributes
     * after the data, the rest zeroed. */
    bytes back(first.size() + data.size() + 50, 0xee);
    orv_sg_entry_t be[2] = {{back.data(), 4096, &be[1]}, {back.data() + 4096, back.size() - 4096, nullptr}};
    orv_obsd_read_res_t rr{};
    rr.sg = be;
    rr.attributes = &got;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_READ, &rr, [&](orv_obsd_cmd_args_t &a) {
                  a.read.obj_id = obj;
                  a.read.length = back.size();
                  a.read.get_attributes = &spec;
              }));
    EXPECT_EQ(first.size() + data.size(), rr.length);
    EXPECT_EQ(first, bytes(back.begin(), back.begin() + (long)first.size()));
    EXPECT_EQ(data, bytes(back.begin() + (long)first.size(), back.begin() + (long)rr.length));
    EXPECT_EQ(bytes(50, 0), bytes(back.begin() + (long)rr.length, back.end()));
    expect_attrs("read");

    /* SETATTR changes one, GETATTR sees it. */
    set.u.obj.common.v1->sec_cap_ver = kCapVersion;
    set.u.obj.common.v1->mod_attrs = 1u << 15;
    orv_obsd_setattr_res_t sr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_SETATTR, &sr, [&](orv_obsd_cmd_args_t &a) {
                  a.setattr.obj_id = obj;
                  a.setattr.set_attributes = &set;
              }));
    orv_obsd_getattr_res_t ga{};
    ga.attributes = &got;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_GETATTR, &ga, [&](orv_obsd_cmd_args_t &a) {
                  a.getattr.obj_id = obj;
                  a.getattr.get_attributes = &spec;
              }));
    expect_attrs("getattr");

    /* CLONE into a second group; LIST each group with attributes. */
    orv_obsd_create_group_res_t gr2{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_GROUP, &gr2, [](orv_obsd_cmd_args_t &) {}));
    orv_obsd_clone_res_t kr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CLONE, &kr, [&](orv_obsd_cmd_args_t &a) {
                  a.clone.obj_id = obj;
                  a.clone.dest_group = gr2.group_id;
              }));
    EXPECT_EQ(gr2.group_id, kr.obj_id.grp_id);
    EXPECT_NE(0u, kr.obj_id.obj_id);
    orv_stor_obj_id_t entries[4];
    orv_sm_attr_set_t sets[4];
    for (auto &s : sets)
        orv_sm_attr_set_init(&s);
    orv_obsd_list_res_t lr{};
    lr.entries = entries;
    lr.attr_sets = sets;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_LIST, &lr, [&](orv_obsd_cmd_args_t &a) {
                  a.list.group = gr2.group_id;
                  a.list.max_entries = 4;
                  a.list.get_attributes = &spec;
              }));
    ASSERT_EQ(1u, lr.count);
    EXPECT_EQ(1u, lr.form);
    EXPECT_EQ(kr.obj_id.obj_id, entries[0].obj_id);
    EXPECT_EQ(gr2.group_id, entries[0].grp_id);
    ASSERT_NE(nullptr, sets[0].u.obj.common.v1);
    EXPECT_EQ(kCapVersion, sets[0].u.obj.common.v1->sec_cap_ver);
    for (auto &s : sets)
        orv_sm_attr_set_free(&s);
    /* Group 0 lists the groups. */
    lr = orv_obsd_list_res_t{};
    lr.entries = entries;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_LIST, &lr, [&](orv_obsd_cmd_args_t &a) { a.list.max_entries = 4; }));
    ASSERT_EQ(2u, lr.count);
    EXPECT_EQ(0u, lr.form);
    EXPECT_EQ(0u, entries[0].obj_id);

    /* The device's error list, then clearing an entry. */
    orv_obsd_get_errors_res_t er{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_GET_ERRORS, &er, [](orv_obsd_cmd_args_t &) {}));
    EXPECT_EQ(0u, er.count);
    EXPECT_EQ(nullptr, er.entries);
    orv_obsd_clear_error_res_t ce{};
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_CLEAR_ERROR, &ce, [&](orv_obsd_cmd_args_t &a) { a.clear_error.obj_id = obj; }));

    /* REMOVE, after which the object is gone. */
    orv_obsd_remove_res_t rm{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_REMOVE, &rm, [&](orv_obsd_cmd_args_t &a) { a.remove.obj_id = obj; }));
    ga = orv_obsd_getattr_res_t{};
    EXPECT_EQ(1522u, run(ORV_OBSD_GETATTR, &ga, [&](orv_obsd_cmd_args_t &a) { a.getattr.obj_id = obj; }));
    EXPECT_EQ(1522u, ga.status);
}

TEST_F(ObsdLoopbackCommands, TheMultiGroupAndByteCommandsReachTheDevice)
{
    orv_obsd_create_group_res_t g1{}, g2{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_GROUP, &g1, [](orv_obsd_cmd_args_t &) {}));
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_GROUP, &g2, [](orv_obsd_cmd_args_t &) {}));
    orv_obsd_object_group_id_t ids[2] = {g1.group_id, g2.group_id};
    orv_obsd_create_multi_res_t cm{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_MULTI, &cm, [&](orv_obsd_cmd_args_t &a) {
                  a.create_multi.object = 0x777;
                  a.create_multi.groups = {2, ids};
                  a.create_multi.set_attributes = &set;
              }));
    EXPECT_EQ(0x777u, cm.value);
    orv_uint64_t sizes[2] = {9, 9};
    orv_obsd_setattr_multi_res_t sm{};
    sm.capacity = 2;
    sm.entries = sizes;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_SETATTR_MULTI, &sm, [&](orv_obsd_cmd_args_t &a) {
                  a.setattr_multi.obj_id = 0x777;
                  a.setattr_multi.grp_ids = {2, ids};
                  a.setattr_multi.set_attributes = &set;
              }));
    EXPECT_EQ(2u, sm.count);
    EXPECT_EQ(0u, sizes[1]);

    /* APPEND twice, XOR_WRITE over it, WRX reading back the difference. */
    const orv_obsd_obj_id_t obj = {kDev, g1.group_id, 0x777};
    bytes a8 = orv_test_obsd::hex("0102030405060708");
    orv_sg_entry_t ae = {a8.data(), a8.size(), nullptr};
    for (orv_uint64_t at : {0u, 8u}) {
        orv_obsd_append_res_t ar{};
        ASSERT_EQ(ORV_OK, run(ORV_OBSD_APPEND, &ar, [&](orv_obsd_cmd_args_t &a) {
                      a.append.group = obj.grp_id;
                      a.append.object = obj.obj_id;
                      a.append.length = 8;
                      a.append.data_buffer = &ae;
                  }));
        EXPECT_EQ(8u, ar.word);
        EXPECT_EQ(at, ar.value);
    }
    orv_obsd_xor_write_res_t xr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_XOR_WRITE, &xr, [&](orv_obsd_cmd_args_t &a) {
                  a.xor_write.obj_id = obj;
                  a.xor_write.starting_byte = 8;
                  a.xor_write.length = 8;
                  a.xor_write.data_buffer = &ae;
              }));
    bytes w16(16, 0xff), r16(16, 0xee);
    orv_sg_entry_t we = {w16.data(), w16.size(), nullptr}, re = {r16.data(), r16.size(), nullptr};
    orv_obsd_wrx_res_t wx{};
    wx.sg = &re;
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_WRX, &wx, [&](orv_obsd_cmd_args_t &a) {
                  a.wrx.obj_id = obj;
                  a.wrx.length = 16;
                  a.wrx.write_buffer = &we;
              }));
    EXPECT_EQ(16u, wx.length);
    /* The old bytes (the data, then zeros) XOR all ones. */
    EXPECT_EQ(orv_test_obsd::hex("fefdfcfbfaf9f8f7 ffffffffffffffff"), r16);

    orv_obsd_clear_res_t cl{};
    EXPECT_EQ(ORV_OK, run(ORV_OBSD_CLEAR, &cl, [&](orv_obsd_cmd_args_t &a) {
                  a.clear.obj_id = obj;
                  a.clear.length = 4;
              }));
    orv_obsd_data_type_map_t maps[4];
    orv_obsd_read_map_res_t rm{};
    rm.map = {4, maps};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_READ_MAP, &rm, [&](orv_obsd_cmd_args_t &a) {
                  a.read_map.obj_id = obj;
                  a.read_map.max_entries = 4;
              }));
    EXPECT_EQ(1u, rm.count);
    EXPECT_EQ(16u, maps[0].data_length);
    orv_obsd_clone_multi_res_t cmr{};
    EXPECT_EQ(1519u, run(ORV_OBSD_CLONE_MULTI, &cmr, [&](orv_obsd_cmd_args_t &a) {
                  static orv_obsd_object_group_id_t missing = 0x7fff;
                  a.clone_multi.obj_id = obj;
                  a.clone_multi.grp_ids = {1, &missing};
              }));
}

/* Each write-like command answers the change of the bytes the object
 * uses, counted in the device's 16 KiB units: a write inside what it uses
 * changes nothing, one past it adds the units it reaches, a cut to a
 * shorter length gives them back (a fall, as a 64-bit change). */
TEST_F(ObsdLoopbackCommands, WriteCommandsAnswerTheChangeOfTheBytesUsed)
{
    orv_obsd_create_group_res_t gr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_GROUP, &gr, [](orv_obsd_cmd_args_t &) {}));
    orv_obsd_create_res_t cr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE, &cr, [&](orv_obsd_cmd_args_t &a) { a.create.obj_id = {kDev, gr.group_id, 0}; }));
    const orv_obsd_obj_id_t obj = cr.obj_id;
    bytes data(100, 0x5a), back(100);
    orv_sg_entry_t de = {data.data(), data.size(), nullptr}, be = {back.data(), back.size(), nullptr};
    constexpr orv_uint64_t U = 16384;
    const struct {
        orv_obsd_action_t action;
        orv_uint64_t start, length, change;
    } rows[] = {
        {ORV_OBSD_WRITE, 0, 100, U},              /* the first unit */
        {ORV_OBSD_WRITE, U - 100, 100, 0},        /* inside it */
        {ORV_OBSD_WRITE, 2 * U + 5, 10, 2 * U},   /* up to the third */
        {ORV_OBSD_XOR_WRITE, 3 * U - 4, 8, U},    /* across into a fourth */
        {ORV_OBSD_WRX, 16, 100, 0},               /* over bytes it has */
        {ORV_OBSD_WRX, 4 * U - 50, 100, U},       /* past them */
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "action " << r.action << " at " << r.start);
        orv_uint64_t value = 99;
        orv_status_t st;
        if (r.action == ORV_OBSD_WRITE) {
            orv_obsd_write_res_t res{};
            st = run(r.action, &res, [&](orv_obsd_cmd_args_t &a) {
                a.write = {};
                a.write.obj_id = obj, a.write.starting_byte = r.start, a.write.length = r.length;
                a.write.data_buffer = &de;
            });
            value = res.value;
        } else if (r.action == ORV_OBSD_XOR_WRITE) {
            orv_obsd_xor_write_res_t res{};
            st = run(r.action, &res, [&](orv_obsd_cmd_args_t &a) {
                a.xor_write.obj_id = obj, a.xor_write.starting_byte = r.start, a.xor_write.length = r.length;
                a.xor_write.data_buffer = &de;
            });
            value = res.value;
        } else {
            orv_obsd_wrx_res_t res{};
            res.sg = &be;
            st = run(r.action, &res, [&](orv_obsd_cmd_args_t &a) {
                a.wrx.obj_id = obj, a.wrx.starting_byte = r.start, a.wrx.length = r.length;
                a.wrx.write_buffer = &de;
            });
            value = res.value;
        }
        ASSERT_EQ(ORV_OK, st);
        EXPECT_EQ(r.change, value);
    }
    /* A length of 100 leaves one unit of the five. */
    orv_sm_attr_obj_common_v1_t *rec = set.u.obj.common.v1;
    rec->rsrc_length = 100;
    rec->valid_attrs |= 1u << 3;
    rec->mod_attrs = 1u << 3;
    orv_obsd_setattr_res_t sr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_SETATTR, &sr, [&](orv_obsd_cmd_args_t &a) {
                  a.setattr.obj_id = obj;
                  a.setattr.set_attributes = &set;
              }));
    EXPECT_EQ((orv_uint64_t)(0 - 4 * U), sr.value);
}

TEST_F(ObsdLoopbackCommands, AnAsynchronousReadCompletesThroughItsCallback)
{
    orv_obsd_create_group_res_t gr{};
    ASSERT_EQ(ORV_OK, run(ORV_OBSD_CREATE_GROUP, &gr, [](orv_obsd_cmd_args_t &) {}));
    bytes back(64, 0xee);
    orv_sg_entry_t be = {back.data(), back.size(), nullptr};
    orv_obsd_read_res_t rr{};
    rr.sg = &be;
    /* No such object: the callback reports the device's refusal. */
    orv_status_t st = run(
        ORV_OBSD_READ, &rr,
        [&](orv_obsd_cmd_args_t &a) {
            a.read.obj_id = {kDev, gr.group_id, 0x4444};
            a.read.length = back.size();
        },
        true);
    ASSERT_EQ(ORV_E_IN_PROGRESS, st);
    for (int i = 0; i < 500; i++) {
        {
            std::lock_guard g(w.m);
            if (w.callbacks != 0)
                break;
        }
        usleep(10000);
    }
    std::lock_guard g(w.m);
    EXPECT_EQ(1, w.callbacks);
    EXPECT_EQ(1522u, (orv_uint32_t)w.cb_status);
}

} // namespace orv_obsd_loopback_commands_test
