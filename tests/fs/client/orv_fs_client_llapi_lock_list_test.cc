/* The byte-range lock list: the merge of granted requests as a table of
 * cases, the unlock pre-pass, the dump with its cursor, owner lookup, the
 * fence check and the records' accounting. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

constexpr orv_uint64_t END = ~0ull;
constexpr orv_uint32_t SH = 0x10, EX = 0x20, MK = 0x40;
constexpr orv_uint32_t LOCK = 0x10, UNLOCK = 0x40;

struct R {
    orv_uint64_t owner; /* low word; 0: the all-zero owner */
    orv_uint32_t mode;
    orv_uint64_t start, end;
};

std::string show(const orv_fs_client_llapi_lock_rec_t *head)
{
    std::string s;
    for (auto *r = head; r != nullptr; r = r->next) {
        s += "[" + std::to_string(r->owner.loword) + ":" + std::to_string(r->mode) + " " + std::to_string(r->start) +
             "-" + (r->end == END ? std::string("end") : std::to_string(r->end)) + "]";
    }
    return s;
}

class LockList : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_lock_init());
    }
    void TearDown() override
    {
        orv_fs_client_llapi_lock_shutdown();
        FsClientTest::TearDown();
    }
    orv_fs_client_llapi_lock_rec_t *build(const std::vector<R> &rs)
    {
        orv_fs_client_llapi_lock_rec_t *head = nullptr, **tail = &head;
        for (const R &r : rs) {
            auto *x = orv_fs_client_llapi_lock_rec_get();
            x->owner = {0, r.owner};
            x->mode = r.mode;
            x->start = r.start;
            x->end = r.end;
            *tail = x;
            tail = &x->next;
            orv_fs_client_opstats.byte_lock_num_entries++;
        }
        return head;
    }
    static void drop(orv_fs_client_llapi_lock_rec_t *head)
    {
        while (head != nullptr) {
            auto *n = head->next;
            orv_fs_client_llapi_lock_rec_put(head);
            orv_fs_client_opstats.byte_lock_num_entries--;
            head = n;
        }
    }
    /* Merges one request; the case it reports. */
    orv_uint32_t merge(orv_fs_client_llapi_lock_rec_t **head, orv_uint64_t owner, orv_uint32_t mode,
                       orv_uint32_t flags, orv_uint64_t start, orv_uint64_t length)
    {
        orv_fs_client_llapi_lock_merge_t m = {{0, owner}, mode, flags, start, length, 7, 0, 0};
        auto *r1 = orv_fs_client_llapi_lock_rec_get(), *r2 = orv_fs_client_llapi_lock_rec_get();
        orv_bool_t u1, u2;
        orv_uint32_t c = orv_fs_client_llapi_lock_merge(head, &m, r1, r2, &u1, &u2);
        EXPECT_EQ(1u, m.recorded);
        if (!u1)
            orv_fs_client_llapi_lock_rec_put(r1);
        if (!u2)
            orv_fs_client_llapi_lock_rec_put(r2);
        return c;
    }
};

TEST_F(LockList, MergeCases)
{
    struct Case {
        const char *what;
        std::vector<R> before;
        orv_uint64_t owner;
        orv_uint32_t mode, flags;
        orv_uint64_t start, length;
        orv_uint32_t want_case;
        const char *after;
    } const cases[] = {
        {"no overlap links in start order", {{1, EX, 200, 299}}, 1, EX, LOCK, 0, 100, 0, "[1:32 0-99][1:32 200-299]"},
        {"overlapping tail trims, no coalescing", {{1, EX, 0, 99}}, 1, EX, LOCK, 50, 100, 4,
         "[1:32 0-49][1:32 50-149]"},
        {"split by an unlock keeps owner and mode", {{1, SH, 0, 99}}, 1, 0, UNLOCK, 40, 20, 2,
         "[1:16 0-39][1:16 60-99]"},
        {"same range and mode: nothing", {{1, EX, 0, 99}}, 1, EX, LOCK, 0, 100, 1, "[1:32 0-99]"},
        {"same range, other mode: in place", {{1, EX, 0, 99}}, 1, SH, LOCK, 0, 100, 1, "[1:16 0-99]"},
        {"inside, same mode: nothing", {{1, EX, 0, 99}}, 1, EX, LOCK, 10, 10, 2, "[1:32 0-99]"},
        {"inside, other mode: three pieces", {{1, EX, 0, 99}}, 1, SH, LOCK, 10, 10, 2,
         "[1:32 0-9][1:16 10-19][1:32 20-99]"},
        {"head of a record", {{1, EX, 0, 99}}, 1, SH, LOCK, 0, 10, 2, "[1:16 0-9][1:32 10-99]"},
        {"covers two records", {{1, EX, 10, 19}, {1, SH, 30, 39}}, 1, EX, LOCK, 0, 100, 3, "[1:32 0-99]"},
        {"ends after the request", {{1, SH, 50, 150}}, 1, EX, LOCK, 0, 100, 5, "[1:32 0-99][1:16 100-150]"},
        {"exact unlock removes", {{1, EX, 0, 99}, {2, EX, 0, 99}}, 1, 0, UNLOCK, 0, 100, 1, "[2:32 0-99]"},
        {"zero owner unlocks every owner", {{3, EX, 0, 9}, {1, EX, 0, 99}, {2, SH, 50, 199}}, 0, 0, UNLOCK, 0, 150, 3,
         "[2:16 150-199]"},
        {"to the end is stored all ones", {}, 1, EX, LOCK, 100, END, 0, "[1:32 100-end]"},
        {"an unlock to the end trims", {{1, EX, 0, END}}, 1, 0, UNLOCK, 10, END, 2, "[1:32 0-9]"},
        {"markers are never touched", {{1, EX, 0, 9}, {1, EX | MK, 0, 99}}, 1, SH, LOCK, 0, 200, 3,
         "[1:16 0-199][1:96 0-99]"},
        {"new records go before the markers", {{1, EX | MK, 0, 99}}, 1, EX, LOCK, 500, 1, 0,
         "[1:32 500-500][1:96 0-99]"},
        {"other owners' ranges keep start order", {{1, EX, 0, 99}, {2, EX, 10, 20}}, 1, SH, LOCK, 0, 50, 2,
         "[1:16 0-49][2:32 10-20][1:32 50-99]"},
    };
    for (const Case &c : cases) {
        orv_fs_client_llapi_lock_rec_t *head = build(c.before);
        EXPECT_EQ(c.want_case, merge(&head, c.owner, c.mode, c.flags, c.start, c.length)) << c.what;
        EXPECT_EQ(c.after, show(head)) << c.what;
        drop(head);
    }
    EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_entries) << "every link and free counted";
}

/* The unlock pre-pass: what needs no new record is done and recorded; a
 * trim from inside or a split leaves the list for after the grant. */
TEST_F(LockList, UnlockPrepassDefersSplits)
{
    orv_fs_client_llapi_lock_rec_t work = {};
    struct {
        std::vector<R> before;
        orv_uint64_t start, length;
        orv_uint32_t recorded;
        const char *after;
    } const cases[] = {
        {{{1, EX, 0, 99}}, 0, 100, 1, ""},
        {{{1, EX, 0, 99}}, 40, 20, 0, "[1:32 0-99]"},
        {{{1, EX, 0, 99}}, 50, 50, 0, "[1:32 0-99]"},
        {{{1, EX, 10, 19}, {1, EX, 40, 49}}, 0, 30, 1, "[1:32 40-49]"},
    };
    for (const auto &c : cases) {
        orv_fs_client_llapi_lock_rec_t *head = build(c.before);
        orv_fs_client_llapi_lock_merge_t m = {{0, 1}, 0, UNLOCK, c.start, c.length, 7, 1, 0};
        orv_bool_t u1, u2;
        orv_fs_client_llapi_lock_merge(&head, &m, &work, nullptr, &u1, &u2);
        EXPECT_EQ(c.recorded, m.recorded) << c.start << "+" << c.length;
        EXPECT_FALSE(u1);
        EXPECT_EQ(c.after, show(head));
        drop(head);
    }
}

/* The callback layer without a file-manager client. */
orv_status_t no_fm_client(orv_shutdown_list_t *) { return ORV_OK; }
orv_status_t no_listener(orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t,
                         orv_fm_client_cb_handler_t, orv_uint64_t *handle_out)
{
    *handle_out = 1;
    return ORV_OK;
}
orv_status_t no_deregister(orv_uint64_t) { return ORV_OK; }
orv_status_t no_break(orv_rpc_request_t *, orv_uint32_t, void *, void *) { return ORV_OK; }

class LockFiles : public LockList {
protected:
    FakeMount mount;
    void SetUp() override
    {
        LockList::SetUp();
        orv_fs_client_callback_ops_t c = {};
        c.start_fm_client = no_fm_client;
        c.listener_register = no_listener;
        c.listener_deregister = no_deregister;
        c.cb_break = no_break;
        orv_fs_client_callback_set_ops(&c);
        mount.start();
    }
    void TearDown() override
    {
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        LockList::TearDown();
    }
    orv_fs_client_cache_orvnode_t *file(orv_uint64_t obj)
    {
        return mount.make_node(0x0400000000000009ull, obj, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    }
    void lock(orv_fs_client_cache_orvnode_t *n, orv_uint64_t start, orv_uint64_t length)
    {
        orv_fs_client_llapi_lock_mutex_take();
        merge(&n->u.file.lock_list, 1, EX, LOCK, start, length);
        orv_fs_client_llapi_lock_mutex_drop();
    }
};

/* The dump walks every file's records in the table's order, resumes after
 * its cursor, reports the length to the end as 0 and fails with 8 once
 * the cursor's file is gone. */
TEST_F(LockFiles, DumpResumesAtItsCursorAndFailsOnAReleasedFile)
{
    orv_fs_client_cache_orvnode_t *a = file(0x71), *b = file(0x72);
    lock(a, 0, 10);
    lock(a, 100, END);
    lock(b, 5, 5);
    std::vector<std::pair<orv_uint64_t, orv_uint64_t>> all;
    orv_fs_client_llapi_lock_dump_cursor_t cur = {};
    orv_fs_client_llapi_lock_dump_entry_t e[2];
    for (int round = 0; round < 4; round++) {
        orv_uint32_t n = 2;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_lock_byte_lock_dump(&cur, e, &n));
        for (orv_uint32_t i = 0; i < n; i++)
            all.push_back({e[i].start, e[i].length});
        if (n < 2)
            break;
    }
    ASSERT_EQ(3u, all.size());
    std::sort(all.begin(), all.end());
    EXPECT_EQ((std::vector<std::pair<orv_uint64_t, orv_uint64_t>>{{0, 10}, {5, 5}, {100, 0}}), all);

    orv_uint32_t one = 1;
    cur = {};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_lock_byte_lock_dump(&cur, e, &one));
    orv_fs_client_cache_orvnode_t *first = cur.obj_id.obj_id == 0x71 ? a : b;
    orv_fs_client_cache_orvnode_t *second = first == a ? b : a;
    fake_release(first);
    one = 1;
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_lock_byte_lock_dump(&cur, e, &one));
    EXPECT_EQ(first == a ? 1 : 2, (int)orv_fs_client_opstats.byte_lock_num_entries) << "freed with the node";
    fake_release(second);
    EXPECT_EQ(0, (int)orv_fs_client_opstats.byte_lock_num_entries);
}

TEST_F(LockFiles, FindOwnerAndFence)
{
    orv_fs_client_cache_orvnode_t *f = file(0x81);
    orv_fs_client_cache_orvnode_t *d = mount.make_node(0x0400000000000009ull, 0x82, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    lock(f, 10, 20);
    lock(f, 100, END);
    orv_lm_lock_owner_t o = {};
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_find_owner(f, 10, 20, &o));
    EXPECT_EQ(1u, o.loword);
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_find_owner(f, 100, END, &o));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_lock_find_owner(f, 10, 19, &o));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_lock_find_owner(d, 10, 20, &o));

    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_lock_check_error(f));
    f->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_LOCK_FENCED;
    EXPECT_EQ(5, orv_fs_client_llapi_lock_check_error(f));
    fake_release(f);
    fake_release(d);
}

} // namespace

namespace {

/* The trace words: length, its flags, request and mode bits, status. */
TEST(LockTraceWords, PackTheirFields)
{
    struct {
        orv_lm_byte_lock_t lock;
        orv_uint32_t flags;
        orv_status_t status;
        orv_uint64_t want;
    } const cases[] = {
        {{0, 100, 0x20}, 0x10, 0, 100},
        {{0, ~0ull, 0x10}, 0x20, 15516, 1ull << 59 | 1ull << 58 | 1ull << 56 | (orv_uint64_t)(15516 & 0xffff) << 40},
        {{0, (1ull << 40) + 5, 0x20}, 0x40, 0x12345, 1ull << 60 | 1ull << 57 | 5 | 0x2345ull << 40},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, orv_fs_client_trace_pack_bytelock_args(&c.lock, c.flags, c.status));
    EXPECT_EQ(0x4u | 0x3u << 16 | 0x1ull << 40, orv_fs_client_trace_pack_sharelock_args(3, 4, 1));
}

} // namespace
