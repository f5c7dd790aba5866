/*
 * Character classes of the library, the same in both builds. Bytes 0-127
 * are classed as in the POSIX "C" locale; bytes 128-255 and every value
 * outside 0-255 belong to no class. Case mapping touches only A-Z / a-z.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_uint16_t {
    ORV_CTYPE_ALNUM = 0x0001,
    ORV_CTYPE_ALPHA = 0x0002,
    ORV_CTYPE_CNTRL = 0x0008,
    ORV_CTYPE_DIGIT = 0x0010,
    ORV_CTYPE_GRAPH = 0x0020,
    ORV_CTYPE_LOWER = 0x0040,
    ORV_CTYPE_PRINT = 0x0080,
    ORV_CTYPE_PUNCT = 0x0100,
    ORV_CTYPE_SPACE = 0x0200,
    ORV_CTYPE_BLANK = 0x0400,
    ORV_CTYPE_UPPER = 0x0800,
    ORV_CTYPE_XDIGIT = 0x1000,
};

constexpr orv_uint16_t orv_ctype_class_of(int c)
{
    if (c < 0 || c > 127)
        return 0;
    orv_uint16_t m = 0;
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool graph = c >= 33 && c <= 126;
    if (upper)
        m |= ORV_CTYPE_UPPER;
    if (lower)
        m |= ORV_CTYPE_LOWER;
    if (upper || lower)
        m |= ORV_CTYPE_ALPHA;
    if (digit)
        m |= ORV_CTYPE_DIGIT;
    if (upper || lower || digit)
        m |= ORV_CTYPE_ALNUM;
    if (c < 32 || c == 127)
        m |= ORV_CTYPE_CNTRL;
    if (graph)
        m |= ORV_CTYPE_GRAPH;
    if (c >= 32 && c <= 126)
        m |= ORV_CTYPE_PRINT;
    if (graph && !upper && !lower && !digit)
        m |= ORV_CTYPE_PUNCT;
    if ((c >= 9 && c <= 13) || c == 32)
        m |= ORV_CTYPE_SPACE;
    if (c == 9 || c == 32)
        m |= ORV_CTYPE_BLANK;
    if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
        m |= ORV_CTYPE_XDIGIT;
    return m;
}

struct orv_ctype_table_s {
    orv_uint16_t v[256];
};

constexpr orv_ctype_table_s orv_ctype_build()
{
    orv_ctype_table_s t{};
    for (int c = 0; c < 256; c++)
        t.v[c] = orv_ctype_class_of(c);
    return t;
}

/* One class mask per byte value, computed from the rules above at compile
 * time so that no hand-typed row can drift from them. */
inline constexpr orv_ctype_table_s orv_ctype_table = orv_ctype_build();
inline constexpr const orv_uint16_t (&orv_ctype_)[256] = orv_ctype_table.v;

static inline bool orv_ctype_is(int c, orv_uint16_t mask)
{
    return c >= 0 && c <= 255 && (orv_ctype_[c] & mask) != 0;
}

static inline int orv_isalnum(int c) { return orv_ctype_is(c, ORV_CTYPE_ALNUM); }
static inline int orv_isalpha(int c) { return orv_ctype_is(c, ORV_CTYPE_ALPHA); }
static inline int orv_iscntrl(int c) { return orv_ctype_is(c, ORV_CTYPE_CNTRL); }
static inline int orv_isdigit(int c) { return orv_ctype_is(c, ORV_CTYPE_DIGIT); }
static inline int orv_isgraph(int c) { return orv_ctype_is(c, ORV_CTYPE_GRAPH); }
static inline int orv_islower(int c) { return orv_ctype_is(c, ORV_CTYPE_LOWER); }
static inline int orv_isprint(int c) { return orv_ctype_is(c, ORV_CTYPE_PRINT); }
static inline int orv_ispunct(int c) { return orv_ctype_is(c, ORV_CTYPE_PUNCT); }
static inline int orv_isspace(int c) { return orv_ctype_is(c, ORV_CTYPE_SPACE); }
static inline int orv_isupper(int c) { return orv_ctype_is(c, ORV_CTYPE_UPPER); }
static inline int orv_isxdigit(int c) { return orv_ctype_is(c, ORV_CTYPE_XDIGIT); }
static inline int orv_isblank(int c) { return orv_ctype_is(c, ORV_CTYPE_BLANK); }
static inline int orv_isascii(int c) { return c >= 0 && c <= 127; }

/* Values other than the letters, including those outside 0-255, come back
 * unchanged. */
static inline int orv_tolower(int c) { return orv_isupper(c) ? c + 32 : c; }
static inline int orv_toupper(int c) { return orv_islower(c) ? c - 32 : c; }
