/* The cache-data layer over the stand-in page cache: lookups and their
 * limits, loaded tests after invalidation, release flags, memio copies,
 * the dirty limit and largest I/O, and I/O-list chains. */
#include <atomic>
#include <thread>

#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "tests/fs/client/orv_fs_client_test_layout.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

namespace {

// Each test starts with node 1 as its file, the I/O layer up and a stripe width of 16 pages (65536
// bytes), which a test may change through the static set(). Pages may stay cached at the end of a
// test, but unlocked, since TearDown truncates the mapping.
class CacheData : public GlueTest {
protected:
    orv_fs_client_cache_orvnode_t *file = nullptr;
    orv_test_stripe_width width{16 * 4096};
    void SetUp() override
    {
        GlueTest::SetUp();
        ASSERT_EQ(orv_fs_client_llapi_io_init(), ORV_OK);
        file = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        // Marks the file's layout as one that can be measured. A node that skips this step gets a
        // preferred I/O size of one page, as `plain` shows in DirtyLimitAndLargestIo.
        orv_test_stripe_width::stripe(&file->attribs.layout_hdr);
    }
    void TearDown() override
    {
        orv_fs_client_llapi_io_shutdown();
        // The failure count is global, so it is cleared here in case a test stopped before using
        // it up; a leftover would fail allocations in the next test.
        orv_sim_mm.page_alloc_fail = 0;
        // The pages go while the inode still exists, so this has to come before the base teardown.
        truncate_inode_pages(inode(file)->i_mapping, 0);
        GlueTest::TearDown();
    }
    // Gives back the page locked and with one reference, both owed by the caller: shared_release
    // with 0 returns the two together, while unlock_page leaves the reference to a later put_page.
    // The lookup is checked with EXPECT, so a failed one still returns, and callers that depend on
    // the page must check it.
    struct page *take(orv_uint64_t offset, orv_uint32_t flags = 0, orv_bool_t *loaded = nullptr)
    {
        struct page *p = nullptr;
        orv_bool_t l;
        EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, offset, flags, &p, loaded ? loaded : &l), ORV_OK);
        return p;
    }
};

TEST_F(CacheData, LookupLimitsAndExistingPages)
{
    struct page *p = nullptr;
    // Starts as true so that the check below proves the failing lookup wrote the flag.
    orv_bool_t loaded = ORV_TRUE;
    // The largest signed 64-bit offset is refused, and one below it is the last that works.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 0x7fffffffffffffffull, 0, &p, &loaded), 6727);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(loaded);
    p = take(0x7ffffffffffffffeull);
    ASSERT_NE(p, nullptr);
    // The base is the offset rounded down to its page: 0x7ffffffffffffffe loses its low twelve
    // bits and gives 0x7ffffffffffff000.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_base_address(p), 0x7ffffffffffff000ull);
    orv_kernel_fs_client_cache_data_shared_release(p, 0);

    /* flag 1: a page that holds no data is not handed out, nor kept */
    p = take(8192);
    // Taken while the test holds its one reference, as the figure to compare with after the failed
    // lookup.
    const int refs = page_count(p);
    orv_kernel_fs_client_cache_data_shared_release(p, 0);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 8192, 1, &p, &loaded), ORV_E_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    // Offset 8192 is page index 2. find_get_page adds a reference that takes the place of the one
    // released above, so an equal count means the failed lookup leaked none.
    struct page *again = find_get_page(inode(file)->i_mapping, 2);
    EXPECT_FALSE(PageLocked(again));
    EXPECT_EQ(page_count(again), refs); /* ours only */
    put_page(again);
    // Page 10 was not looked up before; with flag 1 the lookup reports it missing instead of
    // adding a page.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 40960, 1, &p, &loaded), ORV_E_NOT_FOUND);
    p = take(8192);
    // The state is set while the page is still locked; from here on a lookup with flag 1 finds
    // data and hands the page out.
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
    orv_kernel_fs_client_cache_data_shared_release(p, 0);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 8192, 1, &p, &loaded), ORV_OK);
    EXPECT_TRUE(loaded);
    orv_kernel_fs_client_cache_data_shared_release(p, 0);
}

// The retry limit for failed page allocations is the same with and without the no-wait flag (2).
TEST_F(CacheData, LookupsTryFiveTimes)
{
    struct page *p = nullptr;
    orv_bool_t loaded;
    for (orv_uint32_t flags : {0u, 2u}) {
        // Five failures use up every try, so the lookup ends with no memory. Four, set below,
        // leave the fifth try to succeed.
        orv_sim_mm.page_alloc_fail = 5;
        EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 4096 * 7, flags, &p, &loaded), ORV_E_NOMEM);
        orv_sim_mm.page_alloc_fail = 4;
        EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 4096 * 7, flags, &p, &loaded), ORV_OK);
        orv_kernel_fs_client_cache_data_shared_release(p, 0);
        // Drops the page just made; otherwise the round with the other flag would find it cached
        // and not allocate at all.
        truncate_inode_pages(inode(file)->i_mapping, 0);
    }
}

TEST_F(CacheData, NoWaitLookupWaitsOutAHeldLock)
{
    struct page *held = take(0);
    // -1 stands for "not returned yet", which tells a lookup still waiting from one that came back
    // with any status.
    std::atomic<int> rc{-1};
    std::thread t([&] {
        struct page *p = nullptr;
        orv_bool_t loaded;
        rc = orv_kernel_fs_client_cache_data_lookup(file, 0, 2, &p, &loaded);
        if (rc == ORV_OK)
            orv_kernel_fs_client_cache_data_shared_release(p, 0);
    });
    // Gives the thread time to reach the lock. If it starts late, rc is still -1, so a slow
    // machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rc.load(), -1); /* waiting for the unlock, not failing */
    // Must come before the join: the thread waits for this lock, and joining first would leave
    // both waiting for ever.
    orv_kernel_fs_client_cache_data_shared_release(held, 0);
    t.join();
    EXPECT_EQ(rc.load(), ORV_OK);
}

/* Another operation takes the page again after each of the first
 * `relocks` waits of a no-wait lookup; a second thread lets go of every
 * such hold (and of the first, the test's own), each only once the
 * lookup sleeps on it, so every try the test counts finds it held. */
std::atomic<int> relocks_left{0}, holds{0};
// Runs as the lookup's after-wait hook. fetch_sub returns the old count, so a start of 3 relocks
// at 3, 2 and 1 and then does nothing, however often it is called again.
void relock(struct page *page)
{
    if (relocks_left.fetch_sub(1) > 0) {
        lock_page(page);
        // Counted after the lock is taken, so the releasing thread does not unlock a page that
        // nobody holds yet.
        holds++;
    }
}

TEST_F(CacheData, NoWaitLookupGivesUpOnlyAfterFiveLockedTries)
{
    /* the test's hold and three more: the fifth try gets the page; four
     * more: every try finds it held */
    for (auto [relocks, want] : {std::pair<int, orv_status_t>{3, ORV_OK}, {4, ORV_FS_CLIENT_E_MAY_BLOCK}}) {
        // The reference taken here lasts through all the unlocking and relocking, so the page
        // stays valid until the put at the end of the round.
        struct page *page = take(0);
        // Stands for the lock that take left on the page.
        holds = 1;
        relocks_left = relocks;
        orv_kernel_fs_client_cache_data_after_wait_hook = relock;
        std::atomic<bool> done{false};
        // Read here, in the thread that does the lookup; inside the lambda `current` would name
        // the releasing thread.
        struct task_struct *looker = current; /* sleeps only on the page's lock */
        orv_test_thread other([&] {
            for (;;) {
                EXPECT_TRUE(orv_test_wait_until(
                    [&] { return done.load() || (holds.load() > 0 && looker->state.load() != TASK_RUNNING); }, 60))
                    << "the lookup never slept on the page";
                // Holds are looked at before `done`, so a hold still outstanding when the lookup
                // has returned is let go too, and the page ends up unlocked in both rounds.
                if (holds.load() > 0) {
                    holds--;
                    unlock_page(page);
                } else if (done.load()) {
                    return;
                }
            }
        });
        struct page *p = nullptr;
        orv_bool_t loaded;
        EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, 0, 2, &p, &loaded), want) << relocks;
        // Set after the lookup returns; the other thread then drains the holds and leaves its
        // loop, which the join waits for.
        done = true;
        other.join();
        // The hook is global; left in place, it would run in later lookups of other tests.
        orv_kernel_fs_client_cache_data_after_wait_hook = nullptr;
        if (p != nullptr)
            orv_kernel_fs_client_cache_data_shared_release(p, 0);
        EXPECT_FALSE(PageLocked(page));
        put_page(page); /* take's reference */
    }
}

// A clean invalidation that cannot drop a page still makes its contents count as not loaded, while
// dirty data stays valid because it has yet to be written out.
TEST_F(CacheData, CleanInvalidationHidesCleanPagesOnly)
{
    struct page *clean = take(0), *dirty = take(4096);
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(clean);
    orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded(dirty);
    orv_kernel_fs_client_cache_data_shared_release(dirty, ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY |
                                                              ORV_KERNEL_FS_CLIENT_RELEASE_KEEP);
    /* release 1|16: dirty, still locked and referenced */
    EXPECT_TRUE(PageDirty(dirty));
    EXPECT_TRUE(PageLocked(dirty));
    EXPECT_GE(page_count(dirty), 2);
    EXPECT_TRUE(orv_kernel_fs_client_cache_data_is_loaded(file, clean));
    orv_kernel_fs_client_cache_data_invalidate_clean_buffers(file); /* both locked: neither can go */
    // The page is still cached, as the count of 2 below shows, so the answer depends on the node's
    // invalid mark as well as on the page's own state.
    EXPECT_FALSE(orv_kernel_fs_client_cache_data_is_loaded(file, clean));
    EXPECT_TRUE(orv_kernel_fs_client_cache_data_is_loaded(file, dirty));
    EXPECT_EQ(inode(file)->i_mapping->nrpages.load(), 2u);
    orv_kernel_fs_client_cache_data_shared_release(clean, 0);
    // The earlier release with KEEP left the lock and reference with the test, so this second
    // release is what gives them back.
    orv_kernel_fs_client_cache_data_shared_release(dirty, 0);
    /* a full invalidation drops them and clears the mark */
    EXPECT_EQ(orv_kernel_fs_client_cache_data_invalidate_buffers(file, ORV_FALSE), ORV_OK);
    EXPECT_EQ(inode(file)->i_mapping->nrpages.load(), 0u);
    EXPECT_EQ(file->fs_flags & ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID, 0u);
    EXPECT_EQ(file->sys_specific.dirty_pages, 0);
}

/* The file's length pushed to the inode: a fall drops the pages past the
 * new end as a truncation does (dirty ones too, their count with them),
 * keeps the dirty page across it with zeros past the end, and passes over
 * a page someone holds locked; a rise or the same length drops nothing. */
TEST_F(CacheData, ALengthThatFallsDropsThePagesPastTheNewEnd)
{
    struct address_space *mapping = inode(file)->i_mapping;
    // Fills a whole page with one byte value, so that zeroed bytes stand out from written ones
    // later.
    const auto fill = [&](struct page *p, int byte) { memset(page_address(p), byte, PAGE_SIZE); };
    struct page *p = take(0);
    fill(p, 1);
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
    orv_kernel_fs_client_cache_data_shared_release(p, 0);
    // Pages 1 and 2 become dirty: the new length will cut through the first and leave the second
    // wholly outside.
    for (orv_uint64_t at : {4096ull, 8192ull}) {
        p = take(at);
        fill(p, 2);
        orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded(p);
        orv_kernel_fs_client_cache_data_shared_release(p, ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY);
    }
    // Set by hand to match the two dirty pages, so the fall to 1 can be seen.
    file->sys_specific.dirty_pages = 2;
    p = take(12288);
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
    orv_kernel_fs_client_cache_data_shared_release(p, 0);
    // Page 4 stays locked through every push below and is released at the end of the test.
    struct page *held = take(16384); /* locked by an engine meanwhile */
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(held);
    // The cached length is changed and propagated under one hold of the attribute lock, and the
    // inode's size must match it afterwards.
    const auto push = [&](orv_uint64_t length) {
        orv_mutex_lock(&file->attribs.lock);
        file->attribs.cached_length = length;
        orv_sys_fs_client_orvnode_attrib_propagate(file, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
        orv_mutex_unlock(&file->attribs.lock);
        EXPECT_EQ(i_size_read(inode(file)), (loff_t)length);
    };
    // 20480 bytes cover pages 0 to 4 exactly. The first push raises the size, the second repeats
    // it.
    push(5 * 4096);
    push(5 * 4096);
    EXPECT_EQ(mapping->nrpages.load(), 5u) << "a rise and the same length keep every page";

    // Length 4196 keeps page 0 whole and ends 100 bytes into page 1. Pages 2 and 3 are dropped and
    // page 4 is locked, so 5 - 2 = 3 remain.
    push(4096 + 100);
    EXPECT_EQ(mapping->nrpages.load(), 3u);
    EXPECT_EQ(file->sys_specific.dirty_pages, 1) << "the dirty page past the end left the count";
    p = find_get_page(mapping, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(page_address(p))[4095], 1) << "a page below the end is untouched";
    put_page(p);
    p = find_get_page(mapping, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(PageDirty(p));
    const auto *bytes = static_cast<unsigned char *>(page_address(p));
    // Byte 99 of page 1 is file offset 4195, the last below the new end; byte 100 is the first
    // past it and must read as zero.
    EXPECT_EQ(bytes[99], 2) << "the written bytes below the end stay";
    EXPECT_EQ(bytes[100], 0);
    EXPECT_EQ(bytes[4095], 0);
    put_page(p);
    EXPECT_EQ(find_get_page(mapping, 2), nullptr);
    EXPECT_EQ(find_get_page(mapping, 3), nullptr);
    p = find_get_page(mapping, 4);
    EXPECT_EQ(p, held) << "a locked page is not waited for";
    put_page(p);
    orv_kernel_fs_client_cache_data_shared_release(held, 0);
}

// Walks one locked page through its states, loaded dirty, write in flight, dirty again, in flight,
// load error, and then checks the two release flags that decide over the lock.
TEST_F(CacheData, StateTransitionsAndReleases)
{
    struct page *p = take(0);
    orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded(p);
    (void)__set_page_dirty_nobuffers(p);
    // Starting a write swaps the dirty flag for writeback; the two are not set together.
    orv_kernel_fs_client_cache_data_set_write_in_flight_from_loaded_dirty(p);
    EXPECT_TRUE(PageWriteback(p));
    EXPECT_FALSE(PageDirty(p));
    // The way back from a write that leaves the data unwritten: writeback ends and the page is
    // dirty again.
    orv_kernel_fs_client_cache_data_set_loaded_dirty_from_write_in_flight(p);
    EXPECT_FALSE(PageWriteback(p));
    EXPECT_TRUE(PageDirty(p));
    EXPECT_TRUE(orv_kernel_fs_client_cache_data_is_dirty(p));
    // The error transition starts from a write in flight, so the page is put back into that state
    // first.
    orv_kernel_fs_client_cache_data_set_write_in_flight_from_loaded_dirty(p);
    orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(p);
    EXPECT_FALSE(PageUptodate(p));
    orv_kernel_fs_client_cache_data_shared_release(p, ORV_KERNEL_FS_CLIENT_RELEASE_UNLOCK);
    EXPECT_FALSE(PageLocked(p));
    // The release above took the lock off, so it is taken again for the NOUNLOCK case to have
    // something to leave in place.
    lock_page(p);
    orv_kernel_fs_client_cache_data_shared_release(p, ORV_KERNEL_FS_CLIENT_RELEASE_NOUNLOCK);
    EXPECT_TRUE(PageLocked(p));
    // NOUNLOCK leaves the unlocking to the caller; a page still locked here would block the
    // truncation in TearDown.
    unlock_page(p);
}

TEST_F(CacheData, UserCopiesAreCutAtPageBoundaries)
{
    const size_t map = 8 * 4096;
    char *user = (char *)orv_sim_user_map(map);
    // `end` is one past the map and `last` is that address rounded down to a page boundary, so a
    // whole page written from `last` cannot fit.
    const uintptr_t end = (uintptr_t)user + map, last = end & ~(uintptr_t)4095;
    std::vector<char> src(20000, 'x');
    orv_kernel_fs_client_memio_t io = {};
    io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_USER;
    io.user_buf = user;
    orv_uint64_t copied = 0;
    /* 10000 bytes from 100 before a boundary: 100, 4096, 4096, 1708 */
    char *start = (char *)(((uintptr_t)user + 4095) & ~(uintptr_t)4095) + 4096 - 100;
    // 100 + 4096 + 4096 + 1708 = 10000. The first piece runs up to the boundary and the last is
    // what remains.
    EXPECT_EQ(orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src.data(), 0, &io,
                                                                    (orv_uint64_t)(start - user), 10000, &copied),
              ORV_OK);
    EXPECT_EQ(copied, 10000u);
    /* a fault in the fourth piece: the three whole pieces count */
    char *near_end = (char *)last - 8192 - 100;
    // The request is 12388 bytes. Pieces of 100, 4096 and 4096 end exactly at `last`; the fourth
    // would run past the map, faults, and adds nothing to the count, which stays at 8292.
    EXPECT_EQ(orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src.data(), 0, &io,
                                                                    (orv_uint64_t)(near_end - user), 8292 + 4096,
                                                                    &copied),
              ORV_FS_CLIENT_E_FAULT);
    EXPECT_EQ(copied, 8292u);
    io.position = 50; /* the position moves the request */
    memset(user, 0, map);
    // With position 50 and offset 0 the copy reads user bytes 50 to 53. They are zero after the
    // memset and replace the first four 'x' bytes in src.
    EXPECT_EQ(orv_kernel_fs_client_memio_copy_caller_to_cache_buffers(nullptr, &io, 0, src.data(), 0, 4, &copied),
              ORV_OK);
    EXPECT_EQ(std::string(src.data(), 4), std::string(4, '\0'));
    // Moves the position on by the bytes transferred: 50 + 7 = 57.
    orv_kernel_fs_client_memio_update_from_transaction(&io, 7);
    EXPECT_EQ(io.position, 57u);
    orv_sim_user_unmap(user);
}

TEST_F(CacheData, UserPagesOutsideAMapAreABadAddress)
{
    (void)orv_sim_task_mm(current);
    orv_kernel_fs_client_memio_t io = {};
    io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_USER;
    io.user_buf = (void *)0x1000;
    // Any value but null will do: it shows that the failing lookup clears the pointer and does not
    // leave the old one behind. It is not dereferenced here.
    struct page *p = (struct page *)&io;
    EXPECT_EQ(orv_kernel_fs_client_cache_data_user_lookup(&io, 10, 1, &p), ORV_FS_CLIENT_E_FAULT);
    EXPECT_EQ(p, nullptr);
}

// Segments form one address range in array order: offsets 0 to 9 fall in `a`, 10 to 29 in `b`.
TEST_F(CacheData, SegmentsRunInOrder)
{
    char a[10] = {}, b[20] = {};
    orv_kernel_fs_client_memio_segment_t segs[] = {{(orv_uint64_t)(uintptr_t)a, 10}, {(orv_uint64_t)(uintptr_t)b, 20}};
    orv_kernel_fs_client_memio_t io = {};
    io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
    io.segments = segs;
    io.nsegments = 2;
    const char src[] = "hello";
    orv_uint64_t copied = 0;
    EXPECT_EQ(orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src, 0, &io, 10, 5, &copied), ORV_OK);
    EXPECT_EQ(std::string(b, 5), "hello"); /* offset 10 starts the second at 0 */
    EXPECT_EQ(a[0], 0);
    // Offset 8 leaves two bytes in `a`, so "he" ends that segment and "llo" starts the next.
    EXPECT_EQ(orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src, 0, &io, 8, 5, &copied), ORV_OK);
    EXPECT_EQ(std::string(a + 8, 2), "he");
    EXPECT_EQ(std::string(b, 3), "llo");
    // Offset 28 has two bytes left before the end at 30. They are copied and counted, and the
    // remaining three cause the fault.
    EXPECT_EQ(orv_kernel_fs_client_memio_copy_cache_to_callers_data(nullptr, src, 0, &io, 28, 5, &copied),
              ORV_FS_CLIENT_E_FAULT); /* past the last segment */
    EXPECT_EQ(copied, 2u);
}

TEST_F(CacheData, DirtyLimitAndLargestIo)
{
    // 262144 pages allow a sixteenth, 16384. The two smaller sizes allow a twentieth, rounded
    // down: 252159 / 20 gives 12607.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_default_limit(262144), 16384);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_default_limit(252159), 12607);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_default_limit(200000), 10000);
    // Set before the init, which takes its default limit from the amount of memory.
    orv_sim_set_totalram_pages(262144);
    ASSERT_EQ(orv_fs_client_cache_data_init(), ORV_OK);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers(), 16384);
    orv_test_stripe_width::set(16384 * 4096); /* not smaller: kept */
    // A stripe of 16384 pages is 64 MiB, larger than the 32 MiB maximum, so there is no whole
    // stripe to round down to.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(file, 0, nullptr), 32ull << 20);
    // A second node is needed because the width is measured once per node; `file` would go on
    // using the wide stripe.
    auto *other = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_test_stripe_width::stripe(&other->attribs.layout_hdr);
    orv_test_stripe_width::set(3 * 4096);
    orv_uint64_t out = 0;
    // Rounded down to whole stripes: 33554432 / 12288 gives 2730, and 2730 * 12288 = 33546240. The
    // same value comes back through the out parameter.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(other, 0, &out), (32ull << 20) / 12288 * 12288);
    EXPECT_EQ(out, (32ull << 20) / 12288 * 12288);
    (void)orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(other, 0, nullptr);
    // One measurement for `file` and one for `other`; the repeated query on `other` used the kept
    // result.
    EXPECT_EQ(orv_test_stripe_width::calls(), 2u); /* once per node */
    /* A layout the storage layer cannot measure: one page. */
    auto *plain = node(4, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_preferred_io_pages(plain), 1u);

    orv_test_log_capture cap;
    // A negative amount is refused and logged, and the limit in force stays as it was.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers(-4096), ORV_E_INVAL);
    EXPECT_TRUE(cap.syslog_has("cannot be less than 0"));
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers(), 16384);
    // Bytes are turned into whole pages: 12293 becomes 3 pages, and the 5 spare bytes are lost.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers(3 * 4096 + 5), ORV_OK);
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_bytes(), 3u * 4096);
    // Two dirty pages are under the limit of 3. The third reaches it, and reaching it is already
    // enough to ask for a flush.
    orv_sys_fs_client_orvnode_update_num_dirty_pages(file, 2, 0);
    EXPECT_FALSE(orv_kernel_fs_client_cache_data_should_we_flush(file));
    orv_sys_fs_client_orvnode_update_num_dirty_pages(file, 1, 0);
    EXPECT_TRUE(orv_kernel_fs_client_cache_data_should_we_flush(file));
    orv_fs_client_cache_data_shutdown();
    EXPECT_EQ(orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers(), 0);
    // The memory size is global to the simulation, so it is put back for later tests.
    orv_sim_set_totalram_pages(0);
}

/* The first page of a list of the chain. */
struct page *first_page(orv_fs_client_llapi_io_list_t *l)
{
    return static_cast<struct page *>(orv_fs_client_llapi_io_iolist_first_item(l)->cache_data);
}

// Feeds the same pages to both ways of adding, one searching from the head and one starting from a
// remembered tail, and expects equal chains.
TEST_F(CacheData, AChainBuiltWithItsTailKeptIsTheOneTheHeadWalkBuilds)
{
    orv_test_stripe_width::set(4 * 4096); /* chunk of 4 pages */
    std::vector<struct page *> pages;
    for (int i = 0; i < 24; i++) {
        pages.push_back(take((orv_uint64_t)i * 4096));
        // The lock is not needed for building lists; the reference is kept until the lists are
        // gone.
        unlock_page(pages.back());
    }
    /* In order, with gaps, and out of order behind the tail. */
    const std::vector<int> order = {0, 1, 2, 3, 4, 5, 9, 10, 8, 11, 20, 6, 15, 16, 23, 22, 12};
    orv_fs_client_llapi_io_list_t *walked = nullptr, *kept = nullptr, *tail = nullptr;
    for (int i : order) {
        // Page 8 comes after 9 and 10 of its chunk, 6 comes after 20, and 12 after 23, so the tail
        // alone cannot place them and the kept chain must still come out sorted.
        ASSERT_EQ(orv_kernel_fs_client_cache_data_add_buffer_to_iolist(file, 0, pages[i], &walked), ORV_OK);
        ASSERT_EQ(orv_kernel_fs_client_cache_data_add_buffer_to_iolist_at_tail(file, 0, pages[i], &kept, &tail),
                  ORV_OK);
    }
    orv_fs_client_llapi_io_list_t *a = walked, *b = kept, *last = nullptr;
    // `last` takes b before b moves on, so it ends on the final list of the kept chain. Both
    // pointers must run out together, or the chains differ in length.
    for (; a != nullptr && b != nullptr; a = a->next, last = b, b = b->next) {
        EXPECT_EQ(a->offset, b->offset);
        EXPECT_EQ(a->length, b->length);
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(tail, last) << "the tail kept is the chain's last list";
    // The lists point at the pages, so they are put back before the page references are dropped.
    orv_fs_client_llapi_io_putback_iolist(&walked);
    orv_fs_client_llapi_io_putback_iolist(&kept);
    for (auto *p : pages)
        put_page(p);
}

TEST_F(CacheData, ChainsMergeWithinAStripeChunk)
{
    orv_test_stripe_width::set(4 * 4096); /* chunk of 4 pages */
    std::vector<struct page *> pages;
    for (int i = 0; i < 12; i++) {
        pages.push_back(take((orv_uint64_t)i * 4096));
        unlock_page(pages.back());
    }
    // The one page marked up to date, so that is_loaded can be told apart between neighbouring
    // items.
    SetPageUptodate(pages[5]);
    orv_fs_client_llapi_io_list_t *head = nullptr;
    for (int i : {5, 6, 4}) /* both ways within chunk 4..7 */
        ASSERT_EQ(orv_kernel_fs_client_cache_data_add_buffer_to_iolist(file, 0, pages[i], &head), ORV_OK);
    EXPECT_EQ(head->next, nullptr);
    // Pages 4 to 6 start at 16384 and are 12288 bytes long; the end address is inclusive, so it is
    // 28671.
    EXPECT_EQ(head->offset, 4u * 4096);
    EXPECT_EQ(head->length, 3u * 4096);
    EXPECT_EQ(head->end_address, 7u * 4096 - 1);
    EXPECT_EQ(head->orvnode, file);
    EXPECT_EQ(first_page(head), pages[4]);
    EXPECT_EQ(orv_fs_client_llapi_io_iolist_get_sglist(head)->next->buffer, page_address(pages[5]));
    EXPECT_EQ(orv_fs_client_llapi_io_iolist_get_sglist(head)->next->next->next, nullptr);
    // Items are in page order whatever the order of adding: page 4 is not loaded and page 5 is.
    EXPECT_EQ(orv_fs_client_llapi_io_iolist_first_item(head)->is_loaded, 0u);
    EXPECT_EQ(static_cast<orv_fs_client_llapi_io_list_item_t *>(
                  orv_fs_client_llapi_io_iolist_first_item(head)->link.next)->is_loaded, 1u);
    ASSERT_EQ(orv_kernel_fs_client_cache_data_add_buffer_to_iolist(file, 0, pages[1], &head), ORV_OK);
    EXPECT_EQ(first_page(head), pages[1]); /* before the head: the new head */
    ASSERT_EQ(orv_kernel_fs_client_cache_data_add_buffer_to_iolist(file, 0, pages[8], &head), ORV_OK);
    ASSERT_NE(head->next, nullptr);
    ASSERT_NE(head->next->next, nullptr);
    EXPECT_EQ(head->next->next->offset, 8u * 4096); /* another chunk: a list of its own */
    EXPECT_EQ(orv_kernel_fs_client_cache_data_chain_end(head), 9u * 4096 - 1);
    // Three lists are in use: page 1, pages 4 to 6, and page 8.
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 3u);
    // -1 makes allocations fail until it is reset, unlike the counted failures used for pages.
    orv_sim_kernel.kmalloc_fail = orv_sim_kernel.vmalloc_fail = orv_sim_kernel.slab_alloc_fail = -1;
    /* Every list the freelist still holds taken, and no memory for more. */
    std::vector<orv_fs_client_llapi_io_list_t *> held;
    // The bound ends the loop even if lists can still be created without memory.
    for (orv_fs_client_llapi_io_list_t *l; held.size() < 100000;) {
        if (orv_fs_client_llapi_io_create_iolist(file, 0, 4096, pages[0], 0, 30, -1, &l) != ORV_OK)
            break;
        held.push_back(l);
    }
    // Page 11 is in the chunk of page 8 but does not touch it, so it needs a new list, and none
    // can be had.
    const orv_status_t rc = orv_kernel_fs_client_cache_data_add_buffer_to_iolist(file, 0, pages[11], &head);
    // Allocation is restored before the status is checked, so that reporting a failure does not
    // run without memory.
    orv_sim_kernel.kmalloc_fail = orv_sim_kernel.vmalloc_fail = orv_sim_kernel.slab_alloc_fail = 0;
    for (auto *l : held)
        orv_fs_client_llapi_io_putback_iolist(&l);
    EXPECT_EQ(rc, ORV_E_NOMEM);
    EXPECT_EQ(head->next->next->next, nullptr); /* left as it was */
    orv_fs_client_llapi_io_putback_iolist(&head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 0u);

    EXPECT_EQ(orv_kernel_fs_client_cache_data_stripe_chunk_pages(0, 5), 1u); /* never 0 */
    // 2^31 * 4 = 2^33 does not fit in 32 bits, so the product must be formed in 64.
    EXPECT_EQ(orv_kernel_fs_client_cache_data_stripe_chunk_pages(1ull << 31, 4), 1ull << 33); /* no wrap */
    auto *raid10 = node(3, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    raid10->attribs.layout_hdr.type = 6;
    raid10->attribs.layout_hdr.hdr.grp_raid5_left.rg_width = 2;
    // The plain chunk of 2 pages would split pages 4 to 7 between 5 and 6; doubled to 4, it holds
    // them in one list.
    orv_test_stripe_width::set(2 * 4096); /* chunk 2 × 2 */
    head = nullptr;
    for (int i : {4, 5, 6, 7})
        ASSERT_EQ(orv_kernel_fs_client_cache_data_add_buffer_to_iolist(raid10, 0, pages[i], &head), ORV_OK);
    EXPECT_EQ(head->next, nullptr); /* one chunk of 4 pages under the RAID-10 multiple */
    orv_fs_client_llapi_io_putback_iolist(&head);
    for (auto *p : pages)
        put_page(p);
}

} // namespace
