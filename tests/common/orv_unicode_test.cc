/*
 * Checks the conversion, length, comparison, hashing and splitting of strings in several
 * encodings, mostly by running tables of literal byte sequences through the library. Two string
 * forms occur: bare encoded bytes, which the codecs take with an explicit end pointer, and tagged
 * strings, whose first byte names the encoding of the text after it. Inputs are often copied into
 * heap blocks of their exact size, so that a memory checker can notice a read beyond them. The
 * codec table behind the tags is process-wide state: the tests that shut it down must start it
 * again before they end, or later tests would find no codecs.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_unicode.h"

namespace orv_unicode_test {

using bytes = std::vector<orv_uint8_t>;

// Takes the text by value, so the insertion leaves the caller's bytes alone. No terminator is
// added; the text has to bring its own, of the width its encoding needs.
bytes tagged(orv_uint8_t tag, bytes text)
{
    text.insert(text.begin(), tag);
    return text;
}

/* An exact-size heap copy, so that any read past its end is caught. */
std::unique_ptr<orv_uint8_t[]> exact(const bytes &b)
{
    std::unique_ptr<orv_uint8_t[]> p(new orv_uint8_t[b.size()]);
    memcpy(p.get(), b.data(), b.size());
    return p;
}

// One character in each bare form, without tag or terminator, the wide forms with the high byte
// first. The last two fields are the byte the checked ASCII encoder writes and the status it
// returns; it writes '?' even when it reports a failure.
struct glyph_case {
    orv_uint32_t glyph;
    bytes utf8, utf16, utf32;
    orv_uint8_t ascii;
    orv_status_t ascii_rc;
};

// The ASCII form takes 0xe9 as a single byte, so its range is wider than 7 bits. For 0x1f600 the
// UTF-16 pair comes from 0x1f600 - 0x10000 = 0xf600: the upper ten bits 0x3d give 0xd83d, the
// lower ten 0x200 give 0xde00.
const glyph_case glyph_cases[] = {
    {'A', {0x41}, {0x00, 0x41}, {0, 0, 0, 0x41}, 'A', ORV_OK},
    {0xe9, {0xc3, 0xa9}, {0x00, 0xe9}, {0, 0, 0, 0xe9}, 0xe9, ORV_OK},
    {0x263a, {0xe2, 0x98, 0xba}, {0x26, 0x3a}, {0, 0, 0x26, 0x3a}, '?', ORV_E_UNICODE_NOT_ASCII},
    {0x1f600, {0xf0, 0x9f, 0x98, 0x80}, {0xd8, 0x3d, 0xde, 0x00}, {0, 0x01, 0xf6, 0x00}, '?', ORV_E_UNICODE_NOT_ASCII},
    {0x10ffff, {0xf4, 0x8f, 0xbf, 0xbf}, {0xdb, 0xff, 0xdf, 0xff}, {0, 0x10, 0xff, 0xff}, '?', ORV_E_UNICODE_NOT_ASCII},
};

TEST(Unicode, EncodersAndDecodersAgainstKnownBytes)
{
    // Pairs each decoder with its encoder; the member pointer picks the column of glyph_case that
    // holds the expected bytes, so one loop body serves the three encodings.
    struct codec {
        orv_unicode_to_glyph32_proc_t dec;
        orv_unicode_from_glyph32_proc_t enc;
        const bytes glyph_case::*form;
    } codecs[] = {
        {orv_unicode_utf8_to_glyph32, orv_unicode_glyph32_to_utf8, &glyph_case::utf8},
        {orv_unicode_utf16_to_glyph32, orv_unicode_glyph32_to_utf16, &glyph_case::utf16},
        {orv_unicode_utf32_to_glyph32, orv_unicode_glyph32_to_utf32, &glyph_case::utf32},
    };
    for (const auto &gc : glyph_cases) {
        for (const auto &c : codecs) {
            const bytes &want = gc.*c.form;
            // Eight bytes are twice the longest form, so no encoder has a reason to report
            // overflow here.
            orv_uint8_t out[8] = {};
            orv_uint8_t *pos = out;
            orv_bool_t overflow = ORV_FALSE;
            orv_uint32_t req = 0;
            // The end pointer is exclusive, and the encoder moves pos behind what it wrote, which
            // lets the next checks compare the range from out to pos.
            ASSERT_EQ(c.enc(gc.glyph, out + sizeof(out), &pos, &overflow, &req), ORV_OK);
            EXPECT_FALSE(overflow);
            EXPECT_EQ(req, want.size());
            EXPECT_EQ(bytes(out, pos), want) << std::hex << gc.glyph;

            auto src = exact(want);
            const orv_uint8_t *rp = src.get();
            orv_uint32_t g = 0;
            ASSERT_EQ(c.dec(&rp, src.get() + want.size(), &g), ORV_OK) << std::hex << gc.glyph;
            EXPECT_EQ(g, gc.glyph);
            EXPECT_EQ(rp, src.get() + want.size());
            /* Every truncation of the sequence is reported, never over-read. */
            for (size_t cut = 0; cut < want.size(); cut++) {
                // The decoder advances rp on success, so it is set back for each cut. A cut of 0
                // covers empty input, and a cut of 2 in a surrogate pair leaves a lone high
                // surrogate: running out of input is reported as a missing terminator, not as
                // malformed.
                rp = src.get();
                EXPECT_EQ(c.dec(&rp, src.get() + cut, &g), ORV_E_UNICODE_NO_TERMINATOR);
            }
        }
        // A single byte is the whole destination, so the ASCII encoder must manage without spare
        // room. It is also called without a place for the required size.
        orv_uint8_t a = 0, *pos = &a;
        orv_bool_t overflow = ORV_FALSE;
        EXPECT_EQ(orv_unicode_glyph32_to_ascii_checked(gc.glyph, &a + 1, &pos, &overflow, nullptr), gc.ascii_rc);
        EXPECT_EQ(a, gc.ascii);
    }
    orv_uint8_t out[8], *pos = out;
    orv_bool_t overflow = ORV_FALSE;
    // 0x110000 is the first value above the last code point, 0x10ffff.
    EXPECT_EQ(orv_unicode_glyph32_to_utf8(0x110000, out + 8, &pos, &overflow, nullptr), ORV_E_UNICODE_ILLEGAL_UTF32);
    EXPECT_EQ(orv_unicode_glyph32_to_utf16(0x110000, out + 8, &pos, &overflow, nullptr), ORV_E_UNICODE_ILLEGAL_UTF32);
}

TEST(Unicode, EncoderOverflowStillCountsRequiredBytes)
{
    orv_uint8_t out[3] = {};
    orv_uint8_t *pos = out;
    orv_bool_t overflow = ORV_FALSE;
    orv_uint32_t req = 0;
    /* A three-byte sequence needs a byte free behind it. */
    EXPECT_EQ(orv_unicode_glyph32_to_utf8(0x263a, out + 3, &pos, &overflow, &req), ORV_OK);
    // The status stays ORV_OK on overflow, so a caller has to look at the flag. pos does not move,
    // while the required count still grows by 3, which lets a caller go on and add up the size for
    // the whole string.
    EXPECT_TRUE(overflow);
    EXPECT_EQ(pos, out);
    EXPECT_EQ(req, 3u);
}

TEST(Unicode, MalformedUtf8IsRefusedWithoutReadingOn)
{
    // An overlong form spells a character in more bytes than needed: 0xc0 0xaf carries the bits
    // 0x2f, which is '/' and has a one-byte form. The surrogate rows work alike: 0xed 0xa0 0x80
    // decodes to 0xd800, which UTF-8 may not carry.
    struct {
        bytes in;
        orv_status_t rc;
    } cases[] = {
        {{0xc0, 0xaf}, ORV_E_UNICODE_MALFORMED},             /* overlong '/' */
        {{0xe0, 0x80, 0xaf}, ORV_E_UNICODE_MALFORMED},       /* overlong '/' */
        {{0xf0, 0x80, 0x80, 0xaf}, ORV_E_UNICODE_MALFORMED}, /* overlong '/' */
        {{0xc1, 0xbf}, ORV_E_UNICODE_MALFORMED},             /* overlong 0x7f */
        {{0xed, 0xa0, 0x80}, ORV_E_UNICODE_MALFORMED},       /* surrogate U+D800 */
        {{0xed, 0xbf, 0xbf}, ORV_E_UNICODE_MALFORMED},       /* surrogate U+DFFF */
        {{0xf4, 0x90, 0x80, 0x80}, ORV_E_UNICODE_MALFORMED}, /* above U+10FFFF */
        {{0x80}, ORV_E_UNICODE_MALFORMED},                   /* continuation as lead */
        {{0xf8}, ORV_E_UNICODE_MALFORMED},                   /* five-byte lead */
        {{0xfe}, ORV_E_UNICODE_MALFORMED},
        {{0xc3, 0x41}, ORV_E_UNICODE_MALFORMED},             /* bad continuation */
        {{0xc3, 0x00}, ORV_E_UNICODE_MALFORMED},             /* NUL inside a sequence */
        {{0xf0, 0x9f, 0x00}, ORV_E_UNICODE_MALFORMED},
    };
    for (const auto &c : cases) {
        /* Exact allocation: a wrong byte ends the read. */
        auto src = exact(c.in);
        const orv_uint8_t *p = src.get();
        orv_uint32_t g;
        EXPECT_EQ(orv_unicode_utf8_to_glyph32(&p, src.get() + c.in.size(), &g), c.rc) << std::hex << (int)c.in[0];
        /* Through the tagged length and conversion functions as well. */
        bytes t = tagged(ORV_UNICODE_ENC_UTF8, c.in);
        // The tagged functions find the end by a NUL. Rows that already end in one, such as 0xc3
        // 0x00, keep it as their terminator, so there the string ends in the middle of a sequence
        // and the answer must still be malformed.
        if (t.back() != 0)
            t.push_back(0);
        orv_uint8_t out[16];
        orv_uint32_t len;
        // Sixteen bytes would hold the converted text of each row, so a lack of room cannot hide
        // the decoding error.
        EXPECT_EQ(orv_unicode_tagged_to_utf16(t.data(), out, sizeof(out)), c.rc);
        EXPECT_EQ(orv_unicode_bytelen_fixed_buffer(t.data(), &len, (orv_uint32_t)t.size()), c.rc);
    }
}

TEST(Unicode, Utf16SurrogateRules)
{
    // The high surrogate 0xd83d is followed by 0x0041, which is no low surrogate. With both units
    // present this is malformed, unlike a pair cut off by the end pointer.
    const orv_uint8_t bad[] = {0xd8, 0x3d, 0x00, 0x41};
    const orv_uint8_t *p = bad;
    orv_uint32_t g;
    EXPECT_EQ(orv_unicode_utf16_to_glyph32(&p, bad + 4, &g), ORV_E_UNICODE_MALFORMED);
    /* A high surrogate right before the terminator: malformed, not an over-read. */
    auto t = exact({ORV_UNICODE_ENC_UTF16, 0xd8, 0x3d, 0x00, 0x00});
    orv_uint32_t len;
    EXPECT_EQ(orv_unicode_strlen(t.get(), &len), ORV_E_UNICODE_MALFORMED);
}

TEST(Unicode, LengthsOfTaggedStrings)
{
    // bytelen counts the tag, the text and the terminator; strlen counts characters alone. In the
    // second row that is 1 + 1 + 4 + 1 = 7 bytes but 2 characters, and in the UTF-16 row 1 + 4 + 2
    // + 2 = 9 bytes, since the terminator is two bytes wide there.
    struct {
        bytes s;
        orv_uint32_t bytelen, strlen;
    } cases[] = {
        {{ORV_UNICODE_ENC_UTF8, 0xc3, 0xa9, 0}, 4, 1},
        {{ORV_UNICODE_ENC_UTF8, 'a', 0xf0, 0x9f, 0x98, 0x80, 0}, 7, 2},
        {{ORV_UNICODE_ENC_UTF16, 0xd8, 0x3d, 0xde, 0x00, 0, 'b', 0, 0}, 9, 2},
        {{ORV_UNICODE_ENC_UTF32, 0, 0, 0x26, 0x3a, 0, 0, 0, 0}, 9, 1},
        {{ORV_UNICODE_ENC_UTF32_B, 0, 0, 0, 0}, 5, 0},
        {{ORV_UNICODE_ENC_ASCII, 'a', 0xe9, 0}, 4, 2},
    };
    for (const auto &c : cases) {
        // The unbounded functions get no size, so the exact copy is what exposes one that walks
        // beyond the terminator.
        auto s = exact(c.s);
        orv_uint32_t n = 0;
        EXPECT_EQ(orv_unicode_bytelen(s.get(), &n), ORV_OK);
        EXPECT_EQ(n, c.bytelen);
        EXPECT_EQ(orv_unicode_bytelen_fixed_buffer(s.get(), &n, (orv_uint32_t)c.s.size()), ORV_OK);
        EXPECT_EQ(n, c.bytelen);
        EXPECT_EQ(orv_unicode_strlen(s.get(), &n), ORV_OK);
        EXPECT_EQ(n, c.strlen);
        EXPECT_EQ(orv_unicode_strlen_fixed_buffer(s.get(), &n, (orv_uint32_t)c.s.size()), ORV_OK);
        EXPECT_EQ(n, c.strlen);
        /* One byte short of the terminator: 2808 from the bounded forms. */
        EXPECT_EQ(orv_unicode_bytelen_fixed_buffer(s.get(), &n, (orv_uint32_t)c.s.size() - 1),
                  ORV_E_UNICODE_NO_TERMINATOR);
        EXPECT_EQ(orv_unicode_strlen_fixed_buffer(s.get(), &n, (orv_uint32_t)c.s.size() - 1),
                  ORV_E_UNICODE_NO_TERMINATOR);
    }
    orv_uint32_t n;
    // Tags 0 and 6 lie just outside the known encodings, on either side.
    const orv_uint8_t bad_tag[] = {0, 'a', 0}, high_tag[] = {6, 'a', 0};
    EXPECT_EQ(orv_unicode_bytelen(bad_tag, &n), ORV_E_UNICODE_BAD_TAG);
    EXPECT_EQ(orv_unicode_strlen(high_tag, &n), ORV_E_UNICODE_BAD_TAG);
    // With a length of 0 not even the tag may be read, so the missing terminator is reported
    // although the tag is bad too.
    EXPECT_EQ(orv_unicode_bytelen_fixed_buffer(bad_tag, &n, 0), ORV_E_UNICODE_NO_TERMINATOR);
    const orv_uint8_t big32[] = {ORV_UNICODE_ENC_UTF32, 0, 0x11, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(orv_unicode_strlen(big32, &n), ORV_E_UNICODE_ILLEGAL_UTF32);
}

TEST(Unicode, LengthNeverReadsPastTheTerminator)
{
    /* Lead bytes that announce more bytes than there are before the NUL. */
    const bytes cases[] = {
        {ORV_UNICODE_ENC_UTF8, 0xf0, 0},
        {ORV_UNICODE_ENC_UTF8, 'a', 0xe2, 0x98, 0},
        {ORV_UNICODE_ENC_UTF8, 0xfc, 0x80, 0},
    };
    // The unbounded length functions tolerate a sequence cut short: they stop at the NUL and
    // return ORV_OK, where bytelen still gives the full size. The bounded strlen refuses the same
    // bytes, so the two families are not interchangeable as validity checks.
    for (const auto &c : cases) {
        auto s = exact(c);
        orv_uint32_t n = 0;
        EXPECT_EQ(orv_unicode_strlen(s.get(), &n), ORV_OK);
        EXPECT_EQ(orv_unicode_bytelen(s.get(), &n), ORV_OK);
        EXPECT_EQ(n, c.size());
        // This variant takes bare UTF-8, hence the step over the tag.
        EXPECT_EQ(orv_unicode_strlen_utf8(s.get() + 1, &n), ORV_OK);
        EXPECT_NE(orv_unicode_strlen_fixed_buffer(s.get(), &n, (orv_uint32_t)c.size()), ORV_OK);
    }
}

TEST(Unicode, ConversionsRoundTripThroughEveryEncoding)
{
    /* The same text in each form: "aé☺😀". */
    const bytes forms[] = {
        tagged(ORV_UNICODE_ENC_UTF8, {'a', 0xc3, 0xa9, 0xe2, 0x98, 0xba, 0xf0, 0x9f, 0x98, 0x80, 0}),
        tagged(ORV_UNICODE_ENC_UTF16, {0, 'a', 0, 0xe9, 0x26, 0x3a, 0xd8, 0x3d, 0xde, 0x00, 0, 0}),
        tagged(ORV_UNICODE_ENC_UTF32,
               {0, 0, 0, 'a', 0, 0, 0, 0xe9, 0, 0, 0x26, 0x3a, 0, 1, 0xf6, 0, 0, 0, 0, 0}),
    };
    // All nine pairs are run, conversion into the same encoding included. The forms take 12, 13
    // and 21 bytes with tag and terminator, so each fits the 32-byte destination.
    for (const auto &from : forms) {
        for (const auto &to : forms) {
            orv_uint8_t out[32];
            // The nonzero fill proves that the zeros found behind the result were written by the
            // conversion.
            memset(out, 0xee, sizeof(out));
            orv_uint32_t req = 0;
            EXPECT_EQ(orv_unicode_convert(from.data(), out, sizeof(out), to[0], &req), ORV_OK);
            EXPECT_EQ(req, to.size());
            EXPECT_EQ(bytes(out, out + to.size()), to);
            for (size_t i = to.size(); i < sizeof(out); i++)
                ASSERT_EQ(out[i], 0) << "rest of the destination is zeroed";
            /* Too small: 22 and the full required length. */
            req = 0;
            // One byte less than needed must fail, and req is cleared first so that the expected
            // size can only come from this call.
            EXPECT_EQ(orv_unicode_convert(from.data(), out, (orv_uint32_t)to.size() - 1, to[0], &req),
                      ORV_E_BUF_TOO_SMALL);
            EXPECT_EQ(req, to.size());
            // Starting from 9 shows that the comparison really stores its result.
            int cmp = 9;
            EXPECT_EQ(orv_unicode_strcmp(from.data(), to.data(), &cmp), ORV_OK);
            EXPECT_EQ(cmp, 0);
            orv_uint32_t h1, h2;
            // Equal text must hash alike whatever its encoding, so the hash has to run over
            // decoded characters and not over bytes. The null map means no case folding.
            EXPECT_EQ(orv_unicode_hash_bucketless(from.data(), nullptr, &h1, nullptr), ORV_OK);
            EXPECT_EQ(orv_unicode_hash_bucketless(to.data(), nullptr, &h2, nullptr), ORV_OK);
            EXPECT_EQ(h1, h2);
        }
        char ascii[8];
        // This function goes on after a character it cannot represent: each of the last two
        // becomes '?', and the status tells of the loss at the end.
        EXPECT_EQ(orv_unicode_tagged_to_ascii(from.data(), ascii, sizeof(ascii)), ORV_E_UNICODE_NOT_ASCII);
        EXPECT_STREQ(ascii, "a\xe9??");
        // Three bytes leave room for two characters and the terminator. The cut result is still
        // terminated, and the lack of room is what gets reported.
        EXPECT_EQ(orv_unicode_tagged_to_ascii(from.data(), ascii, 3), ORV_E_BUF_TOO_SMALL);
        EXPECT_STREQ(ascii, "a\xe9");
    }
    /* Into ASCII through the converter: the first lossy glyph stops it. */
    orv_uint8_t out[16];
    EXPECT_EQ(orv_unicode_convert(forms[0].data(), out, sizeof(out), ORV_UNICODE_ENC_ASCII, nullptr),
              ORV_E_UNICODE_NOT_ASCII);
    EXPECT_EQ(orv_unicode_convert(forms[0].data(), out, sizeof(out), 0, nullptr), ORV_E_UNICODE_BAD_TAG);
}

TEST(Unicode, ToAsciiAndFromAscii)
{
    char a[8];
    const orv_uint8_t smiley[] = {ORV_UNICODE_ENC_UTF8, 0xe2, 0x98, 0xba, 0};
    const orv_uint8_t eacute[] = {ORV_UNICODE_ENC_UTF8, 0xc3, 0xa9, 0};
    EXPECT_EQ(orv_unicode_tagged_to_ascii(smiley, a, sizeof(a)), ORV_E_UNICODE_NOT_ASCII);
    EXPECT_STREQ(a, "?");
    EXPECT_EQ(orv_unicode_tagged_to_ascii(eacute, a, sizeof(a)), ORV_OK);
    EXPECT_STREQ(a, "\xe9");

    orv_uint8_t f[8];
    // A byte above 0x7f makes the result UTF-8; plain text keeps the ASCII tag, as the next call
    // shows.
    EXPECT_EQ(orv_unicode_ascii_to_fit("\xe9", f, sizeof(f)), ORV_OK);
    EXPECT_EQ(bytes(f, f + 4), bytes({ORV_UNICODE_ENC_UTF8, 0xc3, 0xa9, 0}));
    EXPECT_EQ(orv_unicode_ascii_to_fit("ab", f, sizeof(f)), ORV_OK);
    EXPECT_EQ(bytes(f, f + 4), bytes({ORV_UNICODE_ENC_ASCII, 'a', 'b', 0}));

    orv_uint8_t u16[8];
    EXPECT_EQ(orv_unicode_ascii_to_utf16("\xe9", u16, sizeof(u16)), ORV_OK);
    // The output of this conversion has no tag: one two-byte unit, then the two-byte terminator.
    EXPECT_EQ(bytes(u16, u16 + 4), bytes({0, 0xe9, 0, 0}));
    orv_uint32_t req = 0;
    orv_uint8_t u8[2];
    EXPECT_EQ(orv_unicode_ascii_to_utf8_length_check("\xe9\xe9", u8, sizeof(u8), &req), ORV_E_BUF_TOO_SMALL);
    // Two bytes for each of the two characters plus the terminator make 5; no tag is counted. The
    // full size is reported although only 2 bytes were offered.
    EXPECT_EQ(req, 5u);

    char plain[4];
    // Copies the text without its tag and without converting it, so the two UTF-8 bytes arrive
    // unchanged. With the terminator they need 3 bytes, which is why a size of 2 fails below.
    EXPECT_EQ(orv_unicode_utf8_or_ascii_copy(eacute, plain, sizeof(plain)), ORV_OK);
    EXPECT_STREQ(plain, "\xc3\xa9");
    EXPECT_EQ(orv_unicode_utf8_or_ascii_copy(eacute, plain, 2), ORV_E_BUF_TOO_SMALL);
    const orv_uint8_t u16s[] = {ORV_UNICODE_ENC_UTF16, 0, 'a', 0, 0};
    EXPECT_EQ(orv_unicode_utf8_or_ascii_copy(u16s, plain, sizeof(plain)), ORV_E_NOT_SUPPORTED);
}

TEST(Unicode, FixedFieldWithoutTerminator)
{
    // The tag and five letters fill the field completely, so only the bounded functions may be
    // used on it.
    orv_uint8_t field[6] = {ORV_UNICODE_ENC_ASCII, 'a', 'b', 'c', 'd', 'e'};
    orv_uint32_t n;
    EXPECT_EQ(orv_unicode_bytelen_fixed_buffer(field, &n, sizeof(field)), ORV_E_UNICODE_NO_TERMINATOR);
    int cmp;
    orv_uint8_t other[6] = {ORV_UNICODE_ENC_ASCII, 'a', 0};
    // Comparing the field with itself gives no shortcut to equality: the missing terminator is
    // still found.
    EXPECT_EQ(orv_unicode_strcmp_fixed_buffer(field, sizeof(field), field, sizeof(field), &cmp),
              ORV_E_UNICODE_NO_TERMINATOR);
    // The zeroed field equals itself although tag 0 names no encoding. Against a differing string
    // the same tag is refused.
    orv_uint8_t zero[6] = {};
    EXPECT_EQ(orv_unicode_cmp_full(zero, zero, sizeof(zero), &cmp, nullptr, 0), ORV_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_EQ(orv_unicode_cmp_full(other, zero, sizeof(zero), &cmp, nullptr, 0), ORV_E_UNICODE_BAD_TAG);
}

TEST(Unicode, ComparisonsAndFolding)
{
    const orv_uint8_t upper5[] = {ORV_UNICODE_ENC_ASCII, 'A', 0}, lower5[] = {ORV_UNICODE_ENC_ASCII, 'a', 0};
    const orv_uint8_t upper1[] = {ORV_UNICODE_ENC_UTF8, 'A', 0}, big1[] = {ORV_UNICODE_ENC_UTF8, 0xc3, 0xa9, 0};
    int cmp = 9;
    // A map without entries folds nothing, so 'A' and 'a' must stay different.
    const orv_unicode_cmap_t empty = {};
    EXPECT_EQ(orv_unicode_strcasecmp(upper5, lower5, &empty, &cmp), ORV_OK);
    EXPECT_NE(cmp, 0) << "tag-5 strings fold through the map, not through tolower";
    // The base table is indexed by the character: entry 65, the last one, folds 'A' to 'a'.
    // Characters beyond it, such as 'a' itself at 97, stay as they are.
    const orv_uint16_t base[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'};
    // Pairs of a character and its folded form, for characters beyond the 16-bit base table.
    // 0x10401 is not listed and comes back unchanged.
    const orv_unicode_cmap_ext_t ext[] = {{0x10400, 0x10428}};
    const orv_unicode_cmap_t map = {base, ORV_ARRAY_COUNT(base), ext, 1};
    EXPECT_EQ(orv_unicode_strcasecmp(upper5, lower5, &map, &cmp), ORV_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_EQ(orv_unicode_glyph32_to_utf_cf_glyph32(0x10400, &map), 0x10428u);
    EXPECT_EQ(orv_unicode_glyph32_to_utf_cf_glyph32(0x10401, &map), 0x10401u);
    EXPECT_EQ(orv_unicode_glyph32_to_ascii_cf_glyph32('Q', nullptr), (orv_uint32_t)'q');

    // Comparison goes by character value, 0x41 against 0xe9, and works across encodings, as the
    // next pair of UTF-8 and ASCII shows.
    EXPECT_EQ(orv_unicode_strcmp(upper1, big1, &cmp), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_EQ(orv_unicode_strcmp(big1, upper5, &cmp), ORV_OK);
    EXPECT_EQ(cmp, 1);
    EXPECT_EQ(orv_unicode_strcmp(upper5, lower5, &cmp), ORV_OK);
    // For two strings of the same encoding just the sign is checked, so do not rely on exactly -1
    // here.
    EXPECT_LT(cmp, 0);
    EXPECT_EQ(orv_unicode_strcmp_ascii_vs_tagged("\xe9", big1, &cmp), ORV_OK);
    EXPECT_EQ(cmp, 0);
    // These strings are bare UTF-8, without a tag. In the second one 0xc3 has no continuation
    // byte, so the bytes decide: 0xc3 is greater than 0x41, and the status is still ORV_OK.
    const orv_uint8_t a1[] = {'A', 0}, bad[] = {0xc3, 0};
    EXPECT_EQ(orv_unicode_strcasecmp_utf8(a1, (const orv_uint8_t *)"a", &map, &cmp), ORV_OK);
    EXPECT_EQ(cmp, 0);
    EXPECT_EQ(orv_unicode_strcasecmp_utf8(bad, a1, &map, &cmp), ORV_OK);
    EXPECT_GT(cmp, 0) << "undecodable: the byte comparison";
}

TEST(Unicode, Hashes)
{
    const orv_uint8_t abcd[] = {ORV_UNICODE_ENC_ASCII, 'a', 'b', 'c', 'd', 0};
    const orv_uint8_t ABCD[] = {ORV_UNICODE_ENC_ASCII, 'A', 'B', 'C', 'D', 0};
    const orv_uint8_t empty[] = {ORV_UNICODE_ENC_UTF8, 0};
    const orv_uint8_t two[] = {ORV_UNICODE_ENC_UTF8, 0xf0, 0x9f, 0x98, 0x80, 0xc3, 0xa9, 0};
    // Fixed hash values: a change in the algorithm shows up here even if it is consistent with
    // itself. The count is in characters, so the six text bytes of the last string give 2.
    struct {
        const orv_uint8_t *s;
        orv_uint32_t hash, count;
    } cases[] = {{abcd, 2301510178u, 4}, {empty, 3175731469u, 0}, {two, 336932964u, 2}};
    for (const auto &c : cases) {
        // n starts at 99 so that the 0 expected for the empty string must have been written.
        orv_uint32_t h = 0, n = 99;
        EXPECT_EQ(orv_unicode_hash_bucketless(c.s, nullptr, &h, &n), ORV_OK);
        EXPECT_EQ(h, c.hash);
        EXPECT_EQ(n, c.count);
    }
    // The map is empty, yet the hash of "ABCD" equals that of "abcd". This differs from
    // strcasecmp, which folds ASCII strings by the map it is given.
    const orv_unicode_cmap_t map = {};
    orv_uint32_t h1, h2;
    EXPECT_EQ(orv_unicode_hash_bucketless(ABCD, &map, &h1, nullptr), ORV_OK);
    EXPECT_EQ(h1, 2301510178u) << "tag 5 folds A-Z through its own procedure";
    EXPECT_EQ(orv_unicode_hash(abcd, 7, &h1), ORV_OK);
    // The bucketed hash is the plain one modulo the number of buckets: 2301510178 % 7 = 2.
    EXPECT_EQ(h1, 2301510178u % 7);
    EXPECT_EQ(orv_unicode_string_hash_casefold(ABCD, &map, &h1), ORV_OK);
    EXPECT_EQ(orv_unicode_string_hash_casefold(abcd, &map, &h2), ORV_OK);
    EXPECT_EQ(h1, h2);
    const orv_uint8_t abc[] = {ORV_UNICODE_ENC_UTF8, 'a', 'b', 'c', 0};
    EXPECT_EQ(orv_unicode_string_hash_casefold(abc, nullptr, &h1), ORV_OK);
    EXPECT_EQ(h1, 2230358368u);
}

// Collects the list as plain strings without their tags, checking each element on the way. The
// stored length includes the tag but not the terminator, so "ab" has 3; strlen can start at the
// tag because that byte is not 0.
std::vector<std::string> pieces(const orv_unicode_string_list_t *l)
{
    std::vector<std::string> v;
    for (; l; l = l->next) {
        EXPECT_EQ(l->string[0], ORV_UNICODE_ENC_UTF8);
        EXPECT_EQ(strlen((const char *)l->string) , l->string_byte_len_no_terminator);
        v.emplace_back((const char *)l->string + 1);
    }
    return v;
}

TEST(Unicode, SplitAtSeparator)
{
    const orv_uint8_t s[] = {ORV_UNICODE_ENC_ASCII, '/', 'a', 'b', '/', '/', 0xe9, 0};
    orv_unicode_string_list_t *list = nullptr, *last = nullptr;
    ASSERT_EQ(orv_unicode_cut_string_to_utf8(s, sizeof(s), 8, '/', &list, &last), ORV_OK);
    // The leading and the doubled separator produce no empty pieces, and the ASCII byte 0xe9 comes
    // out as two bytes of UTF-8.
    EXPECT_EQ(pieces(list), (std::vector<std::string>{"ab", "\xc3\xa9"}));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last, list->next);
    EXPECT_EQ(list->string_alloc_len, 8u);
    orv_unicode_string_list_free(&list);
    EXPECT_EQ(list, nullptr);

    /* A piece that does not fit its element: 5 and an empty list. */
    EXPECT_EQ(orv_unicode_cut_string_to_utf8(s, sizeof(s), 3, '/', &list, &last), ORV_E_NOMEM);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(last, nullptr);

    // A string with a tag and a terminator but no text is refused as unsupported rather than
    // giving an empty list.
    const orv_uint8_t tiny[] = {ORV_UNICODE_ENC_ASCII, 0};
    EXPECT_EQ(orv_unicode_cut_string_to_utf8(tiny, sizeof(tiny), 8, '/', &list, &last), ORV_E_NOT_SUPPORTED);
    const orv_uint8_t badtag[] = {9, 'a', 0};
    EXPECT_EQ(orv_unicode_cut_string_to_utf8(badtag, sizeof(badtag), 8, '/', &list, &last), ORV_E_UNICODE_BAD_TAG);
    /* No terminator within the given length: the decoder's 2808, list freed. */
    const orv_uint8_t unterminated[] = {ORV_UNICODE_ENC_ASCII, 'a', '/', 'b'};
    EXPECT_EQ(orv_unicode_cut_string_to_utf8(unterminated, sizeof(unterminated), 8, '/', &list, &last),
              ORV_E_UNICODE_NO_TERMINATOR);
    EXPECT_EQ(list, nullptr);
}

TEST(Unicode, Utf8StructureCheck)
{
    // The length is explicit, so no terminator is needed and empty input passes. The failing rows
    // cover a sequence cut short, a continuation byte as lead, a five-byte lead and a wrong third
    // byte.
    struct {
        bytes b;
        bool ok;
    } cases[] = {
        {{}, true},
        {{'a', 'b'}, true},
        {{0xc3, 0xa9}, true},
        {{0xf0, 0x9f, 0x98, 0x80}, true},
        {{0xc3}, false},
        {{0xa9}, false},
        {{0xf8, 0x80, 0x80, 0x80, 0x80}, false},
        {{0xe2, 0x98, 'a'}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!!orv_unicode_is_utf8(c.b.data(), (orv_uint32_t)c.b.size()), c.ok);
}

TEST(Unicode, ModuleTableAndNames)
{
    orv_unicode_to_glyph32_proc_t dec;
    orv_unicode_from_glyph32_proc_t enc;
    orv_unicode_cf_glyph32_proc_t cf;
    orv_unicode_shutdown_for_orv_common(); /* started by the common library */
    ASSERT_EQ(orv_unicode_init_for_orv_common(), ORV_OK);
    EXPECT_EQ(orv_unicode_get_to_glyph32_proc(ORV_UNICODE_ENC_UTF16, &dec), ORV_OK);
    EXPECT_EQ(dec, orv_unicode_utf16_to_glyph32);
    EXPECT_EQ(orv_unicode_get_from_glyph32_proc(ORV_UNICODE_ENC_ASCII, &enc), ORV_OK);
    EXPECT_EQ(enc, orv_unicode_glyph32_to_ascii_checked);
    EXPECT_EQ(orv_unicode_get_cf_glyph32_proc(ORV_UNICODE_ENC_UTF32_B, &cf), ORV_OK);
    EXPECT_EQ(cf, orv_unicode_glyph32_to_utf_cf_glyph32);
    EXPECT_EQ(orv_unicode_get_to_glyph32_proc(0, &dec), ORV_E_UNICODE_BAD_TAG);
    // dec held a valid procedure from the lookup above, so the failed lookup must have cleared it.
    EXPECT_EQ(dec, nullptr);
    EXPECT_EQ(orv_unicode_get_to_glyph32_proc(200, &dec), ORV_E_UNICODE_BAD_TAG);
    orv_unicode_shutdown_for_orv_common();
    // After the shutdown even a known tag is reported as a bad one; callers cannot tell the two
    // cases apart by the status.
    EXPECT_EQ(orv_unicode_get_to_glyph32_proc(ORV_UNICODE_ENC_UTF8, &dec), ORV_E_UNICODE_BAD_TAG);

    // The names are asked for while the module is shut down, so they must not depend on its table.
    EXPECT_STREQ(orv_unicode_encoding_name(0), "unknown unicode encoding (0)");
    EXPECT_STREQ(orv_unicode_encoding_name(1), "UTF-8");
    EXPECT_STREQ(orv_unicode_encoding_name(4), "UTF-32");
    EXPECT_STREQ(orv_unicode_encoding_name(5), "ASCII/native");
    EXPECT_STREQ(orv_unicode_encoding_name(6), "unknown unicode encoding - out of range");
    // Leaves the module started, as the tests that follow in the same process expect it.
    ASSERT_EQ(orv_unicode_init_for_orv_common(), ORV_OK);
}

} // namespace orv_unicode_test

#include "common/orv_log.h"
#include "common/orv_uuid.h"

namespace orv_unicode_test {

TEST(Unicode, FormatterPrintsTaggedStringsAndUuidsOnceStarted)
{
    const orv_uint8_t utf8[] = {ORV_UNICODE_ENC_UTF8, 'n', 0xc3, 0xa9, 0xe2, 0x98, 0xba, 0};
    const orv_uint8_t ascii[] = {ORV_UNICODE_ENC_ASCII, 'a', 'b', 0};
    const orv_uint8_t bad[] = {0, 'x', 0};
    const orv_uint8_t malformed[] = {ORV_UNICODE_ENC_UTF16, 0xd8, 0x00, 0x00, 0x41, 0, 0};
    orv_uuid_t u = {{0x0123456789abcdefull, 0xfedcba9876543210ull}};
    char buf[160];
    orv_unicode_shutdown_for_orv_common(); /* started by the common library */
    ASSERT_EQ(orv_unicode_init_for_orv_common(), ORV_OK);
    // Characters above 0xff print as '?'. In ~4.2s the precision 2 counts characters, not bytes,
    // so "n" and the accented letter are kept and padded on the left to a width of 4.
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "[~s] [~s] [~4.2s] [~U]", utf8, ascii, utf8, &u), ORV_OK);
    EXPECT_STREQ(buf, "[n\xe9?] [ab] [  n\xe9] [01234567-89ab-cdef-fedc-ba9876543210]");
    // A string that cannot be decoded is replaced by an error text in parentheses. The call itself
    // still returns ORV_OK and goes on with the next argument, so the status says nothing about
    // bad strings.
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "~s|~s", bad, malformed), ORV_OK);
    EXPECT_STREQ(buf, "(unicode: Discriminator encoding byte was unrecognized or missing)|"
                      "(unicode: input string is malformed)");
    /* The scanner reads back what ~U wrote. */
    orv_uuid_t back;
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "~U", &u), ORV_OK);
    EXPECT_EQ(orv_uuid_string_parse_log(buf, -1, &back, nullptr), ORV_OK);
    EXPECT_EQ(back.b[0], u.b[0]);
    orv_unicode_shutdown_for_orv_common();
    // With the module down the UUID is replaced by a failure text, again with ORV_OK as the
    // status.
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "~U", &u), ORV_OK);
    EXPECT_STREQ(buf, "(uuid_to_string failed)");
    ASSERT_EQ(orv_unicode_init_for_orv_common(), ORV_OK);
}

} // namespace orv_unicode_test
