/* orv_sm_gco_quota_dump as a process against the loopback storage
 * manager, whose binding also serves the debug set with the release
 * statistics dataset: which group is asked for, how the record and its
 * flags print, the counters, and how the tool fails. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/orv_debug_data.h"
#include "debug/orv_debug_ops_rpc.h"
#include "debug/orv_debug_rpc_svr.h"
#include "storage/sm/common/orv_sm_stats_marshall_wire.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_gco_quota_dump_test {

using namespace orv_sm_tools_realm;

// Compared with op->fn in the answer that SetUp installs, and used by dumps() to pick the tool's
// own requests out of those recorded.
constexpr orv_uint16_t FN_GCO_QUOTA_DUMP = 36;

/* The registered wire size of the dataset (the copy knows no other). */
size_t served_size = 1960;
// The callback is given two pointers and no length, so it reads served_size when called. That
// value must equal the size the dataset was registered with, which is why serve_stats sets both
// from one argument.
void copy_out(void *in, void *out) { memcpy(out, in, served_size); }

class SmGcoQuotaDump : public fixture {
protected:
    // The answer captures the fixture and copies this for each dump request, so a test can change
    // fields after SetUp, or between two runs, and the next run sees them.
    orv_sm_gco_quota_dump_rpc_res_v1_t reply{};
    /* The dataset's wire form (the registry copies it out as it is). */
    std::vector<orv_uint8_t> stats = std::vector<orv_uint8_t>(1960);

    void SetUp() override
    {
        // The debug registry and its RPC server come up before the loopback manager, because the
        // debug set is registered below on the manager's binding. TearDown goes the other way
        // round.
        ASSERT_EQ(ORV_OK, orv_debug_data_init());
        ASSERT_EQ(ORV_OK, orv_debug_rpc_svr_init());
        fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_rpc_opset_debug_svr_registration(sm.sys(), sm.server_binding()));
        // The values differ from one another so that two swapped fields would show in the printed
        // record. The default delta is 1000 - 400 = 600; the first test turns the two around to
        // get a negative one.
        reply.measured_cap_used = 1000;
        reply.computed_cap_used = 400;
        reply.total_escrow = 3, reply.total_base_cap_used = 4, reply.gco_current_escrow = 5;
        reply.gco_max_escrow = 6, reply.hard_quota = 7000000, reply.soft_quota = 8;
        reply.volume = VOL1_ID;
        orv_sim_sm_answer_t a;
        // Requests for other procedures pass through with their results untouched; just the dump
        // has its first result filled in.
        a.fill = [this](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
            if (op->fn == FN_GCO_QUOTA_DUMP)
                *static_cast<orv_sm_gco_quota_dump_rpc_res_v1_t *>(outs[0]) = reply;
        };
        sm.set_default(a);
    }
    // The deregistration status is dropped because a test that never called serve_stats has no
    // dataset to remove. The name has to go before the next test, which may register it again with
    // another size.
    void TearDown() override
    {
        (void)orv_debug_data_deregister("orv_smm_misc_release_stats");
        fixture::TearDown();
        orv_debug_rpc_svr_shutdown();
        orv_debug_data_shutdown();
    }
    // The whole record is marshalled into stats whatever otw_size is; the argument decides how
    // much of it is registered and copied out. With 100, a reader gets the first 100 of the 1960
    // bytes.
    void serve_stats(orv_rpc_arrdim_t otw_size)
    {
        orv_smm_misc_release_stats_t s{};
        // Consecutive values from 11 to 22, in the order the tool prints them, so a counter that
        // is misplaced or read from a neighbouring offset shows up as a wrong number.
        s.gco_quota_update_capacity_underflow = 11;
        s.gco_quota_update_capacity_overflow = 12;
        s.gco_cache_refresh = 13;
        s.obj_cache_store_two_phase = 14;
        s.obj_cache_store__create__cap_used_guess_high = 15;
        s.obj_cache_store__create__cap_used_guess_low = 16;
        s.obj_cache_store__grow__cap_used_guess_high = 17;
        s.obj_cache_store__grow__cap_used_guess_low = 18;
        s.obj_cache_store__setattr__cap_used_guess_high = 19;
        s.obj_cache_store__setattr__cap_used_guess_low = 20;
        s.obj_cache_store__write_atomic__cap_used_guess_high = 21;
        s.obj_cache_store__write_atomic__cap_used_guess_low = 22;
        s.obj_attr_invalidate = 99; /* not printed */
        orv_smm_misc_release_stats_t_marshall(&s, stats.data());
        // Set before the registration, since copy_out may be called with this size as soon as the
        // dataset can be found.
        served_size = otw_size;
        ASSERT_EQ(ORV_OK, _orv_debug_data_fixed_register("orv_smm_misc_release_stats", stats.data(), otw_size,
                                                         otw_size, nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE,
                                                         {copy_out}, {nullptr}, nullptr, nullptr));
    }
    orv_sm_tools_result dump(const std::vector<std::string> &args)
    {
        return run("/opt/orv/bin/orv_sm_gco_quota_dump", args);
    }
    // Counting just this procedure keeps the tests' request counts independent of anything else
    // the manager records during a run.
    std::vector<orv_sim_sm_request_t> dumps() { return requests_of(FN_GCO_QUOTA_DUMP); }
};

const std::string GCO = id_text({SM, 9, 0x77});

TEST_F(SmGcoQuotaDump, TheRecordPrintsInItsOrderWithASignedDelta)
{
    reply.result_flags = 0;
    // Bits 0 and 2 are set, and the expected line names one flag for each: cap-used-valid and
    // hard-warning-sent.
    reply.quota_flags = 0x5;
    // Measured is put below computed so that the delta is 400 - 1000 = -600. An unsigned
    // difference would print as a huge positive number instead.
    reply.measured_cap_used = 400;
    reply.computed_cap_used = 1000;
    const auto r = dump({"-I", GCO});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("GCO Quota Information for " + GCO +
                  " (volume 1):\n"
                  "result flags: none\n"
                  "quota_flags: cap-used-valid hard-warning-sent\n"
                  "  measured cap used:             400\n"
                  "  computed cap used:            1000\n"
                  "total base cap used:               4\n"
                  "       total escrow:               3\n"
                  " GCO current escrow:               5 (precomputed)\n"
                  "     GCO max escrow:               6 (precomputed)\n"
                  "        delta (m-c):            -600\n"
                  "         hard quota:         7000000\n"
                  "         soft quota:               8\n",
              r.out);
    const auto q = dumps();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(SM, q[0].target_mgr);
    orv_uint32_t grp = 0;
    // The group number is the four bytes at offset 8 of the request body. It is copied out with
    // memcpy because a byte buffer promises no alignment for a wider type.
    memcpy(&grp, q[0].bytes.data() + 8, 4);
    EXPECT_EQ(0x77u, grp);
}

TEST_F(SmGcoQuotaDump, ResultFlagsPrintTheirKnownBitsInTableOrder)
{
    // 0x5 is bits 0 and 2, so the first and third names appear. 0x40 is non-zero but has no name:
    // the line then holds neither a name nor "none", and no trailing space. 0x3f sets all six
    // named bits.
    const struct {
        orv_uint32_t flags;
        const char *line;
    } cases[] = {
        {0x0, "result flags: none\n"},
        {0x5, "result flags: incomplete-cap-used missing-escrow\n"},
        {0x40, "result flags:\n"},
        {0x3f, "result flags: incomplete-cap-used missing-cap-used missing-escrow missing-base-cap-used "
               "missing-current-escrow missing-max-escrow\n"},
    };
    for (const auto &c : cases) {
        reply.result_flags = c.flags;
        const auto r = dump({"-I", GCO});
        EXPECT_EQ(0, r.status) << r.out;
        // The match runs from the end of the heading to the newline after the flags, so an extra
        // or missing name on the line fails it.
        EXPECT_TRUE(has(r.out, std::string("(volume 1):\n") + c.line)) << c.flags << "\n" << r.out;
    }
}

TEST_F(SmGcoQuotaDump, AVolumeNameChoosesDeviceAndGroupAndTheGivenObjectNumberStays)
{
    // The id's device and its group 0x1234 both differ from those of /vol1, so SM and VOL1_GROUP
    // in the output can come from the volume alone. Object number 9 is what survives of the id.
    const auto r = dump({"-n", "/vol1", "-I", id_text({0x0200000000000099ull, 9, 0x1234})});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "GCO Quota Information for " + id_text({SM, 9, VOL1_GROUP}) + " (volume 1):\n")) << r.out;
    const auto q = dumps();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(SM, q[0].target_mgr);
    orv_uint32_t grp = 0;
    memcpy(&grp, q[0].bytes.data() + 8, 4);
    EXPECT_EQ(VOL1_GROUP, grp);
}

TEST_F(SmGcoQuotaDump, WrongArgumentsAndFailedLookupsExitOneWithoutADump)
{
    const auto none = dump({});
    EXPECT_EQ(1, none.status);
    EXPECT_EQ("/opt/orv/bin/orv_sm_gco_quota_dump: must specify either -n volname or -I gco_id\n", none.out);
    // Looks at all requests and not just at dumps: the argument check comes before anything is
    // sent to the manager.
    EXPECT_TRUE(sm.requests().empty());

    const auto unknown = dump({"-n", "/nope"});
    EXPECT_EQ(1, unknown.status);
    EXPECT_TRUE(has(unknown.out, "orv_sm_gco_quota_dump: couldn't look up volume /nope: 0x24bd (rm_util: volume: bad "
                                 "volume name)\n"))
        << unknown.out;
    EXPECT_TRUE(dumps().empty());

    // The id is given directly, with no volume name to look up, so the scripted failure lands on
    // the dump itself and the message can be matched with the full id.
    sm.script({4210});
    const auto failed = dump({"-I", GCO});
    EXPECT_EQ(1, failed.status);
    EXPECT_TRUE(has(failed.out, "orv_sm_gco_quota_dump: orv_sm_gco_quota_dump of " + GCO + " failed: ")) << failed.out;
    EXPECT_FALSE(has(failed.out, "GCO Quota Information"));
}

TEST_F(SmGcoQuotaDump, OpstatsPrintTwelveCountersAfterTheRecord)
{
    serve_stats(1960);
    const auto r = dump({"-I", GCO, "-o"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "         soft quota:               8\n"
                           "\nOpstats:\n"
                           "gco_quota_update_capacity_underflow: 11\n"
                           "gco_quota_update_capacity_overflow: 12\n"
                           "gco_cache_refresh: 13\n"
                           "obj_cache_store_two_phase: 14\n"
                           "obj_cache_store__create__cap_used_guess_high: 15\n"
                           "obj_cache_store__create__cap_used_guess_low: 16\n"
                           "obj_cache_store__grow__cap_used_guess_high: 17\n"
                           "obj_cache_store__grow__cap_used_guess_low: 18\n"
                           "obj_cache_store__setattr__cap_used_guess_high: 19\n"
                           "obj_cache_store__setattr__cap_used_guess_low: 20\n"
                           "obj_cache_store__write_atomic__cap_used_guess_high: 21\n"
                           "obj_cache_store__write_atomic__cap_used_guess_low: 22\n"))
        << r.out;
    // None of the printed values contains the digits 99, so finding them would mean that
    // obj_attr_invalidate was printed as a thirteenth counter.
    EXPECT_FALSE(has(r.out, "99"));
}

TEST_F(SmGcoQuotaDump, AnOpstatsFailureFollowsTheRecordAndExitsOne)
{
    /* No such dataset. */
    const auto missing = dump({"-I", GCO, "-o"});
    // The record is complete in the output although the run fails, because the counters are read
    // after it has been printed.
    EXPECT_EQ(1, missing.status);
    EXPECT_TRUE(has(missing.out, "         soft quota:               8\n"
                                 "/opt/orv/bin/orv_sm_gco_quota_dump: orv_debug_data_remote_read failed: "))
        << missing.out;

    /* A dataset shorter than the record is refused, not read past its end. */
    serve_stats(100);
    const auto shorter = dump({"-I", GCO, "-o"});
    EXPECT_EQ(1, shorter.status);
    EXPECT_TRUE(has(shorter.out, "         soft quota:               8\n"
                                 "/opt/orv/bin/orv_sm_gco_quota_dump: opstat data too short (100 bytes)\n"))
        << shorter.out;
    // The heading is missing too, so the length is checked before any part of the counters section
    // is printed.
    EXPECT_FALSE(has(shorter.out, "Opstats:"));
}

} // namespace orv_sm_gco_quota_dump_test
