/*
 * POSIX threads under the platform thread primitives: the mutexes, spin
 * locks (plain mutexes here), conditions, once blocks, self id and yield
 * that the shared lock wrappers call.
 */
#include "common/posix/orv_posix_sys_thread.h"

#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"

void orv_posix_lock_op_failed(const char *op, const char *file, int line, int ret)
{
    char text[64];
    snprintf(text, sizeof(text), "%s (v7) failed", op);
    fprintf(stderr, "%s:%d %s (_ret %d)\n", file, line, text, ret);
    fflush(stderr);
    orv_sys_panic(file, line, text);
}

/* A spin lock is a POSIX mutex here, and fails as one. */
void orv_sys_lock_op_failed(orv_sys_lock_op_t op, const char *file, int line, int ret)
{
    static constexpr const char *names[] = {
        "pthread_mutex_lock", "pthread_mutex_unlock", "pthread_mutex_lock",     "pthread_mutex_unlock",
        "pthread_cond_wait",  "pthread_cond_signal",  "pthread_cond_broadcast",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == ORV_SYS_LOCK_OP_COND_BROADCAST + 1);
    orv_posix_lock_op_failed((unsigned)op < sizeof(names) / sizeof(names[0]) ? names[op] : "lock operation", file,
                             line, ret);
}

/* Counted on the waiting paths only, where a shared line costs nothing
 * beside the sleep it counts. */
namespace {
std::atomic<orv_uint64_t> orv_posix_handoff_sleeps{0}, orv_posix_mutex_busy{0}, orv_posix_cond_waits{0};
std::atomic<orv_uint64_t> orv_posix_watched_busy{0};
std::atomic<orv_sys_mutex_t *> orv_posix_watched{nullptr};

[[gnu::noinline]] void orv_posix_count_busy(orv_sys_mutex_t *mutex)
{
    orv_posix_mutex_busy.fetch_add(1, std::memory_order_relaxed);
    if (orv_posix_watched.load(std::memory_order_relaxed) == mutex)
        orv_posix_watched_busy.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

orv_posix_lock_waits_t orv_posix_lock_waits(void)
{
    return {orv_posix_handoff_sleeps.load(std::memory_order_relaxed),
            orv_posix_mutex_busy.load(std::memory_order_relaxed), orv_posix_cond_waits.load(std::memory_order_relaxed),
            orv_posix_watched_busy.load(std::memory_order_relaxed)};
}

void orv_posix_lock_waits_watch(orv_sys_mutex_t *mutex) { orv_posix_watched.store(mutex); }

/* ---- the spinning hand-off mutex (creation flag bit 1) -------------------
 *
 * For a lock that many threads take for a few hundred nanoseconds at a
 * time, with no condition ever waiting on it (the global RPC lock). A
 * POSIX mutex wakes a sleeper at every release once anyone has slept (a
 * woken waiter marks the lock contended again, not knowing whether others
 * sleep), and its short spin sends waiters to sleep while the holder is
 * about to let go. Here sleepers are counted: a release wakes one only
 * when someone sleeps and nobody is spinning (a spinner takes the lock and
 * wakes a sleeper at its own release), and a waiter watches the lock a
 * while before it sleeps. Not fair: a thread that comes along may take
 * the lock ahead of a woken sleeper, which then sleeps again.
 *
 * Lost wake-ups: a sleeper counts itself (sleepers) before it tries the
 * lock, and sleeps only while the lock word still reads held; a release
 * clears the held bit before it reads the count (both sequentially
 * consistent), so either the release sees the sleeper or the sleeper's
 * try sees the free word. A release that sees a spinner and wakes nobody
 * leaves the wake-up to the spinner, which either takes the lock (and
 * wakes at its release) or, giving up, counts itself a sleeper and tries
 * the lock before it sleeps.
 *
 * One wake-up at a time: a release that wakes a sleeper marks the word
 * (kWaking), and releases wake nobody while the mark stands. Without it
 * every release in the time a woken sleeper takes to reach a processor
 * (long on a busy machine) woke another, each only to find the lock taken
 * and sleep again. The woken sleeper, or a sleeper on its way to the wait,
 * clears the mark before it sleeps, and a sleeper sleeps only on the
 * word exactly held and unmarked: so while the mark stands nobody sleeps
 * unseen, and the holder at any sleeper's wait finds the mark cleared at
 * its release and wakes.
 *
 * It lives in the storage of a POSIX mutex, tagged in the word where the
 * C library keeps a mutex's kind, so every mutex operation tells the two
 * apart; the all-zero storage of a static mutex stays a POSIX mutex. */
namespace {

constexpr orv_uint32_t kHeld = 1;
constexpr orv_uint32_t kWaking = 2; /* a woken sleeper has yet to try the lock */

struct orv_posix_spin_mutex {
    std::atomic<orv_uint32_t> word;     /* kHeld, kWaking */
    std::atomic<orv_uint32_t> sleepers; /* waiters in (or on their way to) the futex wait */
    std::atomic<orv_uint32_t> spinners; /* waiters watching the word */
    orv_uint32_t unused;
    int kind; /* where the C library keeps a mutex's kind */
};
constexpr int kSpinMutexKind = 0x4f52564c; /* no kind bits the C library uses */
static_assert(offsetof(pthread_mutex_t, __data.__kind) == offsetof(orv_posix_spin_mutex, kind));
static_assert(sizeof(orv_posix_spin_mutex) <= sizeof(orv_sys_mutex_t));
static_assert(std::atomic<orv_uint32_t>::is_always_lock_free);

/* Some microseconds of watching (a pause is about 25 ns on the machine
 * measured): longer than most holds of the lock, shorter than a sleep and
 * a wake-up. */
constexpr int kSpinMutexSpins = 200;

orv_posix_spin_mutex *as_spin_mutex(orv_sys_mutex_t *m) { return (orv_posix_spin_mutex *)m->opaque; }

bool is_spin_mutex(orv_sys_mutex_t *m) { return as_spin_mutex(m)->kind == kSpinMutexKind; }

orv_posix_spin_mutex *spin_mutex_of(orv_sys_mutex_t *m) { return is_spin_mutex(m) ? as_spin_mutex(m) : nullptr; }

bool spin_mutex_try(orv_posix_spin_mutex *sm)
{
    orv_uint32_t v = sm->word.load(std::memory_order_relaxed);
    while (!(v & kHeld))
        if (sm->word.compare_exchange_weak(v, v | kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    return false;
}

/* The waiting part of a lock (its first exchange found the lock held). */
[[gnu::noinline]] int spin_mutex_lock_wait(orv_posix_spin_mutex *sm)
{
    sm->spinners.fetch_add(1, std::memory_order_seq_cst);
    for (int i = 0; i < kSpinMutexSpins; i++) {
        orv_sys_cpu_relax();
        if (spin_mutex_try(sm)) {
            sm->spinners.fetch_sub(1, std::memory_order_seq_cst);
            return 0;
        }
    }
    sm->sleepers.fetch_add(1, std::memory_order_seq_cst);
    sm->spinners.fetch_sub(1, std::memory_order_seq_cst);
    orv_uint32_t v = sm->word.load(std::memory_order_seq_cst);
    for (;;) {
        if (!(v & kHeld)) {
            /* Taken by a sleeper: the mark was for it (or for nobody). */
            if (sm->word.compare_exchange_weak(v, kHeld, std::memory_order_seq_cst))
                break;
        } else if (v & kWaking) {
            /* Not to sleep unseen: the holder's release wakes again. */
            if (sm->word.compare_exchange_weak(v, kHeld, std::memory_order_seq_cst))
                v = kHeld;
        } else {
            orv_posix_handoff_sleeps.fetch_add(1, std::memory_order_relaxed);
            syscall(SYS_futex, &sm->word, FUTEX_WAIT_PRIVATE, kHeld, nullptr, nullptr, 0);
            v = sm->word.load(std::memory_order_seq_cst);
        }
    }
    sm->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return 0;
}

inline int spin_mutex_lock(orv_posix_spin_mutex *sm)
{
    if (!(sm->word.fetch_or(kHeld, std::memory_order_acquire) & kHeld))
        return 0;
    return spin_mutex_lock_wait(sm);
}

/* Marks the word and wakes one sleeper, unless a wake-up stands. */
[[gnu::noinline]] int spin_mutex_wake(orv_posix_spin_mutex *sm)
{
    orv_uint32_t v = sm->word.load(std::memory_order_seq_cst);
    do {
        if (v & kWaking)
            return 0;
    } while (!sm->word.compare_exchange_weak(v, v | kWaking, std::memory_order_seq_cst));
    syscall(SYS_futex, &sm->word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    return 0;
}

/* The counts are read after the free word is stored, all sequentially
 * consistent: a spinner that gave up and found the word still held has
 * its count moved to the sleepers before that try, so a release after
 * it sees it asleep-bound, not spinning. */
inline int spin_mutex_unlock(orv_posix_spin_mutex *sm)
{
    /* The holder's bit is set: taking it away is one exchange-and-add,
     * where clearing it by mask is a compare-and-swap loop. A release of
     * a free lock (a caller's fault, as with any mutex) puts the bit back;
     * a thread changing the word in between may see it borrowed from. */
    const orv_uint32_t was = sm->word.fetch_sub(kHeld, std::memory_order_seq_cst);
    if (__builtin_expect(!(was & kHeld), 0)) {
        sm->word.fetch_add(kHeld, std::memory_order_seq_cst);
        return 0;
    }
    if (!(was & kWaking) && sm->sleepers.load(std::memory_order_seq_cst) != 0 &&
        sm->spinners.load(std::memory_order_seq_cst) == 0)
        return spin_mutex_wake(sm);
    return 0;
}

}  // namespace

/* Names serve only a platform that checks lock order. */
orv_status_t _orv_sys_mutex_init(orv_sys_mutex_t *mutex, const char *)
{
    return pthread_mutex_init(orv_posix_mutex(mutex), nullptr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t _orv_sys_mutex_init_flag(orv_sys_mutex_t *mutex, const char *, int flag)
{
    if (flag & ORV_SYS_MUTEX_FLAG_HANDOFF) {
        memset(mutex->opaque, 0, sizeof(mutex->opaque));
        ((orv_posix_spin_mutex *)mutex->opaque)->kind = kSpinMutexKind;
        return ORV_OK;
    }
    return orv_pthread_v7_mutex_init(orv_posix_mutex(mutex), flag);
}

void orv_sys_mutex_name_static(orv_sys_mutex_t *, const char *) {}

orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex)
{
    if (orv_posix_spin_mutex *sm = spin_mutex_of(mutex)) {
        if (sm->word.load(std::memory_order_relaxed) & kHeld)
            return ORV_E_BUSY;
        sm->kind = 0;
        return ORV_OK;
    }
    return orv_pthread_v7_mutex_destroy(orv_posix_mutex(mutex));
}

/* The hand-off kind costs the ordinary one a compare on the word the C
 * library reads first; an ordinary lock tries first, so that a busy one
 * is counted (orv_posix_lock_waits). */
int _orv_sys_mutex_lock_result(orv_sys_mutex_t *mutex, const char *, int)
{
    if (__builtin_expect(is_spin_mutex(mutex), 0))
        return spin_mutex_lock(as_spin_mutex(mutex));
    if (__builtin_expect(pthread_mutex_trylock(orv_posix_mutex(mutex)) == 0, 1))
        return 0;
    orv_posix_count_busy(mutex);
    return pthread_mutex_lock(orv_posix_mutex(mutex));
}

int _orv_sys_mutex_unlock_result(orv_sys_mutex_t *mutex, const char *, int)
{
    if (__builtin_expect(is_spin_mutex(mutex), 0))
        return spin_mutex_unlock(as_spin_mutex(mutex));
    return pthread_mutex_unlock(orv_posix_mutex(mutex));
}

/* A refusal other than EBUSY gives 0 too: the lock that follows reports
 * it as a failed lock. */
static int orv_posix_trylock(pthread_mutex_t *mutex, const char *, int)
{
    return pthread_mutex_trylock(mutex) == 0;
}

int _orv_sys_mutex_trylock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    if (orv_posix_spin_mutex *sm = spin_mutex_of(mutex))
        return !(sm->word.fetch_or(kHeld, std::memory_order_acquire) & kHeld);
    return orv_posix_trylock(orv_posix_mutex(mutex), file, line);
}

int _orv_sys_spinlock_trylock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    return orv_posix_trylock(orv_posix_spin(spin), file, line);
}

int _orv_sys_spinlock_lock_first(orv_sys_spinlock_t *spin, const char *file, int line)
{
    return orv_posix_trylock(orv_posix_spin(spin), file, line);
}

orv_status_t _orv_sys_spinlock_init(orv_sys_spinlock_t *spin, const char *)
{
    return orv_pthread_v7_mutex_init(orv_posix_spin(spin), 0);
}

orv_status_t orv_sys_spinlock_destroy(orv_sys_spinlock_t *spin)
{
    return orv_pthread_v7_mutex_destroy(orv_posix_spin(spin));
}

int _orv_sys_spinlock_lock_result(orv_sys_spinlock_t *spin, const char *, int)
{
    return pthread_mutex_lock(orv_posix_spin(spin));
}

int _orv_sys_spinlock_unlock_result(orv_sys_spinlock_t *spin, const char *, int)
{
    return pthread_mutex_unlock(orv_posix_spin(spin));
}

orv_status_t _orv_sys_cond_init(orv_sys_cond_t *cond, const char *)
{
    return orv_pthread_v7_cond_init(orv_posix_cond(cond));
}

orv_status_t orv_sys_cond_destroy(orv_sys_cond_t *cond) { return orv_pthread_v7_cond_destroy(orv_posix_cond(cond)); }

int _orv_sys_cond_wait_result(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex, const char *file, int line)
{
    if (is_spin_mutex(mutex))
        orv_posix_lock_op_failed("pthread_cond_wait on a hand-off mutex", file, line, EINVAL);
    orv_posix_cond_waits.fetch_add(1, std::memory_order_relaxed);
    return pthread_cond_wait(orv_posix_cond(cond), orv_posix_mutex(mutex));
}

int _orv_sys_cond_signal_result(orv_sys_cond_t *cond, const char *, int)
{
    return pthread_cond_signal(orv_posix_cond(cond));
}

int _orv_sys_cond_broadcast_result(orv_sys_cond_t *cond, const char *, int)
{
    return pthread_cond_broadcast(orv_posix_cond(cond));
}

orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void))
{
    return pthread_once(orv_posix_once(once), proc) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_thread_id_t orv_sys_thread_self_id(void)
{
    return (orv_thread_id_t)pthread_self();
}

void _orv_sys_thread_yield(const char *file, int line)
{
    int ret = sched_yield();
    if (ret != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sys_thread_yield: got _ret=%d errno=%d at %s:%d\n", ret, errno,
                file, line);
}

void orv_sys_thread_yield(void) { _orv_sys_thread_yield(ORV_FILE_LINE); }

void __orv_sys_thread_yield_drop_prio(void) { _orv_sys_thread_yield(ORV_FILE_LINE); }
