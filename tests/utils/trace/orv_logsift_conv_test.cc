/* logsift's number and cycle conversions, called directly. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"

namespace {

// Checks logsift's conversions with counts and texts whose results are worked out by hand.
// rate_header makes the dump header the time tests need: the cycle count dump_cycles stands for
// 100000.5 seconds, and the half second lets a test reach a carry or a borrow. The unit test and
// the names test also depend on state logsift holds itself, a loaded header and the table of code
// names, so they clear it or set it up first.
orv_trace_dump_header_t rate_header(orv_uint64_t cycles_per_sec, orv_uint64_t dump_cycles = 0, orv_uint32_t scaler = 1)
{
    orv_trace_dump_header_t h;
    memset(&h, 0, sizeof(h));
    h.dump_secs = 100000;
    h.dump_nsecs = 500000000;
    h.dump_cycles = dump_cycles;
    h.cycles_per_sec = cycles_per_sec;
    h.cycle_scaler = scaler;
    return h;
}

TEST(LogsiftConv, CyclesToAbsoluteTimeAroundTheOrderSwitch)
{
    /* Around 18446744073708 cycles, where the product leaves 64 bits:
     * one cycle later is never an earlier time. */
    constexpr orv_uint64_t kSwitch = 18446744073708ull;
    const orv_uint64_t base = 1ull << 50;
    orv_trace_dump_header_t h = rate_header(1000000000, base);
    struct {
        orv_uint64_t cycles;
        // At one cycle per nanosecond kSwitch is 18446.744073708 seconds. Cut to microseconds and
        // added to 100000.5 it gives 118447.244073, so the expected nanoseconds end in 000;
        // subtracted, it borrows and gives 81553.755927.
        orv_uint32_t secs, nsecs;
    } cases[] = {
        {base, 100000, 500000000},
        {base + 1500, 100000, 500001000},
        {base + kSwitch, 100000 + 18446 + 1, 244073000},
        {base + kSwitch + 1, 100000 + 18446 + 1, 244073000},
        {base + 1000 * kSwitch, 100000 + 18446744 + 0, 573708000},
        {base - 1500, 100000, 499999000},
        {base - kSwitch, 100000 - 18446 - 1, 755927000},
        {base - kSwitch - 1, 100000 - 18446 - 1, 755927000},
    };
    for (const auto &c : cases) {
        orv_timespec_t ts;
        orv_logsift_cc_to_abs_ts(&h, c.cycles, &ts);
        EXPECT_EQ(ts.ts_sec, c.secs) << c.cycles - base;
        EXPECT_EQ(ts.ts_nsec, c.nsecs) << c.cycles - base;
    }
    /* the carry into the seconds at exactly one second */
    orv_timespec_t ts;
    orv_logsift_cc_to_abs_ts(&h, base + 500000000, &ts);
    EXPECT_EQ(ts.ts_sec, 100001u);
    EXPECT_EQ(ts.ts_nsec, 0u);
    // A null header is accepted and gives time zero; ts still held 100001 seconds from the call
    // before.
    orv_logsift_cc_to_abs_ts(nullptr, 5, &ts);
    EXPECT_EQ(ts.ts_sec, 0u);
    EXPECT_EQ(ts.ts_nsec, 0u);
}

TEST(LogsiftConv, CyclesToMicroseconds)
{
    orv_trace_dump_header_t h = rate_header(2400000000ull);
    orv_uint64_t us = 1;
    orv_logsift_cc_to_us(&h, 2400, &us);
    EXPECT_EQ(us, 1u);
    /* 2^60 cycles: scaler x 10^6 x cycles is far past 2^64 */
    orv_logsift_cc_to_us(&h, 1ull << 60, &us);
    // The quotient, about 4.8e14, fits 64 bits though the product does not, so the expected value
    // is worked out in 128 bits.
    EXPECT_EQ(us, (orv_uint64_t)((unsigned __int128)1000000 * (1ull << 60) / 2400000000ull));
    orv_logsift_cc_to_us(nullptr, 2400, &us);
    EXPECT_EQ(us, 0u);
    /* equal counts are a whole wrap of the counter */
    h = rate_header(1000000);
    orv_logsift_cc_diff_to_us(&h, 77, 77, &us);
    EXPECT_EQ(us, ~(orv_uint64_t)0);
    orv_logsift_cc_diff_to_us(&h, 100, 300, &us);
    EXPECT_EQ(us, 200u);
    // The end lies past a wrap: 10 counts up to the maximum plus 5 make 15. The same sum for 77
    // and 77 gives the maximum expected above.
    orv_logsift_cc_diff_to_us(&h, ~(orv_uint64_t)0 - 10, 5, &us);
    EXPECT_EQ(us, 15u);
}

TEST(LogsiftConv, StrToNumAndNumToStr)
{
    struct {
        const char *text;
        orv_status_t st;
        // Checked for accepted texts only. 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1; a
        // leading 0 means octal, so 017 is 15 and 019 is refused; hexadecimal digits must be upper
        // case.
        orv_uint32_t value;
    } cases[] = {
        {"17", ORV_OK, 17},       {"0x1F", ORV_OK, 31},    {"0X10", ORV_OK, 16}, {"017", ORV_OK, 15},
        {"", ORV_OK, 0},          {"0", ORV_OK, 0},        {"0x", ORV_OK, 0},    {"4294967297", ORV_OK, 1},
        {"0x1f", ORV_E_INVAL, 0}, {"019", ORV_E_INVAL, 0}, {"1A", ORV_E_INVAL, 0}, {"-1", ORV_E_INVAL, 0},
    };
    for (const auto &c : cases) {
        orv_uint32_t v = 12345;
        EXPECT_EQ(orv_logsift_str_to_num(c.text, &v), c.st) << c.text;
        if (c.st == ORV_OK) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    char buf[4];
    orv_logsift_num_to_str(0, sizeof(buf), buf);
    EXPECT_STREQ(buf, "0");
    // Four bytes hold three digits and the terminator, so the leading digits stay and 456 is
    // dropped.
    orv_logsift_num_to_str(123456, sizeof(buf), buf);
    EXPECT_STREQ(buf, "123");
}

TEST(LogsiftConv, CyclesToTimeWithUnits)
{
    orv_logsift_free_dump_header(); /* no header: 850 cycles per microsecond */
    struct {
        // fraction is the full value in millionths of the unit, not just the part after the point:
        // 1275000 cycles are 1500 microseconds, so whole is 1 ms and fraction 1500000.
        orv_uint64_t start, end, whole, fraction;
        const char *unit;
    } cases[] = {
        {0, 850, 1, 1000000, "us"},
        {1000, 1000 + 850 * 1500, 1, 1500000, "ms"},
        {0, 850ull * 2500000, 2, 2500000, "s"},
    };
    for (const auto &c : cases) {
        orv_uint64_t whole = 0, fraction = 0;
        const char *unit = nullptr;
        orv_logsift_cycles_to_time(c.start, c.end, &whole, &fraction, &unit);
        EXPECT_EQ(whole, c.whole) << c.end;
        EXPECT_EQ(fraction, c.fraction) << c.end;
        EXPECT_STREQ(unit, c.unit) << c.end;
    }
    orv_uint64_t whole = 0, fraction = 0;
    const char *unit = nullptr;
    orv_logsift_cycles_to_time(1700, 0, &whole, &fraction, &unit);
    // whole is unsigned; the cast brings back the sign of -1700 / 850 = -2.
    EXPECT_EQ((orv_int64_t)whole, -2) << "a count that went back is negative";
    EXPECT_STREQ(unit, "us");
}

class LogsiftDefns : public orv_test_logsift::Logsift {};

TEST_F(LogsiftDefns, LaterDefinitionsWinAndNamesAreCut)
{
    ASSERT_EQ(orv_fileio_init(), ORV_OK);
    ASSERT_EQ(orv_logsift_ecode_to_string_init(), ORV_OK);
    std::string long_name(55, 'L');
    // Three forms in one file: a CRLF line, a plain line, and a name without #define whose code is
    // hexadecimal, 0x50 = 80. Code 66 appears twice to show which name is kept.
    write_text("d.defns", "#define OLD 66\r\n#define NEW 66\n" + long_name + " 0x50\n");
    EXPECT_EQ(orv_logsift_ecode_to_string_defns(path("d.defns").c_str()), ORV_OK);
    EXPECT_STREQ(orv_logsift_ecode_to_string_lookup(66), "NEW");
    EXPECT_EQ(orv_logsift_ecode_to_string_lookup(80), long_name.substr(0, 49));
    EXPECT_EQ(orv_logsift_ecode_to_string_lookup(16), nullptr);
    EXPECT_EQ(orv_logsift_ecode_to_string_defns(path("none.defns").c_str()), ORV_E_FILEIO_NO_FILE);
    orv_logsift_ecode_to_string_destroy();
    orv_fileio_shutdown();
}

} // namespace
