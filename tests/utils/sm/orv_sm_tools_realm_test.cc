/* The tools' loopback realm itself: what a tool finds in it (the managers
 * of every type, the volume, the brickset, an object store started as a
 * process and listed as an online storage node of brickset 1). */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/orv_volume_marshall.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/tools/orv_rm_util.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"
#include "utils/sm/orv_sm_util.h"

namespace {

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

} // namespace
