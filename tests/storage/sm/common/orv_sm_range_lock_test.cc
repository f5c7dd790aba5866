/* Byte-range locks: the conflict table, splits and merges, waiting,
 * deadlock, probes, timers, asynchronous grants, and a randomized model
 * test from several threads. */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_range_lock.h"
#include "tests/support/orv_test_log.h"

namespace {

struct released {
    orv_uint64_t start, length;
    orv_sm_range_lock_id_t id, uid;
};

class RangeLock : public ::testing::Test {
protected:
    orv_sm_range_lock_handle_t h;
    orv_stor_obj_id_t obj = {1, 2, 3};
    std::mutex rel_mutex;
    std::vector<released> rels;

    void SetUp() override
    {
        ASSERT_EQ(orv_sm_range_lock_init(), ORV_OK);
        ASSERT_EQ(orv_sm_range_lock_handle_create(&h), ORV_OK);
    }
    void TearDown() override
    {
        orv_sm_range_lock_handle_destroy(&h);
        orv_sm_range_lock_shutdown();
    }

    static void on_release(const orv_sm_range_lock_desc_t *d, void *rock, void *)
    {
        auto *self = (RangeLock *)rock;
        std::lock_guard<std::mutex> g(self->rel_mutex);
        self->rels.push_back({d->start, d->length, d->lock_id, d->unique_id});
    }

    orv_status_t acq(orv_sm_range_lock_id_t id, orv_uint64_t start, orv_uint64_t len, orv_uint8_t type,
                     orv_uint8_t opts = ORV_SM_RANGE_LOCK_OPT_NO_WAIT, orv_uint32_t timeout = 0,
                     orv_sm_range_lock_id_t *uid_out = nullptr, orv_sm_range_lock_desc_t *conflict = nullptr,
                     orv_uint32_t block_timeout = 0)
    {
        orv_sm_range_lock_id_t rid = 0, uid = 0;
        orv_status_t rc = orv_sm_range_lock_acquire_extended(&h, &obj, opts, start, len, type, id, block_timeout,
                                                              timeout, nullptr, nullptr, nullptr, on_release, this,
                                                              nullptr, &rid, &uid, conflict);
        if (uid_out != nullptr)
            *uid_out = uid;
        return rc;
    }
    orv_status_t rel(orv_sm_range_lock_id_t id, orv_uint64_t start, orv_uint64_t len)
    {
        return orv_sm_range_lock_release(&h, &obj, start, len, id);
    }
    std::string printed()
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_sm_range_lock_print_locks(&h, &obj), ORV_OK);
        return cap.out();
    }
};

TEST_F(RangeLock, ConflictTable)
{
    struct {
        orv_uint8_t held_type;
        orv_uint64_t hs, hl;
        orv_uint8_t req_type;
        orv_uint64_t rs, rl;
        orv_status_t want;
    } cases[] = {
        {0x11, 0, 100, 0x11, 0, 100, ORV_OK},                    /* both share kind 0 */
        {0x11, 0, 100, 0x20, 0, 100, ORV_E_SM_LOCK_IN_USE},      /* kind 1 let by nobody */
        {0x20, 0, 100, 0x20, 50, 10, ORV_E_SM_LOCK_IN_USE},
        {0x17, 0, 100, 0x71, 0, 100, ORV_OK},                    /* E lets every kind, holds kind 0 let by N */
        {0x20, 0, 100, 0x20, 99, 52, ORV_E_SM_LOCK_IN_USE},      /* 0-99 and 99-150 overlap */
        {0x20, 0, 100, 0x20, 100, 51, ORV_OK},                   /* 0-99 and 100-150 do not */
        {0x20, 1000, 1, 0x20, 5, 0, ORV_E_SM_LOCK_IN_USE},       /* length 0: to the last byte */
        {0x20, ~0ull - 1, 1, 0x20, 10, ~0ull, ORV_E_SM_LOCK_IN_USE}, /* start + length overflows */
    };
    int i = 0;
    for (auto &c : cases) {
        ASSERT_EQ(acq(1, c.hs, c.hl, c.held_type), ORV_OK) << i;
        EXPECT_EQ(acq(2, c.rs, c.rl, c.req_type), c.want) << "case " << i;
        if (c.want == ORV_OK) {
            EXPECT_EQ(rel(2, c.rs, c.rl), ORV_OK) << i;
        }
        EXPECT_EQ(rel(1, c.hs, c.hl), ORV_OK) << i;
        i++;
    }
    EXPECT_EQ(rel(1, 0, 10), ORV_E_SM_OBJECT_NOT_FOUND);
}

TEST_F(RangeLock, WholeObjectAndReleaseErrors)
{
    ASSERT_EQ(acq(9, 0, 0, 0x20), ORV_OK);
    ASSERT_EQ(acq(9, 10, 10, 0x20), ORV_OK); /* not against its own whole-object lock */
    EXPECT_EQ(rel(9, 0, 100), ORV_OK);       /* the ranged lock only */
    EXPECT_EQ(rel(9, 0, 100), ORV_E_NOT_FOUND);
    EXPECT_EQ(acq(2, 500, 1, 0x20), ORV_E_SM_LOCK_IN_USE);
    EXPECT_EQ(rel(9, 0, 0), ORV_OK); /* the whole-object lock */
    EXPECT_EQ(rel(9, 0, 0), ORV_E_SM_OBJECT_NOT_FOUND);
    EXPECT_EQ(rel(0, 0, 0), ORV_E_INVAL);
    ASSERT_EQ(acq(3, 0, 10, 0x20), ORV_OK);
    EXPECT_EQ(rel(4, 0, 10), ORV_E_NOT_FOUND);
}

TEST_F(RangeLock, SplitSharesOneTimerAndMergeReplaces)
{
    orv_sm_range_lock_id_t uid = 0;
    ASSERT_EQ(acq(7, 0, 100, 0x20, ORV_SM_RANGE_LOCK_OPT_NO_WAIT, 300, &uid), ORV_OK);
    ASSERT_NE(uid, 0u);
    ASSERT_EQ(rel(7, 40, 20), ORV_OK);
    std::string p = printed();
    EXPECT_NE(p.find("start:0x0 end: 0x27"), std::string::npos) << p;
    EXPECT_NE(p.find("start:0x3c end: 0x63"), std::string::npos) << p;
    EXPECT_EQ(acq(8, 45, 5, 0x20), ORV_OK); /* the hole is free */
    EXPECT_EQ(rel(8, 45, 5), ORV_OK);
    EXPECT_EQ(orv_sm_range_lock_refresh(uid), ORV_OK);
    rels.clear();
    orv_sm_range_lock_timeout_fire(uid); /* both halves go, one callback each */
    ASSERT_EQ(rels.size(), 2u);
    EXPECT_EQ(rels[0].length + rels[1].length, 80u);
    EXPECT_EQ(orv_sm_range_lock_refresh(uid), ORV_E_NOT_FOUND);
    orv_sm_range_lock_timeout_fire(uid); /* gone: nothing happens */
    EXPECT_EQ(rel(7, 0, 100), ORV_E_SM_OBJECT_NOT_FOUND);

    ASSERT_EQ(acq(7, 0, 100, 0x20), ORV_OK);
    ASSERT_EQ(acq(7, 50, 100, 0x20, ORV_SM_RANGE_LOCK_OPT_NO_WAIT | ORV_SM_RANGE_LOCK_OPT_OWNER_MERGE), ORV_OK);
    p = printed();
    EXPECT_NE(p.find("start:0x0 end: 0x31"), std::string::npos) << p;
    EXPECT_NE(p.find("start:0x32 end: 0x95"), std::string::npos) << p;
    EXPECT_EQ(rel(7, 0, 150), ORV_OK);
}

TEST_F(RangeLock, ProbesAndPrint)
{
    EXPECT_NE(printed().find("No locks for object"), std::string::npos);
    ASSERT_EQ(acq(1, 0, 10, 0x20), ORV_OK);
    orv_sm_range_lock_desc_t cd;
    memset(&cd, 0, sizeof(cd));
    EXPECT_EQ(acq(2, 5, 1, 0x20, ORV_SM_RANGE_LOCK_OPT_PROBE, 0, nullptr, &cd), ORV_E_SM_WOULD_BLOCK);
    EXPECT_EQ(cd.lock_id, 1u);
    EXPECT_EQ(cd.length, 10u);
    EXPECT_EQ(acq(2, 5, 1, 0x20, ORV_SM_RANGE_LOCK_OPT_PROBE | ORV_SM_RANGE_LOCK_OPT_NO_WAIT), ORV_E_SM_LOCK_IN_USE);
    EXPECT_EQ(acq(2, 50, 1, 0x20, ORV_SM_RANGE_LOCK_OPT_PROBE), ORV_OK);
    std::string p = printed();
    EXPECT_EQ(p.find("Locks on obj"), 0u) << p;
    EXPECT_NE(p.find("HOLDER ID: 0x0\t uniq: 0x0\t type: 0x7 "), std::string::npos) << p;
    EXPECT_EQ(p.find("0x32"), std::string::npos) << p; /* the probe kept nothing */
    EXPECT_EQ(rel(1, 0, 10), ORV_OK);
}

/* A synchronous waiter is granted when the holder leaves; another's
 * block timer ends its wait with 4007 and leaves nothing behind; A
 * waiting on B while B asks for A's range is a deadlock. */
TEST_F(RangeLock, WaitingDeadlockAndBlockTimer)
{
    ASSERT_EQ(acq(1, 0, 10, 0x20), ORV_OK);
    std::atomic<orv_status_t> got{9999};
    std::thread waiter([&] { got = acq(2, 0, 10, 0x20, 0); });
    while (printed().find("BLOCKED ID: 0x2") == std::string::npos)
        std::this_thread::yield();
    /* Owner 2 waits on 1; 1 asking for a range 2 holds... 2 holds nothing
     * yet, so make it hold something first from a second lock. */
    EXPECT_EQ(rel(1, 0, 10), ORV_OK);
    waiter.join();
    EXPECT_EQ(got.load(), ORV_OK);

    /* Deadlock: A (10) holds r1 and waits for r2 held by B (20). */
    ASSERT_EQ(acq(20, 100, 10, 0x20), ORV_OK);
    ASSERT_EQ(acq(10, 200, 10, 0x20), ORV_OK);
    std::atomic<orv_status_t> a_got{9999};
    std::thread a([&] { a_got = acq(10, 100, 10, 0x20, 0); });
    while (printed().find("BLOCKED ID: 0xa") == std::string::npos)
        std::this_thread::yield();
    EXPECT_EQ(acq(20, 200, 10, 0x20, 0), ORV_E_SM_LOCK_DEADLOCK);
    EXPECT_EQ(printed().find("BLOCKED ID: 0x14"), std::string::npos);
    EXPECT_EQ(rel(20, 100, 10), ORV_OK);
    a.join();
    EXPECT_EQ(a_got.load(), ORV_OK);

    /* Block timer. */
    std::atomic<orv_sm_range_lock_id_t> uid{0};
    std::atomic<orv_status_t> t_got{9999};
    std::thread t([&] {
        orv_sm_range_lock_id_t u = 0;
        t_got = acq(30, 200, 1, 0x20, 0, 0, &u, nullptr, 600);
    });
    std::string p;
    while ((p = printed()).find("BLOCKED ID: 0x1e") == std::string::npos)
        std::this_thread::yield();
    size_t at = p.find("BLOCKED ID: 0x1e\t uniq: 0x");
    orv_sm_range_lock_id_t timer = 0;
    ASSERT_NE(std::from_chars(p.data() + at + 26, p.data() + p.size(), timer, 16).ptr, p.data() + at + 26) << p;
    uid = timer;
    orv_sm_range_lock_timeout_fire(timer);
    t.join();
    EXPECT_EQ(t_got.load(), ORV_E_SM_LOCK_EXPIRED);
    EXPECT_EQ(printed().find("BLOCKED"), std::string::npos);
    EXPECT_EQ(rel(2, 0, 10), ORV_OK);
    EXPECT_EQ(rel(10, 0, 1000), ORV_OK);
    EXPECT_EQ(rel(10, 0, 0), ORV_E_SM_OBJECT_NOT_FOUND);
}

/* A waiting request with a block time and a hold time: once granted its
 * hold timer is its only one, and the release leaves no timer record. A
 * handle destroyed and freed after that is named by no record, and the
 * module stops at once. */
TEST_F(RangeLock, BlockAndHoldTimedRequestLeavesNoTimerAfterItsRelease)
{
    for (bool free_handle : {false, true}) {
        SCOPED_TRACE(free_handle ? "handle freed" : "handle kept");
        auto *hp = new orv_sm_range_lock_handle_t;
        ASSERT_EQ(orv_sm_range_lock_handle_create(hp), ORV_OK);
        orv_sm_range_lock_id_t rid = 0, uid = 0;
        ASSERT_EQ(orv_sm_range_lock_acquire_extended(hp, &obj, ORV_SM_RANGE_LOCK_OPT_NO_WAIT, 0, 10, 0x20, 1, 0, 0,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rid,
                                                      &uid, nullptr),
                  ORV_OK);
        std::atomic<orv_status_t> got{9999};
        std::atomic<orv_sm_range_lock_id_t> held_uid{0};
        std::thread waiter([&] {
            orv_sm_range_lock_id_t r = 0, u = 0;
            got = orv_sm_range_lock_acquire_extended(hp, &obj, 0, 0, 10, 0x20, 2, 600, 900, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, &r, &u, nullptr);
            held_uid = u;
        });
        for (;;) {
            orv_test_log_capture cap;
            ASSERT_EQ(orv_sm_range_lock_print_locks(hp, &obj), ORV_OK);
            if (cap.out().find("BLOCKED ID: 0x2") != std::string::npos)
                break;
            std::this_thread::yield();
        }
        EXPECT_EQ(orv_sm_range_lock_release(hp, &obj, 0, 10, 1), ORV_OK);
        waiter.join();
        ASSERT_EQ(got.load(), ORV_OK);
        EXPECT_NE(held_uid.load(), 0u);
        EXPECT_EQ(orv_sm_range_lock_timer_records(hp), 1u); /* the hold timer */
        EXPECT_EQ(orv_sm_range_lock_release(hp, &obj, 0, 10, 2), ORV_OK);
        EXPECT_EQ(orv_sm_range_lock_timer_records(nullptr), 0u);
        if (free_handle) {
            orv_sm_range_lock_handle_destroy(hp);
            delete hp;
            EXPECT_EQ(orv_sm_range_lock_timer_records(hp), 0u);
            auto t0 = std::chrono::steady_clock::now();
            orv_sm_range_lock_handle_destroy(&h);
            orv_sm_range_lock_shutdown();
            /* Far below the 600 s block and 900 s hold a timer left behind
             * would make it wait, and far above a loaded machine's pauses. */
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
            ASSERT_EQ(orv_sm_range_lock_init(), ORV_OK);
            ASSERT_EQ(orv_sm_range_lock_handle_create(&h), ORV_OK);
        } else {
            orv_sm_range_lock_handle_destroy(hp);
            delete hp;
        }
    }
}

struct grant_result {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t status = -1;
    orv_sm_range_lock_id_t id = 0;
};

void on_grant(void *d1, void *, orv_sm_range_lock_id_t id, orv_sm_range_lock_id_t, orv_status_t status)
{
    auto *r = (grant_result *)d1;
    std::lock_guard g(r->m);
    r->done = true;
    r->status = status;
    r->id = id;
    r->cv.notify_all();
}

TEST_F(RangeLock, AsynchronousGrant)
{
    ASSERT_EQ(acq(1, 0, 10, 0x20), ORV_OK);
    grant_result r;
    orv_sm_range_lock_id_t rid = 9, uid = 0;
    ASSERT_EQ(orv_sm_range_lock_acquire_extended(&h, &obj, ORV_SM_RANGE_LOCK_OPT_CLOSURE, 0, 10, 0x20, 2, 0, 0,
                                                  on_grant, &r, nullptr, nullptr, nullptr, nullptr, &rid, &uid,
                                                  nullptr),
              ORV_E_SM_LOCK_PENDING);
    EXPECT_EQ(rid, 0u);
    EXPECT_EQ(rel(1, 0, 10), ORV_OK);
    {
        std::unique_lock g(r.m);
        r.cv.wait(g, [&] { return r.done; });
    }
    EXPECT_EQ(r.status, ORV_OK);
    EXPECT_EQ(r.id, 2u);
    EXPECT_EQ(rel(2, 0, 10), ORV_OK);
    EXPECT_EQ(orv_sm_range_lock_acquire_extended(&h, &obj, ORV_SM_RANGE_LOCK_OPT_CLOSURE, 0, 10, 0x20, 2, 0, 0,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rid, &uid,
                                                  nullptr),
              ORV_E_INVAL);
}

/* A point two threads meet at: one arrives and waits until it is opened.
 * Every wait is bounded so that a fault fails the test instead of hanging
 * it. */
struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, open = false;

    void arrive()
    {
        std::unique_lock g(m);
        reached = true;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(60), [&] { return open; });
    }
    bool wait_reached()
    {
        std::unique_lock g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return reached; });
    }
    void let_go()
    {
        std::lock_guard g(m);
        open = true;
        cv.notify_all();
    }
};

gate *woken_gate;
void woken_at_gate() { woken_gate->arrive(); }
void destroy_opens_woken_gate() { woken_gate->let_go(); }

/* Installs the woken-waiter hook for one test and always takes it away. */
struct woken_hook_scope {
    gate g;
    woken_hook_scope()
    {
        woken_gate = &g;
        orv_sm_range_lock_woken_hook = woken_at_gate;
    }
    ~woken_hook_scope()
    {
        orv_sm_range_lock_woken_hook = nullptr;
        orv_sm_range_lock_destroy_waits_hook = nullptr;
        woken_gate = nullptr;
    }
};

/* Whether a request of this owner is seen waiting on the object in time,
 * and the timer id it carries. */
bool seen_waiting(orv_sm_range_lock_handle_t *hp, const orv_stor_obj_id_t *o, const std::string &owner_hex,
                  orv_sm_range_lock_id_t *timer)
{
    std::string key = "BLOCKED ID: 0x" + owner_hex + "\t uniq: 0x";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_sm_range_lock_print_locks(hp, o), ORV_OK);
        std::string p = cap.out();
        size_t at = p.find(key);
        if (at != std::string::npos) {
            *timer = 0;
            std::from_chars(p.data() + at + key.size(), p.data() + p.size(), *timer, 16);
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

/* A synchronous waiter ended by its block timer stays counted on its
 * object until it has taken the handle's mutex again: a release of the
 * lock it waited on, run before that, keeps the object for it, and a
 * deadlock check that meets its owner meanwhile finds it waiting for
 * nothing. */
TEST_F(RangeLock, TimedOutWaiterKeepsItsObjectUntilItLeaves)
{
    orv_stor_obj_id_t other = {1, 2, 4};
    orv_sm_range_lock_id_t rid = 0, uid = 0;
    ASSERT_EQ(acq(1, 0, 10, 0x20), ORV_OK);
    ASSERT_EQ(orv_sm_range_lock_acquire_extended(&h, &other, ORV_SM_RANGE_LOCK_OPT_NO_WAIT, 0, 10, 0x20, 2, 0, 0,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rid, &uid,
                                                  nullptr),
              ORV_OK);
    grant_result r;
    {
        woken_hook_scope hook;
        std::atomic<orv_status_t> got{9999};
        std::thread waiter([&] { got = acq(2, 0, 10, 0x20, 0, 0, nullptr, nullptr, 600); });
        orv_sm_range_lock_id_t timer = 0;
        EXPECT_TRUE(seen_waiting(&h, &obj, "2", &timer));
        EXPECT_NE(timer, 0u);
        orv_sm_range_lock_timeout_fire(timer);
        if (hook.g.wait_reached()) {
            /* Owner 3 waits on owner 2, whose only request is on its way
             * out: no deadlock. */
            EXPECT_EQ(orv_sm_range_lock_acquire_extended(&h, &other, ORV_SM_RANGE_LOCK_OPT_CLOSURE, 0, 10, 0x20, 3,
                                                          0, 0, on_grant, &r, nullptr, nullptr, nullptr, nullptr,
                                                          &rid, &uid, nullptr),
                      ORV_E_SM_LOCK_PENDING);
            EXPECT_EQ(rel(1, 0, 10), ORV_OK);
            std::string p = printed();
            EXPECT_NE(p.find("Locks on obj"), std::string::npos) << p;
            EXPECT_EQ(p.find("HOLDER ID: 0x1\t"), std::string::npos) << p;
        } else {
            ADD_FAILURE() << "the waiter was not woken";
        }
        hook.g.let_go();
        waiter.join();
        EXPECT_EQ(got.load(), ORV_E_SM_LOCK_EXPIRED);
    }
    EXPECT_NE(printed().find("No locks for object"), std::string::npos);
    EXPECT_EQ(orv_sm_range_lock_timer_records(&h), 0u);
    EXPECT_EQ(orv_sm_range_lock_release(&h, &other, 0, 10, 2), ORV_OK);
    {
        std::unique_lock g(r.m);
        EXPECT_TRUE(r.cv.wait_for(g, std::chrono::seconds(60), [&] { return r.done; }));
    }
    EXPECT_EQ(r.status, ORV_OK);
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(orv_sm_range_lock_release(&h, &other, 0, 10, 3), ORV_OK);
}

/* The same for a synchronous waiter that a release wakes into a deadlock:
 * owner 10 waits on 30; 20 waits on 10; once 30 lets go, 10's request
 * meets 20's lock and ends with 4004, and its object outlives it although
 * every lock is gone before it retakes the handle's mutex. */
TEST_F(RangeLock, WaiterWokenIntoDeadlockKeepsItsObjectUntilItLeaves)
{
    ASSERT_EQ(acq(30, 0, 10, 0x20), ORV_OK);
    ASSERT_EQ(acq(20, 15, 5, 0x20), ORV_OK);
    ASSERT_EQ(acq(10, 100, 10, 0x20), ORV_OK);
    grant_result r;
    {
        woken_hook_scope hook;
        std::atomic<orv_status_t> got{9999};
        std::thread waiter([&] { got = acq(10, 0, 20, 0x20, 0); });
        orv_sm_range_lock_id_t timer = 1;
        EXPECT_TRUE(seen_waiting(&h, &obj, "a", &timer));
        EXPECT_EQ(timer, 0u);
        orv_sm_range_lock_id_t rid = 0, uid = 0;
        EXPECT_EQ(orv_sm_range_lock_acquire_extended(&h, &obj, ORV_SM_RANGE_LOCK_OPT_CLOSURE, 100, 10, 0x20, 20, 0,
                                                      0, on_grant, &r, nullptr, nullptr, nullptr, nullptr, &rid,
                                                      &uid, nullptr),
                  ORV_E_SM_LOCK_PENDING);
        EXPECT_EQ(rel(30, 0, 10), ORV_OK);
        if (hook.g.wait_reached()) {
            EXPECT_EQ(rel(20, 15, 5), ORV_OK);
            EXPECT_EQ(rel(10, 100, 10), ORV_OK);
            {
                std::unique_lock g(r.m);
                EXPECT_TRUE(r.cv.wait_for(g, std::chrono::seconds(60), [&] { return r.done; }));
            }
            EXPECT_EQ(r.status, ORV_OK);
            EXPECT_EQ(rel(20, 100, 10), ORV_OK);
            std::string p = printed();
            EXPECT_NE(p.find("Locks on obj"), std::string::npos) << p;
        } else {
            ADD_FAILURE() << "the waiter was not woken";
        }
        hook.g.let_go();
        waiter.join();
        EXPECT_EQ(got.load(), ORV_E_SM_LOCK_DEADLOCK);
    }
    EXPECT_NE(printed().find("No locks for object"), std::string::npos);
}

/* A handle destroyed while a synchronous waiter ended by its block timer
 * has yet to take the handle's mutex again waits for it to leave before
 * the handle's storage may go. */
TEST_F(RangeLock, HandleDestroyWaitsForTimedOutWaiter)
{
    auto *hp = new orv_sm_range_lock_handle_t;
    ASSERT_EQ(orv_sm_range_lock_handle_create(hp), ORV_OK);
    orv_sm_range_lock_id_t rid = 0, uid = 0;
    ASSERT_EQ(orv_sm_range_lock_acquire_extended(hp, &obj, ORV_SM_RANGE_LOCK_OPT_NO_WAIT, 0, 10, 0x20, 1, 0, 0,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rid, &uid,
                                                  nullptr),
              ORV_OK);
    woken_hook_scope hook;
    std::atomic<orv_status_t> got{9999};
    std::thread waiter([&] {
        orv_sm_range_lock_id_t r = 0, u = 0;
        got = orv_sm_range_lock_acquire_extended(hp, &obj, 0, 0, 10, 0x20, 2, 600, 0, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, &r, &u, nullptr);
    });
    orv_sm_range_lock_id_t timer = 0;
    EXPECT_TRUE(seen_waiting(hp, &obj, "2", &timer));
    EXPECT_NE(timer, 0u);
    orv_sm_range_lock_timeout_fire(timer);
    EXPECT_TRUE(hook.g.wait_reached());
    /* The waiter goes on once the destroy waits for it, or once the
     * destroy has ended and the handle is gone. */
    orv_sm_range_lock_destroy_waits_hook = destroy_opens_woken_gate;
    std::thread destroyer([&] {
        orv_sm_range_lock_handle_destroy(hp);
        delete hp;
        woken_gate->let_go();
    });
    destroyer.join();
    waiter.join();
    EXPECT_EQ(got.load(), ORV_E_SM_LOCK_EXPIRED);
    EXPECT_EQ(orv_sm_range_lock_timer_records(nullptr), 0u);
}

/* The model: per byte of a small object, the (owner, type) pairs held. */
struct model {
    std::vector<std::vector<std::pair<orv_uint64_t, orv_uint8_t>>> bytes = decltype(bytes)(64);
    static bool clash(orv_uint8_t e, orv_uint8_t n)
    {
        return (((e & 0x70) >> 4) & ~n & 7) != 0 || (((n & 0x70) >> 4) & ~e & 7) != 0;
    }
    bool can(orv_uint64_t, orv_uint64_t s, orv_uint64_t l, orv_uint8_t t) const
    {
        for (orv_uint64_t b = s; b < s + l; b++)
            for (auto &h : bytes[b])
                if (clash(h.second, t))
                    return false;
        return true;
    }
    void add(orv_uint64_t o, orv_uint64_t s, orv_uint64_t l, orv_uint8_t t)
    {
        for (orv_uint64_t b = s; b < s + l; b++)
            bytes[b].push_back({o, t});
    }
    /* An owner's own locks are kept apart: a release trims only the first
     * of an owner's overlapping locks, which the byte model cannot say. */
    bool owns_any(orv_uint64_t o, orv_uint64_t s, orv_uint64_t l) const
    {
        for (orv_uint64_t b = s; b < s + l; b++)
            for (auto &h : bytes[b])
                if (h.first == o)
                    return true;
        return false;
    }
    bool any() const
    {
        for (auto &v : bytes)
            if (!v.empty())
                return true;
        return false;
    }
    bool remove(orv_uint64_t o, orv_uint64_t s, orv_uint64_t l)
    {
        bool hit = false;
        for (orv_uint64_t b = s; b < s + l; b++)
            for (size_t i = 0; i < bytes[b].size();)
                if (bytes[b][i].first == o) {
                    bytes[b].erase(bytes[b].begin() + (long)i);
                    hit = true;
                } else {
                    i++;
                }
        return hit;
    }
};

TEST_F(RangeLock, StressRandomizedAgainstModel)
{
    model m;
    std::mutex model_mutex;
    std::atomic<int> mismatches{0};
    auto worker = [&](int t) {
        std::mt19937 rng(1234 + t);
        const orv_uint64_t owner = 100 + t;
        const orv_uint8_t types[] = {0x11, 0x20, 0x17, 0x71};
        for (int i = 0; i < 1500; i++) {
            orv_uint64_t s = rng() % 60, l = 1 + rng() % 4;
            std::lock_guard<std::mutex> g(model_mutex);
            if (rng() % 3 != 0) {
                orv_uint8_t type = types[rng() % 4];
                if (m.owns_any(owner, s, l))
                    continue;
                bool want = m.can(owner, s, l, type);
                orv_status_t rc = acq(owner, s, l, type);
                if ((rc == ORV_OK) != want || (rc != ORV_OK && rc != ORV_E_SM_LOCK_IN_USE))
                    mismatches++;
                if (rc == ORV_OK)
                    m.add(owner, s, l, type);
            } else {
                bool had_any = m.any();
                bool hit = m.remove(owner, s, l);
                orv_status_t rc = rel(owner, s, l);
                orv_status_t want = !had_any ? ORV_E_SM_OBJECT_NOT_FOUND : hit ? ORV_OK : ORV_E_NOT_FOUND;
                if (rc != want)
                    mismatches++;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(worker, t);
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < 4; t++)
        (void)rel(100 + t, 0, 64);
    EXPECT_EQ(rel(100, 0, 64), ORV_E_SM_OBJECT_NOT_FOUND);
}

} // namespace
