/*
 * The debug client against the debug service of this process, served on a
 * loopback server binding (a system-picked port, no admission check: the
 * client sends the default credentials), reached through the bind cache by
 * address. The callback listener of DebugSvc runs too: it starts the
 * service's handlers and hooks.
 */
#pragma once

#include "debug/client/orv_debug_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

class DebugClient : public DebugSvc {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys_));
        orv_net_addr_t a = orv_test_loopback(0);
        orv_rpc_address_t addr = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&addr.data, &a));
        ASSERT_EQ(ORV_OK, orv_rpc_svr_bind(sys_, &addr, &svr_));
        orv_net_addr_list_free(addr.data);
        ASSERT_EQ(ORV_OK, orv_rpc_opset_debug_svr_registration(sys_, svr_));
        ASSERT_EQ(ORV_OK, orv_rpc_svr_activate(svr_));
        orv_net_addr_t bound;
        ASSERT_EQ(ORV_OK, orv_rpc_get_bound_addr(svr_, &bound));
        node_.type = ORV_DEBUG_TARGET_NET_ADDR;
        node_.u.addr = orv_test_loopback(orv_net_addr_get_port_host_order(&bound));
        /* No realm: the node is reached by its address. */
        orv_rm_bindcache_realm_enable = ORV_FALSE;
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&cfg_));
        const orv_rm_bindcache_ops_t *ops = nullptr;
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_platform_start(nullptr, nullptr, &ops));
        platform_ = true;
        orv_rm_client_set_bindcache_platform(ops);
        ASSERT_EQ(ORV_OK, orv_debug_init());
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            orv_debug_shutdown();
        orv_rm_bindcache_realm_enable = ORV_TRUE;
        orv_rm_client_bindcache_preinit(nullptr);
        if (platform_)
            orv_rm_bindcache_platform_stop();
        orv_rm_client_set_bindcache_platform(nullptr);
        if (svr_ != nullptr)
            orv_test_rpc::unbind_and_release(svr_);
        if (sys_ != nullptr)
            orv_rpc_shutdown_subsys(sys_);
        DebugSvc::TearDown();
    }
    /* A binding to the node through the bind cache, held until release(). */
    orv_rpc_binding_t *bind()
    {
        orv_rpc_binding_t *b = nullptr;
        EXPECT_EQ(ORV_OK, orv_debug_get_binding(nullptr, &node_, &b, &handle_));
        return b;
    }
    void release() { orv_debug_release_binding(&handle_, ORV_OK); }

    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *svr_ = nullptr;
    orv_rm_bindcache_config_t cfg_ = {};
    orv_debug_target_t node_ = {};
    orv_rm_bindcache_res_t handle_ = {};
    bool started_ = false, platform_ = false;
};

