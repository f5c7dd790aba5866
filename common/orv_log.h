/*
 * Logging, printing and text formatting front ends. All of them run the
 * one formatter, which takes the C '%' conversions (no floating point) and
 * the '~' conversions for the system's own values (~E status, ~T time, ...).
 * Functions whose names start with an underscore are reached through the
 * macros below, which add the caller's file and line.
 */
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "common/orv_types.h"

typedef enum orv_log_prio_e {
    ORV_LOG_EMERG = 0,
    ORV_LOG_ALERT = 1,
    ORV_LOG_CRIT = 2,
    ORV_LOG_ERR = 3,
    ORV_LOG_WARNING = 4,
    ORV_LOG_NOTICE = 5,
    ORV_LOG_INFO = 6,
    ORV_LOG_DEBUG = 7,
} orv_log_prio_t;

enum orv_log_flags_e {
    ORV_LOG_NONE = 0,
    ORV_LOG_PRINT = 32,         /* standard output as well as the system log */
    ORV_LOG_PRINTONLY = 32768,  /* standard output only */
};

void _orv_log(const char *file, int line, orv_log_prio_t prio, int flags, const char *format, ...);
int _orv_vlog(const char *file, int line, orv_log_prio_t prio, int flags, const char *format, va_list ap);
void _orv_printf(const char *file, int line, const char *format, ...);
int _orv_printf_ret(const char *file, int line, const char *format, ...);
int _orv_vprintf(const char *file, int line, const char *format, va_list ap);
void _orv_log_err(const char *module, const char *msg, orv_status_t status, const char *file, int line);

orv_status_t _orv_sprintf(const char *file, int line, char *buffer, size_t buffer_length, const char *format, ...);
orv_status_t _orv_vsprintf(const char *file, int line, char *buffer, size_t buffer_length, const char *format,
                           va_list ap);
orv_status_t _orv_sprintf_varbuf_append(const char *file, int line, char **buffer_p, size_t *buffer_length_p,
                                        const char *format, ...);
orv_status_t _orv_vsprintf_varbuf_append(const char *file, int line, char **buffer_p, size_t *buffer_length_p,
                                         const char *format, va_list ap);
void _orv_fprintf(const char *file, int line, FILE *fp, const char *format, ...);
void _orv_vfprintf(const char *file, int line, FILE *fp, const char *format, va_list ap);

#define orv_log(prio, flags, ...) _orv_log(ORV_FILE_LINE, (prio), (flags), __VA_ARGS__)
#define orv_vlog(prio, flags, format, ap) _orv_vlog(ORV_FILE_LINE, (prio), (flags), (format), (ap))
#define orv_printf(...) _orv_printf(ORV_FILE_LINE, __VA_ARGS__)
#define orv_printf_ret(...) _orv_printf_ret(ORV_FILE_LINE, __VA_ARGS__)
#define orv_log_err(module, msg, status) _orv_log_err((module), (msg), (status), ORV_FILE_LINE)
#define orv_sprintf(buf, len, ...) _orv_sprintf(ORV_FILE_LINE, (buf), (len), __VA_ARGS__)
#define orv_vsprintf(buf, len, format, ap) _orv_vsprintf(ORV_FILE_LINE, (buf), (len), (format), (ap))
#define orv_sprintf_varbuf_append(bufp, lenp, ...) \
    _orv_sprintf_varbuf_append(ORV_FILE_LINE, (bufp), (lenp), __VA_ARGS__)
#define orv_fprintf(fp, ...) _orv_fprintf(ORV_FILE_LINE, (fp), __VA_ARGS__)

void orv_log_panic_mode_enter(void);
void orv_log_panic_mode_exit(void);
