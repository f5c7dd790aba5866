/*
 * The callback listener (socket table, ports, bindings, start and stop) and
 * the demultiplexer (handler registry, the callback set's server procedures,
 * quiet clean-up). Invariants: the published default list stays allocated
 * from the start until the listener shuts down, whatever closes cookie 0;
 * a handler set leaves the registry only when no dispatcher is inside it.
 */
#include "fs/fm/client/orv_fm_client_cb.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "debug/orv_debug_ops_rpc.h"
#include "debug/orv_debug_rpc_svr.h"
#include "fault/orv_fault_ops_rpc.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "net/orv_net.h"
#include "net/orv_net_addr.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_rpc.h"

// Accepts callbacks from file managers on RPC sockets and offers each request to registered
// handler sets. orv_fm_client_cb_init builds the listener bottom up, putting an undo step on the
// shutdown list for what it makes, then opens socket 0, publishes its addresses and sets the
// active flag. Public operations mostly enter through check_running and end with leave_call, which
// lets the stop wait for calls already inside. The callback server procedures funnel into
// dispatch, which walks the registry from newest to oldest and runs handlers without cb_lock. A
// per-set use count keeps a set in existence while one of its handlers runs.
std::atomic<orv_uint32_t> orv_fm_client_is_initted;
// Called by check_running, when set, once a public call has been counted and with no lock held.
// The stop cannot get past clear_active until that call leaves.
void (*orv_fm_client_cb_after_check_hook)(void);
// Called by clear_active, when set, before each wait and with gate_lock held. It must not enter a
// public operation on the same thread, which would take that lock again.
void (*orv_fm_client_cb_stop_waits_hook)(void);
orv_fm_client_auto_opts_t orv_fm_client_auto_opts = {0, 54050, 1};

// The port range and the table size are worked out from these options in orv_fm_client_cb_init, so
// a change to them counts from the next start. The zero port is read each time choose_port needs
// it.
void orv_getopt_fm_client_apply_auto(const orv_fm_client_auto_opts_t *opts)
{
    orv_fm_client_auto_opts = *opts;
}

namespace {

/* The demultiplexer's warnings: priority 4, flags 2. */
constexpr int CB_LOG_FLAGS = 2;

// Records the wish for a listener before the client starts; orv_fm_client_cb_init reads it once
// and builds nothing when it is 0.
std::atomic<orv_uint32_t> listener_enabled;
// Written under gate_lock by the stop and read under it by check_running; other readers get only a
// snapshot.
std::atomic<orv_uint32_t> listener_is_active;
/* The default socket's list; kept (not freed) when cookie 0 closes, so a
 * caller that read it unlocked never sees freed memory. */
std::atomic<orv_net_addr_list_t *> published_addrs;
orv_net_addr_list_t *retired_addrs; /* the default list once unpublished, until shutdown */

// Guards the socket table, the port cursor, the handler registry and the sets' use counts while
// the listener runs. It is never held together with gate_lock: check_running lets go of that one
// before cb_lock is taken, and leave_call runs after cb_lock is released.
orv_mutex_t cb_lock;
// Supplies the addresses of every socket opened. The socket takes over the list, rewrites its
// ports and frees it with orv_net_addr_list_free, so a replacement must hand out a fresh list that
// can be freed that way.
orv_fm_client_cb_addr_list_proc_t addr_list_proc = orv_fm_cb_get_local_host_addrs;
// Holds the caller's choice until the default socket is open, then the incremental type until
// clear_active puts the choice back.
orv_uint32_t port_type;
// Inclusive range for incremental ports, with port_next the one to try next. A start of 54050 with
// 3 sockets gives first 54050 and last 54052.
orv_uint32_t port_first, port_last, port_next;
// Length of sockets_table, and so the bound for cookies. It must not change between the allocation
// and free_table, which computes the size to free from it.
orv_uint32_t max_sockets;
// Indexed by cookie; a null entry is a free slot.
orv_fm_client_cb_socket_t **sockets_table;
orv_uint32_t sockets_occupied;
// Where the search for a free slot begins. It may equal max_sockets after the last slot was used,
// so it is reduced modulo max_sockets before use.
orv_uint32_t next_open_index;
orv_rpc_sys_t *rpc_native_sys;
orv_freelist_t *socket_freelist;
orv_freelist_t *opset_freelist;

// New sets go in at the head and handles only grow, so the list runs in falling handle order.
// dispatch depends on that order to find its place again after a handler ran unlocked.
orv_fm_client_cb_opset_t *opset_list;
orv_uint64_t opset_last_handle;

/* The public operations' admission: the stop clears the active flag and
 * then waits here until no admitted call is left, so that a call admitted
 * before works on the listener it found, and none touches what the stop
 * frees. Static and never destroyed: they outlive every start. */
orv_mutex_t gate_lock = ORV_MUTEX_INITIALIZER;
orv_cond_t gate_cond = ORV_COND_INITIALIZER;
orv_uint32_t calls_admitted; /* under gate_lock */

/* Guards of the public operations: 2 before the client, 15018 without a
 * listener; a 0 is to be ended with leave_call. */
orv_status_t check_running(orv_bool_t internal)
{
    if (internal)
        return ORV_OK;
    if (orv_fm_client_is_initted.load() == 0)
        return ORV_E_NOT_INITTED;
    // The flag test and the count are one step under gate_lock. Were the count raised after
    // unlocking, the stop could see 0 and free the listener under a call that had just passed the
    // test.
    orv_mutex_lock(&gate_lock);
    const bool active = listener_is_active.load() != 0;
    if (active)
        calls_admitted++;
    orv_mutex_unlock(&gate_lock);
    if (!active)
        return ORV_FM_CLIENT_E_NO_LISTENER;
    if (orv_fm_client_cb_after_check_hook != nullptr)
        orv_fm_client_cb_after_check_hook();
    return ORV_OK;
}

// Must get the same flag as check_running did, and only after that returned 0. Internal calls are
// not counted, so counting one down here would take the count below the number of callers inside.
void leave_call(orv_bool_t internal)
{
    if (internal)
        return;
    orv_mutex_lock(&gate_lock);
    // Only the fall to 0 matters to clear_active, so earlier departures wake nobody.
    if (--calls_admitted == 0)
        orv_cond_broadcast(&gate_cond);
    orv_mutex_unlock(&gate_lock);
}

/* ---- sockets ------------------------------------------------------------------ */

orv_status_t cleanup_socket(orv_fm_client_cb_socket_t *socket)
{
    ORV_ASSERT(socket != nullptr);
    // The published list may be in use by readers without a lock, so it is not freed here. When
    // both pointers are null, as after close_socket_locked has retired the list, the comparison
    // also holds and nothing is freed.
    if (socket->addr_list != published_addrs.load())
        orv_net_addr_list_free(socket->addr_list);
    socket->addr_list = nullptr;
    orv_status_t first = ORV_OK;
    for (auto &b : socket->bindings) {
        if (b == nullptr)
            continue;
        orv_status_t rc = orv_rpc_svr_deactivate(b);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "fm_client: error deactivating binding ~p: ~E ~S\n", b, rc, 0u);
            if (first == ORV_OK)
                first = rc;
        }
        // Released even when the deactivation failed, since the slot is cleared below and nothing
        // else would keep the pointer.
        rc = orv_rpc_binding_release(b);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "fm_client: error releasing binding ~p: ~E ~S\n", b, rc, 0u);
            if (first == ORV_OK)
                first = rc;
        }
        b = nullptr;
    }
    return first;
}

// Returns the port for one attempt. Only the incremental type has state, which needs cb_lock once
// the listener runs.
orv_net_port_t choose_port(void)
{
    switch (port_type) {
    case ORV_FM_CLIENT_CB_PORT_ZERO: return orv_fm_client_auto_opts.cb_ipv4_zero_port;
    case ORV_FM_CLIENT_CB_PORT_DEFAULT: return ORV_FM_CLIENT_CB_DEFAULT_PORT;
    case ORV_FM_CLIENT_CB_PORT_ALT: return ORV_FM_CLIENT_CB_ALT_PORT;
    case ORV_FM_CLIENT_CB_PORT_INCREMENTAL: {
        orv_net_port_t p = (orv_net_port_t)port_next;
        // Moves the cursor even if the port then proves to be taken, which is what lets a retry
        // try another one. In the range 54050 to 54052, a cursor at 54052 yields 54052 and goes
        // back to 54050.
        port_next = port_next >= port_last ? port_first : port_next + 1;
        return p;
    }
    default: orv_panic("port_type out of range.\n");
    }
    return 0;
}

/* Binds, registers and activates one binding on one address. */
orv_status_t bind_one(orv_fm_client_cb_socket_t *socket, orv_net_addr_list_t *addr, orv_rpc_binding_t **out)
{
    // The list is cut after this address for the length of the bind and joined again before any
    // return, because attempt_socket still has to walk it and cleanup_socket has to free it whole.
    orv_net_addr_list_t *rest = addr->next;
    addr->next = nullptr; /* one address per binding */
    socket->rpc_addr.ref_count = 0;
    socket->rpc_addr.data = addr;
    orv_status_t rc = orv_rpc_svr_bind(rpc_native_sys, &socket->rpc_addr, out);
    addr->next = rest;
    // rpc_addr only borrowed the address for the bind; the list remains its owner.
    socket->rpc_addr.data = nullptr;
    if (rc != ORV_OK)
        return rc;
    /* Port 0 lets the system pick one: the list the managers are given
     * must name it, or no callback could reach this listener. */
    if (orv_net_addr_get_port_host_order(&addr->addr) == 0) {
        orv_net_addr_t bound;
        // From here on an error leaves *out set. It points into socket->bindings, so
        // cleanup_socket finds the binding there and releases it.
        if ((rc = orv_rpc_get_bound_addr(*out, &bound)) != ORV_OK ||
            (rc = orv_net_addr_set_port_host_order(&addr->addr, orv_net_addr_get_port_host_order(&bound))) != ORV_OK)
            return rc;
    }
    /* File managers are not asked who they are; the debug and fault sets
     * drive this node, so their callers must be verified, and the check is
     * in place before the sets are. */
    if ((rc = orv_rpc_opset_fm_cb_svr_registration(rpc_native_sys, *out)) != ORV_OK ||
        (rc = orv_rpc_svr_set_admission(*out, orv_rpc_opset_debug, orv_sec_svr_request_verified)) != ORV_OK ||
        (rc = orv_rpc_opset_debug_svr_registration(rpc_native_sys, *out)) != ORV_OK)
        return rc;
    if (orv_fm_client_cb_fault_set_allowed &&
        ((rc = orv_rpc_svr_set_admission(*out, orv_rpc_opset_fault, orv_sec_svr_request_verified)) != ORV_OK ||
         (rc = orv_rpc_opset_fault_svr_registration(rpc_native_sys, *out)) != ORV_OK))
        return rc;
    // Comes last, so that the binding starts to serve only with its operation sets and admission
    // checks in place.
    return orv_rpc_svr_activate(*out);
}

// One try at opening a socket on every local address with a single port choice. On failure it
// undoes nothing: bindings made so far stay in the socket, and open_socket_locked calls
// cleanup_socket before it tries again or gives up.
orv_status_t attempt_socket(orv_fm_client_cb_socket_t *socket)
{
    ORV_ASSERT(addr_list_proc != nullptr);
    memset(socket->bindings, 0, sizeof(socket->bindings));
    orv_status_t rc = addr_list_proc(&socket->addr_list);
    if (rc != ORV_OK)
        return rc;
    socket->port_number = choose_port();
    // Gives all addresses the same port. If that port is 0, bind_one later writes into each
    // address the port its own binding received.
    if ((rc = orv_net_set_local_host_ports(socket->addr_list, socket->port_number)) != ORV_OK)
        return rc;
    orv_uint32_t n = 0;
    for (orv_net_addr_list_t *a = socket->addr_list; a != nullptr; a = a->next, n++) {
        if (n >= ORV_FM_CLIENT_CB_MAX_ADDRS) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "fm_cb: callback demuxer not registering binding for address ~N because it already has "
                    "ORV_RPC_MAX_ADDRS() (%d) addresses\n",
                    &a->addr, (int)ORV_FM_CLIENT_CB_MAX_ADDRS);
            // Goes on rather than stopping, so that each address beyond the limit gets its own
            // warning.
            continue;
        }
        if ((rc = bind_one(socket, a, &socket->bindings[n])) != ORV_OK)
            return rc;
    }
    return ORV_OK;
}

/* Lock held. */
orv_status_t open_socket_locked(orv_uint32_t *cookie_out, const char *file, int line)
{
    // Also what makes the slot search below end: with fewer sockets than slots, at least one entry
    // is null.
    if (sockets_occupied >= max_sockets)
        return ORV_FM_CLIENT_E_TOO_MANY_SOCKETS;
    // Starts after the slot used last, so a cookie just given up is not the first to be handed out
    // again. With 3 slots, cookies 0 and 1 open and 1 then closed, the next socket gets 2.
    orv_uint32_t slot = next_open_index % max_sockets;
    while (sockets_table[slot] != nullptr)
        slot = (slot + 1) % max_sockets;
    auto *socket = (orv_fm_client_cb_socket_t *)orv_freelist_get(socket_freelist);
    if (socket == nullptr)
        return ORV_E_NOMEM;
    // Freelist items come back with old contents. addr_list and the bindings must be null, or
    // cleanup_socket would work on stale pointers should the first attempt fail early.
    memset(socket, 0, sizeof(*socket));
    socket->file = file;
    socket->line = line;
    orv_uint32_t start = port_next;
    orv_status_t rc;
    for (;;) {
        rc = attempt_socket(socket);
        if (rc == ORV_OK)
            break;
        orv_status_t crc = cleanup_socket(socket);
        if (crc != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "fm_client:cb_init_socket_with_cookie: cb listener failed to clean up failed socket init: ~E\n",
                    crc);
        // Other port types get one attempt, as a second would ask for the same port. The
        // incremental type goes round the range once: from 54051 in 54050 to 54052 it tries 54051,
        // 54052 and 54050, after which the cursor is back at the start and the last error is
        // returned.
        if (port_type != ORV_FM_CLIENT_CB_PORT_INCREMENTAL || port_next == start)
            break;
        orv_sys_thread_yield();
    }
    if (rc != ORV_OK) {
        orv_freelist_put(socket_freelist, socket);
        return rc;
    }
    // Lets a binding be traced back to its table slot. The slot is final here, since the lock has
    // been held since it was picked.
    for (auto *b : socket->bindings)
        if (b != nullptr)
            orv_rpc_binding_set_listener_socket_cookie(b, slot);
    sockets_table[slot] = socket;
    sockets_occupied++;
    next_open_index = slot + 1;
    *cookie_out = slot;
    return ORV_OK;
}

/* Lock held. Closes the socket of a cookie, frees the slot even when a
 * binding would not close. */
orv_status_t close_socket_locked(orv_uint32_t cookie)
{
    // Must precede the table lookup: cookies come from callers and index the array directly.
    if (cookie >= max_sockets)
        return ORV_FM_CLIENT_E_COOKIE_RANGE;
    orv_fm_client_cb_socket_t *socket = sockets_table[cookie];
    if (socket == nullptr)
        return ORV_FM_CLIENT_E_COOKIE_EMPTY;
    if (cookie == 0 && published_addrs.load() != nullptr) {
        /* Readers may hold the list unlocked: unpublish it, keep it until
         * the listener stops. */
        orv_net_addr_list_t *old = published_addrs.exchange(nullptr);
        if (old == socket->addr_list) {
            /* Published once per start, so retired at most once. */
            ORV_ASSERT(retired_addrs == nullptr);
            retired_addrs = old;
            // Takes the list away from the socket, so that cleanup_socket cannot free what
            // retired_addrs now owns.
            socket->addr_list = nullptr;
        }
    }
    orv_status_t rc = cleanup_socket(socket);
    // Done whatever cleanup_socket returned. The error tells of a binding that closed badly, not
    // of a cookie that can be closed again.
    orv_freelist_put(socket_freelist, socket);
    sockets_table[cookie] = nullptr;
    sockets_occupied--;
    return rc;
}

/* ---- start and stop ----------------------------------------------------------- */

/* The listener's end gives the port choice back to the caller's: the start
 * moves it to the incremental range for the sockets opened while it runs,
 * and a start after this one (in the same process) listens where its
 * caller chose, not on that fixed range, which another process may hold. */
void clear_active(void *chosen)
{
    orv_mutex_lock(&gate_lock);
    // Cleared under the lock check_running takes: a call was either counted before and is waited
    // for below, or it reads 0 and is refused. The count can therefore only fall from here on.
    listener_is_active.store(0);
    while (calls_admitted != 0) {
        if (orv_fm_client_cb_stop_waits_hook != nullptr)
            orv_fm_client_cb_stop_waits_hook();
        orv_cond_wait(&gate_cond, &gate_lock);
    }
    orv_mutex_unlock(&gate_lock);
    // Put back only after the wait, because an admitted call may still be opening a socket and
    // must draw from the incremental range until it is done.
    port_type = (orv_uint32_t)(uintptr_t)chosen;
}

void default_socket_shutdown(void *)
{
    orv_mutex_lock(&cb_lock);
    orv_status_t rc = close_socket_locked(0);
    orv_mutex_unlock(&cb_lock);
    // An empty cookie 0 is no error, since a user may have closed the default socket while the
    // listener ran.
    if (rc != ORV_OK && rc != ORV_FM_CLIENT_E_COOKIE_EMPTY)
        orv_log(ORV_LOG_ERR, 0, "fm_client: cannot clean up default listener socket: ~E\n", rc);
}

// Pointers lent by orv_fm_client_cb_assign_addrs end here at the latest. It has to run after the
// sockets are closed, as closing them reads the table and may still fill retired_addrs.
void free_table(void *)
{
    orv_free(sockets_table, sizeof(*sockets_table) * max_sockets, ORV_MEM_POOL_ID__ORV_MAIN);
    sockets_table = nullptr;
    orv_net_addr_list_free(retired_addrs);
    retired_addrs = nullptr;
}

void rpc_subsys_shutdown(void *)
{
    // The global is cleared first, so that it does not name a subsystem that is being shut down.
    orv_rpc_sys_t *sys = rpc_native_sys;
    rpc_native_sys = nullptr;
    orv_status_t rc = orv_rpc_shutdown_subsys(sys);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "fm_client: cannot shut down RPC subsys ~p: ~E\n", sys, rc);
}

// The condition lives as long as the freelist item, not as long as one registration. This is why
// register_admitted sets the fields one by one and does not clear the whole set.
orv_status_t opset_fl_init(void *item, void *)
{
    return orv_cond_init(&((orv_fm_client_cb_opset_t *)item)->use_cond);
}

void opset_fl_clean(void *item, void *)
{
    orv_cond_destroy(&((orv_fm_client_cb_opset_t *)item)->use_cond);
}

// Creates a freelist and puts it on the shutdown list, so the caller has nothing to undo if a
// later step fails. The address in out goes on that list too, so it must belong to a variable that
// outlives the start, as the two globals do. Any creation error is reported as lack of memory.
orv_status_t make_freelist(size_t size, size_t link, orv_freelist_init_proc_t init, orv_freelist_clean_proc_t clean,
                           const char *name, orv_freelist_t **out, orv_shutdown_list_t *sl)
{
    orv_status_t rc = _orv_freelist_create(0, size, 4096, 0, ORV_MEM_POOL_ID__ORV_MAIN, init, clean, nullptr, link,
                                           ORV_FILE_LINE, name, out);
    if (rc != ORV_OK)
        return ORV_E_NOMEM;
    // The link offset given above is that of the item's own next field, which the handler registry
    // uses as well. A set must be off opset_list before it goes back to its freelist.
    if ((rc = orv_shutdown_freelist(sl, nullptr, out)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_name_warn("fm_client_cb", ORV_FILE_LINE, *out, name, sl);
    return ORV_OK;
}

} // namespace

/* ---- listener ------------------------------------------------------------------- */

orv_status_t orv_fm_client_cb_listener_enable(void)
{
    if (orv_fm_client_is_initted.load() == 0) {
        listener_enabled.store(1);
        return ORV_OK;
    }
    return listener_is_active.load() != 0 ? ORV_OK : ORV_FM_CLIENT_E_ALREADY_INITTED;
}

// A snapshot only: the listener may stop right after the answer, so a later call still has to cope
// with being refused.
orv_bool_t orv_fm_client_cb_listener_is_active(void)
{
    return listener_is_active.load() != 0;
}

// Belongs before the start. A value set while the listener runs would steer the sockets opened
// next, then be overwritten by clear_active.
void orv_fm_client_cb_preinit_set_port_type(orv_uint32_t type)
{
    port_type = type;
}

// Null restores the built-in local address lookup, which keeps the pointer callable for
// attempt_socket.
void orv_fm_client_cb_preinit_set_addr_list_proc(orv_fm_client_cb_addr_list_proc_t proc)
{
    addr_list_proc = proc != nullptr ? proc : orv_fm_cb_get_local_host_addrs;
}

orv_status_t orv_fm_cb_get_local_host_addrs(orv_net_addr_list_t **list_out)
{
    return _orv_net_get_local_host_addrs(ORV_FALSE, list_out);
}

// Starts the listener if it was enabled; otherwise it succeeds without one, and public calls are
// then told there is none. Nothing is undone here on an error: each step that succeeded has its
// entry on the shutdown list. The order of the entries relies on that list running the newest
// first: refuse new calls, close socket 0, clean up what users left, free the table, then end the
// RPC subsystem, the freelists and the lock.
orv_status_t orv_fm_client_cb_init(orv_shutdown_list_t *sl)
{
    // These globals survive from an earlier start in the same process, so they are reset even when
    // no listener is wanted.
    listener_is_active.store(0);
    opset_list = nullptr;
    opset_last_handle = 0;
    if (listener_enabled.load() == 0)
        return ORV_OK;
    orv_status_t rc;
    if ((rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK ||
        (rc = orv_net_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_debug_rpc_svr_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, &cb_lock, "&orv_fm_client_cb_lock", sl)) != ORV_OK)
        return rc;

    port_first = port_next = orv_fm_client_auto_opts.cb_ipv4_incremental_port_start;
    max_sockets = orv_fm_client_auto_opts.cb_ipv4_max_listener_sockets;
    if (max_sockets == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "fm_client: max_listener sockets cannot be zero. Setting to 1\n");
        max_sockets = 1;
    }
    /* A range past the last port would wrap to port 0 (the system's choice)
     * and the ports above it: refused, with a line that says why. */
    if ((orv_uint64_t)port_first + max_sockets - 1 > 65535) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "fm_client: incremental callback port start ~u with ~u listener sockets passes port 65535\n",
                port_first, max_sockets);
        return ORV_E_INVAL;
    }
    port_last = port_first + max_sockets - 1;

    if ((rc = make_freelist(sizeof(orv_fm_client_cb_socket_t), offsetof(orv_fm_client_cb_socket_t, next), nullptr,
                            nullptr, "orv_fm_client_cb_socket_freelist", &socket_freelist, sl)) != ORV_OK ||
        (rc = make_freelist(sizeof(orv_fm_client_cb_opset_t), offsetof(orv_fm_client_cb_opset_t, next),
                            opset_fl_init, opset_fl_clean, "orv_fm_client_cb_opset_freelist", &opset_freelist, sl)) !=
            ORV_OK)
        return rc;

    if ((rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &rpc_native_sys)) != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_proc(sl, nullptr, rpc_subsys_shutdown, nullptr)) != ORV_OK)
        return rc;

    sockets_table = (orv_fm_client_cb_socket_t **)orv_malloc(sizeof(*sockets_table) * max_sockets,
                                                            ORV_MEM_POOL_ID__ORV_MAIN);
    if (sockets_table == nullptr)
        return ORV_E_NOMEM;
    // Null marks a free slot, so the table must be clear before the first search.
    memset(sockets_table, 0, sizeof(*sockets_table) * max_sockets);
    if ((rc = orv_shutdown_proc(sl, nullptr, free_table, nullptr)) != ORV_OK)
        return rc;
    sockets_occupied = 0;
    next_open_index = 0;
    // Entered after free_table so that it runs before it: the clean-up goes through the table.
    if ((rc = orv_shutdown_proc(sl, nullptr, orv_fm_client_cb_quiet_cleanup, nullptr)) != ORV_OK)
        return rc;

    orv_uint32_t socket_cookie = 0;
    // Internal, because the active flag is still 0 and check_running would refuse the call. With
    // an empty table and next_open_index at 0, the socket lands in slot 0, which the code below
    // relies on.
    if ((rc = _orv_fm_client_cb_init_socket_with_cookie(&socket_cookie, ORV_TRUE, ORV_FILE_LINE)) != ORV_OK)
        return rc;
    ORV_ASSERT(socket_cookie == 0);
    if ((rc = orv_shutdown_proc(sl, nullptr, default_socket_shutdown, nullptr)) != ORV_OK)
        return rc;

    const orv_uint32_t chosen = port_type;
    // Later sockets need ports of their own; a fixed port type would ask again for the one the
    // default socket holds.
    port_type = ORV_FM_CLIENT_CB_PORT_INCREMENTAL;
    // Published before the flag is set, so that a call admitted at once already finds the
    // addresses.
    published_addrs.store(sockets_table[0]->addr_list);
    listener_is_active.store(1);
    return orv_shutdown_proc(sl, nullptr, clear_active, (void *)(uintptr_t)chosen);
}

// The caller must set *cookie_out beforehand, since a failed open leaves it alone and the error
// line prints it. The pair file and line is kept in the socket.
orv_status_t _orv_fm_client_cb_init_socket_with_cookie(orv_uint32_t *cookie_out, orv_bool_t internal,
                                                       const char *file, int line)
{
    orv_status_t rc = check_running(internal);
    if (rc != ORV_OK)
        return rc;
    orv_mutex_lock(&cb_lock);
    rc = open_socket_locked(cookie_out, file, line);
    orv_mutex_unlock(&cb_lock);
    leave_call(internal);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "fm_client:cb_init_socket_with_cookie: client_cb_init_socket, cookie ~u, rc ~E\n",
                *cookie_out, rc);
    return rc;
}

// The shutdown path passes internal as true: by then the active flag is 0, and an ordinary call
// would be refused.
orv_status_t _orv_fm_client_cb_cleanup_socket_with_cookie(orv_uint32_t cookie, orv_bool_t internal, const char *,
                                                          int)
{
    orv_status_t rc = check_running(internal);
    if (rc != ORV_OK)
        return rc;
    orv_mutex_lock(&cb_lock);
    rc = close_socket_locked(cookie);
    orv_mutex_unlock(&cb_lock);
    leave_call(internal);
    return rc;
}

// Lends the socket's own list instead of a copy. The caller must not free it, and may use it only
// while that socket stays open. On an error *addr_list is left untouched.
orv_status_t _orv_fm_client_cb_addr_list_from_cookie(orv_uint32_t cookie, orv_net_addr_list_t **addr_list,
                                                     const char *, int)
{
    ORV_ASSERT(addr_list != nullptr);
    orv_status_t rc = check_running(ORV_FALSE);
    if (rc != ORV_OK)
        return rc;
    orv_mutex_lock(&cb_lock);
    if (cookie >= max_sockets)
        rc = ORV_FM_CLIENT_E_COOKIE_RANGE;
    else if (sockets_table[cookie] == nullptr)
        rc = ORV_FM_CLIENT_E_COOKIE_EMPTY;
    else
        *addr_list = sockets_table[cookie]->addr_list;
    orv_mutex_unlock(&cb_lock);
    leave_call(ORV_FALSE);
    return rc;
}

orv_status_t orv_fm_client_cb_addr_to_sock_cookie(const orv_net_addr_t *addr, orv_uint32_t *cookie_out)
{
    orv_status_t rc = check_running(ORV_FALSE);
    if (rc != ORV_OK)
        return rc;
    rc = ORV_E_NOT_FOUND;
    orv_mutex_lock(&cb_lock);
    // Searches in cookie order, so the lowest cookie wins if two sockets list the address. The
    // break below leaves only the inner loop; the test of rc ends this one.
    for (orv_uint32_t c = 0; c < max_sockets && rc != ORV_OK; c++) {
        if (sockets_table[c] == nullptr)
            continue;
        for (orv_net_addr_list_t *a = sockets_table[c]->addr_list; a != nullptr; a = a->next)
            if (orv_net_addr_cmp_simple(&a->addr, addr) == 0) {
                *cookie_out = c;
                rc = ORV_OK;
                break;
            }
    }
    orv_mutex_unlock(&cb_lock);
    leave_call(ORV_FALSE);
    return rc;
}

// Moves the cursor back to this socket's port, so the next incremental open tries that port first.
// Useful just before closing a socket whose port is wanted again. The socket must be open and its
// port within the incremental range, or the cursor would leave it.
void orv_fm_client_cb_set_port_number_next(orv_uint32_t cookie)
{
    orv_mutex_lock(&cb_lock);
    ORV_ASSERT(cookie < max_sockets);
    ORV_ASSERT(sockets_table[cookie] != nullptr);
    ORV_ASSERT(sockets_table[cookie]->port_number >= port_first);
    ORV_ASSERT(sockets_table[cookie]->port_number <= port_last);
    port_next = sockets_table[cookie]->port_number;
    orv_mutex_unlock(&cb_lock);
}

// Gives the caller a copy of its own to free. Having no listener, or a default socket that was
// closed, is not an error: the result is 0 with a null list.
orv_status_t orv_fm_client_cb_get_addrs(orv_net_addr_list_t **list_out)
{
    *list_out = nullptr;
    orv_status_t rc = check_running(ORV_FALSE);
    if (rc != ORV_OK)
        return rc == ORV_FM_CLIENT_E_NO_LISTENER ? ORV_OK : rc;
    // Held across the copy so that the default socket cannot be closed halfway through it.
    orv_mutex_lock(&cb_lock);
    orv_net_addr_list_t *list = published_addrs.load();
    rc = list != nullptr ? orv_net_addr_list_copy(list, list_out) : ORV_OK;
    orv_mutex_unlock(&cb_lock);
    leave_call(ORV_FALSE);
    return rc;
}

// Lends the published list without copying, locking or being admitted. The caller must not free it
// or keep it past the listener's stop; after cookie 0 has closed, the result is null.
void orv_fm_client_cb_assign_addrs(orv_net_addr_list_t **list_out)
{
    *list_out = orv_fm_client_is_initted.load() != 0 ? published_addrs.load() : nullptr;
}

/* ---- demultiplexer ------------------------------------------------------------ */

namespace {

/* The registration of an admitted call. */
orv_status_t register_admitted(orv_fm_client_cb_handler_t cb_break, orv_fm_client_cb_handler_t cb_break_all,
                               orv_fm_client_cb_handler_t cb_reclaim_request, orv_fm_client_cb_handler_t cb_lock_notify,
                               orv_uint64_t *handle_out, const char *file, int line)
{
    auto *set = (orv_fm_client_cb_opset_t *)orv_freelist_get(opset_freelist);
    if (set == nullptr)
        return ORV_E_NOMEM;
    // Only these two are required. The other handlers may be null, which dispatch treats as the
    // set not owning the request.
    if (cb_break == nullptr || cb_break_all == nullptr) {
        orv_freelist_put(opset_freelist, set);
        return ORV_FM_CLIENT_E_MISSING_HANDLER;
    }
    set->cb_break = cb_break;
    set->cb_break_all = cb_break_all;
    set->cb_reclaim_request = cb_reclaim_request;
    set->cb_lock_notify = cb_lock_notify;
    set->use_count = 0;
    set->file = file;
    set->line = line;
    orv_mutex_lock(&cb_lock);
    set->handle = ++opset_last_handle;
    // 0 is kept free for two uses: dispatch takes it to mean that no older set follows, and
    // callers see it in *handle_out when a registration failed.
    if (set->handle == 0) {
        orv_mutex_unlock(&cb_lock);
        orv_freelist_put(opset_freelist, set);
        return ORV_FM_CLIENT_E_CB_HANDLE_WRAPPED;
    }
    // Linked in last, with its fields filled, because a dispatcher may run its handlers as soon as
    // the lock is released.
    set->next = opset_list;
    opset_list = set;
    *handle_out = set->handle;
    orv_mutex_unlock(&cb_lock);
    return ORV_OK;
}

} // namespace

orv_status_t _orv_fm_client_cb_register(orv_fm_client_cb_handler_t cb_break, orv_fm_client_cb_handler_t cb_break_all,
                                        orv_fm_client_cb_handler_t cb_reclaim_request,
                                        orv_fm_client_cb_handler_t cb_lock_notify, orv_uint64_t *handle_out,
                                        const char *file, int line)
{
    *handle_out = 0;
    orv_status_t rc = check_running(ORV_FALSE);
    if (rc != ORV_OK)
        return rc;
    rc = register_admitted(cb_break, cb_break_all, cb_reclaim_request, cb_lock_notify, handle_out, file, line);
    leave_call(ORV_FALSE);
    return rc;
}

namespace {

/* Lock held: waits out the set's running handlers. */
void drain_set_locked(orv_fm_client_cb_opset_t *set)
{
    while (set->use_count != 0)
        orv_cond_wait(&set->use_cond, &cb_lock);
}

} // namespace

// Once this returns 0, none of the set's handlers is running or will be called again. A handler
// must therefore not deregister its own set: it would wait for the count that its own call holds.
// An unknown handle, or one whose removal is already under way elsewhere, gives ORV_E_NOT_FOUND.
orv_status_t _orv_fm_client_cb_deregister(orv_uint64_t handle, const char *, int)
{
    orv_status_t rc = check_running(ORV_FALSE);
    if (rc != ORV_OK)
        return rc;
    orv_mutex_lock(&cb_lock);
    orv_fm_client_cb_opset_t **pp = &opset_list;
    while (*pp != nullptr && (*pp)->handle != handle)
        pp = &(*pp)->next;
    orv_fm_client_cb_opset_t *set = *pp;
    if (set == nullptr) {
        rc = ORV_E_NOT_FOUND;
    } else {
        *pp = set->next;
        // A dispatcher still inside this set does not follow the link on its return, having noted
        // the next handle beforehand.
        set->next = nullptr;
        drain_set_locked(set);
    }
    orv_mutex_unlock(&cb_lock);
    // Before leave_call, because the stop may go on to destroy the freelist once this call is no
    // longer counted.
    if (set != nullptr)
        orv_freelist_put(opset_freelist, set);
    leave_call(ORV_FALSE);
    return rc;
}

namespace {

/* What differs between the four callback operations as they travel. */
struct dispatch_kind {
    // Pointer to member that picks the handler out of a set, so that one dispatch serves all four
    // operations.
    orv_fm_client_cb_handler_t orv_fm_client_cb_opset_t::*handler;
    const char *returned_fmt;
    const char *reply_failed;
    const char *no_set_reply_failed;
};

constexpr dispatch_kind kind_break = {
    &orv_fm_client_cb_opset_t::cb_break,
    "fm_client: callback handler opset 0x~lx (registered %s:%d) break returned ~E\n",
    "fm_client: unable to reply to cb_break: ~E\n",
    "fm_client: unable to reply to cb_break with CB_ID_BAD: ~E\n"};
constexpr dispatch_kind kind_break_all = {
    &orv_fm_client_cb_opset_t::cb_break_all,
    "fm_client: callback handler opset 0x~lx (registered %s:%d) break returned ~E\n",
    "fm_client: unable to reply to cb_break_all: ~E\n",
    "fm_client: unable to reply to cb_break_all with CB_ID_BAD: ~E\n"};
constexpr dispatch_kind kind_reclaim = {
    &orv_fm_client_cb_opset_t::cb_reclaim_request,
    "fm_client: callback handler opset 0x~lx (registered %s:%d) reclaim_requested returned ~E\n",
    "fm_client: unable to reply to cb_reclaim_request: ~E\n",
    "fm_client: unable to reply to cb_reclaim_request with CB_ID_BAD: ~E\n"};
constexpr dispatch_kind kind_lock_notify = {
    &orv_fm_client_cb_opset_t::cb_lock_notify,
    "fm_client: callback handler opset 0x~lx (registered %s:%d) lock_notify returned ~E\n",
    "fm_client: unable to reply to cb_lock_notify: ~E\n", "fm_client: unable to reply to cb_lock_notify: ~E\n"};

/* Lock held: puts the status into the reply and sends it. */
void reply_locked(orv_rpc_request_t *request, orv_status_t *res_status, orv_status_t status, const char *fail_fmt)
{
    *res_status = status;
    orv_status_t rc = orv_rpc_send_reply(request, ORV_OK);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, CB_LOG_FLAGS, fail_fmt, rc);
}

/* Offers a request to the handler sets, newest first. unclaimed logs the
 * operation's unclaimed-request line. */
template <typename Unclaimed>
void dispatch(const dispatch_kind &k, orv_rpc_request_t *request, orv_uint32_t version, void *args,
              orv_status_t *res_status, void *res, Unclaimed unclaimed)
{
    orv_mutex_lock(&cb_lock);
    orv_fm_client_cb_opset_t *set = opset_list;
    // An empty registry answers with a different status than one whose sets all declined, so the
    // sender can tell the two apart.
    if (set == nullptr) {
        reply_locked(request, res_status, ORV_FM_CLIENT_E_CB_ID_BAD, k.no_set_reply_failed);
        orv_mutex_unlock(&cb_lock);
        return;
    }
    for (;;) {
        // Remembered as a handle, not as a pointer, because the next set may be deregistered and
        // reused while the lock is released.
        orv_uint64_t after = set->next != nullptr ? set->next->handle : 0;
        // Pins this set: drain_set_locked waits for the count, so the set stays valid during the
        // unlocked call. Running the handler without the lock also lets it use operations that
        // take cb_lock.
        set->use_count++;
        orv_mutex_unlock(&cb_lock);
        orv_fm_client_cb_handler_t h = set->*k.handler;
        orv_status_t rc = h != nullptr ? h(request, version, args, res) : ORV_FM_CLIENT_E_CB_NOT_OWNER;
        orv_mutex_lock(&cb_lock);
        // The waiter cannot continue before cb_lock is released, so the set's fields may still be
        // read below, but not after the unlock.
        if (--set->use_count == 0)
            orv_cond_broadcast(&set->use_cond);
        // The handler took the request and with it the duty to reply, as nothing is sent here. A
        // handler that returns another status must leave the reply to this function.
        if (rc == ORV_OK) {
            orv_mutex_unlock(&cb_lock);
            return;
        }
        if (rc != ORV_FM_CLIENT_E_CB_NOT_OWNER) {
            orv_log(ORV_LOG_WARNING, CB_LOG_FLAGS, k.returned_fmt, (unsigned long)set->handle, set->file,
                    set->line, rc);
            reply_locked(request, res_status, rc, k.reply_failed);
            orv_mutex_unlock(&cb_lock);
            return;
        }
        /* The set after this one, or the next older one if it left. */
        set = nullptr;
        // With sets 5, 4 and 2, a request leaving 5 carries 4. If 4 has gone meanwhile, the search
        // stops at 2; a new set 6 is passed over because 6 is greater than 4. Thus no set is
        // offered the same request twice.
        if (after != 0)
            for (set = opset_list; set != nullptr && set->handle > after; set = set->next) {
            }
        if (set == nullptr)
            break;
    }
    // Runs with cb_lock held, so what is passed in must not take that lock; the callers here only
    // log.
    unclaimed();
    reply_locked(request, res_status, ORV_FM_CLIENT_E_CB_NOT_OWNER, k.reply_failed);
    orv_mutex_unlock(&cb_lock);
}

/* Realm names travel as 50 bytes, not always terminated. */
struct realm_text {
    // One byte more than the name, so a name that fills all 50 bytes still ends in a zero when
    // printed as a string.
    char s[51];
    explicit realm_text(const orv_realm_name_a &n)
    {
        memcpy(s, n, 50);
        s[50] = 0;
    }
};

// A template because each protocol version has its own argument and result types; they need only
// share the field names used here.
template <typename Args, typename Res>
void break_dispatch(orv_rpc_request_t *request, orv_uint32_t version, Args *in, Res *out)
{
    if (version < 1 || version > 5)
        orv_panic("orv_fm_cb_break_rpc_dispatch called with bad version!\n");
    dispatch(kind_break, request, version, in, &out->status, out, [&] {
        realm_text r(in->realm_name);
        orv_log(ORV_LOG_WARNING, CB_LOG_FLAGS,
                "fm_client: unclaimed callback break cb_id=~lu obj_id=~I break_time=~T realm_name=~s\n",
                (unsigned long)in->cb_id, &in->obj_id, &in->break_time, r.s);
    });
}

template <typename Args, typename Res>
void break_all_dispatch(orv_rpc_request_t *request, orv_uint32_t version, Args *in, Res *out)
{
    if (version < 1 || version > 5)
        orv_panic("orv_fm_cb_break_all_rpc_dispatch called with bad version!\n");
    dispatch(kind_break_all, request, version, in, &out->status, out, [&] {
        realm_text r(in->realm_name);
        orv_log(ORV_LOG_WARNING, CB_LOG_FLAGS,
                "fm_client: unclaimed callback break_all break_time=~T realm_name=~s\n", &in->break_time, r.s);
    });
}

} // namespace

/* ---- server procedures of the callback set -------------------------------------- */

#define ORV_FM_CB_BREAK_SVR(v, clear)                                                                             \
    void orv_fm_cb_break_rpc_v##v##_svr(orv_rpc_request_t *request, orv_fm_cb_break_rpc_args_v##v##_t *in_args,   \
                                        orv_fm_cb_break_rpc_res_v##v##_t *out_res)                                \
    {                                                                                                             \
        if (clear)                                                                                                \
            memset(out_res, 0, sizeof(*out_res));                                                                 \
        out_res->status = 0;                                                                                      \
        break_dispatch(request, v, in_args, out_res);                                                             \
    }
// The second argument says whether the whole result is zeroed before the handlers see it. Versions
// 4 and 5 do so; versions 1 to 3 reset the status alone, and their handlers must fill in whatever
// else the result holds.
ORV_FM_CB_BREAK_SVR(1, false)
ORV_FM_CB_BREAK_SVR(2, false)
ORV_FM_CB_BREAK_SVR(3, false)
ORV_FM_CB_BREAK_SVR(4, true)
ORV_FM_CB_BREAK_SVR(5, true)

#define ORV_FM_CB_BREAK_ALL_SVR(v)                                                                                \
    void orv_fm_cb_break_all_rpc_v##v##_svr(orv_rpc_request_t *request,                                           \
                                            orv_fm_cb_break_all_rpc_args_v##v##_t *in_args,                       \
                                            orv_fm_cb_break_all_rpc_res_v##v##_t *out_res)                        \
    {                                                                                                             \
        break_all_dispatch(request, v, in_args, out_res);                                                         \
    }
ORV_FM_CB_BREAK_ALL_SVR(1)
ORV_FM_CB_BREAK_ALL_SVR(2)
ORV_FM_CB_BREAK_ALL_SVR(3)
ORV_FM_CB_BREAK_ALL_SVR(4)
ORV_FM_CB_BREAK_ALL_SVR(5)

void orv_fm_cb_reclaim_request_rpc_v1_svr(orv_rpc_request_t *request, orv_fm_cb_reclaim_request_rpc_args_v1_t *in_args,
                                          orv_fm_cb_reclaim_request_rpc_res_v1_t *out_res)
{
    // Sets registered without a reclaim handler decline in dispatch, so a request can go unclaimed
    // although sets exist.
    dispatch(kind_reclaim, request, 1, in_args, &out_res->status, out_res, [&] {
        realm_text r(in_args->realm_name);
        orv_log(ORV_LOG_WARNING, CB_LOG_FLAGS,
                "fm_client: unclaimed callback reclaim_request reclaims_requested=~d realm_name=~s\n",
                (int)in_args->reclaims_requested, r.s);
    });
}

void orv_fm_cb_lock_notify_rpc_v1_svr(orv_rpc_request_t *request, orv_fm_cb_lock_notify_rpc_args_v1_t *in_args,
                                      orv_fm_cb_lock_notify_rpc_res_v1_t *out_res)
{
    dispatch(kind_lock_notify, request, 1, in_args, &out_res->status, out_res, [&] {
        realm_text r(in_args->realm_name);
        orv_log(ORV_LOG_WARNING, CB_LOG_FLAGS, "fm_client: unclaimed lock_notify realm_name=~s\n", r.s);
    });
}

/* ---- shutdown ------------------------------------------------------------------ */

void orv_fm_client_cb_quiet_cleanup(void *)
{
    orv_mutex_lock(&cb_lock);
    // Reads the head afresh each time, because draining a set releases the lock and the list may
    // change meanwhile.
    while (opset_list != nullptr) {
        orv_fm_client_cb_opset_t *set = opset_list;
        opset_list = set->next;
        set->next = nullptr;
        orv_log(ORV_LOG_ERR, 0,
                "fm_client: callback demux still has handler set with handle 0x~lx registered from %s:%d\n",
                (unsigned long)set->handle, set->file, set->line);
        orv_log(ORV_LOG_ERR, 0, "fm_client: This is a programming error on the part of a user of fm_client\n");
        // Waits even for a forgotten set, as its handler may be running and the item is about to
        // be reused.
        drain_set_locked(set);
        orv_freelist_put(opset_freelist, set);
    }
    orv_mutex_unlock(&cb_lock);
    orv_uint32_t closed = 0;
    // Tries every slot. An empty one answers ORV_FM_CLIENT_E_COOKIE_EMPTY and is not counted.
    for (orv_uint32_t c = 0; c < max_sockets; c++) {
        orv_status_t rc = _orv_fm_client_cb_cleanup_socket_with_cookie(c, ORV_TRUE, ORV_FILE_LINE);
        ORV_ASSERT(rc != ORV_FM_CLIENT_E_COOKIE_RANGE);
        if (rc == ORV_OK)
            closed++;
    }
    if (closed != 0) {
        orv_log(ORV_LOG_ERR, 0, "fm_client: callback demux still has ~u socket(s) registered\n", closed);
        orv_log(ORV_LOG_ERR, 0, "fm_client: This is a programming error on the part of a user of fm_client\n");
    }
    // Cross-check of the counter against the table: every slot was just emptied, so anything but 0
    // means the two went out of step.
    if (sockets_occupied != 0)
        orv_log(ORV_LOG_ERR, 0, "fm_client: Occupied listener sockets believed to be %d, should be 0\n",
                (int)sockets_occupied);
}
