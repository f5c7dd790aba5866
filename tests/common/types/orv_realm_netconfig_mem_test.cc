/*
 * Memory family of the realm network configuration: one block holding the
 * entries, then per entry its routers and ranges; unknown address kinds
 * refused when duplicating and fatal when allocating.
 */
#include <gtest/gtest.h>

#include "tests/common/types/orv_volume_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test::alloc_counter;
using namespace orv_vol_test;

// The entries differ in their numbers of routers and ranges, and each has an IPv6 address in one
// of its lists, so a wrong count, offset or union arm shows up.
TEST(RealmNetconfigMem, OneBlockOfEntriesThenRoutersAndRanges)
{
    orv_net_addr_t r0[] = {addr("10.0.0.1"), addr("fe80::1")};
    orv_net_addr_range_t g0[] = {{addr("10.0.0.10"), addr("10.0.0.20")}};
    orv_net_addr_t r1[] = {addr("192.168.1.1")};
    orv_net_addr_range_t g1[] = {{addr("192.168.1.5"), addr("192.168.1.9")}, {addr("::2"), addr("::9")}};
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", r0, 2, g0, 1),
                                        entry("192.168.1.0/24", "255.255.255.0", r1, 1, g1, 2)};
    orv_realm_netconfig_t src = {};
    src.nc_sets = {2, sets};
    // The offsets below are written as plain numbers and hold only for these native sizes; a
    // layout change must stop here first.
    ASSERT_EQ(sizeof(orv_realm_netconfig_one_t), 96u);
    ASSERT_EQ(sizeof(orv_net_addr_t), 32u);
    ASSERT_EQ(sizeof(orv_net_addr_range_t), 64u);

    size_t core = 0;
    ASSERT_EQ(orv_realm_netconfig_t_get_size_core(&src, &core), ORV_OK);
    // 192 for the entries, 64 and 64 for the first entry's routers and ranges, 32 and 128 for the
    // second's: 480 bytes.
    EXPECT_EQ(core, 2 * 96u + 2 * 32 + 64 + 32 + 2 * 64);

    alloc_counter count;
    orv_realm_netconfig_t *dup = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_realm_netconfig_t_dup(&src, &dup, &size), ORV_OK);
    EXPECT_EQ(size, core);
    EXPECT_EQ(alloc_counter::mallocs, 2) << "the record and one block";
    const char *block = reinterpret_cast<const char *>(dup->nc_sets.data);
    const orv_realm_netconfig_one_t *e = dup->nc_sets.data;
    // The arrays follow in entry order, routers before ranges, at offsets 192, 256, 320 and 352;
    // the last 128 bytes end exactly at 480.
    EXPECT_EQ(reinterpret_cast<const char *>(e[0].nco_routers.data), block + 2 * 96);
    EXPECT_EQ(reinterpret_cast<const char *>(e[0].nco_ranges.data), block + 2 * 96 + 2 * 32);
    EXPECT_EQ(reinterpret_cast<const char *>(e[1].nco_routers.data), block + 2 * 96 + 2 * 32 + 64);
    EXPECT_EQ(reinterpret_cast<const char *>(e[1].nco_ranges.data), block + 2 * 96 + 2 * 32 + 64 + 32);
    EXPECT_EQ(memcmp(e[1].nco_ranges.data[1].addr2.u.ipv6.addr.addr, g1[1].addr2.u.ipv6.addr.addr, 16), 0);
    EXPECT_EQ(memcmp(e[0].nco_routers.data[1].u.ipv6.addr.addr, r0[1].u.ipv6.addr.addr, 16), 0);
    EXPECT_EQ(e[1].nco_subnet.u.ipv4.length, 24);

    orv_realm_netconfig_t copy = {};
    // This form fills a record the caller owns, here on the stack, but must still give it a block
    // of its own.
    ASSERT_EQ(orv_realm_rec_dup_simple(dup, &copy), ORV_OK);
    ASSERT_EQ(copy.nc_sets.size, 2u);
    EXPECT_NE(copy.nc_sets.data, dup->nc_sets.data);
    EXPECT_EQ(copy.nc_sets.data[1].nco_ranges.data[0].addr1.u.ipv4.addr, g1[0].addr1.u.ipv4.addr);
    // Freeing a record releases its block and not the record itself. That is enough for the one on
    // the stack; the duplicated record was allocated and needs the separate orv_free with its
    // exact size, after its block is gone.
    orv_realm_netconfig_t_free(&copy);
    orv_realm_netconfig_t_free(dup);
    orv_free(dup, sizeof(*dup), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
    // Equal byte totals show that each free passed the size that was allocated, which equal call
    // counts alone would not.
    EXPECT_EQ(alloc_counter::malloc_bytes, alloc_counter::free_bytes);
}

TEST(RealmNetconfigMem, UnsetAndIpv4KindsCopyTheIpv4Arm)
{
    // An unset kind, IPv4 and the all-ones kind take the same path: the IPv4 arm is copied and the
    // tag is kept as it was, not turned into 1.
    for (orv_net_addr_type_t tag : {0u, 1u, 0xFFFFFFFFu}) {
        orv_realm_netconfig_one_t one = entry("10.1.2.0/24", "255.255.255.0", nullptr, 0, nullptr, 0);
        one.nco_subnet.type = tag;
        one.nco_netmask.type = tag;
        orv_realm_netconfig_one_t *dup = nullptr;
        ASSERT_EQ(orv_realm_netconfig_one_t_dup(&one, &dup, nullptr), ORV_OK) << tag;
        EXPECT_EQ(dup->nco_subnet.type, tag);
        EXPECT_EQ(dup->nco_subnet.u.ipv4.addr, one.nco_subnet.u.ipv4.addr) << tag;
        EXPECT_EQ(dup->nco_subnet.u.ipv4.length, 24) << tag;
        EXPECT_EQ(dup->nco_netmask.u.ipv4.addr, one.nco_netmask.u.ipv4.addr) << tag;
        orv_realm_netconfig_one_t_free(dup);
        orv_free(dup, sizeof(*dup), ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

TEST(RealmNetconfigMem, UnknownNetmaskKindLeavesTheSlotEmpty)
{
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", nullptr, 0, nullptr, 0)};
    sets[0].nco_netmask.type = 3;
    orv_realm_netconfig_t src = {};
    src.nc_sets = {1, sets};
    alloc_counter count;
    orv_realm_netconfig_t *dup = nullptr;
    orv_test_log_capture cap(true);
    // The refusal comes from a nested field of an entry, so whatever had been allocated by then
    // must be freed again, and the caller's pointer stays null.
    EXPECT_EQ(orv_realm_netconfig_t_dup(&src, &dup, nullptr), 2031u);
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(alloc_counter::mallocs, alloc_counter::frees);
}

TEST(RealmNetconfigMemDeathTest, AllocWithUnknownNetmaskKindPanics)
{
    orv_realm_netconfig_one_t *one = nullptr;
    // The statement runs in a child process, so the log capture is created inside it and the
    // parent's pointer stays null. The first argument is the subnet kind and the second the
    // netmask kind; the two messages show which union was refused.
    EXPECT_DEATH(
        {
            orv_test_log_capture cap(true);
            orv_realm_netconfig_one_t_alloc(1, 3, 0, nullptr, 0, nullptr, &one);
        },
        "invalid type code for union orv_net_addr_v2_u");
    EXPECT_DEATH(
        {
            orv_test_log_capture cap(true);
            orv_realm_netconfig_one_t_alloc(5, 1, 0, nullptr, 0, nullptr, &one);
        },
        "invalid type code for union orv_net_subnet_v2_u");
    // Both kinds are known here, so a null output pointer gives an error status and does not end
    // the process.
    EXPECT_EQ(orv_realm_netconfig_one_t_alloc(1, 1, 0, nullptr, 0, nullptr, nullptr), 7u);
}

}  // namespace
