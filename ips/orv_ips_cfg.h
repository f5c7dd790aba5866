/*
 * The transport's configuration repository, its standard command-line
 * options and the configuration prints. The repository is written while
 * the module starts (defaults, the target address list) and by
 * orv_ips_std_args_process; every other part of the transport only reads
 * it, without a lock.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_types.h"
#include "net/orv_net_mem.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_optset_s orv_optset_t;

/* Default read-ahead limit: 16 MiB, well above the largest immediate data
 * and text a peer sends legitimately. */
enum : orv_int32_t { ORV_IPS_WORKER_PREREAD_MAX_DEFAULT = 1 << 24 };

typedef struct orv_ips_cfg_repository_s {
    orv_int32_t fail_on_error;
    orv_int32_t aevh_table_size;
    orv_int32_t cmd_table_size;
    orv_int32_t cmd_timeout_secs;
    orv_int32_t cmd_timeout_nsecs;
    orv_int32_t cmd_login_init_cmdrn;
    orv_int32_t idref_print_debug_log;
    orv_int32_t sock_threads;
    orv_int32_t sock_nodelay;
    orv_int32_t sock_keepalive;
    orv_int32_t sock_reuseaddr;
    orv_int32_t sock_sndbuf;
    orv_int32_t sock_rcvbuf;
    orv_int32_t sock_backlog;
    orv_int32_t sock_linger;
    orv_int32_t sock_linger_time;
    orv_int32_t socket_debug_rw;
    orv_int32_t socket_debug_cb;
    orv_int32_t socket_debug_lock;
    orv_int32_t nexus_connections_per_session_min;
    orv_int32_t nexus_connections_per_session_max;
    orv_int32_t nexus_connections_per_session_preferred;
    orv_int32_t nexus_session_table_size;
    orv_int32_t nexus_connection_table_size;
    orv_int32_t nexus_cmd_table_size;
    orv_int32_t nexus_target_socket_table_size;
    orv_int32_t nexus_initiator_socket_table_size;
    orv_int32_t nexus_header_digest_default;
    orv_int32_t nexus_data_digest_default;
    orv_int32_t nexus_command_window_size;
    orv_int32_t nexus_session_command_table_size;
    orv_int32_t nexus_transfer_id_table_size;
    orv_int32_t nexus_r2t_table_size;
    orv_int32_t nexus_tcp_rendezvous_port;
    orv_int32_t log_level;
    orv_int32_t mem_sock_max_fl;
    orv_int32_t mem_sock_initial_fl;
    orv_int32_t mem_logout_args_max_fl;
    orv_int32_t mem_logout_args_initial_fl;
    orv_int32_t mem_idref_max_fl;
    orv_int32_t mem_idref_initial_fl;
    orv_int32_t mem_cmd_desc_max_fl;
    orv_int32_t mem_cmd_desc_initial_fl;
    orv_int32_t sec_digest_unit_size_default;
    orv_int32_t txt_cmd_hash_table_size;
    /* The largest data segment read ahead with its header; a peer that
     * announces more has its session aborted (7529). Not printed. */
    orv_int32_t worker_preread_max;
    orv_net_addr_list_t *target_addr_list; /* one block, main pool */
} orv_ips_cfg_repository_t;

extern orv_ips_cfg_repository_t orv_ips_cfg_repository;

/* The standard options, filled by the option parser; all 0 before. */
typedef struct orv_ips_std_args_s {
    orv_uint32_t fail_on_error;
    orv_uint16_t ips_port;
    orv_uint32_t idref_print_debug_log;
    orv_uint32_t socket_debug_rw;
    orv_uint32_t socket_debug_cb;
    orv_uint32_t socket_debug_lock;
    orv_uint32_t socket_debug_cd;
} orv_ips_std_args_t;

/* Zeroes args and adds the "ips-*" options to optset ("ips-port" only
 * with set_port). */
void orv_ips_std_args_setup(orv_optset_t *optset, orv_ips_std_args_t *args, orv_bool_t set_port);
/* Applies parsed options to the started module's repository (a start
 * resets it): flags only ever set fields; a nonzero port goes into the
 * target address list and the rendezvous port; the socket layer's debug
 * mask becomes exactly the socket-debug flags given. */
void orv_ips_std_args_process(const orv_ips_std_args_t *args);

/* Every default, then the target address list; registers
 * orv_ips_cfg_shutdown on sl. */
orv_status_t orv_ips_cfg_init(orv_shutdown_list_t *sl);
/* Frees the target address list. */
orv_status_t orv_ips_cfg_shutdown(orv_ips_cfg_repository_t *repo);
/* Builds the target address list: IPv4 loopback, IPv6 loopback, then this
 * host's addresses, all with the rendezvous port; 5 without memory. */
orv_status_t orv_ips_cfg_target_addresses(orv_ips_cfg_repository_t *repo);
/* Sets port (host order) on every entry of the target address list. */
void orv_ips_cfg_target_port_update(orv_ips_cfg_repository_t *repo, orv_uint16_t port);
/* Standard-output prints of the repository and of the build's constants. */
orv_status_t orv_ips_cfg_print(const orv_ips_cfg_repository_t *repo, const char *msg);
orv_status_t orv_ips_cfg_static_print(const char *msg);
