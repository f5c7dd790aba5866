/*
 * The module build's storage-manager set: its own compiled form of the
 * protocol table holds report_parity and report_io_error in versions 1 and
 * 2 alone, as pairs 0 to 3 under their procedures, and logs its "not
 * registered" lines with flags 2 (the user build's 37 pairs are tested in
 * tests/storage/sm/client/).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "storage/sm/client/orv_sm_ops_rpc.h"
#include "tests/support/orv_test_log.h"

namespace {

TEST(KernelSmOps, TheTableHoldsTheFourReportPairs)
{
    const orv_rpc_gen_opset_t &set = orv_rpc_opset_sm_desc;
    EXPECT_EQ(3u, (orv_uint32_t)set.code);
    EXPECT_EQ(2, set.log_flags);
    EXPECT_EQ(2, set.dereg_log_flags);
    ASSERT_EQ(4u, set.nops);
    const orv_uint16_t fns[] = {10, 56, 90, 91}; /* by function code */
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(fns[i], set.ops[i]->fn);
        EXPECT_EQ(1, set.ops[i]->hdr_version);
    }
    const void *const want[] = {
        (void *)orv_sm_report_parity_rpc_v1_clnative,   (void *)orv_sm_report_parity_rpc_v1_sync_clnative,
        (void *)orv_sm_report_parity_rpc_v2_clnative,   (void *)orv_sm_report_parity_rpc_v2_sync_clnative,
        (void *)orv_sm_report_io_error_rpc_v1_clnative, (void *)orv_sm_report_io_error_rpc_v1_sync_clnative,
        (void *)orv_sm_report_io_error_rpc_v2_clnative, (void *)orv_sm_report_io_error_rpc_v2_sync_clnative,
    };
    void *got[9];
    memcpy(got, set.call_table, sizeof(got));
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(want[k], got[k]) << k;
    int dummy = -1;
    memcpy(&dummy, &got[8], sizeof(dummy));
    EXPECT_EQ(0, dummy);
}

TEST(KernelSmOps, AStubWithoutTheSetLogsWithTheModulesFlags)
{
    auto *b = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
    orv_sm_report_parity_rpc_args_v2_t args;
    memset(&args, 0, sizeof(args));
    orv_sm_report_parity_rpc_res_v2_t res{};
    orv_rpc_sequence_number_t h = 77;
    orv_test_log_capture cap;
    EXPECT_EQ(2028, orv_sm_report_parity_rpc_v2_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                          nullptr, nullptr, &args, &res, &h));
    EXPECT_EQ(77u, h);
    int lines = 0;
    for (const auto &e : cap.syslog())
        lines += e.text == "orv_rpc: orv_sm_report_parity_rpc_v2_stub_core: rpc opset orv_rpc_opset_sm not registered\n" &&
                 (e.flags & 32) == 0;
    EXPECT_EQ(1, lines);
    free(b);
}

} // namespace
