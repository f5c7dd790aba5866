/*
 * MD5 (RFC 1321) and HMAC-MD5: the sign algorithm 2 of the cipher-suite
 * table. An empty key (length 0 or less) gives the plain digest; a key
 * gives the keyed MAC. MACs are 16 bytes; a prepared key is its raw bytes
 * (at least 16).
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

#define ORV_SEC_CRYPTO_MD5_LEN 16

typedef enum orv_sec_crypto_md5_state_e : orv_uint32_t {
    ORV_SEC_CRYPTO_MD5_STATE__UNINIT = 0,
    ORV_SEC_CRYPTO_MD5_STATE__INITTED = 1,
    ORV_SEC_CRYPTO_MD5_STATE__INCOMPLETE = 2,
    ORV_SEC_CRYPTO_MD5_STATE__FINISHED = 3,
} orv_sec_crypto_md5_state_t;

typedef struct orv_sec_crypto_md5_context_s {
    orv_uint32_t digest[4];
    orv_uint32_t countLo, countHi;  /* message length in bits */
    orv_uint32_t data[16];          /* the block being filled, as bytes */
    orv_sec_crypto_md5_state_t state;
    struct orv_sec_crypto_md5_context_s *next;
} orv_sec_crypto_md5_context_t;
static_assert(sizeof(orv_sec_crypto_md5_context_t) == 104, "MD5 working context is 104 bytes");

orv_status_t orv_sec_crypto_md5_initial_phase(orv_sec_crypto_md5_context_t *ctx);
/* 10059 when the context was never initialised. */
orv_status_t orv_sec_crypto_md5_update_phase(orv_sec_crypto_md5_context_t *ctx, const orv_uint8_t *buffer,
                                             size_t buf_len);
/* Pads and finishes; the digest is then ctx->digest as little-endian words. */
orv_status_t orv_sec_crypto_md5_final_phase(orv_sec_crypto_md5_context_t *ctx);
/* Compression of one 64-byte block into the chaining value. */
void orv_sec_crypto_md5_transformation(orv_uint32_t digest[4], const orv_uint8_t *block);

/* Sign-table functions. */
orv_status_t orv_sec_crypto_md5_init(void);
/* 10060 when stopped more often than started. */
orv_status_t orv_sec_crypto_md5_shutdown(void);
/* The MAC (or plain digest for an empty key) of in_len bytes into 16 bytes at out_buf. */
orv_status_t orv_sec_crypto_md5_get_hash(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                                         orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_md5_calculate_len(orv_uint32_t data_len, orv_uint32_t *mac_len);
/* 10017 when the signed length is shorter than the MAC. */
orv_status_t orv_sec_crypto_md5_calculate_reverse_len(orv_uint32_t signed_len, orv_uint32_t *data_len);
/* Derive mode only (10022 otherwise); capacity key_out->len >= 16 (10016); seed >= 16 bytes (10023). */
orv_status_t orv_sec_crypto_md5_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                             const orv_sec_buffer_t *seed);
/* Copies a key of at least 16 bytes (10061) into key_buf and describes it in out_key. */
orv_status_t orv_sec_crypto_md5_setup_key(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key,
                                          orv_uint8_t *key_buf);
