/* The OSD user stub's statistics record: its 12 bytes on the wire and its
 * three lines of text. */
#include <cstring>
#include <string>

#include "obsd/client/freebsd/orv_kernel_obsd_ustub_opstats_marshall_wire.h"
#include "tests/support/orv_test_stats_print.h"

namespace {

TEST(ObsdUstubOpstats, TravelsAsThreeNativeWordsAndComesBack)
{
    orv_kernel_obsd_ustub_opstats_t rec = {0xFFFFFFFFu, 2, 0x01020304u};
    orv_kernel_obsd_ustub_opstats_otw_t w;
    // Three 32-bit words without padding; the memcpy into words relies on it.
    static_assert(sizeof(w) == 12);
    orv_kernel_obsd_ustub_opstats_t_marshall(&rec, w);
    orv_uint32_t words[3];
    memcpy(words, &w, sizeof(words));
    EXPECT_EQ(words[0], 0xFFFFFFFFu);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 0x01020304u);
    // Filled with nines so that a field the unmarshalling leaves out shows up.
    orv_kernel_obsd_ustub_opstats_t back = {9, 9, 9};
    orv_kernel_obsd_ustub_opstats_t_unmarshall(w, &back);
    EXPECT_EQ(back.max_in_progress, rec.max_in_progress);
    EXPECT_EQ(back.num_in_progress, rec.num_in_progress);
    EXPECT_EQ(back.too_many_in_progress, rec.too_many_in_progress);
}

TEST(ObsdUstubOpstats, PrintsItsValuesInOneColumn)
{
    orv_kernel_obsd_ustub_opstats_t rec = {3, 1, 0};
    std::string text = orv_test_printed(orv_kernel_obsd_ustub_opstats_t_log, "\t", rec);
    // Values start two spaces after the longest name: too_many_in_progress has 20 characters, so
    // the column is 22, and the 15 of max_in_progress are followed by seven spaces.
    EXPECT_EQ(text, "\tmax_in_progress       3\n"
                    "\tnum_in_progress       1\n"
                    "\ttoo_many_in_progress  0\n");
    // The largest value must print as unsigned, not as -1, and the empty prefix must leave nothing
    // before the name.
    rec.max_in_progress = 0xFFFFFFFFu;
    text = orv_test_printed(orv_kernel_obsd_ustub_opstats_t_log, "", rec);
    EXPECT_EQ(orv_test_lines(text).front(), "max_in_progress       4294967295");
}

} // namespace
