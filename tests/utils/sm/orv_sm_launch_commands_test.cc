/* orv_sm_launch_commands as a process against the loopback storage
 * manager, whose scripted objects answer the listing, the get write caps
 * and the releases: which request goes to which object, the tally, the
 * retries of a failing release, the concurrency reached and the exit
 * status. */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_launch_commands_test {

using namespace orv_sm_tools_realm;

constexpr orv_uint32_t GRP = 7;
// Get caps exists in two versions with different procedure numbers. The helpers below treat both
// as FN_GET_CAPS_V1, so the tests do not depend on which one the tool picks.
enum : orv_uint16_t { FN_GETATTR = 88, FN_SETATTR = 87, FN_GET_CAPS_V1 = 48, FN_GET_CAPS_V2 = 86, FN_RELEASE = 47,
                      FN_LIST = 65 };

// Copies a value out of a request body at a byte offset, whatever its alignment. If the value
// would run past the end, the result is zero and nothing is read.
template <typename T> T at(const std::vector<std::uint8_t> &b, size_t off)
{
    T v{};
    if (off + sizeof(T) <= b.size())
        memcpy(&v, b.data() + off, sizeof(T));
    return v;
}

/* The table line of a row, as the tool aligns it. */
std::string row(const char *name, unsigned ok, unsigned bad)
{
    // A row takes 24 + 5 + 9 + 5 characters and a newline, 44 in all. Even two ten-digit counts
    // bring it to 54, well within the buffer.
    char b[96];
    snprintf(b, sizeof(b), "%-24s%5u         %5u\n", name, ok, bad);
    return b;
}

class SmLaunchCommands : public fixture {
protected:
    /* Objects 1..n of the group, each with a capability handle. */
    void add_objects(orv_uint64_t n, orv_status_t release_status = 0)
    {
        // Numbering starts at 1, and the handle is derived from the number: object 3 gets 0x1003.
        // A release can thus be matched to its object by the handle it carries.
        for (orv_uint64_t k = 1; k <= n; k++) {
            orv_sim_sm_object_t o;
            o.id = {SM, k, GRP};
            o.cap_handle = 0x1000 + k;
            o.release_status = release_status;
            sm.add_object(o);
        }
    }
    // Puts the group in front of the test's arguments, as an id with object number 0, so a test
    // lists just the command count and options.
    orv_sm_tools_result launch(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = args;
        a.insert(a.begin(), id_text({SM, 0, GRP}));
        auto r = run("/opt/orv/bin/orv_sm_launch_commands", a, 120);
        r.out += r.err; /* the sanitizers' reports too */
        return r;
    }
    /* The procedures each object got (by object number), in order. */
    std::map<orv_uint64_t, std::vector<orv_uint16_t>> by_object()
    {
        // Listings are skipped because they are not aimed at one object. For the rest, the object
        // number is read at offset 16 of the body, and version 2 of get caps is stored as version
        // 1 so that one expected sequence fits both.
        std::map<orv_uint64_t, std::vector<orv_uint16_t>> out;
        for (const auto &q : sm.requests())
            if (q.fn != FN_LIST)
                out[at<orv_uint64_t>(q.bytes, 16)].push_back(q.fn == FN_GET_CAPS_V2 ? (orv_uint16_t)FN_GET_CAPS_V1 : q.fn);
        return out;
    }
    std::vector<orv_sim_sm_request_t> of(orv_uint16_t fn)
    {
        std::vector<orv_sim_sm_request_t> out;
        for (const auto &q : sm.requests())
            if (q.fn == fn || (fn == FN_GET_CAPS_V1 && q.fn == FN_GET_CAPS_V2))
                out.push_back(q);
        return out;
    }
};

/* The exact wall clock, which the tool reads too: time() is the
 * tick-coarse clock and can still show the last second when the tool has
 * read the next. */
time_t wall_secs()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

TEST_F(SmLaunchCommands, RoundsOfTheMixGoToTheListedObjectsAndEveryCapabilityIsReleased)
{
    add_objects(250);
    // The clock is read on both sides of the run, since the tool takes its own time somewhere in
    // between.
    const time_t before = wall_secs();
    const auto r = launch({"250", "-w", "50", "-c", "50"});
    const time_t after = wall_secs();
    EXPECT_EQ(0, r.status) << r.out;
    const auto got = by_object();
    ASSERT_EQ(250u, got.size());
    for (orv_uint64_t k = 1; k <= 250; k++) {
        // Each round of 100 commands is 50 getattrs followed by 50 get caps, handed out in listing
        // order. Objects 1 to 50 give 0 and get a getattr, 51 to 100 give 1 and get caps, 101 to
        // 150 give 2 and are back to getattr. The last 50 of the 250 are getattrs, hence 150
        // against 100.
        const bool caps = ((k - 1) / 50) % 2 == 1;
        const std::vector<orv_uint16_t> want =
            caps ? std::vector<orv_uint16_t>{FN_GET_CAPS_V1, FN_RELEASE} : std::vector<orv_uint16_t>{FN_GETATTR};
        EXPECT_EQ(want, got.at(k)) << "object " << k;
    }
    /* A wild-card getattr asks for the file-system groups too, with flags 0x100. */
    const auto g = of(FN_GETATTR).front();
    EXPECT_EQ(1, at<orv_uint8_t>(g.bytes, 64 + 4 + 4)); /* fs_obj_max_vers */
    EXPECT_EQ(0xffffffffu, at<orv_uint32_t>(g.bytes, 64 + 4 + 16));
    EXPECT_EQ(0x100, at<orv_uint16_t>(g.bytes, 176));
    /* Write capabilities for 1200 seconds, released by their handles. */
    const auto c = of(FN_GET_CAPS_V1).front();
    // In these checks 44 is the common base in the request and the second number is the field's
    // offset from it; an offset without the 44 counts from the start of the body.
    EXPECT_EQ(0x30000000u, at<orv_uint32_t>(c.bytes, 44 + 40));
    EXPECT_EQ(4, at<orv_uint8_t>(c.bytes, 44 + 28));
    EXPECT_EQ(1024u, at<orv_uint64_t>(c.bytes, 44 + 152));
    EXPECT_EQ(12345u, at<orv_uint64_t>(c.bytes, 208));
    const orv_uint32_t expiry = at<orv_uint32_t>(c.bytes, 44 + 136);
    // The tool's own time lies between before and after, so these two bounds hold however long the
    // run takes.
    EXPECT_GE(expiry, (orv_uint32_t)before + 1200);
    EXPECT_LE(expiry, (orv_uint32_t)after + 1200);
    const auto rel = of(FN_RELEASE);
    ASSERT_EQ(100u, rel.size());
    // The object is taken from the release itself, because releases need not arrive in object
    // order. The handle expected is then the one add_objects gave that object.
    const orv_uint64_t obj = at<orv_uint64_t>(rel[0].bytes, 16);
    EXPECT_EQ(0x1000 + obj, at<orv_uint64_t>(rel[0].bytes, 32)) << "the handle";
    EXPECT_EQ(1, at<orv_uint8_t>(rel[0].bytes, 28)) << "a capability id of type 1";
    EXPECT_EQ(3u, at<orv_uint32_t>(rel[0].bytes, 40));

    EXPECT_TRUE(has(r.out, "Getting list of 250 objects\nSending 250 commands\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n250 commands completed in ")) << r.out;
    // The total is 150 + 100 + 100 = 350: releases are counted in the table, while the "250
    // commands" lines count just the commands asked for.
    EXPECT_TRUE(has(r.out, "Breakdown:              Success        Failure\n" + row("Wild-card getattr", 150, 0) +
                               row("SM getattr", 0, 0) + row("Setattr", 0, 0) + row("Get wcaps", 100, 0) +
                               row("Release caps", 100, 0) + row("Total", 350, 0)))
        << r.out;
}

TEST_F(SmLaunchCommands, PercentagesThatDoNotAddUpToAHundredSendNothingAndFail)
{
    // Enough objects are there for the run, so the absence of requests at the end can be put down
    // to the percentages.
    add_objects(10);
    const struct {
        std::vector<std::string> args;
        const char *sum;
    } cases[] = {
        {{"10", "-w", "50", "-c", "49"}, "99"},
        /* Percentages whose 32-bit sum would wrap round to 100. */
        {{"10", "-w", "4294967295", "-g", "101"}, "4294967396"},
        {{"10", "-w", "2147483648", "-s", "2147483648", "-c", "100"}, "4294967396"},
    };
    // Both large cases add up to 4294967396, which is 2^32 + 100: 4294967295 + 101, and twice
    // 2147483648 plus 100. The message has to show the full sum, so a 32-bit total would fail here
    // even if the run were refused.
    for (const auto &c : cases) {
        const auto r = launch(c.args);
        EXPECT_EQ(1, r.status) << c.sum << r.out;
        EXPECT_TRUE(has(r.out, std::string("orv_sm_launch_commands: total percentage of commands must equal 100 "
                                           "(currently ") + c.sum + ")\n"))
            << r.out;
    }
    EXPECT_TRUE(sm.requests().empty());
}

TEST_F(SmLaunchCommands, WithNoreleaseCapabilitiesExpireAfterAMinuteAndAreNotReleased)
{
    add_objects(10);
    const time_t before = wall_secs();
    const auto r = launch({"10", "-c", "100", "-n", "on"});
    const time_t after = wall_secs();
    EXPECT_EQ(0, r.status) << r.out;
    const auto c = of(FN_GET_CAPS_V1);
    ASSERT_EQ(10u, c.size());
    const orv_uint32_t expiry = at<orv_uint32_t>(c[0].bytes, 44 + 136);
    // The same bracketing as for the 1200-second capabilities, now with the 60 seconds that -n on
    // brings.
    EXPECT_GE(expiry, (orv_uint32_t)before + 60);
    EXPECT_LE(expiry, (orv_uint32_t)after + 60);
    EXPECT_TRUE(of(FN_RELEASE).empty());
    EXPECT_TRUE(has(r.out, row("Get wcaps", 10, 0) + row("Release caps", 0, 0))) << r.out;
}

TEST_F(SmLaunchCommands, AReleaseThatKeepsFailingIsTriedAHundredTimesAndFailsTheRun)
{
    // The status applies to each release of this object, so no retry can succeed and the tool runs
    // into its limit.
    add_objects(1, 4210);
    const auto r = launch({"1", "-c", "100"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ(100u, of(FN_RELEASE).size());
    // The id as the tool's messages write it: the manager's text without its first two characters,
    // the group in 8 hex digits and the object number in 16.
    const std::string id = "I-xD" + mgr_text(SM).substr(2) + "-xG00000007-xU0000000000000001";
    // The first two and the last two attempts stand for the whole series; the exact request count
    // above covers those between.
    for (int k : {1, 2, 99, 100})
        EXPECT_TRUE(has(r.out, "release caps for " + id + " failed: ") &&
                    has(r.out, " (attempt " + std::to_string(k) + ")\n"))
            << k << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "(attempt 101)"));
    EXPECT_TRUE(has(r.out, "(attempt 100)\nWarning! Giving up releasing caps for " + id + "\n")) << r.out;
    // The table counts attempts and not capabilities: one capability gives 100 failures. The
    // single success in the total is the get caps that obtained it.
    EXPECT_TRUE(has(r.out, row("Release caps", 0, 100) + row("Total", 1, 100))) << r.out;
}

TEST_F(SmLaunchCommands, AManagerHoldingItsAnswersShowsTheConcurrencyReached)
{
    add_objects(40);
    // The number held equals the number of commands, so the answers come once all 40 getattrs are
    // outstanding together, and the reported maximum must be 40.
    sm.hold_until(40, FN_GETATTR);
    const auto r = launch({"40", "-w", "100"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "Max concurrency: 40 commands\n")) << r.out;
    EXPECT_TRUE(has(r.out, row("Wild-card getattr", 40, 0))) << r.out;
}

TEST_F(SmLaunchCommands, TheListingContinuesPastEachReplyOfFiveHundred)
{
    // More objects than commands, and more commands than one reply holds: the first listing brings
    // 500, the second starts at 501 and supplies the other 100. The last 20 objects must stay
    // untouched.
    add_objects(620);
    const auto r = launch({"600", "-g", "100"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto lists = of(FN_LIST);
    ASSERT_EQ(2u, lists.size());
    EXPECT_EQ(1u, at<orv_uint64_t>(lists[0].bytes, 32)) << "start id";
    EXPECT_EQ(501u, at<orv_uint64_t>(lists[1].bytes, 32));
    EXPECT_EQ(500u, at<orv_uint32_t>(lists[0].bytes, 40)) << "max entries";
    EXPECT_EQ(600u, by_object().size());
    /* An SM getattr asks for no file-system group. */
    EXPECT_EQ(0, at<orv_uint8_t>(of(FN_GETATTR).front().bytes, 64 + 4 + 4));
}

TEST_F(SmLaunchCommands, AnObjectOfAKnownGroupIsReleasedAtItsGroupsManager)
{
    constexpr orv_uint64_t SM2 = 0x0200000000000077ull;
    {
        // The realm's state is changed under its lock because the loopback realm serves from it.
        // SM2 gets the address of the same loopback manager, so requests for either id arrive here
        // and target_mgr tells them apart.
        std::lock_guard g(realm.m);
        orv_rm_ogroup_info_t info{};
        info.ogroup_id = GRP;
        info.sm_mgr_id = SM2;
        realm.mgmt->state.ogroups[GRP] = info;
        realm.set_addrs(SM2, {sm.addr()});
    }
    add_objects(2);
    const auto r = launch({"2", "-c", "100"});
    EXPECT_EQ(0, r.status) << r.out;
    // Capabilities are asked for at the manager in the object's id, while the releases below go to
    // the manager that the realm names for the group.
    for (const auto &q : of(FN_GET_CAPS_V1))
        EXPECT_EQ(SM, q.target_mgr);
    const auto rel = of(FN_RELEASE);
    ASSERT_EQ(2u, rel.size());
    for (const auto &q : rel)
        EXPECT_EQ(SM2, q.target_mgr);
}

TEST_F(SmLaunchCommands, FewerObjectsThanCommandsAndAFailedCommandAreReported)
{
    add_objects(3);
    // Object 2 is added a second time, now with a failing get caps. The listing still shows three
    // objects, so this entry takes the place of the first.
    orv_sim_sm_object_t bad;
    bad.id = {SM, 2, GRP};
    bad.caps_status = 4210;
    sm.add_object(bad);
    const auto r = launch({"5", "-c", "100"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "Only 3 objects listed of 5\nSending 3 commands\n")) << r.out;
    /* Nothing goes to an object that was not listed. */
    const auto got = by_object();
    EXPECT_EQ(3u, got.size());
    EXPECT_EQ(0u, got.count(0));
    EXPECT_TRUE(has(r.out, "get write caps for I-xD" + mgr_text(SM).substr(2) + "-xG00000007-xU0000000000000002 failed: "))
        << r.out;
    // The object whose get caps failed has nothing to release, so two releases go with two
    // successes.
    EXPECT_TRUE(has(r.out, row("Get wcaps", 2, 1) + row("Release caps", 2, 0))) << r.out;
}

TEST_F(SmLaunchCommands, AnAllSuccessfulRunWithSetattrsExitsZero)
{
    add_objects(4);
    const auto r = launch({"4", "-s", "100"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto s = of(FN_SETATTR);
    ASSERT_EQ(4u, s.size());
    // The zero row for get caps shows that setattrs were the whole mix and that no capability was
    // taken along the way.
    EXPECT_TRUE(has(r.out, row("Setattr", 4, 0) + row("Get wcaps", 0, 0))) << r.out;
}

} // namespace orv_sm_launch_commands_test
