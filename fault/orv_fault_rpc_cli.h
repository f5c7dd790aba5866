/*
 * The fault client: drives the fault points of another node through its
 * fault-injection set (operation set 22). A target is found through the
 * realm-manager bind cache by manager id or by address; a storage device
 * serves the set on a port of its own (its bound port + base - 3260).
 * Each remote call binds, calls synchronously once and gives the binding
 * back: released on success, deprecated on any failure so the next call
 * binds anew. Only control_remote repeats, once, after a lost connection.
 *
 * The module build has the layer but never starts it (its calls answer 2).
 */
#pragma once

#include "common/orv_shutdown.h"
#include "fault/orv_fault_ops_rpc.h"
#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_client_bindcache.h"

enum : orv_uint32_t {
    ORV_FAULT_TARGET_MGR_ID = 1,   /* by manager id, through the bind cache */
    ORV_FAULT_TARGET_RESERVED = 2, /* answered 1 */
    ORV_FAULT_TARGET_NET_ADDR = 3, /* by address */
};

/* Storage devices serve the set at their port + base - 3260. */
#define ORV_FAULT_OSD_RPC_BASE_PORT_DEFAULT 11000
#define ORV_FAULT_OSD_PORT_OFFSET 3260

typedef struct orv_fault_target_s {
    orv_uint32_t kind;
    union {
        orv_mgr_id_t mgr_id;           /* kind 1 */
        orv_net_addr_list_t addr_list; /* kind 3: its element (and what it links) */
    } u;
} orv_fault_target_t;

extern orv_uint32_t orv_fault_rpc_cli_is_initted;
extern orv_uint32_t orv_fault_rpc_cli_no_bindcache_file_flag;
extern orv_uint16_t orv_fault_rpc_cli_osd_rpc_base_port;

orv_status_t orv_fault_rpc_cli_init(void);
void orv_fault_rpc_cli_shutdown(void);
void orv_fault_rpc_cli_shutdown_auto(void *ignored);
orv_status_t orv_fault_rpc_cli_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_fault_rpc_cli_check_initted(void);
/* Before the first start: the bind cache gets a built-in configuration
 * (realm "unknown", no realm managers) instead of reading its file. */
void orv_fault_rpc_cli_no_bindcache_file(void);
/* The platform's base port: 11000, or ORV_OSD_RPC_BASE_PORT in user space. */
orv_status_t orv_fault_rpc_cli_sys_base_port(orv_uint16_t *port);

/* The binding for a target: 1 for kind 2, 7 for other kinds; the bind
 * cache's failures unchanged. */
orv_status_t orv_fault_get_binding(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                   orv_rpc_binding_t **binding, orv_rm_bindcache_res_t *handle);

/* The remote calls: 2 while the layer is down (nothing asked of the bind
 * cache), else the binding's failure or the call's status. A null or empty
 * realm is the bind cache's default. */
orv_status_t orv_fault_toggle_remote(const orv_uint8_t *realm, const orv_fault_target_t *target, int enable);
orv_status_t orv_fault_control_remote(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                      const orv_fault_rpc_control_arg_t *control);
orv_status_t orv_fault_control_deregister_all_remote(const orv_uint8_t *realm, const orv_fault_target_t *target);
orv_status_t orv_fault_control_cond_var_signal_remote(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                                      const orv_fault_cond_var_signal_args_t *args);
orv_status_t orv_fault_control_counter_wait_remote(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                                   const orv_fault_counter_wait_args_t *args);

/* Kernel hooks, which the module's start does not call: 0, nothing. */
orv_status_t orv_kernel_fault_init(void);
void orv_kernel_fault_shutdown(void);
