/*
 * Directory search and listing over a loopback storage device: the
 * loopback file manager fills and empties a directory through its create
 * and delete calls and writes the directory object to the device process
 * by commands; the client reads it through the storage glue (the read
 * capability the manager grants) into an in-memory page cache behind the
 * directory page procedures, and parses it as it would any directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "tests/fs/client/orv_fs_client_llapi_dir_test_util.h"
#include "tests/fs/client/realm/orv_fs_client_device_fixture.h"

namespace orv_fs_client_llapi_dir_loopback_test {

using namespace orv_dir_test;

constexpr orv_uint64_t kDir = 0x700;
constexpr orv_uint64_t kDev = 0x0200000000000009ull; /* the volume's device id in object ids */

class DirLoopback : public orv_fs_client_device_fixture {
protected:
    page_cache cache;
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_stor_obj_id_t dir_id{};

    void SetUp() override
    {
        ASSERT_TRUE(start_with_device(4096)); /* the group the directories live in */
        /* The manager's directory objects go to the device by commands. */
        st1.set_dir_writer([this](const orv_stor_obj_id_t &obj, const std::vector<uint8_t> &bytes) {
            EXPECT_EQ(ORV_OK, orv_bench_osd_put_object(&b, {b.obj.dev_id, obj.grp_id, obj.obj_id}, bytes));
        });
        dir_id = {kDev, kDir, (orv_uint32_t)b.obj.grp_id};
        orv_sim_fm_object_t d;
        d.obj_id = dir_id;
        d.layout.type = ORV_AGG_TYPE_SIMPLE;
        d.devices = {b.obj.dev_id};
        st1.add_dir(d);
        orv_uint64_t mgr = FM1;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &dir_id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &node));
        /* Pages live in memory; their reads are the storage glue's. */
        cache.install();
        page_cache::install_namespace_ops();
    }
    void TearDown() override
    {
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        page_cache::uninstall();
        orv_fs_client_fm_set_namespace_ops(nullptr);
        st1.set_dir_writer(nullptr);
        if (layers) {
            EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 0u);
        }
        stop_with_device();
    }

    static orv_timespec_t *deadline(orv_timespec_t *d)
    {
        orv_timeout_gettime(d);
        d->ts_sec += 60;
        return d;
    }
    /* A create through the manager: its status, the new object in *obj. */
    orv_status_t create(const std::string &name, bool directory = false, orv_stor_obj_id_t *obj = nullptr)
    {
        orv_fm_obj_get_r_capability_args_t rcap{};
        orv_fm_obj_get_r_capability_res_t rcap_res{};
        orv_timespec_t d;
        orv_status_t rc, status;
        orv_stor_obj_id_t made{};
        if (directory) {
            orv_fm_dir_create_args_t a{};
            a.target_mgr = FM1;
            a.dir_id = dir_id;
            memcpy(&a.name, name.data(), name.size());
            orv_fm_dir_create_res_t r{};
            rc = _orv_fm_dir_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, deadline(&d), &a, &rcap,
                                    orv_completion_t{}, &r, &rcap_res);
            status = r.status;
            made = r.obj_id;
        } else {
            orv_fm_file_create_args_t a{};
            a.target_mgr = FM1;
            a.dir_id = dir_id;
            memcpy(&a.name, name.data(), name.size());
            orv_fm_obj_start_write_args_t sw{};
            orv_fm_file_create_res_t r{};
            orv_fm_obj_start_write_res_t sw_res{};
            rc = _orv_fm_file_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, deadline(&d), &a, &sw,
                                     &rcap, orv_completion_t{}, &r, &sw_res, &rcap_res);
            status = r.status;
            made = r.obj_id;
            orv_fm_obj_start_write_res_free(&sw_res);
        }
        orv_fm_obj_get_r_capability_res_free(&rcap_res);
        if (obj != nullptr)
            *obj = made;
        return rc != ORV_OK ? rc : status;
    }
    orv_status_t remove(const std::string &name, const orv_stor_obj_id_t &obj, bool directory = false)
    {
        auto send = [&](auto a, auto r, auto call) -> orv_status_t {
            a.target_mgr = FM1;
            a.dir_id = dir_id;
            a.obj_id = obj;
            memcpy(&a.name, name.data(), name.size());
            orv_timespec_t d;
            const orv_status_t rc = call(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, deadline(&d), &a,
                                         orv_completion_t{}, &r);
            return rc != ORV_OK ? rc : r.status;
        };
        return directory ? send(orv_fm_dir_delete_args_t{}, orv_fm_dir_delete_res_t{}, _orv_fm_dir_delete)
                         : send(orv_fm_file_delete_args_t{}, orv_fm_file_delete_res_t{}, _orv_fm_file_delete);
    }
    /* Names of about 200-byte entries, 20 a page. */
    static std::string name_of(int i) { return "f" + std::to_string(i) + std::string(96, 'x'); }
    static std::vector<std::string> names_n(int from, int to)
    {
        std::vector<std::string> v;
        for (int i = from; i < to; i++)
            v.push_back(name_of(i));
        return v;
    }
    void fill(int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(ORV_OK, create(name_of(i))) << i;
    }
    /* The directory's length as the manager's attributes give it. */
    orv_uint64_t dir_len()
    {
        orv_sim_fm_object_t o;
        EXPECT_TRUE(st1.object(kDir, &o));
        return o.length;
    }
    orv_status_t search(const std::string &name)
    {
        const orv_status_t rc = search_in(&pa, node, name, dir_len());
        if (pa->common.orvnodes[1] != nullptr) {
            orv_fs_client_cache_orvnode_shared_release(pa->common.orvnodes[1]);
            pa->common.orvnodes[1] = nullptr;
        }
        return rc;
    }
    orv_status_t list(sink &sk, orv_uint64_t *pos, orv_uint32_t caches = 1)
    {
        return list_in(&pa, node, sk, pos, dir_len(), 1, caches);
    }
    /* Every name of the directory object as the device holds it. */
    std::vector<std::string> listed()
    {
        cache.pages.clear();
        sink sk;
        orv_uint64_t pos = 0;
        EXPECT_EQ(ORV_OK, list(sk, &pos));
        return sk.names();
    }
};

/* ---- the manager's creates and deletes ---- */

TEST_F(DirLoopback, CreatesAndDeletesFillAndEmptyTheDirectoryObject)
{
    std::vector<orv_stor_obj_id_t> ids(30);
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(ORV_OK, create(name_of(i), false, &ids[i])) << i;
    EXPECT_EQ(listed(), names_n(0, 30));
    EXPECT_EQ(dir_len(), 2u * 4096); /* a page of 20, then a page for 10 more */
    /* Names go from the middle and from the end: free entries, the pages
     * stay. */
    for (int i = 5; i < 30; i++) {
        if (i >= 10 && i < 20)
            continue;
        ASSERT_EQ(ORV_OK, remove(name_of(i), ids[i])) << i;
    }
    std::vector<std::string> want = names_n(0, 5);
    for (const std::string &n : names_n(10, 20))
        want.push_back(n);
    EXPECT_EQ(listed(), want);
    EXPECT_EQ(dir_len(), 2u * 4096);
    /* A new name takes the first free entry it fits. */
    orv_stor_obj_id_t new_id{};
    ASSERT_EQ(ORV_OK, create("new", false, &new_id));
    want.insert(want.begin() + 5, "new");
    EXPECT_EQ(listed(), want);
    EXPECT_EQ(dir_len(), 2u * 4096);
    /* Refusals leave the object as it was. */
    struct {
        const char *what;
        orv_status_t status;
    } const refusals[] = {{"the name is there", create(name_of(0))},
                          {"no such name", remove("gone", ids[0])},
                          {"a name of 511 bytes", create(std::string(511, 'n'))}};
    for (const auto &r : refusals)
        EXPECT_NE(ORV_OK, r.status) << r.what;
    EXPECT_EQ(listed(), want);
    /* Everything goes: the pages hold free entries alone. */
    ASSERT_EQ(ORV_OK, remove("new", new_id));
    for (int i = 0; i < 20; i++) {
        if (i >= 5 && i < 10)
            continue;
        ASSERT_EQ(ORV_OK, remove(name_of(i), ids[i])) << i;
    }
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(dir_len(), 2u * 4096);
}

TEST_F(DirLoopback, ASubdirectoryIsRemovedOnlyWhenEmpty)
{
    orv_stor_obj_id_t sub{};
    ASSERT_EQ(ORV_OK, create("sub", true, &sub));
    EXPECT_EQ(listed(), std::vector<std::string>{"sub"});
    /* The new directory's own object on the device: a page, its header
     * and free space. */
    EXPECT_EQ(st1.dir_bytes(sub.obj_id).size(), 4096u);
    ASSERT_EQ(ORV_OK, st1.dir_add(sub.obj_id, "inner", dir_id, ORV_FS_DIR_ENT_FILE));
    EXPECT_EQ(14016u, remove("sub", sub, true));
    EXPECT_EQ(listed(), std::vector<std::string>{"sub"});
    ASSERT_EQ(ORV_OK, st1.dir_remove(sub.obj_id, "inner"));
    EXPECT_EQ(ORV_OK, remove("sub", sub, true));
    EXPECT_TRUE(listed().empty());
    orv_sim_fm_object_t o;
    EXPECT_FALSE(st1.object(sub.obj_id, &o));
}

/* ---- search ---- */

TEST_F(DirLoopback, SearchWrapsOnceFromTheLastPosition)
{
    fill(100); /* five pages */
    ASSERT_EQ(ORV_OK, search(name_of(70)));
    EXPECT_GT(node->u.dir.search_position, 4096u * 3);
    /* A name before the position is found after the wrap. */
    EXPECT_EQ(ORV_OK, search(name_of(2)));
    EXPECT_LT(node->u.dir.search_position, 4096u);
    /* A missing name: one whole pass. */
    orv_fs_client_opstats_reset();
    EXPECT_EQ(6702u, search("nope"));
    EXPECT_EQ(orv_fs_client_opstats.dir_search__parse_restart, 1u);
    EXPECT_EQ(cache.invalidations, 0);
}

TEST_F(DirLoopback, EmptyAndShrunkenDirectories)
{
    /* An empty directory: nothing found, nothing listed. */
    EXPECT_EQ(6702u, search("x"));
    sink sk;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos));
    EXPECT_TRUE(sk.got.empty());

    /* A directory that shrank under a remembered position past its new
     * end is searched from its header again. */
    std::vector<orv_stor_obj_id_t> ids(60);
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(ORV_OK, create(name_of(i), false, &ids[i])) << i;
    cache.pages.clear(); /* as the directory's callback break drops them */
    ASSERT_EQ(ORV_OK, search(name_of(55)));
    EXPECT_GT(node->u.dir.search_position, 8192u);
    for (int i = 1; i < 60; i++)
        ASSERT_EQ(ORV_OK, remove(name_of(i), ids[i])) << i;
    cache.pages.clear();
    EXPECT_EQ(ORV_OK, search(name_of(0)));
    EXPECT_EQ(node->u.dir.header_len, 8u);
    EXPECT_EQ(6702u, search(name_of(55)));
}

TEST_F(DirLoopback, MalformedPageFailsAndDropsTheDirectorysState)
{
    fill(10);
    std::vector<uint8_t> bytes = st1.dir_bytes(kDir);
    bytes[8 + 200 + 31] = 7; /* the second entry's device top byte */
    ASSERT_EQ(ORV_OK, orv_bench_osd_put_object(&b, {b.obj.dev_id, dir_id.grp_id, kDir}, bytes));
    EXPECT_EQ(36u, search(name_of(5)));
    EXPECT_EQ(cache.invalidations, 1);
    EXPECT_TRUE(cache.pages.empty());
}

/* ---- listing ---- */

TEST_F(DirLoopback, ListingDeliversEveryNameAndEndsAtTheLength)
{
    fill(45);
    sink sk;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos));
    EXPECT_EQ(sk.names(), names_n(0, 45));
    EXPECT_EQ(pos, dir_len());
    sk.got.clear();
    EXPECT_EQ(6702u, list(sk, &pos));
    EXPECT_TRUE(sk.got.empty());
}

TEST_F(DirLoopback, FullSinkLeavesThePositionAtTheFirstEntryNotDelivered)
{
    fill(30);
    sink sk;
    sk.refuse_at = 25;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos));
    ASSERT_EQ(sk.got.size(), 25u);
    EXPECT_EQ(pos, 4096u + 5 * 200); /* the sixth entry of the second page */
    sink rest;
    EXPECT_EQ(ORV_OK, list(rest, &pos));
    EXPECT_EQ(rest.names(), names_n(25, 30));
}

TEST_F(DirLoopback, NonCachingListingKeepsNoPages)
{
    fill(45);
    sink sk;
    orv_uint64_t pos = 0;
    EXPECT_EQ(ORV_OK, list(sk, &pos, 0));
    EXPECT_EQ(sk.names(), names_n(0, 45));
    EXPECT_TRUE(cache.pages.empty());
}

} // namespace orv_fs_client_llapi_dir_loopback_test
