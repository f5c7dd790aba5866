/* The controller's heartbeat against a scripted realm manager on a test
 * clock: its timing, retries, grace, clock check and reloads, and a stop
 * racing heartbeats in flight. */
#include "mgr/common/orv_mgr_mc_heartbeat.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gen_cli/orv_gen_cli.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/mgr/common/orv_mgr_mc_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_script.h"

namespace orv_mgr_mc_heartbeat_test {

constexpr orv_uint32_t T0 = 1000000; /* the test clock at the controller's creation */

/* The unique clock runs ahead of the test clock by what the test stepped
 * the wall clock back. */
std::atomic<orv_uint64_t> stepped_back_ns{0};
void unique_clock(orv_timespec_t *t)
{
    orv_timespec_t n = orv_fake_clock::now();
    orv_uint64_t ns = n.ts_sec * 1000000000ull + n.ts_nsec + stepped_back_ns.load();
    *t = {(orv_timespec_sec_t)(ns / 1000000000ull), (orv_timespec_nsec_t)(ns % 1000000000ull)};
}
double secs_since_t0(const orv_timespec_t &t) { return (double)t.ts_sec - T0 + t.ts_nsec / 1e9; }

/* The scripted realm manager's heartbeat: answers in order (then the
 * default); a pending answer is sent when the test completes it. Every
 * call's test-clock time, owned managers and command serial are kept. */
struct answer {
    orv_status_t status = ORV_OK;
    orv_timespec_t period = {10, 0}, grace = {10, 0};
    orv_uint32_t serial = 5;
    bool pending = false;
};
struct hb_realm {
    std::mutex m;
    std::condition_variable cv;
    orv_test::script_queue<answer> script;
    answer dflt;
    std::vector<double> times;
    std::vector<std::vector<orv_mgr_id_t>> active;
    std::vector<orv_uint64_t> cmd_serials;
    /* The call waiting for its answer. */
    bool waiting = false;
    answer held;
    orv_gen_cli_chunk_cb_t done = nullptr;
    void *d1 = nullptr;
    orv_rm_control_heartbeat_res_t *res = nullptr;

    /* A new controller's calls, answered by these and then by dflt. */
    void reset(orv_test::script_queue<answer> next, answer d = answer{})
    {
        std::lock_guard<std::mutex> g(m);
        times.clear();
        active.clear();
        cmd_serials.clear();
        script = std::move(next);
        dflt = d;
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> g(m);
        return times.size();
    }
    static void fill(const answer &a, orv_rm_control_heartbeat_res_t *r)
    {
        r->status = a.status;
        r->heartbeat_period = a.period;
        r->heartbeat_grace = a.grace;
        r->hb_serial = {0, a.serial};
    }
    /* Sends the waiting call's answer (false when none waits). */
    bool complete()
    {
        std::unique_lock<std::mutex> g(m);
        if (!waiting)
            return false;
        waiting = false;
        fill(held, res);
        auto cb = done;
        void *a1 = d1;
        auto *r = res;
        g.unlock();
        cb(r, a1, nullptr);
        return true;
    }
} *realm;

orv_status_t heartbeat(orv_mgr_unit_t *, orv_timespec_t *, orv_rm_control_heartbeat_args_t *a, void *d1, void *,
                       orv_gen_cli_chunk_cb_t done, orv_rm_control_heartbeat_res_t *res)
{
    std::lock_guard g(realm->m);
    realm->times.push_back(secs_since_t0(orv_fake_clock::now()));
    std::vector<orv_mgr_id_t> ids;
    for (orv_rpc_arrdim_t i = 0; i < a->active_data.size; i++)
        ids.push_back(a->active_data.data[i].mgr_id);
    realm->active.push_back(ids);
    realm->cmd_serials.push_back(orv_mgr_mc_serial(a->mc_db_serial.hi, a->mc_db_serial.lo));
    answer an = realm->dflt;
    if (!realm->script.empty()) {
        an = realm->script.front();
        realm->script.pop_front();
    }
    realm->cv.notify_all();
    if (an.pending) {
        realm->waiting = true;
        realm->held = an;
        realm->done = done;
        realm->d1 = d1;
        realm->res = res;
        return ORV_E_IN_PROGRESS;
    }
    hb_realm::fill(an, res);
    return an.status;
}

orv_uint32_t configdb_serial = 5;
orv_status_t configdb(orv_mgr_unit_t *, const orv_rm_configdb_list_t *, void *, void *, orv_mgr_mc_configdb_done_t,
                      orv_rm_configdb_get_res_t *res)
{
    res->configdb_serial = {0, configdb_serial};
    return ORV_OK;
}

std::atomic<int> failures{0};
void failure_handler(void *) { failures++; }

class MgrMcHeartbeat : public orv_test_mgr::controller_runtime {
protected:
    orv_fake_clock clock{T0};
    hb_realm r;

    void SetUp() override
    {
        controller_runtime::SetUp();
        realm = &r;
        stepped_back_ns = 0;
        failures = 0;
        configdb_serial = 5;
        orv_test_mgr::knobs.reloads = 0;
        orv_mgr_mc_heartbeat_call = heartbeat;
        orv_mgr_mc_heartbeat_unique_clock = unique_clock;
        orv_mgr_mc_configdb_get_proc = configdb;
        orv_mgr_unit_set_heartbeat_failure_handler(failure_handler, nullptr);
    }
    void TearDown() override
    {
        while (r.complete()) {
        }
        controller_runtime::TearDown();
        orv_mgr_mc_heartbeat_unique_clock = orv_gettime_mono;
    }

    void create(orv_timespec_t period = {10, 0}, orv_timespec_t grace = {10, 0})
    {
        orv_test_mgr::realm_hb_period = period;
        orv_test_mgr::realm_hb_grace = grace;
        /* The test controller type: its server binding takes a port the
         * system picks. */
        orv_mgr_realm_clientmode = 1; /* balanced */
        ASSERT_EQ(orv_mgr_mc_create(6, ORV_FALSE, 0, 0), ORV_OK);
        ASSERT_NE(orv_mgr_controller, nullptr);
    }
    orv_mgr_mc_hb_t *hb() { return orv_mgr_mc_of(orv_mgr_controller)->f.hb; }
    /* Moves the test clock to T0 + secs (milliseconds) and lets due timers run. */
    void at_ms(orv_uint64_t ms)
    {
        orv_fake_clock::set(T0 + (orv_uint32_t)(ms / 1000), (orv_uint32_t)(ms % 1000) * 1000000u);
        orv_sys_timeout_proc_kick();
        settle();
    }
    /* Waits until the heartbeat's timers and work have run what is due. */
    void settle()
    {
        for (int i = 0; i < 20; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            orv_sys_timeout_proc_kick();
        }
    }
    /* No heartbeat work or call is left: a reply's result is handled and
     * the next heartbeat's timer armed. */
    bool idle()
    {
        orv_mutex_lock(&hb()->hb_async_mutex);
        bool i = hb()->hb_async_inflight == 0;
        orv_mutex_unlock(&hb()->hb_async_mutex);
        return i;
    }
    bool failed()
    {
        orv_mutex_lock(&hb()->hb_async_mutex);
        bool f = hb()->hb_failed;
        orv_mutex_unlock(&hb()->hb_async_mutex);
        return f;
    }
};

TEST_F(MgrMcHeartbeat, ATenSecondPeriodGivesAHeartbeatEveryFiveSeconds)
{
    create({10, 0}, {30, 0});
    orv_timespec_t period, grace;
    ASSERT_EQ(orv_mgr_mc_heartbeat_timing_get(&period, &grace), ORV_OK);
    EXPECT_EQ(period.ts_sec, 10u);
    EXPECT_EQ(grace.ts_sec, 10u); /* trimmed to the period */
    at_ms(4999);
    EXPECT_EQ(r.calls(), 0u);
    at_ms(5000);
    ASSERT_TRUE(eventually([&] { return r.calls() == 1; }));
    at_ms(9999);
    EXPECT_EQ(r.calls(), 1u);
    at_ms(10000);
    ASSERT_TRUE(eventually([&] { return r.calls() == 2; }));
    EXPECT_DOUBLE_EQ(r.times[0], 5.0);
    EXPECT_DOUBLE_EQ(r.times[1], 10.0);
    /* The controller itself is the one unit it owns. */
    EXPECT_EQ(r.active[0], std::vector<orv_mgr_id_t>{orv_mgr_controller->mgr_id});
    EXPECT_FALSE(failed());
}

/* An unanswered heartbeat times out a period after its issue; the grace
 * deadline is then the grace after the expected time, at least 1 s. */
TEST_F(MgrMcHeartbeat, AnUnansweredHeartbeatTimesOutAndTheGraceRunsOut)
{
    struct {
        orv_timespec_t grace;
        orv_uint64_t deadline_ms; /* from T0 */
    } const cases[] = {{{30, 0}, 25000}, {{0, 0}, 16000}};
    /* The client layer was up and down before (another user in the
     * process): the failure's abort of every client call finds it up. */
    ASSERT_EQ(ORV_OK, orv_gen_cli_init());
    orv_gen_cli_shutdown();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.deadline_ms);
        orv_fake_clock::set(T0);
        failures = 0;
        r.reset({answer{ORV_OK, {10, 0}, c.grace, 5, true}});
        create({10, 0}, c.grace);
        orv_test_log_capture log;
        at_ms(5000);
        ASSERT_TRUE(eventually([&] { return r.calls() == 1; }));
        at_ms(14999);
        EXPECT_FALSE(failed());
        at_ms(15000);
        ASSERT_TRUE(eventually([&] { return failures.load() == 1; }));
        EXPECT_TRUE(failed());
        EXPECT_TRUE(log.syslog_has("heartbeat_timeout_fail"));
        EXPECT_EQ(hb()->grace_deadline.ts_sec, T0 + c.deadline_ms / 1000);
        /* Panics off, so that the grace failure only says so. */
        orv_mgr_mc_heartbeat_disable_for_upgrade_commit(orv_mgr_controller);
        at_ms(c.deadline_ms - 1);
        EXPECT_FALSE(log.syslog_has("exceeded its heartbeat failure grace period"));
        at_ms(c.deadline_ms);
        EXPECT_TRUE(eventually([&] { return log.syslog_has("panics disabled, not aborting"); }));
        EXPECT_EQ(r.calls(), 1u); /* nothing more is issued once the grace began */
        r.complete();
        orv_mgr_mc_destroy();
        ASSERT_TRUE(eventually([] { return controller_gone(); }));
    }
}

TEST_F(MgrMcHeartbeat, FailedHeartbeatsAreRetriedByStatus)
{
    struct {
        orv_status_t status;
        orv_uint64_t retry_ms;
    } const cases[] = {{526, 250}, {12008, 250}, {2028, 1000}, {ORV_E_NOMEM, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        orv_fake_clock::set(T0);
        r.reset({answer{c.status}});
        create();
        at_ms(5000);
        ASSERT_TRUE(eventually([&] { return r.calls() == 1; }));
        at_ms(5000 + c.retry_ms - 1);
        EXPECT_EQ(r.calls(), 1u);
        at_ms(5000 + c.retry_ms);
        ASSERT_TRUE(eventually([&] { return r.calls() == 2; }));
        EXPECT_DOUBLE_EQ(r.times[1], 5.0 + c.retry_ms / 1000.0);
        /* The retry succeeded: the next one comes a half period after it. */
        at_ms(10000 + c.retry_ms);
        ASSERT_TRUE(eventually([&] { return r.calls() == 3; }));
        EXPECT_FALSE(failed());
        orv_mgr_mc_destroy();
        ASSERT_TRUE(eventually([] { return controller_gone(); }));
    }
}

/* With panics off a denied heartbeat ends like a successful one: the
 * timeout is cancelled and, panics being off, no further one follows. */
TEST_F(MgrMcHeartbeat, ADeniedHeartbeatWithPanicsOffBehavesAsSuccess)
{
    for (orv_status_t st : {(orv_status_t)ORV_OK, (orv_status_t)ORV_E_RMM_HEARTBEAT_DENIED}) {
        SCOPED_TRACE(st);
        orv_fake_clock::set(T0);
        r.reset({answer{st}});
        create();
        orv_mgr_mc_heartbeat_disable_for_upgrade_commit(orv_mgr_controller);
        at_ms(5000);
        ASSERT_TRUE(eventually([&] { return r.calls() == 1; }));
        at_ms(30000); /* past the timeout and any next heartbeat */
        EXPECT_EQ(r.calls(), 1u);
        EXPECT_FALSE(failed());
        orv_mgr_mc_destroy();
        ASSERT_TRUE(eventually([] { return controller_gone(); }));
    }
}

TEST_F(MgrMcHeartbeat, AReplyWithAnInvalidPeriodIsRefusedAndTheTimingKept)
{
    r.reset({answer{ORV_OK, {4, 1000000000}, {2, 0}}});
    create();
    orv_test_log_capture log;
    at_ms(5000);
    ASSERT_TRUE(eventually([&] { return r.calls() == 1; }));
    /* The reply is read once the call has returned to the timer thread. */
    EXPECT_TRUE(eventually([&] { return log.syslog_has("invalid period or grace"); }));
    orv_timespec_t period, grace;
    ASSERT_EQ(orv_mgr_mc_heartbeat_timing_get(&period, &grace), ORV_OK);
    EXPECT_EQ(period.ts_sec, 10u);
    EXPECT_EQ(grace.ts_sec, 10u);
    at_ms(10000);
    EXPECT_TRUE(eventually([&] { return r.calls() == 2; }));
}

/* The skew limit is the smaller of grace and interval (5 s here). */
TEST_F(MgrMcHeartbeat, AWallClockSteppedBackBeyondTheSkewLimitBeginsTheGrace)
{
    struct {
        orv_uint64_t back_ms;
        bool grace;
    } const cases[] = {{4000, false}, {6000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.back_ms);
        orv_fake_clock::set(T0);
        stepped_back_ns = 0;
        failures = 0;
        r.reset({});
        create();
        orv_mgr_mc_heartbeat_disable_for_upgrade_commit(orv_mgr_controller);
        stepped_back_ns = c.back_ms * 1000000ull;
        at_ms(5000); /* the next check */
        /* The check either begins the grace or lets the heartbeat go. */
        ASSERT_TRUE(eventually([&] { return c.grace ? failed() : r.calls() == 1; }));
        settle();
        EXPECT_EQ(failed(), c.grace);
        EXPECT_EQ(r.calls(), c.grace ? 0u : 1u);
        orv_mgr_mc_destroy();
        ASSERT_TRUE(eventually([] { return controller_gone(); }));
    }
}

TEST_F(MgrMcHeartbeat, ANewerSerialReloadsEveryRunningUnitOnce)
{
    register_type(2, false, true);
    create();
    orv_mgr_unit_t *u = nullptr;
    ASSERT_EQ(module_runtime::create(id_of(2, 1), 1, &u), ORV_OK);
    /* The process keeps the greatest serial any earlier request carried:
     * go past it. */
    orv_uint32_t hi = 0, lo = 0;
    orv_mgr_unit_get_last_cmd_serial(&hi, &lo);
    orv_mgr_unit_set_last_cmd_serial(hi + 1, 42);
    r.reset({answer{ORV_OK, {10, 0}, {10, 0}, 6}, answer{ORV_OK, {10, 0}, {10, 0}, 6},
             answer{ORV_OK, {10, 0}, {10, 0}, 7}});
    configdb_serial = 6;
    orv_test_mgr::knobs.reloads = 0; /* its creation reloaded it once */
    at_ms(5000);
    ASSERT_TRUE(eventually([] { return orv_test_mgr::knobs.reloads.load() == 1; }));
    at_ms(10000);
    ASSERT_TRUE(eventually([&] { return r.calls() == 2; }));
    settle();
    EXPECT_EQ(orv_test_mgr::knobs.reloads.load(), 1); /* the same serial again: none */
    configdb_serial = 7;
    at_ms(15000);
    ASSERT_TRUE(eventually([] { return orv_test_mgr::knobs.reloads.load() == 2; }));
    EXPECT_EQ(r.active[0], (std::vector<orv_mgr_id_t>{orv_mgr_controller->mgr_id, id_of(2, 1)}));
    EXPECT_EQ(r.cmd_serials[0], orv_mgr_mc_serial(hi + 1, 42));
    orv_mgr_unit_release(u);
    settle();
}

/* Stress: controllers stopped while their heartbeats are queued, issued
 * or waiting for an answer that a realm thread sends at its own pace. */
TEST_F(MgrMcHeartbeat, StressHeartbeatsAgainstAControllerStop)
{
    size_t issued = 0;
    for (int round = 0; round < 12; round++) {
        orv_fake_clock::set(T0);
        answer d;
        d.pending = round % 2 == 0;
        r.reset({}, d);
        create();
        std::atomic<bool> done{false};
        std::thread answerer([&] {
            while (!done.load()) {
                r.complete();
                std::this_thread::yield();
            }
        });
        const int beats = 1 + round % 4;
        bool handled = true;
        for (int i = 1; i <= beats; i++) {
            orv_fake_clock::set(T0 + 5u * (orv_uint32_t)i);
            orv_sys_timeout_proc_kick();
            /* Until the reply is handled the next timer may not be armed,
             * and the next step of the clock would find nothing due. */
            if (i < beats && !eventually([&] { return r.calls() >= (size_t)i && idle(); })) {
                handled = false;
                break;
            }
        }
        orv_mgr_mc_destroy(); /* while the last one is on its way */
        done = true;
        answerer.join();
        while (r.complete()) {
        }
        ASSERT_TRUE(handled) << "round " << round << ": a reply was not handled";
        ASSERT_TRUE(eventually([] { return controller_gone(); }));
        issued += r.calls();
    }
    EXPECT_GE(issued, 12u);
    EXPECT_EQ(failures.load(), 0);
}

} // namespace orv_mgr_mc_heartbeat_test
