/* The realm exports parser: the rules language, recovery at the next
 * line, the limits, and the parsed rule set's operations. */
#include <string>

#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "rm/common/user/orv_rm_realm_exports.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rm_realm_exports_test {

// Feeds export rule texts to the parser and checks its status, its warning and error messages, and
// the rule set it builds. The fixture starts the runtime and the parser before each test and holds
// the one rule set, rex, that its helpers share. Its parse helper empties rex, runs the parser and
// gathers status and messages in a parsed_t, after which tests look rules up by volume name or in
// the default set. Pointers obtained from rex are good only until the next parse, which frees the
// set they point into.
struct parsed_t {
    orv_status_t st;
    std::string warn, err;
};

// Copies the message and then releases the parser's buffer, which needs the length the parser
// reported for it. A null buffer means there was no message and becomes an empty string, so tests
// can compare without a null check.
std::string take(char *buf, size_t len)
{
    std::string s = buf != nullptr ? buf : "";
    if (buf != nullptr)
        orv_free(buf, len, ORV_MEM_POOL_ID__ORV_MAIN);
    return s;
}

class RmRealmExports : public ::testing::Test {
protected:
    // Starts zeroed because parse frees the set before it fills it, and on the first call nothing
    // has been parsed yet.
    orv_rm_realm_exports_t rex = {};

    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_rm_realm_exports_init());
    }
    // Undoes SetUp in reverse: the rule set goes first, while the parser and the runtime are still
    // up. The set may already be empty after a failed parse, so freeing it again must do no harm.
    void TearDown() override
    {
        orv_rm_realm_exports_free(&rex);
        orv_rm_realm_exports_shutdown();
        orv_test_runtime_stop();
    }
    // The text goes in by pointer and length, so zero bytes inside it reach the parser. With
    // want_result false the parser gets no place for a result and only checks the text; rex then
    // stays empty because it was freed beforehand.
    parsed_t parse(const std::string &text, bool want_result = true)
    {
        orv_rm_realm_exports_free(&rex);
        char *warn = nullptr, *err = nullptr;
        size_t warn_len = 0, err_len = 0;
        parsed_t p;
        p.st = orv_rm_realm_exports_parse(text.data(), text.size(), &warn, &warn_len, &err, &err_len,
                                          want_result ? &rex : nullptr);
        p.warn = take(warn, warn_len);
        p.err = take(err, err_len);
        return p;
    }
    // Builds a lookup key from a leading 5 followed by the name, with the rest of the array zero.
    // The name must fit behind that first element. The result is null when the volume has no rules
    // of its own, without falling back to the default set.
    const orv_volume_df_export_set_t *volume(const std::string &name)
    {
        orv_volume_name_a key = {5};
        memcpy(key + 1, name.data(), name.size());
        return orv_rm_realm_exports_get_volume(&rex, key);
    }
};

// Expected when a text parses correctly but contains neither volume rules nor default rules. This
// is a warning only, so the status stays ORV_OK.
constexpr const char *no_rules =
    "Realm exports does not include any per-volume rules or realmwide default volume rules\n";

std::string subnet_text(const orv_net_subnet_t &s)
{
    char buf[80];
    orv_net_subnet_to_string(&s, buf, sizeof(buf));
    return buf;
}

// Covers no text at all, a comment without a final newline, and a mix of blank lines, tabs and
// both kinds of line end.
TEST_F(RmRealmExports, TextsWithoutRulesWarn)
{
    for (const char *text : {"", "# only a comment", "\n\n   \t\n# one\r\n#two\n"}) {
        SCOPED_TRACE(text);
        parsed_t p = parse(text);
        EXPECT_EQ(ORV_OK, p.st);
        EXPECT_EQ(no_rules, p.warn);
        EXPECT_EQ("", p.err);
        EXPECT_TRUE(orv_aatree_is_empty(&rex.rex_volumes));
        EXPECT_EQ(0u, rex.rex_default.vdes_exports.size);
    }
}

// One text mixes three volumes with a default rule. The two rules for "/vol1" stand on separate
// lines, with others between them, and must still end up in one set in the order of the text.
TEST_F(RmRealmExports, RulesOfVolumesAndTheDefault)
{
    parsed_t p = parse("# exports\n"
                       "volume \"/vol1\" 10.1.0.0/16 readwrite\n"
                       "volume * * deny   # everyone else\r\n"
                       "volume \"/vol2\" 10.2.3.4 readonly maproot=0:0\n"
                       "\n"
                       "volume \"/vol1\" * readonly mapall=1000:100\n"
                       "volume \"/vol3\" 10.3.0.0/16 readwrite maproot=0:0"); /* no final newline */
    ASSERT_EQ(ORV_OK, p.st) << p.err;
    EXPECT_EQ("", p.warn);
    EXPECT_EQ(3u, orv_aatree_nelem(&rex.rex_volumes));

    const orv_volume_df_export_set_t *v1 = volume("/vol1");
    ASSERT_NE(nullptr, v1);
    ASSERT_EQ(2u, v1->vdes_exports.size);
    const orv_volume_df_export_t &a = v1->vdes_exports.data[0];
    EXPECT_EQ("10.1.0.0/16", subnet_text(a.vde_subnet));
    EXPECT_EQ(ORV_VOLUME_DF_EXPORT_PERM_READWRITE, a.vde_perm);
    // This line gave no id mapping, so the expected values are the defaults: root is mapped to
    // 65534:65534.
    EXPECT_EQ(ORV_VOLUME_DF_EXPORT_IDMAP_MAPROOT_UIDGID, a.vde_idmap_type);
    EXPECT_EQ(65534u, a.vde_idmap_uid);
    EXPECT_EQ(65534u, a.vde_idmap_gid);
    const orv_volume_df_export_t &b = v1->vdes_exports.data[1];
    // A * in place of the subnet is stored as an address type of 0.
    EXPECT_EQ(0u, b.vde_subnet.type);
    EXPECT_EQ(ORV_VOLUME_DF_EXPORT_PERM_READONLY, b.vde_perm);
    EXPECT_EQ(ORV_VOLUME_DF_EXPORT_IDMAP_MAPALL_UIDGID, b.vde_idmap_type);
    EXPECT_EQ(1000u, b.vde_idmap_uid);
    EXPECT_EQ(100u, b.vde_idmap_gid);

    const orv_volume_df_export_set_t *v2 = volume("/vol2");
    ASSERT_NE(nullptr, v2);
    ASSERT_EQ(1u, v2->vdes_exports.size);
    EXPECT_EQ(ORV_VOLUME_DF_EXPORT_IDMAP_MAPROOT_UIDGID, v2->vdes_exports.data[0].vde_idmap_type);
    EXPECT_EQ(0u, v2->vdes_exports.data[0].vde_idmap_uid);
    EXPECT_EQ(0u, v2->vdes_exports.data[0].vde_idmap_gid);
    ASSERT_NE(nullptr, volume("/vol3"));

    ASSERT_EQ(1u, rex.rex_default.vdes_exports.size);
    EXPECT_EQ(ORV_VOLUME_DF_EXPORT_PERM_DENY, rex.rex_default.vdes_exports.data[0].vde_perm);
    orv_volume_name_a other = {5, '/', 'x'};
    // "/x" has no rules, so the volume lookup finds nothing while the general lookup below returns
    // the default set. A volume with its own rules gets those instead.
    EXPECT_EQ(nullptr, orv_rm_realm_exports_get_volume(&rex, other));
    EXPECT_EQ(&rex.rex_default, orv_rm_realm_exports_get(&rex, other));
    orv_volume_name_a vol2 = {5, '/', 'v', 'o', 'l', '2'};
    EXPECT_EQ(v2, orv_rm_realm_exports_get(&rex, vol2));

    orv_test_log_capture log;
    orv_rm_realm_exports_log(ORV_LOG_INFO, 0, "x: ", &rex);
    // One line is logged per rule: two for "/vol1", one each for "/vol2" and "/vol3", and one for
    // the default, which comes last at index 4.
    ASSERT_EQ(5u, log.syslog().size());
    EXPECT_NE(std::string::npos, log.syslog()[0].text.find("x: volume \"/vol1\"  10.1.0.0/16 3(readwrite) maproot=65534:65534"));
    EXPECT_NE(std::string::npos, log.syslog()[4].text.find("x: volume *  * 1(deny)"));

    /* Checking only gives the same answer and keeps nothing. */
    EXPECT_EQ(ORV_OK, parse("volume \"/v\" * readonly\n", false).st);
    EXPECT_TRUE(orv_aatree_is_empty(&rex.rex_volumes));
}

TEST_F(RmRealmExports, ErrorsAreReportedPerLineAndTheRestIsParsed)
{
    parsed_t p = parse("volume \"/vol1\" 10.1.0.0/16 readwrite\n"
                       "volume \"/vol1\" readwrite 10.1.0.0/16\n"
                       "volume \"/vol2\" * readonly\n"
                       "readonly\n"
                       "volume \"/vol3\" * readonly\rmaproot=0:0\n"
                       "volume \"/vol4\" * readonly maproot 0:0 junk junk\n"
                       "volume \"/vol5\" * readonly\n");
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("line 2: syntax error\nline 4: syntax error\nline 5: syntax error\nline 6: syntax error\n", p.err);
    /* The set is freed on failure. */
    EXPECT_TRUE(orv_aatree_is_empty(&rex.rex_volumes));
    EXPECT_EQ(nullptr, rex.rex_default.vdes_exports.data);
}

// Each row gives a text, its status and the start of its error message. The largest id is
// 4294967295: it passes as the uid in the third row, while 4294967296 is refused as the gid. A
// leading zero, as in 01, is not accepted as a number.
TEST_F(RmRealmExports, NumbersNamesAndLimits)
{
    const struct {
        const char *text;
        orv_status_t st;
        const char *err;
    } rows[] = {
        {"volume \"/v\" * readonly maproot=0:0\n", ORV_OK, ""},
        {"volume \"/v\" * readonly maproot=01:0\n", ORV_E_PARSE,
         "Line 1: Cannot parse \"01\" as a number: 0x24 "},
        {"\nvolume \"/v\" * readonly mapall=4294967295:4294967296\n", ORV_E_PARSE,
         "line 2: gid exceeds maximum allowed value\n"},
        {"volume \"/v\" * readonly mapall=4294967296:0\n", ORV_E_PARSE, "line 1: uid exceeds maximum allowed value\n"},
        {"volume \"/v\" * readonly mapall=99999999999999999999999:0\n", ORV_E_PARSE,
         "line 1: uid exceeds maximum allowed value\n"},
        {"volume \"\" * readonly\n", ORV_E_PARSE, "Line 1: \"\" is not a valid volume name\n"},
        {"volume \"/v\" 10.0.0.0/40 readonly\n", ORV_E_INVAL, "Line 1: Cannot parse \"10.0.0.0/40\" as a subnet: "},
        {"volume \"/v\" 300.0.0.0 readonly\nvolume \"/v\" * readonly maproot=01:0\n", ORV_E_INVAL,
         "Line 1: Cannot parse \"300.0.0.0\" as a subnet: "},
        {"volume \"/v\" * readonly\0\n", ORV_OK, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        parsed_t p = parse(r.text);
        EXPECT_EQ(r.st, p.st);
        // Only the beginning is compared, because some messages go on with further detail. An
        // empty expectation matches at position 0 of any text, hence the separate check below.
        EXPECT_EQ(0u, p.err.find(r.err)) << p.err;
        if (*r.err == '\0') {
            EXPECT_EQ("", p.err);
        }
    }
    /* A zero byte inside a line is left out. */
    EXPECT_EQ(ORV_OK, parse(std::string("volume \"/v\" * read\0only\n", 25)).st);
    ASSERT_NE(nullptr, volume("/v"));

    // The longest accepted name has 1022 bytes including the slash. One more byte makes it fail,
    // and the message quotes the whole name.
    std::string name(1022, 'n');
    name[0] = '/';
    EXPECT_EQ(ORV_OK, parse("volume \"" + name + "\" * readonly\n").st);
    EXPECT_NE(nullptr, volume(name));
    name += 'n';
    parsed_t p = parse("\nvolume \"" + name + "\" * readonly\n");
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("Line 2: volume name \"" + name + "\" is too long\n", p.err);
}

// The limit applies to each set separately. The loop alternates between "/v" and the default, so
// 256 lines fill both to exactly 128, and the two lines added later, 257 and 258, are each
// refused.
TEST_F(RmRealmExports, AtMost128RulesAVolume)
{
    std::string text;
    for (int i = 0; i < 128; i++)
        text += "volume \"/v\" 10.0.0." + std::to_string(i) + " readonly\nvolume * 10.1.0." + std::to_string(i) +
                " deny\n";
    parsed_t p = parse(text);
    ASSERT_EQ(ORV_OK, p.st) << p.err;
    ASSERT_EQ(128u, volume("/v")->vdes_exports.size);
    // The last rule added has the last index, and a lone address is stored as a /32 subnet.
    EXPECT_EQ("10.0.0.127/32", subnet_text(volume("/v")->vdes_exports.data[127].vde_subnet));
    EXPECT_EQ(128u, rex.rex_default.vdes_exports.size);

    p = parse(text + "volume \"/v\" * readonly\nvolume * * deny\n");
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("Line 257: too many exports for volume \"/v\"\nLine 258: too many exports for volume *\n", p.err);

    /* Sets of every size are trimmed to their count (ASan checks the frees). */
    for (int n : {1, 2, 3, 127}) {
        std::string some;
        for (int i = 0; i < n; i++)
            some += "volume \"/v\" 10.0.0." + std::to_string(i) + " readonly\n";
        ASSERT_EQ(ORV_OK, parse(some).st);
        EXPECT_EQ((orv_uint32_t)n, volume("/v")->vdes_exports.size);
    }
}

// Every line, even a blank one or a comment, takes room on the parser's stack. The limit lies
// somewhere between the 100000 blank lines accepted at the end of this test and the 500000 refused
// here.
TEST_F(RmRealmExports, TheStackLimit)
{
    parsed_t p = parse(std::string(500000, '\n'));
    EXPECT_EQ(ORV_E_PARSE, p.st);
    // Matching only the start of the message leaves the last digits of the line number open.
    EXPECT_EQ(0u, p.err.find("line 5000"));
    EXPECT_NE(std::string::npos, p.err.find(": yacc stack overflow\n"));

    /* Rules on the way are freed again. */
    std::string rules;
    for (int i = 0; i < 100; i++)
        rules += "volume \"/v" + std::to_string(i) + "\" * deny\n";
    for (int i = 0; i < 500000; i++)
        rules += "# comment\n";
    // The 100 rules are already built when the comment lines exhaust the stack, so this checks
    // that a late failure also empties the set.
    p = parse(rules);
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_NE(std::string::npos, p.err.find("yacc stack overflow\n"));
    EXPECT_TRUE(orv_aatree_is_empty(&rex.rex_volumes));

    p = parse(std::string(100000, '\n') + "volume * * deny");
    EXPECT_EQ(ORV_OK, p.st) << p.err;
    EXPECT_EQ(1u, rex.rex_default.vdes_exports.size);
}

} // namespace orv_rm_realm_exports_test
