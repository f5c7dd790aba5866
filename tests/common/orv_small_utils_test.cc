/*
 * Checks a group of small helpers, each with values worked out by hand: object ids, UUID text and
 * generation, growing bitmaps, histograms, scatter/gather copying and random draws. The cases
 * share no state and can run in any order. Many sit on a boundary, such as a buffer one byte
 * short, the last bit of a word or an offset equal to an entry's length. Where a failing call must
 * clear its output, the output usually holds something else beforehand.
 */
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_histo.h"
#include "common/orv_random.h"
#include "common/orv_sg.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_uuid.h"
#include "common/orv_vl_bitmap.h"
#include "tests/support/orv_test_log.h"

namespace {

/* Object ids compare by their three fields: bytes after the group id
 * (padding, whatever the memory held) change nothing. */
TEST(StorObjId, FieldsDecideNotThePadding)
{
    // Takes the id by value and overwrites the bytes behind its last field, leaving the three
    // fields as they were. If the structure had no such bytes, the length would be 0 and nothing
    // would change.
    auto with_padding = [](orv_stor_obj_id_t id, unsigned char fill) {
        unsigned char *b = reinterpret_cast<unsigned char *>(&id);
        const size_t end = offsetof(orv_stor_obj_id_t, grp_id) + sizeof(id.grp_id);
        memset(b + end, fill, sizeof(id) - end);
        return id;
    };
    const orv_stor_obj_id_t a = with_padding({1, 2, 3}, 0x00), a_dirty = with_padding({1, 2, 3}, 0xa5);
    const orv_stor_obj_id_t zero_dirty = with_padding({0, 0, 0}, 0x5a);
    EXPECT_TRUE(orv_stor_obj_id_same(a, a_dirty));
    EXPECT_TRUE(orv_stor_obj_id_is_zero(zero_dirty));
    // Each differs from a in one field only, so a comparison that forgot a field would call one of
    // them the same.
    const orv_stor_obj_id_t others[] = {{9, 2, 3}, {1, 9, 3}, {1, 2, 9}};
    for (const orv_stor_obj_id_t &o : others) {
        EXPECT_FALSE(orv_stor_obj_id_same(a, o));
        EXPECT_FALSE(orv_stor_obj_id_is_zero(o));
    }
}

TEST(Uuid, PrintParseRoundTrip)
{
    orv_uuid_t u = {{0x0123456789abcdefull, 0xfedcba9876543210ull}};
    // 32 hex digits, 4 dashes and the terminator.
    char buf[37];
    ASSERT_EQ(orv_uuid_to_string(&u, buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "01234567-89ab-cdef-fedc-ba9876543210");
    orv_uuid_t back;
    orv_uint32_t consumed = 0;
    // A length of -1 lets the terminator end the text. The count of consumed characters leaves the
    // terminator out, hence 36.
    ASSERT_EQ(orv_uuid_string_parse_log(buf, -1, &back, &consumed), ORV_OK);
    EXPECT_EQ(back.b[0], u.b[0]);
    EXPECT_EQ(back.b[1], u.b[1]);
    EXPECT_EQ(consumed, 36u);
    // Upper case is accepted, text after the 36th character is ignored, and the count may be left
    // out.
    ASSERT_EQ(orv_uuid_string_parse_log("01234567-89AB-CDEF-FEDC-BA9876543210 trailing", -1, &back, nullptr), ORV_OK);
    EXPECT_EQ(back.b[1], u.b[1]);

    // In turn: a wrong separator, a digit too few, a letter that is no hex digit, a good text cut
    // by its length, and a negative length other than -1.
    struct {
        const char *text;
        int len;
    } bad[] = {
        {"01234567+89ab-cdef-fedc-ba9876543210", -1},
        {"01234567-89ab-cdef-fedc-ba987654321", -1},
        {"01234567-89ab-cdef-fedc-ba987654321g", -1},
        {"01234567-89ab-cdef-fedc-ba9876543210", 35},
        {"01234567-89ab-cdef-fedc-ba9876543210", -2},
    };
    for (const auto &b : bad) {
        // Set to 9 so that the 0 below shows the failing call wrote it. A caller that ignores the
        // status then gets a zero id, not a partial one.
        consumed = 9;
        EXPECT_EQ(orv_uuid_string_parse_log(b.text, b.len, &back, &consumed), ORV_E_PARSE) << b.text;
        EXPECT_EQ(back.b[0] | back.b[1], 0u);
        EXPECT_EQ(consumed, 0u);
    }
    EXPECT_EQ(orv_uuid_string_parse_log(nullptr, -1, &back, nullptr), ORV_E_INVAL);
}

TEST(Uuid, SmallBuffers)
{
    orv_uuid_t u = {{1, 2}};
    char buf[40];
    // 36 bytes hold the digits and dashes but not the terminator. The buffer gets a readable
    // marker instead, cut to fit: with 10 bytes, 9 characters and the terminator.
    EXPECT_EQ(orv_uuid_to_string(&u, buf, 36), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "(uuid_buf_too_small)");
    EXPECT_EQ(orv_uuid_to_string(&u, buf, 10), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "(uuid_buf");
    EXPECT_EQ(orv_uuid_to_string(&u, buf, 37), ORV_OK);
    EXPECT_EQ(strlen(buf), 36u);
    // With size 0 not even a terminator could be written, so this counts as a bad argument and not
    // as a small buffer.
    EXPECT_EQ(orv_uuid_to_string(&u, buf, 0), ORV_E_INVAL);
    EXPECT_EQ(orv_uuid_to_string(&u, nullptr, 40), ORV_E_INVAL);
}

TEST(Uuid, GeneratedIdsCarryVersionAndVariant)
{
    char serial[32] = "SERIAL-00000000abcdef";
    orv_timespec_t ts = {1700000000, 123456789};
    orv_uuid_t u;
    ASSERT_EQ(orv_uuid_generate_from_brick_serial_and_timespec(serial, ts, &u), ORV_OK);
    char buf[37];
    ASSERT_EQ(orv_uuid_to_string(&u, buf, sizeof(buf)), ORV_OK);
    // Positions 14 and 19 are the first digits of the third and fourth groups, where the version
    // and the variant are.
    EXPECT_EQ(buf[14], '4');
    EXPECT_EQ(buf[19], '8');
    const orv_uint64_t t = 1700000000ull * 1000000000ull + 123456789ull;
    // The second word is the time in nanoseconds cut to its low 60 bits, with the top four bits
    // replaced by binary 1000, which prints as the 8 checked above.
    EXPECT_EQ(u.b[1], (1ull << 63) | (t & 0x0fffffffffffffffull));
    const orv_uint64_t v = 0x00000000abcdefull ^ 0x4F7276696E7461ull;
    // The mixed serial is split around the version digit: all but its low byte fills the upper 48
    // bits, and the low byte lies in bits 4 to 11. Here that byte is 0xef ^ 0x61 = 0x8e.
    EXPECT_EQ(u.b[0] >> 16, v >> 8);
    EXPECT_EQ((u.b[0] >> 4) & 0xff, v & 0xff);

    ts.ts_nsec++;
    orv_uuid_t u2;
    ASSERT_EQ(orv_uuid_generate_from_brick_serial_and_timespec(serial, ts, &u2), ORV_OK);
    EXPECT_NE(u.b[1], u2.b[1]);

    const char *bad[] = {"short", "SERIAL-0000000xabcdef", "SERIAL-00000000000000", "0123456789abcdef0123456789abcdef"};
    for (const char *b : bad) {
        // One byte longer than the largest copy and zeroed, so that even the text of 32 characters
        // is terminated.
        char s[33] = {};
        memcpy(s, b, strlen(b) < 32 ? strlen(b) : 32);
        EXPECT_EQ(orv_uuid_generate_from_brick_serial_and_timespec(s, ts, &u), ORV_E_BRICK_SERIAL) << b;
        EXPECT_EQ(u.b[0] | u.b[1], 0u);
    }

    /* The current-time form: successive ids from one serial differ. */
    orv_uuid_t n1, n2;
    ASSERT_EQ(orv_uuid_generate_from_brick_serial(serial, &n1), ORV_OK);
    ASSERT_EQ(orv_uuid_generate_from_brick_serial(serial, &n2), ORV_OK);
    // The first word depends on the serial alone and so repeats; telling two ids apart is left to
    // the time in the second word.
    EXPECT_EQ(n1.b[0], n2.b[0]);
    EXPECT_NE(n1.b[1], n2.b[1]);

    orv_uuid_otw_t otw;
    orv_uuid_t back;
    orv_uuid_t_marshall(&u2, &otw);
    orv_uuid_t_unmarshall(&otw, &back);
    EXPECT_EQ(memcmp(&back, &u2, 16), 0);
    EXPECT_EQ(memcmp(&otw, &u2, 16), 0) << "words travel as they lie in memory";
}

TEST(VlBitmap, GrowTestFindShrink)
{
    orv_vl_bitmap_t bm = {0, nullptr};
    EXPECT_EQ(orv_vl_bitmap_ffs(&bm), -1);
    EXPECT_EQ(orv_vl_bitmap_ffc(&bm), 0u);
    // Bit 100 lies in word 100 / 32 = 3, so the array grows to 4 words. Testing bit 5000 must read
    // as clear without growing it.
    ASSERT_EQ(orv_vl_bitmap_set(&bm, 100), ORV_OK);
    EXPECT_EQ(bm.array_len, 4u);
    EXPECT_TRUE(orv_vl_bitmap_test(&bm, 100));
    EXPECT_FALSE(orv_vl_bitmap_test(&bm, 99));
    EXPECT_FALSE(orv_vl_bitmap_test(&bm, 5000));
    EXPECT_EQ(orv_vl_bitmap_ffs(&bm), 100);
    for (orv_uint32_t b = 0; b < 128; b++)
        ASSERT_EQ(orv_vl_bitmap_set(&bm, b), ORV_OK);
    EXPECT_EQ(bm.array_len, 4u);
    // All 128 bits of the 4 words are set, so the first clear bit is the one just past the array.
    EXPECT_EQ(orv_vl_bitmap_ffc(&bm), 128u);
    orv_vl_bitmap_clear(&bm, 37);
    // A bit beyond the array is already clear, so the call has nothing to do.
    orv_vl_bitmap_clear(&bm, 9999);
    EXPECT_EQ(orv_vl_bitmap_ffc(&bm), 37u);
    // Bit 39 is now the highest one set; it lies in word 1, so shrinking keeps 2 words.
    for (orv_uint32_t b = 40; b < 128; b++)
        orv_vl_bitmap_clear(&bm, b);
    ASSERT_EQ(orv_vl_bitmap_shrink(&bm), ORV_OK);
    EXPECT_EQ(bm.array_len, 2u);
    EXPECT_TRUE(orv_vl_bitmap_test(&bm, 39));
    for (orv_uint32_t b = 0; b < 40; b++)
        orv_vl_bitmap_clear(&bm, b);
    ASSERT_EQ(orv_vl_bitmap_shrink(&bm), ORV_OK);
    EXPECT_EQ(bm.array_len, 0u);
    // Shrinking an empty bitmap frees the array as well, so nothing is left to release at the end.
    EXPECT_EQ(bm.array, nullptr);
}

TEST(Histo, CountsAndLimits)
{
    orv_histo_t h;
    ASSERT_EQ(orv_histo_create(&h, 0, 100, 10), ORV_OK);
    // Each bucket is (100 - 0) / 10 = 10 wide, and the upper limit itself is excluded: 99 goes to
    // bucket 9 and 100 is out of range.
    EXPECT_EQ(h.max, 99u);
    EXPECT_EQ(h.increment, 10u);
    orv_histo_add(&h, 99);
    orv_histo_add(&h, 100);
    orv_histo_add(&h, 0);
    EXPECT_EQ(h.buckets[9], 1u);
    EXPECT_EQ(h.buckets[0], 1u);
    EXPECT_EQ(h.count_exceeding_max, 1u);
    // The total and the extremes take in samples outside the range: 99 + 100 + 0 = 199, although
    // count_in is only 2.
    EXPECT_EQ(h.total, 199u);
    EXPECT_EQ(h.count_in, 2u);
    EXPECT_EQ(h.max_val, 100u);

    ASSERT_EQ(orv_histo_create(&h, 10, 100, 7), ORV_OK);
    orv_histo_add(&h, 5);
    EXPECT_EQ(h.count_exceeding_min, 1u);
    EXPECT_EQ(h.min_val, 5u);
    // 90 / 7 is cut to a width of 12, so seven buckets span 84 values, 10 to 93. The values 94 to
    // 99 would get index 7 and are put in bucket 6 instead.
    orv_histo_add(&h, 99);
    EXPECT_EQ(h.buckets[6], 1u) << "(99-10)/12 = 7 counts in the last bucket";
    orv_histo_zero(&h);
    EXPECT_EQ(h.count, 0u);
    // The minimum restarts at the largest value, so that the first sample replaces it. The limits
    // and the bucket count survive the zeroing.
    EXPECT_EQ(h.min_val, 0xffffffffu);
    EXPECT_EQ(h.num_buckets, 7u);
    EXPECT_EQ(h.min, 10u);

    EXPECT_EQ(orv_histo_create(&h, 0, 100000, 1025), ORV_E_HISTOGRAM_BUCKETS);
    // Ten buckets over a range of 5 would each have a width of 0, and a sample's index is found by
    // dividing by the width.
    EXPECT_EQ(orv_histo_create(&h, 0, 5, 10), ORV_E_INVAL);
    ASSERT_EQ(orv_histo_create(&h, 0, 100, 0), ORV_OK);
    EXPECT_EQ(h.num_buckets, 10u);
}

TEST(Histo, ALoggedRecordPrintsNoMoreBucketsThanItHolds)
{
    orv_histo_t h;
    ASSERT_EQ(orv_histo_create(&h, 0, 100, 10), ORV_OK);
    // The count decides how many buckets are printed, so 5000 has to be capped at the size of the
    // array or the log would read past it.
    for (orv_uint32_t b : {10u, 5000u}) { /* its own count; one from a bad decode */
        h.num_buckets = b;
        orv_test_log_capture cap;
        orv_histo_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "h", &h);
        std::string out = cap.out();
        size_t lines = 0;
        for (size_t at = out.find("\n"); at != std::string::npos; at = out.find("\n", at + 1))
            lines++;
        // Ten lines are printed besides the one for each bucket.
        EXPECT_EQ(lines, 10u + std::min<size_t>(b, sizeof(h.buckets) / sizeof(h.buckets[0]))) << b;
    }
}

TEST(ScatterGather, CopyZeroMeasureWithOffsets)
{
    std::vector<char> a(100, 'a'), b(200, 'b'), c(300, 'c');
    orv_sg_entry_t e3 = {c.data(), c.size(), nullptr}, e2 = {b.data(), b.size(), &e3}, e1 = {a.data(), a.size(), &e2};
    EXPECT_EQ(orv_sg_measure_buffer(&e1), 600u);
    EXPECT_EQ(orv_sg_measure_buffer(nullptr), 0u);

    char out[10];
    ASSERT_EQ(orv_sg_copy_sg_to_contig_with_offset(&e1, 3, out, 100), ORV_OK);
    EXPECT_EQ(std::string(out, 3), "bbb") << "an offset equal to the first entry starts at the second";
    // Bytes 298 and 299 are the last two of the second entry, and the copy goes on into the third.
    ASSERT_EQ(orv_sg_copy_sg_to_contig_with_offset(&e1, 4, out, 298), ORV_OK);
    EXPECT_EQ(std::string(out, 4), "bbcc");

    std::string src(250, 'x');
    // Writes bytes 50 to 299: the last 50 of a and all 200 of b, ending exactly before c.
    ASSERT_EQ(orv_sg_copy_contig_to_sg_with_offset(src.data(), 250, &e1, 50), ORV_OK);
    EXPECT_EQ(a[49], 'a');
    EXPECT_EQ(a[50], 'x');
    EXPECT_EQ(b[199], 'x');
    EXPECT_EQ(c[0], 'c');
    // Clears the 100 bytes of a and the first 50 of b.
    ASSERT_EQ(orv_sg_mem_zero(150, &e1), ORV_OK);
    EXPECT_EQ(b[49], 0);
    EXPECT_EQ(b[50], 'x');
    orv_sg_mem_zero_with_offset(0, nullptr, 0);
    std::vector<char> all(600);
    ASSERT_EQ(orv_sg_copy_sg_to_contig(&e1, 600, all.data()), ORV_OK);
    EXPECT_EQ(all[599], 'c');
}

TEST(Random, SeedingAndDraws)
{
    orv_random_state_t s1, s2;
    orv_random_seed_state(&s1, 1);
    EXPECT_EQ(s1.bays_durham_shuffle_table[0], 69069u);
    orv_random_seed_state(&s2, 1);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(orv_random_r(&s1), orv_random_r(&s2));
    orv_random_seed_state(&s2, 2);
    bool differ = false;
    // Once a difference is found the short circuit stops further draws. That does no harm, as both
    // states are seeded again before their next joint use.
    for (int i = 0; i < 10; i++)
        differ = differ || orv_random_r(&s1) != orv_random_r(&s2);
    EXPECT_TRUE(differ);
    for (int i = 0; i < 100; i++) {
        // A limit of 1 leaves 0 as the one possible value; a limit of 0 also gives 0 and must not
        // lead to a division by zero.
        EXPECT_EQ(orv_random_val_r(&s1, 1), 0u);
        EXPECT_EQ(orv_random_val_r(&s1, 0), 0u);
        EXPECT_LT(orv_random_val_r(&s1, 10), 10u);
    }
    orv_random_seed_state(&s1, 7);
    orv_random_seed_state(&s2, 7);
    // Drawn in a statement of its own, because the operands of one expression may be evaluated in
    // either order. The first draw has to be the high half, and the 64-bit type keeps the shift
    // from losing it.
    orv_uint64_t hi = orv_random_r(&s2);
    EXPECT_EQ(orv_random64_r(&s1), (hi << 32) | orv_random_r(&s2));
}

} // namespace
