/* The elapsed-time and file-I/O statistics decoders: records built field
 * by field, the closing tables and their order, through logsift run as a
 * process. */
#include <string.h>

#include "common/orv_error.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_rpc.h"

using namespace orv_test_logsift;

namespace {

// The heading is matched byte for byte, so its padding counts too. The columns are 60, 7 and four
// times 15 characters wide, and 15 is what "%5d.%09d" prints: 5 for seconds, the point and 9 for
// nanoseconds.
const char kHeading[] = "Symbol                                                       Count   Average         Max"
                        "             Min             Tot            \n"
                        "------------------------------------------------------------ ------- --------------- "
                        "--------------- --------------- ---------------\n";

// Only code and elapsed time vary; the record's own time keeps the default of header(). The memset
// also clears padding, since record_of copies the struct's raw bytes.
bytes etime(orv_uint32_t module, orv_uint32_t event, orv_uint32_t secs, orv_uint32_t nsecs)
{
    orv_trace_etime_tracerec_t r;
    memset(&r, 0, sizeof(r));
    r.hdr = header(ORV_TRACE_CODE_ETIME, module, event);
    r.elapsed_time.ts_sec = secs;
    r.elapsed_time.ts_nsec = nsecs;
    return record_of(r);
}

// The bytes after the header stay zero, as these tests only need the event number to be counted.
bytes fileio(orv_uint32_t event)
{
    bytes b(32, 0);
    orv_trace_rec_header_t h = header(ORV_TRACE_CODE_FILEIO_OP, 0, event);
    memcpy(b.data(), &h, sizeof(h));
    return b;
}

/* The row of name in out ("" when none). */
std::string row(const std::string &out, const std::string &name)
{
    // Names are right-aligned in 60 columns, so a row's name ends at index 59 with a space at
    // index 60. The size test comes first because it guards line[60]. A name may have at most 60
    // characters, or 60 - name.size() wraps around and compare throws.
    for (const std::string &line : lines_with(out, name + " "))
        if (line.size() > 60 && line[60] == ' ' && line.compare(60 - name.size(), name.size(), name) == 0)
            return line;
    return "";
}

class LogsiftStats : public Logsift {};

TEST_F(LogsiftStats, ElapsedTimeTable)
{
    orv_bool_t known;
    // The expected symbols come from logsift's own lookup, so a renamed event does not break the
    // test.
    std::string sock5 = orv_logsift_etime_sock_ecode_to_name(orv_trace_event_code(1, 1, 5), &known);
    std::string sock7 = orv_logsift_etime_sock_ecode_to_name(orv_trace_event_code(1, 1, 7), &known);
    // Event 5 adds up to 1.5 + 0.5 + 1.0 = 3.0 s, which needs a carry from nanoseconds to seconds.
    // Its average is 1.0, its maximum 1.5 and its minimum 0.5.
    write_trace("t.bin", {etime(1, 5, 1, 500000000), etime(1, 5, 0, 500000000), etime(1, 5, 1, 0),
                          etime(3, 900, 0, 42), etime(1, 7, 2, 0), etime(5, 7, 0, 1)});
    run_result r = run({"--etime-detailed", "-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, kHeading), 1u) << r.out;
    char want[256];
    // After the count come pairs of seconds and nanoseconds in heading order: average, max, min,
    // total.
    snprintf(want, sizeof(want), "%60s %7d %5d.%09d %5d.%09d %5d.%09d %5d.%09d", sock5.c_str(), 3, 1, 0, 1,
             500000000, 0, 500000000, 3, 0);
    EXPECT_EQ(row(r.out, sock5), want) << r.out;
    /* a code the socket layer does not name, and one event number of two
     * modules in the first one's row */
    EXPECT_NE(row(r.out, "Code-900").find("       1     0.000000042"), std::string::npos) << r.out;
    // The average of 2 s and 1 ns is 1.0000000005 s; the half nanosecond is dropped.
    EXPECT_NE(row(r.out, sock7).find("       2     1.000000000     2.000000000     0.000000001"),
              std::string::npos)
        << r.out;
    /* one line per record with --etime-detailed, before the table */
    std::vector<std::string> detailed = lines_with(r.out, sock5 + ",");
    // The comma in the needle keeps the table row out. The lines follow the order of the records,
    // not their size.
    EXPECT_EQ(detailed, (std::vector<std::string>{sock5 + ",    1.500000000", sock5 + ",    0.500000000",
                                                  sock5 + ",    1.000000000"}));
    EXPECT_LT(r.out.find(sock5 + ","), r.out.find("Symbol"));
    EXPECT_FALSE(lines_with(r.out, "Code-900,    0.000000042").empty());
}

TEST_F(LogsiftStats, NoRecordNoTable)
{
    write_trace("t.bin", comint_run(1));
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Symbol"), std::string::npos) << r.out;
    // With -v the closing step announces itself even without records, which shows that it ran and
    // left the table out for want of data.
    r = run({"-v", "t.bin"});
    EXPECT_EQ(count(r.out, "ETIME print stats\n"), 1u);
    EXPECT_EQ(r.out.find("Symbol"), std::string::npos) << r.out;
}

TEST_F(LogsiftStats, FileIoCountsNamedFromTheDefinitions)
{
    // One value is hexadecimal and one decimal, and both ORV_TR_ and ORV_ are cut from the names.
    // Event 4 has no definition and must show as Code-4.
    write_text("t.defns", "#define ORV_TR_FOO 0x3\n#define ORV_BAR 5\n");
    write_trace("t.bin", {fileio(3), fileio(4), fileio(3), fileio(5)});
    run_result r = run({"-f", "t.defns", "t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, kHeading), 1u) << r.out;
    /* name and count only, in walk order (chain = event number) */
    std::vector<std::string> rows;
    // Six spaces in a row occur in the count rows and in the heading; the heading is dropped by
    // its word Symbol, and the line of dashes has no such run.
    for (const std::string &line : lines_with(r.out, "      "))
        if (line.find("Symbol") == std::string::npos)
            rows.push_back(line);
    EXPECT_EQ(rows, (std::vector<std::string>{"                 FOO       2", "              Code-4       1",
                                              "                 BAR       1"}))
        << r.out;
}

TEST_F(LogsiftStats, ClosingStatisticsInRegistryOrder)
{
    write_trace("t.bin", {etime(1, 5, 0, 1), fileio(3)});
    run_result r = run({"-v", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> order;
    for (const std::string &line : lines_with(r.out, "Printing stats for \"")) {
        // Takes the text between the quotes. In a line that starts with the needle and names
        // "rpc", the quotes are at 19 and 23, so the length is 23 - 19 - 1 = 3.
        size_t q = line.find('"');
        std::string name = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        if (name == "etime" || name == "fileio" || name == "rpc" || name == "lock_stat" || name == "cache")
            order.push_back(name);
    }
    // Only etime and fileio have records here; with -v the other three are announced as well.
    // Other names are skipped above, so a further decoder does not disturb this list.
    EXPECT_EQ(order, (std::vector<std::string>{"etime", "fileio", "rpc", "lock_stat", "cache"})) << r.out;
    /* the elapsed-time table comes before the file-I/O table */
    EXPECT_EQ(count(r.out, "Symbol "), 2u) << r.out;
}

} // namespace
