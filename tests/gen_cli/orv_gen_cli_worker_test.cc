/*
 * The call worker against the loopback server of the test operation set
 * and the stand-in bind hooks, on the timeout services' injected clock:
 * version step-down on the same binding and the server-version table,
 * rebinds after network failures, the three delay kinds and their limits,
 * deadlines, aborts and signals during waits, bind failures, translation
 * of piggyback results, packed setup, and asynchronous calls that complete
 * exactly once (also under random faults).
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "sim/gen_cli/orv_sim_gen_cli.h"
#include "tests/gen_cli/orv_gen_cli_test_util.h"

namespace orv_gen_cli_worker_test {

using orv_gen_cli_test::fm_slots;
using orv_gen_cli_test::rm_slots;

std::atomic<orv_uint64_t> fake_ns{2000000000000ull};
void fake_clock(orv_timespec_t *now)
{
    orv_uint64_t ns = fake_ns.load();
    now->ts_sec = (orv_uint32_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_uint32_t)(ns % 1000000000ull);
}
orv_uint32_t fake_sec() { return (orv_uint32_t)(fake_ns.load() / 1000000000ull); }
void advance(orv_uint32_t secs)
{
    fake_ns += (orv_uint64_t)secs * 1000000000ull;
    orv_sys_timeout_proc_kick();
}
/* Polls f (a bound for hung tests, not a timing rule). */
bool eventually(const std::function<bool()> &f)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::atomic<bool> signal_pending{false};
orv_bool_t test_impsig(void) { return signal_pending.load(); }

const orv_uint64_t FM = 4ull << 56 | 1;

/* One call's records and what its completion saw. */
struct call_t {
    orv_sim_gen_cli_call_args_t args{FM, 41};
    orv_sim_gen_cli_call_res_t res{};
    orv_sim_gen_cli_pb_args_t sw_args{10, 4096}, rcap_args{20, 3};
    orv_sim_gen_cli_pb_res_t sw_res{}, rcap_res{};
    std::atomic<int> fired{0};
    std::atomic<bool> right_records{false};
};

void done_v3(orv_sim_gen_cli_call_res_t *res, orv_sim_gen_cli_pb_res_t *sw, orv_sim_gen_cli_pb_res_t *rcap, void *d1,
             void *)
{
    auto *c = static_cast<call_t *>(d1);
    c->right_records = res == &c->res && sw == &c->sw_res && rcap == &c->rcap_res;
    c->fired++;
}
void done_v2(orv_sim_gen_cli_call_res_t *res, orv_sim_gen_cli_pb_res_t *rcap, void *d1, void *)
{
    auto *c = static_cast<call_t *>(d1);
    c->right_records = res == &c->res && rcap == &c->rcap_res;
    c->fired++;
}
void done_v1(orv_sim_gen_cli_call_res_t *res, void *d1, void *)
{
    auto *c = static_cast<call_t *>(d1);
    c->right_records = res == &c->res;
    c->fired++;
}

class orv_gen_cli_worker : public ::testing::Test {
  protected:
    orv_timeout_clock_proc_t saved_clock;
    orv_interrupted_impsig_proc_t saved_impsig;
    orv_shutdown_list_t *sl = nullptr;
    orv_sim_gen_cli_server_t server;
    orv_sim_gen_cli_binder_t binder;
    orv_sim_gen_cli_profiles_t profs;
    orv_gen_cli_t gc = {};
    orv_uint32_t downgrades = 0;

    void SetUp() override
    {
        saved_clock = orv_timeout_clock_set(fake_clock);
        saved_impsig = orv_timer_queue_set_impsig_proc(test_impsig);
        signal_pending = false;
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_gen_cli_init());
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
        ASSERT_EQ(ORV_OK, server.start());
        binder.attach(&server);
        orv_sim_gen_cli_profiles_init(&profs);
    }
    void TearDown() override
    {
        orv_shutdown_list_run(sl, 0); /* removes the instance */
        binder.detach();
        server.stop();
        orv_gen_cli_shutdown();
        orv_test_runtime_stop();
        orv_timer_queue_set_impsig_proc(saved_impsig);
        orv_timeout_clock_set(saved_clock);
    }
    /* The test service with a client's status slots, activated. */
    void make(const char *name, const orv_status_t (&slots)[ORV_GEN_CLI_SLOT_COUNT],
              const std::function<void(orv_gen_cli_t *)> &configure = nullptr)
    {
        ASSERT_EQ(ORV_OK, orv_gen_cli_instantiate(&gc, name, 4, nullptr, 0, 4, 4, sl));
        orv_gen_cli_test::fill_slots(&gc, slots);
        if (configure)
            configure(&gc);
        profs.call[3].downgrade_counter = &downgrades;
        for (orv_uint32_t v = 1; v <= 3; v++)
            ASSERT_EQ(ORV_OK, orv_gen_cli_call_profile_add(&gc, &profs.call[v]));
        ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&gc));
    }
    /* A call between versions lo and hi (piggybacks as hi has them). */
    orv_status_t call(call_t *c, orv_uint32_t flags = 0, orv_uint32_t lo = 1, orv_uint32_t hi = 3,
                      bool async = false, orv_timespec_t *deadline = nullptr)
    {
        bool sw = hi == 3, rcap = hi >= 2;
        orv_completion_t done = {};
        if (async)
            done = hi == 1   ? orv_completion_res(done_v1, c, nullptr)
                   : hi == 2 ? orv_completion_res_rcap(done_v2, c, nullptr)
                             : orv_completion_res_sw_rcap(done_v3, c, nullptr);
        return orv_gen_cli_call(&gc, &profs.call[lo], &profs.call[hi], __FILE__, __LINE__, flags, nullptr, nullptr, 0,
                                nullptr, deadline, &c->args, sw ? &c->sw_args : nullptr,
                                rcap ? &c->rcap_args : nullptr, done, &c->res, sw ? &c->sw_res : nullptr,
                                rcap ? &c->rcap_res : nullptr);
    }
    /* Runs f on a thread while the clock moves on 2 s at a time. */
    void advancing(const std::function<void()> &f)
    {
        std::atomic<bool> finished{false};
        std::thread t([&] {
            f();
            finished = true;
        });
        EXPECT_TRUE(eventually([&] {
            advance(2);
            return finished.load();
        }));
        t.join();
    }
    /* The delay (in whole seconds from now) of the op waiting on the
     * instance's timer queue, or -1 when none waits. */
    int armed_delay()
    {
        orv_mutex_lock(&orv_gen_cli_lock);
        orv_timer_queue_op_t *tq = gc.timer_queue.oldest;
        int d = tq != nullptr && tq->in_wheel ? (int)(tq->twe.timeout_time_sec - fake_sec()) : -1;
        orv_mutex_unlock(&orv_gen_cli_lock);
        return d;
    }
    bool waiting() { return armed_delay() >= 0; }
    /* Until finished(): each wait's delay as armed, the clock moved on
     * only while an op waits (so the next wait is armed at a still time). */
    std::vector<int> watch_waits(const std::function<bool()> &finished)
    {
        std::vector<int> delays;
        orv_uint32_t last = 0;
        EXPECT_TRUE(eventually([&] {
            orv_mutex_lock(&orv_gen_cli_lock);
            orv_timer_queue_op_t *tq = gc.timer_queue.oldest;
            bool armed = tq != nullptr && tq->in_wheel;
            orv_uint32_t at = armed ? tq->twe.timeout_time_sec : 0;
            orv_mutex_unlock(&orv_gen_cli_lock);
            if (armed) {
                if (at != last)
                    delays.push_back((int)(at - fake_sec()));
                last = at;
                advance(1);
            }
            return finished();
        }));
        return delays;
    }
};

TEST_F(orv_gen_cli_worker, SynchronousAndAsynchronousCallsConvertEveryPart)
{
    make("fm_client", fm_slots);
    for (bool async : {false, true}) {
        call_t c;
        ASSERT_EQ(async ? ORV_E_IN_PROGRESS : ORV_OK, call(&c, 0, 1, 3, async));
        if (async) {
            ASSERT_TRUE(eventually([&] { return c.fired == 1; }));
            EXPECT_TRUE(c.right_records);
        }
        EXPECT_EQ(0u, c.res.status);
        EXPECT_EQ(3u, c.res.vers);
        EXPECT_EQ(42u, c.res.value);
        EXPECT_EQ((orv_sim_gen_cli_pb_res_t{1, 0, 4096}.word), c.sw_res.word);
        EXPECT_EQ(1u, c.sw_res.vers);
        EXPECT_EQ(23u, c.rcap_res.word);
        EXPECT_EQ(0u, c.rcap_res.status);
    }
    EXPECT_EQ(2, server.calls(3));
    EXPECT_EQ(1, binder.bindings_made.load()) << "one binding serves both calls";
    EXPECT_EQ(2, binder.releases.load());
}

TEST_F(orv_gen_cli_worker, VersionTooNewStepsDownOnTheSameBindingAndIsRemembered)
{
    make("fm_client", fm_slots);
    server.accept_up_to(2, 14135); /* the file manager's "version too new" (slot 20) */
    call_t a;
    ASSERT_EQ(ORV_OK, call(&a));
    EXPECT_EQ(2u, a.res.vers);
    EXPECT_EQ(15003u, a.sw_res.status) << "version 2 carries no start-write: not evaluated";
    EXPECT_EQ(0u, a.rcap_res.status);
    EXPECT_EQ(1, server.calls(3));
    EXPECT_EQ(1, server.calls(2));
    EXPECT_EQ(1, binder.gets.load());
    EXPECT_EQ(1u, downgrades) << "counted on the rejected profile's counter";

    /* The next call on that binding starts at version 2. */
    call_t b;
    ASSERT_EQ(ORV_E_IN_PROGRESS, call(&b, 0, 1, 3, true));
    ASSERT_TRUE(eventually([&] { return b.fired == 1; }));
    EXPECT_EQ(0u, b.res.status);
    EXPECT_EQ(2u, b.res.vers);
    EXPECT_EQ(1, server.calls(3));

    /* At the minimum: the service's cannot-downgrade status. */
    call_t c;
    EXPECT_EQ(15026u, call(&c, 0, 3, 3));
    EXPECT_EQ(15026u, c.res.status);
    server.accept_up_to(0, 14135);
    call_t d;
    EXPECT_EQ(15026u, call(&d, 0, 1, 1));
    EXPECT_EQ(1, server.calls(1));
}

TEST_F(orv_gen_cli_worker, AManagerChosenByTheBindHookSurvivesAStepDown)
{
    for (orv_uint32_t v = 1; v <= 3; v++) {
        profs.call[v].target_kind = ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES;
        profs.call[v].chosen_mgr_offset = 0; /* the RPC record's target_mgr */
    }
    make("fm_client", fm_slots, [](orv_gen_cli_t *g) { g->check_mgr_type = 0; });
    server.accept_up_to(2, 14135);
    call_t c;
    c.args.mgr = 0;
    ASSERT_EQ(ORV_OK, call(&c));
    EXPECT_EQ(2u, c.res.vers);
    /* Op setup of version 2 rebuilt the RPC args the hook had written. */
    EXPECT_EQ(ORV_SIM_GEN_CLI_CHOSEN_MGR, server.last_target());
}

orv_status_t bypass_answer;
std::atomic<int> bypass_calls{0};
orv_status_t bypass(const char *, int, orv_uint32_t, void *, void *args, const orv_completion_t *completion,
                    void *res)
{
    bypass_calls++;
    if (bypass_answer == ORV_E_IN_PROGRESS || bypass_answer == ORV_OK) {
        /* Answered here; on 55 the completion is the bypass's to fire. */
        auto *r = static_cast<orv_sim_gen_cli_call_res_t *>(res);
        r->status = 0;
        r->value = static_cast<orv_sim_gen_cli_call_args_t *>(args)->value;
        orv_completion_t c = *completion;
        if (bypass_answer == ORV_E_IN_PROGRESS)
            orv_completion_fire_once(&c, res);
    }
    return bypass_answer;
}

/* 15800 sends the call over RPC (the server adds one); 55 is a bypass that
 * fired the completion itself; any other answer, 0 too, is the call's
 * outcome, and the completion still runs once. */
TEST_F(orv_gen_cli_worker, ABypassAnsweringCannotBypassSendsTheCallOverRpc)
{
    make("fm_client", fm_slots);
    orv_gen_cli_install_rpc_bypass(&gc, ORV_SIM_GEN_CLI_OPSET, 1, 1, bypass);
    struct {
        orv_status_t answer, status;
        orv_uint32_t value;
    } const cases[] = {
        {ORV_GEN_CLI_E_CANNOT_BYPASS, 0, 42}, {ORV_E_IN_PROGRESS, 0, 41}, {ORV_OK, 0, 41}, {14098, 14098, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.answer);
        bypass_answer = k.answer;
        bypass_calls = 0;
        int before = server.calls(1);
        call_t c;
        ASSERT_EQ(ORV_E_IN_PROGRESS, call(&c, 0, 1, 1, true));
        ASSERT_TRUE(eventually([&] { return c.fired == 1; }));
        EXPECT_TRUE(c.right_records);
        EXPECT_EQ(1, bypass_calls.load());
        EXPECT_EQ(k.status, c.res.status);
        EXPECT_EQ(k.value, c.res.value);
        EXPECT_EQ(before + (k.answer == ORV_GEN_CLI_E_CANNOT_BYPASS), server.calls(1));
    }
    orv_gen_cli_remove_rpc_bypass(&gc, ORV_SIM_GEN_CLI_OPSET, 1, 1);
}

TEST_F(orv_gen_cli_worker, NetworkFailuresRebindThreeTimesThenMaximumRetries)
{
    make("fm_client", fm_slots);
    struct {
        orv_uint32_t flags;
        orv_status_t want;
        int gets;
    } cases[] = {
        {0, 15021, 3},  /* slot 7 (15000), reported as slot 6 */
        {64, 15000, 3}, /* untranslated */
        {1 | 64, 2013, 1}, /* no rebind after a network failure: the raw status */
        {1, 15021, 1},     /* ... translated as any network failure */
    };
    for (auto &k : cases) {
        binder.gets = 0;
        binder.deprecations = 0;
        for (int i = 0; i < k.gets; i++)
            server.script({{2013, 0, 0}}); /* network class, not a new-binding status */
        call_t c;
        EXPECT_EQ(k.want, call(&c, k.flags, 1, 1)) << k.flags;
        EXPECT_EQ(k.gets, binder.gets.load());
        EXPECT_EQ(k.gets, binder.deprecations.load()) << "every failed binding is deprecated";
    }
    /* A profile that does not rebind: retries disallowed. */
    orv_shutdown_list_run(sl, 0);
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    orv_sim_gen_cli_profiles_init(&profs);
    profs.call[1].rebind_on_network_failure = 0;
    make("fm_client", fm_slots);
    server.script({{2013, 0, 0}});
    call_t c;
    EXPECT_EQ(15017u, call(&c, 0, 1, 1));
}

TEST_F(orv_gen_cli_worker, FixedDelaysWaitWholeSecondsAndEndInTheDelayLimitStatus)
{
    make("rm_client", rm_slots, [](orv_gen_cli_t *g) {
        g->fixed_delay = orv_timespec_t{0, 500000000};
        g->fixed_delay_retry_limit = 14;
    });
    server.random_faults(1, 1000, {{0, 11111, 0}}); /* "delay (fixed)", every time */
    std::atomic<bool> finished{false};
    call_t c;
    orv_status_t rc = 0;
    std::thread t([&] {
        rc = call(&c, 0, 1, 1);
        finished = true;
    });
    std::vector<int> delays = watch_waits([&] { return finished.load(); });
    t.join();
    EXPECT_EQ(12023u, rc) << "slot 8";
    EXPECT_EQ(14, server.calls(1));
    ASSERT_EQ(13u, delays.size()) << "one wait fewer than the limit";
    for (int d : delays)
        EXPECT_EQ(1, d) << "0.5 s waits its whole second";
}

TEST_F(orv_gen_cli_worker, GrowingDelaysAndAServerThatRecovers)
{
    make("fm_client", fm_slots);
    server.script({{0, 14098, 0}, {0, 14098, 0}}); /* slot 4: delay and retry */
    call_t c;
    ASSERT_EQ(ORV_E_IN_PROGRESS, call(&c, 0, 1, 3, true));
    std::vector<int> delays = watch_waits([&] { return c.fired == 1; });
    EXPECT_EQ(0u, c.res.status);
    EXPECT_EQ(3, server.calls(3));
    EXPECT_EQ((std::vector<int>{1, 2}), delays) << "delay unit x (count + 1)";
    EXPECT_EQ(1, binder.bindings_made.load()) << "a plain delay keeps the binding";
}

TEST_F(orv_gen_cli_worker, APassedDeadlineEndsTheCallAtTheNextBind)
{
    make("fm_client", fm_slots);
    orv_timespec_t past = {fake_sec() - 1, 0};
    call_t a;
    EXPECT_EQ(2025u, call(&a, 64, 1, 1, false, &past));
    EXPECT_EQ(0, binder.gets.load());
    EXPECT_EQ(0, server.calls(1));

    /* The deadline passes while the call waits for its delay: the RPC that
     * asked for the delay ran to its end, no other is sent. */
    for (bool async : {false, true}) {
        server.script({{0, 14098, 0}});
        orv_timespec_t soon = {fake_sec() + 5, 0};
        int before = server.calls(1);
        call_t c;
        std::atomic<orv_status_t> rc{0};
        std::thread t([&] { rc = call(&c, 64, 1, 1, async, &soon); });
        ASSERT_TRUE(eventually([&] { return waiting(); }));
        advance(10);
        t.join();
        if (async) {
            EXPECT_EQ(ORV_E_IN_PROGRESS, rc.load());
            ASSERT_TRUE(eventually([&] { return c.fired == 1; }));
        }
        EXPECT_EQ(2025u, c.res.status);
        EXPECT_EQ(before + 1, server.calls(1));
    }
}

/* The caller's deadline is copied: an asynchronous call outlives the
 * caller's frame that held it, whose storage then holds anything (here a
 * time long past). */
TEST_F(orv_gen_cli_worker, AnAsynchronousCallKeepsItsOwnCopyOfTheDeadline)
{
    make("fm_client", fm_slots);
    server.script({{0, 14098, 0}}); /* one delay, then the answer */
    auto *deadline = new orv_timespec_t{fake_sec() + 60, 0};
    call_t c;
    ASSERT_EQ(ORV_E_IN_PROGRESS, call(&c, 64, 1, 1, true, deadline));
    *deadline = {fake_sec() - 1, 0};
    watch_waits([&] { return c.fired == 1; });
    delete deadline;
    EXPECT_EQ(0u, c.res.status);
    EXPECT_EQ(2, server.calls(1));
}

TEST_F(orv_gen_cli_worker, AbortOrSignalDuringAWaitEndsTheCall)
{
    make("fm_client", fm_slots);
    /* A signal to an interruptible waiter: slot 18. */
    server.script({{0, 14098, 0}});
    call_t s;
    std::atomic<orv_status_t> src{0};
    std::thread ts([&] { src = call(&s, 8, 1, 1); });
    ASSERT_TRUE(eventually([&] { return waiting(); }));
    signal_pending = true;
    /* The waiter looks at signals when it wakes. */
    orv_mutex_lock(&orv_gen_cli_lock);
    orv_cond_signal(&gc.timer_queue.oldest->delay_cond);
    orv_mutex_unlock(&orv_gen_cli_lock);
    ts.join();
    EXPECT_EQ(15016u, src.load());
    /* A signal pending before the send: slot 18, nothing sent; a call that
     * is not interruptible does not look. */
    int before = server.calls(1);
    call_t s2;
    EXPECT_EQ(15016u, call(&s2, 8, 1, 1));
    EXPECT_EQ(before, server.calls(1));
    call_t s3;
    EXPECT_EQ(ORV_OK, call(&s3, 4, 1, 1));
    signal_pending = false;

    /* An abort while a synchronous and an asynchronous call wait: slot 17. */
    server.script({{0, 14098, 0}, {0, 14098, 0}});
    call_t a, b;
    std::atomic<orv_status_t> arc{0};
    std::thread ta([&] { arc = call(&a, 0, 1, 1); });
    ASSERT_EQ(ORV_E_IN_PROGRESS, call(&b, 0, 1, 3, true));
    ASSERT_TRUE(eventually([&] {
        orv_mutex_lock(&orv_gen_cli_lock);
        int n = 0;
        for (orv_timer_queue_op_t *tq = gc.timer_queue.oldest; tq != nullptr; tq = tq->next)
            n += tq->in_wheel;
        orv_mutex_unlock(&orv_gen_cli_lock);
        return n == 2;
    }));
    orv_gen_cli_abort_all(&gc);
    ta.join();
    EXPECT_EQ(15029u, arc.load());
    ASSERT_TRUE(eventually([&] { return b.fired == 1; }));
    EXPECT_EQ(15029u, b.res.status);
    /* New calls find the instance disabled (slot 1), asynchronous ones
     * through their completion. */
    call_t n;
    EXPECT_EQ(15825u, call(&n, 0, 1, 1));
    call_t m;
    EXPECT_EQ(ORV_E_IN_PROGRESS, call(&m, 0, 1, 1, true));
    ASSERT_TRUE(eventually([&] { return m.fired == 1; }));
    EXPECT_EQ(15825u, m.res.status);
}

TEST_F(orv_gen_cli_worker, TheUserSignalCheckNeverInterrupts)
{
    make("fm_client", fm_slots);
    orv_timer_queue_set_impsig_proc(nullptr); /* the user form */
    signal_pending = true;                    /* what the test form would report */
    server.script({{0, 14098, 0}});
    call_t c;
    advancing([&] { EXPECT_EQ(ORV_OK, call(&c, 8, 1, 1)); });
    EXPECT_EQ(2, server.calls(1)) << "waited out its delay and called again";
}

TEST_F(orv_gen_cli_worker, BindFailuresWaitOrEndByTheirClass)
{
    make("fm_client", fm_slots);
    /* 12026 with no delay-and-retry: the service's slot 5 at once. */
    binder.script({12026});
    call_t a;
    EXPECT_EQ(14098u, call(&a, 2, 1, 1));
    EXPECT_EQ(1, binder.gets.load());
    /* Without the flag: a jittered wait, then a bind that succeeds; the
     * bind after a wait is not counted against the try limit. */
    binder.script({12026, 12026, 12026});
    call_t b;
    advancing([&] { EXPECT_EQ(ORV_OK, call(&b, 0, 1, 1)); });
    EXPECT_EQ(5, binder.gets.load());
    /* A give-up status ends the call unchanged; flag 32 leaves a bind
     * failure untranslated. */
    binder.script({12007});
    call_t c;
    EXPECT_EQ(12007u, call(&c, 0, 1, 1));
    binder.script({12004});
    call_t d;
    EXPECT_EQ(12004u, call(&d, 32 | 16, 1, 1));
    EXPECT_EQ(12004u, d.res.status);
}

TEST_F(orv_gen_cli_worker, PiggybackStatusesAreTranslatedUnlessFlag64)
{
    make("fm_client", fm_slots);
    for (orv_uint32_t flags : {0u, 64u}) {
        server.script({{0, 0, 2013}});
        call_t c;
        ASSERT_EQ(ORV_OK, call(&c, flags, 1, 3));
        orv_status_t want = flags ? 2013 : 15021;
        EXPECT_EQ(want, c.sw_res.status) << flags;
        EXPECT_EQ(want, c.rcap_res.status) << flags;
    }
}

TEST_F(orv_gen_cli_worker, RefusedAsynchronousCallsStillCompleteOnce)
{
    make("fm_client", fm_slots);
    call_t c;
    ASSERT_EQ(ORV_E_IN_PROGRESS, call(&c, 4 | 8, 1, 3, true));
    ASSERT_TRUE(eventually([&] { return c.fired == 1; }));
    EXPECT_TRUE(c.right_records);
    EXPECT_EQ(15012u, c.res.status);
    /* A call that ends before leaving the caller (a bind give-up) is
     * completed on the socket pool as well. */
    binder.script({12007});
    call_t d;
    ASSERT_EQ(ORV_E_IN_PROGRESS, call(&d, 0, 1, 1, true));
    ASSERT_TRUE(eventually([&] { return d.fired == 1; }));
    EXPECT_EQ(12007u, d.res.status);
}

TEST_F(orv_gen_cli_worker, PackedSetupKeepsItsOpStatusAndBindLimitInTheRecord)
{
    make("fm_client", fm_slots);
    call_t c;
    orv_gen_cli_packed_call_t pc = {};
    pc.gen_cli = &gc;
    pc.file = __FILE__;
    pc.line = __LINE__;
    pc.profile_min = &profs.call[1];
    pc.profile_max = &profs.call[2];
    pc.args = &c.args;
    pc.res = &c.res;
    pc.get_r_cap_args = &c.rcap_args;
    pc.get_r_cap_res = &c.rcap_res;
    pc.bind_time_limit = 30;
    pc.flags = 4 | 8;
    EXPECT_EQ(15012u, orv_gen_cli_call_setup_packed(&pc));
    EXPECT_EQ(15012u, pc.status);
    EXPECT_EQ(nullptr, pc.op);
    pc.flags = 0;
    ASSERT_EQ(ORV_OK, orv_gen_cli_call_setup_packed(&pc));
    ASSERT_NE(nullptr, pc.op);
    EXPECT_EQ(FM, pc.target_mgr_id);
    EXPECT_EQ(30u, pc.op->bind_time_limit);
    EXPECT_EQ(ORV_OK, orv_gen_cli_call_run(pc.op));
    EXPECT_EQ(2u, c.res.vers);
    EXPECT_EQ(23u, c.rcap_res.word);
}

TEST(orv_gen_cli_jitter, ADelayOfOneSecondStaysBetweenHalfAndOneAndAHalf)
{
    struct {
        orv_uint64_t base;
        orv_uint32_t r;
        orv_timespec_t want;
    } cases[] = {
        {1000000000, 0, {1, 0}},                   /* even: subtracted */
        {1000000000, 1, {1, 1}},                   /* odd: added */
        {1000000000, 499999999, {1, 499999999}},   /* the largest jitter */
        {1000000000, 499999998, {0, 500000002}},   /* the largest subtracted */
        {1000000000, 1500000001, {1, 1}},          /* taken modulo 0.5 s: 1, odd */
        {300000000, 400000000, {0, 700000000}},    /* below 1 s, r not below it: added */
        {300000000, 100000000, {0, 200000000}},    /* below 1 s, r below it: subtracted */
        {2000000000, 2, {1, 999999998}},           /* count 1 */
    };
    for (auto &c : cases) {
        orv_timespec_t d;
        orv_gen_cli_call__jitter_delay(c.base, c.r, &d);
        EXPECT_EQ(c.want.ts_sec, d.ts_sec) << c.base << " " << c.r;
        EXPECT_EQ(c.want.ts_nsec, d.ts_nsec) << c.base << " " << c.r;
    }
    /* With the layer's own generator (started with the layer). */
    orv_test_runtime_start();
    ASSERT_EQ(ORV_OK, orv_gen_cli_init());
    for (int i = 0; i < 10000; i++) {
        orv_timespec_t d;
        orv_gen_cli_call__jitter_delay(1000000000, orv_gen_cli_random(), &d);
        orv_uint64_t ns = (orv_uint64_t)d.ts_sec * 1000000000u + d.ts_nsec;
        ASSERT_GT(ns, 500000000u);
        ASSERT_LT(ns, 1500000000u);
    }
    orv_gen_cli_shutdown();
    orv_test_runtime_stop();
}

/* Many asynchronous calls at once, with random faults of every class the
 * worker handles, bind failures among them: each call completes exactly
 * once, with a status its faults can explain. */
TEST_F(orv_gen_cli_worker, StressAsynchronousCallsCompleteOnceUnderRandomFaults)
{
    make("fm_client", fm_slots);
    server.random_faults(7, 300,
                         {{2013, 0, 0},      /* network: rebind */
                          {9112, 0, 0},      /* refused: delay with a new binding */
                          {0, 14098, 0},     /* delay and retry */
                          {0, 14125, 0},     /* delay with a new binding */
                          {0, 15821, 0},     /* fixed delay */
                          {0, 14135, 0},     /* version too new */
                          {0, 36, 0},        /* the server's own failure */
                          {0, 0, 2013}});    /* a piggyback failure */
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop) {
            advance(2);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int N = 400;
    std::vector<call_t> calls(N);
    orv_timespec_t none = {0, 0};
    for (int i = 0; i < N; i++) {
        if (i % 10 == 0)
            binder.script({i % 20 == 0 ? 12026u : 9112u});
        ASSERT_EQ(ORV_E_IN_PROGRESS, call(&calls[i], 0, 1 + i % 3, 3, true, &none));
    }
    EXPECT_TRUE(eventually([&] {
        for (auto &c : calls)
            if (c.fired == 0)
                return false;
        return true;
    }));
    stop = true;
    clock.join();
    EXPECT_GT(binder.deprecations.load(), 0) << "some calls rebound";
    const orv_status_t explained[] = {0, 36, 15026, 15021, 15001};
    for (auto &c : calls) {
        EXPECT_EQ(1, c.fired.load());
        EXPECT_TRUE(c.right_records);
        EXPECT_NE(std::end(explained), std::find(std::begin(explained), std::end(explained), c.res.status))
            << c.res.status;
    }
}

} // namespace orv_gen_cli_worker_test
