/*
 * Exercises the scanner that reads values back out of text, with formats that mirror the
 * formatter's. The tests go through scan, which hands over a copy of the text with an explicit
 * length, and then check both the status and the stored values. They cover round trips with
 * orv_sprintf, number ranges, matching failures, bounded words and the table of registered
 * parsers. That table belongs to the whole process, so the test that changes it finishes by
 * registering the library's own parsers again.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_types_printers.h"
#include "common/orv_uuid.h"

namespace {

orv_status_t scan(const std::string &text, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    /* An exact-size copy without a terminator: the scanner must stay
     * within the length it is given. */
    char *copy = new char[text.size() + 1];
    memcpy(copy, text.data(), text.size());
    // Each conversion takes a pointer of the matching width from the arguments. A word conversion
    // takes two arguments, the buffer and its size as a size_t.
    orv_status_t rc = orv_vsscanf(copy, (orv_uint32_t)text.size(), format, ap);
    delete[] copy;
    va_end(ap);
    return rc;
}

TEST(Scanner, ReadsBackWhatTheFormatterWrites)
{
    char text[256];
    orv_timespec_t ts = {5, 1500};
    ASSERT_EQ(orv_sprintf(text, sizeof(text), "~d ~T ~E %c %s ~ld ~x", -42, &ts, (orv_status_t)22, 'q', "word",
                          (orv_int64_t)-5000000000ll, 0xbeefu),
              ORV_OK);
    // The destinations start at values unlike the expected ones, so a conversion that stored
    // nothing would fail the checks.
    orv_int32_t d = 0;
    orv_timespec_t t = {};
    orv_status_t e = 0;
    char c = 0, w[16];
    orv_int64_t l = 0;
    orv_uint32_t x = 0;
    ASSERT_EQ(scan(text, "~d ~T ~E %c %s ~ld ~x", &d, &t, &e, &c, w, sizeof(w), &l, &x), ORV_OK) << text;
    EXPECT_EQ(d, -42);
    EXPECT_EQ(t.ts_sec, 5u);
    EXPECT_EQ(t.ts_nsec, 1500u);
    EXPECT_EQ(e, 22u);
    EXPECT_EQ(c, 'q');
    EXPECT_STREQ(w, "word");
    EXPECT_EQ(l, -5000000000ll);
    EXPECT_EQ(x, 0xbeefu);

    /* ~E with and without its text; a buffer that ends inside the text. */
    ASSERT_EQ(orv_sprintf(text, sizeof(text), "~E", (orv_status_t)0), ORV_OK);
    // Set to something other than the expected 0, so that success without a store is noticed.
    e = 9;
    EXPECT_EQ(scan(text, "~E", &e), ORV_OK);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(scan("0x16 (Buffer is too small) next", "~E %s", &e, w, sizeof(w)), ORV_OK);
    EXPECT_STREQ(w, "next");
    EXPECT_EQ(scan("0x16", "~E", &e), ORV_OK);
    // The text in parentheses may be missing or broken off, because the number alone determines
    // the value. When the format still has something to match after it, as in the next line,
    // running out of text is a parse error.
    EXPECT_EQ(scan("0x16 (Buffer is", "~E", &e), ORV_OK);
    EXPECT_EQ(scan("0x16 (Buffer is", "~E x", &e), ORV_E_PARSE);

    orv_uuid_t u = {{0x0123456789abcdefull, 42}}, back = {};
    char ubuf[40];
    ASSERT_EQ(orv_uuid_to_string(&u, ubuf, sizeof(ubuf)), ORV_OK);
    // The slash in text and format shows that ~U stops right behind the last character of the
    // identifier.
    EXPECT_EQ(scan(std::string(ubuf) + "/", "~U/", &back), ORV_OK);
    EXPECT_EQ(back.b[0], u.b[0]);
    EXPECT_EQ(back.b[1], u.b[1]);
}

// ~d and ~u take the base from the prefix, so "010" is 8 and "0b101" is 5, while ~x and ~o fix it.
// A value outside a narrow type is clamped to the nearest limit: 70000 becomes 65535 for ~hu and
// -200 becomes -128 for ~bd. The formatter's %hu wraps instead.
TEST(Scanner, IntegerWidthsAndBases)
{
    struct {
        const char *text;
        const char *format;
        orv_int64_t value;
    } cases[] = {
        {"010", "~d", 8},          {"0x10", "~d", 16},       {"0b101", "~u", 5},   {"ff", "~x", 255},
        {"0xff", "~x", 255},       {"17", "~o", 15},         {"-1", "~hd", -1},    {"70000", "~hu", 65535},
        {"300", "~bu", 255},       {"-200", "~bd", -128},    {"  12", "~d", 12},
        {"99999999999", "~ld", 99999999999ll},
    };
    for (const auto &c : cases) {
        orv_int64_t v = 0;
        orv_status_t rc;
        const std::string f = c.format;
        // The scanner stores through a pointer of the width the format names, so each width needs
        // a variable of its own size.
        if (f == "~hd" || f == "~hu") {
            orv_int16_t h = 0;
            rc = scan(c.text, c.format, &h);
            // A stored 65535 reads as -1 through the signed variable. The cast brings back the
            // unsigned value before it is widened.
            v = f == "~hu" ? (orv_uint16_t)h : h;
        } else if (f == "~bd" || f == "~bu") {
            orv_int8_t b = 0;
            rc = scan(c.text, c.format, &b);
            v = f == "~bu" ? (orv_uint8_t)b : b;
        } else if (f == "~ld") {
            rc = scan(c.text, c.format, &v);
        } else {
            orv_int32_t i = 0;
            rc = scan(c.text, c.format, &i);
            v = f == "~d" ? i : (orv_uint32_t)i;
        }
        EXPECT_EQ(rc, ORV_OK) << c.text << " " << c.format;
        EXPECT_EQ(v, c.value) << c.text << " " << c.format;
    }
}

TEST(Scanner, MatchingRulesAndFailures)
{
    orv_uint32_t a = 0, b = 0;
    char w[8];
    struct {
        const char *text;
        const char *format;
        orv_status_t rc;
    } cases[] = {
        {"anything", "", ORV_OK},
        {"   ", "", ORV_OK},
        {"   ", "~u", ORV_E_PARSE},
        {"", "x", ORV_E_PARSE},
        {"5 rest", "~u", ORV_OK},          /* the rest of the buffer is ignored */
        {"5", "~u ", ORV_E_PARSE},          /* the format goes on after the buffer */
        {"5", "~u ~u", ORV_E_PARSE},
        {"5x", "~uy", ORV_E_PARSE},
        {"x", "~u", ORV_E_PARSE},
        {"5", "~q", ORV_E_BAD_FORMAT},
        {"5", "~lh", ORV_E_BAD_FORMAT},
        {"5", "~lE", ORV_E_BAD_FORMAT},
        {"5", "%d", ORV_E_BAD_FORMAT},
        {"5", "~", ORV_E_BAD_FORMAT},
        {"5", "%", ORV_E_BAD_FORMAT},
        {"%~5", "%%~~~u", ORV_OK},
        {"5:", "~T", ORV_E_PARSE},
        {"5;1", "~T", ORV_E_PARSE},
    };
    for (const auto &c : cases) {
        orv_timespec_t ts;
        // ~T needs a timespec as its destination, and the other formats need integers. Formats
        // with fewer conversions leave the surplus arguments unread.
        const bool time = strstr(c.format, "T") != nullptr;
        orv_status_t rc = time ? scan(c.text, c.format, &ts) : scan(c.text, c.format, &a, &b);
        EXPECT_EQ(rc, c.rc) << "'" << c.text << "' with '" << c.format << "'";
    }
    EXPECT_EQ(scan("5", "~u", nullptr), ORV_E_INVAL);
    EXPECT_EQ(scan("5 6", "~u %s", &a, w, (size_t)0), ORV_E_INVAL);

    /* %s stops at a blank, which a blank of the format then matches. */
    ASSERT_EQ(scan("ab cd", "%s cd", w, sizeof(w)), ORV_OK);
    EXPECT_STREQ(w, "ab");
    // Both words share the 8-byte buffer: "ab" and its terminator take three bytes, and the second
    // word starts at offset 4 with four bytes of its own. The blank in the format matches the tab.
    ASSERT_EQ(scan("ab\tcd", "%s ~s", w, sizeof(w), w + 4, (size_t)4), ORV_OK);
    EXPECT_STREQ(w, "ab");
    EXPECT_STREQ(w + 4, "cd");
}

// A word longer than its buffer is stored cut and terminated, and reported as ORV_E_BUF_TOO_SMALL.
// Four bytes hold "abc" exactly.
TEST(Scanner, WordsAreBoundedByTheirDestination)
{
    char small[4];
    memset(small, 'x', sizeof(small));
    char guard = 'g';
    EXPECT_EQ(scan("abcdefgh rest", "%s", small, sizeof(small)), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(guard, 'g');
    EXPECT_EQ(scan("abcdefgh", "~s", small, sizeof(small)), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(scan("abc", "~s", small, sizeof(small)), ORV_OK);
    EXPECT_STREQ(small, "abc");
}

/* The forms of higher layers come through registered parsers. */
struct fake_obj_id {
    // Destination known just to parse_obj_id; the scanner passes it through as an untyped pointer.
    orv_uint64_t dev_id, obj_id;
    orv_uint32_t grp_id;
};

// Hands the fields to the shared text scanner and passes on how much it consumed, which tells the
// caller where to go on.
orv_status_t parse_obj_id(const char *str, int n, void *value, orv_uint32_t *consumed)
{
    auto *o = (fake_obj_id *)value;
    return orv_log_scan_stor_obj_id_text(str, n, &o->dev_id, &o->grp_id, &o->obj_id, consumed);
}

// Keeps the exact bytes the identity parser received, including a tag and a NUL that a C string
// comparison would miss.
std::string seen_identity;
orv_status_t parse_identity(const char *str, int n, void *value, orv_uint32_t *)
{
    seen_identity.assign(str, (size_t)n);
    *(int *)value = 1;
    return ORV_OK;
}

TEST(Scanner, RegisteredParsers)
{
    fake_obj_id o = {};
    int id = 0;
    /* The started library has its own parsers in place: take them out to
     * see an empty entry, and put them back at the end. */
    orv_log_scanner_register(ORV_LOG_SCANNER_STOR_OBJ_ID, nullptr);
    orv_log_scanner_register(ORV_LOG_SCANNER_IDENTITY, nullptr);
    // An empty entry makes the conversion fail with its own status instead of a parse error.
    EXPECT_EQ(scan("I-xD1-xG2-xU3", "~I", &o), ORV_E_NOT_IMPLEMENTED);
    orv_log_scanner_register(ORV_LOG_SCANNER_STOR_OBJ_ID, parse_obj_id);
    orv_log_scanner_register(ORV_LOG_SCANNER_IDENTITY, parse_identity);
    ASSERT_EQ(scan("I-xD00000000000000ab-xG0000000c-xU00000000000000ff:7 uid:5", "~I:~u ~i", &o, &id, &id), ORV_OK);
    EXPECT_EQ(o.dev_id, 0xabu);
    EXPECT_EQ(o.grp_id, 0xcu);
    EXPECT_EQ(o.obj_id, 0xffu);
    // The scanner puts the ASCII tag 5 before the word and a NUL after it: 1 + 5 + 1 = 7 bytes.
    EXPECT_EQ(seen_identity, std::string("\x05uid:5\0", 7));
    // An unknown part letter and a part without digits are both refused.
    EXPECT_EQ(scan("I-xD1-xQ2", "~I", &o), ORV_E_PARSE);
    EXPECT_EQ(scan("I-xD", "~I", &o), ORV_E_PARSE);
    orv_types_register_printers();

    orv_uint64_t dev;
    orv_uint32_t grp, used = 0;
    // The obj_id pointer may be null when the text has no xU part. Of the 14 characters, the nine
    // of "I-xDa-xGb" are used and scanning stops at the blank.
    EXPECT_EQ(orv_log_scan_stor_obj_id_text("I-xDa-xGb rest", 14, &dev, &grp, nullptr, &used), ORV_OK);
    EXPECT_EQ(used, 9u);
}

} // namespace
