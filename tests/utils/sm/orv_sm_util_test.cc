/* The storage-manager tool utilities against loopback realm and storage
 * managers, on an injected clock: the stripe-lock back-off, the readiness
 * wait, the recovering create, capabilities and credentials. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/client/orv_debug_client.h"
#include "debug/orv_debug_hook.h"
#include "debug/orv_debug_rpc_svr.h"
#include "debug/orv_debug_ops_rpc.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/storage/sm/client/orv_sm_loopback.h"
#include "tests/support/orv_test_log.h"
#include "utils/sm/orv_sm_util.h"

namespace orv_sm_util_test {

using namespace orv_sm_loopback;
using orv_rm_loopback::FM;
using orv_rm_loopback::PM;

/* A clock that moves only when the utilities sleep. */
struct fake_clock {
    // Static, and not set back between tests, so only differences in time mean anything here.
    static inline orv_int64_t now_sec = 1000;
    // The whole seconds of each sleep, in order. SetUp clears it for each test, and a test clears
    // it again before checking a further part.
    static inline std::vector<orv_int64_t> sleeps;
    static void now(orv_timespec_t *ts) { *ts = {(orv_timespec_sec_t)now_sec, 0}; }
    // Notes the sleep and moves now_sec on by the same amount, so ten minutes of waiting take no
    // real time. Only whole seconds count; a fraction would be lost.
    static void delay(const orv_timespec_t *ts, orv_bool_t)
    {
        sleeps.push_back(ts->ts_sec);
        now_sec += ts->ts_sec;
    }
};

// Puts the fake clock in place of the utilities' global one for the length of a test, and has
// helpers that build storage manager answers, add bricks to the realm and count text in the log.
class SmUtil : public fixture {
protected:
    orv_sm_util_clock_t saved_clock{};
    void shape_more() override { realm.mgmt->state.on = true; }
    void SetUp() override
    {
        fixture::SetUp();
        // The global clock must be saved before it's replaced, since TearDown puts this copy back.
        // The fake now serves both time sources and delay serves the sleep.
        saved_clock = orv_sm_util_clock;
        orv_sm_util_clock = {fake_clock::now, fake_clock::now, fake_clock::delay};
        fake_clock::sleeps.clear();
    }
    void TearDown() override
    {
        orv_sm_util_clock = saved_clock;
        fixture::TearDown();
    }
    // An answer whose call itself fails with the given status; 0 makes it a plain success.
    static orv_sim_sm_answer_t status(orv_status_t st)
    {
        orv_sim_sm_answer_t a;
        a.res_status = st;
        return a;
    }
    /* Admin answers: the device table's report. */
    static orv_sim_sm_answer_t dev_table(orv_uint32_t online, orv_uint8_t ready, orv_uint8_t e1 = 0,
                                         orv_uint8_t e2 = 0)
    {
        orv_sim_sm_answer_t a;
        // Captures by value, because the answer is used long after the arguments of dev_table()
        // are gone.
        a.fill = [=](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
            auto *r = static_cast<orv_sm_admin_rpc_res_v1_t *>(outs[0]);
            // The type says which member of the response union is filled, so it must be set
            // together with dev_table_info.
            r->response.type = 17;
            r->response.u.dev_table_info = {7, online, ready, e1, e2};
        };
        return a;
    }
    // Adds a brick to the simulated realm. The number n is its identity, so adding the same n
    // again replaces the earlier brick.
    void add_brick(orv_uint8_t n, orv_uint8_t state, orv_uint32_t brickset)
    {
        orv_sim_rm_brick b{};
        b.info.brick_state = state;
        b.info.brickset_id = brickset;
        b.info.dataserial[0] = n;
        // The key is 32 bytes long: the first is n, the rest are zero. It's the same byte that
        // dataserial[0] was given.
        realm.mgmt->state.bricks[std::string(32, '\0').replace(0, 1, 1, (char)n)] = b;
    }
    // Counts occurrences, not lines: text found twice on one line counts twice. The search goes on
    // one character after each hit.
    size_t count_lines(orv_test_log_capture &log, const std::string &text)
    {
        const std::string out = log.out();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    }
};

/* ---- capabilities ----------------------------------------------------------------- */

TEST_F(SmUtil, AStripeLockIsWaitedForWithGrowingSleepsForAtMostTenMinutes)
{
    // The default answers as often as it's asked, so the lock stays taken however many tries are
    // made.
    sm.set_default(status(4260));
    sm_util_caps_holder_t h{};
    orv_test_log_capture log;
    EXPECT_EQ(4260, sm_util_get_caps(SM_UTIL_CAPS_RETRY | SM_UTIL_CAPS_RETRY_BOUNDED, 1, 60, 0, 4096, nullptr, SM, 5,
                                     6, &h));
    std::vector<orv_int64_t> want = {2, 4, 8};
    // The first three sleeps take 2 + 4 + 8 = 14 seconds. Sleeps of 16 follow while less than 600
    // have gone by: the last starts at 590 and ends at 606, which makes 37 of them and 40 sleeps
    // in all.
    for (orv_int64_t t = 14; t < 600; t += 16)
        want.push_back(16);
    EXPECT_EQ(want, fake_clock::sleeps);
    // One request before the first sleep and one after each, so 41. The last gets no further
    // sleep, as the time is up by then.
    EXPECT_EQ(want.size() + 1, sm.requests().size());
    EXPECT_EQ(nullptr, h.map_cap);
    size_t gave_up = 0;
    for (const auto &e : log.syslog())
        gave_up += e.text == "sm_util_get_caps: Failed to get stripe lock.  Giving up\n";
    EXPECT_EQ(1u, gave_up);

    /* Without the retry bit: 4260 at once. */
    fake_clock::sleeps.clear();
    const size_t sent = sm.requests().size();
    // The bound by itself asks for no retry, so this is one request and no sleep.
    EXPECT_EQ(4260, sm_util_get_caps(SM_UTIL_CAPS_RETRY_BOUNDED, 1, 60, 0, 4096, nullptr, SM, 5, 6, &h));
    EXPECT_TRUE(fake_clock::sleeps.empty());
    EXPECT_EQ(sent + 1, sm.requests().size());
}

TEST_F(SmUtil, ACapabilityIsHeldReleasedAndFreed)
{
    orv_sim_sm_answer_t a;
    // Gives back the object and action mask that were asked for, so the holder's content shows
    // both the request and the copy of the answer.
    a.fill = [](const orv_rpc_gen_op_t *, void *const *ins, void *const *outs) {
        auto *in = static_cast<const orv_sm_get_caps_rpc_args_v2_t *>(ins[0]);
        auto *r = static_cast<orv_sm_get_caps_rpc_res_v2_t *>(outs[0]);
        r->cap.handle = 0xabc;
        r->cap.map.map_hdr.obj_id = in->obj_id;
        r->cap.action_mask = in->cap_spec.action_mask;
    };
    sm.script_answers({a});
    sm_util_caps_holder_t h{};
    ASSERT_EQ(ORV_OK, sm_util_get_caps(SM_UTIL_CAPS_SHARE | SM_UTIL_CAPS_OPTION_0X1000, 3, 60, 8, 16, nullptr, SM, 5,
                                       6, &h));
    ASSERT_NE(nullptr, h.map_cap);
    EXPECT_EQ(0xabcu, h.map_cap->handle);
    EXPECT_EQ(3u, h.map_cap->action_mask);
    EXPECT_EQ(SM, h.map_cap->map.map_hdr.obj_id.dev_id);
    EXPECT_EQ(5u, h.map_cap->map.map_hdr.obj_id.obj_id);
    EXPECT_EQ(6u, h.map_cap->map.map_hdr.obj_id.grp_id);
    /* The request: share mode 1, options 0x1100, key type 4, expiry. */
    const auto bytes = sm.requests().back().bytes;
    // The checks below index the raw request up to byte 233, so a shorter one must stop the test
    // here.
    ASSERT_GE(bytes.size(), 236u);
    EXPECT_EQ(1, bytes[216]);
    EXPECT_EQ(0x00, bytes[232]);
    // Low byte first: 0x00 then 0x11 is 0x1100. The caller's 0x1000 is in it, and 0x100 is added
    // by the utility.
    EXPECT_EQ(0x11, bytes[233]);
    EXPECT_EQ(4, bytes[44 + 28]);
    sm_util_free_caps(&h);
    EXPECT_EQ(nullptr, h.map_cap);
    // Freeing twice is allowed: the first call sets map_cap to null and the second finds nothing
    // to do.
    sm_util_free_caps(&h);

    /* An empty holder is given back without credentials being built. */
    const size_t asked = realm.cursors.size();
    EXPECT_EQ(ORV_OK, sm_util_release_caps(&h));
    EXPECT_EQ(asked, realm.cursors.size());
}

/* ---- the readiness wait ----------------------------------------------------------- */

TEST_F(SmUtil, TheWaitEndsWhenTheStorageManagerIsReadyAsTheFlagsSay)
{
    const orv_mgr_id_t id = SM;
    orv_uint32_t online = 0;
    /* Flags 4 alone: the first good reply will do. */
    sm.script_answers({dev_table(0, 0, 1, 1)});
    EXPECT_EQ(ORV_OK, sm_util_wait_for_sm_ready_all(&id, nullptr, 4, 10, &online));
    EXPECT_EQ(0u, online);
    EXPECT_TRUE(fake_clock::sleeps.empty());

    /* Flags 2, all bricksets: three bricks online of four. */
    add_brick(1, 6, 1);
    add_brick(2, 6, 2);
    add_brick(3, 5, 1);
    add_brick(4, 6, 2);
    // The first reply has two bricks where three are needed. The second has three, but one of its
    // extra fields is set. Only the third meets everything, so there are two sleeps of a second
    // between them.
    sm.script_answers({dev_table(2, 1), dev_table(3, 1, 1, 0), dev_table(3, 1)});
    EXPECT_EQ(ORV_OK, sm_util_wait_for_sm_ready_all(&id, nullptr, 2, 10, &online));
    EXPECT_EQ(3u, online);
    EXPECT_EQ((std::vector<orv_int64_t>{1, 1}), fake_clock::sleeps);
    /* One brickset: two there, one of them online. */
    fake_clock::sleeps.clear();
    sm.script_answers({dev_table(1, 1)});
    // Brickset 1 with flags 3. Of its two bricks only brick 1 is in state 6, so one online is
    // enough.
    EXPECT_EQ(ORV_OK, sm_util_wait_for_sm_ready(&id, nullptr, 1, 3, 10, &online));
    EXPECT_EQ(1u, sm.requests().back().bytes.size() >= 16 ? sm.requests().back().bytes[12 + 4] : 0u)
        << "the brickset goes in the command";

    /* Bad flags are refused, not fatal. */
    EXPECT_EQ(ORV_E_INVAL, sm_util_wait_for_sm_ready_all(&id, nullptr, 0, 10, &online));
    EXPECT_EQ(ORV_E_INVAL, sm_util_wait_for_sm_ready_all(&id, nullptr, 9, 10, &online));
}

TEST_F(SmUtil, TheWaitGivesUpAfterItsTimeWithTheLastReason)
{
    const orv_mgr_id_t id = SM;
    // A value no reply gives, to show that a wait that fails leaves the caller's variable alone.
    orv_uint32_t online = 77;
    orv_test_log_capture log;
    /* Timeout 0: one attempt, one second, then 24. */
    sm.set_default(dev_table(0, 0));
    const size_t sent = sm.requests().size();
    // The time is checked after an attempt, so even a timeout of 0 asks once and sleeps once.
    EXPECT_EQ(24, sm_util_wait_for_sm_ready_all(&id, nullptr, 1, 0, &online));
    EXPECT_EQ(sent + 1, sm.requests().size());
    EXPECT_EQ((std::vector<orv_int64_t>{1}), fake_clock::sleeps);
    EXPECT_EQ(77u, online);
    EXPECT_EQ(1u, count_lines(log, "failed to be ready after 0 seconds (dev table not ready)"));
    /* The storage manager's own failure is not the call's: 24 again. */
    fake_clock::sleeps.clear();
    sm.set_default(status(4242));
    // A timeout of 3 seconds gives three sleeps of one second. The 4242 shows only as a reason in
    // the log; the caller gets the same 24 as for a manager that isn't ready.
    EXPECT_EQ(24, sm_util_wait_for_sm_ready_all(&id, nullptr, 4, 3, &online));
    EXPECT_EQ((std::vector<orv_int64_t>{1, 1, 1}), fake_clock::sleeps);
    EXPECT_EQ(1u, count_lines(log, "(get_dev_table_info failed)"));
}

/* ---- the recovering create ---------------------------------------------------------- */

TEST_F(SmUtil, ACreateLeftHalfDoneIsRemovedAndMadeAgain)
{
    orv_test_log_capture log;
    orv_sm_create_args_t a{};
    a.target_mgr = SM, a.object = 5, a.group = 6;
    orv_sm_create_res_t r{};
    /* Any status but 4204 and 4243 ends it at once, success included. */
    for (orv_status_t st : {0, 4242, 4210}) {
        sm.script({st});
        const size_t sent = sm.requests().size();
        EXPECT_EQ(st, orv_sm_util_create(0, realm_name(), nullptr, 0, &a, &r));
        EXPECT_EQ(sent + 1, sm.requests().size());
    }
    /* 4204; the removal finds nothing (4210): create again. */
    sm.requests();
    // The request list keeps growing within a test, so this marks where the next part starts.
    const size_t base = sm.requests().size();
    // One status for each request in turn: the create, the removal, the second create. A removal
    // that finds no object has nothing left to do, so its 4210 counts as done.
    sm.script({4204, 4210, 0});
    EXPECT_EQ(ORV_OK, orv_sm_util_create(0, realm_name(), nullptr, 0, &a, &r));
    auto f = fns();
    // 37 is the create and 5 the removal, so the removal must lie between the two creates.
    EXPECT_EQ((std::vector<orv_uint16_t>{37, 5, 37}), std::vector<orv_uint16_t>(f.begin() + (long)base, f.end()));
    const auto rm = sm.requests()[base + 1].bytes;
    orv_uint64_t dev, obj;
    // The removal names the object to be created again: device at byte 8, object number at byte
    // 16. They're copied out because the byte buffer promises no alignment.
    memcpy(&dev, rm.data() + 8, 8);
    memcpy(&obj, rm.data() + 16, 8);
    EXPECT_EQ(SM, dev);
    EXPECT_EQ(5u, obj);
    EXPECT_EQ(1u, count_lines(log, "orv_sm_util_create: fail to create object"));
    EXPECT_GE(count_lines(log, "obj_repair_sweeper"), 1u);

    /* 4243 every time: thirty creates, each followed by its removal. */
    std::vector<orv_sim_sm_answer_t> answers;
    // Pairs of a create that fails and a removal that works. The limit of thirty is on the
    // creates.
    for (int i = 0; i < 30; i++)
        answers.push_back(status(4243)), answers.push_back(status(0));
    sm.script_answers(answers);
    const size_t before = sm.requests().size();
    EXPECT_EQ(4243, orv_sm_util_create(0, realm_name(), nullptr, 0, &a, &r));
    // 30 * 2 = 60: the last create is cleaned up after as well, though no other follows it.
    EXPECT_EQ(60u, sm.requests().size() - before);
}

TEST_F(SmUtil, ARemovalThatKeepsFailingIsTriedThirtyTimes)
{
    orv_test_log_capture log;
    orv_sm_create_args_t a{};
    a.target_mgr = SM, a.object = 5, a.group = 6;
    orv_sm_create_res_t r{};
    // Only the create uses the scripted status; each removal after it falls to the default 4242.
    sm.script({4204});
    sm.set_default(status(4242));
    // The caller gets the status of the create, 4204, and not the 4242 of the removals.
    EXPECT_EQ(4204, orv_sm_util_create(0, realm_name(), nullptr, 0, &a, &r));
    auto f = fns();
    // One create and thirty removals. Without a successful removal the create isn't tried again.
    ASSERT_EQ(31u, f.size());
    EXPECT_EQ(37, f[0]);
    for (size_t i = 1; i < f.size(); i++)
        EXPECT_EQ(5, f[i]);
    EXPECT_EQ(1u, count_lines(log, "failed to remove"));
}

/* The storage manager's node also serves the debug set, with the sweeper's
 * hook counting its calls and the manager ids it was given. */
class SmUtilSweeper : public SmUtil {
protected:
    // Static because the hook is a plain function without access to the fixture; SetUp empties it
    // for each test.
    static inline std::vector<orv_uint64_t> swept;
    // Stands where the repair sweeper's hook would be. It expects exactly the eight bytes of a
    // manager id and records 0 for any other length, so a wrong argument still leaves a trace. It
    // returns no output.
    static orv_status_t sweeper(const void *in, orv_uint32_t len, void **out, orv_uint32_t *out_len)
    {
        orv_uint64_t id = 0;
        if (len == sizeof(id))
            memcpy(&id, in, sizeof(id));
        swept.push_back(len == sizeof(id) ? id : 0);
        *out = nullptr;
        *out_len = 0;
        return ORV_OK;
    }
    // Order matters: the debug server and hook table are there before anything registers with
    // them, and the debug set is added after SmUtil::SetUp because it needs the manager's sys and
    // binding.
    void SetUp() override
    {
        swept.clear();
        ASSERT_EQ(ORV_OK, orv_debug_rpc_svr_init());
        ASSERT_EQ(ORV_OK, orv_debug_hook_init());
        SmUtil::SetUp();
        ASSERT_EQ(ORV_OK, orv_debug_hook_register("orv_smm_fault_trigger_obj_repair_sweeper", sweeper, nullptr, &hook));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_debug_svr_registration(sm.sys(), sm.server_binding()));
        ASSERT_EQ(ORV_OK, orv_debug_init());
    }
    // Undoes SetUp backwards. The hook is unregistered while the hook table still exists, and the
    // managers go down before the debug server does.
    void TearDown() override
    {
        orv_debug_shutdown();
        orv_debug_hook_unregister(hook);
        SmUtil::TearDown();
        orv_debug_hook_shutdown();
        orv_debug_rpc_svr_shutdown();
    }
    orv_debug_hook_t *hook = nullptr;
};

TEST_F(SmUtilSweeper, TheRepairSweeperIsTriggeredOverTheDebugSetBeforeTheRemoval)
{
    orv_test_log_capture log;
    orv_sm_create_args_t a{};
    a.target_mgr = SM, a.object = 5, a.group = 6;
    orv_sm_create_res_t r{};
    // Create, removal, create. The sweeper's call goes over the debug set and uses up none of
    // these statuses.
    sm.script({4243, 0, 0});
    EXPECT_EQ(ORV_OK, orv_sm_util_create(0, realm_name(), nullptr, 0, &a, &r));
    EXPECT_EQ((std::vector<orv_uint64_t>{SM}), swept);
    EXPECT_EQ(0u, count_lines(log, "Failed to trigger"));
    /* The trigger's pause is not interruptible: two seconds. */
    EXPECT_EQ((std::vector<orv_int64_t>{2}), fake_clock::sleeps);
}

/* ---- credentials ----------------------------------------------------------------- */

TEST_F(SmUtil, AHeldCapabilityIsGivenBackAsAPolicyManager)
{
    sm_util_caps_holder_t h{};
    ASSERT_EQ(ORV_OK, sm_util_get_caps(0, 1, 60, 0, 4096, nullptr, SM, 5, 6, &h));
    ASSERT_NE(nullptr, h.map_cap);
    // The default answer fills in no capability, so the handle and object are written by hand to
    // be found again in the release request.
    h.map_cap->handle = 0x77;
    h.map_cap->map.map_hdr.obj_id = {SM, 5, 6};
    const size_t asked = realm.cursors.size();
    ASSERT_EQ(ORV_OK, sm_util_release_caps(&h));
    EXPECT_GT(realm.cursors.size(), asked) << "the policy manager was looked up";
    const auto q = sm.requests().back();
    EXPECT_EQ(47, q.fn);
    ASSERT_GE(q.bytes.size(), 124u);
    orv_uint64_t handle = 0;
    // The handle starts at byte 32, four after the byte checked next.
    memcpy(&handle, q.bytes.data() + 28 + 4, sizeof(handle));
    EXPECT_EQ(1, q.bytes[28]);
    EXPECT_EQ(0x77u, handle);
    EXPECT_EQ(0x00, q.bytes[120]);
    // Low byte first again: 0x00 then 0x02 is 0x0200.
    EXPECT_EQ(0x02, q.bytes[121]);
    sm.script({4210});
    // A release doesn't empty the holder: this second one on the same capability reaches the
    // manager again and brings back its status. The memory is given up only by
    // sm_util_free_caps().
    EXPECT_EQ(4210, sm_util_release_caps(&h));
    sm_util_free_caps(&h);

    /* The file manager's calls: remove_group and list. */
    orv_sm_remove_group_args_t ga{};
    ga.target_mgr = SM, ga.group = 6;
    orv_sm_remove_group_res_t gr{};
    EXPECT_EQ(ORV_OK, orv_sm_util_remove_group(0, realm_name(), &ga, &gr));
    orv_sm_list_args_t la{};
    la.target_mgr = SM;
    orv_sm_list_res_t lr{};
    EXPECT_EQ(ORV_OK, orv_sm_util_list(0, realm_name(), &la, &lr));
    orv_sm_list_res_free(&lr);
    auto f = fns();
    // The last two requests of the test: 62 for remove_group and 65 for list.
    EXPECT_EQ((std::vector<orv_uint16_t>{62, 65}), std::vector<orv_uint16_t>(f.end() - 2, f.end()));
}

TEST_F(SmUtil, ManagerCredentialsNeedAManagerOfTheType)
{
    // Neither null nor zero at the start, so that the checks after the failed lookup prove both
    // outputs were reset.
    orv_sec_creds_t *creds = reinterpret_cast<orv_sec_creds_t *>(1);
    orv_uint32_t flags = 9;
    orv_test_log_capture log;
    EXPECT_EQ(ORV_E_INVAL, sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_FM, nullptr, &flags, ORV_FILE_LINE));
    EXPECT_EQ(1u, count_lines(log, "sm_client_test_gen_sec_creds_and_flags: unexpected NULL pointers"));
    /* No shelf manager in the realm: 8. */
    EXPECT_EQ(8, sm_client_test_gen_sec_creds_and_flags(20, &creds, &flags, ORV_FILE_LINE));
    EXPECT_EQ(nullptr, creds);
    EXPECT_EQ(0u, flags);
    orv_mgr_id_t id = 0;
    ASSERT_EQ(ORV_OK, sm_util_get_mgr_id(ORV_MGR_TYPE_PM, &id));
    EXPECT_EQ(PM, id);
}

TEST_F(SmUtil, TheLastFileManagerOnThisHostIsTheOneUsed)
{
    orv_net_addr_list_t *mine = nullptr;
    ASSERT_EQ(ORV_OK, orv_net_get_local_host_addrs(ORV_FALSE, &mine));
    ASSERT_NE(nullptr, mine);
    // Copied before the list is freed. It's a real address of the machine running the test, as the
    // utility compares the managers' addresses with the host's own.
    const orv_net_addr_t here = mine->addr;
    orv_net_addr_list_free(mine);
    orv_net_addr_t elsewhere{};
    elsewhere.type = ORV_NET_ADDR_TYPE_IPV4;
    elsewhere.u.ipv4.addr = 0xc0000201; /* 192.0.2.1, documentation only */
    constexpr orv_uint64_t FM2 = 0x0400000000000005ull, FM3 = 0x0400000000000006ull;
    // Two managers on this host and a third elsewhere. The answer FM2 therefore rules out both
    // taking the first match and taking the last manager whatever its address.
    realm.set_addrs(FM, {here});
    realm.set_addrs(FM2, {here});
    realm.set_addrs(FM3, {elsewhere});
    orv_sec_package_t *package = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_cl_get_package(&package));
    orv_identity_t who;
    orv_sec_creds_t *creds = nullptr;
    ASSERT_EQ(ORV_OK, sm_util_get_mgr_creds(&who, &creds, package));
    EXPECT_EQ(ORV_IDENTITY_TYPE_MGR_ID, who.type);
    EXPECT_EQ(FM2, who.u.mgr_id);
    sm_util_release_creds(creds);
    // A null pointer is accepted and does nothing.
    sm_util_release_creds(nullptr);

    orv_test_log_capture log;
    realm.set_addrs(FM, {elsewhere});
    realm.set_addrs(FM2, {elsewhere});
    // With FM3 already elsewhere, no file manager is left on this host, and the search ends in 69
    // and one log line.
    EXPECT_EQ(69, sm_util_get_mgr_creds(&who, &creds, package));
    EXPECT_EQ(1u, count_lines(log, "sm_util_get_mgr_creds: could not find a mgr_id to use for auth"));
}

} // namespace orv_sm_util_test
