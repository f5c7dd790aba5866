/* The policy manager's statistics records: their wire forms and their
 * text, with the per-operation printer's prefix buffers and its failure
 * lines. */
#include <cstring>
#include <string>
#include <vector>

#include "common/orv_common.h"
#include "pm/common/orv_pm_stats_marshall_wire.h"
#include "tests/support/orv_mem_kit.h"
#include "tests/support/orv_test_stats_print.h"
#include "tests/support/orv_test_str.h"

namespace {

// The order matters: entry k names the member whose prefix buffer is allocation k + 1, because the
// allocation test looks up the failed member as kOpNames[fail - 1]. It is also the order of the
// printed lines.
const char *const kOpNames[] = {"activity_indicator",  "report_space",       "report_space_baygroup",
                                "morphology_change_kick", "report_space_volume", "blade_drain_status",
                                "event_reset"};

TEST(PmStats, BothRecordsRoundTripTheirWireBytes)
{
    orv_pmm_mgr_op_stats_t ops;
    orv_uint64_t *o = reinterpret_cast<orv_uint64_t *>(&ops);
    // Word i repeats the byte i + 1, so word 0 is 0x0101... and word 1 is 0x0202.... No word is
    // zero, so a member the round trip misses shows up against the zeroed ops_back.
    for (size_t i = 0; i < sizeof(ops) / 8; i++)
        o[i] = 0x0101010101010101ull * (i + 1);
    orv_pmm_mgr_op_stats_otw_t ow;
    static_assert(sizeof(ow) == 392);
    orv_pmm_mgr_op_stats_t_marshall(&ops, ow);
    /* Member k's opstat starts 56 bytes after member k-1's. */
    orv_uint64_t started;
    // Offset 4 * 56 = 224 is the fifth of seven members (392 / 56), and started is its first eight
    // bytes.
    memcpy(&started, reinterpret_cast<const orv_uint8_t *>(&ow) + 4 * 56, 8);
    EXPECT_EQ(started, ops.report_space_volume.started);
    orv_pmm_mgr_op_stats_t ops_back{};
    orv_pmm_mgr_op_stats_t_unmarshall(ow, &ops_back);
    EXPECT_EQ(memcmp(&ops_back, &ops, sizeof(ops)), 0);

    orv_pm_stats_t st;
    orv_uint64_t *s = reinterpret_cast<orv_uint64_t *>(&st);
    for (size_t i = 0; i < 32; i++)
        s[i] = ~0ull - i;
    orv_pm_stats_otw_t sw;
    static_assert(sizeof(sw) == 256);
    orv_pm_stats_t_marshall(&st, sw);
    EXPECT_EQ(memcmp(&sw, &st, sizeof(st)), 0);
    orv_pm_stats_t st_back{};
    orv_pm_stats_t_unmarshall(sw, &st_back);
    EXPECT_EQ(memcmp(&st_back, &st, sizeof(st)), 0);
}

TEST(PmStats, CountersPrintAfterAThirtyTwoCharacterNameColumn)
{
    orv_pm_stats_t st{};
    orv_uint64_t *s = reinterpret_cast<orv_uint64_t *>(&st);
    for (size_t i = 0; i < 32; i++)
        s[i] = i;
    // This must be the last counter, word 31, since the loop below expects the 20-digit maximum on
    // that line and plain i on the others.
    st.map_hint_decode_error = ~0ull;
    std::vector<std::string> lines = orv_test_lines(orv_test_printed(orv_pm_stats_t_log, "", st));
    ASSERT_EQ(lines.size(), 32u);
    for (size_t i = 0; i < lines.size(); i++) {
        // Names are padded to 32 columns and a space follows, so values begin at column 33:
        // "balance_start" has 13 characters and takes 20 spaces.
        EXPECT_EQ(lines[i][32], ' ') << lines[i];
        EXPECT_EQ(lines[i].substr(33), i == 31 ? "18446744073709551615" : std::to_string(i)) << lines[i];
    }
    EXPECT_EQ(lines[0], orv_test_cat("balance_start", std::string(20, ' '), "0"));
    EXPECT_EQ(lines[22], "drop_object_wrong_sibling_group  22");
}

TEST(PmStats, OperationRecordOfZerosPrintsItsGoldenText)
{
    orv_pmm_mgr_op_stats_t ops{};
    std::string text = orv_test_printed(orv_pmm_mgr_op_stats_t_log, "\t", ops);
    const char *const z = orv_test_zero_opstat_line;
    // After the caller's prefix, names are padded to 22 characters, the length of
    // morphology_change_kick, plus one space.
    EXPECT_EQ(text, orv_test_cat("\tactivity_indicator     ", z, "\treport_space           ", z,
                                 "\treport_space_baygroup  ", z, "\tmorphology_change_kick ", z,
                                 "\treport_space_volume    ", z, "\tblade_drain_status     ", z,
                                 "\tevent_reset            ", z));
}

TEST(PmStats, OperationPrinterTakesPrefixBuffersAndSkipsAMemberWithoutOne)
{
    orv_pmm_mgr_op_stats_t ops{};
    ops.event_reset.started = 4;
    {
        orv_test::pool_kit kit;
        orv_test_printed(orv_pmm_mgr_op_stats_t_log, "", ops);
        // One buffer per member: an empty caller prefix, 23 characters of padded name and the
        // terminator make 24 bytes.
        ASSERT_EQ(kit.mallocs.size(), 7u);
        for (const auto &m : kit.mallocs)
            EXPECT_EQ(m.size, 24u);
    }
    for (size_t fail = 1; fail <= 7; fail++) {
        SCOPED_TRACE(kOpNames[fail - 1]);
        orv_test::pool_kit kit;
        // fail_at counts from 1, so pass 1 refuses the buffer for activity_indicator.
        kit.fail_at = fail;
        orv_test_log_capture cap;
        orv_pmm_mgr_op_stats_t_log(ORV_LOG_DEBUG, ORV_LOG_PRINTONLY, "", &ops);
        std::vector<orv_test_log_capture::entry> sys = cap.syslog();
        ASSERT_EQ(sys.size(), 1u);
        EXPECT_EQ(sys[0].prio, ORV_LOG_ERR);
        EXPECT_EQ(sys[0].flags, ORV_LOG_PRINT);
        EXPECT_EQ(sys[0].text.rfind("orv_pmm_mgr_op_stats_t_log: cannot allocate 24 bytes (", 0), 0u) << sys[0].text;
        size_t members = 0;
        for (const std::string &l : orv_test_lines(cap.out())) {
            if (l.find(" suc ") == std::string::npos)
                continue;
            members++;
            // The trailing space keeps "report_space " from also matching the
            // report_space_baygroup and report_space_volume lines. The other six members must
            // still print after the failure.
            EXPECT_NE(l.rfind(orv_test_cat(kOpNames[fail - 1], " "), 0), 0u) << l;
        }
        EXPECT_EQ(members, 6u);
    }
}

} // namespace
