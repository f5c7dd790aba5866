/* Unit creation and the start of operations: the statuses of a creation
 * refused before and after its record is taken, creations completed
 * later, starts queued meanwhile, a stop asked for during creation, a
 * creation ended while its type deregisters, and the controller's
 * ownership of units. */
#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_sizing.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_mgr_unit_create_test {

using orv_test_mgr::knobs;

/* An answer of an asynchronous creation or start. */
struct answer {
    orv_mgr_unit_result_t res = {};
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{99};
    std::atomic<orv_mgr_unit_t *> unit{nullptr};
    static void done(orv_mgr_unit_result_t *r, void *user_data, orv_uint64_t)
    {
        auto *a = static_cast<answer *>(user_data);
        a->unit = r->mgr_unit;
        a->status = r->status;
        a->calls++;
    }
};

class MgrCreate : public orv_test_mgr::module_runtime {
protected:
    /* Starts a creation the test ends with orv_mgr_create_done. */
    orv_mgr_unit_t *create_pending(orv_mgr_id_t id, answer *a)
    {
        knobs.create_answer = ORV_E_IN_PROGRESS;
        EXPECT_EQ(orv_mgr_unit_may_create_mgr(id, 0, nullptr, nullptr, 3, 0, 0, nullptr, a, 0, answer::done, &a->res),
                  ORV_E_IN_PROGRESS);
        knobs.create_answer = ORV_OK;
        std::lock_guard g(knobs.m);
        EXPECT_EQ(knobs.pending.size(), 1u);
        orv_mgr_unit_t *u = knobs.pending.empty() ? nullptr : knobs.pending.back();
        knobs.pending.clear();
        return u;
    }
    static orv_status_t start(orv_mgr_id_t id, answer *a, orv_uint32_t flags = 0)
    {
        return orv_mgr_rpc_start(ORV_FILE_LINE, flags, id, 0, nullptr, nullptr, a, 0, answer::done, &a->res);
    }
    static void end(orv_mgr_unit_t *u) { orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FILE_LINE); }
};

TEST_F(MgrCreate, RefusalsBeforeAnyRecordIsTaken)
{
    /* Checked before the type's registration is looked at. */
    EXPECT_EQ(create(id_of(2, 1), 1, nullptr, 2), 6012u);
    EXPECT_EQ(create(id_of(32, 1), 1), 6034u);
    EXPECT_EQ(create(id_of(2, 1), 1), 6035u);
    register_type(2);
    register_type(11);
    EXPECT_EQ(create(id_of(11, 1), 3), 6047u); /* the controller takes no generation */
    EXPECT_EQ(create(id_of(2, 1), 0), 6047u);  /* a storage manager needs one */
    orv_mgr_unit_t *got = nullptr;
    EXPECT_EQ(orv_mgr_unit_get(id_of(2, 1), &got), 6003u);
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
    EXPECT_EQ(knobs.creates, 0);
    EXPECT_EQ(orv_mgr_controller, nullptr);
}

TEST_F(MgrCreate, AnIdAlreadyHereAnswersByItsState)
{
    register_type(2);
    orv_mgr_unit_t *run = nullptr;
    ASSERT_EQ(create(id_of(2, 1), 1, &run), ORV_OK);
    EXPECT_EQ(create(id_of(2, 1), 1), 6036u);

    answer a;
    orv_mgr_unit_t *creating = create_pending(id_of(2, 2), &a);
    ASSERT_NE(creating, nullptr);
    EXPECT_EQ(create(id_of(2, 2), 1), 8610u);

    orv_mgr_unit_t *held = run;
    orv_mgr_unit_reference_if_live(held); /* kept past its stop, on the stopping ring */
    EXPECT_EQ(stop_and_release(run), ORV_OK);
    EXPECT_EQ(create(id_of(2, 1), 1), 8609u);
    orv_mgr_unit_release(held);
    EXPECT_EQ(create(id_of(2, 1), 1), ORV_OK); /* freed: the id is free again */

    orv_mgr_create_done(creating, ORV_OK);
    EXPECT_TRUE(eventually([&] { return a.calls.load() == 1; }));
    ASSERT_EQ(a.status.load(), ORV_OK);
    EXPECT_EQ(stop_and_release(a.unit), ORV_OK);
    orv_mgr_unit_t *again = nullptr;
    ASSERT_EQ(orv_mgr_unit_get(id_of(2, 1), &again), ORV_OK);
    EXPECT_EQ(stop_and_release(again), ORV_OK);
}

TEST_F(MgrCreate, StartsQueuedDuringCreationAreAnsweredByItsEnd)
{
    register_type(2);
    for (orv_status_t created : {(orv_status_t)ORV_OK, (orv_status_t)5}) {
        answer c, s;
        orv_mgr_unit_t *u = create_pending(id_of(2, 4), &c);
        ASSERT_NE(u, nullptr);
        orv_mgr_unit_t *sync = nullptr;
        EXPECT_EQ(orv_mgr_rpc_start_sync(ORV_FILE_LINE, 0, id_of(2, 4), 0, nullptr, nullptr, &sync), 6039u);
        ASSERT_EQ(start(id_of(2, 4), &s), ORV_E_IN_PROGRESS);
        EXPECT_EQ(s.res.status, 6301u);
        orv_mgr_create_done(u, created);
        ASSERT_EQ(s.calls.load(), 1); /* answered by the creation's end */
        EXPECT_TRUE(eventually([&] { return c.calls.load() == 1; }));
        EXPECT_EQ(c.status.load(), created);
        if (created == ORV_OK) {
            EXPECT_EQ(s.status.load(), ORV_OK);
            ASSERT_EQ(s.unit.load(), u);
            EXPECT_EQ(u->ops_in_flight, 1);
            end(s.unit);
            EXPECT_EQ(stop_and_release(c.unit), ORV_OK);
        } else {
            EXPECT_EQ(s.status.load(), 6003u);
            EXPECT_EQ(s.unit.load(), nullptr);
            EXPECT_EQ(c.unit.load(), nullptr);
        }
        EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u) << created;
    }
}

TEST_F(MgrCreate, StartsOfRunningUnits)
{
    register_type(2);
    answer s;
    EXPECT_EQ(orv_mgr_rpc_start(ORV_FILE_LINE, 0, id_of(2, 1), 0, nullptr, nullptr, &s, 0, nullptr, &s.res), 7u);
    EXPECT_EQ(start(id_of(2, 1), &s, 2), 7u);
    EXPECT_EQ(start(id_of(2, 1), &s), 6003u);
    EXPECT_EQ(orv_mgr_rpc_start(ORV_FILE_LINE, 0, id_of(2, 1), 4, nullptr, nullptr, &s, 0, answer::done, &s.res),
              6034u);
    orv_mgr_unit_t *u = nullptr, *backup = nullptr;
    ASSERT_EQ(create(id_of(2, 1), 1, &u), ORV_OK);
    ASSERT_EQ(create(id_of(2, 2), 1, &backup, ORV_MGR_UNIT_CREATE_BACKUP), ORV_OK);
    EXPECT_EQ(start(id_of(2, 2), &s), 6003u); /* a backup takes no operation */
    orv_opstat_t stats = {};
    orv_timer_cc64_t timer = {};
    orv_mgr_unit_t *got = nullptr;
    ASSERT_EQ(orv_mgr_rpc_start_sync(ORV_FILE_LINE, 0, id_of(2, 1), 0, &stats, &timer, &got), ORV_OK);
    EXPECT_EQ(got, u);
    EXPECT_EQ(stats.started, 1u);
    orv_mgr_rpc_stop(&got, &stats, &timer, nullptr, ORV_TRUE, ORV_FILE_LINE);
    EXPECT_EQ(got, nullptr);
    /* Flag 1: the type's first running unit, whatever the id. */
    ASSERT_EQ(start(id_of(2, 77), &s, ORV_MGR_RPC_START_FIRST_RUNNING), ORV_OK);
    EXPECT_EQ(s.res.mgr_unit, u);
    EXPECT_EQ(s.calls.load(), 0); /* answered at once: no completion */
    end(s.res.mgr_unit);
    EXPECT_EQ(stop_and_release(backup), ORV_OK);
    EXPECT_EQ(stop_and_release(u), ORV_OK);
}

TEST_F(MgrCreate, StopAskedDuringCreationBeginsRightAfterRunOrEndsWithTheFailure)
{
    register_type(2);
    for (orv_status_t created : {(orv_status_t)ORV_OK, (orv_status_t)5}) {
        answer c, s;
        orv_mgr_unit_t *u = create_pending(id_of(2, 5), &c);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(start(id_of(2, 5), &s), ORV_E_IN_PROGRESS);
        static std::atomic<int> stop_calls;
        stop_calls = 0;
        orv_status_t stop_status = 99;
        ASSERT_EQ(orv_mgr_unit_stop(
                      u, nullptr, 0, [](orv_status_t *, void *, orv_uint64_t) { stop_calls++; }, &stop_status),
                  ORV_E_IN_PROGRESS);
        EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_CREATE);
        orv_mgr_create_done(u, created);
        EXPECT_EQ(s.calls.load(), 1);
        /* Stopping by then (6039), or gone with the failed creation (6003). */
        EXPECT_EQ(s.status.load(), created == ORV_OK ? 6039u : 6003u);
        EXPECT_TRUE(eventually([&] { return stop_calls.load() == 1 && c.calls.load() == 1; }));
        EXPECT_EQ(stop_status, ORV_OK);
        EXPECT_EQ(c.status.load(), created);
        if (created == ORV_OK) {
            EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_DESTROY);
            orv_mgr_unit_release(c.unit);
        }
        EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
    }
}

TEST_F(MgrCreate, CreationEndedWhileTheTypeDeregistersFails)
{
    register_type(2);
    answer c;
    orv_mgr_unit_t *u = create_pending(id_of(2, 6), &c);
    ASSERT_NE(u, nullptr);
    std::thread d([] { orv_mgr_ops_deregister(2); });
    for (bool registered = true; registered; std::this_thread::yield()) {
        orv_mgr_ops_lock_here();
        registered = orv_mgr_ops[2].registered != 0;
        orv_mgr_ops_unlock();
    }
    orv_test_log_capture cap;
    orv_mgr_create_done(u, ORV_OK);
    d.join();
    EXPECT_EQ(c.calls.load(), 1); /* a failure is told at once */
    EXPECT_EQ(c.status.load(), 6034u);
    EXPECT_TRUE(cap.syslog_has("mgr: support for manager type 2 is deregistering; aborting create of "));
    EXPECT_EQ(orv_mgr_ops[2].mgr_type, 0u);
}

TEST_F(MgrCreate, OperationsOfActiveUnitsRunOnceTheyAreCreated)
{
    register_type(4, true, true);
    orv_mgr_unit_t *u = nullptr;
    ASSERT_EQ(create(id_of(4, 1), 2, &u), ORV_OK);
    EXPECT_EQ(knobs.reloads.load(), 1);
    EXPECT_TRUE(eventually([] { return knobs.started.load() == 1; }));
    EXPECT_TRUE(eventually([&] {
        orv_mgr_type_lock_here(4);
        bool idle = u->refcnt == 1 && u->ops_in_flight == 0;
        orv_mgr_type_unlock_here(4);
        return idle;
    }));
    orv_mgr_unit_t *backup = nullptr;
    ASSERT_EQ(create(id_of(4, 2), 2, &backup, ORV_MGR_UNIT_CREATE_BACKUP), ORV_OK);
    EXPECT_EQ(knobs.reloads.load(), 1); /* not for a backup */
    EXPECT_EQ(stop_and_release(backup), ORV_OK);
    EXPECT_EQ(stop_and_release(u), ORV_OK);
}

TEST_F(MgrCreate, TheControllerOwnsTheUnitsCreatedAfterIt)
{
    register_type(2);
    register_type(11);
    orv_mgr_unit_t *before = nullptr, *mc = nullptr, *after = nullptr;
    ASSERT_EQ(create(id_of(2, 1), 1, &before), ORV_OK);
    EXPECT_EQ(before->mc_unit, nullptr); /* no controller: unattached */
    ASSERT_EQ(create(id_of(11, 1), 0, &mc), ORV_OK);
    EXPECT_EQ(orv_mgr_controller, mc);
    EXPECT_EQ(mc->mc_unit, nullptr);
    ASSERT_EQ(create(id_of(2, 2), 1, &after), ORV_OK);
    EXPECT_EQ(after->mc_unit, mc);
    EXPECT_EQ(mc->refcnt, 2);
    EXPECT_EQ(stop_and_release(after), ORV_OK);
    EXPECT_EQ(mc->refcnt, 1); /* the freed unit gave its reference back */

    /* A controller that is not running refuses creations. */
    orv_status_t st = 0;
    orv_mgr_unit_reference_if_live(mc);
    ASSERT_EQ(orv_mgr_unit_stop(mc, nullptr, 0, nullptr, &st), ORV_OK);
    orv_test_log_capture cap;
    EXPECT_EQ(create(id_of(2, 3), 1), 6039u);
    EXPECT_TRUE(cap.syslog_has("which does not support unit_create, so failing create of "));
    orv_mgr_unit_release(mc);
    orv_mgr_unit_release(mc);
    EXPECT_EQ(orv_mgr_controller, nullptr);
    EXPECT_EQ(stop_and_release(before), ORV_OK);
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
}

TEST_F(MgrCreate, SizingRecordsAreComputedAndExportedWithTheUnit)
{
    register_type(2);
    orv_rm_realm_log_sizing_info_t log;
    orv_rm_realm_mem_sizing_info_t mem;
    orv_rm_realm_log_sizing_info_set_4g(&log);
    orv_rm_realm_mem_sizing_info_set_standard(&mem);
    orv_mgr_realm_clientmode = 1; /* balanced */
    orv_mgr_unit_result_t res = {};
    ASSERT_EQ(orv_mgr_unit_may_create_mgr(id_of(2, 8), ORV_MGR_UNIT_CREATE_FLAG1, &log, &mem, 1, 0, 0, nullptr,
                                          nullptr, 0, nullptr, &res),
              ORV_OK);
    orv_mgr_realm_clientmode = 0;
    orv_mgr_unit_t *u = res.mgr_unit;
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->flags & ORV_MGR_UNIT_F_CREATE_FLAG1, (orv_uint32_t)ORV_MGR_UNIT_F_CREATE_FLAG1);
    orv_rm_realm_log_sizing_effective_t want;
    orv_log_sizing_compute(&log, ORV_TRUE, 1, &want);
    EXPECT_EQ(memcmp(&u->log_sizing, &want, sizeof(want)), 0);
    EXPECT_STREQ(u->log_sizing_dataset, "mgr.sizing.log.0x0200000000000008(SM)");
    const std::string log_name = u->log_sizing_dataset, mem_name = u->mem_sizing_dataset;
    for (const auto &[name, size] : {std::pair{log_name, 128u}, std::pair{mem_name, 736u}}) {
        void *otw = nullptr;
        orv_rpc_arrdim_t n = 0;
        ASSERT_EQ(orv_debug_data_read(0, name.c_str(), &otw, &n), ORV_OK) << name;
        EXPECT_EQ(n, size);
        orv_free(otw, n, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    EXPECT_EQ(stop_and_release(u), ORV_OK);
    void *otw = nullptr;
    orv_rpc_arrdim_t n = 0;
    EXPECT_EQ(orv_debug_data_read(0, log_name.c_str(), &otw, &n), 8u); /* gone with the unit */
}

} // namespace orv_mgr_unit_create_test
