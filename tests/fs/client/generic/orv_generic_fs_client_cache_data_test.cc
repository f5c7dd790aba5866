/*
 * The user build's data cache over nodes of the loopback mount, with a
 * recording storage write under the sync engine: lookups and uses, the
 * range walk's end, the bound of 511 items, eviction order and write-back,
 * invalidation, truncation, dirty ranges, the item hash, the memio copies'
 * bounds, and eight threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <unistd.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fs/client/generic/orv_generic_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"
#include "fs/client/unix/orv_unix_fs_client_orvnode.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

namespace orv_generic_fs_client_cache_data_test {

using item_t = orv_generic_fs_client_cache_data_item_t;
using list_t = orv_fs_client_llapi_io_list_t;
// Drives the data cache through lookups, range walks, truncation and shutdown, and checks which
// items survive and what reaches storage. The fixture puts record_write under the sync engine, so
// a dirty item's write-back ends in the global list of writes, or fails if its offset is among the
// failing ones. A lookup takes a use of the item that the test must give back, since a held item
// can be neither evicted nor retired. Offsets are mostly multiples of the 128 bytes one item
// covers, and the order in which items are made and released decides which goes first.
constexpr orv_uint64_t U = 128;

// One storage write that succeeded. The object comes from the I/O list's own node, which lets a
// test tell whose data went out, and the bytes are copied because the item's buffer may be reused
// after the write.
struct Write {
    orv_uint64_t object, offset, length;
    std::vector<orv_uint8_t> bytes;
};
// Held by record_write around both globals below, as several threads may evict at once. The tests
// read and change them without it, at times when no other thread is running.
std::mutex writes_mu;
std::vector<Write> writes;
std::set<orv_uint64_t> failing_offsets; /* storage writes at these offsets fail */

// Stands in for the storage write and finishes before it returns. With a completion callback the
// outcome goes to the callback and the caller gets ORV_E_IN_PROGRESS; without one the outcome is
// the return value.
orv_status_t record_write(list_t *l, orv_fs_client_sam_glue_done_t done, void *arg1, void *arg2)
{
    orv_fs_client_sam_write_state_t *w = orv_fs_client_sam_write_state(l);
    orv_status_t s = 0;
    {
        std::lock_guard<std::mutex> g(writes_mu);
        Write rec{l->orvnode->obj_id.obj_id, l->offset, l->length, {}};
        for (orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
            rec.bytes.insert(rec.bytes.end(), static_cast<const orv_uint8_t *>(e->buffer),
                             static_cast<const orv_uint8_t *>(e->buffer) + e->chunk_size);
        // A failing write is not recorded, so the list counts successes only.
        if (failing_offsets.count(l->offset) != 0)
            s = 5;
        else
            writes.push_back(rec);
    }
    // Stays 0 even for a failing write: the failure travels as the separate status instead.
    w->results.status = 0;
    if (done == nullptr)
        return s;
    // Called after the lock's scope has ended, so a completion that leads to another write does
    // not deadlock on writes_mu.
    done(arg1, arg2, &w->results, s);
    return ORV_E_IN_PROGRESS;
}

// Brings up the loopback layers, the I/O layer and the cache for each test, and keeps the nodes
// made by file() so that TearDown can release them.
class DataCache : public orv_fs_client_loopback_fixture {
protected:
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;

    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        // A failed ASSERT in a called function leaves only that function, so SetUp has to look for
        // it before going on.
        if (HasFatalFailure())
            return;
        start_layers();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_data_init());
        // In place before any item exists, so every write-back of the test meets the recorder.
        orv_fs_client_llapi_io_sync_set_write(record_write);
        // These globals outlive a test, so each one starts by emptying them.
        writes.clear();
        failing_offsets.clear();
        node = file(1);
    }
    void TearDown() override
    {
        // False for the tests that shut the cache down themselves. Otherwise the shutdown comes
        // first, because it writes the items still dirty and so needs the recorder, the nodes and
        // the layers below.
        if (orv_fs_client_cache_data_check_initted()) {
            EXPECT_EQ(0u, orv_fs_client_llapi_io_tracked_count()) << "an I/O list was left";
            orv_fs_client_cache_data_shutdown();
        }
        orv_fs_client_llapi_io_sync_set_write(nullptr);
        for (auto *n : nodes)
            if (n != node)
                orv_fs_client_cache_orvnode_shared_release(n);
        if (started)
            orv_fs_client_llapi_io_shutdown();
        stop_layers();
        orv_rm_loopback::fixture::TearDown();
    }

    orv_fs_client_cache_orvnode_t *file(orv_uint64_t obj)
    {
        auto *n = mount.make_node(0x0400000000000011ull, obj, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        EXPECT_NE(n, nullptr);
        // 1 MiB puts the offsets used here inside the file: 701 * 128 is 89728.
        n->attribs.cached_length = 1 << 20;
        nodes.push_back(n);
        return n;
    }
    // The caller owns one use of the returned item and must release it; a refused lookup gives
    // null and a test failure.
    item_t *get(orv_fs_client_cache_orvnode_t *n, orv_uint64_t at)
    {
        item_t *item = nullptr;
        orv_uint32_t state = 7;
        EXPECT_EQ(ORV_OK, orv_generic_fs_client_cache_data_lookup(n, at, 0, &item, &state));
        return item;
    }
    // Asks without creating the item. A hit takes a use like any other lookup, so it is given back
    // at once.
    bool cached(orv_fs_client_cache_orvnode_t *n, orv_uint64_t at)
    {
        item_t *item = nullptr;
        orv_uint32_t state = 0;
        if (orv_generic_fs_client_cache_data_lookup(n, at, ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY, &item,
                                                    &state) != ORV_OK)
            return false;
        orv_generic_fs_client_cache_data_shared_release(item, 0);
        return true;
    }
    void release(item_t *item) { orv_generic_fs_client_cache_data_shared_release(item, 0); }
    /* Fills the cache with unheld items of node 1 from offset 0 on. */
    std::vector<item_t *> fill(orv_uint32_t count)
    {
        // All items are held until the last is made, so none is evicted for another; releasing
        // them in order then leaves items[0] the oldest.
        std::vector<item_t *> items;
        for (orv_uint32_t i = 0; i < count; i++)
            items.push_back(get(node, i * U));
        for (auto *it : items)
            release(it);
        return items;
    }
    void dirty(item_t *item, orv_uint64_t from = 0, orv_uint64_t length = U)
    {
        // The dirty range is given in file offsets, so the item-relative start is added to its
        // base: from 10 in the item at 256 becomes 266. A length of 0 leaves an empty range.
        item->state = 1;
        orv_generic_fs_client_cache_data_set_dirty_offsets(item, item->base_address + from, length);
    }
};

TEST_F(DataCache, LookupsShareOneItemAndLookupOnlyMisses)
{
    item_t *a = nullptr, *b = nullptr;
    // A value no lookup here returns, so the 0 below must have been written by the call.
    orv_uint32_t state = 9;
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_lookup(node, 256, 0, &a, &state));
    EXPECT_EQ(0u, state);
    a->state = 1;
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_lookup(node, 256, 0, &b, &state));
    EXPECT_EQ(a, b);
    EXPECT_EQ(2, a->use_count);
    EXPECT_EQ(1u, state);
    EXPECT_EQ(1u, orv_generic_fs_client_cache_data_pages_in_use());

    // Starts non-null so that the miss has to clear it.
    item_t *none = a;
    state = 9;
    EXPECT_EQ(6502, orv_generic_fs_client_cache_data_lookup(node, 384, ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY,
                                                            &none, &state));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0u, state);
    /* another object at the same offset is another item */
    item_t *other = get(file(2), 256);
    EXPECT_NE(other, a);
    release(other);
    release(a);
    release(b);
    EXPECT_EQ(0, a->use_count);
}

/* Runs under the walk's lock: keeps the use, given back after the walk. */
orv_status_t note_item(item_t *item, void *arg1, void *)
{
    static_cast<std::vector<item_t *> *>(arg1)->push_back(item);
    return ORV_OK;
}

TEST_F(DataCache, RangeEndsAtOffsetPlusLengthOr127)
{
    std::vector<item_t *> items = fill(5); /* 0 .. 512 */
    // Lies at an offset three of the walks cover, and would show as a second 128 if the walk
    // ignored the node.
    item_t *other = get(file(2), 128);
    release(other);
    struct {
        orv_uint64_t offset, length;
        // The last byte walked is (offset + length) | 127, inclusive. 0 + 256 gives 383 and so
        // takes in the item at 256, while 0 + 255 stays 255 and stops at 128; 300 + 300 gives 639,
        // which reaches 512.
        std::vector<orv_uint64_t> bases;
    } const cases[] = {
        {0, 256, {0, 128, 256}},
        {0, 255, {0, 128}},
        {130, 10, {128}},
        {300, 300, {256, 384, 512}},
    };
    for (const auto &c : cases) {
        std::vector<item_t *> visited;
        ASSERT_EQ(ORV_OK,
                  orv_generic_fs_client_cache_data_range(node, c.offset, c.length, note_item, &visited, nullptr));
        std::vector<orv_uint64_t> seen;
        for (auto *it : visited) {
            seen.push_back(it->base_address);
            // The walk took this one use for the callback, which kept it; it is returned here.
            EXPECT_EQ(1, it->use_count);
            release(it);
        }
        // The order of the visits is not part of the check.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(c.bases, seen) << c.offset << "+" << c.length;
    }
    for (auto *it : items)
        EXPECT_EQ(0, it->use_count);
}

TEST_F(DataCache, FullOf511HeldItemsRefusesANewRange)
{
    // All 511 stay held, which leaves the cache nothing to evict.
    std::vector<item_t *> held;
    for (orv_uint32_t i = 0; i < 511; i++)
        held.push_back(get(node, i * U));
    EXPECT_EQ(511u, orv_generic_fs_client_cache_data_pages_in_use());
    // The refusal prints the cache's state to standard output, which is captured to be searched.
    testing::internal::CaptureStdout();
    item_t *item = nullptr;
    orv_uint32_t state = 5;
    EXPECT_EQ(6502, orv_generic_fs_client_cache_data_lookup(node, 511 * U, 0, &item, &state));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Data Cache State: NO PAGES AVAILABLE\n")) << out;
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(0u, state);
    /* one let go: the new range takes it */
    release(held[7]);
    item = get(node, 511 * U);
    // The same item record now stands for the new range, so its old range must be gone.
    EXPECT_EQ(held[7], item);
    EXPECT_FALSE(cached(node, 7 * U));
    release(item);
    for (size_t i = 0; i < held.size(); i++)
        if (i != 7)
            release(held[i]);
    EXPECT_EQ(511u, orv_generic_fs_client_cache_data_pages_in_use());
}

TEST_F(DataCache, CleanGoesFirstOldestFirstAndSparesComeBackLastInFirstOut)
{
    std::vector<item_t *> items = fill(511);
    /* 9 dirty, the rest clean: the clean list's tail (the first made) goes */
    for (int i = 100; i < 109; i++)
        dirty(items[i]);
    // 502 clean items remain beside the 9 dirty ones, so a clean one is taken and nothing needs
    // writing.
    item_t *fresh = get(node, 600 * U);
    EXPECT_EQ(items[0], fresh);
    EXPECT_FALSE(cached(node, 0));
    EXPECT_TRUE(writes.empty());
    release(fresh);

    /* the spare list: the last retired is the first reused */
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_range(node, 10 * U, 1,
                                                             orv_generic_fs_client_cache_data_drop_callback, nullptr,
                                                             nullptr));
    // A length of 1 keeps the walk on a single item: (1280 + 1) | 127 is 1407, just short of the
    // next one at 1408. The dropped item becomes a spare and no longer counts as in use.
    EXPECT_EQ(510u, orv_generic_fs_client_cache_data_pages_in_use());
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_range(node, 20 * U, 1,
                                                             orv_generic_fs_client_cache_data_drop_callback, nullptr,
                                                             nullptr));
    // Item 20 was dropped after item 10, so it is reused first; neither lookup evicts anything
    // while a spare is left.
    EXPECT_EQ(items[20], get(node, 700 * U));
    EXPECT_EQ(items[10], get(node, 701 * U));
    release(items[20]);
    release(items[10]);
}

TEST_F(DataCache, DirtyGoesWhenMoreThan8DirtyAndAtMost8Clean)
{
    std::vector<item_t *> items = fill(511);
    for (int i = 0; i < 503; i++) /* 503 dirty, 8 clean */
        dirty(items[i], 3, 100);
    // The write's offset is the start of the dirty range, base 0 plus 3, and not the item's base.
    failing_offsets.insert(0 * U + 3); /* the oldest dirty one fails: the walk moves on */
    item_t *fresh = get(node, 600 * U);
    ASSERT_NE(nullptr, fresh);
    release(fresh);
    /* written from the oldest on until at most 8 stay dirty */
    ASSERT_EQ(503u - 1 - 8 + 1, writes.size());
    // The 495 writes are items 1 to 495. Item 0 failed and stays dirty, and with items 496 to 502
    // that makes the 8 that may remain.
    EXPECT_EQ(1 * U + 3, writes[0].offset);
    EXPECT_EQ(100u, writes[0].length);
    EXPECT_EQ(node->obj_id.obj_id, writes[0].object);
    EXPECT_TRUE(cached(node, 0)) << "a failed write-back keeps the item";
    EXPECT_TRUE(orv_generic_fs_client_cache_data_is_dirty(items[0]));
    // 17 in use: 8 dirty, 8 clean and the fresh one.
    EXPECT_EQ(511u - 495 + 1, orv_generic_fs_client_cache_data_pages_in_use()) << "the written ones are spare";
}

TEST_F(DataCache, WriteBackWritesTheItemsOwnObject)
{
    /* the item of another node is evicted by a lookup of node 1 */
    auto *other = file(2);
    std::vector<item_t *> items;
    // The other node's nine items are made and released first, so they are the oldest. Nine is the
    // smallest number of dirty items that is more than 8.
    for (orv_uint32_t i = 0; i < 511; i++)
        items.push_back(get(i < 9 ? other : node, i * U));
    for (orv_uint32_t i = 0; i < 511; i++) {
        if (i < 9) {
            // A letter per item shows whose bytes were written: the oldest holds 'a'.
            memset(items[i]->buffer + 10, 'a' + i, 20);
            dirty(items[i], 10, 20);
        }
        release(items[i]);
    }
    // With the 502 clean ones held, only a dirty item can make room.
    for (orv_uint32_t i = 9; i < 511; i++) /* every clean one held */
        ASSERT_EQ(items[i], get(node, i * U));
    item_t *fresh = get(node, 600 * U);
    ASSERT_NE(nullptr, fresh);
    // One write is enough, as it brings the dirty items from 9 down to 8.
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(other->obj_id.obj_id, writes[0].object);
    EXPECT_EQ(10u, writes[0].offset);
    EXPECT_EQ(std::vector<orv_uint8_t>(20, 'a'), writes[0].bytes);
    EXPECT_EQ(items[0], fresh);
    release(fresh);
    for (orv_uint32_t i = 9; i < 511; i++)
        release(items[i]);
}

TEST_F(DataCache, AFailedIoListGives6502)
{
    std::vector<item_t *> items = fill(511);
    for (int i = 0; i < 9; i++)
        dirty(items[i], 0, i == 0 ? 0 : U); /* an empty range makes no I/O list */
    // Holding the clean items again forces the lookup to turn to the dirty ones, with item 0
    // first.
    for (int i = 9; i < 511; i++)
        ASSERT_EQ(items[i], get(node, i * U));
    item_t *item = nullptr;
    orv_uint32_t state = 3;
    // Unlike a failed write, which the walk passes over, a list that cannot be made ends the
    // lookup, though items 1 to 8 have bytes to write.
    EXPECT_EQ(6502, orv_generic_fs_client_cache_data_lookup(node, 600 * U, 0, &item, &state));
    EXPECT_EQ(nullptr, item);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(cached(node, 0));
    for (int i = 9; i < 511; i++)
        release(items[i]);
}

TEST_F(DataCache, InvalidateClearsCleanStateOnly)
{
    item_t *clean = get(node, 0), *dirt = get(node, U);
    // Both items get state 1, so what spares the second is its dirty range and not its state.
    clean->state = 1;
    dirty(dirt);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_invalidate_buffers(node));
    EXPECT_EQ(0u, clean->state);
    EXPECT_EQ(1u, dirt->state);
    // Invalidation neither takes nor drops uses: the item stays cached and just has to be loaded
    // again.
    EXPECT_EQ(1, clean->use_count);
    EXPECT_EQ(1, dirt->use_count);
    release(clean);
    release(dirt);
}

TEST_F(DataCache, TruncateDropsFromTheNewLengthsUnit)
{
    std::vector<item_t *> items = fill(8); /* 0 .. 896: a file of 1000 bytes */
    // A second use that lasts through the truncation.
    item_t *held = get(node, 512);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_range_from(node, 1000, 300));
    for (orv_uint64_t at : {0u, 128u})
        EXPECT_TRUE(cached(node, at)) << at;
    // The new length 300 lies in the item at 256. That item is clean, so it goes as well, although
    // its first 44 bytes are still in the file.
    for (orv_uint64_t at : {256u, 384u, 640u, 768u, 896u})
        EXPECT_FALSE(cached(node, at)) << at;
    EXPECT_EQ(3u, orv_generic_fs_client_cache_data_pages_in_use()) << "the held item stays";
    // This lookup's own release does not retire the item, because the first use is still out; the
    // release below is the last one and does.
    EXPECT_TRUE(cached(node, 512));
    release(held);
    EXPECT_FALSE(cached(node, 512));
    EXPECT_EQ(2u, orv_generic_fs_client_cache_data_pages_in_use());
    /* growing changes nothing */
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_range_from(node, 300, 5000));
    EXPECT_EQ(2u, orv_generic_fs_client_cache_data_pages_in_use());
}

TEST_F(DataCache, TruncateWritesADirtyBoundaryItemFirst)
{
    item_t *item = get(node, 256);
    memset(item->buffer, 'q', U);
    dirty(item, 10, 100); /* [266, 366) */
    release(item);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_data_range_from(node, 1000, 300));
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(266u, writes[0].offset);
    // 300 - 266 = 34; the dirty bytes from 300 to 366 are cut off by the truncation and not
    // written.
    EXPECT_EQ(34u, writes[0].length) << "only the bytes below the new length";
    EXPECT_FALSE(cached(node, 256));

    /* a failing write keeps the item and its bytes */
    item = get(node, 256);
    dirty(item, 0, 50);
    release(item);
    // The dirty range now starts at the item's base, so the write to fail is the one at 256.
    failing_offsets.insert(256);
    EXPECT_NE(ORV_OK, orv_generic_fs_client_cache_data_range_from(node, 1000, 300));
    EXPECT_TRUE(cached(node, 256));
    // The item is still dirty, and the cache shutdown in TearDown writes it once more.
    failing_offsets.clear();
}

/* The file's length pushed out by the attribute engines: a fall drops the
 * items past the new end without writing anything (dirty ones too, as a
 * truncation drops them), keeps a dirty item across it with zeros past
 * the end (clean once none of its dirty bytes lie below), and passes over
 * an item an engine has locked; a rise or the same length drops nothing. */
TEST_F(DataCache, ALengthThatFallsDropsTheItemsPastTheNewEnd)
{
    std::vector<item_t *> items = fill(6); /* 0 .. 640 */
    for (auto *it : items)
        memset(it->buffer, 'q', U);
    // The first two are released below, while the third stays held and locked through the pushes.
    item_t *across = get(node, 256), *past = get(node, 384), *locked = get(node, 512);
    dirty(across, 10, 100); /* [266, 366) */
    dirty(past);
    release(across);
    release(past);
    locked->page_locked = 1;
    // The length is changed and propagated under one hold of the attribute lock, so nobody sees
    // the new length before the cache was told.
    const auto push = [&](orv_uint64_t length) {
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = length;
        orv_fs_client_llapi_attrib_ops.propagate(node, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
        orv_mutex_unlock(&node->attribs.lock);
    };
    // The first push is a fall too, from 1 MiB, but the items end at 768, so neither push has
    // anything to drop.
    push(1000);
    push(1000);
    EXPECT_EQ(6u, orv_generic_fs_client_cache_data_pages_in_use()) << "the same length keeps every item";

    push(300);
    for (orv_uint64_t at : {0u, 128u, 256u})
        EXPECT_TRUE(cached(node, at)) << at;
    // The item at 384 was dirty; it goes without a write, as the empty list of writes at the end
    // confirms.
    for (orv_uint64_t at : {384u, 640u})
        EXPECT_FALSE(cached(node, at)) << at;
    EXPECT_TRUE(cached(node, 512)) << "a locked item is not waited for";
    EXPECT_EQ(std::vector<orv_uint8_t>(44, 'q'), std::vector<orv_uint8_t>(across->buffer, across->buffer + 44))
        << "the written bytes below the end stay";
    // 300 - 256 leaves 44 bytes of file data, and the other 84 of the 128 turn to zeros.
    EXPECT_EQ(std::vector<orv_uint8_t>(84, 0), std::vector<orv_uint8_t>(across->buffer + 44, across->buffer + U));
    orv_uint64_t start = 0, end = 0;
    orv_generic_fs_client_cache_data_get_dirty_offsets(across, &start, &end);
    EXPECT_TRUE(orv_generic_fs_client_cache_data_is_dirty(across));
    EXPECT_EQ(266u, start);
    // The dirty range is cut from 366 to the new end, so a later write-back cannot send bytes past
    // it.
    EXPECT_EQ(300u, end);
    EXPECT_EQ('q', items[0]->buffer[U - 1]) << "an item below the end is untouched";

    push(260); /* below every dirty byte of the item across it */
    EXPECT_TRUE(cached(node, 256));
    EXPECT_FALSE(orv_generic_fs_client_cache_data_is_dirty(across));
    // Byte 4 is file offset 260, the first past the new end.
    EXPECT_EQ(0, across->buffer[4]);
    push(1000);
    // The four are 0, 128, 256 and the locked one at 512.
    EXPECT_EQ(4u, orv_generic_fs_client_cache_data_pages_in_use()) << "a rise drops nothing";
    EXPECT_TRUE(writes.empty()) << "nothing is written";
    orv_mutex_lock(&locked->lock);
    locked->page_locked = 0;
    orv_mutex_unlock(&locked->lock);
    release(locked);
}

TEST_F(DataCache, WideningKeepsSmallestStartAndLargestEnd)
{
    item_t *item = get(node, 1024);
    // An item keeps a single range, so marking 1030 to 1035 after 1050 to 1060 gives 1030 to 1060,
    // with the gap between them counted as dirty too.
    struct {
        orv_uint64_t offset, length, start, end;
    } const steps[] = {
        {1050, 10, 1050, 1060}, {1030, 5, 1030, 1060}, {1040, 40, 1030, 1080}, {1100, 1, 1030, 1101}};
    for (const auto &s : steps) {
        orv_generic_fs_client_cache_data_set_dirty_offsets(item, s.offset, s.length);
        orv_uint64_t start = 0, end = 0;
        orv_generic_fs_client_cache_data_get_dirty_offsets(item, &start, &end);
        EXPECT_EQ(s.start, start);
        EXPECT_EQ(s.end, end);
    }
    EXPECT_TRUE(orv_generic_fs_client_cache_data_is_dirty(item));
    release(item);
}

TEST(DataCacheHash, ItemHashIsTheObjectMixPlusBothAddressHalves)
{
    struct {
        orv_uint64_t object;
        orv_uint32_t group;
        orv_uint64_t base;
        // The object's upper half, its lowest 16 bits shifted up by 16, its next 16 bits and the
        // group are XORed, then both halves of the base are added modulo 2^32. Object 1 at base
        // 128 gives 0x10000 + 0x80 = 0x10080; in the last row the sum wraps to 0xfffffffe.
        orv_uint32_t hash;
    } const cases[] = {
        {0, 0, 0, 0},
        {1, 0, 128, 0x10000u + 128},
        {0x0000000100000000ull, 7, 0, 0x1u ^ 0x0u ^ 7u},
        {0x123456789abcdef0ull, 0x55, 0x0000000200000080ull,
         (0x12345678u ^ 0xdef00000u ^ 0x55u ^ 0x9abcu) + 2u + 0x80u},
        {0xffffffffffffffffull, 0xffffffffu, 0xffffffff00000000ull,
         (0xffffffffu ^ 0xffff0000u ^ 0xffffffffu ^ 0xffffu) + 0xffffffffu},
    };
    for (const auto &c : cases) {
        // The leading 9 takes no part in the hash: the first row still expects 0.
        orv_stor_obj_id_t id{9, c.object, c.group};
        EXPECT_EQ(c.hash, orv_generic_fs_client_cache_data_item_hash(&id, c.base)) << std::hex << c.object;
    }
}

TEST(DataCacheMemioDeathTest, LengthsAndCacheOffsetsAbove32BitsFail)
{
    orv_uint8_t cache[U] = {}, caller[U] = {1, 2, 3};
    orv_uint64_t copied = 0;
    ASSERT_EQ(ORV_OK,
              orv_generic_fs_client_memio_copy_caller_to_cache_buffers(caller, 1, cache, 4, 2, &copied));
    // Caller bytes 1 and 2 (values 2 and 3) went to cache bytes 4 and 5; the copy back puts them
    // at caller bytes 10 and 11.
    EXPECT_EQ(2u, copied);
    EXPECT_EQ(2, cache[4]);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_memio_copy_cache_to_callers_data(cache, 4, caller, 10, 2, &copied));
    EXPECT_EQ(3, caller[11]);
    // The low 32 bits are all zero, so a silent cut to 32 bits would turn this length into a copy
    // of nothing.
    const orv_uint64_t big = 0x100000000ull;
    // A death test matches its pattern against standard error, so the child first points standard
    // output there to have the assertion's text seen.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_generic_fs_client_memio_copy_caller_to_cache_buffers(caller, 0, cache, 0, big, &copied);
        },
        "length_to_copy == \\(orv_uint64_t\\)\\(\\(orv_uint32_t\\)length_to_copy\\)");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_generic_fs_client_memio_copy_cache_to_callers_data(cache, big, caller, 0, 1, &copied);
        },
        "cache_offset == \\(orv_uint64_t\\)\\(\\(orv_uint32_t\\)cache_offset\\)");
}

/* An item's uses, read under the walk's lock (less the walk's own, which
 * the item keeps until it is given back after the walk). */
struct uses_t {
    int uses = 0;
    std::vector<item_t *> seen;
};
orv_status_t note_uses(item_t *item, void *arg1, void *)
{
    auto *u = static_cast<uses_t *>(arg1);
    u->uses = item->use_count - 1;
    u->seen.push_back(item);
    return ORV_OK;
}

/* A read that keeps nothing marks its page while it holds it locked, then
 * copies from it unlocked: no one may find that page and read into it
 * meanwhile, not even a lookup that was waiting on its lock. */
TEST_F(DataCache, APageMarkedNoCacheIsNeverFoundAgainWhileItsHolderCopiesFromIt)
{
    const orv_fs_client_llapi_io_page_ops_t &ops = orv_fs_client_llapi_io_page_ops;
    void *p = nullptr;
    orv_bool_t loaded = ORV_TRUE;
    // A new page comes back locked, with a use held by this thread and nothing loaded yet.
    ASSERT_EQ(ORV_OK, ops.lookup(node, 256, ORV_FS_CLIENT_IO_PAGE_LOOKUP_NOWAIT, &p, &loaded));
    EXPECT_FALSE(loaded);
    memset(ops.address(p), 'r', U);
    ops.loaded_clean_from_read_in_flight(p);

    void *waited = nullptr;
    orv_bool_t waited_loaded = ORV_TRUE;
    // Without the no-wait flag this lookup blocks on the lock held above. Its results are read
    // only after the join.
    std::thread waiter([&] { EXPECT_EQ(ORV_OK, ops.lookup(node, 256, 0, &waited, &waited_loaded)); });
    /* The waiter holds a use of the item once it waits on its lock. */
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Loops until two uses are seen, this thread's and the waiter's. The time limit keeps a waiter
    // that never arrives from hanging the test.
    for (int uses = 0; uses < 2 && std::chrono::steady_clock::now() < limit; std::this_thread::yield()) {
        uses_t u;
        EXPECT_EQ(ORV_OK, orv_generic_fs_client_cache_data_range(node, 256, 1, note_uses, &u, nullptr));
        for (auto *it : u.seen)
            release(it);
        uses = u.uses;
    }
    // Marked before the unlock, so the waiter finds the mark as soon as it gets the lock and has
    // to look again.
    ops.set_no_cache(p);
    // Gives up the lock and keeps the use, which lets the page be read further down; the later
    // release with NOUNLOCK returns the use.
    ops.release(p, ORV_FS_CLIENT_IO_PAGE_RELEASE_UNLOCK);
    waiter.join();
    ASSERT_NE(nullptr, waited);
    EXPECT_NE(p, waited) << "the waiter got the page still being copied from";
    // The page the waiter got is a new one, so it has to be filled by a read of its own.
    EXPECT_FALSE(waited_loaded);
    memset(ops.address(waited), 'w', U); /* another read fills its own page */
    ops.release(waited, ORV_FS_CLIENT_IO_PAGE_RELEASE_UNLOCK);

    void *later = nullptr;
    ASSERT_EQ(ORV_OK, ops.lookup(node, 256, ORV_FS_CLIENT_IO_PAGE_LOOKUP_NOWAIT, &later, &loaded));
    // A later lookup finds the waiter's page, and never the marked one, though that is still in
    // use.
    EXPECT_EQ(waited, later);
    // Flag 0 gives back both the lock and the use of this lookup.
    ops.release(later, 0);
    ops.release(waited, ORV_FS_CLIENT_IO_PAGE_RELEASE_NOUNLOCK);

    EXPECT_EQ(std::vector<orv_uint8_t>(U, 'r'),
              std::vector<orv_uint8_t>(ops.address(p), ops.address(p) + U)) << "the holder's bytes changed";
    // The marked page counts as in use until its holder lets go, beside the one that replaced it.
    EXPECT_EQ(2u, orv_generic_fs_client_cache_data_pages_in_use());
    ops.release(p, ORV_FS_CLIENT_IO_PAGE_RELEASE_NOUNLOCK);
    EXPECT_EQ(1u, orv_generic_fs_client_cache_data_pages_in_use()) << "the marked page retires at its last release";
    EXPECT_TRUE(cached(node, 256));
}

TEST_F(DataCache, ShutdownWritesWhatIsStillDirty)
{
    item_t *item = get(node, 128);
    memset(item->buffer, 'z', U);
    dirty(item, 0, 64);
    release(item);
    testing::internal::CaptureStdout();
    // Called by the test itself so that its output and its write can be checked; TearDown then
    // skips the cache's shutdown.
    orv_fs_client_cache_data_shutdown();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("DATA CACHE shutdown: pages_in_use = 1 - max_num_of_pages = 512\n"))
        << out;
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(128u, writes[0].offset);
    EXPECT_EQ(std::vector<orv_uint8_t>(64, 'z'), writes[0].bytes);
}

/* The platform's sync of a node writes its dirty items and answers the
 * write's status. */
TEST_F(DataCache, TheNodeSyncHookWritesTheDirtyItemsAndReturnsTheWritesStatus)
{
    auto *other = file(2);
    item_t *mine = get(node, 256), *theirs = get(other, 0);
    memset(mine->buffer, 'm', U);
    memset(theirs->buffer, 't', U);
    dirty(mine, 0, 100);
    dirty(theirs, 0, U);
    release(mine);
    release(theirs);
    // The length ~0 covers the whole file, yet only this node's items are written.
    ASSERT_EQ(ORV_OK, orv_sys_fs_client_orvnode_sync_cached_data(node, 0, ~0ull, 0));
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(node->obj_id.obj_id, writes[0].object);
    EXPECT_EQ(256u, writes[0].offset);
    ASSERT_GE(writes[0].bytes.size(), 100u); /* the sync sends whole items */
    EXPECT_EQ(std::vector<orv_uint8_t>(100, 'm'), std::vector<orv_uint8_t>(writes[0].bytes.begin(),
                                                                           writes[0].bytes.begin() + 100));
    EXPECT_FALSE(orv_generic_fs_client_cache_data_node_is_dirty(node));
    EXPECT_TRUE(orv_generic_fs_client_cache_data_node_is_dirty(other));
    // The other node's dirty item starts at 0, so its write now fails.
    failing_offsets.insert(0);
    EXPECT_NE(ORV_OK, orv_sys_fs_client_orvnode_sync_cached_data(other, 0, ~0ull, 0));
    EXPECT_TRUE(orv_generic_fs_client_cache_data_node_is_dirty(other));
    failing_offsets.clear();
    // The failed sync left the item dirty, so trying again writes the same data.
    EXPECT_EQ(ORV_OK, orv_sys_fs_client_orvnode_sync_cached_data(other, 0, ~0ull, 0));
    EXPECT_FALSE(orv_generic_fs_client_cache_data_node_is_dirty(other));
}

/* Eight threads over 1000 objects: every use is given back and the bound
 * holds throughout. */
TEST_F(DataCache, StressEightThreadsBalanceTheirUses)
{
    std::vector<orv_fs_client_cache_orvnode_t *> files;
    std::vector<int> refs;
    // 1000 files with 16 offsets each make 16000 possible ranges for 511 items, which keeps
    // eviction busy.
    for (orv_uint64_t i = 0; i < 1000; i++) {
        files.push_back(i == 0 ? node : file(100 + i));
        // The node's count before the cache is used, compared again after the shutdown.
        refs.push_back(inode_of(files.back())->refs.load());
    }
    std::atomic<bool> over{false};
    std::atomic<int> refused{0};
    auto work = [&](unsigned seed) {
        for (int i = 0; i < 3000; i++) {
            // Each thread has its own fixed sequence, so runs differ only in how the threads
            // interleave.
            seed = seed * 1103515245u + 12345u;
            orv_fs_client_cache_orvnode_t *n = files[(seed >> 8) % files.size()];
            const orv_uint64_t at = ((seed >> 4) % 16) * U;
            // One step in eight invalidates and one truncates, from 2048 to between 5 and 1925
            // bytes; the other six look an item up.
            switch ((seed >> 20) % 8) {
            case 0:
                (void)orv_generic_fs_client_cache_data_invalidate_buffers(n);
                break;
            case 1:
                (void)orv_generic_fs_client_cache_data_range_from(n, 16 * U, at + 5);
                break;
            default: {
                item_t *item = nullptr;
                orv_uint32_t state = 0;
                if (orv_generic_fs_client_cache_data_lookup(n, at, 0, &item, &state) != ORV_OK) {
                    // A refused lookup is allowed here and gives no item, so there is no use to
                    // return.
                    refused++;
                    break;
                }
                if ((seed >> 24) % 3 == 0)
                    orv_generic_fs_client_cache_data_set_dirty_offsets(item, at + 1, 20);
                if (orv_generic_fs_client_cache_data_pages_in_use() > 511)
                    over = true;
                orv_generic_fs_client_cache_data_shared_release(item, 0);
            }
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; t++)
        threads.emplace_back(work, 17 * t + 1);
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(over);
    EXPECT_LE(orv_generic_fs_client_cache_data_pages_in_use(), 511u);
    EXPECT_GT(writes.size(), 0u);
    /* every item unheld: a full set of fresh ranges can be had */
    std::vector<item_t *> all;
    orv_fs_client_cache_orvnode_t *fresh = file(5000);
    // A use lost by any thread would leave an item that cannot be evicted, and one of these 511
    // lookups would then be refused.
    for (orv_uint32_t i = 0; i < 511; i++)
        all.push_back(get(fresh, i * U));
    for (auto *it : all)
        EXPECT_EQ(1, it->use_count);
    for (auto *it : all)
        release(it);
    // Done here and not in TearDown, because a dirty item keeps a use of its node until it is
    // written, and the counts could not match before that.
    orv_fs_client_cache_data_shutdown();
    /* the dirty items' node uses came back with the write-backs */
    for (size_t i = 0; i < files.size(); i++)
        EXPECT_EQ(refs[i], inode_of(files[i])->refs.load()) << files[i]->obj_id.obj_id;
}

} // namespace orv_generic_fs_client_cache_data_test
