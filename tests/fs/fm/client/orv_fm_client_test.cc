/*
 * The file-manager client layer: its counted start and stop, the generic
 * client instance it makes, the retry tunables, the call statistics, the
 * bypass entry points and the option hand-over.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_getopt_auto.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/common/orv_fm_common.h"
#include "tests/fs/fm/common/orv_fm_test_no_rm.h"

namespace {

// SetUp is left out on purpose of the tests: they start the client themselves, because several
// check what holds before the first start.
class FmClient : public ::testing::Test {
protected:
    orv_test_fm::no_rm_client no_rm_; /* no realm here */
    void TearDown() override
    {
        // Starts are counted, so a test that ends with more than one outstanding needs a stop for
        // each. After a balanced test the loop does nothing.
        while (orv_fm_client_check_initted())
            orv_fm_client_shutdown();
    }
};

TEST_F(FmClient, TwoInitsNeedTwoShutdowns)
{
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    // This is a flag and not the count: it reads 1 after the second start and stays 1 until the
    // last stop.
    EXPECT_EQ(1u, orv_fm_client_is_initted.load());
    // The common layer is up as long as the client is, and goes down with its last stop.
    EXPECT_TRUE(orv_fm_common_check_initted());
    orv_fm_client_shutdown();
    EXPECT_TRUE(orv_fm_client_check_initted());
    EXPECT_EQ(1u, orv_fm_client_is_initted.load());
    EXPECT_EQ(1u, orv_fm_gen_cli.enabled);
    orv_fm_client_shutdown();
    EXPECT_FALSE(orv_fm_client_check_initted());
    EXPECT_EQ(0u, orv_fm_client_is_initted.load());
    EXPECT_FALSE(orv_fm_common_check_initted());
}

TEST_F(FmClient, InstanceIsTheFileManagersWithItsStatusMapAndFaultPoints)
{
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    const orv_gen_cli_t &gc = orv_fm_gen_cli;
    EXPECT_STREQ("fm_client", gc.name);
    EXPECT_EQ(4, gc.mgr_type);
    EXPECT_STREQ("fm_cli_call", gc.trace_name);
    EXPECT_EQ(23u, gc.sync_trace_module);
    EXPECT_EQ(137u, gc.call_index_cnt);
    EXPECT_EQ(10u, gc.call_vers_cnt);
    // A lower bound, because the value follows RPC's own timeout setting when that is longer than
    // 300 seconds.
    EXPECT_GE(gc.default_rpc_timeout.ts_sec, 300u);
    EXPECT_EQ(1u, gc.interruptible_default);
    EXPECT_EQ(&orv_fm_client_print_errors, gc.print_errors);
    EXPECT_EQ(&orv_fm_client_print_error_translations, gc.print_error_translations);
    EXPECT_EQ(16u, gc.op_freelist_max);
    EXPECT_EQ(4u, gc.op_freelist_initial);
    EXPECT_EQ(2u, gc.op_freelist_flags);
    const orv_status_t expected[21] = {15825, 14125, 15821, 14098, 14098, 15021, 15000,
                                       15001, 15022, 15023, 15010, 15011, 15012, 15003,
                                       15013, 15014, 15029, 15016, 15026, 14135, 15017};
    // Slots are numbered from 1, hence the slot - 1 into the table. Slots 4 and 5 share the status
    // 14098.
    for (orv_uint32_t slot = 1; slot <= 21; slot++)
        EXPECT_EQ(expected[slot - 1], orv_gen_cli_slot(&gc, slot)) << "slot " << slot;
    EXPECT_STREQ("/fi/fs/fm/client/args/", gc.fault_points[0]);
    EXPECT_STREQ("/fi/fs/fm/client/op_freelist_get/", gc.fault_points[11]);
    orv_timespec_t t;
    gc.gettime_for_clockskew_proc(&t);
    // The OR is zero only if both halves are, so the procedure has to have written both fields of
    // the uninitialised t.
    EXPECT_EQ(0u, t.ts_sec | t.ts_nsec);
}

/* A tunable set before the first start is lost (the start zeroes the
 * instance); one set afterwards stays; a delay base of a second or more in
 * nanoseconds carries into the seconds. */
TEST_F(FmClient, TunablesDefaultsAndTheDelayBaseIsNormalised)
{
    orv_fm_client_set_max_normal_tries(9);
    orv_fm_client_set_max_delay_tries(99);
    orv_fm_client_set_retry_delay_base_s_ns(7, 7);
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    EXPECT_EQ(3u, orv_fm_client_get_max_normal_tries());
    EXPECT_EQ(12u, orv_fm_client_get_max_delay_tries());
    // The default base of one second, with nothing left of the 7 s and 7 ns set before the start.
    EXPECT_EQ(1u, orv_fm_gen_cli.delay_unit.ts_sec);
    EXPECT_EQ(0u, orv_fm_gen_cli.delay_unit.ts_nsec);

    orv_fm_client_set_max_normal_tries(5);
    // Zero is taken as it is and not replaced by the default of 12.
    orv_fm_client_set_max_delay_tries(0);
    EXPECT_EQ(5u, orv_fm_client_get_max_normal_tries());
    EXPECT_EQ(0u, orv_fm_client_get_max_delay_tries());

    // 2 s and 2500000000 ns become 2 + 2 = 4 s and 500000000 ns. Seconds that would overflow stop
    // at 0xffffffff and the nanoseconds become 0. The last row just fits: 0xfffffffe + 1 =
    // 0xffffffff, with 1 ns left over.
    struct {
        orv_uint32_t s, ns, want_s, want_ns;
    } const cases[] = {
        {0, 999999999, 0, 999999999},
        {0, 1000000000, 1, 0},
        {2, 2500000000u, 4, 500000000},
        {0xffffffffu, 4000000000u, 0xffffffffu, 0},
        {0xfffffffeu, 1000000001u, 0xffffffffu, 1},
    };
    for (const auto &c : cases) {
        orv_fm_client_set_retry_delay_base_s_ns(c.s, c.ns);
        EXPECT_EQ(c.want_s, orv_fm_gen_cli.delay_unit.ts_sec) << c.s << "s " << c.ns << "ns";
        EXPECT_EQ(c.want_ns, orv_fm_gen_cli.delay_unit.ts_nsec) << c.s << "s " << c.ns << "ns";
    }
}

TEST_F(FmClient, StatisticsAre41ZeroSlotsAfterStartAndCountUnderTheLock)
{
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    orv_fm_client_count_downrev_call(19);
    orv_fm_client_count_downrev_call(19);
    orv_fm_client_simple_call_stats_t s;
    // Filled with ones, so a slot that the read does not write cannot pass for zero.
    memset(&s, 0xff, sizeof(s));
    // 41 slots of two 4-byte counters: 41 * 8 = 328 bytes.
    static_assert(sizeof(s) == 328);
    orv_fm_client_simple_call_stats_get(&s);
    for (orv_uint32_t i = 0; i < 41; i++) {
        EXPECT_EQ(i == 19 ? 2u : 0u, s.calls[i].downrev_calls) << "slot " << i;
        EXPECT_EQ(0u, s.calls[i].downgrades) << "slot " << i;
    }
    /* The next start zeroes them. */
    orv_fm_client_shutdown();
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    orv_fm_client_simple_call_stats_get(&s);
    EXPECT_EQ(0u, s.calls[19].downrev_calls);
}

TEST_F(FmClient, BypassOutsideTheInstanceOrWithoutAProfileInstallsNothing)
{
    // A lambda without captures converts to the plain procedure pointer. No call is made in this
    // test, so it does not run.
    orv_gen_cli_rpc_bypass_proc_t bypass = [](const char *, int, orv_uint32_t, void *, void *, const orv_completion_t *,
                     void *) -> orv_status_t { return ORV_GEN_CLI_E_CANNOT_BYPASS;
    };
    EXPECT_EQ(nullptr, orv_fm_client_install_rpc_bypass(1, 5, 1, bypass)) << "layer down";
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    // Usable call indexes run from 1 to 136 and versions from 1 to 9, one below the instance's
    // counts of 137 and 10. The last row lies within both bounds, but no profile exists there.
    const orv_uint32_t bad[][3] = {{1, 0, 1}, {1, 137, 1}, {1, 5, 0}, {1, 5, 10}, {64, 5, 1}, {1, 136, 9}};
    for (const auto &b : bad) {
        EXPECT_EQ(nullptr, orv_fm_client_install_rpc_bypass(b[0], b[1], b[2], bypass))
            << b[0] << "/" << b[1] << "/" << b[2];
        orv_fm_client_remove_rpc_bypass(b[0], b[1], b[2]); /* no assertion, nothing to do */
    }
}

/* The kernel hook hands every applied option block (also one applied
 * before it was installed) to the listener's options. */
TEST_F(FmClient, KernelHookInstallsTheSlot11OptionHandler)
{
    // The options and the handler slot are global to the process, so both are saved here and put
    // back at the end for the tests that follow.
    orv_fm_client_auto_opts_t saved = orv_fm_client_auto_opts;
    static orv_getopt_auto_t block;
    memset(&block, 0, sizeof(block));
    block.fm_client_auto_opts = {4444, 60000, 4};
    orv_getopt_auto_handler_t old = orv_getopt_auto_handlers[ORV_FM_CLIENT_OPT_HANDLER_SLOT];
    EXPECT_EQ(ORV_OK, orv_kernel_fm_client_init());
    ASSERT_NE(nullptr, orv_getopt_auto_handlers[ORV_FM_CLIENT_OPT_HANDLER_SLOT]);
    // Calling the slot by hand stands for the application of an option block.
    orv_getopt_auto_handlers[ORV_FM_CLIENT_OPT_HANDLER_SLOT](&block);
    EXPECT_EQ(4444, orv_fm_client_auto_opts.cb_ipv4_zero_port);
    EXPECT_EQ(60000u, orv_fm_client_auto_opts.cb_ipv4_incremental_port_start);
    EXPECT_EQ(4u, orv_fm_client_auto_opts.cb_ipv4_max_listener_sockets);
    orv_kernel_fm_client_shutdown();
    orv_getopt_auto_handlers[ORV_FM_CLIENT_OPT_HANDLER_SLOT] = old;
    orv_fm_client_auto_opts = saved;
}

} // namespace
