/* The loopback file manager's layout policy file: each layout's header
 * from one line, the defaults, the rules about lost devices, and every
 * kind of line it refuses, with the line's number. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "sim/realm/fm/orv_sim_fm_layout_policy.h"

namespace {

// Nine lines go in and five entries come out: the comment, the blank line and the two policy lines
// add none. Entries keep the order of their lines, which is why the checks below can go by index.
TEST(SimFmLayoutPolicy, TheDemoPolicyGivesEachDirectoryItsLayout)
{
    const std::string text = "# directory layout components options\n"
                             "/raid0  raid0 4 unit=64K\n"
                             "\n"
                             "/raid1  raid1 3   # three mirrors\n"
                             "/raid5  raid5 5 unit=65536\n"
                             "/rsn    grp-raidn 6 unit=64K parity=2\n"
                             "/all    grp-raid5 all width=4 depth=2 unit=16k\n"
                             "report-io-error lose-device\n"
                             "write-degraded rebuild\n";
    orv_sim_fm_layout_policy_t p;
    std::string why;
    ASSERT_TRUE(orv_sim_fm_layout_policy_parse(text, 8, &p, &why)) << why;
    // An assertion that stops the test, because the checks below index up to dirs[4] and would
    // read past the end of a shorter vector.
    ASSERT_EQ(5u, p.dirs.size());
    EXPECT_TRUE(p.reports_lose_device);
    EXPECT_TRUE(p.rebuild_on_write);

    EXPECT_EQ("/raid0", p.dirs[0].dir);
    EXPECT_EQ(ORV_AGG_TYPE_RAID0, p.dirs[0].hdr.type);
    EXPECT_EQ(4u, p.dirs[0].hdr.hdr.raid0.num_comps);
    // 64K is 64 * 1024 = 65536; the /raid5 line spells the same unit in plain bytes, so both
    // notations are covered.
    EXPECT_EQ(65536u, p.dirs[0].hdr.hdr.raid0.stripe_unit);
    EXPECT_EQ(4u, p.dirs[0].components);

    EXPECT_EQ(ORV_AGG_TYPE_RAID1, p.dirs[1].hdr.type);
    EXPECT_EQ(3u, p.dirs[1].hdr.hdr.raid1.num_comps);

    const orv_agg_raid5_left_header_t &r5 = p.dirs[2].hdr.hdr.raid5_left;
    EXPECT_EQ(ORV_AGG_TYPE_RAID5_LEFT, p.dirs[2].hdr.type);
    EXPECT_EQ(5u, r5.num_comps);
    EXPECT_EQ(65536u, r5.stripe_unit0);

    const orv_agg_grp_raidn_left_header_t &rn = p.dirs[3].hdr.hdr.grp_raidn_left;
    EXPECT_EQ(ORV_AGG_TYPE_GRP_RAIDN_LEFT, p.dirs[3].hdr.type);
    EXPECT_EQ(6u, rn.num_comps);
    // The line gives no width or depth, so the 6 components form one group of 6 at depth 1;
    // parity=2 shows up as max_faults.
    EXPECT_EQ(6u, rn.rg_width) << "one group of all the components by default";
    EXPECT_EQ(1u, rn.rg_depth);
    EXPECT_EQ(2u, rn.max_faults);
    EXPECT_EQ(1u, rn.encoding) << "Reed-Solomon";

    const orv_agg_grp_raid5_left_header_t &g5 = p.dirs[4].hdr.hdr.grp_raid5_left;
    EXPECT_EQ(ORV_AGG_TYPE_GRP_RAID5_LEFT, p.dirs[4].hdr.type);
    // The count comes from the 8 devices passed to the parse, which width=4 divides into two
    // groups. The lower-case 16k gives 16 * 1024 = 16384.
    EXPECT_EQ(8u, g5.num_comps) << "all: every device";
    EXPECT_EQ(4u, g5.rg_width);
    EXPECT_EQ(2u, g5.rg_depth);
    EXPECT_EQ(16384u, g5.stripe_unit);
    EXPECT_EQ(8u, p.dirs[4].components);
}

TEST(SimFmLayoutPolicy, AnEmptyFileLosesNoDeviceAndRebuildsNothing)
{
    orv_sim_fm_layout_policy_t p;
    // Set beforehand so that a parse which merely left the field alone would fail the check below.
    p.reports_lose_device = true;
    std::string why;
    ASSERT_TRUE(orv_sim_fm_layout_policy_parse("# nothing\n\n", 4, &p, &why)) << why;
    EXPECT_TRUE(p.dirs.empty());
    EXPECT_FALSE(p.reports_lose_device) << "the old policy is replaced";
    EXPECT_FALSE(p.rebuild_on_write);
    /* The default unit is 64 KiB, a raid1 line needs no options. */
    ASSERT_TRUE(orv_sim_fm_layout_policy_parse("/m raid1 2\n/s raid0 1\n", 2, &p, &why)) << why;
    // Index 1 is /s, the second line of the text just parsed into the same p.
    EXPECT_EQ(65536u, p.dirs[1].hdr.hdr.raid0.stripe_unit);
}

TEST(SimFmLayoutPolicy, LinesItCannotServeAreRefusedWithTheirNumber)
{
    struct bad_case {
        const char *text, *why;
    };
    // Each text is parsed against 8 devices and paired with a fragment of its message. In the
    // group cases, width=4 does not divide 6, while 3 components less 2 parity, or 2 less 1, leave
    // a single data component.
    const bad_case cases[] = {
        {"/a raid0\n", "line 1: a directory"},
        {"# c\n/a raid7 2\n", "line 2: unknown layout"},
        {"a raid0 2\n", "not an absolute directory"},
        {"/a/ raid0 2\n", "not an absolute directory"},
        {"/a raid0 2\n/a raid1 2\n", "line 2: \"/a\" is not an absolute directory named once"},
        {"/a raid0 9\n", "9 components, 8 devices"},
        {"/a raid0 0\n", "no component count"},
        {"/a raid0 two\n", "no component count"},
        {"/a raid1 1\n", "raid1 needs two"},
        {"/a raid5 2\n", "raid5 needs three"},
        {"/a raid0 2 unit=6000\n", "bad option \"unit=6000\""},
        {"/a raid0 2 unit=\n", "bad option"},
        {"/a raid0 2 unit=0K\n", "bad option"},
        {"/a raid0 2 colour=blue\n", "bad option \"colour=blue\""},
        {"/a grp-raidn 6 parity=3\n", "parity must be 1 or 2"},
        {"/a grp-raidn 6 width=4\n", "the width must divide the components"},
        {"/a grp-raidn 3 parity=2\n", "two data components"},
        {"/a grp-raid5 2\n", "two data components"},
        {"report-io-error\n", "report-io-error takes lose-device"},
        {"write-degraded always\n", "write-degraded takes rebuild"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both are made anew for each case, so a message left by an earlier one cannot satisfy the
        // search.
        orv_sim_fm_layout_policy_t p;
        std::string why;
        EXPECT_FALSE(orv_sim_fm_layout_policy_parse(c.text, 8, &p, &why));
        EXPECT_NE(std::string::npos, why.find(c.why)) << why;
    }
}

TEST(SimFmLayoutPolicy, TheFileIsReadOrNamedInTheError)
{
    // A writable array, since mkstemp replaces the X's in place; the later calls and expected
    // messages use the resulting name.
    char path[] = "/tmp/orv_layouts_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "/raid5 raid5 5\n/bad raid5 9\n";
    ASSERT_EQ((ssize_t)text.size(), write(fd, text.data(), text.size()));
    close(fd);
    orv_sim_fm_layout_policy_t p;
    std::string why;
    EXPECT_FALSE(orv_sim_fm_layout_policy_read(path, 8, &p, &why));
    EXPECT_EQ(std::string(path) + ": line 2: 9 components, 8 devices", why);
    // The same file passes once there are 9 devices: the refusal came from the count alone.
    EXPECT_TRUE(orv_sim_fm_layout_policy_read(path, 9, &p, &why)) << why;
    EXPECT_EQ(2u, p.dirs.size());
    unlink(path);
    // The name now leads to no file. Comparing the whole string also shows that nothing of the
    // earlier message remains in why.
    EXPECT_FALSE(orv_sim_fm_layout_policy_read(path, 9, &p, &why));
    EXPECT_EQ(std::string(path) + ": cannot read", why);
}

} // namespace
