/*
 * Checks the DES, triple DES and 256-bit-block Rijndael code at three levels: the raw block
 * functions, the length-prefixed wrapped format built on them, and key creation and setup. Raw
 * blocks are held against fixed answers, OpenSSL, libmcrypt and a small Rijndael model defined
 * here. The format tests run through a table of function pointers, so the same round-trip and
 * refusal checks apply to each cipher in it. Most tests first call prepare(), which turns key
 * bytes into the prepared form that the wrap functions and aes_block() read. Random inputs come
 * from generators with fixed seeds, so each run draws the same sequence.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <mcrypt.h>
#include <openssl/des.h>

#include <random>
#include <string>

#include "sec/crypto/orv_sec_crypto_3des.h"
#include "sec/crypto/orv_sec_crypto_aes.h"
#include "sec/crypto/orv_sec_crypto_des.h"
#include "sec/orv_sec_error.h"
#include "tests/sec/orv_sec_test_util.h"

using namespace orv_sec_test;

namespace {

/* ---- Prepared keys ---- */

struct prepared {
    // raw.key points into raw.key_buf of the same object, so a copied or moved struct would still
    // refer to the key bytes of the original.
    orv_sec_key_t raw;
    orv_sec_cipher_key_t key;
};

// Builds a ready cipher key from plain key bytes. The suite selects the wrap algorithm, which
// selects the setup function; a suite that is neither DES nor triple DES goes to the AES setup.
// The setup status is returned as it is, so tests can also use this to check refusals. The
// material must fit in key_buf, because its size is not checked here. The default options value 3
// asks for both directions.
orv_status_t prepare(prepared *p, const bytes &material, orv_uint32_t suite, orv_int32_t options = 3)
{
    memset(p, 0, sizeof(*p));
    memcpy(p->raw.key_buf, material.data(), material.size());
    p->raw.key = {(orv_int32_t)material.size(), p->raw.key_buf};
    p->raw.sys_depend = suite;
    orv_sec_key_t *keys[1] = {&p->raw};
    // The suite is set before the setup call, which receives the same key object.
    p->key.cipher_suite = suite;
    switch (orv_sec_cipher_wrap_algo(suite)) {
    case ORV_SEC_WRAP_ALGO_DESECB:
    case ORV_SEC_WRAP_ALGO_DESCBC:
        return orv_sec_crypto_des_setup_key(keys, 1, options, &p->key);
    case ORV_SEC_WRAP_ALGO_3DESECB:
    case ORV_SEC_WRAP_ALGO_3DESCBC:
        return orv_sec_crypto_3des_setup_key(keys, 1, options, &p->key);
    default:
        return orv_sec_crypto_aes_setup_key(keys, 1, options, &p->key);
    }
}

/* ---- DES ---- */

bytes des_block(const bytes &key, const bytes &in, orv_sec_crypto_des_mode_t mode)
{
    // The schedule type is an array with one entry per round, so it is passed on as a pointer and
    // filled in place. The key must hold 8 bytes and the input one 8-byte block.
    orv_sec_crypto_des_keysched_a sched;
    memset(sched, 0, sizeof(sched));
    orv_sec_crypto_des_setup_key_base(key.data(), sched);
    bytes out(8);
    orv_sec_crypto_des_encrypt(in.data(), out.data(), sched, mode);
    return out;
}

TEST(Des, KnownAnswers)
{
    const struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3fa40e8a984d4815"},   /* "Now is t" */
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},   /* variable plaintext */
        {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},   /* variable key */
    };
    // Each case runs in both directions. The plaintext goes through hex() and back so that its
    // upper-case digits compare equal to the lower-case output of to_hex().
    for (const auto &c : cases) {
        EXPECT_EQ(c.cipher, to_hex(des_block(hex(c.key), hex(c.plain), ORV_SEC_CRYPTO_DES_ENCRYPT_MODE))) << c.key;
        EXPECT_EQ(to_hex(hex(c.plain)), to_hex(des_block(hex(c.key), hex(c.cipher), ORV_SEC_CRYPTO_DES_DECRYPT_MODE)));
    }
}

/* The schedule layout is part of the storage-key format: byte j of round
 * key 1 holds subkey bits 6j+1..6j+6, the first in the lowest bit. Subkey
 * K1 of 133457799BBCDFF1 is 000110 110000 001011 101111 111111 000111
 * 000001 110010. */
TEST(Des, ScheduleLayoutIsFixed)
{
    orv_sec_crypto_des_keysched_a sched;
    memset(sched, 0, sizeof(sched));
    orv_sec_crypto_des_setup_key_base(hex("133457799BBCDFF1").data(), sched);
    // The first group of K1, 000110, has its first bit stored lowest, so it reads backwards as
    // 011000, or 0x18. The second, 110000, becomes 000011, or 0x03, and the third, 001011, becomes
    // 110100, or 0x34.
    EXPECT_EQ("1803343d3f382013", to_hex(sched[0].key, 8));
    // Six subkey bits fill each byte, so the two top bits must be clear in all rounds, not just in
    // the first.
    for (const auto &round : sched)
        for (orv_uint8_t b : round.key)
            EXPECT_EQ(0, b & 0xC0);
    /* The block function ignores the two top bits of every schedule byte. */
    orv_sec_crypto_des_keysched_a noisy;
    memcpy(noisy, sched, sizeof(noisy));
    for (auto &round : noisy)
        for (orv_uint8_t &b : round.key)
            b |= 0xC0;
    orv_uint8_t a[8], b[8];
    const bytes in = hex("0123456789ABCDEF");
    orv_sec_crypto_des_encrypt(in.data(), a, sched, ORV_SEC_CRYPTO_DES_ENCRYPT_MODE);
    orv_sec_crypto_des_encrypt(in.data(), b, noisy, ORV_SEC_CRYPTO_DES_ENCRYPT_MODE);
    EXPECT_EQ(to_hex(a, 8), to_hex(b, 8));
}

TEST(Des, WeakKeys)
{
    for (const auto &weak : orv_sec_crypto_des_weak_keys)
        EXPECT_TRUE(orv_sec_crypto_des_is_weak_key(weak));
    // The last byte differs from the weak key 0101010101010101 in the parity bit alone. DES
    // ignores that bit when it builds subkeys, so the expected false shows that the check compares
    // parity bits as well.
    EXPECT_FALSE(orv_sec_crypto_des_is_weak_key(hex("0101010101010100").data()));
    /* A weak key is its own inverse. */
    const bytes k = hex("FEFEFEFEFEFEFEFE"), x = hex("0123456789ABCDEF");
    EXPECT_EQ(to_hex(x), to_hex(des_block(k, des_block(k, x, ORV_SEC_CRYPTO_DES_ENCRYPT_MODE),
                                          ORV_SEC_CRYPTO_DES_ENCRYPT_MODE)));
}

TEST(TripleDes, KnownAnswersEde)
{
    orv_sec_crypto_des_keysched_a k[3];
    memset(k, 0, sizeof(k));
    orv_sec_crypto_des_setup_key_base(hex("0123456789ABCDEF").data(), k[0]);
    orv_sec_crypto_des_setup_key_base(hex("23456789ABCDEF01").data(), k[1]);
    orv_sec_crypto_des_setup_key_base(hex("456789ABCDEF0123").data(), k[2]);
    // The odd spelling is part of the test vector. The expected ciphertext belongs to exactly
    // these 24 bytes, so correcting the word would break the test.
    const bytes plain = ascii("The qufck brown fox jump");
    const std::string cipher = "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900";
    bytes out(24), back(24);
    // The three blocks are processed independently, with no chaining. Decryption takes the
    // schedules in the same k[0], k[1], k[2] order as encryption; the function itself has to apply
    // them in reverse.
    for (int i = 0; i < 3; i++) {
        orv_sec_crypto_3des_encrypt(plain.data() + 8 * i, out.data() + 8 * i, k[0], k[1], k[2],
                                    ORV_SEC_CRYPTO_DES_ENCRYPT_MODE);
        orv_sec_crypto_3des_encrypt(out.data() + 8 * i, back.data() + 8 * i, k[0], k[1], k[2],
                                    ORV_SEC_CRYPTO_DES_DECRYPT_MODE);
    }
    EXPECT_EQ(cipher, to_hex(out));
    EXPECT_EQ(to_hex(plain), to_hex(back));
    /* Three equal keys are single DES. */
    orv_sec_crypto_3des_encrypt(plain.data(), out.data(), k[0], k[0], k[0], ORV_SEC_CRYPTO_DES_ENCRYPT_MODE);
    EXPECT_EQ(to_hex(des_block(hex("0123456789ABCDEF"), bytes(plain.begin(), plain.begin() + 8),
                               ORV_SEC_CRYPTO_DES_ENCRYPT_MODE)),
              to_hex(out.data(), 8));
}

// Compares random keys and blocks with OpenSSL in both directions, for single DES under k1 and
// triple DES under all three keys. The ASSERT macros end the test at the first difference.
TEST(Des, DifferentialAgainstOpenssl)
{
    std::mt19937 rng(46);
    for (int iter = 0; iter < 5000; iter++) {
        bytes k1 = random_bytes(rng, 8), k2 = random_bytes(rng, 8), k3 = random_bytes(rng, 8);
        bytes in = random_bytes(rng, 8);
        DES_key_schedule s1, s2, s3;
        // The unchecked variant is needed because random key bytes rarely have the odd parity that
        // the checking variant demands.
        DES_set_key_unchecked((const_DES_cblock *)k1.data(), &s1);
        DES_set_key_unchecked((const_DES_cblock *)k2.data(), &s2);
        DES_set_key_unchecked((const_DES_cblock *)k3.data(), &s3);
        orv_uint8_t ref[8];
        DES_ecb_encrypt((const_DES_cblock *)in.data(), (DES_cblock *)ref, &s1, DES_ENCRYPT);
        ASSERT_EQ(to_hex(ref, 8), to_hex(des_block(k1, in, ORV_SEC_CRYPTO_DES_ENCRYPT_MODE)));
        DES_ecb_encrypt((const_DES_cblock *)in.data(), (DES_cblock *)ref, &s1, DES_DECRYPT);
        ASSERT_EQ(to_hex(ref, 8), to_hex(des_block(k1, in, ORV_SEC_CRYPTO_DES_DECRYPT_MODE)));

        orv_sec_crypto_des_keysched_a o[3];
        memset(o, 0, sizeof(o));
        orv_sec_crypto_des_setup_key_base(k1.data(), o[0]);
        orv_sec_crypto_des_setup_key_base(k2.data(), o[1]);
        orv_sec_crypto_des_setup_key_base(k3.data(), o[2]);
        orv_uint8_t mine[8];
        // OpenSSL also takes the three schedules in the same order for both directions, so one
        // argument list serves both and only the mode changes.
        for (int enc : {DES_ENCRYPT, DES_DECRYPT}) {
            DES_ecb3_encrypt((const_DES_cblock *)in.data(), (DES_cblock *)ref, &s1, &s2, &s3, enc);
            orv_sec_crypto_3des_encrypt(in.data(), mine, o[0], o[1], o[2],
                                        enc == DES_ENCRYPT ? ORV_SEC_CRYPTO_DES_ENCRYPT_MODE
                                                           : ORV_SEC_CRYPTO_DES_DECRYPT_MODE);
            ASSERT_EQ(to_hex(ref, 8), to_hex(mine, 8));
        }
    }
}

/* ---- Rijndael ---- */

/* A textbook Rijndael for 4- or 8-column blocks, written straight from the
 * algorithm's description with no tables; checked against the FIPS-197
 * answer for 128-bit blocks before it vouches for 256-bit ones. */
struct ref_rijndael {
    // Block columns, key words and rounds; a column or word is 4 bytes.
    int nb, nk, nr;
    // Sized for the largest case: 4 bytes times 8 columns times 15 round keys, since 14 rounds
    // need one key more than there are rounds. A 4-column block uses only the front part.
    orv_uint8_t w[4 * 8 * 15];
    orv_uint8_t sbox[256];

    // Multiplies in the field of 256 elements by shift and add. When a loses its top bit in the
    // shift, 0x1B folds it back into 8 bits. For mul(0x80, 2), the low bit of b is clear, a
    // becomes 0x1B, and the next pass adds it, giving 0x1B.
    static orv_uint8_t mul(orv_uint8_t a, orv_uint8_t b)
    {
        orv_uint8_t p = 0;
        while (b) {
            if (b & 1)
                p ^= a;
            a = (orv_uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
            b >>= 1;
        }
        return p;
    }

    // Computes the S-box first and then expands the key, because the expansion already substitutes
    // bytes through sbox. The key length must be a multiple of 4 bytes.
    ref_rijndael(const bytes &key, int block_words) : nb(block_words), nk((int)key.size() / 4)
    {
        // The larger of block and key sets the round count: 4 and 4 give 10 rounds, 4 and 8 give
        // 14, 8 and 8 give 14.
        nr = std::max(nb, nk) + 6;
        for (int x = 0; x < 256; x++) {
            orv_uint8_t inv = 0;
            // Finds the inverse by trying every candidate. Zero has none, so the loop is skipped
            // for x = 0 and inv stays 0, which makes sbox[0] the bare constant 0x63.
            for (int y = 1; y < 256 && x; y++)
                if (mul((orv_uint8_t)x, (orv_uint8_t)y) == 1)
                    inv = (orv_uint8_t)y;
            orv_uint8_t s = 0x63;
            // Each output bit is the XOR of five bits of the inverse, flipped where 0x63 has a
            // one. For x = 1 the inverse is 1, bits 0 to 4 come out set (0x1F), and 0x63 ^ 0x1F
            // gives 0x7C.
            for (int bit = 0; bit < 8; bit++) {
                int v = ((inv >> bit) ^ (inv >> ((bit + 4) % 8)) ^ (inv >> ((bit + 5) % 8)) ^
                         (inv >> ((bit + 6) % 8)) ^ (inv >> ((bit + 7) % 8))) & 1;
                s ^= (orv_uint8_t)(v << bit);
            }
            sbox[x] = s;
        }
        memcpy(w, key.data(), key.size());
        orv_uint8_t rc = 1;
        // The key itself supplies the first nk words; each later word is the word nk places back
        // XORed with a transformed copy of its predecessor. An 8-column block with 14 rounds needs
        // 8 * 15 = 120 words.
        for (int i = nk; i < nb * (nr + 1); i++) {
            orv_uint8_t t[4];
            memcpy(t, w + 4 * (i - 1), 4);
            if (i % nk == 0) {
                // The rotation overwrites t[0] first, so its old value is saved for t[3].
                orv_uint8_t t0 = t[0];
                t[0] = (orv_uint8_t)(sbox[t[1]] ^ rc);
                t[1] = sbox[t[2]];
                t[2] = sbox[t[3]];
                t[3] = sbox[t0];
                // The round constant is doubled in the field, not as a plain integer. A 256-bit
                // block and key use 14 constants, and the one after 0x80 has to be 0x1B.
                rc = mul(rc, 2);
            } else if (nk > 6 && i % nk == 4) {
                // Keys longer than 6 words get an extra substitution, without rotation or
                // constant, halfway through each group of nk words.
                for (auto &v : t)
                    v = sbox[v];
            }
            for (int j = 0; j < 4; j++)
                w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
        }
    }

    // Encrypts one block of exactly 4 * nb bytes. The state is stored column by column, so row r
    // of column c is s[r + 4 * c].
    bytes encrypt(const bytes &in) const
    {
        // Row offsets depend on the block width: with 8 columns the last two rows move by 3 and 4
        // instead of 2 and 3. The 128-bit answers exercise only the first set; the comparison with
        // libmcrypt covers the second.
        const int shift[2][4] = {{0, 1, 2, 3}, {0, 1, 3, 4}};
        bytes s = in;
        auto add_key = [&](int round) {
            for (int i = 0; i < 4 * nb; i++)
                s[i] ^= w[4 * nb * round + i];
        };
        // One round key goes in before the first round, which is why nr rounds consume nr + 1
        // round keys.
        add_key(0);
        for (int round = 1; round <= nr; round++) {
            for (auto &v : s)
                v = sbox[v];
            // Shifting needs an untouched copy, since writing s in place would destroy bytes that
            // later columns still have to read.
            bytes t = s;
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < nb; c++)
                    s[r + 4 * c] = t[r + 4 * ((c + shift[nb == 8][r]) % nb)];
            // The last round leaves out the column mixing, as the algorithm requires.
            if (round != nr) {
                for (int c = 0; c < nb; c++) {
                    orv_uint8_t *col = &s[4 * c], a[4];
                    // Every output byte depends on all four old bytes of its column, so they are
                    // copied before the column is overwritten.
                    memcpy(a, col, 4);
                    for (int r = 0; r < 4; r++)
                        col[r] = mul(a[r], 2) ^ mul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4];
                }
            }
            add_key(round);
        }
        return s;
    }
};

TEST(Rijndael, ReferenceModelReproducesFips197)
{
    ref_rijndael aes(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), 4);
    EXPECT_EQ("8ea2b7ca516745bfeafc49904b496089", to_hex(aes.encrypt(hex("00112233445566778899aabbccddeeff"))));
    ref_rijndael aes128(hex("000102030405060708090a0b0c0d0e0f"), 4);
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", to_hex(aes128.encrypt(hex("00112233445566778899aabbccddeeff"))));
}

// Holds one libmcrypt cipher handle for its lifetime and releases it in the destructor. In
// libmcrypt the 256 in the name is the block size, not the key size, so this is a different cipher
// from AES with a 256-bit key.
struct mcrypt_rijndael256 {
    MCRYPT td;
    explicit mcrypt_rijndael256(const bytes &key)
    {
        td = mcrypt_module_open((char *)"rijndael-256", nullptr, (char *)"ecb", nullptr);
        EXPECT_TRUE(td != MCRYPT_FAILED);
        // The key length is fixed at 32, so the caller must supply at least that many bytes. ECB
        // has no initialization vector, hence the null.
        EXPECT_EQ(0, mcrypt_generic_init(td, (void *)key.data(), 32, nullptr));
    }
    ~mcrypt_rijndael256()
    {
        mcrypt_generic_deinit(td);
        mcrypt_module_close(td);
    }
    // libmcrypt encrypts in place, so the argument is taken by value and the caller's block stays
    // unchanged. Its size must be a multiple of 32.
    bytes encrypt(bytes b)
    {
        mcrypt_generic(td, b.data(), (int)b.size());
        return b;
    }
};

// Runs a single raw 32-byte block through a key made by prepare(), whose buffer is read as the AES
// context. Tests that expect a refusal pass status; the others judge by comparing the output.
bytes aes_block(const prepared &p, const bytes &in, orv_bool_t decrypt, orv_status_t *status = nullptr)
{
    bytes out(32);
    const orv_sec_crypto_aes_context_t *ctx = (const orv_sec_crypto_aes_context_t *)p.key.key.buf;
    orv_status_t s = decrypt ? orv_sec_crypto_aes_decrypt_base(in.data(), out.data(), ctx)
                             : orv_sec_crypto_aes_encrypt_base(in.data(), out.data(), ctx);
    if (status)
        *status = s;
    return out;
}

/* Known answers for a 256-bit block and key from the textbook model (and
 * libmcrypt's own self-test of the same algorithm). */
TEST(Rijndael, KnownAnswers256BlockAndKey)
{
    EXPECT_EQ(0, mcrypt_module_self_test((char *)"rijndael-256", nullptr));
    const bytes keys[] = {
        bytes(32, 0),
        hex("2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe"),
        hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
    };
    const bytes plains[] = {
        bytes(32, 0),
        hex("3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8"),
        hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
    };
    // The library output must agree with two independent implementations before the round trip is
    // tried. A round trip alone would also pass for a cipher that is wrong in the same way in both
    // directions.
    for (int i = 0; i < 3; i++) {
        prepared p;
        ASSERT_EQ(ORV_OK, prepare(&p, keys[i], ORV_SEC_CIPHER_AES_NONE));
        bytes c = aes_block(p, plains[i], ORV_FALSE);
        EXPECT_EQ(to_hex(ref_rijndael(keys[i], 8).encrypt(plains[i])), to_hex(c)) << i;
        EXPECT_EQ(to_hex(mcrypt_rijndael256(keys[i]).encrypt(plains[i])), to_hex(c)) << i;
        EXPECT_EQ(to_hex(plains[i]), to_hex(aes_block(p, c, ORV_TRUE)));
    }
}

TEST(Rijndael, DifferentialAgainstLibmcrypt)
{
    std::mt19937 rng(256);
    for (int iter = 0; iter < 2000; iter++) {
        // The key is bound when the libmcrypt wrapper is constructed, so each iteration opens a
        // new handle for its new key.
        bytes key = random_bytes(rng, 32), in = random_bytes(rng, 32);
        prepared p;
        ASSERT_EQ(ORV_OK, prepare(&p, key, ORV_SEC_CIPHER_AES_NONE));
        bytes c = aes_block(p, in, ORV_FALSE);
        ASSERT_EQ(to_hex(mcrypt_rijndael256(key).encrypt(in)), to_hex(c));
        ASSERT_EQ(to_hex(in), to_hex(aes_block(p, c, ORV_TRUE)));
    }
}

TEST(Rijndael, PreparationOptionsDecideTheDirections)
{
    const bytes key(32, 7), block(32, 1);
    prepared p;
    orv_status_t status;
    // Option 1 prepares a key that refuses decryption, 2 one that refuses encryption, and 0 is
    // rejected at setup. prepare() clears the struct each time, so nothing from one setup carries
    // over to the next.
    ASSERT_EQ(ORV_OK, prepare(&p, key, ORV_SEC_CIPHER_AES_NONE, 1));
    aes_block(p, block, ORV_TRUE, &status);
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_AES_MODE, status);
    ASSERT_EQ(ORV_OK, prepare(&p, key, ORV_SEC_CIPHER_AES_NONE, 2));
    aes_block(p, block, ORV_FALSE, &status);
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_AES_MODE, status);
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_AES_MODE, prepare(&p, key, ORV_SEC_CIPHER_AES_NONE, 0));
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_AES_KEY_LEN, prepare(&p, bytes(31, 7), ORV_SEC_CIPHER_AES_NONE));
    ASSERT_EQ(ORV_OK, prepare(&p, key, ORV_SEC_CIPHER_AES_NONE, 3));
    EXPECT_EQ(1048, p.key.key.len);
    EXPECT_EQ(to_hex(block), to_hex(aes_block(p, aes_block(p, block, ORV_FALSE), ORV_TRUE)));
}

/* ---- The wrapped format ---- */

struct wrap_ops {
    const char *name;
    orv_uint32_t suite;
    orv_uint32_t key_len;
    orv_uint32_t block;
    // Takes key, data with its length, MAC with its length, and the output. A null MAC with length
    // 0 means there is none.
    orv_status_t (*with_mac)(const orv_sec_buffer_t *, const orv_uint8_t *, orv_uint32_t, const orv_uint8_t *,
                             orv_uint32_t, orv_uint8_t *);
    // The length pointer works both ways: it carries the wrapped length in and the recorded
    // plaintext length out. The last argument is the room in the output.
    orv_status_t (*decrypt)(const orv_sec_buffer_t *, const orv_uint8_t *, orv_uint32_t *, orv_uint8_t *,
                            orv_uint32_t);
    // len maps a plaintext length to the wrapped size without a key. reverse needs the key,
    // because the recorded length sits in the encrypted first block.
    orv_status_t (*len)(orv_uint32_t, orv_uint32_t *);
    orv_status_t (*reverse)(const orv_sec_buffer_t *, const orv_uint8_t *, orv_uint32_t, orv_uint32_t *);
};

const wrap_ops all_wraps[] = {
    {"des-ecb", ORV_SEC_CIPHER_DESECB_NONE, 8, 8, orv_sec_crypto_des_encrypt_with_mac_ecb,
     orv_sec_crypto_des_decrypt_ecb, orv_sec_crypto_des_calculate_len_ecb,
     orv_sec_crypto_des_calculate_reverse_len_ecb},
    {"des-cbc", ORV_SEC_CIPHER_DESCBC_NONE, 8, 8, orv_sec_crypto_des_encrypt_with_mac_cbc,
     orv_sec_crypto_des_decrypt_cbc, orv_sec_crypto_des_calculate_len_cbc,
     orv_sec_crypto_des_calculate_reverse_len_cbc},
    {"3des-ecb", ORV_SEC_CIPHER_3DESECB_NONE, 24, 8, orv_sec_crypto_3des_encrypt_with_mac_ecb,
     orv_sec_crypto_3des_decrypt_ecb, orv_sec_crypto_3des_calculate_len_ecb,
     orv_sec_crypto_3des_calculate_reverse_len_ecb},
    {"3des-cbc", ORV_SEC_CIPHER_3DESCBC_NONE, 24, 8, orv_sec_crypto_3des_encrypt_with_mac_cbc,
     orv_sec_crypto_3des_decrypt_cbc, orv_sec_crypto_3des_calculate_len_cbc,
     orv_sec_crypto_3des_calculate_reverse_len_cbc},
    {"rijndael", ORV_SEC_CIPHER_AES_NONE, 32, 32, orv_sec_crypto_aes_encrypt_with_mac, orv_sec_crypto_aes_decrypt,
     orv_sec_crypto_aes_calculate_len, orv_sec_crypto_aes_calculate_reverse_len},
};

TEST(WrapFormat, WrappedLengths)
{
    const struct {
        // The wrapped size is the data plus an 8-byte length, rounded up to whole blocks. For 25
        // bytes that is 33, so 40 with DES and 64 with Rijndael. An exact fit gets no extra block:
        // 24 gives 32 for both.
        orv_uint32_t data, des, aes;
    } cases[] = {{0, 8, 32}, {5, 16, 32}, {8, 16, 32}, {24, 32, 32}, {25, 40, 64}, {56, 64, 64}, {57, 72, 96}};
    for (const auto &c : cases) {
        orv_uint32_t w = 0;
        EXPECT_EQ(ORV_OK, orv_sec_crypto_des_calculate_len_cbc(c.data, &w));
        EXPECT_EQ(c.des, w) << c.data;
        EXPECT_EQ(ORV_OK, orv_sec_crypto_aes_calculate_len(c.data, &w));
        EXPECT_EQ(c.aes, w) << c.data;
    }
    orv_uint32_t w = 0;
    // Adding the 8-byte length to this size no longer fits in 32 bits, so it has to be refused
    // instead of wrapping round to a small result.
    EXPECT_EQ(ORV_SEC_ERR_BUF_SIZE, orv_sec_crypto_des_calculate_len_ecb(0xFFFFFFFFu, &w));
}

/* Plaintext stream layout: length block, data, MAC, zeros, as read back
 * with the raw block function. */
TEST(WrapFormat, DesLayoutOfDataAndMac)
{
    prepared p;
    ASSERT_EQ(ORV_OK, prepare(&p, hex("0123456789ABCDEF"), ORV_SEC_CIPHER_DESECB_NONE));
    const bytes data = ascii("hello"), mac = hex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4");
    // 8 length bytes, 5 data bytes and 20 MAC bytes make 33, which rounds up to five blocks.
    bytes out(40);
    ASSERT_EQ(ORV_OK, orv_sec_crypto_des_encrypt_with_mac_ecb(&p.key.key, data.data(), 5, mac.data(), 20, out.data()));
    bytes plain(40);
    for (int b = 0; b < 5; b++)
        orv_sec_crypto_des_encrypt(out.data() + 8 * b, plain.data() + 8 * b,
                                   (const orv_sec_crypto_des_keysched_s *)p.key.key.buf,
                                   ORV_SEC_CRYPTO_DES_DECRYPT_MODE);
    // The recorded length is big-endian and counts data and MAC together: 5 + 20 = 25 = 0x19. The
    // MAC follows the data directly, without alignment, and seven zeros fill the last block.
    EXPECT_EQ("0000000000000019" "68656c6c6fa1a2a3" "a4a5a6a7a8a9aaab" "acadaeafb0b1b2b3" "b400000000000000",
              to_hex(plain));
}

TEST(WrapFormat, CbcChainsDataBlocksFromZeroNotFromTheLengthBlock)
{
    prepared ecb, cbc;
    ASSERT_EQ(ORV_OK, prepare(&ecb, hex("0123456789ABCDEF"), ORV_SEC_CIPHER_DESECB_NONE));
    ASSERT_EQ(ORV_OK, prepare(&cbc, hex("0123456789ABCDEF"), ORV_SEC_CIPHER_DESCBC_NONE));
    const bytes data = ascii("SAMEBLKSAMEBLK!!");   /* two blocks: "SAMEBLKS", "AMEBLK!!" */
    bytes twice = ascii("abcdefghabcdefgh");
    bytes e(24), c(24);
    // Each output is the length block followed by two data blocks, so the data starts at offset 8.
    // Had chaining begun from the encrypted length block, the first data block would differ
    // between the two modes.
    ASSERT_EQ(ORV_OK, orv_sec_crypto_des_encrypt_ecb(&ecb.key.key, twice.data(), 16, e.data()));
    ASSERT_EQ(ORV_OK, orv_sec_crypto_des_encrypt_cbc(&cbc.key.key, twice.data(), 16, c.data()));
    EXPECT_EQ(to_hex(e.data() + 8, 8), to_hex(e.data() + 16, 8));      /* ECB: equal blocks */
    EXPECT_NE(to_hex(c.data() + 8, 8), to_hex(c.data() + 16, 8));      /* CBC: different */
    EXPECT_EQ(to_hex(e.data(), 16), to_hex(c.data(), 16));             /* zero start: block 1 as ECB */
}

TEST(WrapFormat, RijndaelFirstBlockCarriesTwentyFourBytes)
{
    prepared p;
    ASSERT_EQ(ORV_OK, prepare(&p, bytes(32, 9), ORV_SEC_CIPHER_AES_NONE));
    bytes data(25, 0x42), out(64);
    // 8 length bytes and 24 data bytes fill the first block exactly; 0x18 is 24. With 25 bytes the
    // last one moves to a second block, which is then zero-filled.
    ASSERT_EQ(ORV_OK, orv_sec_crypto_aes_encrypt(&p.key.key, data.data(), 24, out.data()));
    bytes plain = aes_block(p, bytes(out.begin(), out.begin() + 32), ORV_TRUE);
    EXPECT_EQ("0000000000000018" + to_hex(bytes(24, 0x42)), to_hex(plain));
    ASSERT_EQ(ORV_OK, orv_sec_crypto_aes_encrypt(&p.key.key, data.data(), 25, out.data()));
    // The second block decrypts to plaintext by itself with the raw block function, so this also
    // shows that the blocks are not chained.
    plain = aes_block(p, bytes(out.begin() + 32, out.end()), ORV_TRUE);
    EXPECT_EQ("42" + to_hex(bytes(31, 0)), to_hex(plain));
}

/* Every member, random sizes with and without a MAC: decryption gives back
 * data and MAC, then zeros to the end of the last block, and writes
 * nothing past the output size it is given. */
TEST(WrapFormat, RoundTripsWithinTheGivenOutput)
{
    std::mt19937 rng(103);
    for (const auto &w : all_wraps) {
        for (int iter = 0; iter < 300; iter++) {
            prepared p;
            ASSERT_EQ(ORV_OK, prepare(&p, random_bytes(rng, w.key_len), w.suite));
            bytes data = random_bytes(rng, rng() % 100);
            // The MAC length cycles through 0, 12, 16, 4, 8 and 20 bytes as iter grows, so every
            // sixth iteration runs without one.
            bytes mac = random_bytes(rng, (iter % 3) * 8 + (iter % 2) * 4);
            orv_uint32_t wrapped = 0;
            ASSERT_EQ(ORV_OK, w.len((orv_uint32_t)(data.size() + mac.size()), &wrapped));
            // Sixteen marker bytes behind the computed size reveal any write past it.
            bytes out(wrapped + 16, 0xEE);
            ASSERT_EQ(ORV_OK, w.with_mac(&p.key.key, data.data(), (orv_uint32_t)data.size(),
                                         mac.empty() ? nullptr : mac.data(), (orv_uint32_t)mac.size(), out.data()));
            EXPECT_EQ(bytes(16, 0xEE), bytes(out.end() - 16, out.end())) << w.name;
            const orv_uint32_t total = (orv_uint32_t)(data.size() + mac.size());
            bytes expect = data;
            expect.insert(expect.end(), mac.begin(), mac.end());
            orv_uint32_t recorded = 0;
            ASSERT_EQ(ORV_OK, w.reverse(&p.key.key, out.data(), wrapped, &recorded));
            EXPECT_EQ(total, recorded);
            /* Output sized exactly to the recorded length, then a guard. */
            bytes plain(total + 40, 0xEE);
            orv_uint32_t len = wrapped;
            ASSERT_EQ(ORV_OK, w.decrypt(&p.key.key, out.data(), &len, plain.data(), total)) << w.name;
            EXPECT_EQ(total, len);
            EXPECT_EQ(to_hex(expect), to_hex(plain.data(), total)) << w.name;
            EXPECT_EQ(bytes(40, 0xEE), bytes(plain.begin() + total, plain.end())) << w.name;
            /* With room, the last block's padding comes back as zeros. */
            bytes roomy(wrapped, 0xEE);
            // The previous call replaced len with the plaintext length, so the wrapped length has
            // to be set again.
            len = wrapped;
            ASSERT_EQ(ORV_OK, w.decrypt(&p.key.key, out.data(), &len, roomy.data(), wrapped));
            // Plaintext space is the wrapped size minus the 8 length bytes. With 25 bytes under
            // DES the wrapped size is 40, so 40 - 8 - 25 = 7 zero bytes must follow the data.
            EXPECT_EQ(bytes(wrapped - 8 - total, 0), bytes(roomy.begin() + total, roomy.begin() + wrapped - 8));
        }
    }
}

TEST(WrapFormat, DesDecryptOfFiveBytesZeroesTheRestOfTheBlock)
{
    prepared p;
    ASSERT_EQ(ORV_OK, prepare(&p, hex("0123456789ABCDEF"), ORV_SEC_CIPHER_DESCBC_NONE));
    bytes out(16);
    ASSERT_EQ(ORV_OK, orv_sec_crypto_des_encrypt_cbc(&p.key.key, ascii("abcde").data(), 5, out.data()));
    // The 0xAA fill shows that the three bytes after the data are actively written as zeros,
    // although the returned length is only 5.
    bytes plain(8, 0xAA);
    orv_uint32_t len = 16;
    ASSERT_EQ(ORV_OK, orv_sec_crypto_des_decrypt_cbc(&p.key.key, out.data(), &len, plain.data(), 8));
    EXPECT_EQ(5u, len);
    EXPECT_EQ("6162636465000000", to_hex(plain));
}

/* A recorded length the blocks cannot hold, a truncated buffer or an
 * output smaller than the plaintext is refused before anything is written. */
TEST(WrapFormat, MalformedOrOversizedInputIsRefused)
{
    for (const auto &w : all_wraps) {
        prepared p;
        ASSERT_EQ(ORV_OK, prepare(&p, bytes(w.key_len, 0x35), w.suite));
        bytes data(40, 0x61);
        orv_uint32_t wrapped = 0;
        w.len(40, &wrapped);
        bytes out(wrapped);
        ASSERT_EQ(ORV_OK, w.with_mac(&p.key.key, data.data(), 40, nullptr, 0, out.data()));
        bytes plain(64, 0xEE);
        const struct {
            // The 40 data bytes wrap to 48 with DES and 64 with Rijndael. Cutting one block leaves
            // room for 32 or 24 bytes, less than the recorded 40.
            orv_uint32_t wrapped_len, out_len;
            orv_status_t expect;
        } cases[] = {
            {wrapped - w.block, 64, ORV_SEC_ERR_BAD_SIGNATURE},   /* truncated: recorded length does not fit */
            {w.block - 1, 64, ORV_SEC_ERR_BAD_SIGNATURE},         /* shorter than one block */
            {wrapped, 39, ORV_SEC_ERR_BUF_SIZE},                  /* output smaller than the data */
        };
        for (const auto &c : cases) {
            // Decryption may change len, so each case works on a fresh copy.
            orv_uint32_t len = c.wrapped_len;
            EXPECT_EQ(c.expect, w.decrypt(&p.key.key, out.data(), &len, plain.data(), c.out_len)) << w.name;
            EXPECT_EQ(bytes(64, 0xEE), plain) << w.name;
        }
        /* A first block that decrypts to an absurd length (a forged or
         * damaged buffer) is refused too. */
        bytes forged = out;
        // One flipped ciphertext bit scrambles the whole decrypted block, so the resulting length
        // cannot be predicted. The check therefore accepts either a refusal or a length that still
        // fits, such as at most 40 in a 48-byte DES buffer.
        forged[3] ^= 0x40;
        orv_uint32_t recorded;
        orv_status_t s = w.reverse(&p.key.key, forged.data(), wrapped, &recorded);
        EXPECT_TRUE(s == ORV_SEC_ERR_BAD_SIGNATURE || recorded + 8 <= wrapped) << w.name;
    }
}

/* ---- Key creation and preparation ---- */

TEST(BlockKeys, DesDerivationUsesEveryFourthSeedByte)
{
    bytes seed = hex("112233445566778899");
    orv_uint8_t key[8];
    orv_sec_buffer_t out = {8, key};
    orv_sec_buffer_t s = {9, seed.data()};
    ASSERT_EQ(ORV_OK, orv_sec_crypto_des_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, &s));
    EXPECT_EQ(8, out.len);
    // Seed bytes 0 and 8 are XORed into key byte 0 and seed byte 4 lands in key byte 4; the other
    // key bytes stay zero. The loop below confirms that seed bytes 1, 2, 3, 5, 6 and 7 have no
    // influence.
    EXPECT_EQ("8800000055000000", to_hex(key, 8));    /* 0x11 ^ 0x99, 0x55 */
    for (int i : {1, 2, 3, 5, 6, 7}) {
        bytes changed = seed;
        changed[i] ^= 0xFF;
        orv_sec_buffer_t cs = {9, changed.data()};
        ASSERT_EQ(ORV_OK, orv_sec_crypto_des_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, &cs));
        EXPECT_EQ("8800000055000000", to_hex(key, 8)) << i;
    }
    // A seed must be longer than the key it feeds: 8 bytes are refused for DES, and below, 32 are
    // refused for AES while 33 pass. The mode check that follows still uses the short seed, so the
    // mode error has to take precedence.
    s.len = 8;
    EXPECT_EQ(ORV_SEC_ERR_KEY_SEED, orv_sec_crypto_des_derivate_key(&out, ORV_SEC_KEY_CREATE__DERIVE, &s));
    EXPECT_EQ(ORV_SEC_ERR_KEY_CREATION_MODE,
              orv_sec_crypto_des_derivate_key(&out, (orv_sec_key_creation_mode_t)2, &s));

    bytes seed33(33, 1);
    orv_uint8_t aes_key[32];
    orv_sec_buffer_t aes_out = {32, aes_key};
    orv_sec_buffer_t s32 = {32, seed33.data()}, s33 = {33, seed33.data()};
    EXPECT_EQ(ORV_SEC_ERR_KEY_SEED, orv_sec_crypto_aes_derivate_key(&aes_out, ORV_SEC_KEY_CREATE__DERIVE, &s32));
    EXPECT_EQ(ORV_OK, orv_sec_crypto_aes_derivate_key(&aes_out, ORV_SEC_KEY_CREATE__DERIVE, &s33));
}

/* Random keys draw every byte, and a DES key is never weak. */
TEST(BlockKeys, RandomKeysFillEveryByte)
{
    orv_uint8_t seen_des = 0, seen_aes[16] = {};
    for (int i = 0; i < 32; i++) {
        orv_uint8_t key[32];
        orv_sec_buffer_t out = {8, key};
        ASSERT_EQ(ORV_OK, orv_sec_crypto_des_derivate_key(&out, ORV_SEC_KEY_CREATE__RANDOM, nullptr));
        EXPECT_FALSE(orv_sec_crypto_des_is_weak_key(key));
        // ORing the draws together shows whether the upper half of the key is ever filled. DES
        // needs just one set bit in bytes 4 to 7, while AES must set every bit of bytes 16 to 31
        // at least once.
        seen_des |= key[4] | key[5] | key[6] | key[7];
        out.len = 32;
        ASSERT_EQ(ORV_OK, orv_sec_crypto_aes_derivate_key(&out, ORV_SEC_KEY_CREATE__RANDOM, nullptr));
        for (int b = 0; b < 16; b++)
            seen_aes[b] |= key[16 + b];
    }
    EXPECT_NE(0, seen_des);
    // With uniform bytes, a given bit stays zero through 32 draws with probability 2^-32, so a
    // chance failure over these 128 bits is about 2^-25.
    EXPECT_EQ(bytes(16, 0xFF), bytes(seen_aes, seen_aes + 16));
}

TEST(BlockKeys, TripleDesPreparation)
{
    orv_sec_key_t k[3];
    orv_sec_key_t *one[1] = {&k[0]}, *two[2] = {&k[0], &k[1]}, *three[3] = {&k[0], &k[1], &k[2]};
    bytes material = hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    for (int i = 0; i < 3; i++) {
        memcpy(k[i].key_buf, material.data() + 8 * i, 8);
        k[i].key = {8, k[i].key_buf};
    }
    orv_sec_cipher_key_t a, b;
    // Two keys are refused for their number, while a single 8-byte key is refused for its length.
    // Only three 8-byte keys or one 24-byte key are accepted.
    EXPECT_EQ(ORV_SEC_ERR_INVALID_ARGS, orv_sec_crypto_3des_setup_key(two, 2, 0, &a));
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_DES_KEY_LEN, orv_sec_crypto_3des_setup_key(one, 1, 0, &a));
    ASSERT_EQ(ORV_OK, orv_sec_crypto_3des_setup_key(three, 3, 0, &a));
    EXPECT_EQ(388, a.key.len);
    orv_sec_key_t whole;
    memcpy(whole.key_buf, material.data(), 24);
    whole.key = {24, whole.key_buf};
    orv_sec_key_t *w[1] = {&whole};
    ASSERT_EQ(ORV_OK, orv_sec_crypto_3des_setup_key(w, 1, 0, &b));
    // Both ways of supplying the same 24 bytes must give identical prepared keys. The structs
    // start uninitialized, so setup has to write all 388 compared bytes.
    EXPECT_EQ(0, memcmp(a.key_buf, b.key_buf, 388));
    whole.key.len = 16;
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_DES_KEY_LEN, orv_sec_crypto_3des_setup_key(w, 1, 0, &b));
    EXPECT_EQ(ORV_SEC_ERR_INVALID_ARGS, orv_sec_crypto_des_setup_key(three, 3, 0, &b));
    whole.key.len = 7;
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_DES_KEY_LEN, orv_sec_crypto_des_setup_key(w, 1, 0, &b));
}

// Each module counts its own starts, and a stop without a matching start is an error. Triple DES
// still refuses a stop after DES has been started and stopped, so the two do not share a count.
// The refusals require that no module is running when the test begins, and each one is left
// stopped at the end.
TEST(BlockModules, StoppingMoreThanStartedIsReported)
{
    EXPECT_EQ(ORV_OK, orv_sec_crypto_des_init());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_des_shutdown());
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_DES_SHUTDOWN, orv_sec_crypto_des_shutdown());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_des_init());   /* afresh */
    EXPECT_EQ(ORV_OK, orv_sec_crypto_des_shutdown());
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_DES_SHUTDOWN, orv_sec_crypto_3des_shutdown());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_3des_init());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_3des_shutdown());
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_AES_SHUTDOWN, orv_sec_crypto_aes_shutdown());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_aes_init());
    EXPECT_EQ(ORV_OK, orv_sec_crypto_aes_shutdown());
}

}  // namespace
