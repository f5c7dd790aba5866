/*
 * The cipher-suite module: the two algorithm tables through which every
 * cryptographic operation dispatches (sign algorithm = the suite's low
 * byte, wrap algorithm = its second byte), the null algorithm, key creation
 * and preparation, the storage-key operations, and the start and stop of
 * the whole library (the algorithm modules and the random generator start
 * and stop with it).
 *
 * The tables are written only while the module starts and stops and are
 * read without a lock in between. A suite byte with no table entry is
 * refused with 10009; an operation while the module is stopped with 10019.
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

typedef struct orv_sec_sign_algorithm_table_entry_s {
    orv_status_t (*init_fn)(void);
    orv_status_t (*shutdown_fn)(void);
    orv_status_t (*get_hash_fn)(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                                orv_uint8_t *out_buf);
    orv_status_t (*len_fn)(orv_uint32_t data_len, orv_uint32_t *mac_len);
    orv_status_t (*reverse_len_fn)(orv_uint32_t signed_len, orv_uint32_t *data_len);
    orv_status_t (*get_new_key_fn)(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                   const orv_sec_buffer_t *seed);
    orv_status_t (*setup_key_fn)(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key, orv_uint8_t *key_buf);
} orv_sec_sign_algorithm_table_entry_t;

typedef struct orv_sec_wrap_algorithm_table_entry_s {
    orv_status_t (*init_fn)(void);
    orv_status_t (*shutdown_fn)(void);
    orv_status_t (*encrypt_fn)(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                               orv_uint8_t *out_buf);
    orv_status_t (*encrypt_with_mac_fn)(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t in_len,
                                        const orv_uint8_t *mac_buf, orv_uint32_t mac_len, orv_uint8_t *out_buf);
    /* *len: in the wrapped length, out the decoded length; never writes
     * at or past out_buf + out_len. */
    orv_status_t (*decrypt_fn)(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t *len,
                               orv_uint8_t *out_buf, orv_uint32_t out_len);
    orv_status_t (*len_fn)(orv_uint32_t data_len, orv_uint32_t *wrapped_len);
    orv_status_t (*reverse_len_fn)(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf, orv_uint32_t wrapped_len,
                                   orv_uint32_t *data_len);
    orv_status_t (*key_len_fn)(orv_uint32_t *len);
    orv_status_t (*get_new_key_fn)(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                   const orv_sec_buffer_t *seed);
    orv_status_t (*setup_key_fn)(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys, orv_int32_t options,
                                 orv_sec_cipher_key_t *out_key);
} orv_sec_wrap_algorithm_table_entry_t;

/* MAC length of each sign algorithm (0, 20, 16), set at start. */
extern orv_uint32_t orv_sec_sign_length[ORV_SEC_SIGN_ALGO_LAST];
/* Enables the log line of a refused orv_sec_setup_wrap_key. */
extern orv_bool_t orv_sec_cipher_debug;
/* The null algorithm's placeholder key bytes; never read as key material. */
extern orv_uint8_t orv_sec_cipher_dummy_buf[11];

/* The 256-byte storage key (the storage types declare the same array type). */
typedef orv_uint8_t orv_stor_key_t[256];

/* Layer pattern; the first start builds the tables and starts the
 * algorithm modules and the random generator. */
orv_status_t orv_sec_cipher_suite_table_init(void);
void orv_sec_cipher_suite_table_shutdown(void);
orv_bool_t orv_sec_cipher_suite_table_check_initted(void);
/* Starts the layer and registers orv_sec_cipher_suite_table_shutdown_auto on sl. */
orv_status_t orv_sec_cipher_suite_table_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_sec_cipher_suite_table_shutdown_auto(void *ignored);
/* Creates the module lock; run once by the layer's first init,
 * check_initted or shutdown. */
void orv_sec_cipher_suite_table_module_lock__init_once_proc(void);

/* Table look-ups: 10019 while stopped, 10009 for a byte with no entry. */
orv_status_t orv_sec_cipher_sign_entry(orv_uint32_t cipher_suite, const orv_sec_sign_algorithm_table_entry_t **entry);
orv_status_t orv_sec_cipher_wrap_entry(orv_uint32_t cipher_suite, const orv_sec_wrap_algorithm_table_entry_t **entry);

/* 0, 8 or 32 (0 also for a suite with no wrap entry). */
orv_uint32_t orv_sec_get_wrap_key_len(orv_uint32_t cipher_suite);
/* 20 for SHA-1, 16 for MD5, otherwise 0. */
orv_uint32_t orv_sec_get_sign_key_len(orv_uint32_t cipher_suite);

/* Raw key bytes into key->key (whose buf and len the caller set to its
 * storage and capacity); key->sys_depend = cipher_suite. */
orv_status_t orv_sec_get_new_key(orv_uint32_t cipher_suite, orv_sec_key_creation_mode_t mode, orv_sec_key_t *key,
                                 orv_bool_t is_sign_key, const orv_sec_buffer_t *seed);
/* Creates (20-byte scratch) and prepares a sign key in one step. */
orv_status_t orv_sec_get_and_setup_new_sign_key(orv_uint32_t cipher_suite, orv_sec_key_creation_mode_t mode,
                                                orv_sec_cipher_key_t *out_key, const orv_sec_buffer_t *seed);
orv_status_t orv_sec_setup_sign_key(const orv_sec_key_t *in_key, orv_sec_cipher_key_t *out_key);
/* 10018 for a missing key or count; options matter only to Rijndael
 * (bit 0 encryption, bit 1 decryption). */
orv_status_t orv_sec_setup_wrap_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys, orv_int32_t options,
                                    orv_sec_cipher_key_t *out_key);

/* Encrypt/decrypt a storage key in place under another 256-byte key whose
 * first 128 bytes serve directly as a DES schedule (DES CBC); the first
 * 248 bytes are kept, the last 8 come back as zero. */
orv_status_t orv_sec_key_encrypt(orv_stor_key_t *in_key, const orv_stor_key_t *cap_key);
orv_status_t orv_sec_key_decrypt(orv_stor_key_t *in_key, const orv_stor_key_t *cap_key);
/* One error-priority line with the prefix; no byte of the key is logged. */
orv_status_t orv_sec_log_key(const char *prefix_msg_p, const orv_stor_key_t *key_p);
