/* The manager-controller client against a loopback manager controller
 * found through a loopback realm: its start and stop with the manager-type
 * registrations, calls and conversions, the statuses that end a call with
 * or without the binding, the instance's translated outcomes, and the
 * set's registration on a binding. */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "mgr/mc/client/orv_mc_client.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "sim/realm/mc/orv_sim_mc.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace orv_mc_client_test {

using namespace orv_rm_loopback;

// The top byte is 0x0b, which is type 11, the manager type the client instance is expected to
// serve.
constexpr orv_uint64_t MC = 0x0b00000000000031ull;

// Runs a simulated controller inside the loopback realm and leaves the client's start to each
// test, so that calls before the start can be tried too. Despite its name, mc_started tells
// whether the client was started, not the controller.
class mc_client : public fixture {
protected:
    orv_sim_mc_t mc;
    bool mc_started = false;
    // The controller is started before its address is asked for and entered in the realm under MC.
    // Calls below name just the realm and this id, and find the controller through that entry.
    void shape() override
    {
        ASSERT_EQ(ORV_OK, mc.start());
        realm.set_addrs(MC, {mc.addr()});
    }
    void start()
    {
        // A failed assertion leaves only this helper, not the calling test. mc_started then stays
        // false, and the teardown does not shut down a client that never started.
        ASSERT_EQ(ORV_OK, orv_mc_client_init());
        mc_started = true;
    }
    // The client goes first, while the realm and controller it talks to still exist. The
    // controller is stopped last, after the base fixture has taken the realm down.
    void TearDown() override
    {
        if (mc_started)
            orv_mc_client_shutdown();
        fixture::TearDown();
        mc.stop();
    }
    // The smallest call in the set, used wherever the status matters more than the operation. It
    // passes no callback, so the answer is in res when it returns; flags go to the wrapper as they
    // are.
    orv_status_t unit_stop(orv_mc_unit_stop_res_t *res, orv_uint32_t flags = 0)
    {
        orv_mc_unit_stop_args_t a = {};
        a.mc_id = MC;
        a.mgr_id = 0x0400000000000077ull;
        return _orv_mc_unit_stop(__FILE__, __LINE__, flags, realm_name(), nullptr, 0, nullptr, &a, nullptr, nullptr,
                                 nullptr, res);
    }
};

TEST_F(mc_client, CallsBeforeTheStartOrWithoutAResultAreRefused)
{
    // The odd values show that a call refused before the start leaves the caller's result
    // untouched: both are still there afterwards.
    orv_mc_unit_stop_res_t res = {77, 78};
    EXPECT_EQ(ORV_E_NOT_INITTED, unit_stop(&res));
    EXPECT_EQ(77u, res.vers);
    EXPECT_EQ(78, res.status);
    start();
    EXPECT_EQ(ORV_MC_CLIENT_E_NO_RES, unit_stop(nullptr));
    // Neither refusal got as far as the controller; the missing result is noticed before anything
    // is sent.
    EXPECT_TRUE(mc.requests().empty());
}

TEST_F(mc_client, StartsCountAndAFailedRegistrationIsRolledBack)
{
    start();
    // Two starts need two shutdowns. After the first shutdown the client and the common layer
    // below it must both still be up.
    ASSERT_EQ(ORV_OK, orv_mc_client_init());
    orv_mc_client_shutdown();
    EXPECT_TRUE(orv_mc_client_check_initted());
    EXPECT_TRUE(orv_mc_client_is_initted);
    EXPECT_TRUE(orv_mc_common_check_initted());
    orv_mc_client_shutdown();
    // Both starts are paid back by now, so the teardown must not shut down a third time.
    mc_started = false;
    EXPECT_FALSE(orv_mc_client_check_initted());
    EXPECT_FALSE(orv_mc_client_is_initted);

    /* Type 5 has the procedure already: the start fails, 4 to 1 lose it. */
    ASSERT_EQ(ORV_OK, orv_rm_client_set_registration_proc(5, orv_rpc_opset_mc_registration));
    // 12003 reports the procedure already held by type 5. The loop then uses deregistration as a
    // probe: 12011 means that the type has no such procedure, so the failed start took back what
    // it had registered.
    EXPECT_EQ((orv_status_t)12003, orv_mc_client_init());
    EXPECT_FALSE(orv_mc_client_check_initted());
    for (orv_uint16_t t = 1; t <= 4; t++)
        EXPECT_EQ((orv_status_t)12011, orv_rm_client_deregister_registration_proc(t, orv_rpc_opset_mc_registration))
            << t;
    // The registration made by the test itself survives the rollback, which removes only what the
    // failed start had added. Taking it away here clears the way for the last start.
    EXPECT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(5, orv_rpc_opset_mc_registration));
    EXPECT_EQ((orv_status_t)12011, orv_rm_client_deregister_registration_proc(6, orv_rpc_opset_mc_registration));
    start();
}

/* A start that fails at any allocation, the instance's included, leaves
 * no registration behind and the layer stopped. */
TEST_F(mc_client, AStartFailingAtAnyAllocationLeavesNoRegistration)
{
    bool started = false;
    // Each round fails the k-th allocation of a start, so k walks through the allocations one by
    // one until a start succeeds. The bound of 2000 ends the loop if that never happens.
    for (int k = 1; k < 2000 && !started; k++) {
        SCOPED_TRACE(k);
        orv_status_t rc;
        {
            // The counter lives only in this block, so the checks and the shutdown after it run
            // without a failure planned for them.
            orv_test::alloc_counter count;
            count.fail_at = k;
            rc = orv_mc_client_init();
        }
        if (rc == ORV_OK) {
            started = true;
            orv_mc_client_shutdown();
            continue;
        }
        EXPECT_FALSE(orv_mc_client_check_initted());
        // Deregistering is the probe again: 12011 for each type from 1 to 31 means that nothing
        // was left behind. The assertion stops at the first leftover, since later rounds would
        // start from a spoiled table.
        for (orv_uint16_t t = 1; t <= 31; t++)
            ASSERT_EQ((orv_status_t)12011,
                      orv_rm_client_deregister_registration_proc(t, orv_rpc_opset_mc_registration))
                << t;
    }
    // Without this check a start that failed in every round would pass as well.
    EXPECT_TRUE(started);
}

TEST_F(mc_client, TheInstanceIsSetUpAsTheControllersClient)
{
    start();
    orv_gen_cli_t *gc = &orv_mc_gen_cli;
    EXPECT_STREQ("mc_client", gc->name);
    EXPECT_EQ(11, gc->mgr_type);
    EXPECT_EQ(39u, gc->call_index_cnt);
    EXPECT_EQ(2u, gc->call_vers_cnt);
    EXPECT_EQ(3u, gc->try_limit);
    EXPECT_EQ(1u, gc->delay_retry_limit);
    EXPECT_EQ(1u, gc->fixed_delay_retry_limit);
    EXPECT_EQ(1, (int)gc->fixed_delay.ts_sec);
    EXPECT_EQ(0u, gc->check_mgr_type);
    EXPECT_EQ(8614, orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NETWORK_TRANSLATED));
    EXPECT_EQ(8601, orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_MAX_RETRY));
    EXPECT_EQ(8611, orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_MAX_DELAY_RETRY));
    EXPECT_EQ(8612, orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NO_RES));
    EXPECT_EQ(15825, orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_ENABLED));
    // 36 is the function number of unit_start, the same number the controller sees in the request
    // of the unit_start test below, and 1 is the version.
    orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(gc, 16, 36, 1);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("unit_start", p->op_name);
    EXPECT_EQ(4u, p->res_status_offset);
}

/* None of the controller's "not here", "stopping" or "starting" answers is
 * retried; after the first kind the next call binds afresh. The caller
 * gets them as the generic client translates them (the network-class
 * 6003 and 6017 as 8614). */
TEST_F(mc_client, ControllerAnswersEndTheCallWithOrWithoutTheBinding)
{
    start();
    // Status and binding are separate questions. 6017 and 6003 both come back as 8614, yet after
    // 6017 the next call uses the same connection and after 6003 it makes a new one.
    const struct {
        orv_status_t st, returned;
        bool deprecated;
    } cases[] = {{6017, 8614, false}, {8609, 8609, false}, {8610, 8610, false},
                 {6003, 8614, true},  {6039, 6039, true},  {8608, 8608, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.st);
        size_t before = mc.requests().size();
        orv_sim_mc_answer_t a;
        a.res_status = c.st;
        // One answer is scripted for the first call; the second call gets the controller's
        // default, which is success.
        mc.script({a});
        orv_mc_unit_stop_res_t res = {};
        EXPECT_EQ(c.returned, unit_stop(&res));
        EXPECT_EQ(c.returned, res.status);
        /* The next call: on the same connection, or on a new binding. */
        EXPECT_EQ(ORV_OK, unit_stop(&res));
        auto reqs = mc.requests();
        // Two calls must make exactly two requests. A hidden retry would make three, and would
        // also spoil the port comparison that follows.
        ASSERT_EQ(before + 2, reqs.size()) << "no retry";
        // The client's port stands for the connection: a changed port means that the binding was
        // given up and a new one made.
        EXPECT_EQ(c.deprecated, reqs[before].peer_port != reqs[before + 1].peer_port);
        EXPECT_EQ(2, reqs[before].fn);
        EXPECT_EQ(MC, reqs[before].mc_id);
    }
}

/* The instance's own outcomes in the controller's numbers: a delay round
 * used up (8611), a network failure (8614), and the tries used up (8601,
 * which the generic client reports as a network failure unless the caller
 * asks for untranslated statuses, flag 0x40). */
TEST_F(mc_client, TheGenericClientsOutcomesComeBackInTheControllersNumbers)
{
    start();
    orv_sim_mc_answer_t delay_retry, drop, network;
    delay_retry.res_status = 2034;
    drop.how = orv_sim_mc_answer_t::DROP_CONNECTION;
    network.res_status = 9112;
    const struct {
        const char *what;
        const orv_sim_mc_answer_t *answer;
        orv_uint32_t flags;
        orv_status_t want;
        size_t tries;
    } cases[] = {
        {"a delay-and-retry answer every time", &delay_retry, 0, ORV_MC_E_MAX_DELAY_RETRY, 1},
        {"a network-class answer every time", &network, 0, ORV_MC_CLIENT_E_NETWORK, 1},
        {"the connection dropped every time", &drop, 0, ORV_MC_CLIENT_E_NETWORK, 3},
        {"the same, untranslated", &drop, 0x40, ORV_MC_E_MAX_RETRY, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = mc.requests().size();
        // A default answer serves every request of the call, unlike a scripted one, so a retry
        // can't run into success by chance.
        mc.set_default(*c.answer);
        orv_mc_unit_stop_res_t res = {};
        // Starts at a value that no case expects, so a call that never ran can't pass.
        orv_status_t st = -1;
        moving_the_clock(&orv_mc_gen_cli, [&] { st = unit_stop(&res, c.flags); });
        EXPECT_EQ(c.want, st);
        EXPECT_EQ(c.want, res.status);
        // Counts the requests of this call alone. A dropped connection is tried 3 times, the
        // instance's try limit, while the two status answers end the call after a single request.
        EXPECT_EQ(c.tries, mc.requests().size() - before);
    }
    mc.set_default({});
}

TEST_F(mc_client, UnitStartSendsAnEmptyBackupArrayAndGetsItsAddressesAsAList)
{
    start();
    // Static because the fill procedure captures nothing, and because the reply goes on pointing
    // at this array after the procedure has returned.
    static orv_net_addr_t addrs[2];
    addrs[0] = orv_sim_loopback(4001);
    addrs[1] = orv_sim_loopback(4002);
    orv_sim_mc_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        auto *r = static_cast<orv_mc_unit_start_rpc_res_v1_t *>(outs[0]);
        r->addrs = {2, addrs};
        r->state.mgr_id = 0x0400000000000077ull;
        r->state.unit_state = 5;
    };
    mc.script({a});
    orv_mc_unit_start_args_t args = {};
    args.mc_id = MC;
    args.mgr_id = 0x0400000000000077ull;
    args.generation = 9;
    orv_mc_unit_start_res_t res = {};
    ASSERT_EQ(ORV_OK, _orv_mc_unit_start(__FILE__, __LINE__, 0, realm_name(), nullptr, 0, nullptr, &args, nullptr,
                                         nullptr, nullptr, &res));
    auto reqs = mc.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(36, reqs[0].fn);
    ASSERT_EQ(1340u, reqs[0].bytes.size());
    // Starts at 1 so that the 0 must come from the request. The word at byte 32 is the count of
    // the backup array, which is sent as empty since the caller gave none.
    orv_uint32_t count = 1;
    memcpy(&count, reqs[0].bytes.data() + 32, 4);
    EXPECT_EQ(0u, count);
    // The reply carries an array of two addresses, while the caller's result holds them as a list,
    // so the conversion has to build one entry for each.
    ASSERT_EQ(2u, orv_net_addr_list_count(res.addrs));
    EXPECT_EQ(5u, res.state.unit_state);
    // The free also clears the pointer, so the result no longer refers to the list it gave back.
    orv_mc_unit_start_res_free(&res);
    EXPECT_EQ(nullptr, res.addrs);
}

/* The query's reply is copied into memory the result owns; the reply's
 * own block is gone once the call returns. */
TEST_F(mc_client, AQueryCopiesTheStatesIntoTheResult)
{
    start();
    // Static for the fill procedure, which captures nothing; the reply points at these records
    // rather than holding them.
    static orv_mgr_state_t states[2];
    states[0].mgr_id = 0x0200000000000001ull;
    states[1].mgr_id = 0x0200000000000002ull;
    orv_sim_mc_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        auto *r = static_cast<orv_mc_query_rpc_res_v1_t *>(outs[0]);
        r->active = {2, states};
        r->mc_start_time = {1234, 5};
        r->configdb_serial = {7, 8};
    };
    mc.script({a});
    orv_mc_query_args_t args = {MC};
    orv_mc_query_res_t res = {};
    ASSERT_EQ(ORV_OK, _orv_mc_query(__FILE__, __LINE__, 0, realm_name(), nullptr, 0, nullptr, &args, nullptr,
                                    nullptr, nullptr, &res));
    ASSERT_EQ(2u, res.active.size);
    // The second element is checked because a copy of only the first would otherwise go unnoticed.
    EXPECT_EQ(0x0200000000000002ull, res.active.data[1].mgr_id);
    EXPECT_EQ(0u, res.backup.size);
    EXPECT_EQ(1234u, (unsigned)res.mc_start_time.ts_sec);
    EXPECT_EQ(8u, res.configdb_serial.lo);
    // The states belong to the result, so the caller has to free them.
    orv_mc_query_res_free(&res);
}

/* The set on a binding of its own: twice 2029, removed twice 2028 with its
 * line; a stub core on a binding without it 2028 with the stub's line. */
TEST_F(mc_client, RegistrationOnABindingAndTheStubCoreWithoutIt)
{
    orv_rpc_binding_t *b = nullptr;
    orv_rpc_sys_t *sys = orv_rm_bindcache_platform_rpc_sys();
    // This binding is made directly, without the client's start, so its call table begins without
    // the controller's set.
    ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys, mc.port(), &b));
    orv_test_log_capture cap;
    orv_mc_unit_start_rpc_args_v1_t a = {};
    orv_mc_unit_start_rpc_res_v1_t r = {};
    // Called before the registration on purpose: the stub must look for the set first and answer
    // with a status and a log line, not go through an empty table entry.
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED,
              orv_mc_unit_start_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                                 nullptr, &a, &r, nullptr));
    EXPECT_TRUE(cap.syslog_has(
        "orv_rpc: orv_mc_unit_start_rpc_v1_stub_core: rpc opset orv_rpc_opset_mc not registered"));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_registration(sys, b));
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_mc_registration(sys, b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_deregistration(sys, b));
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_mc_deregistration(sys, b));
    EXPECT_TRUE(cap.syslog_has(
        "orv_rpc: orv_rpc_opset_mc_deregistration: rpc opset orv_rpc_opset_mc not registered"));

    /* A completion during the quick shutdown: 2032, with its line. */
    struct done_t {
        int calls = 0;
        orv_status_t status = -1;
        // Has the typed form that the stub's completion uses: binding, status, the two caller
        // arguments, then the result. The first argument leads back to this record.
        static void cb(orv_rpc_binding_t *, orv_status_t st, void *a1, void *, orv_mc_unit_start_rpc_res_v1_t *)
        {
            auto *d = static_cast<done_t *>(a1);
            d->calls++;
            d->status = st;
        }
    } done;
    orv_rpc_lock();
    orv_rpc_request_t *req = nullptr;
    ASSERT_EQ(ORV_OK, orv_rpc_rts_request_start(2, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_IN_CALLBACK, b, nullptr,
                                                nullptr, &req));
    // The request stores callbacks under one general type with three arguments, so the typed one
    // with five has to be cast on its way in.
    req->async_info.callback_func = (void (*)(void *, void *, orv_status_t))(void *)done_t::cb;
    req->async_info.callback_arg1 = &done;
    // The request was never sent, so its transport part is cleared to hold no leftover state when
    // the completion looks at it.
    memset(req->sys_specific, 0, sizeof(orv_rpc_native_request_t));
    // The flag is raised for this one completion and lowered straight after, since it is global
    // and the unbind below must not run under it.
    orv_rpc_shutdown_flag = ORV_TRUE;
    orv_mc_unit_start_rpc_v1_async_done(b, req);
    orv_rpc_shutdown_flag = ORV_FALSE;
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(ORV_RPC_E_QUICK_SHUTDOWN, done.status);
    EXPECT_TRUE(cap.syslog_has("orv_rpc: native async callback orv_mc_unit_start_rpc_v1 at power fail time"));
    orv_sim_rpc_unbind(b);
}

/* The manager runtime's names reach the same table; the native form
 * records the deregistration and refuses another transport with 1. */
TEST_F(mc_client, TheClientSetUnderItsOtherNames)
{
    orv_rpc_binding_t *b = nullptr;
    orv_rpc_sys_t *sys = orv_rm_bindcache_platform_rpc_sys();
    ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys, mc.port(), &b));
    orv_test_log_capture cap;
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_cl_registration(sys, b));
    // A second registration is refused even under the other name, which shows that both names fill
    // the same slot of the binding.
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_mc_registration(sys, b)) << "one table, both names";
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_mc_cl_registration(sys, b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_cl_deregistration(sys, b));
    EXPECT_EQ((orv_status_t)2028, orv_rpc_opset_mc_cl_deregistration(sys, b));

    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_cl_registration_native(sys, b));
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_mc_cl_registration_native(sys, b));
    // The set installed by the native form is removed under the plain name, so the slot is empty
    // again for the next step.
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_deregistration(sys, b));
    orv_uint32_t kept = sys->subsystem_id;
    // Makes the system look like another transport. The old value is kept, because this object
    // belongs to the platform's bind cache and is used beyond this test.
    sys->subsystem_id = 1;
    // Cleared first, so that a non-null entry afterwards must come from the refused call itself.
    b->deregistration[ORV_RPC_OPSET_MC] = nullptr;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_rpc_opset_mc_cl_registration_native(sys, b));
    sys->subsystem_id = kept;
    EXPECT_TRUE(b->deregistration[ORV_RPC_OPSET_MC] != nullptr) << "recorded before the transport is looked at";
    EXPECT_EQ(nullptr, b->call_table[ORV_RPC_OPSET_MC]) << "nothing installed";
    orv_sim_rpc_unbind(b);
}

/* The copy conversions keep the realm's memory sizing where the wire puts
 * it; the status form is a zero word, then the controller's status. */
TEST_F(mc_client, ConversionsCopyRequestsAndTakeTheStatus)
{
    start(); /* the profiles are filled at the start */
    orv_rm_realm_mem_sizing_info_t ms;
    auto *w = reinterpret_cast<orv_uint8_t *>(&ms);
    // The bytes run 1, 8, 15 and so on, wrapping at 256 (index 37 gives 260, stored as 4). No
    // value repeats within 256 bytes, so a block copied to the wrong place or cut short shows up.
    for (size_t i = 0; i < sizeof(ms); i++)
        w[i] = (orv_uint8_t)(i * 7 + 1);
    // The expected bytes come from the sizing's own codec, so the comparisons below are made on
    // the wire form and not on memory that may hold padding.
    const orv_test::bytes_t want = orv_test::encoded(&orv_rm_realm_mem_sizing_info_t_codec_desc, &ms);

    orv_mc_dataset_check_resize_args_t cr = {};
    cr.mc_id = MC;
    cr.mgr_id = 0x0400000000000077ull;
    cr.mem_sizing = ms;
    orv_mc_dataset_check_resize_rpc_args_v1_t cr_rpc;
    // Filled with a pattern so that a field the conversion leaves out does not pass as zero.
    memset(&cr_rpc, 0xee, sizeof(cr_rpc));
    ASSERT_EQ(ORV_OK, orv_mc_call_profile_dataset_check_resize_v1.args_to_rpc(&cr, &cr_rpc));
    orv_test::bytes_t got = orv_test::encoded(&orv_mc_dataset_check_resize_rpc_args_v1_t_codec_desc, &cr_rpc);
    ASSERT_EQ(1008u, got.size());
    // The sizing starts at byte 144 here and at byte 24 in the offline send below. What remains is
    // the same in both: 1008 - 144 and 888 - 24 are each 864 bytes.
    EXPECT_EQ(want, orv_test::bytes_t(got.begin() + 144, got.begin() + 144 + want.size()));
    EXPECT_EQ(0x0400000000000077ull, orv_test::le_at(got, 8, 8));

    orv_mc_dataset_offline_send_args_t os = {};
    os.mc_id = MC;
    os.peer_mc_id = 0x0b00000000000032ull;
    os.mgr_id = 0x0400000000000078ull;
    os.mem_sizing = ms;
    orv_mc_dataset_offline_send_rpc_args_v1_t os_rpc;
    memset(&os_rpc, 0xee, sizeof(os_rpc));
    ASSERT_EQ(ORV_OK, orv_mc_call_profile_dataset_offline_send_v1.args_to_rpc(&os, &os_rpc));
    got = orv_test::encoded(&orv_mc_dataset_offline_send_rpc_args_v1_t_codec_desc, &os_rpc);
    ASSERT_EQ(888u, got.size());
    // Three ids of 8 bytes come first, the controller, its peer and the unit, so the sizing begins
    // at 24 and the peer's id is found at 8.
    EXPECT_EQ(want, orv_test::bytes_t(got.begin() + 24, got.begin() + 24 + want.size()));
    EXPECT_EQ(0x0b00000000000032ull, orv_test::le_at(got, 8, 8));

    /* The status form on every status-only operation's profile. */
    const orv_gen_cli_call_profile_t *status_only[] = {
        &orv_mc_call_profile_backup_disable_v1,       &orv_mc_call_profile_backup_enable_v1,
        &orv_mc_call_profile_config_reload_v1,        &orv_mc_call_profile_dataset_check_resize_v1,
        &orv_mc_call_profile_dataset_create_v1,       &orv_mc_call_profile_dataset_delete_v1,
        &orv_mc_call_profile_dataset_offline_rcv_v1,  &orv_mc_call_profile_dataset_offline_send_v1,
        &orv_mc_call_profile_debug_data_write_v1,     &orv_mc_call_profile_system_stop_v1,
        &orv_mc_call_profile_unit_stop_v1,
    };
    for (const orv_gen_cli_call_profile_t *p : status_only) {
        SCOPED_TRACE(p->op_name);
        // On the wire the result is the status alone, 4 bytes. The caller's form puts a version
        // word before it, which makes 8.
        EXPECT_EQ(4, p->rpc_res_size);
        EXPECT_EQ(8, p->res_size);
        orv_mc_unit_stop_rpc_res_v1_t rpc_res = {6019};
        // The version starts as all ones, so the zero expected below must have been written by the
        // conversion.
        orv_mc_status_res_t res = {0xffffffffu, 0};
        ASSERT_EQ(ORV_OK, p->rpc_to_res(&rpc_res, &res));
        EXPECT_EQ(0u, res.vers);
        EXPECT_EQ((orv_status_t)6019, res.status);
        p->res_rpc_free(&rpc_res);
    }
}

/* With a callback the wrapper answers 55 and the result comes through it. */
TEST_F(mc_client, ACallWithACallbackCompletesThroughIt)
{
    start();
    static orv_mgr_id_t ids[3] = {1, 2, 3};
    orv_sim_mc_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        static_cast<orv_mc_dataset_enumerate_rpc_res_v1_t *>(outs[0])->mgr_ids = {3, ids};
    };
    mc.script({a});
    struct done_t {
        // Guards the fields below, since the callback may run on another thread while the test
        // waits.
        std::mutex m;
        std::condition_variable cv;
        int calls = 0;
        orv_status_t status = -1;
        orv_uint32_t n = 0;
        // The generic callback gets the result untyped and the two caller arguments; the first is
        // the address of done. The values are copied under the lock before the waiting test is
        // woken.
        static void cb(void *res, void *d1, void *)
        {
            auto *d = static_cast<done_t *>(d1);
            auto *r = static_cast<orv_mc_dataset_enumerate_res_t *>(res);
            std::lock_guard g(d->m);
            d->calls++;
            d->status = r->status;
            d->n = r->mgr_ids.size;
            d->cv.notify_all();
        }
    } done;
    orv_mc_dataset_enumerate_args_t args = {MC};
    // The completion writes into this result after the wrapper has returned, so it has to stay
    // alive until the callback has run.
    orv_mc_dataset_enumerate_res_t res = {};
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_mc_dataset_enumerate(__FILE__, __LINE__, 0, realm_name(), nullptr, 0, nullptr,
                                                           &args, &done, nullptr, done_t::cb, &res));
    {
        std::unique_lock g(done.m);
        // The condition is tested before sleeping, so a callback that ran before the wait began is
        // not missed. The 30 seconds only keep a lost completion from hanging the test.
        ASSERT_TRUE(done.cv.wait_for(g, std::chrono::seconds(30), [&] { return done.calls > 0; }));
    }
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(ORV_OK, done.status);
    EXPECT_EQ(3u, done.n);
    EXPECT_EQ(23, mc.requests().at(0).fn);
    // A result delivered through a callback is freed by the caller just as one from a direct call.
    orv_mc_dataset_enumerate_res_free(&res);
}

} // namespace orv_mc_client_test
