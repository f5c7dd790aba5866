/* Manager units: lookups by id (and past the stopping ring), the liveness
 * rule, operations begun on a unit, state changes and the state record. */
#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "tests/mgr/common/orv_mgr_test_runtime.h"
#include "tests/support/orv_test_log.h"

namespace {

using MgrUnit = orv_mgr_test_runtime;

TEST_F(MgrUnit, LookupsFindHashedUnitsOnly)
{
    // One unit for each place a lookup can search: u goes into the table, gone only onto the
    // stopping ring.
    orv_mgr_unit_t u = {}, gone = {};
    orv_mgr_unit_t *got = nullptr;
    /* A type byte of 32 or more is refused before any lock is needed. */
    EXPECT_EQ(orv_mgr_unit_get(id_of(32, 1), &got), 6003u);
    // 0xff is the largest type byte, so both ends of the refused range, 32 to 255, are tried.
    EXPECT_EQ(orv_mgr_unit_get(id_of(0xff, 1), &got), 6003u);

    add(&u, id_of(2, 7), ORV_MGR_UNIT_STATE_RUN);
    u.refcnt = 0; /* a running unit nobody holds stays found */
    ASSERT_EQ(orv_mgr_unit_get(id_of(2, 7), &got), ORV_OK);
    EXPECT_EQ(got, &u);
    EXPECT_EQ(u.refcnt, 1);
    EXPECT_EQ(orv_mgr_unit_get(id_of(2, 8), &got), 6003u);
    EXPECT_TRUE(orv_mgr_unit_is_local_active(id_of(2, 7)));
    // The backup flag alone turns the answer to false, though the unit is still in RUN and in the
    // table. A type out of range, such as 40, is answered with false as well.
    u.flags |= ORV_MGR_UNIT_F_BACKUP;
    EXPECT_FALSE(orv_mgr_unit_is_local_active(id_of(2, 7)));
    EXPECT_FALSE(orv_mgr_unit_is_local_active(id_of(40, 7)));

    /* A unit gone from the table but still stopping answers 8609. */
    gone.mgr_id = id_of(2, 9);
    // The ring add is made under the lock of type 2, the type in the id being added, and the lock
    // is released before the lookups start.
    orv_mgr_type_lock_here(2);
    orv_mgr_unit_stopping_ring_add(&gone);
    orv_mgr_type_unlock_here(2);
    // The same id gets two answers: 8609 from the lookup that also searches the ring, 6003 from
    // the plain one. Id 10 is in neither place, so even the wider lookup answers 6003.
    EXPECT_EQ(orv_mgr_unit_get_or_stopping(id_of(2, 9), &got), 8609u);
    EXPECT_EQ(orv_mgr_unit_get(id_of(2, 9), &got), 6003u);
    EXPECT_EQ(orv_mgr_unit_get_or_stopping(id_of(2, 10), &got), 6003u);
    // Both units live in this stack frame, so they are dropped before it ends.
    drop(&gone);
    drop(&u);
}

TEST_F(MgrUnit, LivenessFollowsStateAndPendingStop)
{
    // Only its address is used, to make stop_op non-null; none of its fields is filled in.
    static orv_mgr_unit_op_t pending_stop_op;
    // A pending stop turns the live states CREATE and RUN into 8609, the same answer as STOP
    // itself. DESTROY, CREATE_FAIL and BOGUS give 6039.
    struct {
        orv_mgr_unit_state_t state;
        bool stop_op;
        orv_status_t want;
    } cases[] = {
        {ORV_MGR_UNIT_STATE_CREATE, false, 0},      {ORV_MGR_UNIT_STATE_RUN, false, 0},
        {ORV_MGR_UNIT_STATE_RUN, true, 8609},       {ORV_MGR_UNIT_STATE_CREATE, true, 8609},
        {ORV_MGR_UNIT_STATE_STOP, false, 8609},     {ORV_MGR_UNIT_STATE_DESTROY, false, 6039},
        {ORV_MGR_UNIT_STATE_CREATE_FAIL, false, 6039}, {ORV_MGR_UNIT_STATE_BOGUS, false, 6039},
    };
    for (const auto &c : cases) {
        orv_mgr_unit_t u = {};
        u.mgr_id = id_of(2, 1);
        u.state = c.state;
        // Starting from one reference shows both results: a live unit ends at 2, a refused one
        // stays at 1.
        u.refcnt = 1;
        u.stop_op = c.stop_op ? &pending_stop_op : nullptr;
        EXPECT_EQ(orv_mgr_unit_check_live(&u), c.want) << c.state;
        EXPECT_EQ(orv_mgr_unit_reference_if_live(&u), c.want) << c.state;
        EXPECT_EQ(u.refcnt, c.want == ORV_OK ? 2 : 1) << c.state;
    }
    EXPECT_EQ(orv_mgr_unit_check_live_nolock(nullptr), 6065u);
}

TEST_F(MgrUnit, OperationsBeginOnLiveUnits)
{
    orv_mgr_unit_t u = {};
    u.mgr_id = id_of(2, 1);
    u.refcnt = 1;
    orv_opstat_t stats = {};
    orv_timer_cc64_t timer = {};
    // A unit still being created accepts a plain begin, which takes one operation and one
    // reference. The stopping form refuses the same state.
    u.state = ORV_MGR_UNIT_STATE_CREATE;
    EXPECT_EQ(orv_mgr_unit_begin_op(&u, &stats, &timer), ORV_OK);
    EXPECT_EQ(u.ops_in_flight, 1);
    EXPECT_EQ(u.refcnt, 2);
    EXPECT_EQ(stats.started, 1u);
    EXPECT_EQ(orv_mgr_unit_begin_op_stopping(&u, nullptr, nullptr), 6039u); /* not yet running */

    /* While stopping, only an operation that joins one in flight may begin. */
    u.state = ORV_MGR_UNIT_STATE_STOP;
    EXPECT_EQ(orv_mgr_unit_begin_op(&u, nullptr, nullptr), 6039u);
    EXPECT_EQ(orv_mgr_unit_begin_op_stopping(&u, nullptr, nullptr), ORV_OK);
    // The two successful begins left the count at 2. Setting it to 0 by hand leaves no operation
    // to join, so the call accepted a moment ago is now refused.
    u.ops_in_flight = 0;
    EXPECT_EQ(orv_mgr_unit_begin_op_stopping(&u, nullptr, nullptr), 6039u);

    u.state = ORV_MGR_UNIT_STATE_RUN;
    // This assignment replaces all flags. With the backup flag set, RUN is not enough for either
    // form of begin.
    u.flags = ORV_MGR_UNIT_F_BACKUP;
    EXPECT_EQ(orv_mgr_unit_begin_op(&u, nullptr, nullptr), 6039u);
    EXPECT_EQ(orv_mgr_unit_begin_op_stopping(&u, nullptr, nullptr), 6039u);
    EXPECT_EQ(orv_mgr_unit_begin_op(nullptr, nullptr, nullptr), 6065u);
}

TEST_F(MgrUnit, StateRecordWithoutController)
{
    orv_mgr_unit_t u = {};
    u.mgr_id = id_of(4, 3);
    u.state = ORV_MGR_UNIT_STATE_RUN;
    u.generation = 12;
    u.flags = ORV_MGR_UNIT_F_HASHED | ORV_MGR_UNIT_F_CREATE_FLAG1;
    u.start_time = {100, 5};
    u.local_log_state = ORV_MGR_LOG_STATE_BACKUP_DISABLED;
    u.datastate = 3;
    orv_mgr_state_t s;
    // The record is filled with a pattern first, so the zeros expected for the absent controller
    // must have been written by the fill.
    memset(&s, 0xa5, sizeof(s));
    orv_mgr_unit_state_fill(&u, &s);
    EXPECT_EQ(s.mgr_id, u.mgr_id);
    EXPECT_EQ(s.unit_state, (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_RUN);
    EXPECT_EQ(s.mc_id, 0u);
    EXPECT_EQ(s.mc_start_time.ts_sec, 0u);
    EXPECT_EQ(s.mc_start_time.ts_nsec, 0u);
    // The two flags set above come out together as 0x12.
    EXPECT_EQ(s.internal_flags, 0x12u);
    EXPECT_EQ(s.rm_log_state, 1u);
    EXPECT_EQ(s.generation, 12u);
    EXPECT_EQ(s.datastate, 3u);

    orv_mgr_unit_t mc = {};
    mc.mgr_id = id_of(11, 1);
    mc.start_time = {7, 8};
    // Once a controller is linked, the same record takes its id and start time from that unit
    // instead of zeros.
    u.mc_unit = &mc;
    orv_mgr_unit_state_fill(&u, &s);
    EXPECT_EQ(s.mc_id, mc.mgr_id);
    EXPECT_EQ(s.mc_start_time.ts_sec, 7u);
}

TEST_F(MgrUnit, StateChangesAreLogged)
{
    orv_mgr_unit_t u = {};
    u.mgr_id = id_of(2, 1);
    u.state = ORV_MGR_UNIT_STATE_CREATE;
    orv_test_log_capture cap;
    orv_mgr_unit_set_state(&u, ORV_MGR_UNIT_STATE_RUN, 42);
    EXPECT_EQ(u.state, (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_RUN);
    bool seen = false;
    // The message gives each state as number and name, and the 42 passed to the setter is the line
    // it reports.
    for (const auto &e : cap.entries())
        seen |= e.text.find("old=1(CREATE) new=2(RUN) at line 42") != std::string::npos;
    EXPECT_TRUE(seen);
    orv_mgr_unit_set_datastate(&u, 9);
    EXPECT_EQ(orv_mgr_unit_get_datastate(&u), 9u);
}

} // namespace

namespace {

TEST_F(MgrUnit, ControllerIsFoundOnlyWhileLive)
{
    orv_mgr_unit_t *got = nullptr;
    // No controller is set yet, which has its own status, 8603, apart from those for one that is
    // going away.
    EXPECT_EQ(orv_mgr_controller_get(ORV_FILE_LINE, ORV_TRUE, &got), 8603u);
    orv_mgr_unit_t mc = {};
    mc.mgr_id = id_of(11, 1);
    mc.refcnt = 1;
    mc.state = ORV_MGR_UNIT_STATE_RUN;
    // The global points at a unit on this stack, so it must be null again before the test returns.
    orv_mgr_controller = &mc;
    ASSERT_EQ(orv_mgr_controller_get(ORV_FILE_LINE, ORV_TRUE, &got), ORV_OK);
    EXPECT_EQ(got, &mc);
    // A successful get takes a reference and also begins an operation: 1 becomes 2, and 0 becomes
    // 1.
    EXPECT_EQ(mc.refcnt, 2);
    EXPECT_EQ(mc.ops_in_flight, 1);
    mc.state = ORV_MGR_UNIT_STATE_STOP;
    // The operation still in flight does not help: a controller in STOP is refused, here with
    // 8609.
    EXPECT_EQ(orv_mgr_controller_get(ORV_FILE_LINE, ORV_FALSE, &got), 8609u);
    mc.state = ORV_MGR_UNIT_STATE_DESTROY;
    EXPECT_EQ(orv_mgr_controller_get(ORV_FILE_LINE, ORV_FALSE, &got), 6039u);
    // Still 2 after the two refusals, so a failed get leaves no reference to give back.
    EXPECT_EQ(mc.refcnt, 2);
    orv_mgr_controller = nullptr;
}

TEST_F(MgrUnit, LastCommandSerialOnlyGrows)
{
    orv_uint32_t hi, lo;
    orv_mgr_unit_get_last_cmd_serial(&hi, &lo);
    // The serial is kept outside the test and may already have been raised. Building on the
    // current high word makes the first set a real increase.
    const orv_uint32_t base = hi + 1;
    orv_mgr_unit_set_last_cmd_serial(base, 5);
    orv_mgr_unit_set_last_cmd_serial(base, 3);      /* lower: ignored */
    orv_mgr_unit_set_last_cmd_serial(base - 1, 99); /* lower high word: ignored */
    orv_mgr_unit_get_last_cmd_serial(&hi, &lo);
    EXPECT_EQ(hi, base);
    EXPECT_EQ(lo, 5u);
    // The high word decides first: (base + 1, 0) replaces (base, 5) although its low word is
    // smaller.
    orv_mgr_unit_set_last_cmd_serial(base + 1, 0);
    orv_mgr_unit_get_last_cmd_serial(&hi, &lo);
    EXPECT_EQ(hi, base + 1);
    EXPECT_EQ(lo, 0u);

    int called = 0;
    orv_mgr_unit_set_heartbeat_failure_handler([](void *arg) { ++*(int *)arg; }, &called);
    orv_mgr_heartbeat_failure_proc_t proc;
    void *arg;
    orv_mgr_unit_heartbeat_failure_handler_get(&proc, &arg);
    ASSERT_NE(proc, nullptr);
    // The getter hands back the procedure and its argument without running them, so this call
    // accounts for the one count expected.
    proc(arg);
    EXPECT_EQ(called, 1);
    // The handler's argument is the address of a local, so the pair is cleared before the test
    // ends.
    orv_mgr_unit_set_heartbeat_failure_handler(nullptr, nullptr);
}

} // namespace
