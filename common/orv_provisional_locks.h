/*
 * PROVISIONAL: the lock wrappers, freelist front and clock reads that the
 * containers use, under the names of the threads and memory layers, until
 * those layers land. Header-only and included by the containers alone; it
 * goes when the real headers arrive.
 */
#pragma once

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_types.h"

typedef struct orv_mutex_s {
    pthread_mutex_t sys_mutex;
} orv_mutex_t;

/* Backed by a pthread mutex like orv_mutex_t, so a contended waiter may sleep instead of spinning.
   It stays a separate type, so the macros for one do not compile with the other. */
typedef struct orv_spinlock_s {
    pthread_mutex_t sys_spinlock;
} orv_spinlock_t;

typedef struct orv_cond_s {
    pthread_cond_t sys_cond;
} orv_cond_t;

/* pthread calls return their error number directly instead of setting errno, so r is both the test
   and the value printed. A nonzero result is reported and then goes to orv_sys_panic, which is why
   the lock macros hand no status to their users. */
static inline void orv_provisional_lock_check(int r, const char *what, const char *file, int line)
{
    if (r != 0) {
        fprintf(stderr, "%s:%d %s (v7) failed (_ret %d)\n", file, line, what, r);
        fflush(stderr);
        orv_sys_panic(file, line, what);
    }
}

/* The unnamed parameters only keep the call signature; the mutex gets default attributes, so a
   thread must not lock it again while holding it. */
static inline orv_status_t _orv_mutex_init(orv_mutex_t *m, const char *, orv_bool_t, int, const char *, int)
{
    return pthread_mutex_init(&m->sys_mutex, nullptr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}
/* The mutex must be unlocked, with no thread waiting on it, when it is destroyed. */
static inline void _orv_mutex_destroy(orv_mutex_t *m, const char *, const char *, int)
{
    pthread_mutex_destroy(&m->sys_mutex);
}
static inline orv_status_t _orv_spinlock_init(orv_spinlock_t *s, const char *, const char *, int)
{
    return pthread_mutex_init(&s->sys_spinlock, nullptr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}
static inline void _orv_spinlock_destroy(orv_spinlock_t *s, const char *, const char *, int)
{
    pthread_mutex_destroy(&s->sys_spinlock);
}
static inline orv_status_t _orv_cond_init(orv_cond_t *c, const char *, const char *, int)
{
    return pthread_cond_init(&c->sys_cond, nullptr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}
static inline void _orv_cond_destroy(orv_cond_t *c, const char *, const char *, int)
{
    pthread_cond_destroy(&c->sys_cond);
}
/* A macro, so that ORV_FILE_LINE expands at the place of use and supplies both the file and line
   arguments; a failure then names the caller's line. */
#define orv_mutex_lock(m) orv_provisional_lock_check(pthread_mutex_lock(&(m)->sys_mutex), "pthread_mutex_lock", ORV_FILE_LINE)
#define orv_mutex_unlock(m) \
    orv_provisional_lock_check(pthread_mutex_unlock(&(m)->sys_mutex), "pthread_mutex_unlock", ORV_FILE_LINE)
#define orv_spinlock_lock(s) \
    orv_provisional_lock_check(pthread_mutex_lock(&(s)->sys_spinlock), "pthread_mutex_lock", ORV_FILE_LINE)
#define orv_spinlock_unlock(s) \
    orv_provisional_lock_check(pthread_mutex_unlock(&(s)->sys_spinlock), "pthread_mutex_unlock", ORV_FILE_LINE)
/* The caller must hold m. The wait releases it while sleeping and holds it again on return.
   Wakeups can be spurious, so the awaited condition has to be tested again in a loop. */
#define orv_cond_wait(c, m) \
    orv_provisional_lock_check(pthread_cond_wait(&(c)->sys_cond, &(m)->sys_mutex), "pthread_cond_wait", ORV_FILE_LINE)
#define orv_cond_signal(c) orv_provisional_lock_check(pthread_cond_signal(&(c)->sys_cond), "pthread_cond_signal", ORV_FILE_LINE)
#define orv_cond_broadcast(c) \
    orv_provisional_lock_check(pthread_cond_broadcast(&(c)->sys_cond), "pthread_cond_broadcast", ORV_FILE_LINE)

/* Freelists: every get allocates, every put frees; the counts are kept so
 * that the accounting calls have something to add. */
enum : orv_uint32_t {
    ORV_FREELIST_FLAG_NO_GROW = 0x1,
    ORV_FREELIST_FLAG_SLAB_RETRY = 0x2,
};

typedef struct orv_freelist_s orv_freelist_t;
typedef orv_status_t (*orv_freelist_init_proc_t)(void *item, void *rock);
typedef void (*orv_freelist_clean_proc_t)(void *item, void *rock);

/* Users call through the procedure pointers, which _orv_freelist_create fills in. The list keeps
   no chain of free items, just the size, pool and callbacks needed to make and unmake one. */
struct orv_freelist_s {
    void *(*get_proc)(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim, orv_uint32_t assert_flags,
                      const char *file, int line);
    void (*put_proc)(orv_freelist_t *list, void *item, int lock_held, orv_uint32_t assert_flags, const char *file,
                     int line);
    void (*lock_proc)(orv_freelist_t *list);
    void (*unlock_proc)(orv_freelist_t *list);
    size_t item_size;
    orv_mem_pool_id_t mem_pool;
    orv_freelist_init_proc_t init_proc;
    orv_freelist_clean_proc_t clean_proc;
    void *rock;
    pthread_mutex_t lock;
    int fail_after; /* tests: gets that succeed before every later one fails; 0 = never fail */
};

/* Takes no lock, whatever the lock_held argument says; the list's mutex is reached through
   lock_proc and unlock_proc alone. */
static inline void *orv_provisional_freelist_get(orv_freelist_t *l, int, orv_bool_t, orv_uint32_t, const char *, int)
{
    if (l->fail_after > 0 && --l->fail_after == 0)
        return nullptr;
    void *item = orv_malloc(l->item_size, l->mem_pool);
    /* When init_proc fails the item is freed without calling clean_proc, so init_proc must itself
       undo whatever it had set up. The caller sees null, just as when memory runs out. */
    if (item != nullptr && l->init_proc != nullptr && l->init_proc(item, l->rock) != ORV_OK) {
        orv_free(item, l->item_size, l->mem_pool);
        return nullptr;
    }
    return item;
}
/* clean_proc must run before the memory goes back, as it still reads the item. The size and pool
   passed to orv_free are the ones the get used, so an item must return to the list it came from. */
static inline void orv_provisional_freelist_put(orv_freelist_t *l, void *item, int, orv_uint32_t, const char *, int)
{
    if (l->clean_proc != nullptr)
        l->clean_proc(item, l->rock);
    orv_free(item, l->item_size, l->mem_pool);
}
static inline void orv_provisional_freelist_lock(orv_freelist_t *l)
{
    pthread_mutex_lock(&l->lock);
}
static inline void orv_provisional_freelist_unlock(orv_freelist_t *l)
{
    pthread_mutex_unlock(&l->lock);
}
/* listp is written before the allocation is tested, so a caller finds null there on ORV_E_NOMEM.
   The rock is stored as given and handed to both callbacks, so what it points to must outlive the
   last put. */
static inline orv_status_t _orv_freelist_create(orv_uint32_t, size_t item_size, size_t, size_t, orv_mem_pool_id_t pool,
                                                orv_freelist_init_proc_t init_proc, orv_freelist_clean_proc_t clean_proc,
                                                void *rock, orv_vmoffset_t, const char *, int, const char *,
                                                orv_freelist_t **listp)
{
    auto *l = (orv_freelist_t *)orv_malloc(sizeof(orv_freelist_t), ORV_MEM_POOL_ID__ORV_MAIN);
    *listp = l;
    if (l == nullptr)
        return ORV_E_NOMEM;
    memset(l, 0, sizeof(*l));
    l->get_proc = orv_provisional_freelist_get;
    l->put_proc = orv_provisional_freelist_put;
    l->lock_proc = orv_provisional_freelist_lock;
    l->unlock_proc = orv_provisional_freelist_unlock;
    /* Rounds up to a multiple of 8: 13 becomes 20 and is masked to 16, while 16 stays 16. Get, put
       and the accounting all use this rounded size. */
    l->item_size = (item_size + 7) & ~(size_t)7;
    l->mem_pool = pool;
    l->init_proc = init_proc;
    l->clean_proc = clean_proc;
    l->rock = rock;
    pthread_mutex_init(&l->lock, nullptr);
    return ORV_OK;
}
/* Frees the list structure alone. Items still held are not tracked, and putting one back needs the
   list, so each must be returned first. */
static inline void _orv_freelist_destroy(orv_freelist_t *l, const char *, int)
{
    pthread_mutex_destroy(&l->lock);
    orv_free(l, sizeof(*l), ORV_MEM_POOL_ID__ORV_MAIN);
}
/* Adds the rounded size of one item per call, so a caller totals several items by calling once for
   each. The last counter is left unchanged. */
static inline void orv_freelist_item_size_accum(orv_freelist_t *l, void *, orv_uint64_t *alloc_p, orv_uint64_t *)
{
    *alloc_p += l->item_size;
}

/* Clock reads. */
static inline void orv_gettime_no_unique(orv_timespec_t *ts)
{
    /* The realtime clock can be set back, and two reads may return the same time, so the result
       suits neither unique stamps nor strict ordering. */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ts->ts_sec = (orv_timespec_sec_t)now.tv_sec;
    ts->ts_nsec = (orv_timespec_nsec_t)now.tv_nsec;
}
/* Reads the x86 time stamp counter, so it builds for that processor family only. The result is in
   ticks, not nanoseconds, and the instruction does not wait for earlier ones to finish. */
static inline orv_uint64_t orv_get_cycles(void)
{
    return __builtin_ia32_rdtsc();
}
