/* The credentials table's read-write lock (see the header). */
#include "sec/ucreds/orv_sec_ucreds_lock.h"

#include "common/orv_sys_thread.h"

orv_status_t orv_sec_ucreds_lock_init(orv_sec_ucreds_lock_t *lock)
{
    for (auto &s : lock->slots)
        s.readers.store(0, std::memory_order_relaxed);
    lock->writer.store(0, std::memory_order_relaxed);
    return orv_mutex_init(&lock->writer_mutex);
}

void orv_sec_ucreds_lock_destroy(orv_sec_ucreds_lock_t *lock) { orv_mutex_destroy(&lock->writer_mutex); }

orv_uint32_t orv_sec_ucreds_read_lock_slow(orv_sec_ucreds_lock_t *lock, orv_uint32_t slot)
{
    std::atomic<orv_uint32_t> &readers = lock->slots[slot].readers;
    for (;;) {
        // The count is given back before waiting: a writer waits for this counter to reach 0 while
        // the reader waits for the writer's flag, so keeping it would stall both.
        readers.fetch_sub(1, std::memory_order_release);
        while (lock->writer.load(std::memory_order_acquire) != 0)
            orv_sys_thread_yield();
        // Another writer may raise the flag between the wait and this increment, so the flag is
        // read again and a nonzero value sends the reader round the loop.
        readers.fetch_add(1, std::memory_order_seq_cst);
        if (lock->writer.load(std::memory_order_seq_cst) == 0)
            return slot;
    }
}

void orv_sec_ucreds_write_lock(orv_sec_ucreds_lock_t *lock)
{
    orv_mutex_lock(&lock->writer_mutex);
    lock->writer.store(1, std::memory_order_seq_cst);
    for (auto &s : lock->slots)
        while (s.readers.load(std::memory_order_seq_cst) != 0)
            orv_sys_thread_yield();
}

void orv_sec_ucreds_write_unlock(orv_sec_ucreds_lock_t *lock)
{
    // The flag falls before the mutex is released; in the other order this store could wipe out
    // the flag the next writer has just raised.
    lock->writer.store(0, std::memory_order_release);
    orv_mutex_unlock(&lock->writer_mutex);
}
