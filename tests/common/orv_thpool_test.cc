/* The thread pool: submission flags and their statuses, the busy rule,
 * destruction with requests queued, trace events, and a submit/destroy
 * stress run. Runs over both builds. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_common_trace.h"
#include "common/orv_error.h"
#include "common/orv_thpool.h"
#include "tests/common/orv_trace_test_util.h"

namespace {

/* Work that holds its worker until released. */
struct gate {
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool open = false;

    void wait_entered(int n)
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return entered >= n; }));
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

orv_status_t hold(void *g_arg, void *)
{
    auto *g = (gate *)g_arg;
    std::unique_lock<std::mutex> l(g->m);
    g->entered++;
    g->cv.notify_all();
    g->cv.wait(l, [&] { return g->open; });
    return ORV_OK;
}

/* Work that records the thread it ran on and answers with a status. */
struct ran_on {
    std::atomic<int> runs{0};
    std::thread::id thread;
};

orv_status_t note_thread(void *r_arg, void *status)
{
    auto *r = (ran_on *)r_arg;
    r->thread = std::this_thread::get_id();
    r->runs++;
    return (orv_status_t)(uintptr_t)status;
}

struct done_seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<orv_status_t> statuses;

    bool wait_count(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return statuses.size() >= n; });
    }
};

void record_done(orv_status_t status, void *d_arg, void *)
{
    auto *d = (done_seen *)d_arg;
    std::lock_guard<std::mutex> g(d->m);
    d->statuses.push_back(status);
    d->cv.notify_all();
}

/* Until the pool's state, read under its lock, satisfies pred. */
template <typename Pred> void wait_pool(orv_thpool_t *pool, Pred pred)
{
    for (;;) {
        orv_mutex_lock(&pool->lock);
        bool met = pred(pool);
        orv_mutex_unlock(&pool->lock);
        if (met)
            return;
        std::this_thread::yield();
    }
}

class ThreadPool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(orv_thpool_create("orv_test_pool", 4, nullptr, &pool_), ORV_OK); }
    void TearDown() override
    {
        if (pool_ != nullptr)
            orv_thpool_destroy(pool_);
    }
    /* All four workers held in `hold` by gate_. */
    void occupy()
    {
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(orv_thpool_submit_ncb(0, pool_, nullptr, hold, &gate_, nullptr), ORV_E_IN_PROGRESS);
        gate_.wait_entered(4);
    }

    /* Released workers may still be leaving `hold` when a test body ends:
     * the gate lives until TearDown has stopped them. */
    gate gate_;
    orv_thpool_t *pool_ = nullptr;
};

TEST_F(ThreadPool, BusyPoolAnswersByFlag)
{
    occupy();

    ran_on r;
    /* Flag 4: refused. */
    EXPECT_EQ(orv_thpool_submit_ncb(ORV_THPOOL_SUBMIT_FAIL_IF_BUSY, pool_, nullptr, note_thread, &r, nullptr),
              ORV_E_THPOOL_BUSY);
    EXPECT_EQ(r.runs.load(), 0);
    /* Flag 1: run here, with the work's status. */
    EXPECT_EQ(orv_thpool_submit_ncb(ORV_THPOOL_SUBMIT_INLINE_IF_BUSY, pool_, nullptr, note_thread, &r,
                                    (void *)(uintptr_t)ORV_E_NOT_FOUND),
              ORV_E_NOT_FOUND);
    EXPECT_EQ(r.runs.load(), 1);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    /* No flag: queued all the same. */
    done_seen d;
    orv_thpool_req_t own;
    EXPECT_EQ(orv_thpool_submit(0, pool_, &own, note_thread, &r, (void *)(uintptr_t)ORV_E_INVAL, record_done, &d,
                                nullptr),
              ORV_E_IN_PROGRESS);
    EXPECT_EQ(r.runs.load(), 1);
    gate_.release();
    ASSERT_TRUE(d.wait_count(1));
    EXPECT_EQ(d.statuses[0], ORV_E_INVAL);
    EXPECT_EQ(r.runs.load(), 2);
    EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST_F(ThreadPool, SubmitWithoutCompletionRunsInlineUnlessAskedToQueue)
{
    ran_on r;
    struct {
        orv_uint32_t flags;
        bool ncb;
        orv_thpool_proc_t proc;
        orv_status_t want;
    } cases[] = {
        {0, false, note_thread, ORV_E_NOT_FOUND},                       /* runs inline */
        {ORV_THPOOL_SUBMIT_SYNC, false, note_thread, ORV_E_NOT_FOUND},  /* always inline */
        {ORV_THPOOL_SUBMIT_QUEUE, false, note_thread, ORV_E_IN_PROGRESS},
        {0, false, nullptr, ORV_E_INVAL},
        {ORV_THPOOL_SUBMIT_QUEUE, true, note_thread, ORV_E_INVAL},      /* ncb takes no flag 8 */
        {ORV_THPOOL_SUBMIT_INLINE_IF_BUSY | ORV_THPOOL_SUBMIT_SYNC, true, note_thread, ORV_E_INVAL},
        {ORV_THPOOL_SUBMIT_FAIL_IF_BUSY | ORV_THPOOL_SUBMIT_INLINE_IF_BUSY, true, note_thread, ORV_E_INVAL},
        {0x10, true, note_thread, ORV_E_INVAL},
        {ORV_THPOOL_SUBMIT_SYNC, true, note_thread, ORV_E_NOT_FOUND},
    };
    for (auto &c : cases) {
        int before = r.runs.load();
        orv_status_t st = c.ncb ? orv_thpool_submit_ncb(c.flags, pool_, nullptr, c.proc, &r,
                                                         (void *)(uintptr_t)ORV_E_NOT_FOUND)
                                : orv_thpool_submit(c.flags, pool_, nullptr, c.proc, &r,
                                                    (void *)(uintptr_t)ORV_E_NOT_FOUND, nullptr, nullptr, nullptr);
        EXPECT_EQ(st, c.want) << "flags " << c.flags << (c.ncb ? " ncb" : "");
        if (st == ORV_E_IN_PROGRESS) {
            /* Queued: done with r before the next case uses it. */
            wait_pool(pool_, [](orv_thpool_t *p) { return p->queued == 0 && p->busy == 0; });
            EXPECT_EQ(r.runs.load(), before + 1);
            EXPECT_NE(r.thread, std::this_thread::get_id());
        }
        if (st == ORV_E_NOT_FOUND) {
            EXPECT_EQ(r.runs.load(), before + 1);
            EXPECT_EQ(r.thread, std::this_thread::get_id());
        }
    }
    EXPECT_EQ(orv_thpool_submit_ncb(0, nullptr, nullptr, note_thread, &r, nullptr), ORV_E_INVAL);
}

TEST_F(ThreadPool, DestroyDropsQueuedWorkAndCompletesEachWithStatus2)
{
    occupy();
    ran_on r;
    done_seen d;
    orv_thpool_req_t own;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(orv_thpool_submit(0, pool_, i == 0 ? &own : nullptr, note_thread, &r, nullptr, record_done, &d,
                                    nullptr),
                  ORV_E_IN_PROGRESS);
    /* The held workers finish only after the destroyer has asked them to
     * stop: they find the shutdown before the queued requests. */
    std::thread destroyer([&] { orv_thpool_destroy(pool_); });
    /* The pool stays until the held workers leave. */
    wait_pool(pool_, [](orv_thpool_t *p) { return p->group.want_shutdown != 0; });
    gate_.release();
    destroyer.join();
    pool_ = nullptr;
    EXPECT_EQ(r.runs.load(), 0);
    ASSERT_EQ(d.statuses.size(), 3u);
    for (orv_status_t st : d.statuses)
        EXPECT_EQ(st, ORV_E_NOT_INITTED);
}

TEST(ThreadPoolCreate, BadArgumentsGive7)
{
    orv_thpool_t *pool = nullptr;
    EXPECT_EQ(orv_thpool_create(nullptr, 1, nullptr, &pool), ORV_E_INVAL);
    EXPECT_EQ(orv_thpool_create("p", 0, nullptr, &pool), ORV_E_INVAL);
    EXPECT_EQ(orv_thpool_create("p", 1, nullptr, nullptr), ORV_E_INVAL);
    EXPECT_FALSE(orv_thpool_check_initted());
}

class ThreadPoolTrace : public orv_test_trace::Fixture {};

TEST_F(ThreadPoolTrace, RequestEventsNeedComPrBit8)
{
    orv_thpool_t *pool = nullptr;
    ASSERT_EQ(orv_thpool_create("orv_test_pool", 1, nullptr, &pool), ORV_OK);
    orv_trace_params_t p = orv_test_trace::collect_first(40, 65536);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);

    auto codes_after_one_request = [&](orv_uint64_t bits) {
        orv_trace_set_t sets;
        memset(&sets, 0, sizeof(sets));
        sets.words[0] = bits;
        orv_trace_module_disable_external(&orv_com_trace_pr_module_control);
        orv_trace_module_maybe_activate(&orv_com_trace_pr_module_control, 40, &sets);
        ran_on r;
        done_seen d;
        EXPECT_EQ(orv_thpool_submit(0, pool, nullptr, note_thread, &r, nullptr, record_done, &d, nullptr),
                  ORV_E_IN_PROGRESS);
        EXPECT_TRUE(d.wait_count(1));
        /* The completion's closing event is written before the worker
         * counts itself idle again. */
        wait_pool(pool, [](orv_thpool_t *p) { return p->busy == 0; });
        orv_status_t st;
        auto data = orv_test_trace::collect(40, 65536, 0, &st);
        bool ok;
        std::vector<orv_uint32_t> codes;
        for (auto &f : orv_test_trace::frames(data, &ok))
            codes.push_back(orv_test_trace::u32_at(data, f.offset) & 0xFFFFFF);
        return codes;
    };
    EXPECT_EQ(codes_after_one_request(0x8),
              (std::vector<orv_uint32_t>{0x0E0037, 0x0E0033, 0x0E0034, 0x0E0035, 0x0E0036}));
    EXPECT_TRUE(codes_after_one_request(0x1).empty());
    orv_trace_module_disable_external(&orv_com_trace_pr_module_control);
    orv_thpool_destroy(pool);
    EXPECT_EQ(orv_trace_destroy(40), ORV_OK);
}

/* Submitters race a destroy: every accepted request ends exactly once,
 * by its work and completion or by a completion with status 2. */
TEST(ThreadPoolStress, SubmitAndDestroyRace)
{
    for (int round = 0; round < 20; round++) {
        orv_thpool_t *pool = nullptr;
        ASSERT_EQ(orv_thpool_create("orv_test_pool", 3, nullptr, &pool), ORV_OK);
        std::atomic<int> accepted{0}, completed{0};
        std::atomic<bool> stop{false};
        auto work = [](void *, void *) -> orv_status_t { return ORV_OK; };
        auto done = [](orv_status_t, void *c, void *) { ((std::atomic<int> *)c)->fetch_add(1); };
        std::vector<std::thread> submitters;
        for (int t = 0; t < 3; t++)
            submitters.emplace_back([&] {
                while (!stop.load()) {
                    orv_status_t st = orv_thpool_submit(0, pool, nullptr, work, nullptr, nullptr, done, &completed,
                                                        nullptr);
                    if (st == ORV_E_IN_PROGRESS)
                        accepted++;
                }
            });
        /* Until requests are in flight, however slowly a busy machine
         * lets the submitters start; the deadline only bounds a hang. */
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (accepted.load() < 100 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        stop = true;
        for (auto &t : submitters)
            t.join();
        orv_thpool_destroy(pool);
        EXPECT_EQ(completed.load(), accepted.load());
    }
}

} // namespace
