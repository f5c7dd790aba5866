/* The manager-type registry: registration and lookup statuses, the unit
 * count rule per type, activation by the first creator (raced by a
 * second), a failed activation that sticks until its units are freed, the
 * type's list fired by the last unit, deregistration waiting, and the
 * wait for every type to go inactive. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/mgr/common/orv_mgr_test_runtime.h"
#include "tests/support/orv_test_log.h"

namespace {

// The tests play the unit layer through two helpers: create() counts a unit and activates its type
// if needed, and freed() gives counts back. A refused or failed create() is counted too, so each
// one needs its own freed(). These atomics steer and observe test_init, the activation procedure
// the tests register: it reports that it was entered, waits for its release, then returns the
// chosen answer. After a success, list_fired goes up when the type's list runs.
std::atomic<int> init_calls;
std::atomic<int> list_fired;
std::atomic<orv_status_t> init_answer;
std::atomic<bool> init_release;
std::atomic<bool> init_entered;

orv_status_t test_init(orv_mgr_type_t, const orv_rm_realm_log_sizing_info_t *, const orv_rm_realm_mem_sizing_info_t *,
                       orv_shutdown_list_t *sl)
{
    init_calls++;
    init_entered = true;
    while (!init_release)
        std::this_thread::yield();
    // Read after the wait, so the answer in force at the release is the one that counts. Only a
    // success puts an entry on the list; a failed activation never adds to list_fired.
    orv_status_t st = init_answer;
    if (st == ORV_OK)
        orv_shutdown_proc(sl, nullptr, [](void *) { list_fired++; }, nullptr);
    return st;
}

class MgrOps : public orv_mgr_test_runtime {
protected:
    orv_mgr_type_ops_t ops = {};

    void SetUp() override
    {
        orv_mgr_test_runtime::SetUp();
        init_calls = 0;
        list_fired = 0;
        init_answer = ORV_OK;
        // Released by default, so that test_init returns at once; a test that wants to hold an
        // activation clears it first.
        init_release = true;
        init_entered = false;
        ops.mgr_op_init = test_init;
    }
    void TearDown() override
    {
        // Types run from 1 to 31, and mgr_type 0 marks a free entry. Deregistration waits for the
        // type's units, so a test that leaves one counted would hang here.
        for (orv_mgr_type_t t = 1; t < 32; t++)
            if (orv_mgr_ops[t].mgr_type != 0)
                orv_mgr_ops_deregister(t);
        orv_mgr_test_runtime::TearDown();
    }
    static orv_status_t create(orv_mgr_type_t type, orv_bool_t backup = ORV_FALSE)
    {
        // The count and the activation are entered with the registry lock held. The id has the
        // type in its top byte, for type 2 0x0200000000000001; it is the same for every unit of a
        // type, as only counts matter here.
        orv_mgr_ops_lock_here();
        orv_status_t st =
            orv_mgr_ops_count_and_activate(&orv_mgr_ops[type], (orv_mgr_id_t)type << 56 | 1, backup, nullptr, nullptr);
        orv_mgr_ops_unlock();
        return st;
    }
    /* A registry field read as its writers write it. */
    template <typename F> static orv_uint32_t under_ops_lock(F read)
    {
        orv_mgr_ops_lock_here();
        orv_uint32_t v = read();
        orv_mgr_ops_unlock();
        return v;
    }
    static void freed(orv_mgr_type_t type, int n = 1)
    {
        // Called without the registry lock. The decrement that reaches zero runs the type's list
        // and sets its status back to 8801.
        while (n-- > 0)
            orv_mgr_ops_dec_mgr_cnt(type);
    }
};

TEST_F(MgrOps, RegistrationAndLookupStatuses)
{
    // 0 and 32 are the values just outside the valid range of 1 to 31.
    EXPECT_EQ(orv_mgr_ops_register(0, &ops), 6034u);
    EXPECT_EQ(orv_mgr_ops_register(32, &ops), 6034u);
    ASSERT_EQ(orv_mgr_ops_register(2, &ops), ORV_OK);
    EXPECT_EQ(orv_mgr_ops_register(2, &ops), 6033u);
    // Starts as a non-null marker, so the check below proves that a failed lookup clears the
    // output.
    orv_mgr_ops_t *got = (orv_mgr_ops_t *)1;
    EXPECT_EQ(orv_mgr_ops_get(32, &got), 6034u);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(orv_mgr_ops_get(3, &got), 6035u);
    ASSERT_EQ(orv_mgr_ops_get(2, &got), ORV_OK);
    EXPECT_EQ(got, &orv_mgr_ops[2]);
    EXPECT_EQ(got->mgr_ops_refcnt, 1u);
    EXPECT_EQ(got->init_status, 8801u);
    orv_mgr_ops_release(got);
}

TEST_F(MgrOps, UnitCountsFollowTheType)
{
    for (orv_mgr_type_t t : {1, 2, 6, 8})
        ASSERT_EQ(orv_mgr_ops_register(t, &ops), ORV_OK);
    EXPECT_EQ(create(1), ORV_OK);
    // Type 1 may have one unit that is not a backup, and type 8 two; type 2 shows no limit at 20.
    EXPECT_EQ(create(1), 6040u);
    EXPECT_EQ(create(1, ORV_TRUE), ORV_OK); /* backups are counted, not limited */
    EXPECT_EQ(create(8), ORV_OK);
    EXPECT_EQ(create(8), ORV_OK);
    EXPECT_EQ(create(8), 6040u);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(create(2), ORV_OK);
    orv_test_log_capture cap;
    EXPECT_EQ(create(6), 6041u);
    EXPECT_TRUE(cap.syslog_has("mgr: unknown or unsupported manager type 6 in orv_mgr_unit_may_create_mgr()"));
    EXPECT_EQ(init_calls, 3); /* one activation per type that may run */
    // Three, although one of the creates was refused with 6040: that one was counted as well.
    freed(1, 3);
    freed(8, 3);
    freed(2, 20);
    freed(6);
    EXPECT_EQ(list_fired, 3);
    for (orv_mgr_type_t t : {1, 2, 6, 8})
        EXPECT_EQ(orv_mgr_ops[t].init_status, 8801u) << t;
}

TEST_F(MgrOps, SecondCreatorWaitsForTheFirstsActivation)
{
    ASSERT_EQ(orv_mgr_ops_register(4, &ops), ORV_OK);
    // Both outcomes are tried: the waiting creator must get the first one's answer, whether
    // success or 5.
    for (orv_status_t answer : {ORV_OK, (orv_status_t)5}) {
        init_answer = answer;
        init_release = false;
        init_entered = false;
        std::atomic<orv_status_t> first{99};
        std::thread a([&] { first = create(4); });
        // Thread b starts only once a is inside test_init, so it is certain which of them
        // activates.
        while (!init_entered)
            std::this_thread::yield();
        std::atomic<orv_status_t> second{99};
        std::thread b([&] { second = create(4); });
        /* b is counted and then waits while the activation runs. */
        while (under_ops_lock([] { return orv_mgr_ops[4].mgr_cnt; }) < 2)
            std::this_thread::yield();
        EXPECT_EQ(second.load(), 99u);
        init_release = true;
        a.join();
        b.join();
        EXPECT_EQ(first.load(), answer);
        EXPECT_EQ(second.load(), answer);
        EXPECT_EQ(init_calls, 1);
        // Dropping both counts makes the type inactive, so the next round activates it afresh.
        freed(4, 2);
        init_calls = 0;
    }
}

TEST_F(MgrOps, FailedActivationSticksUntilItsUnitsAreFreed)
{
    ASSERT_EQ(orv_mgr_ops_register(2, &ops), ORV_OK);
    init_answer = 5;
    EXPECT_EQ(create(2), 5u);
    init_answer = ORV_OK;
    // Still 5 although test_init would now succeed: the stored result is returned without calling
    // it.
    EXPECT_EQ(create(2), 5u);
    EXPECT_EQ(init_calls, 1);
    freed(2, 2);
    EXPECT_EQ(orv_mgr_ops[2].init_status, 8801u);
    EXPECT_EQ(create(2), ORV_OK);
    EXPECT_EQ(init_calls, 2);
    freed(2);
    // One, from the second activation; the failed one had put nothing on the list.
    EXPECT_EQ(list_fired, 1);

    /* A type without an initialisation cannot be activated. */
    orv_mgr_type_ops_t bare = {};
    ASSERT_EQ(orv_mgr_ops_register(4, &bare), ORV_OK);
    EXPECT_EQ(create(4), 6037u);
    freed(4);
}

TEST_F(MgrOps, DeregistrationWaitsForTheLastUnit)
{
    ASSERT_EQ(orv_mgr_ops_register(2, &ops), ORV_OK);
    ASSERT_EQ(create(2), ORV_OK);
    orv_test_log_capture cap;
    std::atomic<bool> done{false};
    std::thread d([&] {
        orv_mgr_ops_deregister(2);
        done = true;
    });
    orv_mgr_ops_t *got = nullptr;
    // Until this flag is cleared, the lookup below could still succeed.
    while (under_ops_lock([] { return orv_mgr_ops[2].registered; }))
        std::this_thread::yield();
    EXPECT_EQ(orv_mgr_ops_get(2, &got), 6035u);
    EXPECT_EQ(create(2), 6034u); /* counted, refused while deregistering */
    EXPECT_FALSE(done);
    // One count for the running unit and one for the refused create; the deregistration ends when
    // both are gone.
    freed(2, 2);
    d.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(orv_mgr_ops[2].mgr_type, 0u);
    EXPECT_EQ(list_fired, 1);
    int waiting = 0;
    for (const auto &e : cap.syslog())
        if (e.text.find("mgr: waiting for 1 managers to exit before unloading support for mgr type 2 at ") == 0)
            waiting++;
    EXPECT_EQ(waiting, 1);
}

/* The front end's wait before it lets go of the unit layer: bounded while
 * a unit lives, over once the last unit's release has run its type's
 * list, on whichever thread that came. */
TEST_F(MgrOps, TheWaitForEveryTypeToGoInactiveEndsWithTheLastUnitsList)
{
    ASSERT_EQ(orv_mgr_ops_register(2, &ops), ORV_OK);
    ASSERT_EQ(create(2), ORV_OK);
    {
        orv_test_log_capture cap;
        // A limit of 0 makes this a plain check that returns at once while a unit lives.
        EXPECT_EQ(ORV_E_TIMED_OUT, orv_mgr_ops_wait_all_inactive(0));
        EXPECT_TRUE(cap.syslog_has("mgr: 1 managers (type 2) still not freed after 0 s"));
    }
    std::atomic<orv_status_t> waited{99};
    std::atomic<int> fired_at_end{-1};
    std::thread w([&] {
        waited = orv_mgr_ops_wait_all_inactive(60);
        // Sampled by the waiting thread right after its wait returns. A 0 here would mean that the
        // wait ended on the count alone, before the list had run.
        fired_at_end = list_fired.load();
    });
    std::thread last([] { freed(2); });
    last.join();
    w.join();
    EXPECT_EQ(ORV_OK, waited.load());
    EXPECT_EQ(1, fired_at_end.load()) << "the wait ended before the type's list had run";
    EXPECT_EQ(ORV_OK, orv_mgr_ops_wait_all_inactive(0));
}

} // namespace
