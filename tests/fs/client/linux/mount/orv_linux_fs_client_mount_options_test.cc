/* The mount-option parser: flags, values and their checks, kept text,
 * rmlist, the lane file, callback rules and sloppy. */
#include <stdio.h>

#include <fstream>
#include <functional>

#include "common/orv_net_addr_wire.h"
#include "net/orv_net_addr.h"
#include "tests/fs/client/linux/mount/orv_mount_test_util.h"
#include "tests/support/orv_test_tmpdir.h"

namespace orv_linux_fs_client_mount_options_test {

using MountOptions = MountHelperTest;

TEST_F(MountOptions, NoOptionsLeaveTheDefaults)
{
    orv_mount_data_block_t want;
    // The comparison below runs over raw bytes, padding included, so both records have to start
    // from zero before the fields are set.
    memset(static_cast<void *>(&want), 0, sizeof(want));
    want.readahead_level = 7;
    want.statahead_level = 1;
    want.statahead_max_inflight = -1;
    want.bytelocking = 1;
    want.num_stripes_per_read = 4;
    want.blksize = 16384;
    want.osd_timestamp_bypass = 1;
    want.concurrent_sam_writes_per_file = 4;
    want.syscall_timeout = -1;
    want.sigtimeout = 300;
    want.dir_caching_threshold = 262144;
    want.xattr_level = 1;
    want.statfs_renew_window = 30;
    want.fm_readdir_bufsize = 4096;
    // Covers the whole record: a default that is added or changed fails here until it is listed
    // above, and a field not listed has to be zero.
    EXPECT_EQ(0, memcmp(&want, &rec, sizeof(rec)));
    EXPECT_EQ(0u, rec.mount_options_len);
    EXPECT_STREQ("", rec.mount_options);
    EXPECT_EQ(0u, flags);
}

TEST_F(MountOptions, FlagsAndNoEffectWords)
{
    EXPECT_EQ("", parse("noatime,nodiratime"));
    // One bit for each word: 1024 + 2048.
    EXPECT_EQ(3072u, flags);
    EXPECT_EQ("", parse("ro,nosuid,nodev,noexec,sync,remount,bind,rw,_netdev,noauto,user,onwer"));
    // Seven words add a bit each to the 3072 of the first string, which stays because the defaults
    // are not set in between. The other five are accepted in silence and add nothing.
    EXPECT_EQ(3072u | 1 | 2 | 4 | 8 | 16 | 32 | 4096, flags);
    EXPECT_EQ(ORV_OK, status());
    // These set fields of the record itself, which is why they need no place in the kept text.
    EXPECT_EQ("", parse("rvp,use-unique-listener-socket,force-fm-readdir"));
    EXPECT_EQ(1u, rec.rvp);
    EXPECT_EQ(1u, rec.use_unique_listener_socket);
    EXPECT_EQ(1u, rec.force_fm_readdir);
    /* Nothing of these is kept for the module. */
    EXPECT_STREQ("", rec.mount_options);
}

// A refused value normally leaves the field at its default: blksize=5000 keeps 16384 and tile=6000
// keeps 0. The dir-caching rows depend on order, since the second word is judged against what the
// first has set.
TEST_F(MountOptions, ValuesAndTheirChecks)
{
    const struct {
        const char *options;
        // Compared with the whole output, so an empty text also demands silence. ts-precision=q is
        // refused that way, by status alone.
        const char *printed; /* empty: nothing */
        orv_status_t status;
        // Looks at the record after the parse, for refused strings too, to tell a value that was
        // stored from one that was dropped.
        std::function<bool(const orv_mount_data_block_t &)> holds;
    } cases[] = {
        {"tile=4k", "", ORV_OK, [](const orv_mount_data_block_t &r) { return r.tile == 4096; }},
        {"tile=6000", "mount.orvfs: tile 6000 should be a multiple of the page size (4096).\n", 22,
         [](const orv_mount_data_block_t &r) { return r.tile == 0; }},
        {"tile=0", "mount.orvfs: tile 0 should be a multiple of the page size (4096).\n", 22,
         [](const orv_mount_data_block_t &r) { return r.tile == 0; }},
        {"blksize=8192x", "", ORV_OK, [](const orv_mount_data_block_t &r) { return r.blksize == 8192; }},
        {"blksize=1m", "", ORV_OK, [](const orv_mount_data_block_t &r) { return r.blksize == 1048576; }},
        {"blksize=5000", "mount.orvfs: blksize 5000 should be a multiple of 4k.\n", 22,
         [](const orv_mount_data_block_t &r) { return r.blksize == 16384; }},
        {"dir-caching=0,dir-caching-threshold=1m", "mount.orvfs: multiple dir-caching-threshold settings.\n", 22,
         [](const orv_mount_data_block_t &r) { return r.dir_caching_threshold == 1048576; }},
        {"dir-caching-threshold=1m,dir-caching=0",
         "mount.orvfs: conflicting dir-caching settings (dir-caching=0 but dir-caching-threshold=nonzero).\n", 22,
         [](const orv_mount_data_block_t &r) { return r.dir_caching_threshold == 0; }},
        {"dir-caching-threshold=0,dir-caching=1",
         "mount.orvfs: conflicting dir-caching settings (dir-caching=1 but dir-caching-threshold=0).\n", 22,
         [](const orv_mount_data_block_t &r) { return r.dir_caching_threshold == 0; }},
        {"dir-caching-threshold=2T", "", ORV_OK,
         [](const orv_mount_data_block_t &r) { return r.dir_caching_threshold == 2199023255552ull; }},
        {"file-dirty-data-hwm=-2k,iscsi-sock-rsize=64K,iscsi-sock-wsize=1g,fm-readdir-bufsize=8k", "", ORV_OK,
         [](const orv_mount_data_block_t &r) {
             // Suffixes count in powers of 1024, in either case, and the sign is kept: -2k is
             // -2048, 64K is 65536 and 1g is 1073741824.
             return r.file_dirty_data_hwm == -2048 && r.iscsi_sock_rsize == 65536 &&
                    r.iscsi_sock_wsize == 1073741824 && r.fm_readdir_bufsize == 8192;
         }},
        {"readahead-level=3,statahead-level=2,statahead-max-inflight=-5,bytelocking=0,osd-timestamp-bypass=0,"
         "logging-flags=9,sigtimeout=5,xattr-level=0,statfs-renew-window=7,sam-resource-level=2",
         "", ORV_OK,
         [](const orv_mount_data_block_t &r) {
             // Plain numbers go into their fields as they are; statahead-max-inflight takes a
             // negative one as well.
             return r.readahead_level == 3 && r.statahead_level == 2 && r.statahead_max_inflight == -5 &&
                    r.bytelocking == 0 && r.osd_timestamp_bypass == 0 && r.logging_flags == 9 && r.sigtimeout == 5 &&
                    r.xattr_level == 0 && r.statfs_renew_window == 7 && r.sam_resource_level == 2;
         }},
        {"num-stripes-per-read=0", "mount.orvfs: num_stripes_per_read 0 should be larger than 0\n", 22,
         [](const orv_mount_data_block_t &r) { return r.num_stripes_per_read == 4; }},
        {"concurrent-sam-writes-per-file=-1",
         "mount.orvfs: concurrent_sam_writes_per_file -1 should be larger than 0\n", 22,
         [](const orv_mount_data_block_t &r) { return r.concurrent_sam_writes_per_file == 4; }},
        {"max-async-writepages=-1", "mount.orvfs: max_async_writepages -1 should be greater than or equal to 0\n",
         22, [](const orv_mount_data_block_t &r) { return r.max_async_writepages == 0; }},
        /* Stored anyway. */
        {"syscall-timeout=0", "mount.orvfs: syscall_timeout 0 must be greater than 0 seconds\n", 22,
         [](const orv_mount_data_block_t &r) { return r.syscall_timeout == 0; }},
        {"ts-precision=m", "", ORV_OK, [](const orv_mount_data_block_t &r) { return r.ts_precision == 2; }},
        {"ts-precision=q", "", 22, [](const orv_mount_data_block_t &r) { return r.ts_precision == 0; }},
        /* A sized value that does not fit its field is refused, not cut
         * to its width (4g would be 0, -4k a huge multiple of 4k). */
        {"tile=-4096", "mount.orvfs: the value of 'tile=-4096' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) { return r.tile == 0; }},
        {"blksize=-4k", "mount.orvfs: the value of 'blksize=-4k' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) { return r.blksize == 16384; }},
        /* The record's block size is signed: 2g would read as negative. */
        {"blksize=2g", "mount.orvfs: the value of 'blksize=2g' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) { return r.blksize == 16384; }},
        {"iscsi-sock-rsize=4g", "mount.orvfs: the value of 'iscsi-sock-rsize=4g' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) { return r.iscsi_sock_rsize == 0; }},
        {"iscsi-sock-wsize=4194303k,fm-readdir-bufsize=4294967296",
         "mount.orvfs: the value of 'fm-readdir-bufsize=4294967296' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) {
             // 4194303k is 4294966272, which is 1024 below 2^32 and still fits 32 unsigned bits.
             // 4294967296 is 2^32 itself and is refused, but the value stored before it in the
             // same string stays.
             return r.iscsi_sock_wsize == 4294966272u && r.fm_readdir_bufsize == 4096;
         }},
        {"file-dirty-data-hwm=2g", "mount.orvfs: the value of 'file-dirty-data-hwm=2g' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) { return r.file_dirty_data_hwm == 0; }},
        {"file-dirty-data-hwm=-2g", "", ORV_OK,
         [](const orv_mount_data_block_t &r) { return r.file_dirty_data_hwm == INT32_MIN; }},
        {"dir-caching-threshold=16777216t",
         "mount.orvfs: the value of 'dir-caching-threshold=16777216t' is out of range\n", 22,
         [](const orv_mount_data_block_t &r) { return r.dir_caching_threshold == 262144; }},
        /* No number: the word is not an option of ours. */
        {"tile=abc", "mount.orvfs: unrecognized/unsupported mount option: tile=abc\n", 22,
         [](const orv_mount_data_block_t &r) { return r.tile == 0; }},
    };
    for (const auto &c : cases) {
        // Wiped as well as set to defaults, so nothing that an earlier row stored can make a later
        // row's check pass.
        memset(static_cast<void *>(&rec), 0, sizeof(rec));
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
        EXPECT_EQ(c.printed, parse(c.options)) << c.options;
        EXPECT_EQ(c.status, status()) << c.options;
        EXPECT_TRUE(c.holds(rec)) << c.options;
    }
}

TEST_F(MountOptions, SloppyClearsEveryErrorOfItsString)
{
    // Both orders, because the errors are cleared once the whole string is read: a sloppy that
    // stands first also covers the unknown word after it. The complaint about the word is still
    // printed.
    for (const char *options : {"foo,sloppy", "sloppy,foo"}) {
        // The first round leaves sloppy set, and without new defaults the second would not show
        // that its own string turns it on.
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
        EXPECT_EQ("mount.orvfs: unrecognized/unsupported mount option: foo\n"
                  "All unrecognized mount options are ignored because sloppy mount option is provided. \n",
                  parse(options))
            << options;
        EXPECT_EQ(ORV_OK, status()) << options;
    }
    /* A refused value stays unstored. */
    parse("tile=6000,sloppy");
    EXPECT_EQ(ORV_OK, status());
    EXPECT_EQ(0u, rec.tile);
}

TEST_F(MountOptions, StringLengthLimit)
{
    /* 511 characters parse (the tail word is unknown; sloppy-free) ... */
    const std::string ok = std::string(511 - 7, 'x').replace(0, 3, "rw,") + ",sloppy";
    ASSERT_EQ(511u, ok.size());
    parse(ok);
    EXPECT_EQ(ORV_OK, status());
    /* ... 512 do not, and sloppy does not clear that. */
    EXPECT_EQ("mount.orvfs: mount options too long\n", parse(ok + "y"));
    EXPECT_EQ(22, status());
}

TEST_F(MountOptions, KeptOptionsAreAppendedWithinTheirRoom)
{
    parse("callback-quiet,sock-thpool-size=8,callback-ping-retry-limit=0");
    // Each kept option is added with a comma in front, the first one included, in the order given
    // and with its value as written.
    EXPECT_STREQ(",callback-quiet,sock-thpool-size=8,callback-ping-retry-limit=0", rec.mount_options);
    EXPECT_EQ(strlen(rec.mount_options), rec.mount_options_len);
    EXPECT_EQ(8, orv_mount_state.sock_thpool_size);
    // The limit asked for is 0, but at least one try is made, so the state holds 1 while the kept
    // text still says 0.
    EXPECT_EQ(1u, orv_mount_state.ping_retry_limit);
    EXPECT_TRUE(orv_mount_state.cb_quiet);
    /* An option that would pass 510 characters is not appended. */
    const std::string big(200, 'a');
    EXPECT_EQ(ORV_OK, orv_linux_fs_client_mount_store_option(big.c_str()));
    EXPECT_EQ(ORV_OK, orv_linux_fs_client_mount_store_option(big.c_str()));
    const orv_uint32_t before = rec.mount_options_len;
    EXPECT_EQ(22, orv_linux_fs_client_mount_store_option(big.c_str()));
    // An option goes in whole or not at all: the refused one leaves the length as it was, with no
    // cut piece at the end.
    EXPECT_EQ(before, rec.mount_options_len);
    EXPECT_LE(rec.mount_options_len, 510u);
    orv_test_log_capture cap;
    // A null option has a status of its own, 7, apart from the 22 for lack of room. The capture
    // takes whatever is printed.
    EXPECT_EQ(7, orv_linux_fs_client_mount_store_option(nullptr));
}

TEST_F(MountOptions, RealmManagerList)
{
    EXPECT_EQ("", parse("rmlist=(10.0.0.1;10.0.0.2)"));
    ASSERT_EQ(2u, orv_mount_state.rmlist_count);
    // The items carry no port, so the parser has to fill in 3095 for each of them.
    for (orv_uint32_t i = 0; i < 2; i++)
        EXPECT_EQ(3095, orv_net_addr_get_port_host_order(&orv_mount_state.rmlist[i]));
    EXPECT_STREQ(",rmlist=(10.0.0.1;10.0.0.2)", rec.mount_options);
    /* An IPv6 item gets the port too. */
    parse("rmlist=(fe80::1)");
    // One and not three: a new rmlist replaces the list before it.
    ASSERT_EQ(1u, orv_mount_state.rmlist_count);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV6, orv_mount_state.rmlist[0].type);
    EXPECT_EQ(3095, orv_net_addr_get_port_host_order(&orv_mount_state.rmlist[0]));
    // Five addresses are the most a list takes, so the first row has one too many. The messages
    // quote the item that failed, or the whole option when its closing bracket is lacking.
    const struct {
        const char *options, *printed;
    } bad[] = {
        {"rmlist=(1.1.1.1;1.1.1.2;1.1.1.3;1.1.1.4;1.1.1.5;1.1.1.6)",
         "mount_orvfs error: rmlist parsing failed, too many IP addresses\n"},
        {"rmlist=(10.0.0.1;nohost)", "mount_orvfs error: rmlist parsing failed \"nohost\"\n"},
        {"rmlist=(10.0.0.1", "mount_orvfs error: rmlist option is not terminated by ')' \"rmlist=(10.0.0.1\"\n"},
        /* The rest of the string is not looked at, and sloppy does not clear it. */
        {"rmlist=(x),foo,sloppy", "mount_orvfs error: rmlist parsing failed \"x\"\n"},
    };
    for (const auto &b : bad) {
        // An error stays in the status until the defaults are set, so without this the first bad
        // row would make the others pass.
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
        EXPECT_EQ(b.printed, parse(b.options)) << b.options;
        EXPECT_EQ(22, status()) << b.options;
    }
    /* A list that parses clears no earlier error. */
    orv_linux_fs_client_mount_set_defaults(&rec, &flags);
    parse("foo,rmlist=(10.0.0.1)");
    // The 22 comes from foo, whose error outlasts the good list after it.
    EXPECT_EQ(22, status());
}

// Rules form a linked list in the order of the options, each with its kind and its text as
// written; postinit turns the text into addresses later.
TEST_F(MountOptions, CallbackRules)
{
    parse("callback-network-allow=10.0.0.0/8,callback-address-disallow=10.1.2.3");
    ASSERT_NE(nullptr, orv_mount_state.rules);
    EXPECT_EQ(ORV_MOUNT_CB_NETWORK_ALLOW, orv_mount_state.rules->kind);
    EXPECT_STREQ("10.0.0.0/8", orv_mount_state.rules->text);
    ASSERT_NE(nullptr, orv_mount_state.rules->next);
    EXPECT_EQ(ORV_MOUNT_CB_ADDRESS_DISALLOW, orv_mount_state.rules->next->kind);
    EXPECT_EQ(ORV_OK, status());
    /* A value longer than its room is refused, not cut (an IPv6 address
     * cut to 16 characters reads as another). */
    const std::string long_addr = "callback-address-allow=2001:db8:0:0:1:0:0:1";
    EXPECT_EQ("mount.orvfs: the value of '" + long_addr + "' is longer than 16 characters\n", parse(long_addr));
    EXPECT_EQ(22, status());
    // The refused rule is not linked in, so the list still ends after the two from the first
    // string.
    EXPECT_EQ(nullptr, orv_mount_state.rules->next->next);
    orv_linux_fs_client_mount_set_defaults(&rec, &flags);
    // A network rule has more room than an address rule, since it carries a prefix or netmask, but
    // 33 characters are too many for it as well.
    parse("callback-network-disallow=" + std::string(33, '1'));
    EXPECT_EQ(22, status());
    orv_linux_fs_client_mount_set_defaults(&rec, &flags);
    // Exactly 16 characters are accepted although they form no address: only the length is checked
    // at this point.
    parse("callback-address-allow=" + std::string(16, '1'));
    EXPECT_EQ(ORV_OK, status());
}

TEST_F(MountOptions, SettingsAccumulateOverStrings)
{
    parse("noatime,tile=8k");
    parse("nodiratime,tile=16k");
    // Flags of both strings are joined, 1024 + 2048, while a repeated value such as tile takes the
    // later one.
    EXPECT_EQ(3072u, flags);
    EXPECT_EQ(16384u, rec.tile);
    // Only the first string is kept here; the second does not replace it or add to it.
    EXPECT_STREQ("noatime,tile=8k", orv_mount_state.original_options);
}

struct LaneCase {
    // Only a pointer, so the text behind it, twenty_one among them, has to outlive the table of
    // cases.
    const char *text;
    orv_status_t status;
    // The lanes expected in the table afterwards; a file that is refused gives none, even when its
    // first lines were good.
    orv_uint32_t count;
};

TEST_F(MountOptions, LaneFile)
{
    orv_test_tmpdir dir;
    const std::string path = dir.file("lanes");
    std::string twenty_one;
    // Each line is valid by itself, with its own lane and subnet, so the refusal can come only
    // from their number.
    for (int i = 0; i < 21; i++)
        twenty_one += "storagelane " + std::to_string(i) + " 10.1." + std::to_string(i) + ".0/24\n";
    const LaneCase cases[] = {
        {"storagelane 3 10.1.0.0/16\n", ORV_OK, 1},
        {"# lanes\n\n   \tstoragelane 3 10.1.0.0/16\nstoragelane 4 fe80::/10", ORV_OK, 2},
        {"foo\n", 7, 0},
        {"storagelane 3 10.1.0.0\n", 7, 0},
        {"storagelane x 10.1.0.0/16\n", 7, 0},
        {"storagelane 3 nohost/16\n", 7, 0},
        {"storagelane 3 10.1.0.0/16\nstoragelane 4 10.2.0.0/16 junk\n", 7, 0},
        {twenty_one.c_str(), 7, 0},
    };
    for (const auto &c : cases) {
        // The temporary stream truncates the file, writes it and closes it at the end of the
        // statement, so the reader below sees this row's text and nothing else.
        std::ofstream(path) << c.text;
        orv_mount_lane_table_t t;
        // A refused file is expected to show a count of 0, which means nothing unless the table
        // starts from zero.
        memset(&t, 0, sizeof(t));
        EXPECT_EQ(c.status, orv_unix_fs_client_mount_read_lane_file(path.c_str(), &t)) << c.text;
        EXPECT_EQ(c.count, t.count) << c.text;
    }
    /* A word past 63 characters before the '/' is refused. */
    std::ofstream(path) << "storagelane 3 " << std::string(64, '1') << "/16\n";
    orv_mount_lane_table_t t;
    memset(&t, 0, sizeof(t));
    EXPECT_EQ(7, orv_unix_fs_client_mount_read_lane_file(path.c_str(), &t));

    std::ofstream(path) << "storagelane 3 10.1.0.0/16\n";
    EXPECT_EQ("", parse("dvs-lane-info-file=" + path));
    orv_mount_lane_table_t got;
    // lane_info is copied into a real table before it is read, which avoids assuming that the
    // record's bytes are aligned for one.
    memcpy(&got, rec.lane_info, sizeof(got));
    ASSERT_EQ(1u, got.count);
    EXPECT_EQ(3u, got.lanes[0].lane_id);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, got.lanes[0].subnet.type);
    EXPECT_EQ(16, got.lanes[0].subnet.u.ipv4.length);
    // The address is in network order, so it is compared byte by byte and the check holds on any
    // host.
    const orv_uint8_t want[4] = {10, 1, 0, 0};
    EXPECT_EQ(0, memcmp(want, &got.lanes[0].subnet.u.ipv4.addr, 4));
    /* A missing file is printed; the parse status stays. */
    const std::string out = parse("dvs-lane-info-file=" + dir.file("none"));
    EXPECT_NE(std::string::npos, out.find("error: failed to open " + dir.file("none") + ".\n")) << out;
    EXPECT_NE(std::string::npos, out.find("mount.orvfs: Storing dvs lane info failed with")) << out;
    // A lane file that fails is reported but does not fail the parse, so the mount can go on
    // without lane data.
    EXPECT_EQ(ORV_OK, status());
    /* A directory opens but does not read: no lanes is its failure, not
     * an empty file's answer. */
    const std::string not_read = parse("dvs-lane-info-file=" + dir.path());
    EXPECT_NE(std::string::npos, not_read.find("error: failed to read " + dir.path() + ".\n")) << not_read;
    EXPECT_NE(std::string::npos, not_read.find("mount.orvfs: Storing dvs lane info failed with 0x7")) << not_read;
    EXPECT_EQ(ORV_OK, status());
}

} // namespace orv_linux_fs_client_mount_options_test
