/*
 * The object utilities' file-manager calls over the whole call chain to
 * two loopback file managers that the loopback realm managers name: the
 * first manager asked is the object's device id with top byte 4, and a
 * redirect is followed to the manager that then answers. The volume of an
 * object comes from its file manager and the realm manager's record of it.
 */
#include <gtest/gtest.h>

#include "common/orv_unicode.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_obj_loopback_test {

constexpr orv_uint64_t FM1 = 0x0400000000000031ull, FM2 = 0x0400000000000012ull;
constexpr orv_stor_obj_id_t OBJ = {0x0200000000000031ull, 9, 5};

class FmUtilObjLoopback : public orv_fm_util_test::realm_fixture {
protected:
    orv_sim_fm_t fm1, fm2;

    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm1.start());
        ASSERT_EQ(ORV_OK, fm2.start());
        realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
        realm.set_addrs(FM2, {orv_sim_loopback(fm2.port())});
        realm.mgmt->state.on = true;
        orv_volume_info_t v{};
        v.vol_id = 7;
        v.pathname[0] = ORV_UNICODE_ENC_ASCII;
        memcpy(v.pathname + 1, "/vol7", 5);
        v.root_obj_id = {0x0200000000000031ull, 2, 5};
        realm.mgmt->state.volumes[7] = v;
    }
    /* The group's volume, as its file manager answers. */
    static orv_sim_fm_answer_t volume_of_group(orv_uint32_t vol)
    {
        orv_sim_fm_answer_t a;
        a.fill = [vol](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
            static_cast<orv_fm_ogroup_info_get_rpc_res_v1_t *>(outs[0])->vol_id = vol;
        };
        return a;
    }
    void TearDown() override
    {
        realm_fixture::TearDown();
        fm1.stop();
        fm2.stop();
    }
    /* 14018 naming to (the read-capability result has a variable size:
     * its mgr_id is filled in the record). */
    static orv_sim_fm_answer_t redirect(orv_uint64_t to)
    {
        orv_sim_fm_answer_t a;
        a.res_status = 14018;
        a.fill = [to](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
            static_cast<orv_fm_obj_get_r_capability_rpc_res_v1_t *>(outs[0])->mgr_id = to;
        };
        return a;
    }
};

TEST_F(FmUtilObjLoopback, TheManagerThatAnswersAfterARedirectIsTheObjectsManager)
{
    fm1.script({redirect(FM2)});
    orv_mgr_id_t mgr = 0;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_fm_mgr_id(&OBJ, nullptr, nullptr, &mgr));
    EXPECT_EQ(FM2, mgr);
    EXPECT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(1u, fm2.requests().size());
}

TEST_F(FmUtilObjLoopback, ManagersThatKeepRedirectingAreLeftAfterThreeRequests)
{
    fm1.set_default(redirect(FM2));
    fm2.set_default(redirect(FM1));
    orv_fm_util_map_ccaps_t mc{};
    EXPECT_EQ(2724, orv_fm_util_obj_get_r_cap(&OBJ, nullptr, nullptr, &mc, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
    EXPECT_EQ(2u, fm1.requests().size());
    EXPECT_EQ(1u, fm2.requests().size());
    EXPECT_EQ(0u, mc.handle);
}

TEST_F(FmUtilObjLoopback, AnObjectsVolumeRecordComesFromTheRealmManager)
{
    fm1.script({redirect(FM2)});
    fm2.script({{}, volume_of_group(7)}); /* the manager's identity, then the group */
    orv_uint32_t vol = 0;
    orv_volume_info_t info;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_volume_info(&OBJ, nullptr, 0, nullptr, &vol, &info));
    EXPECT_EQ(7u, vol);
    EXPECT_EQ(7u, (orv_uint32_t)info.vol_id);
    EXPECT_STREQ("/vol7", (const char *)info.pathname + 1);
    EXPECT_EQ(2u, info.root_obj_id.obj_id);
    orv_volume_info_t_free(&info);

    /* A volume the realm does not hold: no volume id either. */
    fm1.script({volume_of_group(8)});
    EXPECT_NE(ORV_OK, orv_fm_util_obj_get_volume_info(&OBJ, nullptr, FM1, nullptr, &vol, &info));
    EXPECT_EQ(0u, vol);
}

TEST_F(FmUtilObjLoopback, ASnapshotGroupLoadsItsVolumeFromTheRealmManager)
{
    orv_fm_util_snapshot_t snap{};
    orv_fm_util_snapshot_grp_t grp{};
    grp.snapshot = &snap;
    grp.map.vol_id = 7;
    ASSERT_EQ(ORV_OK, orv_fm_util_snapshot_grp_load_volume(&grp, nullptr, nullptr, 0));
    EXPECT_TRUE(grp.volume_loaded);
    EXPECT_STREQ("/vol7", (const char *)grp.volume.pathname + 1);
    orv_volume_info_t_free(&grp.volume);

    orv_fm_util_snapshot_grp_t missing{};
    missing.map.vol_id = 8;
    EXPECT_NE(ORV_OK, orv_fm_util_snapshot_grp_load_volume(&missing, nullptr, nullptr, 0));
    EXPECT_FALSE(missing.volume_loaded);
}

} // namespace orv_fm_util_obj_loopback_test
