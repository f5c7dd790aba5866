/*
 * Tests the codec of the old address form by comparing encoded bytes with hand-written ones and
 * decoding them back. The tests share one builder for an IPv4 record and pass its result through
 * the address, bare element and configuration codecs. Buffers and records are often filled with
 * 0xEE before a call, so a byte the codec should have cleared, or should not have touched, shows
 * up. Unknown type values must give status 2031 in both directions.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/orv_error.h"
#include "common/orv_net_addr_marshall.h"

namespace {

// The weight stays in host order, while address and port are stored in network order, so port 3095
// (0x0c17) lies in memory as 0c 17.
orv_net_addr_v1_t v1_ipv4(orv_uint32_t weight)
{
    orv_net_addr_v1_t a = {};
    a.weight = weight;
    a.addr.type = ORV_NET_ADDR_TYPE_IPV4;
    const orv_uint8_t bytes[4] = {10, 1, 2, 3};
    memcpy(&a.addr.real_addr.ipv4.ipaddr, bytes, 4);
    a.addr.real_addr.ipv4.ipport = orv_net_swap16(3095);
    return a;
}

TEST(NetAddrV1Codec, GoldenAddressBytes)
{
    /* Weight and type big-endian; address and port as held. */
    orv_net_addr_v1_t a = v1_ipv4(0x01020304);
    // 76 bytes are 4 of weight, 4 of type and a 68-byte arm. IPv4 fills only 6 bytes of the arm,
    // so everything after the 14 head bytes must be written as zero.
    std::vector<orv_otw_t> want(76, 0);
    const orv_otw_t head[] = {1, 2, 3, 4, 0, 0, 0, 1, 10, 1, 2, 3, 0x0c, 0x17};
    memcpy(want.data(), head, sizeof(head));
    orv_net_addr_v1_t_otw_t otw;
    memset(otw, 0xEE, sizeof(otw));
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_t_marshall(&a, otw));
    EXPECT_EQ(want, std::vector<orv_otw_t>(otw, otw + 76));

    orv_net_addr_v1_t back;
    memset(&back, 0xEE, sizeof(back));
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_t_unmarshall(otw, &back));
    EXPECT_EQ(0, memcmp(&a, &back, sizeof(a)));

    /* The empty arm: its 64-bit payload big-endian, high word first. */
    orv_net_addr_v1_t e = {};
    e.addr.real_addr.invalid = 0x0102030405060708ull;
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_t_marshall(&e, otw));
    const orv_otw_t payload[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(otw + 8, payload, 8));
    EXPECT_EQ(0, otw[7]);
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_t_unmarshall(otw, &back));
    EXPECT_EQ(0x0102030405060708ull, back.addr.real_addr.invalid);

    /* The element alone has its type at 0 and the arm at 4. */
    orv_net_addr_elem_v1_t_otw_t eotw;
    ASSERT_EQ(ORV_OK, orv_net_addr_elem_v1_t_marshall(&a.addr, eotw));
    // Dropping the 4 weight bytes from the expected 76 leaves the element's 72.
    EXPECT_EQ(std::vector<orv_otw_t>(want.begin() + 4, want.end()), std::vector<orv_otw_t>(eotw, eotw + 72));
    orv_net_addr_elem_v1_t eback;
    ASSERT_EQ(ORV_OK, orv_net_addr_elem_v1_t_unmarshall(eotw, &eback));
    EXPECT_EQ(0, memcmp(&a.addr, &eback, sizeof(eback)));
}

TEST(NetAddrV1Codec, Ipv6AndUnknownTypesFail)
{
    for (orv_uint32_t type : {2u, 3u, 0xFFFFFFFFu}) {
        orv_net_addr_v1_t a = v1_ipv4(7);
        a.addr.type = type;
        orv_net_addr_v1_t_otw_t otw;
        memset(otw, 0xEE, sizeof(otw));
        EXPECT_EQ(2031u, orv_net_addr_v1_t_marshall(&a, otw)) << type;
        // A refused encode still clears the whole output, so none of the 0xEE fill survives.
        EXPECT_EQ(std::vector<orv_otw_t>(76, 0), std::vector<orv_otw_t>(otw, otw + 76)) << type;

        orv_net_addr_elem_v1_t_otw_t eotw;
        memset(eotw, 0xEE, sizeof(eotw));
        EXPECT_EQ(2031u, orv_net_addr_elem_v1_t_marshall(&a.addr, eotw)) << type;
        EXPECT_EQ(std::vector<orv_otw_t>(72, 0), std::vector<orv_otw_t>(eotw, eotw + 72)) << type;

        /* Received forms with the type fail and leave zeroed records. */
        memset(otw, 0, sizeof(otw));
        // Only the outer two bytes of the big-endian type are set. 2 becomes 00 00 00 02, and
        // 0xFFFFFFFF becomes FF 00 00 FF, which also selects no arm.
        otw[4] = (orv_otw_t)(type >> 24);
        otw[7] = (orv_otw_t)type;
        // A nonzero arm byte proves that the zeroed record below is not merely a copy of zero
        // input.
        otw[8] = 9;
        orv_net_addr_v1_t back;
        memset(&back, 0xEE, sizeof(back));
        EXPECT_EQ(2031u, orv_net_addr_v1_t_unmarshall(otw, &back));
        orv_net_addr_v1_t zero = {};
        EXPECT_EQ(0, memcmp(&zero, &back, sizeof(back)));
        orv_net_addr_elem_v1_t eback;
        EXPECT_EQ(2031u, orv_net_addr_elem_v1_t_unmarshall(otw + 4, &eback));
    }
}

TEST(NetAddrV1Codec, SubnetAndConfiguration)
{
    // On the wire ifc takes bytes 0 to 3, the address 4 to 79 and the subnet 80 to 91.
    orv_net_addr_config_v1_t c = {};
    c.ifc = 2;
    c.addr = v1_ipv4(0);
    c.subnet.type = ORV_NET_ADDR_TYPE_IPV4;
    const orv_uint8_t net[4] = {10, 1, 0, 0}, mask[4] = {255, 255, 0, 0};
    memcpy(&c.subnet.real_subnet.ipv4.ipaddr, net, 4);
    memcpy(&c.subnet.real_subnet.ipv4.netmask, mask, 4);

    orv_net_addr_config_v1_t_otw_t otw;
    ASSERT_EQ(ORV_OK, orv_net_addr_config_v1_t_marshall(&c, otw));
    EXPECT_EQ(2, otw[0]);               /* ifc, native order */
    EXPECT_EQ(1, otw[11]);              /* the old address's big-endian type at 4 + 4 */
    EXPECT_EQ(1, otw[80]);              /* the old subnet's native type */
    EXPECT_EQ(0, memcmp(otw + 84, net, 4));
    EXPECT_EQ(0, memcmp(otw + 88, mask, 4));
    orv_net_addr_config_v1_t back;
    ASSERT_EQ(ORV_OK, orv_net_addr_config_v1_t_unmarshall(otw, &back));
    EXPECT_EQ(0, memcmp(&c, &back, sizeof(c)));

    /* A subnet discriminant of 2 selects no arm either way. */
    c.subnet.type = 2;
    EXPECT_EQ(2031u, orv_net_addr_config_v1_t_marshall(&c, otw));
    orv_net_subnet_v1_t_otw_t sotw = {2, 0, 0, 0};
    orv_net_subnet_v1_t s;
    EXPECT_EQ(2031u, orv_net_subnet_v1_t_unmarshall(sotw, &s));
    otw[80] = 2;
    EXPECT_EQ(2031u, orv_net_addr_config_v1_t_unmarshall(otw, &back));

    /* A failing address stops the configuration before the subnet. */
    c.subnet.type = 1;
    c.addr.addr.type = 2;
    memset(otw, 0xEE, sizeof(otw));
    EXPECT_EQ(2031u, orv_net_addr_config_v1_t_marshall(&c, otw));
    EXPECT_EQ(0xEE, otw[80]);
}

} // namespace
