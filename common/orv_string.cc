/*
 * Generic string functions. Comparisons look at bytes as signed 8-bit
 * values; no function reads past a terminator it has been told to respect.
 */
#include "common/orv_string.h"

#include "common/orv_assert.h"
#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"

// Measures, copies, searches and compares terminated strings one byte at a time. Searches and
// appends build on the length and bounded-compare loops here, and the duplicate and release pair
// adds the main memory pool. There is no shared state; apart from the trim and the release,
// pointers are used without a null test.
orv_uint32_t orv_generic_strlen(const char *s)
{
    const char *p = s;
    while (*p)
        p++;
    return (orv_uint32_t)(p - s);
}

char *orv_generic_strcpy(char *in_dst, const char *in_src)
{
    char *d = in_dst;
    while ((*d++ = *in_src++) != 0)
        ;
    return in_dst;
}

char *orv_generic_strncpy(char *in_dst, const char *in_src, orv_uint32_t max)
{
    orv_uint32_t i = 0;
    for (; i < max && in_src[i]; i++)
        in_dst[i] = in_src[i];
    // A source of max or more characters leaves no terminator: "abc" with max 3 writes three bytes
    // and nothing else.
    if (i < max)
        in_dst[i] = 0;
    return in_dst;
}

char *orv_generic_strchr(const char *string, int ch)
{
    const char c = (char)(ch & 0xff);
    for (;; string++) {
        // Matching before the end test lets a search for 0 return the terminator instead of null.
        if (*string == c)
            return (char *)string;
        if (*string == 0)
            return nullptr;
    }
}

char *orv_generic_strrchr(const char *s, int ch)
{
    const char c = (char)(ch & 0xff);
    // Starts on the terminator and walks back. The match test precedes the start test, so the
    // first character is still examined and p never moves below s.
    const char *p = s + orv_generic_strlen(s);
    for (;; p--) {
        if (*p == c)
            return (char *)p;
        if (p == s)
            return nullptr;
    }
}

static orv_uint32_t orv_string_bounded_len(const char *s, orv_uint32_t n)
{
    orv_uint32_t i = 0;
    // The bound is tested before the byte is read, so s[n] is never touched. A result of n means
    // no terminator was found in range.
    while (i < n && s[i])
        i++;
    return i;
}

orv_status_t orv_generic_strncat(char *target, orv_uint32_t sizeof_target, const char *append_string,
                                 orv_uint32_t amount_to_append, orv_uint32_t *amount_actually_appended)
{
    orv_uint32_t tlen = orv_string_bounded_len(target, sizeof_target);
    if (amount_actually_appended)
        *amount_actually_appended = 0;
    // No terminator within the target: it is left unmodified, with the count already set to 0.
    if (tlen >= sizeof_target)
        return ORV_E_BUF_TOO_SMALL;
    /* Measure the source within the amount rather than peeking at its last
     * byte: a source shorter than the amount (the amount counted with the
     * terminator, or simply generous) must not be read past its end. */
    orv_uint32_t want = orv_string_bounded_len(append_string, amount_to_append);
    // One byte is kept for the terminator. With 8 bytes holding "abcde", room is 2; appending
    // "xyz" gives "abcdexy", a count of 2 and the too-small status.
    orv_uint32_t room = sizeof_target - tlen - 1;
    orv_uint32_t n = want < room ? want : room;
    for (orv_uint32_t i = 0; i < n; i++)
        target[tlen + i] = append_string[i];
    target[tlen + n] = 0;
    if (amount_actually_appended)
        *amount_actually_appended = n;
    return n == want ? ORV_OK : ORV_E_BUF_TOO_SMALL;
}

char *orv_generic_old_strncat(char *in_dst, const char *in_src, orv_uint32_t max)
{
    // max excludes the terminator, so the target may need its current length plus max plus 1
    // bytes.
    char *d = in_dst + orv_generic_strlen(in_dst);
    for (orv_uint32_t i = 0; i < max && in_src[i]; i++)
        *d++ = in_src[i];
    *d = 0;
    return in_dst;
}

int orv_generic_old_strcat(char *in_dst, const char *in_src)
{
    orv_generic_strcpy(in_dst + orv_generic_strlen(in_dst), in_src);
    return 0;
}

char *orv_generic_strstr(const char *s1, const char *s2)
{
    orv_uint32_t n = orv_generic_strlen(s2);
    if (n == 0)
        return (char *)s1;
    // The compare stops at the end of s1, so a tail shorter than s2 fails without being read past
    // its terminator.
    for (; *s1; s1++)
        if (*s1 == *s2 && orv_generic_strncmp(s1, s2, (int)n) == 0)
            return (char *)s1;
    return nullptr;
}

char *orv_generic_strcasestr(const char *s1, const char *s2)
{
    orv_uint32_t n = orv_generic_strlen(s2);
    if (n == 0)
        return (char *)s1;
    for (; *s1; s1++)
        if (orv_generic_strncasecmp(s1, s2, (int)n) == 0)
            return (char *)s1;
    return nullptr;
}

/* The first differing pair decides, as signed bytes; a string that ends
 * first is smaller, while the other's end compares as a 0 character. */
int orv_generic_strncmp(const char *in_s1, const char *in_s2, int maxlen)
{
    for (int i = 0; i < maxlen; i++) {
        signed char c1 = (signed char)in_s1[i];
        signed char c2 = (signed char)in_s2[i];
        if (c1 == 0)
            return c2 == 0 ? 0 : -1;
        if (c1 != c2)
            return c1 > c2 ? 1 : -1;
    }
    // Also reached at once when maxlen is 0 or negative, which counts as equal.
    return 0;
}

int orv_generic_strcmp(const char *in_s1, const char *in_s2)
{
    for (;; in_s1++, in_s2++) {
        signed char c1 = (signed char)*in_s1;
        signed char c2 = (signed char)*in_s2;
        if (c1 == 0)
            return c2 == 0 ? 0 : -1;
        if (c1 != c2)
            return c1 > c2 ? 1 : -1;
    }
}

static int orv_string_fold_upper(signed char c)
{
    // Only a to z change; bytes from 128 up are negative here and pass through. Folding upward
    // puts 'a' (65 once folded) before '_' (95).
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

int orv_generic_strncasecmp(const char *s1, const char *s2, int maxlen)
{
    for (int i = 0; i < maxlen; i++) {
        signed char c1 = (signed char)s1[i];
        signed char c2 = (signed char)s2[i];
        // An end is decided before any byte values are compared, so the shorter string sorts first
        // even against a negative byte.
        if (c1 == 0 || c2 == 0) {
            if (c1 == c2)
                return 0;
            return c1 == 0 ? -1 : 1;
        }
        if (c1 != c2) {
            int f1 = orv_string_fold_upper(c1), f2 = orv_string_fold_upper(c2);
            if (f1 != f2)
                return f1 > f2 ? 1 : -1;
        }
    }
    return 0;
}

int orv_generic_strcasecmp(const char *s1, const char *s2)
{
    return orv_generic_strncasecmp(s1, s2, 0x7fffffff);
}

void orv_generic_ndigits64(orv_uint64_t val, orv_uint32_t *ndig)
{
    ORV_ASSERT(ndig != nullptr);
    orv_uint32_t n = 1;
    // 999 goes to 99, then 9, giving 3; 0 skips the loop and gives 1.
    while (val >= 10) {
        val /= 10;
        n++;
    }
    *ndig = n;
}

orv_status_t orv_strnlen(const char *s, orv_uint32_t n, orv_uint32_t *len)
{
    orv_uint32_t l = orv_string_bounded_len(s, n);
    // The terminator itself must fit: "abc" fails with n 3 and gives 3 with n 4.
    if (l >= n)
        return ORV_E_INVAL;
    *len = l;
    return ORV_OK;
}

void orv_str_trim_trailing_newline(char *str)
{
    if (str == nullptr)
        return;
    orv_uint32_t n = orv_generic_strlen(str);
    // The n > 0 test lets a text made only of newlines shrink to empty without reading before its
    // start.
    while (n > 0 && str[n - 1] == '\n')
        str[--n] = 0;
}

char *_orv_strdup(const char *str, const char *file, int line)
{
    size_t n = (size_t)orv_generic_strlen(str) + 1;
    char *p = (char *)_orv_malloc_proc(n, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (p != nullptr)
        orv_generic_strcpy(p, str);
    return p;
}

void _orv_strfree(char *str, const char *file, int line)
{
    // The size is measured again from the text, so it equals the allocated size only while the
    // string keeps the length it was duplicated with.
    _orv_free_proc(str, (size_t)orv_generic_strlen(str) + 1, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}
