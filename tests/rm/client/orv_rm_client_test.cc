/* The realm-manager client against loopback realm managers: calls in every
 * version, version step-down, the wrappers' refusals, "not president"
 * answers, the address fetch, chunked lists with their restarts, and the
 * module's start; the records' golden bytes. */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_mem.h"
#include "common/orv_timeout.h"

#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_ops_rpc.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_test_hex.h"

namespace orv_rm_client_test {

using namespace orv_rm_loopback;

// Each test gets a fresh fixture object from gtest, so versions, injected statuses, chunk sizes
// and counters set on realm in one test do not reach the next.
class rm_client : public fixture {
  protected:
    // The wrappers share one parameter order, so one template can drive them all. The three nulls
    // before res are the two callback data pointers and the callback. With no callback the call is
    // synchronous, and res is filled in by the time it returns. Zero for min_vers and max_vers
    // leaves the choice of version to the wrapper.
    template <typename Fn, typename A, typename R>
    orv_status_t call(Fn fn, A *args, R *res, orv_uint32_t min_vers = 0, orv_uint32_t max_vers = 0,
                      orv_uint32_t flags = 0)
    {
        return fn(__FILE__, __LINE__, flags, min_vers, max_vers, realm_name(), nullptr, 0, nullptr, args, nullptr,
                  nullptr, nullptr, res);
    }
    /* Managers of kind 4 besides FM, listed by get_mgrs. */
    void add_fms(int n)
    {
        // Starts at 1 because FM is already in the realm: add_fms(3) makes four managers, FM to FM
        // + 3. All of them get the address of pm, so no further listener is needed.
        for (int i = 1; i <= n; i++)
            realm.set_addrs(FM + (orv_uint64_t)i, {pm.addr()});
    }
    // Keeps the list's order, so comparing with a literal vector checks order and duplicates as
    // well as membership. A null list gives an empty vector.
    std::vector<orv_uint64_t> ids(const orv_mgr_id_list_t *l)
    {
        std::vector<orv_uint64_t> v;
        for (; l != nullptr; l = l->next)
            v.push_back(l->id);
        return v;
    }
};

TEST_F(rm_client, CallsGoToThePresidentInTheirHighestVersion)
{
    orv_rm_realm_get_root_args_t ga{};
    memcpy(ga.remote_realm, name, sizeof(name));
    orv_rm_realm_get_root_res_t gr{};
    ASSERT_EQ(ORV_OK, call(_orv_rm_realm_get_root, &ga, &gr));
    EXPECT_EQ(2u, gr.version);
    EXPECT_EQ(0, memcmp(gr.realm_name, name, sizeof(name)));
    EXPECT_EQ(0x22u, gr.root_obj_id.obj_id);
    EXPECT_EQ(FM, gr.root_mgr_id);
    ASSERT_EQ(2u, orv_mgr_list_count(gr.mgr_list));
    EXPECT_EQ(RM1, gr.mgr_list->id);
    // The caller owns the manager list in the result. The free must also clear the head, or a
    // reused result would still point at released nodes.
    orv_rm_realm_get_root_res_free(&gr);
    EXPECT_EQ(nullptr, gr.mgr_list);

    orv_rm_brick_get_desired_ure_mode_args_t ua{};
    // The mode expected in the reply is this same number, which ties the answer to the argument
    // that was sent.
    ua.brick_serial[0] = 7;
    orv_rm_brick_get_desired_ure_mode_res_t ur{};
    ASSERT_EQ(ORV_OK, call(_orv_rm_brick_get_desired_ure_mode, &ua, &ur));
    EXPECT_EQ(7, ur.ure_mode);
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    ASSERT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr));
    EXPECT_EQ(2u, cr.clientmode);
    /* Realm managers that are not the president were never asked. */
    EXPECT_EQ(1, realm.served(ORV_RM_OP_REALM_GET_ROOT, 2));
}

// served() counts refused requests too. With the limit at 1, the request in version 2 is turned
// down and the one in version 1 is answered, so each count is exactly 1. A second request in
// version 2 would mean the step-down had started over.
TEST_F(rm_client, ARejectedVersionStepsDownOnTheSameBinding)
{
    realm.max_version[ORV_RM_OP_REALM_GET_ROOT] = 1;
    orv_rm_realm_get_root_args_t ga{};
    orv_rm_realm_get_root_res_t gr{};
    ASSERT_EQ(ORV_OK, call(_orv_rm_realm_get_root, &ga, &gr));
    EXPECT_EQ(1u, gr.version);
    EXPECT_EQ(2u, orv_mgr_list_count(gr.mgr_list)); /* through the old address form */
    orv_rm_realm_get_root_res_free(&gr);
    EXPECT_EQ(1, realm.served(ORV_RM_OP_REALM_GET_ROOT, 2));
    EXPECT_EQ(1, realm.served(ORV_RM_OP_REALM_GET_ROOT, 1));
}

TEST_F(rm_client, WrapperRefusals)
{
    orv_rm_snapshot_list_per_chunk_fast_args_t sa{};
    orv_rm_snapshot_list_per_chunk_fast_res_t sr{};
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    // The cast is needed because R cannot be deduced from a bare nullptr.
    EXPECT_EQ(ORV_RM_CLIENT_E_NO_RES, call(_orv_rm_realm_clientmode_get, &ca,
                                           (orv_rm_realm_clientmode_get_res_t *)nullptr));
    // Bounds no call can satisfy. 4-0 asks for at least version 4 of a call that ends at 3, 2-1
    // has its minimum above its maximum, and 2-0 asks for version 2 of a call that has only
    // version 1. A zero maximum sets no upper bound, so the first and last rows fail on the
    // minimum alone.
    struct {
        orv_uint32_t lo, hi;
        bool three_versions;
    } bad[] = {{4, 0, true}, {2, 1, true}, {2, 0, false}};
    for (const auto &b : bad) {
        orv_status_t rc = b.three_versions ? call(_orv_rm_snapshot_list_per_chunk_fast, &sa, &sr, b.lo, b.hi)
                                           : call(_orv_rm_realm_clientmode_get, &ca, &cr, b.lo, b.hi);
        EXPECT_EQ(ORV_RM_CLIENT_E_BAD_VERSION, rc) << b.lo << "-" << b.hi;
        // Views the version and the 32-bit word behind it as a pair, which works for both result
        // types only while those two words stay adjacent. A refused call must still write them:
        // version 0 and the "not evaluated" code, so that an old result is not taken for a new
        // one.
        orv_uint32_t *words = b.three_versions ? &sr.version : &cr.version;
        EXPECT_EQ(0u, words[0]);
        EXPECT_EQ((orv_uint32_t)ORV_RM_CLIENT_E_NOT_EVALUATED, words[1]);
    }
    /* A maximum above the highest version is cut down to it. */
    EXPECT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr, 1, 9));
}

TEST_F(rm_client, ANotPresidentAnswerMakesTheNextCallFetchTheRealm)
{
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    // Fills the cache first, so that the count taken next already includes the initial fetch of
    // the realm.
    ASSERT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr));
    // The counter is shared with the loopback managers' side, so it is read under realm.m. The
    // lambda confines the lock to this one read, and it is free again before the next calls run.
    int fetches = [&] {
        std::lock_guard g(realm.m);
        return realm.repset_calls;
    }();
    realm.inject_status(ORV_RM_OP_REALM_CLIENTMODE_GET, {ORV_SIM_RM_NOT_PRESIDENT});
    // Without the no-retry bit the client could handle the injected status inside this call, and
    // the caller would not see the failure.
    EXPECT_NE(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr, 0, 0, 2 /* no delay-retry */));
    ASSERT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr));
    std::lock_guard g(realm.m);
    // Read after both calls, so the failed call and the successful one together cost exactly one
    // fetch. More would mean that the cached realm is dropped more often than needed.
    EXPECT_EQ(fetches + 1, realm.repset_calls);
}

TEST_F(rm_client, AddressFetchCarriesTheRestrictedFlagFromVersion2)
{
    realm.mgrs[FM].restricted = true;
    orv_rm_vsmdb_get_mgr_addrs_args_t a{FM, 0};
    // Minimum and maximum are both set to vers, which pins the version and rules out a step-down.
    // Version 1 is expected to give 0 although the manager is restricted: its reply is 12 bytes
    // with no addresses, against 16 for versions 2 and 3, and has no room for the flag.
    struct {
        orv_uint32_t vers, flags;
    } cases[] = {{3, 1}, {2, 1}, {1, 0}};
    for (const auto &c : cases) {
        orv_rm_vsmdb_get_mgr_addrs_res_t r{};
        ASSERT_EQ(ORV_OK, call(_orv_rm_vsmdb_get_mgr_addrs, &a, &r, c.vers, c.vers)) << c.vers;
        EXPECT_EQ(c.vers, r.version);
        EXPECT_EQ(c.flags, r.flags & 1) << c.vers;
        ASSERT_EQ(1u, r.naddrs);
        EXPECT_EQ(0, memcmp(&r.addrs->addr, &realm.mgrs[FM].addrs[0], sizeof(orv_net_addr_t)));
        // Runs in each round because every successful fetch hands over its own address array.
        orv_rm_vsmdb_get_mgr_addrs_res_free(&r);
    }
}

// Asking the cache for a manager by id makes it issue the address call itself, in that call's
// highest version, 3. This covers the path on which the bind cache calls back into the client that
// is built on it.
TEST_F(rm_client, TheBindCacheFetchesManagerAddressesThroughTheClient)
{
    orv_uint64_t id = FM;
    orv_rm_bindcache_res_t res{};
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, name, nullptr, &id, nullptr, nullptr, nullptr, &res));
    orv_net_addr_t a;
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_extract_addr(&res, &a));
    EXPECT_EQ(pm.port(), orv_net_addr_get_port_host_order(&a));
    EXPECT_EQ(1, realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3));
    // Every successful get from the cache is paired with a release of the same result. The address
    // was copied out before this point.
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
}

// The same status is injected into two calls. The address fetch returns it after one request,
// while the client mode call asks again and succeeds, giving counts of 1 and 2. The exception thus
// belongs to the operation and not to the status alone.
TEST_F(rm_client, Only11028FromTheAddressFetchIsNotRetriedOnANewBinding)
{
    realm.inject_status(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, {11028});
    orv_rm_vsmdb_get_mgr_addrs_args_t a{FM, 0};
    orv_rm_vsmdb_get_mgr_addrs_res_t r{};
    EXPECT_EQ((orv_status_t)11028, call(_orv_rm_vsmdb_get_mgr_addrs, &a, &r));
    EXPECT_EQ(1, realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3));
    realm.inject_status(ORV_RM_OP_REALM_CLIENTMODE_GET, {11028});
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    // A call that is expected to retry or restart runs under moving_the_clock, so that its delay
    // passes on the client's clock and the test need not sit it out.
    moving_the_clock(&orv_rm_gen_cli, [&] { EXPECT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr)); });
    EXPECT_EQ(2, realm.served(ORV_RM_OP_REALM_CLIENTMODE_GET, 1));
}

TEST_F(rm_client, DelayAndRetryStatuses)
{
    // before_start is the answer expected while the client is stopped. 11210 is the one row that
    // differs: it counts as delay-and-retry only while the client runs. 12025 lies between two
    // retried codes and is not retried itself, so the check cannot be written as a range.
    struct {
        orv_status_t st;
        bool delay, before_start;
    } cases[] = {{12008, true, true}, {12016, true, true},  {12022, true, true},   {12023, true, true},
                 {12026, true, true}, {12029, true, true},  {11210, true, false},  {0, false, false},
                 {5, false, false},   {12025, false, false}};
    for (const auto &c : cases)
        EXPECT_EQ(c.delay, (bool)orv_rm_client_status_is_delay_retry(c.st)) << c.st;
    orv_rm_client_shutdown();
    // Kept in step with the shutdown by hand, since the fixture tracks in this flag whether the
    // client is running.
    rm_started = false;
    for (const auto &c : cases)
        EXPECT_EQ(c.before_start, (bool)orv_rm_client_status_is_delay_retry(c.st)) << c.st;
}

/* ---- chunked lists ------------------------------------------------------------ */

TEST_F(rm_client, AListThatFitsOneChunkCostsOneCall)
{
    // Four managers fit in a chunk of ten, so the first reply already carries the end-of-list
    // mark. A count of 1 below shows that no extra request is made just to find the end.
    realm.chunk_size = 10;
    add_fms(3);
    orv_rm_mgrs_per_chunk_fast_args_t a{};
    a.mgr_type = 4;
    orv_rm_mgrs_per_chunk_fast_res_t r{};
    ASSERT_EQ(ORV_OK, call(_orv_rm_get_mgrs, &a, &r));
    EXPECT_EQ(4u, r.count_returned);
    EXPECT_EQ((std::vector<orv_uint64_t>{FM, FM + 1, FM + 2, FM + 3}), ids(r.mgr_ids));
    EXPECT_EQ(1, realm.served(ORV_RM_OP_GET_MGRS, 1));
    orv_rm_get_mgrs_per_chunk_fast_res_free(&r);
}

TEST_F(rm_client, AChangeAfterTwoChunksRestartsFromAnEmptyCursor)
{
    realm.chunk_size = 1;
    realm.bump_after_chunks = 2;
    add_fms(3);
    orv_rm_mgrs_per_chunk_fast_args_t a{};
    a.mgr_type = 4;
    orv_rm_mgrs_per_chunk_fast_res_t r{};
    // An ASSERT inside the lambda leaves only the lambda, not the test. After a failed call the
    // checks below still run and report on an empty result.
    moving_the_clock(&orv_rm_gen_cli, [&] { ASSERT_EQ(ORV_OK, call(_orv_rm_get_active_mgrs, &a, &r)); });
    // Each id appears once. The two ids gathered before the change must be thrown away at the
    // restart, otherwise FM and FM + 1 would be listed twice and the count would be 6.
    EXPECT_EQ((std::vector<orv_uint64_t>{FM, FM + 1, FM + 2, FM + 3}), ids(r.mgr_ids));
    EXPECT_EQ(4u, r.count_returned);
    /* Two chunks, the refused third, then a whole fetch from cursor 0. */
    EXPECT_EQ((std::vector<orv_uint64_t>{0, 1, 2, 0, 1, 2, 3}), realm.cursors);
    orv_rm_get_active_mgrs_per_chunk_fast_res_free(&r);
}

// The two bits contradict each other, so the call is refused before anything is sent, as the zero
// count shows. The code is given both as the return value and in the result's status.
TEST_F(rm_client, BothInterruptibilityBitsAreRefused)
{
    orv_rm_mgrs_per_chunk_fast_args_t a{};
    orv_rm_mgrs_per_chunk_fast_res_t r{};
    EXPECT_EQ((orv_status_t)12006, call(_orv_rm_get_mgrs, &a, &r, 0, 0, 4 | 8));
    EXPECT_EQ((orv_status_t)12006, r.status);
    EXPECT_EQ(0, realm.served(ORV_RM_OP_GET_MGRS, 1));
}

TEST_F(rm_client, RegisteringTheOperationSetTwiceKeepsIt)
{
    orv_uint64_t id = 0;
    orv_rm_bindcache_res_t res{};
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, name, &id, nullptr, nullptr, &res));
    EXPECT_EQ(RM2, id);
    // The cache has already registered the set on this binding, so a second registration answers
    // 2029. The call after it shows that the refusal did no harm to the set in place.
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_rm_registration(orv_rm_rpc_native_sys, res.binding));
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    EXPECT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
}

TEST_F(rm_client, TheTenthChangeGives12016AndTheNoRestartBitAtOnce)
{
    // Two managers in chunks of one need two requests, and the serial moves after every first
    // chunk. Each fetch is therefore one answered chunk plus one refused, and no fetch can finish.
    realm.chunk_size = 1;
    realm.bump_after_chunks = 1;
    realm.bump_every = true;
    add_fms(1);
    orv_rm_mgrs_per_chunk_fast_args_t a{};
    a.mgr_type = 4;
    orv_rm_mgrs_per_chunk_fast_res_t r{};
    // Flag 2 forbids the restart, so the first change ends the call after a single fetch of two
    // requests.
    EXPECT_EQ(ORV_RM_CLIENT_E_CHURNING, call(_orv_rm_get_mgrs, &a, &r, 0, 0, 2));
    EXPECT_EQ((orv_status_t)ORV_RM_CLIENT_E_CHURNING, r.status);
    EXPECT_EQ(2, realm.served(ORV_RM_OP_GET_MGRS, 1));
    // The first chunk had already delivered an id. On failure the partial list is released and the
    // count reset, so a caller never sees half a list.
    EXPECT_EQ(nullptr, r.mgr_ids);
    EXPECT_EQ(0u, r.count_returned);

    // Without the flag the client restarts until the tenth change and then gives up with the same
    // code. The clock is moved because the restarts are spaced by delays.
    moving_the_clock(&orv_rm_gen_cli, [&] { EXPECT_EQ(ORV_RM_CLIENT_E_CHURNING, call(_orv_rm_get_mgrs, &a, &r)); });
    EXPECT_EQ(2 + 20, realm.served(ORV_RM_OP_GET_MGRS, 1)); /* ten fetches of two chunks */
    EXPECT_EQ(nullptr, r.mgr_ids);
}

TEST_F(rm_client, AVersionChangeBetweenChunksRestarts)
{
    realm.chunk_size = 2;
    for (orv_uint32_t i = 0; i < 3; i++) {
        orv_snapshot_info_t s{};
        s.snapshot_id = {100 + i, 0};
        realm.snapshots.push_back(s);
    }
    // Lowers the limit once the first chunk is out, so the client meets the older version in the
    // middle of a list. The hook also runs after later chunks, where it sets the same value again.
    realm.after_chunk = [](orv_sim_rm_realm &r) { r.max_version[ORV_RM_OP_SNAPSHOT_LIST] = 2; };
    orv_rm_snapshot_list_per_chunk_fast_args_t a{};
    orv_rm_snapshot_list_per_chunk_fast_res_t r{};
    moving_the_clock(&orv_rm_gen_cli, [&] { ASSERT_EQ(ORV_OK, call(_orv_rm_snapshot_list, &a, &r)); });
    // Version 2 cannot continue from a version 3 position and sends the whole list. Had its chunk
    // been appended to the two snapshots already held, the count would be 5 instead of 3.
    EXPECT_EQ(3u, r.count_returned);
    EXPECT_EQ(2u, r.version);
    EXPECT_EQ(3u, orv_snapshot_info_list_count(r.snapshot_list));
    EXPECT_EQ(2, realm.served(ORV_RM_OP_SNAPSHOT_LIST, 3)); /* one chunk, one refusal */
    EXPECT_EQ(2, realm.served(ORV_RM_OP_SNAPSHOT_LIST, 2)); /* before and after the restart */
    orv_rm_snapshot_list_per_chunk_fast_res_free(&r);
}

TEST_F(rm_client, ASnapshotListAnsweredInVersion1Or2IsOneChunk)
{
    realm.chunk_size = 2; /* the old versions carry no position: one chunk holds all */
    for (orv_uint32_t i = 0; i < 5; i++) {
        orv_snapshot_info_t s{};
        s.snapshot_id = {200 + i, 0};
        realm.snapshots.push_back(s);
    }
    for (orv_uint32_t v : {2u, 1u}) { /* newest first: a lower answer is remembered */
        realm.max_version[ORV_RM_OP_SNAPSHOT_LIST] = v;
        orv_rm_snapshot_list_per_chunk_fast_args_t a{};
        orv_rm_snapshot_list_per_chunk_fast_res_t r{};
        // This is the single-chunk call, pinned to v, so it shows what the wrapper fills in for
        // fields the old replies lack: end of list set, serial 0/1 and a zero cookie. With these
        // values the list loop stops after one chunk.
        ASSERT_EQ(ORV_OK, call(_orv_rm_snapshot_list_per_chunk_fast, &a, &r, v, v)) << v;
        EXPECT_EQ(5u, r.count_returned) << v;
        EXPECT_EQ(1u, r.end_of_list) << v;
        EXPECT_EQ(0u, r.db_serial.hi) << v;
        EXPECT_EQ(1u, r.db_serial.lo) << v;
        EXPECT_EQ(0u, r.cookie.ts_sec) << v;
        orv_rm_snapshot_list_per_chunk_fast_res_free(&r);
        // The unpinned list call must go straight to version v, because the lower answer was
        // remembered. Comparing with the count taken before it shows one more request and no
        // second chunk, even though five snapshots exceed the chunk size of 2.
        int before = realm.served(ORV_RM_OP_SNAPSHOT_LIST, v);
        ASSERT_EQ(ORV_OK, call(_orv_rm_snapshot_list, &a, &r));
        EXPECT_EQ(5u, r.count_returned) << v;
        EXPECT_EQ(before + 1, realm.served(ORV_RM_OP_SNAPSHOT_LIST, v)) << v;
        orv_rm_snapshot_list_per_chunk_fast_res_free(&r);
    }
}

// Collects the completion of an asynchronous call. The mutex guards calls and res, which the
// callback writes, possibly on another thread, and the test reads. Counting calls instead of
// setting a flag lets the test detect a second completion.
struct async_done {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    void *res = nullptr;
    // Static, because the client takes a plain function pointer. The object travels through the
    // first data pointer, and the second is unused here.
    static void cb(void *res, void *d1, void *)
    {
        auto *self = static_cast<async_done *>(d1);
        std::lock_guard g(self->m);
        self->calls++;
        self->res = res;
        // Notified with the lock held, so the waiter cannot leave wait() and destroy this object
        // while cv is still in use.
        self->cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate covers a callback that ran before the wait began, as well as spurious
        // wake-ups.
        cv.wait(g, [&] { return calls > 0; });
    }
};

TEST_F(rm_client, AnAsynchronousChunkedCallRestartsAndCompletesOnceWithItsData)
{
    realm.chunk_size = 1;
    realm.bump_after_chunks = 1; /* the second chunk asks at an old serial */
    add_fms(2);
    orv_rm_mgrs_per_chunk_fast_args_t a{};
    a.mgr_type = 4;
    orv_rm_mgrs_per_chunk_fast_res_t r{};
    async_done done;
    // Written out instead of going through call(), which passes no callback. "In progress" means
    // that the result is not ready yet and that the callback will report it.
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_rm_get_mgrs(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &a,
                                                 &done, nullptr, async_done::cb, &r));
    // The arguments, the result and done all live on this stack frame, so the test must not return
    // before the callback has run.
    moving_the_clock(&orv_rm_gen_cli, [&] { done.wait(); });
    EXPECT_EQ(&r, done.res);
    EXPECT_EQ((orv_status_t)ORV_OK, r.status);
    EXPECT_EQ(3u, r.count_returned);
    EXPECT_EQ((std::vector<orv_uint64_t>{FM, FM + 1, FM + 2}), ids(r.mgr_ids));
    // Cursor 0 is answered, cursor 1 is refused for its old serial, and then 0, 1 and 2 fetch the
    // whole list. The callback must not fire for the abandoned first pass, which the count of 1 at
    // the end checks.
    EXPECT_EQ((std::vector<orv_uint64_t>{0, 1, 0, 1, 2}), realm.cursors);
    orv_rm_get_mgrs_per_chunk_fast_res_free(&r);
    std::lock_guard g(done.m);
    EXPECT_EQ(1, done.calls);
}

/* ---- the module ---------------------------------------------------------------- */

TEST_F(rm_client, ASecondUserOnlyRaisesTheCount)
{
    // The fixture has already started the client, so this start is the second. The shutdown that
    // follows takes back only that one, and the client keeps serving until the count reaches zero.
    ASSERT_EQ(ORV_OK, orv_rm_client_init());
    orv_rm_client_shutdown();
    EXPECT_EQ(1u, orv_rm_client_is_initted);
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    EXPECT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr));
}

/* A stop leaves the module as the first start found it: the next start
 * runs on the record the first one took (the caller's copy may be gone)
 * and serves calls; a record handed over meanwhile is the one used. */
TEST_F(rm_client, StartStopStartServesCalls)
{
    // Only stops the client, despite the name. Callers start it again themselves, so that they can
    // hand over a new record in between.
    auto restart = [&] {
        orv_rm_client_shutdown();
        rm_started = false;
        EXPECT_EQ(0u, orv_rm_client_is_initted);
    };
    auto serves = [&] {
        orv_rm_realm_clientmode_get_args_t ca{};
        orv_rm_realm_clientmode_get_res_t cr{};
        EXPECT_EQ(ORV_OK, call(_orv_rm_realm_clientmode_get, &ca, &cr));
        EXPECT_EQ(2u, cr.clientmode);
    };
    // Overwritten with a nonzero pattern, so a start that still read the caller's record would get
    // garbage names and counts instead of passing by luck.
    memset(&cfg, 0xee, sizeof(cfg)); /* the first start's record, gone */
    // Two rounds, because the second stop follows a start made from the kept record. The record
    // has to survive that stop as well as the first one.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        restart();
        ASSERT_EQ(ORV_OK, orv_rm_client_init());
        rm_started = true;
        serves();
    }
    restart();
    orv_rm_bindcache_config_t other{};
    set_name(other.default_realm, "B");
    other.nrealms = 1;
    set_name(other.realms[0].name, "B");
    // Handed over between stop and start, so two records are at hand: the kept one and this one.
    // Reading back the default realm's name shows which of them the start took.
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&other));
    ASSERT_EQ(ORV_OK, orv_rm_client_init());
    rm_started = true;
    orv_uint8_t def[ORV_REALM_NAME_LEN];
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_default_realm_name(def));
    // Compares the full fixed length. other was zero-initialised, so the bytes behind the name are
    // defined on that side, and the returned name must have the same zero padding.
    EXPECT_EQ(0, memcmp(def, other.default_realm, sizeof(def)));
}

/* The bind cache reads the clock its timers run on. A leap of that clock
 * past the sweep period fires the period's timer once, whose president
 * refresh asks the realm once; read from another clock, every re-arm was
 * already due (a refresh at each, their deadlines past at once), and so
 * was the 15-s bound of the cache's stop. */
TEST_F(rm_client, ALeapOfTheTimersClockRefreshesThePresidentOnce)
{
    const auto repset_calls = [&] {
        std::lock_guard<orv_sim_realm_mutex> g(realm.m);
        return realm.repset_calls;
    };
    orv_uint64_t id = 0;
    orv_rm_bindcache_res_t res{};
    // A null realm name selects the default realm. This get puts the president into the cache, so
    // the timer has something to refresh, and the count is taken only afterwards.
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, nullptr, &id, nullptr, nullptr, &res));
    EXPECT_EQ(RM2, id);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
    const int before = repset_calls();
    // A leap of 181 seconds made in one step. The kick after it makes the timeout thread look at
    // the clock again, since it may be asleep on a deadline computed before the leap.
    clock_offset_ns += 181 * 1000000000ull;
    orv_sys_timeout_proc_kick();
    // Measured on the real steady clock, which the offset does not touch. If no refresh comes, the
    // loop ends after 30 seconds and the count check fails, so the test does not hang.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (repset_calls() == before && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above ends at the first refresh. This pause leaves room for surplus ones, which
    // would push the count past before + 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(before + 1, repset_calls());
    // The cache must still answer after the leap.
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, nullptr, &id, nullptr, nullptr, &res));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
}

TEST_F(rm_client, WithoutAConfigurationRecordTheClientDoesNotStart)
{
    orv_rm_client_shutdown();
    rm_started = false;
    EXPECT_EQ(0u, orv_rm_client_is_initted);
    orv_rm_client_bindcache_preinit(nullptr); /* withdraws the record the stop left */
    EXPECT_EQ(ORV_RM_BINDCACHE_E_INTERNAL, orv_rm_client_init());
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    EXPECT_EQ(ORV_E_NOT_INITTED, call(_orv_rm_realm_clientmode_get, &ca, &cr));
    // The started client answers a null result with its own code, ORV_RM_CLIENT_E_NO_RES. Here
    // "not initialised" wins, so the start check comes before the check of the result pointer.
    EXPECT_EQ(ORV_E_NOT_INITTED, call(_orv_rm_realm_clientmode_get, &ca, (orv_rm_realm_clientmode_get_res_t *)nullptr));
    EXPECT_EQ(0u, cr.version);
}

TEST_F(rm_client, ConfigurationKeyPairListsAndValues)
{
    // Starts as a non-null value that is not a real node, so the check below proves that the
    // refused call cleared the pointer. A count of zero is an error, not an empty list.
    orv_rm_configdb_list_t *l = reinterpret_cast<orv_rm_configdb_list_t *>(1);
    EXPECT_EQ(ORV_RM_CLIENT_E_BAD_COUNT, orv_rm_configdb_keypair_list_get(0, &l));
    EXPECT_EQ(nullptr, l);
    ASSERT_EQ(ORV_OK, orv_rm_configdb_keypair_list_get(3, &l));
    int n = 0;
    for (auto *e = l; e != nullptr; e = e->next)
        n++;
    EXPECT_EQ(3, n);
    orv_rm_configdb_keypair_list_free(l);

    // The text "0" is a character and not a zero byte, so it is not a zero value, though it is a
    // valid 0/1 string. "10" starts with an accepted digit and still fails, so the check looks
    // past the first character.
    struct {
        const char *text;
        bool zero, is01;
    } values[] = {{"", true, true}, {"1", false, true}, {"0", false, true}, {"10", false, false}, {"2", false, false}};
    for (const auto &v : values) {
        // Zero-filled because the copy below leaves out the terminator; the text is ended by the
        // buffer's own zeros.
        orv_uint8_t value[ORV_RM_CONFIGDB_VALUE_LEN] = {};
        memcpy(value, v.text, strlen(v.text));
        EXPECT_EQ(v.zero, (bool)orv_rm_configdb_value_a_is_zero(value)) << v.text;
        EXPECT_EQ(v.is01, (bool)orv_rm_configdb_value_a_is_01str(value)) << v.text;
    }
}

TEST_F(rm_client, ModuleLoadOnlyInstallsTheOptionHandlerAndKeysAreZeroFilled)
{
    ASSERT_EQ(ORV_OK, orv_kernel_rm_client_init());
    // Slot 2 is the one that loading fills and unloading clears. A handler left there after
    // unloading would point into a module that is gone.
    EXPECT_EQ(orv_getopt_bindcache_apply_auto, orv_getopt_auto_handlers[2]);
    orv_kernel_rm_client_shutdown();
    EXPECT_EQ(nullptr, orv_getopt_auto_handlers[2]);

    // Both ends of the id range, 0 and 0xffffffff, give kind 2, and the ordinary id 7 gives kind
    // 4.
    struct {
        orv_uint32_t id, kind;
    } keys[] = {{0, 2}, {0xffffffffu, 2}, {7, 4}};
    for (const auto &k : keys) {
        orv_uint8_t key[ORV_RM_KEY_LEN];
        memset(key, 0xee, sizeof(key));
        orv_uint32_t kind = 0;
        ASSERT_EQ(ORV_OK, orv_rm_client_get_key(&k.id, key, &kind));
        EXPECT_EQ(k.kind, kind) << k.id;
        EXPECT_EQ(0, key[0] | key[ORV_RM_KEY_LEN - 1]);
    }
}

/* ---- golden bytes ------------------------------------------------------------------ */

using orv_test::hex;

TEST(rm_ops_wire, RequestsOfTheFourteenVersions)
{
    orv_rm_realm_get_root_rpc_args_v1_t root{};
    root.target_mgr = RM2;
    root.remote_realm[0] = 5;
    root.remote_realm[1] = 'A';
    root.client_current_time = {0x01020304, 0x05060708};
    orv_rm_realm_get_root_rpc_args_v1_t_otw_t root_w;
    // Filled with a nonzero pattern so that padding the marshaller fails to write shows up. Bytes
    // 58 and 59 pad the name so that the time starts at 60, and they must come out as zero.
    memset(root_w, 0xee, sizeof(root_w));
    orv_rm_realm_get_root_rpc_args_v1_t_marshall(&root, root_w);
    ASSERT_EQ(68u, sizeof(root_w));
    EXPECT_EQ(0, root_w[58] | root_w[59]);
    // The two halves of the time are separate 32-bit little-endian words, not one 64-bit value:
    // 0x01020304 becomes 04 03 02 01 and the second word follows in the same way.
    EXPECT_EQ(hex("0403020108070605"), std::vector<orv_uint8_t>(root_w + 60, root_w + 68));
    /* Both versions send a 72-byte area, its last four bytes zero. */
    EXPECT_EQ(72u, orv_rm_realm_get_root_rpc_v1_op.area);
    EXPECT_EQ(72u, orv_rm_realm_get_root_rpc_v2_op.area);

    orv_rm_get_mgrs_per_chunk_fast_rpc_args_v1_t m{};
    m.target_mgr = RM2;
    m.mgr_type = 5;
    m.cookie = 0x1122334455667788ull;
    m.db_serial = {1, 2};
    orv_rm_get_mgrs_per_chunk_fast_rpc_args_v1_t_otw_t m_w;
    memset(m_w, 0xee, sizeof(m_w));
    orv_rm_get_mgrs_per_chunk_fast_rpc_args_v1_t_marshall(&m, m_w);
    // The type takes two bytes, and six zero bytes bring the cookie to offset 16. In total 8 + 2 +
    // 6 + 8 + 8 = 32 bytes.
    EXPECT_EQ(hex("0200000000000001 0500 000000000000 8877665544332211 01000000 02000000"),
              std::vector<orv_uint8_t>(m_w, m_w + sizeof(m_w)));

    orv_rm_brick_get_desired_ure_mode_rpc_args_v1_t u{};
    orv_rm_vsmdb_get_mgr_addrs_rpc_args_v1_t va{RM2, FM, 3};
    orv_rm_vsmdb_get_mgr_addrs_rpc_args_v1_t_otw_t va_w;
    orv_rm_vsmdb_get_mgr_addrs_rpc_args_v1_t_marshall(&va, va_w);
    EXPECT_EQ(hex("0200000000000001 0400000000000004 03000000"), std::vector<orv_uint8_t>(va_w, va_w + 20));
    (void)u;

    /* The fixed request sizes of the table of operations. */
    struct {
        const orv_rpc_gen_op_t *op;
        size_t wire;
    } fixed[] = {
        {&orv_rm_snapshot_get_rpc_v1_op, sizeof(orv_rm_snapshot_get_rpc_args_v1_t_otw_t)},
        {&orv_rm_snapshot_list_per_chunk_fast_rpc_v1_op, sizeof(orv_rm_snapshot_list_per_chunk_fast_rpc_args_v1_t_otw_t)},
        {&orv_rm_vsmdb_get_mgr_addrs_rpc_v3_op, sizeof(orv_rm_vsmdb_get_mgr_addrs_rpc_args_v3_t_otw_t)},
        {&orv_rm_get_active_mgrs_per_chunk_fast_rpc_v1_op, sizeof(orv_rm_get_active_mgrs_per_chunk_fast_rpc_args_v1_t_otw_t)},
        {&orv_rm_brick_get_desired_ure_mode_rpc_v1_op, sizeof(orv_rm_brick_get_desired_ure_mode_rpc_args_v1_t_otw_t)},
        {&orv_rm_realm_clientmode_get_rpc_v1_op, sizeof(orv_rm_realm_clientmode_get_rpc_args_v1_t_otw_t)},
    };
    // Matched to the entries of fixed by position, so an operation added there needs its size at
    // the same index here.
    size_t want[] = {16, 8, 20, 32, 40, 8};
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++)
        EXPECT_EQ(want[i], fixed[i].wire) << fixed[i].op->call_name;

    /* The variable requests: 12 (v2) and 28 (v3) fixed bytes before the volumes. */
    orv_volume_id_t vols[2] = {7, 9};
    orv_rm_snapshot_list_per_chunk_fast_rpc_args_v3_t s3{};
    s3.target_mgr = RM2;
    s3.flags = 1;
    s3.volume_ids = {2, vols};
    s3.cookie = {3, 4};
    s3.db_serial = {5, 6};
    size_t sz = 0;
    // The size is asked first and the buffer made exactly that long: 8 for the manager, 4 for the
    // flags, 4 for the count, 2 x 4 for the volumes, 8 for the cookie and 8 for the serial give
    // 40.
    ASSERT_EQ(ORV_OK, orv_rm_snapshot_list_per_chunk_fast_rpc_args_v3_t_get_size(&s3, &sz));
    std::vector<orv_uint8_t> buf(sz);
    // The marshaller takes the address of its write position, so it gets a separate cursor and buf
    // keeps the start for the comparison.
    orv_otw_t *cur = buf.data();
    ASSERT_EQ(ORV_OK, orv_rm_snapshot_list_per_chunk_fast_rpc_args_v3_t_marshall_internal(&s3, &cur, sz, nullptr));
    EXPECT_EQ(hex("0200000000000001 01000000 02000000 07000000 09000000 03000000 04000000 05000000 06000000"), buf);
}

/* Every version of the table: the request
 * payload (the area when longer than the record) and an empty reply. */
TEST(rm_ops_wire, TheSeventeenVersionsInTheirOrderAndSizes)
{
    struct {
        const char *name;
        orv_uint16_t fn;
        size_t request, reply;
    } want[] = {
        {"orv_rm_configdb_delete_rpc_v1", 206, 12, 4},
        {"orv_rm_configdb_get_rpc_v1", 6, 12, 16},
        {"orv_rm_configdb_set_rpc_v1", 207, 12, 4},
        {"orv_rm_realm_get_root_rpc_v1", 3, 72, 88},
        {"orv_rm_realm_get_root_rpc_v2", 204, 72, 88},
        {"orv_rm_snapshot_get_rpc_v1", 4, 16, 360},
        {"orv_rm_snapshot_get_rpc_v2", 10, 16, 364},
        {"orv_rm_snapshot_list_per_chunk_fast_rpc_v1", 5, 8, 8},
        {"orv_rm_snapshot_list_per_chunk_fast_rpc_v2", 9, 16, 8},
        {"orv_rm_snapshot_list_per_chunk_fast_rpc_v3", 202, 32, 32},
        {"orv_rm_vsmdb_get_mgr_addrs_rpc_v1", 7, 20, 12},
        {"orv_rm_vsmdb_get_mgr_addrs_rpc_v2", 203, 20, 16},
        {"orv_rm_vsmdb_get_mgr_addrs_rpc_v3", 205, 20, 16},
        {"orv_rm_get_active_mgrs_per_chunk_fast_rpc_v1", 8, 32, 36},
        {"orv_rm_get_mgrs_per_chunk_fast_rpc_v1", 92, 32, 36},
        {"orv_rm_brick_get_desired_ure_mode_rpc_v1", 200, 40, 8},
        {"orv_rm_realm_clientmode_get_rpc_v1", 201, 8, 8},
    };
    orv_test_runtime_start();
    /* The user build's call table: the configuration database's three
     * pairs, then the module's fourteen, realm_clientmode_get last. */
    static_assert(offsetof(orv_rpc_opset_rm_call_table_t, orv_rm_configdb_delete_rpc_v1) == 0);
    // Each version owns two pointers in the call table, so entry k starts at k x 2 pointers. The
    // first of the module's own is entry 3, at byte 48 with 8-byte pointers.
    static_assert(offsetof(orv_rpc_opset_rm_call_table_t, orv_rm_realm_get_root_rpc_v1) == 3 * 2 * sizeof(void *));
    static_assert(offsetof(orv_rpc_opset_rm_call_table_t, orv_rm_realm_clientmode_get_rpc_v1) ==
                  16 * 2 * sizeof(void *));
    static_assert(offsetof(orv_rpc_opset_rm_call_table_t, dummy) == 17 * 2 * sizeof(void *));
    ASSERT_EQ(17u, sizeof(want) / sizeof(want[0]));
    size_t seen = 0;
    for (orv_uint32_t i = 0; i < orv_rpc_opset_rm_desc.nops; i++) {
        const orv_rpc_gen_op_t *op = orv_rpc_opset_rm_desc.ops[i];
        // Looked up by name, so the order of the descriptor's list does not matter. An operation
        // missing from want stops the test here, and one missing from the descriptor shows in the
        // final count of 17.
        const auto *w = std::find_if(std::begin(want), std::end(want),
                                     [&](const auto &x) { return strcmp(x.name, op->call_name) == 0; });
        ASSERT_NE(std::end(want), w) << op->call_name;
        seen++;
        EXPECT_EQ(w->fn, op->fn) << op->call_name;
        // One zeroed block stands in for every argument and result record. Zero counts make the
        // arrays empty, so the encoder follows no pointers, and the measured size is the smallest
        // the version can have.
        alignas(8) orv_uint8_t zero[512] = {};
        orv_otw_t *out = nullptr;
        size_t n = 0;
        ASSERT_EQ(ORV_OK, orv_codec_encode(op->ins[0], zero, &out, &n)) << op->call_name;
        // The encoder allocates the output, and the free needs the same length and pool. n is
        // still used below, but only as a number.
        orv_free(out, n, ORV_MEM_POOL_ID__ORV_MAIN);
        // A nonzero area replaces the record's own length: the root request encodes to 68 bytes
        // but is sent as 72.
        EXPECT_EQ(w->request, op->area != 0 ? op->area : n) << op->call_name;
        ASSERT_EQ(ORV_OK, orv_codec_encode(op->outs[0], zero, &out, &n)) << op->call_name;
        orv_free(out, n, ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(w->reply, n) << op->call_name;
    }
    EXPECT_EQ(17u, seen);
    orv_test_runtime_stop();
}

TEST(rm_ops_wire, RepliesDecodeAtTheirOffsets)
{
    /* realm_get_root v1: name at 4, object id at 56, manager id at 76, the
     * manager array's count at 84. */
    std::vector<orv_uint8_t> b(88, 0);
    b[4] = 5;
    b[5] = 'A';
    b[56] = 0x11;
    b[64] = 0x22;
    b[72] = 0x33;
    // Eight different bytes, so the expected id 0x8786858483828180 proves both the offset and the
    // little-endian order.
    for (int i = 0; i < 8; i++)
        b[76 + i] = (orv_uint8_t)(0x80 + i);
    const orv_otw_t *cur = b.data();
    size_t core = 0, wire = 0;
    ASSERT_EQ(ORV_OK, orv_rm_realm_get_root_rpc_res_v1_t_get_size_otw_internal(&cur, &core, &wire, b.data() + b.size()));
    EXPECT_EQ(88u, wire);
    // No memory is needed beyond the record itself because the manager array is empty. That is why
    // the decode below can be given a null block of size 0.
    EXPECT_EQ(0u, core);
    orv_rm_realm_get_root_rpc_res_v1_t r{};
    // Uses the same cursor without a reset, so the size pass must leave it where it was. The
    // decode does move it, and for that reason it is set back before the next check.
    ASSERT_EQ(ORV_OK, orv_rm_realm_get_root_rpc_res_v1_t_unmarshall_internal(&cur, &r, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ('A', r.realm_name[1]);
    EXPECT_EQ(0x11u, r.root_obj_id.dev_id);
    EXPECT_EQ(0x22u, r.root_obj_id.obj_id);
    EXPECT_EQ(0x33u, r.root_obj_id.grp_id);
    EXPECT_EQ(0x8786858483828180ull, r.root_mgr_id);
    EXPECT_EQ(0u, r.mgrs.size);
    /* One byte short of the array's count: 2306. */
    cur = b.data();
    // The count occupies bytes 84 to 87, so the buffer must reach 88. An end at 87 cuts its last
    // byte, and the size pass has to notice this before anything is decoded.
    EXPECT_EQ(2306u, orv_rm_realm_get_root_rpc_res_v1_t_get_size_otw_internal(&cur, &core, &wire, b.data() + 87));

    /* get_mgrs_per_chunk_fast with 3 ids is 60 bytes; its cookie 12 bytes
     * after the array, past a zero word. */
    std::vector<orv_uint8_t> g = hex("00000000 03000000 0100000000000004 0200000000000004 0300000000000004"
                                     "03000000 01000000 00000000 0800000000000000 00000000 07000000");
    ASSERT_EQ(60u, g.size());
    cur = g.data();
    ASSERT_EQ(ORV_OK, orv_rm_get_mgrs_per_chunk_fast_rpc_res_v1_t_get_size_otw_internal(&cur, &core, &wire,
                                                                                       g.data() + g.size()));
    EXPECT_EQ(60u, wire);
    // core is the space the three ids need outside the fixed record. The decoder gets this block
    // for them, so it has to live as long as gr is used.
    std::vector<orv_uint8_t> block(core);
    orv_rm_get_mgrs_per_chunk_fast_rpc_res_v1_t gr{};
    ASSERT_EQ(ORV_OK, orv_rm_get_mgrs_per_chunk_fast_rpc_res_v1_t_unmarshall_internal(&cur, &gr, block.data(), core,
                                                                                     nullptr, nullptr));
    EXPECT_EQ(3u, gr.mgr_ids.size);
    EXPECT_EQ(3u, gr.count_returned);
    EXPECT_EQ(1u, gr.end_of_list);
    EXPECT_EQ(8u, gr.cookie);
    EXPECT_EQ(7u, gr.db_serial.lo);

    /* brick_get_desired_ure_mode: one byte of mode, three zero bytes. */
    orv_rm_brick_get_desired_ure_mode_rpc_res_v1_t ur{0, 9};
    orv_rm_brick_get_desired_ure_mode_rpc_res_v1_t_otw_t uw;
    // The pattern shows that the three bytes after the mode are written as zeros and not left as
    // they were.
    memset(uw, 0xee, sizeof(uw));
    orv_rm_brick_get_desired_ure_mode_rpc_res_v1_t_marshall(&ur, uw);
    EXPECT_EQ(hex("00000000 09000000"), std::vector<orv_uint8_t>(uw, uw + 8));

    /* snapshot_get v2 with no entries: 356 + 4 + 4 bytes. */
    orv_rm_snapshot_get_rpc_res_v2_t sg{};
    size_t sgz = 0;
    // Agrees with the 364 in the table of versions, reached here through the version's own size
    // function instead of the generic encoder.
    ASSERT_EQ(ORV_OK, orv_rm_snapshot_get_rpc_res_v2_t_get_size(&sg, &sgz));
    EXPECT_EQ(364u, sgz);
}

} // namespace orv_rm_client_test
