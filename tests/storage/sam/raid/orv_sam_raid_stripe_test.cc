/* Stripes, units, list cuts, work buffers and the stripe-list loop. */
#include "storage/sam/raid/orv_sam_raid_stripe.h"

#include <string.h>

#include <random>

#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_bytes.h"
#include "tests/support/orv_test_env.h"

using namespace orv_test_raid;

namespace {

// Points the operation's token holder at a packet of the test's own, so the tests can set its
// token count by hand and read how many were used.
class Stripes : public RaidTest {
protected:
    orv_sam_raid_rsrc_packet_t pk{};
    void SetUp() override
    {
        RaidTest::SetUp();
        holder.packet = &pk;
    }
    // The chunk sizes in list order; a null list gives an empty vector.
    std::vector<size_t> sizes(const orv_sg_entry_t *l)
    {
        std::vector<size_t> out;
        for (; l != nullptr; l = l->next)
            out.push_back(l->chunk_size);
        return out;
    }
    // False while the free list has no slab. The end address counts as inside.
    bool in_slab(const void *p, orv_freelist_t *fl)
    {
        return fl->slab != nullptr && (orv_vmoffset_t)p >= fl->slab_begin && (orv_vmoffset_t)p <= fl->slab_end;
    }
};

TEST_F(Stripes, CutsDescribeTheListWithoutCopying)
{
    const struct {
        orv_uint64_t length;
        std::vector<size_t> taken_sizes;
        orv_uint64_t taken;
        // Also names the entry the rest is compared with: 200 / 100 gives e[2], the list's own
        // entry, while 150 / 100 gives e[1], which a remainder entry must differ from.
        long rest_at;      /* offset of the rest's buffer in the data; -1 none */
        bool rest_is_list; /* the rest is the list's own next entry */
    } cases[] = {
        {200, {100, 100}, 200, 200, true},  /* on an entry boundary: no remainder */
        {150, {100, 50}, 150, 150, false},  /* inside an entry: a remainder entry */
        {1000, {100, 100, 100}, 300, -1, false}, /* more than the list holds */
        {0, {}, 0, 0, true},
    };
    for (const auto &c : cases) {
        sg_list l({100, 100, 100});
        // Preset to a value no case expects, so the zero-length case shows that the call writes
        // it.
        orv_uint64_t taken = 99;
        orv_sg_entry_t *nl, *last, *rest;
        ASSERT_EQ(ORV_OK, orv_sam_raid_get_next_sg_entry(l.head(), c.length, op.op_shutdown_list, &taken, &nl, &last,
                                                         &rest));
        EXPECT_EQ(c.taken, taken) << c.length;
        EXPECT_EQ(c.taken_sizes, sizes(nl)) << c.length;
        // The taken part must be the first `taken` bytes of the data, whichever way the cut fell.
        EXPECT_EQ(std::vector<unsigned char>(l.bytes.begin(), l.bytes.begin() + (long)taken), bytes_of(nl));
        if (nl != nullptr) {
            EXPECT_EQ(nl->buffer, l.e[0].buffer); /* no copy */
            EXPECT_EQ(nullptr, last->next);
        }
        if (c.rest_at < 0) {
            EXPECT_EQ(nullptr, rest) << c.length;
            continue;
        }
        ASSERT_NE(nullptr, rest) << c.length;
        EXPECT_EQ((void *)&l.bytes[(size_t)c.rest_at], rest->buffer) << c.length;
        EXPECT_EQ(c.rest_is_list, rest == &l.e[c.rest_at / 100]) << c.length;
        // The byte vector is one longer than the list's total, so its last byte is left out.
        EXPECT_EQ(std::vector<unsigned char>(l.bytes.begin() + c.rest_at, l.bytes.end() - 1), bytes_of(rest));
    }
}

TEST_F(Stripes, CutsOfFourEntriesOrMoreUseOneBatch)
{
    // True when each entry is followed in memory by its successor, as in an array; an empty list
    // or a single entry passes too.
    auto consecutive = [](const orv_sg_entry_t *l) {
        for (; l != nullptr && l->next != nullptr; l = l->next)
            if (l->next != l + 1)
                return false;
        return true;
    };
    sg_list l({10, 10, 10, 10, 10, 10});
    orv_uint64_t taken;
    orv_sg_entry_t *nl, *last, *rest;
    // 35 bytes over entries of 10 make 10 + 10 + 10 + 5, four entries. The cut falls inside the
    // fourth, so a fifth entry is needed for the 5 bytes left over.
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_next_sg_entry(l.head(), 35, op.op_shutdown_list, &taken, &nl, &last, &rest));
    EXPECT_EQ(4u, sizes(nl).size());
    EXPECT_TRUE(consecutive(nl));
    EXPECT_EQ(nl + 4, rest); /* the remainder comes from the batch too */
    // The first cut left the source list as it was, so it can be cut again from its head. 30 bytes
    // need three entries, one below the batch size, and these are not adjacent.
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_next_sg_entry(l.head(), 30, op.op_shutdown_list, &taken, &nl, &last, &rest));
    EXPECT_EQ(3u, sizes(nl).size());
    EXPECT_FALSE(consecutive(nl));
}

TEST_F(Stripes, WorkBuffersComeFromTheParitySlabAndCountTokens)
{
    pk.num_toks = 3;
    // Passed for its alignment: the array starts on a multiple of 8, so data + 3 lies 3 bytes past
    // a multiple of 4.
    alignas(8) static unsigned char data[16];
    // The statistics are global, so the checks are made against the value at the start.
    const orv_uint64_t mem0 = orv_sam_raid_resource_stats.current_parity_mem;
    orv_sg_entry_t *a, *b, *c;
    // 65536 bytes still fit a slab buffer, and slab buffers do not count towards the parity
    // memory.
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_sg_with_aligned_buffer(&op, op.op_shutdown_list, 65536, 4, nullptr, &a));
    EXPECT_TRUE(in_slab(a->buffer, orv_sam_raid_parity_buffer_freelist));
    EXPECT_EQ(65536u, a->chunk_size);
    EXPECT_EQ(mem0, orv_sam_raid_resource_stats.current_parity_mem);

    // One byte more than a slab buffer serves, so this one is allocated apart. It is counted with
    // the 3 bytes that shift it to the data's alignment: 65537 + 3 = 65540.
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_sg_with_aligned_buffer(&op, op.op_shutdown_list, 65537, 4, data + 3, &b));
    EXPECT_FALSE(in_slab(b->buffer, orv_sam_raid_parity_buffer_freelist));
    EXPECT_EQ(3u, (orv_vmoffset_t)b->buffer % 4);
    EXPECT_EQ(mem0 + 65537 + 3, orv_sam_raid_resource_stats.current_parity_mem);
    // A high-water mark, which earlier work in the process may have pushed higher, hence "at
    // least".
    EXPECT_GE(orv_sam_raid_resource_stats.max_parity_mem, mem0 + 65540);

    /* Data at an address ≡ 3 mod 4: the buffer starts 3 bytes into its block. */
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_sg_with_aligned_buffer(&op, op.op_shutdown_list, 512, 4, data + 3, &c));
    orv_freelist_t *fl = orv_sam_raid_parity_buffer_freelist;
    // The remainder by the item size gives the position inside the slab item, whichever item was
    // handed out.
    EXPECT_EQ(3u, ((orv_vmoffset_t)c->buffer - fl->slab_begin) % fl->item_size);
    EXPECT_EQ(512u, c->chunk_size);
    const std::vector<unsigned char> zero(512, 0);
    // The work buffer has to come zeroed, since parity is built up in it by XOR.
    EXPECT_EQ(0, memcmp(c->buffer, zero.data(), 512));
    // One token for each of the three buffers, the one outside the slab included.
    EXPECT_EQ(3u, pk.num_toks_used);

    // Running the list gives the buffers back and takes the 65540 bytes off the count. The pointer
    // is cleared because a list that has run must not run again.
    orv_shutdown_list_run(op.op_shutdown_list, 0);
    op.op_shutdown_list = nullptr;
    EXPECT_EQ(mem0, orv_sam_raid_resource_stats.current_parity_mem);
}

TEST_F(Stripes, UnitsTakeTheirBytesFromTheDataList)
{
    sg_list l({300, 300});
    orv_sg_entry_t *rest;
    orv_sam_raid_stripe_unit_t *u;
    // 400 bytes take the first entry whole and 100 bytes of the second, so the rest starts at byte
    // 400.
    ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_unit_create(&op, 0, 2, 400, l.head(), &rest, &u));
    EXPECT_EQ(400u, u->comp_length);
    EXPECT_EQ(2u, u->map_index);
    EXPECT_EQ((void *)&l.bytes[400], rest->buffer);
    // The rest is both input and output here. 500 bytes are asked for and 200 remain, so the unit
    // grows from 400 to 600 and the rest becomes null.
    ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(u, 500, op.op_shutdown_list, rest, &rest));
    EXPECT_EQ(600u, u->comp_length); /* only 200 were left */
    EXPECT_EQ(nullptr, rest);
    EXPECT_EQ(std::vector<unsigned char>(l.bytes.begin(), l.bytes.end() - 1), bytes_of(u->sg_entry));
    // Adding to a unit from a null list is refused, whereas creating a unit from a null list,
    // below, gives an empty unit.
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(u, 5, op.op_shutdown_list, nullptr, &rest));

    orv_sam_raid_stripe_unit_t *empty;
    ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_unit_create(&op, 0, 1, 400, nullptr, &rest, &empty));
    EXPECT_EQ(0u, empty->comp_length);
    // This field points at the link where the next entry is to be attached; with no entries yet,
    // that is the unit's own list head.
    EXPECT_EQ(&empty->sg_entry, empty->place_holder_for_last_entry);

    /* The full-write stripe takes the gathered lists as they are. */
    orv_sam_raid_stripe_list_t sl_rec{};
    // The middle column has no data. It yields no unit, so there are two data units, but the third
    // column keeps its map index 2 and its offset 8192.
    orv_sg_entry_t *lists[3] = {l.head(), nullptr, &l.e[1]};
    const orv_uint64_t firsts[3] = {4096, 0, 8192};
    ASSERT_EQ(ORV_OK, orv_sam_raid_full_write_stripe_list_create(&op, &packed, 3, firsts, 77, lists, &sl_rec));
    orv_sam_raid_stripe_t *fw = sl_rec.full_write_stripe;
    EXPECT_EQ(ORV_SAM_RAID_FULL_WRITE_STRIPE_INDEX, fw->stripe_index);
    EXPECT_EQ(2u, fw->num_data_units);
    EXPECT_EQ(3u, fw->total_stripe_unit_number);
    EXPECT_EQ(600u, fw->stripe_units->comp_length);
    EXPECT_EQ(lists[0], fw->stripe_units->sg_entry);
    EXPECT_EQ(8192u, fw->stripe_units->next->comp_offset);
    EXPECT_EQ(2u, fw->stripe_units->next->map_index);
}

/* A layout of n data units of u bytes and one parity work buffer per stripe. */
struct fake_layout {
    // The layout callbacks are plain functions with no context of their own, so the geometry lives
    // in statics that the test sets before each round.
    static orv_uint32_t n, u;
    static orv_uint64_t width() { return (orv_uint64_t)n * u; }
    static orv_uint64_t index(const orv_agg_layout_hdr_t *, orv_uint64_t off) { return off / width(); }
    static orv_status_t select(orv_sam_raid_op_t *, orv_sam_raid_stripe_builder_t *b)
    {
        *b = build;
        return ORV_OK;
    }
    // Cuts one stripe beginning at *offset: data units up to the stripe's end or the data's end,
    // then a parity unit with one work buffer, which costs a token. It leaves in *offset and *rest
    // the point where the next stripe starts. The data must not be null, since the parity buffer
    // is aligned like the first unit's.
    static orv_status_t build(orv_sam_raid_op_t *op, orv_uint64_t idx, orv_sg_entry_t *data, orv_uint64_t *,
                              orv_uint64_t *offset, orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
    {
        orv_sam_raid_stripe_t *s;
        orv_status_t st = orv_sam_raid_get_stripe(&s, op->op_shutdown_list);
        if (st != ORV_OK)
            return st;
        s->stripe_index = idx;
        s->first_offset = *offset;
        const orv_uint64_t begin = idx * width(), end = begin + width();
        orv_uint64_t at = *offset;
        orv_sam_raid_stripe_unit_t **tail = &s->stripe_units;
        while (data != nullptr && at < end) {
            // With n = 2, u = 4096 and offset 9216, the stripe is 1 and begins at 8192. The column
            // is 1024 / 4096 = 0 and its unit ends at 12288, so the first unit asks for 3072 bytes
            // and the next one starts on a unit boundary.
            const orv_uint32_t c = (orv_uint32_t)((at - begin) / u);
            const orv_uint64_t unit_end = begin + (c + 1) * (orv_uint64_t)u;
            orv_sam_raid_stripe_unit_t *un;
            // The data list is input and output at once, so the next pass goes on with what this
            // unit left.
            if ((st = orv_sam_raid_stripe_unit_create(op, idx, (orv_uint16_t)c, (orv_uint32_t)(unit_end - at), data,
                                                      &data, &un)) != ORV_OK)
                return st;
            // Advances by what the unit really got, which is less than asked when the data runs
            // out.
            at += un->comp_length;
            *tail = un;
            tail = &un->next;
            s->num_data_units++;
        }
        // Inclusive: the offset of the stripe's last data byte.
        s->last_offset = at - 1;
        orv_sam_raid_stripe_unit_t *p;
        // Created empty at map index n, behind data columns 0 to n - 1, and then given a zeroed
        // buffer of one unit's length.
        if ((st = orv_sam_raid_stripe_unit_create(op, idx, (orv_uint16_t)n, 0, nullptr, nullptr, &p)) != ORV_OK ||
            (st = orv_sam_raid_get_sg_with_aligned_buffer(op, op->op_shutdown_list, u, 4,
                                                          s->stripe_units->sg_entry->buffer, &p->sg_entry)) != ORV_OK)
            return st;
        s->parity_units = p;
        s->total_stripe_unit_number = (orv_uint16_t)(s->num_data_units + 1);
        *offset = at;
        *rest = data;
        *out = s;
        return ORV_OK;
    }
};
orv_uint32_t fake_layout::n, fake_layout::u;

// Plays the part of the operation's segment loop: take tokens, cut as much data as they cover,
// build the stripes, release them, go on. No segment may use more tokens than it holds, and the
// units' bytes put end to end must equal the request.
TEST_F(Stripes, PropertyRandomLayoutsAndRequestsStayWithinTheirTokens)
{
    static orv_sam_raid_layout_ops_and_params_t ops{};
    ops.get_stripe_index = fake_layout::index;
    ops.select_stripe_creation = fake_layout::select;
    orv_sam_raid_rsrc_ctrl_t *ctrl;
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_create(64, 0, 500, 8, 0, 8, 0, &ctrl));
    // A fixed seed gives the same layouts and requests on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20261219);
    holder.packet = nullptr;
    orv_shutdown_list_run(op.op_shutdown_list, 0); /* each segment gets its own */
    op.op_shutdown_list = nullptr;
    const orv_uint32_t unit_sizes[] = {512, 4096, 16384, 65536};
    for (int round = 0; round < 150; round++) {
        fake_layout::n = 2 + rng() % 6;
        fake_layout::u = unit_sizes[rng() % 4];
        const orv_uint64_t W = fake_layout::width();
        std::vector<size_t> parts;
        const size_t count = 1 + rng() % 12;
        // From one byte to three stripe widths, so an entry may lie inside a unit or span several
        // stripes.
        for (size_t i = 0; i < count; i++)
            parts.push_back(1 + rng() % (size_t)(3 * W));
        sg_list data(parts);
        const orv_uint64_t total = data.bytes.size() - 1;
        orv_sam_read_args_t ra{};
        // Rounded down to a multiple of 512, within the first four stripes; a request may thus
        // begin inside a unit or a stripe.
        ra.offset = (rng() % (4 * W)) & ~511ull;
        packed.stor_op = rng() % 2 ? ORV_SAM_OP_READ : ORV_SAM_OP_WRITE;
        packed.args = &ra;
        op.layout_ops = &ops;
        /* Tokens as the operation entry asks: one per stripe, at least 5. */
        const orv_uint64_t stripes = (ra.offset % W + total + W - 1) / W;
        const orv_uint32_t wish = (orv_uint32_t)std::min<orv_uint64_t>(stripes, 200);
        // The grant may be anything from the minimum to the wish; with fewer tokens than stripes
        // the loop below takes several segments.
        ASSERT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, wish, std::min(wish, 5u), nullptr, nullptr, 0,
                                                        &holder.packet));
        std::vector<unsigned char> seen;
        seen.reserve(total); /* grown a unit at a time, it copied each round's megabytes over and over */
        orv_sg_entry_t *remaining = data.head();
        while (remaining != nullptr) {
            orv_sam_raid_rsrc_packet_t *p = holder.packet;
            // The same packet serves all segments. The previous segment's buffers have gone back
            // by now, so its tokens count as unused again.
            p->num_toks_used = 0;
            const orv_uint64_t K = p->num_toks;
            // The bytes up to the end of the Kth stripe, counting the one that holds the offset as
            // the first. With W = 8192, offset 9216 and K = 2: (1 + 2) * 8192 - 9216 = 15360, that
            // is 7168 left in stripe 1 and all 8192 of stripe 2.
            const orv_uint64_t seg = (ra.offset / W + K) * W - ra.offset;
            orv_shutdown_list_t *agg;
            ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &agg));
            orv_uint64_t taken;
            orv_sg_entry_t *last;
            // The cut becomes the operation's data list, and `remaining` moves on to the next
            // segment, or to null after the last.
            ASSERT_EQ(ORV_OK, orv_sam_raid_get_next_sg_entry(remaining, seg, agg, &taken, &packed.sg_list, &last,
                                                             &remaining));
            ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
            orv_sam_raid_stripe_list_t *sl_out;
            ASSERT_EQ(ORV_OK, orv_sam_raid_stripe_list_create(&op, &packed, &sl_out));
            EXPECT_LE(p->num_toks_used, p->num_toks) << round;
            EXPECT_LE(sl_out->num_stripes, K) << round;
            // Stripes and units are linked in offset order, so appending them in turn rebuilds the
            // request's byte order.
            for (orv_sam_raid_stripe_t *s = sl_out->head; s != nullptr; s = s->next)
                for (orv_sam_raid_stripe_unit_t *un = s->stripe_units; un != nullptr; un = un->next) {
                    const size_t from = seen.size(); /* the unit's bytes, appended straight from its list */
                    for (const orv_sg_entry_t *e = un->sg_entry; e != nullptr; e = e->next)
                        seen.insert(seen.end(), (const unsigned char *)e->buffer,
                                    (const unsigned char *)e->buffer + e->chunk_size);
                    EXPECT_EQ(un->comp_length, seen.size() - from);
                }
            orv_shutdown_list_run(op.op_shutdown_list, 0);
            orv_shutdown_list_run(agg, 0);
            op.op_shutdown_list = nullptr;
            // While data remains, the segment ended on a stripe boundary, so the next one starts a
            // whole stripe.
            ra.offset += taken;
        }
        /* Compared in place: a copy of the request's bytes cost as much as the pass. */
        EXPECT_EQ(total, seen.size()) << round;
        // Limits the comparison to bytes both sides have, so a wrong size is reported above and
        // does not lead to reading past a vector. Equal ranges give `common` itself as the first
        // difference.
        const size_t common = std::min<size_t>(total, seen.size());
        EXPECT_EQ(common, orv_test_first_difference(data.bytes.data(), seen.data(), common))
            << round << ": the first byte that differs";
        ASSERT_EQ(ORV_OK, orv_sam_raid_resource_release(holder.packet->num_toks, &holder.packet));
    }
    orv_sam_raid_resource_destroy(ctrl);
    holder.packet = &pk;
    packed.sg_list = nullptr;

    /* An operation the stripe loop does not know. */
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
    // Neither a read nor a write, so no stripe list can be built.
    packed.stor_op = ORV_SAM_OP_GETATTR;
    orv_sam_raid_stripe_list_t *sl_out;
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_stripe_list_create(&op, &packed, &sl_out));
}

TEST_F(Stripes, RaisingTheLevelAtRunTimeMakesTheParityBuffersFirst)
{
    // Made in the global pointer because the one-argument set_level, used below, names no control
    // and works on this one.
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_create(64, 0, 500, 8, 0, 8, 0, &orv_sam_raid_rsrc_ctrl));
    orv_sam_raid_rsrc_ctrl_t *ctrl = orv_sam_raid_rsrc_ctrl;
    EXPECT_EQ(64u, orv_sam_raid_parity_buffers());
    /* Through the storage access manager's setting. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(80u));
    EXPECT_EQ(80u, ctrl->max_level);
    EXPECT_EQ(80u, orv_sam_raid_parity_buffers());
    /* Every token can take its buffer. */
    holder.packet = nullptr;
    // Wish and minimum are both 80, so a smaller grant is not accepted and all 80 buffers can be
    // tried.
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_acquire(ctrl, 80, 80, nullptr, nullptr, 0, &holder.packet));
    std::vector<orv_sg_entry_t *> bufs(80);
    for (auto &b : bufs)
        ASSERT_EQ(ORV_OK, orv_sam_raid_get_sg_with_aligned_buffer(&op, op.op_shutdown_list, 65536, 4, nullptr, &b));
    // The buffers go back before the tokens, since a token stands for a buffer that can be taken
    // at once. The list is used up by this, so the operation gets a new one.
    orv_shutdown_list_run(op.op_shutdown_list, 0);
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_release(80, &holder.packet));

    /* Lowering keeps the buffers; raising within them makes none. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(ctrl, 16));
    EXPECT_EQ(16u, ctrl->available);
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(ctrl, 72));
    EXPECT_EQ(72u, ctrl->available);
    EXPECT_EQ(80u, orv_sam_raid_parity_buffers());

    /* Buffers that cannot be made cap the level at those that exist. */
    {
        // Level 200 would need 120 buffers more. The failure is in force for this one call, which
        // still returns OK and leaves the level at 80.
        orv_test_mem_fail_at fail(1);
        EXPECT_EQ(ORV_OK, orv_sam_raid_resource_set_level(ctrl, 200));
    }
    EXPECT_EQ(80u, ctrl->max_level);
    EXPECT_EQ(80u, ctrl->available);
    EXPECT_EQ(80u, orv_sam_raid_parity_buffers());
    orv_sam_raid_resource_destroy(ctrl);
    // The control is gone, so the global must not go on pointing at it, and the holder goes back
    // to the test's own packet.
    orv_sam_raid_rsrc_ctrl = nullptr;
    holder.packet = &pk;
}

} // namespace
