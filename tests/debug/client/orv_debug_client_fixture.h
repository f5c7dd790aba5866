/*
 * The debug client against the debug service of this process, served on a
 * loopback server binding (a system-picked port, no admission check: the
 * client sends the default credentials), reached through the bind cache by
 * address. The callback listener of DebugSvc runs too: it starts the
 * service's handlers and hooks.
 */
#pragma once

#include "debug/client/orv_debug_client.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/net/orv_sock_test_util.h"

class DebugClient : public DebugSvc {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(ORV_OK, server_.start());
        node_.type = ORV_DEBUG_TARGET_NET_ADDR;
        node_.u.addr = orv_test_loopback(server_.port);
        /* No realm: the node is reached by its address. */
        ASSERT_EQ(ORV_OK, bindcache_.start());
        ASSERT_EQ(ORV_OK, orv_debug_init());
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            orv_debug_shutdown();
        bindcache_.stop();
        server_.stop();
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

    orv_test_debug_server server_;
    orv_test_addr_bindcache bindcache_;
    orv_debug_target_t node_ = {};
    orv_rm_bindcache_res_t handle_ = {};
    bool started_ = false;
};

