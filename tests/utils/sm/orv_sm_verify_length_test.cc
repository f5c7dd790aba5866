/* orv_sm_verify_length as a process against the loopback storage
 * manager's scripted objects and two loopback object stores holding the
 * components' attributes: which objects are bad, what "fix" rewrites, the
 * totals, the recovery marking of a volume with bad directories, and the
 * failures that fail the run. */
#include <gtest/gtest.h>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/utils/sm/orv_sm_obj_tools_fixture.h"

namespace orv_sm_verify_length_test {

using namespace orv_sm_obj_tools;

// The names under which put() stores a component's attributes: its own length, the virtual length
// recorded for the object, and the object type. The tool works out a length from the first,
// compares each recorded one with it, and uses the type to tell files from directories.
const char *const COMMON_LEN = "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH";
const char *const SHADOW_LEN = "ORV_STOR_ATTR_OBJ_SHADOW_V1_RSRC_LENGTH";
const char *const FS_TYPE = "ORV_STOR_ATTR_OBJ_FS_OBJ_V1_OBJ_TYPE";

// Each test describes objects to the storage manager and their attributes to the object stores,
// then runs the tool and compares its text. The two sides are separate: an object may be listed
// without any attributes behind it.
class SmVerifyLength : public obj_tools_fixture {
protected:
    /* A mirrored object: both components store its attributes, each holds
     * comp_len bytes and records the shadow lengths given; type 1 makes it
     * a directory. */
    void mirrored(orv_uint32_t grp, orv_uint64_t obj, orv_uint64_t comp_len, orv_uint64_t rec1, orv_uint64_t rec2,
                  int type = 2)
    {
        // The second argument of comp() is the component's state, 1 for normal, and the third says
        // whether it stores attributes.
        add(object(oid(grp, obj), raid1(2), {comp(OSD1, 1, 1), comp(OSD2, 1, 1)}));
        put(OSD1, grp, obj, {{COMMON_LEN, std::to_string(comp_len)}, {SHADOW_LEN, std::to_string(rec1)},
                             {FS_TYPE, std::to_string(type)}});
        put(OSD2, grp, obj, {{COMMON_LEN, std::to_string(comp_len)}, {SHADOW_LEN, std::to_string(rec2)},
                             {FS_TYPE, std::to_string(type)}});
    }
    // The id goes in front of the options. An object number of 0, as several tests use, means the
    // whole group.
    orv_sm_tools_result verify(const orv_stor_obj_id_t &id, std::vector<std::string> opts = {})
    {
        opts.insert(opts.begin(), id_text(id));
        return tool("orv_sm_verify_length", opts);
    }
};

TEST_F(SmVerifyLength, AnObjectIsGoodOnlyWhenEveryRecordedLengthEqualsTheComputedOne)
{
    mirrored(7, 1, 4096, 4096, 4096);
    // Both copies say 1000, but two components of 4096 bytes in a mirror give 4096: agreement
    // between copies isn't enough.
    mirrored(7, 2, 4096, 1000, 1000); /* agreeing with each other only */
    mirrored(7, 3, 4096, 4096, 1000);
    /* One attribute-storing component that agrees; none at all. */
    add(object(oid(7, 4), raid1(2), {comp(OSD1, 1, 1), comp(OSD2, 1, 0)}));
    put(OSD1, 7, 4, {{COMMON_LEN, "4096"}, {SHADOW_LEN, "4096"}});
    // The 7 is wrong but does no harm, because this component isn't marked as storing attributes
    // and its record isn't looked at.
    put(OSD2, 7, 4, {{COMMON_LEN, "4096"}, {SHADOW_LEN, "7"}});
    add(object(oid(7, 5), raid1(1), {comp(OSD1, 1, 0)}));
    // The right length is stored here, yet the component isn't marked as storing attributes. Both
    // recorded lengths stay 0, and 0 against 4096 is bad.
    put(OSD1, 7, 5, {{COMMON_LEN, "4096"}, {SHADOW_LEN, "4096"}});
    const struct {
        orv_uint64_t obj;
        std::string line;
    } cases[] = {
        {1, ": good\n"},
        {2, ": file has inconsistent lengths; asc_virtual_length[0] 1000, asc_virtual_length[1] 1000, new "
            "calculated_virtual_length 4096\n"},
        {3, ": file has inconsistent lengths; asc_virtual_length[0] 4096, asc_virtual_length[1] 1000, new "
            "calculated_virtual_length 4096\n"},
        {4, ": good\n"},
        {5, ": file has inconsistent lengths; asc_virtual_length[0] 0, asc_virtual_length[1] 0, new "
            "calculated_virtual_length 4096\n"},
    };
    for (const auto &c : cases) {
        const auto r = verify(oid(7, c.obj), {"-v"});
        // A bad object is a finding, not a failure: the run still ends with 0.
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(id_text(oid(7, c.obj)) + c.line, r.out); /* no totals for one object */
    }
    const auto caps = requests(FN_GET_CAPS);
    ASSERT_FALSE(caps.empty());
    EXPECT_EQ(0xD0400000u, caps[0].cap_spec.action_mask);
    EXPECT_EQ(1000u, caps[0].cap_spec.length);
}

TEST_F(SmVerifyLength, AComponentNotNormalSkipsTheObject)
{
    add(object(oid(7, 1), raid1(2), {comp(OSD1, 1, 1), comp(OSD2, 2, 1)}));
    // The recorded 1 would be bad and -f would rewrite it, but the state of the second component
    // is looked at first and ends the matter without a verdict.
    put(OSD1, 7, 1, {{COMMON_LEN, "4096"}, {SHADOW_LEN, "1"}});
    const auto r = verify(oid(7, 1), {"-v", "-f"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("Component " + id_text(oid(7, 1, OSD2)) + " not normal; skipping object\n", r.out);
}

TEST_F(SmVerifyLength, FixRewritesTheDifferingLengthsOfFilesOnly)
{
    // Only the second copy differs, yet the repair counts files: one file repaired.
    mirrored(VOL1_GROUP, 1, 4096, 4096, 1000);
    mirrored(VOL1_GROUP, 2, 8192, 5, 5, 1); /* a directory */
    const auto r = verify(oid(VOL1_GROUP, 0), {"-f"});
    EXPECT_EQ(0, r.status) << r.out;
    // The totals count what was found, so the repaired file is still among the two bad ones. The
    // volume's name is printed with its padding.
    EXPECT_EQ("\nTotal objects verified: 2\nTotal objects found bad: 2 (1 file, 1 directory)\n"
              "Total files repaired: 1\n"
              "Volume 1, \"/vol1                           \", requires File System Recovery to repair directories\n",
              r.out);
    {
        // The marks belong to the realm's state, so they're read under its lock.
        std::lock_guard g(realm.m);
        const auto &marks = realm.mgmt->state.fsrc_marks;
        ASSERT_EQ(1u, marks.size());
        EXPECT_EQ(16, marks[0].flags);
        EXPECT_EQ(SM, marks[0].grp_id.dev_id);
        EXPECT_EQ(VOL1_GROUP, marks[0].grp_id.grp_id);
    }
    /* The file is now good, the directory untouched. */
    const auto again = verify(oid(VOL1_GROUP, 0), {"-v"});
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_TRUE(has(again.out, id_text(oid(VOL1_GROUP, 1)) + ": good\n")) << again.out;
    EXPECT_TRUE(has(again.out, id_text(oid(VOL1_GROUP, 2)) + ": directory has inconsistent lengths; "
                                   "asc_virtual_length[0] 5, asc_virtual_length[1] 5"))
        << again.out;
    EXPECT_TRUE(has(again.out, "Total objects found bad: 1 (0 files, 1 directory)\n")) << again.out;
}

TEST_F(SmVerifyLength, AGroupIsListedInBatchesOfAHundredAndTotalled)
{
    for (orv_uint64_t obj = 1; obj <= 101; obj++) {
        // Even numbers from 2 to 202, one object more than a batch holds. The gaps show that the
        // next batch starts from the last number seen and not from a count.
        add(object(oid(9, obj * 2), raid1(1), {comp(OSD1, 1, 1)}));
        // Object 100 has 3 bytes and a recorded length of 0; the others are empty and record 0,
        // which is good.
        put(OSD1, 9, obj * 2, {{COMMON_LEN, obj == 50 ? "3" : "0"}, {SHADOW_LEN, "0"}});
    }
    const auto r = verify(oid(9, 0));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("\nTotal objects verified: 101\nTotal objects found bad: 1 (1 file, 0 directories)\n", r.out);
    const auto lists = requests(FN_LIST);
    ASSERT_EQ(2u, lists.size());
    EXPECT_EQ(0u, lists[0].start);
    EXPECT_EQ(100u, lists[0].max_entries);
    EXPECT_EQ(201u, lists[1].start); /* the hundredth object, 200, plus 1 */
    // These objects keep the handle that object() gives them, and no release is sent for it. The
    // release test below sets a handle of its own.
    EXPECT_TRUE(requests(FN_RELEASE_CAPS).empty());

    // An empty group is a success with totals of zero.
    const auto none = verify(oid(10, 0));
    EXPECT_EQ(0, none.status);
    EXPECT_EQ("\nTotal objects verified: 0\nNo objects found bad\n", none.out);
}

TEST_F(SmVerifyLength, FailedChecksSetattrsAndReleasesFailTheRun)
{
    mirrored(7, 1, 4096, 4096, 4096);
    const auto unknown = verify(oid(7, 9));
    EXPECT_EQ(1, unknown.status);
    // 0x1072 is 4210. The failure is told twice, once by the call and once for the object as a
    // whole.
    EXPECT_EQ("orv_sm_get_caps() for " + id_text(oid(7, 9)) + " failed: 0x1072 (SM: object not found)\n" +
                  "Failed to verify/fix object " + id_text(oid(7, 9)) + ": 0x1072 (SM: object not found)\n",
              unknown.out);

    /* A group with one object that cannot be read among good ones. */
    add(object(oid(7, 2), raid1(1), {comp(OSD2, 1, 1)}));
    const auto group = verify(oid(7, 0));
    EXPECT_EQ(1, group.status) << group.out;
    EXPECT_TRUE(has(group.out, "Failed to get component attributes for " + id_text(oid(7, 2, OSD2)))) << group.out;
    // The object that couldn't be read is among the two, and the good one is still checked after
    // or before it; the failure shows in the exit status.
    EXPECT_TRUE(has(group.out, "Total objects verified: 2\n")) << group.out;

    orv_sim_sm_object_t o = object(oid(7, 1), raid1(2), {comp(OSD1, 1, 1), comp(OSD2, 1, 1)});
    // A handle other than the one object() gives makes the tool send a release, which then fails
    // with 4114.
    o.cap_handle = 5;
    o.release_status = 4114;
    // Takes the place of object 1 from above, whose stored attributes remain and are still good.
    add(o);
    const auto release = verify(oid(7, 1), {"-v"});
    EXPECT_EQ(1, release.status);
    // The verdict comes before the release, so the object is reported good and the run fails all
    // the same.
    EXPECT_TRUE(has(release.out, ": good\norv_sm_release_caps() failed for " + id_text(oid(7, 1)))) << release.out;
    EXPECT_EQ(5u, requests(FN_RELEASE_CAPS).back().handle);
}

} // namespace orv_sm_verify_length_test
