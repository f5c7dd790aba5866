/*
 * Log output of the module build: every line goes to the kernel log as
 * "<p>" and the text, through one static buffer per output function (the
 * log formatter's output lock serialises the callers). Text beyond 2045
 * bytes is cut; the buffer keeps a byte for the terminator after them.
 * A capture procedure, when set, is handed each line as well (tests).
 */
#include <string.h>

#include <atomic>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_sys_log.h"

orv_uint32_t orv_log_flags;

namespace {

constexpr size_t ORV_LINUX_KERNEL_LOG_TEXT_MAX = 2045;
/* "<p>", the text, the terminator. */
char orv_linux_kernel_log_buf[3 + ORV_LINUX_KERNEL_LOG_TEXT_MAX + 1];
char orv_linux_kernel_print_buf[3 + ORV_LINUX_KERNEL_LOG_TEXT_MAX + 1];

std::atomic<orv_sys_log_capture_proc_t> capture_proc{nullptr};
std::atomic<void *> capture_arg{nullptr};

void emit(char (&buf)[sizeof(orv_linux_kernel_log_buf)], int prio, const char *str, size_t len)
{
    buf[0] = '<';
    buf[1] = (char)('0' + (prio & 7));
    buf[2] = '>';
    if (len > ORV_LINUX_KERNEL_LOG_TEXT_MAX)
        len = ORV_LINUX_KERNEL_LOG_TEXT_MAX;
    memcpy(buf + 3, str, len);
    buf[3 + len] = '\0';
    printk("%s", buf);
}

void capture(orv_sys_log_dest_t dest, int prio, int flags, const char *str, size_t size)
{
    if (orv_sys_log_capture_proc_t proc = capture_proc.load(std::memory_order_acquire))
        proc(capture_arg.load(std::memory_order_relaxed), dest, prio, flags, str, size);
}

} // namespace

void orv_sys_log_set_capture(orv_sys_log_capture_proc_t proc, void *arg)
{
    capture_arg.store(arg, std::memory_order_relaxed);
    capture_proc.store(proc, std::memory_order_release);
}

void orv_sys_openlog(const char *, int option)
{
    if (option & 3)
        orv_log_flags |= 2;
}

void orv_sys_closelog(void) {}

orv_status_t orv_sys_log_string(int prio, int flags, const char *str, size_t)
{
    size_t len = strlen(str);
    capture(ORV_SYS_LOG_DEST_SYSLOG, prio, flags, str, len);
    /* A line asked to be printed as well reaches tests as printed. */
    if (flags & ORV_LOG_PRINT)
        capture(ORV_SYS_LOG_DEST_STDOUT, prio, flags, str, len);
    emit(orv_linux_kernel_log_buf, prio, str, len);
    return ORV_OK;
}

orv_status_t orv_sys_print_string(const char *str, size_t)
{
    size_t len = strlen(str);
    capture(ORV_SYS_LOG_DEST_STDOUT, -1, 0, str, len);
    emit(orv_linux_kernel_print_buf, 6, str, len);
    return ORV_OK;
}

orv_status_t orv_sys_write_string(const char *str, size_t size)
{
    capture(ORV_SYS_LOG_DEST_STDOUT, -1, 0, str, size);
    emit(orv_linux_kernel_print_buf, 6, str, strnlen(str, size));
    return ORV_OK;
}
