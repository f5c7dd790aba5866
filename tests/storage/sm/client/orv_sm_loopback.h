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

/* The bodies are in orv_sm_loopback.cc, compiled once per binary. */
class fixture : public orv_rm_loopback::fixture {
protected:
    orv_sim_sm_t sm;
    fixture();
    ~fixture() override;
    /* More of the realm, after the storage manager is in it. */
    virtual void shape_more() {}
    void shape() override;
    void SetUp() override;
    void TearDown() override;
    /* The procedure numbers of the requests the storage manager got. */
    std::vector<orv_uint16_t> fns();
};

} // namespace orv_sm_loopback
