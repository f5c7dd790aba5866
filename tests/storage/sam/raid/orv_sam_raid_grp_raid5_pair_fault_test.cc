/* Grouped RAID 5 in groups of two (mirrored pairs), through the storage
 * access manager's entry points over loopback storage devices: each
 * device lost in turn, reads take the pair's other copy; a write whose
 * command to one copy is refused fails, and the copy that took it reads
 * back the new bytes once the refused one is lost. */
#include <string.h>

#include <atomic>
#include <random>
#include <vector>

#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_grp_raid5_pair_fault_test {

typedef orv_uint64_t u64;
constexpr u64 kUnit = 1024;
constexpr orv_uint16_t kComps = 4;
constexpr orv_status_t kRefused = 9526;

std::atomic<u64> refused_dev{0};
std::atomic<int> refusals{0};
orv_status_t (*saved_command)(orv_obsd_command_t *) = nullptr;

orv_status_t refusing_command(orv_obsd_command_t *wd)
{
    if (wd->cdb.action_code == ORV_OBSD_WRITE && wd->obj_id.dev_id == refused_dev.load()) {
        refusals++;
        return kRefused;
    }
    return saved_command(wd);
}

class GrpRaid5Pairs : public orv_test_raid::SamOverDevices {
protected:
    std::vector<unsigned char> file;
    std::mt19937_64 rng{0x10f};

    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        h.hdr.grp_raid5_left = {kComps, (orv_uint32_t)kUnit, 2, 2, 2};
        start(kComps, h);
        saved_command = orv_sam_obsd_command;
        orv_sam_obsd_command = refusing_command;
        refused_dev = 0;
    }
    void TearDown() override
    {
        orv_sam_obsd_command = saved_command;
        SamOverDevices::TearDown();
    }
    std::vector<unsigned char> random_bytes(size_t n)
    {
        std::vector<unsigned char> b(n);
        for (auto &x : b)
            x = (unsigned char)rng();
        return b;
    }
    orv_status_t put(u64 offset, std::vector<unsigned char> &bytes)
    {
        orv_sg_entry_t e = {bytes.data(), bytes.size(), nullptr};
        return write(offset, &e);
    }
    void mark(int lost)
    {
        for (size_t c = 0; c < kComps; c++)
            comps[c].avail_state = (int)c == lost ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
        map.full_map.map_hdr.avail_state = lost < 0 ? ORV_AGG_COMP_STATE_NORMAL : ORV_AGG_COMP_STATE_UNAVAILABLE;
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
        mark(lost);
        reads_match("degraded");
    }
    mark(-1);
}

TEST_F(GrpRaid5Pairs, AWriteWithOneCopyRefusedFailsAndTheOtherCopyHoldsIt)
{
    orv_test_log_capture quiet;
    for (size_t refused = 0; refused < kComps; refused++) {
        SCOPED_TRACE(refused);
        refused_dev = 0;
        file = random_bytes(6 * kUnit * 2 + 333);
        std::vector<unsigned char> all(file);
        ASSERT_EQ(ORV_OK, put(0, all));
        refused_dev = devs.dev_id(refused);
        refusals = 0;
        std::vector<unsigned char> b = random_bytes(5 * kUnit);
        const orv_status_t st = put(kUnit / 2, b);
        refused_dev = 0;
        ASSERT_NE(0, refusals.load());
        EXPECT_NE(ORV_OK, st);
        memcpy(file.data() + kUnit / 2, b.data(), b.size());
        mark((int)refused);
        reads_match("the refused copy lost");
        mark(-1);
    }
}

} // namespace orv_sam_raid_grp_raid5_pair_fault_test
