/*
 * The platform's own thread primitives, below the lock wrappers of the
 * threads layer (common/orv_thread.h).
 *
 * - The system mutex, once block, self id and yield are usable before any
 *   layer has started (the log's one-time set-up needs them). A failed lock
 *   or unlock is a programming error and panics; it is never returned
 *   (the inline forms test the platform's result, see below).
 * - The platform thread layer (orv_sys_thread_*) and the POSIX layer under
 *   it (orv_pthread_v7_*) are use-counted; the first start sets up the
 *   default attributes (detached, stacks of at most 64 KiB) and the
 *   child-reaping signal action, the last stop undoes them.
 * - Every thread created through the platform layer is counted when it is
 *   launched, when it enters its root and when it exits; the POSIX layer's
 *   last stop waits (bounded) for the three counts to agree.
 * - One compilation of the shared library serves the user and the module
 *   build, so the lock records here name no platform type: each is storage
 *   of one size and alignment that the platform layer fills with its own
 *   lock (and checks with static_assert). All-zero storage is a free lock,
 *   a once block not yet run, in both builds, so static locks need no
 *   initialiser of either platform.
 */
#pragma once

#include <atomic>

#include "common/orv_types.h"

typedef struct orv_sys_mutex_s {
    alignas(8) unsigned char opaque[40];
} orv_sys_mutex_t;

/* A spin lock of the kernel; a mutex in user space. */
typedef struct orv_sys_spinlock_s {
    alignas(8) unsigned char opaque[40];
} orv_sys_spinlock_t;

typedef struct orv_sys_cond_s {
    alignas(8) unsigned char opaque[48];
} orv_sys_cond_t;

#define ORV_SYS_MUTEX_INITIALIZER {}

/* 0 until its procedure has run. */
typedef orv_int32_t orv_sys_once_t;
#define ORV_SYS_ONCE_INIT 0

/* Creation names the lock (name: text that outlives the lock, normally
 * the wrapper's #m). The name serves a platform that checks lock order:
 * there every lock of one name is one class (as a kernel's lock classes),
 * so the locks of all records of one type, made at one site, are one
 * class. A lock never created (static, all-zero storage) has no name and
 * is a class of its own. 3 on failure. */
orv_status_t _orv_sys_mutex_init(orv_sys_mutex_t *mutex, const char *name);
/* As _orv_sys_mutex_init; flag bit 0 asks for a mutex that spins a while
 * before it sleeps where the platform has one. Bit 1 asks for a lock that
 * no condition ever waits on and that many threads take briefly: where
 * the platform has one, waiters spin before they sleep and a release
 * wakes a sleeper only when nobody spins (the user build's own lock);
 * elsewhere it is the platform's mutex. */
#define ORV_SYS_MUTEX_FLAG_HANDOFF 2
orv_status_t _orv_sys_mutex_init_flag(orv_sys_mutex_t *mutex, const char *name, int flag);
#define orv_sys_mutex_init(m) _orv_sys_mutex_init((m), #m)
#define orv_sys_mutex_init_flag(m, flag) _orv_sys_mutex_init_flag((m), #m, (flag))
/* Names a lock that is never created (static, all-zero storage) where a
 * created one would be named, for a platform that checks lock order: call
 * it before every first use that may come. Nothing on a platform without
 * such a check, and nothing once the lock is in use or named. */
void orv_sys_mutex_name_static(orv_sys_mutex_t *mutex, const char *name);
/* 6 when held, 7 when not a mutex. */
orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex);
/* 1 when taken, 0 when held (by anyone) or refused; never waits, never
 * panics (a refused lock fails, and panics, when it is then locked). */
int _orv_sys_mutex_trylock(orv_sys_mutex_t *mutex, const char *file, int line);

/* Spin locks and conditions: named as mutexes are. */
orv_status_t _orv_sys_spinlock_init(orv_sys_spinlock_t *spin, const char *name);
#define orv_sys_spinlock_init(s) _orv_sys_spinlock_init((s), #s)
orv_status_t orv_sys_spinlock_destroy(orv_sys_spinlock_t *spin);
/* As _orv_sys_mutex_trylock. */
int _orv_sys_spinlock_trylock(orv_sys_spinlock_t *spin, const char *file, int line);
/* The first step of a spin lock's lock (the wrapper spins and sleeps on
 * _orv_sys_spinlock_lock when it answers 0): 1 when taken. Where the
 * platform checks lock order it counts as a lock, which a try-lock does
 * not, and may wait. */
int _orv_sys_spinlock_lock_first(orv_sys_spinlock_t *spin, const char *file, int line);
orv_status_t _orv_sys_cond_init(orv_sys_cond_t *cond, const char *name);
#define orv_sys_cond_init(c) _orv_sys_cond_init((c), #c)
/* 6 while waited on (kernel), 3 on other failures. */
orv_status_t orv_sys_cond_destroy(orv_sys_cond_t *cond);

/* ---- lock, unlock, wait, signal, broadcast ----------------------------
 *
 * Each platform function does the one operation and returns the
 * platform's result, 0 when done; the inline forms below test it and
 * report a failure with the caller's file and line (one line on the
 * platform's error output, then a panic): a failure is a programming
 * error, never a status. The platform function thus keeps nothing across
 * its call of the platform's lock (the POSIX one jumps to it); file and
 * line reach it only for a platform that uses them (the simulation's
 * scheduling points and lock-order check). */
typedef enum orv_sys_lock_op_e {
    ORV_SYS_LOCK_OP_MUTEX_LOCK,
    ORV_SYS_LOCK_OP_MUTEX_UNLOCK,
    ORV_SYS_LOCK_OP_SPINLOCK_LOCK,
    ORV_SYS_LOCK_OP_SPINLOCK_UNLOCK,
    ORV_SYS_LOCK_OP_COND_WAIT,
    ORV_SYS_LOCK_OP_COND_SIGNAL,
    ORV_SYS_LOCK_OP_COND_BROADCAST,
} orv_sys_lock_op_t;

/* The operation's name in the report of a platform with no calls of its
 * own to name (the kernel's and the simulation's). */
constexpr const char *orv_sys_lock_op_name(orv_sys_lock_op_t op)
{
    constexpr const char *names[] = {
        "mutex_lock", "mutex_unlock", "spin_lock", "spin_unlock", "cond wait", "cond signal", "cond broadcast",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == ORV_SYS_LOCK_OP_COND_BROADCAST + 1);
    return (unsigned)op < sizeof(names) / sizeof(names[0]) ? names[op] : "lock operation";
}

/* Reports a failed operation (ret: the platform's result) and panics. */
[[noreturn]] __attribute__((cold)) void orv_sys_lock_op_failed(orv_sys_lock_op_t op, const char *file, int line,
                                                                int ret);

int _orv_sys_mutex_lock_result(orv_sys_mutex_t *mutex, const char *file, int line);
int _orv_sys_mutex_unlock_result(orv_sys_mutex_t *mutex, const char *file, int line);
int _orv_sys_spinlock_lock_result(orv_sys_spinlock_t *spin, const char *file, int line);
int _orv_sys_spinlock_unlock_result(orv_sys_spinlock_t *spin, const char *file, int line);
/* The caller holds mutex, and holds it again when the wait returns; a
 * wait may return without a signal, so callers re-test in a loop. */
int _orv_sys_cond_wait_result(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex, const char *file, int line);
int _orv_sys_cond_signal_result(orv_sys_cond_t *cond, const char *file, int line);
int _orv_sys_cond_broadcast_result(orv_sys_cond_t *cond, const char *file, int line);

static inline void orv_sys_lock_op_check(int ret, orv_sys_lock_op_t op, const char *file, int line)
{
    if (__builtin_expect(ret != 0, 0))
        orv_sys_lock_op_failed(op, file, line, ret);
}

static inline void _orv_sys_mutex_lock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_mutex_lock_result(mutex, file, line), ORV_SYS_LOCK_OP_MUTEX_LOCK, file, line);
}

static inline void _orv_sys_mutex_unlock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_mutex_unlock_result(mutex, file, line), ORV_SYS_LOCK_OP_MUTEX_UNLOCK, file,
                          line);
}

static inline void _orv_sys_spinlock_lock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_spinlock_lock_result(spin, file, line), ORV_SYS_LOCK_OP_SPINLOCK_LOCK, file,
                          line);
}

static inline void _orv_sys_spinlock_unlock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_spinlock_unlock_result(spin, file, line), ORV_SYS_LOCK_OP_SPINLOCK_UNLOCK, file,
                          line);
}

static inline void _orv_sys_cond_wait(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_cond_wait_result(cond, mutex, file, line), ORV_SYS_LOCK_OP_COND_WAIT, file, line);
}

static inline void _orv_sys_cond_signal(orv_sys_cond_t *cond, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_cond_signal_result(cond, file, line), ORV_SYS_LOCK_OP_COND_SIGNAL, file, line);
}

static inline void _orv_sys_cond_broadcast(orv_sys_cond_t *cond, const char *file, int line)
{
    orv_sys_lock_op_check(_orv_sys_cond_broadcast_result(cond, file, line), ORV_SYS_LOCK_OP_COND_BROADCAST, file,
                          line);
}

#define orv_sys_mutex_lock(m) _orv_sys_mutex_lock((m), ORV_FILE_LINE)
#define orv_sys_mutex_unlock(m) _orv_sys_mutex_unlock((m), ORV_FILE_LINE)

/* Tells the processor that the caller is spinning on a lock. */
static inline void orv_sys_cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

/* Runs proc once per once block; 3 when the platform call fails. */
orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void));

orv_thread_id_t orv_sys_thread_self_id(void);
/* Yields the processor; a failure is logged at warning priority with the
 * caller's location and otherwise ignored. */
void orv_sys_thread_yield(void);
void _orv_sys_thread_yield(const char *file, int line);
void __orv_sys_thread_yield_drop_prio(void);

/* ---- threads ---------------------------------------------------------- */

typedef void *orv_thread_arg_t;
typedef void (*orv_thread_proc_t)(orv_thread_arg_t arg);
typedef void (*orv_once_proc_t)(void);
typedef orv_uint32_t orv_thread_data_key_t;
typedef orv_sys_once_t orv_once_t;
#define ORV_ONCE_INIT ORV_SYS_ONCE_INIT

/* Thread attributes prepared by a caller: `initted` says the caller set
 * them up, `init_status` is the result of that set-up (non-zero makes a
 * creation with them fail with 4). */
typedef struct orv_thread_attr_s {
    alignas(8) unsigned char sys_attr[56]; /* the platform's attributes */
    int initted;
    orv_status_t init_status;
} orv_thread_attr_t;

/* Counted by atomic increment only; read without a lock. */
extern std::atomic<orv_uint32_t> orv_thread_create_launched_count;
extern std::atomic<orv_uint32_t> orv_thread_create_entered_count;
extern std::atomic<orv_uint32_t> orv_thread_create_exited_count;

/* Platform thread layer: use-counted start (POSIX layer, process group,
 * reaping signal action on SIGUSR2) and stop (restores the saved action of
 * the same signal). Start: 0, the POSIX layer's status, or 3. */
orv_status_t orv_sys_thread_init(void);
void orv_sys_thread_shutdown(void);
/* Detached thread running proc(arg). 4 bad attr, 5 no start record, 43
 * process limit (EAGAIN twice, exited children reaped in between), 3 other
 * failures. The launched count keeps every attempt. */
orv_status_t orv_sys_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                   orv_thread_attr_t *attr);
/* Per-thread data: the key has no destructor; create 5 ENOMEM, 3 otherwise;
 * set 5, 78 bad key, 3; get stores the thread's value, 8 when it is null;
 * a failed delete is logged at error priority. */
orv_status_t orv_sys_thread_data_key_create(orv_thread_data_key_t *key_p);
orv_status_t orv_sys_thread_data_set(orv_thread_data_key_t key, void *data);
orv_status_t orv_sys_thread_data_get(orv_thread_data_key_t key, void **data_p);
void orv_sys_thread_data_key_delete(orv_thread_data_key_t key);

