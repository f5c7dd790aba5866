/* The storage-manager operation statistics record: its 2296-byte wire form
 * and its printer, one line per operation version under a label padded to
 * 33 columns after the prefix, and what the printer does without memory. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "storage/sm/common/orv_sm_ops_wire.h"
#include "tests/support/orv_test_log.h"

namespace orv_sm_op_stats_test {

/* The 41 operation versions in the record's order. */
const char *const members[] = {
    "clone_group_v1", "admin_v1", "bc_get_progress_v1", "debug_get_details_v1", "create_v1", "create_group_v1",
    "getattr_v1", "gco_quota_dump_v1", "get_caps_v1", "get_caps_v2", "list_v1", "list_multi_v1", "lock_acquire_v1",
    "lock_release_v1", "lock_refresh_v1", "lock_set_client_id_v1", "move_components_v1",
    "notify_new_brick_state_v1", "reconstruct_disk_start_v1", "reconstruct_disk_stop_v1", "reconstruct_query_v1",
    "reconstruct_scheduler_done_v1", "reconstruct_scheduler_ready_v1", "reconstruct_worker_push_v1",
    "reconstruct_worker_query_v1", "reconstruct_worker_stop_batch_v1", "release_caps_v1", "release_client_caps_v1",
    "remove_v1", "remove_group_v1", "repair_comps_v1", "report_io_error_v1", "report_io_error_v2",
    "report_parity_v1", "report_parity_v2", "request_reconstruction_v1", "setattr_v1", "set_disk_weight_v1",
    "userquota_get_v1", "userquota_set_v1", "write_atomic_v1",
};

// Prints the record with a capture in place and returns the captured syslog entries, one per
// printed line.
std::vector<orv_test_log_capture::entry> log_of(const char *prefix, const orv_sm_op_stats_t &st)
{
    orv_test_log_capture cap;
    orv_sm_op_stats_t_log(ORV_LOG_INFO, 0, prefix, &st);
    return cap.syslog();
}

/* Every allocation fails while alive. */
struct no_memory {
    // The initializer runs before the constructor's body, so this holds the allocator that was in
    // place before fail replaces it.
    orv_malloc_proc_t saved = _orv_malloc_proc;
    no_memory() { _orv_malloc_proc = fail; }
    // Puts the allocator back at the end of the scope, even when a fatal assertion returns early.
    ~no_memory() { _orv_malloc_proc = saved; }
    static void *fail(size_t, orv_bool_t, orv_mem_pool_id_t, const char *, int) { return nullptr; }
};

// Each member is seven 64-bit words, 56 bytes, and 41 of them make 2296.
TEST(SmOpStats, TheFortyOneMembersTravelInTheirOrderIn2296Bytes)
{
    static_assert(sizeof(orv_sm_op_stats_t_otw_t) == 2296);
    static_assert(sizeof(members) / sizeof(members[0]) == 41);
    orv_sm_op_stats_t st;
    // The record is walked as an array of 41 equal members; the size assertion below rules out
    // padding or an extra field.
    auto *ops = (orv_opstat_t *)&st;
    static_assert(sizeof(st) == 41 * sizeof(orv_opstat_t));
    for (size_t i = 0; i < 41; i++) {
        orv_uint64_t *v = &ops[i].started;
        // Each word holds its member number in the high half and its word number in the low half,
        // so a swapped or shifted field is told apart from its neighbours. The last word of the
        // last member is 41 << 32 | 7.
        for (size_t k = 0; k < 7; k++)
            v[k] = (orv_uint64_t)(i + 1) << 32 | (k + 1);
    }
    EXPECT_EQ(st.clone_group_v1.started, 1ull << 32 | 1);
    EXPECT_EQ(st.write_atomic_v1.cumulative_unsuccessful, 41ull << 32 | 7);
    orv_sm_op_stats_t_otw_t otw;
    memset(otw, 0xaa, sizeof(otw));
    orv_sm_op_stats_t_marshall(&st, otw);
    for (size_t i = 0; i < 41; i++) {
        for (size_t k = 0; k < 7; k++) {
            orv_uint64_t v;
            // The wire words are read in the host's own byte order at 56 * i + 8 * k; the last one
            // starts at 2288 and ends at 2296.
            memcpy(&v, otw + 56 * i + 8 * k, 8);
            EXPECT_EQ(v, (orv_uint64_t)(i + 1) << 32 | (k + 1)) << members[i] << " word " << k;
        }
    }
    orv_sm_op_stats_t back;
    memset(&back, 0, sizeof(back));
    orv_sm_op_stats_t_unmarshall(otw, &back);
    EXPECT_EQ(memcmp(&back, &st, sizeof(st)), 0);
}

// The prefix is not counted in the 33 columns: clone_group_v1 has 14 characters and gets 19
// spaces, whatever stands before it.
TEST(SmOpStats, EachLineIsTheLabelPaddedTo33ColumnsAfterThePrefixThenTheCounts)
{
    orv_sm_op_stats_t st;
    memset(&st, 0, sizeof(st));
    st.clone_group_v1.started = 3, st.clone_group_v1.successful = 2, st.clone_group_v1.unsuccessful = 1;
    std::vector<orv_test_log_capture::entry> got = log_of("sm: ", st);
    ASSERT_EQ(got.size(), 41u);
    std::string first = "sm: clone_group_v1" + std::string(19, ' ') + " suc     2 / unsuc     1 / started     3";
    // rfind from position 0 matches only at the start, so the rest of the line is left open.
    EXPECT_EQ(got[0].text.rfind(first, 0), 0u) << got[0].text;
    for (size_t i = 0; i < 41; i++) {
        std::string label = std::string("sm: ") + members[i];
        label += std::string(33 - strlen(members[i]), ' ');
        // The 5 added characters are " suc ", which fixes the column where the counts begin.
        EXPECT_EQ(got[i].text.compare(0, label.size() + 5, label + " suc "), 0) << got[i].text;
        EXPECT_EQ(got[i].prio, ORV_LOG_INFO);
    }
    /* The widths run from 1 to 26. */
    EXPECT_EQ(got[25].text.compare(0, 42, "sm: reconstruct_worker_stop_batch_v1  suc "), 0) << got[25].text;
    // The shortest name has 7 characters and gets 26 spaces; the longest, above, has 32 and gets
    // one.
    EXPECT_EQ(got[10].text.compare(0, 38, std::string("sm: list_v1") + std::string(26, ' ') + " "), 0);

    /* An empty prefix: labels of exactly 33 characters; zeros print 41
     * lines of zero counts and times. */
    memset(&st, 0, sizeof(st));
    got = log_of("", st);
    ASSERT_EQ(got.size(), 41u);
    for (auto &e : got) {
        // With no prefix the label fills columns 0 to 32, so the counts begin at 33 in every line.
        EXPECT_EQ(e.text.substr(33, 5), " suc ") << e.text;
        EXPECT_NE(e.text.substr(0, 33).find_first_not_of(' '), std::string::npos);
        EXPECT_NE(e.text.find("suc     0 / unsuc     0 / started     0"), std::string::npos) << e.text;
    }
}

// A failed allocation costs just its own line: the printer goes on to the next member, so 41
// errors stand in for 41 lines.
TEST(SmOpStats, WithoutMemoryEveryLineIsLeftOutWithALineThatSaysSo)
{
    orv_sm_op_stats_t st;
    memset(&st, 0, sizeof(st));
    orv_test_log_capture cap;
    {
        // The inner scope restores the allocator before the captured entries are copied out, which
        // itself may need memory.
        no_memory none;
        orv_sm_op_stats_t_log(ORV_LOG_INFO, 0, "prefix", &st);
    }
    std::vector<orv_test_log_capture::entry> got = cap.syslog();
    ASSERT_EQ(got.size(), 41u);
    for (auto &e : got) {
        /* strlen("prefix") + 34 bytes. */
        EXPECT_EQ(e.text.rfind("orv_sm_op_stats_t_log: cannot allocate 40 bytes (", 0), 0u) << e.text;
        EXPECT_EQ(e.text.find(" suc "), std::string::npos);
        // The message is logged as an error although the statistics were asked for at info level.
        EXPECT_EQ(e.prio, ORV_LOG_ERR);
        EXPECT_EQ(e.flags & ORV_LOG_PRINT, ORV_LOG_PRINT);
    }
}

} // namespace orv_sm_op_stats_test
