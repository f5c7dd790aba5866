/* Operations in flight, the stop of a unit and its teardown: the order of
 * the five lists, a stop that waits for the last operation, a second stop,
 * an empty list's trace event, what the last reference does in RUN
 * and in DESTROY, and a stop whose done procedure drops the caller's
 * reference. */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_trace.h"
#include "mgr/common/orv_mgr_trace.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

/* The order in which the lists' entries ran. */
std::mutex fired_m;
std::vector<std::string> fired;
void note(const char *what)
{
    std::lock_guard<std::mutex> g(fired_m);
    fired.push_back(what);
}
std::vector<std::string> fired_so_far()
{
    std::lock_guard<std::mutex> g(fired_m);
    return fired;
}

class MgrStop : public orv_test_mgr::module_runtime {
protected:
    orv_mgr_unit_t *u = nullptr;

    void SetUp() override
    {
        module_runtime::SetUp();
        fired.clear();
        register_type(2);
        ASSERT_EQ(create(id_of(2, 1), 9, &u), ORV_OK);
    }
    /* One entry on each list, naming the list when it runs. */
    void add_entries(bool pre = true)
    {
        if (pre)
            orv_shutdown_proc(u->pre_stop_list, nullptr, [](void *) { note("pre_stop"); }, nullptr);
        orv_shutdown_proc(u->stop_list, nullptr, [](void *) { note("stop"); }, nullptr);
        orv_shutdown_proc(u->post_stop_list, nullptr, [](void *) { note("post_stop"); }, nullptr);
        orv_shutdown_proc(u->shutdown_list, nullptr, [](void *) { note("shutdown"); }, nullptr);
        orv_shutdown_proc(u->finalize_list, nullptr, [](void *) { note("finalize"); }, nullptr);
    }
    static orv_status_t begin(orv_mgr_unit_t *unit)
    {
        return orv_mgr_rpc_start_on_mgr_unit(unit, nullptr, nullptr, ORV_FILE_LINE);
    }
    static void end(orv_mgr_unit_t *unit)
    {
        orv_mgr_unit_t *p = unit;
        orv_mgr_rpc_stop(&p, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FILE_LINE);
    }
};

TEST_F(MgrStop, IdleUnitFiresItsListsInOrderAndIsFreedByItsLastReference)
{
    add_entries();
    orv_status_t status = 99;
    ASSERT_EQ(orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status), ORV_OK);
    EXPECT_EQ(status, ORV_OK);
    EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_DESTROY);
    EXPECT_EQ(fired_so_far(), (std::vector<std::string>{"pre_stop", "stop", "post_stop"}));
    orv_mgr_unit_t *got = nullptr;
    EXPECT_EQ(orv_mgr_unit_get_or_stopping(id_of(2, 1), &got), 8609u); /* off the table, on the ring */
    EXPECT_EQ(orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status), 6039u);
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 1u);

    orv_mgr_unit_t *record = u;
    orv_mgr_unit_release(u);
    EXPECT_EQ(fired_so_far(), (std::vector<std::string>{"pre_stop", "stop", "post_stop", "shutdown", "finalize"}));
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
    /* The record went back to the freelist, marked: read it as the next
     * get hands it out, not through the pointer given back. */
    auto *again = static_cast<orv_mgr_unit_t *>(orv_freelist_get(orv_mgr_unit_freelist));
    ASSERT_EQ(again, record);
    EXPECT_EQ(again->state, (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_FREE);
    EXPECT_EQ(again->freed_id, id_of(2, 1));
    EXPECT_EQ(again->freed_generation, 9u);
    orv_freelist_put(orv_mgr_unit_freelist, again);
    EXPECT_EQ(orv_mgr_unit_get_or_stopping(id_of(2, 1), &got), 6003u);
}

TEST_F(MgrStop, StopWaitsForTheLastOperationInFlight)
{
    add_entries();
    ASSERT_EQ(begin(u), ORV_OK);
    ASSERT_EQ(begin(u), ORV_OK);
    std::atomic<int> done_calls{0};
    std::atomic<orv_status_t> done_status{99};
    static std::atomic<int> *calls;
    static std::atomic<orv_status_t> *answer;
    calls = &done_calls;
    answer = &done_status;
    orv_status_t status = 99;
    ASSERT_EQ(orv_mgr_unit_stop(
                  u, nullptr, 0,
                  [](orv_status_t *st, void *, orv_uint64_t) {
                      *answer = *st;
                      (*calls)++;
                  },
                  &status),
              ORV_E_IN_PROGRESS);
    EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_STOP);
    EXPECT_EQ(fired_so_far(), (std::vector<std::string>{"pre_stop"}));
    /* A second stop while the first runs. */
    orv_status_t second = 0;
    EXPECT_EQ(orv_mgr_unit_stop(u, nullptr, 0, nullptr, &second), 8609u);
    EXPECT_EQ(second, 8609u);
    /* While stopping, only an operation joining those in flight begins. */
    EXPECT_EQ(begin(u), 6039u);
    ASSERT_EQ(orv_mgr_unit_begin_op_stopping(u, nullptr, nullptr), ORV_OK);
    end(u);

    end(u);
    EXPECT_EQ(fired_so_far(), (std::vector<std::string>{"pre_stop"}));
    EXPECT_EQ(done_calls, 0);
    end(u); /* the last one finishes the stop */
    EXPECT_EQ(fired_so_far(), (std::vector<std::string>{"pre_stop", "stop", "post_stop"}));
    EXPECT_TRUE(eventually([&] { return done_calls.load() == 1; }));
    EXPECT_EQ(done_status.load(), ORV_OK);
    EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_DESTROY);
    orv_mgr_unit_release(u);
    EXPECT_EQ(done_calls, 1);
}

/* A done procedure may drop the caller's reference (the controller's
 * backup_disable does), which makes the stop's own reference the last:
 * after it the type may be deregistered and its table freed, so the stop
 * takes no lock of the type once the unit is freed. The lock observer
 * holds the stopping thread, once the stop is answered, until the done
 * procedure has run, and counts the type's locks taken after the free. */
TEST_F(MgrStop, AStopWhoseDoneDropsTheCallersReferenceLocksNoTypeAfterTheFree)
{
    static orv_mgr_unit_t *unit;
    static std::thread::id stopper;
    static std::atomic<bool> done_ran, freed;
    static std::atomic<int> late_locks;
    unit = u;
    stopper = std::this_thread::get_id();
    done_ran = freed = false;
    late_locks = 0;
    orv_shutdown_proc(u->finalize_list, nullptr, [](void *) { freed = true; }, nullptr);
    orv_mgr_type_lock_observer = [](orv_mgr_type_t t) {
        if (t != 2 || std::this_thread::get_id() != stopper)
            return;
        if (freed) {
            late_locks++;
            return;
        }
        /* Only this thread writes the state; DESTROY: the done procedure is queued. */
        if (unit->state == ORV_MGR_UNIT_STATE_DESTROY)
            eventually([] { return done_ran.load(); });
    };
    orv_status_t status = 99;
    EXPECT_EQ(orv_mgr_unit_stop(
                  u, nullptr, 0,
                  [](orv_status_t *, void *, orv_uint64_t) {
                      orv_mgr_unit_release(unit);
                      done_ran = true;
                  },
                  &status),
              ORV_E_IN_PROGRESS);
    orv_mgr_type_lock_observer = nullptr;
    EXPECT_TRUE(done_ran);
    EXPECT_TRUE(freed);
    EXPECT_EQ(late_locks, 0);
    EXPECT_EQ(status, ORV_OK);
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
}

TEST_F(MgrStop, LastReleaseOfARunningUnitKeepsIt)
{
    add_entries();
    orv_mgr_unit_release(u); /* refcnt 0 in RUN */
    orv_mgr_unit_t *got = nullptr;
    ASSERT_EQ(orv_mgr_unit_get(id_of(2, 1), &got), ORV_OK);
    EXPECT_EQ(got, u);
    EXPECT_TRUE(fired_so_far().empty());
    EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 1u);
    EXPECT_EQ(stop_and_release(u), ORV_OK);
    EXPECT_EQ(fired_so_far().size(), 5u);
}

TEST_F(MgrStop, EmptyListIsTracedAndNotLogged)
{
    constexpr orv_uint32_t kBuf = 9;
    orv_trace_params_t p = orv_test_trace::collect_first(kBuf, 65536);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    orv_trace_set_t sets = {};
    sets.words[0] = ~0ull;
    orv_trace_module_disable_external(&orv_mgr_trace_module_control);
    orv_trace_module_maybe_activate(&orv_mgr_trace_module_control, kBuf, &sets);

    add_entries(false); /* pre_stop_list stays empty */
    orv_test_log_capture cap;
    EXPECT_EQ(stop_and_release(u), ORV_OK);
    orv_status_t st;
    std::vector<orv_uint8_t> got = orv_test_trace::collect(kBuf, 65536, 0, &st);
    ASSERT_EQ(st, ORV_OK);
    /* A manager-event record: event code, line, then the unit's id. */
    const orv_mgr_id_t id = id_of(2, 1);
    int empty_events = 0, stop_begin_events = 0;
    for (size_t off = 24; off + 16 <= got.size(); off += 4) {
        orv_uint32_t ev;
        orv_mgr_id_t rec_id;
        memcpy(&ev, got.data() + off, 4);
        memcpy(&rec_id, got.data() + off + 8, 8);
        if (rec_id != id)
            continue;
        empty_events += ev == ORV_MGR_TRACE_UNIT_SHUTDOWN_LIST_EMPTY;
        stop_begin_events += ev == ORV_MGR_TRACE_UNIT_STOP_BEGIN;
    }
    EXPECT_EQ(empty_events, 1);
    EXPECT_EQ(stop_begin_events, 1);
    for (const auto &e : cap.entries()) {
        EXPECT_EQ(e.text.find("pre_stop_list"), std::string::npos) << e.text;
    }
    bool stop_logged = false;
    for (const auto &e : cap.entries())
        stop_logged |= e.text.find("mgr: fire stop_list (") == 0;
    EXPECT_TRUE(stop_logged);
    orv_trace_module_disable_external(&orv_mgr_trace_module_control);
}

/* Eight threads start and end operations on one unit while its stop
 * races them: each list fires once, every operation that began also
 * ended before the stop finished, and the unit ends in DESTROY. */
TEST_F(MgrStop, StressStartsAndStopsFromEightThreadsRacingAStop)
{
    for (int round = 0; round < 20; round++) {
        fired.clear();
        if (round > 0) {
            ASSERT_EQ(create(id_of(2, 1), 9, &u), ORV_OK);
        }
        add_entries();
        std::atomic<bool> go{false};
        std::atomic<long> began{0}, ended{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                for (;;) {
                    orv_mgr_unit_result_t res = {};
                    orv_status_t st =
                        orv_mgr_rpc_start(ORV_FILE_LINE, 0, id_of(2, 1), 0, nullptr, nullptr, nullptr, (orv_uint64_t)t,
                                          [](orv_mgr_unit_result_t *, void *, orv_uint64_t) {}, &res);
                    if (st != ORV_OK)
                        break; /* gone from the table (6003) or stopping (6039) */
                    began++;
                    std::this_thread::yield();
                    ended++;
                    orv_mgr_rpc_stop(&res.mgr_unit, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FILE_LINE);
                }
            });
        go = true;
        while (began.load() < 100)
            std::this_thread::yield();
        orv_status_t status = 99;
        ASSERT_EQ(orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status), ORV_OK);
        /* The stop finished only after the last operation ended. */
        EXPECT_EQ(ended.load(), began.load());
        for (auto &th : threads)
            th.join();
        EXPECT_EQ(ended.load(), began.load());
        EXPECT_EQ(fired_so_far(), (std::vector<std::string>{"pre_stop", "stop", "post_stop"}));
        EXPECT_EQ(state_of(u), (orv_mgr_unit_state_t)ORV_MGR_UNIT_STATE_DESTROY);
        EXPECT_EQ(u->ops_in_flight, 0);
        orv_mgr_unit_release(u);
        EXPECT_EQ(fired_so_far().size(), 5u);
        EXPECT_EQ(orv_mgr_ops[2].mgr_cnt, 0u);
    }
}

} // namespace
