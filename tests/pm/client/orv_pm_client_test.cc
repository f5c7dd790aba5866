/* The policy-manager client against a loopback realm: from the
 * configuration record naming two realm managers to a policy manager's
 * space report, one fetch per realm with its waiters, forgetting, the
 * target check, the versions of report_space_volume; the records' wire
 * sizes and the LUN-number texts. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/orv_thread_ctxid.h"
#include "rpc/api/orv_rpc_lock.h"
#include "pm/client/orv_pm_client.h"
#include "pm/client/orv_pm_ops_rpc.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/api/orv_rpc_status.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "tests/support/orv_test_log.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_pm_client_test {

using namespace orv_rm_loopback;

// Drives the policy-manager client through a loopback realm whose managers count calls, hold
// replies and inject statuses. A call first needs the realm's policy manager, found by one fetch
// that concurrent callers share and later calls reuse, then binds to it and sends the operation in
// a version within the caller's range. The tests therefore check two counts: lists asked of the
// realm, and operations that reached the policy manager. The closing tests need no realm and check
// record layouts, conversions and text helpers directly.
class pm_client : public fixture {
  protected:
    void SetUp() override
    {
        // The base fixture brings the realm up before the client is started, and TearDown undoes
        // this in reverse order.
        fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_pm_client_init());
    }
    void TearDown() override
    {
        orv_pm_client_shutdown();
        fixture::TearDown();
    }
    // Runs report_space_volume synchronously, as no completion is passed. Both versions 0 mean the
    // whole supported range, and a null r goes through unchanged so that its refusal can be
    // tested.
    orv_status_t volume(orv_pm_report_space_volume_res_t *r, orv_uint32_t vol = 5, orv_uint32_t min_vers = 0,
                        orv_uint32_t max_vers = 0)
    {
        orv_pm_report_space_volume_args_t a{0, vol, 0};
        return _orv_pm_report_space_volume(__FILE__, __LINE__, 0, min_vers, max_vers, realm_name(), nullptr, 0,
                                           nullptr, &a, nullptr, nullptr, nullptr, r);
    }
    // Each fetch lists the active managers once, so this count tells whether a call used the kept
    // entry or had to fetch again.
    int list_calls() { return realm.served(ORV_RM_OP_GET_ACTIVE_MGRS, 1); }
};

/* An asynchronous call's completion. */
struct done_rec {
    // Guards calls and status, which a completion may write on another thread while the test waits
    // or checks.
    std::mutex m;
    std::condition_variable cv;
    // A counter rather than a flag, so that a completion run twice is noticed.
    int calls = 0;
    orv_status_t status = 0;
    static void cb(void *res, void *d1, void *)
    {
        auto *self = static_cast<done_rec *>(d1);
        std::lock_guard g(self->m);
        self->calls++;
        // make_op passes results of other types through this same callback, so each of them needs
        // its status at the offset it has in orv_pm_report_space_res_t.
        self->status = static_cast<orv_pm_report_space_res_t *>(res)->status;
        // Notifying with the mutex held keeps a waiter from returning, and perhaps destroying this
        // record, before cv has been used for the last time.
        self->cv.notify_all();
    }
    orv_status_t wait()
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate covers a completion that ran before the wait began, as well as spurious
        // wakeups.
        cv.wait(g, [&] { return calls > 0; });
        return status;
    }
};

TEST_F(pm_client, FromTheRecordOfTwoRealmManagersToASpaceReport)
{
    orv_pm_report_space_args_t a{};
    orv_pm_report_space_res_t r{};
    ASSERT_EQ(ORV_OK, _orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &a, nullptr,
                                           nullptr, nullptr, &r));
    EXPECT_EQ(1u, r.version);
    EXPECT_EQ(7u, r.osd_blade_count);
    EXPECT_EQ(1000000u, r.baygroup_total_bytes);
    EXPECT_EQ(400000u, r.baygroup_free_bytes);
    EXPECT_EQ(300000u, r.bucket_0_free_bytes);
    // The request carried the id of the manager found by the fetch; the caller passed no target.
    EXPECT_EQ(PM, pm.last_target());
    /* The realm fetch found the president; it listed the active policy
     * managers and gave their address. */
    EXPECT_EQ(1, list_calls());
    EXPECT_EQ(1, realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3));
    // The realm's counters are also written by the code that serves its calls, so they are read
    // under its mutex.
    std::lock_guard g(realm.m);
    EXPECT_EQ(1, realm.repset_calls);
}

TEST_F(pm_client, TwoCallsForOneRealmMakeOneFetch)
{
    // Holds the realm's answer so that the first fetch is still open when the second thread
    // starts.
    realm.hold = true;
    orv_pm_report_space_volume_res_t r1{}, r2{};
    orv_status_t rc1 = 1, rc2 = 1;
    std::thread t1([&] { rc1 = volume(&r1); });
    realm.wait_held(1);
    // Nothing waits until this call has joined the fetch. If it comes late it finds the entry the
    // fetch left, and the counts below are the same either way.
    std::thread t2([&] { rc2 = volume(&r2); });
    realm.release();
    t1.join();
    t2.join();
    EXPECT_EQ(ORV_OK, rc1);
    EXPECT_EQ(ORV_OK, rc2);
    EXPECT_EQ(1u, orv_pm_client_fetches());
    EXPECT_EQ(1, list_calls());
    // Only the fetch is shared: each caller still sends its own request, at version 4, the
    // highest.
    EXPECT_EQ(2, pm.calls(4));
}

TEST_F(pm_client, ACallDuringAFetchIsCompletedByIt)
{
    realm.hold = true;
    orv_pm_report_space_volume_res_t r1{};
    orv_status_t rc1 = 1;
    std::thread t1([&] { rc1 = volume(&r1); });
    realm.wait_held(1);
    done_rec d;
    orv_pm_report_space_args_t a{};
    orv_pm_report_space_res_t r{};
    // The realm still holds its answer, so this call cannot finish at once and has to queue behind
    // the first thread's fetch. Its completion runs only after release().
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr,
                                                      &a, &d, nullptr, done_rec::cb, &r));
    realm.release();
    t1.join();
    EXPECT_EQ(ORV_OK, rc1);
    EXPECT_EQ((orv_status_t)ORV_OK, d.wait());
    EXPECT_EQ(7u, r.osd_blade_count);
    EXPECT_EQ(1u, orv_pm_client_fetches());
    EXPECT_EQ(1, list_calls());
}

TEST_F(pm_client, AnEmptyListGives2504ToEveryWaiterAndLeavesNoEntry)
{
    // With its only policy manager inactive, the realm answers the list call successfully but with
    // nothing in it.
    realm.mgrs[PM].active = false;
    realm.hold = true;
    orv_pm_report_space_volume_res_t r1{};
    // Starts at 0 so that the error expected below must have been stored by the thread.
    orv_status_t rc1 = 0;
    std::thread t1([&] { rc1 = volume(&r1); });
    realm.wait_held(1);
    done_rec d;
    orv_pm_report_space_args_t a{};
    orv_pm_report_space_res_t r{};
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr,
                                                      &a, &d, nullptr, done_rec::cb, &r));
    realm.release();
    t1.join();
    // The caller that started the fetch and the one queued behind it get the same status, from a
    // single list call.
    EXPECT_EQ(ORV_PM_E_NO_MANAGER, rc1);
    EXPECT_EQ((orv_status_t)ORV_PM_E_NO_MANAGER, d.wait());
    EXPECT_EQ(1, list_calls());
    /* No entry was kept: the next call fetches again, and finds one now. */
    realm.mgrs[PM].active = true;
    orv_pm_report_space_volume_res_t r3{};
    EXPECT_EQ(ORV_OK, volume(&r3));
    EXPECT_EQ(2, list_calls());
}

TEST_F(pm_client, AnInvalidManagerIdAtBindForgetsTheRealmsPolicyManager)
{
    orv_pm_report_space_volume_res_t r{};
    // Leaves an entry for the realm, so the next call goes straight to binding.
    ASSERT_EQ(ORV_OK, volume(&r));
    /* The next bind fetches the manager's addresses again, and the realm
     * manager no longer knows the id. */
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_deprecate_mgr_id(name, PM));
    realm.inject_status(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, {ORV_RMM_E_BAD_MGR_ID});
    // The bind error is returned to this caller without another attempt, and the list count stays
    // at 1. The effect shows in the following call, which lists the managers again and succeeds.
    EXPECT_EQ(ORV_RMM_E_BAD_MGR_ID, volume(&r));
    EXPECT_EQ(1, list_calls());
    ASSERT_EQ(ORV_OK, volume(&r));
    EXPECT_EQ(2, list_calls());
}

TEST_F(pm_client, ForgettingDuringAFetchDropsTheEntryWhenItEnds)
{
    realm.hold = true;
    orv_pm_report_space_volume_res_t r{};
    orv_status_t rc = 1;
    std::thread t([&] { rc = volume(&r); });
    realm.wait_held(1);
    // Comes while the fetch is open, so there is no finished entry to drop yet; the request has to
    // be remembered until the answer arrives.
    orv_pm_client_bindcache_forget_pm(realm_name());
    realm.release();
    t.join();
    EXPECT_EQ(ORV_OK, rc); /* the fetch's own caller still gets its answer */
    // Had the fetch's entry been kept, this call would have used it and the list count would still
    // be 1.
    ASSERT_EQ(ORV_OK, volume(&r));
    EXPECT_EQ(2, list_calls());
}

TEST_F(pm_client, ADelayAndRetryAnswerIsRetried)
{
    pm.inject_status({ORV_PM_E_DELAY_RETRY});
    orv_pm_report_space_volume_res_t r{};
    // The retry is due only after a delay, so the call runs inside moving_the_clock. Two calls of
    // version 4 then show that the retry neither lowered the version nor gave up.
    moving_the_clock(&orv_pm_gen_cli, [&] { ASSERT_EQ(ORV_OK, volume(&r)); });
    EXPECT_EQ(2, pm.calls(4));
}

TEST_F(pm_client, ATargetOfAnotherManagerKindIsRefused)
{
    // The top byte of a manager id tells its kind: 0x02 here, while the ids of policy managers in
    // these tests have 0x05, as the marshalled bytes in RecordsHaveTheirWireSizes show.
    orv_uint64_t target = 0x0200000000000001ull; /* a storage manager */
    orv_rm_bindcache_res_t res{};
    EXPECT_EQ(ORV_PM_CLIENT_E_NOT_PM,
              orv_pm_client_bindcache_get_any_pm(0, realm_name(), &target, nullptr, orv_completion_t{}, &res));
}

TEST_F(pm_client, EachVersionFillsItsFieldsOnly)
{
    // Only version 4 fills the spare count, and version 1 has no val_f, which keeps the 0 of the
    // cleared result.
    struct {
        orv_uint32_t vers;
        orv_uint32_t spare; /* 77: left as the caller left it */
        orv_uint64_t f;
    } cases[] = {{4, 2, 0xf}, {3, 77, 0xf}, {2, 77, 0xf}, {1, 77, 0}};
    for (const auto &c : cases) {
        orv_pm_report_space_volume_res_t r{};
        // A mark the server does not send: 77 afterwards means that the conversion left the field
        // alone, 2 that version 4 stored it.
        r.osd_spare_count = 77;
        // Equal minimum and maximum pin the version, so neither negotiation nor the binding's
        // history can change it.
        ASSERT_EQ(ORV_OK, volume(&r, 6, c.vers, c.vers)) << c.vers;
        EXPECT_EQ(c.vers, r.version);
        EXPECT_EQ(c.spare, r.osd_spare_count) << c.vers;
        EXPECT_EQ(3u, r.osd_blade_count) << c.vers;
        EXPECT_EQ(6u, r.baygroup) << c.vers;
        // The expected count is 1000 times the volume plus the index, so both a wrong volume and a
        // shifted array would show.
        EXPECT_EQ(6000u + ORV_PM_HARD_QUOTA_BYTES, r.counts[ORV_PM_HARD_QUOTA_BYTES]) << c.vers;
        EXPECT_EQ(0xeu, r.val_e) << c.vers;
        EXPECT_EQ(c.f, r.val_f) << c.vers;
        EXPECT_EQ(6u, pm.last_volume());
    }
    orv_pm_report_space_volume_res_t r{};
    // A minimum of 5 lies above the highest version, 4, while (3, 2) is an empty range; both are
    // refused. A maximum above 4, as in (1, 7) below, is merely lowered.
    EXPECT_EQ(ORV_PM_CLIENT_E_BAD_VERSION, volume(&r, 6, 5, 0));
    EXPECT_EQ(ORV_PM_CLIENT_E_BAD_VERSION, volume(&r, 6, 3, 2));
    EXPECT_EQ(ORV_PM_CLIENT_E_NO_RES, volume(nullptr));
    EXPECT_EQ(ORV_OK, volume(&r, 6, 1, 7)); /* cut down to 4 */
    EXPECT_EQ(4u, r.version);
}

/* The version range of report_space_volume, in one realm's binding, which
 * keeps the highest version its policy manager accepted: (0, 0) and (2, 9)
 * begin at 4; a manager that refuses 4, 3 and 2 as too new sees (2, 9) go
 * no lower than 2; (0, 0) then runs at 1, as low as its range goes;
 * (5, 0) and (3, 2) are refused before anything is sent, the result
 * reading "in progress". */
TEST_F(pm_client, ReportSpaceVolumeRunsWithinItsVersionRange)
{
    // The statuses are taken from the client's own table, so the test follows that table instead
    // of repeating its numbers.
    const orv_status_t too_new = orv_gen_cli_slot(&orv_pm_gen_cli, ORV_GEN_CLI_SLOT_VERSION_TOO_NEW);
    const orv_status_t cannot_downgrade = orv_gen_cli_slot(&orv_pm_gen_cli, ORV_GEN_CLI_SLOT_CANNOT_DOWNGRADE);
    // The order of the cases matters, since they share one binding. The three refusals of the
    // third case lower the version it keeps, which is why the fourth sends version 1 at once and
    // nothing higher.
    struct {
        orv_uint32_t lo, hi;
        int refusals;
        orv_status_t want;
        orv_uint32_t version; /* that answered */
        // Indexed by version number, so element 0 is unused and the loops below run from 1 to 4.
        int sent[5];          /* calls per version */
    } const cases[] = {
        {0, 0, 0, ORV_OK, 4, {0, 0, 0, 0, 1}},
        {2, 9, 0, ORV_OK, 4, {0, 0, 0, 0, 1}},
        {2, 9, 3, cannot_downgrade, 0, {0, 0, 1, 1, 1}},
        {0, 0, 0, ORV_OK, 1, {0, 1, 0, 0, 0}},
        {5, 0, 0, ORV_PM_CLIENT_E_BAD_VERSION, 0, {}},
        {3, 2, 0, ORV_PM_CLIENT_E_BAD_VERSION, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ", " + std::to_string(c.hi) + ", " + std::to_string(c.refusals) +
                     " refusals");
        int before[5];
        for (int v = 1; v <= 4; v++)
            before[v] = pm.calls(v);
        // One refusal is queued for each version to be turned down: three of them answer 4, 3 and
        // 2 in turn.
        for (int i = 0; i < c.refusals; i++)
            pm.inject_status({too_new});
        orv_pm_report_space_volume_res_t r;
        // Filled with a pattern so that a version of 0 after a failure must have been written by
        // the call.
        memset(&r, 0x5a, sizeof(r));
        EXPECT_EQ(c.want, volume(&r, 5, c.lo, c.hi));
        EXPECT_EQ(c.version, r.version);
        // A refused range leaves the in-progress status in the result although the call returns
        // the error; every other outcome stores the returned status there too.
        EXPECT_EQ(c.want == ORV_PM_CLIENT_E_BAD_VERSION ? ORV_PM_CLIENT_E_IN_PROGRESS : c.want, r.status);
        for (int v = 1; v <= 4; v++)
            EXPECT_EQ(c.sent[v], pm.calls(v) - before[v]) << "version " << v;
        std::lock_guard g(pm.m);
        // Every queued refusal must have been used up. The clear() after it keeps a leftover from
        // disturbing the next case if that check fails.
        EXPECT_TRUE(pm.inject.empty());
        pm.inject.clear();
    }
}

/* The user-space tools' five operations, each as a case: a call with the
 * version range given, synchronous or with a completion (waited for: the
 * status is the completion's, or the refusal when none was promised), and
 * a check of the answer the loopback policy manager derived from the
 * request (out_n = base + n). */
struct user_op {
    // Hides the differing argument and result types behind one signature, so one loop can run
    // every operation through the same success and failure cases.
    const char *name;
    std::function<orv_status_t(orv_uint32_t min_vers, orv_uint32_t max_vers, bool no_args, orv_status_t *res_status,
                               bool async)>
        call;
};

// Builds the case for one operation: A and R are its public argument and result types, fn the
// client entry point, and check the comparison applied to a successful answer.
template <typename A, typename R, typename F, typename C>
user_op make_op(const char *name, const char *realm, F fn, A args, C check)
{
    // Captures by copy, so each case owns its arguments. It is mutable because fn is given the
    // address of args, which a const closure would make a pointer to const.
    return {name, [=](orv_uint32_t lo, orv_uint32_t hi, bool no_args, orv_status_t *res_status, bool async) mutable {
                R r;
                memset(&r, 0x5a, sizeof(r));
                // Lives on the stack of this call, which is possible only because an accepted
                // asynchronous call is waited for below before the function returns.
                done_rec d;
                orv_status_t st = fn(__FILE__, __LINE__, 0, lo, hi, realm, nullptr, 0, nullptr,
                                     no_args ? nullptr : &args, async ? &d : nullptr, nullptr,
                                     async ? done_rec::cb : nullptr, &r);
                // Only the in-progress status promises a completion. Waiting after any other
                // return could block for good, so in that case the returned status stands.
                if (async && st == ORV_E_IN_PROGRESS) {
                    st = d.wait();
                    EXPECT_EQ(st, r.status) << name;
                } else if (async) {
                    // An asynchronous call that answers immediately has to be a refusal, since
                    // success is reported through the completion.
                    EXPECT_NE(ORV_OK, st) << name << ": a completion was promised";
                }
                *res_status = r.status;
                if (st == ORV_OK) {
                    EXPECT_EQ(1u, r.version) << name;
                    check(r);
                }
                std::lock_guard g(d.m);
                // One completion for each asynchronous call, even when the arguments are missing;
                // none for a synchronous call or a refused version range. The lock is needed
                // because the callback may have run on another thread.
                EXPECT_EQ(async && (st != ORV_PM_CLIENT_E_BAD_VERSION) ? 1 : 0, d.calls) << name;
                return st;
            }};
}

// Returns the cases in a fixed order, which a test relies on when it picks event_reset as element
// 2. pm is the manager id expected back from morphology_change_kick, whose arguments are empty.
std::vector<user_op> user_ops(orv_uint64_t pm, const char *realm)
{
    // The starting value for the arguments 3 and 4, shared by activity_indicator and
    // report_space_baygroup. Field n is expected as b + n, so two swapped fields would not match.
    const orv_uint64_t b = orv_sim_pm_server::base(3, 4);
    orv_pm_blade_drain_status_args_t drain{};
    drain.in_1 = 6;
    // Bytes 1 to 32 are all different, so a serial that arrives shifted or cut changes the answer.
    for (int i = 0; i < 32; i++)
        drain.in_2[i] = (orv_uint8_t)(i + 1);
    return {
        make_op<orv_pm_activity_indicator_args_t, orv_pm_activity_indicator_res_t>(
            "activity_indicator", realm, _orv_pm_activity_indicator, {3, 4},
            [=](const orv_pm_activity_indicator_res_t &r) {
                EXPECT_EQ(b + 1, r.out_1);
                // Narrow fields keep only the low bits of the sum, so the expected value is cut to
                // the same width.
                EXPECT_EQ((orv_uint8_t)(b + 2), r.out_2);
                EXPECT_EQ((orv_uint16_t)(b + 4), r.out_4);
                EXPECT_EQ((orv_uint32_t)(b + 5), r.out_5);
                EXPECT_EQ(b + 10, r.out_10);
            }),
        make_op<orv_pm_blade_drain_status_args_t, orv_pm_blade_drain_status_res_t>(
            "blade_drain_status", realm, _orv_pm_blade_drain_status, drain,
            [=](const orv_pm_blade_drain_status_res_t &r) {
                EXPECT_EQ(orv_sim_pm_server::base(6, 1) + 1, r.out_1);
                EXPECT_EQ(orv_sim_pm_server::base(6, 8) + 8, r.out_8);
                EXPECT_EQ(6u + 32, r.out_9);
            }),
        make_op<orv_pm_event_reset_args_t, orv_pm_event_reset_res_t>(
            "event_reset", realm, _orv_pm_event_reset, {9},
            [=](const orv_pm_event_reset_res_t &r) { EXPECT_EQ(orv_sim_pm_server::base(9, 0) + 1, r.out_1); }),
        make_op<orv_pm_morphology_change_kick_args_t, orv_pm_morphology_change_kick_res_t>(
            "morphology_change_kick", realm, _orv_pm_morphology_change_kick, {},
            [=](const orv_pm_morphology_change_kick_res_t &r) { EXPECT_EQ(pm + 1, r.out_1); }),
        make_op<orv_pm_report_space_baygroup_args_t, orv_pm_report_space_baygroup_res_t>(
            "report_space_baygroup", realm, _orv_pm_report_space_baygroup, {3, 4},
            [=](const orv_pm_report_space_baygroup_res_t &r) {
                EXPECT_EQ(b + 1, r.out_1);
                EXPECT_EQ((orv_uint32_t)(b + 6), r.out_6);
                EXPECT_EQ(b + 7, r.out_7);
                EXPECT_EQ(b + 18, r.out_18);
                EXPECT_EQ((orv_uint16_t)(b + 19), r.out_19);
                EXPECT_EQ(b + 21, r.out_21);
            }),
    };
}

TEST_F(pm_client, EachUserOperationCarriesItsValuesBothWays)
{
    // Both modes run on the same realm, so the second round also covers calls made once the entry
    // and the binding exist.
    for (bool async : {false, true})
        for (auto &op : user_ops(PM, realm_name())) {
            SCOPED_TRACE(std::string(op.name) + (async ? " async" : " sync"));
            orv_status_t rs = 0;
            EXPECT_EQ(ORV_OK, op.call(0, 0, false, &rs, async));
            EXPECT_EQ(ORV_OK, rs);
            // No target was given to op.call, so the id seen by the server must have been filled
            // in by the client.
            EXPECT_EQ(PM, pm.last_target()); /* the bind hook chose the target */
            EXPECT_EQ(ORV_OK, op.call(0, 3, false, &rs, async)); /* cut down to 1 */
        }
    /* The thread's context id survives a synchronous call, failed or not. */
    for (orv_thread_ctxid_t mine : {(orv_thread_ctxid_t)0, (orv_thread_ctxid_t)0x77}) {
        // Tried with 0 and with a value of its own, so that neither restoring nothing nor always
        // clearing the id would pass.
        orv_thread_ctxid_set(mine);
        orv_status_t rs = 0;
        // Answers the first of the two calls with an error; the second then succeeds, and the
        // context id is compared after both.
        pm.inject_status({2513});
        EXPECT_EQ(2513, user_ops(PM, realm_name())[2].call(0, 0, false, &rs, false));
        EXPECT_EQ(ORV_OK, user_ops(PM, realm_name())[2].call(0, 0, false, &rs, false));
        // Starts at a value that is neither of the two tried, so a read that stored nothing would
        // show.
        orv_thread_ctxid_t now = 1;
        orv_thread_ctxid_get(&now);
        EXPECT_EQ(mine, now);
    }
    // The id belongs to the thread, which goes on to run other tests, so it is put back to 0.
    orv_thread_ctxid_set(0);
}

/* The ten profiles: call index, version slot, the sizes, the trace
 * codes and the release hooks of their own. */
TEST_F(pm_client, TheTenProfilesCarryTheirIndexSlotsAndSizes)
{
    // Slots lie 4 apart and belong to the operation, not the version: both volume rows use 24. The
    // volume result in memory is 176 bytes for either version, although version 1 receives only
    // 152. Versions 2 and 3 of that operation have no row here.
    struct {
        const char *name;
        orv_uint32_t index, vers, slot;
        orv_int32_t args, rpc_res, res;
    } cases[] = {
        {"activity_indicator", 11, 1, 0, 16, 72, 72},
        {"blade_drain_status", 14, 1, 4, 48, 80, 80},
        {"event_reset", 15, 1, 8, 16, 16, 16},
        {"morphology_change_kick", 7, 1, 12, 8, 16, 16},
        {"report_space", 10, 1, 16, 16, 72, 72},
        {"report_space_baygroup", 12, 1, 20, 16, 160, 160},
        {"report_space_volume", 17, 1, 24, 16, 152, 176},
        {"report_space_volume", 17, 4, 24, 24, 176, 176},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(c.vers));
        orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_pm_gen_cli, ORV_RPC_OPSET_PM, c.index, c.vers);
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(c.name, p->op_name);
        EXPECT_EQ(c.slot, p->version_table_slot);
        EXPECT_EQ(c.args, p->rpc_args_size);
        EXPECT_EQ(c.rpc_res, p->rpc_res_size);
        EXPECT_EQ(c.res, p->res_size);
        // The upper half holds the call index: for activity_indicator, index 11, the code is
        // 0xB0308.
        EXPECT_EQ((c.index << 16) + 0x308, p->trace_events[7]); /* DONE_SYNC */
        EXPECT_NE(nullptr, p->args_rpc_free);
        EXPECT_NE(nullptr, p->res_rpc_free);
    }
    // One code is also written out as a literal, so a mistake in the formula above could not hide:
    // index 10 gives 0xA0308.
    EXPECT_EQ(0xA0308u, orv_gen_cli_call_profile_get(&orv_pm_gen_cli, ORV_RPC_OPSET_PM, 10, 1)->trace_events[7]);
}

/* A stub core on a binding without the set names itself and returns 2028
 * (its call table is looked at again under the RPC lock). */
TEST_F(pm_client, AStubCoreWithoutTheSetNamesItself)
{
    orv_rpc_binding_t *b = nullptr;
    // Binds directly, not through the client, so the opset's registration has not run on this
    // binding and its entry is still missing.
    ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(orv_rm_bindcache_platform_rpc_sys(), pm.port(), &b));
    orv_pm_event_reset_rpc_args_v1_t in{};
    orv_pm_event_reset_rpc_res_v1_t out{};
    orv_test_log_capture cap;
    // The stub core takes the wire-level records and returns before any reply, so the zeroed in
    // and out serve only as valid addresses.
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED,
              orv_pm_event_reset_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                                  nullptr, &in, &out, nullptr));
    EXPECT_TRUE(cap.syslog_has("orv_rpc: orv_pm_event_reset_rpc_v1_stub_core: rpc opset orv_rpc_opset_pm not "
                               "registered\n"));
    orv_sim_rpc_unbind(b);
}

/* Refusals, synchronous or with a completion: a bad version range is
 * refused at once (no completion), missing arguments through the
 * completion; a server's status and a reply cut short reach the result. */
/* The set on one binding: a second registration is refused with 2029, a
 * second removal with 2028 and the deregistration's line. */
TEST_F(pm_client, TheSetRegisteredTwiceAndRemovedTwice)
{
    orv_rpc_sys_t *sys = orv_rm_bindcache_platform_rpc_sys();
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys, pm.port(), &b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_pm_registration(sys, b));
    // The binding points at the shared call table instead of a copy, and removal puts the entry
    // back to null. That null is what the second removal finds.
    EXPECT_EQ(&orv_rpc_opset_pm_call_table, b->call_table[ORV_RPC_OPSET_PM]);
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_pm_registration(sys, b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_pm_deregistration(sys, b));
    EXPECT_EQ(nullptr, b->call_table[ORV_RPC_OPSET_PM]);
    {
        // The capture opens only for the second removal, so the expected text cannot come from the
        // successful one before it.
        orv_test_log_capture cap;
        EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_pm_deregistration(sys, b));
        EXPECT_TRUE(cap.syslog_has("orv_rpc: orv_rpc_opset_pm_deregistration: rpc opset orv_rpc_opset_pm not "
                                   "registered\n"));
    }
    orv_sim_rpc_unbind(b);
}

/* The client's stop takes its registration off the bind cache; when it is
 * already gone, the stop says so and goes on. */
TEST_F(pm_client, AStopWhoseRegistrationIsGoneLogsIt)
{
    // Takes the registration away behind the client's back, so the shutdown below finds nothing to
    // remove.
    ASSERT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(ORV_MGR_KIND_PM, orv_rpc_opset_pm_registration));
    {
        orv_test_log_capture cap;
        orv_pm_client_shutdown();
        bool logged = false;
        for (const auto &e : cap.syslog())
            logged |= e.text.find("pm_client: cannot deregister ORV_MGR_PM (pm) opset from RM: ") == 0;
        EXPECT_TRUE(logged);
    }
    // The failed removal did not interrupt the shutdown: the client still counts as stopped. It is
    // started again so that a call can prove the new registration, and TearDown finds a running
    // client.
    EXPECT_FALSE(orv_pm_client_check_initted());
    ASSERT_EQ(ORV_OK, orv_pm_client_init()); /* and a new start registers again */
    orv_pm_report_space_volume_res_t r{};
    EXPECT_EQ(ORV_OK, volume(&r));
}

/* The set taken off the binding while a stub core waits for the RPC lock
 * after its first look: the look under the lock refuses with 2028 and
 * nothing is sent (whichever look sees it gone, the outcome is the same). */
TEST_F(pm_client, ASetRemovedBeforeTheLockedLookIsRefused)
{
    orv_rpc_sys_t *sys = orv_rm_bindcache_platform_rpc_sys();
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys, pm.port(), &b));
    ASSERT_EQ(ORV_OK, orv_rpc_opset_pm_registration(sys, b));
    orv_pm_event_reset_rpc_args_v1_t in{};
    // A real target is set, so a request that did get through would be visible as the server's
    // last target.
    in.target_mgr = PM;
    orv_pm_event_reset_rpc_res_v1_t out{};
    orv_status_t st = -1;
    // Created ahead of the thread, so the capture covers everything that the stub core logs.
    orv_test_log_capture cap;
    // Taken before the thread starts, which stops the stub core at its look under the lock however
    // early it gets there.
    orv_rpc_lock();
    std::thread t([&] {
        st = orv_pm_event_reset_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                                 nullptr, &in, &out, nullptr);
    });
    // Gives the thread time to pass its first look and block. If it is slower, that first look
    // already finds the set gone and the assertions still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The locked form is used because this thread already holds the RPC lock.
    EXPECT_EQ(ORV_OK, orv_rpc_opset_pm_deregistration_locked(sys, b));
    orv_rpc_unlock();
    // st is written by the thread without a lock, so it may be read only after the join.
    t.join();
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, st);
    EXPECT_TRUE(cap.syslog_has("orv_rpc: orv_pm_event_reset_rpc_v1_stub_core: rpc opset orv_rpc_opset_pm not "
                               "registered\n"));
    EXPECT_EQ(0u, pm.last_target()) << "nothing reached the policy manager";
    orv_sim_rpc_unbind(b);
}

TEST_F(pm_client, UserOperationFailuresReachTheResult)
{
    // The two bad ranges are caught before anything starts, which leaves the in-progress status in
    // the result. Missing arguments are found later, so 15704 also reaches the result and, in
    // asynchronous mode, the completion.
    struct {
        const char *what;
        orv_uint32_t lo, hi;
        bool no_args;
        orv_status_t want, res_status;
    } cases[] = {
        {"version above the only one", 2, 2, false, ORV_PM_CLIENT_E_BAD_VERSION, ORV_PM_CLIENT_E_IN_PROGRESS},
        {"range upside down", 3, 2, false, ORV_PM_CLIENT_E_BAD_VERSION, ORV_PM_CLIENT_E_IN_PROGRESS},
        {"no arguments", 0, 0, true, 15704, 15704},
    };
    // Two modes, five operations and three cases make 30 calls, each with its own trace text.
    for (bool async : {false, true})
        for (auto &op : user_ops(PM, realm_name()))
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(op.name) + ": " + c.what + (async ? " async" : " sync"));
                orv_status_t rs = 0;
                EXPECT_EQ(c.want, op.call(c.lo, c.hi, c.no_args, &rs, async));
                EXPECT_EQ(c.res_status, rs);
            }
}

TEST_F(pm_client, AServerStatusOrAShortReplyIsTheUserOperationsStatus)
{
    const orv_status_t pm_network_failure = orv_gen_cli_slot(&orv_pm_gen_cli, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED);
    // Pins the translated status to its number, because the comparisons below use the value from
    // the table and would follow it if it changed.
    ASSERT_EQ(15709, pm_network_failure);
    for (bool async : {false, true})
        for (auto &op : user_ops(PM, realm_name())) {
            SCOPED_TRACE(std::string(op.name) + (async ? " async" : " sync"));
            // One status is queued per call, so it answers this operation and is gone before the
            // next one.
            pm.inject_status({2513}); /* "pm: Unknown blade" */
            orv_status_t rs = 0;
            EXPECT_EQ(2513, op.call(0, 0, false, &rs, async));
            EXPECT_EQ(2513, rs);
            /* Not even the status word whole: the native call's 2306 is a
             * network failure, which the client's table translates. */
            pm.cut_replies_ = 3;
            EXPECT_EQ(pm_network_failure, op.call(0, 0, false, &rs, async));
            EXPECT_EQ(pm_network_failure, rs);
            // All ones lifts the limit on replies. Left at 3 it would cut the next operation's
            // replies as well.
            pm.cut_replies_ = ~0ull;
            // A cut reply must not leave the client unable to call: the same operation works right
            // afterwards.
            EXPECT_EQ(ORV_OK, op.call(0, 0, false, &rs, async));
        }
}

TEST_F(pm_client, BeforeTheStartAUserOperationLeavesItsResult)
{
    // SetUp has already started the client, so it is stopped here to reach the state before a
    // start.
    orv_pm_client_shutdown();
    orv_pm_event_reset_args_t a{1};
    orv_pm_event_reset_res_t r;
    memset(&r, 0x5a, sizeof(r));
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_pm_event_reset(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a,
                                                     nullptr, nullptr, nullptr, &r));
    // The pattern is intact: the check for a started client comes before anything is written to
    // the result.
    EXPECT_EQ(0x5a5a5a5au, r.version);
    // Started again for the null-result check, which would otherwise be answered by the
    // not-started status.
    ASSERT_EQ(ORV_OK, orv_pm_client_init());
    EXPECT_EQ(ORV_PM_CLIENT_E_NO_RES, _orv_pm_event_reset(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                          &a, nullptr, nullptr, nullptr, nullptr));
}

/* Many callers of one realm, synchronous and asynchronous, while the
 * realm's policy manager is forgotten again and again: every call ends
 * with the report, every completion runs once. */
TEST_F(pm_client, StressCallersAndForgettingOfOneRealm)
{
    constexpr int threads = 6, rounds = 15;
    std::atomic<int> bad{0};
    // Both vectors get their full 90 elements up front and are not resized, because pending calls
    // hold pointers into them.
    std::vector<done_rec> done(threads * rounds);
    std::vector<orv_pm_report_space_res_t> res(threads * rounds);
    orv_pm_report_space_args_t a{};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < rounds; i++) {
                // Gives each thread and round a slot of its own: thread 2 in round 4 gets 34. No
                // two calls share a completion record or a result.
                int k = t * rounds + i;
                // Thread t forgets in every third round, shifted by its number, so the forgetting
                // is spread over the run instead of happening everywhere at once.
                if ((i + t) % 3 == 0)
                    orv_pm_client_bindcache_forget_pm(realm_name());
                // Even rounds call synchronously and odd ones with a completion, which makes 48
                // calls of the first kind and 42 of the second.
                if (i % 2 == 0) {
                    orv_pm_report_space_volume_res_t r{};
                    if (volume(&r) != ORV_OK)
                        bad++;
                } else if (_orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &a,
                                                &done[k], nullptr, done_rec::cb, &res[k]) != ORV_E_IN_PROGRESS) {
                    bad++;
                }
            }
        });
    for (auto &t : ts)
        t.join();
    for (int t = 0; t < threads; t++)
        for (int i = 1; i < rounds; i += 2) {
            done_rec &d = done[t * rounds + i];
            EXPECT_EQ((orv_status_t)ORV_OK, d.wait());
            std::lock_guard g(d.m);
            EXPECT_EQ(1, d.calls);
        }
    EXPECT_EQ(0, bad.load());
    // How many fetches happen depends on how calls and forgetting interleave, so only the lower
    // bound can be checked.
    EXPECT_GE(orv_pm_client_fetches(), 1u);
}

/* ---- records and texts ------------------------------------------------------------- */

TEST(pm_ops_wire, RecordsHaveTheirWireSizes)
{
    // Eight bytes of manager id and four of volume id make 12; the arguments of blade_drain_status
    // below add a 32-byte serial in the same way and come to 44.
    EXPECT_EQ(12u, sizeof(orv_pm_report_space_volume_rpc_args_v1_t_otw_t));
    EXPECT_EQ(20u, sizeof(orv_pm_report_space_volume_rpc_args_v4_t_otw_t));
    EXPECT_EQ(16u, sizeof(orv_pm_report_space_rpc_args_v1_t_otw_t));
    EXPECT_EQ(72u, sizeof(orv_pm_report_space_rpc_res_v1_t_otw_t));
    EXPECT_EQ(152u, sizeof(orv_pm_report_space_volume_rpc_res_v1_t_otw_t));
    EXPECT_EQ(168u, sizeof(orv_pm_report_space_volume_rpc_res_v2_t_otw_t));
    EXPECT_EQ(168u, sizeof(orv_pm_report_space_volume_rpc_res_v3_t_otw_t));
    EXPECT_EQ(176u, sizeof(orv_pm_report_space_volume_rpc_res_v4_t_otw_t));
    EXPECT_EQ(44u, sizeof(orv_pm_blade_drain_status_rpc_args_v1_t_otw_t));

    /* Version 1 sends the manager id and the volume id only. */
    orv_pm_report_space_volume_args_t in{11, 0x1234, 22};
    orv_pm_report_space_volume_rpc_args_v1_t v1{};
    ASSERT_EQ(ORV_OK, orv_pm_report_space_volume_args_to_rpc_v1(&in, &v1));
    // Set after the conversion, which fills in only the caller's arguments; the target is supplied
    // separately.
    v1.target_mgr = PM;
    orv_pm_report_space_volume_rpc_args_v1_t_otw_t w;
    orv_pm_report_space_volume_rpc_args_v1_t_marshall(&v1, w);
    // Both values go out low byte first: the id 0x0500000000000009 begins with 09 and ends with
    // 05, and 0x1234 becomes 34 12 00 00.
    const orv_uint8_t want[12] = {0x09, 0, 0, 0, 0, 0, 0, 0x05, 0x34, 0x12, 0, 0};
    EXPECT_EQ(0, memcmp(w, want, sizeof(want)));

    /* v4 puts osd_spare_count at 36 and the counts at 48; v3 has no spare
     * count and its counts at 40. */
    orv_pm_report_space_volume_rpc_res_v4_t r4{};
    r4.osd_spare_count = 0x55;
    r4.counts[0] = 0x66;
    orv_pm_report_space_volume_rpc_res_v4_t_otw_t w4;
    orv_pm_report_space_volume_rpc_res_v4_t_marshall(&r4, w4);
    // The values fit in one byte, so checking the first byte of each field is enough to fix its
    // offset.
    EXPECT_EQ(0x55, w4[36]);
    EXPECT_EQ(0x66, w4[48]);
}

/* The user-space tools' records: the wire and memory sizes, where the
 * fields land, zeroed gaps, and what the conversions carry. */
TEST(pm_ops_wire, UserOperationRecordsHaveTheirSizes)
{
    // Wire records have no padding at the end, while the structs in memory are rounded up to their
    // 8-byte alignment: 44 becomes 48 and 76 becomes 80. The 36-byte arguments of
    // blade_drain_status stay as they are. The offsets at the end of the table pin members that
    // follow narrower ones.
    struct {
        const char *name;
        size_t got, want;
    } sizes[] = {
        {"activity_indicator args", sizeof(orv_pm_activity_indicator_rpc_args_v1_t_otw_t), 16},
        {"activity_indicator res", sizeof(orv_pm_activity_indicator_rpc_res_v1_t_otw_t), 72},
        {"report_space_baygroup args", sizeof(orv_pm_report_space_baygroup_rpc_args_v1_t_otw_t), 16},
        {"report_space_baygroup res", sizeof(orv_pm_report_space_baygroup_rpc_res_v1_t_otw_t), 160},
        {"morphology_change_kick args", sizeof(orv_pm_morphology_change_kick_rpc_args_v1_t_otw_t), 8},
        {"morphology_change_kick res", sizeof(orv_pm_morphology_change_kick_rpc_res_v1_t_otw_t), 16},
        {"blade_drain_status args", sizeof(orv_pm_blade_drain_status_rpc_args_v1_t_otw_t), 44},
        {"blade_drain_status args in memory", sizeof(orv_pm_blade_drain_status_rpc_args_v1_t), 48},
        {"blade_drain_status res", sizeof(orv_pm_blade_drain_status_rpc_res_v1_t_otw_t), 76},
        {"blade_drain_status res in memory", sizeof(orv_pm_blade_drain_status_rpc_res_v1_t), 80},
        {"event_reset args", sizeof(orv_pm_event_reset_rpc_args_v1_t_otw_t), 12},
        {"event_reset res", sizeof(orv_pm_event_reset_rpc_res_v1_t_otw_t), 16},
        {"activity_indicator result", sizeof(orv_pm_activity_indicator_res_t), 72},
        {"report_space_baygroup result", sizeof(orv_pm_report_space_baygroup_res_t), 160},
        {"morphology_change_kick result", sizeof(orv_pm_morphology_change_kick_res_t), 16},
        {"blade_drain_status result", sizeof(orv_pm_blade_drain_status_res_t), 80},
        {"event_reset result", sizeof(orv_pm_event_reset_res_t), 16},
        {"blade_drain_status arguments", sizeof(orv_pm_blade_drain_status_args_t), 36},
        {"baygroup out_19", offsetof(orv_pm_report_space_baygroup_res_t, out_19), 136},
        {"baygroup out_20", offsetof(orv_pm_report_space_baygroup_res_t, out_20), 144},
        {"drain out_9", offsetof(orv_pm_blade_drain_status_res_t, out_9), 72},
        {"activity out_5", offsetof(orv_pm_activity_indicator_res_t, out_5), 24},
    };
    for (const auto &c : sizes)
        EXPECT_EQ(c.want, c.got) << c.name;
}

TEST(pm_ops_wire, BladeDrainStatusCarriesItsSerialAtTwelve)
{
    orv_pm_blade_drain_status_args_t in{};
    in.in_1 = 0x01020304;
    for (int i = 0; i < 32; i++)
        in.in_2[i] = (orv_uint8_t)(0xa0 + i);
    orv_pm_blade_drain_status_rpc_args_v1_t rpc{};
    ASSERT_EQ(ORV_OK, orv_pm_blade_drain_status_args_to_rpc_v1(&in, &rpc));
    rpc.target_mgr = PM;
    // Four bytes larger than the 44-byte record and filled with 0xee, so a marshaller that wrote
    // the size in memory, 48, would be caught.
    orv_uint8_t w[48];
    memset(w, 0xee, sizeof(w));
    orv_pm_blade_drain_status_rpc_args_v1_t_marshall(&rpc, w);
    // Byte 7 is the top byte of the manager id, and byte 8 the lowest of 0x01020304, so in_1
    // follows the id directly and the serial begins at 8 + 4.
    EXPECT_EQ(0x05, w[7]);
    EXPECT_EQ(0x04, w[8]);
    EXPECT_EQ(0, memcmp(w + 12, in.in_2, 32));
    for (int i = 44; i < 48; i++)
        EXPECT_EQ(0xee, w[i]) << i; /* nothing past the record */

    /* The result from exactly 76 bytes: eight counts and out_9 at 72. */
    orv_pm_blade_drain_status_rpc_res_v1_t_otw_t r{};
    r[0] = 9;
    // Count k + 1 goes to offset 8 + 8 * k: the first lies at 8, the eighth at 64, and out_9
    // follows at 72.
    for (int k = 0; k < 8; k++)
        r[8 + 8 * k] = (orv_uint8_t)(k + 1);
    r[72] = 0x77;
    orv_pm_blade_drain_status_rpc_res_v1_t got;
    // The struct is larger than the wire record, so it starts out patterned and each value checked
    // must really have been unmarshalled.
    memset(&got, 0x5a, sizeof(got));
    orv_pm_blade_drain_status_rpc_res_v1_t_unmarshall(r, &got);
    EXPECT_EQ(9u, got.status);
    EXPECT_EQ(1u, got.out_1);
    EXPECT_EQ(8u, got.out_8);
    EXPECT_EQ(0x77u, got.out_9);
    orv_pm_blade_drain_status_res_t res;
    memset(&res, 0x33, sizeof(res));
    ASSERT_EQ(ORV_OK, orv_pm_blade_drain_status_rpc_v1_to_res(&got, &res));
    // The conversion writes 0 as the version, replacing the 0x33 pattern; the server's status of 9
    // is copied, and the conversion itself still returns ORV_OK.
    EXPECT_EQ(0u, res.version);
    EXPECT_EQ(9u, (orv_uint32_t)res.status);
    EXPECT_EQ(5u, res.out_5);
    EXPECT_EQ(0x77u, res.out_9);
}

TEST(pm_ops_wire, AMarshalledActivityAnswerHasZeroGaps)
{
    orv_pm_activity_indicator_rpc_res_v1_t r;
    // Fills the padding too, so a marshaller that copied the struct as one block would send 0xcc
    // in the gaps.
    memset(&r, 0xcc, sizeof(r));
    r.status = 1;
    orv_pm_activity_indicator_rpc_res_v1_t_otw_t w;
    orv_pm_activity_indicator_rpc_res_v1_t_marshall(&r, w);
    // The gaps follow the narrow fields: 4 to 7 the status, 17 the single byte at 16, 22 and 23
    // the two bytes of out_4 at 20, and 28 to 31 the four bytes of out_5 at 24.
    for (int i : {4, 5, 6, 7, 17, 22, 23, 28, 29, 30, 31})
        EXPECT_EQ(0, w[i]) << i;
    // Bytes inside fields must keep the pattern, which shows that the zeros above come from the
    // gaps and not from a cleared record.
    for (int i : {16, 18, 20, 24, 32, 71})
        EXPECT_EQ(0xcc, w[i]) << i;

    /* The conversion puts version 0 first and the status second, each
     * value at its own offset. */
    r.out_2 = 2;
    r.out_4 = 4;
    r.out_10 = 10;
    orv_pm_activity_indicator_res_t res;
    // All ones beforehand, so the version of 0 has to be written by the conversion.
    memset(&res, 0xff, sizeof(res));
    ASSERT_EQ(ORV_OK, orv_pm_activity_indicator_rpc_v1_to_res(&r, &res));
    EXPECT_EQ(0u, res.version);
    EXPECT_EQ(1u, (orv_uint32_t)res.status);
    EXPECT_EQ(2u, res.out_2);
    EXPECT_EQ(4u, res.out_4);
    EXPECT_EQ(10u, res.out_10);
}

TEST(pm_ops_wire, TheKickConversionCopiesNothing)
{
    orv_pm_morphology_change_kick_args_t in{};
    orv_pm_morphology_change_kick_rpc_args_v1_t rpc{};
    // Set before the conversion, so a conversion that cleared or overwrote the target would be
    // seen. The event_reset check below does the same with a record that does carry an argument.
    rpc.target_mgr = 0x1234;
    ASSERT_EQ(ORV_OK, orv_pm_morphology_change_kick_args_to_rpc_v1(&in, &rpc));
    EXPECT_EQ(0x1234u, rpc.target_mgr);
    orv_pm_event_reset_args_t e{0x42};
    orv_pm_event_reset_rpc_args_v1_t er{};
    er.target_mgr = 7;
    ASSERT_EQ(ORV_OK, orv_pm_event_reset_args_to_rpc_v1(&e, &er));
    EXPECT_EQ(7u, er.target_mgr);
    EXPECT_EQ(0x42u, er.in_1);
}

TEST(pm_common, LunNumbersInTexts)
{
    // Only the first marker is replaced, and an unfinished marker stays as ordinary text. The
    // largest 64-bit number covers the longest replacement, 20 digits for a 6-character marker.
    struct {
        const char *text;
        orv_uint64_t lun;
        const char *copy;
    } cases[] = {
        {"abcd<LUN#>", 12, "abcd12"},
        {"abcd", 12, "abcd"},
        {"a<LUN#>b<LUN#>", 3, "a3b<LUN#>"},
        {"<LUN#>", 18446744073709551615ull, "18446744073709551615"},
        {"<LUN#", 1, "<LUN#"},
    };
    for (const auto &c : cases) {
        orv_uint32_t n = orv_pmm_strlen_with_lun(c.text, c.lun);
        // The length includes the terminator: abcd12 has six characters, so n is 7.
        EXPECT_EQ(strlen(c.copy) + 1, n) << c.text;
        // Four spare bytes filled with x follow the reported length, and the copy must leave the
        // first of them alone.
        std::vector<char> buf(n + 4, 'x');
        orv_pmm_strcpy_with_lun(buf.data(), c.text, c.lun);
        EXPECT_STREQ(c.copy, buf.data());
        EXPECT_EQ('x', buf[n]); /* nothing written past the length */
    }
    // The same lengths as plain numbers, independent of the strlen arithmetic in the loop.
    EXPECT_EQ(7u, orv_pmm_strlen_with_lun("abcd<LUN#>", 12));
    EXPECT_EQ(5u, orv_pmm_strlen_with_lun("abcd", 12));
}

} // namespace orv_pm_client_test
