/* What the realm text parsers (network configuration, exports) share: the
 * one status of a parse and the parser stack's size. */
#pragma once

#include "common/orv_error.h"
#include "common/orv_types.h"

/* The parser stack holds this many entries; a parse needing more stops
 * with "yacc stack overflow". */
#define ORV_RM_REALM_PARSE_STACK_MAX 500000u

/* The first failure is kept, except that out of memory (5) always
 * replaces it. */
static inline void orv_rm_realm_parse_record(orv_status_t *status, orv_status_t st)
{
    if (st == ORV_E_NOMEM || (*status == ORV_OK && st != ORV_OK))
        *status = st;
}

/* ---- scanner pieces over text[0, len) ---- */

/* The number of decimal digits from pos. */
static inline size_t orv_rm_realm_parse_digits(const char *text, size_t len, size_t pos)
{
    size_t n = 0;
    while (pos + n < len && text[pos + n] >= '0' && text[pos + n] <= '9')
        n++;
    return n;
}

/* Four groups of digits joined by dots from pos, with with_prefix also a
 * following "/" and digits: its length, 0 when there is none. prefix_len
 * (optional) gets the length of "/digits" (0: none). */
static inline size_t orv_rm_realm_parse_dotted_quad(const char *text, size_t len, size_t pos, size_t *prefix_len)
{
    size_t p = pos;
    for (int group = 0; group < 4; group++) {
        if (group > 0) {
            if (p >= len || text[p] != '.')
                return 0;
            p++;
        }
        const size_t n = orv_rm_realm_parse_digits(text, len, p);
        if (n == 0)
            return 0;
        p += n;
    }
    size_t prefix = 0;
    if (p < len && text[p] == '/') {
        const size_t n = orv_rm_realm_parse_digits(text, len, p + 1);
        if (n != 0)
            prefix = 1 + n;
    }
    if (prefix_len != nullptr)
        *prefix_len = prefix;
    return p - pos;
}

/* Whether word stands at pos. */
static inline bool orv_rm_realm_parse_word_at(const char *text, size_t len, size_t pos, const char *word)
{
    const size_t n = strlen(word);
    return len - pos >= n && memcmp(text + pos, word, n) == 0;
}
