/*
 * The realm side beside the module build in one seeded run: eight
 * loopback storage devices on the realm side (its own user build of the
 * library over the simulation platform, sim/realm/side), the module
 * build's storage-transport initiator over the kernel stand-in's sockets,
 * both on the simulation's one in-memory network and scheduler. The
 * devices workload (orv_sim_devices_workload.h) logs in, writes and reads
 * blocks under the seed's faults and checks every byte; the run's chain is
 * printed last and one seed replays exactly.
 */
#include <gtest/gtest.h>

#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_txt.h"
#include "sim/realm/side/orv_sim_realm_side.h"
#include "tests/sim/realm/seeded/orv_sim_devices_workload.h"
#include "tests/support/orv_test_thread.h"

namespace {

orv_status_t start(uint32_t lun_bytes, void **dev, orv_uint16_t *port)
{
    const orv_sim_realm_side_osd_config_t cfg = {1, lun_bytes, 2};
    orv_sim_realm_side_osd_t *d = nullptr;
    const orv_status_t st = orv_sim_realm_side_osd_start(&cfg, &d, port);
    *dev = d;
    return st;
}

const orv_test_devices_ops kOps = {
    start,
    [](void *dev, const char *line) {
        return orv_sim_realm_side_osd_script(static_cast<orv_sim_realm_side_osd_t *>(dev), line);
    },
    [](void *dev) { orv_sim_realm_side_osd_stop(static_cast<orv_sim_realm_side_osd_t *>(dev)); },
    orv_sim_realm_side_osd_plant};

class SimRealmSideDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, side_ = orv_sim_realm_side_init());
        ASSERT_EQ(ORV_OK, ips_ = orv_ips_init());
        /* The module's own login keys: the devices' registration is the
         * realm side's (in one build, the initiator shared theirs). */
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
    }
    void TearDown() override
    {
        if (side_ != ORV_OK || ips_ != ORV_OK)
            return;
        orv_sim_realm_side_osd_plant(0);
        EXPECT_TRUE(orv_test_wait_until(
            [] { return orv_ips_cmd_get_pending() == 0 && orv_sim_realm_side_pending() == 0; }, 60));
        orv_ips_shutdown();
        orv_sim_realm_side_shutdown();
    }
    orv_status_t side_ = 1, ips_ = 1;
};

TEST_F(SimRealmSideDevices, ModuleInitiatorAndRealmDevicesMatchTheModelUnderFaults)
{
    orv_test_devices_expect_clean_run(kOps);
}

TEST_F(SimRealmSideDevices, PlantedDefectsAreFoundNamingTheDeviceAndPlace)
{
    orv_test_devices_expect_defects_found(kOps);
}

} // namespace
