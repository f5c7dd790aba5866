/* The sysnode hooks over the stand-in VFS: inodes by type and number,
 * attribute propagation, references, the VFS-level lock, sync, dirty
 * counts, delete notices and the orvnode dump. */
#include <atomic>
#include <thread>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"

namespace orv_kernel_fs_client_orvnode_test {

using T = orv_fs_client_cache_orvnode_type_t;

// Shared fixture for the tests below. They get their nodes from node(object id, group id, type,
// snapshot) and reach the matching VFS inode through inode(n), which answers null once the inode
// is gone.
class Orvnode : public GlueTest {
protected:
};

// The expected numbers fit one rule: the low 32 bits of the object id XORed with the group id, a
// result of 0 replaced by 2, and one added for a snapshot root. So 0x100000005 with group 0 gives
// 5, 4 with group 1 gives 5, equal halves cancel to 0 and give 2 (3 as a snapshot root), and 7 as
// a snapshot root gives 8.
TEST_F(Orvnode, InodeNumbersFoldTheGroupIntoTheUniquePart)
{
    struct {
        orv_uint64_t obj;
        orv_uint32_t grp;
        bool snaproot;
        unsigned long ino;
    } cases[] = {
        {0x100000005ull, 0, false, 5}, {4, 1, false, 5}, {0x12345678, 0x12345678, false, 2},
        {0x12345678, 0x12345678, true, 3}, {7, 0, true, 8},
    };
    for (const auto &c : cases) {
        orv_stor_obj_id_t id = {};
        id.obj_id = c.obj;
        id.grp_id = c.grp;
        EXPECT_EQ(orv_kernel_fs_client_orvnode_inode_number(&id, c.snaproot), c.ino) << c.obj;
    }
    // Ids 5/0 and 4/1 both fold to inode number 5, a deliberate collision. The number alone
    // therefore can't identify an object: the inode lookup has to tell the two nodes apart by more
    // than i_ino, or two files would share one inode and its pages.
    auto *a = node(5, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    auto *b = node(4, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    EXPECT_EQ(inode(a)->i_ino, inode(b)->i_ino);
    EXPECT_NE(inode(a), inode(b)); /* never merged into one inode */
    EXPECT_EQ(inode(a)->i_private, a);
    // 9 and 9 cancel to 0, which becomes 2, and the snapshot root's extra one makes 3: the inode
    // setup has to derive the snapshot-root flag from the node's type.
    EXPECT_EQ(inode(node(9, 9, ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT))->i_ino, 3u);
}

// Checks what a new inode looks like for each node type, live and in a snapshot. A null fop in the
// table has two meanings: for block and character devices it is the expected value itself, for the
// other types it means that the setup leaves i_fop alone.
TEST_F(Orvnode, EveryTypeGetsItsModeTablesAndLinkCount)
{
    struct {
        T type;
        bool snap;
        umode_t mode;
        const struct inode_operations *iop;
        const struct file_operations *fop;
        unsigned nlink;
    } cases[] = {
        {ORV_FS_CLIENT_ORVNODE_TYPE_DIR, false, S_IFDIR, &orv_kernel_fs_client_dir_iops,
         &orv_kernel_fs_client_dir_fops, 2},
        {ORV_FS_CLIENT_ORVNODE_TYPE_DIR, true, S_IFDIR, &orv_kernel_fs_client_snapshot_dir_iops,
         &orv_kernel_fs_client_snapshot_dir_fops, 2},
        {ORV_FS_CLIENT_ORVNODE_TYPE_FILE, false, S_IFREG, &orv_kernel_fs_client_file_iops,
         &orv_kernel_fs_client_file_fops, 1},
        {ORV_FS_CLIENT_ORVNODE_TYPE_FILE, true, S_IFREG, &orv_kernel_fs_client_snapshot_file_iops,
         &orv_kernel_fs_client_snapshot_file_fops, 1},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK, false, S_IFLNK, &orv_kernel_fs_client_symlink_iops, nullptr, 1},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK, true, S_IFLNK, &orv_kernel_fs_client_snapshot_symlink_iops, nullptr, 1},
        {ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE, false, 0, &orv_kernel_fs_client_file_iops, nullptr, 1},
        {ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE, false, 0, &orv_kernel_fs_client_file_iops, nullptr, 1},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM, false, S_IFDIR | 0555, &orv_kernel_fs_client_superrealm_iops,
         &orv_kernel_fs_client_superrealm_fops, 2},
        {ORV_FS_CLIENT_ORVNODE_TYPE_OLD_REALM_ROOT, false, 0, nullptr, nullptr, 0},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT, false, S_IFDIR, &orv_kernel_fs_client_snaproot_iops,
         &orv_kernel_fs_client_snaproot_fops, 2},
        {ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK, false, S_IFLNK | 0555, &orv_kernel_fs_client_symlink_iops, nullptr, 1},
    };
    // The root inode's file operations serve as the value of an i_fop that the setup didn't touch;
    // the null entries of the table are compared with this instead of with null.
    const struct file_operations *unchanged = sb->s_root->d_inode->i_fop;
    orv_uint64_t obj = 100;
    // Taken by value because the loop rewrites c.fop. The running object id gives each case a node
    // of its own, so no case sees an inode set up for an earlier one.
    for (auto c : cases) {
        if (c.fop == nullptr && c.type != ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE &&
            c.type != ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE)
            c.fop = unchanged;
        struct inode *i = inode(node(obj++, 0, c.type, c.snap));
        EXPECT_EQ(i->i_mode, c.mode) << (int)c.type << c.snap;
        EXPECT_EQ(i->i_op, c.iop) << (int)c.type << c.snap;
        EXPECT_EQ(i->i_fop, c.fop) << (int)c.type << c.snap;
        EXPECT_EQ(i->i_nlink, c.nlink) << (int)c.type << c.snap;
        EXPECT_EQ(i->i_data.backing_dev_info, orv_kernel_fs_client_backing_dev_info);
        // An inode still marked I_NEW would make later lookups of it wait, so the setup must have
        // cleared the flag by the time the inode is handed out.
        EXPECT_FALSE(i->i_state & I_NEW);
    }
    struct inode *file = inode(node(obj++, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, true));
    EXPECT_EQ(file->i_data.a_ops, &orv_kernel_fs_client_snapshot_page_aops);
    EXPECT_EQ(mapping_gfp_mask(&file->i_data), (gfp_t)0x50);
    // Fifos and sockets stay out of the table because their file operations come from the kernel,
    // so the test can ask no more than that some are set. The mode is compared through S_IFMT,
    // which leaves permission bits out of the check.
    for (T t : {ORV_FS_CLIENT_ORVNODE_TYPE_FIFO, ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET}) {
        struct inode *i = inode(node(obj++, 0, t));
        EXPECT_EQ(i->i_mode & S_IFMT, t == ORV_FS_CLIENT_ORVNODE_TYPE_FIFO ? S_IFIFO : S_IFSOCK);
        EXPECT_EQ(i->i_op, &orv_kernel_fs_client_file_iops);
        EXPECT_NE(i->i_fop, nullptr); /* the kernel's */
        EXPECT_EQ(i->i_rdev, 0u);
    }
    // No propagation is called for this link in the test, yet the inode must already have owner 0
    // and a nonzero modification time.
    auto *link = node(obj++, 0, ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK);
    EXPECT_EQ(inode(link)->i_uid, 0u);
    EXPECT_NE(inode(link)->i_mtime.tv_sec, 0);
    inode(node(obj++, 0, ORV_FS_CLIENT_ORVNODE_TYPE_INVALID)); /* nothing set, nothing broken */
}

// Propagation copies node attributes to the inode as the mask selects them. Each step sets the
// node's fields first and then checks both what the mask lets through and what it must leave
// alone.
TEST_F(Orvnode, PropagationCopiesByMask)
{
    auto *l = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK);
    // A symbolic link's cached length is 2 more than the size the inode shows: 10 gives 8. Lengths
    // of 2, 1 and 0 all give 0; a plain unsigned subtraction would turn 1 into a huge size.
    for (auto [len, size] : {std::pair<orv_uint64_t, loff_t>{10, 8}, {2, 0}, {1, 0}, {0, 0}}) {
        l->attribs.cached_length = len;
        orv_sys_fs_client_orvnode_attrib_propagate(l, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
        EXPECT_EQ(i_size_read(inode(l)), size) << len; /* never a wrapped size */
    }
    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    f->attribs.cached_length = 5000;
    f->attribs.capacity_used = 8192;
    f->attribs.mtime = {100, 5};
    f->attribs.ctime = {200, 6};
    f->attribs.local_uid = 10;
    f->attribs.local_gid = 20;
    f->attribs.local_mode = 04640;
    // One more than 32 bits can hold. The inode's link count must stop at 0xffffffff, since
    // cutting off the high half would leave 0, the count of a deleted file.
    f->attr.link_count = 0x100000000ull;
    // With the change time alone in the mask, the size stays 0 although the node already has a
    // length of 5000, and the modification time isn't copied either.
    orv_sys_fs_client_orvnode_attrib_propagate(f, ORV_FS_CLIENT_ATTRIB_VALID_CTIME);
    EXPECT_EQ(i_size_read(inode(f)), 0);
    EXPECT_EQ(inode(f)->i_ctime.tv_sec, 200);
    EXPECT_NE(inode(f)->i_mtime.tv_sec, 100);
    orv_sys_fs_client_orvnode_attrib_propagate(f, 0x1 | 0x8 | 0x40 | 0x800);
    EXPECT_EQ(i_size_read(inode(f)), 5000);
    // i_blocks counts units of 512 bytes and follows the used capacity, not the length: 8192 / 512
    // = 16, while the length is 5000.
    EXPECT_EQ(inode(f)->i_blocks, 16u);
    EXPECT_EQ(inode(f)->i_mtime.tv_sec, 100);
    EXPECT_EQ(inode(f)->i_mtime.tv_nsec, 5);
    EXPECT_EQ(inode(f)->i_uid, 10u);
    EXPECT_EQ(inode(f)->i_gid, 20u);
    EXPECT_EQ(inode(f)->i_mode, S_IFREG | 04640); /* the file type kept */
    EXPECT_EQ(inode(f)->i_nlink, 0xffffffffu);

    auto *c = node(3, 0, ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE);
    c->attr.dev_major = 7;
    c->attr.dev_minor = 9;
    // The low 18 mask bits together still leave the device number at 0; it appears with the full
    // mask below. A partial update therefore can't publish a device number.
    orv_sys_fs_client_orvnode_attrib_propagate(c, 0x3ffff);
    EXPECT_EQ(inode(c)->i_rdev, 0u);
    orv_sys_fs_client_orvnode_attrib_propagate(c, ORV_FS_CLIENT_ATTRIB_VALID_ALL);
    // The major number sits above 20 bits of minor number: 7 and 9 make 0x700009.
    EXPECT_EQ(inode(c)->i_rdev, (dev_t)(7u << 20 | 9u));
}

// Several layers fill the same hook tables, so each fill function must leave foreign entries as it
// found them. The tables start zeroed, which makes an entry that stays null the proof of that.
TEST_F(Orvnode, TheHooksFillOnlyTheirOwnEntries)
{
    orv_fs_client_cache_orvnode_ops_t ops = {};
    orv_fs_client_llapi_attrib_ops_t aops = {};
    orv_kernel_fs_client_orvnode_fill_hooks(&ops, &aops);
    EXPECT_EQ(ops.make_sysnode, orv_sys_fs_client_orvnode_make_sysnode);
    EXPECT_EQ(ops.vfs_level_unlock, orv_sys_fs_client_orvnode_vfs_level_unlock);
    EXPECT_EQ(ops.fm_table_get, nullptr); /* another layer's */
    EXPECT_EQ(aops.propagate, orv_sys_fs_client_orvnode_attrib_propagate);
    EXPECT_EQ(aops.compute_local_acl, nullptr);
    orv_fs_client_cap_fetch_ops_t cops = {};
    orv_kernel_fs_client_orvnode_fill_cap_hooks(&cops);
    EXPECT_EQ(cops.shared_release, orv_sys_fs_client_orvnode_shared_release);
    EXPECT_EQ(cops.sam_setattr, nullptr); /* the storage layer's */
    orv_fs_client_callback_break_ops_t bops = {};
    orv_kernel_fs_client_orvnode_fill_break_hooks(&bops);
    EXPECT_EQ(bops.safe_to_give_up_callback, orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback);
    EXPECT_EQ(bops.vfs_level_unlock, orv_sys_fs_client_orvnode_vfs_level_unlock);
    EXPECT_EQ(bops.send_reply, nullptr); /* the callback layer's own */
    auto *n = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    // The hooks are also called through the tables, in pairs: each reference or lock taken here is
    // given back before the next step, so the trylock at the end finds the lock free.
    EXPECT_TRUE(ops.sysnode_take_if_valid(n));
    ops.sysnode_release(n);
    EXPECT_EQ(ops.vfs_level_lock(n, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE), ORV_OK);
    ops.vfs_level_unlock(n);
    EXPECT_EQ(bops.vfs_level_trylock(n, 0), ORV_OK);
    bops.vfs_level_unlock(n);
}

/* The coherence engine's and the read-write check's entries: the check's
 * one try of the inode's lock fails while another holds it; a callback may
 * be given up for a closed file only. */
TEST_F(Orvnode, TheCoherentHooksFillTheirEntries)
{
    orv_fs_client_coherent_ops_t ops = {};
    orv_fs_client_callback_cancel_ops_t cops = {};
    orv_kernel_fs_client_orvnode_fill_coherent_hooks(&ops, &cops);
    EXPECT_EQ(ops.names_remove, orv_kernel_fs_client_cache_name_remove);
    EXPECT_EQ(ops.negative_names_purge, orv_kernel_fs_client_cache_name_negative_entry_purge);
    EXPECT_EQ(ops.delete_notify_begin, orv_sys_fs_client_orvnode_notify_delete__start);
    EXPECT_EQ(ops.delete_notify_end, orv_sys_fs_client_orvnode_notify_delete__end);
    EXPECT_NE(ops.make_mmap_visible, nullptr);
    EXPECT_EQ(ops.upgrade_callback, nullptr); /* the callback layer's */
    EXPECT_EQ(ops.perm_insert, nullptr);
    auto *n = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    // Held by this thread while a second thread makes its one try. The join comes before the
    // unlock, so the try is certain to meet a held lock. The unlock then goes through the hook,
    // which must act on the same lock as the direct call.
    orv_sys_fs_client_orvnode_vfs_level_lock(n, 0);
    std::thread([&] { EXPECT_NE(cops.vfs_level_trylock(n), ORV_OK); }).join();
    cops.vfs_level_unlock(n);
    ASSERT_EQ(cops.vfs_level_trylock(n), ORV_OK);
    cops.vfs_level_unlock(n);
    EXPECT_TRUE(cops.safe_to_give_up_callback(n, ORV_FALSE));
    n->open_count = 1;
    EXPECT_FALSE(cops.safe_to_give_up_callback(n, ORV_FALSE));
    n->open_count = 0;
    EXPECT_FALSE(cops.holds_dirty_data(n));
}

// A node has no separate count: taking and releasing it moves i_count of its inode, which starts
// at 1 here.
TEST_F(Orvnode, ReferencesAreTheInodesCount)
{
    auto *n = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    struct inode *i = inode(n);
    orv_sys_fs_client_orvnode_shared_take(n);
    EXPECT_EQ(i->i_count.load(), 2);
    EXPECT_EQ(orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(n), 1);
    EXPECT_EQ(i->i_count.load(), 3);
    // While a node is loading, the conditional take answers 0 and must add no reference. The two
    // releases that follow would otherwise leave the count at 2 instead of 1.
    n->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADING;
    EXPECT_EQ(orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(n), 0);
    n->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADED;
    orv_sys_fs_client_orvnode_shared_release(n);
    orv_sys_fs_client_orvnode_shared_release(n);
    EXPECT_EQ(i->i_count.load(), 1);
    orv_sys_fs_client_orvnode_shared_release(n); /* the last: the inode goes and detaches the node */
    EXPECT_EQ(inode(n), nullptr);
}

/* A reference taken or dropped is traced with the node's file manager and
 * the inode's count after the change. */
TEST_F(Orvnode, ReferenceRecordsNameTheFileManagerAndTheCountAfter)
{
    auto *n = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_fs_client_callback_fm_table_entry_t fm{};
    fm.mgr_id = 0x1234;
    // The node points at a variable on this stack frame, so the pointer is set back to null before
    // the test returns and the fixture cleans up.
    n->fm = &fm;
    constexpr orv_uint32_t kTrace = 54;
    ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
    ASSERT_TRUE(orv_fs_client_test_trace_start(kTrace));
    orv_fs_client_trace_ctrl.tmc_sets.words[0] = ~0ull;
    orv_sys_fs_client_orvnode_shared_take(n);
    orv_sys_fs_client_orvnode_shared_release(n);
    // The records are collected before the trace is stopped and shut down, and the checks below
    // work on this copy.
    std::vector<orv_fs_client_trace_record_t> recs = orv_fs_client_test_trace_records(kTrace);
    orv_fs_client_test_trace_stop(kTrace);
    orv_fs_client_trace_shutdown();
    n->fm = nullptr;
    struct {
        orv_uint32_t msg;
        orv_uint64_t count;
    } want[] = {{ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SHARED_TAKE, 2},
                {ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SHARED_RELEASE, 1}};
    size_t i = 0;
    // Other trace messages are skipped, the two reference records must come in order, and their
    // counts are those after the change: 1 to 2 for the take, 2 to 1 for the release. The
    // assertion on i keeps a surplus record from reading past want, and the final comparison
    // catches a missing one.
    for (const orv_fs_client_trace_record_t &r : recs) {
        if (r.msg != want[0].msg && r.msg != want[1].msg)
            continue;
        ASSERT_LT(i, std::size(want));
        EXPECT_EQ(want[i].msg, r.msg);
        EXPECT_EQ(0x1234u, r.u.data_64.extra_uint64_1) << i;
        EXPECT_EQ(want[i].count, r.u.data_64.extra_uint64_2) << i;
        i++;
    }
    EXPECT_EQ(std::size(want), i);
}

// This thread holds the lock while another waits for it interruptibly. SIGUSR1 must leave the
// waiter waiting, SIGTERM must end the wait with ORV_FS_CLIENT_E_INTR.
TEST_F(Orvnode, InterruptibleLockBreaksOnlyOnImportantSignals)
{
    auto *n = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_sys_fs_client_orvnode_vfs_level_lock(n, 0);
    for (int sig : {SIGUSR1, SIGTERM}) {
        std::atomic<struct task_struct *> task{nullptr};
        // -1 stands for a lock call that hasn't returned yet, which the polling below relies on.
        std::atomic<int> rc{-1};
        std::thread t([&] {
            task = current;
            rc = orv_sys_fs_client_orvnode_vfs_level_lock(n, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE);
            if (rc == ORV_OK)
                orv_sys_fs_client_orvnode_vfs_level_unlock(n);
        });
        // The signal needs the waiter's task, which the thread publishes just before it calls the
        // lock.
        while (task.load() == nullptr)
            std::this_thread::yield();
        send_sig(sig, task.load(), 0);
        // Waits up to 2000 x 100 microseconds, about 0.2 s, and ends early once the call returns.
        // The SIGUSR1 round is expected to use the whole time, as nothing else can show that the
        // waiter stayed asleep.
        for (int i = 0; i < 2000 && rc.load() == -1; i++)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // After SIGUSR1 the lock is let go so that the waiter can finish, then taken again,
        // because the SIGTERM round needs it held. In that round it stays held throughout, so the
        // waiter can return only through the signal.
        if (sig == SIGUSR1) {
            EXPECT_EQ(rc.load(), -1); /* still waiting */
            orv_sys_fs_client_orvnode_vfs_level_unlock(n);
            t.join();
            EXPECT_EQ(rc.load(), ORV_OK);
            orv_sys_fs_client_orvnode_vfs_level_lock(n, 0);
        } else {
            t.join();
            EXPECT_EQ(rc.load(), ORV_FS_CLIENT_E_INTR);
        }
    }
    orv_sys_fs_client_orvnode_vfs_level_unlock(n);
}

// The second argument decides whether a busy lock is retried: with 0 the call gives up at once,
// with 100000 it keeps trying long enough to get the lock released about 5 ms later.
TEST_F(Orvnode, TryLockRetriesThenAnswersInUse)
{
    auto *n = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    EXPECT_EQ(orv_sys_fs_client_orvnode_vfs_level_trylock(n, 0), ORV_OK);
    std::atomic<int> rc{-1};
    std::thread other([&] { rc = orv_sys_fs_client_orvnode_vfs_level_trylock(n, 0); });
    other.join();
    EXPECT_EQ(rc.load(), ORV_E_BUSY); /* one try, no wait */
    std::thread patient([&] {
        rc = orv_sys_fs_client_orvnode_vfs_level_trylock(n, 100000);
        if (rc == ORV_OK)
            orv_sys_fs_client_orvnode_vfs_level_unlock(n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    orv_sys_fs_client_orvnode_vfs_level_unlock(n);
    patient.join();
    EXPECT_EQ(rc.load(), ORV_OK); /* taken on a retry */
}

// Syncing a directory answers ORV_OK without counting as a sync. For a file, the sync also
// deprecates write capabilities, which is why the capability cache is brought up before the first
// file sync and shut down at the end.
TEST_F(Orvnode, SyncKeepsAFailedWriteBackAndDeprecatesTheWriteCapabilities)
{
    auto *d = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    const orv_uint64_t syncs = orv_fs_client_opstats_exported.op__sync;
    EXPECT_EQ(orv_sys_fs_client_orvnode_sync_cached_data(d, 0, 0, 4), ORV_OK);
    EXPECT_EQ(orv_fs_client_opstats_exported.op__sync, syncs); /* regular files only */
    ASSERT_EQ(orv_fs_client_cap_cache_init(), ORV_OK);
    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    EXPECT_EQ(orv_sys_fs_client_orvnode_sync_cached_data(f, 0, 0, ORV_KERNEL_FS_CLIENT_SYNC_LOCK | 4), ORV_OK);
    EXPECT_EQ(orv_sys_fs_client_orvnode_sync_cached_data(f, 10, 20, 4 | 8), ORV_OK);
    /* The capability layer's deprecation ran: nothing to deprecate. */
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_deprecate, 2u);
    // Both file syncs, the whole-file one and the ranged one, reached the deprecation and left by
    // the path for a node without capabilities.
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_deprecate__fastpath_no_caps, 2u);
    /* A write-back that failed is latched on the node by the address-space
     * operations; the sync answers it. */
    orv_fs_client_cache_orvnode_set_sync_error(f, ORV_FS_CLIENT_E_IO);
    EXPECT_EQ(orv_sys_fs_client_orvnode_sync_cached_data(f, 0, 0, 4), ORV_FS_CLIENT_E_IO);
    f->u.file.sync_error = 0;
    EXPECT_EQ(mutex_is_locked(&inode(f)->i_mutex), 0); /* the lock taken was given back */
    orv_fs_client_cap_cache_shutdown();
}

TEST_F(Orvnode, DirtyCountsDeletesAndGivingUpCallbacks)
{
    auto *f = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_sys_fs_client_orvnode_update_num_dirty_pages(f, 3, 0);
    // 3 - 5 would be -2; the count stops at 0, so a surplus decrement can't make later increments
    // come out too low.
    orv_sys_fs_client_orvnode_update_num_dirty_pages(f, -5, 0);
    EXPECT_EQ(f->sys_specific.dirty_pages, 0);
    EXPECT_EQ(orv_sys_fs_client_orvnode_is_dirty(f), 0);
    // The dirty-page count is 0 at this point, so the answer 1 comes from the inode's own dirty
    // state: either source makes a node dirty.
    __mark_inode_dirty(inode(f), I_DIRTY_SYNC);
    EXPECT_EQ(orv_sys_fs_client_orvnode_is_dirty(f), 1);

    f->attribs.cached_length = 100;
    f->attr.link_count = 3;
    // Start and end belong together around a delete. Afterwards the cached length and the inode's
    // link count are 0, although the node was given 100 bytes and 3 links, and the node carries
    // the deleted flag.
    orv_sys_fs_client_orvnode_notify_delete__start(f, ORV_TRUE);
    orv_sys_fs_client_orvnode_notify_delete__end(f);
    EXPECT_EQ(f->attribs.cached_length, 0u);
    EXPECT_EQ(inode(f)->i_nlink, 0u);
    EXPECT_TRUE(f->sys_specific.flags & ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED);

    EXPECT_TRUE(orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback(f, ORV_FALSE));
    f->open_count = 1;
    EXPECT_FALSE(orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback(f, ORV_FALSE));
    auto *d = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    // Being closed is not enough: a directory is refused although this test never opens it.
    EXPECT_FALSE(orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback(d, ORV_FALSE));
}

// A dump record takes 256 bytes and is read back here by offset: object id at 16, group id at 24,
// node address at 32 and again at 48, inode address at 40, mode at 56.
TEST_F(Orvnode, DumpRecordsAndTheirRoom)
{
    auto *n = node(0x1234, 5, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_uint8_t rec[256];
    auto u32 = [&](size_t off) { return *reinterpret_cast<const orv_uint32_t *>(rec + off); };
    auto u64 = [&](size_t off) { return *reinterpret_cast<const orv_uint64_t *>(rec + off); };
    // A null node still yields a full record: the marker at 0 is written, ids and addresses are 0,
    // and the words at 56 and 60 are all ones, which sets them apart from real values.
    orv_kernel_fs_client_orvnode_dump_fill(nullptr, rec);
    EXPECT_EQ(u32(0), 0x7570u);
    EXPECT_EQ(u64(8) | u64(16) | u64(32) | u64(40), 0u);
    EXPECT_EQ(u32(56), 0xffffffffu);
    EXPECT_EQ(u32(60), 0xffffffffu);
    EXPECT_EQ(u32(64), 0u);

    char *user = (char *)orv_sim_user_map(4096);
    // Room for exactly one record counts as too little: the walk function wants more than 256
    // bytes. It then stops the walk through its return value and leaves the reason in ctx.status.
    orv_fs_client_dump_ctx_t ctx = {(orv_uint64_t)(uintptr_t)user, 256, ORV_OK, 1, nullptr};
    memset(user, 0xee, 256);
    EXPECT_EQ(orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(n, &ctx), ORV_E_VHASH_STOP);
    EXPECT_EQ(ctx.status, ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ((unsigned char)user[0], 0xeeu); /* nothing written */
    // One byte more is enough: the record is written, the walk may go on, and 257 - 256 = 1 byte
    // is left.
    ctx = {(orv_uint64_t)(uintptr_t)user, 257, ORV_OK, 1, nullptr};
    EXPECT_EQ(orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(n, &ctx), ORV_OK);
    EXPECT_EQ(ctx.left, 1u);
    memcpy(rec, user, 256);
    EXPECT_EQ(u64(16), 0x1234u);
    EXPECT_EQ(u64(24), 5u);
    EXPECT_EQ(u64(32), (orv_uint64_t)(uintptr_t)n);
    EXPECT_EQ(u64(40), (orv_uint64_t)(uintptr_t)inode(n));
    EXPECT_EQ(u64(48), u64(32));
    EXPECT_EQ(u32(56), (orv_uint32_t)S_IFREG);
    EXPECT_EQ(u32(60), 1u);
    EXPECT_EQ(u32(64), 2u);
    // With the buffer unmapped the copy to user space itself must fail. The room is set to 4096 so
    // that the size check can't be what stops the walk.
    orv_sim_user_unmap(user);
    ctx = {(orv_uint64_t)(uintptr_t)user, 4096, ORV_OK, 1, nullptr};
    EXPECT_EQ(orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(n, &ctx), ORV_E_VHASH_STOP);
    EXPECT_EQ(ctx.status, 6714); /* EFAULT's status */
}

} // namespace orv_kernel_fs_client_orvnode_test
