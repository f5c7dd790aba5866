/*
 * Eight loopback storage devices and the storage transport's initiator
 * in one seeded simulation run (sim/platform's in-memory network, virtual
 * time, one fiber per thread), the devices' sources over the simulation
 * build: the devices workload (orv_sim_devices_workload.h) over them. The
 * run's trace hash chain is printed last by the simulation's main; one
 * seed replays exactly. A table of defects planted in the device shows
 * each is found within the first seeds.
 */
#include <gtest/gtest.h>

#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "sim/realm/osd/orv_sim_osd.h"
#include "tests/sim/realm/seeded/orv_sim_devices_workload.h"
#include "tests/support/orv_test_thread.h"

namespace {

orv_status_t start(uint32_t lun_bytes, void **dev, orv_uint16_t *port)
{
    orv_sim_osd_config cfg;
    cfg.luns = 1;
    cfg.lun_bytes = lun_bytes;
    cfg.workers = 2;
    orv_sim_osd_t *d = nullptr;
    const orv_status_t st = orv_sim_osd_start(cfg, &d, port);
    *dev = d;
    return st;
}

const orv_test_devices_ops kOps = {
    start, [](void *dev, const char *line) { return orv_sim_osd_script(static_cast<orv_sim_osd_t *>(dev), line); },
    [](void *dev) { orv_sim_osd_stop(static_cast<orv_sim_osd_t *>(dev)); },
    [](int defect) { orv_sim_osd_plant((orv_sim_osd_defect_t)defect); }};

class SimRealmDevicesSeeded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_ips_init()); }
    void TearDown() override
    {
        orv_sim_osd_plant(ORV_SIM_OSD_DEFECT_NONE);
        EXPECT_TRUE(orv_test_wait_until([] { return orv_ips_cmd_get_pending() == 0; }, 60));
        orv_ips_shutdown();
    }
};

TEST_F(SimRealmDevicesSeeded, EightDevicesBesideTheInitiatorMatchTheModelUnderFaults)
{
    orv_test_devices_expect_clean_run(kOps);
}

TEST_F(SimRealmDevicesSeeded, PlantedDefectsAreFoundNamingTheDeviceAndPlace)
{
    orv_test_devices_expect_defects_found(kOps);
}

} // namespace
