/*
 * Formatted output to a stdio stream. The text is built in a buffer from
 * the C library heap (not the accounted allocator, so that the allocator's
 * own reports can be written this way), doubled until the text fits, then
 * written with fputs. Failures are logged, never returned.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"

// Formats text completely in memory before handing it to fputs, so a formatting error leaves
// nothing on the stream. Both variants share one retry scheme: on ORV_E_BUF_TOO_SMALL the text is
// formatted again from the start in a buffer twice as large, and another error ends the call. The
// unlocked variant starts in the caller's buffer and moves to the heap when that is absent or too
// small.
static constexpr size_t ORV_FPRINTF_INITIAL_SIZE = 4096;
/* 4096 doubled 18 times is 1 GiB. */
static constexpr int ORV_FPRINTF_MAX_DOUBLINGS = 18;
// Limits the unlocked variant by size instead of by count, because its first size may come from
// the caller. Starting from 4096, the last size tried is 1 GiB, as 2 GiB is above this limit.
static constexpr size_t ORV_FPRINTF_UNLOCKED_MAX_SIZE = 0x7fff0000;

static const char *orv_fprintf_file(const char *file)
{
    return file != nullptr ? file : "unknown file";
}

void _orv_vfprintf(const char *file, int line, FILE *fp, const char *format, va_list ap)
{
    size_t size = ORV_FPRINTF_INITIAL_SIZE;
    char *buf = (char *)malloc(size);
    if (buf == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "_orv_vfprintf() failed allocating ~lu bytes (1) at ~S / %s:%d\n",
                (orv_uint64_t)size, 1u, orv_fprintf_file(file), line);
        return;
    }
    for (int doublings = 0;; doublings++) {
        // Formatting consumes a va_list, so each attempt works on a copy and ap stays usable for
        // the next one.
        va_list copy;
        va_copy(copy, ap);
        orv_status_t rc = _orv_vsprintf(file, line, buf, size, format, copy);
        va_end(copy);
        if (rc == ORV_OK) {
            fputs(buf, fp);
            free(buf);
            return;
        }
        free(buf);
        if (rc != ORV_E_BUF_TOO_SMALL) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "_orv_vfprintf() failed _orv_vsprintf(): ~E at ~S / %s:%d\n", rc,
                    1u, orv_fprintf_file(file), line);
            return;
        }
        size *= 2;
        // With doublings at 17 the 1 GiB buffer is still requested; at 18 the pointer becomes null
        // without a malloc and takes the failure path below. The previous buffer is already freed,
        // so that path has nothing to release.
        buf = doublings + 1 > ORV_FPRINTF_MAX_DOUBLINGS ? nullptr : (char *)malloc(size);
        if (buf == nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "_orv_vfprintf() failed allocating ~lu bytes (2) at ~S / %s:%d\n",
                    (orv_uint64_t)size, 1u, orv_fprintf_file(file), line);
            return;
        }
    }
}

void _orv_fprintf(const char *file, int line, FILE *fp, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    _orv_vfprintf(file, line, fp, format, ap);
    va_end(ap);
}

void _orv_vfprintf_unlocked(const char *file, int line, FILE *fp, char *tmp1, size_t tmp1_sz,
                            orv_log_var_buf_t *tmp2, const char *format, va_list ap)
{
    ORV_ASSERT(tmp2 != nullptr);
    if (tmp2 == nullptr)
        return;
    char *buf = tmp1;
    size_t size = tmp1_sz;
    bool own = false;
    // A size of zero would stay zero when doubled, so it is treated like a missing buffer.
    if (buf == nullptr || size == 0) {
        size = ORV_FPRINTF_INITIAL_SIZE;
        buf = (char *)malloc(size);
        own = true;
        if (buf == nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "_orv_vfprintf_unlocked() failed allocating ~lu bytes (1) at ~S / %s:%d\n", (orv_uint64_t)size,
                    1u, orv_fprintf_file(file), line);
            return;
        }
    }
    for (;;) {
        va_list copy;
        va_copy(copy, ap);
        orv_status_t rc = _orv_vsprintf_unlocked(file, line, buf, size, tmp2, format, copy);
        va_end(copy);
        if (rc == ORV_OK) {
            // Guarantees a terminator inside the buffer, which fputs needs to stop.
            buf[size - 1] = '\0';
            fputs(buf, fp);
            if (own)
                free(buf);
            return;
        }
        if (own)
            free(buf);
        if (rc != ORV_E_BUF_TOO_SMALL) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "_orv_vfprintf_unlocked() failed _orv_vsprintf_unlocked(): ~E at ~S / %s:%d\n", rc, 1u,
                    orv_fprintf_file(file), line);
            return;
        }
        size *= 2;
        buf = size > ORV_FPRINTF_UNLOCKED_MAX_SIZE ? nullptr : (char *)malloc(size);
        // Set for each heap buffer; while tmp1 is in use it stays false, so the caller's memory is
        // not freed here.
        own = true;
        if (buf == nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "_orv_vfprintf_unlocked() failed allocating ~lu bytes (2) at ~S / %s:%d\n", (orv_uint64_t)size,
                    1u, orv_fprintf_file(file), line);
            return;
        }
    }
}
