/*
 * Attributes of the virtual object: getattr from one attribute-storing
 * component with the map's own answers merged in, and the setattr over
 * all of them (every usable component for a set length).
 */
#include "storage/sam/orv_sam_attr.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_attr_test {

using namespace orv_test_sam;

// Checks which components an attribute request is sent to and how their answers are merged with
// what the map already knows. A test shapes the map through make_map and the component array,
// scripts answers per device id, then makes the call and inspects the recorded commands. The
// getattr helper clears its arguments and result on each call, but the spec and the received
// attribute set persist through the test. The set owns the groups it receives, and TearDown frees
// it before the module is shut down.
class SamAttr : public SamTest {
protected:
    void SetUp() override
    {
        SamTest::SetUp();
        orv_sm_attr_spec_init(&spec);
        spec.type = ORV_STOR_OBJ_TYPE_OBJ;
        orv_sm_attr_set_init(&got);
        got.type = ORV_STOR_OBJ_TYPE_OBJ;
    }
    void TearDown() override
    {
        orv_sm_attr_set_free(&got);
        SamTest::TearDown();
    }
    orv_status_t getattr()
    {
        memset(&ga, 0, sizeof ga);
        ga.obj_id = {kObjDev, 0x55, 0x44};
        ga.get_attributes = &spec;
        memset(&gr, 0, sizeof gr);
        gr.attributes = &got;
        return _orv_sam_getattr(0, realm, &ga, &sec, nullptr, nullptr, nullptr, 0, &gr, nullptr, 0);
    }
    orv_sm_attr_spec_t spec;
    orv_sm_attr_set_t got;
    orv_sam_getattr_args_t ga;
    orv_sam_getattr_res_t gr;
};

TEST_F(SamAttr, TheAggregationGroupComesFromTheMap)
{
    make_map(ORV_AGG_TYPE_RAID5_LEFT, 3);
    spec.u.obj.agg_max_vers = 1;
    // Asks for three attributes of the group, one bit each. The fake device supplies none of them,
    // so the type, state and valid bits checked below can come from the map only.
    spec.u.obj.agg = 0x7;
    ASSERT_EQ(ORV_OK, getattr());
    ASSERT_EQ(1u, dev.cmds.size());
    EXPECT_EQ(ORV_OBSD_GETATTR, dev.cmds[0].action);
    ASSERT_NE(nullptr, got.u.obj.agg.v1);
    EXPECT_EQ(ORV_AGG_TYPE_RAID5_LEFT, got.u.obj.agg.v1->type);
    EXPECT_EQ(1u, got.u.obj.agg.v1->avail_state);
    EXPECT_EQ(0x7u, got.u.obj.agg.v1->valid_attrs);
    /* The component is not asked for the group. */
    orv_sm_attr_spec_t sent;
    // The translation of the caller's spec into the one for the component clears the version and
    // the bits of the aggregation group.
    ASSERT_EQ(ORV_OK, orv_sam_attr_user_attr_spec_to_obsd_attr_spec(nullptr, &spec, &sent));
    EXPECT_EQ(0u, sent.u.obj.agg_max_vers);
    EXPECT_EQ(0u, sent.u.obj.agg);
}

TEST_F(SamAttr, TheCommonLengthComesFromTheShadowGroupWhichIsReleased)
{
    // Makes the device answer with a shadow group holding a length of 777, and no common group.
    dev.answers[comps[0].dev_id].shadow_length = true;
    spec.u.obj.common_max_vers = 1;
    // Bit 3 stands for the length in the common group.
    spec.u.obj.common = 1u << 3;
    ASSERT_EQ(ORV_OK, getattr());
    ASSERT_NE(nullptr, got.u.obj.common.v1);
    EXPECT_EQ(777u, got.u.obj.common.v1->rsrc_length);
    EXPECT_TRUE(got.u.obj.common.v1->valid_attrs & (1u << 3));
    // Once the length is moved over, the shadow group must be gone and its version reset, or the
    // caller would see an attribute group it did not ask for.
    EXPECT_EQ(nullptr, got.u.obj.shadow.v1);
    EXPECT_EQ(0u, got.u.obj.shadow_vers);
}

TEST_F(SamAttr, TheGetattrGoesToTheFirstUsableComponentOfTheNodesReadOrder)
{
    // The RAID 5 map is tried in the order 2, 0, 1, 3. Component 0 is down, so 2 answers first;
    // with 2 down as well, 0 is skipped and 1 answers. Position 3 has no component in this map.
    fix_raid1_read_order({2, 0, 1, 3});
    make_map(ORV_AGG_TYPE_RAID5_LEFT, 3);
    comps[0].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    ASSERT_EQ(ORV_OK, getattr());
    ASSERT_EQ(1u, dev.cmds.size());
    EXPECT_EQ(comps[2].dev_id, dev.cmds[0].dev_id);
    comps[2].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    ASSERT_EQ(ORV_OK, getattr());
    ASSERT_EQ(2u, dev.cmds.size());
    EXPECT_EQ(comps[1].dev_id, dev.cmds[1].dev_id);
    /* No usable attribute-storing component at all. */
    for (auto &c : comps)
        c.avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    EXPECT_EQ(ORV_E_SAM_NO_ASC, getattr());
}

TEST_F(SamAttr, SixAttributeStoringComponentsWarnAndAskAnAvailableOne)
{
    make_map(ORV_AGG_TYPE_RAID1, 6);
    // Only the last component stays usable, so the expected target does not depend on the read
    // order in force, which this test does not fix.
    for (int i = 0; i < 5; i++)
        comps[i].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, getattr());
    EXPECT_TRUE(log.syslog_has("orv_sam_obsd_getattr: number of ASCs greater than expected."));
    ASSERT_EQ(1u, dev.cmds.size());
    EXPECT_EQ(comps[5].dev_id, dev.cmds[0].dev_id);
}

TEST_F(SamAttr, ASetattrOverThreeComponentsSumsTheirCapacityChanges)
{
    make_map(ORV_AGG_TYPE_SIMPLE, 3);
    comps[1].comp_flags = 0; /* not attribute-storing: not asked */
    dev.answers[comps[0].dev_id].capacity = 10;
    dev.answers[comps[2].dev_id].capacity = 30;
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
    set.u.obj.common_vers = 1;
    // Bit 7 is not the length, so the request goes to attribute-storing components only, here 0
    // and 2.
    set.u.obj.common.v1->mod_attrs = 1u << 7;
    orv_sam_setattr_args_t sa{};
    sa.obj_id = {kObjDev, 0x55, 0x44};
    sa.set_attributes = &set;
    orv_sam_setattr_res_t sr{};
    ASSERT_EQ(ORV_OK, _orv_sam_setattr(ORV_SAM_FLAG_RETURN_FAILURES | ORV_SAM_FLAG_CAPACITY_DELTAS, realm, &sa, &sec,
                                       nullptr, nullptr, nullptr, 0, &sr));
    EXPECT_EQ(2u, dev.cmds.size());
    // The total is 10 + 30. The list of changes keeps one slot per component of the map, in map
    // order, with 0 for the one not asked; its size is in bytes, 3 * 8 = 24.
    EXPECT_EQ(40u, sr.capacity_used_change);
    ASSERT_EQ(3u, sr.deltas.count);
    EXPECT_EQ(24u, sr.deltas.size);
    EXPECT_EQ(10u, sr.deltas.data[0]);
    EXPECT_EQ(0u, sr.deltas.data[1]);
    EXPECT_EQ(30u, sr.deltas.data[2]);
    // The list of changes was allocated for the result and has to be released by the caller.
    orv_sam_setattr_res_t_free(&sr);
    orv_sm_attr_set_free(&set);
}

TEST_F(SamAttr, ASetLengthOverMoreComponentsThanTheCommandRecordsAtStartCompletes)
{
    /* Twelve components: more than the inline slots and than the eight
     * command records the freelist starts with; asynchronous. */
    make_map(ORV_AGG_TYPE_RAID1, 12);
    // Only the first two components store attributes. All twelve must still be sent the command,
    // because a length concerns the data on each of them.
    for (int i = 2; i < 12; i++)
        comps[i].comp_flags = 0;
    dev.async = true;
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
    set.u.obj.common_vers = 1;
    set.u.obj.common.v1->mod_attrs = set.u.obj.common.v1->valid_attrs = 1u << 3;
    set.u.obj.common.v1->rsrc_length = 8192;
    orv_sam_setattr_args_t sa{};
    sa.obj_id = {kObjDev, 0x55, 0x44};
    sa.set_attributes = &set;
    orv_sam_set_length_res_t sr{};
    call_result r;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_sam_set_length(0, realm, &sa, &sec, record_completion, &r, 0, &sr));
    // The call copies the length out of the set into the caller's arguments.
    EXPECT_EQ(8192u, sa.new_length);
    EXPECT_EQ(12u, dev.cmds.size());
    // Twelve command completions have to collapse into a single call of the caller's callback.
    fire_all();
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(ORV_OK, r.status);
    EXPECT_TRUE(orv_list_dl_isempty(&orv_sam_tracking_list));
    // Freed after the commands have completed, since the request refers to the set until then.
    orv_sm_attr_set_free(&set);
    /* Without a length in the set: 1809. */
    orv_sm_attr_set_t none;
    orv_sm_attr_set_init(&none);
    sa.set_attributes = &none;
    EXPECT_EQ(ORV_E_SAM_NO_LENGTH, orv_sam_set_length(0, realm, &sa, &sec, nullptr, nullptr, 0, &sr));
}

} // namespace orv_sam_attr_test
