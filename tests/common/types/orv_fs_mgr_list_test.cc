/*
 * Manager lists and manager-id lists of the file-system common layer:
 * list operations, conversions to and from manager arrays in both address
 * forms, failures that give back everything built, and the layer's start
 * and stop.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "fs/common/orv_fs_common.h"
#include "fs/common/orv_fs_mgr_list.h"
#include "tests/support/orv_test_env.h"

namespace {

// Reads the current count from a fresh statistics export. The freelist must exist, so call this
// only while the layer is started.
size_t outstanding(orv_freelist_t *fl)
{
    orv_freelist_perf_stats_t st;
    orv_freelist_stats_export(fl, &st);
    return st.outstanding;
}

// Checks each test for leaks by comparing the freelists' outstanding counts before and after it. A
// test must free its lists before it ends, or TearDown reports the difference.
class FsMgrList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orv_fs_common_init(), ORV_OK);
        // Taken after the start, because the freelists exist only while the layer runs. For the
        // same reason TearDown compares the counts before it shuts the layer down.
        base_mgr = outstanding(orv_fs_mem_mgr_freelist);
        base_id = outstanding(orv_fs_mem_mgr_id_freelist);
    }
    void TearDown() override
    {
        /* Every test gives back what it took. */
        EXPECT_EQ(outstanding(orv_fs_mem_mgr_freelist), base_mgr);
        EXPECT_EQ(outstanding(orv_fs_mem_mgr_id_freelist), base_id);
        orv_fs_common_shutdown();
    }
    size_t base_mgr = 0, base_id = 0;
};

// Copies the ids in list order; a null list gives an empty vector, so empty lists need no special
// case.
std::vector<orv_mgr_id_t> ids_of(const orv_mgr_id_list_t *l)
{
    std::vector<orv_mgr_id_t> out;
    for (; l != nullptr; l = l->next)
        out.push_back(l->id);
    return out;
}

orv_net_addr_t ipv4(orv_uint32_t a, orv_uint16_t port)
{
    // Zeroed first, so the bytes of the union that IPv4 does not use have a known value. The
    // address is copied in host byte order; the tests look at ports and counts instead.
    orv_net_addr_t x = {};
    x.type = ORV_NET_ADDR_TYPE_IPV4;
    memcpy(&x.u.ipv4.addr, &a, 4);
    x.u.ipv4.port = port;
    return x;
}

/* A manager list element with the given addresses. */
orv_mgr_list_t *mgr(orv_mgr_id_t id, std::vector<orv_net_addr_t> addrs)
{
    // The caller owns the returned element and its addresses, and chains elements by setting next.
    // One orv_mgr_list_free on the head then releases the whole chain.
    orv_mgr_list_t *m = nullptr;
    EXPECT_EQ(orv_mgr_list_elem_get(&m), ORV_OK);
    m->id = id;
    for (const auto &a : addrs)
        EXPECT_EQ(orv_net_addr_list_append(&m->addrs, &a), ORV_OK);
    return m;
}

TEST_F(FsMgrList, IdListOperations)
{
    // An empty list is a null pointer, and the operations take its address because appending to an
    // empty list, prepending and removing the head all change it. The list grows as 7, then 7 3,
    // then 7 3 7, then 1 7 3 7.
    orv_mgr_id_list_t *l = nullptr;
    ASSERT_EQ(orv_mgr_id_list_append(7, &l), ORV_OK);
    ASSERT_EQ(orv_mgr_id_list_append(3, &l), ORV_OK);
    ASSERT_EQ(orv_mgr_id_list_append(7, &l), ORV_OK);
    ASSERT_EQ(orv_mgr_id_list_prepend(1, &l), ORV_OK);
    EXPECT_EQ(ids_of(l), (std::vector<orv_mgr_id_t>{1, 7, 3, 7}));
    EXPECT_EQ(orv_mgr_id_list_count(l), 4u);
    EXPECT_TRUE(orv_mgr_id_list_contains_mgr(l, 3));
    orv_mgr_id_list_remove(7, &l); /* every element with the id */
    orv_mgr_id_list_remove(1, &l);
    EXPECT_EQ(ids_of(l), (std::vector<orv_mgr_id_t>{3}));
    EXPECT_FALSE(orv_mgr_id_list_contains_mgr(l, 7));
    orv_mgr_id_list_free(l);

    ASSERT_EQ(orv_mgr_id_list_get(5, &l), ORV_OK);
    EXPECT_EQ(orv_mgr_id_list_count(l), 5u);
    orv_mgr_id_list_free(l);
    // l still holds the address of the freed list, so the null checked next must have been written
    // by the call. A count of zero is a success, not an error.
    ASSERT_EQ(orv_mgr_id_list_get(0, &l), ORV_OK);
    EXPECT_EQ(l, nullptr);
}

TEST_F(FsMgrList, IdArraysAndListsConvertInOrder)
{
    // The id 9 appears twice to show that conversion keeps duplicates as well as order.
    orv_mgr_id_t ids[] = {9, 4, 9, 2};
    orv_mgr_id_arr_a arr = {4, ids};
    orv_mgr_id_list_t *l = nullptr;
    ASSERT_EQ(orv_mgr_id_array_to_list(&arr, &l), ORV_OK);
    EXPECT_EQ(ids_of(l), (std::vector<orv_mgr_id_t>{9, 4, 9, 2}));
    // The stale size must be replaced. The caller supplies only this struct; the data behind it is
    // allocated by the conversion and released with orv_mgr_id_arr_a_free.
    orv_mgr_id_arr_a back = {77, nullptr};
    ASSERT_EQ(orv_mgr_id_list_to_array_noalloc(l, &back), ORV_OK);
    ASSERT_EQ(back.size, 4u);
    EXPECT_EQ(memcmp(back.data, ids, sizeof(ids)), 0);
    orv_mgr_id_arr_a_free(&back);
    orv_mgr_id_list_free(l);

    orv_mgr_id_arr_a empty = {0, nullptr};
    l = (orv_mgr_id_list_t *)&empty; /* replaced by null */
    ASSERT_EQ(orv_mgr_id_array_to_list(&empty, &l), ORV_OK);
    EXPECT_EQ(l, nullptr);
    // Both fields start out non-empty, so the null list has to overwrite both. Nothing is
    // allocated in this case and nothing needs freeing.
    back = {77, ids};
    ASSERT_EQ(orv_mgr_id_list_to_array_noalloc(nullptr, &back), ORV_OK);
    EXPECT_EQ(back.size, 0u);
    EXPECT_EQ(back.data, nullptr);
}

TEST_F(FsMgrList, ManagerListsBecomeOneBlockArrays)
{
    orv_mgr_list_t *l = mgr(0x0100000000000005ull, {ipv4(0x0a000001, 80), ipv4(0x0a000002, 81)});
    // The second manager has no addresses on purpose: the current array form accepts that, while
    // the old form refuses it below.
    l->next = mgr(0x0400000000000003ull, {});
    EXPECT_EQ(orv_mgr_list_count(l), 2u);

    orv_mgr_id_and_addr_arr_a arr = {};
    ASSERT_EQ(orv_mgr_list_to_array_noalloc(l, &arr), ORV_OK);
    ASSERT_EQ(arr.size, 2u);
    EXPECT_EQ(arr.data[0].mgr_id, 0x0100000000000005ull);
    ASSERT_EQ(arr.data[0].addrs.size, 2u);
    EXPECT_EQ(arr.data[0].addrs.data[1].u.ipv4.port, 81);
    EXPECT_EQ(arr.data[1].addrs.size, 0u);
    /* One block: the addresses follow the two entries. */
    EXPECT_EQ((const void *)arr.data[0].addrs.data, (const void *)(arr.data + 2));

    /* The old form needs addresses on every manager. */
    orv_mgr_id_and_addr_arr_v1_a v1 = {};
    EXPECT_EQ(orv_mgr_list_to_array_v1_noalloc(l, &v1), ORV_E_INVAL);
    orv_net_addr_t v6 = {};
    v6.type = ORV_NET_ADDR_TYPE_IPV6;
    // The manager now has an address, so the refusal changes from ORV_E_INVAL to the one for an
    // unsupported address type.
    ASSERT_EQ(orv_net_addr_list_append(&l->next->addrs, &v6), ORV_OK);
    EXPECT_EQ(orv_mgr_list_to_array_v1_noalloc(l, &v1), ORV_E_ADDR_TYPE_NOT_SUPPORTED);
    orv_net_addr_list_free(l->next->addrs);
    // The append below starts from this pointer, so it must be cleared once the list it named is
    // freed.
    l->next->addrs = nullptr;
    orv_net_addr_t a3 = ipv4(0x0a000003, 82);
    ASSERT_EQ(orv_net_addr_list_append(&l->next->addrs, &a3), ORV_OK);
    ASSERT_EQ(orv_mgr_list_to_array_v1_noalloc(l, &v1), ORV_OK);
    ASSERT_EQ(v1.size, 2u);
    EXPECT_EQ(v1.data[1].addrs.size, 1u);

    /* And back to lists, from both forms. */
    orv_mgr_list_t *again = nullptr, *again_v1 = nullptr;
    ASSERT_EQ(orv_mgr_id_and_addr_array_to_list(&arr, &again), ORV_OK);
    ASSERT_EQ(orv_mgr_id_and_addr_array_v1_to_list(&v1, &again_v1), ORV_OK);
    EXPECT_EQ(orv_net_addr_list_count(again->addrs), 2u);
    // An array entry with zero addresses comes back as a null address list.
    EXPECT_EQ(again->next->addrs, nullptr);
    EXPECT_EQ(again_v1->next->id, 0x0400000000000003ull);
    EXPECT_EQ(orv_net_addr_list_count(again_v1->next->addrs), 1u);

    // arr lives on the stack, so the call gets a pointer to it, releases the data and clears that
    // pointer. The lists made from the arrays are separate and are freed on their own.
    orv_mgr_id_and_addr_arr_a *arrp = &arr;
    orv_mgr_id_and_addr_array_free(&arrp);
    EXPECT_EQ(arrp, nullptr);
    orv_mgr_id_and_addr_arr_v1_a *v1p = &v1;
    orv_mgr_id_and_addr_array_v1_free(&v1p);
    orv_mgr_list_free(again);
    orv_mgr_list_free(again_v1);
    orv_mgr_list_free(l);
}

TEST_F(FsMgrList, CopyIsDeep)
{
    orv_mgr_list_t *l = mgr(1, {ipv4(1, 1)});
    l->next = mgr(2, {ipv4(2, 2), ipv4(3, 3)});
    orv_mgr_list_t *c = nullptr;
    ASSERT_EQ(orv_mgr_list_copy(l, &c), ORV_OK);
    ASSERT_EQ(orv_mgr_list_count(c), 2u);
    EXPECT_NE(c->next->addrs, l->next->addrs);
    EXPECT_EQ(orv_net_addr_list_count(c->next->addrs), 2u);
    // The source is freed before the copy is read again, so a copy that shared address elements
    // would be reading released ones.
    orv_mgr_list_free(l);
    EXPECT_EQ(c->next->addrs->next->addr.u.ipv4.port, 3); /* still there */
    orv_mgr_list_free(c);
}

TEST_F(FsMgrList, FailingAllocationsGiveEverythingBack)
{
    orv_net_addr_t a[] = {ipv4(1, 1), ipv4(2, 2)};
    // The first two entries point at the same address array; the second uses only its first
    // element, so the sizes decide how much is read.
    orv_mgr_id_and_addr_t entries[3] = {{1, {2, a}}, {2, {1, a}}, {3, {0, nullptr}}};
    orv_mgr_id_and_addr_arr_a arr = {3, entries};
    orv_mgr_list_t *src = mgr(1, {ipv4(1, 1)});
    src->next = mgr(2, {ipv4(2, 2)});
    /* Fail each allocation in turn until the conversions pass. */
    bool passed[3] = {};
    // The passed flags stay set once a conversion succeeds, and the loop ends when all three have.
    // The bound of 200 stops it if one never does.
    for (unsigned n = 1; n < 200 && !(passed[0] && passed[1] && passed[2]); n++) {
        // Constructed anew on each pass and in force until the pass ends, so it covers all three
        // conversions.
        orv_test_mem_fail_at fail(n);
        // A non-null starting value, used only to prove that a failed conversion stores null. It
        // is never followed, since l is freed only after success.
        orv_mgr_list_t *l = (orv_mgr_list_t *)&arr;
        orv_status_t st = orv_mgr_id_and_addr_array_to_list(&arr, &l);
        if (st == ORV_OK) {
            passed[0] = true;
            orv_mgr_list_free(l);
        } else {
            EXPECT_EQ(st, ORV_E_NOMEM) << n;
            EXPECT_EQ(l, nullptr) << n;
        }
        orv_mgr_list_t *c = (orv_mgr_list_t *)&arr;
        st = orv_mgr_list_copy(src, &c);
        if (st == ORV_OK) {
            passed[1] = true;
            orv_mgr_list_free(c);
        } else {
            EXPECT_EQ(st, ORV_E_NOMEM) << n;
            EXPECT_EQ(c, nullptr) << n;
        }
        orv_mgr_id_and_addr_arr_a out = {};
        st = orv_mgr_list_to_array_noalloc(src, &out);
        if (st == ORV_OK) {
            passed[2] = true;
            orv_mgr_id_and_addr_arr_a_free(&out);
        } else {
            EXPECT_EQ(st, ORV_E_NOMEM) << n;
        }
    }
    EXPECT_TRUE(passed[0] && passed[1] && passed[2]);
    // Must come before TearDown, which would otherwise count these elements as leaked, just like
    // anything a failed conversion kept.
    orv_mgr_list_free(src);
}

// Uses no fixture, because the fixture would already have started the layer and the first checks
// need it stopped.
TEST(FsCommonLayer, StartsOnceAndRefusesConversionsWhileStopped)
{
    orv_mgr_id_arr_a arr = {0, nullptr};
    orv_mgr_id_list_t *l = nullptr;
    EXPECT_FALSE(orv_fs_common_check_initted());
    // Even an empty array, which converts to a null list while the layer runs, is refused here, so
    // the start check comes before the size matters.
    EXPECT_EQ(orv_mgr_id_array_to_list(&arr, &l), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_mgr_id_list_to_array_noalloc(nullptr, &arr), ORV_E_NOT_INITTED);
    orv_mgr_list_t *m = nullptr;
    EXPECT_EQ(orv_mgr_list_elem_get(&m), ORV_E_NOT_INITTED);

    ASSERT_EQ(orv_fs_common_init(), ORV_OK);
    orv_freelist_t *fl = orv_fs_mem_mgr_freelist;
    ASSERT_EQ(orv_fs_common_init(), ORV_OK);
    EXPECT_EQ(orv_fs_mem_mgr_freelist, fl); /* one start, one set of freelists */
    // Starts are counted: after two of them the first shutdown leaves the layer and its freelists
    // in place, and only the second removes them.
    orv_fs_common_shutdown();
    EXPECT_TRUE(orv_fs_common_check_initted());
    EXPECT_NE(orv_fs_mem_mgr_freelist, nullptr);
    orv_fs_common_shutdown();
    EXPECT_FALSE(orv_fs_common_check_initted());
    EXPECT_EQ(orv_fs_mem_mgr_freelist, nullptr);
    EXPECT_EQ(orv_fs_mem_mgr_id_freelist, nullptr);

    /* On a caller's shutdown list. */
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    ASSERT_EQ(orv_fs_common_init_on_shutdown_list(sl), ORV_OK);
    EXPECT_TRUE(orv_fs_common_check_initted());
    // Running the list stops the layer, so no orv_fs_common_shutdown call belongs here.
    orv_shutdown_list_run(sl, 0);
    EXPECT_FALSE(orv_fs_common_check_initted());
}

TEST(FsCommonLayer, FailedStartLeavesNothingStarted)
{
    // Moves the failing allocation one step further each time. Once n is beyond the allocations a
    // start makes, the start succeeds and the test returns.
    for (unsigned n = 1; n < 400; n++) {
        // Declared outside the inner block so that the status outlives the failure object; the
        // checks and the shutdown then run with allocation back to normal.
        orv_status_t st;
        {
            orv_test_mem_fail_at fail(n);
            st = orv_fs_common_init();
        }
        if (st == ORV_OK) {
            orv_fs_common_shutdown();
            return;
        }
        EXPECT_FALSE(orv_fs_common_check_initted()) << n;
        EXPECT_EQ(orv_fs_mem_mgr_freelist, nullptr) << n;
    }
    // Reached only if all 399 attempts failed, so the loop cannot run out and pass unnoticed.
    ADD_FAILURE() << "the start never succeeded";
}

} // namespace
