/* The layout and map arithmetic of the layout and map queries: the tools'
 * form of every aggregation type, and how far into a file a partial map
 * reaches, in 64 bits and without dividing by a zero width. */
#include <gtest/gtest.h>

#include "fs/client/unix/orv_unix_fs_client_ioctl_layout.h"

namespace {

// The 64-bit type keeps products in the table from wrapping; 4 * MiB still fits the 32-bit stripe
// unit it is passed as.
constexpr orv_uint64_t MiB = 1024 * 1024;

orv_agg_layout_hdr_t raid0(orv_uint16_t c, orv_uint32_t su)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID0;
    h.hdr.raid0 = {c, su};
    return h;
}
// The arguments after the stripe unit are the group width, the group depth in stripe units and the
// visit policy, in the order of the header's fields.
orv_agg_layout_hdr_t grp5(orv_uint16_t c, orv_uint32_t su, orv_uint16_t w, orv_uint16_t d, orv_uint8_t policy = 1)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left = {c, su, w, d, policy};
    return h;
}
orv_agg_layout_hdr_t raidn(orv_uint16_t c, orv_uint32_t su, orv_uint16_t w, orv_uint16_t d, orv_uint8_t f,
                           orv_uint8_t enc = 1)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    h.hdr.grp_raidn_left = {c, su, w, d, f, enc};
    return h;
}
// The count is written through the raid1 member whatever the type. That is enough here, because
// the other types built this way are expected to be refused.
orv_agg_layout_hdr_t of_type(orv_agg_type_t t, orv_uint16_t c = 2)
{
    orv_agg_layout_hdr_t h{};
    h.type = t;
    h.hdr.raid1.num_comps = c;
    return h;
}

// A full map, or any raid1 copy, reaches the largest signed 64-bit offset. Two raid0 components
// reach 2 * 65536 = 131072. Inside a first group the redundancy is taken off: 4 components less 1
// give 3 * 65536 = 196608, and raid-n with 2 faults gives 2 * 16384 = 32768. Whole groups count
// their depth too: 32 components of width 16 make 2 groups, and 2 * 15 * 128 * 4 MiB is
// 16106127360, beyond 32 bits.
TEST(IoctlMapLimit, PartialAndCompleteMaps)
{
    struct Case {
        const char *what;
        orv_agg_layout_hdr_t hdr;
        orv_uint32_t n;
        orv_status_t status;
        orv_uint64_t limit;
    } cases[] = {
        {"raid1", of_type(ORV_AGG_TYPE_RAID1), 1, 0, 0x7fffffffffffffffull},
        {"raid0 with every component", raid0(4, 65536), 4, 0, 0x7fffffffffffffffull},
        {"raid0 partial", raid0(4, 65536), 2, 0, 131072},
        {"grouped inside its first group", grp5(20, 65536, 10, 1), 4, 0, 196608},
        {"grouped past 4 GiB", grp5(64, 4 * MiB, 16, 128), 32, 0, 16106127360ull},
        {"grouped complete", grp5(6, 16384, 3, 2), 6, 0, 0x7fffffffffffffffull},
        {"grouped width 0", grp5(6, 16384, 0, 2), 4, 7, 0},
        {"raid-n inside its first group", raidn(12, 16384, 6, 2, 2), 4, 0, 32768},
        {"raid-n two groups", raidn(24, 16384, 6, 2, 2), 12, 0, 2ull * 4 * 2 * 16384},
        {"raid-n width not above its faults", raidn(12, 16384, 2, 2, 2), 4, 7, 0},
        {"raid5 left has no limit", of_type(ORV_AGG_TYPE_RAID5_LEFT), 2, 7, 0},
        {"simple has no limit", of_type(ORV_AGG_TYPE_SIMPLE), 1, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No successful row expects 1, so a limit that was never written would be noticed.
        orv_uint64_t limit = 1;
        ASSERT_EQ(orv_unix_fs_client_ioctl_map_limit(&c.hdr, c.n, &limit), c.status);
        // A refused row checks the status alone; its limit of 0 in the table is not compared.
        if (c.status == 0) {
            EXPECT_EQ(limit, c.limit);
        }
    }
}

TEST(IoctlLayoutDescribe, EachAggregationType)
{
    orv_fs_client_ioctl_layout_t l;
    // The 0xee fill makes any byte the call leaves alone visible, which the zero checks depend on.
    memset(&l, 0xee, sizeof(l));
    // Group width 2 is reported as raid10, which has no depth field of its own here: the depth of
    // 4 is folded into the stripe unit, 4 * 65536 = 262144.
    const orv_agg_layout_hdr_t r10 = grp5(8, 65536, 2, 4, 1);
    orv_unix_fs_client_ioctl_layout_describe(&r10, &l);
    EXPECT_EQ(l.layout_type, 4u);
    EXPECT_EQ(l.layout_version, 1u);
    EXPECT_EQ(l.u.raid10.num_comps, 8u);
    EXPECT_EQ(l.u.raid10.stripe_unit, 262144u);
    EXPECT_EQ(l.u.raid10.visit_policy, 1u);
    EXPECT_EQ(l.u.raw[12], 0) << "the rest zeroed";

    const orv_agg_layout_hdr_t r1 = of_type(ORV_AGG_TYPE_RAID1);
    // Filled again so that the zeros checked below come from this call and not from the previous
    // one.
    memset(&l, 0xee, sizeof(l));
    orv_unix_fs_client_ioctl_layout_describe(&r1, &l);
    EXPECT_EQ(l.layout_type, 0u);
    EXPECT_EQ(l.layout_version, 1u);
    for (orv_uint8_t b : l.u.raw)
        EXPECT_EQ(b, 0);

    const orv_agg_layout_hdr_t r0 = raid0(3, 16384);
    orv_unix_fs_client_ioctl_layout_describe(&r0, &l);
    EXPECT_EQ(l.layout_type, 2u);
    EXPECT_EQ(l.u.raid0.num_comps, 3u);
    EXPECT_EQ(l.u.raid0.stripe_unit, 16384u);

    // Width 3 makes this raid5, where width and depth are reported separately. The policy 7 comes
    // out as 0 instead of being passed through.
    const orv_agg_layout_hdr_t r5 = grp5(6, 16384, 3, 2, 7); /* an unknown visit policy */
    orv_unix_fs_client_ioctl_layout_describe(&r5, &l);
    EXPECT_EQ(l.layout_type, 3u);
    EXPECT_EQ(l.u.raid5.rg_width, 3u);
    EXPECT_EQ(l.u.raid5.rg_depth, 2u);
    EXPECT_EQ(l.u.raid5.visit_policy, 0u);

    const orv_agg_layout_hdr_t rn = raidn(12, 16384, 6, 2, 2, 3); /* an unknown encoding */
    orv_unix_fs_client_ioctl_layout_describe(&rn, &l);
    EXPECT_EQ(l.layout_type, 5u);
    EXPECT_EQ(l.u.raidn.num_comps, 12u);
    EXPECT_EQ(l.u.raidn.max_faults, 2u);
    EXPECT_EQ(l.u.raidn.encoding, 0u);
}

} // namespace
