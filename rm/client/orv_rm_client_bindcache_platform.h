/*
 * The bind cache's platform side over the library's own services: the
 * wall clock, the socket layer's alternate dispatch (its thread pool), the
 * timeout engine, and RPC binds on the realm-manager client's native RPC
 * subsystem. The replication-set query and the manager-address fetch are
 * the consensus and realm-manager clients'; the caller names them.
 */
#pragma once

#include "rm/client/orv_rm_client_bindcache.h"

typedef struct orv_rpc_sys_s orv_rpc_sys_t;

typedef orv_status_t (*orv_rm_bindcache_get_repset_t)(orv_rpc_binding_t *binding, const orv_timespec_t *deadline,
                                                      orv_rm_bindcache_req_t *req, orv_rm_bindcache_repset_t *out);
typedef orv_status_t (*orv_rm_bindcache_get_mgr_addrs_t)(orv_uint32_t call_flags, const orv_uint8_t *realm_name,
                                                         const orv_timespec_t *deadline, orv_uint64_t mgr_id,
                                                         orv_uint32_t arg_flags, orv_rm_bindcache_req_t *req,
                                                         orv_rm_bindcache_mgr_addrs_t *out);

/* The replication-set query over the consensus client (operation set 7
 * registered on the binding, get_repset v2 then v1): 55 and then
 * orv_rm_bindcache_realm_got_repset, or the status at once. */
orv_status_t orv_rm_bindcache_ptp_get_repset(orv_rpc_binding_t *binding, const orv_timespec_t *deadline,
                                             orv_rm_bindcache_req_t *req, orv_rm_bindcache_repset_t *out);

/* Starts the timeout engine, the RPC layer and a native RPC subsystem, and
 * hands out the procedure table (valid until the stop). One at a time. */
orv_status_t orv_rm_bindcache_platform_start(orv_rm_bindcache_get_repset_t get_repset,
                                             orv_rm_bindcache_get_mgr_addrs_t get_mgr_addrs,
                                             const orv_rm_bindcache_ops_t **ops_out);
/* After the bind cache's shutdown. */
void orv_rm_bindcache_platform_stop(void);
/* The native RPC subsystem the cache binds on (null when stopped). */
orv_rpc_sys_t *orv_rm_bindcache_platform_rpc_sys(void);
/* Runs fn(arg) on the socket layer's thread pool in an element of its own
 * (5 when out of memory): for completions that come from elsewhere. */
orv_status_t orv_rm_bindcache_platform_run_later(orv_rm_bindcache_work_t fn, void *arg);
