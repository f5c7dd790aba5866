/*
 * The manager RPC module: the manager's shared server bindings. It owns the
 * process's native RPC subsystem and a list of binding sets, one per
 * (port, address mode): a set holds one native server binding per local
 * address (at most ORV_RPC_MAX_ADDRS), each carrying the debug set and,
 * once installed, the manager-controller set. Callers register their
 * operation sets on every binding of a set at once; registration
 * procedures added to the module reach every present and future set.
 *
 * Invariants:
 * - orv_mgr_rpc_mutex is held over every lookup or change of the two lists
 *   and over a set's creation, the wait for addresses included; it is
 *   released before a set's bindings are deactivated at its last release.
 * - A set's refcount counts the registrations that hold it; a set whose
 *   registration failed after its creation stays listed with refcount 0.
 * - A registration record lives until its caller's shutdown list ran.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_optset_s orv_optset_t;
typedef struct orv_getopt_auto_s orv_getopt_auto_t;
typedef struct orv_net_addr_list_s orv_net_addr_list_t;
typedef struct orv_rpc_sys_s orv_rpc_sys_t;
typedef struct orv_rpc_binding_s orv_rpc_binding_t;

inline constexpr orv_uint32_t ORV_RPC_MAX_ADDRS = 16;
/* Registration types index type_count: they must stay below this. */
inline constexpr orv_uint32_t ORV_MGR_RPC_REG_TYPES = 33;
/* The longest wait for a network address, and its step. */
inline constexpr orv_uint32_t ORV_MGR_RPC_ADDR_WAIT_SECS = 1800;
inline constexpr orv_uint32_t ORV_MGR_RPC_ADDR_WAIT_STEP_SECS = 5;

enum : orv_status_t {
    ORV_MGR_E_STATE_DAMAGED = 6016,  /* "mgr: internal state is damaged" */
    ORV_MGR_RPC_E_NO_ADDRS = 6062,   /* "mgr_rpc: no addresses available for server binding" */
};

/* An operation set's registration procedure on one native binding. */
typedef orv_status_t (*orv_mgr_rpc_reg_fn_t)(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);

typedef struct orv_mgr_rpc_reg_proc_s {
    orv_mgr_rpc_reg_fn_t proc;
    orv_uint32_t count; /* callers that added this procedure */
    struct orv_mgr_rpc_reg_proc_s *next;
} orv_mgr_rpc_reg_proc_t;

typedef struct orv_mgr_rpc_svr_binding_s {
    orv_uint16_t port;     /* after the zero-port substitution */
    orv_uint32_t wildcard; /* 1: one binding on 0.0.0.0 */
    orv_net_addr_list_t *addrs; /* element i: the address binding i is bound to */
    orv_rpc_binding_t *bindings[ORV_RPC_MAX_ADDRS];
    orv_uint32_t refcount;
    orv_uint32_t type_count[ORV_MGR_RPC_REG_TYPES]; /* successful registrations per type */
    struct orv_mgr_rpc_svr_binding_s *next;
} orv_mgr_rpc_svr_binding_t;

/* A caller's registration (the caller owns it). */
typedef struct orv_mgr_rpc_opset_reg_s {
    orv_uint16_t type;              /* below ORV_MGR_RPC_REG_TYPES */
    orv_mgr_rpc_reg_fn_t register_fn;   /* or null; 2029 counts as success */
    orv_mgr_rpc_reg_fn_t deregister_fn; /* or null */
    orv_rpc_binding_t *bindings[ORV_RPC_MAX_ADDRS]; /* filled on success */
    orv_net_addr_list_t *addrs; /* the set's list, not owned */
} orv_mgr_rpc_opset_reg_t;

/* The layer pattern (common/orv_layer.h). The first start sets the
 * process's security binary type to manager, starts the net, security,
 * RPC and debug-server layers, takes the native subsystem and reads the
 * socket pool size (6016 when it is 0). */
orv_status_t orv_mgr_rpc_init(void);
void orv_mgr_rpc_shutdown(void);
void orv_mgr_rpc_shutdown_auto(void *ignored);
orv_status_t orv_mgr_rpc_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_mgr_rpc_check_initted(void);

/* The option "mgr-rpc-ipv4-zero-port" and its application. */
void orv_mgr_rpc_add_options(orv_optset_t *optset);
void orv_mgr_rpc_apply_options(const orv_getopt_auto_t *auto_opts);
/* The option's value, as last applied. */
extern orv_uint16_t orv_mgr_rpc_ipv4_zero_port;
/* The manager type's default port, used when port 0 is asked for and the
 * option is 0; the real start resets it. */
void orv_mgr_rpc_set_host_port(orv_uint16_t port);
/* The manager-controller set's registration, called on every new binding
 * (null removes it). */
void orv_mgr_rpc_set_mc_hook(orv_mgr_rpc_reg_fn_t hook);

/* Makes proc a registration procedure of every present and future set;
 * its removal goes on sl. A procedure added twice is applied once. The
 * first failure on an existing set is returned (the procedure stays). */
orv_status_t orv_mgr_rpc_add_registration_proc(orv_mgr_rpc_reg_fn_t proc, orv_shutdown_list_t *sl);
/* Finds or creates the set of (port, wildcard), registers reg's set on
 * all its bindings and fills reg; the deregistration and the release go
 * on sl. Port 0 asks for the configured port; wait allows up to 1800 s
 * for a network address (6062 after it). 7 for a type of 33 or more. */
orv_status_t orv_mgr_rpc_register_opset(orv_mgr_rpc_opset_reg_t *reg, orv_shutdown_list_t *sl, orv_uint16_t port,
                                        orv_bool_t wait, orv_bool_t wildcard);

/* ---- seams for tests ---- */

/* Where a set's addresses come from (null: this host's addresses without
 * IPv6 link-local ones) and how the address wait sleeps (null: an
 * interruptible delay). The wait reads the timeout services' clock. */
typedef orv_status_t (*orv_mgr_rpc_addr_source_t)(orv_net_addr_list_t **list_out);
typedef void (*orv_mgr_rpc_sleep_fn_t)(orv_uint32_t seconds);
void orv_mgr_rpc_set_addr_source(orv_mgr_rpc_addr_source_t source);
void orv_mgr_rpc_set_sleep_fn(orv_mgr_rpc_sleep_fn_t fn);
/* The sets still listed, newest first (under the mutex; for checks). */
orv_mgr_rpc_svr_binding_t *orv_mgr_rpc_svr_binding_list(void);
