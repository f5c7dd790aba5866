/*
 * The global RPC lock: one lock per process that serialises bindings,
 * requests, transport tables, the reply cache and timer-wheel processing.
 * The holder's file and line are recorded for diagnosis.
 *
 * The two builds differ only in the lock underneath:
 * - user space: a mutex of the portability layer, not recursive, that no
 *   condition waits on (the POSIX platform's spinning hand-off lock);
 *   whoever holds it never calls out to user code or takes it again.
 * - the kernel module: the kernel layer's lock with an owner and a hold
 *   count (common/linux/orv_linux_lock.h); its holder may take it again,
 *   and releasing it, or entering code that needs it, asserts that the
 *   caller holds it.
 * orv_rpc_lock_ops<L> holds the few operations that differ, for each kind.
 */
#pragma once

#include "common/linux/orv_linux_lock.h"
#include "common/orv_assert.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

template <typename L> struct orv_rpc_lock_ops;

template <> struct orv_rpc_lock_ops<orv_mutex_t> {
    static orv_status_t init(orv_mutex_t *m)
    {
        /* Callers and pool threads hold it briefly and often, and no
         * condition waits on it: the platform's hand-off lock, whose
         * waiters spin before they sleep and whose release wakes nobody
         * while a waiter spins (adaptive where the platform has none). */
        return _orv_mutex_init(m, "&orv_rpc_mutex", ORV_FALSE, 1 | ORV_SYS_MUTEX_FLAG_HANDOFF, ORV_FILE_LINE);
    }
    static void destroy(orv_mutex_t *m) { _orv_mutex_destroy(m, "&orv_rpc_mutex", ORV_FILE_LINE); }
    static void lock(orv_mutex_t *m, const char *file, int line) { _orv_mutex_lock(m, file, line); }
    static void unlock(orv_mutex_t *m, const char *file, int line) { _orv_mutex_unlock(m, file, line); }
    /* A plain mutex does not know its holder. */
    static void assert_held(orv_mutex_t *, const char *, int) {}
};

template <> struct orv_rpc_lock_ops<orv_linux_lock_t> {
    static orv_status_t init(orv_linux_lock_t *l) { return orv_linux_lock_init(l); }
    static void destroy(orv_linux_lock_t *l) { orv_linux_lock_destroy(l); }
    static void lock(orv_linux_lock_t *l, const char *file, int line) { _orv_linux_lock_lock(l, file, line); }
    static void unlock(orv_linux_lock_t *l, const char *file, int line) { _orv_linux_lock_unlock(l, file, line); }
    static void assert_held(orv_linux_lock_t *l, const char *file, int line)
    {
        if (!orv_linux_lock_held(l))
            orv_assert_failed("((&orv_rpc_mutex)->owner == get_current()) && ((&orv_rpc_mutex)->lock_count)",
                              nullptr, file, line);
    }
};

#if defined(__KERNEL__)
typedef orv_linux_lock_t orv_rpc_lock_t;
#else
typedef orv_mutex_t orv_rpc_lock_t;
#endif
/* The kind the debug-data registry is told the lock is. */
inline constexpr int ORV_RPC_LOCK_DEBUG_DATA_KIND =
#if defined(__KERNEL__)
    4; /* ORV_DEBUG_DATA_LOCK_LINUX */
#else
    2; /* ORV_DEBUG_DATA_LOCK_MUTEX */
#endif

extern orv_rpc_lock_t orv_rpc_mutex;
extern const char *orv_rpc_mutex_file_current;
extern int orv_rpc_mutex_line_current;
extern const char *orv_rpc_mutex_file_prev;
extern int orv_rpc_mutex_line_prev;

void _orv_rpc_lock(const char *file, int line);
/* In the module build, asserts that the caller holds the lock. */
void _orv_rpc_unlock(const char *file, int line);
#define orv_rpc_lock() _orv_rpc_lock(ORV_FILE_LINE)
#define orv_rpc_unlock() _orv_rpc_unlock(ORV_FILE_LINE)
/* For functions that must run with the lock held: an assertion in the
 * module build, nothing in user space. */
#define orv_rpc_lock_assert_held() orv_rpc_lock_ops<orv_rpc_lock_t>::assert_held(&orv_rpc_mutex, ORV_FILE_LINE)

/* Whether the calling thread holds the lock (taken through orv_rpc_lock);
 * both builds know, the user one through the holder _orv_rpc_lock notes. */
orv_bool_t orv_rpc_lock_held_by_caller(void);
/* Where a caller's completion is called: the lock must not be held, or a
 * completion that makes the next call would wait on itself. */
void _orv_rpc_lock_assert_not_held(const char *file, int line);
#define orv_rpc_lock_assert_not_held() _orv_rpc_lock_assert_not_held(ORV_FILE_LINE)

/* RPC lock held: fn(arg, value) runs right after the holder's next
 * orv_rpc_unlock, without the lock, where the lock is a sleeping mutex
 * (both builds); at once where it is a spin lock, or when too many are
 * pending. For work that needs no RPC state
 * but would lengthen the hold: a system call of the socket layer. */
typedef void (*orv_rpc_after_unlock_fn_t)(void *arg, orv_uint64_t value);
void orv_rpc_after_unlock(orv_rpc_after_unlock_fn_t fn, void *arg, orv_uint64_t value);

/* Counted: the first call creates the lock, the matching last
 * orv_rpc_lock_shutdown destroys it. */
orv_status_t orv_rpc_lock_init(void);
void orv_rpc_lock_shutdown(void);
