/* The loopback realm managers' answers to a manager controller, called
 * through the programs' realm-manager wrappers. */
#include <gtest/gtest.h>

#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_rm_mc_script_test {

using orv_rm_loopback::fixture;

// Expands to the wrapper's status, so a call can sit inside an EXPECT. It uses the fixture's
// realm_name(), so it works only inside a fixture's members and tests.
#define CALL(op, args, res)                                                                                       \
    _orv_rm_##op(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, (args), nullptr, nullptr, nullptr, \
                 (res))

// The cast comes before the shift because 11 << 56 would overflow an int. The value is
// 0x0B0000000000004D, with the 11 in the top byte, where the fixture's own ids hold 1, 4 or 5.
constexpr orv_uint64_t MC = ((orv_uint64_t)11 << 56) | 77;

class RmMcScript : public fixture {
protected:
    void shape() override
    {
        // The periods 12, 2 and 3 all differ, so a reply that swaps two of them fails the checks.
        realm.mgmt->mc.on = true;
        realm.mgmt->mc.mgr_id = MC;
        realm.mgmt->mc.mgr_flags = 1;
        realm.mgmt->mc.realm_period = {12, 0};
        realm.mgmt->mc.period = {2, 0};
        realm.mgmt->mc.grace = {3, 0};
        realm.configdb_serial = 9;
    }
    // The copy is made before the guard lets go, so a test can walk the result without holding
    // realm.m.
    std::vector<orv_sim_rm_mc_call> calls()
    {
        std::lock_guard g(realm.m);
        return realm.mgmt->mc.calls;
    }
};

TEST_F(RmMcScript, TheControllersCallsAreAnsweredInTurnAndRecordedWithTheirTimes)
{
    {
        std::lock_guard g(realm.m);
        // Each status answers one call of its procedure. The first 305 gets 11075, the second
        // 11044, and the third finds none left and succeeds; 266 is refused once.
        realm.mgmt->mc.statuses[305] = {11075, 11044};
        realm.mgmt->mc.statuses[266] = {11070};
    }
    orv_timespec_t before;
    // Taken before the first call as a lower bound for every recorded time; only whole seconds are
    // compared.
    orv_gettime_no_unique(&before);
    orv_rm_control_obtain_mgr_id_args_t oa{};
    orv_rm_control_obtain_mgr_id_res_t orr{};
    EXPECT_EQ(11075u, CALL(control_obtain_mgr_id, &oa, &orr));
    EXPECT_EQ(11044u, CALL(control_obtain_mgr_id, &oa, &orr));
    ASSERT_EQ(ORV_OK, CALL(control_obtain_mgr_id, &oa, &orr));
    EXPECT_EQ(MC, orr.mgr_id);
    EXPECT_EQ(1u, orr.mgr_flags);
    EXPECT_EQ(1u, orr.realm_state.realm_clientmode_current);
    EXPECT_EQ(12u, orr.realm_state.realm_mc_heartbeat_period.ts_sec);

    orv_rm_control_system_available_args_t aa{};
    aa.mgr_id = MC;
    orv_rm_control_system_available_res_t ar{};
    ASSERT_EQ(ORV_OK, CALL(control_system_available, &aa, &ar));
    EXPECT_EQ(2u, ar.heartbeat_period.ts_sec);
    EXPECT_EQ(3u, ar.heartbeat_grace.ts_sec);
    EXPECT_EQ(9u, ar.configdb_serial.lo); /* the realm's database serial */
    orv_rm_control_system_available_res_free(&ar);

    orv_rm_control_heartbeat_args_t ha{};
    ha.mgr_id = MC;
    orv_rm_control_heartbeat_res_t hr{};
    EXPECT_EQ(11070u, CALL(control_heartbeat, &ha, &hr));
    {
        std::lock_guard g(realm.m);
        // Changed between the two heartbeats, so the one that succeeds must report the value
        // current at that moment.
        realm.mgmt->mc.hb_serial = 10;
    }
    ASSERT_EQ(ORV_OK, CALL(control_heartbeat, &ha, &hr));
    EXPECT_EQ(2u, hr.heartbeat_period.ts_sec);
    EXPECT_EQ(10u, hr.hb_serial.lo);

    orv_rm_control_system_stop_args_t sa{};
    sa.mgr_id = MC;
    orv_rm_control_system_stop_res_t sr{};
    EXPECT_EQ(ORV_OK, CALL(control_system_stop, &sa, &sr));

    const std::vector<orv_sim_rm_mc_call> c = calls();
    // Refused calls are recorded too: two of the three 305s and the first 266 failed.
    const orv_uint32_t fns[] = {305, 305, 305, 306, 266, 266, 38};
    ASSERT_EQ(sizeof(fns) / sizeof(fns[0]), c.size());
    for (size_t i = 0; i < c.size(); i++) {
        EXPECT_EQ(fns[i], c[i].fn) << i;
        EXPECT_GE(c[i].time.ts_sec, before.ts_sec) << i;
        // A 305 call asks for an id and carries none, so its record holds 0.
        EXPECT_EQ(c[i].fn == 305 ? 0 : MC, c[i].mgr_id) << i;
    }
}

TEST_F(RmMcScript, AScriptThatIsOffLeavesTheCallsToTheHook)
{
    {
        std::lock_guard g(realm.m);
        // shape() turns the script on for each test, and its mgr_id stays MC here, so the 0 below
        // shows that the script did not answer.
        realm.mgmt->mc.on = false;
    }
    orv_rm_control_obtain_mgr_id_args_t oa{};
    orv_rm_control_obtain_mgr_id_res_t orr{};
    ASSERT_EQ(ORV_OK, CALL(control_obtain_mgr_id, &oa, &orr));
    EXPECT_EQ(0u, orr.mgr_id); /* the hook's default answer */
    EXPECT_TRUE(calls().empty());
}

} // namespace orv_rm_mc_script_test

/* The next source of a unity batch must not see this one's macros. */
#undef CALL
