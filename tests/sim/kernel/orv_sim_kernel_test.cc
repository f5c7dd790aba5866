/* The kernel stand-in's own behaviour where the kernel layer's tests do not
 * reach it: timed sleeps on the manual clock, completions, reader/writer
 * semaphores, interruptible sleeps, pids and privilege, the record of
 * the blocks it gave, the caches' counts and the pools' reserves. */
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_sim_kernel_test {

using SimKernel = KernelLayer;
using SimKernelDeathTest = KernelLayer;

TEST_F(SimKernel, TimedSleepsOnTheManualClock)
{
    orv_sim_clock_manual(true, true); /* a timed sleep moves the clock to its end */
    unsigned long start = jiffies;
    wait_queue_head_t q;
    init_waitqueue_head(&q);
    EXPECT_EQ(interruptible_sleep_on_timeout(&q, 5), 0);
    EXPECT_EQ(jiffies - start, 5u);
    EXPECT_EQ(schedule_timeout_uninterruptible(3), 0);
    EXPECT_EQ(jiffies - start, 8u);

    orv_sim_clock_manual(true, false); /* only the test moves it */
    struct completion done;
    init_completion(&done);
    std::atomic<unsigned long> left{99};
    std::thread waiter([&] { left = wait_for_completion_timeout(&done, 10); });
    orv_sim_clock_advance(4);
    complete(&done);
    waiter.join();
    EXPECT_GE(left.load(), 1u);
    EXPECT_LE(left.load(), 10u);
    std::thread late([&] { left = wait_for_completion_timeout(&done, 10); });
    while (left.load() != 0) {
        orv_sim_clock_advance(1);
        std::this_thread::yield();
    }
    late.join();
}

/* A test that sees a sleep in the record and then wakes the sleeper or moves
 * the clock must end that sleep; and going to sleep forgets a wake-up that
 * came before prepare_to_wait, as the kernel does. */
TEST_F(SimKernel, ASleepInTheRecordEndsOnTheNextWakeUpOrClockStep)
{
    orv_sim_clock_manual(true, false);
    wait_queue_head_t q;
    init_waitqueue_head(&q);
    struct {
        bool on_queue_entry; /* prepare_to_wait + schedule_timeout, else sleep_on */
        bool by_wake;        /* else the clock reaches the end */
    } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (auto &c : cases) {
        orv_sim_sleep_record_clear();
        std::atomic<long> left{-1};
        std::thread sleeper([&] {
            strncpy(current->comm, "sim_sleeper", sizeof(current->comm) - 1);
            if (c.on_queue_entry) {
                wake_up_process(current); /* stale: must not end the sleep */
                DEFINE_WAIT(wait);
                prepare_to_wait(&q, &wait, TASK_INTERRUPTIBLE);
                left = schedule_timeout(HZ);
                finish_wait(&q, &wait);
            } else {
                left = interruptible_sleep_on_timeout(&q, HZ);
            }
        });
        while (orv_sim_sleep_record("sim_sleeper").empty())
            std::this_thread::yield();
        if (c.by_wake)
            wake_up_interruptible(&q);
        else
            orv_sim_clock_advance(HZ);
        sleeper.join();
        EXPECT_EQ(left.load(), c.by_wake ? HZ : 0) << c.on_queue_entry << c.by_wake;
        EXPECT_EQ(orv_sim_sleep_record("sim_sleeper"), std::vector<long>{HZ});
    }
}

TEST_F(SimKernel, ReadersShareAndAWriterExcludes)
{
    struct rw_semaphore sem;
    init_rwsem(&sem);
    down_read(&sem);
    down_read(&sem);
    std::atomic<int> writing{0};
    std::thread writer([&] {
        down_write(&sem);
        writing = 1;
        up_write(&sem);
    });
    for (int i = 0; i < 100; i++)
        std::this_thread::yield();
    EXPECT_EQ(writing.load(), 0);
    up_read(&sem);
    up_read(&sem);
    writer.join();
    EXPECT_EQ(writing.load(), 1);
}

TEST_F(SimKernel, InterruptibleSleepsEndOnASignal)
{
    struct semaphore sem;
    sema_init(&sem, 0);
    struct mutex m;
    mutex_init(&m);
    mutex_lock(&m);
    std::atomic<struct task_struct *> task{nullptr};
    std::atomic<int> down_rc{1}, lock_rc{1};
    std::thread sleeper([&] {
        task = current;
        down_rc = down_interruptible(&sem);
        lock_rc = mutex_lock_interruptible(&m);
    });
    while (task.load() == nullptr)
        std::this_thread::yield();
    send_sig(SIGINT, task.load(), 0);
    sleeper.join();
    EXPECT_EQ(down_rc.load(), -EINTR);
    EXPECT_EQ(lock_rc.load(), -EINTR);
    EXPECT_EQ(down_trylock(&sem), 1); /* nothing was taken */
    mutex_unlock(&m);
}

/* Spin locks and mutexes exclude under contention, and every unlock hands
 * the lock on (a lost wake-up would hang a sleeper). */
TEST_F(SimKernel, LocksStressExcludeAndHandOver)
{
    constexpr int kThreads = 6, kRounds = 3000;
    spinlock_t spin;
    spin_lock_init(&spin);
    struct mutex m;
    mutex_init(&m);
    long spin_count = 0, mutex_count = 0; /* guarded by the locks alone */
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                spin_lock_bh(&spin);
                spin_count++;
                spin_unlock_bh(&spin);
                mutex_lock(&m);
                mutex_count++;
                if (i % 64 == 0)
                    std::this_thread::yield(); /* sleepers pile up behind the holder */
                mutex_unlock(&m);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(spin_count, (long)kThreads * kRounds);
    EXPECT_EQ(mutex_count, (long)kThreads * kRounds);
    EXPECT_FALSE(spin_is_locked(&spin));
    EXPECT_FALSE(mutex_is_locked(&m));
    EXPECT_EQ(mutex_trylock(&m), 1);
    EXPECT_EQ(mutex_trylock(&m), 0);
    mutex_unlock(&m);
}

/* A completion on its waiter's stack, completed by another task: the
 * waiter returns and reuses the memory (its next completion) only once the
 * complete is done with it. ThreadSanitizer sees a complete that reads it
 * after the waiter took the count; ASan may see it past its scope. */
TEST_F(SimKernel, OnStackCompletionsStressAreLeftByTheirCompleterBeforeTheirWaitersGoOn)
{
    constexpr int kRounds = 20000;
    std::atomic<struct completion *> next{nullptr};
    std::thread completer([&] {
        for (int i = 0; i < kRounds; i++) {
            struct completion *x;
            while ((x = next.exchange(nullptr)) == nullptr)
                std::this_thread::yield();
            complete(x);
        }
    });
    for (int i = 0; i < kRounds; i++) {
        struct completion done;
        init_completion(&done);
        next = &done;
        if (i % 2 == 0)
            wait_for_completion(&done);
        else
            EXPECT_NE(wait_for_completion_timeout(&done, 60 * HZ), 0ul) << i;
    }
    completer.join();
}

/* An up or a complete wakes one sleeper; one that leaves without the token
 * (a signal) wakes the next, so no token is left behind while a sleeper
 * sleeps. Every token posted is taken, by plain sleepers and by one that
 * signals keep interrupting, and every completion wakes one waiter. */
TEST_F(SimKernel, WakeUpsOfOneStressReachEveryToken)
{
    constexpr int kProducers = 3, kConsumers = 5, kPerProducer = 4000;
    constexpr int kTokens = kProducers * kPerProducer;
    struct semaphore sem;
    sema_init(&sem, 0);
    struct completion done;
    init_completion(&done);
    std::atomic<int> taken{0}, interrupted{0}, completed{0};
    std::atomic<struct task_struct *> nagged{nullptr};
    std::atomic<bool> stop_nagging{false};
    /* Takes tokens until all were taken; the stop tokens end the others. */
    auto take = [&](bool interruptible) {
        for (;;) {
            if (interruptible) {
                if (down_interruptible(&sem) != 0) {
                    interrupted++;
                    struct task_struct *t = current;
                    spin_lock(&t->sighand->siglock);
                    t->pending = 0;
                    recalc_sigpending();
                    spin_unlock(&t->sighand->siglock);
                    continue;
                }
            } else {
                down(&sem);
            }
            if (taken.fetch_add(1) >= kTokens)
                return;
        }
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; c++)
        threads.emplace_back(take, false);
    threads.emplace_back([&] {
        nagged = current;
        take(true);
    });
    for (int w = 0; w < kConsumers; w++)
        threads.emplace_back([&] {
            wait_for_completion(&done);
            completed++;
        });
    std::thread nagger([&] {
        while (nagged.load() == nullptr)
            std::this_thread::yield();
        while (!stop_nagging.load()) {
            send_sig(SIGINT, nagged.load(), 0);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
        producers.emplace_back([&] {
            for (int i = 0; i < kPerProducer; i++)
                up(&sem);
        });
    for (auto &t : producers)
        t.join();
    for (int c = 0; c < kConsumers + 1; c++)
        up(&sem); /* one stop token per consumer */
    for (int w = 0; w < kConsumers; w++)
        complete(&done);
    stop_nagging = true;
    nagger.join();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(taken.load(), kTokens + kConsumers + 1);
    EXPECT_EQ(completed.load(), kConsumers);
    EXPECT_EQ(down_trylock(&sem), 1);
    EXPECT_EQ(sem.waiters, 0);
    RecordProperty("interrupted", interrupted.load());
}

TEST_F(SimKernel, PidsAreReusedAndPrivilegeFollowsTheCredentials)
{
    int first = 0, second = 0;
    std::thread([&] { first = current->pid; }).join();
    std::thread([&] { second = current->pid; }).join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(orv_sim_find_task(first), nullptr);
    EXPECT_EQ(orv_sim_find_task(current->pid), current);
    std::thread([] {
        EXPECT_TRUE(capable(CAP_SYS_ADMIN));
        current->cred.cap_effective &= ~(1ull << CAP_SYS_ADMIN);
        EXPECT_FALSE(capable(CAP_SYS_ADMIN));
    }).join();
}

/* A wake-up takes every non-exclusive entry and one exclusive entry that
 * was asleep; the other exclusive sleeper stays asleep. */
TEST_F(SimKernel, AWakeUpTakesOneExclusiveSleeper)
{
    wait_queue_head_t q;
    init_waitqueue_head(&q);
    std::atomic<int> woke_exclusive{0}, woke_plain{0};
    auto sleeper = [&](bool exclusive, std::atomic<int> *woke) {
        DEFINE_WAIT(wait);
        if (exclusive)
            prepare_to_wait_exclusive(&q, &wait, TASK_UNINTERRUPTIBLE);
        else
            prepare_to_wait(&q, &wait, TASK_UNINTERRUPTIBLE);
        schedule(); /* returns on a wake-up only, even one before it sleeps */
        finish_wait(&q, &wait);
        (*woke)++;
    };
    std::thread a(sleeper, true, &woke_exclusive), b(sleeper, true, &woke_exclusive), c(sleeper, false, &woke_plain);
    while (orv_sim_waitqueue_entries(&q) != 3)
        std::this_thread::yield();
    wake_up(&q);
    while (woke_exclusive.load() + woke_plain.load() != 2)
        std::this_thread::yield();
    EXPECT_EQ(woke_exclusive.load(), 1);
    EXPECT_EQ(woke_plain.load(), 1);
    EXPECT_EQ(orv_sim_waitqueue_entries(&q), 1);
    wake_up_all(&q);
    a.join();
    b.join();
    c.join();
}

TEST_F(SimKernel, UserCopiesStopAtTheFirstUnmappedByte)
{
    auto *user = (char *)orv_sim_user_map(8);
    memcpy(user, "abcdefgh", 8);
    char kbuf[16];
    memset(kbuf, 'z', sizeof(kbuf));
    /* The part that faulted is zero-filled in the kernel copy. */
    EXPECT_EQ(copy_from_user(kbuf, user + 4, 12), 8u);
    EXPECT_EQ(memcmp(kbuf, "efgh\0\0\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(copy_to_user(user + 6, "XYZ", 3), 1u);
    EXPECT_EQ(memcmp(user, "abcdefXY", 8), 0);
    EXPECT_FALSE(access_ok(VERIFY_READ, (void *)(TASK_SIZE_MAX - 1), 2));
    EXPECT_TRUE(access_ok(VERIFY_READ, (void *)(TASK_SIZE_MAX - 1), 1));
    orv_sim_user_unmap(user);
}

/* Enough blocks of both kinds for the record to grow several times, freed
 * in an order apart from the allocations' (a free moves the entries after
 * it in the record): each is found as its own kind and keeps its bytes. */
TEST_F(SimKernel, BlocksOfBothKindsAreFreedInAnyOrder)
{
    std::vector<std::pair<unsigned char *, bool>> blocks;
    for (int i = 0; i < 5000; i++) {
        const bool v = i % 3 == 0;
        auto *p = (unsigned char *)(v ? vmalloc(24 + i % 40) : kmalloc(24 + i % 40, GFP_KERNEL));
        ASSERT_NE(p, nullptr);
        p[0] = (unsigned char)i;
        blocks.push_back({p, v});
    }
    /* 7919 is prime to the count: every block once, scattered. */
    for (size_t k = 0; k < blocks.size(); k++) {
        const size_t j = k * 7919 % blocks.size();
        EXPECT_EQ(blocks[j].first[0], (unsigned char)j);
        if (blocks[j].second)
            vfree(blocks[j].first);
        else
            kfree(blocks[j].first);
    }
}

/* Blocks taken on one thread and freed on another while the others take
 * and free theirs: the record is split by address, and each block is found
 * where its allocation put it, under the same shard's lock (ThreadSanitizer
 * sees a shard written under another's). */
TEST_F(SimKernel, BlocksStressFreedOnAnotherThreadAreFoundAsTheirKind)
{
    constexpr int kThreads = 4, kBlocks = 4000;
    struct block {
        void *p;
        bool from_vmalloc;
    };
    auto give_back = [](const block &b) { b.from_vmalloc ? vfree(b.p) : kfree(b.p); };
    std::vector<std::vector<block>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, &give_back, t] {
            for (int i = 0; i < kBlocks; i++) {
                const bool v = i % 5 == 0;
                const block b = {v ? vmalloc(16 + i % 64) : kmalloc(16 + i % 64, GFP_KERNEL), v};
                if (i % 7 == 0) /* one of its own, given back at once */
                    give_back(b);
                else
                    made[t].push_back(b);
            }
        });
    for (auto &t : threads)
        t.join();
    threads.clear();
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, &give_back, t] {
            for (const block &b : made[(t + 1) % kThreads])
                give_back(b);
        });
    for (auto &t : threads)
        t.join();
}

TEST_F(SimKernelDeathTest, AFreeOfTheOtherKindOrOfABlockNotGivenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vfree(kmalloc(32, GFP_KERNEL)), "vfree of a block it did not allocate");
    EXPECT_DEATH(kfree(vmalloc(32)), "kfree of a block it did not allocate");
    static char not_given[32];
    EXPECT_DEATH(kfree(not_given), "kfree of a block it did not allocate");
    EXPECT_DEATH(
        {
            void *p = kmalloc(32, GFP_KERNEL);
            kfree(p);
            kfree(p);
        },
        "kfree of a block it did not allocate");
}

/* A cache's objects in use are counted per thread: taken on some threads
 * and freed on others, they add up to none at the destroy, and one left
 * out is still found. */
void churn_cache(struct kmem_cache *cache, int keep)
{
    constexpr int kThreads = 4, kObjects = 500;
    std::vector<std::vector<void *>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, cache, t] {
            for (int i = 0; i < kObjects; i++)
                made[t].push_back(kmem_cache_alloc(cache, GFP_KERNEL));
        });
    for (auto &t : threads)
        t.join();
    threads.clear();
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, cache, keep, t] {
            std::vector<void *> &theirs = made[(t + 1) % kThreads];
            for (size_t i = t == 0 ? (size_t)keep : 0; i < theirs.size(); i++)
                kmem_cache_free(cache, theirs[i]);
        });
    for (auto &t : threads)
        t.join();
}

TEST_F(SimKernelDeathTest, ACacheDestroyedCountsTheObjectsOfEveryThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct kmem_cache *cache = kmem_cache_create("churned", 48, 0, 0, nullptr);
    ASSERT_NE(cache, nullptr);
    churn_cache(cache, 0);
    kmem_cache_destroy(cache);
    EXPECT_DEATH(
        {
            struct kmem_cache *c = kmem_cache_create("churned-one-left", 48, 0, 0, nullptr);
            churn_cache(c, 1);
            kmem_cache_destroy(c);
        },
        "cache churned-one-left destroyed with 1 objects in use");
}

/* A pool's reserve spent while the slab fails is filled again by the
 * frees, and no further; a free to a spent reserve wakes a waiter. */
TEST_F(SimKernel, APoolsReserveSpentIsFilledAgainByItsFreesAndWakesAWaiter)
{
    constexpr int kReserve = 8;
    struct kmem_cache *cache = kmem_cache_create("reserve", 64, 0, 0, nullptr);
    ASSERT_NE(cache, nullptr);
    mempool_t *pool = mempool_create(kReserve, mempool_alloc_slab, mempool_free_slab, cache);
    ASSERT_NE(pool, nullptr);
    /* With the reserve full a free goes to the slab: the first round below
     * finds the reserve no larger. */
    void *extra = mempool_alloc(pool, GFP_KERNEL);
    ASSERT_NE(extra, nullptr);
    mempool_free(extra, pool);
    orv_sim_kernel.slab_alloc_fail = -1;
    std::vector<void *> spent;
    for (int round = 0; round < 3; round++) {
        for (void *e : spent)
            mempool_free(e, pool);
        spent.clear();
        for (int i = 0; i < kReserve; i++) {
            spent.push_back(mempool_alloc(pool, GFP_ATOMIC));
            ASSERT_NE(spent.back(), nullptr) << round << " " << i;
        }
        EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr) << round;
    }
    std::atomic<void *> got{nullptr};
    std::thread waiter([&] { got = mempool_alloc(pool, GFP_KERNEL); });
    mempool_free(spent.back(), pool); /* to the reserve, and to the waiter */
    waiter.join();
    EXPECT_EQ(got.load(), spent.back());
    for (void *e : spent)
        mempool_free(e, pool);
    orv_sim_kernel.slab_alloc_fail = 0;
    mempool_destroy(pool);
    kmem_cache_destroy(cache);
}

} // namespace orv_sim_kernel_test
