/* Shared pieces of the parity tests: a bit-by-bit GF(2^8) reference, a
 * fixture that starts the Reed-Solomon module on each kernel level, and
 * 128-aligned buffers placed at a chosen offset. */
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/orv_galois.h"
#include "common/orv_reed_sol.h"

/* Product over 0x11D computed bit by bit, independent of the tables. */
inline orv_byte_t gf_ref_mul(orv_byte_t a, orv_byte_t b)
{
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; i++) {
        if (b & (1u << i))
            r ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return (orv_byte_t)r;
}

/* The same products as a table, for checks over many bytes. */
inline const orv_byte_t (&gf_ref_table())[256][256]
{
    static orv_byte_t table[256][256];
    static bool built = false;
    if (!built) {
        for (int a = 0; a < 256; a++)
            for (int b = 0; b < 256; b++)
                table[a][b] = gf_ref_mul((orv_byte_t)a, (orv_byte_t)b);
        built = true;
    }
    return table;
}

inline orv_byte_t gf_ref_pow2(int e)
{
    orv_byte_t r = 1;
    for (int i = 0; i < e; i++)
        r = gf_ref_mul(r, 2);
    return r;
}

/* A zeroed block of n bytes starting off bytes past a 128-byte boundary. */
class test_buf {
public:
    test_buf(size_t n = 0, size_t off = 0) : n_(n), off_(off)
    {
        size_t total = (n + off + 128 + 127) / 128 * 128;
        base_.reset((orv_byte_t *)aligned_alloc(128, total));
        memset(base_.get(), 0, total);
    }
    orv_byte_t *get() const { return base_.get() + off_; }
    size_t size() const { return n_; }
    void fill(std::mt19937 &rng)
    {
        orv_byte_t *b = get(); /* a get() a byte is a call each at -O1 */
        for (size_t i = 0; i < n_; i++)
            b[i] = (orv_byte_t)rng();
    }
    std::vector<orv_byte_t> bytes() const { return std::vector<orv_byte_t>(get(), get() + n_); }

private:
    struct freer {
        void operator()(orv_byte_t *p) const { free(p); }
    };
    size_t n_, off_;
    std::unique_ptr<orv_byte_t, freer> base_;
};

inline const char *isa_name(orv_galois_isa_t isa)
{
    switch (isa) {
    case ORV_GALOIS_ISA_PORTABLE:
        return "portable";
    case ORV_GALOIS_ISA_SSE:
        return "sse";
    case ORV_GALOIS_ISA_AVX2:
        return "avx2";
    default:
        return "avx512";
    }
}

/* Runs each test with the module restarted on one kernel level (the
 * portable level covers processors without SSSE3); levels this processor
 * lacks are skipped. The common library started the module; it gets it
 * back started at the highest level. */
class parity_isa_test : public ::testing::TestWithParam<orv_galois_isa_t> {
protected:
    void SetUp() override
    {
        orv_reed_sol_shutdown();
        orv_galois_isa_limit = GetParam();
        ASSERT_EQ(ORV_OK, orv_reed_sol_init());
        started_ = true;
        if (orv_galois_isa_chosen != GetParam())
            GTEST_SKIP() << "processor lacks " << isa_name(GetParam());
    }
    void TearDown() override
    {
        if (started_)
            orv_reed_sol_shutdown();
        orv_galois_isa_limit = ORV_GALOIS_ISA_AVX512;
        ASSERT_EQ(ORV_OK, orv_reed_sol_init());
    }
    bool started_ = false;
};

#define ORV_PARITY_ALL_ISAS                                                                                            \
    ::testing::Values(ORV_GALOIS_ISA_PORTABLE, ORV_GALOIS_ISA_SSE, ORV_GALOIS_ISA_AVX2, ORV_GALOIS_ISA_AVX512),        \
        [](const ::testing::TestParamInfo<orv_galois_isa_t> &info) { return std::string(isa_name(info.param)); }

/* Restarts the module (started by the common library at the highest
 * level), so each test begins with zeroed statistics. */
class parity_module_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_reed_sol_shutdown();
        ASSERT_EQ(ORV_OK, orv_reed_sol_init());
    }
};
