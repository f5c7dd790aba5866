/* The file calls' write-back helper over the stand-in page cache and the
 * engine suites' storage doubles: what the address-space operations see
 * while it runs (the asynchronous bit, the syncing process) and what it
 * answers (the latched error, or 0 while an asynchronous write-back is in
 * progress). */
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_sys.h"
#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"
#include "tests/support/orv_test_thread.h"

namespace {

// Runs one table of cases against the inode sync call: each row dirties two cached pages, presets
// the mode bits and the latched error, and syncs. A hook on the storage write copies the flags and
// the syncing pid under the file's spinlock, so the checks see the state in the middle of the
// write-back as well as after it. The rows share one file, so each ends by putting back what it
// changed.
class FileSync : public IoEngineTest {
protected:
    void SetUp() override
    {
        IoEngineTest::SetUp();
        orv_mutex_lock(&file->attribs.lock);
        // Both pages dirtied below, at 0 and 3 * P, lie inside this length.
        file->attribs.cached_length = file->attribs.storage_length = 8 * P;
        orv_mutex_unlock(&file->attribs.lock);
    }
    void TearDown() override
    {
        file->u.file.sync_error = 0;
        file->sys_specific.write_flags = 0;
        IoEngineTest::TearDown();
    }
};

TEST_F(FileSync, TheAddressSpaceOperationsSeeTheModeAndTheAnswerFollowsIt)
{
    const orv_uint32_t me = orv_fs_client_sys_current_pid();
    const orv_uint32_t ASYNC = ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK;
    struct row {
        const char *what;
        orv_uint32_t flags;
        bool other_async;     /* another asynchronous write-back runs */
        orv_status_t latched; /* an error latched beforehand */
        bool writes;          /* pages reach storage */
        orv_uint32_t seen_flags, seen_pid;
        orv_status_t answer;
    };
    // seen_flags and seen_pid count only where writes is true. A latched error reaches the caller
    // only in the waiting mode: with ORV_FS_CLIENT_E_IO latched the second row answers it, while
    // the fourth, with NOWAIT, answers ORV_OK, though neither writes a page.
    const row rows[] = {
        {"waits", 0, false, 0, true, 0, me, ORV_OK},
        {"waits, latched error", 0, false, ORV_FS_CLIENT_E_IO, false, 0, me, ORV_FS_CLIENT_E_IO},
        {"does not wait", ORV_KERNEL_FS_CLIENT_SYNC_INODE_NOWAIT, false, 0, true, ASYNC, me, ORV_OK},
        {"does not wait, latched error", ORV_KERNEL_FS_CLIENT_SYNC_INODE_NOWAIT, false, ORV_FS_CLIENT_E_IO, false,
         ASYNC, me, ORV_OK},
        {"another runs asynchronously", 0, true, ORV_FS_CLIENT_E_IO, false, ASYNC, me, ORV_OK},
        {"no syncer recorded", ORV_KERNEL_FS_CLIENT_SYNC_INODE_NO_SYNCER, false, 0, true, 0, 0, ORV_OK},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        writes.clear();
        cache_page(0, 0x11, true);
        cache_page(3 * P, 0x33, true);
        file->sys_specific.dirty_pages = 2;
        file->sys_specific.write_flags = r.other_async ? ASYNC : 0;
        file->u.file.sync_error = r.latched;
        // A nonzero start value lets the last row, which expects pid 0, pass only if the hook ran.
        orv_uint32_t seen_flags = 0xffff, seen_pid = 0xffff;
        on_write = [&] {
            orv_spinlock_lock(&file->spinlock);
            seen_flags = file->sys_specific.write_flags;
            seen_pid = file->sys_specific.syncing_pid;
            orv_spinlock_unlock(&file->spinlock);
        };
        // The counter runs on across rows, so only the step of one is checked; a sync that answers
        // an error counts too.
        const orv_uint64_t syncs = orv_fs_client_opstats_exported.op__sync;
        EXPECT_EQ(orv_kernel_fs_client_file_fops_fsync__sync_inode(inode(file), 0, r.flags), r.answer);
        EXPECT_EQ(orv_fs_client_opstats_exported.op__sync, syncs + 1);
        /* A write-back started without waiting ends before the check. */
        EXPECT_TRUE(orv_test_wait_until([&] { return orv_kernel_fs_client_current_writepages_calls.load() == 0; }, 60));
        EXPECT_EQ(!writes.empty(), r.writes);
        if (r.writes) {
            EXPECT_EQ(seen_flags & ASYNC, r.seen_flags);
            EXPECT_EQ(seen_pid, r.seen_pid);
        }
        EXPECT_EQ(file->sys_specific.syncing_pid, 0u) << "the syncer is forgotten";
        EXPECT_EQ(file->sys_specific.write_flags & ASYNC, 0u) << "the asynchronous bit is cleared";
        EXPECT_EQ(file->u.file.sync_error, r.latched) << "the latched error is kept";
        EXPECT_EQ(dirty_pages(), 0);
        // The hook holds references to this row's locals and must go before they do.
        on_write = nullptr;
        file->u.file.sync_error = 0;
        // Drops the cached pages so that the next row can cache fresh ones at the same offsets.
        truncate_inode_pages(inode(file)->i_mapping, 0);
        file->sys_specific.dirty_pages = 0;
    }
}

} // namespace
