/*
 * Checks the ASCII character classes and the string helpers against fixed expectations, mostly as
 * tables of inputs and results walked in a loop. The tests share no state: each builds its own
 * buffers on the stack. Output variables and buffers are first filled with a marker such as 99, 77
 * or 'x', so a skipped or stray write shows up as a changed or surviving marker.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_string.h"

namespace {

TEST(Ctype, ClassesFollowTheCLocaleAndIgnoreHighBytes)
{
    for (int c = -5; c < 300; c++) {
        // The C functions are defined only for EOF and unsigned char values, so the short circuit
        // on this flag keeps them from being called with -5 or 299.
        bool in = c >= 0 && c < 128;
        EXPECT_EQ(!!orv_isalpha(c), in && isalpha(c)) << c;
        EXPECT_EQ(!!orv_isdigit(c), in && isdigit(c)) << c;
        EXPECT_EQ(!!orv_isspace(c), in && isspace(c)) << c;
        EXPECT_EQ(!!orv_ispunct(c), in && ispunct(c)) << c;
        EXPECT_EQ(!!orv_iscntrl(c), in && iscntrl(c)) << c;
        EXPECT_EQ(!!orv_isprint(c), in && isprint(c)) << c;
        EXPECT_EQ(!!orv_isxdigit(c), in && isxdigit(c)) << c;
        EXPECT_EQ(!!orv_isblank(c), in && isblank(c)) << c;
        EXPECT_EQ(!!orv_isascii(c), in) << c;
    }
    EXPECT_FALSE(orv_isalpha(0xC0));
    EXPECT_EQ(orv_toupper(0xE0), 0xE0);
    EXPECT_EQ(orv_tolower(300), 300);
    EXPECT_EQ(orv_tolower('Q'), 'q');
    EXPECT_EQ(orv_toupper('q'), 'Q');
}

TEST(GenericString, ComparisonsAreSignedWithMinusOneZeroOne)
{
    struct {
        const char *a, *b;
        int cmp, casecmp;
    } cases[] = {
        {"\xE9", "z", -1, -1},  /* high bytes sort before ASCII */
        {"z", "", 1, 1},
        {"\xE9", "", -1, 1},    /* the empty side's terminator compares as 0 */
        {"", "\xE9", -1, -1},
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"ABC", "abc", -1, 0},
        {"abc", "ab", 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(orv_generic_strcmp(c.a, c.b), c.cmp) << c.a << " / " << c.b;
        EXPECT_EQ(orv_generic_strcasecmp(c.a, c.b), c.casecmp) << c.a << " / " << c.b;
    }
    // The difference lies in the fourth character, past the count of 3. A count of zero or below
    // compares nothing and gives 0.
    EXPECT_EQ(orv_generic_strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(orv_generic_strncmp("a", "b", 0), 0);
    EXPECT_EQ(orv_generic_strncmp("a", "b", -4), 0);
    EXPECT_EQ(orv_generic_strncasecmp("a", "B", 0), 0);
}

TEST(GenericString, StrncpyNeverPads)
{
    char dst[12];
    memset(dst, 'x', sizeof(dst));
    // Stopping at the count writes no terminator: dst[3] is still 'x', so the check has to be
    // memcmp rather than a string compare.
    orv_generic_strncpy(dst, "abcdef", 3);
    EXPECT_EQ(memcmp(dst, "abcxxx", 6), 0);
    memset(dst, 'x', sizeof(dst));
    // Six characters and the terminator fill dst[0] to dst[6]; the standard strncpy would go on to
    // zero dst[7] to dst[9].
    orv_generic_strncpy(dst, "abcdef", 10);
    EXPECT_STREQ(dst, "abcdef");
    EXPECT_EQ(dst[7], 'x');
}

TEST(GenericString, BoundedAppend)
{
    struct {
        const char *target;
        const char *append;
        orv_uint32_t amount;
        orv_status_t rc;
        orv_uint32_t appended;
        const char *result;
    } cases[] = {
        {"abc", "defg", 4, ORV_E_BUF_TOO_SMALL, 2, "abcde"},
        {"abc", "de", 3, ORV_OK, 2, "abcde"},     /* amount counted with the terminator */
        {"abc", "de", 40, ORV_OK, 2, "abcde"},    /* a generous amount never reads past the source */
        {"abcde", "x", 1, ORV_E_BUF_TOO_SMALL, 0, "abcde"},
        {"", "defgh", 3, ORV_OK, 3, "def"},
    };
    for (const auto &c : cases) {
        // Six bytes hold five characters and the terminator. After "abc" two more fit, so "defg"
        // is cut to "de" and reported as too small, while "defgh" with amount 3 stops at the
        // amount and succeeds.
        char buf[6] = {};
        strcpy(buf, c.target);
        orv_uint32_t n = 99;
        EXPECT_EQ(orv_generic_strncat(buf, sizeof(buf), c.append, c.amount, &n), c.rc) << c.target << "+" << c.append;
        EXPECT_EQ(n, c.appended);
        EXPECT_STREQ(buf, c.result);
    }
    /* A target with no terminator inside its size is full. */
    char full[4] = {'a', 'b', 'c', 'd'};
    orv_uint32_t n = 99;
    EXPECT_EQ(orv_generic_strncat(full, sizeof(full), "x", 1, &n), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(n, 0u);
}

TEST(GenericString, SearchAndSmallHelpers)
{
    const char *s = "a/b/c";
    EXPECT_EQ(orv_generic_strchr(s, '/'), s + 1);
    EXPECT_EQ(orv_generic_strrchr(s, '/'), s + 3);
    EXPECT_EQ(orv_generic_strchr(s, 0), s + 5);
    EXPECT_EQ(orv_generic_strrchr(s, 0), s + 5);
    EXPECT_EQ(orv_generic_strchr(s, 'z'), nullptr);
    // The sought value is narrowed to a char first, so 'b' + 256 still finds 'b'.
    EXPECT_EQ(orv_generic_strchr(s, 'b' + 256), s + 2);
    const char *h = "Hello World";
    EXPECT_EQ(orv_generic_strstr(h, ""), h);
    EXPECT_EQ(orv_generic_strstr(h, "World"), h + 6);
    EXPECT_EQ(orv_generic_strstr(h, "world"), nullptr);
    EXPECT_EQ(orv_generic_strcasestr(h, "WORLD"), h + 6);
    EXPECT_EQ(orv_generic_strcasestr(h, "Worlds"), nullptr);

    struct {
        orv_uint64_t v;
        orv_uint32_t n;
    } digits[] = {{0, 1}, {9, 1}, {10, 2}, {999, 3}, {1000, 4}, {0xffffffffffffffffull, 20}};
    for (const auto &d : digits) {
        orv_uint32_t n = 0;
        orv_generic_ndigits64(d.v, &n);
        EXPECT_EQ(n, d.n) << d.v;
    }

    orv_uint32_t len = 77;
    // The limit has to cover the terminator: "abc" needs 4, and with 3 the call fails and leaves
    // len alone.
    EXPECT_EQ(orv_strnlen("abc", 4, &len), ORV_OK);
    EXPECT_EQ(len, 3u);
    len = 77;
    EXPECT_EQ(orv_strnlen("abc", 3, &len), ORV_E_INVAL);
    EXPECT_EQ(len, 77u);

    // Every trailing '\n' goes, but a '\r' stops the trimming; a string of newlines alone becomes
    // empty, and null is accepted.
    char t1[] = "a\n\n", t2[] = "a\r\n", t3[] = "\n";
    orv_str_trim_trailing_newline(t1);
    orv_str_trim_trailing_newline(t2);
    orv_str_trim_trailing_newline(t3);
    orv_str_trim_trailing_newline(nullptr);
    EXPECT_STREQ(t1, "a");
    EXPECT_STREQ(t2, "a\r");
    EXPECT_STREQ(t3, "");

    char buf[16] = "ab";
    // The amount counts source characters only, and the terminator is added after them.
    orv_generic_old_strncat(buf, "cdef", 2);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(orv_generic_old_strcat(buf, "XY"), 0);
    EXPECT_STREQ(buf, "abcdXY");

    char *d = orv_strdup("copy me");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "copy me");
    orv_strfree(d);
}

} // namespace
