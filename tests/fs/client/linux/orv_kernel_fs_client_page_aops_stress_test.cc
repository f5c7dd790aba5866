/* Write-back racing with writes: the kupdate flusher, reclaim and fsync
 * passes (synchronous and background) run while the write engine dirties
 * pages of one half of a file and stores through a shared map dirty the
 * other half; after a last sync the stored file holds every byte last
 * written. */
#include <sys/mman.h>

#include <climits>

#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"
#include "tests/support/orv_test_thread.h"

namespace {

// The write engine dirties pages 0 to 15 and the mapping pages 16 to 31. The halves must stay
// disjoint: each element of want then has one writing thread and needs no lock.
constexpr orv_uint64_t kPages = 32, kHalf = kPages / 2;
// The page steps 7 and 5 share no factor with 16, so any 16 rounds in a row touch 16 different
// pages; 300 rounds rewrite each page at least 18 times.
constexpr int kRounds = 300;

class PageAopsStress : public IoEngineTest {
protected:
    orv_kernel_fs_client_file_priv_data_t priv{};
    unsigned saved_expire = 0;

    void SetUp() override
    {
        IoEngineTest::SetUp();
        ASSERT_EQ(orv_sock_sys_init(2), ORV_OK);
        priv.ucreds = &writer;
        file->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
        file->attribs.cached_length = file->attribs.storage_length = kPages * P;
        i_size_write(inode(file), (loff_t)(kPages * P));
        stored_length = kPages * P;
        /* Background passes may run asynchronously. */
        file->sys_specific.write_flags |= ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK;
        // The setting is global to the process, so TearDown has to put it back for the suites that
        // follow.
        saved_expire = orv_sim_mm.dirty_expire_centisecs;
        orv_sim_mm.dirty_expire_centisecs = 1;
    }
    void TearDown() override
    {
        orv_sim_mm.dirty_expire_centisecs = saved_expire;
        orv_sock_sys_shutdown();
        IoEngineTest::TearDown();
    }
    // The page budget is LONG_MAX, so a pass is not cut short by its count and only the mode tells
    // two passes apart.
    static int sync_pass(struct inode *ino, int mode)
    {
        struct writeback_control wbc = {};
        wbc.sync_mode = mode;
        wbc.nr_to_write = LONG_MAX;
        return sync_inode(ino, &wbc);
    }
};

TEST_F(PageAopsStress, FlusherReclaimAndFsyncRacingWithWritesAndMapStoresLoseNoByte)
{
    /* The last value written to each page (whole pages, one value each). */
    std::vector<orv_uint8_t> want(kPages, 0);
    for (orv_uint64_t i = 0; i < kPages * P; i++)
        store[i] = 0;
    // Set to 2 before any thread starts, so a write-back loop cannot find zero and leave before
    // the writers have begun.
    std::atomic<int> running{2};
    std::atomic<bool> failed{false};

    orv_test_thread writer_thread([&] {
        std::vector<orv_uint8_t> buf(P);
        for (int r = 1; r <= kRounds; r++) {
            const orv_uint64_t page = (orv_uint64_t)(r * 7) % kHalf;
            // Values run from 1 to 251 and are never the initial zero. A page comes round again 16
            // rounds later with another value, so stale data shows as well as missing data.
            const orv_uint8_t v = (orv_uint8_t)(r % 251 + 1);
            memset(buf.data(), v, P);
            if (write(page * P, P, buf.data(), ORV_FS_CLIENT_LLAPI_IO_CB_EX) != ORV_OK)
                failed = true;
            want[page] = v;
        }
        running--;
    });
    orv_test_thread mapper([&] {
        struct dentry *d = child(sb->s_root, "mapped", inode(file));
        struct file *f = dentry_open(d, nullptr, O_RDWR, &current->cred);
        f->private_data = &priv;
        const int fd = get_unused_fd();
        fd_install((unsigned)fd, f);
        const long at = sys_mmap(0, kPages * P, PROT_READ | PROT_WRITE, MAP_SHARED, (unsigned long)fd, 0);
        if (at <= 0) {
            failed = true;
        } else {
            std::vector<orv_uint8_t> buf(P);
            for (int r = 1; r <= kRounds; r++) {
                // Round 1 gives 16 + 5 = page 21, round 4 gives 16 + 20 % 16 = page 20; the result
                // never falls below kHalf.
                const orv_uint64_t page = kHalf + (orv_uint64_t)(r * 5) % kHalf;
                const orv_uint8_t v = (orv_uint8_t)(r % 241 + 3);
                memset(buf.data(), v, P);
                if (orv_sim_user_store((unsigned long)at + page * P, buf.data(), P) != 0)
                    failed = true;
                want[page] = v;
            }
            (void)sys_munmap((unsigned long)at, kPages * P);
        }
        (void)sys_close((unsigned)fd);
        // Reached after a failed mmap too, otherwise the three write-back loops would not end.
        // Coming after the unmap and close, it keeps the passes racing with those as well.
        running--;
    });
    /* The write-back passes, until both writers are done. */
    orv_test_thread flusher([&] {
        while (running > 0)
            (void)orv_sim_writeback_kupdate();
    });
    orv_test_thread reclaim([&] {
        while (running > 0)
            (void)orv_sim_shrink_page_cache(8);
    });
    orv_test_thread fsync([&, ino = inode(file)] {
        for (int n = 0; running > 0; n++)
            if (sync_pass(ino, n % 2 == 0 ? WB_SYNC_ALL : WB_SYNC_NONE) != 0)
                failed = true;
    });
    writer_thread.join();
    mapper.join();
    flusher.join();
    reclaim.join();
    fsync.join();
    // Background passes may return while their operations are still out, and joining the threads
    // does not wait for those. The last sync starts once the count is back to zero.
    ASSERT_TRUE(orv_test_wait_until([] { return orv_kernel_fs_client_current_writepages_calls.load() == 0; }, 60));
    ASSERT_EQ(sync_pass(inode(file), WB_SYNC_ALL), 0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK);
    // Mismatches are counted so that a lost page gives one failure with a byte total instead of
    // one message per byte.
    size_t bad = 0;
    {
        std::lock_guard<std::mutex> g(mu);
        for (orv_uint64_t i = 0; i < kPages * P; i++)
            bad += store[i] != want[i / P];
    }
    EXPECT_EQ(bad, 0u) << "bytes lost";
}

} // namespace
