/* Grouped RAID 5 in groups of two (mirrored pairs), through the storage
 * access manager's entry points over loopback storage devices: each
 * device lost in turn, reads take the pair's other copy; a write whose
 * command to one copy is refused fails, and the copy that took it reads
 * back the new bytes once the refused one is lost. */
#include <string.h>

#include <vector>

#include "tests/storage/sam/raid/orv_sam_raid_refusal.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_grp_raid5_pair_fault_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr u64 kUnit = 1024;
constexpr orv_uint16_t kComps = 4;

class GrpRaid5Pairs : public Refusing<SamOverDevices> {
protected:
    std::vector<unsigned char> file;

    void SetUp() override
    {
        rng.seed(0x10f);
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        h.hdr.grp_raid5_left = {kComps, (orv_uint32_t)kUnit, 2, 2, 2};
        start(kComps, h);
        refuse_commands();
    }
    void reads_match(const char *what)
    {
        const std::vector<std::pair<u64, u64>> ranges = {
            {0, file.size()}, {kUnit - 3, 10}, {2 * kUnit + 1, 3 * kUnit}, {file.size() - 5, 5}};
        for (const auto &r : ranges) {
            std::vector<unsigned char> back(r.second, 0xEE);
            orv_sg_entry_t e = {back.data(), back.size(), nullptr};
            orv_uint32_t result = 9;
            u64 bytes = 0;
            EXPECT_EQ(ORV_OK, read(r.first, &e, 0, &result, &bytes)) << what << " at " << r.first;
            EXPECT_EQ(0u, result) << what << " at " << r.first;
            EXPECT_TRUE(std::equal(back.begin(), back.end(), file.begin() + (long)r.first))
                << what << " at " << r.first << " of " << r.second;
        }
    }
};

TEST_F(GrpRaid5Pairs, EachCopyLostInTurnReadsTheOther)
{
    orv_test_log_capture quiet;
    file = random_bytes(6 * kUnit * 2 + 333);
    std::vector<unsigned char> all(file);
    ASSERT_EQ(ORV_OK, put(0, all));
    reads_match("normal");
    for (int lost = 0; lost < kComps; lost++) {
        SCOPED_TRACE(lost);
        mark_lost(lost);
        reads_match("degraded");
    }
    mark_lost(-1);
}

TEST_F(GrpRaid5Pairs, AWriteWithOneCopyRefusedFailsAndTheOtherCopyHoldsIt)
{
    orv_test_log_capture quiet;
    for (size_t refused = 0; refused < kComps; refused++) {
        SCOPED_TRACE(refused);
        refuse_none();
        file = random_bytes(6 * kUnit * 2 + 333);
        std::vector<unsigned char> all(file);
        ASSERT_EQ(ORV_OK, put(0, all));
        refuse(ORV_OBSD_WRITE, refused);
        std::vector<unsigned char> b = random_bytes(5 * kUnit);
        const orv_status_t st = put(kUnit / 2, b);
        refuse_none();
        ASSERT_NE(0, refusals());
        EXPECT_NE(ORV_OK, st);
        memcpy(file.data() + kUnit / 2, b.data(), b.size());
        mark_lost((int)refused);
        reads_match("the refused copy lost");
        mark_lost(-1);
    }
}

} // namespace orv_sam_raid_grp_raid5_pair_fault_test
