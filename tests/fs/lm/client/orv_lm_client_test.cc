/* The lock-manager client over the loopback lock manager: versions and
 * their step-down, the address hook, refusals, results, the module, and a
 * pending lock granted through the callback listener. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "net/orv_net_addr.h"
#include "rpc/api/orv_rpc_init.h"
#include "tests/net/orv_sock_test_util.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fs/lm/client/orv_lm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/realm/lm/orv_sim_lm.h"
#include "sim/realm/orv_sim_realm.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_sock.h"

namespace {

// 25 in the top byte and 3 below it, 0x1900000000000003.
constexpr orv_uint64_t LM_ID = 25ull << 56 | 3;

/* The callback listener as the address hook sees it. */
std::atomic<bool> listener_up{true};
// Owned by the fixture. The address hook lends it out without copying, so it must stay until the
// client has shut down.
orv_net_addr_list_t *listener_addrs = nullptr;
orv_bool_t double_is_active(void) { return listener_up ? ORV_TRUE : ORV_FALSE; }
void double_assign_addrs(orv_net_addr_list_t **out) { *out = listener_addrs; }
/* Stands in for the start of a layer the lock-manager client starts with
 * itself (the file-manager and realm-manager clients). */
orv_status_t not_started(orv_shutdown_list_t *) { return ORV_OK; }

/* One realm without managers: enough of a bind cache to keep the
 * client's registration while the bind hooks stand in for its gets. */
orv_rm_bindcache_config_t realm_a(void)
{
    // The names are a tag byte followed by 'A', ended by the zeros of the initialised record. The
    // default realm has to match the one entry in realms, so both are set together.
    orv_rm_bindcache_config_t cfg{};
    cfg.default_realm[0] = cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    cfg.default_realm[1] = cfg.realms[0].name[1] = 'A';
    cfg.nrealms = 1;
    return cfg;
}

// Starts the client over a loopback lock manager, with hooks for binding and for the callback
// listener. Tests make a call and then read what arrived from lm.requests(), so they can check
// which procedure, and thereby which version, was really sent.
class LmClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is shared by all tests and one of them clears it.
        listener_up = true;
        /* The realm-manager client's bind cache, outliving the loopback
         * lock manager, whose bindings keep data records of the cache. */
        orv_test_runtime_start();
        orv_rm_bindcache_config_t cfg = realm_a();
        orv_rm_client_bindcache_preinit(&cfg);
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_init(cache.ops()));
        cache_up = true;
        ASSERT_EQ(ORV_OK, lm.start());
        // This port serves as a mark: the tests look for 4711 in the request to see that the
        // addresses came from the hook.
        orv_net_addr_t a = orv_test_loopback(4711);
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&listener_addrs, &a));
        orv_lm_client_services_t sv = {};
        sv.bind_get = orv_sim_lm_bind_get;
        sv.bind_release = orv_sim_lm_bind_release;
        sv.bind_deprecate_release = orv_sim_lm_bind_deprecate_release;
        sv.rm_client_init_on_shutdown_list = not_started; /* the hooks stand in for its gets */
        sv.fm_client_init_on_shutdown_list = not_started;
        // Without the doubles both hooks stay null, which LmClientListener uses because it runs a
        // listener of its own.
        if (use_double) {
            sv.cb_listener_is_active = double_is_active;
            sv.cb_assign_addrs = double_assign_addrs;
        }
        // Services are set before the init, which uses them to start the layers below.
        orv_lm_client_preinit_set_services(&sv);
        ASSERT_EQ(ORV_OK, orv_lm_client_init());
    }
    void TearDown() override
    {
        // A test may have shut the client down itself, and a shutdown without a matching init must
        // not follow.
        if (orv_lm_client_check_initted())
            orv_lm_client_shutdown();
        orv_net_addr_list_free(listener_addrs);
        listener_addrs = nullptr;
        // The lock manager stops before the bind cache shuts down, because its bindings keep data
        // records of that cache.
        lm.stop();
        orv_lm_client_preinit_set_services(nullptr);
        if (cache_up)
            orv_rm_client_bindcache_shutdown();
        orv_test_runtime_stop();
    }

    // The procedure numbers received so far, in order. A step down from version 2 to 1 shows up as
    // two entries, such as 54 and 3.
    std::vector<orv_uint16_t> fns()
    {
        std::vector<orv_uint16_t> v;
        for (const auto &r : lm.requests())
            v.push_back(r.fn);
        return v;
    }

    // An exclusive, waiting lock from offset 0 to the end of the file. cb_addrs stays null, so the
    // client has to ask the hook for addresses.
    orv_lm_byte_lock_args_t lock_args(orv_uint64_t clh)
    {
        orv_lm_byte_lock_args_t a = {};
        a.target_mgr = LM_ID;
        a.cli_id = {1, 7};
        a.flag = ORV_LM_FLAG_LOCK_WAIT;
        a.lock = {0, ORV_LM_LENGTH_TO_EOF, ORV_LM_LOCK_MODE_EXCLUSIVE};
        a.client_lock_handle = clh;
        a.max_cb_lock_notify_version = 1;
        return a;
    }

    // A synchronous call with minimum 0. Maximum 0 sets no limit, so version 2 is tried first, and
    // 1 forces version 1.
    orv_status_t byte_lock(orv_lm_byte_lock_args_t *a, orv_lm_byte_lock_res_t *r, orv_uint32_t max = 0)
    {
        return _orv_lm_byte_lock(__FILE__, __LINE__, 0, 0, max, nullptr, nullptr, 0, nullptr, a, nullptr, nullptr,
                                 nullptr, r);
    }

    // Read during SetUp, so a derived fixture has to change it before calling the base SetUp.
    bool use_double = true;
    orv_sim_realm cache;
    bool cache_up = false;
    orv_sim_lm_t lm;
};

TEST_F(LmClient, LeaseRenewWithMaximum2GoesAsVersion1)
{
    orv_lm_lease_renew_args_t a = {LM_ID, {1, 7}, 0};
    orv_lm_lease_renew_res_t r = {};
    EXPECT_EQ(ORV_OK, _orv_lm_lease_renew(__FILE__, __LINE__, 0, 0, 2, nullptr, nullptr, 0, nullptr, &a, nullptr,
                                          nullptr, nullptr, &r));
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.status, ORV_OK);
    EXPECT_EQ(r.reply_serial.lm_generation, 7u);
    EXPECT_EQ(fns(), std::vector<orv_uint16_t>{6});
    EXPECT_EQ(lm.requests()[0].target_mgr, LM_ID);
    // A maximum of 2 is above what this call has, so version 1 is simply its newest. That is not a
    // step down and must not be counted as one.
    EXPECT_EQ(orv_lm_client_simple_call_stats.lease_renew_downgrade_requested, 0u);
}

/* Maximum 1: counted as requested, only procedure 3 goes out, with the
 * listener's addresses filled in by the hook. */
TEST_F(LmClient, ByteLockWithMaximum1CountsTheRequestAndSendsProcedure3)
{
    orv_lm_byte_lock_args_t a = lock_args(0x51);
    orv_lm_byte_lock_res_t r = {};
    EXPECT_EQ(ORV_OK, byte_lock(&a, &r, 1));
    EXPECT_EQ(r.version, 1u);
    EXPECT_GT(r.lock_handle, 0u);
    // The caller's own limit is counted apart from a refusal by the lock manager, which the next
    // counter must show as 0. The exact values need counters that start from zero for this test.
    EXPECT_EQ(orv_lm_client_simple_call_stats.byte_lock_downgrade_requested, 1u);
    EXPECT_EQ(orv_lm_client_simple_call_stats.byte_lock_server_downgrade, 0u);
    ASSERT_EQ(fns(), std::vector<orv_uint16_t>{3});
    const orv_sim_lm_request_t rec = lm.requests()[0];
    ASSERT_EQ(rec.cb_addrs.size(), 1u);
    EXPECT_EQ(orv_net_addr_get_port_host_order(&rec.cb_addrs[0]), 4711);
    EXPECT_EQ(rec.client_lock_handle, 0x51u);
    // The very same list, not a copy: the arguments do not own it, and a caller must not free it
    // through them.
    EXPECT_EQ(a.cb_addrs, listener_addrs) << "the hook fills the caller's arguments";
}

/* A refused version 2 falls back to 1 and is counted; the binding then
 * remembers that the lock manager takes version 1 only. */
TEST_F(LmClient, RefusedVersion2FallsBackAndTheBindingRemembers)
{
    lm.refuse_v2(true);
    orv_lm_byte_lock_args_t a = lock_args(1);
    orv_lm_byte_lock_res_t r = {};
    EXPECT_EQ(ORV_OK, byte_lock(&a, &r));
    EXPECT_EQ(r.version, 1u);
    // Version 2 goes out as procedure 54 and is refused, then version 1 follows as procedure 3.
    // The caller sees a single successful call.
    EXPECT_EQ((std::vector<orv_uint16_t>{54, 3}), fns());
    EXPECT_EQ(orv_lm_client_simple_call_stats.byte_lock_server_downgrade, 1u);
    EXPECT_EQ(orv_lm_client_simple_call_stats.byte_lock_downgrade_requested, 0u);
    // The hook filled this in during the first call. Cleared, the second call asks for the
    // addresses again, as a fresh one would.
    a.cb_addrs = nullptr;
    EXPECT_EQ(ORV_OK, byte_lock(&a, &r));
    // One new entry, a 3 without a 54 before it: the refusal is remembered, so no round trip is
    // wasted. The refusal counter stays at 1 for the same reason.
    EXPECT_EQ((std::vector<orv_uint16_t>{54, 3, 3}), fns());
    EXPECT_EQ(orv_lm_client_simple_call_stats.byte_lock_server_downgrade, 1u);

    /* byte_lock_query keeps its own slot: it still tries version 2 first. */
    orv_lm_byte_lock_query_args_t q = {LM_ID, {1, 7}, {0, 0}, 0, {}, {0, 10, 0x20}};
    orv_lm_byte_lock_query_res_t qr = {};
    // A mark to detect writes: the version 1 reply has no such field, so the value must survive
    // the call.
    qr.blocking_pid = 77;
    EXPECT_EQ(15514, _orv_lm_byte_lock_query(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &q, nullptr,
                                             nullptr, nullptr, &qr));
    // 67 is the query's version 2 and 7 its version 1. What the binding learned from byte_lock did
    // not carry over to this call.
    EXPECT_EQ((std::vector<orv_uint16_t>{54, 3, 3, 67, 7}), fns());
    EXPECT_EQ(qr.blocking_pid, 77u) << "a version 1 answer leaves blocking_pid alone";
}

TEST_F(LmClient, ByteLockWithoutListenerFailsBeforeSending)
{
    listener_up = false;
    orv_lm_byte_lock_args_t a = lock_args(2);
    orv_lm_byte_lock_res_t r = {};
    EXPECT_EQ(ORV_LM_CLIENT_E_NO_CB_LISTENER, byte_lock(&a, &r));
    // The status is both returned and stored in the result, so callers that look at the result
    // alone see the failure too.
    EXPECT_EQ(r.status, ORV_LM_CLIENT_E_NO_CB_LISTENER);
    EXPECT_TRUE(lm.requests().empty());
    /* Addresses of its own need no listener. */
    orv_net_addr_list_t *own = nullptr;
    orv_net_addr_t x = orv_test_loopback(999);
    ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&own, &x));
    a.cb_addrs = own;
    // The listener is still down, so this succeeds only because a list that is already set keeps
    // the client from asking the hook.
    EXPECT_EQ(ORV_OK, byte_lock(&a, &r));
    ASSERT_EQ(lm.requests().size(), 1u);
    EXPECT_EQ(orv_net_addr_get_port_host_order(&lm.requests()[0].cb_addrs[0]), 999);
    /* Version 1 carries IPv4 addresses only: an IPv6 one stops the call
     * before it is sent, its half-built array freed; version 2 takes it. */
    orv_net_addr_t v6 = {};
    v6.type = ORV_NET_ADDR_TYPE_IPV6;
    v6.u.ipv6.port = htons(998);
    ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&own, &v6));
    // The list now holds an IPv4 and an IPv6 address. Building the version 1 arguments gets past
    // the first and fails at the second with 102, and the request count below stays at 1.
    EXPECT_EQ(102, byte_lock(&a, &r, 1));
    EXPECT_EQ(r.status, 102);
    EXPECT_EQ(lm.requests().size(), 1u);
    EXPECT_EQ(ORV_OK, byte_lock(&a, &r));
    ASSERT_EQ(lm.requests().size(), 2u);
    // Version 2 carries both addresses, so nothing was dropped from the caller's list by the
    // failed attempt.
    EXPECT_EQ(lm.requests()[1].cb_addrs.size(), 2u);
    orv_net_addr_list_free(own);
}

TEST_F(LmClient, RefusalsBeforeTheCallLandInTheResult)
{
    struct {
        orv_uint32_t min, max;
        // With versions 1 and 2 available, a minimum of 3 is out of reach, and a minimum of 2
        // above a maximum of 1 leaves an empty range: both give 15612. A maximum of 7 is merely
        // higher than needed and is accepted, and 2 to 2 asks for exactly version 2.
        orv_status_t want;
    } const byte_lock_cases[] = {{3, 0, 15612}, {2, 1, 15612}, {0, 7, ORV_OK}, {2, 2, ORV_OK}};
    for (const auto &c : byte_lock_cases) {
        orv_lm_byte_lock_args_t a = lock_args(3);
        orv_lm_byte_lock_res_t r = {};
        EXPECT_EQ(c.want, _orv_lm_byte_lock(__FILE__, __LINE__, 0, c.min, c.max, nullptr, nullptr, 0, nullptr, &a,
                                            nullptr, nullptr, nullptr, &r))
            << c.min << "-" << c.max;
        EXPECT_EQ(r.status, c.want);
    }
    orv_lm_unlock_args_t u = {LM_ID, {1, 7}, 0, 0, 9};
    orv_lm_unlock_res_t ur = {};
    // Unlock is refused with a minimum of 2, a minimum that byte_lock accepts, so the range is
    // checked against each call's own versions.
    EXPECT_EQ(15612, _orv_lm_unlock(__FILE__, __LINE__, 4, 2, 0, nullptr, nullptr, 0, nullptr, &u, nullptr, nullptr,
                                    nullptr, &ur));
    // Without a result there is nowhere to store the status, so it comes back as the return value
    // alone.
    EXPECT_EQ(15605, _orv_lm_unlock(__FILE__, __LINE__, 4, 0, 0, nullptr, nullptr, 0, nullptr, &u, nullptr, nullptr,
                                    nullptr, nullptr));
    /* Failed in the generic layer, before the lock manager: still in res. */
    ur.status = 0;
    EXPECT_EQ(15604, _orv_lm_unlock(__FILE__, __LINE__, 4, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &ur));
    EXPECT_EQ(ur.status, 15604);
    size_t before = lm.requests().size();
    // Just the two accepted byte_lock cases reached the lock manager. None of the refused calls
    // sent anything.
    EXPECT_EQ(before, 2u);
}

/* The lock manager's statuses come back as they are, with its fields. */
TEST_F(LmClient, LockManagerStatusesAndResults)
{
    orv_lm_request_client_id_args_t ca = {LM_ID, 0x100};
    orv_lm_request_client_id_res_t cr = {};
    ASSERT_EQ(ORV_OK, _orv_lm_request_client_id(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &ca,
                                                nullptr, nullptr, nullptr, &cr));
    EXPECT_EQ(cr.cli_id.generation, 7u);
    EXPECT_EQ(cr.lease_time, 30u);

    // Errors about the lock itself are final answers. The version stays 2, so they are not
    // mistaken for a refusal of the version and do not cause a second try with version 1.
    for (orv_status_t st : {15506, 15512, 15513, 15515}) {
        lm.script({st});
        orv_lm_byte_lock_args_t a = lock_args(4);
        orv_lm_byte_lock_res_t r = {};
        EXPECT_EQ(st, byte_lock(&a, &r));
        EXPECT_EQ(r.status, st);
        EXPECT_EQ(r.version, 2u);
        EXPECT_EQ(r.reply_serial.lm_generation, 7u);
    }
    // Asks for a successful answer explicitly, because the query in the earlier test, which had no
    // script, came back with 15514.
    lm.script({ORV_OK});
    orv_lm_byte_lock_query_args_t q = {LM_ID, {1, 7}, {0, 0}, 0, {}, {40, 10, 0x20}};
    orv_lm_byte_lock_query_res_t qr = {};
    EXPECT_EQ(ORV_OK, _orv_lm_byte_lock_query(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &q, nullptr,
                                              nullptr, nullptr, &qr));
    EXPECT_EQ(qr.version, 2u);
    // Unlike the version 1 reply seen earlier, version 2 does report the blocking process.
    EXPECT_EQ(qr.blocking_pid, 4242u);
    EXPECT_EQ(qr.lock.start_offset, 40u);

    orv_lm_list_lock_rec_args_t la = {LM_ID, {1, 7}, {1, 2, 3}, 0, 4};
    orv_lm_list_lock_rec_res_t lr = {};
    EXPECT_EQ(ORV_OK, _orv_lm_list_lock_rec(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &la, nullptr,
                                            nullptr, nullptr, &lr));
    EXPECT_EQ(lr.version, 1u);
    // Checks the last request alone, since the calls before it have filled the list.
    EXPECT_EQ(fns().back(), 53);
}

/* With a callback: 55 at once, the result complete when it runs. */
TEST_F(LmClient, AsynchronousCallCompletesThroughItsCallback)
{
    // Lives on the test's stack and is written from the callback, so the test must not return
    // before the callback has run.
    struct waiter {
        std::mutex m;
        std::condition_variable cv;
        void *res = nullptr;
        void *arg2 = nullptr;
    } w;
    // Captures nothing, so that it converts to a plain function pointer, and everything it needs
    // comes through arg. It notifies while holding the lock, so the test cannot go on and destroy
    // the waiter while the callback still uses it.
    auto done = [](void *res, void *arg, void *arg2) {
        auto *wp = static_cast<waiter *>(arg);
        std::lock_guard g(wp->m);
        wp->res = res;
        wp->arg2 = arg2;
        wp->cv.notify_all();
    };
    orv_lm_share_lock_args_t a = {};
    a.target_mgr = LM_ID;
    a.client_lock_handle = 0x99;
    a.open_mode = ORV_LM_SHARE_READ;
    orv_lm_share_lock_res_t r = {};
    // The waiter and the arguments are passed as the two callback arguments. The address of a
    // serves just as a recognisable value for arg2.
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_lm_share_lock(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, &w,
                                                    &a, done, &r));
    std::unique_lock g(w.m);
    // The predicate covers a callback that ran before this wait began: res is then already set and
    // the wait ends at once.
    w.cv.wait(g, [&] { return w.res != nullptr; });
    EXPECT_EQ(w.res, &r);
    EXPECT_EQ(w.arg2, &a);
    EXPECT_EQ(r.status, ORV_OK);
    EXPECT_EQ(r.client_lock_handle, 0x99u);
    EXPECT_GT(r.lock_handle, 0u);
}

TEST_F(LmClient, ModuleUsesAndRegistration)
{
    // A second use of the module on top of the one from SetUp, so the first shutdown below gives
    // back one use and leaves the client running.
    ASSERT_EQ(ORV_OK, orv_lm_client_init());
    orv_lm_client_shutdown();
    EXPECT_TRUE(orv_lm_client_check_initted());
    // The init has already registered this procedure for lock managers. A second registration is
    // refused, which proves that the first is in place.
    EXPECT_EQ(ORV_RM_BINDCACHE_E_PROC_TWICE,
              orv_rm_client_set_registration_proc(ORV_MGR_KIND_LM, orv_rpc_opset_lm_registration));
    /* The binding of the hooks already carries the set. */
    EXPECT_EQ(2029, orv_rpc_opset_lm_registration(lm.sys(), lm.client_binding));
    // The last use ends here, and with it the registration: the attempt to deregister below finds
    // nothing to remove.
    orv_lm_client_shutdown();
    EXPECT_FALSE(orv_lm_client_check_initted());
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NO_PROC,
              orv_rm_client_deregister_registration_proc(ORV_MGR_KIND_LM, orv_rpc_opset_lm_registration));
    orv_lm_unlock_all_args_t a = {LM_ID, {1, 7}, {0, 0}, 0};
    orv_lm_unlock_all_res_t r = {};
    // After the last shutdown a call is refused locally instead of running on a module that is
    // gone.
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_lm_unlock_all(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a,
                                                    nullptr, nullptr, nullptr, &r));
}

/* A dataset of the same name already there: start-up only warns. */
TEST_F(LmClient, TakenDatasetNameOnlyWarns)
{
    // The client from SetUp is taken down first, so that the name can be occupied before the
    // client starts again.
    orv_lm_client_shutdown();
    ASSERT_EQ(ORV_OK, orv_debug_data_init());
    // Static, so that the registered address stays valid beyond this function's stack.
    static orv_uint32_t other;
    orv_debug_data_marshalling_proc_t none = {nullptr};
    ASSERT_EQ(ORV_OK, _orv_debug_data_fixed_register("lm_client_simple_call_stats", &other, 4, 4, nullptr,
                                                     ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, none, none, nullptr,
                                                     nullptr));
    std::string logged = orv_test_logged([] { EXPECT_EQ(ORV_OK, orv_lm_client_init()); });
    EXPECT_NE(logged.find("lm_client: could not register debug dataset for lm_client_simple_call_stats"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(orv_lm_client_check_initted());
    // Succeeds because the entry is still the test's own: the client neither replaced nor removed
    // it.
    EXPECT_EQ(ORV_OK, orv_debug_data_deregister("lm_client_simple_call_stats"));
    orv_debug_data_shutdown();
}

/* ---- end to end through the file-manager callback listener ------------------------ */

std::mutex notify_m;
// Filled by the callback handler, which may run on another thread, so it and notify_answer are
// used under notify_m.
std::vector<orv_uint64_t> notified;
orv_status_t notify_answer = ORV_OK;

// The receiving end of a lock notification: it records the caller's handle and replies with
// notify_answer, so a test can decide between accepting and declining. Versions other than 1 get
// an error as the answer but are recorded as well.
orv_status_t recording_lock_notify(orv_rpc_request_t *request, orv_uint32_t vers, void *args, void *res)
{
    auto *a = static_cast<orv_fm_cb_lock_notify_rpc_args_v1_t *>(args);
    orv_status_t answer;
    {
        std::lock_guard<std::mutex> g(notify_m);
        notified.push_back(a->client_lock_handle);
        answer = vers == 1 ? notify_answer : ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW;
    }
    *static_cast<orv_status_t *>(res) = answer;
    // The answer has to be in res before this, since it goes out with the reply. The lock was
    // released above, so it is not held while sending. The returned ORV_OK says that the request
    // was handled, whatever the answer in it.
    orv_rpc_send_reply(request, ORV_OK);
    return ORV_OK;
}
// For callbacks this test does not expect. It sends no reply itself and leaves that to its caller
// by returning the status.
orv_status_t not_mine(orv_rpc_request_t *, orv_uint32_t, void *, void *) { return ORV_FM_CLIENT_E_CB_NOT_OWNER; }

/* A port nobody listens on now (the listener publishes the port it was
 * given, so it needs one that is known before it binds). */
orv_uint16_t free_port() { return orv_test_sock_free_port(); }

orv_status_t loopback_only(orv_net_addr_list_t **out)
{
    *out = nullptr;
    // Port 0, since this list gives the listener's host addresses and the port is chosen
    // separately through the options in SetUp.
    orv_net_addr_t a = orv_test_loopback(0);
    return orv_net_addr_list_append(out, &a);
}

// Runs the same client with a real callback listener in place of the doubles, so that a
// notification makes the whole way from the lock manager over RPC to a registered handler.
class LmClientListener : public LmClient {
protected:
    void SetUp() override
    {
        // Must come before LmClient::SetUp, which decides by this flag whether the doubles are
        // installed.
        use_double = false;
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        // Enabling the listener, its address procedure, the port type and the options all have to
        // be in place before orv_fm_client_cb_init, which sets the listener up from them.
        ASSERT_EQ(ORV_OK, orv_fm_client_cb_listener_enable());
        orv_fm_client_cb_preinit_set_addr_list_proc(loopback_only);
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        orv_fm_client_auto_opts_t opts = {free_port(), 54050, 1};
        orv_getopt_fm_client_apply_auto(&opts);
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        ASSERT_EQ(ORV_OK, orv_fm_client_cb_init(sl_));
        // Only the callback part of the file-manager client was started, so the test marks the
        // client as running by hand, and TearDown resets the mark.
        orv_fm_client_is_initted = 1;
        ASSERT_EQ(ORV_OK, orv_fm_client_cb_register(not_mine, not_mine, nullptr, recording_lock_notify, &handle_));
        // The lock-manager client starts last, when the listener it will name in its requests is
        // up.
        LmClient::SetUp();
    }
    void TearDown() override
    {
        // The client goes first, while the listener is still there. The handler is removed next,
        // and the shutdown list then stops the listener before RPC itself ends.
        LmClient::TearDown();
        EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(handle_));
        orv_shutdown_list_run(sl_, 0);
        orv_fm_client_is_initted = 0;
        orv_fm_client_cb_preinit_set_addr_list_proc(nullptr);
        orv_rpc_shutdown();
        std::lock_guard<std::mutex> g(notify_m);
        // These records are global and would otherwise carry over into the next test.
        notified.clear();
        notify_answer = ORV_OK;
    }
    orv_shutdown_list_t *sl_ = nullptr;
    orv_uint64_t handle_ = 0;
};

TEST_F(LmClientListener, PendingLockIsGrantedThroughALockNotify)
{
    // One answer for each of the two locks requested below.
    lm.script({ORV_LM_E_PENDING, ORV_LM_E_PENDING});
    orv_lm_byte_lock_args_t a = lock_args(0xc0ffee);
    orv_lm_byte_lock_res_t r = {};
    EXPECT_EQ(ORV_LM_E_PENDING, byte_lock(&a, &r));
    // A pending lock has no handle from the lock manager yet. The client's own handle, 0xc0ffee,
    // is what connects the later notification with this request.
    EXPECT_EQ(r.lock_handle, 0u);
    ASSERT_EQ(lm.pending(), std::vector<orv_uint64_t>{0xc0ffee});
    // Starts as a value that is not expected, so an answer that never arrives cannot pass for
    // ORV_OK.
    orv_status_t answer = 1;
    ASSERT_EQ(ORV_OK, lm.notify(0xc0ffee, &answer));
    EXPECT_EQ(answer, ORV_OK);
    {
        std::lock_guard<std::mutex> g(notify_m);
        EXPECT_EQ(notified, std::vector<orv_uint64_t>{0xc0ffee});
        // Changed under the lock because the handler reads it there. From now on notifications are
        // declined.
        notify_answer = 15027;
    }
    /* A declined notification reaches the lock manager. */
    orv_lm_byte_lock_args_t b = lock_args(0xbee);
    EXPECT_EQ(ORV_LM_E_PENDING, byte_lock(&b, &r));
    ASSERT_EQ(ORV_OK, lm.notify(0xbee, &answer));
    EXPECT_EQ(answer, 15027);
    // Both locks have left the pending list, the declined one as well as the granted one.
    EXPECT_TRUE(lm.pending().empty());
}

/* ---- over the bind cache and its RPC platform ------------------------------------ */

/* The client's registration runs on a binding that the bind cache made
 * through its own RPC platform, over that binding's subsystem: a lock
 * manager found by id through the realm answers the call, and the
 * binding carries operation set 27. */
TEST(LmClientBindCache, TheCachesBindingToALockManagerCarriesTheSet)
{
    constexpr orv_uint16_t P_RM = 7001;
    constexpr orv_uint64_t RM = 0x0100000000000001ull;
    orv_test_runtime_start();
    {
        // Declared in an inner block, so that the lock manager and the realm are destroyed before
        // the test runtime stops.
        orv_sim_lm_t lm;
        ASSERT_EQ(ORV_OK, lm.start());
        orv_sim_realm realm;
        const orv_rm_bindcache_ops_t *ops = nullptr;
        // Yields the operations the bind cache will use, including an RPC platform of its own. The
        // check below makes sure of it, because the client's registration is to run on that
        // platform.
        ASSERT_EQ(ORV_OK, realm.start_rpc(&ops));
        ASSERT_NE(nullptr, ops->rpc_sys);
        ASSERT_EQ(ORV_OK, realm.listen(P_RM));
        orv_rm_bindcache_member_t m{};
        m.mgr_id = RM;
        m.naddrs = 1;
        m.addrs[0] = realm.addr(P_RM);
        // A realm of one manager, which is its own president, so the bind cache finds everything
        // it needs at this address.
        realm.peers[P_RM].members = {m};
        realm.peers[P_RM].president = RM;
        // The realm knows the lock manager by its id. This entry leads the cache from LM_ID to the
        // loopback port.
        realm.mgrs[LM_ID].addrs = {orv_test_loopback(lm.port())};
        orv_rm_bindcache_config_t cfg{};
        cfg.default_realm[0] = cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
        cfg.default_realm[1] = cfg.realms[0].name[1] = 'A';
        cfg.nrealms = 1;
        cfg.realms[0].nrms = 1;
        cfg.realms[0].rms[0] = {RM, 1, 0, {realm.addr(P_RM)}};
        orv_rm_client_bindcache_preinit(&cfg);
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_init(ops));
        // The bind hooks stay null, unlike in LmClient, so the calls get their bindings from the
        // bind cache itself.
        orv_lm_client_services_t sv = {};
        sv.rm_client_init_on_shutdown_list = not_started; /* the cache runs already */
        sv.fm_client_init_on_shutdown_list = not_started;
        orv_lm_client_preinit_set_services(&sv);
        ASSERT_EQ(ORV_OK, orv_lm_client_init());

        orv_lm_lease_renew_args_t a = {LM_ID, {1, 7}, 0};
        orv_lm_lease_renew_res_t r = {};
        EXPECT_EQ(ORV_OK, _orv_lm_lease_renew(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr,
                                              nullptr, nullptr, &r));
        EXPECT_EQ(ORV_OK, r.status);
        // A single request with procedure 6 shows that the lease renewal reached the lock manager
        // over the cache's binding.
        ASSERT_EQ(1u, lm.requests().size());
        EXPECT_EQ(6, lm.requests()[0].fn);
        orv_uint64_t id = LM_ID;
        orv_rm_bindcache_res_t res{};
        // Gets a binding to the same manager again and tries to register the set on it. The
        // refusal with 2029 shows that the set was put there when the client's call made the
        // binding.
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, nullptr, nullptr, &id, nullptr, nullptr, nullptr, &res));
        EXPECT_EQ(2029, orv_rpc_opset_lm_registration(ops->rpc_sys, res.binding)) << "already on the binding";
        // The reference is given back before the cache shuts down.
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));

        // Users stop before what they use: first the client, then the bind cache, then the realm's
        // RPC platform, and the lock manager at the end.
        orv_lm_client_shutdown();
        orv_lm_client_preinit_set_services(nullptr);
        orv_rm_client_bindcache_shutdown();
        realm.stop_rpc();
        lm.stop();
    }
    orv_test_runtime_stop();
}

} // namespace
