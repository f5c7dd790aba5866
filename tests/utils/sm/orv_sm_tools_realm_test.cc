/* The tools' loopback realm itself: what a tool finds in it (the managers
 * of every type, the volume, the brickset, an object store started as a
 * process and listed as an online storage node of brickset 1); and the
 * skeleton's start-up steps run in the test process against it. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/orv_volume_marshall.h"
#include "rm/common/orv_rm_types.h"
#include "common/orv_getopt.h"
#include "common/orv_shutdown.h"
#include "debug/client/orv_debug_client.h"
#include "rm/util/tools/orv_rm_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_util.h"

namespace orv_sm_tools_realm_test {

using namespace orv_sm_tools_realm;

constexpr orv_uint64_t OSD1 = 0x0600000000000007ull;

class SmToolsRealm : public fixture {};

TEST_F(SmToolsRealm, ToolsFindTheManagersTheVolumeAndAnObjectStoreAsAStorageNode)
{
    struct stat st{};
    ASSERT_EQ(0, stat(dir.path().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);

    ASSERT_TRUE(start_osd(OSD1));
    for (orv_mgr_type_t t = ORV_MGR_TYPE_SM; t <= ORV_MGR_TYPE_OBSD; t++) {
        orv_mgr_id_t id = 0;
        EXPECT_EQ(ORV_OK, sm_util_get_mgr_id(t, &id)) << t;
        EXPECT_EQ(t, orv_mgr_id_type(id));
    }
    orv_volume_info_t v{};
    ASSERT_EQ(ORV_OK, orv_rm_util_volume_get_by_name("/vol1", 0, &v));
    EXPECT_EQ(VOL1_GROUP, v.root_obj_id.grp_id);
    orv_volume_info_t_free(&v);
    orv_brickset_info_t bs{};
    EXPECT_EQ(ORV_OK, orv_rm_util_brickset_get_by_name("bs1", &bs));
    EXPECT_EQ(BRICKSET1, bs.set_id);
    const orv_mgr_id_t osd = OSD1;
    orv_rm_brick_info_t b{};
    ASSERT_EQ(ORV_OK, orv_rm_util_brick_get_by_mgr_id(&osd, &b));
    EXPECT_EQ(6u, b.brick_state);
    EXPECT_EQ(BRICKSET1, b.brickset_id);
    EXPECT_EQ(osds[0]->port(), orv_net_addr_get_port_host_order(&b.primary_addr));
    orv_rm_brick_info_t_free(&b);
}

/* The skeleton's steps in the test process: without a policy manager the
 * credentials fail in either style's words; a direct layer is kept for the
 * tool's own stop, a listed one goes on its shutdown list. */
class SmToolSteps : public orv_sm_tools_realm::fixture {
    void shape_tools() override { realm.mgrs.erase(orv_sm_tools_realm::PM); }
};

TEST_F(SmToolSteps, BothStylesWordTheirStartUpFailuresAndKeepTheirLayersApart)
{
    char name[] = "tool";
    char *saved = orv_progname;
    orv_progname = name;
    for (const char *tool : {"orv_sm_cli", "orv_sm_list"}) {
        orv_sm_tool_t t{};
        t.bringup = orv_sm_tool_bringup_find(tool);
        orv_test_log_capture log;
        EXPECT_EQ(ORV_E_NOT_FOUND, orv_sm_tool_creds(&t, ORV_MGR_TYPE_PM)) << tool;
        EXPECT_EQ(nullptr, t.creds);
        EXPECT_EQ(t.bringup->style == ORV_SM_TOOL_STYLE_LIST
                      ? "tool: couldn't get ORV_MGR_PM mgr_id from RM: 0x8 (Entry not found)\n"
                      : "tool: cannot generate sec creds: 0x8 (Entry not found)\n",
                  log.out())
            << tool;
    }
    orv_progname = saved;

    orv_sm_tool_t t{};
    t.platform_up = ORV_TRUE; /* the fixture's realm-manager client has its platform */
    EXPECT_EQ(ORV_E_INVAL, orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_DEBUG, ORV_FALSE)); /* no list yet */
    ASSERT_EQ(ORV_OK, orv_sm_tool_shutdown_list(&t));
    ASSERT_EQ(ORV_OK, orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_DEBUG, ORV_FALSE));
    ASSERT_EQ(ORV_OK, orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_TRUE));
    EXPECT_EQ(1, t.ndirect);
    EXPECT_EQ(ORV_SM_TOOL_LAYER_SM_CLIENT, t.direct[0]);
    EXPECT_TRUE(orv_debug_check_initted());
    orv_shutdown_list_run(t.sl, 0);
    EXPECT_FALSE(orv_debug_check_initted());
    orv_sm_client_shutdown(); /* the direct one, as the tool's exit does */
}

} // namespace orv_sm_tools_realm_test
