/* open(2) and close(2) of regular files over a mount of the whole loopback
 * realm, through the stand-in's system calls: the open count, the
 * open-file state and the writer's credentials, the readahead unit, the
 * object flags that refuse writing, the callback upgrade's retries, the
 * last close's write-back and its latched error, and the removal of a
 * file unlinked while open. */
#include <fcntl.h>

#include <string>

#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_pm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "storage/sam/orv_sam_geometry.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"
#include "tests/support/orv_test_thread.h"

namespace {

// Page size in bytes that the helpers below count in: page i starts at byte i * P, so three pages
// make 12288 bytes.
constexpr orv_uint64_t P = 4096;

// Takes a fresh snapshot of the exported counters and picks one through a member pointer. The
// tests compare a value taken before a step with one taken after it, so counts left by earlier
// opens or closes do not matter.
orv_uint64_t exported(orv_uint64_t orv_fs_client_opstats_exported_t::*field)
{
    orv_fs_client_opstats_exported_t e;
    orv_fs_client_opstats_exported_collect(&e);
    return e.*field;
}

/* The callback upgrade answers scripted statuses first, then as it
 * would. */
struct scripted_upgrade {
    // Statuses still to be handed out, front first. Once it is empty, upgrades go to the saved
    // operation.
    static inline std::vector<orv_status_t> answers;
    static inline unsigned calls = 0;
    static inline orv_fs_client_coherent_ops_t saved{};
    static orv_status_t upgrade(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds, const orv_eintr_t *eintr,
                                orv_fm_cb_id_t cb_id, orv_fm_cb_type_t type, orv_uint32_t flags,
                                orv_fs_client_coherent_done_t done, void *arg1, void *arg2)
    {
        // Scripted and forwarded calls both count: one scripted failure followed by one real
        // upgrade gives 2.
        calls++;
        if (!answers.empty()) {
            const orv_status_t rc = answers.front();
            answers.erase(answers.begin());
            return rc;
        }
        return saved.upgrade_callback(node, ucreds, eintr, cb_id, type, flags, done, arg1, arg2);
    }
    // Pair each install with a remove. A second install without one would save upgrade itself as
    // the real operation, and forwarding would then call itself without end.
    static void install(std::vector<orv_status_t> first)
    {
        answers = std::move(first);
        calls = 0;
        // The table has to be copied before the replacement goes in, since upgrade and remove both
        // take the real operation from this copy.
        saved = orv_fs_client_coherent_ops;
        orv_fs_client_coherent_ops_t o{};
        o.upgrade_callback = upgrade;
        orv_fs_client_coherent_set_ops(&o);
    }
    // Puts the real upgrade back but leaves calls alone, so a test can still read the count
    // afterwards; install is what resets it.
    static void remove()
    {
        orv_fs_client_coherent_ops_t o{};
        o.upgrade_callback = saved.upgrade_callback;
        orv_fs_client_coherent_set_ops(&o);
    }
};

// Mounts the realm afresh for each test and gives it a directory of its own. Tests open through
// the system calls, then look behind the descriptor at the orvnode (node_of_fd) for the open
// count, latched error and hidden name. dirty() stands in for write(2) and read_back() for
// read(2), so that write-back at close can be checked page by page.
class FileOpen : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    std::string top;

    void SetUp() override
    {
        MountRealm::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before anything is mounted.
        if (HasFatalFailure())
            return;
        rec = record("realm.rec");
        ASSERT_EQ(mount(rec), 0);
        top = own_dir(rec);
        ASSERT_FALSE(top.empty()) << orv_sim_printk_log();
    }
    std::string at(const std::string &name) const { return top + "/" + name; }
    long open(const std::string &p, int flags) { return sys_open(um.str(p), flags, 0644); }
    /* close(2) (whose flush answers want) and what the release behind it
     * answered. */
    int close(long fd, long want = 0)
    {
        // Seeded with 1, which no test expects, so a release that stored no result is not taken
        // for success.
        orv_sim_vfs_release_result = 1;
        // The flush result is what close(2) returns and is checked here; the release result is
        // returned separately, so a caller can expect -EIO from both.
        EXPECT_EQ(sys_close((unsigned)fd), want);
        return orv_sim_vfs_release_result;
    }
    // Gives the reference back before returning, so the pointer is borrowed: it holds only while
    // the descriptor stays open.
    struct file *file_of(long fd)
    {
        struct file *f = fget((unsigned)fd);
        fput(f);
        return f;
    }
    // Takes no reference on the inode. A test that looks at the node after a last close which may
    // drop the inode must hold it with igrab first.
    orv_fs_client_cache_orvnode_t *node_of_fd(long fd)
    {
        return orv_kernel_fs_client_orvnode_of(file_of(fd)->f_path.dentry->d_inode);
    }
    static orv_int32_t opens(orv_fs_client_cache_orvnode_t *n)
    {
        orv_spinlock_lock(&n->spinlock);
        const orv_int32_t c = n->open_count;
        orv_spinlock_unlock(&n->spinlock);
        return c;
    }
    static struct inode *inode(orv_fs_client_cache_orvnode_t *n) { return orv_kernel_fs_client_inode_of(n); }
    /* Dirty cached pages of fill from offset 0, the length raised to
     * their end (as a write would leave them). */
    void dirty(orv_fs_client_cache_orvnode_t *n, orv_uint64_t pages, orv_uint8_t fill)
    {
        orv_mutex_lock(&n->attribs.lock);
        // The length is only ever raised: with 3 pages, anything below 12288 becomes 12288, and a
        // longer file keeps its length.
        if (n->attribs.cached_length < pages * P)
            n->attribs.cached_length = pages * P;
        orv_mutex_unlock(&n->attribs.lock);
        for (orv_uint64_t i = 0; i < pages; i++) {
            struct page *p = nullptr;
            orv_bool_t loaded;
            ASSERT_EQ(orv_kernel_fs_client_cache_data_lookup(n, i * P, 0, &p, &loaded), ORV_OK);
            // The whole page is filled before it is marked loaded, so its content never has to
            // come from storage.
            memset(page_address(p), fill, P);
            orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
            // The node's count of dirty pages is kept by hand here, one for each page released
            // dirty below; the last close is later expected to bring it back to 0.
            orv_sys_fs_client_orvnode_update_num_dirty_pages(n, 1, 0);
            orv_kernel_fs_client_cache_data_shared_release(p, ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY);
        }
    }
    // Asks the page cache's own dirty tag, which is separate from the node's dirty_pages count.
    static bool has_dirty_pages(orv_fs_client_cache_orvnode_t *n)
    {
        return mapping_tagged(inode(n)->i_mapping, PAGECACHE_TAG_DIRTY) != 0;
    }
    /* The file's first pages read from storage into the page cache. */
    std::string read_back(struct file *f, orv_uint64_t pages)
    {
        struct address_space *mapping = f->f_mapping;
        struct list_head list;
        INIT_LIST_HEAD(&list);
        for (orv_uint64_t i = 0; i < pages; i++) {
            struct page *p = alloc_page(GFP_KERNEL);
            p->index = i;
            orv_sim_page_list_add(p, &list);
        }
        // Starts at 1 so that a readpages call which never set it fails the check below.
        int rc = 1;
        orv_test_run_bounded("readpages", [&] { rc = mapping->a_ops->readpages(f, mapping, &list, (unsigned)pages); },
                             120);
        EXPECT_EQ(rc, 0);
        std::string got;
        for (orv_uint64_t i = 0; i < pages; i++) {
            struct page *p = find_get_page(mapping, i);
            // A missing page ends the result early and a page that is not up to date adds nothing,
            // so either one leaves the string shorter than pages * P. Callers have to compare the
            // size or the whole content.
            if (p == nullptr)
                return got;
            if (PageUptodate(p))
                got.append(static_cast<const char *>(page_address(p)), P);
            // Drops the reference find_get_page took.
            put_page(p);
        }
        return got;
    }
    // Copies the name under the spinlock, so the string stays usable after the node is gone. The
    // path's first byte is left out because at() adds its own separator. Empty when the file has
    // no silly rename.
    static std::string hidden_name(orv_fs_client_cache_orvnode_t *n)
    {
        orv_spinlock_lock(&n->spinlock);
        std::string name;
        if (n->u.file.silly_rename != nullptr) {
            const orv_fs_client_llapi_pathname_t *p = n->u.file.silly_rename->name;
            name.assign(reinterpret_cast<const char *>(p->path) + 1, p->length - 1);
        }
        orv_spinlock_unlock(&n->spinlock);
        return name;
    }
    long stat(const std::string &p)
    {
        auto *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        return sys_newlstat(um.str(p), st);
    }
    // Makes the file and closes it again, so a test starts with no open of its own on it. Returns
    // 0 or the open's negative errno.
    long creat(const std::string &p)
    {
        const long fd = open(p, O_CREAT | O_WRONLY);
        if (fd >= 0)
            close(fd);
        return fd < 0 ? fd : 0;
    }
};

// Whole pages in the stripe unit: 65536 / 4096 is 16 and 1 MiB gives 256. 4095 would divide to 0
// and takes the default of 16, while 4096 gives exactly 1.
TEST(FileReadaheadUnit, IsTheStripeUnitInPagesAndSixteenBelowAPage)
{
    const struct {
        orv_uint64_t stripe_unit;
        orv_uint32_t pages;
    } rows[] = {{0, 16}, {2048, 16}, {4095, 16}, {4096, 1}, {65536, 16}, {1 << 20, 256}};
    for (const auto &r : rows)
        EXPECT_EQ(orv_kernel_fs_client_file_readahead_unit(r.stripe_unit), r.pages) << r.stripe_unit;
}

TEST_F(FileOpen, EachOpenIsCountedWithItsStateAndOnlyWritersLendTheirCredentials)
{
    const long ro = open(std::string(rec.mount_path) + "/vol1/raid0", O_RDONLY);
    ASSERT_GE(ro, 0) << orv_sim_printk_log();
    // Both descriptors below open the same path and share this node, so its count goes 1, 2, 1, 0.
    orv_fs_client_cache_orvnode_t *n = node_of_fd(ro);
    EXPECT_EQ(opens(n), 1);
    auto *priv = static_cast<orv_kernel_fs_client_file_priv_data_t *>(file_of(ro)->private_data);
    ASSERT_NE(priv, nullptr);
    EXPECT_NE(priv->ucreds, nullptr);
    EXPECT_EQ(priv->first_read, 1u);
    EXPECT_EQ(priv->ra_window, 0u);
    EXPECT_EQ(priv->pnfs_layouts, nullptr);
    EXPECT_EQ(n->u.file.ucreds, nullptr) << "a reader lends no credentials to write-back";
    /* The readahead unit is the layout's stripe unit. */
    orv_uint32_t unit = 0;
    // The expected unit is worked out from the layout the node holds, not from a fixed number, so
    // the check follows the realm's geometry.
    ASSERT_EQ(orv_sam_stripe_unit_size(&n->attribs.layout_hdr, &unit), ORV_OK);
    EXPECT_EQ(n->sys_specific.readahead_unit, orv_kernel_fs_client_file_readahead_unit(unit));

    const long rw = open(std::string(rec.mount_path) + "/vol1/raid0", O_RDWR);
    ASSERT_GE(rw, 0);
    EXPECT_EQ(opens(n), 2);
    auto *wpriv = static_cast<orv_kernel_fs_client_file_priv_data_t *>(file_of(rw)->private_data);
    // Pointers are compared: the node must refer to the writer's own credentials object, not to an
    // equal one.
    EXPECT_EQ(n->u.file.ucreds, wpriv->ucreds) << "the writer's credentials serve write-back";
    EXPECT_EQ(close(ro), 0);
    EXPECT_EQ(opens(n), 1);
    EXPECT_EQ(close(rw), 0);
    EXPECT_EQ(opens(n), 0);
}

TEST_F(FileOpen, ObjectFlagNoWriteAllowsReadingAndRefusesWritingAndAppending)
{
    ASSERT_EQ(creat(at("ro")), 0);
    // The manager takes paths from the realm's root, so the mount path is cut off the front. The
    // flag value is hexadecimal, as the 0x80 check below shows.
    ASSERT_EQ(realm_process->command("obj-flags " + at("ro").substr(strlen(rec.mount_path)) + " 80"), "ok");
    /* The client learns the flags with the attributes it fetches next. */
    orv_fs_client_cache_orvnode_t *n = nullptr;
    {
        const long fd = open(at("ro"), O_RDONLY);
        ASSERT_GE(fd, 0);
        n = node_of_fd(fd);
        close(fd);
    }
    // Without this the next open could go by attributes fetched before the flag was set.
    orv_fs_client_llapi_attrib_invalidate_attribs(n, 0, 0, nullptr, nullptr);
    const long fd = open(at("ro"), O_RDONLY);
    ASSERT_GE(fd, 0) << "reading is allowed";
    EXPECT_EQ(n->attribs.obj_flags & 0x80, 0x80u);
    // O_RDONLY with O_APPEND is in the list because appending alone must be refused, even when the
    // access mode only reads.
    for (int flags : {O_RDONLY | O_APPEND, O_WRONLY, O_RDWR})
        EXPECT_EQ(open(at("ro"), flags), -EACCES) << std::hex << flags;
    // The one open counted is the reader still held in fd; the three refused ones must each have
    // left the count as it was.
    EXPECT_EQ(opens(n), 1) << "a refused open is not counted";
    close(fd);
}

TEST_F(FileOpen, AnUpgradeThatWouldDeadlockRetriesFromTheLockAndABrokenCallbackRepeatsTheGet)
{
    ASSERT_EQ(creat(at("cw")), 0);
    /* The open flags' top bit asks for concurrent writers: an upgrade. */
    const struct {
        orv_status_t first;
        const char *what;
    } rows[] = {{ORV_FS_CLIENT_E_DEADLOCK_AVOIDED, "6711"},
                {ORV_FS_CLIENT_PM_E_RETRY_EXCEEDED, "6734"},
                {ORV_FS_CLIENT_E_CB_BROKEN, "6552"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        scripted_upgrade::install({r.first});
        // The flag is bit 31, which does not fit a positive int, hence the cast.
        const long fd = open(at("cw"), O_RDWR | (int)0x80000000);
        // Removed before the assertion, because a fatal failure leaves the test at once and the
        // hook would stay in place for the tests after it.
        scripted_upgrade::remove();
        ASSERT_GE(fd, 0) << orv_sim_printk_log();
        // The first call got the scripted status and the second reached the real upgrade.
        EXPECT_EQ(scripted_upgrade::calls, 2u) << "one retry";
        EXPECT_EQ(opens(node_of_fd(fd)), 1) << "the retry keeps no extra open";
        close(fd);
    }
    /* Any other failure is the open's. */
    scripted_upgrade::install({ORV_FS_CLIENT_E_NOENT});
    EXPECT_EQ(open(at("cw"), O_RDWR | (int)0x80000000), -ENOENT);
    scripted_upgrade::remove();
}

TEST_F(FileOpen, OnlyTheLastCloseWritesBackAndAReadOnlyCloseWritesNothing)
{
    const std::string f = std::string(rec.mount_path) + "/vol1/raid5";
    const long rw = open(f, O_RDWR);
    ASSERT_GE(rw, 0);
    orv_fs_client_cache_orvnode_t *n = node_of_fd(rw);
    dirty(n, 3, 0x5a);
    const long ro = open(f, O_RDONLY);
    ASSERT_GE(ro, 0);
    // Taken after both opens, so a difference below can only come from the close.
    const orv_uint64_t syncs = exported(&orv_fs_client_opstats_exported_t::op__sync);
    EXPECT_EQ(close(ro), 0);
    EXPECT_EQ(exported(&orv_fs_client_opstats_exported_t::op__sync), syncs);
    EXPECT_TRUE(has_dirty_pages(n)) << "closing a reader writes nothing back";
    EXPECT_EQ(close(rw), 0);
    EXPECT_FALSE(has_dirty_pages(n)) << "the last close wrote everything back";
    // The count must reach 0 along with the dirty tags: three pages were added by hand and
    // write-back has to take off three.
    EXPECT_EQ(n->sys_specific.dirty_pages, 0);
    /* What storage now holds, read cold. */
    truncate_inode_pages(inode(n)->i_mapping, 0);
    const long again = open(f, O_RDONLY);
    ASSERT_GE(again, 0);
    EXPECT_EQ(read_back(file_of(again), 3), std::string(3 * P, '\x5a'));
    close(again);
}

TEST_F(FileOpen, ALatchedErrorFailsEveryCloseAndOnlyTheLastClearsIt)
{
    ASSERT_EQ(creat(at("err")), 0);
    // Both are open for writing, so both closes have a flush that reports the error, and neither
    // close sees the other's descriptor as gone until the second.
    const long a = open(at("err"), O_RDWR), b = open(at("err"), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    orv_fs_client_cache_orvnode_t *n = node_of_fd(a);
    /* The failed write-back's break may remove the file's names, so the
     * last close can drop the inode: the test holds it to look at it. */
    struct inode *held = igrab(inode(n));
    ASSERT_NE(held, nullptr);
    // Latches the error directly, with no write-back having failed, so the test covers only how
    // closes report and clear it.
    orv_fs_client_cache_orvnode_set_sync_error(n, ORV_FS_CLIENT_E_IO);
    /* The flush of each descriptor open for writing reports it too. */
    EXPECT_EQ(close(a, -EIO), -EIO);
    // KEEP looks without clearing; a clearing check here would take the error away before the
    // second close could report it.
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_FS_CLIENT_E_IO)
        << "kept for the other descriptor";
    EXPECT_EQ(close(b, -EIO), -EIO);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK)
        << "cleared by the last close";
    EXPECT_NE(orv_sim_printk_log().find("orvfs:fops:release: clearing sync error on object"), std::string::npos);
    // Released only after the last look at n, since this may be what frees the inode.
    iput(held);
    /* The next open starts clean. */
    const long c = open(at("err"), O_RDWR);
    ASSERT_GE(c, 0);
    EXPECT_EQ(close(c), 0);
}

TEST_F(FileOpen, TheLastCloseOfAFileUnlinkedWhileOpenDeletesItsHiddenName)
{
    ASSERT_EQ(creat(at("gone")), 0);
    const long a = open(at("gone"), O_RDWR), b = open(at("gone"), O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    orv_fs_client_cache_orvnode_t *n = node_of_fd(a);
    ASSERT_EQ(sys_unlink(um.str(at("gone"))), 0);
    // Read now, while two descriptors keep the node alive; after the last close only this copy is
    // left.
    const std::string hidden = hidden_name(n);
    // rfind with position 0 matches at the start only, so this is a prefix test.
    ASSERT_EQ(hidden.rfind(".orvfs.", 0), 0u) << hidden;
    EXPECT_EQ(stat(at(hidden)), 0);
    // Taken after the unlink, so whatever that call counted is not mistaken for the delete at the
    // last close.
    const orv_uint64_t deletes = exported(&orv_fs_client_opstats_exported_t::op__file_delete);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(exported(&orv_fs_client_opstats_exported_t::op__file_delete), deletes) << "not the last close";
    EXPECT_EQ(hidden_name(n), hidden);
    /* (The last close lets the node go: it is not looked at again.) */
    EXPECT_EQ(close(b), 0);
    EXPECT_EQ(exported(&orv_fs_client_opstats_exported_t::op__file_delete), deletes + 1);
    EXPECT_EQ(stat(at(hidden)), -ENOENT);
    EXPECT_EQ(realm_process->command("obj-flags " + at(hidden).substr(strlen(rec.mount_path)) + " 0"), "error 2")
        << "the manager no longer knows the name";
}

} // namespace

namespace {

TEST_F(FileOpen, AWriteBackFailureAtTheLastCloseFailsItAndTheNextReadComesFromStorage)
{
    /* Pages over every device of the striped file (16 KiB units). */
    constexpr orv_uint64_t pages = 12;
    const std::string f = std::string(rec.mount_path) + "/vol1/raid0";
    long fd = open(f, O_RDWR);
    ASSERT_GE(fd, 0);
    orv_fs_client_cache_orvnode_t *n = node_of_fd(fd);
    struct inode *held = igrab(inode(n)); /* past the failed last close */
    ASSERT_NE(held, nullptr);
    // First round: 12 pages of 0x11 reach storage while every device is there, giving known old
    // content to fall back on.
    dirty(n, pages, 0x11);
    ASSERT_EQ(close(fd), 0) << "stored";
    ASSERT_EQ(realm_process->command("lose 1"), "ok");
    fd = open(f, O_RDWR);
    ASSERT_GE(fd, 0);
    // The same pages are overwritten in the cache with 0x22 after the device is lost, so some of
    // them cannot be stored.
    dirty(n, pages, 0x22);
    EXPECT_EQ(close(fd, -EIO), -EIO) << "the write-back failed: flush reports it, and so does the release";
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK)
        << "reported by the last close, which clears it";
    // The device has to be back before the read below, which would otherwise fail for the same
    // reason as the write-back.
    ASSERT_EQ(realm_process->command("restore 1"), "ok");
    /* What the failed pages held is gone: storage answers. */
    fd = open(f, O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string got = read_back(file_of(fd), pages);
    close(fd);
    // Given up before the size assertion, which could otherwise leave the test with the inode
    // still held.
    iput(held);
    ASSERT_EQ(got.size(), pages * P);
    /* Pages written before the device was lost read the new bytes; the
     * others read what storage kept, not what the cache had. */
    size_t kept = 0;
    for (orv_uint64_t i = 0; i < pages; i++) {
        // Whole pages are compared, so a page mixing both fills counts as neither and fails the
        // check below.
        const bool newer = got.compare(i * P, P, std::string(P, '\x22')) == 0;
        const bool older = got.compare(i * P, P, std::string(P, '\x11')) == 0;
        EXPECT_TRUE(newer || older) << "page " << i;
        kept += older;
    }
    // Had the cache still served the failed pages, all 12 would read as 0x22 and kept would be 0;
    // at least one old page shows that storage answered.
    EXPECT_GT(kept, 0u) << "the failed pages are not served from the cache";
}

} // namespace
