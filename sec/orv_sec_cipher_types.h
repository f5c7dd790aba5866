/*
 * The vocabulary shared by the cipher-suite tables and the algorithms:
 * cipher suites (wrap algorithm x 256 + sign algorithm; only the two low
 * bytes carry meaning), algorithm numbers, key creation modes, byte buffers
 * and the raw and prepared key records. Buffers never own their bytes;
 * keys are plain records owned by their callers.
 */
#pragma once

#include "common/orv_types.h"

typedef enum orv_sec_ciper_e : orv_uint32_t {
    ORV_SEC_CIPHER_NONE = 0,
    ORV_SEC_CIPHER_NONE_SHA1 = 1,
    ORV_SEC_CIPHER_NONE_MD5 = 2,
    ORV_SEC_CIPHER_DESECB_NONE = 256,
    ORV_SEC_CIPHER_DESECB_SHA1 = 257,
    ORV_SEC_CIPHER_DESECB_MD5 = 258,
    ORV_SEC_CIPHER_DESCBC_NONE = 512,
    ORV_SEC_CIPHER_DESCBC_SHA1 = 513,
    ORV_SEC_CIPHER_DESCBC_MD5 = 514,
    ORV_SEC_CIPHER_3DESECB_NONE = 768,
    ORV_SEC_CIPHER_3DESECB_SHA1 = 769,
    ORV_SEC_CIPHER_3DESECB_MD5 = 770,
    ORV_SEC_CIPHER_3DESCBC_NONE = 1024,
    ORV_SEC_CIPHER_3DESCBC_SHA1 = 1025,
    ORV_SEC_CIPHER_3DESCBC_MD5 = 1026,
    ORV_SEC_CIPHER_AES_NONE = 1280,
    ORV_SEC_CIPHER_AES_SHA1 = 1281,
    ORV_SEC_CIPHER_AES_MD5 = 1282,
    ORV_SEC_CIPHER_LAST = 1283,
} orv_sec_cipher_t;

typedef enum orv_sec_wrap_algorithm_e : orv_uint32_t {
    ORV_SEC_WRAP_ALGO_NONE = 0,
    ORV_SEC_WRAP_ALGO_DESECB = 1,
    ORV_SEC_WRAP_ALGO_DESCBC = 2,
    ORV_SEC_WRAP_ALGO_3DESECB = 3,
    ORV_SEC_WRAP_ALGO_3DESCBC = 4,
    ORV_SEC_WRAP_ALGO_AES = 5,
    ORV_SEC_WRAP_ALGO_LAST = 6,
} orv_sec_wrap_algorithm_t;

typedef enum orv_sec_sign_algorithm_e : orv_uint32_t {
    ORV_SEC_SIGN_ALGO_NONE = 0,
    ORV_SEC_SIGN_ALGO_SHA1 = 1,
    ORV_SEC_SIGN_ALGO_MD5 = 2,
    ORV_SEC_SIGN_ALGO_LAST = 3,
} orv_sec_sign_algorithm_t;

static inline orv_uint32_t orv_sec_cipher_sign_algo(orv_uint32_t suite) { return suite & 0xFF; }
static inline orv_uint32_t orv_sec_cipher_wrap_algo(orv_uint32_t suite) { return (suite >> 8) & 0xFF; }

typedef enum orv_sec_key_creation_mode_e : orv_uint32_t {
    ORV_SEC_KEY_CREATE__DERIVE = 0,
    ORV_SEC_KEY_CREATE__RANDOM = 1,
    ORV_SEC_KEY_CREATE__LAST = 2,
} orv_sec_key_creation_mode_t;

typedef struct orv_sec_buffer_s {
    orv_int32_t len;
    orv_uint8_t *buf;
} orv_sec_buffer_t;

#define ORV_SEC_KEY_BUF_SIZE 1152

typedef struct orv_sec_key_s {
    struct orv_sec_key_s *psk_freelist_next;
    orv_uint32_t sys_depend;    /* the cipher suite the key was made for */
    orv_sec_buffer_t key;
    orv_uint8_t key_buf[ORV_SEC_KEY_BUF_SIZE];
} orv_sec_key_t;

typedef struct orv_sec_cipher_key_s {
    struct orv_sec_cipher_key_s *psck_freelist_next;
    orv_uint32_t cipher_suite;
    orv_sec_buffer_t key;       /* the algorithm's prepared form, normally in key_buf */
    orv_uint8_t key_buf[ORV_SEC_KEY_BUF_SIZE];
} orv_sec_cipher_key_t;

static_assert(sizeof(orv_sec_key_t) == 1184, "key records are 1184-byte freelist items");
static_assert(sizeof(orv_sec_cipher_key_t) == 1184, "key records are 1184-byte freelist items");

/* The largest MAC of any sign algorithm (SHA-1). */
#define ORV_SEC_MAX_MAC_LEN 20
