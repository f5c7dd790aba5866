/*
 * MD5 (RFC 1321) and its keyed MAC. Whole input blocks are compressed
 * straight from the caller's buffer; only a tail is gathered in the context.
 * Working contexts live on the caller's stack, so a MAC allocates nothing.
 */
#include "sec/crypto/orv_sec_crypto_md5.h"

#include <string.h>

#include "common/orv_assert.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/crypto/orv_sec_crypto_hmac.h"
#include "sec/orv_sec_error.h"

// Computes the 16-byte MD5 value of a message, or its keyed MAC when a key is given. The hash
// entry point runs a stack context through the initial, update and final phases, either directly
// or through the HMAC template, which drives the same phases by way of a small adapter struct. The
// phases share the context's chaining words, bit count and partial block, and each full block goes
// through the transformation. Length, key and start/stop functions for the sign table follow,
// mostly handing over to common helpers; the one static object is the module's start/stop counter.
static orv_sec_crypto_module_count_t orv_sec_crypto_md5_module;

// Picks each result bit from y where x has a 1 and from z where x has a 0. The XOR form gives the
// same value as (x & y) | (~x & z) without needing the complement.
static inline orv_uint32_t md5_f(orv_uint32_t x, orv_uint32_t y, orv_uint32_t z) { return z ^ (x & (y ^ z)); }
// The same bit selection with z as the selector: x where z is 1, y where z is 0.
static inline orv_uint32_t md5_g(orv_uint32_t x, orv_uint32_t y, orv_uint32_t z) { return y ^ (z & (x ^ y)); }
static inline orv_uint32_t md5_h(orv_uint32_t x, orv_uint32_t y, orv_uint32_t z) { return x ^ y ^ z; }
static inline orv_uint32_t md5_i(orv_uint32_t x, orv_uint32_t y, orv_uint32_t z) { return y ^ (x | ~z); }

// One step: a becomes b + rotl(a + F(b, c, d) + x + t, s), all modulo 2^32. F is a template
// argument, so each round names its mixing function at compile time.
template <orv_uint32_t (*F)(orv_uint32_t, orv_uint32_t, orv_uint32_t)>
static inline void md5_step(orv_uint32_t &a, orv_uint32_t b, orv_uint32_t c, orv_uint32_t d, orv_uint32_t x,
                            orv_uint32_t t, unsigned s)
{
    a += F(b, c, d) + x + t;
    a = orv_sec_crypto_rotl32(a, s) + b;
}

// Only reads the block and adds to digest, so callers may pass either the context's own buffer or
// a pointer into the caller's message. It does not touch the bit count; update and final keep
// that.
void orv_sec_crypto_md5_transformation(orv_uint32_t digest[4], const orv_uint8_t *block)
{
    // Words are assembled byte by byte as little-endian values, so the block needs no alignment.
    orv_uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = orv_sec_crypto_load_le32(block + 4 * i);
    orv_uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3];

    // Instead of moving values between registers, each call rotates the argument order: the
    // register just written takes the place of b in the next step. After four calls the roles are
    // back at a, b, c, d. Round one takes the words in order.
    md5_step<md5_f>(a, b, c, d, x[0], 0xd76aa478, 7);
    md5_step<md5_f>(d, a, b, c, x[1], 0xe8c7b756, 12);
    md5_step<md5_f>(c, d, a, b, x[2], 0x242070db, 17);
    md5_step<md5_f>(b, c, d, a, x[3], 0xc1bdceee, 22);
    md5_step<md5_f>(a, b, c, d, x[4], 0xf57c0faf, 7);
    md5_step<md5_f>(d, a, b, c, x[5], 0x4787c62a, 12);
    md5_step<md5_f>(c, d, a, b, x[6], 0xa8304613, 17);
    md5_step<md5_f>(b, c, d, a, x[7], 0xfd469501, 22);
    md5_step<md5_f>(a, b, c, d, x[8], 0x698098d8, 7);
    md5_step<md5_f>(d, a, b, c, x[9], 0x8b44f7af, 12);
    md5_step<md5_f>(c, d, a, b, x[10], 0xffff5bb1, 17);
    md5_step<md5_f>(b, c, d, a, x[11], 0x895cd7be, 22);
    md5_step<md5_f>(a, b, c, d, x[12], 0x6b901122, 7);
    md5_step<md5_f>(d, a, b, c, x[13], 0xfd987193, 12);
    md5_step<md5_f>(c, d, a, b, x[14], 0xa679438e, 17);
    md5_step<md5_f>(b, c, d, a, x[15], 0x49b40821, 22);

    // Step i of this round, counted from 0, uses word (5i + 1) mod 16; step 3 gives 16 mod 16,
    // hence x[0].
    md5_step<md5_g>(a, b, c, d, x[1], 0xf61e2562, 5);
    md5_step<md5_g>(d, a, b, c, x[6], 0xc040b340, 9);
    md5_step<md5_g>(c, d, a, b, x[11], 0x265e5a51, 14);
    md5_step<md5_g>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    md5_step<md5_g>(a, b, c, d, x[5], 0xd62f105d, 5);
    md5_step<md5_g>(d, a, b, c, x[10], 0x02441453, 9);
    md5_step<md5_g>(c, d, a, b, x[15], 0xd8a1e681, 14);
    md5_step<md5_g>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    md5_step<md5_g>(a, b, c, d, x[9], 0x21e1cde6, 5);
    md5_step<md5_g>(d, a, b, c, x[14], 0xc33707d6, 9);
    md5_step<md5_g>(c, d, a, b, x[3], 0xf4d50d87, 14);
    md5_step<md5_g>(b, c, d, a, x[8], 0x455a14ed, 20);
    md5_step<md5_g>(a, b, c, d, x[13], 0xa9e3e905, 5);
    md5_step<md5_g>(d, a, b, c, x[2], 0xfcefa3f8, 9);
    md5_step<md5_g>(c, d, a, b, x[7], 0x676f02d9, 14);
    md5_step<md5_g>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the word index is (3i + 5) mod 16, so step 4 gives 17 mod 16, hence x[1].
    md5_step<md5_h>(a, b, c, d, x[5], 0xfffa3942, 4);
    md5_step<md5_h>(d, a, b, c, x[8], 0x8771f681, 11);
    md5_step<md5_h>(c, d, a, b, x[11], 0x6d9d6122, 16);
    md5_step<md5_h>(b, c, d, a, x[14], 0xfde5380c, 23);
    md5_step<md5_h>(a, b, c, d, x[1], 0xa4beea44, 4);
    md5_step<md5_h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    md5_step<md5_h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    md5_step<md5_h>(b, c, d, a, x[10], 0xbebfbc70, 23);
    md5_step<md5_h>(a, b, c, d, x[13], 0x289b7ec6, 4);
    md5_step<md5_h>(d, a, b, c, x[0], 0xeaa127fa, 11);
    md5_step<md5_h>(c, d, a, b, x[3], 0xd4ef3085, 16);
    md5_step<md5_h>(b, c, d, a, x[6], 0x04881d05, 23);
    md5_step<md5_h>(a, b, c, d, x[9], 0xd9d4d039, 4);
    md5_step<md5_h>(d, a, b, c, x[12], 0xe6db99e5, 11);
    md5_step<md5_h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    md5_step<md5_h>(b, c, d, a, x[2], 0xc4ac5665, 23);

    // Here the word index is 7i mod 16, so step 3 gives 21 mod 16, hence x[5].
    md5_step<md5_i>(a, b, c, d, x[0], 0xf4292244, 6);
    md5_step<md5_i>(d, a, b, c, x[7], 0x432aff97, 10);
    md5_step<md5_i>(c, d, a, b, x[14], 0xab9423a7, 15);
    md5_step<md5_i>(b, c, d, a, x[5], 0xfc93a039, 21);
    md5_step<md5_i>(a, b, c, d, x[12], 0x655b59c3, 6);
    md5_step<md5_i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    md5_step<md5_i>(c, d, a, b, x[10], 0xffeff47d, 15);
    md5_step<md5_i>(b, c, d, a, x[1], 0x85845dd1, 21);
    md5_step<md5_i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    md5_step<md5_i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    md5_step<md5_i>(c, d, a, b, x[6], 0xa3014314, 15);
    md5_step<md5_i>(b, c, d, a, x[13], 0x4e0811a1, 21);
    md5_step<md5_i>(a, b, c, d, x[4], 0xf7537e82, 6);
    md5_step<md5_i>(d, a, b, c, x[11], 0xbd3af235, 10);
    md5_step<md5_i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    md5_step<md5_i>(b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the incoming chaining value makes the compression hard to run backwards; the 64 steps
    // alone could be undone by anyone who knows the block.
    digest[0] += a;
    digest[1] += b;
    digest[2] += c;
    digest[3] += d;
}

// Must come before update or final. The data words are left as they are, because a zero count
// marks the whole buffer as empty. Calling it again restarts the context for a new message, as the
// HMAC passes do.
orv_status_t orv_sec_crypto_md5_initial_phase(orv_sec_crypto_md5_context_t *ctx)
{
    ctx->state = ORV_SEC_CRYPTO_MD5_STATE__INITTED;
    ctx->digest[0] = 0x67452301;
    ctx->digest[1] = 0xefcdab89;
    ctx->digest[2] = 0x98badcfe;
    ctx->digest[3] = 0x10325476;
    ctx->countLo = 0;
    ctx->countHi = 0;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_md5_update_phase(orv_sec_crypto_md5_context_t *ctx, const orv_uint8_t *buffer,
                                             size_t buf_len)
{
    if (ctx->state == ORV_SEC_CRYPTO_MD5_STATE__UNINIT)
        return ORV_SEC_CRYPTO_ERR_MD5_CONTEXT;
    // Returning early also means a null buffer is never given to memcpy for an empty message.
    if (buf_len == 0)
        return ORV_OK;
    // The fill level is not stored but derived from the bit count before it is advanced. After 70
    // bytes the count is 560, and 560 >> 3 = 70, & 63 leaves 6 buffered bytes. The count wraps
    // modulo 2^64, as the MD5 length field requires.
    orv_uint64_t bits = ((orv_uint64_t)ctx->countHi << 32) | ctx->countLo;
    size_t used = (size_t)((bits >> 3) & 63);
    bits += (orv_uint64_t)buf_len << 3;
    ctx->countLo = (orv_uint32_t)bits;
    ctx->countHi = (orv_uint32_t)(bits >> 32);

    orv_uint8_t *block = (orv_uint8_t *)ctx->data;
    if (used != 0) {
        size_t take = 64 - used;
        // With 6 bytes buffered, take is 58: 10 new bytes are just appended, while 58 or more
        // complete the block. Compressing on an exact fit keeps the buffer below 64 bytes between
        // calls, which final relies on.
        if (buf_len < take) {
            memcpy(block + used, buffer, buf_len);
            return ORV_OK;
        }
        memcpy(block + used, buffer, take);
        orv_sec_crypto_md5_transformation(ctx->digest, block);
        buffer += take;
        buf_len -= take;
    }
    for (; buf_len >= 64; buffer += 64, buf_len -= 64)
        orv_sec_crypto_md5_transformation(ctx->digest, buffer);
    // Fewer than 64 bytes remain, and they go to the start of the buffer, matching the fill level
    // the next call derives from the count.
    memcpy(block, buffer, buf_len);
    return ORV_OK;
}

// Appends the 0x80 marker, zeros up to offset 56 and the 64-bit message length. The count is left
// unchanged by padding, so the stored length covers the message alone. A 3-byte message gets 0x80
// at offset 3, zeros from 4 to 55 and the length 24.
orv_status_t orv_sec_crypto_md5_final_phase(orv_sec_crypto_md5_context_t *ctx)
{
    if (ctx->state == ORV_SEC_CRYPTO_MD5_STATE__UNINIT)
        return ORV_SEC_CRYPTO_ERR_MD5_CONTEXT;
    orv_uint8_t *block = (orv_uint8_t *)ctx->data;
    // The low count word is enough, since only its bits 3 to 8 are used. The result is at most 63,
    // so the marker always fits.
    size_t used = (size_t)((ctx->countLo >> 3) & 63);
    block[used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte tail makes used 56 and still fits in one block;
    // a 56-byte tail makes it 57, so this block is zero-filled and compressed and the length goes
    // into a second one.
    if (used > 56) {
        memset(block + used, 0, 64 - used);
        orv_sec_crypto_md5_transformation(ctx->digest, block);
        used = 0;
    }
    memset(block + used, 0, 56 - used);
    // MD5 stores the length low word first, each word little-endian.
    orv_sec_crypto_store_le32(block + 56, ctx->countLo);
    orv_sec_crypto_store_le32(block + 60, ctx->countHi);
    orv_sec_crypto_md5_transformation(ctx->digest, block);
    ctx->state = ORV_SEC_CRYPTO_MD5_STATE__FINISHED;
    return ORV_OK;
}

namespace {
// Gives the phase functions the names and the digest length that the HMAC template expects of its
// digest type.
struct md5_digest {
    typedef orv_sec_crypto_md5_context_t ctx_t;
    static constexpr size_t DIGEST_LEN = ORV_SEC_CRYPTO_MD5_LEN;
    static orv_status_t init(ctx_t *ctx) { return orv_sec_crypto_md5_initial_phase(ctx); }
    static orv_status_t update(ctx_t *ctx, const orv_uint8_t *p, size_t n)
    {
        return orv_sec_crypto_md5_update_phase(ctx, p, n);
    }
    static orv_status_t final(ctx_t *ctx, orv_uint8_t *out)
    {
        orv_status_t status = orv_sec_crypto_md5_final_phase(ctx);
        if (status != ORV_OK)
            return status;
        if (ctx->state != ORV_SEC_CRYPTO_MD5_STATE__FINISHED)
            return ORV_SEC_CRYPTO_ERR_MD5_NOT_FINISHED;
        // Serialises the words explicitly as little-endian, so the 16 output bytes do not depend
        // on the host's byte order.
        for (int i = 0; i < 4; i++)
            orv_sec_crypto_store_le32(out + 4 * i, ctx->digest[i]);
        return ORV_OK;
    }
};
}  // namespace

orv_status_t orv_sec_crypto_md5_get_hash(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                                         orv_uint8_t *out_buf)
{
    // A null input is accepted only with length 0, which update returns from before using the
    // pointer.
    ORV_ASSERT(key != nullptr && out_buf != nullptr && (in_buf != nullptr || in_len == 0));
    orv_sec_crypto_md5_context_t ctx;
    ctx.state = ORV_SEC_CRYPTO_MD5_STATE__UNINIT;
    orv_status_t status;
    // The length is signed, so it is tested before the cast to size_t below, which would turn a
    // negative value into a huge one. On this path key->buf is not read.
    if (key->len <= 0) {
        if ((status = md5_digest::init(&ctx)) == ORV_OK && (status = md5_digest::update(&ctx, in_buf, in_len)) == ORV_OK)
            status = md5_digest::final(&ctx, out_buf);
    } else {
        status = orv_sec_crypto_hmac<md5_digest>(&ctx, key->buf, (size_t)key->len, in_buf, in_len, out_buf);
    }
    // Runs on success and failure alike, because the HMAC template leaves the context to its
    // caller. After a keyed run the context still holds the inner digest and the MAC.
    orv_sec_crypto_wipe(&ctx, sizeof(ctx));
    return status;
}

// The data length is ignored, as the MAC has the same size for every message.
orv_status_t orv_sec_crypto_md5_calculate_len(orv_uint32_t, orv_uint32_t *mac_len)
{
    ORV_ASSERT(mac_len != nullptr);
    *mac_len = ORV_SEC_CRYPTO_MD5_LEN;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_md5_calculate_reverse_len(orv_uint32_t signed_len, orv_uint32_t *data_len)
{
    return orv_sec_crypto_sign_reverse_len(signed_len, data_len, ORV_SEC_CRYPTO_MD5_LEN);
}

orv_status_t orv_sec_crypto_md5_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                             const orv_sec_buffer_t *seed)
{
    return orv_sec_crypto_sign_derivate_key(key_out, mode, seed, ORV_SEC_CRYPTO_MD5_LEN);
}

// out_key ends up describing key_buf, so key_buf has to stay valid for as long as out_key is used.
orv_status_t orv_sec_crypto_md5_setup_key(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key,
                                          orv_uint8_t *key_buf)
{
    return orv_sec_crypto_sign_setup_key(in_key, out_key, key_buf, ORV_SEC_CRYPTO_MD5_LEN,
                                         ORV_SEC_CRYPTO_ERR_MD5_KEY_LEN);
}

orv_status_t orv_sec_crypto_md5_init(void) { return orv_sec_crypto_module_start(&orv_sec_crypto_md5_module); }

orv_status_t orv_sec_crypto_md5_shutdown(void)
{
    return orv_sec_crypto_module_stop(&orv_sec_crypto_md5_module, ORV_SEC_CRYPTO_ERR_MD5_SHUTDOWN);
}
