/*
 * The kernel layer's lock with an owner: the module build's RPC lock. It
 * records the thread that holds it and a hold count; the holder may take
 * it again, which only raises the count, and it is free when the count is
 * back at 0. Other threads sleep until then. Written over the portability
 * layer's mutex and condition, so the same file also builds (and is tested)
 * in user space.
 *
 * Invariants:
 * - owner is 0 exactly when lock_count is 0; both change under guard.
 * - Only the holder stores its own id in owner, so a thread reading owner
 *   without guard sees its own id only while it holds the lock.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_linux_lock_s {
    orv_thread_id_t owner;   /* 0: free */
    orv_uint32_t lock_count; /* holds of owner */
    orv_mutex_t guard;
    orv_cond_t released; /* waiters sleep here until the count is 0 */
} orv_linux_lock_t;

/* The threads layer's status (2 before it has started). */
orv_status_t orv_linux_lock_init(orv_linux_lock_t *lock);
/* The lock must be free. */
void orv_linux_lock_destroy(orv_linux_lock_t *lock);
void _orv_linux_lock_lock(orv_linux_lock_t *lock, const char *file, int line);
/* Only the holder may release; anything else is a programming error. */
void _orv_linux_lock_unlock(orv_linux_lock_t *lock, const char *file, int line);
#define orv_linux_lock_lock(l) _orv_linux_lock_lock((l), ORV_FILE_LINE)
#define orv_linux_lock_unlock(l) _orv_linux_lock_unlock((l), ORV_FILE_LINE)

/* Whether the calling thread holds the lock (lock-free). */
orv_bool_t orv_linux_lock_held(const orv_linux_lock_t *lock);
