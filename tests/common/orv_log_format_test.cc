/* The formatter: '%' and '~' conversions, positional arguments, bounds. */
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "common/orv_log_printers.h"
#include "common/orv_mem.h"
#include "tests/support/orv_test_str.h"

namespace {

/* The text of one format, through the sprintf front end. */
std::string F(const char *format, ...)
{
    // A text that outgrows these 4096 bytes shows up as a failed status below, with the format
    // named in the message, and the cut text still goes back to the caller.
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    orv_status_t rc = orv_vsprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    EXPECT_EQ(rc, ORV_OK) << format;
    return buf;
}

/* The engine's result and text for a buffer of outbuf_length bytes. */
struct engine_result {
    // The length the whole text would have, however small the buffer was, or -1 when no int can
    // hold it.
    int ret;
    std::string text;
};

// Calls the engine directly, below the sprintf front ends, so a test can choose the file, line and
// buffer length and see the raw int result. F shows just the status of the front end.
engine_result E(const char *file, int line, size_t outbuf_length, const char *format, ...)
{
    // One byte more than the engine is told about, and all of them start as 'X'. The last one is
    // the sentinel that must survive the call.
    std::vector<char> out(outbuf_length + 1, 'X');
    orv_print_value_to_string_vars_t vars;
    va_list ap;
    va_start(ap, format);
    int ret = _orv_print_value_to_string(file, line, out.data(), outbuf_length, &vars, format, ap);
    va_end(ap);
    EXPECT_EQ(out[outbuf_length], 'X') << "wrote past the buffer: " << format;
    // With length zero no terminator is written, so building a string up to a NUL would run off
    // the vector. The single byte there is the sentinel, which gives "X" if it was left alone.
    if (outbuf_length == 0)
        return {ret, std::string(out.data(), 1)};
    return {ret, std::string(out.data())};
}

// One row of a table. The format has already run when the row is built, so a failure inside F is
// reported before expect_cases compares anything.
struct format_case {
    std::string got;
    const char *want;
};

void expect_cases(const std::vector<format_case> &cases)
{
    // The index in the message is the row's place in the caller's list, counted from zero, because
    // the format itself is no longer known here.
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// Covers how flags, width, precision and length modifiers combine. A '+' wins over a blank in
// either order, '-' wins over '0', and a precision switches zero padding off, so "%05.3d" of 7
// gives two blanks and "007".
TEST(Formatter, IntegerFlagsWidthPrecisionAndLength)
{
    // A length modifier narrows the value before it is printed: 65535 as %hd is -1, and 70000 as
    // %hu is 70000 - 65536 = 4464. Zero with precision 0 yields no digits, though a width still
    // pads it. A negative '*' width means left-adjust, and a negative '*' precision counts as none
    // given. The casts matter, since a variadic argument must have the size its conversion reads.
    expect_cases({
        {F("%5d", 42), "   42"},
        {F("%-5d|", 42), "42   |"},
        {F("%05d", -42), "-0042"},
        {F("%.3d", 7), "007"},
        {F("[%.0d]", 0), "[]"},
        {F("[%5.0d]", 0), "[     ]"},
        {F("%+d", 5), "+5"},
        {F("% +d", 5), "+5"},
        {F("%+ d", 5), "+5"},
        {F("% d", 5), " 5"},
        {F("%+05d", 42), "+0042"},
        {F("%05.3d", 7), "  007"},
        {F("%-05d|", 42), "42   |"},
        {F("%i", -17), "-17"},
        {F("%d", INT_MIN), "-2147483648"},
        {F("%u", -1), "4294967295"},
        {F("%+u", 5u), "5"},
        {F("%hd", 65535), "-1"},
        {F("%hu", 70000), "4464"},
        {F("%lu", (orv_uint64_t)1 << 40), "1099511627776"},
        {F("%ld", (orv_int64_t)-1 << 40), "-1099511627776"},
        {F("%lld", (orv_int64_t)INT64_MIN), "-9223372036854775808"},
        {F("%qu", (orv_uint64_t)UINT64_MAX), "18446744073709551615"},
        {F("%D", (orv_int64_t)-5), "-5"},
        {F("%U", (orv_uint64_t)1 << 33), "8589934592"},
        {F("%O", (orv_uint64_t)8), "10"},
        {F("%o", 8), "10"},
        {F("%#o", 8), "010"},
        {F("%#o", 0), "0"},
        {F("%x", 255), "ff"},
        {F("%X", 0xabcu), "ABC"},
        {F("%#x", 255), "0xff"},
        {F("%#X", 255), "0XFF"},
        {F("%#x", 0), "0"},
        {F("%#010x", 255), "0x000000ff"},
        {F("%lx", (orv_uint64_t)0xffffffffffULL), "ffffffffff"},
        {F("%p", (void *)nullptr), "0x0"},
        {F("%p", (void *)0xdeadbeefULL), "0xdeadbeef"},
        {F("%12p|", (void *)0x1f), "        0x1f|"},
        {F("%*d", 5, 42), "   42"},
        {F("%*d|", -5, 42), "42   |"},
        {F("%.*d", 3, 7), "007"},
        {F("%.*d", -1, 7), "7"},
    });
}

TEST(Formatter, CharactersStringsAndLiterals)
{
    // There is no NUL after the three characters, so "%.3s" has to stop at its precision without
    // looking for a terminator.
    const char unterminated[3] = {'a', 'b', 'c'};
    // Width, '-' and '0' apply to text as well, so "%05s" pads "ab" with zeros. Either lead
    // character escapes the other, and a lead character at the very end of the format prints
    // nothing.
    expect_cases({
        {F("%c", 'x'), "x"},
        {F("%3c|", 'x'), "  x|"},
        {F("%-3c|", 'x'), "x  |"},
        {F("%.2s", "abc"), "ab"},
        {F("%.3s", unterminated), "abc"},
        {F("%05s", "ab"), "000ab"},
        {F("%5s|", "ab"), "   ab|"},
        {F("%-5s|", "ab"), "ab   |"},
        {F("[%.0s]", "ab"), "[]"},
        {F("%s", (char *)nullptr), "(null)"},
        {F("%%"), "%"},
        {F("~~"), "~"},
        {F("%~"), "~"},
        {F("~%"), "%"},
        {F("%3%|"), "  %|"},
        /* Unknown conversions print themselves and take no argument. */
        {F("%f%d", 7), "f7"},
        {F("%zu", 3), "zu"},
        {F("%jd"), "jd"},
        {F("%Ld"), "Ld"},
        {F("~c~D~O"), "cDO"},
        {F("ends with %"), "ends with "},
        {F("ends with ~"), "ends with "},
        {F("~5d", 42), "   42"},
        {F("~u ~o ~x ~X", 7u, 8u, 255u, 255u), "7 10 ff FF"},
        {F("~p", (void *)0x10), "0x10"},
    });
}

// Each %n stores the number of characters produced so far and adds nothing to the text: 2 after
// "ab", 4 after "cd", 6 after "ef". The modifier has to match the pointer, since h stores a short
// and l a 64-bit value.
TEST(Formatter, CountStoredByPercentN)
{
    // The three start at -1, a value no count can have, so a store that did not happen is noticed.
    int n = -1;
    short h = -1;
    orv_int64_t q = -1;
    EXPECT_EQ(F("ab%ncd%hnef%lnx", &n, &h, &q), "abcdefx");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(q, 6);
}

TEST(Formatter, SystemValueConversions)
{
    // Nanoseconds are padded to nine digits, so 1500 prints as 000001500. The second value has the
    // largest 32-bit seconds and the largest nanoseconds below one second.
    orv_timespec_t ts = {5, 1500};
    orv_timespec_t ts_full = {4294967295u, 999999999};
    // A width is ignored by ~E and ~T but honoured by ~P, where the six characters of "_{1f}_" are
    // padded to eight. ~S and ~R print a fixed text yet still take their argument. If they did
    // not, the %d behind them would print the wrong value instead of 9.
    expect_cases({
        {F("~E", 0u), "0x0 (Success)"},
        {F("~E", 22u), "0x16 (Buffer is too small)"},
        {F("~30E|", 22u), "0x16 (Buffer is too small)|"},
        {F("~E", 600u), "0x258 (unknown)"},
        {F("~T", &ts), "5:000001500"},
        {F("~T", &ts_full), "4294967295:999999999"},
        {F("~20T|", &ts), "5:000001500|"},
        {F("~T", (orv_timespec_t *)nullptr), "(null orv_timespec_t)"},
        {F("~P", (void *)0x1f), "_{1f}_"},
        {F("~8P|", (void *)0x1f), "  _{1f}_|"},
        {F("~-8P|", (void *)0x1f), "_{1f}_  |"},
        {F("~S %d", 1u, 9), "{no_stack_traceback_support} 9"},
        {F("~R %d", (void *)0x1, 9), "{no_stack_traceback_support} 9"},
    });
}

// ~F prints the file and line handed to the engine. Its width and flags shape just the line
// number, and with a null file they have no effect on the fixed text.
TEST(Formatter, FileAndLineOfTheCaller)
{
    struct {
        const char *file;
        const char *format;
        const char *want;
    } cases[] = {
        {"f.cc", "~F", "f.cc:42"},
        {"f.cc", "~6F|", "f.cc:    42|"},
        {"f.cc", "~-6F|", "f.cc:42    |"},
        {"f.cc", "~06F", "f.cc:000042"},
        {nullptr, "~6F|", "(no file/line info)|"},
    };
    // The text is compared with the line fixed at 42, so moving code in this test does not alter
    // these expectations.
    for (const auto &c : cases)
        EXPECT_EQ(E(c.file, 42, 100, c.format).text, c.want) << c.format;
    char buf[256];
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "~F"), ORV_OK);
    // __LINE__ - 1 is the line of the orv_sprintf call directly above. The two statements must
    // stay on neighbouring lines, or the expected number is wrong.
    EXPECT_EQ(std::string(buf), orv_test_cat(__FILE__, ":", __LINE__ - 1));
}

// Arguments picked by number. A variadic list can be read just front to back and with the right
// type for each item, so the types of the earlier arguments must be known before a later one can
// be fetched.
TEST(Formatter, PositionalArguments)
{
    // A numbered conversion does not move the plain ones along: "%d %1$d %d" with 5 and 6 gives "5
    // 5 6". Width and precision can be numbered too, so "%2$*1$d" prints argument 2 in a field as
    // wide as argument 1. The rows that mix int, 64-bit and pointer arguments would print garbage
    // if one were fetched with the wrong size.
    expect_cases({
        {F("%2$s-%1$s", "a", "b"), "b-a"},
        {F("%1$s%1$s", "ab"), "abab"},
        {F("%d %1$d %d", 5, 6), "5 5 6"},
        {F("%2$*1$d|", 5, 42), "   42|"},
        {F("%1$.*2$d", 7, 3), "007"},
        {F("%2$lld %1$s", "x", (long long)1 << 40), "1099511627776 x"},
        {F("%3$p %1$hd %2$c", 65535, 'z', (void *)0x10), "0x10 -1 z"},
        {F("~2$E ~1$T", (orv_timespec_t *)nullptr, 22u), "0x16 (Buffer is too small) (null orv_timespec_t)"},
    });
}

/* Counts the allocations and releases of the accounted allocator. */
struct alloc_counter {
    // The counters are static because the allocator hooks are plain function pointers that carry
    // no object. Two counters alive at once would therefore share them.
    static inline int allocs = 0;
    static inline int frees = 0;
    static inline bool fail = false;
    // These initialisers run before the constructor's body, so they hold the hooks that were in
    // place before count_malloc and count_free replace them.
    orv_malloc_proc_t saved_malloc = _orv_malloc_proc;
    orv_free_proc_t saved_free = _orv_free_proc;

    // Goes straight to malloc and leaves out the hook it replaced. A block obtained here has to be
    // released through count_free, while this counter still stands. A refused request is counted
    // as well.
    static void *count_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        allocs++;
        return fail ? nullptr : malloc(size);
    }
    static void count_free(void *addr, size_t, orv_bool_t really, orv_mem_pool_id_t, const char *, int)
    {
        frees++;
        free(addr);
    }
    // Resets the shared counts before the hooks go in, so each test starts from zero.
    explicit alloc_counter(bool fail_allocations = false)
    {
        allocs = frees = 0;
        fail = fail_allocations;
        _orv_malloc_proc = count_malloc;
        _orv_free_proc = count_free;
    }
    // Puts back the hooks found at construction, also when an ASSERT leaves the test early.
    ~alloc_counter()
    {
        _orv_malloc_proc = saved_malloc;
        _orv_free_proc = saved_free;
    }
};

// The argument types of numbered conversions are gathered in a small built-in table, which grows
// on the heap once a position lies beyond it. Nine positions cross that border and seven do not.
TEST(Formatter, PositionsPastTheBuiltInTableUseTheHeapAndFreeIt)
{
    alloc_counter count;
    EXPECT_EQ(F("%9$d %8$d %7$d %6$d %5$d %4$d %3$d %2$d %1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9), "9 8 7 6 5 4 3 2 1");
    // Without this check the equality below would also hold for zero allocations and zero
    // releases, and prove nothing.
    EXPECT_GT(count.allocs, 0);
    EXPECT_EQ(count.allocs, count.frees);

    // The counts are cleared so that the second format is judged by itself.
    count.allocs = count.frees = 0;
    EXPECT_EQ(F("%7$d%6$d%5$d%4$d%3$d%2$d%1$d", 1, 2, 3, 4, 5, 6, 7), "7654321");
    EXPECT_EQ(count.allocs, 0) << "seven positions fit the built-in table";
}

// Ordinary conversions, an ASCII-tagged string and low numbered positions must be formatted
// without a call to the allocator.
TEST(Formatter, CommonPathNeedsNoHeap)
{
    alloc_counter count;
    char buf[256];
    orv_timespec_t ts = {1, 2};
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "%s: op %d failed: ~E at ~T ~S", "fm", 17, 5u, &ts, 1u), ORV_OK);
    // The byte 5 in front tags the string as ASCII. ~s skips it, while %s would print it. Asking
    // for argument 1 twice yields "x" both times.
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "~s %2$s ~1$s", "\x05x", "y"), ORV_OK);
    EXPECT_STREQ(buf, "x y x");
    EXPECT_EQ(count.allocs, 0);
}

// The result is the length of the full text, whatever the buffer holds, and the text is cut to one
// less than the buffer length to leave room for the terminator.
TEST(Formatter, BoundedLikeSnprintf)
{
    /* A zero-length buffer is not touched; the result is the whole length. */
    engine_result r = E("f", 1, 0, "abcdef");
    EXPECT_EQ(r.ret, 6);
    EXPECT_EQ(r.text, "X");

    // Seven bytes hold "abcdef" whole, while six cut it to "abcde", both with result 6. The cut
    // may fall inside padding, inside an argument or inside the text of ~E: "0x0 (Success)" counts
    // 13, yet three bytes keep just "0x".
    struct {
        engine_result got;
        int ret;
        const char *text;
    } cases[] = {
        {E("f", 1, 4, "abcdef"), 6, "abc"},
        {E("f", 1, 7, "abcdef"), 6, "abcdef"},
        {E("f", 1, 6, "abcdef"), 6, "abcde"},
        {E("f", 1, 1, "abcdef"), 6, ""},
        {E("f", 1, 5, "%10d", 5), 10, "    "},
        {E("f", 1, 5, "ab%sef", "cde"), 7, "abcd"},
        {E("f", 1, 3, "~E", 0u), 13, "0x"},
    };
    for (size_t i = 0; i < ORV_ARRAY_COUNT(cases); i++) {
        EXPECT_EQ(cases[i].got.ret, cases[i].ret) << "case " << i;
        EXPECT_EQ(cases[i].got.text, cases[i].text) << "case " << i;
    }
}

// Text length, width, precision and position each have to stay within what the engine can count.
// Anything larger gives -1, even though the buffer has only eight bytes.
TEST(Formatter, LengthPastIntRangeIsMinusOne)
{
    // The width alone reaches INT_MAX, and the one digit of the second conversion takes the sum
    // past it. The next line stays one below INT_MAX and is still counted exactly.
    EXPECT_EQ(E("f", 1, 8, "%2147483647d%d", 1, 2).ret, -1);
    EXPECT_EQ(E("f", 1, 8, "%2147483646d", 1).ret, 2147483646);
    EXPECT_EQ(E("f", 1, 8, "%99999999999d", 1).ret, -1);
    EXPECT_EQ(E("f", 1, 8, "%.99999999999d", 1).ret, -1);
    // A negative width means left-adjust by its absolute value, but the absolute value of INT_MIN
    // does not fit an int.
    EXPECT_EQ(E("f", 1, 8, "%*d", INT_MIN, 1).ret, -1);
    EXPECT_EQ(E("f", 1, 8, "%99999$d", 1).ret, -1);
}

// The front ends turn a full length that does not fit into ORV_E_BUF_TOO_SMALL, and still leave
// the cut, terminated text in a buffer of nonzero size.
TEST(Formatter, SprintfFrontEndsReportTruncation)
{
    // Room for nine characters and the terminator: "012345678" just fits, and one character more
    // would be cut.
    char buf[10];
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "%s", "0123456789abcdefghij"), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "012345678");
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "%s", "012345678"), ORV_OK);
    EXPECT_EQ(orv_sprintf(buf, 0, "x"), ORV_E_BUF_TOO_SMALL);

    // Working storage supplied by the caller. It can serve one call after another, as the second
    // format shows.
    orv_log_var_buf_t work;
    EXPECT_EQ(orv_sprintf_unlocked(buf, sizeof(buf), &work, "~E", 0u), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "0x0 (Succ");
    EXPECT_EQ(orv_sprintf_unlocked(buf, sizeof(buf), &work, "%d-%d", 12, 34), ORV_OK);
    EXPECT_STREQ(buf, "12-34");
}

TEST(Formatter, NumberConversions)
{
    // The conversions write their digits leftward from the end of this buffer and return a pointer
    // to the first one. The text is therefore valid just until the next call.
    char buf[70];
    // Points at the last byte, which receives the terminator. The conversions do not write it
    // themselves, so it has to be in place before the first call.
    char *end = buf + sizeof(buf) - 1;
    *end = '\0';
    // octzero asks for a leading 0 in base 8, but a zero value stays a single "0". A null xdigs
    // gives lower-case hexadecimal digits. UINT32_MAX and its successor lie on either side of the
    // border between 32-bit and 64-bit values.
    struct {
        orv_uint64_t val;
        int base;
        int octzero;
        const char *xdigs;
        const char *want;
    } cases[] = {
        {0, 10, 0, nullptr, "0"},
        {0, 8, 1, nullptr, "0"},
        {8, 8, 1, nullptr, "010"},
        {8, 8, 0, nullptr, "10"},
        {0xabc, 16, 0, nullptr, "abc"},
        {0xabc, 16, 0, "0123456789ABCDEF", "ABC"},
        {UINT32_MAX, 10, 0, nullptr, "4294967295"},
        {(orv_uint64_t)UINT32_MAX + 1, 10, 0, nullptr, "4294967296"},
        {UINT64_MAX, 16, 0, nullptr, "ffffffffffffffff"},
        {UINT64_MAX, 8, 1, nullptr, "01777777777777777777777"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(orv_uqtoa(c.val, end, c.base, c.octzero, c.xdigs), c.want) << c.val << " base " << c.base;
        // The 32-bit routine must agree with the 64-bit one wherever the value fits. Past that the
        // cast would drop high bits: UINT32_MAX + 1 would arrive as 0.
        if (c.val <= UINT32_MAX) {
            EXPECT_STREQ(orv_ultoa((orv_uint32_t)c.val, end, c.base, c.octzero, c.xdigs), c.want);
        }
    }
}

// Growing replaces both the table pointer and the size through their addresses. Entries already
// noted must survive, and new ones must read as zero.
TEST(Formatter, GrowTypeTableKeepsEntriesAndZeroesTheRest)
{
    // This table lives on the stack, as the formatter's built-in one does, so the first growth has
    // to copy it without freeing it. Asking for 20 gives 32 entries, and asking for 40 then gives
    // 64.
    orv_uint8_t builtin[8] = {0, 4, 15, 4, 4, 4, 4, 4};
    orv_uint8_t *table = builtin;
    int size = 8;
    orv_grow_type_table(20, &table, &size);
    ASSERT_EQ(size, 32);
    EXPECT_EQ(table[2], 15);
    for (int i = 8; i < 32; i++)
        EXPECT_EQ(table[i], 0) << i;
    orv_grow_type_table(40, &table, &size); /* frees the 32-entry heap table */
    EXPECT_EQ(size, 64);
    EXPECT_EQ(table[2], 15);
    // The table is on the heap by now and belongs to the test. An entry is one byte, so the entry
    // count is also the size in bytes to release.
    orv_free(table, (size_t)size, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* ---- Printers of the layers above ---- */

struct printer_call {
    // buf_size and show_port record what fake_to_string was last given, while rc and text set what
    // it answers. They are static because a registered printer is a plain function with no room
    // for a context.
    static inline size_t buf_size = 0;
    static inline orv_bool_t show_port = ORV_FALSE;
    static inline orv_status_t rc = ORV_OK;
    static inline const char *text = "";
};

// The text is written even when a failing rc follows, so a test can tell whether the formatter
// used or dropped it. A null value adds "<nil>", which shows that the null got as far as the
// printer.
orv_status_t fake_to_string(const void *value, char *buf, size_t buf_size, orv_bool_t show_port)
{
    printer_call::buf_size = buf_size;
    printer_call::show_port = show_port;
    snprintf(buf, buf_size, "%s%s", printer_call::text, value == nullptr ? "<nil>" : "");
    return printer_call::rc;
}

/* Withdraws every printer when the test ends. */
/* No printer registered while alive: the unicode module (which the common
 * library starts) withdraws its own and registers them again at the end. */
/* Empties the printer table for one test and puts back what the started
 * library had registered. */
struct printers_guard {
    orv_log_printer_proc_t saved[ORV_LOG_PRINTER_COUNT];
    printers_guard()
    {
        // The table has to be copied before anything is withdrawn, or the destructor would put
        // back empty entries.
        for (int w = 0; w < ORV_LOG_PRINTER_COUNT; w++)
            saved[w] = orv_log_printer_get((orv_log_printer_t)w);
        orv_unicode_shutdown_for_orv_common();
        // The cast picks the registration overload, since a bare nullptr would fit more than one
        // function type.
        for (int w = ORV_LOG_PRINTER_STOR_OBJ_ID; w <= ORV_LOG_PRINTER_ZOMBIE_ID; w++)
            orv_log_printer_register((orv_log_printer_t)w, (orv_log_to_string_proc_t) nullptr);
    }
    ~printers_guard()
    {
        for (int w = ORV_LOG_PRINTER_STOR_OBJ_ID; w <= ORV_LOG_PRINTER_ZOMBIE_ID; w++)
            orv_log_printer_register((orv_log_printer_t)w, saved[w].to_string);
        // The two unicode entries may still hold a test's fakes. They are emptied first, and then
        // the module registers its own printers again, so these two are not restored from saved.
        orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_STRLEN, (orv_log_unicode_strlen_proc_t) nullptr);
        orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_TO_ASCII, (orv_log_unicode_to_ascii_proc_t) nullptr);
        orv_unicode_init_for_orv_common();
    }
};

TEST(Formatter, ValueTypesWithoutTheirPrinters)
{
    printers_guard guard;
    // Stands in for a value of every type here. Its address is only passed along and, with no
    // printers registered, its contents are not used.
    int dummy = 0;
    // A missing printer gives the same text as a failing one. A null pointer gives the type's own
    // null text before a printer is looked for. A string tagged 1 needs the unicode printers,
    // unlike the ASCII-tagged strings elsewhere.
    expect_cases({
        {F("[~I]", &dummy), "[(stor_obj_id_to_string failed)]"},
        {F("[~G]", &dummy), "[(stor_obj_id_grp_only_to_string failed)]"},
        {F("[~N][~A][~n]", &dummy, &dummy, &dummy),
         "[(net_addr_to_string failed)][(net_addr_to_string failed)][(net_subnet_to_string failed)]"},
        {F("~M", &dummy), "(mgr_id_to_string failed)"},
        {F("~i", &dummy), "(identity_to_string failed)"},
        {F("~U", &dummy), "(uuid_to_string failed)"},
        {F("~z", &dummy), "(zombie_id_to_string failed)"},
        {F("~I ~G", nullptr, nullptr), "(null orv_stor_obj_id_t) (null orv_stor_obj_id_grp_only_t)"},
        {F("~M ~i", nullptr, nullptr), "(null orv_mgr_id_t) (null orv_identity_t)"},
        {F("~U ~z", nullptr, nullptr), "(null orv_uuid_t) (null orv_zombie_id_t)"},
        {F("~s", "\x01x"), "(unicode: Feature not implemented)"},
    });
}

TEST(Formatter, ValueTypesThroughTheirPrinters)
{
    printers_guard guard;
    int dummy = 0;
    struct {
        orv_log_printer_t which;
        const char *format;
        // The size of the scratch buffer the formatter must offer that type's printer.
        size_t buf_size;
        const char *failed_text; /* printed when the printer fails */
    } cases[] = {
        {ORV_LOG_PRINTER_STOR_OBJ_ID, "~I", 68, "(stor_obj_id_to_string failed)"},
        {ORV_LOG_PRINTER_STOR_OBJ_ID_GRP, "~G", 68, "(stor_obj_id_grp_only_to_string failed)"},
        {ORV_LOG_PRINTER_MGR_ID, "~M", 2048, "(mgr_id_to_string failed)"},
        {ORV_LOG_PRINTER_NET_ADDR, "~N", 64, "(net_addr_to_string failed)"},
        {ORV_LOG_PRINTER_NET_SUBNET, "~n", 64, "(net_subnet_to_string failed)"},
        {ORV_LOG_PRINTER_UUID, "~U", 37, "(uuid_to_string failed)"},
        {ORV_LOG_PRINTER_ZOMBIE_ID, "~z", 45, "(zombie_id_to_string failed)"},
    };
    for (const auto &c : cases) {
        orv_log_printer_register(c.which, fake_to_string);
        printer_call::text = "val";
        // ORV_E_BUF_TOO_SMALL counts as success here: a cut text is still printed. Other failures,
        // such as ORV_E_INVAL below, replace the text with the fixed one.
        for (orv_status_t rc : {(orv_status_t)ORV_OK, (orv_status_t)ORV_E_BUF_TOO_SMALL}) {
            printer_call::rc = rc;
            EXPECT_EQ(F(c.format, &dummy), "val") << c.format << " status " << rc;
            EXPECT_EQ(printer_call::buf_size, c.buf_size) << c.format;
        }
        printer_call::rc = ORV_E_INVAL;
        EXPECT_EQ(F(c.format, &dummy), c.failed_text) << c.format;
    }

    /* ~N shows the port, ~A does not; both pass NULL on to the printer. */
    printer_call::rc = ORV_OK;
    // The loop left fake_to_string registered for net addresses, so ~N and ~A both reach it
    // without a new registration.
    printer_call::text = "";
    EXPECT_EQ(F("~N", nullptr), "<nil>");
    EXPECT_EQ(printer_call::show_port, ORV_TRUE);
    EXPECT_EQ(F("~A", &dummy), "");
    EXPECT_EQ(printer_call::show_port, ORV_FALSE);

    /* An identity's text starts with its ASCII tag, which is not printed. */
    orv_log_printer_register(ORV_LOG_PRINTER_IDENTITY, fake_to_string);
    printer_call::text = "\x05uid:7";
    EXPECT_EQ(F("<~i>", &dummy), "<uid:7>");
    printer_call::rc = ORV_E_INVAL;
    EXPECT_EQ(F("~i", &dummy), "(identity_to_string failed)");
}

/* Minimal stand-ins for the unicode layer: UTF-8 (tag 1) only. */
orv_status_t fake_unicode_strlen(const orv_uint8_t *src, orv_uint32_t *length)
{
    // The first byte picks the outcome. 0x7f yields a failure, and 0x7e reports a length so large
    // that the formatter gives up before count_malloc is called.
    if (src[0] == 0x7f)
        return 2899;
    if (src[0] == 0x7e) {
        *length = 0x7fff0000;
        return ORV_OK;
    }
    if (src[0] != 1)
        return 2804;
    orv_uint32_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, hence characters: in "caf\xc3\xa9"
    // the last byte is skipped, which makes 4.
    for (const orv_uint8_t *p = src + 1; *p != 0; p++)
        n += (*p & 0xc0) != 0x80;
    *length = n;
    return ORV_OK;
}

orv_status_t fake_unicode_to_ascii(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len)
{
    // A 'T' behind the tag makes the conversion fail after the length was given without trouble.
    if (src[1] == 'T')
        return ORV_E_BUF_TOO_SMALL;
    orv_status_t rc = ORV_OK;
    orv_uint32_t out = 0;
    // The bound on out keeps one byte free for the terminator.
    for (const orv_uint8_t *p = src + 1; *p != 0 && out + 1 < dst_len;) {
        orv_uint32_t glyph;
        if (*p < 0x80) {
            glyph = *p++;
        } else if ((*p & 0xe0) == 0xc0) {
            // Joins five bits of the first byte with six of the second: c3 a9 gives 0xc0 | 0x29 =
            // 0xe9, a single output byte.
            glyph = ((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu);
            p += 2;
        } else {
            // Three- and four-byte sequences are not decoded. 0x100 just marks them as too large
            // for one byte, so they become '?' below.
            glyph = 0x100;
            p += (*p & 0xf0) == 0xe0 ? 3 : 4;
        }
        if (glyph > 0xff)
            rc = 2801;
        dst[out++] = glyph > 0xff ? '?' : (char)glyph;
    }
    dst[out] = '\0';
    // The status tells of a replaced character, yet the text is complete. The formatter prints it
    // anyway, as "?!" shows in the test below.
    return rc;
}

TEST(Formatter, TaggedUnicodeStrings)
{
    printers_guard guard;
    orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_STRLEN, fake_unicode_strlen);
    orv_log_printer_register(ORV_LOG_PRINTER_UNICODE_TO_ASCII, fake_unicode_to_ascii);
    alloc_counter count;
    // The tag is a separate literal before "caf" because a hexadecimal escape takes in as many hex
    // digits as follow, and c, a and f are such digits. Precision counts characters behind the
    // tag.
    expect_cases({
        {F("~s", "\x05hello"), "hello"},
        {F("~.3s", "\x05hello"), "hel"},
        {F("~8s|", "\x05hello"), "   hello|"},
        {F("~s", (char *)nullptr), "(null)"},
        {F("~s", "\x01" "caf\xc3\xa9"), "caf\xe9"},
        {F("~.2s", "\x01" "caf\xc3\xa9"), "ca"},
        {F("~s", "\x01" "\xe2\x82\xac!"), "?!"},
        {F("~s", "\x00xyz"), "(unicode: Discriminator encoding byte was unrecognized or missing)"},
        {F("~s", "\x7f"), "(unexpected error converting unicode string)"},
        {F("~s", "\x7e"), "(malloc failure converting unicode string)"},
        {F("~s", "\x01T"), "(unexpected error converting unicode string)"},
    });
    // The four are the two "caf" rows, the "?!" row and the 'T' row, which fails only after its
    // memory was obtained. ASCII-tagged strings and failed length queries need none.
    EXPECT_EQ(count.allocs, count.frees);
    EXPECT_EQ(count.allocs, 4) << "one heap text per converted string";
}

TEST(Formatter, PrinterRegistrationChecksTheKind)
{
    printers_guard guard;
    // Registration returns the printer it replaces: null here because the guard emptied the table,
    // then fake_to_string when it is taken out again.
    EXPECT_EQ(orv_log_printer_register(ORV_LOG_PRINTER_UUID, fake_to_string), nullptr);
    EXPECT_EQ(orv_log_printer_register(ORV_LOG_PRINTER_UUID, (orv_log_to_string_proc_t) nullptr), fake_to_string);
    EXPECT_EQ(orv_log_printer_get(ORV_LOG_PRINTER_UUID).to_string, nullptr);
}

} // namespace
