/* The user credentials cache: the three lookup kinds, shared entries and
 * references, truncated group lists, reclaim budgets, the dump, failures
 * that leave nothing behind, two threads missing one user at once, and
 * hits racing reclaim. */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "sec/ucreds/orv_sys_sec_ucreds.h"
#include "tests/support/orv_test_env.h"

namespace {

/* The calling task as the tests make it up (the platform seam reads it). */
std::mutex fake_task_mutex;
// Read and written under fake_task_mutex, since the stress tests read it from several threads.
orv_sys_sec_ucreds_task_ids_t fake_task;
// Null except in the test that has two threads miss together. It has no lock of its own: it is set
// before those threads start and cleared after they are joined.
std::barrier<> *fake_task_barrier;

// Stands in for the platform's reader of task ids. The copy is taken under the lock, and the
// optional wait at the barrier comes after it.
orv_status_t fake_task_ids(orv_sys_sec_ucreds_task_ids_t *ids)
{
    {
        // The inner scope gives the mutex back before the barrier. A thread that waited there with
        // the mutex held would keep the other from ever arriving, and both would hang.
        std::lock_guard<std::mutex> g(fake_task_mutex);
        *ids = fake_task;
    }
    if (fake_task_barrier != nullptr)
        fake_task_barrier->arrive_and_wait();
    return ORV_OK;
}

// Makes up a task whose groups are 5000, 5001 and so on. ngroups keeps the full count even when it
// exceeds the array, so a task can claim more groups than are filled in, which is how the
// truncation test gets its 40.
void set_task(orv_uint32_t uid, orv_uint32_t gid, orv_uint32_t ngroups)
{
    std::lock_guard<std::mutex> g(fake_task_mutex);
    // Clears groups left by an earlier, longer list.
    memset(&fake_task, 0, sizeof(fake_task));
    fake_task.fsuid = uid;
    fake_task.fsgid = gid;
    fake_task.ngroups = ngroups;
    for (orv_uint32_t i = 0; i < ngroups && i < ORV_SYS_SEC_UCREDS_GROUPS; i++)
        fake_task.groups[i] = 5000 + i;
}

orv_identity_t ident(orv_identity_type_t type, orv_uint32_t v)
{
    orv_identity_t id = {};
    id.type = type;
    id.u.uid = v;
    return id;
}

class orv_sec_ucreds_test : public ::testing::Test {
protected:
    // The fake reader and a default task (uid 100, gid 10, groups 5000 and 5001) are in place
    // before the cache starts. The binary type is set ahead of each init, here and in the test
    // that restarts the cache.
    void SetUp() override
    {
        saved_proc = orv_sys_sec_ucreds_task_ids_proc;
        orv_sys_sec_ucreds_task_ids_proc = fake_task_ids;
        set_task(100, 10, 2);
        ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT));
        ASSERT_EQ(ORV_OK, orv_sec_ucreds_init());
    }
    // The cache stops first, so no lookup is served with the real reader while entries of the fake
    // task remain.
    void TearDown() override
    {
        orv_sec_ucreds_shutdown();
        orv_sys_sec_ucreds_task_ids_proc = saved_proc;
    }

    // Returns a reference the caller must give back with orv_sec_ucreds_drop. A failed lookup is
    // recorded but does not end the test, so callers check for null before they use the entry.
    orv_sec_ucreds_t *lookup(const void *key, orv_sec_ucreds_kind_t kind, orv_uint32_t count = 0)
    {
        orv_sec_ucreds_t *e = nullptr;
        EXPECT_EQ(ORV_OK, orv_sec_ucreds_lookup_core(key, kind, count, &e));
        return e;
    }

    orv_status_t (*saved_proc)(orv_sys_sec_ucreds_task_ids_t *) = nullptr;
};

TEST_F(orv_sec_ucreds_test, EachKindSharesOneEntryPerKey)
{
    const orv_uint32_t uid = 42;
    orv_identity_t user_and_groups[3] = {ident(ORV_IDENTITY_TYPE_UID, 7), ident(ORV_IDENTITY_TYPE_GID, 70),
                                         ident(ORV_IDENTITY_TYPE_GID, 71)};
    struct kase {
        const char *what;
        const void *key;
        orv_sec_ucreds_kind_t kind;
        orv_uint32_t count;
    } cases[] = {
        {"task", nullptr, ORV_SEC_UCREDS_KIND_TASK, 0},
        {"uid", &uid, ORV_SEC_UCREDS_KIND_UID, 0},
        {"identity with groups", user_and_groups, ORV_SEC_UCREDS_KIND_IDENTITY, 3},
        {"identity alone", user_and_groups, ORV_SEC_UCREDS_KIND_IDENTITY, 1},
    };
    // Runs on across the cases: a dropped entry stays in the table, so the count grows by one per
    // case. A fresh cache numbers its entries from 1, which makes uniq equal to the count here.
    orv_uint32_t entries = 0;
    for (const kase &c : cases) {
        SCOPED_TRACE(c.what);
        orv_sec_ucreds_t *a = lookup(c.key, c.kind, c.count);
        orv_sec_ucreds_t *b = lookup(c.key, c.kind, c.count);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(a, b);
        // One reference for each of the two lookups; the table's own hold on the entry is not
        // counted.
        EXPECT_EQ(2u, a->refcnt.load());
        EXPECT_EQ(++entries, orv_sec_ucreds_count());
        EXPECT_EQ(entries, a->uniq);
        // Drop also clears the caller's pointer, so a stale one cannot be dropped twice by
        // accident.
        orv_sec_ucreds_drop(&b);
        EXPECT_EQ(nullptr, b);
        EXPECT_EQ(1u, a->refcnt.load());
        orv_sec_ucreds_drop(&a);
    }

    /* What each kind built. */
    orv_sec_ucreds_t *t = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    EXPECT_EQ(100u, t->creds->identity.u.uid);
    ASSERT_EQ(ORV_USER_GROUPS_TYPE_UNIX, t->creds->user_groups.type);
    // The task's gid comes first and its two groups follow: 10, 5000, 5001.
    ASSERT_EQ(3u, t->creds->user_groups.u.gids.size);
    EXPECT_EQ(10u, t->creds->user_groups.u.gids.data[0]);
    EXPECT_EQ(5001u, t->creds->user_groups.u.gids.data[2]);
    EXPECT_TRUE(orv_sec_ucreds_is_group_member(t, 5000));
    EXPECT_FALSE(orv_sec_ucreds_is_group_member(t, 5002));
    orv_sec_ucreds_t *g = lookup(user_and_groups, ORV_SEC_UCREDS_KIND_IDENTITY, 3);
    ASSERT_EQ(ORV_USER_GROUPS_TYPE_WIN, g->creds->user_groups.type);
    // The first of the three identities is the user, which leaves two as groups.
    EXPECT_EQ(2u, g->creds->user_groups.u.group_sids.size);
    EXPECT_FALSE(orv_sec_ucreds_is_group_member(g, 70)) << "identity group lists never match a gid";
    orv_sec_ucreds_drop(&t);
    orv_sec_ucreds_drop(&g);

    /* The same user with other groups, or a uid that is also a task's, are
     * other keys. */
    std::swap(user_and_groups[1], user_and_groups[2]);
    const orv_uint32_t task_uid = 100;
    orv_sec_ucreds_t *o = lookup(user_and_groups, ORV_SEC_UCREDS_KIND_IDENTITY, 3);
    orv_sec_ucreds_t *u = lookup(&task_uid, ORV_SEC_UCREDS_KIND_UID);
    // The lookups of t and g hit entries made by the loop, so only o and u are new: 4 + 2 = 6.
    EXPECT_EQ(entries + 2, orv_sec_ucreds_count());
    orv_sec_ucreds_drop(&o);
    orv_sec_ucreds_drop(&u);
}

TEST_F(orv_sec_ucreds_test, BadKeysAndFailuresLeaveNothing)
{
    // A non-null starting value shows that a failing lookup clears the result rather than leaving
    // it alone. It is never dereferenced.
    orv_sec_ucreds_t *e = reinterpret_cast<orv_sec_ucreds_t *>(1);
    std::string log = orv_test_logged([&] { EXPECT_EQ(ORV_E_INVAL, orv_sec_ucreds_lookup_core(nullptr, 9, 0, &e)); });
    EXPECT_NE(std::string::npos, log.find("bogus orv_sec_ucreds_lookup key type 9")) << log;
    EXPECT_EQ(nullptr, e);
    // A null key is accepted for the task kind alone, where the ids come from the calling thread.
    EXPECT_EQ(ORV_E_INVAL, orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_UID, 0, &e));
    EXPECT_EQ(ORV_E_INVAL, orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_IDENTITY, 0, &e));

    /* The first allocation of a miss is the entry; the credentials' own
     * allocations follow. Each failure unwinds (ASan checks the leaks). */
    const orv_uint32_t uid = 1;
    // Fails the first, second and third allocation in turn. Once n exceeds the number of
    // allocations a miss makes, the lookup succeeds and the loop ends early.
    for (unsigned n = 1; n <= 3; n++) {
        orv_status_t rc;
        {
            orv_test_mem_fail_at fail(n);
            rc = orv_sec_ucreds_lookup_core(&uid, ORV_SEC_UCREDS_KIND_UID, 0, &e);
        }
        if (rc == ORV_OK) {
            orv_sec_ucreds_drop(&e);
            break;
        }
        EXPECT_EQ(ORV_E_NOMEM, rc);
        EXPECT_EQ(nullptr, e);
        // A half-built entry must not be visible in the table after the failure.
        EXPECT_EQ(0u, orv_sec_ucreds_count());
    }

    orv_sec_ucreds_shutdown();
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_sec_ucreds_lookup_core(&uid, ORV_SEC_UCREDS_KIND_UID, 0, &e));
    // Started again because TearDown shuts the cache down once more.
    ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT));
    ASSERT_EQ(ORV_OK, orv_sec_ucreds_init());
}

TEST_F(orv_sec_ucreds_test, TaskGroupListsAreCutAt32AndKeyed)
{
    set_task(100, 10, 40);
    orv_sec_ucreds_t *e = nullptr;
    std::string log = orv_test_logged([&] { e = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK); });
    EXPECT_NE(std::string::npos, log.find("orvfs: user group vector size 40 > max 32. Truncated")) << log;
    ASSERT_NE(nullptr, e);
    const orv_user_groups_t &g = e->creds->user_groups;
    // The gid plus the 32 groups that are kept, so the last one is 5000 + 31 = 5031 at index 32.
    ASSERT_EQ(33u, g.u.gids.size);
    EXPECT_EQ(10u, g.u.gids.data[0]);
    EXPECT_EQ(5000u, g.u.gids.data[1]);
    EXPECT_EQ(5031u, g.u.gids.data[32]);
    // The hash is built from the uid and the number of ids after the cut: 100 + 256 * 33 = 8548.
    // Had the claimed 40 groups been counted, 40 and 41 would hash apart and the next lookup would
    // miss.
    EXPECT_EQ(100u + 256 * 33, e->hval);
    /* 41 groups are the same key once cut. */
    set_task(100, 10, 41);
    orv_sec_ucreds_t *same = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    EXPECT_EQ(e, same);
    orv_sec_ucreds_drop(&same);

    /* A changed list misses and builds anew; the old entry stays. */
    set_task(100, 10, 3);
    orv_sec_ucreds_t *other = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    EXPECT_NE(e, other);
    EXPECT_EQ(2u, orv_sec_ucreds_count());
    orv_sec_ucreds_drop(&e);
    orv_sec_ucreds_drop(&other);
    // Dropping the last reference does not remove an entry; that is left to reclaim or shutdown.
    EXPECT_EQ(2u, orv_sec_ucreds_count());
}

/* Two tasks whose groups differ only in the last one have keys of their
 * own: every group is compared, the last included. */
TEST_F(orv_sec_ucreds_test, ATaskDifferingOnlyInItsLastGroupHasItsOwnEntry)
{
    // Four groups, 5000 to 5003. Changing the last leaves uid, gid and count equal, so both tasks
    // have the same hash and the comparison alone tells them apart.
    set_task(100, 10, 4);
    orv_sec_ucreds_t *a = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    {
        std::lock_guard<std::mutex> g(fake_task_mutex);
        fake_task.groups[3] = 9999;
    }
    orv_sec_ucreds_t *b = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    ASSERT_EQ(5u, b->creds->user_groups.u.gids.size);
    // Index 3 of the task's groups is index 4 here, behind the gid.
    EXPECT_EQ(9999u, b->creds->user_groups.u.gids.data[4]);
    orv_sec_ucreds_drop(&a);
    orv_sec_ucreds_drop(&b);
}

TEST_F(orv_sec_ucreds_test, IdentityGroupListsAreCutAt33)
{
    std::vector<orv_identity_t> ids;
    ids.push_back(ident(ORV_IDENTITY_TYPE_UID, 9));
    // 40 groups and the user make the 41 identities passed below.
    for (orv_uint32_t i = 0; i < 40; i++)
        ids.push_back(ident(ORV_IDENTITY_TYPE_GID, 900 + i));
    orv_sec_ucreds_t *e = nullptr;
    std::string log = orv_test_logged([&] { e = lookup(ids.data(), ORV_SEC_UCREDS_KIND_IDENTITY, 41); });
    EXPECT_NE(std::string::npos, log.find("sec_ucreds: # of CIFS groups 40 > groups max 33. Truncated")) << log;
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(33u, e->creds->user_groups.u.group_sids.size);
    // The key is again the full list of 41, so a hit shows that the lookup cuts the key before
    // comparing it with the stored 33.
    orv_sec_ucreds_t *again = lookup(ids.data(), ORV_SEC_UCREDS_KIND_IDENTITY, 41);
    EXPECT_EQ(e, again);
    orv_sec_ucreds_drop(&e);
    orv_sec_ucreds_drop(&again);
}

TEST_F(orv_sec_ucreds_test, ReclaimKeepsReferencedEntriesAndHonoursItsBudget)
{
    std::vector<orv_sec_ucreds_t *> held;
    for (orv_uint32_t uid = 1; uid <= 7; uid++)
        held.push_back(lookup(&uid, ORV_SEC_UCREDS_KIND_UID));
    // held[0] keeps its reference, which leaves six of the seven entries free to go.
    for (size_t i = 1; i < held.size(); i++)
        orv_sec_ucreds_drop(&held[i]);

    // An entry counts as 32 bytes, as the 64 for two entries below shows. Three would give 96,
    // short of 100, so a fourth goes too, and the result is capped at the 100 asked for.
    EXPECT_EQ(100u, orv_sec_ucreds_mem_reclaim_cb(nullptr, 100, 0));
    EXPECT_EQ(3u, orv_sec_ucreds_count()) << "100 bytes remove at most four entries";
    EXPECT_EQ(64u, orv_sec_ucreds_mem_reclaim_cb(nullptr, 0, 0)) << "no budget: every unreferenced entry";
    EXPECT_EQ(1u, orv_sec_ucreds_count());
    // The surviving entry must still be readable through the held pointer.
    EXPECT_EQ(1u, held[0]->creds->identity.u.uid);

    /* The memory layer's own pass reaches the cache too. */
    orv_sec_ucreds_drop(&held[0]);
    (void)orv_mem_reclaim_memory_ret(1 << 20, 5); /* its last tries notify every cache */
    EXPECT_EQ(0u, orv_sec_ucreds_count());
}

TEST_F(orv_sec_ucreds_test, DumpShowsReferencedEntriesOnly)
{
    const orv_uint32_t kept = 11, dropped = 12;
    orv_sec_ucreds_t *k = lookup(&kept, ORV_SEC_UCREDS_KIND_UID);
    orv_sec_ucreds_t *d = lookup(&dropped, ORV_SEC_UCREDS_KIND_UID);
    // With no references left, the entry is still in the table, but the dump must pass over it.
    orv_sec_ucreds_drop(&d);
    orv_sec_ucreds_t *t = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    std::string log = orv_test_logged([] { orv_sec_ucreds_dump_cache(); });
    EXPECT_NE(std::string::npos, log.find("sec_ucreds: user in sec_ucreds_p uid:11")) << log;
    EXPECT_EQ(std::string::npos, log.find("uid:12")) << log;
    EXPECT_NE(std::string::npos, log.find("sec_ucreds: group[0] in sec_ucreds_p gid:10")) << log;
    EXPECT_NE(std::string::npos, log.find("sec_ucreds: group[2] in sec_ucreds_p gid:5001")) << log;
    orv_sec_ucreds_drop(&k);
    orv_sec_ucreds_drop(&t);
}

TEST_F(orv_sec_ucreds_test, StressTwoThreadsMissingOneUserShareOneEntry)
{
    /* Both threads read the task's ids before either queries the table,
     * so both usually miss and build; one entry must come out of it. */
    std::barrier<> both(2);
    // From here on each task lookup waits for a second one, so a lone lookup would hang until the
    // pointer is cleared.
    fake_task_barrier = &both;
    for (orv_uint32_t round = 0; round < 200; round++) {
        // A new uid each round makes both lookups start from a miss. Nothing is reclaimed, so
        // round n leaves n + 1 entries.
        set_task(1000 + round, 10, 4);
        orv_sec_ucreds_t *got[2] = {nullptr, nullptr};
        std::thread a([&] { got[0] = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK); });
        std::thread b([&] { got[1] = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK); });
        a.join();
        b.join();
        ASSERT_NE(nullptr, got[0]);
        ASSERT_EQ(got[0], got[1]);
        // The thread whose entry was not kept must return the other's with a reference of its own,
        // hence two.
        ASSERT_EQ(2u, got[0]->refcnt.load());
        ASSERT_EQ(round + 1, orv_sec_ucreds_count());
        orv_sec_ucreds_drop(&got[0]);
        orv_sec_ucreds_drop(&got[1]);
    }
    // The barrier is a local of this test, so the pointer must not outlive it.
    fake_task_barrier = nullptr;
}

TEST_F(orv_sec_ucreds_test, StressHitsRacingReclaimKeepTheirEntries)
{
    /* A reference taken under the read lock keeps its entry from reclaim:
     * readers of two users look up, read and drop while reclaim keeps
     * emptying the table, so lookups hit, miss and insert in turn. */
    constexpr int kReaders = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++)
        readers.emplace_back([&, r] {
            // Readers 0 and 2 share uid 2000, and 1 and 3 share 2001, so each entry has two
            // threads competing to insert, use and drop it.
            const orv_uint32_t uid = 2000 + (orv_uint32_t)(r % 2);
            while (!stop.load()) {
                orv_sec_ucreds_t *e = nullptr;
                // The credentials are read only after a successful lookup; the order of the two
                // conditions keeps a null entry from being followed.
                if (orv_sec_ucreds_lookup_core(&uid, ORV_SEC_UCREDS_KIND_UID, 0, &e) != ORV_OK ||
                    e->creds->identity.u.uid != uid)
                    failures++;
                if (e != nullptr)
                    orv_sec_ucreds_drop(&e);
            }
        });
    // A budget of 0 removes every unreferenced entry, so each pass can empty the table between two
    // lookups.
    for (int pass = 0; pass < 2000; pass++)
        (void)orv_sec_ucreds_mem_reclaim_cb(nullptr, 0, 0);
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(0, failures.load());
    // Two users can leave two entries at most; more would mean that a race inserted a duplicate.
    EXPECT_LE(orv_sec_ucreds_count(), 2u);
}

TEST_F(orv_sec_ucreds_test, TheRealTaskIsTheCallingThread)
{
    // Puts the platform's own reader back, so the ids are those of the running process.
    orv_sys_sec_ucreds_task_ids_proc = saved_proc;
    orv_sys_sec_ucreds_task_ids_t ids;
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_task_ids(&ids));
    // On Linux the filesystem ids follow the effective ids unless they are set apart, which this
    // test does not do.
    EXPECT_EQ((orv_uint32_t)geteuid(), ids.fsuid);
    EXPECT_EQ((orv_uint32_t)getegid(), ids.fsgid);
    // With a size of 0, getgroups returns the number of supplementary groups and writes nothing.
    EXPECT_EQ((orv_uint32_t)getgroups(0, nullptr), ids.ngroups);
    orv_sec_ucreds_t *e = lookup(nullptr, ORV_SEC_UCREDS_KIND_TASK);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(ids.fsuid, e->creds->identity.u.uid);
    orv_sec_ucreds_drop(&e);
}

} // namespace
