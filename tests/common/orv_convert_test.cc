/*
 * Checks the converters between text and numbers, times and flag sets, and the validators for
 * fixed-size text fields, mostly by walking tables of input and expected result. Output variables
 * often start with a value that no row expects, so a converter that returns without writing its
 * result is caught. Number rows go through one helper that widens the results to a signed 64-bit
 * value; the flag tests share small name tables that end with a null name.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_unicode.h"

namespace {

/* Reads text with every reader width; each row says what one width gives. */
enum width_e { U8, I8, U16, I16, U32, I32, U64, I64 };

// Reads into a variable of the exact width and then widens it, so the sign is kept: "-1" gives 255
// as U8, while "ff" in base 16 gives -1 as I8. A U64 above INT64_MAX comes out negative, which is
// why its maximum is listed as -1.
orv_status_t read_as(width_e w, const char *s, int base, int len, orv_int64_t *v, char **end)
{
    orv_status_t rc;
    switch (w) {
    case U8: { orv_uint8_t x; rc = orv_strtouint8(s, end, base, len, &x); *v = x; break; }
    case I8: { orv_int8_t x; rc = orv_strtoint8(s, end, base, len, &x); *v = x; break; }
    case U16: { orv_uint16_t x; rc = orv_strtouint16(s, end, base, len, &x); *v = x; break; }
    case I16: { orv_int16_t x; rc = orv_strtoint16(s, end, base, len, &x); *v = x; break; }
    case U32: { orv_uint32_t x; rc = orv_strtouint32(s, end, base, len, &x); *v = x; break; }
    case I32: { orv_int32_t x; rc = orv_strtoint32(s, end, base, len, &x); *v = x; break; }
    case U64: { orv_uint64_t x; rc = orv_strtouint64(s, end, base, len, &x); *v = (orv_int64_t)x; break; }
    default: { orv_int64_t x; rc = orv_strtoint64(s, end, base, len, &x); *v = x; break; }
    }
    return rc;
}

TEST(ConvertNumbers, TableOfReaders)
{
    // Base 0 takes the base from the prefix, so "019" is octal and stops at the 9 with value 1
    // after two characters. Base -16 is hexadecimal without a prefix: "0x1F" yields just the
    // leading 0. In base 16 the b of "0b1" is a digit, giving 0xb1. Length -1 reads to the
    // terminator, a positive length is an upper limit, and 0 or -2 is refused.
    struct {
        width_e w;
        const char *text;
        int base, len;
        orv_status_t rc;
        orv_int64_t value;
        int consumed;
    } cases[] = {
        /* bases and prefixes */
        {U32, "0x1F", 0, -1, ORV_OK, 31, 4},
        {U32, "0x1F", 10, -1, ORV_OK, 0, 1},
        {U32, "0x1F", -16, -1, ORV_OK, 0, 1},
        {U32, "ff", -16, -1, ORV_OK, 255, 2},
        {U32, "0XfF", 16, -1, ORV_OK, 255, 4},
        {U32, "010", 0, -1, ORV_OK, 8, 3},
        {U32, "0b101", 0, -1, ORV_OK, 5, 5},
        {U32, "0B11", 2, -1, ORV_OK, 3, 4},
        {U32, "0b1", 16, -1, ORV_OK, 0xb1, 3},
        {U32, "019", 0, -1, ORV_OK, 1, 2},
        {U32, "zz", 36, -1, ORV_OK, 35 * 36 + 35, 2},
        {U32, "12", 37, -1, ORV_E_PARSE, 0, 0},
        {U32, "12", 1, -1, ORV_E_PARSE, 0, 0},
        /* refusals */
        {U32, "-", 0, -1, ORV_E_PARSE, 0, 0},
        {U32, "", 0, -1, ORV_E_PARSE, 0, 0},
        {U32, "0x", 0, -1, ORV_E_PARSE, 0, 0},
        {U32, "x1", 0, -1, ORV_E_PARSE, 0, 0},
        {U32, "12", 0, 0, ORV_E_PARSE, 0, 0},
        {U32, "12", 0, -2, ORV_E_PARSE, 0, 0},
        {I32, "-", 10, -1, ORV_E_PARSE, 0, 0},
        /* lengths and trailing text */
        {U32, "1234", 10, 2, ORV_OK, 12, 2},
        {U32, "12ab", 10, -1, ORV_OK, 12, 2},
        {U32, "12", 10, 9, ORV_OK, 12, 2},
        /* signs */
        {U64, "-1", 0, -1, ORV_OK, -1, 2},
        {U8, "-1", 0, -1, ORV_OK, 255, 2},
        {I32, "-42", 0, -1, ORV_OK, -42, 3},
        {I32, "-0x10", 0, -1, ORV_OK, -16, 5},
        {I8, "ff", 16, -1, ORV_OK, -1, 2},
        /* just below each width's maximum: read exactly, not saturated */
        {U8, "250", 10, -1, ORV_OK, 250, 3},
        {U8, "fa", 16, -1, ORV_OK, 250, 2},
        {I8, "120", 10, -1, ORV_OK, 120, 3},
        {I8, "-120", 10, -1, ORV_OK, -120, 4},
        {U16, "65530", 10, -1, ORV_OK, 65530, 5},
        {I16, "32760", 10, -1, ORV_OK, 32760, 5},
        {U32, "4294967290", 10, -1, ORV_OK, 4294967290, 10},
        {I32, "2147483640", 10, -1, ORV_OK, 2147483640, 10},
        {U64, "18446744073709551610", 10, -1, ORV_OK, (orv_int64_t)18446744073709551610ull, 20},
        {I64, "9223372036854775800", 10, -1, ORV_OK, 9223372036854775800, 19},
        /* saturation at each width's limits */
        {U8, "255", 10, -1, ORV_OK, 255, 3},
        {U8, "256", 10, -1, ORV_OK, 255, 3},
        {U8, "300", 10, -1, ORV_OK, 255, 3},
        {U8, "2560", 10, -1, ORV_OK, 255, 4},
        {I8, "127", 10, -1, ORV_OK, 127, 3},
        {I8, "128", 10, -1, ORV_OK, 127, 3},
        {I8, "200", 10, -1, ORV_OK, 127, 3},
        {I8, "-128", 10, -1, ORV_OK, -128, 4},
        {I8, "-200", 10, -1, ORV_OK, -128, 4},
        {U16, "65535", 10, -1, ORV_OK, 65535, 5},
        {U16, "65536", 10, -1, ORV_OK, 65535, 5},
        {U16, "70000", 10, -1, ORV_OK, 65535, 5},
        {I16, "-32769", 10, -1, ORV_OK, -32768, 6},
        {I16, "32768", 0, -1, ORV_OK, 32767, 5},
        {U32, "4294967295", 10, -1, ORV_OK, 4294967295, 10},
        {U32, "4294967296", 10, -1, ORV_OK, 4294967295, 10},
        {U32, "6000000000", 10, -1, ORV_OK, 4294967295, 10},
        {U32, "0x100000000", 0, -1, ORV_OK, 4294967295, 11},
        {I32, "2147483648", 10, -1, ORV_OK, 2147483647, 10},
        {I32, "-2147483649", 10, -1, ORV_OK, -2147483648ll, 11},
        {I32, "-2147483648", 10, -1, ORV_OK, -2147483648ll, 11},
        {U64, "18446744073709551615", 10, -1, ORV_OK, -1, 20},
        {U64, "18446744073709551616", 10, -1, ORV_OK, -1, 20},
        {U64, "36893488147419103232", 10, -1, ORV_OK, -1, 20},
        {I64, "9223372036854775808", 10, -1, ORV_OK, INT64_MAX, 19},
        {I64, "-9223372036854775808", 10, -1, ORV_OK, INT64_MIN, 20},
        {I64, "-99999999999999999999", 10, -1, ORV_OK, INT64_MIN, 21},
    };
    // Too large a number is a success that yields the limit, and its remaining digits are still
    // consumed: "2560" as U8 gives 255 with four characters used. The rows just under the limits
    // make sure that saturation does not set in too early, as 250 must stay 250.
    for (const auto &c : cases) {
        // Refused rows expect 0, so the preset 12345 shows that a reader writes its result on
        // failure too.
        orv_int64_t v = 12345;
        char *end = nullptr;
        EXPECT_EQ(read_as(c.w, c.text, c.base, c.len, &v, &end), c.rc) << c.text << " base " << c.base;
        EXPECT_EQ(v, c.value) << c.text << " base " << c.base << " width " << c.w;
        // The end pointer is checked only after success. The consumed length includes sign and
        // prefix, so "-0x10" counts 5.
        if (c.rc == ORV_OK) {
            EXPECT_EQ(end - c.text, c.consumed) << c.text;
        }
    }
}

TEST(ConvertNumbers, AnnotatedValuesAndTimes)
{
    orv_uint64_t v = 7;
    // An annotation in parentheses may follow the number, but other trailing text is refused.
    // Unlike the plain readers, these report a number beyond 64 bits as ORV_E_OVERFLOW, and the
    // result is set to 0 on both errors.
    EXPECT_EQ(orv_strtoint_annotated_val_to_u64("12(twelve)", &v), ORV_OK);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(orv_strtoint_annotated_val_to_u64("12a", &v), ORV_E_PARSE);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(orv_strtoint_annotated_val_to_u64("99999999999999999999", &v), ORV_E_OVERFLOW);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(orv_strtoint_annotated_hexval_to_u64("0xfF(x)", &v), ORV_OK);
    EXPECT_EQ(v, 255u);
    // Empty text counts as 0 here and is no error. The prefix is accepted only with a small x,
    // although the plain reader above takes "0XfF".
    EXPECT_EQ(orv_strtoint_annotated_hexval_to_u64("", &v), ORV_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(orv_strtoint_annotated_hexval_to_u64("0X1", &v), ORV_E_PARSE);
    EXPECT_EQ(orv_strtoint_annotated_hexval_to_u64("10000000000000000", &v), ORV_E_OVERFLOW);

    orv_timespec_t ts = {};
    // The form is seconds, a colon and nine digits of nanoseconds. What follows the ninth digit is
    // ignored, so the tenth digit and " rest" do no harm, and a null result pointer just checks
    // the text. Eight digits are too few.
    EXPECT_EQ(orv_strtoint_timespec_from_string("5:000000001", &ts), ORV_OK);
    EXPECT_EQ(ts.ts_sec, 5u);
    EXPECT_EQ(ts.ts_nsec, 1u);
    EXPECT_EQ(orv_strtoint_timespec_from_string("5:0000000019 rest", nullptr), ORV_OK);
    const char *bad[] = {"5:00000001", "5", ":000000001", "x5:000000001", "5;000000001"};
    for (const char *b : bad)
        EXPECT_EQ(orv_strtoint_timespec_from_string(b, &ts), ORV_E_PARSE) << b;
    // 4294967296 is 2 to the 32nd, one more than the seconds can hold.
    EXPECT_EQ(orv_strtoint_timespec_from_string("4294967296:000000000", &ts), ORV_E_OVERFLOW);
}

// The last named entry covers two bits, 0x18, to test entries that are more than a single flag.
const orv_convert_flags_64_t bits64[] = {
    {0x1, "read"}, {0x2, "write"}, {0x4, "exec"}, {0x18, "both"}, {0, nullptr},
};
// The value 2 has two names on purpose, to show which one a lookup picks.
const orv_convert_flags_32_t kinds32[] = {{1, "one"}, {2, "two"}, {2, "deux"}, {0, nullptr}};
const orv_convert_flags_16_t bits16[] = {{0x1, "a"}, {0x2, "b"}, {0, nullptr}};

TEST(ConvertFlags, ValueAndSetToText)
{
    char buf[64];
    // Control bit 1 treats the value as a set of flags: 0x83 gives "read-write-" and reports the
    // leftover 0x80. Without it the value must equal an entry, so 0x7 matches none and gives empty
    // text. Bit 2 alone turns that into an illegal_value text. In set mode 0x8 is enough to print
    // "both", though the entry is 0x18.
    struct {
        orv_uint64_t v;
        orv_uint32_t ctrl;
        const char *text;
    } cases[] = {
        {0, 1, "(none)"},
        {0, 0, "(none)"},
        {0x3, 1, "read-write-"},
        {0x83, 1, "read-write-(unknown_flags 0x80)"},
        {0x8, 1, "both-"},
        {0x40, 3, "(unknown_flags 0x40)"},
        {0x2, 0, "write"},
        {0x7, 0, ""},
        {0x7, 2, "(illegal_value 0x7)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(orv_convert_flags_set_to_string_64(bits64, c.v, buf, sizeof(buf), c.ctrl), c.text);
    // Matching does not stop at the first hit, so both names of 2 are joined, whereas the plain
    // lookup below returns the first.
    EXPECT_STREQ(orv_convert_flags_set_to_string_32(kinds32, 2, buf, sizeof(buf), 0), "twodeux");
    EXPECT_STREQ(orv_convert_flags_set_to_string_16(bits16, 0x7, buf, sizeof(buf), 1), "a-b-(unknown_flags 0x4)");
    // Eight bytes hold seven characters and the terminator, so the text is cut and still
    // terminated. With a null buffer a fixed text is returned instead.
    EXPECT_STREQ(orv_convert_flags_set_to_string_64(bits64, 0x3, buf, 8, 1), "read-wr");
    EXPECT_STREQ(orv_convert_flags_set_to_string_64(bits64, 0x3, nullptr, 8, 1), "out_of_memory_converting_flags");

    EXPECT_STREQ(orv_convert_to_string_32(2, kinds32), "two");
    EXPECT_STREQ(orv_convert_to_string_32(9, kinds32), "(invalid)");
    EXPECT_TRUE(orv_convert_is_valid_32(1, kinds32));
    EXPECT_FALSE(orv_convert_is_valid_32(3, kinds32));
    // The entries together cover 0x1f, so 0x21 fails because of bit 0x20.
    EXPECT_TRUE(orv_convert_is_valid_flagset_64(0x1f, bits64));
    EXPECT_FALSE(orv_convert_is_valid_flagset_64(0x21, bits64));
    EXPECT_EQ(orv_convert_longest_string_64(bits64), 5u);
    const orv_convert_flags_64_t none[] = {{0, nullptr}};
    EXPECT_EQ(orv_convert_longest_string_64(none), 0u);
    orv_uint32_t v = 7;
    EXPECT_EQ(orv_convert_to_type_32("deux", kinds32, &v), ORV_OK);
    EXPECT_EQ(v, 2u);
    // A failed lookup clears the result, so the 2 from the call before does not survive.
    EXPECT_EQ(orv_convert_to_type_32("DEUX", kinds32, &v), ORV_E_NOT_FOUND);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(orv_convert_to_type_nocase_32("DEUX", kinds32, &v), ORV_OK);
    EXPECT_EQ(v, 2u);
    // A name matches up to a dash, so "write-x" finds write; in "writer" the word goes on and
    // nothing is found.
    EXPECT_EQ(orv_convert_flags_find_64("write-x", bits64), &bits64[1]);
    EXPECT_EQ(orv_convert_flags_find_64("writer", bits64), nullptr);
}

TEST(ConvertFlags, TextToValueAndSet)
{
    // Empty words between dashes are skipped, and a newline ends the text, so exec after it is not
    // read. Numbers may be mixed with names: "0x10-read" is 0x10 plus 0x1. An unknown word makes
    // the call return 1, but the known ones around it still count, giving 0x5 for read and exec.
    struct {
        const char *text;
        orv_uint32_t ctrl;
        orv_status_t rc;
        orv_uint64_t v;
    } cases[] = {
        {"(none)", 1, 0, 0},
        {"read--write", 1, 0, 0x3},
        {"read-bogus-exec", 1, 1, 0x5},
        {"read-write\nexec", 1, 0, 0x3},
        {"17", 1, 0, 17},
        {"0x10-read", 1, 0, 0x11},
        {"-read-", 1, 0, 0x1},
        {"write", 0, 0, 0x2},
        {"0b11", 0, 0, 3},
        {"bogus", 0, 1, 0},
    };
    for (const auto &c : cases) {
        // The preset 99 makes sure that 0 was really written for "(none)" and "bogus".
        orv_uint64_t v = 99;
        EXPECT_EQ(orv_convert_flags_string_to_set_64(nullptr, bits64, c.text, c.ctrl, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.v) << c.text;
    }
    orv_uint16_t v16;
    EXPECT_EQ(orv_convert_flags_string_to_set_16(nullptr, bits16, "a-b", 1, &v16), 0u);
    EXPECT_EQ(v16, 3);
}

TEST(ConvertValidators, FixedFields)
{
    // The second argument is a minimum length: "ab" passes with 2 and fails with 3. The field
    // needs a terminator, and the bytes after it must be zero, so the stray x in tail is refused.
    const char good[6] = {'a', 'b', 0, 0, 0, 0}, tail[6] = {'a', 0, 'x', 0, 0, 0}, full[3] = {'a', 'b', 'c'};
    EXPECT_TRUE(orv_convert_valid_ascii_string(good, 2, sizeof(good)));
    EXPECT_FALSE(orv_convert_valid_ascii_string(good, 3, sizeof(good)));
    EXPECT_FALSE(orv_convert_valid_ascii_string(tail, 1, sizeof(tail)));
    EXPECT_FALSE(orv_convert_valid_ascii_string(full, 0, sizeof(full)));
    EXPECT_FALSE(orv_convert_valid_ascii_string(good, 0, 0));
    // The last argument lists characters that must not occur; the b in it rules out "ab".
    EXPECT_FALSE(orv_convert_valid_ascii_string_exclude(good, 0, sizeof(good), "b/"));
    EXPECT_TRUE(orv_convert_valid_ascii_string_exclude(good, 0, sizeof(good), "/"));

    const orv_uint8_t zero[4] = {}, one[1] = {1};
    EXPECT_TRUE(orv_convert_is_zero_unicode_string(zero, sizeof(zero)));
    EXPECT_FALSE(orv_convert_is_zero_unicode_string(one, 0)) << "the first byte is always examined";
    // The first byte names the encoding and the text follows it.
    const orv_uint8_t name[8] = {ORV_UNICODE_ENC_UTF8, 'a', 0xc3, 0xa9, 0};
    const orv_uint8_t unterminated[4] = {ORV_UNICODE_ENC_ASCII, 'a', 'b', 'c'};
    EXPECT_TRUE(orv_convert_is_valid_or_zero_unicode_string(zero, sizeof(zero)));
    EXPECT_TRUE(orv_convert_is_valid_or_zero_unicode_string(name, sizeof(name)));
    EXPECT_FALSE(orv_convert_is_valid_or_zero_unicode_string(unterminated, sizeof(unterminated)));

    const orv_uint32_t slash = '/';
    const orv_uint8_t with_slash[8] = {ORV_UNICODE_ENC_UTF8, 'a', '/', 0};
    const orv_uint8_t with_ctl[8] = {ORV_UNICODE_ENC_UTF8, 'a', '\n', 0};
    // The limit counts characters and not bytes: the a, the two-byte character and the terminator
    // make 3, so a limit of 2 is too small.
    EXPECT_TRUE(orv_convert_is_valid_unicode_string(name, sizeof(name), 3, &slash, 1));
    EXPECT_FALSE(orv_convert_is_valid_unicode_string(name, sizeof(name), 2, &slash, 1)) << "terminator counts";
    EXPECT_FALSE(orv_convert_is_valid_unicode_string(with_slash, sizeof(with_slash), 9, &slash, 1));
    // The excluded list is read only up to the given count, so with 0 the slash is allowed.
    EXPECT_TRUE(orv_convert_is_valid_unicode_string(with_slash, sizeof(with_slash), 9, &slash, 0));
    // A control character is refused even when no list is given.
    EXPECT_FALSE(orv_convert_is_valid_unicode_string(with_ctl, sizeof(with_ctl), 9, nullptr, 0));
    EXPECT_FALSE(orv_convert_is_valid_unicode_string(unterminated, sizeof(unterminated), 9, nullptr, 0));
    // An all-zero field passes only the variant that allows zero, not this stricter one.
    EXPECT_FALSE(orv_convert_is_valid_unicode_string(zero, sizeof(zero), 9, nullptr, 0));
}

} // namespace
