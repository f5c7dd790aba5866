/*
 * The timeout engine's dispatch thread in user space, and the pipe through
 * which any thread wakes it without the engine lock. The thread sleeps in
 * poll(2) until the earliest fine-grained timeout is due (at most 500 ms),
 * or until a byte arrives on the pipe.
 *
 * Invariant: the write end is non-blocking; a full pipe already holds a
 * wake-up, so a write that would block is not an error.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_timeout_internal.h"

static int orv_timeout_kick_pipe[2] = {-1, -1};

#define ORV_TIMEOUT_POLL_MAX_MS 500
const orv_uint32_t orv_sys_timeout_max_sleep_ms = ORV_TIMEOUT_POLL_MAX_MS;

static void orv_sys_timeout_kick_close(void *)
{
    static const char *const names[2] = {"orv_timeout_kick_pipe_rd", "orv_timeout_kick_pipe_wr"};
    for (int i = 0; i < 2; i++) {
        int fd = orv_timeout_kick_pipe[i];
        orv_timeout_kick_pipe[i] = -1;
        if (fd >= 0 && close(fd) != 0)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "timeout: subsystem failed closing %s (fd %d ret %d errno %d)\n",
                    names[i], fd, -1, errno);
    }
}

orv_status_t orv_sys_timeout_kick_init(orv_shutdown_list_t *sl)
{
    if (pipe2(orv_timeout_kick_pipe, O_CLOEXEC) != 0)
        return ORV_E_SYSTEM;
    int fl = fcntl(orv_timeout_kick_pipe[1], F_GETFL);
    if (fl < 0 || fcntl(orv_timeout_kick_pipe[1], F_SETFL, fl | O_NONBLOCK) != 0) {
        orv_sys_timeout_kick_close(nullptr);
        return ORV_E_SYSTEM;
    }
    return orv_shutdown_proc(sl, nullptr, orv_sys_timeout_kick_close, nullptr);
}

void orv_sys_timeout_proc_kick(void)
{
    char k = 'k';
    ssize_t ret = write(orv_timeout_kick_pipe[1], &k, 1);
    if (ret != 1 && !(ret < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "timeout: subsystem cannot wake thread, ret=%d\n", (int)ret);
}

static bool orv_sys_timeout_want_shutdown(void)
{
    orv_mutex_lock(&orv_timeout_threadgroup.lock);
    bool want = orv_timeout_threadgroup.want_shutdown != 0;
    orv_mutex_unlock(&orv_timeout_threadgroup.lock);
    return want;
}

/* Engine lock held: how long the thread may sleep. */
static int orv_sys_timeout_poll_ms(const orv_timespec_t *now)
{
    orv_timeout_t *first = orv_timeout_fg_list_first_cached;
    if (first == nullptr)
        return ORV_TIMEOUT_POLL_MAX_MS;
    orv_timespec_t left = first->fire_time;
    orv_timespec_sub_nowrap(&left, now);
    if (left.ts_sec != 0 || left.ts_nsec >= ORV_TIMEOUT_POLL_MAX_MS * 1000000u)
        return ORV_TIMEOUT_POLL_MAX_MS;
    return (int)(left.ts_nsec / 1000000u);
}

void orv_sys_timeout_proc(void *)
{
    orv_thread_group_running(&orv_timeout_threadgroup);
    while (!orv_sys_timeout_want_shutdown()) {
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        orv_mutex_lock(&orv_sys_timeout_mutex);
        orv_timeout_run_no_gettime(&now);
        int ms = orv_sys_timeout_poll_ms(&now);
        orv_mutex_unlock(&orv_sys_timeout_mutex);

        struct pollfd pfd = {orv_timeout_kick_pipe[0], POLLIN, 0};
        int ret = poll(&pfd, 1, ms);
        if (ret < 0 && errno != EINTR)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "timeout: subsystem got ret %d errno %d from poll() tv=%i\n", ret,
                    errno, ms);
        if (orv_sys_timeout_want_shutdown())
            break;
        if (ret > 0) {
            char byte;
            ssize_t got = read(orv_timeout_kick_pipe[0], &byte, 1);
            if (got != 1)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "timeout: subsystem got ret %d reading a byte from the kick pipe\n", (int)got);
        }
    }
    orv_thread_group_done(&orv_timeout_threadgroup);
}
