/*
 * Blocking queues. Invariants: length is the number of buckets from head
 * to tail; every bucket belongs to the module's freelist while not queued.
 * Dequeue tests and waits under the mutex, so a signal between the test and
 * the wait is not lost; enqueue signals and interrupt broadcasts after the
 * mutex is released.
 */
#include "common/orv_queue.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"

orv_freelist_t *orv_queue_bucket_list;

namespace {


// Either source is enough: queue flags 0 with call flags 1 gives 1, so the mutex is left to the
// caller. The queue's flags are read without the mutex, because the answer decides whether to take
// it.
bool orv_queue_caller_locked(const orv_queue_t *q, orv_uint32_t flags)
{
    return ((q->flags | flags) & ORV_QUEUE_FLAG_LOCKED) != 0;
}

void orv_queue_take(orv_queue_t *q, orv_uint32_t flags)
{
    if (!orv_queue_caller_locked(q, flags))
        orv_mutex_lock(&q->lock);
}

// Asks the same question again instead of remembering what the take did, so the queue's flags must
// not change between the two; otherwise the mutex would stay locked or be released without having
// been taken.
void orv_queue_give(orv_queue_t *q, orv_uint32_t flags)
{
    if (!orv_queue_caller_locked(q, flags))
        orv_mutex_unlock(&q->lock);
}

// Calls through the shared list pointer, which is null until the module has started, so the module
// must be running before the first enqueue on a queue.
orv_queue_bucket_t *orv_queue_bucket_get()
{
    return (orv_queue_bucket_t *)orv_queue_bucket_list->get_proc(orv_queue_bucket_list, 0, ORV_TRUE, 0, ORV_FILE_LINE);
}

void orv_queue_bucket_put(orv_queue_bucket_t *b)
{
    orv_queue_bucket_list->put_proc(orv_queue_bucket_list, b, 0, 0, ORV_FILE_LINE);
}

/* Unlinks the head bucket; the queue is not empty. */
void *orv_queue_pop(orv_queue_t *q, orv_queue_bucket_t **bucket)
{
    orv_queue_bucket_t *b = q->head;
    q->head = b->next;
    // With the last bucket gone the tail must be cleared too, or the next enqueue would link
    // behind a bucket already given back and leave head null.
    if (q->head == nullptr)
        q->tail = nullptr;
    q->length--;
    *bucket = b;
    return b->bucket;
}

orv_status_t orv_queue_real_init(void)
{
    orv_status_t rc = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_queue_bucket_t), 200, 0,
                                           ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr,
                                           offsetof(orv_queue_bucket_t, next), ORV_FILE_LINE,
                                           "&orv_queue_bucket_list", &orv_queue_bucket_list);
    // Whatever the freelist reports, callers see a failed start only as ORV_E_NOMEM.
    return rc == ORV_OK ? ORV_OK : ORV_E_NOMEM;
}

void orv_queue_real_shutdown(void)
{
    // Destroying a queue that still has elements puts its buckets back on this list, so such
    // queues have to go before the module stops.
    _orv_freelist_destroy(orv_queue_bucket_list, ORV_FILE_LINE);
    orv_queue_bucket_list = nullptr;
}

orv_layer_t orv_queue_layer = ORV_LAYER_INITIALIZER("orv_queue_init", "orv_queue_shutdown", orv_queue_real_init,
                                                    orv_queue_real_shutdown, orv_queue_shutdown_auto);

} // namespace

orv_status_t orv_queue_init(void) { return orv_layer_init(&orv_queue_layer); }
void orv_queue_shutdown(void) { orv_layer_shutdown(&orv_queue_layer); }
orv_bool_t orv_queue_check_initted(void) { return orv_layer_check_initted(&orv_queue_layer); }
orv_status_t orv_queue_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_queue_layer, sl);
}
void orv_queue_shutdown_auto(void *) { orv_queue_shutdown(); }

// Zeroing gives an empty, uninterrupted queue with no flags. On failure neither the mutex nor the
// condition is left initialised, so a failed queue must not be passed to the destroy function.
orv_status_t orv_queue_create_static(orv_queue_t *q)
{
    memset(q, 0, sizeof(*q));
    orv_status_t rc = _orv_mutex_init(&q->lock, "&queue->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    rc = _orv_cond_init(&q->cond, "&queue->cond", ORV_FILE_LINE);
    if (rc != ORV_OK)
        _orv_mutex_destroy(&q->lock, "&queue->lock", ORV_FILE_LINE);
    return rc;
}

orv_status_t orv_queue_create(orv_queue_t **queue)
{
    *queue = (orv_queue_t *)orv_malloc(sizeof(orv_queue_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (*queue == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_queue_create_static(*queue);
    if (rc != ORV_OK) {
        orv_free(*queue, sizeof(orv_queue_t), ORV_MEM_POOL_ID__ORV_MAIN);
        *queue = nullptr;
    }
    return rc;
}

void orv_queue_destroy_static(orv_queue_t *q)
{
    // Drains without taking the mutex: no other thread may be using or waiting on the queue by
    // now.
    while (q->head != nullptr) {
        orv_queue_bucket_t *b;
        orv_queue_pop(q, &b);
        orv_queue_bucket_put(b);
    }
    _orv_cond_destroy(&q->cond, "&queue->cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&q->lock, "&queue->lock", ORV_FILE_LINE);
}

void orv_queue_destroy(orv_queue_t **queue)
{
    orv_queue_destroy_static(*queue);
    orv_free(*queue, sizeof(orv_queue_t), ORV_MEM_POOL_ID__ORV_MAIN);
    *queue = nullptr;
}

orv_status_t orv_queue_enqueue_impl(orv_queue_t *q, void *pointer, orv_uint32_t flags)
{
    // The bucket is fetched before the mutex is taken, which keeps the freelist call out of the
    // locked section and lets a failure return with nothing to undo.
    orv_queue_bucket_t *b = orv_queue_bucket_get();
    if (b == nullptr)
        return ORV_E_NOMEM;
    b->bucket = pointer;
    b->next = nullptr;
    orv_queue_take(q, flags);
    // A refused enqueue leaves the queue as it was; the bucket goes back and the pointer remains
    // the caller's.
    if (q->interrupt) {
        orv_queue_give(q, flags);
        orv_queue_bucket_put(b);
        return ORV_E_DEQUEUE_INTERRUPTED;
    }
    // On an empty queue head and tail both become the new bucket and length is 1; a second enqueue
    // links it behind the first, moves only tail, and length is 2.
    if (q->tail != nullptr)
        q->tail->next = b;
    else
        q->head = b;
    q->tail = b;
    q->length++;
    orv_queue_give(q, flags);
    // One new element needs one waiter. If the caller holds the mutex, the woken thread proceeds
    // only once the caller lets go of it.
    orv_cond_signal(&q->cond);
    return ORV_OK;
}

orv_status_t orv_queue_dequeue_impl(orv_queue_t *q, orv_uint32_t flags, void **pointer)
{
    *pointer = nullptr;
    orv_queue_take(q, flags);
    // A loop, not a single test: a wait can end without a signal, and another consumer may take
    // the element before this thread has the mutex back.
    while (q->head == nullptr && !q->interrupt)
        orv_cond_wait(&q->cond, &q->lock);
    // Tested before the head, so an interrupted queue fails even when it holds elements; they stay
    // queued and can be taken after the interrupt is switched off.
    if (q->interrupt) {
        orv_queue_give(q, flags);
        return ORV_E_DEQUEUE_INTERRUPTED;
    }
    orv_queue_bucket_t *b;
    *pointer = orv_queue_pop(q, &b);
    orv_queue_give(q, flags);
    orv_queue_bucket_put(b);
    return ORV_OK;
}

orv_status_t orv_queue_dequeue_dont_wait_impl(orv_queue_t *q, orv_uint32_t flags, void **pointer)
{
    *pointer = nullptr;
    orv_queue_take(q, flags);
    if (q->interrupt) {
        orv_queue_give(q, flags);
        return ORV_E_DEQUEUE_INTERRUPTED;
    }
    orv_queue_bucket_t *b = nullptr;
    if (q->head != nullptr)
        *pointer = orv_queue_pop(q, &b);
    orv_queue_give(q, flags);
    // The bucket, not the pointer, tells whether something was removed, since a stored pointer may
    // itself be null. Callers who enqueue null cannot tell it from an empty queue here.
    if (b != nullptr)
        orv_queue_bucket_put(b);
    return ORV_OK;
}

// The element stays queued, so another consumer may take it as soon as the mutex is released;
// holding the queue's lock across the peek and its use prevents that.
orv_status_t orv_queue_peek_impl(orv_queue_t *q, orv_uint32_t flags, void **pointer)
{
    *pointer = nullptr;
    orv_queue_take(q, flags);
    orv_status_t rc = ORV_OK;
    if (q->interrupt)
        rc = ORV_E_DEQUEUE_INTERRUPTED;
    else if (q->head != nullptr)
        *pointer = q->head->bucket;
    orv_queue_give(q, flags);
    return rc;
}

// Returns the element count, not just zero or one, and ignores the interrupt. Without the caller
// holding the lock it may be out of date on return.
orv_uint32_t orv_queue_any_elements_impl(orv_queue_t *q, orv_uint32_t flags)
{
    orv_queue_take(q, flags);
    orv_uint32_t n = q->length;
    orv_queue_give(q, flags);
    return n;
}

orv_status_t orv_queue_interrupt_impl(orv_queue_t *q, orv_uint32_t flags)
{
    orv_queue_take(q, flags);
    // Stays set until switched off, so later calls fail as well, not only the dequeues waiting
    // now.
    q->interrupt = ORV_TRUE;
    orv_queue_give(q, flags);
    orv_cond_broadcast(&q->cond);
    return ORV_OK;
}

orv_status_t orv_queue_interrupt_off_impl(orv_queue_t *q, orv_uint32_t flags)
{
    orv_queue_take(q, flags);
    q->interrupt = ORV_FALSE;
    orv_queue_give(q, flags);
    return ORV_OK;
}

// Takes the mutex whatever the flags say. Calls made while holding it need ORV_QUEUE_FLAG_LOCKED,
// or they ask for the same mutex again.
void orv_queue_lock(orv_queue_t *q)
{
    orv_mutex_lock(&q->lock);
}

void orv_queue_unlock(orv_queue_t *q)
{
    orv_mutex_unlock(&q->lock);
}

orv_uint32_t orv_queue_flags_get(orv_queue_t *queue)
{
    ORV_ASSERT(queue != nullptr);
    return queue->flags;
}

void orv_queue_flags_set(orv_queue_t *queue, orv_uint32_t flags)
{
    ORV_ASSERT(queue != nullptr);
    // Replaces the whole word without the mutex; to keep other bits, combine them with the current
    // flags first.
    queue->flags = flags;
}
