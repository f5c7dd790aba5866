/*
 * Names of file-system objects: reserved names and prefixes, the glyph
 * limits of new and existing names, the terminator that must lie within
 * the available bytes, decoder failures, and the addresses the file system
 * accepts.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "fs/common/orv_fs_name.h"
#include "tests/support/orv_test_env.h"

namespace {

/* The test runtime's common start brings up the encodings these use. */
class FsName : public ::testing::Test {};

/* The tag, the bytes of text and a terminator of `term` bytes, in a buffer
 * of exactly that size unless `avail` says otherwise. */
std::vector<orv_uint8_t> tagged(orv_uint8_t tag, const std::string &text, size_t term = 1)
{
    /* Sized once (GCC 12 at -O2 misreads an insert after a one-byte start
     * as copying past it). */
    std::vector<orv_uint8_t> b(1 + text.size() + term, 0);
    b[0] = tag;
    memcpy(b.data() + 1, text.data(), text.size());
    return b;
}

std::string utf16(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) { /* big-endian units */
        out += '\0';
        out += c;
    }
    return out;
}

orv_status_t check_new(std::vector<orv_uint8_t> &b, size_t avail, orv_uint16_t *bytes = nullptr,
                       orv_uint16_t *glyphs = nullptr)
{
    return orv_fs_obj_name_validate_new(b.data(), (orv_uint32_t)avail, bytes, glyphs);
}

TEST_F(FsName, AsciiNamesPassTaggedUtf8)
{
    auto b = tagged(ORV_UNICODE_ENC_ASCII, "abc");
    orv_uint16_t bytes = 9, glyphs = 9;
    EXPECT_EQ(check_new(b, 5, &bytes, &glyphs), ORV_OK);
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(glyphs, 3u);
    EXPECT_EQ(b[0], ORV_UNICODE_ENC_UTF8);

    /* No room for the terminator: refused, the tag left alone. */
    b = tagged(ORV_UNICODE_ENC_ASCII, "abc");
    EXPECT_EQ(check_new(b, 4, &bytes, &glyphs), ORV_E_FS_BAD_NAME);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(b[0], ORV_UNICODE_ENC_ASCII);

    /* A byte of 0x80 or above counts but keeps the ASCII tag. */
    b = tagged(ORV_UNICODE_ENC_ASCII, "a\xe9");
    EXPECT_EQ(check_new(b, b.size(), &bytes, &glyphs), ORV_OK);
    EXPECT_EQ(glyphs, 2u);
    EXPECT_EQ(b[0], ORV_UNICODE_ENC_ASCII);

    EXPECT_EQ(check_new(b, 0), ORV_E_BUF_TOO_SMALL);
    b = {ORV_UNICODE_ENC_ASCII};
    EXPECT_EQ(check_new(b, 1), ORV_E_FS_BAD_NAME); /* only the tag */
}

TEST_F(FsName, ReservedNamesAreRefusedInEveryEncoding)
{
    struct {
        const char *name;
        bool ok;
    } cases[] = {
        {".", false},   {"..", false},  {".snapshot", false}, {"^$x", false}, {".^$x", false},
        {"a/b", false}, {"/", false},   {"", false},          {"...", true},  {".snapshots", true},
        {"^x", true},   {".x", true},   {"^$", false},        {"x^$", true},  {".snapshot.", true},
    };
    for (const auto &c : cases) {
        auto a = tagged(ORV_UNICODE_ENC_ASCII, c.name);
        EXPECT_EQ(check_new(a, a.size()), c.ok ? ORV_OK : ORV_E_FS_BAD_NAME) << "ascii " << c.name;
        auto u8 = tagged(ORV_UNICODE_ENC_UTF8, c.name);
        EXPECT_EQ(check_new(u8, u8.size()), c.ok ? ORV_OK : ORV_E_FS_BAD_NAME) << "utf-8 " << c.name;
        auto u16 = tagged(ORV_UNICODE_ENC_UTF16, utf16(c.name), 2);
        EXPECT_EQ(check_new(u16, u16.size()), c.ok ? ORV_OK : ORV_E_FS_BAD_NAME) << "utf-16 " << c.name;
    }
}

TEST_F(FsName, GlyphLimitsOfNewAndExistingNames)
{
    struct {
        size_t glyphs;
        bool is_new, existing;
    } cases[] = {{255, true, true}, {256, false, true}, {510, false, true}, {511, false, false}};
    for (const auto &c : cases) {
        for (orv_uint8_t tag : {ORV_UNICODE_ENC_ASCII, ORV_UNICODE_ENC_UTF8}) {
            auto b = tagged(tag, std::string(c.glyphs, 'n'));
            orv_uint16_t bytes = 0, glyphs = 0;
            EXPECT_EQ(check_new(b, b.size(), &bytes, &glyphs), c.is_new ? ORV_OK : ORV_E_FS_BAD_NAME) << c.glyphs;
            b[0] = tag;
            EXPECT_EQ(orv_fs_obj_name_validate_existing(b.data(), (orv_uint32_t)b.size(), &bytes, &glyphs),
                      c.existing ? ORV_OK : ORV_E_FS_BAD_NAME)
                << c.glyphs;
            if (c.existing) {
                EXPECT_EQ(glyphs, c.glyphs);
                EXPECT_EQ(bytes, c.glyphs + 2);
            }
        }
    }
}

TEST_F(FsName, MultiByteNamesCountCharactersAndStayInBounds)
{
    /* "é" twice and "x": 3 characters in 5 bytes. */
    auto b = tagged(ORV_UNICODE_ENC_UTF8, "\xc3\xa9\xc3\xa9x");
    orv_uint16_t bytes = 0, glyphs = 0;
    EXPECT_EQ(check_new(b, b.size(), &bytes, &glyphs), ORV_OK);
    EXPECT_EQ(glyphs, 3u);
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(b[0], ORV_UNICODE_ENC_UTF8);

    /* A bad sequence after the third character is a refusal; in the
     * first character it is the decoder's own status. */
    b = tagged(ORV_UNICODE_ENC_UTF8, "abc\xff");
    EXPECT_EQ(check_new(b, b.size()), ORV_E_FS_BAD_NAME);
    b = tagged(ORV_UNICODE_ENC_UTF8, "\xffzz");
    orv_status_t st = check_new(b, b.size());
    EXPECT_NE(st, ORV_OK);
    EXPECT_NE(st, ORV_E_FS_BAD_NAME);

    /* The terminator lies beyond the available bytes: refused, never read. */
    for (orv_uint8_t tag : {ORV_UNICODE_ENC_UTF8, ORV_UNICODE_ENC_UTF16, ORV_UNICODE_ENC_UTF32}) {
        std::vector<orv_uint8_t> name{tag};
        size_t unit = tag == ORV_UNICODE_ENC_UTF8 ? 1 : tag == ORV_UNICODE_ENC_UTF16 ? 2 : 4;
        for (int i = 0; i < 12; i++) {
            name.insert(name.end(), unit - 1, 0);
            name.push_back('k');
        }
        name.shrink_to_fit(); /* exactly the available bytes, for ASan */
        EXPECT_NE(check_new(name, name.size()), ORV_OK) << (int)tag;
    }

    b = tagged(9, "abc");
    EXPECT_EQ(check_new(b, b.size()), ORV_E_UNICODE_BAD_TAG);
}

TEST_F(FsName, OnlyIpv4AddressesAreUsable)
{
    EXPECT_FALSE(orv_fs_net_addr_type_valid(ORV_NET_ADDR_TYPE_NONE));
    EXPECT_TRUE(orv_fs_net_addr_type_valid(ORV_NET_ADDR_TYPE_IPV4));
    EXPECT_FALSE(orv_fs_net_addr_type_valid(ORV_NET_ADDR_TYPE_IPV6));
    EXPECT_FALSE(orv_fs_net_addr_type_valid(3));
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    EXPECT_TRUE(orv_fs_net_addr_valid(&a));
    EXPECT_FALSE(orv_fs_net_addr_valid(nullptr));
}

} // namespace
