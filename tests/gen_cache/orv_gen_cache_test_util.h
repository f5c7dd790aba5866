/*
 * A test cache for the generic cache suites: 8-byte keys, an int value,
 * slots whose I/O completes at once, later on another thread (the test
 * completes it), or fails to start; and a callback catcher.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gen_cache/orv_gen_cache.h"

enum class tc_mode { at_once, later, fail };

struct tc_item {
    orv_uint64_t key;
    int value;
};

struct tc_state {
    tc_mode mode = tc_mode::at_once;
    orv_status_t fail_status = 5;
    orv_status_t complete_status = 0;
    std::atomic<int> hash_calls{0};
    std::atomic<int> loads{0}, reloads{0}, stores{0};
    int fit = 1; /* what ent_alloc_fit answers */
    std::mutex mu;
    std::vector<std::pair<orv_gen_cache_ent_t *, bool>> pending; /* entry, is store */
};
extern tc_state tc;

/* The test cache's table: one slot per behaviour, ent_busy and fit check
 * off unless a test sets them. */
orv_gen_cache_ops_t tc_ops();
/* Completes every pending I/O on a thread of its own, with tc.complete_status. */
void tc_complete_pending();

/* Catches one (record, a1, a2) callback. */
template <typename R>
struct tc_catch {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    R seen{};
    std::thread::id thread;
    static void cb(R *res, void *a1, void *)
    {
        auto *self = static_cast<tc_catch *>(a1);
        std::lock_guard<std::mutex> g(self->mu);
        self->fired = true;
        self->seen = *res;
        self->thread = std::this_thread::get_id();
        self->cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return fired; });
    }
    bool has_fired()
    {
        std::lock_guard<std::mutex> g(mu);
        return fired;
    }
};

/* The module started, a clean test state, partition 1008 sized large. */
class GenCacheTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /* A cache of id 111 in partition 1008. */
    orv_gen_cache_t *make(orv_uint32_t nbuckets = 8, orv_uint32_t flags = ORV_GEN_CACHE_CREATE_DEPRECATE);
    orv_gen_cache_ent_t *get(orv_gen_cache_t *c, orv_uint64_t key, orv_status_t want = 0, orv_uint32_t flags = 0,
                             orv_uint8_t lockstate = 0);
    /* The held entry of key whose load (started later, then completed)
     * failed with status. */
    orv_gen_cache_ent_t *failed_load(orv_gen_cache_t *c, orv_uint64_t key, orv_status_t status);
    /* A synchronous lock that must be granted at once. */
    void lock(orv_gen_cache_ent_t *ent);
    /* Whether the test caches' destroys, deferred ones included, ended. */
    bool caches_gone();
    /* Until they did (bounded). */
    void wait_caches_gone();
    /* The module's use count now. */
    static orv_uint32_t module_uses();
    orv_gen_cache_ops_t ops_{};
    std::vector<orv_gen_cache_t *> caches_;
    orv_uint32_t uses_ = 0; /* the module's uses once the fixture took its own */
};
