/*
 * The RPC switch: the generic records (system, address, binding) and the
 * operations every caller uses on them. Each operation dispatches through
 * the function table of the binding's system record, so a transport plugs
 * in underneath. The switch itself takes no lock unless stated.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_identity_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "net/orv_net_mem.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/rts/orv_rpc_rts_config.h"

typedef orv_uint32_t orv_rpc_subsystem_id_t;
enum : orv_rpc_subsystem_id_t {
    ORV_RPC_NATIVE_SUBSYSTEM = 0,
    ORV_RPC_NUMBER_SUBSYSTEMS = 1,
};

typedef struct orv_rpc_binding_s orv_rpc_binding_t;
typedef struct orv_rpc_sys_s orv_rpc_sys_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_rpc_address_s orv_rpc_address_t;

typedef void (*orv_rpc_bind_callback_t)(orv_rpc_binding_t *binding, void *arg1, void *arg2, orv_status_t status);
typedef orv_status_t (*orv_rpc_deregistration_fun_t)(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
/* Admission of a served request once the security layer has attached its
 * caller: 0 admits it; any other status is the reply, and no entry of the
 * request's operation set runs. */
typedef orv_status_t (*orv_rpc_svr_admit_fun_t)(orv_rpc_request_t *request);

typedef struct orv_rpc_subsystem_fun_table_s {
    orv_status_t (*cl_bind)(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_uint32_t flags,
                            orv_rpc_bind_callback_t callback, void *arg1, void *arg2, const orv_timespec_t *timeout,
                            void **bind_handle, orv_rpc_binding_t *binding);
    orv_status_t (*cl_bind_cancel)(orv_rpc_sys_t *sys, void *bind_handle);
    orv_status_t (*svr_bind)(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_rpc_binding_t *binding);
    orv_status_t (*svr_activate)(orv_rpc_binding_t *binding);
    orv_status_t (*svr_deactivate)(orv_rpc_binding_t *binding);
    orv_status_t (*binding_release)(orv_rpc_binding_t *binding);
    orv_status_t (*unbind)(orv_rpc_binding_t *binding);
    orv_status_t (*cancel)(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t handle);
    orv_status_t (*cancel_from_timeout)(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t handle);
    orv_status_t (*drop_request)(orv_rpc_request_t *request);
    orv_status_t (*send_reply)(orv_rpc_request_t *request, orv_status_t stub_rc);
    orv_status_t (*init_subsys)(orv_rpc_sys_t *sys);
    orv_status_t (*shutdown_subsys)(orv_rpc_sys_t *sys);
    orv_bool_t (*check_active)(orv_rpc_binding_t *binding);
    orv_status_t (*get_request_identity)(orv_rpc_request_t *request, orv_identity_t *identity);
    orv_status_t (*get_bound_addr)(orv_rpc_binding_t *binding, orv_net_addr_t *addr);
    orv_status_t (*start_req)(orv_rpc_binding_t *binding);
    orv_status_t (*stop_req)(orv_rpc_binding_t *binding);
    orv_status_t (*poll_req)(orv_rpc_request_t *request);
    orv_status_t (*terminate_requests)(orv_rpc_sys_t *sys);
    orv_status_t (*get_svr_request_peer_addr)(orv_rpc_request_t *request, orv_net_addr_t *addr);
    orv_status_t (*get_local_port)(orv_rpc_binding_t *binding, orv_net_port_t *port);
} orv_rpc_subsystem_fun_table_t;
static_assert(sizeof(orv_rpc_subsystem_fun_table_t) == 22 * sizeof(void *));

struct orv_rpc_sys_s {
    orv_uint32_t ref_count;
    orv_rpc_subsystem_id_t subsystem_id;
    orv_shutdown_list_t *shutdown_list;
    char *subsystem_name;
    orv_rpc_subsystem_fun_table_t func;
    void *sys_specific;
    void *init_params;
    orv_uint32_t binding_id_ctr;
    orv_uint64_t binding_uniq_id;
    orv_rpc_sys_t *next;
};

struct orv_rpc_address_s {
    orv_uint32_t ref_count;
    orv_net_addr_list_t *data;
};

struct orv_rpc_binding_s {
    orv_mutex_t *mutex_lock;
    orv_uint32_t ref_count;
    orv_uint32_t id_num;
    orv_uint64_t unique_id;
    orv_uint8_t active;
    orv_uint8_t deactivated;
    orv_rpc_sys_t *subsystem;
    orv_rpc_address_t address;
    orv_net_addr_t peeraddr;
    void *call_table[orv_rpc_opset_max];
    orv_uint32_t *max_sizes[orv_rpc_opset_max];
    orv_uint32_t opset_size_table[orv_rpc_opset_max];
    void *sys_specific;
    orv_rpc_deregistration_fun_t deregistration[orv_rpc_opset_max];
    orv_rpc_svr_admit_fun_t svr_admit[orv_rpc_opset_max]; /* null: every caller */
    orv_hash_table_t *request_hash;
    bool client_timeouts;
    bool needs_cleanup;
    void *sec_package_p;
    orv_rpc_binding_t *ht_next;
    orv_rpc_binding_t *ht_next2;
    orv_uint32_t listener_socket_cookie;
    orv_rpc_binding_t *fl_next; /* free-list link */
};

/* Switch operations. */
orv_status_t orv_rpc_cl_bind_cancel(orv_rpc_sys_t *sys, void *bind_handle);
orv_status_t orv_rpc_cancel(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t handle);
orv_status_t orv_rpc_cancel_from_timeout(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t handle);
orv_status_t orv_rpc_start_req(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_stop_req(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_poll_req(orv_rpc_request_t *request);
orv_status_t orv_rpc_drop_request(orv_rpc_request_t *request);
orv_status_t orv_rpc_svr_activate(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_svr_deactivate(orv_rpc_binding_t *binding);
orv_bool_t orv_rpc_check_active(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_get_bound_addr(orv_rpc_binding_t *binding, orv_net_addr_t *addr);
orv_status_t orv_rpc_get_local_port(orv_rpc_binding_t *binding, orv_net_port_t *port);
orv_status_t orv_rpc_svr_request_get_peeraddr(orv_rpc_request_t *request, orv_net_addr_t *addr);
orv_status_t orv_rpc_request_get_identity(orv_rpc_request_t *request, orv_identity_t *identity);
orv_status_t orv_rpc_request_get_identity_ptr(orv_rpc_request_t *request, orv_identity_t **identity);
orv_net_addr_t *orv_rpc_cl_binding_peeraddr(orv_rpc_binding_t *binding);
orv_net_addr_list_t *orv_rpc_cl_binding_addr_list(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_cl_binding_get_peeraddr(orv_rpc_binding_t *binding, orv_net_addr_t *addr);
/* Makes every request of set on a server binding pass admit first (null:
 * admits every caller again); takes the RPC lock. 7 for a set out of
 * range. */
orv_status_t orv_rpc_svr_set_admission(orv_rpc_binding_t *binding, orv_uint16_t set, orv_rpc_svr_admit_fun_t admit);
void orv_rpc_binding_set_listener_socket_cookie(orv_rpc_binding_t *binding, orv_uint32_t cookie);
orv_uint32_t orv_rpc_binding_get_listener_socket_cookie(orv_rpc_binding_t *binding);
orv_uint64_t orv_rpc_binding_get_unique_id(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_send_reply(orv_rpc_request_t *request, orv_status_t stub_rc);
orv_status_t orv_rpc_unbind(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_binding_release(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_terminate_all_requests(void);
void orv_rpc_svr_restrict_network_port(orv_bool_t reject, orv_bool_t log_reject);
orv_status_t orv_rpc_base_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_rpc_binding_t **binding_out);
/* A listening server binding (not yet active) with the security operation
 * set registered; 2037 while the security layer is not started. */
orv_status_t orv_rpc_svr_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_rpc_binding_t **binding_out);
/* A client binding: 0 when connected, 55 when the callback will finish an
 * asynchronous bind, else a failure with a null binding. */
orv_status_t orv_rpc_cl_bind_to(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_uint32_t flags,
                                orv_rpc_bind_callback_t callback, void *arg1, void *arg2,
                                const orv_timespec_t *timeout, void **bind_handle, orv_rpc_binding_t **binding_out);
orv_status_t orv_rpc_cl_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_uint32_t flags,
                             orv_rpc_bind_callback_t callback, void *arg1, void *arg2,
                             orv_rpc_binding_t **binding_out);
/* Gives a generic binding's request table, address list and record back. */
void orv_rpc_release_binding_resources(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_shutdown_subsys(orv_rpc_sys_t *sys);

extern orv_bool_t orv_rpc_restrict_network_port_reject;
extern orv_bool_t orv_rpc_restrict_network_port_log_reject;
