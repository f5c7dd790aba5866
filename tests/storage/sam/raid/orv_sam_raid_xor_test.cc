/* Parity work of graph nodes against a naive XOR. */
#include "storage/sam/raid/orv_sam_raid_xor.h"

#include <random>

#include "common/orv_generic_xor.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

using namespace orv_test_raid;

namespace {

/* Counts the multi-source XOR routine's calls. */
int multi_calls = 0;
// Stands in for the five-source routine in the global table. It passes the work on, so the parity
// stays right while the calls are counted.
void count_xor5(const void *a, const void *b, const void *c, const void *d, const void *e, void *dst,
                orv_int32_t len)
{
    multi_calls++;
    orv_generic_xor_5(a, b, c, d, e, dst, len);
}

/* Units over page-aligned buffers, each a list of given entry sizes. */
struct stripe_fixture {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    // Entries and units are linked by address, and a deque does not move its elements when one is
    // added at the end; a vector could leave the links dangling.
    std::deque<orv_sg_entry_t> entries;
    std::deque<orv_sam_raid_stripe_unit_t> units;
    orv_sam_raid_stripe_t stripe{};

    /* A list of the sizes, whose buffers start at `skew` past a page. */
    orv_sg_entry_t *list(const std::vector<size_t> &sizes, size_t skew, std::mt19937 &rng)
    {
        orv_sg_entry_t *head = nullptr, **tail = &head;
        for (size_t s : sizes) {
            // Two spare pages: up to 4095 bytes go to reach a page boundary, and the rest leaves
            // room for the skew.
            blocks.emplace_back(new unsigned char[s + 2 * 4096]);
            unsigned char *p = blocks.back().get();
            // An address 100 past a page gets 3996 added; the outer remainder turns 4096 into 0
            // for one already aligned.
            p += (4096 - (orv_vmoffset_t)p % 4096) % 4096 + skew;
            for (size_t i = 0; i < s; i++)
                p[i] = (unsigned char)rng();
            entries.push_back({p, s, nullptr});
            *tail = &entries.back();
            tail = &entries.back().next;
        }
        return head;
    }
    orv_sam_raid_stripe_unit_t *unit(orv_uint64_t offset, orv_sg_entry_t *l)
    {
        units.push_back({});
        orv_sam_raid_stripe_unit_t *u = &units.back();
        u->comp_offset = offset;
        u->sg_entry = l;
        // Summed from the list itself, so length and entries cannot disagree.
        u->comp_length = (orv_uint32_t)bytes_of(l).size();
        return u;
    }
    void add_data(orv_sam_raid_stripe_unit_t *u)
    {
        // Walks to the end, so the stripe keeps its units in the order they were added.
        orv_sam_raid_stripe_unit_t **t = &stripe.stripe_units;
        while (*t != nullptr)
            t = &(*t)->next;
        *t = u;
    }
};

class Xor : public RaidTest {
protected:
    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
    }
    // Gives a new graph holding the stripe and a single node without successors, enough to call
    // the parity routines directly without running the machine.
    orv_sam_raid_dag_node_t *node_for(orv_sam_raid_stripe_t *s, orv_sam_raid_stripe_unit_t *u, orv_uint32_t type)
    {
        orv_sam_raid_dag_t *dag;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
        dag->stripe = s;
        orv_sam_raid_dag_node_t *n;
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n, type, nullptr, 0, 0, u, dag));
        return n;
    }
};

TEST_F(Xor, BufferXorMatchesNaiveAtEveryAlignment)
{
    std::mt19937 rng(1);
    std::vector<unsigned char> a(300), b(300);
    for (auto &x : a)
        x = (unsigned char)rng();
    for (auto &x : b)
        x = (unsigned char)rng();
    // Tries each pairing of the four offsets within a word, with lengths around one and two words.
    // The longest reach is 3 + 200, well inside the 300 bytes, and the whole vector is compared,
    // so a write before or after the range shows as well.
    for (size_t da = 0; da < 4; da++)
        for (size_t sa = 0; sa < 4; sa++)
            for (size_t len : {0, 1, 3, 4, 5, 8, 9, 31, 200}) {
                std::vector<unsigned char> d = a, want = a;
                for (size_t i = 0; i < len; i++)
                    want[da + i] ^= b[sa + i];
                orv_sam_raid_xor_buffer(&d[da], &b[sa], (orv_uint32_t)len);
                ASSERT_EQ(want, d) << da << " " << sa << " " << len;
            }
}

TEST_F(Xor, ListXorCrossesEntriesAndReportsWhatDidNotFit)
{
    sg_list d({3, 10, 1, 7}), s({5, 5, 5});
    std::vector<unsigned char> want = bytes_of(d.head()), src = bytes_of(s.head());
    // Bytes 2 to 13 of the destination take the last byte of its first entry, all ten of the
    // second and the single byte of the third. Bytes 1 to 12 of the source touch all three of its
    // entries.
    for (size_t i = 0; i < 12; i++)
        want[2 + i] ^= src[1 + i];
    orv_uint64_t left = 99;
    ASSERT_EQ(ORV_OK, orv_sam_raid_xor_sg_entries(d.head(), 2, s.head(), 1, 12, op.op_shutdown_list, &left));
    EXPECT_EQ(0u, left);
    EXPECT_EQ(want, bytes_of(d.head()));
    /* The source ends first: 14 bytes are left of 20. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_xor_sg_entries(d.head(), 0, s.head(), 9, 20, op.op_shutdown_list, &left));
    EXPECT_EQ(14u, left);
}

TEST_F(Xor, FastAndGeneralPathsEqualANaiveXorOverRandomShapes)
{
    std::mt19937 rng(7);
    // The table is global, so it is saved here and put back at the end for whatever runs next.
    orv_generic_xor_ops_t saved = orv_generic_xor_ops;
    orv_generic_xor_ops.xor5 = count_xor5;
    for (int round = 0; round < 60; round++) {
        stripe_fixture f;
        // Even rounds have the regular shape: equal entries of a multiple of 512 bytes,
        // page-aligned, at offset 0. Odd rounds mix sizes, skews and offsets.
        const bool fast = round % 2 == 0;
        const int units = 1 + (int)(rng() % 7);
        const size_t E = fast ? 512 * (1 + rng() % 4) : 0;
        const int per = 1 + (int)(rng() % 4);
        std::vector<unsigned char> naive;
        size_t width = 0;
        std::vector<std::vector<unsigned char>> datas;
        std::vector<orv_uint64_t> offs;
        for (int k = 0; k < units; k++) {
            std::vector<size_t> sizes;
            // In the general case the loop's bound is drawn anew on each pass, which gives one to
            // four entries.
            if (fast)
                sizes.assign(per, E);
            else
                for (int j = 0; j < 1 + (int)(rng() % 4); j++)
                    sizes.push_back(1 + rng() % 700);
            orv_sg_entry_t *l = f.list(sizes, fast ? 0 : rng() % 7, rng);
            const orv_uint64_t off = fast ? 0 : rng() % 64;
            f.add_data(f.unit(off, l));
            datas.push_back(bytes_of(l));
            offs.push_back(off);
            // The parity must reach the furthest end of any unit: 300 bytes at offset 10 and 200
            // at offset 40 give a width of 310.
            width = std::max(width, (size_t)off + datas.back().size());
        }
        // Starts from zeros, so a unit adds nothing where it has no bytes.
        naive.assign(width, 0);
        for (int k = 0; k < units; k++)
            for (size_t i = 0; i < datas[k].size(); i++)
                naive[offs[k] + i] ^= datas[k][i];
        // Filled with a pattern, so a byte that the routine left unwritten or merely XORed into
        // would show.
        std::vector<unsigned char> parity(width, 0xA5);
        orv_sg_entry_t pe{parity.data(), width, nullptr};
        orv_sam_raid_stripe_unit_t p{};
        p.sg_entry = &pe;
        p.comp_length = (orv_uint32_t)width;
        orv_sam_raid_dag_node_t *n = node_for(&f.stripe, &p, ORV_SAM_RAID_XOR_NODE);
        multi_calls = 0;
        ASSERT_EQ(ORV_OK, orv_sam_raid_xor(&packed, n, &op));
        if (!fast && units == 1) /* one unit: the parity narrows to it */
            continue;
        EXPECT_EQ(naive, parity) << "round " << round << (fast ? " fast" : " general") << " units " << units;
        // With 7 units of 3 entries, 3 calls are expected: five units go through the routine once
        // per entry, and the other two are added without it.
        if (fast && units >= 5) {
            EXPECT_EQ(per, multi_calls); /* five sources a pass, entry by entry */
        }
    }
    orv_generic_xor_ops = saved;
}

TEST_F(Xor, XorAfterReadTakesTheOtherUnitsReadBack)
{
    /* Three data units read back their old data; the parity unit becomes
     * the XOR of the overlaps of its range. */
    std::mt19937 rng(3);
    stripe_fixture f;
    std::vector<orv_sam_raid_stripe_unit_t *> us;
    for (int k = 0; k < 3; k++) {
        // Both lists hold random bytes, so taking the unit's own data instead of what was read
        // back would give a wrong parity. The read-back list has two entries and a skew of 1,
        // unlike the first.
        orv_sam_raid_stripe_unit_t *u = f.unit(100 + 10 * k, f.list({40}, 0, rng));
        u->sg_entry_two = f.list({20, 20}, 1, rng);
        f.add_data(u);
        us.push_back(u);
    }
    std::vector<unsigned char> pbuf(64, 0xEE);
    // The buffer has 64 bytes but the parity unit covers 60, offsets 100 to 159.
    orv_sg_entry_t pe{pbuf.data(), 64, nullptr};
    orv_sam_raid_stripe_unit_t p{};
    p.comp_offset = 100;
    p.comp_length = 60;
    p.sg_entry = &pe;
    f.stripe.parity_units = &p;
    std::vector<unsigned char> want(60, 0);
    size_t ext = 0;
    for (auto *u : us) {
        std::vector<unsigned char> two = bytes_of(u->sg_entry_two);
        // The units start 0, 10 and 20 bytes into the parity's range with 40 bytes each. Bytes 0
        // to 9 thus come from the first alone, bytes 20 to 39 from all three, and the extent is 20
        // + 40 = 60.
        for (size_t i = 0; i < two.size() && u->comp_offset - 100 + i < 60; i++) {
            want[u->comp_offset - 100 + i] ^= two[i];
            ext = std::max(ext, (size_t)(u->comp_offset - 100 + i + 1));
        }
    }
    orv_sam_raid_dag_node_t *n = node_for(&f.stripe, &p, ORV_SAM_RAID_XOR_NODE);
    ASSERT_EQ(ORV_OK, orv_sam_raid_xor_after_read(&packed, n, &op));
    EXPECT_EQ(ext, p.comp_length);
    EXPECT_EQ(ext, p.result_length);
    EXPECT_EQ(60u, pe.chunk_size); /* cut to the expected length */
    EXPECT_EQ(want, std::vector<unsigned char>(pbuf.begin(), pbuf.begin() + 60));
}

TEST_F(Xor, AParityMismatchCountsWordsAndTakesTheCorrectingBranch)
{
    std::vector<unsigned char> one(64, 0x11), two(64, 0x11);
    // Bytes 40 and 41 share a four-byte word and byte 5 lies in another, so two words differ. Read
    // as little-endian words the differences are 0x100 and 0x280, which together give the mask
    // 0x380.
    two[5] ^= 0x01;
    two[40] ^= 0x80;
    two[41] ^= 0x02;
    orv_sg_entry_t e1{one.data(), 64, nullptr}, e2{two.data(), 64, nullptr};
    orv_sam_raid_stripe_unit_t u{};
    u.sg_entry = &e1;
    u.sg_entry_two = &e2;
    u.comp_length = 64;
    u.result_length_two = 64;
    orv_sam_raid_stripe_t s{};
    s.stripe_index = 12;
    orv_sam_verify_parity_args_t args{};
    args.report_flags = 0x1;
    orv_sam_verify_parity_res_t res{};
    res.parity_ok = 1;
    packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
    packed.args = &args;
    packed.res = &res;
    packed.offset = 4096;

    orv_sam_raid_dag_t *dag;
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
    dag->stripe = &s;
    orv_sam_raid_dag_node_t *cmp, *mid, *cond;
    ASSERT_EQ(ORV_OK,
              orv_sam_raid_dag_init_node(&op, &cmp, ORV_SAM_RAID_VERIFY_PARITY_NODE, nullptr, 1, 0, &u, dag));
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &mid, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 1, nullptr, dag));
    ASSERT_EQ(ORV_OK,
              orv_sam_raid_dag_init_node(&op, &cond, ORV_SAM_RAID_CONDITIONAL_NODE, nullptr, 2, 1, nullptr, dag));
    // The conditional node is two steps from the compare, so the compare has to follow the
    // successors past the commit node to set its branch.
    cmp->succ[0] = mid;
    mid->succ[0] = cond;

    {
        orv_test_log_capture cap;
        ASSERT_EQ(ORV_OK, orv_sam_raid_compare_parity(&packed, cmp, &op));
        EXPECT_TRUE(cap.syslog_has("Number of non-zero parity words (2)  mask (0x380)  stripe (12) offset "
                                   "(4096) len (64)"))
            << cap.out();
    }
    EXPECT_EQ(0u, res.parity_ok);
    EXPECT_EQ(1u, cond->branch);

    /* Equal parity changes nothing. */
    two = one;
    // Assigning a vector of the same size kept the storage of `two`, so e2 still points at the
    // compared bytes. Branch and result are reset first, to show that equal parity alters neither.
    cond->branch = 0;
    res.parity_ok = 1;
    ASSERT_EQ(ORV_OK, orv_sam_raid_compare_parity(&packed, cmp, &op));
    EXPECT_EQ(1u, res.parity_ok);
    EXPECT_EQ(0u, cond->branch);
}

TEST_F(Xor, AVerifyCopiesTheStripesBuffersOutOnAMismatchOrWhenAsked)
{
    // The compare sets the computed parity against the parity read back and does not derive it
    // from the data, so the data bytes can be anything.
    std::vector<unsigned char> data(32, 0x21), parity(32, 0x43), computed(32, 0x43);
    orv_sg_entry_t de{data.data(), 32, nullptr}, pe{parity.data(), 32, nullptr}, ce{computed.data(), 32, nullptr};
    orv_agg_comp_obj_t c0{11, 1, 0, 0, 0}, c1{12, 1, 0, 0, 0};
    orv_sam_raid_stripe_unit_t d{}, p{};
    d.comp_obj = &c0;
    // The data unit has just its read-back list, which is the one copied out.
    d.sg_entry_two = &de;
    d.result_length_two = 32;
    p.comp_obj = &c1;
    p.sg_entry = &ce;
    p.sg_entry_two = &pe;
    p.comp_length = 32;
    p.result_length_two = 32;
    orv_sam_raid_stripe_t s{};
    s.stripe_units = &d;
    s.parity_units = &p;
    std::vector<unsigned char> b0(64), b1(64);
    orv_sam_parity_info_t info{};
    // The room in each entry's buffer, twice what a unit here needs.
    info.buffer_capacity = 64;
    info.entries[0].buffer = b0.data();
    info.entries[1].buffer = b1.data();
    orv_sam_verify_parity_args_t args{};
    orv_sam_verify_parity_res_t res{};
    res.parity_ok = 1;
    res.parity_info = &info;
    packed.stor_op = ORV_SAM_OP_VERIFY_PARITY;
    packed.args = &args;
    packed.res = &res;
    // This node has no successors, so the mismatch below must also work where there is no
    // conditional node to switch.
    orv_sam_raid_dag_node_t *n = node_for(&s, &p, ORV_SAM_RAID_VERIFY_PARITY_NODE);

    /* Parity matches: nothing copied unless asked. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_compare_parity(&packed, n, &op));
    EXPECT_EQ(0u, info.count);
    packed.flags = 0x1000000;
    ASSERT_EQ(ORV_OK, orv_sam_raid_compare_parity(&packed, n, &op));
    // The data unit comes first and the parity unit after it, each with the device id of its
    // component.
    ASSERT_EQ(2u, info.count);
    EXPECT_EQ(1u, res.parity_ok);
    EXPECT_EQ(11u, info.entries[0].dev_id);
    EXPECT_EQ(0u, info.entries[0].is_parity);
    EXPECT_EQ(12u, info.entries[1].dev_id);
    EXPECT_EQ(1u, info.entries[1].is_parity);
    EXPECT_EQ(32u, info.entries[1].length);
    EXPECT_EQ(data, std::vector<unsigned char>(b0.begin(), b0.begin() + 32));
    EXPECT_EQ(parity, std::vector<unsigned char>(b1.begin(), b1.begin() + 32));

    /* A mismatch copies without the flag; a unit longer than the room
     * empties the table. */
    packed.flags = 0;
    // ce points into this vector, so the flipped bit alone makes the next compare a mismatch.
    computed[0] ^= 1;
    // A leftover count, so the zero expected below proves that the table was emptied and not just
    // left alone. The units' 32 bytes do not fit the 16 now allowed.
    info.count = 5;
    info.buffer_capacity = 16;
    ASSERT_EQ(ORV_OK, orv_sam_raid_compare_parity(&packed, n, &op));
    EXPECT_EQ(0u, res.parity_ok);
    EXPECT_EQ(0u, info.count);
}

} // namespace
