/*
 * The debug client naming its node by manager id: the loopback realm's
 * realm managers give the node's address, the bind cache binds and
 * registers the debug set for the manager's type, and the hook goes
 * through the generic client's path as well as the function's.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "debug/client/orv_debug_client.h"
#include "debug/orv_debug_hook.h"
#include "debug/orv_debug_rpc_svr.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_debug_client_mgr_test {

// shape() gives NODE the test server's address and NO_ADDRS an empty list, so the second id is
// listed in the realm but has no address to offer.
constexpr orv_uint64_t NODE = 0x0400000000000077ull, NO_ADDRS = 0x0400000000000078ull;

// The output buffer passes to the caller through *out. When the allocation fails, *out is null and
// *len stays untouched, so the length counts only with ORV_OK.
orv_status_t answer_abc(const void *, orv_uint32_t, void **out, orv_uint32_t *len)
{
    *out = orv_malloc(3, ORV_MEM_POOL_ID__ORV_MAIN);
    if (*out == nullptr)
        return ORV_E_NOMEM;
    memcpy(*out, "abc", 3);
    *len = 3;
    return ORV_OK;
}

class DebugClientByMgrId : public orv_rm_loopback::fixture {
protected:
    void shape() override
    {
        ASSERT_EQ(ORV_OK, orv_debug_rpc_svr_init());
        ASSERT_EQ(ORV_OK, orv_debug_hook_init());
        ASSERT_EQ(ORV_OK, server_.start());
        // The port is read only after start() has succeeded.
        node_addr_ = orv_test_loopback(server_.port);
        realm.set_addrs(NODE, {node_addr_});
        realm.set_addrs(NO_ADDRS, {});
    }
    void SetUp() override
    {
        fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_debug_init());
        // Set only after a successful start: gtest runs TearDown even when an ASSERT has ended
        // SetUp early, and the client must not be stopped without a start.
        started_ = true;
        node_.type = ORV_DEBUG_TARGET_MGR_ID;
        node_.u.mgr_id = NODE;
    }
    void TearDown() override
    {
        if (started_)
            orv_debug_shutdown();
        // Client first, then the server, then the hook registry and the RPC service: the reverse
        // of the start order.
        server_.stop();
        orv_debug_hook_shutdown();
        orv_debug_rpc_svr_shutdown();
        fixture::TearDown();
    }
    const orv_uint8_t *realm_name_u8() const { return name; }
    orv_test_debug_server server_;
    orv_net_addr_t node_addr_ = {};
    orv_debug_target_t node_ = {};
    bool started_ = false;
};

TEST_F(DebugClientByMgrId, TheRealmGivesTheAddressAndTheHookAnswersBothWays)
{
    orv_uint32_t running = 9;
    ASSERT_EQ(ORV_OK, orv_debug_trace_query(realm_name_u8(), &node_, &running));
    EXPECT_EQ(0u, running);
    orv_debug_hook_t *h = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_hook_register("client_mgr_abc", answer_abc, nullptr, &h));
    orv_int32_t rc = 9;
    void *out = nullptr;
    orv_uint32_t len = 0;
    ASSERT_EQ(ORV_OK, orv_debug_hook(realm_name_u8(), &node_, "client_mgr_abc", nullptr, 0, &rc, &out, &len));
    ASSERT_EQ(3u, len);
    EXPECT_EQ(0, memcmp(out, "abc", 3));
    orv_debug_hook_output_free(out, len);

    /* The generic client's path: the target is the argument record's. */
    orv_debug_hook_rpc_args_v1_t args = {};
    args.target_id = NODE;
    static const char name[] = "client_mgr_abc";
    // The size counts the ending NUL, 15 bytes for 14 characters; the registry's lookup finds a
    // name only when its NUL lies within the size.
    args.hook_name = {sizeof(name), (orv_uint8_t *)name};
    orv_debug_hook_res_t res = {};
    EXPECT_EQ(ORV_OK, _orv_debug_hook(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &args, nullptr,
                                      nullptr, nullptr, &res));
    EXPECT_EQ(ORV_OK, res.status);
    ASSERT_EQ(3u, res.out_buf.size);
    EXPECT_EQ(0, memcmp(res.out_buf.data, "abc", 3));
    orv_debug_hook_res_free(&res);
    // A hook left registered would be logged when TearDown shuts the registry down.
    orv_debug_hook_unregister(h);
}

TEST_F(DebugClientByMgrId, AManagerIdTargetIsLookedUpForItsAddress)
{
    /* The node's first address is not on the realm manager's port. */
    orv_net_addr_t out;
    memset(&out, 0xa5, sizeof(out));
    // Finding no such address is not an error: the call answers ORV_OK and overwrites the 0xa5
    // fill with zeros.
    EXPECT_EQ(ORV_OK, orv_debug_rm_addr_to_fm_addr(realm_name_u8(), &node_, &out));
    orv_net_addr_t zero;
    // memset clears padding too, which the memcmp over the whole struct also compares.
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &out, sizeof(out)));
    orv_debug_target_t none = {};
    none.type = ORV_DEBUG_TARGET_MGR_ID;
    none.u.mgr_id = NO_ADDRS;
    orv_status_t st = orv_debug_rm_addr_to_fm_addr(realm_name_u8(), &none, &out);
    // An empty address list, by contrast, is an error and comes back with the bind cache's own
    // status.
    EXPECT_EQ(ORV_RM_BINDCACHE_E_EMPTY_ADDRS, st);
}

} // namespace orv_debug_client_mgr_test
