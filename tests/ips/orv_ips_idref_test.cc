/*
 * Id-reference tables: objects outlive their table entry while referenced
 * and are freed exactly once, lookups of removed entries, recursive locks,
 * snapshots, and the batched collect-for-abort walk with and without
 * memory.
 */
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ips/orv_ips_idref.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

/* A tabled object of a private table. */
struct thing {
    int value;
    // The table keeps its own bookkeeping inside the object, at the offset given to
    // orv_ips_idref_table_init.
    orv_ips_idref_internal_t idref;
};

// Atomic because the stress test can drop the last count on a worker thread or on the main one.
std::atomic<int> freed{0};

// The table calls this when an object's last count goes. No test deletes a thing itself, so a
// value of freed other than the expected one shows a leak, an early free or a double free.
void free_thing(void *object)
{
    freed++;
    delete (thing *)object;
}

// Takes a reference, not a thing. The session goes above the low 16 bits and the tag is or-ed in:
// session 2 with tag 1 gives 0x20001. The type is not part of the hash.
orv_uint32_t hash_thing(void *ref)
{
    const orv_ips_idref_t *r = (const orv_ips_idref_t *)ref;
    return r->id_s << 16 | r->id_cmd;
}

class IpsIdref : public orv_ips_test::ips {
protected:
    void SetUp() override
    {
        orv_ips_test::ips::SetUp();
        // The counter is global and outlives each test, so it starts again here.
        freed = 0;
        ASSERT_EQ(ORV_OK, orv_ips_idref_table_init(&tab, 64, offsetof(thing, idref), free_thing, hash_thing));
    }
    void TearDown() override
    {
        // Empties the table before shutting it down, going by a snapshot of the keys so that
        // removal does not disturb the walk. A key inserted twice is listed twice and so removed
        // twice, one entry each time.
        orv_uint32_t n = 0;
        orv_ips_idref_t *all = nullptr;
        ASSERT_EQ(ORV_OK, orv_ips_idref_list(&tab, &n, &all));
        for (orv_uint32_t i = 0; i < n; i++)
            EXPECT_EQ(ORV_OK, orv_ips_idref_remove(&tab, all[i].id_s, all[i].id_cmd, all[i].type));
        orv_ips_idref_list_put(&tab, n, all);
        orv_ips_idref_table_shutdown(&tab);
        orv_ips_test::ips::TearDown();
    }
    void insert(orv_uint32_t s, orv_uint32_t c, int value = 0)
    {
        // From the insertion on, the object belongs to the table and ends in free_thing.
        thing *t = new thing{value, {}};
        ASSERT_EQ(ORV_OK, orv_ips_idref_insert(&tab, ORV_IPS_IDREF_TYPE_CMD, s, c, t, ORV_FALSE));
    }
    orv_ips_idref_t ref(orv_uint32_t s, orv_uint32_t c, orv_ips_idref_type_t type = ORV_IPS_IDREF_TYPE_CMD)
    {
        // Gives a bare key with a null ptr. It holds no count until orv_ips_idref_ref or
        // orv_ips_idref_lock resolves it.
        orv_ips_idref_t r;
        orv_ips_idref_init(&r, type, s, c, nullptr);
        return r;
    }
    orv_ips_id_table_t tab;
};

// Two counts are in play, the table's and r's. The removal drops the first and leaves the object
// readable through r; the unref drops the second and frees it.
TEST_F(IpsIdref, RemovalWhileReferencedFreesWhenTheLastReferenceGoes)
{
    insert(1, 7, 42);
    orv_ips_idref_t r = ref(1, 7);
    ASSERT_EQ(ORV_OK, orv_ips_idref_ref(&tab, &r));
    EXPECT_EQ(((thing *)r.ptr)->value, 42);
    // A resolved reference is refused, not counted again, which is why the single unref below is
    // enough to free the object.
    EXPECT_EQ(ORV_IPS_E_ALREADY_REFERENCED, orv_ips_idref_ref(&tab, &r));
    ASSERT_EQ(ORV_OK, orv_ips_idref_remove(&tab, 1, 7, ORV_IPS_IDREF_TYPE_CMD));
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(((thing *)r.ptr)->value, 42);
    /* Gone from the table: a second removal or a new reference misses. */
    EXPECT_EQ(ORV_IPS_E_CMD_NOT_FOUND, orv_ips_idref_remove(&tab, 1, 7, ORV_IPS_IDREF_TYPE_CMD));
    orv_ips_idref_t r2 = ref(1, 7);
    EXPECT_EQ(ORV_IPS_E_CMD_NOT_FOUND, orv_ips_idref_ref(&tab, &r2));
    orv_ips_idref_unref(&tab, &r);
    // The cleared ptr marks the reference as unresolved, so dropping it again changes no count.
    EXPECT_EQ(r.ptr, nullptr);
    EXPECT_EQ(freed, 1);
    orv_ips_idref_unref(&tab, &r); /* an unresolved reference: nothing */
    EXPECT_EQ(freed, 1);
}

TEST_F(IpsIdref, NotFoundIsNamedByTheReferenceType)
{
    // The table is empty here, so every lookup misses and only the type of the reference decides
    // the status.
    struct {
        orv_ips_idref_type_t type;
        orv_status_t want;
    } const cases[] = {
        {ORV_IPS_IDREF_TYPE_SESSION, ORV_IPS_E_SESSION_NOT_FOUND},
        {ORV_IPS_IDREF_TYPE_CONNECTION, ORV_IPS_E_CONNECTION_NOT_FOUND},
        {ORV_IPS_IDREF_TYPE_CMD, ORV_IPS_E_CMD_NOT_FOUND},
        {ORV_IPS_IDREF_TYPE_CMD_LOCAL, ORV_IPS_E_CMD_NOT_FOUND},
    };
    for (const auto &tc : cases) {
        orv_ips_idref_t r = ref(9, 9, tc.type);
        EXPECT_EQ(tc.want, orv_ips_idref_ref(&tab, &r));
        EXPECT_EQ(tc.want, orv_ips_idref_lock(&tab, &r));
        EXPECT_EQ(tc.want, orv_ips_idref_remove(&tab, 9, 9, tc.type));
    }
    // A status that does not mean "not found" passes through unchanged.
    EXPECT_EQ(ORV_E_NOMEM, orv_ips_idref_translate_error(ORV_E_NOMEM, ORV_IPS_IDREF_TYPE_CMD));
}

TEST_F(IpsIdref, LocksAreRecursivePerReferenceAndExcludeOtherReferences)
{
    insert(2, 1);
    // Neither reference is resolved first: the lock call looks the entry up and takes the count
    // itself.
    orv_ips_idref_t a = ref(2, 1), b = ref(2, 1);
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&tab, &a));
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&tab, &a));
    EXPECT_EQ(a.lock_count, 2u);
    std::atomic<bool> got{false};
    std::thread other([&] {
        EXPECT_EQ(ORV_OK, orv_ips_idref_lock(&tab, &b));
        got = true;
        orv_ips_idref_unlock(&tab, &b);
        orv_ips_idref_unref(&tab, &b);
    });
    /* Dropped while locked twice: logged, the lock is held once less and
     * the count stays. */
    {
        orv_test_log_capture cap;
        orv_ips_idref_unref(&tab, &a);
        bool logged = false;
        // The logged count is the one left after the drop, 2 - 1 = 1.
        for (const auto &e : cap.syslog())
            logged |= e.text.find("idref unref, lock_count=1") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    EXPECT_NE(a.ptr, nullptr);
    EXPECT_EQ(a.lock_count, 1u);
    // True whether or not the thread has reached its lock yet, since a still holds one level.
    EXPECT_FALSE(got);
    /* Release and restore around a wait give the other reference its turn. */
    orv_uint32_t saved = 0;
    // Gives up every level at once and keeps the number in saved, while a stays resolved. The join
    // has to come after this: the other thread needs the lock to finish.
    orv_ips_idref_release(&tab, &a, &saved);
    EXPECT_EQ(saved, 1u);
    other.join();
    EXPECT_TRUE(got);
    ASSERT_EQ(ORV_OK, orv_ips_idref_restore(&tab, &a, saved));
    EXPECT_EQ(a.lock_count, 1u);
    ASSERT_EQ(ORV_OK, orv_ips_idref_remove(&tab, 2, 1, ORV_IPS_IDREF_TYPE_CMD));
    EXPECT_EQ(freed, 0);
    orv_ips_idref_unref(&tab, &a); /* unlocks and drops the last count */
    EXPECT_EQ(freed, 1);
}

// A duplicate key is accepted and hides the older entry from lookups, but both stay in the table
// and both are listed.
TEST_F(IpsIdref, SameKeyTwiceFindsTheNewestFirst)
{
    insert(3, 3, 1);
    insert(3, 3, 2);
    orv_ips_idref_t r = ref(3, 3);
    ASSERT_EQ(ORV_OK, orv_ips_idref_ref(&tab, &r));
    EXPECT_EQ(((thing *)r.ptr)->value, 2);
    orv_ips_idref_unref(&tab, &r);
    orv_uint32_t n = 0;
    orv_ips_idref_t *all = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&tab, &n, &all));
    EXPECT_EQ(n, 2u);
    orv_ips_idref_list_put(&tab, n, all);
}

TEST_F(IpsIdref, ListIsASnapshotOfKeysOnly)
{
    // Both outputs start with junk, to show that an empty table still sets them to 0 and null.
    orv_uint32_t n = 5;
    orv_ips_idref_t *all = (orv_ips_idref_t *)&n;
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&tab, &n, &all));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(all, nullptr);
    // The session follows from the tag, tag 3 going to session 1 and tag 4 to session 2, so the
    // loop below can check that each listed pair belongs together.
    for (orv_uint32_t i = 1; i <= 50; i++)
        insert(i % 3 + 1, i);
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&tab, &n, &all));
    ASSERT_EQ(n, 50u);
    std::set<orv_uint32_t> tags;
    for (orv_uint32_t i = 0; i < n; i++) {
        // The list takes no counts; an entry has to be resolved by its key before its object is
        // used.
        EXPECT_EQ(all[i].ptr, nullptr);
        EXPECT_EQ(all[i].type, ORV_IPS_IDREF_TYPE_CMD);
        EXPECT_EQ(all[i].id_s, all[i].id_cmd % 3 + 1);
        tags.insert(all[i].id_cmd);
    }
    EXPECT_EQ(tags.size(), 50u);
    orv_ips_idref_list_put(&tab, n, all);
}

/* Collects every batch until none is left; each batch from the reserve
 * list when memory is short. */
std::vector<std::vector<orv_ips_idref_t>> collect_all(orv_ips_id_table_t *tab, orv_uint32_t sid, bool no_memory)
{
    std::vector<std::vector<orv_ips_idref_t>> batches;
    for (;;) {
        orv_uint32_t n = 0;
        orv_ips_idref_t *a = nullptr;
        orv_status_t st;
        if (no_memory) {
            // Confined to this block so that only the collecting call runs short of memory, not
            // the copy into batches.
            orv_test_mem_fail_at fail(1);
            st = orv_ips_idref_list_partial_get_for_abort(tab, sid, &n, &a);
        } else {
            st = orv_ips_idref_list_partial_get_for_abort(tab, sid, &n, &a);
        }
        EXPECT_EQ(ORV_OK, st);
        // The loop ends because collected entries are marked and not returned again.
        if (n == 0) {
            EXPECT_EQ(a, nullptr);
            return batches;
        }
        EXPECT_EQ(no_memory, a == tab->reserve_list);
        // Copied before the list is put back: the reserve list is a single array in the table,
        // used again by the next batch.
        batches.emplace_back(a, a + n);
        orv_ips_idref_list_put(tab, n, a);
    }
}

TEST_F(IpsIdref, CollectForAbortWithoutMemoryCoversEveryEntryInBatchesOfTwenty)
{
    // Tags 1 to 45 go to session 5 and 46 to 57, twelve of them, to session 6. At no more than 20
    // a batch, 45 entries need three, such as 20, 20 and 5.
    for (orv_uint32_t i = 1; i <= 57; i++)
        insert(i <= 45 ? 5 : 6, i);
    auto batches = collect_all(&tab, 5, true);
    std::set<orv_uint32_t> seen;
    for (const auto &b : batches) {
        EXPECT_LE(b.size(), 20u);
        for (const auto &e : b) {
            EXPECT_EQ(e.id_s, 5u);
            EXPECT_TRUE(seen.insert(e.id_cmd).second) << "collected twice: " << e.id_cmd;
        }
    }
    EXPECT_EQ(batches.size(), 3u);
    EXPECT_EQ(seen.size(), 45u);
    /* Marked entries are not collected again; the other session's are. */
    EXPECT_TRUE(collect_all(&tab, 5, false).empty());
    // Session 0 selects entries of any session; the 45 already marked are skipped, which leaves
    // the twelve of session 6.
    auto rest = collect_all(&tab, 0, false);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].size(), 12u);
}

/* Eight threads resolve, lock, unlock and drop references while the entry
 * is removed under them: the object is freed exactly once, by whoever
 * drops the last count. */
TEST_F(IpsIdref, StressRemovalWhileReferencedFreesOnce)
{
    constexpr int threads = 8, rounds = 60;
    for (int round = 0; round < rounds; round++) {
        freed = 0;
        insert(7, (orv_uint32_t)round + 1);
        // A starting gate: each worker adds one, the main thread waits for all 8 and adds the
        // ninth, and only then do the workers go on, so the removal runs against busy threads.
        std::atomic<int> go{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) {
            pool.emplace_back([&, t] {
                go++;
                while (go < threads + 1)
                    std::this_thread::yield();
                for (int i = 0; i < 20; i++) {
                    orv_ips_idref_t r = ref(7, (orv_uint32_t)round + 1);
                    // A failed lock leaves nothing to unlock or drop, so the loop can just end. A
                    // successful one also guards value, a plain int that all workers change.
                    if (orv_ips_idref_lock(&tab, &r) != ORV_OK)
                        break; /* already removed */
                    ((thing *)r.ptr)->value += t;
                    orv_ips_idref_unlock(&tab, &r);
                    orv_ips_idref_unref(&tab, &r);
                }
            });
        }
        while (go < threads)
            std::this_thread::yield();
        go++;
        // Drops the table's count. The object is freed here if no worker holds a reference at that
        // moment, otherwise by the last worker's unref.
        EXPECT_EQ(ORV_OK, orv_ips_idref_remove(&tab, 7, (orv_uint32_t)round + 1, ORV_IPS_IDREF_TYPE_CMD));
        for (auto &th : pool)
            th.join();
        // Checked only after the joins, as a worker may hold the last count until then.
        ASSERT_EQ(freed, 1) << "round " << round;
    }
}

}  // namespace
