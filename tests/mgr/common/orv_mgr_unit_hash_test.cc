/* The per-type unit tables and the type locks: slots, chain and cache of a
 * one-bucket type, walks that stop early, the lock order of two types,
 * and the shutdown check of a unit left in its table. */
#include <gtest/gtest.h>

#include <vector>

#include "tests/mgr/common/orv_mgr_test_runtime.h"
#include "tests/support/orv_test_log.h"

namespace {

constexpr orv_mgr_type_t kOneBucket = 5;

class MgrUnitHash : public orv_mgr_test_runtime {
protected:
    orv_mgr_unit_t units[4] = {};

    void SetUp() override
    {
        orv_mgr_test_runtime::SetUp();
        for (int i = 0; i < 4; i++)
            units[i].mgr_id = id_of(kOneBucket, 100 + i);
    }
    static std::vector<orv_mgr_unit_t *> walk(orv_mgr_type_t type)
    {
        std::vector<orv_mgr_unit_t *> seen;
        orv_mgr_unit_hash_walk(
            type,
            [](orv_mgr_type_t, orv_mgr_unit_t *u, void *arg) {
                static_cast<std::vector<orv_mgr_unit_t *> *>(arg)->push_back(u);
                return 0;
            },
            &seen);
        return seen;
    }
    void clear_all()
    {
        orv_mgr_type_lock_here(kOneBucket);
        for (auto &u : units)
            if (u.flags & ORV_MGR_UNIT_F_HASHED)
                orv_mgr_unit_hash_remove(&u);
        orv_mgr_type_unlock_here(kOneBucket);
    }
};

TEST_F(MgrUnitHash, BucketCountsFollowTheType)
{
    for (orv_mgr_type_t t = 0; t < ORV_MGR_TYPE_COUNT; t++) {
        bool big = t == 2 || t == 4 || t == 8 || t == 25 || t == 30;
        EXPECT_EQ(orv_mgr_unit_hash_tables[t]->n_buckets, big ? 13u : 1u) << t;
    }
}

TEST_F(MgrUnitHash, ChainRefillsAFreedSlot)
{
    orv_mgr_type_lock_here(kOneBucket);
    for (auto &u : units)
        orv_mgr_unit_hash_insert(&u);
    orv_mgr_unit_hash_bucket_t *b = &orv_mgr_unit_hash_tables[kOneBucket]->buckets[0];
    EXPECT_EQ(b->slots[0].unit, &units[0]);
    EXPECT_EQ(b->slots[2].unit, &units[2]);
    EXPECT_EQ(b->chain, &units[3]);

    orv_mgr_unit_hash_remove(&units[0]);
    EXPECT_EQ(b->slots[0].unit, &units[3]);
    EXPECT_EQ(b->chain, nullptr);
    EXPECT_FALSE(units[0].flags & ORV_MGR_UNIT_F_HASHED);
    EXPECT_EQ(walk(kOneBucket), (std::vector<orv_mgr_unit_t *>{&units[3], &units[1], &units[2]}));
    EXPECT_EQ(orv_mgr_unit_hash_find(units[0].mgr_id), nullptr);
    orv_mgr_type_unlock_here(kOneBucket);
    clear_all();
}

TEST_F(MgrUnitHash, RemovingTheFirstOfTwoKeepsTheSecondInPlace)
{
    orv_mgr_type_lock_here(kOneBucket);
    orv_mgr_unit_hash_insert(&units[0]);
    orv_mgr_unit_hash_insert(&units[1]);
    orv_mgr_unit_hash_remove(&units[0]);
    orv_mgr_unit_hash_bucket_t *b = &orv_mgr_unit_hash_tables[kOneBucket]->buckets[0];
    EXPECT_EQ(b->slots[1].unit, &units[1]);
    EXPECT_EQ(orv_mgr_unit_hash_find(units[1].mgr_id), &units[1]);
    EXPECT_EQ(walk(kOneBucket), (std::vector<orv_mgr_unit_t *>{&units[1]}));
    orv_mgr_type_unlock_here(kOneBucket);
    clear_all();
}

TEST_F(MgrUnitHash, ChainLookupIsCachedUntilRemoved)
{
    orv_mgr_type_lock_here(kOneBucket);
    for (auto &u : units)
        orv_mgr_unit_hash_insert(&u);
    orv_mgr_unit_hash_bucket_t *b = &orv_mgr_unit_hash_tables[kOneBucket]->buckets[0];
    EXPECT_EQ(orv_mgr_unit_hash_find(units[3].mgr_id), &units[3]);
    EXPECT_EQ(b->cache.unit, &units[3]);
    orv_mgr_unit_hash_remove(&units[3]);
    EXPECT_EQ(b->cache.unit, nullptr);
    EXPECT_EQ(b->cache.mgr_id, 0u);
    EXPECT_EQ(orv_mgr_unit_hash_find(units[3].mgr_id), nullptr);
    /* Ids of no valid type find nothing. */
    EXPECT_EQ(orv_mgr_unit_hash_find(id_of(0, 100)), nullptr);
    EXPECT_EQ(orv_mgr_unit_hash_find(id_of(32, 100)), nullptr);
    orv_mgr_type_unlock_here(kOneBucket);
    clear_all();
}

TEST_F(MgrUnitHash, WalkEndsAtTheFirstNonZeroAnswer)
{
    orv_mgr_type_lock_here(kOneBucket);
    for (auto &u : units)
        orv_mgr_unit_hash_insert(&u);
    units[2].state = ORV_MGR_UNIT_STATE_RUN;
    units[3].state = ORV_MGR_UNIT_STATE_RUN;
    int calls = 0;
    EXPECT_EQ(orv_mgr_unit_hash_walk(
                  kOneBucket,
                  [](orv_mgr_type_t, orv_mgr_unit_t *u, void *arg) {
                      ++*(int *)arg;
                      return u->state == ORV_MGR_UNIT_STATE_RUN ? 7 : 0;
                  },
                  &calls),
              7);
    EXPECT_EQ(calls, 3);
    units[2].flags |= ORV_MGR_UNIT_F_BACKUP;
    EXPECT_EQ(orv_mgr_unit_hash_first_running(kOneBucket), &units[3]);
    orv_mgr_type_unlock_here(kOneBucket);
    clear_all();
}

std::vector<orv_mgr_type_t> taken;

TEST_F(MgrUnitHash, TwoTypesAreLockedLowerFirst)
{
    taken.clear();
    orv_mgr_type_lock_observer = [](orv_mgr_type_t t) { taken.push_back(t); };
    orv_mgr_type_lock2(11, 4);
    orv_mgr_type_unlock2(11, 4);
    orv_mgr_type_lock2(6, 6);
    orv_mgr_type_unlock2(6, 6);
    orv_mgr_type_lock_observer = nullptr;
    EXPECT_EQ(taken, (std::vector<orv_mgr_type_t>{4, 11, 6}));
}

TEST_F(MgrUnitHash, RunningUnitsAreNamedAtDeregistration)
{
    units[1].state = ORV_MGR_UNIT_STATE_RUN;
    orv_mgr_type_lock_here(kOneBucket);
    orv_mgr_unit_hash_insert(&units[0]);
    orv_mgr_unit_hash_insert(&units[1]);
    orv_mgr_type_unlock_here(kOneBucket);
    orv_test_log_capture cap;
    orv_mgr_unit_hash_warn_running(kOneBucket);
    int lines = 0;
    for (const auto &e : cap.syslog())
        if (e.text.find("mgr: deregistering manager type 5, manager ") == 0 &&
            e.text.find("still in state 2(RUN)") != std::string::npos)
            lines++;
    EXPECT_EQ(lines, 1);
    clear_all();
}

using MgrUnitHashDeathTest = MgrUnitHash;

TEST_F(MgrUnitHashDeathTest, AUnitLeftAtShutdownPanics)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_test_log_capture log(true);
            orv_mgr_type_lock_here(kOneBucket);
            orv_mgr_unit_hash_insert(&units[0]);
            orv_mgr_type_unlock_here(kOneBucket);
            orv_mgr_unit_hash_shutdown(nullptr);
        },
        "one or more virtual managers outstanding at shutdown");
}

} // namespace
