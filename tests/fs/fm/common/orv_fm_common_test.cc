/*
 * The file-manager common layer: its counted start and stop over the
 * identity, security and realm-manager layers, the identity and credential
 * services, and the two attribute selections.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "fs/fm/common/orv_fm_common.h"
#include "id/orv_id_api.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"

namespace {

// Reads the common layer's use count for comparison before and after a start. If the read fails, n
// stays 0 and the EXPECT marks the test failed without ending it.
orv_uint32_t common_uses()
{
    orv_uint32_t n = 0;
    EXPECT_EQ(ORV_OK, orv_common_get_refcnt(&n));
    return n;
}

/* A realm-manager client start that the test can fail, counting its stops. */
struct rm_hook {
    // The status init() answers with: ORV_OK lets a start go on, anything else makes the
    // realm-manager step fail. The fields are static because init() is a plain function without a
    // context argument, so SetUp has to reset them for each test.
    static inline orv_status_t fail_with = ORV_OK;
    static inline int stops = 0;
    static orv_status_t init() { return fail_with; }
    static void stop(void *) { stops++; }
};

// Puts rm_hook in place of the process-wide realm-manager client hooks for one test and gives the
// saved pair back afterwards.
class FmCommon : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = orv_fm_common_rm_client_hooks;
        rm_hook::fail_with = ORV_OK;
        rm_hook::stops = 0;
        orv_fm_common_rm_client_hooks = {rm_hook::init, rm_hook::stop};
    }
    void TearDown() override
    {
        // Starts are counted, so a test that stopped early at an ASSERT may leave more than one
        // behind; one shutdown would not be enough. This comes before the hooks go back, so that
        // no start made with the test's pair outlives it.
        while (orv_fm_common_check_initted())
            orv_fm_common_shutdown();
        orv_fm_common_rm_client_hooks = saved_;
    }
    orv_fm_common_rm_client_hooks_t saved_{};
};

TEST_F(FmCommon, SecondInitOnlyCountsAndTheLayerHoldsOneCommonUse)
{
    // Serves as the baseline for the last check; the count need not be 0 when a test begins.
    orv_uint32_t before = common_uses();
    ASSERT_EQ(ORV_OK, orv_fm_common_init());
    EXPECT_EQ(1u, orv_fm_common_is_initted.load());
    orv_uint32_t up = common_uses();
    // Only growth is asked for, not its amount; the exact count is kept in up for the second start
    // to match.
    EXPECT_GT(up, before);
    // Kept to tell a counted start from a real one, which would put another list in the global.
    orv_shutdown_list_t *list = orv_fm_common_shutdown_list;
    ASSERT_NE(nullptr, list);

    ASSERT_EQ(ORV_OK, orv_fm_common_init());
    EXPECT_EQ(list, orv_fm_common_shutdown_list) << "the real start ran twice";
    EXPECT_EQ(up, common_uses()) << "a second start keeps a common use";
    EXPECT_TRUE(orv_id_check_initted());
    EXPECT_TRUE(orv_sec_check_initted());

    // Two starts were made, so this one only lowers the count: the layer stays up and the stop
    // hook has not run.
    orv_fm_common_shutdown();
    EXPECT_TRUE(orv_fm_common_check_initted());
    EXPECT_EQ(0, rm_hook::stops);
    // The last use goes: the stop hook runs exactly once, the list pointer is cleared and the
    // common count is back at the baseline.
    orv_fm_common_shutdown();
    EXPECT_FALSE(orv_fm_common_check_initted());
    EXPECT_EQ(0u, orv_fm_common_is_initted.load());
    EXPECT_EQ(nullptr, orv_fm_common_shutdown_list);
    EXPECT_EQ(1, rm_hook::stops);
    EXPECT_EQ(before, common_uses());
}

TEST_F(FmCommon, FailingRealmManagerClientLeavesNothingStartedAndALaterInitWorks)
{
    orv_uint32_t before = common_uses();
    // The earlier states are compared instead of plain false, because a failed start has to undo
    // what it did itself and leave alone what was up before.
    bool id_before = orv_id_check_initted(), sec_before = orv_sec_check_initted();
    // Any status other than ORV_OK would do; the start must hand it back unchanged.
    rm_hook::fail_with = 12013;
    EXPECT_EQ(12013, orv_fm_common_init());
    EXPECT_FALSE(orv_fm_common_check_initted());
    EXPECT_EQ(0u, orv_fm_common_is_initted.load());
    EXPECT_EQ(id_before, orv_id_check_initted());
    EXPECT_EQ(sec_before, orv_sec_check_initted());
    EXPECT_EQ(before, common_uses());

    // Nothing is cleaned up between the two starts, so anything left half done by the failed one
    // would show here. TearDown stops this second one.
    rm_hook::fail_with = ORV_OK;
    ASSERT_EQ(ORV_OK, orv_fm_common_init());
    EXPECT_TRUE(orv_fm_common_check_initted());
}

TEST_F(FmCommon, IdentityAndCredentialServicesAnswer2WhileDown)
{
    ASSERT_FALSE(orv_fm_common_check_initted());
    orv_identity_t id;
    // A marker that is never dereferenced. The check at the end proves that none of the refused
    // calls wrote to its output, not even a null.
    orv_sec_creds_t *creds = reinterpret_cast<orv_sec_creds_t *>(0x1);
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_common_get_def_identity(nullptr, &id));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_common_id_to_creds(&id, &creds));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_common_get_def_creds(nullptr, nullptr, &creds));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_common_get_def_creds_for_my_binary(nullptr, nullptr, &creds));
#if ORV_TEST_CREDS_HELPERS
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_common_get_admin_creds_for_testing(nullptr, nullptr, &creds));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_common_get_fake_mgr_creds_for_testing(nullptr, nullptr, 7, &creds));
#endif
    EXPECT_EQ(reinterpret_cast<orv_sec_creds_t *>(0x1), creds);
}

TEST_F(FmCommon, DefaultIdentityOnlyForThisProcess)
{
    ASSERT_EQ(ORV_OK, orv_fm_common_init());
    orv_identity_t id;
    // Filled with a pattern so that a write by the refused call below shows up.
    memset(&id, 0xa5, sizeof(id));
    int whose = 0;
    // A non-null first argument is refused and the output stays untouched; null asks for the
    // identity of this process.
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_fm_common_get_def_identity(&whose, &id));
    for (size_t i = 0; i < sizeof(id); i++)
        ASSERT_EQ(0xa5, reinterpret_cast<unsigned char *>(&id)[i]) << "output touched at byte " << i;
    EXPECT_EQ(ORV_OK, orv_fm_common_get_def_identity(nullptr, &id));
    /* The process's own identity. */
    EXPECT_EQ(ORV_IDENTITY_TYPE_UID, id.type);
    // The effective user id counts, which differs from the real one in a set-user-id program.
    EXPECT_EQ((orv_uint32_t)geteuid(), id.u.uid);
}

/* Every credential service makes credentials of the expected identity, and
 * a given list releases them (ASan's leak check sees a missed release). */
TEST_F(FmCommon, CredentialsAreMadeAndReleasedThroughTheList)
{
    ASSERT_EQ(ORV_OK, orv_fm_common_init());
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    orv_sec_creds_t *def = nullptr, *mine = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_common_get_def_creds(nullptr, sl, &def));
    ASSERT_EQ(ORV_OK, orv_fm_common_get_def_creds_for_my_binary(nullptr, sl, &mine));
    EXPECT_NE(nullptr, def);
    EXPECT_NE(nullptr, mine);

    orv_identity_t id;
    ASSERT_EQ(ORV_OK, orv_fm_common_get_def_identity(nullptr, &id));
    orv_sec_creds_t *plain = nullptr;
    // This service takes no list, so the caller owns the credentials and releases them by hand.
    ASSERT_EQ(ORV_OK, orv_fm_common_id_to_creds(&id, &plain));
    ASSERT_NE(nullptr, plain);
    orv_sec_release_creds(plain);

#if ORV_TEST_CREDS_HELPERS
    orv_sec_creds_t *admin = nullptr, *mgr = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_common_get_admin_creds_for_testing(nullptr, sl, &admin));
    ASSERT_EQ(ORV_OK, orv_fm_common_get_fake_mgr_creds_for_testing(nullptr, sl, 0x1234, &mgr));
    EXPECT_NE(nullptr, admin);
    EXPECT_NE(nullptr, mgr);
#endif
    // Running the list releases the credentials and also sets the callers' pointers to null. It
    // writes through their addresses, so those variables must still exist at this point.
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(nullptr, def);
    EXPECT_EQ(nullptr, mine);
}

TEST(FmAttrSelections, AllAndMandatoryPages)
{
    orv_stor_attr_spec_t all, mand;
    // Filled with 0xee so that a page the function forgets fails, even where the expected value is
    // 0.
    memset(&all, 0xee, sizeof(all));
    memset(&mand, 0xee, sizeof(mand));
    orv_fm_attr_get_all_and_mandatory(&all, &mand);
    // Pointers to members let one loop check the version byte and the mask of each page in both
    // selections.
    struct page {
        const char *name;
        orv_uint8_t orv_stor_attr_spec_obj_t::*vers;
        orv_stor_attr_mask_t orv_stor_attr_spec_obj_t::*mask;
        orv_uint8_t all_vers;
        orv_uint32_t all_mask;
        orv_uint8_t mand_vers;
        orv_uint32_t mand_mask;
    };
    using O = orv_stor_attr_spec_obj_t;
    // The mandatory masks are subsets of the full ones. They differ for agg (0x1 of 0x5), for
    // fs_dir (0x1 of 0x19) and for the last two pages, which the mandatory selection leaves out.
    const page pages[] = {
        {"common", &O::common_max_vers, &O::common, 1, 0xe2d9, 1, 0xe2d9},
        {"agg", &O::agg_max_vers, &O::agg, 1, 0x5, 1, 0x1},
        {"shadow", &O::shadow_max_vers, &O::shadow, 0, 0, 0, 0},
        {"sm_map", &O::sm_map_max_vers, &O::sm_map, 0, 0, 0, 0},
        {"fs_obj", &O::fs_obj_max_vers, &O::fs_obj, 1, 0x1f5, 1, 0x1f5},
        {"fs_dev", &O::fs_dev_max_vers, &O::fs_dev, 1, 0x3, 1, 0x3},
        {"fs_dir", &O::fs_dir_max_vers, &O::fs_dir, 1, 0x19, 1, 0x1},
        {"fs_ace", &O::fs_ace_max_vers, &O::fs_ace, 1, 0xffffffff, 0, 0},
        {"fs_parent_info", &O::fs_parent_info_max_vers, &O::fs_parent_info, 1, 0xffffffff, 0, 0},
    };
    EXPECT_EQ(3, all.type);
    EXPECT_EQ(3, mand.type);
    for (const page &p : pages) {
        EXPECT_EQ(p.all_vers, all.u.obj.*p.vers) << p.name;
        EXPECT_EQ(p.all_mask, all.u.obj.*p.mask) << p.name;
        EXPECT_EQ(p.mand_vers, mand.u.obj.*p.vers) << p.name;
        EXPECT_EQ(p.mand_mask, mand.u.obj.*p.mask) << p.name;
    }
    /* The seven reserved pages and the pad stay empty. */
    const orv_uint8_t *rv = &all.u.obj.reserved1_max_vers;
    // Walks on from the first reserved version byte, which relies on the seven lying next to each
    // other in the struct.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(0, rv[i]) << "reserved page " << i + 1;
    EXPECT_EQ(0, all.pad[0] | all.pad[1] | all.pad[2]);
}

} // namespace
