/*
 * The kernel-log mirroring stand-ins: what a manager process sets up
 * before its logs mirror (a bind cache that reaches peers by address, the
 * credentials of a manager identity, a binding set on 127.0.0.1 at a port
 * the system picks), shared by the peer program and the tests.
 */
#pragma once

#include "common/orv_types.h"
#include "mgr/common/orv_mgr_rpc.h"

typedef struct orv_sec_creds_s orv_sec_creds_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* The bind cache without a realm (peers by address only). */
orv_status_t orv_sim_kern_log_bindcache_start(void);
void orv_sim_kern_log_bindcache_stop(void);
/* For a manager runtime whose kernel log mirrors (its mirroring client
 * starts the realm-manager client): a bind cache with the one static
 * default realm "A" and the realm-manager client, both stopped by sl. The
 * shape of orv_mgr_unit_rm_client_start. */
orv_status_t orv_sim_kern_log_rm_client_start(orv_shutdown_list_t *sl);
/* Credentials of manager mgr_id over the loopback protocol (released by
 * the caller with orv_sec_release_creds). */
orv_status_t orv_sim_kern_log_manager_creds(orv_uint64_t mgr_id, orv_sec_creds_t **out);
/* Starts the kernel log with the mirroring calls carrying a manager's
 * credentials, and a binding set on 127.0.0.1 at a system-picked port
 * (*port): the manager RPC module's addresses come from 127.0.0.1 only.
 * sl holds the registration. */
orv_status_t orv_sim_kern_log_manager_start(orv_uint64_t mgr_id, orv_shutdown_list_t *sl, orv_uint16_t *port);
/* The kernel log's stop and the credentials' release. */
void orv_sim_kern_log_manager_stop(void);
