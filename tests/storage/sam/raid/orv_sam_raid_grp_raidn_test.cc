/* Grouped RAID-N geometry (the layout of 20 components in groups of 10
 * with two coding units, and the edges of its queries) and reconstruction
 * against stripes encoded by the Reed-Solomon code itself. */
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/orv_reed_sol.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_recon.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace orv_sam_raid_grp_raidn_test {

typedef orv_uint64_t u64;
constexpr u64 KiB = 1024;

// Fields are filled by position, so the order here must follow the header struct: component count,
// stripe unit, group width, group depth, coding units, encoding. The default encoding, 1, is the
// one validation accepts below; the tests pass 2 to get a refusal.
orv_agg_layout_hdr_t raidn(orv_uint16_t n, orv_uint32_t u, orv_uint16_t w, orv_uint16_t d, orv_uint8_t F,
                           orv_uint8_t encoding = 1)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    h.hdr.grp_raidn_left = {n, u, w, d, F, encoding};
    return h;
}

/* The layout the examples use: G = 2, D = 8, S = 512 KiB, E = 2 MiB. */
const orv_agg_layout_hdr_t kWide = raidn(20, 64 * KiB, 10, 4, 2);
constexpr u64 kS = 8 * 64 * KiB;

TEST(GrpRaidnGeometry, OffsetsLandWhereTheRotationPutsThem)
{
    /* 5 MiB + 300 KiB: stripe 10, group 0, row 1, local stripe 2, data unit
     * 4 on component 0; 4 MiB: stripe 8, row 1, local stripe 0. */
    struct {
        // First row traced: 5550080 / 512 KiB gives stripe 10 with 307200 bytes left over, which
        // is data unit 4 plus 45056. A row takes 2 groups * 4 stripes = 8 stripes, so stripe 10 is
        // local stripe 2 of group 0 in row 1. Its data starts at component 2 * 8 % 10 = 6, putting
        // unit 4 on component 0 and the coding units on 4 and 5. The component offset is (4 + 2) *
        // 65536 + 45056 = 438272.
        u64 offset, stripe, comp, comp_offset, p0, p1;
    } rows[] = {{5550080, 10, 0, 438272, 4, 5}, {4194304, 8, 0, 262144, 8, 9}};
    for (const auto &r : rows) {
        EXPECT_EQ(r.stripe, orv_sam_raid_grp_raidn_get_stripe_index(&kWide, r.offset));
        const orv_agg_grp_raidn_left_header_t &h = kWide.hdr.grp_raidn_left;
        // All 20 components are asked about the same single byte. Only the data component and the
        // two coding components of its stripe may report a length, and all three report the same
        // offset, since the units of a stripe sit at equal offsets in their components.
        for (orv_uint16_t c = 0; c < 20; c++) {
            u64 off = 0, len = 0;
            ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_single_component_range(h.stripe_unit, h.rg_width, h.rg_depth,
                                                                                h.num_comps, h.max_faults, 20, c,
                                                                                r.offset, 1, &off, &len));
            const bool touched = c == r.comp || c == r.p0 || c == r.p1;
            EXPECT_EQ(touched ? 1u : 0u, len) << "offset " << r.offset << " component " << c;
            if (touched) {
                EXPECT_EQ(r.comp_offset, off) << "offset " << r.offset << " component " << c;
            }
        }
    }
}

TEST(GrpRaidnGeometry, SizeHintEndsOnTheLastStripeBoundaryCrossed)
{
    // The hint is the length up to the last multiple of the stripe size that the range reaches, or
    // the full length if it reaches none. From offset 3 with length 2S the end is 2S + 3, the last
    // boundary is 2S, and the hint is 2S - 3. In the sixth row offset plus length wraps past 64
    // bits, and the length comes back unchanged.
    struct {
        u64 offset, length, hint;
    } rows[] = {{0, kS + 10, kS}, {0, kS, kS}, {0, 10, 10}, {kS - 5, 10, 5}, {3, 2 * kS, 2 * kS - 3},
                {~0ull - 4, 8, 8}, {0, 0, 0}};
    for (const auto &r : rows) {
        // Preset to a value no row expects, so a call that returns ORV_OK without writing the hint
        // is noticed.
        u64 hint = 99;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_io_size_hint(&kWide, r.offset, r.length, &hint));
        EXPECT_EQ(r.hint, hint) << r.offset << "+" << r.length;
    }
    // Two components with two coding units leave no data unit, so the stripe size would be zero;
    // the call must report a bad map before dividing by it.
    const orv_agg_layout_hdr_t no_data = raidn(2, 64 * KiB, 10, 4, 2);
    u64 hint;
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_raid_grp_raidn_calculate_io_size_hint(&no_data, 0, 10, &hint));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raidn_calculate_io_size_hint(&kWide, 0, 10, nullptr));
}

TEST(GrpRaidnGeometry, ValidationTakesReedSolomonWithOneOrTwoCodingUnits)
{
    // The group width that counts is the smaller of n and w. With n 3, w 10 and F 2 the group is 3
    // wide and keeps one data unit, which is valid; with n 2 nothing is left for data, and the
    // fault level is refused although F is well below w.
    struct {
        orv_uint16_t n, w;
        orv_uint8_t F, encoding;
        orv_status_t st;
    } rows[] = {
        {20, 10, 2, 1, ORV_OK},
        {20, 10, 1, 1, ORV_OK},
        {3, 10, 2, 1, ORV_OK},
        {20, 10, 2, 2, ORV_E_SAM_BAD_ENCODING},
        {20, 10, 10, 1, ORV_E_SAM_BAD_FAULT_LEVEL}, /* F = w */
        {20, 2, 3, 1, ORV_E_SAM_BAD_FAULT_LEVEL},   /* F > w */
        {2, 10, 2, 1, ORV_E_SAM_BAD_FAULT_LEVEL},   /* F = n */
        {20, 10, 0, 1, ORV_E_SAM_BAD_FAULT_LEVEL},  /* no coding unit */
        {20, 10, 3, 1, ORV_E_SAM_BAD_FAULT_LEVEL},  /* more than the code takes */
    };
    for (const auto &r : rows) {
        const orv_agg_layout_hdr_t h = raidn(r.n, 64 * KiB, r.w, 4, r.F, r.encoding);
        EXPECT_EQ(r.st, orv_sam_raid_grp_raidn_validate(&h))
            << "n " << r.n << " w " << r.w << " F " << (int)r.F << " encoding " << (int)r.encoding;
    }
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raidn_validate(nullptr));
}

TEST(GrpRaidnGeometry, StripeDataWidthNeedsADataUnit)
{
    u64 width = 0;
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_get_stripe_data_width(&kWide, &width));
    EXPECT_EQ(kS, width);
    // The width is clipped to the 4 components that exist: 4 - 2 coding units leaves 2 data units,
    // so 128 KiB rather than the 512 KiB that the nominal width of 10 would give.
    const orv_agg_layout_hdr_t narrow = raidn(4, 64 * KiB, 10, 4, 2); /* one group of 4 */
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_get_stripe_data_width(&narrow, &width));
    EXPECT_EQ(2 * 64 * KiB, width);
    const orv_agg_layout_hdr_t none = raidn(2, 64 * KiB, 10, 4, 2);
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_raid_grp_raidn_get_stripe_data_width(&none, &width));
}

TEST(GrpRaidnGeometry, ExpectedLengthOfAUnit)
{
    const u64 u = 64 * KiB;
    const orv_agg_layout_hdr_t one = raidn(10, 64 * KiB, 10, 4, 2);
    const orv_agg_layout_hdr_t small = raidn(5, 64 * KiB, 10, 4, 2);
    // Here c is the component count and comp the index of the component asked about. A short
    // length is expected only when the component ends strictly inside its unit of the given
    // stripe. For component 12 at u + 9 bytes, the end lies in local stripe 1 of group 1, which is
    // global stripe 4 + 1 = 5, so 9 bytes are expected there.
    struct {
        const orv_agg_layout_hdr_t *hdr;
        u64 stripe;
        orv_uint16_t c, comp;
        u64 comp_length, expected;
    } rows[] = {
        {&kWide, 3, 20, 0, 0, u},          /* empty component: a whole unit */
        {&small, 0, 5, 1, 100, 100},       /* a group narrower than its width */
        {&small, 0, 5, 1, 3 * u, u},
        {&one, 1, 10, 2, 2 * u, u},        /* one group: reaches past the stripe */
        {&one, 2, 10, 2, 2 * u + 7, 7},    /* ... ends in it */
        /* 20 components: component 0 at 5 units ends in row 1, local
         * stripe 0 of group 0, global stripe 8; a multiple of the unit
         * there still expects the whole unit. */
        {&kWide, 8, 20, 0, 5 * u, u},
        {&kWide, 7, 20, 0, 5 * u, u},
        {&kWide, 8, 20, 0, 4 * u + 300, 300},
        /* component 12 (group 1) at 2 units: chunk 1, local stripe 1 */
        {&kWide, 5, 20, 12, 2 * u, u},
        {&kWide, 5, 20, 12, u + 9, 9},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.expected, orv_sam_raid_grp_raidn_get_expected_length(r.hdr, r.stripe, r.c, r.comp, r.comp_length))
            << "stripe " << r.stripe << " component " << r.comp << " length " << r.comp_length;
}

TEST(GrpRaidnGeometry, PrefetchRunsToTheRowEndSkippingRebuiltUnits)
{
    const u64 u = 64 * KiB, row = 4 * u;
    orv_sam_raid_stripe_unit_t data[3]{}, code{};
    // The unit covers 5u to 6u, and with a depth of 4 units row 1 ends at 8u, which leaves 2u to
    // read ahead.
    data[0].comp_offset = row + u; /* ends 2 units into row 1 */
    data[0].comp_length = (orv_uint32_t)u;
    data[1].comp_offset = 3 * u; /* ends on the row's end */
    data[1].comp_length = (orv_uint32_t)u;
    data[2].comp_offset = u;
    data[2].comp_length = (orv_uint32_t)u;
    // This unit ends at 2u, halfway through row 0, so without the flag it would get a prefetch of
    // 2u. The zero expected below therefore comes from the flag alone.
    data[2].flags = ORV_SAM_RAID_UNIT_REBUILT;
    data[0].next = &data[1];
    data[1].next = &data[2];
    code.comp_offset = 100; /* no bytes */
    orv_sam_raid_stripe_t s{};
    s.stripe_units = data;
    s.parity_units = &code;
    orv_sam_raid_grp_raidn_calculate_prefetch(4, (orv_uint32_t)u, &s);
    EXPECT_EQ(1u, data[0].prefetch);
    // The extra is counted from the end of the unit, not from its start. A unit that already ends
    // on the row's end is still marked for prefetch, but with an extra of zero.
    EXPECT_EQ(2 * u, data[0].prefetch_extra);
    EXPECT_EQ(1u, data[1].prefetch);
    EXPECT_EQ(0u, data[1].prefetch_extra);
    EXPECT_EQ(0u, data[2].prefetch) << "a rebuilt unit is not read";
    EXPECT_EQ(0u, code.prefetch) << "a unit without bytes is not read";
}

TEST(GrpRaidnGeometry, ComponentRangeOfAPartialObject)
{
    /* 6 of 20 components exist: a growing first group holds one stripe of
     * 4 data units. */
    const u64 u = 64 * KiB;
    // The arrays have room for all 20 components, though the first calls concern only the 6 that
    // exist. With 6 components the group has 6 - 2 = 4 data units, so the object holds 4u bytes in
    // one stripe.
    u64 starts[20], lengths[20];
    orv_sam_calculate_component_range_res_t res{20, starts, lengths};
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_component_range(&kWide, 6, 0, 10, &res));
    for (int c = 0; c < 6; c++) {
        EXPECT_EQ(0u, starts[c]) << c;
        EXPECT_EQ(u, lengths[c]) << c; /* widened to the stripe */
    }
    /* Past the last created byte: nothing. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_component_range(&kWide, 6, 4 * u, 10, &res));
    for (int c = 0; c < 6; c++)
        EXPECT_EQ(0u, starts[c] + lengths[c]) << c;
    /* A range that reaches beyond is cut, not refused. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_component_range(&kWide, 6, 0, 9 * u, &res));
    // Bytes 0 to 9u are asked for but only 4u exist, so even the last component, which holds
    // coding, gets just its one unit.
    EXPECT_EQ(u, lengths[5]);
    /* To the end of the whole object. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_component_range(&kWide, 20, kS, ~0ull, &res));
    // An all-ones length means up to the end and is passed on as such to every component. The
    // range starts at stripe 1, local stripe 1 of group 0, so that group starts at u; group 1's
    // first stripe is 4, wholly inside the range, so its components start at 0.
    for (int c = 0; c < 20; c++) {
        EXPECT_EQ(~0ull, lengths[c]) << c;
        EXPECT_EQ(c < 10 ? u : 0u, starts[c]) << c; /* stripe 1 is group 0's */
    }
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, orv_sam_raid_grp_raidn_calculate_component_range(&kWide, 20, 1ull << 63, 1, &res));
    // The count tells how many entries the result arrays can take; 5 is too few for 20 components
    // and must be refused rather than overrun.
    res.count = 5;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raidn_calculate_component_range(&kWide, 20, 0, 1, &res));
}

TEST(GrpRaidnGeometry, OneReplicatedGroupWritesThroughTheMirroredWrite)
{
    // The component entries stay zeroed: in these cases the answer depends on the component count
    // and the layout header.
    orv_agg_comp_obj_t comps[3] = {};
    orv_sam_map_ccaps_t map{};
    map.full_map.components = {3, comps};
    map.full_map.layout_hdr = raidn(3, 64 * KiB, 3, 4, 2);
    // A width of 3 with two coding units leaves a single data unit, the replicated case, in which
    // a mirrored write can stand in for encoding.
    EXPECT_EQ(1u, orv_sam_raid_grp_raidn_optimized_write(nullptr, &map));
    map.full_map.layout_hdr = raidn(6, 64 * KiB, 3, 4, 2);
    map.full_map.components.size = 6;
    EXPECT_EQ(0u, orv_sam_raid_grp_raidn_optimized_write(nullptr, &map)) << "two groups";
    map.full_map.layout_hdr = raidn(3, 64 * KiB, 3, 4, 2, 2);
    map.full_map.components.size = 3;
    EXPECT_EQ(0u, orv_sam_raid_grp_raidn_optimized_write(nullptr, &map)) << "another encoding";
}

/* ---- reconstruction ---- */

/* One group of W components, R units each, encoded stripe by stripe with
 * the layout's rotation (local stripe a mod d when the layout has several
 * groups). */
struct group_fixture {
    // The constructor's initializers run in the order these members are declared: D is computed
    // from W, and comps is sized by W, so W must stay ahead of both.
    orv_agg_layout_hdr_t hdr;
    orv_uint16_t W, F, D;
    u64 u, R;
    std::vector<std::vector<orv_byte_t>> comps;

    group_fixture(orv_uint16_t n, orv_uint16_t w, orv_uint8_t f, orv_uint16_t d, u64 unit, u64 rows, unsigned seed)
        : hdr(raidn(n, (orv_uint32_t)unit, w, d, f)), W(n < w ? n : w), F(f), D((orv_uint16_t)(W - f)), u(unit),
          R(rows), comps(W, std::vector<orv_byte_t>(unit * rows))
    {
        // A fixed seed gives the same bytes on every run. The coding units get random bytes as
        // well, which the encoding loop then overwrites.
        std::mt19937 rng(seed);
        for (auto &c : comps)
            for (auto &b : c)
                b = (orv_byte_t)rng();
        for (u64 a = 0; a < R; a++) {
            // With several groups the rotation restarts at each row. For W 10, D 8 and d 4, the
            // first data component runs 0, 8, 6, 4, then 0 again; stripe 5 thus has its data from
            // component 8 on and its coding on 6 and 7. With a single group the depth plays no
            // part and the rotation runs on over all stripes. This must match the layout's own
            // rule, or reconstruction would read units in the wrong roles.
            const u64 t = w < n ? a % d : a, first = t * D % W;
            std::vector<orv_byte_t *> data(D), code(F);
            for (orv_uint16_t j = 0; j < D; j++)
                data[j] = &comps[(first + j) % W][a * u];
            for (orv_uint16_t k = 0; k < F; k++)
                code[k] = &comps[(first + D + k) % W][a * u];
            // An EXPECT, because gtest's fatal assertions return from the enclosing function and
            // cannot be used in a constructor.
            EXPECT_EQ(ORV_OK, orv_reed_sol_full_encode(D, F, data.data(), code.data(), u, ORV_TRUE, nullptr));
        }
    }
};

/* Lists over [off, off + len) of each component's copy, cut every `cut`
 * bytes. */
struct lists_over {
    // The entries point into the caller's buffers, and the heads point into these vectors. Both
    // must outlive the reconstruction call, and the buffers must not be resized in between.
    std::vector<std::vector<orv_sg_entry_t>> entries;
    std::vector<orv_sg_entry_t *> heads;
    lists_over(std::vector<std::vector<orv_byte_t>> &bufs, u64 off, u64 len, u64 cut,
               const std::vector<orv_uint16_t> &absent = {})
        : entries(bufs.size()), heads(bufs.size(), nullptr)
    {
        for (size_t c = 0; c < bufs.size(); c++) {
            bool skip = false;
            for (orv_uint16_t a : absent)
                skip = skip || a == c;
            if (skip)
                continue;
            // The last entry takes what is left: 2637 bytes cut every 100 make 26 full entries and
            // one of 37.
            for (u64 x = 0; x < len; x += cut)
                entries[c].push_back({&bufs[c][off + x], (size_t)std::min(cut, len - x), nullptr});
            // Linked only after every entry is in place, since push_back may move the earlier ones
            // and leave their links dangling.
            for (size_t i = 0; i + 1 < entries[c].size(); i++)
                entries[c][i].next = &entries[c][i + 1];
            // An absent component keeps a null head, which is how reconstruction is told that it
            // has no list.
            heads[c] = entries[c].empty() ? nullptr : &entries[c][0];
        }
    }
};

class GrpRaidnRecon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is global, so an earlier test in the same process may already have done this.
        // It has to happen before a test body builds a group_fixture, whose constructor encodes; a
        // fatal failure here keeps the body from running.
        if (!orv_reed_sol_initted) {
            ASSERT_EQ(ORV_OK, orv_reed_sol_init());
        }
    }
};

TEST_F(GrpRaidnRecon, RebuildsErasedUnitsOverRangesOfStripes)
{
    // Offsets and lengths count bytes within each component, not within the object. The second row
    // covers bytes 300 to 2937: it starts inside stripe 0, ends inside stripe 5 and passes the
    // rotation restart at stripe 4 (byte 2048).
    struct {
        orv_uint16_t n, w;
        orv_uint8_t F;
        orv_uint16_t d;
        std::vector<orv_uint16_t> erased;
        u64 off, len, cut;
    } rows[] = {
        {20, 10, 2, 4, {3, 7}, 0, 8 * 512, 512},       /* two groups: rotation restarts every 4 units */
        {20, 10, 2, 4, {0}, 300, 5 * 512 + 77, 100},    /* ragged ends, lists cut small */
        {6, 10, 2, 4, {1, 4}, 512, 6 * 512, 512 * 6},   /* one group of 6 */
        {5, 5, 1, 2, {2}, 700, 3 * 512, 64},            /* one coding unit */
        {3, 3, 2, 4, {0, 2}, 0, 4 * 512, 512},          /* a replicated group */
        {20, 10, 2, 4, {5, 5}, 0, 2 * 512, 512},        /* the same component twice */
    };
    for (const auto &r : rows) {
        group_fixture g(r.n, r.w, r.F, r.d, 512, 8, 7);
        std::vector<std::vector<orv_byte_t>> work = g.comps;
        for (orv_uint16_t e : r.erased)
            std::fill(work[e].begin(), work[e].end(), 0xEE);
        // The erased components get lists too, because their lists are where the rebuilt bytes are
        // written.
        lists_over lists(work, r.off, r.len, r.cut);
        // Only one group's W lists are passed, even where the header describes 20 components; the
        // erased indexes count within that group.
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_recon(&g.hdr, r.erased.data(), (orv_uint16_t)r.erased.size(),
                                                       lists.heads.data(), g.W, r.off, r.len))
            << "n " << r.n << " F " << (int)r.F;
        for (orv_uint16_t c = 0; c < g.W; c++)
            for (u64 x = 0; x < g.u * g.R; x++) {
                const bool in_range = x >= r.off && x < r.off + r.len;
                bool lost = false;
                for (orv_uint16_t e : r.erased)
                    lost = lost || e == c;
                // Lost bytes outside the range must still hold the 0xEE filler, which shows that
                // partial units are not written beyond their ends. Everything else must equal the
                // encoded original, surviving components included.
                const orv_byte_t want = lost && !in_range ? 0xEE : g.comps[c][x];
                ASSERT_EQ(want, work[c][x]) << "n " << r.n << " component " << c << " byte " << x;
            }
    }
}

TEST_F(GrpRaidnRecon, AbsentDataReadsAsZerosAndAbsentCodingIsNotRebuilt)
{
    /* One group of 4 with F 2, one stripe: data on 0 and 1, coding on 2
     * and 3. With component 1 absent (zeros) the code covers data 0 alone. */
    group_fixture g(4, 4, 2, 4, 256, 1, 3);
    // The fixture encoded random bytes for component 1, so its coding units no longer fit once
    // that component is zeroed; the stripe has to be encoded again.
    std::fill(g.comps[1].begin(), g.comps[1].end(), 0);
    orv_byte_t *data[2] = {g.comps[0].data(), g.comps[1].data()};
    orv_byte_t *code[2] = {g.comps[2].data(), g.comps[3].data()};
    ASSERT_EQ(ORV_OK, orv_reed_sol_full_encode(2, 2, data, code, 256, ORV_TRUE, nullptr));
    std::vector<std::vector<orv_byte_t>> work = g.comps;
    std::fill(work[0].begin(), work[0].end(), 0xEE);
    const orv_uint16_t erased[1] = {0};
    // Two data units need two known units: P on component 2 is one, and the absent data unit,
    // taken as zeros, is the other.
    lists_over lists(work, 0, 256, 256, {1, 3}); /* no data 1, no Q */
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_recon(&g.hdr, erased, 1, lists.heads.data(), 4, 0, 256));
    EXPECT_EQ(g.comps[0], work[0]) << "rebuilt from P with data 1 as zeros";
}

TEST_F(GrpRaidnRecon, RefusedCallsTouchNothing)
{
    group_fixture g(20, 10, 2, 4, 512, 4, 11);
    // In the last row the coding units lie on 8 and 9, 6 and 7, 4 and 5, then 2 and 3. Component 3
    // is therefore plain absent data in the first three stripes, and only in the fourth does its
    // absence leave one coding unit for two erased ones. The refusal has to come before the first
    // three stripes are rebuilt, so the whole range must be checked ahead of any write.
    struct {
        const char *what;
        std::vector<orv_uint16_t> erased;
        u64 cut_of_one; /* component 9 cut differently when non-zero */
        std::vector<orv_uint16_t> absent;
        u64 len;
    } rows[] = {
        {"three erased with two coding units", {1, 4, 8}, 0, {}, 4 * 512},
        {"an erased component outside the group", {10}, 0, {}, 512},
        {"an erased component without a list", {2}, 0, {2}, 512},
        {"lists cut differently", {2}, 100, {}, 2 * 512},
        {"two erased and a coding unit absent in the last stripe", {0, 1}, 0, {3}, 4 * 512},
    };
    for (const auto &r : rows) {
        std::vector<std::vector<orv_byte_t>> work = g.comps;
        for (orv_uint16_t e : r.erased)
            if (e < 10)
                std::fill(work[e].begin(), work[e].end(), 0xEE);
        const std::vector<std::vector<orv_byte_t>> before = work;
        lists_over lists(work, 0, r.len, 512, r.absent);
        // Built over the same buffers so that component 9's list differs only in its cuts. It must
        // stay alive through the call, since lists.heads[9] may point into it.
        lists_over odd(work, 0, r.len, r.cut_of_one == 0 ? 512 : r.cut_of_one);
        if (r.cut_of_one != 0)
            lists.heads[9] = odd.heads[9];
        EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raidn_recon(&g.hdr, r.erased.data(), (orv_uint16_t)r.erased.size(),
                                                            lists.heads.data(), 10, 0, r.len))
            << r.what;
        EXPECT_EQ(before, work) << r.what;
    }
    /* A list that ends before the range does. */
    std::vector<std::vector<orv_byte_t>> work = g.comps;
    // The lists cover 512 bytes while the call asks for 1024. The first stripe could be rebuilt on
    // its own, but the call must fail as a whole.
    lists_over lists(work, 0, 512, 512);
    const orv_uint16_t erased[1] = {3};
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_raidn_recon(&g.hdr, erased, 1, lists.heads.data(), 10, 0, 1024));
    EXPECT_EQ(g.comps, work);
    /* Nothing to do. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_grp_raidn_recon(&g.hdr, erased, 1, lists.heads.data(), 10, 0, 0));
}

TEST_F(GrpRaidnRecon, TheLayoutRecordReachesIt)
{
    // Three data units and one coding unit over two stripes. Component 2 is data in stripe 0,
    // where coding is on 3; stripe 1 starts at component 3, which puts coding on (3 + 3) % 4 = 2.
    // One call thus rebuilds a data unit and a coding unit.
    group_fixture g(4, 4, 1, 4, 128, 2, 5);
    std::vector<std::vector<orv_byte_t>> work = g.comps;
    std::fill(work[2].begin(), work[2].end(), 0);
    lists_over lists(work, 0, 256, 128);
    const orv_uint16_t erased[1] = {2};
    // The ops table's entry takes the header and one pointer, so the remaining arguments of the
    // direct call travel in this record, in the same order.
    orv_sam_raid_grp_raidn_recon_args_t args{erased, 1, lists.heads.data(), 4, 0, 256};
    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raidn_init_ops_and_params(&ops);
    ASSERT_NE(nullptr, ops.recon);
    ASSERT_EQ(ORV_OK, ops.recon(&g.hdr, &args));
    EXPECT_EQ(g.comps[2], work[2]);
}

} // namespace orv_sam_raid_grp_raidn_test
