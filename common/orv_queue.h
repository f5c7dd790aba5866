/*
 * Blocking first-in, first-out queues of pointers with an interrupt
 * switch. Link records (buckets) come from the queue module's freelist.
 * While a queue is interrupted every enqueue, dequeue and peek fails with
 * 26; a dequeue blocks only while the queue is empty and not interrupted.
 * With flag bit ORV_QUEUE_FLAG_LOCKED (on the queue or on a call) the
 * caller holds the queue's mutex (orv_queue_lock) and the operation does not
 * take it; a waiting dequeue still waits with that mutex.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_freelist_s orv_freelist_t;

enum : orv_uint32_t {
    ORV_QUEUE_FLAG_LOCKED = 0x1,
};

typedef struct orv_queue_bucket_s {
    void *bucket;
    struct orv_queue_bucket_s *next;
} orv_queue_bucket_t;

typedef struct orv_queue_s {
    orv_mutex_t lock;
    orv_cond_t cond;
    orv_bool_t interrupt;
    orv_uint32_t flags;
    /* 32 bits: a long queue must not wrap its count. */
    orv_uint32_t length;
    orv_queue_bucket_t *head;
    orv_queue_bucket_t *tail;
} orv_queue_t;

/* The layer pattern (common/orv_layer.h); the first start creates the
 * bucket freelist (5 when it cannot be had). */
/* The bucket freelist (null while stopped); the debug-data registry
 * exports its statistics. */
extern orv_freelist_t *orv_queue_bucket_list;

orv_status_t orv_queue_init(void);
void orv_queue_shutdown(void);
orv_bool_t orv_queue_check_initted(void);
orv_status_t orv_queue_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_queue_shutdown_auto(void *ignored);

orv_status_t orv_queue_create(orv_queue_t **queue);
orv_status_t orv_queue_create_static(orv_queue_t *queue);
/* Remaining pointers are dropped (not freed); *queue becomes NULL. */
void orv_queue_destroy(orv_queue_t **queue);
void orv_queue_destroy_static(orv_queue_t *queue);
/* 5 when no bucket; 26 when interrupted. */
orv_status_t orv_queue_enqueue_impl(orv_queue_t *queue, void *pointer, orv_uint32_t flags);
/* Waits for an element; 26 and NULL when interrupted (also while waiting). */
orv_status_t orv_queue_dequeue_impl(orv_queue_t *queue, orv_uint32_t flags, void **pointer);
/* 0 and NULL on an empty queue. */
orv_status_t orv_queue_dequeue_dont_wait_impl(orv_queue_t *queue, orv_uint32_t flags, void **pointer);
orv_status_t orv_queue_peek_impl(orv_queue_t *queue, orv_uint32_t flags, void **pointer);
orv_uint32_t orv_queue_any_elements_impl(orv_queue_t *queue, orv_uint32_t flags);
/* Wakes every waiting dequeue with 26. */
orv_status_t orv_queue_interrupt_impl(orv_queue_t *queue, orv_uint32_t flags);
orv_status_t orv_queue_interrupt_off_impl(orv_queue_t *queue, orv_uint32_t flags);
void orv_queue_lock(orv_queue_t *queue);
void orv_queue_unlock(orv_queue_t *queue);
orv_uint32_t orv_queue_flags_get(orv_queue_t *queue);
void orv_queue_flags_set(orv_queue_t *queue, orv_uint32_t flags);

#define orv_queue_enqueue(q, p) orv_queue_enqueue_impl((q), (p), 0)
#define orv_queue_dequeue(q, pp) orv_queue_dequeue_impl((q), 0, (pp))
#define orv_queue_dequeue_dont_wait(q, pp) orv_queue_dequeue_dont_wait_impl((q), 0, (pp))
#define orv_queue_peek(q, pp) orv_queue_peek_impl((q), 0, (pp))
#define orv_queue_any_elements(q) orv_queue_any_elements_impl((q), 0)
#define orv_queue_interrupt(q) orv_queue_interrupt_impl((q), 0)
#define orv_queue_interrupt_off(q) orv_queue_interrupt_off_impl((q), 0)
