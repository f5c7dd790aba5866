/*
 * Wire forms and families of the address types: layouts pinned by bytes
 * written out by hand (address bytes, scope and port travel as held, in
 * network order; discriminants, counts and ifc little-endian; the old form
 * big-endian), refusals of unknown discriminants, comparison paths, and the
 * allocation and duplication particulars of addresses. Both names of each
 * type are exercised.
 */
#include <gtest/gtest.h>

#include "common/orv_net_addr_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_net_addr_wire_test {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::golden;
using orv_test::hex;
using orv_test::wire;

// Takes host-order numbers and stores them swapped: 0x0a010203 lies in memory as 0a 01 02 03, the
// order in which the wire carries it.
orv_net_addr_t addr4(orv_uint32_t host_addr, orv_uint16_t host_port)
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = orv_net_swap32(host_addr);
    a.u.ipv4.port = orv_net_swap16(host_port);
    return a;
}

/* fe80::<last> with scope 2 and port 3095. */
orv_net_addr_t addr6(orv_uint8_t last = 1)
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV6;
    a.u.ipv6.addr.addr[0] = 0xfe;
    a.u.ipv6.addr.addr[1] = 0x80;
    a.u.ipv6.addr.addr[15] = last;
    // Scope is swapped like the port, so 2 is held and sent as 00 00 00 02.
    a.u.ipv6.scope_id = orv_net_swap32(2);
    a.u.ipv6.port = orv_net_swap16(3095);
    return a;
}

// The type stays 0 from the zeroed record, which selects the empty arm. Its value is not swapped,
// so 0x1122334455667788 goes out low byte first, as 88 77 66 55 44 33 22 11.
orv_net_addr_t addr_none(orv_uint64_t invalid)
{
    orv_net_addr_t a = {};
    a.u.invalid = invalid;
    return a;
}

// The prefix length is a single byte and needs no swap.
orv_net_subnet_t subnet4(orv_uint32_t host_addr, orv_uint8_t length)
{
    orv_net_subnet_t s = {};
    s.type = ORV_NET_ADDR_TYPE_IPV4;
    s.u.ipv4.addr = orv_net_swap32(host_addr);
    s.u.ipv4.length = length;
    return s;
}

/* fe80::/10 */
orv_net_subnet_t subnet6()
{
    orv_net_subnet_t s = {};
    s.type = ORV_NET_ADDR_TYPE_IPV6;
    s.u.ipv6.addr.addr[0] = 0xfe;
    s.u.ipv6.addr.addr[1] = 0x80;
    s.u.ipv6.length = 10;
    return s;
}

// In memory the old record holds the address first and the weight second; on the wire the weight
// comes first. Weight is kept in host order here and turned big-endian by the codec.
orv_net_addr_v1_t old4(orv_uint32_t host_addr, orv_uint16_t host_port, orv_uint32_t weight)
{
    orv_net_addr_v1_t a = {};
    a.addr.type = ORV_NET_ADDR_TYPE_IPV4;
    a.addr.real_addr.ipv4.ipaddr = orv_net_swap32(host_addr);
    a.addr.real_addr.ipv4.ipport = orv_net_swap16(host_port);
    a.weight = weight;
    return a;
}

/* 10.1.2.3:3095 */
const bytes_t ipv4_wire = hex("01000000 0a010203 0c17 0000");
/* [fe80::1%2]:3095 */
const bytes_t ipv6_wire = hex("02000000 fe800000000000000000000000000001 00000002 0c17 0000");
// 4 bytes of type, 4 of address, 1 of length and 3 of zero padding make 12.
const bytes_t subnet4_wire = hex("01000000 0a010000 10 000000");
// The same layout with a 16-byte address gives 4 + 16 + 1 + 3 = 24.
const bytes_t subnet6_wire = hex("02000000 fe800000000000000000000000000000 0a 000000");

/* Values, kept alive for the whole test binary. */
orv_net_addr_t v4 = addr4(0x0a010203, 3095), v6 = addr6(), none = addr_none(0x1122334455667788ull);
// The composites below copy these records by value, so changing v4 or s4 later would not reach a
// configuration, range or array already built from it.
orv_net_subnet_t s4 = subnet4(0x0a010000, 16), s6 = subnet6();
orv_net_addr_config_t cfg_v6_s4 = {1, v6, s4}, cfg_v4_s6 = {2, v4, s6};
orv_net_addr_range_t range = {v4, v6};
orv_net_addr_t pair[] = {v4, v6};
orv_net_addr_a addr_array = {2, pair};
orv_net_addr_config_t cfgs[] = {cfg_v6_s4};
orv_net_addr_config_a cfg_array = {1, cfgs};
orv_net_addr_range_t ranges[] = {range};
orv_net_addr_range_a range_array = {1, ranges};
// An empty-arm element sits between two IPv4 ones, so the array covers both kinds of arm the old
// form accepts. Its braces set type 0, the 64-bit payload and then weight 0.
orv_net_addr_v1_t olds[] = {old4(0x0a010203, 3095, 5), {{0, {0x0102030405060708ull}}, 0}, old4(0xc0a80001, 80, 1)};
orv_net_addr_v1_a old_array = {3, olds};

orv_net_addr_config_v1_t old_config()
{
    orv_net_addr_config_v1_t c = {};
    c.ifc = 1;
    c.addr = old4(0x0a010203, 3095, 5);
    c.subnet.type = ORV_NET_ADDR_TYPE_IPV4;
    // The old subnet carries a netmask instead of a prefix length: 0xffff0000 stands for the /16
    // that subnet4 writes as 16.
    c.subnet.real_subnet.ipv4 = {orv_net_swap32(0x0a010000), orv_net_swap32(0xffff0000)};
    return c;
}
orv_net_addr_config_v1_t old_cfgs[] = {old_config()};
orv_net_addr_config_v1_a old_cfg_array = {1, old_cfgs};

// The count is little-endian while weights and types inside the elements are big-endian. Each
// element fills 76 bytes: 14 + 62 for IPv4 and 16 + 60 for the empty arm, so the total is 4 + 3 *
// 76 = 232.
bytes_t old_wire()
{
    wire w;
    w.u32(3);
    w.raw(hex("00000005 00000001 0a010203 0c17")).zero(62);
    w.raw(hex("00000000 00000000 0102030405060708")).zero(60);
    w.raw(hex("00000001 00000001 c0a80001 0050")).zero(62);
    return w;
}

// The first 1 is the array count and the second is ifc. The address type that follows is
// big-endian, but the subnet type at the end is little-endian (01 00 00 00), so one element mixes
// both orders: 4 + 76 + 12 = 92 bytes.
bytes_t old_config_wire()
{
    wire w;
    w.u32(1).u32(1);
    w.raw(hex("00000005 00000001 0a010203 0c17")).zero(62);
    return w.raw(hex("01000000 0a010000 ffff0000"));
}

// Shared table for the encode, decode and truncation tests, so a row added here is run through all
// three. The last column is the size of the block that holds an array's records: 0 for a value
// without an array, 2 * sizeof(orv_net_addr_t) for the pair. Rows use descriptors of both names.
// The pointers refer to the globals above, which must outlive the returned vector.
std::vector<golden> cases()
{
    return {
        {"IPv4 address: 12", &orv_net_addr_t_codec_desc, &v4, ipv4_wire, 0},
        {"IPv6 address: 28", &orv_net_addr_v2_t_codec_desc, &v6, ipv6_wire, 0},
        {"empty address: its 64-bit value as held", &orv_net_addr_t_codec_desc, &none,
         hex("00000000 8877665544332211"), 0},
        {"IPv4 subnet: 12", &orv_net_subnet_t_codec_desc, &s4, subnet4_wire, 0},
        {"IPv6 subnet: 24", &orv_net_subnet_v2_t_codec_desc, &s6, subnet6_wire, 0},
        {"IPv6 address, IPv4 subnet: 44", &orv_net_addr_config_t_codec_desc, &cfg_v6_s4,
         wire().u32(1).raw(ipv6_wire).raw(subnet4_wire), 0},
        {"IPv4 address, IPv6 subnet: 40", &orv_net_addr_config_v2_t_codec_desc, &cfg_v4_s6,
         wire().u32(2).raw(ipv4_wire).raw(subnet6_wire), 0},
        {"range", &orv_net_addr_range_t_codec_desc, &range, wire().raw(ipv4_wire).raw(ipv6_wire), 0},
        {"address array: 44", &orv_net_addr_a_codec_desc, &addr_array, wire().u32(2).raw(ipv4_wire).raw(ipv6_wire),
         2 * sizeof(orv_net_addr_t)},
        {"configuration array", &orv_net_addr_config_v2_a_codec_desc, &cfg_array,
         wire().u32(1).u32(1).raw(ipv6_wire).raw(subnet4_wire), sizeof(orv_net_addr_config_t)},
        {"range array", &orv_net_addr_range_a_codec_desc, &range_array,
         wire().u32(1).raw(ipv4_wire).raw(ipv6_wire), sizeof(orv_net_addr_range_t)},
        {"old address array of three: 232", &orv_net_addr_v1_a_codec_desc, &old_array, old_wire(),
         3 * sizeof(orv_net_addr_v1_t)},
        {"old configuration array: 4 + 92", &orv_net_addr_config_v1_a_codec_desc, &old_cfg_array, old_config_wire(),
         sizeof(orv_net_addr_config_v1_t)},
    };
}

TEST(NetAddrWire, EncodesToTheHandWrittenBytes)
{
    for (const golden &g : cases())
        orv_test::expect_encodes(g);
    // Checks the hand-built expectation itself, so a wrong zero count in old_wire is caught
    // directly.
    EXPECT_EQ(old_wire().size(), 232u);
}

TEST(NetAddrWire, DecodesWithOneBlockAndReencodesTheSameBytes)
{
    for (const golden &g : cases())
        orv_test::expect_decodes(g);
}

TEST(NetAddrWire, EveryTruncationIsShortData)
{
    for (const golden &g : cases())
        orv_test::expect_truncations_short(g);
}

TEST(NetAddrWire, AnOldElementTheOldFormCannotCarryStopsTheArray)
{
    orv_test_log_capture cap;
    // The second element starts empty and is then marked IPv6, which the old form refuses. The
    // valid first element makes the failure occur partway through the array.
    orv_net_addr_v1_t bad[2] = {old4(0x0a010203, 1, 1), {}};
    bad[1].addr.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_net_addr_v1_a arr = {2, bad};
    // There is room for the count and two full elements, 156 bytes, so the failure cannot be
    // blamed on a short buffer.
    bytes_t out(4 + 2 * 76);
    EXPECT_EQ(orv_codec_encode_into(&orv_net_addr_v1_a_codec_desc, &arr, out.data(), out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    /* Received: the second element's big-endian type is 2. */
    bytes_t in = wire().u32(2).raw(hex("00000001 00000001 0a010203 0001")).zero(62).raw(hex("00000001 00000002"))
                     .zero(68);
    orv_net_addr_v1_a got;
    // A non-null start value makes the later null check meaningful: the failing decode itself has
    // to clear the pointer.
    void *block = (void *)1;
    size_t block_size = 1;
    alloc_counter count;
    EXPECT_EQ(orv_codec_decode(&orv_net_addr_v1_a_codec_desc, in.data(), in.data() + in.size(), &got, &block,
                               &block_size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(block, nullptr);
    // Whatever the decode allocated before it met the bad element has been released again.
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
}

TEST(NetAddrWire, TooManyAddressesAreLoggedUnderTheArraysName)
{
    // 101 is one past the limit of 100. The records are valid, so the count is the sole reason for
    // refusal.
    std::vector<orv_net_addr_t> many(101, v4);
    orv_net_addr_a arr = {101, many.data()};
    orv_test_log_capture cap;
    size_t size = 1;
    EXPECT_EQ(orv_net_addr_a_get_size(&arr, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_net_addr_v2_a_get_size(&arr, &size), ORV_E_CODEC_ARRAY_MAX);
    // One line is expected from each of the two failing calls. Both lines must carry the
    // orv_net_addr_a name, even though the second call goes through the v2 name.
    ASSERT_EQ(cap.syslog().size(), 2u);
    // Calling rfind with position 0 tests for a prefix, so the rest of each line is left free.
    for (const auto &e : cap.syslog())
        EXPECT_EQ(e.text.rfind("orv_rpc: orv_net_addr_a_get_size: size 101 > max 100, ", 0), 0u) << e.text;
    // Lowering the count to exactly 100 is accepted. The size is then the 4-byte count plus 100
    // IPv4 addresses of 12 bytes, 1204.
    arr.size = 100;
    EXPECT_EQ(orv_net_addr_a_get_size(&arr, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 100 * 12);
}

/* ---- unknown discriminants ---------------------------------------------- */

struct bad_value {
    const char *what;
    const orv_codec_desc_t *desc;
    const void *value;
    // At least as many zero bytes as an IPv6 arm needs follow each bad discriminant, so the
    // refusal comes from the discriminant and not from short data.
    bytes_t received; /* a wire form whose discriminant selects no arm */
};

// Type 3 selects no arm. The all-ones marker is refused in the same way by sizing, encoding and
// comparison, but accepted by duplication, which is why it has its own record.
orv_net_addr_t bad_addr = {3, {0}}, all_ones = {ORV_NET_ADDR_TYPE_ALL_ONES, {0}};
orv_net_subnet_t bad_subnet = {3, {0}};
// Each configuration has exactly one bad part, so the address and subnet checks are proved
// separately.
orv_net_addr_config_t bad_cfg_addr = {1, bad_addr, s4}, bad_cfg_subnet = {1, v6, bad_subnet};
orv_net_addr_range_t bad_range = {v4, all_ones};
// The good first element forces the walk to reach index 1 before it fails.
orv_net_addr_t bad_pair[] = {v6, bad_addr};
orv_net_addr_a bad_array = {2, bad_pair};

TEST(NetAddrWire, AnUnknownDiscriminantIs2031InSizingCodecsAndComparison)
{
    const bad_value cases[] = {
        {"address", &orv_net_addr_t_codec_desc, &bad_addr, wire().u32(3).zero(24)},
        {"address with the unset marker", &orv_net_addr_t_codec_desc, &all_ones, wire().u32(0xffffffff).zero(24)},
        {"subnet", &orv_net_subnet_t_codec_desc, &bad_subnet, wire().u32(3).zero(20)},
        {"configuration's address", &orv_net_addr_config_t_codec_desc, &bad_cfg_addr,
         wire().u32(1).u32(3).zero(40)},
        /* The subnet's discriminant follows the 28 bytes of the IPv6 address. */
        {"configuration's subnet", &orv_net_addr_config_t_codec_desc, &bad_cfg_subnet,
         wire().u32(1).raw(ipv6_wire).u32(3).zero(20)},
        {"range's second address", &orv_net_addr_range_t_codec_desc, &bad_range,
         wire().raw(ipv4_wire).u32(7).zero(24)},
        {"address array's second element", &orv_net_addr_a_codec_desc, &bad_array,
         wire().u32(2).raw(ipv6_wire).u32(3).zero(24)},
    };
    for (const bad_value &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 1 so that the 0 expected after the failure must have been written by the
        // sizing call.
        size_t size = 1;
        EXPECT_EQ(c.desc->get_size(c.value, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(c.desc->get_size_core(c.value, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
        // 64 bytes would hold even the largest of these values with its bad part replaced by an
        // IPv6 one, the array at 4 + 28 + 28 = 60, so lack of room cannot be the error.
        bytes_t out(64);
        orv_otw_t *cursor = out.data();
        EXPECT_EQ(c.desc->marshall_internal(c.value, &cursor, out.size(), nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
        int cmp = 5;
        if (c.desc->cmp_full != nullptr) { /* ranges have no comparison */
            // The value is compared with itself, so the call may not report equality from matching
            // pointers or bytes before it has checked the discriminant.
            EXPECT_EQ(c.desc->cmp_full(c.value, c.value, &cmp, nullptr, 0), ORV_E_CODEC_BAD_DISCRIMINATOR);
        }
        const orv_otw_t *p = c.received.data();
        size_t core = 1, wire_size = 1;
        EXPECT_EQ(c.desc->get_size_otw_internal(&p, &core, &wire_size, p + c.received.size()),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(wire_size, 0u);
        // With no core size wanted and no end bound, the walk must still stop at the discriminant.
        EXPECT_EQ(c.desc->get_size_otw_internal(&p, nullptr, &wire_size, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    }
}

TEST(NetAddrWire, TheUnsetMarkerIsDuplicatedLikeTheEmptyArmAndNothingElseIs)
{
    // The destination starts as an IPv6 record, so both its type and its payload must be
    // overwritten. The noalloc form takes a pointer to the destination pointer and fills the
    // record it refers to.
    orv_net_addr_t src = all_ones, dst = v6, *dstp = &dst;
    src.u.invalid = 0x0102030405060708ull;
    ASSERT_EQ(orv_net_addr_t_dup_noalloc(&src, &dstp, nullptr), ORV_OK);
    EXPECT_EQ(dst.type, ORV_NET_ADDR_TYPE_ALL_ONES);
    EXPECT_EQ(dst.u.invalid, 0x0102030405060708ull);
    orv_net_subnet_t ssrc = {ORV_NET_ADDR_TYPE_ALL_ONES, {7}}, sdst = s6, *sdstp = &sdst;
    ASSERT_EQ(orv_net_subnet_v2_t_dup_noalloc(&ssrc, &sdstp, nullptr), ORV_OK);
    EXPECT_EQ(sdst.type, ORV_NET_ADDR_TYPE_ALL_ONES);
    EXPECT_EQ(sdst.u.invalid, 7u);

    // Type 3 is refused here too, so all ones is a special case and not a general tolerance of
    // unknown types.
    EXPECT_EQ(orv_net_addr_t_dup_noalloc(&bad_addr, &dstp, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_net_subnet_t_dup_noalloc(&bad_subnet, &sdstp, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_net_addr_t *fresh = nullptr;
    alloc_counter count;
    // The allocating form must leave the result null on failure and release whatever it took, as
    // the equal counts show.
    EXPECT_EQ(orv_net_addr_t_dup(&bad_addr, &fresh, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
}

/* ---- comparison --------------------------------------------------------- */

struct cmp_case {
    const char *what;
    const orv_codec_desc_t *desc;
    // Both point to values of the type that desc describes. Nothing checks this, so a row with a
    // mismatched descriptor would misread memory.
    const void *a, *b;
    // The exact result expected: -1, 0 or 1, not just a sign. It is 0 when the comparison fails as
    // well.
    int cmp;
    // Path of the first differing member, empty when the values are equal. On a bad discriminant
    // it names that discriminant.
    const char *path;
    orv_status_t status;
};

// Works on a copy, so the argument keeps its port. It writes the IPv4 arm without looking at the
// type, so pass IPv4 addresses only.
orv_net_addr_t with_port(orv_net_addr_t a, orv_uint16_t port)
{
    a.u.ipv4.port = orv_net_swap16(port);
    return a;
}
orv_net_addr_t v6_scope(orv_uint32_t scope)
{
    orv_net_addr_t a = addr6();
    a.u.ipv6.scope_id = orv_net_swap32(scope);
    return a;
}
orv_net_subnet_t s6_len(orv_uint8_t len)
{
    orv_net_subnet_t s = subnet6();
    s.u.ipv6.length = len;
    return s;
}

// One above the payload of none, so the empty arms differ by the smallest step.
orv_net_addr_t none_more = addr_none(0x1122334455667789ull);
orv_net_addr_t a_1002 = addr4(0x01000002, 1), a_2001 = addr4(0x02000001, 1);
// Ports compare as stored too: 80 is held as 00 50 and reads as 0x5000, 81 reads as 0x5100, so 80
// still sorts first.
orv_net_addr_t port80 = addr4(0x0a000001, 80), port81 = with_port(port80, 81);
orv_net_addr_t v6_last1 = addr6(1), v6_last2 = addr6(2), v6_scope3 = v6_scope(3);
orv_net_subnet_t s6_10 = s6_len(10), s6_11 = s6_len(11), s4_16 = subnet4(0x0a010000, 16), s4_17 = subnet4(0x0a010000, 17);
// Each variant differs from cfg_a in one member, so the reported path can have only one right
// answer. The two bad configurations differ from each other only in the subnet length, which must
// not be reached.
orv_net_addr_config_t cfg_a = {1, port80, s4_16}, cfg_ifc = {2, port80, s4_16}, cfg_port = {1, port81, s4_16},
                      cfg_len = {1, port80, s4_17}, cfg_bad1 = {1, bad_addr, s4_16}, cfg_bad2 = {1, bad_addr, s4_17};
// two_b differs from two only at index 1, which pins the index in the path. three repeats both
// elements of two before adding a third, so only the count can tell them apart.
orv_net_addr_t two[] = {port80, port80}, two_b[] = {port80, port81}, three[] = {port80, port80, v4};
orv_net_addr_a arr_two = {2, two}, arr_two_b = {2, two_b}, arr_three = {3, three};
orv_net_addr_only_ipv6_t only1 = v6_last1.u.ipv6.addr, only2 = v6_last2.u.ipv6.addr;

// Each row runs through its descriptor's comparison and checks status, result and path together.
// Order matters: a family difference is reported as type before any arm is looked at, so IPv6 (2)
// against IPv4 (1) gives 1.
TEST(NetAddrWire, ComparisonNamesTheFirstDifference)
{
    const cmp_case cases[] = {
        /* The stored numbers compare as little-endian integers, not as dotted octets. */
        {"1.0.0.2 against 2.0.0.1", &orv_net_addr_t_codec_desc, &a_1002, &a_2001, 1, "u.ipv4.addr", ORV_OK},
        {"port", &orv_net_addr_v2_t_codec_desc, &port80, &port81, -1, "u.ipv4.port", ORV_OK},
        {"family", &orv_net_addr_t_codec_desc, &v6, &v4, 1, "type", ORV_OK},
        {"empty arms", &orv_net_addr_t_codec_desc, &none, &none_more, -1, "u.invalid", ORV_OK},
        {"IPv6 byte", &orv_net_addr_t_codec_desc, &v6_last2, &v6_last1, 1, "u.ipv6.addr.addr[15]", ORV_OK},
        {"IPv6 scope", &orv_net_addr_t_codec_desc, &v6_last1, &v6_scope3, -1, "u.ipv6.scope_id", ORV_OK},
        {"IPv6 bytes alone", &orv_net_addr_only_ipv6_t_codec_desc, &only1, &only2, -1, "addr[15]", ORV_OK},
        {"IPv6 subnet length", &orv_net_subnet_t_codec_desc, &s6_11, &s6_10, 1, "u.ipv6.length", ORV_OK},
        {"IPv4 subnet length", &orv_net_subnet_v2_t_codec_desc, &s4_16, &s4_17, -1, "u.ipv4.length", ORV_OK},
        {"configuration ifc", &orv_net_addr_config_t_codec_desc, &cfg_ifc, &cfg_a, 1, "ifc", ORV_OK},
        {"configuration address", &orv_net_addr_config_t_codec_desc, &cfg_a, &cfg_port, -1, "addr.u.ipv4.port",
         ORV_OK},
        {"configuration subnet", &orv_net_addr_config_t_codec_desc, &cfg_len, &cfg_a, 1, "subnet.u.ipv4.length",
         ORV_OK},
        /* A bad address stops the comparison before the differing subnets. */
        {"configuration with a bad address", &orv_net_addr_config_t_codec_desc, &cfg_bad1, &cfg_bad2, 0,
         "addr.type", ORV_E_CODEC_BAD_DISCRIMINATOR},
        {"array element", &orv_net_addr_a_codec_desc, &arr_two, &arr_two_b, -1, "data[1].u.ipv4.port", ORV_OK},
        {"array length", &orv_net_addr_v2_a_codec_desc, &arr_two, &arr_three, -1, "size", ORV_OK},
        {"equal", &orv_net_addr_config_t_codec_desc, &cfg_a, &cfg_a, 0, "", ORV_OK},
    };
    for (const cmp_case &c : cases) {
        SCOPED_TRACE(c.what);
        int cmp = 9;
        char diff[64];
        // The buffer is filled without a terminator, so the comparison has to write one itself,
        // also for equal values, where the path must be an empty string.
        memset(diff, 'x', sizeof(diff));
        EXPECT_EQ(c.desc->cmp_full(c.a, c.b, &cmp, diff, sizeof(diff)), c.status);
        EXPECT_EQ(cmp, c.cmp);
        EXPECT_STREQ(diff, c.path);
    }
    /* The configuration's comparison under both of its names. */
    int cmp = 0;
    // A null path buffer of size 0 is accepted when only the result is wanted.
    EXPECT_EQ(orv_net_addr_config_t_full_cmp(&cfg_a, &cfg_port, &cmp, nullptr, 0), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_EQ(orv_net_addr_config_v2_t_cmp_full(&cfg_port, &cfg_a, &cmp, nullptr, 0), ORV_OK);
    EXPECT_EQ(cmp, 1);
}

/* ---- memory family ------------------------------------------------------ */

TEST(NetAddrWire, AllocSetsTheDiscriminantsOnAZeroedRecord)
{
    alloc_counter count;
    // A null pointer asks the alloc call for a new record. A non-null one, as with minep further
    // down, makes it use the caller's record instead.
    orv_net_addr_config_t *cfg = nullptr;
    ASSERT_EQ(orv_net_addr_config_v2_t_alloc(ORV_NET_ADDR_TYPE_IPV6, ORV_NET_ADDR_TYPE_IPV4, &cfg), ORV_OK);
    EXPECT_EQ(cfg->addr.type, ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(cfg->subnet.type, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(cfg->ifc, 0u);
    EXPECT_EQ(cfg->addr.u.ipv6.port, 0u);
    // This call does not release the record itself, so orv_free must follow with the record's size
    // and pool.
    orv_net_addr_config_t_free(cfg);
    orv_free(cfg, sizeof(*cfg), ORV_MEM_POOL_ID__ORV_MAIN);

    orv_net_addr_range_t mine;
    // The fill makes the zero payload checked below evidence that a caller's record is cleared as
    // well.
    memset(&mine, 0xee, sizeof(mine));
    orv_net_addr_range_t *minep = &mine;
    ASSERT_EQ(orv_net_addr_range_t_alloc(ORV_NET_ADDR_TYPE_IPV4, ORV_NET_ADDR_TYPE_NONE, &minep), ORV_OK);
    EXPECT_EQ(minep, &mine);
    EXPECT_EQ(mine.addr1.type, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(mine.addr2.type, ORV_NET_ADDR_TYPE_NONE);
    EXPECT_EQ(mine.addr2.u.invalid, 0u);
    EXPECT_EQ(orv_net_addr_t_alloc(ORV_NET_ADDR_TYPE_IPV4, nullptr), ORV_E_INVAL);
    // Neither the caller-supplied record nor the refused null pointer leaves an allocation behind.
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);

    /* Arrays take their elements' discriminants from a template. */
    orv_net_addr_config_t tmpl[2] = {cfg_v6_s4, cfg_v4_s6};
    orv_net_addr_config_a *arr = nullptr;
    // Restarts the counts so that the exact figures below cover the array alone.
    count.reset();
    ASSERT_EQ(orv_net_addr_config_a_alloc(2, tmpl, &arr), ORV_OK);
    // One allocation is the array structure and the other is its records.
    EXPECT_EQ(alloc_counter::mallocs, 2);
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(orv_net_addr_config_a) + 2 * sizeof(orv_net_addr_config_t));
    ASSERT_EQ(arr->size, 2u);
    EXPECT_EQ(arr->data[0].addr.type, ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(arr->data[0].subnet.type, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(arr->data[1].addr.type, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(arr->data[1].subnet.type, ORV_NET_ADDR_TYPE_IPV6);
    // Releases the records but not the structure holding their pointer, which the next line frees.
    orv_net_addr_config_v2_a_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_MAIN);

    /* The old form sizes its block from the count alone. */
    orv_net_addr_v1_a *old = nullptr;
    count.reset();
    ASSERT_EQ(orv_net_addr_v1_a_alloc(3, &old), ORV_OK);
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(orv_net_addr_v1_a) + 3 * sizeof(orv_net_addr_v1_t));
    orv_net_addr_v1_a_free(old);
    orv_free(old, sizeof(*old), ORV_MEM_POOL_ID__ORV_MAIN);
    // Equal byte totals show that the sizes given when freeing match those allocated, not just
    // that the calls pair up.
    EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);
    // The pointer still holds the freed address and would otherwise be taken as a caller's record.
    // Clearing it also lets the last check show that a refused count of 101 yields no array.
    old = nullptr;
    EXPECT_EQ(orv_net_addr_v1_a_alloc(101, &old), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(old, nullptr);
}

TEST(NetAddrWire, DuplicatedAddressArrayIsOneBlockOfItsRecords)
{
    alloc_counter count;
    orv_net_addr_a *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_net_addr_v2_a_dup(&addr_array, &copy, &size), ORV_OK);
    // The reported size covers the records only. The array structure is a separate allocation,
    // which the next check adds.
    EXPECT_EQ(size, 2 * sizeof(orv_net_addr_t));
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(orv_net_addr_a) + size);
    int cmp = 1;
    EXPECT_EQ(orv_net_addr_a_cmp_full(&addr_array, copy, &cmp, nullptr, 0), ORV_OK);
    EXPECT_EQ(cmp, 0);
    orv_net_addr_a_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);

    /* Into a caller's block: data is its start; the elements get only their arms. */
    orv_net_addr_t block[2];
    // Bytes the duplication leaves alone keep this fill, so the checks below compare arms and not
    // whole records.
    memset(block, 0xee, sizeof(block));
    // The array structure is on the stack and the records are in block, so this half has nothing
    // to free.
    orv_net_addr_a into, *intop = &into;
    ASSERT_EQ(orv_net_addr_a_dup_noalloc(&addr_array, &intop, block), ORV_OK);
    EXPECT_EQ(into.data, block);
    EXPECT_EQ(into.size, 2u);
    EXPECT_EQ(block[0].u.ipv4.addr, v4.u.ipv4.addr);
    EXPECT_EQ(memcmp(&block[1].u.ipv6, &v6.u.ipv6, sizeof(v6.u.ipv6)), 0);
}

TEST(NetAddrWire, BufPairRoundTripsUnderBothNames)
{
    alloc_counter count;
    orv_otw_t *buf = nullptr;
    size_t buf_size = 0;
    // The call allocates a buffer and reports its size. The caller owns it and must pass the same
    // size to orv_free.
    ASSERT_EQ(orv_net_addr_v2_a_marshall_buf(&addr_array, &buf, &buf_size), ORV_OK);
    EXPECT_EQ(orv_test::show(bytes_t(buf, buf + buf_size)),
              orv_test::show(wire().u32(2).raw(ipv4_wire).raw(ipv6_wire)));
    orv_net_addr_a got;
    void *block = nullptr;
    size_t block_size = 0;
    // The decode takes the address of its input pointer, so it gets a separate cursor and buf
    // keeps the address needed for freeing.
    const orv_otw_t *in = buf;
    ASSERT_EQ(orv_net_addr_a_unmarshall_buf(&in, in + buf_size, &got, &block, &block_size), ORV_OK);
    EXPECT_EQ(block_size, 2 * sizeof(orv_net_addr_t));
    int cmp = 1;
    // The records of got lie in block, so the comparison has to come before block is freed.
    EXPECT_EQ(orv_net_addr_v2_a_cmp_full(&addr_array, &got, &cmp, nullptr, 0), ORV_OK);
    EXPECT_EQ(cmp, 0);
    orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(buf, buf_size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
}

TEST(NetAddrWireDeathTest, AnImpossibleDiscriminantPanicsNamingTheUnion)
{
    orv_net_addr_t *a = nullptr;
    orv_net_subnet_t *s = nullptr;
    orv_net_addr_config_t *c = nullptr;
    // The capture is created inside the statement under test, so it exists in the process that is
    // expected to die. EXPECT_DEATH matches the message against that process's stderr.
    auto alloc = [](auto fn) {
        orv_test_log_capture cap(true);
        fn();
    };
    // Even the call through the plain name reports the v2 name of the union, so the expected text
    // is the same for both names.
    EXPECT_DEATH(alloc([&] { orv_net_addr_t_alloc(3, &a); }), "invalid type code for union orv_net_addr_v2_u");
    EXPECT_DEATH(alloc([&] { orv_net_subnet_v2_t_alloc(3, &s); }), "invalid type code for union orv_net_subnet_v2_u");
    // Address type 0 is valid and 7 is not a subnet type, so the message must name the subnet's
    // union.
    EXPECT_DEATH(alloc([&] { orv_net_addr_config_t_alloc(0, 7, &c); }),
                 "invalid type code for union orv_net_subnet_v2_u");
    // Freeing has to size the record first, and type 3 makes sizing fail. As _free has no status
    // to return here, the failure ends in a panic. The local copy keeps the shared bad_addr out of
    // the call.
    orv_net_addr_t bad = bad_addr;
    EXPECT_DEATH(alloc([&] { orv_net_addr_t_free(&bad); }), "rpc: get_size failed during _free");
}

} // namespace orv_net_addr_wire_test
