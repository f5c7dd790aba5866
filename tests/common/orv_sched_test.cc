/*
 * The worker pool: work runs on the pool's own threads, a stop drains the
 * queue and ends every worker, a pool size of 0 still runs work, the size
 * is fixed while running, owner entries stay with their owner, a
 * removed or already-taken entry is reported as such, and entries queued
 * one at a time while workers run dry, spin and fall asleep all run.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_sched.h"
#include "tests/common/orv_timeout_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

struct work_log {
    orv_test_waiter waiter;
    int ran = 0;
    std::set<pthread_t> threads;
};

void record_work(void *arg1, void *)
{
    auto *w = (work_log *)arg1;
    w->waiter.notify([&] {
        w->ran++;
        w->threads.insert(pthread_self());
    });
}

/* Queues an alternate dispatch as the socket layer does: an entry from the
 * queue's freelist (or the caller's own, owner-flagged), appended under the
 * dispatch lock, one worker woken. */
void queue_alt(orv_sock_alt_disp_fun_t func, void *arg1, orv_sock_disp_q_t *own = nullptr)
{
    orv_sock_disp_q_t *e = own;
    if (e == nullptr) {
        e = (orv_sock_disp_q_t *)orv_freelist_get(orv_sock_global_info.disp_q_fl);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->type, ORV_SOCK_SYS_EVENT_FREE) << "a new entry rests marked free";
        e->flags = 0;
    } else {
        *e = {};
        e->flags = ORV_SOCK_ALT_DISP_FLAG_OWNED;
    }
    e->type = ORV_SOCK_SYS_EVENT_ALT_DISPATCH;
    e->event.alt_disp.func = func;
    e->event.alt_disp.arg1 = arg1;
    e->event.alt_disp.arg2 = nullptr;
    orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    orv_sock_sys_sched_enq(e);
    orv_cond_signal(&orv_sock_global_info.disp_cond);
    orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
}

class SchedTest : public ::testing::Test {
protected:
    void start(orv_uint32_t size)
    {
        orv_sched_set_thread_pool_size(size);
        ASSERT_EQ(orv_sched_init(), ORV_OK);
    }
    void TearDown() override
    {
        while (orv_sched_check_initted())
            orv_sched_shutdown();
        orv_sched_set_thread_pool_size(ORV_SOCK_THPOOL_SIZE_APP_DEFAULT);
    }
};

TEST_F(SchedTest, WorkRunsOnPoolThreadsAndStopDrainsTheQueue)
{
    start(3);
    EXPECT_EQ(orv_sock_sys_global_thread_count, 3u);
    /* Hold every worker so that the queue fills, then stop: the stop must
     * run what is still queued before the workers leave. */
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> held{0};
    struct hold_arg {
        std::shared_future<void> *open;
        std::atomic<int> *held;
    } ha = {&open, &held};
    auto hold = [](void *a, void *) {
        auto *h = (hold_arg *)a;
        (*h->held)++;
        h->open->wait();
    };
    for (int i = 0; i < 3; i++)
        queue_alt(hold, &ha);
    work_log w;
    for (int i = 0; i < 50; i++)
        queue_alt(record_work, &w);
    std::thread stopper([] { orv_sched_shutdown(); });
    while (held.load() < 3)
        std::this_thread::yield();
    gate.set_value();
    stopper.join();
    EXPECT_EQ(w.ran, 50);
    EXPECT_FALSE(w.threads.count(pthread_self()));
    EXPECT_LE(w.threads.size(), 3u);
    EXPECT_FALSE(orv_sched_check_initted());
    EXPECT_EQ(orv_sock_sys_global_thread_count, 0u);
    EXPECT_TRUE(orv_list_dl_isempty(&orv_sock_global_info.disp_q));
}

TEST_F(SchedTest, PoolSizeZeroStillRunsWork)
{
    start(0);
    EXPECT_EQ(orv_sock_sys_global_thread_count, 1u);
    work_log w;
    queue_alt(record_work, &w);
    EXPECT_TRUE(w.waiter.wait([&] { return w.ran == 1; }));
}

TEST_F(SchedTest, SizeIsFixedWhileRunning)
{
    start(2);
    orv_test_log_capture capture;
    orv_sched_set_thread_pool_size(2);
    EXPECT_TRUE(capture.syslog().empty()) << "the current size is accepted silently";
    orv_sched_set_thread_pool_size(5);
    ASSERT_EQ(capture.syslog().size(), 1u);
    EXPECT_EQ(capture.syslog()[0].text, "sched: thread pool size cannot be set to 5 while running (at 2)\n");
    EXPECT_EQ(orv_sock_sys_global_thread_count, 2u);
    /* A later start takes the size given before it. */
    orv_sched_shutdown();
    orv_sched_set_thread_pool_size(4);
    ASSERT_EQ(orv_sched_init(), ORV_OK);
    EXPECT_EQ(orv_sock_sys_global_thread_count, 4u);
}

TEST_F(SchedTest, OwnerEntryStaysWithItsOwnerAndDeleteReportsQueuedOnly)
{
    start(1);
    orv_sock_disp_q_t own;
    work_log w;
    queue_alt(record_work, &w, &own);
    ASSERT_TRUE(w.waiter.wait([&] { return w.ran == 1; }));
    EXPECT_EQ(own.type, ORV_SOCK_SYS_EVENT_ALT_DISPATCH) << "an owner entry is not returned to the freelist";
    EXPECT_FALSE(orv_sched_timeout_del(&own)) << "an entry a worker already took is not on the queue";

    /* With the one worker held, queued entries can be taken off again,
     * the lone head included, and never run. */
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> holding{false};
    struct hold_arg {
        std::shared_future<void> *open;
        std::atomic<bool> *holding;
    } ha = {&open, &holding};
    queue_alt(
        [](void *a, void *) {
            auto *h = (hold_arg *)a;
            *h->holding = true;
            h->open->wait();
        },
        &ha);
    while (!holding)
        std::this_thread::yield();
    orv_sock_disp_q_t a, b;
    queue_alt(record_work, &w, &a);
    queue_alt(record_work, &w, &b);
    EXPECT_TRUE(orv_sched_timeout_del(&b));
    EXPECT_TRUE(orv_sched_timeout_del(&a)) << "the lone head has empty links and is still queued";
    EXPECT_FALSE(orv_sched_timeout_del(&a));
    gate.set_value();
    orv_sched_shutdown();
    EXPECT_EQ(w.ran, 1);
}

/* The last stop run from inside an entry (a layer whose last use goes on
 * a completion path): the pool ends without waiting for the worker that
 * runs the stop, that worker leaves once its entry returns without
 * touching the stopped pool, and the next start gets a working pool. */
TEST_F(SchedTest, TheLastStopRunOnAWorkerEndsThePoolWithoutWaitingForIt)
{
    for (orv_uint32_t size : {1u, 3u}) {
        SCOPED_TRACE(size);
        start(size);
        struct stop_arg {
            orv_test_waiter waiter;
            bool returned = false;
        } sa;
        work_log before;
        queue_alt(record_work, &before);
        ASSERT_TRUE(before.waiter.wait([&] { return before.ran == 1; }));
        queue_alt(
            [](void *a, void *) {
                auto *s = (stop_arg *)a;
                orv_sched_shutdown();
                s->waiter.notify([&] { s->returned = true; });
            },
            &sa);
        if (!sa.waiter.wait([&] { return sa.returned; }, 10)) {
            /* The worker waits for itself holding the module lock: no
             * later start or stop can run in this process. */
            ADD_FAILURE() << "the stop run on a worker never returned";
            abort();
        }
        EXPECT_FALSE(orv_sched_check_initted());
        EXPECT_EQ(orv_sock_sys_global_thread_count, 0u);
        start(size);
        work_log after;
        for (int i = 0; i < 20; i++)
            queue_alt(record_work, &after);
        EXPECT_TRUE(after.waiter.wait([&] { return after.ran == 20; }));
        orv_sched_shutdown();
    }
}

} // namespace

namespace {

/* Queued as the socket layer and the timeouts queue: only the workers the
 * queue needs are signalled, a spinning one counting as on its way. */
void queue_counted(orv_sock_alt_disp_fun_t func, void *arg1)
{
    auto *e = (orv_sock_disp_q_t *)orv_freelist_get(orv_sock_global_info.disp_q_fl);
    ASSERT_NE(e, nullptr);
    e->flags = 0;
    e->type = ORV_SOCK_SYS_EVENT_ALT_DISPATCH;
    e->event.alt_disp.func = func;
    e->event.alt_disp.arg1 = arg1;
    e->event.alt_disp.arg2 = nullptr;
    orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    orv_sock_sys_sched_enq(e);
    orv_uint32_t n = orv_sched_wakeups_locked();
    orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
    orv_sched_signal_workers(n);
}

TEST_F(SchedTest, StressEntriesQueuedOneAtATimeAllRun)
{
    start(3);
    /* Each producer waits for its entry before queueing the next, so the
     * workers keep running out of work: entries meet spinning workers,
     * workers giving up their spin and sleeping ones. A stranded entry
     * fails the bounded wait. */
    constexpr int kProducers = 4, kEach = 2000;
    std::vector<std::thread> producers;
    std::atomic<int> stranded{0};
    for (int p = 0; p < kProducers; p++) {
        producers.emplace_back([&] {
            work_log w;
            for (int i = 1; i <= kEach; i++) {
                queue_counted(record_work, &w);
                if (!w.waiter.wait([&] { return w.ran == i; })) {
                    stranded++;
                    return;
                }
            }
        });
    }
    for (auto &t : producers)
        t.join();
    EXPECT_EQ(stranded.load(), 0);
}

} // namespace
