/* Layout conversion: the checks and their messages, the header of every
 * kind, the file and directory targets, and the small value maps. */
#include <string>

#include "fs/client/orv_fs_client_layout.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// Converts SDK layouts into attribute pages and inspects what was written. The set points at the
// fixture's own agg and dir pages, and the last argument of the conversion picks between them: 0
// for a file, 1 for a directory. A refused layout leaves valid_attrs at 0 and puts its reason in
// the captured kernel log, so tests clear the page, and where needed the log, before a conversion
// whose traces they check.
class Layouts : public FsClientTest {
protected:
    orv_sm_attr_set_t set{};
    orv_sm_attr_obj_agg_v1_t agg{};
    orv_sm_attr_obj_fs_dir_v1_t dir{};
    void SetUp() override
    {
        FsClientTest::SetUp();
        set.u.obj.agg.v1 = &agg;
        set.u.obj.fs_dir.v1 = &dir;
        orv_fs_client_test_printk_clear();
    }
    // Builds an explicit layout; tests for the kind-only form clear is_explicit afterwards or
    // start from a zeroed struct. RAIDN keeps its numbers in other fields, so its test fills the
    // struct by hand.
    static orv_fs_client_sdk_layout_t sdk(orv_uint32_t kind, orv_uint32_t comps = 0, orv_uint32_t unit = 0,
                                          orv_uint32_t w16 = 0, orv_uint32_t w20 = 0, orv_uint32_t w24 = 0)
    {
        orv_fs_client_sdk_layout_t l{};
        l.kind = kind;
        l.is_explicit = 1;
        l.total_num_comps = comps;
        l.stripe_unit = unit;
        l.group_width = w16;
        l.group_depth = w20;
        l.visit_policy = w24;
        return l;
    }
    orv_status_t file(const orv_fs_client_sdk_layout_t &l)
    {
        return orv_fs_client_internal_layout_to_attrset(&l, &set, 0);
    }
    // Counts occurrences, so that a test can require a message exactly once and not merely at
    // least once.
    static size_t count(const std::string &log, const char *what)
    {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(Layouts, Raid0ComponentCountIsCheckedAtSixteenBits)
{
    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID0, 65535, 1 << 20)), ORV_OK);
    EXPECT_EQ(agg.layout_info.type, 3);
    EXPECT_EQ(agg.layout_info.hdr.raid0.num_comps, 65535);
    EXPECT_EQ(agg.layout_info.hdr.raid0.stripe_unit, 1u << 20);
    // Bit 0x4 marks an explicit layout in the file page; a kind-only write sets 0x1 instead. The
    // same bit goes into mod_attrs.
    EXPECT_EQ(agg.valid_attrs, 0x4u);
    EXPECT_EQ(agg.mod_attrs, 0x4u);

    // Clears the bits left by the accepted layout, so that the 0 checked below says something
    // about the refused one.
    agg = {};
    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID0, 65536, 1 << 20)), ORV_E_INVAL);
    EXPECT_EQ(agg.valid_attrs, 0u); /* nothing written */
    const std::string log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("Invalid RAID0 layout.  Requested 65536 components larger than 0xFFFF"), std::string::npos)
        << log;
}

TEST_F(Layouts, GroupsWidthAndDepthBothLogged)
{
    // Width and depth are both too large on purpose: the check must not stop at the first fault,
    // so each message is expected once.
    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID15_GROUPS, 10, 65536, 70000, 70000, 1)), ORV_E_INVAL);
    const std::string log = orv_fs_client_test_printk_log();
    EXPECT_EQ(count(log, "Invalid RAID1/5-GROUPS layout.  Requested 70000 width larger than 0xFFFF"), 1u) << log;
    EXPECT_EQ(count(log, "Invalid RAID1/5-GROUPS layout.  Requested 70000 depth larger than 0xFFFF"), 1u) << log;
    EXPECT_EQ(agg.valid_attrs, 0u);

    // Width 5 and depth 65535 are both in range, which leaves policy 4 as the only reason to
    // refuse. The same numbers with policy 3 pass below.
    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID15_GROUPS, 10, 65536, 5, 65535, 4)), ORV_E_INVAL);
    EXPECT_NE(orv_fs_client_test_printk_log().find("Layout visit policy 4 unsupported"), std::string::npos);

    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID15_GROUPS, 10, 65536, 5, 65535, 3)), ORV_OK);
    const auto &g = agg.layout_info.hdr.grp_raid5_left;
    EXPECT_EQ(agg.layout_info.type, 6);
    EXPECT_EQ(g.num_comps, 10);
    EXPECT_EQ(g.stripe_unit, 65536u);
    EXPECT_EQ(g.rg_width, 5);
    EXPECT_EQ(g.rg_depth, 65535);
    EXPECT_EQ(g.group_layout_policy, 3);
}

TEST_F(Layouts, Raid10StripeUnitsSplitIntoUnitAndDepth)
{
    // A RAID10 unit is stored as a smaller unit times a depth. 131072 becomes 65536 x 2. 200000
    // becomes 28672 x 7 = 200704, which is 200000 rounded up to the next multiple of 4096.
    const struct {
        orv_uint32_t unit, out_unit, out_depth;
    } rows[] = {{65536, 65536, 1}, {131072, 65536, 2}, {200000, 28672, 7}};
    for (const auto &r : rows) {
        agg = {};
        // The final 2 is stored in group_width, but for RAID10 that field is read as the visit
        // policy: it comes out as group_layout_policy, and a 7 there is refused below as a policy.
        // The group width of a RAID10 layout is 2 whatever is passed.
        EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID10, 8, r.unit, 2)), ORV_OK) << r.unit;
        const auto &g = agg.layout_info.hdr.grp_raid5_left;
        EXPECT_EQ(agg.layout_info.type, 6);
        EXPECT_EQ(g.rg_width, 2);
        EXPECT_EQ(g.num_comps, 8);
        EXPECT_EQ(g.stripe_unit, r.out_unit) << r.unit;
        EXPECT_EQ(g.rg_depth, r.out_depth) << r.unit;
        EXPECT_EQ(g.group_layout_policy, 2);
    }
    /* Kind only: a pair layout with every other field 0. */
    agg = {};
    orv_fs_client_sdk_layout_t l = sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID10, 8, 65536, 2);
    // The component count and unit stay filled in, so the zeros expected below show that they are
    // ignored once the layout is not explicit.
    l.is_explicit = 0;
    EXPECT_EQ(file(l), ORV_OK);
    EXPECT_EQ(agg.layout_info.type, 6);
    EXPECT_EQ(agg.layout_info.hdr.grp_raid5_left.rg_width, 2);
    EXPECT_EQ(agg.layout_info.hdr.grp_raid5_left.num_comps, 0);
    EXPECT_EQ(agg.layout_info.hdr.grp_raid5_left.stripe_unit, 0u);
    // Unlike the other kinds, a kind-only RAID10 still writes a layout header and so sets 0x4, not
    // 0x1: type 6 alone would not say that the groups are pairs.
    EXPECT_EQ(agg.valid_attrs, 0x4u);

    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID10, 8, 65536, 7)), ORV_E_INVAL);
    EXPECT_NE(orv_fs_client_test_printk_log().find("Invalid RAID10 layout.  Layout visit policy 7"),
              std::string::npos);
}

/* A unit whose split needs a depth past 16 bits has no header: written
 * cut to 16 bits it would ask for another unit (a depth of 0 for 4 GiB). */
TEST_F(Layouts, Raid10StripeUnitWhoseDepthPassesSixteenBitsIsRefused)
{
    // 0xFFFFFFFF rounds up to 4 GiB, which is 65536 x 65536, one past the largest depth.
    // 0xFFFFF000 is 61440 x 69905.
    const struct {
        orv_uint32_t unit;
        const char *depth;
    } rows[] = {{0xFFFFFFFFu, "65536"}, {0xFFFFF000u, "69905"}};
    for (const auto &r : rows) {
        agg = {};
        orv_fs_client_test_printk_clear();
        EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID10, 8, r.unit, 2)), ORV_E_INVAL) << r.unit;
        EXPECT_EQ(agg.valid_attrs, 0u) << r.unit;
        const std::string log = orv_fs_client_test_printk_log();
        // The message names the computed depth, which shows that the layout was refused for its
        // split and not for another field.
        EXPECT_NE(log.find(std::string("Invalid RAID10 layout.  Requested ") + r.depth + " depth larger than 0xFFFF"),
                  std::string::npos)
            << log;
    }
    /* The largest depth that fits still goes out whole. */
    agg = {};
    // 65535 x 65536 is 4294901760, which fits in 32 bits only as unsigned, hence the suffixes.
    EXPECT_EQ(file(sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID10, 8, 65535u * 65536u, 2)), ORV_OK);
    EXPECT_EQ(agg.layout_info.hdr.grp_raid5_left.stripe_unit, 65536u);
    EXPECT_EQ(agg.layout_info.hdr.grp_raid5_left.rg_depth, 65535);
}

TEST_F(Layouts, RaidNFaultsAndEncodingAreChecked)
{
    // Max faults may be 0 or 2, so the rows on either side of 2 are refused. The encoding row uses
    // a valid fault count, so that the encoding is what fails.
    const struct {
        orv_uint16_t faults, encoding;
        orv_status_t rc;
        const char *message;
    } rows[] = {{1, 1, ORV_E_INVAL, "Unsupported max faults for RAIDN: 1"},
                {3, 0, ORV_E_INVAL, "Unsupported max faults for RAIDN: 3"},
                {2, 2, ORV_E_INVAL, "Unsupported RAIDN encoding: 2"},
                {0, 1, ORV_OK, nullptr},
                {2, 1, ORV_OK, nullptr}};
    for (const auto &r : rows) {
        agg = {};
        orv_fs_client_test_printk_clear();
        orv_fs_client_sdk_layout_t l{};
        l.kind = ORV_FS_CLIENT_SDK_LAYOUT_RAIDN;
        l.is_explicit = 1;
        l.raidn_total_num_comps = 65535;
        l.stripe_unit = 4096;
        l.raidn.group_width = 10;
        l.raidn.group_depth = 3;
        l.raidn_max_faults = r.faults;
        l.raidn_encoding = r.encoding;
        EXPECT_EQ(file(l), r.rc) << r.faults << "/" << r.encoding;
        if (r.message != nullptr) {
            EXPECT_NE(orv_fs_client_test_printk_log().find(r.message), std::string::npos) << r.message;
            EXPECT_EQ(agg.valid_attrs, 0u);
            // Nothing was written for a refused row, so there is no header to compare.
            continue;
        }
        const auto &n = agg.layout_info.hdr.grp_raidn_left;
        EXPECT_EQ(agg.layout_info.type, 7);
        EXPECT_EQ(n.num_comps, 65535);
        EXPECT_EQ(n.rg_width, 10);
        EXPECT_EQ(n.rg_depth, 3);
        EXPECT_EQ(n.max_faults, r.faults);
        EXPECT_EQ(n.encoding, r.encoding);
    }
}

TEST_F(Layouts, KindOnlyWritesGoToTheTargetPageType)
{
    // Pairs an SDK kind with the type number expected in the page; the two are numbered
    // separately.
    const orv_uint32_t kinds[][2] = {{ORV_FS_CLIENT_SDK_LAYOUT_RAID0, 3},
                                     {ORV_FS_CLIENT_SDK_LAYOUT_RAID15_GROUPS, 6},
                                     {ORV_FS_CLIENT_SDK_LAYOUT_RAIDN, 7}};
    for (const auto &k : kinds) {
        agg = {};
        dir = {};
        orv_fs_client_sdk_layout_t l{};
        // is_explicit stays 0, so only the type is written: to agg_type_files with bit 0x8 for a
        // directory, to type with bit 0x1 for a file. Each half also checks that the other page
        // was left alone.
        l.kind = k[0];
        EXPECT_EQ(orv_fs_client_internal_layout_to_attrset(&l, &set, 1), ORV_OK);
        EXPECT_EQ(dir.agg_type_files, k[1]);
        EXPECT_EQ(dir.valid_attrs, 0x8u);
        EXPECT_EQ(dir.mod_attrs, 0x8u);
        EXPECT_EQ(agg.valid_attrs, 0u);
        dir = {};
        EXPECT_EQ(orv_fs_client_internal_layout_to_attrset(&l, &set, 0), ORV_OK);
        EXPECT_EQ(agg.type, k[1]);
        EXPECT_EQ(agg.valid_attrs, 0x1u);
        EXPECT_EQ(agg.mod_attrs, 0x1u);
        EXPECT_EQ(dir.valid_attrs, 0u);
    }
    /* A directory's explicit layout is the default of its files. */
    dir = {};
    orv_fs_client_sdk_layout_t l = sdk(ORV_FS_CLIENT_SDK_LAYOUT_RAID0, 4, 8192);
    EXPECT_EQ(orv_fs_client_internal_layout_to_attrset(&l, &set, 1), ORV_OK);
    EXPECT_EQ(dir.agg_layout_info_files.type, 3);
    EXPECT_EQ(dir.agg_layout_info_files.hdr.raid0.num_comps, 4);
    // In the directory page an explicit layout has its own bit, 0x10, next to 0x8 for the type
    // alone.
    EXPECT_EQ(dir.valid_attrs, 0x10u);

    /* The default kind writes nothing; an unknown kind or a missing page is 7. */
    agg = {};
    dir = {};
    // The layout is still explicit and still carries its RAID0 numbers, so it is the kind alone
    // that keeps both pages empty.
    l.kind = ORV_FS_CLIENT_SDK_LAYOUT_DEFAULT;
    EXPECT_EQ(file(l), ORV_OK);
    EXPECT_EQ(agg.valid_attrs | dir.valid_attrs, 0u);
    // 6 is a valid type number in the page but not a known SDK kind.
    l.kind = 6;
    EXPECT_EQ(file(l), ORV_E_INVAL);
    l.kind = ORV_FS_CLIENT_SDK_LAYOUT_RAID0;
    // Comes last because the set has no file page from here on. The kind is back to RAID0, so the
    // missing page is the only reason for the refusal.
    set.u.obj.agg.v1 = nullptr;
    EXPECT_EQ(file(l), ORV_E_INVAL);
}

TEST_F(Layouts, ValueMapsAndPrecisionLetters)
{
    for (orv_uint32_t v : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
        // Values 1 to 3 map to themselves in both directions and anything else becomes 0. These
        // maps don't report a bad value: policy 4, which the layout conversion refuses, simply
        // turns into 0 here.
        const orv_uint32_t policy = v >= 1 && v <= 3 ? v : 0;
        EXPECT_EQ(orv_fs_client_internal_sdk_to_agg_layout_visit_policy(v), policy);
        EXPECT_EQ(orv_fs_client_internal_agg_to_sdk_layout_visit_policy(v), policy);
        const orv_uint32_t enc = v == 1 || v == 2 ? v : 0;
        EXPECT_EQ(orv_fs_client_internal_sdk_to_agg_raidn_encoding(v), enc);
        EXPECT_EQ(orv_fs_client_internal_agg_to_sdk_raidn_encoding(v), enc);
    }
    // The position of a letter is its level, so n is 0, u is 1, m is 2 and s is 3.
    const char letters[] = "nums";
    for (orv_int32_t i = 0; i < 4; i++) {
        orv_int32_t level = -1;
        EXPECT_EQ(orv_fs_client_internal_ts_precision_char_to_int32(letters[i], &level), ORV_OK);
        EXPECT_EQ(level, i);
        EXPECT_EQ(orv_fs_client_internal_ts_precision_int32_to_char(i), letters[i]);
    }
    // 42 is not a valid level, so finding it unchanged shows that an unknown letter writes
    // nothing.
    orv_int32_t level = 42;
    EXPECT_EQ(orv_fs_client_internal_ts_precision_char_to_int32('x', &level), ORV_E_INVAL);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(orv_fs_client_internal_ts_precision_int32_to_char(0), 'n');
    // Levels have no error return in this direction; one that is too large or negative falls back
    // to n.
    EXPECT_EQ(orv_fs_client_internal_ts_precision_int32_to_char(9), 'n');
    EXPECT_EQ(orv_fs_client_internal_ts_precision_int32_to_char(-1), 'n');
}

} // namespace
