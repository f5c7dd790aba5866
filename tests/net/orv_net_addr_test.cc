#include <gtest/gtest.h>

#include <string.h>

#include "common/orv_error.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_sys.h"
#include "orv_net_test_util.h"

namespace {

TEST(NetAddrOps, AccessorsByType)
{
    orv_net_addr_t v4 = orv_test_addr("10.1.2.3", "80"), v6 = orv_test_addr("fe80::1", "3095"), none = {}, odd = {};
    odd.type = 7;
    EXPECT_EQ(80, orv_net_addr_get_port_host_order(&v4));
    EXPECT_EQ(orv_net_swap16(80), orv_net_addr_get_port_net_order(&v4));
    EXPECT_EQ(3095, orv_net_addr_get_port_host_order(&v6));
    EXPECT_EQ(0, orv_net_addr_get_port_host_order(&none));
    EXPECT_EQ(0, orv_net_addr_get_port_host_order(&odd));
    EXPECT_EQ(0, orv_net_addr_get_port_host_order(nullptr));
    /* The hash seed: 10.1.2.3 is 0x0a010203; fe80::1 is 0xfe800000 + 1. */
    EXPECT_EQ(0x0a010203u, orv_net_addr_word_sum_host_order(&v4));
    EXPECT_EQ(0xfe800001u, orv_net_addr_word_sum_host_order(&v6));
    EXPECT_EQ(0u, orv_net_addr_word_sum_host_order(&none));
    EXPECT_EQ(0u, orv_net_addr_word_sum_host_order(&odd));
    EXPECT_EQ(0u, orv_net_addr_word_sum_host_order(nullptr));

    EXPECT_EQ(ORV_OK, orv_net_addr_set_port_host_order(&v4, 2049));
    EXPECT_EQ("10.1.2.3:2049", orv_test_str(v4));
    EXPECT_EQ(ORV_OK, orv_net_addr_set_port_net_order(&v6, orv_net_swap16(1)));
    EXPECT_EQ("[fe80::1]:1", orv_test_str(v6));
    EXPECT_EQ(ORV_OK, orv_net_addr_set_port_host_order(&none, 5));
    EXPECT_EQ(0u, none.u.invalid);
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_set_port_host_order(&odd, 5));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_set_port_host_order(nullptr, 5));

    EXPECT_EQ(ORV_OK, orv_net_addr_set_scope_id_host_order(&v6, 4));
    EXPECT_EQ(4u, orv_net_addr_get_scope_id_host_order(&v6));
    EXPECT_EQ("[fe80::1%4]:1", orv_test_str(v6));
    EXPECT_EQ(ORV_OK, orv_net_addr_set_scope_id_host_order(&v4, 4));
    EXPECT_EQ(0u, orv_net_addr_get_scope_id_host_order(&v4));
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_set_scope_id_host_order(&odd, 4));

    orv_net_subnet_t s4 = {}, s6 = {};
    s4.type = 1;
    s6.type = 2;
    EXPECT_EQ(ORV_OK, orv_net_subnet_set_prefix(&s4, 32));
    EXPECT_TRUE(orv_net_subnet_single_addr(&s4));
    EXPECT_EQ(ORV_E_INVAL, orv_net_subnet_set_prefix(&s4, 33));
    EXPECT_EQ(32, orv_net_subnet_get_prefix(&s4));
    EXPECT_EQ(ORV_OK, orv_net_subnet_set_prefix(&s6, 128));
    EXPECT_TRUE(orv_net_subnet_single_addr(&s6));
    EXPECT_EQ(ORV_E_INVAL, orv_net_subnet_set_prefix(&s6, 129));
    s6.type = 0;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_subnet_set_prefix(&s6, 1));
    EXPECT_FALSE(orv_net_subnet_single_addr(&s6));
}

TEST(NetAddrOps, Validity)
{
    EXPECT_EQ(ORV_OK, orv_net_addr_type_supported(0));
    EXPECT_EQ(ORV_OK, orv_net_addr_type_supported(1));
    EXPECT_EQ(ORV_E_IPV6_NOT_SUPPORTED, orv_net_addr_type_supported(2));
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_type_supported(3));

    orv_net_addr_t v4 = orv_test_addr("1.2.3.4"), v6 = orv_test_addr("::1"), none = {};
    EXPECT_TRUE(orv_net_addr_valid(&v4));
    EXPECT_FALSE(orv_net_addr_valid(&v6));
    EXPECT_FALSE(orv_net_addr_valid(&none));
    EXPECT_FALSE(orv_net_addr_valid(nullptr));

    orv_net_addr_t elems[] = {none, v4, v6, {}};
    elems[3].type = 9;
    orv_net_addr_a arr = {2, elems};
    EXPECT_EQ(ORV_OK, orv_net_addr_a_types_supported(&arr));
    arr.size = 4;
    EXPECT_EQ(ORV_E_IPV6_NOT_SUPPORTED, orv_net_addr_a_types_supported(&arr));
    arr.data = elems + 3;
    arr.size = 1;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_a_types_supported(&arr));

    orv_net_subnet_t s;
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("10.0.0.0/8", &s));
    EXPECT_TRUE(orv_net_subnet_valid(&s));
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("fe80::/64", &s));
    EXPECT_FALSE(orv_net_subnet_valid(&s));

    orv_net_addr_v1_t old = {};
    EXPECT_FALSE(orv_net_addr_v1_valid(&old));
    old.addr.type = 1;
    EXPECT_TRUE(orv_net_addr_v1_valid(&old));
}

TEST(NetAddrOps, Comparisons)
{
    orv_net_addr_t a = orv_test_addr("10.1.1.1", "80"), b = orv_test_addr("10.1.1.1", "81");
    EXPECT_TRUE(orv_net_addr_only_equals(&a, &b));
    EXPECT_NE(0, orv_net_addr_cmp_simple(&a, &b));
    orv_net_addr_t s1 = orv_test_addr("fe80::1%1", "1"), s2 = orv_test_addr("fe80::1%2", "2");
    EXPECT_TRUE(orv_net_addr_only_equals(&s1, &s2));
    EXPECT_FALSE(orv_net_addr_only_equals(&a, &s1));
    EXPECT_FALSE(orv_net_addr_only_equals(&a, nullptr));

    /* Stored words compare as native numbers: 1.0.0.2 is above 2.0.0.1. */
    orv_net_addr_t x = orv_test_addr("1.0.0.2"), y = orv_test_addr("2.0.0.1");
    EXPECT_EQ(1, orv_net_addr_cmp_simple(&x, &y));
    EXPECT_EQ(-1, orv_net_addr_cmp_simple_fromvoid(&y, &x));

    /* Two empty addresses are equal whatever their payloads. */
    orv_net_addr_t e1 = {}, e2 = {};
    e2.u.invalid = 5;
    EXPECT_EQ(0, orv_net_addr_cmp_simple(&e1, &e2));

    /* Unknown types still give a consistent order over the raw bytes. */
    orv_net_addr_t u1 = {}, u2 = {};
    u1.type = u2.type = 9;
    u1.u.invalid = 1;
    u2.u.invalid = 2;
    EXPECT_EQ(-1, orv_net_addr_cmp_simple(&u1, &u2));
    EXPECT_EQ(1, orv_net_addr_cmp_simple(&u2, &u1));
    EXPECT_EQ(0, orv_net_addr_cmp_simple(&u1, &u1));
    EXPECT_EQ(-1, orv_net_addr_cmp_simple(&a, &u1));

    orv_net_addr_t three1[3] = {a, b, x}, three2[3] = {y, s1, s2};
    orv_net_addr_a arr1 = {3, three1}, arr2 = {3, three2}, arr3 = {2, three2};
    EXPECT_EQ(0, orv_net_addr_a_cmp_simple(&arr1, &arr2));
    EXPECT_EQ(1, orv_net_addr_a_cmp_simple(&arr1, &arr3));
    EXPECT_EQ(-1, orv_net_addr_a_cmp_simple(&arr3, &arr1));
}

TEST(NetAddrOps, Increment)
{
    struct {
        const char *addr, *port, *next;
    } table[] = {
        {"10.0.0.255", "9", "10.0.1.0:9"},
        {"255.255.255.255", "7", "0.0.0.0:7"},
        {"::ffff", "1", "[::1:0]:1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2", "[::]:2"},
        {"fe80::ffff:ffff%3", "4", "[fe80::1:0:0%3]:4"},
    };
    for (auto &c : table) {
        orv_net_addr_t a;
        ASSERT_EQ(ORV_OK, orv_net_text_to_addr(c.addr, c.port, nullptr, &a));
        ASSERT_EQ(ORV_OK, orv_net_addr_increment(&a));
        EXPECT_EQ(c.next, orv_test_str(a)) << c.addr;
    }
    orv_net_addr_t e = {};
    e.u.invalid = ~0ull;
    EXPECT_EQ(ORV_OK, orv_net_addr_increment(&e));
    EXPECT_EQ(0u, e.u.invalid);
    e.type = 3;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_increment(&e));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_increment(nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_only_ipv6_increment(nullptr));
}

TEST(NetAddrOps, Ipv6RangeCount)
{
    struct {
        const char *start, *end, *count;
    } cases[] = {
        {"::1", "::1:0", "::ffff"},
        {"::1", "::1", "::"},
        {"::1:0", "::1:ffff", "::ffff"},
        {"::2", "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, /* wraps modulo 2^128 */
        {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (auto &c : cases) {
        orv_net_addr_t s = orv_test_addr(c.start), e = orv_test_addr(c.end);
        orv_net_addr_t r = {};
        r.type = 2;
        ASSERT_EQ(ORV_OK, orv_net_addr_only_ipv6_range_count(&s.u.ipv6.addr, &e.u.ipv6.addr, &r.u.ipv6.addr));
        EXPECT_EQ(c.count, orv_test_str(r, false)) << c.start << " " << c.end;
    }
    orv_net_addr_only_ipv6_t b = {};
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_only_ipv6_range_count(nullptr, &b, &b));
}

TEST(NetAddrOps, PrefixMask)
{
    struct {
        const char *addr;
        orv_uint32_t length;
        orv_status_t status;
        const char *masked;
    } cases[] = {
        {"192.168.7.9", 0, ORV_OK, "0.0.0.0:0"},
        {"192.168.7.9", 24, ORV_OK, "192.168.7.0:0"},
        {"192.168.7.9", 23, ORV_OK, "192.168.6.0:0"},
        {"192.168.7.9", 32, ORV_OK, "192.168.7.9:0"},
        {"192.168.7.9", 33, ORV_E_INVAL, nullptr},
        {"1:2:3:4:ffff:ffff:ffff:ffff%5", 68, ORV_OK, "[1:2:3:4:f000::]:0"},
        {"1:2:3:4:ffff:ffff:ffff:ffff", 64, ORV_OK, "[1:2:3:4::]:0"},
        {"1:2:3:4:ffff:ffff:ffff:ffff", 128, ORV_OK, "[1:2:3:4:ffff:ffff:ffff:ffff]:0"},
        {"1:2:3:4:ffff:ffff:ffff:ffff", 0, ORV_OK, "[::]:0"},
        {"::1", 129, ORV_E_INVAL, nullptr},
    };
    for (auto &c : cases) {
        orv_net_addr_t a = orv_test_addr(c.addr, "80"), m;
        memset(&m, 0xEE, sizeof(m));
        ASSERT_EQ(c.status, orv_net_addr_prefix_mask(&a, c.length, &m)) << c.addr << "/" << c.length;
        if (c.masked != nullptr) {
            EXPECT_EQ(c.masked, orv_test_str(m)) << c.addr << "/" << c.length;
        }
    }
    orv_net_addr_t none = {}, m;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_prefix_mask(&none, 8, &m));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_prefix_mask(&none, 8, nullptr));
}

TEST(NetAddrOps, Subnets)
{
    struct {
        const char *addr, *subnet;
        orv_uint32_t in;
    } cases[] = {
        {"10.1.2.3", "10.0.0.0/8", 1},
        {"11.1.2.3", "10.0.0.0/8", 0},
        {"10.1.2.3", "10.1.2.99/24", 1}, /* the subnet's address is masked too */
        {"10.1.2.3", "0.0.0.0/0", 1},
        {"10.1.2.3", "10.1.2.4", 0},
        {"fe80::1234%2", "fe80::/64", 1},
        {"fe81::1", "fe80::/16", 0},
        {"10.1.2.3", "fe80::/64", 0}, /* another family: success, not in */
    };
    for (auto &c : cases) {
        orv_net_addr_t a = orv_test_addr(c.addr, "5");
        orv_net_subnet_t s;
        ASSERT_EQ(ORV_OK, orv_net_text_to_subnet(c.subnet, &s));
        orv_uint32_t in = 7;
        ASSERT_EQ(ORV_OK, orv_net_addr_in_subnet(&a, &s, &in)) << c.addr << " " << c.subnet;
        EXPECT_EQ(c.in, in) << c.addr << " " << c.subnet;
    }

    orv_net_addr_t v4 = orv_test_addr("10.9.8.7", "1"), v6 = orv_test_addr("fe80::1"), back = {};
    orv_net_subnet_t s;
    ASSERT_EQ(ORV_OK, orv_net_addr_to_subnet(&v4, 16, &s));
    EXPECT_EQ(16, orv_net_subnet_get_prefix(&s));
    ASSERT_EQ(ORV_OK, orv_net_subnet_to_addr(&s, &back));
    EXPECT_EQ("10.9.8.7:0", orv_test_str(back)); /* not masked; the port untouched */
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_to_subnet(&v4, 33, &s));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_to_subnet(&v6, 64, &s));
    s.type = 0;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_subnet_to_addr(&s, &back));
    orv_uint32_t in;
    orv_net_addr_t none = {};
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_in_subnet(&none, &s, &in));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_in_subnet(&none, nullptr, &in));
}

orv_net_addr_range_t range(const char *a, const char *b)
{
    return {orv_test_addr(a), orv_test_addr(b)};
}

TEST(NetAddrOps, Ranges)
{
    struct {
        const char *addr, *start, *end;
        orv_status_t status;
        orv_uint32_t in;
    } cases[] = {
        {"10.0.0.5", "10.0.0.0", "10.0.0.255", ORV_OK, 1},
        {"10.0.1.0", "10.0.0.0", "10.0.0.255", ORV_OK, 0},
        {"10.0.0.0", "10.0.0.0", "10.0.0.0", ORV_OK, 1},
        {"9.255.255.255", "10.0.0.0", "10.0.0.255", ORV_OK, 0},
        {"::5", "::1", "::ff", ORV_OK, 1},
        {"::100", "::1", "::ff", ORV_OK, 0},
        {"10.0.0.5", "::1", "::ff", ORV_E_INVAL, 0},
        {"::5", "10.0.0.0", "10.0.0.255", ORV_E_INVAL, 0},
    };
    for (auto &c : cases) {
        orv_net_addr_t a = orv_test_addr(c.addr, "9"), s = orv_test_addr(c.start), e = orv_test_addr(c.end);
        orv_uint32_t in = 7;
        ASSERT_EQ(c.status, orv_net_is_addr_in_range(&a, &s, &e, &in)) << c.addr;
        if (c.status == ORV_OK) {
            EXPECT_EQ(c.in, in) << c.addr;
        }
    }

    /* A walk starts at start with port 0 and does not stop at end. */
    orv_net_addr_t s = orv_test_addr("10.0.0.254", "7"), e = orv_test_addr("10.0.0.255"), next, last;
    ASSERT_EQ(ORV_OK, orv_net_get_next_addr_in_range(&s, &e, nullptr, &next));
    EXPECT_EQ("10.0.0.254:0", orv_test_str(next));
    ASSERT_EQ(ORV_OK, orv_net_get_next_addr_in_range(&s, &e, &e, &next));
    EXPECT_EQ("10.0.1.0:0", orv_test_str(next));
    orv_net_addr_t s6 = orv_test_addr("::ffff", "3"), e6 = orv_test_addr("::1:ffff");
    next = orv_test_addr("::", nullptr);
    next.u.ipv6.scope_id = orv_net_swap32(6);
    last = s6;
    ASSERT_EQ(ORV_OK, orv_net_get_next_addr_in_range(&s6, &e6, &last, &next));
    EXPECT_EQ("[::1:0%6]:0", orv_test_str(next)); /* the scope in the output stays */
    EXPECT_EQ(ORV_E_INVAL, orv_net_get_next_addr_in_range(&s6, &e, nullptr, &next));
    orv_net_addr_t none = {};
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_get_next_addr_in_range(&none, &e, nullptr, &next));

    orv_net_addr_range_t inner = range("10.0.0.5", "10.0.0.9"), outer = range("10.0.0.0", "10.0.0.255"),
                         other = range("10.0.1.0", "10.0.1.9"), v6 = range("::1", "::9");
    EXPECT_TRUE(orv_net_addr_range_subset(&inner, &outer));
    EXPECT_FALSE(orv_net_addr_range_subset(&outer, &inner));
    EXPECT_FALSE(orv_net_addr_range_subset(&inner, &v6));
    orv_net_addr_range_t pool[] = {v6, other, outer};
    orv_net_addr_range_a ranges = {3, pool};
    EXPECT_TRUE(orv_net_addr_range_in_ranges(&inner, &ranges));
    orv_net_addr_range_t wide = range("10.0.0.0", "10.0.1.9");
    EXPECT_FALSE(orv_net_addr_range_in_ranges(&wide, &ranges));
    orv_net_addr_range_t wants[] = {inner, other};
    orv_net_addr_range_a want = {2, wants}, none_a = {0, nullptr};
    EXPECT_TRUE(orv_net_addr_ranges_in_ranges(&want, &ranges));
    EXPECT_TRUE(orv_net_addr_ranges_in_ranges(&none_a, &ranges));
    wants[1] = wide;
    EXPECT_FALSE(orv_net_addr_ranges_in_ranges(&want, &ranges));
}

using NetLocalHost = orv_net_started;

TEST_F(NetLocalHost, PruneDropsLoopbackAndRepeats)
{
    orv_net_addr_list_t *list =
        make_list({"127.0.0.1", "10.0.0.1", "::1", "10.0.0.2", "10.0.0.1", "127.5.5.5", "fe80::1", "10.0.0.2"});
    ASSERT_EQ(ORV_OK, orv_net_local_host_addrs_prune(&list));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:1", "[fe80::1]:1"}), orv_test_list_strs(list));
    ASSERT_EQ(ORV_OK, orv_net_set_local_host_ports(list, 2049));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:2049", "10.0.0.2:2049", "[fe80::1]:2049"}),
              orv_test_list_strs(list));
    orv_net_addr_list_free(list);

    /* An unknown type stops the pruning and frees the whole list. */
    list = make_list({"10.0.0.1", "10.0.0.2"});
    list->next->addr.type = 9;
    EXPECT_EQ(2031u, orv_net_local_host_addrs_prune(&list));
    EXPECT_EQ(nullptr, list);

    orv_net_addr_list_t *local = nullptr;
    ASSERT_EQ(ORV_OK, orv_net_get_local_host_addrs(ORV_FALSE, &local));
    for (orv_net_addr_list_t *e = local; e != nullptr; e = e->next)
        EXPECT_FALSE(orv_sys_net_is_loopback_addr(&e->addr)) << orv_test_str(e->addr);
    orv_net_addr_list_free(local);
}

TEST(NetLocalHostStopped, RefusedBeforeStart)
{
    orv_net_addr_list_t *local = (orv_net_addr_list_t *)1;
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_net_get_local_host_addrs(ORV_FALSE, &local));
    EXPECT_EQ(nullptr, local);
}

} // namespace
