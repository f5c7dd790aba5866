/* open and close as background calls over a mount of the loopback realm
 * with a syscall timeout of 5 s, on a hand-moved timeout clock: a call
 * held behind the file's VFS-level lock past the timeout returns to its
 * caller (open with EACCES), and its thread finishes the work once the
 * lock is free (a close still removes a file unlinked while open). */
#include <fcntl.h>

#include <atomic>
#include <string>

#include "common/orv_sys_thread.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"
#include "tests/support/orv_test_thread.h"

namespace orv_kernel_fs_client_file_bg_realm_test {

std::atomic<orv_int64_t> shift_s{0};
void shifted_clock(orv_timespec_t *ts)
{
    orv_gettime_no_unique(ts);
    ts->ts_sec += (orv_timespec_sec_t)shift_s.load();
}

bool eventually(const std::function<bool()> &pred) { return orv_test_wait_until(pred, 60); }

class FileBackground : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    std::string top;
    orv_timeout_clock_proc_t prev_clock = nullptr;
    orv_uint32_t launched0 = 0, exited0 = 0;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        shift_s = 0;
        prev_clock = orv_timeout_clock_set(shifted_clock);
        rec = record("realm.rec", [](orv_mount_data_block_t *r) { r->syscall_timeout = 5; });
        ASSERT_EQ(mount(rec), 0);
        top = own_dir(rec);
        ASSERT_FALSE(top.empty()) << orv_sim_printk_log();
    }
    void TearDown() override
    {
        /* The background threads of the test have ended (the holder's
         * last reference goes with them). */
        EXPECT_TRUE(eventually([&] {
            return orv_thread_create_exited_count.load() - exited0 >= orv_thread_create_launched_count.load() - launched0;
        }));
        EXPECT_EQ(holders_out(), 0u);
        MountRealm::TearDown();
        orv_timeout_clock_set(prev_clock);
        shift_s = 0;
    }
    std::string at(const std::string &name) const { return top + "/" + name; }
    static orv_int32_t opens(orv_fs_client_cache_orvnode_t *n)
    {
        orv_spinlock_lock(&n->spinlock);
        const orv_int32_t c = n->open_count;
        orv_spinlock_unlock(&n->spinlock);
        return c;
    }
    static orv_uint64_t deletes()
    {
        orv_fs_client_opstats_exported_t e;
        orv_fs_client_opstats_exported_collect(&e);
        return e.op__file_delete;
    }
    static orv_uint64_t holders_out()
    {
        if (orv_fs_client_bg_holder_freelist == nullptr)
            return 0;
        orv_freelist_perf_stats_t st{};
        orv_freelist_stats_export(orv_fs_client_bg_holder_freelist, &st);
        return st.outstanding;
    }
    /* The state of the first background call queued on the node (-1:
     * none). */
    static orv_int32_t head_state(orv_fs_client_cache_orvnode_t *n)
    {
        orv_int32_t state = -1;
        orv_mutex_lock(&orv_fs_client_bg_holder_lock);
        void *first = nullptr;
        if (n->sys_specific.bg_holders != nullptr)
            orv_list_dl_head(n->sys_specific.bg_holders, &first);
        if (first != nullptr) {
            auto *h = static_cast<orv_fs_client_bg_holder_t *>(first);
            orv_mutex_lock(&h->bg_lock);
            state = h->bg_state;
            orv_mutex_unlock(&h->bg_lock);
        }
        orv_mutex_unlock(&orv_fs_client_bg_holder_lock);
        return state;
    }
    /* Runs call on a thread of its own while the file's VFS-level lock is
     * held here; once its background thread runs the call (and waits for
     * the lock), the clock passes the timeout. The call's result. */
    long timed_out(struct inode *inode, const std::function<long()> &call, bool keep_locked = false)
    {
        orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(inode);
        launched0 = orv_thread_create_launched_count.load();
        std::atomic<bool> returned{false};
        long result = 1;
        mutex_lock(&inode->i_mutex);
        orv_test_thread caller([&] {
            result = call();
            returned = true;
        });
        EXPECT_TRUE(eventually([&] { return head_state(n) == ORV_FS_CLIENT_BG_SYSCALL__RUNNING; }))
            << "the call did not start in its korvfs_BGS thread";
        shift_s += 6;
        EXPECT_TRUE(eventually([&] { return returned.load(); })) << "the caller still waits";
        caller.join();
        /* The caller's thread has ended; the background one waits for
         * the lock. */
        launched0++;
        exited0 = orv_thread_create_exited_count.load();
        if (!keep_locked)
            mutex_unlock(&inode->i_mutex);
        return result;
    }
};

TEST_F(FileBackground, AnOpenPastTheTimeoutFailsWithEACCESAndLeavesNoOpenBehind)
{
    {
        const long fd = sys_open(um.str(at("f")), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << orv_sim_printk_log();
        sys_close((unsigned)fd);
    }
    struct dentry *d = dentry_at(at("f"));
    ASSERT_NE(d, nullptr);
    orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(d->d_inode);
    const std::string path = at("f");
    const long rc = timed_out(d->d_inode, [&]() -> long {
        struct path p;
        if (kern_path(path.c_str(), 0, &p) != 0)
            return -ENOENT;
        struct file *f = dentry_open(p.dentry, p.mnt, O_RDONLY, current_cred());
        if (IS_ERR(f))
            return PTR_ERR(f);
        fput(f);
        return 0;
    });
    EXPECT_EQ(rc, -EACCES);
    /* Its thread opened late and gave the open back. */
    EXPECT_TRUE(eventually([&] { return opens(n) == 0; })) << opens(n);
    dput(d);
}

TEST_F(FileBackground, AClosePastTheTimeoutStillRemovesAFileUnlinkedWhileOpen)
{
    const long fd = sys_open(um.str(at("gone")), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0) << orv_sim_printk_log();
    struct file *f = fget((unsigned)fd);
    struct inode *inode = f->f_path.dentry->d_inode;
    orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(inode);
    ASSERT_EQ(sys_unlink(um.str(at("gone"))), 0);
    orv_spinlock_lock(&n->spinlock);
    const orv_fs_client_llapi_pathname_t *hidden = n->u.file.silly_rename != nullptr ? n->u.file.silly_rename->name : nullptr;
    const std::string name = hidden != nullptr ? std::string(reinterpret_cast<const char *>(hidden->path) + 1, hidden->length - 1) : "";
    orv_spinlock_unlock(&n->spinlock);
    ASSERT_FALSE(name.empty());
    /* The descriptor goes; the last reference, and so the close, is the
     * caller's. */
    ASSERT_EQ(sys_close((unsigned)fd), 0);
    const orv_uint64_t before = deletes();
    const long rc = timed_out(inode, [&]() -> long {
        orv_sim_vfs_release_result = 1;
        fput(f);
        return orv_sim_vfs_release_result;
    });
    EXPECT_EQ(rc, -EIO) << "the caller gave up";
    EXPECT_TRUE(eventually([&] { return deletes() == before + 1; })) << "the hidden name was removed";
    auto *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    EXPECT_EQ(sys_newlstat(um.str(at(name)), st), -ENOENT);
}

TEST_F(FileBackground, AnUnmountRightAfterATimedOutCallWaitsForItsThread)
{
    const long fd = sys_open(um.str(at("late")), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0) << orv_sim_printk_log();
    struct file *f = fget((unsigned)fd);
    struct inode *inode = f->f_path.dentry->d_inode;
    ASSERT_EQ(sys_close((unsigned)fd), 0);
    const long rc = timed_out(inode, [&]() -> long {
        orv_sim_vfs_release_result = 1;
        fput(f);
        return orv_sim_vfs_release_result;
    }, true);
    EXPECT_EQ(rc, -EIO) << "the caller gave up";
    EXPECT_LT(orv_thread_create_exited_count.load() - exited0, orv_thread_create_launched_count.load() - launched0)
        << "the close's thread still runs";
    /* The late close still waits for the lock held here when the unmount
     * starts: the unmount outlives its thread, and the holders all come
     * back before their freelist goes. */
    const auto unmounts = [] {
        const std::string log = orv_sim_printk_log();
        size_t n = 0;
        for (size_t at = log.find("unmounting OrvFS device"); at != std::string::npos;
             at = log.find("unmounting OrvFS device", at + 1))
            n++;
        return n;
    };
    const size_t before = unmounts();
    std::atomic<long> unmounted{1};
    orv_test_thread unmounter([&] { unmounted = umount(rec); });
    EXPECT_TRUE(eventually([&] { return unmounts() > before; }));
    mutex_unlock(&inode->i_mutex);
    unmounter.join();
    EXPECT_EQ(unmounted.load(), 0) << orv_sim_printk_log();
    EXPECT_EQ(holders_out(), 0u);
}

} // namespace orv_kernel_fs_client_file_bg_realm_test
