/* The loopback device's sparse object data: holes read as zero, a cut
 * leaves zeros for a later extension, XOR and clear across chunk edges. */
#include <gtest/gtest.h>

#include <vector>

#include "sim/realm/osd/orv_sim_osd_sparse.h"
#include "tests/support/orv_test_bytes.h"

namespace {

constexpr uint64_t C = orv_sim_osd_sparse::CHUNK;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) { return orv_test_pattern(n, seed, 13); }

/* The same steps on a flat vector: what the sparse data must read as. */
struct flat_model {
    std::vector<uint8_t> b;
    void write(uint64_t off, const std::vector<uint8_t> &d)
    {
        if (b.size() < off + d.size())
            b.resize(off + d.size(), 0);
        std::copy(d.begin(), d.end(), b.begin() + (long)off);
    }
};

TEST(SimOsdSparse, ReadsAsAFlatCopyAfterWritesCutsXorsAndClears)
{
    orv_sim_osd_sparse s;
    flat_model m;
    const auto same = [&] { EXPECT_EQ(s.flat(), m.b); EXPECT_EQ(s.size(), m.b.size()); };
    /* Across a chunk edge, then far past it with a hole between. */
    const std::vector<uint8_t> a = pattern(1000, 1), b = pattern(3 * C + 17, 2);
    s.write(C - 500, a.data(), a.size());
    m.write(C - 500, a);
    s.write(5 * C + 3, b.data(), b.size());
    m.write(5 * C + 3, b);
    same();
    /* A cut inside a chunk, then an extension: the cut-off bytes read 0. */
    for (uint64_t cut : {6 * C + 9, 4 * C, C - 100}) {
        s.resize(cut);
        m.b.resize(cut);
        s.resize(7 * C);
        m.b.resize(7 * C, 0);
        same();
    }
    /* XOR over written bytes and a hole; a clear across an edge and past the end. */
    const std::vector<uint8_t> x = pattern(2 * C, 9);
    s.xor_in(C - 200, x.data(), x.size());
    for (size_t i = 0; i < x.size(); i++)
        m.b[C - 200 + i] ^= x[i];
    s.clear(2 * C - 50, 100);
    std::fill(m.b.begin() + (long)(2 * C - 50), m.b.begin() + (long)(2 * C + 50), 0);
    s.clear(7 * C - 10, 1000);
    std::fill(m.b.end() - 10, m.b.end(), 0);
    same();
    /* A read of part of a hole and part of a chunk. */
    std::vector<uint8_t> got(300, 0xEE);
    s.read(C - 250, got.size(), got.data());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), m.b.begin() + (long)(C - 250)));
}

TEST(SimOsdSparse, AnObjectFarOutReadsZerosBeforeItsBytesAndCopiesWhole)
{
    orv_sim_osd_sparse s;
    const std::vector<uint8_t> d = pattern(10, 4);
    s.write(5ull << 32, d.data(), d.size());
    EXPECT_EQ(s.size(), (5ull << 32) + 10);
    std::vector<uint8_t> got(20, 0xEE);
    s.read((5ull << 32) - 10, got.size(), got.data());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 10, got.end()), d);
    /* A copy is whole and apart. */
    orv_sim_osd_sparse copy = s;
    s.resize(0);
    EXPECT_EQ(s.size(), 0u);
    copy.read(5ull << 32, 10, got.data());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10), d);
}

} // namespace
