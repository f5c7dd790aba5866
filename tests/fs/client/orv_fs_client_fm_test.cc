/* The client core's file-manager call engines against a scripted manager:
 * the callback cache shortcut, wrong-manager resends and their bound, the
 * retry policy, the synchronous hand-off, the shutdown barrier and the
 * "fmst" dump. */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "tests/fs/client/orv_fs_client_fm_test_calls.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"
#include "tests/support/orv_test_script.h"

namespace orv_fs_client_fm_test {

// The manager that requests are first addressed to. kOther is the one that scripted wrong-manager
// replies name, so the two tell a first send from a redirected one.
constexpr orv_uint64_t kMgr = 0x0400000000000009ull;
constexpr orv_uint64_t kOther = 0x0400000000000011ull;

/* One scripted answer: a call status, or a result status (and manager). */
struct answer {
    // Nonzero makes scripted() return it at once, with the result untouched and no completion
    // fired; the fields below then have no effect.
    orv_status_t call = 0;
    orv_status_t res = 0;
    orv_uint64_t mgr = 0;
    // Goes into the first word of the result. Zero makes even a successful reply fail, as the
    // first row of OutcomesOfAReply shows.
    orv_uint32_t version = 7;
    // Applies to asynchronous calls only: the sleep is on the reply thread, after the gate of a
    // held reply.
    unsigned delay_ms = 0;
    void (*fill)(void *res) = nullptr; /* more of the result */
    bool held = false;                 /* the reply waits (up to 10 s) for release_held() */
};

// Guards script, targets, cookie_words and the random answers with their seed. scripted() takes it
// on the caller's thread for a synchronous call, so a test must not hold it while it calls an
// engine: the mutex is not recursive.
std::mutex mu;
// Each call takes one answer from the front. Once the queue is empty and no random answers are
// set, a call gets a default answer, which is a success; this is why tests write {} for "then
// succeed".
orv_test::script_queue<answer> script;
std::vector<orv_uint64_t> targets; /* target_mgr of each call */
std::vector<orv_uint32_t> cookie_words;
std::atomic<int> calls{0};
/* The gate of held replies (its own lock: a reply waits on it). */
std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_open = false;
// The flag is set under the lock, so a reply that starts to wait later still finds the gate open.
// It stays open until the next SetUp.
void release_held()
{
    std::lock_guard<std::mutex> g(gate_mu);
    gate_open = true;
    gate_cv.notify_all();
}
/* Set: unscripted calls get a random one of these answers. */
std::vector<answer> random_answers;
// The fixed start makes the sequence of picks repeatable, though which call gets which pick still
// depends on how threads interleave.
unsigned random_seed = 1;

// Stands in for the real call. It ends in one of three ways: a failed call returns its status, a
// call without a completion returns ORV_OK with the result filled in, and one with a completion
// returns 55 and has its reply delivered by another thread.
orv_status_t scripted(const orv_fm_client_op_t *, orv_uint32_t, const char *, orv_uint32_t, orv_uint32_t,
                      orv_sec_creds_t *, orv_rpc_retry_token_t *cookie, orv_timespec_t *, void *args,
                      orv_completion_t completion, void *res)
{
    answer a;
    {
        std::lock_guard<std::mutex> g(mu);
        // The script goes first even when random answers are set.
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        } else if (!random_answers.empty()) {
            // A linear congruential step. The pick uses the bits from 16 up, because the low bits
            // of such a generator repeat after short periods. From seed 1 the next seed is
            // 1103527590, shifted down 16838, and with five answers 16838 % 5 picks index 3.
            random_seed = random_seed * 1103515245u + 12345u;
            a = random_answers[(random_seed >> 16) % random_answers.size()];
        }
        // Reads the first eight bytes of the request, so every request type sent through here must
        // begin with its target manager. The value is copied now, since an engine rewrites the
        // request before a resend.
        targets.push_back(*static_cast<orv_uint64_t *>(args));
        orv_uint32_t w = 0;
        // The first four bytes are enough to tell a cleared cookie from one marked below. They are
        // taken before the marking, so they show what the engine passed in.
        memcpy(&w, cookie, sizeof(w));
        cookie_words.push_back(w);
    }
    // Failed calls are counted too, as this comes before the status is looked at.
    calls++;
    /* Marks the cookie as a real client would. */
    memset(cookie, 0xAB, sizeof(*cookie));
    // Results are filled in without knowing their type: a version word, a status word, and the
    // manager id at byte 24. This works only while every result type shares that layout.
    auto *h = static_cast<orv_uint32_t *>(res);
    if (a.call != 0)
        return a.call;
    h[0] = a.version;
    h[1] = a.res;
    memcpy(reinterpret_cast<orv_uint8_t *>(res) + 24, &a.mgr, 8);
    // Runs after the common fields are written, so a filler can rely on them or replace them, and
    // before the completion can fire.
    if (a.fill != nullptr)
        a.fill(res);
    // A synchronous caller has its whole result when this returns; a delay or a hold in the answer
    // is ignored.
    if (!orv_completion_is_set(&completion))
        return ORV_OK;
    orv_completion_t c = completion;
    // The completion and the answer are captured by value because this frame is gone when the
    // thread runs. The result is captured as a pointer, so the caller's result has to live until
    // the completion. Nothing joins the thread, so tests wait for the completion themselves.
    std::thread([c, res, a]() mutable {
        if (a.held) {
            std::unique_lock<std::mutex> g(gate_mu);
            // The limit lets a test that never opens the gate still finish. The predicate also
            // covers a gate opened before the wait began.
            gate_cv.wait_for(g, std::chrono::seconds(10), [] { return gate_open; });
        }
        if (a.delay_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
        orv_completion_fire_once(&c, res);
    }).detach();
    // The completion may already have fired by the time the caller sees this value.
    return 55;
}

// Puts scripted() under the engines and gives each test one file node, managed by kMgr, on a fake
// mount. Recorded calls and the script start empty for each test; random_answers does not, so a
// test that sets it must clear it.
class FmEngines : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    // The call procedure found at SetUp, put back at TearDown so that later tests don't reach the
    // script.
    orv_fs_client_fm_call_proc_t old = nullptr;

    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
        node = mount.make_node(kMgr, 42, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
        old = orv_fs_client_fm_set_call_proc(scripted);
        {
            std::lock_guard<std::mutex> gg(gate_mu);
            // A test that released held replies left the gate open, and a reply held in this test
            // would then pass straight through.
            gate_open = false;
        }
        std::lock_guard<std::mutex> g(mu);
        script.clear();
        targets.clear();
        cookie_words.clear();
        calls = 0;
    }
    void TearDown() override
    {
        // The node goes back before the file-manager layer and the mount it was made on are shut
        // down. Calls must have returned by now, since the shutdown waits for those in flight.
        orv_fs_client_fm_set_call_proc(old);
        orv_fs_client_cache_orvnode_shared_release(node);
        orv_fs_client_fm_shutdown();
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    // Replaces the whole script, so answers that an earlier step left unused are dropped.
    static void set_script(std::vector<answer> a)
    {
        std::lock_guard<std::mutex> g(mu);
        script.assign(a.begin(), a.end());
    }
    // Passes no completion, which makes the call synchronous: request, flags and result can live
    // on the caller's stack.
    orv_status_t get_r_cap(orv_fm_obj_get_r_capability_args_t *req, orv_uint32_t *rflags,
                           orv_fm_obj_get_r_capability_res_t *res)
    {
        return orv_fs_client_fm_get_r_capability(node, nullptr, nullptr, 0, rflags, req, res, nullptr, nullptr,
                                                 nullptr, nullptr);
    }
    /* A get read capability (flag 1) that must succeed: the manager its
     * request named in the end. */
    orv_mgr_id_t get_r_cap_ok()
    {
        orv_fm_obj_get_r_capability_args_t req{};
        req.target_mgr = kMgr;
        req.flags = 1;
        orv_fm_obj_get_r_capability_res_t res{};
        orv_uint32_t rflags = 0;
        EXPECT_EQ(ORV_OK, get_r_cap(&req, &rflags, &res));
        orv_fm_obj_get_r_capability_res_free(&res);
        // The engine writes the manager it was redirected to into the request, so after a
        // wrong-manager reply this is the new one.
        return req.target_mgr;
    }
    // The request is local, so a test can't see in it where a redirected call went; it looks at
    // targets instead. A nonzero no_delay forbids waiting before a retry.
    orv_status_t renew(orv_uint32_t no_delay, orv_fm_renew_callback_res_t *res)
    {
        orv_fm_renew_callback_args_t req{};
        req.target_mgr = kMgr;
        return orv_fs_client_fm_renew_callback(node, nullptr, nullptr, no_delay, 0, &req, nullptr, nullptr,
                                               nullptr, res);
    }
};

TEST_F(FmEngines, CallbackOnlyRequestWithTheCallbackCachedMakesNoCall)
{
    orv_fm_reply_serial_t rs{};
    rs.fm_generation = 5;
    rs.reply_seq = 10;
    // The node takes on generation 5 before a callback is registered under a serial of that
    // generation.
    orv_fs_client_callback_check_fm_generation(node, &rs, 0);
    orv_timespec_t exp{};
    orv_gettime_no_unique(&exp);
    // Ten minutes ahead, so the callback can't expire while the test runs.
    exp.ts_sec += 600;
    orv_int32_t out = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &rs, 99, ORV_FM_CB_TYPE_RO, 0, &exp, nullptr, &out));

    orv_fm_obj_get_r_capability_args_t req{};
    req.target_mgr = kMgr;
    req.desired_cb_type = ORV_FM_CB_TYPE_RO;
    orv_fm_obj_get_r_capability_res_t res{};
    // Starts with other bits set, so the 1 expected below must have been stored by the engine and
    // not merely left or ORed in.
    orv_uint32_t rflags = 0xFF;
    EXPECT_EQ(ORV_OK, get_r_cap(&req, &rflags, &res));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(rflags, 1u);
    EXPECT_EQ(res.callback_id, 99u);
    EXPECT_EQ(res.callback_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(orv_fs_client_opstats.rpc__get_r_cap_cb_cache_hit, 1u);
    // The shortcut must not leave a call state behind, or a later shutdown would wait for it.
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u);
}

TEST_F(FmEngines, WrongManagerResendsAtOnceToTheNamedManagerWithAFreshCookie)
{
    // Kind 0 is the get read capability engine, kind 1 the renew engine; both have to follow a
    // redirect in the same way.
    for (int kind = 0; kind < 2; kind++) {
        set_script({{0, ORV_FM_E_WRONG_MGR, kOther}, {}});
        {
            // The lock is scoped to this block because scripted() takes it again on this thread.
            std::lock_guard<std::mutex> g(mu);
            targets.clear();
            cookie_words.clear();
        }
        orv_fs_client_opstats_reset();
        if (kind == 0) {
            EXPECT_EQ(get_r_cap_ok(), kOther);
        } else {
            orv_fm_renew_callback_res_t res{};
            EXPECT_EQ(ORV_OK, renew(0, &res));
        }
        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(targets.size(), 2u) << kind;
        EXPECT_EQ(targets[0], kMgr);
        EXPECT_EQ(targets[1], kOther);
        // scripted() filled the cookie with 0xAB during the first call, so a zero here can only
        // come from the engine clearing it.
        EXPECT_EQ(cookie_words[1], 0u); /* cleared before the resend */
        // A redirect is not a retry: it uses no backoff and leaves the retry counters alone.
        EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_get_r_cap, 0u);
        EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_renew_cb, 0u);
    }
}

TEST_F(FmEngines, ManagersNamingEachOtherGiveUpAfterTenResends)
{
    std::vector<answer> a;
    // Call 0 goes to kMgr and is told kOther, call 1 goes to kOther and is told kMgr, and so on,
    // so each reply names a manager other than the one asked. Twenty answers are more than the
    // bound lets through.
    for (int i = 0; i < 20; i++)
        a.push_back({0, ORV_FM_E_WRONG_MGR, (i % 2) ? kMgr : kOther});
    set_script(a);
    orv_fm_renew_callback_res_t res{};
    EXPECT_EQ(ORV_FS_CLIENT_E_STALE_MGR_ID, renew(0, &res));
    // The first send plus ten resends.
    EXPECT_EQ(calls.load(), 11);
}

TEST_F(FmEngines, OutcomesOfAReply)
{
    // Each row is the first answer and what the renew makes of it. The same 2516 ends the call or
    // is retried depending on no_delay alone.
    struct row {
        answer first;
        orv_uint32_t no_delay;
        orv_status_t want;
        int want_calls;
    } rows[] = {
        {{0, 0, 0, 0}, 0, ORV_FS_CLIENT_E_RPC_VERSION, 1}, /* success without a call version */
        {{0, 2516}, 1, ORV_FS_CLIENT_E_DEADLOCK_AVOIDED, 1}, /* retryable, no delay allowed */
        {{0, 2516}, 0, ORV_OK, 2},                          /* retryable: resent after the backoff */
        {{0, ORV_FM_E_BAD_CB_ID}, 0, ORV_FM_E_BAD_CB_ID, 1},
        {{4204}, 0, ORV_OK, 2}, /* a failed call is judged like a failed reply */
    };
    for (const row &r : rows) {
        // The second answer is a success, so a call that is resent ends with ORV_OK and a count of
        // 2, while a final outcome leaves it unused.
        set_script({r.first, {}});
        calls = 0;
        orv_fm_renew_callback_res_t res{};
        EXPECT_EQ(renew(r.no_delay, &res), r.want) << r.first.res;
        EXPECT_EQ(calls.load(), r.want_calls) << r.first.res;
    }
}

/* The retry after a first failed call is judged as attempt 1, whose
 * backoff is at most 1 ms, by every engine: not as attempt 0, which the
 * curve gives 8 to 10 s. */
TEST_F(FmEngines, TheFirstRetryIsJudgedAsTheFirstAttempt)
{
    constexpr orv_uint32_t kTrace = 57;
    ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
    ASSERT_TRUE(orv_fs_client_test_trace_start(kTrace));
    orv_fs_client_trace_ctrl.tmc_sets.words[0] = 1; /* set 0: the retry decisions */
    // The engines keep their own attempt counts, so get read capability, renew and end write are
    // each checked.
    for (int kind = 0; kind < 3; kind++) {
        // One retryable status, then success, gives one retry decision per engine. The read below
        // discards the records of earlier kinds, so that only this kind's are counted.
        set_script({{0, 2516}, {}});
        (void)orv_fs_client_test_trace_records(kTrace);
        if (kind == 0) {
            (void)get_r_cap_ok();
        } else if (kind == 1) {
            orv_fm_renew_callback_res_t res{};
            EXPECT_EQ(ORV_OK, renew(0, &res));
        } else {
            orv_fm_obj_end_write_args_t req{};
            req.target_mgr = kMgr;
            // Type 1 ends the single write in req.elem; type 2 is a batch in req.elems.
            req.end_write_type = 1;
            orv_fm_obj_end_write_res_t res{};
            EXPECT_EQ(ORV_OK,
                      orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &req, &res, nullptr, nullptr, nullptr));
            orv_fm_obj_end_write_res_free(&res);
        }
        std::vector<orv_uint32_t> counts;
        for (const orv_fs_client_trace_record_t &r : orv_fs_client_test_trace_records(kTrace))
            if (r.msg == ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY)
                counts.push_back(r.u.data_32.extra_uint32_1);
        // Comparing the whole list checks both that there was one decision and that it was judged
        // with count 1.
        EXPECT_EQ(counts, std::vector<orv_uint32_t>{1u}) << "kind " << kind;
    }
    orv_fs_client_test_trace_stop(kTrace);
    orv_fs_client_trace_shutdown();
}

TEST_F(FmEngines, AsynchronousCallerGetsInProgressAndOneCompletion)
{
    // The status starts at 1 so that ORV_OK can only come from the completion. The struct is on
    // the test's stack, so the test must not leave before the completion has run.
    struct done_t {
        std::mutex m;
        std::condition_variable cv;
        int n = 0;
        orv_status_t status = 1;
    } d;
    // Both replies come 20 ms late on their own threads, so the retry is decided and sent after
    // the caller has already returned with 55.
    set_script({{0, 2516, 0, 7, 20}, {0, 0, 0, 7, 20}});
    orv_fm_obj_get_r_capability_args_t req{};
    req.target_mgr = kMgr;
    req.flags = 1;
    orv_fm_obj_get_r_capability_res_t res{};
    orv_uint32_t rflags = 0;
    auto done = [](orv_status_t s, void *a1, void *) {
        auto *dd = static_cast<done_t *>(a1);
        std::lock_guard g(dd->m);
        dd->n++;
        dd->status = s;
        dd->cv.notify_all();
    };
    EXPECT_EQ(55u, orv_fs_client_fm_get_r_capability(node, nullptr, nullptr, 0, &rflags, &req, &res, nullptr, done,
                                                     &d, nullptr));
    // The completion may have run before this lock is taken; the predicate then ends the wait at
    // once.
    std::unique_lock l(d.m);
    ASSERT_TRUE(d.cv.wait_for(l, std::chrono::seconds(20), [&] { return d.n == 1; }));
    EXPECT_EQ(d.status, ORV_OK);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_get_r_cap, 1u);
    // Without the unlock a second completion would block on the mutex, and the count checked below
    // could not show it.
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(d.n, 1);
    orv_fm_obj_get_r_capability_res_free(&res);
}

TEST_F(FmEngines, ShutdownWaitsForACallInFlight)
{
    answer held;
    // Keeps the renew in flight until release_held(), so the shutdown has something to wait for.
    held.held = true;
    set_script({held});
    std::atomic<bool> returned{false};
    orv_fm_renew_callback_res_t res{};
    orv_fm_renew_callback_args_t req{};
    req.target_mgr = kMgr;
    auto done = [](orv_fm_renew_callback_res_t *, void *a1, void *) {
        static_cast<std::atomic<bool> *>(a1)->store(true);
    };
    ASSERT_EQ(55u, orv_fs_client_fm_renew_callback(node, nullptr, nullptr, 0, 0, &req, &returned, nullptr, done,
                                                   &res));
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 1u);
    // The message looked for below must come from this shutdown, not from an earlier one.
    orv_fs_client_test_printk_clear();
    std::atomic<bool> shut{false}, idle_at_shut{false};
    std::thread shutdown([&] {
        orv_fs_client_fm_shutdown();
        // Taken right after the shutdown returns. Either sign will do: the call may leave the
        // in-flight count before or after its completion has stored the flag.
        idle_at_shut = returned.load() || orv_fs_client_fm_inflight_sum() == 0;
        shut = true;
    });
    EXPECT_FALSE(shut.load()) << "shut down with the reply still held";
    release_held(); /* the reply comes while the shutdown waits, or before it */
    shutdown.join(); /* a held reply goes after 10 s: bounded */
    EXPECT_TRUE(idle_at_shut.load());
    EXPECT_NE(orv_fs_client_test_printk_log().find("fs_client_fm: All RPCs returned \n"), std::string::npos);
    // About ten seconds at most. The flag and the result are on this stack, so the completion has
    // to be done with them before the test ends.
    for (int i = 0; i < 10000 && !returned.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(returned.load());
    // TearDown shuts the layer down again, so it has to be initialised once more.
    ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
}

/* Element 0 done, element 1 busy (a retry class status). */
void one_done_one_busy(void *r)
{
    auto *res = static_cast<orv_fm_obj_end_write_res_t *>(r);
    orv_fm_obj_end_write_element_res_t e[2] = {{0, 0}, {2516, 0}};
    orv_fm_obj_end_write_element_res_a src{2, e};
    // The array is on this stack, so the result gets its own copy, which the test frees with the
    // result. ASSERT_EQ returns from the function on failure, which is why the fillers return
    // void.
    ASSERT_EQ(ORV_OK, orv_fm_obj_end_write_element_res_a_dup_simple(&src, &res->elem_results));
}
void both_done(void *r)
{
    auto *res = static_cast<orv_fm_obj_end_write_res_t *>(r);
    // The 4096 in the second element is what makes the batch test count one returned delta
    // capacity.
    orv_fm_obj_end_write_element_res_t e[2] = {{0, 0}, {0, 4096}};
    orv_fm_obj_end_write_element_res_a src{2, e};
    ASSERT_EQ(ORV_OK, orv_fm_obj_end_write_element_res_a_dup_simple(&src, &res->elem_results));
}

TEST_F(FmEngines, BatchEndWriteResendsWithTheDoneElementsCleared)
{
    orv_fm_obj_end_write_element_args_t elems[2] = {};
    // The handles and ids are nonzero so that clearing them shows.
    elems[0].cap_handle = 11;
    elems[0].callback_id = 21;
    elems[1].cap_handle = 12;
    elems[1].callback_id = 22;
    orv_fm_obj_end_write_args_t req{};
    req.target_mgr = kMgr;
    req.end_write_type = 2;
    req.elems = {2, elems};
    answer first, second;
    first.fill = one_done_one_busy;
    second.fill = both_done;
    // The first reply finishes element 0 and leaves element 1 busy, so the batch is sent again.
    // The array keeps both slots, with element 0 zeroed, and the second reply again answers two
    // elements by position.
    set_script({first, second});
    orv_fm_obj_end_write_res_t res{};
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &req, &res, nullptr, nullptr, nullptr));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(elems[0].cap_handle, 0u);
    EXPECT_EQ(elems[0].callback_id, 0u);
    EXPECT_EQ(elems[1].cap_handle, 0u); /* done on the resend */
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_batch_end_write, 1u);
    // Only the second reply carried a nonzero delta, in one element.
    EXPECT_EQ(orv_fs_client_opstats.rpc__batch_end_write_returned_delta_cap, 1u);
    orv_fm_obj_end_write_res_free(&res);
}

void first_done_only(void *r)
{
    auto *res = static_cast<orv_fm_obj_end_write_res_t *>(r);
    orv_fm_obj_end_write_element_res_t e[1] = {{0, 0}};
    orv_fm_obj_end_write_element_res_a src{1, e};
    ASSERT_EQ(ORV_OK, orv_fm_obj_end_write_element_res_a_dup_simple(&src, &res->elem_results));
}

/* A batch reply that answers fewer elements than were sent has not ended
 * the others' writes (nor stored their lengths): a malformed reply, not a
 * success. The elements it answered are still taken as done. */
TEST_F(FmEngines, BatchEndWriteReplyAnsweringFewerElementsIsMalformed)
{
    // Without a filler no element is answered and handle 11 stays. With first_done_only element 0
    // is answered and its handle is cleared. Element 1 keeps 12 in both cases.
    const struct {
        void (*fill)(void *);
        orv_uint64_t first_handle_after;
    } rows[] = {{nullptr, 11}, {first_done_only, 0}};
    for (const auto &row : rows) {
        orv_fm_obj_end_write_element_args_t elems[2] = {};
        elems[0].cap_handle = 11;
        elems[1].cap_handle = 12;
        orv_fm_obj_end_write_args_t req{};
        req.target_mgr = kMgr;
        req.end_write_type = 2;
        req.elems = {2, elems};
        answer a;
        a.fill = row.fill;
        set_script({a});
        calls = 0;
        orv_fm_obj_end_write_res_t res{};
        EXPECT_EQ(ORV_E_PARSE,
                  orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &req, &res, nullptr, nullptr, nullptr));
        // The call is not resent, although an element is left unanswered.
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(elems[0].cap_handle, row.first_handle_after);
        EXPECT_EQ(elems[1].cap_handle, 12u);
        orv_fm_obj_end_write_res_free(&res);
    }
}

/* A reply the manager made before it applied an end write of this node,
 * taken in after the end write's answer, holds the length from before the
 * write: the end write's serial is noted so that an attribute update
 * takes such a reply as stale (the attribute update's tests show it). One
 * of another generation says nothing of this one's order, nor does a batch
 * that ends another file's write too. */
TEST_F(FmEngines, AnEndWritesSerialMarksTheRepliesMadeBeforeIt)
{
    orv_fm_reply_serial_t seen{};
    seen.fm_generation = 5;
    seen.reply_seq = 10;
    orv_fs_client_callback_check_fm_generation(node, &seen, 0);
    // Serial 10 becomes the latest one seen for attributes, the base for the comparisons after the
    // loop.
    ASSERT_TRUE(orv_fs_client_callback_check_and_update_reply_serial(node, &seen, ORV_FS_CLIENT_REPLY_SERIAL_ATTR));
    const struct {
        orv_uint64_t generation;
        bool with_other_file;
        orv_uint64_t end_seq_after;
    } rows[] = {{6, false, 0}, {5, true, 0}, {5, false, 20}};
    for (const auto &row : rows) {
        // Static because the filler is a plain function pointer, which a lambda with captures
        // can't become. It is assigned on a separate line since a static's initialiser would run
        // only in the first round.
        static orv_uint64_t generation;
        generation = row.generation;
        answer a;
        a.fill = [](void *r) {
            auto *res = static_cast<orv_fm_obj_end_write_res_t *>(r);
            res->reply_serial.fm_generation = generation;
            res->reply_serial.reply_seq = 20;
            both_done(r); /* a batch's two elements answered */
        };
        set_script({a});
        orv_fm_obj_end_write_element_args_t elems[2] = {};
        elems[0].obj_id = elems[1].obj_id = node->obj_id;
        // Makes the second element name a different file, so that row 2 is a batch touching more
        // than this node.
        elems[1].obj_id.obj_id++;
        orv_fm_obj_end_write_args_t req{};
        req.target_mgr = kMgr;
        req.end_write_type = row.with_other_file ? 2 : 1;
        req.elem.obj_id = node->obj_id;
        req.elems = {2, elems};
        orv_fm_obj_end_write_res_t res{};
        EXPECT_EQ(ORV_OK, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &req, &res, nullptr, nullptr, nullptr));
        orv_fm_obj_end_write_res_free(&res);
        EXPECT_EQ(node->attribs.end_write_reply_seq, row.end_seq_after)
            << "generation " << row.generation << (row.with_other_file ? ", with another file" : "");
    }
    /* Only the common attributes' replies: the others' serial stays. */
    orv_fm_reply_serial_t older = seen;
    // 15 lies between the 10 already seen and the end write's 20. The reply was therefore made
    // before the end write, yet as a plain serial it is still newer than the last one seen and is
    // accepted.
    older.reply_seq = 15;
    EXPECT_TRUE(orv_fs_client_callback_reply_before_end_write(node, &older));
    EXPECT_TRUE(orv_fs_client_callback_check_and_update_reply_serial(node, &older, ORV_FS_CLIENT_REPLY_SERIAL_ATTR));
    // One past the end write's 20, so the reply already reflects the write.
    older.reply_seq = 21;
    EXPECT_FALSE(orv_fs_client_callback_reply_before_end_write(node, &older));
}

void delta_1000(void *r) { static_cast<orv_fm_obj_start_write_res_t *>(r)->delta_cap_used = 1000; }
void delta_5(void *r) { static_cast<orv_fm_obj_start_write_res_t *>(r)->delta_cap_used = 5; }

// Adds to the engines' fixture a read-write callback, id 99, registered on the node, and a start
// write request that names it. The result is a member, reused by each call of a test and freed
// once in TearDown.
class FmStartWrite : public FmEngines {
protected:
    orv_fm_obj_start_write_args_t req{};
    orv_fm_obj_start_write_res_t res{};
    orv_fm_cb_id_t cb = 0;
    void SetUp() override
    {
        FmEngines::SetUp();
        orv_fm_reply_serial_t rs{};
        rs.fm_generation = 5;
        rs.reply_seq = 10;
        orv_fs_client_callback_check_fm_generation(node, &rs, 0);
        orv_timespec_t exp{};
        orv_gettime_no_unique(&exp);
        exp.ts_sec += 600;
        orv_int32_t out = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &rs, 99, ORV_FM_CB_TYPE_RW, 0, &exp, nullptr, &out));
        req.target_mgr = kMgr;
        // Matches the registered callback; FinalOutcomes changes it to provoke a bad callback id.
        req.callback_id = 99;
    }
    void TearDown() override
    {
        orv_fm_obj_start_write_res_free(&res);
        FmEngines::TearDown();
    }
    orv_status_t start_write()
    {
        return orv_fs_client_fm_start_write(node, nullptr, nullptr, nullptr, &cb, 0, &req, &res, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    // Replaces just the two flags the start write looks at and keeps the node's others; 0 clears
    // both. It takes the node's spinlock because an engine may be working with the node on another
    // thread.
    void set_flags(orv_uint32_t f)
    {
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags = (node->fs_flags & ~(ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS |
                                              ORV_FS_CLIENT_ORVNODE_F_MMAPPED)) | f;
        orv_spinlock_unlock(&node->spinlock);
    }
};

TEST_F(FmStartWrite, DuringASetattrFailsUnlessTheFileIsMapped)
{
    set_flags(ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS);
    EXPECT_EQ(ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT, start_write());
    // The failure is decided on the client before anything is sent.
    EXPECT_EQ(calls.load(), 0);

    /* Mapped: waits 1 + 0..4 s, then goes once the setattr is over. */
    set_flags(ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS | ORV_FS_CLIENT_ORVNODE_F_MMAPPED);
    std::atomic<int> n{0};
    std::atomic<orv_status_t> got{1};
    struct ctx_t {
        std::atomic<int> *n;
        std::atomic<orv_status_t> *got;
    } ctx{&n, &got};
    auto done = [](orv_status_t s, void *a1, void *) {
        auto *c = static_cast<ctx_t *>(a1);
        // The status is stored before the count goes up, so a test that sees the count also sees
        // the status.
        c->got->store(s);
        c->n->fetch_add(1);
    };
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(55u, orv_fs_client_fm_start_write(node, nullptr, nullptr, nullptr, &cb, 0, &req, &res, nullptr, done,
                                                &ctx, nullptr));
    // Waits until the engine has met the setattr and put the start write off. Clearing the flag
    // sooner could let it go through without a wait. The load is atomic as the counter is raised
    // on another thread.
    while (__atomic_load_n(&orv_fs_client_opstats.metadata_op_retry__fm_start_write__mmap, __ATOMIC_RELAXED) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    set_flags(0);
    while (n.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got.load(), ORV_OK);
    // The waiting round sent nothing; only the start write after the setattr reached the manager.
    EXPECT_EQ(calls.load(), 1);
    // The shortest wait is 1 s and the longest 5 s; the bounds allow 100 ms and 2 s of slack for
    // timers and scheduling.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LE(waited, std::chrono::seconds(7));
}

TEST_F(FmStartWrite, DeltaCapacityOfEveryRetryIsAddedToTheResult)
{
    answer d1, d2, d3, last;
    d1 = d2 = d3 = {0, ORV_FM_E_DELTA_CAP};
    // The fillers are set after the assignment above, which replaces the whole answer and would
    // reset them to null.
    d1.fill = d2.fill = d3.fill = delta_1000;
    last.fill = delta_5;
    set_script({d1, d2, d3, last});
    EXPECT_EQ(ORV_OK, start_write());
    EXPECT_EQ(calls.load(), 4);
    // Three retries of 1000 each plus 5 from the final success: 3 * 1000 + 5. Keeping only the
    // last reply's value would give 5.
    EXPECT_EQ(res.delta_cap_used, 3005u);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_start_write__delta_cap, 3u);
}

TEST_F(FmStartWrite, FinalOutcomes)
{
    struct row {
        orv_status_t answer, want;
    } rows[] = {{ORV_FM_E_FILE_TOO_LARGE, ORV_FS_CLIENT_E_FILE_TOO_LARGE},
                {ORV_FM_E_DOWNGRADE, ORV_FS_CLIENT_E_READ_ONLY_FS}};
    for (const row &r : rows) {
        // Only one answer is scripted, so a mistaken resend would get the default success and show
        // up as ORV_OK.
        set_script({{0, r.answer}});
        EXPECT_EQ(r.want, start_write()) << r.answer;
    }
    /* A bad callback id with another one on the node: resent with it. */
    req.callback_id = 98;
    set_script({{0, ORV_FM_E_BAD_CB_ID}, {}});
    calls = 0;
    EXPECT_EQ(ORV_OK, start_write());
    EXPECT_EQ(calls.load(), 2);
    // The replacement id is handed back both in the request and through the separate callback
    // argument.
    EXPECT_EQ(req.callback_id, 99u);
    EXPECT_EQ(cb, 99u);
}

/* An unexpected outcome is logged with the request's context: object,
 * manager, the node's callback, the range of a start write, the flags and
 * where it failed; an expected one (bad callback id on renew) is not. */
TEST_F(FmStartWrite, UnexpectedOutcomesAreLoggedWithTheirContext)
{
    req.obj_id = node->obj_id;
    req.offset = 4096;
    req.length = 100;
    // Printed as "args_flags: 16"; the "flags:0" beside it is a different value.
    req.flags = 0x10;
    // Without the mapped flag the start write fails at once, which gives an unexpected outcome
    // with no script.
    set_flags(ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS);
    orv_fs_client_test_printk_clear();
    EXPECT_EQ(ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT, start_write());
    std::string log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("mgr_id: 0x0400000000000009"), std::string::npos) << log;
    EXPECT_NE(log.find("cb_id: 99, cb_type: 3, desired_cb_type: 0, offset:4096, length:100, flags:0, "
                       "args_flags: 16, "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("orv_fs_client_fm_engines.cc:"), std::string::npos) << log;
    EXPECT_NE(log.find("orvfs exception: at"), std::string::npos) << log;
    set_flags(0);

    struct row {
        orv_status_t answer;
        bool logged;
    } rows[] = {{14133, true}, {ORV_FM_E_BAD_CB_ID, false}};
    for (const row &r : rows) {
        orv_fs_client_test_printk_clear();
        set_script({{0, r.answer}});
        orv_fm_renew_callback_args_t rq{};
        rq.target_mgr = kMgr;
        // Differs from the node's registered 99, so the text searched for below shows that a renew
        // logs the id and type of its request.
        rq.callback_id = 7;
        orv_fm_renew_callback_res_t rr{};
        EXPECT_EQ(r.answer, orv_fs_client_fm_renew_callback(node, nullptr, nullptr, 0, 0, &rq, nullptr, nullptr,
                                                            nullptr, &rr));
        log = orv_fs_client_test_printk_log();
        // Compares presence with the row's expectation, so it fails both for a missing line and
        // for one that should not be there.
        EXPECT_EQ(r.logged, log.find("cb_id: 7, cb_type: 0, desired_cb_type: 0, offset:0, length:0, flags:0, "
                                     "args_flags: 0, ") != std::string::npos)
            << r.answer << log;
    }
}

void translated(void *r)
{
    // One repeated byte, unlike the zeros the caller's identity starts with, shows that the whole
    // identity was copied.
    memset(&static_cast<orv_fm_id_identity_translate_res_t *>(r)->identity, 0x5A, sizeof(orv_identity_t));
}

TEST_F(FmEngines, IdTranslateCopiesTheIdentityOnceTheRightManagerAnswers)
{
    orv_identity_t in, out;
    memset(&in, 1, sizeof(in));
    memset(&out, 0, sizeof(out));
    answer ok;
    ok.fill = translated;
    // The wrong-manager reply has no filler, so an identity copied from it too early would not
    // match the pattern.
    set_script({{0, ORV_FM_E_WRONG_MGR, kOther}, ok});
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_id_translate(&mount.mp, nullptr, nullptr, &in, 0, &out, nullptr, nullptr,
                                                    nullptr));
    orv_identity_t want;
    memset(&want, 0x5A, sizeof(want));
    EXPECT_EQ(0, memcmp(&out, &want, sizeof(out)));
    {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(targets.size(), 2u);
        EXPECT_EQ(targets[1], kOther);
    }
    /* Asynchronously, a final failure reaches the completion. */
    set_script({{0, 14072, 0, 7, 10}});
    std::atomic<orv_status_t> got{1};
    auto done = [](orv_status_t s, void *a1, void *) { static_cast<std::atomic<orv_status_t> *>(a1)->store(s); };
    EXPECT_EQ(55u, orv_fs_client_fm_id_translate(&mount.mp, nullptr, nullptr, &in, 0, &out, done, &got, nullptr));
    // 1 is the value the status starts with, so any other value means the completion has run.
    while (got.load() == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(got.load(), 14072u);
    // The completion can run before the engine has let go of its state; waiting here keeps the
    // teardown from meeting a call still in flight.
    while (orv_fs_client_fm_inflight_sum() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void one_quota(void *r)
{
    auto *res = static_cast<orv_fm_userquota_get_res_t *>(r);
    orv_sm_userquota_info_t info{};
    info.cap_used = 4096;
    info.num_files = 3;
    orv_sm_userquota_info_a src{1, &info};
    // The info is local, so the result is given its own copy of the one-element array.
    ASSERT_EQ(ORV_OK, orv_sm_userquota_info_a_dup_simple(&src, &res->quota_infos));
}

TEST_F(FmEngines, UserQuotaGetAsksTheNodesVolumeAndKeepsTheCounts)
{
    orv_fs_client_packed_args_t *op = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__USERQUOTA_GET, 0);
    ASSERT_NE(op, nullptr);
    // The engine has no separate volume argument: it takes the group id of this node as the quota
    // key, which is checked below.
    op->common.orvnodes[0] = node;
    op->ucreds = nullptr;
    answer ok;
    ok.fill = one_quota;
    set_script({{0, ORV_FM_E_WRONG_MGR, kOther}, ok});
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_userquota_get(op, nullptr, nullptr, nullptr));
    // The counts are kept in the operation's own part, not in a result passed by the caller.
    orv_fs_client_fm_userquota_get_part_t *p = orv_fs_client_fm_userquota_get_part(op);
    EXPECT_EQ(p->cap_used, 4096u);
    EXPECT_EQ(p->num_files, 3u);
    EXPECT_EQ(p->userquota_get_args.key.grp_id, node->obj_id.grp_id);
    EXPECT_EQ(p->userquota_get_args.target_mgr, kOther);
    /* Arguments the manager refuses. */
    set_script({{0, 14162}});
    // The manager's 14162 reaches the caller as the converted form of 6701, not as it came.
    EXPECT_EQ(orv_fs_client_internal_convert_status(6701),
              orv_fs_client_fm_userquota_get(op, nullptr, nullptr, nullptr));
    orv_fs_client_packed_args_put(op);
}

// The order and targets of the namespace hooks: 'n' for the name hook, 'd' for the data hook, 'c'
// for the deprecate hook. The hooks only record, so the test sees exactly what was asked of each
// node.
std::vector<std::pair<char, orv_fs_client_cache_orvnode_t *>> ns_calls;
void ns_name(orv_fs_client_cache_orvnode_t *n) { ns_calls.push_back({'n', n}); }
orv_status_t ns_data(orv_fs_client_cache_orvnode_t *n)
{
    ns_calls.push_back({'d', n});
    return ORV_OK;
}
orv_status_t ns_deprecate(orv_fs_client_cache_orvnode_t *n, orv_uint32_t reason)
{
    EXPECT_EQ(reason, 9u);
    ns_calls.push_back({'c', n});
    return ORV_OK;
}

TEST_F(FmEngines, FailedNamespaceCallFlushesDirectoriesAndForgetsTargetsOnce)
{
    orv_fs_client_cache_orvnode_t *dir = mount.make_node(kMgr, 43, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_fm_namespace_ops_t o = {ns_name, ns_data, ns_deprecate};
    orv_fs_client_fm_set_namespace_ops(&o);
    ns_calls.clear();
    orv_fs_client_packed_args_t *op = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__USERQUOTA_GET, 0);
    ASSERT_NE(op, nullptr);
    op->common.orvnodes[ORV_FS_CLIENT_FM_NS_DIR] = dir;
    op->common.orvnodes[ORV_FS_CLIENT_FM_NS_TARGET] = node;
    op->common.orvnodes[ORV_FS_CLIENT_FM_NS_DIR2] = dir;     /* the same: once */
    op->common.orvnodes[ORV_FS_CLIENT_FM_NS_TARGET2] = node; /* the same: once */
    orv_fs_client_fm_handle_namespace_op_error(op, 0);
    // Four slots hold two distinct nodes. The target gets the name hook, the directory is
    // deprecated and then has its data hook called, and the repeated slots add nothing.
    std::vector<std::pair<char, orv_fs_client_cache_orvnode_t *>> want = {{'n', node}, {'c', dir}, {'d', dir}};
    EXPECT_EQ(ns_calls, want);
    orv_fs_client_packed_args_put(op);
    // The recording hooks are removed before the directory is released, so later work on nodes
    // doesn't reach them.
    orv_fs_client_fm_set_namespace_ops(nullptr);
    orv_fs_client_cache_orvnode_shared_release(dir);
}

/* Many calls of every engine at once, each answered at random with
 * success, a wrong manager, a retry class status, a final failure or a
 * failed call: each completes exactly once and every state is released. */
TEST_F(FmEngines, StressEveryEngineCompletesOnceUnderRandomFaults)
{
    {
        std::lock_guard<std::mutex> g(mu);
        // Picked when the script is empty, as it is after SetUp. The last one is a success that
        // arrives 3 ms late, so that some asynchronous replies overlap other calls.
        random_answers = {{}, {0, ORV_FM_E_WRONG_MGR, kOther}, {0, 14072}, {4204}, {0, 0, 0, 7, 3}};
    }
    constexpr int kEach = 12;
    orv_fm_reply_serial_t rs{};
    rs.fm_generation = 5;
    rs.reply_seq = 10;
    orv_fs_client_callback_check_fm_generation(node, &rs, 0);
    orv_timespec_t exp{};
    orv_gettime_no_unique(&exp);
    exp.ts_sec += 600;
    orv_int32_t o = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &rs, 99, ORV_FM_CB_TYPE_RW, 0, &exp, nullptr, &o));
    // Sixty calls. The vector gets its full size before the first launch, so the elements don't
    // move while calls are using them.
    std::vector<orv_fs_client_fm_test_call> cs(kEach * 5);
    for (int i = 0; i < kEach * 5; i++)
        orv_fs_client_fm_test_launch(cs[i], i, node, &mount.mp, kMgr, 99);
    orv_fs_client_fm_test_wait_all(cs);
    // Taken only after all calls are done, as they need the same lock. SetUp does not clear the
    // random answers, so without this they would leak into the next test.
    std::lock_guard<std::mutex> g(mu);
    random_answers.clear();
}

// Needs only the state lists, so it sets up neither a mount nor a call procedure.
class FmDump : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
    }
    void TearDown() override
    {
        orv_fs_client_fm_shutdown();
        FsClientTest::TearDown();
    }
};

TEST_F(FmDump, RecordsAreCopiedThroughTheStagingBufferInOrder)
{
    std::vector<orv_fs_client_fm_state_t *> states;
    for (int i = 0; i < 20; i++)
        states.push_back(orv_fs_client_fm_state_freelist_get(ORV_FS_CLIENT_FM_KIND_RENEW_CALLBACK));
    // Marks the state taken last, which the dump puts first, so both values can be looked up in
    // the first record.
    states[19]->u.renew.engine_state = 321;
    states[19]->u.renew.backoff.ts_sec = 7; /* the arm's last field */
    // Room for all twenty records of 432 bytes, 8640 in total, and 100 bytes over, which are too
    // few for another record.
    const size_t big = 20 * 432 + 100;
    auto *buf = static_cast<orv_uint8_t *>(orv_fs_client_test_user_map(big));
    orv_int32_t written = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_state_dump_inflight_list((uintptr_t)buf, big, ORV_FS_CLIENT_DUMP_COPYOUT,
                                                                &written));
    EXPECT_EQ(written, 8640);
    for (int i = 0; i < 20; i++) {
        orv_fs_client_fm_state_trace_t rec;
        memcpy(&rec, buf + i * 432, sizeof(rec));
        EXPECT_EQ(rec.magic, 0x74736d66u);
        EXPECT_EQ(rec.size, 432u);
        /* newest first */
        EXPECT_EQ(rec.address, (orv_uint64_t)(uintptr_t)states[19 - i]) << i;
    }
    /* The record is the state byte for byte: engine state at 128, backoff
     * at 264 of the renew arm. */
    orv_uint32_t engine_state = 0, backoff_s = 0;
    // 16 bytes of record header (magic, size and address) come before the state, so the offsets
    // within the state are moved by 16.
    memcpy(&engine_state, buf + 16 + 128, 4);
    memcpy(&backoff_s, buf + 16 + 264, 4);
    EXPECT_EQ(engine_state, 321u);
    EXPECT_EQ(backoff_s, 7u);
    written = 0;
    // 1000 bytes hold two whole records, 864 bytes; the remaining 136 are left unused rather than
    // given part of a third.
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_state_dump_inflight_list((uintptr_t)buf, 1000, ORV_FS_CLIENT_DUMP_COPYOUT,
                                                                &written));
    EXPECT_EQ(written, 864);
    // With these states given back the list is empty, which the next dump depends on.
    for (auto *st : states)
        orv_fs_client_fm_state_freelist_put(st);

    /* Empty: one header-only record, not counted. */
    memset(buf, 0, big);
    written = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_state_dump_inflight_list((uintptr_t)buf, big, ORV_FS_CLIENT_DUMP_COPYOUT,
                                                                &written));
    // The count stays 0 although a header was written, so a reader has to look at the buffer
    // itself to see it.
    EXPECT_EQ(written, 0);
    orv_uint32_t hdr[2];
    memcpy(hdr, buf, sizeof(hdr));
    EXPECT_EQ(hdr[0], 0x74736d66u);
    EXPECT_EQ(hdr[1], 432u);
    orv_fs_client_test_user_unmap(buf);
}

} // namespace orv_fs_client_fm_test
