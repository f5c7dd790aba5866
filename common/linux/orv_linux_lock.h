/*
 * The kernel layer's lock with an owner: the module build's RPC lock. It
 * records the thread that holds it and a hold count; the holder may take
 * it again, which only raises the count, and it is free when the count is
 * back at 0. Other threads sleep until then.
 *
 * The kernel layer builds it from a spin lock and a semaphore; the user
 * build has its own over the lock wrappers (common/posix/). The record is
 * storage of one size in both builds, filled by each with its own fields.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_linux_lock_s {
    alignas(8) unsigned char opaque[104];
} orv_linux_lock_t;

/* 0, or the threads layer's status in user space (2 before it has
 * started). */
orv_status_t orv_linux_lock_init(orv_linux_lock_t *lock);
/* The lock must be free. */
void orv_linux_lock_destroy(orv_linux_lock_t *lock);
void _orv_linux_lock_lock(orv_linux_lock_t *lock, const char *file, int line);
/* Only the holder may release; anything else is a programming error. */
void _orv_linux_lock_unlock(orv_linux_lock_t *lock, const char *file, int line);
#define orv_linux_lock_lock(l) _orv_linux_lock_lock((l), ORV_FILE_LINE)
#define orv_linux_lock_unlock(l) _orv_linux_lock_unlock((l), ORV_FILE_LINE)

/* 1 when taken, 0 when held by anyone (the caller too) or contended. */
int orv_linux_lock_trylock(orv_linux_lock_t *lock);

/* Whether the calling thread holds the lock (lock-free). */
orv_bool_t orv_linux_lock_held(const orv_linux_lock_t *lock);
