/*
 * The file-manager client's callback listener and demultiplexer.
 *
 * The listener is a table of listener sockets, each one port on every local
 * address with one RPC server binding per address (at most 16), known by
 * its cookie (its slot). Cookie 0 is the default socket, opened at start;
 * its address list is published for the requests that tell managers where
 * to call back. Every binding serves the callback operation set (set 2) to
 * anyone, and the debug set (10) and, where the build allows it, the
 * fault-injection set (22) only to callers the security layer verified.
 *
 * The demultiplexer offers every callback request to the registered handler
 * sets, newest first, until one claims it. A handler returns 0 when it took
 * the request (it replies itself), 15006 when the request is not its own,
 * or any other status for the demultiplexer to reply with.
 *
 * Locks: orv_fm_client_cb_lock guards the socket table, the port state and
 * the handler registry; it is always taken before orv_rpc_mutex and never
 * held while a handler runs. The enabled and active flags and the published
 * default address list are read without it.
 */
#pragma once

#include <atomic>

#include "common/orv_getopt_auto.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "net/orv_net_mem.h"
#include "orv_build_options.h"
#include "rpc/api/orv_rpc_api.h"

/* Statuses of the file-manager client that the listener and the
 * demultiplexer return or reply. */
enum : orv_status_t {
    ORV_FM_CLIENT_E_CB_ID_BAD = 15005,
    ORV_FM_CLIENT_E_CB_NOT_OWNER = 15006,
    ORV_FM_CLIENT_E_CB_HANDLE_WRAPPED = 15008,
    ORV_FM_CLIENT_E_MISSING_HANDLER = 15015,
    ORV_FM_CLIENT_E_NO_LISTENER = 15018,
    ORV_FM_CLIENT_E_ALREADY_INITTED = 15019,
    ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW = 15024,
    ORV_FM_CLIENT_E_COOKIE_RANGE = 15030,
    ORV_FM_CLIENT_E_COOKIE_EMPTY = 15031,
    ORV_FM_CLIENT_E_TOO_MANY_SOCKETS = 15032,
};

/* ---- seams of the client module -------------------------------------------- */

/* Set by the file-manager client's initialisation once everything started;
 * the operations that need the client report 2 while it is 0. */
extern std::atomic<orv_uint32_t> orv_fm_client_is_initted;

/* The listener's options ("fm-client-cb-ipv4-zero-port",
 * "fm-client-cb-ipv4-incremental-port-start" 54050,
 * "fm-client-cb-ipv4-max-listener-sockets" 1). */
extern orv_fm_client_auto_opts_t orv_fm_client_auto_opts;
/* The option handler: copies the parsed listener options. */
void orv_getopt_fm_client_apply_auto(const orv_fm_client_auto_opts_t *opts);

/* Whether the listener serves the fault-injection operation set (a build
 * option: on in debug and test builds). The debug set is always served;
 * both only to callers the security layer verified (the callback set
 * serves every file manager). */
inline constexpr bool orv_fm_client_cb_fault_set_allowed = ORV_FAULT_SERVICE_ALLOWED != 0;

/* ---- listener ---------------------------------------------------------------- */

inline constexpr orv_uint32_t ORV_FM_CLIENT_CB_MAX_ADDRS = 16; /* bindings per socket */

/* Port of a new socket: the zero-port option, 3095, 10619, or the next
 * port of the incremental range. */
enum : orv_uint32_t {
    ORV_FM_CLIENT_CB_PORT_ZERO = 0,
    ORV_FM_CLIENT_CB_PORT_DEFAULT = 1,
    ORV_FM_CLIENT_CB_PORT_ALT = 2,
    ORV_FM_CLIENT_CB_PORT_INCREMENTAL = 3,
};
inline constexpr orv_net_port_t ORV_FM_CLIENT_CB_DEFAULT_PORT = 3095;
inline constexpr orv_net_port_t ORV_FM_CLIENT_CB_ALT_PORT = 10619;

typedef orv_status_t (*orv_fm_client_cb_addr_list_proc_t)(orv_net_addr_list_t **list_out);

typedef struct orv_fm_client_cb_socket_s {
    orv_net_addr_list_t *addr_list; /* owned */
    orv_rpc_binding_t *bindings[ORV_FM_CLIENT_CB_MAX_ADDRS];
    orv_rpc_address_t rpc_addr; /* kind 0, one address, while binding */
    orv_net_port_t port_number;
    const char *file;
    int line;
    struct orv_fm_client_cb_socket_s *next; /* freelist link */
} orv_fm_client_cb_socket_t;

/* Before the client starts: 0. Afterwards 0 when active, else 15019. */
orv_status_t orv_fm_client_cb_listener_enable(void);
orv_bool_t orv_fm_client_cb_listener_is_active(void);
/* Port type of the next socket (the kernel glue sets 1 before the start). */
void orv_fm_client_cb_preinit_set_port_type(orv_uint32_t port_type);
/* Null restores orv_fm_cb_get_local_host_addrs. Before the start. */
void orv_fm_client_cb_preinit_set_addr_list_proc(orv_fm_client_cb_addr_list_proc_t proc);
/* Every address of this host but link-local IPv6 ones. */
orv_status_t orv_fm_cb_get_local_host_addrs(orv_net_addr_list_t **list_out);

/* Tests: called by a public call once its first look found the listener
 * running, before it takes the listener's lock. */
extern void (*orv_fm_client_cb_after_check_hook)(void);
/* Tests: called by the stop each time it waits for such calls to end. */
extern void (*orv_fm_client_cb_stop_waits_hook)(void);

/* Starts the listener on sl (0 and nothing built when never enabled). */
orv_status_t orv_fm_client_cb_init(orv_shutdown_list_t *sl);

orv_status_t _orv_fm_client_cb_init_socket_with_cookie(orv_uint32_t *cookie_out, orv_bool_t internal,
                                                       const char *file, int line);
orv_status_t _orv_fm_client_cb_cleanup_socket_with_cookie(orv_uint32_t cookie, orv_bool_t internal,
                                                          const char *file, int line);
/* The socket's list, by reference (owned by the socket). */
orv_status_t _orv_fm_client_cb_addr_list_from_cookie(orv_uint32_t cookie, orv_net_addr_list_t **addr_list,
                                                     const char *file, int line);
#define orv_fm_client_cb_init_socket_with_cookie(c) \
    _orv_fm_client_cb_init_socket_with_cookie((c), ORV_FALSE, ORV_FILE_LINE)
#define orv_fm_client_cb_cleanup_socket_with_cookie(c) \
    _orv_fm_client_cb_cleanup_socket_with_cookie((c), ORV_FALSE, ORV_FILE_LINE)
#define orv_fm_client_cb_addr_list_from_cookie(c, l) _orv_fm_client_cb_addr_list_from_cookie((c), (l), ORV_FILE_LINE)

/* The cookie of the first socket serving an address equal in every field;
 * 8 when none. */
orv_status_t orv_fm_client_cb_addr_to_sock_cookie(const orv_net_addr_t *addr, orv_uint32_t *cookie_out);
/* Makes the port of an open socket in the incremental range the next one. */
void orv_fm_client_cb_set_port_number_next(orv_uint32_t cookie);
/* A copy of the default list (the caller frees it); null and 0 while inactive. */
orv_status_t orv_fm_client_cb_get_addrs(orv_net_addr_list_t **list_out);
/* The default list by reference while the client is initialised, else
 * null. The list stays valid until the listener shuts down. */
void orv_fm_client_cb_assign_addrs(orv_net_addr_list_t **list_out);

/* ---- demultiplexer ----------------------------------------------------------- */

/* One callback handler: the request (to reply through orv_rpc_send_reply),
 * the operation version and the in-memory request and reply records. */
typedef orv_status_t (*orv_fm_client_cb_handler_t)(orv_rpc_request_t *request, orv_uint32_t version, void *args,
                                                   void *res);

typedef struct orv_fm_client_cb_opset_s {
    orv_fm_client_cb_handler_t cb_break;           /* required */
    orv_fm_client_cb_handler_t cb_break_all;       /* required */
    orv_fm_client_cb_handler_t cb_reclaim_request; /* null: never claims */
    orv_fm_client_cb_handler_t cb_lock_notify;     /* null: never claims */
    orv_uint64_t handle;
    orv_uint64_t use_count; /* dispatchers inside a handler */
    orv_cond_t use_cond;    /* use_count reached 0 */
    const char *file;
    int line;
    struct orv_fm_client_cb_opset_s *next; /* next older set, or freelist link */
} orv_fm_client_cb_opset_t;

/* Registers a handler set; *handle_out is 0 on failure (2, 15018, 5, 15015,
 * 15008). */
orv_status_t _orv_fm_client_cb_register(orv_fm_client_cb_handler_t cb_break, orv_fm_client_cb_handler_t cb_break_all,
                                        orv_fm_client_cb_handler_t cb_reclaim_request,
                                        orv_fm_client_cb_handler_t cb_lock_notify, orv_uint64_t *handle_out,
                                        const char *file, int line);
/* Removes a set once none of its handlers runs (8 when unknown). A handler
 * must not deregister its own set. */
orv_status_t _orv_fm_client_cb_deregister(orv_uint64_t handle, const char *file, int line);
#define orv_fm_client_cb_register(b, ba, rr, ln, h) _orv_fm_client_cb_register((b), (ba), (rr), (ln), (h), ORV_FILE_LINE)
#define orv_fm_client_cb_deregister(h) _orv_fm_client_cb_deregister((h), ORV_FILE_LINE)

/* Shutdown entry: reports and removes what users left registered or open. */
void orv_fm_client_cb_quiet_cleanup(void *unused);
