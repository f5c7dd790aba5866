/*
 * A manager unit record that calls the loopback realm managers of
 * orv_rm_loopback::fixture with a manager's credentials (loopback
 * security), for the tests of a unit's own realm-manager calls.
 */
#pragma once

#include <gtest/gtest.h>

#include "mgr/common/orv_mgr_unit.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_test_mgr {

class realm_unit_fixture : public orv_rm_loopback::fixture {
protected:
    orv_mgr_unit_t unit = {};

    /* The unit of id, with its credentials. */
    void SetUpUnit(orv_mgr_id_t id)
    {
        fixture::SetUp();
        unit.mgr_id = id;
        orv_sec_package_t *package = nullptr;
        ASSERT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package));
        orv_identity_t who = {};
        who.type = ORV_IDENTITY_TYPE_MGR_ID;
        who.u.mgr_id = unit.mgr_id;
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(package, &who, nullptr, &unit.creds));
    }
    void TearDown() override
    {
        if (unit.creds != nullptr)
            orv_sec_release_creds(unit.creds);
        fixture::TearDown();
    }
};

} // namespace orv_test_mgr
