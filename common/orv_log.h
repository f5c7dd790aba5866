/*
 * Logging, printing and text formatting front ends. All of them run the
 * one formatter, which takes the C '%' conversions (no floating point) and
 * the '~' conversions for the system's own values (~E status, ~T time, ...).
 * Functions whose names start with an underscore are reached through the
 * macros below, which add the caller's file and line.
 *
 * Invariants: the formatter keeps all its state in a caller-supplied work
 * area and never writes past the buffer it is given (the text is cut like
 * snprintf and the result is the length the whole text would have had).
 * Logging and printing need no heap memory; a message is at most 2047
 * characters.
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

/* ---- The formatter's work area ---- */

/* One fetched argument of the positional argument table. The pointers to
 * the system's value types are kept untyped: the formatter only hands them
 * to the printers of those types (common/orv_log_printers.h). */
typedef union orv_argvalue_u {
    int val_int;
    orv_int16_t *val_orv_int16_t_p;
    unsigned int val_orv_unsigned_int_t;
    int *val_orv_int_p;
    orv_int32_t val_orv_int32_t;
    orv_uint32_t val_orv_uint32_t;
    orv_int32_t *val_orv_int32_t_p;
    orv_int64_t val_orv_int64_t;
    orv_uint64_t val_orv_uint64_t;
    orv_int64_t *val_orv_int64_t_p;
    double val_double;
    char *val_orv_char_p;
    void *val_orv_void_p;
    orv_timespec_t *val_orv_timespec_t_p;
    orv_status_t val_orv_status_t;
    const void *val_orv_stor_obj_id_t_p;
    const void *val_orv_stor_obj_id_grp_only_t_p;
    const void *val_orv_identity_t_p;
    const void *val_orv_net_addr_t_p;
    const void *val_orv_net_subnet_t_p;
    const void *val_orv_mgr_id_t_p;
    const void *val_orv_uuid_t_p;
    const void *val_orv_zombie_id_t_p;
} orv_argvalue_t;

#define ORV_LOG_STATARGTABLE_SIZE 8
#define ORV_LOG_NUMBER_BUF_SIZE 68
#define ORV_LOG_ID_STRING_SIZE 2048
#define ORV_LOG_NET_ADDR_STRING_SIZE 64

/* The formatter's whole working state. The engine initialises it on every
 * call; one work area serves one call at a time. */
typedef struct orv_print_val_to_string_vars_s {
    const char *fmt;
    const char *cp;
    int cp_malloc_size;
    int ch;
    int n;
    int n2;
    int flags;
    int ret;
    int width;
    int prec;
    char sign;
    const char *prefix;
    unsigned int prefix_len;
    const char *suffix;
    unsigned int suffix_len;
    int hold;
    orv_uint32_t ulval;
    orv_uint64_t uqval;
    const orv_timespec_t *orv_ts_p;
    orv_status_t orv_rc;
    orv_status_t loop_status;
    const void *orv_obj_p;
    const void *orv_grp_p;
    const void *orv_id_p;
    const void *orv_mgr_id_p;
    const void *orv_uuid_p;
    const void *orv_zombie_id_p;
    const void *orv_net_addr_p;
    const void *orv_net_subnet_p;
    int base;
    int dprec;
    int realsz;
    int size;
    const char *xdigs;
    char buf[ORV_LOG_NUMBER_BUF_SIZE];
    char ox[3];
    orv_argvalue_t *argtable;
    int argtablesize;
    orv_argvalue_t statargtable[ORV_LOG_STATARGTABLE_SIZE];
    int nextarg;
    int done;
    int number;
    int nosign;
    int gotowhile;
    va_list org_arg_list;
    char id_string[ORV_LOG_ID_STRING_SIZE];
    char net_addr_string[ORV_LOG_NET_ADDR_STRING_SIZE];
} orv_print_value_to_string_vars_t;

/* Storage for one work area, for callers that keep their own. */
typedef union orv_log_var_buf_u {
    char var_buf[2520];
    orv_uint64_t var_align;
    void *var_ptr;
} orv_log_var_buf_t;
static_assert(sizeof(orv_print_value_to_string_vars_t) <= sizeof(orv_log_var_buf_t),
              "a work area fits its storage");
static_assert(alignof(orv_print_value_to_string_vars_t) <= alignof(orv_log_var_buf_t),
              "a work area is aligned by its storage");

/* Formats into outbuf (at most outbuf_length - 1 characters and a NUL;
 * nothing when outbuf_length is 0). Returns the length of the whole text,
 * or -1 when it would not fit a signed int. file and line are printed by
 * ~F only. */
int _orv_print_value_to_string(const char *file, int line, char *outbuf, size_t outbuf_length,
                               orv_print_value_to_string_vars_t *log_var, const char *format, va_list arg_list);

/* Records the argument type of every position of format, then fetches the
 * arguments in position order into *argtable (the caller's 8-slot table,
 * replaced by a heap table of the main pool when more slots are needed).
 * Returns the heap table's size in bytes, or 8 for the caller's table. */
int orv_find_arguments(const char *format, orv_argvalue_t **argtable, va_list arg_list);

/* Doubles *typetable until index nextarg fits; new entries are 0. The old
 * table is freed unless it is the built-in one of 8 entries. */
void orv_grow_type_table(int nextarg, orv_uint8_t **typetable, int *tablesize);

/* Write the digits of val backwards, ending just before endp; return the
 * first digit. Base 8, 10 or 16; NULL xdigs means lower case; octzero puts
 * a '0' in front of an octal number that does not start with one. */
char *orv_ultoa(orv_uint32_t val, char *endp, int base, int octzero, const char *xdigs);
char *orv_uqtoa(orv_uint64_t val, char *endp, int base, int octzero, const char *xdigs);

/* ---- Logging and printing ---- */

/* Writes one message (at most 2047 characters) to the system log and/or
 * standard output. _orv_vlog returns its length, or -1 when it was cut or
 * could not be written. */
void _orv_log(const char *file, int line, orv_log_prio_t prio, int flags, const char *format, ...);
int _orv_vlog(const char *file, int line, orv_log_prio_t prio, int flags, const char *format, va_list ap);
/* The same on standard output only, without priority. */
void _orv_printf(const char *file, int line, const char *format, ...);
int _orv_printf_ret(const char *file, int line, const char *format, ...);
int _orv_vprintf(const char *file, int line, const char *format, va_list ap);
/* Logs "<module>: <msg>: ~E: [file:line]" at ORV_LOG_ERR. */
void _orv_log_err(const char *module, const char *msg, orv_status_t status, const char *file, int line);

/* ---- Formatting into buffers ---- */

/* 0 when the whole text fit, 22 when it was cut to buffer_length - 1
 * characters; 33 or the failed status when the log could not start. */
orv_status_t _orv_sprintf(const char *file, int line, char *buffer, size_t buffer_length, const char *format, ...);
orv_status_t _orv_vsprintf(const char *file, int line, char *buffer, size_t buffer_length, const char *format,
                           va_list ap);
/* As _orv_vsprintf on the caller's work area, without the log's start or
 * panic-mode checks and without any lock. */
orv_status_t _orv_vsprintf_unlocked(const char *file, int line, char *buffer, size_t buffer_length,
                                    orv_log_var_buf_t *log_var_buf, const char *format, va_list arglist);
orv_status_t _orv_sprintf_unlocked(const char *file, int line, char *buffer, size_t buffer_length,
                                   orv_log_var_buf_t *log_var_buf, const char *format, ...);
/* Appends to a growing buffer of the main pool; *buffer_p and its capacity
 * *buffer_length_p belong to the caller (a NULL buffer starts one). 5 when
 * memory runs out. */
orv_status_t _orv_sprintf_varbuf_append(const char *file, int line, char **buffer_p, size_t *buffer_length_p,
                                        const char *format, ...);
orv_status_t _orv_vsprintf_varbuf_append(const char *file, int line, char **buffer_p, size_t *buffer_length_p,
                                         const char *format, va_list ap);

/* ---- Stream output ---- */

/* Format into a heap buffer and write the text to fp; failures are logged. */
void _orv_fprintf(const char *file, int line, FILE *fp, const char *format, ...);
void _orv_vfprintf(const char *file, int line, FILE *fp, const char *format, va_list ap);
/* The same with the caller's text buffer tmp1 (a heap one when NULL or of
 * size 0) and work area tmp2 (required), without the log's checks. */
void _orv_vfprintf_unlocked(const char *file, int line, FILE *fp, char *tmp1, size_t tmp1_sz,
                            orv_log_var_buf_t *tmp2, const char *format, va_list ap);

#define orv_log(prio, flags, ...) _orv_log(ORV_FILE_LINE, (prio), (flags), __VA_ARGS__)
#define orv_vlog(prio, flags, format, ap) _orv_vlog(ORV_FILE_LINE, (prio), (flags), (format), (ap))
#define orv_printf(...) _orv_printf(ORV_FILE_LINE, __VA_ARGS__)
#define orv_printf_ret(...) _orv_printf_ret(ORV_FILE_LINE, __VA_ARGS__)
#define orv_vprintf(format, ap) _orv_vprintf(ORV_FILE_LINE, (format), (ap))
#define orv_log_err(module, msg, status) _orv_log_err((module), (msg), (status), ORV_FILE_LINE)
#define orv_sprintf(buf, len, ...) _orv_sprintf(ORV_FILE_LINE, (buf), (len), __VA_ARGS__)
#define orv_vsprintf(buf, len, format, ap) _orv_vsprintf(ORV_FILE_LINE, (buf), (len), (format), (ap))
#define orv_sprintf_unlocked(buf, len, varbuf, ...) \
    _orv_sprintf_unlocked(ORV_FILE_LINE, (buf), (len), (varbuf), __VA_ARGS__)
#define orv_sprintf_varbuf_append(bufp, lenp, ...) \
    _orv_sprintf_varbuf_append(ORV_FILE_LINE, (bufp), (lenp), __VA_ARGS__)
#define orv_vsprintf_varbuf_append(bufp, lenp, format, ap) \
    _orv_vsprintf_varbuf_append(ORV_FILE_LINE, (bufp), (lenp), (format), (ap))
#define orv_fprintf(fp, ...) _orv_fprintf(ORV_FILE_LINE, (fp), __VA_ARGS__)
#define orv_vfprintf(fp, format, ap) _orv_vfprintf(ORV_FILE_LINE, (fp), (format), (ap))
#define orv_vfprintf_unlocked(fp, tmp1, tmp1_sz, tmp2, format, ap) \
    _orv_vfprintf_unlocked(ORV_FILE_LINE, (fp), (tmp1), (tmp1_sz), (tmp2), (format), (ap))

/* ---- Panic mode ---- */

/* Makes the calling thread the panic thread (waiting while another thread
 * is) and counts one level deeper. The panic thread logs without the log
 * mutex; from depth 4 on its messages read
 * "orv_log: max panic depth exceeded\n". */
void orv_log_panic_mode_enter(void);
/* One level back; the last level gives panic mode up. */
void orv_log_panic_mode_exit(void);

/* The growing buffers' first size and growth step. */
extern size_t orv_vsprintf_varbuf_initial_size;
extern size_t orv_vsprintf_varbuf_grow_size;
