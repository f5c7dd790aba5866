/*
 * The snapshot path caches and snapshot path construction over stand-ins
 * of the read capability and storage access (directories inside a
 * snapshot read from their bytes, attributes with stamped parent lists)
 * and of the realm manager's group and volume records.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/orv_unicode.h"
#include "fs/fm/util/orv_fm_util_path_guess.h"
#include "fs/fm/util/orv_fm_util_snap_path.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_snap_path_test {

using orv_fm_util_test::dir_bytes;
using orv_fm_util_test::fake;
using orv_fm_util_test::object;

constexpr orv_uint64_t DEV = 0x0200000000000031ull;
// The first two groups are put into the table by SetUp(). OTHER_GRP never is, so it plays the
// group that the realm does not know.
constexpr orv_uint32_t LIVE_GRP = 20, SNAP_GRP = 21, OTHER_GRP = 22;

// At file scope because the call table below holds plain function pointers, which cannot reach the
// fixture. SetUp() fills it anew for each test.
std::map<orv_uint32_t, orv_rm_ogroup_info_t> groups;
unsigned group_gets = 0;

orv_status_t ogroup_get(orv_uint32_t grp, orv_rm_ogroup_info_t *out)
{
    group_gets++;
    auto it = groups.find(grp);
    if (it == groups.end())
        return 11030;
    *out = it->second;
    return ORV_OK;
}
// Answers for whatever volume is asked. The root is named by the live group 20 while the fixture
// stores object 600 under the snapshot's group 21, so the code under test has to carry the id over
// to the snapshot.
orv_status_t volume_get(orv_uint32_t vol, orv_volume_info_t *out)
{
    memset(out, 0, sizeof(*out));
    out->vol_id = vol;
    out->root_obj_id = {DEV, 600, LIVE_GRP};
    out->fm_mgr_id = orv_fm_util_fm_id_of_dev(DEV);
    return ORV_OK;
}
constexpr orv_fm_util_snap_cache_calls_t snap_calls = {ogroup_get, volume_get};

// Builds a small snapshot tree. mk() makes an object, name() links it into a directory from both
// sides, and paths() asks for its paths. Objects must be made before name() refers to them, as it
// changes the stored records of both.
class FmUtilSnapPath : public orv_fm_util_test::path_fixture {
protected:
    fake f;
    // gtest runs TearDown() even after a fatal failure in SetUp(), so this records whether there
    // are caches to shut down.
    bool caches = false;
    struct ent {
        std::string name;
        orv_stor_obj_id_t id;
        orv_timespec_t stamp;
    };
    // The entries of each directory by object number. The bytes in the fake are encoded from this
    // list, so a change here shows only after write().
    std::map<orv_uint64_t, std::vector<ent>> ents;
    // Counts up with each name(), so no two entries of a test share a creation time.
    orv_timespec_sec_t stamps = 1;

    void SetUp() override
    {
        orv_rm_ogroup_info_t snap{};
        snap.ogroup_id = SNAP_GRP;
        snap.reason = (orv_rm_ogroup_reason_t)2;
        snap.creation_reason = (orv_rm_ogroup_reason_t)2;
        snap.vol_id = 3;
        // The live group differs from the snapshot in its id and its two reasons (1 in place of
        // 2); the volume is the same.
        orv_rm_ogroup_info_t live = snap;
        live.ogroup_id = LIVE_GRP;
        live.reason = live.creation_reason = (orv_rm_ogroup_reason_t)1;
        groups = {{SNAP_GRP, snap}, {LIVE_GRP, live}};
        group_gets = 0;
        path_fixture::SetUp();
        // A failed ASSERT in the base's SetUp() leaves only that function, so the failure has to
        // be looked for here before going on.
        if (HasFatalFailure())
            return;
        orv_fm_util_snap_cache_set_calls(&snap_calls);
        ASSERT_EQ(ORV_OK, orv_fm_util_path_snap_path_cache_init());
        caches = true;
        mk(600, 1); /* the snapshot volume's root */
    }
    void TearDown() override
    {
        if (caches)
            orv_fm_util_path_snap_path_cache_shutdown();
        orv_fm_util_snap_cache_set_calls(nullptr);
        path_fixture::TearDown();
    }
    static orv_stor_obj_id_t id(orv_uint64_t n, orv_uint32_t grp = SNAP_GRP) { return {DEV, n, grp}; }
    orv_stor_obj_id_t mk(orv_uint64_t n, orv_uint32_t type)
    {
        object o;
        o.id = id(n);
        o.obj_type = type;
        o.fs_dir = type == 1;
        f.add(o);
        // Even a directory without entries gets its encoded bytes.
        if (type == 1)
            write(n);
        return o.id;
    }
    void write(orv_uint64_t dir)
    {
        dir_bytes b;
        for (const ent &e : ents[dir])
            b.ent(2, e.name.c_str(), dir_bytes::FIT, e.id, e.stamp);
        f.obj(id(dir)).bytes = b.b;
    }
    /* An entry of dir naming child; the child's parent list names dir by
     * its live group, as a snapshot's copy does. */
    void name(orv_uint64_t dir, const std::string &n, orv_uint64_t child)
    {
        // The same stamp goes into the directory's entry and into the child's parent record; it is
        // what ties the two together. The tests break a link by changing one side.
        const orv_timespec_t stamp = {stamps++, 0};
        ents[dir].push_back({n, id(child, LIVE_GRP), stamp});
        write(dir);
        orv_fs_parent_info_t p{};
        p.obj_id = id(dir, LIVE_GRP);
        p.dir_ent_cr_time = stamp;
        // Appended, so an object named twice keeps its parents in the order of the name() calls.
        f.obj(id(child)).parents.push_back(p);
    }
    orv_status_t paths(orv_uint64_t n, std::vector<std::string> *out, orv_uint32_t *failures,
                       orv_uint32_t grp = SNAP_GRP)
    {
        out->clear();
        orv_fm_util_str_list_t *list = nullptr;
        const orv_stor_obj_id_t obj = id(n, grp);
        orv_status_t st = orv_fm_util_snap_path_get_paths("test", &obj, nullptr, nullptr, nullptr, &list, failures);
        // The strings are copied before the list is freed. A null list leaves out empty, which is
        // how the tests see that no path was found.
        for (const orv_fm_util_str_list_t *p = list; p != nullptr; p = p->next)
            out->emplace_back(p->str);
        orv_fm_util_str_list_free(list);
        return st;
    }
};

using paths_t = std::vector<std::string>;

TEST_F(FmUtilSnapPath, TheRootHardLinksAndDeeperObjects)
{
    mk(601, 1);
    mk(603, 1);
    mk(602, 2);
    mk(604, 2);
    name(600, "d", 601);
    name(600, "e", 603);
    // Object 602 gets two names, "f" in 601 and then "f2" in 603: a hard link with two parent
    // records.
    name(601, "f", 602);
    name(603, "f2", 602);
    name(601, "g", 604);
    paths_t p;
    // Not 0, so the check below shows that the call sets the count itself.
    orv_uint32_t failures = 9;
    ASSERT_EQ(ORV_OK, paths(600, &p, &failures));
    EXPECT_EQ(paths_t{"/"}, p);
    EXPECT_EQ(0u, failures);
    ASSERT_EQ(ORV_OK, paths(602, &p, &failures));
    EXPECT_EQ((paths_t{"/e/f2", "/d/f"}), p); /* newest first */
    EXPECT_EQ(0u, failures);

    /* d's path is cached now: g's walk reads no directory. */
    const size_t reads = f.read_lengths.size();
    ASSERT_EQ(ORV_OK, paths(604, &p, &failures));
    EXPECT_EQ(paths_t{"/d/g"}, p);
    EXPECT_EQ(reads, f.read_lengths.size());
}

TEST_F(FmUtilSnapPath, GroupsThatAreNotSnapshotsAreRefused)
{
    mk(601, 2);
    paths_t p;
    orv_uint32_t failures = 0;
    // 601 exists under group 21. Here it is asked for under group 20, which the realm knows but
    // whose reason is not a snapshot's.
    EXPECT_EQ(ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN, paths(601, &p, &failures, LIVE_GRP));
    /* A group the realm does not know: a valid entry with zeroed records. */
    const orv_uint32_t key = OTHER_GRP;
    orv_gen_cache_ent_t *ent = nullptr;
    // The lookup succeeds although ogroup_get() fails for this group. The entry comes back locked,
    // so its fields are read before the unlock below.
    ASSERT_EQ(ORV_OK, orv_fm_util_snap_cache_get_locked(orv_fm_util_path_snap_ogroup_cache, &key, nullptr, nullptr,
                                                        &ent));
    const auto *g = static_cast<const orv_fm_util_path_snap_ogroup_cache_entry_t *>(orv_gen_cache_ent_item(ent));
    EXPECT_EQ(0u, (orv_uint32_t)g->ogroup.ogroup_id);
    EXPECT_EQ(0u, (orv_uint32_t)g->volume.vol_id);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
    // The zeroed entry does not make the group pass as a snapshot: the caller is refused just as
    // for the live group.
    EXPECT_EQ(ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN, paths(601, &p, &failures, OTHER_GRP));
    EXPECT_TRUE(p.empty());
}

TEST_F(FmUtilSnapPath, AnUnreadableDirectoryCompletesItsLoadWithTheReadsStatus)
{
    // No object 700 is ever made, so reading it as a directory fails. The load hands that status
    // on and returns no entry, so there is nothing to unlock.
    const orv_stor_obj_id_t missing = id(700);
    orv_gen_cache_ent_t *ent = nullptr;
    EXPECT_EQ(14072, orv_fm_util_snap_cache_get_locked(orv_fm_util_path_snap_path_cache, &missing, nullptr, nullptr,
                                                       &ent));
    EXPECT_EQ(nullptr, ent);
    /* A parent that cannot be read counts one failure and fails the last step. */
    mk(602, 2);
    orv_fs_parent_info_t p{};
    p.obj_id = id(700, LIVE_GRP);
    // The only parent of 602 is the missing directory. With no other parent to follow, its status
    // becomes the result.
    f.obj(id(602)).parents.push_back(p);
    paths_t out;
    orv_uint32_t failures = 0;
    EXPECT_EQ(14072, paths(602, &out, &failures));
    EXPECT_EQ(1u, failures);
    EXPECT_TRUE(out.empty());
}

TEST_F(FmUtilSnapPath, AScrubbedEntryGivesItsChargeBack)
{
    mk(601, 1);
    mk(602, 2);
    name(600, "d", 601);
    name(601, "file", 602);
    paths_t p;
    orv_uint32_t failures = 0;
    // Finding the path of 602 puts its directory 601 into the cache, which the lookup below then
    // examines.
    ASSERT_EQ(ORV_OK, paths(602, &p, &failures));
    const orv_stor_obj_id_t d = id(601);
    orv_gen_cache_ent_t *ent = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_snap_cache_get_locked(orv_fm_util_path_snap_path_cache, &d, nullptr, nullptr, &ent));
    auto *e = static_cast<orv_fm_util_path_snap_cache_entry_t *>(orv_gen_cache_ent_item(ent));
    ASSERT_NE(nullptr, e->path);
    EXPECT_STREQ("/d", e->path);
    // The charge is a fixed 196 plus the length of the path, so it has to follow from path_len and
    // not from a constant.
    EXPECT_EQ(56u + 136u + 4u + e->path_len, ent->dyn_size);
    // Scrub is called directly, with the entry locked by the lookup above and its partition locked
    // here. It must drop the path and the directory and bring the charge to 0.
    orv_gen_cache_partition_lock_by_partition(ent->cache->cache_partition);
    ent->cache->ops->scrub(ent);
    orv_gen_cache_partition_unlock_by_partition(ent->cache->cache_partition);
    EXPECT_EQ(0u, ent->dyn_size);
    EXPECT_EQ(nullptr, e->path);
    EXPECT_EQ(nullptr, e->dir);
    // The entry has lost its contents, so it is made invalid before the unlock lets others at it.
    orv_gen_cache_ent_invalidate(ent);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

TEST_F(FmUtilSnapPath, BrokenParentChainsAreCountedAndFailTheLastStep)
{
    /* d and e name each other as parents; neither reaches the root. */
    mk(601, 1);
    mk(603, 1);
    mk(602, 2);
    // From 602 the walk goes to 601, then to 603, then to 601 again. The loop has to be noticed,
    // and it counts as one failure because 602 has a single parent record.
    name(601, "f", 602);
    name(603, "d", 601);
    name(601, "e", 603);
    paths_t p;
    orv_uint32_t failures = 0;
    EXPECT_EQ(ORV_E_FM_UTIL_DIR_DAMAGED, paths(602, &p, &failures));
    EXPECT_EQ(1u, failures);
    EXPECT_TRUE(p.empty());

    /* A stamp no entry carries; then one parent of two (the root's
     * record is cached from the first call on, so both are named now). */
    mk(604, 2);
    mk(605, 2);
    name(600, "x", 604);
    name(600, "y", 605);
    // The stamps run from 1 to 5 in this test. The record of "x" moves from 4 to 1004, which no
    // entry carries, though the directory itself can be read.
    f.obj(id(604)).parents[0].dir_ent_cr_time.ts_sec += 1000;
    EXPECT_EQ(ORV_E_FM_UTIL_DIR_DAMAGED, paths(604, &p, &failures));
    EXPECT_EQ(1u, failures);

    orv_fs_parent_info_t bad = f.obj(id(605)).parents[0];
    bad.dir_ent_cr_time.ts_sec += 1000;
    // The damaged record goes in front, so the good one is the last step and the call succeeds
    // with "/y". The failure is still counted: ORV_OK alone does not mean that all parents were
    // resolved.
    f.obj(id(605)).parents.insert(f.obj(id(605)).parents.begin(), bad);
    ASSERT_EQ(ORV_OK, paths(605, &p, &failures));
    EXPECT_EQ(paths_t{"/y"}, p);
    EXPECT_EQ(1u, failures);
}

} // namespace orv_fm_util_snap_path_test
