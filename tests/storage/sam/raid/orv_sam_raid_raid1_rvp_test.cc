/* RAID 1 read-verify-parity: the replica copies of a read against each
 * other and against the caller's data, and the list comparison the RAID 10
 * check walks with. */
#include "storage/sam/raid/orv_sam_raid_raid1_rvp.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/orv_mem.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid1_rvp_test {

constexpr orv_uint64_t kLen = 100;

// A read of kLen bytes described by hand, with no command sent. packed points at the map,
// arguments, result and rvp state held in the fixture. A test calls prepare, which sets up
// rvp.buffer for the other replicas' copies, fills that buffer itself as the read would have, then
// calls complete, which leaves its verdict in rvp.consistent and res.status.
struct Raid1Rvp : ::testing::Test {
    orv_sam_packed_args_t packed{};
    orv_sam_map_ccaps_t map{};
    orv_sam_read_args_t args{};
    orv_sam_read_res_t res{};
    orv_sam_raid_rvp_t rvp{};
    std::vector<unsigned char> data = std::vector<unsigned char>(kLen, 'A');
    orv_sg_entry_t e[2] = {};

    void SetUp() override
    {
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID1;
        map.full_map.layout_hdr.hdr.raid1.num_comps = 3;
        packed.map_ccaps = &map;
        packed.args = &args;
        packed.res = &res;
        packed.rvp = &rvp;
        packed.length = kLen;
        packed.obj_id = {1, 2, 3};
        // The caller's bytes are cut into 30 and 70, so comparing one replica's 100-byte copy has
        // to cross from one list entry to the next.
        e[0] = {data.data(), 30, &e[1]};
        e[1] = {data.data() + 30, kLen - 30, nullptr};
        packed.sg_list = &e[0];
    }
    void TearDown() override
    {
        // The buffer is skipped when a test ends without one. The bitmap's size is recorded in
        // 4-byte words, hence the multiplication to get bytes.
        if (rvp.buffer != nullptr)
            orv_free(rvp.buffer, (size_t)rvp.buffer_size, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
        orv_free(rvp.stripe_bitmap.array, rvp.stripe_bitmap.array_len * 4u, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    /* The copies of replicas 1 and 2 the read left in the buffer. */
    void copies(char one, char two)
    {
        ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_prepare_for_read_verify_parity(&packed));
        // The caller's data stands for one of the three replicas, so the buffer holds (3 - 1) *
        // 100 = 200 bytes, with the second copy starting at byte 100.
        ASSERT_EQ((orv_int32_t)(2 * kLen), rvp.buffer_size);
        memset(rvp.buffer, one, kLen);
        memset(static_cast<char *>(rvp.buffer) + kLen, two, kLen);
    }
};

TEST_F(Raid1Rvp, AgreeingReplicasAreConsistent)
{
    copies('A', 'A');
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(1u, rvp.consistent);
    EXPECT_EQ(0u, res.status);
    EXPECT_EQ(49u, orv_sam_raid_raid1_analyze_read_verify_parity(&packed, nullptr));
}

TEST_F(Raid1Rvp, ASingleReplicaHasNothingToCompare)
{
    // The count has to change before prepare, which sizes the buffer from it. copies() can't be
    // used here because it insists on two copies.
    map.full_map.layout_hdr.hdr.raid1.num_comps = 1;
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_prepare_for_read_verify_parity(&packed));
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(1u, rvp.consistent);
    EXPECT_EQ(0u, res.status);
}

TEST_F(Raid1Rvp, OnlyTheThirdReplicaDiffers)
{
    orv_test_log_capture log;
    // Replica 1 matches the caller's 'A', so a check that stopped after the first copy would miss
    // the difference.
    copies('A', 'B');
    // The call itself succeeds: a mismatch is a finding, given through rvp.consistent and
    // res.status, not through the return value.
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(0u, rvp.consistent);
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_PARITY_MISMATCH, res.status);
    size_t n = 0;
    for (const auto &m : log.syslog())
        n += m.text.find("RAID1 Parity possibly inconsistent") != std::string::npos;
    EXPECT_EQ(1u, n);
}

TEST_F(Raid1Rvp, TheCallersDataDiffersInItsSecondEntry)
{
    copies('A', 'A');
    // Byte 99 is the last of the second entry, which covers bytes 30 to 99. The two copies still
    // agree with each other, so only a comparison with the caller's data can find it.
    data[kLen - 1] = 'Z';
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(0u, rvp.consistent);
    /* One entry of exactly the read's length takes one comparison. */
    rvp.consistent = 1;
    // Both results still hold the first pass's mismatch. They are reset by hand so that the second
    // pass, over the same prepared buffer, shows its own outcome.
    res.status = 0;
    data[kLen - 1] = 'A';
    e[0] = {data.data(), kLen, nullptr};
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(1u, rvp.consistent);
}

/* Grouped RAID 5 two wide: stripe by stripe, the differing one marked. */
TEST_F(Raid1Rvp, Raid10MarksTheStripeThatDiffers)
{
    map.full_map.layout_hdr.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    map.full_map.layout_hdr.hdr.grp_raid5_left = {4, 32, 2, 4, 0};
    ASSERT_EQ(ORV_OK, orv_sam_raid_raid1_prepare_for_read_verify_parity(&packed));
    // Two wide leaves one copy beside the caller's data, so the buffer is 100 bytes and not the
    // 200 of three replicas.
    ASSERT_EQ((orv_int32_t)kLen, rvp.buffer_size);
    memset(rvp.buffer, 'A', kLen);
    static_cast<char *>(rvp.buffer)[70] = 'X'; /* stripe 2 of 32-byte stripes */
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_complete_read_verify_parity(&packed, ORV_OK));
    EXPECT_EQ(0u, rvp.consistent);
    EXPECT_FALSE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 0));
    EXPECT_FALSE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 1));
    EXPECT_TRUE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 2));
    // Stripe 3 is the short tail, bytes 96 to 99. Byte 70 falls in stripe 70 / 32 = 2, so the tail
    // stays unmarked.
    EXPECT_FALSE(orv_vl_bitmap_test(&rvp.stripe_bitmap, 3));
}

TEST(Raid1MemCmp, WalksTheListFromItsCursor)
{
    std::vector<char> a(64, 'q'), b(64, 'q');
    orv_sg_entry_t l[3] = {{a.data(), 10, &l[1]}, {a.data() + 10, 20, &l[2]}, {a.data() + 30, 34, nullptr}};
    struct {
        orv_uint64_t length;
        orv_uint32_t same;
        orv_status_t st;
        const void *next_buffer;
        size_t next_size;
    } cases[] = {
        {30, 1, ORV_OK, a.data() + 30, 34},  /* ends with an entry: the next one */
        {15, 1, ORV_OK, a.data() + 15, 15},  /* inside the second: it, advanced */
        {64, 1, ORV_OK, nullptr, 0},         /* the whole list: all zero */
        {65, 0, 22, nullptr, 0},             /* more than the list */
    };
    for (const auto &c : cases) {
        // 9 is neither answer, so a call that failed to write the flag would show up.
        orv_uint32_t same = 9;
        orv_sg_entry_t next{};
        EXPECT_EQ(c.st, orv_sam_raid_raid1_mem_cmp_with_sg(nullptr, &l[0], b.data(), c.length, &same, &next))
            << c.length;
        EXPECT_EQ(c.same, same) << c.length;
        // For length 15 the walk takes 10 bytes from the first entry and 5 from the second,
        // leaving the cursor at byte 15 with 20 - 5 = 15 bytes to go.
        EXPECT_EQ(c.next_buffer, next.buffer) << c.length;
        EXPECT_EQ(c.next_size, next.chunk_size) << c.length;
    }
    // Byte 12 lies in the second entry, so the first compares equal and the difference is found
    // only after the walk moves on.
    b[12] = 'x';
    orv_uint32_t same = 9;
    orv_sg_entry_t next{};
    EXPECT_EQ(ORV_OK, orv_sam_raid_raid1_mem_cmp_with_sg(nullptr, &l[0], b.data(), 20, &same, &next));
    EXPECT_EQ(0u, same);
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_raid1_mem_cmp_with_sg(nullptr, nullptr, b.data(), 20, &same, &next));
    // The flag reads 0 after a refused call too, so it can't be mistaken for agreement.
    EXPECT_EQ(0u, same);
}

} // namespace orv_sam_raid_raid1_rvp_test
