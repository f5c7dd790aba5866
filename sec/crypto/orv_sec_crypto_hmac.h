/*
 * Keyed MAC (HMAC with a 64-byte block) over a digest, shared by MD5 and
 * SHA-1. A key longer than the block is first replaced by its digest, so no
 * key length can overrun the pads. The digest type D provides ctx_t,
 * DIGEST_LEN, and init/update/final returning orv_status_t.
 */
#pragma once

#include <string.h>

#include "common/orv_types.h"
#include "sec/crypto/orv_sec_crypto_common.h"

constexpr size_t ORV_SEC_CRYPTO_HMAC_BLOCK = 64;

/* The two passes; tk, inner and pad are the caller's, which wipes them. */
template <class D>
orv_status_t orv_sec_crypto_hmac_passes(typename D::ctx_t *ctx, const orv_uint8_t *key, size_t key_len,
                                        const orv_uint8_t *in, size_t in_len, orv_uint8_t *out,
                                        orv_uint8_t (&tk)[D::DIGEST_LEN], orv_uint8_t (&inner)[D::DIGEST_LEN],
                                        orv_uint8_t (&pad)[ORV_SEC_CRYPTO_HMAC_BLOCK])
{
    orv_status_t status;
    if (key_len > ORV_SEC_CRYPTO_HMAC_BLOCK) {
        if ((status = D::init(ctx)) != ORV_OK || (status = D::update(ctx, key, key_len)) != ORV_OK ||
            (status = D::final(ctx, tk)) != ORV_OK)
            return status;
        key = tk;
        key_len = D::DIGEST_LEN;
    }
    memset(pad, 0, sizeof(pad));
    memcpy(pad, key, key_len);
    for (size_t i = 0; i < sizeof(pad); i++)
        pad[i] ^= 0x36;
    if ((status = D::init(ctx)) != ORV_OK || (status = D::update(ctx, pad, sizeof(pad))) != ORV_OK ||
        (status = D::update(ctx, in, in_len)) != ORV_OK || (status = D::final(ctx, inner)) != ORV_OK)
        return status;
    for (size_t i = 0; i < sizeof(pad); i++)
        pad[i] ^= 0x36 ^ 0x5C;
    if ((status = D::init(ctx)) != ORV_OK || (status = D::update(ctx, pad, sizeof(pad))) != ORV_OK ||
        (status = D::update(ctx, inner, sizeof(inner))) != ORV_OK || (status = D::final(ctx, out)) != ORV_OK)
        return status;
    return ORV_OK;
}

/* The working context is the caller's to clear. */
template <class D>
orv_status_t orv_sec_crypto_hmac(typename D::ctx_t *ctx, const orv_uint8_t *key, size_t key_len,
                                 const orv_uint8_t *in, size_t in_len, orv_uint8_t *out)
{
    orv_uint8_t tk[D::DIGEST_LEN];
    orv_uint8_t inner[D::DIGEST_LEN];
    orv_uint8_t pad[ORV_SEC_CRYPTO_HMAC_BLOCK];
    orv_status_t status = orv_sec_crypto_hmac_passes<D>(ctx, key, key_len, in, in_len, out, tk, inner, pad);
    /* Key-derived material does not outlive the call, whichever step
     * ended it. */
    orv_sec_crypto_wipe(pad, sizeof(pad));
    orv_sec_crypto_wipe(tk, sizeof(tk));
    orv_sec_crypto_wipe(inner, sizeof(inner));
    return status;
}
