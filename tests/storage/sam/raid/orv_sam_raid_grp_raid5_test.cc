/* The grouped RAID 5 layout's arithmetic: chunks, groups and rows under
 * the three group policies, where an offset lands, the lengths and the
 * object length of grouped objects, and what the layout refuses. */
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"

#include <gtest/gtest.h>

#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/support/orv_test_log.h"

namespace {

typedef orv_uint64_t u64;

orv_agg_layout_hdr_t grp_raid5(orv_uint16_t N, orv_uint32_t su, orv_uint16_t width, orv_uint16_t depth,
                               orv_uint8_t policy)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left = {N, su, width, depth, policy};
    return h;
}

/* 18 components in two groups of 9, chunks of 2 stripes of 64 KiB units:
 * a chunk is 1 MiB of the file, a row of chunks 2 MiB. */
orv_agg_layout_hdr_t eighteen(orv_uint8_t policy) { return grp_raid5(18, 65536, 9, 2, policy); }

TEST(RaidGrpRaid5, AnOffsetLandsByItsChunkAndThePolicy)
{
    EXPECT_EQ(2938272695u, orv_sam_raid_grp_row_hash(1));
    EXPECT_EQ(0u, orv_sam_raid_grp_row_hash(0));
    EXPECT_EQ(1582626671u, orv_sam_raid_grp_row_hash(2));
    EXPECT_EQ(orv_sam_raid_grp_row_hash(1), orv_sam_raid_grp_row_hash(1ull << 32 | 1)); /* 32 bits of the row */
    /* 3 MiB + 200 KiB: chunk 3 (row 1), 200 KiB into it, the fourth unit
     * of the chunk's first stripe. */
    const u64 v = 3350528;
    struct {
        orv_uint8_t policy;
        orv_uint16_t group, data, parity;
    } cases[] = {
        {1, 1, 12, 17},
        {2, 0, 3, 8},
        {3, 0, 3, 8}, /* H(1) is odd */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.policy);
        const orv_agg_layout_hdr_t h = eighteen(c.policy);
        u64 r = 9, x = 9, s = 9;
        orv_uint16_t g = 9;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_v_to_rg_offset(&h, v, &r, &x));
        EXPECT_EQ(3u, r);
        EXPECT_EQ(204800u, x);
        orv_sam_raid_grp_raid5_rg_to_cg_index(&h, r, &g, &s);
        EXPECT_EQ(c.group, g);
        EXPECT_EQ(1u, s);
        EXPECT_EQ(v, orv_sam_raid_grp_raid5_rg_to_v_offset(&h, r, x));
        EXPECT_EQ(6u, orv_sam_raid_grp_raid5_get_stripe_index(&h, v));
        orv_uint16_t data = 99, parity = 99;
        orv_sam_raid_grp_raid5_get_index_from_offset(&h, v, 18, &data, &parity);
        EXPECT_EQ(c.data, data);
        EXPECT_EQ(c.parity, parity);
        orv_sam_raid_grp_raid5_get_index_from_offset(&h, v, 18, nullptr, &parity);
        EXPECT_EQ(c.parity, parity);
        /* The byte on its component: row 1 starts at 2 * 64 KiB. */
        orv_sam_raid_layout_ops_and_params_t ops;
        orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
        u64 at = 0, len = 0;
        ASSERT_EQ(ORV_OK, ops.calculate_single_component_range(&h, 18, c.data, v, 1, &at, &len));
        EXPECT_EQ(139264u, at);
        EXPECT_EQ(1u, len);
        ASSERT_EQ(ORV_OK, ops.calculate_single_component_range(&h, 18, c.parity, v, 1, &at, &len));
        EXPECT_EQ(139264u, at);
        EXPECT_EQ(1u, len);
    }
}

TEST(RaidGrpRaid5, ChunksVisitTheGroupsOfTheirRowByThePolicy)
{
    struct {
        orv_uint8_t policy;
        orv_uint16_t groups[6]; /* of chunks 0 .. 5: rows 0, 0, 1, 1, 2, 2 */
    } cases[] = {
        {1, {0, 1, 0, 1, 0, 1}},
        {2, {0, 1, 1, 0, 0, 1}},
        /* H(2) = 1582626671 is odd: row 2 is shifted too. */
        {3, {0, 1, 1, 0, 1, 0}},
    };
    for (const auto &c : cases) {
        const orv_agg_layout_hdr_t h = eighteen(c.policy);
        for (u64 r = 0; r < 6; r++) {
            orv_uint16_t g = 9;
            u64 s = 9;
            orv_sam_raid_grp_raid5_rg_to_cg_index(&h, r, &g, &s);
            EXPECT_EQ(c.groups[r], g) << "policy " << (int)c.policy << " chunk " << r;
            EXPECT_EQ(r / 2, s);
            EXPECT_EQ(r, orv_sam_raid_grp_raid5_cg_to_rg_index(&h, g, s));
        }
    }
    /* Three groups, hashed: every row is a permutation of its chunks. */
    const orv_agg_layout_hdr_t h = grp_raid5(15, 4096, 5, 3, 3);
    for (u64 s = 0; s < 50; s++) {
        bool seen[3] = {};
        for (u64 r = 3 * s; r < 3 * s + 3; r++) {
            orv_uint16_t g;
            u64 row;
            orv_sam_raid_grp_raid5_rg_to_cg_index(&h, r, &g, &row);
            ASSERT_LT(g, 3);
            EXPECT_FALSE(seen[g]);
            seen[g] = true;
            EXPECT_EQ(r, orv_sam_raid_grp_raid5_cg_to_rg_index(&h, g, row));
        }
    }
    /* H(1) mod 3 = 2: row 1's chunks 3, 4, 5 go to groups 2, 0, 1. */
    EXPECT_EQ(4u, orv_sam_raid_grp_raid5_cg_to_rg_index(&h, 0, 1));
}

/* Under the rotated policy the last byte of a 3 MiB + 1 object is in group
 * 0, not group 1: group 1 holds two full chunks, and a length cut to the
 * plain placement would drop the chunk group 1 holds in row 1. */
TEST(RaidGrpRaid5, LengthsFollowThePolicyWhereTheStripesPutTheData)
{
    struct {
        orv_uint8_t policy;
        u64 comp0, comp8, comp9, comp17, other0, other1;
        orv_uint16_t max_group;
    } cases[] = {
        {1, 262144, 262144, 131073, 131073, 262144, 131072, 1},
        {2, 131073, 131073, 262144, 262144, 131072, 262144, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.policy);
        const orv_agg_layout_hdr_t h = eighteen(c.policy);
        const u64 X = 3 * 1048576 + 1;
        u64 len[18];
        orv_uint16_t last = 0, parity = 0;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_component_length(&h, 18, X, len, &last, &parity));
        EXPECT_EQ(c.comp0, len[0]);
        EXPECT_EQ(c.comp8, len[8]);
        EXPECT_EQ(c.comp9, len[9]);
        EXPECT_EQ(c.comp17, len[17]);
        EXPECT_EQ(c.other0, len[4]);
        EXPECT_EQ(c.other1, len[13]);
        EXPECT_EQ(9u * c.max_group, last);
        u64 one = 0;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_single_component_length(&h, 18, 9, X, &one));
        EXPECT_EQ(c.comp9, one);
        /* Back from the lengths: the object's length and the highest chunk. */
        u64 pairs[36];
        for (int i = 0; i < 18; i++) {
            pairs[2 * i] = len[i];
            pairs[2 * i + 1] = 0;
        }
        u64 agg = 0;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 18, pairs, &agg));
        EXPECT_EQ(X, agg);
        for (int i = 0; i < 18; i++)
            EXPECT_EQ(len[i], pairs[2 * i + 1]) << i;
        u64 r = 0, s = 0;
        orv_uint16_t g = 9;
        orv_sam_raid_grp_raid5_find_max_rg_index(&h, 18, len, &r, &g, &s);
        EXPECT_EQ(3u, r);
        EXPECT_EQ(c.max_group, g);
        EXPECT_EQ(1u, s);
    }
    const orv_agg_layout_hdr_t h = eighteen(1);
    u64 none[18] = {};
    u64 r = 9, s = 9;
    orv_uint16_t g = 9;
    orv_sam_raid_grp_raid5_find_max_rg_index(&h, 18, none, &r, &g, &s);
    EXPECT_EQ(0u, r + g + s);
}

/* Mirrored pairs (width 2): one data unit per stripe, the pairs taking
 * chunks of 4 units in turn. */
TEST(RaidGrpRaid5, MirroredPairsGiveTheObjectLength)
{
    const orv_agg_layout_hdr_t h = grp_raid5(4, 65536, 2, 4, 1);
    /* Pair 0 has its chunk 0 (units 0-3), pair 1 half of chunk 1 (4, 5). */
    u64 pairs[8] = {262144, 0, 262144, 0, 131072, 0, 131072, 0};
    u64 agg = 0;
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 4, pairs, &agg));
    EXPECT_EQ(393216u, agg);
    const u64 expected[4] = {262144, 262144, 131072, 131072};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(expected[i], pairs[2 * i + 1]) << i;
    /* Row 1 under the rotated policy: chunk 2 goes to pair 1, so a pair 1
     * that reaches into row 1 holds the file's last unit. */
    const orv_agg_layout_hdr_t rotated = grp_raid5(4, 65536, 2, 4, 2);
    u64 row1[8] = {262144, 0, 262144, 0, 262144 + 100, 0, 262144 + 100, 0};
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_aggregate_length(&rotated, 4, row1, &agg));
    EXPECT_EQ(2 * 262144u + 100, agg);
    EXPECT_EQ(262144u, row1[1]);
    EXPECT_EQ(262144u + 100, row1[5]);
    u64 empty[8] = {};
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 4, empty, &agg));
    EXPECT_EQ(0u, agg);
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 3, pairs, &agg));
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 1, pairs, &agg));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 0, pairs, &agg));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raid5_calculate_aggregate_length(&h, 4, nullptr, &agg));
}

TEST(RaidGrpRaid5, OnlyTheThreePoliciesAreValid)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    EXPECT_EQ(ORV_AGG_TYPE_GRP_RAID5_LEFT, ops.type);
    for (orv_uint8_t p : {1, 2, 3}) {
        const orv_agg_layout_hdr_t h = eighteen(p);
        EXPECT_EQ(ORV_OK, ops.validate(&h)) << (int)p;
    }
    orv_test_log_capture log;
    for (orv_uint8_t p : {0, 4, 255}) {
        const orv_agg_layout_hdr_t h = eighteen(p);
        EXPECT_EQ(ORV_E_SAM_BAD_GROUP_POLICY, ops.validate(&h)) << (int)p;
    }
    EXPECT_TRUE(log.syslog_has("Unsuppported Raid group policy 4"));
}

/* A header of two groups whose chunks are of depth 0 holds no chunk: an
 * offset's stripe is the first and its units have no place (rather than
 * values made of a group and an offset never computed). */
TEST(RaidGrpRaid5, AnOffsetInAHeaderWithoutChunksHasNoPlace)
{
    const orv_agg_layout_hdr_t h = grp_raid5(18, 65536, 9, 0, 1);
    u64 r = 9, x = 9;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raid5_v_to_rg_offset(&h, 3350528, &r, &x));
    EXPECT_EQ(0u, orv_sam_raid_grp_raid5_get_stripe_index(&h, 3350528));
    orv_uint16_t data = 99, parity = 99;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raid5_get_index_from_offset(&h, 3350528, 18, &data, &parity));
    EXPECT_EQ(99u, data);
    EXPECT_EQ(99u, parity);
}

/* A header of several groups whose chunks hold no byte (no depth, no
 * stripe unit, or groups of fewer than two components) comes from the
 * file manager or a layout the user set: the layout refuses it, at
 * validation and when asked whether its map covers a length, instead of
 * dividing by the empty chunk. One group of such a header is still the
 * RAID 5 layout's to judge. */
TEST(RaidGrpRaid5, AHeaderOfGroupsWithoutChunksIsRefused)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    /* The geometry calls reach the layout through the layout table. */
    const orv_sam_raid_layout_ops_and_params_t *saved = orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT];
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT] = &ops;
    orv_test_log_capture log;
    const orv_agg_layout_hdr_t chunkless[] = {
        grp_raid5(18, 65536, 9, 0, 1), /* no depth */
        grp_raid5(18, 0, 9, 2, 2),     /* no stripe unit */
        grp_raid5(18, 65536, 1, 2, 1), /* groups of one component */
        grp_raid5(18, 65536, 0, 2, 3), /* groups of none */
    };
    for (const auto &h : chunkless) {
        const auto &g = h.hdr.grp_raid5_left;
        SCOPED_TRACE(testing::Message() << "unit " << g.stripe_unit << " width " << g.rg_width << " depth "
                                        << g.rg_depth);
        EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.validate(&h));
        u64 hint = 7;
        EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_calculate_io_size_hint(&h, 3350528, 1048576, &hint));
        EXPECT_EQ(7u, hint);
        EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_check_map_against_length(&h, 9, 4096));
        EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_check_map_against_length(&h, 17, 4096));
    }
    EXPECT_TRUE(log.syslog_has("orv_sam: Invalid Raid group geometry"));
    const orv_agg_layout_hdr_t one = grp_raid5(5, 4096, 9, 0, 1);
    EXPECT_EQ(ORV_OK, ops.validate(&one));
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT] = saved;
}

/* The layout's answers about itself, for two groups and for one. */
TEST(RaidGrpRaid5, ShapeOfTheLayoutAndItsGroups)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    const orv_agg_layout_hdr_t two = eighteen(1), one = grp_raid5(5, 4096, 9, 2, 1);
    EXPECT_EQ(18u, ops.get_comp_num(&two));
    EXPECT_EQ(8u, ops.get_data_comp_num_per_parity_stripe(&two));
    EXPECT_EQ(4u, ops.get_data_comp_num_per_parity_stripe(&one)); /* a group of the 5 there are */
    EXPECT_EQ(65536u, ops.get_stripe_unit_size(&two));
    u64 w = 0;
    ASSERT_EQ(ORV_OK, ops.get_stripe_data_width(&two, &w));
    EXPECT_EQ(524288u, w);
    EXPECT_EQ(2u, orv_sam_raid_grp_raid5_get_rg_per_data_stripe(&two));
    EXPECT_TRUE(orv_sam_raid_grp_raid5_is_multi_group(&two));
    EXPECT_FALSE(orv_sam_raid_grp_raid5_is_multi_group(&one));
    EXPECT_EQ(1u, ops.needs_stripe_lock);
    EXPECT_EQ(1u, ops.check_if_need_parity_scrub());
    EXPECT_TRUE(ops.check_if_parity_is_dirty(nullptr));
    orv_agg_layout_hdr_t g{};
    orv_sam_raid_grp_raid5_get_rg_layout_hdr(&one, &g);
    EXPECT_EQ(ORV_AGG_TYPE_RAID5_LEFT, g.type);
    EXPECT_EQ(5, g.hdr.raid5_left.num_comps);
    EXPECT_EQ(4096u, g.hdr.raid5_left.stripe_unit0);
    EXPECT_EQ(4096u, g.hdr.raid5_left.stripe_unit2);
    /* One group: the stripe is the offset over S, the parity rotates. */
    EXPECT_EQ(3u, orv_sam_raid_grp_raid5_get_stripe_index(&one, 3 * 16384 + 5));
    orv_uint16_t data, parity;
    orv_sam_raid_grp_raid5_get_index_from_offset(&one, 3 * 16384 + 5, 5, &data, &parity);
    EXPECT_EQ(12 % 5, data);
    EXPECT_EQ(5 - 3 - 1, parity);
    /* A growing first group of three: parity on the last one. */
    orv_sam_raid_grp_raid5_get_index_from_offset(&two, 65536 + 1, 3, &data, &parity);
    EXPECT_EQ(1, data);
    EXPECT_EQ(2, parity);

    struct {
        u64 length, rg, in_it;
    } lengths[] = {{0, 0, 0}, {1, 0, 1}, {1048576, 0, 1048576}, {1048577, 1, 1}, {3 * 1048576, 2, 1048576}};
    for (const auto &c : lengths) {
        u64 rg = 9, in_it = 9;
        orv_sam_raid_grp_raid5_v_to_rg_length(&two, c.length, &rg, &in_it);
        EXPECT_EQ(c.rg, rg) << c.length;
        EXPECT_EQ(c.in_it, in_it) << c.length;
    }
    u64 first = 9, last = 9;
    orv_sam_raid_grp_raid5_get_row_start_end_rg_index(&two, 3, 18, &first, &last);
    EXPECT_EQ(2u, first);
    EXPECT_EQ(3u, last);
    orv_sam_raid_grp_raid5_get_row_start_end_rg_index(&two, 3, 9, &first, &last);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(0u, last);
    EXPECT_EQ(0u, ops.calculate_how_much_data(&two, 0, 0, 100, &w) == ORV_OK ? w : 1);
}

/* A stripe's data width is that of its units, however wide: the segments
 * and the set length's whole-stripe test divide by it. */
TEST(RaidGrpRaid5, StripesWiderThanFourGibibytesKeepTheirWidth)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    struct {
        orv_uint16_t n;
        orv_uint32_t su;
        orv_uint16_t width;
        u64 S;
    } cases[] = {
        {6, 0x80000000u, 3, 1ull << 32},                 /* two groups */
        {6, 0x80000001u, 3, (1ull << 32) + 2},           /* a stripe unit not a power of two */
        {3, 0x80000000u, 9, 1ull << 32},                 /* one group */
        {20, 0xffffffffu, 10, 9ull * 0xffffffffu},       /* the largest unit */
        {6, 65536, 3, 131072},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.su);
        const orv_agg_layout_hdr_t h = grp_raid5(c.n, c.su, c.width, 1, 1);
        u64 w = 0;
        ASSERT_EQ(ORV_OK, ops.get_stripe_data_width(&h, &w));
        EXPECT_EQ(c.S, w);
        /* The segment of a few stripes ends on a stripe end. */
        u64 hint = 0;
        ASSERT_EQ(ORV_OK, ops.calculate_io_size_hint(&h, 10, 3 * c.S, &hint));
        EXPECT_EQ(3 * c.S - 10, hint);
    }
}

/* Components are created group by group: a read past the created groups
 * reports 1762, one running into them its readable part with 1776. */
TEST(RaidGrpRaid5, RangesBeyondTheCreatedGroups)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    const orv_agg_layout_hdr_t h = eighteen(2);
    const u64 E = 1048576;
    struct {
        orv_uint16_t op;
        orv_uint32_t c;
        u64 offset, length;
        orv_status_t want;
        u64 readable;
    } cases[] = {
        {ORV_SAM_OP_READ, 9, E + 10, 100, ORV_E_SAM_READ_UNCREATED, 0},
        {ORV_SAM_OP_READ, 9, E - 10, 100, ORV_E_SAM_COMP_NOT_CREATED, 10},
        {ORV_SAM_OP_WRITE, 9, E - 10, 100, ORV_E_SAM_COMP_NOT_CREATED, 0},
        {ORV_SAM_OP_READ, 9, 0, E, ORV_OK, 0},
        {ORV_SAM_OP_READ, 18, 10 * E, E, ORV_OK, 0},
        {ORV_SAM_OP_READ, 4, 3 * 65536, 1, ORV_E_SAM_READ_UNCREATED, 0}, /* three data units exist */
        {ORV_SAM_OP_READ, 12, 0, 1, ORV_E_SAM_INVALID_MAP, 0},         /* not whole groups */
    };
    for (const auto &c : cases) {
        u64 readable = 0;
        EXPECT_EQ(c.want, ops.detect_not_created_comps(c.op, &h, c.c, c.offset, c.length, &readable))
            << c.c << " " << c.offset;
        EXPECT_EQ(c.readable, readable) << c.c << " " << c.offset;
    }
    /* One group of five with three created: two data units. */
    const orv_agg_layout_hdr_t one = grp_raid5(5, 4096, 9, 2, 1);
    u64 readable = 0;
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, ops.detect_not_created_comps(ORV_SAM_OP_READ, &one, 3, 8000, 500, &readable));
    EXPECT_EQ(192u, readable);
    EXPECT_EQ(ORV_OK, ops.detect_not_created_comps(ORV_SAM_OP_READ, &one, 5, 8000, 1 << 20, &readable));
}

} // namespace

namespace {

/* A group's stripe moves to the group's components: g w added to every
 * unit, to the parity once whether or not it is listed among them. */
TEST(RaidGrpRaid5, AStripeMovesToItsGroupsComponents)
{
    const orv_agg_layout_hdr_t h = eighteen(2); /* chunk 3 goes to group 0, chunk 2 to group 1 */
    orv_sam_raid_stripe_unit_t u[3] = {};
    orv_sam_raid_stripe_t s{};
    u[0].map_index = 0;
    u[1].map_index = 1;
    u[0].next = &u[1];
    u[2].map_index = 8;
    s.stripe_units = &u[0];
    s.parity_units = &u[2];
    orv_sam_raid_grp_raid5_adjust_map_index(&h, 2, &s);
    EXPECT_EQ(9, u[0].map_index);
    EXPECT_EQ(10, u[1].map_index);
    EXPECT_EQ(17, u[2].map_index);
    orv_sam_raid_grp_raid5_adjust_map_index(&h, 3, &s); /* group 0: nothing moves */
    EXPECT_EQ(9, u[0].map_index);
    /* A packed read lists its parity with the data. */
    u[1].next = &u[2];
    orv_sam_raid_grp_raid5_adjust_map_index(&h, 1, &s);
    EXPECT_EQ(18, u[0].map_index);
    EXPECT_EQ(26, u[2].map_index);
}

} // namespace

namespace {

/* Ranges are widened to whole stripes of a group; the component range of
 * a chunk follows the policy to the group that holds it. */
TEST(RaidGrpRaid5, RangesHintsAndStripeCountsOfTwoGroups)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    const u64 E = 1048576, S = 524288;
    const orv_agg_layout_hdr_t h = eighteen(2);
    u64 start = 0, len = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_stripe_boundaries(&h, 18, 3350528, 1, 1, &start, &len));
    EXPECT_EQ(3 * E, start);
    EXPECT_EQ(S, len);
    u64 count = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 18, 0, 2 * E, &count));
    EXPECT_EQ(4u, count);
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 18, E - 1, 2, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_number_of_stripes(&h, 19, 0, 1, &count));
    /* Hints: within a chunk the RAID 5 cut; across its end the chunk's rest
     * and whole stripes. */
    struct {
        u64 offset, length, hint;
    } hints[] = {
        {10, 20, 20},
        {0, S + 10, S},
        {E - 100, E, 100 + S},
        {E - 100, 100 + 2 * S, 100 + 2 * S},
    };
    for (const auto &c : hints) {
        u64 hint = 0;
        ASSERT_EQ(ORV_OK, ops.calculate_io_size_hint(&h, c.offset, c.length, &hint)) << c.offset;
        EXPECT_EQ(c.hint, hint) << c.offset << " " << c.length;
    }
    /* A range in chunk 3's first stripe: under rotation chunk 3 is group
     * 0's, whose components go from row 0's end to one stripe into row 1;
     * group 1's (chunk 2 is all its row 1) do not change. */
    u64 starts[18], lengths[18];
    orv_sam_calculate_component_range_res_t res{18, starts, lengths};
    ASSERT_EQ(ORV_OK, ops.calculate_component_range(&h, 18, 3 * E + 10, 100, &res));
    for (int i = 0; i < 18; i++) {
        EXPECT_EQ(i < 9 ? 131072u : 262144u, starts[i]) << i;
        EXPECT_EQ(i < 9 ? 65536u : 0u, lengths[i]) << i;
    }
    ASSERT_EQ(ORV_OK, ops.calculate_component_range(&h, 18, 0, ~0ull, &res));
    EXPECT_EQ(~0ull, lengths[17]);
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, ops.calculate_component_range(&h, 18, 10, ~0ull - 5, &res));
    /* One group: the RAID 5 range of its rows. */
    const orv_agg_layout_hdr_t one = grp_raid5(5, 4096, 9, 2, 1);
    res.count = 5;
    ASSERT_EQ(ORV_OK, ops.calculate_component_range(&one, 5, 16384 + 10, 100, &res));
    EXPECT_EQ(4096u, starts[0]);
    EXPECT_EQ(4096u, lengths[4]);
}

} // namespace

namespace {

/* The bytes of a component's unit that hold data, from its length. */
TEST(RaidGrpRaid5, ExpectedLengthOfAUnit)
{
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
    const orv_sam_raid_layout_ops_and_params_t *saved = orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT];
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT] = &ops;
    orv_agg_layout_hdr_t h = eighteen(1);
    orv_sam_raid_op_t op{};
    op.layout_hdr = &h;
    struct {
        u64 stripe;
        orv_uint16_t c;
        u64 length;
        orv_uint32_t want;
    } cases[] = {
        {0, 18, 0, 65536},       /* nothing known: a unit */
        {0, 5, 1000, 1000},      /* a growing first group: what it has */
        {0, 5, 100000, 65536},
        {0, 18, 1000, 1000},     /* the component's first unit */
        {1, 18, 70000, 4464},    /* 4464 bytes into its second unit */
        {1, 18, 200000, 65536},  /* longer than the stripe needs */
        {1, 18, 1000, 65536},    /* shorter than the stripe before: logged */
    };
    orv_test_log_capture log;
    for (const auto &c : cases)
        EXPECT_EQ(c.want, orv_sam_raid_grp_raid5_get_expected_length(&op, c.stripe, c.c, 0, c.length))
            << c.stripe << " " << c.length;
    EXPECT_TRUE(log.syslog_has("comp_len 1000 prev_stripe 65536"));
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT] = saved;
}

} // namespace
