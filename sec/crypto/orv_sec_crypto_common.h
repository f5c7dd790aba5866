/*
 * Small pieces every algorithm module of the cryptographic library shares:
 * big- and little-endian word access, the start/stop reference count of an
 * algorithm module, and the seed fold of key derivation. The counts are
 * plain integers: modules are started and stopped only by the cipher-suite
 * table under its module lock.
 */
#pragma once

#include <string.h>

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

static inline orv_uint32_t orv_sec_crypto_load_be32(const orv_uint8_t *p)
{
    return ((orv_uint32_t)p[0] << 24) | ((orv_uint32_t)p[1] << 16) | ((orv_uint32_t)p[2] << 8) | p[3];
}

static inline void orv_sec_crypto_store_be32(orv_uint8_t *p, orv_uint32_t v)
{
    p[0] = (orv_uint8_t)(v >> 24);
    p[1] = (orv_uint8_t)(v >> 16);
    p[2] = (orv_uint8_t)(v >> 8);
    p[3] = (orv_uint8_t)v;
}

static inline orv_uint32_t orv_sec_crypto_load_le32(const orv_uint8_t *p)
{
    return (orv_uint32_t)p[0] | ((orv_uint32_t)p[1] << 8) | ((orv_uint32_t)p[2] << 16) | ((orv_uint32_t)p[3] << 24);
}

static inline void orv_sec_crypto_store_le32(orv_uint8_t *p, orv_uint32_t v)
{
    p[0] = (orv_uint8_t)v;
    p[1] = (orv_uint8_t)(v >> 8);
    p[2] = (orv_uint8_t)(v >> 16);
    p[3] = (orv_uint8_t)(v >> 24);
}

static inline orv_uint32_t orv_sec_crypto_rotl32(orv_uint32_t v, unsigned n)
{
    return (v << (n & 31)) | (v >> ((32 - n) & 31));
}

static inline orv_uint32_t orv_sec_crypto_rotr32(orv_uint32_t v, unsigned n)
{
    return (v >> (n & 31)) | (v << ((32 - n) & 31));
}

/* Clears key material; kept even where the memory goes out of use next,
 * where a plain memset is a dead store the compiler drops. */
static inline void orv_sec_crypto_wipe(void *p, size_t n)
{
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

/* Start/stop count of one algorithm module. A negative count (stopped more
 * often than started) is reset by the next start. */
typedef struct orv_sec_crypto_module_count_s {
    orv_int32_t refcount;
} orv_sec_crypto_module_count_t;

/* Counts one start; always succeeds (the modules keep no resources). */
orv_status_t orv_sec_crypto_module_start(orv_sec_crypto_module_count_t *mod);
/* Counts one stop; `underflow_status` when the module was not started. */
orv_status_t orv_sec_crypto_module_stop(orv_sec_crypto_module_count_t *mod, orv_status_t underflow_status);

/* Key derivation's seed fold: for every seed byte i, the low 8 bits of
 * (byte << 8 * (i mod 4)) are XORed into key byte i mod key_len, so only
 * seed bytes at multiples of 4 change the key. Kept exactly so because
 * peers derive the same keys from the same seeds. */
void orv_sec_crypto_seed_fold(orv_uint8_t *key, orv_uint32_t key_len, const orv_sec_buffer_t *seed);

/* True when the seed is present, has bytes, and holds at least min_len. */
orv_bool_t orv_sec_crypto_seed_usable(const orv_sec_buffer_t *seed, orv_int32_t min_len);

/* Constant-time comparison of two byte strings: true when equal. */
orv_bool_t orv_sec_crypto_mem_equal(const void *a, const void *b, size_t len);

/* The parts of sign-key handling that MD5 and SHA-1 share; mac_len is 16
 * or 20 and the statuses are the algorithm's own. */
orv_status_t orv_sec_crypto_sign_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                              const orv_sec_buffer_t *seed, orv_uint32_t mac_len);
orv_status_t orv_sec_crypto_sign_setup_key(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key,
                                           orv_uint8_t *key_buf, orv_uint32_t mac_len, orv_status_t key_len_status);
orv_status_t orv_sec_crypto_sign_reverse_len(orv_uint32_t signed_len, orv_uint32_t *data_len, orv_uint32_t mac_len);
