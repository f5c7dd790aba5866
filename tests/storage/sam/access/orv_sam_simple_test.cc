/*
 * The simple-object path: zero-filled short reads, cluster tags, writes
 * that send no attribute set, short writes that fail, and the access
 * flags as OSD options and command flags.
 */
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"

namespace orv_sam_simple_test {

using namespace orv_test_sam;

class SamSimple : public SamTest {};

TEST_F(SamSimple, AShortReadIsZeroFilledAndReportedWhole)
{
    dev.answers[comps[0].dev_id].returned = 1000;
    std::vector<orv_uint8_t> b(4096, 0xee);
    /* Three entries, the hole starting inside the first. */
    orv_sg_entry_t e[3] = {{b.data(), 1500, &e[1]}, {b.data() + 1500, 1500, &e[2]}, {b.data() + 3000, 1096, nullptr}};
    orv_sam_read_args_t ra{};
    ra.obj_id = {kObjDev, 0x55, 0x44};
    orv_sam_read_res_t rr{};
    ASSERT_EQ(ORV_OK, _orv_sam_read(0, realm, &ra, &sec, e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0));
    EXPECT_EQ(4096u, rr.bytes_read);
    EXPECT_EQ(std::vector<orv_uint8_t>(1000, 0xab), std::vector<orv_uint8_t>(b.begin(), b.begin() + 1000));
    EXPECT_EQ(std::vector<orv_uint8_t>(3096, 0), std::vector<orv_uint8_t>(b.begin() + 1000, b.end()));
    /* The component's id: its device with the object's group and number. */
    ASSERT_EQ(1u, dev.cmds.size());
    EXPECT_EQ(comps[0].dev_id, dev.cmds[0].args.read.obj_id.dev_id);
    EXPECT_EQ(0x44u, dev.cmds[0].args.read.obj_id.grp_id);
    EXPECT_EQ(0x55u, dev.cmds[0].args.read.obj_id.obj_id);
    EXPECT_EQ(0xffffffffu, dev.cmds[0].args.read.prefetch_amount);
    EXPECT_EQ(1u, dev.cmds[0].args.read.cluster_size);
}

/* A RAID 1 read goes to the first normal replica of the node's order,
 * then to any other normal one, in index order. */
TEST_F(SamSimple, ARaid1ReadTakesTheOrdersFirstNormalReplicaThenAnyOther)
{
    fix_raid1_read_order({2, 0, 3, 1});
    struct {
        std::vector<int> unavailable;
        orv_uint32_t replica;
    } cases[] = {
        {{}, 2},
        {{2}, 0},
        {{0, 1, 2, 3}, 4}, /* a fifth replica, which the order does not name */
        {{0, 1, 2, 3, 4}, 0},
    };
    for (auto &c : cases) {
        make_map(ORV_AGG_TYPE_RAID1, 5);
        for (int u : c.unavailable)
            comps[u].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
        dev.cmds.clear();
        std::vector<orv_uint8_t> b(100);
        orv_sg_entry_t e = {b.data(), b.size(), nullptr};
        orv_sam_read_args_t ra{};
        ra.obj_id = {kObjDev, 0x55, 0x44};
        orv_sam_read_res_t rr{};
        (void)_orv_sam_read(0, realm, &ra, &sec, &e, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
        ASSERT_EQ(1u, dev.cmds.size()) << c.replica;
        EXPECT_EQ(comps[c.replica].dev_id, dev.cmds[0].args.read.obj_id.dev_id) << c.replica;
    }
}

TEST_F(SamSimple, ClusterTagsFollowEachOtherAndWrap)
{
    orv_uint16_t first = orv_sam_generate_tag();
    EXPECT_EQ((orv_uint16_t)(first + 1), orv_sam_generate_tag());
    orv_uint16_t t = first;
    while (t != 65535)
        t = orv_sam_generate_tag();
    EXPECT_EQ(0u, orv_sam_generate_tag());
    EXPECT_EQ(1u, orv_sam_generate_tag());
}

TEST_F(SamSimple, AWriteWithAnAttributeSetSendsNoSetList)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_sam_write_args_t wa{};
    wa.obj_id = {kObjDev, 0x55, 0x44};
    wa.offset = 4096;
    wa.set_attributes = &set;
    orv_sam_write_res_t wr{};
    std::vector<orv_uint8_t> b(4096, 1);
    orv_sg_entry_t e = {b.data(), b.size(), nullptr};
    ASSERT_EQ(ORV_OK, _orv_sam_write(0, realm, &wa, &sec, &e, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0));
    ASSERT_EQ(1u, dev.cmds.size());
    EXPECT_EQ(ORV_OBSD_WRITE, dev.cmds[0].action);
    EXPECT_FALSE(dev.cmds[0].has_set_attrs);
    EXPECT_EQ(4096u, dev.cmds[0].args.write.starting_byte);
    EXPECT_EQ(4096u, wr.bytes_written);
}

/* A device that stored fewer bytes than it was sent fails the write, as a
 * component of a striped object does: the caller never sees success for
 * data that is not there. */
TEST_F(SamSimple, AShortWriteFailsAndIsRecordedForTheComponent)
{
    dev.answers[comps[0].dev_id].returned = 1000;
    orv_sam_write_args_t wa{};
    wa.obj_id = {kObjDev, 0x55, 0x44};
    orv_sam_write_res_t wr{};
    std::vector<orv_uint8_t> b(4096, 1);
    orv_sg_entry_t e = {b.data(), b.size(), nullptr};
    EXPECT_EQ(ORV_E_SAM_SHORT_WRITE, _orv_sam_write(ORV_SAM_FLAG_RETURN_FAILURES, realm, &wa, &sec, &e, nullptr,
                                                    nullptr, nullptr, 0, &wr, nullptr, 0));
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_SHORT_WRITE, wr.status);
    ASSERT_EQ(1u, wr.failures.count);
    EXPECT_EQ(comps[0].dev_id, wr.failures.data[0].dev_id);
    EXPECT_EQ(ORV_SAM_OP_WRITE, wr.failures.data[0].stor_op);
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_SHORT_WRITE, wr.failures.data[0].status);
    orv_sam_write_res_t_free(&wr);
}

/* A read of nothing has no list to read into: it is answered without a
 * command (a device would refuse it, and the refusal be reported as the
 * component's failure), its attributes fetched as a getattr fetches them. */
TEST_F(SamSimple, AReadOfNothingSendsNoReadAndReportsNoFailure)
{
    const struct {
        orv_agg_type_t type;
        orv_uint32_t comps;
        bool attrs;
    } cases[] = {
        {ORV_AGG_TYPE_SIMPLE, 1, false}, {ORV_AGG_TYPE_RAID1, 2, false}, {ORV_AGG_TYPE_RAID0, 3, false},
        {ORV_AGG_TYPE_SIMPLE, 1, true},  {ORV_AGG_TYPE_RAID0, 3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << (int)c.type << " attrs " << c.attrs);
        make_map(c.type, c.comps);
        if (c.type == ORV_AGG_TYPE_RAID0)
            map.full_map.layout_hdr.hdr.raid0 = {(orv_uint16_t)c.comps, 65536};
        dev.cmds.clear();
        reports.clear();
        for (const auto &comp : comps)
            dev.answers[comp.dev_id].shadow_length = true; /* whichever the getattr asks */
        orv_sm_attr_spec_t spec;
        orv_sm_attr_spec_init(&spec);
        spec.type = ORV_STOR_OBJ_TYPE_OBJ;
        spec.u.obj.common_max_vers = 1;
        spec.u.obj.common = 1u << 3;
        orv_sm_attr_set_t got;
        orv_sm_attr_set_init(&got);
        got.type = ORV_STOR_OBJ_TYPE_OBJ;
        orv_sam_read_args_t ra{};
        ra.obj_id = {kObjDev, 0x55, 0x44};
        ra.offset = 4096;
        ra.get_attributes = c.attrs ? &spec : nullptr;
        orv_sam_read_res_t rr{};
        rr.attributes = &got;
        EXPECT_EQ(ORV_OK, _orv_sam_read(0, realm, &ra, &sec, nullptr, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0));
        EXPECT_EQ(0u, rr.status);
        EXPECT_EQ(0u, rr.bytes_read);
        EXPECT_TRUE(reports.empty());
        for (const auto &cmd : dev.cmds)
            EXPECT_NE(ORV_OBSD_READ, cmd.action);
        if (c.attrs) {
            ASSERT_NE(nullptr, got.u.obj.common.v1);
            EXPECT_EQ(777u, got.u.obj.common.v1->rsrc_length);
        }
        EXPECT_TRUE(orv_list_dl_isempty(&orv_sam_tracking_list));
        orv_sm_attr_set_free(&got);
        orv_sam_read_res_t_free(&rr);
    }
}

TEST_F(SamSimple, AccessFlagsBecomeOptionsAndCommandFlags)
{
    const struct {
        orv_uint32_t flags;
        orv_uint16_t options;
    } options[] = {
        {0x0, 0x0},       {0x1, 0x200},           {0x1 | 0x2, 0x300},     {0x2, 0x100},
        {0x10, 0x400},    {0x20, 0x1},            {0x8000, 0x10},         {0x1 | 0x10 | 0x20 | 0x8000, 0x611},
    };
    for (const auto &c : options) {
        orv_uint16_t o = 0xffff;
        EXPECT_EQ(ORV_OK, orv_sam_access_flags_to_obsd_options(ORV_SAM_OP_READ, c.flags, &o));
        EXPECT_EQ(c.options, o) << std::hex << c.flags;
    }
    const struct {
        orv_uint32_t flags, cmd_flags;
    } cmd_flags[] = {
        {0x40 | 0x80 | 0x100, 0x40 | 0x80 | 0x100}, {0x4000, 0x200}, {0x400, 0x10}, {0x8, 0x800}, {0x1 | 0x2 | 0x4, 0},
    };
    for (const auto &c : cmd_flags)
        EXPECT_EQ(c.cmd_flags, orv_sam_access_flags_to_cmd_flags(c.flags)) << std::hex << c.flags;
}

} // namespace orv_sam_simple_test
