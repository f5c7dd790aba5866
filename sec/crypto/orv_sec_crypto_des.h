/*
 * DES (FIPS 46-3) and its ECB and CBC wrap algorithms (wrap algorithms 1
 * and 2 of the cipher-suite table), with key creation and preparation.
 *
 * The 128-byte round-key schedule has a fixed layout, because the storage
 * keys and the random generator hand raw bytes to the block function as a
 * schedule: byte j of round key i holds the six bits of subkey K(i+1) that
 * meet S-box j+1, subkey bit 6j+1 in the byte's lowest bit; the two top
 * bits of every byte are ignored.
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

typedef orv_uint8_t orv_sec_crypto_des_block_a[8];

typedef struct orv_sec_crypto_des_keysched_s {
    orv_uint8_t key[8];
} orv_sec_crypto_des_keysched_s;

typedef orv_sec_crypto_des_keysched_s orv_sec_crypto_des_keysched_a[16];
static_assert(sizeof(orv_sec_crypto_des_keysched_a) == 128, "a DES schedule is 128 bytes");

typedef enum orv_sec_crypto_des_mode_e : orv_uint32_t {
    ORV_SEC_CRYPTO_DES_ENCRYPT_MODE = 1,
    ORV_SEC_CRYPTO_DES_DECRYPT_MODE = 2,
} orv_sec_crypto_des_mode_t;

#define ORV_SEC_CRYPTO_DES_KEY_LEN 8

/* The four weak and twelve semi-weak keys, odd parity, weak keys first. */
extern const orv_uint8_t orv_sec_crypto_des_weak_keys[16][8];

/* The schedule in the form the rounds use: per round, the key bits of the
 * even and of the odd S-boxes packed in one word each. */
typedef struct orv_sec_crypto_des_rounds_s {
    orv_uint32_t k[32];
} orv_sec_crypto_des_rounds_t;

void orv_sec_crypto_des_rounds_from_sched(const orv_sec_crypto_des_keysched_a sched,
                                          orv_sec_crypto_des_rounds_t *rounds);
/* The 16 rounds on the two halves (in the bit order of the internal
 * permutations); decryption walks the schedule backwards. */
void orv_sec_crypto_des_encrypt_base(const orv_sec_crypto_des_rounds_t *rounds, orv_bool_t decrypt,
                                     orv_uint32_t *left, orv_uint32_t *right);
/* Initial and final permutations between a block and the two halves. */
void orv_sec_crypto_des_initial_perm(const orv_uint8_t *block, orv_uint32_t *left, orv_uint32_t *right);
void orv_sec_crypto_des_final_perm(orv_uint32_t left, orv_uint32_t right, orv_uint8_t *block);

/* One block; in and out may be the same. */
void orv_sec_crypto_des_encrypt(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                const orv_sec_crypto_des_keysched_a key, orv_sec_crypto_des_mode_t mode);
/* ORs the schedule of an 8-byte key (parity bits ignored) into a zeroed schedule. */
void orv_sec_crypto_des_setup_key_base(const orv_uint8_t *key, orv_sec_crypto_des_keysched_a key_sched);
orv_bool_t orv_sec_crypto_des_is_weak_key(const orv_uint8_t *key);

/* Wrap-table functions; `key` is the prepared form (the 128-byte schedule). */
orv_status_t orv_sec_crypto_des_init(void);
/* 10055 when stopped more often than started. */
orv_status_t orv_sec_crypto_des_shutdown(void);
orv_status_t orv_sec_crypto_des_key_len(orv_uint32_t *len);
/* Derive (seed >= 9 bytes, else 10023) or random; never a weak key. */
orv_status_t orv_sec_crypto_des_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                             const orv_sec_buffer_t *seed);
/* Exactly one key (10018) of at least 8 bytes (10056). */
orv_status_t orv_sec_crypto_des_setup_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys,
                                          orv_int32_t options, orv_sec_cipher_key_t *out_key);
orv_status_t orv_sec_crypto_des_encrypt_with_mac_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                     orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                     orv_uint32_t mac_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_des_encrypt_with_mac_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                     orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                     orv_uint32_t mac_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_des_encrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t in_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_des_encrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t in_len, orv_uint8_t *out_buf);
/* *len: in the wrapped length, out the recorded length; out_len bounds every write. */
orv_status_t orv_sec_crypto_des_decrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len);
orv_status_t orv_sec_crypto_des_decrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len);
orv_status_t orv_sec_crypto_des_calculate_len_ecb(orv_uint32_t data_len, orv_uint32_t *wrapped_len);
orv_status_t orv_sec_crypto_des_calculate_len_cbc(orv_uint32_t data_len, orv_uint32_t *wrapped_len);
orv_status_t orv_sec_crypto_des_calculate_reverse_len_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                          orv_uint32_t wrapped_len, orv_uint32_t *data_len);
orv_status_t orv_sec_crypto_des_calculate_reverse_len_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                          orv_uint32_t wrapped_len, orv_uint32_t *data_len);

/* Key creation shared by the block ciphers: derive mode needs a seed of at
 * least key_len + 1 bytes (10023); random mode draws every key byte from
 * the random generator and folds an optional seed in. */
orv_status_t orv_sec_crypto_block_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                               const orv_sec_buffer_t *seed, orv_uint32_t key_len);
