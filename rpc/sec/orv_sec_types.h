/*
 * The security records that the RPC request record carries: the protocol
 * and flag words, the per-request authenticator, and the continuation
 * that resumes a request whose security context was being established.
 * Kept apart from rpc/sec/orv_sec_rpc.h so the request record can embed
 * them without seeing the rest of the security layer.
 *
 * Invariant: an authenticator holds one reference on its credentials from
 * orv_sec_cl_get_authn_pre until orv_sec_destroy_authn.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_sec_package_s orv_sec_package_t;
typedef struct orv_sec_creds_s orv_sec_creds_t;

typedef orv_uint32_t orv_sec_prot_t;
enum : orv_sec_prot_t {
    ORV_SEC_PROT_NONE = 0,
    ORV_SEC_PROT_LOOPBACK = 1,
    ORV_SEC_PROT_DIRECT_RPC = ORV_SEC_PROT_LOOPBACK,
    ORV_SEC_PROT_NT_USER_AUTHN = 2,
    ORV_SEC_PROT_NFS_AUTH_SYS = 3,
    ORV_SEC_PROT_NOKRB5 = 4,
    ORV_SEC_PROT_MAX = 5,
};

/* Bits 0-3: a security level (higher is stronger); the others are option
 * bits this layer only combines and carries. */
typedef orv_uint32_t orv_sec_flags_t;
inline constexpr orv_sec_flags_t ORV_SEC_FLAGS_LEVEL_MASK = 0xF;

inline constexpr orv_uint32_t ORV_SEC_AUTHN_DATA_MAX = 32;

typedef struct orv_sec_authn_s {
    orv_sec_package_t *package_p;
    orv_sec_creds_t *creds_p; /* one reference held */
    orv_identity_t *target_id_p; /* null or &target_id */
    orv_identity_t target_id;
    orv_timespec_t *timeout_p; /* null or &timeout */
    orv_timespec_t timeout;
    orv_uint32_t sec_flags;
    orv_uint64_t session_id;
    orv_uint32_t authn_data_len;
    orv_uint8_t authn_data_buf[ORV_SEC_AUTHN_DATA_MAX];
    orv_sec_key_t session_key;
} orv_sec_authn_t;

/* Resumes a client request after its security context step: called with
 * the RPC lock held, which it releases (the client engine's continuation
 * resumes the engine, which ends an asynchronous call without it). */
typedef void (*orv_sec_generic_cb_t)(orv_status_t status, orv_rpc_request_t *request);
