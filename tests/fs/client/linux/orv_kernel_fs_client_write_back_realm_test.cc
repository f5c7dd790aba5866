/* Write-back over a mounted loopback realm: pages written through the
 * page cache of a file of each layout go to the realm's storage devices
 * with sync_inode and read back byte for byte through readpages from a
 * cold cache; a storage write that fails (a device of a striped file lost)
 * ends the write-back of its pages and sync reports it instead of
 * waiting for ever. Files are opened for writing, which lends the
 * writer's credentials to write-back; the test sets the asynchronous
 * write-back flag as the write-back helper would, when asked. */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"
#include "tests/support/orv_test_thread.h"

namespace orv_kernel_fs_client_write_back_realm_test {

constexpr orv_uint64_t P = 4096;

void bounded(const char *what, const std::function<void()> &body) { orv_test_run_bounded(what, body, 120); }

std::vector<orv_uint8_t> pattern(size_t bytes, size_t seed)
{
    std::vector<orv_uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; i++)
        v[i] = (orv_uint8_t)(i * 31 + i / 4096 + seed);
    return v;
}

class WriteBackRealm : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    orv_sec_ucreds_t *writer = nullptr;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        rec = record("realm.rec");
        ASSERT_EQ(mount(rec), 0);
        ASSERT_EQ(orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &writer), ORV_OK);
    }
    void TearDown() override
    {
        if (writer != nullptr)
            orv_sec_ucreds_drop(&writer);
        MountRealm::TearDown();
    }
    /* The file at rel below the mount, open for writing (asynchronous
     * write-back allowed when asked). Its descriptor. */
    long open_writer(const std::string &rel, orv_fs_client_cache_orvnode_t **node, bool async = false)
    {
        const long fd = sys_open(um.str(std::string(rec.mount_path) + rel), O_RDWR, 0);
        if (fd < 0)
            return fd;
        struct file *f = fget((unsigned)fd);
        *node = orv_kernel_fs_client_orvnode_of(f->f_path.dentry->d_inode);
        fput(f);
        orv_fs_client_cache_orvnode_t *n = *node;
        orv_spinlock_lock(&n->spinlock);
        EXPECT_NE(n->u.file.ucreds, nullptr) << "the open lends the writer's credentials";
        if (async)
            n->sys_specific.write_flags |= ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK;
        orv_spinlock_unlock(&n->spinlock);
        return fd;
    }
    void close_writer(long fd, orv_fs_client_cache_orvnode_t *n)
    {
        /* Nothing is left for the last close to write back. */
        truncate_inode_pages(inode(n)->i_mapping, 0);
        n->u.file.sync_error = 0;
        sys_close((unsigned)fd);
    }
    static struct inode *inode(orv_fs_client_cache_orvnode_t *n) { return orv_kernel_fs_client_inode_of(n); }
    /* want written into the cache as dirty pages from offset 0, the
     * cached length raised to its end. */
    void write_pages(orv_fs_client_cache_orvnode_t *n, const std::vector<orv_uint8_t> &want)
    {
        orv_mutex_lock(&n->attribs.lock);
        if (n->attribs.cached_length < want.size())
            n->attribs.cached_length = want.size();
        orv_mutex_unlock(&n->attribs.lock);
        for (orv_uint64_t at = 0; at < want.size(); at += P) {
            struct page *p = nullptr;
            orv_bool_t loaded;
            ASSERT_EQ(orv_kernel_fs_client_cache_data_lookup(n, at, 0, &p, &loaded), ORV_OK) << at;
            memset(page_address(p), 0, P);
            memcpy(page_address(p), want.data() + at, std::min<orv_uint64_t>(P, want.size() - at));
            orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
            n->sys_specific.dirty_pages++;
            orv_kernel_fs_client_cache_data_shared_release(p, ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY);
        }
    }
    /* A data-integrity pass; or a background one (as fsync's helper
     * starts with the asynchronous bit set), waited out afterwards. */
    int sync(orv_fs_client_cache_orvnode_t *n, bool async = false)
    {
        int rc = 1;
        bounded("sync_inode", [&] {
            struct writeback_control wbc = {};
            wbc.sync_mode = async ? WB_SYNC_NONE : WB_SYNC_ALL;
            wbc.nr_to_write = LONG_MAX;
            rc = sync_inode(inode(n), &wbc);
            if (rc == 0 && async)
                rc = filemap_fdatawait(inode(n)->i_mapping);
        });
        return rc;
    }
    /* The file's first bytes through readpages from a cold cache: the
     * number that differ from want. */
    size_t read_back(orv_fs_client_cache_orvnode_t *n, const std::vector<orv_uint8_t> &want)
    {
        struct address_space *mapping = inode(n)->i_mapping;
        truncate_inode_pages(mapping, 0);
        orv_kernel_fs_client_file_priv_data_t priv{};
        priv.ucreds = writer;
        struct file f {};
        f.private_data = &priv;
        const orv_uint64_t pages = (want.size() + P - 1) / P;
        struct list_head list;
        INIT_LIST_HEAD(&list);
        for (orv_uint64_t i = 0; i < pages; i++) {
            struct page *p = alloc_page(GFP_KERNEL);
            p->index = i;
            orv_sim_page_list_add(p, &list);
        }
        int rc = 1;
        bounded("readpages", [&] { rc = mapping->a_ops->readpages(&f, mapping, &list, (unsigned)pages); });
        EXPECT_EQ(rc, 0);
        size_t bad = 0;
        for (orv_uint64_t at = 0; at < want.size(); at += P) {
            struct page *p = find_get_page(mapping, at / P);
            const orv_uint64_t len = std::min<orv_uint64_t>(P, want.size() - at);
            if (p == nullptr || !PageUptodate(p)) {
                bad += len;
            } else {
                const auto *b = static_cast<const orv_uint8_t *>(page_address(p));
                for (orv_uint64_t i = 0; i < len; i++)
                    bad += b[i] != want[at + i];
            }
            if (p != nullptr)
                put_page(p);
        }
        return bad;
    }
    /* No page of the file's first bytes is left under write-back or
     * locked. */
    void expect_settled(orv_fs_client_cache_orvnode_t *n, orv_uint64_t bytes)
    {
        for (orv_uint64_t i = 0; i < (bytes + P - 1) / P; i++) {
            struct page *p = find_get_page(inode(n)->i_mapping, i);
            if (p == nullptr)
                continue;
            EXPECT_FALSE(PageWriteback(p)) << "page " << i;
            EXPECT_FALSE(PageLocked(p)) << "page " << i;
            put_page(p);
        }
    }
    /* A file of each layout written back and read back cold. */
    void round_trip(bool async)
    {
        /* Past eight whole stripes of 16 KiB units over three devices,
         * ending inside a page: more stripe-sized storage writes than
         * one write-back keeps in flight. */
        const size_t bytes = 8 * 3 * 16384 + 12345;
        for (const char *layout : {"raid0", "raid1", "raid5"}) {
            SCOPED_TRACE(layout);
            orv_fs_client_cache_orvnode_t *n = nullptr;
            const long fd = open_writer(std::string("/vol1/") + layout, &n, async);
            ASSERT_GE(fd, 0);
            const std::vector<orv_uint8_t> want = pattern(bytes, strlen(layout));
            write_pages(n, want);
            EXPECT_EQ(sync(n, async), 0);
            if (async) {
                EXPECT_TRUE(orv_test_wait_until(
                    [] { return orv_kernel_fs_client_current_writepages_calls.load() == 0; }, 120))
                    << "the background write-back ended";
            }
            expect_settled(n, bytes);
            EXPECT_EQ(n->sys_specific.dirty_pages, 0);
            EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK);
            EXPECT_EQ(read_back(n, want), 0u);
            close_writer(fd, n);
        }
    }
};

TEST_F(WriteBackRealm, PagesOfEachLayoutAreWrittenBackAndReadBackByteForByte)
{
    round_trip(false);
}

/* Background write-back: more storage writes than the in-flight limit,
 * the later ones issued from the socket workers as earlier ones end. */
TEST_F(WriteBackRealm, AsynchronousWriteBackOfEachLayoutReadsBackByteForByte)
{
    round_trip(true);
}

TEST_F(WriteBackRealm, AFailedStorageWriteEndsWriteBackAndSyncReportsIt)
{
    ASSERT_EQ(realm_process->command("lose 1"), "ok");
    orv_fs_client_cache_orvnode_t *n = nullptr;
    const long fd = open_writer("/vol1/raid0", &n);
    ASSERT_GE(fd, 0);
    const size_t bytes = 3 * 16384;
    write_pages(n, pattern(bytes, 3));
    EXPECT_EQ(sync(n), -EIO);
    expect_settled(n, bytes);
    EXPECT_EQ(n->sys_specific.dirty_pages, 0) << "the failed pages are no longer counted dirty";
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_FS_CLIENT_E_IO)
        << "the error is latched for the next sync";
    close_writer(fd, n);
    EXPECT_EQ(realm_process->command("restore 1"), "ok");
}

} // namespace orv_kernel_fs_client_write_back_realm_test
