/* Directory search and listing through the page cache and storage reads,
 * over an in-memory page cache and a storage read that serves the
 * directory object's bytes. */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_dir_get_dirents.h"
#include "fs/client/orv_fs_client_llapi_dir_search.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "tests/fs/client/orv_fs_client_llapi_dir_test_util.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_llapi_dir_search_test {

using namespace orv_dir_test;

class DirStorage : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    orv_fs_client_packed_args_t *pa = nullptr;
    page_cache cache;
    static inline std::vector<orv_uint8_t> object_bytes;
    static inline std::vector<std::pair<orv_uint64_t, orv_uint64_t>> reads; /* offset, length */
    static inline orv_status_t read_status;
    orv_fs_client_cache_orvnode_t found_node{};

    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_cache_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        dir = mount.make_node(0x0400000000000009ull, 42, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        ASSERT_NE(dir, nullptr);
        cache.install();
        orv_fs_client_llapi_dir_page_ops_t ops = orv_fs_client_llapi_dir_page_ops;
        ops.read = [](orv_fs_client_llapi_io_list_t *list, void (*)(void *, void *, orv_sam_read_res_t *, orv_status_t),
                      void *, void *) -> orv_status_t {
            reads.push_back({list->offset, list->length});
            if (read_status != ORV_OK)
                return read_status;
            for (orv_uint64_t off = list->offset; off < list->offset + list->length; off += 4096) {
                auto &p = the_cache->pages.at(off / 4096);
                memset(p.bytes, 0, 4096);
                const orv_uint64_t n = std::min<orv_uint64_t>(4096, object_bytes.size() - off);
                memcpy(p.bytes, object_bytes.data() + off, n);
            }
            return ORV_OK;
        };
        orv_fs_client_llapi_dir_pages_set_ops(&ops);
        page_cache::install_namespace_ops();
        reads.clear();
        read_status = ORV_OK;
        static orv_fs_client_cache_orvnode_t *found_result;
        found_result = &found_node;
        orv_fs_client_llapi_parse_ops_t pops = {};
        pops.node_lookup = [](orv_fs_client_cache_orvnode_t *, const orv_stor_obj_id_t *, const orv_uint8_t *,
                              orv_uint32_t, orv_uint8_t, orv_fs_client_cache_orvnode_t **out) -> orv_status_t {
            *out = found_result;
            return ORV_OK;
        };
        pops.node_release = [](orv_fs_client_cache_orvnode_t *) {};
        orv_fs_client_llapi_parse_set_ops(&pops);
    }
    void TearDown() override
    {
        orv_fs_client_llapi_parse_ops_t none = {};
        orv_fs_client_llapi_parse_set_ops(&none);
        orv_fs_client_fm_set_namespace_ops(nullptr);
        page_cache::uninstall();
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 0u);
        orv_fs_client_llapi_io_shutdown();
        orv_fs_client_cap_cache_shutdown();
        orv_fs_client_cache_orvnode_shared_release(dir);
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    /* A directory of `names` (ASCII, 200-byte entries) packed into pages. */
    void make_dir(const std::vector<std::string> &names)
    {
        std::vector<ent> ents;
        orv_uint32_t at = 8;
        orv_uint64_t obj = 100;
        for (const std::string &n : names) {
            if (at % 4096 + 200 > 4096) {
                /* The page's rest: the last entry's unused name area when
                 * too short for free space. */
                const orv_uint32_t rest = 4096 - at % 4096;
                if (rest < ORV_FS_DIR_ENT_FIXED_LEN)
                    ents.back().len += rest;
                else
                    pad_page(ents, at);
                at += rest;
            }
            ents.push_back({2, 200, tagged_ascii(n), obj++});
            at += 200;
        }
        object_bytes = object(ents);
    }
    orv_status_t search(const std::string &name) { return search_in(&pa, dir, name, object_bytes.size()); }
    orv_status_t list(sink &sk, orv_uint64_t *pos, orv_uint32_t access_class = 1, orv_uint32_t caches = 1)
    {
        return list_in(&pa, dir, sk, pos, object_bytes.size(), access_class, caches);
    }
    static std::vector<std::string> names_n(int n, const char *prefix = "f")
    {
        std::vector<std::string> v;
        for (int i = 0; i < n; i++)
            v.push_back(prefix + std::to_string(i));
        return v;
    }
};

TEST_F(DirStorage, SearchReadsUpToFourPagesAndThenParsesFromTheCache)
{
    make_dir(names_n(100)); /* 20 entries a page: 5 pages */
    EXPECT_EQ(ORV_OK, search("f3"));
    EXPECT_EQ(pa->common.orvnodes[1], &found_node);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].first, 0u);
    EXPECT_EQ(reads[0].second, 16384u);
    /* The next names in directory order come from the cached pages. */
    EXPECT_EQ(ORV_OK, search("f50"));
    EXPECT_EQ(reads.size(), 1u);
    /* The fifth page is read on its own. */
    EXPECT_EQ(ORV_OK, search("f90"));
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].first, 16384u);
}

TEST_F(DirStorage, SearchWrapsOnceFromTheLastPosition)
{
    make_dir(names_n(100));
    ASSERT_EQ(ORV_OK, search("f70"));
    EXPECT_GT(dir->u.dir.search_position, 4096u * 3);
    /* A name before the position is found after the wrap. */
    EXPECT_EQ(ORV_OK, search("f2"));
    EXPECT_LT(dir->u.dir.search_position, 4096u);
    /* A missing name: one whole pass, every page parsed once. */
    orv_fs_client_opstats_reset();
    EXPECT_EQ(6702u, search("nope"));
    EXPECT_EQ(orv_fs_client_opstats.dir_search__parse_restart, 1u);
    EXPECT_EQ(cache.invalidations, 0); /* a missing name is no fault of the directory */
}

TEST_F(DirStorage, EmptyAndShrunkenDirectories)
{
    make_dir({});
    EXPECT_EQ(6702u, search("x")); /* the header is read once */
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(dir->u.dir.header_len, 8u);
    reads.clear();
    EXPECT_EQ(6702u, search("x"));
    EXPECT_TRUE(reads.empty()); /* now known to have no entries: no page */

    /* A directory remembered with a larger header shrank: parsed from its
     * header again. */
    make_dir({"a"});
    dir->u.dir.header_len = 4000;
    dir->u.dir.search_position = 4000;
    cache.pages.clear();
    EXPECT_EQ(ORV_OK, search("a"));
    EXPECT_EQ(dir->u.dir.header_len, 8u);
}

TEST_F(DirStorage, MalformedPageFailsAndDropsTheDirectorysState)
{
    make_dir(names_n(10));
    object_bytes[8 + 200 + 31] = 7; /* the second entry's device top byte */
    EXPECT_EQ(36u, search("f5"));
    EXPECT_EQ(cache.invalidations, 1);
    EXPECT_TRUE(cache.pages.empty());
    /* A failed read marks the pages bad and fails. */
    make_dir(names_n(10));
    read_status = 2;
    EXPECT_NE(ORV_OK, search("f5"));
    EXPECT_TRUE(cache.pages.empty());
}

TEST_F(DirStorage, SearchOfVersionThreeIsRefused)
{
    make_dir({"a"});
    dir->attr.dir_version = 3;
    EXPECT_EQ(6522u, search("a"));
    EXPECT_TRUE(reads.empty());
}

TEST_F(DirStorage, ListingFromTheStartDeliversEveryName)
{
    make_dir(names_n(45));
    sink sk;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos));
    EXPECT_EQ(sk.names(), names_n(45));
    EXPECT_EQ(pos, object_bytes.size());
    EXPECT_EQ(reads.size(), 1u); /* three pages in one read */
    /* Again from the end: 6702. */
    sk.got.clear();
    EXPECT_EQ(6702u, list(sk, &pos));
    EXPECT_TRUE(sk.got.empty());
}

TEST_F(DirStorage, EmptyDirectoryListsNothing)
{
    make_dir({});
    sink sk;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos));
    EXPECT_TRUE(sk.got.empty());
}

TEST_F(DirStorage, FullSinkLeavesThePositionAtTheFirstEntryNotDelivered)
{
    make_dir(names_n(30));
    sink sk;
    sk.refuse_at = 25;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos));
    ASSERT_EQ(sk.got.size(), 25u);
    /* Entry 25 is the sixth of the second page. */
    EXPECT_EQ(pos, 4096u + 5 * 200);
    sink rest;
    EXPECT_EQ(ORV_OK, list(rest, &pos));
    EXPECT_EQ(rest.names().front(), "f25");
    EXPECT_EQ(rest.got.size(), 5u);
}

TEST_F(DirStorage, NonCachingListingKeepsNoPages)
{
    make_dir(names_n(45));
    sink sk;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos, 1, 0));
    EXPECT_EQ(sk.names(), names_n(45));
    EXPECT_TRUE(cache.pages.empty());
    EXPECT_EQ(reads.size(), 3u); /* one page a read */
    sink other;
    pos = 0;
    EXPECT_EQ(ORV_OK, list(other, &pos, 3, 1)); /* an access class that does not cache */
    EXPECT_TRUE(cache.pages.empty());
}

/* Statahead after a found name: the names in the pages within the mount's
 * statahead page count are prefetched, only when the name is the first one
 * the search passes (lookups in directory order). */
TEST_F(DirStorage, FoundNameStartsStataheadOverTheMountsPageCount)
{
    static std::mutex m;
    static std::vector<std::string> prefetched;
    prefetched.clear();
    orv_fs_client_statahead_ops_t sops = {};
    sops.coherent_get = [](orv_fs_client_packed_args_t *spa, orv_uint8_t, orv_fs_client_coherent_done_t done,
                           void *a1, void *) -> orv_status_t {
        *reinterpret_cast<orv_status_t *>(spa->op_word2) = ORV_OK;
        done(ORV_OK, a1, nullptr);
        return ORV_E_IN_PROGRESS;
    };
    sops.name_cache_work = [](orv_fs_client_cache_orvnode_t *, orv_fs_client_llapi_realm_mountpoint_t *,
                              orv_fs_client_packed_args_t *spa) {
        const orv_fs_client_statahead_op_t *op = orv_fs_client_statahead_op(spa);
        std::lock_guard<std::mutex> g(m);
        prefetched.emplace_back(reinterpret_cast<const char *>(op->name), op->name_len);
    };
    orv_fs_client_statahead_set_ops(&sops);
    ASSERT_EQ(ORV_OK, orv_fs_client_statahead_init());
    /* The found name's own get completes at once but says "in progress",
     * as an asynchronous get does; its node is the orvnode cache's. */
    orv_fs_client_llapi_parse_ops_t pops = {};
    pops.coherent_get = [](orv_fs_client_llapi_state_t *st, orv_fs_client_cache_orvnode_t *,
                           void (*done)(orv_status_t, void *, void *), void *arg) -> orv_status_t {
        done(ORV_OK, st, arg);
        return ORV_E_IN_PROGRESS;
    };
    orv_fs_client_llapi_parse_set_ops(&pops);
    /* A directory of the entries' volume (prefetches stay in one volume). */
    orv_fs_client_cache_orvnode_shared_release(dir);
    orv_stor_obj_id_t id{};
    id.dev_id = 0x0200000000000001ull;
    id.grp_id = 1;
    id.obj_id = 7;
    const orv_uint64_t mgr = 0x0400000000000009ull;
    dir = nullptr;
    ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
              orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                 ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &dir));
    dir->attr.dir_version = 1;
    make_dir(names_n(100)); /* 20 entries a page */

    auto drain = [] {
        std::vector<std::string> got;
        for (int i = 0; i < 1000 && __atomic_load_n(&orv_fs_client_statahead_num_inflight, __ATOMIC_ACQUIRE); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> g(m);
        got.swap(prefetched);
        std::sort(got.begin(), got.end());
        return got;
    };
    auto names = [](int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i < to; i++)
            v.push_back("f" + std::to_string(i));
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        orv_uint32_t level;
        const char *name;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {2, "f0", names(1, 40)},  /* the rest of the first page and the second */
        {1, "f1", names(2, 20)},  /* next in order: the rest of the first page */
        {4, "f2", names(3, 80)},  /* the run's four pages, past the second's free tail */
        {1, "f65", {}},           /* not the first name passed: none */
        {0, "f66", {}},           /* statahead off for the mount */
        {0, "f38", {}},
        {1, "f39", {}}, /* found, then only the page's free tail: still found */
    };
    ASSERT_EQ(ORV_OK, orv_fs_client_statahead_policy_set(0, 0, &mount.mp));
    ASSERT_EQ(ORV_OK, search("f99")); /* makes the frame; no statahead yet */
    pa->ucreds = nullptr;
    orv_fs_client_cache_orvnode_shared_release(pa->common.orvnodes[1]);
    for (const Case &c : cases) {
        ASSERT_EQ(ORV_OK, orv_fs_client_statahead_policy_set(c.level, 0, &mount.mp));
        EXPECT_EQ(ORV_OK, search(c.name)) << c.name;
        const std::vector<std::string> got = drain();
        EXPECT_EQ(got, c.want) << c.name << " got " << got.size() << ", last " << (got.empty() ? "" : got.back());
        ASSERT_NE(pa->common.orvnodes[1], nullptr);
        orv_fs_client_cache_orvnode_shared_release(pa->common.orvnodes[1]);
        pa->common.orvnodes[1] = nullptr;
    }
    orv_fs_client_statahead_drain_mountpoint(&mount.mp);
    orv_fs_client_statahead_shutdown();
    orv_fs_client_statahead_set_ops(nullptr);
}

} // namespace orv_fs_client_llapi_dir_search_test
