/*
 * The configuration repository: defaults, the target address list (one
 * block of entries, loopback addresses first), the standard options and
 * the two prints. One table names every printed value in print order.
 */
#include "ips/orv_ips_cfg.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "ips/orv_ips_log.h"
#include "net/orv_sock_sys.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_sys.h"

orv_ips_cfg_repository_t orv_ips_cfg_repository;

namespace {

#define ORV_IPS_CFG_FIELD(f) ORV_IPS_NAMED_FIELD(orv_ips_cfg_repository_t, f)

/* Every printed value, in print order (cmd_table_size, the logout-argument
 * freelist values, the read-ahead limit and the address list are not
 * printed). */
const orv_ips_named_field_t orv_ips_cfg_printed[] = {
    ORV_IPS_CFG_FIELD(fail_on_error),
    ORV_IPS_CFG_FIELD(aevh_table_size),
    ORV_IPS_CFG_FIELD(cmd_timeout_secs),
    ORV_IPS_CFG_FIELD(cmd_timeout_nsecs),
    ORV_IPS_CFG_FIELD(cmd_login_init_cmdrn),
    ORV_IPS_CFG_FIELD(idref_print_debug_log),
    ORV_IPS_CFG_FIELD(sock_threads),
    ORV_IPS_CFG_FIELD(sock_nodelay),
    ORV_IPS_CFG_FIELD(sock_keepalive),
    ORV_IPS_CFG_FIELD(sock_reuseaddr),
    ORV_IPS_CFG_FIELD(sock_sndbuf),
    ORV_IPS_CFG_FIELD(sock_rcvbuf),
    ORV_IPS_CFG_FIELD(sock_backlog),
    ORV_IPS_CFG_FIELD(sock_linger),
    ORV_IPS_CFG_FIELD(sock_linger_time),
    ORV_IPS_CFG_FIELD(socket_debug_rw),
    ORV_IPS_CFG_FIELD(socket_debug_cb),
    ORV_IPS_CFG_FIELD(socket_debug_lock),
    ORV_IPS_CFG_FIELD(nexus_connections_per_session_min),
    ORV_IPS_CFG_FIELD(nexus_connections_per_session_max),
    ORV_IPS_CFG_FIELD(nexus_connections_per_session_preferred),
    ORV_IPS_CFG_FIELD(nexus_session_table_size),
    ORV_IPS_CFG_FIELD(nexus_connection_table_size),
    ORV_IPS_CFG_FIELD(nexus_cmd_table_size),
    ORV_IPS_CFG_FIELD(nexus_header_digest_default),
    ORV_IPS_CFG_FIELD(nexus_data_digest_default),
    ORV_IPS_CFG_FIELD(nexus_command_window_size),
    ORV_IPS_CFG_FIELD(nexus_tcp_rendezvous_port),
    ORV_IPS_CFG_FIELD(nexus_session_command_table_size),
    ORV_IPS_CFG_FIELD(nexus_target_socket_table_size),
    ORV_IPS_CFG_FIELD(nexus_initiator_socket_table_size),
    ORV_IPS_CFG_FIELD(nexus_transfer_id_table_size),
    ORV_IPS_CFG_FIELD(nexus_r2t_table_size),
    ORV_IPS_CFG_FIELD(log_level),
    ORV_IPS_CFG_FIELD(mem_sock_max_fl),
    ORV_IPS_CFG_FIELD(mem_sock_initial_fl),
    ORV_IPS_CFG_FIELD(mem_idref_max_fl),
    ORV_IPS_CFG_FIELD(mem_idref_initial_fl),
    ORV_IPS_CFG_FIELD(mem_cmd_desc_max_fl),
    ORV_IPS_CFG_FIELD(mem_cmd_desc_initial_fl),
    ORV_IPS_CFG_FIELD(sec_digest_unit_size_default),
    ORV_IPS_CFG_FIELD(txt_cmd_hash_table_size),
};

void orv_ips_cfg_defaults(orv_ips_cfg_repository_t *r)
{
    memset(r, 0, offsetof(orv_ips_cfg_repository_t, target_addr_list));
    r->fail_on_error = 0;
    r->aevh_table_size = 32;
    r->cmd_timeout_secs = 75;
    r->cmd_timeout_nsecs = 0;
    r->cmd_login_init_cmdrn = 1;
    r->idref_print_debug_log = 0;
    r->sock_threads = 4;
    r->sock_nodelay = 1;
    r->sock_keepalive = 1;
    r->sock_reuseaddr = 1;
    r->sock_sndbuf = 65535;
    r->sock_rcvbuf = 204800;
    r->sock_backlog = 10;
    r->nexus_connections_per_session_min = 0;
    r->nexus_connections_per_session_max = 1;
    r->nexus_connections_per_session_preferred = 1;
    r->nexus_session_table_size = 64;
    r->nexus_connection_table_size = 64;
    r->nexus_cmd_table_size = 4096;
    r->nexus_target_socket_table_size = 64;
    r->nexus_initiator_socket_table_size = 64;
    r->nexus_command_window_size = 64;
    r->nexus_session_command_table_size = 512;
    r->nexus_transfer_id_table_size = 128;
    r->nexus_r2t_table_size = 128;
    r->nexus_tcp_rendezvous_port = 3260;
    r->log_level = 5;
    r->mem_sock_max_fl = 88;
    r->mem_sock_initial_fl = 88;
    r->mem_logout_args_max_fl = 10;
    r->mem_logout_args_initial_fl = 2;
    r->mem_idref_max_fl = 2048;
    r->mem_idref_initial_fl = 128;
    r->mem_cmd_desc_max_fl = 512;
    r->mem_cmd_desc_initial_fl = 128;
    r->sec_digest_unit_size_default = 8092;
    r->txt_cmd_hash_table_size = 64;
    r->worker_preread_max = ORV_IPS_WORKER_PREREAD_MAX_DEFAULT;
}

void orv_ips_cfg_list_free(orv_ips_cfg_repository_t *repo)
{
    orv_uint32_t n = 0;
    for (orv_net_addr_list_t *e = repo->target_addr_list; e != nullptr; e = e->next)
        n++;
    if (repo->target_addr_list != nullptr)
        orv_free(repo->target_addr_list, n * sizeof(orv_net_addr_list_t), ORV_MEM_POOL_ID__ORV_MAIN);
    repo->target_addr_list = nullptr;
}

void orv_ips_cfg_shutdown_auto(void *repo)
{
    (void)orv_ips_cfg_shutdown((orv_ips_cfg_repository_t *)repo);
}

} // namespace

orv_status_t orv_ips_cfg_init(orv_shutdown_list_t *sl)
{
    orv_ips_cfg_repository_t *repo = &orv_ips_cfg_repository;
    orv_ips_cfg_defaults(repo);
    repo->target_addr_list = nullptr;
    orv_status_t st = orv_ips_cfg_target_addresses(repo);
    if (st != ORV_OK)
        return st;
    st = orv_shutdown_proc(sl, nullptr, orv_ips_cfg_shutdown_auto, repo);
    if (st != ORV_OK)
        orv_ips_cfg_list_free(repo);
    return st;
}

orv_status_t orv_ips_cfg_shutdown(orv_ips_cfg_repository_t *repo)
{
    orv_ips_cfg_list_free(repo);
    return ORV_OK;
}

orv_status_t orv_ips_cfg_target_addresses(orv_ips_cfg_repository_t *repo)
{
    orv_net_port_t port = (orv_net_port_t)repo->nexus_tcp_rendezvous_port;
    orv_net_addr_list_t *local = nullptr, *block = nullptr;
    orv_uint32_t n = 0, entries;
    orv_status_t st = orv_net_get_local_host_addrs(ORV_FALSE, &local);
    if (st != ORV_OK)
        goto fail;
    for (orv_net_addr_list_t *e = local; e != nullptr; e = e->next, n++) {
        st = orv_net_addr_set_port_host_order(&e->addr, port);
        if (st != ORV_OK)
            goto fail;
    }
    entries = n + 2;
    block = (orv_net_addr_list_t *)orv_malloc_zero(entries * sizeof(orv_net_addr_list_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (block == nullptr) {
        st = ORV_E_NOMEM;
        goto fail;
    }
    block[0].addr.type = ORV_NET_ADDR_TYPE_IPV4;
    block[1].addr.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_sys_net_set_loopback_addr(&block[0].addr, ORV_NET_ADDR_TYPE_IPV4);
    orv_sys_net_set_loopback_addr(&block[1].addr, ORV_NET_ADDR_TYPE_IPV6);
    (void)orv_net_addr_set_port_host_order(&block[0].addr, port);
    (void)orv_net_addr_set_port_host_order(&block[1].addr, port);
    {
        orv_uint32_t i = 2;
        for (orv_net_addr_list_t *e = local; e != nullptr; e = e->next, i++)
            block[i].addr = e->addr;
    }
    for (orv_uint32_t i = 0; i + 1 < entries; i++)
        block[i].next = &block[i + 1];
    orv_net_addr_list_free(local);
    orv_ips_cfg_list_free(repo);
    repo->target_addr_list = block;
    return ORV_OK;

fail:
    ORV_IPS_LOG_FAILURE("cfg target addresses", st);
    orv_net_addr_list_free(local);
    orv_ips_cfg_list_free(repo);
    return st;
}

void orv_ips_cfg_target_port_update(orv_ips_cfg_repository_t *repo, orv_uint16_t port)
{
    for (orv_net_addr_list_t *e = repo->target_addr_list; e != nullptr; e = e->next)
        (void)orv_net_addr_set_port_host_order(&e->addr, port);
}

orv_status_t orv_ips_cfg_print(const orv_ips_cfg_repository_t *repo, const char *msg)
{
    orv_printf("Configuration repository values (@%p):\n", (const void *)repo);
    orv_printf("  %s\n", msg);
    for (const orv_ips_named_field_t &v : orv_ips_cfg_printed) {
        orv_int32_t value;
        memcpy(&value, (const char *)repo + v.offset, sizeof(value));
        orv_printf("  %s = ~u\n", v.name, (unsigned)value);
    }
    return ORV_OK;
}

orv_status_t orv_ips_cfg_static_print(const char *msg)
{
    orv_printf("OrvIPS static configuration: %s\n", msg);
    orv_printf("  STAT_ENABLED = ~u\n", 1u);
    orv_printf("  VERSION_MAJOR = ~u\n", 0u);
    orv_printf("  VERSION_MINOR = ~u\n", 1u);
    orv_printf("  SKEL_OPCODES = ~u\n", 5u);
    orv_printf("  IDREF_DEBUG = ~u\n", 0u);
    return ORV_OK;
}

/* ---- standard options ----------------------------------------------------- */

void orv_ips_std_args_setup(orv_optset_t *optset, orv_ips_std_args_t *args, orv_bool_t set_port)
{
    memset(args, 0, sizeof(*args));
    orv_add_optional_arg(optset, "ips-fail-on-error", 0, "abort when an error log message is printed", ORV_ARG_NONE,
                         0, nullptr, nullptr, &args->fail_on_error, 0, 0);
    orv_add_optional_arg(optset, "ips-print-idref-log", 0, "print the debugging log for the idref module on shutdown",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &args->idref_print_debug_log, 0, 0);
    if (set_port)
        orv_add_optional_arg(optset, "ips-port", 0, "target ip port that a OrvIPS listens on", ORV_ARG_UINT16, 0,
                             nullptr, nullptr, &args->ips_port, 0, 0);
    orv_add_optional_arg(optset, "ips-socket-debug-rw", 0, "enable socket debugging messages for read and write calls",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &args->socket_debug_rw, 0, 0);
    orv_add_optional_arg(optset, "ips-socket-debug-cb", 0, "enable socket debugging messages for socket callbacks",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &args->socket_debug_cb, 0, 0);
    orv_add_optional_arg(optset, "ips-socket-debug-lock", 0,
                         "enable socket debugging messages for socket advisory locks", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &args->socket_debug_lock, 0, 0);
    orv_add_optional_arg(optset, "ips-socket-debug-cd", 0,
                         "enable socket debugging messages for socket creation and destruction", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &args->socket_debug_cd, 0, 0);
}

void orv_ips_std_args_process(const orv_ips_std_args_t *args)
{
    orv_ips_cfg_repository_t *repo = &orv_ips_cfg_repository;
    if (args->fail_on_error)
        repo->fail_on_error = 1;
    if (args->idref_print_debug_log)
        repo->idref_print_debug_log = 1;
    if (args->ips_port != 0) {
        orv_ips_cfg_target_port_update(repo, args->ips_port);
        repo->nexus_tcp_rendezvous_port = args->ips_port;
    }
    orv_uint32_t mask = 0;
    if (args->socket_debug_rw) {
        repo->socket_debug_rw = 1;
        mask |= 1;
    }
    if (args->socket_debug_cb) {
        repo->socket_debug_cb = 1;
        mask |= 2;
    }
    if (args->socket_debug_cd)
        mask |= 4;
    if (args->socket_debug_lock) {
        repo->socket_debug_lock = 1;
        mask |= 8;
    }
    orv_sock_generic_debug = mask;
}
