/* orv_sm_obj_util as a process against the loopback storage manager's
 * scripted objects and two loopback object stores: the choice of action,
 * the load modes and flags it sends, the map and object-cache entry it
 * prints, and each component's attributes read with the capabilities the
 * storage manager minted. */
#include <gtest/gtest.h>

#include "tests/utils/sm/orv_sm_obj_tools_fixture.h"

namespace orv_sm_obj_util_test {

using namespace orv_sm_obj_tools;

// The device texts as the tool prints them for OSD1 and OSD2.
const std::string DEV1 = "0x0600000000000007(OBSD)", DEV2 = "0x0600000000000008(OBSD)";

// Adds just the program's name to the shared fixture; the realm, the stores and the record of
// requests come from there.
class SmObjUtil : public obj_tools_fixture {
protected:
    orv_sm_tools_result obj_util(const std::vector<std::string> &args) { return tool("orv_sm_obj_util", args); }
};

// Covers no action, two actions and load modes that are not on the list. Mode names are compared
// with case, so "Full" is refused though "full" is valid.
TEST_F(SmObjUtil, AnythingButExactlyOneActionOrAKnownLoadModeIsRefusedBeforeAnyRequest)
{
    const std::string one = "must specify exactly one of: --map, --obj, or --oce\n";
    const std::string modes =
        "invalid load mode \"bogus\", must be one of: lookup, full, recon, repair, scrub, mini\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--map", "--obj"}, one},
        {{"--obj", "--oce", "full"}, one},
        {{}, one},
        {{"--oce", "invalid"}, one}, /* the default text counts as none */
        {{"--oce", "bogus"}, modes},
        {{"--oce", "Full"}, "invalid load mode \"Full\""},
    };
    for (const auto &c : cases) {
        // The object id is valid in each case, so a refusal can come only from the options that
        // follow it.
        std::vector<std::string> args = {id_text(oid(7, 5))};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = obj_util(args);
        EXPECT_EQ(1, r.status) << c.out;
        EXPECT_TRUE(has(r.out, c.out)) << r.out;
    }
    EXPECT_TRUE(requests().empty());
}

// The option bits add up: -d gives 0x100, --obj 0x200 and -i 0x400, the last only together with
// --oce. So "-c full -d -i" sends 0x500 and "-o -d" sends 0x300. --map and --obj use load mode 6,
// the same as "mini".
TEST_F(SmObjUtil, EachActionSendsItsLoadModeAndFlags)
{
    add(object(oid(7, 5), raid1(1), {comp(OSD1, 1, 1)}));
    // The --obj rows read the object from its store, and a read that fails would make the run exit
    // with 1.
    put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "1"}});
    const struct {
        std::vector<std::string> args;
        orv_uint32_t mode;
        orv_uint16_t flags;
    } cases[] = {
        {{"--map"}, 6, 0},
        {{"--map", "-d", "-i"}, 6, 0x100}, /* invalidate only goes with oce */
        {{"--oce", "lookup", "-i"}, 1, 0x400},
        {{"-c", "full", "-d", "-i"}, 2, 0x500},
        {{"--oce", "recon"}, 3, 0},
        {{"--oce", "repair"}, 4, 0},
        {{"--oce", "scrub"}, 5, 0},
        {{"--oce", "mini"}, 6, 0},
        {{"--obj"}, 6, 0x200},
        {{"-o", "-d"}, 6, 0x300},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {id_text(oid(7, 5))};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = obj_util(args);
        EXPECT_EQ(0, r.status) << r.out;
        // The record grows over the whole loop, so the request of this case is the last one; the
        // check for emptiness must come before back().
        const auto q = requests(FN_DEBUG_GET_DETAILS);
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(c.mode, q.back().load_mode) << c.args[0];
        EXPECT_EQ(c.flags, q.back().options) << c.args[0];
        EXPECT_EQ(SM, q.back().obj.dev_id);
        EXPECT_EQ(0u, q.back().map_hint0);
    }
    // Without --map-hint the first hint word is 0, as checked in the loop; with it, the given
    // device id arrives there unchanged.
    EXPECT_EQ(0, obj_util({id_text(oid(7, 5)), "--map", "--map-hint", mgr_text(OSD2)}).status);
    EXPECT_EQ(OSD2, requests(FN_DEBUG_GET_DETAILS).back().map_hint0);
}

// Availability 1 prints as normal and 2 as unavailable, while 5 is outside the known values and
// adds a line of its own ahead of the component's. The object state 9 is treated the same way in
// the cache entry.
TEST_F(SmObjUtil, TheMapListsComponentsAndTheCacheEntryAddsStatesAttributesAndGenerations)
{
    orv_sim_sm_object_t o =
        object(oid(7, 5), raid1(3), {comp(OSD1, 1, 1), comp(OSD2, 2, 1), comp(0x0600000000000009ull, 5, 0)});
    o.comps[0].ic_flags = 0x44;
    // The cache entry is expected to show attr_storing as 0x0 and not this id, with attr-storing
    // marked on component 0 alone.
    o.attr_storing = 0x0600000000000001ull; /* matches no component */
    o.obj_avail_state = 9;
    o.fsrc_generation = 11;
    o.mgr_generation = 12;
    add(o);

    const auto map = obj_util({id_text(oid(7, 5)), "--map"});
    EXPECT_EQ(0, map.status) << map.out;
    // The map is compared as a whole, so order, spacing and the extra line for state 5 are fixed.
    // The cache entry below is checked piece by piece, which leaves room for lines not named here.
    EXPECT_EQ("component 0 " + DEV1 + ": state=normal comp_flags=attr-storing ic_flags=0x44\n" +
                  "component 1 " + DEV2 + ": state=unavailable comp_flags=none ic_flags=0x0\n" +
                  "unknown comp_avail_state=5\n" +
                  "component 2 0x0600000000000009(OBSD): state=(unknown) comp_flags=none ic_flags=0x0\n",
              map.out);

    const auto oce = obj_util({id_text(oid(7, 5)), "--oce", "full"});
    EXPECT_EQ(0, oce.status) << oce.out;
    EXPECT_TRUE(has(oce.out, "Object Cache Entry For " + id_text(oid(7, 5)) + ":\n")) << oce.out;
    EXPECT_TRUE(has(oce.out, "unknown state 9\nobj_avail_state: (unknown)\n")) << oce.out;
    EXPECT_TRUE(has(oce.out, "attr_storing=0x0\ncomps_size=3, comps_alloc=3\n")) << oce.out;
    EXPECT_TRUE(has(oce.out, "component 0 " + DEV1 + ": state=normal comp_flags=attr-storing ic_flags=0x44:\n"))
        << oce.out;
    EXPECT_TRUE(has(oce.out, "component 1 " + DEV2 + ": state=unavailable comp_flags=none ic_flags=0x0:\n"))
        << oce.out;
    EXPECT_TRUE(has(oce.out, "fsrc_generation=11, mgr_generation=12\n")) << oce.out;
}

TEST_F(SmObjUtil, ObjReadsEachComponentWithItsCapabilityAndSkipsOneWithout)
{
    orv_sim_sm_object_t o = object(oid(7, 5), raid1(3), {comp(OSD1, 1, 1), comp(OSD2, 1, 1), comp(OSD2, 2)});
    // This component comes without a capability. It is reported as skipped with its availability
    // state 2, and the run still exits with 0.
    o.comps[2].cap = false;
    add(o);
    // Each store gets a different attribute, so the output shows which store a component was read
    // from: 4096 prints as 0x1000 from OSD1 and 8192 as 0x2000 from OSD2.
    put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "4096"}});
    put(OSD2, 7, 5, {{"ORV_STOR_ATTR_OBJ_SHADOW_V1_RSRC_LENGTH", "8192"}});
    const auto r = obj_util({id_text(oid(7, 5)), "--obj"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("component 0 (" + DEV1 + "):\n  (  3)ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH              : 0x1000\n" +
                  "component 1 (" + DEV2 + "):\n  (  0)ORV_STOR_ATTR_OBJ_SHADOW_V1_RSRC_LENGTH              : 0x2000\n" +
                  "component 2 (" + DEV2 + "):\n  [skipping: (no caps) avail_state=2]\n",
              r.out);
}

TEST_F(SmObjUtil, AFailedComponentReadOrAnUnknownObjectFailsTheRun)
{
    /* The second component's device holds no such object: reported, the
     * rest printed, and the run fails. */
    add(object(oid(7, 5), raid1(2), {comp(OSD2, 1, 1), comp(OSD1, 1, 1)}));
    // Only OSD1 is given the object. The component on OSD2 is listed first, so the value 0x1000 in
    // the output proves that the tool went on after the failed read.
    put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "4096"}});
    const auto r = obj_util({id_text(oid(7, 5)), "--obj"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "component 0 (" + DEV2 + "):\n  getattr failed: 0x")) << r.out;
    EXPECT_TRUE(has(r.out, "RSRC_LENGTH              : 0x1000\n")) << r.out;

    // Object 6 was never added, so the storage manager itself refuses the request and no component
    // is printed; the exact comparison shows that the error line is the whole output.
    const auto unknown = obj_util({id_text(oid(7, 6)), "--map"});
    EXPECT_EQ(1, unknown.status);
    EXPECT_EQ("/opt/orv/bin/orv_sm_obj_util: failed to get map: 0x1072 (SM: object not found)\n", unknown.out);
}

} // namespace orv_sm_obj_util_test
