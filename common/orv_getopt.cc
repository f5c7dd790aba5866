/*
 * The option machinery (see the header): registration, the assembly of
 * the argument vector from the environment, the parse, value conversion,
 * and the usage, defaults and environment listings.
 *
 * Invariants:
 * - The machinery runs before the library (and its pooled allocator)
 *   starts, so option records and string copies come from the C library's
 *   allocator, through orv_getopt_calloc and orv_getopt_strdup only.
 * - The vector the parser walks is: argv[0], the words of the options'
 *   own variables, the words of ORV_GETOPT_ARGS_UNQUOTED, argv[1..]; the
 *   words before orv_getopt_env_words_end came from the environment.
 */
#include "common/orv_getopt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/orv_error.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_types_printers.h"

// Registration copies ORV_GETOPT_IDENTITY_BYTES into the caller's record with memcpy while the
// parser fills a whole orv_identity_t there, so the two sizes have to stay equal.
static_assert(sizeof(orv_identity_t) == ORV_GETOPT_IDENTITY_BYTES, "the identity option copies the whole record");

char *orv_progname = nullptr;
char *orv_version = nullptr;
int orv_getopt_was_called = 0;
// The privilege test and the exit both go through pointers, which hold the system versions until
// something else is assigned to them.
orv_getopt_privileged_proc_t orv_getopt_privileged_proc = orv_sys_getopt_privileged;
orv_getopt_exit_proc_t orv_getopt_exit_proc = exit;

// The hook is free to return, and the plain exit then ends the process with the same status. The
// [[noreturn]] helpers below rely on that, and so do the callers that go on to use a pointer they
// have just found to be null.
void orv_getopt_exit(int status)
{
    orv_getopt_exit_proc(status);
    exit(status);
}

namespace {

// Capacity of each static vector with argv[0] counted in, which leaves room for 2047 further words
// from the environment and the command line together.
constexpr int ORV_GETOPT_MAX_ARGS = 2048;
constexpr size_t ORV_GETOPT_ENV_BUF = 4096;

// The words split from ORV_GETOPT_ARGS_UNQUOTED stay in this buffer and the vector points into it.
// A string option set from such a word therefore stays valid until a later assembly overwrites the
// buffer.
char orv_getopt_env_buf[ORV_GETOPT_ENV_BUF];
// Two vectors are needed because the second stage of the assembly may read its input words from
// the first one while it fills the other.
char *orv_getopt_unquoted_argv[ORV_GETOPT_MAX_ARGS];
char *orv_getopt_env_argv[ORV_GETOPT_MAX_ARGS];
/* The copies of variable values the vector points at (freed by destroy). */
char *orv_getopt_env_copies[ORV_GETOPT_MAX_ARGS];
// The list of copies belongs to the file and not to an optset, so the copies made by any parse are
// released by the next orv_optset_destroy, whichever optset that is given.
int orv_getopt_env_copy_count = 0;
// Index one past the last environment word. The value 1 means that there are none, since index 0
// is the program name.
int orv_getopt_env_words_end = 1;

const char *orv_getopt_prog(void) { return orv_progname != nullptr ? orv_progname : ""; }

// Registration failures go to stderr with the place of the registration, because this helper is
// not handed an optset whose err_out it could use.
[[noreturn]] void orv_getopt_out_of_memory(const char *file, int line)
{
    fprintf(stderr, "ERROR: %s ran out of memory adding option at %s:%d\n", orv_getopt_prog(), file, line);
    orv_getopt_exit(1);
}

// Zeroed memory matters to the callers: a new option record starts with null links, no alias, no
// shortcut and is_set false, and a new list entry starts with a null next.
void *orv_getopt_calloc(size_t size) { return calloc(1, size); }

char *orv_getopt_strdup(const char *str)
{
    char *copy = static_cast<char *>(malloc(strlen(str) + 1));
    if (copy != nullptr)
        strcpy(copy, str);
    return copy;
}

/* A user error: the message, the usage, exit 1. */
[[noreturn]] void orv_getopt_user_error(orv_optset_t *optset, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The message goes to err_out but the usage text goes to usage_out, so the two can end up in
// different streams. It does not return, which lets callers carry on without an else branch.
[[noreturn]] void orv_getopt_user_error(orv_optset_t *optset, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(optset->err_out, format, ap);
    va_end(ap);
    orv_print_usage(optset);
    orv_getopt_exit(1);
}

// One step is enough to reach the real record, because aliases are registered against a target
// that has already been resolved. Null passes through, so the result of a failed table lookup can
// be handed in directly.
orv_option_t *orv_getopt_resolve(orv_option_t *opt)
{
    return opt != nullptr && opt->alias_of != nullptr ? opt->alias_of : opt;
}

/* The record named exactly by the first len bytes (aliases unresolved). */
orv_option_t *orv_getopt_lookup(orv_optset_t *optset, const char *name, int len)
{
    // The name is given by length because it may be followed by "=value" instead of a NUL.
    // Comparing the lengths first rules out prefix matches and keeps memcmp within the stored
    // name: "help" does not match "help-all".
    for (orv_option_t *opt = optset->option_list; opt != nullptr; opt = opt->next)
        if (opt->name_len == len && memcmp(opt->name, name, (size_t)len) == 0)
            return opt;
    return nullptr;
}

/* Enters the shortcut and inserts the record by name; duplicates end the
 * program. */
void orv_getopt_insert(orv_optset_t *optset, orv_option_t *opt, const char *file, int line)
{
    // A shortcut of 0 means that the option has none. The cast to unsigned char keeps a character
    // above 127 from becoming a negative index; the parse uses the same cast when it looks the
    // letter up.
    if (opt->shortcut != 0) {
        orv_option_t **slot = &optset->shortcut_set[(unsigned char)opt->shortcut];
        if (*slot != nullptr) {
            fprintf(stderr, "ERROR: %s tried to add duplicate shortcut '%c' at %s:%d\n", orv_getopt_prog(),
                    opt->shortcut, file, line);
            fprintf(stderr, "       original at %s:%d\n", (*slot)->file, (*slot)->line);
            orv_getopt_exit(1);
        }
        *slot = opt;
    }
    orv_option_t **link = &optset->option_list;
    // The list is kept in strcmp order, so the listings come out sorted by name. An equal name is
    // met before any greater one, which lets the same walk find duplicates. With "defaults" and
    // "help" present, "env-equiv" passes the first, stops at the second and is linked between
    // them.
    while (*link != nullptr) {
        int cmp = strcmp((*link)->name, opt->name);
        if (cmp == 0) {
            fprintf(stderr, "ERROR: %s tried to add duplicate option \"%s\" at %s:%d\n", orv_getopt_prog(),
                    opt->name, file, line);
            fprintf(stderr, "          original at %s:%d\n", (*link)->file, (*link)->line);
            orv_getopt_exit(1);
        }
        if (cmp > 0)
            break;
        link = &(*link)->next;
    }
    // Working on the link instead of the record makes insertion at the head, in the middle and at
    // the end the same two stores.
    opt->next = *link;
    *link = opt;
}

/* The existing option (aliases resolved) a modifier names, or exit. */
orv_option_t *orv_getopt_existing(orv_optset_t *optset, const char *option_name, const char *what, const char *file,
                                  int line)
{
    // The lookup resolves aliases, so a modifier applied to an alias changes the real option. The
    // option has to be registered before anything modifies it, or the program ends here.
    orv_option_t *opt = orv_optset_find_option(optset, option_name, (int)strlen(option_name), 0);
    if (opt == nullptr) {
        fprintf(stderr, "ERROR: %s tried to %s for option \"%s\" which does not exist at %s:%d\n",
                orv_getopt_prog(), what, option_name, file, line);
        orv_getopt_exit(1);
    }
    return opt;
}

/* ---- value conversion ---------------------------------------------------------------- */

bool orv_getopt_type_is_signed(int type)
{
    return type == ORV_ARG_INT8 || type == ORV_ARG_INT16 || type == ORV_ARG_INT32 || type == ORV_ARG_INT64 ||
           type == ORV_ARG_INT;
}

/* An integer value into 64 bits: "0x" and hexadecimal digits, or decimal
 * digits after an optional '-' (signed types only); the negation for '-'.
 * *negative tells whether the '-' was there. */
orv_uint64_t orv_getopt_val_conv(orv_optset_t *optset, orv_option_t *opt, const char *value, bool is_signed,
                                 bool *negative)
{
    const char *p = value;
    *negative = false;
    // An empty value is refused before the loop, which would otherwise run zero times and give 0.
    if (*p == '\0')
        orv_getopt_user_error(optset, "%s: zero-length option invalid for %s\n", orv_getopt_prog(), opt->name);
    unsigned base = 10;
    // The prefix is tested before the sign, so the two do not combine: "-0x10" takes the '-'
    // branch, stays decimal and is rejected at the 'x'. An upper-case "0X" is rejected as well,
    // although the digits A to F may have either case.
    if (p[0] == '0' && p[1] == 'x') {
        base = 16;
        p += 2;
    } else if (*p == '-') {
        if (!is_signed)
            orv_getopt_user_error(optset, "%s: negative values illegal for option %s\n", orv_getopt_prog(),
                                  opt->name);
        *negative = true;
        p++;
    }
    orv_uint64_t v = 0;
    for (; *p != '\0'; p++) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = (unsigned)(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = (unsigned)(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = (unsigned)(*p - 'A' + 10);
        else
            orv_getopt_user_error(optset, "%s: Illegal value %s for option %s\n", orv_getopt_prog(), value,
                                  opt->name);
        /* A step that wraps past 2^64 is too large, even when the wrapped
         * value happens to be larger than the one before. */
        if (v > (~0ull - d) / base)
            orv_getopt_user_error(optset, "%s: Value %s too large for type %s for option %s\n", orv_getopt_prog(),
                                  value, orv_getopt_usage_str(opt->type), opt->name);
        // The test above guarantees that this step stays within 64 bits. In base 10 with digit 5
        // the limit is (2^64 - 1 - 5) / 10 = 1844674407370955161, and that number times 10 plus 5
        // is exactly 2^64 - 1; with digit 6 the limit is one lower and the same number is refused.
        v = v * base + d;
    }
    // Negation is done on the unsigned value, where wrapping is defined. "-5" gives 2^64 - 5,
    // which the caller reads back as -5 through a signed cast.
    return *negative ? (orv_uint64_t)0 - v : v;
}

/* An integer of the option's type, checked against its width. */
orv_uint64_t orv_getopt_integer(orv_optset_t *optset, orv_option_t *opt, const char *value)
{
    const bool is_signed = orv_getopt_type_is_signed(opt->type);
    bool negative = false;
    orv_uint64_t v = orv_getopt_val_conv(optset, opt, value, is_signed, &negative);
    // The same bits seen as signed, for the range checks of the signed types; the unsigned types
    // compare v itself.
    const orv_int64_t sv = (orv_int64_t)v;
    bool fits;
    switch (opt->type) {
    case ORV_ARG_INT8: fits = sv >= -128 && sv <= 127; break;
    case ORV_ARG_UINT8: fits = v <= 0xff; break;
    case ORV_ARG_INT16: fits = sv >= -32768 && sv <= 32767; break;
    case ORV_ARG_UINT16: fits = v <= 0xffff; break;
    case ORV_ARG_INT32:
    case ORV_ARG_INT: fits = sv >= -2147483648ll && sv <= 2147483647ll; break;
    case ORV_ARG_UINT32:
    case ORV_ARG_UNSIGNED:
    case ORV_ARG_TIMESPEC_SEC: fits = v <= 0xffffffffull; break;
    // The 64-bit types need no width check, because the conversion has already refused anything
    // above 64 bits. The sign check that follows still applies to the signed one.
    default: fits = true; break;
    }
    /* The sign of a signed result must agree with the '-': digits beyond
     * 2^63 do not come back as a small negative number. */
    if (is_signed && (sv < 0) != negative && v != 0)
        fits = false;
    if (!fits)
        orv_getopt_user_error(optset, "%s: Value %s too large for type %s for option %s\n", orv_getopt_prog(),
                              value, orv_getopt_usage_str(opt->type), opt->name);
    return v;
}

/* An unsigned part of a timespec. */
orv_uint64_t orv_getopt_unsigned_part(orv_optset_t *optset, orv_option_t *opt, const char *part)
{
    bool negative;
    return orv_getopt_val_conv(optset, opt, part, false, &negative);
}

// Accepts whole seconds, seconds with a decimal fraction after '.', or seconds and a nanosecond
// count after ':'. "1.5" gives 1 s and 500000000 ns, while "1:5" gives 1 s and 5 ns.
void orv_getopt_timespec(orv_optset_t *optset, orv_option_t *opt, const char *value)
{
    char buf[ORV_GETOPT_ENV_BUF];
    if (strlen(value) >= sizeof(buf))
        orv_getopt_user_error(optset, "%s: invalid timespec %s for %s\n", orv_getopt_prog(), value, opt->name);
    // The value is split in a local copy, since the separator is overwritten with a NUL and the
    // error messages still have to print the value as it was typed.
    strcpy(buf, value);
    char *sep = strpbrk(buf, ".:");
    orv_uint64_t secs = 0, nsecs = 0;
    if (sep == nullptr) {
        secs = orv_getopt_unsigned_part(optset, opt, buf);
    } else {
        const char kind = *sep;
        *sep = '\0';
        // The seconds may be left out, so ".25" means 0 s and 250000000 ns. The part after the
        // separator may not: "1." reaches the converter as an empty string and is refused there.
        if (buf[0] != '\0')
            secs = orv_getopt_unsigned_part(optset, opt, buf);
        const char *after = sep + 1;
        if (kind == '.') {
            // The number of characters, leading zeros included, gives the scale of the fraction.
            // "1.05" has two, so 5 is multiplied by 10 seven times to reach 50000000 ns. More than
            // nine would be finer than a nanosecond and is an error.
            size_t digits = strlen(after);
            if (digits > 9)
                orv_getopt_user_error(optset, "%s: illegal nanosecond value %s for %s\n", orv_getopt_prog(), value,
                                      opt->name);
            nsecs = orv_getopt_unsigned_part(optset, opt, after);
            for (; digits < 9; digits++)
                nsecs *= 10;
        } else {
            nsecs = orv_getopt_unsigned_part(optset, opt, after);
        }
    }
    // This matters for the ':' form, where the count is free: "1:1000000000" is refused and not
    // carried over into the seconds.
    if (nsecs >= 1000000000ull)
        orv_getopt_user_error(optset, "%s: invalid timespec %s for %s\n", orv_getopt_prog(), value, opt->name);
    auto *ts = static_cast<orv_timespec_t *>(opt->val);
    ts->ts_sec = (orv_timespec_sec_t)(orv_uint32_t)secs;
    ts->ts_nsec = (orv_timespec_nsec_t)nsecs;
}

// Single letters and whole words are separate cases: "t", "T" and "TRUE" are accepted, "tr" is
// not. A value that matches nothing, the empty string included, falls out of both branches to the
// error at the end, so the function returns just 0 or 1.
int orv_getopt_bool(orv_optset_t *optset, orv_option_t *opt, const char *value)
{
    // The length test comes first because strchr also finds the terminating NUL, so an empty value
    // would otherwise count as true.
    if (strlen(value) == 1) {
        if (strchr("1TtYy", value[0]) != nullptr)
            return 1;
        if (strchr("0FfNn", value[0]) != nullptr)
            return 0;
    } else {
        for (const char *t : {"on", "true", "yes"})
            if (strcasecmp(value, t) == 0)
                return 1;
        for (const char *f : {"off", "false", "no"})
            if (strcasecmp(value, f) == 0)
                return 0;
    }
    orv_getopt_user_error(optset, "%s: invalid boolean \"%s\" for %s\n", orv_getopt_prog(), value, opt->name);
}

/* A value scanned with one typed conversion (~I, ~M); the scanner's status. */
orv_status_t orv_getopt_scan(const char *value, const char *format, void *dest)
{
    return orv_sscanf(value, (orv_uint32_t)strlen(value), format, dest);
}

// Converts one value and stores it where the option points. A bad value ends the program, so a
// caller that gets control back can take the value as stored. The type decides how wide the store
// is, so val has to point at an object of that type.
void orv_getopt_handle_option_arg(orv_optset_t *optset, orv_option_t *opt, char *value)
{
    // Set for values from the environment as well as from the command line. A refused value does
    // not get this far, so its option still counts as not set.
    opt->is_set = ORV_TRUE;
    void *val = opt->val;
    orv_status_t status;
    switch (opt->type) {
    case ORV_ARG_INT8: *(orv_int8_t *)val = (orv_int8_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_UINT8: *(orv_uint8_t *)val = (orv_uint8_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_INT16: *(orv_int16_t *)val = (orv_int16_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_UINT16: *(orv_uint16_t *)val = (orv_uint16_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_INT32: *(orv_int32_t *)val = (orv_int32_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_UINT32:
    case ORV_ARG_TIMESPEC_SEC: *(orv_uint32_t *)val = (orv_uint32_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_INT64: *(orv_int64_t *)val = (orv_int64_t)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_UINT64: *(orv_uint64_t *)val = orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_INT: *(int *)val = (int)orv_getopt_integer(optset, opt, value); break;
    case ORV_ARG_UNSIGNED: *(unsigned int *)val = (unsigned int)orv_getopt_integer(optset, opt, value); break;
    // The pointer itself is stored and not a copy of the text. A value that came from an option's
    // own variable points at one of the copies that orv_optset_destroy frees, so it has to be
    // duplicated if it is needed after that.
    case ORV_ARG_STRING: *(char **)val = value; break;
    case ORV_ARG_CHAR:
        // An empty value passes this test and stores the NUL character.
        if (strlen(value) > 1)
            orv_getopt_user_error(optset, "%s: Expected a single character argument for option %s, not \"%s\"\n",
                                  orv_getopt_prog(), opt->name, value);
        *(char *)val = value[0];
        break;
    case ORV_ARG_ACCUM:
        if (opt->accum_proc(val, value) != 0)
            orv_getopt_user_error(optset, "%s: bad argument \"%s\" to option %s\n", orv_getopt_prog(), value,
                                  opt->name);
        break;
    case ORV_ARG_TIMESPEC: orv_getopt_timespec(optset, opt, value); break;
    case ORV_ARG_BOOL: *(int *)val = orv_getopt_bool(optset, opt, value); break;
    case ORV_ARG_BYTE_SIZE: {
        // The byte size parser writes NULs over the separators in its input, so it is given a
        // copy; the original is still needed whole for the error message.
        char *copy = orv_getopt_strdup(value);
        if (copy == nullptr) {
            fprintf(optset->err_out, "ERROR: %s ran out of memory parsing arguments\n", orv_getopt_prog());
            orv_getopt_exit(1);
        }
        orv_uint64_t size = 0;
        status = orv_option_parse_bytesize(copy, &size);
        free(copy);
        if (status != ORV_OK)
            orv_getopt_user_error(optset, "%s: invalid bytesize \"%s\" for %s\n", orv_getopt_prog(), value,
                                  opt->name);
        *(orv_uint64_t *)val = size;
        break;
    }
    case ORV_ARG_IDENTITY: {
        const size_t len = strlen(value);
        // Two bytes more than the length: one for the tag in front and one for the NUL, which the
        // memcpy of len + 1 bytes brings along.
        char *tagged = static_cast<char *>(malloc(len + 2));
        if (tagged == nullptr) {
            fprintf(optset->err_out, "%s: unable to parse identity - out of mem\n", orv_getopt_prog());
            orv_getopt_exit(1);
        }
        tagged[0] = ORV_IDENTITY_TEXT_TAG;
        memcpy(tagged + 1, value, len + 1);
        /* The whole value, tagged once, straight to the identity parser:
         * the scanner's ~i would tag it again and stop at a blank. */
        status = orv_identity_string_parse(tagged, (orv_identity_t *)val);
        free(tagged);
        if (status != ORV_OK)
            orv_getopt_user_error(optset, "%s: unable to parse identity \"%s\" for %s (error 0x%x \"%s\")\n",
                                  orv_getopt_prog(), value, opt->name, status, orv_error_string(status));
        break;
    }
    case ORV_ARG_STOR_ID:
        status = orv_getopt_scan(value, "~I", val);
        if (status != ORV_OK)
            orv_getopt_user_error(optset, "%s: unable to parse stor_id \"%s\" for %s (error 0x%x \"%s\")\n",
                                  orv_getopt_prog(), value, opt->name, status, orv_error_string(status));
        break;
    case ORV_ARG_MGR_ID:
    case ORV_ARG_MGR_ID_OR_ZERO:
        status = orv_getopt_scan(value, "~M", val);
        // A scan that reports a bad manager id is accepted here if the type allows zero and the
        // stored value is zero. Any other bad id remains an error.
        if (status == ORV_E_BAD_MGR_ID && opt->type == ORV_ARG_MGR_ID_OR_ZERO && *(orv_mgr_id_t *)val == 0)
            status = ORV_OK;
        if (status != ORV_OK)
            orv_getopt_user_error(optset, "%s: unable to parse mgr_id \"%s\" for %s (error 0x%x \"%s\")\n",
                                  orv_getopt_prog(), value, opt->name, status, orv_error_string(status));
        break;
    case ORV_ARG_STRING_BUF:
        // val_lim is the size of the buffer with its NUL, so with a limit of 16 a value of 15
        // characters fits and one of 16 is refused. The message gives the usable length, 15. The
        // strcpy below depends on this test.
        if (strlen(value) >= (size_t)opt->val_lim)
            orv_getopt_user_error(optset, "%s: Value %s too long for for option %s (max %d)\n", orv_getopt_prog(),
                                  value, opt->name, opt->val_lim - 1);
        strcpy((char *)val, value);
        break;
    case ORV_ARG_NONE:
        fprintf(optset->err_out, "%s: unexpected ORV_ARG_NONE in orv_getopt_handle_option_arg()\n",
                orv_getopt_prog());
        // Flags take no value, and the callers that look an option up by name or letter handle
        // them before coming here. Reaching this case is a mistake in the program and not in its
        // arguments, hence abort and no usage text.
        abort();
    default:
        fprintf(optset->err_out, "%s: internal failure handling argument type %d\n", orv_getopt_prog(), opt->type);
        abort();
    }
}

/* ---- the parse --------------------------------------------------------------------- */

[[noreturn]] void orv_getopt_call_help(orv_optset_t *optset, orv_option_t *opt)
{
    // A help callback ends the program during the parse, as soon as its option is met: status 0 if
    // it returns 0, else 1. Words after the option are not looked at.
    if (opt->help_proc(optset->err_out, opt->name, optset) == 0)
        orv_getopt_exit(0);
    fprintf(optset->err_out, "%s: help call failed for option %s\n", orv_getopt_prog(), opt->name);
    orv_getopt_exit(1);
}

void orv_getopt_count_flag(orv_option_t *opt)
{
    opt->is_set = ORV_TRUE;
    // The target is a counter, so "-v -v" leaves 2 in it. It may be null, and then is_set is the
    // sole record.
    if (opt->val != nullptr)
        (*(int *)opt->val)++;
}

/* A file-naming value from the environment is dropped while privileged. */
bool orv_getopt_refused(orv_option_t *opt, int word)
{
    // The cheap tests come first, so the privilege hook is called just for a file-naming option
    // that came from the environment. The index is that of the option's own word. The option is
    // dropped without a message and the parse goes on.
    return opt->names_file && word < orv_getopt_env_words_end && orv_getopt_privileged_proc();
}

/* An option given with a value ("--name=value" or "name=value"). */
void orv_getopt_with_value(orv_optset_t *optset, orv_option_t *opt, char *value, int word)
{
    if (opt->type == ORV_ARG_HELP)
        orv_getopt_call_help(optset, opt);
    // A flag rejects "--flag=1" instead of ignoring the value, even when nothing follows the '='.
    if (opt->type == ORV_ARG_NONE)
        orv_getopt_user_error(optset, "%s: Unexpected arguments follow option %s\n", orv_getopt_prog(), opt->name);
    if (!orv_getopt_refused(opt, word))
        orv_getopt_handle_option_arg(optset, opt, value);
}

/* An option given alone; a value option takes the next word. */
void orv_getopt_without_value(orv_optset_t *optset, orv_option_t *opt, int argc, char **argv, int *word)
{
    if (opt->type == ORV_ARG_HELP)
        orv_getopt_call_help(optset, opt);
    if (opt->type == ORV_ARG_NONE) {
        orv_getopt_count_flag(opt);
        return;
    }
    if (*word + 1 >= argc) {
        if (orv_getopt_usage_str(opt->type) == nullptr)
            orv_getopt_user_error(optset, "%s: Option %s requires argument\n", orv_getopt_prog(), opt->name);
        orv_getopt_user_error(optset, "%s: Option %s requires argument (type %s)\n", orv_getopt_prog(), opt->name,
                              orv_getopt_usage_str(opt->type));
    }
    // The option's index is saved before the step to its value because the source of the option
    // decides about refusal. An option that is the last environment word takes its value from the
    // first command line word and still counts as coming from the environment.
    const int option_word = *word;
    // The value's word is consumed even if the option is then refused. Otherwise the parse would
    // go on to read the value as an argument of its own.
    ++*word;
    if (!orv_getopt_refused(opt, option_word))
        orv_getopt_handle_option_arg(optset, opt, argv[*word]);
}

// Handles a word of one or more option letters. Flags may be grouped, and the first letter that
// takes a value ends the group: if v is a flag and n takes a number, "-vn5" and "-vn 5" both count
// v once and set n to 5.
void orv_getopt_shortcuts(orv_optset_t *optset, int argc, char **argv, int *word)
{
    char *w = argv[*word];
    for (int j = 1; w[j] != '\0'; j++) {
        // An alias puts its own record into the table, so the slot has to be resolved before the
        // type and the target are used.
        orv_option_t *opt = orv_getopt_resolve(optset->shortcut_set[(unsigned char)w[j]]);
        if (opt == nullptr)
            orv_getopt_user_error(optset, "%s: unknown option '%c'\n", orv_getopt_prog(), w[j]);
        if (opt->type == ORV_ARG_HELP)
            orv_getopt_call_help(optset, opt);
        if (opt->type == ORV_ARG_NONE) {
            if (opt->val != nullptr)
                orv_getopt_count_flag(opt);
            continue;
        }
        char *value;
        const int option_word = *word;
        // The rest of the word is the value if there is any, taken as it stands: "-n=5" passes
        // "=5" to the conversion. Without a rest the next word is consumed, whatever it begins
        // with.
        if (w[j + 1] != '\0') {
            value = &w[j + 1];
        } else if (*word + 1 < argc) {
            value = argv[++*word];
        } else {
            if (orv_getopt_usage_str(opt->type) == nullptr)
                orv_getopt_user_error(optset, "%s: Option '%c' requires argument\n", orv_getopt_prog(), w[j]);
            orv_getopt_user_error(optset, "%s: Option '%c' requires argument (type %s)\n", orv_getopt_prog(), w[j],
                                  orv_getopt_usage_str(opt->type));
        }
        if (!orv_getopt_refused(opt, option_word))
            orv_getopt_handle_option_arg(optset, opt, value);
        return;
    }
}

/* Appends words to a static vector; exits with `overflow` when full. */
void orv_getopt_append(orv_optset_t *optset, char **vec, int *count, char *word, const char *overflow)
{
    // The callers pass one of the static vectors, all of them of this capacity. The overflow text
    // is used as a format and has to contain exactly one %s, for the program name.
    if (*count >= ORV_GETOPT_MAX_ARGS) {
        fprintf(optset->err_out, overflow, orv_getopt_prog());
        orv_getopt_exit(1);
    }
    vec[(*count)++] = word;
}

/* argv[0], the variables' words, ORV_GETOPT_ARGS_UNQUOTED's words, argv[1..]. */
void orv_getopt_assemble(orv_optset_t *optset, int *argcp, char ***argvp)
{
    static const char too_many_words[] = "%s: environment string contains too many arguments\n";
    static const char too_many_vars[] = "%s: environment variables add too many arguments\n";
    int argc = *argcp;
    char **argv = *argvp;
    orv_getopt_env_words_end = 1;

    const char *unquoted = nullptr;
    if (orv_getenv("ORV_GETOPT_ARGS_UNQUOTED", &unquoted) == ORV_OK && unquoted[0] != '\0') {
        // One byte is kept for the NUL, so 4095 characters are the longest string that the strcpy
        // below can take.
        if (strlen(unquoted) > ORV_GETOPT_ENV_BUF - 1) {
            fprintf(optset->err_out, "%s: environment string too long\n", orv_getopt_prog());
            orv_getopt_exit(1);
        }
        strcpy(orv_getopt_env_buf, unquoted);
        int n = 0;
        orv_getopt_append(optset, orv_getopt_unquoted_argv, &n, argv[0], too_many_words);
        // Words are separated by blanks alone, and quotes have no special meaning. The blanks are
        // overwritten with NULs, which ends the word before them, and runs of blanks give no empty
        // words.
        for (char *p = orv_getopt_env_buf; *p != '\0';) {
            while (*p == ' ')
                *p++ = '\0';
            if (*p == '\0')
                break;
            orv_getopt_append(optset, orv_getopt_unquoted_argv, &n, p, too_many_words);
            while (*p != '\0' && *p != ' ')
                p++;
        }
        // A string of nothing but blanks leaves n at 1, and the caller's vector stays in use.
        if (n > 1) {
            const int words = n - 1;
            for (int i = 1; i < argc; i++)
                orv_getopt_append(optset, orv_getopt_unquoted_argv, &n, argv[i], too_many_words);
            argc = n;
            argv = orv_getopt_unquoted_argv;
            // In the example above two words were added, so the end moves from 1 to 3; the second
            // stage adds two more and makes it 5. Indexes 1 to 4 are then the environment words
            // and -x is at 5.
            orv_getopt_env_words_end += words;
        }
    }

    int n = 0;
    orv_getopt_append(optset, orv_getopt_env_argv, &n, argv[0], too_many_vars);
    // Mandatory arguments are in another list and so have no variables. Alias records are walked
    // too but are skipped, because a variable is attached to the resolved option.
    for (orv_option_t *opt = optset->option_list; opt != nullptr; opt = opt->next) {
        const char *value = nullptr;
        if (opt->env_var == nullptr || orv_getenv(opt->env_var, &value) != ORV_OK)
            continue;
        // For a flag, a variable holding anything but "0" counts as given once, even an empty one.
        // For an option with a value an empty variable counts as not set.
        if (opt->type == ORV_ARG_NONE ? strcmp(value, "0") == 0 : value[0] == '\0')
            continue;
        // Three extra bytes for the two dashes and the NUL. Name and value become two separate
        // words, so the parser takes the value as it is, whether it holds blanks or starts with a
        // dash.
        char *dashed = static_cast<char *>(malloc(strlen(opt->name) + 3));
        char *copy = opt->type == ORV_ARG_NONE ? nullptr : orv_getopt_strdup(value);
        if (dashed == nullptr || (opt->type != ORV_ARG_NONE && copy == nullptr)) {
            fprintf(optset->err_out, "ERROR: %s ran out of memory parsing arguments\n", orv_getopt_prog());
            orv_getopt_exit(1);
        }
        strcpy(dashed, "--");
        strcat(dashed, opt->name);
        // Recorded before the append, so that the strings can be freed once the vector is no
        // longer needed.
        orv_getopt_env_copies[orv_getopt_env_copy_count++] = dashed;
        orv_getopt_append(optset, orv_getopt_env_argv, &n, dashed, too_many_vars);
        if (copy != nullptr) {
            orv_getopt_env_copies[orv_getopt_env_copy_count++] = copy;
            orv_getopt_append(optset, orv_getopt_env_argv, &n, copy, too_many_vars);
        }
    }
    if (n > 1) {
        const int words = n - 1;
        for (int i = 1; i < argc; i++)
            orv_getopt_append(optset, orv_getopt_env_argv, &n, argv[i], too_many_words);
        argc = n;
        argv = orv_getopt_env_argv;
        orv_getopt_env_words_end += words;
    }
    *argcp = argc;
    *argvp = argv;
}

/* A word without leading dash: a dashless option, a mandatory argument, or
 * an extra argument. */
void orv_getopt_positional(orv_optset_t *optset, orv_getopt_accum_proc_t extra_args_proc, void *extra_args_proc_arg,
                           int argc, char **argv, int *word, orv_option_t **next_mandatory)
{
    char *w = argv[*word];
    // The search starts at the second character, so a match leaves at least one character for the
    // name. A word like "=x" is not split and is looked up whole.
    char *eq = w[0] != '\0' ? strchr(w + 1, '=') : nullptr;
    orv_option_t *opt;
    // An option that may stand without dashes is tried before the mandatory arguments, so a
    // mandatory value that happens to spell such a name is taken as the option. A word with '='
    // whose left side is no such option goes on to the cases below with its '=' intact.
    if (eq != nullptr && (opt = orv_optset_find_option(optset, w, (int)(eq - w), 1)) != nullptr) {
        orv_getopt_with_value(optset, opt, eq + 1, *word);
        return;
    }
    if (eq == nullptr && (opt = orv_optset_find_option(optset, w, (int)strlen(w), 1)) != nullptr) {
        orv_getopt_without_value(optset, opt, argc, argv, word);
        return;
    }
    if (*next_mandatory != nullptr) {
        // Mandatory arguments are filled in the order in which they were registered, each from one
        // word. When the list is used up, further words go to the extra argument callback.
        orv_getopt_handle_option_arg(optset, *next_mandatory, w);
        *next_mandatory = (*next_mandatory)->next;
        return;
    }
    if (extra_args_proc == nullptr)
        orv_getopt_user_error(optset, "%s: unexpected argument \"%s\"\n", orv_getopt_prog(), w);
    // The callback gets the word itself and not a copy; a result other than 0 is treated as an
    // error of the user.
    if (extra_args_proc(extra_args_proc_arg, w) != 0)
        orv_getopt_user_error(optset, "%s: bad argument \"%s\"\n", orv_getopt_prog(), w);
}

// Runs after all words have been read, so one call can print several listings whatever the order
// of their options. Returns if none was asked for; otherwise the program ends with status 0 before
// mandatory arguments are checked, which is why --help works without them.
void orv_getopt_listings(orv_optset_t *optset)
{
    bool printed = false;
    // Prints the gap before every listing but the first.
    auto separate = [&] {
        if (printed)
            fputs("\n\n", optset->usage_out);
        printed = true;
    };
    // When both forms of a listing are asked for, it is printed once, in the complete form.
    if (optset->advanced_help_flag || optset->help_flag) {
        separate();
        orv_print_usage_internal(optset, optset->advanced_help_flag != 0);
    }
    if (optset->advanced_defaults_flag || optset->defaults_flag) {
        separate();
        orv_print_defaults_internal(optset, optset->advanced_defaults_flag != 0);
    }
    if (optset->advanced_envvars_flag || optset->envvars_flag) {
        separate();
        orv_print_envvars_internal(optset, optset->advanced_envvars_flag != 0);
    }
    if (optset->version_flag) {
        if (orv_version != nullptr && orv_version[0] != '\0')
            fprintf(optset->usage_out, "%s\n", orv_version);
        fflush(optset->usage_out);
        orv_getopt_exit(0);
    }
    if (printed) {
        fflush(optset->usage_out);
        orv_getopt_exit(0);
    }
}

// The pointer is where the parse stopped in the mandatory list, so it and the records after it are
// the arguments without a value. Null means that nothing is missing.
void orv_getopt_missing(orv_optset_t *optset, orv_option_t *first_missing)
{
    if (first_missing == nullptr)
        return;
    if (first_missing->next == nullptr) {
        fprintf(optset->err_out, "%s: missing argument %s\n", orv_getopt_prog(), first_missing->name);
    } else {
        fprintf(optset->err_out, "%s: missing arguments\n", orv_getopt_prog());
        for (orv_option_t *m = first_missing; m != nullptr; m = m->next)
            fprintf(optset->err_out, "  %s\n", m->name);
    }
    orv_print_usage(optset);
    orv_getopt_exit(1);
}

/* ---- listings -------------------------------------------------------------------------- */

bool orv_getopt_shown(const orv_option_t *opt, int advanced)
{
    return opt->alias_of == nullptr && (advanced || !opt->advanced);
}

// Types whose usage line carries a "(*)" that refers to the notes at the end of the usage text.
bool orv_getopt_starred(int type) { return type == ORV_ARG_BYTE_SIZE || type == ORV_ARG_IDENTITY; }

void orv_getopt_pad(FILE *out, int from, int to)
{
    for (; from < to; from++)
        fputc(' ', out);
}

// Flags, accumulators and help options have no default to show. Leaving them out also keeps them
// away from the formatter below, which ends the program on a type it does not know.
bool orv_getopt_listed_default(const orv_option_t *opt, int advanced)
{
    return orv_getopt_shown(opt, advanced) && opt->type != ORV_ARG_NONE && opt->type != ORV_ARG_ACCUM &&
           opt->type != ORV_ARG_HELP;
}

/* Over the options a listing shows: whether there is any, whether any
 * has a shortcut, and the widest name. */
struct orv_getopt_columns {
    bool any = false, any_shortcut = false;
    int widest = 0;
};

// The predicate has to be the same one that the printing loop uses, or the widths would be
// measured over other options than those shown.
template <typename Listed> orv_getopt_columns orv_getopt_measure(orv_optset_t *optset, Listed listed)
{
    orv_getopt_columns c;
    for (orv_option_t *o = optset->option_list; o != nullptr; o = o->next)
        if (listed(o)) {
            c.any = true;
            c.any_shortcut |= o->shortcut != 0;
            c.widest = o->name_len > c.widest ? o->name_len : c.widest;
        }
    return c;
}

/* The "   -c, " column of the defaults and environment listings. */
void orv_getopt_shortcut_column(FILE *out, const orv_option_t *opt, bool any_shortcut)
{
    // Three forms, two widths: seven characters, or three if no listed option has a shortcut.
    // Since the width is the same on all lines of a listing, the callers leave it out when they
    // pad the names.
    if (opt->shortcut != 0)
        fprintf(out, "   -%c, ", opt->shortcut);
    else
        fputs(any_shortcut ? "       " : "   ", out);
}

/* The default of one option as the defaults listing shows it. */
void orv_getopt_format_default(const orv_option_t *opt, char *buf, size_t len)
{
    // Reads the default saved at registration and not the caller's variable, so the listing shows
    // the defaults even though the parse has already stored other values.
    const orv_option_default_t &d = opt->default_val;
    switch (opt->type) {
    case ORV_ARG_INT8: orv_sprintf(buf, len, "0x%02x", (int)d.val_int8); break;
    case ORV_ARG_UINT8: orv_sprintf(buf, len, "0x%02x", (unsigned)d.val_uint8); break;
    case ORV_ARG_INT16: orv_sprintf(buf, len, "%hd", d.val_int16); break;
    case ORV_ARG_UINT16: orv_sprintf(buf, len, "%hu", d.val_uint16); break;
    case ORV_ARG_INT32: orv_sprintf(buf, len, "%d", d.val_int32); break;
    case ORV_ARG_INT: orv_sprintf(buf, len, "%d", d.val_int); break;
    case ORV_ARG_UINT32: orv_sprintf(buf, len, "%u", d.val_uint32); break;
    case ORV_ARG_UNSIGNED: orv_sprintf(buf, len, "%u", d.val_uint); break;
    case ORV_ARG_TIMESPEC_SEC: orv_sprintf(buf, len, "%u", d.val_timespec_sec); break;
    case ORV_ARG_INT64: orv_sprintf(buf, len, "%ld", (long)d.val_int64); break;
    case ORV_ARG_UINT64: orv_sprintf(buf, len, "%lu", (unsigned long)d.val_uint64); break;
    case ORV_ARG_BYTE_SIZE: orv_sprintf(buf, len, "%lu", (unsigned long)d.val_bytesize); break;
    case ORV_ARG_STRING:
    case ORV_ARG_STRING_BUF:
        if (d.val_str != nullptr)
            orv_sprintf(buf, len, "\"%s\"", d.val_str);
        else
            orv_sprintf(buf, len, "(null)");
        break;
    case ORV_ARG_CHAR: orv_sprintf(buf, len, "'%c'", d.val_char); break;
    case ORV_ARG_TIMESPEC: orv_sprintf(buf, len, "~T", &d.val_timespec); break;
    case ORV_ARG_BOOL: orv_sprintf(buf, len, "%s", d.val_bool ? "on" : "off"); break;
    case ORV_ARG_IDENTITY: orv_sprintf(buf, len, "~i", d.val_identity); break;
    case ORV_ARG_STOR_ID: orv_sprintf(buf, len, "~I", &d.val_stor_id); break;
    case ORV_ARG_MGR_ID:
    case ORV_ARG_MGR_ID_OR_ZERO: orv_sprintf(buf, len, "~M", &d.val_mgr_id); break;
    default:
        fprintf(stderr, "ERROR: %s encountered unknown internal type %d at %s:%d from %s:%d\n", orv_getopt_prog(),
                opt->type, __FILE__, __LINE__, opt->file, opt->line);
        orv_getopt_exit(1);
    }
}

} // namespace

/* ---- registration ------------------------------------------------------------------------ */

orv_option_t *orv_getopt_get_option(const char *file, int line)
{
    auto *opt = static_cast<orv_option_t *>(orv_getopt_calloc(sizeof(orv_option_t)));
    if (opt == nullptr)
        orv_getopt_out_of_memory(file, line);
    opt->file = file;
    opt->line = line;
    return opt;
}

namespace {

/* A record with the fields every kind of registration fills. */
orv_option_t *orv_getopt_new_option(int type, const char *name, const char *descrip, void *addr, const char *file,
                                    int line)
{
    orv_option_t *opt = orv_getopt_get_option(file, line);
    opt->type = type;
    // Name and description are kept as pointers and are not copied or freed, so the caller's
    // strings have to live as long as the optset. String literals meet this.
    opt->name = name;
    opt->name_len = (int)strlen(name);
    opt->descrip = descrip;
    opt->val = addr;
    return opt;
}

} // namespace

void orv_optset_init(orv_optset_t *optset, int argc, char **argv)
{
    // Set before anything is registered, since the error messages of the registration print it. A
    // program without arguments leaves it null, which is shown as an empty name.
    orv_progname = argc > 0 ? argv[0] : nullptr;
    // Clears the lists, the shortcut table and the counters. It has to come before the output
    // streams are set and before the first option is added.
    memset(optset, 0, sizeof(*optset));
    /* Object-id and manager-id values are scanned, and the defaults of the
     * typed options printed, long before the common library starts. */
    orv_types_register_printers();
    optset->usage_out = stderr;
    optset->err_out = stderr;
    struct builtin {
        const char *name;
        char shortcut;
        int advanced;
        const char *descrip;
        int *counter;
    } builtins[] = {
        {"help", 'h', 0, "show usage message", &optset->help_flag},
        {"help-all", 0, 1, "show complete usage message", &optset->advanced_help_flag},
        {"defaults", 0, 0, "show defaults", &optset->defaults_flag},
        {"defaults-all", 0, 1, "show all defaults", &optset->advanced_defaults_flag},
        {"env-equiv", 0, 0, "show environment var equivalents", &optset->envvars_flag},
        {"env-equiv-all", 0, 1, "show all environment var equivalents", &optset->advanced_envvars_flag},
    };
    for (const builtin &b : builtins)
        _orv_add_optional_arg(optset, b.name, b.shortcut, b.descrip, ORV_ARG_NONE, b.advanced, nullptr, nullptr,
                              b.counter, 0, 0, ORV_FILE_LINE);
    // The alias has to follow the loop, because its target must exist. It makes --usage and -?
    // count in help_flag like --help.
    _orv_add_option_alias(optset, "help", "usage", '?', ORV_FILE_LINE);
    // Comes last because it adds to a working optset. It reports failure as a message, and null
    // means success.
    const char *failure = orv_getopt_setup_default_opts(optset);
    if (failure != nullptr) {
        fprintf(stderr, "ERROR: %s failed to initialize its optset: %s\n", orv_getopt_prog(), failure);
        orv_getopt_exit(1);
    }
}

void orv_optset_version(orv_optset_t *optset, const char *version)
{
    orv_version = const_cast<char *>(version);
    // A null version clears the global and adds no option, so --version is then an unknown option.
    if (version != nullptr)
        _orv_add_optional_arg(optset, "version", 0, "show program version", ORV_ARG_NONE, 0, nullptr, nullptr,
                              &optset->version_flag, 0, 0, ORV_FILE_LINE);
}

// Checks the registration, stores the default in both the record and the caller's variable, and
// then enters the record. The variable thus holds its default from here on, before any parse. The
// default travels as 64 bits: the number itself, a pointer for strings and identities, or a packed
// pair for a timespec.
void _orv_add_optional_arg(orv_optset_t *optset, const char *option_name, char shortcut, const char *descrip,
                           int type, int advanced, orv_getopt_accum_proc_t accum_proc,
                           orv_getopt_help_proc_t help_proc, void *addr, orv_uint64_t defval, int val_lim,
                           const char *file, int line)
{
    orv_option_t *opt = orv_getopt_new_option(type, option_name, descrip, addr, file, line);
    opt->shortcut = shortcut;
    opt->advanced = advanced;
    opt->val_lim = val_lim;
    opt->accum_proc = accum_proc;
    opt->help_proc = help_proc;
    const char *prog = orv_getopt_prog();
    // The type and its callback have to match both ways. The parse calls accum_proc and help_proc
    // according to the type without testing them for null.
    if (accum_proc != nullptr && type != ORV_ARG_ACCUM) {
        fprintf(stderr, "ERROR: %s tried to add type %d with accum callback at %s:%d\n", prog, type, file, line);
        orv_getopt_exit(1);
    }
    if (accum_proc == nullptr && type == ORV_ARG_ACCUM) {
        fprintf(stderr, "ERROR: %s tried to add accumulated argument with no accumulator callback at %s:%d\n", prog,
                file, line);
        orv_getopt_exit(1);
    }
    if (help_proc != nullptr && type != ORV_ARG_HELP) {
        fprintf(stderr, "ERROR: %s tried to add type %d with help callback at %s:%d\n", prog, type, file, line);
        orv_getopt_exit(1);
    }
    if (help_proc == nullptr && type == ORV_ARG_HELP) {
        fprintf(stderr, "ERROR: %s tried to add help argument with no help callback at %s:%d\n", prog, file, line);
        orv_getopt_exit(1);
    }
    // The type is later used as an index into the table of type names, whose size follows from the
    // same maximum.
    if (type < 0 || type > ORV_ARG_TYPE_MAX) {
        fprintf(stderr, "ERROR: %s tried to add unknown type %d at %s:%d\n", prog, type, file, line);
        orv_getopt_exit(1);
    }
    orv_option_default_t &d = opt->default_val;
    switch (type) {
    case ORV_ARG_NONE:
        // A flag may have no counter, and then there is nothing to clear. The value types below
        // store through addr and need a real one.
        if (addr != nullptr)
            *(int *)addr = 0;
        break;
    case ORV_ARG_INT8: d.val_int8 = (orv_int8_t)defval; *(orv_int8_t *)addr = d.val_int8; break;
    case ORV_ARG_UINT8: d.val_uint8 = (orv_uint8_t)defval; *(orv_uint8_t *)addr = d.val_uint8; break;
    case ORV_ARG_INT16: d.val_int16 = (orv_int16_t)defval; *(orv_int16_t *)addr = d.val_int16; break;
    case ORV_ARG_UINT16: d.val_uint16 = (orv_uint16_t)defval; *(orv_uint16_t *)addr = d.val_uint16; break;
    case ORV_ARG_INT32: d.val_int32 = (orv_int32_t)defval; *(orv_int32_t *)addr = d.val_int32; break;
    case ORV_ARG_UINT32: d.val_uint32 = (orv_uint32_t)defval; *(orv_uint32_t *)addr = d.val_uint32; break;
    case ORV_ARG_INT64: d.val_int64 = (orv_int64_t)defval; *(orv_int64_t *)addr = d.val_int64; break;
    case ORV_ARG_UINT64: d.val_uint64 = defval; *(orv_uint64_t *)addr = defval; break;
    case ORV_ARG_CHAR: d.val_char = (char)defval; *(char *)addr = d.val_char; break;
    case ORV_ARG_INT: d.val_int = (int)defval; *(int *)addr = d.val_int; break;
    case ORV_ARG_UNSIGNED: d.val_uint = (unsigned)defval; *(unsigned *)addr = d.val_uint; break;
    case ORV_ARG_BOOL: d.val_bool = (orv_bool_t)defval; *(orv_bool_t *)addr = d.val_bool; break;
    case ORV_ARG_BYTE_SIZE: d.val_bytesize = defval; *(orv_uint64_t *)addr = defval; break;
    case ORV_ARG_TIMESPEC_SEC:
        d.val_timespec_sec = (orv_uint32_t)defval;
        *(orv_uint32_t *)addr = d.val_timespec_sec;
        break;
    case ORV_ARG_MGR_ID:
    case ORV_ARG_MGR_ID_OR_ZERO: d.val_mgr_id = defval; *(orv_mgr_id_t *)addr = defval; break;
    case ORV_ARG_STRING:
        d.val_str = (const char *)(uintptr_t)defval;
        *(const char **)addr = d.val_str;
        break;
    case ORV_ARG_TIMESPEC:
        // Seconds are in the upper 32 bits and nanoseconds in the lower 32. A default of (5 << 32)
        // + 250 means 5 s and 250 ns.
        d.val_timespec.ts_sec = (orv_timespec_sec_t)(defval >> 32);
        d.val_timespec.ts_nsec = (orv_timespec_nsec_t)(defval & 0xffffffffu);
        *(orv_timespec_t *)addr = d.val_timespec;
        break;
    case ORV_ARG_IDENTITY:
        // With a default of 0 the record's identity stays zeroed from its allocation, and the
        // caller's identity is cleared with it. Otherwise the bytes are copied, so the identity
        // pointed to need not outlive this call.
        if (defval != 0)
            memcpy(d.val_identity, (const void *)(uintptr_t)defval, ORV_GETOPT_IDENTITY_BYTES);
        memcpy(addr, d.val_identity, ORV_GETOPT_IDENTITY_BYTES);
        break;
    // An object id does not fit into the 64-bit default, so the argument is ignored and the id
    // starts out as zero.
    case ORV_ARG_STOR_ID: memset(addr, 0, sizeof(orv_stor_obj_id_t)); break;
    case ORV_ARG_STRING_BUF:
        d.val_str = (const char *)(uintptr_t)defval;
        if (val_lim > 0) {
            char *buf = (char *)addr;
            buf[0] = '\0';
            // strncpy writes no NUL when the default fills the whole length, so the last byte is
            // set separately. A default that is too long is cut here, while a value that is too
            // long in the parse is an error.
            if (d.val_str != nullptr)
                strncpy(buf, d.val_str, (size_t)val_lim - 1);
            buf[val_lim - 1] = '\0';
        }
        break;
    // An accumulator's target is left as it is. The string list accumulators walk it from its
    // head, so the caller has to set that to null before the parse.
    default: /* ACCUM, HELP */
        break;
    }
    orv_getopt_insert(optset, opt, file, line);
}

void _orv_add_mandatory_arg(orv_optset_t *optset, const char *name, const char *descrip, int type, void *addr,
                            const char *file, int line)
{
    orv_option_t *opt = orv_getopt_new_option(type, name, descrip, addr, file, line);
    // New records go to the end, since the order of registration is the order in which words are
    // assigned. The tail pointer spares the walk. The record is not in option_list, so it cannot
    // be given as --name or queried by name, and no default is stored in its variable.
    if (optset->mandatory_list_tail != nullptr)
        optset->mandatory_list_tail->next = opt;
    else
        optset->mandatory_list = opt;
    optset->mandatory_list_tail = opt;
}

void _orv_add_option_alias(orv_optset_t *optset, const char *option_name, const char *alias, char shortcut,
                           const char *file, int line)
{
    orv_option_t *target = orv_getopt_existing(optset, option_name, "add alias", file, line);
    // The alias has the type of its target but no variable, description or callbacks. It just
    // leads to the target, and the usage listing leaves it out.
    orv_option_t *opt = orv_getopt_new_option(target->type, alias, nullptr, nullptr, file, line);
    opt->shortcut = shortcut;
    opt->alias_of = target;
    orv_getopt_insert(optset, opt, file, line);
}

void _orv_add_option_env_var(orv_optset_t *optset, const char *option_name, const char *env_var, const char *file,
                             int line)
{
    orv_option_t *opt = orv_getopt_existing(optset, option_name, "add env variable", file, line);
    // The tests run in this order, so an option can have one variable at most, and a second call
    // for it ends the program even with the same name.
    const char *problem = opt->env_var != nullptr       ? "which already has one"
                          : opt->type == ORV_ARG_HELP ? "which is a help option"
                                                      : nullptr;
    if (problem != nullptr) {
        fprintf(stderr, "ERROR: %s tried to add env variable for option \"%s\" %s at %s:%d\n", orv_getopt_prog(),
                option_name, problem, file, line);
        orv_getopt_exit(1);
    }
    // The name is kept as a pointer and is read again at each parse, so it has to stay valid.
    opt->env_var = env_var;
}

void _orv_set_option_nodash_ok(orv_optset_t *optset, const char *option_name, const char *file, int line)
{
    orv_getopt_existing(optset, option_name, "set_nodash_ok", file, line)->nodash_ok = 1;
}

void _orv_set_option_names_file(orv_optset_t *optset, const char *option_name, const char *file, int line)
{
    orv_getopt_existing(optset, option_name, "set_names_file", file, line)->names_file = 1;
}

/* ---- parsing and queries ------------------------------------------------------------------- */

void orv_getopt_parse_only(orv_optset_t *optset, orv_getopt_accum_proc_t extra_args_proc,
                           void *extra_args_proc_arg, int argc, char **argv)
{
    // Replaces the local argc and argv, so the loop below sees environment words and command line
    // words alike. The caller's own vector is not changed.
    orv_getopt_assemble(optset, &argc, &argv);
    orv_option_t *next_mandatory = optset->mandatory_list;
    // The helpers get the address of i and move it forward when they consume the next word as a
    // value; the loop then continues after that word.
    for (int i = 1; i < argc; i++) {
        char *w = argv[i];
        if (w[0] == '-' && w[1] == '-') {
            char *name = w + 2;
            // A bare "--" is an error here and does not mark the end of the options.
            if (name[0] == '\0' || name[0] == '=')
                orv_getopt_user_error(optset, "%s: bad argument \"%s\"\n", orv_getopt_prog(), w);
            char *eq = strchr(name, '=');
            const int len = eq != nullptr ? (int)(eq - name) : (int)strlen(name);
            orv_option_t *opt = orv_optset_find_option(optset, name, len, 0);
            if (opt == nullptr)
                orv_getopt_user_error(optset, "%s: unknown option \"%.*s\"\n", orv_getopt_prog(), len, name);
            if (eq != nullptr)
                orv_getopt_with_value(optset, opt, eq + 1, i);
            else
                orv_getopt_without_value(optset, opt, argc, argv, &i);
        } else if (w[0] == '-') {
            // A lone "-" is skipped without effect.
            if (w[1] != '\0')
                orv_getopt_shortcuts(optset, argc, argv, &i);
        } else {
            orv_getopt_positional(optset, extra_args_proc, extra_args_proc_arg, argc, argv, &i, &next_mandatory);
        }
    }
    orv_getopt_listings(optset);
    // Comes after the listings, which end the program if one was requested, so a request for help
    // is not answered with a complaint about missing arguments.
    orv_getopt_missing(optset, next_mandatory);
}

void _orv_parse_args(orv_optset_t *optset, orv_getopt_accum_proc_t extra_args_proc, void *extra_args_proc_arg,
                     int argc, char **argv, const char *, int)
{
    orv_getopt_parse_only(optset, extra_args_proc, extra_args_proc_arg, argc, argv);
    // The automatic options are applied once the whole line has been accepted. A user error or a
    // listing ends the program before this point.
    orv_getopt_apply_auto(optset->auto_opts);
}

orv_option_t *orv_optset_find_option(orv_optset_t *optset, const char *option_name, int len, int require_nodash)
{
    orv_option_t *named = orv_getopt_lookup(optset, option_name, len);
    // The permission to go without dashes is read from the record as it was named, before the
    // alias is resolved. The setter marks the resolved option, so an alias still needs its dashes.
    if (named == nullptr || (require_nodash && !named->nodash_ok))
        return nullptr;
    return orv_getopt_resolve(named);
}

// An alias reports on its target. An unknown name gives both ORV_FALSE and ORV_E_NOT_FOUND, so the
// output is set in either case.
orv_status_t orv_option_is_set(orv_optset_t *optset, const char *option_name, orv_bool_t *is_set_p)
{
    orv_option_t *opt = orv_optset_find_option(optset, option_name, (int)strlen(option_name), 0);
    *is_set_p = opt != nullptr ? opt->is_set : ORV_FALSE;
    return opt != nullptr ? ORV_OK : ORV_E_NOT_FOUND;
}

orv_bool_t orv_option_is_set_simple(orv_optset_t *optset, const char *option_name)
{
    orv_bool_t is_set = ORV_FALSE;
    // The status is dropped, so an unknown name cannot be told from an option that was not given.
    orv_option_is_set(optset, option_name, &is_set);
    return is_set;
}

const char *orv_getopt_usage_str(int type)
{
    // Indexed by the type constants, so the order of the entries has to follow them. A null entry,
    // like a type out of range, means that no type name is printed.
    static constexpr const char *names[ORV_ARG_TYPE_MAX + 1] = {
        nullptr,  "int8",   "uint8",      "int16",   "uint16",     "int32",    "uint32",     "int64",
        "uint64", "string", "char",       "int",     "unsigned",   nullptr,    "secs:nsecs", nullptr,
        "on/off", "byte size", "identity", "stor_id", "string", "mgr_id", "timespec_sec", nullptr,
    };
    return type >= 0 && type <= ORV_ARG_TYPE_MAX ? names[type] : nullptr;
}

void orv_print_usage(orv_optset_t *optset) { orv_print_usage_internal(optset, 0); }

// Makes two passes over the same options: the first finds the widest left part, the second prints
// and pads to that width. The width formulas have to match the print statements character by
// character, or the descriptions no longer line up.
void orv_print_usage_internal(orv_optset_t *optset, int advanced)
{
    FILE *out = optset->usage_out;
    fprintf(out, "USAGE: %s [options]", orv_getopt_prog());
    int mandatory = 0;
    for (orv_option_t *m = optset->mandatory_list; m != nullptr; m = m->next, mandatory++)
        fprintf(out, " %s", m->name);
    if (optset->extra_args_hint != nullptr)
        fprintf(out, " %s", optset->extra_args_hint);
    fputc('\n', out);

    bool any_shortcut = false, any_bytesize = false, any_identity = false;
    auto note_type = [&](int type) {
        any_bytesize |= type == ORV_ARG_BYTE_SIZE;
        any_identity |= type == ORV_ARG_IDENTITY;
    };
    for (orv_option_t *o = optset->option_list; o != nullptr; o = o->next)
        if (orv_getopt_shown(o, advanced)) {
            any_shortcut |= o->shortcut != 0;
            note_type(o->type);
        }
    auto usage_width = [](int type) {
        const char *u = orv_getopt_usage_str(type);
        // The -1 tells a type without a name from a name of some length, so the punctuation around
        // the type is added just when it is printed.
        return u != nullptr ? (int)strlen(u) : -1;
    };
    int width = 0;
    for (orv_option_t *m = optset->mandatory_list; m != nullptr; m = m->next) {
        note_type(m->type);
        // Three for the indent, three for the blank and the parentheses around the type, four for
        // " (*)".
        int w = m->name_len + 3 + (usage_width(m->type) >= 0 ? usage_width(m->type) + 3 : 0) +
                (orv_getopt_starred(m->type) ? 4 : 0);
        width = w > width ? w : width;
    }
    for (orv_option_t *o = optset->option_list; o != nullptr; o = o->next) {
        if (!orv_getopt_shown(o, advanced))
            continue;
        // Nine is the indent of 3, "-c, " with 4 and "--" with 2; without any shortcut it is 5.
        // The 1 is the '='. For a byte size option called "size" in a list with shortcuts this
        // gives 4 + 9 + 9 + 1 + 4 = 27.
        int w = o->name_len + (any_shortcut ? 9 : 5) + (usage_width(o->type) >= 0 ? usage_width(o->type) + 1 : 0) +
                (orv_getopt_starred(o->type) ? 4 : 0);
        width = w > width ? w : width;
    }

    if (mandatory > 0) {
        fprintf(out, " Mandatory argument%s:\n", mandatory == 1 ? "" : "s");
        for (orv_option_t *m = optset->mandatory_list; m != nullptr; m = m->next) {
            // fprintf returns the number of characters it wrote, and their sum is the column at
            // which the padding starts.
            int w = fprintf(out, "   %s", m->name);
            if (orv_getopt_usage_str(m->type) != nullptr)
                w += fprintf(out, " (%s)", orv_getopt_usage_str(m->type));
            if (orv_getopt_starred(m->type))
                w += fprintf(out, " (*)");
            orv_getopt_pad(out, w, width);
            fprintf(out, "  %s\n", m->descrip != nullptr ? m->descrip : "");
        }
    }
    fputs(" Options:\n", out);
    for (orv_option_t *o = optset->option_list; o != nullptr; o = o->next) {
        if (!orv_getopt_shown(o, advanced))
            continue;
        int w = fprintf(out, "   ");
        if (o->shortcut != 0)
            w += fprintf(out, "-%c, ", o->shortcut);
        else if (any_shortcut)
            w += fprintf(out, "    ");
        w += fprintf(out, "--%s", o->name);
        if (orv_getopt_usage_str(o->type) != nullptr)
            w += fprintf(out, "=%s", orv_getopt_usage_str(o->type));
        if (orv_getopt_starred(o->type))
            w += fprintf(out, " (*)");
        orv_getopt_pad(out, w, width);
        fprintf(out, "  %s\n", o->descrip != nullptr ? o->descrip : "");
    }
    if (any_bytesize || any_identity)
        fprintf(out, " Note%s:\n", any_bytesize && any_identity ? "s" : "");
    if (any_bytesize)
        fputs("  * A \"byte size\" argument is a uint64 with an optional [bBkKmMgGtTpPeE] suffix.\n"
              "    For instance, 1 means 1 byte, and 1G means 1 gigabyte.\n",
              out);
    if (any_identity)
        fputs("  * An \"identity\" argument is a string.  For instance, \"uid:0\", \"gid:0\",\n"
              "    \"user_sid:S-1-5-10-55-67-34-22\", \"group_sid:S-1-5-10-77-85-66-34\",\n"
              "    \"blade:0a0102030f0506\", \"mgr:0x0400000000abcdef\",\n"
              "    \"u:nobody\", \"g:nobody\", or \"g:everyone\".\n",
              out);
    if (optset->application_usage_proc != nullptr) {
        fputs(" Application Notes:\n", out);
        // The callback learns from the name it is passed whether the short or the complete form
        // was requested. Its failure is noted in the output but does not end the program.
        if (optset->application_usage_proc(out, advanced ? "help-all" : "help", optset) != 0)
            fprintf(out, "%s: application usage proc call failed\n", orv_getopt_prog());
    }
    fflush(out);
}

void orv_print_defaults_internal(orv_optset_t *optset, int advanced)
{
    FILE *out = optset->usage_out;
    auto listed = [&](const orv_option_t *o) { return orv_getopt_listed_default(o, advanced); };
    const orv_getopt_columns cols = orv_getopt_measure(optset, listed);
    if (!cols.any) {
        fprintf(out, "No defaults for %s (see --help)\n", orv_getopt_prog());
        return;
    }
    fprintf(out, "DEFAULTS for %s\n", orv_getopt_prog());
    for (orv_option_t *o = optset->option_list; o != nullptr; o = o->next) {
        if (!listed(o))
            continue;
        char value[1024];
        orv_getopt_format_default(o, value, sizeof(value));
        orv_getopt_shortcut_column(out, o, cols.any_shortcut);
        int w = fprintf(out, "--%s", o->name);
        // The 2 stands for the dashes, which are included in w but not in the measured name
        // length.
        orv_getopt_pad(out, w, cols.widest + 2);
        fprintf(out, " = %s\n", value);
    }
}

void orv_print_envvars_internal(orv_optset_t *optset, int advanced)
{
    FILE *out = optset->usage_out;
    auto listed = [&](const orv_option_t *o) { return orv_getopt_shown(o, advanced) && o->env_var != nullptr; };
    const orv_getopt_columns cols = orv_getopt_measure(optset, listed);
    fprintf(out, "ENV EQUIVS for %s\n", orv_getopt_prog());
    if (!cols.any) {
        fputs("   (none)\n", out);
        return;
    }
    for (orv_option_t *o = optset->option_list; o != nullptr; o = o->next) {
        if (!listed(o))
            continue;
        orv_getopt_shortcut_column(out, o, cols.any_shortcut);
        int w = fprintf(out, "--%s", o->name);
        orv_getopt_pad(out, w, cols.widest + 2);
        fprintf(out, "   %s\n", o->env_var);
    }
}

void orv_optset_destroy(orv_optset_t *optset)
{
    // Has to run while the optset is still intact, before its lists are freed and the structure is
    // cleared.
    orv_getopt_destroy_default_opts(optset);
    for (orv_option_t *list : {optset->option_list, optset->mandatory_list})
        while (list != nullptr) {
            // The link is read before the record is freed. Names, descriptions and the callers'
            // variables are not owned by the records and stay untouched.
            orv_option_t *next = list->next;
            free(list);
            list = next;
        }
    // From here on string options that were set through their own variables point at freed memory.
    // The count goes back to 0 so that a second destroy does not free the copies again.
    for (int i = 0; i < orv_getopt_env_copy_count; i++)
        free(orv_getopt_env_copies[i]);
    orv_getopt_env_copy_count = 0;
    memset(optset, 0, sizeof(*optset));
}

/* ---- byte sizes --------------------------------------------------------------------------- */

orv_status_t orv_option_parse_bytesize(char *parse_string, orv_uint64_t *value)
{
    struct suffix {
        char letter;
        unsigned shift;
        // The largest count whose shift still fits into 64 bits. For 'e' that is 15, as 16 << 60
        // would be 2^64.
        orv_uint64_t largest;
    };
    static constexpr suffix suffixes[] = {
        {'b', 0, ~0ull},          {'k', 10, 0x3fffffffffffffull}, {'m', 20, 0xfffffffffffull},
        {'g', 30, 0x3ffffffffull}, {'t', 40, 0xffffffull},          {'p', 50, 0x3fffull},
        {'e', 60, 15},
    };
    *value = 0;
    // No string at all counts as the size 0 and is not an error.
    if (parse_string == nullptr)
        return ORV_OK;
    orv_uint64_t sum = 0;
    char *piece = parse_string;
    for (;;) {
        char *end = strpbrk(piece, ",./:;\\");
        if (end != nullptr)
            *end = '\0';
        orv_uint64_t number = 0;
        char letter = 'b';
        const orv_uint32_t len = (orv_uint32_t)strlen(piece);
        // Number and letter are tried first. If that fails the piece is scanned again as a bare
        // number, with the letter set back to 'b' in case the first attempt changed it.
        if (orv_sscanf(piece, len, "~lu%c", &number, &letter) != ORV_OK) {
            letter = 'b';
            if (orv_sscanf(piece, len, "~lu", &number) != ORV_OK)
                return ORV_E_PARSE;
        }
        const char lower = (char)(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
        const suffix *s = nullptr;
        for (const suffix &c : suffixes)
            if (c.letter == lower)
                s = &c;
        if (s == nullptr)
            return ORV_E_PARSE;
        // Tested before the shift, which would silently drop the upper bits: "16e" is reported as
        // an overflow and does not become 0.
        if (number > s->largest)
            return ORV_E_OVERFLOW;
        sum += number << s->shift;
        if (end == nullptr)
            break;
        piece = end + 1;
    }
    *value = sum;
    return ORV_OK;
}

/* ---- accumulators and helpers -------------------------------------------------------------- */

namespace {

// Adds a copy of len bytes at the end of the list, so the entries keep the order of the command
// line. The length is needed because a piece between two bars has no NUL of its own. The entry
// owns its copy, which orv_getopt_strlist_release frees.
int orv_getopt_strlist_append(void *arg, const char *str, size_t len)
{
    auto **link = static_cast<orv_getopt_strlist_t **>(arg);
    while (*link != nullptr)
        link = &(*link)->next;
    auto *ent = static_cast<orv_getopt_strlist_t *>(orv_getopt_calloc(sizeof(orv_getopt_strlist_t)));
    char *copy = static_cast<char *>(malloc(len + 1));
    if (ent == nullptr || copy == nullptr) {
        fprintf(stderr, "ERROR: %s ran out of memory parsing arguments\n", orv_getopt_prog());
        orv_getopt_exit(1);
    }
    memcpy(copy, str, len);
    copy[len] = '\0';
    ent->str = copy;
    *link = ent;
    return 0;
}

/* Splits at every '|'; keep_empty keeps empty pieces but the last. */
int orv_getopt_strlist_pipes(void *arg, const char *str, bool keep_empty)
{
    const char *piece = str;
    for (;;) {
        const char *bar = strchr(piece, '|');
        const size_t len = bar != nullptr ? (size_t)(bar - piece) : strlen(piece);
        const bool last = bar == nullptr;
        // For "a||b|" the entries are a and b, or with keep_empty a, an empty one and b. The empty
        // piece after the last bar is dropped in both cases.
        if (len > 0 || (keep_empty && !last))
            orv_getopt_strlist_append(arg, piece, len);
        if (last)
            return 0;
        piece = bar + 1;
    }
}

} // namespace

int orv_getopt_strlist_accum(void *arg, char *str)
{
    // An empty value is accepted and adds nothing, so it is no user error.
    return str[0] == '\0' ? 0 : orv_getopt_strlist_append(arg, str, strlen(str));
}

// Unlike the one above, an empty value becomes an entry with an empty string.
int orv_getopt_strlist_empty_accum(void *arg, char *str) { return orv_getopt_strlist_append(arg, str, strlen(str)); }

int orv_getopt_strlist_accum_multipipe(void *arg, char *str) { return orv_getopt_strlist_pipes(arg, str, false); }

int orv_getopt_strlist_empty_accum_multipipe(void *arg, char *str)
{
    // Without this test the result would be the same, as an empty string consists of just one
    // last, empty piece.
    return str[0] == '\0' ? 0 : orv_getopt_strlist_pipes(arg, str, true);
}

// Frees from the head and moves the caller's pointer along, so it ends up null and the list can be
// filled or released again.
void orv_getopt_strlist_release(orv_getopt_strlist_t **strlistp)
{
    while (*strlistp != nullptr) {
        orv_getopt_strlist_t *next = (*strlistp)->next;
        free((*strlistp)->str);
        free(*strlistp);
        *strlistp = next;
    }
}

const char *orv_getopt_extract_filename(const char *str)
{
    const char *slash = strrchr(str, '/');
    // The result points into the argument and is valid as long as that is. "/a/b.c" gives "b.c",
    // and a path that ends in '/' gives an empty string.
    return slash != nullptr ? slash + 1 : str;
}

orv_status_t orv_getenv(const char *env_var, const char **var_valp)
{
    orv_status_t status = orv_sys_getenv(env_var, var_valp);
    // On failure the output is null whatever the system call left in it, so callers may test
    // either the status or the pointer.
    if (status != ORV_OK)
        *var_valp = nullptr;
    return status;
}
