/*
 * The read engine end to end: a loopback file manager grants the read
 * capabilities, the storage access manager reads the simple object from
 * the loopback storage device, and the pages live in the suite's page
 * cache (128-byte units, the user build's cache unit). Storage reads are
 * recorded on their way to the manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/client/realm/orv_fs_client_io_pages_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_object_fixture.h"

namespace orv_fs_client_llapi_io_read_test {

// Runs reads through the client's read engine and checks the delivered bytes, the page states and
// the exact ranges asked of storage. ReadLoopback puts recording_read in place of the storage read
// call; it logs each range, then passes the read on, holds it back or alters its result. Tests set
// the file-level fault variables, build a Read, pass it to read() and drain the log with
// taken_reads(). Those variables are shared by all tests, so SetUp clears them. The length, 21480,
// is not a multiple of 128, so the object ends inside a unit.
constexpr orv_uint64_t kBytes = 5 * 4096 + 1000;
constexpr orv_uint64_t kUnit = 128;
// Passed as both object lengths when the callback type gives the caller no lengths to rely on.
constexpr orv_uint64_t kAll = ~0ull;
/* A simple layout's stripe is one page; a chunk covers four. */
constexpr orv_uint64_t kChunk = 4 * 4096;

/* Polls until pred holds, for a minute at most (slow, loaded machines). */
template <typename P>
bool eventually(P pred)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the clock, so one that already holds returns at once without
    // sleeping.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Span {
    orv_uint64_t offset, length;
};
// Guards reads and held_reads, which threads other than the test's may reach through
// recording_read. The fault variables are not under it; tests set them between reads.
std::mutex reads_lock;
std::vector<Span> reads; /* every storage read, in order */
/* Faults of the next reads: bytes they come back short by, and the
 * read/write length storage reports with asked-for attributes (0: none). */
orv_uint64_t short_by = 0, reported_length = 0;
/* Where the object's data ends on the device for the next reads (0: as it
 * is): a read past it comes back short. */
orv_uint64_t data_end = 0;
/* Asynchronous reads held back (readaheads) until the test lets them go. */
bool hold_async = false;
// The arguments of one storage read, kept so that it can be issued later. The pointers are stored
// as they came, so what they point to must live until release_held() runs. The deadline is not
// kept, and the late read runs without one.
struct Held {
    orv_uint32_t flags;
    const orv_uint8_t *realm;
    orv_sam_read_args_t *args;
    orv_sam_obj_sec_t *sec;
    const orv_sg_entry_t *sg;
    orv_sam_completion_t cb;
    void *arg1;
    orv_uint64_t arg2;
    orv_sam_read_res_t *res;
};
std::vector<Held> held_reads;
void release_held()
{
    std::vector<Held> hs;
    {
        std::lock_guard<std::mutex> g(reads_lock);
        // Taking the whole list under the lock and running it outside lets a callback start
        // another storage read, which locks the same mutex in recording_read.
        hs.swap(held_reads);
    }
    for (const Held &h : hs) {
        // The held read is issued synchronously and its callback is called here, so all the
        // callbacks taken have run when release_held() returns.
        orv_status_t rc = _orv_sam_read(h.flags, h.realm, h.args, h.sec, h.sg, nullptr, nullptr, nullptr, 0, h.res,
                                        nullptr, 0);
        h.cb(h.arg1, h.arg2, h.res, rc);
    }
}

// Stands in for the storage read. It logs the offset and the summed length of the scatter list,
// then takes one of three ways: park an asynchronous read, pass the call through unchanged, or
// read synchronously and alter the result.
orv_status_t recording_read(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_read_args_t *args,
                            orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg, const orv_timespec_t *deadline,
                            orv_sam_completion_t cb, void *arg1, orv_uint64_t arg2, orv_sam_read_res_t *res,
                            void *buf, orv_uint32_t len)
{
    orv_uint64_t n = 0;
    for (const orv_sg_entry_t *e = sg; e != nullptr; e = e->next)
        n += e->chunk_size;
    {
        std::lock_guard<std::mutex> g(reads_lock);
        reads.push_back({args->offset, n});
    }
    if (cb != nullptr && hold_async) {
        std::lock_guard<std::mutex> g(reads_lock);
        held_reads.push_back({flags, realm, args, sec, sg, cb, arg1, arg2, res});
        // The same answer as for a read that will complete through its callback, which
        // release_held() calls later.
        return ORV_E_IN_PROGRESS;
    }
    // Asynchronous reads pass through without faults, since the changes below need the result in
    // hand when the call returns.
    if (cb != nullptr || (short_by == 0 && reported_length == 0 && data_end == 0))
        return _orv_sam_read(flags, realm, args, sec, sg, deadline, cb, arg1, arg2, res, buf, len);
    orv_status_t rc = _orv_sam_read(flags, realm, args, sec, sg, deadline, nullptr, nullptr, 0, res, buf, len);
    // Clamped at zero because the count is unsigned: 4096 bytes read with short_by 1000 become
    // 3096, and 500 become 0.
    if (rc == ORV_OK && short_by != 0)
        res->bytes_read = res->bytes_read > short_by ? res->bytes_read - short_by : 0;
    // With data_end at 5000, a read at 4096 keeps at most 904 bytes, and a read starting at 5000
    // or later keeps none.
    if (rc == ORV_OK && data_end != 0)
        res->bytes_read = std::min(res->bytes_read, data_end > args->offset ? data_end - args->offset : 0);
    // A length is reported only when the engine asked for attributes and the result has a set to
    // hold them.
    if (rc == ORV_OK && reported_length != 0 && args->get_attributes != nullptr && res->attributes != nullptr) {
        orv_sm_attr_set_t *a = res->attributes;
        // The set can arrive without its common part, which is then obtained here and left
        // attached to the result.
        if (a->u.obj.common.v1 == nullptr) {
            EXPECT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&a->u.obj.common.v1));
        }
        a->u.obj.common_vers = 1;
        a->u.obj.common.v1->rsrc_length = reported_length;
        a->u.obj.common.v1->valid_attrs |= 0x8;
    }
    return rc;
}

// Fixture for the read tests: a patterned object of kBytes, a page cache, and recording_read
// installed as the storage read. Tests describe a request in a Read and get a Result back, or call
// frame() themselves when they need the packed arguments.
class ReadLoopback : public orv_fs_client_object_fixture {
protected:
    orv_test_io_page_cache cache;

    void SetUp() override
    {
        if (!start_object(kBytes))
            return;
        // Both lengths start at the object's real size; tests that need local data past storage
        // lower or raise them.
        set_lengths(kBytes, kBytes);
        mount.mp.readahead_max_size = 64 * 1024;
        orv_fs_client_sam_ops_t ops{};
        ops.read = recording_read;
        orv_fs_client_sam_set_ops(&ops);
        // The log and fault settings are globals, so whatever an earlier test left must go before
        // this one starts.
        reads.clear();
        short_by = reported_length = data_end = 0;
        hold_async = false;
        _orv_fs_client_llapi_io_read_reset_opstats();
    }
    void TearDown() override
    {
        // Holding is switched off before the release, so a read started by a released callback is
        // not parked again. Readaheads must then finish before the storage calls are restored and
        // the object is stopped.
        hold_async = false;
        release_held();
        wait_readaheads();
        orv_fs_client_sam_set_ops(nullptr);
        stop_object();
    }
    /* The lengths the orvnode's attributes hold. */
    void set_lengths(orv_uint64_t cached, orv_uint64_t stored)
    {
        // The engine may look at these attributes from another thread, so both lengths change
        // together under their lock.
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = cached;
        node->attribs.storage_length = stored;
        orv_mutex_unlock(&node->attribs.lock);
    }
    /* Until n reads are held (the capability fetch before them may
     * complete on another thread). */
    static bool wait_held(size_t n)
    {
        return eventually([n] {
            std::lock_guard<std::mutex> g(reads_lock);
            return held_reads.size() >= n;
        });
    }
    void wait_readaheads()
    {
        // The count is read under the mountpoint's lock on each poll, since a completing readahead
        // changes it from elsewhere.
        const bool none = eventually([this] {
            orv_mutex_lock(&mount.mp.mountpoint_lock);
            const orv_uint32_t n = mount.mp.readaheads_inflight;
            orv_mutex_unlock(&mount.mp.mountpoint_lock);
            return n == 0;
        });
        // A non-fatal failure, so TearDown still goes on to stop the object.
        if (!none)
            ADD_FAILURE() << "a readahead never completed";
    }

    /* One read, as the VFS worker sets it up. */
    struct Read {
        orv_uint64_t offset = 0, length = 0;
        orv_uint32_t cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_RO;
        orv_uint64_t cached = kBytes, stored = kBytes; /* what the caller passes for callbacks 1, 2, 4 */
        orv_uint64_t readahead_count = 0, readahead_offset = 0, end_of_previous_read = ~0ull;
        orv_uint32_t background = 0, timed_out = 0;
    };
    struct Result {
        orv_status_t status = -1;
        orv_uint64_t completed = 0;
        std::vector<unsigned char> buf;
        orv_uint64_t position = 0;
    };
    // Builds the packed arguments for one read. They point to *io, and *io points into out->buf,
    // so both must outlive the read. The caller gives the frame back with
    // orv_fs_client_packed_args_put.
    orv_fs_client_packed_args_t *frame(const Read &r, Result *out, orv_fs_client_sys_memio_t *io)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__READ, 0);
        pa->common.orvnodes[0] = node;
        auto *rd = orv_fs_client_llapi_io_read_of(pa);
        memset(rd, 0, sizeof(*rd));
        rd->offset = r.offset;
        rd->length = r.length;
        rd->cb_type = r.cb_type;
        // For these callback types the lengths in the Read are passed on; for others both become
        // kAll, and the engine must learn the file's end another way.
        const bool trusted = r.cb_type == 1 || r.cb_type == 2 || r.cb_type == 4;
        rd->obj_cached_length = trusted ? r.cached : kAll;
        rd->obj_storage_length = trusted ? r.stored : kAll;
        rd->readahead_count = r.readahead_count;
        rd->readahead_offset = r.readahead_offset;
        rd->end_of_previous_read = r.end_of_previous_read;
        rd->background = r.background;
        rd->timed_out = r.timed_out;
        // The 0xEE filler shows which bytes a read never touched.
        out->buf.assign(r.length, 0xEE);
        *io = {out->buf.data(), out->buf.size(), 0};
        rd->memio = io;
        return pa;
    }
    // Runs one read synchronously and collects its outcome. The completed length is copied out
    // before the frame is given back, because it lives in the frame.
    Result read(const Read &r)
    {
        Result out;
        orv_fs_client_sys_memio_t io;
        orv_fs_client_packed_args_t *pa = frame(r, &out, &io);
        out.status = orv_fs_client_llapi_io_read(pa, nullptr, nullptr, nullptr);
        out.completed = orv_fs_client_llapi_io_read_of(pa)->length_completed;
        out.position = io.position;
        orv_fs_client_packed_args_put(pa);
        // While asynchronous reads are held, a readahead cannot finish and keeps its pages, so
        // waiting here would use up the whole minute and the page check would fail.
        if (!hold_async) {
            wait_readaheads();
            EXPECT_EQ(cache.held(), 0u) << "every page is released";
        }
        return out;
    }
    /* Bytes of a read from offset that differ from the object's, over n
     * bytes from the skip-th on. */
    static size_t wrong(const Result &res, orv_uint64_t offset, orv_uint64_t n, orv_uint64_t skip = 0)
    {
        size_t bad = 0;
        // Positions count from the start of the buffer: offset 0, n 384 and skip 640 check bytes
        // 640 to 1023. The buffer must hold at least skip + n bytes.
        for (orv_uint64_t i = skip; i < skip + n; i++)
            bad += res.buf[i] != pattern(offset + i);
        return bad;
    }
    // Returns the log and empties it, so a later call shows only the reads made since this one.
    static std::vector<Span> taken_reads()
    {
        std::lock_guard<std::mutex> g(reads_lock);
        std::vector<Span> r = reads;
        reads.clear();
        return r;
    }
};

TEST_F(ReadLoopback, BytesReadBackAndASecondReadIsACacheHit)
{
    // The ranges cover a whole page, a start and end off page boundaries, a piece inside one unit,
    // the object's tail and the whole object.
    for (auto [offset, length] : {std::pair<orv_uint64_t, orv_uint64_t>{0, 4096}, {4000, 9000}, {100, 50},
                                  {kBytes - 1000, 1000}, {0, kBytes}}) {
        SCOPED_TRACE(offset);
        Result r = read({offset, length});
        ASSERT_EQ(r.status, ORV_OK);
        EXPECT_EQ(r.completed, length);
        EXPECT_EQ(r.position, length) << "the caller's position moved on by what was delivered";
        EXPECT_EQ(wrong(r, offset, length), 0u);
        EXPECT_FALSE(taken_reads().empty());
        Result again = read({offset, length});
        EXPECT_EQ(wrong(again, offset, length), 0u);
        EXPECT_TRUE(taken_reads().empty()) << "the pages stayed cached";
        // The next range overlaps this one, and pages left behind would serve it without a storage
        // read.
        cache.reset();
    }
    EXPECT_GT(orv_fs_client_llapi_io_read_opstats.cache_data__read_hit, 0u);
    EXPECT_GT(orv_fs_client_llapi_io_read_opstats.op__llapi_read, 0u);
}

TEST_F(ReadLoopback, NoChunkCrossesAMultipleOfTheEngineSizeLimit)
{
    /* Starting off a boundary, across two of them. */
    const orv_uint64_t offset = kChunk - 300;
    // The range runs from 16084 to 21480 and crosses 16384, so at least two storage reads are
    // needed.
    Result r = read({offset, kBytes - offset});
    ASSERT_EQ(r.status, ORV_OK);
    EXPECT_EQ(wrong(r, offset, kBytes - offset), 0u);
    std::vector<Span> rs = taken_reads();
    ASSERT_GE(rs.size(), 2u);
    // The first and last byte must give the same quotient: a read of 16000 to 16383 passes with 0
    // and 0, while one byte more would give 0 and 1.
    for (const Span &s : rs)
        EXPECT_EQ(s.offset / kChunk, (s.offset + s.length - 1) / kChunk) << s.offset << "+" << s.length;
}

TEST_F(ReadLoopback, TheCachedLengthBoundsWhatIsRead)
{
    struct Case {
        orv_uint64_t offset, length, cached, want;
    } cases[] = {
        {8192, 100, 8192, 0},   /* at the cached length */
        {9000, 100, 8192, 0},   /* past it */
        {8000, 1000, 8192, 192}, /* across it: the bytes below only */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        Read rq{c.offset, c.length};
        // Only the length passed with the read is lowered. The orvnode still says kBytes and the
        // device holds data there, so the bound must come from the request.
        rq.cached = c.cached;
        Result r = read(rq);
        ASSERT_EQ(r.status, ORV_OK);
        EXPECT_EQ(r.completed, c.want);
        EXPECT_EQ(wrong(r, c.offset, c.want), 0u);
        std::vector<Span> rs = taken_reads();
        if (c.want == 0) {
            EXPECT_TRUE(rs.empty()) << "no storage I/O";
        } else {
            // In the third case 8000 + 1000 passes 8192, so 192 bytes are delivered and no storage
            // read may end beyond 8192.
            for (const Span &s : rs)
                EXPECT_LE(s.offset + s.length, c.cached);
        }
    }
}

TEST_F(ReadLoopback, PagesPastTheStorageLengthAreZerosWithoutIo)
{
    /* Written locally past what storage holds: the stored length is 4096. */
    set_lengths(8192, 4096);
    Read rq{0, 8192, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 8192, 4096};
    Result r = read(rq);
    ASSERT_EQ(r.status, ORV_OK);
    EXPECT_EQ(r.completed, 8192u);
    EXPECT_EQ(wrong(r, 0, 4096), 0u);
    // The device still holds the pattern past 4096, so zeros here show that the engine filled the
    // pages itself.
    EXPECT_EQ(std::count(r.buf.begin() + 4096, r.buf.end(), 0), 4096);
    for (const Span &s : taken_reads())
        EXPECT_LE(s.offset + s.length, 4096u) << "nothing past the stored length is asked for";
    /* Wholly past it: no I/O at all. */
    cache.reset();
    // The range 5096 to 7096 lies above the stored length but below the cached length of 8192, so
    // the read is full length and all zeros.
    Result past = read({4096 + 1000, 2000, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 8192, 4096});
    EXPECT_EQ(past.status, ORV_OK);
    EXPECT_EQ(std::count(past.buf.begin(), past.buf.end(), 0), 2000);
    EXPECT_TRUE(taken_reads().empty());
}

/* A read that began before this client's own write-back raised the
 * stored length (the caller's length is from before) reads the pages from
 * storage at the orvnode's length, under either callback that trusts it. */
TEST_F(ReadLoopback, APageIsReadAtTheStoredLengthOfNowNotTheReadsStart)
{
    for (const orv_uint32_t cb : {ORV_FS_CLIENT_LLAPI_IO_CB_EX, ORV_FS_CLIENT_LLAPI_IO_CB_RO}) {
        SCOPED_TRACE(cb);
        // Without the reset, the second callback type would be served from the first one's pages
        // and never reach storage.
        cache.reset();
        set_lengths(8192, 8192);
        // The request carries a stored length of 0 while the orvnode says 8192; an engine that
        // went by the request would return zeros.
        Result r = read({0, 8192, cb, 8192, 0});
        ASSERT_EQ(r.status, ORV_OK);
        EXPECT_EQ(r.completed, 8192u);
        EXPECT_EQ(wrong(r, 0, 8192), 0u) << "the stored bytes, not zeros";
    }
}

TEST_F(ReadLoopback, WithoutACallbackCleanPagesAreReadAgainAndNotKept)
{
    std::vector<orv_uint8_t> stale(kUnit, 0xAA), mine(kUnit, 0xD1);
    for (orv_uint64_t at = 0; at < 512; at += kUnit)
        cache.put(node, at, stale.data(), false);
    cache.put(node, 512, mine.data(), true); /* this client's own dirty data stands */
    Result r = read({0, 1024, ORV_FS_CLIENT_LLAPI_IO_CB_NONE});
    ASSERT_EQ(r.status, ORV_OK);
    EXPECT_EQ(wrong(r, 0, 512), 0u) << "the clean pages came from storage";
    // The dirty unit covers 512 to 639 and must reach the caller as it is, though the units on
    // both sides come from storage.
    EXPECT_EQ(std::count(r.buf.begin() + 512, r.buf.begin() + 640, 0xD1), 128);
    EXPECT_EQ(wrong(r, 0, 1024 - 640, 640), 0u);
    EXPECT_FALSE(taken_reads().empty());
    EXPECT_EQ(cache.cached(node), 1u) << "only the dirty page is left";
    EXPECT_EQ(cache.state(node, 512), (int)orv_test_io_page::DIRTY);
    /* The stored length comes back with the data and ends the read there. */
    reported_length = kBytes;
    // This callback type sends kAll for both lengths, so the end comes from the length reported
    // with the data: 100 of the 1000 bytes exist.
    Result tail = read({kBytes - 100, 1000, ORV_FS_CLIENT_LLAPI_IO_CB_NONE});
    ASSERT_EQ(tail.status, ORV_OK);
    EXPECT_EQ(tail.completed, 100u);
    EXPECT_EQ(wrong(tail, kBytes - 100, 100), 0u);
}

TEST_F(ReadLoopback, TilingWidensTheReadUnlessItStaysInThePreviousReadsTile)
{
    mount.mp.tile_size = 8192;
    struct Case {
        const char *what;
        orv_uint64_t end_of_previous_read, readahead_offset;
        Span want;
    } cases[] = {
        {"a new tile", 20000, 0, {0, 8192}},
        {"inside the previous read's tile", 150, 0, {128, 256}},
        {"inside it, but readahead_offset 1", 150, 1, {0, 8192}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read rq{200, 100};
        rq.end_of_previous_read = c.end_of_previous_read;
        rq.readahead_offset = c.readahead_offset;
        Result r = read(rq);
        ASSERT_EQ(r.status, ORV_OK);
        EXPECT_EQ(r.completed, 100u);
        EXPECT_EQ(wrong(r, 200, 100), 0u);
        std::vector<Span> rs = taken_reads();
        // A single storage read is required, so its offset and length describe the whole widened
        // range.
        ASSERT_EQ(rs.size(), 1u);
        EXPECT_EQ(rs[0].offset, c.want.offset);
        EXPECT_EQ(rs[0].length, c.want.length);
        cache.reset();
    }
}

TEST_F(ReadLoopback, ReadaheadFollowsTheReadOnlyWhenNoneIsInFlightAndItStartsPastTheRead)
{
    struct Case {
        const char *what;
        orv_uint64_t readahead_offset;
        orv_uint16_t in_flight;
        bool started;
    } cases[] = {
        {"after the read", 4096, 0, true},
        {"inside the read", 2048, 0, false},
        {"another in flight", 4096, 1, false},
        {"at the cached length", kBytes + 100, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set by hand to stand for a readahead already running. No real one exists, so the count
        // must still read the same afterwards.
        node->u.file.readaheads = c.in_flight;
        Read rq{0, 4096};
        rq.readahead_offset = c.readahead_offset;
        rq.readahead_count = 8192;
        const orv_uint64_t before = orv_fs_client_llapi_io_read_opstats.cache_data__readahead;
        Result r = read(rq);
        ASSERT_EQ(r.status, ORV_OK);
        wait_readaheads();
        std::vector<Span> rs = taken_reads();
        ASSERT_FALSE(rs.empty());
        // The request itself takes one storage read, so a second entry in the log is the
        // readahead.
        EXPECT_EQ(rs.size() > 1, c.started);
        if (c.started) {
            EXPECT_EQ(rs.back().offset, 4096u);
            EXPECT_EQ(rs.back().length, 8192u);
            // The counter goes up by pages, not by readaheads: 8192 / 128 is 64.
            EXPECT_EQ(orv_fs_client_llapi_io_read_opstats.cache_data__readahead - before, 8192 / kUnit);
            // The last unit of the readahead, at 12160, shows that the whole range was loaded.
            EXPECT_EQ(cache.state(node, 4096 + 8192 - kUnit), (int)orv_test_io_page::CLEAN);
            Result ahead = read({4096, 8192});
            EXPECT_EQ(wrong(ahead, 4096, 8192), 0u);
            EXPECT_TRUE(taken_reads().empty()) << "the readahead's pages serve the next read";
        }
        EXPECT_EQ(node->u.file.readaheads, c.in_flight) << "the count is back where it was";
        EXPECT_EQ(mount.mp.readaheads_inflight, 0u);
        node->u.file.readaheads = 0;
        cache.reset();
    }
}

TEST_F(ReadLoopback, NoReadaheadStartsWhileOneIsInFlight)
{
    // Only reads with a callback are held, so the requests themselves still complete while their
    // readahead waits.
    hold_async = true;
    Read first{0, 4096};
    first.readahead_offset = 4096;
    first.readahead_count = 4096;
    ASSERT_EQ(read(first).status, ORV_OK);
    // Waiting matters because the readahead may get to recording_read after read() has returned.
    ASSERT_TRUE(wait_held(1)) << "the readahead reached storage";
    EXPECT_EQ(node->u.file.readaheads, 1u);
    EXPECT_EQ(mount.mp.readaheads_inflight, 1u);
    EXPECT_EQ(cache.state(node, 4096), (int)orv_test_io_page::READ_IN_FLIGHT);
    // This range starts where the held readahead ends, so it needs none of the pages still in
    // flight.
    Read second{8192, 4096};
    second.readahead_offset = 12288;
    second.readahead_count = 4096;
    Result r = read(second);
    ASSERT_EQ(r.status, ORV_OK);
    EXPECT_EQ(wrong(r, 8192, 4096), 0u);
    EXPECT_EQ(held_reads.size(), 1u) << "no second readahead";
    // -1 means the cache has no page there, so the refused readahead did not leave one behind.
    EXPECT_EQ(cache.state(node, 12288), -1);
    // The callbacks run on this thread, so the counts and page states can be checked straight
    // after.
    release_held();
    EXPECT_EQ(node->u.file.readaheads, 0u);
    EXPECT_EQ(mount.mp.readaheads_inflight, 0u);
    EXPECT_EQ(cache.state(node, 4096), (int)orv_test_io_page::CLEAN);
    // read() skips this check while reads are held, so it is made here after the release.
    EXPECT_EQ(cache.held(), 0u);
}

TEST_F(ReadLoopback, ReadVerifyParityReadsWholeStripesUnlessTheFileCanChange)
{
    /* The node sees a RAID 0 layout of four pages a stripe. */
    node->attribs.layout_hdr.type = ORV_AGG_TYPE_RAID0;
    // Four components of 4096 bytes make a stripe of 16384. Only the orvnode's view changes; the
    // object on the device stays simple, so the bytes can still be compared with the pattern.
    node->attribs.layout_hdr.hdr.raid0.num_comps = 4;
    node->attribs.layout_hdr.hdr.raid0.stripe_unit = 4096;
    mount.mp.rvp = 1;
    std::vector<orv_uint8_t> mine(kUnit, 0xD1);
    struct Case {
        const char *what;
        bool dirty, mmapped;
        Span want;
        orv_uint64_t orv_fs_client_llapi_io_read_opstats_t::*counter;
    } cases[] = {
        {"whole stripe", false, false, {0, 16384}, nullptr},
        {"a dirty file", true, false, {0, 256},
         &orv_fs_client_llapi_io_read_opstats_t::op__llapi_read__rvp_disabled__dirty},
        {"a mapped file", false, true, {0, 256},
         &orv_fs_client_llapi_io_read_opstats_t::op__llapi_read__rvp_disabled__mmapped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects its counter to be exactly 1, so counts from the case before must go.
        _orv_fs_client_llapi_io_read_reset_opstats();
        // The dirty unit is in the same stripe but outside the bytes asked for, so being dirty
        // anywhere there is enough to turn whole-stripe reading off.
        if (c.dirty)
            cache.put(node, 12288, mine.data(), true);
        if (c.mmapped)
            node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_MMAPPED;
        // Bytes 100 to 150 touch units 0 and 1, which gives the 256-byte read when the stripe is
        // not read whole.
        Result r = read({100, 50});
        ASSERT_EQ(r.status, ORV_OK);
        EXPECT_EQ(wrong(r, 100, 50), 0u);
        std::vector<Span> rs = taken_reads();
        ASSERT_EQ(rs.size(), 1u);
        EXPECT_EQ(rs[0].offset, c.want.offset);
        EXPECT_EQ(rs[0].length, c.want.length);
        if (c.counter != nullptr) {
            EXPECT_EQ(orv_fs_client_llapi_io_read_opstats.*c.counter, 1u);
        }
        // The orvnode is shared by the cases, so the mapped flag must not carry over.
        node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_MMAPPED;
        cache.reset();
    }
}

TEST_F(ReadLoopback, ADirectReadFillsTheCallersPagesAndCachesNothing)
{
    /* The caller's buffer lines up with the file's units, as direct I/O
     * asks. */
    constexpr orv_uint64_t kLen = 9000, kOff = 4096 + 256;
    // File offset 4352 and buffer offset 256 are both multiples of 128, so with an aligned block
    // the units line up.
    auto *buf = static_cast<orv_uint8_t *>(aligned_alloc(kUnit, 16384));
    memset(buf, 0xEE, 16384);
    Result out;
    orv_fs_client_sys_memio_t io;
    orv_fs_client_packed_args_t *pa = frame({kOff, kLen}, &out, &io);
    // The frame holds the address of io, so assigning to io redirects the read from out's buffer
    // to the aligned one.
    io = {buf + 256, 16384 - 256, 0};
    auto *rd = orv_fs_client_llapi_io_read_of(pa);
    // Set after frame(), which zeroes the whole read area and would wipe the flag.
    rd->flags |= ORV_FS_CLIENT_LLAPI_IO_F_DIRECT_IO;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_read(pa, nullptr, nullptr, nullptr));
    EXPECT_EQ(rd->length_completed, kLen);
    size_t bad = 0;
    for (orv_uint64_t i = 0; i < kLen; i++)
        bad += buf[256 + i] != pattern(kOff + i);
    EXPECT_EQ(bad, 0u);
    // The read ends at 13352, inside a unit, so the rest of that last unit must not spill into the
    // caller's buffer.
    EXPECT_EQ(buf[256 + kLen], 0xEE) << "nothing past the request";
    EXPECT_EQ(cache.cached(node), 0u);
    EXPECT_EQ(orv_fs_client_llapi_io_read_opstats.op__llapi_read__rvp_disabled__directio, 1u);
    orv_fs_client_packed_args_put(pa);
    free(buf);
}

TEST_F(ReadLoopback, ATimedOutBackgroundReadCopiesNothing)
{
    Read rq{0, 1000};
    rq.background = 1;
    rq.timed_out = 1;
    Result r = read(rq);
    // The caller has already been told of the time-out, so the read must fail without writing to
    // its buffer.
    EXPECT_EQ(r.status, ORV_FS_CLIENT_E_SYSCALL_TIMED_OUT);
    EXPECT_EQ(r.completed, 0u);
    EXPECT_EQ(std::count(r.buf.begin(), r.buf.end(), 0xEE), 1000);
    /* Not timed out, the same background read delivers. */
    rq.timed_out = 0;
    EXPECT_EQ(wrong(read(rq), 0, 1000), 0u);
}

TEST_F(ReadLoopback, AShortReadUnderAnExclusiveCallbackIsAnIoError)
{
    /* Storage gives 1000 bytes fewer than asked. */
    short_by = 1000;
    // Storage returns 3096 of 4096 bytes although the stored length says they all exist, and under
    // an exclusive callback that is an error.
    Result r = read({0, 4096, ORV_FS_CLIENT_LLAPI_IO_CB_EX});
    EXPECT_EQ(r.status, ORV_FS_CLIENT_E_IO);
    EXPECT_EQ(std::count(r.buf.begin(), r.buf.end(), 0xEE), 4096) << "nothing was copied";
    EXPECT_EQ(cache.state(node, 0), -1) << "the failed pages were dropped";
    /* A read across a stored length inside a page: storage ends there,
     * and the page's tail is zeros, not a short read. */
    set_lengths(8192, 5000);
    short_by = 0;
    data_end = 5000;
    // 5000 lies 8 bytes into the unit starting at 4992. The device holds more data than that, so
    // data_end cuts the read to look like an object ending there.
    Result across = read({0, 8192, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 8192, 5000});
    EXPECT_EQ(across.status, ORV_OK);
    EXPECT_EQ(across.completed, 8192u);
    EXPECT_EQ(wrong(across, 0, 5000), 0u);
    // The tail of the split unit and the whole units after it add up to 3192 zero bytes.
    EXPECT_EQ(std::count(across.buf.begin() + 5000, across.buf.end(), 0), 8192 - 5000);
    // Cached pages, lengths and data_end are all put back, so the last read differs from the first
    // only in its callback type.
    cache.reset();
    set_lengths(kBytes, kBytes);
    data_end = 0;
    short_by = 1000;
    /* Under a read-only callback the same read ends where the data does. */
    Result ro = read({0, 4096, ORV_FS_CLIENT_LLAPI_IO_CB_RO});
    EXPECT_EQ(ro.status, ORV_OK);
    EXPECT_EQ(ro.completed, 4096u - 1000);
    EXPECT_EQ(wrong(ro, 0, 4096 - 1000), 0u);
}

TEST_F(ReadLoopback, AnAsynchronousReadCallsItsCallbackOnce)
{
    struct Done {
        std::atomic<int> calls{0};
        orv_status_t status = 1;
    } d;
    Result out;
    orv_fs_client_sys_memio_t io;
    orv_fs_client_packed_args_t *pa = frame({300, 9000}, &out, &io);
    auto cb = [](orv_status_t status, void *arg, void *) {
        // The status is stored before the atomic count goes up, so a thread that sees the count
        // change also sees the status.
        static_cast<Done *>(arg)->status = status;
        static_cast<Done *>(arg)->calls++;
    };
    const orv_status_t rc = orv_fs_client_llapi_io_read(pa, cb, &d, nullptr);
    // Either outcome is accepted: a read still running reports through the callback, and one
    // finished at once reports only through its return value.
    if (rc == ORV_E_IN_PROGRESS) {
        ASSERT_TRUE(eventually([&d] { return d.calls != 0; }));
        ASSERT_EQ(d.calls, 1);
        EXPECT_EQ(d.status, ORV_OK);
    } else {
        EXPECT_EQ(rc, ORV_OK);
        EXPECT_EQ(d.calls, 0) << "a read that ends at once only returns";
    }
    // The frame stays with the caller after completion, so its result is read first and the frame
    // given back last.
    EXPECT_EQ(orv_fs_client_llapi_io_read_of(pa)->length_completed, 9000u);
    EXPECT_EQ(wrong(out, 300, 9000), 0u);
    orv_fs_client_packed_args_put(pa);
}

TEST_F(ReadLoopback, APreparedListIsReadIntoItsPages)
{
    std::vector<void *> held;
    orv_fs_client_llapi_io_list_t *l = nullptr;
    for (orv_uint64_t at = 4096; at < 4096 + 1024; at += kUnit) {
        void *page = nullptr;
        orv_bool_t loaded = ORV_TRUE;
        // The lookup takes a hold on the page, kept in held until the release at the end of the
        // test.
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_page_ops.lookup(node, at, 0, &page, &loaded));
        // The pages are marked as being read before the engine gets them; the engine then moves
        // them on to clean or to a load error.
        orv_fs_client_llapi_io_page_ops.read_in_flight_from_unloaded(page);
        held.push_back(page);
        // The first unit creates the list and the other seven extend it, giving one run from 4096
        // to 5120.
        if (l == nullptr)
            ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, at, kUnit, page, 0,
                                                                   ORV_FS_CLIENT_IOLIST__READ_PAGES, 2, &l));
        else
            ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, at, kUnit, page, 0));
    }
    orv_fs_client_sys_eintr_fill(&l->eintr);
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_read_into_iolist(l, nullptr, nullptr, nullptr));
    size_t bad = 0;
    for (size_t i = 0; i < held.size(); i++) {
        EXPECT_EQ(cache.state(node, 4096 + i * kUnit), (int)orv_test_io_page::CLEAN);
        const orv_uint8_t *p = orv_fs_client_llapi_io_page_ops.address(held[i]);
        for (orv_uint64_t j = 0; j < kUnit; j++)
            bad += p[j] != pattern(4096 + i * kUnit + j);
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(orv_fs_client_llapi_io_read_opstats.op__llapi_read_into_iolist__total_bytes, 1024u);
    /* A list that does not start on its base is refused; its pages become
     * load errors. */
    orv_fs_client_llapi_io_shrink_iolist(l, nullptr, nullptr, 1000);
    // The same list is used again after shrinking. Its first page was clean a moment ago, so the
    // load error below comes from this refusal.
    EXPECT_EQ(ORV_FS_CLIENT_E_IO, orv_fs_client_llapi_io_read_into_iolist(l, nullptr, nullptr, nullptr));
    EXPECT_EQ(cache.state(node, 4096), (int)orv_test_io_page::LOAD_ERROR);
    orv_fs_client_llapi_io_putback_iolist(&l);
    // The list goes back first, then each page is released once to match its lookup.
    for (void *p : held)
        orv_fs_client_llapi_io_page_ops.release(p, 0);
}

TEST_F(ReadLoopback, AStateOutsideTheBlockFailsTheRead)
{
    Result out;
    orv_fs_client_sys_memio_t io;
    orv_fs_client_packed_args_t *pa = frame({0, 100}, &out, &io);
    // Overwrites the state that the frame came with and enters the engine directly, so its
    // handling of an unknown state is reached without starting any I/O.
    pa->state->state = 899;
    EXPECT_EQ(ORV_FS_CLIENT_E_BAD_STATE, orv_fs_client_llapi_io_read_engine(ORV_OK, pa));
    orv_fs_client_packed_args_put(pa);
}

} // namespace orv_fs_client_llapi_io_read_test
