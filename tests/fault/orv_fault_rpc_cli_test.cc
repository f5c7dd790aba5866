/*
 * The fault client against this process's fault-injection set, served on
 * a loopback server binding (no admission check: the client sends no
 * credentials) and reached through the bind cache by address or, in a
 * loopback realm, by manager id; a dropping relay loses connections on
 * demand.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "fault/orv_fault_rpc_cli.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "sim/realm/orv_sim_dropping_relay.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fault_rpc_cli_test {

constexpr orv_status_t NOT_EVALUATED = 86, CONN_LOST = 2021;

orv_fault_target_t by_addr(orv_uint16_t port)
{
    orv_fault_target_t t = {};
    t.kind = ORV_FAULT_TARGET_NET_ADDR;
    t.u.addr_list.addr = orv_test_loopback(port);
    return t;
}

class FaultClient : public DebugSvc {
protected:
    void SetUp() override
    {
        start();
        server_.also = orv_rpc_opset_fault_svr_registration;
        ASSERT_EQ(ORV_OK, server_.start());
        node_ = by_addr(server_.port);
        ASSERT_EQ(ORV_OK, bindcache_.start());
        ASSERT_EQ(ORV_OK, orv_fault_rpc_cli_init());
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            orv_fault_rpc_cli_shutdown();
        bindcache_.stop();
        server_.stop();
        DebugSvc::TearDown();
    }
    orv_test_debug_server server_;
    orv_test_addr_bindcache bindcache_;
    orv_fault_target_t node_ = {};
    bool started_ = false;
};

/* Each remote call as a tool makes it. */
struct remote_op {
    const char *what;
    orv_status_t (*call)(const orv_fault_target_t *);
};
const remote_op ops[] = {
    {"enable", [](const orv_fault_target_t *t) { return orv_fault_toggle_remote(nullptr, t, 1); }},
    {"disable", [](const orv_fault_target_t *t) { return orv_fault_toggle_remote(nullptr, t, 0); }},
    {"control",
     [](const orv_fault_target_t *t) {
         orv_fault_rpc_point_t p = {};
         strcpy(p.name, "fp");
         p.firing.type = 1;
         p.specific.type = 3;
         orv_fault_rpc_control_arg_t arg = {1, &p};
         return orv_fault_control_remote(nullptr, t, &arg);
     }},
    {"deregister_all", [](const orv_fault_target_t *t) { return orv_fault_control_deregister_all_remote(nullptr, t); }},
    {"cond_var_signal",
     [](const orv_fault_target_t *t) {
         orv_fault_cond_var_signal_args_t a = {"cv"};
         return orv_fault_control_cond_var_signal_remote(nullptr, t, &a);
     }},
    {"counter_wait",
     [](const orv_fault_target_t *t) {
         orv_fault_counter_wait_args_t a = {"ctr", 1, 2, 3};
         return orv_fault_control_counter_wait_remote(nullptr, t, &a);
     }},
};

orv_uint64_t deprecations()
{
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    return st.deprecations;
}

TEST_F(FaultClient, EveryOperationGets86AndDeprecatesTheBinding)
{
    EXPECT_EQ(ORV_FAULT_OSD_RPC_BASE_PORT_DEFAULT, orv_fault_rpc_cli_osd_rpc_base_port);
    for (const auto &op : ops) {
        EXPECT_EQ(NOT_EVALUATED, op.call(&node_)) << op.what;
        /* The deprecated binding is not handed out again. */
        orv_rpc_binding_t *b1 = nullptr, *b2 = nullptr;
        orv_rm_bindcache_res_t h1, h2;
        ASSERT_EQ(ORV_OK, orv_fault_get_binding(nullptr, &node_, &b1, &h1));
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&h1));
        ASSERT_EQ(ORV_OK, orv_fault_get_binding(nullptr, &node_, &b2, &h2));
        EXPECT_EQ(b1, b2) << op.what << ": a released binding is kept";
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&h2));
        /* Counted, not told by address: the allocator may give the
         * deprecated binding's record to the next one. */
        const orv_uint64_t before = deprecations();
        EXPECT_EQ(NOT_EVALUATED, op.call(&node_)) << op.what;
        EXPECT_EQ(before + 1, deprecations()) << op.what << ": a failed call's binding is deprecated";
        ASSERT_EQ(ORV_OK, orv_fault_get_binding(nullptr, &node_, &b2, &h2));
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&h2));
    }
}

TEST_F(FaultClient, TargetKinds)
{
    orv_fault_target_t t = node_;
    struct {
        orv_uint32_t kind;
        orv_status_t want;
    } cases[] = {{2, ORV_E_NOT_SUPPORTED}, {0, ORV_E_INVAL}, {4, ORV_E_INVAL}};
    for (const auto &c : cases) {
        t.kind = c.kind;
        for (const auto &op : ops)
            EXPECT_EQ(c.want, op.call(&t)) << c.kind << " " << op.what;
    }
}

TEST_F(FaultClient, OnlyControlSurvivesALostConnection)
{
    {
        orv_sim_dropping_relay relay(server_.port, 1);
        orv_fault_target_t via = by_addr(relay.port());
        EXPECT_EQ(NOT_EVALUATED, ops[2].call(&via));
        EXPECT_EQ(2, relay.accepted());
    }
    {
        orv_sim_dropping_relay relay(server_.port, 2);
        orv_fault_target_t via = by_addr(relay.port());
        EXPECT_EQ(CONN_LOST, ops[2].call(&via));
        EXPECT_EQ(2, relay.accepted());
    }
    for (const auto &op : ops) {
        if (op.call == ops[2].call)
            continue;
        orv_sim_dropping_relay relay(server_.port, 1);
        orv_fault_target_t via = by_addr(relay.port());
        EXPECT_EQ(CONN_LOST, op.call(&via)) << op.what;
        EXPECT_EQ(1, relay.accepted()) << op.what;
    }
}

TEST_F(FaultClient, TooManyPointsAreRefusedBeforeSending)
{
    orv_sim_dropping_relay relay(server_.port, 0);
    orv_fault_target_t via = by_addr(relay.port());
    std::vector<orv_fault_rpc_point_t> pts(513);
    for (auto &p : pts)
        p.firing.type = 1;
    orv_fault_rpc_control_arg_t arg = {513, pts.data()};
    EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_fault_control_remote(nullptr, &via, &arg));
}

TEST(FaultClientDown, CallsAnswer2AndAskNothing)
{
    ASSERT_FALSE(orv_fault_rpc_cli_check_initted());
    orv_fault_target_t t = by_addr(1);
    t.kind = 9; /* would be 7 if the target were looked at */
    for (const auto &op : ops)
        EXPECT_EQ(ORV_E_NOT_INITTED, op.call(&t)) << op.what;
}

/* By manager id in a loopback realm; the base port comes from the
 * environment. (A storage device's binding is a storage-transport session,
 * which the loopback realm does not offer.) */
constexpr orv_uint64_t NODE = 0x0400000000000012ull;

class FaultClientByMgrId : public orv_rm_loopback::fixture {
protected:
    void shape() override
    {
        server_.also = orv_rpc_opset_fault_svr_registration;
        ASSERT_EQ(ORV_OK, server_.start());
        realm.set_addrs(NODE, {orv_test_loopback(server_.port)});
    }
    void SetUp() override
    {
        setenv("ORV_OSD_RPC_BASE_PORT", "12345", 1);
        fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_fault_rpc_cli_init());
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            orv_fault_rpc_cli_shutdown();
        unsetenv("ORV_OSD_RPC_BASE_PORT");
        server_.stop();
        fixture::TearDown();
    }
    orv_test_debug_server server_;
    bool started_ = false;
};

TEST_F(FaultClientByMgrId, TheRealmGivesTheNodeAndTheEnvironmentTheBasePort)
{
    EXPECT_EQ(12345, orv_fault_rpc_cli_osd_rpc_base_port);
    orv_fault_target_t node = {};
    node.kind = ORV_FAULT_TARGET_MGR_ID;
    node.u.mgr_id = NODE;
    EXPECT_EQ(NOT_EVALUATED, orv_fault_toggle_remote(name, &node, 1));
    EXPECT_EQ(NOT_EVALUATED, orv_fault_control_deregister_all_remote(nullptr, &node));
}

TEST_F(FaultClient, ABadBasePortEndsTheStart)
{
    orv_fault_rpc_cli_shutdown();
    started_ = false;
    for (const char *text : {"port", "70000", "65536", "4294967297"}) {
        setenv("ORV_OSD_RPC_BASE_PORT", text, 1);
        orv_test_log_capture cap;
        orv_status_t rc = orv_fault_rpc_cli_init();
        unsetenv("ORV_OSD_RPC_BASE_PORT");
        EXPECT_NE(ORV_OK, rc) << text;
        EXPECT_FALSE(orv_fault_rpc_cli_check_initted()) << text;
        if (rc == ORV_OK)
            orv_fault_rpc_cli_shutdown();
        std::string want = std::string("Couldn't convert env_var ") + text + " to uint16";
        EXPECT_NE(std::string::npos, orv_test_debug_logged(cap).find(want)) << orv_test_debug_logged(cap);
    }
    /* The highest port is one. */
    setenv("ORV_OSD_RPC_BASE_PORT", "65535", 1);
    orv_status_t rc = orv_fault_rpc_cli_init();
    unsetenv("ORV_OSD_RPC_BASE_PORT");
    ASSERT_EQ(ORV_OK, rc);
    EXPECT_EQ(65535, orv_fault_rpc_cli_osd_rpc_base_port);
    orv_fault_rpc_cli_shutdown();
    /* Everything it had started was undone: a plain start works again. */
    ASSERT_EQ(ORV_OK, orv_fault_rpc_cli_init());
    started_ = true;
    EXPECT_EQ(NOT_EVALUATED, ops[0].call(&node_));
}

/* A registration procedure that cannot be set (one already there for that
 * manager type) ends the start, and the procedures set before it are taken
 * back: each type takes one by hand again. */
TEST_F(FaultClient, AFailedRegistrationUndoesTheStart)
{
    orv_fault_rpc_cli_shutdown();
    started_ = false;
    /* Keeps the bind cache up between the starts. */
    ASSERT_EQ(ORV_OK, orv_rm_client_init());
    for (orv_uint16_t taken : {1, 17, 31}) {
        ASSERT_EQ(ORV_OK, orv_rm_client_set_registration_proc(taken, orv_rpc_opset_fault_registration));
        EXPECT_NE(ORV_OK, orv_fault_rpc_cli_init()) << taken;
        EXPECT_FALSE(orv_fault_rpc_cli_check_initted()) << taken;
        EXPECT_EQ(ORV_E_NOT_INITTED, ops[0].call(&node_)) << taken;
        for (orv_uint16_t t = 1; t <= 31; t++) {
            if (t == taken)
                continue;
            EXPECT_EQ(ORV_OK, orv_rm_client_set_registration_proc(t, orv_rpc_opset_fault_registration))
                << taken << ": type " << t << " left set";
            EXPECT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(t, orv_rpc_opset_fault_registration));
        }
        EXPECT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(taken, orv_rpc_opset_fault_registration));
    }
    orv_rm_client_shutdown();
    ASSERT_EQ(ORV_OK, orv_fault_rpc_cli_init());
    started_ = true;
    EXPECT_EQ(NOT_EVALUATED, ops[0].call(&node_));
}

/* The built-in bind-cache configuration: only the bind cache's platform is
 * started here; the client gives the configuration (realm "unknown", no
 * realm managers) and takes it back at its stop. */
class FaultClientNoBindcacheFile : public DebugSvc {
protected:
    void SetUp() override
    {
        start();
        server_.also = orv_rpc_opset_fault_svr_registration;
        ASSERT_EQ(ORV_OK, server_.start());
        const orv_rm_bindcache_ops_t *ops = nullptr;
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_platform_start(nullptr, nullptr, &ops));
        platform_ = true;
        orv_rm_client_set_bindcache_platform(ops);
    }
    void TearDown() override
    {
        orv_fault_rpc_cli_no_bindcache_file_flag = 0;
        if (orv_fault_rpc_cli_check_initted())
            orv_fault_rpc_cli_shutdown();
        orv_rm_client_set_bindcache_platform(nullptr);
        if (platform_)
            orv_rm_bindcache_platform_stop();
        server_.stop();
        DebugSvc::TearDown();
    }
    orv_test_debug_server server_;
    bool platform_ = false;
};

TEST_F(FaultClientNoBindcacheFile, TheClientStartsOnItsOwnConfiguration)
{
    orv_fault_rpc_cli_no_bindcache_file();
    ASSERT_EQ(ORV_OK, orv_fault_rpc_cli_init());
    orv_fault_target_t node = by_addr(server_.port);
    for (const auto &op : ops)
        EXPECT_EQ(NOT_EVALUATED, op.call(&node)) << op.what;
    /* The configured realm has no realm manager to give a manager id. */
    orv_fault_target_t by_id = {};
    by_id.kind = ORV_FAULT_TARGET_MGR_ID;
    by_id.u.mgr_id = NODE;
    orv_status_t rc = orv_fault_toggle_remote(nullptr, &by_id, 1);
    EXPECT_NE(ORV_OK, rc);
    EXPECT_NE(NOT_EVALUATED, rc);
    /* Stopped and started again, it gives the configuration anew. */
    orv_fault_rpc_cli_shutdown();
    ASSERT_EQ(ORV_OK, orv_fault_rpc_cli_init());
    EXPECT_EQ(NOT_EVALUATED, ops[0].call(&node));
}

} // namespace orv_fault_rpc_cli_test
