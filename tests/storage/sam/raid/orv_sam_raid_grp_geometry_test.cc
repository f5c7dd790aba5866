/* Grouped-layout geometry against a byte-by-byte placement model over
 * random grouped layouts, and the fixed cases of the layouts in use. */
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"

namespace orv_sam_raid_grp_geometry_test {

typedef orv_uint64_t u64;

/* The placement, byte by byte: where each data byte lands and which
 * components carry the parity of its row. Chunks visit the groups of their
 * row by the group policy (1 plain, 2 rotated, 3 hashed: by the row's mix,
 * pinned by its own test). */
struct model {
    u64 su, width, depth, N, F, n, policy = 1;
    u64 gw() const { return std::min(width, n); }
    u64 d() const { return gw() - F; }
    u64 groups() const { return n / gw(); }
    u64 rows_per_chunk() const { return groups() == 1 ? gw() : depth; }

    struct place {
        u64 comp, off;        /* the data byte */
        std::vector<u64> par; /* parity components of its row */
        u64 par_off;          /* the same byte's place in the parity units */
    };
    place at(u64 x) const
    {
        const u64 unit = x / su, row = unit / d(), i = unit % d();
        const u64 chunk = row / rows_per_chunk(), r = row % rows_per_chunk();
        const u64 super = chunk / groups();
        const u64 shift = policy == 1   ? 0
                          : policy == 2 ? super % groups()
                                        : orv_sam_raid_grp_row_hash(super) % groups();
        const u64 g = (chunk % groups() + shift) % groups();
        const u64 first_parity = ((r % gw()) + 1) * d() % gw();
        place p;
        p.comp = g * gw() + (first_parity + F + i) % gw();
        p.off = (super * rows_per_chunk() + r) * su + x % su;
        for (u64 j = 0; j < F; j++)
            p.par.push_back(g * gw() + (first_parity + j) % gw());
        p.par_off = p.off;
        return p;
    }
    /* Each component's length for an object of X bytes. */
    std::vector<u64> lengths(u64 X) const
    {
        std::vector<u64> len(n, 0);
        for (u64 x = 0; x < X; x++) {
            place p = at(x);
            len[p.comp] = std::max(len[p.comp], p.off + 1);
            for (u64 c : p.par)
                len[c] = std::max(len[c], p.par_off + 1);
        }
        return len;
    }
    /* Each component's touched hull [lo, hi] for [offset, offset + length). */
    void hull(u64 offset, u64 length, std::vector<u64> &lo, std::vector<u64> &hi) const
    {
        lo.assign(n, ~0ull);
        hi.assign(n, 0);
        auto touch = [&](u64 c, u64 off) {
            lo[c] = std::min(lo[c], off);
            hi[c] = std::max(hi[c], off);
        };
        for (u64 x = offset; x < offset + length; x++) {
            place p = at(x);
            touch(p.comp, p.off);
            for (u64 c : p.par)
                touch(c, p.par_off);
        }
    }
    u64 capacity() const { return n < N ? (n < width ? d() * su : groups() * depth * su * d()) : 0; }
};

model random_model(std::mt19937_64 &rng, bool growing)
{
    model m{};
    m.width = 2 + rng() % 5;
    m.F = 1 + rng() % std::min<u64>(2, m.width - 1);
    m.depth = 1 + rng() % 4;
    m.su = 1 + rng() % 6;
    const u64 layout_groups = 1 + rng() % 3;
    m.policy = 1 + rng() % 3;
    m.N = m.width * layout_groups;
    m.n = m.N;
    if (growing) {
        /* A first group that grows, or fewer groups than the layout has. */
        if (layout_groups == 1 || rng() % 2 == 0)
            m.n = m.F + 1 + rng() % (m.width - m.F);
        else
            m.n = m.width * (1 + rng() % (layout_groups - 1));
        if (m.n >= m.N)
            m.n = m.N;
    }
    return m;
}

std::string describe(const model &m)
{
    char buf[160];
    snprintf(buf, sizeof buf, "su %llu width %llu depth %llu N %llu F %llu n %llu policy %llu",
             (unsigned long long)m.su, (unsigned long long)m.width, (unsigned long long)m.depth,
             (unsigned long long)m.N, (unsigned long long)m.F, (unsigned long long)m.n,
             (unsigned long long)m.policy);
    return buf;
}

/* Component lengths and the aggregate length they imply, both ways. */
TEST(RaidGrpGeometry, LengthsAndAggregateLengthsMatchThePlacement)
{
    std::mt19937_64 rng(20261220);
    for (int round = 0; round < 400; round++) {
        const model m = random_model(rng, round % 4 == 3);
        const u64 most = m.n < m.N ? m.capacity() : m.su * m.d() * m.depth * m.groups() * 3;
        const u64 X = rng() % (most + 1);
        SCOPED_TRACE(describe(m) + " X " + std::to_string(X));
        const std::vector<u64> want = m.lengths(X);
        std::vector<u64> got(m.n, 7);
        orv_uint16_t last = 0, parity = 0;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_component_length(
                              X, (orv_uint32_t)m.su, (orv_uint16_t)m.depth, (orv_uint16_t)m.width,
                              (orv_uint16_t)m.n, (orv_uint16_t)m.N, (orv_uint16_t)m.n, (orv_uint8_t)m.F, got.data(),
                              &last, &parity, (orv_uint8_t)m.policy));
        EXPECT_EQ(want, got);
        if (X != 0) {
            EXPECT_EQ(m.at(X - 1).comp, last);
        }
        /* One component alone. */
        const orv_uint16_t target = (orv_uint16_t)(rng() % m.n);
        u64 one = 7;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_component_length(
                              X, (orv_uint32_t)m.su, (orv_uint16_t)m.depth, (orv_uint16_t)m.width,
                              (orv_uint16_t)m.n, (orv_uint16_t)m.N, target, (orv_uint8_t)m.F, &one, &last, &parity,
                              (orv_uint8_t)m.policy));
        EXPECT_EQ(want[target], one);
        /* The lengths give the object's length back, and expect themselves. */
        std::vector<orv_sam_raid_grp_comp_length_t> pairs(m.n);
        for (u64 i = 0; i < m.n; i++)
            pairs[i] = {want[i], 0};
        u64 agg = 1;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_aggregate_length(
                              (orv_uint32_t)m.su, (orv_uint16_t)m.depth, (orv_uint16_t)m.width, (orv_uint16_t)m.n,
                              (orv_uint16_t)m.N, (orv_uint8_t)m.F, pairs.data(), &agg, (orv_uint8_t)m.policy));
        EXPECT_EQ(X, agg);
        for (u64 i = 0; i < m.n; i++)
            EXPECT_EQ(want[i], pairs[i].expected) << "component " << i;
    }
}

/* One component's range is the hull of the bytes the range touches on it. */
TEST(RaidGrpGeometry, SingleComponentRangesMatchThePlacement)
{
    std::mt19937_64 rng(7);
    for (int round = 0; round < 300; round++) {
        const model m = random_model(rng, round % 3 == 2);
        const u64 most = m.n < m.N ? m.capacity() : m.su * m.d() * m.depth * m.groups() * 3;
        if (most == 0)
            continue;
        const u64 offset = rng() % most;
        const u64 length = 1 + rng() % (most - offset);
        SCOPED_TRACE(describe(m) + " range " + std::to_string(offset) + "+" + std::to_string(length));
        std::vector<u64> lo, hi;
        m.hull(offset, length, lo, hi);
        for (u64 c = 0; c < m.n; c++) {
            u64 off = 7, len = 7;
            ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_single_component_range(
                                  (orv_uint32_t)m.su, (orv_uint16_t)m.width, (orv_uint16_t)m.depth,
                                  (orv_uint16_t)m.N, (orv_uint8_t)m.F, (orv_uint16_t)m.n, (orv_uint16_t)c, offset,
                                  length, &off, &len, (orv_uint8_t)m.policy));
            if (lo[c] == ~0ull) {
                EXPECT_EQ(0u, len) << "component " << c;
                EXPECT_EQ(0u, off) << "component " << c;
            } else {
                EXPECT_EQ(lo[c], off) << "component " << c;
                EXPECT_EQ(hi[c] - lo[c] + 1, len) << "component " << c;
            }
        }
    }
}

/* The components a range needs: the first row's touched components, or
 * whole groups beyond it, and never fewer than exist. */
TEST(RaidGrpGeometry, ComponentsUsedCountsWhatTheRangeTouches)
{
    std::mt19937_64 rng(99);
    for (int round = 0; round < 300; round++) {
        model m = random_model(rng, false);
        const u64 existing = round % 2 == 0 ? m.N : 0;
        const u64 most = m.su * m.d() * m.depth * m.groups() * 2;
        const u64 offset = rng() % most, length = rng() % (most - offset);
        SCOPED_TRACE(describe(m) + " range " + std::to_string(offset) + "+" + std::to_string(length));
        const u64 last = length != 0 ? offset + length - 1 : offset;
        u64 needed;
        if (last < m.d() * m.su) {
            std::vector<bool> touched(m.n, false);
            for (u64 x = 0; x <= last; x++) {
                model::place p = m.at(x);
                touched[p.comp] = true;
                for (u64 c : p.par)
                    touched[c] = true;
            }
            needed = (u64)std::count(touched.begin(), touched.end(), true);
        } else {
            u64 top = 0;
            for (u64 x = 0; x <= last; x += m.su)
                top = std::max(top, m.at(x).comp / m.gw());
            needed = (top + 1) * m.gw();
        }
        needed = std::max(needed, existing);
        std::vector<orv_uint16_t> out(m.N, 77);
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_components_used(
                              (orv_uint32_t)m.su, (orv_uint16_t)m.depth, (orv_uint16_t)m.width, (orv_uint16_t)m.N,
                              (orv_uint8_t)m.F, offset, length, (orv_uint16_t)existing, out.data()));
        for (u64 i = 0; i < m.N; i++)
            EXPECT_EQ(i < needed ? i + 1 : 0, out[i]) << "slot " << i;
    }
}

orv_agg_layout_hdr_t grp_raid5(orv_uint16_t N, orv_uint32_t su, orv_uint16_t width, orv_uint16_t depth)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left = {N, su, width, depth, 0};
    return h;
}

/* Width 5, depth 4, 64 KiB units, two groups of five. */
TEST(RaidGrpGeometry, TwoGroupsOfFive)
{
    const orv_agg_layout_hdr_t h = grp_raid5(10, 65536, 5, 4);
    u64 len[10];
    orv_uint16_t last = 9, parity = 9;
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_component_length(&h, 10, 1, len, &last, &parity));
    const u64 one[10] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(one, one + 10, len));
    EXPECT_EQ(0, last);
    EXPECT_EQ(4, parity);
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_component_length(&h, 10, 1 << 20, len, &last, &parity));
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(i < 5 ? 262144u : 0u, len[i]) << i;
    u64 group = 9, in_group = 9;
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_v_to_rg_offset(&h, (1 << 20) + 5, &group, &in_group));
    EXPECT_EQ(1u, group);
    EXPECT_EQ(5u, in_group);
}

/* One group: parity moves every row, over positions 4, 3, 2. */
TEST(RaidGrpGeometry, OneGroupRotatesParityEveryRow)
{
    const orv_agg_layout_hdr_t h = grp_raid5(5, 65536, 5, 4);
    const orv_uint16_t want[3] = {4, 3, 2};
    for (u64 row = 0; row < 3; row++) {
        u64 len[5];
        orv_uint16_t last = 9, parity = 9;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_calculate_component_length(&h, 5, (row * 4 + 1) * 65536, len, &last,
                                                                             &parity));
        EXPECT_EQ(want[row], parity) << row;
    }
}

/* The refusals of the length and aggregate calculations. */
TEST(RaidGrpGeometry, MapsThatCannotBelongToTheLayoutAreRefused)
{
    u64 len[10];
    orv_uint16_t a, b;
    /* A growing first group holds one row. */
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP,
              orv_sam_raid_grp_calculate_component_length(4 * 65536 + 1, 65536, 4, 5, 3, 10, 3, 1, len, &a, &b));
    /* Seven of ten: not whole groups. */
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP,
              orv_sam_raid_grp_calculate_component_length(1, 65536, 4, 5, 7, 10, 7, 1, len, &a, &b));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_calculate_component_length(1, 0, 4, 5, 5, 10, 5, 1, len, &a, &b));
    /* Five of ten with data in the second group's chunk. */
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP,
              orv_sam_raid_grp_calculate_component_length(1 << 21, 65536, 4, 5, 5, 10, 5, 1, len, &a, &b));
    orv_sam_raid_grp_comp_length_t pairs[5] = {{65537, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    u64 agg;
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_raid_grp_calculate_aggregate_length(65536, 4, 5, 3, 5, 1, pairs, &agg));
    pairs[0].length = ~0ull;
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, orv_sam_raid_grp_calculate_aggregate_length(65536, 4, 5, 5, 5, 1, pairs, &agg));
}

/* A first group of three growing to the fourth data unit: the parity
 * component moves behind the two new data components. */
TEST(RaidGrpGeometry, AGrowingGroupRenumbersItsParityToTheEnd)
{
    orv_uint16_t out[5];
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_calculate_components_used(65536, 4, 5, 5, 1, 3 * 65536, 100, 3, out));
    const orv_uint16_t want[5] = {1, 2, 4, 5, 3};
    EXPECT_TRUE(std::equal(want, want + 5, out));
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, orv_sam_raid_grp_calculate_components_used(65536, 4, 5, 5, 1, 0, 1, 6, out));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_grp_calculate_components_used(65536, 4, 5, 5, 1, 0, 1, 3, nullptr));
}

/* What a range needs of components that do not exist yet. */
TEST(RaidGrpGeometry, RangesIntoUncreatedComponents)
{
    struct {
        orv_uint16_t op;
        u64 offset, length;
        orv_status_t want;
        u64 readable;
    } cases[] = {
        /* Three of five present: two data units of 64 KiB exist. */
        {ORV_SAM_OP_READ, 100, 1000, ORV_OK, 0},
        {ORV_SAM_OP_READ, 65536, 131072, ORV_E_SAM_COMP_NOT_CREATED, 65536},
        {ORV_SAM_OP_READ, 131072, 10, ORV_E_SAM_READ_UNCREATED, 0},
        {ORV_SAM_OP_WRITE, 131072 - 1, 2, ORV_E_SAM_COMP_NOT_CREATED, 0},
        {ORV_SAM_OP_VERIFY_PARITY, 0, 1 << 30, ORV_OK, 0},
        {ORV_SAM_OP_SET_LENGTH, 0, 1 << 30, ORV_OK, 0},
        {ORV_SAM_OP_READ, 1 << 30, 0, ORV_OK, 0},
        {ORV_SAM_OP_GETATTR, 0, 1, ORV_E_INVAL, 0},
    };
    for (const auto &c : cases) {
        u64 readable = 0;
        EXPECT_EQ(c.want, orv_sam_raid_grp_detect_not_created_comps(c.op, 65536, 4, 5, 10, 1, 3, c.offset, c.length,
                                                                    &readable))
            << c.op << " " << c.offset;
        EXPECT_EQ(c.readable, readable) << c.op << " " << c.offset;
    }
    /* One of two groups: a whole chunk of group 0 exists, 1 MiB. */
    u64 readable = 0;
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, orv_sam_raid_grp_detect_not_created_comps(
                                              ORV_SAM_OP_READ, 65536, 4, 5, 10, 1, 5, 1000, 1 << 20, &readable));
    EXPECT_EQ((1u << 20) - 1000, readable);
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP,
              orv_sam_raid_grp_detect_not_created_comps(ORV_SAM_OP_READ, 65536, 4, 5, 10, 1, 7, 0, 1, nullptr));
    EXPECT_EQ(ORV_OK, orv_sam_raid_grp_detect_not_created_comps(ORV_SAM_OP_WRITE, 65536, 4, 5, 10, 1, 10, 0,
                                                                1ull << 40, nullptr));
}

orv_agg_layout_hdr_t grp_raidn(orv_uint16_t N, orv_uint32_t su, orv_uint16_t width, orv_uint16_t depth,
                               orv_uint8_t F)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    h.hdr.grp_raidn_left = {N, su, width, depth, F, 1};
    return h;
}

/* Grouped RAID-N rows: 6 wide with 2 parity, rows of 4 data units. */
TEST(RaidGrpGeometry, RaidNStripeBoundariesAndCounts)
{
    const orv_agg_layout_hdr_t h = grp_raidn(12, 4096, 6, 2, 2);
    const u64 row = 4 * 4096;
    struct {
        u64 offset, length, start, out;
    } cases[] = {
        {0, 0, 0, row},              /* a zero length is one row */
        {0, row, 0, row},            /* ending on a boundary adds nothing */
        {100, row, 0, 2 * row},      /* straddling two rows */
        {row + 5, 10, row, row},     /* inside the second row */
        {3 * row, ~0ull, 3 * row, ~0ull},
    };
    for (const auto &c : cases) {
        u64 start = 1, out = 1;
        ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_stripe_boundaries(&h, 12, c.offset, c.length, 0, &start,
                                                                             &out));
        EXPECT_EQ(c.start, start) << c.offset;
        EXPECT_EQ(c.out, out) << c.offset;
    }
    u64 start, out, count = 9;
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX,
              orv_sam_raid_grp_raidn_calculate_stripe_boundaries(&h, 12, ~0ull - 10, 100, 0, &start, &out));
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP,
              orv_sam_raid_grp_raidn_calculate_stripe_boundaries(&h, 2, 0, 1, 0, &start, &out));
    /* Four of twelve present: the one row of a growing group. */
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED,
              orv_sam_raid_grp_raidn_calculate_stripe_boundaries(&h, 4, 0, 2 * 4096 + 1, 1, &start, &out));
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_number_of_stripes(&h, 12, 100, 3 * row, &count));
    EXPECT_EQ(4u, count);
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raidn_calculate_number_of_stripes(&h, 12, 100, 0, &count));
    EXPECT_EQ(0u, count);

    orv_sam_raid_layout_ops_and_params_t ops;
    orv_sam_raid_grp_raidn_init_ops_and_params(&ops);
    EXPECT_EQ(ORV_AGG_TYPE_GRP_RAIDN_LEFT, ops.type);
    EXPECT_EQ(1u, ops.needs_stripe_lock);
    u64 len[12];
    orv_uint16_t a, b;
    ASSERT_EQ(ORV_OK, ops.calculate_component_length(&h, 12, row + 1, len, &a, &b));
    /* Row 1 of the chunk: parity at ((1 + 1) * 4) mod 6 = 2 and 3, the
     * first data unit at 4. */
    EXPECT_EQ(4, a);
    EXPECT_EQ(2, b);
    EXPECT_EQ(4097u, len[4]);
}

} // namespace orv_sam_raid_grp_geometry_test
