/*
 * Runs the RPC start and stop, its settings and the null RPC layer in one process against the real
 * global state. Because starts are counted and the parameters are process-wide, each test pairs
 * its successful starts with shutdowns and puts back the transport records or parameters it
 * changed. The settings tests follow options from defaults or the environment into an option
 * block, through orv_getopt_rpc_apply_auto into orv_rpc_global_params, and then across a start.
 * Order matters there: options count only when applied before orv_rpc_init, and a start without
 * applied options overwrites the globals with defaults.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "common/orv_error.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "tests/support/orv_test_env.h"

namespace {

/* Restores the process-wide settings a test changes. */
struct params_guard {
    // The three values are copied when the guard is constructed, so it has to be declared before
    // the first change a test makes.
    orv_rpc_params_t params = orv_rpc_global_params;
    orv_bool_t enabled = orv_rpc_timeouts_enabled;
    orv_bool_t applied = orv_rpc_apply_auto_was_called;
    // A failed ASSERT returns from the test body, and the destructor still restores the settings
    // on that path.
    ~params_guard()
    {
        orv_rpc_global_params = params;
        orv_rpc_timeouts_enabled = enabled;
        orv_rpc_apply_auto_was_called = applied;
    }
};

TEST(RpcStart, StartAndStopAreCounted)
{
    // Earlier tests in the process may already have started the native module, so only the
    // difference from this baseline is meaningful: two starts must add one real init.
    orv_uint32_t real_inits = orv_rpc_native_real_init_count();
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    EXPECT_EQ(real_inits + 1, orv_rpc_native_real_init_count());
    EXPECT_TRUE(orv_rpc_native_check_initted());
    EXPECT_NE(nullptr, orv_rpc_timeout_timer_wheel);
    EXPECT_NE(nullptr, orv_rpc_system_state.request_freelist);
    EXPECT_EQ(orv_rpc_check_version_mismatch_fn, orv_rpc_check_version_mismatch);
    // The count drops from 2 to 1 here, so both layers must stay up; only the second shutdown
    // tears them down and clears the timer wheel.
    orv_rpc_shutdown();
    EXPECT_TRUE(orv_rpc_check_initted());
    EXPECT_TRUE(orv_rpc_native_check_initted());
    orv_rpc_shutdown();
    EXPECT_FALSE(orv_rpc_check_initted());
    EXPECT_FALSE(orv_rpc_native_check_initted());
    EXPECT_EQ(nullptr, orv_rpc_timeout_timer_wheel);
}

TEST(RpcStart, AFailureAtAnyStepUnwindsCompletely)
{
    /* Fail the n-th allocation of the start, for every n until the start
     * succeeds; leak checking proves each unwinding. */
    bool started = false;
    // The bound of 2000 ends the loop if no start ever succeeds, and the check of started after it
    // then fails the test. The loop normally stops at the first n larger than the number of
    // allocations a start makes.
    for (unsigned n = 1; n < 2000 && !started; n++) {
        orv_status_t rc;
        {
            // The failure is armed only inside this block, so the shutdown and the checks below
            // run with normal allocation.
            orv_test_mem_fail_at fail(n);
            orv_test_logged([&] { rc = orv_rpc_init(); });
        }
        if (rc == ORV_OK) {
            started = true;
            orv_rpc_shutdown();
        } else {
            ASSERT_FALSE(orv_rpc_check_initted()) << n;
            ASSERT_FALSE(orv_rpc_native_check_initted()) << n;
            ASSERT_EQ(nullptr, orv_rpc_system_state.request_freelist) << n;
        }
    }
    EXPECT_TRUE(started);
    // A plain start after all the failed ones shows that none of them left a count or half-built
    // state behind.
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    orv_rpc_shutdown();
}

TEST(RpcStart, TransportsFailingToStartAreUnwound)
{
    // The whole record is saved by value, since the table is shared by every test in the process.
    auto saved = orv_rpc_transports[0];
    orv_rpc_transports[0].module_init = [] { return (orv_status_t)ORV_E_SYSTEM; };
    // The transport's own error code must come back from the start unchanged.
    EXPECT_EQ(ORV_E_SYSTEM, orv_rpc_init());
    EXPECT_FALSE(orv_rpc_check_initted());
    orv_rpc_transports[0] = saved;
}

// The transport record holds a plain function pointer, which cannot carry state, so the fake
// counts its calls in a global.
orv_uint32_t init_subsys_calls;
orv_status_t fake_init_subsys(orv_rpc_sys_t *)
{
    init_subsys_calls++;
    return ORV_OK;
}

TEST(RpcStart, TransportRecordsAreSharedAndCounted)
{
    orv_rpc_sys_t *sys = nullptr;
    // Before any start the request is refused, whatever the transport.
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_rpc_init_subsys(0, nullptr, &sys));
    auto saved = orv_rpc_transports[0];
    orv_rpc_transports[0].init_subsys = fake_init_subsys;
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    // Cleared after the start so that only the two requests below are counted.
    init_subsys_calls = 0;
    orv_rpc_sys_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(0, nullptr, &a));
    ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(0, nullptr, &b));
    // The second request for the same transport finds the first one's record: the count goes to 2
    // and the transport's own init_subsys runs once, not twice.
    EXPECT_EQ(a, b);
    EXPECT_EQ(2u, a->ref_count);
    EXPECT_EQ(1u, init_subsys_calls);
    EXPECT_STREQ("Native", a->subsystem_name);

    // The count of 1 makes this record look live, so the refusal has to come from its not being
    // one of the records handed out.
    orv_rpc_sys_t stranger = {};
    stranger.ref_count = 1;
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_shutdown_subsys(&stranger));
    EXPECT_EQ(ORV_OK, orv_rpc_shutdown_subsys(a));
    // The same pointer is released twice because a and b are one record with two references. After
    // this release only the list head is examined, not the record.
    EXPECT_EQ(ORV_OK, orv_rpc_shutdown_subsys(a));
    EXPECT_EQ(nullptr, orv_rpc_system_state.active_sys_list);
    orv_rpc_shutdown();
    orv_rpc_transports[0] = saved;
}

TEST(RpcStart, BindingIdsAreConsecutiveAndUniqueIdsNeverRepeat)
{
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    orv_rpc_sys_t sys = {};
    orv_rpc_binding_t *b[3];
    for (auto &x : b)
        ASSERT_EQ(ORV_OK, orv_rpc_base_bind(&sys, nullptr, &x));
    for (int i = 1; i < 3; i++) {
        // id_num must step by exactly one, while unique_id only has to grow.
        EXPECT_EQ(b[i - 1]->id_num + 1, b[i]->id_num);
        EXPECT_GT(b[i]->unique_id, b[i - 1]->unique_id);
    }
    EXPECT_TRUE(b[0]->client_timeouts);
    EXPECT_EQ(127u, b[0]->request_hash->numchains);
    // The bindings are released while RPC is still started, before the shutdown below.
    for (auto *x : b)
        orv_rpc_release_binding_resources(x);
    orv_rpc_shutdown();
}

TEST(RpcStart, SwitchChecksAndDefaults)
{
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    orv_rpc_sys_t sys = {};
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_rpc_base_bind(&sys, nullptr, &b));
    orv_rpc_request_t req = {};
    req.binding = b;
    // A stub_rc of 55 is refused even though the binding is good; the next two calls pass 0 and so
    // reach the subsystem and binding checks.
    std::string log = orv_test_logged([&] { EXPECT_EQ(ORV_E_INVAL, orv_rpc_send_reply(&req, 55)); });
    EXPECT_NE(std::string::npos, log.find("orv_rpc_send_reply: invalid stub_rc")) << log;
    b->subsystem = nullptr;
    orv_test_logged([&] { EXPECT_EQ(ORV_RPC_E_SUBSYS_SHUTDOWN, orv_rpc_send_reply(&req, 0)); });
    req.binding = nullptr;
    orv_test_logged([&] { EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, orv_rpc_send_reply(&req, 0)); });
    // The subsystem is put back before b is used by the calls below.
    b->subsystem = &sys;

    // Starting from 9 shows that the call itself writes the 0.
    orv_net_port_t port = 9;
    EXPECT_EQ(ORV_OK, orv_rpc_get_local_port(b, &port));
    EXPECT_EQ(0, port);
    EXPECT_EQ(49u, orv_rpc_cl_bind_cancel(&sys, nullptr));
    EXPECT_EQ(ORV_OK, orv_rpc_start_req(b));
    // The binding was cleared for the destroyed-binding case above and is needed again here.
    req.binding = b;
    EXPECT_EQ(ORV_E_SYSTEM, orv_rpc_poll_req(&req));
    orv_net_addr_t addr;
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_svr_request_get_peeraddr(&req, nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_cl_binding_get_peeraddr(nullptr, &addr));
    EXPECT_EQ(nullptr, orv_rpc_cl_binding_peeraddr(nullptr));

    // Logging is requested but rejection is off, and that turns logging off too: (off, on) is
    // stored and reported as (off, off).
    log = orv_test_logged([] { orv_rpc_svr_restrict_network_port(ORV_FALSE, ORV_TRUE); });
    EXPECT_FALSE(orv_rpc_restrict_network_port_reject);
    EXPECT_FALSE(orv_rpc_restrict_network_port_log_reject);
    EXPECT_NE(std::string::npos, log.find("restrict network port = off, log rejections = off")) << log;
    orv_test_logged([] { orv_rpc_svr_restrict_network_port(ORV_TRUE, ORV_TRUE); });
    EXPECT_TRUE(orv_rpc_restrict_network_port_log_reject);
    // These switches are not covered by params_guard, so the test ends by turning both off.
    orv_test_logged([] { orv_rpc_svr_restrict_network_port(ORV_FALSE, ORV_FALSE); });

    orv_rpc_release_binding_resources(b);
    orv_rpc_shutdown();
    // req.binding still holds the address of the released b, so the not-started check has to come
    // before the binding is looked at.
    orv_test_logged([&] { EXPECT_EQ(ORV_E_NOT_INITTED, orv_rpc_send_reply(&req, 0)); });
}

TEST(RpcSettings, OptionBlockBecomesTheGlobalParameters)
{
    params_guard guard;
    // A length of 0 overrides the enabled flag: {0, 0} gives timeouts on with 14400, just as {1,
    // 0} does. Only a zero flag with a real length, {0, 600}, turns them off and warns.
    struct {
        orv_uint32_t enabled, length;
        orv_bool_t want_enabled;
        orv_uint32_t want_length;
        bool warns;
    } cases[] = {
        {1, 600, ORV_TRUE, 600, false},
        {0, 600, ORV_FALSE, 600, true},
        {0, 0, ORV_TRUE, 14400, false},
        {1, 0, ORV_TRUE, 14400, false},
    };
    for (const auto &c : cases) {
        orv_rpc_auto_opts_t opts;
        orv_rpc_auto_opts_defaults(&opts);
        opts.orv_rpc_timeouts_enabled = c.enabled;
        opts.orv_rpc_timeout_length = c.length;
        // Unlike the timeout length, a sweep interval of 0 is kept as 0 and not replaced by its
        // default of 300.
        opts.orv_rpc_svrconn_sweep_interval = 0;
        std::string log = orv_test_logged([&] { orv_getopt_rpc_apply_auto(&opts); });
        EXPECT_EQ(c.want_enabled, orv_rpc_timeouts_enabled) << c.length;
        EXPECT_EQ(c.want_length, orv_rpc_global_params.rpc_timeout_length);
        EXPECT_EQ(c.warns, log.find("timeouts disabled, watch for spew") != std::string::npos) << log;
        EXPECT_EQ(0u, orv_rpc_global_params.rpc_svrconn_sweep_interval);
        EXPECT_EQ(600u, orv_rpc_global_params.rpc_svrconn_idle);
        EXPECT_EQ(100u, orv_rpc_global_params.rpc_svrconn_max);
        EXPECT_EQ(120u, orv_rpc_global_params.rpc_poll_period);
        EXPECT_EQ(15u, orv_rpc_global_params.rpc_min_poll_period);
    }

    /* Applied options survive the start; late ones are ignored. */
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    // The last case, {1, 0}, left 14400 behind.
    EXPECT_EQ(14400u, orv_rpc_global_params.rpc_timeout_length);
    orv_rpc_auto_opts_t late;
    orv_rpc_auto_opts_defaults(&late);
    // 5 differs from the value in force, so a late block that took effect would show below.
    late.orv_rpc_timeout_length = 5;
    std::string log = orv_test_logged([&] { orv_getopt_rpc_apply_auto(&late); });
    EXPECT_NE(std::string::npos, log.find("read in after rpc_init was called")) << log;
    EXPECT_EQ(14400u, orv_rpc_global_params.rpc_timeout_length);
    orv_rpc_shutdown();
}

TEST(RpcSettings, ARestartKeepsTheOptionsApplied)
{
    params_guard guard;
    orv_rpc_auto_opts_t opts;
    orv_rpc_auto_opts_defaults(&opts);
    // Off and 600 both differ from the defaults (on and 14400), so a start that fell back to
    // defaults would be caught. The second round checks that a shutdown does not forget the
    // options either.
    opts.orv_rpc_timeouts_enabled = 0;
    opts.orv_rpc_timeout_length = 600;
    orv_test_logged([&] { orv_getopt_rpc_apply_auto(&opts); });
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        EXPECT_EQ(600u, orv_rpc_global_params.rpc_timeout_length) << round;
        EXPECT_FALSE(orv_rpc_timeouts_enabled) << round;
        orv_rpc_shutdown();
    }
}

TEST(RpcSettings, StartWithoutOptionsUsesTheDefaults)
{
    params_guard guard;
    // With the flag cleared the start behaves as if no options were applied, and must replace the
    // odd values set next.
    orv_rpc_apply_auto_was_called = ORV_FALSE;
    orv_rpc_global_params.rpc_timeout_length = 3;
    orv_rpc_timeouts_enabled = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    EXPECT_TRUE(orv_rpc_timeouts_enabled);
    EXPECT_EQ(14400u, orv_rpc_global_params.rpc_timeout_length);
    const orv_rpc_config_params_t &cfg = orv_rpc_system_state.config;
    EXPECT_EQ(1u, cfg.initialized);
    EXPECT_EQ(127u, cfg.request_hash_size.value);
    EXPECT_EQ(1u, cfg.client_timeouts.value);
    EXPECT_EQ(50u, cfg.bulk_max_continuation_iters.value);
    // The walk treats the members from stat_level to bulk_max_continuation_iters as one contiguous
    // run of parameters. A parameter placed outside that run is not checked here.
    for (const orv_rpc_config_param_t *p = &cfg.stat_level; p <= &cfg.bulk_max_continuation_iters; p++)
        EXPECT_EQ(ORV_RPC_CONFIG_PARAM_DEFAULT, p->state);
    orv_rpc_shutdown();
}

TEST(RpcSettings, OptionsDefaultsAndEnvironment)
{
    orv_rpc_auto_opts_t opts;
    orv_rpc_auto_opts_defaults(&opts);
    EXPECT_EQ(1u, opts.orv_rpc_timeouts_enabled);
    EXPECT_EQ(14400u, opts.orv_rpc_timeout_length);
    EXPECT_EQ(300u, opts.orv_rpc_svrconn_sweep_interval);
    EXPECT_EQ(600u, opts.orv_rpc_svrconn_idle);
    EXPECT_EQ(100u, opts.orv_rpc_svrconn_max);
    EXPECT_STREQ("rpc-svrconn-sweep-secs", orv_rpc_default_opts[2].name);
    EXPECT_EQ(nullptr, orv_rpc_default_opts[2].env_var);

    // The lookup lambda captures nothing, so the values it returns live in static variables that
    // the test changes between calls.
    static const char *env_length;
    static const char *env_enabled;
    auto get = [](const char *name) -> const char * {
        std::string n = name;
        if (n == "ORV_RPC_TIMEOUT_LENGTH")
            return env_length;
        if (n == "ORV_RPC_TIMEOUTS_ENABLED")
            return env_enabled;
        return nullptr;
    };
    env_length = "0";
    env_enabled = "0";
    EXPECT_EQ(ORV_OK, orv_rpc_auto_opts_from_env(&opts, get));
    EXPECT_EQ(0u, opts.orv_rpc_timeout_length);
    EXPECT_EQ(0u, opts.orv_rpc_timeouts_enabled);
    env_length = "12x";
    env_enabled = "maybe";
    // Neither "12x" nor "maybe" parses. The call reports the error and the length keeps the 0 read
    // by the previous call.
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_auto_opts_from_env(&opts, get));
    EXPECT_EQ(0u, opts.orv_rpc_timeout_length);

    /* A length of 0 from the environment still gives timeouts on. */
    params_guard guard;
    // Both fields are 0 at this point, the same input as the {0, 0} case of the option block test.
    orv_getopt_rpc_apply_auto(&opts);
    EXPECT_TRUE(orv_rpc_timeouts_enabled);
    EXPECT_EQ(14400u, orv_rpc_global_params.rpc_timeout_length);
}

}  // namespace

namespace {

TEST(RpcNullLayer, OnlyReportsThatRpcIsMissing)
{
    std::string log = orv_test_logged([] {
        // The init succeeds although nothing is started: a caller learns that RPC is missing from
        // the log, from the refused init_subsys and from check_initted staying false.
        EXPECT_EQ(ORV_OK, orv_rpc_null_init());
        orv_rpc_sys_t *sys = nullptr;
        EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_rpc_null_init_subsys(0, nullptr, &sys));
        orv_rpc_null_shutdown();
    });
    EXPECT_NE(std::string::npos, log.find("orv_rpc: rpc subsystem is not implemented.")) << log;
    EXPECT_NE(std::string::npos, log.find("orv_rpc: shutdown, rpc subsystem is not implemented.")) << log;
    EXPECT_FALSE(orv_rpc_null_check_initted());
}

}  // namespace
