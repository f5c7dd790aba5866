/*
 * The native subsystem: native systems and their binding tables, the
 * subsystem's function table, the lookups through which socket callbacks
 * find their binding and connection again, the deferred unbind, the end of
 * all pending calls, binding clean-up at system shutdown, and the server
 * helpers that check a request and build and send its reply.
 *
 * Every successful lookup counts a dispatch on the binding (and, for a
 * server connection, an in-use reference); the caller gives them back with
 * orv_rpc_native_check_def_unbind and orv_rpc_native_check_svrconn_close.
 * An unbind asked for while the dispatch count is not 0 is completed by the
 * last give-back. All of it runs under the RPC lock.
 */
#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/api/orv_rpc_status.h"

/* The generic request API's release, when it is built in. */
__attribute__((weak)) orv_status_t orv_rpc_generic_binding_release(orv_rpc_binding_t *binding);

// Head of the list of systems that callbacks can still reach. A system that is off the list counts
// as gone for the lookups, even while its memory still exists.
orv_rpc_native_subsys_info_t orv_rpc_native_subsys_info;
orv_bool_t orv_rpc_native_kernel_mode = orv_sys_platform == ORV_SYS_PLATFORM_KERNEL;
// Optional replacement for the time source; while it is null, orv_rpc_native_now reads the timeout
// clock.
orv_rpc_native_clock_fn_t orv_rpc_native_clock;

void orv_rpc_native_now(orv_timespec_t *now)
{
    if (orv_rpc_native_clock != nullptr)
        orv_rpc_native_clock(now);
    else
        orv_timeout_gettime(now);
}

namespace {

// System records and reply buffers both come from this pool, so whatever frees them has to name it
// too.
constexpr orv_mem_pool_id_t SUBSYS_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

// Finds a binding by number without counting a dispatch. The caller has to raise n_in_dispatch
// before it drops the RPC lock, or the binding may be gone when the lock is taken back. A system
// without a table gives null, like a number that is not in it.
orv_rpc_binding_t *binding_query(orv_rpc_native_sys_t *nsys, orv_uint32_t bind_id)
{
    void *item = nullptr;
    if (nsys->ht == nullptr || orv_hash_query_nolock(nsys->ht, &bind_id, bind_id, &item) != ORV_OK)
        return nullptr;
    return (orv_rpc_binding_t *)item;
}

// Compares pointers only and never reads through nsys, so a callback may ask about a system that
// has already been freed.
orv_bool_t sys_on_list(orv_rpc_native_sys_t *nsys)
{
    for (orv_rpc_native_sys_t *s = orv_rpc_native_subsys_info.sys_list; s != nullptr; s = s->next)
        if (s == nsys)
            return ORV_TRUE;
    return ORV_FALSE;
}

/* The connection-table key of a connection address: port and scope 0. */
orv_status_t normalise_conn_addr(const orv_net_addr_t *in, orv_net_addr_t *out, orv_uint32_t *hval)
{
    *out = *in;
    if (orv_net_addr_set_port_host_order(out, 0) != ORV_OK)
        return ORV_RPC_E_BINDING_DESTROYED;
    if (out->type == ORV_NET_ADDR_TYPE_IPV6 && orv_net_addr_set_scope_id_host_order(out, 0) != ORV_OK)
        return ORV_RPC_E_BINDING_DESTROYED;
    *hval = orv_rpc_native_conn_addr_hash(out);
    return ORV_OK;
}

// The key has to come from normalise_conn_addr, with the hash value made there; an address that
// still carries its port would miss its entry. No in-use reference is taken here.
orv_rpc_native_svrconn_t *svrconn_query(orv_rpc_native_binding_t *nb, orv_net_addr_t *key, orv_uint32_t hval)
{
    void *item = nullptr;
    if (nb->u.live.binding.svr.ht == nullptr ||
        orv_hash_query_nolock(nb->u.live.binding.svr.ht, key, hval, &item) != ORV_OK)
        return nullptr;
    return (orv_rpc_native_svrconn_t *)item;
}

/* The common end of a server lookup that found both records. */
orv_status_t svr_claim(orv_rpc_binding_t *b, orv_rpc_native_svrconn_t *sc, orv_bool_t err_path,
                       orv_rpc_binding_t **binding_out, orv_rpc_native_svrconn_t **svrconn_out)
{
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    // The refusal comes before either count is raised, so a caller that gets an error has nothing
    // to give back.
    if (nb->u.live.binding.svr.flags & ORV_RPC_NATIVE_SVR_UNBINDING)
        return ORV_RPC_E_BINDING_DESTROYED;
    // From here the binding stays until orv_rpc_native_check_def_unbind takes this count back,
    // even if an unbind is asked for in the meantime.
    nb->u.live.n_in_dispatch++;
    if (err_path)
        sc->live.pending_close = 1;
    // Taken on the error path as well: the mark for closing does not replace the reference, and
    // the caller still has to give it back.
    sc->live.in_use_count++;
    *binding_out = b;
    *svrconn_out = sc;
    return ORV_OK;
}

/* The record leaves its binding: its socket is destroyed and the record
 * freed on a pool thread, where no callback can still reach it. */
void queue_native_binding_destroy(orv_rpc_native_binding_t *nb, orv_socket_t sock, bool is_cl)
{
    memset(&nb->disp, 0, sizeof(nb->disp));
    // The work item is part of the record itself, so queueing it needs no allocation. The socket
    // travels by value because the binding no longer leads to it when the pool thread runs.
    nb->disp.sock = sock;
    nb->disp.is_cl = is_cl;
    orv_sock_alt_dispatch_noalloc(&nb->disp.alt_data, orv_rpc_native_unbind_alt_disp, nb, nullptr);
}

// Takes a server binding down in a fixed order: no new requests, then the sockets, then
// connections and requests, then the binding's own resources, and the record last. A step that
// fails is logged and the rest still runs, since nobody will try again.
void clean_svr_binding(orv_rpc_binding_t *b, orv_rpc_native_binding_t *nb)
{
    if (orv_rpc_native_svr_deactivate_nolock(b) != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: Unable to deactivate a svr binding\n");
    orv_rpc_native_svr_deprecate_sockets(nb);
    /* Nobody unbinds the binding after this: take its connections, its
     * listening socket and its requests down now, and free the record. */
    orv_rpc_native_svr_unbind(b);
    orv_socket_t sock = nb->u.live.binding.svr.control_sock;
    // The binding lets go of the record before its own resources are released. The local nb and
    // the copied socket are then the only way to the record, and both go to the pool thread.
    b->sys_specific = nullptr;
    orv_rpc_release_binding_resources(b);
    queue_native_binding_destroy(nb, sock, false);
}

// Client counterpart of clean_svr_binding. The waiting calls are ended while the binding still has
// its record; only then are the operation sets deregistered, the binding unbound and the record
// queued for destruction.
void clean_cl_binding(orv_rpc_binding_t *b, orv_rpc_native_binding_t *nb)
{
    orv_rpc_native_cl_binding_t *cl = &nb->u.live.binding.cl;
    // The timer goes first, so that it is not left armed for a binding that is being taken apart.
    if (cl->timeout_active) {
        orv_timeout_cancel_noblock(&cl->timeout_handle);
        cl->timeout_active = false;
    }
    if (nb->u.live.addr_list != nullptr) {
        orv_net_addr_list_free(nb->u.live.addr_list);
        nb->u.live.addr_list = nullptr;
        nb->u.live.last_addr_tried = nullptr;
    }
    // With the flag gone, orv_rpc_native_check_active answers false and
    // orv_rpc_native_get_local_port gives 0 for this binding, already while its waiters are being
    // woken below.
    nb->u.live.flags &= ~ORV_RPC_NATIVE_BINDING_CLIENT;
    // A socket of -1 means there is none. A bad-socket answer only says that the socket went
    // earlier, so it is not logged.
    if (cl->conn.data_sock != -1) {
        orv_status_t rc = orv_sock_sys_deprecate(&cl->conn.data_sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_WARNING, 0, "orv_rpc: Unable to deprecate a cl data sock: ~E\n", rc);
    }
    orv_rpc_native_wakeup_cl_waiters(b);
    // Each operation set that registered a hook gets its call, and one that fails does not keep
    // the others from theirs.
    for (int i = 0; i < orv_rpc_opset_max; i++) {
        if (b->deregistration[i] == nullptr)
            continue;
        orv_status_t rc = b->deregistration[i](b->subsystem, b);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "orv_rpc: Unable to deregister an opset: ~E \n", rc);
    }
    orv_status_t rc = orv_rpc_native_cl_unbind(b, ORV_TRUE);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: Failed calling native_cl_unbind: ~E \n", rc);
    // Read after the deprecation and the unbind, so the pool thread gets whatever value those two
    // left in data_sock.
    orv_socket_t sock = cl->conn.data_sock;
    b->sys_specific = nullptr;
    orv_rpc_release_binding_resources(b);
    queue_native_binding_destroy(nb, sock, true);
}

orv_status_t send_error_reply(orv_status_t rc, orv_rpc_native_pkthdr_t *hdr, orv_rpc_native_pkthdr_buf_t **out)
{
    // Only builds the reply; the caller sends it and owns the buffer. The nonce and version are
    // echoed from the request header, so hdr must not be null. The status is cut to 16 bits: 2302
    // passes unchanged, while a value above 65535 would lose its upper part.
    return orv_rpc_native_marshal_replhdr(hdr->rpc_seq_nonce, 0, ORV_RPC_MSG_REPLY, (orv_uint16_t)rc,
                                          hdr->rpc_version, 0, hdr->rpc_seq_nonce, nullptr, out);
}

/* A reply that could not be sent: its operation set, procedure, peer and
 * status, from the request when there is one, else from its header. */
void log_reply_send_err(orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *hdr,
                        orv_rpc_native_svrconn_t *svrconn, const char *msg, orv_status_t rc)
{
    if (request != nullptr)
        orv_rpc_native_log_svr_send_err_req_svrconn(request, svrconn, msg, rc);
    else if (hdr != nullptr)
        orv_rpc_native_log_svr_send_err_svrconn(hdr, svrconn, msg, rc);
    else
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s: rc = ~E\n", msg, rc);
}

}  // namespace

/* ---- systems ----------------------------------------------------------- */

orv_rpc_native_sys_t *orv_rpc_native_sys_of(orv_rpc_sys_t *sys)
{
    // Null both for a system that init_subsys has not set up and for one whose last user has shut
    // it down, so callers treat the two alike.
    return sys != nullptr ? (orv_rpc_native_sys_t *)sys->sys_specific : nullptr;
}

// Match callback of the binding table. The match info is a pointer to the number, as binding_query
// passes it; the not-item answer makes the table go on along the chain.
orv_status_t orv_rpc_native_binding_match(void *matchinfo, void *item)
{
    return ((orv_rpc_binding_t *)item)->id_num == *(orv_uint32_t *)matchinfo ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

// Has to return the bare number, because binding_query passes the number itself as the hash value:
// binding 17 is stored under 17 and looked for under 17. Any mixing added here alone would make
// the lookups miss.
orv_uint32_t orv_rpc_native_binding_hash(void *item)
{
    return ((orv_rpc_binding_t *)item)->id_num;
}

void orv_rpc_native_install_functions(orv_rpc_subsystem_fun_table_t *f)
{
    f->cl_bind = orv_rpc_native_cl_bind;
    f->cl_bind_cancel = orv_rpc_native_cl_bind_cancel;
    f->svr_bind = orv_rpc_native_svr_bind;
    f->svr_activate = orv_rpc_native_svr_activate;
    f->svr_deactivate = orv_rpc_native_svr_deactivate;
    // The symbol is weak, so this entry is null when the generic request API is not linked in.
    f->binding_release = orv_rpc_generic_binding_release;
    f->unbind = orv_rpc_native_unbind;
    f->cancel = orv_rpc_native_cancel;
    f->cancel_from_timeout = orv_rpc_native_cancel_from_timeout;
    f->drop_request = orv_rpc_native_drop_request;
    f->send_reply = orv_rpc_native_send_reply;
    f->init_subsys = orv_rpc_native_init_subsys;
    f->shutdown_subsys = orv_rpc_native_shutdown_subsys;
    f->check_active = orv_rpc_native_check_active;
    f->get_request_identity = orv_rpc_native_get_request_identity;
    f->get_bound_addr = orv_rpc_native_get_bound_addr;
    f->start_req = orv_rpc_native_start_req;
    f->stop_req = orv_rpc_native_stop_req;
    f->poll_req = orv_rpc_native_poll_req;
    f->terminate_requests = orv_rpc_native_terminate_requests;
    f->get_svr_request_peer_addr = orv_rpc_native_get_svr_req_peer_addr;
    f->get_local_port = orv_rpc_native_get_local_port;
}

// Pushes at the head without looking for a duplicate. A system already on the list must be dropped
// first, as shutdown does, or the list would loop back on itself.
void orv_rpc_native_new_subsys(orv_rpc_native_sys_t *nsys)
{
    nsys->next = orv_rpc_native_subsys_info.sys_list;
    orv_rpc_native_subsys_info.sys_list = nsys;
}

void orv_rpc_native_drop_subsys(orv_rpc_native_sys_t *nsys)
{
    // Walks the links rather than the records, so the head and a later entry are unlinked by the
    // same assignment.
    for (orv_rpc_native_sys_t **pp = &orv_rpc_native_subsys_info.sys_list; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == nsys) {
            *pp = nsys->next;
            nsys->next = nullptr;
            return;
        }
    }
    orv_log(ORV_LOG_ERR, 0, "rpc: Unable to find subsys pointer in drop_subsys\n");
}

orv_status_t orv_rpc_native_init_subsys(orv_rpc_sys_t *sys)
{
    // A further user only adds a reference. The function table was filled by the first call and is
    // left alone; each such call needs its own shutdown.
    if (sys->sys_specific != nullptr) {
        ((orv_rpc_native_sys_t *)sys->sys_specific)->ref_count++;
        return ORV_OK;
    }
    auto *nsys = (orv_rpc_native_sys_t *)orv_malloc_zero(sizeof(orv_rpc_native_sys_t), SUBSYS_POOL);
    if (nsys == nullptr)
        return ORV_E_NOMEM;
    nsys->next_conn_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    nsys->deferred_unbind_count = 0;
    // The chain link is the binding's own ht_next, so a binding can be in only one table that uses
    // this field. The clean-up callback gets the system as its argument.
    orv_status_t rc = _orv_hash_create(ORV_RPC_NATIVE_BINDING_CHAINS, orv_rpc_native_binding_match,
                                       orv_rpc_native_binding_hash, orv_rpc_native_binding_clean, nsys,
                                       sizeof(void *), offsetof(orv_rpc_binding_t, ht_next), 0, &nsys->ht,
                                       "&native_sys->ht", ORV_FILE_LINE);
    // Nothing has been published yet, so freeing the record undoes everything. Any failure of the
    // table is reported as lack of memory.
    if (rc != ORV_OK) {
        orv_free(nsys, sizeof(*nsys), SUBSYS_POOL);
        return ORV_E_NOMEM;
    }
    orv_rpc_native_new_subsys(nsys);
    nsys->ref_count = 1;
    nsys->flags = 0;
    sys->sys_specific = nsys;
    orv_rpc_native_install_functions(&sys->func);
    return ORV_OK;
}

namespace {
/* A client callback that looked its binding up before the system left the
 * list may still be in its pass with the RPC lock dropped, and reads the
 * binding when it takes the lock back: its binding is not freed before. */
void wait_client_dispatch(orv_rpc_native_sys_t *nsys)
{
    const orv_timespec_t one_ms = {0, 1000000};
    // The walk starts afresh in each round, because bindings may have come or gone while the lock
    // was dropped.
    for (;;) {
        orv_rpc_binding_t *busy = nullptr;
        orv_hash_walk_table_nolock(
            nsys->ht,
            [](void *item, void *rock) -> orv_status_t {
                auto *b = (orv_rpc_binding_t *)item;
                orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
                // Server bindings are passed over: only a client binding with a dispatch still
                // counted holds the shutdown up here.
                if (nb == nullptr || !(nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) ||
                    nb->u.live.n_in_dispatch == 0)
                    return ORV_OK;
                *(orv_rpc_binding_t **)rock = b;
                // One busy binding is reason enough to wait, so the walk stops at the first.
                return ORV_E_HASH_STOP;
            },
            &busy, 0);
        if (busy == nullptr)
            return;
        // The callback needs the RPC lock to finish its pass and give its count back, so waiting
        // with the lock held would never end.
        orv_rpc_unlock();
        orv_sys_ts_delay(&one_ms, ORV_TRUE);
        orv_rpc_lock();
    }
}
}  // namespace

orv_status_t orv_rpc_native_shutdown_subsys(orv_rpc_sys_t *sys)
{
    orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(sys);
    if (nsys == nullptr)
        return ORV_OK;
    // Runs for each user that leaves, not just the last: with two users, the first shutdown also
    // ends the pending client calls of the other.
    orv_rpc_native_terminate_requests_core(nsys);
    // Unbinds that were put off finish while the system is still on the list and its table is
    // whole.
    orv_rpc_native_wait_deferred_unbind_count(nsys);
    // Off the list before the wait below: no callback can then find a binding here and count a new
    // dispatch, so the set of busy bindings can only shrink.
    orv_rpc_native_drop_subsys(nsys);
    // With two users the count goes from 2 to 1 and the system is put back on the list; the next
    // shutdown takes it to 0 and frees everything.
    if (--nsys->ref_count == 0) {
        wait_client_dispatch(nsys);
        /* Each remaining binding is taken out before it is cleaned, so that
         * no table lock is held while the clean-up runs completions. */
        for (;;) {
            orv_rpc_binding_t *b = nullptr;
            orv_hash_walk_table_nolock(
                nsys->ht,
                [](void *item, void *rock) -> orv_status_t {
                    *(void **)rock = item;
                    return ORV_E_HASH_STOP;
                },
                &b, 0);
            if (b == nullptr)
                break;
            orv_hash_delete_nolock(nsys->ht, b->id_num, b, 0);
            orv_rpc_native_binding_clean(b, nsys);
        }
        orv_hash_destroy(nsys->ht);
        nsys->ht = nullptr;
        // Cleared so that a later init_subsys builds a new system instead of adding a reference to
        // the freed one.
        sys->sys_specific = nullptr;
        orv_free(nsys, sizeof(*nsys), SUBSYS_POOL);
    } else {
        /* Still shared: keep it findable by the lookups. */
        orv_rpc_native_new_subsys(nsys);
    }
    return ORV_OK;
}

orv_bool_t orv_rpc_native_check_active(orv_rpc_binding_t *binding)
{
    // The two kinds mean different things by active: a server binding has to be activated, a
    // client binding connected. A binding without a native record is not active.
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(binding);
    if (nb == nullptr)
        return ORV_FALSE;
    if (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_SERVER)
        return (nb->u.live.binding.svr.flags & ORV_RPC_NATIVE_SVR_ACTIVE) != 0;
    return (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) &&
           (nb->u.live.binding.cl.flags & ORV_RPC_NATIVE_CL_CONNECTED);
}

orv_status_t orv_rpc_native_get_request_identity(orv_rpc_request_t *request, orv_identity_t *identity)
{
    return orv_rpc_request_get_identity(request, identity);
}

orv_status_t orv_rpc_native_start_req(orv_rpc_binding_t *binding)
{
    // Holds the binding for the length of a request: an unbind asked for meanwhile waits for the
    // matching orv_rpc_native_stop_req. Without a native record nothing is counted, and the
    // success result does not show the difference.
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(binding);
    if (nb != nullptr)
        nb->u.live.n_in_dispatch++;
    return ORV_OK;
}

orv_status_t orv_rpc_native_stop_req(orv_rpc_binding_t *binding)
{
    // Must pair with a start that counted, or the assertion in the check fails. This may be the
    // last give-back, which completes an unbind and releases the binding, so the caller should not
    // use it afterwards.
    if (orv_rpc_native_binding_of(binding) != nullptr)
        orv_rpc_native_check_def_unbind(binding);
    return ORV_OK;
}

orv_status_t orv_rpc_native_terminate_requests(orv_rpc_sys_t *sys)
{
    orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(sys);
    if (nsys != nullptr)
        orv_rpc_native_terminate_requests_core(nsys);
    return ORV_OK;
}

orv_status_t orv_rpc_native_get_local_port(orv_rpc_binding_t *binding, orv_net_port_t *port)
{
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(binding);
    *port = nb != nullptr && (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT)
                ? nb->u.live.binding.cl.conn.local_port
                : 0;
    return ORV_OK;
}

/* ---- lookups ----------------------------------------------------------- */

/* The binding of a live system by its number, counted as in dispatch (the
 * caller gives the count back through the deferred-unbind check); null
 * when the system or the binding has gone. */
static orv_rpc_binding_t *binding_enter_dispatch(orv_rpc_native_sys_t *nsys, orv_uint32_t bind_id)
{
    // This test has to come first. The callback holds a bare pointer to a system that may have
    // been freed, and binding_query reads through that pointer.
    if (!sys_on_list(nsys))
        return nullptr;
    orv_rpc_binding_t *b = binding_query(nsys, bind_id);
    if (b != nullptr)
        orv_rpc_native_binding_of(b)->u.live.n_in_dispatch++;
    return b;
}

// An error callback claims the binding and gets it, even when an earlier one has claimed it
// already; an ordinary callback is turned away once the claim is there. After ORV_OK the caller
// owes one orv_rpc_native_check_def_unbind, after an error nothing.
orv_status_t orv_rpc_native_subsys_check_exist_cl(orv_rpc_native_sys_t *nsys, orv_uint32_t bind_id,
                                                  orv_bool_t error_path, orv_rpc_binding_t **binding_out)
{
    *binding_out = nullptr;
    orv_rpc_binding_t *b = binding_enter_dispatch(nsys, bind_id);
    if (b == nullptr)
        return ORV_RPC_E_BINDING_DESTROYED;
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    if (error_path) {
        nb->u.live.flags |= ORV_RPC_NATIVE_BINDING_ERR_CLAIMED;
    } else if (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_ERR_CLAIMED) {
        /* Give the count back through the deferred-unbind check, so that an
         * unbind waiting for it is not left hanging. */
        orv_rpc_native_check_def_unbind(b);
        return ORV_RPC_E_BINDING_DESTROYED;
    }
    *binding_out = b;
    return ORV_OK;
}

// Decides between the connect and the error callback of one bind: whichever comes first claims the
// binding, and the other is refused. If connect comes first, CONN_CLAIMED is set and a later error
// callback gets nothing.
orv_status_t orv_rpc_native_subsys_check_exist_cl_bind(orv_rpc_native_sys_t *nsys, orv_uint32_t bind_id,
                                                       orv_bool_t error_path, orv_rpc_binding_t **binding_out)
{
    *binding_out = nullptr;
    orv_rpc_binding_t *b = binding_enter_dispatch(nsys, bind_id);
    if (b == nullptr)
        return ORV_RPC_E_BINDING_DESTROYED;
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    orv_uint32_t other = error_path ? ORV_RPC_NATIVE_BINDING_CONN_CLAIMED : ORV_RPC_NATIVE_BINDING_ERR_CLAIMED;
    orv_uint32_t mine = error_path ? ORV_RPC_NATIVE_BINDING_ERR_CLAIMED : ORV_RPC_NATIVE_BINDING_CONN_CLAIMED;
    if (nb->u.live.flags & other) {
        // A connect callback that loses still leaves its mark. After error and then connect, both
        // flags are set, so a further error callback is refused here as well.
        if (!error_path)
            nb->u.live.flags |= mine;
        // May run the unbind that was waiting for this count, so neither b nor nb is used after
        // it.
        orv_rpc_native_check_def_unbind(b);
        return ORV_RPC_E_BINDING_DESTROYED;
    }
    nb->u.live.flags |= mine;
    *binding_out = b;
    return ORV_OK;
}

orv_status_t orv_rpc_native_subsys_check_exist_svr(orv_uint32_t bind_id, const orv_net_addr_t *conn_addr,
                                                   orv_bool_t err_path, orv_rpc_binding_t **binding_out,
                                                   orv_rpc_native_svrconn_t **svrconn_out)
{
    *binding_out = nullptr;
    *svrconn_out = nullptr;
    orv_net_addr_t key;
    orv_uint32_t hval;
    if (normalise_conn_addr(conn_addr, &key, &hval) != ORV_OK)
        return ORV_RPC_E_BINDING_DESTROYED;
    // The caller knows no system, so each one on the list is searched. A system that has the
    // number on a binding that is not a server, or has no connection from this address, does not
    // end the search.
    for (orv_rpc_native_sys_t *s = orv_rpc_native_subsys_info.sys_list; s != nullptr; s = s->next) {
        orv_rpc_binding_t *b = binding_query(s, bind_id);
        if (b == nullptr)
            continue;
        orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
        if (!(nb->u.live.flags & ORV_RPC_NATIVE_BINDING_SERVER))
            continue;
        orv_rpc_native_svrconn_t *sc = svrconn_query(nb, &key, hval);
        if (sc == nullptr)
            continue;
        // The first binding and connection that fit decide the result: if the claim is refused
        // because the binding is unbinding, no other system is tried.
        return svr_claim(b, sc, err_path, binding_out, svrconn_out);
    }
    return ORV_RPC_E_BINDING_DESTROYED;
}

orv_status_t orv_rpc_native_subsys_check_exist_svr_by_svrconn_id(orv_uint32_t bind_id, orv_vmoffset_t svrconn_id,
                                                                 orv_bool_t err_path,
                                                                 orv_rpc_binding_t **binding_out,
                                                                 orv_rpc_native_svrconn_t **svrconn_out)
{
    *binding_out = nullptr;
    *svrconn_out = nullptr;
    // The connection is looked up by its own number and not through a binding, so its owner still
    // has to be compared with the binding found below.
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(svrconn_id);
    if (sc == nullptr)
        return ORV_RPC_E_BINDING_DESTROYED;
    for (orv_rpc_native_sys_t *s = orv_rpc_native_subsys_info.sys_list; s != nullptr; s = s->next) {
        orv_rpc_binding_t *b = binding_query(s, bind_id);
        if (b == nullptr)
            continue;
        /* A connection of another binding is not this callback's. */
        if (sc->live.rpc_binding != b)
            return ORV_RPC_E_BINDING_DESTROYED;
        return svr_claim(b, sc, err_path, binding_out, svrconn_out);
    }
    return ORV_RPC_E_BINDING_DESTROYED;
}

// Serves both kinds of binding, and tells the caller which one through svrconn_out: it stays null
// for a client and is set for a server connection. A null address restricts the search to client
// bindings. The two kinds also differ in what is given back: a client lookup takes only the
// dispatch count.
orv_status_t orv_rpc_native_subsys_check_exist_write(orv_uint32_t bind_id, const orv_net_addr_t *conn_addr,
                                                     orv_rpc_binding_t **binding_out,
                                                     orv_rpc_native_svrconn_t **svrconn_out,
                                                     orv_rpc_native_conn_t **conn_out)
{
    *binding_out = nullptr;
    *svrconn_out = nullptr;
    *conn_out = nullptr;
    orv_net_addr_t key;
    orv_uint32_t hval = 0;
    if (conn_addr != nullptr && normalise_conn_addr(conn_addr, &key, &hval) != ORV_OK)
        return ORV_RPC_E_BINDING_DESTROYED;
    for (orv_rpc_native_sys_t *s = orv_rpc_native_subsys_info.sys_list; s != nullptr; s = s->next) {
        orv_rpc_binding_t *b = binding_query(s, bind_id);
        if (b == nullptr)
            continue;
        orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
        if (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) {
            // Tested before the count is raised, so the refusal leaves nothing to undo.
            if (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_ERR_CLAIMED)
                return ORV_RPC_E_BINDING_DESTROYED;
            nb->u.live.n_in_dispatch++;
            *binding_out = b;
            *conn_out = &nb->u.live.binding.cl.conn;
            return ORV_OK;
        }
        if (conn_addr == nullptr)
            continue;
        orv_rpc_native_svrconn_t *sc = svrconn_query(nb, &key, hval);
        if (sc == nullptr)
            continue;
        // Never marks the connection for closing, since a write lookup is not an error path. The
        // connection is handed out only if the claim succeeded.
        orv_status_t rc = svr_claim(b, sc, ORV_FALSE, binding_out, svrconn_out);
        if (rc == ORV_OK)
            *conn_out = &sc->live.conn;
        return rc;
    }
    return ORV_RPC_E_BINDING_DESTROYED;
}

/* ---- reference bookkeeping --------------------------------------------- */

void orv_rpc_native_bump_deferred_unbind_count(orv_rpc_native_sys_t *nsys)
{
    nsys->deferred_unbind_count++;
}

void orv_rpc_native_drop_deferred_unbind_count(orv_rpc_native_sys_t *nsys)
{
    // Going below 0 would leave orv_rpc_native_wait_deferred_unbind_count waiting for a 0 that
    // does not come.
    ORV_ASSERT_TAG(nsys->deferred_unbind_count > 0, "native_sys->deferred_unbind_count > 0");
    nsys->deferred_unbind_count--;
}

// Enter with the RPC lock held. It is dropped for a millisecond at a time so that the threads that
// owe a give-back can finish; whatever the caller read before the call may have changed when it
// returns.
void orv_rpc_native_wait_deferred_unbind_count(orv_rpc_native_sys_t *nsys)
{
    const orv_timespec_t one_ms = {0, 1000000};
    while (nsys->deferred_unbind_count != 0) {
        orv_rpc_unlock();
        orv_sys_ts_delay(&one_ms, ORV_TRUE);
        orv_rpc_lock();
    }
}

// Gives back one dispatch count, and completes a waiting unbind when it was the last. With
// needs_cleanup set and a count of 2, the first call leaves 1 and returns; the second reaches 0
// and unbinds. The binding may be gone on return, so this has to be the caller's last use of it.
void orv_rpc_native_check_def_unbind(orv_rpc_binding_t *binding)
{
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(binding);
    ORV_ASSERT_TAG(nb->u.live.n_in_dispatch > 0, "native_binding->n_in_dispatch > 0");
    if (--nb->u.live.n_in_dispatch != 0 || !binding->needs_cleanup)
        return;
    // Taken now because the binding may no longer be readable after the release below.
    orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(binding->subsystem);
    if (orv_rpc_native_unbind(binding) == ORV_OK)
        orv_rpc_release_binding_resources(binding);
    // Dropped only after the unbind, so a shutdown waiting for 0 cannot go on while this one is
    // still at work.
    if (nsys != nullptr)
        orv_rpc_native_drop_deferred_unbind_count(nsys);
}

namespace {
// Stops at the first client binding not yet deactivated. Server bindings and bindings without a
// native record are passed over, so the loop that uses this never touches them.
orv_status_t find_live_client(void *item, void *rock)
{
    auto *b = (orv_rpc_binding_t *)item;
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    if (!b->deactivated && nb != nullptr && (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT)) {
        *(orv_rpc_binding_t **)rock = b;
        return ORV_E_HASH_STOP;
    }
    return ORV_OK;
}
}  // namespace

void orv_rpc_native_terminate_requests_core(orv_rpc_native_sys_t *nsys)
{
    // Starts from the top each time, because waking the waiters may run code that changes the
    // table. The loop ends only when no candidate is left, so each round has to leave its binding
    // deactivated or out of the table.
    for (;;) {
        orv_rpc_binding_t *b = nullptr;
        orv_hash_walk_table_nolock(nsys->ht, find_live_client, &b, 0);
        if (b == nullptr)
            return;
        // Keeps the binding in place while its waiters run; an unbind asked for by one of them is
        // then completed by the give-back two lines below.
        orv_rpc_native_binding_of(b)->u.live.n_in_dispatch++;
        orv_rpc_native_wakeup_cl_waiters(b);
        orv_rpc_native_check_def_unbind(b);
    }
}

void orv_rpc_native_binding_clean(void *item, void *)
{
    auto *b = (orv_rpc_binding_t *)item;
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    if (nb == nullptr)
        return;
    // A binding that is not marked as server takes the client path, whether or not its client flag
    // is still set.
    if (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_SERVER)
        clean_svr_binding(b, nb);
    else
        clean_cl_binding(b, nb);
}

// Table walk callback that gathers the requests still waiting for an answer on a list for the
// walk's caller. The requests stay in the table; only the list link and the flags change.
orv_status_t orv_rpc_native_tablelist_walkfunc(void *item, void *walk)
{
    auto *request = (orv_rpc_request_t *)item;
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    if (nreq == nullptr)
        return ORV_OK;
    // A request that already has its reply or its wake-up belongs to somebody else; taking it
    // again would complete it twice.
    if (nreq->request.cl.flags & (ORV_RPC_NATIVE_CLREQ_REPLIED | ORV_RPC_NATIVE_CLREQ_WOKEN))
        return ORV_OK;
    nreq->request.cl.flags |= ORV_RPC_NATIVE_CLREQ_TAKEN | ORV_RPC_NATIVE_CLREQ_WOKEN;
    auto **head = (orv_rpc_request_t **)walk;
    // Pushed at the head, so the list runs against the walk: requests visited as A, B, C come out
    // as C, B, A.
    request->list_next = *head;
    *head = request;
    return ORV_OK;
}

orv_status_t orv_rpc_native_svrconn_deprecate_walkfunc(void *item, void *)
{
    auto *sc = (orv_rpc_native_svrconn_t *)item;
    if (sc->live.socket_deprecated)
        return ORV_OK;
    orv_status_t rc = orv_sock_sys_deprecate(&sc->live.conn.data_sock);
    if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
        orv_log(ORV_LOG_WARNING, 0, "rpc: Unable to deprecate a svr data sock\n");
    // Set even when the deprecation failed, so it is tried once per connection.
    // orv_rpc_native_svr_stub_wrapup_core reads this flag and drops replies for such a connection.
    sc->live.socket_deprecated = 1;
    return ORV_OK;
}

// Deprecates the listening socket and the connections' sockets but frees no record. A failure is
// logged and does not keep the rest from being done.
void orv_rpc_native_svr_deprecate_sockets(orv_rpc_native_binding_t *nb)
{
    orv_rpc_native_svr_binding_t *svr = &nb->u.live.binding.svr;
    if (svr->control_sock != -1) {
        orv_status_t rc = orv_sock_sys_deprecate(&svr->control_sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to deprecate a svr control sock: ~E\n", rc);
    }
    if (svr->ht != nullptr &&
        orv_hash_walk_table_nolock(svr->ht, orv_rpc_native_svrconn_deprecate_walkfunc, nullptr, 0) != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: Unable to do the deprecate table walk\n");
}

void orv_rpc_timeout_stats_update(orv_rpc_timeout_state_t state, orv_rpc_timeout_events_t event,
                                  orv_rpc_timeout_action_t action)
{
    // Each index is checked against its own table and counted by itself, so a value out of range
    // is ignored without losing the other two counts.
    if (state < ORV_RPC_TIMEOUT_NSTATES)
        orv_rpc_timeout_states[state]++;
    if (event < ORV_RPC_TEVENT_NEVENTS)
        orv_rpc_timeout_events[event]++;
    if (action < sizeof(orv_rpc_timeout_actions) / sizeof(orv_rpc_timeout_actions[0]))
        orv_rpc_timeout_actions[action]++;
}

/* ---- server request checks and replies --------------------------------- */

orv_status_t orv_rpc_native_svr_gen_reply_header(orv_rpc_binding_t *, orv_rpc_request_t *request,
                                                 orv_rpc_native_pkthdr_t *hdr, orv_rpc_native_svrconn_t *,
                                                 orv_rpc_native_pkthdr_buf_t **replhdr_out, void **body_out,
                                                 orv_status_t status)
{
    // The body is cleared on success too: this builds a header only, and the caller must not find
    // an old pointer there.
    if (body_out != nullptr)
        *body_out = nullptr;
    /* The client's own number: the server request's number is its key,
     * which differs from it on every connection but the first. */
    orv_rpc_sequence_number_t seq = hdr != nullptr ? hdr->rpc_seq_nonce : request->real_seqno;
    // Without a request header to echo, the reply carries the version this side speaks.
    orv_uint8_t version = hdr != nullptr ? hdr->rpc_version : ORV_RPC_VERSION;
    // Whatever made the marshalling fail is reported as lack of memory, with a null header for the
    // caller.
    if (orv_rpc_native_marshal_replhdr(seq, 0, ORV_RPC_MSG_REPLY, (orv_uint16_t)status, version, 0, seq,
                                       nullptr, replhdr_out) != ORV_OK) {
        *replhdr_out = nullptr;
        return ORV_E_NOMEM;
    }
    orv_rpc_native_trace_hdr(ORV_RPC_NATIVE_EV_RESP_SEND, *replhdr_out, *replhdr_out);
    return ORV_OK;
}

// Checks a request before its procedure is called. The result is both returned and stored in
// stub_rc_out. On an error a reply header is built as well; on success replhdr_out is not written,
// so the caller must not read it as if it were.
orv_status_t orv_rpc_native_svr_stub_setup(orv_rpc_native_pkthdr_t *hdr, orv_rpc_binding_t *binding,
                                           orv_rpc_native_svrconn_t *svrconn, orv_rpc_request_t *request,
                                           orv_rpc_native_pkthdr_buf_t **replhdr_out, orv_status_t *stub_rc_out)
{
    orv_status_t rc = ORV_OK;
    orv_uint16_t opset = hdr->opset_code;
    // The order of the tests matters: the operation set is held against its limit before it
    // indexes the tables, and the procedure number against the table's size before it indexes the
    // functions. With a size of 5, procedure 4 is the last that can be accepted and 5 gets status
    // 2302.
    if (hdr->rpc_version != ORV_RPC_VERSION) {
        orv_log(ORV_LOG_ERR, 0, "rpc: Unknown RPC version ~u\n", (unsigned)hdr->rpc_version);
        rc = ORV_RPC_E_INVALID_VERSION;
    } else if (opset >= orv_rpc_opset_max || binding->call_table[opset] == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "rpc: Unregistered RPC opset ~u\n", (unsigned)opset);
        rc = 2303; /* RPC: Invalid Opset/UUID from client */
    } else if (hdr->fn_code >= binding->opset_size_table[opset] ||
               ((orv_rpc_native_svrnative_fn_t *)binding->call_table[opset])[hdr->fn_code] == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "rpc: Invalid RPC opcode ~u in opset ~u\n", (unsigned)hdr->fn_code,
                (unsigned)opset);
        rc = 2302; /* RPC: Invalid Opcode from client */
    } else if (!(orv_rpc_native_binding_of(binding)->u.live.binding.svr.flags & ORV_RPC_NATIVE_SVR_ACTIVE)) {
        rc = 2019; /* RPC: binding not active */
    } else if (request != nullptr) {
        orv_rpc_native_request_of(request)->request.svr.version = 1;
    }
    *stub_rc_out = rc;
    // If even the error header cannot be built, the caller gets null, and
    // orv_rpc_native_svr_stub_wrapup_core then makes its own attempt from the request header.
    if (rc != ORV_OK && orv_rpc_native_svr_gen_reply_header(binding, request, hdr, svrconn, replhdr_out, nullptr,
                                                            rc) != ORV_OK)
        *replhdr_out = nullptr;
    return rc;
}

orv_status_t orv_rpc_native_svr_reply_buf_setup(void *authn, orv_rpc_native_request_t *nreq, orv_uint64_t data_len,
                                                orv_uint32_t *payload_len_out, void **data_buf_out)
{
    *payload_len_out = 0;
    *data_buf_out = nullptr;
    // Cleared before anything can fail, so an early return leaves the request without a buffer.
    nreq->outargs_buf = nullptr;
    nreq->outargs_size = 0;
    // The length is narrowed to 32 bits below, so it has to fit first: 4294967295 passes,
    // 4294967296 is refused instead of turning into 0.
    if (data_len >= (1ULL << 32))
        return ORV_E_BUF_TOO_LARGE;
    orv_uint32_t payload_len = 0;
    orv_status_t rc = orv_rpc_sec_compute_payload_len((orv_sec_authn_t *)authn, ORV_RPC_NATIVE_HDR_SIZE,
                                                      (orv_uint32_t)data_len, nullptr, nullptr, &payload_len);
    if (rc != ORV_OK)
        return rc;
    // A reply without payload needs no buffer: success comes with a null pointer and length 0,
    // which callers must not take for a failure.
    if (payload_len == 0)
        return ORV_OK;
    // The larger of the two, so the buffer holds the plain data as well as the finished payload:
    // 100 bytes of data with a payload of 120 gets 120 bytes.
    orv_uint32_t size = payload_len > data_len ? payload_len : (orv_uint32_t)data_len;
    auto *buf = (orv_uint8_t *)orv_malloc(size, SUBSYS_POOL);
    if (buf == nullptr)
        return ORV_E_NOMEM;
    // Clears the last 4 bytes, so that a tail of that size which the reply data does not fill goes
    // out as zeros rather than old memory. A buffer of under 4 bytes is skipped, since the address
    // would lie before its start.
    if (size >= 4)
        memset(buf + size - 4, 0, 4);
    // The request remembers the buffer until orv_rpc_native_svr_stub_wrapup_core passes it on and
    // clears both fields.
    nreq->outargs_buf = buf;
    nreq->outargs_size = size;
    *payload_len_out = payload_len;
    *data_buf_out = buf;
    return ORV_OK;
}

orv_status_t orv_rpc_native_svr_stub_wrapup_core(orv_status_t stub_rc, orv_rpc_native_pkthdr_t *hdr,
                                                 orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                                                 orv_rpc_native_svrconn_t *svrconn,
                                                 orv_rpc_native_pkthdr_buf_t *replhdr, void *body,
                                                 void *cache_entry)
{
    // A null header is allowed only with an error status, and the reply is then built here from
    // the request header, so hdr must be given in that case. If this fails too, nothing is sent.
    if (replhdr == nullptr) {
        ORV_ASSERT_TAG(stub_rc != ORV_OK, "a reply header is given with status 0");
        orv_status_t rc = send_error_reply(stub_rc, hdr, &replhdr);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0,
                    "orv_rpc: orv_rpc_native_svr_stub_wrapup_core: orv_rpc_native_marshal_replhdr failed, rc = ~E\n",
                    rc);
            return rc;
        }
    }
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(&replhdr->repl, &rh);
    // A header that announces a payload with no body behind it would make the client wait for
    // bytes that never come, so the lengths are set to 0 and the header is packed again in place.
    if (body == nullptr && rh.rpc_payload_len != 0) {
        rh.rpc_payload_len = 0;
        rh.authn_len = 0;
        orv_rpc_native_pack_replhdr(&rh, &replhdr->repl);
    }
    orv_sock_iovec_t iov[2];
    orv_uint32_t nelem = 1;
    iov[0].iov_base = replhdr;
    iov[0].iov_len = ORV_RPC_NATIVE_HDR_SIZE;
    if (rh.rpc_payload_len != 0) {
        iov[1].iov_base = body;
        iov[1].iov_len = rh.rpc_payload_len;
        nelem = 2;
    }
    // Only successful replies go into the cache, and before the send: a reply that is then dropped
    // because its connection has gone is still cached.
    if (request != nullptr && stub_rc == ORV_OK && request->reply_cache_ins != nullptr) {
        request->reply_cache_ins(request, rh.rpc_ref_nonce, &request->conn_addr, request->conn_uniq, request->opset_code,
            request->fn_code, iov, nelem);
        orv_rpc_native_request_of(request)->request.svr.reply_cached = 1;
    }
    orv_rpc_native_request_t *nreq = request != nullptr ? orv_rpc_native_request_of(request) : nullptr;
    // With no usable connection, or during shutdown, the reply is dropped and its buffers freed.
    // The caller gets success, because nothing is left for it to do.
    if (svrconn == nullptr || svrconn->live.socket_deprecated || orv_rpc_shutdown_flag) {
        // The free callback answers for the buffers in iov from here on, so the request lets go of
        // its pointer first.
        if (nreq != nullptr) {
            nreq->outargs_buf = nullptr;
            nreq->outargs_size = 0;
        }
        orv_rpc_native_default_free_cbfunc(iov, nelem, cache_entry, nullptr, ORV_OK);
        return ORV_OK;
    }
    /* A reply for a request writes with the RPC lock dropped: its caller
     * holds the binding's dispatch count and the connection's in-use
     * count, and no socket lock. */
    orv_status_t rc = orv_rpc_native_send_core(request != nullptr ? binding : nullptr, &svrconn->live.conn, svrconn,
                                               binding->id_num, &svrconn->live.conn_addr, iov, nelem,
                                               orv_rpc_native_default_free_cbfunc, cache_entry, nullptr);
    if (nreq != nullptr) {
        nreq->outargs_buf = nullptr;
        nreq->outargs_size = 0;
    }
    // While the send is in progress the buffers belong to it, and its callback frees them later.
    // Any other result, success included, means they are finished with and are freed here; doing
    // both would free them twice.
    if (rc != ORV_E_IN_PROGRESS)
        orv_rpc_native_default_free_cbfunc(iov, nelem, cache_entry, nullptr, rc);
    if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
        log_reply_send_err(request, hdr, svrconn, "orv_rpc_native_svr_stub_wrapup_core: unable to send reply", rc);
    return rc;
}

// Sends an error for a message that never became a request: a header alone, with no reply cache
// and no request to detach a buffer from. Unlike the core version it needs a connection, which it
// uses without testing for null.
orv_status_t orv_rpc_native_svr_stub_wrapup_noreq(orv_status_t err, orv_rpc_native_pkthdr_t *hdr,
                                                  orv_rpc_binding_t *binding, orv_rpc_native_svrconn_t *svrconn)
{
    orv_rpc_native_pkthdr_buf_t *replhdr = nullptr;
    orv_status_t rc = send_error_reply(err, hdr, &replhdr);
    if (rc != ORV_OK) {
        orv_rpc_native_log_svr_send_err_svrconn(hdr, svrconn, "orv_rpc_native_svr_stub_wrap_noreq - unable to get repl header",
                                                rc);
        return rc;
    }
    orv_sock_iovec_t iov[1] = {{replhdr, ORV_RPC_NATIVE_HDR_SIZE}};
    rc = orv_rpc_native_send(&svrconn->live.conn, svrconn, binding->id_num, &svrconn->live.conn_addr, iov, 1,
                             orv_rpc_native_default_free_cbfunc, nullptr, nullptr);
    // The callback now owns the header buffer, so it must not be freed below.
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    orv_rpc_native_default_free_cbfunc(iov, 1, nullptr, nullptr, rc);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s: orv_rpc_native_svr_send, rc = ~E\n",
                "orv_rpc_native_svr_stub_wrap_noreq", rc);
        orv_rpc_native_log_svr_send_err_svrconn(hdr, svrconn, "orv_rpc_native_svr_stub_wrap_noreq - send reply failure",
                                                rc);
    }
    return rc;
}

// Takes no count on the binding, so the answer holds only as long as the caller keeps the RPC
// lock.
orv_status_t orv_rpc_native_check_exist_send_reply(orv_rpc_request_t *request)
{
    orv_rpc_binding_t *b = request->binding;
    // Reads the server part of the record, so it is meant for requests that came in on a server
    // binding. A binding that has been deactivated is reported like one that is gone.
    if (b == nullptr || orv_rpc_native_binding_of(b) == nullptr ||
        !(orv_rpc_native_binding_of(b)->u.live.binding.svr.flags & ORV_RPC_NATIVE_SVR_ACTIVE))
        return ORV_RPC_E_BINDING_DESTROYED;
    return ORV_OK;
}
