/*
 * Eight threads insert printf records into a collect-first trace that a
 * collector drains and into a spill trace that a flusher spills, while a
 * ninth feeds a side buffer. A reader then re-frames the collected stream
 * and the spill file record by record: every record of every thread must
 * be there, whole and in its thread's order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_tmpdir.h"

using namespace orv_test_trace;

namespace {

constexpr int kThreads = 8;
// With 8 threads and at least 80 bytes a record this makes 960000 bytes or more, far beyond the
// buffers created below, so they must be drained while the inserts run.
constexpr orv_uint32_t kPerThread = 1500;
constexpr orv_uint32_t kCollected = 40, kSpilled = 41, kSide = 42;

std::string payload(orv_uint32_t thread, orv_uint32_t seq)
{
    // Depends on nothing but thread and seq, so the reader can work out the same text again.
    // Lengths run from 0 to 40: thread 3, seq 30 gives (21 + 30) % 41 = 10 times 'h'.
    return std::string((thread * 7 + seq) % 41, (char)('a' + (seq + thread) % 26));
}

/* A printf record (thread, seq, text), built as the printf writer lays it out. */
std::vector<orv_uint8_t> make_record(orv_uint32_t thread, orv_uint32_t seq)
{
    std::string text = payload(thread, seq);
    // Counts the NUL and rounds up to whole words: 3 characters take one word, 4 take two.
    orv_uint32_t text_words = (orv_uint32_t)(text.size() + 1 + 3) / 4;
    orv_uint32_t count = 2 + text_words;
    // The zero fill supplies the NULs and padding that the copies below leave out.
    std::vector<orv_uint8_t> r(orv_trace_printf_t_get_size(count), 0);
    orv_uint32_t code = (ORV_TRACE_CODE_PRINTF << 24) | (35 << 16) | 1;
    orv_uint32_t fmt = orv_trace_printf_format(ORV_TRACE_ARG_UINT32, ORV_TRACE_ARG_UINT32, ORV_TRACE_ARG_STRING);
    memcpy(r.data(), &code, 4);
    memcpy(r.data() + 24, &count, 4);
    memcpy(r.data() + 28, &fmt, 4);
    memcpy(r.data() + 32, "stress.cc", 9);
    memcpy(r.data() + 68, &thread, 4);
    memcpy(r.data() + 72, &seq, 4);
    memcpy(r.data() + 76, text.data(), text.size());
    return r;
}

/* Checks every record of data; returns the number of records per thread. */
void check_stream(const std::vector<orv_uint8_t> &data, const char *what)
{
    // A fatal assertion leaves just this function, so the caller still goes on to its next stream.
    bool ok = false;
    std::vector<frame> fs = frames(data, &ok);
    ASSERT_TRUE(ok) << what << ": the stream does not frame";
    std::vector<orv_uint32_t> next(kThreads, 0);
    for (const frame &f : fs) {
        if (f.type == ORV_TRACE_CODE_TRACE)
            continue;
        ASSERT_EQ(f.type, ORV_TRACE_CODE_PRINTF) << what;
        orv_uint32_t thread = u32_at(data, f.offset + 68), seq = u32_at(data, f.offset + 72);
        // Must come before thread is used as an index into next.
        ASSERT_LT(thread, (orv_uint32_t)kThreads) << what;
        ASSERT_EQ(seq, next[thread]) << what << ": thread " << thread << " lost or reordered a record";
        std::string text((const char *)data.data() + f.offset + 76);
        ASSERT_EQ(text, payload(thread, seq)) << what << ": a torn record";
        next[thread]++;
    }
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(next[t], kPerThread) << what << ": thread " << t;
}

class TraceStress : public Fixture {
protected:
    orv_test_tmpdir tmp;
};

TEST_F(TraceStress, InsertsCollectsAndSpillsLoseNothing)
{
    std::string file = tmp.file("stress.tr");
    orv_trace_params_t c = collect_first(kCollected, 65536), s = spill(kSpilled, 8192, file), side = circular(kSide, 4096);
    ASSERT_EQ(orv_trace_create(&c, nullptr), ORV_OK);
    ASSERT_EQ(orv_trace_create(&s, nullptr), ORV_OK);
    ASSERT_EQ(orv_trace_create(&side, nullptr), ORV_OK);

    std::atomic<int> running{kThreads};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it while earlier threads run.
        threads.emplace_back([&, t] {
            for (orv_uint32_t seq = 0; seq < kPerThread; seq++) {
                std::vector<orv_uint8_t> r = make_record((orv_uint32_t)t, seq);
                orv_status_t st;
                // A full buffer is expected here, and the thread retries until the collector has
                // made room. The spill insert below has no retry, so an overflow there counts as a
                // failure.
                while ((st = orv_trace_insert(kCollected, r.data(), (orv_uint32_t)r.size())) == ORV_E_TRACE_OVERFLOW)
                    std::this_thread::yield();
                if (st != ORV_OK || orv_trace_insert(kSpilled, r.data(), (orv_uint32_t)r.size()) != ORV_OK)
                    failed = true;
            }
            // Reached even after a failed insert; otherwise the loops that wait for zero would not
            // end.
            running--;
        });
    }
    std::thread side_feeder([&] {
        std::vector<orv_uint8_t> r = record(64, 1);
        while (running > 0) {
            (void)orv_trace_insert_side(kSide, r.data(), 64, 0);
            orv_trace_wakeup_side_data_insertion_thread();
            std::this_thread::yield();
        }
    });
    std::thread flusher([&] {
        while (running > 0) {
            if (orv_trace_flush(kSpilled) != ORV_OK)
                failed = true;
            std::this_thread::yield();
        }
    });
    std::vector<orv_uint8_t> stream;
    std::thread collector([&] {
        std::vector<orv_uint8_t> buf(4096);
        orv_uint32_t flags = ORV_TRACE_COLLECT_FIRST;
        for (;;) {
            // Read before collecting. If it were read afterwards, a record inserted between an
            // empty collect and the check could be left behind.
            bool last = running == 0;
            orv_uint32_t got = 0;
            orv_status_t st = orv_trace_collect(kCollected, buf.data(), (orv_uint32_t)buf.size(), flags, &got, nullptr);
            if (st != ORV_OK)
                failed = true;
            stream.insert(stream.end(), buf.begin(), buf.begin() + got);
            flags = 0;
            // An empty read alone may mean the writers are slow, and finished writers may leave
            // more than one 4096-byte read behind, so both conditions are needed.
            if (last && got == 0)
                break;
        }
    });
    // All threads are joined before the first assertion, since returning with a joinable
    // std::thread would terminate the program. The join also makes stream ready to read here.
    for (auto &t : threads)
        t.join();
    side_feeder.join();
    flusher.join();
    collector.join();
    ASSERT_FALSE(failed.load());
    // The flusher may stop with records still buffered, so this last flush has to precede reading
    // the file.
    ASSERT_EQ(orv_trace_flush(kSpilled), ORV_OK);

    check_stream(stream, "collection");
    check_stream(read_file(file), "spill file");
}

} // namespace
