/*
 * Path guessing over stand-ins of the read capability, storage access,
 * the realm root query, the snapshot map and the file manager's group
 * query: objects carry parent lists stamped with the time of the entry
 * that names them, and directories hold entries with those stamps.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/orv_unicode.h"
#include "fs/fm/util/orv_fm_util_path_guess.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_path_guess_test {

using orv_fm_util_test::dir_bytes;
using key_t_ = std::tuple<orv_uint64_t, orv_uint64_t, orv_uint64_t>;

/* The live groups the stand-in file manager knows (others: 14072), and
 * the snapshots of the realm. */
std::map<orv_uint32_t, orv_timespec_t> live_groups;
// One snapshot of the realm. Its place in the vector gives its id: entry 0 is listed with second
// 1, entry 1 with second 2. The path and root are served by volume number, through map.vol_id.
struct snapshot_fake {
    std::string name;
    orv_snapshot_map_t map;
    std::string vol_path;
    orv_stor_obj_id_t vol_root;
};
std::vector<snapshot_fake> snapshots;

// A group missing from live_groups gets 14072, which is how a test makes an object's group count
// as unknown to the file manager.
orv_status_t ogroup_info_get(orv_sec_creds_t *, orv_fm_ogroup_info_get_args_t *a, orv_fm_ogroup_info_get_res_t *r)
{
    auto it = live_groups.find((orv_uint32_t)a->ogroup_id.grp_id);
    if (it == live_groups.end())
        return 14072;
    r->snaptime = it->second;
    return ORV_OK;
}
constexpr orv_fm_util_path_guess_calls_t guess_calls = {ogroup_info_get};

// Writes a tagged string: the encoding byte first, then the text. The zero fill supplies the
// terminator, so text must be at least two bytes shorter than len. "nightly" takes bytes 1 to 7
// and byte 8 stays zero.
void tag(const std::string &text, orv_uint8_t *out, size_t len)
{
    memset(out, 0, len);
    out[0] = ORV_UNICODE_ENC_ASCII;
    memcpy(out + 1, text.data(), text.size());
}

orv_status_t snap_list(orv_timespec_t *, orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    // Points at the link to fill next, so elements are appended in vector order; each was zeroed,
    // which leaves the last next null.
    orv_snapshot_info_list_t **tail = &res->snapshot_list;
    for (size_t i = 0; i < snapshots.size(); i++) {
        orv_snapshot_info_list_t *e = nullptr;
        // EXPECT is used because an ASSERT can only stand in a function that returns void.
        EXPECT_EQ(ORV_OK, orv_snapshot_info_list_elem_get(&e));
        memset(static_cast<void *>(e), 0, sizeof(*e));
        e->info.snapshot_id.ts_sec = (orv_timespec_sec_t)(i + 1);
        tag(snapshots[i].name, e->info.name, sizeof(e->info.name));
        *tail = e;
        tail = &e->next;
    }
    return ORV_OK;
}
orv_status_t snap_get(orv_timespec_t *, orv_snapshot_id_t id, orv_rm_snapshot_get_res_t *res)
{
    // Reverses the numbering of snap_list. An id of second 0 wraps to the largest size_t and so
    // also fails the range check.
    const size_t i = (size_t)id.ts_sec - 1;
    if (i >= snapshots.size())
        return ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT;
    orv_snapshot_map_list_t *e = nullptr;
    EXPECT_EQ(ORV_OK, orv_snapshot_map_list_elem_get(&e));
    memset(static_cast<void *>(e), 0, sizeof(*e));
    e->map = snapshots[i].map;
    res->map_list = e;
    return ORV_OK;
}
orv_status_t snap_volume(orv_timespec_t *, orv_uint32_t vol_id, orv_volume_info_t *out)
{
    memset(out, 0, sizeof(*out));
    out->vol_id = vol_id;
    // An unknown volume is still answered with a good status, carrying its number and zeroes
    // elsewhere. If two snapshots share a volume number, the later one wins.
    for (const snapshot_fake &s : snapshots)
        if (s.map.vol_id == vol_id) {
            tag(s.vol_path, out->pathname, sizeof(out->pathname));
            out->root_obj_id = s.vol_root;
        }
    return ORV_OK;
}
// The time the snapshot map sees. It stands still unless a test moves it.
orv_timespec_t clock_now = {1000, 0};
void snap_now(orv_timespec_t *now) { *now = clock_now; }
constexpr orv_fm_util_snapmap_calls_t snap_calls = {snap_list, snap_get, snap_volume, snap_now};

/* A namespace whose directories are written as directory objects. */
struct ns : orv_fm_util_test::tree {
    // The stamp ties the two sides of a link together: the same value is stored in the child's
    // parent list.
    struct entry {
        std::string name;
        orv_stor_obj_id_t id;
        orv_timespec_t stamp;
    };
    // The model from which directory bytes are made. Changing it does not change what is read; a
    // test that edits it directly must call write() for that directory.
    std::map<key_t_, std::vector<entry>> ents;
    orv_uint32_t next = 500;
    // Raised with each name, so no two entries made by name() share a stamp: the first is {1, 5},
    // the next {2, 5}.
    orv_timespec_sec_t stamps = 1;

    ns() { write(root); }
    // Rebuilds the whole directory from its entries, so removals and renames in ents take effect
    // as well as additions.
    void write(const orv_stor_obj_id_t &dir)
    {
        dir_bytes b;
        for (const entry &e : ents[key(dir)])
            b.ent(2, e.name.c_str(), dir_bytes::FIT, e.id, e.stamp);
        obj(dir).bytes = b.b;
    }
    /* An entry of dir naming child, its stamp added to the child's parents
     * (recorded as parent_as when given). */
    orv_timespec_t name(const orv_stor_obj_id_t &dir, const std::string &n, const orv_stor_obj_id_t &child,
                        const orv_stor_obj_id_t *parent_as = nullptr)
    {
        const orv_timespec_t stamp = {stamps++, 5};
        ents[key(dir)].push_back({n, child, stamp});
        write(dir);
        orv_fs_parent_info_t p{};
        // parent_as lets the child list another id than the directory that really holds the entry,
        // as happens when a directory is copied into a snapshot.
        p.obj_id = parent_as != nullptr ? *parent_as : dir;
        p.dir_ent_cr_time = stamp;
        // Parents are appended, so naming an object twice makes a hard link, listed in the order
        // of the calls.
        obj(child).parents.push_back(p);
        return stamp;
    }
    // Adds an object with no parent and no entry naming it; name() makes the link. Type 1 is a
    // directory and gets empty contents at once, so it can be read before it has entries.
    orv_stor_obj_id_t mk(const orv_stor_obj_id_t &id, orv_uint32_t type)
    {
        orv_fm_util_test::object o;
        o.id = id;
        o.obj_type = type;
        o.fs_dir = type == 1;
        add(o);
        if (type == 1)
            write(id);
        return id;
    }
    orv_stor_obj_id_t dir_in(const orv_stor_obj_id_t &parent, const std::string &n)
    {
        orv_stor_obj_id_t id = mk({root.dev_id, next++, root.grp_id}, 1);
        name(parent, n, id);
        return id;
    }
    orv_stor_obj_id_t file_in(const orv_stor_obj_id_t &parent, const std::string &n)
    {
        orv_stor_obj_id_t id = mk({root.dev_id, next++, root.grp_id}, 2);
        name(parent, n, id);
        return id;
    }
};

class FmUtilPathGuess : public orv_fm_util_test::path_fixture {
protected:
    ns t;
    // Kept after guess() returns so that messages() can read it; the next guess() or TearDown
    // frees it.
    orv_fm_util_str_list_t *msgs = nullptr;

    void SetUp() override
    {
        // The tables and the clock are globals shared by the tests, so they are reset here. The
        // root's group is the one live group at the start.
        live_groups = {{(orv_uint32_t)t.root.grp_id, {}}};
        snapshots.clear();
        clock_now = {1000, 0};
        path_fixture::SetUp();
        if (HasFatalFailure())
            return;
        orv_fm_util_snapmap_set_calls(&snap_calls);
        orv_fm_util_path_guess_set_calls(&guess_calls);
    }
    void TearDown() override
    {
        orv_fm_util_str_list_free(msgs);
        orv_fm_util_path_guess_set_calls(nullptr);
        // The snapshot map is cleared while the utility is still up, before its calls are taken
        // away and the base shuts down, so one test's snapshots do not reach the next.
        if (util_started)
            orv_fm_util_obj_util_snapmap_clear();
        orv_fm_util_snapmap_set_calls(nullptr);
        path_fixture::TearDown();
    }
    orv_status_t guess(const orv_stor_obj_id_t &id, std::vector<std::string> *out,
                       const orv_stor_obj_id_t *known = nullptr)
    {
        out->clear();
        orv_fm_util_str_list_free(msgs);
        // Cleared after the free, or TearDown could free the same list again if the call left it
        // untouched.
        msgs = nullptr;
        orv_fm_util_str_list_t *paths = nullptr;
        orv_status_t st = orv_fm_util_guess_paths(&id, nullptr, known, nullptr, 0, &paths, &msgs);
        for (const orv_fm_util_str_list_t *p = paths; p != nullptr; p = p->next)
            out->emplace_back(p->str);
        orv_fm_util_str_list_free(paths);
        // A failed guess must return no list at all, even when some of the paths could be built.
        if (st != ORV_OK) {
            EXPECT_EQ(nullptr, paths);
        }
        return st;
    }
    std::string messages() const
    {
        std::string all;
        for (const orv_fm_util_str_list_t *m = msgs; m != nullptr; m = m->next)
            all += std::string(m->str) + "\n";
        return all;
    }
};

using paths_t = std::vector<std::string>;

TEST_F(FmUtilPathGuess, TheRootAndItsChildrenAndHardLinks)
{
    const orv_stor_obj_id_t a = t.dir_in(t.root, "a"), b = t.dir_in(t.root, "b");
    const orv_stor_obj_id_t f = t.file_in(a, "f");
    const orv_stor_obj_id_t deep = t.file_in(t.dir_in(b, "c"), "deep");
    t.name(b, "f2", f); /* a second link, later in the parent list */
    paths_t p;
    ASSERT_EQ(ORV_OK, guess(t.root, &p));
    EXPECT_EQ(paths_t{"/"}, p);
    ASSERT_EQ(ORV_OK, guess(a, &p));
    EXPECT_EQ(paths_t{"/a"}, p);
    ASSERT_EQ(ORV_OK, guess(f, &p)) << messages();
    // The paths follow the order of f's parent list: a was recorded first, b second.
    EXPECT_EQ((paths_t{"/a/f", "/b/f2"}), p);
    ASSERT_EQ(ORV_OK, guess(deep, &p)) << messages();
    EXPECT_EQ(paths_t{"/b/c/deep"}, p);
}

TEST_F(FmUtilPathGuess, EntriesAreFoundByTheirStampAndAMissingOneIsNamed)
{
    const orv_stor_obj_id_t a = t.dir_in(t.root, "a");
    const orv_stor_obj_id_t f = t.file_in(a, "f");
    // The name changes but the stamp stays, and f's parent list still holds that stamp, so the
    // search finds the entry under its new name.
    t.ents[ns::key(a)][0].name = "renamed";
    t.write(a);
    paths_t p;
    ASSERT_EQ(ORV_OK, guess(f, &p)) << messages();
    EXPECT_EQ(paths_t{"/a/renamed"}, p);

    t.ents[ns::key(a)].clear(); /* removed */
    t.write(a);
    EXPECT_EQ(ORV_E_NOT_FOUND, guess(f, &p));
    EXPECT_TRUE(p.empty());
    const std::string m = messages();
    EXPECT_NE(std::string::npos, m.find("failed to find ent stamped")) << m;
    // rfind from position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(0u, m.rfind("I-xD", 0)) << m; /* each message starts with the object */

    /* A directory whose own entry went: the climb's name search. */
    const orv_stor_obj_id_t g = t.file_in(a, "g");
    // The entry for g in a is intact, so the first step succeeds and the failure comes one level
    // up, where a itself is looked for in the root. Its message is worded differently.
    t.ents[ns::key(t.root)].clear();
    t.write(t.root);
    EXPECT_EQ(ORV_E_NOT_FOUND, guess(g, &p));
    EXPECT_NE(std::string::npos, messages().find("failed finding ent stamped")) << messages();
}

TEST_F(FmUtilPathGuess, AKnownParentMissingFromTheListIsSearchedByObjectId)
{
    const orv_stor_obj_id_t a = t.dir_in(t.root, "a"), b = t.dir_in(t.root, "b");
    const orv_stor_obj_id_t f = t.file_in(a, "f");
    // The stamp {77, 0} is in no parent list, so this entry can be matched by its object id but
    // not by time.
    t.ents[ns::key(b)].push_back({"other", f, {77, 0}}); /* b names f, f does not list b */
    t.write(b);
    paths_t p;
    ASSERT_EQ(ORV_OK, guess(f, &p, &b)) << messages();
    EXPECT_EQ((paths_t{"/a/f", "/b/other"}), p);
    /* A known parent already listed adds nothing. */
    ASSERT_EQ(ORV_OK, guess(f, &p, &a));
    EXPECT_EQ(paths_t{"/a/f"}, p);
    /* One that does not name it at all. */
    const orv_stor_obj_id_t c = t.dir_in(t.root, "c");
    // The directory c is empty. The failed search for the known parent fails the whole call,
    // although /a/f could still be built.
    EXPECT_EQ(ORV_E_NOT_FOUND, guess(f, &p, &c));
    EXPECT_NE(std::string::npos, messages().find("matching obj id")) << messages();
}

TEST_F(FmUtilPathGuess, MissingObjectsAndGroupsAreNoSuchObject)
{
    paths_t p;
    // Here the group is live and the object is absent; no_group below fails at the group query.
    // Both give the same status, so the messages tell them apart.
    const orv_stor_obj_id_t gone = {t.root.dev_id, 999, t.root.grp_id};
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_OBJECT, guess(gone, &p));
    EXPECT_NE(std::string::npos, messages().find("failed reading object")) << messages();
    const orv_stor_obj_id_t no_group = {t.root.dev_id, 5, 4242};
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_OBJECT, guess(no_group, &p));
    EXPECT_NE(std::string::npos, messages().find("cannot get ogroup_info")) << messages();
    /* An object without parents. */
    const orv_stor_obj_id_t orphan = t.mk({t.root.dev_id, 998, t.root.grp_id}, 2);
    EXPECT_EQ(ORV_E_NOT_FOUND, guess(orphan, &p));
}

TEST_F(FmUtilPathGuess, ADirectoryOnItsOwnAncestorChainIsDamaged)
{
    const orv_stor_obj_id_t a = t.dir_in(t.root, "a");
    const orv_stor_obj_id_t b = t.dir_in(a, "b");
    const orv_stor_obj_id_t f = t.file_in(b, "f");
    // The list of a now holds the root first and b second. The climb from f goes b, a and back to
    // b, and that is reported even though the way through the root is sound.
    t.name(b, "loop", a); /* a now also lists b as its parent */
    paths_t p;
    EXPECT_EQ(ORV_E_FM_UTIL_DIR_DAMAGED, guess(f, &p));
    EXPECT_NE(std::string::npos, messages().find("own ancestor")) << messages();
}

TEST_F(FmUtilPathGuess, AnObjectInASnapshotIsNamedWithTheSnapshotAndTheVolumePath)
{
    constexpr orv_uint64_t LIVE_DEV = 0x0200000000000041ull, SNAP_DEV = 0x0200000000000042ull;
    // Neither group is in live_groups, so the group query would answer 14072 for both. A live id
    // and its copy differ in device and group but share the object number, such as 600 for the
    // volume's root.
    constexpr orv_uint32_t LIVE_GRP = 20, SNAP_GRP = 21;
    snapshot_fake s;
    s.name = "nightly";
    s.map.vol_id = 3;
    s.map.live_obj_id = {LIVE_DEV, 0, LIVE_GRP};
    s.map.snapshot_obj_id = {SNAP_DEV, 0, SNAP_GRP};
    s.vol_path = "/vol1";
    s.vol_root = {LIVE_DEV, 600, LIVE_GRP};
    snapshots = {s};
    /* The volume's root, d and f as copied into the snapshot; their parent
     * lists name the live ids. */
    const orv_stor_obj_id_t v = t.mk({SNAP_DEV, 600, SNAP_GRP}, 1), d = t.mk({SNAP_DEV, 601, SNAP_GRP}, 1),
                            f = t.mk({SNAP_DEV, 602, SNAP_GRP}, 2);
    const orv_stor_obj_id_t live_v = {LIVE_DEV, 600, LIVE_GRP}, live_d = {LIVE_DEV, 601, LIVE_GRP};
    t.name(t.root, "vol1", v);
    t.name(v, "d", d, &live_v);
    t.name(d, "f", f, &live_d);
    paths_t p;
    ASSERT_EQ(ORV_OK, guess(f, &p)) << messages();
    // The climb from f reads the live id of d, turns it into the copy with number 601, and from
    // there reaches v the same way. As v is the copy of vol_root, the volume path /vol1 goes in
    // front of /d/f.
    EXPECT_EQ(paths_t{"snapshot:nightly:/vol1/d/f"}, p);
    ASSERT_EQ(ORV_OK, guess(v, &p)) << messages();
    EXPECT_EQ(paths_t{"snapshot:nightly:/vol1"}, p);

    /* A snapshot of the root volume: its root directory. */
    snapshots[0].map.live_obj_id = {t.root.dev_id, 0, t.root.grp_id};
    // The map was changed after it had been used; moving the clock from 1000 to 1010 keeps the
    // next guess from relying on what was read before.
    clock_now.ts_sec += 10;
    // No object was made under this id, so the answer comes from the map: the number is that of
    // the root directory, and the result is "/" although vol_path still says /vol1.
    ASSERT_EQ(ORV_OK, guess({SNAP_DEV, t.root.obj_id, SNAP_GRP}, &p)) << messages();
    EXPECT_EQ(paths_t{"snapshot:nightly:/"}, p);
}

TEST_F(FmUtilPathGuess, TheToObjFormPrintsItsMessagesUnderThePrefix)
{
    const orv_stor_obj_id_t gone = {t.root.dev_id, 999, t.root.grp_id};
    orv_fm_util_str_list_t *paths = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_OBJECT,
              orv_fm_util_guess_paths_to_obj("tool", &gone, nullptr, nullptr, nullptr, &paths));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, paths);
    EXPECT_EQ(0u, out.rfind("tool: guess_paths_to_obj I-xD", 0)) << out;
}

TEST(FmUtilStrList, NodesGrowKeepingTheirTextAndListsJoin)
{
    orv_fm_util_str_list_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_str_list_alloc(&a, 2));
    // The second argument is the number of nodes: two in a and one in b give the three counted
    // after the join.
    ASSERT_EQ(ORV_OK, orv_fm_util_str_list_alloc(&b, 1));
    ASSERT_EQ(ORV_OK, orv_fm_util_str_list_node_grow(a, 4));
    memcpy(a->str, "abc", 4);
    ASSERT_EQ(ORV_OK, orv_fm_util_str_list_node_grow(a, 2)); /* never shrinks */
    ASSERT_EQ(ORV_OK, orv_fm_util_str_list_node_grow(a, 100));
    EXPECT_STREQ("abc", a->str);
    EXPECT_EQ(100, a->alloc_len);
    // The nodes move to a and b becomes null, so freeing a at the end releases all three.
    orv_fm_util_str_list_append(&a, &b);
    EXPECT_EQ(nullptr, b);
    int n = 0;
    for (orv_fm_util_str_list_t *p = a; p != nullptr; p = p->next)
        n++;
    EXPECT_EQ(3, n);
    char *text = nullptr;
    orv_int32_t len = 0;
    ASSERT_EQ(ORV_OK, orv_fm_util_str_append(&text, &len, "/a"));
    ASSERT_EQ(ORV_OK, orv_fm_util_str_append(&text, &len, "/bc"));
    EXPECT_STREQ("/a/bc", text);
    // The length counts the terminator: "/a/bc" has five characters, so 6, which is also the size
    // that orv_free needs.
    EXPECT_EQ(6, len);
    orv_free(text, (size_t)len, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_fm_util_str_list_free(a);
}

} // namespace orv_fm_util_path_guess_test
