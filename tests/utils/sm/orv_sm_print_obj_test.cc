/* orv_sm_print_obj and orv_sm_print_map as processes against the
 * loopback storage manager's scripted objects and two loopback object
 * stores: the get_caps and release_caps they send, the map and the
 * component attributes they print, and how they fail. */
#include <gtest/gtest.h>

#include "tests/utils/sm/orv_sm_obj_tools_fixture.h"

namespace orv_sm_print_obj_test {

using namespace orv_sm_obj_tools;

const std::string DEV1 = "0x0600000000000007(OBSD)", DEV2 = "0x0600000000000008(OBSD)";

// Builds the expected opening of a tool's output. The one count fills both max_comps and
// num_comps, so it serves only maps whose header and component list agree: comps 3 gives
// "max_comps=3" and "num_comps=3". Version 1 and state normal are fixed.
std::string map_head(const orv_stor_obj_id_t &id, unsigned comps)
{
    return "map: obj_id=" + id_text(id) + " version=1 state=normal  layout_hdr: type=raid1, max_comps=" +
           std::to_string(comps) + "\nnum_comps=" + std::to_string(comps) + "\n";
}

class SmPrintObj : public obj_tools_fixture {
protected:
    orv_sm_tools_result print_obj(const orv_stor_obj_id_t &id) { return tool("orv_sm_print_obj", {id_text(id)}); }
    orv_sm_tools_result print_map(const orv_stor_obj_id_t &id) { return tool("orv_sm_print_map", {id_text(id)}); }
};

TEST_F(SmPrintObj, ReadsTheNormalComponentsWithTheMintedCapabilitiesAndReturnsThem)
{
    // Components 1 and 2 share OSD2 but differ in state. State 2 is skipped and state 1 is read,
    // so the skip must follow the component and not its device.
    orv_sim_sm_object_t o = object(oid(7, 5), raid1(3), {comp(OSD1, 1, 1), comp(OSD2, 2, 1), comp(OSD2, 1)});
    o.cap_handle = 0x77;
    add(o);
    // The two stores hold different lengths so that the output tells which one answered: 4096
    // prints as 0x1000 and 8192 as 0x2000.
    put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "4096"}});
    put(OSD2, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "8192"}});
    const auto r = print_obj(oid(7, 5));
    EXPECT_EQ(0, r.status) << r.out;
    const std::string map = map_head(oid(7, 5), 3) +
                            "  component 0: dev_id=" + DEV1 + " state=normal flags=attr-storing\n" +
                            "  component 1: dev_id=" + DEV2 + " state=unavailable flags=unset\n" +
                            "  component 2: dev_id=" + DEV2 + " state=normal flags=none\n";
    EXPECT_EQ(map + "component 0 (" + DEV1 + "):\n" +
                  "  (  3)ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH              : 0x1000\n" +
                  "component 1 (" + DEV2 + "):\n  [skipping: avail_state=2]\n" + "component 2 (" + DEV2 + "):\n" +
                  "  (  3)ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH              : 0x2000\n",
              r.out);
    const auto caps = requests(FN_GET_CAPS);
    // One get_caps covers the whole run, although two components are read with what it returned.
    ASSERT_EQ(1u, caps.size());
    EXPECT_EQ(SM, caps[0].obj.dev_id);
    EXPECT_EQ(0xC0400000u, caps[0].cap_spec.action_mask);
    EXPECT_EQ(2u, caps[0].cap_spec.key_type);
    EXPECT_EQ(0u, caps[0].cap_spec.offset);
    EXPECT_EQ(~0ull, caps[0].cap_spec.length);
    const auto rel = requests(FN_RELEASE_CAPS);
    ASSERT_EQ(1u, rel.size());
    // 0x77 is the handle scripted above, so the tool must hand back the very one it was given.
    EXPECT_EQ(0x77u, rel[0].handle);
    EXPECT_EQ(1u, rel[0].cap_kind);
    EXPECT_EQ(0x200, rel[0].options);

    /* The map alone: no template, nothing to return. */
    const auto m = print_map(oid(7, 5));
    EXPECT_EQ(0, m.status) << m.out;
    EXPECT_EQ(map, m.out);
    const auto all = requests();
    // The log is in order of arrival and still holds the first run's requests, so the last entry
    // belongs to orv_sm_print_map.
    EXPECT_EQ(FN_GET_CAPS, all.back().fn);
    EXPECT_EQ(0x200, all.back().options);
    EXPECT_EQ(0u, all.back().cap_spec.action_mask);
    // Still the single release of the first run; a second one would have come from
    // orv_sm_print_map.
    EXPECT_EQ(1u, requests(FN_RELEASE_CAPS).size());
}

TEST_F(SmPrintObj, TheReadAsksTheFileSystemPagesButNotTheAggregationPage)
{
    add(object(oid(7, 5), raid1(1), {comp(OSD1, 1, 1)}));
    put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_AGG_V1_TYPE", "2"}, {"ORV_STOR_ATTR_OBJ_FS_DEV_V1_MINOR", "9"}});
    // One pass runs orv_sm_print_obj and the other orv_sm_obj_util with --obj; both are held to
    // the same attribute pages.
    for (const char *opt : {"", "--obj"}) {
        const auto r = *opt == '\0' ? tool("orv_sm_print_obj", {id_text(oid(7, 5))})
                                    : tool("orv_sm_obj_util", {id_text(oid(7, 5)), opt});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_TRUE(has(r.out, "ORV_STOR_ATTR_OBJ_FS_DEV_V1_MINOR")) << r.out;
        // The attribute was stored beside the one found above, so its absence shows that it was
        // not asked for.
        EXPECT_FALSE(has(r.out, "ORV_STOR_ATTR_OBJ_AGG_V1_TYPE")) << r.out;
    }
}

TEST_F(SmPrintObj, AMapWithoutComponentsOrHandlePrintsOnlyTheMapAndReturnsNothing)
{
    add(object(oid(7, 5), raid1(0), {}));
    const auto r = print_obj(oid(7, 5));
    EXPECT_EQ(0, r.status) << r.out;
    // Comparing the whole output also rules out any component heading after the map.
    EXPECT_EQ(map_head(oid(7, 5), 0), r.out);
    EXPECT_TRUE(requests(FN_RELEASE_CAPS).empty());
}

TEST_F(SmPrintObj, EveryComponentOfAMapOfMoreThan255IsWalked)
{
    // An 8-bit index would wrap after 255 and not reach component 299. State 2 makes each
    // component a skip, so no object has to be put on a store.
    std::vector<orv_sim_sm_comp_t> comps(300, comp(OSD2, 2));
    add(object(oid(7, 5), raid1(300), comps));
    const auto r = print_obj(oid(7, 5));
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(has(r.out, "component 299 (" + DEV2 + "):\n  [skipping: avail_state=2]\n")) << r.out;
}

/* What the tools print is their work: a run whose standard output is a
 * full device printed nothing and fails, with the reason on standard
 * error. */
TEST_F(SmPrintObj, OutputOnAFullDeviceFailsTheRun)
{
    add(object(oid(7, 5), raid1(1), {comp(OSD1)}));
    put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "4096"}});
    orv_sm_tools_spawn to_full;
    // The first word after the script becomes $0 and the rest "$@", so the shell runs the tool
    // with its own arguments. Because of exec, the exit status is the tool's. Only standard output
    // is redirected, which leaves the message on standard error readable.
    to_full.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    for (const char *name : {"orv_sm_print_obj", "orv_sm_print_map"}) {
        // The same command must first succeed with ordinary output, so that the failure below can
        // be put down to the full device.
        EXPECT_EQ(0, tool(name, {id_text(oid(7, 5))}).status) << name;
        const auto r = tool(name, {id_text(oid(7, 5))}, 60, to_full);
        EXPECT_EQ(1, r.status) << name << ": " << r.err;
        EXPECT_EQ(std::string(name) + ": write error: No space left on device\n", r.err);
    }
}

TEST_F(SmPrintObj, UnknownObjectsFailedReadsAndAFailedReturnEndWithOne)
{
    add(object(oid(7, 5), raid1(1), {comp(OSD1)}));
    for (const char *name : {"orv_sm_print_obj", "orv_sm_print_map"}) {
        const auto r = tool(name, {id_text(oid(7, 6))});
        EXPECT_EQ(1, r.status) << name;
        EXPECT_EQ(std::string("/opt/orv/bin/") + name + ": orv_sm_get_caps(" + id_text(oid(7, 6)) +
                      ") failed: 0x1072 (SM: object not found)\n",
                  r.out);
    }

    /* Group 8 is on no device: the read fails, the capability still goes
     * back, and the run fails once all is printed. */
    orv_sim_sm_object_t o = object(oid(8, 5), raid1(2), {comp(OSD1), comp(OSD2)});
    o.cap_handle = 9;
    add(o);
    put(OSD2, 8, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "8192"}});
    const auto failed_read = print_obj(oid(8, 5));
    EXPECT_EQ(1, failed_read.status);
    EXPECT_TRUE(has(failed_read.out, "component 0 (" + DEV1 + "):\n  getattr failed: 0x")) << failed_read.out;
    // 0x2000 is the 8192 stored on OSD2, so the walk went on to component 1 after component 0
    // failed.
    EXPECT_TRUE(has(failed_read.out, ": 0x2000\n")) << failed_read.out;
    EXPECT_EQ(1u, requests(FN_RELEASE_CAPS).size());

    // With just the readable component left, the failing release is the one thing that can turn
    // the exit status to 1. Its status 4114 is the 0x1012 in the message.
    o.comps = {comp(OSD2)};
    o.release_status = 4114;
    add(o);
    const auto failed_release = print_obj(oid(8, 5));
    EXPECT_EQ(1, failed_release.status);
    // The match runs from the end of the attribute line into the error, which pins the order: the
    // attributes are printed before the release is reported as failed.
    EXPECT_TRUE(has(failed_release.out, ": 0x2000\n/opt/orv/bin/orv_sm_print_obj: orv_sm_release_caps(" +
                                            id_text(oid(8, 5)) + ") failed: 0x1012"))
        << failed_release.out;
}

} // namespace orv_sm_print_obj_test
