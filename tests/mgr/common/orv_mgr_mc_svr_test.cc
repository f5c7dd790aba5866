/* The manager-controller service on a running controller: the set's
 * registration and slots, the argument checks of its stubs, and the
 * request template (module check, binding to the addressed unit or the
 * controller, queued starts, status mapping, command serials). */
#include <atomic>
#include <thread>

#include "mgr/common/orv_mgr_rpc.h"
#include "tests/mgr/common/orv_mgr_mc_svr_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test_mgr::MC_ID;

// Most tests here call a procedure through its client stub and read two separate results: the
// status the call itself returns, and the status carried in the reply. Replies made by marked()
// start with status 79, so a 79 that survives means nothing was written back. The count of
// requests in flight shows whether a call left a request record behind. Where a unit has to stay
// in creation, the create hook is told to answer "in progress" and the test finishes the creation
// by hand.
class MgrMcSvr : public orv_test_mgr::mc_service {
protected:
    /* The controller's own server binding. */
    static orv_rpc_binding_t *controller_binding()
    {
        // Null while no binding set is listed. The tests use the result without releasing it.
        orv_mgr_rpc_svr_binding_t *set = orv_mgr_rpc_svr_binding_list();
        return set != nullptr ? set->bindings[0] : nullptr;
    }
};

TEST_F(MgrMcSvr, RegistrationIsOncePerBindingAndSharesTheTables)
{
    orv_rpc_binding_t *mine = controller_binding();
    ASSERT_NE(mine, nullptr);
    /* The manager RPC layer registered it: again is 2029, tables untouched. */
    const void *table = mine->call_table[16];
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_mc_svr_registration(sys, mine));
    EXPECT_EQ(table, mine->call_table[16]);
    // The set has 38 slots, 0 to 37. Slot 36 has a handler and so a nonzero size; slot 0 is one of
    // the empty ones and has size 0.
    EXPECT_EQ(38u, mine->opset_size_table[16]);
    EXPECT_EQ(4140u, mine->max_sizes[16][36]);
    EXPECT_EQ(0u, mine->max_sizes[16][0]);

    orv_net_addr_list_t *lo = nullptr;
    ASSERT_EQ(ORV_OK, orv_test_mgr::loopback_addr(&lo));
    orv_rpc_address_t addr = {0, lo};
    orv_rpc_binding_t *second = nullptr;
    ASSERT_EQ(ORV_OK, orv_rpc_svr_bind(sys, &addr, &second));
    orv_net_addr_list_free(lo);
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_svr_registration(sys, second));
    EXPECT_EQ(table, second->call_table[16]);
    // This compares addresses, not contents: both bindings must point at the very same size table.
    EXPECT_EQ(mine->max_sizes[16], second->max_sizes[16]);
    EXPECT_EQ(ORV_OK, orv_rpc_opset_mc_svr_deregistration(sys, second));
    EXPECT_EQ((orv_status_t)2028, orv_rpc_opset_mc_svr_deregistration(sys, second));
    EXPECT_EQ(38u, second->opset_size_table[16]); /* the count stays */
    // Released last, because the binding's slot count is still read after the set has been
    // deregistered.
    orv_rpc_binding_release(second);
}

TEST_F(MgrMcSvr, ACallOnABindingWithoutTheSetIs2028)
{
    orv_rpc_binding_t *mine = controller_binding();
    // This takes the set off the binding that the test's own calls arrive on, so it has to be
    // registered again below before a call can succeed.
    ASSERT_EQ(ORV_OK, orv_rpc_opset_mc_svr_deregistration(sys, mine));
    orv_mc_query_rpc_args_v1_t a = {MC_ID};
    orv_mc_query_rpc_res_v1_t r = {};
    // Here the call itself fails, unlike an operation's failure, which arrives in r.status of a
    // call that returned ORV_OK.
    EXPECT_EQ((orv_status_t)2028, call(orv_mc_query_rpc_v1_stub_core, a, &r));
    ASSERT_EQ(ORV_OK, orv_rpc_opset_mc_svr_registration(sys, mine));
    ASSERT_EQ(ORV_OK, call(orv_mc_query_rpc_v1_stub_core, a, &r));
    EXPECT_EQ(ORV_OK, r.status);
    orv_mc_query_rpc_res_v1_t_free(&r);
}

TEST_F(MgrMcSvr, EmptySlotsAreAnsweredByTheRuntime)
{
    orv_mc_system_stop_rpc_args_v1_t a = {MC_ID};
    // All six numbers are below the slot count of 38, so they are refused for having no handler
    // and not for being out of range.
    for (orv_uint16_t fn : {0, 1, 3, 15, 20, 27}) {
        // A fresh marked reply for each number, so that the check for 79 can't be met by a value
        // left from the round before.
        auto r = marked<orv_mc_system_stop_rpc_res_v1_t>();
        EXPECT_EQ((orv_status_t)2036, raw_call(orv_mc_system_stop_rpc_v1_op, fn,
                                               &orv_mc_system_stop_rpc_args_v1_t_codec_desc, &a, 0, &r))
            << fn;
        EXPECT_EQ(79, r.status) << fn;
    }
    EXPECT_EQ(0u, orv_mgr_mc_requests_in_flight());
}

TEST_F(MgrMcSvr, AShortFixedPayloadClosesTheConnectionAndALongerOneIsAccepted)
{
    /* 20 bytes, short of its 24 (the transport pads a request to 8
     * bytes, so 20 is the nearest payload to 23 that a client sends). */
    orv_mc_dataset_delete_rpc_args_v1_t shorter = {MC_ID, 0x0200000000000042ull, 0};
    auto r = marked<orv_mc_backup_disable_rpc_res_v1_t>();
    // Only failure is required, since the caller just sees its connection go away.
    EXPECT_NE(ORV_OK, raw_call(orv_mc_backup_disable_rpc_v1_op, 6, &orv_mc_dataset_delete_rpc_args_v1_t_codec_desc,
                               &shorter, 0, &r));
    EXPECT_EQ(79, r.status); /* no reply */
    EXPECT_EQ(0u, orv_mgr_mc_requests_in_flight());
    /* 30 bytes on a new binding: the 24 of the record, 6 ignored. */
    rebind();
    orv_mc_backup_disable_rpc_args_v1_t longer = {MC_ID, 0x0200000000000042ull, {0, 0}};
    ASSERT_EQ(ORV_OK, raw_call(orv_mc_backup_disable_rpc_v1_op, 6, &orv_mc_backup_disable_rpc_args_v1_t_codec_desc,
                               &longer, 30, &r));
    EXPECT_EQ(ORV_E_MC_NOT_LOCAL, r.status); /* not hosted here: 6003, mapped */
}

TEST_F(MgrMcSvr, ACallBeforeTheModuleRunsIs2WithNoRequestTaken)
{
    __atomic_store_n(&orv_mgr_unit_is_initted, ORV_FALSE, __ATOMIC_RELEASE);
    orv_mc_query_rpc_args_v1_t a = {MC_ID};
    auto r = marked<orv_mc_query_rpc_res_v1_t>();
    orv_status_t rc = call(orv_mc_query_rpc_v1_stub_core, a, &r);
    // Restored before the first ASSERT, which leaves the test when it fails and would otherwise
    // let the teardown run with the flag still false.
    __atomic_store_n(&orv_mgr_unit_is_initted, ORV_TRUE, __ATOMIC_RELEASE);
    // The refusal is an ordinary reply: the call succeeds and the reason is in r.status.
    ASSERT_EQ(ORV_OK, rc);
    EXPECT_EQ(ORV_E_NOT_INITTED, r.status);
    EXPECT_EQ(0u, r.active.size); /* the empty arrays of a reply sent early */
    EXPECT_EQ(0u, r.backup.size);
    EXPECT_EQ(0u, orv_mgr_mc_requests_in_flight());
    orv_mc_query_rpc_res_v1_t_free(&r);
}

TEST_F(MgrMcSvr, TheStartBindsToTheControllerOrToTheAddressedUnit)
{
    register_type(4);
    ASSERT_EQ(ORV_OK, create(id_of(4, 1), 1));
    /* unit_stop runs on the controller: another type's id fails the start. */
    EXPECT_EQ((orv_status_t)6034, unit_stop(id_of(4, 1), 0, 0, id_of(4, 1)));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(id_of(4, 1))));
    /* query runs on the unit its id names; its controller answers. */
    orv_mc_query_rpc_args_v1_t a = {id_of(4, 1)};
    orv_mc_query_rpc_res_v1_t r = {};
    ASSERT_EQ(ORV_OK, call(orv_mc_query_rpc_v1_stub_core, a, &r));
    EXPECT_EQ(ORV_OK, r.status);
    // An ASSERT, because the next lines index both entries: the controller comes first, then the
    // unit.
    ASSERT_EQ(2u, r.active.size);
    EXPECT_EQ(MC_ID, r.active.data[0].mgr_id);
    EXPECT_EQ(id_of(4, 1), r.active.data[1].mgr_id);
    orv_mc_query_rpc_res_v1_t_free(&r);
    // Polled, since the counter need not be up to date at the moment the caller has its reply.
    EXPECT_TRUE(
        eventually([] { return under_dataset_lock([] { return orv_mgr_mc_op_stats.query.successful == 1; }); }));
}

TEST_F(MgrMcSvr, ACallToAUnitInCreationIsAnsweredAfterItsQueuedStart)
{
    register_type(2);
    // With this answer the unit stays in creation, and on the pending list, until
    // orv_mgr_create_done is called for it.
    orv_test_mgr::knobs.create_answer = ORV_E_IN_PROGRESS;
    orv_mgr_unit_result_t cres = {};
    std::atomic<bool> created{false};
    ASSERT_EQ(ORV_E_IN_PROGRESS,
              orv_mgr_unit_may_create_mgr(id_of(2, 5), 0, nullptr, nullptr, 1, 0, 0, nullptr, &created, 0,
                                          [](orv_mgr_unit_result_t *, void *d, orv_uint64_t) {
                                              *static_cast<std::atomic<bool> *>(d) = true;
                                          },
                                          &cres));
    std::atomic<bool> answered{false};
    auto r = marked<orv_mc_unit_query_rpc_res_v1_t>();
    std::thread caller([&] {
        orv_mc_unit_query_rpc_args_v1_t a = {id_of(2, 5)};
        EXPECT_EQ(ORV_OK, call(orv_mc_unit_query_rpc_v1_stub_core, a, &r));
        answered = true;
    });
    // Gives the request time to arrive and be queued. A slow machine can only make the check below
    // weaker, not make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered);
    orv_mgr_unit_t *u = nullptr;
    {
        // The lock covers just the reading of the pending list and is dropped before the creation
        // is completed.
        std::lock_guard<std::mutex> g(orv_test_mgr::knobs.m);
        ASSERT_EQ(1u, orv_test_mgr::knobs.pending.size());
        u = orv_test_mgr::knobs.pending[0];
    }
    orv_mgr_create_done(u, ORV_OK);
    // The reply is written on the caller's thread, so r may be read only after the join.
    caller.join();
    EXPECT_EQ(ORV_OK, r.status);
    EXPECT_EQ(id_of(2, 5), r.state.mgr_id);
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, r.state.unit_state);
    orv_mc_unit_query_rpc_res_v1_t_free(&r);
    // The completion callback may come later than the reply; cres is looked at only once it has
    // run.
    EXPECT_TRUE(eventually([&] { return created.load(); }));
    if (cres.mgr_unit != nullptr)
        orv_mgr_unit_release(cres.mgr_unit);
}

TEST_F(MgrMcSvr, AReplyAfterTheBindingWentInactiveIsNotSent)
{
    register_type(2);
    orv_test_mgr::knobs.create_answer = ORV_E_IN_PROGRESS;
    orv_mgr_unit_result_t cres = {};
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_mgr_unit_may_create_mgr(id_of(2, 5), 0, nullptr, nullptr, 1, 0, 0, nullptr,
                                                             nullptr, 0, [](orv_mgr_unit_result_t *, void *,
                                                                            orv_uint64_t) {},
                                                             &cres));
    // No reply will come, so this bounds how long the caller thread blocks before it gets its
    // timeout.
    call_secs = 2;
    orv_status_t rc = 0;
    auto r = marked<orv_mc_unit_query_rpc_res_v1_t>();
    std::thread caller([&] {
        orv_mc_unit_query_rpc_args_v1_t a = {id_of(2, 5)};
        rc = call(orv_mc_unit_query_rpc_v1_stub_core, a, &r);
    });
    // The request must have been taken before the binding is deactivated; otherwise the test would
    // not reach the case of a reply that finds its binding inactive.
    ASSERT_TRUE(eventually([] { return orv_mgr_mc_requests_in_flight() == 1; }));
    ASSERT_EQ(ORV_OK, orv_rpc_svr_deactivate(controller_binding()));
    orv_mgr_unit_t *u = nullptr;
    {
        std::lock_guard<std::mutex> g(orv_test_mgr::knobs.m);
        ASSERT_EQ(1u, orv_test_mgr::knobs.pending.size());
        u = orv_test_mgr::knobs.pending[0];
    }
    orv_mgr_create_done(u, ORV_OK); /* the queued start runs and answers */
    caller.join();
    EXPECT_EQ(ORV_RPC_E_TIMEOUT, rc); /* nothing came back */
    EXPECT_EQ(79, r.status);
    EXPECT_TRUE(eventually([] { return orv_mgr_mc_requests_in_flight() == 0; })); /* and its records went */
    if (cres.mgr_unit != nullptr)
        orv_mgr_unit_release(cres.mgr_unit);
}

TEST_F(MgrMcSvr, OutcomesAreMappedIntoTheReply)
{
    /* 6003 from the operation reaches the caller as 8608, 8801 as 8604. */
    EXPECT_EQ(ORV_E_MC_NOT_LOCAL, unit_stop(id_of(2, 77)));
    register_type(2);
    // The create hook now fails with 8801, which the start has to report in its mapped form.
    orv_test_mgr::knobs.create_answer = 8801;
    EXPECT_EQ(ORV_E_MC_INTERNAL, unit_start(id_of(2, 8), 3));
}

TEST_F(MgrMcSvr, OnlyASuccessfulCommandRaisesTheCommandSerial)
{
    register_type(2);
    for (orv_uint64_t n : {1, 2})
        ASSERT_EQ(ORV_OK, create(id_of(2, n), 1));
    ASSERT_EQ(ORV_OK, unit_stop(id_of(2, 1), 5, 9));
    // This stop succeeds with the older serial 5/7, and the recorded serial must stay at 5/9: it
    // only moves up.
    ASSERT_EQ(ORV_OK, unit_stop(id_of(2, 2), 5, 7));
    orv_uint32_t hi = 0, lo = 0;
    orv_mgr_unit_get_last_cmd_serial(&hi, &lo);
    EXPECT_EQ(5u, hi);
    EXPECT_EQ(9u, lo);
    // Serial 6/0 is above 5/9 and would have been recorded had the stop succeeded; unit 3 does not
    // exist.
    EXPECT_EQ(ORV_E_MC_NOT_LOCAL, unit_stop(id_of(2, 3), 6, 0)); /* a failure touches nothing */
    orv_mgr_unit_get_last_cmd_serial(&hi, &lo);
    EXPECT_EQ(5u, hi);
    EXPECT_EQ(9u, lo);
}

} // namespace
