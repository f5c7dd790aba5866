/* Grouped RAID 5 stripes over a live pass: every unit holds exactly the
 * bytes the placement puts on its component, a request is cut at chunk
 * ends, groups of two are mirrors, reads ask the rest of the row. */
#include "storage/sam/raid/orv_sam_raid_grp_raid5_stripe.h"

#include <string.h>

#include <map>

#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

using namespace orv_test_raid;

namespace {

typedef orv_uint64_t u64;

class GrpRaid5Stripes : public RaidTest {
protected:
    static constexpr orv_uint16_t kComps = 6;
    orv_agg_comp_obj_t comps[kComps] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_read_args_t read{};
    orv_sam_write_args_t write{};
    orv_sam_verify_parity_args_t verify{};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        orv_sam_raid_grp_raid5_init_ops_and_params(&ops);
        for (orv_uint16_t i = 0; i < kComps; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.components = {kComps, comps};
        use(kComps, 64, 3, 2, 1);
        packed.map_ccaps = &map;
        op.layout_hdr = &map.full_map.layout_hdr;
        op.layout_ops = &ops;
        op.comp_a = &map.full_map.components;
    }
    grp_placement use(orv_uint16_t n, orv_uint32_t u, orv_uint16_t w, orv_uint16_t d, orv_uint8_t policy)
    {
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        map.full_map.layout_hdr.hdr.grp_raid5_left = {n, u, w, d, policy};
        map.full_map.components.size = n;
        return grp_placement{n, u, w, d, policy};
    }
    orv_sam_raid_stripe_list_t *build(orv_uint16_t stor_op, u64 offset, orv_sg_entry_t *data)
    {
        packed.stor_op = stor_op;
        packed.sg_list = data;
        read.offset = write.offset = offset;
        packed.args = stor_op == ORV_SAM_OP_READ ? (void *)&read : (void *)&write;
        orv_sam_raid_stripe_list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
        EXPECT_EQ(&map.full_map.layout_hdr, op.layout_hdr) << "the header goes back";
        EXPECT_EQ(&map.full_map.components, op.comp_a) << "the component view goes back";
        return l;
    }
    /* Every data byte of every unit is the caller's byte the placement
     * puts at that component offset. */
    void expect_placed(const grp_placement &p, orv_sam_raid_stripe_list_t *l, u64 offset, const sg_list &data)
    {
        std::map<std::pair<u64, u64>, u64> where;
        const u64 total = data.bytes.size() - 1; /* the helper keeps one guard byte */
        for (u64 x = offset; x < offset + total; x++)
            where[p.at(x)] = x;
        u64 seen = 0;
        for (orv_sam_raid_stripe_t *s = l->head; s != nullptr; s = s->next) {
            for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next) {
                EXPECT_EQ(&comps[u->map_index], u->comp_obj);
                /* Entries without a buffer are the holes of a packed read
                 * (the rows where the component holds parity). */
                u64 co = u->comp_offset;
                for (const orv_sg_entry_t *e = u->sg_entry; e != nullptr; e = e->next) {
                    for (u64 b = 0; e->buffer != nullptr && b < e->chunk_size; b++) {
                        auto it = where.find({u->map_index, co + b});
                        ASSERT_NE(where.end(), it) << "unit on " << u->map_index << " offset " << co + b;
                        ASSERT_EQ(data.bytes[it->second - offset], ((const unsigned char *)e->buffer)[b])
                            << "file byte " << it->second;
                        seen++;
                    }
                    co += e->chunk_size;
                }
                EXPECT_EQ(u->comp_offset + u->comp_length, co);
            }
        }
        EXPECT_EQ(total, seen);
    }
};

TEST_F(GrpRaid5Stripes, AWriteIsCutAtTheChunkEnd)
{
    for (orv_uint8_t policy : {1, 2, 3}) {
        SCOPED_TRACE((int)policy);
        const grp_placement p = use(kComps, 64, 3, 2, policy);
        /* 100 bytes before the end of chunk 1 (row 0, group 1), on into
         * row 1 where the policies differ. */
        const u64 offset = 2 * p.E() - 100;
        sg_list data({30, 70, 400, 300});
        orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, offset, data.head());
        ASSERT_NE(nullptr, l);
        expect_placed(p, l, offset, data);
        orv_sam_raid_stripe_t *first = l->head;
        /* The first stripe is the chunk's last 100 bytes, in group 1. */
        u64 first_bytes = 0;
        for (orv_sam_raid_stripe_unit_t *u = first->stripe_units; u != nullptr; u = u->next) {
            if (u == first->parity_units)
                continue;
            first_bytes += u->comp_length;
            EXPECT_GE(u->map_index, 3);
        }
        EXPECT_EQ(100u, first_bytes);
        EXPECT_EQ(orv_sam_raid_grp_raid5_get_stripe_index(&map.full_map.layout_hdr, offset), first->stripe_index);
        EXPECT_EQ(first->stripe_index, first->lock_offset);
        EXPECT_EQ(1u, first->lock_length);
        EXPECT_EQ(1u, first->lock_params_valid);
        EXPECT_EQ(p.parity_comp(offset), first->parity_units->map_index);
        /* The next starts the next chunk: the group of chunk 2 in row 1. */
        orv_sam_raid_stripe_t *next = first->next;
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(2u * 2, next->stripe_index);
        EXPECT_EQ(p.parity_comp(2 * p.E()), next->parity_units->map_index);
        for (orv_sam_raid_stripe_unit_t *u = next->stripe_units; u != nullptr; u = u->next)
            EXPECT_EQ(p.group(2), u->map_index / 3u);
        for (orv_sam_raid_stripe_t *s = l->head; s != nullptr; s = s->next)
            EXPECT_EQ(0u, s->mirror);
    }
}

/* A read packs each chunk's rows into one stripe and lets the device read
 * on to the end of the group's row on every component. */
TEST_F(GrpRaid5Stripes, AReadAsksForTheRestOfTheRow)
{
    const grp_placement p = use(kComps, 64, 3, 2, 2);
    const u64 offset = 3 * p.E() + 10; /* chunk 3: row 1, group 0 under rotation */
    sg_list data({150});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_READ, offset, data.head());
    ASSERT_NE(nullptr, l);
    expect_placed(p, l, offset, data);
    ASSERT_EQ(1u, l->num_stripes);
    for (orv_sam_raid_stripe_unit_t *u = l->head->stripe_units; u != nullptr; u = u->next) {
        EXPECT_LT(u->map_index, 3);
        if (u->comp_length == 0)
            continue;
        EXPECT_EQ(1u, u->prefetch);
        const u64 end = (u->comp_offset + u->comp_length) % 128;
        EXPECT_EQ(end == 0 ? 0 : 128 - end, u->prefetch_extra);
    }
}

/* Two components, or groups of two: mirror stripes on the RAID 1 graphs. */
TEST_F(GrpRaid5Stripes, GroupsOfTwoAreMirrors)
{
    struct {
        orv_uint16_t n, w;
    } cases[] = {{2, 4}, {4, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        use(c.n, 64, c.w, 2, 1);
        sg_list data({40});
        orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, 64 * 2 + 10, data.head());
        ASSERT_NE(nullptr, l);
        ASSERT_NE(nullptr, l->head);
        EXPECT_EQ(1u, l->head->mirror);
        orv_sam_raid_dag_builder_t b = nullptr;
        ASSERT_EQ(ORV_OK, ops.select_dag_creation(&op, l->head, &b));
        orv_sam_raid_dag_t *dag = nullptr;
        ASSERT_EQ(ORV_OK, b(&op, l->head, 0, &dag));
        EXPECT_EQ(ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE, dag->dag_type);
        EXPECT_EQ(&map.full_map.layout_hdr, op.layout_hdr);
        /* Both halves of the pair take the bytes at the same place; with
         * two pairs the second takes chunk 1. */
        const orv_uint16_t first = c.n == 4 ? 2 : 0;
        std::vector<orv_uint16_t> seen;
        for (orv_sam_raid_stripe_unit_t *u = l->head->stripe_units; u != nullptr; u = u->next) {
            seen.push_back(u->map_index);
            EXPECT_EQ(40u, u->comp_length);
            EXPECT_EQ(c.n == 4 ? 10u : 138u, u->comp_offset);
        }
        EXPECT_EQ((std::vector<orv_uint16_t>{first, (orv_uint16_t)(first + 1)}), seen);
    }
}

/* The set-length stripe lies in the group and row of the new end. */
TEST_F(GrpRaid5Stripes, SetLengthRewritesTheStripeOfTheNewEnd)
{
    struct {
        orv_uint8_t policy;
        u64 length;
        orv_uint16_t group;
        u64 row;
    } cases[] = {
        {1, 256 + 50, 1, 0},
        {1, 3 * 256 + 50, 1, 1},
        {2, 3 * 256 + 50, 0, 1},
        {2, 2 * 256, 1, 0}, /* ending on a chunk end: that chunk's last stripe */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        use(kComps, 64, 3, 2, c.policy);
        packed.stor_op = ORV_SAM_OP_SET_LENGTH;
        packed.length = c.length;
        packed.sg_list = nullptr;
        orv_sam_raid_stripe_list_t *l = nullptr;
        ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &l));
        ASSERT_EQ(1u, l->num_stripes);
        orv_sam_raid_stripe_t *s = l->head;
        EXPECT_EQ(0u, op.length);
        const u64 chunk = (c.length - 1) / 256;
        EXPECT_EQ(2 * chunk + (c.length - 1) % 256 / 128, s->stripe_index);
        ASSERT_NE(nullptr, s->parity_units);
        EXPECT_EQ(c.group, s->parity_units->map_index / 3u);
        EXPECT_EQ(c.row * 128, s->parity_units->comp_offset / 128 * 128);
        for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next) {
            EXPECT_EQ(c.group, u->map_index / 3u);
            EXPECT_EQ(c.row * 128, u->comp_offset / 128 * 128);
        }
    }
    /* An empty object ends in the first stripe. */
    u64 zero = 0, at = 0;
    orv_sg_entry_t *rest = nullptr;
    orv_sam_raid_stripe_t *s = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_grp_raid5_set_length_stripe_create(&op, 0, nullptr, &zero, &at, &rest, &s));
    EXPECT_EQ(0u, s->stripe_index);
    EXPECT_EQ(0, s->parity_units->map_index / 3);
    orv_sam_raid_stripe_builder_t b;
    packed.stor_op = ORV_SAM_OP_GETATTR;
    EXPECT_EQ(ORV_E_SAM_RAID_NOT_SUPPORTED, ops.select_stripe_creation(&op, &b));
}

/* A map that holds fewer groups than the header: a verify or a set length
 * that lands in a group the map does not hold finds no components there,
 * never the entries past the map's end. */
TEST_F(GrpRaid5Stripes, AGroupTheMapDoesNotHoldHasNoStripes)
{
    const grp_placement p = use(kComps, 64, 3, 2, 1);
    struct {
        orv_uint16_t present;
        u64 end; /* the verify's end, and the new length */
    } cases[] = {
        {3, 2 * p.E()},      /* the first group: chunk 1 is group 1's */
        {4, 2 * p.E()},      /* a group and one more component */
        {3, 2 * p.E() + 10}, /* chunk 2 is group 0's again: the verify still runs through chunk 1 */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.present);
        SCOPED_TRACE(c.end);
        map.full_map.components.size = c.present;
        packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
        packed.sg_list = nullptr;
        verify = {};
        verify.offset = 0;
        verify.length = c.end;
        packed.args = &verify;
        orv_sam_raid_stripe_list_t *l = nullptr;
        EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, orv_sam_raid_stripe_list_create(&op, &packed, &l));
        EXPECT_EQ(&map.full_map.components, op.comp_a) << "the component view goes back";
        for (orv_sam_raid_stripe_t *s = l != nullptr ? l->head : nullptr; s != nullptr; s = s->next)
            for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next)
                EXPECT_LT(u->map_index, c.present);
        packed.stor_op = ORV_SAM_OP_SET_LENGTH;
        packed.length = c.end;
        packed.args = nullptr;
        l = nullptr;
        const u64 chunk = (c.end - 1) / p.E();
        EXPECT_EQ(chunk % 2 == 1 ? ORV_E_SAM_COMP_NOT_CREATED : ORV_OK,
                  orv_sam_raid_stripe_list_create(&op, &packed, &l));
        EXPECT_EQ(&map.full_map.components, op.comp_a);
        for (orv_sam_raid_stripe_t *s = l != nullptr ? l->head : nullptr; s != nullptr; s = s->next) {
            EXPECT_LT(s->parity_units->map_index, c.present);
            for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next)
                EXPECT_LT(u->map_index, c.present);
        }
    }
    /* A growing first group keeps its stripes. */
    map.full_map.components.size = 2;
    sg_list data({40});
    orv_sam_raid_stripe_list_t *l = build(ORV_SAM_OP_WRITE, 10, data.head());
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(1u, l->num_stripes);
}

} // namespace
