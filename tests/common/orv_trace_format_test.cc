/*
 * The trace file format, byte for byte: dump headers, printf records and
 * the records of the common runtime, against bytes written down from the
 * documented layouts.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "common/orv_sched_trace.h"
#include "common/orv_trace_records.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_trace_format_test {

using namespace orv_test_trace;

/* Expected bytes, appended field by field in little-endian order. */
struct bytes {
    // Every builder method appends here and returns the same object, so a chain ends in .v to
    // yield the finished bytes.
    std::vector<orv_uint8_t> v;
    bytes &u8(orv_uint8_t x)
    {
        v.push_back(x);
        return *this;
    }
    bytes &u32(orv_uint32_t x)
    {
        // Shifting out the low byte first gives little-endian bytes whatever the host's order is:
        // 0x0C230007 becomes 07 00 23 0C.
        for (int i = 0; i < 4; i++)
            v.push_back((orv_uint8_t)(x >> (8 * i)));
        return *this;
    }
    bytes &u64(orv_uint64_t x)
    {
        for (int i = 0; i < 8; i++)
            v.push_back((orv_uint8_t)(x >> (8 * i)));
        return *this;
    }
    /* text, then zeros up to size bytes */
    bytes &text(const char *s, size_t size)
    {
        // size must be at least strlen(s), because size - n is unsigned and would wrap to a huge
        // fill count. A terminating NUL appears only if size is larger: "abc" in 4 gets one zero,
        // "abcd" in 8 gets four.
        size_t n = strlen(s);
        v.insert(v.end(), s, s + n);
        v.insert(v.end(), size - n, 0);
        return *this;
    }
    bytes &zeros(size_t n)
    {
        v.insert(v.end(), n, 0);
        return *this;
    }
    /* record header: event code, the fixed time, padding, context id */
    bytes &hdr(orv_uint32_t code, orv_uint64_t ctxid = 0) { return u32(code).u32(kSecs).u32(kNsecs).u32(0).u64(ctxid); }
};

// The fixed part is 48 bytes, with the flags at offset 8 and the version size at offset 44, where
// the reading tests patch them. The 22 characters of "NO VERSION INFORMATION" take a 24-byte
// version field, so that header is 72 bytes.
std::vector<orv_uint8_t> dump_header_bytes(const char *version, orv_uint32_t flags)
{
    // The size comes from the library itself, so a comparison with these bytes alone would not
    // reveal a wrong rounding; DumpHeaderVersionSizes checks the rounding against literal numbers.
    orv_uint32_t vsize = orv_trace_dump_version_size(strlen(version));
    return bytes()
        .u32(0x11111111)
        .u32(0xFFFFFFFF)
        .u32(flags)
        .u32(0)
        .u32(kSecs)
        .u32(kNsecs)
        .u64(kCycles)
        .u64(kCyclesPerSec)
        .u32(1)
        .u32(vsize)
        .text(version, vsize)
        .v;
}

class TraceFormat : public Fixture {};

TEST_F(TraceFormat, DumpHeaderWithoutVersion)
{
    // The 0xEE fill makes any padding the writer skips show up as a mismatch, since the expected
    // padding is zero.
    std::vector<orv_uint8_t> got(200, 0xEE);
    orv_uint32_t size = 0;
    ASSERT_EQ(orv_trace_dump_header_put(nullptr, got.data(), got.size(), ORV_FALSE, &size, nullptr), ORV_OK);
    ASSERT_EQ(size, 72u);
    got.resize(size);
    std::vector<orv_uint8_t> want = dump_header_bytes("NO VERSION INFORMATION", 1);
    ASSERT_EQ(want.size(), 72u);
    EXPECT_EQ(got, want);
    /* A destination one byte short is refused and left alone. */
    std::vector<orv_uint8_t> small(71, 0xEE);
    EXPECT_EQ(orv_trace_dump_header_put(nullptr, small.data(), 71, ORV_FALSE, nullptr, nullptr), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(small, std::vector<orv_uint8_t>(71, 0xEE));
}

TEST_F(TraceFormat, DumpHeaderCarriesTheRateMeasuredAtStart)
{
    // Uses the system's rate in place of the fixed kCyclesPerSec that the other header tests
    // expect.
    orv_trace_cycles_per_sec_proc = orv_trace_sys_cycles_per_sec;
    // A zero here would let the final comparison pass with no rate measured at all.
    ASSERT_NE(orv_timer_cycles_per_sec_64, 0u);
    std::vector<orv_uint8_t> got(200);
    ASSERT_EQ(orv_trace_dump_header_put(nullptr, got.data(), got.size(), ORV_FALSE, nullptr, nullptr), ORV_OK);
    orv_trace_dump_header_t hdr;
    memcpy(&hdr, got.data(), sizeof(hdr));
    EXPECT_EQ(hdr.cycles_per_sec, orv_timer_cycles_per_sec_64);
}

TEST_F(TraceFormat, DumpHeaderVersionSizes)
{
    // The size counts the NUL and then moves on to the next multiple of 8 even when it is already
    // on one: 7 characters and the NUL are exactly 8 bytes and take 16, while 22 and the NUL are
    // 23 bytes and take 24.
    struct {
        size_t len;
        orv_uint32_t version_size;
    } cases[] = {{7, 16}, {8, 16}, {15, 24}, {16, 24}, {22, 24}, {23, 32}};
    for (const auto &c : cases)
        EXPECT_EQ(orv_trace_dump_version_size(c.len), c.version_size) << c.len;
}

class TraceFormatVersion : public Fixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(TraceFormatVersion, DumpHeaderCarriesVersion)
{
    _orv_trace_set_version_string(GetParam());
    orv_trace_dump_header_t *hdr = nullptr;
    orv_uint32_t size = 0;
    // With no destination buffer the call allocates the header and hands it back through hdr. The
    // bytes are copied out before the block goes back to the main pool with the size the call
    // reported.
    ASSERT_EQ(orv_trace_dump_header_put(nullptr, nullptr, 0, ORV_FALSE, &size, &hdr), ORV_OK);
    std::vector<orv_uint8_t> got((orv_uint8_t *)hdr, (orv_uint8_t *)hdr + size);
    orv_free(hdr, size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(got, dump_header_bytes(GetParam(), 1));
    EXPECT_EQ(size % 8, 0u);
}

// 7 characters and their NUL fill 8 bytes exactly, 8 characters need a ninth; both end up with a
// 16-byte version field and a 64-byte header.
INSTANTIATE_TEST_SUITE_P(Lengths, TraceFormatVersion, ::testing::Values("7.0-abc", "8.0-abcd", "15.0-abcdefghi"));

TEST_F(TraceFormat, VersionStringIsSetOnce)
{
    // Setting the same text again must pass without a log line. A different text is refused with
    // one log line and leaves the first in place.
    orv_test_log_capture cap;
    _orv_trace_set_version_string("build 1");
    _orv_trace_set_version_string("build 1");
    EXPECT_TRUE(cap.syslog().empty());
    _orv_trace_set_version_string("build 2");
    EXPECT_STREQ(orv_trace_get_version_string(), "build 1");
    ASSERT_EQ(cap.syslog().size(), 1u);
    EXPECT_EQ(cap.syslog()[0].text, "trace: rejecting attempt to replace version string \"build 1\" with \"build 2\"\n");
}

/* A collect-first buffer that printf and typed records go into. */
class TraceRecords : public Fixture {
protected:
    static constexpr orv_uint32_t kId = 20;
    void SetUp() override
    {
        Fixture::SetUp();
        orv_trace_params_t p = collect_first(kId, 8192);
        ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    }
    // Collects without any flags, so the result is compared with records alone and no dump header
    // is expected in front of them.
    std::vector<orv_uint8_t> take()
    {
        orv_status_t st;
        std::vector<orv_uint8_t> d = collect(kId, 8192, 0, &st);
        EXPECT_EQ(st, ORV_OK);
        return d;
    }
};

TEST_F(TraceRecords, PrintfWithoutAndWithOneArgument)
{
    // The top byte of the stored code is the printf type 0x0C and the rest is the caller's value:
    // 35 is 0x23, so (35 << 16) | 7 is stored as 0x0C230007.
    orv_trace_printf("t.cc", 10, kId, (35 << 16) | 7, 0);
    orv_trace_printf("t.cc", 11, kId, (35 << 16) | 8, orv_trace_printf_format(ORV_TRACE_ARG_UINT32), 0xDEADBEEFu);
    // A printf record is 68 bytes plus 4 for each argument word, but never under 72. No argument
    // gives 68 and 4 bytes of padding; one word fills the 72 exactly.
    std::vector<orv_uint8_t> want = bytes()
                                        .hdr(0x0C230007)
                                        .u32(0)
                                        .u32(0)
                                        .text("t.cc", 32)
                                        .u32(10)
                                        .zeros(4) /* at least 72 bytes */
                                        .hdr(0x0C230008)
                                        .u32(1)
                                        .u32(2)
                                        .text("t.cc", 32)
                                        .u32(11)
                                        .u32(0xDEADBEEF)
                                        .v;
    EXPECT_EQ(take(), want);
}

TEST_F(TraceRecords, PrintfEveryArgumentKind)
{
    // The record holds this id as 24 bytes, 8 + 8 + 4 and a zero word where the struct has only
    // padding after grp.
    struct {
        orv_uint64_t dev, obj;
        orv_uint32_t grp;
    } obj_id = {0x1111111111111111ull, 0x2222222222222222ull, 0x33333333};
    orv_uint64_t mgr_id = 0x0102030405060708ull;
    orv_timespec_t ts = {7, 8};
    orv_uint8_t identity[48];
    for (int i = 0; i < 48; i++)
        identity[i] = (orv_uint8_t)(0xA0 + i);

    // Expected argument words, in order: 1 + 2 + 2 + 1 + 2 + 1 = 9.
    orv_uint32_t f1 = orv_trace_printf_format(ORV_TRACE_ARG_INT32, ORV_TRACE_ARG_INT64, ORV_TRACE_ARG_POINTER,
                                              ORV_TRACE_ARG_STRING, ORV_TRACE_ARG_STRING, ORV_TRACE_ARG_STATUS);
    orv_trace_printf("t.cc", 20, kId, 1, f1, -5, (orv_uint64_t)0x0000000100000002ull, (void *)0x1122334455667788ull,
                     "abc", "abcd", (orv_status_t)9300);
    // Expected argument words, in order: 2 + 6 + 2 + 2 + 12 + 2 = 26.
    orv_uint32_t f2 = orv_trace_printf_format(ORV_TRACE_ARG_MGR_ID, ORV_TRACE_ARG_STOR_OBJ_ID, ORV_TRACE_ARG_TIMESPEC,
                                              ORV_TRACE_ARG_STACK_S, ORV_TRACE_ARG_IDENTITY, ORV_TRACE_ARG_STRING);
    // The ids, the time and the identity are passed by address but recorded by value. A null
    // string is recorded as the text "(null)", 6 characters filled up with zeros to 8 bytes.
    orv_trace_printf("t.cc", 21, kId, 2, f2, &mgr_id, &obj_id, &ts, (void *)0x99, identity, (const char *)nullptr);

    bytes want;
    want.hdr(0x0C000001).u32(9).u32(f1).text("t.cc", 32).u32(20);
    want.u32(0xFFFFFFFB)             /* int32 */
        .u32(1)
        .u32(2)                      /* 64-bit: high word first */
        .u32(0x11223344)
        .u32(0x55667788)             /* pointer as 64-bit */
        .text("abc", 4)              /* three characters and NUL: one word */
        .text("abcd", 8)             /* four characters: two words */
        .u32(9300);                  /* status */
    want.hdr(0x0C000002).u32(26).u32(f2).text("t.cc", 32).u32(21);
    // Unlike the 64-bit integer and the pointer in the first record, this id is stored low word
    // first.
    want.u64(0x0102030405060708ull)                                          /* manager id, native */
        .u64(0x1111111111111111ull).u64(0x2222222222222222ull).u32(0x33333333).u32(0) /* object id */
        .u32(7).u32(8)                                                         /* time */
        .u64(0);                                                               /* empty stack list */
    for (int i = 0; i < 48; i++)
        want.u8((orv_uint8_t)(0xA0 + i));
    want.text("(null)", 8);
    EXPECT_EQ(take(), want.v);
}

TEST_F(TraceRecords, PrintfKeepsLastCharactersOfLongFileNames)
{
    // The file field has 32 bytes, room for 31 characters and a NUL. Of 40 characters the first 9
    // are dropped, so the end of the path, which names the file itself, survives.
    const std::string name = "abcdefghij/klmnopqrst/uvwxyz0123/4567.cc"; /* 40 characters */
    ASSERT_EQ(name.size(), 40u);
    orv_trace_printf(name.c_str(), 1, kId, 0, 0);
    orv_trace_printf("0123456789012345678901234567890", 2, kId, 0, 0); /* 31 characters: kept whole */
    std::vector<orv_uint8_t> d = take();
    // Two records without arguments, 72 bytes each, with the file field at offset 32 of each.
    ASSERT_EQ(d.size(), 144u);
    EXPECT_EQ(std::string((const char *)d.data() + 32), name.substr(9));
    EXPECT_EQ(std::string((const char *)d.data() + 72 + 32), "0123456789012345678901234567890");
}

TEST_F(TraceRecords, RuntimeRecordLayouts)
{
    ASSERT_EQ(orv_sched_trace_init(), ORV_OK);
    orv_trace_module_filter_t f = {};
    // The comint and sched calls below take no trace id, so the filter has to be set on kId before
    // them for their events to land in this buffer.
    ASSERT_EQ(orv_trace_string_to_filter(&f, "comint:def;sched:def"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(kId, &f), ORV_OK);
    orv_trace_filter_free(&f);
    // The expected records carry the id of the calling thread, so the calls must stay on this one.
    orv_thread_id_t self = orv_sys_thread_self_id();

    // The 0x1 in this call and the next has no field in the expected records. The 0x77 of the
    // timeout call goes into the context id of the record header.
    orv_comint_trace_status(55, 0x1, 8, 9301);
    _orv_sched_trace_timeout_dispatch(66, 0x1, 4, 0x77, (void *)0x10, (void *)0x20, 0x30, 0x40, 0x5, nullptr, 0x6);
    // The 3 here and the 9 of the backtrace call land in the second byte of the code, giving
    // 0x17030001 and 0x19090004. The name is cut to 31 characters and a NUL, and the null argument
    // leaves 32 zero bytes.
    _orv_trace_sync_call(kId, 3, "a_call_name_longer_than_thirty_one_chars", nullptr, ORV_TRUE);
    _orv_thread_trace_stack_backtrace(kId, 0, "a description longer than thirty characters", 9);
    // Only the low 8 bits of 0x1FF and the low 16 bits of 0x12345 are kept, so the code is
    // 0x12FF2345 and the type byte 0x12 stays intact.
    orv_trace_ctime_insert(kId, 0x1FF, 0x12345, 0xABCD);

    bytes want;
    want.hdr(0x2E000007).u32(8).u32(55).u64(self).u32(9301).u32(0);
    want.hdr(0x30000002, 0x77)
        .u32(4)
        .u32(66)
        .u64(self)
        .u64(0x10)
        .u64(0x20)
        .u64(0x30)
        .u64(0x40)
        .u32(0x5)
        .u32(0)
        .u32(0) /* no fire time */
        .u32(0x6);
    want.hdr(0x17030001).text("a_call_name_longer_than_thirty_", 32).zeros(32).u64(self);
    want.hdr(0x19090004).u64(self).u64(0).zeros(48).text("a description longer than thirt", 32);
    // The literal above has 31 characters, so the last of them, second from the end of the 32-byte
    // field, is cleared.
    want.v[want.v.size() - 2] = 0; /* at most 30 characters and the NUL */
    want.hdr(0x12FF2345).u64(self).u32(0xABCD).u32(0);
    std::vector<orv_uint8_t> got = take();
    EXPECT_EQ(got, want.v);
    orv_sched_trace_shutdown();
}

TEST_F(TraceRecords, ElapsedTimeIsNeverNegative)
{
    // The clock stands at kSecs and kNsecs. A start 2 s earlier but 500000 ns further into its
    // second needs a borrow: 2 s - 500000 ns = 1 s and 999500000 ns. The other start lies ahead of
    // the clock and must give zero, not a wrapped difference.
    orv_trace_etime_t earlier = {{kSecs - 2, kNsecs + 500000}};
    orv_trace_etime_t later = {{kSecs + 1, 0}};
    orv_trace_etime_stop(&earlier, kId, 5, 6);
    orv_trace_etime_stop(&later, kId, 5, 7);
    std::vector<orv_uint8_t> want =
        bytes().hdr(0x01050006).u32(1).u32(999500000).hdr(0x01050007).u32(0).u32(0).v;
    EXPECT_EQ(take(), want);
}

/* ---- reading: framing, dump headers, resynchronising ---- */

std::vector<orv_uint8_t> with_u32(std::vector<orv_uint8_t> v, size_t off, orv_uint32_t x)
{
    // v is a copy, so the base record stays unchanged for the next case. The four bytes at off
    // must lie inside the vector.
    memcpy(v.data() + off, &x, 4);
    return v;
}

TEST(TraceRead, RecordSizesComeFromTheType)
{
    const std::vector<orv_uint8_t> dump = dump_header_bytes("NO VERSION INFORMATION", 1);
    // The argument word count sits at offset 24, right behind the record header, which is where
    // the printf cases patch it.
    const std::vector<orv_uint8_t> printf0 = bytes().hdr(0x0C230001).u32(0).zeros(44).v;
    // Sizes follow from the header fields, not from the bytes present: the case at the limit
    // supplies 72 bytes and still reports 1000000. Its count is (1000000 - 68) / 4 = 249983 words;
    // one more makes 1000004 and is refused. In 32 bits, 0xFFFFFFD8 + 48 would wrap to 8.
    struct {
        const char *what;
        std::vector<orv_uint8_t> rec;
        orv_status_t rc;
        size_t size;
    } cases[] = {
        {"dump header", dump, ORV_OK, 72},
        {"elapsed time", bytes().hdr(0x01020003).zeros(8).v, ORV_OK, 32},
        {"cycle time", bytes().hdr(0x12000001).zeros(16).v, ORV_OK, 40},
        {"sync call", bytes().hdr(0x17000001).zeros(72).v, ORV_OK, 96},
        {"backtrace", bytes().hdr(0x19000004).zeros(96).v, ORV_OK, 120},
        {"printf without data", printf0, ORV_OK, 72},
        {"printf with one word", with_u32(printf0, 24, 1), ORV_OK, 72},
        {"printf with two words", with_u32(printf0, 24, 2), ORV_OK, 76},
        {"printf at the reader's limit", with_u32(printf0, 24, (1000000 - 68) / 4), ORV_OK, 1000000},
        {"printf past the reader's limit", with_u32(printf0, 24, (1000000 - 68) / 4 + 1), ORV_E_PARSE, 0},
        {"comint status", bytes().hdr(0x2E000007).zeros(24).v, ORV_OK, 48},
        {"comint kind 8", bytes().hdr(0x2E000008).zeros(24).v, ORV_E_PARSE, 0},
        {"sched socket dispatch", bytes().hdr(0x30000003).zeros(56).v, ORV_OK, 80},
        {"sched kind 0", bytes().hdr(0x30000000).zeros(56).v, ORV_E_PARSE, 0},
        {"type of another subsystem", bytes().hdr(0x07000001).zeros(40).v, ORV_E_PARSE, 0},
        {"nanoseconds of a whole second", with_u32(bytes().hdr(0x01020003).zeros(8).v, 8, 1000000000), ORV_E_PARSE, 0},
        {"header cut short", bytes().u32(0x01020003).u32(0).v, ORV_E_PARSE, 0},
        /* 48 + a version size near 4 GiB must not wrap into a small record */
        {"dump header version size near 4 GiB", with_u32(dump, 44, 0xFFFFFFD8u), ORV_E_PARSE, 0},
        {"dump header over the record limit", with_u32(dump, 44, 1048576), ORV_E_PARSE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // 7 is no expected result, so a failing call that leaves size untouched instead of zeroing
        // it is caught.
        size_t size = 7;
        EXPECT_EQ(orv_trace_record_size(c.rec.data(), c.rec.size(), &size), c.rc);
        EXPECT_EQ(size, c.size);
    }
}

TEST(TraceRead, DumpHeaders)
{
    const std::vector<orv_uint8_t> dump = dump_header_bytes("NO VERSION INFORMATION", 3);
    orv_trace_dump_info_t info;
    ASSERT_EQ(orv_trace_dump_header_read(dump.data(), dump.size(), &info), ORV_OK);
    EXPECT_EQ(info.flags, 3u);
    EXPECT_EQ(info.size, 72u);
    EXPECT_EQ(info.dump_time.ts_sec, kSecs);
    EXPECT_EQ(info.dump_time.ts_nsec, kNsecs);
    EXPECT_EQ(info.dump_cycles, kCycles);
    EXPECT_EQ(info.cycles_per_sec, kCyclesPerSec);
    EXPECT_STREQ(info.version, "NO VERSION INFORMATION");

    std::vector<orv_uint8_t> unterminated = dump;
    // Fills all 24 bytes of the version field, so its size is valid but no NUL lies inside it.
    memset(unterminated.data() + 48, 'x', 24);
    // The other record has 32 bytes, less than the 48 of the fixed part, so its type must be
    // judged before its length to get ORV_E_NOT_FOUND. 0xFFFFFFF8 is a multiple of 8 and passes an
    // alignment check; adding 48 in 32 bits would wrap to 40.
    struct {
        const char *what;
        std::vector<orv_uint8_t> bytes;
        orv_status_t rc;
    } cases[] = {
        {"another record", bytes().hdr(0x01020003).zeros(8).v, ORV_E_NOT_FOUND},
        {"fixed part cut", std::vector<orv_uint8_t>(dump.begin(), dump.begin() + 47), 2306},
        {"version cut", std::vector<orv_uint8_t>(dump.begin(), dump.end() - 1), 2306},
        {"version size not a multiple of 8", with_u32(dump, 44, 20), ORV_E_PARSE},
        {"empty version", with_u32(dump, 44, 0), ORV_E_PARSE},
        {"version size near 4 GiB", with_u32(dump, 44, 0xFFFFFFF8u), ORV_E_PARSE},
        {"valid flag missing", with_u32(dump, 8, 2), ORV_E_PARSE},
        {"version without its NUL", unterminated, ORV_E_PARSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orv_trace_dump_header_read(c.bytes.data(), c.bytes.size(), &info), c.rc);
    }
}

TEST(TraceRead, WalkStepsOverWhatItCannotFrameAndReportsItOnce)
{
    // "v1" and its NUL are 3 bytes, which take an 8-byte version field and make this header 56
    // bytes.
    std::vector<orv_uint8_t> stream = dump_header_bytes("v1", 1);
    const std::vector<orv_uint8_t> etime = bytes().hdr(0x01020003).u32(1).u32(2).v;
    const std::vector<orv_uint8_t> junk(12, 0xAB);
    stream.insert(stream.end(), junk.begin(), junk.end());
    stream.insert(stream.end(), etime.begin(), etime.end());
    stream.insert(stream.end(), etime.begin(), etime.begin() + 20); /* a record the file ends inside */
    std::vector<std::vector<size_t>> seen;
    // The lambda captures nothing, so it can serve as a plain function pointer, and seen reaches
    // it through the void pointer. The walk must return ORV_OK despite the bytes it cannot frame.
    ASSERT_EQ(orv_trace_walk(
                  stream.data(), stream.size(),
                  [](void *arg, orv_uint32_t type, size_t off, size_t size) -> orv_status_t {
                      ((std::vector<std::vector<size_t>> *)arg)->push_back({type, off, size});
                      return ORV_OK;
                  },
                  &seen),
              ORV_OK);
    // Entries are type, offset and size, with type 0 for bytes that form no whole record. Together
    // they cover all 120 bytes without a hole, and the 12 junk bytes come as one entry.
    const std::vector<std::vector<size_t>> want = {
        {ORV_TRACE_CODE_TRACE, 0, 56}, {0, 56, 12}, {ORV_TRACE_CODE_ETIME, 68, 32}, {0, 100, 20}};
    EXPECT_EQ(seen, want);
}

} // namespace orv_trace_format_test
