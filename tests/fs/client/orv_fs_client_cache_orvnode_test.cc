/* The orvnode cache and its dump, over stand-in inodes: a reference count
 * and a being-freed mark per node, the VFS's clear calling destroy. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// Drives the orvnode cache through a table of fake operations, so lookups, releases, destroys,
// walks and dumps run on plain memory. The fixture installs the fakes, initialises the cache and
// puts one mount point in slot 0; tests then get nodes through lookup() or available() and hand
// each reference back with release(), the last of which destroys the node. The globals here steer
// the fakes or count their calls, and hooks let a test stop a lookup midway to force a given
// interleaving. TearDown checks that no inode or realm use is left.
std::atomic<bool> caps_held{false};

// Answers whether a node may be freed now: yes, unless caps_held is set. The decided flag is set
// under the node's spinlock in both cases, so a test can see that the question was asked.
orv_bool_t fake_should_free(orv_fs_client_cache_orvnode_t *n)
{
    orv_spinlock_lock(&n->spinlock);
    n->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_CAP_FREE_DECIDED;
    orv_spinlock_unlock(&n->spinlock);
    return !caps_held.load();
}

/* Stands in for the callback table: every node of one manager shares it. */
struct FakeFmEntry {
    // The fixture passes this id as the manager of its lookups, and the dump test expects it back
    // in the record.
    orv_uint64_t mgr_id;
    std::atomic<int> refs{0};
};
FakeFmEntry fm_entry{0x0400000000000007ull};

// Ignores the manager id and hands out the same entry, counting one reference per call. The count
// has to be 0 again once the nodes are gone.
orv_status_t fake_fm_get(orv_uint64_t, orv_fs_client_llapi_realm_t *, orv_fs_client_callback_fm_table_entry_t **out)
{
    fm_entry.refs++;
    *out = reinterpret_cast<orv_fs_client_callback_fm_table_entry_t *>(&fm_entry);
    return ORV_OK;
}
void fake_fm_drop(orv_fs_client_callback_fm_table_entry_t *) { fm_entry.refs--; }

// 0 lets a create succeed; a test stores another status, such as 6702, to make this step fail.
std::atomic<orv_status_t> coherent_status{0};
orv_status_t fake_coherent(orv_fs_client_cache_orvnode_t *, orv_sec_ucreds_t *) { return coherent_status.load(); }
// Locks minus unlocks: 1 after a create that returns its node locked, 0 after one that failed and
// cleaned up.
std::atomic<int> vfs_locked{0};
orv_status_t fake_vfs_lock(orv_fs_client_cache_orvnode_t *, orv_uint32_t)
{
    vfs_locked++;
    return ORV_OK;
}
void fake_vfs_unlock(orv_fs_client_cache_orvnode_t *) { vfs_locked--; }

/* Stand-in inodes, capabilities, callback table and VFS lock. */
orv_fs_client_cache_orvnode_ops_t fake_ops(void)
{
    // Starts from zeroes, so an operation not filled in below stays null; a test that needs one
    // more, such as ogroup_snapshot_id, sets it on its own copy.
    orv_fs_client_cache_orvnode_ops_t o = {};
    orv_fs_client_test_fake_inode_ops(&o);
    o.cap_should_i_free_orvnode = fake_should_free;
    o.fm_table_get = fake_fm_get;
    o.fm_table_drop_ref = fake_fm_drop;
    o.make_coherent = fake_coherent;
    o.vfs_level_lock = fake_vfs_lock;
    o.vfs_level_unlock = fake_vfs_unlock;
    return o;
}

// Holds one realm and one mount point as plain members, registered in slot 0. They belong to the
// fixture, so the cache must give back its uses of them but must not free them.
class OrvnodeCache : public FsClientTest {
public:
    orv_fs_client_llapi_realm_t realm{};
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    orv_uint32_t saved_last_idx = 0;

    void SetUp() override
    {
        FsClientTest::SetUp();
        saved_last_idx = orv_fs_client_llapi_realm_mountpoint_last_idx;
        orv_fs_client_cache_orvnode_ops_t o = fake_ops();
        orv_fs_client_cache_orvnode_set_ops(&o);
        // Hooks and counters are globals that outlive a test, so they are reset before the cache
        // starts.
        make_hook = nullptr;
        inside_make = 0;
        caps_held = false;
        coherent_status = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_init());
        // Copies ten bytes, the leading 1 and the nine letters of the name, without a terminator.
        // The dump test compares the same ten bytes.
        memcpy(realm.name, "\x01realm-one", 10);
        realm.use_count = 1; /* the mount's own use: nodes never free it */
        mp.realm = &realm;
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_mountpoint_init(&mp));
        orv_fs_client_llapi_realm_mountpoints[0] = &mp;
    }
    void TearDown() override
    {
        // The slot is emptied first, so no index leads to mp any more when it is destroyed below.
        orv_fs_client_llapi_realm_mountpoints[0] = nullptr;
        /* A create past the stand-in in slot 0 moves the search start. */
        orv_fs_client_llapi_realm_mountpoint_last_idx = saved_last_idx;
        // The operations stay installed until the cache is shut down and the mount point
        // destroyed; only then are they taken away.
        orv_fs_client_cache_orvnode_shutdown();
        orv_fs_client_cache_orvnode_mountpoint_destroy(&mp);
        orv_fs_client_cache_orvnode_set_ops(nullptr);
        orv_fs_client_cache_orvnode_after_alloc_hook = nullptr;
        orv_fs_client_cache_orvnode_loading_wait_hook = nullptr;
        make_hook = nullptr;
        // A reference that a test forgot to release shows up here as a live inode or as a realm
        // use above the initial 1.
        EXPECT_EQ(live_inodes.load(), 0);
        EXPECT_EQ(realm.use_count, 1);
        FsClientTest::TearDown();
    }

    static orv_stor_obj_id_t id(orv_uint64_t obj, orv_uint32_t grp = 3)
    {
        orv_stor_obj_id_t i{};
        i.dev_id = 0x0100000000000007ull;
        i.obj_id = obj;
        i.grp_id = grp;
        return i;
    }
    // Finds or makes a node. ORV_OK means that it was there already, and
    // ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND that this call made it; in both cases *out carries a
    // reference the caller must release.
    orv_status_t lookup(const orv_stor_obj_id_t &i, orv_fs_client_cache_orvnode_type_t type,
                        orv_fs_client_cache_orvnode_t **out, orv_uint32_t flags = 0)
    {
        const orv_uint64_t fm = fm_entry.mgr_id;
        return orv_fs_client_cache_orvnode_lookup(&fm, &i, nullptr, flags, nullptr, &mp, &realm, type, out);
    }
    // Finds a cached node but does not make one. An index of 0 or more picks the mount point by
    // its slot; the tests pass -1 to go by mp itself.
    orv_status_t available(const orv_stor_obj_id_t &i, orv_fs_client_cache_orvnode_type_t type, orv_uint32_t flags,
                           orv_int32_t index, orv_fs_client_cache_orvnode_t **out)
    {
        return orv_fs_client_cache_orvnode_lookup_if_available(&i, type, flags, &mp, &realm, index, out);
    }
    static void release(orv_fs_client_cache_orvnode_t *n) { orv_fs_client_cache_orvnode_shared_release(n); }
};

/* The objects of one group, numbered from 0, spread over the chains the
 * table picks by the low bits (they once all met in one chain). */
TEST_F(OrvnodeCache, HashSpreadsOneGroupsObjectsOverTheChains)
{
    // One counter per chain; the mask 1023 below keeps the low ten bits, matching 1024 chains.
    std::vector<int> chains(1024);
    for (orv_uint64_t o = 0; o < 1024; o++) {
        orv_stor_obj_id_t i = id(o, 7);
        chains[orv_fs_client_orvnode_table_hashfunc(&i) & 1023]++;
    }
    int used = 0, longest = 0;
    for (int c : chains) {
        used += c != 0;
        longest = std::max(longest, c);
    }
    // Random placement of 1024 objects in 1024 chains would use about 1024 * (1 - 1/e), or 647 of
    // them, so 550 leaves room for an ordinary hash but not for a clustered one.
    EXPECT_GT(used, 550);
    EXPECT_LE(longest, 8);
    // The same object number in two groups must hash apart, which shows that the group takes part
    // in the hash.
    orv_stor_obj_id_t a = id(5, 7), b = id(5, 8);
    EXPECT_NE(orv_fs_client_orvnode_table_hashfunc(&a), orv_fs_client_orvnode_table_hashfunc(&b));
}

/* The second lookup of an object being loaded waits for that load: the
 * first one's inode is made only once the second is waiting (bounded). */
std::mutex second_mu;
std::condition_variable second_cv;
// Written and read under second_mu. As the wait checks it as a predicate, a notification that
// comes before the wait is not lost.
bool second_waiting = false;

TEST_F(OrvnodeCache, TwoThreadsOnOneUncachedObjectMakeOneNode)
{
    second_waiting = false;
    // The hooks capture nothing, so what they share with each other lives at file scope.
    orv_fs_client_cache_orvnode_loading_wait_hook = [] {
        std::lock_guard<std::mutex> g(second_mu);
        second_waiting = true;
        second_cv.notify_all();
    };
    make_hook = [] {
        std::unique_lock<std::mutex> g(second_mu);
        // After ten seconds the load goes on even if nobody waited, so a failure ends in the
        // checks below and not in a hang.
        second_cv.wait_for(g, std::chrono::seconds(10), [] { return second_waiting; });
    };
    orv_fs_client_cache_orvnode_t *a = nullptr, *b = nullptr;
    // Both start as a value other than the expected ones, so a status that was not written cannot
    // pass.
    orv_status_t ra = 1, rb = 1;
    std::thread t1([&] { ra = lookup(id(10), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &a); });
    // The second thread starts only when the first is inside the inode's creation, so it must meet
    // a node that is still loading.
    while (inside_make.load() == 0)
        std::this_thread::yield();
    std::thread t2([&] { rb = lookup(id(10), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &b); });
    t1.join();
    t2.join();
    // The maker gets "not found" together with its new node; the one that waited gets ORV_OK and
    // the same node.
    EXPECT_EQ(ra, ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    EXPECT_EQ(rb, ORV_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(inside_make.load(), 1);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_current, 1u);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__relookup, 1u);
    EXPECT_EQ(a->load_state, ORV_FS_CLIENT_LOAD_STATE_LOADED);
    EXPECT_EQ(a->callback.desired_cb_type, 1u);
    // Two lookups but one reference: the manager's entry is held by the node, not by each lookup.
    EXPECT_EQ(fm_entry.refs.load(), 1);
    release(a);
    release(b);
    EXPECT_EQ(orv_fs_client_cache_orvnode_count(), 0u);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_current, 0u);
    EXPECT_EQ(fm_entry.refs.load(), 0);
}

TEST_F(OrvnodeCache, AllocationOverlappingAnInsertRequeriesAndReturnsThatNode)
{
    // Static, because the hook and its thread capture nothing; both are set anew on each run.
    static OrvnodeCache *self;
    static orv_fs_client_cache_orvnode_t *other;
    self = this;
    other = nullptr;
    /* While the first lookup holds its fresh node outside the lock, another
     * thread inserts the same key. */
    orv_fs_client_cache_orvnode_after_alloc_hook = [] {
        // Cleared before the inner lookup, whose own allocation would otherwise enter this hook
        // again and start another thread.
        orv_fs_client_cache_orvnode_after_alloc_hook = nullptr;
        std::thread t([] { EXPECT_EQ(self->lookup(id(11), ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &other),
                                     ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND); });
        // Joining inside the hook means that the other insert is complete before the outer lookup
        // goes on to insert its node.
        t.join();
    };
    orv_fs_client_cache_orvnode_t *mine = nullptr;
    EXPECT_EQ(lookup(id(11), ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &mine), ORV_OK);
    EXPECT_EQ(mine, other);
    // Two nodes existed for a moment, hence the high-water mark of 2. The outer lookup gave its
    // own up for the inserted one, which leaves 1.
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_current, 1u);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_highwater, 2u);
    release(mine);
    release(other);
}

TEST_F(OrvnodeCache, NodeWhoseInodeIsBeingFreedIsNotFound)
{
    orv_fs_client_cache_orvnode_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(lookup(id(12), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &first), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    FakeInode *dying = inode_of(first);
    // Marks the inode as on its way out. The lookup can no longer take a reference on it and has
    // to make a second node for the same key.
    dying->freeing = true;
    ASSERT_EQ(lookup(id(12), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &second), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    EXPECT_NE(first, second);
    // Both nodes with this key are in the table now: a dying node leaves it only in its own
    // destroy.
    EXPECT_EQ(orv_fs_client_cache_orvnode_count(), 2u);
    /* The first one's teardown goes on beside the second. */
    orv_fs_client_orvnode_destroy(first, 1);
    // The fake inode did not go through the normal release here, so the test deletes it and
    // corrects the count that TearDown checks.
    delete dying;
    live_inodes--;
    orv_fs_client_cache_orvnode_t *again = nullptr;
    // The destroy must have unlinked the first node itself and not just some node with an equal
    // key, or the second would be missing here.
    EXPECT_EQ(available(id(12), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, -1, &again), ORV_OK);
    EXPECT_EQ(again, second);
    release(again);
    release(second);
}

TEST_F(OrvnodeCache, DirKeyFindsSpecialRootsOnlyWithTheRightSnapshotFlag)
{
    // Each row makes a node of its type and then looks for it under a DIR key, once with flag 0x20
    // and once without.
    struct Row {
        orv_fs_client_cache_orvnode_type_t type;
        bool with_0x20;    /* found by a DIR key with flag 0x20 */
        bool without_0x20; /* found by a DIR key without it */
    } rows[] = {
        {ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK, false, true},
        {ORV_FS_CLIENT_ORVNODE_TYPE_OLD_REALM_ROOT, false, true},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT, true, false},
        {ORV_FS_CLIENT_ORVNODE_TYPE_FILE, false, false},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM, false, false},
    };
    orv_uint64_t obj = 100;
    for (const Row &r : rows) {
        SCOPED_TRACE(orv_fs_client_cache_orvnode_type_names[r.type]);
        orv_fs_client_cache_orvnode_t *n = nullptr, *f = nullptr;
        // The snapshot root is made with 0x20 itself; the other types are made without it.
        const orv_uint32_t mk = r.type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT ? 0x20 : 0;
        ASSERT_EQ(lookup(id(obj), r.type, &n, mk), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
        orv_status_t with = available(id(obj), ORV_FS_CLIENT_ORVNODE_TYPE_DIR, 0x20, -1, &f);
        EXPECT_EQ(with == ORV_OK, r.with_0x20);
        if (with == ORV_OK)
            release(f);
        orv_status_t without = available(id(obj), ORV_FS_CLIENT_ORVNODE_TYPE_DIR, 0, -1, &f);
        EXPECT_EQ(without == ORV_OK, r.without_0x20);
        if (without == ORV_OK)
            release(f);
        release(n);
        // A fresh object number per row keeps one row from finding another row's node.
        obj++;
    }
}

TEST_F(OrvnodeCache, MountIndexAndMountReferences)
{
    orv_fs_client_cache_orvnode_t *n = nullptr, *f = nullptr;
    ASSERT_EQ(lookup(id(13), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    // Read after the first lookup, so that only the two failing calls below are measured.
    const orv_uint64_t misses = orv_fs_client_opstats.orvnode__miss;
    // Neither 5 nor 999 leads to a mount point. Both calls report that instead of a missing node,
    // yet both still count as misses.
    EXPECT_EQ(available(id(13), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, 5, &f), ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND);
    EXPECT_EQ(available(id(13), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, 999, &f), ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__miss, misses + 2);
    // Slot 0 is good here and only the object is absent, so the other error comes back.
    EXPECT_EQ(available(id(14), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, 0, &f), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);

    // Flag 0x200 takes a reference on the mount point besides the one on the node, which is what
    // node_refs shows.
    ASSERT_EQ(available(id(13), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0x200, 0, &f), ORV_OK);
    EXPECT_EQ(f, n);
    EXPECT_EQ(mp.node_refs, 1u);
    std::atomic<bool> woke{false};
    std::thread unmount([&] {
        orv_fs_client_cache_orvnode_wait_for_mntpnt_refs(&mp);
        woke = true;
    });
    // Gives the thread time to reach its wait; with one mount reference out it must not have
    // returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    // Drops the node's reference and the mount point's together. A plain release would leave
    // node_refs at 1, and the join below would not return.
    orv_fs_client_cache_orvnode_shared_release_and_mntref(f);
    unmount.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(mp.node_refs, 0u);

    orv_fs_client_cache_orvnode_mark_mountpoint_invalid(&mp);
    EXPECT_EQ(orv_fs_client_cache_orvnode_is_mountpoint_valid(&mp), 0u);
    // The node is still cached and referenced by n, but an invalid mount point is refused before
    // that matters.
    EXPECT_EQ(available(id(13), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, 0, &f), ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND);
    release(n);
}

/* An unmount's last step frees the mount point while a break looks it up
 * by its index: the record must outlive the lookup that read its slot. */
orv_fs_client_llapi_realm_mountpoint_t *going_mp;
std::atomic<bool> going_mp_freed{false};
std::thread *unmounter;
// Runs inside the lookup, at the point where the slot has been read, and frees the mount point
// from there.
void free_mountpoint_meanwhile(void)
{
    // Cleared first, so that the hook fires for this one lookup only.
    orv_fs_client_cache_orvnode_mountpoint_slot_hook = nullptr;
    // The free may wait for the very lookup that is running this hook. It needs its own thread, as
    // a direct call could then wait for itself.
    unmounter = new std::thread([] {
        orv_fs_client_llapi_realm_mountpoint_destroy(&going_mp);
        going_mp_freed = true;
    });
    /* The free either ends at once or waits for this lookup; a bound on
     * the wait, not on the outcome. */
    for (int i = 0; i < 500 && !going_mp_freed.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(OrvnodeCache, AMountPointFreedWhileALookupByIndexReadsItOutlivesTheLookup)
{
    // Made by the real create, since its destroy has to free it; the fixture's mp is a member and
    // could not be used for this.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_mountpoint_create(&going_mp));
    const orv_int32_t slot = (orv_int32_t)going_mp->slot;
    orv_fs_client_cache_orvnode_mark_mountpoint_invalid(going_mp); /* as unmount does first */
    going_mp_freed = false;
    orv_fs_client_cache_orvnode_mountpoint_slot_hook = free_mountpoint_meanwhile;
    orv_fs_client_cache_orvnode_t *f = nullptr;
    const orv_stor_obj_id_t i = id(21);
    // No mount point or realm is passed, so the slot is the only way to the record. It was marked
    // invalid before, hence the expected status.
    EXPECT_EQ(orv_fs_client_cache_orvnode_lookup_if_available(&i, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, nullptr,
                                                                nullptr, slot, &f),
              ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND);
    orv_fs_client_cache_orvnode_mountpoint_slot_hook = nullptr;
    // Set only by the hook, so this shows that the free did overlap the lookup.
    ASSERT_NE(unmounter, nullptr);
    unmounter->join();
    delete unmounter;
    unmounter = nullptr;
    EXPECT_TRUE(going_mp_freed.load());
    EXPECT_EQ(orv_fs_client_llapi_realm_mountpoints[slot], nullptr);
}

TEST_F(OrvnodeCache, SyncErrorLatch)
{
    orv_fs_client_cache_orvnode_t *file = nullptr, *dir = nullptr;
    ASSERT_EQ(lookup(id(15), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &file), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    ASSERT_EQ(lookup(id(16), ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &dir), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    // 6704 is latched as 6705, while 28 further down is kept as it is.
    orv_fs_client_cache_orvnode_set_sync_error(file, 6704);
    EXPECT_EQ(file->u.file.sync_error, 6705u);
    // Flags 0x1 and 0 read the error and leave it latched, so all three calls see 6705. The middle
    // one passes 0x3 and still does not clear it.
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x1), 6705u);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x3), 6705u) << "0x1 wins over 0x2";
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0), 6705u);
    // A later error replaces the latched one: 28 takes the place of 6705.
    orv_fs_client_cache_orvnode_set_sync_error(file, 28);
    file->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR;
    // 0x2 reads and clears. The stored 28 wins over the sticky bit, and both are gone afterwards,
    // so the next call gives 0.
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x2), 28u);
    EXPECT_EQ(file->u.file.sync_error, 0u);
    EXPECT_EQ(file->fs_flags & ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR, 0u);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x2), 0u);
    /* The sticky bit alone reads as an I/O error. */
    file->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR;
    // With no stored error the bit reads as 6705. The 0x1 call leaves it in place, the 0x2 call
    // takes it away, and the third finds nothing.
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x1), 6705u);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x2), 6705u);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(file, 0x1), 0u);
    dir->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR;
    // The bit is set on the directory too, but the check reports errors for files only.
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(dir, 0x1), 0u);
    release(file);
    release(dir);
}

// Returning 0 lets the walk go on. The walk itself counts the visits, so nothing is kept here.
static int count_visit(void *, orv_fs_client_cache_orvnode_t *) { return 0; }

TEST_F(OrvnodeCache, NodeHeldByCapabilitiesStaysOffTableAndListUntilTheLastGoes)
{
    orv_fs_client_cache_orvnode_t *n = nullptr;
    ASSERT_EQ(lookup(id(17), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    // The first field selects the nodes of this manager's entry, and a maximum of 0 together with
    // WALK_ALL does not limit the walk.
    orv_fs_client_cache_orvnode_walk_t walk = {&fm_entry, ORV_FS_CLIENT_ORVNODE_WALK_ALL, 0, nullptr, nullptr,
                                               count_visit};
    EXPECT_EQ(orv_fs_client_cache_orvnode_list_walk(&walk), 1u);
    caps_held = true;
    release(n); /* the inode goes: destroy, but capabilities still hold it */
    EXPECT_EQ(orv_fs_client_cache_orvnode_count(), 0u);
    EXPECT_EQ(orv_fs_client_cache_orvnode_list_walk(&walk), 0u);
    EXPECT_EQ(n->load_state, ORV_FS_CLIENT_LOAD_STATE_UNUSED);
    // The links of a node off the table and the list hold marker values, not pointers to former
    // neighbours.
    EXPECT_EQ((uintptr_t)n->hash_link.vh_next, (uintptr_t)0x111DEAD);
    EXPECT_EQ((uintptr_t)n->all_link.next, (uintptr_t)0x222DEAD);
    EXPECT_EQ((uintptr_t)n->all_link.prev, (uintptr_t)0x333DEAD);
    EXPECT_NE(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_CAP_FREE_DECIDED, 0u);
    // Destroyed as far as lookups and walks can tell, but the memory is still allocated because
    // capabilities refer to it.
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_current, 1u);
    /* The last capability's deallocation frees it. */
    orv_fs_client_orvnode_freeing(n, 1);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_current, 0u);
}

TEST_F(OrvnodeCache, WalkResumesAtTheCursorAndDestroyMovesIt)
{
    std::vector<orv_fs_client_cache_orvnode_t *> nodes(4);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(lookup(id(20 + i), ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &nodes[i]), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    orv_fs_client_cache_orvnode_t *cursor = nullptr;
    orv_fs_client_cache_orvnode_walk_t walk = {&fm_entry, ORV_FS_CLIENT_ORVNODE_WALK_CURSOR, 2, &cursor, nullptr,
                                               count_visit};
    // The limit of 2 stops the walk after nodes 0 and 1, and the cursor is left on the next one to
    // visit, not on the last one visited.
    EXPECT_EQ(orv_fs_client_cache_orvnode_list_walk(&walk), 2u);
    EXPECT_EQ(cursor, nodes[2]);
    // The cache's own cursor is aimed at the node about to go. Its destroy must push the cursor on
    // to nodes[3], or it would point to freed memory.
    orv_fs_client_cache_orvnode_reclaim_cursor = nodes[2];
    release(nodes[2]);
    EXPECT_EQ(orv_fs_client_cache_orvnode_reclaim_cursor, nodes[3]);
    orv_fs_client_cache_orvnode_reclaim_cursor = nullptr;
    // Destroy moves only the cache's cursor. This local one still holds the released nodes[2] and
    // must be set anew before the next walk.
    cursor = nodes[3];
    EXPECT_EQ(orv_fs_client_cache_orvnode_list_walk(&walk), 1u);
    // Reaching the end of the list resets the cursor to null, which is also the value that starts
    // a walk from the front.
    EXPECT_EQ(cursor, nullptr);
    /* A walk for another manager visits nothing. */
    walk.user_data = &walk;
    walk.flags = ORV_FS_CLIENT_ORVNODE_WALK_ALL;
    EXPECT_EQ(orv_fs_client_cache_orvnode_list_walk(&walk), 0u);
    for (int i : {0, 1, 3})
        release(nodes[i]);
}

orv_fs_client_cache_orvnode_t *coherent_node;
orv_status_t capture_coherent(orv_fs_client_cache_orvnode_t *n, orv_sec_ucreds_t *)
{
    coherent_node = n;
    // An extra reference keeps the node alive for inspection even when the create fails and
    // releases its own. The test has to drop it later.
    fake_take(n);
    return coherent_status.load();
}
orv_status_t fake_ogroup(orv_fs_client_llapi_realm_t *, orv_sec_ucreds_t *, const orv_stor_obj_id_t *,
                         orv_snapshot_id_t *out)
{
    // A distinct value, so the test can tell that the snapshot id in the node came from this call.
    out->ts_sec = 77;
    out->ts_nsec = 5;
    return ORV_OK;
}

TEST_F(OrvnodeCache, CreateFromObjid)
{
    orv_fs_client_cache_orvnode_ops_t o = fake_ops();
    o.make_coherent = capture_coherent;
    o.ogroup_snapshot_id = fake_ogroup;
    // Replaces the fixture's operations for this test; TearDown removes them again.
    orv_fs_client_cache_orvnode_set_ops(&o);

    /* A new node: locked, referenced, made coherent. */
    const orv_stor_obj_id_t a = id(30);
    orv_fs_client_cache_orvnode_t *n = nullptr;
    coherent_node = nullptr;
    ASSERT_EQ(orv_fs_client_cache_orvnode_create_from_objid(&a, 0, nullptr, &mp, &realm,
                                                            ORV_FS_CLIENT_ORVNODE_TYPE_FILE, nullptr, &n),
              ORV_OK);
    EXPECT_EQ(coherent_node, n);
    // The create returns with the VFS lock held, and unlocking is up to the caller.
    EXPECT_EQ(vfs_locked.load(), 1);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__create_from_objid, 1u);
    fake_vfs_unlock(n);
    // Two references are out: the one the create returned and the one capture_coherent took.
    release(n);
    release(n);

    /* The object is gone at the file manager: marked invalid, unlocked,
     * released, nothing returned. */
    coherent_status = 6702;
    const orv_stor_obj_id_t b = id(31);
    // Any non-null address will do: it shows that the failing create sets *out to null and does
    // not just leave it alone.
    n = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(&o);
    EXPECT_EQ(orv_fs_client_cache_orvnode_create_from_objid(&b, 0, nullptr, &mp, &realm,
                                                            ORV_FS_CLIENT_ORVNODE_TYPE_FILE, nullptr, &n),
              6702u);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(vfs_locked.load(), 0);
    ASSERT_NE(coherent_node, nullptr);
    EXPECT_NE(coherent_node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID, 0u);
    // Only the reference from capture_coherent is left, so this release destroys the node.
    release(coherent_node);
    coherent_status = 0;

    /* In a snapshot without an id: the group's id from the file manager. */
    const orv_stor_obj_id_t c = id(32);
    // Flag 0x40 with a null snapshot id makes the create ask for the group's id, which is why the
    // RPC counter goes to 1.
    ASSERT_EQ(orv_fs_client_cache_orvnode_create_from_objid(&c, 0x40, nullptr, &mp, &realm,
                                                            ORV_FS_CLIENT_ORVNODE_TYPE_DIR, nullptr, &n),
              ORV_OK);
    EXPECT_EQ(n->u.dir.snapshot_id.ts_sec, 77u);
    EXPECT_EQ(n->in_snapshot, 1u);
    EXPECT_EQ(orv_fs_client_opstats.rpc__ogroup_info_get, 1u);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__create_from_objid_directory, 1u);
    fake_vfs_unlock(n);
    release(n);
    release(n);

    /* No operation frame: a failure, not a success without a node. */
    orv_fs_client_test_fail_allocations(true);
    // Even with allocations failing, frames already at hand can still be given out. They are taken
    // until none is left, with 4096 as the bound of the loop.
    std::vector<orv_fs_client_packed_args_t *> frames;
    while (frames.size() < 4096) {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ACCESS, 0);
        if (pa == nullptr)
            break;
        frames.push_back(pa);
    }
    n = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(&o);
    EXPECT_EQ(orv_fs_client_cache_orvnode_create_from_objid(&a, 0, nullptr, &mp, &realm,
                                                            ORV_FS_CLIENT_ORVNODE_TYPE_FILE, nullptr, &n),
              5u);
    EXPECT_EQ(n, nullptr);
    orv_fs_client_test_fail_allocations(false);
    // The frames go back only after allocations work again and the create has been checked.
    for (auto *pa : frames)
        orv_fs_client_packed_args_put(pa);
}

// Adds user-mapped buffers for the dump calls, which take their target as an integer user address.
// The fixture owns the mappings and unmaps them in TearDown, so tests do not free them.
class OrvnodeDump : public OrvnodeCache {
protected:
    void *map(size_t n)
    {
        void *p = orv_fs_client_test_user_map(n);
        mapped.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (void *p : mapped)
            orv_fs_client_test_user_unmap(p);
        OrvnodeCache::TearDown();
    }
    std::vector<void *> mapped;
    static orv_uint64_t u64(const orv_uint8_t *p)
    {
        // Copied out with memcpy, because the record is a byte buffer and a cast pointer could
        // break alignment or aliasing rules.
        orv_uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    static orv_uint32_t u32(const orv_uint8_t *p)
    {
        orv_uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
};

TEST_F(OrvnodeDump, OneRecord)
{
    orv_fs_client_cache_orvnode_t *n = nullptr;
    // The low word 5 xor group 5 is 0, and for this id the field at offset 48 reads 2. The table
    // walk test has the ordinary case, where it reads the xor itself: 42 ^ 9 = 35.
    orv_stor_obj_id_t i = id(0x0000000900000005ull, 5); /* low word equals the group */
    ASSERT_EQ(lookup(i, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    n->callback.cb_id = 0x1234;
    n->callback.cb_type = 3;
    n->u.file.sync_error = 6705;
    n->u.file.write_caps = 2;
    auto *buf = static_cast<orv_uint8_t *>(map(4096));
    orv_uint32_t done = 0;
    // One byte less than a 256-byte record: the call fails with 22 and does not advance done.
    EXPECT_EQ(orv_fs_client_cache_orvnode_dump_one(n, (orv_uint64_t)(uintptr_t)buf, 255, &done), 22u);
    EXPECT_EQ(done, 0u);
    // A single record may fill the buffer exactly, unlike in the table walk, which wants more than
    // 256 bytes left for each record.
    ASSERT_EQ(orv_fs_client_cache_orvnode_dump_one(n, (orv_uint64_t)(uintptr_t)buf, 256, &done), ORV_OK);
    EXPECT_EQ(done, 256u);
    EXPECT_EQ(u32(buf + 0), 70232u);
    EXPECT_EQ(u64(buf + 8), i.dev_id);
    EXPECT_EQ(u64(buf + 16), i.obj_id);
    EXPECT_EQ(u32(buf + 24), 5u);
    EXPECT_EQ(u64(buf + 32), (orv_uint64_t)(uintptr_t)n);
    EXPECT_EQ(u64(buf + 40), (orv_uint64_t)(uintptr_t)n->sys_specific.inode);
    EXPECT_EQ(u64(buf + 48), 2u);
    EXPECT_EQ(memcmp(buf + 56, realm.name, 10), 0);
    EXPECT_EQ(u64(buf + 112), 0x1234u);
    EXPECT_EQ(u32(buf + 120), 3u);
    EXPECT_EQ(u64(buf + 144), fm_entry.mgr_id);
    EXPECT_EQ(buf[176], ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    EXPECT_EQ(u32(buf + 188), 0x40000000u);
    EXPECT_EQ(buf[216], ORV_FS_CLIENT_LOAD_STATE_LOADED);
    EXPECT_EQ(u32(buf + 220), 6705u);
    EXPECT_EQ(buf[230], 2u);
    // The callback was made up for the dump, so it is cleared again before the release destroys
    // the node.
    n->callback.cb_id = 0;
    n->callback.cb_type = 0;
    release(n);
}

TEST_F(OrvnodeDump, TableWalkNeedsMoreThanOneRecordLeftPerRecord)
{
    std::vector<orv_fs_client_cache_orvnode_t *> nodes(3);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(lookup(id(40 + i, 9), ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &nodes[i]), ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    auto *buf = static_cast<orv_uint8_t *>(map(4096));
    // For len 768, two records leave 256 bytes, which is not more than one record, so the walk
    // stops with 512 bytes and 22 although the third would fit.
    struct Row {
        orv_uint32_t len, status, bytes;
    } rows[] = {
        {256, 22, 0},   /* exactly one record's room: nothing, 22 */
        {257, 22, 256}, /* one record, then no room */
        {768, 22, 512},
        {4096, 0, 768}, /* everything */
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.len);
        // Starts at 7 and not 0, to show that the dump adds its bytes to the count instead of
        // overwriting it.
        orv_uint32_t done = 7;
        EXPECT_EQ(orv_fs_client_cache_orvnode_dump_info((orv_uint64_t)(uintptr_t)buf, r.len, &done,
                                                        orv_fs_client_cache_orvnode_dump_proc),
                  r.status);
        EXPECT_EQ(done, 7 + r.bytes);
    }
    // The third record, at byte 512, belongs to object 42, the last one made.
    EXPECT_EQ(u64(buf + 2 * 256 + 16), 42u);
    EXPECT_EQ(u64(buf + 2 * 256 + 48), 42u ^ 9u);
    /* A buffer the caller cannot write: the fault's status. */
    orv_uint32_t done = 0;
    // Address 8 is not null but is not a mapped user buffer, so the copy out must fail and the
    // walk must pass that on.
    EXPECT_NE(orv_fs_client_cache_orvnode_dump_info(8, 4096, &done, orv_fs_client_cache_orvnode_dump_proc), 0u);
    for (auto *n : nodes)
        release(n);
}

/* Lookups, releases (the last one destroys), cached lookups and walks
 * from eight threads over enough objects that the table grows and shrinks
 * while its allocator drops the lock. */
TEST_F(OrvnodeCache, StressLookupsWalksAndDestroys)
{
    // The workers only set this flag, and the main thread judges it after all of them are joined.
    std::atomic<bool> bad{false};
    auto worker = [&](int t) {
        // Each thread gets its own seed and so its own sequence. It must not be 0, since the
        // xorshift steps below would then yield 0 forever.
        orv_uint32_t x = 2463534242u + (orv_uint32_t)t * 7919u;
        for (int round = 0; round < 3000; round++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Only 300 keys for eight threads, so lookups of one object often overlap with its
            // destroy on another thread.
            const orv_stor_obj_id_t i = id(x % 300);
            orv_fs_client_cache_orvnode_t *n = nullptr;
            switch (x % 4) {
            case 0:
            case 1: {
                orv_status_t rc = lookup(i, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n);
                // Both accepted statuses come with a referenced node. On any other there may be
                // none, so the round ends without touching n.
                if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
                    bad = true;
                    break;
                }
                // Read while the reference is still held, as the node may be destroyed as soon as
                // it is released.
                if (n->obj_id.obj_id != i.obj_id)
                    bad = true;
                release(n);
                break;
            }
            case 2:
                if (available(i, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, 0, &n) == ORV_OK)
                    release(n);
                break;
            default: {
                orv_fs_client_cache_orvnode_walk_t walk = {&fm_entry, 0, 5, nullptr, nullptr, count_visit};
                // The walk may run beside inserts and destroys and find any number of nodes, but
                // not more than its maximum of 5.
                if (orv_fs_client_cache_orvnode_list_walk(&walk) > 5)
                    bad = true;
                break;
            }
            }
        }
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back(worker, t);
    for (auto &t : ts)
        t.join();
    EXPECT_FALSE(bad.load());
    // With every reference returned, the table, the allocation count and the manager's references
    // must all be back at 0.
    EXPECT_EQ(orv_fs_client_cache_orvnode_count(), 0u);
    EXPECT_EQ(orv_fs_client_opstats.orvnode__allocated_current, 0u);
    EXPECT_EQ(fm_entry.refs.load(), 0);
}

} // namespace
