/* Generic client instances: activation and its status-slot check, profile
 * lookup and version chains, bypass removal, aborts and removal through
 * the client's shutdown list. */
#include <atomic>
#include <chrono>
#include <thread>

#include "common/orv_trace.h"
#include "gen_cli/orv_trace_clicall.h"
#include "tests/gen_cli/orv_gen_cli_test_util.h"

namespace orv_gen_cli_instance_test {

using orv_gen_cli_test::fixture;
using orv_gen_cli_test::fm_slots;
using orv_gen_cli_test::profile;

class orv_gen_cli_instance : public fixture {};

TEST_F(orv_gen_cli_instance, ActivationRefusesAnUnsetSlotAmongTheFirstTwentyOne)
{
    // Slots are numbered from 1, so slot 21 is slots[20]. The rows cover both ends of the checked
    // range and a slot inside it, and the two values that count as unset, 15823 and 0.
    struct {
        orv_uint32_t slot;
        orv_status_t value;
    } cases[] = {{21, 15823}, {1, 0}, {13, 15823}};
    for (auto &c : cases) {
        orv_shutdown_list_t *owner;
        // Each client gets a shutdown list of its own. Running it removes the client before the
        // local gc goes out of scope, so nothing keeps a pointer to a dead stack object.
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &owner));
        orv_gen_cli_t gc;
        instantiate(&gc, "t_client", fm_slots, owner);
        gc.slots[c.slot - 1] = c.value;
        EXPECT_EQ(15824u, orv_gen_cli_activate(&gc)) << c.slot;
        EXPECT_FALSE(gc.activated || gc.enabled);
        // A refused activation leaves no op freelist behind.
        EXPECT_EQ(nullptr, gc.op_freelist);
        orv_shutdown_list_run(owner, 0);
    }
    /* Slots 22 and 23 belong to chunked calls and may stay unset. */
    orv_shutdown_list_t *owner;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &owner));
    orv_gen_cli_t gc;
    instantiate(&gc, "t_client", fm_slots, owner);
    EXPECT_EQ(15823u, gc.slots[21]);
    EXPECT_EQ(ORV_OK, orv_gen_cli_activate(&gc));
    EXPECT_TRUE(gc.activated && gc.enabled);
    orv_shutdown_list_run(owner, 0); /* the client's list removes it */
    EXPECT_FALSE(gc.activated);
    EXPECT_EQ(nullptr, gc.shutdown_list);
}

TEST_F(orv_gen_cli_instance, InstantiateSetsTheDocumentedDefaults)
{
    orv_gen_cli_t &gc = inst[0];
    instantiate(&gc, "pm_client", fm_slots);
    EXPECT_EQ(1u, gc.delay_unit.ts_sec);
    EXPECT_EQ(10u, gc.fixed_delay.ts_sec);
    EXPECT_EQ(3u, gc.try_limit);
    EXPECT_EQ(12u, gc.delay_retry_limit);
    EXPECT_EQ(12u, gc.fixed_delay_retry_limit);
    EXPECT_EQ(1u, gc.check_mgr_type);
    EXPECT_EQ(2u, gc.op_freelist_flags);
    // By default the pointer aims at a field of the same struct, so a copied instance would still
    // look at the original's setting.
    EXPECT_EQ(&gc.print_errors_store, gc.print_errors);
    EXPECT_STREQ("freelist.pm_client_op", gc.op_freelist_name);
    EXPECT_STREQ("freelist.pm_client_chunk_op", gc.chunk_op_freelist_name);
    EXPECT_EQ(4u, gc.alt_mgr_type);
    EXPECT_TRUE(gc.default_rpc_timeout.ts_sec > 0);
}

TEST_F(orv_gen_cli_instance, VersionsOneTwoFourChainFourToTwoToOne)
{
    orv_gen_cli_t &gc = inst[0];
    instantiate(&gc, "t_client", fm_slots);
    /* Profiles are static records in a client: they outlive the instance. */
    static orv_gen_cli_call_profile_t v1, v2, v4, other, pb;
    // The sizes are picked so that no single profile holds every maximum: the args peak at 40 in
    // v2 and the results at 100 in v4. With the 200 and 300 of the piggyback, an op needs 640
    // bytes beyond its own struct. pb counts through v2's link alone, as it is not added to the
    // client.
    v1 = profile(2, 1), v2 = profile(2, 2, 40, 8), v4 = profile(2, 4, 8, 100);
    other = profile(1, 3);
    pb = profile(3, 1, 200, 300);
    v2.piggyback_get_r_cap = &pb;
    // Added out of order on purpose, so that the links checked below must follow the version
    // numbers and not the order of adding.
    for (orv_gen_cli_call_profile_t *p : {&v4, &other, &v1, &v2})
        ASSERT_EQ(ORV_OK, orv_gen_cli_call_profile_add(&gc, p));
    ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&gc));

    EXPECT_EQ(&v2, v4.next_lower_version);
    EXPECT_EQ(&v1, v2.next_lower_version);
    EXPECT_EQ(nullptr, v1.next_lower_version);
    EXPECT_EQ(&v2, v1.next_higher_version);
    EXPECT_EQ(&v4, v2.next_higher_version);
    EXPECT_EQ(nullptr, v4.next_higher_version);
    EXPECT_EQ(nullptr, other.next_lower_version); /* another operation stays apart */

    EXPECT_EQ(&v4, orv_gen_cli_call_profile_get(&gc, 7, 2, 4));
    // Lookup wants the exact version: 3 gives null even though 2 and 4 exist. The chain, in
    // contrast, steps over the gap.
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&gc, 7, 2, 3));
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&gc, 6, 2, 1));
    // Opset 64 lies past the last bit of a 64-bit mask, where a shift by that amount would be
    // undefined, so lookup has to turn it down by range.
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&gc, 64, 2, 1));
    EXPECT_EQ(1ull << 7, gc.opset_mask);
    /* The op holds the largest record of each kind, piggybacks included. */
    EXPECT_EQ((orv_int32_t)sizeof(orv_gen_cli_op_t) + 40 + 100 + 200 + 300, gc.op_size);
}

// The first field that differs decides: {1, 9, 9} sorts before {2, 0, 0} whatever follows. The
// last row fails if versions are compared as signed numbers or by subtraction, since 0x80000000
// would then look negative.
TEST(orv_gen_cli_index, CompareOrdersOpsetThenIndexThenVersionUnsigned)
{
    struct {
        orv_gen_cli_call_index_t a, b;
        int want;
    } cases[] = {
        {{1, 9, 9}, {2, 0, 0}, -1},          {{2, 1, 9}, {2, 2, 0}, -1}, {{2, 2, 3}, {2, 2, 1}, 1},
        {{2, 2, 2}, {2, 2, 2}, 0},           {{0, 0, 0x80000000u}, {0, 0, 1}, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, orv_gen_cli_call_profile_index_compare(&c.a, &c.b));
}

TEST_F(orv_gen_cli_instance, AbortAllGlobalDisablesEveryEnabledInstance)
{
    orv_gen_cli_t &a = inst[0], &b = inst[1];
    instantiate(&a, "a_client", fm_slots);
    instantiate(&b, "b_client", fm_slots);
    ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&a));
    ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&b));
    static orv_gen_cli_call_profile_t p;
    p = profile(1, 1);
    p.target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
    orv_gen_cli_t &c = inst[2];
    instantiate(&c, "c_client", fm_slots);
    ASSERT_EQ(ORV_OK, orv_gen_cli_call_profile_add(&c, &p));
    ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&c));
    // A bare integer serves as the args, because the manager id is all that setup reads from them
    // here; its top byte 4 is the type this client accepts.
    orv_uint64_t args = 4ull << 56;
    orv_uint32_t res[2];
    orv_gen_cli_op_t *op;
    ASSERT_EQ(ORV_OK, orv_gen_cli_call_setup(&c, &p, &p, __FILE__, __LINE__, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                             &args, nullptr, nullptr, {}, res, nullptr, nullptr, &op));
    orv_gen_cli_abort_all_global();
    EXPECT_FALSE(a.enabled || b.enabled || c.enabled);
    EXPECT_EQ(1u, op->aborted); /* outstanding ops are aborted through the timer queue */
    // An abort marks the op but does not free it; that stays with whoever set the call up.
    orv_gen_cli_call__op_free(op);
    // Aborting clears enabled and leaves activated alone, so the clients still have to be removed
    // in the usual way.
    EXPECT_TRUE(a.activated && b.activated);
    /* Removal through the client's shutdown list unlinks them both. */
}

// The two flags form a handshake: the first tells the test that the caller is inside the bypass,
// the second lets the caller out.
std::atomic<int> bypass_entered{0};
std::atomic<bool> bypass_release{false};
orv_status_t slow_bypass(const char *, int, orv_uint32_t, void *, void *, const orv_completion_t *, void *)
{
    bypass_entered = 1;
    while (!bypass_release)
        std::this_thread::yield();
    return 15800;
}

TEST_F(orv_gen_cli_instance, RemovingABypassWaitsForTheCallInsideIt)
{
    bypass_entered = 0;
    bypass_release = false;
    orv_gen_cli_t &gc = inst[0];
    instantiate(&gc, "t_client", fm_slots);
    static orv_gen_cli_call_profile_t p;
    p = profile(1, 1);
    ASSERT_EQ(ORV_OK, orv_gen_cli_call_profile_add(&gc, &p));
    ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&gc));
    EXPECT_EQ(&p, orv_gen_cli_install_rpc_bypass(&gc, 7, 1, 1, slow_bypass));

    std::thread caller([&] {
        // A successful enter returns the procedure and counts the caller as a user until the
        // matching leave. This is the window that a removal has to wait out.
        orv_gen_cli_rpc_bypass_proc_t bp = orv_gen_cli_bypass_enter(&p);
        ASSERT_EQ(slow_bypass, bp);
        EXPECT_EQ(15800u, bp(__FILE__, __LINE__, 0, nullptr, nullptr, nullptr, nullptr));
        orv_gen_cli_bypass_leave(&p);
    });
    // The remover must not start before the caller is inside, or it would find no user and return
    // at once.
    while (!bypass_entered)
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        orv_gen_cli_remove_rpc_bypass(&gc, 7, 1, 1);
        removed = true;
    });
    // Gives a removal that fails to wait the time to show itself. A slow machine can at worst hide
    // such a failure; it cannot make a correct removal fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed);
    // The release has to precede both joins, since the remover cannot end while the caller is
    // still spinning in the bypass.
    bypass_release = true;
    caller.join();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(nullptr, p.rpc_bypass);
    // A null return means that nothing was entered, so no leave follows.
    EXPECT_EQ(nullptr, orv_gen_cli_bypass_enter(&p));
    orv_gen_cli_remove_rpc_bypass(&gc, 7, 3, 1); /* no such profile: ignored */
}

orv_timespec_t fixed_now{1234, 5};
void test_clock(orv_timespec_t *ts) { *ts = fixed_now; }

TEST_F(orv_gen_cli_instance, ClockProceduresAreReplaceable)
{
    orv_gen_cli_t &gc = inst[0];
    instantiate(&gc, "t_client", fm_slots);
    // Starts at non-zero values, so the zeros below show that the default procedure writes the
    // stamp and does not just leave it untouched.
    orv_timespec_t ts{9, 9};
    orv_gen_cli_get_gettime_for_clockskew_proc(&gc)(&ts);
    EXPECT_EQ(0u, ts.ts_sec); /* clock-skew stamps are off by default */
    EXPECT_EQ(0u, ts.ts_nsec);
    orv_gen_cli_get_gettime_proc(&gc)(&ts);
    EXPECT_GT(ts.ts_sec, 0u);
    orv_gen_cli_set_gettime_proc(&gc, test_clock);
    orv_gen_cli_get_gettime_proc(&gc)(&ts);
    EXPECT_EQ(1234u, ts.ts_sec);
    orv_gen_cli_set_gettime_for_clockskew_proc(&gc, orv_gen_cli_gettime_for_clockskew_proc_default_enabled);
    orv_gen_cli_get_gettime_for_clockskew_proc(&gc)(&ts);
    // The replaced clock would give exactly 1234, so a larger value shows that the clock-skew
    // procedure reads a clock of its own and that the two settings are independent.
    EXPECT_GT(ts.ts_sec, 1234u);
}

// The test starts nothing itself: tracing is already up because the fixture's setup brought the
// layer up.
TEST_F(orv_gen_cli_instance, TheLayerHoldsClientCallTracing)
{
    EXPECT_TRUE(orv_trace_clicall_check_initted());
    EXPECT_TRUE(orv_trace_is_initted());
}

TEST(orv_trace_clicall, AStartResetsTheInsertFailureCount)
{
    // A non-zero start value, so the zero read after init can come from init alone. There is no
    // fixture here, so the test pairs its own start with its own shutdown.
    orv_clicall_trace_insert_failure_count = 7;
    ASSERT_EQ(orv_trace_clicall_init(), ORV_OK);
    EXPECT_EQ(orv_clicall_trace_insert_failure_count.load(), 0u);
    orv_trace_clicall_shutdown();
    EXPECT_FALSE(orv_trace_clicall_check_initted());
}

} // namespace orv_gen_cli_instance_test
