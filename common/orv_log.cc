/* Provisional front ends: the formatter replaces these. They print the
 * format text unformatted, so no argument is ever misread. */
#include "common/orv_log.h"

#include <string.h>

void _orv_log(const char *, int, orv_log_prio_t, int, const char *format, ...)
{
    fputs(format, stdout);
}

int _orv_vlog(const char *, int, orv_log_prio_t, int, const char *format, va_list)
{
    fputs(format, stdout);
    return (int)strlen(format);
}

void _orv_printf(const char *, int, const char *format, ...) { fputs(format, stdout); }

int _orv_printf_ret(const char *, int, const char *format, ...)
{
    fputs(format, stdout);
    return (int)strlen(format);
}

int _orv_vprintf(const char *, int, const char *format, va_list)
{
    fputs(format, stdout);
    return (int)strlen(format);
}

void _orv_log_err(const char *module, const char *msg, orv_status_t status, const char *, int)
{
    fprintf(stdout, "%s: %s: 0x%x\n", module, msg, status);
}

orv_status_t _orv_sprintf(const char *, int, char *buffer, size_t buffer_length, const char *format, ...)
{
    if (buffer_length == 0)
        return 22;
    snprintf(buffer, buffer_length, "%s", format);
    return strlen(format) < buffer_length ? 0 : 22;
}

orv_status_t _orv_vsprintf(const char *, int, char *buffer, size_t buffer_length, const char *format, va_list)
{
    if (buffer_length == 0)
        return 22;
    snprintf(buffer, buffer_length, "%s", format);
    return strlen(format) < buffer_length ? 0 : 22;
}

void orv_log_panic_mode_enter(void) {}
void orv_log_panic_mode_exit(void) {}
