/* The basis key of an object's device from the loopback realm managers:
 * the key type by group, and every way the key can fail to come back. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rm/client/user/orv_rm_client_obj_key.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_rm_client_obj_key_test {

constexpr orv_uint64_t OSD = 0x0600000000000105ull;
constexpr orv_status_t RM_NOT_FOUND = 11005;

class RmObjKey : public orv_rm_loopback::fixture {
protected:
    std::vector<orv_uint8_t> key = std::vector<orv_uint8_t>(256);
    void shape() override
    {
        realm.mgmt->state.on = true;
        for (size_t i = 0; i < key.size(); i++)
            key[i] = (orv_uint8_t)(i * 7 + 1);
        realm.mgmt->state.dev_keys[OSD].key = key;
    }
};

TEST_F(RmObjKey, TheDevicesWorkingKeyWithTheKeyTypeOfTheGroup)
{
    const struct {
        orv_uint32_t grp;
        orv_uint8_t type;
    } cases[] = {{0, 2}, {0xFFFFFFFFu, 2}, {7, 4}, {1, 4}, {0xFFFFFFFEu, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.grp);
        orv_stor_obj_id_t id = {OSD, 0x55, c.grp};
        orv_stor_key_t got;
        orv_uint8_t type = 0;
        ASSERT_EQ(ORV_OK, orv_rm_client_get_obj_key(&id, &got, &type));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(0, memcmp(got, key.data(), sizeof(got)));
        EXPECT_EQ(ORV_RM_KEY_TYPE_DEV_WORKING, realm.mgmt->state.dev_keys_type_asked);
        EXPECT_EQ(std::vector<orv_uint64_t>{OSD}, realm.mgmt->state.dev_keys_asked);
    }
}

TEST_F(RmObjKey, AFailureIsReportedAndLeavesNoKey)
{
    orv_stor_obj_id_t id = {OSD, 0, 0};
    orv_stor_key_t got;
    orv_uint8_t type = 0;
    /* The key entry's own status. */
    realm.mgmt->state.dev_keys[OSD].status = 11013;
    memset(got, 0xAA, sizeof(got));
    EXPECT_EQ(11013, orv_rm_client_get_obj_key(&id, &got, &type));
    EXPECT_EQ(std::vector<orv_uint8_t>(256, 0), std::vector<orv_uint8_t>(got, got + sizeof(got)));
    /* A device the realm manager has no key for. */
    orv_stor_obj_id_t other = {OSD + 1, 0, 0};
    EXPECT_EQ(RM_NOT_FOUND, orv_rm_client_get_obj_key(&other, &got, &type));
    /* The call itself refused. */
    realm.mgmt->state.dev_keys[OSD].status = 0;
    realm.inject_status(0, {RM_NOT_FOUND});
    memset(got, 0xAA, sizeof(got));
    EXPECT_EQ(RM_NOT_FOUND, orv_rm_client_get_obj_key(&id, &got, &type));
    EXPECT_EQ(std::vector<orv_uint8_t>(256, 0), std::vector<orv_uint8_t>(got, got + sizeof(got)));
    /* A reply without a key for the one device asked. */
    orv_sim_rm_mgmt_reply empty; /* status 0, empty arrays */
    {
        std::lock_guard g(realm.m);
        realm.mgmt->script[12].push_back(empty);
    }
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_get_obj_key(&id, &got, &type));
}

TEST(RmObjKeyAlone, BeforeTheClientStartsTheKeyIsRefused)
{
    orv_stor_obj_id_t id = {OSD, 0, 0};
    orv_stor_key_t got;
    orv_uint8_t type = 0;
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_rm_client_get_obj_key(&id, &got, &type));
}

} // namespace orv_rm_client_obj_key_test
