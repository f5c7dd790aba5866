/*
 * Helpers of the RPC security tests: a fixture that starts the RPC layer
 * (and with it the security module) as a chosen binary type, plain
 * request and binding records such as the client engine and the server
 * dispatch hand to the security layer, and identities and addresses.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_net_text.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"

namespace orv_sec_test {

inline orv_identity_t uid(orv_uint32_t u)
{
    orv_identity_t id = {};
    id.type = ORV_IDENTITY_TYPE_UID;
    id.u.uid = u;
    return id;
}

inline orv_net_addr_t addr(const char *text)
{
    orv_net_addr_t a = {};
    EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, nullptr, nullptr, &a)) << text;
    return a;
}

/* Unix group ids 1000, 1001, ... */
struct gid_list {
    std::vector<orv_uint32_t> gids;
    orv_user_groups_t groups = {};
    explicit gid_list(orv_uint32_t n) : gids(n)
    {
        for (orv_uint32_t i = 0; i < n; i++)
            gids[i] = 1000 + i;
        groups.type = 1;
        groups.u.gids = {n, gids.data()};
    }
};

/* A request record as the engines hand it over (zeroed, bound). */
struct request {
    std::unique_ptr<orv_rpc_request_t> r{new orv_rpc_request_t};
    explicit request(orv_rpc_binding_t *b = nullptr)
    {
        memset((void *)r.get(), 0, sizeof(*r));
        r->binding = b;
    }
    ~request()
    {
        orv_sec_destroy_authn(r->authn_p);
        if (r->user_groups.type != 0)
            orv_user_groups_t_free(&r->user_groups);
    }
    orv_rpc_request_t *operator->() { return r.get(); }
    orv_rpc_request_t *get() { return r.get(); }
};

/* Starts the RPC layer as binary type `type` for the test's duration. */
class sec_fixture : public ::testing::Test {
protected:
    virtual orv_sec_binary_type_t binary_type() const { return ORV_SEC_BINARY_GENERIC_CLIENT; }
    void SetUp() override
    {
        ASSERT_FALSE(orv_sec_check_initted());
        ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(binary_type()));
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        ASSERT_TRUE(orv_sec_check_initted());
        memset((void *)&binding, 0, sizeof(binding));
        binding.unique_id = 77;
    }
    void TearDown() override { orv_rpc_shutdown(); }

    orv_rpc_binding_t binding;
};

}  // namespace orv_sec_test
