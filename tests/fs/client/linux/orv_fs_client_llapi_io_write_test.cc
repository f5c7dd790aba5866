/* The write engine over the stand-in page cache, with the write
 * capability and the storage glue replaced: which pages are read before a
 * partial write, what lands in them, write-through by callback type,
 * passes cut on stripe boundaries, interruptions, failures and the frame's
 * last user. */
#include <cstring>

#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"

namespace {

// Callback types a test writes under. A small write under EX stays in the cache as dirty pages;
// under RO, RW or NONE it goes to storage within the call.
constexpr orv_uint32_t EX = 1, RO = 2, RW = 3, NONE = 0;

class IoWrite : public IoEngineTest {
protected:
    std::vector<orv_uint8_t> data;

    void SetUp() override
    {
        IoEngineTest::SetUp();
        // Longer than the longest write here, 100000 bytes, so data.data() covers every length
        // passed with it.
        data.resize(256 * 1024);
        // 13 is odd, so the bytes run through all 256 values before they repeat. A copy shifted by
        // anything but a multiple of 256 therefore differs at every byte.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (orv_uint8_t)(0xC0 ^ (i * 13));
    }
    /* The file's stored and cached length. */
    void lengths(orv_uint64_t stored)
    {
        // Both lengths start equal, so a later rise of cached_length can only come from the write
        // under test.
        fill_store(stored);
        file->attribs.storage_length = stored;
        file->attribs.cached_length = stored;
    }
    // Gives each table row an empty cache and empty logs. The rows compare whole vectors and
    // expect exactly one entry in caps, so leftovers of the row before would fail them.
    void forget_pages()
    {
        // Drops the pages without writing them back, so the dirty count has to be zeroed by hand
        // below.
        truncate_inode_pages(inode(file)->i_mapping, 0);
        file->sys_specific.dirty_pages = 0;
        reads.clear();
        writes.clear();
        caps.clear();
    }
    /* Frames on the in-flight list. */
    static orv_uint32_t frames_in_flight()
    {
        // The dump gets no buffer; only the byte count it reports is used. Divided by the trace
        // size of one frame it gives the number of frames.
        orv_uint32_t bytes = 0;
        (void)orv_fs_client_packed_arg_dump_inflight_list(0, 0, ORV_FS_CLIENT_DUMP_CONSOLE, &bytes);
        return bytes / ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE;
    }
    /* Whether the cached page at offset is locked, up to date, dirty. */
    struct state {
        bool present, locked, uptodate, dirty;
    };
    // The reference that comes with the page is dropped once its flags are copied. A missing page
    // gives all false, so a test that needs the page to be there must check present as well.
    state page_state(orv_uint64_t offset)
    {
        struct page *p = cached(offset);
        if (p == nullptr)
            return {false, false, false, false};
        state s{true, PageLocked(p) != 0, PageUptodate(p) != 0, PageDirty(p) != 0};
        put_page(p);
        return s;
    }
};

TEST_F(IoWrite, OnlyPartialPagesInsideTheStoredLengthArePreread)
{
    struct row {
        const char *what;
        orv_uint64_t stored, offset, length;
        bool cached_before; /* the first page is cached clean (0x77) */
        std::vector<range> reads;
    };
    // A page is read only if the write covers part of it, it is not cached, and it holds stored
    // bytes. In the last row the write runs from P + 100 to 3P + 100: pages 1 and 3 are partial
    // and read, page 2 is overwritten whole and is not. In the row before it the read stops at the
    // stored length, 2000 bytes into page 16.
    const row rows[] = {
        {"whole pages", 16 * P, 2 * P, 2 * P, false, {}},
        {"100 bytes into an uncached page", 16 * P, P + 1000, 100, false, {{P, P}}},
        {"100 bytes into a cached page", 16 * P, P + 1000, 100, true, {}},
        {"beyond the stored length", 16 * P, 20 * P + 1000, 100, false, {}},
        {"the stored length ends inside the page", 16 * P + 2000, 16 * P + 10, 100, false, {{16 * P, 2000}}},
        {"partial pages at both ends", 16 * P, P + 100, 2 * P, false, {{P, P}, {3 * P, P}}},
    };
    for (const row &r : rows) {
        forget_pages();
        lengths(r.stored);
        // Neither forget_pages nor lengths touches these flags, and a length flag left by the row
        // that writes beyond the stored length would fail the next row.
        file->u.file.pending_flags = 0;
        // The touched pages, rounded outwards. For offset P + 100 and length 2P, first is P and
        // end is 4P, so three pages are checked.
        const orv_uint64_t first = r.offset - r.offset % P;
        const orv_uint64_t end = (r.offset + r.length + P - 1) / P * P;
        if (r.cached_before)
            cache_page(first, 0x77, false);
        orv_uint64_t completed = 0;
        ASSERT_EQ(write(r.offset, r.length, data.data(), EX, 0, &completed), ORV_OK) << r.what;
        EXPECT_EQ(completed, r.length) << r.what;
        EXPECT_EQ(reads, r.reads) << r.what;
        EXPECT_TRUE(writes.empty()) << r.what << ": the pages stay dirty under an exclusive callback";
        /* Every touched page: the caller's bytes, the stored ones around
         * them (or the earlier cached ones), zeros past the stored length. */
        std::vector<orv_uint8_t> want(end - first);
        for (orv_uint64_t at = first; at < end; at++) {
            // Later assignments win: stored byte, then cached byte, then the caller's. For the row
            // stored up to 16P + 2000, bytes 0 to 9 of page 16 are the pattern, 10 to 109 the
            // caller's data, 110 to 1999 the pattern again, and the rest zero.
            orv_uint8_t b = at < r.stored ? pattern(at) : 0;
            if (r.cached_before && at < first + P)
                b = 0x77;
            if (at >= r.offset && at < r.offset + r.length)
                b = data[at - r.offset];
            want[at - first] = b;
        }
        EXPECT_EQ(mismatches(first, end - first, want.data()), 0u) << r.what;
        for (orv_uint64_t at = first; at < end; at += P) {
            const state s = page_state(at);
            EXPECT_TRUE(s.present && !s.locked && s.uptodate && s.dirty) << r.what << " page " << at / P;
        }
        // Counts pages, not writes. The page cached clean beforehand counts as well, because this
        // write is what makes it dirty.
        EXPECT_EQ(dirty_pages(), (orv_int32_t)((end - first) / P)) << r.what;
        /* The cached length follows the data; the times and a longer
         * length wait for storage. */
        EXPECT_EQ(file->attribs.cached_length, std::max(r.stored, r.offset + r.length)) << r.what;
        EXPECT_NE(file->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_TIMES, 0u) << r.what;
        // Only growth sets the length flag: 20P + 1100 exceeds 16P and sets it, while 16P + 110
        // lies below 16P + 2000 and does not.
        EXPECT_EQ((file->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_LENGTH) != 0, r.offset + r.length > r.stored)
            << r.what;
        /* Under an exclusive callback the capability is only prefetched. */
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].mode, 74u);
    }
    // Summed over all six rows: one page in each of two rows and two pages in the last.
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.cache_data__write__preread_miss, 4u);
}

TEST_F(IoWrite, WithoutAnExclusiveCallbackTheWriteGoesThroughAndNothingStays)
{
    struct row {
        orv_uint32_t cb;
        orv_uint32_t cap_mode;
    };
    for (const row &r : {row{RO, 2}, row{RW, 2}, row{NONE, 2}}) {
        forget_pages();
        lengths(16 * P);
        /* A dirty page of an earlier write under another callback. */
        cache_page(0, 0x55, true);
        // The counter keeps running from row to row, so it is compared with its value just before
        // the write.
        const orv_uint64_t syncs = orv_fs_client_opstats_exported.op__sync;
        ASSERT_EQ(write(P + 50, 100, data.data(), r.cb), ORV_OK) << r.cb;
        if (r.cb == RO) {
            EXPECT_GT(orv_fs_client_opstats_exported.op__sync, syncs) << "dirty pages are written back first";
            EXPECT_FALSE(page_state(0).present) << "and the cached pages dropped";
        }
        /* The partial page goes as the byte range: nothing is read. */
        EXPECT_TRUE(reads.empty()) << r.cb;
        /* Under a read-only callback the dirty page went to storage first. */
        const std::vector<range> want_ro{{0, P}, {P + 50, 100}}, want{{P + 50, 100}};
        // In the RW and NONE rows the log holds just the caller's 100 bytes, which shows that the
        // dirty page 0 was not sent along.
        EXPECT_EQ(writes, r.cb == RO ? want_ro : want) << r.cb;
        if (r.cb == RO) {
            EXPECT_EQ(store[0], 0x55) << "the dirty page's bytes were stored";
        }
        EXPECT_EQ(std::vector<orv_uint8_t>(store.begin() + P + 50, store.begin() + P + 150),
                  std::vector<orv_uint8_t>(data.begin(), data.begin() + 100));
        EXPECT_EQ(store[P + 49], pattern(P + 49)) << "bytes beside the range are not written";
        // Whether the page is still present is left open; it only must not pass for valid cached
        // data.
        const state s = page_state(P);
        EXPECT_FALSE(s.locked || s.uptodate || s.dirty) << r.cb << ": the written page is not kept";
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].mode, r.cap_mode);
        EXPECT_EQ(caps[0].offset, P); /* the range rounded out to pages */
        EXPECT_EQ(caps[0].length, P);
    }
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__llapi_write__dirty_data_in_ro, 1u);
    // One for each of the three rows.
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__llapi_write__write_thru, 3u);
}

TEST_F(IoWrite, AWriteOverTheLargestIoPassesOnStripeBoundaries)
{
    /* 16 dirty pages per file: the largest I/O is 8 pages, two stripes. */
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 16;
    // With 4096-byte pages the write ends at 104096. The first pass takes 7 pages to reach the
    // boundary at 8P, two full passes of 8 pages follow, and 5792 bytes remain from 24P on.
    const orv_uint64_t offset = P, length = 100000;
    struct done_t {
        int calls = 0;
        // Starts at a value other than the expected one, so a callback that never ran cannot pass
        // for success.
        orv_status_t status = 1;
    } done;
    // Built by hand because the test passes its own callback and looks into the frame afterwards.
    // The test's hold on it lasts until put.
    orv_fs_client_packed_args_t *pa = frame(offset, length, data.data(), EX);
    auto cb = [](orv_status_t status, void *arg, void *, orv_fs_client_llapi_state_t *) {
        static_cast<done_t *>(arg)->calls++;
        static_cast<done_t *>(arg)->status = status;
    };
    // With a callback the return value is only "in progress", even though the callback has already
    // run by the time the call returns. The outcome has to be taken from the callback.
    EXPECT_EQ(orv_fs_client_llapi_io_write(pa, cb, &done, nullptr), ORV_E_IN_PROGRESS);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, ORV_OK);
    EXPECT_EQ(orv_fs_client_llapi_io_write_of(pa)->length_completed, length);
    put(pa);
    EXPECT_EQ(writes, (std::vector<range>{{P, 7 * P}, {8 * P, 8 * P}, {16 * P, 8 * P}, {24 * P, offset + length - 24 * P}}));
    // The last write is left out, since it ends where the data ends and not on a boundary.
    for (size_t i = 0; i + 1 < writes.size(); i++)
        EXPECT_EQ((writes[i].offset + writes[i].length) % kStripe, 0u) << i;
    EXPECT_EQ(std::vector<orv_uint8_t>(store.begin() + offset, store.begin() + offset + length),
              std::vector<orv_uint8_t>(data.begin(), data.begin() + length));
    EXPECT_TRUE(reads.empty()) << "the last page lies past the stored length";
    EXPECT_EQ(dirty_pages(), 0) << "every pass went through";
    EXPECT_EQ(file->attribs.cached_length, offset + length);
    // Counted once per split call, not once for each of the four passes.
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__llapi_write__splitted, 1u);
}

TEST_F(IoWrite, ASignalDuringThePrereadWaitEndsTheWriteAndTheLastUserReturnsTheFrame)
{
    lengths(16 * P);
    defer_reads = true;
    // The signal is already pending when the engine starts to wait, and with the reads deferred
    // nothing else can end that wait.
    on_read = [] { send_sig(SIGKILL, current, 0); };
    const orv_uint32_t before = frames_in_flight();
    orv_fs_client_packed_args_t *pa = frame(P + 1000, 2 * P, data.data(), EX);
    // Without a callback the status comes back as the return value.
    EXPECT_EQ(orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr), 6704u);
    EXPECT_EQ(orv_fs_client_llapi_io_write_of(pa)->length_completed, 0u);
    ASSERT_EQ(pending_reads.size(), 2u) << "both pre-reads were issued before the wait";
    /* The caller is done; the pre-reads still hold the frame. */
    put(pa);
    EXPECT_EQ(frames_in_flight(), before + 1);
    EXPECT_TRUE(page_state(P).locked);
    // Clears the signal from the test's own thread, so that neither the completions nor later
    // waits on this thread see it.
    current->pending = 0;
    recalc_sigpending();
    complete_reads();
    EXPECT_EQ(frames_in_flight(), before) << "the last pre-read returned the frame";
    for (orv_uint64_t at : {P, 2 * P, 3 * P}) {
        const state s = page_state(at);
        EXPECT_FALSE(s.locked) << at / P << ": no page is left read-in-flight";
        EXPECT_FALSE(s.uptodate || s.dirty) << at / P << ": nothing of the write was copied";
    }
    EXPECT_EQ(dirty_pages(), 0);
    EXPECT_TRUE(writes.empty());
}

TEST_F(IoWrite, AFailedPrereadFailsThePassAndCopiesNothing)
{
    lengths(16 * P);
    // Page 2 lies wholly inside the write and needs no read. Its old bytes survive only if copying
    // waits until the reads of pages 1 and 3 have succeeded.
    cache_page(2 * P, 0x66, true);
    file->sys_specific.dirty_pages = 1;
    read_status = 14092;
    // Starts nonzero, so the 0 checked below must have been stored by the write.
    orv_uint64_t completed = 1;
    const orv_status_t rc = write(P + 1000, 2 * P, data.data(), EX, 0, &completed);
    EXPECT_EQ(rc, orv_fs_client_internal_convert_status(14092));
    EXPECT_EQ(completed, 0u);
    EXPECT_FALSE(page_state(P).uptodate) << "the page that failed to load is a load error";
    const state kept = page_state(2 * P);
    EXPECT_TRUE(kept.uptodate && kept.dirty && !kept.locked) << "an earlier dirty page stays";
    std::vector<orv_uint8_t> old(P, 0x66);
    EXPECT_EQ(mismatches(2 * P, P, old.data()), 0u);
    EXPECT_EQ(dirty_pages(), 1);
}

TEST_F(IoWrite, AFailedStorageWriteIsLatchedForALaterFsync)
{
    struct row {
        orv_status_t fail;
        bool latched;
    };
    for (const row &r : {row{14092, true}, row{6901, false}}) {
        forget_pages();
        lengths(16 * P);
        // Cleared for each row, or the error latched by the first would show up in the second,
        // which expects none.
        file->u.file.sync_error = 0;
        write_status = r.fail;
        // The flag sends the data to storage despite the exclusive callback. Both pages are
        // written whole, so no read comes before the failing write.
        const orv_status_t rc = write(0, 2 * P, data.data(), EX, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WRITE_THROUGH);
        EXPECT_EQ(rc, orv_fs_client_internal_convert_status(r.fail)) << r.fail;
        EXPECT_EQ(file->u.file.sync_error != 0, r.latched) << r.fail;
        EXPECT_FALSE(page_state(0).uptodate) << "the failed pages are load errors";
        EXPECT_EQ(dirty_pages(), 0);
    }
    // Two rows fail but the counter rises once, as does the postponed fsync counter.
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__llapi_write__dropped__samwrite_failure, 1u);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__postponed_fsync, 1u);
}

TEST_F(IoWrite, AFailedWriteCapabilityTouchesNoPage)
{
    lengths(16 * P);
    // The capability is obtained before any page is looked up, so its failure leaves neither a
    // page nor any I/O behind. The status reaches the caller unchanged.
    cap_status = 6713;
    EXPECT_EQ(write(P + 10, 100, data.data(), RW), 6713u);
    EXPECT_FALSE(page_state(P).present);
    EXPECT_TRUE(reads.empty() && writes.empty());
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__llapi_write__get_wcap_failure_write_through, 1u);
}

} // namespace
