/*
 * logsift's output: the normal stream for decoded lines, the error stream
 * for warnings and errors (both standard output unless files are named),
 * the error count, and the gate that silences reports while framing is
 * searched. Every text runs through the system's formatter.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "utils/trace/orv_logsift.h"

namespace {

FILE *orv_logsift_normal_out_fp;
FILE *orv_logsift_error_out_fp;
/* the names the files were opened under, for a failed write's report */
const char *orv_logsift_normal_out_name;
const char *orv_logsift_error_out_name;
orv_uint32_t orv_logsift_errors;
orv_bool_t orv_logsift_error_count_announce;
orv_bool_t orv_logsift_printf_enabled = ORV_TRUE;
constexpr size_t orv_logsift_tmp1_sz = 4096;
char orv_logsift_tmp1[orv_logsift_tmp1_sz];
orv_log_var_buf_t orv_logsift_tmp2;

bool orv_logsift_is_std(FILE *fp) { return fp == stdout || fp == stderr; }

FILE *orv_logsift_normal(void)
{
    if (orv_logsift_normal_out_fp == nullptr)
        orv_logsift_normal_out_fp = stdout;
    return orv_logsift_normal_out_fp;
}

FILE *orv_logsift_open(const char *name)
{
    FILE *fp = fopen(name, "w+");
    if (fp == nullptr) {
        /* perror's form, without the stdio state it depends on */
        int e = errno;
        fprintf(stderr, "%s: %s\n", name, strerror(e));
        orv_logsift_errors++;
    }
    return fp;
}

void orv_logsift_report(const char *file, int line, const char *format, va_list ap)
{
    if (orv_logsift_error_out_fp == nullptr)
        orv_logsift_error_out_fp = stdout;
    fflush(orv_logsift_normal());
    _orv_vfprintf_unlocked(file, line, orv_logsift_error_out_fp, orv_logsift_tmp1, orv_logsift_tmp1_sz,
                           &orv_logsift_tmp2, format, ap);
    fflush(orv_logsift_error_out_fp);
}

/* Closes a file the run wrote: whether it holds all its text (stdio keeps
 * a failed write's error on the stream; the close writes the rest). */
bool orv_logsift_close(FILE *fp, const char *name)
{
    bool failed_before = ferror(fp) != 0;
    errno = 0;
    bool closed = fclose(fp) == 0;
    int e = errno;
    if (closed && !failed_before)
        return true;
    if (e != 0)
        fprintf(stderr, "logsift: write error on %s: %s\n", name, strerror(e));
    else
        fprintf(stderr, "logsift: write error on %s\n", name);
    return false;
}

} // namespace

bool orv_logsift_same_file(const char *a, const char *b)
{
    if (b == nullptr)
        return false;
    if (strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

orv_status_t orv_logsift_printf_init(const char *out_file_name, const char *err_file_name,
                                     orv_bool_t error_count_announce)
{
    orv_logsift_errors = 0;
    orv_logsift_error_count_announce = error_count_announce;
    orv_logsift_printf_enabled = ORV_TRUE;
    orv_logsift_normal_out_name = out_file_name;
    orv_logsift_error_out_name = err_file_name;
    if (out_file_name != nullptr) {
        orv_logsift_normal_out_fp = orv_logsift_open(out_file_name);
        if (orv_logsift_normal_out_fp == nullptr) {
            orv_logsift_printf_shutdown();
            return ORV_E_INVAL;
        }
    } else {
        orv_logsift_normal_out_fp = stdout;
    }
    setvbuf(orv_logsift_normal_out_fp, nullptr, _IOFBF, 262144);
    if (err_file_name == nullptr) {
        orv_logsift_error_out_fp = stdout;
    } else if (out_file_name != nullptr && orv_logsift_same_file(out_file_name, err_file_name)) {
        orv_logsift_error_out_fp = orv_logsift_normal_out_fp;
    } else {
        orv_logsift_error_out_fp = orv_logsift_open(err_file_name);
        if (orv_logsift_error_out_fp == nullptr) {
            orv_logsift_printf_shutdown();
            return ORV_E_INVAL;
        }
    }
    return ORV_OK;
}

orv_status_t orv_logsift_printf_shutdown(void)
{
    bool written = true;
    orv_logsift_printf_enabled = ORV_TRUE;
    if (orv_logsift_error_count_announce)
        orv_logsift_warn("logsift error count ~u\n", orv_logsift_errors);
    if (orv_logsift_error_out_fp != nullptr && !orv_logsift_is_std(orv_logsift_error_out_fp)) {
        written = orv_logsift_close(orv_logsift_error_out_fp, orv_logsift_error_out_name);
        if (orv_logsift_normal_out_fp == orv_logsift_error_out_fp)
            orv_logsift_normal_out_fp = stdout;
        orv_logsift_error_out_fp = stdout;
    }
    if (orv_logsift_normal_out_fp != nullptr && !orv_logsift_is_std(orv_logsift_normal_out_fp)) {
        written = orv_logsift_close(orv_logsift_normal_out_fp, orv_logsift_normal_out_name) && written;
        orv_logsift_normal_out_fp = stdout;
    }
    if (orv_logsift_normal_out_fp != nullptr)
        fflush(orv_logsift_normal_out_fp);
    return written ? ORV_OK : ORV_E_SYSTEM;
}

void _orv_logsift_printf(const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    _orv_vfprintf_unlocked(file, line, orv_logsift_normal(), orv_logsift_tmp1, orv_logsift_tmp1_sz,
                           &orv_logsift_tmp2, format, ap);
    va_end(ap);
}

void orv_logsift_vwarn(const char *file, int line, const char *format, va_list ap)
{
    if (!orv_logsift_printf_enabled)
        return;
    orv_logsift_report(file, line, format, ap);
}

void orv_logsift_verror(const char *file, int line, const char *format, va_list ap)
{
    if (!orv_logsift_printf_enabled)
        return;
    orv_logsift_errors++;
    orv_logsift_report(file, line, format, ap);
}

void _orv_logsift_warn(const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_logsift_vwarn(file, line, format, ap);
    va_end(ap);
}

void _orv_logsift_error(const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_logsift_verror(file, line, format, ap);
    va_end(ap);
}

void orv_logsift_write_string(const char *str) { fputs(str, orv_logsift_normal()); }

void orv_logsift_printf_stream_acquiring(void) { orv_logsift_printf_enabled = ORV_FALSE; }

void orv_logsift_printf_stream_normalized(void) { orv_logsift_printf_enabled = ORV_TRUE; }

orv_uint32_t orv_logsift_error_count(void) { return orv_logsift_errors; }
