/*
 * Manager security permissions: one rule per operation type of the
 * manager services saying which callers may run it (manager kinds by
 * their identity, or rights the caller holds), two configuration keys
 * that relax or tighten chown, and a second flags word per rule that
 * services read through the two flag accessors. Checks read the rules
 * without a lock, each word whole; configuration parses take the lock.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_rm_configdb_list_s orv_rm_configdb_list_t;

#define ORV_MGR_SEC_PERM_OP_COUNT 222
/* Rights bit that opens an operation to every caller. */
#define ORV_MGR_SEC_PERM_RIGHTS_ANYONE 0x8u
/* Allowed-kinds bit that allows every manager. */
#define ORV_MGR_SEC_PERM_KIND_ANY 19u

typedef struct orv_mgr_sec_perm_op_s {
    orv_uint32_t op_type;
    orv_uint64_t allowed_kinds; /* bit k: manager ids of kind k */
    orv_uint32_t rights;
    orv_uint32_t flags2;
} orv_mgr_sec_perm_op_t;

extern orv_bool_t orv_mgr_sec_perm_is_initted;

/* Fills the table from the built-in rules; the list's shutdown clears it. */
orv_status_t orv_mgr_sec_perm_init(orv_shutdown_list_t *sl);
/* 2 before the start; else 0 and *allowed. The identity, when null, is the
 * RPC request's caller (request may be null too). */
orv_status_t orv_mgr_sec_perm_check(orv_uint32_t op_type, orv_rpc_request_t *rpc_req, const orv_identity_t *identity,
                                    orv_uint32_t rights, orv_bool_t *allowed);
/* The rule's rights, 0 for an operation open to everyone. */
orv_uint32_t orv_mgr_sec_perm_rights_get(orv_uint32_t op_type);
/* Bit 0 of the rule's second flags. */
orv_uint32_t orv_mgr_sec_perm_flags2_bit0_get(orv_uint32_t op_type);
/* False when bit 1 of the second flags is clear (*value untouched); else
 * true and *value 1 when bit 2 is clear, 0 when it is set. */
orv_bool_t orv_mgr_sec_perm_flags2_bit1_get(orv_uint32_t op_type, orv_uint32_t *value);
/* The two keys' entries, named, ready to ask the configuration database;
 * the realm-manager client's failure is returned. */
orv_status_t orv_mgr_sec_perm_config_keys_get(orv_rm_configdb_list_t **list_out);
/* Applies the two keys from a reply of that serial (a serial not above
 * the last one parsed changes nothing). */
void orv_mgr_sec_perm_config_parse(const orv_rm_configdb_list_t *entries, orv_uint32_t serial_high,
                                   orv_uint32_t serial_low);
