/*
 * Checks the cipher layer through its public calls: key lengths, refusal of unknown suites, key
 * creation and setup, wrapping with a MAC, and the in-place encryption of storage keys. A suite
 * number carries the sign algorithm in its low byte and the wrap algorithm in the byte above. Keys
 * pass from creation through setup into the sign and wrap calls. CipherTest cases expect a running
 * suite table, while the CipherModule test starts and stops it itself and needs it stopped on
 * entry.
 */
#include <gtest/gtest.h>

#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_error.h"
#include "sec/orv_sec_sign.h"
#include "sec/crypto/orv_sec_crypto_des.h"
#include "sec/crypto/orv_sec_crypto_rand.h"
#include "tests/sec/orv_sec_test_util.h"

using namespace orv_sec_test;

namespace {

class CipherTest : public CipherSuiteTest {};

TEST_F(CipherTest, KeyLengthsPerSuite)
{
    const struct {
        orv_uint32_t suite, wrap_len, sign_len;
    } cases[] = {
        {ORV_SEC_CIPHER_NONE, 0, 0},          {ORV_SEC_CIPHER_NONE_SHA1, 0, 20},
        {ORV_SEC_CIPHER_NONE_MD5, 0, 16},     {ORV_SEC_CIPHER_DESECB_SHA1, 8, 20},
        {ORV_SEC_CIPHER_DESCBC_MD5, 8, 16},   {ORV_SEC_CIPHER_3DESECB_SHA1, 8, 20},
        {ORV_SEC_CIPHER_3DESCBC_SHA1, 8, 20}, {ORV_SEC_CIPHER_AES_NONE, 32, 0},
        {ORV_SEC_CIPHER_AES_SHA1, 32, 20},    {ORV_SEC_CIPHER_AES_MD5, 32, 16},
        {ORV_SEC_CIPHER_LAST, 32, 0},         {0x0600, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.wrap_len, orv_sec_get_wrap_key_len(c.suite)) << c.suite;
        EXPECT_EQ(c.sign_len, orv_sec_get_sign_key_len(c.suite)) << c.suite;
    }
    // The index is the sign algorithm byte (0 none, 1 SHA1, 2 MD5), so these entries agree with
    // the sign_len column above.
    EXPECT_EQ(0u, orv_sec_sign_length[0]);
    EXPECT_EQ(20u, orv_sec_sign_length[1]);
    EXPECT_EQ(16u, orv_sec_sign_length[2]);
}

/* Suite bytes with no table entry are refused by every operation. */
TEST_F(CipherTest, UnknownSuiteBytesAreRefused)
{
    for (orv_uint32_t suite : {(orv_uint32_t)ORV_SEC_CIPHER_LAST, 0x0003u, 0x0600u, 0xFFFFu}) {
        orv_sec_cipher_key_t key = {};
        key.cipher_suite = suite;
        orv_uint8_t buf[64] = {}, out[128];
        orv_uint32_t len;
        // The two bytes are judged apart, so a suite may fail in one half and pass in the other:
        // 0x0600 has sign byte 0 and wrap byte 6, and its wrap calls are the ones that must
        // refuse.
        const bool bad_sign = (suite & 0xFF) >= ORV_SEC_SIGN_ALGO_LAST;
        const bool bad_wrap = ((suite >> 8) & 0xFF) >= ORV_SEC_WRAP_ALGO_LAST;
        if (bad_sign) {
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_sign(&key, 8, buf, 20, out, &len));
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_verify(&key, 8, buf, out, &len));
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_verify_signed(&key, 28, buf, &len));
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_get_and_setup_new_sign_key(suite, ORV_SEC_KEY_CREATE__DERIVE,
                                                                                  &key, nullptr));
            EXPECT_EQ(0u, orv_sec_signed_and_wrapped_len(suite, 10));
        }
        if (bad_wrap) {
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_wrap(&key, 8, buf, sizeof(out), out, &len));
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_unwrap(&key, 16, buf, sizeof(out), out, &len));
            EXPECT_EQ(0u, orv_sec_encrypted_len(suite, 10));
        }
        orv_sec_key_t raw = {};
        raw.sys_depend = suite;
        // The descriptor points into its own struct, so a copy of raw would still refer to this
        // key_buf.
        raw.key = {8, raw.key_buf};
        orv_sec_key_t *keys[1] = {&raw};
        if (bad_wrap) {
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_setup_wrap_key(keys, 1, 3, &key));
        }
        if (bad_sign) {
            EXPECT_EQ(ORV_SEC_ERR_UNSUPPORTED, orv_sec_setup_sign_key(&raw, &key));
        }
    }
}

TEST(CipherModule, StartsOnceStopsLastAndRebuilds)
{
    orv_sec_cipher_key_t key = {};
    key.cipher_suite = ORV_SEC_CIPHER_NONE_SHA1;
    orv_uint8_t mac[20] = {};
    orv_uint32_t len = 0;
    EXPECT_EQ(ORV_SEC_ERR_CIPHER_NOT_INITTED, orv_sec_sign(&key, 0, mac, 20, mac, &len));
    ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init());
    ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init());
    // The test never starts the generator directly; the table's init does, and the table's last
    // shutdown releases it again.
    EXPECT_TRUE(orv_sec_crypto_rand_check_initted());
    // Two starts need two stops: the first shutdown takes the count from 2 to 1 and signing still
    // works, the second ends the module.
    orv_sec_cipher_suite_table_shutdown();
    EXPECT_TRUE(orv_sec_cipher_suite_table_check_initted());
    EXPECT_EQ(ORV_OK, orv_sec_sign(&key, 0, mac, 20, mac, &len));
    orv_sec_cipher_suite_table_shutdown();
    EXPECT_FALSE(orv_sec_cipher_suite_table_check_initted());
    EXPECT_FALSE(orv_sec_crypto_rand_check_initted());
    EXPECT_EQ(ORV_SEC_ERR_CIPHER_NOT_INITTED, orv_sec_sign(&key, 0, mac, 20, mac, &len));
    ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init());
    EXPECT_EQ(ORV_OK, orv_sec_sign(&key, 0, mac, 20, mac, &len));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", to_hex(mac, 20));
    // Matches the third init, leaving the count at 0 for later tests that expect a stopped table.
    orv_sec_cipher_suite_table_shutdown();
}

TEST_F(CipherTest, NewSignKeyForTheNullSuiteOnlySetsTheSuite)
{
    orv_sec_cipher_key_t key;
    // The fill makes a write to the key show up. The pointer made of 0x5A bytes is compared but
    // never followed.
    memset(&key, 0x5A, sizeof(key));
    orv_sec_buffer_t before = key.key;
    EXPECT_EQ(ORV_OK, orv_sec_get_and_setup_new_sign_key(ORV_SEC_CIPHER_NONE, ORV_SEC_KEY_CREATE__DERIVE, &key,
                                                         nullptr));
    EXPECT_EQ((orv_uint32_t)ORV_SEC_CIPHER_NONE, key.cipher_suite);
    EXPECT_EQ(before.len, key.key.len);
    EXPECT_EQ(before.buf, key.key.buf);
}

/* A derived MD5 sign key through the 20-byte scratch is 20 bytes, its last
 * four zero; derived keys are the same on both sides for one seed. */
TEST_F(CipherTest, DerivedSignKeysAreReproducible)
{
    bytes seed(20);
    for (int i = 0; i < 20; i++)
        seed[i] = (orv_uint8_t)(3 * i + 1);
    orv_sec_buffer_t s = {20, seed.data()};
    orv_sec_cipher_key_t a, b;
    ASSERT_EQ(ORV_OK, orv_sec_get_and_setup_new_sign_key(ORV_SEC_CIPHER_NONE_MD5, ORV_SEC_KEY_CREATE__DERIVE, &a, &s));
    EXPECT_EQ(20, a.key.len);
    EXPECT_EQ(bytes(4, 0), bytes(a.key.buf + 16, a.key.buf + 20));
    // This suite and the next differ in wrap algorithm but share SHA1, so equal keys show that the
    // wrap byte plays no part in the derivation.
    ASSERT_EQ(ORV_OK, orv_sec_get_and_setup_new_sign_key(ORV_SEC_CIPHER_DESCBC_SHA1, ORV_SEC_KEY_CREATE__DERIVE, &a, &s));
    ASSERT_EQ(ORV_OK, orv_sec_get_and_setup_new_sign_key(ORV_SEC_CIPHER_AES_SHA1, ORV_SEC_KEY_CREATE__DERIVE, &b, &s));
    EXPECT_EQ(to_hex(a.key.buf, 20), to_hex(b.key.buf, 20));
    EXPECT_EQ(ORV_SEC_ERR_KEY_CREATION_MODE,
              orv_sec_get_and_setup_new_sign_key(ORV_SEC_CIPHER_NONE_SHA1, ORV_SEC_KEY_CREATE__RANDOM, &a, &s));
}

TEST_F(CipherTest, NewWrapKeyNeedsRoomForTheKey)
{
    orv_sec_key_t key = {};
    // On input key.len is the room available, and 4 bytes cannot hold an 8-byte DES key. On
    // success the call overwrites it with the real key length, 32 for AES, so the room has to be
    // set again before the struct is reused.
    key.key = {4, key.key_buf};
    EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE,
              orv_sec_get_new_key(ORV_SEC_CIPHER_DESCBC_NONE, ORV_SEC_KEY_CREATE__RANDOM, &key, ORV_FALSE, nullptr));
    key.key = {ORV_SEC_KEY_BUF_SIZE, key.key_buf};
    ASSERT_EQ(ORV_OK,
              orv_sec_get_new_key(ORV_SEC_CIPHER_AES_MD5, ORV_SEC_KEY_CREATE__RANDOM, &key, ORV_FALSE, nullptr));
    EXPECT_EQ(32, key.key.len);
    // The new key carries its suite, which orv_sec_setup_wrap_key later copies into the cipher key
    // it prepares.
    EXPECT_EQ((orv_uint32_t)ORV_SEC_CIPHER_AES_MD5, key.sys_depend);
}

TEST_F(CipherTest, SetupWrapKeyRefusesMissingKeys)
{
    orv_sec_key_t k = {};
    k.sys_depend = ORV_SEC_CIPHER_3DESCBC_NONE;
    k.key = {8, k.key_buf};
    orv_sec_key_t *keys[3] = {&k, nullptr, &k};
    orv_sec_cipher_key_t out;
    EXPECT_EQ(ORV_SEC_ERR_INVALID_ARGS, orv_sec_setup_wrap_key(keys, 3, 0, &out));
    // The refusal must not depend on the debug flag. The flag is global, so it is put back right
    // after the call.
    orv_sec_cipher_debug = ORV_TRUE;
    EXPECT_EQ(ORV_SEC_ERR_INVALID_ARGS, orv_sec_setup_wrap_key(keys, 3, 0, &out));
    orv_sec_cipher_debug = ORV_FALSE;
    EXPECT_EQ(ORV_SEC_ERR_INVALID_ARGS, orv_sec_setup_wrap_key(keys, 0, 0, &out));
    EXPECT_EQ(ORV_SEC_ERR_INVALID_ARGS, orv_sec_setup_wrap_key(nullptr, 1, 0, &out));
    keys[1] = &k;
    EXPECT_EQ(ORV_OK, orv_sec_setup_wrap_key(keys, 3, 0, &out));
    EXPECT_EQ((orv_uint32_t)ORV_SEC_CIPHER_3DESCBC_NONE, out.cipher_suite);
    /* Whatever the setup answered, the suite is recorded. */
    k.sys_depend = ORV_SEC_CIPHER_AES_SHA1;
    // The key is still 8 bytes long and AES needs 32, which makes this setup fail.
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_AES_KEY_LEN, orv_sec_setup_wrap_key(keys, 1, 3, &out));
    EXPECT_EQ((orv_uint32_t)ORV_SEC_CIPHER_AES_SHA1, out.cipher_suite);
}

TEST_F(CipherTest, NullWrapWithMacIsDataThenMac)
{
    orv_sec_key_t raw = {};
    raw.sys_depend = ORV_SEC_CIPHER_NONE_MD5;
    orv_sec_key_t *keys[1] = {&raw};
    orv_sec_cipher_key_t wrap;
    ASSERT_EQ(ORV_OK, orv_sec_setup_wrap_key(keys, 1, 0, &wrap));
    EXPECT_EQ(0, wrap.key.len);
    EXPECT_EQ(orv_sec_cipher_dummy_buf, wrap.key.buf);
    orv_sec_cipher_key_t sign;
    bytes seed(16, 0x21);
    orv_sec_buffer_t s = {16, seed.data()};
    ASSERT_EQ(ORV_OK, orv_sec_get_and_setup_new_sign_key(ORV_SEC_CIPHER_NONE_MD5, ORV_SEC_KEY_CREATE__DERIVE, &sign, &s));
    const bytes data = ascii("plain text");
    orv_uint8_t out[64], mac[16];
    orv_uint32_t len = 0, mac_len = 0;
    ASSERT_EQ(ORV_OK, orv_sec_sign_and_wrap(&sign, &wrap, 10, data.data(), sizeof(out), out, &len));
    // 10 data bytes plus a 16-byte MD5 MAC; the null wrap adds no bytes of its own.
    EXPECT_EQ(26u, len);
    // The MAC is computed again over the data alone, so the comparison checks both the layout and
    // that the MAC covers the 10 plain bytes.
    ASSERT_EQ(ORV_OK, orv_sec_generate_mac(&sign, 10, data.data(), 16, mac, &mac_len));
    EXPECT_EQ(to_hex(data) + to_hex(mac, 16), to_hex(out, 26));
}

TEST_F(CipherTest, StorageKeyRoundTrip)
{
    orv_stor_key_t key, cap, original;
    std::mt19937 rng(4101);
    for (int i = 0; i < 256; i++) {
        key[i] = (orv_uint8_t)rng();
        cap[i] = (orv_uint8_t)rng();
    }
    memcpy(original, key, sizeof(key));
    // Encryption works in place: it takes the first 248 bytes, and the wrapped result fills the
    // whole 256-byte array. The last 8 bytes are therefore lost and come back as zeros after
    // decryption, not as the random values set above.
    ASSERT_EQ(ORV_OK, orv_sec_key_encrypt(&key, &cap));
    EXPECT_NE(0, memcmp(original, key, 248));
    ASSERT_EQ(ORV_OK, orv_sec_key_decrypt(&key, &cap));
    EXPECT_EQ(to_hex(original, 248), to_hex(key, 248));
    EXPECT_EQ(bytes(8, 0), bytes(key + 248, key + 256));

    /* Under another cap key the recorded length is garbage: refused, key kept. */
    ASSERT_EQ(ORV_OK, orv_sec_key_encrypt(&key, &cap));
    orv_stor_key_t encrypted;
    memcpy(encrypted, key, sizeof(key));
    cap[0] ^= 1;    /* first round key, S-box 1 */
    orv_status_t status = orv_sec_key_decrypt(&key, &cap);
    // The garbled length can by chance still be acceptable, so the status is not asserted. What
    // must hold is that a refusal leaves the encrypted bytes as they were.
    if (status != ORV_OK) {
        EXPECT_EQ(0, memcmp(encrypted, key, sizeof(key)));
    }
}

TEST_F(CipherTest, StorageKeyCipherIsDesCbcOverTheRawSchedule)
{
    orv_stor_key_t key = {}, cap = {};
    // The cap key is used directly as a DES key schedule, so the schedule is written into its
    // bytes through the cast. The temporary from hex lives until the end of the statement, long
    // enough for the call.
    orv_sec_crypto_des_setup_key_base(hex("0123456789ABCDEF").data(), (orv_sec_crypto_des_keysched_s *)cap);
    ASSERT_EQ(ORV_OK, orv_sec_key_encrypt(&key, &cap));
    /* The same wrap through a normally prepared DES CBC key. */
    orv_sec_key_t raw = {};
    raw.sys_depend = ORV_SEC_CIPHER_DESCBC_SHA1;
    memcpy(raw.key_buf, hex("0123456789ABCDEF").data(), 8);
    raw.key = {8, raw.key_buf};
    orv_sec_key_t *keys[1] = {&raw};
    orv_sec_cipher_key_t des;
    ASSERT_EQ(ORV_OK, orv_sec_setup_wrap_key(keys, 1, 0, &des));
    orv_uint8_t zeros[248] = {}, out[256];
    orv_uint32_t len;
    // No MAC is added here although the suite names SHA1: 248 bytes plus the 8 that wrapping adds
    // make 256, already a multiple of the DES block.
    ASSERT_EQ(ORV_OK, orv_sec_wrap(&des, 248, zeros, sizeof(out), out, &len));
    EXPECT_EQ(256u, len);
    EXPECT_EQ(to_hex(out, 256), to_hex(key, 256));
}

}  // namespace
