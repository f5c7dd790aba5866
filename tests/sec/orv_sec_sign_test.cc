#include <gtest/gtest.h>

#include <random>

#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_error.h"
#include "sec/orv_sec_sign.h"
#include "tests/sec/orv_sec_test_util.h"

using namespace orv_sec_test;

namespace {

const orv_uint32_t all_suites[] = {
    ORV_SEC_CIPHER_NONE,         ORV_SEC_CIPHER_NONE_SHA1,    ORV_SEC_CIPHER_NONE_MD5,
    ORV_SEC_CIPHER_DESECB_NONE,  ORV_SEC_CIPHER_DESECB_SHA1,  ORV_SEC_CIPHER_DESECB_MD5,
    ORV_SEC_CIPHER_DESCBC_NONE,  ORV_SEC_CIPHER_DESCBC_SHA1,  ORV_SEC_CIPHER_DESCBC_MD5,
    ORV_SEC_CIPHER_3DESECB_NONE, ORV_SEC_CIPHER_3DESECB_SHA1, ORV_SEC_CIPHER_3DESECB_MD5,
    ORV_SEC_CIPHER_3DESCBC_NONE, ORV_SEC_CIPHER_3DESCBC_SHA1, ORV_SEC_CIPHER_3DESCBC_MD5,
    ORV_SEC_CIPHER_AES_NONE,     ORV_SEC_CIPHER_AES_SHA1,     ORV_SEC_CIPHER_AES_MD5,
};

/* A suite's sign and wrap keys, made through the library's own key calls. */
struct suite_keys {
    orv_sec_cipher_key_t sign, wrap;
    orv_sec_key_t raw[3];

    explicit suite_keys(orv_uint32_t suite)
    {
        bytes seed(40);
        for (size_t i = 0; i < seed.size(); i++)
            seed[i] = (orv_uint8_t)(suite + 7 * i);
        orv_sec_buffer_t s = {(orv_int32_t)seed.size(), seed.data()};
        EXPECT_EQ(ORV_OK, orv_sec_get_and_setup_new_sign_key(suite, ORV_SEC_KEY_CREATE__DERIVE, &sign, &s));
        orv_sec_key_t *keys[3];
        for (int i = 0; i < 3; i++) {
            raw[i].key = {ORV_SEC_KEY_BUF_SIZE, raw[i].key_buf};
            EXPECT_EQ(ORV_OK, orv_sec_get_new_key(suite, ORV_SEC_KEY_CREATE__RANDOM, &raw[i], ORV_FALSE, nullptr));
            keys[i] = &raw[i];
        }
        const orv_uint32_t wrap_algo = orv_sec_cipher_wrap_algo(suite);
        const int n = (wrap_algo == ORV_SEC_WRAP_ALGO_3DESECB || wrap_algo == ORV_SEC_WRAP_ALGO_3DESCBC) ? 3 : 1;
        EXPECT_EQ(ORV_OK, orv_sec_setup_wrap_key(keys, n, 3, &wrap));
    }
};

class SignTest : public CipherSuiteTest {};

TEST_F(SignTest, SignAndVerifyBasics)
{
    suite_keys k(ORV_SEC_CIPHER_NONE_SHA1);
    const bytes data = ascii("some data to sign");
    orv_uint8_t mac[20];
    orv_uint32_t len = 0;
    EXPECT_EQ(ORV_OK, orv_sec_sign(&k.sign, 17, data.data(), 0, nullptr, &len));
    EXPECT_EQ(20u, len);
    EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE, orv_sec_sign(&k.sign, 17, data.data(), 19, mac, &len));
    EXPECT_EQ(20u, len);
    ASSERT_EQ(ORV_OK, orv_sec_sign(&k.sign, 17, data.data(), 20, mac, &len));
    EXPECT_EQ(ORV_OK, orv_sec_verify(&k.sign, 17, data.data(), mac, &len));
    EXPECT_EQ(17u, len);
    bytes changed = data;
    changed[3] ^= 1;
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_verify(&k.sign, 17, changed.data(), mac, &len));
    EXPECT_EQ(0u, len);
    mac[19] ^= 0x80;
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_verify(&k.sign, 17, data.data(), mac, &len));

    suite_keys none(ORV_SEC_CIPHER_NONE);
    orv_uint8_t untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(ORV_OK, orv_sec_sign(&none.sign, 17, data.data(), 4, untouched, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ("01020304", to_hex(untouched, 4));
    EXPECT_EQ(ORV_OK, orv_sec_verify(&none.sign, 17, data.data(), mac, &len));
}

TEST_F(SignTest, SignedBuffers)
{
    suite_keys k(ORV_SEC_CIPHER_DESCBC_SHA1);
    orv_uint8_t buf[64] = "abcdefghijklmnop";
    orv_uint32_t signed_len = 0, len = 0;
    EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE, orv_sec_append_mac(&k.sign, 16, buf, 35, &signed_len));
    ASSERT_EQ(ORV_OK, orv_sec_append_mac(&k.sign, 16, buf, 36, &signed_len));
    EXPECT_EQ(36u, signed_len);
    EXPECT_EQ(ORV_OK, orv_sec_verify_signed(&k.sign, 36, buf, &len));
    EXPECT_EQ(16u, len);
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_verify_signed(&k.sign, 10, buf, &len));
    EXPECT_EQ(ORV_OK, orv_sec_verify_mac(&k.sign, 16, buf, 20, buf + 16));
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_verify_mac(&k.sign, 16, buf, 16, buf + 16));
    buf[0] ^= 1;
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_verify_mac(&k.sign, 16, buf, 20, buf + 16));
    EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_verify_signed(&k.sign, 36, buf, &len));
    EXPECT_EQ(0u, len);
    orv_uint32_t data_len = 99;
    EXPECT_EQ(ORV_OK, orv_sec_unsigned_len(ORV_SEC_CIPHER_DESCBC_SHA1, 36, &data_len));
    EXPECT_EQ(16u, data_len);
    EXPECT_EQ(ORV_OK, orv_sec_unsigned_len(ORV_SEC_CIPHER_DESCBC_SHA1, 10, &data_len));
    EXPECT_EQ(0u, data_len);
}

TEST_F(SignTest, Lengths)
{
    const struct {
        orv_uint32_t suite, data, encrypted, signed_and_wrapped;
    } cases[] = {
        {ORV_SEC_CIPHER_DESECB_NONE, 5, 16, 16},    {ORV_SEC_CIPHER_AES_NONE, 5, 32, 32},
        {ORV_SEC_CIPHER_DESCBC_SHA1, 100, 112, 128}, {ORV_SEC_CIPHER_AES_MD5, 100, 128, 128},
        {ORV_SEC_CIPHER_NONE_MD5, 10, 10, 26},       {ORV_SEC_CIPHER_3DESCBC_MD5, 0, 8, 24},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.encrypted, orv_sec_encrypted_len(c.suite, c.data)) << c.suite;
        EXPECT_EQ(c.signed_and_wrapped, orv_sec_signed_and_wrapped_len(c.suite, c.data)) << c.suite;
    }
    suite_keys k(ORV_SEC_CIPHER_DESECB_NONE);
    orv_uint8_t out[16];
    orv_uint32_t len = 0, buf_len = 0;
    EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE, orv_sec_wrap(&k.wrap, 5, out, 15, out, &len));
    EXPECT_EQ(0u, len);
    ASSERT_EQ(ORV_OK, orv_sec_wrap(&k.wrap, 5, (const orv_uint8_t *)"abcde", 16, out, &len));
    EXPECT_EQ(16u, len);
    ASSERT_EQ(ORV_OK, orv_sec_unwrapped_len(&k.wrap, 16, out, &buf_len, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(16u, buf_len);
}

/* Every suite: sign-and-wrap, then unwrap-and-verify gives the data back;
 * plain wrap/unwrap and sign/verify round-trip too. */
TEST_F(SignTest, RoundTripsForEverySuite)
{
    std::mt19937 rng(4102);
    for (orv_uint32_t suite : all_suites) {
        suite_keys k(suite);
        for (orv_uint32_t n : {0u, 1u, 7u, 8u, 24u, 25u, 100u, 1000u}) {
            bytes data = random_bytes(rng, n);
            const orv_uint32_t w = orv_sec_signed_and_wrapped_len(suite, n);
            bytes out(w), back(w + 32);
            orv_uint32_t len = 0, data_len = 0, buf_len = 0;
            ASSERT_EQ(ORV_OK, orv_sec_sign_and_wrap(&k.sign, &k.wrap, n, data.data(), w, out.data(), &len)) << suite;
            EXPECT_EQ(w, len);
            ASSERT_EQ(ORV_OK, orv_sec_unwrapped_and_unsigned_len(&k.sign, &k.wrap, w, out.data(), &buf_len, &data_len));
            EXPECT_EQ(n, data_len);
            EXPECT_EQ(w, buf_len);
            ASSERT_EQ(ORV_OK, orv_sec_unwrap_and_verify(&k.sign, &k.wrap, w, out.data(), (orv_uint32_t)back.size(),
                                                        back.data(), &data_len))
                << suite << " " << n;
            EXPECT_EQ(n, data_len);
            EXPECT_EQ(to_hex(data), to_hex(back.data(), n));

            const orv_uint32_t ew = orv_sec_encrypted_len(suite, n);
            bytes enc(ew);
            ASSERT_EQ(ORV_OK, orv_sec_wrap(&k.wrap, n, data.data(), ew, enc.data(), &len));
            ASSERT_EQ(ORV_OK, orv_sec_unwrap(&k.wrap, ew, enc.data(), n, back.data(), &data_len));
            EXPECT_EQ(to_hex(data), to_hex(back.data(), n));
        }
    }
}

/* One flipped bit anywhere in a signed-and-wrapped buffer never gives
 * other data than was signed. Unwrapping checks the data and the MAC and
 * nothing else: the zero padding of the last block is not authenticated
 * and not checked, only cleared in the output. A flip garbles its whole
 * block, so it is caught through the checked bytes of that block; the last
 * block may hold only a few MAC bytes (2 for the 8-byte blocks with MD5
 * here), which a garbled block keeps by chance once in 2^16. Such a flip
 * may be accepted, and then the signed data come back unchanged; every
 * other flip is rejected. */
TEST_F(SignTest, EveryFlippedBitIsRejectedOrChangesOnlyThePadding)
{
    const bytes data = ascii("capability: read, write, 0x1234567");
    const orv_uint32_t n = (orv_uint32_t)data.size();
    for (orv_uint32_t suite : all_suites) {
        if (orv_sec_cipher_sign_algo(suite) == ORV_SEC_SIGN_ALGO_NONE)
            continue;
        suite_keys k(suite);
        const orv_uint32_t wrap_algo = orv_sec_cipher_wrap_algo(suite);
        const orv_uint32_t block = wrap_algo == ORV_SEC_WRAP_ALGO_NONE ? 1 : wrap_algo == ORV_SEC_WRAP_ALGO_AES ? 32 : 8;
        const orv_uint32_t w = orv_sec_signed_and_wrapped_len(suite, n);
        bytes out(w), back(w);
        orv_uint32_t len;
        ASSERT_EQ(ORV_OK, orv_sec_sign_and_wrap(&k.sign, &k.wrap, n, data.data(), w, out.data(), &len));
        int accepted = 0;
        for (orv_uint32_t bit = 0; bit < 8 * w; bit++) {
            bytes bad = out;
            bad[bit / 8] ^= (orv_uint8_t)(1u << (bit % 8));
            orv_uint32_t data_len = 99;
            if (orv_sec_unwrap_and_verify(&k.sign, &k.wrap, w, bad.data(), w, back.data(), &data_len) != ORV_OK) {
                EXPECT_EQ(0u, data_len) << suite << " bit " << bit;
                continue;
            }
            accepted++;
            EXPECT_GE(bit / 8, w - block) << suite << " bit " << bit << " is outside the last block";
            EXPECT_EQ(n, data_len) << suite << " bit " << bit;
            EXPECT_EQ(to_hex(data), to_hex(back.data(), n)) << suite << " bit " << bit;
        }
        /* A last block whose MAC bytes went unchecked would let all of its
         * flips through; by chance, more than two pass once in 10^9 runs. */
        EXPECT_LE(accepted, 2) << suite;
    }
}

/* Unwrapping into a buffer that holds the plaintext but not the padding of
 * its last block writes nothing past it; a smaller one is refused. */
TEST_F(SignTest, UnwrapStaysInsideTheOutputBuffer)
{
    for (orv_uint32_t suite : {ORV_SEC_CIPHER_DESCBC_NONE, ORV_SEC_CIPHER_3DESECB_NONE, ORV_SEC_CIPHER_AES_NONE}) {
        suite_keys k(suite);
        const bytes data = ascii("thirteen byte");
        const orv_uint32_t w = orv_sec_encrypted_len(suite, 13);
        bytes enc(w);
        orv_uint32_t len;
        ASSERT_EQ(ORV_OK, orv_sec_wrap(&k.wrap, 13, data.data(), w, enc.data(), &len));
        bytes out(13 + 64, 0xEE);
        ASSERT_EQ(ORV_OK, orv_sec_unwrap(&k.wrap, w, enc.data(), 13, out.data(), &len));
        EXPECT_EQ(13u, len);
        EXPECT_EQ(to_hex(data), to_hex(out.data(), 13));
        EXPECT_EQ(bytes(64, 0xEE), bytes(out.begin() + 13, out.end())) << suite;
        /* A failure leaves the caller's length at 0, not at an earlier result. */
        EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE, orv_sec_unwrap(&k.wrap, w, enc.data(), 12, out.data(), &len));
        EXPECT_EQ(0u, len) << suite;
        len = 13;
        EXPECT_EQ(ORV_SEC_ERR_BAD_SIGNATURE, orv_sec_unwrap(&k.wrap, w - 8, enc.data(), 64, out.data(), &len));
        EXPECT_EQ(0u, len) << suite;
    }
}

}  // namespace
