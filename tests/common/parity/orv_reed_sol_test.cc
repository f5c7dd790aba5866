/* Reed-Solomon stripes on every kernel level: encoding against a bitwise
 * reference, decoding of every pair of lost blocks, small encodes,
 * comparison, correction, refused requests and the aligned allocation. */
#include <atomic>
#include <functional>
#include <thread>

#include "common/orv_assert.h"
#include "common/orv_mem.h"
#include "common/orv_parity_kernel.h"
#include "common/orv_reed_sol.h"
#include "common/orv_thread_slot.h"
#include "tests/common/parity/orv_parity_test_util.h"
#if defined(__x86_64__)
#include "common/amd64/orv_amd64_parity.h"
#endif

namespace {

/* A stripe of k data blocks and P and Q, each `size` bytes at `off` past
 * a 128-byte boundary, with pointer arrays that the operations advance. */
struct stripe {
    stripe(int k_, size_t size_, size_t off_, std::mt19937 &rng) : k(k_), size(size_), off(off_)
    {
        for (int j = 0; j < k; j++) {
            data.emplace_back(size, off);
            data.back().fill(rng);
        }
        p = test_buf(size, off);
        q = test_buf(size, off);
        dptr.resize(k);
        reset();
    }
    void reset()
    {
        for (int j = 0; j < k; j++)
            dptr[j] = data[j].get();
        cptr[0] = p.get();
        cptr[1] = q.get();
    }
    /* P and Q of the current data by the definition, absent columns as zeros. */
    void reference(std::vector<orv_byte_t> &rp, std::vector<orv_byte_t> &rq, const std::vector<bool> &absent = {}) const
    {
        rp.assign(size, 0);
        rq.assign(size, 0);
        for (int j = 0; j < k; j++) {
            if (!absent.empty() && absent[j])
                continue;
            /* Through pointers: at -O1 each index and get() was a call a byte. */
            const orv_byte_t *times_g = gf_ref_table()[gf_ref_pow2(j)];
            const orv_byte_t *d = data[j].get();
            orv_byte_t *pp = rp.data(), *qq = rq.data();
            for (size_t i = 0; i < size; i++) {
                pp[i] ^= d[i];
                qq[i] ^= times_g[d[i]];
            }
        }
    }
    void encode_reference()
    {
        std::vector<orv_byte_t> rp, rq;
        reference(rp, rq);
        memcpy(p.get(), rp.data(), size);
        memcpy(q.get(), rq.data(), size);
    }
    /* Every pointer moved by exactly `size`. */
    void expect_advanced() const
    {
        for (int j = 0; j < k; j++)
            EXPECT_EQ(data[j].get() + size, dptr[j]) << "data pointer " << j;
        EXPECT_EQ(p.get() + size, cptr[0]);
        EXPECT_EQ(q.get() + size, cptr[1]);
    }
    int k;
    size_t size, off;
    std::vector<test_buf> data;
    test_buf p, q;
    std::vector<orv_byte_t *> dptr;
    orv_byte_t *cptr[2];
};

struct geometry {
    size_t size, off;
};
/* Aligned body only; head, body and tail; head and tail with no body (30
 * bytes before a boundary, 70 after); inside one block. */
const geometry geometries[] = {{1024, 0}, {700, 40}, {100, 98}, {50, 3}};

using reed_sol_test = parity_isa_test;

TEST_P(reed_sol_test, FullEncodeMatchesDefinition)
{
    std::mt19937 rng(3);
    for (int k : {1, 2, 3, 8, 16, 255})
        for (const geometry &g : geometries)
            for (int use_unaligned = 0; use_unaligned < 2; use_unaligned++)
                for (int m = 1; m <= 2; m++) {
                    stripe s(k, k == 255 ? g.size / 4 : g.size, g.off, rng);
                    std::vector<orv_byte_t> rp, rq;
                    s.reference(rp, rq);
                    orv_bool_t zero = ORV_TRUE;
                    ASSERT_EQ(ORV_OK,
                              orv_reed_sol_full_encode(k, m, s.dptr.data(), s.cptr, s.size, use_unaligned, &zero));
                    const std::string where = "k=" + std::to_string(k) + " m=" + std::to_string(m) +
                                              " off=" + std::to_string(g.off) +
                                              " unaligned=" + std::to_string(use_unaligned);
                    EXPECT_EQ(rp, s.p.bytes()) << where;
                    if (m == 2) {
                        EXPECT_EQ(rq, s.q.bytes()) << where;
                    }
                    EXPECT_FALSE(zero) << where;
                    if (m == 2)
                        s.expect_advanced();
                }
}

TEST_P(reed_sol_test, AbsentDataReadsAsZeros)
{
    std::mt19937 rng(4);
    for (int m = 1; m <= 2; m++)
        for (const geometry &g : geometries) {
            stripe s(8, g.size, g.off, rng);
            std::vector<bool> absent(8);
            for (int j = 0; j < 8; j += 3)
                absent[j] = true;
            std::vector<orv_byte_t> rp, rq;
            s.reference(rp, rq, absent);
            for (int j = 0; j < 8; j++)
                if (absent[j])
                    s.dptr[j] = nullptr;
            ASSERT_EQ(ORV_OK, orv_reed_sol_full_encode(8, m, s.dptr.data(), s.cptr, s.size, ORV_FALSE, nullptr));
            EXPECT_EQ(rp, s.p.bytes());
            if (m == 2) {
                EXPECT_EQ(rq, s.q.bytes());
            }
            for (int j = 0; j < 8; j++)
                EXPECT_EQ(absent[j] ? nullptr : s.data[j].get() + s.size, s.dptr[j]);

            /* Nothing present: zero parity, and the data counts as zero. */
            memset(s.p.get(), 0x55, s.size);
            memset(s.q.get(), 0x55, s.size);
            std::vector<orv_byte_t *> none(8, nullptr);
            orv_byte_t *code[2] = {s.p.get(), s.q.get()};
            orv_bool_t zero = ORV_FALSE;
            ASSERT_EQ(ORV_OK, orv_reed_sol_full_encode(8, m, none.data(), code, s.size, ORV_FALSE, &zero));
            EXPECT_EQ(std::vector<orv_byte_t>(s.size, 0), s.p.bytes());
            if (m == 2) {
                EXPECT_EQ(std::vector<orv_byte_t>(s.size, 0), s.q.bytes());
            }
            EXPECT_TRUE(zero);
        }
}

/* Loses the listed blocks (garbage written over them), decodes, and
 * expects the stripe back byte for byte. */
void lose_and_decode(stripe &s, int m, std::vector<int> lost_data, std::vector<int> lost_code, std::mt19937 &rng)
{
    const std::vector<orv_byte_t> p0 = s.p.bytes(), q0 = s.q.bytes();
    std::vector<std::vector<orv_byte_t>> d0;
    for (const test_buf &b : s.data)
        d0.push_back(b.bytes());
    for (int x : lost_data)
        for (size_t i = 0; i < s.size; i++)
            s.data[x].get()[i] = (orv_byte_t)rng();
    for (int c : lost_code)
        memset(c == 0 ? s.p.get() : s.q.get(), 0xA5, s.size);
    s.reset();
    orv_bool_t dz[2] = {ORV_TRUE, ORV_TRUE}, cz[2] = {ORV_TRUE, ORV_TRUE};
    const std::string where = "k=" + std::to_string(s.k) + " m=" + std::to_string(m) + " data " +
                              (lost_data.empty() ? "-" : std::to_string(lost_data[0])) +
                              (lost_data.size() > 1 ? "," + std::to_string(lost_data[1]) : "") + " code " +
                              (lost_code.empty() ? "-" : std::to_string(lost_code[0])) +
                              (lost_code.size() > 1 ? "," + std::to_string(lost_code[1]) : "");
    ASSERT_EQ(ORV_OK, orv_reed_sol_decode(s.k, m, (int)lost_data.size(), lost_data.data(), (int)lost_code.size(),
                                          lost_code.data(), s.dptr.data(), s.cptr, s.size, ORV_FALSE, ORV_TRUE,
                                          ORV_TRUE, dz, cz))
        << where;
    for (int j = 0; j < s.k; j++)
        ASSERT_EQ(d0[j], s.data[j].bytes()) << where << " column " << j;
    ASSERT_EQ(p0, s.p.bytes()) << where;
    if (m == 2) {
        ASSERT_EQ(q0, s.q.bytes()) << where;
    }
    for (size_t i = 0; i < lost_data.size(); i++)
        EXPECT_FALSE(dz[i]) << where;
    for (size_t i = 0; i < lost_code.size(); i++)
        EXPECT_FALSE(cz[i]) << where;
    if (m == 2)
        s.expect_advanced();
}

TEST_P(reed_sol_test, DecodesEveryPairOfLostBlocks)
{
    std::mt19937 rng(5);
    for (int k : {1, 2, 8, 16, 255}) {
        /* 300 bytes 20 past a boundary: head, body and tail. */
        stripe s(k, 300, 20, rng);
        s.encode_reference();
        std::vector<std::pair<int, int>> pairs;
        for (int x = 0; x < k; x++)
            for (int y = x + 1; y < k; y++)
                if (k <= 16 || (x == 0 && y == k - 1) || rng() % 400 == 0)
                    pairs.emplace_back(x, y);
        for (auto [x, y] : pairs)
            lose_and_decode(s, 2, {x, y}, {}, rng);
        for (int x = 0; x < k; x++) {
            if (k == 255 && x % 17 != 0)
                continue;
            lose_and_decode(s, 2, {x}, {0}, rng);
            lose_and_decode(s, 2, {x}, {1}, rng);
            lose_and_decode(s, 2, {x}, {}, rng);
            lose_and_decode(s, 1, {x}, {}, rng);
            if (HasFatalFailure())
                return;
        }
        lose_and_decode(s, 2, {}, {0, 1}, rng);
        lose_and_decode(s, 2, {}, {0}, rng);
        lose_and_decode(s, 2, {}, {1}, rng);
        lose_and_decode(s, 1, {}, {0}, rng);
        if (HasFatalFailure())
            return;
    }
}

TEST_P(reed_sol_test, DecodeReportsZeroBlocksAndLeavesNothingToDo)
{
    std::mt19937 rng(6);
    stripe s(4, 256, 0, rng);
    memset(s.data[1].get(), 0, 256);
    s.encode_reference();
    int lost[2] = {1, 2};
    orv_bool_t dz[2] = {ORV_FALSE, ORV_TRUE};
    memset(s.data[1].get(), 0x11, 256);
    ASSERT_EQ(ORV_OK, orv_reed_sol_decode(4, 2, 2, lost, 0, nullptr, s.dptr.data(), s.cptr, 256, ORV_FALSE, ORV_TRUE,
                                          ORV_FALSE, dz, nullptr));
    EXPECT_TRUE(dz[0]);
    EXPECT_FALSE(dz[1]);
    EXPECT_EQ(std::vector<orv_byte_t>(256, 0), s.data[1].bytes());

    /* decode_data clear: the lost data stays lost and the arrays stay. */
    s.reset();
    memset(s.data[1].get(), 0x11, 256);
    ASSERT_EQ(ORV_OK, orv_reed_sol_decode(4, 2, 2, lost, 0, nullptr, s.dptr.data(), s.cptr, 256, ORV_FALSE, ORV_FALSE,
                                          ORV_TRUE, nullptr, nullptr));
    EXPECT_EQ(std::vector<orv_byte_t>(256, 0x11), s.data[1].bytes());
    EXPECT_EQ(s.data[0].get(), s.dptr[0]);
    EXPECT_EQ(s.p.get(), s.cptr[0]);
}

TEST_P(reed_sol_test, SmallEncodeMatchesFullEncode)
{
    std::mt19937 rng(7);
    struct small_case {
        int k, m, changed; /* columns rewritten */
        bool old_parity;   /* old parity given (else: parity of the new blocks alone) */
        bool q_present;
    };
    const small_case cases[] = {
        {1, 2, 1, true, true},   {2, 2, 1, true, true},  {16, 2, 1, true, true},  {16, 2, 3, true, true},
        {16, 2, 16, true, true}, {5, 2, 5, false, true}, {40, 2, 2, true, true},  {5, 1, 2, true, false},
        {40, 1, 7, true, false}, {6, 2, 2, true, false}, {6, 1, 6, false, false}, {255, 2, 2, true, true},
    };
    for (const small_case &c : cases)
        for (const geometry &g : geometries) {
            const std::string where = "k=" + std::to_string(c.k) + " m=" + std::to_string(c.m) +
                                      " changed=" + std::to_string(c.changed) + " off=" + std::to_string(g.off);
            const size_t size = c.k == 255 ? g.size / 4 : g.size;
            stripe s(c.k, size, g.off, rng);
            s.encode_reference();
            std::vector<test_buf> fresh;
            std::vector<orv_byte_t *> old_ptrs(c.k, nullptr), new_ptrs(c.k, nullptr);
            std::vector<int> cols(c.k);
            for (int j = 0; j < c.k; j++)
                cols[j] = j;
            std::shuffle(cols.begin(), cols.end(), rng);
            for (int i = 0; i < c.changed; i++) {
                const int j = cols[i];
                fresh.emplace_back(size, g.off);
                fresh.back().fill(rng);
                if (c.old_parity)
                    old_ptrs[j] = s.data[j].get();
                new_ptrs[j] = fresh.back().get();
            }
            /* New parity written over the old (in place). */
            orv_byte_t *old_code[2] = {c.old_parity ? s.p.get() : nullptr,
                                       c.old_parity && c.q_present ? s.q.get() : nullptr};
            orv_byte_t *new_code[2] = {s.p.get(), c.q_present ? s.q.get() : nullptr};
            ASSERT_EQ(ORV_OK, orv_reed_sol_small_encode(c.k, c.m, old_ptrs.data(), new_ptrs.data(), old_code, new_code,
                                                        size, ORV_FALSE))
                << where;
            for (int i = 0; i < c.changed; i++) {
                EXPECT_EQ(fresh[i].get() + size, new_ptrs[cols[i]]) << where;
                memcpy(s.data[cols[i]].get(), fresh[i].get(), size);
            }
            EXPECT_EQ(s.p.get() + size, new_code[0]) << where;
            std::vector<orv_byte_t> rp, rq;
            std::vector<bool> absent(c.k, !c.old_parity);
            for (int i = 0; i < c.changed; i++)
                absent[cols[i]] = false;
            s.reference(rp, rq, absent);
            EXPECT_EQ(rp, s.p.bytes()) << where;
            if (c.q_present && c.m == 2) {
                EXPECT_EQ(rq, s.q.bytes()) << where;
            }
        }
}

TEST_P(reed_sol_test, CompareFindsEveryMismatch)
{
    std::mt19937 rng(8);
    for (int k : {1, 3, 16})
        for (const geometry &g : geometries) {
            stripe s(k, g.size, g.off, rng);
            s.encode_reference();
            struct compare_case {
                test_buf *flip; /* block with one flipped byte, or none */
                bool p_absent;
                bool matched;
            };
            const compare_case cases[] = {{nullptr, false, true},
                                          {&s.p, false, false},
                                          {&s.q, false, false},
                                          {&s.p, true, true},
                                          {&s.q, true, false}};
            for (const compare_case &c : cases) {
                const size_t at = rng() % g.size;
                if (c.flip != nullptr)
                    c.flip->get()[at] ^= 0x40;
                s.reset();
                if (c.p_absent)
                    s.cptr[0] = nullptr;
                orv_bool_t matched = !c.matched;
                ASSERT_EQ(ORV_OK,
                          orv_reed_sol_compare_encode(k, 2, s.dptr.data(), s.cptr, g.size, ORV_FALSE, &matched));
                EXPECT_EQ(c.matched, (bool)matched) << "k=" << k << " off=" << g.off << " at " << at;
                EXPECT_EQ(s.data[0].get() + g.size, s.dptr[0]);
                if (c.flip != nullptr)
                    c.flip->get()[at] ^= 0x40;
            }
        }
}

TEST_P(reed_sol_test, CorrectNamesAndRepairsOneBadBlock)
{
    std::mt19937 rng(9);
    for (int k : {1, 2, 8})
        for (const geometry &g : geometries) {
            /* Bad blocks by index (k is P, k+1 is Q), each with bytes
             * flipped at up to three places; the result wanted. */
            struct correct_case {
                std::vector<int> bad;
                orv_status_t status;
            };
            std::vector<correct_case> cases = {
                {{}, ORV_OK}, {{0}, ORV_OK}, {{k - 1}, ORV_OK}, {{k}, ORV_OK}, {{k + 1}, ORV_OK}};
            if (k > 1)
                cases.push_back({{0, k - 1}, ORV_E_TOO_MANY_FAULTS});
            /* With one column, P and Q wrong by different amounts is two
             * bad blocks; column 0 must not be "repaired" from P. */
            cases.push_back({{k, k + 1}, ORV_E_TOO_MANY_FAULTS});
            for (const correct_case &c : cases) {
                stripe s(k, g.size, g.off, rng);
                s.encode_reference();
                std::vector<std::vector<orv_byte_t>> good;
                for (const test_buf &b : s.data)
                    good.push_back(b.bytes());
                const std::vector<orv_byte_t> p0 = s.p.bytes(), q0 = s.q.bytes();
                for (size_t n = 0; n < c.bad.size(); n++) {
                    const int b = c.bad[n];
                    orv_byte_t *blk = b < k ? s.data[b].get() : b == k ? s.p.get() : s.q.get();
                    for (int hit = 0; hit < 3; hit++)
                        blk[(hit * 131) % g.size] ^= (orv_byte_t)(1 + hit + 2 * n);
                }
                int idx = -7;
                orv_bool_t corrected = !c.bad.empty() ? ORV_FALSE : ORV_TRUE;
                const std::string where =
                    "k=" + std::to_string(k) + " off=" + std::to_string(g.off) + " bad " + std::to_string(c.bad.size());
                ASSERT_EQ(c.status, orv_reed_sol_correct(k, 2, s.dptr.data(), s.cptr, g.size, &idx, &corrected))
                    << where;
                if (c.status != ORV_OK)
                    continue;
                EXPECT_EQ(!c.bad.empty(), (bool)corrected) << where;
                if (!c.bad.empty()) {
                    EXPECT_EQ(c.bad[0], idx) << where;
                }
                for (int j = 0; j < k; j++)
                    EXPECT_EQ(good[j], s.data[j].bytes()) << where << " column " << j;
                EXPECT_EQ(p0, s.p.bytes()) << where;
                EXPECT_EQ(q0, s.q.bytes()) << where;
                s.expect_advanced();
            }
        }
}

/* P and Q wrong by e and g^z·e look like one bad data column z. A z past
 * the last data column (k is where P's index would be, k+1 Q's) names no
 * block of the stripe: 103, and nothing is "repaired". */
TEST_P(reed_sol_test, CorrectRefusesAColumnPastTheData)
{
    std::mt19937 rng(121);
    for (int k : {1, 2, 8})
        for (int z : {k, k + 1, 254}) {
            stripe s(k, 64, 0, rng);
            s.encode_reference();
            const orv_byte_t e = 0x35;
            s.p.get()[17] ^= e;
            s.q.get()[17] ^= gf_ref_table()[gf_ref_pow2(z)][e];
            const std::vector<orv_byte_t> p0 = s.p.bytes(), q0 = s.q.bytes();
            int idx = -7;
            orv_bool_t corrected = ORV_FALSE;
            EXPECT_EQ(ORV_E_TOO_MANY_FAULTS, orv_reed_sol_correct(k, 2, s.dptr.data(), s.cptr, 64, &idx, &corrected))
                << "k=" << k << " z=" << z;
            EXPECT_EQ(p0, s.p.bytes()) << "k=" << k << " z=" << z;
            EXPECT_EQ(q0, s.q.bytes()) << "k=" << k << " z=" << z;
        }
}

TEST_P(reed_sol_test, CompareZeroFindsAnyByte)
{
    for (size_t off : {0, 1, 64, 127})
        for (size_t n : {0, 1, 100, 128, 129, 1000, 4096}) {
            test_buf b(n, off);
            orv_bool_t zero = ORV_FALSE;
            ASSERT_EQ(ORV_OK, orv_reed_sol_compare_zero(b.get(), n, &zero));
            EXPECT_TRUE(zero) << off << "+" << n;
            for (size_t at : {(size_t)0, n / 2, n - 1}) {
                if (n == 0)
                    break;
                b.get()[at] = 0x80;
                ASSERT_EQ(ORV_OK, orv_reed_sol_compare_zero(b.get(), n, &zero));
                EXPECT_FALSE(zero) << off << "+" << n << " at " << at;
                b.get()[at] = 0;
            }
        }
}

/* A RAID-5 full encode on the front end's direct path (every block present
 * and aligned to the level's vector, a whole number of vectors: blocks at
 * different offsets from a 128-byte boundary, a tail past the last
 * 128-byte step, a stripe whose parity streams) and off it (a column or P
 * 16 or 32 bytes off, which some levels take and others not; a tail of
 * single bytes, an absent column): the parity by the definition, the zero
 * flag, the data pointers and P advanced and Q's left alone, and both
 * counters of the call. */
TEST_P(reed_sol_test, XorEncodeOnAndOffTheDirectPath)
{
    /* fill: 0 random, 1 all zeros, 2 zeros but the last column's last byte */
    const struct {
        int k;
        size_t size;
        int odd_col;
        size_t odd_off;
        int absent;
        int fill;
        size_t p_off;
    } cases[] = {
        {4, 1024, -1, 0, -1, 0, 0},    {4, 1024, -1, 0, -1, 1, 0},   {8, 4096, -1, 0, -1, 2, 0},
        {1, 128, -1, 0, -1, 0, 0},     {4, 1088, -1, 0, -1, 0, 0},   {4, 1024, 2, 64, -1, 0, 0},
        {4, 1024, 3, 128, -1, 0, 0},   {4, 1024, -1, 0, 1, 0, 0},    {4, 1024, 0, 64, -1, 1, 0},
        {3, 1152, -1, 0, 0, 2, 0},     {8, 1056, 5, 32, -1, 0, 0},   {8, 1024, 1, 16, -1, 0, 0},
        {4, 1024, -1, 0, -1, 0, 32},   {6, 32768, 3, 64, -1, 0, 64}, {16, 8192, 7, 32, -1, 2, 64},
        {4, 1040, 2, 64, -1, 0, 0},    {2, 1000, 1, 64, -1, 0, 0},   {8, 131072, -1, 0, -1, 0, 0},
        {12, 32768, -1, 0, -1, 2, 0},  {9, 1024, -1, 0, -1, 0, 0},
    };
    std::mt19937 rng(21);
    for (const auto &c : cases) {
        stripe s(c.k, c.size, 0, rng);
        if (c.odd_col >= 0) {
            s.data[c.odd_col] = test_buf(c.size, c.odd_off);
            s.data[c.odd_col].fill(rng);
        }
        if (c.p_off != 0)
            s.p = test_buf(c.size, c.p_off);
        if (c.fill != 0)
            for (test_buf &b : s.data)
                memset(b.get(), 0, c.size);
        if (c.fill == 2)
            s.data[c.k - 1].get()[c.size - 1] = 0x40;
        s.reset();
        std::vector<bool> absent(c.k, false);
        if (c.absent >= 0) {
            absent[c.absent] = true;
            s.dptr[c.absent] = nullptr;
        }
        std::vector<orv_byte_t> rp, rq;
        s.reference(rp, rq, absent);
        const orv_uint64_t bytes = (orv_uint64_t)c.size * (c.k - (c.absent >= 0));
        const std::string where = "k=" + std::to_string(c.k) + " size=" + std::to_string(c.size) +
                                  " odd=" + std::to_string(c.odd_col) + " absent=" + std::to_string(c.absent) +
                                  " fill=" + std::to_string(c.fill) + " p_off=" + std::to_string(c.p_off);
        orv_reed_sol_stats_t before, after;
        orv_reed_sol_stats_read(&before);
        orv_bool_t zero = c.fill == 1 ? ORV_FALSE : ORV_TRUE;
        ASSERT_EQ(ORV_OK, orv_reed_sol_full_encode(c.k, 1, s.dptr.data(), s.cptr, c.size, ORV_FALSE, &zero)) << where;
        orv_reed_sol_stats_read(&after);
        EXPECT_EQ(rp, s.p.bytes()) << where;
        EXPECT_EQ(c.fill == 1, (bool)zero) << where;
        for (int j = 0; j < c.k; j++)
            EXPECT_EQ(absent[j] ? nullptr : s.data[j].get() + c.size, s.dptr[j]) << where << " column " << j;
        EXPECT_EQ(s.p.get() + c.size, s.cptr[0]) << where;
        EXPECT_EQ(s.q.get(), s.cptr[1]) << where;
        EXPECT_EQ(1u, after.common_r5_full_encode_calls - before.common_r5_full_encode_calls) << where;
        EXPECT_EQ(bytes, after.common_r5_full_encode_bytes - before.common_r5_full_encode_bytes) << where;
        EXPECT_EQ(bytes, after.generic_r5_full_encode_bytes - before.generic_r5_full_encode_bytes) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(levels, reed_sol_test, ORV_PARITY_ALL_ISAS);

/* The counters are kept per thread and added up when read: rounds of
 * threads encoding at once (the later rounds on the slots the earlier ones
 * gave back, one thread a round without a slot, counting in the shared
 * copy) leave totals equal to the calls made, and a reader running beside
 * them never sees a total go back. */
TEST(reed_sol_stats_test, CountsStayExactUnderThreads)
{
    constexpr int rounds = 3, threads = 4, calls = 300, k = 4;
    constexpr size_t size = 1024;
    orv_reed_sol_stats_t before, after;
    orv_reed_sol_stats_read(&before);
    std::atomic<bool> done{false};
    bool monotone = true;
    std::thread reader([&] {
        orv_reed_sol_stats_t last = before, now;
        while (!done.load()) {
            orv_reed_sol_stats_read(&now);
            monotone = monotone && now.common_r5_full_encode_calls >= last.common_r5_full_encode_calls &&
                       now.common_r6_full_encode_bytes >= last.common_r6_full_encode_bytes;
            last = now;
        }
    });
    for (int r = 0; r < rounds; r++) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([t] {
                if (t == 0)
                    orv_thread_slot_release();
                std::mt19937 rng(t);
                stripe s(k, size, 0, rng);
                for (int i = 0; i < calls; i++)
                    for (int m = 1; m <= 2; m++) {
                        s.reset();
                        orv_bool_t zero;
                        ASSERT_EQ(ORV_OK,
                                  orv_reed_sol_full_encode(k, m, s.dptr.data(), s.cptr, size, ORV_FALSE, &zero));
                    }
            });
        for (std::thread &t : pool)
            t.join();
    }
    done.store(true);
    reader.join();
    orv_reed_sol_stats_read(&after);
    EXPECT_TRUE(monotone);
    const orv_uint64_t n = (orv_uint64_t)rounds * threads * calls, bytes = n * k * size;
    EXPECT_EQ(n, after.common_r5_full_encode_calls - before.common_r5_full_encode_calls);
    EXPECT_EQ(bytes, after.common_r5_full_encode_bytes - before.common_r5_full_encode_bytes);
    EXPECT_EQ(n, after.generic_r5_full_encode_calls - before.generic_r5_full_encode_calls);
    EXPECT_EQ(bytes, after.generic_r5_full_encode_bytes - before.generic_r5_full_encode_bytes);
    EXPECT_EQ(n, after.common_r6_full_encode_calls - before.common_r6_full_encode_calls);
    EXPECT_EQ(bytes, after.common_r6_full_encode_bytes - before.common_r6_full_encode_bytes);
}

#if defined(__x86_64__)
/* Runs op of table kt on data blocks into P and Q (first set to a pattern
 * no kernel produces by chance); the result's zero flag. */
bool run_encode_kernel(const orv_pk_kernels_t *kt, orv_pk_op_t op, std::vector<orv_byte_t *> &data, test_buf &p,
                       test_buf &q)
{
    memset(p.get(), 0xA5, p.size());
    memset(q.get(), 0x5A, q.size());
    orv_pk_job_t j = orv_pk_stripe_job((int)data.size(), data.data(), nullptr, nullptr, nullptr);
    j.out_p = p.get();
    j.out_q = op == ORV_PK_PQ ? q.get() : nullptr;
    return kt->run(op, &j, p.size()).data_zero;
}

/* The table's dense XOR entry (the front end's direct path) on the same job. */
bool run_xor_dense(const orv_pk_kernels_t *kt, std::vector<orv_byte_t *> &data, test_buf &p)
{
    memset(p.get(), 0xA5, p.size());
    orv_pk_job_t j = orv_pk_stripe_job((int)data.size(), data.data(), nullptr, nullptr, nullptr);
    j.out_p = p.get();
    return kt->xor_dense(&j, p.size());
}

/* The table's XOR from the caller's arrays, as the direct path hands them
 * over: every data pointer and P's advanced by the size, whichever loop
 * ran. */
bool run_xor_arrays(const orv_pk_kernels_t *kt, const std::vector<orv_byte_t *> &data, test_buf &p)
{
    memset(p.get(), 0xA5, p.size());
    std::vector<orv_byte_t *> moved(data);
    orv_byte_t *code[2] = {p.get(), nullptr};
    const bool zero = orv_pk_xor_arrays_call(kt, (int)data.size(), moved.data(), code, p.size());
    for (size_t c = 0; c < data.size(); c++)
        EXPECT_EQ(data[c] + p.size(), moved[c]) << kt->name << " column " << c << " not advanced";
    EXPECT_EQ(p.get() + p.size(), code[0]) << kt->name << " P not advanced";
    EXPECT_EQ(nullptr, code[1]) << kt->name << " Q touched";
    return zero;
}

/* The full-stripe encode of every kernel table this processor can run
 * against the definition: column counts in every class of the blocks of
 * four, with and without a tail after the last whole step (of one vec or
 * more), narrow and wide steps, stripes large enough to be written around
 * the caches (narrow ones whose P alone is, past a mebibyte; eight columns
 * of 16 KiB, whose P alone is from a stripe of 128 KiB on the tables that
 * stream there; and one whose P and Q are not; two, five and seven
 * columns streamed, where a step's parity is stored during the next
 * step's loads and the last one's after them, before a tail of one to
 * three vecs; eight columns streamed,
 * their AVX-512 steps with the sources asked for ahead, then the plain
 * steps and a vec left over), eight columns past half a
 * mebibyte kept in the caches (the AVX-512 column loop's four-vec steps,
 * then one to three vecs left over), the sixteen-column XOR's
 * own loop kept in the caches and streamed (past a mebibyte on every
 * table), up to four columns kept in the caches on either side of the
 * size where their steps narrow; the zero test with all-zero data and
 * with one byte set in a middle column's last vec or half-way down the
 * first column. */
TEST(reed_sol_kernel_test, EncodeKernelsMatchTheDefinition)
{
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    const struct {
        const orv_pk_kernels_t *kt;
        bool runs;
    } tables[] = {
        {&orv_pk_kernels_byte, true},
        {&orv_pk_kernels_word, true},
        {&orv_pk_kernels_sse2, (bool)__builtin_cpu_supports("sse2")},
        {&orv_pk_kernels_ssse3, (bool)__builtin_cpu_supports("ssse3")},
        {&orv_pk_kernels_avx2, (bool)__builtin_cpu_supports("avx2")},
        {&orv_pk_kernels_avx512, avx512},
        {&orv_pk_kernels_avx512_gfni, avx512 && __builtin_cpu_supports("gfni")},
    };
    const struct {
        int k;
        size_t n;
    } shapes[] = {{2, 128}, {3, 384}, {3, (256 << 10) + 384}, {4, 1152}, {5, 640}, {5, 704}, {6, 128 << 10},
                  {7, 896}, {8, 16 << 10}, {8, 64 << 10}, {8, (64 << 10) + 192}, {8, (70 << 10) + 384},
                  {8, (114 << 10) + 384}, {8, (128 << 10) + 64}, {9, 1024}, {12, 1152}, {13, (48 << 10) + 128},
                  {16, 384}, {16, (8 << 10) + 192}, {16, (61 << 10) + 192}, {17, 2048}, {2, (512 << 10) + 32},
                  {5, (176 << 10) + 96}, {7, (20 << 10) + 64}, {3, 320}, {4, (16 << 10) + 64},
                  {2, (4 << 10) + 192}, {4, (4 << 10) - 64}};
    std::mt19937 rng(12);
    for (const auto &sh : shapes) {
        std::mt19937 fill_rng(rng());
        stripe s(sh.k, sh.n, 0, fill_rng);
        std::vector<orv_byte_t *> data(s.dptr);
        test_buf p(sh.n), q(sh.n);
        /* -1: random data; 0: all zeros; 1 and 2: one byte set */
        for (int fill = -1; fill <= 2; fill++) {
            if (fill >= 0)
                for (test_buf &b : s.data)
                    memset(b.get(), 0, sh.n);
            if (fill == 1)
                s.data[sh.k / 2].get()[sh.n - 1] = 0x01;
            if (fill == 2)
                s.data[0].get()[sh.n / 2] = 0x80;
            std::vector<orv_byte_t> want_p, want_q;
            s.reference(want_p, want_q);
            for (orv_pk_op_t op : {ORV_PK_PQ, ORV_PK_XOR})
                for (const auto &t : tables) {
                    if (!t.runs)
                        continue;
                    const std::string where = std::string(t.kt->name) + " k=" + std::to_string(sh.k) +
                                              " n=" + std::to_string(sh.n) + " fill=" + std::to_string(fill) +
                                              (op == ORV_PK_PQ ? " P+Q" : " XOR");
                    EXPECT_EQ(fill == 0, run_encode_kernel(t.kt, op, data, p, q)) << where;
                    EXPECT_EQ(want_p, p.bytes()) << where;
                    if (op == ORV_PK_PQ) {
                        EXPECT_EQ(want_q, q.bytes()) << where;
                    } else {
                        EXPECT_EQ(fill == 0, run_xor_dense(t.kt, data, p)) << where << " dense";
                        EXPECT_EQ(want_p, p.bytes()) << where << " dense";
                        EXPECT_EQ(fill == 0, run_xor_arrays(t.kt, data, p)) << where << " arrays";
                        EXPECT_EQ(want_p, p.bytes()) << where << " arrays";
                    }
                }
        }
    }
}
#endif

using reed_sol_refusal_test = parity_module_test;

/* A refused request returns its status and touches neither a buffer nor a
 * pointer of the arrays; parity counts beyond two never reach past the
 * two-entry parity array. */
TEST_F(reed_sol_refusal_test, RefusedRequestsTouchNothing)
{
    std::mt19937 rng(10);
    stripe s(4, 256, 0, rng);
    s.encode_reference();
    std::vector<orv_byte_t *> none(4, nullptr);
    orv_byte_t *no_code[2] = {nullptr, nullptr};
    orv_bool_t flag = ORV_FALSE;
    int idx = 0;
    int lost3[3] = {0, 1, 2}, lost_far[1] = {4}, lost_neg[1] = {-1}, code2[1] = {2}, code_pp[2] = {0, 0};
    struct refusal {
        const char *name;
        orv_status_t want;
        std::function<orv_status_t(stripe &)> call;
    };
    const refusal cases[] = {
        {"full m=0", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) { return orv_reed_sol_full_encode(4, 0, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"full m=3", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) { return orv_reed_sol_full_encode(4, 3, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"full m=-1", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) { return orv_reed_sol_full_encode(4, -1, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"small m=3", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) {
             return orv_reed_sol_small_encode(4, 3, none.data(), t.dptr.data(), no_code, t.cptr, 256, ORV_FALSE);
         }},
        {"decode m=3", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 3, 3, lost3, 0, nullptr, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"compare m=1", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) { return orv_reed_sol_compare_encode(4, 1, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"compare m=3", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) { return orv_reed_sol_compare_encode(4, 3, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"correct m=1", ORV_E_NOT_SUPPORTED,
         [&](stripe &t) { return orv_reed_sol_correct(4, 1, t.dptr.data(), t.cptr, 256, &idx, &flag); }},
        {"full k=0", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_full_encode(0, 2, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"full k=256 RAID-6", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_full_encode(256, 2, t.dptr.data(), t.cptr, 256, ORV_FALSE, &flag); }},
        {"full RAID-5 without P", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_full_encode(4, 1, t.dptr.data(), no_code, 256, ORV_FALSE, &flag); }},
        {"small old block without new", ORV_E_INVAL,
         [&](stripe &t) {
             std::vector<orv_byte_t *> only_new(4, nullptr);
             only_new[1] = t.data[2].get();
             return orv_reed_sol_small_encode(4, 2, t.dptr.data(), only_new.data(), t.cptr, t.cptr, 256, ORV_FALSE);
         }},
        {"decode three lost", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 3, lost3, 0, nullptr, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"decode RAID-5 two lost", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 1, 2, lost3, 0, nullptr, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"decode index past k", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 1, lost_far, 0, nullptr, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"decode negative index", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 1, lost_neg, 0, nullptr, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"decode parity index 2", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 0, nullptr, 1, code2, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"decode P twice", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 0, nullptr, 2, code_pp, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"decode lost block without buffer", ORV_E_INVAL,
         [&](stripe &t) {
             std::vector<orv_byte_t *> d(t.dptr);
             d[0] = nullptr;
             return orv_reed_sol_decode(4, 2, 1, lost3, 0, nullptr, d.data(), t.cptr, 256, ORV_FALSE, ORV_TRUE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"compare without matched", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_compare_encode(4, 2, t.dptr.data(), t.cptr, 256, ORV_FALSE, nullptr); }},
        {"compare without Q", ORV_E_INVAL,
         [&](stripe &t) {
             orv_byte_t *p_only[2] = {t.p.get(), nullptr};
             return orv_reed_sol_compare_encode(4, 2, t.dptr.data(), p_only, 256, ORV_FALSE, &flag);
         }},
        {"correct with a data block absent", ORV_E_INVAL,
         [&](stripe &t) {
             std::vector<orv_byte_t *> d(t.dptr);
             d[3] = nullptr;
             return orv_reed_sol_correct(4, 2, d.data(), t.cptr, 256, &idx, &flag);
         }},
        {"correct without index", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_correct(4, 2, t.dptr.data(), t.cptr, 256, nullptr, &flag); }},
        {"compare zero without buffer", ORV_E_INVAL,
         [&](stripe &) { return orv_reed_sol_compare_zero(nullptr, 256, &flag); }},
        {"compare zero without flag", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_compare_zero(t.p.get(), 256, nullptr); }},
    };
    for (const refusal &c : cases) {
        s.data[0].get()[0] ^= 1; /* the stripe is inconsistent: any write would show */
        const std::vector<orv_byte_t> p0 = s.p.bytes(), q0 = s.q.bytes(), d0 = s.data[0].bytes();
        s.reset();
        EXPECT_EQ(c.want, c.call(s)) << c.name;
        EXPECT_EQ(p0, s.p.bytes()) << c.name;
        EXPECT_EQ(q0, s.q.bytes()) << c.name;
        EXPECT_EQ(d0, s.data[0].bytes()) << c.name;
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(s.data[j].get(), s.dptr[j]) << c.name;
        EXPECT_EQ(s.p.get(), s.cptr[0]) << c.name;
        EXPECT_EQ(s.q.get(), s.cptr[1]) << c.name;
    }
}

/* Misuse is an assertion; when the program is set to resume after one,
 * the call still refuses and touches nothing. */
TEST_F(reed_sol_refusal_test, MisuseAfterResumedAssertionTouchesNothing)
{
    std::mt19937 rng(11);
    stripe s(4, 256, 0, rng);
    s.encode_reference();
    const orv_bool_t saved = orv_assert_core_enabled;
    orv_assert_core_enabled = ORV_FALSE;
    int descending[2] = {2, 1}, lost_q[1] = {1}, lost_d[1] = {0};
    orv_byte_t *unaligned = nullptr, *aligned = nullptr;
    size_t total = 0;
    struct misuse {
        const char *name;
        orv_status_t want;
        std::function<orv_status_t(stripe &)> call;
    };
    const misuse cases[] = {
        {"data array absent", ORV_E_INVAL,
         [&](stripe &t) { return orv_reed_sol_full_encode(4, 2, nullptr, t.cptr, 256, ORV_FALSE, nullptr); }},
        {"old Q without new Q", ORV_E_INVAL,
         [&](stripe &t) {
             orv_byte_t *new_p_only[2] = {t.p.get(), nullptr};
             return orv_reed_sol_small_encode(4, 2, t.dptr.data(), t.dptr.data(), t.cptr, new_p_only, 256, ORV_FALSE);
         }},
        {"lost columns descending", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 2, descending, 0, nullptr, t.dptr.data(), t.cptr, 256, ORV_FALSE,
                                        ORV_TRUE, ORV_TRUE, nullptr, nullptr);
         }},
        {"parity rebuilt over a lost column", ORV_E_INVAL,
         [&](stripe &t) {
             return orv_reed_sol_decode(4, 2, 1, lost_d, 1, lost_q, t.dptr.data(), t.cptr, 256, ORV_FALSE, ORV_FALSE,
                                        ORV_TRUE, nullptr, nullptr);
         }},
        {"offset not below unit", ORV_E_NOMEM,
         [&](stripe &) { return orv_reed_sol_malloc_aligned(100, 128, 128, &unaligned, &aligned, &total); }},
    };
    for (const misuse &c : cases) {
        const std::vector<orv_byte_t> p0 = s.p.bytes(), q0 = s.q.bytes(), d0 = s.data[0].bytes();
        s.reset();
        EXPECT_EQ(c.want, c.call(s)) << c.name;
        EXPECT_EQ(p0, s.p.bytes()) << c.name;
        EXPECT_EQ(q0, s.q.bytes()) << c.name;
        EXPECT_EQ(d0, s.data[0].bytes()) << c.name;
        EXPECT_EQ(s.data[0].get(), s.dptr[0]) << c.name;
        EXPECT_EQ(s.p.get(), s.cptr[0]) << c.name;
    }
    /* The Galois operations refuse absent buffers and misaligned pieces. */
    const std::vector<orv_byte_t> p0 = s.p.bytes();
    orv_galois_xor(s.data[0].get(), nullptr, s.p.get(), 256);
    orv_i386_galois_xor_aligned(s.data[0].get() + 1, s.data[1].get() + 1, s.p.get() + 1, 128);
    orv_galois_mul_add(s.data[0].get(), nullptr, 3, nullptr, nullptr, 256);
    EXPECT_EQ(p0, s.p.bytes());
    orv_assert_core_enabled = saved;
}

/* An allocator stand-in that hands out blocks at a chosen offset from a
 * 128-byte boundary, or fails. */
struct fake_allocator {
    static inline size_t offset = 0;
    static inline bool fail = false;
    static inline orv_byte_t *arena = nullptr;
    static void *alloc(size_t, orv_bool_t, orv_mem_pool_id_t, const char *, int)
    {
        return fail ? nullptr : arena + offset;
    }
    static void release(void *, size_t, orv_bool_t, orv_mem_pool_id_t, const char *, int) {}
};

TEST(reed_sol_malloc_test, AlignedAddressFollowsTheStart)
{
    test_buf arena(4096, 0);
    fake_allocator::arena = arena.get();
    const orv_malloc_proc_t saved_malloc = _orv_malloc_proc;
    const orv_free_proc_t saved_free = _orv_free_proc;
    _orv_malloc_proc = fake_allocator::alloc;
    _orv_free_proc = fake_allocator::release;
    struct alloc_case {
        size_t start_offset, unit, offset, step; /* aligned = start + step */
    };
    const alloc_case cases[] = {{0, 128, 0, 128},  {0, 128, 5, 5}, {10, 128, 0, 118}, {10, 128, 10, 128},
                                {10, 128, 20, 10}, {3, 1, 0, 1},   {64, 128, 0, 64}};
    for (const alloc_case &c : cases) {
        fake_allocator::offset = c.start_offset;
        orv_byte_t *unaligned = nullptr, *aligned = nullptr;
        size_t total = 0;
        ASSERT_EQ(ORV_OK, orv_reed_sol_malloc_aligned(1000, c.unit, c.offset, &unaligned, &aligned, &total));
        EXPECT_EQ(arena.get() + c.start_offset, unaligned);
        EXPECT_EQ(unaligned + c.step, aligned) << c.start_offset << " " << c.unit << " " << c.offset;
        EXPECT_EQ(1000 + c.unit, total);
    }
    fake_allocator::fail = true;
    orv_byte_t *unaligned = nullptr, *aligned = nullptr;
    size_t total = 0;
    EXPECT_EQ(ORV_E_NOMEM, orv_reed_sol_malloc_aligned(1000, 128, 0, &unaligned, &aligned, &total));
    EXPECT_EQ(ORV_E_INVAL, orv_reed_sol_malloc_aligned(1000, 0, 0, &unaligned, &aligned, &total));
    fake_allocator::fail = false;
    _orv_malloc_proc = saved_malloc;
    _orv_free_proc = saved_free;

    /* The real allocator: the aligned block fits inside what was taken. */
    ASSERT_EQ(ORV_OK, orv_reed_sol_malloc_aligned(5000, 4096, 100, &unaligned, &aligned, &total));
    EXPECT_EQ(100u, (uintptr_t)aligned % 4096);
    EXPECT_GT(aligned, unaligned);
    EXPECT_LE(aligned + 5000, unaligned + total);
    orv_free(unaligned, total, ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace
