/*
 * Rijndael with 256-bit blocks and keys, table-driven. A block is eight
 * columns held as little-endian words (row r in byte r); for this block
 * length the rows shift by 0, 1, 3 and 4 columns. The S-boxes and the four
 * combined round tables per direction are computed at compile time from
 * the field arithmetic, so no table is typed in by hand.
 */
#include "sec/crypto/orv_sec_crypto_aes.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/crypto/orv_sec_crypto_des.h"
#include "sec/crypto/orv_sec_crypto_wrap.h"
#include "sec/orv_sec_error.h"

namespace {

// Multiplies in the byte field of AES by shift and add: each set bit of b adds the current a, and
// a is doubled between bits. When doubling pushes out the top bit, 0x1B folds it back in. For 0x80
// times 2, the first step turns a into 0x1B, the second adds it, and the result is 0x1B.
constexpr orv_uint8_t gf_mul(orv_uint8_t a, orv_uint8_t b)
{
    orv_uint8_t p = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1)
            p ^= a;
        orv_uint8_t hi = a & 0x80;
        a = (orv_uint8_t)(a << 1);
        if (hi)
            a ^= 0x1B;
        b >>= 1;
    }
    return p;
}

// All constants of the cipher. fwd and inv are indexed by row and then by byte value, and each
// entry is the whole column that this byte contributes to the round result. rcon is counted from
// 1, and its entry 0 stays zero.
struct aes_tables {
    orv_uint8_t sbox[256];
    orv_uint8_t inv_sbox[256];
    orv_uint32_t fwd[4][256];
    orv_uint32_t inv[4][256];
    orv_uint32_t rcon[15];
};

// n counts bits, not bytes. Zero is handled apart because a shift by 32 is undefined and would not
// be accepted in a constant expression.
constexpr orv_uint32_t rotl8(orv_uint32_t v, int n) { return n == 0 ? v : (v << n) | (v >> (32 - n)); }

// Builds the S-boxes first and the round tables from them. The two loops cannot be merged:
// inv_sbox is filled in the order of the S-box values, so inv_sbox[x] is sure to be set only when
// the first loop has ended.
constexpr aes_tables aes_make_tables()
{
    aes_tables t{};
    for (int x = 0; x < 256; x++) {
        // Zero has no inverse and keeps 0, which gives sbox[0] = 0x63. The others are found by
        // trying each y.
        orv_uint8_t inv = 0;
        for (int y = 1; y < 256 && x != 0; y++) {
            if (gf_mul((orv_uint8_t)x, (orv_uint8_t)y) == 1) {
                inv = (orv_uint8_t)y;
                break;
            }
        }
        orv_uint8_t s = inv;
        // Adds the four left rotations of the inverse to it. For x = 1 the inverse is 1, the sum
        // is 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1F, and with 0x63 the entry becomes 0x7C.
        for (int i = 1; i <= 4; i++)
            s ^= (orv_uint8_t)((inv << i) | (inv >> (8 - i)));
        s ^= 0x63;
        t.sbox[x] = s;
        t.inv_sbox[s] = (orv_uint8_t)x;
    }
    for (int x = 0; x < 256; x++) {
        orv_uint8_t s = t.sbox[x];
        // Substitution and column mixing in one word, row 0 in the low byte. For x = 0, s is 0x63,
        // its double 0xC6 and its triple 0xA5, so f is 0xA56363C6.
        orv_uint32_t f = (orv_uint32_t)gf_mul(s, 2) | ((orv_uint32_t)s << 8) | ((orv_uint32_t)s << 16) |
                         ((orv_uint32_t)gf_mul(s, 3) << 24);
        orv_uint8_t v = t.inv_sbox[x];
        orv_uint32_t d = (orv_uint32_t)gf_mul(v, 14) | ((orv_uint32_t)gf_mul(v, 9) << 8) |
                         ((orv_uint32_t)gf_mul(v, 13) << 16) | ((orv_uint32_t)gf_mul(v, 11) << 24);
        for (int r = 0; r < 4; r++) {
            // A byte from row r gives the same column turned by r rows, so the other tables are
            // rotations of the first: fwd[1][0] is 0x6363C6A5.
            t.fwd[r][x] = rotl8(f, 8 * r);
            t.inv[r][x] = rotl8(d, 8 * r);
        }
    }
    orv_uint8_t rc = 1;
    // Each constant is twice the one before in the field: 1, 2, 4 up to 0x80 at index 8, then 0x1B
    // and 0x36. Key expansion reads up to index 14.
    for (int i = 1; i < 15; i++) {
        t.rcon[i] = rc;
        rc = gf_mul(rc, 2);
    }
    return t;
}

constexpr aes_tables aes_tab = aes_make_tables();

constexpr int NB = ORV_SEC_CRYPTO_AES_NUM_COLUMNS;

inline orv_uint32_t sub_word(orv_uint32_t w)
{
    return (orv_uint32_t)aes_tab.sbox[w & 0xFF] | ((orv_uint32_t)aes_tab.sbox[(w >> 8) & 0xFF] << 8) |
           ((orv_uint32_t)aes_tab.sbox[(w >> 16) & 0xFF] << 16) | ((orv_uint32_t)aes_tab.sbox[w >> 24] << 24);
}

// The inverse tables apply the inverse S-box before mixing. Passing each byte through the forward
// S-box first cancels that and leaves the inverse mixing alone.
inline orv_uint32_t inv_mix_column(orv_uint32_t w)
{
    return aes_tab.inv[0][aes_tab.sbox[w & 0xFF]] ^ aes_tab.inv[1][aes_tab.sbox[(w >> 8) & 0xFF]] ^
           aes_tab.inv[2][aes_tab.sbox[(w >> 16) & 0xFF]] ^ aes_tab.inv[3][aes_tab.sbox[w >> 24]];
}

inline orv_uint8_t b(orv_uint32_t w, int r) { return (orv_uint8_t)(w >> (8 * r)); }

// Writes 8 * 15 = 120 words to e_key, one block of eight for the start and for each of the 14
// rounds. The first eight are the key itself; every later word depends on the one before and the
// one eight back, so the order is fixed.
void aes_expand_key(orv_sec_crypto_aes_context_t *ctx, const orv_uint8_t *key)
{
    const int nk = 8;
    const int total = NB * (14 + 1);
    orv_uint32_t *w = ctx->e_key;
    for (int i = 0; i < nk; i++)
        w[i] = orv_sec_crypto_load_le32(key + 4 * i);
    for (int i = nk; i < total; i++) {
        orv_uint32_t temp = w[i - 1];
        // Words are little-endian, so rotating right by 8 moves row 1 into row 0, and the round
        // constant in the low byte also lands in row 0. The extra substitution at remainder 4
        // belongs to keys of eight words.
        if (i % nk == 0)
            temp = sub_word(orv_sec_crypto_rotr32(temp, 8)) ^ aes_tab.rcon[i / nk];
        else if (i % nk == 4)
            temp = sub_word(temp);
        w[i] = w[i - nk] ^ temp;
    }
}

// Lays out the round keys in the order decryption uses them, so that it can run the same loop as
// encryption. It needs num_round and a finished e_key. With 14 rounds, decryption round 1 gets the
// mixed key of encryption round 13; the first and last keys are copied unmixed, as no column
// mixing goes with them.
void aes_inverse_key(orv_sec_crypto_aes_context_t *ctx)
{
    const int nr = (int)ctx->num_round;
    for (int round = 0; round <= nr; round++) {
        const orv_uint32_t *src = ctx->e_key + NB * (nr - round);
        orv_uint32_t *dst = ctx->d_key + NB * round;
        for (int c = 0; c < NB; c++)
            dst[c] = (round == 0 || round == nr) ? src[c] : inv_mix_column(src[c]);
    }
}

}  // namespace

static orv_sec_crypto_module_count_t orv_sec_crypto_aes_module;

namespace {
/* One block in either direction: encryption reads row r from column
 * c + shift(r) with the forward tables, decryption from c - shift(r) with
 * the inverse tables and the equivalent inverse cipher's round keys. */
template <bool DECRYPT>
orv_status_t aes_block(const orv_uint8_t *in_block, orv_uint8_t *out_block, const orv_sec_crypto_aes_context_t *ctx)
{
    if (!(ctx->mode & (DECRYPT ? ORV_SEC_CRYPTO_AES_DECRYPT_MODE : ORV_SEC_CRYPTO_AES_ENCRYPT_MODE)))
        return ORV_SEC_CRYPTO_ERR_AES_MODE;
    // The key arrays have room for 14 rounds, and a larger count would read past them.
    ORV_ASSERT(ctx->num_round <= 14);
    const auto &tab = DECRYPT ? aes_tab.inv : aes_tab.fwd;
    const orv_uint8_t *last = DECRYPT ? aes_tab.inv_sbox : aes_tab.sbox;
    // Stepping back by a shift is written as stepping forward by NB minus the shift, so the index
    // never goes negative before the modulo. For row 1 this is 8 - 1 = 7, and column 0 reads
    // column 7.
    constexpr int s1 = DECRYPT ? NB - ORV_SEC_CRYPTO_AES_SHIFT_ROW1 : ORV_SEC_CRYPTO_AES_SHIFT_ROW1;
    constexpr int s2 = DECRYPT ? NB - ORV_SEC_CRYPTO_AES_SHIFT_ROW2 : ORV_SEC_CRYPTO_AES_SHIFT_ROW2;
    constexpr int s3 = DECRYPT ? NB - ORV_SEC_CRYPTO_AES_SHIFT_ROW3 : ORV_SEC_CRYPTO_AES_SHIFT_ROW3;
    const orv_uint32_t *rk = DECRYPT ? ctx->d_key : ctx->e_key;
    orv_uint32_t s[NB], t[NB];
    for (int c = 0; c < NB; c++)
        s[c] = orv_sec_crypto_load_le32(in_block + 4 * c) ^ rk[c];
    // Runs one round fewer than num_round, because the last one has no column mixing and is done
    // after the loop with the plain S-box.
    for (orv_uint32_t round = 1; round < ctx->num_round; round++) {
        rk += NB;
        for (int c = 0; c < NB; c++)
            t[c] = tab[0][b(s[c], 0)] ^ tab[1][b(s[(c + s1) % NB], 1)] ^ tab[2][b(s[(c + s2) % NB], 2)] ^
                   tab[3][b(s[(c + s3) % NB], 3)] ^ rk[c];
        // The new columns need their own array: each is made from four old ones, so writing into s
        // directly would spoil input still to be read.
        memcpy(s, t, sizeof(s));
    }
    rk += NB;
    for (int c = 0; c < NB; c++) {
        orv_uint32_t v = (orv_uint32_t)last[b(s[c], 0)] | ((orv_uint32_t)last[b(s[(c + s1) % NB], 1)] << 8) |
                         ((orv_uint32_t)last[b(s[(c + s2) % NB], 2)] << 16) |
                         ((orv_uint32_t)last[b(s[(c + s3) % NB], 3)] << 24);
        orv_sec_crypto_store_le32(out_block + 4 * c, v ^ rk[c]);
    }
    return ORV_OK;
}
}  // namespace

orv_status_t orv_sec_crypto_aes_encrypt_base(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                             const orv_sec_crypto_aes_context_t *ctx)
{
    return aes_block<false>(in_block, out_block, ctx);
}

orv_status_t orv_sec_crypto_aes_decrypt_base(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                             const orv_sec_crypto_aes_context_t *ctx)
{
    return aes_block<true>(in_block, out_block, ctx);
}

orv_status_t orv_sec_crypto_aes_init(void) { return orv_sec_crypto_module_start(&orv_sec_crypto_aes_module); }

orv_status_t orv_sec_crypto_aes_shutdown(void)
{
    return orv_sec_crypto_module_stop(&orv_sec_crypto_aes_module, ORV_SEC_CRYPTO_ERR_AES_SHUTDOWN);
}

orv_status_t orv_sec_crypto_aes_key_len(orv_uint32_t *len)
{
    ORV_ASSERT(len != nullptr);
    *len = ORV_SEC_CRYPTO_AES_KEY_LEN;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_aes_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                             const orv_sec_buffer_t *seed)
{
    return orv_sec_crypto_block_derivate_key(key_out, mode, seed, ORV_SEC_CRYPTO_AES_KEY_LEN);
}

// Takes exactly one key and uses its first ORV_SEC_CRYPTO_AES_KEY_LEN bytes. A wrong count or a
// short key leaves out_key untouched, but a bad mode is found after the context has been cleared.
orv_status_t orv_sec_crypto_aes_setup_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys,
                                          orv_int32_t options, orv_sec_cipher_key_t *out_key)
{
    ORV_ASSERT(in_keys != nullptr && out_key != nullptr);
    if (num_in_keys != 1) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_cipher: invalid arg (%s:%d)\n", __FILE__, __LINE__);
        return ORV_SEC_ERR_INVALID_ARGS;
    }
    if (in_keys[0]->key.len < ORV_SEC_CRYPTO_AES_KEY_LEN || in_keys[0]->key.buf == nullptr)
        return ORV_SEC_CRYPTO_ERR_AES_KEY_LEN;
    // The context is built in place, so key_buf must be large enough for it.
    orv_sec_crypto_aes_context_t *ctx = (orv_sec_crypto_aes_context_t *)out_key->key_buf;
    memset(ctx, 0, sizeof(*ctx));
    orv_status_t status = ORV_OK;
    if (!(options & ORV_SEC_CRYPTO_AES_ENCRYPT_DECRYPT_MODE)) {
        // The context stays all zero in this case. Its round count of 0 makes aes_check refuse the
        // key should it be used anyway.
        status = ORV_SEC_CRYPTO_ERR_AES_MODE;
    } else {
        ctx->mode = (orv_uint8_t)options;
        ctx->num_key = 8;
        ctx->num_round = 14;
        aes_expand_key(ctx, in_keys[0]->key.buf);
        // A key for encryption only keeps an empty d_key; the mode test in aes_block keeps it from
        // being used.
        if (options != ORV_SEC_CRYPTO_AES_ENCRYPT_MODE)
            aes_inverse_key(ctx);
    }
    out_key->key.len = sizeof(orv_sec_crypto_aes_context_t);
    out_key->key.buf = out_key->key_buf;
    return status;
}

namespace {
// Borrows the context from the key, which must outlive the object. The block calls drop the status
// they get, so aes_check has to succeed before one of these is built.
struct aes_cipher {
    const orv_sec_crypto_aes_context_t *ctx;
    explicit aes_cipher(const orv_sec_buffer_t *key) : ctx((const orv_sec_crypto_aes_context_t *)key->buf) {}
    /* The direction is checked once per call, before the first block. */
    void encrypt_block(const orv_uint8_t *in, orv_uint8_t *out) const { orv_sec_crypto_aes_encrypt_base(in, out, ctx); }
    void decrypt_block(const orv_uint8_t *in, orv_uint8_t *out) const { orv_sec_crypto_aes_decrypt_base(in, out, ctx); }
};

orv_status_t aes_check(const orv_sec_buffer_t *key, orv_uint8_t direction)
{
    ORV_ASSERT(key != nullptr && key->buf != nullptr);
    // The size is cast to a signed type so that a negative length is refused instead of comparing
    // as a huge unsigned one.
    if (key->len < (orv_int32_t)sizeof(orv_sec_crypto_aes_context_t))
        return ORV_SEC_CRYPTO_ERR_AES_KEY_LEN;
    const orv_sec_crypto_aes_context_t *ctx = (const orv_sec_crypto_aes_context_t *)key->buf;
    /* The round count decides how many round keys are read. */
    if (ctx->num_round != 10 && ctx->num_round != 12 && ctx->num_round != 14)
        return ORV_SEC_CRYPTO_ERR_AES_CONFIG;
    return (ctx->mode & direction) ? ORV_OK : ORV_SEC_CRYPTO_ERR_AES_MODE;
}
}  // namespace

orv_status_t orv_sec_crypto_aes_encrypt_with_mac(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                 orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                 orv_uint32_t mac_len, orv_uint8_t *out_buf)
{
    // A key prepared for the other direction is refused here, before out_buf is touched.
    orv_status_t status = aes_check(key, ORV_SEC_CRYPTO_AES_ENCRYPT_MODE);
    if (status != ORV_OK)
        return status;
    return orv_sec_crypto_wrap_encrypt<ORV_SEC_CRYPTO_AES_BLOCK_LEN>(aes_cipher(key), ORV_FALSE, in_buf, in_len,
                                                                     mac_buf, mac_len, out_buf);
}

orv_status_t orv_sec_crypto_aes_encrypt(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                                        orv_uint8_t *out_buf)
{
    return orv_sec_crypto_aes_encrypt_with_mac(key, in_buf, in_len, nullptr, 0, out_buf);
}

orv_status_t orv_sec_crypto_aes_decrypt(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t *len,
                                        orv_uint8_t *out_buf, orv_uint32_t out_len)
{
    orv_status_t status = aes_check(key, ORV_SEC_CRYPTO_AES_DECRYPT_MODE);
    if (status != ORV_OK)
        return status;
    return orv_sec_crypto_wrap_decrypt<ORV_SEC_CRYPTO_AES_BLOCK_LEN>(aes_cipher(key), ORV_FALSE, in_buf, len,
                                                                     out_buf, out_len);
}

orv_status_t orv_sec_crypto_aes_calculate_len(orv_uint32_t data_len, orv_uint32_t *wrapped_len)
{
    ORV_ASSERT(wrapped_len != nullptr);
    // The template reports success as a truth value, and a failure is passed on as a buffer size
    // error.
    return orv_sec_crypto_wrap_len<ORV_SEC_CRYPTO_AES_BLOCK_LEN>(data_len, wrapped_len) ? ORV_OK
                                                                                          : ORV_SEC_ERR_BUF_SIZE;
}

orv_status_t orv_sec_crypto_aes_calculate_reverse_len(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                      orv_uint32_t wrapped_len, orv_uint32_t *data_len)
{
    // Finding the data length involves decryption, so a key set up for encryption only cannot be
    // used.
    orv_status_t status = aes_check(key, ORV_SEC_CRYPTO_AES_DECRYPT_MODE);
    if (status != ORV_OK)
        return status;
    return orv_sec_crypto_wrap_reverse_len<ORV_SEC_CRYPTO_AES_BLOCK_LEN>(aes_cipher(key), in_buf, wrapped_len,
                                                                         data_len);
}
