/* The storage-manager client: its start and stop, the instance's settings
 * and translations, the set's native table on a binding, the conversions,
 * and reports to a loopback storage manager through a loopback realm. */
#include <gtest/gtest.h>

#include <cstring>

#include "common/orv_error.h"
#include "net/orv_net_addr.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_sm_client_test {

using namespace orv_rm_loopback;

// Runs the client's start and stop, its conversions and its reports, the last against a simulated
// storage manager. The fixture starts that manager and publishes its address in the realm under
// the id SM, so a report whose target is SM arrives there and is recorded. The fixture doesn't
// start the client itself: a test that needs it calls init and pairs it with shutdown. The started
// state, the global RPC timeout and the translation slots outlive a test, so tests put back what
// they change. The conversion test needs neither realm nor client and calls the functions
// directly.
constexpr orv_uint64_t SM = 0x0200000000000021ull;

class sm_client : public fixture {
  protected:
    orv_sim_sm_t sm;
    void shape() override
    {
        // A failed assertion returns from shape() at once, so the address of a manager that didn't
        // start is not published.
        ASSERT_EQ(ORV_OK, sm.start());
        realm.set_addrs(SM, {sm.addr()});
    }
    void TearDown() override
    {
        // The base is taken down while the manager still runs; the manager stops last.
        fixture::TearDown();
        sm.stop();
    }
    // Makes one I/O error report without a completion, so the return value is the final status.
    // The default range (0, 0) leaves the version to the client, and 0x55 is a marker that the
    // test looks for in the recorded requests. A null r is passed on as it is.
    orv_status_t io_error(orv_sm_report_res_t *r, orv_uint32_t min_vers = 0, orv_uint32_t max_vers = 0)
    {
        orv_sm_report_io_error_args_t a;
        memset(&a, 0, sizeof(a));
        a.target_mgr = SM;
        a.options = 0x55;
        return _orv_sm_report_io_error(__FILE__, __LINE__, 0, min_vers, max_vers, realm_name(), nullptr, 0, nullptr,
                                       &a, nullptr, nullptr, nullptr, r);
    }
};

TEST_F(sm_client, ASecondStartOnlyCountsAndTheLastStopEndsTheClient)
{
    EXPECT_FALSE(orv_sm_client_check_initted());
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
    EXPECT_TRUE(orv_sm_client_is_initted);
    // The count is now two, so the first shutdown below brings it to one and the client keeps
    // running.
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
    orv_sm_client_shutdown();
    EXPECT_TRUE(orv_sm_client_is_initted);
    EXPECT_TRUE(orv_sm_client_check_initted());
    EXPECT_EQ(3u, orv_sm_client_max_tries_normal());
    orv_sm_client_shutdown();
    EXPECT_FALSE(orv_sm_client_is_initted);
    EXPECT_FALSE(orv_sm_client_check_initted());
    EXPECT_EQ(0u, orv_sm_client_max_tries_normal());
    orv_sm_report_res_t r{};
    EXPECT_EQ(ORV_E_NOT_INITTED, io_error(&r));
}

TEST_F(sm_client, TheDefaultTimeoutIsRaisedToFiveMinutes)
{
    const auto saved = orv_rpc_global_params.rpc_timeout_length;
    // Seconds configured and seconds expected around the floor of 300: 10 and 299 are raised to
    // it, 300 and 301 stay.
    for (auto [given, want] : {std::pair<orv_uint32_t, long>{299, 300}, {300, 300}, {301, 301}, {10, 300}}) {
        SCOPED_TRACE(given);
        orv_rpc_global_params.rpc_timeout_length = given;
        // The start reads the configured length, so each round sets it first and shuts down at its
        // end; without the shutdown the next init would only count.
        ASSERT_EQ(ORV_OK, orv_sm_client_init());
        EXPECT_EQ(want, (long)orv_sm_gen_cli.default_rpc_timeout.ts_sec);
        EXPECT_EQ(0, (long)orv_sm_gen_cli.default_rpc_timeout.ts_nsec);
        EXPECT_EQ(ORV_MGR_RECON_WORKER, orv_sm_gen_cli.alt_mgr_type);
        EXPECT_EQ(&orv_sm_client_print_errors, orv_sm_gen_cli.print_errors);
        orv_sm_client_shutdown();
    }
    orv_rpc_global_params.rpc_timeout_length = saved;
}

TEST_F(sm_client, AnUnsetTranslationSlotUndoesTheWholeStart)
{
    for (int slot : {0, 17, 20}) {
        SCOPED_TRACE(slot);
        const orv_status_t saved = orv_sm_client_status_slots[slot];
        // 15823 marks a slot as unset, and a start that meets it in one of these slots fails with
        // 15824.
        orv_sm_client_status_slots[slot] = 15823;
        EXPECT_EQ(15824, orv_sm_client_init());
        // The slot gets its status back within the round, since the next round and the full start
        // at the end need it.
        orv_sm_client_status_slots[slot] = saved;
        EXPECT_FALSE(orv_sm_client_is_initted);
        EXPECT_FALSE(orv_sm_client_check_initted());
        /* The registrations were taken back: they can be made again. */
        EXPECT_EQ(ORV_OK, orv_rm_client_set_registration_proc(ORV_MGR_SM, orv_rpc_opset_sm_registration));
        // Takes back the registration made as a probe, so the next round begins without it.
        EXPECT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(ORV_MGR_SM, orv_rpc_opset_sm_registration));
    }
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
    EXPECT_EQ(4114, orv_sm_gen_cli.slots[ORV_GEN_CLI_SLOT_INTERRUPTED - 1]);
    EXPECT_STREQ("sm_cient: call signalled", orv_error_string(4114));
    // This slot of the running client still holds the unset mark after a good start, so 15823 here
    // is no failure.
    EXPECT_EQ(15823, orv_sm_gen_cli.slots[ORV_GEN_CLI_SLOT_CHUNK_LIST_CHANGED - 1]);
    orv_sm_client_shutdown();
}

TEST_F(sm_client, TheNativeTableIsInstalledOnceAndRemovedOnce)
{
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, sm.bind(&b));
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_sm_deregistration_native(sm.sys(), b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sm_registration_native(sm.sys(), b));
    // The refused second installation leaves the first in place: the deregistration that follows
    // succeeds once, and only the one after it finds nothing.
    EXPECT_EQ(2029, orv_rpc_opset_sm_registration_native(sm.sys(), b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sm_deregistration_native(sm.sys(), b));
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_sm_deregistration_native(sm.sys(), b));
    orv_sim_rpc_unbind(b);
}

TEST(SmClientConv, TheOldParityFormCannotCarryIpv6)
{
    orv_sm_report_parity_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = SM, a.value64_1 = 7, a.value64_2 = 8, a.options = 3;
    a.addr.type = ORV_NET_ADDR_TYPE_IPV6;
    a.addr.u.ipv6.addr.addr[15] = 1;
    orv_sm_report_parity_rpc_args_v1_t r;
    // The 0xAB fill proves that the zeros found in the address were written by the conversion,
    // even though it failed.
    memset(&r, 0xAB, sizeof(r));
    orv_status_t st = orv_sm_report_parity_args_to_rpc_v1(&a, &r);
    EXPECT_NE(ORV_OK, st);
    const auto *addr = reinterpret_cast<const orv_uint8_t *>(&r.addr);
    for (size_t i = 0; i < sizeof(r.addr); i++)
        ASSERT_EQ(0, addr[i]) << i;
    // The target and the first value are filled in although the status is an error, so a caller
    // must go by the status and not by the contents.
    EXPECT_EQ(SM, r.target_mgr);
    EXPECT_EQ(7u, r.value64_1);

    a.addr.type = ORV_NET_ADDR_TYPE_IPV4, a.addr.u.ipv4.addr = 0x0a000001;
    ASSERT_EQ(ORV_OK, orv_sm_report_parity_args_to_rpc_v1(&a, &r));
    EXPECT_EQ(8u, r.value64_2);
    EXPECT_EQ(3u, r.options);

    orv_sm_report_io_error_args_t io;
    memset(&io, 0, sizeof(io));
    io.cap_spec_length = 99, io.options = 5;
    orv_sm_report_io_error_rpc_args_v1_t v1;
    ASSERT_EQ(ORV_OK, orv_sm_report_io_error_args_to_rpc_v1(&io, &v1));
    EXPECT_EQ(99u, v1.cap_spec_length);
    EXPECT_EQ(5u, v1.options);

    orv_sm_report_io_error_rpc_res_v1_t reply = {4242};
    // Version 77 is a leftover that the conversion must clear to 0; the calls in the next test see
    // 1 or 2 there once a report has gone through.
    orv_sm_report_res_t res = {77, 0};
    ASSERT_EQ(ORV_OK, orv_sm_report_parity_rpc_v1_to_res(&reply, &res));
    EXPECT_EQ(0u, res.vers);
    EXPECT_EQ(4242, res.status);
}

TEST_F(sm_client, ReportsReachTheStorageManagerAndItsStatusComesBack)
{
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
    orv_sm_report_res_t r{};
    EXPECT_EQ(ORV_OK, io_error(&r));
    EXPECT_EQ(2u, r.vers);
    EXPECT_EQ(ORV_OK, r.status);
    /* The storage manager's own status lands in the second word. */
    sm.script({4242});
    EXPECT_EQ(4242, io_error(&r));
    EXPECT_EQ(4242, r.status);
    /* Version 1 alone. */
    EXPECT_EQ(ORV_OK, io_error(&r, 1, 1));
    EXPECT_EQ(1u, r.vers);
    auto reqs = sm.requests();
    ASSERT_EQ(3u, reqs.size());
    // Function 90 is the report's version 2, chosen for the range (0, 0), and 10 is its version 1,
    // chosen for (1, 1).
    EXPECT_EQ(90, reqs[0].fn);
    EXPECT_EQ(10, reqs[2].fn);
    for (auto &q : reqs) {
        EXPECT_EQ(SM, q.target_mgr);
        EXPECT_EQ(0x55, q.options);
    }
    // The range 3..3 lies above the newest version and 2..1 is empty; neither is sent, as the
    // count of three further down confirms.
    EXPECT_EQ(ORV_SM_CLIENT_E_BAD_VERSION, io_error(&r, 3, 3));
    EXPECT_EQ(ORV_SM_CLIENT_E_BAD_VERSION, io_error(&r, 2, 1));
    EXPECT_EQ(ORV_SM_CLIENT_E_NO_RES, io_error(nullptr));

    /* A parity report in version 1 whose address is IPv6 fails with the
     * conversion's status; nothing reaches the manager. */
    orv_sm_report_parity_args_t p;
    memset(&p, 0, sizeof(p));
    p.target_mgr = SM;
    p.addr.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_sm_report_parity_rpc_args_v1_t scratch;
    // Converting the same arguments directly gives the status to expect, so the test needn't spell
    // out its value.
    const orv_status_t conv = orv_sm_report_parity_args_to_rpc_v1(&p, &scratch);
    EXPECT_EQ(conv, _orv_sm_report_parity(__FILE__, __LINE__, 0, 1, 1, realm_name(), nullptr, 0, nullptr, &p, nullptr,
                                          nullptr, nullptr, &r));
    EXPECT_EQ(3u, sm.requests().size());
    // With an address that the conversion accepts, the open range goes out as function 91, the
    // parity report's version 2.
    p.addr = pm.addr();
    EXPECT_EQ(ORV_OK, _orv_sm_report_parity(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &p,
                                            nullptr, nullptr, nullptr, &r));
    ASSERT_EQ(4u, sm.requests().size());
    EXPECT_EQ(91, sm.requests()[3].fn);
    orv_sm_client_shutdown();
}

} // namespace orv_sm_client_test
