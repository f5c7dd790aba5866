/*
 * Triple-DES (encrypt-decrypt-encrypt with three DES schedules, FIPS 46-3 /
 * ANSI X9.52) and its ECB and CBC wrap algorithms (wrap algorithms 3 and 4).
 * Key length and key creation are single DES's (8-byte keys); a key is
 * prepared from three 8-byte keys or from one 24-byte key.
 */
#pragma once

#include "common/orv_types.h"
#include "sec/crypto/orv_sec_crypto_des.h"
#include "sec/orv_sec_cipher_types.h"

typedef struct orv_sec_crypto_3des_keysched_s {
    orv_sec_crypto_des_keysched_a ks1, ks2, ks3;
    orv_bool_t is_three_key;    /* always false; all three schedules are used */
} orv_sec_crypto_3des_keysched_t;
static_assert(sizeof(orv_sec_crypto_3des_keysched_t) == 388, "a Triple-DES prepared key is 388 bytes");

/* One block: mode 1 = E(k1) D(k2) E(k3); mode 2 = D(k3) E(k2) D(k1). */
void orv_sec_crypto_3des_encrypt(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                 const orv_sec_crypto_des_keysched_a key1, const orv_sec_crypto_des_keysched_a key2,
                                 const orv_sec_crypto_des_keysched_a key3, orv_sec_crypto_des_mode_t mode);

orv_status_t orv_sec_crypto_3des_init(void);
/* 10055 when stopped more often than started. */
orv_status_t orv_sec_crypto_3des_shutdown(void);
/* Three keys of >= 8 bytes or one of >= 24 (10056); other counts 10018. */
orv_status_t orv_sec_crypto_3des_setup_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys,
                                           orv_int32_t options, orv_sec_cipher_key_t *out_key);
orv_status_t orv_sec_crypto_3des_encrypt_with_mac_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                      orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                      orv_uint32_t mac_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_3des_encrypt_with_mac_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                      orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                      orv_uint32_t mac_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_3des_encrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t in_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_3des_encrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t in_len, orv_uint8_t *out_buf);
orv_status_t orv_sec_crypto_3des_decrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len);
orv_status_t orv_sec_crypto_3des_decrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len);
orv_status_t orv_sec_crypto_3des_calculate_len_ecb(orv_uint32_t data_len, orv_uint32_t *wrapped_len);
orv_status_t orv_sec_crypto_3des_calculate_len_cbc(orv_uint32_t data_len, orv_uint32_t *wrapped_len);
orv_status_t orv_sec_crypto_3des_calculate_reverse_len_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                           orv_uint32_t wrapped_len, orv_uint32_t *data_len);
orv_status_t orv_sec_crypto_3des_calculate_reverse_len_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                           orv_uint32_t wrapped_len, orv_uint32_t *data_len);
