/*
 * Rijndael with a 256-bit block and a 256-bit key (called AES throughout
 * the system; it is not the 128-bit-block AES), 14 rounds, and its wrap
 * algorithm (wrap algorithm 5: every 32-byte block alone). A prepared key
 * is a whole 1048-byte context holding the encryption round keys and, when
 * prepared for decryption, those of the equivalent inverse cipher.
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

typedef enum orv_sec_crypto_aes_mode_e : orv_uint32_t {
    ORV_SEC_CRYPTO_AES_ENCRYPT_MODE = 1,
    ORV_SEC_CRYPTO_AES_DECRYPT_MODE = 2,
    ORV_SEC_CRYPTO_AES_ENCRYPT_DECRYPT_MODE = 3,
} orv_sec_crypto_aes_mode_t;

typedef enum orv_sec_crypto_aes_constant_e : orv_uint32_t {
    ORV_SEC_CRYPTO_AES_NUM_ROWS = 4,
    ORV_SEC_CRYPTO_AES_MAX_COLUMNS = 8,
    ORV_SEC_CRYPTO_AES_NUM_COLUMNS = 8,
    ORV_SEC_CRYPTO_AES_SHIFT_ROW0 = 0,
    ORV_SEC_CRYPTO_AES_SHIFT_ROW1 = 1,
    ORV_SEC_CRYPTO_AES_SHIFT_ROW2 = 3,
    ORV_SEC_CRYPTO_AES_SHIFT_ROW3 = 4,
} orv_sec_crypto_aes_constant_t;

#define ORV_SEC_CRYPTO_AES_BLOCK_LEN 32
#define ORV_SEC_CRYPTO_AES_KEY_LEN 32

typedef struct orv_sec_crypto_aes_context_s {
    orv_uint32_t num_key;       /* key length in 32-bit words: 8 */
    orv_uint32_t num_round;     /* 14 */
    orv_uint32_t e_key[128];
    orv_uint32_t d_key[128];
    orv_uint8_t mode;           /* the options bits the key was prepared with */
    struct orv_sec_crypto_aes_context_s *next;
} orv_sec_crypto_aes_context_t;
static_assert(sizeof(orv_sec_crypto_aes_context_t) == 1048, "a Rijndael prepared key is 1048 bytes");

/* One 32-byte block; 10052 when the context was not prepared for the direction. */
orv_status_t orv_sec_crypto_aes_encrypt_base(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                             const orv_sec_crypto_aes_context_t *ctx);
orv_status_t orv_sec_crypto_aes_decrypt_base(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                             const orv_sec_crypto_aes_context_t *ctx);

orv_status_t orv_sec_crypto_aes_init(void);
/* 10053 when stopped more often than started. */
orv_status_t orv_sec_crypto_aes_shutdown(void);
orv_status_t orv_sec_crypto_aes_key_len(orv_uint32_t *len);
/* Derive (seed >= 33 bytes, else 10023) or random. */
orv_status_t orv_sec_crypto_aes_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                             const orv_sec_buffer_t *seed);
/* One key (10018) of >= 32 bytes (10051); options bit 0 encrypt, bit 1
 * decrypt (neither: 10052). */
orv_status_t orv_sec_crypto_aes_setup_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys,
                                          orv_int32_t options, orv_sec_cipher_key_t *out_key);
orv_status_t orv_sec_crypto_aes_encrypt_with_mac(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                 orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                 orv_uint32_t mac_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_aes_encrypt(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                                        orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_aes_decrypt(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t *len,
                                        orv_uint8_t *out_buf, orv_uint32_t out_len);
orv_status_t orv_sec_crypto_aes_calculate_len(orv_uint32_t data_len, orv_uint32_t *wrapped_len);
orv_status_t orv_sec_crypto_aes_calculate_reverse_len(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                      orv_uint32_t wrapped_len, orv_uint32_t *data_len);
