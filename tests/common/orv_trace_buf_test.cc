/* Trace buffers: creation, the three modes, collection, spills, side buffers. */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_trace_internal.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

using namespace orv_test_trace;

namespace {

// Runs trace buffers through create, insert, collect, spill, modify, resize and side-buffer calls
// and compares the bytes that come out with bytes built by hand. A typical test creates a buffer
// from a parameter block, fills it through put(), looks at its state with snapshot(), then reads
// it back with collect() or from the spill file. Inserts write the clock's time into a record, so
// expected records go through stamped() and are joined with cat(). Sizes are chosen so that the
// arithmetic decides the outcome: a dump header takes 72 bytes and a record header 24.
class TraceBuf : public Fixture {
protected:
    orv_test_tmpdir tmp;

    // Uses EXPECT, so a wrong status is reported and the test goes on; a thread started by the
    // caller can still be joined.
    static void put(orv_uint32_t id, std::vector<orv_uint8_t> rec, orv_status_t want = ORV_OK)
    {
        EXPECT_EQ(orv_trace_insert(id, rec.data(), (orv_uint32_t)rec.size()), want);
    }
    /* The buffer's state under the mutex. */
    static orv_trace_buf_t snapshot(orv_uint32_t id)
    {
        // The id must exist, since the result of the lookup is dereferenced unchecked. The copy is
        // shallow: its pointers may be compared after the unlock, but the memory behind them
        // belongs to the live buffer.
        orv_trace_lock();
        orv_trace_buf_t copy = *orv_trace_ht_find(id, ORV_FALSE);
        orv_trace_unlock();
        return copy;
    }
};

/* The bytes of a record as stamped by an insert on the fixed clock. */
std::vector<orv_uint8_t> stamped(std::vector<orv_uint8_t> rec)
{
    // The header goes through a local copy because the byte vector gives no alignment promise for
    // the struct. The record must be at least one header long; the caller's vector is untouched,
    // as rec is passed by value.
    orv_trace_rec_header_t h;
    memcpy(&h, rec.data(), sizeof(h));
    h.time = {kSecs, kNsecs};
    memcpy(rec.data(), &h, sizeof(h));
    return rec;
}

std::vector<orv_uint8_t> cat(std::initializer_list<std::vector<orv_uint8_t>> parts)
{
    std::vector<orv_uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(TraceBuf, CreateChecksParameters)
{
    struct {
        const char *what;
        orv_trace_params_t p;
        orv_status_t want;
    } cases[] = {
        {"automatic id requested", circular(0x80000005, 100), ORV_E_INVAL},
        {"size 0", circular(40, 0), ORV_E_INVAL},
        {"spill without file", spill(41, 100, ""), ORV_E_INVAL},
        {"side buffer 8193", circular(42, 100), ORV_E_INVAL},
    };
    // These two rows are finished by index, so a row added or moved above them means changing the
    // indexes too.
    cases[2].p.filename = nullptr;
    cases[3].p.side_buf_size = 8193;
    for (auto &c : cases)
        EXPECT_EQ(orv_trace_create(&c.p, nullptr), c.want) << c.what;

    orv_trace_params_t p = circular(43, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    // The block reads 8192 after the create, the largest side buffer accepted: 8193 was refused
    // above.
    EXPECT_EQ(p.side_buf_size, 8192u);
    EXPECT_EQ(orv_trace_create(&p, nullptr), ORV_E_TRACE_ID_IN_USE);
    EXPECT_EQ(orv_trace_destroy(44), ORV_E_TRACE_ID_NOT_FOUND);
}

TEST_F(TraceBuf, AutomaticIdsStartAtBit31)
{
    orv_uint32_t a = 0, b = 0;
    orv_trace_params_t p = circular(0, 100);
    ASSERT_EQ(orv_trace_create(&p, &a), ORV_OK);
    EXPECT_EQ(p.trace_id, 0x80000000u);
    // Create wrote the chosen id back into the block. Left there, 0x80000000 would count as a
    // request for an automatic id, which is refused like 0x80000005 in CreateChecksParameters; 0
    // asks for the next one.
    p.trace_id = 0;
    ASSERT_EQ(orv_trace_create(&p, &b), ORV_OK);
    EXPECT_EQ(a, 0x80000000u);
    EXPECT_EQ(b, 0x80000001u);
    orv_uint32_t count = 0, *ids = nullptr;
    ASSERT_EQ(orv_trace_list_ids(&count, &ids), ORV_OK);
    /* trace 1 (default), both automatic ones: buckets 0 then 1 */
    ASSERT_EQ(count, 3u);
    // The list follows the hash buckets, not the numbers: 0x80000001 and 1 share bucket 1, and the
    // automatic id is listed first there.
    EXPECT_EQ(ids[0], 0x80000000u);
    EXPECT_EQ(ids[1], 0x80000001u);
    EXPECT_EQ(ids[2], 1u);
    // The caller owns the id array and gives it back with its size in bytes, 4 per id, and its
    // pool.
    orv_free(ids, count * 4, ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(TraceBuf, CircularBufferKeepsNewestBytes)
{
    orv_trace_params_t p = circular(50, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r1 = record(40, 1), r2 = record(40, 2), r3 = record(40, 3);
    put(50, r1);
    put(50, r2);
    put(50, r3);
    // Three records of 40 make 120 bytes for a buffer of 100, so the third insert overwrites the
    // 20 oldest bytes and still returns ORV_OK.
    EXPECT_TRUE(snapshot(50).overflow_condition);
    orv_status_t st;
    std::vector<orv_uint8_t> got = collect(50, 200, 0, &st);
    EXPECT_EQ(st, ORV_E_TRACE_OVERFLOW);
    std::vector<orv_uint8_t> all = cat({stamped(r1), stamped(r2), stamped(r3)});
    // The loss is counted in bytes, not records: the result starts 20 bytes into r1, in the middle
    // of its header, and runs to the end of r3.
    EXPECT_EQ(got, std::vector<orv_uint8_t>(all.begin() + 20, all.end()));
    // The first collection emptied the buffer and used up the overflow report, so the second one
    // gets no bytes and ORV_OK.
    got = collect(50, 200, 0, &st);
    EXPECT_EQ(st, ORV_OK);
    EXPECT_TRUE(got.empty());
}

TEST_F(TraceBuf, OverflowedFirstCollectionStartsWithTwentyHeaders)
{
    orv_trace_params_t p = circular(51, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    for (int i = 0; i < 3; i++)
        put(51, record(40, (orv_uint8_t)i));
    orv_status_t st;
    std::vector<orv_uint8_t> got = collect(51, 4096, ORV_TRACE_COLLECT_FIRST, &st);
    EXPECT_EQ(st, ORV_E_TRACE_OVERFLOW);
    // 20 headers of 72 bytes make 1440, and the full buffer adds 100, so 1540 bytes come back. The
    // destination of 4096 leaves room for all of it.
    ASSERT_EQ(got.size(), 20 * 72u + 100);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(u32_at(got, i * 72), 0x11111111u);
        // The word at offset 8 of a header holds the flags: 3 after an overflow, against 1 for the
        // normal first collection below.
        EXPECT_EQ(u32_at(got, i * 72 + 8), 3u) << i;
    }
    /* Recovered: the next first call has one header with flags 1. */
    put(51, record(40, 9));
    got = collect(51, 4096, ORV_TRACE_COLLECT_FIRST, &st);
    EXPECT_EQ(st, ORV_OK);
    ASSERT_EQ(got.size(), 72u + 40);
    EXPECT_EQ(u32_at(got, 8), 1u);
}

TEST_F(TraceBuf, CollectFirstKeepsFirstRecords)
{
    orv_trace_params_t p = collect_first(52, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r1 = record(40, 1), r2 = record(40, 2);
    put(52, r1);
    put(52, r2);
    // 80 of the 100 bytes are taken, and 40 more would need 120. In this mode the new record is
    // refused and the inserter is told.
    put(52, record(40, 3), ORV_E_TRACE_OVERFLOW);
    orv_status_t st;
    EXPECT_EQ(collect(52, 200, 0, &st), cat({stamped(r1), stamped(r2)}));
    // What was stored is still complete, so the collection itself reports no overflow.
    EXPECT_EQ(st, ORV_OK);
}

TEST_F(TraceBuf, RecordLargerThanBufferKeepsItsTail)
{
    orv_trace_params_t p = circular(53, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto big = record(150, 7);
    // Every byte after the 24-byte header gets its own value, so a tail cut at the wrong offset
    // cannot compare equal. The highest value, 149, fits in a byte.
    for (int i = 24; i < 150; i++)
        big[i] = (orv_uint8_t)i;
    put(53, big);
    orv_trace_buf_t b = snapshot(53);
    EXPECT_EQ(b.bytes_in_use, 100u);
    // The kept tail fills the buffer exactly, so the write position is back at the start.
    EXPECT_EQ(b.bufptr, b.buf);
    orv_status_t st;
    std::vector<orv_uint8_t> s = stamped(big);
    // 150 - 100 = 50 bytes are dropped from the front, the whole record header among them.
    EXPECT_EQ(collect(53, 200, 0, &st), std::vector<orv_uint8_t>(s.begin() + 50, s.end()));
    EXPECT_EQ(st, ORV_E_TRACE_OVERFLOW);
}

TEST_F(TraceBuf, RecordAsLongAsTheBufferFitsWhole)
{
    /* In every mode: kept whole, no overflow, and a collection says 0. */
    const orv_trace_params_t kinds[] = {circular(54, 100), collect_first(55, 100)};
    // The loop variable is a copy because create takes a pointer to a block it may write to, and
    // the array is const.
    for (orv_trace_params_t p : kinds) {
        ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
        auto exact = record(100, 9);
        put(p.trace_id, exact);
        orv_trace_buf_t b = snapshot(p.trace_id);
        EXPECT_EQ(b.bytes_in_use, 100u) << p.trace_id;
        EXPECT_FALSE(b.overflow_condition) << p.trace_id;
        orv_status_t st;
        EXPECT_EQ(collect(p.trace_id, 200, 0, &st), stamped(exact)) << p.trace_id;
        EXPECT_EQ(st, ORV_OK) << p.trace_id;
    }
    /* A spill buffer spills what it holds, then takes the record whole, or
     * the tail of a longer one (it does not spill its empty buffer for
     * ever). */
    std::string file = tmp.file("exact.tr");
    orv_trace_params_t p = spill(56, 100, file);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto first = record(30, 1), exact = record(100, 2), longer = record(130, 3);
    put(56, first);
    // 30 + 100 does not fit in 100, so the 30 bytes are spilled first and the record then fills
    // the empty buffer. Nothing is lost, hence no overflow.
    put(56, exact);
    EXPECT_FALSE(snapshot(56).overflow_condition);
    // The 100 bytes held go to the file first. The buffer then keeps the last 100 of the 130
    // bytes, and the 30 lost ones set the overflow flag.
    put(56, longer);
    orv_trace_buf_t b = snapshot(56);
    EXPECT_EQ(b.bytes_in_use, 100u);
    EXPECT_TRUE(b.overflow_condition);
    ASSERT_EQ(orv_trace_flush(56), ORV_OK);
    std::vector<orv_uint8_t> d = read_file(file), t = stamped(longer);
    // One dump header, then the three spills in order: 72 + 30 + 100 + 100 = 302 bytes. The two
    // whole records end at 202, where the cut one begins.
    ASSERT_EQ(d.size(), 72u + 30 + 100 + 100);
    EXPECT_EQ(std::vector<orv_uint8_t>(d.begin() + 72, d.begin() + 202), cat({stamped(first), stamped(exact)}));
    EXPECT_EQ(std::vector<orv_uint8_t>(d.begin() + 202, d.end()), std::vector<orv_uint8_t>(t.begin() + 30, t.end()));
}

TEST_F(TraceBuf, FirstCollectionIntoTinyDestinationSkipsHeader)
{
    orv_trace_params_t p = circular(54, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r = record(40, 1);
    put(54, r);
    // The capture has to exist before the collection that logs the message.
    orv_test_log_capture cap;
    orv_status_t st;
    // 50 bytes cannot hold the 72-byte header, but they can hold the 40-byte record. The header is
    // left out, the record is delivered, and the status tells the caller that something was
    // missing.
    std::vector<orv_uint8_t> got = collect(54, 50, ORV_TRACE_COLLECT_FIRST, &st);
    EXPECT_EQ(st, ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(got, stamped(r));
    ASSERT_FALSE(cap.syslog().empty());
    EXPECT_NE(cap.syslog()[0].text.find("unable to put trace dump header to collection buffer"), std::string::npos);
}

TEST_F(TraceBuf, WaitingCollectorWakesAtThreeQuarters)
{
    orv_trace_params_t p = collect_first(55, 102400);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    // Atomic because the main thread reads it while the collector runs. The plain variables st and
    // got are read only after join().
    std::atomic<bool> done{false};
    orv_status_t st = 1;
    std::vector<orv_uint8_t> got;
    // The lambda refers to locals of this test, so it must be joined before they go. Keep ASSERT
    // checks out of the stretch up to join(): an early return would destroy a joinable
    // std::thread, which ends the process.
    std::thread collector([&] {
        got = collect(55, 4096, ORV_TRACE_COLLECT_WAIT, &st);
        done = true;
    });
    // Waits until the collector is registered as a waiter. Without this the inserts could come
    // first and the collector might never have to wait.
    while (snapshot(55).waiters == 0)
        std::this_thread::yield();
    /* 76 records of 1000 bytes: just below 76800. */
    for (int i = 0; i < 76; i++)
        put(55, record(1000, (orv_uint8_t)i));
    // Gives the collector many chances to take the mutex and run, so that a wakeup sent too early
    // has time to show in done.
    for (int i = 0; i < 100; i++) {
        orv_trace_lock();
        orv_trace_unlock();
        std::this_thread::yield();
    }
    EXPECT_FALSE(done.load());
    EXPECT_EQ(snapshot(55).waiters, 1u);
    put(55, record(1000, 76)); /* crosses 76800 */
    collector.join();
    EXPECT_EQ(st, ORV_OK);
    ASSERT_EQ(got.size(), 4096u);
    EXPECT_EQ(got[24], 0); /* the oldest record first */
    // The wakeup comes at three quarters of 102400, which is 76800: 76 records make 76000, the
    // next makes 77000. The collector takes 4096 bytes, four whole records and 96 bytes of the
    // fifth, and the rest stays.
    EXPECT_EQ(snapshot(55).bytes_in_use, 77000u - 4096);
}

TEST_F(TraceBuf, CancelWakesWaitingCollector)
{
    orv_trace_params_t p = collect_first(56, 102400);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r = record(64, 5);
    // 64 bytes are far below the three-quarters mark of 76800, so the cancel is what ends the
    // wait.
    put(56, r);
    orv_status_t st = 0;
    std::vector<orv_uint8_t> got;
    std::thread collector([&] { got = collect(56, 4096, ORV_TRACE_COLLECT_WAIT, &st); });
    while (snapshot(56).waiters == 0)
        std::this_thread::yield();
    EXPECT_EQ(orv_trace_cancel_collect(56), ORV_OK);
    collector.join();
    EXPECT_EQ(st, ORV_E_TRACE_COLLECT_INTERRUPTED);
    // An interrupted collector still hands over what the buffer held.
    EXPECT_EQ(got, stamped(r));
    /* The stop is spent: the next collection is normal. */
    got = collect(56, 4096, 0, &st);
    EXPECT_EQ(st, ORV_OK);

    std::string sfile = tmp.file("s.tr");
    orv_trace_params_t s = spill(57, 100, sfile);
    ASSERT_EQ(orv_trace_create(&s, nullptr), ORV_OK);
    // Spill buffers cannot be collected, so both cancelling and collecting are refused as invalid.
    EXPECT_EQ(orv_trace_cancel_collect(57), ORV_E_INVAL);
    EXPECT_EQ(collect(57, 100, 0, &st).size(), 0u);
    EXPECT_EQ(st, ORV_E_INVAL);
}

TEST_F(TraceBuf, UnbufferedSpillWritesHeaderThenEveryRecord)
{
    std::string file = tmp.file("nb.tr");
    orv_trace_params_t p = spill(60, 4096, file);
    p.spill_non_buf = ORV_TRUE;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    orv_trace_params_t got;
    ASSERT_EQ(orv_trace_get_params(60, &got), ORV_OK);
    // The 4096 bytes asked for are not used: an unbuffered trace reports a size of 16.
    EXPECT_EQ(got.size_in_bytes, 16u);
    // The dump header is in the file as soon as the trace is created, before the first record.
    EXPECT_EQ(read_file(file).size(), 72u);
    auto r = record(40, 1);
    put(60, r);
    std::vector<orv_uint8_t> data = read_file(file);
    // No flush is needed: the insert itself brought the file to 72 + 40 bytes.
    ASSERT_EQ(data.size(), 112u);
    EXPECT_EQ(u32_at(data, 0), 0x11111111u);
    EXPECT_EQ(std::vector<orv_uint8_t>(data.begin() + 72, data.end()), stamped(r));
}

TEST_F(TraceBuf, SpillRotatesAndReplacesArchive)
{
    std::string file = tmp.file("r.tr"), archive = tmp.file("r.tr.archive");
    // An archive is put in place beforehand, so that the first rotation has to replace a file that
    // already exists.
    FILE *f = fopen(archive.c_str(), "w");
    fputs("old archive", f);
    fclose(f);
    orv_trace_params_t p = spill(61, 100, file);
    p.spill_max_size = 150;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    std::vector<std::vector<orv_uint8_t>> recs;
    for (int i = 0; i < 5; i++) {
        recs.push_back(record(50, (orv_uint8_t)i));
        put(61, recs.back());
    }
    /* Third insert spilled r0 r1 (72+100 > 150: rotated); fifth spilled
     * r2 r3 into the new file (172 again: rotated again). */
    ASSERT_EQ(orv_trace_flush(61), ORV_OK);
    std::vector<orv_uint8_t> arch = read_file(archive), cur = read_file(file);
    ASSERT_EQ(arch.size(), 172u);
    EXPECT_EQ(u32_at(arch, 0), 0x11111111u);
    // The second rotation replaced the first archive as well, so r0 and r1 are gone and the
    // archive holds r2 and r3.
    EXPECT_EQ(std::vector<orv_uint8_t>(arch.begin() + 72, arch.end()), cat({stamped(recs[2]), stamped(recs[3])}));
    // The flush starts a new file with its own header: 72 + 50 = 122, which stays under the limit
    // of 150, so it is not rotated.
    ASSERT_EQ(cur.size(), 122u);
    EXPECT_EQ(std::vector<orv_uint8_t>(cur.begin() + 72, cur.end()), stamped(recs[4]));
}

TEST_F(TraceBuf, RotationFailures)
{
    orv_test_log_capture cap;
    /* The archive cannot be written: the spill file starts over. */
    std::string file = tmp.file("a.tr");
    orv_trace_params_t p = spill(62, 100, file);
    p.spill_max_size = 140;
    p.append_to_file = ORV_TRUE;
    std::string bad_archive = tmp.file("missing/dir/a.arch");
    // The field is a non-const pointer, hence the cast. The characters belong to bad_archive,
    // which lives to the end of the test.
    p.filename_archive = const_cast<char *>(bad_archive.c_str());
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r0 = record(100, 0), r1 = record(30, 1);
    put(62, r0);
    put(62, r1); /* spills r0 (172 bytes), cannot archive, truncates */
    EXPECT_EQ(read_file(file).size(), 0u);
    ASSERT_EQ(orv_trace_flush(62), ORV_OK);
    std::vector<orv_uint8_t> d = read_file(file);
    // The truncated file stays empty until the next spill, which writes a header again: 72 + 30 =
    // 102, below the limit of 140.
    ASSERT_EQ(d.size(), 102u);
    EXPECT_EQ(std::vector<orv_uint8_t>(d.begin() + 72, d.end()), stamped(r1));

    /* The spill file cannot be opened again: the buffer goes on circular. */
    std::string dir = tmp.file("gone");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string file2 = dir + "/b.tr";
    orv_trace_params_t q = spill(63, 100, file2);
    // The header alone is longer than 10 bytes, so the first spill is bound to trigger a rotation.
    q.spill_max_size = 10;
    ASSERT_EQ(orv_trace_create(&q, nullptr), ORV_OK);
    put(63, r0);
    // With the file and its directory gone, the rotation has nowhere to create the file again, and
    // the flush fails.
    ASSERT_EQ(unlink(file2.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_NE(orv_trace_flush(63), ORV_OK);
    orv_trace_params_t now;
    ASSERT_EQ(orv_trace_get_params(63, &now), ORV_OK);
    EXPECT_TRUE(now.wrap_when_full);
    EXPECT_FALSE(now.spill_when_full);
    // 300 bytes go into a buffer of 100, and put() expects ORV_OK for each record: old bytes are
    // overwritten and no spill is tried.
    for (int i = 0; i < 5; i++)
        put(63, record(60, (orv_uint8_t)i));
}

TEST_F(TraceBuf, PregoSpillAfterPartialWriteKeepsOrder)
{
    ASSERT_EQ(orv_trace_prego(tmp.path().c_str(), "p", 0), ORV_OK);
    // The fifth insert spills records 1 to 4 and brings the file to 272 bytes. The ninth needs
    // another spill, but only 28 bytes are left below 300.
    _orv_trace_set_spill_file_limits(300, 1);
    std::string file = tmp.file("order.tr");
    orv_trace_params_t p = spill(64, 200, file);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    orv_test_log_capture cap;
    std::vector<std::vector<orv_uint8_t>> recs;
    for (int i = 1; i <= 9; i++) {
        recs.push_back(record(50, (orv_uint8_t)i));
        put(64, recs.back()); /* room runs out at the ninth: no failure in prego mode */
    }
    // With the limit raised, the flush can write the 200 bytes still in the buffer.
    _orv_trace_set_spill_file_limits(100000, 1);
    ASSERT_EQ(orv_trace_flush(64), ORV_OK);
    std::vector<orv_uint8_t> d = read_file(file);
    std::vector<orv_uint8_t> head = cat({stamped(recs[0]), stamped(recs[1]), stamped(recs[2]), stamped(recs[3])});
    std::vector<orv_uint8_t> tail = cat({stamped(recs[5]), stamped(recs[6]), stamped(recs[7]), stamped(recs[8])});
    // The 28 bytes are the start of record 5. The ninth record then needs 50 bytes where 28 are
    // free, so the last 22 bytes of record 5 are overwritten, and records 6 to 9 follow whole.
    ASSERT_EQ(d.size(), 72u + 200 + 28 + 200);
    EXPECT_EQ(std::vector<orv_uint8_t>(d.begin() + 72, d.begin() + 272), head);
    std::vector<orv_uint8_t> r5 = stamped(recs[4]);
    EXPECT_EQ(std::vector<orv_uint8_t>(d.begin() + 272, d.begin() + 300),
              std::vector<orv_uint8_t>(r5.begin(), r5.begin() + 28));
    EXPECT_EQ(std::vector<orv_uint8_t>(d.begin() + 300, d.end()), tail);
}

TEST_F(TraceBuf, ModifyKeepsOrReplacesContents)
{
    std::string file = tmp.file("m.tr");
    orv_trace_params_t p = spill(65, 1000, file);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    put(65, record(40, 1));
    p.append_to_file = ORV_TRUE;
    ASSERT_EQ(orv_trace_modify(&p, nullptr), ORV_OK);
    // A change that leaves the size alone keeps the buffer and its 40 bytes; the new size below
    // brings an empty one.
    EXPECT_EQ(snapshot(65).bytes_in_use, 40u);
    p.size_in_bytes = 2000;
    ASSERT_EQ(orv_trace_modify(&p, nullptr), ORV_OK);
    EXPECT_EQ(snapshot(65).bytes_in_use, 0u);
    /* A missing id is created, with 102400 bytes when no size is given. */
    orv_trace_params_t q = circular(66, 0);
    ASSERT_EQ(orv_trace_modify(&q, nullptr), ORV_OK);
    EXPECT_EQ(snapshot(66).params.size_in_bytes, 102400u);
}

TEST_F(TraceBuf, ResizeCollectsIntoCaller)
{
    orv_trace_params_t p = circular(67, 200);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r1 = record(60, 1), r2 = record(60, 2);
    put(67, r1);
    put(67, r2);
    /* A destination too small for the 120 bytes held: 22, and the buffer
     * keeps its size and both records. */
    std::vector<orv_uint8_t> data(119);
    // Both outputs start at a value the call must change, so the zeros expected below prove that
    // they were written.
    orv_uint32_t got = 1;
    orv_status_t cst = 1;
    EXPECT_EQ(orv_trace_resize(67, 400, data.data(), 119, ORV_FALSE, &got, nullptr, &cst), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(cst, ORV_OK);
    orv_trace_buf_t b = snapshot(67);
    EXPECT_EQ(b.params.size_in_bytes, 200u);
    EXPECT_EQ(b.bytes_in_use, 120u);
    /* Room for exactly what it holds: collected, then resized empty. */
    data.assign(120, 0);
    EXPECT_EQ(orv_trace_resize(67, 400, data.data(), 120, ORV_FALSE, &got, nullptr, &cst), ORV_OK);
    EXPECT_EQ(got, 120u);
    EXPECT_EQ(data, cat({stamped(r1), stamped(r2)}));
    b = snapshot(67);
    EXPECT_EQ(b.params.size_in_bytes, 400u);
    EXPECT_EQ(b.bytes_in_use, 0u);
    put(67, r1);
    data.assign(100, 0);
    // A destination larger than the contents is fine, and so is a new size equal to the old one.
    // 60 of the 100 bytes are filled.
    EXPECT_EQ(orv_trace_resize(67, 400, data.data(), 100, ORV_FALSE, &got, nullptr, &cst), ORV_OK);
    EXPECT_EQ(std::vector<orv_uint8_t>(data.begin(), data.begin() + 60), stamped(r1));
    EXPECT_EQ(orv_trace_resize(99, 400, nullptr, 0, ORV_FALSE, &got, nullptr, &cst), ORV_E_TRACE_ID_NOT_FOUND);
}

TEST_F(TraceBuf, SideBufferRecordsReachTheBuffer)
{
    orv_trace_params_t p = circular(68, 4096);
    p.side_buf_size = 100;
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    auto r = record(60, 3);
    EXPECT_EQ(orv_trace_insert_side(69, r.data(), 60, 0), ORV_E_TRACE_ID_NOT_FOUND);
    EXPECT_EQ(orv_trace_insert_side(68, r.data(), 60, 0), ORV_OK);
    // The side buffer takes 100 bytes: 60 are used, and another 60 would need 120.
    EXPECT_EQ(orv_trace_insert_side(68, r.data(), 60, 0), ORV_E_TRACE_OVERFLOW);
    /* One byte more than the room left is refused; the room exactly is taken. */
    auto fill = record(40, 4);
    EXPECT_EQ(orv_trace_insert_side(68, record(41, 5).data(), 41, 0), ORV_E_TRACE_OVERFLOW);
    EXPECT_EQ(orv_trace_insert_side(68, fill.data(), 40, 0), ORV_OK);
    // 60 + 40 filled it exactly, so even a record that is just a header is refused.
    EXPECT_EQ(orv_trace_insert_side(68, record(24, 6).data(), 24, 0), ORV_E_TRACE_OVERFLOW);
    orv_status_t st;
    // The collection first moves waiting side records into the main buffer, in insert order. That
    // is why both come back and the count of pending bytes drops to 0.
    std::vector<orv_uint8_t> got = collect(68, 4096, 0, &st);
    EXPECT_EQ(st, ORV_OK);
    EXPECT_EQ(got, cat({stamped(r), stamped(fill)})); /* context id 0 */
    EXPECT_EQ(orv_trace_pending_side_buf_bytes.load(), 0);

    /* The side-data thread moves side records when woken. */
    EXPECT_EQ(orv_trace_insert_side(68, r.data(), 60, 0), ORV_OK);
    orv_trace_wakeup_side_data_insertion_thread();
    // The move happens on another thread at a time of its own, so the test polls until the 60
    // bytes arrive.
    while (snapshot(68).bytes_in_use == 0)
        std::this_thread::yield();
    EXPECT_EQ(snapshot(68).bytes_in_use, 60u);
}

TEST_F(TraceBuf, ClearKeepsOverflowFlag)
{
    orv_trace_params_t p = circular(70, 50);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    put(70, record(40, 1));
    put(70, record(40, 2));
    ASSERT_EQ(orv_trace_clear(70), ORV_OK);
    orv_trace_buf_t b = snapshot(70);
    EXPECT_EQ(b.bytes_in_use, 0u);
    // Clearing drops the 50 bytes but not the fact that 80 were inserted: the overflow stays on
    // record.
    EXPECT_TRUE(b.overflow_condition);
    EXPECT_EQ(orv_trace_clear(71), ORV_E_TRACE_ID_NOT_FOUND);
}

// A plain TEST, so no fixture starts tracing here. If an earlier test in the same process left it
// started, these checks would fail.
TEST(TraceBufNotStarted, OperationsReport2)
{
    orv_trace_params_t p = circular(5, 100);
    auto r = record(40, 0);
    orv_uint32_t got;
    EXPECT_EQ(orv_trace_create(&p, nullptr), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_trace_insert(5, r.data(), 40), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_trace_collect(5, r.data(), 40, 0, &got, nullptr), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_trace_flush_all_checked(), ORV_E_NOT_INITTED);
}

} // namespace
