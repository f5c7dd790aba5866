/* The listener and tool of the debug service tests (see the header). */
#include "tests/debug/orv_debug_svc_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "debug/orv_debug_ops_rpc.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_sock.h"

namespace {

// Builds a one-entry list holding 127.0.0.1. The list starts as null so that the append creates
// it, and the caller must free it. The address is stored in network byte order, hence htonl.
orv_status_t loopback_addrs(orv_net_addr_list_t **out)
{
    *out = nullptr;
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    return orv_net_addr_list_append(out, &a);
}

} // namespace

orv_uint16_t orv_test_debug_free_port(void) { return orv_test_sock_free_port(); }

// Returns void because the ASSERT macros need it; a failed one leaves this function but not the
// calling test.
void DebugSvc::start()
{
    port_ = orv_test_debug_free_port();
    ASSERT_NE(0, port_);
    ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT));
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_listener_enable());
    orv_fm_client_cb_preinit_set_addr_list_proc(loopback_addrs);
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    // The sum is an int, so the cast brings it back to 16 bits.
    orv_fm_client_auto_opts_t opts = {port_, (orv_uint16_t)(port_ + 1), 1};
    orv_getopt_fm_client_apply_auto(&opts);
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init(sl_));
    ASSERT_EQ(ORV_OK, caller_.start(port_));
}

// Uses EXPECT since it returns a value. A failure can yield null, which is not recorded; other
// results also go into creds_, so tests do not release them.
orv_sec_creds_t *DebugSvc::creds_for(orv_uint32_t uid)
{
    orv_sec_package_t *package = nullptr;
    EXPECT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package));
    orv_identity_t who = {};
    who.type = ORV_IDENTITY_TYPE_UID;
    who.u.uid = uid;
    orv_sec_creds_t *c = nullptr;
    EXPECT_EQ(ORV_OK, orv_sec_get_creds(package, &who, nullptr, &c));
    if (c != nullptr)
        creds_.push_back(c);
    return c;
}

// Stops at the first failing step and returns its status. What was already set up stays in sys and
// svr for stop() to take down.
orv_status_t orv_test_debug_server::start()
{
    orv_status_t rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys);
    if (rc != ORV_OK)
        return rc;
    orv_net_addr_list_t *list = nullptr;
    if ((rc = loopback_addrs(&list)) != ORV_OK)
        return rc;
    orv_rpc_address_t addr = {0, list};
    rc = orv_rpc_svr_bind(sys, &addr, &svr);
    // The list belongs to this function, so it is freed whether or not the bind worked.
    orv_net_addr_list_free(list);
    if (rc == ORV_OK)
        rc = orv_rpc_opset_debug_svr_registration(sys, svr);
    // Further operation sets are registered before the server is activated.
    if (rc == ORV_OK && also != nullptr)
        rc = also(sys, svr);
    if (rc == ORV_OK)
        rc = orv_rpc_svr_activate(svr);
    orv_net_addr_t bound;
    if (rc == ORV_OK && (rc = orv_rpc_get_bound_addr(svr, &bound)) == ORV_OK)
        port = orv_net_addr_get_port_host_order(&bound);
    return rc;
}

// Takes the server down before its subsystem. The null checks allow for a start() that failed
// halfway, and clearing both pointers makes a second call harmless.
void orv_test_debug_server::stop()
{
    if (svr != nullptr)
        orv_test_rpc::unbind_and_release(svr);
    if (sys != nullptr)
        orv_rpc_shutdown_subsys(sys);
    svr = nullptr;
    sys = nullptr;
}

// Turns the process-wide realm switch off first, so stop() is needed even after a failure here.
orv_status_t orv_test_addr_bindcache::start()
{
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    orv_status_t rc = orv_rm_client_bindcache_preinit(&cfg);
    if (rc != ORV_OK)
        return rc;
    const orv_rm_bindcache_ops_t *ops = nullptr;
    if ((rc = orv_rm_bindcache_platform_start(nullptr, nullptr, &ops)) != ORV_OK)
        return rc;
    // Set only once the platform runs, so stop() does not stop one that never started.
    platform = true;
    orv_rm_client_set_bindcache_platform(ops);
    return ORV_OK;
}

void orv_test_addr_bindcache::stop()
{
    // Sets the switch to true outright; its earlier value is not saved.
    orv_rm_bindcache_realm_enable = ORV_TRUE;
    orv_rm_client_bindcache_preinit(nullptr);
    if (platform)
        orv_rm_bindcache_platform_stop();
    platform = false;
    orv_rm_client_set_bindcache_platform(nullptr);
}
