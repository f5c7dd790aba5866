/* The loopback file manager's answer to a client's I/O-error report: with
 * reports losing devices, a device the realm finds lost becomes
 * unavailable, one that still serves stays as it was; either way the
 * report succeeds (the client then asks for a new map). */
#include <gtest/gtest.h>

#include "sim/realm/fm/orv_sim_fm_state.h"

namespace {

constexpr orv_stor_dev_id_t kServing = 0x0600000000000101ull, kLost = 0x0600000000000102ull;

orv_status_t report(orv_sim_fm_state_t &st, orv_stor_dev_id_t dev)
{
    orv_sm_failure_report_t failure{};
    failure.obj_id.dev_id = dev;
    orv_fm_obj_report_io_error_rpc_args_v1_t args{};
    args.failure.size = 1;
    args.failure.data = &failure;
    orv_fm_obj_report_io_error_rpc_res_v1_t res{};
    orv_rpc_gen_op_t op{};
    op.call_name = "orv_fm_obj_report_io_error_rpc_v1";
    op.nins = op.nouts = 1;
    void *ins[1] = {&args}, *outs[1] = {&res};
    EXPECT_TRUE(st.serve(&op, ins, outs));
    return res.status;
}

TEST(SimFmReport, AReportLosesOnlyADeviceTheRealmFindsLost)
{
    orv_sim_fm_state_t st{orv_mgr_id_t{}, std::vector<uint8_t>(20, 7)};
    EXPECT_NE(report(st, kLost), ORV_OK) << "refused unless reports lose devices";
    EXPECT_EQ(st.device_state(kLost), ORV_AGG_COMP_STATE_NORMAL);

    st.set_reports_lose_device(true);
    EXPECT_EQ(report(st, kLost), ORV_OK);
    EXPECT_EQ(st.device_state(kLost), ORV_AGG_COMP_STATE_UNAVAILABLE) << "no checker: every report loses";
    st.set_device_state(kLost, ORV_AGG_COMP_STATE_NORMAL);

    st.set_device_checker([](orv_stor_dev_id_t dev) { return dev == kServing; });
    EXPECT_EQ(report(st, kServing), ORV_OK);
    EXPECT_EQ(st.device_state(kServing), ORV_AGG_COMP_STATE_NORMAL);
    EXPECT_EQ(report(st, kLost), ORV_OK);
    EXPECT_EQ(st.device_state(kLost), ORV_AGG_COMP_STATE_UNAVAILABLE);
}

} // namespace
