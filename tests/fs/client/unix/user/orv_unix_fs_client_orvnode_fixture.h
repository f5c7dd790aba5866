/*
 * The orvnode cache with the user build's own orvnode hooks (a use count
 * per node), over the stand-in mount of the suites and the client layers
 * it needs. A suite derives from it and makes its nodes with make().
 */
#ifndef ORV_TESTS_FS_CLIENT_UNIX_USER_ORVNODE_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_UNIX_USER_ORVNODE_FIXTURE_H

#include <gtest/gtest.h>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/unix/orv_unix_fs_client_orvnode.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"

class orv_unix_fs_client_orvnode_fixture : public ::testing::Test {
protected:
    FakeMount mount;

    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
        orv_fs_client_opstats_reset();
        orv_fs_client_test_quiet_callback_ops();
        mount.start(orv_unix_fs_client_orvnode_fill_hooks);
    }
    void TearDown() override
    {
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        orv_fs_client_packed_arg_shutdown();
        orv_fs_client_stats_shutdown();
        orv_fs_client_trace_shutdown();
    }
    orv_fs_client_cache_orvnode_t *make(orv_uint64_t obj,
                                        orv_fs_client_cache_orvnode_type_t type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        return mount.make_node(0x0400000000000011ull, obj, type);
    }
    /* The node's use count, read under its lock. */
    static orv_int64_t count(orv_fs_client_cache_orvnode_t *n)
    {
        orv_spinlock_lock(&n->spinlock);
        const orv_int64_t c = n->sys_specific.use_count;
        orv_spinlock_unlock(&n->spinlock);
        return c;
    }
};

#endif
