/*
 * Checks the two lookups that turn a status code into text: orv_error_string for a single code and
 * orv_error_range_string for the range it falls in. The first tests compare texts at chosen codes,
 * while the last one counts texts by address. That count relies on a code without a text of its
 * own getting the very pointer the range lookup returns, so a lookup that built its fallback text
 * afresh would break it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/orv_error.h"

namespace {

TEST(ErrorString, SampleCodesFromEveryKindOfEntry)
{
    // The codes sit on the edges where a lookup by range goes wrong: 499 and 500 are neighbours in
    // different ranges, 17149 is the last code of its range and 17150 the first one past it. The
    // newline that ends the text of 4327 is part of the expected text.
    struct {
        orv_status_t code;
        const char *text;
    } cases[] = {
        {0, "Success"},
        {22, "Buffer is too small"},
        {2807, "unicode: Discriminator bytes are mismatched"},
        {499, "Unknown orv_common error"},
        {9324, "Unknown orv_trace error"},
        {600, "unknown"},
        {13800, "unknown"},
        {20000, "unknown"},
        {17130, "Unknown orv_sqlite error"},
        {17149, "SQLITE error: unknown error"},
        {17150, "unknown"},
        {4327, "SM: Cannot find specified reconstruction batch\n"},
        {552, "ptp: node votes \"no\" on a decree"},
        {500, "fileio: file I/O error"},
        {521, "fileio: operation would block"},
        {522, "Unknown orv_fileio error"},
        {2900, "Unknown orv_id_internal error"},
        {0xffffffffu, "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(orv_error_string(c.code), c.text) << "code " << c.code;
}

TEST(ErrorString, SamePointerEveryCall)
{
    // EXPECT_EQ on two char pointers compares addresses, not characters, so equal text in a
    // different buffer would fail here.
    for (orv_status_t c : {0u, 5u, 499u, 600u, 17149u, 30000u})
        EXPECT_EQ(orv_error_string(c), orv_error_string(c));
}

TEST(ErrorString, RangeStringOfSuccessAndOutsideRanges)
{
    EXPECT_STREQ(orv_error_range_string(0), "Success");
    EXPECT_STREQ(orv_error_range_string(5), "Unknown orv_common error");
    // 1499 lies just below the range that starts at 1500 and belongs to none.
    EXPECT_STREQ(orv_error_range_string(1499), "unknown");
}

/* The number of codes with texts of their own, per range, as published. */
TEST(ErrorString, TextCountsPerRange)
{
    struct {
        orv_status_t first, last;
        int count;
    } ranges[] = {
        {0, 0, 1},         {1, 499, 105},      {500, 524, 22},     {525, 599, 48},    {1500, 1699, 79},
        {1700, 1749, 5},   {1750, 1999, 37},   {2000, 2499, 50},   {2500, 2599, 18},  {2600, 2699, 12},
        {2700, 2799, 34},  {2800, 2849, 11},   {2850, 2899, 25},   {4000, 4099, 42},  {4100, 4199, 18},
        {4200, 4499, 146}, {4500, 4999, 78},   {5000, 5999, 11},   {6000, 6299, 70},  {6300, 6499, 2},
        {6500, 6999, 89},  {7500, 7749, 52},   {7750, 7999, 17},   {8000, 8499, 90},  {8500, 8599, 7},
        {8600, 8799, 19},  {8800, 8999, 5},    {9000, 9099, 3},    {9100, 9299, 41},  {9300, 9324, 9},
        {9325, 9399, 37},  {9400, 9499, 31},   {9500, 9999, 35},   {10000, 10499, 62}, {10500, 10599, 67},
        {10600, 10649, 7}, {10650, 10749, 29}, {10750, 10899, 9},  {11000, 11499, 344}, {11500, 11999, 22},
        {12000, 12999, 31}, {13000, 13099, 51}, {13100, 13499, 27}, {13500, 13599, 4}, {13600, 13649, 12},
        {13650, 13699, 6}, {14000, 14499, 189}, {14500, 14999, 100}, {15000, 15099, 33}, {15200, 15299, 1},
        {15400, 15499, 2}, {17100, 17149, 29},
    };
    for (const auto &r : ranges) {
        const char *range_text = orv_error_range_string(r.first == 0 ? 0 : r.first);
        int n = 0;
        // Counts the codes whose pointer differs from the range's fallback. Range 500-524 holds 25
        // codes and expects 22, so three of them, 522 among them, share the fallback. Code 0 is
        // counted outright because "Success" is also its range text.
        for (orv_status_t c = r.first; c <= r.last; c++)
            if (r.first == 0 || orv_error_string(c) != range_text)
                n++;
        EXPECT_EQ(n, r.count) << "range " << r.first << "-" << r.last;
    }
    int all = 0;
    // In a gap between ranges both lookups give the same "unknown" pointer, so gaps add nothing.
    // The counts in the table above sum to 2274; the other 128 texts lie in ranges the table does
    // not list, so a change there shows up only in this total.
    for (orv_status_t c = 0; c < 17150; c++)
        if (c == 0 || orv_error_string(c) != orv_error_range_string(c))
            all++;
    EXPECT_EQ(all, 2402);
}

} // namespace
