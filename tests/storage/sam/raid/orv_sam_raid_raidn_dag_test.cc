/* Grouped RAID-N graphs and their Reed-Solomon nodes: the sliver walk
 * over ragged scatter-gather lists, every encode and decode against the
 * parity of flat buffers, the verify's correction modes and
 * the shapes of the graphs. */
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"

#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/orv_reed_sol.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

namespace orv_sam_raid_raidn_dag_test {

using namespace orv_test_raid;

typedef orv_sam_raid_stripe_unit_t unit_t;
typedef std::vector<orv_byte_t> bytes;

constexpr orv_uint32_t KiB = 1024;

/* The parity of flat blocks: the reference every node is held to. */
std::vector<bytes> encode(const std::vector<bytes> &data, int m)
{
    // The length of the first block sizes every coding block, so data must hold at least one block
    // and the others must be just as long.
    const size_t len = data[0].size();
    std::vector<bytes> code(m, bytes(len));
    std::vector<orv_byte_t *> d, c;
    for (auto &b : data)
        d.push_back(const_cast<orv_byte_t *>(b.data()));
    for (auto &b : code)
        c.push_back(b.data());
    EXPECT_EQ(ORV_OK, orv_reed_sol_full_encode((int)data.size(), m, d.data(), c.data(), len, ORV_TRUE, nullptr));
    return code;
}

// Each byte is the low part of one draw. The tests seed their generators with constants, so a
// failing run repeats with the same contents.
bytes random_bytes(size_t n, std::mt19937 &rng)
{
    bytes b(n);
    for (auto &x : b)
        x = (orv_byte_t)rng();
    return b;
}

/* One stripe of a grouped RAID-N layout over test buffers. */
struct rs_stripe {
    orv_agg_layout_hdr_t hdr{};
    std::vector<orv_agg_comp_obj_t> comps;
    orv_agg_comp_obj_a comp_a{};
    // Units, entries and blocks are linked by raw address, and a deque keeps its elements in place
    // while it grows at the end. A vector would move them and leave the lists dangling.
    std::deque<unit_t> units;
    std::deque<orv_sg_entry_t> entries;
    std::deque<bytes> blocks;
    orv_sam_raid_stripe_t s{};
    // Code indexes 0 to k - 1 are data units and k to W - 1 are coding units, where k is W - m.
    orv_uint16_t W = 0, m = 0, k = 0;

    // Sets the geometry but does not clear units, entries or the stripe's two lists, so a test
    // that builds several stripes assigns a fresh rs_stripe first.
    void init(orv_uint16_t width, orv_uint16_t faults, orv_uint32_t u, orv_uint16_t first = 0,
              orv_uint16_t rotation = 0)
    {
        W = width;
        m = faults;
        k = (orv_uint16_t)(W - m);
        // The group starts at component `first`, so the layout needs that many components ahead of
        // it: first 6 with W 6 gives 12, of which the stripe uses 6 to 11.
        const orv_uint16_t n = (orv_uint16_t)(first + W);
        hdr.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        hdr.hdr.grp_raidn_left = {n, u, W, 4, (orv_uint8_t)m, 1};
        comps.resize(n);
        for (orv_uint16_t i = 0; i < n; i++)
            comps[i] = {100u + i, ORV_AGG_COMP_STATE_NORMAL, 0, 0, 0};
        comp_a = {n, comps.data()};
        s.stripe_width = W;
        s.first_comp_index = first;
        s.rotation = rotation;
        // These counts describe a stripe with all its units. A test that leaves some out
        // overwrites them before it builds a graph or runs a node that depends on them.
        s.num_data_units = k;
        s.total_stripe_unit_number = W;
        // The stripe's range starts out unbounded; the decode tests narrow it to the lost bytes.
        s.low_offset = 0;
        s.high_offset = ~0ull;
    }
    // Places a code index on its component. With first 6, rotation 3 and W 6, index 0 lands on 6 +
    // 3 = 9, index 3 wraps to 6 and index 5 lands on 8.
    orv_uint16_t map_of(orv_uint16_t ci) const { return (orv_uint16_t)(s.first_comp_index + (ci + s.rotation) % W); }
    /* A list over b (kept alive here) cut at the sizes; a size of 0 in
     * holes marks an entry without buffer. */
    orv_sg_entry_t *list(bytes &b, const std::vector<size_t> &cuts, const std::vector<bool> &holes = {})
    {
        // The tail points at the link to fill next, first the head and then the `next` field of
        // the last entry, so appending needs no special case for an empty list.
        orv_sg_entry_t *head = nullptr, **tail = &head;
        size_t at = 0;
        for (size_t i = 0; i < cuts.size(); i++) {
            const bool hole = i < holes.size() && holes[i];
            // A hole still takes up its share of b: with cuts of 4 KiB and 4 KiB and the first a
            // hole, the second entry points 4 KiB into b. Cuts beyond the end of `holes` are
            // ordinary entries.
            entries.push_back({hole ? nullptr : b.data() + at, cuts[i], nullptr});
            *tail = &entries.back();
            tail = &entries.back().next;
            at += cuts[i];
        }
        // The cuts have to cover b exactly; a shorter sum would leave bytes out of the list and a
        // longer one would point past the buffer.
        EXPECT_EQ(at, b.size());
        return head;
    }
    bytes &keep(bytes b)
    {
        // Taking the block over gives it the lifetime of the stripe, so the entries that point
        // into it outlast the caller's temporary.
        blocks.push_back(std::move(b));
        return blocks.back();
    }
    /* The unit of code index ci (data or coding by the index). */
    unit_t *add(orv_uint16_t ci)
    {
        // The unit starts zeroed, with no range and no flags; first() and second() fill in the
        // ranges it needs. init() has to come before, since comps and k are read here.
        units.push_back({});
        unit_t *u = &units.back();
        u->map_index = map_of(ci);
        u->comp_obj = &comps[u->map_index];
        unit_t **t = ci < k ? &s.stripe_units : &s.parity_units;
        // Walking to the end keeps each list in the order of the add() calls, which need not be
        // the order of the code indexes.
        while (*t != nullptr)
            t = &(*t)->next;
        *t = u;
        return u;
    }
    // Fills the unit's first range. In the write tests this is what goes to the component, new
    // data or computed parity; in the degraded reads it is what was read or has to be rebuilt.
    void first(unit_t *u, orv_uint64_t off, bytes &b, const std::vector<size_t> &cuts)
    {
        u->comp_offset = off;
        u->comp_length = (orv_uint32_t)b.size();
        u->sg_entry = list(b, cuts);
    }
    // Fills the second range, which holds contents read back from the component: old data and old
    // parity for a small write, untouched data for a large one, and the whole unit for a verify.
    void second(unit_t *u, orv_uint64_t off, bytes &b, const std::vector<size_t> &cuts)
    {
        u->offset_two = off;
        u->length_two = (orv_uint32_t)b.size();
        u->sg_entry_two = list(b, cuts);
    }
};

/* Ragged cuts of n bytes, different per unit. */
std::vector<size_t> ragged(size_t n, unsigned seed)
{
    // The cuts add up to exactly n, as list() requires, and n = 0 gives no cuts. The same seed
    // gives the same cuts.
    std::vector<size_t> cuts;
    std::mt19937 rng(seed);
    while (n != 0) {
        // A cut is 1 to 5000 bytes, never 0, so the loop ends; the sizes follow no alignment, and
        // buffers of different units end at unrelated offsets.
        size_t c = 1 + rng() % 5000;
        c = c < n ? c : n;
        cuts.push_back(c);
        n -= c;
    }
    return cuts;
}

// Fixture for one stripe at a time: use() sets the layout, the helpers of `f` add units and
// buffers, and then run() calls a single node function or a test creates a whole graph.
class RaidN : public RaidTest {
protected:
    // Set only when this fixture initialized the codec, so that TearDown does not shut down one
    // that was already up.
    bool started_rs = false;
    rs_stripe f;
    orv_sam_verify_parity_args_t vargs{};
    orv_sam_verify_parity_res_t vres{};

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        if (!orv_reed_sol_initted) {
            ASSERT_EQ(ORV_OK, orv_reed_sol_init());
            started_rs = true;
        }
    }
    void TearDown() override
    {
        RaidTest::TearDown();
        if (started_rs)
            orv_reed_sol_shutdown();
    }
    // The operation keeps pointers into `f`. Resetting `f` by assignment keeps those addresses but
    // empties what they point to, so the reset goes before this call and not after it.
    void use(orv_uint16_t W, orv_uint16_t m, orv_uint32_t u, orv_uint16_t first = 0, orv_uint16_t rotation = 0)
    {
        f.init(W, m, u, first, rotation);
        op.layout_hdr = &f.hdr;
        op.comp_a = &f.comp_a;
    }
    /* A lone node of the given work over the stripe. */
    orv_status_t run(orv_sam_raid_node_func_t func)
    {
        // Builds a graph of one node and calls its function directly, so the result is there on
        // return and no other node runs. The node type is the same for encodes and decodes; the
        // function passed in decides the work.
        orv_sam_raid_dag_t *dag;
        EXPECT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
        // The node function takes no stripe as an argument, so the stripe is attached to the graph
        // the node belongs to.
        dag->stripe = &f.s;
        orv_sam_raid_dag_node_t *n;
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n, ORV_SAM_RAID_READ_RS_NODE, func, 0, 0, nullptr, dag));
        return func(&packed, n, &op);
    }
};

/* ---- positions and slivers ---- */

TEST_F(RaidN, SliversEndWhereAnyUnitsBufferEndsOrAnotherUnitStarts)
{
    use(3, 1, 64 * KiB);
    bytes &a = f.keep(bytes(64 * KiB)), &b = f.keep(bytes(64 * KiB)), &c = f.keep(bytes(8 * KiB));
    unit_t *ua = f.add(0), *ub = f.add(1), *uc = f.add(2);
    // The cuts and ranges put boundaries at 4 KiB (unit 0's first entry ends), 20 KiB (unit 2
    // starts), 28 KiB (unit 2 ends) and 64 KiB, which gives slivers of 4, 16, 8 and 36 KiB.
    f.first(ua, 0, a, {4 * KiB, 60 * KiB});
    f.first(ub, 0, b, {64 * KiB});
    f.first(uc, 20 * KiB, c, {8 * KiB}); /* starts later: absent from the slivers before it */
    orv_sam_raid_raidn_sliver_comp_t comp[3];
    orv_uint32_t nd, nc;
    int ed[4], ec[4];
    // No unit carries the rebuilt flag, so both erased lists come back empty.
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_setup_sliver(1, &f.s, comp, nullptr, &nd, ed, &nc, ec));
    EXPECT_EQ(0u, nd);
    EXPECT_EQ(0u, nc);
    const struct {
        orv_uint64_t off;
        orv_uint32_t len;
        orv_byte_t *pa, *pb, *pc;
    } want[] = {
        {0, 4 * KiB, a.data(), b.data(), nullptr},
        {4 * KiB, 16 * KiB, a.data() + 4 * KiB, b.data() + 4 * KiB, nullptr},
        {20 * KiB, 8 * KiB, a.data() + 20 * KiB, b.data() + 20 * KiB, c.data()},
        {28 * KiB, 36 * KiB, a.data() + 28 * KiB, b.data() + 28 * KiB, nullptr},
    };
    orv_byte_t *p[3];
    for (auto &w : want) {
        // The offset is output only, and 99 would show up if it were not written. The length goes
        // in as a cap and comes out as the sliver's size, so it is set again for each step.
        orv_uint64_t off = 99;
        orv_uint32_t len = 64 * KiB;
        ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_next_sliver(&f.s, comp, nullptr, &off, &len, p, nullptr));
        EXPECT_EQ(w.off, off);
        EXPECT_EQ(w.len, len);
        EXPECT_EQ(w.pa, p[0]);
        EXPECT_EQ(w.pb, p[1]);
        EXPECT_EQ(w.pc, p[2]);
    }
    orv_uint64_t off;
    orv_uint32_t len = 64 * KiB;
    // The end of the walk is a length of 0 with ORV_OK, not an error status; a caller has to test
    // the length.
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_next_sliver(&f.s, comp, nullptr, &off, &len, p, nullptr));
    EXPECT_EQ(0u, len) << "the walk is over";
}

TEST_F(RaidN, SliverOfAHoleHasNoPointerAndTheCapHolds)
{
    use(3, 1, 64 * KiB);
    bytes &a = f.keep(bytes(8 * KiB)), &b = f.keep(bytes(8 * KiB));
    unit_t *ua = f.add(0), *ub = f.add(1);
    // The range is set by hand because first() has no way to mark an entry as a hole.
    ua->comp_offset = 0;
    ua->comp_length = 8 * KiB;
    ua->sg_entry = f.list(a, {4 * KiB, 4 * KiB}, {true, false});
    f.first(ub, 0, b, {8 * KiB});
    orv_sam_raid_raidn_sliver_comp_t comp[3];
    orv_uint32_t nd, nc;
    int ed[4], ec[4];
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_setup_sliver(1, &f.s, comp, nullptr, &nd, ed, &nc, ec));
    orv_byte_t *p[3];
    orv_uint64_t off;
    // The cap cuts the hole's 4 KiB in two: the first sliver is 0 to 3 KiB, the next only the 1
    // KiB left of the hole, and the third starts at 4 KiB, where unit 0 has a buffer again.
    orv_uint32_t len = 3 * KiB; /* the caller's cap */
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_next_sliver(&f.s, comp, nullptr, &off, &len, p, nullptr));
    EXPECT_EQ(3 * KiB, len);
    EXPECT_EQ(nullptr, p[0]) << "a hole";
    EXPECT_EQ(b.data(), p[1]);
    len = 64 * KiB;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_next_sliver(&f.s, comp, nullptr, &off, &len, p, nullptr));
    EXPECT_EQ(3 * KiB, off);
    EXPECT_EQ(1 * KiB, len);
    len = 64 * KiB;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_next_sliver(&f.s, comp, nullptr, &off, &len, p, nullptr));
    EXPECT_EQ(4 * KiB, off);
    EXPECT_EQ(a.data() + 4 * KiB, p[0]);
}

TEST_F(RaidN, ErasedListsAreAscendingAndHoldFourOfAKind)
{
    // With W 8 and m 2 there are six data units, so code index 7 is coding unit 7 - 6 = 1.
    use(8, 2, 4 * KiB);
    // The units are added out of order on purpose: the erased list has to be sorted by code index,
    // not by position in the stripe's list.
    for (orv_uint16_t ci : {5, 1, 3})
        f.add(ci)->flags |= ORV_SAM_RAID_UNIT_REBUILT;
    f.add(7)->flags |= ORV_SAM_RAID_UNIT_REBUILT;
    orv_uint32_t nd, nc;
    int ed[4], ec[4];
    // Without an array of sliver positions the call still fills in the erased lists, which is all
    // this test looks at.
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_setup_sliver(2, &f.s, nullptr, nullptr, &nd, ed, &nc, ec));
    ASSERT_EQ(3u, nd);
    EXPECT_EQ(1, ed[0]);
    EXPECT_EQ(3, ed[1]);
    EXPECT_EQ(5, ed[2]);
    ASSERT_EQ(1u, nc);
    EXPECT_EQ(1, ec[0]) << "the second coding unit";
    // Two more flagged units make the erased data 0, 1, 2, 3 and 5, one more than the four slots
    // hold, and the call has to fail instead of writing past them.
    for (orv_uint16_t ci : {0, 2})
        f.add(ci)->flags |= ORV_SAM_RAID_UNIT_REBUILT;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_raidn_setup_sliver(2, &f.s, nullptr, nullptr, &nd, ed, &nc, ec))
        << "a fifth erased data unit does not fit";
}

/* ---- encodes ---- */

/* A stripe of width W, m coding units, len bytes per unit at offset off,
 * with old and new contents per data unit. */
struct contents {
    std::vector<bytes> old_data, new_data, old_code, new_code;
    // The new stripe starts as a copy of the old one and only the touched units get new bytes, so
    // both parities are taken over the same untouched data.
    contents(int k, int m, size_t len, std::mt19937 &rng, const std::vector<int> &touched)
    {
        for (int i = 0; i < k; i++)
            old_data.push_back(random_bytes(len, rng));
        new_data = old_data;
        for (int i : touched)
            new_data[i] = random_bytes(len, rng);
        old_code = encode(old_data, m);
        new_code = encode(new_data, m);
    }
};

TEST_F(RaidN, EveryWriteEncodeMatchesTheParityOfTheNewStripe)
{
    std::mt19937 rng(136);
    const orv_uint32_t len = 12 * KiB;
    for (orv_uint16_t m : {1, 2})
        for (int kind = 0; kind < 3; kind++) { /* full, small, large */
            SCOPED_TRACE("m " + std::to_string(m) + " kind " + std::to_string(kind));
            // Every round needs empty unit lists, and use() would keep those of the round before.
            f = rs_stripe();
            // A group starting at component 6 with rotation 3 makes each component index differ
            // from its code index, so a node that mixed up the two would pick wrong coefficients.
            use(6, m, 64 * KiB, 6, 3);
            const int k = 6 - m;
            std::vector<int> touched = {1, 2};
            // A full write touches the other units as well. Units 1 and 2 are already listed, so
            // -1 stands in for them and is erased below: for k 4 the list goes from 1, 2, 0, -1,
            // -1, 3 to 1, 2, 0, 3.
            if (kind == 0)
                for (int i = 0; i < k; i++)
                    touched.push_back(i == 1 || i == 2 ? -1 : i);
            touched.erase(std::remove(touched.begin(), touched.end(), -1), touched.end());
            contents c(k, m, len, rng, touched);
            std::vector<bytes *> out;
            for (int i = 0; i < k; i++) {
                const bool t = kind == 0 || i == 1 || i == 2;
                if (kind == 1 && !t)
                    continue; /* a small write has only the touched units */
                unit_t *u = f.add((orv_uint16_t)i);
                // Each list gets a seed of its own, so new data, old data and parity are all cut
                // differently and the slivers have to follow every one of them.
                if (t)
                    f.first(u, 8 * KiB, f.keep(c.new_data[i]), ragged(len, i));
                // A small write needs the old bytes of the units it changes, to take them out of
                // the old parity. A large write needs the bytes of the units it does not change,
                // to encode the whole stripe. A full write reads nothing.
                if ((kind == 1 && t) || (kind == 2 && !t))
                    f.second(u, 8 * KiB, f.keep(c.old_data[i]), ragged(len, 10 + i));
            }
            for (int j = 0; j < m; j++) {
                unit_t *u = f.add((orv_uint16_t)(k + j));
                bytes &nb = f.keep(bytes(len));
                f.first(u, 8 * KiB, nb, ragged(len, 20 + j));
                out.push_back(&nb);
                // Only the small write starts from the old parity; the other two compute it from
                // data alone.
                if (kind == 1)
                    f.second(u, 8 * KiB, f.keep(c.old_code[j]), ragged(len, 30 + j));
            }
            orv_sam_raid_node_func_t func = kind == 0   ? orv_sam_raid_raidn_full_write_reed_sol_encode
                                            : kind == 1 ? orv_sam_raid_raidn_small_write_reed_sol_encode
                                                        : orv_sam_raid_raidn_large_write_reed_sol_encode;
            ASSERT_EQ(ORV_OK, run(func));
            // All three kinds are held to the encode of the complete new stripe, though the small
            // write sees just two of its data units.
            for (int j = 0; j < m; j++)
                EXPECT_TRUE(*out[j] == c.new_code[j]) << "coding unit " << j;
        }
}

TEST_F(RaidN, SetLengthCodesTheDataKeptWithZerosBeyondTheEnd)
{
    std::mt19937 rng(7);
    const orv_uint32_t u = 8 * KiB;
    use(5, 2, u, 0, 0);
    /* New end inside data unit 1: unit 0 whole, unit 1 cut at 3000. */
    std::vector<bytes> data = {random_bytes(u, rng), random_bytes(u, rng), bytes(u), bytes(u)};
    bytes cut1(data[1].begin(), data[1].begin() + 3000);
    std::fill(data[1].begin() + 3000, data[1].end(), 0);
    // The reference encodes k = 3 blocks: unit 0 whole, unit 1 with zeros after byte 3000, and
    // unit 2 all zeros.
    const std::vector<bytes> want = encode({data[0], data[1], data[2]}, 2);
    // The stripe lists only the units that keep data, 2 data and 2 coding. Unit 2 is absent, and
    // the node has to count it as zeros.
    f.s.num_data_units = 2;
    f.s.total_stripe_unit_number = 4;
    f.second(f.add(0), 0, f.keep(data[0]), ragged(u, 1));
    // This list ends after 3000 bytes while the parity covers 8 KiB, so the rest of unit 1 has to
    // enter the code as zeros too.
    f.second(f.add(1), 0, f.keep(cut1), ragged(3000, 2));
    std::vector<bytes *> code;
    for (orv_uint16_t j = 0; j < 2; j++) {
        // The output starts as 0xee, so a parity byte the node fails to write cannot pass as a
        // zero.
        bytes &b = f.keep(bytes(u, 0xee));
        f.first(f.add((orv_uint16_t)(3 + j)), 0, b, ragged(u, 3 + j));
        code.push_back(&b);
    }
    ASSERT_EQ(ORV_OK, run(orv_sam_raid_raidn_set_length_reed_sol_encode));
    EXPECT_TRUE(*code[0] == want[0]);
    EXPECT_TRUE(*code[1] == want[1]);
}

/* ---- degraded read ---- */

TEST_F(RaidN, DegradedReadRebuildsLostDataOnly)
{
    std::mt19937 rng(11);
    const orv_uint32_t len = 16 * KiB;
    // No case loses more data units than it has coding units, the limit of what the code can
    // rebuild. With one coding unit present, the decode has to work from P or Q alone.
    const struct {
        const char *name;
        std::vector<int> lost;
        std::vector<int> coding; /* coding units in the stripe */
    } cases[] = {
        {"one lost, both coding units", {2}, {0, 1}},
        {"one lost, P absent", {0}, {1}},
        {"one lost, Q absent", {3}, {0}},
        {"two lost", {1, 3}, {0, 1}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        f = rs_stripe();
        use(6, 2, 64 * KiB, 2, 5);
        std::vector<bytes> data;
        for (int i = 0; i < 4; i++)
            data.push_back(random_bytes(len, rng));
        std::vector<bytes> code = encode(data, 2);
        std::vector<bytes *> lost, coding;
        for (int i = 0; i < 4; i++) {
            const bool gone = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
            // A lost unit gets a zeroed buffer of full length, which is where the decode has to
            // put the rebuilt bytes.
            bytes &b = f.keep(gone ? bytes(len) : data[i]);
            unit_t *u = f.add((orv_uint16_t)i);
            f.first(u, 4 * KiB, b, ragged(len, 40 + i));
            if (gone) {
                // This flag is what marks the unit as erased; its buffer looks like any other to
                // the node.
                u->flags |= ORV_SAM_RAID_UNIT_REBUILT;
                lost.push_back(&b);
            }
        }
        for (int j : c.coding) {
            bytes &b = f.keep(code[j]);
            f.first(f.add((orv_uint16_t)(4 + j)), 4 * KiB, b, ragged(len, 50 + j));
            coding.push_back(&b);
        }
        // The bounds are inclusive: with an offset of 4 KiB and 16 KiB per unit they are 4096 and
        // 20479.
        f.s.low_offset = 4 * KiB;
        f.s.high_offset = 4 * KiB + len - 1;
        ASSERT_EQ(ORV_OK, run(orv_sam_raid_raidn_degraded_read_reed_sol_decode));
        for (size_t i = 0; i < lost.size(); i++)
            EXPECT_TRUE(*lost[i] == data[c.lost[i]]) << "lost unit " << c.lost[i];
        for (size_t j = 0; j < coding.size(); j++)
            EXPECT_TRUE(*coding[j] == code[c.coding[j]]) << "coding is left as read";
        for (unit_t *u = f.s.stripe_units; u != nullptr; u = u->next)
            if (u->flags & ORV_SAM_RAID_UNIT_REBUILT) {
                // A rebuilt unit has to report its full length, as no read ran on it that could
                // have set one.
                EXPECT_EQ(len, u->result_length);
            }
    }
}

TEST_F(RaidN, DegradedReadSkipsWhatLiesBeforeTheLostRange)
{
    std::mt19937 rng(12);
    const orv_uint32_t u = 16 * KiB, half = 8 * KiB;
    use(4, 1, u);
    std::vector<bytes> data = {random_bytes(half, rng), random_bytes(half, rng), random_bytes(half, rng)};
    // Only the second halves are encoded, so this parity belongs to the bytes from 8 to 16 KiB of
    // each unit.
    bytes code = encode(data, 1)[0];
    /* Unit 0 was read from the start of its unit: only its second half
     * meets the lost range [half, u). */
    bytes whole = random_bytes(half, rng);
    // The first half of unit 0 is random filler that is not part of the code: if the decode
    // started there, the rebuilt unit would come out wrong.
    whole.insert(whole.end(), data[0].begin(), data[0].end());
    // The lost range starts at 8 KiB, 5 KiB into the second entry, so the walk has to skip one
    // whole entry and part of the next.
    f.first(f.add(0), 0, f.keep(whole), {3 * KiB, 13 * KiB});
    unit_t *lost = f.add(1);
    bytes &rebuilt = f.keep(bytes(half));
    f.first(lost, half, rebuilt, {half});
    lost->flags |= ORV_SAM_RAID_UNIT_REBUILT;
    f.first(f.add(2), half, f.keep(data[2]), {half});
    f.first(f.add(3), half, f.keep(code), {half});
    f.s.low_offset = half;
    f.s.high_offset = u - 1;
    ASSERT_EQ(ORV_OK, run(orv_sam_raid_raidn_degraded_read_reed_sol_decode));
    EXPECT_TRUE(rebuilt == data[1]);
}

/* ---- verify parity ---- */

class RaidNVerify : public RaidN {
protected:
    const orv_uint32_t U = 8 * KiB;
    std::vector<bytes> data, code;
    std::vector<bytes *> read_back; /* by code index */
    orv_sam_raid_dag_t *dag = nullptr;
    orv_sam_raid_dag_node_t *compare = nullptr;

    /* A verified stripe whose read-back buffers hold a consistent stripe,
     * each cut in two at the half so that slivers split there. */
    void build(orv_uint16_t W, orv_uint16_t m, orv_uint32_t type, orv_uint8_t mode)
    {
        std::mt19937 rng(W * 10 + m);
        f = rs_stripe();
        // With rotation 1 the code indexes 0 to W - 2 lie on components 1 to W - 1, and the last
        // coding unit lies on component 0.
        use(W, m, U, 0, 1);
        f.s.dag_type = type;
        data.clear();
        for (int i = 0; i < W - m; i++)
            data.push_back(random_bytes(U, rng));
        code = encode(data, m);
        read_back.assign(W, nullptr);
        for (orv_uint16_t ci = 0; ci < W; ci++) {
            bytes &b = f.keep(ci < W - m ? data[ci] : code[ci - (W - m)]);
            // Only the second range is set. A first range on a unit after the compare therefore
            // comes from the compare node, which the correction test checks.
            f.second(f.add(ci), 2 * U, b, {U / 2, U / 2});
            read_back[ci] = &b;
        }
        // In the tests below, mode 3 looks for the bad unit itself, mode 2 rebuilds the coding
        // units, mode 1 rebuilds the components named in the request, and mode 4 is refused.
        vargs.mode = mode;
        vargs.offset = 0;
        vargs.length = ~0ull >> 1;
        vres = {};
        // The result starts out as consistent and a mismatch has to clear it; a compare that finds
        // nothing leaves it at 1.
        vres.parity_ok = 1;
        packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
        packed.args = &vargs;
        packed.res = &vres;
        ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_verify_parity_dag(&op, &f.s, 0, &dag));
        // The path is block node, first read, compare node. Any of the reads would do, since each
        // has the compare as its only successor.
        compare = dag->head_node->succ[0]->succ[0];
        ASSERT_EQ((orv_uint32_t)ORV_SAM_RAID_VERIFY_PARITY_RS_COMPARE_NODE, compare->node_type);
    }
    // Calls the compare without running the reads, so it sees the buffers as build() filled them
    // and the test then changed them.
    orv_status_t verify() { return orv_sam_raid_raidn_verify_parity_reed_sol_compare(&packed, compare, &op); }
    // Two steps past the compare, after the commit node. In a graph without correction the
    // terminate node is found here, so written() checks the type before it reads the branch.
    orv_sam_raid_dag_node_t *conditional() { return compare->succ[0]->succ[0]; }
    /* The units the correcting branch writes, in order (none: no branch). */
    std::vector<unit_t *> written()
    {
        std::vector<unit_t *> w;
        orv_sam_raid_dag_node_t *c = conditional();
        if (c->node_type != ORV_SAM_RAID_CONDITIONAL_NODE || c->branch == 0)
            return w;
        // The second successor heads the correcting branch, and its own successors are the write
        // nodes, one per unit.
        for (orv_uint16_t i = 0; i < c->succ[1]->num_succ; i++)
            w.push_back(c->succ[1]->succ[i]->stripe_unit);
        return w;
    }
    unit_t *unit_of(orv_uint16_t ci)
    {
        for (unit_t &u : f.units)
            if (orv_sam_raid_raidn_code_index(&f.s, &u) == ci)
                return &u;
        return nullptr;
    }
};

TEST_F(RaidNVerify, ConsistentStripesPassWithEitherCode)
{
    for (orv_uint16_t m : {1, 2}) {
        build(5, m, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, 3);
        EXPECT_EQ(ORV_OK, verify());
        EXPECT_EQ(1u, vres.parity_ok);
        EXPECT_EQ(0u, vres.status);
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(RaidNVerify, WithoutCorrectionAMismatchIsReportedAndNothingWritten)
{
    for (orv_uint16_t m : {1, 2}) {
        build(5, m, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION, 3);
        (*read_back[1])[100] ^= 0x5a;
        // The copy is taken after the damage: the compare must leave the wrong byte as it found
        // it.
        const bytes before = *read_back[1];
        EXPECT_EQ(ORV_OK, verify());
        EXPECT_EQ(0u, vres.parity_ok);
        EXPECT_EQ(0u, vres.status);
        EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_TERMINATE_NODE, compare->succ[0]->succ[0]->node_type)
            << "no conditional node, no branch";
        // Without a correcting branch only the commit node leads here; the graph with correction
        // has two ways in.
        EXPECT_EQ(1u, compare->succ[0]->succ[0]->num_pred);
        EXPECT_TRUE(*read_back[1] == before);
    }
}

TEST_F(RaidNVerify, LocateAndCorrectRewritesTheOneBadUnit)
{
    for (orv_uint16_t bad : {0, 3, 4, 5}) { /* data units, P and Q */
        SCOPED_TRACE("bad " + std::to_string(bad));
        build(6, 2, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, 3);
        // Kept before the damage. The two flipped bytes lie in different halves, so both slivers
        // find an error and have to agree on the unit.
        const bytes good = *read_back[bad];
        (*read_back[bad])[10] ^= 1;
        (*read_back[bad])[U - 1] ^= 0x80;
        ASSERT_EQ(ORV_OK, verify());
        EXPECT_EQ(0u, vres.parity_ok);
        EXPECT_EQ(0u, vres.status);
        const std::vector<unit_t *> w = written();
        ASSERT_EQ(1u, w.size());
        EXPECT_EQ(unit_of(bad), w[0]);
        EXPECT_TRUE(*read_back[bad] == good) << "rebuilt in its buffer";
        // The write uses the first range, which build() left empty, so the compare has to copy
        // place, length and buffers over from the second.
        EXPECT_EQ(2 * U, w[0]->comp_offset);
        EXPECT_EQ(U, w[0]->comp_length);
        EXPECT_EQ(w[0]->sg_entry_two, w[0]->sg_entry) << "it writes what was rebuilt";
        // The terminate node follows both the conditional node itself and the correcting branch,
        // hence two predecessors.
        orv_sam_raid_dag_node_t *term = conditional()->succ[0];
        EXPECT_EQ(2u, term->num_pred);
        EXPECT_EQ(conditional(), term->pred[0]);
    }
}

TEST_F(RaidNVerify, LocateGivesUpWhenSliversBlameDifferentUnitsOrTheCodeCannotLocate)
{
    build(6, 2, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, 3);
    (*read_back[1])[5] ^= 0x11;         /* first sliver */
    (*read_back[2])[U / 2 + 5] ^= 0x22; /* second sliver */
    // Each half alone has one bad unit and could be located, but the two point at different units.
    // The node still returns ORV_OK; the failure shows only in the result's status.
    EXPECT_EQ(ORV_OK, verify());
    EXPECT_EQ(0u, vres.parity_ok);
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_TOO_MANY_CORRUPTIONS, vres.status);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(0, conditional()->branch);

    build(4, 1, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, 3);
    (*read_back[0])[0] ^= 1;
    EXPECT_EQ(ORV_OK, verify());
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_TOO_MANY_CORRUPTIONS, vres.status) << "one coding unit cannot place an error";
    EXPECT_TRUE(written().empty());
}

TEST_F(RaidNVerify, CodingModeRebuildsEveryCodingUnitDataFirstOrder)
{
    build(6, 2, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, 2);
    // Both coding units are damaged below, more than a search could place. This mode does not
    // search: it takes the data as given and encodes P and Q again.
    const bytes p = *read_back[4], q = *read_back[5];
    (*read_back[4])[7] ^= 3;
    (*read_back[5]).assign(U, 0);
    ASSERT_EQ(ORV_OK, verify());
    const std::vector<unit_t *> w = written();
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(unit_of(4), w[0]);
    EXPECT_EQ(unit_of(5), w[1]);
    EXPECT_TRUE(*read_back[4] == p);
    EXPECT_TRUE(*read_back[5] == q);
}

TEST_F(RaidNVerify, NamedComponentsAreRebuiltAndCutToTheirLength)
{
    build(6, 2, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, 1);
    const bytes d1 = *read_back[1], q = *read_back[5];
    (*read_back[1]).assign(U, 0);
    (*read_back[5])[0] ^= 9;
    /* Q first in the request: the writes still go data first. */
    packed.vp_count = 2;
    // The request names components, not code indexes: with rotation 1, index 5 is component 0 and
    // index 1 is component 2.
    packed.vp_comp_index[0] = unit_of(5)->map_index;
    packed.vp_comp_length[0] = ~0ull;
    packed.vp_comp_index[1] = unit_of(1)->map_index;
    // The length counts from the start of the component and the unit starts at 2 * U, so 1000
    // bytes are left to write. The buffer is still rebuilt whole; only the write is cut.
    packed.vp_comp_length[1] = 2 * U + 1000; /* the component ends inside the unit */
    ASSERT_EQ(ORV_OK, verify());
    const std::vector<unit_t *> w = written();
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(unit_of(1), w[0]);
    EXPECT_EQ(unit_of(5), w[1]);
    EXPECT_EQ(1000u, w[0]->comp_length);
    EXPECT_EQ(U, w[1]->comp_length);
    EXPECT_TRUE(*read_back[1] == d1);
    EXPECT_TRUE(*read_back[5] == q);
}

TEST_F(RaidNVerify, MoreUnitsThanTheCodeRebuildsAreRefusedAndNothingWritten)
{
    const struct {
        const char *name;
        orv_uint16_t W, m;
        std::vector<orv_uint16_t> named;
        orv_uint8_t mode;
    } cases[] = {
        {"three named, two coding units", 6, 2, {0, 1, 4}, 1},
        {"five data units named", 8, 2, {0, 1, 2, 3, 4}, 1},
        {"two named, one coding unit", 4, 1, {0, 1}, 1},
        {"unknown mode", 6, 2, {}, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.W, c.m, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY, c.mode);
        (*read_back[0])[0] ^= 1;
        packed.vp_count = (orv_uint16_t)c.named.size();
        for (size_t i = 0; i < c.named.size(); i++) {
            packed.vp_comp_index[i] = unit_of(c.named[i])->map_index;
            packed.vp_comp_length[i] = ~0ull;
        }
        // A request that cannot be met fails the node itself, unlike a search that finds no single
        // unit, which returns ORV_OK and sets the status.
        EXPECT_EQ(ORV_E_INVAL, verify());
        EXPECT_TRUE(written().empty());
        // The request belongs to the fixture and build() does not reset this count, so it is
        // cleared before the next graph is made.
        packed.vp_count = 0;
    }
}

/* ---- graph shapes ---- */

/* The graph level by level as the machine runs it: per level the node
 * kind and count ("B1 R4 RS1 C1 T1"); READ and WRITE nodes must have one
 * predecessor and one successor. */
std::string shape(orv_sam_raid_dag_t *dag)
{
    auto name = [](orv_uint32_t t) -> std::string {
        switch (t) {
        case ORV_SAM_RAID_BLOCK_NODE: return "B";
        case ORV_SAM_RAID_COMMIT_NODE: return "C";
        case ORV_SAM_RAID_TERMINATE_NODE: return "T";
        case ORV_SAM_RAID_CONDITIONAL_NODE: return "?";
        case ORV_SAM_RAID_READ_NODE: return "R";
        case ORV_SAM_RAID_WRITE_NODE: return "W";
        case ORV_SAM_RAID_FWO_NODE: return "F";
        default: return "RS";
        }
    };
    std::string out = name(dag->head_node->node_type) + "1";
    // Follows the first successor from level to level and takes the number of successors as the
    // width of the next one. A block node with four reads that meet in a commit node gives "B1 R4
    // C1 T1".
    for (orv_sam_raid_dag_node_t *n = dag->head_node; n->num_succ != 0; n = n->succ[0]) {
        // A conditional node's other successor is the correcting branch, not a parallel node, so
        // the level after it counts as one.
        const orv_uint16_t count = n->node_type == ORV_SAM_RAID_CONDITIONAL_NODE ? 1 : n->num_succ;
        out += " " + name(n->succ[0]->node_type) + std::to_string(count);
        for (orv_uint16_t i = 0; i < count; i++) {
            const orv_sam_raid_dag_node_t *s = n->succ[i];
            if (s->node_type == ORV_SAM_RAID_READ_NODE || s->node_type == ORV_SAM_RAID_WRITE_NODE ||
                s->node_type == ORV_SAM_RAID_FWO_NODE) {
                EXPECT_TRUE(s->num_pred == 1 && s->num_succ == 1) << out;
            }
        }
    }
    return out;
}

TEST_F(RaidN, GraphsHaveTheirLevels)
{
    const orv_uint32_t u = 4 * KiB;
    /* W 6, F 2: a ready stripe of units with data or second ranges. */
    auto stripe = [&](int data_with, int data_two, bool coding, orv_uint32_t type) {
        f = rs_stripe();
        use(6, 2, u, 0, 0);
        f.s.dag_type = type;
        for (int i = 0; i < 4; i++) {
            // The first data_with units get a first range and the last data_two a second: (3, 1)
            // gives units 0 to 2 something to write and unit 3 something to read.
            unit_t *x = f.add((orv_uint16_t)i);
            if (i < data_with)
                f.first(x, 0, f.keep(bytes(u)), {u});
            if (i >= 4 - data_two)
                f.second(x, 0, f.keep(bytes(u)), {u});
        }
        if (coding)
            for (int j = 0; j < 2; j++)
                f.first(f.add((orv_uint16_t)(4 + j)), 0, f.keep(bytes(u)), {u});
    };
    orv_sam_raid_dag_t *dag;
    stripe(4, 0, false, ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ);
    f.s.num_data_units = 4;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_standard_read_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R4 C1 T1", shape(dag));
    EXPECT_EQ((orv_uint32_t)ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, dag->dag_type);

    f.s.num_data_units = 6; /* more than the list holds: fewer reads */
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_standard_read_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R4 C1 T1", shape(dag));

    /* Degraded: data unit 1 lost, one coding unit read in its place. */
    stripe(4, 0, true, ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ);
    // The units were added in code order, so position 1 is data unit 1.
    f.units[1].flags |= ORV_SAM_RAID_UNIT_REBUILT;
    f.s.num_data_units = 5;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_degraded_read_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R4 RS1 C1 T1", shape(dag));
    orv_sam_raid_dag_node_t *rs = dag->head_node->succ[0]->succ[0];
    EXPECT_EQ(orv_sam_raid_raidn_degraded_read_reed_sol_decode, rs->do_func);
    for (orv_uint16_t i = 0; i < 4; i++)
        EXPECT_NE(&f.units[1], dag->head_node->succ[i]->stripe_unit) << "the lost unit is not read";

    /* Small: 2 touched data units and the 2 coding units, read and written. */
    f = rs_stripe();
    use(6, 2, u, 0, 0);
    // Each of the four units has both ranges: the second becomes a read before the encode and the
    // first a write after the commit, hence R4 and W4.
    for (int i : {1, 2, 4, 5}) {
        unit_t *x = f.add((orv_uint16_t)i);
        f.first(x, 0, f.keep(bytes(u)), {u});
        f.second(x, 0, f.keep(bytes(u)), {u});
    }
    f.s.num_data_units = 4;
    f.s.total_stripe_unit_number = 2;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_small_write_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R4 RS1 C1 W4 T1", shape(dag));

    /* Large: 3 data units written, 1 read back, both coding units written. */
    stripe(3, 1, true, ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE);
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_large_write_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R1 RS1 C1 W5 T1", shape(dag));

    for (orv_uint32_t type : {ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE, ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE}) {
        stripe(4, 0, true, type);
        // Cleared in each round, because the delayed graph sets it and the immediate one has to
        // leave it at 0.
        list.do_FWO = 0;
        ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_full_write_dag(&op, &f.s, 0, &dag));
        const bool delayed = type == ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE;
        EXPECT_EQ(delayed ? "B1 RS1 C1 F6 T1" : "B1 RS1 C1 W6 T1", shape(dag));
        EXPECT_EQ(delayed ? 1u : 0u, list.do_FWO);
        EXPECT_EQ(type, dag->dag_type);
    }

    stripe(0, 4, true, ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY);
    f.s.total_stripe_unit_number = 6;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_verify_parity_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R6 RS1 C1 ?1 T1", shape(dag));
    // The stripe stays the same and only its type changes, which alone takes the conditional node
    // out of the graph.
    f.s.dag_type = ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_verify_parity_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R6 RS1 C1 T1", shape(dag));

    /* Set length: 2 data units read, the 2 coding units written. */
    f = rs_stripe();
    use(6, 2, u, 0, 0);
    for (int i : {0, 1})
        f.second(f.add((orv_uint16_t)i), 0, f.keep(bytes(u)), {u});
    for (int j : {4, 5})
        f.first(f.add((orv_uint16_t)j), 0, f.keep(bytes(u)), {u});
    // The two data units are only read and the two coding units only written, so the read and
    // write levels share no unit.
    f.s.num_data_units = 2;
    f.s.total_stripe_unit_number = 4;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raidn_create_set_length_dag(&op, &f.s, 0, &dag));
    EXPECT_EQ("B1 R2 RS1 C1 W2 T1", shape(dag));
    EXPECT_EQ(&f.units[0], dag->head_node->succ[0]->stripe_unit);
}

TEST_F(RaidN, CodeIndexUndoesTheRotationWithinTheGroup)
{
    // Undoing the rotation has to wrap within the group: component 10 is 0 places in, and 0 - 2
    // modulo 6 is 4, while component 12 gives 2 - 2 = 0.
    use(6, 2, 64 * KiB, 10, 2);
    /* Components 10..15 hold code positions 4 5 0 1 2 3: 12 is the first
     * data unit, 11 the second coding unit. */
    const struct {
        orv_uint16_t map_index, code_index;
    } cases[] = {{12, 0}, {13, 1}, {15, 3}, {10, 4}, {11, 5}};
    for (auto c : cases) {
        unit_t u{};
        u.map_index = c.map_index;
        EXPECT_EQ(c.code_index, orv_sam_raid_raidn_code_index(&f.s, &u)) << "component " << c.map_index;
    }
}

} // namespace orv_sam_raid_raidn_dag_test
