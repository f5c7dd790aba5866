/* The buffer and arithmetic helpers: XOR parity, factoradic numbers and
 * permutations, the growable buffer, the fill check, the binary search and the byte-wise
 * memory operations. */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "common/orv_bsearch.h"
#include "common/orv_error.h"
#include "common/orv_generic_mem.h"
#include "common/orv_generic_xor.h"
#include "common/orv_mem.h"
#include "common/orv_permutation.h"
#include "common/orv_vl_buffer.h"
#include "tests/support/orv_test_env.h"

namespace {

/* ---- XOR ---- */

std::vector<orv_uint8_t> pattern(size_t n, orv_uint8_t seed)
{
    // The seed shifts the starting byte by 31, so sources differ from each other. Seed 1 gives 31
    // at index 0, 38 at index 1 and 31 + 56 + 1 = 88 at index 8.
    std::vector<orv_uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (orv_uint8_t)(seed * 31 + i * 7 + (i >> 3));
    return v;
}

// s must hold at least width pointers; anything but 2, 3 or 4 takes the five-source routine.
void xor_width(int width, const void *const *s, void *dst, orv_int32_t len)
{
    switch (width) {
    case 2: orv_generic_xor(s[0], s[1], dst, len); break;
    case 3: orv_generic_xor_3(s[0], s[1], s[2], dst, len); break;
    case 4: orv_generic_xor_4(s[0], s[1], s[2], s[3], dst, len); break;
    default: orv_generic_xor_5(s[0], s[1], s[2], s[3], s[4], dst, len); break;
    }
}

/* Every width, lengths around the word size, sources and destination at
 * odd offsets, and the destination as the first or the last source: the
 * result is the byte-wise XOR and nothing past the length changes. */
TEST(GenericXor, EveryWidthLengthOffsetAndAlias)
{
    // The furthest byte written is at 3 + 67 - 1 = 69, which leaves 26 bytes behind it to show an
    // overrun.
    constexpr size_t kRoom = 96;
    for (int width = 2; width <= 5; width++)
        for (orv_int32_t len : {0, 1, 7, 8, 13, 16, 67})
            for (size_t off : {0, 3})
                for (int alias : {-1, 0, 1}) {
                    SCOPED_TRACE(testing::Message() << "width " << width << " len " << len << " off " << off
                                                    << " alias " << alias);
                    std::vector<std::vector<orv_uint8_t>> src;
                    for (int i = 0; i < width; i++)
                        src.push_back(pattern(kRoom, (orv_uint8_t)(i + 1)));
                    // Both start as 0xC3 and want changes only inside the range, so comparing the
                    // whole vectors also catches a write before off or after the length.
                    std::vector<orv_uint8_t> want(kRoom, 0xC3), out(kRoom, 0xC3);
                    for (orv_int32_t b = 0; b < len; b++) {
                        orv_uint8_t v = 0;
                        for (auto &s : src)
                            v ^= s[off + b];
                        want[off + b] = v;
                    }
                    // Room for the widest case; only the first width entries are set and read.
                    const void *p[5];
                    for (int i = 0; i < width; i++)
                        p[i] = src[i].data() + off;
                    void *dst = out.data() + off;
                    if (alias >= 0) {
                        /* In place: the aliased source is the destination. */
                        auto &s = src[alias == 0 ? 0 : width - 1];
                        // Paints the bytes around the range to match want, which lets the whole
                        // vector be compared here too. The bytes inside are still source data and
                        // must stay.
                        for (size_t i = 0; i < kRoom; i++)
                            if (i < off || i >= off + (size_t)len)
                                s[i] = 0xC3;
                        dst = s.data() + off;
                        xor_width(width, p, dst, len);
                        EXPECT_EQ(s, want);
                    } else {
                        xor_width(width, p, dst, len);
                        EXPECT_EQ(out, want);
                    }
                }
}

/* Counting stand-ins for the routines multi_xor calls. */
int calls[6];
// Holds the real routines while the counters stand in the global table. The counters must call
// through this copy: through the global table they would call themselves.
orv_generic_xor_ops_t real_ops;
void c2(const void *a, const void *b, void *d, orv_int32_t n) { calls[2]++, real_ops.xor2(a, b, d, n); }
void c3(const void *a, const void *b, const void *c, void *d, orv_int32_t n) { calls[3]++, real_ops.xor3(a, b, c, d, n); }
void c4(const void *a, const void *b, const void *c, const void *e, void *d, orv_int32_t n)
{
    calls[4]++, real_ops.xor4(a, b, c, e, d, n);
}
void c5(const void *a, const void *b, const void *c, const void *e, const void *f, void *d, orv_int32_t n)
{
    calls[5]++, real_ops.xor5(a, b, c, e, f, d, n);
}

TEST(GenericXor, MultiXorFoldsFourAtATimeIntoTheDestination)
{
    real_ops = orv_generic_xor_ops;
    // The table is process-wide, so every later XOR through it would be counted too until it is
    // put back at the end.
    orv_generic_xor_ops = {c2, c3, c4, c5};
    // Each call after the first spends one input on the destination, so the sources covered are
    // the sum of the widths less the calls after the first. For 11: two five-way calls and one
    // three-way call, 5 + 5 + 3 - 2.
    const struct {
        orv_uint32_t count;
        int two, three, four, five;
    } rows[] = {
        {2, 1, 0, 0, 0}, {3, 0, 1, 0, 0}, {5, 0, 0, 0, 1},  {6, 1, 0, 0, 1},
        {9, 0, 0, 0, 2}, {10, 1, 0, 0, 2}, {11, 0, 1, 0, 2}, {13, 0, 0, 0, 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.count);
        std::vector<std::vector<orv_uint8_t>> src;
        std::vector<const void *> p;
        // 29 bytes are three 8-byte words and a tail of five. The 0xEE in out would spoil the
        // result if the first call folded in the destination's old content.
        std::vector<orv_uint8_t> want(29, 0), out(29, 0xEE);
        for (orv_uint32_t i = 0; i < r.count; i++) {
            src.push_back(pattern(29, (orv_uint8_t)(i * 5 + 1)));
            for (size_t b = 0; b < 29; b++)
                want[b] ^= src.back()[b];
        }
        for (auto &s : src)
            p.push_back(s.data());
        memset(calls, 0, sizeof(calls));
        orv_generic_multi_xor(p.data(), r.count, out.data(), 29);
        EXPECT_EQ(out, want);
        EXPECT_EQ(calls[2], r.two);
        EXPECT_EQ(calls[3], r.three);
        EXPECT_EQ(calls[4], r.four);
        EXPECT_EQ(calls[5], r.five);
    }
    // Reached even after a mismatch, because the EXPECT checks in the loop do not leave the
    // function.
    orv_generic_xor_ops = real_ops;
}

TEST(GenericXorDeathTest, MultiXorOfFewerThanTwoSourcesStops)
{
    std::vector<orv_uint8_t> a(8), d(8);
    const void *p[] = {a.data()};
    EXPECT_DEATH(
        {
            dup2(2, 1); /* the panic's lines reach standard output */
            orv_generic_multi_xor(p, 1, d.data(), 8);
        },
        "bad buf count");
}

/* ---- factoradic numbers ---- */

TEST(Factoradic, Factorials)
{
    // 20! is the largest factorial below 2^64 and 12! the largest below 2^32. The refused 13 also
    // stores 1: f32 held 479001600 just before.
    orv_uint64_t f64 = 0;
    orv_uint32_t f32 = 0;
    EXPECT_EQ(orv_factorial64(20, &f64), ORV_OK);
    EXPECT_EQ(f64, 2432902008176640000ull);
    EXPECT_EQ(orv_factorial64(0, &f64), ORV_OK);
    EXPECT_EQ(f64, 1u);
    EXPECT_EQ(orv_factorial64(21, &f64), ORV_E_INVAL);
    EXPECT_EQ(f64, 1u);
    EXPECT_EQ(orv_factorial32(12, &f32), ORV_OK);
    EXPECT_EQ(f32, 479001600u);
    EXPECT_EQ(orv_factorial32(13, &f32), ORV_E_INVAL);
    EXPECT_EQ(f32, 1u);
}

/* The fewest digits: 19 digits hold everything below 20!, so only 20! and
 * above overflow. */
TEST(Factoradic, MinimumDigits)
{
    // The digit at index i counts (i + 1)! and is at most i + 1, so n digits reach (n + 1)! - 1.
    // Two digits end at 5 and 6 needs a third; 19! needs 19 digits because 18 end at 19! - 1.
    const orv_uint64_t f19 = 121645100408832000ull, f20 = 2432902008176640000ull;
    const struct {
        orv_uint64_t value;
        orv_status_t want;
        orv_uint32_t digits;
    } rows[] = {
        {0, ORV_OK, 1},        {1, ORV_OK, 1},          {2, ORV_OK, 2},
        {5, ORV_OK, 2},        {6, ORV_OK, 3},          {24, ORV_OK, 4},
        {f19, ORV_OK, 19},     {f19 + 1, ORV_OK, 19},   {f20 - 1, ORV_OK, 19},
        {f20, ORV_E_OVERFLOW, 20}, {~0ull, ORV_E_OVERFLOW, 20},
    };
    for (const auto &r : rows) {
        orv_uint32_t d = 0;
        // On overflow the count is still stored, as 20.
        EXPECT_EQ(orv_get_min_factoradic_digits64(r.value, &d), r.want) << r.value;
        EXPECT_EQ(d, r.digits) << r.value;
        /* And the digits it names do hold the value. */
        if (r.want == ORV_OK) {
            orv_uint8_t digits[19];
            EXPECT_EQ(orv_int_to_factoradic64(r.value, d, digits), ORV_OK) << r.value;
            // Shows that the count is minimal: one digit fewer cannot hold the value. A count of 1
            // is left out because zero digits are refused for any value.
            if (d > 1) {
                EXPECT_EQ(orv_int_to_factoradic64(r.value, d - 1, digits), ORV_E_INVAL) << r.value;
            }
        }
    }
    EXPECT_EQ(orv_get_min_factoradic_digits64(3, nullptr), ORV_E_INVAL);
    orv_uint32_t d = 0;
    // 11 digits end at 12! - 1 = 479001599, below 2^32 - 1; 12 digits end at 6227020799.
    EXPECT_EQ(orv_get_min_factoradic_digits32(0xFFFFFFFFu, &d), ORV_OK);
    EXPECT_EQ(d, 12u);
}

TEST(Factoradic, ConversionsBothWays)
{
    orv_uint8_t d[20] = {};
    // Least significant digit first: 23 = 1 x 1! + 2 x 2! + 3 x 3!.
    EXPECT_EQ(orv_int_to_factoradic64(23, 3, d), ORV_OK);
    EXPECT_EQ(std::vector<orv_uint8_t>(d, d + 3), (std::vector<orv_uint8_t>{1, 2, 3}));
    EXPECT_EQ(orv_int_to_factoradic64(6, 2, d), ORV_E_INVAL); /* two digits hold at most 5 */
    EXPECT_EQ(orv_int_to_factoradic64(1, 0, d), ORV_E_INVAL);
    // Writing stops at 19 digits, while reading back, further down, takes a 20th.
    EXPECT_EQ(orv_int_to_factoradic64(1, 20, d), ORV_E_INVAL);
    EXPECT_EQ(orv_int_to_factoradic32(1, 3, nullptr), ORV_E_INVAL);

    /* Round trips across the range. */
    for (orv_uint64_t v : {0ull, 1ull, 719ull, 720ull, 123456789ull, 2432902008176639999ull}) {
        // d is reused from value to value, so the unused high digits must be written as zeros for
        // a small value to read back right.
        ASSERT_EQ(orv_int_to_factoradic64(v, 19, d), ORV_OK) << v;
        orv_uint64_t back = 0;
        EXPECT_EQ(orv_factoradic_to_int64(d, 19, &back), ORV_OK) << v;
        EXPECT_EQ(back, v);
    }

    orv_uint64_t v = 99;
    const orv_uint8_t bad[] = {1, 3};
    EXPECT_EQ(orv_factoradic_to_int64(bad, 2, &v), ORV_E_INVAL);
    EXPECT_EQ(v, 7u); /* 1 + 3 x 2!, the bad digit included */
    EXPECT_EQ(orv_factoradic_to_int64(bad, 0, &v), ORV_E_INVAL);
    EXPECT_EQ(orv_factoradic_to_int64(bad, 2, nullptr), ORV_E_INVAL);

    /* A 20th digit: up to 7 reads back while the sum fits, above 7 never. */
    orv_uint8_t twenty[21] = {};
    // The 20th digit counts 20!. Seven of them are 17030314057236480000, below 2^64; eight are
    // 19463216065413120000, above it.
    twenty[19] = 7;
    EXPECT_EQ(orv_factoradic_to_int64(twenty, 20, &v), ORV_OK);
    EXPECT_EQ(v, 7 * 2432902008176640000ull);
    twenty[18] = 19; /* plus 19 x 19! passes 2^64 - 1 */
    EXPECT_EQ(orv_factoradic_to_int64(twenty, 20, &v), ORV_E_OVERFLOW);
    twenty[18] = 0;
    twenty[19] = 8;
    EXPECT_EQ(orv_factoradic_to_int64(twenty, 20, &v), ORV_E_OVERFLOW);
    twenty[19] = 0;
    // Every digit is zero here, so it is the count of 21 itself that is refused.
    EXPECT_EQ(orv_factoradic_to_int64(twenty, 21, &v), ORV_E_OVERFLOW);

    orv_uint32_t v32 = 5;
    // The two failures treat the output differently: a sum too large for 32 bits leaves it alone,
    // a bad digit leaves the partial sum in it. A caller must not read the value without checking
    // the status.
    ASSERT_EQ(orv_int_to_factoradic64(0x100000000ull, 13, d), ORV_OK);
    EXPECT_EQ(orv_factoradic_to_int32(d, 13, &v32), ORV_E_OVERFLOW);
    EXPECT_EQ(v32, 5u); /* untouched */
    EXPECT_EQ(orv_factoradic_to_int32(bad, 2, &v32), ORV_E_INVAL);
    EXPECT_EQ(v32, 7u); /* the partial sum */
    ASSERT_EQ(orv_int_to_factoradic32(0xFFFFFFFFu, 12, d), ORV_OK);
    EXPECT_EQ(orv_factoradic_to_int32(d, 12, &v32), ORV_OK);
    EXPECT_EQ(v32, 0xFFFFFFFFu);
}

/* ---- permutations ---- */

using perm64 = std::vector<orv_uint64_t>;

static perm64 permutation_of(orv_uint64_t number, orv_uint32_t n)
{
    // 99 is no valid item for the sizes used with small n, so an entry that was never written
    // stands out in a comparison.
    perm64 p(n, 99);
    EXPECT_EQ(orv_int_to_permutation64(number, n, p.data()), ORV_OK) << number << " of " << n;
    return p;
}

TEST(Permutation, NumbersGiveTheSwapOrderings)
{
    // The orderings match swaps made on the identity from the last position down, position i with
    // the position its digit names. Number 2 has the digits 0, 1: position 2 swaps with 1, giving
    // 0 2 1, then position 1 with 0, giving 2 0 1.
    const perm64 three[] = {{1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}};
    for (orv_uint64_t k = 0; k < 6; k++)
        EXPECT_EQ(permutation_of(k, 3), three[k]) << k;
    // 22 has the digits 0, 2, 3: positions 3 and 2 swap with themselves and only position 1 moves,
    // giving 1 0 2 3.
    const struct {
        orv_uint64_t number;
        perm64 perm;
    } four[] = {{0, {1, 2, 3, 0}}, {1, {2, 1, 3, 0}}, {6, {3, 2, 0, 1}}, {22, {1, 0, 2, 3}}, {23, {0, 1, 2, 3}}};
    for (const auto &r : four)
        EXPECT_EQ(permutation_of(r.number, 4), r.perm) << r.number;

    /* The 32-bit form agrees. */
    orv_uint32_t p32[4] = {};
    ASSERT_EQ(orv_int_to_permutation32(6, 4, p32), ORV_OK);
    EXPECT_EQ(std::vector<orv_uint32_t>(p32, p32 + 4), (std::vector<orv_uint32_t>{3, 2, 0, 1}));
}

/* Every permutation of up to six items comes back from its number, in both
 * widths, and the identity is the last number. */
TEST(Permutation, EveryNumberRoundTrips)
{
    for (orv_uint32_t n = 1; n <= 6; n++) {
        orv_uint64_t f = 0;
        ASSERT_EQ(orv_factorial64(n, &f), ORV_OK);
        // Covers all n! numbers of each size, 873 in total for sizes 1 to 6.
        for (orv_uint64_t k = 0; k < f; k++) {
            perm64 p = permutation_of(k, n);
            // Starts at a value no k reaches, so a call that returned ORV_OK without storing would
            // be noticed.
            orv_uint64_t back = ~0ull;
            ASSERT_EQ(orv_permutation_to_int64(p.data(), n, &back), ORV_OK);
            ASSERT_EQ(back, k) << n;
            std::vector<orv_uint32_t> p32(p.begin(), p.end());
            orv_uint32_t back32 = ~0u;
            ASSERT_EQ(orv_permutation_to_int32(p32.data(), n, &back32), ORV_OK);
            ASSERT_EQ(back32, k);
            // At most five digits are written. Comparing all eight zeroed bytes also shows a stray
            // write by one width but not the other.
            orv_uint8_t d[8] = {}, d32[8] = {};
            ASSERT_EQ(orv_permutation_to_factoradic64(p.data(), n, d), ORV_OK);
            ASSERT_EQ(orv_permutation_to_factoradic32(p32.data(), n, d32), ORV_OK);
            ASSERT_EQ(memcmp(d, d32, sizeof d), 0);
            std::vector<orv_uint32_t> again(n, 99);
            // The count passed is that of the items, n; the digits read are n - 1.
            ASSERT_EQ(orv_factoradic_to_permutation32(d, n, again.data()), ORV_OK);
            ASSERT_EQ(again, p32);
        }
        perm64 id(n);
        for (orv_uint32_t i = 0; i < n; i++)
            id[i] = i;
        EXPECT_EQ(permutation_of(f - 1, n), id) << n;
    }
}

TEST(Permutation, RefusalsAndLimits)
{
    orv_uint8_t d[20] = {};
    const perm64 repeats = {0, 0, 1}, too_big = {0, 3, 1};
    // Two different refusals: a repeated item is a failed lookup, an item not below the count is
    // an invalid argument. The conversions to a number below pass the lookup status on.
    EXPECT_EQ(orv_permutation_to_factoradic64(repeats.data(), 3, d), ORV_E_LOOKUP_NOTHING);
    EXPECT_EQ(orv_permutation_to_factoradic64(too_big.data(), 3, d), ORV_E_INVAL);
    orv_uint64_t v = 0;
    EXPECT_EQ(orv_permutation_to_int64(repeats.data(), 3, &v), ORV_E_LOOKUP_NOTHING);
    const orv_uint32_t repeats32[] = {0, 0, 1};
    orv_uint32_t v32 = 0;
    EXPECT_EQ(orv_permutation_to_int32(repeats32, 3, &v32), ORV_E_LOOKUP_NOTHING);

    /* A digit above its position; the 32-bit form still copies out. */
    const orv_uint8_t bad[] = {0, 3};
    orv_uint32_t p32[3] = {7, 7, 7};
    EXPECT_EQ(orv_factoradic_to_permutation32(bad, 3, p32), ORV_E_INVAL);
    EXPECT_EQ(p32[0] + p32[1] + p32[2], 3u); /* the identity, not the 7s */

    /* One item: (0) and 0, whatever the number. */
    orv_uint64_t one = 5;
    orv_uint32_t one32 = 5;
    // One item has no digits, so there is nothing to check the number against.
    EXPECT_EQ(orv_int_to_permutation64(12345, 1, &one), ORV_OK);
    EXPECT_EQ(one, 0u);
    EXPECT_EQ(orv_int_to_permutation32(777, 1, &one32), ORV_OK);
    EXPECT_EQ(one32, 0u);
    const orv_uint64_t zero = 0;
    v = 9;
    EXPECT_EQ(orv_permutation_to_int64(&zero, 1, &v), ORV_OK);
    EXPECT_EQ(v, 0u);

    /* Thirteen items: the identity's number 13! - 1 passes 2^32. */
    perm64 id13(13);
    std::vector<orv_uint32_t> id13_32(13);
    for (orv_uint32_t i = 0; i < 13; i++)
        id13[i] = id13_32[i] = i;
    // The identity has the highest digit in each position, hence the highest number, 13! - 1.
    EXPECT_EQ(orv_permutation_to_int64(id13.data(), 13, &v), ORV_OK);
    EXPECT_EQ(v, 6227020799ull);
    EXPECT_EQ(orv_permutation_to_int32(id13_32.data(), 13, &v32), ORV_E_OVERFLOW);

    /* Numbers past n! - 1 and more than 20 items; the 32-bit form leaves
     * its output alone on failure. */
    perm64 p(21, 0);
    // 24 is 4!, the first number past the 24 orderings of four items.
    EXPECT_EQ(orv_int_to_permutation64(24, 4, p.data()), ORV_E_INVAL);
    EXPECT_EQ(orv_int_to_permutation64(0, 21, p.data()), ORV_E_INVAL);
    orv_uint32_t keep[3] = {9, 9, 9};
    // Unlike the refused digit conversion above, which copied out the identity, this leaves the
    // caller's array as it was.
    EXPECT_EQ(orv_int_to_permutation32(6, 3, keep), ORV_E_INVAL);
    EXPECT_EQ(keep[0], 9u);
    EXPECT_EQ(orv_int_to_permutation64(0, 0, p.data()), ORV_E_INVAL);
    EXPECT_EQ(orv_int_to_permutation64(0, 3, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_permutation_to_int64(id13.data(), 13, nullptr), ORV_E_INVAL);
}

/* A digit is a byte: 256 items still give digits that lead back to the
 * permutation; from 257 items a digit can pass 255, which is refused
 * instead of cut to its low byte. */
TEST(Permutation, DigitsPastAByteAreRefused)
{
    for (orv_uint32_t n : {256u, 257u, 300u}) {
        perm64 id(n);
        for (orv_uint32_t i = 0; i < n; i++)
            id[i] = i;
        // n items have n - 1 digits. In the identity the digit for position i is i, so the highest
        // is 255 for 256 items and 256 for 257.
        std::vector<orv_uint8_t> d(n - 1);
        const orv_status_t want = n <= 256 ? ORV_OK : ORV_E_OVERFLOW;
        EXPECT_EQ(orv_permutation_to_factoradic64(id.data(), n, d.data()), want) << n;
        std::vector<orv_uint32_t> id32(id.begin(), id.end());
        EXPECT_EQ(orv_permutation_to_factoradic32(id32.data(), n, d.data()), want) << n;
        if (want == ORV_OK) {
            perm64 back(n, 0);
            // The 32-bit call wrote d last, so this reads its digits back through the 64-bit form.
            ASSERT_EQ(orv_factoradic_to_permutation64(d.data(), n, back.data()), ORV_OK);
            EXPECT_EQ(back, id);
        }
    }
}

/* ---- the growable buffer ---- */

TEST(VlBuffer, CapacityGrowsInBlocksOf512AndNeverShrinks)
{
    orv_vl_buffer_t *b = nullptr;
    ASSERT_EQ(orv_vl_buffer_create(&b), ORV_OK);
    EXPECT_EQ(orv_vl_buffer_capacity(b), 0u);
    EXPECT_EQ(orv_vl_buffer_append(b, "a", 1), ORV_OK);
    EXPECT_EQ(orv_vl_buffer_capacity(b), 512u);
    // 1 + 512 = 513 bytes, one more than a block holds, so the capacity becomes two blocks.
    std::vector<orv_uint8_t> more(512, 'b');
    EXPECT_EQ(orv_vl_buffer_append(b, more.data(), 512), ORV_OK);
    EXPECT_EQ(orv_vl_buffer_size(b), 513u);
    EXPECT_EQ(orv_vl_buffer_capacity(b), 1024u);
    EXPECT_EQ(orv_vl_buffer_set_size(b, 3), ORV_OK);
    EXPECT_EQ(orv_vl_buffer_capacity(b), 1024u);
    EXPECT_EQ(memcmp(orv_vl_buffer_data(b), "abb", 3), 0);
    /* Grown bytes are zero, even where old bytes lay. */
    EXPECT_EQ(orv_vl_buffer_set_size(b, 6), ORV_OK);
    EXPECT_EQ(memcmp(orv_vl_buffer_data(b), "abb\0\0\0", 6), 0);
    orv_vl_buffer_destroy(b);
}

TEST(VlBuffer, SpliceAndItsForms)
{
    orv_vl_buffer_t *b = nullptr;
    ASSERT_EQ(orv_vl_buffer_create(&b), ORV_OK);
    // Fetches pointer and size at each call, so it stays right after a splice that moved the
    // block.
    auto text = [&] { return std::string((const char *)orv_vl_buffer_data(b), orv_vl_buffer_size(b)); };
    EXPECT_EQ(orv_vl_buffer_assign(b, "hello world", 11), ORV_OK);
    // The arguments are the offset, the bytes to remove, then the bytes to insert and their count.
    EXPECT_EQ(orv_vl_buffer_splice(b, 6, 5, "there", 5), ORV_OK);
    EXPECT_EQ(text(), "hello there");
    EXPECT_EQ(orv_vl_buffer_splice(b, 0, 5, "hi", 2), ORV_OK); /* shrinking moves the tail down */
    EXPECT_EQ(text(), "hi there");
    EXPECT_EQ(orv_vl_buffer_splice(b, 2, 0, ", you", 5), ORV_OK); /* growing moves it up */
    EXPECT_EQ(text(), "hi, you there");
    EXPECT_EQ(orv_vl_buffer_prepend(b, ">", 1), ORV_OK);
    EXPECT_EQ(text(), ">hi, you there");
    // The buffer holds 14 bytes. Removing one at 14 passes the end, and 15 is no position even for
    // an empty splice. In the third call 1 + (2^64 - 1) wraps to 0, so a plain check of the sum
    // would let it through.
    EXPECT_EQ(orv_vl_buffer_splice(b, 14, 1, nullptr, 0), ORV_E_INVAL);
    EXPECT_EQ(orv_vl_buffer_splice(b, 15, 0, nullptr, 0), ORV_E_INVAL);
    EXPECT_EQ(orv_vl_buffer_splice(b, 1, ~0ull, nullptr, 0), ORV_E_INVAL);
    EXPECT_EQ(text(), ">hi, you there");
    /* Growth past the capacity that cannot be had leaves the buffer as it was. */
    std::vector<orv_uint8_t> big(600, 'x');
    {
        // 14 + 600 bytes need a second block, and that allocation fails. The failure ends with
        // this scope, so the same splice succeeds afterwards.
        orv_test_mem_fail_at fail(1);
        EXPECT_EQ(orv_vl_buffer_splice(b, 1, 0, big.data(), big.size()), ORV_E_NOMEM);
    }
    EXPECT_EQ(text(), ">hi, you there");
    EXPECT_EQ(orv_vl_buffer_capacity(b), 512u);
    EXPECT_EQ(orv_vl_buffer_splice(b, 1, 0, big.data(), big.size()), ORV_OK);
    EXPECT_EQ(text(), ">" + std::string(600, 'x') + "hi, you there");
    /* An insert whose length takes the size past 2^64 - 1 fits no block:
     * refused, nothing written (its wrapped size would fit the capacity). */
    const orv_uint64_t size = orv_vl_buffer_size(b);
    // With a size of 614 the three sums wrap to 613, 1 and 513, each within the capacity of 1024.
    // A check on the wrapped sum would accept them.
    for (orv_uint64_t insert : {~0ull, ~0ull - size + 2, ~0ull - 100}) {
        EXPECT_EQ(orv_vl_buffer_splice(b, 1, 0, nullptr, insert), ORV_E_NOMEM) << insert;
        EXPECT_EQ(orv_vl_buffer_append(b, nullptr, insert), ORV_E_NOMEM) << insert;
    }
    EXPECT_EQ(text(), ">" + std::string(600, 'x') + "hi, you there");
    EXPECT_EQ(orv_vl_buffer_capacity(b), 1024u);
    orv_vl_buffer_destroy(b);
}

/* ---- the fill check, search and byte operations ---- */

TEST(SmallHelpers, FillCheckReadsWholeWordsThenThePatternsFirstBytes)
{
    const orv_uint64_t pat = 0x0807060504030201ull;
    std::vector<orv_uint8_t> buf(12);
    orv_mem_fill_buf(buf.data(), 12, pat);
    EXPECT_TRUE(orv_mem_fill_buf_check(buf.data(), 12, pat));
    EXPECT_EQ(buf[8], 0x01); /* the tail is the pattern's first bytes */
    // Byte 11 lies in the four-byte tail: length 12 sees the change and length 11 stops just
    // before it.
    buf[11] ^= 1;
    EXPECT_FALSE(orv_mem_fill_buf_check(buf.data(), 12, pat));
    EXPECT_TRUE(orv_mem_fill_buf_check(buf.data(), 11, pat));
    // Byte 2 lies in the first whole word, so length 8 tests the word comparison without a tail.
    buf[2] ^= 1;
    EXPECT_FALSE(orv_mem_fill_buf_check(buf.data(), 8, pat));
    EXPECT_TRUE(orv_mem_fill_buf_check(nullptr, 0, pat));
}

// The search hands rock through untouched; here it points to a count of the comparisons made.
int compare_ints(const void *key, const void *element, void *rock)
{
    ++*(int *)rock;
    int k = *(const int *)key, e = *(const int *)element;
    return k < e ? -1 : k > e ? 1 : 0;
}

TEST(SmallHelpers, BinarySearchFindsEveryElementAndNothingElse)
{
    int compares = 0;
    int key = 5;
    // With zero elements the null array is never read, as the count of 0 comparisons confirms.
    EXPECT_EQ(orv_bsearch(&key, nullptr, 0, sizeof(int), compare_ints, &compares), nullptr);
    EXPECT_EQ(compares, 0);
    for (int n = 1; n <= 9; n++) {
        std::vector<int> a;
        for (int i = 0; i < n; i++)
            a.push_back(i * 2);
        // The array holds the even numbers from 0 to 2n - 2, so odd keys fall into gaps, -1 below
        // the start and 2n - 1 and 2n past the end. For n = 3 the array is 0 2 4: key 4 must give
        // a[2], and 5 and 6 nothing.
        for (int k = -1; k <= 2 * n; k++) {
            void *hit = orv_bsearch(&k, a.data(), (orv_uint32_t)n, sizeof(int), compare_ints, &compares);
            if (k >= 0 && k % 2 == 0 && k < 2 * n) {
                EXPECT_EQ(hit, &a[k / 2]) << n << " " << k;
            }
            else
                EXPECT_EQ(hit, nullptr) << n << " " << k;
        }
    }
}

TEST(SmallHelpers, ByteOperations)
{
    // The result is the difference of the first bytes that differ, not just a sign.
    EXPECT_EQ(orv_generic_mem_cmp("abc", "abd", 3), 'c' - 'd');
    EXPECT_EQ(orv_generic_mem_cmp("\xff", "\x01", 1), 0xfe); /* unsigned bytes */
    EXPECT_EQ(orv_generic_mem_cmp("x", "y", 0), 0);
    char buf[10] = "abcdefghi";
    // The source comes first, the reverse of memmove. The ranges overlap, and copying forwards
    // would overwrite "cde" before it was read.
    orv_generic_mem_move(buf, buf + 2, 5); /* destination above: backwards */
    EXPECT_STREQ(buf, "ababcdehi");
    orv_generic_mem_move(buf + 2, buf, 5); /* below: forwards */
    EXPECT_STREQ(buf, "abcdedehi");
    orv_generic_mem_cpy("XY", buf, 2);
    // Stops at index 8, so the terminator at index 9 survives for the string comparison.
    orv_generic_mem_set(buf + 7, 'z', 2);
    EXPECT_STREQ(buf, "XYcdedezz");
}

} // namespace
