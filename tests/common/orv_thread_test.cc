/*
 * Exercises the thread layer with real threads: reader/writer locks, barriers, spinlocks, thread
 * slots, data keys, once-calls, thread groups and thread creation. Tests that depend on a thread
 * being blocked don't sleep; they poll the lock's or barrier's own counters through wait_until,
 * then take the step under test. Threads report back through atomics or through plain variables
 * read after a join. The layer's started state and the slot release hook are shared by the whole
 * process, so a test that changes either puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_thread.h"
#include "common/orv_thread_slot.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tsan.h"

namespace {

/* Polls (without asserting on time) until pred holds. */
template <typename Pred> void wait_until(Pred pred)
{
    // There is no time limit: a state that is never reached shows up as a hanging test, not as a
    // failed check.
    while (!pred())
        std::this_thread::yield();
}

TEST(RwLock, WaitingWriterBlocksNewReaders)
{
    orv_rwlock_t rw;
    ASSERT_EQ(orv_rwlock_init(&rw), ORV_OK);
    orv_rwlock_read_lock(&rw);

    // Each thread stamps itself with ++order while holding the lock, so the stamps give the order
    // in which the lock was granted.
    std::atomic<int> order{0};
    std::atomic<int> writer_at{0}, reader_at{0};
    std::thread writer([&] {
        orv_rwlock_write_lock(&rw);
        writer_at = ++order;
        orv_rwlock_write_unlock(&rw);
    });
    // The reader may start only once the writer is counted as waiting. Started earlier, it could
    // share the lock with this thread and stamp itself first. The counter is read under the lock's
    // internal mutex because the writer changes it concurrently.
    wait_until([&] {
        orv_sys_mutex_lock(&rw.sys_rwlock.mutex);
        int w = rw.sys_rwlock.writers_waiting;
        orv_sys_mutex_unlock(&rw.sys_rwlock.mutex);
        return w == 1;
    });
    std::thread reader([&] {
        orv_rwlock_read_lock(&rw);
        reader_at = ++order;
        orv_rwlock_read_unlock(&rw);
    });
    wait_until([&] {
        orv_sys_mutex_lock(&rw.sys_rwlock.mutex);
        int r = rw.sys_rwlock.readers_waiting;
        orv_sys_mutex_unlock(&rw.sys_rwlock.mutex);
        return r == 1;
    });
    /* Both wait: the new reader queued behind the writer although only a
     * reader holds the lock. */
    EXPECT_EQ(order.load(), 0);
    // Releasing the only hold lets the queued writer in first (stamp 1), and its unlock then
    // admits the reader (stamp 2).
    orv_rwlock_read_unlock(&rw);
    writer.join();
    reader.join();
    EXPECT_EQ(writer_at.load(), 1);
    EXPECT_EQ(reader_at.load(), 2);
    orv_rwlock_destroy(&rw);
}

TEST(RwLock, DestroyWhileHeldGivesBusyAndLeavesLockUsable)
{
    orv_generic_rwlock_t rw;
    ASSERT_EQ(orv_generic_rwlock_init(&rw), ORV_OK);
    orv_generic_rwlock_read_lock(&rw);
    // A refused destroy must leave the state intact: the unlock that follows, a write lock and the
    // last destroy all still have to work on the same object.
    EXPECT_EQ(orv_generic_rwlock_destroy(&rw), ORV_E_BUSY);
    orv_generic_rwlock_read_unlock(&rw);
    orv_generic_rwlock_write_lock(&rw);
    EXPECT_EQ(orv_generic_rwlock_destroy(&rw), ORV_E_BUSY);
    orv_generic_rwlock_write_unlock(&rw);
    EXPECT_EQ(orv_generic_rwlock_destroy(&rw), ORV_OK);
}

TEST(Barrier, CreateRejectsNonPositiveCounts)
{
    orv_barrier_t b;
    for (int count : {0, -1, -100})
        EXPECT_EQ(orv_barrier_create(count, &b), ORV_E_INVAL) << count;
    // With a count of 1 each caller completes the cycle alone, so three syncs in a row return
    // without blocking.
    ASSERT_EQ(orv_barrier_create(1, &b), ORV_OK);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(orv_barrier_sync(&b), ORV_OK);
    orv_barrier_destroy(&b);
}

TEST(Barrier, CyclesRepeatWithThreeThreads)
{
    orv_barrier_t b;
    ASSERT_EQ(orv_barrier_create(3, &b), ORV_OK);
    // One counter per cycle. With a single shared counter, a fast thread could enter the next
    // cycle and raise it before a slower one had checked its value.
    std::atomic<int> arrived[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++) {
        threads.emplace_back([&] {
            for (int cycle = 0; cycle < 4; cycle++) {
                arrived[cycle]++;
                EXPECT_EQ(orv_barrier_sync(&b), ORV_OK);
                /* Nobody leaves a cycle before all three arrived. */
                EXPECT_EQ(arrived[cycle].load(), 3);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    orv_barrier_destroy(&b);
}

TEST(Barrier, CancelWakesWaitersAndStaysCancelled)
{
    orv_barrier_t b;
    ASSERT_EQ(orv_barrier_create(3, &b), ORV_OK);
    // Both start as ORV_OK, so a waiter that came back without the cancelled status would fail the
    // checks below.
    std::atomic<orv_status_t> results[2] = {ORV_OK, ORV_OK};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; i++)
        waiters.emplace_back([&, i] { results[i] = orv_barrier_sync(&b); });
    // Waits until both threads are counted inside the barrier, one short of the three needed, so
    // the cancel has to wake blocked waiters and not just turn away late arrivals.
    wait_until([&] {
        orv_mutex_lock(&b.lock);
        int cur = b.cur;
        orv_mutex_unlock(&b.lock);
        return cur == 2;
    });
    orv_barrier_cancel(&b);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(results[0].load(), ORV_E_BARRIER_CANCELLED);
    EXPECT_EQ(results[1].load(), ORV_E_BARRIER_CANCELLED);
    // A sync after the cancel returns the same status at once instead of waiting for two more
    // threads.
    EXPECT_EQ(orv_barrier_sync(&b), ORV_E_BARRIER_CANCELLED);
    orv_barrier_destroy(&b);
}

TEST(ThreadLayer, CreateFunctionsBeforeStartGiveNotInitted)
{
    orv_threads_shutdown();
    orv_mutex_t m;
    orv_spinlock_t s;
    orv_cond_t c;
    orv_rwlock_t rw;
    orv_thread_group_t g;
    orv_barrier_t b;
    EXPECT_EQ(orv_mutex_init(&m), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_spinlock_init(&s), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_cond_init(&c), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_rwlock_init(&rw), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_thread_group_init(&g), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_barrier_create(2, &b), ORV_E_NOT_INITTED);
    // The create above was refused, so b holds nothing usable; the sync must answer from the
    // layer's state alone.
    EXPECT_EQ(orv_barrier_sync(&b), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_thread_create("t", [](orv_thread_arg_t) {}, nullptr, nullptr), ORV_E_NOT_INITTED);
    /* The spinlock destroy acts in any state: on a held lock it reaches
     * the platform and reports the refusal; released, it destroys. */
    orv_threads_init();
    ORV_TEST_SKIP_UNDER_TSAN("a held lock destroyed on purpose is the runtime's report (and it then destroys it)");
    ASSERT_EQ(orv_spinlock_init(&s), ORV_OK);
    // The layer is stopped again after the init, so the lock, unlock and both destroys below run
    // while it is down.
    orv_threads_shutdown();
    orv_spinlock_lock(&s);
    std::string out;
    {
        orv_test_log_capture cap; /* printed lines in either build */
        orv_spinlock_destroy(&s); /* held: reported, not destroyed */
        out = cap.out();
    }
    EXPECT_NE(out.find("destroying spinlock"), std::string::npos) << out;
    // The unlock works because the refused destroy left the lock held; the second destroy then
    // meets a free lock.
    orv_spinlock_unlock(&s);
    orv_spinlock_destroy(&s);
    orv_threads_init();
}

TEST(ThreadLayer, DoubleLockTakesLowerAddressFirstEitherWay)
{
    orv_spinlock_t locks[2];
    for (auto &l : locks)
        ASSERT_EQ(orv_spinlock_init(&l), ORV_OK);
    /* Two threads locking the pair in opposite argument order, many times:
     * by-address ordering means no deadlock. */
    std::thread a([&] {
        // If locks were taken in argument order, one thread could hold locks[0] and the other
        // locks[1], each waiting for the other; many rounds make that overlap likely.
        for (int i = 0; i < 20000; i++) {
            orv_spinlock_double_lock(&locks[0], &locks[1]);
            orv_spinlock_double_unlock(&locks[0], &locks[1]);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 20000; i++) {
            orv_spinlock_double_lock(&locks[1], &locks[0]);
            orv_spinlock_double_unlock(&locks[1], &locks[0]);
        }
    });
    a.join();
    b.join();
    for (auto &l : locks)
        orv_spinlock_destroy(&l);
}

/* A platform whose threads end without their system thread (the
 * simulation's tasks) gives a slot back early: the release hook runs once,
 * the slot is free for the next thread at once, and the system thread's own
 * end gives nothing back a second time. */
thread_local bool g_slot_releaser;
// Counts hook runs on threads that set g_slot_releaser. The hook is a plain function pointer and
// can capture nothing, so it works through globals, and the thread-local flag keeps other threads'
// releases out of the count.
std::atomic<int> g_releaser_calls{0};

TEST(ThreadSlot, ReleaseGivesTheSlotBackOnceBeforeTheThreadEnds)
{
    void (*prev)(int) = orv_thread_slot_release_hook.exchange([](int) {
        if (g_slot_releaser)
            g_releaser_calls++;
    });
    int slot = -1, after = 0, next = -1;
    std::atomic<bool> released{false}, claimed{false};
    std::thread t([&] {
        g_slot_releaser = true;
        slot = orv_thread_slot_self();
        orv_thread_slot_release();
        after = orv_thread_slot_self();
        released = true;
        released.notify_one();
        // Keeps this thread alive until the second one has claimed a slot, so the slot can only
        // have come free through the explicit release, not through thread exit.
        claimed.wait(false);
    });
    released.wait(false);
    std::thread u([&] { next = orv_thread_slot_self(); });
    u.join();
    claimed = true;
    claimed.notify_one();
    t.join();
    // The old hook goes back only after both joins, so a second release at the end of the first
    // thread would still have been counted.
    orv_thread_slot_release_hook.store(prev);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(after, -1);
    /* The lowest free slot: every one below the released slot was taken
     * when it was claimed. */
    EXPECT_LE(next, slot);
    EXPECT_GE(next, 0);
    EXPECT_EQ(g_releaser_calls.load(), 1);
}

TEST(ThreadLayer, DataKeysMapResults)
{
    orv_thread_data_key_t key;
    ASSERT_EQ(orv_thread_data_key_create(&key), ORV_OK);
    // A non-null start value shows that a failed lookup also writes null to the output.
    void *value = (void *)1;
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_E_NOT_FOUND);
    EXPECT_EQ(value, nullptr);
    int x;
    EXPECT_EQ(orv_thread_data_set(key, &x), ORV_OK);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_OK);
    EXPECT_EQ(value, &x);
    // The key was set on the main thread only, so another thread must find nothing under it.
    std::thread([&] {
        void *other = (void *)1;
        EXPECT_EQ(orv_thread_data_get(key, &other), ORV_E_NOT_FOUND);
    }).join();
    orv_thread_data_set(key, nullptr);
    orv_thread_data_key_delete(key);
}

TEST(ThreadLayer, OnceRunsOnce)
{
    // Static, because the callback is a captureless lambda and can reach runs only if it has
    // static storage.
    static orv_once_t once = ORV_ONCE_INIT;
    static int runs = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(orv_thread_once(&once, [] { runs++; }), ORV_OK);
    EXPECT_EQ(runs, 1);
}

// Shared by the four workers and the test. The lock and wake pair guards the wait for
// group.want_shutdown; ran is atomic because workers raise it without the lock.
struct group_worker {
    orv_thread_group_t group;
    orv_mutex_t lock;
    orv_cond_t wake;
    std::atomic<int> ran{0};
};

void group_worker_main(orv_thread_arg_t arg)
{
    auto *w = (group_worker *)arg;
    orv_thread_group_running(&w->group);
    w->ran++;
    orv_mutex_lock(&w->lock);
    // The flag is tested again after each wakeup, since a condition wait may return without a
    // signal.
    while (!w->group.want_shutdown)
        orv_cond_wait(&w->wake, &w->lock);
    orv_mutex_unlock(&w->lock);
    orv_thread_group_done(&w->group);
}

TEST(ThreadGroup, StartAndStopHandshake)
{
    group_worker w;
    ASSERT_EQ(orv_thread_group_init(&w.group), ORV_OK);
    ASSERT_EQ(orv_mutex_init(&w.lock), ORV_OK);
    ASSERT_EQ(orv_cond_init(&w.wake), ORV_OK);
    orv_uint32_t launched = orv_thread_create_launched_count.load();
    /* Threads an earlier test left running (a service kept for the
     * process) stay out of the counts: only these four must leave. */
    const auto alive = [] { return orv_thread_create_launched_count.load() - orv_thread_create_exited_count.load(); };
    const orv_uint32_t alive_before = alive();
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(orv_thread_create("worker", group_worker_main, &w, nullptr), ORV_OK);
        orv_thread_group_created(&w.group);
    }
    // Called after all four were counted as created, so it waits for four running reports. A
    // worker reports before it raises ran, which is why ran is checked only after wait_done.
    orv_thread_group_wait_running(&w.group);
    EXPECT_EQ(w.group.running, 4);
    EXPECT_EQ(orv_thread_create_launched_count.load() - launched, 4u);

    // The flag is set under the lock the workers hold while testing it. Otherwise a worker could
    // see it clear, miss the broadcast and then sleep for good.
    orv_mutex_lock(&w.lock);
    orv_thread_group_want_shutdown(&w.group);
    orv_mutex_unlock(&w.lock);
    orv_cond_broadcast(&w.wake);
    orv_thread_group_wait_done(&w.group);
    EXPECT_EQ(w.group.done, 4);
    EXPECT_EQ(w.ran.load(), 4);
    /* The threads still have to leave their roots before the counts agree. */
    wait_until([&] { return alive() <= alive_before; });
    orv_cond_destroy(&w.wake);
    orv_mutex_destroy(&w.lock);
    orv_thread_group_destroy(&w.group);
}

TEST(ThreadLayer, BadAttributeGivesFour)
{
    orv_thread_attr_t attr = {};
    // Marks the attribute as set up but carrying a failed init status; the create must turn that
    // into its own error code instead of starting a thread.
    attr.initted = 1;
    attr.init_status = ORV_E_SYSTEM;
    EXPECT_EQ(orv_thread_create("t", [](orv_thread_arg_t) {}, nullptr, &attr), ORV_E_BAD_THREAD_ATTR);
}

} // namespace
