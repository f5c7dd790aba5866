/*
 * The seam's thread primitives over the host: mutexes, spin locks (plain
 * host locks), conditions, once blocks, self id, yield and counted thread
 * creation. Every call reaches the host, so under the simulation each is a
 * scheduling point named by the caller's file and line.
 *
 * Invariants:
 * - A lock's storage holds the address of its host record (null until the
 *   first use) and the id of the task holding it (0: free), written only by
 *   that task while it holds the host lock.
 * - A once block is 0 (not run), 1 (its procedure runs) or 2 (done); only
 *   the task that moved it from 0 to 1 moves it on to 2.
 */
#include <cstdio>
#include <new>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread_slot.h"
#include "sim/platform/orv_sim_platform.h"
#include "sim/platform/orv_sim_thread_data.h"

namespace {

struct orv_sim_lock {
    std::atomic<orv_sim_host_lock_t *> rec;
    std::atomic<orv_uint64_t> owner;
};
static_assert(sizeof(orv_sim_lock) <= sizeof(orv_sys_mutex_t) && alignof(orv_sim_lock) <= 8);
static_assert(sizeof(orv_sim_lock) <= sizeof(orv_sys_spinlock_t));

struct orv_sim_cond {
    std::atomic<orv_sim_host_cond_t *> rec;
};
static_assert(sizeof(orv_sim_cond) <= sizeof(orv_sys_cond_t) && alignof(orv_sim_cond) <= 8);

template <typename T> orv_sim_lock *of(T *storage) { return (orv_sim_lock *)storage->opaque; }
orv_sim_cond *of_cond(orv_sys_cond_t *storage) { return (orv_sim_cond *)storage->opaque; }

/* A lock used without being created (static, all-zero storage) gets its
 * record here, without a name: a lock class of its own. */
orv_sim_host_lock_t *held_record(orv_sim_lock *l, const char *file, int line)
{
    orv_sim_host_lock_t *rec = orv_sim_lock_record(&l->rec, nullptr);
    if (rec == nullptr)
        orv_sim_platform_fault("no host record for a lock", file, line);
    return rec;
}

/* The host keeps name for its reports and makes it the lock's class. */
orv_status_t lock_init(orv_sim_lock *l, const char *name)
{
    new (l) orv_sim_lock{};
    return orv_sim_lock_record(&l->rec, name) != nullptr ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t lock_destroy(orv_sim_lock *l)
{
    if (l->owner.load(std::memory_order_relaxed) != 0)
        return ORV_E_BUSY;
    orv_sim_host_lock_t *rec = l->rec.exchange(nullptr);
    if (rec != nullptr)
        orv_sim_h()->lock_destroy(rec);
    return ORV_OK;
}

void lock_take(orv_sim_lock *l, const char *file, int line)
{
    orv_sim_host_lock_t *rec = held_record(l, file, line);
    orv_sim_h()->lock(rec, file, line);
    l->owner.store(orv_sim_h()->task_self(), std::memory_order_relaxed);
}

void lock_give(orv_sim_lock *l, const char *file, int line)
{
    orv_sim_host_lock_t *rec = held_record(l, file, line);
    l->owner.store(0, std::memory_order_relaxed);
    orv_sim_h()->unlock(rec, file, line);
}

int lock_try(orv_sim_lock *l, const char *file, int line)
{
    orv_sim_host_lock_t *rec = held_record(l, file, line);
    if (!orv_sim_h()->trylock(rec, file, line))
        return 0;
    l->owner.store(orv_sim_h()->task_self(), std::memory_order_relaxed);
    return 1;
}

orv_sim_host_cond_t *cond_record(orv_sys_cond_t *cond, const char *file, int line)
{
    orv_sim_host_cond_t *rec = orv_sim_cond_record(&of_cond(cond)->rec, nullptr);
    if (rec == nullptr)
        orv_sim_platform_fault("no host record for a condition", file, line);
    return rec;
}

orv_sim_waitq_t orv_sim_once_q = {{nullptr}, {nullptr}, "orv_sys_once"};

} // namespace

/* ---- mutexes and spin locks ---------------------------------------------- */

orv_status_t _orv_sys_mutex_init(orv_sys_mutex_t *mutex, const char *name) { return lock_init(of(mutex), name); }

/* The host has one kind of lock: the spinning flag changes nothing. */
orv_status_t _orv_sys_mutex_init_flag(orv_sys_mutex_t *mutex, const char *name, int)
{
    return lock_init(of(mutex), name);
}

/* The record made now carries the name; one made earlier is kept. */
void orv_sys_mutex_name_static(orv_sys_mutex_t *mutex, const char *name)
{
    if (of(mutex)->rec.load(std::memory_order_acquire) == nullptr)
        orv_sim_lock_record(&of(mutex)->rec, name);
}

orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex) { return lock_destroy(of(mutex)); }

/* The host's locks do not fail (a misuse is a platform fault): every
 * result is 0. */
int _orv_sys_mutex_lock_result(orv_sys_mutex_t *mutex, const char *file, int line)
{
    lock_take(of(mutex), file, line);
    return 0;
}

int _orv_sys_mutex_unlock_result(orv_sys_mutex_t *mutex, const char *file, int line)
{
    lock_give(of(mutex), file, line);
    return 0;
}

int _orv_sys_mutex_trylock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    return lock_try(of(mutex), file, line);
}

orv_status_t _orv_sys_spinlock_init(orv_sys_spinlock_t *spin, const char *name) { return lock_init(of(spin), name); }

orv_status_t orv_sys_spinlock_destroy(orv_sys_spinlock_t *spin) { return lock_destroy(of(spin)); }

int _orv_sys_spinlock_lock_result(orv_sys_spinlock_t *spin, const char *file, int line)
{
    lock_take(of(spin), file, line);
    return 0;
}

int _orv_sys_spinlock_unlock_result(orv_sys_spinlock_t *spin, const char *file, int line)
{
    lock_give(of(spin), file, line);
    return 0;
}

int _orv_sys_spinlock_trylock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    return lock_try(of(spin), file, line);
}

/* A lock, so the order check sees it; nothing spins on one thread, so it
 * waits for the lock here rather than in the wrapper's spinning. */
int _orv_sys_spinlock_lock_first(orv_sys_spinlock_t *spin, const char *file, int line)
{
    lock_take(of(spin), file, line);
    return 1;
}

/* ---- conditions ------------------------------------------------------------ */

orv_status_t _orv_sys_cond_init(orv_sys_cond_t *cond, const char *name)
{
    new (of_cond(cond)) orv_sim_cond{};
    return orv_sim_cond_record(&of_cond(cond)->rec, name) != nullptr ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t orv_sys_cond_destroy(orv_sys_cond_t *cond)
{
    orv_sim_host_cond_t *rec = of_cond(cond)->rec.exchange(nullptr);
    if (rec != nullptr)
        orv_sim_h()->cond_destroy(rec);
    return ORV_OK;
}

int _orv_sys_cond_wait_result(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex, const char *file, int line)
{
    orv_sim_host_cond_t *c = cond_record(cond, file, line);
    orv_sim_lock *l = of(mutex);
    orv_sim_host_lock_t *rec = held_record(l, file, line);
    l->owner.store(0, std::memory_order_relaxed);
    orv_sim_h()->cond_wait_until(c, rec, 0, file, line);
    l->owner.store(orv_sim_h()->task_self(), std::memory_order_relaxed);
    return 0;
}

int _orv_sys_cond_signal_result(orv_sys_cond_t *cond, const char *file, int line)
{
    orv_sim_h()->cond_signal(cond_record(cond, file, line));
    return 0;
}

int _orv_sys_cond_broadcast_result(orv_sys_cond_t *cond, const char *file, int line)
{
    orv_sim_h()->cond_broadcast(cond_record(cond, file, line));
    return 0;
}

/* Nothing here answers a failure; reported as the user build does. */
void orv_sys_lock_op_failed(orv_sys_lock_op_t op, const char *file, int line, int ret)
{
    char text[64];
    snprintf(text, sizeof(text), "%s failed", orv_sys_lock_op_name(op));
    fprintf(stderr, "%s:%d %s (_ret %d)\n", file, line, text, ret);
    fflush(stderr);
    orv_sys_panic(file, line, text);
}

/* ---- once, self, yield -------------------------------------------------------- */

orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void))
{
    std::atomic_ref<orv_sys_once_t> state(*once);
    if (state.load(std::memory_order_acquire) == 2)
        return ORV_OK;
    orv_sim_waitq_lock(&orv_sim_once_q);
    while (state.load(std::memory_order_acquire) == 1)
        orv_sim_waitq_wait(&orv_sim_once_q, 0);
    if (state.load(std::memory_order_acquire) == 0) {
        state.store(1, std::memory_order_release);
        orv_sim_waitq_unlock(&orv_sim_once_q);
        proc();
        orv_sim_waitq_lock(&orv_sim_once_q);
        state.store(2, std::memory_order_release);
        orv_sim_waitq_broadcast(&orv_sim_once_q);
    }
    orv_sim_waitq_unlock(&orv_sim_once_q);
    return ORV_OK;
}

orv_thread_id_t orv_sys_thread_self_id(void) { return (orv_thread_id_t)orv_sim_h()->task_self(); }

void _orv_sys_thread_yield(const char *, int) { orv_sim_h()->yield(); }

void orv_sys_thread_yield(void) { orv_sim_h()->yield(); }

void __orv_sys_thread_yield_drop_prio(void) { orv_sim_h()->yield(); }

/* ---- threads ---------------------------------------------------------------- */

std::atomic<orv_uint32_t> orv_thread_create_launched_count{0};
std::atomic<orv_uint32_t> orv_thread_create_entered_count{0};
std::atomic<orv_uint32_t> orv_thread_create_exited_count{0};

namespace {

/* Counted atomically: the tests' own threads start and stop the layer too. */
std::atomic<int> orv_sim_thread_users{0};
constexpr int orv_sim_thread_shutdown_checks = 251;

struct orv_sim_thread_start {
    orv_thread_proc_t proc;
    orv_thread_arg_t arg;
};

void orv_sim_thread_root(void *p)
{
    orv_thread_create_entered_count.fetch_add(1);
    orv_sim_thread_start start = *(orv_sim_thread_start *)p;
    delete (orv_sim_thread_start *)p;
    start.proc(start.arg);
    /* What a system thread's end does: its slot (and the caches kept by
     * it) back for the next task. */
    orv_thread_slot_release();
    /* Task ids may be reused once this one has ended. */
    orv_sim_thread_data_forget(orv_sim_h()->task_self());
    orv_thread_create_exited_count.fetch_add(1);
}

bool orv_sim_thread_counts_agree(void)
{
    orv_uint32_t launched = orv_thread_create_launched_count.load();
    return launched == orv_thread_create_entered_count.load() && launched == orv_thread_create_exited_count.load();
}

} // namespace

orv_status_t orv_sys_thread_init(void)
{
    orv_sim_thread_users++;
    return ORV_OK;
}

void orv_sys_thread_shutdown(void)
{
    ORV_ASSERT(orv_sim_thread_users.load() > 0);
    if (orv_sim_thread_users.load() > 1) {
        orv_sim_thread_users--;
        return;
    }
    for (int checks = 0; !orv_sim_thread_counts_agree(); checks++) {
        if (checks == orv_sim_thread_shutdown_checks) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "threads remain at shutdown: launched = ~u; entered = ~u; exited = ~u\n",
                    orv_thread_create_launched_count.load(), orv_thread_create_entered_count.load(),
                    orv_thread_create_exited_count.load());
            break;
        }
        const orv_timespec_t ms = {0, 1000000};
        orv_sys_ts_delay(&ms, ORV_TRUE);
    }
    orv_sim_thread_users--;
}

orv_status_t orv_sys_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                   orv_thread_attr_t *attr)
{
    if (attr != nullptr && attr->initted && attr->init_status != ORV_OK)
        return ORV_E_BAD_THREAD_ATTR;
    auto *start = new (std::nothrow) orv_sim_thread_start{proc, arg};
    if (start == nullptr)
        return ORV_E_NOMEM;
    /* Every task its own thread slot, before it starts: the freelists keep
     * per-thread caches by slot, and tasks that share one system thread
     * (the simulation's) switch in the middle of a cache operation. Once
     * per system thread; the real host's tasks are threads already. */
    static const int unclaimed = ORV_THREAD_SLOT_UNCLAIMED;
    orv_sim_h()->task_local(&orv_thread_slot_mine, &unclaimed, sizeof unclaimed);
    orv_thread_create_launched_count.fetch_add(1);
    orv_sim_host_task_t *task = orv_sim_h()->task_start(orv_sim_thread_root, start, name, 0);
    if (task == nullptr) {
        delete start;
        return ORV_E_SYSTEM;
    }
    orv_sim_h()->task_detach(task);
    return ORV_OK;
}
