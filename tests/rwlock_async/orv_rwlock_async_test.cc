/* The asynchronous reader/writer lock over the module build: grant order
 * between readers and writers, the try forms, callbacks through the
 * socket pool, cookies, holder checks, and a randomized run against a
 * model of the grant policy. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "net/orv_sock.h"
#include "rwlock_async/orv_rwlock_async.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rwlock_async_test {

/* Cookies whose callbacks have run, in order. */
struct granted_log {
    std::mutex m;
    std::condition_variable cv;
    std::vector<orv_uint64_t> cookies;
    std::vector<orv_status_t> statuses;

    static void callback(orv_rwlock_async_result_t *result, void *arg1, void *)
    {
        auto *log = static_cast<granted_log *>(arg1);
        std::lock_guard g(log->m);
        log->cookies.push_back(result->cookie);
        log->statuses.push_back(result->status);
        log->cv.notify_all();
    }
    /* Waits (bounded, a failure rather than a hang) for n callbacks. */
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return cookies.size() >= n; });
    }
    std::set<orv_uint64_t> set()
    {
        std::lock_guard<std::mutex> g(m);
        return {cookies.begin(), cookies.end()};
    }
    /* The cookies from the from-th callback on. */
    std::vector<orv_uint64_t> since(size_t from)
    {
        std::lock_guard<std::mutex> g(m);
        return {cookies.begin() + (long)std::min(from, cookies.size()), cookies.end()};
    }
};

class RwlockAsync : public ::testing::Test {
protected:
    orv_rwlock_async_t lock;
    granted_log log;
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_sock_init());
        ASSERT_EQ(ORV_OK, orv_rwlock_async_init());
        ASSERT_EQ(ORV_OK, orv_rwlock_async_create(&lock));
    }
    void TearDown() override
    {
        orv_rwlock_async_destroy(&lock);
        orv_rwlock_async_shutdown();
        orv_sock_shutdown();
        orv_test_runtime_stop();
    }
    orv_status_t read(orv_rwlock_async_result_t *r)
    {
        return orv_rwlock_async_begin_read(&lock, &log, nullptr, granted_log::callback, r);
    }
    orv_status_t modify(orv_rwlock_async_result_t *r)
    {
        return orv_rwlock_async_begin_modify(&lock, &log, nullptr, granted_log::callback, r);
    }
};

TEST_F(RwlockAsync, WritersGoBeforeNewReadersAndWaitingReadersGoTogetherAfterAWriter)
{
    orv_uint64_t r1 = 0, r2 = 0;
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &r1));
    /* A writer must wait while a reader holds; its record is filled at once. */
    orv_rwlock_async_result_t w1, w2, r3, r4;
    ASSERT_EQ(ORV_E_IN_PROGRESS, modify(&w1));
    EXPECT_EQ(ORV_OK, w1.status);
    EXPECT_NE(0u, w1.cookie);
    ASSERT_EQ(ORV_E_IN_PROGRESS, modify(&w2));
    /* A reader asking while a writer waits is queued. */
    ASSERT_EQ(ORV_E_IN_PROGRESS, read(&r3));
    ASSERT_EQ(ORV_E_IN_PROGRESS, read(&r4));
    EXPECT_EQ(ORV_E_BUSY, orv_rwlock_async_try_begin_read(&lock, ORV_RWLOCK_ASYNC_TRY_FLAG_NO_WAITING_WRITERS, &r2));
    /* Without the flag only a holding writer refuses. */
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &r2));
    orv_uint64_t none = 0;
    EXPECT_EQ(ORV_E_BUSY, orv_rwlock_async_try_begin_modify(&lock, &none));
    EXPECT_EQ(1, orv_rwlock_async_assert_read_lock_held(&lock, r1, 1));
    EXPECT_EQ(0, orv_rwlock_async_assert_write_lock_held(&lock, r1, 1));

    orv_rwlock_async_end_read(&lock, r1);
    orv_rwlock_async_end_read(&lock, r2);
    /* The last reader grants exactly one writer. */
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(std::set<orv_uint64_t>{w1.cookie}, log.set());
    EXPECT_EQ(1, orv_rwlock_async_assert_write_lock_held(&lock, w1.cookie, 1));
    EXPECT_EQ(0, orv_rwlock_async_assert_lock_held(&lock, w2.cookie, 1));

    /* With readers and a writer waiting, every waiting reader goes next. */
    orv_rwlock_async_end_modify(&lock, w1.cookie);
    ASSERT_TRUE(log.wait_for(3));
    EXPECT_EQ((std::set<orv_uint64_t>{w1.cookie, r3.cookie, r4.cookie}), log.set());
    EXPECT_EQ(0, orv_rwlock_async_assert_lock_held(&lock, w2.cookie, 1));
    for (orv_status_t st : log.statuses)
        EXPECT_EQ(ORV_OK, st);

    orv_uint64_t ck = r3.cookie;
    orv_uint32_t state = ORV_RWLOCK_ASYNC_STATE_READ;
    orv_rwlock_async_end(&lock, &ck, &state);
    EXPECT_EQ(0u, ck);
    EXPECT_EQ(ORV_RWLOCK_ASYNC_STATE_NOT_HELD, state);
    orv_rwlock_async_end(&lock, &ck, &state); /* not held: nothing */
    orv_rwlock_async_end_read(&lock, r4.cookie);
    ASSERT_TRUE(log.wait_for(4));
    EXPECT_EQ(w2.cookie, log.cookies[3]);
    orv_rwlock_async_end_modify(&lock, w2.cookie);
    EXPECT_EQ(1, orv_rwlock_async_assert_lock_not_held(&lock, 1));
}

TEST_F(RwlockAsync, ASynchronousRequesterWaitsUntilGranted)
{
    orv_uint64_t r = 0;
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &r));
    std::atomic<bool> granted{false};
    orv_rwlock_async_result_t w;
    std::thread writer([&] {
        EXPECT_EQ(ORV_OK, orv_rwlock_async_begin_modify(&lock, nullptr, nullptr, nullptr, &w));
        granted = true;
    });
    /* The writer is queued once the reader's try with flag 1 is refused. */
    orv_uint64_t probe;
    while (orv_rwlock_async_try_begin_read(&lock, ORV_RWLOCK_ASYNC_TRY_FLAG_NO_WAITING_WRITERS, &probe) == ORV_OK)
        orv_rwlock_async_end_read(&lock, probe);
    EXPECT_FALSE(granted.load());
    orv_rwlock_async_end_read(&lock, r);
    writer.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_EQ(1, orv_rwlock_async_assert_write_lock_held(&lock, w.cookie, 1));
    orv_rwlock_async_end_modify(&lock, w.cookie);
}

TEST_F(RwlockAsync, NoCookieIsZeroAcrossTheWrap)
{
    orv_rwlock_async_cookie_set(~0ull - 1);
    orv_uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &a));
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &b));
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &c));
    EXPECT_EQ(~0ull, a);
    EXPECT_EQ(1u, b);
    EXPECT_EQ(2u, c);
    for (orv_uint64_t ck : {a, b, c})
        orv_rwlock_async_end_read(&lock, ck);
}

TEST(RwlockAsyncNotStarted, CallsRefuseWith2AndAssertsDoNothing)
{
    orv_test_runtime_start();
    orv_rwlock_async_t lock{};
    orv_rwlock_async_result_t r{ORV_OK, 7};
    orv_uint64_t ck = 0;
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_rwlock_async_create(&lock));
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_rwlock_async_begin_read(&lock, nullptr, nullptr, nullptr, &r));
    EXPECT_EQ(ORV_E_RESULT_NOT_SET, r.status);
    EXPECT_EQ(0u, r.cookie);
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_rwlock_async_try_begin_modify(&lock, &ck));
    EXPECT_EQ(0, orv_rwlock_async_assert_lock_held(&lock, 0, 0));
    orv_rwlock_async_end_read(&lock, 5);
    orv_test_runtime_stop();
}

using RwlockAsyncDeathTest = RwlockAsync;

TEST_F(RwlockAsyncDeathTest, EndingWithoutHoldingOrWithABadStatePanics)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    orv_uint64_t r = 0;
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_read(&lock, 0, &r));
    EXPECT_DEATH(orv_rwlock_async_end_read(&lock, r + 1000), "not found in lock holders.*unlock read lock by non-locker");
    orv_rwlock_async_end_read(&lock, r);
    ASSERT_EQ(ORV_OK, orv_rwlock_async_try_begin_modify(&lock, &r));
    EXPECT_DEATH(orv_rwlock_async_end_modify(&lock, r + 1000), "unlock modify lock by non-locker");
    orv_uint32_t state = 9;
    EXPECT_DEATH(orv_rwlock_async_end(&lock, &r, &state),
                 "invalid lockstate \\(9\\).*Invalid case in orv_rwlock_async_end_switch");
    orv_rwlock_async_end_modify(&lock, r);
}

/* ---- randomized runs --------------------------------------------------- */

/* The grant policy in a few lines: a reader is granted when no writer
 * holds or waits; a writer when nobody holds; the last reader passes the
 * lock to the first waiting writer; a writer passes it to all waiting
 * readers, or to the next writer when no reader waits. */
struct policy_model {
    std::set<orv_uint64_t> readers;
    orv_uint64_t writer = 0;
    std::deque<orv_uint64_t> read_q, write_q;
    std::set<orv_uint64_t> granted; /* every cookie ever granted */
    std::vector<orv_uint64_t> order; /* the same, in the order granted */

    bool read_now(bool waiting_writers_refuse) const
    {
        return writer == 0 && (write_q.empty() || !waiting_writers_refuse);
    }
    void grant_reader(orv_uint64_t c) { readers.insert(c), granted.insert(c), order.push_back(c); }
    void grant_writer(orv_uint64_t c) { writer = c, granted.insert(c), order.push_back(c); }
    void end(orv_uint64_t c)
    {
        if (readers.erase(c) != 0) {
            if (readers.empty() && !write_q.empty()) {
                grant_writer(write_q.front());
                write_q.pop_front();
            }
            return;
        }
        writer = 0;
        if (read_q.empty() && !write_q.empty()) {
            grant_writer(write_q.front());
            write_q.pop_front();
        }
        for (; !read_q.empty(); read_q.pop_front())
            grant_reader(read_q.front());
    }
};

using RwlockAsyncStress = RwlockAsync;

/* One thread drives random requests and ends; after each step the lock's
 * answers, its holders and the callbacks that ran match the model. */
TEST_F(RwlockAsyncStress, RandomRequestsAreGrantedInTheModelsOrder)
{
    std::mt19937 rng(51);
    policy_model m;
    std::set<orv_uint64_t> queued;
    std::vector<std::unique_ptr<orv_rwlock_async_result_t>> results;
    /* A queued request's grant arrives by its callback, and only then:
     * after every step the queued requests the model has granted and the
     * cookies of the callbacks run are the same set, each callback once.
     * Both sets only grow, so each step adds what is new to them and
     * compares that (rebuilding and comparing the whole sets at each of
     * the 3000 steps was most of the test's time). */
    std::set<orv_uint64_t> expect, logged;
    size_t model_seen = 0, log_seen = 0;
    auto check_grants = [&](int step) {
        for (; model_seen < m.order.size(); model_seen++)
            if (queued.count(m.order[model_seen]) != 0)
                expect.insert(m.order[model_seen]);
        ASSERT_TRUE(log.wait_for(expect.size())) << step;
        bool same = true;
        for (orv_uint64_t c : log.since(log_seen)) {
            log_seen++;
            ASSERT_TRUE(logged.insert(c).second) << "a second callback for " << c << " at step " << step;
            same = same && expect.count(c) != 0;
        }
        if (!same || logged.size() != expect.size()) {
            ASSERT_EQ(expect, logged) << step;
        }
    };
    for (int step = 0; step < 3000; step++) {
        const int op = (int)(rng() % 6);
        if (op == 0 || op == 1) {
            results.push_back(std::make_unique<orv_rwlock_async_result_t>());
            orv_rwlock_async_result_t *r = results.back().get();
            const bool now = op == 0 ? m.read_now(true) : (m.readers.empty() && m.writer == 0);
            orv_status_t st = op == 0 ? read(r) : modify(r);
            ASSERT_EQ(now ? ORV_OK : ORV_E_IN_PROGRESS, st) << step;
            ASSERT_EQ(ORV_OK, r->status);
            if (now)
                op == 0 ? m.grant_reader(r->cookie) : m.grant_writer(r->cookie);
            else
                (op == 0 ? m.read_q : m.write_q).push_back(r->cookie), queued.insert(r->cookie);
        } else if (op == 2) {
            const bool flag = rng() % 2 != 0;
            orv_uint64_t ck = 0;
            orv_status_t st = orv_rwlock_async_try_begin_read(&lock, flag ? 1 : 0, &ck);
            ASSERT_EQ(m.read_now(flag) ? ORV_OK : ORV_E_BUSY, st) << step;
            if (st == ORV_OK)
                m.grant_reader(ck);
        } else if (op == 3) {
            orv_uint64_t ck = 0;
            orv_status_t st = orv_rwlock_async_try_begin_modify(&lock, &ck);
            ASSERT_EQ(m.readers.empty() && m.writer == 0 ? ORV_OK : ORV_E_BUSY, st) << step;
            if (st == ORV_OK)
                m.grant_writer(ck);
        } else if (m.writer != 0 || !m.readers.empty()) {
            orv_uint64_t c = m.writer;
            if (c == 0) {
                auto it = m.readers.begin();
                std::advance(it, rng() % m.readers.size());
                c = *it;
            }
            m.writer != 0 ? orv_rwlock_async_end_modify(&lock, c) : orv_rwlock_async_end_read(&lock, c);
            m.end(c);
        }
        check_grants(step);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(m.writer != 0, orv_rwlock_async_assert_write_lock_held(&lock, m.writer, 1) == 1) << step;
        ASSERT_EQ(m.readers.empty() && m.writer == 0, orv_rwlock_async_assert_lock_not_held(&lock, 1) == 1) << step;
    }
    while (m.writer != 0 || !m.readers.empty()) {
        const orv_uint64_t c = m.writer != 0 ? m.writer : *m.readers.begin();
        m.writer != 0 ? orv_rwlock_async_end_modify(&lock, c) : orv_rwlock_async_end_read(&lock, c);
        m.end(c);
        check_grants(-1);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(1, orv_rwlock_async_assert_lock_not_held(&lock, 1));
}

/* Threads take the lock every way at once: never a reader beside a
 * writer, and every request is granted. */
TEST_F(RwlockAsyncStress, ThreadsNeverSeeAReaderBesideAWriter)
{
    std::atomic<int> readers_in{0}, writers_in{0}, violations{0}, grants{0};
    struct waiter {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        static void callback(orv_rwlock_async_result_t *, void *arg1, void *)
        {
            auto *w = static_cast<waiter *>(arg1);
            std::lock_guard g(w->m);
            w->done = true;
            w->cv.notify_all();
        }
    };
    constexpr int kThreads = 6, kRounds = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t + 1);
            for (int i = 0; i < kRounds; i++) {
                const bool write = rng() % 3 == 0;
                const int how = (int)(rng() % 3); /* 0 callback, 1 waiting, 2 try */
                orv_uint64_t cookie = 0;
                if (how == 2) {
                    orv_status_t st = write ? orv_rwlock_async_try_begin_modify(&lock, &cookie)
                                            : orv_rwlock_async_try_begin_read(&lock, rng() % 2, &cookie);
                    if (st != ORV_OK)
                        continue;
                } else {
                    waiter w;
                    orv_rwlock_async_result_t r;
                    orv_rwlock_async_callback_t cb = how == 0 ? waiter::callback : nullptr;
                    orv_status_t st = write ? orv_rwlock_async_begin_modify(&lock, &w, nullptr, cb, &r)
                                            : orv_rwlock_async_begin_read(&lock, &w, nullptr, cb, &r);
                    if (st == ORV_E_IN_PROGRESS) {
                        std::unique_lock g(w.m);
                        w.cv.wait(g, [&] { return w.done; });
                    } else if (st != ORV_OK) {
                        violations++;
                        continue;
                    }
                    cookie = r.cookie;
                }
                grants++;
                if (write) {
                    if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0)
                        violations++;
                    std::this_thread::yield();
                    writers_in--;
                    orv_rwlock_async_end_modify(&lock, cookie);
                } else {
                    readers_in++;
                    if (writers_in.load() != 0)
                        violations++;
                    std::this_thread::yield();
                    readers_in--;
                    orv_rwlock_async_end_read(&lock, cookie);
                }
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, violations.load());
    EXPECT_GT(grants.load(), kThreads * kRounds / 2);
    EXPECT_EQ(1, orv_rwlock_async_assert_lock_not_held(&lock, 1));
}

} // namespace orv_rwlock_async_test
