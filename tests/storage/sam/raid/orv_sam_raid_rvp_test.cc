/* The read-verify-parity frame: when a read is verified at all, the
 * record and bitmap it gets, the slices of the verification buffer that
 * stripe units take, the checksum records, and the completion that runs
 * the layout's steps. A layout of the test's own, 64 KiB stripes, stands
 * in the table. */
#include "storage/sam/raid/orv_sam_raid_rvp.h"

#include <string.h>

#include "common/orv_mem.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_rvp_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr u64 kStripe = 64 * 1024;
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

/* What the test layout's steps do and saw. */
struct steps {
    orv_status_t prepare = ORV_OK, complete = ORV_OK, analyze = 49;
    int prepared = 0, completed = 0, analyzed = 0;
};
steps *cur = nullptr;

orv_status_t boundaries(const orv_agg_layout_hdr_t *, orv_uint16_t, u64 offset, u64 length, orv_uint32_t, u64 *start,
                        u64 *out)
{
    *start = offset / kStripe * kStripe;
    *out = (offset + length + kStripe - 1) / kStripe * kStripe - *start;
    return ORV_OK;
}
orv_status_t stripes(const orv_agg_layout_hdr_t *, orv_uint16_t, u64 offset, u64 length, u64 *n)
{
    *n = length == 0 ? 0 : (offset + length - 1) / kStripe - offset / kStripe + 1;
    return ORV_OK;
}
orv_status_t prepare(orv_sam_packed_args_t *p)
{
    cur->prepared++;
    /* A buffer as a layout makes it, so that failures show it is freed. */
    p->rvp->buffer = orv_malloc_zero(kStripe, POOL);
    p->rvp->buffer_pos = static_cast<char *>(p->rvp->buffer);
    p->rvp->buffer_size = (orv_int32_t)kStripe;
    return cur->prepare;
}
orv_status_t complete(orv_sam_packed_args_t *, orv_status_t)
{
    cur->completed++;
    return cur->complete;
}
orv_status_t analyze(orv_sam_packed_args_t *, void *)
{
    cur->analyzed++;
    return cur->analyze;
}

class RvpFrame : public RaidTest {
protected:
    orv_sam_raid_layout_ops_and_params_t ops{};
    const orv_sam_raid_layout_ops_and_params_t *saved = nullptr;
    orv_agg_comp_obj_t comps[3] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_read_args_t args{};
    orv_sam_read_res_t res{};
    steps s;
    static constexpr orv_agg_type_t kType = ORV_AGG_TYPE_RAID5_LEFT;

    void SetUp() override
    {
        RaidTest::SetUp();
        cur = &s;
        ops.type = kType;
        ops.calculate_stripe_boundaries = boundaries;
        ops.calculate_number_of_stripes = stripes;
        ops.prepare_for_read_verify_parity = prepare;
        ops.complete_read_verify_parity = complete;
        ops.analyze_read_verify_parity = analyze;
        saved = orv_sam_raid_config[kType];
        orv_sam_raid_config[kType] = &ops;
        for (auto &c : comps)
            c.avail_state = ORV_AGG_COMP_STATE_NORMAL;
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
        map.full_map.layout_hdr.type = kType;
        map.full_map.components = {3, comps};
        packed.map_ccaps = &map;
        packed.args = &args;
        packed.res = &res;
        packed.stor_op = ORV_SAM_OP_READ;
    }
    void TearDown() override
    {
        orv_sam_raid_free_rvp_related_memory(&packed);
        orv_sam_raid_config[kType] = saved;
        cur = nullptr;
        RaidTest::TearDown();
    }
    orv_status_t prep(u64 offset, u64 length)
    {
        packed.flags = ORV_SAM_FLAG_READ_VERIFY_PARITY;
        packed.offset = offset;
        packed.length = length;
        return orv_sam_raid_prepare_for_read_verify_parity(&packed);
    }
    bool verified() const { return (packed.flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) != 0; }
};

/* Where verification does not apply the read goes on unverified, and
 * where it fails nothing is left behind, the caller's checksums freed. */
TEST_F(RvpFrame, ReadsThatCannotBeVerifiedGoOnUnverifiedOrFailLeavingNothing)
{
    struct {
        const char *what;
        u64 offset, length;
        orv_uint8_t map_state;
        bool no_prepare_step;
        orv_status_t layout_prepare;
        orv_status_t want;
        int prepared;
    } cases[] = {
        {"empty read", 0, 0, 1, false, ORV_OK, ORV_OK, 0},
        {"degraded map", 0, 4096, 2, false, ORV_OK, ORV_OK, 0},
        {"misaligned start", 4096, kStripe, 1, false, ORV_OK, ORV_E_SAM_UNALIGNED_RANGE, 0},
        {"no prepare step", 0, 4096, 1, true, ORV_OK, ORV_OK, 0},
        {"layout out of memory", 0, 4096, 1, false, ORV_E_NOMEM, ORV_E_NOMEM, 1},
    };
    for (auto &c : cases) {
        s = steps{};
        map.full_map.map_hdr.avail_state = c.map_state;
        ops.prepare_for_read_verify_parity = c.no_prepare_step ? nullptr : prepare;
        s.prepare = c.layout_prepare;
        ASSERT_EQ(ORV_OK, orv_sam_raid_allocate_read_checksum(4, &args.read_checksum));
        EXPECT_EQ(c.want, prep(c.offset, c.length)) << c.what;
        EXPECT_FALSE(verified()) << c.what;
        EXPECT_EQ(nullptr, packed.rvp) << c.what;
        EXPECT_EQ(c.prepared, s.prepared) << c.what;
        if (c.want != ORV_OK) {
            EXPECT_EQ(nullptr, args.read_checksum) << c.what;
        }
        orv_sam_raid_free_read_checksum(&args.read_checksum);
    }
    /* A type without a layout record. */
    map.full_map.layout_hdr.type = 5;
    map.full_map.map_hdr.avail_state = 1;
    EXPECT_EQ(ORV_OK, prep(0, 4096));
    EXPECT_FALSE(verified());
    EXPECT_EQ(nullptr, packed.rvp);
}

TEST_F(RvpFrame, AnAlignedReadGetsARecordWithOneClearBitPerStripe)
{
    ASSERT_EQ(ORV_OK, prep(kStripe, 2 * kStripe + 1));
    EXPECT_TRUE(verified());
    ASSERT_NE(nullptr, packed.rvp);
    EXPECT_EQ(1, s.prepared);
    EXPECT_EQ(3u, packed.rvp->num_stripes);
    EXPECT_EQ(1u, packed.rvp->stripe_bitmap.array_len);
    EXPECT_EQ(0u, packed.rvp->stripe_bitmap.array[0]);
    EXPECT_EQ(&args, packed.rvp->args_p);
    EXPECT_EQ(&res, packed.rvp->res_p);
    /* Without a stripe count the frame cannot size the bitmap. */
    orv_sam_raid_free_rvp_related_memory(&packed);
    ops.calculate_number_of_stripes = nullptr;
    EXPECT_EQ(ORV_E_INVAL, prep(0, 10));
    EXPECT_EQ(nullptr, packed.rvp);
    EXPECT_FALSE(verified());
}

TEST_F(RvpFrame, SlicesOfTheBufferFollowTheUnitsEntriesAndMustFit)
{
    ASSERT_EQ(ORV_OK, prep(0, 4096));
    orv_sam_raid_stripe_unit_t *u = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_get_stripe_unit(&u, op.op_shutdown_list));
    sg_list data({100});
    u->sg_entry = data.head();
    u->comp_length = 100;
    u->place_holder_for_last_entry = &data.head()->next;
    char *const start = packed.rvp->buffer_pos;
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(ORV_OK, orv_sam_raid_setup_rvp_buffer_in_stripe_unit(&op, u, ORV_SAM_RAID_UNIT_RVP, 4096, 140));
    EXPECT_EQ(100u + 8192, u->comp_length);
    EXPECT_EQ(8192u, u->rvp_length);
    EXPECT_EQ(start + 8192, packed.rvp->buffer_pos);
    EXPECT_EQ(ORV_SAM_RAID_UNIT_RVP, u->flags);
    /* The caller's entry, then the two slices in order. */
    const orv_sg_entry_t *e = u->sg_entry;
    ASSERT_EQ(data.head(), e);
    ASSERT_NE(nullptr, e->next);
    EXPECT_EQ(start, e->next->buffer);
    EXPECT_EQ(4096u, e->next->chunk_size);
    ASSERT_NE(nullptr, e->next->next);
    EXPECT_EQ(start + 4096, e->next->next->buffer);
    EXPECT_EQ(nullptr, e->next->next->next);
    EXPECT_EQ(&e->next->next->next, u->place_holder_for_last_entry);
    /* What is left of the 64 KiB is exactly one slice more; past it, 7. */
    const orv_uint32_t left = (orv_uint32_t)(kStripe - 8192);
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_setup_rvp_buffer_in_stripe_unit(&op, u, 0, left + 1, 140));
    EXPECT_EQ(start + 8192, packed.rvp->buffer_pos);
    EXPECT_EQ(ORV_OK, orv_sam_raid_setup_rvp_buffer_in_stripe_unit(&op, u, 0, left, 140));
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_setup_rvp_buffer_in_stripe_unit(&op, u, 0, 1, 140));
}

TEST_F(RvpFrame, ChecksumRecordsAreZeroedAndFreedWithTheirExtraArray)
{
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_allocate_read_checksum(3, nullptr));
    orv_sam_read_checksum_t *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_raid_allocate_read_checksum(3, &c));
    ASSERT_EQ(3u, c->count);
    EXPECT_EQ(0u, c->extra_count);
    EXPECT_EQ(nullptr, c->extra_checksums);
    EXPECT_EQ(reinterpret_cast<orv_uint32_t *>(c + 1), c->checksums);
    for (orv_uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(0u, c->checksums[i]);
    /* An extra array goes with the record (the leak check would see it). */
    c->extra_count = 2;
    c->extra_checksums = static_cast<orv_uint32_t *>(orv_malloc_zero(8, POOL));
    orv_sam_raid_free_read_checksum(&c);
    EXPECT_EQ(nullptr, c);
    orv_sam_raid_free_read_checksum(&c);
    orv_sam_raid_free_read_checksum(nullptr);
    /* The result's record goes with the verification memory only when
     * the request says the result carries one. */
    ASSERT_EQ(ORV_OK, prep(0, 10));
    ASSERT_EQ(ORV_OK, orv_sam_raid_allocate_read_checksum(1, &res.read_checksum));
    ASSERT_EQ(ORV_OK, orv_sam_raid_allocate_read_checksum(1, &args.read_checksum));
    orv_sam_raid_free_rvp_related_memory(&packed);
    EXPECT_EQ(nullptr, packed.rvp);
    EXPECT_EQ(nullptr, args.read_checksum);
    EXPECT_NE(nullptr, res.read_checksum);
    ASSERT_EQ(ORV_OK, prep(0, 10));
    packed.flags |= ORV_SAM_FLAG_RESULT_READ_CHECKSUM;
    orv_sam_raid_free_rvp_related_memory(&packed);
    EXPECT_EQ(nullptr, res.read_checksum);
    orv_sam_raid_free_rvp_related_memory(nullptr);
}

/* The layout's steps run only for a read that succeeded with bytes; an
 * analysis that sent a report keeps the memory for its closure, and one
 * the layout does not have (49) leaves the comparison's outcome. */
TEST_F(RvpFrame, CompletionRunsTheLayoutsStepsForASuccessfulRead)
{
    struct {
        const char *what;
        orv_status_t status;
        orv_uint32_t res_status;
        u64 bytes;
        orv_status_t complete, analyze;
        orv_status_t want;
        int completed, analyzed;
        bool kept;
    } cases[] = {
        {"consistent, no report", ORV_OK, 0, 10, ORV_OK, 49, ORV_OK, 1, 1, false},
        {"report sent", ORV_OK, 0, 10, ORV_OK, ORV_E_IN_PROGRESS, ORV_E_IN_PROGRESS, 1, 1, true},
        {"compare failed", ORV_OK, 0, 10, 1816, ORV_OK, 1816, 1, 0, false},
        {"analysis failed", ORV_OK, 0, 10, ORV_OK, 5, 5, 1, 1, false},
        {"read failed", 1806, 0, 10, ORV_OK, ORV_OK, 1806, 0, 0, false},
        {"result failed", ORV_OK, 1806, 10, ORV_OK, ORV_OK, ORV_OK, 0, 0, false},
        {"nothing read", ORV_OK, 0, 0, ORV_OK, ORV_OK, ORV_OK, 0, 0, false},
    };
    for (auto &c : cases) {
        s = steps{};
        ASSERT_EQ(ORV_OK, prep(0, 10)) << c.what;
        s.complete = c.complete;
        s.analyze = c.analyze;
        res.status = c.res_status;
        res.bytes_read = c.bytes;
        EXPECT_EQ(c.want, _orv_sam_raid_complete_read_verify_parity(&packed, c.status, 7)) << c.what;
        EXPECT_EQ(c.completed, s.completed) << c.what;
        EXPECT_EQ(c.analyzed, s.analyzed) << c.what;
        EXPECT_EQ(c.kept, packed.rvp != nullptr) << c.what;
        orv_sam_raid_free_rvp_related_memory(&packed);
    }
}

} // namespace orv_sam_raid_rvp_test
