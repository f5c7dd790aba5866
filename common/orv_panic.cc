/*
 * Panic and emergency exit, and the settings that decide how the process
 * ends. A panic enters panic mode and never leaves it: the process ends,
 * or with the pause setting waits for a debugger for ever.
 */
#include "common/orv_assert.h"
#include "common/orv_log.h"

orv_bool_t orv_panic_dump_core_on_panic = ORV_TRUE;
orv_bool_t orv_panic_abort_pause_for_debugger = ORV_FALSE;
orv_panic_delay_proc_t orv_panic_debugger_delay_proc = orv_sys_panic_debugger_delay;

/* The wait between two "waiting for attachment" lines. */
static constexpr orv_timespec_t ORV_PANIC_DEBUGGER_WAIT = {60, 0};

void orv_panic_enable_dump_core_on_panic(void)
{
    orv_panic_dump_core_on_panic = ORV_TRUE;
}

void orv_panic_disable_dump_core_on_panic(void)
{
    orv_panic_dump_core_on_panic = ORV_FALSE;
}

orv_bool_t orv_panic_should_dump_core_on_panic(void)
{
    return orv_panic_dump_core_on_panic;
}

void orv_panic_enable_abort_pause_for_debugger(void)
{
    orv_panic_abort_pause_for_debugger = ORV_TRUE;
}

void orv_panic_disable_abort_pause_for_debugger(void)
{
    orv_panic_abort_pause_for_debugger = ORV_FALSE;
}

void _orv_panic(const char *file, int line, const char *str)
{
    orv_log_panic_mode_enter();
    if (!orv_panic_abort_pause_for_debugger) {
        if (orv_panic_should_dump_core_on_panic())
            orv_sys_panic(file, line, str);
        orv_emergency_exit("orv_panic", str, ORV_TRUE);
    }
    for (unsigned int iteration = 0;; iteration++) {
        orv_printf("orv_panic: waiting for attachment with debugger [iteration=~u]...\n", iteration);
        orv_panic_debugger_delay_proc(&ORV_PANIC_DEBUGGER_WAIT);
    }
}

void orv_emergency_exit_status(const char *log_comp, const char *str, int status)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: emergency exit: \"%s\" status=%d at ~S\n", log_comp, str, status, 1u);
    orv_sys_exit_now(status);
}

void orv_emergency_exit(const char *log_comp, const char *str, orv_bool_t exit_error)
{
    orv_emergency_exit_status(log_comp, str, exit_error ? 1 : 0);
}
