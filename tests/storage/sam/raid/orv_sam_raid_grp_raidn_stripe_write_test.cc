/* Grouped RAID-N write, verify-parity and set-length stripes over a live
 * pass, through the engine's stripe-list loop and the layout's choice of
 * creator: where each unit lies, which ranges are read back, which
 * buffers are shared, how the caller's position moves. The layout is 20 components in groups of 10 with two
 * coding units, depth 4 and 64 KiB units unless a case says otherwise. */
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_write.h"

#include <string.h>

#include <random>
#include <tuple>
#include <vector>

#include "common/orv_reed_sol.h"

#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

namespace orv_sam_raid_grp_raidn_stripe_write_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
typedef orv_sam_raid_stripe_unit_t unit_t;
constexpr u64 U = 64 * 1024;
constexpr u64 S = 8 * U; /* data bytes per stripe */

/* What a unit is: component, first range, second range (and whether it
 * has a buffer), data bytes listed. */
struct shape {
    orv_uint16_t comp;
    u64 offset, length, offset_two, length_two;
    bool buffer_two;
    bool operator==(const shape &o) const
    {
        return std::tie(comp, offset, length, offset_two, length_two, buffer_two) ==
               std::tie(o.comp, o.offset, o.length, o.offset_two, o.length_two, o.buffer_two);
    }
};
std::ostream &operator<<(std::ostream &os, const shape &s)
{
    return os << "{" << s.comp << ", " << s.offset << "+" << s.length << ", two " << s.offset_two << "+"
              << s.length_two << (s.buffer_two ? " buffered" : "") << "}";
}

std::vector<shape> shapes(const unit_t *u)
{
    std::vector<shape> out;
    for (; u != nullptr; u = u->next)
        out.push_back({u->map_index, u->comp_offset, u->comp_length, u->offset_two, u->length_two,
                       u->sg_entry_two != nullptr});
    return out;
}

u64 listed(const orv_sg_entry_t *e)
{
    u64 n = 0;
    for (; e != nullptr; e = e->next)
        n += e->chunk_size;
    return n;
}

class GrpRaidnWriteStripes : public RaidTest {
protected:
    static constexpr orv_uint16_t kComps = 20;
    orv_agg_comp_obj_t comps[kComps] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_raid_rsrc_packet_t pk{};
    orv_sam_write_args_t write{};
    orv_sam_verify_parity_args_t verify{};

    void SetUp() override
    {
        RaidTest::SetUp();
        orv_sam_raid_grp_raidn_init_ops_and_params(&ops);
        for (orv_uint16_t i = 0; i < kComps; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.components = {kComps, comps};
        use(kComps, kComps, (orv_uint32_t)U, 10, 4, 2);
        packed.map_ccaps = &map;
        op.layout_hdr = &map.full_map.layout_hdr;
        op.layout_ops = &ops;
        op.comp_a = &map.full_map.components;
        pk.num_toks = 64;
        holder.packet = &pk;
    }
    void use(orv_uint16_t n, orv_uint16_t present, orv_uint32_t u, orv_uint16_t w, orv_uint16_t d, orv_uint8_t F,
             orv_uint8_t encoding = 1)
    {
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        map.full_map.layout_hdr.hdr.grp_raidn_left = {n, u, w, d, F, encoding};
        map.full_map.components.size = present;
    }
    orv_status_t build(orv_uint16_t stor_op, u64 offset, u64 length, orv_sg_entry_t *data,
                       orv_sam_raid_stripe_list_t **out)
    {
        packed.stor_op = stor_op;
        packed.sg_list = data;
        packed.length = length;
        write.offset = offset;
        verify.offset = offset;
        verify.length = length;
        packed.args = stor_op == ORV_SAM_OP_VERIFY_PARITY ? (void *)&verify : (void *)&write;
        /* As the aggregation machine does: the pass knows its list while
         * the stripes are made. */
        const orv_status_t st = orv_sam_raid_stripe_list_create(&op, &packed, &op.stripe_list);
        *out = op.stripe_list;
        return st;
    }
    orv_sam_raid_stripe_list_t *build_ok(orv_uint16_t stor_op, u64 offset, u64 length, orv_sg_entry_t *data)
    {
        orv_sam_raid_stripe_list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, build(stor_op, offset, length, data, &l));
        return l;
    }
};

TEST_F(GrpRaidnWriteStripes, ABytePlacesItsDataAndCodingUnits)
{
    /* 5 MiB + 300 KiB: data unit 4 of local stripe 2 of group 0's second
     * row, on component 0; 4 MiB: local stripe 0 of that row. */
    struct {
        u64 offset, stripe, comp, comp_offset, c0, c1;
    } rows[] = {{5550080, 10, 0, 438272, 4, 5}, {4194304, 8, 0, 262144, 8, 9}};
    for (const auto &r : rows) {
        sg_list data({1});
        orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, r.offset, 0, data.head());
        ASSERT_NE(nullptr, l);
        ASSERT_EQ(1u, l->num_stripes);
        orv_sam_raid_stripe_t *s = l->head;
        EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE, s->dag_type);
        EXPECT_EQ(r.stripe, s->stripe_index);
        EXPECT_EQ(std::vector<shape>({{(orv_uint16_t)r.comp, r.comp_offset, 1, r.comp_offset, 1, true}}),
                  shapes(s->stripe_units));
        EXPECT_EQ(std::vector<shape>({{(orv_uint16_t)r.c0, r.comp_offset, 1, r.comp_offset, 1, true},
                                      {(orv_uint16_t)r.c1, r.comp_offset, 1, r.comp_offset, 1, true}}),
                  shapes(s->parity_units));
        EXPECT_EQ(r.offset, s->first_offset);
        EXPECT_EQ(r.offset, s->last_offset);
    }
}

TEST_F(GrpRaidnWriteStripes, ThreeUnitsAreASmallWriteAndFourALargeOne)
{
    /* D = 8, F = 2: reading the old contents back pays while at most
     * (8 - 2) / 2 = 3 units change. */
    {
        sg_list data({3 * U});
        orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, 0, 0, data.head());
        orv_sam_raid_stripe_t *s = l->head;
        EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE, s->dag_type);
        EXPECT_EQ(3u, s->total_stripe_unit_number);
        EXPECT_EQ(5u, s->num_data_units) << "units read: 3 data and 2 coding";
        EXPECT_EQ(std::vector<shape>({{0, 0, U, 0, U, true}, {1, 0, U, 0, U, true}, {2, 0, U, 0, U, true}}),
                  shapes(s->stripe_units));
        EXPECT_EQ(std::vector<shape>({{8, 0, U, 0, U, true}, {9, 0, U, 0, U, true}}), shapes(s->parity_units));
        for (const unit_t *c = s->parity_units; c != nullptr; c = c->next)
            EXPECT_NE(c->sg_entry->buffer, c->sg_entry_two->buffer) << "new and old coding apart";
        EXPECT_EQ(7u, pk.num_toks_used) << "a buffer for 3 old data units, 2 new and 2 old coding units";
    }
    pk.num_toks_used = 0;
    {
        sg_list data({4 * U});
        orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, 0, 0, data.head());
        orv_sam_raid_stripe_t *s = l->head;
        EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE, s->dag_type);
        EXPECT_EQ(10u, s->total_stripe_unit_number);
        EXPECT_EQ(4u, s->num_data_units);
        EXPECT_EQ(std::vector<shape>({{0, 0, U, 0, 0, false},
                                      {1, 0, U, 0, 0, false},
                                      {2, 0, U, 0, 0, false},
                                      {3, 0, U, 0, 0, false},
                                      {4, 0, 0, 0, U, true}, /* the untouched four are read */
                                      {5, 0, 0, 0, U, true},
                                      {6, 0, 0, 0, U, true},
                                      {7, 0, 0, 0, U, true}}),
                  shapes(s->stripe_units));
        EXPECT_EQ(std::vector<shape>({{8, 0, U, 0, 0, false}, {9, 0, U, 0, 0, false}}), shapes(s->parity_units));
        EXPECT_EQ(6u, pk.num_toks_used);
    }
}

TEST_F(GrpRaidnWriteStripes, ALargeWriteReadsTheRestOfItsPartialUnits)
{
    /* Half a unit in, four units long: units 0 and 4 written in part. */
    sg_list data({4 * U});
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, U / 2, 0, data.head());
    orv_sam_raid_stripe_t *s = l->head;
    ASSERT_EQ(ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE, s->dag_type);
    EXPECT_EQ(5u, s->num_data_units);
    const std::vector<shape> want = {{0, U / 2, U / 2, 0, U / 2, true}, {1, 0, U, 0, 0, false},
                                     {2, 0, U, 0, 0, false},             {3, 0, U, 0, 0, false},
                                     {4, 0, U / 2, U / 2, U / 2, true}, {5, 0, 0, 0, U, true},
                                     {6, 0, 0, 0, U, true},             {7, 0, 0, 0, U, true}};
    EXPECT_EQ(want, shapes(s->stripe_units));
    EXPECT_EQ(s->aligned_data, s->stripe_units->next->next->next->next->sg_entry->buffer)
        << "work buffers align like the last written unit";
}

TEST_F(GrpRaidnWriteStripes, FullStripesAreDelayedWhileTwoOrMoreRemain)
{
    /* Three stripes and a bit: the first two see at least two stripes
     * left, and the third follows them; the tail is a small write. */
    sg_list data({3 * S + 100});
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, 0, 0, data.head());
    ASSERT_EQ(4u, l->num_stripes);
    std::vector<orv_uint32_t> kinds;
    for (orv_sam_raid_stripe_t *s = l->head; s != nullptr; s = s->next)
        kinds.push_back(s->dag_type);
    EXPECT_EQ(std::vector<orv_uint32_t>({16, 16, 16, 14}), kinds);
    EXPECT_EQ(1u, l->delayed_full_write);
    /* Stripe 1 rotates: its data starts on component 8. */
    orv_sam_raid_stripe_t *s1 = l->head->next;
    EXPECT_EQ(8u, s1->rotation);
    EXPECT_EQ(std::vector<shape>({{6, U, U, 0, 0, false}, {7, U, U, 0, 0, false}}), shapes(s1->parity_units));
    EXPECT_EQ(8u, s1->stripe_units->map_index);
    EXPECT_EQ(s1->aligned_data, s1->stripe_units->sg_entry->buffer);

    /* One stripe alone is written at once. */
    sg_list one({S});
    orv_sam_raid_stripe_list_t *l1 = build_ok(ORV_SAM_OP_WRITE, 2 * S, 0, one.head());
    ASSERT_EQ(1u, l1->num_stripes);
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE, l1->head->dag_type);
    EXPECT_EQ(0u, l1->delayed_full_write);
    EXPECT_EQ(10u, l1->head->total_stripe_unit_number);
}

TEST_F(GrpRaidnWriteStripes, AWriteNeverCrossesAStripeOrChunkEnd)
{
    /* From 100 bytes before the end of chunk 0 (stripe 3, group 0) into
     * chunk 1, which is group 1's first. */
    const u64 E = 4 * S, offset = E - 100;
    sg_list data({60, 40, 300});
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, offset, 0, data.head());
    ASSERT_EQ(2u, l->num_stripes);
    orv_sam_raid_stripe_t *a = l->head, *b = a->next;
    EXPECT_EQ(3u, a->stripe_index);
    EXPECT_EQ(E - 1, a->last_offset);
    EXPECT_EQ(0u, a->first_comp_index);
    EXPECT_EQ(100u, listed(a->stripe_units->sg_entry));
    EXPECT_EQ(4u, b->stripe_index);
    EXPECT_EQ(10u, b->first_comp_index);
    EXPECT_EQ(0u, b->rotation) << "the rotation restarts with the chunk";
    EXPECT_EQ(std::vector<shape>({{10, 0, 300, 0, 300, true}}), shapes(b->stripe_units));
    EXPECT_EQ(18u, b->parity_units->map_index);
    EXPECT_EQ(b->lock_offset, b->stripe_index);
    EXPECT_EQ(1u, b->lock_length);
}

TEST_F(GrpRaidnWriteStripes, AReplicatedGroupSharesOneListAndNoBuffers)
{
    /* Two groups of 3 copies (F 2): chunks of 4 units alternate between
     * them; ten units from mid-chunk run as stripes of at most a chunk. */
    use(6, 6, (orv_uint32_t)U, 3, 4, 2);
    pk.num_toks = 1;
    sg_list data({10 * U});
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, 2 * U, 0, data.head());
    ASSERT_EQ(3u, l->num_stripes);
    const struct {
        u64 first, length, comp_offset;
        orv_uint16_t base;
    } want[] = {{2 * U, 2 * U, 2 * U, 0}, {4 * U, 4 * U, 0, 3}, {8 * U, 4 * U, 4 * U, 0}};
    orv_sam_raid_stripe_t *s = l->head;
    for (const auto &w : want) {
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE, s->dag_type);
        EXPECT_EQ(w.first, s->first_offset);
        EXPECT_EQ(w.first / U, s->stripe_index);
        EXPECT_EQ(w.length / U, s->lock_length);
        EXPECT_EQ(3u, s->num_data_units);
        std::vector<shape> copies;
        for (orv_uint16_t c = 0; c < 3; c++)
            copies.push_back({(orv_uint16_t)(w.base + c), w.comp_offset, w.length, 0, 0, false});
        EXPECT_EQ(copies, shapes(s->stripe_units));
        EXPECT_EQ(s->stripe_units->sg_entry, s->stripe_units->next->sg_entry) << "one cut list";
        EXPECT_EQ(s->stripe_units->sg_entry, s->stripe_units->next->next->sg_entry);
        s = s->next;
    }
    EXPECT_EQ(0u, pk.num_toks_used) << "the whole segment runs on its single token";
}

TEST_F(GrpRaidnWriteStripes, VerifyParityReadsTheWholeStripe)
{
    /* Stripe 1 of group 0: data from component 8 on, coding on 6 and 7. */
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_VERIFY_PARITY, S, S, nullptr);
    ASSERT_EQ(1u, l->num_stripes);
    orv_sam_raid_stripe_t *s = l->head;
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION, s->dag_type);
    EXPECT_EQ(8u, s->num_data_units);
    EXPECT_EQ(10u, s->total_stripe_unit_number);
    std::vector<shape> data_units;
    for (orv_uint16_t p : {8, 9, 0, 1, 2, 3, 4, 5})
        data_units.push_back({p, U, 0, U, U, true});
    EXPECT_EQ(data_units, shapes(s->stripe_units));
    EXPECT_EQ(std::vector<shape>({{6, U, 0, U, U, true}, {7, U, 0, U, U, true}}), shapes(s->parity_units));
    EXPECT_EQ(S, s->first_offset);
    EXPECT_EQ(2 * S - 1, s->last_offset);

    /* Correcting the listed components: only where one of them is. */
    verify.mode = 1;
    const orv_uint64_t elsewhere[1] = {115}, here[1] = {107};
    verify.comp_dev_ids = elsewhere;
    verify.comp_count = 1;
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION,
              build_ok(ORV_SAM_OP_VERIFY_PARITY, S, S, nullptr)->head->dag_type);
    verify.comp_dev_ids = here;
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, build_ok(ORV_SAM_OP_VERIFY_PARITY, S, S, nullptr)->head->dag_type);
    verify.mode = 2;
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, build_ok(ORV_SAM_OP_VERIFY_PARITY, S, S, nullptr)->head->dag_type);
}

TEST_F(GrpRaidnWriteStripes, VerifyParityPastAPartialObjectsFirstRowCreatesNothing)
{
    /* 10 of 20 components: the first row is group 0's chunk, stripes 0-3. */
    map.full_map.components.size = 10;
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_VERIFY_PARITY, 2 * S, 4 * S, nullptr);
    ASSERT_EQ(2u, l->num_stripes) << "stripes 2 and 3, then nothing";
    EXPECT_EQ(3u, l->head->next->stripe_index);
    EXPECT_EQ(0u, op.length);
    EXPECT_EQ(6 * S, op.offset) << "moved to the end of the range";

    /* A growing first group (6 components) holds stripe 0 only. */
    map.full_map.components.size = 6;
    l = build_ok(ORV_SAM_OP_VERIFY_PARITY, 0, 8 * 4 * U, nullptr);
    ASSERT_EQ(1u, l->num_stripes);
    EXPECT_EQ(6u, l->head->total_stripe_unit_number);
    EXPECT_EQ(32 * U, op.offset);
}

TEST_F(GrpRaidnWriteStripes, SetLengthInAFirstDataUnitWritesTheCodingFromItsBuffer)
{
    /* New end 100 bytes into stripe 1, whose first data unit is on 8. */
    orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_SET_LENGTH, 0, S + 100, nullptr);
    ASSERT_EQ(1u, l->num_stripes);
    orv_sam_raid_stripe_t *s = l->head;
    EXPECT_EQ(ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH, s->dag_type);
    EXPECT_EQ(1u, s->stripe_index);
    EXPECT_EQ(1u, s->num_data_units);
    EXPECT_EQ(3u, s->total_stripe_unit_number);
    EXPECT_EQ(std::vector<shape>({{8, U, 0, U, 100, true}}), shapes(s->stripe_units));
    EXPECT_EQ(std::vector<shape>({{6, U, 100, 0, 0, false}, {7, U, 100, 0, 0, false}}), shapes(s->parity_units));
    for (const unit_t *c = s->parity_units; c != nullptr; c = c->next)
        EXPECT_EQ(s->stripe_units->sg_entry_two, c->sg_entry) << "read once, written as every coding unit";
    EXPECT_EQ(1u, pk.num_toks_used);
    EXPECT_EQ(0u, op.length);
}

TEST_F(GrpRaidnWriteStripes, SetLengthFurtherInReadsTheUnitsThatKeepData)
{
    struct {
        u64 N;
        u64 stripe;
        std::vector<shape> data;
        orv_uint16_t c0, c1;
    } rows[] = {
        /* Two units into stripe 0. */
        {U + 5, 0, {{0, 0, 0, 0, U, true}, {1, 0, 0, 0, 5, true}}, 8, 9},
        /* On the end of chunk 0: the stripe before the boundary, all of
         * its data units (not the next chunk's). */
        {4 * S,
         3,
         {{4, 3 * U, 0, 3 * U, U, true},
          {5, 3 * U, 0, 3 * U, U, true},
          {6, 3 * U, 0, 3 * U, U, true},
          {7, 3 * U, 0, 3 * U, U, true},
          {8, 3 * U, 0, 3 * U, U, true},
          {9, 3 * U, 0, 3 * U, U, true},
          {0, 3 * U, 0, 3 * U, U, true},
          {1, 3 * U, 0, 3 * U, U, true}},
         2,
         3},
        /* In chunk 5 (group 1, row 2): stripe 20, local stripe 0. */
        {20 * S + 2 * U, 20, {{10, 8 * U, 0, 8 * U, U, true}, {11, 8 * U, 0, 8 * U, U, true}}, 18, 19},
    };
    for (const auto &r : rows) {
        pk.num_toks_used = 0;
        orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_SET_LENGTH, 0, r.N, nullptr);
        ASSERT_EQ(1u, l->num_stripes) << r.N;
        orv_sam_raid_stripe_t *s = l->head;
        EXPECT_EQ(r.stripe, s->stripe_index) << r.N;
        EXPECT_EQ(r.data, shapes(s->stripe_units)) << r.N;
        const u64 at = r.data[0].offset_two;
        EXPECT_EQ(std::vector<shape>({{r.c0, at, U, 0, 0, false}, {r.c1, at, U, 0, 0, false}}),
                  shapes(s->parity_units))
            << r.N;
        EXPECT_NE(s->parity_units->sg_entry, s->parity_units->next->sg_entry) << r.N;
        EXPECT_EQ(r.data.size() + 2, pk.num_toks_used) << r.N;
    }
}

TEST_F(GrpRaidnWriteStripes, RefusedRequests)
{
    orv_sam_raid_stripe_list_t *l;
    u64 zero = 0, off = 0;
    orv_sam_raid_stripe_t *s;
    EXPECT_EQ(ORV_E_INVAL,
              orv_sam_raid_grp_raidn_set_length_stripe_create(&op, 0, nullptr, &zero, &off, nullptr, &s));
    use(kComps, kComps, (orv_uint32_t)U, 10, 4, 2, 2);
    sg_list data({10});
    EXPECT_EQ(ORV_E_SAM_BAD_ENCODING, build(ORV_SAM_OP_WRITE, 0, 0, data.head(), &l));
    EXPECT_EQ(ORV_E_SAM_BAD_ENCODING, build(ORV_SAM_OP_VERIFY_PARITY, 0, S, nullptr, &l));
    EXPECT_EQ(ORV_E_SAM_BAD_ENCODING, build(ORV_SAM_OP_SET_LENGTH, 0, 10, nullptr, &l));
    /* A replicated group the map does not hold yet. */
    use(6, 3, (orv_uint32_t)U, 3, 4, 2);
    sg_list far({10});
    EXPECT_EQ(ORV_E_SAM_INVALID_MAP, build(ORV_SAM_OP_WRITE, 4 * U, 0, far.head(), &l));
}

/* ---- bytes: the stripes through the Reed-Solomon nodes ---- */

/* The layout's placement over in-memory components: file byte x of
 * stripe B = x / S lies in chunk B / d of group (B / d) mod G, row
 * (B / d) / G, local stripe t = B mod d, data unit j on group position
 * (D t + j) mod W, coding k on (D t + D + k) mod W. */
struct model {
    u64 n, u, w, d, F, D, S, G;
    std::vector<std::vector<orv_byte_t>> comps;
    model(u64 n_, u64 u_, u64 w_, u64 d_, u64 F_, u64 rows)
        : n(n_), u(u_), w(w_), d(d_), F(F_), D(w_ - F_), S((w_ - F_) * u_), G(n_ / w_),
          comps(n_, std::vector<orv_byte_t>(rows * d_ * u_))
    {
    }
    u64 stripes() const { return comps[0].size() / u * G; }
    u64 base(u64 B) const { return B / d % G * w; }
    u64 start(u64 B) const { return B / d / G * d * u + B % d * u; }
    u64 data_comp(u64 B, u64 j) const { return base(B) + (D * (B % d) + j) % w; }
    u64 code_comp(u64 B, u64 k) const { return base(B) + (D * (B % d) + D + k) % w; }
    orv_byte_t &at(u64 x)
    {
        const u64 B = x / S, j = x % S / u;
        return comps[data_comp(B, j)][start(B) + x % u];
    }
    /* Coding of stripe B from its data, into out[F][u]. */
    std::vector<std::vector<orv_byte_t>> coding(u64 B)
    {
        std::vector<std::vector<orv_byte_t>> out(F, std::vector<orv_byte_t>(u));
        std::vector<orv_byte_t *> data(D), code(F);
        for (u64 j = 0; j < D; j++)
            data[j] = &comps[data_comp(B, j)][start(B)];
        for (u64 k = 0; k < F; k++)
            code[k] = out[k].data();
        EXPECT_EQ(ORV_OK, orv_reed_sol_full_encode((int)D, (int)F, data.data(), code.data(), u, ORV_TRUE, nullptr));
        return out;
    }
    void encode_all()
    {
        for (u64 B = 0; B < stripes(); B++) {
            auto c = coding(B);
            for (u64 k = 0; k < F; k++)
                memcpy(&comps[code_comp(B, k)][start(B)], c[k].data(), u);
        }
    }
    /* Every stripe's stored coding is the code of its data. */
    void expect_consistent(const char *what)
    {
        for (u64 B = 0; B < stripes(); B++) {
            auto c = coding(B);
            for (u64 k = 0; k < F; k++)
                ASSERT_EQ(0, memcmp(&comps[code_comp(B, k)][start(B)], c[k].data(), u))
                    << what << ": stripe " << B << " coding " << k;
        }
    }
    /* A list's bytes to or from a component. */
    void copy(const orv_sg_entry_t *e, u64 comp, u64 offset, bool to_component)
    {
        for (; e != nullptr; offset += e->chunk_size, e = e->next) {
            if (e->buffer == nullptr)
                continue;
            if (to_component)
                memcpy(&comps[comp][offset], e->buffer, e->chunk_size);
            else
                memcpy(e->buffer, &comps[comp][offset], e->chunk_size);
        }
    }
};

class GrpRaidnWriteBytes : public GrpRaidnWriteStripes {
protected:
    void SetUp() override
    {
        GrpRaidnWriteStripes::SetUp();
        if (!orv_reed_sol_initted) {
            ASSERT_EQ(ORV_OK, orv_reed_sol_init());
        }
    }
    /* A new pass: what the last one made goes back. */
    void next_pass()
    {
        orv_shutdown_list_run(op.op_shutdown_list, 0);
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
        pk.num_toks_used = 0;
        op.stripe_list = nullptr;
    }
    /* What the graphs do: read every second range, run the stripe's
     * encode node, write every unit that has a first range. */
    void run(model &m, orv_sam_raid_stripe_t *s)
    {
        for (const unit_t *chain_head : {s->stripe_units, s->parity_units})
            for (const unit_t *u = chain_head; u != nullptr; u = u->next)
                if (u->length_two != 0)
                    m.copy(u->sg_entry_two, u->map_index, u->offset_two, false);
        orv_sam_raid_dag_t dag{};
        dag.stripe = s;
        orv_sam_raid_dag_node_t node{};
        node.dag = &dag;
        orv_status_t st = ORV_E_INVAL;
        switch (s->dag_type) {
        case ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE:
            st = orv_sam_raid_raidn_small_write_reed_sol_encode(&packed, &node, &op);
            break;
        case ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE:
            st = orv_sam_raid_raidn_large_write_reed_sol_encode(&packed, &node, &op);
            break;
        case ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE:
        case ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE:
            st = orv_sam_raid_raidn_full_write_reed_sol_encode(&packed, &node, &op);
            break;
        case ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH:
            st = orv_sam_raid_raidn_set_length_reed_sol_encode(&packed, &node, &op);
            break;
        }
        ASSERT_EQ(ORV_OK, st) << "graph kind " << s->dag_type;
        for (const unit_t *chain_head : {s->stripe_units, s->parity_units})
            for (const unit_t *u = chain_head; u != nullptr; u = u->next)
                if (u->comp_length != 0)
                    m.copy(u->sg_entry, u->map_index, u->comp_offset, true);
    }
};

TEST_F(GrpRaidnWriteBytes, EveryWriteLeavesTheDataWrittenAndTheCodingOfIt)
{
    for (orv_uint8_t F : {1, 2}) {
        /* 20 components in groups of 10, 4 KiB units, depth 4: S = (10 - F)
         * units, chunks alternate between the groups. */
        const u64 u = 4096, S_F = (10 - F) * u;
        use(20, 20, (orv_uint32_t)u, 10, 4, F);
        model m(20, u, 10, 4, F, 2);
        std::mt19937 rng(F);
        for (auto &c : m.comps)
            for (auto &b : c)
                b = (orv_byte_t)rng();
        m.encode_all();
        const struct {
            u64 offset, length;
        } writes[] = {
            {0, 1},                       /* one byte: small */
            {S_F + 100, 3 * u},           /* small over units */
            {2 * S_F + u / 2, 5 * u},     /* large with partial ends */
            {3 * S_F, S_F},               /* one full stripe at once */
            {4 * S_F - 7, 3 * S_F + 20},  /* across a chunk end, full stripes delayed */
            {13 * S_F + u - 1, 2},        /* two units by one byte each */
        };
        for (const auto &wr : writes) {
            SCOPED_TRACE(::testing::Message() << "F " << (int)F << " write " << wr.offset << "+" << wr.length);
            next_pass();
            sg_list data({wr.length / 3, wr.length - wr.length / 3});
            for (auto &b : data.bytes)
                b = (unsigned char)rng();
            orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_WRITE, wr.offset, 0, data.head());
            ASSERT_NE(nullptr, l);
            for (orv_sam_raid_stripe_t *s = l->head; s != nullptr; s = s->next)
                run(m, s);
            for (u64 x = 0; x < wr.length; x++)
                ASSERT_EQ(data.bytes[x], m.at(wr.offset + x)) << "file byte " << wr.offset + x;
            m.expect_consistent("after the write");
        }
    }
}

TEST_F(GrpRaidnWriteBytes, SetLengthLeavesTheCodingOfTheDataKept)
{
    /* The new end's stripe: the data past it is gone from the components
     * (their lengths are set), so the coding is that of the data kept. */
    const u64 u = 4096, S2 = 8 * u;
    for (u64 N : {S2 + 100, S2 + u + 5, 4 * S2, 21 * S2 + 3 * u}) {
        SCOPED_TRACE(::testing::Message() << "new length " << N);
        next_pass();
        use(20, 20, (orv_uint32_t)u, 10, 4, 2);
        model m(20, u, 10, 4, 2, 3);
        std::mt19937 rng((unsigned)N);
        for (auto &c : m.comps)
            for (auto &b : c)
                b = (orv_byte_t)rng();
        m.encode_all();
        const u64 B = (N - 1) / S2;
        for (u64 x = N; x < (B + 1) * S2; x++)
            m.at(x) = 0;
        orv_sam_raid_stripe_list_t *l = build_ok(ORV_SAM_OP_SET_LENGTH, 0, N, nullptr);
        ASSERT_EQ(1u, l->num_stripes);
        run(m, l->head);
        auto c = m.coding(B);
        for (u64 k = 0; k < 2; k++)
            ASSERT_EQ(0, memcmp(&m.comps[m.code_comp(B, k)][m.start(B)], c[k].data(),
                                l->head->parity_units->comp_length))
                << "coding " << k;
    }
}

} // namespace orv_sam_raid_grp_raidn_stripe_write_test
