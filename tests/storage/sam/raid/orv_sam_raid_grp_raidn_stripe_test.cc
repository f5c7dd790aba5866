/* Grouped RAID-N read stripes over a live pass: every caller byte lands
 * where the placement puts it, a plain read sends one unit per component
 * with discard entries over its coding rows, a degraded read covers the
 * lost range on every data position and reads as many coding units as
 * data units are lost, a replicated read picks a normal copy or fails. */
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_read.h"

#include <string.h>

#include <set>
#include <utility>
#include <vector>

#include "common/orv_shutdown.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_write.h"
#include "storage/sam/raid/orv_sam_raid_raid1.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid5_dag.h"
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

using namespace orv_test_raid;

namespace {

typedef orv_uint64_t u64;
typedef orv_sam_raid_stripe_unit_t unit_t;

/* The layout's placement, from its rules: (component, component offset)
 * of file byte x, with c components present. */
struct raidn_placement {
    u64 n, u, w, d, F, c;
    u64 W() const { return w < c ? w : c; }
    u64 D() const { return W() - F; }
    u64 G() const { return c / w > 0 ? c / w : 1; }
    // Stripes go to groups in chunks of d, and inside a group each stripe starts D components
    // after the one before, modulo W. With w 10, d 4, F 2 and 20 components, unit 32 has B 4, r 1,
    // g 1, s 0 and t 0, so it lies on component 10 at offset 0; unit 40 has t 1 and lies on
    // component 18 at offset u.
    std::pair<u64, u64> at(u64 x) const
    {
        const u64 S = D() * u, B = x / S, r = B / d, g = r % G(), s = G() == 1 ? 0 : r / G();
        // A single group has no chunks, so the stripe number itself is the row. With several
        // groups the row restarts in each chunk and s moves it down by d units for each full round
        // over the groups.
        const u64 t = G() == 1 ? B : B % d, j = (x % S) / u;
        return {g * w + (D() * t + j) % W(), s * d * u + t * u + x % u};
    }
};

class GrpRaidnReads : public RaidTest {
protected:
    std::vector<orv_agg_comp_obj_t> comps;
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_raid_layout_ops_and_params_t raid1{};
    // Holds the process-wide table's RAID 1 entry while this fixture's own raid1 stands in for it.
    const orv_sam_raid_layout_ops_and_params_t *saved_raid1 = nullptr;
    orv_sam_raid_rsrc_packet_t pk{};
    raidn_placement p{};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        /* RAID 1's parameters note their read order in its statistics,
         * under the lock the storage access manager's start makes (and a
         * test before may have destroyed): made here, as that start does. */
        ASSERT_EQ(ORV_OK, orv_mutex_init(&orv_sam_raid1_stats_lock));
        ASSERT_EQ(ORV_OK, orv_shutdown_mutex(sl, nullptr, &orv_sam_raid1_stats_lock));
        orv_sam_raid_grp_raidn_init_ops_and_params(&ops);
        orv_sam_raid_raid1_init_ops_and_params(&raid1);
        // The read order sits in a table entry the fixture owns, so a test can change which copy a
        // replicated read prefers without touching the real RAID 1 parameters.
        memcpy(raid1.read_comps, ORV_SAM_RAID_RAID1_DEFAULT_ORDER, sizeof raid1.read_comps);
        saved_raid1 = orv_sam_raid_config[ORV_AGG_TYPE_RAID1];
        orv_sam_raid_config[ORV_AGG_TYPE_RAID1] = &raid1;
        pk.num_toks = 1000;
        holder.packet = &pk;
        packed.map_ccaps = &map;
        packed.stor_op = ORV_SAM_OP_READ;
        op.layout_ops = &ops;
        // Tests that do not call use() themselves rely on this geometry: two groups of ten, 8 data
        // and 2 coding units a stripe, four stripes a chunk.
        use(20, 65536, 10, 4, 2);
    }
    void TearDown() override
    {
        // The table must get its old entry back here: raid1 is a member of the fixture, and the
        // pointer to it would dangle once the fixture is destroyed.
        orv_sam_raid_config[ORV_AGG_TYPE_RAID1] = saved_raid1;
        RaidTest::TearDown();
    }
    // Sets the layout and a fresh, fully normal set of components, so it also undoes an earlier
    // lose(). A c of 0 means that all n components exist; a smaller c gives a map that holds fewer
    // components than its layout names.
    void use(orv_uint16_t n, orv_uint32_t u, orv_uint16_t w, orv_uint16_t d, orv_uint8_t F, orv_uint16_t c = 0)
    {
        if (c == 0)
            c = n;
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        map.full_map.layout_hdr.hdr.grp_raidn_left = {n, u, w, d, F, 1};
        comps.assign(c, orv_agg_comp_obj_t{});
        for (orv_uint16_t i = 0; i < c; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        // Taken after the assign above, which may move the vector's storage; the map keeps a bare
        // pointer into comps, so comps must not be resized anywhere else.
        map.full_map.components = {c, comps.data()};
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
        op.layout_hdr = &map.full_map.layout_hdr;
        op.comp_a = &map.full_map.components;
        op.degraded = 0;
        p = raidn_placement{n, u, w, d, F, c};
    }
    // Marks the loss in three places: the components, the map header and the operation. It must
    // come after use(), which resets all three. Even an empty list would make the object degraded,
    // so callers with nothing to lose skip the call.
    void lose(const std::vector<orv_uint16_t> &lost)
    {
        for (orv_uint16_t i : lost)
            comps[i].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
        map.full_map.map_hdr.avail_state = 2;
        op.degraded = 1;
    }
    /* The stripes the read builder makes of a read at offset, as the
     * stripe-list loop calls it. */
    std::vector<orv_sam_raid_stripe_t *> build(u64 offset, orv_sg_entry_t *data, orv_status_t want = ORV_OK)
    {
        std::vector<orv_sam_raid_stripe_t *> out;
        u64 length = 0;
        while (data != nullptr) {
            orv_sg_entry_t *rest = nullptr;
            orv_sam_raid_stripe_t *s = nullptr;
            const orv_status_t st =
                orv_sam_raid_grp_raidn_read_stripe_create(&op, 0, data, &length, &offset, &rest, &s);
            EXPECT_EQ(want, st);
            if (st != ORV_OK || s == nullptr)
                break;
            out.push_back(s);
            data = rest;
        }
        return out;
    }
    /* The components the stripe's graph sends a READ to, in order. */
    std::vector<orv_uint16_t> graph_reads(orv_sam_raid_stripe_t *s)
    {
        orv_sam_raid_dag_builder_t b = nullptr;
        EXPECT_EQ(ORV_OK, orv_sam_raid_grp_raidn_select_dag_creation(&op, s, &b));
        orv_sam_raid_dag_t *dag = nullptr;
        std::vector<orv_uint16_t> comps_read;
        if (b == nullptr || b(&op, s, 0, &dag) != ORV_OK || dag == nullptr)
            return comps_read;
        for (orv_uint16_t i = 0; i < dag->head_node->num_succ; i++) {
            const orv_sam_raid_dag_node_t *n = dag->head_node->succ[i];
            EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_READ_NODE, n->node_type);
            comps_read.push_back(n->stripe_unit->map_index);
        }
        return comps_read;
    }
    /* Walks a unit's list from its offset: calls f(component offset,
     * entry) for every entry; checks the list adds up to the length. */
    template <typename Fn> static void walk(const unit_t *un, Fn f)
    {
        u64 co = un->comp_offset;
        for (const orv_sg_entry_t *e = un->sg_entry; e != nullptr; e = e->next) {
            f(co, e);
            // Discard entries, which have a null buffer, move the component offset just as data
            // does; otherwise the data behind a skipped coding row would seem to lie one unit too
            // early.
            co += e->chunk_size;
        }
        EXPECT_EQ(un->comp_offset + un->comp_length, co) << "unit on " << un->map_index;
    }
    /* Every caller byte of the unit is the file byte the placement puts at
     * that component offset (for a replicated group, on any copy of the
     * group); returns how many there were. */
    u64 expect_placed(const unit_t *un, const sg_list &data, u64 offset)
    {
        const unsigned char *lo = data.bytes.data(), *hi = lo + data.bytes.size();
        u64 seen = 0;
        walk(un, [&](u64 co, const orv_sg_entry_t *e) {
            const unsigned char *b = static_cast<const unsigned char *>(e->buffer);
            if (b == nullptr || b < lo || b >= hi)
                return;
            const u64 x = offset + (u64)(b - lo);
            auto placed = [&](u64 i) {
                const auto want = p.at(x + i);
                // With one data unit a stripe, at() names only the group's first copy, yet the
                // read may use another. The component offset must still match exactly, but the
                // component only has to be in the same group: with w 3, components 3, 4 and 5 are
                // all accepted for group 1.
                if (p.D() == 1)
                    return want.second == co + i && want.first / p.w == un->map_index / p.w;
                return want == std::make_pair((u64)un->map_index, co + i);
            };
            // A failed assertion returns from the lambda, not from the test, so the walk goes on
            // with the next entry. The failed entry is not added to seen, and the caller's byte
            // total comes out short as well.
            for (u64 i = 0; i < e->chunk_size; i += 97) /* a byte in each run of 97, and the last */
                ASSERT_TRUE(placed(i)) << "file byte " << x + i << " on " << un->map_index << " at " << co + i;
            // In a 257-byte entry the loop looks at bytes 0, 97 and 194; byte 256 is the one that
            // shows an entry running past the end of a 256-byte unit.
            ASSERT_TRUE(placed(e->chunk_size - 1)) << "file byte " << x + e->chunk_size - 1;
            seen += e->chunk_size;
        });
        return seen;
    }
};

TEST_F(GrpRaidnReads, APlainReadOfThreeStripesSendsOneUnitPerComponentSkippingCodingRows)
{
    /* 24 units from stripe 4 (a chunk's first stripe), 8 data units a stripe. */
    const u64 u = 65536, offset = 4 * 8 * u;
    sg_list data({24 * u});
    auto stripes = build(offset, data.head());
    ASSERT_EQ(1u, stripes.size());
    orv_sam_raid_stripe_t *s = stripes[0];
    EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, s->dag_type);
    // Counts the unit structures, one per component, not the 24 data units they carry between
    // them.
    EXPECT_EQ(10u, s->num_data_units);
    EXPECT_EQ(0u, s->lock_params_valid) << "a normal read takes no stripe lock";
    EXPECT_EQ(1u, s->has_holes);
    EXPECT_EQ(nullptr, s->parity_units);
    /* Chunk 1 is group 1: components 10..19. Stripe t's coding units are on
     * group components 8t+8, 8t+9: a component holding coding between two
     * data rows carries a one-unit discard entry. */
    std::set<orv_uint16_t> seen_comps;
    u64 bytes = 0;
    for (unit_t *un = s->stripe_units; un != nullptr; un = un->next) {
        EXPECT_TRUE(seen_comps.insert(un->map_index).second) << "one unit per component";
        EXPECT_EQ(&comps[un->map_index], un->comp_obj);
        std::vector<u64> holes;
        walk(un, [&](u64, const orv_sg_entry_t *e) {
            if (e->buffer == nullptr)
                holes.push_back(e->chunk_size);
        });
        const orv_uint16_t gc = un->map_index - 10;
        // Stripes 4, 5 and 6 are rows 0, 1 and 2 of the group, with coding on group components 8
        // and 9, then 6 and 7, then 4 and 5. Components 8 and 9 can start at row 1 and 4 and 5 can
        // stop after row 1, so only 6 and 7 have a coding row between two data rows to discard.
        EXPECT_EQ(gc == 6 || gc == 7 ? std::vector<u64>{u} : std::vector<u64>{}, holes) << "component " << gc;
        bytes += expect_placed(un, data, offset);
    }
    EXPECT_EQ(10u, seen_comps.size());
    // A component has one unit here and its offsets only grow, so a byte that is in its right
    // place cannot be counted twice. The full total therefore means that nothing was left out.
    EXPECT_EQ(24 * u, bytes);
    EXPECT_EQ((std::vector<orv_uint16_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), graph_reads(s))
        << "ten commands, one per component";
    EXPECT_EQ(offset, s->first_offset);
    EXPECT_EQ(offset + 24 * u - 1, s->last_offset);
    /* Over several groups the device may read on to the end of the row. */
    for (unit_t *un = s->stripe_units; un != nullptr; un = un->next)
        EXPECT_EQ(1u, un->prefetch);
}

TEST_F(GrpRaidnReads, ReadsAreCutAtChunkEndsAndPlaceEveryByte)
{
    struct geometry {
        orv_uint16_t n, w, d;
        orv_uint8_t F;
        orv_uint16_t c;
    };
    struct read_case {
        geometry g;
        u64 offset, length;
        size_t stripes;
    };
    const u64 u = 256;
    // The stripe counts follow from the chunk size, d times D units. In the second case D is 5 and
    // a chunk is 10 units, so a read from unit 3 to unit 43 crosses the ends at 10, 20, 30 and 40
    // and makes five stripes.
    const read_case cases[] = {
        /* Two groups: a read across a chunk end is two stripes. */
        {{20, 10, 4, 2, 20}, 4 * 8 * u - 300, 600, 2},
        {{12, 6, 2, 1, 12}, 3 * u + 17, 40 * u, 5},
        /* One group: no chunks, a long read is one stripe wrapping many rows. */
        {{6, 6, 2, 2, 6}, 5 * u + 3, 37 * u, 1},
        {{5, 8, 4, 1, 5}, 0, 30 * u + 1, 1},
        /* A multi-group layout while only its first group exists. */
        {{20, 10, 4, 2, 10}, u + 1, 2 * 8 * u, 1},
    };
    for (const read_case &rc : cases) {
        SCOPED_TRACE(testing::Message() << "n " << rc.g.n << " w " << rc.g.w << " offset " << rc.offset);
        use(rc.g.n, (orv_uint32_t)u, rc.g.w, rc.g.d, rc.g.F, rc.g.c);
        // Three uneven entries make the cuts fall inside caller buffers. For 600 bytes they are
        // 200, 1 and 399 long, and the chunk end 300 bytes into the read splits the third.
        sg_list data({rc.length / 3, 1, rc.length - rc.length / 3 - 1});
        auto stripes = build(rc.offset, data.head());
        ASSERT_EQ(rc.stripes, stripes.size());
        u64 bytes = 0, next = rc.offset;
        for (orv_sam_raid_stripe_t *s : stripes) {
            EXPECT_EQ(next, s->first_offset) << "stripes follow each other";
            // last_offset is inclusive, so the next stripe has to start one byte after it.
            next = s->last_offset + 1;
            std::set<orv_uint16_t> seen;
            for (unit_t *un = s->stripe_units; un != nullptr; un = un->next) {
                EXPECT_TRUE(seen.insert(un->map_index).second);
                bytes += expect_placed(un, data, rc.offset);
            }
            EXPECT_EQ(seen.size(), s->num_data_units);
        }
        EXPECT_EQ(rc.length, bytes);
    }
}

TEST_F(GrpRaidnReads, ADegradedReadOfOneLostUnitReadsTheOtherDataUnitsAndOneCodingUnit)
{
    const u64 u = 65536;
    lose({0});
    sg_list data({u});
    auto stripes = build(0, data.head());
    ASSERT_EQ(1u, stripes.size());
    orv_sam_raid_stripe_t *s = stripes[0];
    EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ, s->dag_type);
    EXPECT_EQ(0u, s->low_offset);
    EXPECT_EQ(u - 1, s->high_offset);
    // num_data_units takes in the coding unit although that one hangs on the parity_units list, so
    // it is one more than the length of the stripe_units list.
    EXPECT_EQ(9u, s->num_data_units) << "8 data positions and one coding unit";
    EXPECT_EQ(1u, s->num_not_normal_data_units);
    EXPECT_EQ(1u, s->lock_params_valid);
    EXPECT_EQ(1u, s->lock_length);
    int positions = 0;
    for (unit_t *un = s->stripe_units; un != nullptr; un = un->next, positions++) {
        // Units are listed by data position. In stripe 0 the rotation is zero, so position and
        // component number are the same.
        EXPECT_EQ(positions, un->map_index);
        EXPECT_EQ(0u, un->comp_offset);
        EXPECT_EQ(u, un->comp_length);
        if (positions == 0) {
            EXPECT_EQ(ORV_SAM_RAID_UNIT_REBUILT, un->flags);
            EXPECT_EQ(u, expect_placed(un, data, 0));
        } else {
            EXPECT_EQ(ORV_SAM_RAID_UNIT_NOT_IN_RESULT, un->flags) << "read only for the rebuild";
            ASSERT_NE(nullptr, un->sg_entry);
            // A discard entry would not do here: the rebuild needs these bytes, so they have to
            // land in a real buffer even though the caller did not ask for them.
            EXPECT_NE(nullptr, un->sg_entry->buffer);
        }
    }
    EXPECT_EQ(8, positions);
    ASSERT_NE(nullptr, s->parity_units);
    EXPECT_EQ(nullptr, s->parity_units->next);
    EXPECT_EQ(8u, s->parity_units->map_index);
    EXPECT_EQ(0u, s->parity_units->comp_offset);
    EXPECT_EQ(u, s->parity_units->comp_length);
    // Component 9 holds the second coding unit and is left alone, since one lost data unit needs
    // only one coding unit.
    EXPECT_EQ((std::vector<orv_uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}), graph_reads(s))
        << "the other seven data units and one coding unit; nothing from the lost component";
}

TEST_F(GrpRaidnReads, DegradedReadsWidenEveryDataPositionToTheLostRange)
{
    /* One group of 10 (8 + 2), unit 64: the stripe's base is 0. */
    const u64 u = 64;
    struct widen_case {
        const char *what;
        std::vector<orv_uint16_t> lost;
        u64 offset, length;
        // Both ends are inclusive. They span the part of the lost units that was requested, unless
        // nothing but whole units is involved, when they run from 0 to u - 1.
        u64 low, high;
        size_t coding;
        /* The flags and work-buffer bytes the data positions end with. */
        std::vector<std::pair<orv_uint8_t, u64>> units;
    };
    constexpr orv_uint8_t X = ORV_SAM_RAID_UNIT_EXCESS, N = ORV_SAM_RAID_UNIT_NOT_IN_RESULT,
                          L = ORV_SAM_RAID_UNIT_REBUILT;
    // In the second case the read covers bytes 178 to 265: the last 14 bytes of unit 2, all of
    // unit 3 and the first 10 of unit 4, which is lost. The rebuild needs bytes 0 to 9 of each
    // position, so unit 2 gets a 10-byte work buffer, a 40-byte discard and then the caller's 14
    // bytes.
    const widen_case cases[] = {
        {"partial ends around a lost middle unit: buffers in front and at the end",
         {3}, u + 40, 4 * u - 20, 0, u - 1, 1,
         {{N, u}, {X, 40}, {0, 0}, {L, 0}, {0, 0}, {X, 44}, {N, u}, {N, u}}},
        {"a unit whose data starts past the lost range: a discard and a buffer in front",
         {4}, 2 * u + 50, 2 * u - 40, 0, 9, 1,
         {{N, 10}, {N, 10}, {X, 10}, {0, 0}, {L, 0}, {N, 10}, {N, 10}, {N, 10}}},
        {"a unit whose data ends before the lost range: a discard and a buffer at the end",
         {2}, 2 * u + 50, 2 * u - 40, 50, 63, 1,
         {{N, 14}, {N, 14}, {L, 0}, {0, 0}, {X, 14}, {N, 14}, {N, 14}, {N, 14}}},
        {"two lost data units read both coding units, a lost unrequested one is rebuilt too",
         {1, 6}, u, u, 0, u - 1, 2,
         {{N, u}, {L, 0}, {N, u}, {N, u}, {N, u}, {N, u}, {N | L, u}, {N, u}}},
    };
    for (const widen_case &wc : cases) {
        SCOPED_TRACE(wc.what);
        use(10, (orv_uint32_t)u, 10, 4, 2);
        lose(wc.lost);
        sg_list data({wc.length});
        auto stripes = build(wc.offset, data.head());
        ASSERT_EQ(1u, stripes.size());
        orv_sam_raid_stripe_t *s = stripes[0];
        ASSERT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ, s->dag_type);
        EXPECT_EQ(wc.low, s->low_offset);
        EXPECT_EQ(wc.high, s->high_offset);
        size_t i = 0;
        u64 bytes = 0;
        for (unit_t *un = s->stripe_units; un != nullptr; un = un->next, i++) {
            SCOPED_TRACE(testing::Message() << "position " << i);
            ASSERT_LT(i, wc.units.size());
            EXPECT_EQ(wc.units[i].first, un->flags);
            /* Work buffers: every entry with a buffer not the caller's. */
            u64 work = 0;
            walk(un, [&](u64, const orv_sg_entry_t *e) {
                const unsigned char *b = static_cast<const unsigned char *>(e->buffer);
                // Discards have no buffer and do not count as work: a unit with a 10-byte work
                // buffer and a 40-byte discard gives 10.
                if (b != nullptr && (b < data.bytes.data() || b >= data.bytes.data() + data.bytes.size()))
                    work += e->chunk_size;
            });
            EXPECT_EQ(wc.units[i].second, work);
            if ((un->flags & N) == 0) {
                EXPECT_EQ(work, un->excess);
            }
            // A data unit may reach beyond the lost range, because it also carries the caller's
            // bytes outside it. The coding units below serve the rebuild alone and must match the
            // range exactly.
            EXPECT_LE(un->comp_offset, s->low_offset);
            EXPECT_GE(un->comp_offset + un->comp_length, s->high_offset + 1);
            bytes += expect_placed(un, data, wc.offset);
        }
        // The list has all eight data positions, including those the read did not ask for.
        EXPECT_EQ(8u, i);
        EXPECT_EQ(wc.length, bytes);
        size_t coding = 0;
        for (unit_t *un = s->parity_units; un != nullptr; un = un->next, coding++) {
            EXPECT_EQ(ORV_AGG_COMP_STATE_NORMAL, comps[un->map_index].avail_state);
            EXPECT_EQ(s->low_offset, un->comp_offset);
            EXPECT_EQ(s->high_offset - s->low_offset + 1, un->comp_length);
        }
        EXPECT_EQ(wc.coding, coding);
        EXPECT_EQ(8u + wc.coding, s->num_data_units);
    }
}

TEST_F(GrpRaidnReads, ADegradedObjectReadsStripesWithoutLostRequestedUnitsPlainly)
{
    const u64 u = 64;
    use(10, (orv_uint32_t)u, 10, 4, 2);
    lose({9}); /* stripe 0's second coding unit */
    sg_list data({18 * u});
    auto stripes = build(0, data.head());
    /* Cut to stripes: stripe 0 is plain (its lost unit holds coding),
     * stripe 1's data runs over component 9, stripe 2's two units do not. */
    ASSERT_EQ(3u, stripes.size());
    // Stripe 1 starts on component 8, so its second data unit is on the lost component 9. Stripe 2
    // starts on component 6; component 9 holds its fourth data unit, but the read stops after the
    // first two, on 6 and 7, and needs no rebuild.
    EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, stripes[0]->dag_type);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ, stripes[1]->dag_type);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, stripes[2]->dag_type);
    EXPECT_EQ(8u, stripes[0]->num_data_units);
    EXPECT_EQ(2u, stripes[2]->num_data_units);
    for (orv_sam_raid_stripe_t *s : stripes) {
        // The plain stripes lock too: it is the state of the object, not the kind of stripe, that
        // asks for the lock. The lock is counted in stripes, starting at the stripe's own index.
        EXPECT_EQ(1u, s->lock_params_valid);
        EXPECT_EQ(s->stripe_index, s->lock_offset);
        EXPECT_EQ(1u, s->lock_length);
    }
}

TEST_F(GrpRaidnReads, AReplicatedReadTakesANormalCopyAtTheCopysOffsetOrFails)
{
    const u64 u = 64;
    struct copy_case {
        const char *what;
        orv_uint16_t n, w;
        std::vector<orv_uint8_t> order;
        std::vector<orv_uint16_t> lost;
        u64 offset;
        orv_status_t status;
        orv_uint16_t comp;
        u64 comp_offset;
    };
    // The numbers in an order are copies within a group, so group 1 with its copy 0 on component 3
    // lost reads copy 1 on component 4. At 8u + 5 the stripe is 8 and the chunk 2, which is group
    // 0 in its second round: one chunk of four rows down, giving 4u + 5.
    const copy_case cases[] = {
        {"one group: the copy is a mirror", 3, 3, {0, 1, 2, 3}, {}, 9 * u + 7, ORV_OK, 0, 9 * u + 7},
        {"one group, the first copies lost", 3, 3, {0, 1, 2, 3}, {0, 1}, 9 * u + 7, ORV_OK, 2, 9 * u + 7},
        {"the order's own first", 3, 3, {2, 0, 1, 3}, {}, u, ORV_OK, 2, u},
        {"a copy the order does not name", 3, 3, {2, 3, 3, 3}, {2}, u, ORV_OK, 0, u},
        {"two groups: chunk 1 is group 1, row 0", 6, 3, {0, 1, 2, 3}, {3}, 4 * u + 5, ORV_OK, 4, 5},
        {"two groups: chunk 2 is group 0, row 1", 6, 3, {0, 1, 2, 3}, {}, 8 * u + 5, ORV_OK, 0, 4 * u + 5},
        {"no copy normal", 6, 3, {0, 1, 2, 3}, {3, 4, 5}, 4 * u, ORV_E_SAM_INVALID_MAP, 0, 0},
    };
    for (const copy_case &cc : cases) {
        SCOPED_TRACE(cc.what);
        use(cc.n, (orv_uint32_t)u, cc.w, 4, 2);
        // Copies as many bytes as read_comps holds, so an order in the table must not be shorter
        // than that.
        memcpy(raid1.read_comps, cc.order.data(), sizeof raid1.read_comps);
        if (!cc.lost.empty())
            lose(cc.lost);
        sg_list data({3 * u});
        auto stripes = build(cc.offset, data.head(), cc.status);
        if (cc.status != ORV_OK) {
            EXPECT_TRUE(stripes.empty());
            continue;
        }
        ASSERT_FALSE(stripes.empty());
        orv_sam_raid_stripe_t *s = stripes[0];
        EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, s->dag_type);
        ASSERT_NE(nullptr, s->stripe_units);
        EXPECT_EQ(nullptr, s->stripe_units->next);
        EXPECT_EQ(cc.comp, s->stripe_units->map_index);
        EXPECT_EQ(cc.comp_offset, s->stripe_units->comp_offset);
        EXPECT_EQ(!cc.lost.empty(), s->lock_params_valid != 0) << "a degraded object's read locks";
        u64 bytes = 0;
        // Only the first stripe's copy is compared by number; the byte total runs over all
        // stripes, since a degraded object's read may be cut into several.
        for (orv_sam_raid_stripe_t *x : stripes)
            for (unit_t *un = x->stripe_units; un != nullptr; un = un->next)
                bytes += expect_placed(un, data, cc.offset);
        EXPECT_EQ(3 * u, bytes);
    }
}

TEST_F(GrpRaidnReads, EachOperationAndGraphKindFindsItsBuilder)
{
    const std::pair<orv_uint16_t, orv_sam_raid_stripe_builder_t> builders[] = {
        {ORV_SAM_OP_READ, orv_sam_raid_grp_raidn_read_stripe_create},
        {ORV_SAM_OP_WRITE, orv_sam_raid_grp_raidn_write_stripe_create},
        {ORV_SAM_OP_VERIFY_PARITY, orv_sam_raid_grp_raidn_verify_parity_stripe_create},
        {ORV_SAM_OP_SET_LENGTH, orv_sam_raid_grp_raidn_set_length_stripe_create},
        {ORV_SAM_OP_GETATTR, nullptr},
    };
    for (const auto &b : builders) {
        // The operation is the only thing changed between calls, so the choice of builder has to
        // come from it.
        packed.stor_op = b.first;
        orv_sam_raid_stripe_builder_t got = nullptr;
        EXPECT_EQ(b.second != nullptr ? ORV_OK : ORV_E_SAM_RAID_NOT_SUPPORTED,
                  ops.select_stripe_creation(&op, &got)) << b.first;
        EXPECT_EQ(b.second, got) << b.first;
    }
    // Kinds may share a builder: the delayed and immediate full writes do, and so do the parity
    // checks with and without correction.
    const std::pair<orv_uint32_t, orv_sam_raid_dag_builder_t> graphs[] = {
        {ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE, orv_sam_raid_raid1_create_nonredundant_write_dag},
        {ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, orv_sam_raid_raidn_create_standard_read_dag},
        {ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ, orv_sam_raid_raidn_create_degraded_read_dag},
        {ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE, orv_sam_raid_raidn_create_small_write_dag},
        {ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE, orv_sam_raid_raidn_create_large_write_dag},
        {ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE, orv_sam_raid_raidn_create_full_write_dag},
        {ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE, orv_sam_raid_raidn_create_full_write_dag},
        {ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, orv_sam_raid_raidn_create_verify_parity_dag},
        {ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION, orv_sam_raid_raidn_create_verify_parity_dag},
        {ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH, orv_sam_raid_raidn_create_set_length_dag},
        {ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE, nullptr}, /* another layout's kind */
        {ORV_SAM_RAID_DAG_GETATTR, nullptr},
    };
    orv_sam_raid_stripe_t s{};
    for (const auto &g : graphs) {
        s.dag_type = g.first;
        // Starting from a builder that is not null shows that the selector itself stores null for
        // a kind it does not support, rather than leaving the output untouched.
        orv_sam_raid_dag_builder_t got = orv_sam_raid_create_null_dag;
        EXPECT_EQ(g.second != nullptr ? ORV_OK : ORV_E_NOT_SUPPORTED, ops.select_dag_creation(&op, &s, &got))
            << g.first;
        EXPECT_EQ(g.second, got) << g.first;
    }
    orv_sam_raid_dag_builder_t got;
    EXPECT_EQ(ORV_E_INVAL, ops.select_dag_creation(&op, nullptr, &got));
    EXPECT_EQ(ORV_E_INVAL, ops.select_stripe_creation(&op, nullptr));
}

TEST_F(GrpRaidnReads, AnEncodingOtherThanReedSolomonIsRefused)
{
    // SetUp's use() stored 1 here. Changing this field alone keeps the rest of the layout valid,
    // so the refusal can only be due to the encoding.
    map.full_map.layout_hdr.hdr.grp_raidn_left.encoding = 2;
    sg_list data({100});
    // The check is inside build(), which compares the status and stops at the first failure; the
    // returned list is not needed.
    build(0, data.head(), 1818);
}

} // namespace
