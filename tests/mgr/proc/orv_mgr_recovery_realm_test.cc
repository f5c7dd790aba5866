/* The recovery requests' realm-manager call as the loopback realm managers
 * receive it: fsrc_mark with the volume, flags, group and last check, and
 * the realm's scripted answers handed back to the caller. */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "mgr/common/orv_mgr_recovery.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/mgr/proc/orv_mgr_realm_unit_fixture.h"

namespace {

// Keys both the scripted answers and the recorded requests, so the test scripts and reads back the
// same call.
constexpr orv_uint32_t FSRC_MARK = 63;

class MgrRecoveryRealm : public orv_test_mgr::realm_unit_fixture {
protected:
    void SetUp() override { SetUpUnit(((orv_mgr_id_t)2 << 56) | 0x43); }
    /* One call's final status, from its return or its completion; a client
     * whose quick retries ran out on a loaded machine (12029) calls again. */
    orv_status_t mark(orv_rm_fsrc_mark_args_t args)
    {
        // Starting at the retry status lets the loop run its first call. Any other status ends it
        // at once, and after six calls that still give 12029 the caller gets 12029.
        orv_status_t st = 12029;
        for (int i = 0; i < 6 && st == 12029; i++)
            st = mark_once(args);
        return st;
    }
    orv_status_t mark_once(orv_rm_fsrc_mark_args_t args)
    {
        // Shared with the completion callback, which may run on another thread: status and done
        // are written and read under m.
        struct wait_for {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            orv_status_t status = 0;
        } w;
        orv_timespec_t deadline;
        orv_rm_loopback::offset_clock(&deadline);
        // The wait below lasts 60 s, twice this, so a call that ends only at its deadline can
        // still deliver its completion.
        deadline.ts_sec += 30;
        orv_rm_fsrc_mark_res_t res = {};
        orv_status_t st = orv_mgr_recovery_fsrc_mark_proc(
            &unit, &deadline, &args, &w,
            [](void *r, void *d1, void *) {
                auto *w = static_cast<wait_for *>(d1);
                std::lock_guard g(w->m);
                w->status = static_cast<orv_rm_fsrc_mark_res_t *>(r)->status;
                w->done = true;
                // Notified with m still held: the waiter cannot see done, return and end the life
                // of w before this call is over.
                w->cv.notify_all();
            },
            &res);
        // In progress, the status comes from the callback; on an immediate ORV_OK it is the one in
        // res; any other return is itself the result.
        if (st == ORV_E_IN_PROGRESS) {
            std::unique_lock g(w.m);
            EXPECT_TRUE(w.cv.wait_for(g, std::chrono::seconds(60), [&] { return w.done; }));
            st = w.status;
        } else if (st == ORV_OK) {
            st = res.status;
        }
        orv_rm_fsrc_mark_res_free(&res);
        return st;
    }
    std::vector<orv_rm_fsrc_mark_rpc_args_v1_t> marks()
    {
        std::lock_guard g(realm.m);
        std::vector<orv_rm_fsrc_mark_rpc_args_v1_t> v;
        // Payloads under 40 bytes are passed over, as the unmarshalling is given no length to
        // check.
        for (const auto &r : realm.mgmt->requests)
            if (r.fn == FSRC_MARK && r.payload.size() >= 40) {
                orv_rm_fsrc_mark_rpc_args_v1_t a = {};
                orv_rm_fsrc_mark_rpc_args_v1_t_unmarshall(r.payload.data(), &a);
                v.push_back(a);
            }
        return v;
    }
};

TEST_F(MgrRecoveryRealm, TheMarkReachesTheRealmManagerWithItsScriptedAnswers)
{
    {
        // The block releases realm.m before the calls, since marks() locks it too.
        std::lock_guard g(realm.m);
        orv_sim_rm_mgmt_reply busy;
        busy.status = 11041;
        realm.mgmt->script[FSRC_MARK].push_back(busy);
    }
    orv_rm_fsrc_mark_args_t args = {};
    args.vol_id = 12;
    args.flags = ORV_MGR_RECOVERY_F_RECOMMENDED | ORV_MGR_RECOVERY_F_LAST_FSRC;
    args.grp_id.dev_id = 0x1122334455667788ull;
    args.grp_id.grp_id = 9;
    args.last_fsrc_ended = 500;
    EXPECT_EQ(11041, mark(args));
    EXPECT_EQ(ORV_OK, mark(args)); /* the script is used up: the default answer */
    auto got = marks();
    // At least two, not exactly: mark() may have repeated a call. Each repeat carries the same
    // arguments, so the last request stands for them.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(12u, got.back().vol_id);
    EXPECT_EQ(0x18, got.back().flags);
    EXPECT_EQ(0x1122334455667788ull, got.back().grp_id.dev_id);
    EXPECT_EQ(9u, got.back().grp_id.grp_id);
    EXPECT_EQ(500u, got.back().last_fsrc_ended);
}

} // namespace
