/*
 * User-space ends of assertions and panics: abort for a core dump, or exit
 * with status 1 when core dumps on panic are disabled. The fork-child end
 * runs in a child of a possibly multi-threaded process, so it writes with
 * write(2) and takes no lock (a lock held by another thread at the fork is
 * never released in the child).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"

void orv_sys_assert_failed(void)
{
    if (orv_panic_should_dump_core_on_panic())
        abort();
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_sys_assert_failed: coredump on panic DISABLED, not dumping core\n");
    exit(1);
}

void orv_sys_panic(const char *file, int line, const char *str)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "PANIC at %s:%d\n", file, line);
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "panic: \"%s\"\n", str);
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "panic: ~S\n", 1u);
    if (orv_panic_should_dump_core_on_panic())
        abort();
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_panic: coredump on panic DISABLED, not dumping core\n");
    exit(1);
}

static void orv_ansi_write_all(const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= (size_t)n;
    }
}

void orv_sys_assert_fork_child_dump_core(void)
{
    if (fork() != 0)
        return;
    orv_ansi_write_all("ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE IN ***CHILD*** PROCESS\n");
    if (orv_panic_should_dump_core_on_panic())
        abort();
    orv_ansi_write_all("orv_sys_assert_failed: coredump on panic DISABLED, not dumping core\n");
    _exit(1);
}

void orv_sys_exit_now(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void orv_sys_panic_debugger_delay(const orv_timespec_t *span)
{
    struct timespec ts = {(time_t)span->ts_sec, (long)span->ts_nsec};
    nanosleep(&ts, nullptr);
}
