/* The snapshot caches on an injectable clock, with the realm manager
 * replaced by a scripted one: the 2-second validity of a realm's list, an
 * empty list, snapshot-map keys of two realms, and failed calls. The test
 * ages entries the way the snapshot layer does (past valid_until:
 * invalidate and get again). */
#include <functional>
#include <map>
#include <thread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_snapshot_cache.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "rm/common/orv_rm_common.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"
#include "tests/support/orv_test_thread.h"

namespace orv_fs_client_snapshot_cache_test {

orv_timespec_t fake_now = {1000, 0};
orv_uint32_t clock_step = 0; /* seconds each reading moves the clock on */
// Hands out the current time first and moves on afterwards, so the first reading is the value the
// test set. With a step of 3 and a start of 1010, readings give 1010, 1013, 1016.
void fake_clock(orv_timespec_t *now)
{
    *now = fake_now;
    fake_now.ts_sec += clock_step;
}

/* The scripted realm manager. */
struct {
    // The call counts are how the tests tell a cache hit from a load: a hit leaves them unchanged.
    int list_calls = 0, get_calls = 0;
    orv_status_t status = ORV_OK;
    // The key is the address of the name, not its characters, so a test sets a realm's count with
    // the same pointer the cache passes on.
    std::map<const void *, orv_uint32_t> snapshots; /* per realm name */
    orv_uint32_t maps = 2;
    bool later = false; /* answer 55 and complete from another thread */
    bool hold = false;  /* answer 55 and keep the answer in held until the test gives it */
    std::function<void()> held;
    std::vector<orv_snapshot_info_t> infos; /* the list's entries when given */
    std::vector<orv_snapshot_map_t> map_elems; /* the map's elements when given */
} rm;

// Builds the answer first and then delivers it in one of three ways: as the return value, through
// the callback from another thread, or through the callback when the test runs held. The last two
// return in-progress.
orv_status_t fake_list(const char *, int, orv_uint32_t, orv_uint32_t, orv_uint32_t, const char *realm, void *, orv_uint32_t,
                       orv_timespec_t *, orv_rm_snapshot_list_per_chunk_fast_args_t *args, void *, void *,
                       orv_gen_cli_chunk_cb_t cb, orv_rm_snapshot_list_per_chunk_fast_res_t *res, void *ctx)
{
    rm.list_calls++;
    EXPECT_EQ(args->flags, 1u);
    *res = {};
    res->status = rm.status;
    // A realm no test has set gets a count of 0 here, which is how the empty list is produced.
    const orv_uint32_t n = rm.snapshots[realm];
    // The list is allocated only for a successful, non-empty answer. Otherwise the results keep a
    // null list and just the status.
    if (rm.status == ORV_OK && n > 0) {
        EXPECT_EQ(ORV_OK, orv_snapshot_info_list_get(n, &res->snapshot_list));
        orv_uint32_t i = 0;
        // Given infos fill the first entries and the rest get generated ids. Without any, three
        // entries carry the seconds 500, 501 and 502.
        for (auto *l = res->snapshot_list; l != nullptr; l = l->next, i++)
            if (i < rm.infos.size())
                l->info = rm.infos[i];
            else
                l->info.snapshot_id = {500 + i, 0};
    }
    if (rm.later) {
        // Only the pointers are copied, so the results and the context must stay valid until the
        // callback has run. The status travels in the results, as the caller has already been told
        // in-progress.
        std::thread([cb, res, ctx] { cb(res, ctx, nullptr); }).detach();
        return ORV_E_IN_PROGRESS;
    }
    if (rm.hold) {
        rm.held = [cb, res, ctx] { cb(res, ctx, nullptr); };
        return ORV_E_IN_PROGRESS;
    }
    return rm.status;
}

// Has the signature the cache calls. It passes ctx a second time as the last argument, the one
// fake_list gives back to the callback, and checks that the second context is unused.
orv_status_t fake_list_entry(const char *f, int l, orv_uint32_t fl, orv_uint32_t lo, orv_uint32_t hi, const char *realm,
                             void *cc, orv_uint32_t cv, orv_timespec_t *dl,
                             orv_rm_snapshot_list_per_chunk_fast_args_t *args, void *ctx, void *ctx2,
                             orv_gen_cli_chunk_cb_t cb, orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    EXPECT_EQ(ctx2, nullptr);
    return fake_list(f, l, fl, lo, hi, realm, cc, cv, dl, args, ctx, ctx2, cb, res, ctx);
}

// Always answers on the spot; later and hold affect only the list call.
orv_status_t fake_get(const char *, int, orv_uint32_t, orv_uint32_t, orv_uint32_t, const char *, void *, orv_uint32_t,
                      orv_timespec_t *, orv_rm_snapshot_get_args_t *args, void *, void *, orv_gen_cli_chunk_cb_t,
                      orv_rm_snapshot_get_res_t *res)
{
    rm.get_calls++;
    *res = {};
    res->status = rm.status;
    if (rm.status == ORV_OK && rm.maps > 0) {
        EXPECT_EQ(ORV_OK, orv_snapshot_map_list_get(rm.maps, &res->map_list));
        orv_uint32_t i = 0;
        // Generated elements carry the requested snapshot's seconds as their volume id, so a test
        // can see which key an entry was loaded for.
        for (auto *l = res->map_list; l != nullptr; l = l->next, i++)
            if (i < rm.map_elems.size())
                l->map = rm.map_elems[i];
            else
                l->map.vol_id = args->snapshot_id.ts_sec;
    }
    return rm.status;
}

// Runs both caches against the scripted calls and clock. The originals are saved in SetUp and put
// back in TearDown, as they are process-wide.
class SnapshotCaches : public FsClientTest {
protected:
    orv_uint8_t realm_a[64]{}, realm_b[64]{};
    void *cred_word = this;
    void *creds = &cred_word;
    orv_fs_client_snapinfo_rm_call_t old_list{};
    orv_fs_client_snapmap_rm_call_t old_get{};
    orv_fs_client_snapshot_cache_clock_t old_clock{};

    void SetUp() override
    {
        FsClientTest::SetUp();
        // rm and the clock are globals, so anything a previous test left in them has to be reset
        // before the caches start.
        rm.list_calls = rm.get_calls = 0;
        rm.status = ORV_OK;
        rm.snapshots.clear();
        rm.maps = 2;
        rm.later = false;
        rm.hold = false;
        rm.held = nullptr;
        clock_step = 0;
        rm.infos.clear();
        rm.map_elems.clear();
        fake_now = {1000, 0};
        // The replacements go in before the caches are initialised, so no load can reach the real
        // calls.
        old_list = orv_fs_client_snapinfo_cache_set_rm_call(fake_list_entry);
        old_get = orv_fs_client_snapmap_cache_set_rm_call(fake_get);
        old_clock = orv_fs_client_snapshot_cache_set_clock(fake_clock);
        ASSERT_EQ(ORV_OK, orv_rm_common_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_snapinfo_cache_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_snapmap_cache_init());
    }
    void TearDown() override
    {
        // The caches stop while the replacements are still installed; only then do the original
        // calls and the original clock return.
        orv_fs_client_snapmap_cache_shutdown();
        orv_fs_client_snapinfo_cache_shutdown();
        orv_rm_common_shutdown();
        orv_fs_client_snapinfo_cache_set_rm_call(old_list);
        orv_fs_client_snapmap_cache_set_rm_call(old_get);
        orv_fs_client_snapshot_cache_set_clock(old_clock);
        FsClientTest::TearDown();
    }
    orv_fs_client_llapi_realm_t *realm(orv_uint8_t *r) { return reinterpret_cast<orv_fs_client_llapi_realm_t *>(r); }

    /* The snapshot layer's lookup: an entry past its validity is got again.
     * The entry stays referenced until release(). */
    template <typename D>
    orv_status_t lookup(orv_gen_cache_t *cache, const void *key, orv_gen_cache_ent_t **ent, D **data)
    {
        orv_gen_cache_res_t res{};
        // Two rounds allow one reload. The first may find an expired entry and drop it, the second
        // gets a fresh one; if that has expired as well, the lookup gives up with the refresh
        // status.
        for (int round = 0; round < 2; round++) {
            orv_status_t rc = orv_gen_cache_ent_get(cache, 0, nullptr, nullptr, 0, key, &res);
            if (rc != ORV_OK)
                return rc;
            *ent = res.ent;
            *data = static_cast<D *>(orv_gen_cache_ent_item(res.ent));
            // A failed load still yields an entry, with the failure in io_status. Invalidating it
            // makes the next lookup call the realm manager again instead of finding the old
            // failure.
            if ((*ent)->io_status != ORV_OK) {
                rc = (*ent)->io_status;
                orv_gen_cache_ent_invalidate(*ent);
                orv_gen_cache_ent_release(*ent);
                return rc;
            }
            // Only whole seconds count and the limit is exclusive: with valid_until 1002, an entry
            // is good at 1001.999999999 and expired from 1002.0 on.
            if (fake_now.ts_sec < (*data)->valid_until.ts_sec)
                return ORV_OK;
            // Both steps are needed: invalidating keeps the next round from finding this entry
            // again, and releasing gives back the reference the get took.
            orv_gen_cache_ent_invalidate(*ent);
            orv_gen_cache_ent_release(*ent);
        }
        return ORV_FS_CLIENT_E_SNAPINFO_REFRESH;
    }
    // Copies the payload and releases the entry. The copy is shallow, so its array still belongs
    // to the entry and may be read only until that entry is invalidated or the cache stops.
    orv_status_t info(orv_uint8_t *r, orv_fs_client_snapinfo_t *copy)
    {
        orv_fs_client_snapinfo_key_t key{realm(r), creds};
        orv_gen_cache_ent_t *ent = nullptr;
        orv_fs_client_snapinfo_t *d = nullptr;
        orv_status_t rc = lookup(orv_fs_client_snapinfo_cache, &key, &ent, &d);
        if (rc == ORV_OK) {
            *copy = *d;
            orv_gen_cache_ent_release(ent);
        }
        return rc;
    }
};

TEST_F(SnapshotCaches, ARealmsListIsReusedForTwoSecondsThenReloaded)
{
    rm.snapshots[realm_a] = 3;
    orv_fs_client_snapinfo_t d{};
    ASSERT_EQ(ORV_OK, info(realm_a, &d));
    EXPECT_EQ(d.num_snapinfos, 3u);
    ASSERT_NE(d.snapinfos, nullptr);
    EXPECT_EQ(d.snapinfos[2].snapshot_id.ts_sec, 502u);
    // Loaded at 1000 with two seconds of validity.
    EXPECT_EQ(d.valid_until.ts_sec, 1002u);
    EXPECT_EQ(d.valid_until.ts_nsec, 0u);
    // The last nanosecond before expiry must still be a hit, so the call count stays at 1.
    fake_now = {1001, 999999999};
    ASSERT_EQ(ORV_OK, info(realm_a, &d));
    EXPECT_EQ(rm.list_calls, 1);
    fake_now = {1002, 1};
    // A different count makes the reload visible in the data as well as in the number of calls.
    // The new expiry is taken from the new time, 1002 + 2 = 1004.
    rm.snapshots[realm_a] = 1;
    ASSERT_EQ(ORV_OK, info(realm_a, &d));
    EXPECT_EQ(rm.list_calls, 2);
    EXPECT_EQ(d.num_snapinfos, 1u);
    EXPECT_EQ(d.valid_until.ts_sec, 1004u);

    /* Another realm is another entry. */
    ASSERT_EQ(ORV_OK, info(realm_b, &d));
    EXPECT_EQ(rm.list_calls, 3);
}

TEST_F(SnapshotCaches, ALoadCompletedLaterByTheClosureFillsTheEntry)
{
    rm.snapshots[realm_a] = 4;
    rm.later = true;
    orv_fs_client_snapinfo_key_t key{realm(realm_a), creds};
    orv_gen_cache_res_t res{};
    // The get succeeds although the answer is still to come from another thread, so the payload
    // must not be read yet.
    ASSERT_EQ(ORV_OK, orv_gen_cache_ent_get(orv_fs_client_snapinfo_cache, 0, nullptr, nullptr, 0, &key, &res));
    /* The lock waits for the load to complete. */
    orv_gen_cache_op_res_t lock_res{};
    ASSERT_EQ(ORV_OK, orv_gen_cache_ent_lock(res.ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &lock_res));
    auto *d = static_cast<orv_fs_client_snapinfo_t *>(orv_gen_cache_ent_item(res.ent));
    EXPECT_EQ(d->num_snapinfos, 4u);
    EXPECT_EQ(d->snapinfos[3].snapshot_id.ts_sec, 503u);
    orv_gen_cache_ent_unlock(res.ent, ORV_FALSE, ORV_TRUE);
}

/* The last unmount stops the cache while a list is still being loaded:
 * the stop refuses new lookups, waits for the answer, and only then lets
 * the cache go (the answer never meets a released cache). */
TEST_F(SnapshotCaches, AStopDuringAListLoadWaitsForTheAnswer)
{
    rm.snapshots[realm_a] = 2;
    rm.hold = true;
    orv_fs_client_snapinfo_key_t key{realm(realm_a), creds};
    orv_gen_cache_res_t res{};
    // The shutdown sets the global pointer to null, so the polling below needs its own copy.
    orv_gen_cache_t *cache = orv_fs_client_snapinfo_cache;
    ASSERT_EQ(ORV_OK, orv_gen_cache_ent_get(cache, 0, nullptr, nullptr, 0, &key, &res));
    ASSERT_TRUE(rm.held);
    orv_gen_cache_ent_release(res.ent); /* only the load holds the entry now */

    std::atomic<bool> stopped{false};
    // The stop blocks until the held answer arrives, and that answer is given by the test's
    // thread, so the stop has to run on another one.
    std::thread stop([&] {
        orv_fs_client_snapinfo_cache_shutdown();
        stopped = true;
    });
    // Polling for the shutting-down status shows that the stop has really begun before the next
    // check. Lookups that succeed before then are released at once, or they would keep the entry
    // referenced.
    EXPECT_TRUE(orv_test_wait_until(
        [&] {
            orv_gen_cache_res_t r{};
            orv_status_t rc = orv_gen_cache_ent_lookup(cache, 0, 0, &key, &r);
            if (rc == ORV_OK)
                orv_gen_cache_ent_release(r.ent);
            return rc == ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
        },
        60));
    EXPECT_FALSE(stopped.load()); /* the answer is still held */
    // Delivers the answer on this thread. From here the stop can finish, and the join waits for
    // that.
    rm.held();
    stop.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(orv_fs_client_snapinfo_cache, nullptr);
    ASSERT_EQ(ORV_OK, orv_fs_client_snapinfo_cache_init()); /* for TearDown's stop */
}

TEST_F(SnapshotCaches, NoSnapshotsCacheACountOfZeroWithoutAnArray)
{
    orv_fs_client_snapinfo_t d{};
    // Zero snapshots are a successful load, not a failure: the entry is valid and has a count of 0
    // and a null array.
    ASSERT_EQ(ORV_OK, info(realm_a, &d));
    EXPECT_EQ(d.num_snapinfos, 0u);
    EXPECT_EQ(d.snapinfos, nullptr);
}

TEST_F(SnapshotCaches, AFailedCallLeavesNoArrayBehind)
{
    rm.snapshots[realm_a] = 2;
    rm.status = 12016;
    orv_fs_client_snapinfo_t d{};
    EXPECT_EQ(info(realm_a, &d), 12016);
    // The second lookup loads again because the failed entry was invalidated, hence two list calls
    // in all.
    rm.status = ORV_OK;
    ASSERT_EQ(ORV_OK, info(realm_a, &d));
    EXPECT_EQ(d.num_snapinfos, 2u);
    EXPECT_EQ(rm.list_calls, 2);
}

TEST_F(SnapshotCaches, MapKeysOfOneSnapshotInTwoRealmsAreTwoEntries)
{
    // Both keys share this id and differ only in the realm, so a cache that ignored the realm
    // would give one entry and a single get call.
    const orv_snapshot_id_t id = {77, 5};
    orv_fs_client_snapmap_key_t a{realm(realm_a), id, creds}, b{realm(realm_b), id, creds};
    orv_gen_cache_ent_t *ea = nullptr, *eb = nullptr;
    orv_fs_client_snapmap_t *da = nullptr, *db = nullptr;
    ASSERT_EQ(ORV_OK, lookup(orv_fs_client_snapmap_cache, &a, &ea, &da));
    ASSERT_EQ(ORV_OK, lookup(orv_fs_client_snapmap_cache, &b, &eb, &db));
    EXPECT_NE(ea, eb);
    EXPECT_EQ(rm.get_calls, 2);
    EXPECT_EQ(da->num_snapmaps, 2u);
    EXPECT_EQ(da->snapmaps[1].vol_id, 77u);
    // Maps stay valid for 30 seconds, against 2 for lists: 1000 + 30 = 1030.
    EXPECT_EQ(da->valid_until.ts_sec, 1030u);
    orv_gen_cache_ent_release(ea);
    orv_gen_cache_ent_release(eb);
    /* Within 30 seconds the same key finds its entry again. */
    fake_now = {1029, 0};
    ASSERT_EQ(ORV_OK, lookup(orv_fs_client_snapmap_cache, &a, &ea, &da));
    EXPECT_EQ(rm.get_calls, 2);
    orv_gen_cache_ent_release(ea);

    /* The comparison: snapshot ids first (seconds, then nanoseconds), the
     * realm only among equal ids. */
    orv_fs_client_snapmap_t e{};
    e.realm = realm(realm_a);
    e.snapshot_id = {77, 5};
    const struct {
        orv_snapshot_id_t id;
        orv_uint8_t *r;
        // The sign is that of the key against the entry {77, 5} in realm_a. {76, 9} is lower
        // because seconds decide before nanoseconds, and {77, 4} is lower even in realm_b, which
        // compares higher when the ids are equal.
        int cmp;
    } rows[] = {{{76, 9}, realm_a, -1}, {{78, 0}, realm_a, 1}, {{77, 4}, realm_b, -1},
                {{77, 6}, realm_a, 1},  {{77, 5}, realm_a, 0}, {{77, 5}, realm_b, 1}};
    for (const auto &r : rows) {
        orv_fs_client_snapmap_key_t k{realm(r.r), r.id, creds};
        // 9 is none of the expected results, so a comparison that left the output untouched would
        // fail the check.
        int cmp = 9;
        EXPECT_EQ(ORV_OK, orv_fs_client_snapmap_cache_ops_compare(nullptr, &k, &e, &cmp));
        EXPECT_EQ(cmp, r.cmp) << r.id.ts_sec << "." << r.id.ts_nsec;
    }
    orv_uint32_t hash = 0;
    // 0xFFFFFFFF + 2 is 0x100000001, whose low 32 bits are 1; the values are chosen to make the
    // sum wrap.
    orv_fs_client_snapmap_key_t k{realm(realm_a), {0xFFFFFFFFu, 2}, creds};
    EXPECT_EQ(ORV_OK, orv_fs_client_snapmap_cache_ops_hash(nullptr, &k, &hash));
    EXPECT_EQ(hash, 1u); /* 32-bit sum */
}

/* ---- the snapshot layer over the caches ---------------------------------- */

class SnapshotLayer : public SnapshotCaches {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    // Static because the make_coherent hook is a lambda without captures and cannot reach the
    // fixture. SetUp therefore resets both for each test.
    static inline orv_fs_client_cache_orvnode_t *kept;
    static inline int coherent_calls;

    void SetUp() override
    {
        SnapshotCaches::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_init());
        dir = mount.make_node(0x0400000000000009ull, 42, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        ASSERT_NE(dir, nullptr);
        kept = nullptr;
        coherent_calls = 0;
    }
    void TearDown() override
    {
        // A hook may have taken an extra reference to a node. It is given back, like the
        // directory's, before the mount stops.
        if (kept != nullptr)
            orv_fs_client_cache_orvnode_shared_release(kept);
        orv_fs_client_cache_orvnode_shared_release(dir);
        orv_fs_client_llapi_snapshot_set_ops(nullptr);
        orv_fs_client_llapi_snapshot_shutdown();
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        // The base fixture goes last, since the snapshot layer uses the caches it shuts down.
        SnapshotCaches::TearDown();
    }
    // Builds one list entry. The structure starts zeroed and at most size - 2 bytes are copied
    // behind the first byte of the name, so the last byte stays 0 and ends the string. Without
    // covers, the entry names no directory.
    static orv_snapshot_info_t snap(orv_uint32_t sec, const char *name, orv_stor_obj_id_t covers = {})
    {
        orv_snapshot_info_t i{};
        i.snapshot_id = {sec, 0};
        i.name[0] = 5;
        strncpy(reinterpret_cast<char *>(i.name) + 1, name, sizeof(i.name) - 2);
        i.dir_id = covers;
        return i;
    }
    void *realm_key() { return &mount.realm; }
};

TEST_F(SnapshotLayer, AnExpiredEntryIsReloadedOnceThenFails)
{
    rm.snapshots[realm_key()] = 1;
    orv_fs_client_snapinfo_t *info = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_snapinfo_get(dir, nullptr, nullptr, nullptr, &info));
    orv_fs_client_llapi_snapshot_snapinfo_release(info);
    /* Past the expiry: one reload. */
    fake_now.ts_sec += 5;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_snapinfo_get(dir, nullptr, nullptr, nullptr, &info));
    orv_fs_client_llapi_snapshot_snapinfo_release(info);
    EXPECT_EQ(rm.list_calls, 2);
    /* Expired, and every reading of the clock is 3 s on: the reload is
     * expired when it is checked. */
    fake_now.ts_sec += 5;
    // A list lives 2 seconds and each reading now adds 3, so even a list loaded a moment ago has
    // expired by the next reading. The single extra list call shows that the layer does not loop
    // on this.
    clock_step = 3;
    EXPECT_EQ(6515u, orv_fs_client_llapi_snapshot_snapinfo_get(dir, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(rm.list_calls, 3);
    // The same trick for maps needs a step longer than their 30 seconds.
    clock_step = 31;
    orv_fs_client_snapmap_t *map = nullptr;
    const orv_snapshot_id_t id = {600, 0};
    EXPECT_EQ(6514u, orv_fs_client_llapi_snapshot_snapmap_get(dir, &id, nullptr, nullptr, nullptr, &map));
    EXPECT_EQ(map, nullptr);
}

TEST_F(SnapshotLayer, AsynchronousGetCallsBackWithThePayload)
{
    rm.snapshots[realm_key()] = 2;
    rm.later = true;
    // Static because the callback is a plain function without captures, atomic because it runs on
    // the loader's thread. got starts at a value other than success, so only the callback can make
    // the check pass.
    static std::atomic<int> calls;
    static std::atomic<orv_status_t> got;
    calls = 0;
    got = 1;
    orv_fs_client_snapinfo_t *info = nullptr;
    orv_status_t rc = orv_fs_client_llapi_snapshot_snapinfo_get(
        dir,
        [](orv_status_t st, void *, void *) {
            // The status is stored before the count rises, so a waiter that sees the count also
            // sees the status.
            got = st;
            calls++;
        },
        nullptr, nullptr, &info);
    EXPECT_EQ(rc, ORV_E_IN_PROGRESS);
    // Waits about two seconds at most, so a lost callback fails the test instead of hanging it.
    for (int i = 0; i < 2000 && calls.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(calls.load(), 1);
    EXPECT_EQ(got.load(), ORV_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->num_snapinfos, 2u);
    orv_fs_client_llapi_snapshot_snapinfo_release(info);
}

TEST_F(SnapshotLayer, WhichSnapshotsBelongToARootAndLookupByName)
{
    const orv_stor_obj_id_t other = orv_fs_client_test_obj_id(77);
    mount.realm.root_obj_id = orv_fs_client_test_obj_id(1);
    // Five candidates, three of which count for this directory. The entries meant to drop out are
    // the one whose id has zero seconds and the one covering a different directory.
    rm.infos = {snap(10, "whole"), snap(0, "zero-seconds"), snap(11, "mine", dir->obj_id),
                snap(12, "others", other), snap(13, "realm-root", mount.realm.root_obj_id)};
    // The count has to match infos: a larger one would add generated entries and a smaller one
    // would cut the list.
    rm.snapshots[realm_key()] = (orv_uint32_t)rm.infos.size();
    orv_fs_client_snapinfo_t *info = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_snapinfo_get(dir, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(orv_fs_client_llapi_snapshot_snapinfo_count_entries(dir, info), 3u);
    orv_snapshot_id_t id{};
    // The name is compared with its leading byte, the same one snap() puts in front. A name that
    // is not in the list gives 6702.
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_lookup_snapshot_id(info, (const orv_uint8_t *)"\x05mine", &id));
    EXPECT_EQ(id.ts_sec, 11u);
    EXPECT_EQ(6702u, orv_fs_client_llapi_snapshot_lookup_snapshot_id(info, (const orv_uint8_t *)"\x05nope", &id));
    orv_fs_client_llapi_snapshot_snapinfo_release(info);
}

TEST_F(SnapshotLayer, MappingsBothWaysAndAnUnmappedObject)
{
    orv_snapshot_map_t m{};
    // An element maps one device and group to another. The object number plays no part in the
    // match and is carried over, which is why 42 survives below.
    m.live_obj_id = {0x0100000000000009ull, 0, 1};
    m.snapshot_obj_id = {0x0100000000000099ull, 0, 7};
    rm.map_elems = {m};
    rm.maps = 1;
    const orv_snapshot_id_t sid = {700, 0};
    orv_fs_client_snapmap_t *map = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_snapmap_get(dir, &sid, nullptr, nullptr, nullptr, &map));
    orv_stor_obj_id_t out{};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_apply_mapping(&dir->obj_id, map, &out));
    EXPECT_EQ(out.dev_id, 0x0100000000000099ull);
    EXPECT_EQ(out.grp_id, 7u);
    EXPECT_EQ(out.obj_id, 42u); /* the object's own number */
    orv_stor_obj_id_t back{};
    // Feeding the result back through the same map must give the live device and group again.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_reverse_mapping(&out, map, &back));
    EXPECT_EQ(back.dev_id, dir->obj_id.dev_id);
    EXPECT_EQ(back.grp_id, dir->obj_id.grp_id);
    // Differs from the directory in its device, which no element covers.
    orv_stor_obj_id_t stranger = {0x0100000000000005ull, 42, 1};
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_snapshot_apply_mapping(&stranger, map, &out));
    orv_fs_client_llapi_snapshot_snapmap_release(map);
}

TEST_F(SnapshotLayer, SnapshotRootAttributesFollowTheCount)
{
    for (orv_uint32_t n : {0u, 15u}) {
        SCOPED_TRACE(n);
        rm.infos.clear();
        for (orv_uint32_t i = 0; i < n; i++)
            rm.infos.push_back(snap(100 + i, "s"));
        rm.snapshots[realm_key()] = n;
        // Ten seconds are well past the list's two, so the second round cannot reuse the empty
        // list of the first.
        fake_now.ts_sec += 10; /* a fresh list */
        orv_fs_client_cache_orvnode_t *root = nullptr;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_root_acquire(dir, &root));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->type, ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT);
        // The lock is held over the acquire and the reads that follow, so the attributes checked
        // are the ones just filled in.
        orv_mutex_lock(&root->attribs.lock);
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_root_attrib_acquire(root));
        // Two links more than there are snapshots: 2 for none and 17 for fifteen.
        EXPECT_EQ(root->attr.link_count, n + 2);
        EXPECT_EQ(root->attribs.cached_length, n == 0 ? 4096u : 8192u);
        EXPECT_EQ(root->attribs.local_mode, 0555u);
        EXPECT_EQ(root->attribs.local_uid, 0u);
        orv_mutex_unlock(&root->attribs.lock);
        orv_fs_client_cache_orvnode_shared_release(root);
    }
}

TEST_F(SnapshotLayer, SnapshotDirectoriesUncoveredOrFailedStayAbsent)
{
    const orv_snapshot_id_t sid = {800, 0};
    /* No map element covers the directory's device. */
    orv_snapshot_map_t m{};
    m.live_obj_id = {0x0100000000000005ull, 0, 1};
    m.snapshot_obj_id = {0x0100000000000099ull, 0, 7};
    rm.map_elems = {m};
    rm.maps = 1;
    orv_fs_client_cache_orvnode_t *out = nullptr;
    EXPECT_EQ(6702u, orv_fs_client_llapi_snapshot_dir_acquire(dir, nullptr, &sid, nullptr, &out));
    EXPECT_EQ(out, nullptr);

    /* Covered, but its set-up fails: the next lookup does not try again. */
    const orv_snapshot_id_t sid2 = {801, 0};
    m.live_obj_id = dir->obj_id;
    rm.map_elems = {m};
    orv_fs_client_llapi_snapshot_ops_t o = {};
    o.make_coherent = [](orv_fs_client_cache_orvnode_t *n, orv_sec_ucreds_t *) -> orv_status_t {
        coherent_calls++;
        // Holds the node after the failure, so the second lookup can meet the same node with its
        // failed mark. Only the first call takes a reference, which TearDown gives back.
        if (kept == nullptr && orv_fs_client_cache_orvnode_shared_take(n))
            kept = n; /* as the VFS keeps the inode cached */
        return 6705;
    };
    orv_fs_client_llapi_snapshot_set_ops(&o);
    EXPECT_EQ(6705u, orv_fs_client_llapi_snapshot_dir_acquire(dir, nullptr, &sid2, nullptr, &out));
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept->fs_flags & ORV_FS_CLIENT_ORVNODE_FS_FLAG_SETUP_FAILED, 0u);
    // The answer changes from the set-up's own 6705 to the absent status 6702, and the count below
    // shows that the hook did not run a second time.
    EXPECT_EQ(6702u, orv_fs_client_llapi_snapshot_dir_acquire(dir, nullptr, &sid2, nullptr, &out));
    EXPECT_EQ(coherent_calls, 1);
    EXPECT_EQ(out, nullptr);
}

/* A root acquire and a snapshot directory's acquire each end with a
 * record naming what they give. */
TEST_F(SnapshotLayer, AcquiresTraceTheirEnd)
{
    constexpr orv_uint32_t kTraceId = 12;
    ASSERT_TRUE(orv_fs_client_test_trace_start(kTraceId));
    trace_sets({ORV_FS_CLIENT_TRACE_SET_SNAPSHOT});
    orv_fs_client_cache_orvnode_t *root = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_root_acquire(dir, &root));
    orv_snapshot_map_t m{};
    m.live_obj_id = dir->obj_id;
    m.snapshot_obj_id = {0x0100000000000099ull, 0, 7};
    rm.map_elems = {m};
    rm.maps = 1;
    orv_fs_client_llapi_snapshot_ops_t o = {};
    // Set-up has to succeed here, so that the directory's acquire reaches its end and gives a node
    // to compare with the record.
    o.make_coherent = [](orv_fs_client_cache_orvnode_t *, orv_sec_ucreds_t *) -> orv_status_t { return ORV_OK; };
    orv_fs_client_llapi_snapshot_set_ops(&o);
    const orv_snapshot_id_t sid = {802, 0};
    orv_fs_client_cache_orvnode_t *out = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_snapshot_dir_acquire(dir, nullptr, &sid, nullptr, &out));
    std::vector<orv_fs_client_trace_record_t> r;
    // Other snapshot records may share the trace, so only the two kinds under test are kept, in
    // the order they were written.
    for (const auto &x : orv_fs_client_test_trace_records(kTraceId))
        if (x.msg == ORV_FS_CLIENT_TRACE_MSG_SNAPSHOT__ROOT_ACQUIRE || x.msg == ORV_FS_CLIENT_TRACE_MSG_SNAPSHOT__DIR_ACQUIRE)
            r.push_back(x);
    orv_fs_client_test_trace_stop(kTraceId);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].msg, (orv_uint32_t)ORV_FS_CLIENT_TRACE_MSG_SNAPSHOT__ROOT_ACQUIRE);
    EXPECT_EQ(r[0].u.data_objid.extra_uint32_1, (orv_uint32_t)ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT);
    EXPECT_EQ(r[1].msg, (orv_uint32_t)ORV_FS_CLIENT_TRACE_MSG_SNAPSHOT__DIR_ACQUIRE);
    // The record names the object that was handed out and the snapshot's seconds, 802, so it is
    // compared with out while that node is still referenced.
    EXPECT_EQ(r[1].u.data_objid.extra_obj_id, out->obj_id.obj_id);
    EXPECT_EQ(r[1].u.data_objid.extra_uint32_1, 802u);
    orv_fs_client_cache_orvnode_shared_release(out);
    orv_fs_client_cache_orvnode_shared_release(root);
}

} // namespace orv_fs_client_snapshot_cache_test
