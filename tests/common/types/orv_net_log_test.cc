/*
 * Checks how network addresses and subnets come out of the formatter and the logger, how interface
 * type names map to numbers and back, and what the old address forms log when they return an
 * error. Addresses are built by parsing text and the printed result is compared, so parser and
 * printers are exercised together. The fixture registers the printers before each test, which the
 * ~N, ~A and ~n conversions rely on, and puts null procedures in both slots afterwards.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_log_printers.h"
#include "common/orv_net_addr_marshall.h"
#include "common/orv_net_log.h"
#include "common/orv_net_text.h"
#include "tests/support/orv_test_log.h"

namespace {

class NetLog : public ::testing::Test {
protected:
    void SetUp() override { orv_net_log_register_printers(); }
    void TearDown() override
    {
        orv_log_printer_register(ORV_LOG_PRINTER_NET_ADDR, (orv_log_to_string_proc_t) nullptr);
        orv_log_printer_register(ORV_LOG_PRINTER_NET_SUBNET, (orv_log_to_string_proc_t) nullptr);
    }

    static orv_net_addr_t addr(const char *text, const char *port = nullptr, const char *scope = nullptr)
    {
        orv_net_addr_t a;
        // EXPECT is used because ASSERT needs a function that returns void; after a failed parse
        // the test goes on with whatever the address holds.
        EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, port, scope, &a));
        return a;
    }
};

TEST_F(NetLog, FormatterConversions)
{
    orv_net_addr_t v6 = addr("fe80::1", "3095", "2"), v4 = addr("10.1.2.3", "80"), none = {};
    orv_net_subnet_t s;
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("10.0.0.0/8", &s));
    char buf[256];
    // ~N prints an address with its port, ~A without it and ~n a subnet; a zeroed address gives
    // (invalid) and a null pointer (null).
    ASSERT_EQ(ORV_OK, orv_sprintf(buf, sizeof(buf), "~N|~A|~N|~A|~n|~N|~n", &v6, &v6, &v4, &v4, &s, &none,
                                  (const orv_net_subnet_t *)nullptr));
    EXPECT_STREQ("[fe80::1%2]:3095|fe80::1%2|10.1.2.3:80|10.1.2.3|10.0.0.0/8|(invalid)|(null)", buf);

    /* The longest address with scope and port fits the formatter's buffer. */
    orv_net_addr_t longest = addr("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "65535", "4294967295");
    // The text has 58 characters: 39 of address, 11 of percent sign and scope, 5 of port, and 3
    // for the brackets and the colon.
    ASSERT_EQ(ORV_OK, orv_sprintf(buf, sizeof(buf), "~N", &longest));
    EXPECT_STREQ("[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535", buf);
}

TEST_F(NetLog, LogLines)
{
    orv_test_log_capture cap;
    orv_net_addr_config_t cfg = {};
    cfg.ifc = 1;
    cfg.addr = addr("10.1.2.3", "80");
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("10.1.0.0/16", &cfg.subnet));
    orv_net_addr_config_a arr = {1, &cfg};
    // The array form spends its prefix on the heading, so the element lines carry none; the single
    // form puts its prefix directly before each field name.
    orv_net_addr_config_a_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "pfx", &arr);
    orv_net_addr_config_t_log(ORV_LOG_INFO, ORV_LOG_PRINTONLY, "ab", &cfg);
    /* Every value starts two columns past the longest field name. */
    EXPECT_EQ("pfx aliases\n"
              "ifc     1\n"
              "addr    10.1.2.3:80\n"
              "subnet  10.1.0.0/16\n"
              "abifc     1\n"
              "abaddr    10.1.2.3:80\n"
              "absubnet  10.1.0.0/16\n",
              cap.out());

    EXPECT_STREQ("primary", orv_net_ifc_type_to_string(1));
    EXPECT_STREQ("(invalid)", orv_net_ifc_type_to_string(3));
    orv_net_ifc_type_t t = 9;
    EXPECT_EQ(ORV_OK, orv_net_ifc_type_string_to_type("SeCondary", &t));
    EXPECT_EQ(2u, t);
    // A failed lookup overwrites the output with 0, so the 2 found before does not survive.
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_net_ifc_type_string_to_type("tertiary", &t));
    EXPECT_EQ(0u, t);
}

TEST_F(NetLog, OldFormFailuresAreLogged)
{
    orv_test_log_capture cap;
    orv_net_addr_v1_t a = {};
    a.addr.type = 2;
    orv_net_addr_v1_t_otw_t otw;
    EXPECT_EQ(2031u, orv_net_addr_v1_t_marshall(&a, otw));
    a.addr.type = 5;
    EXPECT_EQ(2031u, orv_net_addr_elem_v1_t_marshall(&a.addr, otw));
    ASSERT_EQ(2u, cap.syslog().size());
    EXPECT_EQ(ORV_LOG_ERR, cap.syslog()[0].prio);
    EXPECT_NE(std::string::npos, cap.syslog()[0].text.find("net: marshalled IPv6 orv_net_addr_v1_t to legacy otw"));
    EXPECT_NE(std::string::npos, cap.syslog()[1].text.find("net: marshalled orv_net_addr_elem_t with unknown type 5"));
}

} // namespace
