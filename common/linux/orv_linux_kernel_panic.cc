/*
 * How the module build stops: a panic logs its place, its text and a
 * stack trace, traps into a debugger when one is attached and panics the
 * machine; a failed assertion does the same unless the module parameter
 * orv_linux_kernel_panic_failed_asserts is 0, when it returns and the
 * caller goes on. Also the handler of exception rollbacks.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_assert.h"
#include "common/orv_log.h"

int orv_linux_kernel_panic_failed_asserts = 1;
module_param(orv_linux_kernel_panic_failed_asserts, int, 0);

void orv_sys_panic(const char *file, int line, const char *str)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "PANIC at %s:%d\n", file, line);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "panic: \"%s\"\n", str);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "panic: ~S\n", 1u);
    kgdb_breakpoint();
    panic("%s", str);
}

void orv_sys_assert_failed(void)
{
    if (orv_linux_kernel_panic_failed_asserts == 0)
        return;
    kgdb_breakpoint();
    panic("OrvFS assert failed in kernel");
}

/* No processes to fork in the kernel: the assertion's own stop decides. */
void orv_sys_assert_fork_child_dump_core(void) {}

void orv_sys_exit_now(int status) { panic("orvfs: exit(%d) requested", status); }

void orv_sys_panic_debugger_delay(const orv_timespec_t *span)
{
    long jiffies_left = (long)span->ts_sec * HZ + (long)span->ts_nsec / (1000000000 / HZ);
    schedule_timeout_uninterruptible(jiffies_left);
}

void orv_exception_begin_handler_proc(void *, orv_int32_t *counter, const char *file, int line)
{
    if (*counter >= 0)
        return;
    *counter += 1024;
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvinta exception: at %s:%d, rollback: %d\n", file, line, *counter);
}
