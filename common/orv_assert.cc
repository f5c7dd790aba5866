/*
 * Reporting of failed assertions. A failed assertion is reported in panic
 * mode and then ends the process through the platform, unless assertions
 * are set to resume; the fork-child form reports without panic mode and
 * leaves the core dump to a forked child.
 */
#include "common/orv_assert.h"

#include "common/orv_log.h"

orv_bool_t orv_assert_core_enabled = ORV_TRUE;

void orv_assert_failed(const char *assert_string, const char *assert_tag, const char *file, int line)
{
    orv_log_panic_mode_enter();
    if (assert_tag != nullptr)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "ORV_ASSERT failed at %s:%d (assert was %s (%s)) ~S\n", file, line,
                assert_string, assert_tag, 1u);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "ORV_ASSERT failed at %s:%d (assert was %s) ~S\n", file, line,
                assert_string, 1u);
    if (orv_assert_core_enabled)
        orv_sys_assert_failed();
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "ORV_ASSERT resuming execution after assert failure\n");
    orv_log_panic_mode_exit();
}

void orv_assert_failed_fork_child_dump_core_once(orv_bool_t *first_time, const char *assert_string,
                                                 const char *assert_tag, const char *file, int line)
{
    if (first_time == nullptr)
        return;
    const char *when = *first_time ? " first time " : " ";
    if (assert_tag != nullptr && assert_tag[0] != '\0')
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE failed%sat %s:%d (assert was %s (%s)) ~S\n", when, file, line,
                assert_string, assert_tag, 1u);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE failed%sat %s:%d (assert was %s) ~S\n",
                when, file, line, assert_string, 1u);
    if (*first_time)
        orv_sys_assert_fork_child_dump_core();
    *first_time = ORV_FALSE;
}
