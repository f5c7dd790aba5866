/*
 * The real host: threads, the monotonic clock and the system's locks, for
 * running the simulation platform's code outside the simulation.
 */
#include "sim/core/orv_sim_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <errno.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Each host operation is mapped onto a standard thread, mutex, condition variable, clock, heap or
// futex call, and the table at the end gathers them for callers, who reach it through the
// current-host pointer. Tasks get a numeric id when they first ask for one, and each lock stores
// its holder's id beside the mutex. Lock, trylock, unlock and the condition wait keep that id in
// step with the mutex, so misuse can be reported with the caller's file and line before the
// process aborts.
struct orv_sim_host_task_s {
    std::thread thread;
};

struct orv_sim_host_lock_s {
    std::mutex mutex;
    // 0 while nobody holds the lock; otherwise written only by the task that has the mutex.
    // Relaxed order is enough for the holder checks: a task compares it with its own id, which no
    // other task ever stores.
    std::atomic<uint64_t> owner{0};
    const char *name;
};

/* A plain condition on the lock's own mutex: a wait adopts the mutex the
 * caller holds (no second, internal mutex as a condition on any lock has). */
struct orv_sim_host_cond_s {
    std::condition_variable cond;
};

namespace {

// Starts at 1 because 0 means "no id yet" in self_id and "not held" in a lock's owner.
std::atomic<uint64_t> next_task_id{1};
thread_local uint64_t self_id;

[[noreturn]] void real_fault(const char *what, const orv_sim_host_lock_t *lock, const char *file, int line)
{
    std::fprintf(stderr, "host: %s (lock %s) at %s:%d\n", what, lock->name ? lock->name : "?", file ? file : "?",
                 line);
    std::abort();
}

uint64_t real_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t real_wall_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void real_sleep_until(uint64_t deadline_ns)
{
    // The clock is read again after each sleep, so an early return sleeps only the rest: at 1000
    // with deadline 1500 it asks for 500 ns. A deadline already past returns at once.
    for (uint64_t now = real_now_ns(); now < deadline_ns; now = real_now_ns())
        std::this_thread::sleep_for(std::chrono::nanoseconds(deadline_ns - now));
}

uint64_t real_task_self()
{
    if (self_id == 0)
        self_id = next_task_id.fetch_add(1);
    return self_id;
}

orv_sim_host_task_t *real_task_start(orv_sim_host_task_fn_t fn, void *arg, const char *, size_t)
{
    auto *task = new (std::nothrow) orv_sim_host_task_s;
    if (task == nullptr)
        return nullptr;
    task->thread = std::thread([fn, arg] { fn(arg); });
    return task;
}

void real_task_join(orv_sim_host_task_t *task)
{
    // The join must come first: destroying a std::thread that is still joinable terminates the
    // process.
    task->thread.join();
    delete task;
}

void real_task_detach(orv_sim_host_task_t *task)
{
    // The record goes at once, even if the thread still runs; the thread has its own copies of fn
    // and arg and never reads the record.
    task->thread.detach();
    delete task;
}

void real_yield() { std::this_thread::yield(); }

orv_sim_host_lock_t *real_lock_create(const char *name)
{
    auto *lock = new (std::nothrow) orv_sim_host_lock_s;
    if (lock != nullptr)
        lock->name = name;
    return lock;
}

void real_lock_destroy(orv_sim_host_lock_t *lock)
{
    if (lock->owner.load() != 0)
        real_fault("destroying a held lock", lock, nullptr, 0);
    delete lock;
}

void real_lock(orv_sim_host_lock_t *lock, const char *file, int line)
{
    // Tested before the mutex is touched, since a std::mutex locked again by its holder is
    // undefined behaviour and would usually hang with no report.
    if (lock->owner.load(std::memory_order_relaxed) == real_task_self())
        real_fault("lock taken again by its holder", lock, file, line);
    lock->mutex.lock();
    lock->owner.store(real_task_self(), std::memory_order_relaxed);
}

bool real_trylock(orv_sim_host_lock_t *lock, const char *, int)
{
    if (!lock->mutex.try_lock())
        return false;
    lock->owner.store(real_task_self(), std::memory_order_relaxed);
    return true;
}

void real_unlock(orv_sim_host_lock_t *lock, const char *file, int line)
{
    if (lock->owner.load(std::memory_order_relaxed) != real_task_self())
        real_fault("unlock by a task that does not hold the lock", lock, file, line);
    // Cleared while the mutex is still held. After the unlock another task may already have stored
    // its id, and a late 0 would make that task's own unlock fault.
    lock->owner.store(0, std::memory_order_relaxed);
    lock->mutex.unlock();
}

orv_sim_host_cond_t *real_cond_create(const char *) { return new (std::nothrow) orv_sim_host_cond_s; }

void real_cond_destroy(orv_sim_host_cond_t *cond) { delete cond; }

bool real_cond_wait_until(orv_sim_host_cond_t *cond, orv_sim_host_lock_t *lock, uint64_t deadline_ns,
                          const char *file, int line)
{
    if (lock->owner.load(std::memory_order_relaxed) != real_task_self())
        real_fault("condition wait without the lock", lock, file, line);
    // The wait lets go of the mutex, so the owner is cleared first and set again once the wait has
    // it back.
    lock->owner.store(0, std::memory_order_relaxed);
    bool woken = true;
    std::unique_lock<std::mutex> held(lock->mutex, std::adopt_lock);
    if (deadline_ns == 0) {
        cond->cond.wait(held);
    } else {
        // Steady clock, as in real_now_ns, so callers can form deadlines as now_ns() plus a span.
        auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
        woken = cond->cond.wait_until(held, deadline) == std::cv_status::no_timeout;
    }
    // Gives up the guard without unlocking, so the caller still holds the mutex on return.
    held.release();
    lock->owner.store(real_task_self(), std::memory_order_relaxed);
    return woken;
}

void real_cond_signal(orv_sim_host_cond_t *cond) { cond->cond.notify_one(); }

void real_cond_broadcast(orv_sim_host_cond_t *cond) { cond->cond.notify_all(); }

uint64_t real_random(const char *)
{
    // One generator per thread, so draws need no lock; the stream name plays no part.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return gen();
}

void real_note(const char *, uint64_t, uint64_t) {}

void real_task_local(void *, const void *, size_t) {}

void *real_mem_alloc(size_t size, size_t align)
{
    if (size == 0)
        size = 1;
    if (align <= alignof(std::max_align_t))
        return std::malloc(size);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) & ~63
    // = 128.
    return std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
}

void *real_mem_alloc_zero(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void real_mem_free(void *block) { std::free(block); }

void real_mem_info(uint64_t *total, uint64_t *free)
{
    const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    *total = (uint64_t)sysconf(_SC_PHYS_PAGES) * page;
    *free = (uint64_t)sysconf(_SC_AVPHYS_PAGES) * page;
}

} // namespace

namespace {

/* A futex: one system call to sleep and one to wake, where a lock and
 * condition take two or three on each side. The clock is the monotonic
 * one, the futex's absolute time. */
bool real_word_wait(int *word, int expected, uint64_t deadline_ns)
{
    // Split into seconds and the remainder: 2500000000 becomes 2 s and 500000000 ns.
    struct timespec at = {(time_t)(deadline_ns / 1000000000), (long)(deadline_ns % 1000000000)};
    // Only a timeout gives false. A word that no longer equals expected, or a signal, also ends
    // the call with an error but counts as an early return.
    return syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline_ns != 0 ? &at : nullptr, nullptr,
                   FUTEX_BITSET_MATCH_ANY) == 0 ||
           errno != ETIMEDOUT;
}

void real_word_wake(int *word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

/* The C library reads it from the thread's restartable-sequence area,
 * where the kernel keeps it: no system call. */
int real_processor(void) { return sched_getcpu(); }

} // namespace

// Filled by position, so the order must follow the struct's fields; swapping two of the same type,
// such as signal and broadcast, would still compile.
const orv_sim_host_ops_t orv_sim_host_real = {
    "real",
    real_now_ns,
    real_wall_ns,
    real_sleep_until,
    real_task_start,
    real_task_join,
    real_task_detach,
    real_task_self,
    real_yield,
    real_lock_create,
    real_lock_destroy,
    real_lock,
    real_trylock,
    real_unlock,
    real_cond_create,
    real_cond_destroy,
    real_cond_wait_until,
    real_cond_signal,
    real_cond_broadcast,
    real_random,
    real_note,
    real_task_local,
    real_mem_alloc,
    real_mem_alloc_zero,
    real_mem_free,
    real_mem_info,
    real_word_wait,
    real_word_wake,
    real_processor,
};

std::atomic<const orv_sim_host_ops_t *> orv_sim_current_host{&orv_sim_host_real};

// Release pairs with the acquire load in orv_sim_host(): a task that sees the new pointer also
// sees the table's contents written before it.
void orv_sim_host_set(const orv_sim_host_ops_t *ops) { orv_sim_current_host.store(ops, std::memory_order_release); }
