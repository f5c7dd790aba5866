/*
 * Backs the cache suites with a table of callbacks that count their calls in the shared record tc
 * and finish each I/O the way tc.mode says. A load, reload or store goes through tc_io, which
 * refuses it, completes it inline or queues the entry; tc_complete_pending later drains that queue
 * from a second thread. The fixture resets tc and starts the module before a test makes its
 * caches. Teardown releases those caches and waits for the module's use count to fall back before
 * it shuts the module down.
 */
#include "tests/gen_cache/orv_gen_cache_test_util.h"

#include <string.h>

#include <thread>

#include "gen_cache/orv_gen_cache_internal.h"
#include "gen_cache/orv_gen_cache_lock.h"
#include "gen_cache/orv_gen_cache_plru.h"

tc_state tc;

namespace {

// The product is taken in 64 bits and cut to its low 32, so key 1 gives 2654435761 and key 2 gives
// 1013904226. Keys that differ just in their upper 32 bits get the same hash.
orv_status_t tc_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *h)
{
    tc.hash_calls++;
    *h = (orv_uint32_t)(*(const orv_uint64_t *)key * 2654435761u);
    return 0;
}

orv_status_t tc_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *, void *)
{
    auto *it = (tc_item *)orv_gen_cache_ent_item(ent);
    it->key = *(const orv_uint64_t *)key;
    it->value = 0;
    // The entry's key must point into its own item: get() passes the address of a parameter, which
    // is gone once that call returns.
    ent->key = &it->key;
    return 0;
}

// value counts finished I/Os, failed ones included, because it goes up without a look at
// complete_status. In fail mode the error is returned with no completion and value stays as it
// was.
orv_status_t tc_io(orv_gen_cache_ent_t *ent, bool store)
{
    switch (tc.mode) {
    case tc_mode::fail:
        return tc.fail_status;
    case tc_mode::later: {
        std::lock_guard<std::mutex> g(tc.mu);
        // Returning 0 with the entry queued reports the I/O as started; the entry then stays in
        // progress until tc_complete_pending runs.
        tc.pending.push_back({ent, store});
        return 0;
    }
    case tc_mode::at_once:
        break;
    }
    ((tc_item *)orv_gen_cache_ent_item(ent))->value++;
    if (store)
        orv_gen_cache_ent_store_complete(ent, tc.complete_status);
    else
        orv_gen_cache_ent_load_complete(ent, tc.complete_status);
    return 0;
}

orv_status_t tc_load(orv_gen_cache_ent_t *ent, void *, void *)
{
    tc.loads++;
    return tc_io(ent, false);
}
orv_status_t tc_reload(orv_gen_cache_ent_t *ent, void *, void *)
{
    tc.reloads++;
    return tc_io(ent, false);
}
orv_status_t tc_store(orv_gen_cache_ent_t *ent, void *, void *)
{
    tc.stores++;
    return tc_io(ent, true);
}
void tc_scrub(orv_gen_cache_ent_t *) {}
int tc_fit(orv_gen_cache_t *, orv_uint32_t *) { return tc.fit; }

} // namespace

orv_gen_cache_ops_t tc_ops()
{
    orv_gen_cache_ops_t o{};
    o.hash = tc_hash;
    o.setkey = tc_setkey;
    o.load = tc_load;
    o.reload = tc_reload;
    o.store = tc_store;
    o.scrub = tc_scrub;
    o.ent_alloc_fit = tc_fit;
    o.ent_size_avg_dyn = 16;
    o.item_size = sizeof(tc_item);
    o.freelist_initial = 4;
    o.freelist_max = 64;
    o.key_len = sizeof(orv_uint64_t);
    return o;
}

void tc_complete_pending()
{
    std::vector<std::pair<orv_gen_cache_ent_t *, bool>> todo;
    {
        std::lock_guard<std::mutex> g(tc.mu);
        // The queue is emptied under the mutex but completed outside it. A completion that led to
        // another deferred I/O would lock tc.mu again in tc_io; that entry waits for the next
        // call.
        todo.swap(tc.pending);
    }
    std::thread t([&] {
        for (auto &[ent, store] : todo) {
            ((tc_item *)orv_gen_cache_ent_item(ent))->value++;
            if (store)
                orv_gen_cache_ent_store_complete(ent, tc.complete_status);
            else
                orv_gen_cache_ent_load_complete(ent, tc.complete_status);
        }
    });
    t.join();
}

void GenCacheTest::SetUp()
{
    // tc is a global, so whatever the preceding test left in it has to be overwritten here.
    tc.mode = tc_mode::at_once;
    tc.fail_status = 5;
    tc.complete_status = 0;
    tc.hash_calls = tc.loads = tc.reloads = tc.stores = 0;
    tc.fit = 1;
    tc.pending.clear();
    ops_ = tc_ops();
    ASSERT_EQ(orv_gen_cache_init(), 0u);
    // Read after init, so that the baseline includes the fixture's own use and anything above it
    // belongs to a cache.
    uses_ = module_uses();
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_TEST_1, 1 << 20, 1);
}

void GenCacheTest::TearDown()
{
    for (auto *c : caches_)
        orv_gen_cache_release(c);
    caches_.clear();
    // This has to come before the shutdown and before the fixture dies, since a deferred destroy
    // may still call through ops_.
    wait_caches_gone();
    orv_gen_cache_shutdown();
}

orv_uint32_t GenCacheTest::module_uses()
{
    orv_sys_mutex_lock(&orv_gen_cache_layer.module_lock);
    orv_uint32_t n = orv_gen_cache_layer.module_refcount;
    orv_sys_mutex_unlock(&orv_gen_cache_layer.module_lock);
    return n;
}

bool GenCacheTest::caches_gone()
{
    /* A destroy unpublishes its cache first and drops the cache's module
     * use last: until then the cache's memory, and the ops table it
     * calls, are still in use. */
    if (module_uses() > uses_)
        return false;
    bool live = false;
    for (orv_gen_cache_id_t id = ORV_GEN_CACHE_ID_TEST_A; id <= ORV_GEN_CACHE_ID_TEST_E; id++) {
        orv_gen_cache_refcnt_lock(id);
        live = live || orv_gen_cache_get_by_id(id) != nullptr;
        orv_gen_cache_refcnt_unlock(id);
    }
    return !live;
}

void GenCacheTest::wait_caches_gone()
{
    /* A completion still running holds its cache until it ends. */
    for (int i = 0; i < 10000 && !caches_gone(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // After about ten seconds of polling the test fails here instead of hanging.
    EXPECT_TRUE(caches_gone()) << "a cache's destroy did not end";
}

orv_gen_cache_t *GenCacheTest::make(orv_uint32_t nbuckets, orv_uint32_t flags)
{
    orv_gen_cache_t *c = nullptr;
    EXPECT_EQ(orv_gen_cache_create(flags, ORV_GEN_CACHE_ID_TEST_A, ORV_GEN_CACHE_PARTITION_TEST_1, nbuckets, &ops_, &c),
              0u);
    caches_.push_back(c);
    return c;
}

orv_gen_cache_ent_t *GenCacheTest::get(orv_gen_cache_t *c, orv_uint64_t key, orv_status_t want, orv_uint32_t flags,
                                       orv_uint8_t lockstate)
{
    orv_gen_cache_res_t res;
    EXPECT_EQ(orv_gen_cache_ent_get(c, flags, nullptr, nullptr, lockstate, &key, &res), want) << key;
    return res.ent;
}

orv_gen_cache_ent_t *GenCacheTest::failed_load(orv_gen_cache_t *c, orv_uint64_t key, orv_status_t status)
{
    // With the mode at later, get() returns while the load is still pending, which leaves time to
    // choose its outcome. Both tc.mode and tc.complete_status keep these values afterwards, so a
    // test that goes on to an ordinary load must set them back.
    tc.mode = tc_mode::later;
    orv_gen_cache_ent_t *held = get(c, key);
    EXPECT_NE(held, nullptr) << key;
    tc.complete_status = status;
    tc_complete_pending();
    return held;
}

void GenCacheTest::lock(orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_op_res_t r;
    ASSERT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r), 0u);
    EXPECT_EQ(r.ent, ent);
}
