/* VFS admission: the forced-unmount window, the low-memory wait with its
 * wake-ups and its signal; and the SysRq key's dump. */
#include <atomic>
#include <thread>

#include "common/orv_time.h"
#include "fs/client/linux/orv_kernel_fs_client_admit.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

// The time admission sees. It moves only when a test sets it, which makes the edge at exactly 15
// seconds testable to the nanosecond.
orv_timespec_t clock_now;
void test_clock(orv_timespec_t *now) { *now = clock_now; }

// Page counts for the simulated memory. SHORT is the largest amount that still counts as short:
// 8192 pages wait, 8193 are admitted.
constexpr unsigned long PLENTY = 1ul << 20, SHORT = 8192;

class Admission : public GlueTest {
protected:
    struct inode *ino = nullptr;
    void SetUp() override
    {
        GlueTest::SetUp();
        orv_fs_client_cache_orvnode_t *n = node(5, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        // Admission is given only the inode and finds the unmount stamp through the node's mount.
        n->mountpoint = &mp;
        ino = inode(n);
        orv_kernel_fs_client_admit_clock = test_clock;
        orv_sim_mm.freeram_pages = PLENTY;
        orv_sim_mm.freehigh_pages = 0;
        atomic_set(&concurrent_vfs, 0);
    }
    // The clock hook, memory figures and running count are globals that outlive the test, so they
    // are put back here.
    void TearDown() override
    {
        orv_kernel_fs_client_admit_clock = orv_gettime_mono;
        orv_sim_mm.freeram_pages = 0;
        orv_sim_mm.freehigh_pages = 0;
        atomic_set(&concurrent_vfs, 0);
        GlueTest::TearDown();
    }
    /* Runs an admission on a task of its own, once it is waiting calls
     * release, and gives its status. */
    template <typename Release> orv_status_t admit_waiting(Release release, bool signalled = false)
    {
        /* The counter is added to by the waiting task: read as it is. */
        auto low_mem_waits = [] {
            return __atomic_load_n(&orv_fs_client_opstats.op__vfs_admit_low_mem, __ATOMIC_RELAXED);
        };
        // Read before the thread starts, so the rise that announces the wait cannot be missed.
        const orv_uint64_t waits = low_mem_waits();
        // Stands for "not returned yet"; no status the tests expect has this value.
        constexpr orv_status_t NONE = ~(orv_status_t)0;
        std::atomic<orv_status_t> rc{NONE};
        // The admission blocks, so it needs its own task. The signal is sent from inside that
        // task, where current is the task that will wait, and is pending before the wait begins.
        std::thread t([&] {
            if (signalled)
                send_sig(SIGKILL, current, 0);
            rc = orv_kernel_fs_client_admit_vfs_operation(ino);
        });
        while (low_mem_waits() == waits)
            std::this_thread::yield();
        // A signalled wait must end by itself, so release is not called for it.
        if (!signalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); /* a few 20 ms steps */
            EXPECT_EQ(rc.load(), NONE) << "admitted before the release";
            release();
        }
        t.join();
        return rc.load();
    }
};

TEST_F(Admission, AForcedUnmountRefusesFifteenSeconds)
{
    struct {
        orv_timespec_t now;
        orv_status_t rc;
        bool cleared;
    } cases[] = {
        {{100, 500000000}, ORV_FS_CLIENT_E_IO, false},
        {{114, 500000000}, ORV_FS_CLIENT_E_IO, false},
        {{115, 499999999}, ORV_FS_CLIENT_E_IO, false}, /* 14.999999999 s */
        {{86, 0}, ORV_FS_CLIENT_E_IO, false},          /* the earlier time first: 14.5 s */
        {{115, 500000000}, ORV_OK, true},
        {{200, 0}, ORV_OK, true},
    };
    for (const auto &c : cases) {
        // Set anew for each case, because an admitted call clears the stamp.
        mp.force_umount_timestamp = {100, 500000000};
        clock_now = c.now;
        const orv_uint64_t enters = orv_fs_client_opstats.op__vfs_admit_enter;
        EXPECT_EQ(orv_kernel_fs_client_admit_vfs_operation(ino), c.rc) << c.now.ts_sec << "." << c.now.ts_nsec;
        EXPECT_EQ(orv_fs_client_opstats.op__vfs_admit_enter, enters + 1);
        // A refused call is not counted and must not be completed. An admitted one is completed
        // below, so every case starts from zero.
        EXPECT_EQ(atomic_read(&concurrent_vfs), c.rc == ORV_OK ? 1 : 0) << c.now.ts_sec;
        EXPECT_EQ(mp.force_umount_timestamp.ts_sec == 0 && mp.force_umount_timestamp.ts_nsec == 0, c.cleared);
        if (c.rc == ORV_OK)
            orv_kernel_fs_client_complete_vfs_operation();
    }
    /* No stamp: the clock is not even read. */
    mp.force_umount_timestamp = {0, 0};
    clock_now = {1, 0};
    EXPECT_EQ(orv_kernel_fs_client_admit_vfs_operation(ino), ORV_OK);
    orv_kernel_fs_client_complete_vfs_operation();
}

TEST_F(Admission, UnderPressureTheFourthWaitsForMemoryOrACompletion)
{
    /* With plenty of memory nothing waits, whatever runs. */
    atomic_set(&concurrent_vfs, 10);
    EXPECT_EQ(orv_kernel_fs_client_admit_vfs_operation(ino), ORV_OK);
    EXPECT_EQ(atomic_read(&concurrent_vfs), 11);

    /* Free memory minus free high memory at the threshold is short. */
    orv_sim_mm.freeram_pages = SHORT + 500;
    orv_sim_mm.freehigh_pages = 500;
    // Two are running, so this call is the third and passes without a wait. The calls after it
    // find three running and have to wait.
    atomic_set(&concurrent_vfs, 2);
    const orv_uint64_t waits = orv_fs_client_opstats.op__vfs_admit_low_mem;
    EXPECT_EQ(orv_kernel_fs_client_admit_vfs_operation(ino), ORV_OK); /* the third */
    EXPECT_EQ(atomic_read(&concurrent_vfs), 3);
    EXPECT_EQ(orv_fs_client_opstats.op__vfs_admit_low_mem, waits);

    // The completion takes the count from 3 to 2 and the waiting call brings it back to 3.
    EXPECT_EQ(admit_waiting([] { orv_kernel_fs_client_complete_vfs_operation(); }), ORV_OK);
    EXPECT_EQ(atomic_read(&concurrent_vfs), 3);
    // One more page makes 8193. Nobody completes this time, so the count goes on to 4.
    EXPECT_EQ(admit_waiting([] { orv_sim_mm.freeram_pages = SHORT + 501; }), ORV_OK);
    EXPECT_EQ(atomic_read(&concurrent_vfs), 4);
}

TEST_F(Admission, ASignalEndsTheWaitUncounted)
{
    orv_sim_mm.freeram_pages = 100;
    atomic_set(&concurrent_vfs, 3);
    // The empty release only fills the parameter. The count stays at 3, so a caller that gets this
    // error has nothing to complete.
    EXPECT_EQ(admit_waiting([] {}, true), ORV_FS_CLIENT_E_INTR);
    EXPECT_EQ(atomic_read(&concurrent_vfs), 3);
}

TEST(SysRq, TheKeyFramesBothDumpsInMarkers)
{
    orv_test_log_capture cap;
    orv_kernel_fs_client_sysrq_handle('a', nullptr);
    const auto lines = cap.syslog();
    // Two markers and at least one line between them. It has to be an assertion, since front and
    // back need a list that is not empty.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().text, "-->>\n");
    EXPECT_EQ(lines.back().text, "-->>\n");
    bool stats = false;
    for (const auto &e : lines)
        stats |= e.text.find("OrvFS Client Opstats") != std::string::npos;
    EXPECT_TRUE(stats);
}

} // namespace
