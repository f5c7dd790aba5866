/*
 * The layout queries answered without I/O: the simple object's own
 * answers, the dispatch through a layout's operations, the resource level
 * and the retry advice for a status.
 */
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"

namespace orv_sam_geometry_test {

using namespace orv_test_sam;

// Checks the layout queries against worked numbers, calling them directly on the header and
// security object the fixture prepares. What a striped type answers depends on the global
// orv_sam_raid_config table, so two tests swap a slot there, build a map of that type with
// make_map and put the old pointer back at the end. The resource level is shared state too, and
// its test returns it to the default.
class SamGeometry : public SamTest {};

TEST_F(SamGeometry, TheSimpleObjectAnswersItself)
{
    orv_uint64_t max = 0;
    ASSERT_EQ(ORV_OK, orv_sam_max_obj_length(&sec, &max));
    // 0xffffffff units of 64 KiB: 0xffffffff * 0x10000 = 0xffffffff0000. The RAID 5 case below has
    // the same product, times its data components.
    EXPECT_EQ(0xffffffff0000ull, max);
    /* Only the first slot of the caller's array is written. */
    orv_uint64_t lengths[2] = {4242, 99};
    orv_uint64_t agg = 0;
    ASSERT_EQ(ORV_OK, orv_sam_calculate_aggregate_length(&map.full_map.layout_hdr, 1, lengths, &agg));
    EXPECT_EQ(4242u, agg);
    EXPECT_EQ(99u, lengths[1]);
    orv_uint64_t start = 0, len = 0;
    ASSERT_EQ(ORV_OK, orv_sam_calculate_stripe_boundaries(&map.full_map.layout_hdr, 1, 100, 200, 0, &start, &len));
    EXPECT_EQ(100u, start);
    EXPECT_EQ(200u, len);
    orv_uint64_t width = 0;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_sam_stripe_width(&map.full_map.layout_hdr, &width));
    // The null output is refused ahead of the type's own answer, as the same header gives
    // NOT_SUPPORTED with a valid pointer.
    EXPECT_EQ(ORV_E_INVAL, orv_sam_stripe_width(&map.full_map.layout_hdr, nullptr));
    /* Zero components: 1776 even for a simple object. */
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, orv_sam_check_map_against_length(&map.full_map.layout_hdr, 0, 10));
    EXPECT_EQ(ORV_OK, orv_sam_check_map_against_length(&map.full_map.layout_hdr, 1, 10));
    /* Striped types without a layout in the table answer 1 (every type
     * has one: one is taken out). */
    const orv_sam_raid_layout_ops_and_params_t *saved = orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAIDN_LEFT];
    // The slot must be empty before the query runs. The check below is an EXPECT, so a mismatch
    // still reaches the line that restores the table.
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAIDN_LEFT] = nullptr;
    make_map(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 3);
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_sam_calculate_stripe_boundaries(&map.full_map.layout_hdr, 3, 0, 1, 0, &start,
                                                                       &len));
    orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAIDN_LEFT] = saved;
}

TEST_F(SamGeometry, ALayoutsOperationsAnswerStripedQueries)
{
    /* A RAID 5 double: 64 KiB units, five components, four of data. */
    static orv_sam_raid_layout_ops_and_params_t raid5{};
    // The other operations stay null, so a query added here that needs one of them must set it
    // first.
    raid5.get_stripe_unit_size = [](const orv_agg_layout_hdr_t *) -> orv_uint32_t { return 65536; };
    raid5.get_data_comp_num_per_parity_stripe = [](const orv_agg_layout_hdr_t *) -> orv_uint32_t { return 4; };
    const auto *saved = orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT];
    orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = &raid5;
    make_map(ORV_AGG_TYPE_RAID5_LEFT, 5);
    orv_uint64_t max = 0;
    ASSERT_EQ(ORV_OK, orv_sam_max_obj_length(&sec, &max));
    // The limit per component times the four data components, parity left out: 0xffffffff0000 * 4
    // = 0x3fffffffc0000.
    EXPECT_EQ(65536ull * 0xffffffffull * 4, max);
    orv_uint32_t unit = 0;
    ASSERT_EQ(ORV_OK, orv_sam_stripe_unit_size(&map.full_map.layout_hdr, &unit));
    EXPECT_EQ(65536u, unit);
    orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = saved;
}

TEST_F(SamGeometry, CapacityOfAWriteCountsWholeAllocationUnits)
{
    const struct {
        orv_uint32_t delta_flags;
        orv_uint64_t want;
    } cases[] = {{0, 16384}, {0x1, 4096}, {0x100, 0}};
    for (const auto &c : cases) {
        // Starts at 1 so that a written 0 differs from an output left alone.
        orv_uint64_t out = 1;
        // 100 bytes into an empty object are charged as one whole unit, 16384 without flags and
        // 4096 under 0x1, while 0x100 brings the charge to 0.
        ASSERT_EQ(ORV_OK, orv_sam_calculate_delta_capacity_used(&map.full_map.layout_hdr, c.delta_flags, 1, 0, 0, 0,
                                                                100, &out));
        EXPECT_EQ(c.want, out) << c.delta_flags;
    }
    /* A write inside what a dense object already holds adds nothing. */
    orv_uint64_t out = 1;
    ASSERT_EQ(ORV_OK, orv_sam_calculate_delta_capacity_used(&map.full_map.layout_hdr, 0, 1, 65536, 65536, 0, 16384,
                                                            &out));
    EXPECT_EQ(0u, out);
    orv_obsd_capability_t cap{};
    cap.cap_flags = 0x2 | 0x4;
    // The result contains 0x100, the bit that made the charge 0 above. A null capability gives no
    // flags, hence the 16384 rounding.
    EXPECT_EQ(0x112u, orv_sam_get_delta_capacity_flags(&cap));
    EXPECT_EQ(0u, orv_sam_get_delta_capacity_flags(nullptr));
}

TEST_F(SamGeometry, ResourceLevelsAndRetryAdvice)
{
    const struct {
        orv_uint64_t memory;
        orv_uint32_t level;
    } levels[] = {{768ull << 20, 96}, {4ull << 30, 2048}, {512ull << 20, 30}, {(2ull << 30) - 1, 96}};
    for (const auto &c : levels) {
        orv_sam_set_amount_of_memory_available(c.memory);
        EXPECT_EQ(c.level, orv_sam_get_resource_level()) << c.memory;
        EXPECT_EQ(c.level, orv_sam_raid_parity_buffer_max_items);
    }
    // A negative level is refused and leaves the previous one, 96 from the last row of the table,
    // in force.
    EXPECT_EQ(ORV_E_INVAL, orv_sam_set_resource_level(-1));
    EXPECT_EQ(96u, orv_sam_get_resource_level());
    ASSERT_EQ(ORV_OK, orv_sam_set_resource_level(ORV_SAM_DEFAULT_RESOURCE_LEVEL));

    for (orv_status_t s : {5, 1776, 1803, 1806, 1807, 1813}) {
        orv_uint32_t action = 0;
        EXPECT_EQ(ORV_OK, orv_sam_translate_error_to_action(s, &action)) << s;
        EXPECT_EQ(1u, action) << s;
    }
    // A status without retry advice comes back unchanged and the output is not written, which the
    // 9 shows.
    orv_uint32_t action = 9;
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, orv_sam_translate_error_to_action(ORV_E_SAM_BEYOND_MAX, &action));
    EXPECT_EQ(9u, action);
}

TEST_F(SamGeometry, UsableComponentsCountWholeRaidGroups)
{
    orv_agg_layout_hdr_t hdr{};
    orv_uint16_t n = 0;
    hdr.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    hdr.hdr.grp_raid5_left.rg_width = 4;
    // 10 components in groups of 4 make 10 / 4 = 2 whole groups, so 8 are usable and the last two
    // are left out.
    ASSERT_EQ(ORV_OK, orv_sam_calculate_max_usable_components(&hdr, 10, &n));
    EXPECT_EQ(8u, n);
    hdr.type = ORV_AGG_TYPE_SIMPLE;
    ASSERT_EQ(ORV_OK, orv_sam_calculate_max_usable_components(&hdr, 0, &n));
    EXPECT_EQ(0u, n);
    hdr.type = ORV_AGG_TYPE_RAID1;
    ASSERT_EQ(ORV_OK, orv_sam_calculate_max_usable_components(&hdr, 3, &n));
    EXPECT_EQ(3u, n);
}

} // namespace orv_sam_geometry_test
