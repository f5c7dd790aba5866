#include <gtest/gtest.h>

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_net_addr_wire.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net_addr_offrev.h"
#include "net/orv_net_mem.h"
#include "orv_net_test_util.h"
#include "tests/support/orv_test_build.h"

namespace {

using strs = std::vector<std::string>;

/* Fails every allocation from the main allocator while it lives. */
class orv_test_no_memory {
public:
    orv_test_no_memory() : saved_(_orv_malloc_proc) { _orv_malloc_proc = fail; }
    ~orv_test_no_memory() { _orv_malloc_proc = saved_; }

private:
    static void *fail(size_t, orv_bool_t, orv_mem_pool_id_t, const char *, int) { return nullptr; }
    orv_malloc_proc_t saved_;
};

using NetLists = orv_net_started;

TEST_F(NetLists, AppendCountRemoveTail)
{
    orv_net_addr_list_t *list = make_list({"10.0.0.1", "10.0.0.2", "::1"});
    EXPECT_EQ(3u, orv_net_addr_list_count(list));
    orv_net_addr_t out;
    orv_net_addr_list_remove_tail(&list, &out);
    EXPECT_EQ("[::1]:1", orv_test_str(out));
    orv_net_addr_list_remove_tail(&list, nullptr);
    orv_net_addr_list_remove_tail(&list, &out);
    EXPECT_EQ("10.0.0.1:1", orv_test_str(out));
    EXPECT_EQ(nullptr, list);
    out.type = 77;
    orv_net_addr_list_remove_tail(&list, &out);
    EXPECT_EQ(77u, out.type); /* an empty list leaves the output alone */
    EXPECT_EQ(0u, orv_net_addr_list_count(nullptr));

    orv_net_subnet_list_t *subnets = nullptr;
    orv_net_subnet_t s;
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("10.0.0.0/8", &s));
    ASSERT_EQ(ORV_OK, orv_net_subnet_list_append(&subnets, &s));
    ASSERT_EQ(ORV_OK, orv_net_subnet_list_append(&subnets, &s));
    orv_net_subnet_list_t *copy;
    ASSERT_EQ(ORV_OK, orv_net_subnet_list_copy(subnets, &copy));
    EXPECT_EQ(2u, orv_net_subnet_list_count(copy));
    orv_net_subnet_t back;
    orv_net_subnet_list_remove_tail(&copy, &back);
    EXPECT_EQ(0, memcmp(&s, &back, sizeof(s)));
    orv_net_subnet_list_free(copy);
    orv_net_subnet_list_free(subnets);
}

TEST_F(NetLists, CopyKeepsOrderAndFailsWhole)
{
    /* Enough elements to exhaust the freelist's spares. */
    orv_net_addr_list_t *list = nullptr;
    for (int i = 0; i < 200; i++) {
        orv_net_addr_t a = orv_test_addr("10.0.0.0", "1");
        a.u.ipv4.addr = orv_net_swap32(0x0A000000u + (orv_uint32_t)i);
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&list, &a));
    }
    orv_net_addr_list_t *copy = nullptr;
    ASSERT_EQ(ORV_OK, orv_net_addr_list_copy(list, &copy));
    EXPECT_EQ(orv_test_list_strs(list), orv_test_list_strs(copy));
    orv_net_addr_list_free(copy);

    /* Out of items halfway: nothing taken stays out, the copy is empty.
     * (The module build's freelists are slab caches, which the allocation
     * seam does not reach.) */
    if (!orv_test_module_build()) {
        orv_test_no_memory no_memory;
        copy = (orv_net_addr_list_t *)1;
        EXPECT_EQ(ORV_E_NOMEM, orv_net_addr_list_copy(list, &copy));
        EXPECT_EQ(nullptr, copy);
    }
    orv_net_addr_list_free_auto(&list);
    EXPECT_EQ(nullptr, list);
}

TEST_F(NetLists, ListToArrayAndBack)
{
    orv_net_addr_list_t *list = make_list({"10.0.0.1", "fe80::1%2", "10.0.0.3"});
    orv_net_addr_a arr;
    ASSERT_EQ(ORV_OK, orv_net_addr_list_to_array_noalloc(list, &arr));
    ASSERT_EQ(3u, arr.size);
    EXPECT_EQ("[fe80::1%2]:1", orv_test_str(arr.data[1]));

    orv_net_addr_list_t *back = nullptr;
    ASSERT_EQ(ORV_OK, orv_net_addr_array_to_list(&arr, &back));
    EXPECT_EQ(orv_test_list_strs(list), orv_test_list_strs(back));
    orv_net_addr_list_free(back);
    orv_net_addr_array_free_noalloc(&arr);

    orv_net_addr_a *hdr = nullptr;
    ASSERT_EQ(ORV_OK, orv_net_addr_list_to_array(list, &hdr));
    ASSERT_NE(nullptr, hdr);
    EXPECT_EQ(3u, hdr->size);
    orv_net_addr_array_free(&hdr);
    EXPECT_EQ(nullptr, hdr);

    ASSERT_EQ(ORV_OK, orv_net_addr_list_to_array_noalloc(nullptr, &arr));
    EXPECT_EQ(0u, arr.size);
    EXPECT_EQ(nullptr, arr.data);
    ASSERT_EQ(ORV_OK, orv_net_addr_array_to_list(&arr, &back));
    EXPECT_EQ(nullptr, back);
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_array_to_list(&arr, nullptr));

    if (!orv_test_module_build()) { /* slab caches there, as above */
        orv_test_no_memory no_memory;
        orv_net_addr_list_t *big = nullptr;
        orv_net_addr_t many[100];
        for (auto &a : many)
            a = orv_test_addr("10.0.0.1");
        orv_net_addr_a big_arr = {100, many};
        /* The freelist's spares run out before the hundredth element. */
        EXPECT_EQ(ORV_E_NOMEM, orv_net_addr_array_to_list(&big_arr, &big));
        EXPECT_EQ(nullptr, big);
        EXPECT_EQ(ORV_E_NOMEM, orv_net_addr_list_to_array_noalloc(list, &arr));
    }
    orv_net_addr_list_free(list);
}

TEST_F(NetLists, OldFormArrays)
{
    orv_net_addr_list_t *list = make_list({"10.0.0.1", "10.0.0.2"});
    orv_net_addr_v1_a old;
    ASSERT_EQ(ORV_OK, orv_net_addr_list_to_array_v1_noalloc(list, &old));
    ASSERT_EQ(2u, old.size);
    EXPECT_EQ(1u, old.data[1].addr.type);
    EXPECT_EQ(0u, old.data[1].weight);
    EXPECT_EQ(list->next->addr.u.ipv4.addr, old.data[1].addr.real_addr.ipv4.ipaddr);

    /* {IPv4, IPv6, IPv4} in the old form: the IPv6 element is skipped. */
    old.data[0].weight = 9;
    orv_net_addr_v1_t three[3] = {old.data[0], old.data[1], old.data[1]};
    three[1].addr.type = 2;
    orv_net_addr_v1_a mixed = {3, three};
    orv_net_addr_a cur;
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_a_to_a_noalloc(&mixed, &cur));
    ASSERT_EQ(2u, cur.size);
    EXPECT_EQ("10.0.0.1:1", orv_test_str(cur.data[0]));
    EXPECT_EQ("10.0.0.2:1", orv_test_str(cur.data[1]));
    orv_net_addr_array_free_noalloc(&cur);
    orv_net_addr_a *cur_hdr;
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_a_to_a(&mixed, &cur_hdr));
    EXPECT_EQ(2u, cur_hdr->size);
    orv_net_addr_array_free(&cur_hdr);

    /* Array to list stops at the IPv6 element and keeps what came before. */
    orv_net_addr_list_t *back = nullptr;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_array_v1_to_list(&mixed, &back));
    EXPECT_EQ((strs{"10.0.0.1:1"}), orv_test_list_strs(back));
    orv_net_addr_list_free(back);
    orv_net_addr_array_v1_free_noalloc(&old);

    /* An IPv6 address in the list: 102, the partial array for the caller. */
    orv_net_addr_t v6 = orv_test_addr("::1");
    ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&list, &v6));
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_list_to_array_v1_noalloc(list, &old));
    EXPECT_EQ(3u, old.size);
    orv_net_addr_array_v1_free_noalloc(&old);
    orv_net_addr_v1_a *old_hdr = (orv_net_addr_v1_a *)1;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_list_to_array_v1(list, &old_hdr));
    EXPECT_EQ(nullptr, old_hdr);
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_list_to_array_v1_noalloc(nullptr, &old));
    orv_net_addr_list_free(list);
}

TEST_F(NetLists, RangeListToArray)
{
    orv_net_addr_range_list_t elems[2] = {};
    elems[0].range = {orv_test_addr("10.0.0.1"), orv_test_addr("10.0.0.9")};
    elems[1].range = {orv_test_addr("::1"), orv_test_addr("::9")};
    elems[0].next = &elems[1];
    orv_net_addr_range_a arr;
    ASSERT_EQ(ORV_OK, orv_net_addr_range_list_to_array_noalloc(&elems[0], &arr));
    ASSERT_EQ(2u, arr.size);
    EXPECT_EQ(0, memcmp(&elems[1].range, &arr.data[1], sizeof(arr.data[1])));
    EXPECT_EQ(2u, orv_net_addr_range_list_count(&elems[0]));
    orv_net_addr_range_a_free(&arr);
}

TEST(NetListsStopped, RefusedBeforeStart)
{
    orv_net_addr_list_t *e = (orv_net_addr_list_t *)1, *copy = (orv_net_addr_list_t *)1;
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_net_addr_list_elem_get(&e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_net_addr_list_copy(nullptr, &copy));
    EXPECT_EQ(nullptr, copy);
    orv_net_addr_a arr;
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_net_addr_list_to_array_noalloc(nullptr, &arr));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_net_addr_array_to_list(&arr, &e));
}

TEST(NetLayer, CountedStartAndStop)
{
    EXPECT_FALSE(orv_net_check_initted());
    ASSERT_EQ(ORV_OK, orv_net_init());
    ASSERT_EQ(ORV_OK, orv_net_init());
    orv_net_shutdown();
    EXPECT_TRUE(orv_net_is_initted);
    orv_net_shutdown();
    EXPECT_FALSE(orv_net_is_initted);
    EXPECT_FALSE(orv_net_check_initted());

    /* A start that cannot have its memory leaves the layer stopped. */
    {
        orv_test_no_memory no_memory;
        EXPECT_EQ(ORV_E_NOMEM, orv_net_init());
    }
    EXPECT_FALSE(orv_net_check_initted());
}

/* The start makes the three freelists with their statistics; the last
 * stop takes both away again. */
TEST(NetLayer, FreelistsAndTheirStatistics)
{
    struct fl_case {
        orv_freelist_t **fl;
        const char *name;
        size_t max_items, initial_items;
    } cases[] = {
        {&orv_net_mem_net_addr_freelist, "orv_net_mem_net_addr_freelist", 128, 32},
        {&orv_net_mem_net_subnet_freelist, "orv_net_mem_net_subnet_freelist", 128, 32},
        {&orv_net_mem_array_hdr_freelist, "orv_net_mem_array_hdr_freelist", 12, 8},
    };
    auto listed = [](const char *name) {
        char *text = nullptr;
        size_t size = 0;
        if (orv_debug_data_list(&text, &size) != ORV_OK)
            return false;
        bool found = strstr(text, name) != nullptr;
        orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
        return found;
    };
    ASSERT_EQ(ORV_OK, orv_net_init());
    for (const fl_case &c : cases) {
        ASSERT_NE(nullptr, *c.fl) << c.name;
        orv_freelist_params_t params;
        orv_freelist_params_get(*c.fl, &params);
        /* Slab caches in the module build keep no spares of their own. */
        if (!orv_test_module_build()) {
            EXPECT_EQ(c.max_items, params.max_items) << c.name;
            EXPECT_EQ(c.initial_items, params.initial_items) << c.name;
        }
        EXPECT_TRUE(listed(c.name)) << c.name;
    }
    orv_net_shutdown();
    for (const fl_case &c : cases) {
        EXPECT_EQ(nullptr, *c.fl) << c.name;
        EXPECT_FALSE(listed(c.name)) << c.name;
    }
}

TEST(NetArrays, CopyAndSort)
{
    orv_net_addr_t elems[] = {orv_test_addr("fe80::1"), orv_test_addr("10.0.0.2", "5"), orv_test_addr("10.0.0.1"),
                              {}};
    elems[3].type = 9;
    orv_net_addr_a src = {4, elems}, dst;
    ASSERT_EQ(ORV_OK, orv_net_addr_array_copy(&src, &dst));
    ASSERT_EQ(4u, dst.size);
    EXPECT_NE(src.data, dst.data);
    orv_net_sort_addr_array(&dst);
    EXPECT_EQ(9u, dst.data[0].type); /* neither type sorts first */
    EXPECT_EQ((strs{"10.0.0.1:0", "10.0.0.2:5", "[fe80::1]:0"}),
              (strs{orv_test_str(dst.data[1]), orv_test_str(dst.data[2]), orv_test_str(dst.data[3])}));
    orv_net_addr_array_copy_free(&dst);
    EXPECT_EQ(0u, dst.size);
    EXPECT_EQ(nullptr, dst.data);

    /* The stored words order as native numbers: the last octet weighs most. */
    orv_net_addr_t a = orv_test_addr("1.0.0.2"), b = orv_test_addr("2.0.0.1");
    EXPECT_EQ(1, orv_net_sort_addr_proc(&a, &b));

    orv_net_addr_a empty = {0, nullptr};
    ASSERT_EQ(ORV_OK, orv_net_addr_array_copy(&empty, &dst));
    EXPECT_EQ(nullptr, dst.data);
    {
        orv_test_no_memory no_memory;
        EXPECT_EQ(ORV_E_NOMEM, orv_net_addr_array_copy(&src, &dst));
        EXPECT_EQ(0u, dst.size);
    }
}

TEST(NetOffrev, Conversions)
{
    orv_net_addr_t v4 = orv_test_addr("10.1.2.3", "80"), v6 = orv_test_addr("::1"), back;
    orv_net_addr_v1_t old;
    memset(&old, 0xEE, sizeof(old));
    ASSERT_EQ(ORV_OK, orv_net_addr_t_to_v1_t(&v4, &old));
    EXPECT_EQ(0u, old.weight);
    old.weight = 7;
    ASSERT_EQ(ORV_OK, orv_net_addr_v1_t_to_t(&old, &back));
    EXPECT_EQ(0, memcmp(&v4, &back, sizeof(v4)));

    memset(&old, 0xEE, sizeof(old));
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_t_to_v1_t(&v6, &old));
    orv_net_addr_v1_t zero = {};
    EXPECT_EQ(0, memcmp(&zero, &old, sizeof(old)));
    EXPECT_EQ(ORV_E_INVAL, orv_net_addr_t_to_v1_t(nullptr, &old));

    orv_net_addr_t none = {};
    none.u.invalid = 42;
    orv_net_addr_elem_v1_t elem;
    ASSERT_EQ(ORV_OK, orv_net_addr_t_to_elem_v1_t(&none, &elem));
    EXPECT_EQ(42u, elem.real_addr.invalid);
    ASSERT_EQ(ORV_OK, orv_net_addr_elem_v1_t_to_addr_t(&elem, &back));
    EXPECT_EQ(42u, back.u.invalid);

    struct {
        const char *subnet;
        orv_uint8_t mask[4];
    } masks[] = {
        {"10.0.0.0/0", {0, 0, 0, 0}},
        {"10.0.0.0/24", {255, 255, 255, 0}},
        {"10.0.0.0/9", {255, 128, 0, 0}},
        {"10.0.0.0/32", {255, 255, 255, 255}},
    };
    for (auto &m : masks) {
        orv_net_subnet_t s, s2;
        ASSERT_EQ(ORV_OK, orv_net_text_to_subnet(m.subnet, &s));
        orv_net_subnet_v1_t s1;
        ASSERT_EQ(ORV_OK, orv_net_subnet_t_to_v1_t(&s, &s1));
        EXPECT_EQ(0, memcmp(&s1.real_subnet.ipv4.netmask, m.mask, 4)) << m.subnet;
        ASSERT_EQ(ORV_OK, orv_net_subnet_v1_t_to_t(&s1, &s2));
        EXPECT_EQ(0, memcmp(&s, &s2, sizeof(s))) << m.subnet;
    }
    EXPECT_EQ(16u, orv_net_subnet_ipv4_v1_bitmask_to_prefix(0x00FF0000u)); /* only the lowest set bit counts */
    EXPECT_EQ(1u, orv_net_subnet_ipv4_v1_bitmask_to_prefix(0x80000000u));
    EXPECT_EQ(32u, orv_net_subnet_ipv4_v1_bitmask_to_prefix(0xFFFFFFFFu));

    orv_net_addr_config_t cfg = {}, cfg2;
    cfg.ifc = 1;
    cfg.addr = v4;
    ASSERT_EQ(ORV_OK, orv_net_text_to_subnet("10.1.0.0/16", &cfg.subnet));
    orv_net_addr_config_v1_t c1;
    ASSERT_EQ(ORV_OK, orv_net_addr_config_t_to_v1_t(&cfg, &c1));
    ASSERT_EQ(ORV_OK, orv_net_addr_config_v1_t_to_t(&c1, &cfg2));
    EXPECT_EQ(0, memcmp(&cfg, &cfg2, sizeof(cfg)));
    cfg.addr = v6;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_net_addr_config_t_to_v1_t(&cfg, &c1));
    EXPECT_EQ(1u, c1.subnet.type); /* the subnet is converted before the address fails */
}

} // namespace
