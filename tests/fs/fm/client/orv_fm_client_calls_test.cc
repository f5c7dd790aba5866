/*
 * The file-manager client's call side: the operation table, the downgrade
 * filters as they leave the wire records, and the address fill while the
 * callback listener is down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "common/orv_error.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_net.h"
#include "tests/fs/fm/common/orv_fm_test_no_rm.h"

namespace {

// Sums the newest version of the rows while checking that no two rows share a key or a statistics
// slot. A clash would let two operations land on the same profile or the same counters. The strict
// upper bounds hold because keys, slots and versions are used as array indexes.
TEST(FmCallsTable, EightyFourProfilesAndTheUnusedStatisticsSlots)
{
    orv_uint32_t profiles = 0;
    // insert().second is false for a value already present, so a duplicate key or slot fails with
    // the name of the second row that uses it.
    std::set<orv_uint32_t> keys, slots;
    for (const auto &op : orv_fm_client_ops) {
        profiles += op.newest;
        EXPECT_TRUE(keys.insert(op.key).second) << op.name;
        EXPECT_TRUE(slots.insert(op.slot).second) << op.name;
        EXPECT_LT(op.slot, ORV_FM_CLIENT_STATS_SLOTS) << op.name;
        EXPECT_LT(op.key, ORV_FM_CLIENT_CALL_INDEXES) << op.name;
        EXPECT_LT(op.newest, ORV_FM_CLIENT_CALL_VERSIONS) << op.name;
        // Versions count from 1, so conv[newest] must exist and entry 0 is left unchecked. An
        // operation whose newest version is 7 contributes conv[1] to conv[7], and 7 to the profile
        // sum.
        for (orv_uint32_t v = 1; v <= op.newest; v++)
            EXPECT_NE(nullptr, op.conv[v].args_to_rpc) << op.name << " v" << v;
    }
    EXPECT_EQ(ORV_FM_CLIENT_PROFILE_COUNT, profiles);
    // The gaps in the slot numbering. A new operation placed in one of these slots fails here even
    // if it clashes with no other row.
    for (orv_uint32_t unused : {3, 4, 5, 9, 10, 12, 13, 20, 21, 22, 26, 32, 37, 38, 40})
        EXPECT_EQ(0u, slots.count(unused)) << unused;
    const orv_fm_client_op_t *lookup = orv_fm_client_op_by_name("lookup");
    ASSERT_NE(nullptr, lookup);
    // Key 84 is 0x54, the upper half of lookup's trace events (0x540221), and the number under
    // which the bypass test installs its procedure.
    EXPECT_EQ(84u, lookup->key);
    EXPECT_EQ(19u, lookup->slot);
    // Names match in full: a string that merely begins with a known name finds no row.
    EXPECT_EQ(nullptr, orv_fm_client_op_by_name("lookups"));
}

TEST(FmCallsFilters, ReadCapabilityAndStartWriteFlagsByVersion)
{
    orv_fm_obj_get_r_capability_args_t a{};
    // Nine low bits are set, so a bit that a version's filter removes shows up as a difference:
    // version 3 keeps 0x3f (six bits), version 7 keeps all nine.
    a.flags = 0x1ff;
    using F = orv_status_t (*)(void *, void *);
    struct {
        F filter;
        orv_uint32_t sent;
    } const grc[] = {
        {orv_fm_client_obj_get_r_capability_args_to_rpc_v1, 0x1f},
        {orv_fm_client_obj_get_r_capability_args_to_rpc_v2, 0x1f},
        {orv_fm_client_obj_get_r_capability_args_to_rpc_v3, 0x3f},
        {orv_fm_client_obj_get_r_capability_args_to_rpc_v4, 0x7f},
        {orv_fm_client_obj_get_r_capability_args_to_rpc_v5, 0xff},
        {orv_fm_client_obj_get_r_capability_args_to_rpc_v6, 0xff},
        {orv_fm_obj_get_r_capability_conv[7].args_to_rpc, 0x1ff},
    };
    // The rows stand in version order, so i + 1 is the version in the failure text; a row put in
    // elsewhere would mislabel those after it.
    for (size_t i = 0; i < sizeof(grc) / sizeof(grc[0]); i++) {
        // One record type serves all seven filters. It has to be at least as large as what any of
        // them writes, and flags is read at the same place for each.
        orv_fm_obj_get_r_capability_rpc_args_v6_t w; /* the widest of the versions */
        ASSERT_EQ(ORV_OK, grc[i].filter(&a, &w)) << "v" << i + 1;
        EXPECT_EQ(grc[i].sent, w.flags) << "v" << i + 1;
    }
    // The same argument record goes through all the filters. If version 1 masked it in place, it
    // would hold 0x1f afterwards and the rows from version 3 on would fail too.
    EXPECT_EQ(0x1ffu, a.flags) << "the caller's arguments changed";

    orv_fm_obj_start_write_args_t s{};
    // Six bits are set: versions 1 to 3 lose 0x30, version 4 loses 0x20 alone, and version 5
    // passes everything through.
    s.flags = 0x3f;
    struct {
        F filter;
        orv_uint32_t sent;
    } const sw[] = {
        {orv_fm_client_obj_start_write_args_to_rpc_v1, 0x0f}, {orv_fm_client_obj_start_write_args_to_rpc_v2, 0x0f},
        {orv_fm_client_obj_start_write_args_to_rpc_v3, 0x0f}, {orv_fm_client_obj_start_write_args_to_rpc_v4, 0x1f},
        {orv_fm_obj_start_write_conv[5].args_to_rpc, 0x3f},
    };
    for (size_t i = 0; i < sizeof(sw) / sizeof(sw[0]); i++) {
        orv_fm_obj_start_write_rpc_args_v1_t w;
        ASSERT_EQ(ORV_OK, sw[i].filter(&s, &w));
        EXPECT_EQ(sw[i].sent, w.flags) << "v" << i + 1;
    }

    orv_fm_cancel_all_callbacks_args_t c{};
    c.flags = 0x3;
    orv_fm_cancel_all_callbacks_rpc_args_v2_t cw;
    ASSERT_EQ(ORV_OK, orv_net_init());
    ASSERT_EQ(ORV_OK, orv_fm_client_cancel_all_callbacks_args_to_rpc_v2(&c, &cw));
    EXPECT_EQ(0x1u, cw.flags);
    // The record is released with the free function of the version that filled it, before cw is
    // filled again; whatever the first conversion attached would otherwise be lost.
    orv_fm_cancel_all_callbacks_conv[2].args_rpc_free(&cw);
    ASSERT_EQ(ORV_OK, orv_fm_cancel_all_callbacks_conv[3].args_to_rpc(&c, &cw));
    EXPECT_EQ(0x3u, cw.flags);
    orv_fm_cancel_all_callbacks_conv[3].args_rpc_free(&cw);
    orv_net_shutdown();
}

/* End-write: version 1 sends 0x31 as 0x00 and 0x21 as 0x01, version 2
 * drops only 0x20; in the single element and in every element of the
 * array, which is filtered in a copy so the caller's stays as it was. */
TEST(FmCallsFilters, EndWriteElementFlags)
{
    // Version 1 is more than a mask. 0x31 and 0x21 both lose 0x30, yet 0x01 survives only in 0x21,
    // where 0x10 was not set. Version 2 just clears 0x20, so 0x31 becomes 0x11 and 0x10 stays.
    const orv_uint32_t in[] = {0x31, 0x21, 0x0f, 0x10};
    const orv_uint32_t v1[] = {0x00, 0x01, 0x0f, 0x00};
    const orv_uint32_t v2[] = {0x11, 0x01, 0x0f, 0x10};
    std::vector<orv_fm_obj_end_write_element_args_t> elems(4);
    memset(elems.data(), 0, elems.size() * sizeof(elems[0]));
    for (int i = 0; i < 4; i++)
        elems[i].new_attrs.flags = in[i];
    for (orv_uint32_t v : {1u, 2u}) {
        auto filter = v == 1 ? orv_fm_client_obj_end_write_args_to_rpc_v1 : orv_fm_client_obj_end_write_args_to_rpc_v2;
        // Converter and free function are picked by the same version test, so a record goes back
        // through the release that belongs to its own conversion.
        auto free_fn = v == 1 ? orv_fm_client_obj_end_write_args_rpc_v1_free : orv_fm_client_obj_end_write_args_rpc_v2_free;
        const orv_uint32_t *want = v == 1 ? v1 : v2;
        for (int i = 0; i < 4; i++) {
            orv_fm_obj_end_write_args_t a{};
            // The type selects which member is converted: 1 takes the single elem, 2 the counted
            // array elems.
            a.end_write_type = 1;
            a.elem.new_attrs.flags = in[i];
            orv_fm_obj_end_write_rpc_args_v1_t w;
            ASSERT_EQ(ORV_OK, filter(&a, &w));
            EXPECT_EQ(want[i], w.elem.new_attrs.flags) << "v" << v << " single " << std::hex << in[i];
            free_fn(&w);
        }
        orv_fm_obj_end_write_args_t a{};
        a.end_write_type = 2;
        // The array is lent by the vector, which stays its owner; the wire record must therefore
        // hold its own copy, as the pointer comparison below checks.
        a.elems = {4, elems.data()};
        orv_fm_obj_end_write_rpc_args_v1_t w;
        ASSERT_EQ(ORV_OK, filter(&a, &w));
        ASSERT_EQ(4u, w.elems.size);
        EXPECT_NE(elems.data(), w.elems.data);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(want[i], w.elems.data[i].new_attrs.flags) << "v" << v << " element " << i;
            // The second pass reuses these elements, so an in-place change by version 1 would also
            // feed version 2 the wrong input.
            EXPECT_EQ(in[i], elems[i].new_attrs.flags) << "the caller's element " << i << " changed";
        }
        free_fn(&w);
        // Freeing also clears the pointer, so the record is not left pointing at the released
        // copy.
        EXPECT_EQ(nullptr, w.elems.data);
    }
}

/* With the listener down: a request that needs the callback addresses
 * fails with 15018, a read-capability request asking for no callback goes
 * without, and a list the caller put in stays. */
TEST(FmCallsAddrFill, ListenerDown)
{
    // The error cases below depend on this: an active listener would have addresses to hand out.
    ASSERT_FALSE(orv_fm_client_cb_listener_is_active());
    orv_gen_cli_call_profile_t grc{}, cancel{};
    // The index holds 1, the operation key and the version, the same three values a registered
    // profile is looked up by. As the arguments arrive untyped, the profile is what tells the fill
    // which record it was given.
    grc.index = {1, 86, 7};
    cancel.index = {1, 71, 4};
    orv_fm_obj_get_r_capability_args_t a{};
    EXPECT_EQ(ORV_OK, orv_fm_client_fill_addr_proc(nullptr, &grc, &a, &a.cb_addrs));
    EXPECT_EQ(nullptr, a.cb_addrs);
    // A non-zero callback type makes the address list necessary; with zero, the call above
    // succeeded and left the list null.
    a.desired_cb_type = 3;
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_LISTENER, orv_fm_client_fill_addr_proc(nullptr, &grc, &a, &a.cb_addrs));
    orv_fm_cancel_all_callbacks_args_t c{};
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_LISTENER, orv_fm_client_fill_addr_proc(nullptr, &cancel, &c, &c.cb_addrs));
    // An empty list is enough here: what counts is that the pointer is already set, not what the
    // list contains.
    orv_net_addr_list_t mine{};
    c.cb_addrs = &mine;
    EXPECT_EQ(ORV_OK, orv_fm_client_fill_addr_proc(nullptr, &cancel, &c, &c.cb_addrs));
    EXPECT_EQ(&mine, c.cb_addrs);
}

} // namespace

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fs/fm/client/orv_fm_client.h"

namespace {

// Starts the client for each test and offers a lookup call with a short deadline, plus a reader
// for the down-rev counters. The calls run the real wrappers up to the point where a file manager
// would have to answer.
class FmWrappers : public ::testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it is in place for the
    // whole time the client is up.
    orv_test_fm::no_rm_client no_rm_; /* no realm here */
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
        // The manager's type sits in the top byte. The cast comes first because a shift by 56
        // needs a 64-bit operand.
        args_.target_mgr = (orv_uint64_t)ORV_FM_CLIENT_MGR_TYPE << 56 | 1; /* a file manager */
    }
    void TearDown() override
    {
        // Shuts down until the client reports itself stopped. A test that already shut it down
        // leaves the loop with nothing to do.
        while (orv_fm_client_check_initted())
            orv_fm_client_shutdown();
    }
    /* A deadline 100 ms away: no file manager is reachable here. */
    static void soon(orv_timespec_t *deadline)
    {
        orv_timeout_gettime(deadline);
        deadline->ts_nsec += 100000000u;
        // Carries into the seconds: 950000000 + 100000000 gives 1050000000, so one second is added
        // and 50000000 remains. One subtraction is enough because the clock's nanoseconds start
        // below a second.
        if (deadline->ts_nsec >= 1000000000u) {
            deadline->ts_sec++;
            deadline->ts_nsec -= 1000000000u;
        }
    }
    // The default, empty completion makes the call synchronous; passing one makes it asynchronous.
    orv_status_t lookup(orv_uint32_t lo, orv_uint32_t hi, orv_fm_lookup_res_t *res,
                        orv_completion_t completion = orv_completion_t{})
    {
        orv_timespec_t deadline;
        soon(&deadline);
        return _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, lo, hi, nullptr, 0, nullptr, &deadline, &args_, nullptr,
                              completion, res, nullptr);
    }
    orv_uint32_t downrev(orv_uint32_t slot)
    {
        orv_fm_client_simple_call_stats_t s;
        orv_fm_client_simple_call_stats_get(&s);
        return s.calls[slot].downrev_calls;
    }
    orv_fm_lookup_args_t args_{};
};

TEST_F(FmWrappers, EveryOperationHasItsProfilesRegisteredInTableOrder)
{
    for (const auto &op : orv_fm_client_ops)
        for (orv_uint32_t v = 1; v <= op.newest; v++) {
            // The profile is reached in two ways, through the registry by number and through the
            // table row. Both must give the same object, or a change made through one would not be
            // seen through the other.
            orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 1, op.key, v);
            ASSERT_NE(nullptr, p) << op.name << " v" << v;
            EXPECT_EQ(orv_fm_client_profile(&op, v), p);
            EXPECT_STREQ(op.name, p->op_name);
            EXPECT_EQ((op.key << 16) | 0x221, p->trace_events[0]);
            // The position in the array is not the event's offset: entry 14 holds 0x221 + 0x10,
            // which is offset 16.
            EXPECT_EQ((op.key << 16) | 0x231, p->trace_events[14]);
            // The counter belongs to the operation, so all versions of one operation point at the
            // same one.
            EXPECT_EQ(&orv_fm_client_simple_call_stats.calls[op.slot].downgrades, p->downgrade_counter);
        }
    /* The wiring table's piggy-backs and filters. */
    const orv_fm_client_op_t *fc = orv_fm_client_op_by_name("file_create");
    // A piggy-backed call has a version of its own, chosen per version of the carrying call:
    // file_create 3 carries version 2 of both, file_create 8 carries versions 7 and 5.
    EXPECT_EQ(2u, orv_fm_client_profile(fc, 3)->piggyback_get_r_cap->index.call_vers);
    EXPECT_EQ(2u, orv_fm_client_profile(fc, 3)->piggyback_start_write->index.call_vers);
    EXPECT_EQ(7u, orv_fm_client_profile(fc, 8)->piggyback_get_r_cap->index.call_vers);
    EXPECT_EQ(5u, orv_fm_client_profile(fc, 8)->piggyback_start_write->index.call_vers);
    EXPECT_EQ(nullptr, orv_fm_client_profile(orv_fm_client_op_by_name("lookup"), 4)->piggyback_start_write);
    EXPECT_EQ(5u, orv_fm_client_profile(orv_fm_client_op_by_name("lookup"), 4)->piggyback_get_r_cap->index.call_vers);
    const orv_fm_client_op_t *grc = orv_fm_client_op_by_name("obj_get_r_capability");
    // Older versions go through a filter that removes what they do not know; the newest uses the
    // plain conversion from the table, with nothing to remove.
    EXPECT_EQ(orv_fm_client_obj_get_r_capability_args_to_rpc_v5, orv_fm_client_profile(grc, 5)->args_to_rpc);
    EXPECT_EQ(orv_fm_obj_get_r_capability_conv[7].args_to_rpc, orv_fm_client_profile(grc, 7)->args_to_rpc);
    EXPECT_EQ(orv_fm_client_fill_addr_proc, orv_fm_client_profile(grc, 1)->addr_fill_proc);
    EXPECT_EQ(1u, orv_fm_client_profile(orv_fm_client_op_by_name("obj_start_write"), 6)->clockskew_stamp);
}

/* The version range is checked before anything is sent. */
TEST_F(FmWrappers, VersionRangeAndMissingResult)
{
    orv_fm_lookup_res_t res;
    struct {
        orv_uint32_t lo, hi;
    } const bad[] = {{8, 0}, {2, 1}, {8, 9}};
    // Lookup's newest version is 7 and a maximum of 0 sets no limit. 8-0 starts above the newest,
    // 2-1 is reversed, and in 8-9 the maximum comes down to 7, below the minimum.
    for (const auto &b : bad) {
        // The pattern shows which fields a refusal writes: zero is cleared and status becomes the
        // in-progress code, while the error itself is in the return value alone.
        memset(&res, 0xcc, sizeof(res));
        EXPECT_EQ(ORV_FM_CLIENT_E_BAD_VERSION, lookup(b.lo, b.hi, &res)) << b.lo << "-" << b.hi;
        EXPECT_EQ(0u, res.zero);
        EXPECT_EQ(ORV_FM_CLIENT_E_IN_PROGRESS, res.status);
    }
    // A refused range leaves the down-rev counter alone, even for 2-1, whose maximum is below the
    // newest version.
    EXPECT_EQ(0u, downrev(19));
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_RES, lookup(0, 0, nullptr));

    orv_fm_client_shutdown();
    memset(&res, 0xcc, sizeof(res));
    EXPECT_EQ(ORV_E_NOT_INITTED, lookup(0, 0, &res));
    EXPECT_EQ(0xccccccccu, res.status) << "a wrapper before the start touches no result";
}

/* 12 is clamped to 7 and not counted; a maximum of 3 counts one down-rev
 * call in lookup's slot (19). No file manager is reachable here, so each
 * call ends in the generic layer's failure (after the bind cache's wait). */
TEST_F(FmWrappers, DownRevCallsAreCountedAndTooHighMaximaClamped)
{
    orv_fm_lookup_res_t res;
    struct {
        // The expected counts are cumulative, since the counter is not reset between rows: a
        // further row with a low maximum would have to expect 2.
        orv_uint32_t lo, hi, counted;
    } const cases[] = {{0, 12, 0}, {0, 3, 1}};
    for (const auto &c : cases) {
        memset(&res, 0, sizeof(res));
        orv_status_t st = lookup(c.lo, c.hi, &res);
        EXPECT_NE(ORV_FM_CLIENT_E_BAD_VERSION, st) << c.lo << "-" << c.hi;
        // A synchronous call reports its outcome twice, as the return value and in the result, and
        // the two must agree.
        EXPECT_EQ(st, res.status) << c.lo << "-" << c.hi;
        EXPECT_EQ(c.counted, downrev(19)) << c.lo << "-" << c.hi << " ended with " << st;
    }
}

/* A bypass on the newest lookup takes an asynchronous call; removing it
 * waits until the call inside has left. */
TEST_F(FmWrappers, BypassRemovalWaitsForTheCallInside)
{
    // Static, because the bypass is passed as a plain function pointer and its lambda can capture
    // nothing. The flags are reset below since statics outlive one run of the test.
    static std::mutex m;
    static std::condition_variable cv;
    static bool inside, release;
    inside = release = false;
    orv_gen_cli_rpc_bypass_proc_t bypass = [](const char *, int, orv_uint32_t, void *, void *,
                                              const orv_completion_t *, void *) -> orv_status_t {
        std::unique_lock<std::mutex> g(m);
        inside = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the test thread see inside and later set release.
        cv.wait(g, [] { return release; });
        return ORV_FM_CLIENT_E_REALM_OFFLINE;
    };
    // The bypass is tied to one version. The lookup below sets no version limits, so it goes out
    // as version 7 and arrives here.
    ASSERT_NE(nullptr, orv_fm_client_install_rpc_bypass(1, 84, 7, bypass));

    static std::atomic<int> completions;
    static std::atomic<orv_status_t> completed_with;
    completions = 0;
    orv_fm_lookup_res_t res{};
    static std::atomic<orv_status_t> call_status;
    call_status = 0;
    std::thread caller([&] {
        orv_completion_t c = orv_completion_res<orv_fm_lookup_res_t>(
            [](orv_fm_lookup_res_t *r, void *, void *) {
                // The status is stored before the count goes up, so whoever sees a count of 1 also
                // sees the status that belongs to it.
                completed_with = r->status;
                completions++;
            },
            nullptr, nullptr);
        call_status = lookup(0, 0, &res, c);
    });
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [] { return inside; }))
            << "the call did not reach the bypass: " << call_status.load() << " " << res.status;
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        orv_fm_client_remove_rpc_bypass(1, 84, 7);
        removed = true;
    });
    /* The remover cannot finish while the call is inside the bypass. */
    for (int i = 0; i < 100 && !removed; i++)
        std::this_thread::yield();
    // The yields only give the remover a chance to run. The check cannot fail by timing, because
    // release is still false and the call is still inside.
    EXPECT_FALSE(removed.load());
    {
        std::lock_guard<std::mutex> g(m);
        // Set under the mutex, so the change cannot fall between the bypass's test of release and
        // its wait, which would lose the wake-up.
        release = true;
    }
    cv.notify_all();
    remover.join();
    caller.join();
    EXPECT_TRUE(removed.load());
    // The completion may still be on its way after both threads are joined, so it gets a bounded
    // number of yields to arrive.
    for (int i = 0; i < 200000 && completions.load() == 0; i++)
        std::this_thread::yield();
    EXPECT_EQ(1, completions.load());
    EXPECT_EQ(ORV_FM_CLIENT_E_REALM_OFFLINE, completed_with.load());
}

} // namespace

namespace {

/* The packed form: refusals as the unpacked one (the op cleared), and a
 * call that is set up has the effective versions, both profiles and the
 * instance written into the record. */
TEST_F(FmWrappers, PackedFormWritesItsChoicesIntoTheRecord)
{
    orv_fm_lookup_res_t res{};
    orv_gen_cli_packed_call_t pc{};
    // A made-up, non-null value that is compared but not followed; it makes the clearing of op
    // visible.
    pc.op = reinterpret_cast<orv_gen_cli_op_t *>(0x1);
    pc.args = &args_;
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_RES, _orv_fm_lookup_packed(&pc));
    EXPECT_EQ(nullptr, pc.op);
    pc.res = &res;
    pc.vers_min = 8;
    EXPECT_EQ(ORV_FM_CLIENT_E_BAD_VERSION, _orv_fm_lookup_packed(&pc));
    EXPECT_EQ(ORV_FM_CLIENT_E_IN_PROGRESS, res.status);

    /* No file manager is reachable: the call fails, after setting up. */
    pc.vers_min = 0;
    // The minimum of 0 turns into version 1 and the maximum of 3 stays, so the record ends up with
    // 1 and 3 and the profiles of those two versions.
    pc.vers_max = 3;
    orv_timespec_t deadline;
    soon(&deadline);
    pc.deadline = &deadline;
    EXPECT_NE(ORV_OK, _orv_fm_lookup_packed(&pc));
    EXPECT_EQ(1u, pc.vers_lowest);
    EXPECT_EQ(3u, pc.vers_highest);
    // Stops the test before the dereferences below if the call failed ahead of choosing its
    // profiles.
    ASSERT_NE(nullptr, pc.profile_min);
    EXPECT_EQ(1u, pc.profile_min->index.call_vers);
    EXPECT_EQ(3u, pc.profile_max->index.call_vers);
    EXPECT_EQ(&orv_fm_gen_cli, pc.gen_cli);
}

/* Lookup's own trace records, byte for byte: its events run from 0x540221
 * (offset n is 0x540221 + n), its start and end records carry the op, the
 * status and the line after the header (whose time and context the trace
 * fills in). */
TEST_F(FmWrappers, LookupTraceRecordsByteForByte)
{
    const orv_gen_cli_call_profile_t *p = orv_fm_client_profile(orv_fm_client_op_by_name("lookup"), 7);
    ASSERT_NE(nullptr, p);
    for (orv_uint32_t n : {0u, 1u, 4u, 6u, 10u, 12u, 16u})
        EXPECT_EQ(0x540221u + n, orv_gen_cli_trace_event(p, n)) << n;
    // All eight bytes differ, so a truncated or swapped pointer shows in the record. It is stored
    // as a number, lowest byte first, and not followed.
    const void *op = reinterpret_cast<const void *>(0x1122334455667788ull);
    struct {
        // n is the offset of the event: the end record uses 10, so its event is 0x540221 + 10 =
        // 0x54022b, stored as 2b 02 54 00.
        orv_uint32_t code, n;
        orv_status_t status;
        std::vector<orv_uint8_t> bytes;
    } const cases[] = {
        {ORV_TRACE_CLICALL_START, 0, ORV_OK,
         {0x01, 0x00, 0x02, 0x2b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0x21, 0x02, 0x54, 0x00, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0}},
        {ORV_TRACE_CLICALL_END, 10, ORV_FM_CLIENT_E_CANNOT_DOWNGRADE,
         {0x01, 0x00, 0x13, 0x2b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0x2b, 0x02, 0x54, 0x00, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
          0, 0, 0, 0, 0, 0, 0, 0, 0xb2, 0x3a, 0, 0, 0x34, 0x12, 0, 0}},
    };
    for (const auto &c : cases) {
        orv_trace_clicall_tracerec_simple_t r;
        orv_gen_cli_trace_fill_simple(&r, c.code, orv_gen_cli_trace_event(p, c.n), op, c.status, 0x1234);
        // Fails on a changed record size first, so a layout change is reported as such and not as
        // a run of differing bytes.
        ASSERT_EQ(sizeof(r), c.bytes.size());
        std::vector<orv_uint8_t> got(sizeof(r));
        memcpy(got.data(), &r, sizeof(r));
        EXPECT_EQ(c.bytes, got) << std::hex << c.code;
    }
}

} // namespace
