/* The management-agent client against the fake agent of sim/realm/magent:
 * registration, the call table, synchronous and asynchronous calls, the
 * request header, the agent's two-level outcomes, time-outs and the quick
 * shutdown. */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "mgmt/magent/orv_mgmt_magent_ops_rpc.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "common/orv_time.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "sim/realm/magent/orv_sim_magent.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "tests/support/orv_test_env.h"

namespace orv_mgmt_magent_client_test {

constexpr orv_mgr_id_t AGENT = 23ull << 56 | 1;
constexpr orv_uint16_t SET_MAGENT = 13;

orv_string_t text(const char *s) { return {(orv_rpc_arrdim_t)(strlen(s) + 1), (orv_uint8_t *)s}; }

/* One asynchronous completion as its callback saw it. */
struct completion {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
    bool had_result = false;
    bool lock_free = false;
    orv_uint32_t err = 0;

    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls > 0; });
    }
    void done(orv_status_t st, bool result, orv_uint32_t e)
    {
        bool free_here = !orv_rpc_lock_held_by_caller();
        std::lock_guard<std::mutex> g(m);
        calls++;
        status = st;
        had_result = result;
        err = e;
        lock_free = free_here;
        cv.notify_all();
    }
};

void set_value_done(orv_rpc_binding_t *, orv_status_t st, void *arg1, void *, orv_mgmt_magent_set_value_res_t *res)
{
    orv_uint32_t err = res != nullptr ? res->err : 0;
    if (res != nullptr)
        orv_mgmt_magent_set_value_res_t_free(res); /* the callback owns the result's block */
    ((completion *)arg1)->done(st, res != nullptr, err);
}

void unreg_done(orv_rpc_binding_t *, orv_status_t st, void *arg1, void *, orv_uint32_t *res)
{
    ((completion *)arg1)->done(st, res != nullptr, res != nullptr ? *res : 0);
}

/* A security hook that raises the quick-shutdown flag as a reply comes in. */
orv_status_t shut_down_on_reply(const orv_rpc_native_replhdr_otw_t *, orv_sec_authn_t *)
{
    orv_rpc_shutdown_flag = ORV_TRUE;
    return ORV_OK;
}

class MagentClient : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, agent.start());
        ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(agent.sys(), agent.port(), &b));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_magent_registration(agent.sys(), b));
    }
    void TearDown() override
    {
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        agent.stop();
    }

    orv_status_t set_value(orv_mgmt_magent_set_value_res_t *res, completion *c = nullptr,
                           const orv_timespec_t *timeout = nullptr, orv_rpc_sequence_number_t *seq = nullptr)
    {
        orv_mgmt_magent_set_value_args_t a = {};
        a.name = text("prov.value");
        a.value.type = ORV_MGMT_VALUE_TYPE_UINT32;
        a.value.value.uint32 = 42;
        a.mgr_id = AGENT;
        return orv_mgmt_magent_set_value_stub_core(b, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                   c != nullptr ? set_value_done : nullptr, c, nullptr, &a, res, seq);
    }

    orv_sim_magent_t agent;
    orv_rpc_binding_t *b = nullptr;
};

TEST(MagentTable, PairsInDeclarationOrderWithSeventeenAfterEight)
{
    const void *want[] = {
        (void *)orv_mgmt_magent_reg_provider_clnative,           (void *)orv_mgmt_magent_reg_provider_sync_clnative,
        (void *)orv_mgmt_magent_unreg_provider_clnative,         (void *)orv_mgmt_magent_unreg_provider_sync_clnative,
        (void *)orv_mgmt_magent_notify_clnative,                 (void *)orv_mgmt_magent_notify_sync_clnative,
        (void *)orv_mgmt_magent_get_provider_list_clnative,      (void *)orv_mgmt_magent_get_provider_list_sync_clnative,
        (void *)orv_mgmt_magent_get_value_list_clnative,         (void *)orv_mgmt_magent_get_value_list_sync_clnative,
        (void *)orv_mgmt_magent_register_event_clnative,         (void *)orv_mgmt_magent_register_event_sync_clnative,
        (void *)orv_mgmt_magent_unregister_event_clnative,       (void *)orv_mgmt_magent_unregister_event_sync_clnative,
        (void *)orv_mgmt_magent_register_event_by_group_v1_clnative,
        (void *)orv_mgmt_magent_register_event_by_group_v1_sync_clnative,
        (void *)orv_mgmt_magent_register_event_by_group_v2_clnative,
        (void *)orv_mgmt_magent_register_event_by_group_v2_sync_clnative,
        (void *)orv_mgmt_magent_unregister_event_by_group_clnative,
        (void *)orv_mgmt_magent_unregister_event_by_group_sync_clnative,
        (void *)orv_mgmt_magent_track_value_clnative,            (void *)orv_mgmt_magent_track_value_sync_clnative,
        (void *)orv_mgmt_magent_untrack_value_clnative,          (void *)orv_mgmt_magent_untrack_value_sync_clnative,
        (void *)orv_mgmt_magent_get_tracked_value_clnative,      (void *)orv_mgmt_magent_get_tracked_value_sync_clnative,
        (void *)orv_mgmt_magent_get_tracked_values_clnative,     (void *)orv_mgmt_magent_get_tracked_values_sync_clnative,
        (void *)orv_mgmt_magent_set_value_clnative,              (void *)orv_mgmt_magent_set_value_sync_clnative,
    };
    auto *entries = (void *const *)&orv_rpc_opset_magent_tables::native_call_table;
    for (size_t i = 0; i < 30; i++)
        EXPECT_EQ(want[i], entries[i]) << i;
    EXPECT_EQ(0, orv_rpc_opset_magent_tables::native_call_table.dummy);
    EXPECT_EQ(30 * sizeof(void *), offsetof(orv_rpc_opset_magent_call_table_t, dummy));
    EXPECT_EQ(17, orv_mgmt_magent_register_event_by_group_v2_op.fn);
    EXPECT_STREQ("orv_mgmt_magent_set_value", orv_mgmt_magent_set_value_op.call_name);
}

TEST(MagentRegistration, OnceOnTheNativeSystemAndOnceOff)
{
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    auto *binding = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
    orv_rpc_sys_t native{}, other{};
    other.subsystem_id = 1;
    EXPECT_EQ(1, orv_rpc_opset_magent_registration(&other, binding));
    EXPECT_EQ(nullptr, binding->call_table[SET_MAGENT]);
    EXPECT_EQ(orv_rpc_opset_magent_deregistration_locked, binding->deregistration[SET_MAGENT]);
    EXPECT_EQ(ORV_OK, orv_rpc_opset_magent_registration(&native, binding));
    EXPECT_EQ(&orv_rpc_opset_magent_tables::native_call_table, binding->call_table[SET_MAGENT]);
    EXPECT_EQ(2029, orv_rpc_opset_magent_registration(&native, binding));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_magent_deregistration(&native, binding));
    std::string log = orv_test_logged([&] { EXPECT_EQ(2028, orv_rpc_opset_magent_deregistration(&native, binding)); });
    EXPECT_NE(std::string::npos,
              log.find("orv_rpc: orv_rpc_opset_magent_deregistration: rpc opset orv_rpc_opset_magent not "
                       "registered\n"))
        << log;
    free(binding);
    orv_rpc_shutdown();
}

TEST_F(MagentClient, AStubOnAnUnregisteredBindingSendsNothing)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_magent_deregistration(agent.sys(), b));
    orv_mgmt_magent_set_value_res_t res = {};
    std::string log = orv_test_logged([&] { EXPECT_EQ(2028, set_value(&res)); });
    EXPECT_NE(std::string::npos,
              log.find("orv_rpc: orv_mgmt_magent_set_value_stub_core: rpc opset orv_rpc_opset_magent not "
                       "registered\n"))
        << log;
    EXPECT_TRUE(agent.requests().empty());
    /* Registered again (and a second time refused), the binding works. */
    ASSERT_EQ(ORV_OK, orv_rpc_opset_magent_registration(agent.sys(), b));
    EXPECT_EQ(2029, orv_rpc_opset_magent_registration(agent.sys(), b));
    EXPECT_EQ(ORV_OK, set_value(&res));
    orv_mgmt_magent_set_value_res_t_free(&res);
}

TEST_F(MagentClient, ASynchronousSetValueFillsOneBlockAndTheHeaderSaysSevenAndOne)
{
    orv_sim_magent_answer_t a;
    a.message = "set to 42";
    a.data = {1, 2, 3};
    a.err = 10664;
    agent.script({a});
    orv_mgmt_magent_set_value_res_t res = {};
    orv_rpc_sequence_number_t seq = 0;
    ASSERT_EQ(ORV_OK, set_value(&res, nullptr, nullptr, &seq));
    /* The call succeeded; the agent's own status is in the result. */
    EXPECT_EQ(10664u, res.err);
    ASSERT_EQ(10u, res.message.size);
    EXPECT_STREQ("set to 42", (const char *)res.message.data);
    ASSERT_EQ(3u, res.data.size);
    EXPECT_EQ(res.message.data + 10, res.data.data); /* one block, message first */
    EXPECT_EQ(3, res.data.data[2]);
    orv_mgmt_magent_set_value_res_t_free(&res);

    auto got = agent.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(14, got[0].fn);
    EXPECT_EQ(SET_MAGENT, got[0].opset);
    EXPECT_EQ(7u, got[0].client_version);
    EXPECT_EQ(1, got[0].rpc_version);
    EXPECT_EQ(seq, got[0].seq);
    /* name "prov.value" (11 bytes with its NUL), the UINT32 value, mgr_id. */
    ASSERT_EQ(4u + 12 + 8 + 8, got[0].bytes.size());
    orv_uint64_t id;
    memcpy(&id, got[0].bytes.data() + 24, 8);
    EXPECT_EQ(AGENT, id);
}

TEST_F(MagentClient, ParameterListsAndBareResults)
{
    orv_sim_magent_answer_t a;
    a.err = 10651;
    agent.script({a});
    orv_uint8_t blob[] = {7, 7};
    orv_mgmt_generic_t data = {2, blob};
    orv_timespec_t when = {100, 5};
    orv_mgmt_value_t v = {};
    v.type = ORV_MGMT_VALUE_TYPE_UINT16;
    v.value.uint16 = 9;
    orv_string_t name = text("pv");
    orv_uint32_t status = 0;
    ASSERT_EQ(ORV_OK, orv_mgmt_magent_notify_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                       nullptr, nullptr, &name, 3, &data, &when, &v, 0x1234, &status,
                                                       nullptr));
    EXPECT_EQ(10651u, status);
    auto got = agent.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(3, got[0].fn);
    /* name (8), event id (4), data (8), time (8), value (8), port in 4. */
    const auto &w = got[0].bytes;
    ASSERT_EQ(8u + 4 + 8 + 8 + 8 + 4, w.size());
    orv_uint32_t port_slot;
    memcpy(&port_slot, w.data() + 36, 4);
    EXPECT_EQ(0x1234u, port_slot); /* 34 12 00 00 */

    orv_mgmt_value_info_t infos[1] = {{text("pv"), ORV_MGMT_VALUE_TYPE_UINT32, ORV_MGMT_VALUE_ATTR_READ}};
    orv_mgmt_value_info_array_t values = {1, infos};
    orv_net_addr_t addr = orv_sim_loopback(4242);
    ASSERT_EQ(ORV_OK, orv_mgmt_magent_reg_provider_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                             nullptr, nullptr, nullptr, &name, &values, &addr,
                                                             &status, nullptr));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1, agent.requests().back().fn);
}

TEST_F(MagentClient, ListsArriveInTheCallersResult)
{
    orv_sim_magent_answer_t a;
    a.providers = {"alpha", "be"};
    agent.script({a});
    orv_mgmt_magent_get_provider_list_args_t args = {AGENT};
    orv_mgmt_magent_get_provider_list_res_t res = {};
    ASSERT_EQ(ORV_OK, orv_mgmt_magent_get_provider_list_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                                  nullptr, nullptr, nullptr, &args, &res, nullptr));
    ASSERT_EQ(2u, res.providers.size);
    EXPECT_STREQ("alpha", (const char *)res.providers.data[0].data);
    EXPECT_STREQ("be", (const char *)res.providers.data[1].data);
    orv_mgmt_magent_get_provider_list_res_t_free(&res);
    EXPECT_EQ(8u, agent.requests()[0].bytes.size());
}

TEST_F(MagentClient, TheAgentsReplyStatusIsTheCallsStatus)
{
    orv_sim_magent_answer_t a;
    a.reply_status = 2302;
    agent.script({a});
    orv_mgmt_magent_set_value_res_t res = {};
    EXPECT_EQ(2302, set_value(&res));
}

TEST_F(MagentClient, AnAsynchronousCallCompletesOnceWithTheLockFree)
{
    orv_sim_magent_answer_t a;
    a.err = 5;
    agent.script({a});
    completion c;
    orv_mgmt_magent_set_value_res_t untouched = {};
    untouched.err = 99;
    ASSERT_EQ(ORV_E_IN_PROGRESS, set_value(&untouched, &c));
    c.wait();
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(ORV_OK, c.status);
    EXPECT_TRUE(c.had_result);
    EXPECT_EQ(5u, c.err);
    EXPECT_TRUE(c.lock_free);
    EXPECT_EQ(99u, untouched.err); /* an asynchronous call leaves the caller's record alone */
}

TEST_F(MagentClient, AnUnansweredAsynchronousCallTimesOutWithANullResult)
{
    orv_sim_magent_answer_t silent;
    silent.how = orv_sim_magent_answer_t::SILENT;
    agent.script({silent});
    completion c;
    orv_timespec_t deadline;
    orv_sys_gettime(&deadline);
    deadline.ts_sec += 1;
    orv_bool_t verbose = orv_rpc_timed_out_normal_verbosity;
    orv_rpc_timed_out_normal_verbosity = ORV_TRUE;
    orv_rpc_sequence_number_t seq = 0;
    std::string log = orv_test_logged([&] {
        orv_mgmt_magent_set_value_res_t res = {};
        ASSERT_EQ(ORV_E_IN_PROGRESS, set_value(&res, &c, &deadline, &seq));
        c.wait();
    });
    orv_rpc_timed_out_normal_verbosity = verbose;
    /* The request was named when it was set up, though no reply ever came. */
    ASSERT_EQ(1u, agent.requests().size());
    EXPECT_NE(0u, seq);
    EXPECT_EQ(seq, agent.requests()[0].seq);
    EXPECT_EQ(2025, c.status);
    EXPECT_FALSE(c.had_result);
    EXPECT_NE(std::string::npos, log.find("request timed out")) << log;
}

TEST_F(MagentClient, ADroppedConnectionFailsTheCall)
{
    orv_sim_magent_answer_t drop;
    drop.how = orv_sim_magent_answer_t::DROP_CONNECTION;
    agent.script({drop});
    orv_string_t name = text("p");
    orv_uint32_t status = 77;
    orv_status_t rc = orv_mgmt_magent_unreg_provider_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                               nullptr, nullptr, nullptr, &name, &status, nullptr);
    EXPECT_NE(ORV_OK, rc);
    EXPECT_EQ(77u, status);
}

TEST_F(MagentClient, AQuickShutdownAtCompletionGives2032WithoutDecoding)
{
    completion c;
    orv_rpc_sec_hooks_t h{};
    h.orv_sec_unmarshal_rpc_replhdr = shut_down_on_reply;
    orv_rpc_sec_hooks_register(&h);
    orv_string_t name = text("p");
    orv_uint32_t status = 0;
    orv_status_t rc = orv_mgmt_magent_unreg_provider_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                               unreg_done, &c, nullptr, &name, &status, nullptr);
    if (rc == ORV_E_IN_PROGRESS)
        c.wait(); /* the hook stays until the reply has come */
    agent.wait_served(agent.requests().size()); /* and its sender is done with it */
    orv_rpc_sec_hooks_register(nullptr);
    ASSERT_EQ(ORV_E_IN_PROGRESS, rc);
    orv_rpc_shutdown_flag = ORV_FALSE;
    EXPECT_EQ(2032, c.status);
    EXPECT_FALSE(c.had_result);
}

} // namespace orv_mgmt_magent_client_test
