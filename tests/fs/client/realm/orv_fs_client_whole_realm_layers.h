/*
 * The whole loopback realm (in the test process, its devices their own
 * processes) under the client core's and the storage glue's layers, which
 * find its managers and devices through its realm managers: the start and
 * stop shared by the suites that run the engines over it.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_WHOLE_REALM_LAYERS_H
#define ORV_TESTS_FS_CLIENT_REALM_WHOLE_REALM_LAYERS_H

#include <gtest/gtest.h>

#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_devices_file_fixture.h"
#include "tests/sim/realm/orv_sim_realm_client.h"
#include "tests/support/orv_test_runtime.h"

/* The runtime, the realm of options o (its osd_program filled in, its
 * devices reused from an earlier test's realm), its
 * realm-manager client and the layers; a fatal failure on any step. */
inline void orv_fs_client_start_whole_realm(orv_sim_realm_fixture_options o, orv_sim_realm_fixture &realm,
                                            orv_sim_realm_client &client, orv_fs_client_core_layers &core,
                                            orv_fs_client_storage_layers &storage)
{
    orv_test_runtime_start();
    o.osd_program = ORV_SIM_OSD_PROGRAM;
    o.reuse_devices = true; /* each test's realm as fresh, its devices started once */
    ASSERT_EQ(ORV_OK, realm.start(o));
    ASSERT_EQ(ORV_OK, client.start(realm));
    core.start_core_layers(realm.name());
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(ORV_OK, orv_sam_init());
    storage.start_storage_layers();
}

/* Their stop, whatever the start reached. */
inline void orv_fs_client_stop_whole_realm(orv_sim_realm_fixture &realm, orv_sim_realm_client &client,
                                           orv_fs_client_core_layers &core, orv_fs_client_storage_layers &storage)
{
    storage.stop_storage_layers();
    core.stop_core_layers();
    client.stop();
    realm.stop();
    orv_test_runtime_stop();
}

#endif
