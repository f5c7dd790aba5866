/*
 * The loopback manager's parity of a cut stripe: components written
 * whole and consistent, cut to the lengths the layout gives a shorter
 * file (at a stripe's end, inside one, inside stripe 0), then their
 * coding units computed again: every loss the layout tolerates rebuilds
 * each component exactly as cut (zeros past its end). Only the last
 * stripe's coding units change (past a cut row's longest data unit, to
 * zero); a layout without them changes nothing; a missing component is
 * refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/realm/fixture/orv_sim_realm_rebuild.h"
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"
#include "storage/sam/raid/orv_sam_raid_raid5.h"

namespace orv_sim_realm_cut_parity_test {

typedef std::vector<std::vector<uint8_t>> comps_t;

constexpr orv_uint32_t kUnit = 8;

orv_agg_layout_hdr_t raid5(orv_uint16_t n)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID5_LEFT;
    h.hdr.raid5_left = {n, kUnit, 0, 0};
    return h;
}

/* Groups of w components (contiguous), two stripes a chunk. */
orv_agg_layout_hdr_t grp_raid5(orv_uint16_t n, orv_uint16_t w)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left = {n, kUnit, w, 2, 1};
    return h;
}

orv_agg_layout_hdr_t raidn(orv_uint16_t n, orv_uint8_t faults)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    h.hdr.grp_raidn_left = {n, kUnit, n, 2, faults, 1};
    return h;
}

/* Every component's length for an object of `length` bytes, as the
 * layouts give them. */
orv_status_t component_lengths(const orv_agg_layout_hdr_t &h, size_t n, uint64_t length, orv_uint64_t *lengths)
{
    orv_uint16_t a = 0, b = 0;
    const orv_uint16_t c = (orv_uint16_t)n;
    switch (h.type) {
    case ORV_AGG_TYPE_RAID5_LEFT:
        return orv_sam_raid_raid5_calculate_component_length(&h, c, length, lengths, &a, &b);
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        return orv_sam_raid_grp_raid5_calculate_component_length(&h, c, length, lengths, &a, &b);
    default:
        return orv_sam_raid_grp_raidn_calculate_component_length(&h, c, length, lengths, &a, &b);
    }
}

/* rows whole rows of every component, consistent: the first n - faults
 * components random, the others rebuilt from them (row by row they are
 * faults erasures wherever the coding units lie); groups of w XOR to
 * zero (w < n: grouped RAID 5). */
comps_t consistent(const orv_agg_layout_hdr_t &h, size_t n, size_t faults, size_t rows, size_t w)
{
    comps_t c(n, std::vector<uint8_t>(rows * kUnit));
    std::vector<bool> missing(n, false);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        missing[i] = w < n ? i % w == w - 1 : i >= n - faults;
        for (auto &b : c[i])
            b = missing[i] ? 0 : (uint8_t)((x = x * 1103515245u + 12345u) >> 16 | 1);
    }
    if (w == n) {
        EXPECT_TRUE(orv_sim_realm_rebuild(h, c, missing));
        return c;
    }
    for (size_t i = 0; i < n; i++)
        for (size_t b = 0; missing[i] && b < c[i].size(); b++)
            for (size_t k = i + 1 - w; k < i; k++)
                c[i][b] ^= c[k][b];
    return c;
}

/* Each group of w components XORs to zero at every offset (zeros past a
 * component's end). */
void groups_xor_to_zero(const comps_t &cut, size_t w)
{
    for (size_t g = 0; g < cut.size(); g += w) {
        std::vector<uint8_t> x;
        for (size_t c = g; c < g + w; c++) {
            x.resize(std::max(x.size(), cut[c].size()), 0);
            for (size_t b = 0; b < cut[c].size(); b++)
                x[b] ^= cut[c][b];
        }
        EXPECT_EQ(std::vector<uint8_t>(x.size(), 0), x) << "group from component " << g;
    }
}

/* Every set of up to faults components erased rebuilds each as cut. */
void every_loss_rebuilds(const orv_agg_layout_hdr_t &h, const comps_t &cut, size_t faults)
{
    const size_t n = cut.size();
    for (size_t a = 0; a < n; a++)
        for (size_t b = faults > 1 ? a : n; b <= n; b++) {
            std::vector<bool> missing(n, false);
            missing[a] = true;
            if (b < n)
                missing[b] = true;
            comps_t got = cut;
            for (size_t i = 0; i < n; i++)
                if (missing[i])
                    got[i].assign(1, 0x77); /* nothing of it left */
            ASSERT_TRUE(orv_sim_realm_rebuild(h, got, missing)) << a << " " << b;
            for (size_t i = 0; i < n; i++) {
                if (!missing[i])
                    continue;
                std::vector<uint8_t> want = cut[i];
                want.resize(std::max(want.size(), got[i].size()), 0);
                got[i].resize(want.size(), 0);
                EXPECT_EQ(want, got[i]) << "component " << i << " rebuilt with " << a << " and " << b << " lost";
            }
        }
}

TEST(RealmCutParity, EveryToleratedLossRebuildsTheComponentsAsCut)
{
    const struct {
        const char *name;
        orv_agg_layout_hdr_t hdr;
        size_t n, faults, w;
    } layouts[] = {
        {"raid5 of 4", raid5(4), 4, 1, 4},
        {"raid5 of 6", raid5(6), 6, 1, 6},
        {"grp-raid5, two groups of 3", grp_raid5(6, 3), 6, 1, 3},
        {"grp-raid5, three groups of 4", grp_raid5(12, 4), 12, 1, 4},
        {"grp-raidn of 6, two coding units", raidn(6, 2), 6, 2, 6},
        {"grp-raidn of 5, one coding unit", raidn(5, 1), 5, 1, 5},
    };
    constexpr size_t rows = 6;
    for (const auto &l : layouts) {
        const size_t width = (l.w - l.faults) * kUnit;
        for (const uint64_t length : {(uint64_t)(2 * width), (uint64_t)(2 * width + kUnit + 3), (uint64_t)(width - 1),
                                      (uint64_t)3, (uint64_t)(4 * width + 1)}) {
            SCOPED_TRACE(std::string(l.name) + ", cut to " + std::to_string(length));
            const comps_t whole = consistent(l.hdr, l.n, l.faults, rows, l.w);
            std::vector<orv_uint64_t> lengths(l.n);
            ASSERT_EQ(ORV_OK, component_lengths(l.hdr, l.n, length, lengths.data()));
            comps_t cut = whole;
            for (size_t i = 0; i < l.n; i++)
                cut[i].resize(std::min<size_t>(cut[i].size(), lengths[i]));
            comps_t fixed = cut;
            std::vector<size_t> changed;
            ASSERT_TRUE(orv_sim_realm_cut_parity(l.hdr, fixed, std::vector<bool>(l.n, false), length, &changed));
            EXPECT_EQ(changed.size(), length % width == 0 ? 0u : l.faults);
            /* Only bytes of coding units, of one row. */
            size_t changed_bytes = 0;
            for (size_t i = 0; i < l.n; i++) {
                ASSERT_LE(fixed[i].size(), cut[i].size() + kUnit) << i;
                std::vector<uint8_t> was = cut[i];
                was.resize(fixed[i].size(), 0);
                for (size_t b = 0; b < was.size(); b++)
                    changed_bytes += was[b] != fixed[i][b];
                if (std::find(changed.begin(), changed.end(), i) == changed.end()) {
                    EXPECT_EQ(cut[i], fixed[i]) << "data component " << i;
                }
            }
            EXPECT_LE(changed_bytes, l.faults * kUnit);
            if (l.w < l.n)
                groups_xor_to_zero(fixed, l.w);
            else
                every_loss_rebuilds(l.hdr, fixed, l.faults);
        }
    }
}

/* A cut row whose data units are all shorter than its coding unit (the
 * units before the cut never written, those after it cut away): the
 * coding bytes past the longest data unit were the old ones, and a
 * degraded read of an unwritten unit rebuilt the bytes cut away. */
TEST(RealmCutParity, ACutRowOfShortDataUnitsZeroesTheCodingBytesPastThem)
{
    const orv_agg_layout_hdr_t h = raid5(6);
    std::vector<orv_uint64_t> l(6);
    orv_uint16_t d = 0, e = 0, p = 0, p2 = 0;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid5_calculate_component_length(&h, 6, 2 * kUnit + 1, l.data(), &d, &p));
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid5_calculate_component_length(&h, 6, 4 * kUnit, l.data(), &e, &p2));
    ASSERT_EQ(p, p2);
    comps_t whole(6);
    whole[d] = {1, 2, 3, 4, 5, 6, 7, 8};
    whole[e] = {9, 10, 11, 12, 13, 14, 15, 16};
    whole[p].resize(kUnit);
    for (size_t b = 0; b < kUnit; b++)
        whole[p][b] = whole[d][b] ^ whole[e][b];
    const uint64_t length = 2 * kUnit + 3;
    ASSERT_EQ(ORV_OK, component_lengths(h, 6, length, l.data()));
    comps_t cut = whole;
    for (size_t i = 0; i < 6; i++)
        cut[i].resize(std::min<size_t>(cut[i].size(), l[i]));
    std::vector<size_t> changed;
    ASSERT_TRUE(orv_sim_realm_cut_parity(h, cut, std::vector<bool>(6, false), length, &changed));
    EXPECT_EQ(changed, std::vector<size_t>{p});
    every_loss_rebuilds(h, cut, 1);
}

TEST(RealmCutParity, LayoutsWithoutCodingUnitsChangeNothingAndAMissingCodingComponentIsRefused)
{
    orv_agg_layout_hdr_t mirror{};
    mirror.type = ORV_AGG_TYPE_RAID1;
    mirror.hdr.raid1 = {2};
    comps_t c = {std::vector<uint8_t>(10, 1), std::vector<uint8_t>(10, 1)};
    std::vector<size_t> changed = {99};
    EXPECT_TRUE(orv_sim_realm_cut_parity(mirror, c, {false, false}, 7, &changed));
    EXPECT_TRUE(changed.empty());

    /* RAID 5 of 4, cut inside stripe 0: its parity is on component 3. */
    const orv_agg_layout_hdr_t h = raid5(4);
    comps_t whole = consistent(h, 4, 1, 2, 4);
    const comps_t before = whole;
    EXPECT_FALSE(orv_sim_realm_cut_parity(h, whole, {false, false, false, true}, kUnit + 2, &changed));
    EXPECT_EQ(before, whole);
    EXPECT_FALSE(orv_sim_realm_cut_parity(h, whole, {true, false, false, false}, kUnit + 2, &changed))
        << "a data component missing: the parity cannot be known";
    EXPECT_EQ(before, whole);
}

/* Bytes [from, from + n) of each component (fewer at its end). */
comps_t windows(const comps_t &c, size_t from, size_t n)
{
    comps_t w(c.size());
    for (size_t i = 0; i < c.size(); i++)
        if (from < c[i].size())
            w[i].assign(c[i].begin() + (ptrdiff_t)from, c[i].begin() + (ptrdiff_t)std::min(c[i].size(), from + n));
    return w;
}

/* A large component is rebuilt, and a far cut's stripe computed, a window
 * at a time: each window, given with its origin, comes out as that part
 * of the whole components does (RAID-N's rows turn with the origin). */
TEST(RealmCutParity, WindowsWithTheirOriginRebuildAndComputeAsTheWholeComponents)
{
    const struct {
        const char *name;
        orv_agg_layout_hdr_t hdr;
        size_t n, faults;
    } layouts[] = {
        {"raid5 of 5", raid5(5), 5, 1},
        {"grp-raidn of 6, two coding units", raidn(6, 2), 6, 2},
    };
    constexpr size_t rows = 7, window = 2 * kUnit;
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.name);
        const comps_t whole = consistent(l.hdr, l.n, l.faults, rows, l.n);
        std::vector<bool> missing(l.n, false);
        missing[1] = true;
        if (l.faults > 1)
            missing[4] = true;
        comps_t lost = whole;
        for (size_t i = 0; i < l.n; i++)
            if (missing[i])
                lost[i].clear();
        std::vector<uint64_t> lengths;
        for (const auto &c : lost)
            lengths.push_back(c.size());
        EXPECT_EQ(rows * kUnit, orv_sim_realm_rebuilt_length(l.hdr, lengths, missing));
        for (size_t at = 0; at < rows * kUnit; at += window) {
            comps_t w = windows(lost, at, window);
            ASSERT_TRUE(orv_sim_realm_rebuild(l.hdr, w, missing, at)) << at;
            for (size_t i = 0; i < l.n; i++) {
                if (missing[i]) {
                    EXPECT_EQ(windows(whole, at, window)[i], w[i]) << "component " << i << " at " << at;
                }
            }
        }
        /* A cut in the last stripe, from its row's window alone. */
        const uint64_t length = (rows - 1) * (l.n - l.faults) * kUnit + kUnit + 3;
        std::vector<orv_uint64_t> cut_to(l.n);
        ASSERT_EQ(ORV_OK, component_lengths(l.hdr, l.n, length, cut_to.data()));
        comps_t cut = whole;
        for (size_t i = 0; i < l.n; i++)
            cut[i].resize(std::min<size_t>(cut[i].size(), cut_to[i]));
        uint64_t origin = 0, span = 0;
        ASSERT_TRUE(orv_sim_realm_cut_window(l.hdr, l.n, length, &origin, &span));
        EXPECT_EQ((rows - 1) * kUnit, origin);
        EXPECT_EQ(kUnit, span);
        comps_t fixed = cut, part = windows(cut, origin, span);
        std::vector<size_t> changed, changed_part;
        ASSERT_TRUE(orv_sim_realm_cut_parity(l.hdr, fixed, std::vector<bool>(l.n, false), length, &changed));
        ASSERT_TRUE(orv_sim_realm_cut_parity(l.hdr, part, std::vector<bool>(l.n, false), length, &changed_part,
                                             origin));
        EXPECT_EQ(changed, changed_part);
        for (size_t c : changed)
            EXPECT_EQ(windows(fixed, origin, span)[c], part[c]) << "coding component " << c;
        EXPECT_FALSE(orv_sim_realm_cut_window(l.hdr, l.n, 2 * (l.n - l.faults) * kUnit, &origin, &span))
            << "a cut at a stripe's end computes nothing";
    }
}

} // namespace orv_sim_realm_cut_parity_test
