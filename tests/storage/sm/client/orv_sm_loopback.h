/*
 * A loopback realm whose storage manager SM is a loopback storage manager
 * (sim/realm/sm), with the storage-manager client started over it: the
 * fixture of the call layer's and the tool utilities' tests.
 */
#pragma once

#include <vector>

#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_sm_loopback {

constexpr orv_uint64_t SM = 0x0200000000000021ull;

class fixture : public orv_rm_loopback::fixture {
protected:
    orv_sim_sm_t sm;
    /* More of the realm, after the storage manager is in it. */
    virtual void shape_more() {}
    void shape() override
    {
        ASSERT_EQ(ORV_OK, sm.start());
        realm.mgrs[SM].addrs = {sm.addr()};
        shape_more();
    }
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_sm_client_init());
    }
    void TearDown() override
    {
        orv_sm_client_shutdown();
        orv_rm_loopback::fixture::TearDown();
        sm.stop();
    }
    /* The procedure numbers of the requests the storage manager got. */
    std::vector<orv_uint16_t> fns()
    {
        std::vector<orv_uint16_t> out;
        for (auto &q : sm.requests())
            out.push_back(q.fn);
        return out;
    }
};

} // namespace orv_sm_loopback
