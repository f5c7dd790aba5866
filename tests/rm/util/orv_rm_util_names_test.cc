/* Names of realm-manager decree and event types. */
#include <gtest/gtest.h>

#include "rm/util/orv_rm_util_names.h"

TEST(RmNames, DecreeTypes)
{
    EXPECT_STREQ(orv_rm_decreetype_to_string(4), "ds_update");
    EXPECT_STREQ(orv_rm_decreetype_to_string(89), "repset_indicate_stop");
    EXPECT_STREQ(orv_rm_decreetype_to_string(80), "volume_metalog_mark_missed_records_by_fm");
    /* Unnamed values, and values outside the table, print as "(invalid)"
     * rather than handing %s a null pointer. */
    for (orv_uint32_t v : {0u, 3u, 10u, 31u, 47u, 65u, 70u, 90u, 0xffffffffu})
        EXPECT_STREQ(orv_rm_decreetype_to_string(v), "(invalid)") << v;
    int named = 0;
    for (orv_uint32_t v = 0; v < 100; v++)
        named += std::string(orv_rm_decreetype_to_string(v)) != "(invalid)";
    EXPECT_EQ(named, 71);
}

TEST(RmNames, EventTypes)
{
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(13), "disable stale backup");
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(10), "brickset delete");
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(0), "bogus");
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(32), "(invalid)");
}
