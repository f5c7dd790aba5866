/* The RAID 5 layout: its geometry through the operations record against
 * the placement written out unit by unit, its stripes (packed reads with
 * holes, one-unit writes, set lengths, writes reaching a lost component)
 * and the graph each stripe gets. */
#include "storage/sam/raid/orv_sam_raid_raid5.h"

#include <string.h>

#include <thread>

#include "common/orv_mem.h"
#include "common/orv_trace.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid5_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid5_rvp.h"
#include "storage/sam/raid/orv_sam_raid_raid5_stripe.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"
#include "storage/sm/common/orv_sm_crc32.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid5_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr u64 KiB = 1024;

orv_agg_layout_hdr_t raid5_hdr(orv_uint16_t n, orv_uint32_t u)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID5_LEFT;
    h.hdr.raid5_left = {n, u, 0, 0};
    return h;
}

/* The placement unit by unit: object unit k lies in stripe k / (n - 1),
 * data position k mod (n - 1), after the parity n - 1 - (s mod n). */
struct placement {
    u64 n, u;
    u64 comp_of(u64 x) const
    {
        const u64 k = x / u, s = k / (n - 1), p = n - 1 - s % n;
        return (p + 1 + k % (n - 1)) % n;
    }
    u64 comp_offset_of(u64 x) const { return x / u / (n - 1) * u + x % u; }
    /* Component lengths of an object of L bytes: the data bytes each
     * holds, the parity as long as the longest data of its last stripe. */
    std::vector<u64> lengths(u64 L) const
    {
        std::vector<u64> len(n, 0);
        for (u64 k = 0; k * u < L; k++) {
            const u64 x = k * u, end = std::min(L, x + u);
            const u64 c = comp_of(x), o = comp_offset_of(x);
            len[c] = std::max(len[c], o + (end - x));
            const u64 p = n - 1 - k / (n - 1) % n;
            len[p] = std::max(len[p], o + (end - x));
        }
        return len;
    }
};

struct Raid5Geometry : ::testing::Test {
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_agg_layout_hdr_t h = raid5_hdr(4, 64 * KiB);
    void SetUp() override { orv_sam_raid_raid5_init_ops_and_params(&ops); }
};

TEST_F(Raid5Geometry, PlacementOfAnOffset)
{
    u64 W = 0;
    ASSERT_EQ(ORV_OK, ops.get_stripe_data_width(&h, &W));
    EXPECT_EQ(192 * KiB, W);
    EXPECT_EQ(1u, ops.get_stripe_index(&h, 200 * KiB));
    orv_uint16_t data = 9, parity = 9;
    ASSERT_EQ(ORV_OK, ops.get_index_from_offset(&h, 200 * KiB, 4, &data, &parity));
    EXPECT_EQ(3, data);
    EXPECT_EQ(2, parity);
    /* Every unit of three stripes against the placement. */
    placement pl{4, 64 * KiB};
    for (u64 x = 0; x < 3 * W; x += 64 * KiB) {
        ASSERT_EQ(ORV_OK, ops.get_index_from_offset(&h, x, 4, &data, &parity));
        EXPECT_EQ(pl.comp_of(x), data) << x;
        EXPECT_EQ(3 - x / W % 4, parity) << x;
    }
    EXPECT_EQ(ORV_OK, ops.get_index_from_offset(&h, 0, 4, nullptr, nullptr));
    EXPECT_EQ(3u, ops.get_data_comp_num_per_parity_stripe(&h));
    EXPECT_EQ(1u, ops.needs_stripe_lock);
    EXPECT_EQ(1u, ops.check_if_need_parity_scrub());
}

TEST_F(Raid5Geometry, ComponentLengthsAndTheLengthTheyImply)
{
    const orv_agg_layout_hdr_t small = raid5_hdr(4, 16);
    placement pl{4, 16};
    for (u64 L = 0; L <= 5 * 48 + 1; L++) {
        u64 len[4];
        orv_uint16_t last = 0, par = 0;
        ASSERT_EQ(ORV_OK, ops.calculate_component_length(&small, 4, L, len, &last, &par)) << L;
        const std::vector<u64> want = pl.lengths(L);
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(want[c], len[c]) << L << " comp " << c;
            u64 one = 99;
            ASSERT_EQ(ORV_OK, ops.calculate_single_component_length(&small, 4, (orv_uint16_t)c, L, &one));
            EXPECT_EQ(want[c], one);
        }
        if (L != 0) {
            EXPECT_EQ(pl.comp_of(L - 1), last) << L;
            EXPECT_EQ(3 - (L - 1) / 48 % 4, par) << L;
        }
        /* The component lengths give the object length back. */
        u64 pairs[8] = {len[0], 0, len[1], 0, len[2], 0, len[3], 0};
        u64 back = 0;
        ASSERT_EQ(ORV_OK, ops.calculate_aggregate_length(&small, 4, pairs, &back)) << L;
        EXPECT_EQ(L, back);
    }
    /* Two of four components: one unit fits (a mirror), one byte more not. */
    u64 len[5];
    orv_uint16_t a, b;
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_component_length(&h, 2, 64 * KiB + 1, len, &a, &b));
    ASSERT_EQ(ORV_OK, ops.calculate_component_length(&h, 2, 64 * KiB, len, &a, &b));
    EXPECT_EQ(64 * KiB, len[0]);
    EXPECT_EQ(64 * KiB, len[1]);
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_component_length(&h, 5, 10, len, &a, &b));
}

TEST_F(Raid5Geometry, RangesStripesHintsAndDataBytes)
{
    const u64 W = 192 * KiB, u = 64 * KiB;
    u64 hint = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_io_size_hint(&h, 0, W + 10, &hint));
    EXPECT_EQ(W, hint);
    ASSERT_EQ(ORV_OK, ops.calculate_io_size_hint(&h, 10, 20, &hint));
    EXPECT_EQ(20u, hint);
    ASSERT_EQ(ORV_OK, ops.calculate_io_size_hint(&h, 0, 0, &hint));
    EXPECT_EQ(0u, hint);

    u64 start = 0, len = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_stripe_boundaries(&h, 4, W + 5, 10, 1, &start, &len));
    EXPECT_EQ(W, start);
    EXPECT_EQ(W, len);
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, ops.calculate_stripe_boundaries(&h, 3, 0, 2 * u + 1, 1, &start, &len));
    u64 stripes = 0;
    ASSERT_EQ(ORV_OK, ops.calculate_number_of_stripes(&h, 4, W - 1, 2, &stripes));
    EXPECT_EQ(2u, stripes);
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, ops.calculate_number_of_stripes(&h, 3, 0, 2 * u + 1, &stripes));

    /* Data bytes of a component range: inside a parity unit none; across
     * units as many as the placement says. Component 3 holds parity in
     * stripe 0 and 4, component 2 in stripe 1. */
    const orv_agg_layout_hdr_t small = raid5_hdr(4, 16);
    u64 out = 9;
    ASSERT_EQ(ORV_OK, ops.calculate_how_much_data(&small, 3, 2, 10, &out));
    EXPECT_EQ(0u, out);
    for (orv_uint16_t a = 0; a < 4; a++)
        for (u64 off : {0ull, 5ull, 16ull, 37ull})
            for (u64 l : {1ull, 11ull, 16ull, 40ull, 100ull}) {
                u64 want = 0;
                for (u64 y = off; y < off + l; y++)
                    want += 3 - y / 16 % 4 != a; /* row y/16's parity component */
                ASSERT_EQ(ORV_OK, ops.calculate_how_much_data(&small, a, off, l, &out));
                EXPECT_EQ(want, out) << a << " " << off << " " << l;
            }

    /* Growing from two of five components to cover unit 1. */
    const orv_agg_layout_hdr_t five = raid5_hdr(5, 16);
    orv_uint16_t used[5];
    ASSERT_EQ(ORV_OK, ops.calculate_components_used(&five, 16, 10, 2, used));
    const orv_uint16_t want_used[5] = {1, 3, 2, 0, 0};
    EXPECT_EQ(0, memcmp(want_used, used, sizeof used));
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, ops.calculate_components_used(&five, 0, 1, 1, used));

    orv_uint64_t starts[4], lens[4];
    orv_sam_calculate_component_range_res_t res{4, starts, lens};
    ASSERT_EQ(ORV_OK, ops.calculate_component_range(&h, 4, W + 1, W, &res));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(u, starts[i]);
        EXPECT_EQ(2 * u, lens[i]);
    }
    EXPECT_EQ(ORV_E_SAM_BEYOND_MAX, ops.calculate_component_range(&h, 4, ~0ull - 5, 10, &res));
    EXPECT_EQ(16u, orv_sam_raid_raid5_expected_length(16, 0, 0));
    EXPECT_EQ(4u, orv_sam_raid_raid5_expected_length(16, 2, 36));
}

/* Stripes and graphs over a live pass. */
class Raid5Stripes : public RaidTest {
protected:
    orv_agg_comp_obj_t comps[4] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_raid_rsrc_packet_t pk{};
    orv_sam_read_args_t read{};
    orv_sam_write_args_t write{};
    orv_sam_verify_parity_args_t verify{};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        orv_sam_raid_raid5_init_ops_and_params(&ops);
        pk.num_toks = 64;
        holder.packet = &pk;
        use(3, 4 * KiB);
        op.layout_hdr = &map.full_map.layout_hdr;
        op.layout_ops = &ops;
        op.comp_a = &map.full_map.components;
    }
    void use(orv_uint16_t n, orv_uint32_t u)
    {
        for (orv_uint16_t i = 0; i < 4; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.layout_hdr = raid5_hdr(n, u);
        map.full_map.components = {n, comps};
        packed.map_ccaps = &map;
    }
    orv_sam_raid_stripe_list_t *build(orv_uint16_t sop, u64 offset, orv_sg_entry_t *data)
    {
        packed.stor_op = sop;
        read.offset = write.offset = offset;
        packed.args = sop == ORV_SAM_OP_READ ? (void *)&read : sop == ORV_SAM_OP_WRITE ? (void *)&write : &verify;
        packed.sg_list = data;
        orv_sam_raid_stripe_list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
        op.stripe_list = l;
        return l;
    }
    orv_sam_raid_dag_t *graph_of(orv_sam_raid_stripe_t *s)
    {
        orv_sam_raid_dag_builder_t b = nullptr;
        EXPECT_EQ(ORV_OK, ops.select_dag_creation(&op, s, &b));
        orv_sam_raid_dag_t *dag = nullptr;
        if (b != nullptr) {
            EXPECT_EQ(ORV_OK, b(&op, s, 0, &dag));
        }
        return dag;
    }
    static orv_sam_raid_stripe_unit_t *unit_on(orv_sam_raid_stripe_t *s, orv_uint16_t comp)
    {
        for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next)
            if (u->map_index == comp)
                return u;
        return nullptr;
    }
};

/* n 3, u 4 KiB: a 20 KiB read is one record; components 0, 1 and 2 read
 * 8, 12 and 8 KiB from offset 0, their parity rows holes, and every byte
 * lands where the placement puts it. */
TEST_F(Raid5Stripes, AMultiRowReadIsOneRecordWithHolesAtTheParityRows)
{
    sg_list data({3000, 17480});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_READ, 0, data.head());
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(1u, l->num_stripes);
    orv_sam_raid_stripe_t *s = l->head;
    EXPECT_EQ(1u, s->has_holes);
    EXPECT_EQ(20 * KiB - 1, s->last_offset);
    EXPECT_EQ(3u, s->num_data_units);
    const u64 want_len[3] = {8 * KiB, 12 * KiB, 8 * KiB};
    const u64 hole_at[3] = {~0ull, 4 * KiB, 0};
    placement pl{3, 4 * KiB};
    orv_uint16_t i = 0;
    for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next, i++) {
        ASSERT_EQ(i, u->map_index);
        EXPECT_EQ(0u, u->comp_offset);
        EXPECT_EQ(want_len[i], u->comp_length);
        u64 at = 0;
        for (const orv_sg_entry_t *e = u->sg_entry; e != nullptr; at += e->chunk_size, e = e->next) {
            if (e->buffer == nullptr) {
                EXPECT_EQ(hole_at[i], at) << "component " << i;
                EXPECT_EQ(4 * KiB, e->chunk_size);
                continue;
            }
            for (u64 b = 0; b < e->chunk_size; b += 97) {
                const unsigned char *p = static_cast<const unsigned char *>(e->buffer) + b;
                const u64 x = (u64)(p - data.bytes.data());
                ASSERT_EQ(i, pl.comp_of(x));
                ASSERT_EQ(at + b, pl.comp_offset_of(x));
            }
        }
    }
    EXPECT_EQ(3, i);
    orv_sam_raid_dag_t *dag = graph_of(s);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ, dag->dag_type);
    EXPECT_EQ(3, dag->head_node->num_succ);
}

/* A 100-byte write at 10 touches one unit, and its parity covers the same
 * component bytes; it takes the small write. */
TEST_F(Raid5Stripes, AOneUnitWriteNarrowsTheParityToItsBytes)
{
    sg_list data({100});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, 10, data.head());
    ASSERT_EQ(1u, l->num_stripes);
    orv_sam_raid_stripe_t *s = l->head;
    EXPECT_EQ(1u, s->num_data_units);
    EXPECT_EQ(3u, s->total_stripe_unit_number);
    ASSERT_NE(nullptr, s->parity_units);
    EXPECT_EQ(2, s->parity_units->map_index);
    EXPECT_EQ(10u, s->parity_units->comp_offset);
    EXPECT_EQ(100u, s->parity_units->comp_length);
    orv_sam_raid_dag_t *dag = graph_of(s);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE, dag->dag_type);
    /* Reads of the old data and parity, XOR, then their writes. */
    ASSERT_EQ(2, dag->head_node->num_succ);
    EXPECT_EQ(10u, dag->head_node->succ[0]->stripe_unit->offset_two);
    EXPECT_EQ(100u, dag->head_node->succ[1]->stripe_unit->length_two);
}

/* Each data unit a stripe's creation makes is traced with its component
 * offset, length, stripe index, component and unit number, each in a slot
 * of its own. */
TEST_F(Raid5Stripes, EachCreatedUnitIsTracedWithItsPlaceAndLength)
{
    constexpr orv_uint32_t kTrace = 52;
    /* The RAID class. */
    ASSERT_EQ(ORV_OK, orv_test_trace::start_module_trace(&orv_sam_trace_ctrl, kTrace, 65536, 1u << 2));
    sg_list data({6000});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, 10, data.head());
    orv_trace_module_disable_external(&orv_sam_trace_ctrl);
    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(kTrace, 65536, 0, &st);
    (void)orv_trace_destroy(kTrace);
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(1u, l->num_stripes);
    orv_uint32_t units = 0;
    for (size_t at = 0; at + sizeof(orv_sam_trace_record_t) <= d.size(); at += sizeof(orv_sam_trace_record_t)) {
        orv_sam_trace_record_t r;
        memcpy((void *)&r, d.data() + at, sizeof r);
        if (r.msg != ORV_SAM_TRACE_MSG_SAM__RAID_RAID5_STRIPE_CREATE)
            continue;
        EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_TYPE__DATA_MIX, r.type);
        const orv_sam_raid_stripe_unit_t *u = unit_on(l->head, (orv_uint16_t)r.u.data_mix.extra_uint32_3);
        ASSERT_NE(nullptr, u) << "component " << r.u.data_mix.extra_uint32_3;
        EXPECT_EQ(u->comp_offset, r.u.data_mix.extra_uint64_1);
        EXPECT_EQ(u->comp_length, r.u.data_mix.extra_uint32_1);
        EXPECT_EQ(0u, r.u.data_mix.extra_uint32_2); /* stripe 0 */
        EXPECT_EQ(units, r.u.data_mix.extra_uint32_4);
        units++;
    }
    EXPECT_EQ(2u, units) << "records of " << d.size() << " bytes";
}

/* The graph a write of each length takes: a whole stripe the full write,
 * half of it the small write, one byte more the reconstruct write. */
TEST_F(Raid5Stripes, WriteLengthsChooseTheirGraphs)
{
    use(4, 64 * KiB);
    const u64 W = 192 * KiB;
    struct {
        u64 offset, length;
        orv_uint32_t type;
    } cases[] = {
        {0, W, ORV_SAM_RAID_DAG_RAID5_FULL_WRITE},
        {W, W / 2, ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE},
        {W, W / 2 + 1, ORV_SAM_RAID_DAG_RAID5_RECONSTRUCT_WRITE},
        {W + 100, W - 100, ORV_SAM_RAID_DAG_RAID5_RECONSTRUCT_WRITE},
    };
    for (const auto &c : cases) {
        sg_list data({(size_t)c.length});
        orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, c.offset, data.head());
        ASSERT_EQ(1u, l->num_stripes);
        orv_sam_raid_dag_t *dag = graph_of(l->head);
        ASSERT_NE(nullptr, dag);
        EXPECT_EQ(c.type, dag->dag_type) << c.offset << " " << c.length;
    }
}

/* Reads of a degraded object: a lost data unit is rebuilt, a lost parity
 * leaves the plain read; and a write reaching the lost component puts that
 * unit's bytes in an extra stripe ahead, whose parity covers just them. */
TEST_F(Raid5Stripes, DegradedReadsAndAWriteReachingTheLostComponent)
{
    op.degraded = 1;
    comps[1].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    sg_list r1({6 * KiB});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_READ, 0, r1.head());
    ASSERT_EQ(1u, l->num_stripes); /* degraded: no packing past the row */
    orv_sam_raid_dag_t *dag = graph_of(l->head);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_DEGRADED_READ, dag->dag_type);

    /* Stripe 1's parity is component 1. */
    sg_list r2({8 * KiB});
    l = build(ORV_SAM_OP_READ, 8 * KiB, r2.head());
    dag = graph_of(l->head);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ, dag->dag_type);

    /* Stripe 0: component 2 parity, 0 and 1 data; 1 is lost. */
    sg_list w({7 * KiB});
    l = build(ORV_SAM_OP_WRITE, 1 * KiB, w.head());
    ASSERT_EQ(2u, l->num_stripes);
    orv_sam_raid_stripe_t *extra = l->head, *s = extra->next;
    EXPECT_EQ(0u, extra->stripe_index);
    EXPECT_EQ(1u, extra->num_data_units);
    EXPECT_EQ(4 * KiB, extra->first_offset);
    EXPECT_EQ(4 * KiB, unit_on(extra, 1)->comp_length);
    EXPECT_EQ(0u, unit_on(extra, 0)->comp_length);
    EXPECT_EQ(0u, extra->parity_units->comp_offset);
    EXPECT_EQ(4 * KiB, extra->parity_units->comp_length);
    EXPECT_EQ(1u, s->num_data_units);
    EXPECT_EQ(0u, unit_on(s, 1)->comp_length);
    EXPECT_EQ(3 * KiB, unit_on(s, 0)->comp_length);
    EXPECT_EQ(8 * KiB - 1, s->last_offset);
    dag = graph_of(extra);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_RECONSTRUCT_WRITE, dag->dag_type);
    dag = graph_of(s);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE, dag->dag_type);
}

/* A set length to 5u + 3 of four components rewrites stripe 1: data
 * lengths u, u, 3 in the order after its parity (component 2). */
TEST_F(Raid5Stripes, SetLengthRewritesTheStripeOfTheNewEnd)
{
    use(4, 16);
    packed.stor_op = ORV_SAM_OP_SET_LENGTH;
    packed.length = 5 * 16 + 3;
    orv_sam_raid_stripe_list_t *l = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
    op.stripe_list = l;
    ASSERT_EQ(1u, l->num_stripes);
    orv_sam_raid_stripe_t *s = l->head;
    EXPECT_EQ(1u, s->stripe_index);
    EXPECT_EQ(2, s->parity_units->map_index);
    const orv_uint16_t comp[3] = {3, 0, 1};
    const orv_uint32_t len[3] = {16, 16, 3};
    orv_uint16_t i = 0;
    for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next, i++) {
        EXPECT_EQ(comp[i], u->map_index);
        EXPECT_EQ(len[i], u->comp_length);
        EXPECT_EQ(16u, u->comp_offset);
    }
    EXPECT_EQ(3, i);
    EXPECT_EQ(3u, s->num_data_units);
    orv_sam_raid_dag_t *dag = graph_of(s);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_SET_LENGTH, dag->dag_type);
}

/* A verify covers whole rows and takes the verify graph; a stripe without
 * data the null graph; an operation the layout does not run 7. */
TEST_F(Raid5Stripes, VerifyNullAndRefusedOperations)
{
    verify.offset = 100;
    verify.length = 9 * KiB;
    packed.res = nullptr;
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_VERIFY_PARITY, 100, nullptr);
    ASSERT_EQ(2u, l->num_stripes);
    EXPECT_EQ(0u, l->head->first_offset);
    EXPECT_EQ(8 * KiB - 1, l->head->last_offset);
    EXPECT_EQ(3u, l->head->total_stripe_unit_number);
    orv_sam_raid_dag_t *dag = graph_of(l->head);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_VERIFY_PARITY, dag->dag_type);
    EXPECT_EQ(3, dag->head_node->num_succ);

    packed.stor_op = ORV_SAM_OP_WRITE;
    orv_sam_raid_stripe_t empty{};
    dag = graph_of(&empty);
    ASSERT_NE(nullptr, dag);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID5_NULL, dag->dag_type);
    packed.stor_op = ORV_SAM_OP_SETATTR;
    orv_sam_raid_dag_builder_t b;
    orv_test_log_capture quiet;
    l->head->num_data_units = 1;
    EXPECT_EQ(ORV_E_INVAL, ops.select_dag_creation(&op, l->head, &b));
    orv_sam_raid_stripe_builder_t sb;
    EXPECT_EQ(ORV_E_SAM_RAID_NOT_SUPPORTED, ops.select_stripe_creation(&op, &sb));
}

/* Two of three components (a growing object): a write to stripe 0 locks
 * the stripe at its choice. When another request holds that lock the
 * choice waits for the grant instead of failing on the queued answer. */
TEST_F(Raid5Stripes, ChoiceWaitsForAStripeLockHeldElsewhere)
{
    map.full_map.components.size = 2;
    sg_list data({100});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, 0, data.head());
    ASSERT_EQ(1u, l->num_stripes);
    orv_sam_packed_args_t other{};
    other.obj_id = packed.obj_id;
    orv_sm_range_lock_id_t id = 0, unique = 0;
    ASSERT_EQ(ORV_E_SAM_LOCK_TAKEN, orv_sam_raid_stripe_lock_acquire(&other, 0, 1, 33, nullptr, nullptr, nullptr,
                                                                     &id, &unique));
    orv_test_log_capture quiet;
    std::atomic<bool> chosen{false};
    orv_status_t st = 1;
    orv_sam_raid_dag_builder_t b = nullptr;
    std::thread t([&] {
        st = ops.select_dag_creation(&op, l->head, &b);
        chosen = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(chosen.load()); /* queued behind the other request */
    ASSERT_EQ(ORV_E_SAM_LOCK_RELEASED, orv_sam_raid_stripe_lock_release(&other, 0, 1, id));
    t.join();
    ASSERT_EQ(ORV_OK, st);
    EXPECT_NE(0u, l->head->range_lock_id);
    ASSERT_NE(nullptr, b);
    orv_sam_raid_dag_t *dag = nullptr;
    ASSERT_EQ(ORV_OK, b(&op, l->head, 0, &dag));
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_MIRRORED_WRITE, dag->dag_type);
    EXPECT_EQ(1u, dag->stripe_lock_held); /* its terminate node releases it */
    /* A graph that never runs leaves no lock behind once the pass ends. */
    orv_shutdown_list_run(op.op_shutdown_list, 0);
    op.op_shutdown_list = nullptr;
    auto ignore = [](void *, void *, orv_sm_range_lock_id_t, orv_sm_range_lock_id_t, orv_status_t) {};
    ASSERT_EQ(ORV_E_SAM_LOCK_TAKEN,
              orv_sam_raid_stripe_lock_acquire(&other, 0, 1, 33, ignore, nullptr, nullptr, &id, &unique));
    EXPECT_EQ(ORV_E_SAM_LOCK_RELEASED, orv_sam_raid_stripe_lock_release(&other, 0, 1, id));
}

/* The comparison of a verified read: each stripe's parity slice against
 * the XOR of its data; n 3, u 16. */
class Raid5VerifiedRead : public ::testing::Test {
protected:
    orv_sam_raid_layout_ops_and_params_t ops{};
    const orv_sam_raid_layout_ops_and_params_t *saved = nullptr;
    orv_agg_comp_obj_t comps[3] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_packed_args_t packed{};
    orv_sam_read_res_t res{};
    orv_sam_raid_rvp_t rvp{};
    std::vector<unsigned char> data;
    orv_sg_entry_t e[2] = {};

    void SetUp() override
    {
        orv_sam_raid_raid5_init_ops_and_params(&ops);
        saved = orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT];
        orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = &ops;
        map.full_map.layout_hdr = raid5_hdr(3, 16);
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.components = {3, comps};
        packed.map_ccaps = &map;
        packed.res = &res;
        packed.rvp = &rvp;
    }
    void TearDown() override
    {
        if (rvp.buffer != nullptr)
            orv_free(rvp.buffer, (size_t)rvp.buffer_size, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
        if (rvp.stripe_bitmap.array != nullptr)
            orv_free(rvp.stripe_bitmap.array, (size_t)rvp.stripe_bitmap.array_len * sizeof *rvp.stripe_bitmap.array,
                     ORV_MEM_POOL_ID__ORV_MAIN);
        orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = saved;
    }
    /* A read of `length` bytes from 0 in two entries, its parity buffer
     * prepared and filled with each stripe's true parity. */
    void read_of(u64 length, orv_uint32_t stripes)
    {
        data.resize(length);
        for (size_t i = 0; i < length; i++)
            data[i] = (unsigned char)(i * 13 + 5);
        e[0] = {data.data(), length / 3, &e[1]};
        e[1] = {data.data() + length / 3, length - length / 3, nullptr};
        packed.sg_list = &e[0];
        packed.offset = 0;
        packed.length = length;
        rvp.num_stripes = stripes;
        ASSERT_EQ(ORV_OK, orv_sam_raid_raid5_prepare_for_read_verify_parity(&packed));
        auto *p = static_cast<unsigned char *>(rvp.buffer);
        for (u64 x = 0; x < length; x++)
            p[x / 32 * 16 + x % 16] ^= data[x];
    }
};
TEST_F(Raid5VerifiedRead, ASecondStripeWhoseParityDiffersSetsItsBit)
{
    read_of(64, 2);
    EXPECT_EQ(32, rvp.buffer_size);
    static_cast<unsigned char *>(rvp.buffer)[16 + 7] ^= 1;
    orv_test_log_capture quiet;
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid5_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(0u, rvp.consistent);
    EXPECT_EQ(ORV_E_SAM_PARITY_MISMATCH, (orv_status_t)res.status);
    EXPECT_FALSE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 0));
    EXPECT_TRUE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 1));
}

TEST_F(Raid5VerifiedRead, AShortLastStripeComparesOnlyItsBytes)
{
    read_of(32 + 5, 2);
    EXPECT_EQ(16 + 5, rvp.buffer_size); /* the last slice is as long as its data */
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid5_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(1u, rvp.consistent);
    EXPECT_EQ(0u, res.status);
    /* One wrong parity byte inside the short stripe's five is caught. */
    static_cast<unsigned char *>(rvp.buffer)[16 + 4] ^= 0x80;
    orv_test_log_capture quiet;
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid5_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(0u, rvp.consistent);
    EXPECT_TRUE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 1));
}

/* The analysis after the comparison: checksums and at most one report. */
struct sent_report {
    orv_uint32_t kind;
    u64 offset, length;
    std::vector<orv_sm_report_parity_comp_t> items;
};
std::vector<sent_report> *sent = nullptr;

class Raid5ParityReports : public Raid5VerifiedRead {
protected:
    std::vector<sent_report> reports;
    decltype(orv_sam_raid_raid5_report_parity_send) saved_send = nullptr;
    orv_sam_read_args_t args{};

    void SetUp() override
    {
        Raid5VerifiedRead::SetUp();
        for (orv_uint16_t i = 0; i < 3; i++)
            comps[i].dev_id = 100u + i;
        packed.args = &args;
        sent = &reports;
        saved_send = orv_sam_raid_raid5_report_parity_send;
        orv_sam_raid_raid5_report_parity_send = [](orv_sam_raid_raid5_parity_report_t *r) {
            sent->push_back({r->args.val3, r->args.val1, r->args.val2,
                             std::vector<orv_sm_report_parity_comp_t>(r->args.parity_comps.data,
                                                                      r->args.parity_comps.data +
                                                                          r->args.parity_comps.size)});
            return (orv_status_t)ORV_OK;
        };
    }
    void TearDown() override
    {
        orv_sam_raid_raid5_report_parity_send = saved_send;
        orv_sam_raid_free_read_checksum(&res.read_checksum);
        orv_sam_raid_free_read_checksum(&args.read_checksum);
        sent = nullptr;
        Raid5VerifiedRead::TearDown();
    }
    void complete_and_analyze()
    {
        orv_test_log_capture quiet;
        ASSERT_EQ(ORV_OK, orv_sam_raid_raid5_complete_read_verify_parity(&packed, ORV_OK));
        ASSERT_EQ(ORV_OK, orv_sam_raid_raid5_analyze_read_verify_parity(&packed, nullptr));
    }
};

/* Stripe 1 of two (units 2 and 3 on components 2 and 0, parity on 1)
 * mismatches: with flag 0x80000 every unit of it is reported, and the
 * result carries each unit's CRC-32. */
TEST_F(Raid5ParityReports, APersistentMismatchReportsEveryUnitOfItsStripe)
{
    packed.flags = ORV_SAM_FLAG_RESULT_READ_CHECKSUM;
    read_of(64, 2);
    static_cast<unsigned char *>(rvp.buffer)[16 + 3] ^= 0xff;
    complete_and_analyze();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ORV_SAM_RAID5_PARITY_PERSISTENT, reports[0].kind);
    EXPECT_EQ(32u, reports[0].offset);
    EXPECT_EQ(32u, reports[0].length);
    ASSERT_EQ(3u, reports[0].items.size());
    const orv_uint64_t devs[3] = {102, 100, 101};
    ASSERT_NE(nullptr, res.read_checksum);
    ASSERT_EQ(6u, res.read_checksum->count);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(devs[i], reports[0].items[i].value1) << i;
        EXPECT_EQ(ORV_SAM_RAID5_PARITY_ITEM_PARITY, reports[0].items[i].value2);
        EXPECT_EQ(res.read_checksum->checksums[3 + i], reports[0].items[i].value3);
    }
    EXPECT_EQ(orv_sm_crc32_compute_buf(0, data.data() + 48, 16), res.read_checksum->checksums[4]);
    EXPECT_TRUE(orv_vl_bitmap_test(&res.read_checksum->stripe_bitmap, 1));
}

/* An earlier read found stripe 1 inconsistent; now it is consistent and
 * its second data unit's checksum changed: that unit alone is reported,
 * with the earlier checksum. Consistent without earlier checksums: none. */
TEST_F(Raid5ParityReports, AMismatchThatWentAwayReportsTheUnitThatChanged)
{
    read_of(64, 2);
    complete_and_analyze();
    EXPECT_TRUE(reports.empty());

    ASSERT_EQ(ORV_OK, orv_sam_raid_allocate_read_checksum(6, &args.read_checksum));
    for (int i = 0; i < 6; i++)
        args.read_checksum->checksums[i] = 0; /* filled below from this read */
    ASSERT_EQ(ORV_OK, orv_vl_bitmap_set(&args.read_checksum->stripe_bitmap, 1));
    packed.flags = ORV_SAM_FLAG_RESULT_READ_CHECKSUM;
    complete_and_analyze();
    ASSERT_NE(nullptr, res.read_checksum);
    for (int i = 0; i < 6; i++)
        args.read_checksum->checksums[i] = res.read_checksum->checksums[i];
    args.read_checksum->checksums[4] ^= 0x1234;
    reports.clear();
    complete_and_analyze();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ORV_SAM_RAID5_PARITY_TRANSIENT, reports[0].kind);
    EXPECT_EQ(32u, reports[0].offset);
    ASSERT_EQ(1u, reports[0].items.size());
    EXPECT_EQ(100u, reports[0].items[0].value1); /* unit 3: component 0 */
    EXPECT_EQ(ORV_SAM_RAID5_PARITY_ITEM_CHANGED, reports[0].items[0].value2);
    EXPECT_EQ(args.read_checksum->checksums[4], reports[0].items[0].value3);
}

} // namespace orv_sam_raid_raid5_test
