/* The module build's send-uid procedures refuse: they leave the result as
 * the stub prepared it and log a reply that could not be sent. */
#include <string>

#include "common/orv_error.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_prot.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_kernel_sec_unix_send_uid_test {

using KernelSecSendUid = KernelLayer;

TEST_F(KernelSecSendUid, BothVersionsKeepNothingAndLogAFailedReply)
{
    ASSERT_FALSE(orv_rpc_is_initted());
    orv_rpc_request_t request = {};
    orv_sim_printk_clear();

    orv_sec_unix_send_uid_rpc_args_v1_t in1 = {};
    in1.user.type = ORV_IDENTITY_TYPE_UID;
    orv_sec_unix_send_uid_rpc_res_v1_t out1 = {};
    out1.status = 77;
    orv_sec_unix_send_uid_rpc_v1_svr(&request, &in1, &out1);
    EXPECT_EQ(out1.status, 77u);
    EXPECT_EQ(out1.session_id, 0u);

    orv_sec_unix_send_uid_rpc_args_v2_t in2 = {};
    in2.user.type = ORV_IDENTITY_TYPE_UID;
    orv_sec_unix_send_uid_rpc_res_v2_t out2 = {};
    orv_sec_unix_send_uid_rpc_v2_svr(&request, &in2, &out2);
    EXPECT_EQ(out2.session_id, 0u);

    std::string log = orv_sim_printk_log();
    EXPECT_NE(log.find("sec_rpc: Failed rpc_send_reply in unix_send_uid_rpc_v1_svr: "), std::string::npos) << log;
    EXPECT_NE(log.find("sec_rpc: Failed rpc_send_reply in unix_send_uid_rpc_v2_svr: "), std::string::npos) << log;
}

} // namespace orv_kernel_sec_unix_send_uid_test
