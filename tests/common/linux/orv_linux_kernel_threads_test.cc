/* Kernel threads, once blocks, mutexes, conditions from semaphores, the
 * recursive lock, signal checks, page pinning and the errno table. */
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/linux/orv_linux_lock.h"
#include "common/orv_error.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_linux_kernel_threads_test {

using KernelThreads = KernelLayer;

template <typename Pred> void wait_until(Pred pred)
{
    while (!pred())
        std::this_thread::yield();
}

/* What a thread saw of itself. */
struct seen_by_thread {
    std::atomic<int> done{0};
    char comm[TASK_COMM_LEN];
    char daemon_name[64];
    int umask;
    int daemonized;
    struct task_struct *task;
};

void record_self(orv_thread_arg_t arg)
{
    auto *seen = (seen_by_thread *)arg;
    memcpy(seen->comm, current->comm, sizeof(seen->comm));
    memcpy(seen->daemon_name, current->daemon_name, sizeof(seen->daemon_name));
    seen->umask = current->fs->umask;
    seen->daemonized = current->daemonized;
    seen->task = current;
    seen->done = 1;
}

/* Threads launched and not yet counted out: the process's, so those of an
 * earlier test (one that ended without returning to its launcher) count
 * too; a case waits for its own by coming back to the figure it began at. */
orv_uint32_t threads_out(void)
{
    return orv_thread_create_launched_count.load() - orv_thread_create_exited_count.load();
}

void wait_exited(orv_uint32_t out_before)
{
    wait_until([out_before] { return threads_out() == out_before; });
}

TEST_F(KernelThreads, ThreadsRunWithTheirNameAndAFileCreationMaskOfZero)
{
    current->fs->umask = 022;
    struct {
        const char *name;
        bool daemonized;
        const char *comm;
    } cases[] = {
        {nullptr, true, "anonymous orv_t"},
        {"korvfs_dispatch", true, "korvfs_dispatch"},
        {nullptr, false, "anonymous orv_t"},
        {"korvfs_BGS", false, "korvfs_BGS"},
    };
    for (const auto &c : cases) {
        seen_by_thread seen;
        const orv_uint32_t out = threads_out();
        orv_status_t status = c.daemonized ? orv_sys_thread_create(c.name, record_self, &seen, nullptr)
                                           : orv_sys_thread_create_nondaemonized(c.name, record_self, &seen);
        ASSERT_EQ(status, ORV_OK);
        wait_until([&] { return seen.done.load() == 1; });
        wait_exited(out);
        EXPECT_STREQ(seen.comm, c.comm);
        EXPECT_EQ(seen.umask, 0);
        EXPECT_EQ(seen.daemonized, c.daemonized ? 1 : 0);
        if (c.daemonized) {
            EXPECT_STREQ(seen.daemon_name, c.name ? c.name : "anonymous orv_thread");
        }
    }
    EXPECT_EQ(current->fs->umask, 022);
}

/* A thread not daemonized starts on its creator's file-system context: its
 * mask of 0 is its own, not the creator's while it runs, and a mask the
 * creator sets meanwhile stays once it ends. */
TEST_F(KernelThreads, AThreadsMaskOfZeroIsNotItsCreatorsWhileItRuns)
{
    current->fs->umask = 022;
    struct held {
        std::atomic<int> running{0}, release{0};
        int umask = -1;
    } h;
    const orv_uint32_t out = threads_out();
    ASSERT_EQ(orv_sys_thread_create_nondaemonized(
                  "korvfs_BGS",
                  [](orv_thread_arg_t arg) {
                      auto *me = (held *)arg;
                      me->umask = current->fs->umask;
                      me->running = 1;
                      wait_until([me] { return me->release.load() == 1; });
                  },
                  &h),
              ORV_OK);
    wait_until([&] { return h.running.load() == 1; });
    EXPECT_EQ(current->fs->umask, 022);
    current->fs->umask = 077;
    h.release = 1;
    wait_exited(out);
    EXPECT_EQ(h.umask, 0);
    EXPECT_EQ(current->fs->umask, 077);
    current->fs->umask = 022;
}

TEST_F(KernelThreads, RefusedStartsRetryOnceAfterATick)
{
    orv_sim_clock_manual(true, true);
    struct {
        std::initializer_list<int> errors;
        orv_status_t status;
        unsigned long ticks;
    } cases[] = {
        {{-EAGAIN}, ORV_OK, 1},
        {{-ENOMEM}, ORV_OK, 1},
        {{-EAGAIN, -EAGAIN}, ORV_E_PROCESS_LIMIT, 1},
        {{-ENOMEM, -EAGAIN}, ORV_E_PROCESS_LIMIT, 1},
        {{-EINVAL}, ORV_E_SYSTEM, 0},
    };
    for (const auto &c : cases) {
        seen_by_thread seen;
        orv_sim_kernel_thread_fail(c.errors);
        const orv_uint32_t out = threads_out();
        orv_uint32_t launched = orv_thread_create_launched_count.load();
        unsigned long before = jiffies;
        EXPECT_EQ(orv_sys_thread_create("t", record_self, &seen, nullptr), c.status);
        EXPECT_EQ(jiffies - before, c.ticks);
        EXPECT_EQ(orv_thread_create_launched_count.load() - launched, 1u);
        if (c.status == ORV_OK) {
            wait_until([&] { return seen.done.load() == 1; });
        } else {
            /* Counted as launched though it never ran: balance it, as the
             * counts must agree at the end. */
            orv_thread_create_entered_count++;
            orv_thread_create_exited_count++;
        }
        wait_exited(out);
    }
}

TEST_F(KernelThreads, OnceRunsItsProcedureOnce)
{
    static int runs;
    runs = 0;
    orv_sys_once_t once = ORV_SYS_ONCE_INIT;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(orv_sys_once(&once, [] { runs++; }), ORV_OK);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(once, 1);
}

TEST_F(KernelThreads, DestroyingAHeldMutexOrAWaitedConditionIsRefused)
{
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER; /* static form: zero is free */
    orv_sys_mutex_lock(&m);
    EXPECT_EQ(orv_sys_mutex_destroy(&m), ORV_E_BUSY);
    orv_sys_mutex_unlock(&m);
    EXPECT_EQ(orv_sys_mutex_destroy(&m), ORV_OK);

    orv_sys_cond_t c = {};
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        orv_sys_mutex_lock(&m);
        while (woken.load() == 0)
            orv_linux_cond_wait(&c, &m);
        orv_sys_mutex_unlock(&m);
    });
    wait_until([&] { return orv_sys_cond_destroy(&c) == ORV_E_BUSY; });
    orv_sys_mutex_lock(&m);
    woken = 1;
    orv_linux_cond_signal(&c);
    orv_sys_mutex_unlock(&m);
    waiter.join();
    EXPECT_EQ(orv_sys_cond_destroy(&c), ORV_OK);
}

/* A condition with one waiter parked on it (and the waiter's task). */
struct parked {
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    orv_sys_cond_t c = {};
    std::atomic<int> waiting{0}, returned{0};
    std::atomic<struct task_struct *> task{nullptr};
    std::thread thread;

    explicit parked(void (*wait)(orv_sys_cond_t *, orv_sys_mutex_t *))
    {
        thread = std::thread([this, wait] {
            task = current;
            orv_sys_mutex_lock(&m);
            waiting = 1;
            wait(&c, &m);
            returned = 1;
            orv_sys_mutex_unlock(&m);
        });
        wait_until([&] { return waiting.load() == 1; });
        /* Parked once the mutex is free again. */
        orv_sys_mutex_lock(&m);
        orv_sys_mutex_unlock(&m);
    }
    ~parked()
    {
        if (thread.joinable())
            thread.join();
    }
};

TEST_F(KernelThreads, ASelfSignalledWaitGivesTheTokenBack)
{
    parked other(orv_linux_cond_wait);
    orv_sys_mutex_lock(&other.m);
    orv_linux_cond_signal(&other.c);
    /* Once the other waiter is out, its thread signals on until this
     * thread's wait ends: when the other waiter took the token first, this
     * wait has nobody else to end it. */
    std::atomic<bool> done{false};
    std::thread kicker([&] {
        while (!done.load()) {
            if (other.returned.load() == 1) {
                orv_sys_mutex_lock(&other.m);
                if (!done.load())
                    orv_linux_cond_signal(&other.c);
                orv_sys_mutex_unlock(&other.m);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    /* This thread now waits: it may take the token it posted, but then
     * hands it back, so the other waiter still wakes. */
    orv_linux_cond_wait(&other.c, &other.m);
    done = true;
    orv_sys_mutex_unlock(&other.m);
    kicker.join();
    other.thread.join();
    EXPECT_EQ(other.returned.load(), 1);
}

TEST_F(KernelThreads, AWaitDuringABroadcastReturnsAtOnce)
{
    parked first(orv_linux_cond_wait);
    orv_sys_mutex_lock(&first.m);
    orv_linux_cond_broadcast(&first.c);
    /* The released waiter needs the mutex to leave: the broadcast is in
     * progress while this thread holds it, and a wait does not join it (a
     * joined wait would find no token left and never return). */
    orv_linux_cond_wait(&first.c, &first.m);
    orv_sys_mutex_unlock(&first.m);
    first.thread.join();
    EXPECT_EQ(orv_sys_cond_destroy(&first.c), ORV_OK); /* counters back at 0 */
}

TEST_F(KernelThreads, ImportantSignalWaitBreaksOnTermNotOnUsr1)
{
    parked p(orv_linux_cond_wait_impsig_ok);
    struct task_struct *t = p.task.load();
    unsigned long blocked_before = 0; /* a fresh task blocks nothing */
    send_sig(SIGUSR1, t, 0);
    for (int i = 0; i < 100; i++)
        std::this_thread::yield();
    EXPECT_EQ(p.returned.load(), 0);
    send_sig(SIGTERM, t, 0);
    p.thread.join();
    EXPECT_EQ(p.returned.load(), 1);
    EXPECT_EQ(t->blocked.load(), blocked_before); /* the mask is restored */
}

TEST_F(KernelThreads, AnySignalBreaksTheSignalOkWait)
{
    parked p(orv_linux_cond_wait_signal_ok);
    send_sig(SIGUSR1, p.task.load(), 0);
    p.thread.join();
    EXPECT_EQ(p.returned.load(), 1);
}

/* A fresh task (its own thread) with the given pending signals. */
template <typename Body> void with_task(unsigned long pending, Body body)
{
    std::thread([&] {
        for (int sig = 1; sig < 32; sig++)
            if (pending & sigmask(sig))
                send_sig(sig, current, 0);
        body(current);
    }).join();
}

TEST_F(KernelThreads, FirstImportantPendingSignal)
{
    struct {
        unsigned long pending;
        int first;
    } cases[] = {
        {sigmask(SIGTERM) | sigmask(SIGKILL), SIGTERM},
        {sigmask(SIGHUP) | sigmask(SIGTERM), SIGHUP},
        {sigmask(SIGKILL) | sigmask(SIGQUIT), SIGKILL},
        {sigmask(SIGUSR1) | sigmask(SIGUSR2), -1},
        {0, -1},
    };
    for (const auto &c : cases)
        with_task(c.pending, [&](struct task_struct *t) {
            EXPECT_EQ(orv_kernel_get_pending_signal(t), c.first) << std::hex << c.pending;
            EXPECT_EQ(orv_interrupted_impsig(), c.first != -1);
            EXPECT_EQ(orv_interrupted(), c.pending != 0);
        });
    /* Set without waking: the pending set and the lock-free read see it. */
    with_task(0, [](struct task_struct *t) {
        EXPECT_EQ(orv_kernel_set_pending_signal(nullptr, SIGINT), 0);
        EXPECT_EQ(orv_kernel_get_pending_signal(t), SIGINT);
        EXPECT_STREQ(orv_kernel_get_comm(nullptr), t->comm);
    });
}

TEST_F(KernelThreads, PinnedRecordSeesItsTasksSignalsButNotAReusedPid)
{
    orv_eintr_info_t record = {};
    struct page *pages[4] = {};
    /* The task that began the operation pins its pages and ends. */
    with_task(0, [&](struct task_struct *t) {
        record.proc = t;
        record.pid = t->pid;
        record.pid_ns = task_active_pid_ns(t);
        EXPECT_EQ(orv_eintr_get_impsig_pages(&record, pages), 1);
        EXPECT_EQ(record.eintr_flags, 0x3Cu);
        EXPECT_TRUE(PageLocked(pages[0]));
        /* Alive with TERM pending: interrupted. */
        send_sig(SIGTERM, t, 0);
        EXPECT_TRUE(orv_interrupted_proc_impsig(&record));
    });
    /* A new task takes the same pid and has TERM pending: not ours. */
    with_task(sigmask(SIGTERM), [&](struct task_struct *t) {
        EXPECT_EQ(t->pid, record.pid);
        EXPECT_FALSE(orv_interrupted_proc_impsig(&record));
    });
    EXPECT_EQ(orv_eintr_put_impsig_pages(&record, pages), 1);
    EXPECT_EQ(record.eintr_flags, 0u);
    EXPECT_FALSE(PageLocked(pages[0]));

    /* Unpinned signal records, or no task: never interrupted. */
    with_task(sigmask(SIGTERM), [&](struct task_struct *t) {
        orv_eintr_info_t unpinned = {t, t->pid, 0x0C, task_active_pid_ns(t)};
        EXPECT_FALSE(orv_interrupted_proc_impsig(&unpinned));
        orv_eintr_info_t none = {};
        EXPECT_FALSE(orv_interrupted_proc_impsig(&none));
        EXPECT_EQ(orv_eintr_get_impsig_pages(&none, pages), 0);
    });
}

TEST_F(KernelThreads, APageAlreadyLockedIsNotPinnedTwice)
{
    static char area[64];
    struct page *slot = nullptr;
    ASSERT_EQ(orv_linux_kernel_verify_page(area, &slot), 1);
    int count = page_count(slot);
    struct page *again = nullptr;
    EXPECT_EQ(orv_linux_kernel_verify_page(area, &again), 0);
    EXPECT_EQ(page_count(slot), count); /* the reference taken is dropped */
    unlock_page(slot);
    put_page(slot);
}

TEST_F(KernelThreads, RecursiveLockNeedsAsManyUnlocksAndRefusesTryByItsOwner)
{
    orv_linux_lock_t lock;
    ASSERT_EQ(orv_linux_lock_init(&lock), ORV_OK);
    orv_linux_lock_lock(&lock);
    orv_linux_lock_lock(&lock);
    EXPECT_TRUE(orv_linux_lock_held(&lock));
    EXPECT_EQ(orv_linux_lock_trylock(&lock), 0);
    auto other_try = [&] {
        int got = 0;
        std::thread([&] {
            got = orv_linux_lock_trylock(&lock);
            if (got)
                orv_linux_lock_unlock(&lock);
        }).join();
        return got;
    };
    orv_linux_lock_unlock(&lock);
    EXPECT_EQ(other_try(), 0);
    orv_linux_lock_unlock(&lock);
    EXPECT_FALSE(orv_linux_lock_held(&lock));
    EXPECT_EQ(other_try(), 1);
    orv_linux_lock_destroy(&lock);
}

TEST_F(KernelThreads, StatusToErrno)
{
    struct {
        orv_status_t status;
        int err;
    } cases[] = {{0, 0},        {1, EIO},     {4, EINVAL}, {5, ENOMEM}, {6, EBUSY},      {7, EINVAL},
                 {15, ENOPKG},  {16, EFAULT}, {19, EINVAL}, {20, EINTR}, {21, EIO},     {6704, EIO}};
    for (const auto &c : cases)
        EXPECT_EQ(orv_sys_status_to_errno(c.status), c.err) << c.status;
    EXPECT_EQ(orv_sys_status_to_errno(15), 65);
    EXPECT_EQ(orv_sys_status_to_errno(21), 5);
}

/* Eight threads pass tokens round a ring of conditions and take the
 * recursive lock twice at each step. */
TEST(KernelThreadsStress, ConditionsAndRecursiveLock)
{
    constexpr int nthreads = 8, rounds = 300;
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    orv_sys_cond_t conds[nthreads] = {};
    orv_linux_lock_t lock;
    ASSERT_EQ(orv_linux_lock_init(&lock), ORV_OK);
    int turn = 0;       /* under m */
    long shared = 0;    /* under lock */
    std::vector<std::thread> threads;
    for (int id = 0; id < nthreads; id++) {
        threads.emplace_back([&, id] {
            for (int r = 0; r < rounds; r++) {
                orv_sys_mutex_lock(&m);
                while (turn % nthreads != id)
                    orv_linux_cond_wait(&conds[id], &m);
                orv_sys_mutex_unlock(&m);

                orv_linux_lock_lock(&lock);
                orv_linux_lock_lock(&lock);
                shared++;
                orv_linux_lock_unlock(&lock);
                shared++;
                orv_linux_lock_unlock(&lock);

                orv_sys_mutex_lock(&m);
                turn++;
                orv_linux_cond_signal(&conds[(id + 1) % nthreads]);
                orv_sys_mutex_unlock(&m);
            }
        });
    }
    /* Contenders on the lock alone, besides the ring. */
    std::atomic<bool> stop{false};
    std::thread contender([&] {
        while (!stop) {
            if (orv_linux_lock_trylock(&lock)) {
                shared += 2;
                orv_linux_lock_unlock(&lock);
            }
            orv_linux_lock_lock(&lock);
            shared -= 2;
            orv_linux_lock_unlock(&lock);
            orv_linux_lock_lock(&lock);
            shared += 2;
            orv_linux_lock_unlock(&lock);
        }
    });
    for (auto &t : threads)
        t.join();
    stop = true;
    contender.join();
    orv_linux_lock_lock(&lock);
    long total = shared;
    orv_linux_lock_unlock(&lock);
    EXPECT_EQ(turn, nthreads * rounds);
    EXPECT_EQ(total % 2, 0);
    EXPECT_GE(total, 2L * nthreads * rounds);
    for (auto &c : conds)
        EXPECT_EQ(orv_sys_cond_destroy(&c), ORV_OK);
}

} // namespace orv_linux_kernel_threads_test
