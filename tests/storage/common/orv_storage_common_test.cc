/* The storage common module: id generators, creation times, operation
 * names and the layout and map logs. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "storage/common/orv_storage_common.h"
#include "tests/support/orv_test_log.h"

namespace orv_storage_common_test {

// Pins exact outputs of the storage common functions by calling them directly and controlling the
// two things they depend on from outside. The clock is replaced through a global function pointer,
// which reads the global fake_now. Log text is collected by an orv_test_log_capture that lives as
// long as the call under test. Inputs for the wrap-around cases are computed from the generators'
// multipliers instead of being listed as constants.
orv_timespec_t fake_now;
void fake_clock(orv_timespec_t *now) { *now = fake_now; }

// Scoped replacement of the module's clock. The member initializer stores the current pointer
// before the constructor body overwrites it, so the destructor puts back whatever was installed
// before. The time itself sits in the global fake_now and is not restored, so two overrides should
// not be alive at once if the outer one's time still matters.
struct clock_override {
    void (*saved)(orv_timespec_t *) = orv_storage_common_gettime_proc;
    explicit clock_override(orv_timespec_t now)
    {
        fake_now = now;
        orv_storage_common_gettime_proc = fake_clock;
    }
    ~clock_override() { orv_storage_common_gettime_proc = saved; }
};

TEST(StorageIds, GroupIds)
{
    // Each step is last * 69069 + 1 modulo 2^32. From 1 that gives 69070; from 0xffffffff, which
    // is -1, it gives -69068, or 0xfffef234.
    struct {
        orv_uint32_t last, next;
    } cases[] = {{0, 1}, {1, 69070}, {0xffffffffu, 0xfffef234u}};
    for (auto &c : cases) {
        orv_uint32_t next = 0;
        orv_storage_common_get_next_grp_id(c.last, &next);
        EXPECT_EQ(next, c.next) << c.last;
    }
    /* The last id whose successor would be 0: the inverse of 69069 times
     * -1 modulo 2^32. */
    orv_uint32_t inv = 1;
    // Newton's iteration for an inverse modulo a power of two. Any odd number is its own inverse
    // modulo 2, so 1 starts with one correct bit, and each pass doubles that: 2, 4, 8, 16, 32 bits
    // after five passes.
    for (int i = 0; i < 5; i++)
        inv *= 2 - 69069u * inv;
    // 69069 * wraps is -1, so adding 1 yields 0. The generator has to skip 0 and hand out 1.
    orv_uint32_t wraps = (0u - 1u) * inv, next = 0;
    orv_storage_common_get_next_grp_id(wraps, &next);
    EXPECT_EQ(next, 1u);
}

TEST(StorageIds, UniqueIdsAndTheirEnds)
{
    const orv_uint64_t A = 6364136223846793005ull;
    orv_uint64_t inv = 1;
    // Same iteration as for the group ids, with a sixth pass to reach 64 correct bits.
    for (int i = 0; i < 6; i++)
        inv *= 2 - A * inv;
    ASSERT_EQ(A * inv, 1u);
    // The clock stands at 1000 s, well after the last creation time of 1 s, so the status in this
    // test depends on the ids alone.
    clock_override clk({1000, 0});
    orv_timespec_t last = {1, 0}, cr;
    orv_uint64_t next = 0;

    // A last id of 0 means that no id was handed out yet, and the sequence begins at its start
    // value.
    ASSERT_EQ(orv_storage_common_get_next_uniq_id(0, &last, &next, &cr), ORV_OK);
    EXPECT_EQ(next, ORV_STOR_UNIQ_ID_START);
    ASSERT_EQ(orv_storage_common_get_next_uniq_id(5, &last, &next, &cr), ORV_OK);
    EXPECT_EQ(next, 5 * A + 1);
    /* Successor would be 0: gives 1. */
    ASSERT_EQ(orv_storage_common_get_next_uniq_id((0ull - 1ull) * inv, &last, &next, &cr), ORV_OK);
    EXPECT_EQ(next, 1u);
    /* Successor would be the start: the group's ids are used up. */
    orv_test_log_capture cap;
    // Solves A * x + 1 = ORV_STOR_UNIQ_ID_START for x, which makes x the last id before the
    // sequence would repeat. The call fails, yet next still receives the start value.
    orv_uint64_t before_start = (ORV_STOR_UNIQ_ID_START - 1) * inv;
    EXPECT_EQ(orv_storage_common_get_next_uniq_id(before_start, &last, &next, &cr), ORV_E_STOR_OBJ_ID_EXHAUSTED);
    EXPECT_EQ(next, ORV_STOR_UNIQ_ID_START);
    EXPECT_NE(cap.out().find("id space exhausted"), std::string::npos);
}

TEST(StorageIds, CreationTimesStrictlyIncrease)
{
    // A clock later than the last time is used as it is; otherwise the result is the last time
    // plus one nanosecond. So {10, 999999999} carries to {11, 0}, while the same carry out of the
    // largest 32-bit second has nowhere to go and is an error.
    struct {
        orv_timespec_t now, last, want;
        orv_status_t rc;
    } cases[] = {
        {{10, 5}, {9, 999}, {10, 5}, ORV_OK},                     /* clock ahead */
        {{10, 5}, {10, 5}, {10, 6}, ORV_OK},                      /* not advanced */
        {{3, 0}, {10, 5}, {10, 6}, ORV_OK},                       /* clock behind */
        {{3, 0}, {10, 999999999}, {11, 0}, ORV_OK},               /* carry */
        {{3, 0}, {0xffffffffu, 999999999}, {0, 0}, ORV_E_STOR_CR_TIME_EXHAUSTED},
    };
    for (auto &c : cases) {
        clock_override clk(c.now);
        orv_test_log_capture cap;
        orv_timespec_t cr = {};
        orv_uint64_t next = 0;
        // Id 7 is an ordinary one with a valid successor, so a failure here can come from the time
        // only.
        EXPECT_EQ(orv_storage_common_get_next_uniq_id(7, &c.last, &next, &cr), c.rc);
        EXPECT_EQ(cr.ts_sec, c.want.ts_sec);
        EXPECT_EQ(cr.ts_nsec, c.want.ts_nsec);
    }
}

TEST(StorageNames, OperationNames)
{
    // 0 and 35 lie just outside the named operations, which run from 1 to 34.
    EXPECT_STREQ(orv_stor_op_string(0), "(unknown stor op)");
    EXPECT_STREQ(orv_stor_op_string(35), "(unknown stor op)");
    EXPECT_STREQ(orv_stor_op_string(1), "OP_CREATE_GROUP");
    EXPECT_STREQ(orv_stor_op_string(20), "OP_LOCK_ACQUIRE");
    EXPECT_STREQ(orv_stor_op_string(34), "OP_SMRC_REPAIR");
}

// Runs f under a log capture and returns the text of its syslog entries joined without a
// separator. The line breaks in the expected strings therefore come from the messages themselves.
std::string logged(const std::function<void()> &f)
{
    orv_test_log_capture cap;
    f();
    std::string all;
    for (auto &e : cap.syslog())
        all += e.text;
    return all;
}

TEST(StorageLogs, LayoutHeaders)
{
    orv_agg_layout_hdr_t h;
    memset(&h, 0, sizeof(h));
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left.num_comps = 8;
    h.hdr.grp_raid5_left.stripe_unit = 65536;
    // A grouped RAID 5 layout with groups two components wide is logged as raid10, and its group
    // width and depth are left out. With a width of 4 the same header gets its own type name and
    // both group fields.
    h.hdr.grp_raid5_left.rg_width = 2;
    h.hdr.grp_raid5_left.rg_depth = 3;
    EXPECT_EQ(logged([&] { orv_agg_layout_hdr_t_log(ORV_LOG_NOTICE, 0, "p", &h); }),
              "p  layout_hdr: type=raid10, max_comps=8 stripe_unit=65536\n");
    h.hdr.grp_raid5_left.rg_width = 4;
    EXPECT_EQ(logged([&] { orv_agg_layout_hdr_t_log(ORV_LOG_NOTICE, 0, "p", &h); }),
              "p  layout_hdr: type=grp_raid5_left, max_comps=8 stripe_unit=65536 group_width=4 group_depth=3\n");
    h.type = ORV_AGG_TYPE_POLICY_RAID5_LEFT;
    // An unsupported type produces two lines: the complaint with the number, then a header line
    // that falls back to a component count of 0.
    EXPECT_EQ(logged([&] { orv_agg_layout_hdr_t_log(ORV_LOG_NOTICE, 0, "p", &h); }),
              "p unknown aggregation type: 5\np  layout_hdr: type=(unknown), max_comps=0\n");
}

TEST(StorageLogs, FullMap)
{
    EXPECT_EQ(logged([] { orv_agg_full_map_t_log(ORV_LOG_NOTICE, 0, "m: ", nullptr); }), "m: (null map)\n");
    orv_agg_comp_obj_t comps[3];
    memset(comps, 0, sizeof(comps));
    comps[0].avail_state = ORV_AGG_COMP_STATE_NORMAL;
    // The flag values are chosen for their printed names: 5 prints as attr-storing, 6 as temporary
    // component and 1 as unset.
    comps[0].comp_flags = 5;
    comps[1].avail_state = ORV_AGG_COMP_STATE_NORMAL;
    comps[1].comp_flags = 6;
    comps[2].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    comps[2].comp_flags = 1;
    orv_agg_full_map_t map;
    memset(&map, 0, sizeof(map));
    map.map_hdr.avail_state = 2;
    map.layout_hdr.type = ORV_AGG_TYPE_SIMPLE;
    map.components.size = 3;
    // The map borrows the local array, so comps must outlive the logging call.
    map.components.data = comps;
    std::string out = logged([&] { orv_agg_full_map_t_log(ORV_LOG_NOTICE, 0, "m", &map); });
    EXPECT_NE(out.find("state=degraded"), std::string::npos) << out;
    EXPECT_NE(out.find("num_comps=3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("component 0: dev_id="), std::string::npos) << out;
    EXPECT_NE(out.find("state=normal flags=attr-storing\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state=normal flags=temporary component\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state=unavailable flags=unset\n"), std::string::npos) << out;
}

TEST(StorageModule, StartsAndStopsOnce)
{
    // Holds only if nothing earlier in the process left the module started.
    EXPECT_FALSE(orv_storage_common_check_initted());
    ASSERT_EQ(orv_storage_common_init(), ORV_OK);
    ASSERT_EQ(orv_storage_common_init(), ORV_OK);
    EXPECT_TRUE(orv_storage_common_check_initted());
    // Starts are counted: after two of them the first shutdown leaves the module running, and the
    // second one stops it.
    orv_storage_common_shutdown();
    EXPECT_TRUE(orv_storage_common_check_initted());
    orv_storage_common_shutdown();
    EXPECT_FALSE(orv_storage_common_check_initted());
}

} // namespace orv_storage_common_test
