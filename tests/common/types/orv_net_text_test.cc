/*
 * Checks the conversions between text and binary for IPv4 and IPv6 addresses, ports, scopes,
 * subnets and plain numbers. Most tests are tables: a text is parsed, printed again and compared
 * with the one canonical spelling, or it must be refused with ORV_E_INVAL. The helpers parse and
 * print chain the two directions, so a wrong result can come from either side;
 * ParsedValuesAndScopes looks at the binary fields directly to tell them apart.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_net_text.h"

namespace {

orv_net_addr_t parse(const char *text, const char *port = nullptr, const char *scope = nullptr)
{
    orv_net_addr_t a;
    EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, port, scope, &a)) << text;
    return a;
}

// The buffer starts full of x, so a missing terminator would show as trailing x characters. The
// size must lie between 1 and 64: with 0 nothing is written and the returned string would be read
// from an unterminated buffer.
std::string print(const orv_net_addr_t *a, bool port, orv_uint32_t size = 64)
{
    char buf[64];
    memset(buf, 'x', sizeof(buf));
    orv_net_addr_to_string(a, buf, size, port);
    return buf;
}

// Formats just the 16 address bytes, so a port or scope in the parsed value plays no part.
std::string ipv6_text(const char *parsed)
{
    orv_net_addr_t a = parse(parsed);
    char text[ORV_NET_IPV6_TEXT_SIZE];
    orv_net_ipv6_text_format(a.u.ipv6.addr.addr, text);
    return text;
}

TEST(NetText, Ipv6ZeroCompression)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6"},
        {"1:0:3:0:0:7:8:9", "1:0:3::7:8:9"},
        {"1:0:0:4:0:0:8:9", "1::4:0:0:8:9"}, /* equal runs: the first wins */
        {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"}, /* a single zero group too */
        {"0:0:0:0:0:0:0:0", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7::"},
        {"::ffff:1.2.3.4", "::ffff:102:304"},
        {"ABCD:EF01:0023:4567:89ab:cdef:0:1", "abcd:ef01:23:4567:89ab:cdef::1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    // The helper returns a std::string, so this compares contents and not pointers.
    for (auto &c : cases)
        EXPECT_EQ(c.out, ipv6_text(c.in)) << c.in;
}

TEST(NetText, AddressStrings)
{
    // A null port prints as 0. The scope may come from its own argument or from a percent suffix
    // in the address, and it is printed inside the brackets, before the port.
    struct {
        const char *addr, *port, *scope;
        const char *with_port, *without_port;
    } cases[] = {
        {"10.1.2.3", "80", nullptr, "10.1.2.3:80", "10.1.2.3"},
        {"0.0.0.0", nullptr, nullptr, "0.0.0.0:0", "0.0.0.0"},
        {"255.255.255.255", "65535", nullptr, "255.255.255.255:65535", "255.255.255.255"},
        {"fe80::1", "3095", "2", "[fe80::1%2]:3095", "fe80::1%2"},
        {"fe80::1%4294967295", "1", nullptr, "[fe80::1%4294967295]:1", "fe80::1%4294967295"},
        {"::", nullptr, nullptr, "[::]:0", "::"},
    };
    for (auto &c : cases) {
        orv_net_addr_t a = parse(c.addr, c.port, c.scope);
        EXPECT_EQ(c.with_port, print(&a, true)) << c.addr;
        EXPECT_EQ(c.without_port, print(&a, false)) << c.addr;
    }

    orv_net_addr_t a = {};
    EXPECT_EQ("(null)", print(nullptr, true));
    EXPECT_EQ("(invalid)", print(&a, true));
    // Type 0 counts as unset and prints (invalid); a nonzero type that is neither IPv4 nor IPv6
    // gets its own text.
    a.type = 3;
    EXPECT_EQ("(unknown netaddr)", print(&a, false));
}

TEST(NetText, AddressStringIsCutAndTerminated)
{
    orv_net_addr_t a = parse("fe80::1", "3095", "2");
    // The size includes the terminator: 6 leaves five characters, 1 leaves an empty string, and 0
    // must not write a single byte.
    EXPECT_EQ("[fe80", print(&a, true, 6));
    EXPECT_EQ("", print(&a, true, 1));
    char untouched = 'x';
    orv_net_addr_to_string(&a, &untouched, 0, ORV_TRUE);
    EXPECT_EQ('x', untouched);
}

TEST(NetText, ParseFailures)
{
    const char *bad[] = {
        "1.2.3", "01.2.3.4", "00.1.2.3", "256.1.1.1", "1..2.3", "1.2.3.4.", ".1.2.3.4", " 1.2.3.4", "1.2.3.4 ",
        "1.2.3.-4", "1.2.3.4%1", "", "a.b.c.d", "1.2.3.4/8",
        "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", ":::", ":1::2", "1::2:", ":1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8:", "::1.2.3", "::1.2.3.4.5", "::01.2.3.4", "::256.1.1.1", "1.2.3.4::", "::1.2.3.4:5",
        "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:6:7:8::", "g::1", "fe80::1%01", "fe80::1%", "fe80::1%x",
        "fe80::1%4294967296", "1:2:3:4:5:6:1.2.3.4::",
    };
    for (const char *text : bad) {
        orv_net_addr_t a;
        EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_addr(text, nullptr, nullptr, &a)) << text;
    }

    orv_net_addr_t a;
    EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_addr(nullptr, nullptr, nullptr, &a));
    EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_addr("1.2.3.4", nullptr, nullptr, nullptr));
    // An empty port is an error, unlike a null one, which means port 0; the same split between
    // empty and null holds for the scope below.
    for (const char *port : {"080", "65536", "", "8x", "-1"})
        EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_addr("1.2.3.4", port, nullptr, &a)) << port;
    EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_addr("fe80::1", nullptr, "", &a));
    EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_addr("fe80::1", nullptr, "07", &a));
}

TEST(NetText, ParsedValuesAndScopes)
{
    orv_net_addr_t a = parse("10.1.2.3", "8080");
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, a.type);
    const orv_uint8_t v4[] = {10, 1, 2, 3};
    EXPECT_EQ(0, memcmp(&a.u.ipv4.addr, v4, 4));
    // The port field holds the number in swapped byte order, and so does the scope id below;
    // comparing with a plain 8080 would fail on a little-endian host.
    EXPECT_EQ(orv_net_swap16(8080), a.u.ipv4.port);

    orv_net_addr_t m1 = parse("::ffff:1.2.3.4"), m2 = parse("0:0:0:0:0:ffff:1.2.3.4");
    // Comparing the whole structure includes bytes that hold no address, so the parser has to
    // leave them equal for both spellings.
    EXPECT_EQ(0, memcmp(&m1, &m2, sizeof(m1)));
    const orv_uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(m1.u.ipv6.addr.addr, mapped, 16));

    // A scope argument wins over the suffix: 9 replaces 7. With neither given, the scope id is 0.
    EXPECT_EQ(orv_net_swap32(9), parse("fe80::1%7", nullptr, "9").u.ipv6.scope_id);
    EXPECT_EQ(orv_net_swap32(7), parse("fe80::1%7").u.ipv6.scope_id);
    EXPECT_EQ(0u, parse("fe80::1").u.ipv6.scope_id);
    EXPECT_EQ(orv_net_swap32(5), parse("fe80::1", nullptr, "5").u.ipv6.scope_id);
}

TEST(NetText, PrintParseRoundTrip)
{
    const char *texts[] = {"1.2.3.4:1", "[::1]:2049", "[fe80::1%2]:3095", "[2001:db8::8:800:200c:417a]:0",
                           "[1::]:65535", "[::ffff:a00:1]:7"};
    for (const char *text : texts) {
        std::string s = text, addr, port;
        // The last colon separates the port, since an IPv6 address has colons of its own. For
        // [::1]:2049 it sits at index 5, so the address is the 3 characters from index 1, without
        // the brackets. A scope suffix stays in the address text and is parsed from there.
        size_t colon = s.rfind(':');
        addr = s.substr(s[0] == '[' ? 1 : 0, colon - (s[0] == '[' ? 2 : 0));
        port = s.substr(colon + 1);
        orv_net_addr_t a = parse(addr.c_str(), port.c_str());
        EXPECT_EQ(text, print(&a, true));
    }
}

TEST(NetText, AddrToText)
{
    char addr_text[ORV_NET_IPV6_TEXT_SIZE], port_text[ORV_NET_PORT_TEXT_SIZE], scope_text[ORV_NET_SCOPE_TEXT_SIZE];
    orv_net_addr_t a = parse("10.0.0.1", "65535");
    ASSERT_EQ(ORV_OK, orv_net_addr_to_text(&a, addr_text, port_text, scope_text));
    EXPECT_STREQ("10.0.0.1", addr_text);
    EXPECT_STREQ("65535", port_text);

    /* The longest scope and its terminator fit the scope buffer. */
    a = parse("fe80::1", "1", "4294967295");
    ASSERT_EQ(ORV_OK, orv_net_addr_to_text(&a, addr_text, port_text, scope_text));
    EXPECT_STREQ("fe80::1", addr_text);
    EXPECT_STREQ("1", port_text);
    EXPECT_STREQ("4294967295", scope_text);
    // The port and scope buffers are optional and may be null.
    EXPECT_EQ(ORV_OK, orv_net_addr_to_text(&a, addr_text, nullptr, nullptr));

    a.type = 0;
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_to_text(&a, addr_text, port_text, scope_text));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_to_text(nullptr, addr_text, nullptr, nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_to_text(&a, nullptr, nullptr, nullptr));
}

TEST(NetText, Subnets)
{
    struct {
        const char *text;
        orv_status_t status;
        /* Rows that fail to parse stop at the status. */
        orv_net_addr_type_t type = 0;
        // The default values let a refused row give just its text and status.
        unsigned length = 0;
        const char *printed = nullptr;
    } cases[] = {
        {"10.0.0.0/8", ORV_OK, 1, 8, "10.0.0.0/8"},
        {"10.0.0.0", ORV_OK, 1, 32, "10.0.0.0/32"},
        {"10.1.2.3/0", ORV_OK, 1, 0, "10.1.2.3/0"}, /* not masked */
        {"fe80::1%3/64", ORV_OK, 2, 64, "fe80::1/64"},
        {"::", ORV_OK, 2, 128, "::/128"},
        {"::/128", ORV_OK, 2, 128, "::/128"},
        {"/8", ORV_E_INVAL},
        {"10.0.0.0/", ORV_E_INVAL},
        {"10.0.0.0/33", ORV_E_INVAL},
        {"::/129", ORV_E_INVAL},
        {"10.0.0.0/08", ORV_E_INVAL},
        {"10.0.0.0/8/8", ORV_E_INVAL},
        {"10.0.0/8", ORV_E_INVAL},
        {"", ORV_E_INVAL},
    };
    for (auto &c : cases) {
        orv_net_subnet_t s;
        // ASSERT ends the test on a wrong status, because the checks below read a subnet that a
        // failed parse may not have filled.
        ASSERT_EQ(c.status, orv_net_text_to_subnet(c.text, &s)) << c.text;
        if (c.status != ORV_OK)
            continue;
        EXPECT_EQ(c.type, s.type);
        char buf[64];
        orv_net_subnet_to_string(&s, buf, sizeof(buf));
        EXPECT_STREQ(c.printed, buf);
        // The type decides which union arm holds the length.
        EXPECT_EQ(c.length, c.type == 1 ? s.u.ipv4.length : s.u.ipv6.length);
    }
    EXPECT_EQ(ORV_E_INVAL, orv_net_text_to_subnet("10.0.0.0/8", nullptr));

    char buf[64];
    orv_net_subnet_to_string(nullptr, buf, sizeof(buf));
    EXPECT_STREQ("(null)", buf);
    orv_net_subnet_t s = {};
    orv_net_subnet_to_string(&s, buf, sizeof(buf));
    EXPECT_STREQ("(invalid)", buf);
    s.type = 9;
    orv_net_subnet_to_string(&s, buf, sizeof(buf));
    EXPECT_STREQ("(unknown subnet type)", buf);
    // Three bytes hold two digits and the terminator, so 255 is cut to 25.
    orv_net_prefix_length_t_to_string(255, buf, 3);
    EXPECT_STREQ("25", buf);
}

TEST(NetText, Numbers)
{
    orv_uint32_t v;
    EXPECT_EQ(ORV_OK, orv_net_decimal_text_to_num("0", 5, &v));
    EXPECT_EQ(0u, v);
    // The limit is inclusive. One more, 4294967296, would wrap to 0 in 32 bits, and the
    // twenty-digit number would not fit 64 bits either, so overflow has to be noticed while the
    // digits are read.
    EXPECT_EQ(ORV_OK, orv_net_decimal_text_to_num("4294967295", 0xFFFFFFFFu, &v));
    EXPECT_EQ(0xFFFFFFFFu, v);
    for (const char *bad : {"", "00", "01", "4294967296", "99999999999999999999", "1a"})
        EXPECT_EQ(ORV_E_INVAL, orv_net_decimal_text_to_num(bad, 0xFFFFFFFFu, &v)) << bad;
    EXPECT_EQ(ORV_E_INVAL, orv_net_decimal_text_to_num("6", 5, &v));
    EXPECT_EQ(ORV_E_INVAL, orv_net_decimal_text_to_num(nullptr, 5, &v));

    // Hex text covers one byte: one or two digits in either case, without a 0x prefix. The text
    // 100 would be 256 and is refused.
    EXPECT_EQ(ORV_OK, orv_net_hex_text_to_num("fF", &v));
    EXPECT_EQ(255u, v);
    EXPECT_EQ(ORV_OK, orv_net_hex_text_to_num("7", &v));
    EXPECT_EQ(7u, v);
    for (const char *bad : {"", "100", "g", "0x"})
        EXPECT_EQ(ORV_E_INVAL, orv_net_hex_text_to_num(bad, &v)) << bad;
}

} // namespace
