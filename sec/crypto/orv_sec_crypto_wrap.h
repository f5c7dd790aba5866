/*
 * The wrapped format shared by every block-cipher wrap algorithm. The
 * plaintext stream is an 8-byte length field (the data + MAC length as a
 * 64-bit big-endian number), the data, the MAC, and zero bytes up to a
 * multiple of the block size B; its length is 8 + n rounded up to B. Block
 * 0 is always encrypted alone; in CBC mode the following blocks are chained
 * from an all-zero starting value (not from block 0), as peers expect.
 *
 * Decryption trusts nothing in the wrapped bytes: a recorded length whose
 * blocks do not fit the wrapped length is refused (10017), one larger than
 * the output buffer is refused (10016), and no byte is written at or past
 * the output buffer's size: a block that does not fit whole is decrypted
 * into scratch and only its fitting part is copied. The zero padding after
 * the recorded bytes is cleared in the output, never checked: integrity is
 * the MAC's, which covers the data and itself, and a padding check failing
 * apart from it would tell an attacker whether a chosen block decrypts to
 * zeros.
 *
 * A cipher C provides encrypt_block(in, out) and decrypt_block(in, out) on
 * B-byte blocks (in and out may be the same block).
 */
#pragma once

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_types.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/orv_sec_error.h"

constexpr orv_uint32_t ORV_SEC_CRYPTO_WRAP_HDR = 8;

/* Wrapped length of n plaintext bytes (data + MAC); false on overflow. */
template <orv_uint32_t B>
static inline orv_bool_t orv_sec_crypto_wrap_len(orv_uint64_t n, orv_uint32_t *wrapped)
{
    orv_uint64_t w = (n + ORV_SEC_CRYPTO_WRAP_HDR + B - 1) / B * B;
    if (w > 0xFFFFFFFFull)
        return ORV_FALSE;
    *wrapped = (orv_uint32_t)w;
    return ORV_TRUE;
}

template <orv_uint32_t B, class C>
orv_status_t orv_sec_crypto_wrap_encrypt(const C &c, orv_bool_t cbc, const orv_uint8_t *in, orv_uint32_t in_len,
                                         const orv_uint8_t *mac, orv_uint32_t mac_len, orv_uint8_t *out)
{
    ORV_ASSERT((mac == nullptr) == (mac_len == 0));
    ORV_ASSERT(out != nullptr && (in != nullptr || in_len == 0));
    orv_uint64_t n = (orv_uint64_t)in_len + mac_len;
    orv_uint32_t wrapped;
    if (!orv_sec_crypto_wrap_len<B>(n, &wrapped))
        return ORV_SEC_ERR_BUF_SIZE;

    orv_uint8_t hdr[ORV_SEC_CRYPTO_WRAP_HDR] = {0, 0, 0, 0};
    orv_sec_crypto_store_be32(hdr + 4, (orv_uint32_t)n);
    const orv_uint64_t data_end = ORV_SEC_CRYPTO_WRAP_HDR + (orv_uint64_t)in_len;
    const orv_uint64_t mac_end = data_end + mac_len;
    orv_uint8_t blk[B];
    orv_uint8_t iv[B];
    memset(iv, 0, sizeof(iv));

    for (orv_uint64_t off = 0; off < wrapped; off += B) {
        const orv_uint8_t *src;
        if (off >= ORV_SEC_CRYPTO_WRAP_HDR && off + B <= data_end) {
            src = in + (off - ORV_SEC_CRYPTO_WRAP_HDR);
        } else {
            /* Gather the block from the length field, data, MAC and padding. */
            memset(blk, 0, B);
            for (orv_uint64_t p = off; p < off + B && p < mac_end; p++) {
                if (p < ORV_SEC_CRYPTO_WRAP_HDR)
                    blk[p - off] = hdr[p];
                else if (p < data_end)
                    blk[p - off] = in[p - ORV_SEC_CRYPTO_WRAP_HDR];
                else
                    blk[p - off] = mac[p - data_end];
            }
            src = blk;
        }
        orv_uint8_t *dst = out + off;
        if (cbc && off != 0) {
            orv_uint8_t x[B];
            for (orv_uint32_t i = 0; i < B; i++)
                x[i] = src[i] ^ iv[i];
            c.encrypt_block(x, dst);
            memcpy(iv, dst, B);
        } else {
            c.encrypt_block(src, dst);
        }
    }
    memset(blk, 0, sizeof(blk));
    return ORV_OK;
}

/* The recorded length of a wrapped buffer, checked against its size. */
template <orv_uint32_t B, class C>
orv_status_t orv_sec_crypto_wrap_reverse_len(const C &c, const orv_uint8_t *in, orv_uint32_t wrapped_len,
                                             orv_uint32_t *data_len)
{
    if (wrapped_len < B)
        return ORV_SEC_ERR_BAD_SIGNATURE;
    ORV_ASSERT(in != nullptr && data_len != nullptr);
    orv_uint8_t blk[B];
    c.decrypt_block(in, blk);
    orv_uint32_t recorded = orv_sec_crypto_load_be32(blk + 4);
    memset(blk, 0, sizeof(blk));
    orv_uint32_t needed;
    if (!orv_sec_crypto_wrap_len<B>(recorded, &needed) || needed > wrapped_len)
        return ORV_SEC_ERR_BAD_SIGNATURE;
    *data_len = recorded;
    return ORV_OK;
}

/* Decrypts into out (out_len bytes): the recorded plaintext followed by the
 * zero padding of its last block, cut at out_len. *len: in the wrapped
 * length, out the recorded length. */
template <orv_uint32_t B, class C>
orv_status_t orv_sec_crypto_wrap_decrypt(const C &c, orv_bool_t cbc, const orv_uint8_t *in, orv_uint32_t *len,
                                         orv_uint8_t *out, orv_uint32_t out_len)
{
    ORV_ASSERT(len != nullptr && (out != nullptr || out_len == 0));
    orv_uint32_t recorded;
    orv_status_t status = orv_sec_crypto_wrap_reverse_len<B>(c, in, *len, &recorded);
    if (status != ORV_OK)
        return status;
    if (recorded > out_len)
        return ORV_SEC_ERR_BUF_SIZE;
    orv_uint32_t needed;
    if (!orv_sec_crypto_wrap_len<B>(recorded, &needed)) /* ruled out by the length check above */
        return ORV_SEC_ERR_BAD_SIGNATURE;
    /* Output bytes: the stream from offset 8 to the end of its last block. */
    const orv_uint32_t out_end = needed - ORV_SEC_CRYPTO_WRAP_HDR < out_len ? needed - ORV_SEC_CRYPTO_WRAP_HDR : out_len;

    orv_uint8_t blk[B];
    orv_uint8_t iv[B];
    memset(iv, 0, sizeof(iv));
    c.decrypt_block(in, blk);
    {
        orv_uint32_t first = B - ORV_SEC_CRYPTO_WRAP_HDR < out_end ? B - ORV_SEC_CRYPTO_WRAP_HDR : out_end;
        memcpy(out, blk + ORV_SEC_CRYPTO_WRAP_HDR, first);
    }
    for (orv_uint32_t off = B; off < needed; off += B) {
        const orv_uint32_t pos = off - ORV_SEC_CRYPTO_WRAP_HDR;
        const orv_uint8_t *src = in + off;
        const orv_bool_t whole = pos + B <= out_end;
        orv_uint8_t *dst = whole ? out + pos : blk;
        c.decrypt_block(src, dst);
        if (cbc) {
            for (orv_uint32_t i = 0; i < B; i++)
                dst[i] ^= iv[i];
            memcpy(iv, src, B);
        }
        if (!whole && pos < out_end)
            memcpy(out + pos, blk, out_end - pos);
    }
    if (out_end > recorded)
        memset(out + recorded, 0, out_end - recorded);
    memset(blk, 0, sizeof(blk));
    *len = recorded;
    return ORV_OK;
}
