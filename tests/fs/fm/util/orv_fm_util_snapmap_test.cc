/*
 * The snapshot map over a stand-in realm manager and a clock the test
 * sets: when the map is reloaded, how misses reload it, what a snapshot
 * deleted during a load leaves, references held across a reload, the
 * volume record fetched once, and translation through one snapshot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/orv_unicode.h"
#include "rm/common/orv_rm_mem_all.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_snapmap_test {

// One snapshot of the fake realm. fake_list reports id and name, while fake_get hands out maps, so
// a snapshot with deleted set still appears in the listing and fails only when its maps are asked
// for.
struct snap {
    orv_uint32_t id;
    std::string name;
    std::vector<orv_snapshot_map_t> maps;
    bool deleted = false; /* answers 11051 to its map query */
};

// The realm's contents, read afresh by each fake call. A test that edits this vector changes what
// the next load sees and leaves the map already loaded as it is.
std::vector<snap> snaps;
unsigned lists, gets, volume_gets;
orv_timespec_t clock_now = {1000, 0};

// Builds a tagged name in a fixed 64-byte buffer: the encoding byte comes first, then the text
// from byte 1. The zero fill terminates the text, so it may be at most 62 bytes long. fake_list
// copies all 64 bytes, so the size must not shrink.
std::vector<orv_uint8_t> tagged(const std::string &text)
{
    std::vector<orv_uint8_t> b(64, 0);
    b[0] = ORV_UNICODE_ENC_ASCII;
    memcpy(b.data() + 1, text.data(), text.size());
    return b;
}

orv_status_t fake_list(orv_timespec_t *, orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    lists++;
    // Points at the link to fill next, first the list head and then each element's next, so the
    // list keeps the order of snaps without a special case for the first element.
    orv_snapshot_info_list_t **tail = &res->snapshot_list;
    for (const snap &s : snaps) {
        orv_snapshot_info_list_t *e = nullptr;
        EXPECT_EQ(ORV_OK, orv_snapshot_info_list_elem_get(&e));
        // The zeroing also clears next, which ends the list if this element turns out to be the
        // last.
        memset(static_cast<void *>(e), 0, sizeof(*e));
        e->info.snapshot_id.ts_sec = s.id;
        memcpy(e->info.name, tagged(s.name).data(), 64);
        *tail = e;
        tail = &e->next;
    }
    return ORV_OK;
}

// Answers the map query for one snapshot. An id missing from snaps and an id marked deleted give
// the same status, and res is left untouched in both cases.
orv_status_t fake_get(orv_timespec_t *, orv_snapshot_id_t id, orv_rm_snapshot_get_res_t *res)
{
    gets++;
    for (const snap &s : snaps) {
        if (s.id != (orv_uint32_t)id.ts_sec)
            continue;
        if (s.deleted)
            return ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT;
        orv_snapshot_map_list_t **tail = &res->map_list;
        for (const orv_snapshot_map_t &m : s.maps) {
            orv_snapshot_map_list_t *e = nullptr;
            EXPECT_EQ(ORV_OK, orv_snapshot_map_list_elem_get(&e));
            memset(static_cast<void *>(e), 0, sizeof(*e));
            e->map = m;
            *tail = e;
            tail = &e->next;
        }
        return ORV_OK;
    }
    return ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT;
}

orv_status_t fake_volume(orv_timespec_t *, orv_uint32_t vol_id, orv_volume_info_t *out)
{
    volume_gets++;
    memset(out, 0, sizeof(*out));
    out->vol_id = vol_id;
    return ORV_OK;
}

void fake_now(orv_timespec_t *now) { *now = clock_now; }

constexpr orv_fm_util_snapmap_calls_t fake_calls = {fake_list, fake_get, fake_volume, fake_now};

// Makes a map entry from live group to snapshot group. The two sides differ in device as well
// (...31 live, ...32 snapshot), and the object id is 0, so a lookup has to match on device and
// group.
orv_snapshot_map_t map(orv_uint32_t vol, orv_uint32_t live_grp, orv_uint32_t snap_grp)
{
    orv_snapshot_map_t m{};
    m.vol_id = vol;
    m.live_obj_id = {0x0200000000000031ull, 0, live_grp};
    m.snapshot_obj_id = {0x0200000000000032ull, 0, snap_grp};
    return m;
}

class FmUtilSnapmap : public orv_fm_util_test::realm_fixture {
protected:
    void SetUp() override
    {
        // Live group 5 is in both snapshots, as 50 in s1 and 51 in s2, while live group 6 is in s1
        // alone, as 60. The tests use this to tell one snapshot's map from the other's.
        snaps = {{1, "s1", {map(10, 5, 50), map(11, 6, 60)}}, {2, "s2", {map(10, 5, 51)}}};
        lists = gets = volume_gets = 0;
        clock_now = {1000, 0};
        realm_fixture::SetUp();
        // Installed after the base set-up and before a test's first lookup, so that the first load
        // already goes to the fakes and the counters start from zero.
        orv_fm_util_snapmap_set_calls(&fake_calls);
    }
    void TearDown() override
    {
        // The clear comes before the fake calls and the base fixture are taken away, and is
        // skipped if the utilities never came up.
        if (util_started)
            orv_fm_util_obj_util_snapmap_clear();
        orv_fm_util_snapmap_set_calls(nullptr);
        realm_fixture::TearDown();
    }
    // On success the caller holds a reference on *s and must give it back with
    // orv_fm_util_snapshot_put.
    orv_status_t find(const char *name, orv_fm_util_snapshot_t **s)
    {
        return orv_fm_util_snapshot_find_by_name(tagged(name).data(), nullptr, s);
    }
    /* The first load, and a clock a second later (a map stamped now is
     * reloaded). */
    void load_then_tick()
    {
        ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_snapmap_load(nullptr, nullptr, 0));
        clock_now.ts_sec++;
    }
};

TEST_F(FmUtilSnapmap, AMapIsUsedForLessThanFiveSecondsAndReloadedWhenStampedInTheFuture)
{
    orv_fm_util_snapshot_t *s = nullptr;
    ASSERT_EQ(ORV_OK, find("s1", &s)); /* the first load */
    orv_fm_util_snapshot_put(&s, 0);
    ASSERT_EQ(1u, lists);
    struct {
        const char *what;
        orv_timespec_t now;
        unsigned loads;
    } const cases[] = {
        {"4.9 s old", {1004, 900000000}, 0},
        {"5 s old", {1005, 0}, 1},
        {"stamped in the future", {1004, 0}, 1}, /* the last load was at 1005 */
        {"at the same instant", {1004, 0}, 1},
    };
    // The cases depend on their order, since each reload stamps the map anew. The first load is
    // stamped 1000: at 1004.9 it is still used, and at 1005 it is reloaded and stamped 1005. At
    // 1004 that stamp lies in the future, so it is reloaded and stamped 1004. The last case finds
    // age 0 and reloads again.
    for (const auto &c : cases) {
        const unsigned before = lists;
        clock_now = c.now;
        ASSERT_EQ(ORV_OK, find("s1", &s)) << c.what;
        orv_fm_util_snapshot_put(&s, 0);
        EXPECT_EQ(c.loads, lists - before) << c.what;
    }
}

TEST_F(FmUtilSnapmap, AnUnknownNameReloadsTwiceThenIsUnknown)
{
    // The map is one second old after this, so the lookup itself has no reason to reload, and both
    // loads counted below come from the miss.
    load_then_tick();
    orv_fm_util_snapshot_t *s = nullptr;
    const unsigned before = lists;
    EXPECT_EQ(2725, find("nope", &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(2u, lists - before);
    /* A snapshot made since the last load is found by the first reload. */
    snaps.push_back({3, "s3", {}});
    ASSERT_EQ(ORV_OK, find("s3", &s));
    EXPECT_EQ(3, s->info.snapshot_id.ts_sec);
    orv_fm_util_snapshot_put(&s, 0);
}

TEST_F(FmUtilSnapmap, ASnapshotDeletedDuringTheLoadIsKeptWithoutGroups)
{
    // fake_list still names s3 but fake_get refuses it, as if it was deleted between the two
    // queries. The group 70 given here must therefore never show up in the record.
    snaps.push_back({3, "s3", {map(12, 7, 70)}, true});
    load_then_tick();
    orv_fm_util_snapshot_t *s = nullptr;
    ASSERT_EQ(ORV_OK, find("s3", &s));
    EXPECT_EQ(nullptr, s->grps);
    orv_fm_util_snapshot_put(&s, 0);
    ASSERT_EQ(ORV_OK, find("s1", &s));
    EXPECT_NE(nullptr, s->grps) << "the snapshots listed around it keep theirs";
    orv_fm_util_snapshot_put(&s, 0);
    // The single load is the one in load_then_tick: a record without groups is still a hit by name
    // and causes no reload.
    EXPECT_EQ(1u, lists);
}

TEST_F(FmUtilSnapmap, AHeldRecordOutlivesReloadsUntilPut)
{
    load_then_tick();
    orv_fm_util_snapshot_t *held = nullptr;
    ASSERT_EQ(ORV_OK, find("s2", &held));
    // One reference belongs to the loaded map and one to the caller.
    EXPECT_EQ(2, held->refcount);
    snaps.erase(snaps.begin() + 1); /* s2 is gone from the realm */
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_snapmap_load(nullptr, nullptr, 0));
    // The second load shows that a reload drops the map's own reference once and does not touch
    // the count of a record it no longer lists.
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_snapmap_load(nullptr, nullptr, 0));
    EXPECT_EQ(1, held->refcount) << "only the caller's reference is left";
    ASSERT_NE(nullptr, held->grps);
    // The groups have to stay readable as long as the record is held, even though the map they
    // came from has been replaced twice. 51 is the group s2 gave to live group 5.
    EXPECT_EQ(51u, held->grps->map.snapshot_obj_id.grp_id);
    orv_fm_util_snapshot_put(&held, 0); /* freed now: the leak check at exit sees nothing left */
    EXPECT_EQ(nullptr, held);
}

TEST_F(FmUtilSnapmap, GroupsAreFoundByTheirSnapshotGroupAndLoadTheirVolumeOnce)
{
    // Object 99 is in no map entry. The lookup must find the entry by device ...32 and group 60
    // and ignore the object id.
    const orv_stor_obj_id_t inside = {0x0200000000000032ull, 99, 60};
    load_then_tick();
    // Each round puts its group back, yet the volume is fetched in the first round alone: the
    // volume record stays with the group in the map rather than with the caller's reference.
    for (int i = 0; i < 3; i++) {
        orv_fm_util_snapshot_grp_t *g = nullptr;
        ASSERT_EQ(ORV_OK, orv_fm_util_snapshot_find_grp(&inside, nullptr, nullptr, &g));
        EXPECT_EQ(11u, g->volume.vol_id);
        EXPECT_EQ(1u, g->snapshot->info.snapshot_id.ts_sec);
        orv_fm_util_snapshot_grp_put(&g);
    }
    EXPECT_EQ(1u, volume_gets);
    const orv_stor_obj_id_t elsewhere = {0x0200000000000032ull, 99, 61};
    orv_fm_util_snapshot_grp_t *g = nullptr;
    EXPECT_EQ(2725, orv_fm_util_snapshot_find_grp(&elsewhere, nullptr, nullptr, &g));

    // Live group 5 has snapshot groups 50 and 51, so 51 gives 1. Group 60 exists but belongs to
    // live group 6, so the answer is 0 with a status of ORV_OK, not an error.
    const orv_stor_obj_id_t live = {0x0200000000000031ull, 99, 5};
    int is = -1;
    EXPECT_EQ(ORV_OK, orv_fm_util_snapshot_is_snap_grp(&live, 51, nullptr, &is));
    EXPECT_EQ(1, is);
    EXPECT_EQ(ORV_OK, orv_fm_util_snapshot_is_snap_grp(&live, 60, nullptr, &is));
    EXPECT_EQ(0, is) << "60 is another live group's";
}

TEST_F(FmUtilSnapmap, TranslationGoesThroughOneSnapshotsMap)
{
    const orv_stor_obj_id_t live = {0x0200000000000031ull, 99, 6};
    orv_sm_obj_map_hint_t hint{}, hint_out{};
    // A non-zero pattern, because hint_out starts as zeros and an uncopied hint would otherwise
    // compare equal.
    memset(&hint, 0x11, sizeof(hint));
    orv_snapshot_id_t id{};
    id.ts_sec = 1;
    orv_stor_obj_id_t out{};
    // Snapshot 1 maps live group 6 to 60 on device ...32. Device and group are replaced, and
    // object id 99 is carried over unchanged.
    ASSERT_EQ(ORV_OK, orv_fm_util_snapshot_translate_obj_id(nullptr, &live, &hint, &id, &out, &hint_out));
    EXPECT_EQ(0x0200000000000032ull, out.dev_id);
    EXPECT_EQ(60u, out.grp_id);
    EXPECT_EQ(99u, out.obj_id);
    EXPECT_EQ(0, memcmp(&hint, &hint_out, sizeof(hint)));
    // Snapshot 2 maps live group 5 alone, so group 6 must fail here although snapshot 1 could
    // translate it.
    id.ts_sec = 2;
    EXPECT_EQ(2707, orv_fm_util_snapshot_translate_obj_id(nullptr, &live, &hint, &id, &out, &hint_out));
    // out still held device ...32 from the call before, so a zero here shows that the failed call
    // cleared it.
    EXPECT_EQ(0u, out.dev_id);
}

} // namespace orv_fm_util_snapmap_test
