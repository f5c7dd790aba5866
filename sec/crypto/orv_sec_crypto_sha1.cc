/*
 * SHA-1 (FIPS 180-1) and its keyed MAC. Whole input blocks are compressed
 * straight from the caller's buffer; only a tail is gathered in the context.
 * Working contexts live on the caller's stack, so a MAC allocates nothing.
 */
#include "sec/crypto/orv_sec_crypto_sha1.h"

#include <string.h>

#include "common/orv_assert.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/crypto/orv_sec_crypto_hmac.h"
#include "sec/orv_sec_error.h"

// A digest is built in three phases on one context: the initial phase loads the chaining value,
// update folds in whole blocks and keeps fewer than 64 bytes back, and the final phase pads that
// tail and writes the result. The chaining value advances only in the block function, 80 steps per
// block. The hash entry point chooses plain digest or MAC by key length, while the length and key
// functions pass the SHA-1 sizes to common sign helpers. Start and stop share only the counter
// below.
static orv_sec_crypto_module_count_t orv_sec_crypto_sha1_module;

namespace {

// Bitwise choice: a set bit in b takes the bit of c, a clear one that of d. With b = 1 the terms
// give (c ^ d) ^ d = c; with b = 0 they give 0 ^ d = d.
orv_uint32_t sha1_ch(orv_uint32_t b, orv_uint32_t c, orv_uint32_t d) { return ((c ^ d) & b) ^ d; }
orv_uint32_t sha1_parity(orv_uint32_t b, orv_uint32_t c, orv_uint32_t d) { return b ^ c ^ d; }
/* Majority: the two terms never share a set bit, so they may be added, which
 * lets them join the round's sum separately. */
orv_uint32_t sha1_maj(orv_uint32_t b, orv_uint32_t c, orv_uint32_t d) { return (b & c) + (d & (b ^ c)); }

/* Word i of the schedule, kept in a 16-word ring. */
inline orv_uint32_t sha1_word(orv_uint32_t *w, int i)
{
    if (i < 16)
        return w[i];
    // The words 3, 8, 14 and 16 places back sit at offsets 13, 8, 2 and 0 modulo 16. The result
    // overwrites the oldest word, which no later step needs, so i must rise by one with each call.
    // For i = 16 this mixes w[13], w[8], w[2] and w[0] into w[0].
    return w[i & 15] = orv_sec_crypto_rotl32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
}

/* One step, in place: the caller renames the five words instead of moving
 * them, and the terms known early are summed before the rotated a, which
 * is the one that waits on the previous step. */
template <orv_uint32_t (*F)(orv_uint32_t, orv_uint32_t, orv_uint32_t), orv_uint32_t K>
inline __attribute__((always_inline)) void sha1_step(orv_uint32_t a, orv_uint32_t &b, orv_uint32_t c, orv_uint32_t d,
                                                     orv_uint32_t &e, orv_uint32_t x)
{
    e += x + K;
    e += F(b, c, d);
    e += orv_sec_crypto_rotl32(a, 5);
    // Rotated only now, because F above needs the unrotated b.
    b = orv_sec_crypto_rotl32(b, 30);
}

/* Five steps bring the names back to where they started. */
template <orv_uint32_t (*F)(orv_uint32_t, orv_uint32_t, orv_uint32_t), orv_uint32_t K>
inline __attribute__((always_inline)) void sha1_five(orv_uint32_t &a, orv_uint32_t &b, orv_uint32_t &c,
                                                     orv_uint32_t &d, orv_uint32_t &e, orv_uint32_t *w, int i)
{
    // The e finished by one step is the a of the next, so each call passes the names shifted by
    // one place.
    sha1_step<F, K>(a, b, c, d, e, sha1_word(w, i));
    sha1_step<F, K>(e, a, b, c, d, sha1_word(w, i + 1));
    sha1_step<F, K>(d, e, a, b, c, sha1_word(w, i + 2));
    sha1_step<F, K>(c, d, e, a, b, sha1_word(w, i + 3));
    sha1_step<F, K>(b, c, d, e, a, sha1_word(w, i + 4));
}

} // namespace

// Leaves count and num alone: the callers account for length. With num 0 the chaining value is
// stored back unchanged.
void orv_sec_crypto_sha1_block(orv_sec_crypto_sha1_context_t *ctx, const orv_uint8_t *p, size_t num)
{
    orv_uint32_t h0 = ctx->state[0], h1 = ctx->state[1], h2 = ctx->state[2], h3 = ctx->state[3],
                 h4 = ctx->state[4];
    for (; num > 0; num--, p += 64) {
        orv_uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = orv_sec_crypto_load_be32(p + 4 * i);
        orv_uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
#pragma GCC unroll 4
        // The group at i = 15 straddles the two kinds of word: 15 comes from the message, 16 to 19
        // are computed.
        for (int i = 0; i < 20; i += 5)
            sha1_five<sha1_ch, 0x5A827999>(a, b, c, d, e, w, i);
#pragma GCC unroll 4
        for (int i = 20; i < 40; i += 5)
            sha1_five<sha1_parity, 0x6ED9EBA1>(a, b, c, d, e, w, i);
#pragma GCC unroll 4
        for (int i = 40; i < 60; i += 5)
            sha1_five<sha1_maj, 0x8F1BBCDC>(a, b, c, d, e, w, i);
#pragma GCC unroll 4
        for (int i = 60; i < 80; i += 5)
            sha1_five<sha1_parity, 0xCA62C1D6>(a, b, c, d, e, w, i);
        // Adding the block's starting value back in makes the result the chaining value for the
        // next block.
        h0 += a; h1 += b; h2 += c; h3 += d; h4 += e;
    }
    ctx->state[0] = h0; ctx->state[1] = h1; ctx->state[2] = h2; ctx->state[3] = h3; ctx->state[4] = h4;
}

void orv_sec_crypto_sha1_initial_phase(orv_sec_crypto_sha1_context_t *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    ctx->num = 0;
}

void orv_sec_crypto_sha1_update_phase(orv_sec_crypto_sha1_context_t *ctx, const orv_uint8_t *data, size_t len)
{
    if (len == 0)
        return;
    // The two halves are joined so that a carry crosses them: one byte added to a low word of
    // 0xFFFFFFF8 gives low 0 and high 1.
    orv_uint64_t bits = ((orv_uint64_t)ctx->count[1] << 32) | ctx->count[0];
    bits += (orv_uint64_t)len << 3;
    ctx->count[0] = (orv_uint32_t)bits;
    ctx->count[1] = (orv_uint32_t)(bits >> 32);

    orv_uint8_t *block = (orv_uint8_t *)ctx->data;
    size_t used = (size_t)ctx->num;
    if (used != 0) {
        size_t take = 64 - used;
        // Strictly less, so a block that is exactly filled is compressed at once and num never
        // stays at 64. With 60 bytes held, 3 more are only stored, while 4 more complete the
        // block.
        if (len < take) {
            memcpy(block + used, data, len);
            ctx->num += (orv_int32_t)len;
            return;
        }
        memcpy(block + used, data, take);
        orv_sec_crypto_sha1_block(ctx, block, 1);
        data += take;
        len -= take;
    }
    if (len >= 64) {
        orv_sec_crypto_sha1_block(ctx, data, len / 64);
        data += len & ~(size_t)63;
        len &= 63;
    }
    // The gathering block is empty here, so the tail starts at its front and num is set, not added
    // to. An input of 150 bytes leaves 22.
    memcpy(block, data, len);
    ctx->num = (orv_int32_t)len;
}

void orv_sec_crypto_sha1_final_phase(orv_sec_crypto_sha1_context_t *ctx, orv_uint8_t *digest)
{
    orv_uint8_t *block = (orv_uint8_t *)ctx->data;
    size_t used = (size_t)ctx->num;
    // There is room for this byte because update leaves at most 63 in the block.
    block[used++] = 0x80;
    // The bit count needs bytes 56 to 63. A tail of 55 bytes plus the marker still fits; a tail of
    // 56 needs a second block.
    if (used > 56) {
        memset(block + used, 0, 64 - used);
        orv_sec_crypto_sha1_block(ctx, block, 1);
        used = 0;
    }
    memset(block + used, 0, 56 - used);
    // High word first, which makes the two stores one 64-bit big-endian number.
    orv_sec_crypto_store_be32(block + 56, ctx->count[1]);
    orv_sec_crypto_store_be32(block + 60, ctx->count[0]);
    orv_sec_crypto_sha1_block(ctx, block, 1);
    for (int i = 0; i < 5; i++)
        orv_sec_crypto_store_be32(digest + 4 * i, ctx->state[i]);
    ctx->num = 0;
}


orv_status_t orv_sec_crypto_sha1_get_hash(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                          orv_uint32_t in_len, orv_uint8_t *out_buf)
{
    ORV_ASSERT(key != nullptr && out_buf != nullptr && (in_buf != nullptr || in_len == 0));
    orv_sec_crypto_sha1_context_t ctx;
    orv_status_t status = ORV_OK;
    // An empty key's buffer is never read.
    if (key->len <= 0) {
        orv_sec_crypto_sha1_initial_phase(&ctx);
        orv_sec_crypto_sha1_update_phase(&ctx, in_buf, in_len);
        orv_sec_crypto_sha1_final_phase(&ctx, out_buf);
    } else {
        status = orv_sec_crypto_hmac<orv_sec_crypto_sha1_digest>(&ctx, key->buf, (size_t)key->len, in_buf, in_len, out_buf);
    }
    // Done on success and failure alike, since the context still holds message bytes and chaining
    // state.
    orv_sec_crypto_wipe(&ctx, sizeof(ctx));
    return status;
}

// The MAC has a fixed size, so the data length is ignored.
orv_status_t orv_sec_crypto_sha1_calculate_len(orv_uint32_t, orv_uint32_t *mac_len)
{
    ORV_ASSERT(mac_len != nullptr);
    *mac_len = ORV_SEC_CRYPTO_SHA1_LEN;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_sha1_calculate_reverse_len(orv_uint32_t signed_len, orv_uint32_t *data_len)
{
    return orv_sec_crypto_sign_reverse_len(signed_len, data_len, ORV_SEC_CRYPTO_SHA1_LEN);
}

orv_status_t orv_sec_crypto_sha1_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                              const orv_sec_buffer_t *seed)
{
    return orv_sec_crypto_sign_derivate_key(key_out, mode, seed, ORV_SEC_CRYPTO_SHA1_LEN);
}

orv_status_t orv_sec_crypto_sha1_setup_key(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key,
                                           orv_uint8_t *key_buf)
{
    return orv_sec_crypto_sign_setup_key(in_key, out_key, key_buf, ORV_SEC_CRYPTO_SHA1_LEN,
                                         ORV_SEC_CRYPTO_ERR_SHA1_KEY_LEN);
}

orv_status_t orv_sec_crypto_sha1_init(void) { return orv_sec_crypto_module_start(&orv_sec_crypto_sha1_module); }

orv_status_t orv_sec_crypto_sha1_shutdown(void)
{
    return orv_sec_crypto_module_stop(&orv_sec_crypto_sha1_module, ORV_SEC_CRYPTO_ERR_SHA1_SHUTDOWN);
}
