/* The user build's thread platform: the process-limit path of creation, the
 * report of a failed POSIX lock operation and the reaping signal action. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_thread.h"
#include "common/posix/orv_posix_sys_thread.h"

namespace {

/* Static locks of the shared library are zero-filled records: that must be
 * what this C library's static initialisers are. */
TEST(PosixLockRecords, ZeroStorageIsTheStaticInitialiser)
{
    const pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    const pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    const pthread_once_t o = PTHREAD_ONCE_INIT;
    const unsigned char zero[sizeof(pthread_cond_t)] = {};
    EXPECT_EQ(memcmp(&m, zero, sizeof(m)), 0);
    EXPECT_EQ(memcmp(&c, zero, sizeof(c)), 0);
    EXPECT_EQ(memcmp(&o, zero, sizeof(o)), 0);
}

int eagain_calls;
int always_eagain(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
{
    eagain_calls++;
    return EAGAIN;
}

TEST(ThreadLayer, CreationThatMeetsEagainTwiceGivesProcessLimit)
{
    auto saved = orv_linux_user_thread_create_proc;
    orv_linux_user_thread_create_proc = always_eagain;
    orv_uint32_t launched = orv_thread_create_launched_count.load();
    eagain_calls = 0;
    /* ASan would report the start record if it were not freed. */
    EXPECT_EQ(orv_thread_create("t", [](orv_thread_arg_t) {}, nullptr, nullptr), ORV_E_PROCESS_LIMIT);
    EXPECT_EQ(eagain_calls, 2);
    orv_linux_user_thread_create_proc = saved;
    /* The attempt stays counted. Balance it here, or the environment's
     * final stop would wait its full bound for a thread that never ran. */
    EXPECT_EQ(orv_thread_create_launched_count.load() - launched, 1u);
    orv_thread_create_entered_count++;
    orv_thread_create_exited_count++;
}

using ThreadLayerDeathTest = ::testing::Test;

TEST(ThreadLayerDeathTest, FailedLockOperationPanics)
{
    /* An error-checking mutex makes the failure deterministic: unlocking
     * it without holding it fails with EPERM. */
    orv_mutex_t m;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(orv_posix_mutex(&m.sys_mutex), &attr);
    pthread_mutexattr_destroy(&attr);
    /* The caller's file and line, though the platform function never sees
     * a failure: the inline wrapper reports it. */
    EXPECT_DEATH(orv_mutex_unlock(&m),
                 "orv_posix_thread_test\\.cc:[0-9]+ pthread_mutex_unlock \\(v7\\) failed \\(_ret 1\\)");
    pthread_mutex_destroy(orv_posix_mutex(&m.sys_mutex));
}

/* Every operation's failure names its POSIX call: a spin lock is a mutex
 * here. */
TEST(ThreadLayerDeathTest, FailureReportNamesThePosixCall)
{
    static const struct {
        orv_sys_lock_op_t op;
        const char *text;
    } cases[] = {
        {ORV_SYS_LOCK_OP_MUTEX_LOCK, "pthread_mutex_lock"},
        {ORV_SYS_LOCK_OP_MUTEX_UNLOCK, "pthread_mutex_unlock"},
        {ORV_SYS_LOCK_OP_SPINLOCK_LOCK, "pthread_mutex_lock"},
        {ORV_SYS_LOCK_OP_SPINLOCK_UNLOCK, "pthread_mutex_unlock"},
        {ORV_SYS_LOCK_OP_COND_WAIT, "pthread_cond_wait"},
        {ORV_SYS_LOCK_OP_COND_SIGNAL, "pthread_cond_signal"},
        {ORV_SYS_LOCK_OP_COND_BROADCAST, "pthread_cond_broadcast"},
    };
    for (const auto &c : cases)
        EXPECT_DEATH(orv_sys_lock_op_failed(c.op, "caller.cc", 12, 22),
                     std::string("caller.cc:12 ") + c.text + " \\(v7\\) failed \\(_ret 22\\)")
            << c.text;
}

/* The spinning hand-off mutex (creation flag bit 1) is exclusive, and no
 * waiter is left asleep: some holders sleep inside, so that waiters give up
 * spinning and sleep, and a lost wake-up hangs the run. The count is a
 * plain variable: a lapse of exclusion loses increments, and ThreadSanitizer
 * reports it as a race. */
TEST(HandoffMutexStress, ExclusiveAndNoWaiterLeftAsleep)
{
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    ASSERT_EQ(ORV_OK, orv_sys_mutex_init_flag(&m, 1 | ORV_SYS_MUTEX_FLAG_HANDOFF));
    constexpr int kThreads = 8, kRounds = 20000;
    long count = 0;
    int inside = 0, overlaps = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                if ((i + t) % 7 == 0) {
                    while (!_orv_sys_mutex_trylock(&m, ORV_FILE_LINE))
                        orv_sys_cpu_relax();
                } else {
                    orv_sys_mutex_lock(&m);
                }
                if (inside++ != 0)
                    overlaps++;
                count++;
                if (i % 1000 == t)
                    usleep(200);
                inside--;
                orv_sys_mutex_unlock(&m);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, overlaps);
    EXPECT_EQ((long)kThreads * kRounds, count);
    EXPECT_EQ(ORV_OK, orv_sys_mutex_destroy(&m));
}

TEST(HandoffMutex, TryLockAndDestroyWhileHeld)
{
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    ASSERT_EQ(ORV_OK, orv_sys_mutex_init_flag(&m, ORV_SYS_MUTEX_FLAG_HANDOFF));
    EXPECT_EQ(1, _orv_sys_mutex_trylock(&m, ORV_FILE_LINE));
    EXPECT_EQ(0, _orv_sys_mutex_trylock(&m, ORV_FILE_LINE)); /* not recursive */
    EXPECT_EQ(ORV_E_BUSY, orv_sys_mutex_destroy(&m));
    orv_sys_mutex_unlock(&m);
    EXPECT_EQ(ORV_OK, orv_sys_mutex_destroy(&m));
}

/* A release of a lock nobody holds (the caller's fault) leaves it free,
 * not in a state no lock can take. */
TEST(HandoffMutex, ReleaseOfAFreeLockLeavesItFree)
{
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    ASSERT_EQ(ORV_OK, orv_sys_mutex_init_flag(&m, ORV_SYS_MUTEX_FLAG_HANDOFF));
    orv_sys_mutex_lock(&m);
    orv_sys_mutex_unlock(&m);
    orv_sys_mutex_unlock(&m);
    EXPECT_EQ(1, _orv_sys_mutex_trylock(&m, ORV_FILE_LINE));
    EXPECT_EQ(0, _orv_sys_mutex_trylock(&m, ORV_FILE_LINE));
    orv_sys_mutex_unlock(&m);
    EXPECT_EQ(ORV_OK, orv_sys_mutex_destroy(&m));
}

TEST(ThreadLayerDeathTest, ConditionWaitOnAHandoffMutexPanics)
{
    orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    orv_sys_cond_t c = {};
    ASSERT_EQ(ORV_OK, orv_sys_mutex_init_flag(&m, ORV_SYS_MUTEX_FLAG_HANDOFF));
    orv_sys_mutex_lock(&m);
    EXPECT_DEATH(_orv_sys_cond_wait(&c, &m, ORV_FILE_LINE), "hand-off mutex");
    orv_sys_mutex_unlock(&m);
}

std::atomic<int> usr2_seen{0};
void count_usr2(int) { usr2_seen++; }

/* Runs in a child process, where the layer's use count can drop to zero. */
[[noreturn]] void check_reaping_action_restored()
{
    orv_sys_thread_shutdown(); /* the environment's use */
    struct sigaction mine = {}, now = {};
    mine.sa_handler = count_usr2;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGUSR2, &mine, nullptr);
    struct sigaction chld_before = {};
    sigaction(SIGCHLD, nullptr, &chld_before);

    if (orv_sys_thread_init() != ORV_OK)
        _exit(10);
    sigaction(SIGUSR2, nullptr, &now);
    if (!(now.sa_flags & SA_SIGINFO))
        _exit(11);
    raise(SIGUSR2); /* reaps, then hands on to our handler */
    if (usr2_seen != 1)
        _exit(12);
    orv_sys_thread_shutdown();

    sigaction(SIGUSR2, nullptr, &now);
    if (now.sa_handler != count_usr2)
        _exit(13);
    struct sigaction chld_after = {};
    sigaction(SIGCHLD, nullptr, &chld_after);
    if (chld_after.sa_handler != chld_before.sa_handler)
        _exit(14);
    _exit(0);
}

TEST(ThreadLayerDeathTest, ReapingActionIsRestoredOnItsOwnSignal)
{
    EXPECT_EXIT(check_reaping_action_restored(), ::testing::ExitedWithCode(0), "");
}

} // namespace
