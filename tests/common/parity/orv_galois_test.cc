/* GF(2^8) tables, the buffer operations on every kernel level, the
 * 128-byte split and the statistics. */
#include <stdlib.h>
#include <string.h>

#include <thread>

#include "common/orv_galois.h"
#include "tests/common/parity/orv_parity_test_util.h"
#include "tests/support/orv_test_bytes.h"

namespace {

using galois_tables_test = parity_module_test;

TEST_F(galois_tables_test, FieldMatchesBitwiseReference)
{
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            ASSERT_EQ(gf_ref_mul((orv_byte_t)a, (orv_byte_t)b), orv_galois_multiply((orv_byte_t)a, (orv_byte_t)b))
                << a << "*" << b;
    for (int a = 1; a < 256; a++) {
        EXPECT_EQ(1, orv_galois_multiply((orv_byte_t)a, orv_galois_inverse((orv_byte_t)a))) << a;
        EXPECT_EQ(a, orv_galois_power2(orv_galois_log2((orv_byte_t)a))) << a;
    }
    for (int i = 0; i < 255; i++) {
        EXPECT_EQ(gf_ref_pow2(i), orv_galois_power2((orv_byte_t)i)) << i;
        EXPECT_EQ(i, orv_galois_log2(orv_galois_power2((orv_byte_t)i))) << i;
    }
    EXPECT_EQ(0x1D, orv_galois_multiply(2, 0x80));
    EXPECT_EQ(1, orv_galois_power2(255));
    EXPECT_EQ(0, orv_galois_log2(0));
    EXPECT_EQ(0, orv_galois_log2(1));
    EXPECT_EQ(0, orv_galois_inverse(0));
}

TEST_F(galois_tables_test, NibbleTablesSplitEveryProduct)
{
    if (!orv_i386_galois_use_sse_mul)
        GTEST_SKIP() << "no SSSE3: the nibble tables are not built";
    for (int a = 0; a < 256; a++)
        for (int x = 0; x < 256; x++) {
            const orv_byte_t *row = orv_i386_galois_mult_table[a];
            ASSERT_EQ(gf_ref_mul((orv_byte_t)a, (orv_byte_t)x), row[x & 15] ^ row[16 + (x >> 4)]);
            const orv_byte_t *col = orv_i386_reed_sol_mult_table[a];
            ASSERT_EQ(gf_ref_mul(gf_ref_pow2(a % 255), (orv_byte_t)x), col[x & 15] ^ col[16 + (x >> 4)]);
        }
}

TEST(galois_split_test, HeadBodyTail)
{
    struct split_case {
        size_t offset, n, head, body, tail;
    };
    const split_case cases[] = {
        {0, 0, 0, 0, 0},     {0, 100, 0, 0, 100},     {98, 100, 30, 0, 70}, {1, 127, 127, 0, 0},
        {1, 128, 127, 0, 1}, {0, 128, 0, 128, 0},     {0, 300, 0, 256, 44}, {100, 28, 28, 0, 0},
        {100, 20, 20, 0, 0}, {100, 500, 28, 384, 88}, {127, 1, 1, 0, 0},    {64, 192, 64, 128, 0},
    };
    for (const split_case &c : cases) {
        const orv_galois_split_t s = orv_galois_split((const void *)(uintptr_t)(4096 + c.offset), c.n);
        EXPECT_EQ(c.head, s.head) << c.offset << "+" << c.n;
        EXPECT_EQ(c.body, s.body) << c.offset << "+" << c.n;
        EXPECT_EQ(c.tail, s.tail) << c.offset << "+" << c.n;
    }
}

/* What one range's check draws and expects: its three inputs, the
 * random factor and the 17 results (the XOR, then each factor with none,
 * r1, r2 or r3 absent), computed byte by byte from the inputs. */
struct range_ref {
    std::vector<orv_byte_t> a, b, c;
    orv_byte_t factors[4];
    std::vector<orv_byte_t> want[17];
};

range_ref draw_range(std::mt19937 &rng, size_t n)
{
    range_ref r;
    for (std::vector<orv_byte_t> *v : {&r.a, &r.b, &r.c}) {
        v->resize(n);
        orv_byte_t *p = v->data();
        for (size_t i = 0; i < n; i++)
            p[i] = (orv_byte_t)rng();
    }
    const orv_byte_t factors[] = {0, 1, 2, (orv_byte_t)(rng() | 2)};
    memcpy(r.factors, factors, sizeof factors);
    const orv_byte_t *pa = r.a.data(), *pb = r.b.data(), *pc = r.c.data();
    r.want[0].resize(n);
    orv_byte_t *w = r.want[0].data();
    for (size_t i = 0; i < n; i++)
        w[i] = pa[i] ^ pb[i];
    const auto &mul = gf_ref_table();
    size_t k = 1;
    for (orv_byte_t f : factors)
        for (int absent = 0; absent < 4; absent++) {
            r.want[k].resize(n);
            w = r.want[k++].data();
            const orv_byte_t *row = mul[f];
            for (size_t i = 0; i < n; i++) {
                const orv_byte_t x = (absent == 1 ? 0 : pa[i]) ^ (absent == 2 ? 0 : pb[i]);
                w[i] = row[x] ^ (absent == 3 ? 0 : pc[i]);
            }
        }
    return r;
}

/* The ranges a test draws, in its order. Every kernel level runs the test
 * from the same seed, so it draws the same inputs and expects the same
 * bytes: the first level to run it whole keeps them, and the others take
 * them from here instead of drawing and computing them again (the
 * byte-by-byte reference in this unoptimised source was most of the
 * suite). */
struct range_log {
    std::vector<range_ref> ranges;
    bool whole = false;
    size_t next = 0;

    void begin()
    {
        next = 0;
        if (!whole)
            ranges.clear();
    }
    const range_ref &take(std::mt19937 &rng, size_t n)
    {
        if (!whole) {
            ranges.push_back(draw_range(rng, n));
            return ranges.back();
        }
        if (next >= ranges.size() || ranges[next].a.size() != n)
            abort(); /* the same test draws the same ranges */
        return ranges[next++];
    }
    /* A run that drew stopped at a failure keeps nothing; a failure while
     * taking them leaves them whole. */
    void end(bool failed) { whole = whole || !failed; }
};

class galois_kernel_test : public parity_isa_test {
protected:
    static range_log offset_ranges, length_ranges;
    static void TearDownTestSuite()
    {
        offset_ranges = range_log();
        length_ranges = range_log();
    }
};

range_log galois_kernel_test::offset_ranges, galois_kernel_test::length_ranges;

/* XOR and multiply-add of one range, checked byte by byte against the
 * reference: buffers at offsets o1, o2, o3 (o4 for the multiply-add
 * output), in place when the output is r1. */
void check_range(std::mt19937 &rng, range_log &log, size_t o1, size_t o2, size_t o3, size_t n, bool in_place)
{
    test_buf r1(n, o1), r2(n, o2), r3(n, o3), out(n, o3);
    const range_ref &ref = log.take(rng, n);
    std::copy(ref.a.begin(), ref.a.end(), r1.get());
    std::copy(ref.b.begin(), ref.b.end(), r2.get());
    std::copy(ref.c.begin(), ref.c.end(), r3.get());

    orv_byte_t *dst = in_place ? r1.get() : out.get();
    orv_galois_xor(r1.get(), r2.get(), dst, n);
    const orv_byte_t *w = ref.want[0].data();
    size_t at = orv_test_first_difference(w, dst, n);
    if (at < n) {
        ASSERT_EQ(w[at], dst[at]) << "xor at " << at << " of " << n << " offsets " << o1 << "/" << o2;
    }

    size_t k = 1;
    for (orv_byte_t f : ref.factors)
        for (int absent = 0; absent < 4; absent++) {
            /* absent: none, r1, r2 or r3 is null and reads as zeros */
            std::copy(ref.a.begin(), ref.a.end(), r1.get());
            const orv_byte_t *in1 = absent == 1 ? nullptr : r1.get();
            const orv_byte_t *in2 = absent == 2 ? nullptr : r2.get();
            const orv_byte_t *in3 = absent == 3 ? nullptr : r3.get();
            orv_galois_mul_add(in1, in2, f, in3, dst, n);
            w = ref.want[k++].data();
            at = orv_test_first_difference(w, dst, n);
            if (at < n) {
                ASSERT_EQ(w[at], dst[at]) << "mul_add by " << (int)f << " absent " << absent << " at " << at
                                          << " of " << n << " offsets " << o1 << "/" << o2;
            }
        }
}

TEST_P(galois_kernel_test, EveryOffsetMatchesReference)
{
    std::mt19937 rng(1);
    offset_ranges.begin();
    const size_t lengths[] = {0, 1, 8, 100, 127, 128, 129, 256, 257, 1000, 4096};
    for (size_t off = 0; off < 128; off++)
        for (size_t n : lengths) {
            check_range(rng, offset_ranges, off, off, off, n, false);
            check_range(rng, offset_ranges, off, off, off, n, true);
            /* Disagreeing offsets take the unaligned kernels. */
            check_range(rng, offset_ranges, off, (off + 3) % 128, off, n, off % 2 == 0);
            if (HasFatalFailure())
                return offset_ranges.end(true);
        }
    offset_ranges.end(false);
}

TEST_P(galois_kernel_test, EveryLengthMatchesReference)
{
    std::mt19937 rng(2);
    length_ranges.begin();
    for (size_t n = 0; n <= 4096; n += (n < 600 ? 1 : 37)) {
        check_range(rng, length_ranges, 0, 0, 0, n, n % 2 == 0);
        check_range(rng, length_ranges, 77, 77, 77, n, n % 2 == 1);
        if (HasFatalFailure())
            return length_ranges.end(true);
    }
    length_ranges.end(false);
}

INSTANTIATE_TEST_SUITE_P(levels, galois_kernel_test, ORV_PARITY_ALL_ISAS);

TEST(galois_module_test, RestartKeepsTablesAndZeroesStatistics)
{
    orv_reed_sol_shutdown(); /* the common library's start runs both */
    ASSERT_EQ(ORV_OK, orv_galois_init());
    const orv_byte_t product = orv_galois_multiply(0x53, 0xCA);
    test_buf a(256), b(256);
    orv_galois_xor(a.get(), b.get(), a.get(), 256);
    orv_galois_shutdown();
    EXPECT_FALSE(orv_galois_initted);

    ASSERT_EQ(ORV_OK, orv_galois_init());
    orv_galois_stats_t st;
    orv_galois_stats_read(&st);
    EXPECT_EQ(0u, st.common_xor_calls);
    EXPECT_EQ(0u, st.common_xor_bytes);
    EXPECT_EQ(product, orv_galois_multiply(0x53, 0xCA));
    orv_galois_shutdown();
    ASSERT_EQ(ORV_OK, orv_reed_sol_init());
}

/* The split decides which kernels run: a range inside one block (or 30
 * bytes before a boundary plus 70 after) never reaches an aligned kernel. */
TEST_F(galois_tables_test, SplitSendsPiecesToTheirKernels)
{
    struct piece_case {
        size_t offset, n;
        orv_uint64_t unaligned_calls, aligned_calls;
    };
    const piece_case cases[] = {{98, 100, 2, 0}, {5, 50, 1, 0}, {0, 256, 0, 1}, {100, 500, 2, 1}, {0, 0, 0, 0}};
    for (const piece_case &c : cases) {
        test_buf r1(c.n, c.offset), r4(c.n, c.offset);
        orv_galois_stats_t before, after;
        orv_galois_stats_read(&before);
        orv_galois_mul_add(r1.get(), nullptr, 7, nullptr, r4.get(), c.n);
        orv_galois_stats_read(&after);
        EXPECT_EQ(1u, after.common_mul_add_calls - before.common_mul_add_calls);
        EXPECT_EQ(c.n, after.common_mul_add_bytes - before.common_mul_add_bytes);
        EXPECT_EQ(c.unaligned_calls, after.generic_mul_add_unaligned_calls - before.generic_mul_add_unaligned_calls)
            << c.offset << "+" << c.n;
        const orv_uint64_t aligned = (after.amd64_mul_add_aligned_calls - before.amd64_mul_add_aligned_calls) +
                                     (after.generic_mul_add_aligned_calls - before.generic_mul_add_aligned_calls);
        EXPECT_EQ(c.aligned_calls, aligned) << c.offset << "+" << c.n;
    }
}

/* Counters updated from many threads at once lose nothing. */
TEST_F(galois_tables_test, CountersStress)
{
    constexpr int threads = 8, calls = 2000;
    constexpr size_t n = 300;
    orv_galois_stats_t before, after;
    orv_galois_stats_read(&before);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([] {
            test_buf a(n, 5), b(n, 5);
            for (int i = 0; i < calls; i++)
                orv_galois_xor(a.get(), b.get(), a.get(), n);
        });
    for (std::thread &t : pool)
        t.join();
    orv_galois_stats_read(&after);
    EXPECT_EQ((orv_uint64_t)threads * calls, after.common_xor_calls - before.common_xor_calls);
    EXPECT_EQ((orv_uint64_t)threads * calls * 2 * n, after.common_xor_bytes - before.common_xor_bytes);
}

} // namespace
