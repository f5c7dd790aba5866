/*
 * The platform thread layer of user-space Linux: counted, detached thread
 * creation with its thread root, and the child-reaping signal action.
 *
 * Invariants:
 * - The reaping action is installed on SIGUSR2 by the first start and the
 *   action saved then is restored on that same signal by the last stop.
 * - Every creation attempt raises the launched count; the thread root
 *   raises the entered and exited counts, so the three agree once every
 *   created thread has finished.
 */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/posix/orv_posix_sys_thread.h"

static constexpr int orv_linux_user_thread_signal = SIGUSR2;

int (*orv_linux_user_thread_create_proc)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                         void *) = pthread_create;

static int orv_sys_linux_user = 0;
static pid_t orv_linux_user_thread_pgid;
static struct sigaction orv_linux_user_thread_saved_action;
static void *orv_linux_user_thread_exit_value = nullptr;

static void orv_linux_user_thread_reap(void)
{
    orv_sys_thread_yield();
    int wstatus;
    while (waitpid(-1, &wstatus, WNOHANG) > 0) {
    }
    orv_sys_thread_yield();
}

void orv_linux_user_thread_kill_handler(int) { orv_linux_user_thread_reap(); }

static void orv_linux_user_thread_sig_handler(int sig, siginfo_t *info, void *context)
{
    int saved_errno = errno;
    orv_linux_user_thread_reap();
    struct sigaction *prev = &orv_linux_user_thread_saved_action;
    if (prev->sa_flags & SA_SIGINFO) {
        void (*proc)(int, siginfo_t *, void *) = prev->sa_sigaction;
        if (prev->sa_flags & SA_RESETHAND)
            prev->sa_handler = SIG_DFL, prev->sa_flags &= ~(SA_SIGINFO | SA_RESETHAND);
        if (proc != nullptr)
            proc(sig, info, context);
    } else if (prev->sa_handler == SIG_DFL) {
        /* Ending the process on a signal that only asked for reaping would
         * be worse than ignoring it. */
        prev->sa_handler = SIG_IGN;
    } else if (prev->sa_handler != SIG_IGN) {
        void (*proc)(int) = prev->sa_handler;
        if (prev->sa_flags & SA_RESETHAND)
            prev->sa_handler = SIG_IGN;
        proc(sig);
    }
    errno = saved_errno;
}

orv_status_t orv_sys_thread_init(void)
{
    if (orv_sys_linux_user != 0) {
        orv_sys_linux_user++;
        return ORV_OK;
    }
    orv_linux_user_thread_exit_value = nullptr;
    orv_status_t status = orv_pthread_v7_thread_init();
    if (status != ORV_OK)
        return status;
    orv_linux_user_thread_pgid = getpgrp();
    struct sigaction action = {};
    action.sa_sigaction = orv_linux_user_thread_sig_handler;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(orv_linux_user_thread_signal, &action, &orv_linux_user_thread_saved_action) != 0) {
        orv_pthread_v7_thread_shutdown();
        return ORV_E_SYSTEM;
    }
    orv_sys_linux_user = 1;
    return ORV_OK;
}

void orv_sys_thread_shutdown(void)
{
    ORV_ASSERT(orv_sys_linux_user > 0);
    if (orv_sys_linux_user == 1) {
        if (sigaction(orv_linux_user_thread_signal, &orv_linux_user_thread_saved_action, nullptr) != 0)
            signal(orv_linux_user_thread_signal, SIG_DFL);
    }
    if (--orv_sys_linux_user == 0)
        orv_pthread_v7_thread_shutdown();
}

static void *orv_linux_user_thread_root(void *p)
{
    orv_thread_create_entered_count.fetch_add(1);
    pthread_detach(pthread_self());
    ORV_ASSERT(getpgrp() == orv_linux_user_thread_pgid);
    auto *start = (orv_linux_user_thread_arg_t *)p;
    start->proc(start->arg);
    free(start);
    orv_thread_create_exited_count.fetch_add(1);
    pthread_exit(orv_linux_user_thread_exit_value);
}

orv_status_t orv_sys_thread_create(const char *, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                   orv_thread_attr_t *attr)
{
    if (attr != nullptr && attr->initted && attr->init_status != ORV_OK)
        return ORV_E_BAD_THREAD_ATTR;
    auto *start = (orv_linux_user_thread_arg_t *)malloc(sizeof(orv_linux_user_thread_arg_t));
    if (start == nullptr)
        return ORV_E_NOMEM;
    start->proc = proc;
    start->arg = arg;
    const pthread_attr_t *sys_attr =
        (attr != nullptr && attr->initted) ? orv_posix_attr(attr) : orv_pthread_v7_default_thread_attr();

    orv_thread_create_launched_count.fetch_add(1);
    pthread_t tid;
    int ret = orv_linux_user_thread_create_proc(&tid, sys_attr, orv_linux_user_thread_root, start);
    if (ret == EAGAIN) {
        orv_linux_user_thread_reap();
        ret = orv_linux_user_thread_create_proc(&tid, sys_attr, orv_linux_user_thread_root, start);
        if (ret == EAGAIN) {
            free(start);
            return ORV_E_PROCESS_LIMIT;
        }
    }
    if (ret != 0) {
        free(start);
        return ORV_E_SYSTEM;
    }
    return ORV_OK;
}
