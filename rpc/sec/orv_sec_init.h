/*
 * The RPC security module: its start and stop (the common layer pattern),
 * the process's binary type, which decides the protocol it offers as a
 * client and the protocols it serves, and the objects the module owns for
 * the context and protocol code (freelists, context tables, server
 * statistics, the periodic context clean).
 *
 * Invariants:
 * - the binary type is set once per start cycle (the first type set wins)
 *   and cannot change while the module runs; a failed start or the last
 *   stop clears it, so the caller sets it again before the next start;
 * - the client freelists and the client context table exist only when the
 *   process has a client protocol; the server table always exists.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef orv_uint32_t orv_sec_binary_type_t;
enum : orv_sec_binary_type_t {
    ORV_SEC_BINARY_NO_SEC = 0,
    ORV_SEC_BINARY_UNIX_CLIENT = 1,
    ORV_SEC_BINARY_WIN32_CLIENT = 2,
    ORV_SEC_BINARY_MANAGER = 3,
    ORV_SEC_BINARY_GW_CLIENT = 4,
    ORV_SEC_BINARY_BLADE = 5,
    ORV_SEC_BINARY_GENERIC_CLIENT = 6, /* stored as UNIX_CLIENT */
    ORV_SEC_BINARY_FIELD_TOOL = 7,
    ORV_SEC_BINARY_MAX = 8,
};

extern orv_sec_binary_type_t orv_sec_binary_type;
extern orv_bool_t binary_type_set;

/* Guards the protocol versions in use of the security protocols. */
extern orv_spinlock_t orv_sec_rpc_downgrade_lock;

/* Records type the first time (GENERIC_CLIENT as UNIX_CLIENT); later calls
 * change nothing and return 0. 10004 for a type above 8. */
orv_status_t orv_sec_set_binary_type(orv_sec_binary_type_t type);

/* Counted start and stop. The first start needs a binary type (10027);
 * WIN32_CLIENT and MAX fail it with 10004. */
orv_status_t orv_sec_init(void);
void orv_sec_shutdown(void);
orv_status_t orv_sec_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_sec_shutdown_auto(void *ignored);
orv_bool_t orv_sec_check_initted(void);
orv_status_t orv_sec_real_init(void);
void orv_sec_real_shutdown(void);

/* The periodic context clean (every 900 seconds): the server scan, then the
 * client scan. */
inline constexpr orv_uint32_t ORV_SEC_CTX_CLEAN_SECS = 900;
