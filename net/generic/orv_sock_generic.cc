/*
 * The socket table, per-type locks and callbacks, the dispatch thread, the
 * return queue and the alternate dispatch (see orv_sock_generic.h for the
 * invariants).
 *
 * Per-type locks are exclusive: a type's lock is held by one thread at a
 * time whether or not the type has a callback, so two writers outside a
 * callback never interleave their bytes on one stream.
 */
#include "net/generic/orv_sock_generic.h"

#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched.h"
#include "common/orv_sched_trace.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "net/generic/orv_sock_generic_iov.h"
#include "net/orv_sock_trace.h"

orv_sock_fdset_info_t *orv_sock_fdset_info = nullptr;
orv_timespec_t orv_sock_select_timeout = {0, 15000000};

namespace {

constexpr orv_uint32_t orv_sock_num_fdsets = 1;
constexpr orv_uint32_t orv_sock_ht_chains = 1024;
constexpr orv_uint32_t ORV_SOCK_STATE_FLAGS = ORV_SOCK_FLAG_CONNECTING | ORV_SOCK_FLAG_CONNECTED |
                                              ORV_SOCK_FLAG_CONN_FAIL | ORV_SOCK_FLAG_ACCEPTING |
                                              ORV_SOCK_FLAG_CONNECTIONLESS;

orv_hash_table_t *orv_sock_ht = nullptr;
/* What the start made, and the dataset registrations (global, per set). */
orv_shutdown_list_t *orv_sock_generic_sl = nullptr;
orv_shutdown_list_t *orv_sock_generic_global_info_dataset_sl = nullptr;
orv_shutdown_list_t *orv_sock_generic_dataset_sl = nullptr;
orv_sock_global_info_t *const G = &orv_sock_global_info;

/* ---- per-type helpers ---------------------------------------------------- */

bool orv_sock_type_valid(orv_uint32_t type)
{
    return type == ORV_SOCK_CB_READ || type == ORV_SOCK_CB_WRITE || type == ORV_SOCK_CB_ERROR ||
           type == ORV_SOCK_CB_CONNECT;
}

int orv_sock_type_index(orv_uint32_t type) { return __builtin_ctz(type); }

char orv_sock_type_letter(orv_uint32_t type)
{
    switch (type) {
    case ORV_SOCK_CB_READ:
        return 'R';
    case ORV_SOCK_CB_WRITE:
        return 'W';
    case ORV_SOCK_CB_ERROR:
        return 'E';
    case ORV_SOCK_CB_CONNECT:
        return 'C';
    default:
        return 'X';
    }
}

struct orv_sock_cb_slot {
    orv_sock_callback_fun_t *fun;
    void **arg1;
    void **arg2;
};

orv_sock_cb_slot orv_sock_cb_of(orv_sock_hte_t *hte, orv_uint32_t type)
{
    switch (type) {
    case ORV_SOCK_CB_READ:
        return {&hte->read_cb_fun, &hte->r_cb_arg1, &hte->r_cb_arg2};
    case ORV_SOCK_CB_WRITE:
        return {&hte->write_cb_fun, &hte->w_cb_arg1, &hte->w_cb_arg2};
    case ORV_SOCK_CB_ERROR:
        return {&hte->error_cb_fun, &hte->e_cb_arg1, &hte->e_cb_arg2};
    default:
        return {&hte->connect_cb_fun, &hte->c_cb_arg1, &hte->c_cb_arg2};
    }
}

orv_cond_t *orv_sock_generic_type_to_condp(orv_sock_hte_t *hte, orv_uint32_t type)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_TYPE_TO_CONDP);
    switch (type) {
    case ORV_SOCK_CB_READ:
        ORV_SOCK_RETURN(tc, &hte->r_lock_cond);
    case ORV_SOCK_CB_WRITE:
        ORV_SOCK_RETURN(tc, &hte->w_lock_cond);
    case ORV_SOCK_CB_ERROR:
        ORV_SOCK_RETURN(tc, &hte->e_lock_cond);
    case ORV_SOCK_CB_CONNECT:
        ORV_SOCK_RETURN(tc, &hte->c_lock_cond);
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "invalid type getting cond_p\n");
        ORV_SOCK_RETURN(tc, nullptr);
    }
}

/* The poll events a type watches: C depends on what the socket does. */
orv_uint16_t orv_sock_enable_events(orv_uint32_t type, orv_uint32_t ac)
{
    switch (type) {
    case ORV_SOCK_CB_READ:
        return ORV_SOCK_SYS_EV_READ;
    case ORV_SOCK_CB_WRITE:
        return ORV_SOCK_SYS_EV_WRITE;
    case ORV_SOCK_CB_ERROR:
        return ORV_SOCK_SYS_EV_ERROR;
    default:
        if (ac & ORV_SOCK_FLAG_CONNECTING)
            return ORV_SOCK_SYS_EV_WRITE | ORV_SOCK_SYS_EV_ERROR;
        if (ac & ORV_SOCK_FLAG_ACCEPTING)
            return ORV_SOCK_SYS_EV_READ | ORV_SOCK_SYS_EV_ERROR;
        return 0;
    }
}

orv_uint16_t orv_sock_disable_events(orv_uint32_t type)
{
    if (type == ORV_SOCK_CB_CONNECT)
        return ORV_SOCK_SYS_EV_READ | ORV_SOCK_SYS_EV_WRITE | ORV_SOCK_SYS_EV_ERROR;
    return orv_sock_enable_events(type, 0);
}

orv_sock_fdset_info_t *orv_sock_info(void) { return &orv_sock_fdset_info[0]; }

/* A parked read event: off, with only the peer's hang-up watched. */
bool orv_sock_read_parked(const orv_sock_fdset_elem_t *pe)
{
    return (pe->events & ORV_SOCK_SYS_EV_RDHUP) && !(pe->events & ORV_SOCK_SYS_EV_READ);
}

orv_sock_fdset_elem_t *orv_sock_slot_elem(orv_sock_fdset_info_t *info, orv_int32_t slot)
{
    if (slot < 0 || (orv_uint32_t)slot >= info->fdset.n_alloc)
        return nullptr;
    return &info->fdset.fdset[slot];
}

/* A slot's events noted in the epoll set under the global mutex and told
 * to it once the mutex is dropped (orv_sock_linux_user_rearm_mark), by a
 * thread that keeps the socket open until then: the system call, and the
 * wake-up of a waiter it may make, then lengthen no hold of that mutex. */
struct orv_sock_tell {
    orv_int32_t slot = -1;
    orv_socket_t fd = -1;
};

/* Global mutex held: notes the slot's events; with `later` the telling is
 * left to the caller, else done now. False as rearm_slot. */
bool orv_sock_rearm(orv_sock_fdset_info_t *info, orv_sock_hte_t *hte, orv_sock_tell *later)
{
    orv_bool_t to_tell = ORV_FALSE;
    if (!orv_sock_linux_user_rearm_mark(&info->fdset, (orv_uint32_t)hte->slot, &to_tell))
        return false;
    if (to_tell && later != nullptr)
        *later = {hte->slot, hte->socket};
    else if (to_tell)
        orv_sock_linux_user_rearm_tell(&info->fdset, (orv_uint32_t)hte->slot, hte->socket);
    return true;
}

/* Without the global mutex. */
void orv_sock_tell_now(const orv_sock_tell &t)
{
    if (t.slot >= 0)
        orv_sock_linux_user_rearm_tell(&orv_sock_info()->fdset, (orv_uint32_t)t.slot, t.fd);
}

/* Global mutex held, by the thread that ran the read callback, before it
 * gives back its count: a telling the callback's last release left to the
 * end of the run. A new claim of the event made since has noted it off
 * again, and told the set what differs from what it holds, so there is
 * nothing more to tell; otherwise the set learns now, while the count
 * still keeps the descriptor open. */
void orv_sock_owed_tell(orv_sock_hte_t *hte, bool claimed_again)
{
    const orv_int32_t slot = hte->read_tell_slot;
    if (slot < 0)
        return;
    hte->read_tell_slot = -1;
    if (!claimed_again)
        orv_sock_tell_now({slot, hte->socket});
}

/* ---- table ------------------------------------------------------------------ */

orv_status_t orv_sock_generic_matchfunc(void *matchinfo, void *item)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_MATCHFUNC);
    orv_sock_hte_t *hte = (orv_sock_hte_t *)item;
    orv_socket_t sock = *(orv_socket_t *)matchinfo;
    if (hte->socket != sock)
        ORV_SOCK_RETURN(tc, ORV_E_HASH_NOT_ITEM);
    if (hte->needs_cleanup) {
        if (orv_sock_generic_debug & 4)
            orv_printf("Found sock %d  needing cleanup\n", (int)sock);
        ORV_SOCK_RETURN(tc, ORV_E_HASH_NOT_ITEM);
    }
    ORV_SOCK_RETURN(tc, ORV_OK);
}

orv_uint32_t orv_sock_generic_hashfunc_hte(void *item)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HASHFUNC_HTE);
    ORV_SOCK_RETURN(tc, (orv_uint32_t)((orv_sock_hte_t *)item)->socket);
}

/* Global mutex held. */
orv_sock_hte_t *orv_sock_lookup(const orv_socket_t *sock)
{
    if (sock == nullptr || orv_sock_ht == nullptr)
        return nullptr;
    void *item = nullptr;
    orv_socket_t key = *sock;
    if (orv_hash_query_nolock(orv_sock_ht, &key, (orv_uint32_t)key, &item) != ORV_OK)
        return nullptr;
    return (orv_sock_hte_t *)item;
}

/* Takes the global mutex and looks the socket up; on a miss the mutex is
 * dropped again and null returned. */
orv_sock_hte_t *orv_sock_lock_lookup(const orv_socket_t *sock)
{
    orv_mutex_lock(&G->mutex);
    orv_sock_hte_t *hte = orv_sock_lookup(sock);
    if (hte == nullptr)
        orv_mutex_unlock(&G->mutex);
    return hte;
}

orv_status_t orv_sock_generic_hte_initproc(void *item, void *)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HTE_INITPROC);
    orv_sock_hte_t *hte = (orv_sock_hte_t *)item;
    hte->in_disp_flags = 0;
    hte->data_ready_flags = 0;
    orv_cond_t *conds[] = {&hte->r_lock_cond, &hte->w_lock_cond, &hte->e_lock_cond, &hte->c_lock_cond,
                           &hte->deprecate_cond};
    for (size_t i = 0; i < 5; i++) {
        orv_status_t st = orv_cond_init(conds[i]);
        if (st != ORV_OK) {
            while (i-- > 0)
                orv_cond_destroy(conds[i]);
            ORV_SOCK_RETURN(tc, st);
        }
    }
    hte->flags = ORV_SOCK_FLAG_FREE_HTE;
    ORV_SOCK_RETURN(tc, ORV_OK);
}

void orv_sock_generic_hte_cleanproc(void *item, void *)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HTE_CLEANPROC);
    orv_sock_hte_t *hte = (orv_sock_hte_t *)item;
    orv_cond_destroy(&hte->r_lock_cond);
    orv_cond_destroy(&hte->w_lock_cond);
    orv_cond_destroy(&hte->e_lock_cond);
    orv_cond_destroy(&hte->c_lock_cond);
    orv_cond_destroy(&hte->deprecate_cond);
    ORV_SOCK_RETURN(tc);
}

void orv_sock_generic_hte_put(orv_sock_hte_t *hte)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HTE_PUT);
    hte->flags = ORV_SOCK_FLAG_FREE_HTE;
    orv_freelist_put(G->hte_fl, hte);
    ORV_SOCK_RETURN(tc);
}

/* A table destroy meets only entries that shutdown could not clean. */
void orv_sock_generic_cleanfunc(void *item, void *)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_CLEANFUNC);
    orv_sock_hte_t *hte = (orv_sock_hte_t *)item;
    orv_sock_sys_socket_close(&hte->socket);
    orv_sock_generic_hte_put(hte);
    ORV_SOCK_RETURN(tc);
}

/* ---- return queue ------------------------------------------------------- */

orv_status_t orv_sock_kick(orv_sock_fdset_info_t *info, const char *file, int line)
{
    orv_status_t st = orv_sock_linux_user_kick_select(info);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sock: unable to kick_select at %s:%d: ~E\n", file, line, st);
    return st;
}

void orv_sock_rq_give_back(orv_sock_fdset_info_t *info, orv_sock_rq_elem_t *rq)
{
    if (rq->queued) {
        orv_sock_hte_t *hte = (orv_sock_hte_t *)rq->socket;
        ORV_ASSERT(hte->rq_queued > 0);
        hte->rq_queued--;
    }
    rq->queued = ORV_FALSE;
    if (!rq->embedded)
        orv_freelist_put(info->rq_fl, rq);
}

/* Global mutex held. Links the request and wakes the dispatch thread; a
 * layer that is stopping takes no more requests. */
void orv_sock_rq_append(orv_sock_fdset_info_t *info, orv_sock_rq_elem_t *rq)
{
    if (G->flags & ORV_SOCK_GLOBAL_SHUTTING_DOWN) {
        orv_sock_rq_give_back(info, rq);
        return;
    }
    rq->next = nullptr;
    rq->queued = ORV_TRUE;
    ((orv_sock_hte_t *)rq->socket)->rq_queued++;
    if (info->rq_tail != nullptr)
        info->rq_tail->next = rq;
    else
        info->rq_head = rq;
    info->rq_tail = rq;
    orv_sock_kick(info, ORV_FILE_LINE);
}

/* A cleared request from rq_fl, or null. */
orv_sock_rq_elem_t *orv_sock_rq_get(orv_sock_fdset_info_t *info)
{
    orv_sock_rq_elem_t *rq = (orv_sock_rq_elem_t *)orv_freelist_get_noreclaim(info->rq_fl);
    if (rq != nullptr)
        memset(rq, 0, sizeof(*rq));
    return rq;
}

void orv_sock_rq_fill(orv_sock_rq_elem_t *rq, orv_sock_hte_t *hte, orv_sock_rq_op_type_t op, orv_int32_t slot,
                      orv_uint32_t type)
{
    rq->socket = &hte->socket;
    rq->operation = op;
    rq->slot = slot;
    rq->type = type;
    rq->ac = hte->flags;
    rq->dropinfo = nullptr;
}

/* Queues an ENABLE or DISABLE from rq_fl: 5 when none. */
orv_status_t orv_sock_rq_select(orv_sock_hte_t *hte, orv_uint32_t type, bool enable)
{
    orv_sock_fdset_info_t *info = orv_sock_info();
    orv_sock_rq_elem_t *rq = orv_sock_rq_get(info);
    if (rq == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: malloc failure\n");
        return ORV_E_NOMEM;
    }
    orv_sock_rq_fill(rq, hte, enable ? ORV_SOCK_RQ_OP_ENABLE : ORV_SOCK_RQ_OP_DISABLE, hte->slot, type);
    orv_sock_rq_append(info, rq);
    return ORV_OK;
}

/* ---- entry life ------------------------------------------------------------ */

void orv_sock_hte_cleanup(orv_sock_hte_t *hte)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HTE_CLEANUP);
    if (orv_sock_generic_debug & 4)
        orv_printf("sock hte cleanup, cleaning up hte=%p\n", (void *)hte);
    ORV_ASSERT(!hte->drop_rq.queued);
    for (const orv_sock_rq_elem_t &rq : hte->enable_rq)
        ORV_ASSERT(!rq.queued);
    if (orv_hash_delete_nolock(orv_sock_ht, (orv_uint32_t)hte->socket, hte, 0) != ORV_OK) {
        orv_printf("sock: internal hash error: did not find sock in ht\n");
        ORV_SOCK_RETURN(tc);
    }
    orv_status_t st = orv_sock_sys_socket_close(&hte->socket);
    if (st != ORV_OK)
        orv_printf("sock hte cleanup: error closing socket, ~E\n", st);
    orv_sock_info()->n_in_use--;
    orv_sock_generic_hte_put(hte);
    ORV_SOCK_RETURN(tc);
}

/* Frees a removed entry once nothing refers to it any more. */
void orv_sock_maybe_cleanup(orv_sock_hte_t *hte)
{
    if (hte->needs_cleanup && hte->num_in_dispatch == 0 && hte->num_waiters == 0)
        orv_sock_hte_cleanup(hte);
}

/* The entry as removed: no callbacks, every waiter woken (a lock waiter
 * then gets 9101, a deprecation waiter returns). */
void orv_sock_mark_removed(orv_sock_hte_t *hte)
{
    for (orv_uint32_t t = ORV_SOCK_CB_READ; t <= ORV_SOCK_CB_CONNECT; t <<= 1) {
        orv_sock_cb_slot cb = orv_sock_cb_of(hte, t);
        *cb.fun = nullptr;
        *cb.arg1 = *cb.arg2 = nullptr;
        orv_cond_broadcast(orv_sock_generic_type_to_condp(hte, t));
    }
    hte->needs_cleanup = ORV_TRUE;
}

/* ---- locks ------------------------------------------------------------------ */

void orv_sock_stay_poke_locked(orv_sock_hte_t *hte);

/* Global mutex held. 9101 when the entry is removed while waiting. */
orv_status_t orv_sock_generic_take_lock(orv_sock_hte_t *hte, orv_uint32_t type, orv_bool_t from_callback,
                                        orv_uint32_t flags)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_TAKE_LOCK);
    if (!orv_sock_type_valid(type)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "invalid type getting cb\n");
        ORV_SOCK_RETURN(tc, ORV_E_INVAL);
    }
    while (hte->in_disp_flags & type) {
        if (flags & ORV_SOCK_FLAG_NONBLOCK)
            ORV_SOCK_RETURN(tc, ORV_E_SOCK_WOULD_BLOCK);
        hte->num_waiters++;
        if (type == ORV_SOCK_CB_READ) {
            hte->read_lock_waiters.fetch_add(1, std::memory_order_relaxed);
            orv_sock_stay_poke_locked(hte);
        }
        orv_cond_wait(orv_sock_generic_type_to_condp(hte, type), &G->mutex);
        if (type == ORV_SOCK_CB_READ)
            hte->read_lock_waiters.fetch_sub(1, std::memory_order_relaxed);
        hte->num_waiters--;
        if (hte->needs_cleanup) {
            orv_sock_maybe_cleanup(hte);
            ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
        }
    }
    if (hte->needs_cleanup)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    hte->in_disp_flags |= type;
    if (from_callback)
        hte->in_disp_flags |= type << 4;
    ORV_SOCK_RETURN(tc, ORV_OK);
}

void orv_sock_generic_release_lock_core(orv_sock_hte_t *hte, orv_uint32_t type)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_RELEASE_LOCK_CORE);
    if (orv_sock_generic_debug & 8)
        orv_printf("Releasing lock type %c\n", orv_sock_type_letter(type));
    hte->in_disp_flags &= ~(type | (type << 4));
    orv_cond_t *c = orv_sock_generic_type_to_condp(hte, type);
    if (c != nullptr)
        orv_cond_signal(c);
    ORV_SOCK_RETURN(tc);
}

/* ---- dispatch --------------------------------------------------------------- */

/* The dispatch thread's events of one scan: queued together under one
 * hold of the dispatch mutex (workers take that mutex for every entry),
 * and the pool signalled once the global mutex is dropped, so that a
 * woken worker does not at once block on it. */
struct orv_sock_disp_batch {
    static constexpr orv_uint32_t cap = 64;
    orv_sock_disp_q_t *e[cap];
    orv_uint32_t n = 0;
    orv_uint32_t wake = 0; /* workers still to be signalled */
};

/* Global mutex held: queues the batch's entries. */
void orv_sock_disp_batch_flush(orv_sock_disp_batch *b)
{
    if (b->n == 0)
        return;
    orv_mutex_lock(&G->disp_mutex);
    for (orv_uint32_t k = 0; k < b->n; k++)
        orv_sock_sys_sched_enq(b->e[k]);
    b->wake += orv_sched_wakeups_locked();
    orv_mutex_unlock(&G->disp_mutex);
    b->n = 0;
}

/* Global mutex held: the entry for a socket event, counted as dispatched
 * from here on. */
void orv_sock_disp_entry_fill(orv_sock_disp_q_t *e, orv_sock_hte_t *hte, orv_uint32_t type, orv_thread_ctxid_t ctx)
{
    if (orv_sock_generic_debug & 4)
        orv_printf("generic do dispatch hte=%p num_in_dispatch %d->%d\n", (void *)hte,
                   (int)hte->num_in_dispatch.load(), (int)hte->num_in_dispatch.load() + 1);
    hte->num_in_dispatch++;
    e->ctxid = ctx;
    e->event.socket.hte = hte;
    e->event.socket.cb_type = type;
    e->type = ORV_SOCK_SYS_EVENT_SOCKET;
    e->flags = 0;
    e->link.next = e->link.prev = nullptr;
}

/* Global mutex held. from_thread: the caller is the dispatch thread, which
 * alone may switch events in the descriptor set. With a batch the entry
 * joins it (see orv_sock_disp_batch). */
void orv_sock_do_dispatch(orv_sock_hte_t *hte, orv_uint32_t type, orv_bool_t *did_dispatch, bool from_thread,
                          orv_sock_disp_batch *batch = nullptr)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DO_DISPATCH);
    orv_sock_fdset_info_t *info = orv_sock_info();
    if (type == ORV_SOCK_CB_CONNECT && (hte->flags & ORV_SOCK_FLAG_CONNECTING)) {
        orv_status_t rc = orv_sock_sys_get_conn_rc(&hte->socket);
        if (rc == ORV_E_IN_PROGRESS)
            ORV_SOCK_RETURN(tc);
        hte->connect_rc = rc;
        hte->flags &= ~ORV_SOCK_FLAG_CONNECTING;
        hte->flags |= rc == ORV_OK ? ORV_SOCK_FLAG_CONNECTED : ORV_SOCK_FLAG_CONN_FAIL;
    }
    orv_sock_trace_event(ORV_SOCK_EV_ENQUEUE_DISP, hte->socket, type, 0);
    *did_dispatch = ORV_TRUE;
    hte->data_ready_flags |= type;
    orv_sock_fdset_elem_t *pe = from_thread ? orv_sock_slot_elem(info, hte->slot) : nullptr;
    if (pe != nullptr) {
        orv_sock_trace_event(ORV_SOCK_EV_DISABLE_SEL, hte->socket, type, 0);
        pe->events &= (short)~orv_sock_disable_events(type);
        pe->revents &= (short)~orv_sock_disable_events(type);
    }

    orv_sock_disp_q_t *e = (orv_sock_disp_q_t *)orv_freelist_get_noreclaim(G->disp_q_fl);
    if (e == nullptr) {
        *did_dispatch = ORV_FALSE;
        hte->data_ready_flags &= ~type;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "freelist failure\n");
        if (pe != nullptr) {
            pe->revents &= (short)~orv_sock_disable_events(type);
            pe->events |= (short)orv_sock_enable_events(type, hte->flags);
        }
        ORV_SOCK_RETURN(tc);
    }
    orv_thread_ctxid_t ctx = 0;
    orv_thread_ctxid_get(&ctx);
    /* The stop sets its flag under both mutexes: read under the global one. */
    if (batch != nullptr && !(G->flags & ORV_SOCK_GLOBAL_SHUTTING_DOWN)) {
        orv_sock_disp_entry_fill(e, hte, type, ctx);
        batch->e[batch->n++] = e;
        if (batch->n == orv_sock_disp_batch::cap)
            orv_sock_disp_batch_flush(batch);
        ORV_SOCK_RETURN(tc);
    }
    bool late = false;
    orv_uint32_t wake = 0;
    orv_mutex_lock(&G->disp_mutex);
    if (G->flags & ORV_SOCK_GLOBAL_SHUTTING_DOWN) {
        late = true;
    } else {
        orv_sock_disp_entry_fill(e, hte, type, ctx);
        orv_sock_sys_sched_enq(e);
        wake = orv_sched_wakeups_locked();
    }
    orv_mutex_unlock(&G->disp_mutex);
    orv_sched_signal_workers(wake);
    if (late) {
        orv_freelist_put(G->disp_q_fl, e);
        *did_dispatch = ORV_FALSE;
        hte->data_ready_flags &= ~type;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sock: late event\n");
    }
    ORV_SOCK_RETURN(tc);
}

/* Bytes (or a status) read ahead and not yet taken by the read callback. */
bool orv_sock_ahead_held(const orv_sock_hte_t *hte) { return hte->ahead_len != 0 || hte->ahead_st != ORV_OK; }

/* Global mutex held, the read lock free: what a staying worker read ahead
 * and its callback left is seen by no readiness event, so the read event
 * goes to the pool as the dispatch thread would send it. A socket without
 * a read callback keeps the bytes for the next one set. */
void orv_sock_ahead_pass_locked(orv_sock_hte_t *hte)
{
    constexpr orv_uint32_t type = ORV_SOCK_CB_READ;
    /* The bytes are the lock holder's: looked at only while it is free. */
    if ((hte->in_disp_flags & type) || !orv_sock_ahead_held(hte) || (hte->data_ready_flags & type) ||
        hte->deprecated || hte->needs_cleanup || *orv_sock_cb_of(hte, type).fun == nullptr)
        return;
    orv_bool_t did = ORV_FALSE;
    orv_sock_do_dispatch(hte, type, &did, false);
}

/* Global mutex held: queues a DROP without allocating and waits for the
 * dispatch thread, or withdraws requests not yet applied. */
void orv_sock_generic_deprecate_core(orv_sock_hte_t *hte)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DEPRECATE_CORE);
    if (orv_sock_generic_debug & 4)
        orv_printf("Socket deprecate %d\n", (int)hte->socket);
    if (hte->deprecated || hte->dead) {
        if (orv_sock_generic_debug & 4)
            orv_printf("Deprecate: Socket %d already deprecated or dead\n", (int)hte->socket);
        ORV_SOCK_RETURN(tc);
    }
    hte->deprecated = ORV_TRUE;
    orv_sock_fdset_info_t *info = orv_sock_info();
    if ((hte->flags & ORV_SOCK_FLAG_FDS_INS) && !(G->flags & ORV_SOCK_GLOBAL_SHUTTING_DOWN)) {
        orv_sock_rq_elem_t *rq = &hte->drop_rq;
        orv_sock_rq_fill(rq, hte, ORV_SOCK_RQ_OP_DROP, hte->slot, 0);
        hte->drop_info.doneflag = &hte->dead;
        hte->drop_info.cond = &hte->deprecate_cond;
        rq->dropinfo = &hte->drop_info;
        orv_sock_rq_append(info, rq);
        hte->num_waiters++;
        while (!hte->dead)
            orv_cond_wait(&hte->deprecate_cond, &G->mutex);
        hte->num_waiters--;
        ORV_SOCK_RETURN(tc);
    }
    orv_sock_rq_elem_t **pp = &info->rq_head;
    info->rq_tail = nullptr;
    while (*pp != nullptr) {
        orv_sock_rq_elem_t *rq = *pp;
        if (rq->socket == &hte->socket) {
            *pp = rq->next;
            orv_sock_rq_give_back(info, rq);
        } else {
            info->rq_tail = rq;
            pp = &rq->next;
        }
    }
    ORV_SOCK_RETURN(tc);
}

/* ---- return-queue processing (dispatch thread, global mutex held) ------- */

orv_sock_hte_t *orv_sock_rq_entry(orv_sock_rq_elem_t *rq)
{
    orv_sock_hte_t *hte = (orv_sock_hte_t *)rq->socket;
    ORV_ASSERT(!(hte->flags & ORV_SOCK_FLAG_FREE_HTE));
    return hte;
}

void orv_sock_generic_insert_in_fdset(orv_sock_fdset_info_t *info, orv_sock_hte_t *hte)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_INSERT_IN_FDSET);
    orv_sock_trace_event(ORV_SOCK_EV_FDSET_INSERT, hte->socket, 0, 0);
    /* A socket declared hung up while its ADD waited stays out: nobody
     * would drop it again. */
    if (hte->needs_cleanup || hte->deprecated || (hte->flags & (ORV_SOCK_FLAG_FDS_INS | ORV_SOCK_FLAG_HUP)))
        ORV_SOCK_RETURN(tc);
    orv_uint32_t slot = (orv_uint32_t)orv_vl_bitmap_ffc(&info->used_slots);
    orv_status_t st = orv_vl_bitmap_set(&info->used_slots, slot);
    if (st == ORV_OK) {
        st = orv_sock_linux_user_insert_in_fdset(&info->fdset, slot, hte->socket);
        if (st != ORV_OK)
            orv_vl_bitmap_clear(&info->used_slots, slot);
    }
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: failure in return queue\n");
        ORV_SOCK_RETURN(tc);
    }
    hte->flags |= ORV_SOCK_FLAG_FDS_INS;
    hte->slot = (orv_int32_t)slot;
    if ((orv_int32_t)slot > info->max_slot)
        info->max_slot = (orv_int32_t)slot;
    ORV_SOCK_RETURN(tc);
}

void orv_sock_generic_drop_from_fdset(orv_sock_fdset_info_t *info, orv_sock_hte_t *hte, orv_sock_dropinfo_t *di)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DROP_FROM_FDSET);
    /* A second drop (after a hang-up's) finds the socket gone from the set
     * and must not touch a slot another socket may hold by now. */
    if ((hte->flags & ORV_SOCK_FLAG_FDS_INS) && hte->slot >= 0) {
        orv_sock_trace_event(ORV_SOCK_EV_FDSET_DROP, hte->socket, 0, 0);
        orv_int32_t slot = hte->slot;
        orv_sock_fdset_elem_t *pe = orv_sock_slot_elem(info, slot);
        pe->fd = -1;
        pe->events = 0;
        pe->revents = 0;
        orv_vl_bitmap_clear(&info->used_slots, (orv_uint32_t)slot);
        if (slot == info->max_slot) {
            orv_int32_t m = slot - 1;
            while (m >= 0 && !orv_vl_bitmap_test(&info->used_slots, (orv_uint32_t)m))
                m--;
            info->max_slot = m;
        }
        hte->slot = -1;
        hte->flags &= ~ORV_SOCK_FLAG_FDS_INS;
    }
    if (di != nullptr) {
        *di->doneflag = ORV_TRUE;
        orv_cond_broadcast(di->cond);
    }
    ORV_SOCK_RETURN(tc);
}

/* ---- the dispatch thread's scan (global mutex held) ----------------------- */

/* Dispatched events join the batch; ready: the select's slots with events. */
orv_bool_t orv_sock_generic_dispatch_ready(orv_uint32_t i, orv_uint32_t ready, orv_sock_disp_batch *batch)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DISPATCH_READY);
    orv_sock_fdset_info_t *info = &orv_sock_fdset_info[i];
    orv_bool_t did = ORV_FALSE;
    orv_uint32_t n = (orv_uint32_t)(info->max_slot + 1);
    ORV_ASSERT(n <= info->fdset.n_alloc);
    /* Round from the slot after the last dispatched (a compare a slot). */
    orv_uint32_t s = n != 0 ? (orv_uint32_t)(info->prev_disp_slot + 1) % n : 0;
    for (orv_uint32_t k = 0; k < n && ready != 0; k++, s = s + 1 == n ? 0 : s + 1) {
        orv_sock_fdset_elem_t *pe = &info->fdset.fdset[s];
        ready -= pe->revents != 0 ? 1u : 0u; /* only cleared since: the rest have none */
        if (pe->fd < 0)
            continue;
        if ((pe->revents & pe->events) == 0 && !(pe->revents & ORV_SOCK_SYS_EV_HUP))
            continue;
        info->prev_disp_slot = (orv_int32_t)s;
        orv_socket_t fd = pe->fd;
        orv_sock_hte_t *hte = orv_sock_lookup(&fd);
        if (hte == nullptr || hte->deprecated || !(hte->flags & ORV_SOCK_FLAG_FDS_INS))
            continue;
        ORV_ASSERT(hte->slot == (orv_int32_t)s);
        short ev = pe->events, rev = pe->revents;
        bool hup = rev & ORV_SOCK_SYS_EV_HUP;
        if (hte->flags & ORV_SOCK_FLAG_CONNECTING) {
            if (((ev & rev & (ORV_SOCK_SYS_EV_WRITE | ORV_SOCK_SYS_EV_ERROR)) || hup) &&
                !(hte->data_ready_flags & ORV_SOCK_CB_CONNECT))
                orv_sock_do_dispatch(hte, ORV_SOCK_CB_CONNECT, &did, true, batch);
            continue;
        }
        if (hte->flags & ORV_SOCK_FLAG_ACCEPTING) {
            if ((ev & rev & ORV_SOCK_SYS_EV_READ) && !(hte->data_ready_flags & ORV_SOCK_CB_CONNECT))
                orv_sock_do_dispatch(hte, ORV_SOCK_CB_CONNECT, &did, true, batch);
            continue;
        }
        if (orv_sock_read_parked(pe) && (pe->revents & ORV_SOCK_SYS_EV_RDHUP)) {
            /* The peer of a parked (or parkably claimed) read event shut
             * its side: no longer watched, and a parked event goes to the
             * read callback, which reads the end of the stream. A claimant
             * reads it itself. */
            pe->events &= (short)~ORV_SOCK_SYS_EV_RDHUP;
            pe->revents &= (short)~ORV_SOCK_SYS_EV_RDHUP;
            if (!(hte->in_disp_flags & ORV_SOCK_CB_READ) && !(hte->data_ready_flags & ORV_SOCK_CB_READ) &&
                hte->read_cb_fun != nullptr)
                orv_sock_do_dispatch(hte, ORV_SOCK_CB_READ, &did, true, batch);
        }
        if ((pe->events & pe->revents & ORV_SOCK_SYS_EV_READ) && !(hte->data_ready_flags & ORV_SOCK_CB_READ))
            orv_sock_do_dispatch(hte, ORV_SOCK_CB_READ, &did, true, batch);
        if (pe->fd < 0)
            continue;
        if (((pe->events & pe->revents & ORV_SOCK_SYS_EV_ERROR) || hup) &&
            !(hte->flags & ORV_SOCK_FLAG_E_CB_DONE) && !(hte->data_ready_flags & ORV_SOCK_CB_ERROR)) {
            hte->flags |= ORV_SOCK_FLAG_E_CB_DONE;
            orv_sock_do_dispatch(hte, ORV_SOCK_CB_ERROR, &did, true, batch);
        }
        if (pe->fd < 0)
            continue;
        if ((pe->events & pe->revents & ORV_SOCK_SYS_EV_WRITE) && !(hte->data_ready_flags & ORV_SOCK_CB_WRITE))
            orv_sock_do_dispatch(hte, ORV_SOCK_CB_WRITE, &did, true, batch);
        if (hup) {
            orv_sock_trace_event(ORV_SOCK_EV_HANGUP_DETECT, hte->socket, 0, 0);
            if (orv_sock_generic_debug & 4) {
                orv_printf("Socket hangup %d\n", (int)hte->socket);
                orv_printf("   fd %d events 0x%x revents 0x%x cc ~lu\n", pe->fd, pe->events, pe->revents,
                           orv_sys_read_cycle_counter_64());
            }
            hte->flags |= ORV_SOCK_FLAG_HUP;
            pe->fd = -1;
            pe->events = 0;
            pe->revents = 0;
        }
    }
    ORV_SOCK_RETURN(tc, did);
}

orv_status_t orv_sock_generic_start_selecting_core(orv_sock_hte_t *hte)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_START_SELECTING_CORE);
    orv_sock_trace_event(ORV_SOCK_EV_START_SELECT, hte->socket, 0, 0);
    orv_sock_fdset_info_t *info = orv_sock_info();
    orv_sock_rq_elem_t *rq = orv_sock_rq_get(info);
    if (rq == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_NOMEM);
    orv_sock_rq_fill(rq, hte, ORV_SOCK_RQ_OP_ADD, -1, 0);
    orv_sock_rq_append(info, rq);
    ORV_SOCK_RETURN(tc, ORV_OK);
}

/* ---- start and stop helpers --------------------------------------------- */

/* Undoes what orv_sock_generic_fdset_init made of every set. */
void orv_sock_generic_fdsets_destroy(void *)
{
    for (orv_uint32_t i = 0; i < orv_sock_num_fdsets; i++) {
        orv_sock_fdset_info_t *info = &orv_sock_fdset_info[i];
        if (info->fdset.fdset != nullptr)
            orv_sock_sys_fdset_destroy(&info->fdset);
        if (info->used_slots.array != nullptr)
            orv_free(info->used_slots.array, info->used_slots.array_len * sizeof(orv_uint32_t),
                     ORV_MEM_POOL_ID__ORV_MAIN);
        info->used_slots.array = nullptr;
        info->used_slots.array_len = 0;
        if (info->rq_fl != nullptr)
            orv_freelist_destroy(info->rq_fl);
        info->rq_fl = nullptr;
    }
}

orv_status_t orv_sock_generic_fdset_init(orv_uint32_t i)
{
    orv_sock_fdset_info_t *info = &orv_sock_fdset_info[i];
    info->rev = 0;
    info->kick_select_count = 0;
    info->in_poll = ORV_FALSE;
    info->n_in_use = 1;
    info->prev_disp_slot = 0;
    orv_status_t st = orv_sock_sys_fdset_init(&info->fdset);
    if (st != ORV_OK)
        return st;
    info->max_slot = 0;
    st = orv_freelist_create(0, sizeof(orv_sock_rq_elem_t), 100, 10, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr,
                             nullptr, offsetof(orv_sock_rq_elem_t, next), &info->rq_fl);
    if (st != ORV_OK)
        return ORV_E_NOMEM;
    if (orv_sock_generic_dataset_sl != nullptr) {
        char name[64];
        if (_orv_sprintf(ORV_FILE_LINE, name, sizeof(name), "freelist.orv_sock_fdset_info[~d].rq_fl", i) != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orvfs: sock_generic: could not register freelist stats for orv_sock_fdset_info[~d].rq_fl: ~E\n",
                    i, ORV_E_NOMEM);
        else
            _orv_debug_data_freelist_stats_register_name_warn("orvfs: sock_generic", ORV_FILE_LINE, info->rq_fl,
                                                              name, orv_sock_generic_dataset_sl);
    }
    return orv_vl_bitmap_set(&info->used_slots, 0);
}

void orv_sock_generic_ctxid_shutdown_auto(void *) { orv_thread_ctxid_shutdown(); }

/* Runs what the start registered: datasets first, then the layer. */
void orv_sock_generic_run_lists(void)
{
    if (orv_sock_generic_dataset_sl != nullptr)
        orv_shutdown_list_run(orv_sock_generic_dataset_sl, 0);
    orv_sock_generic_dataset_sl = nullptr;
    if (orv_sock_generic_global_info_dataset_sl != nullptr)
        orv_shutdown_list_run(orv_sock_generic_global_info_dataset_sl, 0);
    orv_sock_generic_global_info_dataset_sl = nullptr;
    if (orv_sock_generic_sl != nullptr)
        orv_shutdown_list_run(orv_sock_generic_sl, 0);
    orv_sock_generic_sl = nullptr;
    orv_sock_fdset_info = nullptr;
}

/* Removes what is left at the stop: no callbacks any more, waiters woken,
 * entries freed as soon as their dispatches have ended. */
orv_status_t orv_sock_shutdown_walk_remove(void *item, void *rock)
{
    orv_sock_hte_t *hte = (orv_sock_hte_t *)item;
    if (!hte->needs_cleanup) {
        hte->deprecated = ORV_TRUE;
        hte->dead = ORV_TRUE;
        orv_cond_broadcast(&hte->deprecate_cond);
        orv_sock_mark_removed(hte);
    }
    if (hte->num_in_dispatch == 0 && hte->num_waiters == 0) {
        *(orv_sock_hte_t **)rock = hte;
        return ORV_E_HASH_STOP;
    }
    return ORV_OK;
}

void orv_sock_generic_shutdown_pool_threads(void)
{
    orv_mutex_lock(&G->mutex);
    orv_mutex_lock(&G->disp_mutex);
    G->flags |= ORV_SOCK_GLOBAL_SHUTTING_DOWN;
    orv_cond_broadcast(&G->disp_cond);
    orv_mutex_unlock(&G->disp_mutex);
    /* Requests nobody will apply any more. */
    orv_sock_fdset_info_t *info = orv_sock_info();
    while (info->rq_head != nullptr) {
        orv_sock_rq_elem_t *rq = info->rq_head;
        info->rq_head = rq->next;
        if (rq->dropinfo != nullptr) {
            *rq->dropinfo->doneflag = ORV_TRUE;
            orv_cond_broadcast(rq->dropinfo->cond);
        }
        orv_sock_rq_give_back(info, rq);
    }
    info->rq_tail = nullptr;
    orv_mutex_unlock(&G->mutex);

    const orv_timespec_t ms = {0, 1000000};
    orv_uint32_t count = 0;
    orv_status_t st = ORV_OK;
    for (int i = 0; i < 500; i++) {
        st = orv_sock_generic_count_sockets(&count);
        if (st != ORV_OK || count == 0)
            break;
        orv_sys_ts_delay(&ms, ORV_FALSE);
    }
    if (st == ORV_OK && count == 0)
        return;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: open sockets at shutdown (~E, ~u)\n", st, count);
    for (;;) {
        orv_mutex_lock(&G->mutex);
        orv_sock_hte_t *done;
        do {
            done = nullptr;
            orv_hash_walk_table_nolock(orv_sock_ht, orv_sock_shutdown_walk_remove, &done, 0);
            if (done != nullptr)
                orv_sock_hte_cleanup(done);
        } while (done != nullptr);
        orv_hash_count_nolock(orv_sock_ht, 0, &count);
        orv_mutex_unlock(&G->mutex);
        if (count == 0)
            break;
        orv_sys_ts_delay(&ms, ORV_FALSE);
    }
}

void orv_sock_generic_stop_dispatch_threads(void)
{
    if (!(G->flags & ORV_SOCK_GLOBAL_DISP_THREADS_RUN))
        return;
    orv_thread_group_want_shutdown(&G->disp_thg);
    orv_mutex_lock(&G->mutex);
    /* The stop is not on the return queue: wake the thread whatever it is
     * doing, so that it sees the request at the top of its loop. */
    for (orv_uint32_t i = 0; i < orv_sock_num_fdsets; i++) {
        orv_sock_fdset_info[i].in_poll = ORV_TRUE;
        orv_sock_kick(&orv_sock_fdset_info[i], ORV_FILE_LINE);
    }
    orv_mutex_unlock(&G->mutex);
    orv_thread_group_wait_done(&G->disp_thg);
    orv_mutex_lock(&G->mutex);
    G->flags &= ~ORV_SOCK_GLOBAL_DISP_THREADS_RUN;
    orv_mutex_unlock(&G->mutex);
}

bool orv_sock_dispatch_want_shutdown(void)
{
    orv_mutex_lock(&G->disp_thg.lock);
    bool stop = G->disp_thg.want_shutdown != 0;
    orv_mutex_unlock(&G->disp_thg.lock);
    return stop;
}

} // namespace

/* ---- interfaces --------------------------------------------------------------- */

orv_int32_t orv_sock_generic_lookup_slot(orv_socket_t *socket)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_LOOKUP_SLOT);
    orv_sock_hte_t *hte = orv_sock_lookup(socket);
    ORV_SOCK_RETURN(tc, hte == nullptr ? -2 : hte->slot);
}

orv_status_t orv_sock_generic_count_sockets(orv_uint32_t *count)
{
    orv_mutex_lock(&G->mutex);
    orv_status_t st = orv_hash_count_nolock(orv_sock_ht, 0, count);
    orv_mutex_unlock(&G->mutex);
    return st;
}

orv_status_t orv_sock_generic_hte_install(orv_socket_t *sock_p, orv_bool_t startsel, orv_uint32_t in_flags)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HTE_INSTALL);
    orv_sock_trace_event(ORV_SOCK_EV_REGISTER, *sock_p, 0, 0);
    orv_sock_hte_t *hte = (orv_sock_hte_t *)orv_freelist_get(G->hte_fl);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_NOMEM);
    ORV_ASSERT(hte->flags & ORV_SOCK_FLAG_FREE_HTE);
    hte->socket = *sock_p;
    static std::atomic<orv_uint64_t> next_gen{0};
    hte->gen = ++next_gen;
    hte->read_cb_fun = hte->write_cb_fun = hte->error_cb_fun = hte->connect_cb_fun = nullptr;
    hte->r_cb_arg1 = hte->r_cb_arg2 = hte->w_cb_arg1 = hte->w_cb_arg2 = nullptr;
    hte->e_cb_arg1 = hte->e_cb_arg2 = hte->c_cb_arg1 = hte->c_cb_arg2 = nullptr;
    hte->connect_rc = ORV_OK;
    hte->deprecated = hte->dead = hte->needs_cleanup = ORV_FALSE;
    hte->fdset_num = 0;
    hte->next = nullptr;
    hte->in_disp_flags = hte->data_ready_flags = 0;
    hte->flags = in_flags & ~ORV_SOCK_FLAG_FREE_HTE;
    hte->slot = -1;
    hte->num_in_dispatch = 0;
    hte->read_stays = ORV_FALSE;
    hte->read_tell_slot = -1;
    hte->read_spin_skip = hte->read_spin_backoff = 0;
    hte->ahead_skip = hte->ahead_backoff = 0;
    hte->ahead_off = hte->ahead_len = 0;
    hte->ahead_st = ORV_OK;
    hte->ahead_full = false;
    hte->num_waiters = 0;
    hte->read_lock_waiters = 0;
    hte->claim_wanted = false;
    hte->blocking_stay = nullptr;
    hte->rq_queued = 0;
    memset(&hte->drop_rq, 0, sizeof(hte->drop_rq));
    hte->drop_rq.embedded = ORV_TRUE;
    hte->drop_info = {nullptr, nullptr};
    for (orv_sock_rq_elem_t &rq : hte->enable_rq) {
        memset(&rq, 0, sizeof(rq));
        rq.embedded = ORV_TRUE;
    }

    orv_mutex_lock(&G->mutex);
    orv_hash_insert_nolock(orv_sock_ht, (orv_uint32_t)hte->socket, hte, 0);
    orv_sock_info()->n_in_use++;
    orv_status_t st = ORV_OK;
    if (startsel) {
        st = orv_sock_generic_start_selecting_core(hte);
        if (st != ORV_OK) {
            orv_hash_delete_nolock(orv_sock_ht, (orv_uint32_t)hte->socket, hte, 0);
            orv_sock_info()->n_in_use--;
            orv_sock_generic_hte_put(hte);
        }
    }
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, st);
}

orv_status_t orv_sock_generic_start_selecting(orv_socket_t *sock)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_START_SELECTING);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    orv_status_t st = orv_sock_generic_start_selecting_core(hte);
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, st);
}

static bool orv_sock_select_now(orv_sock_hte_t *hte, orv_uint32_t type, bool enable,
                                orv_sock_tell *later = nullptr);

/* Global mutex held, a callback's run of the type ended: the event was
 * switched off when it was dispatched (or claimed): on again. A pending
 * re-enable of this type already does the job. A callback cleared
 * meanwhile leaves it off: nothing would take the event, and setting a
 * callback switches it on. */
static void orv_sock_reenable(orv_sock_hte_t *hte, orv_uint32_t type, orv_sock_tell *later = nullptr)
{
    bool connect_done =
        type == ORV_SOCK_CB_CONNECT && !(hte->flags & (ORV_SOCK_FLAG_CONNECTING | ORV_SOCK_FLAG_ACCEPTING));
    if (connect_done || hte->deprecated || *orv_sock_cb_of(hte, type).fun == nullptr)
        return;
    orv_sock_rq_elem_t *rq = &hte->enable_rq[orv_sock_type_index(type)];
    if (!rq->queued && !orv_sock_select_now(hte, type, true, later)) {
        orv_sock_rq_fill(rq, hte, ORV_SOCK_RQ_OP_ENABLE, hte->slot, type);
        orv_sock_rq_append(orv_sock_info(), rq);
    }
}

orv_status_t orv_sock_generic_set_callback(orv_socket_t *socket, orv_sock_callback_fun_t cb_func, void *cb_arg1,
                                           void *cb_arg2, orv_uint32_t type)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_SET_CALLBACK);
    bool have_lock = type & ORV_SOCK_CB_HAVE_LOCK;
    bool wait = type & ORV_SOCK_CB_WAIT;
    bool stay = type & ORV_SOCK_CB_STAY;
    type &= ORV_SOCK_CB_TYPE_MASK;
    if (!orv_sock_type_valid(type))
        ORV_SOCK_RETURN(tc, ORV_E_INVAL);
    if (orv_sock_generic_debug & 2)
        orv_printf("generic set callback %d, setting %c callback\n", (int)*socket, orv_sock_type_letter(type));
    orv_sock_trace_event(ORV_SOCK_EV_SET_CALLBACK, *socket, type, 0);

    orv_sock_hte_t *hte = orv_sock_lock_lookup(socket);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    /* A connect that ended (even in a hang-up) before its callback was set
     * still reports its result: that callback runs at once. */
    bool connect_result = type == ORV_SOCK_CB_CONNECT && !hte->deprecated &&
                          (hte->flags & (ORV_SOCK_FLAG_CONNECTED | ORV_SOCK_FLAG_CONN_FAIL));
    if (cb_func != nullptr && ((hte->flags & ORV_SOCK_FLAG_HUP) || hte->deprecated) && !connect_result) {
        if (orv_sock_generic_debug & 4)
            orv_printf("generic set callback %d, socket was hung up, flags=0x~x\n", (int)*socket, hte->flags);
        orv_mutex_unlock(&G->mutex);
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_HUNG_UP);
    }
    orv_status_t st = ORV_OK;
    if (!have_lock) {
        orv_uint32_t lf = hte->flags;
        if (wait)
            lf &= ~ORV_SOCK_FLAG_NONBLOCK;
        st = orv_sock_generic_take_lock(hte, type, ORV_FALSE, lf);
        if (st != ORV_OK) {
            orv_mutex_unlock(&G->mutex);
            ORV_SOCK_RETURN(tc, st);
        }
    }
    if (orv_sock_generic_debug & 2)
        orv_printf("set callback: type %c (%s) hte=%p\n", orv_sock_type_letter(type), cb_func ? "set" : "clear",
                   (void *)hte);
    if (hte->deprecated) {
        st = ORV_OK;
    } else if ((hte->flags & ORV_SOCK_STATE_FLAGS) == 0) {
        st = ORV_E_INVAL;
    } else {
        ORV_SOCK_TRACE_CALL(th, ORV_SOCK_OP_SET_HTE);
        orv_sock_cb_slot cb = orv_sock_cb_of(hte, type);
        *cb.fun = cb_func;
        *cb.arg1 = cb_arg1;
        *cb.arg2 = cb_arg2;
        if (type == ORV_SOCK_CB_READ)
            hte->read_stays = stay && cb_func != nullptr;
        if (type == ORV_SOCK_CB_CONNECT && cb_func != nullptr &&
            (hte->flags & (ORV_SOCK_FLAG_CONNECTED | ORV_SOCK_FLAG_CONN_FAIL))) {
            /* The connect ended before the callback was set. */
            if (!(hte->data_ready_flags & ORV_SOCK_CB_CONNECT)) {
                orv_bool_t did = ORV_FALSE;
                orv_sock_do_dispatch(hte, ORV_SOCK_CB_CONNECT, &did, false);
                if (!did && !(G->flags & ORV_SOCK_GLOBAL_SHUTTING_DOWN))
                    st = ORV_E_NOMEM;
            }
        } else if (!orv_sock_select_now(hte, type, cb_func != nullptr)) {
            st = orv_sock_rq_select(hte, type, cb_func != nullptr);
        }
        ORV_SOCK_TRACE_AT(th);
    }
    if (!have_lock)
        orv_sock_generic_release_lock_core(hte, type);
    if (type == ORV_SOCK_CB_READ && st == ORV_OK)
        orv_sock_ahead_pass_locked(hte);
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, st);
}

orv_status_t orv_sock_generic_socket_lock(orv_socket_t *sock, orv_uint32_t type)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_SOCKET_LOCK);
    bool wait = type & ORV_SOCK_CB_WAIT;
    type &= ORV_SOCK_CB_TYPE_MASK;
    if (!orv_sock_type_valid(type))
        ORV_SOCK_RETURN(tc, ORV_E_INVAL);
    orv_sock_trace_event(ORV_SOCK_EV_LOCK, *sock, type, 0);
    if (orv_sock_generic_debug & 8)
        orv_printf("generic socket lock, %c sock %d\n", orv_sock_type_letter(type), (int)*sock);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    if (orv_sock_generic_debug & 8) {
        orv_printf("generic socket lock, %c sock %d hte=%p\n", orv_sock_type_letter(type), (int)*sock, (void *)hte);
        orv_printf("Taking lock type %c sock %d\n", orv_sock_type_letter(type), (int)*sock);
    }
    orv_uint32_t lf = hte->flags;
    if (wait)
        lf &= ~ORV_SOCK_FLAG_NONBLOCK;
    orv_status_t st = orv_sock_generic_take_lock(hte, type, ORV_FALSE, lf);
    if (st == ORV_OK && (orv_sock_generic_debug & 8))
        orv_printf("Lock taken, type %c\n", orv_sock_type_letter(type));
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, st);
}

/* Global mutex held: an ENABLE or DISABLE of a type done at once, as the
 * dispatch thread would do it from the return queue, when no request of
 * the socket waits in that queue (which keeps its requests in order) and
 * the socket sits in the set. The platform set takes the change even
 * while the dispatch thread waits, so it is not woken for it (an enabled
 * event that is ready wakes it as any event does). False: queue the
 * request (applying it again changes nothing). */
static bool orv_sock_select_now(orv_sock_hte_t *hte, orv_uint32_t type, bool enable, orv_sock_tell *later)
{
    orv_sock_fdset_info_t *info = orv_sock_info();
    if (hte->rq_queued != 0 || !(hte->flags & ORV_SOCK_FLAG_FDS_INS) || hte->slot < 0)
        return false;
    orv_sock_fdset_elem_t *pe = orv_sock_slot_elem(info, hte->slot);
    if (pe == nullptr || pe->fd != hte->socket)
        return false;
    orv_sock_trace_event(enable ? ORV_SOCK_EV_ENABLE_SEL : ORV_SOCK_EV_DISABLE_SEL, hte->socket, type, 0);
    pe->revents &= (short)~orv_sock_disable_events(type);
    if (type == ORV_SOCK_CB_READ)
        pe->events &= (short)~ORV_SOCK_SYS_EV_RDHUP;
    if (enable)
        pe->events |= (short)orv_sock_enable_events(type, hte->flags);
    else
        pe->events &= (short)~orv_sock_disable_events(type);
    return orv_sock_rearm(info, hte, later);
}

namespace {
orv_sock_hte_t *orv_sock_pinned(void);
}

orv_status_t orv_sock_generic_socket_release(orv_socket_t *sock, orv_uint32_t type)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_SOCKET_RELEASE);
    const bool last = type & ORV_SOCK_CB_LAST;
    type &= ORV_SOCK_CB_TYPE_MASK;
    if (!orv_sock_type_valid(type))
        ORV_SOCK_RETURN(tc, ORV_E_INVAL);
    orv_sock_trace_event(ORV_SOCK_EV_RELEASE, *sock, type, 0);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    if (!(hte->in_disp_flags & type)) {
        orv_mutex_unlock(&G->mutex);
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_SPURIOUS_RELEASE);
    }
    /* The thread that runs the callback (or holds the claim) keeps the
     * socket open past its release: it tells the set after the mutex. */
    orv_sock_tell later;
    const bool pinned = orv_sock_pinned() == hte;
    if (hte->in_disp_flags & (type << 4))
        orv_sock_reenable(hte, type, pinned ? &later : nullptr);
    /* A staying worker's next claim switches the event off again: told
     * only if it does not stay (orv_sock_owed_tell). */
    if (last && pinned && type == ORV_SOCK_CB_READ && hte->read_stays && later.slot >= 0) {
        hte->read_tell_slot = later.slot;
        later = {};
    }
    orv_sock_generic_release_lock_core(hte, type);
    orv_mutex_unlock(&G->mutex);
    orv_sock_tell_now(later);
    ORV_SOCK_RETURN(tc, ORV_OK);
}

orv_status_t orv_sock_generic_deprecate(orv_socket_t *sock)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DEPRECATE);
    orv_sock_trace_event(ORV_SOCK_EV_DEPRECATE, *sock, 0, 0);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    orv_sock_generic_deprecate_core(hte);
    orv_sock_maybe_cleanup(hte);
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, ORV_OK);
}

namespace {

/* The entry the calling thread keeps open already: the one whose callback
 * it runs, or whose read event it has claimed. Its count outlives every
 * hold the thread makes meanwhile (a callback's or a claimed reply's
 * write), so such a hold needs no global mutex, only an atomic count
 * (on loopback the write wakes the peer, which takes that mutex at once).
 * The count keeps a hold and its unhold paired when a claim begins or
 * ends between them, as a send that claims its reply's read does. The key is made once for the process and never deleted: a
 * thread may still run a callback while a stopping layer tears down. */
orv_thread_data_key_t orv_sock_pin_key;
std::atomic<bool> orv_sock_pin_key_made{false};

orv_sock_hte_t *orv_sock_pinned(void)
{
    void *p = nullptr;
    if (!orv_sock_pin_key_made.load(std::memory_order_acquire))
        return nullptr;
    if (orv_thread_data_get(orv_sock_pin_key, &p) != ORV_OK)
        return nullptr;
    return (orv_sock_hte_t *)p;
}

/* Pins hte (null: none) for the calling thread; returns the pin before. */
orv_sock_hte_t *orv_sock_pin(orv_sock_hte_t *hte)
{
    orv_sock_hte_t *prev = orv_sock_pinned();
    if (prev != hte && orv_sock_pin_key_made.load(std::memory_order_acquire))
        (void)orv_thread_data_set(orv_sock_pin_key, hte);
    return prev;
}

/* The socket number names the pinned entry: its descriptor stays open
 * while pinned, so no other entry can have that number. Its socket field
 * is written only when the entry is installed. */
orv_sock_hte_t *orv_sock_pinned_as(const orv_socket_t *sock)
{
    orv_sock_hte_t *pin = orv_sock_pinned();
    return pin != nullptr && pin->socket == *sock ? pin : nullptr;
}

} // namespace

bool orv_sock_generic_take_ahead(const orv_socket_t *sock, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint64_t want, orv_uint32_t *n_read, orv_status_t *st)
{
    orv_sock_hte_t *pin = orv_sock_pinned_as(sock);
    if (pin == nullptr || !orv_sock_ahead_held(pin))
        return false;
    *st = ORV_OK;
    orv_uint32_t got = 0;
    for (orv_uint32_t i = 0; i < nelem && pin->ahead_len != 0; i++) {
        const orv_uint32_t k = iov[i].iov_len < pin->ahead_len ? (orv_uint32_t)iov[i].iov_len : pin->ahead_len;
        memcpy(iov[i].iov_base, pin->ahead + pin->ahead_off, k);
        pin->ahead_off += k;
        pin->ahead_len -= k;
        got += k;
    }
    /* The failure comes once the bytes before it are taken, as the
     * socket's own read would report it. */
    if (got == 0) {
        *st = pin->ahead_st;
        pin->ahead_st = ORV_OK;
    } else if (pin->ahead_len == 0 && pin->ahead_st == ORV_OK && pin->ahead_full) {
        /* Emptied with room left, the buffer filled by its read: what the
         * socket has besides comes too, as one read of the socket would
         * have brought it (a reader that takes a short read for the end
         * of a message reads again). A failure there comes with the next
         * read. */
        pin->ahead_full = false;
        /* A rest of more than a few elements is left to the next read. */
        const orv_uint64_t left = want - got;
        orv_sock_iovec_t rest[8];
        orv_uint32_t nrest = 8, more = 0;
        if (orv_sock_iov_clone_partial(iov, nelem, rest, &nrest, got,
                                       left < UINT32_MAX ? (orv_uint32_t)left : UINT32_MAX) == ORV_OK &&
            nrest != 0) {
            pin->ahead_st = orv_sock_linux_user_readv_now(&pin->socket, rest, nrest, &more);
            got += more;
        }
    }
    *n_read = got;
    return true;
}

/* A hold counts as a callback in progress: the entry, and so the
 * descriptor, outlives it even when the socket is removed meanwhile. A
 * thread's hold of the entry it pins counts without the lock (see
 * above); it does not look at a deprecation meanwhile, which leaves the descriptor
 * open until the pin ends. */
orv_status_t orv_sock_generic_hold(const orv_socket_t *sock)
{
    /* Counted all the same, so that an unhold pairs with it whether or not
     * the pin still stands then (a claim may begin or end in between). */
    if (orv_sock_hte_t *pin = orv_sock_pinned_as(sock)) {
        pin->num_in_dispatch.fetch_add(1, std::memory_order_relaxed);
        return ORV_OK;
    }
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    orv_status_t st = ORV_E_SOCK_BAD_SOCKET;
    if (!hte->needs_cleanup && !hte->deprecated) {
        hte->num_in_dispatch++;
        st = ORV_OK;
    }
    orv_mutex_unlock(&G->mutex);
    return st;
}

struct orv_sock_removed_query {
    orv_socket_t socket;
    orv_sock_hte_t *found;
};

/* Walk function: the removed entry of the query's socket, still counted. */
static orv_status_t orv_sock_find_removed(void *item, void *rock)
{
    auto *hte = (orv_sock_hte_t *)item;
    auto *q = (orv_sock_removed_query *)rock;
    if (hte->needs_cleanup && hte->num_in_dispatch > 0 && hte->socket == q->socket) {
        q->found = hte;
        return ORV_E_HASH_STOP;
    }
    return ORV_OK;
}

void orv_sock_generic_unhold(const orv_socket_t *sock)
{
    /* The pin's own count stays: this one is never the last. */
    if (orv_sock_hte_t *pin = orv_sock_pinned_as(sock)) {
        orv_uint32_t was = pin->num_in_dispatch.fetch_sub(1, std::memory_order_acq_rel);
        ORV_ASSERT(was > 1);
        return;
    }
    orv_mutex_lock(&G->mutex);
    orv_sock_hte_t *hte = orv_sock_lookup(sock);
    if (hte == nullptr) {
        /* Removed meanwhile: the look-up skips entries waiting for their
         * cleanup, and the hold is what keeps this one. Its descriptor is
         * still open, so no other entry has the number. */
        orv_sock_removed_query q = {*sock, nullptr};
        (void)orv_hash_walk_table_nolock(orv_sock_ht, orv_sock_find_removed, &q, 0);
        hte = q.found;
    }
    ORV_ASSERT(hte != nullptr && hte->num_in_dispatch > 0);
    hte->num_in_dispatch--;
    orv_sock_maybe_cleanup(hte);
    orv_mutex_unlock(&G->mutex);
}

namespace {

typedef orv_sock_read_claim_t orv_sock_read_claim;

/* No lock held, the type's lock taken for the callback: runs it between
 * its two scheduler trace records. */
void orv_sock_run_callback(orv_sock_hte_t *hte, orv_sock_callback_fun_t fun, void *a1, void *a2, orv_uint32_t type,
                           orv_status_t rc)
{
    orv_thread_ctxid_t ctx = 0;
    orv_thread_ctxid_get(&ctx);
    _orv_sched_trace_sockcb_dispatch(__LINE__, 6, 4, ctx, (const void *)fun, (orv_uint64_t)hte->socket,
                                     (orv_uint64_t)(uintptr_t)a1, (orv_uint64_t)(uintptr_t)a2, type, rc);
    orv_sock_hte_t *prev = orv_sock_pin(hte);
    fun(&hte->socket, a1, a2, type, rc);
    (void)orv_sock_pin(prev);
    _orv_sched_trace_sockcb_dispatch(__LINE__, 6, 5, ctx, (const void *)fun, (orv_uint64_t)hte->socket,
                                     (orv_uint64_t)(uintptr_t)a1, (orv_uint64_t)(uintptr_t)a2, type, rc);
}

/* Global mutex held. The claim mirrors what the dispatch thread and
 * disp_func do for a pool thread, so the event's lock, the set and the
 * entry's counts stay as the rest of the layer expects: a refusal leaves
 * everything untouched. Only an armed read event of a socket with no set
 * change pending is claimed, so the event is switched off here exactly as
 * the dispatch thread would switch it off, and on again by the release. */
bool orv_sock_claim_read_locked(orv_sock_hte_t *hte, orv_sock_read_claim *claim, orv_sock_tell *later,
                                bool parkable = false)
{
    constexpr orv_uint32_t type = ORV_SOCK_CB_READ;
    orv_sock_fdset_info_t *info = orv_sock_info();
    orv_sock_fdset_elem_t *pe = (hte->flags & ORV_SOCK_FLAG_FDS_INS) ? orv_sock_slot_elem(info, hte->slot) : nullptr;
    orv_sock_cb_slot cb = orv_sock_cb_of(hte, type);
    const short ev = (short)orv_sock_disable_events(type);
    /* A thread waiting for the read lock (woken by its release, not yet
     * back in the mutex) gets it first. */
    if (hte->deprecated || hte->needs_cleanup || (hte->in_disp_flags & type) || (hte->data_ready_flags & type) ||
        hte->read_lock_waiters.load(std::memory_order_relaxed) != 0 || *cb.fun == nullptr || hte->rq_queued != 0 ||
        pe == nullptr || pe->fd != hte->socket ||
        ((pe->events & ev) != ev && !(parkable && orv_sock_read_parked(pe))))
        return false;
    /* A claim that may end parked watches the hang-up from here on, so
     * that claims after a parked end change nothing in the set. */
    const short was = pe->events;
    pe->events &= (short)~ev;
    pe->revents &= (short)~ev;
    if (parkable)
        pe->events |= (short)ORV_SOCK_SYS_EV_RDHUP;
    /* The claim keeps the socket open: the set is told after the mutex. */
    if (!orv_sock_rearm(info, hte, later)) {
        pe->events = was;
        return false;
    }
    orv_sock_trace_event(ORV_SOCK_EV_DISABLE_SEL, hte->socket, type, 0);
    hte->in_disp_flags |= type | (type << 4);
    hte->num_in_dispatch++;
    claim->entry = hte;
    return true;
}

/* No lock held, the event claimed: waits for the socket and runs the
 * callback (which releases the lock), or releases the lock itself when
 * nothing came. The callback is read when it runs, as disp_func reads it:
 * a removal meanwhile has cleared it. True when the callback ran. */
bool orv_sock_run_claimed_read(const orv_sock_read_claim *claim);

/* A look that found nothing k times in a row is left out of the next
 * 2^k - 1 waits (k at most `max`); one that found something resets it.
 * skip_now: true, counting the skip down, when this wait goes without. */
bool orv_sock_backoff_skip_now(orv_uint8_t *skip)
{
    if (*skip == 0)
        return false;
    (*skip)--;
    return true;
}

void orv_sock_backoff_note(orv_uint8_t *skip, orv_uint8_t *backoff, bool found, orv_uint8_t max)
{
    if (found) {
        *backoff = 0;
        return;
    }
    if (*backoff < max)
        (*backoff)++;
    *skip = (orv_uint8_t)((1u << *backoff) - 1);
}

/* How long a claimed wait looks for data before it sleeps, and the
 * backoff's end: after k spins in a row that found nothing, the next
 * 2^k - 1 waits (at most 63) sleep at once. */
constexpr orv_uint32_t orv_sock_read_spin_us = 50;
constexpr orv_uint8_t orv_sock_read_spin_backoff_max = 6;
/* Threads spinning in claimed waits. */
std::atomic<orv_uint32_t> orv_sock_read_spinners{0};

/* Threads in claimed waits, spinning or asleep, and how many of them
 * may be there for a new wait still to spin. Past that the peers are
 * busy with other callers' work (a server with many connections, many
 * callers of one server): their answers take longer than the spin, which
 * then only takes processor time from the threads it waits for. Measured
 * with 16 callers, spinning or not made no difference to the sleeps a
 * call (1.8); with one caller each end has one waiter, which spins. */
std::atomic<orv_uint32_t> orv_sock_read_waiters{0};
constexpr orv_uint32_t orv_sock_read_spin_waiters_max = 2;

struct orv_sock_read_waiting {
    orv_uint32_t with_this = orv_sock_read_waiters.fetch_add(1, std::memory_order_relaxed) + 1;
    ~orv_sock_read_waiting() { orv_sock_read_waiters.fetch_sub(1, std::memory_order_relaxed); }
};

/* The spin of a claimed wait (below), `waiting` threads in claimed waits
 * with this one: true when data came within spin_us; *spun whether it looked. */
bool orv_sock_read_spin(orv_sock_hte_t *hte, orv_uint32_t spin_us, const orv_sock_read_waiting &waiting, bool *spun)
{
    *spun = false;
    if (orv_sock_backoff_skip_now(&hte->read_spin_skip))
        return false;
    if (waiting.with_this > orv_sock_read_spin_waiters_max || !orv_sock_linux_user_machine_has_room())
        return false;
    if (orv_sock_read_spinners.fetch_add(1, std::memory_order_relaxed) >= orv_sock_linux_user_spinners_max()) {
        orv_sock_read_spinners.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    *spun = true;
    const bool came = orv_sock_linux_user_spin_readable(hte->socket, spin_us);
    orv_sock_read_spinners.fetch_sub(1, std::memory_order_relaxed);
    orv_sock_backoff_note(&hte->read_spin_skip, &hte->read_spin_backoff, came, orv_sock_read_spin_backoff_max);
    return came;
}

/* The read claim held: waits up to timeout_us for the socket to turn
 * readable, looking without sleeping first. A peer that answers within
 * tens of microseconds (a server on the same machine, a client calling
 * again at once) then finds this thread awake, and its write wakes nobody:
 * on loopback that wake-up is most of a round trip. A spin that finds
 * nothing makes the next waits sleep at once, more of them each time, so
 * a slow peer costs a spin now and then; no more threads spin than
 * half the processors, none while more than a few wait, and none while
 * the machine has more runnable threads than processors (the peer's
 * thread, woken by the spinner's own write, then often runs on the
 * spinner's processor and waits for it), so spinners do not hold up the
 * threads they wait for. */
bool orv_sock_wait_readable_spin(orv_sock_hte_t *hte, orv_uint32_t timeout_us)
{
    const orv_uint32_t spin_us = timeout_us < orv_sock_read_spin_us ? timeout_us : orv_sock_read_spin_us;
    if (spin_us == 0)
        return orv_sock_linux_user_wait_readable(hte->socket, timeout_us);
    orv_sock_read_waiting waiting;
    bool spun = false;
    if (orv_sock_read_spin(hte, spin_us, waiting, &spun))
        return true;
    if (!spun)
        return orv_sock_linux_user_wait_readable(hte->socket, timeout_us);
    return timeout_us > spin_us && orv_sock_linux_user_wait_readable(hte->socket, timeout_us - spin_us);
}

/* Without spin the wait sleeps at once. */
bool orv_sock_wait_claimed_read(const orv_sock_read_claim *claim, orv_uint32_t timeout_us, bool spin = true)
{
    constexpr orv_uint32_t type = ORV_SOCK_CB_READ;
    auto *hte = (orv_sock_hte_t *)claim->entry;
    const bool readable = timeout_us != 0 && (spin ? orv_sock_wait_readable_spin(hte, timeout_us)
                                                   : orv_sock_linux_user_wait_readable(hte->socket, timeout_us));
    if (!readable) {
        (void)orv_sock_generic_socket_release(&hte->socket, type);
        return false;
    }
    return orv_sock_run_claimed_read(claim);
}

/* The same, the socket known to be readable. */
bool orv_sock_run_claimed_read(const orv_sock_read_claim *claim)
{
    constexpr orv_uint32_t type = ORV_SOCK_CB_READ;
    auto *hte = (orv_sock_hte_t *)claim->entry;
    orv_mutex_lock(&G->mutex);
    orv_sock_cb_slot cb = orv_sock_cb_of(hte, type);
    orv_sock_callback_fun_t fun = *cb.fun;
    void *a1 = *cb.arg1, *a2 = *cb.arg2;
    if (fun == nullptr || hte->deprecated) {
        orv_sock_generic_release_lock_core(hte, type);
        orv_mutex_unlock(&G->mutex);
        return false;
    }
    orv_mutex_unlock(&G->mutex);
    orv_sock_run_callback(hte, fun, a1, a2, type, ORV_OK);
    return true;
}

/* No lock but possibly the caller's own held: gives back the entry's
 * count of a claim, after claiming the event anew when again is set, or
 * with take_left when its callback left bytes read ahead (true when that
 * claim was made). Bytes left without a new claim go to the pool. */
bool orv_sock_end_claim_locked(orv_sock_read_claim *claim, bool again, bool take_left, orv_sock_tell *later)
{
    auto *hte = (orv_sock_hte_t *)claim->entry;
    /* Bytes read ahead and left by the callback are taken before the
     * worker goes (the read lock is free here unless another thread
     * took it, which then reads them). */
    if (take_left && !(hte->in_disp_flags & ORV_SOCK_CB_READ) && orv_sock_ahead_held(hte))
        again = true;
    bool claimed = again && orv_sock_claim_read_locked(hte, claim, later);
    if (!claimed)
        orv_sock_ahead_pass_locked(hte);
    orv_sock_owed_tell(hte, claimed);
    ORV_ASSERT(hte->num_in_dispatch > 0);
    hte->num_in_dispatch--;
    orv_sock_maybe_cleanup(hte);
    return claimed;
}

bool orv_sock_end_claim(orv_sock_read_claim *claim, bool again, bool take_left = false)
{
    orv_sock_tell later;
    orv_mutex_lock(&G->mutex);
    const bool claimed = orv_sock_end_claim_locked(claim, again, take_left, &later);
    orv_mutex_unlock(&G->mutex);
    orv_sock_tell_now(later); /* the new claim's count keeps the socket */
    return claimed;
}

/* Global mutex held: switches a parked read event back on for the
 * dispatch thread (claimed or dispatched, its release does). */
void orv_sock_unpark_locked(orv_sock_hte_t *hte)
{
    orv_sock_fdset_info_t *info = orv_sock_info();
    orv_sock_fdset_elem_t *pe = (hte->flags & ORV_SOCK_FLAG_FDS_INS) ? orv_sock_slot_elem(info, hte->slot) : nullptr;
    if (!(hte->in_disp_flags & ORV_SOCK_CB_READ) && !(hte->data_ready_flags & ORV_SOCK_CB_READ) && pe != nullptr &&
        pe->fd == hte->socket && orv_sock_read_parked(pe))
        orv_sock_reenable(hte, ORV_SOCK_CB_READ);
}

/* After the global mutex: the claim keeps the entry open until it ends,
 * on this thread, and its holds in between count on that. */
void orv_sock_claim_pin(orv_sock_hte_t *hte, orv_sock_read_claim_t *claim)
{
    claim->sock = hte->socket;
    claim->pin_prev = orv_sock_pin(hte);
}

} // namespace

orv_status_t orv_sock_generic_read_claim(const orv_socket_t *sock, orv_sock_read_claim_t *claim)
{
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    orv_status_t st = ORV_OK;
    orv_sock_tell later;
    if (hte->deprecated || hte->needs_cleanup) {
        st = ORV_E_SOCK_BAD_SOCKET;
    } else if (orv_sock_claim_read_locked(hte, claim, &later, true)) {
        hte->claim_wanted.store(false, std::memory_order_relaxed);
    } else {
        st = ORV_E_SOCK_WOULD_BLOCK;
        if (hte->in_disp_flags & ORV_SOCK_CB_READ) {
            hte->claim_wanted.store(true, std::memory_order_relaxed);
            orv_sock_stay_poke_locked(hte);
        }
    }
    orv_mutex_unlock(&G->mutex);
    orv_sock_tell_now(later);
    if (st == ORV_OK)
        orv_sock_claim_pin(hte, claim);
    return st;
}

orv_status_t orv_sock_generic_read_claim_or_hold(const orv_socket_t *sock, const void *arg1, const void *arg2,
                                                 orv_sock_read_claim_t *claim)
{
    claim->entry = nullptr;
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    orv_status_t st = ORV_E_SOCK_BAD_SOCKET;
    orv_sock_tell later;
    /* Its read callback's arguments tell the owner's socket from one that
     * took the number after a close. */
    if (!hte->deprecated && !hte->needs_cleanup && hte->r_cb_arg1 == arg1 && hte->r_cb_arg2 == arg2) {
        if (orv_sock_claim_read_locked(hte, claim, &later, true)) {
            st = ORV_OK;
        } else {
            /* Held instead; a parked event goes back to the dispatch
             * thread. */
            hte->num_in_dispatch++;
            orv_sock_unpark_locked(hte);
            st = ORV_E_SOCK_WOULD_BLOCK;
        }
    }
    orv_mutex_unlock(&G->mutex);
    orv_sock_tell_now(later);
    if (st == ORV_OK)
        orv_sock_claim_pin(hte, claim);
    return st;
}

orv_status_t orv_sock_generic_read_claimed(orv_sock_read_claim_t *claim, orv_uint32_t timeout_us)
{
    const bool ran = orv_sock_wait_claimed_read(claim, timeout_us);
    if (orv_sock_pinned() == claim->entry)
        (void)orv_sock_pin((orv_sock_hte_t *)claim->pin_prev);
    (void)orv_sock_end_claim(claim, false);
    return ran ? ORV_OK : ORV_E_SOCK_WOULD_BLOCK;
}

orv_status_t orv_sock_generic_read_claim_wait(const orv_sock_read_claim_t *claim, orv_uint32_t timeout_us)
{
    auto *hte = (orv_sock_hte_t *)claim->entry;
    return orv_sock_wait_readable_spin(hte, timeout_us) ? ORV_OK : ORV_E_SOCK_WOULD_BLOCK;
}

orv_status_t orv_sock_generic_read_claim_end(orv_sock_read_claim_t *claim)
{
    return orv_sock_generic_read_claim_park(claim, nullptr, 0);
}

/* Without `watch` the claim simply ends. */
orv_status_t orv_sock_generic_read_claim_park(orv_sock_read_claim_t *claim, orv_uint32_t *watch,
                                              orv_uint32_t expect)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_SOCKET_RELEASE);
    constexpr orv_uint32_t type = ORV_SOCK_CB_READ;
    auto *hte = (orv_sock_hte_t *)claim->entry;
    orv_sock_trace_event(ORV_SOCK_EV_RELEASE, hte->socket, type, 0);
    /* Unpinned before the count goes: the entry may be freed with it. */
    if (orv_sock_pinned() == hte)
        (void)orv_sock_pin((orv_sock_hte_t *)claim->pin_prev);
    orv_mutex_lock(&G->mutex);
    bool park = false;
    if (watch != nullptr) {
        orv_sock_fdset_info_t *info = orv_sock_info();
        orv_sock_fdset_elem_t *pe =
            (hte->flags & ORV_SOCK_FLAG_FDS_INS) ? orv_sock_slot_elem(info, hte->slot) : nullptr;
        /* Read under the global mutex: a sender changes it before its
         * unpark takes that mutex, so either the change is seen here or
         * the unpark finds the event parked. */
        park = (hte->in_disp_flags & type) && !hte->deprecated && hte->read_cb_fun != nullptr &&
               hte->rq_queued == 0 && pe != nullptr && pe->fd == hte->socket && orv_sock_read_parked(pe) &&
               std::atomic_ref<orv_uint32_t>(*watch).load() == expect;
    }
    if (hte->in_disp_flags & type) {
        if (!park && (hte->in_disp_flags & (type << 4)))
            orv_sock_reenable(hte, type);
        orv_sock_generic_release_lock_core(hte, type);
    }
    ORV_ASSERT(hte->num_in_dispatch > 0);
    hte->num_in_dispatch--;
    orv_sock_maybe_cleanup(hte);
    orv_mutex_unlock(&G->mutex);
    claim->entry = nullptr;
    ORV_SOCK_RETURN(tc, ORV_OK);
}

orv_status_t orv_sock_generic_read_unpark(const orv_socket_t *sock)
{
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    orv_sock_unpark_locked(hte);
    orv_mutex_unlock(&G->mutex);
    return ORV_OK;
}

orv_status_t orv_sock_generic_hte_remove(orv_socket_t *sock_p)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_HTE_REMOVE);
    orv_sock_trace_event(ORV_SOCK_EV_DEREGISTER, *sock_p, 0, 0);
    if (orv_sock_generic_debug & 4)
        orv_printf("Socket destroy %d\n", (int)*sock_p);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock_p);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    if (!hte->deprecated)
        orv_sock_generic_deprecate_core(hte);
    orv_sock_mark_removed(hte);
    if (orv_sock_generic_debug & 4)
        orv_printf("sock generic hte remove, marking for cleanup %d, hte=%p, %d\n", (int)hte->socket, (void *)hte,
                   (int)hte->num_in_dispatch.load());
    orv_sock_maybe_cleanup(hte);
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, ORV_OK);
}

orv_uint64_t orv_sock_generic_socket_gen(const orv_socket_t *sock)
{
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        return 0;
    orv_uint64_t gen = hte->gen;
    orv_mutex_unlock(&G->mutex);
    return gen;
}

orv_status_t orv_sock_generic_get_flags(orv_socket_t *sock, orv_uint32_t flag, orv_uint32_t *out_flags)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_GET_FLAGS);
    orv_sock_trace_event(ORV_SOCK_EV_GET_FLAG, *sock, flag, 0);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    *out_flags = hte->flags;
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, ORV_OK);
}

orv_status_t orv_sock_generic_set_flag(orv_socket_t *sock, orv_uint32_t flag, orv_bool_t clear)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_SET_FLAG);
    orv_sock_trace_event(ORV_SOCK_EV_SET_FLAG, *sock, flag, 0);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    if (clear)
        hte->flags &= ~flag;
    else
        hte->flags |= flag;
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, ORV_OK);
}

orv_status_t orv_sock_generic_mark_socket_closed(orv_socket_t *sock)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_MARK_SOCKET_CLOSED);
    orv_sock_trace_event(ORV_SOCK_EV_MARK_CLOSED, *sock, 0, 0);
    orv_sock_hte_t *hte = orv_sock_lock_lookup(sock);
    if (hte == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_SOCK_BAD_SOCKET);
    if (orv_sock_generic_debug & 4)
        orv_printf("sock generic mark socket closed, Socket %d hangup detected\n", (int)*sock);
    hte->flags |= ORV_SOCK_FLAG_HUP;
    orv_status_t st = ORV_OK;
    orv_sock_fdset_info_t *info = orv_sock_info();
    orv_sock_rq_elem_t *rq = orv_sock_rq_get(info);
    if (rq == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: malloc failure\n");
        st = ORV_E_NOMEM;
    } else if (hte->flags & ORV_SOCK_FLAG_FDS_INS) {
        orv_sock_rq_fill(rq, hte, ORV_SOCK_RQ_OP_DROP, hte->slot, 0);
        orv_sock_rq_append(info, rq);
    } else {
        orv_freelist_put(info->rq_fl, rq);
    }
    if (!(hte->flags & ORV_SOCK_FLAG_E_CB_DONE)) {
        hte->flags |= ORV_SOCK_FLAG_E_CB_DONE;
        orv_bool_t did = ORV_FALSE;
        if (!(hte->data_ready_flags & ORV_SOCK_CB_ERROR))
            orv_sock_do_dispatch(hte, ORV_SOCK_CB_ERROR, &did, false);
    }
    orv_mutex_unlock(&G->mutex);
    ORV_SOCK_RETURN(tc, st);
}

/* How long a worker stays with a socket whose read callback it ran, and
 * how many times in a row it runs the callback for data that was already
 * waiting. */
constexpr orv_uint32_t orv_sock_park_us = 2000;
constexpr orv_uint32_t orv_sock_park_waiting_runs = 4;

namespace {

/* The read-ahead's backoff: at most 7 waits in a row without it. */
constexpr orv_uint8_t orv_sock_ahead_backoff_max = 3;

/* What a read into the read-ahead buffer brought: n bytes, then st. */
void orv_sock_ahead_keep(orv_sock_hte_t *hte, orv_uint32_t n, orv_status_t st)
{
    hte->ahead_off = 0;
    hte->ahead_len = n;
    hte->ahead_st = st;
    hte->ahead_full = n == sizeof(hte->ahead);
}

/* Read claim held, nothing read ahead: reads what the socket has, as the
 * callback would, where a look for readable data cost a system call of
 * its own before the callback's read. True when something came: bytes,
 * or a failure or the end, kept as that read's status. A peer that
 * answers only after a round trip (a ping-pong: the worker reads right
 * after its own write) leaves most of these reads empty, each a system
 * call before the wait that a plain reader's blocking read does not make;
 * after empty ones the worker waits first for a while (backoff). */
bool orv_sock_read_ahead(orv_sock_hte_t *hte)
{
    orv_sock_iovec_t iov = {hte->ahead, sizeof(hte->ahead)};
    orv_uint32_t n = 0;
    const orv_status_t st = orv_sock_linux_user_readv_now(&hte->socket, &iov, 1, &n);
    orv_sock_ahead_keep(hte, n, st);
    const bool came = n != 0 || st != ORV_OK;
    orv_sock_backoff_note(&hte->ahead_skip, &hte->ahead_backoff, came, orv_sock_ahead_backoff_max);
    return came;
}

/* A staying worker waits on its own socket and on up to
 * orv_sock_stay_extra_max more, handed to it by workers that ran their
 * callbacks while every stay the pool allows was taken (orv_sched_park):
 * so a pool of 7 keeps 16 busy connections off the dispatch thread and
 * the queue, where one socket a stay left 11 of them to a wake-up of each.
 * A staying worker's set is listed under the global mutex while it stays;
 * an offer is taken at the owner's next wait. A callback that runs long
 * (a server routine run inline) would hold back the other sockets'
 * requests: the dispatch thread then lends their events back
 * (orv_sock_stay_lend_stuck_locked), so they reach other workers. */
constexpr orv_uint32_t orv_sock_stay_extra_max = 3;
/* Cycles a callback of a set with other sockets runs before the dispatch
 * thread lends the others back (some 5 to 20 ms). */
constexpr orv_uint64_t orv_sock_stay_stuck_cycles = 20000000;

struct orv_sock_stay_set {
    orv_sock_read_claim extra[orv_sock_stay_extra_max];
    orv_uint32_t n = 0;
    /* handed over, global mutex held; n + n_offered at most
     * orv_sock_stay_extra_max (several, so that a sleeping owner's set
     * still takes sockets while it has room) */
    orv_sock_read_claim offered[orv_sock_stay_extra_max];
    std::atomic<orv_uint32_t> n_offered{0};
    /* the owner runs claim `running` (0 its own, 1 + i extra i) since
     * `since`; -1 while it runs none. Lent: the others' events were lent
     * back meanwhile (global mutex held). */
    std::atomic<orv_int32_t> running{-1};
    std::atomic<orv_uint64_t> since{0};
    bool lent = false;
    /* the owner's own claim */
    orv_sock_read_claim *own = nullptr;
    orv_sock_stay_set *next = nullptr;
    /* the owner thread's tick (-1: none), set before the set is listed;
     * ticking once started for this stay */
    orv_int32_t tick = -1;
    bool ticking = false;
    /* The owner's thread, and whether it is in (or about to begin) a read
     * that waits (orv_sock_stay_wait_ticked), which a poke then ends. */
    orv_uint64_t thread = 0;
    std::atomic<bool> reading{false};
    /* Its own socket's switch to blocking for such reads tried (once a
     * stay; switched while the entry's blocking_stay names this set); the
     * tick stopped meanwhile. */
    bool blocking_tried = false, tick_stopped = false;
};

/* Global mutex held: the staying workers' sets. */
orv_sock_stay_set *orv_sock_stay_sets = nullptr;

/* A ticked stay (user build: orv_sock_linux_user_tick_of_thread) waits
 * with no timeout; its tick comes every orv_sock_stay_tick_us and the
 * stay is idle after orv_sock_stay_quiet_ticks ticks with nothing come
 * (2 to 3 ms, no less than a timed stay's orv_sock_park_us). */
constexpr orv_uint32_t orv_sock_stay_tick_us = orv_sock_park_us / 2;
constexpr orv_uint32_t orv_sock_stay_quiet_ticks = 3;

orv_sock_read_claim *orv_sock_stay_claim_at(orv_sock_stay_set *set, orv_uint32_t j)
{
    return j == 0 ? set->own : &set->extra[j - 1];
}

/* The owner's: its own descriptor is switched to blocking for its reads
 * (only the owner names its set there). */
bool orv_sock_stay_blocking(const orv_sock_stay_set *set)
{
    return ((const orv_sock_hte_t *)set->own->entry)->blocking_stay.load(std::memory_order_relaxed) == set;
}

/* The owner's, alone on its own socket, once a stay: the descriptor
 * switched to blocking for the stay's reads. A stay before it on the
 * socket may still have to switch it back: its claim passes on as soon as
 * its callback gives the read lock up, and its switch back comes after.
 * Its switch back and this one, made at once, could leave the descriptor
 * blocking with no timeout on the reads: a stay that would wait there for
 * an offered socket or a lock's waiter until the peer sent again. So only
 * one stay at a time has the descriptor switched; this one, finding it
 * taken, waits in polls. */
void orv_sock_stay_block(orv_sock_stay_set *set, orv_sock_hte_t *hte)
{
    set->blocking_tried = true;
    const void *none = nullptr;
    if (!hte->blocking_stay.compare_exchange_strong(none, set, std::memory_order_acq_rel))
        return;
    if (!orv_sock_linux_user_stay_blocking(hte->socket, ORV_TRUE, orv_sock_stay_tick_us))
        hte->blocking_stay.store(nullptr, std::memory_order_release);
}

/* The owner's: its own descriptor back to the mode its owner set, and
 * free for the next stay to switch. */
void orv_sock_stay_unblock(orv_sock_stay_set *set)
{
    if (!orv_sock_stay_blocking(set))
        return;
    auto *hte = (orv_sock_hte_t *)set->own->entry;
    (void)orv_sock_linux_user_stay_blocking(hte->socket, ORV_FALSE, 0);
    hte->blocking_stay.store(nullptr, std::memory_order_release);
}

/* Global mutex held: a ticked owner asleep looks at once. */
void orv_sock_stay_tick_now(orv_sock_stay_set *set)
{
    /* With the owner's before its last look for waiters and offers: it
     * sees this thread's, or this thread sees it reading. */
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (set->reading.load(std::memory_order_relaxed))
        orv_sock_linux_user_read_wake(set->thread);
    else if (set->tick >= 0)
        orv_sock_linux_user_tick_poke(set->tick, orv_sock_stay_tick_us);
}

/* Global mutex held: a thread waits for hte's read lock, which a staying
 * worker may hold with its claim (its own socket, an extra, an offer): a
 * ticked one asleep looks at once (a timed one at its next slice's end). */
void orv_sock_stay_poke_locked(orv_sock_hte_t *hte)
{
    for (orv_sock_stay_set *set = orv_sock_stay_sets; set != nullptr; set = set->next) {
        if (set->tick < 0)
            continue;
        bool holds = false;
        for (orv_uint32_t j = 0; j <= set->n && !holds; j++)
            holds = orv_sock_stay_claim_at(set, j)->entry == hte;
        const orv_uint32_t k = set->n_offered.load(std::memory_order_relaxed);
        for (orv_uint32_t i = 0; i < k && !holds; i++)
            holds = set->offered[i].entry == hte;
        if (holds) {
            orv_sock_stay_tick_now(set);
            return;
        }
    }
}

void orv_sock_stay_list_locked(orv_sock_stay_set *set)
{
    set->next = orv_sock_stay_sets;
    orv_sock_stay_sets = set;
}

void orv_sock_stay_unlist_locked(orv_sock_stay_set *set)
{
    for (orv_sock_stay_set **pp = &orv_sock_stay_sets; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == set) {
            *pp = set->next;
            break;
        }
}

/* Global mutex held, the callback of hte's read event just run on a worker
 * that may not stay: claims the event for a staying set with room. */
bool orv_sock_stay_offer_locked(orv_sock_hte_t *hte, orv_sock_tell *later)
{
    /* The bytes read ahead are the read lock holder's: looked at only
     * while it is free (taken, the claim below fails anyway). */
    if ((hte->in_disp_flags & ORV_SOCK_CB_READ) || orv_sock_ahead_held(hte))
        return false;
    for (orv_sock_stay_set *set = orv_sock_stay_sets; set != nullptr; set = set->next) {
        /* Not to a worker whose callback has run long: the others were
         * lent back for that. */
        const orv_uint32_t k = set->n_offered.load(std::memory_order_relaxed);
        if (set->n + k >= orv_sock_stay_extra_max || set->lent)
            continue;
        if (!orv_sock_claim_read_locked(hte, &set->offered[k], later))
            return false;
        set->n_offered.store(k + 1, std::memory_order_release);
        /* A ticked owner asleep takes it at once, not at its next tick. */
        orv_sock_stay_tick_now(set);
        return true;
    }
    return false;
}

/* The owner's, running no callback: takes the offers into the set. */
void orv_sock_stay_take_offer(orv_sock_stay_set *set)
{
    if (set->n_offered.load(std::memory_order_acquire) == 0)
        return;
    orv_mutex_lock(&G->mutex);
    /* Given back meanwhile if its callback ran long. */
    const orv_uint32_t k = set->n_offered.load(std::memory_order_relaxed);
    for (orv_uint32_t i = 0; i < k; i++)
        set->extra[set->n++] = set->offered[i];
    set->n_offered.store(0, std::memory_order_relaxed);
    orv_mutex_unlock(&G->mutex);
}

/* Global mutex held, the read lock of a claim held for a worker: the event
 * lent back while that worker runs another socket's callback, switched on
 * in the array (the dispatch thread tells the epoll set before its next
 * wait); the claim's count stays, so the socket stays open. */
void orv_sock_stay_lend_locked(orv_sock_hte_t *hte)
{
    orv_sock_tell later;
    if (hte->in_disp_flags & (ORV_SOCK_CB_READ << 4))
        orv_sock_reenable(hte, ORV_SOCK_CB_READ, &later);
    orv_sock_generic_release_lock_core(hte, ORV_SOCK_CB_READ);
}

} // namespace

/* Global mutex held, the dispatch thread's, before its wait: the other
 * sockets of a staying worker whose callback has run long are lent back. */
void orv_sock_stay_lend_stuck_locked(void)
{
    orv_uint64_t now = 0;
    for (orv_sock_stay_set *set = orv_sock_stay_sets; set != nullptr; set = set->next) {
        const orv_int32_t running = set->running.load(std::memory_order_acquire);
        if (running < 0 || set->lent || (set->n == 0 && set->n_offered.load(std::memory_order_relaxed) == 0))
            continue;
        if (now == 0)
            now = orv_sys_read_cycle_counter_64();
        if (now - set->since.load(std::memory_order_relaxed) < orv_sock_stay_stuck_cycles)
            continue;
        for (orv_uint32_t j = 0; j <= set->n; j++)
            if ((orv_int32_t)j != running)
                orv_sock_stay_lend_locked((orv_sock_hte_t *)orv_sock_stay_claim_at(set, j)->entry);
        set->lent = true;
        /* Offers made just before the callback began: given back. */
        const orv_uint32_t k = set->n_offered.load(std::memory_order_relaxed);
        for (orv_uint32_t i = 0; i < k; i++) {
            auto *hte = (orv_sock_hte_t *)set->offered[i].entry;
            orv_sock_stay_lend_locked(hte);
            ORV_ASSERT(hte->num_in_dispatch > 0);
            hte->num_in_dispatch--;
            orv_sock_maybe_cleanup(hte);
        }
        set->n_offered.store(0, std::memory_order_relaxed);
    }
}

namespace {

/* The owner's: claim j's callback runs from now. */
void orv_sock_stay_running(orv_sock_stay_set *set, orv_uint32_t j)
{
    set->since.store(orv_sys_read_cycle_counter_64(), std::memory_order_relaxed);
    set->running.store((orv_int32_t)j, std::memory_order_release);
}

/* The owner's, the callback of claim k run (got: it ran and released the
 * read lock), with one hold of the global mutex: claim k ended, or claimed
 * again when again is set; the others, when they were lent back, claimed
 * again (those that cannot be are ended), and those of deprecated sockets
 * ended. False when claim k is not held any more. Extras no longer held
 * leave the set; *own_held says whether the owner's own claim still is;
 * with it the set leaves the list. take_left as orv_sock_end_claim's. */
bool orv_sock_stay_after(orv_sock_stay_set *set, orv_uint32_t k, bool got, bool again, bool take_left,
                         bool *own_held)
{
    orv_sock_tell later[1 + orv_sock_stay_extra_max];
    bool held[1 + orv_sock_stay_extra_max];
    const orv_uint32_t n = 1 + set->n;
    orv_mutex_lock(&G->mutex);
    set->running.store(-1, std::memory_order_relaxed);
    const bool lent = set->lent;
    set->lent = false;
    for (orv_uint32_t j = 0; j < n; j++) {
        held[j] = true;
        auto *hte = (orv_sock_hte_t *)orv_sock_stay_claim_at(set, j)->entry;
        /* A socket deprecated meanwhile may never turn readable: its
         * claim ends here, so that it is not kept open while the others
         * keep the set busy. */
        const bool gone = j != k && !lent && hte->deprecated;
        if (j != k && !lent && !gone)
            continue;
        if (gone)
            orv_sock_generic_release_lock_core(hte, ORV_SOCK_CB_READ);
        const bool want = j == k ? got && again : !gone;
        /* The own descriptor switched for the stay's reads goes back
         * with its claim, under a count of its own: the claim's may be
         * the last, after which the number may be another socket's. */
        const bool unblock = j == 0 && orv_sock_stay_blocking(set);
        if (unblock)
            hte->num_in_dispatch++;
        held[j] = orv_sock_end_claim_locked(orv_sock_stay_claim_at(set, j), want, j == k && take_left, &later[j]);
        if (unblock) {
            if (!held[j])
                orv_sock_stay_unblock(set);
            hte->num_in_dispatch--;
            orv_sock_maybe_cleanup(hte);
        }
    }
    /* The set as offers and the dispatch thread see it. */
    orv_uint32_t m = 0;
    for (orv_uint32_t i = 0; i < set->n; i++)
        if (held[1 + i])
            set->extra[m++] = set->extra[i];
    set->n = m;
    /* Unlisted while a claim still keeps the layer up: the last count
     * given back may let its stop go on. */
    if (!held[0])
        orv_sock_stay_unlist_locked(set);
    orv_mutex_unlock(&G->mutex);
    for (orv_uint32_t j = 0; j < n; j++)
        orv_sock_tell_now(later[j]); /* each new claim keeps its socket */
    *own_held = held[0];
    return held[k];
}

/* The owner's, its own claim ended (the set unlisted with it): every
 * extra socket's event, and those offered meanwhile, given back to the
 * dispatch thread. Each touch of the layer is made while a claim keeps
 * it up. */
void orv_sock_stay_end(orv_sock_stay_set *set)
{
    orv_sock_stay_take_offer(set);
    for (orv_uint32_t i = 0; i < set->n; i++) {
        (void)orv_sock_wait_claimed_read(&set->extra[i], 0);
        (void)orv_sock_end_claim(&set->extra[i], false);
    }
    set->n = 0;
}

/* What the owner's claimed wait ended with. */
enum orv_sock_stay_outcome { ORV_SOCK_STAY_RAN, ORV_SOCK_STAY_IDLE, ORV_SOCK_STAY_GONE };

/* A staying worker waits in slices, doubling from the first: between them
 * it looks whether a thread waits for the read lock of one of its sockets
 * (a user's socket_lock, a pool worker sent the event), which the claim
 * would hold off until the stay's end. */
constexpr orv_uint32_t orv_sock_stay_slice_us = 100;

/* A stay's own claim giving its read lock up with nothing read, its
 * descriptor first back to the mode its owner set: the lock's waiter may
 * take it as soon as it is given up, before the claim's end (which would
 * switch it back there), and look at the mode or read in it. The claim
 * keeps the socket's number. */
void orv_sock_stay_give_up(orv_sock_stay_set *set)
{
    orv_sock_stay_unblock(set);
    (void)orv_sock_wait_claimed_read(set->own, 0);
}

bool orv_sock_stay_lock_wanted(orv_sock_stay_set *set)
{
    for (orv_uint32_t j = 0; j <= set->n; j++) {
        const auto *hte = (const orv_sock_hte_t *)orv_sock_stay_claim_at(set, j)->entry;
        if (hte->read_lock_waiters.load(std::memory_order_relaxed) != 0 ||
            hte->claim_wanted.load(std::memory_order_relaxed))
            return true;
    }
    return false;
}

/* The owner's ticked wait: alone on a socket that can block for it, inside
 * the read (what it gets, bytes, the end or a failure, is the callback's
 * as if read ahead; a tick is a read that gave up); else in a poll of the
 * sockets and the tick. The mask of the sockets that have something. */
orv_uint32_t orv_sock_stay_wait_ticked(orv_sock_stay_set *set, const orv_socket_t *socks, orv_uint32_t n,
                                       orv_uint32_t *ticks)
{
    auto *hte = (orv_sock_hte_t *)set->own->entry;
    if (n == 1 && !set->blocking_tried)
        orv_sock_stay_block(set, hte);
    *ticks = 0;
    if (n != 1 || !orv_sock_stay_blocking(set) || orv_sock_ahead_held(hte)) {
        if (set->tick_stopped)
            set->tick_stopped = !orv_sock_linux_user_tick_set(set->tick, orv_sock_stay_tick_us);
        return orv_sock_linux_user_wait_readable_ticked(socks, n, set->tick, ticks);
    }
    if (!set->tick_stopped)
        set->tick_stopped = orv_sock_linux_user_tick_set(set->tick, 0);
    set->reading.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    orv_uint32_t got = 0;
    orv_bool_t timed_out = ORV_FALSE;
    orv_status_t st = ORV_OK;
    if (!orv_sock_stay_lock_wanted(set) && set->n_offered.load(std::memory_order_relaxed) == 0)
        st = orv_sock_linux_user_read_waiting(hte->socket, hte->ahead, sizeof(hte->ahead), &got, &timed_out);
    set->reading.store(false, std::memory_order_relaxed);
    *ticks = timed_out ? 1u : 0u;
    if (got == 0 && st == ORV_OK)
        return 0;
    orv_sock_ahead_keep(hte, got, st);
    return 1;
}

/* The owner's claimed wait for its own socket with the extra ones: runs
 * the callbacks of the extras that turn readable (keeping them while the
 * pool's queue is served), until its own turns readable (RAN: its
 * callback ran; the caller ends or renews its claim with
 * orv_sock_stay_after), nothing came for timeout_us or a thread waits for
 * the read lock of one of the set's sockets (IDLE: its read lock
 * released, its count the caller's; ending the stay gives back the
 * others) or its claim was lost, lent back while an extra's callback ran
 * long (GONE: nothing left to end). Without extras, the claimed wait of
 * one socket. Only the first slice spins. A ticked stay's waits have no
 * timeout (a wait with one sets and cancels a kernel timer each time, as a
 * plain blocking read does not: about a quarter of a loopback round trip
 * on this kind of virtual machine); its end comes with its ticks, and a
 * thread that wants a read lock of the set or hands it a socket makes the
 * tick come at once (orv_sock_stay_poke_locked), as a slice's end did. */
orv_sock_stay_outcome orv_sock_stay_wait(orv_sock_stay_set *set, orv_sock_read_claim *own, orv_uint32_t timeout_us,
                                         bool spin)
{
    if (set->tick >= 0 && !set->ticking)
        set->ticking = orv_sock_linux_user_tick_set(set->tick, orv_sock_stay_tick_us);
    const bool ticked = set->ticking;
    orv_uint32_t left = timeout_us, slice = orv_sock_stay_slice_us, quiet = 0;
    for (;;) {
        orv_sock_stay_take_offer(set);
        const bool idle = ticked ? quiet >= orv_sock_stay_quiet_ticks : left == 0;
        if (idle || orv_sock_stay_lock_wanted(set)) {
            orv_sock_stay_give_up(set);
            return ORV_SOCK_STAY_IDLE;
        }
        const orv_uint32_t t = left < slice ? left : slice;
        left -= t;
        slice *= 2;
        auto *hte = (orv_sock_hte_t *)own->entry;
        orv_socket_t socks[1 + orv_sock_stay_extra_max];
        const orv_uint32_t n = 1 + set->n;
        for (orv_uint32_t j = 0; j < n; j++)
            socks[j] = ((orv_sock_hte_t *)orv_sock_stay_claim_at(set, j)->entry)->socket;
        orv_uint32_t mask = 0;
        if (ticked) {
            orv_uint32_t ticks = 0;
            if (spin && n == 1) {
                /* Counted as a claimed wait as a timed one's first slice. */
                orv_sock_read_waiting waiting;
                bool spun = false;
                mask = orv_sock_read_spin(hte, orv_sock_read_spin_us, waiting, &spun)
                           ? 1u
                           : orv_sock_stay_wait_ticked(set, socks, n, &ticks);
            } else {
                mask = orv_sock_stay_wait_ticked(set, socks, n, &ticks);
            }
            quiet += ticks;
        } else if (n == 1) {
            mask = (spin ? orv_sock_wait_readable_spin(hte, t) : orv_sock_linux_user_wait_readable(hte->socket, t))
                       ? 1u
                       : 0u;
        } else {
            mask = orv_sock_linux_user_wait_readable_any(socks, n, t);
        }
        spin = false;
        if (mask == 0)
            continue;
        /* Something came: the next wait has the whole time again. */
        left = timeout_us;
        slice = orv_sock_stay_slice_us;
        quiet = 0;
        /* The extras first, from the last, so that those dropped meanwhile
         * (always from the end of the set's order kept) do not shift the
         * ones still to run. */
        orv_sock_hte_t *ready[orv_sock_stay_extra_max];
        orv_uint32_t nready = 0;
        for (orv_uint32_t j = 1; j < n; j++)
            if (mask & (1u << j))
                ready[nready++] = (orv_sock_hte_t *)set->extra[j - 1].entry;
        for (orv_uint32_t r = 0; r < nready; r++) {
            orv_uint32_t i = 0;
            while (i < set->n && set->extra[i].entry != ready[r])
                i++;
            if (i == set->n)
                continue; /* lost meanwhile */
            orv_sock_stay_running(set, 1 + i);
            const bool got = orv_sock_run_claimed_read(&set->extra[i]);
            bool own_held = true;
            /* Kept while the queue waits too: an extra takes no worker
             * from the queue, and one given back sends its next
             * request there. */
            (void)orv_sock_stay_after(set, 1 + i, got, true, false, &own_held);
            if (!own_held)
                return ORV_SOCK_STAY_GONE;
        }
        if (mask & 1u) {
            orv_sock_stay_running(set, 0);
            return orv_sock_run_claimed_read(own) ? ORV_SOCK_STAY_RAN : ORV_SOCK_STAY_IDLE;
        }
    }
}

} // namespace

void orv_sock_generic_disp_func(orv_sock_hte_t *hte, orv_uint32_t type)
{
    bool ran = false;
    orv_mutex_lock(&G->mutex);
    if (!hte->deprecated) {
        ORV_ASSERT(orv_sock_type_valid(type));
        if (!(hte->data_ready_flags & type)) {
            orv_printf("Error: type ~d, data_ready_flags ~d\n", type, hte->data_ready_flags);
            ORV_ASSERT(hte->data_ready_flags & type);
        }
        hte->data_ready_flags &= ~type;
        if (*orv_sock_cb_of(hte, type).fun != nullptr &&
            orv_sock_generic_take_lock(hte, type, ORV_TRUE, 0) == ORV_OK) {
            /* Read after the lock: the callback may have changed while the
             * lock was held by a user. */
            orv_sock_cb_slot cb = orv_sock_cb_of(hte, type);
            orv_sock_callback_fun_t fun = *cb.fun;
            if (fun == nullptr || hte->deprecated) {
                orv_sock_generic_release_lock_core(hte, type);
            } else {
                void *a1 = *cb.arg1, *a2 = *cb.arg2;
                orv_status_t rc = type == ORV_SOCK_CB_CONNECT ? hte->connect_rc : ORV_OK;
                orv_mutex_unlock(&G->mutex);
                orv_sock_run_callback(hte, fun, a1, a2, type, rc);
                orv_mutex_lock(&G->mutex);
                ran = true;
            }
        }
    }
    /* A worker that ran the read callback of a socket whose peer sends
     * again soon (ORV_SOCK_CB_STAY) may stay with the socket a while and
     * run the callback for its next data itself: no wake-up of the
     * dispatch thread and of a worker for it. The scheduler lets only some
     * workers do so, and only while nothing waits in the queue. */
    orv_sock_read_claim claim;
    orv_sock_tell later;
    const bool stays = ran && type == ORV_SOCK_CB_READ && hte->read_stays &&
                       !hte->claim_wanted.load(std::memory_order_relaxed);
    bool parked = stays && orv_sched_park();
    if (parked && !orv_sock_claim_read_locked(hte, &claim, &later)) {
        orv_sched_unpark();
        parked = false;
    }
    /* Every stay taken: a staying worker with room waits on it too, also
     * while the queue waits (that takes no worker from it; the socket's
     * next request would only queue once more). */
    const bool offered = stays && !parked && orv_sock_stay_sets != nullptr && orv_sock_stay_offer_locked(hte, &later);
    if (!parked && !offered && type == ORV_SOCK_CB_READ)
        orv_sock_ahead_pass_locked(hte);
    orv_sock_owed_tell(hte, parked || offered);
    ORV_ASSERT(hte->num_in_dispatch > 0);
    hte->num_in_dispatch--;
    orv_sock_maybe_cleanup(hte);
    orv_sock_stay_set set;
    set.own = &claim;
    if (parked) {
        set.tick = orv_sock_linux_user_tick_of_thread();
        set.thread = orv_sock_linux_user_thread_self();
        orv_sock_stay_list_locked(&set);
    }
    orv_mutex_unlock(&G->mutex);
    if (!parked) {
        orv_sock_tell_now(later); /* an offer's claim keeps the socket */
        return;
    }
    orv_sock_tell_now(later); /* the claim keeps the socket */
    /* Data already waiting (a request sent as soon as the reply left, or
     * a message behind the last one) is taken at once, but only a few
     * times in a row: what a callback leaves unread (such as the end of
     * the stream) then goes back to the dispatch thread, so a worker never
     * loops on a socket its callback does not drain. */
    for (orv_uint32_t waiting_runs = 0;;) {
        bool got;
        orv_sock_stay_take_offer(&set);
        const bool left = orv_sock_ahead_held(hte);
        /* A peer whose answers the read-ahead keeps missing answers late:
         * then the worker waits at once, with no read and no spin first,
         * so it sleeps soon after its write, as a plain blocking reader
         * does; the peer it woke, queued on this processor, runs. Only
         * where the peer has no processor of its own: on an idle one the
         * answer comes during the read and the spin, and a wait that
         * sleeps at once adds a wake-up to every message. */
        const bool late = !left && !orv_sock_linux_user_room_beside() && orv_sock_backoff_skip_now(&hte->ahead_skip);
        /* With other sockets the wait looks at all of them: a read of its
         * own first would serve it before them every time. */
        if (left || (!late && set.n == 0 && orv_sock_read_ahead(hte))) {
            /* Bytes just read are the callback's to take. What it left
             * (bytes, the end, a failure) counts as waiting: the bytes
             * then go to the pool, the end and failures, which the socket
             * reports again, back to the dispatch thread. */
            if (!left && hte->ahead_len != 0)
                waiting_runs = 0;
            else if (waiting_runs++ == orv_sock_park_waiting_runs) {
                hte->ahead_st = ORV_OK;
                orv_sock_stay_give_up(&set);
                bool own_held = true;
                (void)orv_sock_stay_after(&set, 0, false, false, false, &own_held);
                break;
            }
            orv_sock_stay_running(&set, 0);
            got = orv_sock_run_claimed_read(&claim);
        } else {
            waiting_runs = 0;
            const orv_sock_stay_outcome w = orv_sock_stay_wait(&set, &claim, orv_sock_park_us, !late);
            if (w == ORV_SOCK_STAY_GONE)
                break;
            got = w == ORV_SOCK_STAY_RAN;
        }
        bool own_held = true;
        if (!orv_sock_stay_after(&set, 0, got, got && orv_sched_park_goes_on(), true, &own_held))
            break;
    }
    orv_sock_stay_end(&set);
    /* Unlisted by now: no poke comes after this; a poke may have
     * started the tick before the stay's first wait did. */
    if (set.tick >= 0)
        (void)orv_sock_linux_user_tick_set(set.tick, 0);
    orv_sched_unpark();
}

void orv_sock_generic_do_dispatch(orv_sock_hte_t *hte, orv_uint32_t type, orv_bool_t *did_dispatch, orv_uint32_t)
{
    orv_sock_do_dispatch(hte, type, did_dispatch, true);
}

void orv_sock_generic_process_return_queue(orv_uint32_t i)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_PROCESS_RETURN_QUEUE);
    orv_sock_fdset_info_t *info = &orv_sock_fdset_info[i];
    while (info->rq_head != nullptr) {
        orv_sock_rq_elem_t *rq = info->rq_head;
        info->rq_head = rq->next;
        if (info->rq_head == nullptr)
            info->rq_tail = nullptr;
        orv_sock_hte_t *hte = orv_sock_rq_entry(rq);
        switch (rq->operation) {
        case ORV_SOCK_RQ_OP_ADD:
            ORV_ASSERT(rq->slot == -1);
            orv_sock_generic_insert_in_fdset(info, hte);
            break;
        case ORV_SOCK_RQ_OP_DROP:
            orv_sock_generic_drop_from_fdset(info, hte, rq->dropinfo);
            break;
        case ORV_SOCK_RQ_OP_ENABLE:
        case ORV_SOCK_RQ_OP_DISABLE: {
            bool enable = rq->operation == ORV_SOCK_RQ_OP_ENABLE;
            orv_sock_trace_event(enable ? ORV_SOCK_EV_ENABLE_SEL : ORV_SOCK_EV_DISABLE_SEL, hte->socket, rq->type,
                                 0);
            orv_sock_fdset_elem_t *pe = (hte->flags & ORV_SOCK_FLAG_FDS_INS) ? orv_sock_slot_elem(info, hte->slot)
                                                                             : nullptr;
            if (pe != nullptr && pe->fd == hte->socket) {
                pe->revents &= (short)~orv_sock_disable_events(rq->type);
                if (rq->type == ORV_SOCK_CB_READ)
                    pe->events &= (short)~ORV_SOCK_SYS_EV_RDHUP;
                if (enable)
                    pe->events |= (short)orv_sock_enable_events(rq->type, rq->ac);
                else
                    pe->events &= (short)~orv_sock_disable_events(rq->type);
            }
            break;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: bad entry in return queue\n");
            break;
        }
        orv_sock_rq_give_back(info, rq);
    }
    ORV_SOCK_RETURN(tc);
}

namespace {

/* The dispatch thread's loop, until its group is asked to stop. */
void orv_sock_generic_dispatch_loop(orv_uint32_t i)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DISPATCH);
    orv_sock_fdset_info_t *info = &orv_sock_fdset_info[i];
    const orv_timespec_t idle = orv_sock_select_timeout;
    for (;;) {
        if (orv_sock_dispatch_want_shutdown()) {
            orv_mutex_lock(&G->mutex);
            orv_sock_generic_process_return_queue(i);
            orv_mutex_unlock(&G->mutex);
            ORV_SOCK_RETURN(tc);
        }
        /* Two holds of the global mutex per wake-up: the select drops it
         * only for its wait, so the return queue and the sync before the
         * wait share one, the returned events and the scan the other. */
        orv_mutex_lock(&G->mutex);
        orv_sock_generic_process_return_queue(i);
        orv_sock_stay_lend_stuck_locked();
        orv_int32_t max_slot = info->max_slot;
        info->in_poll = max_slot >= 0;
        if (max_slot < 0) {
            orv_mutex_unlock(&G->mutex);
            orv_sys_ts_delay(&idle, ORV_FALSE);
            continue;
        }
        orv_uint32_t num_ready = 0;
        orv_status_t st =
            orv_sock_linux_user_select(info, (orv_uint32_t)max_slot + 1, &orv_sock_select_timeout, &num_ready, G);
        if (st != ORV_OK || num_ready == 0) {
            orv_mutex_unlock(&G->mutex);
            if (st == ORV_OK)
                continue;
            if (st != ORV_E_SOCK_EMPTY_SELECT && st != ORV_E_SOCK_BAD_SOCKET)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: select() failure ~E\n", st);
            orv_sys_thread_yield();
            continue;
        }
        info->in_poll = ORV_FALSE;
        orv_sock_generic_process_return_queue(i);
        orv_sock_disp_batch batch;
        orv_bool_t did = orv_sock_generic_dispatch_ready(i, num_ready, &batch);
        orv_sock_disp_batch_flush(&batch);
        orv_mutex_unlock(&G->mutex);
        (void)did;
        /* Only as many workers as the queue needs, and no yield: a woken
         * worker runs on another processor, and a yield here only costs
         * this thread a system call and a switch per message. */
        orv_sched_signal_workers(batch.wake);
    }
}

} // namespace

void orv_sock_generic_dispatch(void *set_index)
{
    orv_thread_group_running(&G->disp_thg);
    /* Its records are written before the stop may tear the trace down. */
    orv_sock_generic_dispatch_loop((orv_uint32_t)(uintptr_t)set_index);
    orv_thread_group_done(&G->disp_thg);
}

orv_status_t orv_sock_generic_init(const orv_sock_generic_config_t *config)
{
    (void)config;
    orv_sock_select_timeout = {0, 15000000};
    orv_status_t st = orv_shutdown_list_create(0, &orv_sock_generic_sl);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_sock_generic_sl;
    G->flags = 0;
    /* The table goes before the entry freelist it hands leftovers to. */
    st = orv_freelist_create(0, sizeof(orv_sock_hte_t), 100, 10, ORV_MEM_POOL_ID__ORV_MAIN,
                             orv_sock_generic_hte_initproc, orv_sock_generic_hte_cleanproc, nullptr,
                             offsetof(orv_sock_hte_t, next), &G->hte_fl);
    st = st == ORV_OK ? orv_shutdown_freelist(sl, nullptr, &G->hte_fl) : (orv_status_t)ORV_E_NOMEM;
    if (st == ORV_OK) {
        st = orv_hash_create(orv_sock_ht_chains, orv_sock_generic_matchfunc, orv_sock_generic_hashfunc_hte,
                             orv_sock_generic_cleanfunc, nullptr, sizeof(void *), offsetof(orv_sock_hte_t, next), 0,
                             &orv_sock_ht, "orv_sock_ht");
        st = st == ORV_OK ? orv_shutdown_hash(sl, nullptr, &orv_sock_ht) : (orv_status_t)ORV_E_NOMEM;
    }
    if (st == ORV_OK)
        st = _orv_mutex_init_flag_on_shutdown_list(ORV_FILE_LINE, &G->mutex, "&orv_sock_global_info.mutex", 1, sl);
    if (st == ORV_OK)
        st = orv_thread_group_init_on_shutdown_list(&G->disp_thg, sl);
    if (st == ORV_OK && !orv_sock_pin_key_made.load(std::memory_order_acquire)) {
        st = orv_thread_data_key_create(&orv_sock_pin_key);
        orv_sock_pin_key_made.store(st == ORV_OK, std::memory_order_release);
    }
    if (st == ORV_OK) {
        st = orv_thread_ctxid_init();
        if (st == ORV_OK)
            st = orv_shutdown_proc(sl, nullptr, orv_sock_generic_ctxid_shutdown_auto, nullptr);
    }
    if (st == ORV_OK) {
        st = orv_shutdown_list_create(0, &orv_sock_generic_global_info_dataset_sl);
        if (st != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orvfs: sock_generic: could not create orv_sock_generic_global_info_dataset_sl: ~E\n", st);
    }
    if (st == ORV_OK) {
        _orv_debug_data_freelist_stats_register_name_warn("orvfs: sched_generic", ORV_FILE_LINE, G->disp_q_fl,
                                                          "orv_sock_global_info.disp_q_fl",
                                                          orv_sock_generic_global_info_dataset_sl);
        _orv_debug_data_freelist_stats_register_name_warn("orvfs: sock_generic", ORV_FILE_LINE, G->hte_fl,
                                                          "orv_sock_global_info.hte_fl",
                                                          orv_sock_generic_global_info_dataset_sl);
        if (orv_shutdown_list_create(0, &orv_sock_generic_dataset_sl) != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orvfs: sock_generic: could not create orv_sock_generic_dataset_sl: ~E\n", ORV_E_NOMEM);
            orv_sock_generic_dataset_sl = nullptr;
        }
    }
    if (st == ORV_OK) {
        orv_sock_fdset_info = (orv_sock_fdset_info_t *)orv_malloc_zero_on_shutdown_list(
            orv_sock_num_fdsets * sizeof(orv_sock_fdset_info_t), sl);
        if (orv_sock_fdset_info == nullptr)
            st = ORV_E_NOMEM;
        else
            st = orv_shutdown_proc(sl, nullptr, orv_sock_generic_fdsets_destroy, nullptr);
    }
    for (orv_uint32_t i = 0; st == ORV_OK && i < orv_sock_num_fdsets; i++)
        st = orv_sock_generic_fdset_init(i);
    if (st != ORV_OK) {
        orv_sock_generic_run_lists();
        return st;
    }
    for (orv_uint32_t i = 0; i < orv_sock_num_fdsets; i++) {
        st = orv_thread_create("sock dispatch", orv_sock_generic_dispatch, (void *)(uintptr_t)i, nullptr);
        if (st != ORV_OK)
            break;
        orv_thread_group_created(&G->disp_thg);
        G->flags |= ORV_SOCK_GLOBAL_DISP_THREADS_RUN;
    }
    if (st != ORV_OK) {
        orv_sock_generic_shutdown();
        return st;
    }
    orv_thread_group_wait_running(&G->disp_thg);
    return ORV_OK;
}

void orv_sock_generic_shutdown(void)
{
    if (orv_sock_generic_dataset_sl != nullptr)
        orv_shutdown_list_run(orv_sock_generic_dataset_sl, 0);
    orv_sock_generic_dataset_sl = nullptr;
    orv_sock_generic_stop_dispatch_threads();
    orv_sock_generic_shutdown_pool_threads();
    orv_sock_generic_run_lists();
}

/* ---- alternate dispatch ------------------------------------------------ */

orv_status_t orv_sock_generic_alt_dispatch_alloc(orv_sock_alt_dispatch_data_t **elem_out)
{
    orv_sock_disp_q_t *e = (orv_sock_disp_q_t *)orv_freelist_get(G->disp_q_fl);
    *elem_out = e;
    if (e == nullptr)
        return ORV_E_NOMEM;
    ORV_ASSERT(e->type == ORV_SOCK_SYS_EVENT_FREE);
    memset(e, 0, sizeof(*e));
    return ORV_OK;
}

void orv_sock_generic_alt_dispatch_go(orv_sock_alt_dispatch_data_t *elem, orv_sock_alt_disp_fun_t fun, void *arg1,
                                      void *arg2)
{
    ORV_ASSERT(fun != nullptr);
    orv_thread_ctxid_get(&elem->ctxid);
    elem->event.alt_disp.func = fun;
    elem->event.alt_disp.arg1 = arg1;
    elem->event.alt_disp.arg2 = arg2;
    elem->type = ORV_SOCK_SYS_EVENT_ALT_DISPATCH;
    elem->link.next = elem->link.prev = nullptr;
    /* Read before queueing: once queued, a worker may run and free it. */
    bool signal = !(elem->flags & ORV_SOCK_ALT_DISP_FLAG_NO_SIGNAL);
    orv_uint32_t wake = 0;
    orv_mutex_lock(&G->disp_mutex);
    ORV_ASSERT(!(G->flags & ORV_SOCK_GLOBAL_SHUTTING_DOWN));
    orv_sock_sys_sched_enq(elem);
    if (signal)
        wake = orv_sched_wakeups_locked();
    orv_mutex_unlock(&G->disp_mutex);
    orv_sched_signal_workers(wake);
}

void orv_sock_generic_alt_dispatch_free(orv_sock_alt_dispatch_data_t *elem)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_DISPQ_PUT);
    ORV_ASSERT(elem->type != ORV_SOCK_SYS_EVENT_FREE);
    elem->type = ORV_SOCK_SYS_EVENT_FREE;
    orv_freelist_put(G->disp_q_fl, elem);
    ORV_SOCK_RETURN(tc);
}

orv_status_t orv_sock_generic_alt_dispatch_full(orv_sock_alt_dispatch_data_t *desc, orv_sock_alt_disp_fun_t fun,
                                                void *arg1, void *arg2, orv_sock_alt_disp_flags_t flags)
{
    ORV_SOCK_TRACE_CALL(tc, ORV_SOCK_OP_ALT_DISPATCH_FULL);
    if (fun == nullptr)
        ORV_SOCK_RETURN(tc, ORV_E_INVAL);
    orv_sock_alt_dispatch_data_t *e = desc;
    if (!(flags & ORV_SOCK_ALT_DISP_FLAG_OWNED)) {
        orv_status_t st = orv_sock_generic_alt_dispatch_alloc(&e);
        if (st != ORV_OK)
            ORV_SOCK_RETURN(tc, st);
    }
    e->flags = flags;
    orv_sock_generic_alt_dispatch_go(e, fun, arg1, arg2);
    ORV_SOCK_RETURN(tc, ORV_OK);
}
