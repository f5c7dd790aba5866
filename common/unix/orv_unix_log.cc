/*
 * User-space log sinks: syslog(3) and standard output. The log writes
 * nothing to standard error. A capture procedure, when set, receives the
 * text instead (tests read back what would have reached syslog). The
 * programs' exit check of standard output is here too: it alone writes to
 * standard error, when standard output could not take the program's text.
 */
#include "common/orv_sys_log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_sys_thread.h"

/* A capture is called under its mutex, so once a new one is set no thread
 * still writes to the one it replaced (a test's capture ends with its
 * scope while other threads may be logging). The flag keeps the mutex off
 * the path when nothing captures. The mutex is the seam's own, so that a
 * capture that waits lets the platform's other threads run (those of the
 * simulation share one system thread). */
static std::atomic<bool> orv_sys_log_capturing{false};
static orv_sys_mutex_t orv_sys_log_capture_mutex = ORV_SYS_MUTEX_INITIALIZER;

namespace {

struct orv_sys_log_capture_hold {
    orv_sys_log_capture_hold() { orv_sys_mutex_lock(&orv_sys_log_capture_mutex); }
    ~orv_sys_log_capture_hold() { orv_sys_mutex_unlock(&orv_sys_log_capture_mutex); }
};

} // namespace
static orv_sys_log_capture_proc_t orv_sys_log_capture_proc;
static void *orv_sys_log_capture_arg;

void orv_sys_log_set_capture(orv_sys_log_capture_proc_t proc, void *arg)
{
    orv_sys_log_capture_hold g;
    orv_sys_log_capture_proc = proc;
    orv_sys_log_capture_arg = arg;
    orv_sys_log_capturing.store(proc != nullptr, std::memory_order_release);
}

/* True when a capture took the text: send ran with the capture's mutex held. */
template <typename Send> static bool orv_sys_log_to_capture(Send send)
{
    if (!orv_sys_log_capturing.load(std::memory_order_acquire))
        return false;
    orv_sys_log_capture_hold g;
    if (orv_sys_log_capture_proc == nullptr)
        return false;
    send(orv_sys_log_capture_proc, orv_sys_log_capture_arg);
    return true;
}

static_assert(ORV_SYS_LOG_OPT_PID == LOG_PID);

void orv_sys_openlog(const char *ident, int option)
{
    openlog(ident, option, LOG_LOCAL5);
}

void orv_sys_closelog(void)
{
    closelog();
}

/* The first failed flush's reason, for the exit check's report (stdio
 * keeps only that a write failed). */
static int orv_sys_stdout_errno;

static void orv_sys_stdout_flush(void)
{
    if (fflush(stdout) != 0 && orv_sys_stdout_errno == 0)
        orv_sys_stdout_errno = errno;
}

orv_status_t orv_sys_log_string(int prio, int flags, const char *str, size_t size)
{
    bool add_newline = (flags & ORV_LOG_PRINT) && str[0] != '\0' && str[strlen(str) - 1] != '\n';
    if (orv_sys_log_to_capture([&](orv_sys_log_capture_proc_t capture, void *arg) {
            capture(arg, ORV_SYS_LOG_DEST_SYSLOG, prio, flags, str, strlen(str));
            if (flags & ORV_LOG_PRINT) {
                capture(arg, ORV_SYS_LOG_DEST_STDOUT, prio, flags, str, strlen(str));
                if (add_newline)
                    capture(arg, ORV_SYS_LOG_DEST_STDOUT, prio, flags, "\n", 1);
            }
        }))
        return ORV_OK;
    syslog(prio, "%s", str);
    if (flags & ORV_LOG_PRINT) {
        fputs(str, stdout);
        if (add_newline)
            fputc('\n', stdout);
    }
    orv_sys_stdout_flush();
    fflush(stderr);
    return ORV_OK;
}

orv_status_t orv_sys_print_string(const char *str, size_t size)
{
    if (orv_sys_log_to_capture([&](orv_sys_log_capture_proc_t capture, void *arg) {
            capture(arg, ORV_SYS_LOG_DEST_STDOUT, -1, 0, str, strlen(str));
        }))
        return ORV_OK;
    fputs(str, stdout);
    orv_sys_stdout_flush();
    return ORV_OK;
}

orv_status_t orv_sys_write_string(const char *str, size_t size)
{
    if (orv_sys_log_to_capture([&](orv_sys_log_capture_proc_t capture, void *arg) {
            capture(arg, ORV_SYS_LOG_DEST_STDOUT, -1, 0, str, size);
        }))
        return ORV_OK;
    size_t written = fwrite(str, 1, size, stdout);
    orv_sys_stdout_flush();
    return written == size ? ORV_OK : ORV_E_SYSCALL;
}

static const char *orv_sys_stdout_progname;

/* stdio keeps a failed write's error on the stream; the flush catches what
 * is still buffered. Output lost is a failed run whatever main returned. */
static void orv_sys_stdout_check(void)
{
    errno = 0;
    bool flushed = fflush(stdout) == 0;
    int e = flushed ? orv_sys_stdout_errno : errno;
    if (flushed && !ferror(stdout))
        return;
    const char *slash = strrchr(orv_sys_stdout_progname, '/');
    const char *name = slash != nullptr ? slash + 1 : orv_sys_stdout_progname;
    if (e != 0)
        fprintf(stderr, "%s: write error: %s\n", name, strerror(e));
    else
        fprintf(stderr, "%s: write error\n", name);
    _exit(1);
}

void orv_sys_stdout_check_at_exit(const char *progname)
{
    bool registered = orv_sys_stdout_progname != nullptr;
    orv_sys_stdout_progname = progname != nullptr ? progname : "";
    if (!registered)
        atexit(orv_sys_stdout_check);
}
