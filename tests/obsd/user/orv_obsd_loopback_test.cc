/*
 * The object-storage command set of the loopback storage device, driven by
 * the client's own block, capability and list writers through the
 * transport's initiator and read back with the client's readers: objects
 * written and read with their attributes, and each refusal with its sense.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "common/orv_net_addr_types.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_txt.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_cap.h"
#include "obsd/common/orv_obsd_cdb.h"
#include "obsd/common/orv_obsd_res.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/obsd/common/orv_obsd_test_util.h"
#include "tests/obsd/user/orv_obsd_device_call.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_obsd_loopback_test {

using orv_test_obsd::hex;
typedef std::vector<uint8_t> bytes;

const bytes kSecret = hex("0102030405060708090a0b0c0d0e0f1011121314");

typedef orv_test_obsd::device_answer answer;
/* The capability a file manager would issue: all of it granted unless a
 * test narrows it. */
typedef orv_sim_fm_grant_t cap_spec;

class ObsdLoopback : public ::testing::Test {
protected:
    void SetUp() override { orv_test_obsd::device_env_start(&dev_, kSecret, &sid_); }
    void TearDown() override { orv_test_obsd::device_env_stop(&dev_); }
    void login() { ASSERT_EQ(ORV_OK, orv_test_obsd::device_login(dev_->port(), &sid_)); }

    /* One command: the block from the client's writers (signed with the
     * key minted from cap, or with key when given), the data-out, and a
     * response buffer of rsp_len bytes. */
    answer run(orv_obsd_wire_data_t wd, const bytes &dout, uint32_t rsp_len, const cap_spec &cs = cap_spec(),
               const uint8_t *key = nullptr)
    {
        orv_sim_fm_cap_t minted;
        EXPECT_TRUE(orv_sim_fm_mint(kSecret, cs, &minted));
        return orv_test_obsd::device_call(sid_, wd, minted.cap, key != nullptr ? key : minted.key, dout, rsp_len);
    }

    static orv_obsd_wire_data_t cmd(orv_obsd_action_t action) { return orv_test_obsd::device_cmd(action); }
    /* A READ of length bytes of the object from start, with a get list of
     * get_len bytes. */
    static orv_obsd_wire_data_t read_cmd(uint32_t grp, uint64_t obj, uint64_t start, uint64_t length,
                                         uint32_t get_len = 4)
    {
        orv_obsd_wire_data_t r = cmd(ORV_OBSD_READ);
        r.args.read.obj_id = {0, grp, obj};
        r.args.read.starting_byte = start;
        r.args.read.length = length;
        r.get_attr_list_length = get_len;
        return r;
    }
    /* A new group and an object in it; their ids. */
    void make_object(uint32_t *grp, uint64_t *obj)
    {
        orv_obsd_wire_data_t cg = cmd(ORV_OBSD_CREATE_GROUP);
        cg.set_attr_list_length = cg.get_attr_list_length = 4;
        answer g = run(cg, hex("00000000 00000000"), 64);
        ASSERT_EQ(ORV_OK, g.rc);
        ASSERT_EQ(0, g.status);
        orv_obsd_create_group_res_t gr{};
        ASSERT_EQ(ORV_OK, orv_obsd_create_group_res_t_unmarshall(g.data_in.data(), g.data_in.data() + g.data_in.size(),
                                                                  &gr, nullptr));
        orv_obsd_wire_data_t c = cmd(ORV_OBSD_CREATE);
        c.args.create.obj_id.grp_id = gr.group_id;
        c.set_attr_list_length = c.get_attr_list_length = 4;
        answer o = run(c, hex("00000000 00000000"), 64);
        ASSERT_EQ(0, o.status);
        orv_obsd_create_res_t cr{};
        ASSERT_EQ(ORV_OK,
                  orv_obsd_create_res_t_unmarshall(o.data_in.data(), o.data_in.data() + o.data_in.size(), &cr, nullptr));
        *grp = gr.group_id;
        *obj = cr.obj_id.obj_id;
    }

    std::unique_ptr<orv_sim_osd_proc> dev_;
    orv_ips_session_id_t sid_ = 0;
};

TEST_F(ObsdLoopback, WriteThenReadReturnsDataAndAttributes)
{
    uint32_t grp = 0;
    uint64_t obj = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    EXPECT_NE(0u, grp);
    EXPECT_NE(0u, obj);

    /* WRITE: data, then a set list of two object attributes from the
     * client's writer, then an empty get list. */
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_sm_attr_obj_common_v1_t *rec = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&rec));
    set.u.obj.common_vers = 1;
    set.u.obj.common.v1 = rec;
    rec->conf_proximity_key = 0x0102030405060708ull;
    rec->sec_cap_ver = 0x1112131415161718ull;
    rec->valid_attrs = rec->mod_attrs = (1u << 11) | (1u << 15);
    orv_uint32_t size = 0, written = 0;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_t_get_size_to_ips(&set, &size));
    bytes set_list(size);
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_ips_t_marshall(&set, set_list.data(), &written));
    set_list.resize(written);
    orv_sm_attr_set_free(&set);

    bytes data(100000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + 1);
    orv_obsd_wire_data_t w = cmd(ORV_OBSD_WRITE);
    w.args.write.obj_id = {0, grp, obj};
    w.args.write.starting_byte = 10;
    w.args.write.length = data.size();
    w.set_attr_list_length = (uint32_t)set_list.size();
    w.get_attr_list_length = 4;
    bytes dout = data;
    dout.insert(dout.end(), set_list.begin(), set_list.end());
    dout.insert(dout.end(), 4, 0);
    answer wa = run(w, dout, 64);
    ASSERT_EQ(ORV_OK, wa.rc);
    ASSERT_EQ(0, wa.status);
    orv_obsd_write_res_t wr{};
    ASSERT_EQ(ORV_OK,
              orv_obsd_write_res_t_unmarshall(wa.data_in.data(), wa.data_in.data() + wa.data_in.size(), &wr, nullptr));
    EXPECT_EQ(data.size(), wr.word);
    /* The write set the object's capability version: its capabilities
     * carry it from here. */
    cap_spec versioned;
    versioned.cap_version = 0x1112131415161718ull;

    /* READ with a get list asking for the whole common page. */
    orv_sm_attr_spec_t spec;
    orv_sm_attr_spec_init(&spec);
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec.u.obj.common_max_vers = 1;
    spec.u.obj.common = (1u << 11) | (1u << 15);
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_t_get_size_to_ips(&spec, &size));
    bytes get_list(size);
    uint8_t *end = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_ips_t_marshall(&spec, get_list.data(), &end));
    /* past the end: a short read */
    orv_obsd_wire_data_t r = read_cmd(grp, obj, 10, data.size() + 50, (uint32_t)get_list.size());
    answer ra = run(r, get_list, (uint32_t)(4 + data.size() + 50 + 8 + 2 * 272), versioned);
    ASSERT_EQ(ORV_OK, ra.rc);
    ASSERT_EQ(0, ra.status);
    orv_obsd_read_res_t rr{};
    const uint8_t *next = nullptr;
    const uint8_t *in_end = ra.data_in.data() + ra.data_in.size();
    ASSERT_EQ(ORV_OK, orv_obsd_read_res_t_unmarshall(ra.data_in.data(), in_end, &rr, &next));
    ASSERT_EQ(data.size(), rr.length);
    EXPECT_EQ(data, bytes(next, next + rr.length));
    /* The returned attribute block follows the data bytes read. */
    EXPECT_EQ(hex("00000020 00000002 0003 0001 0008 0102030405060708 0004 0001 0008 1112131415161718"),
              bytes(next + rr.length, in_end));
    orv_sm_attr_set_t got;
    orv_sm_attr_set_init(&got);
    orv_stor_obj_id_t addressed = {7, obj, grp};
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_ips_t_unmarshall(next + rr.length + 4, in_end, &addressed, ORV_STOR_OBJ_TYPE_OBJ,
                                                        &spec, &got, nullptr));
    ASSERT_NE(nullptr, got.u.obj.common.v1);
    EXPECT_EQ(0x0102030405060708ull, got.u.obj.common.v1->conf_proximity_key);
    EXPECT_EQ(0x1112131415161718ull, got.u.obj.common.v1->sec_cap_ver);
    orv_sm_attr_set_free(&got);

    /* GETATTR answers the same attributes alone. */
    orv_obsd_wire_data_t ga = cmd(ORV_OBSD_GETATTR);
    ga.args.getattr.obj_id = {0, grp, obj};
    ga.get_attr_list_length = (uint32_t)get_list.size();
    answer gaa = run(ga, get_list, 8 + 2 * 272, versioned);
    ASSERT_EQ(0, gaa.status);
    EXPECT_EQ(hex("00000020 00000002 0003 0001 0008 0102030405060708 0004 0001 0008 1112131415161718"),
              gaa.data_in);
    /* A list that names the pages again (whole, then one attribute of
     * one) answers each attribute once. */
    const bytes again_list = hex("00000004 0003FFFF 0004FFFF 0003FFFF 00040001");
    orv_obsd_wire_data_t ga_again = ga;
    ga_again.get_attr_list_length = (uint32_t)again_list.size();
    answer twice = run(ga_again, again_list, 8 + 2 * 272, versioned);
    ASSERT_EQ(0, twice.status);
    EXPECT_EQ(gaa.data_in, twice.data_in);

    /* REMOVE, then the object is gone. */
    orv_obsd_wire_data_t rm = cmd(ORV_OBSD_REMOVE);
    rm.args.remove.obj_id = {0, grp, obj};
    answer rma = run(rm, {}, 16, versioned);
    ASSERT_EQ(0, rma.status);
    orv_obsd_remove_res_t rmr{};
    EXPECT_EQ(ORV_OK,
              orv_obsd_remove_res_t_unmarshall(rma.data_in.data(), rma.data_in.data() + rma.data_in.size(), &rmr, nullptr));
    answer again = run(ga, get_list, 8 + 2 * 272, versioned);
    EXPECT_EQ(1, again.status);
    EXPECT_EQ(hex("02 22"), again.sense);
}

/* Setting an object's length attribute sets the length of its bytes:
 * shorter cuts them, longer extends them with zeros, beyond the largest
 * object is refused and changes nothing. */
TEST_F(ObsdLoopback, ALengthSetCutsOrExtendsTheObjectsBytes)
{
    uint32_t grp = 0;
    uint64_t obj = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    bytes data(100);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i + 1);
    orv_obsd_wire_data_t w = cmd(ORV_OBSD_WRITE);
    w.args.write.obj_id = {0, grp, obj};
    w.args.write.length = data.size();
    w.set_attr_list_length = w.get_attr_list_length = 4;
    bytes dout = data;
    dout.insert(dout.end(), 8, 0);
    ASSERT_EQ(0, run(w, dout, 64).status);

    /* The object's bytes as a read of up to 400 of them returns them. */
    auto contents = [&]() {
        orv_obsd_wire_data_t r = read_cmd(grp, obj, 0, 400);
        answer ra = run(r, hex("00000000"), 4 + 400 + 8);
        EXPECT_EQ(0, ra.status);
        orv_obsd_read_res_t rr{};
        const uint8_t *next = nullptr;
        if (orv_obsd_read_res_t_unmarshall(ra.data_in.data(), ra.data_in.data() + ra.data_in.size(), &rr, &next) !=
            ORV_OK)
            return bytes{0xee};
        return bytes(next, next + rr.length);
    };
    auto length_list = [&](orv_uint64_t length) {
        orv_sm_attr_set_t set;
        orv_sm_attr_set_init(&set);
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        orv_sm_attr_obj_common_v1_t *rec = nullptr;
        EXPECT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&rec));
        set.u.obj.common_vers = 1;
        set.u.obj.common.v1 = rec;
        rec->rsrc_length = length;
        rec->valid_attrs = rec->mod_attrs = 1u << 3;
        orv_uint32_t size = 0, written = 0;
        EXPECT_EQ(ORV_OK, orv_sm_attr_set_t_get_size_to_ips(&set, &size));
        bytes list(size);
        EXPECT_EQ(ORV_OK, orv_sm_attr_set_ips_t_marshall(&set, list.data(), &written));
        list.resize(written);
        orv_sm_attr_set_free(&set);
        return list;
    };
    auto set_length = [&](orv_uint64_t length) {
        bytes list = length_list(length);
        orv_obsd_wire_data_t sa = cmd(ORV_OBSD_SETATTR);
        sa.args.setattr.obj_id = {0, grp, obj};
        sa.set_attr_list_length = (uint32_t)list.size();
        sa.get_attr_list_length = 4;
        list.insert(list.end(), 4, 0);
        return run(sa, list, 64);
    };
    struct {
        orv_uint64_t length;
        size_t kept; /* of the written bytes */
        size_t zeros; /* after them */
    } cases[] = {{100, 100, 0}, {60, 60, 0}, {200, 60, 140}, {0, 0, 0}, {30, 0, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        answer a = set_length(c.length);
        ASSERT_EQ(0, a.status);
        bytes want(data.begin(), data.begin() + (long)c.kept);
        want.insert(want.end(), c.zeros, 0);
        EXPECT_EQ(want, contents());
    }
    /* Past the largest object: refused, the bytes stay. */
    EXPECT_EQ(hex("02 23"), set_length((1ull << 40) + 1).sense);
    EXPECT_EQ(bytes(30, 0), contents());
    /* A length a write carries counts once its data is in: 10 bytes at 5,
     * then the cut to 12. */
    bytes list = length_list(12);
    orv_obsd_wire_data_t wl = cmd(ORV_OBSD_WRITE);
    wl.args.write.obj_id = {0, grp, obj};
    wl.args.write.starting_byte = 5;
    wl.args.write.length = 10;
    wl.set_attr_list_length = (uint32_t)list.size();
    wl.get_attr_list_length = 4;
    bytes wout(data.begin(), data.begin() + 10);
    wout.insert(wout.end(), list.begin(), list.end());
    wout.insert(wout.end(), 4, 0);
    ASSERT_EQ(0, run(wl, wout, 64).status);
    bytes want(5, 0);
    want.insert(want.end(), data.begin(), data.begin() + 7);
    EXPECT_EQ(want, contents());
}

/* Each refusal of a capability or a command, with its sense. */
TEST_F(ObsdLoopback, RefusalsAnswerWithTheirSense)
{
    uint32_t grp = 0;
    uint64_t obj = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    orv_obsd_wire_data_t r = read_cmd(grp, obj, 100, 50);
    const bytes get_none = hex("00000000");
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t past = (uint64_t)(now.tv_sec - 10) * 1000000000ull;
    cap_spec expired, other_group, other_object, no_read, range;
    expired.expires = past;
    other_group.grp = grp + 1;
    other_object.obj = obj + 1;
    no_read.perm = ~ORV_SIM_OSD_PERM_READ;
    range.range_off = 0;
    range.range_len = 120;
    const uint8_t bad_key[20] = {1};
    struct {
        const char *what;
        cap_spec cap;
        const uint8_t *key;
        uint8_t ascq;
    } cases[] = {
        {"bad MAC", cap_spec(), bad_key, ORV_SIM_OSD_ASCQ_BAD_MAC},
        {"expired", expired, nullptr, ORV_SIM_OSD_ASCQ_EXPIRED},
        {"other group", other_group, nullptr, ORV_SIM_OSD_ASCQ_OTHER_OBJECT},
        {"other object", other_object, nullptr, ORV_SIM_OSD_ASCQ_OTHER_OBJECT},
        {"no read permission", no_read, nullptr, ORV_SIM_OSD_ASCQ_PERMISSION},
        {"outside the data range", range, nullptr, ORV_SIM_OSD_ASCQ_RANGE},
    };
    for (const auto &c : cases) {
        answer a = run(r, get_none, 64, c.cap, c.key);
        EXPECT_EQ(ORV_OK, a.rc) << c.what;
        EXPECT_EQ(1, a.status) << c.what;
        EXPECT_EQ((bytes{2, c.ascq}), a.sense) << c.what;
    }
    /* Within the range it is served (nothing written: 0 bytes read). */
    range.range_len = 150;
    answer ok = run(r, get_none, 64, range);
    EXPECT_EQ(0, ok.status);
    EXPECT_EQ(hex("00000000 00000004 00000000"), ok.data_in);

    /* Commands on what does not exist, and a group that is not empty. */
    orv_obsd_wire_data_t missing = r;
    missing.args.read.obj_id.obj_id = obj + 1;
    EXPECT_EQ(hex("02 22"), run(missing, get_none, 64).sense);
    missing.args.read.obj_id.grp_id = grp + 1;
    EXPECT_EQ(hex("02 1f"), run(missing, get_none, 64).sense);
    orv_obsd_wire_data_t rg = cmd(ORV_OBSD_REMOVE_GROUP);
    rg.args.remove_group.group = grp;
    EXPECT_EQ(hex("02 20"), run(rg, {}, 0).sense);

    /* Data far past the largest object. */
    orv_obsd_wire_data_t far = cmd(ORV_OBSD_WRITE);
    far.args.write.obj_id = {0, grp, obj};
    far.args.write.starting_byte = 1ull << 40;
    far.args.write.length = 4;
    far.set_attr_list_length = far.get_attr_list_length = 4;
    EXPECT_EQ(hex("02 23"), run(far, hex("01020304 00000000 00000000"), 64).sense);

    /* A set list that runs past its bytes changes nothing. */
    orv_obsd_wire_data_t sa = cmd(ORV_OBSD_SETATTR);
    sa.args.setattr.obj_id = {0, grp, obj};
    bytes bad_list = hex("00000001 0003 0001 0008 0102");
    sa.set_attr_list_length = (uint32_t)bad_list.size();
    EXPECT_EQ(hex("02 02"), run(sa, bad_list, 64).sense);
}

/* Once a manager gives an object a capability version (as it does before
 * it copies the object elsewhere), only capabilities of that version
 * reach it, a write's data as well as a read; before, any version does. */
TEST_F(ObsdLoopback, AnObjectsCapabilityVersionShutsOutTheOthers)
{
    uint32_t grp = 0;
    uint64_t obj = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    const orv_obsd_wire_data_t r = read_cmd(grp, obj, 0, 4);
    orv_obsd_wire_data_t w = cmd(ORV_OBSD_WRITE);
    w.args.write.obj_id = {0, grp, obj};
    w.args.write.length = 4;
    w.set_attr_list_length = w.get_attr_list_length = 4;
    const bytes get_none = hex("00000000"), write_out = hex("01020304 00000000 00000000");
    cap_spec v0, v5, v6;
    v5.cap_version = 5;
    v6.cap_version = 6;
    EXPECT_EQ(0, run(r, get_none, 64, v6).status) << "no version yet: any";
    char line[96];
    snprintf(line, sizeof line, "objcapver %u %llu 5", (unsigned)grp, (unsigned long long)obj);
    ASSERT_TRUE(dev_->script(line));
    const struct {
        const char *what;
        const orv_obsd_wire_data_t &cmd;
        const bytes &dout;
        const cap_spec &cap;
        bytes sense;
    } cases[] = {
        {"read, version 0", r, get_none, v0, hex("02 0c")},
        {"read, a later version", r, get_none, v6, hex("02 0c")},
        {"write, version 0", w, write_out, v0, hex("02 0c")},
        {"write, the object's version", w, write_out, v5, {}},
        {"read, the object's version", r, get_none, v5, {}},
    };
    for (const auto &c : cases) {
        const answer a = run(c.cmd, c.dout, 64, c.cap);
        EXPECT_EQ(ORV_OK, a.rc) << c.what;
        EXPECT_EQ(c.sense.empty() ? 0 : 1, a.status) << c.what;
        EXPECT_EQ(c.sense, a.sense) << c.what;
    }
    /* The refused write left nothing: the bytes are the second write's. */
    const answer a = run(r, get_none, 64, v5);
    ASSERT_EQ(0, a.status);
    EXPECT_EQ(hex("00000004 01020304 00000004 00000000"), a.data_in);
}
/* Every command of the set, from its writer, answered in the layout its
 * reader takes (the device's answers to the bucket and map commands are
 * fixed ones). */
TEST_F(ObsdLoopback, EveryCommandIsAnsweredInItsLayout)
{
    uint32_t grp = 0, grp2 = 0;
    uint64_t obj = 0, obj2 = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    ASSERT_NO_FATAL_FAILURE(make_object(&grp2, &obj2));
    const orv_obsd_obj_id_t id = {0, grp, obj};
    const bytes lists = hex("00000000 00000000"), none;
    const bytes data = hex("0102030405060708"), empty_list = hex("00000000");
    bytes data_lists = data;
    data_lists.insert(data_lists.end(), lists.begin(), lists.end());
    bytes groups = hex("00000001");
    groups.resize(8);
    orv_obsd_put32(groups.data() + 4, grp2);
    bytes groups_set = groups;
    groups_set.insert(groups_set.end(), 4, 0);
    struct row {
        orv_obsd_action_t action;
        std::function<void(orv_obsd_wire_data_t &)> fill;
        const bytes &dout;
    };
    const std::vector<row> rows = {
        {ORV_OBSD_WRITE, [&](auto &w) { w.args.write.obj_id = id, w.args.write.length = 8; }, data_lists},
        {ORV_OBSD_APPEND, [&](auto &w) { w.args.append.group = grp, w.args.append.object = obj, w.args.append.length = 8; }, data_lists},
        {ORV_OBSD_XOR_WRITE, [&](auto &w) { w.args.xor_write.obj_id = id, w.args.xor_write.starting_byte = 8, w.args.xor_write.length = 8; }, data_lists},
        {ORV_OBSD_WRX, [&](auto &w) { w.args.wrx.obj_id = id, w.args.wrx.length = 8; }, data_lists},
        {ORV_OBSD_SETATTR, [&](auto &w) { w.args.setattr.obj_id = id; }, lists},
        {ORV_OBSD_GETATTR, [&](auto &w) { w.args.getattr.obj_id = id; }, lists},
        {ORV_OBSD_CLEAR, [&](auto &w) { w.args.clear.obj_id = id, w.args.clear.length = 2; }, lists},
        {ORV_OBSD_READ, [&](auto &w) { w.args.read.obj_id = id, w.args.read.length = 16; }, lists},
        {ORV_OBSD_LIST, [&](auto &w) { w.args.list.group = grp, w.args.list.max_entries = 10; }, lists},
        {ORV_OBSD_LIST_MARKED, [&](auto &w) { w.args.list_marked = {grp, 10, 0}; }, none},
        {ORV_OBSD_READ_MAP, [&](auto &w) { w.args.read_map = {id, 0, 4, 0, 0}; }, none},
        {ORV_OBSD_DIFF_READ, [&](auto &w) { w.args.diff_read = {id, id, 0, 4, 0}; }, none},
        {ORV_OBSD_MOVE_SPACE, [&](auto &w) { w.args.move_space = {1, 2, 100, 0}; }, none},
        {ORV_OBSD_COMMIT_BUCKET, [&](auto &w) { w.args.commit_bucket = {1, 2, 0}; }, none},
        {ORV_OBSD_GET_ERRORS, [&](auto &w) { w.args.get_errors = {0}; }, none},
        {ORV_OBSD_CLEAR_ERROR, [&](auto &w) { w.args.clear_error = {id, 0}; }, none},
        {ORV_OBSD_CLONE, [&](auto &w) { w.args.clone.obj_id = id, w.args.clone.dest_group = grp2; }, lists},
        {ORV_OBSD_CLONE_GROUP, [&](auto &w) { w.args.clone_group.group = grp; }, lists},
        {ORV_OBSD_CREATE_MULTI, [&](auto &w) { w.args.create_multi.object = 0x777; }, groups_set},
        {ORV_OBSD_SETATTR_MULTI, [&](auto &w) { w.args.setattr_multi.obj_id = 0x777; }, groups_set},
        {ORV_OBSD_CLONE_MULTI, [&](auto &w) { w.args.clone_multi.obj_id = id; }, groups},
        {ORV_OBSD_REPLACE, [&](auto &w) {
             w.args.replace.group_one = w.args.replace.group_two = grp2;
             w.args.replace.object_one = 0x777, w.args.replace.object_two = obj2;
         }, lists},
        {ORV_OBSD_REMOVE_GROUP, [&](auto &w) { w.args.remove_group.group = 0x4242; }, none},
        {ORV_OBSD_REINITIALIZE, [&](auto &w) { w.args.reinitialize.options = 0; }, empty_list},
    };
    std::map<int, answer> answers;
    for (const auto &r : rows) {
        orv_obsd_wire_data_t w = cmd(r.action);
        r.fill(w);
        /* The list lengths the data-out carries. */
        if (&r.dout == &lists || &r.dout == &data_lists) {
            w.set_attr_list_length = r.action == ORV_OBSD_GETATTR || r.action == ORV_OBSD_READ ? 0 : 4;
            w.get_attr_list_length = 4;
            if (r.action == ORV_OBSD_LIST) {
                w.filter_length = 4;
                w.get_attr_list_length = 4;
            }
        } else if (&r.dout == &groups || &r.dout == &groups_set) {
            /* CREATE_MULTI's length leaves the count word out. */
            w.group_list_length = r.action == ORV_OBSD_CREATE_MULTI ? 4 : 8;
            w.set_attr_list_length = &r.dout == &groups_set ? 4 : 0;
        } else if (r.action == ORV_OBSD_REINITIALIZE) {
            w.set_attr_list_length = 4;
        }
        if (r.action == ORV_OBSD_REMOVE_GROUP) {
            /* A group of its own, so that it can go. */
            orv_obsd_wire_data_t cg = cmd(ORV_OBSD_CREATE_GROUP);
            cg.args.create_group.group = 0x4242;
            cg.set_attr_list_length = cg.get_attr_list_length = 4;
            ASSERT_EQ(0, run(cg, lists, 64).status);
        }
        answer a = run(w, r.dout, 4096);
        const char *name = orv_obsd_cdb_layout(r.action)->name;
        ASSERT_EQ(ORV_OK, a.rc) << name;
        ASSERT_EQ(0, a.status) << name << " sense " << (a.sense.size() == 2 ? a.sense[1] : -1);
        EXPECT_GE(a.data_in.size(), orv_obsd_res_param_length(r.action)) << name;
        orv_obsd_cmd_res_t res;
        memset(&res, 0, sizeof res);
        EXPECT_EQ(ORV_OK, orv_obsd_res_reader(r.action)(a.data_in.data(), a.data_in.data() + a.data_in.size(), &res,
                                                         nullptr))
            << name;
        answers[r.action] = a;
    }
    /* What some of them did: WRX returns the old bytes XOR the new ones
     * (the same: zeros); APPEND went after the 8 bytes written; LIST names
     * the object; READ sees the data XORed and cleared; CREATE_MULTI kept
     * its number; the map has one 16-byte entry. */
    EXPECT_EQ(hex("00000008 0000000000000000 0000000000000000 00000004 00000000"), answers[ORV_OBSD_WRX].data_in);
    EXPECT_EQ(hex("00000008 0000000000000008 00000004 00000000"), answers[ORV_OBSD_APPEND].data_in);
    /* One object entry, its (empty) attribute set after it. */
    const bytes &list = answers[ORV_OBSD_LIST].data_in;
    ASSERT_EQ(28u, list.size());
    EXPECT_EQ(1u, orv_obsd_get32(list.data() + 8));
    EXPECT_EQ(1u, orv_obsd_get32(list.data() + 12));
    EXPECT_EQ(obj, orv_obsd_get64(list.data() + 16));
    EXPECT_EQ(hex("00000010 0000030405060708 0000000000000000 00000004 00000000"), answers[ORV_OBSD_READ].data_in);
    EXPECT_EQ(hex("0000000000000777"), answers[ORV_OBSD_CREATE_MULTI].data_in);
    EXPECT_EQ(hex("0000000000000000 00000010 00000000 0000000000000000 00000010"),
              answers[ORV_OBSD_READ_MAP].data_in);
    /* After REINITIALIZE nothing is left. */
    orv_obsd_wire_data_t g = cmd(ORV_OBSD_GETATTR);
    g.args.getattr.obj_id = id;
    g.get_attr_list_length = 4;
    EXPECT_EQ(hex("02 1f"), run(g, hex("00000000"), 64).sense);
}

/* A device scripted lost fails commands and logins and, restored, serves
 * its objects again; a killed and restarted one serves empty. */
TEST_F(ObsdLoopback, LostDevicesComeBackWithTheirObjectsKilledOnesEmpty)
{
    uint32_t grp = 0;
    uint64_t obj = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    orv_obsd_wire_data_t g = cmd(ORV_OBSD_GETATTR);
    g.args.getattr.obj_id = {0, grp, obj};
    g.get_attr_list_length = 4;
    const bytes get_none = hex("00000000");

    ASSERT_TRUE(dev_->script("lose"));
    EXPECT_NE(ORV_OK, run(g, get_none, 64).rc);
    orv_obsd_close_static_ips_session();
    orv_net_addr_t a{};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = orv_net_swap32(0x7f000001);
    a.u.ipv4.port = orv_net_swap16(dev_->port());
    EXPECT_NE(ORV_OK, orv_obsd_open_static_ips_session(&a, &sid_));

    ASSERT_TRUE(dev_->script("restore"));
    ASSERT_NO_FATAL_FAILURE(login());
    answer back = run(g, get_none, 64);
    ASSERT_EQ(ORV_OK, back.rc);
    EXPECT_EQ(0, back.status);
    EXPECT_EQ(hex("00000004 00000000"), back.data_in);

    orv_obsd_close_static_ips_session();
    dev_->kill();
    ASSERT_TRUE(dev_->start(ORV_SIM_OSD_PROGRAM, {{ORV_SIM_OSD_SECRET_KEY, kSecret}}));
    ASSERT_NO_FATAL_FAILURE(login());
    EXPECT_EQ(hex("02 1f"), run(g, get_none, 64).sense);
}

/* A reset device is as a fresh process would be: the session it had
 * aborted, logins taken again after a loss, no fault left, its objects
 * gone and the next group and object given the first numbers again. */
TEST_F(ObsdLoopback, AResetDeviceIsAsAFreshOne)
{
    uint32_t grp = 0, grp2 = 0;
    uint64_t obj = 0, obj2 = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    orv_obsd_wire_data_t g = cmd(ORV_OBSD_GETATTR);
    g.args.getattr.obj_id = {0, grp, obj};
    g.get_attr_list_length = 4;
    const bytes get_none = hex("00000000");
    ASSERT_EQ(0, run(g, get_none, 64).status);

    ASSERT_TRUE(dev_->script("status 2"));
    ASSERT_TRUE(dev_->script("refuse 5 3 0"));
    ASSERT_TRUE(dev_->script("delay 20"));
    ASSERT_TRUE(dev_->script("reset"));
    EXPECT_NE(ORV_OK, run(g, get_none, 64).rc) << "the session outlived the reset";
    orv_obsd_close_static_ips_session();
    ASSERT_NO_FATAL_FAILURE(login());
    EXPECT_EQ(hex("02 1f"), run(g, get_none, 64).sense) << "the group outlived the reset";

    ASSERT_TRUE(dev_->script("lose"));
    ASSERT_TRUE(dev_->script("reset"));
    orv_obsd_close_static_ips_session();
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(make_object(&grp2, &obj2));
    EXPECT_EQ(grp, grp2);
    EXPECT_EQ(obj, obj2);
    answer a = run(g, get_none, 64);
    ASSERT_EQ(ORV_OK, a.rc);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(hex("00000004 00000000"), a.data_in);
}

/* Scripted answers: status and sense, short and cut data-in, a flipped
 * byte, a delay; clear undoes them; an unknown line is refused. */
TEST_F(ObsdLoopback, ScriptedFaultsShapeTheAnswers)
{
    uint32_t grp = 0;
    uint64_t obj = 0;
    ASSERT_NO_FATAL_FAILURE(make_object(&grp, &obj));
    orv_obsd_wire_data_t w = cmd(ORV_OBSD_WRITE);
    w.args.write.obj_id = {0, grp, obj};
    w.args.write.length = 8;
    w.set_attr_list_length = w.get_attr_list_length = 4;
    ASSERT_EQ(0, run(w, hex("0102030405060708 00000000 00000000"), 64).status);
    orv_obsd_wire_data_t r = read_cmd(grp, obj, 0, 8);
    const bytes get_none = hex("00000000");
    const bytes whole = hex("00000008 0102030405060708 00000004 00000000");

    struct {
        const char *line;
        uint8_t status;
        bytes sense, data_in;
    } cases[] = {
        {"status 2", 2, {}, whole},
        {"sense 3 0", 1, hex("0300"), whole},
        {"short 6", 0, {}, hex("00000008 0102")},
        {"residual 5", 0, {}, hex("00000008 0102030405060708 000000")},
        {"flip 4", 0, {}, hex("00000008 fe02030405060708 00000004 00000000")},
        {"delay 50", 0, {}, whole},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(dev_->script(c.line)) << c.line;
        answer a = run(r, get_none, 64);
        ASSERT_EQ(ORV_OK, a.rc) << c.line;
        EXPECT_EQ(c.status, a.status) << c.line;
        if (!c.sense.empty()) {
            EXPECT_EQ(c.sense, a.sense) << c.line;
        }
        EXPECT_EQ(c.data_in, a.data_in) << c.line;
        ASSERT_TRUE(dev_->script("clear"));
    }
    EXPECT_FALSE(dev_->script("explode"));
    EXPECT_FALSE(dev_->script("status 300"));
    EXPECT_EQ(whole, run(r, get_none, 64).data_in);
}

/* N devices are N processes on ports of their own, each its own store. */
TEST_F(ObsdLoopback, DevicesAreProcessesOnPortsOfTheirOwn)
{
    orv_sim_osd_proc more[3];
    std::set<uint16_t> ports = {dev_->port()};
    for (auto &d : more) {
        ASSERT_TRUE(d.start(ORV_SIM_OSD_PROGRAM, {{ORV_SIM_OSD_SECRET_KEY, kSecret}}));
        ports.insert(d.port());
    }
    EXPECT_EQ(4u, ports.size());
    for (auto &d : more)
        EXPECT_EQ(0, d.stop());
}

} // namespace orv_obsd_loopback_test
