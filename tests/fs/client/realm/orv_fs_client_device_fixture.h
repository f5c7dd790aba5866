/*
 * The one-manager loopback realm with a loopback storage device process:
 * its fixed session, the storage access manager, and the client's
 * capability, I/O-list and storage-glue layers over them. A test's SetUp
 * calls start_with_device (the device then holds one object of the given
 * size, in the group its tests use), its TearDown stop_with_device after
 * giving back what it holds.
 */
#pragma once

#include <gtest/gtest.h>

#include "bench/common/orv_bench_osd_object.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

class orv_fs_client_device_fixture : public orv_fs_client_one_fm_fixture {
protected:
    orv_fs_client_device_fixture() : orv_fs_client_one_fm_fixture(orv_bench_osd_secret()) {}
    orv_bench_osd_object b;
    bool layers = false;

    /* False after a fatal failure. */
    bool start_with_device(size_t object_bytes)
    {
        if (!start_with_fm())
            return false;
        orv_bench_osd_start_device(&b);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        EXPECT_EQ(ORV_OK, orv_sam_init());
        orv_bench_osd_open_object(&b, object_bytes);
        EXPECT_EQ(ORV_OK, orv_fs_client_cap_init());
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        EXPECT_EQ(ORV_OK, orv_fs_client_sam_init());
        layers = true;
        return !HasFailure();
    }
    void stop_with_device()
    {
        if (layers) {
            orv_fs_client_sam_shutdown();
            orv_fs_client_llapi_io_shutdown();
            orv_fs_client_cap_shutdown();
            layers = false;
        }
        if (orv_sam_check_initted())
            orv_sam_shutdown();
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        b.dev.stop();
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }
};
