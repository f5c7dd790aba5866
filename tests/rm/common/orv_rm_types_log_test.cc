/* Realm-manager names, flag texts and record log lines. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "rm/common/orv_rm_types.h"
#include "tests/support/orv_test_env.h"

namespace {

// Checks how realm-manager flags, enumerated values and whole records are turned into text. The
// name tests call the converters directly, including with a short buffer, a null buffer and null
// results. The log tests zero a record, set a few members, collect what the log call wrote through
// log_of and search it for complete lines. Those expected lines include the column padding, so a
// changed column width has to be changed here as well.
TEST(RmTypesNames, FlagTexts)
{
    char buf[128];
    // Each known bit adds its name and a dash, and the bits left over are shown together in hex.
    // For example 0x12 is 2, paused, plus 0x10, which has no name. The same bit can be known to
    // one renderer and unknown to another.
    struct {
        const char *(*render)(orv_uint32_t, char *, orv_uint32_t);
        orv_uint32_t set;
        const char *text;
    } cases[] = {
        {orv_rm_realm_state_flags_set_to_string, 0, "(none)"},
        {orv_rm_realm_state_flags_set_to_string, 3, "offline-paused-"},
        {orv_rm_realm_state_flags_set_to_string, 5, "offline-upgrade-"},
        {orv_rm_realm_state_flags_set_to_string, 0x12, "paused-(unknown_flags 0x10)"},
        {orv_rm_mgr_flags_set_to_string, 16, "(unknown_flags 0x10)"},
        {orv_snapshot_flags_set_to_string, 3, "in_progress-(unknown_flags 0x1)"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(c.render(c.set, buf, sizeof(buf)), c.text) << c.set;
    EXPECT_STREQ(orv_rm_brick_dynamic_flags_set_to_string(0x102, buf, sizeof(buf)),
                 "poll_result_valid-(unknown_flags 0x100)");
    // With no buffer to write to, the renderer returns a fixed text in place of null, so the
    // result can still be printed.
    EXPECT_STREQ(orv_rm_realm_state_flags_set_to_string(1, nullptr, 0), "out_of_memory_converting_flags");
    /* A text longer than the buffer is cut, never written past it. */
    char small[12];
    // The buffer is larger than the size passed below, and the filler shows any write beyond that
    // size.
    memset(small, 'Z', sizeof(small));
    // A size of 8 leaves 7 characters and the terminator, so the text stops inside the first
    // flag's name.
    EXPECT_STREQ(orv_rm_mgr_flags_set_to_string(0x3ff, small, 8), "no_auto");
    EXPECT_EQ(small[8], 'Z');
}

TEST(RmTypesNames, ValuesAndParsing)
{
    EXPECT_STREQ(orv_rm_realm_log_sizing_to_string(1000), "current");
    EXPECT_STREQ(orv_rm_realm_log_sizing_to_string(4), "(invalid)");
    EXPECT_TRUE(orv_rm_realm_log_sizing_t_is_valid(0));
    EXPECT_FALSE(orv_rm_realm_log_sizing_t_is_valid(7));
    EXPECT_FALSE(orv_rm_clientmode_t_is_valid(0));
    EXPECT_TRUE(orv_rm_clientmode_t_is_valid(2));
    EXPECT_FALSE(orv_rm_clientmode_t_is_valid(7));
    // Starts at 99 so that both writes can be seen: 10 on a match, and 0 after a name that is not
    // found.
    orv_rm_sweeper_type_t sw = 99;
    EXPECT_EQ(orv_rm_string_to_sweeper_type("BRICK_POLL", &sw), ORV_OK);
    EXPECT_EQ(sw, 10u);
    EXPECT_EQ(orv_rm_string_to_sweeper_type("brick", &sw), ORV_E_NOT_FOUND);
    EXPECT_EQ(sw, 0u);
    orv_rm_ogroup_reason_t r = 0;
    // Accepts the lower-case name, although the log line for the same code, 101, prints it in
    // capitals.
    EXPECT_EQ(orv_rm_ogroup_reason_string_to_type("any_extant", &r), ORV_OK);
    EXPECT_EQ(r, 101u);
    // The result pointer may be null when the caller just wants to know whether the name exists;
    // an unknown name is still reported that way.
    EXPECT_EQ(orv_rm_ogroup_reason_string_to_type("any_extant", nullptr), ORV_OK);
    EXPECT_EQ(orv_rm_mount_type_string_to_type("smb", nullptr), ORV_E_NOT_FOUND);
}

/* Lines of one log call, as the system log received them. */
std::string log_of(const std::function<void()> &body) { return orv_test_logged(body); }

TEST(RmTypesLog, BrickRecordAliasesAndPollPrefix)
{
    orv_rm_brick_info_t b;
    memset(&b, 0, sizeof(b));
    std::string out = log_of([&] { orv_rm_brick_info_t_log(ORV_LOG_INFO, 0, "P:", &b); });
    // The zeroed record has an empty alias list, and an empty list prints no line at all.
    EXPECT_EQ(out.find("addr_aliases"), std::string::npos);
    // The poll result is a nested record whose lines carry the caller's prefix followed by the
    // member's name.
    EXPECT_NE(out.find("P:brick_last_poll_result.status"), std::string::npos);
    EXPECT_NE(out.find("P:brick_name                                   \"\"\n"), std::string::npos);
    EXPECT_NE(out.find("P:brick_largest_txnlog_sizing                  0(invalid)"), std::string::npos);

    orv_net_addr_config_t aliases[2];
    memset(aliases, 0, sizeof(aliases));
    b.addr_aliases = {2, aliases};
    out = log_of([&] { orv_rm_brick_info_t_log(ORV_LOG_INFO, 0, "P:", &b); });
    EXPECT_NE(out.find("P:addr_aliases[0]."), std::string::npos);
    EXPECT_NE(out.find("P:addr_aliases[1]."), std::string::npos);

    // The list is emptied again so that the next two calls differ in their prefix alone.
    b.addr_aliases = {0, nullptr};
    // Lengths on both sides of a limit: 488 + 23 for "brick_last_poll_result." + 1 for the
    // terminator is 512, and 489 needs 513. The longer prefix gets one substitute line in place of
    // the nested record.
    std::string p488(488, 'x'), p489(489, 'x');
    out = log_of([&] { orv_rm_brick_info_t_log(ORV_LOG_INFO, 0, p488.c_str(), &b); });
    EXPECT_NE(out.find(p488 + "brick_last_poll_result.status"), std::string::npos);
    out = log_of([&] { orv_rm_brick_info_t_log(ORV_LOG_INFO, 0, p489.c_str(), &b); });
    EXPECT_NE(out.find(p489 + "[no memory to print last_poll_result]"), std::string::npos);
    EXPECT_EQ(out.find("brick_last_poll_result.status"), std::string::npos);
}

TEST(RmTypesLog, ObjectGroupAndSnapshotLines)
{
    orv_rm_ogroup_info_t g;
    memset(&g, 0, sizeof(g));
    g.ogroup_id = 0x2a;
    g.reason = 101;
    std::string out = log_of([&] { orv_rm_ogroup_info_t_log(ORV_LOG_INFO, 0, "G ", &g); });
    EXPECT_NE(out.find("G ogroup_id               0x0000002a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("G reason                  101(ANY_EXTANT)\n"), std::string::npos);

    orv_snapshot_info_t si;
    memset(&si, 0, sizeof(si));
    // 6 is 2 and 4, printed as in_progress and partial.
    si.flags = 6;
    memset(si.description, 'd', sizeof(si.description)); /* no terminator in the field */
    // The first byte is a tag and not text, which leaves 255 characters. With no terminator, the
    // end of the field is what must stop the reader.
    si.description[0] = 5;
    out = log_of([&] { orv_snapshot_info_t_log(ORV_LOG_INFO, 0, "S ", &si); });
    EXPECT_NE(out.find("S name         \"\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("S description  \"" + std::string(255, 'd') + "\"\n"), std::string::npos);
    EXPECT_NE(out.find("S flags        0x6(in_progress-partial-)\n"), std::string::npos);

    /* UTF-32 glyphs up to the field's end, the last one cut by it (the
     * name's field holds the tag, 15 units and 3 bytes): the text ends at
     * the field, the cut glyph completed with zeros (0x4100, printed '?'). */
    const orv_uint8_t unit[4] = {0, 0, 0, 'n'};
    // Byte 0 is the tag, so the 4-byte units start at byte 1, each with its high byte first: 0, 0,
    // 0, 'n'.
    for (size_t i = 1; i < sizeof(si.name); i++)
        si.name[i] = unit[(i - 1) % 4];
    si.name[0] = 3;
    // This is the third byte of the sixteenth unit, whose fourth byte lies outside the field. A
    // non-zero value here makes the cut glyph visible in the output; left at 0, it could not be
    // told from the end of the text.
    si.name[sizeof(si.name) - 1] = 'A';
    out = log_of([&] { orv_snapshot_info_t_log(ORV_LOG_INFO, 0, "S ", &si); });
    EXPECT_NE(out.find("S name         \"" + std::string(15, 'n') + "?\"\n"), std::string::npos) << out;
}

TEST(RmTypesLog, VolumeServiceManagerLines)
{
    orv_net_addr_t addrs[2];
    memset(addrs, 0, sizeof(addrs));
    orv_rm_vsm_info_t v;
    memset(&v, 0, sizeof(v));
    v.state = 3;
    // 0x11 holds one named bit, 1, and one without a name, 0x10.
    v.mgr_flags = 0x11;
    v.addrs = {2, addrs};
    // Set while slots 0 and 1 are empty, to show that a later slot is still logged.
    v.log_locations.loc[2] = 5;
    std::string out = log_of([&] { orv_rm_vsm_info_t_log(ORV_LOG_INFO, 0, "V ", &v); });
    EXPECT_NE(out.find("V state                 3(active)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("V addrs[1]              "), std::string::npos);
    // The address lines stop at the list's size of 2.
    EXPECT_EQ(out.find("V addrs[2]"), std::string::npos);
    EXPECT_NE(out.find("V mgr_flags             0x11(no_auto_start-(unknown_flags 0x10))\n"), std::string::npos);
    EXPECT_NE(out.find("V log_locations[2]      "), std::string::npos);
    EXPECT_NE(out.find("V shelf_id              0\n"), std::string::npos); /* an empty shelf id */
    // The unit list was left empty, so its name must not appear.
    EXPECT_EQ(out.find("mgr_units"), std::string::npos);
}

TEST(RmTypesLog, RealmStateAndSizingColumns)
{
    orv_rm_realm_state_info_t rs;
    memset(&rs, 0, sizeof(rs));
    rs.realm_state = 2;
    rs.realm_state_flags = 3;
    std::string out = log_of([&] { orv_rm_realm_state_info_t_log(ORV_LOG_INFO, 0, "R ", &rs); });
    EXPECT_NE(out.find("R realm_state                             2(online)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("R realm_state_flags                       0x3(offline-paused-)\n"), std::string::npos);
    // The value is set off by two spaces after this long name, and shorter names such as
    // realm_state are padded to the same column.
    EXPECT_NE(out.find("R realm_volume_recovery_priority_default  0\n"), std::string::npos);
    EXPECT_NE(out.find("R realm_mc_heartbeat_failure_grace        "), std::string::npos) << out;

    orv_rm_realm_log_sizing_effective_t eff;
    memset(&eff, 0, sizeof(eff));
    eff.realm_log_sizing = 1;
    eff.realm_clientmode = 2;
    eff.sm_quota_log_ent_max = 42;
    out = log_of([&] { orv_rm_realm_log_sizing_effective_t_log(ORV_LOG_INFO, 0, "E ", &eff); });
    // This record has a narrower value column than the realm state, so the padding of one cannot
    // be reused for the other.
    EXPECT_NE(out.find("E realm_log_sizing                   1(4G)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("E realm_clientmode                   2(favor_df)\n"), std::string::npos);
    EXPECT_NE(out.find("E sm_quota_log_ent_max               42\n"), std::string::npos);
}

} // namespace
