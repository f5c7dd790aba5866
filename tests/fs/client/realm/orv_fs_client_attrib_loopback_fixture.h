/*
 * The attribute engines' tests over a loopback file manager that keeps the
 * object: the client core's layers, the capability, attribute and access
 * modules, and a file orvnode of the manager FM1 (obj holds what the
 * manager keeps of it; the test adds it).
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_ATTRIB_LOOPBACK_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_ATTRIB_LOOPBACK_FIXTURE_H

#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

class orv_fs_client_attrib_loopback_fixture : public orv_fs_client_one_fm_fixture {
protected:
    orv_fs_client_attrib_loopback_fixture() : orv_fs_client_one_fm_fixture(std::vector<uint8_t>(20, 0x5C)) {}
    static constexpr orv_uint64_t OBJ = 42;
    orv_sim_fm_object_t obj;
    int started_modules = 0;

    void SetUp() override
    {
        if (!start_with_fm())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        started_modules++;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        started_modules++;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_access_init());
        started_modules++;
        node = mount.make_node(FM1, OBJ, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
        obj.obj_id = node->obj_id;
        obj.fs_obj = true;
    }
    void TearDown() override
    {
        orv_fs_client_llapi_attrib_acquire_set_ops(nullptr);
        if (started_modules > 2)
            orv_fs_client_llapi_access_shutdown();
        if (started_modules > 1)
            orv_fs_client_llapi_attrib_shutdown();
        if (started_modules > 0)
            orv_fs_client_cap_shutdown();
        stop_layers();
        stop_servers();
        orv_rm_loopback::fixture::TearDown();
    }
    /* The managers shape() started. */
    virtual void stop_servers() { fm1.stop(); }
};

#endif
