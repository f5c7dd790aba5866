/* GF(2^8) tables, the buffer operations on every kernel level, the
 * 128-byte split and the statistics. */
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

using galois_kernel_test = parity_isa_test;

/* XOR and multiply-add of one range, checked byte by byte against the
 * reference: buffers at offsets o1, o2, o3 (o4 for the multiply-add
 * output), in place when the output is r1. */
void check_range(std::mt19937 &rng, size_t o1, size_t o2, size_t o3, size_t n, bool in_place)
{
    test_buf r1(n, o1), r2(n, o2), r3(n, o3), out(n, o3);
    r1.fill(rng);
    r2.fill(rng);
    r3.fill(rng);
    const std::vector<orv_byte_t> a = r1.bytes(), b = r2.bytes(), c = r3.bytes();
    const orv_byte_t *pa = a.data(), *pb = b.data(), *pc = c.data();
    std::vector<orv_byte_t> want(n);
    orv_byte_t *w = want.data();

    orv_byte_t *dst = in_place ? r1.get() : out.get();
    orv_galois_xor(r1.get(), r2.get(), dst, n);
    for (size_t i = 0; i < n; i++)
        w[i] = pa[i] ^ pb[i];
    size_t at = orv_test_first_difference(w, dst, n);
    if (at < n) {
        ASSERT_EQ(w[at], dst[at]) << "xor at " << at << " of " << n << " offsets " << o1 << "/" << o2;
    }

    const auto &mul = gf_ref_table();
    const orv_byte_t factors[] = {0, 1, 2, (orv_byte_t)(rng() | 2)};
    for (orv_byte_t f : factors)
        for (int absent = 0; absent < 4; absent++) {
            /* absent: none, r1, r2 or r3 is null and reads as zeros */
            std::copy(a.begin(), a.end(), r1.get());
            const orv_byte_t *in1 = absent == 1 ? nullptr : r1.get();
            const orv_byte_t *in2 = absent == 2 ? nullptr : r2.get();
            const orv_byte_t *in3 = absent == 3 ? nullptr : r3.get();
            orv_galois_mul_add(in1, in2, f, in3, dst, n);
            const orv_byte_t *row = mul[f];
            for (size_t i = 0; i < n; i++) {
                const orv_byte_t x = (absent == 1 ? 0 : pa[i]) ^ (absent == 2 ? 0 : pb[i]);
                w[i] = row[x] ^ (absent == 3 ? 0 : pc[i]);
            }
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
    const size_t lengths[] = {0, 1, 8, 100, 127, 128, 129, 256, 257, 1000, 4096};
    for (size_t off = 0; off < 128; off++)
        for (size_t n : lengths) {
            check_range(rng, off, off, off, n, false);
            check_range(rng, off, off, off, n, true);
            /* Disagreeing offsets take the unaligned kernels. */
            check_range(rng, off, (off + 3) % 128, off, n, off % 2 == 0);
            if (HasFatalFailure())
                return;
        }
}

TEST_P(galois_kernel_test, EveryLengthMatchesReference)
{
    std::mt19937 rng(2);
    for (size_t n = 0; n <= 4096; n += (n < 600 ? 1 : 37)) {
        check_range(rng, 0, 0, 0, n, n % 2 == 0);
        check_range(rng, 77, 77, 77, n, n % 2 == 1);
        if (HasFatalFailure())
            return;
    }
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
