/* The programs' storage-manager call layer: the 37 profiles, the call
 * procedures' checks, version ranges, completions, retries, trace records
 * and context ids, against a loopback storage manager. */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_thread_ctxid.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "tests/storage/sm/client/orv_sm_loopback.h"
#include "tests/support/orv_test_clicall_trace.h"
#include "tests/support/orv_test_log.h"

namespace orv_sm_client_user_calls_test {

using namespace orv_sm_loopback;

// Exercises the user call procedures from the choice of a profile to the result, the completion
// and the trace records. Most calls go through SM_CALL, which fills the long argument list and
// waits for the answer; the completion tests call the procedure directly with a done_t. The
// fixture supplies a started client, the scripted manager and fns(), the function codes received
// so far. Tracing, its failure counter and the global switch are shared by the whole process, so
// tests that turn tracing on through activate turn it off at their end. The helper here builds a
// trace set from its first word, with the others zero.
orv_trace_set_t sets_of(orv_uint64_t word0)
{
    orv_trace_set_t s{};
    s.words[0] = word0;
    return s;
}

/* What a call's completion saw. */
struct done_t {
    // Guards calls and status, which the completion writes while the test's thread waits or reads.
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
    static void cb(void *res, void *d1, void *)
    {
        // The first of the call's two context pointers carries the done_t; the second isn't used.
        auto *d = static_cast<done_t *>(d1);
        std::lock_guard g(d->m);
        d->calls++;
        // The tests pass a remove result here, read through the report result's type. That relies
        // on the status having the same place in both, and the profiles test checks that place as
        // offset 4 for each operation.
        d->status = static_cast<orv_sm_report_res_t *>(res)->status;
        // Notifying with the lock held keeps the waiter from going on, and perhaps destroying this
        // object, while cv is still in use.
        d->cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        // The condition also covers a completion that ran before the wait began, and wakeups
        // without cause.
        cv.wait(g, [&] { return calls > 0; });
    }
};

// It has to be a macro: op is pasted into the procedure's name, and __LINE__ gives the line of the
// caller. The null completion makes the call return its final status.
#define SM_CALL(op, min, max, args, res)                                                                         \
    _orv_sm_##op(__FILE__, __LINE__, 0, (min), (max), realm_name(), nullptr, 0, nullptr, (args), nullptr, nullptr, \
                 nullptr, (res))

class SmUserCalls : public fixture {
protected:
    orv_status_t remove(orv_sm_remove_res_t *r, orv_uint32_t min = 0, orv_uint32_t max = 0)
    {
        orv_sm_remove_args_t a{};
        a.target_mgr = SM;
        return SM_CALL(remove, min, max, &a, r);
    }
    // Releases the capability's contents whatever the status, so tests can look only at vers and
    // status. The result must therefore start out zeroed, and it can't be null.
    orv_status_t get_caps(orv_sm_get_caps_res_t *r, orv_uint32_t min = 0, orv_uint32_t max = 0)
    {
        orv_sm_get_caps_args_t a{};
        a.target_mgr = SM;
        orv_status_t st = SM_CALL(get_caps, min, max, &a, r);
        orv_agg_full_map_t_free(&r->cap.map);
        orv_sm_sec_a_free(&r->cap.secs);
        // Clears the released pointers, so the same result can be handed to another call.
        memset(&r->cap, 0, sizeof(r->cap));
        return st;
    }
};

/* ---- profiles ----------------------------------------------------------------- */

TEST_F(SmUserCalls, EveryVersionHasItsProfileAndNoOther)
{
    orv_gen_cli_t *gc = &orv_sm_gen_cli;
    EXPECT_NE(nullptr, orv_gen_cli_call_profile_get(gc, 3, 86, 1));
    EXPECT_NE(nullptr, orv_gen_cli_call_profile_get(gc, 3, 86, 2));
    // Operation 5, remove, has version 1 alone, while 86, get_caps, has both.
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(gc, 3, 5, 2));
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(gc, 3, 1, 1));
    size_t found = 0;
    // Indexes and versions count from 1, and both limits are one past the last value tried.
    for (orv_uint32_t c = 1; c < ORV_SM_CLIENT_CALL_INDEXES; c++)
        for (orv_uint32_t v = 1; v < ORV_SM_CLIENT_CALL_VERSIONS; v++) {
            const orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(gc, 3, c, v);
            if (p == nullptr)
                continue;
            found++;
            SCOPED_TRACE(p->op_name);
            // The three creating operations are the exceptions: they neither rebind after a
            // network failure nor take a new binding when the manager is unavailable.
            // CreatesAreSentOnceAfterAFailedRpcAndOtherCallsAgain shows the effect.
            const bool once = !strcmp(p->op_name, "create") || !strcmp(p->op_name, "create_group") ||
                              !strcmp(p->op_name, "clone_group");
            EXPECT_EQ(once ? 0u : 1u, p->rebind_on_network_failure);
            EXPECT_EQ(once ? 0u : 1u, p->new_binding_on_mgr_unavailable);
            EXPECT_EQ(0u, p->has_request_context);
            EXPECT_EQ(ORV_GEN_CLI_TARGET_MGR_ID, p->target_kind);
            // The target manager's id stands first in the arguments, and the status follows the
            // four-byte version in the result.
            EXPECT_EQ(0u, p->target_offset);
            EXPECT_EQ(4u, p->res_status_offset);
            EXPECT_EQ(nullptr, p->timing_stat_call);
            EXPECT_EQ(nullptr, p->piggyback_start_write);
            for (orv_uint32_t i = 0; i < 10; i++)
                EXPECT_EQ(1u << i, p->flag_bits[i]);
            // The call index fills the upper half of an event number: index 5 gives 0x00050600 as
            // its first event.
            EXPECT_EQ((c << 16) + 0x600, p->trace_events[0]);
        }
    // The total rules out a profile for a version that shouldn't have one.
    EXPECT_EQ(ORV_SM_CLIENT_PROFILE_COUNT, found);
    /* The report pairs and admin: 0x00..0x10 without 0x05 and 0x0b. */
    for (auto [c, v] : {std::pair<orv_uint32_t, orv_uint32_t>{90, 1}, {90, 2}, {76, 1}}) {
        const orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(gc, 3, c, v);
        ASSERT_NE(nullptr, p);
        std::vector<orv_uint32_t> want;
        for (orv_uint32_t e = 0; e <= 0x10; e++)
            if (e != 5 && e != 0xb)
                want.push_back((c << 16) + 0x600 + e);
        // Seventeen numbers less the two left out make the fifteen compared here, in order.
        EXPECT_EQ(want, std::vector<orv_uint32_t>(p->trace_events, p->trace_events + 15)) << c << " " << v;
    }
    // Index 90 is 0x5A and 76 is 0x4C, so admin's last event is 0x004C0600 + 0x10 = 0x004C0610.
    EXPECT_EQ(0x005A0600u, orv_gen_cli_call_profile_get(gc, 3, 90, 1)->trace_events[0]);
    EXPECT_EQ(0x004C0610u, orv_gen_cli_call_profile_get(gc, 3, 76, 1)->trace_events[14]);
}

TEST(SmUserTables, TheProceduresTableIsAlphabeticalWithTheHighestVersions)
{
    orv_uint32_t versions = 0;
    for (orv_uint32_t i = 0; i < ORV_SM_CLIENT_OP_COUNT; i++) {
        const orv_sm_client_user_op_t &op = orv_sm_client_user_ops[i];
        if (i > 0) {
            // Strictly less, so a name that appears twice fails as well as one out of order.
            EXPECT_LT(strcmp(orv_sm_client_user_ops[i - 1].name, op.name), 0);
        }
        const bool two = !strcmp(op.name, "get_caps") || !strcmp(op.name, "report_io_error") ||
                         !strcmp(op.name, "report_parity");
        EXPECT_EQ(two ? 2u : 1u, op.highest) << op.name;
        versions += op.highest;
    }
    // Versions run from 1 to the highest without gaps, so the sum of the highest versions must
    // equal the number of profiles.
    EXPECT_EQ(ORV_SM_CLIENT_PROFILE_COUNT, versions);
    EXPECT_STREQ("admin", orv_sm_client_user_ops[0].name);
    EXPECT_EQ(76u, orv_sm_client_user_ops[0].call_index);
    EXPECT_STREQ("write_atomic", orv_sm_client_user_ops[ORV_SM_CLIENT_OP_COUNT - 1].name);
    EXPECT_EQ(29u, orv_sm_client_user_ops[ORV_SM_CLIENT_OP_COUNT - 1].call_index);
}

/* ---- procedures ---------------------------------------------------------------- */

TEST_F(SmUserCalls, VersionRangesPickTheProfilesAndBadRangesStopBeforeSending)
{
    orv_sm_get_caps_res_t g{};
    orv_sm_remove_res_t r{};
    /* A highest above the newest means the newest. */
    EXPECT_EQ(ORV_OK, get_caps(&g, 0, 7));
    EXPECT_EQ(2u, g.vers);
    EXPECT_EQ(ORV_OK, remove(&r, 0, 7));
    EXPECT_EQ(1u, r.vers);
    /* (0, 0) hands both get_caps profiles over: version 2 refused, 1 sent
     * (and remembered for the binding). */
    sm.refuse_v2(true);
    EXPECT_EQ(ORV_OK, get_caps(&g));
    EXPECT_EQ(1u, g.vers);
    // A refused request is recorded too. 86 and 5 come from the first two calls, then 86 is
    // refused and 48, version 1 of get_caps, is sent in its place.
    EXPECT_EQ((std::vector<orv_uint16_t>{86, 5, 86, 48}), fns());
    /* So do both reports'. */
    orv_sm_report_io_error_args_t io{};
    io.target_mgr = SM;
    orv_sm_report_io_error_res_t ior{};
    EXPECT_EQ(ORV_OK, SM_CALL(report_io_error, 0, 0, &io, &ior));
    EXPECT_EQ(1u, ior.vers);
    orv_sm_report_parity_args_t pa{};
    pa.target_mgr = SM;
    pa.addr.type = ORV_NET_ADDR_TYPE_IPV4;
    orv_sm_report_parity_res_t par{};
    EXPECT_EQ(ORV_OK, SM_CALL(report_parity, 0, 0, &pa, &par));
    EXPECT_EQ(1u, par.vers);
    // Each report tries its own version 2 first, 90 and 91, before it falls back to 10 and 56: the
    // refusal remembered for get_caps doesn't carry over to other operations.
    EXPECT_EQ((std::vector<orv_uint16_t>{86, 5, 86, 48, 90, 10, 91, 56}), fns());
    sm.refuse_v2(false);
    // A highest of 0 stands for the newest version, so "remove from 2" means 2..1 and "get_caps
    // from 3" means 3..2, both empty.
    struct {
        const char *what;
        orv_uint32_t min, max;
        bool caps;
    } bad[] = {{"remove from 2", 2, 0, false}, {"remove 2..2", 2, 2, false}, {"get_caps 2..1", 2, 1, true},
               {"get_caps from 3", 3, 0, true}};
    for (auto &c : bad) {
        SCOPED_TRACE(c.what);
        orv_sm_remove_res_t rr;
        // The fill shows that a refused range still writes the result: version 0 and the
        // not-initialized status replace the 0x5a bytes.
        memset(&rr, 0x5a, sizeof(rr));
        orv_sm_get_caps_res_t gg{};
        memset(&gg, 0x5a, sizeof(gg));
        orv_uint32_t vers;
        orv_status_t status;
        if (c.caps) {
            orv_sm_get_caps_args_t a{};
            EXPECT_EQ(ORV_SM_CLIENT_E_BAD_VERSION, SM_CALL(get_caps, c.min, c.max, &a, &gg));
            vers = gg.vers, status = gg.status;
        } else {
            orv_sm_remove_args_t a{};
            EXPECT_EQ(ORV_SM_CLIENT_E_BAD_VERSION, SM_CALL(remove, c.min, c.max, &a, &rr));
            vers = rr.vers, status = rr.status;
        }
        EXPECT_EQ(0u, vers);
        EXPECT_EQ(ORV_SM_E_STATUS_NOT_INITIALIZED, status);
    }
    // Still the eight requests from before the loop, so none of the bad ranges was sent.
    EXPECT_EQ(8u, sm.requests().size());
    /* No result: 4110, arguments or none. */
    orv_sm_remove_args_t a{};
    EXPECT_EQ(ORV_SM_CLIENT_E_NO_RES, SM_CALL(remove, 0, 0, &a, (orv_sm_remove_res_t *)nullptr));
    // With both pointers null the missing result decides the status.
    EXPECT_EQ(ORV_SM_CLIENT_E_NO_RES,
              SM_CALL(remove, 0, 0, (orv_sm_remove_args_t *)nullptr, (orv_sm_remove_res_t *)nullptr));
    /* The storage manager's own status comes back in both places. */
    sm.script({4210});
    EXPECT_EQ(4210, remove(&r));
    EXPECT_EQ(4210, r.status);
}

TEST_F(SmUserCalls, BeforeTheClientStartsNothingIsTouched)
{
    orv_sm_client_shutdown();
    orv_sm_remove_res_t r;
    memset(&r, 0x5a, sizeof(r));
    orv_sm_remove_args_t a{};
    EXPECT_EQ(ORV_E_NOT_INITTED, SM_CALL(remove, 0, 0, &a, &r));
    // Unlike a bad range, a call to a stopped client leaves each byte of the result as it was, so
    // a caller can't rely on the status field here.
    for (size_t i = 0; i < sizeof(r); i++)
        ASSERT_EQ(0x5a, reinterpret_cast<const orv_uint8_t *>(&r)[i]) << i;
    // Gives back the started client that the fixture had set up.
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
}

TEST_F(SmUserCalls, ACompletionRunsOnceAfter55AndNeverAfterAnyOtherReturn)
{
    // A success and a failure reported by the manager both arrive through the completion; the call
    // itself returns in progress for either.
    for (orv_status_t answer : {0, 4210}) {
        SCOPED_TRACE(answer);
        if (answer != 0)
            sm.script({answer});
        done_t d;
        orv_sm_remove_args_t a{};
        a.target_mgr = SM;
        orv_sm_remove_res_t r{};
        ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_sm_remove(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr,
                                                    &a, &d, nullptr, done_t::cb, &r));
        // The result and d live on this stack frame, so the round mustn't end before the
        // completion has run.
        d.wait();
        // Leaves time for a wrong second completion to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard g(d.m);
        EXPECT_EQ(1, d.calls);
        EXPECT_EQ(answer, d.status);
    }
    done_t d;
    orv_sm_remove_args_t a{};
    orv_sm_remove_res_t r{};
    // Remove has no version 2, so the call ends at once with its own status. Waiting on d would
    // block for good; the test sleeps and checks that the count is still zero.
    EXPECT_EQ(ORV_SM_CLIENT_E_BAD_VERSION, _orv_sm_remove(__FILE__, __LINE__, 0, 2, 0, realm_name(), nullptr, 0,
                                                          nullptr, &a, &d, nullptr, done_t::cb, &r));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, d.calls);
}

TEST_F(SmUserCalls, CreatesAreSentOnceAfterAFailedRpcAndOtherCallsAgain)
{
    orv_sim_sm_answer_t drop;
    drop.how = orv_sim_sm_answer_t::DROP_CONNECTION;
    {
        // One drop for each of the three creates. A create sent twice would use up another's drop
        // and add a code to the list below.
        sm.script_answers({drop, drop, drop});
        orv_sm_create_args_t a{};
        a.target_mgr = SM;
        orv_sm_create_res_t r{};
        EXPECT_EQ(4117, SM_CALL(create, 0, 0, &a, &r));
        EXPECT_EQ(4117, r.status);
        orv_sm_create_group_args_t ga{};
        ga.target_mgr = SM;
        orv_sm_create_group_res_t gr{};
        EXPECT_EQ(4117, SM_CALL(create_group, 0, 0, &ga, &gr));
        orv_sm_clone_group_args_t ca{};
        ca.target_mgr = SM;
        orv_sm_clone_group_res_t cr{};
        EXPECT_EQ(4117, SM_CALL(clone_group, 0, 0, &ca, &cr));
        // Lets the manager finish with all three requests before its record is read.
        sm.wait_served(3);
        EXPECT_EQ((std::vector<orv_uint16_t>{37, 93, 59}), fns());
    }
    sm.script_answers({drop});
    orv_sm_getattr_args_t a{};
    a.target_mgr = SM;
    orv_sm_getattr_res_t r{};
    EXPECT_EQ(ORV_OK, SM_CALL(getattr, 0, 0, &a, &r));
    // The two 88s are one getattr: the first connection was dropped and the second attempt was
    // answered.
    EXPECT_EQ((std::vector<orv_uint16_t>{37, 93, 59, 88, 88}), fns());
}

/* ---- trace records and context ids ------------------------------------------- */

TEST_F(SmUserCalls, EveryCallWritesItsOutcomeAtTheProceduresLine)
{
    // Remove has index 5, so this is event 0x00050608.
    const orv_uint32_t done = (5u << 16) + 0x608;
    orv_test_clicall_trace t(&orv_sm_gen_cli.trace_ctrl, sets_of(0x13 | 0x02), 4251);
    orv_sm_remove_res_t r{};
    ASSERT_EQ(ORV_OK, remove(&r));
    sm.script({4210});
    ASSERT_EQ(4210, remove(&r));
    auto recs = t.records_of(done);
    // One record for each call. The code tells the outcome: a success is written as START, a
    // failure as END with the manager's status.
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ((orv_uint32_t)ORV_TRACE_CLICALL_START, recs[0].code);
    EXPECT_EQ((orv_uint32_t)ORV_TRACE_CLICALL_END, recs[1].code);
    EXPECT_EQ(4210u, recs[1].status);
    EXPECT_NE(0u, recs[0].uniq1);
    EXPECT_EQ(0u, recs[0].uniq2);
    EXPECT_EQ(recs[0].line, recs[1].line);
    EXPECT_NE(0u, recs[0].line);
}

TEST_F(SmUserCalls, FailedTraceInsertionsAreLoggedOncePerHundred)
{
    orv_test_clicall_trace::activate(&orv_sm_gen_cli.trace_ctrl, 0x7ffffff0u, sets_of(0x13 | 0x02)); /* no buffer */
    {
        orv_test_log_capture log;
        // A line is logged when the count before the failure is a multiple of 100. Starts of 0,
        // 100 and 200 log one each and 50 logs none, which makes three lines for four calls.
        for (orv_uint64_t start : {0ull, 50ull, 100ull, 200ull}) {
            orv_clicall_trace_insert_failure_count = start;
            orv_sm_remove_res_t r{};
            EXPECT_EQ(ORV_OK, remove(&r));
            // A lost trace record doesn't change the outcome of the call.
            EXPECT_EQ(ORV_OK, r.status);
        }
        std::vector<std::string> lines;
        for (const auto &e : log.syslog())
            if (e.text.find("clicall: trace insertion failure") != std::string::npos)
                lines.push_back(e.text);
        ASSERT_EQ(3u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("(# 0)"));
        EXPECT_NE(std::string::npos, lines[1].find("(# 100)"));
        EXPECT_NE(std::string::npos, lines[2].find("(# 200)"));
    }
    orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
}

TEST_F(SmUserCalls, StressEightThreadsFailingTheirTraceRecordsAtOnceLoseNoCount)
{
    orv_test_clicall_trace::activate(&orv_sm_gen_cli.trace_ctrl, 0x7ffffff0u, sets_of(0x13 | 0x02)); /* no buffer */
    orv_test_log_capture log;
    // Starting at 1 makes the difference from before, not the counter's own value, the thing to
    // check.
    orv_clicall_trace_insert_failure_count = 1;
    const orv_uint64_t before = orv_clicall_trace_insert_failure_count.load();
    constexpr int THREADS = 8, CALLS = 10;
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int i = 0; i < THREADS; i++)
        ts.emplace_back([&] {
            for (int k = 0; k < CALLS; k++) {
                orv_sm_remove_res_t r{};
                if (remove(&r) == ORV_OK)
                    ok++;
            }
        });
    for (auto &th : ts)
        th.join();
    EXPECT_EQ(THREADS * CALLS, ok.load());
    /* At least the procedure's own record per call; the generic layer's
     * records fail into the same counter. */
    EXPECT_GE(orv_clicall_trace_insert_failure_count.load() - before, (orv_uint64_t)THREADS * CALLS);
    const orv_uint64_t per_call = (orv_clicall_trace_insert_failure_count.load() - before) / (THREADS * CALLS);
    // Holds only if the total divides evenly by the 80 calls. With three failures a call, 240 / 80
    // * 80 gives 240 back, while one lost count gives 239 / 80 * 80 = 160. It assumes that the
    // calls all fail the same number of records.
    EXPECT_EQ((orv_uint64_t)THREADS * CALLS * per_call, orv_clicall_trace_insert_failure_count.load() - before);
    orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
}

TEST_F(SmUserCalls, WithTracingOffTheFailureCountStays)
{
    // Three separate ways to be off: the global switch, the module's own control, and no control
    // attached to the client.
    for (int how : {0, 1, 2}) {
        SCOPED_TRACE(how);
        orv_test_clicall_trace::activate(&orv_sm_gen_cli.trace_ctrl, 0x7ffffff0u, sets_of(0x13 | 0x02));
        /* The global switch is read by other threads: set it atomically. */
        const orv_int32_t saved = __atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED);
        orv_trace_module_control_t *ctrl = orv_sm_gen_cli.trace_ctrl_p;
        if (how == 0)
            __atomic_store_n(&orv_trace_enabled, 0, __ATOMIC_RELAXED);
        else if (how == 1)
            orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
        else
            orv_sm_gen_cli.trace_ctrl_p = nullptr;
        const orv_uint64_t before = orv_clicall_trace_insert_failure_count.load();
        orv_sm_remove_res_t r{};
        EXPECT_EQ(ORV_OK, remove(&r));
        EXPECT_EQ(before, orv_clicall_trace_insert_failure_count.load());
        if (how == 0)
            __atomic_store_n(&orv_trace_enabled, saved, __ATOMIC_RELAXED);
        orv_sm_gen_cli.trace_ctrl_p = ctrl;
        // Works on the control itself and not through the pointer, which one of the rounds set to
        // null.
        orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
    }
}

TEST_F(SmUserCalls, TheCallerLeavesWithTheContextIdItCameWith)
{
    // A new thread starts without a context id, so 0 must come back. Setting after to 1 first
    // shows that the get really wrote it.
    std::thread([&] {
        orv_thread_ctxid_t after = 1;
        orv_sm_remove_res_t r{};
        EXPECT_EQ(ORV_OK, remove(&r));
        orv_thread_ctxid_get(&after);
        EXPECT_EQ(0u, after);
        orv_thread_ctxid_set(0x42);
        EXPECT_EQ(ORV_OK, remove(&r));
        orv_thread_ctxid_get(&after);
        EXPECT_EQ(0x42u, after);
    }).join();
}

} // namespace orv_sm_client_user_calls_test

/* The next source of a unity batch must not see this one's macros. */
#undef SM_CALL
