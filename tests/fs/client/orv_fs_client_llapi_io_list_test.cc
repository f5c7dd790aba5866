/* I/O lists: shapes after create, expand, shrink and split; the "ioli"
 * dump; the concurrent-write chain's capability ranges. */
#include <cstring>
#include <vector>

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_llapi_io_list_test {

using list_t = orv_fs_client_llapi_io_list_t;
constexpr orv_uint64_t P = 4096;
// Size of one dump record: 8 bytes of tag and size, 8 of list address, 1096 of list image and 24
// of object id.
constexpr orv_uint32_t kRec = 1136;

// Read by test_stripe_width, which replaces the client's own lookup. It is a global because the
// replacement is a plain function and cannot reach the fixture.
orv_uint64_t stripe = 0;
orv_uint64_t test_stripe_width(orv_fs_client_cache_orvnode_t *) { return stripe; }

// Gives each test a file node, page allocation and a list of things to put back. Teardown checks
// that no list is still tracked, so each list a test creates must be passed to hold() or put back
// by the test.
class IoList : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    std::vector<struct page *> pages;
    list_t *lists = nullptr; /* returned at the end */

    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_cache_init());
        // Starting from the default operations keeps the others working; only the stripe width is
        // replaced.
        orv_fs_client_cap_ops_t o = orv_fs_client_cap_default_ops();
        o.stripe_width = test_stripe_width;
        orv_fs_client_cap_set_ops(&o);
        // The global outlives a test, so a width set by an earlier test has to be cleared.
        stripe = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        node = mount.make_node(0x0400000000000009ull, 42, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        // The loop variable is a copy, so putback clears that copy and not the entry in held.
        // Putback follows next links; two lists of one chain must therefore not both be held, or
        // the second would be returned twice.
        for (list_t *l : held)
            orv_fs_client_llapi_io_putback_iolist(&l);
        EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 0u);
        for (struct page *p : pages)
            __free_page(p);
        // Cached capabilities hang on the node, so they go before the capability cache is shut
        // down and the node released.
        orv_fs_client_test_free_caps(node);
        orv_fs_client_llapi_io_shutdown();
        orv_fs_client_cap_set_ops(nullptr);
        orv_fs_client_cap_cache_shutdown();
        orv_fs_client_cache_orvnode_shared_release(node);
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    std::vector<list_t *> held;
    // Every page is recorded as it is allocated, including those passed to calls that are refused,
    // so teardown frees them whatever the call returned.
    struct page *page()
    {
        struct page *p = alloc_page(GFP_KERNEL);
        pages.push_back(p);
        return p;
    }
    /* A list of n whole pages from page index first, held for teardown. */
    list_t *pages_list(orv_uint64_t first, orv_uint64_t n, orv_uint32_t kind = ORV_FS_CLIENT_IOLIST__WRITE)
    {
        list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, first * P, P, page(), 1, kind, 2, &l));
        for (orv_uint64_t i = 1; i < n; i++)
            EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, (first + i) * P, P, page(), 1));
        // Only the pages are recorded here. The list itself still has to go through hold() or be
        // put back by the caller.
        return l;
    }
    list_t *hold(list_t *l)
    {
        held.push_back(l);
        return l;
    }
    /* The chunk sizes along the scatter-gather chain. */
    static std::vector<size_t> chunks(list_t *l)
    {
        // An empty result means the list has no scatter-gather entries left.
        std::vector<size_t> out;
        for (orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
            out.push_back(e->chunk_size);
        return out;
    }
};

TEST_F(IoList, OnePageListAndItsRangeChecks)
{
    struct page *p = page();
    list_t *l = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, 100, 50, p, 0, ORV_FS_CLIENT_IOLIST__READ, -1, &l));
    hold(l);
    // A list carries two ranges. base_address and end_address span whole pages, with the end
    // inclusive, while offset and length describe the data inside them.
    EXPECT_EQ(l->base_address, 0u);
    EXPECT_EQ(l->end_address, 4095u);
    EXPECT_EQ(l->offset, 100u);
    EXPECT_EQ(l->length, 50u);
    orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->buffer, static_cast<orv_uint8_t *>(page_address(p)) + 100);
    EXPECT_EQ(e->chunk_size, 50u);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(l->cb_type, -1);
    EXPECT_EQ(l->kind, ORV_FS_CLIENT_IOLIST__READ);
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 1u);

    /* Lengths of 0, past a page, or data crossing the page: refused. */
    list_t *bad = nullptr;
    // The last pair fails although 200 bytes would fit in a page: 4000 + 200 = 4200 crosses the
    // page's end at 4096.
    for (auto [off, len] : {std::pair<orv_uint64_t, orv_uint64_t>{0, 0}, {0, 4097}, {4000, 200}})
        EXPECT_EQ(7u, orv_fs_client_llapi_io_create_iolist(node, off, len, p, 0, 10, -1, &bad)) << off << " " << len;
    // A refused create leaves nothing behind to put back.
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 1u);

    /* The tail grows only once the data ends at the page's end. */
    EXPECT_EQ(7u, orv_fs_client_llapi_io_expand_iolist(l, 4096, 4096, page(), 0));
    // Widening turns the data [100, 150) into [0, 4096), which is what makes the next page adjoin
    // it. The existing entry is changed in place, so e is still valid afterwards.
    orv_fs_client_llapi_io_expand_iolist_to_boundaries(l);
    EXPECT_EQ(l->offset, 0u);
    EXPECT_EQ(l->length, 4096u);
    EXPECT_EQ(e->buffer, page_address(p));
    // The last page may be partly filled: 4096 + 10 gives length 4106, while end_address still
    // moves by a full page to 8191.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, 4096, 10, page(), 0));
    EXPECT_EQ(l->end_address, 8191u);
    EXPECT_EQ(l->length, 4106u);
    EXPECT_EQ(chunks(l), (std::vector<size_t>{4096, 10}));
    /* Not at a page's end any more: no further tail page; a gap: no page. */
    EXPECT_EQ(7u, orv_fs_client_llapi_io_expand_iolist(l, 8192, 4096, page(), 0));
}

TEST_F(IoList, HeadExpansionMovesTheStart)
{
    list_t *l = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, 8192, 100, page(), 1, 20, 2, &l));
    hold(l);
    struct page *p = page();
    // The added data starts at 4192 and is 4000 bytes long, so it ends at 8192, exactly where the
    // list begins. A page joined at the head may start inside itself but must run to its end.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, 4096 + 96, 4000, p, 1));
    EXPECT_EQ(l->base_address, 4096u);
    EXPECT_EQ(l->offset, 4192u);
    EXPECT_EQ(l->length, 4100u);
    orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l);
    // The new page's entry becomes the first of the chain, so the chain stays in file order.
    EXPECT_EQ(e->buffer, static_cast<orv_uint8_t *>(page_address(p)) + 96);
    EXPECT_EQ(chunks(l), (std::vector<size_t>{4000, 100}));
    /* The new data must end where the list starts. */
    EXPECT_EQ(7u, orv_fs_client_llapi_io_expand_iolist(l, 0, 4000, page(), 1));
}

// Shrinking calls this once for each page it drops; the test needs just the number.
void count_item(orv_fs_client_llapi_io_list_item_t *, void *arg) { ++*static_cast<int *>(arg); }

TEST_F(IoList, ShrinkDropsTailPagesAndFixesTheLastChunk)
{
    list_t *l = hold(pages_list(0, 3));
    int dropped = 0;
    // The last argument is the new length. Keeping 1000 bytes needs only the first page, so the
    // other two go and the remaining chunk is cut from 4096 to 1000.
    orv_fs_client_llapi_io_shrink_iolist(l, count_item, &dropped, 1000);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(l->end_address, 4095u);
    EXPECT_EQ(l->length, 1000u);
    EXPECT_EQ(chunks(l), (std::vector<size_t>{1000}));

    list_t *m = hold(pages_list(4, 3));
    // This list starts at page 4, which shows that the length counts from the list's offset: 4101
    // bytes keep pages 4 and 5, with 5 bytes in the second. The callback may be null.
    orv_fs_client_llapi_io_shrink_iolist(m, nullptr, nullptr, 4096 + 5);
    EXPECT_EQ(m->end_address, 6 * P - 1);
    EXPECT_EQ(chunks(m), (std::vector<size_t>{4096, 5}));
    // Shrinking to nothing removes the last entry but not the list, which still has to be put
    // back. Its end then equals its base instead of a page's last byte.
    orv_fs_client_llapi_io_shrink_iolist(m, nullptr, nullptr, 0);
    EXPECT_EQ(m->end_address, m->base_address);
    EXPECT_EQ(orv_fs_client_llapi_io_iolist_get_sglist(m), nullptr);
}

TEST_F(IoList, SplitTakesThePagesFromTheSplitPageOn)
{
    list_t *l = hold(pages_list(0, 3));
    list_t *t = nullptr;
    // Offsets 0 and 100 lie in the first page and would leave the head with no pages. 3 * P - 1 is
    // the list's own last byte, and 5 * P lies past the list.
    for (orv_uint64_t at : {orv_uint64_t{0}, orv_uint64_t{100}, 3 * P - 1, 5 * P})
        EXPECT_EQ(7u, orv_fs_client_llapi_io_split_iolist(l, at, &t)) << at;
    // The split point 8202 is rounded down to its page start, 8192, so no page is shared between
    // the two lists.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_split_iolist(l, 2 * P + 10, &t));
    hold(t);
    EXPECT_EQ(l->end_address, 2 * P - 1);
    EXPECT_EQ(l->length, 2 * P);
    EXPECT_EQ(chunks(l), (std::vector<size_t>{4096, 4096}));
    EXPECT_EQ(t->base_address, 2 * P);
    EXPECT_EQ(t->offset, 2 * P);
    EXPECT_EQ(t->end_address, 3 * P - 1);
    EXPECT_EQ(t->length, P);
    // The new list takes node, kind and callback type from the one it was cut from.
    EXPECT_EQ(t->orvnode, node);
    EXPECT_EQ(t->kind, l->kind);
    EXPECT_EQ(t->cb_type, 2);
    EXPECT_EQ(chunks(t), (std::vector<size_t>{4096}));
    // The tail is a tracked list of its own and is not linked to the first, so it is held
    // separately.
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 2u);
}

TEST_F(IoList, PutbackReturnsAWholeChainAndPadRoundsToTheUnit)
{
    // Neither list is held, because the putback below returns both through the next link. After it
    // b points to a returned list and must not be used.
    list_t *a = pages_list(0, 2), *b = pages_list(4, 1);
    a->next = b;
    b->prev = a;
    orv_fs_client_llapi_io_putback_iolist(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 0u);

    struct row {
        // want_count is the padded end divided by the unit, counted from file offset 0, and not
        // the number of units in the range. In the last row 65536 + 16384 = 81920, and 81920 /
        // 16384 = 5.
        orv_uint64_t off, len, unit, want_off, want_len, want_count;
    } rows[] = {
        {100, 50, 4096, 0, 4096, 1},
        {4096, 4096, 4096, 4096, 4096, 2},
        {65536 + 4096, 4096, 16384, 65536, 16384, 5},
    };
    for (const row &r : rows) {
        // The call rewrites both values in place, so it is given copies of the row's numbers.
        orv_uint64_t o = r.off, n = r.len;
        EXPECT_EQ(orv_fs_client_llapi_io_pad_offset_length(&o, &n, r.unit), r.want_count) << r.off;
        EXPECT_EQ(o, r.want_off);
        EXPECT_EQ(n, r.want_len);
    }
    list_t *c = hold(pages_list(1, 1));
    // The list covers [4096, 8192). Its last byte overlaps, while ranges that merely touch either
    // end do not.
    EXPECT_TRUE(orv_fs_client_llapi_io_iolist_overlaps_range(c, P + P - 1, 1));
    EXPECT_FALSE(orv_fs_client_llapi_io_iolist_overlaps_range(c, 0, P));
    EXPECT_FALSE(orv_fs_client_llapi_io_iolist_overlaps_range(c, 2 * P, 10));
}

class IoListDump : public IoList {
protected:
    orv_status_t dump(orv_uint32_t size, orv_uint32_t flags, orv_uint32_t *bytes, std::vector<orv_uint8_t> *out)
    {
        // At least one full record is mapped even when a smaller size is passed on, so the tests
        // can look at a whole record and see that nothing was written.
        const orv_uint32_t mapped = size < kRec ? kRec : size;
        void *user = orv_fs_client_test_user_map(mapped);
        *bytes = 0;
        orv_status_t rc = orv_fs_client_llapi_io_dump_inflight_list((orv_uint64_t)(uintptr_t)user, size, flags, bytes);
        // The contents are copied out before the mapping goes away. Checks for zero bytes rely on
        // the mapping starting out zeroed.
        out->assign(static_cast<orv_uint8_t *>(user), static_cast<orv_uint8_t *>(user) + mapped);
        orv_fs_client_test_user_unmap(user);
        return rc;
    }
    static orv_uint64_t u64(const std::vector<orv_uint8_t> &d, size_t off)
    {
        orv_uint64_t v;
        // Copying the bytes avoids reading an integer through a pointer that may be misaligned.
        memcpy(&v, d.data() + off, sizeof(v));
        return v;
    }
};

TEST_F(IoListDump, EmptyListShortBuffersAndTheAdministratorRule)
{
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    ASSERT_EQ(ORV_OK, dump(kRec, ORV_FS_CLIENT_DUMP_COPYOUT, &bytes, &out));
    EXPECT_EQ(u64(out, 0), 0x00000470696c6f69ull); /* "ioli", 1136 */
    // The record written for an empty list is a bare header, so the byte count stays 0. A reader
    // tells it from real data by that count.
    EXPECT_EQ(bytes, 0u);
    for (size_t i = 8; i < kRec; i++)
        ASSERT_EQ(out[i], 0) << i;
    /* A buffer under one record gets nothing, empty or not. */
    ASSERT_EQ(ORV_OK, dump(kRec - 1, ORV_FS_CLIENT_DUMP_COPYOUT, &bytes, &out));
    EXPECT_EQ(u64(out, 0), 0u);
    hold(pages_list(0, 1));
    ASSERT_EQ(ORV_OK, dump(kRec - 1, ORV_FS_CLIENT_DUMP_COPYOUT, &bytes, &out));
    EXPECT_EQ(u64(out, 0), 0u);
    EXPECT_EQ(bytes, 0u);
    /* Kernel addresses go to the administrator alone. */
    orv_fs_client_test_set_admin(false);
    // The size is the one that worked above, so the refusal comes from the missing administrator
    // right alone, and not even the header is written.
    EXPECT_EQ(6701u, dump(kRec, ORV_FS_CLIENT_DUMP_COPYOUT, &bytes, &out));
    EXPECT_EQ(u64(out, 0), 0u);
}

TEST_F(IoListDump, RecordsNewestFirstWithImageAndObjectId)
{
    /* Enough lists to fill the staging buffer more than once. */
    std::vector<list_t *> made;
    // The lists start at different pages, and only the newest has the sync kind, so records in the
    // wrong order would not match their images.
    for (int i = 0; i < 30; i++)
        made.push_back(hold(pages_list(i, 1, i == 29 ? ORV_FS_CLIENT_IOLIST__SYNC : ORV_FS_CLIENT_IOLIST__WRITE)));
    orv_uint32_t bytes = 0;
    std::vector<orv_uint8_t> out;
    ASSERT_EQ(ORV_OK, dump(30 * kRec, ORV_FS_CLIENT_DUMP_COPYOUT, &bytes, &out));
    EXPECT_EQ(bytes, 30 * kRec);
    for (int i = 0; i < 30; i++) {
        const size_t r = (size_t)i * kRec;
        // The newest list comes first: record 0 is made[29] and record 29 is made[0].
        list_t *l = made[29 - i];
        ASSERT_EQ(u64(out, r), 0x00000470696c6f69ull) << i;
        EXPECT_EQ(u64(out, r + 8), (orv_uint64_t)(uintptr_t)l);
        // The image is compared with the live list byte for byte, so the lists must not be changed
        // between the dump and this check.
        EXPECT_EQ(memcmp(out.data() + r + 16, l, 1096), 0) << i;
        EXPECT_EQ(memcmp(out.data() + r + 16 + 1096, &node->obj_id, 24), 0) << i;
    }
    /* Room for two: the two newest. */
    ASSERT_EQ(ORV_OK, dump(2 * kRec + 100, ORV_FS_CLIENT_DUMP_COPYOUT, &bytes, &out));
    // The 100 spare bytes are too few for a third record, and no partial one is counted.
    EXPECT_EQ(bytes, 2 * kRec);
    EXPECT_EQ(u64(out, 8 + kRec), (orv_uint64_t)(uintptr_t)made[28]);
    EXPECT_STREQ(orv_fs_client_llapi_io_kind_name(31), "IOLIST__SYNC_CW_MODE");
    EXPECT_STREQ(orv_fs_client_llapi_io_kind_name(19), "????");
}

// Builds linked chains of write lists and compares their shape after optimisation. The chain is
// returned through chain_head and not through held, since its lists are linked and optimisation
// can add more.
class CwChain : public IoList {
protected:
    void SetUp() override
    {
        IoList::SetUp();
        // This has to follow the base SetUp, which clears the width. One stripe is now four pages,
        // so pages 0-3, 4-7 and so on are whole stripes.
        stripe = 4 * P; /* e */
        node->attribs.layout_hdr.type = 6;
        node->attribs.layout_hdr.hdr.grp_raid5_left.rg_width = 5;
    }
    list_t *chain(std::initializer_list<std::pair<orv_uint64_t, orv_uint64_t>> shapes)
    {
        list_t *head = nullptr, *prev = nullptr;
        for (auto [first, n] : shapes) {
            list_t *l = pages_list(first, n);
            if (prev == nullptr)
                head = l;
            else
                prev->next = l, l->prev = prev;
            prev = l;
        }
        // Optimisation is given the address of this pointer, and teardown later returns whatever
        // chain it heads, including lists added by a split.
        chain_head = head;
        return head;
    }
    void TearDown() override
    {
        // The base teardown expects no tracked lists and frees the pages, so the chain has to be
        // gone before it runs.
        orv_fs_client_llapi_io_putback_iolist(&chain_head);
        IoList::TearDown();
    }
    list_t *chain_head = nullptr;
    // One list reduced to the values the tests compare. An unset capability range shows as offset
    // ~0, because 0 is a valid offset and would hide the difference.
    struct range {
        orv_uint64_t base, end, off, len;
        orv_uint32_t whole;
        bool operator==(const range &) const = default;
    };
    std::vector<range> ranges()
    {
        std::vector<range> out;
        for (list_t *l = chain_head; l != nullptr; l = l->next)
            out.push_back({l->base_address, l->end_address,
                           (l->cap_range.flags & ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET) ? l->cap_range.offset : ~0ull,
                           l->cap_range.length, l->whole_stripe});
        return out;
    }
    // Puts a capability for [offset, offset + length) into the node's cache. Optimisation looks
    // there, so this must run before it.
    void insert_write_cap(orv_uint64_t offset, orv_uint64_t length)
    {
        orv_sm_map_cap_t m{};
        m.map.map_hdr.version = 1;
        m.map.map_hdr.avail_state = 1;
        m.map.map_hdr.obj_id = node->obj_id;
        orv_agg_comp_obj_t comps[2] = {};
        orv_sm_sec_t secs[2] = {};
        comps[0].dev_id = 100, comps[1].dev_id = 101;
        orv_agg_comp_obj_a ca{2, comps};
        orv_sm_sec_a sa{2, secs};
        // The arrays on the stack are duplicated into the map, so the free calls at the end
        // release the duplicates and not stack memory.
        ASSERT_EQ(ORV_OK, orv_agg_comp_obj_a_dup_simple(&ca, &m.map.components));
        ASSERT_EQ(ORV_OK, orv_sm_sec_a_dup_simple(&sa, &m.secs));
        m.offset = offset;
        m.length = length;
        m.action_mask = 0x38000000;
        m.handle = 7;
        m.expiration_time.ts_sec = 2000000000;
        ASSERT_EQ(ORV_OK, _orv_fs_client_cap_insert(node, nullptr, &m, 2000000000, 1));
        orv_sm_sec_a_free(&m.secs);
        orv_agg_full_map_t_free(&m.map);
    }
};

TEST_F(CwChain, WholeStripeRunsShareARangeAndOthersArePadded)
{
    const orv_uint64_t e = 4 * P;
    /* pages 0-7 and 8-11: one run; 17: inside a stripe; 24-29: an aligned
     * list crossing a boundary, split at 28. */
    chain({{0, 8}, {8, 4}, {17, 1}, {24, 6}});
    // Four lists go in and five come out, because the last one is split and its tail is linked in
    // behind it.
    orv_fs_client_llapi_io_optimize_cw_iolist_chain(&chain_head);
    // The first two lists adjoin and end on stripe boundaries, so both ask for the joint range [0,
    // 3e). Page 17 is padded to its stripe, pages 16-19. Pages 24-29 cover one and a half stripes:
    // 24-27 form a whole one, and 28-29 are padded to 28-31.
    std::vector<range> want = {
        {0, 8 * P - 1, 0, 3 * e, 1},
        {8 * P, 12 * P - 1, 0, 3 * e, 1},
        {17 * P, 18 * P - 1, 16 * P, e, 0},
        {24 * P, 28 * P - 1, 24 * P, e, 1},
        {28 * P, 30 * P - 1, 28 * P, e, 0},
    };
    EXPECT_EQ(ranges(), want);
}

TEST_F(CwChain, SimpleLayoutsAskForTheirOwnRangeAndStopThere)
{
    node->attribs.layout_hdr.type = 1;
    chain({{1, 2}, {8, 1}});
    orv_fs_client_llapi_io_optimize_cw_iolist_chain(&chain_head);
    // The first list asks for exactly its own pages 1-2 with no rounding to stripes, and the
    // second gets no range at all.
    std::vector<range> want = {{P, 3 * P - 1, P, 2 * P, 0}, {8 * P, 9 * P - 1, ~0ull, 0, 0}};
    EXPECT_EQ(ranges(), want);
}

TEST_F(CwChain, APartlyOverlappingCachedCapabilityReshapesTheList)
{
    const orv_uint64_t e = 4 * P;
    // In pages this covers 8-23, so it starts in the middle of the list below and ends beyond it.
    insert_write_cap(2 * e, 4 * e);
    /* Pages 0-15 (four stripes) against a cached [2e, 6e): split at 2e. */
    chain({{0, 16}});
    orv_fs_client_llapi_io_optimize_cw_iolist_chain(&chain_head);
    // The head asks only for [0, 2e), the part the cache lacks. The tail's range runs to page 23
    // although its data ends with page 15, since it is the cached capability's range and not one
    // computed from the list.
    std::vector<range> want = {
        {0, 8 * P - 1, 0, 2 * e, 1},
        /* The tail lies inside the cached range: the probe hands it that. */
        {8 * P, 16 * P - 1, 2 * e, 4 * e, 0},
    };
    EXPECT_EQ(ranges(), want);
}

} // namespace orv_fs_client_llapi_io_list_test
