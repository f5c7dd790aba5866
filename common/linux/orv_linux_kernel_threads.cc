/*
 * Kernel threads and synchronisation for the portability layer: daemonized
 * kernel threads, the kernel mutex, once blocks, condition variables built
 * from two semaphores, and the recursive lock.
 *
 * Invariants:
 * - A thread's start record belongs to the creator until kernel_thread
 *   succeeds, then to the new thread, which frees it.
 * - A condition's counters change only under its guard semaphore; waiters
 *   are released by tokens on the wake semaphore, so a signal posted
 *   before a waiter sleeps is not lost; a broadcast wakes exactly the
 *   waiters present when it began.
 * - The recursive lock's fields change only under its spin lock.
 * - All-zero storage is a free mutex, spin lock and condition (static
 *   locks of the shared library): a condition sets its guard up on first
 *   use.
 */
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/linux/orv_linux_lock.h"
#include "common/orv_assert.h"
#include "common/orv_error.h"

std::atomic<orv_uint32_t> orv_thread_create_launched_count{0};
std::atomic<orv_uint32_t> orv_thread_create_entered_count{0};
std::atomic<orv_uint32_t> orv_thread_create_exited_count{0};
std::atomic<orv_uint32_t> orv_sys_linux_kernel{0};

namespace {

struct orv_linux_cond {
    struct semaphore guard; /* 1 token */
    struct semaphore wake;  /* waiters sleep here */
    int waiters;
    int broadcast_left;
    int last_signaller;
    std::atomic<int> ready; /* 0 untouched, 1 being set up, 2 ready */
};
static_assert(sizeof(orv_linux_cond) <= sizeof(orv_sys_cond_t) && alignof(orv_linux_cond) <= 8);
static_assert(sizeof(struct mutex) <= sizeof(orv_sys_mutex_t) && alignof(struct mutex) <= 8);
static_assert(sizeof(spinlock_t) <= sizeof(orv_sys_spinlock_t));

struct orv_linux_lock_fields {
    spinlock_t spin;
    struct semaphore sem; /* 1 token at start */
    struct task_struct *owner;
    orv_int32_t depth;
    orv_int32_t waiters;
};
static_assert(sizeof(orv_linux_lock_fields) <= sizeof(orv_linux_lock_t) && alignof(orv_linux_lock_fields) <= 8);

inline struct mutex *kmutex(orv_sys_mutex_t *m) { return (struct mutex *)m->opaque; }
inline spinlock_t *kspin(orv_sys_spinlock_t *s) { return (spinlock_t *)s->opaque; }
inline orv_linux_lock_fields *klock(orv_linux_lock_t *l) { return (orv_linux_lock_fields *)l->opaque; }

orv_linux_cond *kcond(orv_sys_cond_t *c)
{
    auto *cond = (orv_linux_cond *)c->opaque;
    if (cond->ready.load(std::memory_order_acquire) != 2) {
        int expected = 0;
        if (cond->ready.compare_exchange_strong(expected, 1)) {
            sema_init(&cond->guard, 1);
            sema_init(&cond->wake, 0);
            cond->ready.store(2, std::memory_order_release);
        } else {
            while (cond->ready.load(std::memory_order_acquire) != 2)
                yield();
        }
    }
    return cond;
}

struct mutex orv_linux_kernel_once_lock; /* zero: free */

struct orv_linux_thread_start {
    orv_thread_proc_t proc;
    orv_thread_arg_t arg;
    char *name;
    int daemonize;
};

const char orv_linux_anonymous_thread[] = "anonymous orv_thread";

int orv_sys_thread_launch_internal(void *p, int daemonize_it)
{
    orv_thread_create_entered_count.fetch_add(1);
    auto *start = (orv_linux_thread_start *)p;
    orv_thread_proc_t proc = start->proc;
    orv_thread_arg_t arg = start->arg;
    ORV_ASSERT(proc != nullptr);
    const char *name = start->name != nullptr ? start->name : orv_linux_anonymous_thread;
    if (daemonize_it)
        daemonize("%s", name);
    else
        set_task_comm(current, name);
    if (start->name != nullptr)
        orv_sys_free(start->name, strlen(start->name) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sys_free(start, sizeof(*start), ORV_MEM_POOL_ID__ORV_MAIN);

    /* Not daemonized, the thread shares its creator's file-system context
     * (CLONE_FS): it takes a copy first, so that its mask of 0 is not the
     * creator's meanwhile (the creator's own creates went unmasked) and its
     * restore undoes no change the creator made. Without one it leaves the
     * mask alone. */
    const bool own_fs = daemonize_it || unshare_fs_struct() == 0;
    int saved_umask = current->fs->umask;
    if (own_fs)
        current->fs->umask = 0;
    proc(arg);
    /* The pid is free for reuse once the thread ends: its values go now. */
    orv_linux_kernel_thread_data_exit((orv_thread_id_t)current->pid);
    if (own_fs)
        current->fs->umask = saved_umask;
    orv_thread_create_exited_count.fetch_add(1);
    if (!daemonize_it)
        current->exit_signal = -1;
    return 0;
}

int orv_sys_thread_launch(void *start) { return orv_sys_thread_launch_internal(start, 1); }
int orv_sys_thread_launch_nondaemonized(void *start) { return orv_sys_thread_launch_internal(start, 0); }

orv_status_t orv_sys_thread_create_internal(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                            int daemonize_it)
{
    auto *start = (orv_linux_thread_start *)orv_sys_malloc(sizeof(orv_linux_thread_start), ORV_MEM_POOL_ID__ORV_MAIN);
    if (start == nullptr)
        return ORV_E_NOMEM;
    start->proc = proc;
    start->arg = arg;
    start->name = nullptr;
    start->daemonize = daemonize_it;
    if (name != nullptr) {
        size_t len = strlen(name) + 1;
        start->name = (char *)orv_sys_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (start->name == nullptr) {
            orv_sys_free(start, sizeof(*start), ORV_MEM_POOL_ID__ORV_MAIN);
            return ORV_E_NOMEM;
        }
        memcpy(start->name, name, len);
    }
    orv_thread_create_launched_count.fetch_add(1);
    int (*entry)(void *) = daemonize_it ? orv_sys_thread_launch : orv_sys_thread_launch_nondaemonized;
    orv_status_t status = ORV_OK;
    for (int retried = 0;; retried = 1) {
        int rc = kernel_thread(entry, start, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND);
        if (rc >= 0)
            return ORV_OK;
        yield();
        if ((rc == -EAGAIN || rc == -ENOMEM) && !retried) {
            wait_queue_head_t tick;
            init_waitqueue_head(&tick);
            interruptible_sleep_on_timeout(&tick, 1);
            continue;
        }
        status = (rc == -EAGAIN || rc == -ENOMEM) ? ORV_E_PROCESS_LIMIT : ORV_E_SYSTEM;
        break;
    }
    if (start->name != nullptr)
        orv_sys_free(start->name, strlen(start->name) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sys_free(start, sizeof(*start), ORV_MEM_POOL_ID__ORV_MAIN);
    return status;
}

void orv_linux_cond_sleep(orv_sys_cond_t *c, orv_sys_mutex_t *mutex, int how)
{
    orv_linux_cond *cond = kcond(c);
    down(&cond->guard);
    if (cond->broadcast_left != 0) {
        /* A broadcast still releasing its waiters is not joined. */
        up(&cond->guard);
        mutex_unlock(kmutex(mutex));
        yield();
        mutex_lock(kmutex(mutex));
        return;
    }
    cond->waiters++;
    up(&cond->guard);
    mutex_unlock(kmutex(mutex));

    if (how == 0) {
        down(&cond->wake);
    } else {
        unsigned long saved = 0;
        if (how == 2)
            orv_linux_kernel_sigmask_imp_ok(&saved);
        int rc = down_interruptible(&cond->wake);
        if (how == 2)
            orv_linux_kernel_sigmask_restore(&saved);
        if (rc != 0)
            yield();
    }

    down(&cond->guard);
    if (cond->last_signaller == current->pid) {
        /* Our own signal: give the token back for another waiter. */
        up(&cond->wake);
        up(&cond->guard);
        yield();
        down(&cond->guard);
    } else {
        cond->last_signaller = 0;
    }
    up(&cond->guard);
    mutex_lock(kmutex(mutex));
    down(&cond->guard);
    cond->waiters--;
    if (cond->broadcast_left != 0)
        cond->broadcast_left--;
    up(&cond->guard);
}

} // namespace

/* ---- threads ------------------------------------------------------------------------- */

orv_status_t orv_sys_thread_init(void)
{
    orv_sys_linux_kernel.fetch_add(1);
    return ORV_OK;
}

void orv_sys_thread_shutdown(void)
{
    ORV_ASSERT(orv_sys_linux_kernel.load() > 0);
    orv_sys_linux_kernel.fetch_sub(1);
}

orv_status_t orv_sys_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                   orv_thread_attr_t *attr)
{
    if (attr != nullptr && attr->initted && attr->init_status != ORV_OK)
        return ORV_E_BAD_THREAD_ATTR;
    return orv_sys_thread_create_internal(name, proc, arg, 1);
}

orv_status_t orv_sys_thread_create_nondaemonized(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg)
{
    return orv_sys_thread_create_internal(name, proc, arg, 0);
}

orv_thread_id_t orv_sys_thread_self_id(void) { return (orv_thread_id_t)current->pid; }

void _orv_sys_thread_yield(const char *, int)
{
    wait_queue_head_t private_queue;
    init_waitqueue_head(&private_queue);
    interruptible_sleep_on_timeout(&private_queue, 0);
}

void orv_sys_thread_yield(void) { _orv_sys_thread_yield(ORV_FILE_LINE); }
void __orv_sys_thread_yield_drop_prio(void) { _orv_sys_thread_yield(ORV_FILE_LINE); }

/* ---- mutexes, spin locks, once -------------------------------------------------------- */

/* The name is not used. */
orv_status_t _orv_sys_mutex_init(orv_sys_mutex_t *mutex, const char *)
{
    mutex_init(kmutex(mutex));
    return ORV_OK;
}

orv_status_t _orv_sys_mutex_init_flag(orv_sys_mutex_t *mutex, const char *name, int)
{
    return _orv_sys_mutex_init(mutex, name);
}

void orv_sys_mutex_name_static(orv_sys_mutex_t *, const char *) {}

orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex)
{
    return mutex_is_locked(kmutex(mutex)) ? ORV_E_BUSY : ORV_OK;
}

/* The kernel's locks, waits and wake-ups do not fail: every result is 0. */
int _orv_sys_mutex_lock_result(orv_sys_mutex_t *mutex, const char *, int)
{
    mutex_lock(kmutex(mutex));
    return 0;
}

int _orv_sys_mutex_unlock_result(orv_sys_mutex_t *mutex, const char *, int)
{
    mutex_unlock(kmutex(mutex));
    return 0;
}

orv_status_t _orv_sys_spinlock_init(orv_sys_spinlock_t *spin, const char *)
{
    spin_lock_init(kspin(spin));
    return ORV_OK;
}

orv_status_t orv_sys_spinlock_destroy(orv_sys_spinlock_t *spin)
{
    return spin_is_locked(kspin(spin)) ? ORV_E_BUSY : ORV_OK;
}

int _orv_sys_spinlock_lock_result(orv_sys_spinlock_t *spin, const char *, int)
{
    spin_lock(kspin(spin));
    return 0;
}

int _orv_sys_spinlock_trylock(orv_sys_spinlock_t *spin, const char *, int) { return spin_trylock(kspin(spin)); }
int _orv_sys_spinlock_lock_first(orv_sys_spinlock_t *spin, const char *, int) { return spin_trylock(kspin(spin)); }
int _orv_sys_mutex_trylock(orv_sys_mutex_t *mutex, const char *, int) { return mutex_trylock(kmutex(mutex)); }

int _orv_sys_spinlock_unlock_result(orv_sys_spinlock_t *spin, const char *, int)
{
    spin_unlock(kspin(spin));
    return 0;
}

orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void))
{
    mutex_lock(&orv_linux_kernel_once_lock);
    if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == 0) {
        proc();
        __atomic_store_n(once, 1, __ATOMIC_RELEASE);
    }
    mutex_unlock(&orv_linux_kernel_once_lock);
    return ORV_OK;
}

/* ---- condition variables --------------------------------------------------------------- */

orv_status_t _orv_sys_cond_init(orv_sys_cond_t *c, const char *)
{
    auto *cond = (orv_linux_cond *)c->opaque;
    sema_init(&cond->guard, 1);
    sema_init(&cond->wake, 0);
    cond->waiters = cond->broadcast_left = cond->last_signaller = 0;
    cond->ready.store(2, std::memory_order_release);
    return ORV_OK;
}

orv_status_t orv_sys_cond_destroy(orv_sys_cond_t *c)
{
    orv_linux_cond *cond = kcond(c);
    down(&cond->guard);
    int waiters = cond->waiters;
    up(&cond->guard);
    return waiters != 0 ? ORV_E_BUSY : ORV_OK;
}

void orv_linux_cond_signal(orv_sys_cond_t *c)
{
    orv_linux_cond *cond = kcond(c);
    down(&cond->guard);
    if (cond->broadcast_left == 0 && cond->waiters > 0) {
        up(&cond->wake);
        cond->last_signaller = current->pid;
    }
    up(&cond->guard);
}

void orv_linux_cond_broadcast(orv_sys_cond_t *c)
{
    orv_linux_cond *cond = kcond(c);
    down(&cond->guard);
    if (cond->broadcast_left == 0 && cond->waiters > 0) {
        cond->broadcast_left = cond->waiters;
        cond->last_signaller = 0;
        for (int i = 0; i < cond->waiters; i++)
            up(&cond->wake);
    }
    up(&cond->guard);
}

void orv_linux_cond_wait(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex) { orv_linux_cond_sleep(cond, mutex, 0); }
void orv_linux_cond_wait_signal_ok(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex)
{
    orv_linux_cond_sleep(cond, mutex, 1);
}
void orv_linux_cond_wait_impsig_ok(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex)
{
    orv_linux_cond_sleep(cond, mutex, 2);
}

int _orv_sys_cond_wait_result(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex, const char *, int)
{
    orv_linux_cond_wait(cond, mutex);
    return 0;
}

int _orv_sys_cond_signal_result(orv_sys_cond_t *cond, const char *, int)
{
    orv_linux_cond_signal(cond);
    return 0;
}

int _orv_sys_cond_broadcast_result(orv_sys_cond_t *cond, const char *, int)
{
    orv_linux_cond_broadcast(cond);
    return 0;
}

/* Never reached (nothing above fails); a panic names the operation. */
void orv_sys_lock_op_failed(orv_sys_lock_op_t op, const char *file, int line, int ret)
{
    char text[64];
    snprintf(text, sizeof(text), "%s failed", orv_sys_lock_op_name(op));
    printk("<3>%s:%d %s (_ret %d)\n", file, line, text, ret);
    orv_sys_panic(file, line, text);
}

/* ---- the recursive lock ------------------------------------------------------------------ */

orv_status_t orv_linux_lock_init(orv_linux_lock_t *l)
{
    orv_linux_lock_fields *lock = klock(l);
    spin_lock_init(&lock->spin);
    sema_init(&lock->sem, 1);
    __atomic_store_n(&lock->owner, (struct task_struct *)nullptr, __ATOMIC_RELAXED);
    lock->depth = 0;
    lock->waiters = 0;
    return ORV_OK;
}

void orv_linux_lock_destroy(orv_linux_lock_t *) {}

void _orv_linux_lock_lock(orv_linux_lock_t *l, const char *, int)
{
    orv_linux_lock_fields *lock = klock(l);
    struct task_struct *self = current;
    spin_lock(&lock->spin);
    while (lock->owner != nullptr && lock->owner != self) {
        lock->waiters++;
        spin_unlock(&lock->spin);
        down(&lock->sem);
        spin_lock(&lock->spin);
    }
    if (lock->owner == self) {
        lock->depth++;
    } else {
        __atomic_store_n(&lock->owner, self, __ATOMIC_RELAXED); /* read lock-free by _held */
        lock->depth = 1;
    }
    spin_unlock(&lock->spin);
}

void _orv_linux_lock_unlock(orv_linux_lock_t *l, const char *file, int line)
{
    orv_linux_lock_fields *lock = klock(l);
    spin_lock(&lock->spin);
    if (lock->owner != current || lock->depth <= 0) {
        spin_unlock(&lock->spin);
        orv_assert_failed("(lock->owner == get_current()) && (lock->depth)", nullptr, file, line);
        return;
    }
    if (--lock->depth == 0) {
        __atomic_store_n(&lock->owner, (struct task_struct *)nullptr, __ATOMIC_RELAXED);
        if (lock->waiters > 0) {
            lock->waiters--;
            spin_unlock(&lock->spin);
            up(&lock->sem);
            return;
        }
    }
    spin_unlock(&lock->spin);
}

int orv_linux_lock_trylock(orv_linux_lock_t *l)
{
    orv_linux_lock_fields *lock = klock(l);
    if (!spin_trylock(&lock->spin))
        return 0;
    int taken = lock->owner == nullptr;
    if (taken) {
        __atomic_store_n(&lock->owner, current, __ATOMIC_RELAXED);
        lock->depth = 1;
    }
    spin_unlock(&lock->spin);
    return taken;
}

orv_bool_t orv_linux_lock_held(const orv_linux_lock_t *l)
{
    auto *lock = (const orv_linux_lock_fields *)l->opaque;
    return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == current ? ORV_TRUE : ORV_FALSE;
}
