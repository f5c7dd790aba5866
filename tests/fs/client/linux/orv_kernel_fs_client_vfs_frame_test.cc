/* The operation frame of the namespace calls: a refused admission takes
 * nothing, a failing step unwinds what the call took (pathnames, the
 * directory's held-back work) and gives the admission back, and the
 * statistic counts both as failures. */
#include <string>

#include "common/orv_time.h"
#include "fs/client/linux/orv_kernel_fs_client_admit.h"
#include "fs/client/linux/orv_kernel_fs_client_vfs_frame.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

namespace orv_kernel_fs_client_vfs_frame_test {

// Time handed to the admission code through test_clock; SetUp installs that hook, so a test that
// depends on the time sets this before it begins a frame.
orv_timespec_t clock_now;
void test_clock(orv_timespec_t *now) { *now = clock_now; }

class VfsFrame : public GlueTest {
protected:
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    orv_opstat_t stat{};
    void SetUp() override
    {
        GlueTest::SetUp();
        ASSERT_EQ(orv_fs_client_packed_arg_init(), ORV_OK);
        ASSERT_EQ(orv_fs_client_llapi_pathname_init(), ORV_OK);
        dir = node(5, 1, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        dir->mountpoint = &mp;
        orv_kernel_fs_client_admit_clock = test_clock;
        // The tests compare this counter with exact values, 0 and 1, so each starts it from zero.
        atomic_set(&concurrent_vfs, 0);
    }
    void TearDown() override
    {
        // The clock hook is global: left in place, it would keep later tests on the frozen time.
        orv_kernel_fs_client_admit_clock = orv_gettime_mono;
        mp.force_umount_timestamp = {0, 0};
        // Shut down in the reverse of the order SetUp used, and before the base fixture goes.
        orv_fs_client_llapi_pathname_shutdown();
        orv_fs_client_packed_arg_shutdown();
        GlueTest::TearDown();
    }
    static orv_int64_t names_in_use()
    {
        orv_fs_client_llapi_pathname_usage_t u;
        orv_fs_client_llapi_pathname_usage_get(&u);
        return u.records;
    }
};

TEST_F(VfsFrame, ARefusedAdmissionTakesNoBlockAndCountsAFailure)
{
    // A forced unmount stamped at 100 s, seen from 101 s, is what makes the begin fail with -EIO.
    mp.force_umount_timestamp = {100, 0};
    clock_now = {101, 0};
    orv_kernel_fs_client_vfs_frame_t f;
    EXPECT_EQ(orv_kernel_fs_client_vfs_frame_begin(&f, &stat, inode(dir), ORV_FS_CLIENT_OP__DIR__SEARCH, 0), -EIO);
    EXPECT_EQ(f.pa, nullptr);
    EXPECT_EQ(atomic_read(&concurrent_vfs), 0);
    // No end call follows a refused begin: the begin has already counted both the start and the
    // failure.
    EXPECT_EQ(stat.started, 1u);
    EXPECT_EQ(stat.unsuccessful, 1u);
}

TEST_F(VfsFrame, AFailedStepUnwindsAndTheEndGivesTheAdmissionBack)
{
    const orv_int64_t before = names_in_use();
    // The limit passed below is 255 bytes: a name of 255 fits, and one of 256 is the first
    // refused.
    struct {
        size_t len;
        int err;
    } cases[] = {{255, 0}, {256, -ENAMETOOLONG}};
    for (const auto &c : cases) {
        orv_kernel_fs_client_vfs_frame_t f;
        ASSERT_EQ(orv_kernel_fs_client_vfs_frame_begin(&f, &stat, inode(dir), ORV_FS_CLIENT_OP__DIR__SEARCH, 0), 0);
        EXPECT_EQ(atomic_read(&concurrent_vfs), 1);
        f.pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = dir;
        orv_kernel_fs_client_vfs_frame_hold_dir(&f, dir);
        const std::string name(c.len, 'n');
        const int err = orv_kernel_fs_client_vfs_frame_name(
            &f, 0, reinterpret_cast<const unsigned char *>(name.data()), (orv_uint32_t)name.size(), 255, ORV_FALSE);
        EXPECT_EQ(err, c.err) << c.len;
        // The refused name holds a pathname record too, so the unwind is needed after a failure as
        // much as after a success.
        EXPECT_EQ(names_in_use(), before + 1) << c.len;
        orv_kernel_fs_client_vfs_frame_unwind(&f);
        EXPECT_EQ(names_in_use(), before) << c.len;
        EXPECT_EQ(f.dir, nullptr);
        EXPECT_FALSE(orv_kernel_fs_client_vfs_frame_take_retry(&f));
        // The end hands back the error it is given and counts by it: 0 as successful,
        // -ENAMETOOLONG as unsuccessful, hence one of each after the loop.
        EXPECT_EQ(orv_kernel_fs_client_vfs_frame_end(&f, err), err);
        EXPECT_EQ(atomic_read(&concurrent_vfs), 0);
    }
    EXPECT_EQ(stat.successful, 1u);
    EXPECT_EQ(stat.unsuccessful, 1u);
}

} // namespace orv_kernel_fs_client_vfs_frame_test
