/* The RAID 0 layout: its geometry through the operations record, and its
 * stripe builder, whose units must each hold exactly the bytes the
 * placement puts on their component. */
#include "storage/sam/raid/orv_sam_raid_raid0.h"

#include <string.h>

#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

using namespace orv_test_raid;

namespace {

typedef orv_uint64_t u64;

orv_agg_layout_hdr_t raid0_hdr(orv_uint16_t N, orv_uint32_t U)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID0;
    h.hdr.raid0 = {N, U};
    return h;
}

struct Raid0Geometry : ::testing::Test {
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_agg_layout_hdr_t h = raid0_hdr(3, 4096);
    void SetUp() override { orv_sam_raid_raid0_init_ops_and_params(&ops); }
};

TEST_F(Raid0Geometry, ComponentLengthsFollowTheRows)
{
    const u64 W = 3 * 4096;
    struct {
        u64 X;
        u64 want[3];
        orv_uint16_t last;
    } cases[] = {
        {0, {0, 0, 0}, 0},
        {1, {1, 0, 0}, 0},
        {W + 1, {4097, 4096, 4096}, 0},
        {4096 + 10, {4096, 10, 0}, 1},
        {2 * W, {8192, 8192, 8192}, 2},
    };
    for (const auto &c : cases) {
        u64 len[3] = {9, 9, 9};
        orv_uint16_t last = 9, other = 0;
        ASSERT_EQ(ORV_OK, ops.calculate_component_length(&h, 3, c.X, len, &last, &other)) << c.X;
        EXPECT_TRUE(memcmp(c.want, len, sizeof len) == 0) << c.X;
        EXPECT_EQ(c.last, last) << c.X;
        EXPECT_EQ(0xffff, other);
        for (orv_uint16_t j = 0; j < 3; j++) {
            u64 one = 9;
            ASSERT_EQ(ORV_OK, orv_sam_raid_raid0_calculate_single_component_length(&h, 0, j, c.X, &one));
            EXPECT_EQ(c.want[j], one) << c.X << " " << j;
        }
    }
    u64 len[3];
    orv_uint16_t a, b;
    /* Two of three components cannot hold a second row. */
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_component_length(&h, 2, 2 * 4096 + 1, len, &a, &b));
    EXPECT_EQ(ORV_E_INVAL, ops.calculate_component_length(&h, 3, 1, nullptr, &a, &b));
}

TEST_F(Raid0Geometry, HolesFillAndLengthsSumToTheObject)
{
    /* Component 1 reaches into the second row; 0 must have its full unit,
     * 2 only the first row. */
    u64 pairs[6] = {100, 0, 4096 + 7, 0, 0, 0};
    ASSERT_EQ(ORV_OK, ops.fill_holes(&h, 3, pairs));
    EXPECT_EQ(8192u, pairs[1]);
    EXPECT_EQ(4096u + 7, pairs[3]);
    EXPECT_EQ(4096u, pairs[5]);
    u64 agg = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_aggregate_length(&h, 3, pairs, &agg));
    EXPECT_EQ(3 * 4096u + 4096 + 7, agg);
    u64 lone[4] = {4097, 0, 0, 0};
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.fill_holes(&h, 2, lone));
}

TEST_F(Raid0Geometry, RangesBoundariesAndHints)
{
    const u64 W = 3 * 4096;
    /* One byte: one byte on one component. */
    u64 starts[3], lengths[3];
    orv_sam_calculate_component_range_res_t res{3, starts, lengths};
    ASSERT_EQ(ORV_OK, ops.calculate_component_range(&h, 3, W + 4096 + 5, 1, &res));
    EXPECT_EQ(0u, lengths[0]);
    EXPECT_EQ(4096u + 5, starts[1]);
    EXPECT_EQ(1u, lengths[1]);
    EXPECT_EQ(0u, lengths[2]);
    /* From inside unit 1 of row 0 to inside unit 0 of row 2. */
    ASSERT_EQ(ORV_OK, ops.calculate_component_range(&h, 3, 4096 + 100, 2 * W - 4096 - 100 + 50, &res));
    EXPECT_EQ(4096u, starts[0]);
    EXPECT_EQ(4096u + 50, lengths[0]);
    EXPECT_EQ(100u, starts[1]);
    EXPECT_EQ(2 * 4096u - 100, lengths[1]);
    EXPECT_EQ(0u, starts[2]);
    EXPECT_EQ(8192u, lengths[2]);

    u64 start = 1, out = 1;
    ASSERT_EQ(ORV_OK, ops.calculate_stripe_boundaries(&h, 3, W + 5, 10, 0, &start, &out));
    EXPECT_EQ(W, start);
    EXPECT_EQ(W, out);
    ASSERT_EQ(ORV_OK, ops.calculate_stripe_boundaries(&h, 3, W + 5, W, 0, &start, &out));
    EXPECT_EQ(2 * W, out);

    struct {
        u64 offset, length, hint;
    } hints[] = {
        {0, 0, 0},
        {100, 200, 200},               /* within one stripe */
        {100, 3 * W - 100, 3 * W - 100}, /* ends on a boundary */
        {100, 3 * W, 3 * W - 100},     /* cut back to its last stripe's start */
    };
    for (const auto &c : hints) {
        u64 hint = 1;
        ASSERT_EQ(ORV_OK, ops.calculate_io_size_hint(&h, c.offset, c.length, &hint));
        EXPECT_EQ(c.hint, hint) << c.offset << "+" << c.length;
    }

    orv_uint16_t used[3];
    ASSERT_EQ(ORV_OK, ops.calculate_components_used(&h, 4096 + 1, 10, 0, used));
    EXPECT_EQ(1, used[0]);
    EXPECT_EQ(2, used[1]);
    EXPECT_EQ(0, used[2]);
    ASSERT_EQ(ORV_OK, ops.calculate_components_used(&h, W, 1, 0, used));
    EXPECT_EQ(3, used[2]);
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_components_used(&h, 0, 1, 4, used));

    u64 stripes = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 3, W - 1, 2, &stripes));
    EXPECT_EQ(2u, stripes);
    /* Past the first row of an object with two of three components. */
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, ops.calculate_number_of_stripes(&h, 2, 0, 2 * 4096 + 1, &stripes));
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 2, 0, 2 * 4096, &stripes));
    EXPECT_EQ(1u, stripes);

    /* Reads into components not created. */
    u64 readable = 0;
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED,
              orv_sam_raid_raid0_detect_not_created_comps(ORV_SAM_OP_READ, &h, 2, 4096, 8192, &readable));
    EXPECT_EQ(4096u, readable);
    EXPECT_EQ(ORV_E_SAM_READ_UNCREATED, orv_sam_raid_raid0_detect_not_created_comps(ORV_SAM_OP_READ, &h, 2, 8192, 1, nullptr));
    EXPECT_EQ(ORV_OK, ops.detect_not_created_comps(ORV_SAM_OP_WRITE, &h, 2, 0, 8192, nullptr));
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, ops.detect_not_created_comps(ORV_SAM_OP_WRITE, &h, 2, 0, 8193, nullptr));

    orv_uint64_t width = 0;
    ASSERT_EQ(ORV_OK, ops.get_stripe_data_width(&h, &width));
    EXPECT_EQ(W, width);
    EXPECT_EQ(2u, ops.get_stripe_index(&h, 2 * W + 7));
    EXPECT_EQ(0u, ops.needs_stripe_lock);
    EXPECT_EQ(0u, ops.check_if_need_parity_scrub());
}

/* The stripe builder over a live pass. */
class Raid0Stripes : public RaidTest {
protected:
    orv_agg_comp_obj_t comps[3] = {};
    orv_sam_map_ccaps_t map{};
    orv_agg_layout_hdr_t hdr = raid0_hdr(3, 16);
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_read_args_t read{};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        orv_sam_raid_raid0_init_ops_and_params(&ops);
        for (orv_uint16_t i = 0; i < 3; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.layout_hdr = hdr;
        map.full_map.components = {3, comps};
        packed.map_ccaps = &map;
        packed.stor_op = ORV_SAM_OP_READ;
        packed.args = &read;
        op.layout_hdr = &map.full_map.layout_hdr;
        op.layout_ops = &ops;
        op.comp_a = &map.full_map.components;
    }
    /* The builder's stripes for the request at offset over the list. */
    orv_sam_raid_stripe_list_t *build(u64 offset, orv_sg_entry_t *data)
    {
        read.offset = offset;
        packed.sg_list = data;
        orv_sam_raid_stripe_list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
        return l;
    }
};

/* Every unit is one range of its component and holds exactly the bytes
 * the placement puts there. */
TEST_F(Raid0Stripes, EachUnitHoldsItsComponentsBytesInOneRange)
{
    struct {
        u64 offset;
        std::vector<size_t> sizes;
    } cases[] = {
        {5, {100}},                 /* mid-unit start, wraps to later rows */
        {48 + 16, {7, 1, 33, 60}},  /* row 1, several entries */
        {0, {16}},                  /* one whole unit */
        {40, {3}},                  /* inside one unit */
    };
    for (auto &c : cases) {
        sg_list data(c.sizes);
        orv_sam_raid_stripe_list_t *l = build(c.offset, data.head());
        ASSERT_NE(nullptr, l);
        ASSERT_EQ(1u, l->num_stripes);
        orv_sam_raid_stripe_t *s = l->head;
        const u64 total = data.bytes.size() - 1; /* the helper keeps one guard byte */
        EXPECT_EQ(c.offset, s->first_offset);
        EXPECT_EQ(c.offset + total - 1, s->last_offset);
        EXPECT_EQ(c.offset / 48, s->stripe_index);
        u64 seen = 0;
        orv_uint16_t units = 0;
        for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next, units++) {
            std::vector<unsigned char> got = bytes_of(u->sg_entry);
            ASSERT_EQ(u->comp_length, got.size());
            EXPECT_EQ(&comps[u->map_index], u->comp_obj);
            /* Byte b of the unit is component offset comp_offset + b. */
            for (u64 b = 0; b < got.size(); b++) {
                const u64 co = u->comp_offset + b, row = co / 16;
                const u64 x = row * 48 + u->map_index * 16 + co % 16;
                ASSERT_GE(x, c.offset);
                ASSERT_EQ(data.bytes[x - c.offset], got[b]) << "unit " << u->map_index << " byte " << b;
            }
            seen += got.size();
        }
        EXPECT_EQ(total, seen);
        EXPECT_EQ(units, s->total_stripe_unit_number);
        EXPECT_EQ(units, s->num_data_units);
        /* Its graph: a read per unit between the block and the commit. */
        orv_sam_raid_dag_builder_t b = nullptr;
        ASSERT_EQ(ORV_OK, ops.select_dag_creation(&op, s, &b));
        orv_sam_raid_dag_t *dag = nullptr;
        ASSERT_EQ(ORV_OK, b(&op, s, 0, &dag));
        EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ, dag->dag_type);
        ASSERT_EQ(units, dag->head_node->num_succ);
        orv_sam_raid_stripe_unit_t *u = s->stripe_units;
        for (orv_uint16_t i = 0; i < units; i++, u = u->next) {
            EXPECT_EQ(ORV_SAM_RAID_READ_NODE, dag->head_node->succ[i]->node_type);
            EXPECT_EQ(u, dag->head_node->succ[i]->stripe_unit);
        }
    }
}

/* A mid-unit read: to the unit's end, then whole units, wrapping to the
 * first component on the next row. */
TEST_F(Raid0Stripes, AReadFromInsideAUnitWrapsToTheNextRow)
{
    sg_list data({11 + 16 + 16 + 5});
    orv_sam_raid_stripe_list_t *l = build(5, data.head());
    ASSERT_NE(nullptr, l);
    orv_sam_raid_stripe_unit_t *u = l->head->stripe_units;
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(0, u->map_index);
    EXPECT_EQ(5u, u->comp_offset);
    EXPECT_EQ(11u + 5, u->comp_length); /* row 0's tail, row 1's first 5 */
    u = u->next;
    EXPECT_EQ(1, u->map_index);
    EXPECT_EQ(0u, u->comp_offset);
    EXPECT_EQ(16u, u->comp_length);
    u = u->next;
    EXPECT_EQ(2, u->map_index);
    EXPECT_EQ(16u, u->comp_length);
    EXPECT_EQ(nullptr, u->next);
}

/* A write: the non-redundant write graph, a write per unit; a read of an
 * object with a component missing keeps to the first row; operations
 * without stripes are refused. */
TEST_F(Raid0Stripes, WritesPartialObjectsAndRefusals)
{
    orv_sam_write_args_t write{};
    write.offset = 20;
    packed.args = &write;
    packed.stor_op = ORV_SAM_OP_WRITE;
    sg_list data({60});
    packed.sg_list = data.head();
    orv_sam_raid_stripe_list_t *l = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
    orv_sam_raid_dag_builder_t b = nullptr;
    ASSERT_EQ(ORV_OK, ops.select_dag_creation(&op, l->head, &b));
    orv_sam_raid_dag_t *dag = nullptr;
    ASSERT_EQ(ORV_OK, b(&op, l->head, 0, &dag));
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE, dag->dag_type);
    orv_sam_raid_dag_node_t *commit = dag->head_node->succ[0];
    ASSERT_EQ(3, commit->num_succ);
    for (orv_uint16_t i = 0; i < 3; i++)
        EXPECT_EQ(ORV_SAM_RAID_WRITE_NODE, commit->succ[i]->node_type);

    /* Two of three components: a read reaching past row 0 keeps row 0. */
    packed.args = &read;
    packed.stor_op = ORV_SAM_OP_READ;
    map.full_map.components.size = 2;
    sg_list big({200});
    l = build(0, big.head());
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(31u, l->head->last_offset);

    orv_sam_raid_stripe_builder_t sb;
    packed.stor_op = ORV_SAM_OP_SET_LENGTH;
    EXPECT_EQ(ORV_E_SAM_RAID_NOT_SUPPORTED, ops.select_stripe_creation(&op, &sb));
    packed.stor_op = ORV_SAM_OP_SETATTR;
    orv_sam_raid_dag_builder_t db;
    EXPECT_EQ(ORV_E_INVAL, ops.select_dag_creation(&op, l->head, &db));
}

} // namespace
