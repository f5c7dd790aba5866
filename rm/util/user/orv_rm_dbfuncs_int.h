/*
 * What the entry printers share: a text being built in the caller's
 * buffer, appended to piece by piece through a work buffer of the main
 * pool, stopping at the first piece that fails.
 */
#pragma once

#include <stdarg.h>

#include "common/orv_unicode.h"
#include "rm/util/user/orv_rm_dbfuncs.h"

struct orv_rm_dbfuncs_text {
    char *buf;
    size_t len;
    char *work = nullptr;
    size_t work_len = 0;
    orv_status_t st = ORV_OK;

    orv_rm_dbfuncs_text(char *b, size_t l) : buf(b), len(l) {}
    ~orv_rm_dbfuncs_text();
    orv_rm_dbfuncs_text(const orv_rm_dbfuncs_text &) = delete;
    orv_rm_dbfuncs_text &operator=(const orv_rm_dbfuncs_text &) = delete;

    /* A zeroed work buffer of n bytes (5 when none); false on failure. */
    bool want_work(size_t n);
    /* Formats into the work buffer and appends it; nothing after a failure. */
    void add(const char *fmt, ...);
    /* Appends text as it is. */
    void put(const char *text);
};

/* A fixed text field of n bytes as a terminated text (out: n + 1 bytes):
 * fields read from a database need not hold their terminator. */
void orv_rm_dbfuncs_field_text(const orv_uint8_t *field, size_t n, char *out);
/* A serial as one 64-bit number. */
static inline orv_uint64_t orv_rm_dbfuncs_serial(const orv_rm_db_serial_t &s)
{
    return ((orv_uint64_t)s.hi << 32) | s.lo;
}

/* A printer's work buffer for flag names or list lines, from the main
 * pool; ok() false when it could not be had. */
struct orv_rm_dbfuncs_work {
    char *p;
    size_t n;
    explicit orv_rm_dbfuncs_work(size_t size);
    ~orv_rm_dbfuncs_work();
    orv_rm_dbfuncs_work(const orv_rm_dbfuncs_work &) = delete;
    orv_rm_dbfuncs_work &operator=(const orv_rm_dbfuncs_work &) = delete;
    bool ok() const { return p != nullptr; }
};
