/* The counting gate (see the header). */
#include "common/orv_error.h"
#include "mgr/common/orv_mgr_serialize.h"

#include "net/orv_sock.h"

// Limits how many pieces of work run at once and queues the rest in arrival order. Enter either
// takes a slot or links the caller's element into the queue, and exit gives a slot back and
// dispatches queued procedures while slots are free. The lock guards the count and the queue.
orv_status_t orv_mgr_serialize_init(orv_mgr_serialize_t *serial, orv_int32_t limit)
{
    serial->limit = limit;
    serial->admitted = 0;
    serial->head = serial->tail = nullptr;
    return orv_mutex_init(&serial->lock);
}

void orv_mgr_serialize_destroy(orv_mgr_serialize_t *serial) { orv_mutex_destroy(&serial->lock); }

orv_status_t orv_mgr_serialize_enter(orv_mgr_serialize_t *serial, orv_mgr_serialize_elem_t *elem,
                                     orv_mgr_serialize_proc_t proc, void *arg1, void *arg2)
{
    // Without a gate the caller is admitted at once, and exit accepts the same null.
    if (serial == nullptr)
        return ORV_OK;
    orv_mutex_lock(&serial->lock);
    if (serial->admitted < serial->limit) {
        serial->admitted++;
        orv_mutex_unlock(&serial->lock);
        return ORV_OK;
    }
    elem->next = nullptr;
    elem->proc = proc;
    elem->arg1 = arg1;
    elem->arg2 = arg2;
    orv_thread_ctxid_get(&elem->ctxid);
    if (serial->tail != nullptr)
        serial->tail->next = elem;
    else
        serial->head = elem;
    serial->tail = elem;
    orv_mutex_unlock(&serial->lock);
    // The caller must stop here and leave elem in place: proc carries the work on once a slot
    // frees up.
    return ORV_E_IN_PROGRESS;
}

void orv_mgr_serialize_exit(orv_mgr_serialize_t *serial)
{
    if (serial == nullptr)
        return;
    orv_mutex_lock(&serial->lock);
    serial->admitted--;
    orv_thread_ctxid_t mine;
    orv_thread_ctxid_get(&mine);
    while (serial->head != nullptr && serial->admitted < serial->limit) {
        orv_mgr_serialize_elem_t *e = serial->head;
        serial->head = e->next;
        if (serial->head == nullptr)
            serial->tail = nullptr;
        // The slot is taken on behalf of the queued work, which therefore owes its own exit.
        serial->admitted++;
        /* The dispatch copies the caller's context id: the queued one's. */
        orv_thread_ctxid_set(e->ctxid);
        orv_sock_alt_dispatch_noalloc(&e->dispatch, e->proc, e->arg1, e->arg2);
    }
    orv_mutex_unlock(&serial->lock);
    orv_thread_ctxid_set(mine);
}
