/*
 * The intrusive pairing heap against a sorted model: random inserts and
 * removals of any node (the top, first children, later siblings, nodes
 * with subtrees) keep the top the model's least element and every link
 * consistent; draining it yields the total order, ties by insertion.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/orv_pairing_heap.h"

namespace orv_pairing_heap_test {

struct item {
    int key;
    int seq;
    orv_pairing_heap_node_t node;
    bool in = false;
};

item *of(orv_pairing_heap_node_t *n) { return (item *)((char *)n - offsetof(item, node)); }

bool before(const orv_pairing_heap_node_t *a, const orv_pairing_heap_node_t *b)
{
    const item *x = of(const_cast<orv_pairing_heap_node_t *>(a)), *y = of(const_cast<orv_pairing_heap_node_t *>(b));
    return x->key != y->key ? x->key < y->key : x->seq < y->seq;
}

/* Every node below n: its children point back, none is before it; returns
 * the count, n included. */
size_t check(const orv_pairing_heap_node_t *n)
{
    size_t count = 1;
    const orv_pairing_heap_node_t *prev = n;
    for (const orv_pairing_heap_node_t *c = n->child; c != nullptr; prev = c, c = c->next) {
        EXPECT_EQ(c->prev, prev);
        EXPECT_FALSE(before(c, n));
        count += check(c);
    }
    return count;
}

TEST(PairingHeap, RandomInsertRemoveKeepsTheLeastOnTop)
{
    std::mt19937 rng(7);
    std::vector<item> items(500);
    std::set<std::pair<int, int>> model;
    orv_pairing_heap_node_t *top = nullptr;
    int seq = 0;
    for (int step = 0; step < 20000; step++) {
        item &it = items[rng() % items.size()];
        if (!it.in) {
            it.key = (int)(rng() % 50); /* many equal keys */
            it.seq = seq++;
            top = orv_pairing_heap::insert(top, &it.node, before);
            model.insert({it.key, it.seq});
            it.in = true;
        } else {
            /* Now and then the top itself, else whatever was picked. */
            item &victim = rng() % 8 == 0 ? *of(top) : it;
            top = orv_pairing_heap::remove(top, &victim.node, before);
            model.erase({victim.key, victim.seq});
            EXPECT_EQ(victim.node.child, nullptr);
            victim.in = false;
        }
        ASSERT_EQ(top == nullptr, model.empty());
        if (top != nullptr) {
            EXPECT_EQ(std::make_pair(of(top)->key, of(top)->seq), *model.begin()) << step;
            EXPECT_EQ(top->prev, nullptr);
            EXPECT_EQ(top->next, nullptr);
        }
        if (step % 1000 == 0 && top != nullptr) {
            EXPECT_EQ(check(top), model.size());
        }
    }
    for (auto expected : std::vector<std::pair<int, int>>(model.begin(), model.end())) {
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(std::make_pair(of(top)->key, of(top)->seq), expected);
        top = orv_pairing_heap::remove(top, top, before);
    }
    EXPECT_EQ(top, nullptr);
}

} // namespace orv_pairing_heap_test
