/* The data, sync, seek and lock calls of regular files over a mounted
 * loopback realm, through the stand-in's system calls: data written and
 * read back from storage on every layout, the write's limits, O_DIRECT's
 * alignment, memory shortage, the ioctl entry's copies, close and fsync
 * reporting write-back errors, SEEK_END after another client wrote, and
 * byte-range locks through the realm's lock manager. */
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/orv_timeout_clock.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "obsd/client/orv_obsd_retry_budget.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"
#include "tests/support/orv_test_thread.h"

namespace orv_kernel_fs_client_file_realm_test {

constexpr size_t P = 4096;
constexpr size_t BUF = 3 * 2 * 3 * 16384; /* the largest transfer */

std::vector<char> pattern(size_t bytes, unsigned seed)
{
    std::vector<char> v(bytes);
    for (size_t i = 0; i < bytes; i++)
        v[i] = (char)(i * 7 + i / P + seed);
    return v;
}

/* A call on the test task's descriptors, bounded: its task starts with a
 * copy of the caller's descriptor table. */
void bounded(const char *what, const std::function<void()> &body) { orv_test_run_bounded(what, body, 120); }

/* A device lost for the rest of a call: the object-storage client retries
 * its commands for 15 s, and they fail some 20 s after the loss; 3 s of
 * retries fail them the same way, sooner. */
struct short_retry_budget {
    orv_uint32_t was = orv_obsd_set_retry_budget_secs(3);
    ~short_retry_budget() { orv_obsd_set_retry_budget_secs(was); }
};

class FileRealm : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    char *buf = nullptr, *back = nullptr;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        buf = um.alloc(BUF + 2 * P);
        back = um.alloc(BUF + 2 * P);
    }
    void mount_realm(const std::function<void(orv_mount_data_block_t *)> &patch = {})
    {
        rec = record("realm.rec", [&](orv_mount_data_block_t *r) {
            if (patch)
                patch(r);
        });
        ASSERT_EQ(mount(rec), 0);
    }
    /* A second client: the same realm mounted at another path, so that
     * it has a super block, inodes and page cache of its own. */
    orv_mount_data_block_t mount_second()
    {
        orv_mount_data_block_t b = record("realm.rec", [](orv_mount_data_block_t *r) {
            const std::string b = std::string(r->mount_path) + "_b";
            snprintf(r->mount_path, sizeof(r->mount_path), "%s", b.c_str());
            r->mount_path_len = (orv_uint32_t)b.size() + 1;
        });
        EXPECT_EQ(mount(b), 0);
        return b;
    }
    std::string at(const std::string &rel, const orv_mount_data_block_t *r = nullptr) const
    {
        return std::string((r != nullptr ? r : &rec)->mount_path) + rel;
    }
    /* A new striped file, made through the mount (its storage objects
     * made by the file manager), by test name. */
    std::string fresh(const std::string &name)
    {
        const std::string rel = "/vol1/raid0.d/" + name;
        const long fd = sys_open(um.str(at(rel)), O_CREAT | O_EXCL | O_RDWR, 0644);
        EXPECT_GE(fd, 0) << rel;
        if (fd >= 0) {
            EXPECT_EQ(sys_close((unsigned)fd), 0);
        }
        return rel;
    }
    long open_at(const std::string &rel, int flags, const orv_mount_data_block_t *r = nullptr)
    {
        return sys_open(um.str(at(rel, r)), flags, 0);
    }
    static orv_fs_client_cache_orvnode_t *node_of_fd(long fd)
    {
        struct file *f = fget((unsigned)fd);
        orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(f->f_path.dentry->d_inode);
        fput(f);
        return n;
    }
    static struct inode *inode_of_fd(long fd) { return orv_kernel_fs_client_inode_of(node_of_fd(fd)); }
    /* Writes bytes at the descriptor's position: the count or -errno. */
    long put(long fd, const std::vector<char> &bytes)
    {
        memcpy(buf, bytes.data(), bytes.size());
        return sys_write((unsigned)fd, buf, bytes.size());
    }
    /* Reads everything from offset 0, 64 KiB at a time. */
    std::vector<char> get_all(long fd)
    {
        std::vector<char> got;
        EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);
        long n;
        while ((n = sys_read((unsigned)fd, back, 65536)) > 0)
            got.insert(got.end(), back, back + n);
        EXPECT_EQ(n, 0);
        return got;
    }
    long fcntl_lock(long fd, int cmd, short type, off_t start, off_t len, struct flock *out = nullptr)
    {
        struct flock l = {};
        l.l_type = type;
        l.l_whence = SEEK_SET;
        l.l_start = start;
        l.l_len = len;
        struct flock *u = um.copy(l);
        const long rc = sys_fcntl((unsigned)fd, (unsigned)cmd, (unsigned long)u);
        if (out != nullptr)
            *out = *u;
        return rc;
    }
};

TEST_F(FileRealm, DataWrittenAndFsyncedIsReadBackFromStorageOnEachLayout)
{
    mount_realm();
    const size_t bytes = 2 * 3 * 16384 + 12345; /* two stripes and part of a page */
    for (const char *layout : {"raid0", "raid1", "raid5"}) {
        SCOPED_TRACE(layout);
        const long fd = open_at(std::string("/vol1/") + layout, O_RDWR);
        ASSERT_GE(fd, 0);
        const std::vector<char> want = pattern(bytes, (unsigned)strlen(layout));
        EXPECT_EQ(put(fd, want), (long)bytes);
        EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), (long)bytes);
        long rc = 1;
        bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
        EXPECT_EQ(rc, 0);
        truncate_inode_pages(inode_of_fd(fd)->i_mapping, 0); /* the caches dropped */
        EXPECT_EQ(get_all(fd), want);
        /* The same bytes through three segments of a vector. */
        truncate_inode_pages(inode_of_fd(fd)->i_mapping, 0);
        struct iovec v[3] = {{back, 100}, {back + 2 * P, 3 * P}, {back + 6 * P, bytes - 100 - 3 * P}};
        EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);
        EXPECT_EQ(sys_readv((unsigned)fd, &um.copy(v)[0][0], 3), (long)bytes);
        EXPECT_EQ(memcmp(back, want.data(), 100), 0);
        EXPECT_EQ(memcmp(back + 2 * P, want.data() + 100, 3 * P), 0);
        EXPECT_EQ(memcmp(back + 6 * P, want.data() + 100 + 3 * P, bytes - 100 - 3 * P), 0);
        EXPECT_EQ(sys_close((unsigned)fd), 0);
    }
}

/* A capability fetch with attributes (a start write under a CW callback,
 * a read-capability fetch asking for them) applies the reply's attributes
 * to the orvnode: the module's fetches ask for every attribute, the ACL
 * section with its mode included. (The loopback manager answers all of
 * them whatever is asked, so only the request's selection shows this.) */
TEST_F(FileRealm, AFetchWithAttributesAsksForEveryAttribute)
{
    mount_realm();
    ASSERT_NE(orv_fs_client_cap_fetch_ops.full_attr_spec, nullptr);
    const orv_stor_attr_spec_t *spec = orv_fs_client_cap_fetch_ops.full_attr_spec();
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ((int)spec->type, 3); /* object attributes */
    EXPECT_EQ(spec->u.obj.fs_obj_max_vers, 1);
    EXPECT_NE(spec->u.obj.fs_obj, 0u);
    EXPECT_EQ(spec->u.obj.fs_ace_max_vers, 1);
    EXPECT_EQ(spec->u.obj.fs_ace, 0xffffffffu);
}

TEST_F(FileRealm, AnEmptyReadTakesNoLockAndAReadAtTheEndReturnsNothing)
{
    mount_realm();
    const long fd = open_at(fresh("empty_read"), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(put(fd, pattern(1000, 1)), 1000);
    struct inode *inode = inode_of_fd(fd);
    /* Another task holds the file's VFS-level lock meanwhile. */
    std::atomic<bool> held{false}, done{false};
    orv_test_thread holder([&] {
        mutex_lock(&inode->i_mutex);
        held = true;
        orv_test_wait_until([&] { return done.load(); }, 120);
        mutex_unlock(&inode->i_mutex);
    });
    ASSERT_TRUE(orv_test_wait_until([&] { return held.load(); }, 60));
    long rc = -1;
    bounded("read of 0 bytes", [&] { rc = sys_read((unsigned)fd, back, 0); });
    EXPECT_EQ(rc, 0);
    done = true;
    holder.join();
    EXPECT_EQ(sys_read((unsigned)fd, back, 10), 0) << "at the end of the file";
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 1000);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, TheFileSizeLimitRefusesAWriteAtItAndCutsOneBelowIt)
{
    mount_realm();
    const long fd = open_at(fresh("fsize"), O_RDWR);
    ASSERT_GE(fd, 0);
    struct rlimit &lim = current->signal->rlim[RLIMIT_FSIZE];
    const struct rlimit saved = lim;
    lim.rlim_cur = 3 * P;
    EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, 100, 3 * P), -EFBIG);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, 100, 3 * P - 10), 10);
    lim = saved;
    EXPECT_EQ(get_all(fd).size(), 3 * P);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, AnAppendingWriteLandsAtTheCachedLength)
{
    mount_realm();
    const std::string rel = fresh("append");
    const long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(put(fd, pattern(5000, 2)), 5000);
    const long ap = open_at(rel, O_WRONLY | O_APPEND);
    ASSERT_GE(ap, 0);
    EXPECT_EQ(put(ap, pattern(10, 3)), 10);
    EXPECT_EQ(sys_lseek((unsigned)ap, 0, SEEK_CUR), 5010) << "the call's position follows the append";
    std::vector<char> want = pattern(5000, 2);
    const std::vector<char> tail = pattern(10, 3);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(get_all(fd), want);
    EXPECT_EQ(sys_close((unsigned)ap), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, DirectIoNeedsTheBufferAtThePositionsPageOffset)
{
    mount_realm();
    const std::string rel = fresh("direct");
    const long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(put(fd, pattern(4 * P, 4)), (long)(4 * P));
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
    ASSERT_EQ(rc, 0);
    const long dfd = open_at(rel, O_RDWR | O_DIRECT);
    ASSERT_GE(dfd, 0);
    char *page = reinterpret_cast<char *>(((uintptr_t)back + P - 1) & ~(uintptr_t)(P - 1));
    EXPECT_EQ(sys_pread64((unsigned)dfd, page + 512, 100, P + 512), 100) << "offset 512 in its page, position 4608";
    const std::vector<char> stored = pattern(4 * P, 4);
    EXPECT_EQ(std::string(page + 512, 100), std::string(stored.data() + P + 512, 100));
    EXPECT_EQ(sys_pread64((unsigned)dfd, page + 512, 100, P), -EINVAL) << "position 4096";
    EXPECT_EQ(sys_pwrite64((unsigned)dfd, page + 512, 100, P), -EINVAL);
    EXPECT_EQ(sys_close((unsigned)dfd), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* Direct reads and writes move the caller's own pages to and from storage
 * on each layout: a write across pages at an offset within its first, read
 * back through the cache (whose pages it covered are not stale) and
 * directly, a direct read past the end short. (The test's own thread: the
 * bounded runner's is a kernel thread, with no user memory to pin.) */
TEST_F(FileRealm, DirectIoMovesTheCallersPagesOnEveryLayout)
{
    mount_realm();
    for (const char *layout : {"raid0", "raid1", "raid5"}) {
        SCOPED_TRACE(layout);
        const std::string rel = std::string("/vol1/") + layout;
        const long fd = open_at(rel, O_RDWR | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(put(fd, pattern(6 * P, 5)), (long)(6 * P));
        ASSERT_EQ(get_all(fd).size(), 6 * P) << "its pages cached";
        const long dfd = open_at(rel, O_RDWR | O_DIRECT);
        ASSERT_GE(dfd, 0);
        char *page = reinterpret_cast<char *>(((uintptr_t)buf + P - 1) & ~(uintptr_t)(P - 1));
        const std::vector<char> piece = pattern(3 * P + 1000, 6);
        memcpy(page + 100, piece.data(), piece.size());
        ASSERT_EQ(sys_pwrite64((unsigned)dfd, page + 100, piece.size(), P + 100), (long)piece.size());
        std::vector<char> want = pattern(6 * P, 5);
        memcpy(want.data() + P + 100, piece.data(), piece.size());
        EXPECT_EQ(get_all(fd), want) << "through the cache";
        char *into = reinterpret_cast<char *>(((uintptr_t)back + P - 1) & ~(uintptr_t)(P - 1));
        memset(into, 0x5a, 7 * P);
        ASSERT_EQ(sys_pread64((unsigned)dfd, into, 7 * P, 0), (long)(6 * P)) << "short at the end";
        EXPECT_EQ(std::vector<char>(into, into + 6 * P), want);
        EXPECT_EQ(into[6 * P], 0x5a) << "nothing past what was read";
        EXPECT_EQ(sys_close((unsigned)dfd), 0);
        EXPECT_EQ(sys_close((unsigned)fd), 0);
    }
}

/* A direct read of data still only in the page cache: the read writes it
 * back first and reads what storage then holds, past the length storage
 * held when the read began (a new file's 12 bytes, a write that extends
 * written-back data in part of a page), on each layout. */
TEST_F(FileRealm, DirectReadSeesDataNotYetWrittenBack)
{
    mount_realm();
    struct step {
        size_t stored; /* written back before */
        size_t dirty;  /* written after, still cached */
    };
    const step steps[] = {{0, 12}, {0, 2 * P + 100}, {2 * P, P + 700}};
    for (const char *layout : {"raid0", "raid1", "raid5"}) {
        for (const step &s : steps) {
            SCOPED_TRACE(std::string(layout) + " stored " + std::to_string(s.stored) + " dirty " +
                         std::to_string(s.dirty));
            const std::string rel = std::string("/vol1/") + layout;
            const long fd = open_at(rel, O_RDWR | O_TRUNC);
            ASSERT_GE(fd, 0);
            std::vector<char> want = pattern(s.stored, 7);
            if (s.stored != 0) {
                ASSERT_EQ(put(fd, want), (long)s.stored);
                long rc = 1;
                bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
                ASSERT_EQ(rc, 0);
            }
            const std::vector<char> more = pattern(s.dirty, 8);
            ASSERT_EQ(put(fd, more), (long)s.dirty);
            want.insert(want.end(), more.begin(), more.end());
            const long dfd = open_at(rel, O_RDONLY | O_DIRECT);
            ASSERT_GE(dfd, 0);
            char *into = reinterpret_cast<char *>(((uintptr_t)back + P - 1) & ~(uintptr_t)(P - 1));
            memset(into, 0x5a, 4 * P);
            EXPECT_EQ(sys_pread64((unsigned)dfd, into, 4 * P, 0), (long)want.size());
            EXPECT_EQ(std::vector<char>(into, into + want.size()), want);
            EXPECT_EQ(sys_close((unsigned)dfd), 0);
            EXPECT_EQ(sys_close((unsigned)fd), 0);
        }
    }
}

/* The page cache is short of memory for every page the write asks for. */
std::atomic<int> page_lookups{0};
orv_status_t no_page(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint32_t, void **, orv_bool_t *)
{
    page_lookups++;
    return ORV_E_NOMEM;
}

TEST_F(FileRealm, AWriteShortOfMemoryFailsWithEnomemAndLeavesThePosition)
{
    mount_realm();
    const long fd = open_at(fresh("nomem"), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys_lseek((unsigned)fd, 100, SEEK_SET), 100);
    const orv_fs_client_llapi_io_page_ops_t saved = orv_fs_client_llapi_io_page_ops;
    orv_fs_client_llapi_io_page_ops_t ops = saved;
    ops.lookup = no_page;
    orv_fs_client_llapi_io_pages_set_ops(&ops);
    page_lookups = 0;
    const long rc = put(fd, pattern(3 * P, 5));
    orv_fs_client_llapi_io_pages_set_ops(&saved);
    EXPECT_EQ(rc, -ENOMEM);
    /* Five attempts, each with the engine's own retries. */
    EXPECT_EQ(page_lookups.load() % 5, 0);
    EXPECT_GE(page_lookups.load(), 5);
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 100);
    EXPECT_EQ(inode_of_fd(fd)->i_mapping->nrpages, 0ul) << "nothing was written";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* The page cache sends the call back to wait for the page at busy_at the
 * first busy_left times the engine looks it up (readaheads pass). */
std::atomic<orv_uint64_t> busy_at{~0ull};
std::atomic<int> busy_left{0};
orv_fs_client_llapi_io_page_ops_t unbusy_ops;
orv_status_t busy_page(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint32_t flags, void **page,
                       orv_bool_t *loaded)
{
    if (offset == busy_at.load() && !(flags & ORV_FS_CLIENT_IO_PAGE_LOOKUP_READAHEAD) && busy_left.fetch_sub(1) > 0)
        return ORV_FS_CLIENT_E_MAY_BLOCK;
    return unbusy_ops.lookup(node, offset, flags, page, loaded);
}

/* A read or write the engine gives back to be tried again where it may
 * wait, after it moved part of the data, goes on from where it stopped:
 * the caller's buffer has moved on by that part too. */
TEST_F(FileRealm, ACallSentBackToWaitPartWayGoesOnFromWhereItStopped)
{
    mount_realm();
    const long fd = open_at(fresh("busy"), O_RDWR);
    ASSERT_GE(fd, 0);
    const size_t bytes = 32 * P;
    const std::vector<char> want = pattern(bytes, 4);
    unbusy_ops = orv_fs_client_llapi_io_page_ops;
    orv_fs_client_llapi_io_page_ops_t ops = unbusy_ops;
    ops.lookup = busy_page;
    /* 16 dirty pages per file: the write goes in passes of 8 pages, and
     * the third waits at its fifth page. */
    const orv_int32_t hwm = orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers;
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 16;
    busy_at = 20 * P;
    busy_left = 1;
    orv_fs_client_llapi_io_pages_set_ops(&ops);
    long rc = 0;
    bounded("write", [&] { rc = put(fd, want); });
    orv_fs_client_llapi_io_pages_set_ops(&unbusy_ops);
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = hwm;
    EXPECT_EQ(rc, (long)bytes);
    EXPECT_LE(busy_left.load(), 0) << "the write was sent back";
    EXPECT_EQ(get_all(fd), want);
    /* A read from storage: the chunk holding the page stops there, the
     * next one is sent back. */
    truncate_inode_pages(inode_of_fd(fd)->i_mapping, 0);
    ASSERT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);
    memset(back, 0x5a, bytes + P);
    busy_left = 2;
    orv_fs_client_llapi_io_pages_set_ops(&ops);
    bounded("read", [&] { rc = sys_read((unsigned)fd, back, bytes); });
    orv_fs_client_llapi_io_pages_set_ops(&unbusy_ops);
    busy_at = ~0ull;
    EXPECT_EQ(rc, (long)bytes);
    EXPECT_LE(busy_left.load(), 0) << "the read was sent back";
    EXPECT_TRUE(std::vector<char>(back, back + bytes) == want);
    EXPECT_EQ(back[bytes], 0x5a) << "nothing lands past the caller's count";
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), (long)bytes);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* Reads of a page each, one after another from storage, while a readahead
 * is in flight ask for the next one, which the engine turns down: the
 * readahead kept ahead of them is the one the engine started, so nearly
 * every page comes in by readahead, not by a read of its own. */
TEST_F(FileRealm, SequentialPageReadsFromStorageComeInByReadahead)
{
    mount_realm();
    const long fd = open_at(fresh("sequential"), O_RDWR);
    ASSERT_GE(fd, 0);
    constexpr orv_uint64_t window = 256 * 1024;
    node_of_fd(fd)->mountpoint->readahead_max_size = window;
    const size_t bytes = 8 * window;
    const std::vector<char> want = pattern(bytes, 9);
    for (size_t at = 0; at < bytes; at += BUF) {
        const size_t n = std::min(BUF, bytes - at);
        memcpy(buf, want.data() + at, n);
        ASSERT_EQ(sys_write((unsigned)fd, buf, n), (long)n);
    }
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
    ASSERT_EQ(rc, 0);
    truncate_inode_pages(inode_of_fd(fd)->i_mapping, 0);
    ASSERT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);
    const orv_uint64_t before = orv_fs_client_llapi_io_read_opstats.cache_data__readahead;
    std::vector<char> got;
    bounded("page reads", [&] {
        long n;
        while ((n = sys_read((unsigned)fd, back, P)) > 0)
            got.insert(got.end(), back, back + n);
    });
    EXPECT_TRUE(got == want) << got.size() << " bytes read";
    const orv_uint64_t ahead = orv_fs_client_llapi_io_read_opstats.cache_data__readahead - before;
    EXPECT_GE(ahead, bytes / P * 7 / 8) << "of " << bytes / P << " pages";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, AReadThatFailsAtStorageReturnsTheErrorAndLeavesThePosition)
{
    mount_realm();
    const long fd = open_at(fresh("lost_read"), O_RDWR);
    ASSERT_GE(fd, 0);
    const size_t bytes = 3 * 16384 * 2;
    ASSERT_EQ(put(fd, pattern(bytes, 6)), (long)bytes);
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
    ASSERT_EQ(rc, 0);
    truncate_inode_pages(inode_of_fd(fd)->i_mapping, 0);
    ASSERT_EQ(sys_lseek((unsigned)fd, 10, SEEK_SET), 10);
    const short_retry_budget budget;
    ASSERT_EQ(realm_process->command("lose 1"), "ok");
    bounded("read from a lost device", [&] { rc = sys_read((unsigned)fd, back, bytes - 10); });
    EXPECT_EQ(realm_process->command("restore 1"), "ok");
    EXPECT_EQ(rc, -EIO);
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 10);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* ---- the ioctl entry ---- */

/* The entry's copies, seen through real commands: GET_CBINFO writes its
 * whole record and always succeeds; LIST_RANGE_LOCK on a file without
 * byte-range locks trims its count in the kernel's copy and then fails. */
TEST_F(FileRealm, TheIoctlEntryCopiesTheRecordByTheCommandsSize)
{
    mount_realm();
    const long fd = open_at(fresh("ioctl"), O_RDWR);
    ASSERT_GE(fd, 0);
    const unsigned long unmapped = 0x10;
    /* A word of size 0 copies nothing in: an unknown command, not a fault. */
    EXPECT_EQ(sys_ioctl((unsigned)fd, orv_fs_client_ioctl_word(4, 0), unmapped), -ENOTTY);
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_GET_CBINFO, 0ul), -EINVAL) << "a null argument";

    constexpr size_t size = sizeof(orv_fs_client_ioctl_cbinfo_t);
    char *arg = um.alloc(size + 16);
    memset(arg, 1, size + 16);
    ASSERT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_GET_CBINFO, (unsigned long)arg), 0);
    const auto *cb = reinterpret_cast<const orv_fs_client_ioctl_cbinfo_t *>(arg);
    EXPECT_EQ(memcmp(&cb->obj_id, &node_of_fd(fd)->obj_id, sizeof(cb->obj_id)), 0) << "the whole record came back";
    for (size_t i = size; i < size + 16; i++)
        ASSERT_EQ(arg[i], 1) << "nothing past the command's size, byte " << i;

    auto *locks = um.copy(orv_fs_client_ioctl_list_range_lock_args_t{});
    locks->obj_id = node_of_fd(fd)->obj_id; /* this file alone */
    locks->count = 60;
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK, (unsigned long)locks), -EIO);
    EXPECT_EQ(locks->count, 60u) << "a failure copies nothing back";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* Sixty locks of one file, listed by a caller asking for sixty at a
 * time: fifty fill the record, the cursor resumes after them. */
TEST_F(FileRealm, ListRangeLockFillsAtMostTheRecordsFiftyEntriesAndResumesAtTheCursor)
{
    mount_realm();
    const long fd = open_at(fresh("sixty_locks"), O_RDWR);
    ASSERT_GE(fd, 0);
    constexpr int N = 60;
    for (int i = 0; i < N; i++)
        ASSERT_EQ(fcntl_lock(fd, F_SETLK, F_WRLCK, 10 * i, 5), 0) << i;
    const orv_stor_obj_id_t id = node_of_fd(fd)->obj_id;
    auto *r = um.copy(orv_fs_client_ioctl_list_range_lock_args_t{});
    std::vector<orv_uint64_t> starts;
    for (int call = 0; call < 2; call++) {
        r->count = N;
        ASSERT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK, (unsigned long)r), 0) << call;
        ASSERT_LE(r->count, 50u);
        for (orv_uint32_t i = 0; i < r->count; i++)
            if (memcmp(&r->locks[i].obj_id, &id, sizeof(id)) == 0) {
                starts.push_back(r->locks[i].offset);
                EXPECT_EQ(r->locks[i].length, 5u);
            }
        if (call == 0) {
            EXPECT_EQ(r->count, 50u);
            EXPECT_EQ(memcmp(&r->obj_id, &id, sizeof(id)), 0) << "the cursor names the file it stopped in";
        }
    }
    ASSERT_EQ(starts.size(), (size_t)N) << "every lock once";
    std::sort(starts.begin(), starts.end());
    for (int i = 0; i < N; i++)
        EXPECT_EQ(starts[i], (orv_uint64_t)(10 * i));
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* ---- close, fsync and seek ---- */

TEST_F(FileRealm, ClosingAReadOnlyDescriptorWritesNothing)
{
    mount_realm();
    const std::string rel = fresh("rdonly_close");
    const long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(put(fd, pattern(3 * P, 7)), (long)(3 * P));
    orv_fs_client_cache_orvnode_t *n = node_of_fd(fd);
    const orv_int32_t dirty = n->sys_specific.dirty_pages;
    const long ro = open_at(rel, O_RDONLY);
    ASSERT_GE(ro, 0);
    EXPECT_EQ(sys_close((unsigned)ro), 0);
    EXPECT_EQ(n->sys_specific.dirty_pages, dirty) << "the read-only close wrote nothing back";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, AWriteBackFailureAtCloseGivesEioAndDropsTheCachedPages)
{
    mount_realm();
    const std::string rel = fresh("close_eio");
    const long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    /* Held past the close: the failed write-back's break may remove the
     * file's names, and the last close then drops the inode. */
    struct inode *inode = igrab(inode_of_fd(fd));
    ASSERT_NE(inode, nullptr);
    ASSERT_EQ(put(fd, pattern(3 * 16384, 8)), 3 * 16384);
    const short_retry_budget budget;
    ASSERT_EQ(realm_process->command("lose 1"), "ok");
    const long rc = sys_close((unsigned)fd);
    EXPECT_EQ(realm_process->command("restore 1"), "ok");
    EXPECT_EQ(rc, -EIO);
    EXPECT_EQ(inode->i_mapping->nrpages, 0ul) << "the next read comes from storage";
    EXPECT_EQ(i_size_read(inode), 0) << "the failed write leaves no size visible";
    iput(inode);
}

/* A chmod or a touch between cached writes and their failed write-back
 * (cp -p, tar x) commits the file's pending length with its own change:
 * that length must be what storage holds, or the file keeps the failed
 * writes' length and reads as zeros once the device is back. */
TEST_F(FileRealm, AChangeAfterAFailedWriteBackCommitsNoLengthStorageLacks)
{
    mount_realm();
    const struct {
        const char *what;
        std::function<long(long fd, const std::string &path)> change;
    } rows[] = {
        {"fchmod", [](long fd, const std::string &) { return sys_fchmod((unsigned)fd, 0600); }},
        {"utimes", [this](long, const std::string &path) {
             auto *tv = reinterpret_cast<struct timeval *>(um.alloc(2 * sizeof(struct timeval)));
             tv[0] = {1000000, 0};
             tv[1] = {1000000, 0};
             return sys_utimes(um.str(path), tv);
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string rel = fresh(std::string("change_eio_") + r.what);
        const long fd = open_at(rel, O_RDWR);
        ASSERT_GE(fd, 0);
        struct inode *inode = igrab(inode_of_fd(fd));
        ASSERT_NE(inode, nullptr);
        ASSERT_EQ(put(fd, pattern(3 * 16384, 9)), 3 * 16384);
        long rc = 0;
        {
            const short_retry_budget budget;
            ASSERT_EQ(realm_process->command("lose 1"), "ok");
            EXPECT_EQ(r.change(fd, at(rel)), 0) << "the change itself is made";
            rc = sys_close((unsigned)fd);
            EXPECT_EQ(realm_process->command("restore 1"), "ok");
        }
        EXPECT_EQ(rc, -EIO);
        EXPECT_EQ(i_size_read(inode), 0) << "the failed writes leave no size visible";
        EXPECT_EQ(realm_process->command("length " + rel), "0") << "nor a length at the manager";
        iput(inode);
    }
}

TEST_F(FileRealm, ALengthTheFileManagerForgotInARestartIsKeptByTheLastClose)
{
    mount_realm();
    const std::string rel = fresh("restart_close");
    long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(put(fd, pattern(3 * 16384, 11)), 3 * 16384);
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
    ASSERT_EQ(rc, 0) << "the pages are on storage, under a write the manager started";
    /* The manager forgets the write: the end write with the length is
     * answered 14030, and the write is opened again to carry it. */
    ASSERT_EQ(realm_process->command("restart-fm"), "ok");
    bounded("close", [&] { rc = sys_close((unsigned)fd); });
    EXPECT_EQ(rc, 0) << "a restart loses no device, so no byte";
    EXPECT_EQ(realm_process->command("length " + rel), std::to_string(3 * 16384)) << "the manager's length";
    fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(get_all(fd), pattern(3 * 16384, 11));
    EXPECT_EQ(put(fd, pattern(1000, 12)), 1000);
    bounded("close", [&] { rc = sys_close((unsigned)fd); });
    EXPECT_EQ(rc, 0);
}

TEST_F(FileRealm, FsyncReportsALatchedErrorThroughItsFilter)
{
    mount_realm();
    const long fd = open_at(fresh("fsync_filter"), O_RDWR);
    ASSERT_GE(fd, 0);
    orv_fs_client_cache_orvnode_t *n = node_of_fd(fd);
    struct Case {
        int latched, want;
    } cases[] = {{ENOSPC, EIO}, {ENOENT, EIO}, {EAGAIN, EIO}, {EIO, EIO}, {EINVAL, EINVAL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.latched);
        orv_fs_client_cache_orvnode_set_sync_error(n, orv_sys_fs_client_errno_convert_errno(c.latched, ORV_FILE_LINE));
        long rc = 1;
        bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
        EXPECT_EQ(rc, -c.want);
        EXPECT_NE(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_CLEAR), ORV_OK)
            << "latched until the last close";
    }
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, SeekToTheEndAfterAnotherClientAppendedGivesTheNewSize)
{
    mount_realm();
    const orv_mount_data_block_t b = mount_second();
    const std::string rel = fresh("seek_end");
    long fa = open_at(rel, O_RDWR);
    ASSERT_GE(fa, 0);
    ASSERT_EQ(put(fa, pattern(1000, 9)), 1000);
    ASSERT_EQ(sys_close((unsigned)fa), 0); /* the last close tells the file manager the length */
    fa = open_at(rel, O_RDONLY);
    ASSERT_GE(fa, 0);
    EXPECT_EQ(sys_lseek((unsigned)fa, 0, SEEK_END), 1000);
    const long fb = open_at(rel, O_WRONLY | O_APPEND, &b);
    ASSERT_GE(fb, 0);
    EXPECT_EQ(put(fb, pattern(2345, 10)), 2345);
    EXPECT_EQ(sys_close((unsigned)fb), 0);
    /* The break a file manager sends the first client when another one
     * writes (the loopback one breaks nothing). */
    orv_fs_client_coherent_compute_work_and_notify_callback_break(node_of_fd(fa), ORV_FM_CB_TYPE_NONE, 0, 0);
    ASSERT_EQ(orv_fs_client_coherent_callback_invalidate(node_of_fd(fa), ORV_FALSE), ORV_OK);
    EXPECT_EQ(sys_lseek((unsigned)fa, 0, SEEK_END), 3345);
    EXPECT_EQ(sys_close((unsigned)fa), 0);
    EXPECT_EQ(umount(b), 0);
}

/* Another client cuts a file this client holds open after reading it,
 * and then lengthens it again: each change takes the reader's callback
 * (the break a file manager sends; the loopback one breaks nothing), and
 * the reader's next call reloads the attributes under a new one. The
 * reload that lowers the length drops the pages past it, so the grown
 * file reads back its zeros and the other client's bytes, not the old
 * ones cached here. A reload that keeps the length keeps the pages. */
TEST_F(FileRealm, AReloadThatLowersTheLengthDropsThePagesPastIt)
{
    mount_realm();
    const orv_mount_data_block_t b = mount_second();
    const std::string rel = fresh("reload_cut");
    const size_t bytes = 3 * P, cut = 100, tail = 2 * P + 7;
    long fa = open_at(rel, O_RDWR);
    ASSERT_GE(fa, 0);
    const std::vector<char> old = pattern(bytes, 11);
    ASSERT_EQ(put(fa, old), (long)bytes);
    ASSERT_EQ(sys_close((unsigned)fa), 0); /* the length reaches the file manager */
    fa = open_at(rel, O_RDONLY);
    ASSERT_GE(fa, 0);
    ASSERT_EQ(get_all(fa), old);
    struct address_space *cache = inode_of_fd(fa)->i_mapping;
    ASSERT_EQ(cache->nrpages, 3ul) << "the pages the read left";
    const auto reload = [&](long want) {
        orv_fs_client_coherent_compute_work_and_notify_callback_break(node_of_fd(fa), ORV_FM_CB_TYPE_NONE,
                                                                      ORV_FM_CB_EVENT_METADATA, 0);
        EXPECT_EQ(orv_fs_client_coherent_callback_invalidate(node_of_fd(fa), ORV_FALSE), ORV_OK);
        EXPECT_EQ(sys_lseek((unsigned)fa, 0, SEEK_END), want);
    };
    /* The same length again keeps every page. */
    reload((long)bytes);
    EXPECT_EQ(cache->nrpages, 3ul);

    const long fb = open_at(rel, O_RDWR, &b);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(sys_ftruncate((unsigned)fb, cut), 0);
    reload((long)cut);
    EXPECT_EQ(cache->nrpages, 0ul) << "the clean pages past the new end are gone, the one across it too";
    std::vector<char> want(old.begin(), old.begin() + cut);
    const std::vector<char> short_file = get_all(fa);
    EXPECT_EQ(short_file.size(), cut);
    EXPECT_TRUE(short_file == want);

    /* The other client lengthens the file (zeros) and writes near its end. */
    ASSERT_EQ(sys_ftruncate((unsigned)fb, bytes), 0);
    const std::vector<char> fresh_bytes = pattern(bytes - tail, 12);
    ASSERT_EQ(sys_lseek((unsigned)fb, (long)tail, SEEK_SET), (long)tail);
    ASSERT_EQ(put(fb, fresh_bytes), (long)fresh_bytes.size());
    ASSERT_EQ(sys_close((unsigned)fb), 0);
    reload((long)bytes);
    want.resize(tail, 0);
    want.insert(want.end(), fresh_bytes.begin(), fresh_bytes.end());
    const std::vector<char> got = get_all(fa);
    ASSERT_EQ(got.size(), want.size());
    size_t stale = 0;
    for (size_t i = 0; i < got.size(); i++)
        stale += got[i] != want[i];
    EXPECT_EQ(stale, 0u) << "bytes read back that the file no longer holds";
    EXPECT_EQ(sys_close((unsigned)fa), 0);
    EXPECT_EQ(umount(b), 0);
}

/* A file whose object a lookup found gone (the orvnode's object-invalid
 * flag): its reads and writes fail with EIO, and nothing is read from
 * its cached pages. */
TEST_F(FileRealm, ReadsAndWritesOfAnObjectFoundGoneFailWithEio)
{
    mount_realm();
    const long fd = open_at(fresh("gone"), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(put(fd, pattern(P, 14)), (long)P);
    orv_fs_client_cache_orvnode_t *node = node_of_fd(fd);
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
    EXPECT_EQ(sys_pread64((unsigned)fd, back, P, 0), -EIO);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, P, 0), -EIO);
    node->fs_flags &= ~(orv_uint32_t)ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* Another client cuts a file this client holds open after reading it
 * and lengthens it back to the same length before this client hears of
 * it (its callback lost meanwhile): the break's work marks the cached
 * data invalid, and the reader's next read drops it and reads the zeros
 * from storage, not the old bytes its pages still hold. */
TEST_F(FileRealm, AReadAfterABreakTakesTheDataFromStorageAtTheSameLength)
{
    mount_realm();
    const orv_mount_data_block_t b = mount_second();
    const std::string rel = fresh("rewritten");
    const size_t bytes = 3 * P;
    long fa = open_at(rel, O_RDWR);
    ASSERT_GE(fa, 0);
    const std::vector<char> old = pattern(bytes, 13);
    ASSERT_EQ(put(fa, old), (long)bytes);
    ASSERT_EQ(sys_close((unsigned)fa), 0);
    fa = open_at(rel, O_RDONLY);
    ASSERT_GE(fa, 0);
    ASSERT_EQ(get_all(fa), old);
    ASSERT_EQ(inode_of_fd(fa)->i_mapping->nrpages, 3ul);

    const long fb = open_at(rel, O_RDWR, &b);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(sys_ftruncate((unsigned)fb, 0), 0);
    ASSERT_EQ(sys_ftruncate((unsigned)fb, bytes), 0);
    ASSERT_EQ(sys_close((unsigned)fb), 0);
    orv_fs_client_coherent_compute_work_and_notify_callback_break(node_of_fd(fa), ORV_FM_CB_TYPE_NONE,
                                                                  ORV_FM_CB_EVENT_METADATA, 0);
    ASSERT_EQ(orv_fs_client_coherent_callback_invalidate(node_of_fd(fa), ORV_FALSE), ORV_OK);
    EXPECT_EQ(sys_lseek((unsigned)fa, 0, SEEK_END), (long)bytes);
    const std::vector<char> got = get_all(fa);
    ASSERT_EQ(got.size(), bytes);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), (long)bytes) << "bytes read back that the file no longer holds";
    EXPECT_EQ(sys_close((unsigned)fa), 0);
    EXPECT_EQ(umount(b), 0);
}

/* The file manager restarts and forgets this client's callback on a file
 * it has read, and the end of a write whose length it forgot opens the
 * write again under that callback: the manager refuses it as unknown, and
 * the client drops it and goes on without one. Another client then cuts
 * the file and lengthens it back to the same length (as the manager lets
 * it once the forgotten callback has expired). The callback taken at the
 * next open finds none held, so no break's work follows; the pages cached
 * under the lost callback must still not be served: the read takes the
 * zeros from storage. */
TEST_F(FileRealm, DataCachedUnderACallbackTheManagerNoLongerKnewIsReadFromStorageAgain)
{
    mount_realm();
    const orv_mount_data_block_t b = mount_second();
    const std::string rel = fresh("forgotten_callback");
    const size_t bytes = 3 * P;
    long fa = open_at(rel, O_RDWR);
    ASSERT_GE(fa, 0);
    const std::vector<char> old = pattern(bytes, 15);
    ASSERT_EQ(put(fa, old), (long)bytes);
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fa); });
    ASSERT_EQ(rc, 0) << "the pages are on storage, under a write the manager started";
    ASSERT_EQ(get_all(fa), old);
    ASSERT_EQ(inode_of_fd(fa)->i_mapping->nrpages, 3ul) << "the pages the read left";
    ASSERT_EQ(realm_process->command("restart-fm"), "ok");
    const auto refused = orv_fs_client_opstats.metadata_op_retry__fm_start_write__bad_cb_id;
    bounded("close", [&] { rc = sys_close((unsigned)fa); });
    ASSERT_EQ(rc, 0);
    ASSERT_GT(orv_fs_client_opstats.metadata_op_retry__fm_start_write__bad_cb_id, refused)
        << "the write opened again named the callback the manager forgot";

    const long fb = open_at(rel, O_RDWR, &b);
    ASSERT_GE(fb, 0);
    ASSERT_EQ(sys_ftruncate((unsigned)fb, 0), 0);
    ASSERT_EQ(sys_ftruncate((unsigned)fb, bytes), 0);
    ASSERT_EQ(sys_close((unsigned)fb), 0);
    fa = open_at(rel, O_RDONLY);
    ASSERT_GE(fa, 0);
    EXPECT_EQ(sys_lseek((unsigned)fa, 0, SEEK_END), (long)bytes);
    const std::vector<char> got = get_all(fa);
    ASSERT_EQ(got.size(), bytes);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), (long)bytes) << "bytes read back that the file no longer holds";
    EXPECT_EQ(sys_close((unsigned)fa), 0);
    EXPECT_EQ(umount(b), 0);
}

/* ---- byte-range locks ---- */

/* fn on a task of its own (its own descriptor table: another lock
 * owner): its result. */
long as_other_task(const std::function<long()> &fn)
{
    long rc = 1;
    orv_test_run_bounded("another task", [&] { rc = fn(); }, 120);
    return rc;
}

TEST_F(FileRealm, WithByteLockingOffAnotherOwnersRangeCanStillBeLocked)
{
    mount_realm([](orv_mount_data_block_t *r) { r->bytelocking = 0; });
    const std::string path = at(fresh("no_bytelocking"));
    char *upath = um.str(path);
    const long fd = sys_open(upath, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    const std::string asked = realm_process->command("lm-last lock");
    ASSERT_EQ(fcntl_lock(fd, F_SETLK, F_WRLCK, 0, 100), 0);
    EXPECT_EQ(as_other_task([&] {
                  const long o = sys_open(upath, O_RDWR, 0);
                  const long rc = o < 0 ? o : fcntl_lock(o, F_SETLK, F_WRLCK, 50, 100);
                  sys_close((unsigned)o);
                  return rc;
              }),
              0);
    EXPECT_EQ(realm_process->command("lm-last lock"), asked) << "the lock manager was never asked";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, GetlkOfOneByteAsksTheLockManagerAboutThatByte)
{
    mount_realm();
    const long fd = open_at(fresh("getlk"), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock got = {};
    ASSERT_EQ(fcntl_lock(fd, F_GETLK, F_WRLCK, 77, 1, &got), 0);
    EXPECT_EQ(realm_process->command("lm-last query"), "start 77 length 1 mode 32 flag 0");
    EXPECT_EQ(got.l_type, F_UNLCK);
    /* A conflict the lock manager reports comes back as its holder's. */
    ASSERT_EQ(realm_process->command("lm-script 0"), "ok");
    ASSERT_EQ(fcntl_lock(fd, F_GETLK, F_RDLCK, 5, 0, &got), 0);
    EXPECT_EQ(realm_process->command("lm-last query"), "start 5 length -1 mode 16 flag 0");
    EXPECT_EQ(got.l_type, F_RDLCK);
    EXPECT_EQ(got.l_start, 5);
    EXPECT_EQ(got.l_len, 0) << "to the end of the file";
    EXPECT_EQ(got.l_pid, 4242);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* The conflicting range the lock manager reports, as the caller sees it:
 * one reaching past the largest offset is to the end of the file, and a
 * start past it or a length of 0 is no range at all (-EIO). */
TEST_F(FileRealm, GetlkReportsARangePastTheLargestOffsetAsToTheEndAndRefusesNoRange)
{
    mount_realm();
    const long fd = open_at(fresh("getlk_range"), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock none = {};
    ASSERT_EQ(fcntl_lock(fd, F_GETLK, F_WRLCK, 0, 0, &none), 0) << "the client id is had before the script";
    EXPECT_EQ(none.l_type, F_UNLCK);
    const orv_uint64_t off_max = 0x7fffffffffffffffull;
    struct {
        orv_uint64_t start, length;
        long rc;
        off_t l_start, l_len;
    } cases[] = {
        {40, 20, 0, 40, 20},
        {100, 1ull << 63, 0, 100, 0},      /* its end past the largest offset */
        {10, ~0ull - 1, 0, 10, 0},         /* start + length - 1 wraps */
        {(orv_uint64_t)off_max, 1, 0, (off_t)off_max, 0},
        {1ull << 63, 10, -EIO, 0, 0},      /* a start no offset reaches */
        {~0ull, ~0ull, -EIO, 0, 0},
        {100, 0, -EIO, 0, 0},              /* no byte at all */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.length));
        ASSERT_EQ(realm_process->command("lm-script 0"), "ok");
        ASSERT_EQ(realm_process->command("lm-query-range " + std::to_string(c.start) + " " +
                                         std::to_string(c.length)),
                  "ok");
        struct flock got = {};
        EXPECT_EQ(fcntl_lock(fd, F_GETLK, F_WRLCK, 0, 0, &got), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(got.l_type, F_WRLCK);
            EXPECT_EQ(got.l_start, c.l_start);
            EXPECT_EQ(got.l_len, c.l_len);
        }
    }
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(FileRealm, ALockGrantedButNotRecordedLocallyIsReportedOutOfSync)
{
    mount_realm();
    const long fd = open_at(fresh("out_of_sync"), O_RDWR);
    ASSERT_GE(fd, 0);
    orv_sim_printk_clear();
    orv_sim_posix_lock_fail(-ENOLCK);
    EXPECT_EQ(fcntl_lock(fd, F_SETLK, F_WRLCK, 0, 10), -ENOLCK);
    orv_sim_posix_lock_fail(0);
    EXPECT_NE(orv_sim_printk_log().find("out of sync with lock manager (error = -37)"), std::string::npos)
        << orv_sim_printk_log();
    EXPECT_EQ(realm_process->command("lm-last lock"), "start 0 length 10 mode 0 flag 64")
        << "the grant given back, the owner holding nothing else there";
    EXPECT_EQ(fcntl_lock(fd, F_SETLK, F_UNLCK, 0, 10), 0);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
}

/* A lock the lock manager granted but the kernel could not record is
 * given back when the owner holds nothing else there, since the caller
 * was told it failed and no close would release it (the kernel has no
 * record to release); one over a lock the owner still holds stays, so
 * the kernel's lock is still the lock manager's, and the close lets both
 * go. */
TEST_F(FileRealm, ALockTheKernelCouldNotRecordIsGivenBackUnlessItCoversAHeldOne)
{
    mount_realm();
    const orv_mount_data_block_t b = mount_second();
    struct {
        const char *name;
        short held; /* the owner's lock of [0, 10) before, or F_UNLCK */
        long other_while_open;
        std::string rel;
    } cases[] = {
        {"nothing_held", F_UNLCK, 0, {}},
        {"read_held", F_RDLCK, -EAGAIN, {}},
    };
    /* Made before the other client looks into their directory. */
    for (auto &c : cases)
        c.rel = fresh(c.name);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &rel = c.rel;
        const long fd = open_at(rel, O_RDWR);
        ASSERT_GE(fd, 0);
        if (c.held != F_UNLCK) {
            ASSERT_EQ(fcntl_lock(fd, F_SETLK, c.held, 0, 10), 0);
        }
        orv_sim_posix_lock_fail(-ENOLCK);
        EXPECT_EQ(fcntl_lock(fd, F_SETLK, F_WRLCK, 0, 10), -ENOLCK);
        orv_sim_posix_lock_fail(0);
        char *other = um.str(at(rel, &b));
        auto other_lock = [&] {
            return as_other_task([&] {
                const long o = sys_open(other, O_RDWR, 0);
                const long rc = o < 0 ? o : fcntl_lock(o, F_SETLK, F_WRLCK, 0, 10);
                sys_close((unsigned)o);
                return rc;
            });
        };
        EXPECT_EQ(other_lock(), c.other_while_open);
        EXPECT_EQ(sys_close((unsigned)fd), 0);
        EXPECT_EQ(other_lock(), 0) << "nothing left after the close";
    }
    EXPECT_EQ(umount(b), 0);
}

TEST_F(FileRealm, TwoTasksOnTwoClientsLockAndUnlockRangesOfOneFile)
{
    mount_realm();
    const orv_mount_data_block_t b = mount_second();
    const std::string rel = fresh("two_clients");
    const long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl_lock(fd, F_SETLK, F_WRLCK, 0, 100), 0);
    char *other = um.str(at(rel, &b));
    /* A task of the other client (its close drops what it locked). */
    auto other_lock = [&](short type, off_t start, off_t len) {
        return as_other_task([&] {
            const long o = sys_open(other, O_RDWR, 0);
            const long rc = o < 0 ? o : fcntl_lock(o, F_SETLK, type, start, len);
            sys_close((unsigned)o);
            return rc;
        });
    };
    EXPECT_EQ(other_lock(F_WRLCK, 50, 100), -EAGAIN) << "held by the first client";
    EXPECT_EQ(other_lock(F_WRLCK, 200, 100), 0) << "a range nobody holds";
    EXPECT_EQ(fcntl_lock(fd, F_SETLK, F_UNLCK, 0, 100), 0);
    EXPECT_EQ(other_lock(F_WRLCK, 50, 100), 0) << "free once unlocked";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    EXPECT_EQ(umount(b), 0);
}

/* ---- background calls ---- */

/* The timeout services' clock: the wall clock plus what a test added. */
std::atomic<orv_int64_t> clock_ahead_ns{0};
void ahead_clock(orv_timespec_t *now)
{
    orv_gettime_no_unique(now);
    const orv_int64_t ns = (orv_int64_t)now->ts_nsec + clock_ahead_ns.load();
    now->ts_sec += (orv_timespec_sec_t)(ns / 1000000000);
    now->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000);
}

/* The state of the call running for the node in the background (-1:
 * none queued). */
orv_int32_t running_state(orv_fs_client_cache_orvnode_t *n)
{
    orv_int32_t state = -1;
    orv_mutex_lock(&orv_fs_client_bg_holder_lock);
    void *head = nullptr;
    if (n->sys_specific.bg_holders != nullptr)
        orv_list_dl_head(n->sys_specific.bg_holders, &head);
    if (head != nullptr) {
        auto *h = static_cast<orv_fs_client_bg_holder_t *>(head);
        orv_mutex_lock(&h->bg_lock);
        state = h->bg_state;
        orv_mutex_unlock(&h->bg_lock);
    }
    orv_mutex_unlock(&orv_fs_client_bg_holder_lock);
    return state;
}

TEST_F(FileRealm, AReadHungAtAStorageDeviceFailsAtTheSyscallTimeoutWhileAnotherFileAnswers)
{
    /* The clock and the device put back whatever fails. */
    struct restore {
        orv_timeout_clock_proc_t clock = orv_timeout_clock_set(ahead_clock);
        ~restore()
        {
            (void)realm_process->command("resume 0");
            orv_timeout_clock_set(clock);
        }
    } restore;
    clock_ahead_ns = 0;
    /* Long enough that no real wait on a loaded machine reaches it: the
     * clock jumps past it below. */
    mount_realm([](orv_mount_data_block_t *r) { r->syscall_timeout = 60; });
    const std::string rel = fresh("hung_read"), other = fresh("answers");
    const long fd = open_at(rel, O_RDWR);
    ASSERT_GE(fd, 0);
    const size_t bytes = 3 * 16384;
    ASSERT_EQ(put(fd, pattern(bytes, 11)), (long)bytes);
    long rc = 1;
    bounded("fsync", [&] { rc = sys_fsync((unsigned)fd); });
    ASSERT_EQ(rc, 0);
    orv_fs_client_cache_orvnode_t *n = node_of_fd(fd);
    truncate_inode_pages(inode_of_fd(fd)->i_mapping, 0);
    ASSERT_EQ(sys_lseek((unsigned)fd, 0, SEEK_SET), 0);

    /* Every thread started since a mark has ended (the background calls'
     * threads give their holders back after their callers returned). */
    struct mark {
        orv_uint32_t launched = orv_thread_create_launched_count.load(),
                     exited = orv_thread_create_exited_count.load();
        bool settled() const
        {
            return orv_thread_create_exited_count.load() - exited >= orv_thread_create_launched_count.load() - launched;
        }
    };
    const mark before_close;
    ASSERT_EQ(sys_close((unsigned)fd), 0);
    EXPECT_TRUE(orv_test_wait_until([&] { return before_close.settled(); }, 120));
    const long rfd = open_at(rel, O_RDONLY); /* its close has nothing to flush */
    ASSERT_GE(rfd, 0);
    const mark before_read;
    ASSERT_EQ(realm_process->command("pause 0"), "ok");
    std::atomic<long> read_rc{1};
    orv_test_thread reader([&] { read_rc = sys_read((unsigned)rfd, back, bytes); });
    EXPECT_TRUE(orv_test_wait_until([&] { return running_state(n) == ORV_FS_CLIENT_BG_SYSCALL__RUNNING; }, 60));
    struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    bounded("stat of another file", [&] { rc = sys_newstat(um.str(at(other)), st); });
    EXPECT_EQ(rc, 0) << "another file's call does not wait for the hung read";
    EXPECT_EQ(read_rc.load(), 1) << "the read still waits for the device";
    clock_ahead_ns = 60ll * 1000000000ll;
    orv_sim_clock_advance(0); /* sleepers look at the clock again */
    EXPECT_TRUE(orv_test_wait_until([&] { return read_rc.load() != 1; }, 60));
    EXPECT_EQ(read_rc.load(), -EIO);
    reader.join();
    EXPECT_EQ(realm_process->command("resume 0"), "ok");
    /* The background thread ends once the device answers. */
    EXPECT_TRUE(orv_test_wait_until(
        [&] { return running_state(n) == -1 && before_read.settled(); }, 120));
    EXPECT_EQ(sys_lseek((unsigned)rfd, 0, SEEK_CUR), 0) << "the timed-out read moved nothing";
    const mark before_last_close;
    EXPECT_EQ(sys_close((unsigned)rfd), 0);
    EXPECT_TRUE(orv_test_wait_until([&] { return before_last_close.settled(); }, 120));
}

} // namespace orv_kernel_fs_client_file_realm_test
