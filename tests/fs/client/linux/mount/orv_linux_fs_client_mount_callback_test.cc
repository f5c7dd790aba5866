/* Callback address selection: the rules over the host's addresses, the
 * ping of the realm managers from each, default-one mode and the
 * still-pinging warning. */
#include "tests/fs/client/linux/mount/orv_mount_fake_calls.h"

namespace orv_linux_fs_client_mount_callback_test {

using MountCallbacks = MountFakeTest;
using strings = std::vector<std::string>;

TEST_F(MountCallbacks, RulesChooseThePingedAddresses)
{
    const struct {
        const char *options;
        // What callbacks() returns after postinit, and the local address of each recorded ping in
        // order. They differ only in the last row, where an address is announced without a ping.
        strings announced, pinged_from;
        const char *printed; /* a piece of the output, or null */
    } cases[] = {
        {"callback-network-allow=10.0.0.0/8", {"10.1.2.3"}, {"10.1.2.3"}, nullptr},
        {"callback-network-allow=10.0.0.0/255.0.0.0", {"10.1.2.3"}, {"10.1.2.3"},
         "mount.orvfs: warning: The address/netmask subnet format is deprecated.  Please update to CIDR format.\n"},
        {"callback-address-allow=192.168.1.5", {"192.168.1.5"}, {"192.168.1.5"}, nullptr},
        {"callback-address-disallow=192.168.1.5", {"10.1.2.3"}, {"10.1.2.3"}, nullptr},
        {"callback-network-disallow=10.0.0.0/8", {"192.168.1.5"}, {"192.168.1.5"}, nullptr},
        /* Nothing pinged: the rules' result as it is. */
        {"callback-network-allow=192.168.0.0/16,callback-address-ping=0", {"192.168.1.5"}, {}, nullptr},
    };
    for (const auto &c : cases) {
        orv_linux_fs_client_mount_free_callback_state(&rec);
        // Settings of one parse carry over into the next, so each row has to start from the
        // defaults or the rules and ping setting of the row before would count too.
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
        // The fake's log grows over calls; uncleared, the second row would see the first row's
        // ping as its own.
        fake.pings.clear();
        fake.answers = {{"10.9.9.9", ""}};
        parse(c.options);
        ASSERT_EQ(ORV_OK, status()) << c.options;
        std::string out;
        ASSERT_EQ(ORV_OK, postinit(&out)) << c.options << "\n" << out;
        EXPECT_EQ(c.announced, callbacks()) << c.options;
        strings from;
        for (const auto &p : fake.pings)
            from.push_back(p.second);
        EXPECT_EQ(c.pinged_from, from) << c.options;
        // Null means the output is not checked, not that it has to be empty.
        if (c.printed != nullptr) {
            EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
        }
        EXPECT_EQ(nullptr, orv_mount_state.rules) << "the rules are freed";
    }
}

TEST_F(MountCallbacks, RulesThatLeaveNothingOrDoNotParse)
{
    const struct {
        const char *options, *printed;
    } cases[] = {
        {"callback-network-allow=172.16.0.0/12",
         "mount.orvfs: mount option processing yielded no local callback addresses;"},
        {"callback-network-allow=10.0.0.0/8,callback-address-disallow=10.1.2.3",
         "mount.orvfs: mount option processing yielded no local callback addresses;"},
        {"callback-network-allow=10.0.0.0/x", "mount.orvfs: The callback-network-allow subnet is not in CIDR format.\n"
                                              "mount.orvfs: Failed to parse mount option `10.0.0.0/x`\n"},
        {"callback-address-disallow=10.1.2", "mount.orvfs: The callback-address-disallow address is not a valid IP "
                                             "address.\n"},
    };
    for (const auto &c : cases) {
        orv_linux_fs_client_mount_free_callback_state(&rec);
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
        parse(c.options);
        std::string out;
        EXPECT_NE(ORV_OK, postinit(&out)) << c.options;
        EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
        EXPECT_EQ(0u, rec.callback_addrs);
        // The log is not cleared between rows, so it covers the rows so far: rules that fail stop
        // the work before any manager is contacted.
        EXPECT_TRUE(fake.pings.empty());
    }
}

TEST_F(MountCallbacks, EveryAddressPingedAgainstEveryManager)
{
    // The second manager is added beside the fixture's 10.9.9.9. The count, the entry's own naddrs
    // and its address all have to be set for it to be pinged.
    rec.bindcache_args.realms[0].nrms = 2;
    rec.bindcache_args.realms[0].rms[1].naddrs = 1;
    rec.bindcache_args.realms[0].rms[1].addrs[0] = mount_test_addr("10.9.9.8", "3095");
    /* 10.1.2.3 reaches the second manager only; 192.168.1.5 none. */
    fake.answers = {{"10.9.9.8", "10.1.2.3"}};
    std::string out;
    ASSERT_EQ(ORV_OK, postinit(&out)) << out;
    EXPECT_EQ(strings{"10.1.2.3"}, callbacks());
    // Pairs of manager and local address. The order matters to the comparison: the outer loop goes
    // over local addresses, the inner one over managers, two by two making four pings.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"10.9.9.9", "10.1.2.3"}, {"10.9.9.8", "10.1.2.3"}, {"10.9.9.9", "192.168.1.5"}, {"10.9.9.8", "192.168.1.5"}};
    EXPECT_EQ(want, fake.pings);
    EXPECT_NE(std::string::npos, out.find("mount.orvfs: failed local addresses: 10.1.2.3:0 192.168.1.5:0 192.168.1.5:0\n"
                                          "mount.orvfs: successful local addresses: 10.1.2.3:0\n"))
        << out;
    // One start and one stop for the whole run of four pings, not for each.
    EXPECT_EQ(1, fake.warning_starts);
    EXPECT_EQ(1, fake.warning_stops);
    /* Nobody answers: the mount cannot go on. */
    orv_linux_fs_client_mount_free_callback_state(&rec);
    fake.answers.clear();
    EXPECT_EQ(7, postinit(&out));
    EXPECT_NE(std::string::npos, out.find("mount.orvfs error: couldn't ping realm servers for mount\n")) << out;
}

TEST_F(MountCallbacks, DefaultOneTakesTheFirstAnswer)
{
    parse("callback-default-one=1,callback-quiet");
    fake.answers = {{"10.9.9.9", "192.168.1.5"}};
    std::string out;
    ASSERT_EQ(ORV_OK, postinit(&out)) << out;
    EXPECT_EQ(strings{"192.168.1.5"}, callbacks());
    EXPECT_EQ("", fake.pings.front().second) << "no local address bound";
    /* No answer: no array, and no failure. */
    orv_linux_fs_client_mount_free_callback_state(&rec);
    // The defaults are not set again, so default-one mode still holds. Silence ends in ORV_OK
    // here, where the ordinary mode returns 7.
    fake.answers.clear();
    EXPECT_EQ(ORV_OK, postinit(&out));
    EXPECT_EQ(0u, rec.callback_addrs);
    // The log still holds the one ping of the first half, hence 4 - 1 = 3.
    EXPECT_EQ(3u, fake.pings.size() - 1) << "the retry limit's tries";
}

TEST_F(MountCallbacks, StillPingingWarning)
{
    const struct {
        const char *options;
        // The rows fit a quarter of the limit in whole seconds with a floor of one: 10 / 4 gives
        // 2, 40 / 4 gives 10, and 3 / 4 would give 0.
        orv_uint32_t period;
    } periods[] = {
        {"callback-ping-time-limit-secs=10", 2},
        {"callback-ping-time-limit-secs=40", 10},
        /* Below 4 s the warning still comes, every second. */
        {"callback-ping-time-limit-secs=3", 1},
    };
    fake.answers = {{"10.9.9.9", ""}};
    for (const auto &p : periods) {
        orv_linux_fs_client_mount_free_callback_state(&rec);
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
        parse(p.options);
        std::string out;
        ASSERT_EQ(ORV_OK, postinit(&out));
        EXPECT_EQ(p.period, fake.period) << p.options;
    }
    // Brings back the default limit; the last row's 3 seconds would otherwise change the time left
    // in the message.
    orv_linux_fs_client_mount_set_defaults(&rec, &flags);
    const orv_timespec_t start = {100, 500000000};
    // 104.2 - 100.5 is 3.7 seconds, printed as 3; subtracting the seconds fields alone would give
    // 4. The 7 left are the default limit of 10 less those 3.
    fake.clock = {104, 200000000};
    {
        orv_test_log_capture cap;
        orv_linux_fs_client_mount_ping_warning(&start);
        EXPECT_EQ("mount.orvfs warning: mount still trying to ping realm. Mount has been trying to ping for 3 seconds "
                  "and may try for another 7 seconds\n",
                  cap.out());
    }
    // 29.5 seconds have passed, well over the limit, and the time left stops at 0 instead of going
    // to -19.
    fake.clock = {130, 0};
    {
        orv_test_log_capture cap;
        orv_linux_fs_client_mount_ping_warning(&start);
        EXPECT_NE(std::string::npos, cap.out().find("for 29 seconds and may try for another 0 seconds")) << cap.out();
    }
    parse("callback-quiet");
    orv_test_log_capture cap;
    orv_linux_fs_client_mount_ping_warning(&start);
    EXPECT_EQ("", cap.out());
}

// The two options conflict only as a pair, so the check sits in postinit, after the whole string
// is known.
TEST_F(MountCallbacks, TileWithReadaheadIsRefused)
{
    parse("tile=8k,readahead-level=3");
    std::string out;
    EXPECT_EQ(7, postinit(&out));
    EXPECT_EQ("mount.orvfs: Cannot set both tile and readahead-level mount options at the same time.\n", out);
}

} // namespace orv_linux_fs_client_mount_callback_test
