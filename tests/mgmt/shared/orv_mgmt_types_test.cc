/* The management value records on the wire: values, arrays, event
 * conditions, their limits and comparison; tracked values and summaries;
 * the client-statistics records. */
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmt/shared/orv_client_stats_wire.h"
#include "mgmt/shared/orv_mgmt_tracked_value.h"
#include "mgmt/shared/orv_mgmt_types_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

using orv_test::bytes_t;
using orv_test::golden;
using orv_test::wire;

namespace {

// Clearing the whole record first leaves no stray bytes in the part of the union that a 32-bit
// value does not cover. Tests can then copy a value and change its type code without bringing in
// noise.
orv_mgmt_value_t u32v(orv_uint32_t v)
{
    orv_mgmt_value_t x = {};
    x.type = ORV_MGMT_VALUE_TYPE_UINT32;
    x.value.uint32 = v;
    return x;
}

// Its wire form is 12 bytes: a 4-byte type code and the 8-byte value directly after it, with no
// padding to an 8-byte boundary.
orv_mgmt_value_t u64v(orv_uint64_t v)
{
    orv_mgmt_value_t x = {};
    x.type = ORV_MGMT_VALUE_TYPE_UINT64;
    x.value.uint64 = v;
    return x;
}

// The size is strlen, so the terminating zero is not part of the value: "abc" has size 3. The data
// pointer borrows the caller's text with const cast away, so the value must not be written through
// or freed, and the text must outlive it.
orv_mgmt_value_t strv(const char *s)
{
    orv_mgmt_value_t x = {};
    x.type = ORV_MGMT_VALUE_TYPE_STRING;
    x.value.string = {(orv_rpc_arrdim_t)strlen(s), (orv_uint8_t *)s};
    return x;
}

// Five is deliberately not a multiple of four, so the generic case has to show three bytes of
// padding.
orv_uint8_t five[] = {1, 2, 3, 4, 5};

// One golden record is used in three ways: the record must give the bytes, the bytes must give the
// record, and shortened input is tried as well. A new wire shape needs only a table row to get all
// three.
void check_golden(const golden &g)
{
    orv_test::expect_encodes(g);
    orv_test::expect_decodes(g);
    orv_test::expect_truncations_short(g);
}

// EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. n starts
// at zero, so a failed call that writes nothing also shows up as a wrong size in the caller.
size_t wire_size(const orv_codec_desc_t *desc, const void *rec)
{
    size_t n = 0;
    EXPECT_EQ(desc->get_size(rec, &n), ORV_OK);
    return n;
}

} // namespace

TEST(MgmtValues, GoldenEncodingsOfEveryShape)
{
    orv_mgmt_value_t u16 = {};
    u16.type = ORV_MGMT_VALUE_TYPE_UINT16;
    u16.value.uint16 = 0x1234;
    orv_mgmt_value_t i16 = {};
    i16.type = ORV_MGMT_VALUE_TYPE_INT16;
    // As 16 bits -2 is 0xfffe, which travels as fe ff followed by two zero bytes. The sign is not
    // extended into the padding.
    i16.value.int16 = -2;
    orv_mgmt_value_t u64 = u64v(0x1122334455667788ull);
    orv_mgmt_value_t gen = {};
    gen.type = ORV_MGMT_VALUE_TYPE_GENERIC;
    gen.value.generic = {5, five};
    orv_mgmt_value_t str = strv("abc");

    orv_mgmt_event_args_t bounds = {};
    bounds.type = ORV_MGMT_EVENT_UINT32_BOUNDS;
    bounds.args.uint32_bounds = {3, 9};
    /* Whatever follows val_set in memory, the arm's last three bytes are zero. */
    orv_mgmt_event_args_t set;
    // The record is filled with 0xee rather than zero. An encoder that copied four bytes starting
    // at val_set would send 01 ee ee ee and fail, while a cleared record would hide that.
    memset(&set, 0xee, sizeof(set));
    set.type = ORV_MGMT_EVENT_VALUE_SET;
    set.args.value_set.val_set = 1;
    orv_mgmt_event_args_t mod = {};
    mod.type = ORV_MGMT_EVENT_VALUE_MOD;
    // The nested value carries its own type code. The record therefore has two codes in a row, 3
    // for the event and 0 for uint64, then 8 bytes of value and the interval 30 as 1e.
    mod.args.value_mod.equal_to = u64v(7);
    mod.args.value_mod.interval_in_sec = 30;

    // The last column is the number of bytes of pointed-to data, without wire padding: 5 for the
    // generic value although it takes 8 on the wire, 3 for the string, and 0 where the record
    // holds no pointer.
    const golden cases[] = {
        {"uint16", &orv_mgmt_value_t_codec_desc, &u16, orv_test::hex("04000000 34120000"), 0},
        {"int16", &orv_mgmt_value_t_codec_desc, &i16, orv_test::hex("05000000 feff0000"), 0},
        {"uint64", &orv_mgmt_value_t_codec_desc, &u64, orv_test::hex("00000000 8877665544332211"), 0},
        {"generic of 5", &orv_mgmt_value_t_codec_desc, &gen, orv_test::hex("07000000 05000000 0102030405 000000"),
         5},
        {"string", &orv_mgmt_value_t_codec_desc, &str, orv_test::hex("06000000 03000000 616263 00"), 3},
        {"bounds", &orv_mgmt_event_args_t_codec_desc, &bounds, orv_test::hex("00000000 03000000 09000000"), 0},
        {"value set", &orv_mgmt_event_args_t_codec_desc, &set, orv_test::hex("02000000 01000000"), 0},
        {"value mod", &orv_mgmt_event_args_t_codec_desc, &mod,
         orv_test::hex("03000000 00000000 0700000000000000 1e000000"), 0},
    };
    for (const auto &g : cases)
        check_golden(g);
}

TEST(MgmtValues, CountsAndBuffersAtTheirMaximaAndOnePast)
{
    // The buffer holds one byte more than the limit, so the count of 102401 used below still
    // describes real memory. The refusal is then due to the limit alone.
    std::vector<orv_uint8_t> bytes(102401, 0x5a);
    orv_mgmt_generic_t g = {102400, bytes.data()};
    // 102400 is a multiple of four, so only the 4-byte count is added and no padding.
    EXPECT_EQ(wire_size(&orv_mgmt_generic_t_codec_desc, &g), 4u + 102400);
    g.size = 102401;
    size_t n = 0;
    {
        // The inner block ends the capture before the next refusal, so exactly one line is
        // expected from exactly one call.
        orv_test_log_capture cap;
        EXPECT_EQ(orv_mgmt_generic_t_get_size(&g, &n), ORV_E_CODEC_ARRAY_MAX);
        ASSERT_EQ(cap.syslog().size(), 1u);
        // rfind with position 0 matches only at the start, which makes this a prefix test. What
        // follows the comma in the log line is left open.
        EXPECT_EQ(cap.syslog()[0].text.rfind("orv_rpc: orv_mgmt_generic_t_get_size: size 102401 > max 102400, ", 0),
                  0u)
            << cap.syslog()[0].text;
    }
    // The core variant has to apply the same limit by itself, since it can be called without going
    // through the outer function.
    EXPECT_EQ(orv_mgmt_generic_t_get_size_core(&g, &n), ORV_E_CODEC_ARRAY_MAX);

    std::vector<orv_mgmt_value_t> vals(1025, u32v(1));
    orv_mgmt_value_array_t arr = {1024, vals.data()};
    // Each element is a 4-byte type code and a 4-byte value, so 1024 of them take 8192 bytes and
    // the array 8196 with its count.
    EXPECT_EQ(wire_size(&orv_mgmt_value_array_t_codec_desc, &arr), 4u + 1024 * 8);
    arr.size = 1025;
    EXPECT_EQ(orv_mgmt_value_array_t_get_size(&arr, &n), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_mgmt_value_array_t_get_size_core(&arr, &n), ORV_E_CODEC_ARRAY_MAX);

    std::vector<orv_uint32_t> words(1025, 3);
    orv_mgmt_uint32_array_t w = {1025, words.data()};
    EXPECT_EQ(orv_mgmt_uint32_array_t_get_size(&w, &n), ORV_E_CODEC_ARRAY_MAX);
}

TEST(MgmtValues, AnUnknownTypeCodeIsRefusedEverywhere)
{
    orv_mgmt_value_t bad = u32v(1);
    // The golden cases use codes up to 7, for generic, so 8 is the first one past them. The rest
    // of the value stays valid, leaving the code as the only reason to refuse.
    bad.type = 8;
    size_t n = 0;
    EXPECT_EQ(orv_mgmt_value_t_get_size(&bad, &n), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t out(64);
    EXPECT_EQ(orv_codec_encode_into(&orv_mgmt_value_t_codec_desc, &bad, out.data(), out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The input is as long as a real uint32 value, 8 bytes, so the decoder cannot fail for lack of
    // data before it judges the code.
    bytes_t in = wire().u32(8).u32(1);
    orv_mgmt_value_t got = {};
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_mgmt_value_t_codec_desc, in.data(), in.data() + in.size(), &got, &block,
                               &block_size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_mgmt_event_args_t ev = {};
    // Event codes in the golden cases end at 3, the value modification, so 4 is the first one past
    // them.
    ev.type = 4;
    EXPECT_EQ(orv_mgmt_event_args_t_get_size(&ev, &n), ORV_E_CODEC_BAD_DISCRIMINATOR);
    /* A template element with the code: a status, not a panic. */
    orv_mgmt_value_array_t *arr = nullptr;
    EXPECT_EQ(orv_mgmt_value_array_t_alloc(1, &bad, &arr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(arr, nullptr);
}

TEST(MgmtValuesDeathTest, AllocWithAnUnknownTypeCodeEndsTheProgram)
{
    orv_mgmt_value_t *v = nullptr;
    // EXPECT_DEATH matches only what the child writes to stderr. The dup2 call sends the child's
    // stdout there too, so the message is found on either stream. It runs in the child process, so
    // the parent's output is not redirected.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_mgmt_value_t_alloc(8, 0, 0, &v);
        },
        "invalid type code for union orv_mgmt_value_u");
    orv_mgmt_event_args_t *e = nullptr;
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_mgmt_event_args_t_alloc(4, 0, 0, 0, &e);
        },
        "invalid type code for union orv_mgmt_event_args_u");
}

TEST(MgmtValues, AllocLaysTheShapeInOneBlockAndFreeGivesItBack)
{
    // The counts are static members shared by the process, which is why they are read through the
    // class and reset between the two halves of the test.
    orv_test::alloc_counter count;
    orv_mgmt_event_args_t *e = nullptr;
    ASSERT_EQ(orv_mgmt_event_args_t_alloc(ORV_MGMT_EVENT_VALUE_MOD, ORV_MGMT_VALUE_TYPE_GENERIC, 0, 9, &e), ORV_OK);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, ORV_MGMT_EVENT_VALUE_MOD);
    EXPECT_EQ(e->args.value_mod.equal_to.type, ORV_MGMT_VALUE_TYPE_GENERIC);
    EXPECT_EQ(e->args.value_mod.equal_to.value.generic.size, 9u);
    // The terms are the event code, the value code, the byte count, 9 data bytes padded to 12, and
    // the interval: 28 bytes in all.
    EXPECT_EQ(wire_size(&orv_mgmt_event_args_t_codec_desc, e), 4u + 4 + 4 + 12 + 4);
    // The type's free function releases what the record points to but not the record itself, so
    // the record needs its own orv_free. The order matters, because the pointer to the block is
    // read from the record.
    orv_mgmt_event_args_t_free(e);
    orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
    // Two allocations are the record and one block for its variable data. The two frees must match
    // them.
    EXPECT_EQ(orv_test::alloc_counter::mallocs, 2);
    EXPECT_EQ(orv_test::alloc_counter::frees, 2);

    /* A failed block allocation gives the record back and leaves null. */
    count.reset();
    // The record is the first allocation and the block the second. Failing the second reaches the
    // path where something has already been obtained and must be given back, hence the single free
    // expected below.
    orv_test::alloc_counter::fail_at = 2;
    orv_mgmt_value_t *v = nullptr;
    EXPECT_EQ(orv_mgmt_value_t_alloc(ORV_MGMT_VALUE_TYPE_STRING, 4, 0, &v), ORV_E_NOMEM);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(orv_test::alloc_counter::frees, 1);
    EXPECT_EQ(orv_mgmt_value_t_alloc(ORV_MGMT_VALUE_TYPE_STRING, 4, 0, nullptr), ORV_E_INVAL);
}

/* Comparison: the result and the path of the first difference. */
TEST(MgmtValues, ComparisonNamesTheFirstDifference)
{
    // ab is a prefix of abc, and abd differs from abc only in the last byte. One pair tests the
    // size and the other the data.
    orv_uint8_t ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, abd[] = {'a', 'b', 'd'};
    orv_mgmt_value_t ga = {}, gb = {}, gc = {};
    ga.type = gb.type = gc.type = ORV_MGMT_VALUE_TYPE_GENERIC;
    // Sizes are compared before bytes, so 2 against 3 gives -1 at the size and the common prefix
    // is never reported.
    ga.value.generic = {2, ab};
    gb.value.generic = {3, abc};
    gc.value.generic = {3, abd};
    orv_mgmt_value_t i32 = {};
    i32.type = ORV_MGMT_VALUE_TYPE_INT32;
    // -1 against 1 tells signed from unsigned comparison. Read as unsigned, -1 would be the
    // largest value and the result would be 1 instead of -1.
    i32.value.int32 = -1;
    orv_mgmt_value_t i32b = i32;
    i32b.value.int32 = 1;
    orv_mgmt_event_args_t m1 = {}, m2 = {};
    m1.type = m2.type = ORV_MGMT_EVENT_VALUE_MOD;
    m1.args.value_mod.equal_to = u64v(1);
    m2.args.value_mod.equal_to = u64v(2);
    // The type is left at zero, which is the code of the uint32 bounds event, so the bounds arm is
    // the one compared.
    orv_mgmt_event_args_t b1 = {}, b2 = {};
    b1.args.uint32_bounds = {1, 5};
    b2.args.uint32_bounds = {1, 6};

    // cmp is the sign seen from a, so swapping a and b in a row swaps the sign but not the path.
    // Paths that end in an array element keep a trailing dot.
    struct row {
        const char *what;
        const orv_codec_desc_t *desc;
        const void *a, *b;
        int cmp;
        const char *path;
    };
    orv_mgmt_value_t five_a = u32v(5), five_b = u32v(5), seven = u32v(7), s = strv("x"), s2 = strv("y");
    // When the types differ, the codes alone decide and the path is just the type. The values are
    // not compared, since they lie in different arms of the union.
    const row rows[] = {
        {"equal", &orv_mgmt_value_t_codec_desc, &five_a, &five_b, 0, ""},
        {"uint32", &orv_mgmt_value_t_codec_desc, &five_a, &seven, -1, "value.uint32"},
        {"types", &orv_mgmt_value_t_codec_desc, &s, &i32, 1, "type"},
        {"signed", &orv_mgmt_value_t_codec_desc, &i32, &i32b, -1, "value.int32"},
        {"string", &orv_mgmt_value_t_codec_desc, &s, &s2, -1, "value.string.data[0]."},
        {"prefix", &orv_mgmt_value_t_codec_desc, &ga, &gb, -1, "value.generic.size"},
        {"byte", &orv_mgmt_value_t_codec_desc, &gc, &gb, 1, "value.generic.data[2]."},
        {"mod", &orv_mgmt_event_args_t_codec_desc, &m1, &m2, -1, "args.value_mod.equal_to.value.uint64"},
        {"bounds", &orv_mgmt_event_args_t_codec_desc, &b1, &b2, -1, "args.uint32_bounds.above_value"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Both outputs start with values no row expects. The equal row thus proves that the path
        // is set to an empty string and cmp to 0, rather than left alone.
        char path[128] = "untouched";
        int cmp = 9;
        EXPECT_EQ(r.desc->cmp_full(r.a, r.b, &cmp, path, sizeof(path)), ORV_OK);
        EXPECT_EQ(cmp, r.cmp);
        EXPECT_STREQ(path, r.path);
    }
    orv_mgmt_value_t bad = u32v(1);
    bad.type = 9;
    int cmp = 0;
    char path[32] = "";
    EXPECT_EQ(orv_mgmt_value_t_cmp_full(&five_a, &bad, &cmp, path, sizeof(path)), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The result is set even though the call fails: code 2 against code 9 already orders the two,
    // and the error then reports that 9 has no arm to compare.
    EXPECT_EQ(cmp, -1);
}

TEST(MgmtTracked, GoldenSummariesAndTrackedValues)
{
    orv_mgmt_tracked_value_t status = {};
    status.type = ORV_MGMT_TRACKING_TYPE_STATUS;
    // 10658 is 0x29a2, so the low byte a2 comes first on the wire.
    status.value.status = 10658;

    orv_mgmt_tracked_value_t avg = {};
    avg.type = ORV_MGMT_TRACKING_TYPE_AVG;
    // The numbers are those of the samples 4 and 6: sum 10, average 5, sum of squares 16 + 36 =
    // 52, and variance 52 / 2 - 25 = 1, with a count of 2.
    avg.value.avg = {u32v(10), u32v(5), u32v(1), u32v(52), 2, {100, 1}, {200, 2}};

    orv_uint32_t counts[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    orv_mgmt_tracked_value_t hist = {};
    hist.type = ORV_MGMT_TRACKING_TYPE_HISTOGRAM;
    hist.value.histogram = {u64v(1), u64v(2), u64v(3), u64v(4), {10, counts}, 3, 58, {1, 0}, {2, 0}};
    orv_mgmt_tracked_value_t empty_hist = hist;
    // The copy still pointed at the counts of hist. With no buckets the pointer is null, and the
    // wire keeps the count word as zero, followed directly by the remaining fields.
    empty_hist.value.histogram.buckets = {0, nullptr};

    wire avg_bytes;
    avg_bytes.u32(1);
    // The 2 before each number is the uint32 type code. The four statistics are full values, each
    // with its own code, whereas the sample count that follows is a bare word.
    for (orv_uint32_t v : {10u, 5u, 1u, 52u})
        avg_bytes.u32(2).u32(v);
    avg_bytes.u32(2).u32(100).u32(1).u32(200).u32(2);
    wire hist_bytes;
    hist_bytes.u32(2);
    // Here the code before each value is 0, for uint64, so each statistic takes 12 bytes instead
    // of 8.
    for (orv_uint64_t v : {1u, 2u, 3u, 4u})
        hist_bytes.u32(0).u64(v);
    hist_bytes.u32(10);
    for (orv_uint32_t c : counts)
        hist_bytes.u32(c);
    hist_bytes.u32(3).u32(58).u32(1).u32(0).u32(2).u32(0);
    wire empty_bytes;
    empty_bytes.u32(2);
    for (orv_uint64_t v : {1u, 2u, 3u, 4u})
        empty_bytes.u32(0).u64(v);
    empty_bytes.u32(0).u32(3).u32(58).u32(1).u32(0).u32(2).u32(0);

    const golden cases[] = {
        {"status", &orv_mgmt_tracked_value_t_codec_desc, &status, orv_test::hex("04000000 a2290000"), 0},
        {"avg of uint32", &orv_mgmt_tracked_value_t_codec_desc, &avg, avg_bytes, 0},
        {"histogram of uint64", &orv_mgmt_tracked_value_t_codec_desc, &hist, hist_bytes, 40},
        {"histogram without buckets", &orv_mgmt_tracked_value_t_codec_desc, &empty_hist, empty_bytes, 0},
    };
    // These sizes check the hand-built bytes themselves. The average has 4 + 4 x 8 + 4 + 16 = 56,
    // and the histogram 4 + 4 x 12 + 4 + 40 + 8 + 16 = 120.
    EXPECT_EQ(cases[1].bytes.size(), 56u);
    EXPECT_EQ(cases[2].bytes.size(), 120u);
    for (const auto &g : cases)
        check_golden(g);
}

TEST(MgmtTracked, KindsOutsideTheirRangesAreRefused)
{
    size_t n = 0;
    // Kind 4 is the status kind, which a tracked value does encode, but a summary has no arm for
    // it. The two unions therefore accept different ranges.
    for (orv_uint32_t kind : {0u, 4u, 5u}) {
        SCOPED_TRACE(kind);
        orv_mgmt_summary_args_t s = {};
        s.type = kind;
        EXPECT_EQ(orv_mgmt_summary_args_t_get_size(&s, &n), ORV_E_CODEC_BAD_DISCRIMINATOR);
    }
    orv_mgmt_tracked_value_t t = {};
    t.type = 5;
    EXPECT_EQ(orv_mgmt_tracked_value_t_get_size(&t, &n), ORV_E_CODEC_BAD_DISCRIMINATOR);

    /* Tracking kind 3 has no tracker but travels; 0 and 5 do not. */
    orv_mgmt_tracking_args_t tr = {};
    tr.type = 3;
    tr.args.arg = 77;
    // The wire form is a fixed array of 8 bytes, so sizeof gives the full encoded length and the
    // caller needs no allocation.
    orv_mgmt_tracking_args_t_otw_t w;
    ASSERT_EQ(orv_mgmt_tracking_args_t_marshall(&tr, w), ORV_OK);
    EXPECT_EQ(orv_test::dump(w, sizeof(w)), orv_test::show(orv_test::hex("03000000 4d000000")));
    orv_mgmt_tracking_args_t back = {};
    ASSERT_EQ(orv_mgmt_tracking_args_t_unmarshall(w, &back), ORV_OK);
    EXPECT_EQ(back.type, 3u);
    EXPECT_EQ(back.args.arg, 77u);
    for (orv_uint32_t kind : {0u, 5u}) {
        tr.type = kind;
        EXPECT_EQ(orv_mgmt_tracking_args_t_marshall(&tr, w), ORV_E_CODEC_BAD_DISCRIMINATOR);
        // The bad code is written over the first word by hand, since the refused marshall cannot
        // be relied on to have put it there. Copying it in host order matches the wire on a
        // little-endian machine.
        memcpy(w, &kind, 4);
        EXPECT_EQ(orv_mgmt_tracking_args_t_unmarshall(w, &back), ORV_E_CODEC_BAD_DISCRIMINATOR);
    }
}

TEST(MgmtTracked, AHistogramReducesToItsAverage)
{
    orv_uint32_t counts[2] = {4, 0};
    orv_mgmt_tracked_value_t hist = {};
    hist.type = ORV_MGMT_TRACKING_TYPE_HISTOGRAM;
    // The samples agree with each other: 70 / 7 = 10 and 714 / 7 - 100 = 2. The count is the 7,
    // not the 3 before it.
    hist.value.histogram = {u32v(70), u32v(10), u32v(2), u32v(714), {2, counts}, 3, 7, {11, 12}, {13, 14}};
    orv_mgmt_tracked_value_t avg;
    // The target starts as all ones, so a field the conversion failed to set would show.
    memset(&avg, 0xff, sizeof(avg));
    orv_mgmt_tracked_value_histogram_to_avg(&hist, &avg);
    EXPECT_EQ(avg.type, ORV_MGMT_TRACKING_TYPE_AVG);
    const orv_mgmt_avg_summary_t &a = avg.value.avg;
    EXPECT_EQ(a.count, 7u);
    EXPECT_EQ(a.sum.value.uint32, 70u);
    EXPECT_EQ(a.avg.value.uint32, 10u);
    EXPECT_EQ(a.variance.value.uint32, 2u);
    EXPECT_EQ(a.sum_of_squares.value.uint32, 714u);
    EXPECT_EQ(a.start_time.ts_sec, 11u);
    EXPECT_EQ(a.end_time.ts_nsec, 14u);
    // This also checks the type codes inside the four values: one left at all ones would be
    // refused as unknown instead of giving 56 bytes.
    EXPECT_EQ(wire_size(&orv_mgmt_tracked_value_t_codec_desc, &avg), 56u);
}

TEST(ClientStats, RecordsOfBothVersionsOnTheWire)
{
    // The twelve words are numbered in wire order, so two swapped fields or records would show up
    // in the bytes.
    orv_client_stats_rec_v1_t recs[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    orv_client_stats_v1_t m1 = {0xabc, {3, recs}};
    wire b1;
    b1.u32(0xabc).u32(3);
    for (orv_uint32_t i = 1; i <= 12; i++)
        b1.u32(i);
    // Three records of four words make the 48 bytes of pointed-to data. The leading word and the
    // count add 8, for 56 on the wire.
    check_golden({"v1 of 3", &orv_client_stats_v1_t_codec_desc, &m1, b1, 48});
    EXPECT_EQ(b1.b.size(), 56u);

    orv_client_stats_rec_v2_t r4 = {};
    r4.addr.type = ORV_NET_ADDR_TYPE_IPV4;
    r4.word0 = 1;
    // The fourth group is the last before half0, so finding its value at the computed offset also
    // confirms the size of the groups before it.
    r4.groups[3].val2 = 0x0102030405060708ull;
    r4.half0 = 0xbeef;
    orv_client_stats_rec_v2_t r6 = r4;
    r6.addr.type = ORV_NET_ADDR_TYPE_IPV6;
    bytes_t out(200);
    size_t n4 = 0, n6 = 0;
    ASSERT_EQ(orv_codec_encode_into(&orv_client_stats_rec_v2_t_codec_desc, &r4, out.data(), out.size(), &n4), ORV_OK);
    EXPECT_EQ(n4, 124u);
    orv_uint16_t half;
    // The IPv4 address takes 12 bytes and the fields up to half0 take 108, so half0 is at 120. Two
    // zero bytes at 122 and 123 round the record up to 124.
    memcpy(&half, out.data() + 12 + 108, 2);
    EXPECT_EQ(half, 0xbeefu);
    EXPECT_EQ(out[122], 0);
    EXPECT_EQ(out[123], 0);
    orv_uint64_t last;
    // The offset is 112: address 12, leading fields 12, three groups of 24, then 16 within the
    // fourth. memcpy also avoids reading through a misaligned pointer.
    memcpy(&last, out.data() + 12 + 12 + 3 * 24 + 16, 8);
    EXPECT_EQ(last, r4.groups[3].val2);
    ASSERT_EQ(orv_codec_encode_into(&orv_client_stats_rec_v2_t_codec_desc, &r6, out.data(), out.size(), &n6), ORV_OK);
    // Only the address type differs from the other record, so the 16 extra bytes are all due to
    // the longer IPv6 form.
    EXPECT_EQ(n6, 140u);

    std::vector<orv_client_stats_rec_v1_t> many(12051);
    orv_client_stats_rec_array_v1_a a1 = {12050, many.data()};
    EXPECT_EQ(wire_size(&orv_client_stats_rec_array_v1_a_codec_desc, &a1), 4u + 16 * 12050);
    a1.size = 12051;
    size_t n = 0;
    EXPECT_EQ(orv_client_stats_rec_array_v1_a_get_size(&a1, &n), ORV_E_CODEC_ARRAY_MAX);
    // Each element is a filled copy with a known address type, which leaves the count as the only
    // thing to refuse.
    std::vector<orv_client_stats_rec_v2_t> many2(12051, r4);
    orv_client_stats_rec_array_v2_a a2 = {12051, many2.data()};
    EXPECT_EQ(orv_client_stats_rec_array_v2_a_get_size(&a2, &n), ORV_E_CODEC_ARRAY_MAX);

    /* The message's buffer pair: out and back. */
    orv_otw_t *buf = nullptr;
    size_t buf_size = 0;
    ASSERT_EQ(orv_client_stats_v1_t_marshall_buf(&m1, &buf, &buf_size), ORV_OK);
    EXPECT_EQ(buf_size, 56u);
    // The buffer belongs to the caller, who has to give it back with the size the marshaller
    // reported and to the same pool.
    orv_free(buf, buf_size, ORV_MEM_POOL_ID__ORV_MAIN);
}
