/* The address-space operations over the stand-in page cache, with the
 * storage writes and reads of the engine suites' doubles: write-back
 * through sync_inode (gathered into chains), latched errors, the cached
 * length, the in-flight limit, asynchronous resumption through the socket
 * workers, the walk's failures, read filling and the engine's guard. */
#include <climits>
#include <cstring>
#include <deque>
#include <set>

#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"
#include "tests/support/orv_test_thread.h"

namespace orv_kernel_fs_client_page_aops_test {

using list_t = orv_fs_client_llapi_io_list_t;

/* Storage writes held until the test's completer lets them go: at most
 * `hold` stay out while more are expected, which shows any breach of the
 * in-flight limit. */
struct held_writes {
    // Guards the queue, the counters and the submitter set. held_write takes it before
    // IoEngineTest::mu, so code needing both must keep that order.
    orv_test_mutex mu;
    struct one {
        list_t *list;
        orv_fs_client_sam_glue_done_t done;
        void *arg1, *arg2;
    };
    std::deque<one> out;
    // hold and expected steer only the completer of the limit test and are set before writing
    // starts; the socket worker test leaves them at zero and does not read them.
    size_t hold = 0, expected = 0, submitted = 0, most_out = 0;
    std::set<const void *> submitters; /* the tasks that issued writes */
};
// Points at a held_writes on the running test's stack. It has to be set before held_write is
// installed and may be cleared only when no further write can be issued.
held_writes *held = nullptr;

// Stores the data at once but withholds the completion: the caller gets ORV_E_IN_PROGRESS, and the
// write ends when the test calls the saved done with its two arguments.
orv_status_t held_write(list_t *l, orv_fs_client_sam_glue_done_t done, void *arg1, void *arg2)
{
    /* Its answer is set before the write is published: the completer
     * may take it out and end it at once. */
    orv_fs_client_sam_write_state(l)->results.status = 0;
    {
        std::lock_guard<orv_test_mutex> g(held->mu);
        std::lock_guard<std::mutex> s(IoEngineTest::mu);
        IoEngineTest::writes.push_back({l->offset, l->length});
        // Runs on across the entries of the list, so chunks scattered in memory land next to each
        // other in the store, starting at the list's offset.
        orv_uint64_t at = l->offset;
        for (orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
            for (size_t i = 0; i < e->chunk_size; i++, at++)
                IoEngineTest::store[at] = static_cast<const orv_uint8_t *>(e->buffer)[i];
        held->out.push_back({l, done, arg1, arg2});
        held->submitted++;
        // Taken under the same lock as the push, so a completer that removes the write at once
        // cannot hide a peak.
        held->most_out = std::max(held->most_out, held->out.size());
        held->submitters.insert(current);
    }
    return ORV_E_IN_PROGRESS;
}

class PageAops : public IoEngineTest {
protected:
    orv_uint32_t saved_limit = 0, saved_max = 0;

    void SetUp() override
    {
        IoEngineTest::SetUp();
        saved_limit = orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes;
        saved_max = orv_kernel_fs_client_max_writepages_calls;
        // 64 pages cover the indices the tests dirty, so nothing is dropped for lying past the end
        // unless a test shortens the length itself.
        lengths(64 * P);
    }
    void TearDown() override
    {
        orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes = saved_limit;
        orv_kernel_fs_client_max_writepages_calls = saved_max;
        orv_kernel_fs_client_page_aops_fail_filler_after = -1;
        file->u.file.sync_error = 0;
        // Checked before the fixture is torn down, because an operation still running would go on
        // using the file and its pages.
        EXPECT_EQ(orv_kernel_fs_client_current_writepages_calls.load(), 0) << "a write operation did not end";
        IoEngineTest::TearDown();
    }
    void lengths(orv_uint64_t length)
    {
        orv_mutex_lock(&file->attribs.lock);
        file->attribs.cached_length = file->attribs.storage_length = length;
        orv_mutex_unlock(&file->attribs.lock);
    }
    /* Dirty pages at these page indices, each filled with its index + 1. */
    void dirty(std::initializer_list<orv_uint64_t> pages)
    {
        // The added 1 keeps page 0 from holding zero, which could not be told from a store that
        // was never written.
        for (orv_uint64_t i : pages)
            cache_page(i * P, (orv_uint8_t)(i + 1), true);
    }
    int sync(int mode = WB_SYNC_ALL)
    {
        struct writeback_control wbc = {};
        wbc.sync_mode = mode;
        wbc.nr_to_write = LONG_MAX;
        return sync_inode(inode(file), &wbc);
    }
    struct state {
        bool present, locked, uptodate, dirty, writeback;
    };
    // A page missing from the cache gives a state with all flags false, so a check that flags are
    // clear also passes for it; a test that needs the page there must look at present. The
    // reference from the lookup is dropped before returning.
    state page_state(orv_uint64_t index)
    {
        struct page *p = cached(index * P);
        if (p == nullptr)
            return {};
        state s{true, PageLocked(p) != 0, PageUptodate(p) != 0, PageDirty(p) != 0, PageWriteback(p) != 0};
        put_page(p);
        return s;
    }
    orv_status_t latched() { return orv_fs_client_cache_orvnode_check_sync_error(file, ORV_FS_CLIENT_SYNC_ERROR_KEEP); }
};

TEST_F(PageAops, WriteBackGathersTheDirtyPagesIntoOneChainAndCleansThem)
{
    // Pages 0 to 3 adjoin and make one range of 4 * P at offset 0; page 9 stands apart and makes a
    // range of its own at 9 * P.
    dirty({0, 1, 2, 3, 9});
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(writes, (std::vector<range>{{0, 4 * P}, {9 * P, P}})) << "adjacent pages go as one list";
    for (orv_uint64_t i : {0, 1, 2, 3, 9}) {
        const state s = page_state(i);
        EXPECT_TRUE(s.uptodate && !s.dirty && !s.locked && !s.writeback) << i;
        EXPECT_EQ(store[i * P + 17], (orv_uint8_t)(i + 1)) << i;
    }
    EXPECT_EQ(dirty_pages(), 0);
    EXPECT_EQ(latched(), ORV_OK);
    EXPECT_EQ(writer.refcnt.load(), 2u) << "the operation gave its credentials back";
}

TEST_F(PageAops, AFileWithALatchedErrorReturnsItAndWritesNothing)
{
    dirty({0, 1});
    // Latched after the pages are dirtied, so the write-back has real work to refuse.
    orv_fs_client_cache_orvnode_set_sync_error(file, ORV_FS_CLIENT_E_IO);
    EXPECT_EQ(sync(), -EIO);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(page_state(0).locked) << "the page is given back unwritten";
    /* Write page alone, as reclaim calls it. */
    dirty({5});
    // The lookup returns the page locked and referenced. writepage expects a locked page whose
    // dirty bit is already cleared, and it is writepage that unlocks it; the reference stays with
    // the test until put_page.
    struct page *p = find_lock_page(inode(file)->i_mapping, 5);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(clear_page_dirty_for_io(p));
    struct writeback_control wbc = {};
    wbc.sync_mode = WB_SYNC_ALL;
    EXPECT_EQ(orv_kernel_fs_client_page_aops.writepage(p, &wbc), -EIO);
    EXPECT_FALSE(PageLocked(p));
    put_page(p);
    EXPECT_TRUE(writes.empty());
}

TEST_F(PageAops, ListsBeyondTheCachedLengthAreDroppedAndTheDirtyCountLowered)
{
    // With a cached length of 2 * P + 100, page 2 still holds 100 valid bytes, so it is written in
    // part and is not listed as dropped; page 3 starts at 3 * P, past the length, and is.
    struct row {
        const char *what;
        orv_uint64_t cached;
        std::vector<range> written;
        std::vector<orv_uint64_t> dropped;
    };
    const row rows[] = {
        {"one list wholly beyond", 4 * P, {{0, 4 * P}}, {8, 9}},
        {"a list cut at the length", 2 * P + 100, {{0, 2 * P + 100}}, {3, 8, 9}},
        {"nothing inside", 0, {}, {0, 1, 2, 3, 8, 9}},
    };
    for (const row &r : rows) {
        // Each row starts with an empty cache and a zero count, so the checks at its end speak of
        // its own pages alone.
        truncate_inode_pages(inode(file)->i_mapping, 0);
        file->sys_specific.dirty_pages = 0;
        writes.clear();
        dirty({0, 1, 2, 3, 8, 9});
        // The length is lowered after the pages are dirtied; this is how dirty pages come to lie
        // beyond it.
        lengths(r.cached);
        // Dropping data past the length is no error: the sync answers 0 even when nothing at all
        // was written.
        EXPECT_EQ(sync(), 0) << r.what;
        EXPECT_EQ(writes, r.written) << r.what;
        for (orv_uint64_t i : r.dropped) {
            const state s = page_state(i);
            EXPECT_FALSE(s.uptodate || s.dirty || s.locked || s.writeback) << r.what << ": page " << i;
        }
        EXPECT_EQ(dirty_pages(), 0) << r.what;
    }
}

TEST_F(PageAops, ASynchronousWriteBackKeepsAtMostTheLimitOfStorageWritesOut)
{
    // The operation's own reference counts towards the limit, so 5 leaves room for four storage
    // writes.
    orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes = 4 + 1;
    /* Ten lists: every other page. */
    for (orv_uint64_t i = 0; i < 20; i += 2)
        dirty({i});
    held_writes h;
    // Must match the number of writes the limit lets out. Were it higher, the completer would wait
    // for a write the engine may not issue, while the engine waited for a completion.
    h.hold = 4;
    h.expected = 10;
    held = &h;
    orv_fs_client_llapi_io_sync_set_write(held_write);
    // Shared with the completer thread, so it is read and written under h.mu only.
    bool stop = false;
    orv_test_thread completer([&] {
        for (;;) {
            held_writes::one w{};
            {
                std::lock_guard<orv_test_mutex> g(h.mu);
                // The queue must be empty too, so a stop request cannot leave a held write without
                // its completion.
                if (stop && h.out.empty())
                    return;
                /* Let one go only once the limit is reached, or at the tail. */
                if (h.out.size() < h.hold && h.submitted < h.expected) {
                    // With 3 writes out and 7 of 10 submitted nothing is released, as a fourth is
                    // still to come; with 3 out and all 10 submitted the other branch drains them.
                    w.list = nullptr;
                } else if (!h.out.empty()) {
                    w = h.out.front();
                    h.out.pop_front();
                }
            }
            if (w.list == nullptr) {
                orv_test_yield();
                continue;
            }
            // Called without h.mu: a completion can make the engine issue its next write, and
            // held_write takes that same mutex.
            w.done(w.arg1, w.arg2, &orv_fs_client_sam_write_state(w.list)->results, 0);
        }
    });
    EXPECT_EQ(sync(), 0);
    {
        std::lock_guard<orv_test_mutex> g(h.mu);
        stop = true;
    }
    completer.join();
    held = nullptr;
    EXPECT_EQ(h.submitted, 10u);
    EXPECT_EQ(h.most_out, 4u) << "four writes out besides the caller's own reference";
    EXPECT_EQ(dirty_pages(), 0);
    for (orv_uint64_t i = 0; i < 20; i += 2)
        EXPECT_EQ(store[i * P], (orv_uint8_t)(i + 1)) << i;
}

TEST_F(PageAops, AnAsynchronousWriteBackResumesThroughTheSocketWorkers)
{
    // The workers have to run before the write-back starts, since they carry on the operation once
    // the caller has returned.
    ASSERT_EQ(orv_sock_sys_init(2), ORV_OK);
    orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes = 3;
    orv_spinlock_lock(&file->spinlock);
    file->sys_specific.write_flags |= ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK;
    orv_spinlock_unlock(&file->spinlock);
    // Pages 0, 2, 4, 6, 8 and 10 have no neighbours among them, so they make six separate writes.
    for (orv_uint64_t i = 0; i < 12; i += 2)
        dirty({i});
    held_writes h;
    held = &h;
    orv_fs_client_llapi_io_sync_set_write(held_write);
    // Set up before the write-back so that a message logged during any part of it is caught.
    orv_test_log_capture cap;
    /* Background write-back: the call returns while writes are out. */
    EXPECT_EQ(sync(WB_SYNC_NONE), 0);
    {
        std::lock_guard<orv_test_mutex> g(h.mu);
        EXPECT_LE(h.out.size(), 1u) << "the engine's reference and one write fill the limit";
        // The call came back with lists still unwritten, so the rest depends on the completions
        // made below.
        EXPECT_LT(h.submitted, 6u);
    }
    size_t done = 0;
    // The polled condition is also the completer: each poll ends at most one held write. Six
    // completions are not enough to stop, because the operation may still be winding up after the
    // last one; the call count must reach zero as well.
    ASSERT_TRUE(orv_test_wait_until(
        [&] {
            held_writes::one w{};
            {
                std::lock_guard<orv_test_mutex> g(h.mu);
                if (!h.out.empty()) {
                    w = h.out.front();
                    h.out.pop_front();
                }
            }
            if (w.list != nullptr) {
                w.done(w.arg1, w.arg2, &orv_fs_client_sam_write_state(w.list)->results, 0);
                done++;
            }
            return done == 6 && orv_kernel_fs_client_current_writepages_calls.load() == 0;
        },
        60));
    // Cleared only after the wait has seen the operation end, as a worker entering held_write
    // later would follow a null pointer.
    held = nullptr;
    orv_sock_sys_shutdown();
    EXPECT_EQ(h.submitted, 6u);
    EXPECT_GE(h.submitters.size(), 2u) << "later writes were issued by a socket worker";
    EXPECT_FALSE(cap.syslog_has("failed to alt_dispatch"));
    EXPECT_EQ(dirty_pages(), 0);
    for (orv_uint64_t i = 0; i < 12; i += 2)
        EXPECT_FALSE(page_state(i).writeback) << i;
}

TEST_F(PageAops, AFailedWalkIsReportedAsEioUnlessItIsEintrEbadfOrEinvalAndIsLatched)
{
    // The returned error and the latched one are separate results: the first row returns -EINTR to
    // the caller yet leaves ORV_FS_CLIENT_E_IO latched.
    struct row {
        orv_status_t latched_before; /* what makes write page refuse the walk's pages */
        int want;
        orv_status_t latched_after;
    };
    /* 6704 latches as 6705: an interrupted write-back is an I/O error. */
    const row rows[] = {{ORV_FS_CLIENT_E_INTR, -EINTR, ORV_FS_CLIENT_E_IO},
                        {ORV_FS_CLIENT_E_IO, -EIO, ORV_FS_CLIENT_E_IO},
                        {ORV_FS_CLIENT_E_NOT_FILE, -EINVAL, ORV_FS_CLIENT_E_NOT_FILE},
                        {6714 /* EFAULT */, -EIO, ORV_FS_CLIENT_E_IO},
                        {6713 /* EACCES */, -EIO, ORV_FS_CLIENT_E_IO}};
    for (const row &r : rows) {
        // Dirtied anew for each row, because a walk that finds no dirty page would have nothing to
        // refuse.
        dirty({0});
        // Stored directly, so the walk meets exactly this row's value and not the one the row
        // before left latched.
        file->u.file.sync_error = r.latched_before;
        struct writeback_control wbc = {};
        wbc.sync_mode = WB_SYNC_ALL;
        wbc.nr_to_write = LONG_MAX;
        // Called through the operations table and not through sync_inode, so the value compared is
        // the one writepages itself returns.
        EXPECT_EQ(orv_kernel_fs_client_page_aops.writepages(inode(file)->i_mapping, &wbc), r.want) << r.latched_before;
        EXPECT_EQ(file->u.file.sync_error, r.latched_after) << r.latched_before;
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(current->flags & PF_MEMALLOC, 0u) << "the walk's reclaim mark is taken back";
    }
}

TEST_F(PageAops, QuotaAndSetattrAnswersAreCountedAndWritingGoesOn)
{
    struct row {
        orv_status_t status;
        // A pointer to member lets one loop check a different counter for each status.
        orv_uint64_t orv_fs_client_llapi_io_write_opstats_t::*counter;
    };
    const row rows[] = {
        {ORV_FS_CLIENT_E_DQUOT, &orv_fs_client_llapi_io_write_opstats_t::op__writepage_engine__out_of_quota},
        {ORV_FS_CLIENT_E_SETATTR_INFLIGHT,
         &orv_fs_client_llapi_io_write_opstats_t::op__writepage_engine__setattr_inflight},
    };
    for (const row &r : rows) {
        writes.clear();
        dirty({3});
        coherent_status = r.status;
        // The counters are global and keep growing over the tests, so only the difference of one
        // is meaningful.
        const orv_uint64_t before = orv_fs_client_llapi_io_write_opstats.*r.counter;
        EXPECT_EQ(sync(), 0) << r.status;
        EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.*r.counter, before + 1) << r.status;
        EXPECT_EQ(writes, (std::vector<range>{{3 * P, P}})) << r.status;
        EXPECT_EQ(latched(), ORV_OK) << r.status;
    }
    /* Any other refusal fails the write-back, drops the data and latches. */
    writes.clear();
    dirty({4});
    // Unlike the two statuses above, this one costs the data: the page ends neither dirty nor up
    // to date, and the dirty count still returns to zero.
    coherent_status = 6713;
    EXPECT_EQ(sync(), -EIO);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(latched(), ORV_FS_CLIENT_E_IO) << "write pages reports EACCES as EIO";
    EXPECT_FALSE(page_state(4).uptodate || page_state(4).dirty || page_state(4).locked);
    EXPECT_EQ(dirty_pages(), 0);
}

TEST_F(PageAops, AFailedStorageWriteLatchesAndLosesOnlyItsOwnPages)
{
    // The two pages do not adjoin, so they go out as two lists, and the failure has to be handled
    // for each.
    dirty({0, 5});
    write_status = 6705;
    EXPECT_EQ(sync(), -EIO);
    EXPECT_EQ(latched(), ORV_FS_CLIENT_E_IO);
    for (orv_uint64_t i : {0, 5}) {
        const state s = page_state(i);
        EXPECT_FALSE(s.uptodate || s.dirty || s.locked || s.writeback) << i;
    }
    EXPECT_EQ(dirty_pages(), 0);
}

TEST_F(PageAops, PagesWrittenWithoutACachingCallbackAreNotServedLater)
{
    // Without a callback that allows caching, nobody would tell this client of a later change
    // elsewhere, so the written page must lose its up-to-date mark and the next reader must fetch
    // it again.
    for (orv_uint32_t cb : {(orv_uint32_t)ORV_FS_CLIENT_LLAPI_IO_CB_RW, 0u}) {
        dirty({2});
        coherent_cb = cb;
        EXPECT_EQ(sync(), 0);
        EXPECT_FALSE(page_state(2).uptodate) << cb;
    }
    // The same page under a callback that does allow caching: here the written data stays valid.
    dirty({2});
    coherent_cb = ORV_FS_CLIENT_LLAPI_IO_CB_CONCURRENT;
    EXPECT_EQ(sync(), 0);
    EXPECT_TRUE(page_state(2).uptodate);
}

TEST_F(PageAops, ReadPagesFillsTheCacheAndAFillerFailureAbandonsThePartialChain)
{
    for (orv_uint64_t at = 0; at < 8 * P; at++)
        store[at] = pattern(at);
    // Covers both halves of the test, pages 0 to 3 and 4 to 7, so a missing read cannot be put
    // down to the end of the file.
    stored_length = 8 * P;
    orv_kernel_fs_client_file_priv_data_t priv{};
    priv.ucreds = &writer;
    struct file f {};
    f.private_data = &priv;
    struct address_space *mapping = inode(file)->i_mapping;
    // The new pages carry an index but belong to no mapping yet; readpages is what puts them into
    // the cache.
    auto page_list = [](orv_uint64_t first, orv_uint64_t n, struct list_head *pages) {
        for (orv_uint64_t i = first; i < first + n; i++) {
            struct page *p = alloc_page(GFP_KERNEL);
            p->index = i;
            orv_sim_page_list_add(p, pages);
        }
    };
    struct list_head pages;
    INIT_LIST_HEAD(&pages);
    page_list(0, 4, &pages);
    ASSERT_EQ(mapping->a_ops->readpages(&f, mapping, &pages, 4), 0);
    EXPECT_EQ(reads, (std::vector<range>{{0, 4 * P}}));
    EXPECT_EQ(mismatches(0, 4 * P, store.data()), 0u);
    for (orv_uint64_t i = 0; i < 4; i++)
        EXPECT_FALSE(page_state(i).locked) << i;

    reads.clear();
    // Two of the four pages are taken before the filler fails, so a partly built chain exists at
    // that moment.
    orv_kernel_fs_client_page_aops_fail_filler_after = 2;
    INIT_LIST_HEAD(&pages);
    page_list(4, 4, &pages);
    EXPECT_EQ(mapping->a_ops->readpages(&f, mapping, &pages, 4), -ENOMEM);
    EXPECT_TRUE(reads.empty()) << "the partial chain is not read";
    for (orv_uint64_t i = 4; i < 8; i++) {
        const state s = page_state(i);
        // The pages stay in the cache unlocked and not up to date, so a later read can fill them;
        // one left locked would block its next user. present is checked because a missing page
        // would satisfy the other two.
        EXPECT_TRUE(s.present && !s.uptodate && !s.locked) << i;
    }
    EXPECT_EQ(writer.refcnt.load(), 2u);
}

TEST_F(PageAops, DirectIoIsRefusedAndAnUnknownEnginePositionPanics)
{
    // The null arguments do no harm here because the call is refused whatever is asked of it.
    EXPECT_EQ(orv_kernel_fs_client_page_aops.direct_IO(0, nullptr, nullptr, 0, 0), -EINVAL);
    EXPECT_EQ(orv_kernel_fs_client_snapshot_page_aops.writepage, nullptr);
    // This style runs the death test in a freshly started process instead of a bare fork, which
    // matters in a program that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__SYNC__DO_IO, 0);
            pa->common.orvnodes[0] = file;
            pa->state->state = 999;
            (void)orv_kernel_fs_client_page_aops_do_io_engine(ORV_OK, pa, nullptr);
        },
        "do_io_engine: state machine incorrect state");
}

} // namespace orv_kernel_fs_client_page_aops_test
