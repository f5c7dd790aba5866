/* The engine framework through the test engine: synchronous and
 * asynchronous calls over every completion shape, inline completion,
 * refusals before sending, the failure path with quiet and reported
 * statuses, the file-manager in-flight counters, and a random stress. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/fs/client/orv_fs_client_test_engine.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

/* The caller's side of an asynchronous call: how often and with what its
 * callback ran, and on which thread. */
struct caller {
    // Guards calls, status and thread, since the callback may run on another thread than the one
    // that reads them.
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
    std::thread::id thread;

    static void callback(orv_status_t status, void *d1, void *)
    {
        auto *c = static_cast<caller *>(d1);
        std::lock_guard g(c->m);
        c->calls++;
        c->status = status;
        c->thread = std::this_thread::get_id();
        // Notified with the mutex held: the waiter cannot leave wait() and destroy this object,
        // which lives on its stack, while notify_all() is still using cv.
        c->cv.notify_all();
    }
    orv_completion_t completion() { return orv_completion_status(callback, this, nullptr); }
    // Gives up after 30 s and returns false, so a lost callback fails the test instead of hanging
    // it. More than n calls also satisfy it, which is why the tests check count() separately for a
    // second callback.
    bool wait(int n = 1)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return calls >= n; });
    }
    int count()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

class Llapi : public FsClientTest {
protected:
    orv_fs_client_waitq_holder_t waitq;
    // Indexed in step order: status, res, res with rcap, res with sw and rcap, raw. A test scripts
    // a step's answer by changing its entry before the run.
    test_svc svc[5];
    orv_fs_client_packed_args_t *pa = nullptr;
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(orv_fs_client_waitq_holder_init(&waitq), ORV_OK);
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ACCESS, 0);
        ASSERT_NE(pa, nullptr);
        test_svc_counts_reset();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when pa may still be null.
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        orv_fs_client_waitq_holder_destroy(&waitq);
        FsClientTest::TearDown();
    }
    test_engine_part *part() { return orv_fs_client_llapi_part<test_engine_part>(pa->state); }
};

TEST_F(Llapi, ASynchronousCallRunsEveryStepWithoutCompletionsAndNeverReturns55)
{
    EXPECT_EQ(test_engine_run(pa, TEST_STEPS_ALL, svc, &waitq, nullptr), ORV_OK);
    EXPECT_EQ(pa->state->state, (orv_uint32_t)TEST_ENGINE_STATE__DONE);
    EXPECT_EQ(part()->rcap.cap, 7u);
    EXPECT_EQ(part()->sw.sw, 9u);
    test_svc_counts n = test_svc_counts_get();
    EXPECT_EQ(n.with_completion, 0u);
    // One call for each of the five services, none of them handed a completion: that is how a
    // synchronous run differs from an asynchronous one.
    EXPECT_EQ(n.without_completion, 5u);
    /* A failing synchronous call returns its converted status, not 55. */
    svc[2].status = 14001;
    EXPECT_EQ(test_engine_run(pa, TEST_STEPS_ALL, svc, &waitq, nullptr), 6702u);
    EXPECT_EQ(part()->undone, 2u);
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u);
}

TEST_F(Llapi, AnAsynchronousCallReturns55AndCallsBackOnceFromEveryShape)
{
    caller c;
    orv_completion_t cb = c.completion();
    EXPECT_EQ(test_engine_run(pa, TEST_STEPS_ALL, svc, &waitq, &cb), 55u);
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.status, 0u);
    // At least one service completed later on its own thread, and the rest of the operation, with
    // the final callback, continued there.
    EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(test_svc_counts_get().with_completion, 5u);
    EXPECT_EQ(test_svc_counts_get().without_completion, 0u);
    // Leaves time for a wrong second callback to arrive before the count is read; wait() returns
    // at the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.count(), 1);
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u);
}

TEST_F(Llapi, AnAsynchronousCallWhoseStepsAllRanInlineHasCalledBackBeforeItReturns)
{
    /* The wait queue grants at once and no service is called. */
    caller c;
    orv_completion_t cb = c.completion();
    // 55 is returned even though the operation is already over, so it does not mean that the
    // callback is still to come. A caller must be ready for the callback to run on its own thread
    // inside the call.
    EXPECT_EQ(test_engine_run(pa, TEST_STEP_WAITQ, svc, &waitq, &cb), 55u);
    EXPECT_EQ(c.count(), 1);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.thread, std::this_thread::get_id());
}

TEST_F(Llapi, AServiceRefusingBeforeItSendsEndsTheOperationOnceThroughTheFailurePath)
{
    struct row {
        int svc;
        orv_uint32_t step;
        orv_status_t refusal;
    };
    // These refusals reach the caller unchanged, as the check of c.status against r.refusal shows,
    // unlike a 14001, which arrives as 6702. The services before the refusing one keep their
    // default answer, so later rows fail in the middle of an operation.
    const row rows[] = {{0, TEST_STEP_STATUS, 2}, {1, TEST_STEP_RES, 15011}, {2, TEST_STEP_RES_RCAP, 15025},
                        {3, TEST_STEP_RES_SW_RCAP, 15011}, {4, TEST_STEP_RAW, 2}};
    for (const row &r : rows) {
        test_svc s[5];
        s[r.svc] = {test_svc_mode::refuse, r.refusal};
        caller c;
        orv_completion_t cb = c.completion();
        EXPECT_EQ(test_engine_run(pa, TEST_STEPS_ALL, s, &waitq, &cb), 55u) << r.svc;
        /* The first step's refusal ends the operation inline. */
        if (r.svc == 0) {
            // Nothing has been deferred before the first service refuses, so the callback has run
            // by the time the call returns. In the other rows an earlier service may have moved
            // the operation to another thread, and only wait() can tell.
            EXPECT_EQ(c.count(), 1);
        }
        ASSERT_TRUE(c.wait()) << r.svc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(c.count(), 1) << r.svc;
        EXPECT_EQ(c.status, r.refusal) << r.svc;
        EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u) << r.svc;
    }
}

TEST_F(Llapi, AQuietFailureConvertsWithoutALogLineAndAnotherIsLoggedOnce)
{
    struct row {
        orv_status_t delivered, seen;
        bool logged;
    };
    // The delivered status decides both the converted value and whether a line is logged: 20
    // becomes 6704 quietly, while 14000 becomes 6705 with a log line.
    const row rows[] = {{20, 6704, false}, {14072, 6702, false}, {14000, 6705, true}, {4304, 6727, true}};
    for (const row &r : rows) {
        test_svc s[5];
        s[1].status = r.delivered;
        caller c;
        orv_completion_t cb = c.completion();
        // The log is cleared for each row; otherwise the line of an earlier row would be found
        // again and counted as a second one.
        orv_fs_client_test_printk_clear();
        ASSERT_EQ(test_engine_run(pa, TEST_STEPS_ALL, s, &waitq, &cb), 55u);
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(c.status, r.seen) << r.delivered;
        std::string log = orv_fs_client_test_printk_log();
        size_t at = log.find("orvfs exception: at ");
        EXPECT_EQ(at != std::string::npos, r.logged) << log;
        // The search for a second line starts at at + 1, which makes sense only when a first was
        // found: with npos the sum wraps to 0.
        if (r.logged) {
            EXPECT_NE(log.find("rollback: 1\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("orvfs exception", at + 1), std::string::npos) << log;
        }
    }
}

TEST_F(Llapi, AStateOutsideTheBlockFailsWith7)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    // The engine is entered directly here, not through test_engine_run, so the fields it reads are
    // set by hand. With the callback cleared, the result is read from the state afterwards.
    orv_completion_clear(&st->callback);
    st->state = 1;
    st->rollback = 0;
    test_engine(0, pa);
    EXPECT_EQ(st->status, 7u);
}

/* Random plans and answers on many threads at once, synchronous and
 * asynchronous, over one wait queue: every operation ends exactly once
 * with the status its plan makes, and nothing stays in flight. */
TEST_F(Llapi, StressRandomPlansEndOnceEach)
{
    constexpr int threads = 4, rounds = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++) {
        ts.emplace_back([&, t] {
            // A fixed seed per thread makes every run draw the same plans and answers; only the
            // interleaving of the threads differs.
            std::mt19937 rng(1234 + t);
            for (int i = 0; i < rounds; i++) {
                orv_fs_client_packed_args_t *mine = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ACCESS, 0);
                if (mine == nullptr) {
                    failures++;
                    continue;
                }
                // The delay step is masked out and then put back in about one plan of eight,
                // whatever the first draw held.
                orv_uint32_t plan = rng() & TEST_STEPS_ALL & ~TEST_STEP_DELAY;
                if (rng() % 8 == 0)
                    plan |= TEST_STEP_DELAY;
                test_svc s[5];
                orv_status_t want = 0;
                if (rng() % 3 == 0) {
                    int k = rng() % 5;
                    s[k] = {rng() % 2 ? test_svc_mode::refuse : test_svc_mode::deferred, 14001};
                    // The failing service matters only if the plan calls it. This relies on the
                    // steps of the five services being bits 0 to 4 in the order of s: for k = 2
                    // the plan must contain bit 4, or the operation still ends with 0. Refused or
                    // delivered later, 14001 is seen as 6702.
                    if (plan & (1u << k))
                        want = 6702;
                }
                orv_status_t got;
                if (rng() % 2) {
                    caller c;
                    orv_completion_t cb = c.completion();
                    if (test_engine_run(mine, plan, s, &waitq, &cb) != 55 || !c.wait()) {
                        failures++;
                        orv_fs_client_packed_args_put(mine);
                        continue;
                    }
                    got = c.status;
                    // wait() has already seen one call, so any other count means the operation
                    // ended twice.
                    if (c.count() != 1)
                        failures++;
                } else {
                    got = test_engine_run(mine, plan, s, &waitq, nullptr);
                }
                if (got != want)
                    failures++;
                orv_fs_client_packed_args_put(mine);
            }
        });
    }
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u);
    // An operation that ended without leaving the wait queue would still be linked here.
    EXPECT_EQ(waitq.head, nullptr);
}

} // namespace
