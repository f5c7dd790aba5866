/* The user build's thread platform: the process-limit path of creation, the
 * report of a failed POSIX lock operation and the reaping signal action. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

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
    EXPECT_DEATH(orv_mutex_unlock(&m), "pthread_mutex_unlock \\(v7\\) failed \\(_ret 1\\)");
    pthread_mutex_destroy(orv_posix_mutex(&m.sys_mutex));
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
