/*
 * Runs the AA tree over elements that carry their node and key inside themselves, checking order,
 * lookups, deletion and long random histories. The fixture gives the tree the byte offsets of node
 * and key, so calls take and return element pointers while the tests own the memory. Small tests
 * pin exact neighbours and bounds, and the random test compares an in-order walk with sorted keys.
 * Structural damage is left to orv_aatree_sanity, which runs after changes, so a broken rebalance
 * shows near the operation that caused it.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/orv_aatree.h"
#include "common/orv_brick.h"

namespace orv_aatree_test {

// A linked element must keep its address and its key: the tree points into it and has ordered it
// by that key. That is why the tests size their vectors before the first insert.
struct item {
    orv_uint32_t key;
    orv_aatree_node_t node;
    int serial;
};

struct tree_fixture : ::testing::Test {
    orv_aatree_t tree;
    void SetUp() override
    {
        // The comparator has to match the type of the key member, since the tree finds the key by
        // offset alone.
        orv_aatree_init_real(&tree, offsetof(item, node), offsetof(item, key), orv_aatree_orv_uint32_t_compare);
    }
    void run_random(orv_uint32_t (*key)(std::mt19937 &, int), int insert_percent);
    std::vector<orv_uint32_t> keys()
    {
        std::vector<orv_uint32_t> v;
        // Equal keys appear once per element, so the result is a sorted list with duplicates, not
        // a set.
        for (void *e = orv_aatree_first(&tree); e; e = orv_aatree_next(&tree, e))
            v.push_back(((item *)e)->key);
        return v;
    }
};

TEST_F(tree_fixture, InsertInOrderKeepsInvariants)
{
    std::vector<item> items(7);
    for (orv_uint32_t i = 0; i < 7; i++) {
        items[i].key = i + 1;
        orv_aatree_ins(&tree, &items[i]);
        orv_aatree_sanity(&tree);
    }
    EXPECT_EQ(((item *)orv_aatree_first(&tree))->key, 1u);
    EXPECT_EQ(keys(), (std::vector<orv_uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(orv_aatree_nelem(&tree), 7u);
    // Keys are index + 1, so key 5 is items[4]; 9 lies above the largest key, 7.
    orv_uint32_t k = 5;
    EXPECT_EQ(orv_aatree_get(&tree, &k), &items[4]);
    k = 9;
    EXPECT_EQ(orv_aatree_get(&tree, &k), nullptr);
    EXPECT_EQ(orv_aatree_prev(&tree, &items[0]), nullptr);
    EXPECT_EQ(orv_aatree_next(&tree, &items[6]), nullptr);
}

TEST_F(tree_fixture, EqualKeysAndLowestNotBelow)
{
    // b and c share key 20 and b goes in first, so the order by key and then by insertion is a, b,
    // c, d.
    item a{10, {}, 1}, b{20, {}, 2}, c{20, {}, 3}, d{30, {}, 4};
    for (item *i : {&b, &d, &a, &c})
        orv_aatree_ins(&tree, i);
    orv_aatree_sanity(&tree);
    EXPECT_EQ(orv_aatree_next(&tree, &b), &c) << "the later equal element comes after";
    // last receives the element just before the answer: a for key 20, d when nothing is high
    // enough. For key 10 it goes from d back to null, so the call stores it even when there is no
    // predecessor. A null pointer is accepted in its place.
    void *last = nullptr;
    orv_uint32_t k = 20;
    EXPECT_EQ(orv_aatree_lowest_greater_than_or_equal_get(&tree, &k, &last), &b);
    EXPECT_EQ(last, &a);
    k = 15;
    EXPECT_EQ(orv_aatree_lowest_greater_than_or_equal_get(&tree, &k, &last), &b);
    k = 5;
    EXPECT_EQ(orv_aatree_lowest_greater_than_or_equal_get(&tree, &k, nullptr), &a);
    k = 31;
    EXPECT_EQ(orv_aatree_lowest_greater_than_or_equal_get(&tree, &k, &last), nullptr);
    EXPECT_EQ(last, &d);
    k = 10;
    EXPECT_EQ(orv_aatree_lowest_greater_than_or_equal_get(&tree, &k, &last), &a);
    EXPECT_EQ(last, nullptr);

    // The matcher gets the whole element, not its key, and returns a negative value when the key
    // sorts before the element.
    auto match = [](const void *key, const void *elem) -> int {
        orv_uint32_t k = *(const orv_uint32_t *)key, e = ((const item *)elem)->key;
        return k < e ? -1 : k > e ? 1 : 0;
    };
    k = 30;
    EXPECT_EQ(orv_aatree_match(&tree, match, &k), &d);
}

TEST_F(tree_fixture, DeleteEverythingZeroesNodes)
{
    std::vector<item> items(50);
    for (orv_uint32_t i = 0; i < items.size(); i++) {
        // 37 and 50 share no factor, so the keys are a shuffled 0 to 49 without repeats: 0, 37,
        // 24, 11, 48 and so on.
        items[i].key = (i * 37) % 50;
        orv_aatree_ins(&tree, &items[i]);
    }
    // Deletion follows insertion order, not key order, so elements leave from varying places in
    // the tree.
    for (auto &it : items) {
        orv_aatree_del(&tree, &it);
        orv_aatree_sanity(&tree);
        const orv_aatree_node_t zero = {};
        EXPECT_EQ(memcmp(&it.node, &zero, sizeof(zero)), 0);
    }
    EXPECT_EQ(orv_aatree_nelem(&tree), 0u);
    EXPECT_TRUE(orv_aatree_is_empty(&tree));
    EXPECT_EQ(orv_aatree_first(&tree), nullptr);
}

/* Random inserts and deletes, the checker after every operation and the
 * order compared with a sorted model. The rebalancing walks stop early,
 * so the key patterns vary the shapes they meet: many duplicates, keys
 * that only rise or only fall (long right or left spines), and wide keys
 * with phases that fill the tree and then drain it. */
TEST_F(tree_fixture, RandomOperationsKeepEveryInvariant)
{
    const struct {
        const char *what;
        orv_uint32_t (*key)(std::mt19937 &, int op);
        int insert_percent; /* per phase of 1000 operations: this, then 100 - this */
    } patterns[] = {
        {"duplicates", [](std::mt19937 &rng, int) { return (orv_uint32_t)(rng() % 97); }, 55},
        {"rising", [](std::mt19937 &, int op) { return (orv_uint32_t)op; }, 70},
        {"falling", [](std::mt19937 &, int op) { return (orv_uint32_t)(100000 - op); }, 70},
        {"wide", [](std::mt19937 &rng, int) { return (orv_uint32_t)rng(); }, 80},
    };
    for (const auto &pat : patterns) {
        SCOPED_TRACE(pat.what);
        // The previous pattern leaves elements linked whose pool is already destroyed, so the tree
        // must be initialised again before it is touched.
        SetUp();
        run_random(pat.key, pat.insert_percent);
        // A failed ASSERT in run_random returns from that function only; without this test the
        // next pattern would still run.
        if (HasFatalFailure())
            return;
    }
}

// Each pool element is in exactly one of the lists in (linked) and out (free). The fixed seed
// repeats the same operations on every run.
void tree_fixture::run_random(orv_uint32_t (*key)(std::mt19937 &, int), int insert_percent)
{
    std::mt19937 rng(4711);
    std::vector<item> pool(400);
    std::vector<item *> in, out;
    for (size_t i = 0; i < pool.size(); i++) {
        pool[i].serial = (int)i;
        out.push_back(&pool[i]);
    }
    for (int op = 0; op < 6000; op++) {
        // With 80 the six phases insert at 80, 20, 80, 20, 80 and 20 percent.
        const int percent = (op / 1000) % 2 == 0 ? insert_percent : 100 - insert_percent;
        // An empty tree forces an insert and an empty free list forces a delete, so neither modulo
        // below divides by zero.
        bool insert = in.empty() || (!out.empty() && (int)(rng() % 100) < percent);
        if (insert) {
            size_t i = rng() % out.size();
            item *it = out[i];
            out.erase(out.begin() + (long)i);
            // The key changes only while the element is unlinked.
            it->key = key(rng, op);
            orv_aatree_ins(&tree, it);
            in.push_back(it);
        } else {
            size_t i = rng() % in.size();
            item *it = in[i];
            in.erase(in.begin() + (long)i);
            orv_aatree_del(&tree, it);
            out.push_back(it);
        }
        orv_aatree_sanity(&tree);
        ASSERT_EQ(orv_aatree_nelem(&tree), in.size());
    }
    std::vector<orv_uint32_t> model;
    for (item *it : in)
        model.push_back(it->key);
    std::sort(model.begin(), model.end());
    EXPECT_EQ(keys(), model);
}

TEST(AatreeCompare, ReadyMadeProcedures)
{
    // Read as signed, b would be -1 and sort below a.
    orv_uint64_t a = 1, b = 0xffffffffffffffffull;
    EXPECT_EQ(orv_aatree_orv_uint64_t_compare(&a, &b), -1);
    EXPECT_EQ(orv_aatree_orv_mgr_id_t_compare_reverse(&a, &b), 1);
    // As a signed byte 200 would be -56 and sort below 3.
    orv_uint8_t c = 200, d = 3;
    EXPECT_EQ(orv_aatree_orv_uint8_t_compare(&c, &d), 1);
    orv_timespec_t t1 = {5, 10}, t2 = {5, 9};
    EXPECT_EQ(orv_aatree_orv_timespec_t_compare(&t1, &t2), 1);
    EXPECT_EQ(orv_aatree_orv_timespec_t_compare(&t1, &t1), 0);
    EXPECT_EQ(orv_aatree_string_compare("abc", "abd"), -1);

    /* Node keys: serial bytes compare unsigned, then the zombie's volume. */
    orv_zombie_id_t z1 = {}, z2 = {};
    z1.dataserial[5] = 0x80;
    z2.dataserial[5] = 0x01;
    EXPECT_EQ(orv_aatree_orv_zombie_id_t_compare(&z1, &z2), 1);
    EXPECT_EQ(orv_aatree_orv_brick_serial_t_compare(&z2.dataserial, &z1.dataserial), -1);
    // With equal serials the volume decides, 3 before 7.
    z2 = z1;
    z1.vol_id = 3;
    z2.vol_id = 7;
    EXPECT_EQ(orv_aatree_orv_zombie_id_t_compare(&z1, &z2), -1);
    orv_brick_shelf_id_t s1 = {}, s2 = {};
    EXPECT_EQ(orv_aatree_orv_brick_shelf_id_t_compare(&s1, &s2), 0);
}

} // namespace orv_aatree_test
