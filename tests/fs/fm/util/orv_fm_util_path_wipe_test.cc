/*
 * The recursive wipe over stand-ins: directories read from their bytes,
 * the file manager's deletes answered by name from a script, the
 * fault-injection reset and the storage-manager wait recorded.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/fm/util/orv_fm_util_path_ops.h"
#include "fs/fm/util/orv_fm_util_path_wipe.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_path_wipe_test {

using orv_fm_util_test::dir_bytes;
using orv_fm_util_test::object;
using orv_fm_util_test::script_queue;

constexpr orv_mgr_id_t FM1 = 0x0400000000000031ull, FM2 = 0x0400000000000032ull;

struct wipe_world {
    std::map<std::string, script_queue<orv_status_t>> answers; /* by name, then 0 */
    std::vector<std::string> deleted;                        /* "file NAME" / "dir NAME" */
    std::vector<orv_mgr_id_t> resets, waits;
    orv_status_t answer(const std::string &name)
    {
        auto it = answers.find(name);
        if (it == answers.end() || it->second.empty())
            return ORV_OK;
        orv_status_t st = it->second.front();
        it->second.pop_front();
        return st;
    }
};
wipe_world *world = nullptr;

std::string name_of(const orv_uint8_t *tagged) { return std::string((const char *)tagged + 1); }

orv_status_t w_file_delete(orv_sec_creds_t *, orv_fm_file_delete_args_t *a, orv_fm_file_delete_res_t *)
{
    world->deleted.push_back("file " + name_of(a->name));
    return world->answer(name_of(a->name));
}
orv_status_t w_dir_delete(orv_sec_creds_t *, orv_fm_dir_delete_args_t *a, orv_fm_dir_delete_res_t *r)
{
    world->deleted.push_back("dir " + name_of(a->name));
    r->mgr_id = FM2;
    return world->answer(name_of(a->name));
}
constexpr orv_fm_util_path_ops_calls_t ops = {w_file_delete, w_dir_delete, nullptr, nullptr, nullptr,
                                              nullptr,       nullptr,      nullptr, nullptr};
orv_status_t w_reset(orv_mgr_id_t fm)
{
    world->resets.push_back(fm);
    return ORV_OK;
}
orv_status_t w_wait(orv_mgr_id_t sm, orv_sec_creds_t *, orv_uint32_t flags, orv_uint32_t secs)
{
    EXPECT_EQ(2u, flags);
    EXPECT_EQ(60u, secs);
    world->waits.push_back(sm);
    return world->answer("wait");
}
constexpr orv_fm_util_path_wipe_calls_t wipe_calls = {w_reset, w_wait};

class FmUtilPathWipe : public orv_fm_util_test::path_fixture {
protected:
    orv_fm_util_test::tree t;
    wipe_world w;
    orv_uint64_t next = 300;

    void SetUp() override
    {
        path_fixture::SetUp();
        world = &w;
        orv_fm_util_path_ops_set_calls(&ops);
        orv_fm_util_path_wipe_set_calls(&wipe_calls);
    }
    void TearDown() override
    {
        orv_fm_util_path_wipe_set_calls(nullptr);
        orv_fm_util_path_ops_set_calls(nullptr);
        world = nullptr;
        path_fixture::TearDown();
    }
    /* A directory object of the given entries (type, name, id), served by fm. */
    struct ent {
        orv_uint32_t type;
        std::string name;
        orv_stor_obj_id_t id;
    };
    void dir(const orv_stor_obj_id_t &id, orv_mgr_id_t fm, const std::vector<ent> &ents)
    {
        dir_bytes b;
        for (const ent &e : ents) {
            b.ent(e.type, e.name.c_str(), dir_bytes::FIT, e.id);
            t.name(id, e.name, e.id);
        }
        object o;
        o.id = id;
        o.obj_type = 1;
        o.fs_dir = true;
        o.bytes = b.b;
        o.mgr_id = fm;
        t.add(o);
    }
    orv_stor_obj_id_t fresh() { return {t.root.dev_id, next++, t.root.grp_id}; }
};

TEST_F(FmUtilPathWipe, TheRealmRootKeepsItselfAndTheUserQuotaDirectory)
{
    const orv_stor_obj_id_t quota = fresh(), d = fresh(), f = fresh(), x = fresh(), l = fresh();
    dir(t.root, FM1, {{1, ".orvfs.userquota", quota}, {1, "d", d}, {2, "f", f}, {3, "l", l}, {6, "", {}}});
    dir(quota, FM1, {{2, "q", fresh()}});
    dir(d, FM1, {{2, "x", x}});
    ASSERT_EQ(ORV_OK, orv_fm_util_path_wipe("prog", "/", nullptr, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"file x", "dir d", "file f", "file l"}), w.deleted);
    EXPECT_TRUE(w.resets.empty());
    EXPECT_TRUE(w.waits.empty());
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME, orv_fm_util_path_wipe("prog", "d", nullptr, 0, 0));
}

TEST_F(FmUtilPathWipe, FaultInjectionIsResetOncePerManagerDownEachBranch)
{
    /* root(FM1): a(FM1): b(FM2); s1(FM2); s2(FM2) */
    const orv_stor_obj_id_t a = fresh(), b = fresh(), s1 = fresh(), s2 = fresh();
    dir(t.root, FM1, {{1, "a", a}, {1, "s1", s1}, {1, "s2", s2}});
    dir(a, FM1, {{1, "b", b}});
    dir(b, FM2, {});
    dir(s1, FM2, {});
    dir(s2, FM2, {});
    ASSERT_EQ(ORV_OK, orv_fm_util_path_wipe("prog", "/", nullptr, 1, 1));
    /* a reset inside s1 is not seen by s2 */
    EXPECT_EQ((std::vector<orv_mgr_id_t>{FM1, FM2, FM2, FM2}), w.resets);
    EXPECT_EQ(5u, w.waits.size()); /* the caller's storage manager stays the one passed down */
    EXPECT_EQ(t.root.dev_id, w.waits[0]);
}

TEST_F(FmUtilPathWipe, FailuresAreCountedOnceAndTheRestIsStillDeleted)
{
    const orv_stor_obj_id_t d = fresh(), e = fresh();
    dir(t.root, FM1, {{1, "d", d}, {1, "e", e}, {2, "g", fresh()}});
    dir(d, FM1, {{2, "x", fresh()}, {2, "y", fresh()}});
    dir(e, FM1, {});
    w.answers["x"] = {14009};
    w.answers["d"] = {14011}; /* not empty */
    w.answers["e"] = {14079}; /* read-only volume: success */
    w.answers["wait"] = {4210};
    testing::internal::CaptureStdout();
    EXPECT_EQ(4210, orv_fm_util_path_wipe("prog", "/", nullptr, 0, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"file x", "file y", "dir d", "dir e", "file g"}), w.deleted);
    EXPECT_NE(std::string::npos, out.find("not ready after 60 seconds")) << out;
    EXPECT_NE(std::string::npos, out.find("cannot delete dir \"d\"")) << out;

    /* Without the wait the file's failure is the first. */
    w.deleted.clear();
    w.answers["x"] = {14009};
    w.answers["d"] = {14011};
    testing::internal::CaptureStdout();
    EXPECT_EQ(14009, orv_fm_util_path_wipe("prog", "/d", nullptr, 0, 0));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"file x", "file y", "dir d"}), w.deleted);
}

TEST_F(FmUtilPathWipe, ADirectoryDeleteIsRedirectedThreeTimesAtMost)
{
    const orv_stor_obj_id_t d = fresh();
    dir(t.root, FM1, {{1, "d", d}});
    dir(d, FM1, {});
    w.answers["d"] = {14018, 14018, 14018};
    EXPECT_EQ(ORV_E_FM_UTIL_MAX_REDIRECTS, orv_fm_util_path_wipe(nullptr, "/d", nullptr, 0, 0));
    EXPECT_EQ(3u, w.deleted.size());
    w.deleted.clear();
    w.answers["d"] = {14018, 14062};
    EXPECT_EQ(ORV_OK, orv_fm_util_path_wipe(nullptr, "/d", nullptr, 0, 0));
    EXPECT_EQ(2u, w.deleted.size());
}

} // namespace orv_fm_util_path_wipe_test
