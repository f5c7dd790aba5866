/*
 * The formatter engine, its positional argument table and number
 * conversions, and the log, print and sprintf front ends with panic mode.
 *
 * Invariants: the engine keeps all its state in the caller's work area and
 * on the stack (no statics), writes at most outbuf_length bytes including
 * the NUL and keeps the buffer NUL-terminated throughout; the heap is used
 * only for more than 7 positional arguments and for tagged strings that
 * are not ASCII. Front ends format before taking any lock; the log mutex
 * (skipped by the panic thread) is taken before the output spinlock.
 */
#include "common/orv_log.h"

#include <limits.h>
#include <string.h>

#include <atomic>
#include <new>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log_printers.h"
#include "common/orv_mem.h"
#include "common/orv_sys_log.h"
#include "common/orv_sys_thread.h"

/* Conversion flags. */
enum : int {
    // Set by '#': octal output then starts with a 0, and a nonzero hex value gets the 0x prefix by
    // way of ORV_LOG_FMT_HEXPREFIX.
    ORV_LOG_FMT_ALT = 0x001,
    // Not a syntax flag: unsigned_number() and pointer() set it once the value is known, and
    // field() turns it into the two characters "0x" or "0X".
    ORV_LOG_FMT_HEXPREFIX = 0x002,
    ORV_LOG_FMT_LADJUST = 0x004,
    // Takes precedence over ORV_LOG_FMT_SHORTINT wherever both are set. It also tells number() to
    // read uqval instead of ulval, so whoever fills one of these two fields must leave this bit
    // matching.
    ORV_LOG_FMT_QUADINT = 0x020,
    ORV_LOG_FMT_SHORTINT = 0x040,
    ORV_LOG_FMT_ZEROPAD = 0x080,
};

/* Argument type codes of the positional table. */
enum : orv_uint8_t {
    // Must stay zero-like filler for the type table: a position that still holds it after the scan
    // is one that no conversion or '*' named.
    ORV_LOG_ARG_UNUSED = 0,
    ORV_LOG_ARG_SHORT = 1,
    ORV_LOG_ARG_U_SHORT = 2,
    ORV_LOG_ARG_SHORT_P = 3,
    ORV_LOG_ARG_INT = 4,
    ORV_LOG_ARG_U_INT = 5,
    ORV_LOG_ARG_INT_P = 6,
    ORV_LOG_ARG_LONG = 7,
    ORV_LOG_ARG_U_LONG = 8,
    ORV_LOG_ARG_LONG_P = 9,
    ORV_LOG_ARG_QUAD = 10,
    ORV_LOG_ARG_U_QUAD = 11,
    ORV_LOG_ARG_QUAD_P = 12,
    ORV_LOG_ARG_DOUBLE = 13,
    ORV_LOG_ARG_LONG_DOUBLE = 14,
    ORV_LOG_ARG_CHAR_P = 15,
    ORV_LOG_ARG_VOID_P = 16,
    ORV_LOG_ARG_TIMESPEC_P = 17,
    ORV_LOG_ARG_STATUS = 18,
    ORV_LOG_ARG_STOR_OBJ_ID_P = 19,
    ORV_LOG_ARG_STOR_OBJ_ID_GRP_P = 20,
    ORV_LOG_ARG_IDENTITY_P = 21,
    ORV_LOG_ARG_NET_ADDR_P = 22,
    ORV_LOG_ARG_MGR_ID_P = 23,
    ORV_LOG_ARG_UUID_P = 24,
    ORV_LOG_ARG_ZOMBIE_ID_P = 25,
    ORV_LOG_ARG_NET_SUBNET_P = 26,
};

/* Positions beyond this (POSIX's NL_ARGMAX) end the format with -1: no
 * argument list is that long, and a larger table would only be allocated
 * to read past the caller's arguments. */
static constexpr int ORV_LOG_MAX_ARG_POSITION = 4096;

// pad() copies from these two arrays in pieces of at most ORV_LOG_PAD_CHUNK bytes, so both must
// hold at least that many characters.
static const char orv_log_blanks[] = "                ";
static const char orv_log_zeroes[] = "0000000000000000";
static const char orv_log_xdigs_lower[] = "0123456789abcdef";
static const char orv_log_xdigs_upper[] = "0123456789ABCDEF";
static constexpr int ORV_LOG_PAD_CHUNK = 16;
static_assert(sizeof(orv_log_blanks) - 1 == ORV_LOG_PAD_CHUNK && sizeof(orv_log_zeroes) - 1 == ORV_LOG_PAD_CHUNK);

// Printed for ~S and ~R in place of a stack trace.
static const char orv_log_no_stack[] = "{no_stack_traceback_support}";

/* Statuses of the unicode layer that ~s tells apart. */
static constexpr orv_status_t ORV_LOG_UNICODE_E_FIRST = 2800; /* feature not implemented */
// The one failure status after which ~s still prints the converted text; the others in this range
// print a message instead.
static constexpr orv_status_t ORV_LOG_UNICODE_E_NOT_ASCII = 2801;
static constexpr orv_status_t ORV_LOG_UNICODE_E_LAST = 2810;

/* ------------------------------------------------------------------ */
/* Number conversions                                                  */
/* ------------------------------------------------------------------ */

/* The digits of val in base 8, 10 or 16, written backwards before endp. */
template <typename T>
static char *orv_log_to_digits(T val, char *endp, int base, int octzero, const char *xdigs)
{
    // Nothing is terminated here: the result runs from the returned pointer up to endp, and the
    // caller gets its length by subtraction. The caller must leave enough room before endp; a
    // 64-bit value in octal takes up to 22 digits.
    char *cp = endp;
    if (xdigs == nullptr)
        xdigs = orv_log_xdigs_lower;
    switch (base) {
    case 10:
        // The test comes after the first digit, so 0 yields "0" rather than nothing. For 305 the
        // loop stores '5', then '0', then '3', moving down in memory.
        do {
            *--cp = (char)('0' + val % 10);
            val /= 10;
        } while (val != 0);
        break;
    case 8:
        do {
            *--cp = (char)('0' + (val & 7));
            val >>= 3;
        } while (val != 0);
        // Adds the leading zero of "%#o" unless the number already starts with one: 8 becomes
        // "010", while 0 stays "0".
        if (octzero && *cp != '0')
            *--cp = '0';
        break;
    case 16:
        do {
            *--cp = xdigs[val & 15];
            val >>= 4;
        } while (val != 0);
        break;
    default:
        ORV_ASSERT(0);
        break;
    }
    return cp;
}

char *orv_ultoa(orv_uint32_t val, char *endp, int base, int octzero, const char *xdigs)
{
    return orv_log_to_digits(val, endp, base, octzero, xdigs);
}

/* 32-bit division is the cheaper one: small values take it. */
char *orv_uqtoa(orv_uint64_t val, char *endp, int base, int octzero, const char *xdigs)
{
    if (val <= UINT32_MAX)
        return orv_ultoa((orv_uint32_t)val, endp, base, octzero, xdigs);
    return orv_log_to_digits(val, endp, base, octzero, xdigs);
}

/* ------------------------------------------------------------------ */
/* Format syntax shared by the engine and the argument scan            */
/* ------------------------------------------------------------------ */

static inline bool orv_log_is_digit(int ch)
{
    return ch >= '0' && ch <= '9';
}

/* *n = 10 * *n + digit; false when that leaves the int range. */
static inline bool orv_log_add_digit(int *n, int ch)
{
    int d = ch - '0';
    // Tests before multiplying, because signed overflow is undefined. With *n at 214748364 a 7
    // passes, since (2147483647 - 7) / 10 is 214748364, but an 8 fails, since the limit drops to
    // 214748363.
    if (*n > (INT_MAX - d) / 10)
        return false;
    *n = *n * 10 + d;
    return true;
}

/* Reads a digit string at *fmtp into *n; false on overflow. */
static bool orv_log_read_digits(const char **fmtp, int *n)
{
    // Works on a local pointer and value, so a failure leaves both outputs untouched. No digits at
    // all counts as success with 0, which is how "%.d" comes to mean precision 0.
    const char *p = *fmtp;
    int val = 0;
    while (orv_log_is_digit(*p)) {
        if (!orv_log_add_digit(&val, *p))
            return false;
        p++;
    }
    *fmtp = p;
    *n = val;
    return true;
}

/* After a '*': an optional "N$" giving the argument's position. Sets
 * *position (0 for none) and moves *fmtp past it; false on overflow. */
static bool orv_log_read_aster(const char **fmtp, int *position)
{
    const char *p = *fmtp;
    int n;
    *position = 0;
    if (!orv_log_read_digits(&p, &n))
        return false;
    // Digits without a '$' are not part of the '*', so *fmtp stays in front of them and the
    // caller's loop reads them as a width: in "%*5d" the 5 is parsed again.
    if (*p != '$')
        return true;
    if (n > ORV_LOG_MAX_ARG_POSITION)
        return false;
    *position = n;
    *fmtp = p + 1;
    return true;
}

/*
 * The conversion syntax, shared by the engine and the argument scan so
 * that both read the same arguments: flags, width or "N$", '*' (with an
 * optional "N$"), precision and length, up to the conversion character,
 * which it returns (-1 when a number overflows). The policy receives:
 *   blank(), plus()              the ' ' and '+' flags
 *   width(n), precision(n)       numbers given in the format
 *   position(n)                  "N$" of the conversion
 *   aster(position, is_prec)     a '*' (position 0 when none); false stops
 */
template <class Policy>
static int orv_log_parse_spec(const char **fmtp, int *flags, Policy &policy)
{
    const char *fmt = *fmtp;
    int n;
    // Flags, lengths, widths and '*' are accepted in any order and any number of times; for a
    // width or precision the last one wins. The loop ends at the first character that is none of
    // these, which may be the terminating NUL.
    for (;;) {
        int ch = (unsigned char)*fmt++;
        switch (ch) {
        case ' ':
            policy.blank();
            continue;
        case '+':
            policy.plus();
            continue;
        case '#':
            *flags |= ORV_LOG_FMT_ALT;
            continue;
        case '-':
            *flags |= ORV_LOG_FMT_LADJUST;
            continue;
        case '0':
            *flags |= ORV_LOG_FMT_ZEROPAD;
            continue;
        case 'h':
            *flags |= ORV_LOG_FMT_SHORTINT;
            continue;
        // Both letters mean 64 bits here, and repeating one changes nothing, so "%ld", "%lld" and
        // "%qd" read the same kind of argument.
        case 'l':
        case 'q':
            *flags |= ORV_LOG_FMT_QUADINT;
            continue;
        case '*':
            if (!orv_log_read_aster(&fmt, &n) || !policy.aster(n, false))
                return -1;
            continue;
        case '.':
            if (*fmt == '*') {
                fmt++;
                if (!orv_log_read_aster(&fmt, &n) || !policy.aster(n, true))
                    return -1;
            } else {
                if (!orv_log_read_digits(&fmt, &n))
                    return -1;
                policy.precision(n);
            }
            continue;
        default:
            break;
        }
        // '0' was taken above as the zero-pad flag, so a number can only start with 1 to 9: "%08d"
        // sets the flag and then width 8. When the character is the NUL, *fmtp ends up past the
        // terminator and the caller must not read on from there.
        if (ch < '1' || ch > '9') {
            *fmtp = fmt;
            return ch;
        }
        // Steps back onto the first digit, which the loop had already consumed. In "%2$5d" the 2
        // is followed by '$' and becomes the position; the 5 comes round again as the width.
        fmt--;
        if (!orv_log_read_digits(&fmt, &n))
            return -1;
        if (*fmt == '$') {
            if (n > ORV_LOG_MAX_ARG_POSITION)
                return -1;
            fmt++;
            policy.position(n);
        } else {
            policy.width(n);
        }
    }
}

/* The type code a conversion character records in the argument table, or
 * ORV_LOG_ARG_UNUSED when it takes no argument. */
static orv_uint8_t orv_log_conversion_arg_type(bool tilde, int ch, int flags)
{
    // The types chosen here must match what the engine fetches for the same character and flags.
    // They decide how far each va_arg step moves, so a mismatch would shift the later positions as
    // well.
    orv_uint8_t signed_type = (flags & ORV_LOG_FMT_QUADINT)    ? ORV_LOG_ARG_QUAD
                              : (flags & ORV_LOG_FMT_SHORTINT) ? ORV_LOG_ARG_SHORT
                                                               : ORV_LOG_ARG_INT;
    orv_uint8_t unsigned_type = (flags & ORV_LOG_FMT_QUADINT)    ? ORV_LOG_ARG_U_QUAD
                                : (flags & ORV_LOG_FMT_SHORTINT) ? ORV_LOG_ARG_U_SHORT
                                                                 : ORV_LOG_ARG_U_INT;
    if (!tilde) {
        switch (ch) {
        case 'c':
            // A char passed through "..." arrives promoted to int, and character() fetches it that
            // way.
            return ORV_LOG_ARG_INT;
        case 'D':
            return ORV_LOG_ARG_QUAD;
        case 'd':
        case 'i':
            return signed_type;
        case 'n':
            return (flags & ORV_LOG_FMT_QUADINT)    ? ORV_LOG_ARG_QUAD_P
                   : (flags & ORV_LOG_FMT_SHORTINT) ? ORV_LOG_ARG_SHORT_P
                                                    : ORV_LOG_ARG_INT_P;
        case 'O':
        case 'U':
            return ORV_LOG_ARG_U_QUAD;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return unsigned_type;
        case 'p':
            return ORV_LOG_ARG_VOID_P;
        case 's':
            return ORV_LOG_ARG_CHAR_P;
        // Covers "%%" and unknown letters, which the engine prints as themselves without taking an
        // argument.
        default:
            return ORV_LOG_ARG_UNUSED;
        }
    }
    switch (ch) {
    case 'd':
        return signed_type;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return unsigned_type;
    case 'p':
    case 'P':
    case 'R':
        return ORV_LOG_ARG_VOID_P;
    case 's':
        return ORV_LOG_ARG_CHAR_P;
    case 'E':
        return ORV_LOG_ARG_STATUS;
    case 'S':
        return ORV_LOG_ARG_U_INT;
    case 'T':
        return ORV_LOG_ARG_TIMESPEC_P;
    case 'I':
        return ORV_LOG_ARG_STOR_OBJ_ID_P;
    case 'G':
        return ORV_LOG_ARG_STOR_OBJ_ID_GRP_P;
    case 'i':
        return ORV_LOG_ARG_IDENTITY_P;
    case 'N':
    case 'A':
        return ORV_LOG_ARG_NET_ADDR_P;
    case 'M':
        return ORV_LOG_ARG_MGR_ID_P;
    case 'U':
        return ORV_LOG_ARG_UUID_P;
    case 'z':
        return ORV_LOG_ARG_ZOMBIE_ID_P;
    case 'n':
        return ORV_LOG_ARG_NET_SUBNET_P;
    // Also the path of ~F, which prints the file and line given to the engine and therefore needs
    // no entry in the table.
    default:
        return ORV_LOG_ARG_UNUSED;
    }
}

/* ------------------------------------------------------------------ */
/* Positional argument table                                           */
/* ------------------------------------------------------------------ */

void orv_grow_type_table(int nextarg, orv_uint8_t **typetable, int *tablesize)
{
    // Doubles until index nextarg fits: from 8 entries, position 20 gives 16 and then 32. If the
    // allocation fails, table and size stay as they were, and the caller has to compare the size
    // again to notice.
    int oldsize = *tablesize;
    int newsize = oldsize * 2;
    while (newsize <= nextarg)
        newsize *= 2;
    orv_uint8_t *new_table = (orv_uint8_t *)orv_malloc((size_t)newsize, ORV_MEM_POOL_ID__ORV_MAIN);
    ORV_ASSERT(new_table != nullptr);
    if (new_table == nullptr)
        return;
    memcpy(new_table, *typetable, (size_t)oldsize);
    // The new part must read as unused, because a position can be skipped, as position 2 is in
    // "%1$d %3$d", and orv_find_arguments() looks at such entries too.
    memset(new_table + oldsize, ORV_LOG_ARG_UNUSED, (size_t)(newsize - oldsize));
    /* A table of the built-in size is the caller's own array. */
    if (oldsize != ORV_LOG_STATARGTABLE_SIZE)
        orv_free(*typetable, (size_t)oldsize, ORV_MEM_POOL_ID__ORV_MAIN);
    *typetable = new_table;
    *tablesize = newsize;
}

namespace {

/* The argument scan's type table. */
struct orv_log_type_scan_s {
    // typetable points here until the format needs more positions, so an object of this type must
    // not be copied: the copy would still point into the original.
    orv_uint8_t stattypetable[ORV_LOG_STATARGTABLE_SIZE];
    orv_uint8_t *typetable;
    int tablesize;
    // The highest position recorded so far. It bounds how many arguments orv_find_arguments()
    // takes from the caller's list.
    int tablemax;
    int nextarg;
    // Set when the table could not grow. aster() and scan() check it and stop, leaving the
    // positions recorded up to then usable.
    bool failed;

    // Positions count from 1 as in "1$", so entry 0 is never given to an argument and the running
    // index starts at 1.
    orv_log_type_scan_s() : typetable(stattypetable), tablesize(ORV_LOG_STATARGTABLE_SIZE), tablemax(0), nextarg(1),
                            failed(false)
    {
        memset(stattypetable, ORV_LOG_ARG_UNUSED, sizeof(stattypetable));
    }

    void add(orv_uint8_t type)
    {
        if (nextarg >= tablesize)
            orv_grow_type_table(nextarg, &typetable, &tablesize);
        // The size is tested a second time because growing can fail without a return value;
        // storing the type then would write past the table.
        if (nextarg >= tablesize) {
            failed = true;
            return;
        }
        if (nextarg > tablemax)
            tablemax = nextarg;
        typetable[nextarg++] = type;
    }

    /* Parse policy: only positions and '*' arguments matter here. */
    void blank() {}
    void plus() {}
    void width(int) {}
    void precision(int) {}
    // Later conversions without "N$" go on from here, as in the engine: "%3$d %d" records
    // positions 3 and 4.
    void position(int n) { nextarg = n; }
    bool aster(int position, bool)
    {
        if (position == 0) {
            add(ORV_LOG_ARG_INT);
        } else {
            // A '*' with its own position leaves the running index alone: in "%*3$d" position 3
            // supplies the width, while the value still comes from the next argument in sequence.
            int hold = nextarg;
            nextarg = position;
            add(ORV_LOG_ARG_INT);
            nextarg = hold;
        }
        return !failed;
    }

    void scan(const char *fmt)
    {
        for (;;) {
            while (*fmt != '\0' && *fmt != '%' && *fmt != '~')
                fmt++;
            if (*fmt == '\0')
                return;
            bool tilde = *fmt++ == '~';
            int flags = 0;
            int ch = orv_log_parse_spec(&fmt, &flags, *this);
            // Zero is a format that ends inside a conversion, -1 a number out of range. The engine
            // stops at the same point, so nothing after it needs a type.
            if (ch <= 0)
                return;
            orv_uint8_t type = orv_log_conversion_arg_type(tilde, ch, flags);
            if (type != ORV_LOG_ARG_UNUSED)
                add(type);
            if (failed)
                return;
        }
    }

    ~orv_log_type_scan_s()
    {
        if (typetable != stattypetable)
            orv_free(typetable, (size_t)tablesize, ORV_MEM_POOL_ID__ORV_MAIN);
    }
};

} // namespace

// Reads the arguments into a table so that they can be used in any order. A va_list can only be
// walked forwards and each step needs the right type, so the format is scanned first and the
// values fetched second. The result is an entry count when *argtable is still the caller's array,
// but a byte count when it was allocated; callers tell the two apart by the pointer.
int orv_find_arguments(const char *format, orv_argvalue_t **argtable, va_list arg_list)
{
    orv_log_type_scan_s scan;
    scan.scan(format);

    int result = ORV_LOG_STATARGTABLE_SIZE;
    int last = scan.tablemax;
    if (last >= ORV_LOG_STATARGTABLE_SIZE) {
        // One entry more than the highest position, because entry 0 exists but holds no argument:
        // positions up to 9 need 10 entries.
        size_t bytes = (size_t)(last + 1) * sizeof(orv_argvalue_t);
        orv_argvalue_t *builtin = *argtable;
        *argtable = (orv_argvalue_t *)orv_malloc(bytes, ORV_MEM_POOL_ID__ORV_MAIN);
        ORV_ASSERT((*argtable) != ((void *)0));
        if (*argtable != nullptr) {
            result = (int)bytes;
        } else {
            /* Resumed after the assertion: the positions that fit. */
            *argtable = builtin;
            last = ORV_LOG_STATARGTABLE_SIZE - 1;
        }
    }

    orv_argvalue_t *table = *argtable;
    table[0].val_orv_uint64_t = 0;
    for (int n = 1; n <= last; n++) {
        // Sorts the types by how they travel through "...": 32-bit values and anything shorter as
        // int, 64-bit integers at full width, and what remains as a pointer.
        switch (scan.typetable[n]) {
        // A position that no conversion names must still be stepped over to reach the ones behind
        // it; it is read as an int.
        case ORV_LOG_ARG_UNUSED:
        case ORV_LOG_ARG_SHORT:
        case ORV_LOG_ARG_U_SHORT:
        case ORV_LOG_ARG_INT:
        case ORV_LOG_ARG_U_INT:
        case ORV_LOG_ARG_LONG:
        case ORV_LOG_ARG_U_LONG:
        case ORV_LOG_ARG_STATUS:
            // Clears the whole 64-bit member first, since the int store covers only part of the
            // slot and the table starts out uninitialised.
            table[n].val_orv_uint64_t = 0;
            table[n].val_int = va_arg(arg_list, int);
            break;
        case ORV_LOG_ARG_QUAD:
        case ORV_LOG_ARG_U_QUAD:
            table[n].val_orv_int64_t = va_arg(arg_list, orv_int64_t);
            break;
        // The other types that the scan records are object pointers, so a single void * read
        // serves them.
        default:
            table[n].val_orv_void_p = va_arg(arg_list, void *);
            break;
        }
    }
    return result;
}

/* ------------------------------------------------------------------ */
/* The engine                                                          */
/* ------------------------------------------------------------------ */

namespace {

// One formatting run over the caller's work area. run() alternates between literal text and
// conversions; each conversion fetches its argument through arg() and writes through put() and
// pad(), mostly by way of field(). It also serves as the policy of orv_log_parse_spec(). A method
// returning false ends the run with -1.
struct orv_log_engine_s {
    orv_print_value_to_string_vars_t *v;
    char *outbuf;
    size_t outbuf_length;
    const char *fmt0;
    const char *file;
    int line;
    // Points at the va_list of _orv_print_value_to_string(), so reads here advance the list that
    // function later ends.
    va_list *ap;

    // One byte is kept back for the NUL. v->ret counts the characters the full text needs, not
    // those stored, so it may go far beyond the buffer; a length of 0 is full from the start.
    bool full() const { return outbuf_length == 0 || (size_t)v->ret >= outbuf_length - 1; }

    /* Appends a piece (what fits of it); false when the count would
     * overflow. */
    bool put(const char *s, size_t len)
    {
        // Guards the int count before anything is copied. With an 8-byte buffer, ret 5 and a piece
        // of 4, room is 8 - 1 - 5 = 2: two bytes are stored, the NUL goes to index 7 and ret
        // becomes 9.
        if (len > (size_t)(INT_MAX - v->ret))
            return false;
        if (!full()) {
            size_t pos = (size_t)v->ret;
            size_t room = outbuf_length - 1 - pos;
            size_t n = len < room ? len : room;
            memcpy(outbuf + pos, s, n);
            outbuf[pos + n] = '\0';
        }
        v->ret += (int)len;
        return true;
    }

    bool put_str(const char *s) { return put(s, strlen(s)); }

    bool pad(int howmany, const char *with)
    {
        if (howmany <= 0)
            return true;
        // Checked once for the whole run of padding, which is why the result of put() inside the
        // loop can be ignored.
        if (howmany > INT_MAX - v->ret)
            return false;
        while (howmany > 0) {
            // Nothing more can be stored, so the rest is only counted; a huge width then costs no
            // further loop passes. Otherwise 40 blanks go out as 16, 16 and 8.
            if (full()) {
                v->ret += howmany;
                break;
            }
            int n = howmany < ORV_LOG_PAD_CHUNK ? howmany : ORV_LOG_PAD_CHUNK;
            put(with, (size_t)n);
            howmany -= n;
        }
        return true;
    }

    /* ---- arguments ---- */

    void build_argtable()
    {
        // Built at the first "N$" and kept for the rest of the format. From then on arg() takes
        // unnumbered arguments from the table as well.
        if (v->argtable != nullptr)
            return;
        v->argtable = v->statargtable;
        // Starts from the untouched original list and the start of the format, not from ap,
        // because positions count from the first argument even if some have already been read in
        // sequence.
        va_list copy;
        va_copy(copy, v->org_arg_list);
        v->argtablesize = orv_find_arguments(fmt0, &v->argtable, copy);
        va_end(copy);
    }

    const orv_argvalue_t *table_slot()
    {
        int i = v->nextarg++;
        // argtablesize is in bytes for an allocated table and in entries for the built-in one,
        // hence the two ways to get the limit.
        int entries = v->argtable == v->statargtable ? ORV_LOG_STATARGTABLE_SIZE
                                                     : v->argtablesize / (int)sizeof(orv_argvalue_t);
        return (i >= 0 && i < entries) ? &v->argtable[i] : nullptr;
    }

    template <typename T>
    T arg(T orv_argvalue_t::*member)
    {
        // Without a table the value comes straight from the list, but nextarg is counted anyway.
        // In "%d %*1$d" the first %d leaves it at 2, so once the '*' has built the table the
        // second value is found at position 2.
        if (v->argtable == nullptr) {
            v->nextarg++;
            return va_arg(*ap, T);
        }
        const orv_argvalue_t *slot = table_slot();
        // A position outside the table yields a zero value or NULL instead of a read beyond it.
        return slot != nullptr ? slot->*member : T();
    }

    int arg_int() { return arg(&orv_argvalue_t::val_int); }
    unsigned int arg_uint() { return arg(&orv_argvalue_t::val_orv_unsigned_int_t); }
    void *arg_ptr() { return arg(&orv_argvalue_t::val_orv_void_p); }

    /* Parse policy of the engine. */
    void blank()
    {
        // '+' beats ' ' in either order: a blank does not replace a sign already set, whereas
        // plus() overwrites whatever is there.
        if (v->sign == '\0')
            v->sign = ' ';
    }
    void plus() { v->sign = '+'; }
    void width(int n) { v->width = n; }
    void precision(int n) { v->prec = n; }
    void position(int n)
    {
        v->nextarg = n;
        build_argtable();
    }
    /* A '*' width or precision: an int from the next argument, or from
     * argument N without moving the running index. */
    bool aster(int position, bool is_prec)
    {
        v->n2 = position;
        if (position != 0) {
            // build_argtable() must run before the read so that the position refers to the table.
            // The running index is put back afterwards, because the value itself still follows the
            // normal sequence.
            v->hold = v->nextarg;
            build_argtable();
            v->nextarg = position;
            v->n = arg_int();
            v->nextarg = v->hold;
        } else {
            v->n = arg_int();
        }
        if (is_prec) {
            // A negative precision counts as none given, which -1 stands for throughout the
            // engine.
            v->prec = v->n < 0 ? -1 : v->n;
            return true;
        }
        // A negative width means left adjustment: -8 becomes width 8 with ORV_LOG_FMT_LADJUST.
        // INT_MIN has no positive counterpart in an int, so it ends the format.
        if (v->n < 0) {
            if (v->n == INT_MIN)
                return false;
            v->n = -v->n;
            v->flags |= ORV_LOG_FMT_LADJUST;
        }
        v->width = v->n;
        return true;
    }

    void fetch_signed()
    {
        if (v->flags & ORV_LOG_FMT_QUADINT) {
            v->uqval = (orv_uint64_t)arg(&orv_argvalue_t::val_orv_int64_t);
            if ((orv_int64_t)v->uqval < 0) {
                // The magnitude is formed in unsigned arithmetic, where the most negative value is
                // no special case: for -2147483648 the 32-bit branch gets 0 - 0x80000000, which is
                // 2147483648. The '-' replaces a '+' or blank asked for by a flag.
                v->uqval = 0 - v->uqval;
                v->sign = '-';
            }
        } else {
            int val = arg_int();
            // The argument arrived promoted to int; the cast applies the short range again, so
            // 70000 prints as 4464 under "%hd".
            if (v->flags & ORV_LOG_FMT_SHORTINT)
                val = (short)val;
            v->ulval = (orv_uint32_t)val;
            if (val < 0) {
                v->ulval = 0 - v->ulval;
                v->sign = '-';
            }
        }
    }

    void fetch_unsigned()
    {
        if (v->flags & ORV_LOG_FMT_QUADINT) {
            v->uqval = arg(&orv_argvalue_t::val_orv_uint64_t);
        } else {
            unsigned int val = arg_uint();
            if (v->flags & ORV_LOG_FMT_SHORTINT)
                val = (unsigned short)val;
            v->ulval = val;
        }
    }

    /* ---- field layout ---- */

    bool field()
    {
        // Sums in 64 bits, as a precision near INT_MAX plus sign, prefix and suffix would overflow
        // an int. dprec is the minimum number of digits and size the number present; the larger
        // one counts.
        long long realsz = v->dprec > v->size ? v->dprec : v->size;
        if (v->sign != '\0')
            realsz++;
        else if (v->flags & ORV_LOG_FMT_HEXPREFIX)
            realsz += 2;
        realsz += (long long)v->prefix_len + v->suffix_len;
        if (realsz > INT_MAX)
            return false;
        v->realsz = (int)realsz;
        int padding = v->width - v->realsz;
        // Both bits are kept so that '-' wins over '0': with the two set, neither leading pad
        // below matches and only the trailing blanks are written.
        int adjust = v->flags & (ORV_LOG_FMT_LADJUST | ORV_LOG_FMT_ZEROPAD);

        bool ok = true;
        // The order of these steps is the layout: blanks, prefix, sign or 0x, zeros for the width,
        // zeros for the precision, digits, suffix, trailing blanks. "%8.3d" of -5 has realsz 3 + 1
        // = 4, hence four blanks and then "-005".
        if (adjust == 0)
            ok = ok && pad(padding, orv_log_blanks);
        if (v->prefix_len != 0)
            ok = ok && put(v->prefix, v->prefix_len);
        if (v->sign != '\0') {
            ok = ok && put(&v->sign, 1);
        } else if (v->flags & ORV_LOG_FMT_HEXPREFIX) {
            v->ox[0] = '0';
            // Takes the conversion letter itself, so "%#X" gives "0X"; pointer() sets ch to 'x'
            // for this reason.
            v->ox[1] = (char)v->ch;
            ok = ok && put(v->ox, 2);
        }
        if (adjust == ORV_LOG_FMT_ZEROPAD)
            ok = ok && pad(padding, orv_log_zeroes);
        ok = ok && pad(v->dprec - v->size, orv_log_zeroes);
        ok = ok && put(v->cp, (size_t)v->size);
        if (v->suffix_len != 0)
            ok = ok && put(v->suffix, v->suffix_len);
        if (v->flags & ORV_LOG_FMT_LADJUST)
            ok = ok && pad(padding, orv_log_blanks);
        // The text has been written by now, and v->cp must not be used after this if it pointed to
        // heap memory.
        free_heap_text();
        return ok;
    }

    void free_heap_text()
    {
        // A nonzero size means that v->cp is owned heap text. Resetting it makes a second call do
        // nothing, which matters because the end of the run calls this again for a field that
        // returned early.
        if (v->cp_malloc_size != 0) {
            orv_free((void *)v->cp, (size_t)v->cp_malloc_size, ORV_MEM_POOL_ID__ORV_MAIN);
            v->cp_malloc_size = 0;
        }
    }

    bool number()
    {
        // A precision switches zero padding off, so "%08.3d" pads with blanks. With -1 the field
        // falls back to the number of digits present.
        if ((v->dprec = v->prec) >= 0)
            v->flags &= ~ORV_LOG_FMT_ZEROPAD;
        // Digits are built from the end of buf towards its start, so cp equal to end means an
        // empty number.
        char *end = v->buf + sizeof(v->buf);
        char *cp = end;
        int octzero = v->flags & ORV_LOG_FMT_ALT;
        if (v->flags & ORV_LOG_FMT_QUADINT) {
            // Zero with an explicit precision of 0 prints no digits at all; "%.0d" of 0 is empty
            // apart from padding and sign.
            if (v->uqval != 0 || v->prec != 0)
                cp = orv_uqtoa(v->uqval, end, v->base, octzero, v->xdigs);
        } else {
            if (v->ulval != 0 || v->prec != 0)
                cp = orv_ultoa(v->ulval, end, v->base, octzero, v->xdigs);
        }
        v->cp = cp;
        v->size = (int)(end - cp);
        return field();
    }

    /* A string through the field layout; precision limits its length. */
    bool string(const char *s)
    {
        v->cp = s;
        // The precision goes into strnlen() itself, so with one given the string need not be
        // terminated within that many bytes. dprec stays 0, as run() set it, and thus adds no
        // zeros.
        v->size = (int)(v->prec >= 0 ? strnlen(s, (size_t)v->prec) : strnlen(s, INT_MAX));
        v->sign = '\0';
        return field();
    }

    bool character(int c)
    {
        // A zero is an ordinary character here: it is stored and counted as one.
        v->buf[0] = (char)c;
        v->cp = v->buf;
        v->size = 1;
        v->sign = '\0';
        return field();
    }

    /* ---- '~' value conversions ---- */

    bool status()
    {
        // Written directly rather than through field(), so width and flags have no effect. Status
        // 5 gives "0x5 (", the text from _orv_error_string() and ")".
        v->orv_rc = arg(&orv_argvalue_t::val_orv_status_t);
        char *end = v->buf + sizeof(v->buf);
        char *cp = orv_ultoa(v->orv_rc, end, 16, 0, orv_log_xdigs_lower);
        return put("0x", 2) && put(cp, (size_t)(end - cp)) && put(" (", 2) &&
               put_str(_orv_error_string(v->orv_rc, file, line)) && put(")", 1);
    }

    bool timespec()
    {
        v->orv_ts_p = (const orv_timespec_t *)arg_ptr();
        if (v->orv_ts_p == nullptr)
            return put_str("(null orv_timespec_t)");
        char *end = v->buf + sizeof(v->buf);
        char *cp = orv_ultoa(v->orv_ts_p->ts_sec, end, 10, 0, nullptr);
        if (!put(cp, (size_t)(end - cp)) || !put(":", 1))
            return false;
        cp = orv_ultoa(v->orv_ts_p->ts_nsec, end, 10, 0, nullptr);
        int digits = (int)(end - cp);
        // Nanoseconds are filled up to nine digits so that the part after the colon reads as a
        // fraction: 12 s and 5000 ns give "12:000005000". buf is free for reuse because the
        // seconds have already been copied out.
        return pad(9 - digits, orv_log_zeroes) && put(cp, (size_t)digits);
    }

    bool file_line()
    {
        if (file == nullptr)
            return put_str("(no file/line info)");
        if (!put_str(file) || !put(":", 1))
            return false;
        // The line number is put into ulval, so the length flags must go: with "~lF" number()
        // would otherwise read uqval.
        v->flags &= ~(ORV_LOG_FMT_QUADINT | ORV_LOG_FMT_SHORTINT);
        v->ulval = (orv_uint32_t)line;
        if (line < 0) {
            v->ulval = 0 - v->ulval;
            v->sign = '-';
        }
        v->base = 10;
        return number();
    }

    /* The text a to-string printer left in buf (at most size bytes). */
    bool put_printed(const char *buf, size_t size) { return put(buf, strnlen(buf, size)); }

    // A printer that ran out of room still counts as having printed, so its shortened text appears
    // rather than the failure text.
    static bool printed_ok(orv_status_t rc) { return rc == ORV_OK || rc == ORV_E_BUF_TOO_SMALL; }

    /* A value printed through the printer table into buf; null_text is
     * printed for a NULL value (unless NULL), failed_text when the printer
     * fails or none is registered: a value never prints as nothing. */
    bool value(orv_log_printer_t which, const void *p, char *buf, size_t buf_size, size_t clear_size,
               const char *null_text, const char *failed_text, orv_bool_t show_port = ORV_FALSE)
    {
        // With null_text NULL the null pointer is passed on to the printer, as the address and
        // subnet conversions do.
        if (p == nullptr && null_text != nullptr)
            return put_str(null_text);
        // The buffers belong to the work area and are used by one conversion after another;
        // clearing removes earlier text that could show up behind a short result.
        memset(buf, 0, clear_size);
        orv_log_to_string_proc_t proc = orv_log_printer_get(which).to_string;
        v->orv_rc = proc != nullptr ? proc(p, buf, buf_size, show_port) : ORV_E_NOT_IMPLEMENTED;
        if (printed_ok(v->orv_rc)) {
            // Skips the tag byte in front of the text and shortens the bound by one to match. The
            // assertion reads id_string, which is the buffer that ~i passes in as buf.
            if (which == ORV_LOG_PRINTER_IDENTITY) {
                /* The identity's text carries its encoding tag, always ASCII. */
                orv_print_value_to_string_vars_t *log_var = v;
                ORV_ASSERT(log_var->id_string[0] == 5);
                return put_printed(buf + 1, buf_size - 1);
            }
            return put_printed(buf, buf_size);
        }
        // Keeps the status of the first printer that failed; later failures do not replace it.
        // Formatting goes on after either.
        if (v->loop_status == ORV_OK)
            v->loop_status = v->orv_rc;
        return put_str(failed_text);
    }

    static const char *unicode_failure_text(orv_status_t rc)
    {
        // Indexed by the distance from ORV_LOG_UNICODE_E_FIRST, so the order matters: 2805 selects
        // entry 5, the US-ASCII message. The assertion below only checks the number of entries.
        static const char *const texts[] = {
            "(unicode: Feature not implemented)",
            "(unicode: Source string contained characters that could not be converted to ascii)",
            "(unicode: Source string contained characters that could not be converted to UTF-16)",
            "(unicode: Source string contained character that is illegal in UTF-32)",
            "(unicode: Discriminator encoding byte was unrecognized or missing)",
            "(unicode: Source string should have been US-ASCII, but contained non-ASCII characters)",
            "(unicode: Encoding is not supported)",
            "(unicode: Discriminator bytes are mismatched)",
            "(unicode: Null terminator not found in string)",
            "(unicode: illegal input string length)",
            "(unicode: input string is malformed)",
        };
        static_assert(ORV_ARRAY_COUNT(texts) == ORV_LOG_UNICODE_E_LAST - ORV_LOG_UNICODE_E_FIRST + 1);
        if (rc >= ORV_LOG_UNICODE_E_FIRST && rc <= ORV_LOG_UNICODE_E_LAST)
            return texts[rc - ORV_LOG_UNICODE_E_FIRST];
        return "(unexpected error converting unicode string)";
    }

    /* ~s: a tagged unicode string, printed like %s once it is ASCII. */
    bool tagged_string()
    {
        const orv_uint8_t *src = (const orv_uint8_t *)arg(&orv_argvalue_t::val_orv_char_p);
        if (src == nullptr)
            return string("(null)");
        // A first byte of 5 marks text that is already ASCII; it is printed in place after the
        // tag, without a copy.
        if (src[0] == 5)
            return string((const char *)src + 1);

        orv_log_printer_proc_t strlen_proc = orv_log_printer_get(ORV_LOG_PRINTER_UNICODE_STRLEN);
        orv_log_printer_proc_t ascii_proc = orv_log_printer_get(ORV_LOG_PRINTER_UNICODE_TO_ASCII);
        if (strlen_proc.unicode_strlen == nullptr || ascii_proc.unicode_to_ascii == nullptr)
            return string(unicode_failure_text(ORV_LOG_UNICODE_E_FIRST));
        orv_uint32_t length = 0;
        v->orv_rc = strlen_proc.unicode_strlen(src, &length);
        if (v->orv_rc != ORV_OK)
            return string(unicode_failure_text(v->orv_rc));
        // Added in 64 bits so that the largest 32-bit length does not wrap to 0. The cap on the
        // next line keeps the size within an int, as cp_malloc_size requires.
        orv_uint64_t alloc = (orv_uint64_t)length + 1;
        char *heap = alloc > 0x7fff0000u ? nullptr : (char *)orv_malloc((size_t)alloc, ORV_MEM_POOL_ID__ORV_MAIN);
        if (heap == nullptr)
            return string("(malloc failure converting unicode string)");
        v->orv_rc = ascii_proc.unicode_to_ascii(src, heap, (orv_uint32_t)alloc);
        // With ORV_LOG_UNICODE_E_NOT_ASCII the converted text is still used. On other failures the
        // heap block is freed here, because it has not yet been handed to the work area.
        if (v->orv_rc != ORV_OK && v->orv_rc != ORV_LOG_UNICODE_E_NOT_ASCII) {
            orv_free(heap, (size_t)alloc, ORV_MEM_POOL_ID__ORV_MAIN);
            return string(unicode_failure_text(v->orv_rc));
        }
        heap[alloc - 1] = '\0';
        // Hands ownership to the work area, and so has to come before string(), whose field()
        // frees the text after writing it.
        v->cp_malloc_size = (int)alloc;
        return string(heap);
    }

    /* ---- one conversion ---- */

    /* Parses one conversion up to its character (left in v->ch); false
     * on overflow. */
    bool parse_spec()
    {
        // The parser sets bits through the pointer while aster() sets them in v->flags directly.
        // Both must reach the same word, or the '-' implied by a negative width would be lost.
        v->ch = orv_log_parse_spec(&v->fmt, &v->flags, *this);
        return v->ch >= 0;
    }

    bool store_count()
    {
        // Stores the length counted so far, which includes characters that did not fit the buffer.
        // The argument is consumed even when it is NULL and nothing is stored.
        if (v->flags & ORV_LOG_FMT_QUADINT) {
            orv_int64_t *p = arg(&orv_argvalue_t::val_orv_int64_t_p);
            if (p != nullptr)
                *p = v->ret;
        } else if (v->flags & ORV_LOG_FMT_SHORTINT) {
            orv_int16_t *p = arg(&orv_argvalue_t::val_orv_int16_t_p);
            if (p != nullptr)
                *p = (orv_int16_t)v->ret;
        } else {
            int *p = arg(&orv_argvalue_t::val_orv_int_p);
            if (p != nullptr)
                *p = v->ret;
        }
        return true;
    }

    bool signed_number()
    {
        fetch_signed();
        v->base = 10;
        return number();
    }

    bool unsigned_number(int base)
    {
        fetch_unsigned();
        v->base = base;
        // An unsigned value takes no sign, so '+' and ' ' are dropped here.
        v->sign = '\0';
        if (base == 16) {
            v->xdigs = v->ch == 'X' ? orv_log_xdigs_upper : orv_log_xdigs_lower;
            // '#' leaves zero without a prefix: 255 prints as "0xff" and 0 as "0".
            bool nonzero = (v->flags & ORV_LOG_FMT_QUADINT) ? v->uqval != 0 : v->ulval != 0;
            if ((v->flags & ORV_LOG_FMT_ALT) && nonzero)
                v->flags |= ORV_LOG_FMT_HEXPREFIX;
        }
        return number();
    }

    bool pointer()
    {
        v->uqval = (orv_uint64_t)(uintptr_t)arg_ptr();
        v->base = 16;
        v->xdigs = orv_log_xdigs_lower;
        // The prefix is forced whatever the value, so a NULL pointer without a precision prints as
        // "0x0".
        v->flags |= ORV_LOG_FMT_HEXPREFIX | ORV_LOG_FMT_QUADINT;
        v->ch = 'x';
        v->sign = '\0';
        return number();
    }

    /* Conversions shared by '%' and '~' (d u o x X p); false in *handled
     * when ch is not one of them. */
    bool common_conversion(bool *handled)
    {
        *handled = true;
        switch (v->ch) {
        case 'd':
            return signed_number();
        case 'u':
            return unsigned_number(10);
        case 'o':
            return unsigned_number(8);
        case 'x':
        case 'X':
            return unsigned_number(16);
        case 'p':
            return pointer();
        default:
            *handled = false;
            return true;
        }
    }

    bool percent_conversion()
    {
        bool handled;
        // ok has a meaning only when handled is true; for other letters the helper has fetched no
        // argument, so the switch below starts from an unchanged position.
        bool ok = common_conversion(&handled);
        if (handled)
            return ok;
        switch (v->ch) {
        case 'c':
            return character(arg_int());
        // The capital letters D, O and U fix the width at 64 bits whatever length flags were
        // given.
        case 'D':
            v->flags |= ORV_LOG_FMT_QUADINT;
            return signed_number();
        case 'i':
            return signed_number();
        case 'O':
            v->flags |= ORV_LOG_FMT_QUADINT;
            return unsigned_number(8);
        case 'U':
            v->flags |= ORV_LOG_FMT_QUADINT;
            return unsigned_number(10);
        case 'n':
            return store_count();
        case 's': {
            const char *s = arg(&orv_argvalue_t::val_orv_char_p);
            return string(s != nullptr ? s : "(null)");
        }
        // Prints the letter itself, which is how "%%" produces a percent sign.
        default:
            return character(v->ch);
        }
    }

    bool tilde_conversion()
    {
        bool handled;
        bool ok = common_conversion(&handled);
        if (handled)
            return ok;
        switch (v->ch) {
        case 'E':
            return status();
        case 'T':
            return timespec();
        case 'F':
            return file_line();
        // The argument is fetched and dropped so that the conversions behind this one still find
        // theirs.
        case 'S':
            (void)arg_uint();
            return put(orv_log_no_stack, sizeof(orv_log_no_stack) - 1);
        case 'R':
            (void)arg_ptr();
            return put(orv_log_no_stack, sizeof(orv_log_no_stack) - 1);
        // The hex digits go between the two markers without a 0x, since ORV_LOG_FMT_HEXPREFIX
        // stays clear: 0x1000 gives "_{1000}_". The width covers the markers too, because field()
        // includes them in its size.
        case 'P':
            v->uqval = (orv_uint64_t)(uintptr_t)arg_ptr();
            v->flags |= ORV_LOG_FMT_QUADINT;
            v->base = 16;
            v->xdigs = orv_log_xdigs_lower;
            v->sign = '\0';
            v->prefix = "_{";
            v->prefix_len = 2;
            v->suffix = "}_";
            v->suffix_len = 2;
            return number();
        case 'I':
            v->orv_obj_p = arg_ptr();
            return value(ORV_LOG_PRINTER_STOR_OBJ_ID, v->orv_obj_p, v->buf, sizeof(v->buf), sizeof(v->buf),
                         "(null orv_stor_obj_id_t)", "(stor_obj_id_to_string failed)");
        case 'G':
            v->orv_grp_p = arg_ptr();
            return value(ORV_LOG_PRINTER_STOR_OBJ_ID_GRP, v->orv_grp_p, v->buf, sizeof(v->buf), sizeof(v->buf),
                         "(null orv_stor_obj_id_grp_only_t)", "(stor_obj_id_grp_only_to_string failed)");
        case 'M':
            v->orv_mgr_id_p = arg_ptr();
            return value(ORV_LOG_PRINTER_MGR_ID, v->orv_mgr_id_p, v->id_string, sizeof(v->id_string), 32,
                         "(null orv_mgr_id_t)", "(mgr_id_to_string failed)");
        // The two letters share one printer and differ only in whether the port is requested.
        case 'N':
        case 'A':
            v->orv_net_addr_p = arg_ptr();
            return value(ORV_LOG_PRINTER_NET_ADDR, v->orv_net_addr_p, v->net_addr_string,
                         sizeof(v->net_addr_string), sizeof(v->net_addr_string), nullptr,
                         "(net_addr_to_string failed)", v->ch == 'N' ? ORV_TRUE : ORV_FALSE);
        case 'n':
            v->orv_net_subnet_p = arg_ptr();
            return value(ORV_LOG_PRINTER_NET_SUBNET, v->orv_net_subnet_p, v->net_addr_string,
                         sizeof(v->net_addr_string), sizeof(v->net_addr_string), nullptr,
                         "(net_subnet_to_string failed)");
        case 'i':
            v->orv_id_p = arg_ptr();
            return value(ORV_LOG_PRINTER_IDENTITY, v->orv_id_p, v->id_string, sizeof(v->id_string),
                         sizeof(v->id_string), "(null orv_identity_t)", "(identity_to_string failed)");
        case 'U':
            v->orv_uuid_p = arg_ptr();
            // A UUID in text form is 36 characters; the 37th byte is for the NUL.
            return value(ORV_LOG_PRINTER_UUID, v->orv_uuid_p, v->id_string, 37, 37, "(null orv_uuid_t)",
                         "(uuid_to_string failed)");
        case 'z':
            v->orv_zombie_id_p = arg_ptr();
            return value(ORV_LOG_PRINTER_ZOMBIE_ID, v->orv_zombie_id_p, v->id_string, 45, 45,
                         "(null orv_zombie_id_t)", "(zombie_id_to_string failed)");
        case 's':
            return tagged_string();
        // Prints "~~" as a single tilde. As '~' starts a conversion, a literal one in a format has
        // to be doubled.
        default:
            return character(v->ch);
        }
    }

    /* The whole format; false when the count overflowed. */
    bool run()
    {
        for (;;) {
            v->cp = v->fmt;
            const char *p = v->fmt;
            while (*p != '\0' && *p != '%' && *p != '~')
                p++;
            // Literal text goes out in one piece up to the next '%' or '~', bypassing field().
            if (p != v->cp && !put(v->cp, (size_t)(p - v->cp)))
                return false;
            if (*p == '\0')
                break;
            bool tilde = *p == '~';
            v->fmt = p + 1;

            // Everything the parser or a conversion may set is reset here, so that no width, sign
            // or marker carries over into the next conversion. The '0' for dprec is what strings
            // rely on.
            v->flags = 0;
            v->dprec = 0;
            v->width = 0;
            v->prec = -1;
            v->sign = '\0';
            v->prefix = nullptr;
            v->prefix_len = 0;
            v->suffix = nullptr;
            v->suffix_len = 0;
            if (!parse_spec())
                return false;
            // The format ended inside a conversion, as in "50%": nothing is printed for it and the
            // run counts as complete. v->fmt is already past the NUL, so the loop must not go
            // round again.
            if (v->ch == '\0')
                break;
            if (!(tilde ? tilde_conversion() : percent_conversion()))
                return false;
        }
        v->done = 1;
        return true;
    }
};

} // namespace

// Sets up the work area, runs the engine and releases what it allocated. Returns the length of the
// full text without the NUL, even if the buffer held less of it, or -1 when a count or number goes
// out of range. arg_list itself is only copied.
int _orv_print_value_to_string(const char *file, int line, char *outbuf, size_t outbuf_length,
                               orv_print_value_to_string_vars_t *log_var, const char *format, va_list arg_list)
{
    va_list ap;
    orv_log_engine_s engine{log_var, outbuf, outbuf_length, format, file, line, &ap};

    log_var->fmt = format;
    log_var->ret = 0;
    log_var->nextarg = 1;
    log_var->argtable = nullptr;
    log_var->argtablesize = 0;
    log_var->cp_malloc_size = 0;
    log_var->done = 0;
    log_var->orv_rc = ORV_OK;
    log_var->loop_status = ORV_OK;
    log_var->xdigs = orv_log_xdigs_lower;
    // Two copies are needed: ap moves on as arguments are read, while org_arg_list stays at the
    // first one for building the positional table later.
    va_copy(log_var->org_arg_list, arg_list);
    va_copy(ap, arg_list);
    // With length 0 the buffer is not touched and may be NULL, which orv_log_text_length() relies
    // on.
    if (outbuf_length != 0)
        outbuf[0] = '\0';

    int result = engine.run() ? log_var->ret : -1;

    // Covers a field that gave up before writing its text; after a normal field this finds nothing
    // to free.
    engine.free_heap_text();
    // The table is freed only if it replaced the built-in array, and in that case argtablesize is
    // its size in bytes.
    if (log_var->argtable != nullptr && log_var->argtable != log_var->statargtable)
        orv_free(log_var->argtable, (size_t)log_var->argtablesize, ORV_MEM_POOL_ID__ORV_MAIN);
    log_var->argtable = nullptr;
    va_end(ap);
    va_end(log_var->org_arg_list);
    return result;
}

orv_status_t _orv_vsprintf_unlocked(const char *file, int line, char *buffer, size_t buffer_length,
                                    orv_log_var_buf_t *log_var_buf, const char *format, va_list arglist)
{
    // Builds the work area in the caller's storage, so nothing is allocated and nothing has to be
    // deleted afterwards.
    auto *log_var = new (log_var_buf) orv_print_value_to_string_vars_t;
    int r = _orv_print_value_to_string(file, line, buffer, buffer_length, log_var, format, arglist);
    // The NUL needs a place too: a text of 8 characters in an 8-byte buffer is cut to 7 and
    // reported as too small. The -1 of an overflowing format gets the same status.
    return (r >= 0 && (size_t)r < buffer_length) ? ORV_OK : ORV_E_BUF_TOO_SMALL;
}

orv_status_t _orv_sprintf_unlocked(const char *file, int line, char *buffer, size_t buffer_length,
                                   orv_log_var_buf_t *log_var_buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_status_t rc = _orv_vsprintf_unlocked(file, line, buffer, buffer_length, log_var_buf, format, ap);
    va_end(ap);
    return rc;
}

/* ------------------------------------------------------------------ */
/* Module state, panic mode and output                                 */
/* ------------------------------------------------------------------ */

static orv_sys_once_t orv_log_init_once_block = ORV_SYS_ONCE_INIT;
// The once routine returns nothing, so it leaves its result here for orv_log_init() to read on
// each later call.
static orv_status_t orv_log_init_once_proc_status = ORV_E_NOT_INITTED;
orv_sys_mutex_t orv_log_mutex;
// 0 when free, 1 while a thread is handing text to a sink.
std::atomic<orv_uint32_t> orv_log_output_spinlock{0};
// 0 means that no thread is in panic mode, so a thread id of 0 could not be told from that state.
std::atomic<orv_thread_id_t> orv_log_panic_thread_id{0};
// Changed only by the thread whose id is in orv_log_panic_thread_id, which is why relaxed ordering
// is enough.
std::atomic<orv_uint32_t> orv_log_panic_depth{0};
// 34 characters plus the NUL; users subtract 1 from sizeof to get the length.
const char orv_log_max_panic_depth_exceeded[35] = "orv_log: max panic depth exceeded\n";
size_t orv_vsprintf_varbuf_initial_size = 128;
// Must stay above zero: the append loop would otherwise retry with the same capacity without end.
size_t orv_vsprintf_varbuf_grow_size = 256;

static constexpr size_t ORV_LOG_PRINT_BUF_SIZE = 2048;
static constexpr int ORV_LOG_MAX_PANIC_DEPTH = 3;

/* What every log and print call keeps on its own stack. */
typedef struct orv_log_thread_data_value_s {
    // Being on each call's own stack, this lets threads format at the same time without a lock.
    // The price is more than 2 KB of stack per call.
    orv_print_value_to_string_vars_t log_var;
    char print_buf[ORV_LOG_PRINT_BUF_SIZE];
} orv_log_thread_data_value_t;

static void orv_log_init_once_proc(void)
{
    orv_log_init_once_proc_status = orv_sys_mutex_init(&orv_log_mutex);
}

static orv_status_t orv_log_init(void)
{
    if (orv_sys_once(&orv_log_init_once_block, orv_log_init_once_proc) != ORV_OK)
        return ORV_E_ONCE_FAILED;
    return orv_log_init_once_proc_status;
}

static bool orv_log_is_panic_thread(void)
{
    orv_thread_id_t panic_thread = orv_log_panic_thread_id.load(std::memory_order_acquire);
    return panic_thread != 0 && panic_thread == orv_sys_thread_self_id();
}

static bool orv_log_panic_depth_exceeded(void)
{
    // Depths 1 to 3 format normally; from the fourth nested entry on, the fixed message takes the
    // place of the text.
    return orv_log_is_panic_thread() &&
           orv_log_panic_depth.load(std::memory_order_relaxed) > (orv_uint32_t)ORV_LOG_MAX_PANIC_DEPTH;
}

void orv_log_panic_mode_enter(void)
{
    orv_thread_id_t self = orv_sys_thread_self_id();
    // A thread already in panic mode only goes one level deeper. Any other thread waits here until
    // the current one has left entirely.
    if (orv_log_panic_thread_id.load(std::memory_order_acquire) != self) {
        orv_thread_id_t expected = 0;
        while (!orv_log_panic_thread_id.compare_exchange_weak(expected, self, std::memory_order_acq_rel)) {
            // A failed exchange writes the current owner's id into expected. Without the reset the
            // next try could match that id and take panic mode away from its owner.
            expected = 0;
            orv_sys_thread_yield();
        }
    }
    orv_log_panic_depth.fetch_add(1, std::memory_order_relaxed);
}

void orv_log_panic_mode_exit(void)
{
    // An exit from a thread that does not own panic mode changes nothing.
    if (!orv_log_is_panic_thread())
        return;
    // fetch_sub() returns the value before the subtraction, so 1 identifies the outermost exit.
    // The depth is back at 0 before the id is cleared, and the next owner thus starts counting
    // from zero.
    if (orv_log_panic_depth.fetch_sub(1, std::memory_order_relaxed) == 1)
        orv_log_panic_thread_id.store(0, std::memory_order_release);
}

/* Hands one finished text to its sink under the log's locks. */
static orv_status_t orv_log_output(int prio, int flags, bool print_only, const char *text, bool in_panic)
{
    // The panic thread goes without the mutex and relies on the spinlock alone. in_panic comes
    // from the caller as one fixed value, so the lock here and the unlock below cannot disagree.
    if (!in_panic)
        orv_sys_mutex_lock(&orv_log_mutex);
    orv_uint32_t expected = 0;
    while (!orv_log_output_spinlock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // The failed exchange left the current value in expected; it must be 0 again, or the next
        // try could succeed on a lock that is held.
        expected = 0;
        orv_sys_thread_yield();
    }
    size_t len = strlen(text);
    orv_status_t rc =
        print_only ? orv_sys_print_string(text, len) : orv_sys_log_string(prio, flags, text, len);
    // Released before the mutex, the reverse of the order in which they were taken.
    orv_log_output_spinlock.store(0, std::memory_order_release);
    if (!in_panic)
        orv_sys_mutex_unlock(&orv_log_mutex);
    return rc;
}

/* The common body of _orv_vlog and _orv_vprintf. */
static int orv_log_write(const char *file, int line, int prio, int flags, bool print_only, const char *format,
                         va_list ap)
{
    if (orv_log_init() != ORV_OK)
        return -1;
    orv_log_thread_data_value_t td;
    const char *text;
    int result;
    bool in_panic = orv_log_is_panic_thread();
    if (in_panic && orv_log_panic_depth.load(std::memory_order_relaxed) > (orv_uint32_t)ORV_LOG_MAX_PANIC_DEPTH) {
        text = orv_log_max_panic_depth_exceeded;
        result = (int)sizeof(orv_log_max_panic_depth_exceeded) - 1;
    } else {
        int r = _orv_print_value_to_string(file, line, td.print_buf, sizeof(td.print_buf), &td.log_var, format, ap);
        text = td.print_buf;
        // Text that was cut is still sent to the sink, but the caller gets -1: of 3000 characters
        // the first 2047 go out.
        result = (r < 0 || (size_t)r >= sizeof(td.print_buf)) ? -1 : r;
    }
    if (orv_log_output(prio, flags, print_only, text, in_panic) != ORV_OK)
        return -1;
    return result;
}

int _orv_vlog(const char *file, int line, orv_log_prio_t prio, int flags, const char *format, va_list ap)
{
    // The bit only chooses the sink, so it is removed before the flags are passed on to
    // orv_sys_log_string().
    bool print_only = (flags & ORV_LOG_PRINTONLY) != 0;
    return orv_log_write(file, line, prio, flags & ~ORV_LOG_PRINTONLY, print_only, format, ap);
}

void _orv_log(const char *file, int line, orv_log_prio_t prio, int flags, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    (void)_orv_vlog(file, line, prio, flags, format, ap);
    va_end(ap);
}

int _orv_vprintf(const char *file, int line, const char *format, va_list ap)
{
    // With print_only true the priority and flags are not used by the output.
    return orv_log_write(file, line, ORV_LOG_INFO, ORV_LOG_NONE, true, format, ap);
}

void _orv_printf(const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    (void)_orv_vprintf(file, line, format, ap);
    va_end(ap);
}

int _orv_printf_ret(const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = _orv_vprintf(file, line, format, ap);
    va_end(ap);
    return r;
}

void _orv_log_err(const char *module, const char *msg, orv_status_t status, const char *file, int line)
{
    // module and msg are passed as arguments, not as part of the format, so a '%' or '~' in them
    // is printed as it stands.
    _orv_log(file, line, ORV_LOG_ERR, ORV_LOG_NONE, "%s: %s: ~E: [%s:%d]\n", module, msg, status, file, line);
}

/* ------------------------------------------------------------------ */
/* Formatting into buffers                                             */
/* ------------------------------------------------------------------ */

orv_status_t _orv_vsprintf(const char *file, int line, char *buffer, size_t buffer_length, const char *format,
                           va_list ap)
{
    orv_status_t rc = orv_log_init();
    if (rc != ORV_OK)
        return rc;
    // Too deep in panic mode the formatter is not run at all; the fixed message is copied instead,
    // cut to the buffer like any other text. A 10-byte buffer gets 9 characters and
    // ORV_E_BUF_TOO_SMALL.
    if (orv_log_panic_depth_exceeded()) {
        size_t len = sizeof(orv_log_max_panic_depth_exceeded) - 1;
        if (buffer_length != 0) {
            size_t n = len < buffer_length - 1 ? len : buffer_length - 1;
            memcpy(buffer, orv_log_max_panic_depth_exceeded, n);
            buffer[n] = '\0';
        }
        return len < buffer_length ? ORV_OK : ORV_E_BUF_TOO_SMALL;
    }
    orv_log_var_buf_t var_buf;
    return _orv_vsprintf_unlocked(file, line, buffer, buffer_length, &var_buf, format, ap);
}

orv_status_t _orv_sprintf(const char *file, int line, char *buffer, size_t buffer_length, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_status_t rc = _orv_vsprintf(file, line, buffer, buffer_length, format, ap);
    va_end(ap);
    return rc;
}

/* The whole length of a formatted text, formatting into no buffer; -1 when
 * it overflows an int. */
static int orv_log_text_length(const char *file, int line, const char *format, va_list ap)
{
    // Uses a work area and list copy of its own, so the caller can format with ap again
    // afterwards.
    orv_print_value_to_string_vars_t log_var;
    va_list copy;
    va_copy(copy, ap);
    int r = _orv_print_value_to_string(file, line, nullptr, 0, &log_var, format, copy);
    va_end(copy);
    return r;
}

// Appends to a heap string that grows as needed, replacing *buffer_p and *buffer_length_p whenever
// it does. The length is the capacity, not the text length, and it is also the size needed to free
// the buffer to the main pool. Pointers into the old buffer are invalid after a growth.
orv_status_t _orv_vsprintf_varbuf_append(const char *file, int line, char **buffer_p, size_t *buffer_length_p,
                                         const char *format, va_list ap)
{
    // With nowhere to put the text the call does nothing and reports success.
    if (buffer_p == nullptr || buffer_length_p == nullptr)
        return ORV_OK;
    if (*buffer_p == nullptr) {
        char *fresh = (char *)orv_malloc(orv_vsprintf_varbuf_initial_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (fresh == nullptr)
            return ORV_E_NOMEM;
        memset(fresh, 0, orv_vsprintf_varbuf_initial_size);
        *buffer_p = fresh;
        *buffer_length_p = orv_vsprintf_varbuf_initial_size;
    }
    /* A buffer without a NUL inside its capacity counts as full. */
    size_t len = strnlen(*buffer_p, *buffer_length_p);
    // Formats, and on a lack of room enlarges and tries again. With 100 characters in 128 bytes, a
    // text of 200 does not fit the 28 left; one growth to 384 leaves 284, which is enough. The
    // full length is measured only after the first failure.
    for (bool measured = false;; measured = true) {
        va_list copy;
        // A va_list cannot be walked twice, so each attempt takes its own copy.
        va_copy(copy, ap);
        orv_status_t rc = _orv_vsprintf(file, line, *buffer_p + len, *buffer_length_p - len, format, copy);
        va_end(copy);
        if (rc != ORV_E_BUF_TOO_SMALL)
            return rc;
        /* A text whose length no int holds fits no buffer: growing for it
         * would only end when memory does. */
        if (!measured && orv_log_text_length(file, line, format, ap) < 0) {
            // The failed attempt has already written a shortened text from len on; the NUL takes
            // it off again. With len equal to the capacity there was no room and nothing was
            // written.
            if (len < *buffer_length_p)
                (*buffer_p)[len] = '\0';
            return ORV_E_BUF_TOO_SMALL;
        }
        size_t new_size = *buffer_length_p + orv_vsprintf_varbuf_grow_size;
        char *grown = (char *)orv_malloc(new_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (grown == nullptr) {
            /* The caller keeps its text as it was, without the cut append. */
            if (len < *buffer_length_p)
                (*buffer_p)[len] = '\0';
            return ORV_E_NOMEM;
        }
        memset(grown, 0, new_size);
        // Copies only the text from before the call, leaving the cut attempt behind; the zeroed
        // block supplies the NUL after it.
        memcpy(grown, *buffer_p, len);
        // The old buffer is freed only once its replacement is filled, and with the old capacity,
        // so *buffer_length_p must not be updated before this.
        orv_free(*buffer_p, *buffer_length_p, ORV_MEM_POOL_ID__ORV_MAIN);
        *buffer_p = grown;
        *buffer_length_p = new_size;
    }
}

orv_status_t _orv_sprintf_varbuf_append(const char *file, int line, char **buffer_p, size_t *buffer_length_p,
                                        const char *format, ...)
{
    if (buffer_p == nullptr || buffer_length_p == nullptr)
        return ORV_OK;
    va_list ap;
    va_start(ap, format);
    orv_status_t rc = _orv_vsprintf_varbuf_append(file, line, buffer_p, buffer_length_p, format, ap);
    va_end(ap);
    return rc;
}
