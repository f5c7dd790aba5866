/*
 * The XDR form of a description: big-endian four-byte units, padded
 * opaques and strings, counted arrays and arms chosen by a discriminant;
 * encoders that write all of an item or nothing, decoders that stop at
 * the end they are given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/types/orv_codec_xdr_test_wire.h"

namespace {

using bytes_t = std::vector<orv_uint8_t>;

bytes_t be(orv_uint64_t v, int n)
{
    bytes_t b;
    for (int i = n - 1; i >= 0; i--)
        b.push_back((orv_uint8_t)(v >> (8 * i)));
    return b;
}

bytes_t cat(std::initializer_list<bytes_t> parts)
{
    bytes_t out;
    for (const bytes_t &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const orv_uint8_t k_blob[] = {0xb1, 0xb2, 0xb3};

orv_xdr_test_all_t sample(orv_uint32_t kind)
{
    orv_xdr_test_all_t v{};
    v.kind = kind;
    v.flag = 5; /* any nonzero value goes out as 1 */
    v.delta = -2;
    v.at = {-1, 0x0102030405060708ull};
    memcpy(v.tag, "abcdef", 6);
    v.blob = k_blob;
    v.blob_len = 3;
    v.name = "xdr";
    v.name_len = 3;
    v.points_len = 2;
    v.points[0] = {1, 2};
    v.points[1] = {-3, 4};
    v.words_len = 1;
    v.words[0] = 0xdeadbeef;
    return v;
}

bytes_t tail_bytes()
{
    return cat({{'a', 'b', 'c', 'd', 'e', 'f', 0, 0}, be(3, 4), {0xb1, 0xb2, 0xb3, 0}, be(3, 4), {'x', 'd', 'r', 0},
                be(2, 4), be(1, 4), be(2, 8), be(0xfffffffd, 4), be(4, 8), be(1, 4), be(0xdeadbeef, 4)});
}

bytes_t encode(const orv_xdr_test_all_t &v)
{
    bytes_t buf(256, 0xee);
    orv_xdr_stream_t x;
    orv_xdr_stream_init(&x, buf.data(), (orv_uint32_t)buf.size());
    EXPECT_EQ(orv_xdr_test_all_t_xdr_encode(&x, &v), ORV_XDR_OK);
    buf.resize(orv_xdr_used(&x));
    return buf;
}

TEST(CodecXdr, GoldenBytesForEachArm)
{
    struct Case {
        orv_uint32_t kind;
        bytes_t arm;
    };
    const Case cases[] = {
        {1, {}},                                                  /* no arm */
        {2, be(0xfffffffffffffffeull, 8)},                        /* i64 -2 */
        {3, cat({be(0xffffffff, 4), be(0x0102030405060708ull, 8)})}, /* a nested record */
    };
    for (const Case &c : cases) {
        const orv_xdr_test_all_t v = sample(c.kind);
        const bytes_t want = cat({be(7, 4), be(c.kind, 4), be(1, 4), c.arm, tail_bytes()});
        const bytes_t got = encode(v);
        EXPECT_EQ(got, want) << c.kind;
        EXPECT_EQ(orv_xdr_test_all_t_xdr_size(&v), want.size()) << c.kind;

        /* Read back: the same fields, opaques pointing into the bytes. */
        bytes_t in = got;
        orv_xdr_stream_t x;
        orv_xdr_stream_init(&x, in.data(), (orv_uint32_t)in.size());
        orv_xdr_test_all_t r{};
        ASSERT_EQ(orv_xdr_test_all_t_xdr_decode(&x, &r), ORV_XDR_OK) << c.kind;
        EXPECT_EQ(orv_xdr_used(&x), in.size());
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.flag, 1);
        EXPECT_EQ(r.delta, c.kind == 2 ? -2 : 0);
        EXPECT_EQ(r.at.x, c.kind == 3 ? -1 : 0);
        EXPECT_EQ(bytes_t(r.blob, r.blob + r.blob_len), bytes_t(k_blob, k_blob + 3));
        EXPECT_EQ(std::string(r.name, r.name_len), "xdr");
        ASSERT_EQ(r.points_len, 2u);
        EXPECT_EQ(r.points[1].x, -3);
        EXPECT_EQ(r.points[1].y, 4u);
        ASSERT_EQ(r.words_len, 1u);
        EXPECT_EQ(r.words[0], 0xdeadbeefu);
        EXPECT_EQ(encode(r), got); /* re-encoding gives the same bytes */
    }
}

TEST(CodecXdr, ShortBuffersWriteNothingAndShortBytesReadNothing)
{
    const orv_xdr_test_all_t v = sample(3);
    const bytes_t full = encode(v);
    for (size_t n = 0; n < full.size(); n++) {
        bytes_t buf(full.size(), 0xee);
        orv_xdr_stream_t x;
        orv_xdr_stream_init(&x, buf.data(), (orv_uint32_t)n);
        ASSERT_EQ(orv_xdr_test_all_t_xdr_encode(&x, &v), ORV_XDR_SHORT) << n;
        ASSERT_EQ(x.p, buf.data()) << n;
        ASSERT_EQ(buf, bytes_t(full.size(), 0xee)) << n;

        /* The first n bytes alone, at the end of a block of their size. */
        bytes_t cut(full.begin(), full.begin() + (long)n);
        orv_xdr_stream_init(&x, cut.data(), (orv_uint32_t)n);
        orv_xdr_test_all_t r{};
        ASSERT_EQ(orv_xdr_test_all_t_xdr_decode(&x, &r), ORV_XDR_SHORT) << n;
        ASSERT_EQ(x.p, cut.data()) << n;
    }
}

TEST(CodecXdr, LengthsAndCountsAboveTheirMaximumAreRefused)
{
    /* Encoding: nothing written. */
    struct Bad {
        const char *what;
        void (*spoil)(orv_xdr_test_all_t *);
    };
    const Bad bad[] = {
        {"blob", [](orv_xdr_test_all_t *v) { v->blob_len = 11; }},
        {"points", [](orv_xdr_test_all_t *v) { v->points_len = 4; }},
        {"words", [](orv_xdr_test_all_t *v) { v->words_len = 3; }},
    };
    for (const Bad &b : bad) {
        orv_xdr_test_all_t v = sample(1);
        b.spoil(&v);
        bytes_t buf(512, 0xee);
        orv_xdr_stream_t x;
        orv_xdr_stream_init(&x, buf.data(), (orv_uint32_t)buf.size());
        EXPECT_EQ(orv_xdr_test_all_t_xdr_encode(&x, &v), ORV_XDR_BADXDR) << b.what;
        EXPECT_EQ(orv_xdr_used(&x), 0u) << b.what;
    }

    /* Decoding: a length of 11 for the blob, a count of 4 points, and a
     * string length near 2^32 (its bytes would run far past the end). */
    const bytes_t head = cat({be(7, 4), be(1, 4), be(0, 4), {'a', 'b', 'c', 'd', 'e', 'f', 0, 0}});
    struct Wire {
        bytes_t bytes;
        orv_uint32_t status;
    };
    const Wire wires[] = {
        {cat({head, be(11, 4), bytes_t(12, 0)}), ORV_XDR_BADXDR},
        {cat({head, be(0, 4), be(0, 4), be(4, 4), bytes_t(48, 0)}), ORV_XDR_BADXDR},
        {cat({head, be(0, 4), be(0xfffffffe, 4), bytes_t(8, 0)}), ORV_XDR_SHORT},
    };
    for (const Wire &w : wires) {
        bytes_t in = w.bytes;
        orv_xdr_stream_t x;
        orv_xdr_stream_init(&x, in.data(), (orv_uint32_t)in.size());
        orv_xdr_test_all_t r{};
        EXPECT_EQ(orv_xdr_test_all_t_xdr_decode(&x, &r), w.status);
        EXPECT_EQ(x.p, in.data());
    }
}

} // namespace
