/* Names of the RAID engine's states and graph kinds, and the sizes of
 * storage-manager trace kinds. */
#include <gtest/gtest.h>

#include "storage/sam/orv_sam_log.h"
#include "storage/sm/common/orv_sm_trace.h"

// Calls the name lookups and the trace-size functions directly, without a fixture, mostly at the
// edges of their tables. A value past the last name gives UNKNOWN, as 23 does right after GETATTR
// at 22.
TEST(SamNames, TablesAndBounds)
{
    EXPECT_STREQ(orv_sam_raid_dag_node_type_to_string(10), "READ_RS_NODE");
    EXPECT_STREQ(orv_sam_raid_dag_node_type_to_string(18), "XOR_WRITE_NODE");
    EXPECT_STREQ(orv_sam_raid_dag_node_type_to_string(21), "UNKNOWN");
    EXPECT_STREQ(orv_sam_raid_dag_type_to_string(22), "GETATTR");
    EXPECT_STREQ(orv_sam_raid_dag_type_to_string(23), "UNKNOWN");
    EXPECT_STREQ(orv_sam_raid_agg_machine_state_to_string(5), "DONE");
    // The cast makes this 4294967295, so the lookup has to refuse very large values as well as the
    // next one.
    EXPECT_STREQ(orv_sam_raid_agg_machine_state_to_string((orv_uint32_t)-1), "UNKNOWN");
    EXPECT_STREQ(orv_sam_raid_dag_list_machine_state_to_string(2), "DLM_WAIT_FOR_STRIPE_LOCK");
    EXPECT_STREQ(orv_sam_raid_dag_machine_state_to_string(6), "DAG_MCN__DONE");
    EXPECT_STREQ(orv_sam_raid_dag_machine_state_to_string(7), "UNKNOWN");
    EXPECT_STREQ(orv_sam_raid_dag_state_to_string(3), "DAG_ROLL_BACKWARD");
}

TEST(SmTrace, SizesAndElements)
{
    // Sizes grow by 8 bytes for each element: kind 23 has 24 + 4 * 8 = 56, and kind 35 has 8 * 8 =
    // 64.
    struct {
        orv_uint32_t kind, size, elems;
    } cases[] = {{0, 0, 0}, {1, 64, 0}, {11, 2, 0}, {19, 12, 0}, {20, 32, 1}, {23, 56, 4},
                 {27, 88, 8}, {28, 8, 1}, {35, 64, 8}, {36, 0, 0}};
    for (auto &c : cases) {
        EXPECT_EQ(orv_sm_trace_enum_data_size(c.kind), c.size) << c.kind;
        EXPECT_EQ(orv_sm_trace_elem_count(c.kind), c.elems) << c.kind;
    }
}
