/* The pNFS registry of a mount: layouts by file and open file, recalls
 * queued on the mount's root and delivered to the server, returns by
 * handle, cancels, and the release of a file's state while its recalls
 * are still out. Orvnodes are bare records of a file and a root. */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_fetch.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_node.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_thread.h"

namespace orv_fs_client_pnfs_node_test {

constexpr orv_uint64_t ALL = ORV_FS_CLIENT_PNFS_ALL;
constexpr orv_uint64_t A = 0xa, B = 0xb;

struct Mount {
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    orv_fs_client_cache_orvnode_t root{};
    std::vector<std::unique_ptr<orv_fs_client_cache_orvnode_t>> files;

    static void init(orv_fs_client_cache_orvnode_t *n, orv_fs_client_cache_orvnode_type_t type,
                     orv_fs_client_llapi_realm_mountpoint_t *mp)
    {
        EXPECT_EQ(_orv_spinlock_init(&n->spinlock, "&orvnode->spinlock", ORV_FILE_LINE), ORV_OK);
        n->type = type;
        n->mountpoint = mp;
    }
    Mount()
    {
        init(&root, ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &mp);
        mp.root = &root;
    }
    ~Mount()
    {
        for (auto &f : files) {
            pnfs_orvnode_release(f.get());
            _orv_spinlock_destroy(&f->spinlock, "&orvnode->spinlock", ORV_FILE_LINE);
        }
        pnfs_orvnode_release(&root);
        _orv_spinlock_destroy(&root.spinlock, "&orvnode->spinlock", ORV_FILE_LINE);
    }
    orv_fs_client_cache_orvnode_t *file()
    {
        files.push_back(std::make_unique<orv_fs_client_cache_orvnode_t>());
        orv_fs_client_cache_orvnode_t *f = files.back().get();
        memset(f, 0, sizeof(*f));
        init(f, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &mp);
        orv_fs_client_pnfs_node_t *n = nullptr;
        EXPECT_EQ(orv_fs_client_pnfs_node_get(f, &n), ORV_OK);
        return f;
    }
    /* A layout of client on f, linked to open (when given); its handle. */
    static orv_uint64_t give(orv_fs_client_cache_orvnode_t *f, orv_uint64_t client, orv_uint32_t iomode,
                             orv_uint64_t offset, orv_uint64_t length, void **open = nullptr,
                             orv_uint64_t cookie = 77)
    {
        orv_fs_client_pnfs_layout_t *lo = pnfs_lo_new();
        lo->client_id = client;
        lo->iomode = iomode;
        lo->offset = offset;
        lo->length = length;
        pnfs_lo_add2file(lo, open, f, cookie);
        return lo->handle;
    }
    orv_uint32_t layouts(orv_fs_client_cache_orvnode_t *f)
    {
        return static_cast<orv_fs_client_pnfs_node_t *>(f->pnfs_node)->layouts.count;
    }
    std::vector<orv_fs_client_pnfs_recall_entry_t> receive(orv_uint32_t max, bool wait = false)
    {
        std::vector<orv_fs_client_pnfs_recall_entry_t> e(max);
        const int n = pnfs_lo_receive_recalls(&root, e.data(), max, wait ? ORV_TRUE : ORV_FALSE);
        e.resize(n > 0 ? (size_t)n : 0);
        return e;
    }
};

TEST(PnfsRecall, AnotherClientsConflictQueuesOneRecall)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 1 << 20, nullptr, 41);
    Mount::give(f, B, ORV_FS_CLIENT_PNFS_IOMODE_READ, 0, ALL, nullptr, 42);

    /* B's own layouts and ranges that do not overlap stay. */
    EXPECT_EQ(pnfs_lo_recall(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), -2);
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 1 << 20, 10), -2);
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, (1 << 20) - 1, 1), 0);
    /* A's layout is out: the same request meets the recall in progress. */
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 100), -11);
    EXPECT_EQ(m.layouts(f), 1u);

    const auto got = m.receive(32);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].client_id, A);
    EXPECT_EQ(got[0].iomode, ORV_FS_CLIENT_PNFS_IOMODE_RW);
    EXPECT_EQ(got[0].offset, 0u);
    EXPECT_EQ(got[0].length, 1u << 20);
    EXPECT_EQ(got[0].cookie, 42u); /* the file's last layout get's */
    EXPECT_EQ(got[0].reserved, 0u);
    EXPECT_TRUE(m.receive(32).empty());
    /* Delivered, it still counts as in progress. */
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 100), -11);
}

TEST(PnfsRecall, ARecallCoversWhatItHolds)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_READ, 4096, 100);
    Mount::give(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 8192, ALL);
    Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 10);
    ASSERT_EQ(pnfs_lo_cancel_recalls(f, ORV_TRUE), 1); /* whole file, every mode, any client */
    const auto got = m.receive(32);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].iomode, 3u);
    EXPECT_EQ(got[0].offset, 0u);
    EXPECT_EQ(got[0].length, ALL);
    EXPECT_EQ(got[0].client_id, ALL); /* mixed clients */
    EXPECT_EQ(m.layouts(f), 0u);
    /* Nothing left to recall: the cancel does not recall again. */
    EXPECT_EQ(pnfs_lo_cancel_recalls(f, ORV_TRUE), 0);
}

TEST(PnfsRecall, ReturnsByHandleOfThisFileOnly)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file(), *g = m.file();
    const orv_uint64_t la = Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL);
    const orv_uint64_t lg = Mount::give(g, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL);
    ASSERT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), 0);
    const auto got = m.receive(32);
    ASSERT_EQ(got.size(), 1u);

    /* Unknown handles, and handles of another file, are ignored. */
    pnfs_lo_return(lg, f, ORV_TRUE, got[0].recall + 1000);
    pnfs_lo_return(0xdeadbeef, f, ORV_FALSE, 0);
    pnfs_lo_return(la, g, ORV_TRUE, got[0].recall);
    EXPECT_EQ(m.layouts(g), 1u);
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), -11);

    /* A returns its recalled layout: the recall is gone with it. */
    pnfs_lo_return(la, f, ORV_TRUE, got[0].recall);
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), -2);
    pnfs_lo_return(lg, g, ORV_FALSE, 0);
    EXPECT_EQ(m.layouts(g), 0u);
}

TEST(PnfsRecall, ReceivesInRoundsOfWhatIsAsked)
{
    Mount m;
    std::vector<orv_fs_client_cache_orvnode_t *> fs;
    for (int i = 0; i < 40; i++) {
        fs.push_back(m.file());
        Mount::give(fs.back(), A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL);
        ASSERT_EQ(pnfs_lo_recall(fs.back(), B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), 0);
    }
    EXPECT_EQ(m.receive(32).size(), 32u);
    EXPECT_EQ(m.receive(32).size(), 8u);
    EXPECT_EQ(m.receive(32).size(), 0u);
}

TEST(PnfsRecall, CancelWakesABlockedReceiver)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    std::atomic<int> got{-1};
    orv_test_thread t([&] { got = (int)m.receive(32, true).size(); });
    /* It has gone to sleep on the root's queue: nothing else wakes it. */
    auto *root = static_cast<orv_fs_client_pnfs_node_t *>(m.root.pnfs_node);
    ASSERT_TRUE(orv_test_wait_until([&] { return orv_sim_waitqueue_entries(&root->wq) == 1; }, 30));
    EXPECT_EQ(pnfs_lo_cancel_recalls(f, ORV_FALSE), 0);
    t.join();
    EXPECT_EQ(got, 0);
}

TEST(PnfsRecall, AQueuedRecallWakesABlockedReceiver)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL);
    std::vector<orv_fs_client_pnfs_recall_entry_t> got;
    orv_test_thread t([&] { got = m.receive(32, true); });
    auto *root = static_cast<orv_fs_client_pnfs_node_t *>(m.root.pnfs_node);
    ASSERT_TRUE(orv_test_wait_until([&] { return orv_sim_waitqueue_entries(&root->wq) == 1; }, 30));
    ASSERT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, ALL), 0);
    t.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].client_id, A);
}

TEST(PnfsRecall, CloseDropsTheOpenFilesLayoutsOnly)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    void *open1 = nullptr, *open2 = nullptr;
    Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 10, &open1);
    Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 10, 10, &open1);
    const orv_uint64_t keep = Mount::give(f, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 20, 10, &open2);
    ASSERT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 5), 0); /* the first is recalled */
    pnfs_file_close(&open1, f);
    EXPECT_EQ(open1, nullptr);
    EXPECT_EQ(m.layouts(f), 1u);
    /* The recall emptied by the close is gone, not delivered. */
    EXPECT_TRUE(m.receive(32).empty());
    EXPECT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 5), -2);
    pnfs_lo_return(keep, f, ORV_FALSE, 0);
    EXPECT_EQ(open2, nullptr);
}

TEST(PnfsRecall, AReleasedFilesRecallsLeaveTheRoot)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file(), *g = m.file();
    for (orv_fs_client_cache_orvnode_t *n : {f, g}) {
        Mount::give(n, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 10);
        Mount::give(n, A, ORV_FS_CLIENT_PNFS_IOMODE_RW, 100, 10);
    }
    ASSERT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 10), 0);
    ASSERT_EQ(m.receive(1).size(), 1u);                                      /* delivered */
    ASSERT_EQ(pnfs_lo_recall(f, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 100, 10), 0); /* queued */
    ASSERT_EQ(pnfs_lo_recall(g, B, ORV_FS_CLIENT_PNFS_IOMODE_RW, 0, 10), 0);
    pnfs_orvnode_release(f);
    EXPECT_EQ(f->pnfs_node, nullptr);
    /* Only g's recall is left to deliver, and nothing points into f. */
    const auto got = m.receive(32);
    ASSERT_EQ(got.size(), 1u);
    auto *root = static_cast<orv_fs_client_pnfs_node_t *>(m.root.pnfs_node);
    EXPECT_EQ(root->recalls.count, 1u);
}

/* Two layout gets of one file wait at once (neither holds the file's lock
 * while it waits): the one whose fetch ends first does not end the other's
 * wait, and the other's fetch still completes into a record its waiter
 * owns. */
TEST(PnfsLayoutGetFetch, EachWaiterWaitsForItsOwnFetch)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    auto *n = static_cast<orv_fs_client_pnfs_node_t *>(f->pnfs_node);
    orv_fs_client_pnfs_fetch_t *a = orv_fs_client_pnfs_fetch_new(n), *b = orv_fs_client_pnfs_fetch_new(n);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    orv_fs_client_pnfs_fetch_start(a);
    orv_fs_client_pnfs_fetch_start(b);
    orv_fs_client_pnfs_fetch_done(ORV_OK, b, nullptr);
    orv_uint32_t sb = 0;
    ASSERT_TRUE(orv_fs_client_pnfs_fetch_wait(b, &sb));
    EXPECT_EQ(sb, ORV_FS_CLIENT_PNFS_LG_DONE);
    orv_fs_client_pnfs_fetch_free(b);

    std::atomic<bool> owned{false};
    std::atomic<orv_uint32_t> sa{~0u};
    orv_test_thread t([&] {
        orv_uint32_t s = ~0u;
        owned = orv_fs_client_pnfs_fetch_wait(a, &s);
        sa = s;
    });
    /* b's end left a's waiter asleep. */
    EXPECT_TRUE(orv_test_wait_until([&] { return orv_sim_waitqueue_entries(&n->wq) == 1 || sa != ~0u; }, 30));
    EXPECT_EQ(sa, ~0u);
    orv_fs_client_pnfs_fetch_done(14098, a, nullptr);
    t.join();
    EXPECT_TRUE(owned);
    EXPECT_EQ(sa, ORV_FS_CLIENT_PNFS_LG_FAILED);
    if (owned)
        orv_fs_client_pnfs_fetch_free(a);
}

TEST(PnfsNode, SecondInitOnlyLogs)
{
    Mount m;
    orv_fs_client_cache_orvnode_t *f = m.file();
    void *before = f->pnfs_node;
    const std::string log = orv_test_logged([&] { EXPECT_EQ(pnfs_orvnode_init(f), ORV_OK); });
    EXPECT_NE(log.find("pnfs_orvnode_init: Called with orvnode->pnfs_node("), std::string::npos);
    EXPECT_EQ(f->pnfs_node, before);
    EXPECT_NE(m.root.pnfs_node, nullptr); /* the root's first */
}

TEST(PnfsNode, InitsRacingOnOneFileMakeOneNode)
{
    Mount m;
    m.files.push_back(std::make_unique<orv_fs_client_cache_orvnode_t>());
    orv_fs_client_cache_orvnode_t *f = m.files.back().get();
    memset(f, 0, sizeof(*f));
    Mount::init(f, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &m.mp);
    std::atomic<int> ok{0};
    (void)orv_test_logged([&] {
        std::vector<orv_test_thread> ts;
        for (int i = 0; i < 4; i++)
            ts.emplace_back([&] { ok += pnfs_orvnode_init(f) == ORV_OK; });
        for (auto &t : ts)
            t.join();
    });
    EXPECT_EQ(ok.load(), 4);
    ASSERT_NE(f->pnfs_node, nullptr);
    /* The losers' nodes are freed; the one kept holds one root reference. */
    auto *root = static_cast<orv_fs_client_pnfs_node_t *>(m.root.pnfs_node);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->refs, 2u);
}

TEST(PnfsNode, RangesOverlap)
{
    struct Case {
        orv_uint64_t a, n, b, m;
        bool overlap;
    } cases[] = {
        {0, 10, 9, 1, true},   {0, 10, 10, 1, false}, {10, 5, 0, 10, false}, {10, 5, 0, 11, true},
        {0, ALL, ~0ull - 1, 1, true}, {100, ALL, 0, ALL, true}, {~0ull - 5, 10, 0, 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orv_fs_client_pnfs_ranges_overlap(c.a, c.n, c.b, c.m) != 0, c.overlap)
            << c.a << "+" << c.n << " " << c.b << "+" << c.m;
}

} // namespace orv_fs_client_pnfs_node_test
