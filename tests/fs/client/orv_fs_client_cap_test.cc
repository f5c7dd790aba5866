/* The capability cache: lookups by range and actions as a table of cases,
 * insert's refusals, placeholders, reference ceilings and release. */
#include <cstddef>
#include <cstring>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_dump.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/support/orv_test_log.h"

namespace orv_fs_client_cap_test {

constexpr orv_uint64_t kMgr = 0x0400000000000009ull;
constexpr orv_uint32_t kWrite = 0x4000000; /* a write-class action */
constexpr orv_uint32_t kRead = 0x1;        /* an action that does not depend on the range */
constexpr orv_uint32_t kRangedRead = 0x80000000u;
// As a length this means to the end of the file, whatever the offset: 8192 with kAll is cached,
// although the sum would pass 2^64 - 1. Any other length whose end passes that limit is refused
// with 6563.
constexpr orv_uint64_t kAll = ~0ull;

// What the stripe_width hook answers for every node. SetUp puts it back to 0, at which a lookup
// does not move the start of a write down to 0; the lookup table sets it row by row.
orv_uint64_t stripe = 0;
orv_uint64_t test_stripe_width(orv_fs_client_cache_orvnode_t *) { return stripe; }

// One file node on a fake mount, over a freshly initialised capability cache whose only replaced
// hook is the stripe width. The helpers build a map, insert it and look it up. Tests that take a
// reference through lookup must release it themselves; capabilities merely left on the node's list
// are freed by TearDown.
class CapCache : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_cache_init());
        // Starting from the defaults keeps every other hook in place. A test that installs its own
        // table later replaces this one whole, stripe hook included.
        orv_fs_client_cap_ops_t o = orv_fs_client_cap_default_ops();
        o.stripe_width = test_stripe_width;
        orv_fs_client_cap_set_ops(&o);
        stripe = 0;
        node = mount.make_node(kMgr, 42, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        // The capabilities go first, while node and cache still exist. The two checks after it
        // then turn anything a test leaked, a capability or its counted memory, into a failure of
        // that test.
        orv_fs_client_test_free_caps(node);
        EXPECT_EQ(orv_fs_client_cap_outstanding_count, 0u);
        EXPECT_EQ(orv_fs_client_cap_memory.used, 0);
        orv_fs_client_cap_set_ops(nullptr);
        orv_fs_client_cap_cache_shutdown();
        orv_fs_client_cache_orvnode_shared_release(node);
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    /* A granted map of n components over [offset, offset + length). */
    orv_sm_map_cap_t map(orv_uint32_t actions, orv_uint64_t offset, orv_uint64_t length, orv_uint32_t n = 2)
    {
        orv_sm_map_cap_t m{};
        m.map.map_hdr.version = 1;
        m.map.map_hdr.avail_state = 1;
        m.map.map_hdr.obj_id = node->obj_id;
        // These arrays live only as long as this call. The dup calls below give the map its own
        // copies, which free_map or the capability that takes the map has to free.
        std::vector<orv_agg_comp_obj_t> comps(n);
        std::vector<orv_sm_sec_t> secs(n);
        for (orv_uint32_t i = 0; i < n; i++)
            comps[i].dev_id = 100 + i;
        orv_agg_comp_obj_a ca{n, comps.data()};
        orv_sm_sec_a sa{n, secs.data()};
        EXPECT_EQ(ORV_OK, orv_agg_comp_obj_a_dup_simple(&ca, &m.map.components));
        EXPECT_EQ(ORV_OK, orv_sm_sec_a_dup_simple(&sa, &m.secs));
        m.offset = offset;
        m.length = length;
        // The action bits alone decide whether insert treats the map as a read or a write
        // capability.
        m.action_mask = actions;
        m.handle = 7;
        // Any expiry but zero will do for the light check, which warns of a capability without
        // one.
        m.expiration_time.ts_sec = 2000000000;
        return m;
    }
    static void free_map(orv_sm_map_cap_t *m)
    {
        orv_sm_sec_a_free(&m->secs);
        orv_agg_full_map_t_free(&m->map);
    }
    // Runs one insert from building the map to freeing the rest of it. The map is freed after a
    // refusal as after a success, so callers only look at the status and the node's list.
    orv_status_t insert(orv_uint32_t actions, orv_uint64_t offset, orv_uint64_t length, orv_uint32_t n = 2)
    {
        orv_sm_map_cap_t m = map(actions, offset, length, n);
        orv_status_t rc = _orv_fs_client_cap_insert(node, nullptr, &m, 2000000000, 1);
        free_map(&m); /* what insert did not take */
        return rc;
    }
    // Null when the list is empty, so a caller that dereferences it must have a capability cached.
    // With one cached it is that one; with several, write capabilities come before read ones.
    orv_fs_client_cap_t *first() { return static_cast<orv_fs_client_cap_t *>(node->cap_list.next); }
    // Takes the lists lock round the lookup. With cap given, a capability found comes back with a
    // reference the caller must release; without it only the status and the range in o and l are
    // wanted, and no release is owed.
    orv_status_t lookup(orv_uint32_t actions, orv_uint64_t offset, orv_uint64_t length, orv_uint32_t flags,
                        orv_uint64_t *o, orv_uint64_t *l, orv_fs_client_cap_t **cap = nullptr)
    {
        orv_fs_client_cap_request_t r{};
        r.action_mask = actions;
        r.offset = offset;
        r.length = length;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        orv_status_t rc = orv_fs_client_cap_lookup(node, &r, flags, o, l, cap);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return rc;
    }
};

TEST_F(CapCache, LookupsByRangeAndActions)
{
    // One row is one capability in an otherwise empty cache and one lookup against it. The
    // statuses expected are 0 for a hit, 6560 for a miss and 6561 for a probe that finds only part
    // of the range covered.
    struct row {
        const char *what;
        orv_uint32_t cap_actions;
        orv_uint64_t cap_off, cap_len;
        orv_uint64_t stripe_width;
        orv_uint32_t want_actions;
        // The last row asks for 100 bytes from 2^64 - 6. Added without care its end wraps to 94,
        // which would seem to lie inside the capability of [0, 65536); it has to miss instead.
        orv_uint64_t off, len;
        // 0x4 only probes: the partly covering capability's own range is reported and the
        // capability is left alone. 0x10 forbids merging: the overlap counts as a plain miss and
        // the range stays as asked.
        orv_uint32_t flags;
        orv_status_t want;
        // The range handed back, which can be wider than the one asked. With a write capability of
        // [0, 65536) and a write of [32768, 98304), the merge gives offset 0 and length 98304.
        // With a stripe width of 65536, a write of 50 bytes at 100 starts from 0 and so has length
        // 150.
        orv_uint64_t want_off, want_len;
        // Whether the lookup marked the capability to be retired. Only the merging row expects it,
        // as there one wider capability is to replace the partial one.
        bool deprecated;
    } rows[] = {
        {"write in the first stripe asks from 0", kWrite, 65536, 4096, 65536, kWrite, 100, 50, 0, 6560, 0, 150,
         false},
        {"so a cap from 100 does not do", kWrite, 100, 4096, 65536, kWrite, 100, 50, 0x10, 6560, 0, 150, false},
        {"but one from 0 does", kWrite, 0, 4096, 65536, kWrite, 100, 50, 0, 0, 0, 150, false},
        {"partial write cap is deprecated, range widened", kWrite, 0, 65536, 0, kWrite, 32768, 65536, 0, 6560, 0,
         98304, true},
        {"partial write cap probed", kWrite, 0, 65536, 0, kWrite, 32768, 65536, 0x4, 6561, 0, 65536, false},
        {"partial write cap without merge is a miss", kWrite, 0, 65536, 0, kWrite, 32768, 65536, 0x10, 6560, 32768,
         65536, false},
        {"covered write", kWrite, 0, 65536, 0, kWrite, 4096, 4096, 0, 0, 4096, 4096, false},
        {"to-the-end cap covers a later range", kWrite, 8192, kAll, 0, kWrite, 9000, 10, 0, 0, 9000, 10, false},
        {"range-free read matches anywhere", kRead, 1 << 20, 4096, 0, kRead, 0, 10, 0, 0, 0, 10, false},
        {"ranged read outside a read cap misses", kRangedRead, 1 << 20, 4096, 0, kRangedRead, 0, 10, 0, 6560, 0, 10,
         false},
        {"missing action misses", kRead, 0, kAll, 0, kRead | 0x2, 0, 10, 0, 6560, 0, 10, false},
        {"wanted range past the end misses", kWrite, 0, 65536, 0, kWrite, ~0ull - 5, 100, 0, 6560, ~0ull - 5, 100,
         false},
    };
    for (const row &r : rows) {
        stripe = r.stripe_width;
        ASSERT_EQ(ORV_OK, insert(r.cap_actions, r.cap_off, r.cap_len)) << r.what;
        // No row expects 1, so a lookup that leaves either output unwritten fails, on a miss as
        // well.
        orv_uint64_t o = 1, l = 1;
        EXPECT_EQ(lookup(r.want_actions, r.off, r.len, r.flags, &o, &l), r.want) << r.what;
        EXPECT_EQ(o, r.want_off) << r.what;
        EXPECT_EQ(l, r.want_len) << r.what;
        EXPECT_EQ((first()->flags & ORV_FS_CLIENT_CAP_F_RETIRE) != 0, r.deprecated) << r.what;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        // Removes the row's capability at once. Left on the list, it could answer the next row's
        // lookup, and first() might name the wrong one.
        first()->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
        orv_fs_client_cap_deallocate(first(), ORV_OK);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    }
}

TEST_F(CapCache, PlaceholdersAndTheReferenceCeiling)
{
    orv_fs_client_cap_t *ph = nullptr;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    ASSERT_EQ(ORV_OK, orv_fs_client_cap_allocate(&ph, kWrite));
    // The whole range, so that the lookups below can only turn on the placeholder flag and not on
    // the offsets.
    ph->map_and_caps.offset = 0;
    ph->map_and_caps.length = kAll;
    ph->flags |= ORV_FS_CLIENT_CAP_F_PLACEHOLDER;
    orv_fs_client_cap_attach_orvnode(node, ph, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    orv_uint64_t o, l;
    orv_fs_client_cap_t *got = nullptr;
    // Without 0x2 a placeholder is as good as absent. With 0x2 the lookup answers 6562 and hands
    // it out, so that the caller can tell it from a capability with a map.
    EXPECT_EQ(6560u, lookup(kWrite, 0, 10, 0, &o, &l, &got));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(6562u, lookup(kWrite, 0, 10, 0x2, &o, &l, &got));
    EXPECT_EQ(got, ph);
    // One reference from the allocation and one from the lookup just made; the lookup that missed
    // took none.
    EXPECT_EQ(ph->refcnt, 2u);

    // The highest count 32 bits hold. One more would wrap to 0 and make a capability in use look
    // free, so the lookup must refuse with 6569 and hand out nothing.
    ph->refcnt = 0xFFFFFFFFu;
    got = nullptr;
    EXPECT_EQ(6569u, lookup(kWrite, 0, 10, 0x2, &o, &l, &got));
    EXPECT_EQ(got, nullptr);
    // Puts back a single reference, which also drops the one the earlier lookup took, so the
    // release below is the last.
    ph->refcnt = 1;
    /* The fetch gives up: no map, so its last release frees it. */
    orv_fs_client_cap_release(ph, 0);
    EXPECT_EQ(node->cap_list.next, nullptr);
    EXPECT_EQ(orv_fs_client_cap_opstats.num_wcaps_in_cache, 0u);
}

TEST_F(CapCache, InsertRefusesWhatCannotBeCached)
{
    /* Under a CW callback nothing is cached. */
    node->callback.cb_type = ORV_FM_CB_TYPE_CW;
    // The status is ORV_OK although nothing was kept: only the list shows that the map was not
    // cached.
    EXPECT_EQ(ORV_OK, insert(kRead, 0, kAll));
    EXPECT_EQ(node->cap_list.next, nullptr);
    node->callback.cb_type = ORV_FM_CB_TYPE_RO;

    /* Fewer components than the file's layout: a stale map. */
    node->attr.comp_count = 4;
    // Three components against a layout of four. The refusal is counted as well, and nothing
    // reaches the list.
    EXPECT_EQ(6567u, insert(kRead, 0, kAll, 3));
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_insert__stale_cap, 1u);
    // With 0 here the maps of two components used below are no longer taken for stale ones.
    node->attr.comp_count = 0;

    /* A map whose end passes 2^64 - 1. */
    EXPECT_EQ(6563u, insert(kWrite, ~0ull - 100, 200));
    EXPECT_EQ(node->cap_list.next, nullptr);

    /* Components and security capabilities that disagree. */
    orv_sm_map_cap_t m = map(kRead, 0, kAll, 2);
    orv_sm_sec_a_free(&m.secs);
    // Leaves two components with no security capabilities, and nothing in secs for free_map to
    // free a second time.
    m.secs = {};
    EXPECT_EQ(6563u, _orv_fs_client_cap_insert(node, nullptr, &m, 2000000000, 0));
    free_map(&m);
    EXPECT_EQ(node->cap_list.next, nullptr);

    /* And one that is cached: write capabilities lead the list. */
    EXPECT_EQ(ORV_OK, insert(kRead, 0, kAll));
    // Inserted after the read capability and yet found first, so the list is ordered by kind and
    // not by age.
    EXPECT_EQ(ORV_OK, insert(kWrite, 0, kAll));
    EXPECT_TRUE(orv_fs_client_cap_is_write(first()));
    EXPECT_NE(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP, 0u);
    EXPECT_TRUE(orv_fs_client_cap_list_has_cap(&node->cap_list, 1));
    EXPECT_TRUE(orv_fs_client_cap_list_has_cap(&node->cap_list, 2));
    EXPECT_GT(orv_fs_client_cap_memory.used, 0);
    EXPECT_EQ(orv_fs_client_cap_memory.highwater, orv_fs_client_cap_memory.used);
}

TEST_F(CapCache, AttachRefusesAMapPastTheEnd)
{
    orv_fs_client_cap_t *cap = nullptr;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    ASSERT_EQ(ORV_OK, orv_fs_client_cap_allocate(&cap, kWrite));
    orv_fs_client_cap_attach_orvnode(node, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
    // The longest length that is not kAll, from offset 2: the end is 2 + (2^64 - 2) = 2^64, one
    // past the limit, and would wrap to 0.
    orv_sm_map_cap_t m = map(kWrite, 2, ~0ull - 1);
    EXPECT_EQ(6563u, orv_fs_client_cap_attach_map_caps(cap, &m, 1, nullptr, nullptr));
    EXPECT_EQ(cap->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED, 0u);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // The refused attach took nothing, so the map is still the test's to free. The capability
    // without a map stays on the list for TearDown.
    free_map(&m);
}

/* The light check warns of a capability its map does not fit, naming the
 * check's line; an object id that differs only in the bytes after the
 * group id (its padding, whatever a decoded reply's buffer held) is the
 * node's own. */
TEST_F(CapCache, TheLightCheckNamesWhatIsWrongAndNotThePadding)
{
    struct check_case {
        const char *what;
        // Alters a sound map in one respect. It runs after the map is in place, so each warning
        // can have only that one cause.
        void (*spoil)(orv_sm_map_cap_t *, const orv_fs_client_cache_orvnode_t *);
        const char *logged; /* "" for none */
    };
    const check_case cases[] = {
        {"sound", [](orv_sm_map_cap_t *, const orv_fs_client_cache_orvnode_t *) {}, ""},
        {"padding after the group id",
         [](orv_sm_map_cap_t *m, const orv_fs_client_cache_orvnode_t *) {
             // Fills the bytes from the end of grp_id to the end of the object id. A comparison of
             // the whole structure's bytes would see another object; one field by field does not.
             memset(reinterpret_cast<char *>(&m->map.map_hdr.obj_id) + offsetof(orv_stor_obj_id_t, grp_id) +
                        sizeof(orv_stor_obj_grp_id_t),
                    0xa5, sizeof(orv_stor_obj_id_t) - offsetof(orv_stor_obj_id_t, grp_id) - sizeof(orv_stor_obj_grp_id_t));
         },
         ""},
        {"another object",
         [](orv_sm_map_cap_t *m, const orv_fs_client_cache_orvnode_t *) { m->map.map_hdr.obj_id.obj_id++; },
         "sees bad cap at line 4127"},
        {"another group",
         [](orv_sm_map_cap_t *m, const orv_fs_client_cache_orvnode_t *) { m->map.map_hdr.obj_id.grp_id++; },
         "sees bad cap at line 4127"},
        {"no expiry", [](orv_sm_map_cap_t *m, const orv_fs_client_cache_orvnode_t *) { m->expiration_time.ts_sec = 0; },
         "sees bad cap at line 4122"},
        {"unavailable", [](orv_sm_map_cap_t *m, const orv_fs_client_cache_orvnode_t *) { m->map.map_hdr.avail_state = 0; },
         "sees bad cap at line 4130"},
    };
    // Without bytes after the group id the padding case would change nothing and pass without
    // testing anything.
    static_assert(sizeof(orv_stor_obj_id_t) > offsetof(orv_stor_obj_id_t, grp_id) + sizeof(orv_stor_obj_grp_id_t));
    for (const check_case &c : cases) {
        orv_fs_client_cap_t *cap = nullptr;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_allocate(&cap, kRead));
        orv_fs_client_cap_attach_orvnode(node, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
        // Stored directly and not through the attach call, so that nothing can refuse the map
        // before the light check sees it. The capability owns it from here, and TearDown frees
        // both.
        cap->map_and_caps = map(kRead, 0, kAll);
        c.spoil(&cap->map_and_caps, node);
        orv_test_log_capture log;
        _orv_fs_client_cap_sanity_check_light(cap, ORV_FILE_LINE);
        bool warned = false;
        // The cases that expect silence fail on a warning from any line of the check, the others
        // need the exact line named.
        for (const auto &e : log.entries())
            warned = warned || e.text.find("sees bad cap") != std::string::npos;
        if (*c.logged == 0)
            EXPECT_FALSE(warned) << c.what;
        else
            EXPECT_TRUE(log.syslog_has(c.logged)) << c.what;
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    }
}

TEST_F(CapCache, LastReleaseOfANoCacheReadCapFreesIt)
{
    node->callback.cb_type = ORV_FM_CB_TYPE_NONE; /* nothing is kept without a callback */
    ASSERT_EQ(ORV_OK, insert(kRead, 0, kAll));
    orv_fs_client_cap_t *got = nullptr;
    orv_uint64_t o, l;
    ASSERT_EQ(ORV_OK, lookup(kRead, 0, 10, 0, &o, &l, &got));
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got->flags & ORV_FS_CLIENT_CAP_F_NO_CACHE, 0u);
    // This one release is the last: insert leaves no reference behind that the test would have to
    // drop.
    orv_fs_client_cap_release(got, 0);
    EXPECT_EQ(node->cap_list.next, nullptr);
    EXPECT_EQ(orv_fs_client_cap_outstanding_count, 0u);
}

int scrubs = 0;
// Stands in for the scrub and takes over its duty to free the capability; if it only counted, the
// capability would stay outstanding. It takes the lists lock itself, as deallocation needs it.
void counting_scrub(orv_fs_client_cap_t *cap)
{
    scrubs++;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_deallocate(cap, ORV_OK);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

TEST_F(CapCache, LastReleaseOfARetiredWriteCapScrubsItFirst)
{
    orv_fs_client_cap_ops_t o = orv_fs_client_cap_default_ops();
    o.scrub = counting_scrub;
    orv_fs_client_cap_set_ops(&o);
    scrubs = 0;
    node->callback.cb_type = ORV_FM_CB_TYPE_RO;
    ASSERT_EQ(ORV_OK, insert(kWrite, 0, kAll));
    orv_fs_client_cap_t *got = nullptr;
    orv_uint64_t off, len;
    ASSERT_EQ(ORV_OK, lookup(kWrite, 0, 10, 0, &off, &len, &got));
    // The flag retires the write capability on its last release. It must pass through the scrub
    // exactly once before it is gone, and the node's mark for holding a write capability goes with
    // it.
    orv_fs_client_cap_release(got, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP);
    EXPECT_EQ(scrubs, 1);
    EXPECT_EQ(node->cap_list.next, nullptr);
    EXPECT_EQ(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP, 0u);
}

TEST_F(CapCache, DumpsStopWhereTheBufferEnds)
{
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ORV_OK, insert(kRead, i * 4096, 4096));
    auto *buf = static_cast<orv_uint8_t *>(orv_fs_client_test_user_map(4096));
    orv_uint32_t copied = 0;
    // Records are 256 bytes and only whole ones are copied: 700 bytes hold two, so 512 are
    // reported along with status 22, and the third capability is left out.
    EXPECT_EQ(22u, orv_fs_client_cap_dump_caps(node, (uintptr_t)buf, 700, &copied));
    EXPECT_EQ(copied, 512u);
    orv_fs_client_cap_dump_record_t rec;
    // The second record. The three capabilities differ only in offset, so the fields checked hold
    // whatever order the list has.
    memcpy(&rec, buf + 256, sizeof(rec));
    EXPECT_EQ(rec.tag, 0xC3C0u);
    EXPECT_EQ(rec.orvnode, (orv_uint64_t)(uintptr_t)node);
    EXPECT_EQ(rec.length, 4096u);
    EXPECT_EQ(rec.components, 2u);
    copied = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_dump_caps(node, (uintptr_t)buf, 4096, &copied));
    EXPECT_EQ(copied, 768u);
    orv_fs_client_test_user_unmap(buf);
}

TEST_F(CapCache, AMapOf23ComponentsDumpsInThreeRecords)
{
    ASSERT_EQ(ORV_OK, insert(kRead, 0, kAll, 23));
    auto *buf = static_cast<orv_uint8_t *>(orv_fs_client_test_user_map(4096));
    orv_uint32_t copied = 0;
    // One byte short of a single record.
    EXPECT_EQ(22u, orv_fs_client_cap_dump_map(node, (uintptr_t)buf, 255, &copied));
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_dump_map(node, (uintptr_t)buf, 4096, &copied));
    ASSERT_EQ(copied, 768u);
    // A record holds up to ten components, so 23 split into 10, 10 and 3, and only the third
    // record is marked last.
    const orv_uint32_t counts[] = {10, 10, 3};
    for (int r = 0; r < 3; r++) {
        orv_fs_client_cap_map_dump_record_t rec;
        memcpy(&rec, buf + r * 256, sizeof(rec));
        EXPECT_EQ(rec.tag, 0x13978u);
        EXPECT_EQ(rec.count, counts[r]);
        EXPECT_EQ(rec.last, r == 2 ? 1u : 0u);
        // map() numbers the devices from 100, so the records must begin with 100, 110 and 120:
        // none skipped or repeated at a boundary.
        EXPECT_EQ(rec.comps[0].dev_id, 100u + r * 10);
    }
    /* Room for two records only. */
    copied = 0;
    EXPECT_EQ(22u, orv_fs_client_cap_dump_map(node, (uintptr_t)buf, 600, &copied));
    EXPECT_EQ(copied, 512u);
    orv_fs_client_test_user_unmap(buf);
}

TEST_F(CapCache, ClearsKeepTheGaugesAndTheLimits)
{
    ASSERT_EQ(ORV_OK, insert(kRead, 0, kAll));
    orv_uint64_t o, l;
    // Makes the lookup counter non-zero, or the clear below would have nothing to show.
    EXPECT_EQ(ORV_OK, lookup(kRead, 0, 1, 0, &o, &l));
    // Lifts the high-water mark off the current use. The two are equal after a lone insert, and
    // the clear bringing them together again would go unseen.
    orv_fs_client_cap_memory.highwater += 1000;
    _orv_fs_client_cap_clear_opstats();
    _orv_fs_client_cap_memory_clear_counters();
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_lookup, 0u);
    // A gauge, not a count of events: the capability is still cached, and a zero here would go
    // wrong when it is later removed.
    EXPECT_EQ(orv_fs_client_cap_opstats.num_rcaps_in_cache, 1u);
    EXPECT_EQ(orv_fs_client_cap_memory.highwater, orv_fs_client_cap_memory.used);
    EXPECT_EQ(orv_fs_client_cap_memory.max, 8388608);

    orv_fs_client_cap_opstats.op__cap_lookup = 7;
    orv_fs_client_test_printk_clear();
    orv_fs_client_cap_opstats_t_p_printk("  ", &orv_fs_client_cap_opstats);
    std::string log = orv_fs_client_test_printk_log();
    // The name is padded to 65 columns, 14 characters and 51 spaces here, followed by a space and
    // the value; the two leading spaces are the prefix passed in.
    EXPECT_NE(log.find("  op__cap_lookup" + std::string(51, ' ') + " 7\n"), std::string::npos) << log.substr(0, 400);
}

} // namespace orv_fs_client_cap_test
