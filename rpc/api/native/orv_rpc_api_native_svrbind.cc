/*
 * Server bindings of the native transport: the listening socket, accepted
 * connections with their synthetic connection addresses and 64-bit ids,
 * activation and deactivation, the close of one connection, and the sweep
 * that closes idle connections and, over the limit, the least recently
 * used ones.
 *
 * Invariants:
 * - Everything runs under the RPC lock.
 * - A live connection is in its binding's table and its id tree; it is on
 *   the sweep list (most recently used at the head) exactly while its
 *   binding is active; a record back on the freelist is on no list.
 * - Connection ids are never reused while the process lives; a callback
 *   that names a closed connection finds nothing.
 * - A connection in use (in_use_count > 0) is never closed by the sweep;
 *   over the limit it is marked to be closed when its last use ends.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_config.h"

// Number of id trees. orv_rpc_native_bind_init raises 0 to 1 and copies the value to tree_count; a
// later change here has no effect on the trees already built.
orv_uint32_t orv_rpc_native_svrconn_vmaddr_tree_buckets = 1;
// Array of tree_count trees, null before orv_rpc_native_bind_init publishes it and again after
// svrconn_tree_retire. The pointer is read and written under the RPC lock.
orv_aatree_t *orv_rpc_native_svrconn_vmaddr_tree;
// Last id handed out. Accept increments before use, so from the zero start the first connection
// gets id 1.
orv_uint64_t orv_rpc_native_svrconn_id_last;
orv_uint32_t orv_rpc_native_svr_num_conns;
orv_rpc_native_svrconn_sweep_data_t orv_rpc_native_svrconn_sweep_data;
orv_timespec_t orv_rpc_native_last_sweep_time;
orv_timeout_t orv_rpc_native_svrconn_sweep_tmh;
// Zero switches off the server half of orv_rpc_native_svrconn_sweep; the client sweep at its top
// still runs.
orv_uint32_t orv_rpc_native_svr_conn_sweep_on = 1;
orv_freelist_t *orv_rpc_native_svrconn_fl;

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_status_t RPC_E_BIND_RESOURCE = 2301; /* RPC: local resource failure on bind */
constexpr size_t SVRCONN_FL_INITIAL = 2;
constexpr size_t SVRCONN_FL_MAX = 128;
// The bucket count the trees were built with. It is both the modulus of tree_of and the size used
// to free the array, so it must not change while the array exists.
orv_uint32_t tree_count;

bool debug_bind(void)
{
    return (orv_rpc_native_debug_level & ORV_RPC_NATIVE_DEBUG_BIND) != 0;
}

// Reads the server arm of the binding without checking its flags, so the caller must know that
// this is a server binding whose sys_specific was set by a successful bind.
// orv_rpc_native_svr_deactivate_core makes that check itself before it touches the arm.
orv_rpc_native_svr_binding_t *svr_of(orv_rpc_binding_t *b)
{
    return &orv_rpc_native_binding_of(b)->u.live.binding.svr;
}

// Picks the tree by remainder: with 4 trees, id 10 lives in tree 2. Insert, lookup and delete must
// go through here to agree on the tree. It does not test for a missing array;
// orv_rpc_native_svrconn_lookup_by_svrconn_id does that first.
orv_aatree_t *tree_of(orv_vmoffset_t id)
{
    return &orv_rpc_native_svrconn_vmaddr_tree[id % tree_count];
}

// Compares instead of subtracting, because the difference of two 64-bit ids need not fit the int
// result.
int svrconn_id_cmp(const void *k1, const void *k2)
{
    orv_vmoffset_t a = *(const orv_vmoffset_t *)k1, b = *(const orv_vmoffset_t *)k2;
    return a < b ? -1 : (a > b ? 1 : 0);
}

orv_uint32_t port_of(const orv_net_addr_t *a)
{
    return orv_net_addr_get_port_host_order(a);
}

// The port is read for IPv4 and IPv6 addresses alone; an address of another type never counts as
// reserved.
bool lands_on_reserved_port(const orv_net_addr_t *a)
{
    return (a->type == ORV_NET_ADDR_TYPE_IPV4 || a->type == ORV_NET_ADDR_TYPE_IPV6) &&
           port_of(a) == ORV_RPC_NATIVE_RESERVED_SVR_PORT;
}

// The value -1 stands for no socket. The handle is set back to -1 even when the destroy fails, so
// a second call on the same variable does nothing.
void destroy_sock(orv_socket_t *sock)
{
    if (*sock == -1)
        return;
    orv_status_t rc = orv_sock_sys_socket_destroy(sock);
    if (rc != ORV_OK && rc != ORV_E_SOCK_NOT_CONNECTED)
        orv_log(ORV_LOG_ERR, 0, "rpc: unable to destroy socket: ~E, ~F\n", rc, ORV_FILE_LINE);
    *sock = -1;
}

/* Creates, prepares and binds one listening socket; the bound address is
 * read back into *bound. */
orv_status_t bind_one(const orv_net_addr_t *addr, orv_socket_t *sock, orv_net_addr_t *bound)
{
    // On success the caller owns *sock; on failure *sock is -1 and there is nothing to release.
    orv_status_t rc = orv_sock_sys_socket_create(addr->type, sock);
    if (rc != ORV_OK) {
        *sock = -1;
        return rc == ORV_E_SOCK_NO_LOCAL_PORTS ? RPC_E_BIND_RESOURCE : rc;
    }
    // The bind call takes a non-const address, so it gets a copy and the caller's list entry stays
    // as it was. The chain below stops at the first step that fails, and rc keeps that step's
    // code.
    orv_net_addr_t a = *addr;
    if ((rc = orv_rpc_native_setsockopts(sock, ORV_TRUE, 0)) != ORV_OK ||
        (rc = orv_sock_sys_bind(sock, &a, ORV_RPC_NATIVE_LISTEN_BACKLOG)) != ORV_OK ||
        (rc = orv_sock_sys_getname(sock, bound, ORV_FALSE)) != ORV_OK) {
        destroy_sock(sock);
        return rc;
    }
    return ORV_OK;
}

// The flag makes a repeated call harmless: orv_rpc_native_svr_closeconn takes the record off the
// list and svrconn_retire then asks again.
void sweep_list_remove(orv_rpc_native_svrconn_t *sc)
{
    if (!sc->live.on_sweep_list)
        return;
    orv_list_dl_remove(&orv_rpc_native_svrconn_sweep_data.sorted_list, sc);
    sc->live.on_sweep_list = 0;
}

// Strictly later: seconds decide, nanoseconds break a tie, and two equal times give false.
orv_bool_t ts_after(const orv_timespec_t *a, const orv_timespec_t *b)
{
    return a->ts_sec != b->ts_sec ? a->ts_sec > b->ts_sec : a->ts_nsec > b->ts_nsec;
}

/* Back on the list at the place its last use gives it, so that the least
 * recently used stays at the tail. */
void sweep_list_insert_by_use(orv_rpc_native_svrconn_t *sc)
{
    orv_list_dl_holder_t *l = &orv_rpc_native_svrconn_sweep_data.sorted_list;
    void *it = nullptr;
    orv_list_dl_head(l, &it);
    // Walks from the head past every entry used at the same time or later, and stops at the first
    // older one. With uses at 50, 40 and 30 on the list, a record last used at 40 goes in just
    // before the 30, behind the existing 40. If no entry is older, the record becomes the tail.
    while (it != nullptr && !ts_after(&sc->live.last_used, &((orv_rpc_native_svrconn_t *)it)->live.last_used))
        orv_list_dl_next(l, it, &it);
    if (it == nullptr)
        orv_list_dl_insert_at_tail(l, sc);
    else
        orv_list_dl_insert_before_item(l, it, sc);
    sc->live.on_sweep_list = 1;
}

/* Leaves the record to a pool thread, which destroys its socket. */
void queue_svrconn_destroy(orv_rpc_native_svrconn_t *sc)
{
    // The socket is copied out before disp is cleared and reused as the dispatch block; read
    // afterwards, the live part could already be overwritten.
    orv_socket_t sock = sc->live.conn.data_sock;
    memset(&sc->disp, 0, sizeof(sc->disp));
    sc->disp.sock = sock;
    orv_sock_alt_dispatch_noalloc(&sc->disp.alt_data, orv_rpc_native_svrconn_clean_alt_disp, sc, nullptr);
}

// The flag limits this to one attempt per connection, even if that attempt failed.
// activate_walkfunc also reads it, to keep a deprecated connection off the sweep list.
void deprecate_data_sock(orv_rpc_native_svrconn_t *sc)
{
    if (sc->live.socket_deprecated)
        return;
    orv_status_t rc = orv_sock_sys_deprecate(&sc->live.conn.data_sock);
    if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
        orv_log(ORV_LOG_ERR, 0, "rpc: unable to deprecate socket: ~E, ~F\n", rc, ORV_FILE_LINE);
    sc->live.socket_deprecated = 1;
}

/* What closing and table destruction share once the record is out of the
 * binding's table. */
void svrconn_retire(orv_rpc_native_svrconn_t *sc)
{
    sweep_list_remove(sc);
    orv_rpc_native_conn_cleanup(&sc->live.conn, ORV_TRUE);
    deprecate_data_sock(sc);
    orv_rpc_sec_svr_clean_context_for_conn(&sc->live.conn_addr);
    // The counter is unsigned: a decrement at 0 would wrap to a huge value and make the sweep see
    // itself far over the limit.
    ORV_ASSERT_TAG(orv_rpc_native_svr_num_conns > 0, "orv_rpc_native_svr_num_conns > 0");
    orv_rpc_native_svr_num_conns--;
    orv_aatree_del(tree_of(sc->live.svrconn_id), sc);
    queue_svrconn_destroy(sc);
}

orv_status_t set_read_callback(orv_rpc_binding_t *b, orv_rpc_native_svrconn_t *sc)
{
    // The callback is handed two ids, not pointers. An event that arrives after the binding or
    // connection is gone then fails its lookup instead of following a stale address. The
    // connection id travels in a pointer-sized argument.
    return orv_sock_sys_set_callback(&sc->live.conn.data_sock, orv_rpc_native_svr_read_callback,
                                     (void *)(uintptr_t)b->id_num, (void *)sc->live.svrconn_id,
                                     ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY);
}

// Carries the binding into the table walk and the first failure out of it. The walk function
// returns ORV_OK itself, so one bad connection does not keep the rest from being reactivated.
struct activate_walk {
    orv_rpc_binding_t *b;
    orv_status_t rc;
};

orv_status_t activate_walkfunc(void *item, void *rock)
{
    auto *sc = (orv_rpc_native_svrconn_t *)item;
    auto *w = (activate_walk *)rock;
    orv_status_t rc = set_read_callback(w->b, sc);
    /* Its read lock held (the RPC lock is): its callback was never
     * cleared, and its run finds the binding active again. */
    if (rc == ORV_E_SOCK_WOULD_BLOCK)
        rc = ORV_OK;
    if (rc != ORV_OK && w->rc == ORV_OK)
        w->rc = rc;
    /* Deactivation took it off the sweep list; it is swept again. */
    if (!sc->live.on_sweep_list && !sc->live.socket_deprecated)
        sweep_list_insert_by_use(sc);
    return ORV_OK;
}

// The mirror of activate_walkfunc; rock points to the status that receives the first failure. The
// connections stay open, in the table and in the id tree, so a later activation can pick them up
// again.
orv_status_t deactivate_walkfunc(void *item, void *rock)
{
    auto *sc = (orv_rpc_native_svrconn_t *)item;
    orv_status_t rc = orv_sock_sys_set_callback(&sc->live.conn.data_sock, nullptr, nullptr, nullptr,
                                                ORV_SOCK_CB_READ);
    /* Its read callback runs (perhaps the very one deactivating), or a
     * worker stays with the socket after one: the lock cannot be waited
     * for under the RPC lock. The callback's next run finds the binding
     * inactive and clears itself (orv_rpc_native_svr_read_callback). */
    if (rc == ORV_E_SOCK_WOULD_BLOCK)
        rc = ORV_OK;
    if (rc != ORV_OK && *(orv_status_t *)rock == ORV_OK)
        *(orv_status_t *)rock = rc;
    // Off the list, the connection is out of the sweep's reach while its binding is inactive. Its
    // last_used is kept, and activate_walkfunc uses it to find the right place again.
    sweep_list_remove(sc);
    return ORV_OK;
}

// The sweep list mixes connections of different bindings, so the binding whose table holds this
// one is taken from the record.
orv_status_t closer(orv_rpc_native_svrconn_t *sc)
{
    return orv_rpc_native_svr_closeconn(orv_rpc_native_binding_of(sc->live.rpc_binding), sc);
}

}  // namespace

/* ---- connection table ---------------------------------------------------- */

orv_uint32_t orv_rpc_native_conn_addr_hash(const orv_net_addr_t *addr)
{
    return orv_net_addr_word_sum_host_order(addr);
}

orv_uint32_t orv_rpc_native_svrconn_hash(void *svrconn)
{
    return orv_rpc_native_conn_addr_hash(&((orv_rpc_native_svrconn_t *)svrconn)->live.conn_addr);
}

// Match function for the table: ORV_OK means this is the item, ORV_E_HASH_NOT_ITEM tells it to go
// on looking.
orv_status_t orv_rpc_native_svrconn_match(void *conn_addr, void *svrconn)
{
    return orv_net_addr_only_equals((const orv_net_addr_t *)conn_addr,
                                    &((orv_rpc_native_svrconn_t *)svrconn)->live.conn_addr)
               ? ORV_OK
               : ORV_E_HASH_NOT_ITEM;
}

orv_rpc_native_svrconn_t *orv_rpc_native_svrconn_lookup_by_svrconn_id(orv_vmoffset_t svrconn_id)
{
    // No array means the transport has not finished its start or has been stopped; the id is then
    // reported as not found.
    if (orv_rpc_native_svrconn_vmaddr_tree == nullptr)
        return nullptr;
    return (orv_rpc_native_svrconn_t *)orv_aatree_get(tree_of(svrconn_id), &svrconn_id);
}

/* ---- binding life -------------------------------------------------------- */

orv_status_t orv_rpc_native_svr_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *addr, orv_rpc_binding_t *h)
{
    orv_rpc_lock();
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "Svr bind\n");
    if (orv_rpc_shutdown_flag) {
        orv_rpc_unlock();
        return ORV_RPC_E_QUICK_SHUTDOWN;
    }
    // The failure paths give this count back; a successful bind returns with it still held.
    orv_rpc_native_global_continuation_count++;
    auto *nb = (orv_rpc_native_binding_t *)orv_malloc_zero(sizeof(orv_rpc_native_binding_t), POOL);
    if (nb == nullptr) {
        orv_rpc_native_global_continuation_count--;
        orv_rpc_unlock();
        return ORV_E_NOMEM;
    }
    nb->u.live.flags = ORV_RPC_NATIVE_BINDING_SERVER;
    orv_rpc_native_svr_binding_t *svr = &nb->u.live.binding.svr;
    svr->control_sock = -1;
    orv_status_t rc = _orv_hash_create(ORV_RPC_NATIVE_SVRCONN_CHAINS, orv_rpc_native_svrconn_match,
                                       orv_rpc_native_svrconn_hash, orv_rpc_native_svrconn_clean, nullptr,
                                       sizeof(void *), offsetof(orv_rpc_native_svrconn_live_t, next), 0, &svr->ht,
                                       "&svr_binding->ht", ORV_FILE_LINE);
    orv_socket_t held = -1; /* keeps the reserved port taken */
    // The answer when no address is tried at all, as with a null addr or an empty list.
    orv_status_t last_rc = RPC_E_BIND_RESOURCE;
    if (rc != ORV_OK) {
        svr->ht = nullptr;
        last_rc = ORV_E_NOMEM;
    }
    for (orv_net_addr_list_t *nal = svr->ht != nullptr && addr != nullptr ? addr->data : nullptr; nal != nullptr;
         nal = nal->next) {
        ORV_ASSERT_TAG(!lands_on_reserved_port(&nal->addr),
                       "(na->addr.type != ((orv_net_addr_type_t) 1UL) && na->addr.type != ((orv_net_addr_type_t) "
                       "2UL)) || orv_net_addr_get_port_host_order(&na->addr) != 3260");
        destroy_sock(&svr->control_sock);
        // Goes round again just when the system picked the reserved port. Say the address asks for
        // port 0 and the first bind lands on 3260: that socket is parked in held, the loop binds
        // again, and because 3260 is still taken the second try must get another port, say 49152.
        // Then held is destroyed and the second socket is kept. Destroying the parked socket
        // before the retry could yield 3260 once more.
        for (;;) {
            orv_socket_t sock = -1;
            orv_net_addr_t bound;
            rc = bind_one(&nal->addr, &sock, &bound);
            if (rc != ORV_OK) {
                if (debug_bind())
                    orv_log(ORV_LOG_DEBUG, 0, "Attempt to svr bind to ~N returned: ~E\n", &nal->addr, rc);
                last_rc = rc;
                // Leaves the retry loop and moves on to the next address; last_rc remembers this
                // failure in case no later address works.
                break;
            }
            destroy_sock(&held);
            if (lands_on_reserved_port(&bound)) {
                held = sock;
                continue;
            }
            svr->control_sock = sock;
            svr->addr = bound;
            orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(sys);
            // From here the binding can be found by its id, which is how
            // orv_rpc_native_accept_connection gets back to it.
            orv_hash_insert_nolock(nsys->ht, h->id_num, h, 0);
            h->sys_specific = nb;
            orv_rpc_unlock();
            return ORV_OK;
        }
    }
    // Callers see three failures: address in use, out of memory, and the resource error for
    // everything else. With several addresses the last failure decides: in use on the first and a
    // socket option error on the second gives the resource error.
    rc = last_rc == ORV_E_SOCK_ADDR_IN_USE || last_rc == ORV_E_NOMEM ? last_rc : RPC_E_BIND_RESOURCE;
    destroy_sock(&held);
    destroy_sock(&svr->control_sock);
    if (svr->ht != nullptr)
        orv_hash_destroy(svr->ht);
    orv_free(nb, sizeof(*nb), POOL);
    orv_rpc_unlock();
    orv_rpc_native_global_continuation_count--;
    return rc;
}

orv_status_t orv_rpc_native_svr_activate(orv_rpc_binding_t *binding)
{
    orv_rpc_lock();
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "Svr activate\n");
    orv_rpc_native_svr_binding_t *svr = svr_of(binding);
    // Listening comes before the accept callback is set, and a failure of either returns with the
    // binding still inactive. The RPC lock is held throughout, so an accept that fires at once
    // waits for it and then finds the active flag set.
    orv_status_t rc = orv_sock_sys_listen(&svr->control_sock, ORV_RPC_NATIVE_LISTEN_BACKLOG);
    if (rc == ORV_OK)
        rc = orv_sock_sys_set_callback(&svr->control_sock, orv_rpc_native_accept_connection,
                                       (void *)(uintptr_t)binding->id_num, orv_rpc_native_sys_of(binding->subsystem),
                                       ORV_SOCK_CB_CONNECT);
    if (rc != ORV_OK) {
        orv_rpc_unlock();
        return rc;
    }
    // Connections that survived an earlier deactivation get their read callbacks back. A failure
    // here is logged and the activation still succeeds, since new connections can be accepted
    // regardless.
    activate_walk w = {binding, ORV_OK};
    if (orv_hash_walk_table_nolock(svr->ht, activate_walkfunc, &w, 0) != ORV_OK || w.rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "rpc: Unable to reactivate exiting cl connections in svr_reactivate\n");
    svr->flags |= ORV_RPC_NATIVE_SVR_ACTIVE;
    orv_rpc_unlock();
    return ORV_OK;
}

// have_rpc_lock must tell the truth. When false, the function waits out a running accept callback
// and takes the RPC lock itself; when true, it neither waits nor locks. Failures to clear
// callbacks are logged and the result is still ORV_OK; ORV_E_INVAL means the binding is not a
// native server binding.
orv_status_t orv_rpc_native_svr_deactivate_core(orv_rpc_binding_t *binding, orv_bool_t have_rpc_lock)
{
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "Svr deactivate\n");
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(binding);
    if (nb == nullptr || !(nb->u.live.flags & ORV_RPC_NATIVE_BINDING_SERVER))
        return ORV_E_INVAL;
    orv_rpc_native_svr_binding_t *svr = &nb->u.live.binding.svr;
    /* Waiting for the accept callback's lock while holding the RPC lock
     * would deadlock with an accept that waits for the RPC lock; such an
     * accept finds the binding inactive or gone. */
    orv_uint32_t kind = ORV_SOCK_CB_CONNECT | (have_rpc_lock ? 0 : ORV_SOCK_CB_WAIT);
    if (svr->control_sock != -1 &&
        orv_sock_sys_set_callback(&svr->control_sock, nullptr, nullptr, nullptr, kind) != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: Unable to clear control callback in svr_deactivate\n");
    if (!have_rpc_lock)
        orv_rpc_lock();
    // A second deactivation skips the walk, as the read callbacks and sweep list entries were
    // dealt with by the first.
    if (svr->flags & ORV_RPC_NATIVE_SVR_ACTIVE) {
        orv_status_t deact_rc = ORV_OK;
        orv_status_t rc = orv_hash_walk_table_nolock(svr->ht, deactivate_walkfunc, &deact_rc, 0);
        if (rc != ORV_OK || deact_rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to clear read callbacks in svr_deactivate:\n rc=~E\n deact_rc=~E\n",
                    rc, deact_rc);
        svr->flags &= ~ORV_RPC_NATIVE_SVR_ACTIVE;
    }
    if (!have_rpc_lock)
        orv_rpc_unlock();
    return ORV_OK;
}

orv_status_t orv_rpc_native_svr_deactivate(orv_rpc_binding_t *binding)
{
    return orv_rpc_native_svr_deactivate_core(binding, ORV_FALSE);
}

orv_status_t orv_rpc_native_svr_deactivate_nolock(orv_rpc_binding_t *binding)
{
    return orv_rpc_native_svr_deactivate_core(binding, ORV_TRUE);
}

orv_bool_t orv_rpc_native_check_svr_active(orv_rpc_binding_t *binding)
{
    // Zero means active: the result is ORV_FALSE while the active flag is set and ORV_TRUE when it
    // is not.
    return (svr_of(binding)->flags & ORV_RPC_NATIVE_SVR_ACTIVE) ? ORV_FALSE : ORV_TRUE;
}

orv_status_t orv_rpc_native_svr_unbind(orv_rpc_binding_t *binding)
{
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "Svr unbind\n");
    orv_rpc_native_svr_binding_t *svr = svr_of(binding);
    orv_status_t result = ORV_OK;
    if (svr->ht != nullptr) {
        // Destroying the table passes its records to orv_rpc_native_svrconn_clean, which retires
        // them as a close would. The pointer is cleared so that a second unbind does not destroy
        // the table again.
        orv_hash_destroy(svr->ht);
        svr->ht = nullptr;
    }
    if (svr->control_sock != -1) {
        orv_status_t rc = orv_sock_sys_deprecate(&svr->control_sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET) {
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to deprecate control sock in native_svr_unbind: ~E\n", rc);
            result = rc;
        }
    }
    // The requests are first gathered on a private list and stopped after the walk has ended, so
    // that stopping one cannot disturb the hash table while it is being walked.
    orv_rpc_request_t *list = nullptr;
    orv_status_t rc = orv_hash_walk_table(binding->request_hash, orv_rpc_native_tablelist_walkfunc, &list, 0);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "rpc: Unable to purge svr-side req hash table: ~E\n", rc);
        result = rc;
    }
    while (list != nullptr) {
        orv_rpc_request_t *r = list;
        // The next link is read before the stop, after which the request may no longer be used. A
        // failed stop does not end the loop; result keeps the last error met.
        list = r->list_next;
        r->list_next = nullptr;
        rc = orv_rpc_rts_request_stop(r);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "rpc: unable to issue request_stop for 0x%x: ~E\n", (unsigned)r->sequence_number,
                    rc);
            result = rc;
        }
    }
    return result;
}

/* ---- connections ------------------------------------------------------- */

void orv_rpc_native_accept_connection(orv_socket_t *sock_p, void *bind_id, void *nsys, orv_uint32_t type,
                                      orv_status_t)
{
    orv_rpc_lock();
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "Svr accept connection\n");
    orv_rpc_binding_t *b = nullptr;
    // The binding arrives as an id because it may have been unbound between the event and this
    // run. If it is gone, the listening socket is released from this callback and nothing is
    // accepted.
    if (orv_rpc_native_subsys_check_exist_cl((orv_rpc_native_sys_t *)nsys, (orv_uint32_t)(uintptr_t)bind_id,
                                             ORV_FALSE, &b) != ORV_OK) {
        orv_rpc_unlock();
        orv_status_t rc = orv_sock_sys_socket_release(sock_p, type);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: sock release failure: ~E\n", rc);
        return;
    }
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    orv_socket_t s = -1;
    orv_net_addr_t acc_addr, peer;
    orv_status_t rc = ORV_OK;
    // At most two tries. If the second also reports that it would block, the event was spurious
    // and is dropped without an error in the log.
    for (unsigned attempt = 1;; attempt++) {
        rc = orv_sock_sys_accept(sock_p, &s, &acc_addr);
        if (rc != ORV_E_SOCK_WOULD_BLOCK)
            break;
        orv_log(ORV_LOG_DEBUG, 0, "native_rpc: spurious connect  (try ~u) ~F\n", attempt, ORV_FILE_LINE);
        if (attempt == 2)
            break;
    }
    if (rc != ORV_OK) {
        if (rc != ORV_E_SOCK_WOULD_BLOCK)
            orv_log(ORV_LOG_ERR, 0, "native_rpc: failure to accept connection: ~E\n", rc);
        (void)orv_sock_sys_socket_release(sock_p, type);
        goto out;
    }
    // The listening socket is released once on every path: here, after a failed accept, or when
    // the binding was not found.
    rc = orv_sock_sys_socket_release(sock_p, type);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "native_rpc: sock_release failure on svr ctrl socket: ~E", rc);
    if (orv_rpc_native_setsockopts(&s, ORV_FALSE, 0) != ORV_OK) {
        destroy_sock(&s);
        orv_log(ORV_LOG_ERR, 0, "rpc: setsockopt failure\n");
        goto out;
    }
    if (orv_sock_sys_getname(&s, &peer, ORV_TRUE) != ORV_OK) {
        destroy_sock(&s);
        orv_log(ORV_LOG_ERR, 0, "rpc: getpeername failure\n");
        goto out;
    }
    {
        // Counts the record until its socket is destroyed; orv_rpc_native_svrconn_clean_alt_disp
        // gives the count back, or the branch below does if there is no record.
        orv_rpc_native_global_continuation_count++;
        auto *sc = (orv_rpc_native_svrconn_t *)orv_freelist_get(orv_rpc_native_svrconn_fl);
        if (sc == nullptr) {
            destroy_sock(&s);
            orv_rpc_native_global_continuation_count--;
            orv_log(ORV_LOG_ERR, 0, "rpc: malloc failure\n");
            goto out;
        }
        memset(sc, 0, sizeof(*sc));
        orv_rpc_native_sys_t *ns = (orv_rpc_native_sys_t *)nsys;
        orv_rpc_native_svrconn_live_t *l = &sc->live;
        // The table key is this made-up address, not the peer's, so two connections from one peer
        // stay distinct. The counter is advanced under the RPC lock, which keeps two accepts from
        // taking the same value.
        l->conn_addr = ns->next_conn_addr;
        orv_net_addr_increment(&ns->next_conn_addr);
        l->conn.data_sock = s;
        l->conn.addr = acc_addr;
        l->conn.peer = peer;
        // The id is the tree key and must be set before the insert below.
        l->svrconn_id = (orv_vmoffset_t)++orv_rpc_native_svrconn_id_last;
        l->on_sweep_list = 1;
        // The current time makes this the most recently used connection, which is why inserting at
        // the head keeps the list in order.
        orv_rpc_native_now(&l->last_used);
        orv_aatree_ins(tree_of(l->svrconn_id), sc);
        l->rpc_binding = b;
        orv_list_dl_insert_at_head(&orv_rpc_native_svrconn_sweep_data.sorted_list, sc);
        orv_hash_insert_nolock(nb->u.live.binding.svr.ht, orv_rpc_native_conn_addr_hash(&l->conn_addr), sc, 0);
        orv_rpc_native_svr_num_conns++;
        const char *fail = nullptr;
        // The callbacks are set after the record is in the tree and the table, because a callback
        // arrives with ids alone and must be able to look the connection up.
        if ((rc = set_read_callback(b, sc)) != ORV_OK)
            fail = "rpc: set R callback failure: ~E\n";
        else if ((rc = orv_sock_sys_set_callback(&l->conn.data_sock, orv_rpc_native_svr_error_callback,
                                                 (void *)(uintptr_t)b->id_num, (void *)l->svrconn_id,
                                                 ORV_SOCK_CB_ERROR)) != ORV_OK)
            fail = "rpc: set E callback failure: ~E\n";
        if (fail != nullptr) {
            orv_log(ORV_LOG_ERR, 0, fail, rc);
            // Undoes the inserts above. The record does not go to the freelist here: the queued
            // destroy still needs it, returns it afterwards and drops the continuation count.
            orv_hash_delete_nolock(nb->u.live.binding.svr.ht, orv_rpc_native_conn_addr_hash(&l->conn_addr), sc, 0);
            sweep_list_remove(sc);
            orv_rpc_native_svr_num_conns--;
            orv_aatree_del(tree_of(l->svrconn_id), sc);
            deprecate_data_sock(sc);
            queue_svrconn_destroy(sc);
            goto out;
        }
        // The new connection is counted already, so with a limit of 100 the 101st asks for a
        // sweep. The timeout function is called directly and applies its own rate limit, so a
        // burst of accepts does not start a sweep for each one. An interval of 0 means no sweep
        // from here.
        if (orv_rpc_native_svr_num_conns > orv_rpc_global_params.rpc_svrconn_max &&
            orv_rpc_global_params.rpc_svrconn_sweep_interval != 0)
            orv_rpc_native_svrconn_sweep_to(nullptr, nullptr, nullptr);
    }
out:
    // Every path that found the binding ends here, with the RPC lock still held.
    orv_rpc_native_check_def_unbind(b);
    orv_rpc_unlock();
}

// A use moves the connection to the head, which keeps the list sorted without a search. A
// connection off the list, its binding being inactive, just gets the new time, and
// sweep_list_insert_by_use places it by that time later.
void orv_rpc_native_svrconn_update_timestamp(orv_rpc_native_svrconn_t *svrconn)
{
    orv_rpc_native_now(&svrconn->live.last_used);
    orv_list_dl_holder_t *l = &orv_rpc_native_svrconn_sweep_data.sorted_list;
    if (svrconn->live.on_sweep_list && l->count > 1 && l->head != svrconn) {
        orv_list_dl_remove(l, svrconn);
        orv_list_dl_insert_at_head(l, svrconn);
    }
}

orv_status_t orv_rpc_native_svr_closeconn(orv_rpc_native_binding_t *native_binding,
                                          orv_rpc_native_svrconn_t *svrconn)
{
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "Svr closeconn\n");
    sweep_list_remove(svrconn);
    orv_rpc_native_svrconn_live_t *l = &svrconn->live;
    // If the table does not hold the record, it must not be retired: that would lower the count
    // and queue a destroy for a connection that may already have had both. Both paths return
    // ORV_OK, so a caller learns of this from the log alone.
    if (orv_hash_delete_nolock(native_binding->u.live.binding.svr.ht, orv_rpc_native_conn_addr_hash(&l->conn_addr),
                               svrconn, 0) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "rpc: unable to delete sock, svrconn = 0%x, conn_addr = ~N, data_sock = 0%x",
                (unsigned)(uintptr_t)svrconn, &l->conn_addr, (unsigned)l->conn.data_sock);
        return ORV_OK;
    }
    svrconn_retire(svrconn);
    return ORV_OK;
}

void orv_rpc_native_svrconn_clean(void *item, void *)
{
    /* The table is being destroyed: the record must also leave the sweep
     * list and the connection count before it goes back to the freelist. */
    svrconn_retire((orv_rpc_native_svrconn_t *)item);
}

// Runs after the dispatch from queue_svrconn_destroy. The socket handle is stored in the record,
// so the destroy comes before the record is put on the freelist, where an accept could take and
// clear it.
void orv_rpc_native_svrconn_clean_alt_disp(void *record, void *)
{
    auto *sc = (orv_rpc_native_svrconn_t *)record;
    orv_status_t rc = orv_sock_sys_socket_destroy(&sc->disp.sock);
    if (rc != ORV_OK && rc != ORV_E_SOCK_NOT_CONNECTED)
        orv_log(ORV_LOG_ERR, 0, "rpc: unable to destroy socket: ~E, ~F\n", rc, ORV_FILE_LINE);
    orv_freelist_put(orv_rpc_native_svrconn_fl, sc);
    orv_rpc_native_global_continuation_count--;
}

// Copies conn.addr, the address filled in by the accept call, not conn.peer, which was read from
// the socket afterwards. A request with no connection attached gives ORV_E_INVAL and leaves
// *addr_out alone.
orv_status_t orv_rpc_native_get_svr_req_peer_addr(orv_rpc_request_t *request, orv_net_addr_t *addr_out)
{
    if (request == nullptr || addr_out == nullptr || request->sys_specific == nullptr)
        return ORV_E_INVAL;
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_request_of(request)->request.svr.svrconn;
    if (sc == nullptr)
        return ORV_E_INVAL;
    *addr_out = sc->live.conn.addr;
    return ORV_OK;
}

/* ---- sweep ----------------------------------------------------------------- */

void orv_rpc_native_svrconn_sweep_to(orv_timeout_t *, void *, void *)
{
    orv_timespec_t now;
    orv_rpc_native_now(&now);
    if ((orv_uint32_t)(now.ts_sec - orv_rpc_native_last_sweep_time.ts_sec) <
        orv_rpc_global_params.rpc_svrconn_sweep_interval)
        return;
    // Recorded before the dispatch, so a dispatch that fails is not tried again until another
    // interval has passed.
    orv_rpc_native_last_sweep_time = now;
    // Dispatched, not called, because the sweep takes the RPC lock itself and the accept path
    // holds that lock when it gets here.
    orv_status_t rc = orv_sock_sys_alt_dispatch_full(nullptr, orv_rpc_native_svrconn_sweep, nullptr, nullptr, 0);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: Unable to start orv_rpc_native_svrconn_sweep, ~E\n", rc);
}

void orv_rpc_native_svrconn_sweep(void *, void *)
{
    orv_rpc_lock();
    orv_rpc_client_conn_sweep();
    if (orv_rpc_native_svr_conn_sweep_on == 0) {
        orv_rpc_unlock();
        return;
    }
    orv_rpc_native_svrconn_sweep_data_t *sd = &orv_rpc_native_svrconn_sweep_data;
    sd->num_closed = 0;
    sd->num_pending_close = 0;
    orv_timespec_t now;
    orv_rpc_native_now(&now);
    const orv_rpc_params_t &p = orv_rpc_global_params;
    void *it = nullptr;
    // Starts at the tail, so the least recently used connections are looked at first and the walk
    // can stop early.
    orv_list_dl_tail(&sd->sorted_list, &it);
    while (it != nullptr) {
        auto *sc = (orv_rpc_native_svrconn_t *)it;
        // Steps on before the connection is handled: closing takes sc off the list, and its links
        // could not be followed afterwards.
        orv_list_dl_prev(&sd->sorted_list, it, &it);
        orv_rpc_native_svrconn_live_t *l = &sc->live;
        orv_uint32_t age = (orv_uint32_t)(now.ts_sec - l->last_used.ts_sec);
        if (debug_bind())
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "rpc: orv_rpc_native_svrconn_sweep, conn = %x, age = %u\n",
                    (unsigned)(uintptr_t)sc, age);
        // Strictly greater, in whole seconds: with a limit of 60, an age of 60 stays and 61 is
        // idle.
        bool idle = age > p.rpc_svrconn_idle;
        if (idle) {
            if (debug_bind())
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                        "rpc: orv_rpc_native_svrconn_closer - idle conn, conn_addr = ~N, last_used = ~T, curtime = "
                        "~T\n",
                        &l->conn_addr, &l->last_used, &now);
            if (l->in_use_count == 0) {
                if (debug_bind())
                    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                            "orv_rpc_native_svrconn_closer, idle conn, use count 0, closing\n");
                orv_status_t rc = closer(sc);
                if (rc != ORV_OK) {
                    orv_log(ORV_LOG_ERR, 0, "rpc: orv_rpc_native_svrconn_closer failed, ~E, ~F\n", rc,
                            ORV_FILE_LINE);
                    break;
                }
                sd->num_closed++;
                continue;
            }
        }
        // Connections marked in this sweep count as gone already. With a maximum of 100 and 103
        // connections, none idle, and the oldest in use and not yet marked: it is marked (103 - 1
        // = 102), the next two unused ones are closed (101 - 1 = 100), and the walk ends.
        if (orv_rpc_native_svr_num_conns - sd->num_pending_close <= p.rpc_svrconn_max) {
            /* Under the limit the walk ends at the first connection that is
             * not idle; one idle but in use must not shield the idle ones
             * used after it. */
            if (idle)
                continue;
            break;
        }
        if (l->in_use_count != 0) {
            // Marked and counted once; a connection that already carries the mark is passed over.
            if (!l->pending_close) {
                l->pending_close = 1;
                sd->num_pending_close++;
            }
            continue;
        }
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "rpc: closer: closing overlimit connection num_conns ~u pending_close ~u peer ~N\n",
                orv_rpc_native_svr_num_conns, sd->num_pending_close, &l->conn.peer);
        orv_status_t rc = closer(sc);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: orv_rpc_native_svrconn_closer failed, ~E, ~F\n", rc, ORV_FILE_LINE);
        else
            sd->num_closed++;
    }
    if (debug_bind())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc_native_svrconn_sweep: conns %u, closed %u pending close %u max %u\n",
                orv_rpc_native_svr_num_conns, sd->num_closed, sd->num_pending_close, p.rpc_svrconn_max);
    orv_rpc_unlock();
}

void orv_rpc_native_svrconn_cancel_to_auto(void *)
{
    // The cancel comes first, so that the element is no longer armed when it is torn down.
    orv_timeout_cancel(&orv_rpc_native_svrconn_sweep_tmh);
    orv_timeout_elem_uninit(&orv_rpc_native_svrconn_sweep_tmh);
}

namespace {

/* Takes the connection table from its readers (the socket callbacks,
 * which look connections up under the RPC lock and find none once it is
 * gone), then frees it. */
void svrconn_tree_retire(void *)
{
    orv_rpc_lock();
    orv_aatree_t *tree = orv_rpc_native_svrconn_vmaddr_tree;
    orv_rpc_native_svrconn_vmaddr_tree = nullptr;
    orv_rpc_unlock();
    if (tree != nullptr)
        orv_free(tree, tree_count * sizeof(orv_aatree_t), POOL);
}

}  // namespace

orv_status_t orv_rpc_native_bind_init(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_debug_data_init_on_shutdown_list(sl);
    if (rc != ORV_OK)
        return rc;
    // A count of 0 would make tree_of divide by zero.
    if (orv_rpc_native_svrconn_vmaddr_tree_buckets == 0)
        orv_rpc_native_svrconn_vmaddr_tree_buckets = 1;
    tree_count = orv_rpc_native_svrconn_vmaddr_tree_buckets;
    /* A socket's callback may come after the stop (the socket layer can
     * outlive the transport): the lock it reads the table under outlives
     * the table. */
    if ((rc = orv_layer_start_on(sl, orv_rpc_lock_init, orv_rpc_lock_shutdown)) != ORV_OK)
        return rc;
    // The link offset is taken within the live part but applied to the whole record, so live has
    // to sit at the start of orv_rpc_native_svrconn_t. The same holds for the tree and sweep list
    // offsets below.
    rc = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_rpc_native_svrconn_t), SVRCONN_FL_MAX,
                              SVRCONN_FL_INITIAL, POOL, nullptr, nullptr, nullptr,
                              offsetof(orv_rpc_native_svrconn_live_t, next), ORV_FILE_LINE,
                              "&orv_rpc_native_svrconn_fl", &orv_rpc_native_svrconn_fl);
    if (rc != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_freelist(sl, nullptr, &orv_rpc_native_svrconn_fl)) != ORV_OK)
        return rc;
    /* After the connection records: the stop withdraws the table before
     * they go. */
    size_t size = tree_count * sizeof(orv_aatree_t);
    auto *tree = (orv_aatree_t *)orv_malloc_zero(size, POOL);
    if (tree == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < tree_count; i++)
        orv_aatree_init_real(&tree[i], offsetof(orv_rpc_native_svrconn_live_t, svrconn_id_node),
                             offsetof(orv_rpc_native_svrconn_live_t, svrconn_id), svrconn_id_cmp);
    // The array is published after every tree in it is initialised, so a callback that can see the
    // pointer finds usable trees.
    orv_rpc_lock();
    orv_rpc_native_svrconn_vmaddr_tree = tree;
    orv_rpc_unlock();
    if ((rc = orv_shutdown_proc(sl, nullptr, svrconn_tree_retire, nullptr)) != ORV_OK) {
        // The shutdown list did not take the array over, so it is withdrawn and freed here.
        svrconn_tree_retire(nullptr);
        return rc;
    }
    _orv_debug_data_freelist_stats_register_name_warn("orvfs: rpc", ORV_FILE_LINE, orv_rpc_native_svrconn_fl,
                                                      "orv_rpc_native_svrconn_fl", sl);
    orv_list_dl_create_static(offsetof(orv_rpc_native_svrconn_live_t, list), ORV_LIST_DL_FLAG_STATIC,
                              &orv_rpc_native_svrconn_sweep_data.sorted_list);
    orv_rpc_native_svrconn_sweep_data.num_closed = 0;
    orv_rpc_native_svrconn_sweep_data.num_pending_close = 0;
    // The counters and sweep time start afresh, but orv_rpc_native_svrconn_id_last is left alone
    // on purpose of the id rule: a restarted transport goes on from the last id, so a late
    // callback cannot match a new connection.
    orv_rpc_native_svr_num_conns = 0;
    memset(&orv_rpc_native_last_sweep_time, 0, sizeof(orv_rpc_native_last_sweep_time));
    return ORV_OK;
}
