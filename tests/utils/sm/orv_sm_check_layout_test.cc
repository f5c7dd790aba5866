/* orv_sm_check_layout as a process against the loopback storage
 * manager's scripted objects: who may run it, the choice of objects, the
 * limits and what matches them, the scan in batches with its restart id,
 * an interrupt in the middle of it, and the failures. The tool runs only
 * as root: the cases past the refusal are skipped otherwise. */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/utils/sm/orv_sm_obj_tools_fixture.h"

namespace orv_sm_check_layout_test {

using namespace orv_sm_obj_tools;

// The line a scan stopped early must print, byte for byte. The ID is padded to 16 hex digits, so
// 16 becomes 0x0000000000000010.
std::string restart_line(orv_uint64_t id)
{
    char b[80];
    snprintf(b, sizeof(b), "Terminated early, restart on ID 0x%016llx\n", (unsigned long long)id);
    return b;
}

// Gives every case as root a realm of its own and a way to run the tool in it.
class SmCheckLayout : public obj_tools_fixture {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the base fixture is not set up and the test body does
        // not run. TearDown is still called after a skip.
        if (getuid() != 0)
            GTEST_SKIP() << "orv_sm_check_layout runs only as root";
        obj_tools_fixture::SetUp();
    }
    // The spawn argument is for a case that needs a hold on the child process, such as its pid;
    // the others leave it at its default.
    orv_sm_tools_result layout(std::vector<std::string> args, const orv_sm_tools_spawn &spawn = {})
    {
        return tool("orv_sm_check_layout", args, 60, spawn);
    }
    /* The objects of /vol1's group: a RAID 5 object of stripe units 64K,
     * 64K and 128K (1), a RAID 0 object of 64K units over two components
     * (2) and a RAID 1 object of two (3). */
    void vol1_objects()
    {
        // Sizes and component counts differ so that a limit can tell the objects apart: only
        // object 1 has a unit above 64K, and only object 1 has more than two components.
        add(object(oid(VOL1_GROUP, 1), raid5(3, 65536, 65536, 131072), {comp(OSD1), comp(OSD2), comp(OSD1)}));
        add(object(oid(VOL1_GROUP, 2), raid0(2, 65536), {comp(OSD1), comp(OSD2)}));
        add(object(oid(VOL1_GROUP, 3), raid1(2), {comp(OSD1), comp(OSD2)}));
    }
};

// A plain TEST, outside the fixture, because the fixture skips whenever the caller is not root and
// this refusal has to be checked for such a caller too.
TEST(SmCheckLayoutUser, AnotherUserIsRefusedEvenForHelp)
{
    orv_sm_tools_spawn as_other;
    // Root has to drop to another user to be refused. Any other caller is refused as it is, so the
    // wrapper stays empty.
    if (getuid() == 0)
        as_other.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // One request for help and one complete, valid command line: both get the same refusal, so the
    // user is checked before the arguments matter.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-r", "A", "-n", "/vol1"}}) {
        const auto r = orv_sm_tools_run("/opt/orv/bin/orv_sm_check_layout", args, {}, 60, as_other);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ("Utility must be run as root\n", r.out) << r.err;
    }
}

TEST_F(SmCheckLayout, TheChoiceOfObjectsAndTheRealmAreCheckedBeforeAnyRequest)
{
    // A group is written as an object ID whose object number is 0.
    const std::string obj = id_text(oid(VOL1_GROUP, 1)), gco = id_text(oid(VOL1_GROUP, 0));
    // With -o in the conflict the message names all three choices; with only -g and -n it names
    // two. The restart ID is refused with -o because a single object leaves nothing to resume.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-r", "A", "-o", obj, "-n", "/vol1"}, "Must specify only one of -n volname, -g gco_id or -o obj_id\n"},
        {{"-r", "A", "-o", obj, "-g", gco}, "Must specify only one of -n volname, -g gco_id or -o obj_id\n"},
        {{"-r", "A", "-g", gco, "-n", "/vol1"}, "Must specify only one of -n volname or -g gco_id\n"},
        {{"-r", "A"}, "Must specify either -n volname, -g gco_id, or -o obj_id\n"},
        {{"-r", "A", "-o", obj, "--restart-id", "5"}, "--restart-id restarts a volume or group scan, not -o obj_id\n"},
        {{"-n", "/vol1"}, "Need to specify the realm name using the -r option\n"},
    };
    for (const auto &c : cases) {
        const auto r = layout(c.args);
        EXPECT_EQ(1, r.status) << c.out;
        EXPECT_EQ(c.out, r.out);
    }
    // Holds for all six command lines together, since the requests add up over the runs of one
    // test.
    EXPECT_TRUE(requests().empty());
}

TEST_F(SmCheckLayout, OnlyObjectsPastALimitMatchAndVerboseSaysWhy)
{
    vol1_objects();
    const std::string o1 = id_text(oid(VOL1_GROUP, 1)), o2 = id_text(oid(VOL1_GROUP, 2)),
                      o3 = id_text(oid(VOL1_GROUP, 3));
    // A value matches only when it is greater than its limit. A stripe unit limit of 65536 leaves
    // object 2 out, while 65535 lets in objects 1 and 2. An object over two limits gets one
    // "matches" line and, with -v, one reason for each limit.
    const struct {
        std::vector<std::string> limits;
        std::string out;
    } cases[] = {
        {{}, ""},
        {{"--variable-raid5", "false"}, ""},
        {{"--variable-raid5", "true", "--stripe-unit", "65536", "-v"},
         o1 + " matches\n" + o1 + ": stripe unit size is 131072\n" + o1 + ": stripe unit sizes (65536:65536:131072)\n"},
        {{"--stripe-unit", "65535"}, o1 + " matches\n" + o2 + " matches\n"},
        {{"--real-num-comps", "2", "-v"}, o1 + " matches\n" + o1 + ": real number of components is 3\n"},
        {{"--possible-num-comps", "1"}, o1 + " matches\n" + o2 + " matches\n" + o3 + " matches\n"},
        {{"--stripe-width", "0"}, ""}, /* only grouped RAID 5 has a width */
    };
    for (const auto &c : cases) {
        // The limits are appended to a scan of the whole volume, so each case passes over all
        // three objects.
        std::vector<std::string> args = {"-r", "A", "-n", "/vol1"};
        args.insert(args.end(), c.limits.begin(), c.limits.end());
        const auto r = layout(args);
        EXPECT_EQ(0, r.status) << r.out;
        std::string out = r.out;
        // Only the -v cases print this header. The 50 is the length of the searched text with both
        // newlines, and the 3 in it is the number of objects, so both must follow a change to
        // vol1_objects or to the wording.
        if (has(out, "Processing list"))
            out = out.substr(out.find("objects in the volume:\nProcessing list of size: 3\n") + 50);
        // Cuts at the newline just before the totals, which drops the blank line and keeps the
        // newline that ends the last reason.
        if (has(out, "\nTotal objects"))
            out = out.substr(0, out.find("\nTotal objects"));
        EXPECT_EQ(c.out, out) << c.limits.size();
    }
    // Requests of all the cases are kept in order, so entry 0 belongs to the first case, the one
    // without limits.
    const auto lists = requests(FN_LIST);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(SM, lists[0].obj.dev_id);
    // The volume name has been turned into its group before the listing; object number 0 stands
    // for the group as a whole.
    EXPECT_EQ(VOL1_GROUP, lists[0].obj.grp_id);
    EXPECT_EQ(0u, lists[0].obj.obj_id);
    EXPECT_EQ(500u, lists[0].max_entries);
    EXPECT_EQ(0x2000, lists[0].options);
    EXPECT_EQ(0x200, requests(FN_GET_CAPS).at(0).options);
    EXPECT_EQ(0u, requests(FN_GET_CAPS).at(0).cap_spec.action_mask);
}

TEST_F(SmCheckLayout, VanishedObjectsAreSkippedAndAVanishedGroupEndsTheScan)
{
    vol1_objects();
    // Takes the ID of object 2, so the scan meets 4209 between a good object 1 and a good object
    // 3.
    orv_sim_sm_object_t gone = object(oid(VOL1_GROUP, 2), raid1(1), {comp(OSD1)});
    gone.caps_status = 4209;
    add(gone);
    sm.set_default({}); /* list and get_caps straight from the objects */
    // Every object has at least one component, so a limit of 0 matches whatever is examined. That
    // is why the absence of object 3 below proves that the scan never reached it.
    const auto r = layout({"-r", "A", "-n", "/vol1", "--possible-num-comps", "0", "-v"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(has(r.out, id_text(oid(VOL1_GROUP, 1)) + " matches\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Group no longer exists, terminating\n")) << r.out;
    EXPECT_FALSE(has(r.out, id_text(oid(VOL1_GROUP, 3)))) << r.out;
    // A group that is gone leaves nothing to resume, so the run succeeds and offers no restart ID.
    EXPECT_FALSE(has(r.out, "Terminated early")) << r.out;
    // The object that answered 4209 is counted as seen but not as matched.
    EXPECT_TRUE(has(r.out, "\nTotal objects: 2, total matched: 1\n")) << r.out;
}

TEST_F(SmCheckLayout, AnInterruptStopsAfterTheObjectInHandAndTheScanResumesThere)
{
    // Object numbers 3, 6, up to 24. The gaps show that the restart ID is the last number handled
    // plus one and need not be an existing object.
    for (orv_uint64_t obj = 1; obj <= 8; obj++)
        add(object(oid(VOL1_GROUP, obj * 3), raid1(1), {comp(OSD1)}));
    // Carries the pid from the started callback to the get_caps handler, which is registered
    // before the process exists.
    std::atomic<pid_t> child{0};
    orv_sim_sm_object_t fifth = object(oid(VOL1_GROUP, 15), raid1(1), {comp(OSD1)});
    // The signal goes out while the tool waits for object 15, and the pause keeps it waiting long
    // enough to take the signal before the answer comes.
    fifth.on_get_caps = [&] {
        kill(child.load(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); /* the answer held meanwhile */
    };
    add(fifth);
    orv_sm_tools_spawn spawn;
    spawn.started = [&](pid_t pid) { child = pid; };
    const auto r = layout({"-r", "A", "-n", "/vol1"}, spawn);
    EXPECT_EQ(0, r.status) << r.out;
    // Object 15 is still finished, so the scan resumes at 15 + 1 = 16.
    EXPECT_EQ(restart_line(16), r.out);
    // Objects 3, 6, 9, 12 and 15; nothing is asked after the interrupt.
    EXPECT_EQ(5u, requests(FN_GET_CAPS).size());

    // Starting at 16 leaves 18, 21 and 24. It also passes over object 15, whose handler would
    // otherwise signal a pid that has already ended.
    const auto again = layout({"-r", "A", "-n", "/vol1", "--restart-id", "16", "-v"});
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_EQ(16u, requests(FN_LIST).back().start);
    EXPECT_TRUE(has(again.out, "Processing list of size: 3\n")) << again.out;
    EXPECT_TRUE(has(again.out, "\nTotal objects: 3, total matched: 0\n")) << again.out;
    EXPECT_FALSE(has(again.out, "Terminated early")) << again.out;
}

TEST_F(SmCheckLayout, ObjectsThatCannotBeCheckedAreReportedAndFailTheRun)
{
    vol1_objects();
    orv_sim_sm_object_t bad = object(oid(VOL1_GROUP, 2), raid1(1), {comp(OSD1)});
    // 4114 is 0x1012, the form in which the tool prints it.
    bad.caps_status = 4114;
    add(bad);
    const std::string o2 = id_text(oid(VOL1_GROUP, 2));

    const auto one = layout({"-r", "A", "-o", o2});
    EXPECT_EQ(1, one.status);
    // Even a single object ends with the restart line, with ID 0, ahead of the warning and the
    // failing status.
    EXPECT_EQ(o2 + " failed: 0x1012 (sm_cient: call signalled)\n" + restart_line(0) +
                  "WARNING: 1 objects not processed, see preceding output\n",
              one.out);

    const auto group = layout({"-r", "A", "-g", id_text(oid(VOL1_GROUP, 0))});
    EXPECT_EQ(1, group.status);
    EXPECT_TRUE(has(group.out, o2 + " failed: 0x1012")) << group.out;
    EXPECT_TRUE(has(group.out, "WARNING: 1 objects not processed, see preceding output\n")) << group.out;
    // The one subtracted is the request of the -o run above; the group scan asked for all three
    // objects.
    EXPECT_EQ(3u, requests(FN_GET_CAPS).size() - 1); /* the scan went past it */

    /* A single object the storage manager does not know is skipped. */
    EXPECT_EQ(0, layout({"-r", "A", "-o", id_text(oid(VOL1_GROUP, 99))}).status);
}

TEST_F(SmCheckLayout, AnEmptyGroupIsAFinishedScanAndAVersionMismatchIsNamed)
{
    add(object(oid(VOL1_GROUP, 1), raid1(1), {comp(OSD1)}));
    // No object was added under group 0x77, so its listing comes back empty.
    const auto empty = layout({"-r", "A", "-g", id_text(oid(0x77, 0)), "-v"});
    EXPECT_EQ(0, empty.status) << empty.out;
    EXPECT_FALSE(has(empty.out, "Terminated early")) << empty.out;
    EXPECT_TRUE(has(empty.out, "\nTotal objects: 0, total matched: 0\n")) << empty.out;
    // The run may be too short to measure any time, so either wording is accepted.
    EXPECT_TRUE(has(empty.out, "No times with which to compute rate\n") ||
                has(empty.out, "Processed approximately 0 objects per second\n"))
        << empty.out;

    {
        // The lock covers only the change to the realm's state and is released at the end of the
        // block, before the tool starts talking to the realm.
        std::lock_guard g(realm.m);
        realm.inject[310] = {2031};
    }
    const auto mismatch = layout({"-r", "A", "-n", "/vol1"});
    EXPECT_EQ(1, mismatch.status);
    EXPECT_EQ("Version mismatch: This tool is being used against a realm running a different release.\n",
              mismatch.out);
    // The lookup now gets its own error, not the injected status again.
    const auto unknown = layout({"-r", "A", "-n", "/nowhere"});
    EXPECT_EQ(1, unknown.status);
    EXPECT_EQ("Could not look up volume /nowhere: 0x8 (Entry not found)\n", unknown.out);
}

} // namespace orv_sm_check_layout_test
