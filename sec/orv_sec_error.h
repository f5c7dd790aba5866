/*
 * Status codes of the security layer (10000-10049, "orv_sec: ") and of the
 * cryptographic library (10050-10064, "orv_sec_crypto: ") that this code
 * returns. Their texts live in the common status table.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_status_t {
    ORV_SEC_ERR_UNSUPPORTED = 10009,        /* also: a cipher suite byte with no table entry */
    ORV_SEC_ERR_BUF_SIZE = 10016,
    ORV_SEC_ERR_BAD_SIGNATURE = 10017,
    ORV_SEC_ERR_INVALID_ARGS = 10018,
    ORV_SEC_ERR_CIPHER_NOT_INITTED = 10019,
    ORV_SEC_ERR_KEY_CREATION_MODE = 10022,
    ORV_SEC_ERR_KEY_SEED = 10023,

    ORV_SEC_CRYPTO_ERR_AES_CONFIG = 10050,
    ORV_SEC_CRYPTO_ERR_AES_KEY_LEN = 10051,
    ORV_SEC_CRYPTO_ERR_AES_MODE = 10052,
    ORV_SEC_CRYPTO_ERR_AES_SHUTDOWN = 10053,
    ORV_SEC_CRYPTO_ERR_DES_SHUTDOWN = 10055,
    ORV_SEC_CRYPTO_ERR_DES_KEY_LEN = 10056,
    ORV_SEC_CRYPTO_ERR_MD5_NOT_FINISHED = 10058,
    ORV_SEC_CRYPTO_ERR_MD5_CONTEXT = 10059,
    ORV_SEC_CRYPTO_ERR_MD5_SHUTDOWN = 10060,
    ORV_SEC_CRYPTO_ERR_MD5_KEY_LEN = 10061,
    ORV_SEC_CRYPTO_ERR_RAND_SEED = 10062,
    ORV_SEC_CRYPTO_ERR_SHA1_SHUTDOWN = 10063,
    ORV_SEC_CRYPTO_ERR_SHA1_KEY_LEN = 10064,
};
