/* The stand-in's page cache, write-back and memory maps on the reference
 * file system: pages and their states, what reaches the volume when,
 * truncation and invalidation, the flusher's and reclaim's passes, shared
 * and private maps with their faults. */
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

namespace {

class PageCache : public ::testing::Test {
protected:
    vfs_user_mem um;
    std::string base;
    // Live pages after the cache was emptied and before the mount. TearDown expects the same
    // number once the volume is gone, so a page reference that a test forgets to put shows up
    // there.
    long pages_before = 0;

    void SetUp() override
    {
        /* Pages other tests of this process left in the cache are written
         * and dropped first, so the counts and the reclaim are this test's. */
        orv_sim_shrink_page_cache(~0ul);
        // The first pass writes dirty pages but does not free them, and this second one finds them
        // clean and frees them. The reclaim test below shows the same two steps.
        orv_sim_shrink_page_cache(~0ul);
        pages_before = orv_sim_mm.live_pages.load();
        std::string volume = vfs_unique("pc");
        base = "/" + volume;
        ASSERT_EQ(vfs_mount_ref(um, base, volume), 0);
        // Comes after the mount, so whatever the mount reads or writes is not counted against the
        // test.
        reset_counts();
    }
    void TearDown() override
    {
        // A test that stops early on a failed ASSERT may leave write-back held. The hold is
        // cleared before the held pages are ended, so that write-back started by the unmount is
        // not held in turn with nobody left to end it.
        orv_sim_ref.hold_writeback = 0;
        orv_sim_ref_end_held_writeback();
        // The kupdate and stress tests leave their short expiry set and rely on this reset.
        orv_sim_mm.dirty_expire_centisecs = 0;
        orv_sim_mm.freeram_pages = 0;
        EXPECT_EQ(sys_umount(um.str(base), 0), 0);
        EXPECT_EQ(sys_rmdir(um.str(base)), 0);
        EXPECT_EQ(orv_sim_mm.live_pages.load(), pages_before); /* every page freed */
    }
    // Clears the counters but not the knobs. Tests also call it midway, so that a later count
    // covers one step alone and not the setup before it.
    void reset_counts()
    {
        orv_sim_ref.readpage_calls = 0;
        orv_sim_ref.readpages_calls = 0;
        orv_sim_ref.readpages_pages = 0;
        orv_sim_ref.writepage_calls = 0;
        orv_sim_ref.writepage_reclaim_calls = 0;
        orv_sim_ref.writepage_kupdate_calls = 0;
        orv_sim_ref.page_mkwrite_calls = 0;
    }
    std::string at(const std::string &rel) { return base + "/" + rel; }

    /* Writes bytes at offset of the file (created when missing). */
    void write_at(const std::string &rel, loff_t offset, const std::string &bytes)
    {
        um.reset();
        long fd = sys_open(um.str(at(rel)), O_CREAT | O_WRONLY, 0644);
        // There is no O_TRUNC, so writing to an existing file keeps its other bytes. Tests use
        // this to dirty a single page of a larger file. Nothing is synced at the close, and the
        // pages stay dirty in the cache.
        ASSERT_GE(fd, 0);
        char *buf = um.alloc(bytes.size());
        memcpy(buf, bytes.data(), bytes.size());
        // A failed ASSERT returns from this helper alone. The calling test goes on, with the
        // failure recorded.
        ASSERT_EQ(sys_pwrite64((unsigned)fd, buf, bytes.size(), offset), (long)bytes.size());
        ASSERT_EQ(sys_close((unsigned)fd), 0);
    }
    // Makes one read of at most max bytes, so a file longer than the default 65536 is cut unless
    // the caller passes more. A failed read gives an empty string besides the recorded failure.
    std::string read_all(const std::string &rel, size_t max = 1 << 16)
    {
        um.reset();
        long fd = sys_open(um.str(at(rel)), O_RDONLY, 0);
        EXPECT_GE(fd, 0);
        char *buf = um.alloc(max);
        long n = sys_read((unsigned)fd, buf, max);
        EXPECT_GE(n, 0);
        sys_close((unsigned)fd);
        return std::string(buf, n < 0 ? 0 : (size_t)n);
    }
    /* The file's inode, with a reference. */
    struct inode *inode_of(const std::string &rel)
    {
        struct path p;
        EXPECT_EQ(kern_path(at(rel).c_str(), 0, &p), 0);
        // The inode's own reference is taken while the path still pins the dentry, and the path is
        // let go only afterwards. The caller owes an iput.
        struct inode *inode = igrab(p.dentry->d_inode);
        path_put(&p);
        return inode;
    }
    // Polls up to 5000 times, a millisecond or more apart, so it gives up after five seconds at
    // the earliest. The condition is evaluated once more in the ASSERT, so it must have no side
    // effects and must stay true once reached.
    static void wait_for(const std::function<bool()> &done)
    {
        for (int i = 0; i < 5000 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(done());
    }
};

// The bytes repeat every 23, which does not divide the page size, so neighbouring pages differ at
// the same offset. With 4096-byte pages and seed 'a', page 0 starts with 'a' and page 1 with 'c',
// since 4096 % 23 is 2. A page stored at the wrong index therefore fails the comparison.
std::string pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(seed + (char)(i % 23));
    return s;
}

TEST_F(PageCache, WritesStayInTheCacheUntilWriteBackAndReadsComeThroughIt)
{
    // Three full pages and a partial one, so the page counts below are 4.
    std::string data = pattern(3 * PAGE_SIZE + 100, 'a');
    write_at("f", 0, data);
    struct inode *inode = inode_of("f");
    ASSERT_NE(inode, nullptr);
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 4u);
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 0u);
    EXPECT_TRUE(inode->i_state & I_DIRTY_PAGES);
    EXPECT_EQ(read_all("f"), data); /* from the cache: nothing read */
    EXPECT_EQ(orv_sim_ref.readpage_calls.load() + orv_sim_ref.readpages_calls.load(), 0u);

    um.reset();
    // A read-only descriptor is enough: fsync writes the inode's dirty pages whichever descriptor
    // dirtied them.
    long fd = sys_open(um.str(at("f")), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_fsync((unsigned)fd), 0);
    sys_close((unsigned)fd);
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 4u);
    EXPECT_FALSE(mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY));

    /* dropped clean pages come back from the volume by readahead */
    EXPECT_EQ(invalidate_mapping_pages(inode->i_mapping, 0, ~0ul), 4ul);
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 0u);
    EXPECT_EQ(read_all("f"), data);
    EXPECT_EQ(orv_sim_ref.readpages_calls.load(), 1u);
    EXPECT_EQ(orv_sim_ref.readpages_pages.load(), 4u);
    iput(inode);
}

TEST_F(PageCache, DropCachesThroughProcDropsCleanPagesAndKeepsDirtyOnes)
{
    const std::string clean = pattern(2 * PAGE_SIZE, 'c'), dirty = pattern(PAGE_SIZE, 'd');
    write_at("clean", 0, clean);
    // Syncing this file before the other one is written leaves one file with clean pages and one
    // with a dirty page.
    um.reset();
    long fd = sys_open(um.str(at("clean")), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_fsync((unsigned)fd), 0);
    sys_close((unsigned)fd);
    write_at("dirty", 0, dirty);
    struct inode *c = inode_of("clean"), *d = inode_of("dirty");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    // Returns what the write returned: the number of bytes taken, or a negative errno. An accepted
    // "3\n" therefore gives 2.
    const auto drop = [this](const char *what) {
        um.reset();
        const long f = sys_open(um.str("/proc/sys/vm/drop_caches"), O_WRONLY, 0);
        EXPECT_GE(f, 0);
        const size_t n = strlen(what);
        char *buf = um.alloc(n);
        memcpy(buf, what, n);
        const long rc = sys_write((unsigned)f, buf, n);
        sys_close((unsigned)f);
        return rc;
    };
    // Refused values must also leave the cache alone, which the page count after the loop checks.
    // "13" ends in the digit that is accepted below, so it shows that the whole value is judged.
    for (const char *bad : {"2\n", "x", "13"})
        EXPECT_EQ(drop(bad), -EINVAL) << bad;
    EXPECT_EQ(c->i_mapping->nrpages.load(), 2u);
    EXPECT_EQ(drop("3\n"), 2);
    EXPECT_EQ(c->i_mapping->nrpages.load(), 0u);
    EXPECT_EQ(d->i_mapping->nrpages.load(), 1u) << "a dirty page stays";
    EXPECT_EQ(read_all("clean"), clean) << "read back from the volume";
    EXPECT_EQ(read_all("dirty"), dirty);
    iput(c);
    iput(d);
}

TEST_F(PageCache, ReadaheadFollowsTheBackingDevice)
{
    write_at("f", 0, pattern(10 * PAGE_SIZE, 'k'));
    struct inode *inode = inode_of("f");
    // The pages must be clean before they can be invalidated, and gone before the reads below have
    // to fetch them from the volume.
    ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
    struct backing_dev_info bdi = {};
    ASSERT_EQ(bdi_init(&bdi), 0);
    bdi.ra_pages = 3;
    inode->i_mapping->backing_dev_info = &bdi;
    reset_counts();
    EXPECT_EQ(read_all("f", 5 * PAGE_SIZE), pattern(10 * PAGE_SIZE, 'k').substr(0, 5 * PAGE_SIZE));
    EXPECT_EQ(orv_sim_ref.readpages_calls.load(), 2u); /* pages 0-2, then 3-5 */
    // Five pages were asked for, but the second window of three runs on to page 5, so six are
    // cached.
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 6u);
    bdi.ra_pages = 0; /* none: the page asked for alone */
    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
    reset_counts();
    EXPECT_EQ(read_all("f", 2 * PAGE_SIZE).size(), 2 * PAGE_SIZE);
    EXPECT_EQ(orv_sim_ref.readpages_pages.load(), 2u);
    // The mapping must point back at the default device before the local one is destroyed and goes
    // out of scope, because the inode outlives this function.
    inode->i_mapping->backing_dev_info = &default_backing_dev_info;
    bdi_destroy(&bdi);
    iput(inode);
}

TEST_F(PageCache, SyncInodeWritesEachDirtyPageOnceAndWaits)
{
    write_at("f", 0, pattern(3 * PAGE_SIZE, 'a'));
    struct inode *inode = inode_of("f");
    // From here on, pages handed to writepage stay under write-back until
    // orv_sim_ref_end_held_writeback is called, which lets the test look at the syncer while it
    // waits.
    orv_sim_ref.hold_writeback = 1;
    std::atomic<bool> returned{false};
    std::thread syncer([&] {
        struct writeback_control wbc = {};
        wbc.sync_mode = WB_SYNC_ALL;
        wbc.nr_to_write = 1000;
        EXPECT_EQ(sync_inode(inode, &wbc), 0);
        returned = true;
    });
    wait_for([] { return orv_sim_ref.writepage_calls.load() == 3; });
    // Gives a syncer that wrongly does not wait the time to return. A slow machine can hide such a
    // failure here but cannot cause a false one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load()); /* waiting for the write-back to end */
    // The hold is cleared first, so that write-back started later ends by itself. The next call
    // then ends the three pages already held and returns their number.
    orv_sim_ref.hold_writeback = 0;
    EXPECT_EQ(orv_sim_ref_end_held_writeback(), 3);
    syncer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 3u);
    EXPECT_FALSE(inode->i_state & I_DIRTY);
    iput(inode);
}

TEST_F(PageCache, APageUnderWriteBackIsNotWrittenAgainBeforeItsEnd)
{
    write_at("f", 0, "first");
    struct inode *inode = inode_of("f");
    orv_sim_ref.hold_writeback = 1;
    struct writeback_control none = {};
    none.sync_mode = WB_SYNC_NONE;
    none.nr_to_write = 100;
    ASSERT_EQ(do_writepages(inode->i_mapping, &none), 0);
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 1u);
    // This write must get through while the page is under write-back: the same thread ends the
    // hold further down, so waiting here would hang the test.
    write_at("f", 0, "again"); /* dirty again while under write-back */
    // The control block is used again, so the count is cleared to cover the second pass alone.
    none.pages_skipped = 0;
    ASSERT_EQ(do_writepages(inode->i_mapping, &none), 0);
    EXPECT_EQ(none.pages_skipped, 1); /* a background pass passes it by */
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 1u);

    std::atomic<bool> returned{false};
    std::thread syncer([&] {
        // The second argument asks for a waiting pass. It has to outlast the held write-back and
        // then write the page again, because "again" made it dirty in the meantime.
        EXPECT_EQ(write_inode_now(inode, 1), 0);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 1u); /* a sync pass waits for the end */
    EXPECT_FALSE(returned.load());
    // If the hold were still set, the syncer's own write of the page would be held as well and the
    // join below would never return.
    orv_sim_ref.hold_writeback = 0;
    EXPECT_EQ(orv_sim_ref_end_held_writeback(), 1);
    syncer.join();
    EXPECT_EQ(orv_sim_ref.writepage_calls.load(), 2u);
    // Without dropping the cached page, the read would show the cache and prove nothing about the
    // volume.
    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
    EXPECT_EQ(read_all("f"), "again"); /* the volume has the second write */
    iput(inode);
}

TEST_F(PageCache, GrabNowaitFailsOnALockedPage)
{
    write_at("f", 0, "x");
    struct inode *inode = inode_of("f");
    struct address_space *mapping = inode->i_mapping;
    // Returns the page locked and with a reference. The next call comes from the same thread, so
    // it would deadlock if it waited for the lock instead of giving up with null.
    struct page *page = find_lock_page(mapping, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(grab_cache_page_nowait(mapping, 0), nullptr);
    unlock_page(page);
    struct page *again = grab_cache_page_nowait(mapping, 0);
    EXPECT_EQ(again, page);
    EXPECT_TRUE(PageLocked(again));
    unlock_page(again);
    // Two references are held on the one page, from the find and from the grab, so two puts
    // follow.
    put_page(again);
    put_page(page);
    /* a missing index: a new locked page; then the index is taken */
    struct page *fresh = grab_cache_page_nowait(mapping, 5);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(PageLocked(fresh));
    struct page *other = alloc_page(GFP_KERNEL);
    EXPECT_EQ(add_to_page_cache_lru(other, mapping, 5, GFP_KERNEL), -EEXIST);
    // The failed add leaves the page outside the cache, so the reference from alloc_page is the
    // one to drop.
    put_page(other);
    unlock_page(fresh);
    put_page(fresh);
    // Index 6 is not cached, so the grab needs a new page and meets the injected failure. It
    // returns null, as it does for a locked page.
    orv_sim_mm.page_alloc_fail = 1;
    EXPECT_EQ(grab_cache_page_nowait(mapping, 6), nullptr);
    iput(inode);
}

TEST_F(PageCache, InvalidateKeepsDirtyLockedMappedAndWritebackPages)
{
    write_at("f", 0, pattern(5 * PAGE_SIZE, 'q'));
    struct inode *inode = inode_of("f");
    struct address_space *mapping = inode->i_mapping;
    ASSERT_EQ(filemap_write_and_wait(mapping), 0);
    struct page *locked = find_lock_page(mapping, 1);
    struct page *mapped = find_get_page(mapping, 2);
    // Raised by hand to make the page look mapped without setting up a real map. It is lowered
    // again before the page is put.
    mapped->mapcount++;
    struct page *dirty = find_lock_page(mapping, 3);
    set_page_dirty(dirty);
    unlock_page(dirty);
    // Forgets the five writes of the sync above, so that the count of 1 below can only be page 4.
    reset_counts();
    struct page *p4 = find_lock_page(mapping, 4);
    set_page_dirty(p4);
    unlock_page(p4);
    put_page(p4);
    orv_sim_ref.hold_writeback = 1;
    struct writeback_control wbc = {};
    wbc.sync_mode = WB_SYNC_NONE;
    wbc.nr_to_write = 10;
    // The range is in bytes and its end is inclusive. With 4096-byte pages it runs from 16384 to
    // 20479, which leaves page 3 dirty and unwritten for the invalidation to meet.
    wbc.range_start = 4 * PAGE_SIZE;
    wbc.range_end = 5 * PAGE_SIZE - 1;
    ASSERT_EQ(do_writepages(mapping, &wbc), 0);
    ASSERT_EQ(orv_sim_ref.writepage_calls.load(), 1u); /* page 4 alone, now under write-back */

    EXPECT_EQ(invalidate_mapping_pages(mapping, 0, ~0ul), 1ul); /* page 0 alone */
    // Five pages less page 0. Pages 1 to 4 each stay for a reason of their own: locked, mapped,
    // dirty, under write-back.
    EXPECT_EQ(mapping->nrpages.load(), 4u);
    EXPECT_EQ(find_get_page(mapping, 0), nullptr);

    orv_sim_ref.hold_writeback = 0;
    orv_sim_ref_end_held_writeback();
    unlock_page(locked);
    put_page(locked);
    mapped->mapcount--;
    put_page(mapped);
    put_page(dirty);
    iput(inode);
}

TEST_F(PageCache, TruncationDropsPagesAndZeroesThePartialOne)
{
    write_at("f", 0, pattern(3 * PAGE_SIZE, 'z'));
    struct inode *inode = inode_of("f");
    um.reset();
    ASSERT_EQ(sys_truncate(um.str(at("f")), PAGE_SIZE + 10), 0);
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 2u);
    // Growing the file again exposes the rest of page 1. Those bytes must read as zeros and not as
    // the old pattern, so the cut has to clear the tail of the cached page. With 4096-byte pages,
    // 4106 bytes of pattern are followed by 4086 zeros.
    ASSERT_EQ(sys_truncate(um.str(at("f")), 2 * PAGE_SIZE), 0);
    std::string want = pattern(3 * PAGE_SIZE, 'z').substr(0, PAGE_SIZE + 10) + std::string(PAGE_SIZE - 10, '\0');
    EXPECT_EQ(read_all("f"), want);
    ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
    EXPECT_EQ(read_all("f"), want); /* and the volume agrees */
    iput(inode);
}

/* A file's bytes are the host's memory: a size or a write the host has
 * no room for is ENOSPC, as on a full volume, and the file stays as it
 * was; what fits still goes. */
TEST_F(PageCache, GrowthTheHostHasNoMemoryForIsENOSPCAndChangesNothing)
{
    write_at("f", 0, "0123456789");
    // Room for 16 pages, or 65536 bytes with 4096-byte pages. Growing to 1 << 20 bytes would need
    // 256 pages and is refused, while the later write ends at five pages and fits.
    orv_sim_mm.freeram_pages = 16;
    um.reset();
    EXPECT_EQ(sys_truncate(um.str(at("f")), 1 << 20), -ENOSPC);
    long fd = sys_open(um.str(at("f")), O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    char *buf = um.alloc(PAGE_SIZE);
    memset(buf, 'x', PAGE_SIZE);
    // A single byte is refused too, because what counts is the size the file would grow to and not
    // the length of the write.
    EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, 1, 1 << 20), -ENOSPC);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, PAGE_SIZE, 4 * PAGE_SIZE), (long)PAGE_SIZE);
    ASSERT_EQ(sys_close((unsigned)fd), 0);
    // The gap between the old end and the write reads as zeros, and the two refused calls have
    // left neither a byte nor a larger size behind.
    EXPECT_EQ(read_all("f"), "0123456789" + std::string(4 * PAGE_SIZE - 10, '\0') + std::string(PAGE_SIZE, 'x'));
    // Zero lifts the limit, and the size refused above now goes through.
    orv_sim_mm.freeram_pages = 0;
    um.reset();
    EXPECT_EQ(sys_truncate(um.str(at("f")), 1 << 20), 0);
    fd = sys_open(um.str(at("f")), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_END), 1 << 20);
    ASSERT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(PageCache, TaggedLookupsFindOnlyTaggedPagesAndTruncationTakesTheirTags)
{
    write_at("f", 0, pattern(6 * PAGE_SIZE, 't'));
    struct inode *inode = inode_of("f");
    ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
    EXPECT_FALSE(mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY));
    // One byte inside a page is enough to tag the whole page dirty, so pages 1, 3 and 4 carry the
    // tag and 0, 2 and 5 do not.
    for (loff_t p : {1, 3, 4})
        write_at("f", p * (loff_t)PAGE_SIZE + 7, "x");

    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    // Looks up at most nr dirty pages from index from and returns their indexes. The lookup moves
    // next to one past the last page found: starting at 2 it finds 3 and 4 and leaves 5. The
    // release drops the page references that the lookup took, which would otherwise fail the
    // teardown's count.
    auto lookup = [&](unsigned long from, unsigned nr, unsigned long *next) {
        *next = from;
        std::vector<unsigned long> got;
        pagevec_lookup_tag(&pvec, inode->i_mapping, next, PAGECACHE_TAG_DIRTY, nr);
        for (unsigned i = 0; i < pvec.nr; i++)
            got.push_back(pvec.pages[i]->index);
        pagevec_release(&pvec);
        return got;
    };
    unsigned long next = 0;
    EXPECT_EQ(lookup(2, PAGEVEC_SIZE, &next), (std::vector<unsigned long>{3, 4}));
    EXPECT_EQ(next, 5ul);
    EXPECT_EQ(lookup(0, 1, &next), (std::vector<unsigned long>{1}));
    EXPECT_EQ(next, 2ul);

    /* dirty pages truncated away leave no tag behind */
    um.reset();
    ASSERT_EQ(sys_truncate(um.str(at("f")), 2 * PAGE_SIZE), 0);
    EXPECT_TRUE(lookup(2, PAGEVEC_SIZE, &next).empty());
    // Page 1 lies below the new end of two pages and is still dirty, so the mapping keeps its tag
    // until the next truncation removes that page too.
    EXPECT_TRUE(mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY));
    ASSERT_EQ(sys_truncate(um.str(at("f")), PAGE_SIZE), 0);
    EXPECT_FALSE(mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY));
    EXPECT_FALSE(mapping_tagged(inode->i_mapping, PAGECACHE_TAG_WRITEBACK));
    iput(inode);
}

TEST_F(PageCache, KupdateWritesInodesDirtiedLongEnoughAgo)
{
    write_at("f", 0, "old");
    orv_sim_mm.dirty_expire_centisecs = 100000; /* nothing is old enough */
    orv_sim_writeback_kupdate();
    EXPECT_EQ(orv_sim_ref.writepage_kupdate_calls.load(), 0u);
    orv_sim_mm.dirty_expire_centisecs = 1;
    // One centisecond is 10 ms, so after 20 ms the inode is past the expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(orv_sim_writeback_kupdate(), 1);
    EXPECT_EQ(orv_sim_ref.writepage_kupdate_calls.load(), 1u);
    struct inode *inode = inode_of("f");
    EXPECT_FALSE(inode->i_state & I_DIRTY);
    iput(inode);
}

TEST_F(PageCache, ReclaimWritesDirtyPagesUnderMemallocThenFreesThem)
{
    std::string data = pattern(2 * PAGE_SIZE, 'r');
    write_at("f", 0, data);
    struct inode *inode = inode_of("f");
    // The return value counts freed pages, so a pass that merely writes gives 0. The next pass
    // finds the same pages clean and frees them.
    EXPECT_EQ(orv_sim_shrink_page_cache(100), 0ul); /* dirty: written, not freed */
    EXPECT_EQ(orv_sim_ref.writepage_reclaim_calls.load(), 2u);
    // The flag belongs to the reclaim pass and must not stay set on the calling task afterwards.
    EXPECT_FALSE(current->flags.load() & PF_MEMALLOC);
    EXPECT_GE(orv_sim_shrink_page_cache(100), 2ul);
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 0u);
    EXPECT_EQ(read_all("f"), data);
    iput(inode);
}

TEST_F(PageCache, WriteBackErrorsReachFsyncOnce)
{
    write_at("f", 0, "x");
    struct inode *inode = inode_of("f");
    // The error is planted in the mapping, with no write failing. The first sync reports it and
    // clears it, so the second returns 0.
    mapping_set_error(inode->i_mapping, -ENOSPC);
    EXPECT_EQ(filemap_write_and_wait(inode->i_mapping), -ENOSPC);
    EXPECT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
    iput(inode);
}

// Runs without the fixture, so no teardown restores the knobs and the test must put them back to
// zero itself.
TEST(SimMeminfo, FreeAndHighMemoryKnobs)
{
    struct sysinfo before;
    si_meminfo(&before);
    EXPECT_EQ(before.totalhigh, 0ul);
    orv_sim_mm.freeram_pages = 1234;
    orv_sim_mm.totalhigh_pages = 500;
    orv_sim_mm.freehigh_pages = 20;
    struct sysinfo now;
    si_meminfo(&now);
    EXPECT_EQ(now.freeram, 1234ul);
    EXPECT_EQ(now.totalhigh, 500ul);
    EXPECT_EQ(now.freehigh, 20ul);
    EXPECT_EQ(now.totalram, before.totalram);
    orv_sim_mm.freeram_pages = 0;
    orv_sim_mm.totalhigh_pages = 0;
    orv_sim_mm.freehigh_pages = 0;
}

TEST_F(PageCache, BackingDeviceNamesAndInjectedFailures)
{
    struct backing_dev_info a = {}, b = {};
    // The injected error is used up by one call: the first init fails with it and the second, on
    // the same object, succeeds.
    orv_sim_mm.bdi_init_fail = -ENOMEM;
    EXPECT_EQ(bdi_init(&a), -ENOMEM);
    EXPECT_EQ(bdi_init(&a), 0);
    EXPECT_EQ(bdi_init(&b), 0);
    EXPECT_EQ(bdi_register(&a, nullptr, "pc-%d", 1), 0);
    EXPECT_TRUE(orv_sim_bdi_registered("pc-1"));
    // The name formats to "pc-1" again, which is still taken by the first device.
    EXPECT_EQ(bdi_register(&b, nullptr, "pc-%d", 1), -EBUSY);
    orv_sim_mm.bdi_register_fail = -EINVAL;
    EXPECT_EQ(bdi_register(&b, nullptr, "pc-2"), -EINVAL);
    EXPECT_FALSE(orv_sim_bdi_registered("pc-2"));
    bdi_destroy(&a);
    EXPECT_FALSE(orv_sim_bdi_registered("pc-1"));
    bdi_destroy(&b);
}

/* Writers, a reader, truncation and every write-back pass on one file at
 * once: no page state goes wrong, and after a final fsync the volume holds
 * what the cache shows. */
TEST_F(PageCache, StressWritersReadersTruncationAndWriteBackShareAFile)
{
    write_at("f", 0, pattern(16 * PAGE_SIZE, 's'));
    struct inode *inode = inode_of("f");
    const std::string path = at("f");
    std::atomic<bool> stop{false};
    auto worker = [&](int kind) {
        // Each worker has user memory of its own, because the fixture's um is reset by its helpers
        // and cannot be shared between threads.
        vfs_user_mem mem(1 << 16);
        long fd = sys_open(mem.str(path), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        char *buf = mem.alloc(3000);
        // Each kind gets a different nonzero start. Zero must be avoided, since the shifts and
        // xors below would then give zero forever.
        uint64_t x = 0x9e3779b97f4a7c15ull * (uint64_t)(kind + 1);
        for (int i = 0; i < 300 && !stop.load(); i++) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // The file starts at 16 pages and offsets reach into the twentieth, so writes also
            // extend it. At 3000 bytes, many of them cross from one page into the next.
            loff_t off = (loff_t)(x % (20 * PAGE_SIZE));
            switch (kind) {
            case 0:
            case 1:
                memset(buf, 'A' + (int)(x % 26), 3000);
                EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, 3000, off), 3000);
                break;
            case 2:
                // A short or empty read is fine, as a truncation may have moved the end below the
                // offset. Only an error fails.
                EXPECT_GE(sys_pread64((unsigned)fd, buf, 3000, off), 0);
                break;
            case 3:
                if (i % 3 == 0)
                    EXPECT_EQ(sys_fsync((unsigned)fd), 0);
                else if (i % 3 == 1)
                    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
                else
                    orv_sim_shrink_page_cache(4);
                break;
            case 4:
                // One round in ten cuts or grows the file to a random size, and the other rounds
                // run the kupdate pass.
                if (i % 10 == 0)
                    EXPECT_EQ(sys_ftruncate((unsigned)fd, (unsigned long)off), 0);
                else
                    orv_sim_writeback_kupdate();
                break;
            }
        }
        sys_close((unsigned)fd);
    };
    orv_sim_mm.dirty_expire_centisecs = 1;
    std::vector<std::thread> threads;
    for (int k = 0; k < 5; k++)
        threads.emplace_back(worker, k);
    for (auto &t : threads)
        t.join();
    um.reset();
    long fd = sys_open(um.str(path), O_RDWR, 0);
    ASSERT_EQ(sys_fsync((unsigned)fd), 0);
    sys_close((unsigned)fd);
    // The default limit of read_all would be too small. With 4096-byte pages the last possible
    // offset is 81919, so a write can end at 84919.
    std::string cached = read_all("f", 100000);
    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul); /* all clean now */
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 0u);
    EXPECT_EQ(read_all("f", 100000), cached);
    // Two reads that were cut short in the same way would still be equal, so the length is checked
    // against the inode's size as well.
    EXPECT_EQ((loff_t)cached.size(), i_size_read(inode));
    iput(inode);
}

/* ---- memory maps ---------------------------------------------------------------------- */

class MemoryMaps : public PageCache {
protected:
    long open_rw(const std::string &rel, int flags = O_RDWR)
    {
        um.reset();
        return sys_open(um.str(at(rel)), flags, 0);
    }
    // Loads n bytes through the map and expects the given signal, 0 meaning that no fault is
    // expected. The buffer starts as zeros, which is what a caller gets back from a faulting load.
    std::string load(unsigned long addr, size_t n, int want_sig = 0)
    {
        std::string out(n, '\0');
        EXPECT_EQ(orv_sim_user_load(addr, &out[0], n), want_sig);
        return out;
    }
    // Returns 0 or the number of the signal the store would raise, and leaves the check to the
    // caller.
    int store(unsigned long addr, const std::string &bytes)
    {
        return orv_sim_user_store(addr, bytes.data(), bytes.size());
    }
    // Reads through the descriptor and not the map, to show what other users of the file see. An
    // error gives an empty string.
    std::string pread(long fd, loff_t pos, size_t n)
    {
        um.reset();
        char *buf = um.alloc(n);
        long r = sys_pread64((unsigned)fd, buf, n, pos);
        return std::string(buf, r < 0 ? 0 : (size_t)r);
    }
};

TEST_F(MemoryMaps, ReadsSeeSharedStoresAndTheMapSeesWrites)
{
    // The text and two pages of dots make 11 bytes more than two pages. The file thus has a third
    // page that the two-page map does not cover.
    write_at("f", 0, std::string("hello world") + std::string(2 * PAGE_SIZE, '.'));
    long fd = open_rw("f");
    ASSERT_GE(fd, 0);
    long addr = sys_mmap(0, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, (unsigned long)fd, 0);
    ASSERT_GT(addr, 0);
    EXPECT_EQ(load((unsigned long)addr, 5), "hello");
    EXPECT_EQ(store((unsigned long)addr, "HELLO"), 0);
    // The load above mapped the page for reading, and the first store to it then has to ask the
    // file system once.
    EXPECT_EQ(orv_sim_ref.page_mkwrite_calls.load(), 1u);
    EXPECT_EQ(pread(fd, 0, 11), "HELLO world");
    um.reset();
    char *buf = um.str("xyz");
    ASSERT_EQ(sys_pwrite64((unsigned)fd, buf, 3, PAGE_SIZE + 4), 3);
    EXPECT_EQ(load((unsigned long)addr + PAGE_SIZE + 4, 3), "xyz");

    /* written back: the next store dirties the page again through page_mkwrite */
    ASSERT_EQ(sys_fsync((unsigned)fd), 0);
    EXPECT_EQ(store((unsigned long)addr + 6, "W"), 0);
    EXPECT_EQ(orv_sim_ref.page_mkwrite_calls.load(), 2u);
    struct inode *inode = inode_of("f");
    EXPECT_TRUE(mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY));
    EXPECT_EQ(invalidate_mapping_pages(inode->i_mapping, 0, ~0ul), 1ul); /* the unmapped third page alone */

    struct page *pages[2];
    // The pins are taken for reading, and each adds a reference to a page of the cache itself, not
    // to a copy. That is why pages[1] equals the page found at index 1.
    EXPECT_EQ(get_user_pages(current, current->mm, (unsigned long)addr, 2, 0, 0, pages, nullptr), 2);
    struct page *cached = find_get_page(inode->i_mapping, 1);
    EXPECT_EQ(pages[1], cached);
    put_page(cached);
    put_page(pages[0]);
    put_page(pages[1]);

    EXPECT_EQ(sys_munmap((unsigned long)addr, 2 * PAGE_SIZE), 0);
    EXPECT_EQ(load((unsigned long)addr, 1, SIGSEGV), std::string(1, '\0'));
    // The "W" was stored after the first fsync and needs one of its own. With the map and the pins
    // gone as well, nothing keeps the pages from being invalidated.
    ASSERT_EQ(sys_fsync((unsigned)fd), 0);
    invalidate_mapping_pages(inode->i_mapping, 0, ~0ul);
    EXPECT_EQ(inode->i_mapping->nrpages.load(), 0u);
    EXPECT_EQ(pread(fd, 0, 11), "HELLO World"); /* from the volume */
    iput(inode);
    sys_close((unsigned)fd);
}

/* Pages outside the stand-in's maps: a test's user memory is pinned as
 * itself (any page holding a mapped byte), other addresses fault. */
TEST_F(MemoryMaps, UserMemoryIsPinnedAsItselfAndOtherAddressesFault)
{
    char *mem = um.alloc(3 * PAGE_SIZE);
    // Moves up to the next page boundary, by a whole page if mem is already aligned. For mem at
    // 0x5010 and 4096-byte pages this gives 0x6000. Two full pages always fit behind it in the
    // three allocated, and the page before it holds the start of mem.
    char *page = reinterpret_cast<char *>(((uintptr_t)mem + PAGE_SIZE) & ~(uintptr_t)(PAGE_SIZE - 1));
    struct page *pinned[2] = {};
    ASSERT_EQ(get_user_pages(current, current->mm, (unsigned long)page, 2, 1, 0, pinned, nullptr), 2);
    // The bytes go in through the pinned page and are read back at the user address, so the pin is
    // the memory itself. Pages from a provider, tested next, are copies.
    memcpy((char *)page_address(pinned[1]) + 10, "direct", 6);
    EXPECT_EQ(std::string(page + PAGE_SIZE + 10, 6), "direct");
    put_page(pinned[0]);
    put_page(pinned[1]);
    struct page *first = nullptr; /* the map starts inside this page */
    EXPECT_EQ(get_user_pages(current, current->mm, (unsigned long)page - PAGE_SIZE, 1, 0, 0, &first, nullptr), 1);
    put_page(first);
    EXPECT_EQ(get_user_pages(current, current->mm, 0x1000, 1, 0, 0, &first, nullptr), -EFAULT);
}

/* A process's memory served by a provider: pinned pages are copies, and
 * at the call's end what the kernel changed in a page pinned for writing
 * goes back, while a page pinned for reading keeps its changes. */
struct provided_memory {
    static constexpr unsigned long base = 0x40000000ul;
    std::vector<char> bytes = std::vector<char>(2 * PAGE_SIZE, '.');
    // Each write that was accepted, as its offset from base and its length.
    std::vector<std::pair<unsigned long, unsigned long>> writes;
    // Copies the whole range or nothing, and returns the number of bytes copied. A range may end
    // exactly at the end of the memory: the second page, from base + 4096 for 4096 bytes, is
    // accepted, and one byte more gives 0.
    static unsigned long read(void *ctx, void *to, unsigned long from, unsigned long n)
    {
        auto *m = (provided_memory *)ctx;
        if (from < base || from + n > base + m->bytes.size())
            return 0;
        memcpy(to, m->bytes.data() + (from - base), n);
        return n;
    }
    static unsigned long write(void *ctx, unsigned long to, const void *from, unsigned long n)
    {
        auto *m = (provided_memory *)ctx;
        if (to < base || to + n > base + m->bytes.size())
            return 0;
        memcpy(m->bytes.data() + (to - base), from, n);
        m->writes.push_back({to - base, n});
        return n;
    }
};

TEST_F(MemoryMaps, AProvidersPagesPinnedForWritingGoBackAtTheCallsEnd)
{
    provided_memory mem;
    // The provider's context points at the local mem, so the provider has to be removed at the end
    // of the test, before mem goes away.
    const orv_sim_user_provider provider = {provided_memory::read, provided_memory::write, &mem};
    orv_sim_set_user_provider(&provider);
    struct page *p[2] = {}, *again = nullptr;
    ASSERT_EQ(get_user_pages(current, current->mm, provided_memory::base, 2, 1, 0, p, nullptr), 2);
    EXPECT_EQ(((char *)page_address(p[0]))[0], '.');
    memcpy((char *)page_address(p[0]) + 100, "back", 4);
    ASSERT_EQ(get_user_pages(current, current->mm, provided_memory::base, 1, 1, 0, &again, nullptr), 1);
    EXPECT_EQ(again, p[0]) << "one copy of a page per call";
    put_page(again);
    put_page(p[0]);
    put_page(p[1]);
    EXPECT_EQ(std::string(mem.bytes.data() + 100, 4), "....") << "not before the call's end";
    // Stands for the end of the call. The pins have already been put, yet the change in the copy
    // goes back only now.
    orv_sim_user_pages_finish();
    EXPECT_EQ(std::string(mem.bytes.data() + 100, 4), "back");
    ASSERT_EQ(mem.writes.size(), 1u) << "only the changed span";
    EXPECT_EQ(mem.writes[0], std::make_pair(100ul, 4ul));
    struct page *ro = nullptr;
    ASSERT_EQ(get_user_pages(current, current->mm, provided_memory::base + PAGE_SIZE, 1, 0, 0, &ro, nullptr), 1);
    memcpy(page_address(ro), "lost", 4);
    put_page(ro);
    orv_sim_user_pages_finish();
    EXPECT_EQ(std::string(mem.bytes.data() + PAGE_SIZE, 4), "....") << "pinned for reading";
    EXPECT_EQ(mem.writes.size(), 1u);
    // The page starts right behind the provider's last byte, so its read returns 0 and the pin
    // fails.
    EXPECT_EQ(get_user_pages(current, current->mm, provided_memory::base + 2 * PAGE_SIZE, 1, 1, 0, &ro, nullptr),
              -EFAULT);
    orv_sim_set_user_provider(nullptr);
}

TEST_F(MemoryMaps, AStorePastATruncatedEndIsSigbus)
{
    write_at("f", 0, std::string(3 * PAGE_SIZE, 'x'));
    long fd = open_rw("f");
    long addr = sys_mmap(0, 3 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, (unsigned long)fd, 0);
    ASSERT_GT(addr, 0);
    EXPECT_EQ(store((unsigned long)addr + 2 * PAGE_SIZE, "in"), 0);
    // Pages 1 and 2 leave the file although the map still covers them and page 2 was just stored
    // to. An access there is then a SIGBUS, since the address is still mapped but has no file
    // behind it. A SIGSEGV would mean that there is no map.
    ASSERT_EQ(sys_ftruncate((unsigned)fd, 100), 0);
    EXPECT_EQ(store((unsigned long)addr + 2 * PAGE_SIZE, "out"), SIGBUS);
    // This page was not touched before the cut, so it faults for the first time here. The check is
    // inside load, and the returned string does not matter.
    load((unsigned long)addr + PAGE_SIZE, 1, SIGBUS);
    EXPECT_EQ(store((unsigned long)addr + 50, "ok"), 0); /* the last page stays */
    EXPECT_EQ(pread(fd, 48, 10), "xxokxxxxxx");
    EXPECT_EQ(sys_munmap((unsigned long)addr, 3 * PAGE_SIZE), 0);
    sys_close((unsigned)fd);
}

TEST_F(MemoryMaps, PrivateStoresStayPrivateAndProtectionsHold)
{
    write_at("f", 0, "shared bytes");
    long fd = open_rw("f");
    long priv = sys_mmap(0, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE, (unsigned long)fd, 0);
    long ro = sys_mmap(0, PAGE_SIZE, PROT_READ, MAP_SHARED, (unsigned long)fd, 0);
    ASSERT_GT(priv, 0);
    ASSERT_GT(ro, 0);
    EXPECT_EQ(store((unsigned long)priv, "SHARED"), 0);
    // The store replaced six bytes in a private copy of the page, and the other six come from the
    // file as it was when copied.
    EXPECT_EQ(load((unsigned long)priv, 12), "SHARED bytes");
    EXPECT_EQ(pread(fd, 0, 12), "shared bytes");
    EXPECT_EQ(load((unsigned long)ro, 12), "shared bytes");
    // The descriptor is open for writing, but the map was made with PROT_READ alone, and it is the
    // map's protection that decides.
    EXPECT_EQ(store((unsigned long)ro, "no"), SIGSEGV);
    // The private store went to a copy and the other was refused, so the file system was never
    // asked to make a page writable.
    EXPECT_EQ(orv_sim_ref.page_mkwrite_calls.load(), 0u);
    EXPECT_EQ(sys_munmap((unsigned long)priv, PAGE_SIZE), 0);
    EXPECT_EQ(sys_munmap((unsigned long)ro, PAGE_SIZE), 0);
    sys_close((unsigned)fd);
}

TEST_F(MemoryMaps, RefusedMapsAndAHoleInTheMiddle)
{
    write_at("f", 0, std::string(3 * PAGE_SIZE, 'm'));
    long rd = open_rw("f", O_RDONLY);
    // A shared map with write access would change the file, which a descriptor opened for reading
    // does not allow.
    EXPECT_EQ(sys_mmap(0, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, (unsigned long)rd, 0), -EACCES);
    EXPECT_EQ(sys_mmap(0, 0, PROT_READ, MAP_SHARED, (unsigned long)rd, 0), -EINVAL);
    EXPECT_EQ(sys_mmap(0, PAGE_SIZE, PROT_READ, MAP_SHARED, 200, 0), -EBADF);
    um.reset();
    long dir = sys_open(um.str(base), O_RDONLY, 0);
    EXPECT_EQ(sys_mmap(0, PAGE_SIZE, PROT_READ, MAP_SHARED, (unsigned long)dir, 0), -ENODEV);
    sys_close((unsigned)dir);

    long addr = sys_mmap(0, 3 * PAGE_SIZE, PROT_READ, MAP_SHARED, (unsigned long)rd, 0);
    ASSERT_GT(addr, 0);
    EXPECT_EQ(sys_munmap((unsigned long)addr + 1, PAGE_SIZE), -EINVAL);
    // Unmapping the middle page leaves two separate maps, and both must go on working, as the
    // loads around the hole show.
    EXPECT_EQ(sys_munmap((unsigned long)addr + PAGE_SIZE, PAGE_SIZE), 0);
    EXPECT_EQ(load((unsigned long)addr, 1), "m");
    load((unsigned long)addr + PAGE_SIZE, 1, SIGSEGV);
    EXPECT_EQ(load((unsigned long)addr + 2 * PAGE_SIZE, 1), "m");
    /* copies from user memory do not reach a map */
    char c;
    // The return value is the number of bytes not copied, so anything but 0 means that the copy
    // failed.
    EXPECT_NE(copy_from_user(&c, (const void *)addr, 1), 0ul);
    sys_close((unsigned)rd); /* the maps hold the file */
    EXPECT_EQ(load((unsigned long)addr + 2 * PAGE_SIZE, 1), "m");
    // The two remaining maps still hold the file after its descriptor was closed, so they have to
    // go before TearDown can unmount the volume.
    orv_sim_exit_mm(current); /* the task's end unmaps the rest */
    (void)orv_sim_task_mm(current); /* the test's thread goes on as a process's, with user memory */
}

} // namespace
