/* logsift's reading and framing of trace files, their dump headers and the
 * record line head, run as a process. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_version.h"
#include "tests/utils/trace/orv_logsift_test_util.h"

using namespace orv_test_logsift;

namespace {

// Builds small traces, damages them at chosen bytes and checks what logsift prints when it looks
// for record boundaries, reads the dump header or formats the start of a line. A test gets the
// file's bytes back from write_trace, edits them, stores them with write_file, then calls run()
// and counts exact texts in the output. The comint records made here take 48 bytes, and offsets in
// framing messages start after the dump header, so four good records put a loss at 4 * 48 = 192.
// Counts of "raming" and "arning" leave out the first letter to match it in either case.
class LogsiftFraming : public Logsift {
protected:
    std::string version_line() const { return std::string("logsift and trace version: ") + orv_version_bytes + "\n"; }
    /* A comint record of an unknown layout: it cannot be sized. */
    static bytes corrupt() { return comint_status(8, ORV_OK, 150, 0, 9); }
};

TEST_F(LogsiftFraming, WritersFileDecodesQuietly)
{
    write_trace("t.bin", comint_run(3));
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, version_line()), 1u);
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 3u);
    EXPECT_EQ(count(r.out, "raming"), 0u);
    EXPECT_EQ(r.err, "");
}

TEST_F(LogsiftFraming, GarbageBeforeTheFirstRecord)
{
    bytes data = write_trace("t.bin", comint_run(5));
    // The three bytes go between the dump header and the first record, so the warning must say 3,
    // not 3 plus the header's size.
    data.insert(data.begin() + (long)header_size(), {0xEE, 0xEE, 0xEE});
    write_file("t.bin", data);
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "raming"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Warning: framing initially acquired 3 bytes past t.bin:0\n"), 1u);
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 5u);
}

TEST_F(LogsiftFraming, LostFramingAbandonsOrIsReacquired)
{
    std::vector<bytes> recs = comint_run(4);
    // The bad record takes bytes 192 to 239, between four good records and three more. Without -R
    // the last three must stay undecoded, hence the count of 4 below.
    recs.push_back(corrupt());
    for (bytes &r : comint_run(3))
        recs.push_back(r);
    write_trace("t.bin", recs);
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 4u);
    EXPECT_EQ(count(r.out, "unable to confirm handler 46: type code 46 implies module 'comint' but size 0 less than 4\n"),
              1u);
    EXPECT_EQ(count(r.out, "Framing lost after 4 recs total\n"), 1u);
    const std::string lost = "Error: framing lost at 192 bytes from t.bin:0\n       abandoning the rest of the trace\n";
    // Asserted first because the subtraction that follows is unsigned and would wrap on output
    // shorter than the text.
    ASSERT_GE(r.out.size(), lost.size());
    EXPECT_EQ(r.out.substr(r.out.size() - lost.size()), lost) << "nothing follows the abandonment";

    /* Two good records acquire framing at the start; the search after the
     * loss steps 4 bytes at a time. */
    r = run({"-R", "--num-verify=2", "t.bin"});
    // All 4 + 3 good records print now: the search passes the 48 bytes of the bad record and
    // resumes at 192 + 48 = 240.
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 7u);
    EXPECT_EQ(count(r.out, "Warning: trying to reacquire framing at 192 bytes from t.bin:0\n"), 1u);
    EXPECT_EQ(count(r.out, "Warning: framing reacquired 240 bytes past t.bin:0\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Error: framing lost"), 0u);
}

TEST_F(LogsiftFraming, SearchStepsByReacquireLevel)
{
    /* 5 bytes of damage put the rest off the 4-byte grid: after an
     * acceptance -R searches in steps of 4 and never meets it, -RR keeps
     * steps of 1. */
    bytes data = write_trace("t.bin", comint_run(6));
    // Three records fill bytes 0 to 143, so the next good one starts at 144 + 5 = 149. As 48 is a
    // multiple of 4, the records after it are just as far off the grid, and a longer trace would
    // not help the -R search.
    data.insert(data.begin() + (long)(header_size() + 3 * 48), 5, 0xEE);
    write_file("t.bin", data);
    run_result r = run({"-R", "--num-verify=2", "t.bin"});
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 3u);
    EXPECT_EQ(count(r.out, "framing reacquired"), 0u);
    for (const char *level : {"-RR", "-RRR"}) {
        r = run({level, "--num-verify=2", "t.bin"});
        EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 6u) << level;
        EXPECT_EQ(count(r.out, "Warning: framing reacquired 149 bytes past t.bin:0\n"), 1u) << level << r.out;
    }
}

TEST_F(LogsiftFraming, RecordLimitAndCutShortEnd)
{
    bytes data = write_trace("t.bin", comint_run(7));
    run_result r = run({"-n", "5", "t.bin"});
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 5u);

    // This leaves the seventh record 38 of its 48 bytes, too few to be printed as a record.
    data.resize(data.size() - 10);
    write_file("cut.bin", data);
    r = run({"cut.bin"});
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 6u);
    EXPECT_EQ(count(r.out, "\n"), 7u) << "the version line and six records, nothing about the lost bytes";
}

TEST_F(LogsiftFraming, ShortAndHeaderOnlyFiles)
{
    bytes rec = comint_status(8, ORV_OK);
    // Ten bytes hold neither a whole dump header nor a whole record, yet the run must still end
    // with status 0.
    write_file("short.bin", bytes(rec.begin(), rec.begin() + 10));
    run_result r = run({"short.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "Failed to process any bytes in a 5 MB buffer, giving up\n"), 1u);

    bytes data = write_trace("empty.bin", comint_run(1));
    // Cut right after the dump header, the file has no record, but its version is still read and
    // reported, and the output must hold nothing else.
    data.resize(header_size());
    write_file("empty.bin", data);
    r = run({"empty.bin"});
    EXPECT_EQ(r.out, version_line());
}

TEST_F(LogsiftFraming, FilesAreOneStream)
{
    write_trace("a.bin", comint_run(2));
    write_trace("b.bin", {comint_status(8, ORV_OK, 200), comint_status(8, ORV_OK, 201)});
    run_result r = run({"-c", "a.bin", "b.bin"});
    // Both files bring their own dump header, so the version line comes twice, while the record
    // count runs on across them: 2 + 2 = 4.
    EXPECT_EQ(count(r.out, version_line()), 2u);
    EXPECT_EQ(count(r.out, "logsift: counted 4 records in trace file\n"), 1u);
    EXPECT_EQ(count(r.out, "raming"), 0u);
}

TEST_F(LogsiftFraming, SkipToARecordBoundary)
{
    bytes data = write_trace("t.bin", comint_run(3));
    // The padding size below is an unsigned difference, so a header longer than 100 bytes would
    // wrap it into a huge insert.
    ASSERT_LT(header_size(), 100u);
    // The fill moves the first record to file offset 100. The -s offset counts from the start of
    // the file, dump header included, unlike the offsets in the framing messages.
    data.insert(data.begin() + (long)header_size(), 100 - header_size(), 0xEE);
    write_file("t.bin", data);
    run_result r = run({"-s", "100", "t.bin"});
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 3u);
    EXPECT_EQ(count(r.out, "arning"), 0u) << r.out;
    EXPECT_EQ(count(r.out, "dump header"), 0u) << "no dump header is looked for at offset 100";
}

TEST_F(LogsiftFraming, LargeTraceSpansPasses)
{
    // 262200 * 48 is 12585600 bytes, 2688 more than 12 MiB, so the trace cannot fit in one buffer
    // of the 5 MB that the short-file message names.
    constexpr int kRecs = 262200; /* 48 bytes each: past 12 MiB */
    std::vector<bytes> recs;
    recs.reserve(kRecs);
    // Times rise without a repeat: the last record, 262199, gets second 100 + 262 = 362 and
    // nanosecond 199.
    for (int i = 0; i < kRecs; i++)
        recs.push_back(comint_status(8, ORV_OK, 100 + i / 1000, (orv_uint32_t)(i % 1000)));
    write_trace("big.bin", recs);
    run_result r = run({"-c", "big.bin"});
    EXPECT_EQ(count(r.out, "logsift: counted 262200 records in trace file\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "arning"), 0u);
}

TEST_F(LogsiftFraming, OtherVersionWarnsAndDecodes)
{
    bytes data = write_trace("t.bin", comint_run(2));
    const char *platform = "linux_x86_64";
    // The platform name is searched for in the file's bytes, so the test needs a build whose
    // version text holds this name. The assertion stops the test before the end iterator could be
    // dereferenced.
    auto at = std::search(data.begin(), data.end(), platform, platform + strlen(platform));
    ASSERT_NE(at, data.end());
    // The new name also has 12 characters and no terminator is copied, so the rest of the version
    // text and the record offsets stay as they were.
    memcpy(&*at, "other_x86_64", 12);
    write_file("t.bin", data);
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "Logsift and trace versions differ. Some data may not be parsed correctly.\n"), 1u);
    EXPECT_EQ(count(r.out, std::string("logsift version: ") + orv_version_bytes + "\ntrace version: other_x86_64"), 1u);
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 2u);
}

TEST_F(LogsiftFraming, PrintedDumpHeader)
{
    write_trace("t.bin", comint_run(1));
    run_result r = run({"-H", "t.bin"});
    EXPECT_EQ(count(r.out, "logsift and trace version"), 0u);
    EXPECT_EQ(count(r.out, "dump header 0x"), 1u);
    // Flags and platform are matched only up to their 0x, which leaves their values open; the
    // other fields are pinned to whole lines.
    for (const char *field : {"  event_code      0x11111111\n", "  endianness      0xffffffff\n", "  flags           0x",
                              "  platform        0x", "  dump_secs       1600000000\n", "  dump_nsecs      123000\n",
                              "  dump_cycles     1234605616436508552\n", "  cycles_per_sec  2400000000\n",
                              "  cycle_scalar    1\n", "  version_size    32\n"})
        EXPECT_EQ(count(r.out, field), 1u) << field << r.out;
    EXPECT_EQ(count(r.out, std::string("  version         ") + orv_version_bytes + "\n"), 1u);
}

TEST_F(LogsiftFraming, NoDumpHeaderGetsADummy)
{
    write_file("raw.bin", concat(comint_run(2)));
    run_result r = run({"raw.bin"});
    EXPECT_EQ(count(r.out, "Unable to read dump header: "), 1u);
    EXPECT_EQ(count(r.out, "Continuing, but may not be able to parse data.\n"), 1u);
    EXPECT_EQ(count(r.out, "Created a dummy dump header using 851937643 for cycles/second\n"), 1u);
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 2u);

    /* a header whose rate is 0 counts as none */
    bytes data = write_trace("zero.bin", comint_run(1));
    // Clears all 8 bytes of the rate. The -C option then sets the dummy header's rate in place of
    // the default that raw.bin got.
    memset(data.data() + offsetof(orv_trace_dump_header_t, cycles_per_sec), 0, 8);
    write_file("zero.bin", data);
    r = run({"-C", "1000", "zero.bin"});
    EXPECT_EQ(count(r.out, "Created a dummy dump header using 1000 for cycles/second\n"), 1u);

    /* a version field near 4 GiB: no 32-bit sum wraps it to a small header */
    data = write_trace("huge.bin", comint_run(2));
    orv_uint32_t huge = 0xFFFFFFF0u;
    // Added in 32 bits, 0xFFFFFFF0 plus a fixed part of, say, 100 bytes would give 84, which looks
    // like a plausible size. The header must be refused and both records still decoded.
    memcpy(data.data() + offsetof(orv_trace_dump_header_t, version_size), &huge, 4);
    write_file("huge.bin", data);
    r = run({"huge.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "Unable to read dump header: "), 1u);
    EXPECT_EQ(count(r.out, "COMINT: MEM_RECLAIM_ERR"), 2u) << r.out;
}

TEST_F(LogsiftFraming, LineHeadTimesAndContexts)
{
    // Three records share one time, and the last has nanoseconds one past the largest valid value,
    // 999999999.
    write_trace("t.bin", {comint_status(8, ORV_OK, 100, 5), comint_status(8, ORV_OK, 100, 5),
                          comint_status(8, ORV_OK, 100, 5), comint_status(8, ORV_OK, 101, 7),
                          comint_status(8, ORV_OK, 102, 1000000000)});
    run_result r = run({"t.bin"});
    std::vector<std::string> lines = lines_with(r.out, "COMINT: MEM_RECLAIM_ERR");
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // A repeated time prints one nanosecond later, but the step does not add up: the third record
    // shows 6 again, not 7. The invalid last time is replaced by the previous record's 101:7 plus
    // one nanosecond.
    const char *times[] = {"[100:000000005]", "[100:000000006]", "[100:000000006]", "[101:000000007]",
                           "[101:000000008]"};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(lines[i].rfind(times[i], 0), 0u) << lines[i];
    EXPECT_EQ(count(r.out, "] COMINT: MEM_RECLAIM_ERR 0x0000000000001234 line=12 "), 5u);
    EXPECT_EQ(count(r.out, "orv_logsift_format_header: invalid hdr->time 102/1000000000 "), 1u);

    r = run({"-r", "-d", "t.bin"});
    lines = lines_with(r.out, "COMINT: MEM_RECLAIM_ERR");
    ASSERT_EQ(lines.size(), 5u);
    // The second record is shown one nanosecond after the first, so its delta is 1. The bracket
    // before the delta is not pinned.
    EXPECT_NE(lines[1].find("] [0:000000001] COMINT: MEM_RECLAIM_ERR 0x0000000000001234 "), std::string::npos)
        << lines[1];

    r = run({"-q", "t.bin"});
    EXPECT_EQ(count(r.out, "] COMINT: MEM_RECLAIM_ERR line=12 "), 5u);
    EXPECT_EQ(count(r.out, "logsift: WARNING: You have specified an option (-r, -d, or -q)"), 1u);
}

} // namespace
