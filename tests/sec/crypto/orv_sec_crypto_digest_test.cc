/*
 * Checks the MD5 and SHA-1 digests, the HMAC built on them and the signing-key helpers against
 * published vectors, OpenSSL and values worked out in the tests. The vector and differential
 * checks go through mac_hex, where an empty key selects the plain digest and a non-empty one the
 * HMAC. The streaming tests drive the contexts themselves, in the order initial, update, final.
 * One HMAC test swaps in a SHA-1 whose final step can fail, steered by the file-level counters
 * finals and fail_at, and then searches the stack for remains of the key.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <random>
#include <string>

#include "sec/crypto/orv_sec_crypto_hmac.h"
#include "sec/crypto/orv_sec_crypto_md5.h"
#include "sec/crypto/orv_sec_crypto_sha1.h"
#include "sec/orv_sec_error.h"
#include "tests/sec/orv_sec_test_util.h"

using namespace orv_sec_test;

namespace {

// The signature that the MD5 and SHA-1 get_hash functions share, so one helper can drive both. The
// output has no length argument: the caller must provide room for the whole digest.
typedef orv_status_t (*hash_fn)(const orv_sec_buffer_t *, const orv_uint8_t *, orv_uint32_t, orv_uint8_t *);

// len must be the digest size of fn, 16 for MD5 and 20 for SHA-1; anything above 20 would read
// past out.
std::string mac_hex(hash_fn fn, size_t len, const bytes &key, const bytes &data)
{
    // k borrows the key's storage without copying it. The cast drops const only because
    // orv_sec_buffer_t holds a writable pointer.
    orv_sec_buffer_t k = {(orv_int32_t)key.size(), (orv_uint8_t *)key.data()};
    // Sized for SHA-1, the larger digest. For MD5 to_hex stops after 16 bytes, so the last four
    // are not looked at.
    orv_uint8_t out[20];
    EXPECT_EQ(ORV_OK, fn(&k, data.data(), (orv_uint32_t)data.size(), out));
    return to_hex(out, len);
}

std::string md5_hex(const bytes &key, const bytes &data) { return mac_hex(orv_sec_crypto_md5_get_hash, 16, key, data); }
std::string sha1_hex(const bytes &key, const bytes &data)
{
    return mac_hex(orv_sec_crypto_sha1_get_hash, 20, key, data);
}

TEST(Md5, Rfc1321Suite)
{
    const struct {
        const char *msg, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The digest is a C string but md5_hex returns a std::string, so the comparison is of text and
    // not of pointers.
    for (const auto &c : cases)
        EXPECT_EQ(c.digest, md5_hex({}, ascii(c.msg))) << c.msg;
}

TEST(Sha1, Fips180Vectors)
{
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1_hex({}, ascii("abc")));
    // 56 bytes: with the 0x80 byte and the 8-byte length this makes 65, one more than a block, so
    // the padding spills into a second block.
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              sha1_hex({}, ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
    // 1000000 is 15625 * 64, so the message ends exactly on a block boundary and the padding takes
    // a block of its own.
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", sha1_hex({}, bytes(1000000, 'a')));
}

/* Lengths around the padding boundaries (one or two final blocks) and
 * across block-sized updates, against OpenSSL. */
TEST(Digest, PaddingBoundariesMatchOpenssl)
{
    // 55 + 1 + 8 = 64 is the longest message whose padding still fits in its last block; 56 needs
    // another. 119 and 120 repeat that edge one block later, and 63 to 65 and 127 to 129 surround
    // whole blocks.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
        bytes data(len);
        // Neighbouring bytes differ, so a byte taken from the wrong offset changes the digest,
        // which a constant fill would hide.
        for (size_t i = 0; i < len; i++)
            data[i] = (orv_uint8_t)(i * 7 + 3);
        orv_uint8_t ref[20];
        MD5(data.data(), len, ref);
        EXPECT_EQ(to_hex(ref, 16), md5_hex({}, data)) << len;
        SHA1(data.data(), len, ref);
        EXPECT_EQ(to_hex(ref, 20), sha1_hex({}, data)) << len;
    }
}

/* Updates in pieces of every size give the one-shot digest. */
TEST(Digest, SplitUpdatesEqualOneShot)
{
    // 300 bytes are four whole blocks and 44 more, so each run ends with a partly filled block.
    bytes data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (orv_uint8_t)(i ^ 0x5A);
    const std::string md5_whole = md5_hex({}, data), sha1_whole = sha1_hex({}, data);
    // Steps below 64 build blocks up from several pieces, 64 hands over whole blocks, and 65 and
    // 100 finish one block and leave a remainder for the next call.
    for (size_t step : {1, 3, 63, 64, 65, 100}) {
        orv_sec_crypto_md5_context_t m;
        orv_sec_crypto_md5_initial_phase(&m);
        orv_sec_crypto_sha1_context_t s;
        orv_sec_crypto_sha1_initial_phase(&s);
        for (size_t off = 0; off < data.size(); off += step) {
            // The last piece is cut to what is left: with step 64 the offsets run 0, 64, 128, 192,
            // 256 and the final piece has 44 bytes.
            size_t n = std::min(step, data.size() - off);
            ASSERT_EQ(ORV_OK, orv_sec_crypto_md5_update_phase(&m, data.data() + off, n));
            orv_sec_crypto_sha1_update_phase(&s, data.data() + off, n);
        }
        ASSERT_EQ(ORV_OK, orv_sec_crypto_md5_final_phase(&m));
        orv_uint8_t out[20];
        // The MD5 final step leaves its result in the context as four words, which MD5 defines as
        // little-endian, so the low byte goes out first. A word 0x98500190 becomes 90 01 50 98.
        // SHA-1's final step writes bytes itself.
        for (int i = 0; i < 4; i++)
            for (int b = 0; b < 4; b++)
                out[4 * i + b] = (orv_uint8_t)(m.digest[i] >> (8 * b));
        EXPECT_EQ(md5_whole, to_hex(out, 16)) << step;
        // This reuses out, so the MD5 result has to be compared before it.
        orv_sec_crypto_sha1_final_phase(&s, out);
        EXPECT_EQ(sha1_whole, to_hex(out, 20)) << step;
    }
}

/* A message past 2^32 bits: the bit count carries into its high word and
 * the final block carries both words. Both sides start from the initial
 * chaining values with a bit count already near (or past) the carry, as a
 * long message's whole blocks would leave it, and hash the same tail. */
TEST(Digest, BitCountCarriesPastTwoToTheThirtyTwo)
{
    // Each lo is a multiple of 512 bits, the count whole blocks would leave, so it agrees with an
    // empty block buffer. In the first case 0xFFFFFE00 + 800 bits wraps to 0x120 and hi becomes 1;
    // in the last 0x200 + 520 gives 0x408 and hi stays 7.
    const struct {
        orv_uint32_t lo, hi;
        size_t tail;
    } cases[] = {
        {0xFFFFFE00u, 0, 100}, /* the tail's bits carry */
        {0xFFFFFC00u, 0, 63},  /* the carry lands in the final block's count */
        {0xFFFFFE00u, 0, 56},  /* two final blocks */
        {0x00000200u, 7, 65},  /* a high word already set */
    };
    for (const auto &c : cases) {
        bytes data(c.tail);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (orv_uint8_t)(i * 13 + 1);
        orv_uint8_t ref[20], out[20];

        MD5_CTX rm;
        MD5_Init(&rm);
        // The counters are set after MD5_Init, which would clear them, and before the update that
        // adds the tail. OpenSSL keeps the number of buffered bytes in a separate field, still
        // zero here, so the tail starts a new block.
        rm.Nl = c.lo;
        rm.Nh = c.hi;
        MD5_Update(&rm, data.data(), data.size());
        MD5_Final(ref, &rm);
        orv_sec_crypto_md5_context_t m;
        ASSERT_EQ(ORV_OK, orv_sec_crypto_md5_initial_phase(&m));
        // The same preset as on the OpenSSL side; it must follow the initial phase and precede the
        // update.
        m.countLo = c.lo;
        m.countHi = c.hi;
        ASSERT_EQ(ORV_OK, orv_sec_crypto_md5_update_phase(&m, data.data(), data.size()));
        ASSERT_EQ(ORV_OK, orv_sec_crypto_md5_final_phase(&m));
        for (int i = 0; i < 4; i++)
            for (int b = 0; b < 4; b++)
                out[4 * i + b] = (orv_uint8_t)(m.digest[i] >> (8 * b));
        EXPECT_EQ(to_hex(ref, 16), to_hex(out, 16)) << c.lo << " " << c.hi << " " << c.tail;

        SHA_CTX rs;
        SHA1_Init(&rs);
        rs.Nl = c.lo;
        rs.Nh = c.hi;
        SHA1_Update(&rs, data.data(), data.size());
        SHA1_Final(ref, &rs);
        orv_sec_crypto_sha1_context_t s;
        orv_sec_crypto_sha1_initial_phase(&s);
        // count[0] is the low word and count[1] the high one, matching Nl and Nh above.
        s.count[0] = c.lo;
        s.count[1] = c.hi;
        orv_sec_crypto_sha1_update_phase(&s, data.data(), data.size());
        orv_sec_crypto_sha1_final_phase(&s, out);
        EXPECT_EQ(to_hex(ref, 20), to_hex(out, 20)) << c.lo << " " << c.hi << " " << c.tail;
    }
}

// An all-zero context stands for one that never went through the initial phase. Both later phases
// must report it instead of producing a digest.
TEST(Md5, UninitialisedContextIsRefused)
{
    orv_sec_crypto_md5_context_t ctx;
    memset(&ctx, 0, sizeof(ctx));
    orv_uint8_t b = 0;
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_MD5_CONTEXT, orv_sec_crypto_md5_update_phase(&ctx, &b, 1));
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_MD5_CONTEXT, orv_sec_crypto_md5_final_phase(&ctx));
}

/* Every case of RFC 2202, for both MACs (the 80-byte keys are hashed first). */
TEST(Hmac, Rfc2202AllCases)
{
    // The RFC gives MD5 16-byte and SHA-1 20-byte keys in some cases, hence the pairs of keys with
    // the same fill byte.
    const bytes k20_0b(20, 0x0b), k16_0b(16, 0x0b), k20_aa(20, 0xaa), k16_aa(16, 0xaa), k80_aa(80, 0xaa);
    const bytes k25 = hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    const bytes d50_dd(50, 0xdd), d50_cd(50, 0xcd);
    const bytes k20_0c(20, 0x0c), k16_0c(16, 0x0c);
    const bytes big1 = ascii("Test Using Larger Than Block-Size Key - Hash Key First");
    const bytes big2 = ascii("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data");
    // A null md5 or sha1 means the row's key belongs to the other algorithm, and the loop skips
    // that check.
    const struct {
        bytes key, data;
        const char *md5, *sha1;
    } cases[] = {
        {k16_0b, ascii("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {k20_0b, ascii("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {ascii("Jefe"), ascii("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {k16_aa, d50_dd, "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
        {k20_aa, d50_dd, nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {k25, d50_cd, "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {k16_0c, ascii("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c", nullptr},
        {k20_0c, ascii("Test With Truncation"), nullptr, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {k80_aa, big1, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {k80_aa, big2, "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto &c : cases) {
        if (c.md5) {
            EXPECT_EQ(c.md5, md5_hex(c.key, c.data)) << c.md5;
        }
        if (c.sha1) {
            EXPECT_EQ(c.sha1, sha1_hex(c.key, c.data)) << c.sha1;
        }
    }
}

/* Thousands of random keys (empty, short, block-sized and longer than any
 * buffer) and messages against OpenSSL. */
TEST(Digest, DifferentialAgainstOpenssl)
{
    // A fixed seed makes a failing iteration come back on the next run.
    std::mt19937 rng(11);
    for (int iter = 0; iter < 3000; iter++) {
        // The lengths surround the 64-byte HMAC block: up to 64 the key is used as it is, from 65
        // on it is replaced by its digest. The modulus below must follow the number of entries.
        static const size_t key_lens[] = {0, 1, 16, 20, 63, 64, 65, 200, 5000};
        size_t klen = key_lens[rng() % 9];
        bytes key = random_bytes(rng, klen);
        bytes data = random_bytes(rng, rng() % 600);
        orv_uint8_t ref[EVP_MAX_MD_SIZE];
        unsigned ref_len = 0;
        // With no key the functions under test give the plain digest, which differs from an HMAC
        // with an empty key, so the reference has to be the plain digest too.
        if (klen == 0) {
            MD5(data.data(), data.size(), ref);
            ASSERT_EQ(to_hex(ref, 16), md5_hex(key, data));
            SHA1(data.data(), data.size(), ref);
            ASSERT_EQ(to_hex(ref, 20), sha1_hex(key, data));
        } else {
            // HMAC reports the digest size in ref_len, which then sets how much of ref is
            // compared.
            HMAC(EVP_md5(), key.data(), (int)klen, data.data(), data.size(), ref, &ref_len);
            ASSERT_EQ(to_hex(ref, ref_len), md5_hex(key, data)) << klen;
            HMAC(EVP_sha1(), key.data(), (int)klen, data.data(), data.size(), ref, &ref_len);
            ASSERT_EQ(to_hex(ref, ref_len), sha1_hex(key, data)) << klen;
        }
    }
}

/* SHA-1 whose final step fails at its fail_at-th call (0: never): the
 * keyed MAC's key digest, inner or outer pass. */
int finals, fail_at;
// Inherits the real SHA-1 and hides only its final step. Nothing is virtual: the replacement takes
// effect because orv_sec_crypto_hmac is instantiated with this type and calls final through it.
struct failing_sha1 : orv_sec_crypto_sha1_digest {
    static orv_status_t final(ctx_t *ctx, orv_uint8_t *out)
    {
        // Counts before comparing, so the first call is number 1 and a fail_at of 0 never matches.
        // A failing call returns without running the real final step.
        if (++finals == fail_at)
            return 10058;
        return orv_sec_crypto_sha1_digest::final(ctx, out);
    }
};

/* The MAC in a frame of its own, its working context cleared after (the
 * caller's part); then what a frame as deep finds left in the memory. */
__attribute__((noinline)) orv_status_t mac_in_a_frame(const bytes &key, int fail)
{
    // The count restarts for each MAC; otherwise fail would refer to calls made by earlier cases.
    finals = 0;
    fail_at = fail;
    orv_sec_crypto_sha1_context_t ctx;
    orv_uint8_t out[ORV_SEC_CRYPTO_SHA1_LEN];
    // sizeof(data) includes the terminating zero, so the message is five bytes. Only the status
    // and the leftovers matter here, not the MAC.
    const orv_uint8_t data[] = "data";
    orv_status_t st = orv_sec_crypto_hmac<failing_sha1>(&ctx, key.data(), key.size(), data, sizeof(data), out);
    // Cleared on success and failure alike, so a pad found afterwards was not left in this
    // context.
    orv_sec_crypto_wipe(&ctx, sizeof(ctx));
    return st;
}
// Must stay out of line and be called from the same function as mac_in_a_frame, so that area
// covers the stack the MAC has just used.
__attribute__((noinline)) bool left_in_memory(const bytes &pattern)
{
    orv_uint8_t area[16384];
    // Emits no instruction, but makes the compiler assume area was written, so it cannot treat the
    // contents as undefined and drop the search.
    __asm__ __volatile__("" : : "r"(area) : "memory");
    // std::search returns the end of the range when the pattern does not occur.
    return std::search(area, area + sizeof(area), pattern.begin(), pattern.end()) != area + sizeof(area);
}

/* The key's pads do not outlive the MAC, whichever step ends it. */
TEST(Hmac, NoPadOfTheKeyIsLeftWhateverTheEnd)
{
    // 32 bytes fit in the HMAC block and go into the pads directly; 100 bytes do not and are
    // hashed first.
    bytes short_key(32), long_key(100);
    for (size_t i = 0; i < short_key.size(); i++)
        short_key[i] = (orv_uint8_t)(0x81 + 3 * i);
    for (size_t i = 0; i < long_key.size(); i++)
        long_key[i] = (orv_uint8_t)(0x11 + 7 * i);
    /* A long key's pads are made of its digest. */
    bytes long_digest(ORV_SEC_CRYPTO_SHA1_LEN);
    SHA1(long_key.data(), long_key.size(), long_digest.data());
    // fail picks the final step that breaks. A short key has two, 1 for the inner and 2 for the
    // outer pass; a long key's digest comes first, so its passes are 2 and 3. pad_of is what the
    // pads are made from: the key itself or its digest.
    const struct {
        const bytes &key, &pad_of;
        int fail;
        orv_status_t status;
    } cases[] = {{short_key, short_key, 0, ORV_OK},   {short_key, short_key, 1, 10058},
                 {short_key, short_key, 2, 10058},   {long_key, long_digest, 0, ORV_OK},
                 {long_key, long_digest, 2, 10058}, {long_key, long_digest, 3, 10058}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.key.size()) + " " + std::to_string(c.fail));
        // The pads are built before the MAC runs, so that this work does not overwrite the stack
        // between the MAC and the search. For the short key's first byte, 0x81 ^ 0x36 = 0xB7 and
        // 0x81 ^ 0x5c = 0xDD; bytes past pad_of keep the fill value.
        bytes ipad(ORV_SEC_CRYPTO_HMAC_BLOCK, 0x36), opad(ORV_SEC_CRYPTO_HMAC_BLOCK, 0x5c);
        for (size_t i = 0; i < c.pad_of.size(); i++) {
            ipad[i] ^= c.pad_of[i];
            opad[i] ^= c.pad_of[i];
        }
        EXPECT_EQ(c.status, mac_in_a_frame(c.key, c.fail));
        EXPECT_FALSE(left_in_memory(ipad)) << "the inner pad";
        EXPECT_FALSE(left_in_memory(opad)) << "the outer pad";
        // Compares addresses, not contents: the members are references, so this holds just for the
        // rows bound to long_digest.
        if (&c.pad_of == &long_digest) {
            EXPECT_FALSE(left_in_memory(long_digest)) << "the long key's digest";
        }
    }
}

TEST(SignAlgorithms, LengthsAndKeyPreparation)
{
    // Starts at 99 so that the expected 0 must have been written by the call.
    orv_uint32_t n = 99;
    EXPECT_EQ(ORV_OK, orv_sec_crypto_md5_calculate_reverse_len(16, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_crypto_md5_calculate_reverse_len(15, &n));
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_crypto_sha1_calculate_reverse_len(19, &n));
    // The result is the length left once the digest is taken off: 25 - 20 = 5, and 16 - 16 = 0 for
    // MD5 above. A total shorter than the digest is a bad signature.
    EXPECT_EQ(ORV_OK, orv_sec_crypto_sha1_calculate_reverse_len(25, &n));
    EXPECT_EQ(5u, n);

    orv_uint8_t raw[2000] = {};
    orv_uint8_t key_buf[ORV_SEC_KEY_BUF_SIZE];
    orv_sec_buffer_t out = {0, nullptr};
    // The shortest accepted key is as long as the digest, and a longer one is kept whole: the
    // 40-byte SHA-1 key comes back with length 40, not cut to 20.
    const struct {
        orv_status_t (*setup)(const orv_sec_buffer_t *, orv_sec_buffer_t *, orv_uint8_t *);
        orv_int32_t len;
        orv_status_t expect;
    } cases[] = {
        {orv_sec_crypto_sha1_setup_key, 19, ORV_SEC_CRYPTO_ERR_SHA1_KEY_LEN},
        {orv_sec_crypto_sha1_setup_key, 40, ORV_OK},
        {orv_sec_crypto_md5_setup_key, 15, ORV_SEC_CRYPTO_ERR_MD5_KEY_LEN},
        {orv_sec_crypto_md5_setup_key, 16, ORV_OK},
        /* Longer than the prepared key's storage: refused, not copied past it. */
        {orv_sec_crypto_sha1_setup_key, ORV_SEC_KEY_BUF_SIZE + 1, ORV_SEC_CRYPTO_ERR_SHA1_KEY_LEN},
        {orv_sec_crypto_md5_setup_key, 2000, ORV_SEC_CRYPTO_ERR_MD5_KEY_LEN},
    };
    for (const auto &c : cases) {
        orv_sec_buffer_t in = {c.len, raw};
        EXPECT_EQ(c.expect, c.setup(&in, &out, key_buf)) << c.len;
        // out is shared by all rows, so after a refusal it may still describe an earlier key and
        // is not looked at.
        if (c.expect == ORV_OK) {
            EXPECT_EQ(c.len, out.len);
            EXPECT_EQ(key_buf, out.buf);
        }
    }
}

TEST(SignAlgorithms, KeyDerivation)
{
    bytes seed16(16), seed15(15);
    for (int i = 0; i < 16; i++)
        seed16[i] = (orv_uint8_t)(0x10 + i);
    orv_uint8_t key[20];
    // The nonzero fill shows that the four zero bytes past the 16 derived ones are written by the
    // call; the length stays 20.
    memset(key, 0xEE, sizeof(key));
    orv_sec_buffer_t seed = {16, seed16.data()};
    orv_sec_buffer_t out = {20, key};
    ASSERT_EQ(ORV_OK, orv_sec_crypto_md5_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, &seed));
    EXPECT_EQ(20, out.len);
    EXPECT_EQ(bytes(4, 0), bytes(key + 16, key + 20));

    /* The fold computed by hand: copy, then per byte i XOR the shifted
     * seed byte (nonzero only at multiples of 4) and the next key byte. */
    orv_uint8_t expect[16];
    memcpy(expect, seed16.data(), 16);
    // The fold works in place, so order matters. Byte 0 is 0x10 ^ 0x10 ^ 0x11 = 0x11, byte 1 is
    // 0x11 ^ 0x12 = 0x03, and byte 15 wraps round to the already folded byte 0: 0x1F ^ 0x11 =
    // 0x0E.
    for (int i = 0; i < 16; i++) {
        if (i % 4 == 0)
            expect[i] ^= seed16[i];
        expect[i] ^= expect[(i + 1) % 16];
    }
    EXPECT_EQ(to_hex(expect, 16), to_hex(key, 16));

    orv_sec_buffer_t short_seed = {15, seed15.data()};
    // Shares key with out, so the refusals are tried only after the derived key has been compared.
    // Twelve bytes cannot hold the 16-byte result.
    orv_sec_buffer_t small = {12, key};
    EXPECT_EQ(ORV_SEC_ERR_KEY_CREATION_MODE, orv_sec_crypto_md5_derivate_key(&out, ORV_SEC_KEY_CREATE__RANDOM, &seed));
    EXPECT_EQ(ORV_SEC_ERR_KEY_SEED, orv_sec_crypto_md5_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, &short_seed));
    EXPECT_EQ(ORV_SEC_ERR_KEY_SEED, orv_sec_crypto_md5_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, nullptr));
    EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE, orv_sec_crypto_md5_derivate_key(&small, ORV_SEC_KEY_CREATE__DERIVE, &seed));
    // The same 16-byte seed that MD5 accepts is refused for SHA-1.
    EXPECT_EQ(ORV_SEC_ERR_KEY_SEED, orv_sec_crypto_sha1_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, &seed));
}

// Starts and stops must balance. The extra stop is reported, and the closing SHA-1 pair shows that
// it does not upset a later start.
TEST(SignAlgorithms, StoppingMoreThanStartedIsReported)
{
    ASSERT_EQ(ORV_OK, orv_sec_crypto_sha1_init());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_sha1_shutdown());
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_SHA1_SHUTDOWN, orv_sec_crypto_sha1_shutdown());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_md5_init());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_md5_shutdown());
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_MD5_SHUTDOWN, orv_sec_crypto_md5_shutdown());
    /* The next start starts afresh. */
    EXPECT_EQ(ORV_OK, orv_sec_crypto_sha1_init());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_sha1_shutdown());
}

}  // namespace
