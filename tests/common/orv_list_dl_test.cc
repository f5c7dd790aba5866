/*
 * Exercises a doubly linked list whose links sit inside the caller's items and whose holder keeps
 * head, tail and count. The fixture offers two empty static holders and six unlinked items
 * numbered by position. After most steps a helper walks the list both ways, checks it against the
 * holder and returns the numbers in order. One test covers single insertions and removals, the
 * other moves whole runs of items between holders, so each step there starts from what the one
 * before left behind.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <vector>

#include "common/orv_error.h"
#include "common/orv_list_dl.h"

namespace orv_list_dl_test {

// link is deliberately not the first member, so the list must apply the offset given at creation
// to get from an item to its links.
struct item {
    int v;
    orv_list_dl_t link;
};

struct lists : ::testing::Test {
    orv_list_dl_holder_t a, b;
    item it[6];
    void SetUp() override
    {
        orv_list_dl_create_static(offsetof(item, link), 0, &a);
        orv_list_dl_create_static(offsetof(item, link), 0, &b);
        // Null links mark an item as not linked.
        for (int i = 0; i < 6; i++)
            it[i] = {i, {nullptr, nullptr}};
    }
    /* Walks forward and backward and checks the holder's invariants. */
    std::vector<int> contents(orv_list_dl_holder_t &h)
    {
        std::vector<int> fwd, back;
        // p is passed by value as the current item and then receives the next one, null at the
        // end. An empty list has a null head and skips the loop.
        for (void *p = h.head; p; orv_list_dl_next(&h, p, &p))
            fwd.push_back(((item *)p)->v);
        for (void *p = h.tail; p; orv_list_dl_prev(&h, p, &p))
            back.insert(back.begin(), ((item *)p)->v);
        EXPECT_EQ(fwd, back);
        EXPECT_EQ(fwd.size(), h.count);
        if (h.head) {
            EXPECT_EQ(((item *)h.head)->link.prev, nullptr);
        }
        if (h.tail) {
            EXPECT_EQ(((item *)h.tail)->link.next, nullptr);
        }
        return fwd;
    }
};

TEST_F(lists, InsertEverywhereAndRemove)
{
    orv_list_dl_insert_at_tail(&a, &it[1]);
    orv_list_dl_insert_at_head(&a, &it[0]);
    orv_list_dl_insert_at_tail(&a, &it[3]);
    orv_list_dl_insert_after_item(&a, &it[1], &it[2]);
    orv_list_dl_insert_after_item(&a, &it[3], &it[4]);
    // Items 4 and 5 go in beyond the ends, after the tail and before the head, which means the
    // holder must move its tail and head too.
    orv_list_dl_insert_before_item(&a, &it[0], &it[5]);
    EXPECT_EQ(contents(a), (std::vector<int>{5, 0, 1, 2, 3, 4}));
    // Takes one item from the middle, then the head, then the tail, as each changes different
    // pointers.
    orv_list_dl_remove(&a, &it[2]);
    orv_list_dl_remove(&a, &it[5]);
    orv_list_dl_remove(&a, &it[4]);
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 3}));
    // Removal clears the links, which is how the repeated removal below can be recognised and
    // ignored.
    EXPECT_EQ(it[2].link.next, nullptr);
    EXPECT_EQ(it[2].link.prev, nullptr);
    /* An item that is not linked leaves the list as it was. */
    orv_list_dl_remove(&a, &it[2]);
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 3}));
    void *p;
    EXPECT_EQ(orv_list_dl_remove_at_head(&a, &p), ORV_OK);
    EXPECT_EQ(p, &it[0]);
    EXPECT_EQ(orv_list_dl_remove_at_tail(&a, &p), ORV_OK);
    EXPECT_EQ(p, &it[3]);
    // Item 1 is both head and tail by now, so the holder has to drop both.
    orv_list_dl_remove(&a, &it[1]);
    EXPECT_EQ(a.head, nullptr);
    EXPECT_EQ(a.tail, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_TRUE(orv_list_dl_isempty(&a));
    EXPECT_EQ(orv_list_dl_remove_at_head(&a, &p), ORV_E_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(orv_list_dl_remove_at_tail(&a, &p), ORV_E_NOT_FOUND);
}

TEST_F(lists, SplitMergeMigrateAndSplice)
{
    for (int i = 0; i < 4; i++)
        orv_list_dl_insert_at_tail(&a, &it[i]);
    // Split moves the named item and all that follow it into the second holder.
    orv_list_dl_split(&a, &it[3], &b);
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(contents(b), (std::vector<int>{3}));
    // The source goes in front of what the destination holds: {3} merged into {0, 1, 2} gives 3,
    // 0, 1, 2.
    orv_list_dl_merge(&b, &a);
    EXPECT_EQ(contents(a), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(contents(b), (std::vector<int>{}));
    // Item 3 is now the head, so the split takes everything and must leave the first holder
    // properly empty.
    orv_list_dl_split(&a, &it[3], &b);
    EXPECT_EQ(contents(a), (std::vector<int>{}));
    EXPECT_EQ(contents(b), (std::vector<int>{3, 0, 1, 2}));
    orv_list_dl_merge(&a, &b);  /* empty source: nothing changes */
    EXPECT_EQ(contents(b), (std::vector<int>{3, 0, 1, 2}));

    orv_list_dl_holder_t *heap = nullptr;
    ASSERT_EQ(orv_list_dl_create(offsetof(item, link), 0, &heap), ORV_OK);
    orv_list_dl_merge(&b, heap);  /* into an empty destination: as migrate */
    EXPECT_EQ(contents(*heap), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(heap->flags & ORV_LIST_DL_FLAG_STATIC, 0u);
    // Only the elements move. Each holder keeps its own flag for how it was allocated, since
    // copying it would make a static holder look like a heap one or the reverse.
    orv_list_dl_migrate_elements(heap, &a);
    EXPECT_EQ(a.flags & ORV_LIST_DL_FLAG_STATIC, ORV_LIST_DL_FLAG_STATIC);
    EXPECT_EQ(contents(a), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(contents(*heap), (std::vector<int>{}));
    // Its elements have moved to a, so the heap holder is empty when destroyed.
    orv_list_dl_destroy(&heap);

    orv_list_dl_insert_at_tail(&b, &it[4]);
    orv_list_dl_insert_at_tail(&b, &it[5]);
    // Splices {4, 5} between 0 and 1 and empties the source.
    orv_list_dl_insert_list_after_item(&b, &a, &it[0]);
    EXPECT_EQ(contents(a), (std::vector<int>{3, 0, 4, 5, 1, 2}));
    EXPECT_EQ(contents(b), (std::vector<int>{}));
    orv_list_dl_split(&a, &it[1], &b);
    // Item 5 is the tail after the split, so here the tail must become the last item of the
    // spliced list, item 2.
    orv_list_dl_insert_list_after_item(&b, &a, &it[5]);
    EXPECT_EQ(contents(a), (std::vector<int>{3, 0, 4, 5, 1, 2}));
    EXPECT_EQ(orv_list_dl_count_elements(&a), 6u);
}

} // namespace orv_list_dl_test
