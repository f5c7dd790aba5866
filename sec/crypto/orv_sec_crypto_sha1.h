/*
 * SHA-1 (FIPS 180-1) and HMAC-SHA1: the sign algorithm 1 of the
 * cipher-suite table. An empty key (length 0 or less) gives the plain
 * digest; a key gives the keyed MAC. MACs are 20 bytes; a prepared key is
 * its raw bytes (at least 20).
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

#define ORV_SEC_CRYPTO_SHA1_LEN 20

typedef struct orv_sec_crypto_sha1_temp_vars_s {
    orv_uint8_t *key;
    orv_uint32_t lk;
    orv_uint8_t *d;
    orv_uint32_t ld;
    orv_uint8_t *out;
    orv_uint8_t k_ipad[65];
    orv_uint8_t k_opad[65];
    orv_uint8_t tk[20];
    orv_uint32_t X[16];
} orv_sec_crypto_sha1_temp_vars_t;

typedef struct orv_sec_crypto_sha1_context_s {
    orv_uint32_t state[5];
    orv_uint32_t count[2];      /* message length in bits, low word first */
    orv_uint8_t buffer[64];
    orv_uint32_t data[16];      /* the block being filled, as bytes */
    orv_int32_t num;            /* bytes held in data */
    orv_sec_crypto_sha1_temp_vars_t vars;
    struct orv_sec_crypto_sha1_context_s *next;
} orv_sec_crypto_sha1_context_t;
static_assert(sizeof(orv_sec_crypto_sha1_context_t) == 424, "SHA-1 working context is 424 bytes");

void orv_sec_crypto_sha1_initial_phase(orv_sec_crypto_sha1_context_t *ctx);
void orv_sec_crypto_sha1_update_phase(orv_sec_crypto_sha1_context_t *ctx, const orv_uint8_t *data, size_t len);
/* Pads, finishes and writes the 20-byte digest. */
void orv_sec_crypto_sha1_final_phase(orv_sec_crypto_sha1_context_t *ctx, orv_uint8_t *digest);
/* Compression of num consecutive 64-byte blocks at W into the chaining value. */
void orv_sec_crypto_sha1_block(orv_sec_crypto_sha1_context_t *ctx, const orv_uint8_t *W, size_t num);

/* The three phases as the keyed MAC's digest (orv_sec_crypto_hmac). */
struct orv_sec_crypto_sha1_digest {
    typedef orv_sec_crypto_sha1_context_t ctx_t;
    static constexpr size_t DIGEST_LEN = ORV_SEC_CRYPTO_SHA1_LEN;
    static orv_status_t init(ctx_t *ctx)
    {
        orv_sec_crypto_sha1_initial_phase(ctx);
        return ORV_OK;
    }
    static orv_status_t update(ctx_t *ctx, const orv_uint8_t *p, size_t n)
    {
        orv_sec_crypto_sha1_update_phase(ctx, p, n);
        return ORV_OK;
    }
    static orv_status_t final(ctx_t *ctx, orv_uint8_t *out)
    {
        orv_sec_crypto_sha1_final_phase(ctx, out);
        return ORV_OK;
    }
};

/* Sign-table functions (contracts as for MD5, with 20-byte MACs and keys). */
orv_status_t orv_sec_crypto_sha1_init(void);
/* 10063 when stopped more often than started. */
orv_status_t orv_sec_crypto_sha1_shutdown(void);
orv_status_t orv_sec_crypto_sha1_get_hash(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                          orv_uint32_t in_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_sha1_calculate_len(orv_uint32_t data_len, orv_uint32_t *mac_len);
orv_status_t orv_sec_crypto_sha1_calculate_reverse_len(orv_uint32_t signed_len, orv_uint32_t *data_len);
orv_status_t orv_sec_crypto_sha1_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                              const orv_sec_buffer_t *seed);
/* 10064 for a key shorter than 20 bytes. */
orv_status_t orv_sec_crypto_sha1_setup_key(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key,
                                           orv_uint8_t *key_buf);
