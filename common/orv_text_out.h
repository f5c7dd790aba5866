/*
 * A bounded appender for the text forms of the wire types (identities,
 * manager ids, zombie ids, object ids). It writes into the caller's buffer,
 * keeps at most size - 1 characters and a terminator, and remembers whether
 * anything was dropped, which the text functions report as status 22.
 *
 * Also the one hexadecimal digit reader of the text parsers.
 *
 * Invariant: after any call the buffer (when size is not 0) holds a
 * terminated prefix of everything put so far.
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_types.h"

struct orv_text_out_t {
    char *buf;
    size_t size;
    size_t len;
    bool cut;

    orv_text_out_t(char *b, size_t s) : buf(b), size(s), len(0), cut(false)
    {
        if (size != 0)
            buf[0] = '\0';
        else
            cut = true;
    }

    /* At most n characters of s, stopping at its terminator. */
    void put_n(const char *s, size_t n)
    {
        for (size_t i = 0; i < n && s[i] != '\0'; i++) {
            if (len + 1 >= size) {
                cut = true;
                return;
            }
            buf[len++] = s[i];
            buf[len] = '\0';
        }
    }
    void put(const char *s) { put_n(s, (size_t)-1); }
    void put_char(char c) { put_n(&c, 1); }

    /* v in base 10 or 16 (lower case), zero-filled to width digits. */
    void put_num(orv_uint64_t v, unsigned base = 10, unsigned width = 0)
    {
        char digits[24];
        char *p = digits + sizeof(digits);
        *--p = '\0';
        unsigned n = 0;
        do {
            *--p = "0123456789abcdef"[v % base];
            v /= base;
            n++;
        } while (v != 0 || n < width);
        put(p);
    }

    /* Room for n more characters and the terminator. */
    bool room(size_t n) const { return size != 0 && len + n < size; }

    orv_status_t status() const { return cut ? (orv_status_t)ORV_E_BUF_TOO_SMALL : ORV_OK; }
};

/* The value of a hexadecimal digit of either case, or -1. */
constexpr int orv_text_hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
