/*
 * Volume names, predicates, flag-set text, the short layout form and the
 * log lines of volume records, export rules and realm network
 * configurations.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/common/types/orv_volume_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

using namespace orv_vol_test;

// The registration runs before each test of the fixture, so a test run alone prints the same lines
// as one run after the others.
struct VolumeText : ::testing::Test {
    void SetUp() override { orv_net_log_register_printers(); }
};

TEST_F(VolumeText, Predicates)
{
    // Writes and online are separate questions: a degraded volume takes writes without counting as
    // online, and a snapping one is the reverse. Flag 0x800 (read_only in the flag text) turns
    // writes off but leaves an online volume online. The last row uses 7, a state without a name,
    // which must answer no to both.
    const struct {
        orv_volume_state_t state;
        orv_volume_flags_t flags;
        bool writes, online;
    } cases[] = {
        {ORV_VOLUME_STATE_ONLINE, 0, true, true},          {ORV_VOLUME_STATE_ONLINE, 0x800, false, true},
        {ORV_VOLUME_STATE_DEGRADED, 0, true, false},       {ORV_VOLUME_STATE_RECON_AVAILABLE, 0, true, false},
        {ORV_VOLUME_STATE_SNAPPING, 0, false, true},       {ORV_VOLUME_STATE_OFFLINE, 0, false, false},
        {ORV_VOLUME_STATE_DEGRADED, 0x801, false, false},  {7, 0, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ((bool)orv_volume_state_allows_writes(c.state, c.flags), c.writes);
        EXPECT_EQ((bool)orv_volume_state_counts_as_online_for_volume_timestamps(c.state), c.online);
    }

    // volume() gives state 3 with next state 3 and no next actions, so its dynamic flag 0x80 is
    // the one thing that makes the record unstable. Once that is cleared, the checks below disturb
    // one condition at a time.
    orv_volume_info_t v = volume(nullptr, 0, nullptr, 0);
    v.volume_dynamic_flags = 0;
    EXPECT_TRUE(orv_volume_info_is_volstate_stable(&v));
    v.volume_dynamic_flags = ORV_VOLUME_DYNAMIC_FLAG_STATE_CHANGING;
    EXPECT_FALSE(orv_volume_info_is_volstate_stable(&v)) << "even with the next state equal and no actions";
    v.volume_dynamic_flags = 0;
    v.volstate_eval_next_actions = 0x1;
    EXPECT_FALSE(orv_volume_info_is_volstate_stable(&v));
    // Undoes the previous disturbance, so that the next result depends on the differing next state
    // alone.
    v.volstate_eval_next_actions = 0;
    v.volstate_eval_next_state = ORV_VOLUME_STATE_DOWN;
    EXPECT_FALSE(orv_volume_info_is_volstate_stable(&v));
}

TEST_F(VolumeText, NamesAndParses)
{
    // 7 is a hole inside the range of states, 13 the first value after the last named one.
    EXPECT_STREQ(orv_volume_state_to_string(7), "(invalid)");
    EXPECT_STREQ(orv_volume_state_to_string(12), "PAUSED");
    EXPECT_STREQ(orv_volume_state_to_string(13), "(invalid)");
    EXPECT_STREQ(orv_volume_layout_type_to_string(6), "raid10+");
    EXPECT_STREQ(orv_volume_df_export_perm_to_string(2), "readonly");
    EXPECT_STREQ(orv_volume_df_export_idmap_type_to_string(3), "(invalid)");

    // 99 is no result the parser gives here, so the 0 read back for "default" must have been
    // written by the call.
    orv_uint32_t v = 99;
    EXPECT_EQ(orv_volume_layout_type_string_to_type("DeFaUlT", &v), ORV_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(orv_volume_layout_type_string_to_type("RAID6+", &v), ORV_OK);
    EXPECT_EQ(v, 7u);
    // Set back to 99 because a failed parse also writes its output: "raid6" ends with 0. That is
    // the value of "default" as well, so a caller has to look at the status to tell the two apart.
    v = 99;
    EXPECT_EQ(orv_volume_layout_type_string_to_type("raid6", &v), ORV_E_NOT_FOUND);
    EXPECT_EQ(v, 0u);
    // Letter case is ignored but a leading blank is not skipped. The output pointer may be null on
    // this path.
    EXPECT_EQ(orv_volume_layout_type_string_to_type(" default", nullptr), ORV_E_NOT_FOUND);
    EXPECT_EQ(orv_volume_df_export_perm_string_to_type("bogus", &v), ORV_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(orv_volume_df_export_perm_is_valid(v)) << "bogus has a name but is no valid rule value";
    EXPECT_EQ(orv_volume_df_export_idmap_type_string_to_type("MAPALL_UIDGID", &v), ORV_OK);
    EXPECT_EQ(v, 2u);

    EXPECT_TRUE(orv_volume_layout_type_is_valid(7));
    EXPECT_FALSE(orv_volume_layout_type_is_valid(8));
    EXPECT_TRUE(orv_volume_df_export_perm_is_valid(3));
    EXPECT_FALSE(orv_volume_df_export_perm_is_valid(4));
    EXPECT_FALSE(orv_volume_df_export_idmap_type_is_valid(0));
    EXPECT_TRUE(orv_volume_df_export_idmap_type_is_valid(1));
}

TEST_F(VolumeText, FlagSets)
{
    // The same size as the log's buffer, which the test of the full flag set below relies on.
    char buf[448];
    // 0x801 is 0x1 plus 0x800. A dash follows each name, the last one included, hence the dash at
    // the end.
    EXPECT_STREQ(orv_volume_flags_set_to_string(0x801, buf, sizeof(buf)), "root-read_only-");
    EXPECT_STREQ(orv_volume_flags_set_to_string(0, buf, sizeof(buf)), "(none)");
    EXPECT_STREQ(orv_volume_flags_set_to_string(0x20, buf, sizeof(buf)), "(unknown_flags 0x20)");
    // The value is 0x1 + 0x20 + 0x100000000 + 0x200000000. The named bits come first, and the
    // unnamed 0x20 is gathered at the end although it is lower than two of them. The ull suffix
    // matters, as the two high bits lie above 32 bits.
    EXPECT_STREQ(orv_volume_flags_set_to_string(0x300000021ull, buf, sizeof(buf)),
                 "root-metalog_record_missed-realm_exports changed-(unknown_flags 0x20)");
    // Without a buffer the function can't build a text and returns a fixed one, so the result is
    // still printable.
    EXPECT_STREQ(orv_volume_flags_set_to_string(1, nullptr, 0), "out_of_memory_converting_flags");
    EXPECT_STREQ(orv_volume_actions_set_to_string(0x201, buf, sizeof(buf)), "fm_nnvi-ft_exceeded_clear-");
    EXPECT_STREQ(orv_volume_dynamic_flags_set_to_string(0x82, buf, sizeof(buf)),
                 "state_changing-(unknown_flags 0x2)");
    // Eight bytes hold seven characters and the terminator: "root-read_only-" is cut to "root-re".
    char small[8];
    EXPECT_STREQ(orv_volume_flags_set_to_string(0x801, small, sizeof(small)), "root-re");

    /* Every named flag at once still fits the log's buffer. */
    orv_volume_flags_t all = 0;
    // The table ends at the entry whose str is null, so newly named flags join this check without
    // a change here.
    for (const orv_convert_flags_64_t *e = orv_volume_flags_table; e->str != nullptr; e++)
        all |= e->flag;
    // The top bit adds the unknown-flags part, which is written last. That part is 34 characters
    // long: 15 for "(unknown_flags ", 18 for the hex number and 1 for the bracket. Finding it
    // whole at the end shows that nothing was cut off.
    std::string text = orv_volume_flags_set_to_string(all | 0x8000000000000000ull, buf, sizeof(buf));
    EXPECT_EQ(text.substr(text.size() - 34), "(unknown_flags 0x8000000000000000)");
}

TEST_F(VolumeText, ShortLayoutForm)
{
    // Text after a complete form is mostly ignored ("raid1-3xyz" reads as raid1-3), but "(none) "
    // with a trailing blank is refused. The raid1 count has 16 bits and wraps: 70000 - 65536 =
    // 4464. In r0 the second number has 32 bits, so -1 reads as 4294967295. When the kind is
    // recognised but its numbers or words are incomplete, as in "r0-5", the call fails with the
    // type already set.
    const struct {
        const char *text;
        orv_status_t status;
        orv_agg_type_t kind;
        const char *rendered; /* null: not checked */
    } cases[] = {
        {"(none)", ORV_OK, 0, "(none)"},
        {"simple", ORV_OK, 1, "simple"},
        {"simple and more", ORV_OK, 1, "simple"},
        {"raid1-3", ORV_OK, 2, "raid1-3"},
        {"raid1-3xyz", ORV_OK, 2, "raid1-3"},
        {"raid1-70000", ORV_OK, 2, "raid1-4464"},
        {"r0-4-65536", ORV_OK, 3, "r0-4-65536"},
        {"r0-5", 36, 3, nullptr},
        /* 32-bit values print unsigned and read back exact, larger ones saturate. */
        {"r0-10-4294967295", ORV_OK, 3, "r0-10-4294967295"},
        {"r0-10--1", ORV_OK, 3, "r0-10-4294967295"},
        {"r0-10-99999999999", ORV_OK, 3, "r0-10-4294967295"},
        {"R5-left-1-2147483648-0-7", ORV_OK, 4, "R5-left-1-2147483648-0-7"},
        {"R5-left-4-1-2-3", ORV_OK, 4, "R5-left-4-1-2-3"},
        {"R5-left", 36, 4, nullptr},
        {"grp-R5-left-9-65536-3-4-1", ORV_OK, 6, "grp-R5-left-9-65536-3-4-1"},
        {"grp-RN-left-10-4096-5-2-2-1", ORV_OK, 7, "grp-RN-left-10-4096-5-2-2-1"},
        {"policy-R5-left-recon-perf", ORV_OK, 5, "policy-R5-left-recon-perf"},
        {"policy-R5-left-bandwidth-space", ORV_OK, 5, "policy-R5-left-bandwidth-space"},
        {"policy-R5-left-recon", ORV_E_INVAL, 5, nullptr},
        {"(none) ", ORV_E_INVAL, 0xee, nullptr},
        {"none", ORV_E_INVAL, 0xee, nullptr},
        {"RAID-0", ORV_E_INVAL, 0xee, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        orv_agg_layout_hdr_t h;
        memset(&h, 0, sizeof(h));
        // A marker that no form produces. Rows expecting 0xee show that text of no known kind
        // leaves the type alone.
        h.type = 0xee;
        ASSERT_EQ(orv_volume_layout_string_to_hdr(c.text, &h), c.status);
        EXPECT_EQ(h.type, c.kind);
        // The text is rendered from the parsed header, so the rows check parser and printer
        // together; failing rows have no header worth printing.
        if (c.rendered != nullptr) {
            char buf[64];
            EXPECT_STREQ(orv_volume_layout_hdr_to_string(&h, buf, sizeof(buf)), c.rendered);
        }
    }

    /* Unknown policy words leave the fields as they were; unknown values render as such. */
    orv_agg_layout_hdr_t h;
    memset(&h, 0, sizeof(h));
    // Starting values that neither "fast" nor "big" could have produced. Both survive the parse,
    // and since they name no policy themselves, both print as "(unknown)".
    h.hdr.policy_raid5_left = {3, 17};
    ASSERT_EQ(orv_volume_layout_string_to_hdr("policy-R5-left-fast-big", &h), ORV_OK);
    EXPECT_EQ(h.hdr.policy_raid5_left.stripe_width_policy, 3);
    EXPECT_EQ(h.hdr.policy_raid5_left.stripe_unit_policy, 17);
    char buf[64];
    EXPECT_STREQ(orv_volume_layout_hdr_to_string(&h, buf, sizeof(buf)), "policy-R5-left-(unknown)-(unknown)");
    // The parsed forms above use types 0 to 7, so 8 is the first one the printer doesn't know.
    h.type = 8;
    EXPECT_STREQ(orv_volume_layout_hdr_to_string(&h, buf, sizeof(buf)), "(unknown agg hdr)");
    /* A failed grouped form leaves the fields unchanged. */
    memset(&h, 0, sizeof(h));
    // The 9 in the text parses and the x does not. Reading 5 back afterwards shows that the
    // numbers are stored only once the whole group has parsed, while the type is set before that.
    h.hdr.grp_raid5_left.num_comps = 5;
    EXPECT_EQ(orv_volume_layout_string_to_hdr("grp-R5-left-9-x", &h), ORV_E_PARSE);
    EXPECT_EQ(h.type, ORV_AGG_TYPE_GRP_RAID5_LEFT);
    EXPECT_EQ(h.hdr.grp_raid5_left.num_comps, 5);
}

/* The lines of a capture, in order. */
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the line ends and gives no empty entry after a final one, so back() is the
    // last logged line and size() the number of lines.
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Returns the first line that begins with start: rfind with position 0 can match nowhere else.
// Callers end a field name with a blank so that a longer name with the same beginning doesn't
// match. A miss returns a text naming what was sought, which then appears in the failed
// comparison.
std::string find_line(const std::vector<std::string> &ls, const std::string &start)
{
    for (const auto &l : ls)
        if (l.rfind(start, 0) == 0)
            return l;
    return "(missing " + start + ")";
}

TEST_F(VolumeText, VolumeRecordLog)
{
    orv_test_log_capture cap;
    orv_volume_info_t v = volume(nullptr, 0, nullptr, 0);
    // Replaces the valid state 3 to cover the text of a state without a name.
    v.state = 7;
    orv_volume_info_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "", &v);
    std::vector<std::string> ls = lines(cap.out());
    // Values start at column 36: 6 characters of name and 30 blanks here. The other expectations
    // add up to the same column, for example 9 + 27 for db_serial.
    EXPECT_EQ(ls.front(), "vol_id" + std::string(30, ' ') + "7");
    // This name has 34 characters, which leaves two blanks before column 36.
    EXPECT_EQ(find_line(ls, "volume_brick_count_unavailable_any"), "volume_brick_count_unavailable_any  71");
    EXPECT_EQ(find_line(ls, "db_serial "), "db_serial" + std::string(27, ' ') + "4294967298");
    EXPECT_EQ(find_line(ls, "state "), "state" + std::string(31, ' ') + "7((invalid))");
    EXPECT_EQ(find_line(ls, "flags "), "flags" + std::string(31, ' ') + "0x801(root-read_only-)");
    EXPECT_EQ(find_line(ls, "volume_default_layout "), "volume_default_layout" + std::string(15, ' ') + "r0-8-65536");
    EXPECT_EQ(find_line(ls, "recon_sm_options "), "recon_sm_options" + std::string(20, ' ') + "0x35");
    EXPECT_EQ(find_line(ls, "userquota_state "), "userquota_state" + std::string(21, ' ') + "3(enforce)");
    EXPECT_EQ(find_line(ls, "userquota_flags "),
              "userquota_flags" + std::string(21, ' ') + "0x1(refresh_pending-)");
    EXPECT_EQ(find_line(ls, "volume_dynamic_flags "),
              "volume_dynamic_flags" + std::string(16, ' ') + "0x80(state_changing-)");
    /* Nested values land in the same column. */
    std::string t = find_line(ls, "db_change_time ");
    // The search starts behind the name, so the position found is that of the value's first
    // character.
    EXPECT_EQ(t.find_first_not_of(' ', strlen("db_change_time")), 36u) << t;
    EXPECT_EQ(find_line(ls, "volume_df_export_set "),
              "volume_df_export_set" + std::string(16, ' ') + "(no export rules)");
    EXPECT_EQ(ls.back(), "volume_realm_netconfig" + std::string(14, ' ') + "{}");
    // One line for each of the 57 fields that volume() sets; the two empty arrays take one line
    // each. A field added to the record and its log changes this number.
    EXPECT_EQ(ls.size(), 57u) << cap.out();
    /* A path name that fills its field is not read past it. */
    memset(v.pathname, 'p', sizeof(v.pathname));
    // The bytes after the first are all 'p', so no zero ends the name within the field and the log
    // has to stop at the field's size.
    v.pathname[0] = 5;
    // Drops the first record's lines; find_line returns the first match and would find the old
    // pathname otherwise.
    cap.clear();
    orv_volume_info_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "", &v);
    EXPECT_EQ(find_line(lines(cap.out()), "pathname "),
              "pathname" + std::string(28, ' ') + "(no terminator in the field)");
}

TEST_F(VolumeText, ExportRuleLines)
{
    orv_test_log_capture cap;
    // The id mapping type picks the label of the last column: 1 gives maproot, 2 mapall, and
    // others "?". Numbers are printed next to their names, so a value without a valid name can
    // still be read, as in "9((invalid))". Rules without a subnet print "*".
    orv_volume_df_export_t rules[] = {rule(nullptr, 2, 1, 0, 0), rule("10.1.0.0/16", 1, 0, 5, 6),
                                      rule("10.2.0.0/16", 3, 2, 7, 8), rule(nullptr, 9, 3, 1, 2)};
    orv_volume_df_export_set_t set = {{4, rules}};
    orv_volume_df_export_set_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "p", &set);
    // A set without rules still logs one line, under the same prefix.
    orv_volume_df_export_set_t none = {};
    orv_volume_df_export_set_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "p", &none);
    EXPECT_EQ(cap.out(),
              "p * 2(readonly) maproot=0:0\n"
              "p 10.1.0.0/16 1(deny) 0(bogus) ?=5:6\n"
              "p 10.2.0.0/16 3(readwrite) mapall=7:8\n"
              "p * 9((invalid)) 3((invalid)) ?=1:2\n"
              "p (no export rules)\n");
}

TEST_F(VolumeText, NetconfigLogLine)
{
    orv_net_addr_t routers[] = {addr("10.0.0.1"), addr("10.0.0.2")};
    orv_net_addr_range_t ranges[] = {{addr("10.0.0.10"), addr("10.0.0.20")}};
    // The second entry has no routers and no ranges, which print as "{}" instead of disappearing
    // from the line.
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", routers, 2, ranges, 1),
                                        entry("192.168.0.0/16", "255.255.0.0", nullptr, 0, nullptr, 0)};
    orv_realm_netconfig_t nc = {{2, sets}};
    orv_realm_netconfig_t empty = {};
    std::string two, none;
    {
        // The inner block ends this capture before the loop below starts its own.
        orv_test_log_capture cap;
        orv_realm_netconfig_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "nc:", &nc);
        orv_realm_netconfig_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "nc:", &empty);
        EXPECT_EQ(cap.out(),
                  "nc: 10.0.0.0/8 { netmask 255.0.0.0:0 routers 10.0.0.1:0 10.0.0.2:0 ranges 10.0.0.10:0-10.0.0.20:0 }"
                  " 192.168.0.0/16 { netmask 255.255.0.0:0 routers {} ranges {} }\n"
                  "nc: {}\n");
        // The output of the undisturbed run is kept as the reference for the runs with a failing
        // allocation.
        two = cap.out();
    }
    /* When the line cannot be assembled its pieces still reach the log, in order. */
    for (unsigned n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        orv_test_log_capture cap;
        {
            // Lives in its own block so that the failure injection has ended before the captured
            // text is read and compared.
            orv_test_mem_fail_at fail(n);
            orv_realm_netconfig_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "nc:", &nc);
            orv_realm_netconfig_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "nc:", &empty);
        }
        // Comparing with the whole reference text means that no piece may be lost, doubled or
        // moved, and that the line breaks stay where they were.
        EXPECT_EQ(cap.out(), two);
    }
}

}  // namespace
