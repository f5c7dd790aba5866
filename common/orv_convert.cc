/*
 * Number, time and flag-set conversions. The number readers test for
 * overflow before each multiply-add (a wrapped value can look larger than
 * the one before it, so "the value got smaller" is no test) and then
 * saturate; the strict readers (annotated numbers, time stamps) report the
 * overflow instead.
 */
#include "common/orv_convert.h"

#include <limits>
#include <type_traits>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_string.h"
#include "common/orv_unicode.h"

// Text becomes a number in two stages: _orv_strtoint_base strips sign and prefix and settles base
// and length, then a template for the output's width collects the digits. Name tables are arrays
// ended by an entry whose str is null; one set of templates serves them, and the functions ending
// in _16, _32 and _64 only forward to it. Flag values are written as text by
// orv_convert_flags_set_to_string and read back by orv_convert_flags_string_to_set, with '-' after
// each name in set mode. The last group checks fixed-size string fields. Nothing is remembered
// between calls.
const char orv_convert_flags_noflags_str[] = "(none)";
const char orv_convert_flags_unknown_flags_str[] = "unknown_flags";
const char orv_convert_flags_illegal_value_str[] = "illegal_value";
// Returned in place of the caller's buffer when that is null, so the result can still be printed;
// it must not be written to or freed.
const char orv_convert_flags_nobuf_str[] = "out_of_memory_converting_flags";

namespace {

// Letters of either case count from 10 to 35. The 99 for other characters lies above the largest
// base, 36, so the callers' single test d >= base also stops at punctuation and at the terminating
// NUL.
int orv_convert_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

void orv_convert_set_end(char **endptr, const char *p)
{
    if (endptr != nullptr)
        *endptr = (char *)p;
}

/* Reads digits of base into an unsigned magnitude no larger than limit;
 * *over is set when it would have been larger. Returns the stop position. */
template <typename U>
const char *orv_convert_digits(const char *p, int len, int base, int max_digit, U limit, U *value, bool *over)
{
    U v = 0;
    *over = false;
    const char *end = p + len;
    for (; p < end; p++) {
        int d = orv_convert_digit(*p);
        if (d >= base || d > max_digit)
            break;
        // Once the value is too large the remaining digits are still consumed, so the stop
        // position lies behind the whole number and not in its middle.
        if (*over)
            continue;
        // The test is rearranged so that it cannot overflow itself. With limit 255 and base 10, v
        // = 25 and d = 5 give 250 / 10 = 25, so 255 is accepted; d = 6 gives 249 / 10 = 24, and 25
        // > 24 marks the overflow.
        if (v > (limit - (U)d) / (U)base)
            *over = true;
        else
            v = v * (U)base + (U)d;
    }
    *value = v;
    return p;
}

// Reads an unsigned number and saturates with ORV_OK, so the status does not tell the caller about
// an overflow. A minus sign wraps the value: for 8 bits "-1" gives 255. Overflow is looked at
// before the sign, so "-300" also gives 255.
template <typename U>
orv_status_t orv_convert_read_unsigned(const char *in_str, char **endptr, int in_base, int in_length, U *out)
{
    *out = 0;
    // Set before anything can fail: after an error *out is 0 and the end pointer stands at the
    // start of the text.
    orv_convert_set_end(endptr, in_str);
    const char *p;
    int base, len;
    orv_bool_t neg;
    orv_status_t rc = _orv_strtoint_base(in_str, in_base, in_length, &p, &base, &len, &neg);
    if (rc != ORV_OK)
        return rc;
    // The base is range-checked only here, since _orv_strtoint_base passes odd ones through. At
    // least one valid digit is required, which also turns away a leading blank or '+'.
    if (base < 2 || base > 36 || orv_convert_digit(*p) >= base)
        return ORV_E_PARSE;
    U v;
    bool over;
    const char *stop = orv_convert_digits<U>(p, len, base, 35, std::numeric_limits<U>::max(), &v, &over);
    orv_convert_set_end(endptr, stop);
    *out = over ? std::numeric_limits<U>::max() : neg ? (U)(0 - v) : v;
    return ORV_OK;
}

// Signed numbers of base 10 and below clamp to the type's range, while higher bases are read as a
// bit pattern. For 8 bits "200" gives 127, but "0xc8" gives -56.
template <typename S>
orv_status_t orv_convert_read_signed(const char *in_str, char **endptr, int in_base, int in_length, S *out)
{
    using U = std::make_unsigned_t<S>;
    *out = 0;
    orv_convert_set_end(endptr, in_str);
    const char *p;
    int base, len;
    orv_bool_t neg;
    orv_status_t rc = _orv_strtoint_base(in_str, in_base, in_length, &p, &base, &len, &neg);
    if (rc != ORV_OK)
        return rc;
    // The text is parsed again from the start with the caller's own base, so the prefix and sign
    // are handled a second time by the unsigned reader and nothing is applied twice.
    if (base > 10) {
        U u;
        rc = orv_convert_read_unsigned<U>(in_str, endptr, in_base, in_length, &u);
        *out = (S)u;
        return rc;
    }
    if (base < 2 || orv_convert_digit(*p) >= base)
        return ORV_E_PARSE;
    // The limit is the positive maximum for both signs. For 8 bits "-128" therefore counts as over
    // 127, and the negative clamp then yields exactly -128.
    const U max = (U)std::numeric_limits<S>::max();
    U v;
    bool over;
    const char *stop = orv_convert_digits<U>(p, len, base, 9, max, &v, &over);
    orv_convert_set_end(endptr, stop);
    if (over)
        *out = neg ? std::numeric_limits<S>::min() : std::numeric_limits<S>::max();
    else
        *out = neg ? (S)(0 - (S)v) : (S)v;
    return ORV_OK;
}

} // namespace

// Finds where the digits start, their base and how many characters may be read; it does not check
// the digits themselves. An in_length of -1 means NUL-terminated text. The sign is written even on
// failure once the function runs, the other three outputs only on success.
orv_status_t _orv_strtoint_base(const char *in_str, int in_base, int in_length, const char **parse_strp, int *basep,
                                int *lenp, orv_bool_t *neg)
{
    *neg = ORV_FALSE;
    if (in_str == nullptr || in_length < -1)
        return ORV_E_PARSE;
    int len;
    if (in_length == -1) {
        size_t n = strlen(in_str);
        if (n == 0)
            return ORV_E_PARSE;
        len = n > 0x7fffffff ? 0x7fffffff : (int)n;
    } else {
        // The length is tested first, so no character is read from a zero-length text.
        if (in_length == 0 || in_str[0] == 0)
            return ORV_E_PARSE;
        len = 0;
        // A NUL ends the text early even when in_length promises more.
        while (len < in_length && in_str[len])
            len++;
    }
    const char *p = in_str;
    if (*p == '-') {
        *neg = ORV_TRUE;
        p++, len--;
        if (len == 0)
            return ORV_E_PARSE;
    }
    // A prefix is skipped only when the base allows it. Base 0 reads "0x10" as 16, "0b10" as 2,
    // "010" as 8 and "10" as 10; base 16 takes "0b1" as three hex digits, 177. A negative base
    // fixes the base and forbids a prefix: with -16, "0x10" stops at the 'x' and gives 0.
    int base = in_base;
    if ((in_base == 16 || in_base == 0) && len >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16, p += 2, len -= 2;
    } else if ((in_base == 2 || in_base == 0) && len >= 2 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2, p += 2, len -= 2;
    } else if (in_base < 0) {
        base = -in_base;
    } else if (in_base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    // Catches a bare prefix such as "0x", which leaves no characters for digits.
    if (len < 1)
        return ORV_E_PARSE;
    *parse_strp = p;
    *basep = base;
    *lenp = len;
    return ORV_OK;
}

// The type of out selects the width, and with it the saturation limit, of the shared reader; the
// same holds for the seven readers that follow.
orv_status_t orv_strtouint64(const char *in_str, char **endptr, int in_base, int in_length, orv_uint64_t *out)
{
    return orv_convert_read_unsigned(in_str, endptr, in_base, in_length, out);
}

orv_status_t orv_strtoint64(const char *in_str, char **endptr, int in_base, int in_length, orv_int64_t *out)
{
    return orv_convert_read_signed(in_str, endptr, in_base, in_length, out);
}

orv_status_t orv_strtouint32(const char *in_str, char **endptr, int in_base, int in_length, orv_uint32_t *out)
{
    return orv_convert_read_unsigned(in_str, endptr, in_base, in_length, out);
}

orv_status_t orv_strtoint32(const char *in_str, char **endptr, int in_base, int in_length, orv_int32_t *out)
{
    return orv_convert_read_signed(in_str, endptr, in_base, in_length, out);
}

// A result of 65535 can come from "65535", from "70000" by saturation or from "-1" by wrapping;
// the status is ORV_OK for all three.
orv_status_t orv_strtouint16(const char *in_str, char **endptr, int in_base, int in_length, orv_uint16_t *out)
{
    return orv_convert_read_unsigned(in_str, endptr, in_base, in_length, out);
}

orv_status_t orv_strtoint16(const char *in_str, char **endptr, int in_base, int in_length, orv_int16_t *out)
{
    return orv_convert_read_signed(in_str, endptr, in_base, in_length, out);
}

orv_status_t orv_strtouint8(const char *in_str, char **endptr, int in_base, int in_length, orv_uint8_t *out)
{
    return orv_convert_read_unsigned(in_str, endptr, in_base, in_length, out);
}

orv_status_t orv_strtoint8(const char *in_str, char **endptr, int in_base, int in_length, orv_int8_t *out)
{
    return orv_convert_read_signed(in_str, endptr, in_base, in_length, out);
}

/* Digits of base up to the end or '('; 36 for anything else, 84 when the
 * value does not fit. */
static orv_status_t orv_convert_annotated(const char *p, int base, orv_uint64_t *out)
{
    *out = 0;
    orv_uint64_t v = 0;
    for (; *p && *p != '('; p++) {
        int d = orv_convert_digit(*p);
        if (d >= base)
            return ORV_E_PARSE;
        // The same rearranged test as in orv_convert_digits, but overflow is an error here and
        // *out stays 0.
        if (v > (UINT64_MAX - (orv_uint64_t)d) / (orv_uint64_t)base)
            return ORV_E_OVERFLOW;
        v = v * (orv_uint64_t)base + (orv_uint64_t)d;
    }
    *out = v;
    return ORV_OK;
}

// "42(note)" gives 42. An empty text, or one that begins with '(', gives 0 with ORV_OK. There is
// no sign handling, so '-' is a parse error.
orv_status_t orv_strtoint_annotated_val_to_u64(const char *str, orv_uint64_t *out_uint64)
{
    return orv_convert_annotated(str, 10, out_uint64);
}

orv_status_t orv_strtoint_annotated_hexval_to_u64(const char *str, orv_uint64_t *out_uint64)
{
    // Only a lower-case "0x" is skipped; in "0X1f" the 'X' is no hex digit and fails the parse.
    // str[1] is read only after str[0] proved not to be the NUL.
    if (str[0] == '0' && str[1] == 'x')
        str += 2;
    return orv_convert_annotated(str, 16, out_uint64);
}

// Takes seconds, a colon and exactly nine digits of nanoseconds: "12:000000005" is 12 s and 5 ns,
// while "12:5" is a parse error. *ts is written only on success, and a null ts makes the call a
// pure syntax check.
orv_status_t orv_strtoint_timespec_from_string(const char *str, orv_timespec_t *ts)
{
    if (str == nullptr || !(str[0] >= '0' && str[0] <= '9'))
        return ORV_E_PARSE;
    orv_uint64_t sec = 0;
    const char *p = str;
    for (; *p >= '0' && *p <= '9'; p++) {
        sec = sec * 10 + (orv_uint64_t)(*p - '0');
        // Checked after every digit, so sec is at most 4294967295 before the next multiplication,
        // which cannot overflow 64 bits.
        if (sec > UINT32_MAX)
            return ORV_E_OVERFLOW;
    }
    if (*p++ != ':')
        return ORV_E_PARSE;
    orv_uint32_t nsec = 0;
    // Nine digits reach at most 999999999, which fits 32 bits and stays below one second. A NUL
    // fails the digit test, so the loop does not run past the end of a short text.
    for (int i = 0; i < 9; i++, p++) {
        if (!(*p >= '0' && *p <= '9'))
            return ORV_E_PARSE;
        nsec = nsec * 10 + (orv_uint32_t)(*p - '0');
    }
    if (ts != nullptr) {
        ts->ts_sec = (orv_timespec_sec_t)sec;
        ts->ts_nsec = nsec;
    }
    return ORV_OK;
}

/* ---- name tables, one implementation for the three widths ---- */

namespace {

// The value type comes from the entry's flag member. As a decltype it takes no part in template
// deduction, so the table argument alone decides the width.
template <typename E> using orv_convert_val_t = decltype(E::flag);

// The first entry with the value wins, so among aliases the earlier name is the one shown.
template <typename E> const char *orv_convert_to_string(orv_convert_val_t<E> v, const E *table)
{
    for (const E *e = table; e->str != nullptr; e++)
        if (e->flag == v)
            return e->str;
    return orv_convert_invalid_needle;
}

template <typename E> orv_bool_t orv_convert_is_valid(orv_convert_val_t<E> v, const E *table)
{
    // Compares pointers, not text: only the miss result itself counts as invalid, whatever an
    // entry's name says.
    return orv_convert_to_string(v, table) != orv_convert_invalid_needle;
}

template <typename E> orv_bool_t orv_convert_is_valid_flagset(orv_convert_val_t<E> v, const E *table)
{
    orv_convert_val_t<E> covered = 0;
    for (const E *e = table; e->str != nullptr; e++)
        covered |= e->flag;
    // The cast cuts the complement back to the table's width after integer promotion. With entries
    // 1, 2 and 4 covered is 7, so 5 passes and 8 fails; the value 0 passes with every table.
    return (v & (orv_convert_val_t<E>)~covered) == 0;
}

template <typename E> orv_uint32_t orv_convert_longest_string(const E *table)
{
    orv_uint32_t n = 0;
    for (const E *e = table; e->str != nullptr; e++)
        if (orv_generic_strlen(e->str) > n)
            n = orv_generic_strlen(e->str);
    return n;
}

// A miss also leaves 0 in *v, so a table with an entry for 0 needs the status to tell the two
// apart.
template <typename E>
orv_status_t orv_convert_to_type(const char *s, const E *table, orv_convert_val_t<E> *v, bool nocase)
{
    *v = 0;
    for (const E *e = table; e->str != nullptr; e++) {
        if ((nocase ? orv_generic_strcasecmp(e->str, s) : orv_generic_strcmp(e->str, s)) == 0) {
            *v = e->flag;
            return ORV_OK;
        }
    }
    return ORV_E_NOT_FOUND;
}

template <typename E> const E *orv_convert_flags_find(const char *str, const E *table)
{
    for (const E *e = table; e->str != nullptr; e++) {
        orv_uint32_t n = orv_generic_strlen(e->str);
        // The name must end where the text's piece ends: the entry "read" matches "read-write" but
        // not "readonly". str[n] can be read because the n characters before it matched a name and
        // so hold no NUL.
        if (strncmp(str, e->str, n) == 0 && (str[n] == 0 || str[n] == '\n' || str[n] == '-'))
            return e;
    }
    return nullptr;
}

// The outcome of the append is dropped, so callers are not told when the text did not fit.
void orv_convert_append(char *buf, orv_uint32_t bufsize, const char *s)
{
    (void)orv_generic_strncat(buf, bufsize, s, orv_generic_strlen(s), nullptr);
}

/* "(name 0xhex)", the marker of bits or values no entry names. */
void orv_convert_append_marker(char *buf, orv_uint32_t bufsize, const char *name, orv_uint64_t v)
{
    // Room for the 16 hex digits of a 64-bit value and the NUL; the digits are filled in from the
    // end because the lowest comes out first.
    char hex[17], *h = hex + sizeof(hex);
    *--h = 0;
    do {
        *--h = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    } while (v != 0);
    orv_convert_append(buf, bufsize, "(");
    orv_convert_append(buf, bufsize, name);
    orv_convert_append(buf, bufsize, " 0x");
    orv_convert_append(buf, bufsize, h);
    orv_convert_append(buf, bufsize, ")");
}

// Without ORV_CONVERT_FLAGS_CTRL_SET the flags are one value that must equal an entry; with it
// they are a set of bits named one after the other. With entries A = 1 and B = 2, the set 0xb
// gives "A-B-(unknown_flags 0x8)".
template <typename E>
const char *orv_convert_flags_set_to_string(const E *table, orv_convert_val_t<E> flags, char *buf,
                                            orv_uint32_t bufsize, orv_uint32_t ctrlflags)
{
    if (buf == nullptr)
        return orv_convert_flags_nobuf_str;
    // Makes the buffer an empty string, since everything after this only appends.
    memset(buf, 0, bufsize);
    // Zero gives "(none)" in both modes, before the table is searched, so an entry for 0 is not
    // used here.
    if (flags == 0) {
        orv_convert_append(buf, bufsize, orv_convert_flags_noflags_str);
        return buf;
    }
    bool matched = false;
    if (ctrlflags & ORV_CONVERT_FLAGS_CTRL_SET) {
        orv_convert_val_t<E> rest = flags;
        for (const E *e = table; e->str != nullptr; e++) {
            // An entry matches on any bit it shares with rest and then removes all its bits, so
            // the table's order decides between overlapping entries. The '-' follows the last name
            // too; the reader skips it.
            if ((e->flag & rest) != 0) {
                orv_convert_append(buf, bufsize, e->str);
                orv_convert_append(buf, bufsize, "-");
                rest &= (orv_convert_val_t<E>)~e->flag;
                matched = true;
            }
        }
        if (rest != 0) {
            orv_convert_append_marker(buf, bufsize, orv_convert_flags_unknown_flags_str, rest);
            return buf;
        }
    } else {
        for (const E *e = table; e->str != nullptr; e++) {
            if (e->flag == flags) {
                orv_convert_append(buf, bufsize, e->str);
                matched = true;
            }
        }
    }
    // Reached unmatched only in single-value mode, as a set without a match has returned with its
    // unknown bits. Without the control flag an unknown value leaves the buffer empty.
    if (!matched && (ctrlflags & ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL))
        orv_convert_append_marker(buf, bufsize, orv_convert_flags_illegal_value_str, flags);
    return buf;
}

// A null prefix turns the message off; the caller still gets the failure through its status.
void orv_convert_log_unconverted(const char *log_prefix, const char *text)
{
    if (log_prefix != nullptr)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: could not convert string \"%s\" to flags value\n", log_prefix, text);
}

// The counterpart of orv_convert_flags_set_to_string, with the same two modes. A number is
// accepted in place of a name and read with base 0, so "0x10" and "16" mean the same. Failure is
// reported as 1.
template <typename E>
orv_status_t orv_convert_flags_string_to_set(const char *log_prefix, const E *table, const char *str,
                                             orv_uint32_t ctrlflags, orv_convert_val_t<E> *result)
{
    *result = 0;
    if (strcmp(str, orv_convert_flags_noflags_str) == 0)
        return ORV_OK;
    if (!(ctrlflags & ORV_CONVERT_FLAGS_CTRL_SET)) {
        if (*str >= '0' && *str <= '9') {
            orv_uint64_t v;
            if (orv_strtouint64(str, nullptr, 0, -1, &v) != ORV_OK)
                return 1;
            *result = (orv_convert_val_t<E>)v;
            return ORV_OK;
        }
        const E *e = orv_convert_flags_find(str, table);
        if (e == nullptr) {
            orv_convert_log_unconverted(log_prefix, str);
            return 1;
        }
        *result = e->flag;
        return ORV_OK;
    }
    // A bad piece does not end the loop: "A-bogus-B" sets the bits of A and B, logs the failure
    // and returns 1, so *result can be nonzero beside an error.
    orv_status_t rc = ORV_OK;
    const char *p = str;
    for (;;) {
        // Skipping whole runs of '-' tolerates empty pieces and the trailing '-' of written sets.
        while (*p == '-')
            p++;
        if (*p == 0 || *p == '\n')
            break;
        bool ok = false;
        if (*p >= '0' && *p <= '9') {
            orv_uint64_t v;
            // No length is needed, because '-' is not a digit and ends the number.
            if (orv_strtouint64(p, nullptr, 0, -1, &v) == ORV_OK) {
                *result |= (orv_convert_val_t<E>)v;
                ok = true;
            }
        } else if (const E *e = orv_convert_flags_find(p, table)) {
            *result |= e->flag;
            ok = true;
        }
        if (!ok) {
            orv_convert_log_unconverted(log_prefix, p);
            rc = 1;
        }
        // Moves past the piece whether it was understood or not. It starts on a character that is
        // neither '-' nor an end, so each round advances and the loop terminates.
        while (*p && *p != '-' && *p != '\n')
            p++;
    }
    return rc;
}

} // namespace

/* The width-named entry points (the 32-bit name and value lookups live in
 * common/orv_convert_flags_32.cc). */

const char *orv_convert_to_string_16(orv_uint16_t type_val, const orv_convert_flags_16_t *table)
{
    return orv_convert_to_string(type_val, table);
}

orv_bool_t orv_convert_is_valid_16(orv_uint16_t type_val, const orv_convert_flags_16_t *table)
{
    return orv_convert_is_valid(type_val, table);
}

orv_bool_t orv_convert_is_valid_flagset_16(orv_uint16_t type_val, const orv_convert_flags_16_t *table)
{
    return orv_convert_is_valid_flagset(type_val, table);
}

orv_uint32_t orv_convert_longest_string_16(const orv_convert_flags_16_t *table)
{
    return orv_convert_longest_string(table);
}

orv_status_t orv_convert_to_type_16(const char *type_str, const orv_convert_flags_16_t *table, orv_uint16_t *type_val)
{
    return orv_convert_to_type(type_str, table, type_val, false);
}

// The final true selects the case-insensitive comparison in the shared lookup; the plain variant
// passes false.
orv_status_t orv_convert_to_type_nocase_16(const char *type_str, const orv_convert_flags_16_t *table,
                                           orv_uint16_t *type_val)
{
    return orv_convert_to_type(type_str, table, type_val, true);
}

const orv_convert_flags_16_t *orv_convert_flags_find_16(const char *str, const orv_convert_flags_16_t *table)
{
    return orv_convert_flags_find(str, table);
}

const char *orv_convert_flags_set_to_string_16(const orv_convert_flags_16_t *table, orv_uint16_t flags, char *buf,
                                               orv_uint32_t bufsize, orv_uint32_t ctrlflags)
{
    return orv_convert_flags_set_to_string(table, flags, buf, bufsize, ctrlflags);
}

orv_status_t orv_convert_flags_string_to_set_16(const char *log_prefix, const orv_convert_flags_16_t *table,
                                                const char *str, orv_uint32_t ctrlflags, orv_uint16_t *result)
{
    return orv_convert_flags_string_to_set(log_prefix, table, str, ctrlflags, result);
}

orv_bool_t orv_convert_is_valid_32(orv_uint32_t type_val, const orv_convert_flags_32_t *table)
{
    return orv_convert_is_valid(type_val, table);
}

orv_bool_t orv_convert_is_valid_flagset_32(orv_uint32_t type_val, const orv_convert_flags_32_t *table)
{
    return orv_convert_is_valid_flagset(type_val, table);
}

orv_uint32_t orv_convert_longest_string_32(const orv_convert_flags_32_t *table)
{
    return orv_convert_longest_string(table);
}

orv_status_t orv_convert_to_type_nocase_32(const char *type_str, const orv_convert_flags_32_t *table,
                                           orv_uint32_t *type_val)
{
    return orv_convert_to_type(type_str, table, type_val, true);
}

const orv_convert_flags_32_t *orv_convert_flags_find_32(const char *str, const orv_convert_flags_32_t *table)
{
    return orv_convert_flags_find(str, table);
}

const char *orv_convert_flags_set_to_string_32(const orv_convert_flags_32_t *table, orv_uint32_t flags, char *buf,
                                               orv_uint32_t bufsize, orv_uint32_t ctrlflags)
{
    return orv_convert_flags_set_to_string(table, flags, buf, bufsize, ctrlflags);
}

orv_status_t orv_convert_flags_string_to_set_32(const char *log_prefix, const orv_convert_flags_32_t *table,
                                                const char *str, orv_uint32_t ctrlflags, orv_uint32_t *result)
{
    return orv_convert_flags_string_to_set(log_prefix, table, str, ctrlflags, result);
}

const char *orv_convert_to_string_64(orv_uint64_t type_val, const orv_convert_flags_64_t *table)
{
    return orv_convert_to_string(type_val, table);
}

orv_bool_t orv_convert_is_valid_64(orv_uint64_t type_val, const orv_convert_flags_64_t *table)
{
    return orv_convert_is_valid(type_val, table);
}

orv_bool_t orv_convert_is_valid_flagset_64(orv_uint64_t type_val, const orv_convert_flags_64_t *table)
{
    return orv_convert_is_valid_flagset(type_val, table);
}

orv_uint32_t orv_convert_longest_string_64(const orv_convert_flags_64_t *table)
{
    return orv_convert_longest_string(table);
}

orv_status_t orv_convert_to_type_64(const char *type_str, const orv_convert_flags_64_t *table, orv_uint64_t *type_val)
{
    return orv_convert_to_type(type_str, table, type_val, false);
}

orv_status_t orv_convert_to_type_nocase_64(const char *type_str, const orv_convert_flags_64_t *table,
                                           orv_uint64_t *type_val)
{
    return orv_convert_to_type(type_str, table, type_val, true);
}

const orv_convert_flags_64_t *orv_convert_flags_find_64(const char *str, const orv_convert_flags_64_t *table)
{
    return orv_convert_flags_find(str, table);
}

const char *orv_convert_flags_set_to_string_64(const orv_convert_flags_64_t *table, orv_uint64_t flags, char *buf,
                                               orv_uint32_t bufsize, orv_uint32_t ctrlflags)
{
    return orv_convert_flags_set_to_string(table, flags, buf, bufsize, ctrlflags);
}

orv_status_t orv_convert_flags_string_to_set_64(const char *log_prefix, const orv_convert_flags_64_t *table,
                                                const char *str, orv_uint32_t ctrlflags, orv_uint64_t *result)
{
    return orv_convert_flags_string_to_set(log_prefix, table, str, ctrlflags, result);
}

/* ---- field validators ---- */

orv_bool_t orv_convert_is_zero_unicode_string(const orv_uint8_t *value, orv_uint32_t len)
{
    // The first byte is read before len is consulted, so the field must have at least one byte.
    if (value[0] != 0)
        return ORV_FALSE;
    for (orv_uint32_t i = 1; i < len; i++)
        if (value[i] != 0)
            return ORV_FALSE;
    return ORV_TRUE;
}

orv_bool_t orv_convert_valid_ascii_string_exclude(const char *value, orv_uint32_t min_len, orv_uint32_t max_size,
                                                  const char *exclude_chars)
{
    // A NUL in the last byte is demanded first, because it is what stops the length loop below
    // inside the field.
    if (max_size == 0 || value[max_size - 1] != 0)
        return ORV_FALSE;
    orv_uint32_t n = 0;
    while (value[n])
        n++;
    if (n < min_len)
        return ORV_FALSE;
    // Everything behind the first NUL must be zero padding: a four-byte field "ab", NUL, NUL
    // passes with min_len 2, but "a", NUL, "b", NUL fails.
    for (orv_uint32_t i = n; i < max_size; i++)
        if (value[i] != 0)
            return ORV_FALSE;
    if (exclude_chars != nullptr)
        for (orv_uint32_t i = 0; i < n; i++)
            if (strchr(exclude_chars, value[i]) != nullptr)
                return ORV_FALSE;
    return ORV_TRUE;
}

orv_bool_t orv_convert_valid_ascii_string(const char *value, orv_uint32_t min_len, orv_uint32_t max_size)
{
    return orv_convert_valid_ascii_string_exclude(value, min_len, max_size, nullptr);
}

orv_bool_t orv_convert_is_valid_or_zero_unicode_string(const orv_uint8_t *value, orv_uint32_t len)
{
    // An all-zero field is accepted before its encoding is examined; anything else must have a
    // measurable length that lies within the field.
    if (orv_convert_is_zero_unicode_string(value, len))
        return ORV_TRUE;
    orv_uint32_t n;
    return orv_unicode_bytelen_fixed_buffer(value, &n, len) == ORV_OK && n <= len;
}

// The first byte selects the decoder and the text starts behind it. The zero-size test comes first
// so that this byte exists when it is read.
orv_bool_t orv_convert_is_valid_unicode_string(const orv_uint8_t *value, orv_uint32_t max_bytelen,
                                               orv_uint32_t max_glyphs, const orv_uint32_t *exclude_glyphs,
                                               orv_uint32_t exclude_glyphs_count)
{
    orv_unicode_to_glyph32_proc_t decode;
    orv_uint32_t n;
    if (max_bytelen == 0 || orv_unicode_get_to_glyph32_proc(value[0], &decode) != ORV_OK ||
        orv_unicode_bytelen_fixed_buffer(value, &n, max_bytelen) != ORV_OK || n > max_bytelen)
        return ORV_FALSE;
    const orv_uint8_t *p = value + 1, *end = value + max_bytelen;
    // The loop ends at the zero glyph, a decoding failure or the glyph limit. The zero glyph is
    // counted as well: max_glyphs = 3 admits two glyphs and the terminator, and a third glyph is
    // refused at the terminator with count 4.
    for (orv_uint32_t count = 1;; count++) {
        orv_uint32_t g;
        if (decode(&p, end, &g) != ORV_OK || count > max_glyphs)
            return ORV_FALSE;
        if (g == 0)
            return ORV_TRUE;
        // Control characters are refused whatever the caller's exclude list holds; zero was
        // already taken as the end.
        if (g < 32)
            return ORV_FALSE;
        for (orv_uint32_t i = 0; i < exclude_glyphs_count; i++)
            if (exclude_glyphs[i] == g)
                return ORV_FALSE;
    }
}
