/*
 * Path resolution over a namespace of stand-ins: the realm root, names
 * looked up one component at a time, the bounds of a component and of
 * redirects, the directory-read fallback, the snapshot form with its
 * escapes and volume matching, and the split helper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <string>

#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_util_path_test {

using namespace orv_fm_util_test;

bool same(const orv_stor_obj_id_t &a, const orv_stor_obj_id_t &b)
{
    return a.dev_id == b.dev_id && a.obj_id == b.obj_id && a.grp_id == b.grp_id;
}
bool zero(const orv_stor_obj_id_t &a) { return same(a, orv_stor_obj_id_t{}); }

/* ---- the snapshot map's realm-manager side ---- */

struct snap_volume {
    orv_uint32_t vol_id;
    std::string path;
    orv_uint64_t root_obj;
    orv_uint64_t snap_dev;
    orv_uint32_t snap_grp;
};
struct snap_def {
    orv_uint32_t id;
    std::string name;
    std::vector<snap_volume> volumes;
    bool gone = false; /* the realm manager answers 11051 about it */
};
std::vector<snap_def> snaps;

void tag(orv_uint8_t *dst, size_t len, const std::string &text)
{
    memset(dst, 0, len);
    dst[0] = ORV_UNICODE_ENC_ASCII;
    memcpy(dst + 1, text.data(), text.size());
}

orv_status_t snap_list(orv_timespec_t *, orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    orv_snapshot_info_list_t **tail = &res->snapshot_list;
    for (const snap_def &s : snaps) {
        orv_snapshot_info_list_t *e = nullptr;
        EXPECT_EQ(ORV_OK, orv_snapshot_info_list_elem_get(&e));
        memset(static_cast<void *>(e), 0, sizeof(*e));
        e->info.snapshot_id.ts_sec = s.id;
        tag(e->info.name, sizeof(e->info.name), s.name);
        *tail = e;
        tail = &e->next;
    }
    return ORV_OK;
}
std::map<orv_uint32_t, unsigned> snap_gets; /* by snapshot id */
unsigned snap_gets_of(orv_uint32_t id) { return snap_gets[id]; }

orv_status_t snap_get(orv_timespec_t *, orv_snapshot_id_t id, orv_rm_snapshot_get_res_t *res)
{
    snap_gets[(orv_uint32_t)id.ts_sec]++;
    for (const snap_def &s : snaps) {
        if (s.id != (orv_uint32_t)id.ts_sec || s.gone)
            continue;
        orv_snapshot_map_list_t **tail = &res->map_list;
        for (const snap_volume &v : s.volumes) {
            orv_snapshot_map_list_t *e = nullptr;
            EXPECT_EQ(ORV_OK, orv_snapshot_map_list_elem_get(&e));
            memset(static_cast<void *>(e), 0, sizeof(*e));
            e->map.vol_id = v.vol_id;
            e->map.live_obj_id = {0x0200000000000031ull, 0, 9};
            e->map.snapshot_obj_id = {v.snap_dev, 0, v.snap_grp};
            *tail = e;
            tail = &e->next;
        }
        return ORV_OK;
    }
    return ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT;
}
std::atomic<unsigned> volume_gets{0};

orv_status_t snap_volume_get(orv_timespec_t *, orv_uint32_t vol_id, orv_volume_info_t *out)
{
    volume_gets++;
    memset(out, 0, sizeof(*out));
    for (const snap_def &s : snaps)
        for (const snap_volume &v : s.volumes)
            if (v.vol_id == vol_id) {
                out->vol_id = vol_id;
                tag(out->pathname, sizeof(out->pathname), v.path);
                out->root_obj_id = {0x0200000000000031ull, v.root_obj, 9};
                return ORV_OK;
            }
    return 11001;
}
orv_timespec_t clock_now;
void snap_now(orv_timespec_t *now) { *now = clock_now; }
constexpr orv_fm_util_snapmap_calls_t snap_calls = {snap_list, snap_get, snap_volume_get, snap_now};

class FmUtilPath : public path_fixture {
protected:
    void SetUp() override
    {
        snaps.clear();
        snap_gets.clear();
        volume_gets = 0;
        clock_now = {1000, 0};
        orv_fm_util_snapmap_set_calls(&snap_calls);
        path_fixture::SetUp();
    }
    void TearDown() override
    {
        if (path_started)
            orv_fm_util_obj_util_snapmap_clear();
        path_fixture::TearDown();
        orv_fm_util_snapmap_set_calls(nullptr);
    }
    struct result {
        orv_status_t st;
        orv_stor_obj_id_t obj, parent;
        orv_sm_obj_map_hint_t hint;
        std::string out;
    };
    static result resolve(const std::string &path, const char *prefix = nullptr)
    {
        result r{};
        char realm[50];
        orv_test_log_capture log;
        r.st = orv_fm_util_path_str_to_obj_id(prefix, path.c_str(), nullptr, realm, &r.parent, nullptr, &r.obj,
                                              &r.hint);
        r.out = log.out();
        if (r.st == ORV_OK) {
            EXPECT_STREQ("realm1", realm);
        }
        return r;
    }
};

TEST_F(FmUtilPath, PathsWalkFromTheRealmRootOneComponentAtATime)
{
    tree t;
    orv_stor_obj_id_t a = t.dir(t.root, "a"), b = t.file(a, "b");

    result r = resolve("/");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(t.root, r.obj));
    EXPECT_TRUE(zero(r.parent));
    EXPECT_TRUE(t.lookups.empty());

    r = resolve("");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(t.root, r.obj));

    for (const char *p : {"a/b", "/a/b", "/a/b/"}) {
        t.lookups.clear();
        r = resolve(p);
        ASSERT_EQ(ORV_OK, r.st) << p;
        EXPECT_TRUE(same(b, r.obj)) << p;
        EXPECT_TRUE(same(a, r.parent)) << p;
        EXPECT_EQ(b.obj_id, r.hint.comp[0]) << p;
        ASSERT_EQ(2u, t.lookups.size()) << p;
        /* The first manager asked is the directory's device id with top byte 4, with its hint. */
        EXPECT_EQ(0x0400000000000031ull, t.lookups[1].target_mgr);
        EXPECT_EQ(a.obj_id, t.lookups[1].dir_map_hint.comp[0]);
        EXPECT_EQ(ORV_UNICODE_ENC_ASCII, t.lookups[1].name[0]);
    }

    /* Two '/' make an empty component, looked up like any name. */
    t.lookups.clear();
    r = resolve("/a//b");
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_NAME, r.st);
    EXPECT_EQ((std::vector<std::string>{"a", ""}), t.looked_up());
    EXPECT_TRUE(zero(r.obj));
}

TEST_F(FmUtilPath, AComponentHoldsAtMost511Characters)
{
    tree t;
    const std::string n511(511, 'x'), n512(512, 'y');
    /* Looked up: the name field keeps tag, 510 characters and terminator. */
    orv_stor_obj_id_t f = t.file(t.root, n511.substr(0, 510));
    result r = resolve("/" + n511);
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(f, r.obj));
    ASSERT_EQ(1u, t.lookups.size());
    EXPECT_EQ(0, t.lookups[0].name[511]);

    t.lookups.clear();
    r = resolve("/" + n512 + "/z", "prog");
    EXPECT_EQ(ORV_E_FM_UTIL_BAD_OBJ_NAME, r.st);
    EXPECT_TRUE(t.lookups.empty());
    EXPECT_NE(std::string::npos, r.out.find("path component \"" + n512 + "\" is too long"));
}

TEST_F(FmUtilPath, RedirectsAreFollowedForThreeRequestsThenGiveUp)
{
    tree t;
    orv_stor_obj_id_t a = t.dir(t.root, "a");
    t.lookup_script = {{ORV_FM_UTIL_WRONG_MGR, 0x0400000000000012ull}};
    result r = resolve("/a");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(a, r.obj));
    ASSERT_EQ(2u, t.lookups.size());
    EXPECT_EQ(0x0400000000000012ull, t.lookups[1].target_mgr);

    t.lookups.clear();
    t.lookup_script.assign(3, {ORV_FM_UTIL_WRONG_MGR, 0x0400000000000012ull});
    EXPECT_EQ(ORV_E_FM_UTIL_MAX_REDIRECTS, resolve("/a").st);
    EXPECT_EQ(3u, t.lookups.size());
}

/* A name the manager cannot find but the directory holds is taken from
 * the directory, only when messages are asked for. */
TEST_F(FmUtilPath, ANameTheManagerMissesIsSearchedInTheDirectoryWithAPrefix)
{
    tree t;
    const orv_stor_obj_id_t hidden = {0x0200000000000031ull, 555, 9};
    t.obj(t.root).bytes = dir_bytes().ent(2, "hidden", dir_bytes::FIT, hidden).b;

    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_NAME, resolve("/hidden").st);

    result r = resolve("/hidden", "prog");
    ASSERT_EQ(ORV_OK, r.st) << r.out;
    EXPECT_TRUE(same(hidden, r.obj));
    EXPECT_EQ(555u, r.hint.comp[0]);

    r = resolve("/other", "prog");
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_NAME, r.st);
    EXPECT_NE(std::string::npos, r.out.find("prog: str_to_obj_id find_name \"/other\" in"));
}

TEST_F(FmUtilPath, TheNameLookupOfADirectoryRecordSkipsFreeEntries)
{
    tree t;
    const orv_stor_obj_id_t x = {0x0200000000000031ull, 77, 9}, y = {0x0200000000000031ull, 78, 9};
    t.obj(t.root).bytes = dir_bytes().ent(6, "x", dir_bytes::FIT, y).ent(2, "x", dir_bytes::FIT, x).b;
    orv_fm_util_dir_t *dir = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_util_dir_read(&t.root, nullptr, nullptr, nullptr, &dir));
    orv_stor_obj_id_t found{};
    orv_fm_util_dir_ent_t *ent = nullptr;
    EXPECT_EQ(ORV_OK, orv_fm_util_path_find_name(&t.root, nullptr, dir, "x", 0, nullptr, &found, nullptr, &ent));
    EXPECT_TRUE(same(x, found));
    ASSERT_NE(nullptr, ent);
    EXPECT_EQ(2u, (orv_uint32_t)ent->ent.type);
    const orv_uint8_t tagged_x[] = {ORV_UNICODE_ENC_ASCII, 'x', 0};
    EXPECT_EQ(ORV_OK, orv_fm_util_path_find_name(&t.root, nullptr, dir, tagged_x, 1, nullptr, &found, nullptr,
                                                 nullptr));
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_NAME,
              orv_fm_util_path_find_name(&t.root, nullptr, dir, "q", 0, nullptr, &found, nullptr, nullptr));
    /* An entry out needs a record. */
    EXPECT_EQ(ORV_E_INVAL, orv_fm_util_path_find_name(&t.root, nullptr, nullptr, "x", 0, nullptr, &found, nullptr,
                                                      &ent));
    orv_fm_util_dir_put(dir);
    EXPECT_TRUE(t.lookups.empty());
}

TEST_F(FmUtilPath, SnapshotFormsThatAreNotPathsGive2704WithTheirMessage)
{
    tree t;
    const struct {
        const char *path, *message;
    } cases[] = {
        {"snapshot:", "invalid path (terminates in snapshot name)"},
        {"snapshot:s1", "invalid path (terminates in snapshot name)"},
        {"snapshot:s1\\", "invalid path (string ends with escape character)"},
        {"snapshot::/v", "invalid path (zero-length snapshot name or pathname)"},
        {"snapshot:s1:v", "invalid path (must start with '/')"},
    };
    for (const auto &c : cases) {
        result r = resolve(c.path, "prog");
        EXPECT_EQ(ORV_E_FM_UTIL_INVALID_PATH, r.st) << c.path;
        EXPECT_NE(std::string::npos, r.out.find(std::string("prog: \"") + c.path + "\": " + c.message)) << r.out;
        EXPECT_EQ("", resolve(c.path).out) << c.path;
    }
    std::string longest = "snapshot:" + std::string(61, 'n') + ":/v", too_long = "snapshot:" + std::string(62, 'n') + ":/v";
    EXPECT_EQ(ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN, resolve(longest).st);
    result r = resolve(too_long, "prog");
    EXPECT_EQ(ORV_E_FM_UTIL_INVALID_PATH, r.st);
    EXPECT_NE(std::string::npos, r.out.find("zero-length snapshot name"));
}

TEST_F(FmUtilPath, SnapshotPathsMatchWholeVolumePathsAndWalkInsideTheSnapshot)
{
    tree t;
    snaps = {{1, "a:b", {{10, "/vol1", 300, 0x0200000000000099ull, 70}, {11, "/vol1x", 301, 0x0200000000000099ull, 71}}}};
    /* The snapshot's objects: its volume root's directory and one name in it. */
    object root1;
    root1.id = {0x0200000000000099ull, 300, 70};
    root1.obj_type = 1;
    root1.fs_dir = true;
    t.add(root1);
    t.name(root1.id, "d", {0x0200000000000031ull, 400, 9});

    result r = resolve("snapshot:a\\:b:/vol1");
    ASSERT_EQ(ORV_OK, r.st) << r.out;
    EXPECT_TRUE(same(root1.id, r.obj));
    EXPECT_TRUE(zero(r.parent));
    EXPECT_TRUE(t.lookups.empty());

    r = resolve("snapshot:a\\:b:/vol1x");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(orv_stor_obj_id_t{0x0200000000000099ull, 301, 71}, r.obj));
    EXPECT_TRUE(t.lookups.empty());

    /* Inside: the found id takes the snapshot volume's device and group, and no hint. */
    r = resolve("snapshot:a\\:b:/vol1/d");
    ASSERT_EQ(ORV_OK, r.st);
    EXPECT_TRUE(same(orv_stor_obj_id_t{0x0200000000000099ull, 400, 70}, r.obj));
    EXPECT_TRUE(same(root1.id, r.parent));
    EXPECT_EQ(0u, r.hint.comp[0]);

    r = resolve("snapshot:a\\:b:/vol", "prog");
    EXPECT_EQ(ORV_E_FM_UTIL_GROUP_NOT_IN_SNAPMAP, r.st);
    EXPECT_NE(std::string::npos, r.out.find("cannot map \"snapshot:a\\:b:/vol\" into snapshot a:b"));

    EXPECT_EQ(ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN, resolve("snapshot:a:/vol1").st);
}

TEST_F(FmUtilPath, AMissingObjectInASnapshotThatIsGoneIsAnUnknownSnapshot)
{
    tree t;
    snaps = {{1, "s1", {{10, "/v", 300, 0x0200000000000099ull, 70}}}};
    /* The volume root is not among the objects: the lookup answers 14072. */
    EXPECT_EQ(ORV_FM_UTIL_FM_NO_SUCH_OBJECT, resolve("snapshot:s1:/v/x").st);
    const unsigned before = snap_gets_of(1);

    /* The realm manager no longer has it; the map, a second old, still does. */
    clock_now.ts_sec++;
    snaps[0].gone = true;
    result r = resolve("snapshot:s1:/v/x", "prog");
    EXPECT_EQ(ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN, r.st);
    EXPECT_NE(std::string::npos, r.out.find("prog: \"snapshot:s1:/v/x\": cannot find snapshot"));
    EXPECT_EQ(before + 1, snap_gets_of(1)); /* one question, about the snapshot the path names */
}

/* Resolvers on several threads share the map's group records: the
 * volume is fetched once whoever asks first. */
TEST_F(FmUtilPath, ConcurrentSnapshotPathsFetchAGroupsVolumeOnce)
{
    tree t;
    snaps = {{1, "s1", {{10, "/v", 300, 0x0200000000000099ull, 70}}}};
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_snapmap_load(nullptr, nullptr, 0));
    clock_now.ts_sec++; /* the map stays fresh while the threads run */
    std::atomic<unsigned> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&] {
            for (int n = 0; n < 25; n++) {
                orv_stor_obj_id_t obj{};
                if (orv_fm_util_path_str_to_obj_id(nullptr, "snapshot:s1:/v", nullptr, nullptr, nullptr, nullptr,
                                                   &obj, nullptr) != ORV_OK ||
                    obj.obj_id != 300)
                    failures++;
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(0u, failures.load());
    EXPECT_EQ(1u, volume_gets.load());
}

TEST_F(FmUtilPath, ArgumentsArePrintedObjectIdsOrPaths)
{
    tree t;
    orv_stor_obj_id_t a = t.dir(t.root, "a");
    orv_stor_obj_id_t id{};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_arg_to_obj_id("prog", "/a", nullptr, &id, nullptr));
    EXPECT_TRUE(same(a, id));

    char printed[128];
    ASSERT_EQ(ORV_OK, orv_sprintf(printed, sizeof(printed), "~I", &a));
    t.lookups.clear();
    id = {};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_arg_to_obj_id("prog", printed, nullptr, &id, nullptr)) << printed;
    EXPECT_TRUE(same(a, id));
    EXPECT_TRUE(t.lookups.empty());

    orv_test_log_capture log;
    EXPECT_NE(ORV_OK, orv_fm_util_path_arg_to_obj_id("prog", "I-xDnonsense", nullptr, &id, nullptr));
    EXPECT_NE(std::string::npos, log.out().find("prog: failed parsing \"I-xDnonsense\" as object ID"));
}

TEST_F(FmUtilPath, SplittingKeepsTheDirectoryAndPointsAtTheLastComponent)
{
    const struct {
        const char *in, *dir, *last; /* last null: none */
    } cases[] = {
        {"/a/b", "/a", "b"}, {"/a/b//", "/a", "b"}, {"name", "name", nullptr}, {"/", "/", "/"}, {"", "", ""},
        {"/a", "", "a"},
    };
    for (const auto &c : cases) {
        std::string buf(c.in);
        char *last = nullptr;
        ASSERT_EQ(ORV_OK, orv_fm_util_path_split_last(buf.data(), &last)) << c.in;
        EXPECT_STREQ(c.dir, buf.c_str()) << c.in;
        if (c.last == nullptr)
            EXPECT_EQ(nullptr, last) << c.in;
        else {
            ASSERT_NE(nullptr, last) << c.in;
            EXPECT_STREQ(c.last, last) << c.in;
        }
    }
}

TEST_F(FmUtilPath, SnapshotDirectoryNamesComeFromTheSnapshotMap)
{
    snaps = {{1, "s1", {{10, "/v", 300, 0x0200000000000099ull, 70}}}};
    char buf[64];
    const orv_stor_obj_id_t in_snap = {0x0200000000000099ull, 5, 70}, live = {0x0200000000000031ull, 5, 9};
    ASSERT_EQ(ORV_OK, orv_fm_util_path_snapshot_dir_name(&in_snap, nullptr, buf, sizeof(buf)));
    EXPECT_STREQ(".snapshot/s1", buf);
    ASSERT_EQ(ORV_OK, orv_fm_util_path_snapshot_dir_name(&live, nullptr, buf, sizeof(buf)));
    EXPECT_STREQ("", buf);
}

TEST(FmUtilPathModule, NothingResolvesBeforeTheModuleStarts)
{
    orv_stor_obj_id_t id{};
    char path[] = "/a/b";
    char *last = nullptr;
    EXPECT_FALSE(orv_fm_util_path_util_check_initted());
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_util_path_str_to_obj_id(nullptr, "/a", nullptr, nullptr, nullptr, nullptr,
                                                                &id, nullptr));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_util_path_split_last(path, &last));
    EXPECT_EQ(ORV_E_NOT_INITTED,
              orv_fm_util_path_resolve("/a", nullptr, 0, nullptr, nullptr, &id, nullptr, nullptr, nullptr, nullptr));
}

} // namespace orv_fm_util_path_test
