/* Hex dumps: row layout, prefixes, clusters, character column. */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "common/orv_hexdump.h"
#include "common/orv_mem.h"

namespace {

// Turns the allocated result into a std::string for easy comparison. The text is read up to its
// terminator, while size_out receives the size of the whole buffer, which may be larger.
std::string dump(const void *data, orv_uint32_t len, orv_uint32_t per_row, orv_uint32_t per_cluster,
                 orv_uint32_t flags, orv_uint32_t *size_out = nullptr)
{
    orv_uint8_t *out = nullptr;
    orv_uint32_t out_len = 0;
    EXPECT_EQ(orv_hexdump_to_string((const orv_uint8_t *)data, len, per_row, per_cluster, flags, &out, &out_len),
              ORV_OK);
    std::string text((const char *)out);
    // Strictly less, because the terminator has to fit as well.
    EXPECT_LT(text.size(), (size_t)out_len);
    if (size_out != nullptr)
        *size_out = out_len;
    // The free needs the reported buffer size, not the text length, and comes after the copy into
    // text.
    orv_free(out, out_len, ORV_MEM_POOL_ID__ORV_MAIN);
    return text;
}

// The form of %p depends on the platform, so expected addresses are built at run time.
std::string ptr(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

TEST(Hexdump, RowsClustersAndCharacters)
{
    // Bytes 5 to 7 are not printable and must show as dots. The cast avoids a narrowing error
    // where char is signed.
    const char data[12] = {'a', 'b', 'c', 'd', 'e', 1, 0x7f, (char)0xff, 'i', 'j', 'k', 'l'};
    const orv_uint32_t bare = ORV_HEXDUMP_NO_ADDRESS | ORV_HEXDUMP_NO_OFFSET;
    // Each full byte cell is two digits and a blank, so a row of one missing byte is three blanks
    // wider before its characters. The offset column has two digits for 12 bytes but one for 9,
    // although both dumps end at offset 8.
    struct {
        orv_uint32_t len, per_row, per_cluster, flags;
        const char *want;
    } cases[] = {
        /* The last row keeps its hex column aligned with blanks. */
        {5, 4, 1, bare, "61 62 63 64   abcd\n65            e\n"},
        {8, 4, 1, bare, "61 62 63 64   abcd\n65 01 7f ff   e...\n"},
        {8, 4, 1, bare | ORV_HEXDUMP_UPPER_CASE, "61 62 63 64   abcd\n65 01 7F FF   e...\n"},
        {5, 4, 1, bare | ORV_HEXDUMP_NO_ASCII, "61 62 63 64 \n65          \n"},
        /* Defaults: 4 bytes a row, clusters of 2 bytes. */
        {5, 0, 0, bare, "6162 6364   abcd\n65          e\n"},
        {6, 6, 3, bare, "616263 646501   abcde.\n"},
        {3, 8, 2, bare, "6162 63               abc\n"},
        {12, 4, 1, ORV_HEXDUMP_NO_ADDRESS,
         "<00> 61 62 63 64   abcd\n<04> 65 01 7f ff   e...\n<08> 69 6a 6b 6c   ijkl\n"},
        {9, 4, 1, ORV_HEXDUMP_NO_ADDRESS,
         "<0> 61 62 63 64   abcd\n<4> 65 01 7f ff   e...\n<8> 69            i\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dump(data, c.len, c.per_row, c.per_cluster, c.flags), c.want)
            << c.len << "/" << c.per_row << "/" << c.per_cluster << "/" << c.flags;
}

TEST(Hexdump, AddressColumns)
{
    const orv_uint8_t data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // The second row starts at byte 4, so its address is data + 4; with flags 0 the offset follows
    // the address.
    EXPECT_EQ(dump(data, 6, 4, 1, ORV_HEXDUMP_NO_OFFSET),
              "<" + ptr(data) + "> 61 62 63 64   abcd\n<" + ptr(data + 4) + "> 65 66         ef\n");
    EXPECT_EQ(dump(data, 6, 4, 1, 0),
              "<" + ptr(data) + "><0> 61 62 63 64   abcd\n<" + ptr(data + 4) + "><4> 65 66         ef\n");
}

TEST(Hexdump, EmptyAndBufferSize)
{
    orv_uint32_t size = 0;
    EXPECT_EQ(dump(nullptr, 0, 4, 1, 0, &size), "");
    // Even an empty dump allocates its terminator.
    EXPECT_EQ(size, 1u);
    /* rows x (bytes_per_row + 34 + 2 x (bytes_per_row + bytes_per_row / cluster digits)) + 1 */
    dump("abcdefghij", 10, 4, 1, 0, &size);
    // Ten bytes at 4 a row round up to 3 rows of 50 bytes each, plus the terminator: 151.
    EXPECT_EQ(size, 3u * (4 + 34 + 2 * (4 + 4 / 2)) + 1);
}

} // namespace
