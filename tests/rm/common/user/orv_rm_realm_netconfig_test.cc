/* The realm network-configuration parser: the language, its messages,
 * the stack limit, and the result record. */
#include <string>

#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "rm/common/user/orv_rm_realm_netconfig.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rm_realm_netconfig_test {

// Feeds network configuration texts to the parser and checks the status, the error text and the
// resulting list of subnets with their netmask, routers and ranges. The fixture starts the runtime
// and then the parser for each test. Its parse helper returns everything in a parsed_t and also
// records the configuration in results, from which TearDown frees it. Tests can therefore read a
// returned configuration until they end and must not free it themselves.
struct parsed_t {
    orv_status_t st;
    std::string err;
    orv_realm_netconfig_t config;
};

class RmRealmNetconfig : public ::testing::Test {
protected:
    std::vector<orv_realm_netconfig_t> results;

    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_rm_realm_netconfig_init());
    }
    // The configurations are freed before the parser and the runtime go down, the reverse of the
    // order in SetUp.
    void TearDown() override
    {
        for (auto &r : results)
            orv_realm_netconfig_t_free(&r);
        orv_rm_realm_netconfig_shutdown();
        orv_test_runtime_stop();
    }
    // Runs the parser and frees its error text after copying it. No text in these tests may
    // produce a warning, so warn must stay null. With want_result false the parser gets no result
    // pointer and only checks the text.
    parsed_t parse(const std::string &text, bool want_result = true)
    {
        parsed_t p = {};
        char *warn = nullptr, *err = nullptr;
        size_t warn_len = 0, err_len = 0;
        // The pattern makes an untouched result visible: the zero counts that tests expect after a
        // failure hold only if the parser cleared the record itself.
        memset(&p.config, 0xa5, sizeof(p.config));
        p.st = orv_rm_realm_netconfig_parse(text.data(), text.size(), &warn, &warn_len, &err, &err_len,
                                            want_result ? &p.config : nullptr);
        EXPECT_EQ(nullptr, warn);
        if (err != nullptr) {
            p.err = err;
            orv_free(err, err_len, ORV_MEM_POOL_ID__ORV_MAIN);
        }
        if (want_result)
            results.push_back(p.config);
        else
            memset(&p.config, 0, sizeof(p.config));
        return p;
    }
};

std::string addr_text(const orv_net_addr_t &a)
{
    char buf[ORV_NET_ADDR_STRING_SIZE];
    orv_net_addr_to_string(&a, buf, sizeof(buf), ORV_FALSE);
    return buf;
}

// The last text consists only of an ipaliases block. Its contents are skipped without being
// parsed, nested braces included, and it adds no entry.
TEST_F(RmRealmNetconfig, EmptyAndBlankTextsAreEmptyConfigurations)
{
    for (const char *text : {"", " \t\n\n  ", "ipaliases { anything { at } all }\n"}) {
        SCOPED_TRACE(text);
        parsed_t p = parse(text);
        EXPECT_EQ(ORV_OK, p.st);
        EXPECT_EQ("", p.err);
        EXPECT_EQ(0u, p.config.nc_sets.size);
        EXPECT_EQ(nullptr, p.config.nc_sets.data);
    }
}

// The three blocks cover the two ways of writing lists. Without braces, routers takes addresses up
// to the next keyword and ipranges takes a single range. With braces, either may be empty and
// ipranges may hold several, with or without spaces around the dash.
TEST_F(RmRealmNetconfig, OneBlockWithEveryOption)
{
    parsed_t p = parse("10.1.0.0/16 {\n"
                       "  netmask 255.255.0.0\n"
                       "  routers 10.1.0.1 10.1.0.2\n"
                       "  ipranges 10.1.1.0 - 10.1.1.99\n"
                       "}\n"
                       "10.2.0.0/16 { netmask 255.255.255.0 netmask 255.255.0.0 routers { } ipranges { }\n"
                       "  ipaliases { 1.2.3.4 { nested } } }\n"
                       "10.3.0.0/16 { netmask 255.0.0.0 ipranges { 10.3.0.1-10.3.0.2 10.3.0.5 - 10.3.0.9 } "
                       "routers { 10.3.0.254 } }");
    ASSERT_EQ(ORV_OK, p.st) << p.err;
    ASSERT_EQ(3u, p.config.nc_sets.size);
    const orv_realm_netconfig_one_t *e = p.config.nc_sets.data;
    EXPECT_EQ("255.255.0.0", addr_text(e[0].nco_netmask));
    ASSERT_EQ(2u, e[0].nco_routers.size);
    EXPECT_EQ("10.1.0.1", addr_text(e[0].nco_routers.data[0]));
    EXPECT_EQ("10.1.0.2", addr_text(e[0].nco_routers.data[1]));
    ASSERT_EQ(1u, e[0].nco_ranges.size);
    EXPECT_EQ("10.1.1.0", addr_text(e[0].nco_ranges.data[0].addr1));
    EXPECT_EQ("10.1.1.99", addr_text(e[0].nco_ranges.data[0].addr2));
    /* The second netmask wins; empty braces give empty arrays. */
    EXPECT_EQ("255.255.0.0", addr_text(e[1].nco_netmask));
    EXPECT_EQ(0u, e[1].nco_routers.size);
    EXPECT_EQ(0u, e[1].nco_ranges.size);
    ASSERT_EQ(2u, e[2].nco_ranges.size);
    EXPECT_EQ("10.3.0.1", addr_text(e[2].nco_ranges.data[0].addr1));
    EXPECT_EQ("10.3.0.9", addr_text(e[2].nco_ranges.data[1].addr2));
    ASSERT_EQ(1u, e[2].nco_routers.size);
    orv_net_subnet_t s;
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("10.3.0.0/16", &s));
    // The comparison covers every byte of the record, so the parser must produce exactly what the
    // text conversion gives, including any bytes not used by an IPv4 subnet.
    EXPECT_EQ(0, memcmp(&s, &e[2].nco_subnet, sizeof(s)));

    /* Only checking: the same answer without a result. */
    EXPECT_EQ(ORV_OK, parse("10.1.0.0/16 { netmask 255.255.0.0 }", false).st);
}

// The first and third blocks lack a netmask and each gets its own message, so checking goes on
// after the first failure. The valid second block is not returned either: one bad block means an
// empty result.
TEST_F(RmRealmNetconfig, BlocksWithoutANetmaskAreEachReported)
{
    parsed_t p = parse("10.1.0.0/16 { routers 10.1.0.1 }\n10.2.0.0/16 { netmask 255.255.0.0 }\n10.3.0.0/16 { }\n");
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("Subnet 10.1.0.0/16 is missing a netmask\nSubnet 10.3.0.0/16 is missing a netmask\n", p.err);
    EXPECT_EQ(0u, p.config.nc_sets.size);
}

// An address with the right form but an impossible value gives ORV_E_INVAL and its own message
// instead of a syntax error. Parsing continues after it, so both bad values are reported in one
// run.
TEST_F(RmRealmNetconfig, RefusedSubnetsAndAddressesKeepTheirStatus)
{
    parsed_t p = parse("10.0.0.0/33 { netmask 255.255.0.0 }\n10.1.0.0/16 { netmask 300.1.1.1 }\n");
    EXPECT_EQ(ORV_E_INVAL, p.st);
    EXPECT_NE(std::string::npos, p.err.find("Cannot parse \"10.0.0.0/33\" as a subnet: "));
    EXPECT_NE(std::string::npos, p.err.find("Cannot parse \"300.1.1.1\" as a network address: "));
    EXPECT_EQ(std::string::npos, p.err.find("syntax error"));
    EXPECT_EQ(0u, p.config.nc_sets.size);
    /* A missing netmask after a refused subnet: the first failure stays. */
    EXPECT_EQ(ORV_E_INVAL, parse("10.0.0.0/99 { }").st);
}

TEST_F(RmRealmNetconfig, SyntaxErrors)
{
    const char *rows[] = {
        "10.1.0.0/16 { NETMASK 255.255.0.0 }",
        "10.1.0.0/16 {\r\n netmask 255.255.0.0\r\n}\r\n",
        "10.1.0.0/16 { netmask 255.255.0.0 ipranges 10.1.1.1 - 10.1.1.2 10.1.2.1 - 10.1.2.2 }",
        "10.1.0.0/16 { netmask 255.255.0.0 ipranges }",
        "10.1.0.0/16 { netmask }",
        "10.1.0.0/16 netmask 255.255.0.0",
        "10.1.0.0 { netmask 255.255.0.0 }",
        "10.1.0.0/16 { netmask 255.255.0.0 } }",
        "10.1.0.0/16 { netmask 255.255.0.0",
        "10.1.0.0/16 { netmask 255.255.0.0 routers 10.1.0.1 - 10.1.0.2 }",
        "10.1.0.0/16 { netmask 255.255.0 }",
        "netmasks",
        "10.1.0.0/16 { netmask 255.255.0.0 }\n\0",
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        // Building the string from a C string stops at the first zero byte, so the one in the last
        // row is lost here and has to be added again below.
        std::string text = rows[i];
        if (i + 1 == sizeof(rows) / sizeof(rows[0]))
            text.push_back('\0'); /* a zero byte is a character: the length decides */
        SCOPED_TRACE(text);
        parsed_t p = parse(text);
        EXPECT_EQ(ORV_E_PARSE, p.st);
        EXPECT_EQ("syntax error\n", p.err);
        EXPECT_EQ(0u, p.config.nc_sets.size);
    }
    /* Carriage returns inside an ipaliases block are skipped like the rest. */
    EXPECT_EQ(ORV_OK, parse("ipaliases {\r\n x\r\n}\n10.1.0.0/16 { netmask 255.255.0.0 }").st);
}

TEST_F(RmRealmNetconfig, AnUnbalancedIpaliasesBrace)
{
    parsed_t p = parse("ipaliases }\n");
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("Unexpected close brace following \"ipaliases\"\n", p.err);
    /* The next parse starts afresh, whatever this one left. */
    EXPECT_EQ(ORV_OK, parse("10.1.0.0/16 { netmask 255.255.0.0 }").st);
    // This text ends while the ipaliases brace is still open. The parse after it must not start
    // out skipping text, or counting from that open brace.
    EXPECT_EQ(ORV_E_PARSE, parse("10.1.0.0/16 { netmask 255.255.0.0 ipaliases { ").st);
    EXPECT_EQ(ORV_OK, parse("10.1.0.0/16 { netmask 255.255.0.0 }").st);
}

// Both a long run of blocks and a long router list inside one block fill the parser's stack. In
// each case the overflow must be the only message, with no syntax error added.
TEST_F(RmRealmNetconfig, TheStackLimit)
{
    std::string blocks;
    for (int i = 0; i < 500000; i++)
        blocks += "1.1.1.1/32{netmask 1.1.1.1}";
    parsed_t p = parse(blocks);
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("yacc stack overflow\n", p.err);

    std::string routers = "10.1.0.0/16 { netmask 255.255.0.0 routers";
    for (int i = 0; i < 500000; i++)
        routers += " 1.1.1.1";
    p = parse(routers + " }");
    EXPECT_EQ(ORV_E_PARSE, p.st);
    EXPECT_EQ("yacc stack overflow\n", p.err);

    /* Well below the limit a long list parses (arrays hold at most 965
     * entries and 100 routers). */
    std::string fine;
    // All 900 blocks name the same subnet and are still counted separately: repeated subnets are
    // neither merged nor refused.
    for (int i = 0; i < 900; i++)
        fine += "1.1.1.1/32 { netmask 255.255.255.255 routers 1.1.1.1 1.1.1.2 }\n";
    p = parse(fine);
    EXPECT_EQ(ORV_OK, p.st) << p.err;
    EXPECT_EQ(900u, p.config.nc_sets.size);
}

} // namespace orv_rm_realm_netconfig_test
