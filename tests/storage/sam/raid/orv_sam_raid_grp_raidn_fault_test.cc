/* A grouped RAID-N object of one group of five components with two coding
 * units, through the storage access manager's entry points over loopback
 * storage devices, with one component's writes refused on their way out
 * or answered good but short: each small, large and full-stripe write
 * fails, and what the other
 * components took still rebuilds the new bytes once the refused component,
 * and with it any other, is lost. */
#include <string.h>

#include <vector>

#include "storage/sam/orv_sam.h"
#include "tests/storage/sam/raid/orv_sam_raid_refusal.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_grp_raidn_fault_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr u64 kUnit = 1024;
constexpr orv_uint16_t kComps = 5, kDepth = 2;
constexpr orv_uint8_t kCoding = 2;
constexpr u64 kStripe = (kComps - kCoding) * kUnit;

class GrpRaidnFaults : public Refusing<SamOverDevices> {
protected:
    std::vector<unsigned char> file;

    void SetUp() override
    {
        rng.seed(0x2f17);
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        h.hdr.grp_raidn_left = {kComps, (orv_uint32_t)kUnit, kComps, kDepth, kCoding, 1};
        start(kComps, h);
        refuse_commands();
    }
    void mark(size_t c, orv_uint8_t state)
    {
        comps[c].avail_state = state;
        orv_uint8_t all = ORV_AGG_COMP_STATE_NORMAL;
        for (const auto &x : comps)
            if (x.avail_state != ORV_AGG_COMP_STATE_NORMAL)
                all = ORV_AGG_COMP_STATE_UNAVAILABLE;
        map.full_map.map_hdr.avail_state = all;
    }
};

TEST_F(GrpRaidnFaults, AWriteWithOneComponentRefusedLeavesTheOthersRebuildingTheNewBytes)
{
    orv_test_log_capture quiet;
    struct write_case {
        const char *what;
        u64 offset, length;
    };
    const write_case cases[] = {
        {"small write", kUnit + 10, 100},
        {"large write", 0, kStripe - kUnit / 2},
        {"full stripes", 0, 2 * kStripe},
        {"across stripes", kStripe - 300, kStripe + 600},
    };
    const u64 span = 4 * kStripe + 777;
    for (const bool short_answer : {false, true})
        for (const write_case &k : cases)
            for (size_t refused = 0; refused < kComps; refused++) {
                SCOPED_TRACE(testing::Message() << k.what << ", component " << refused
                                                << (short_answer ? " answered short" : " refused"));
                refuse_none();
                refusal_plan.short_answer = false;
                file = random_bytes(span);
                std::vector<unsigned char> all(file);
                ASSERT_EQ(ORV_OK, put(0, all));
                refusal_plan.short_answer = short_answer;
                refuse(ORV_OBSD_WRITE, refused);
                std::vector<unsigned char> b = random_bytes(k.length);
                const orv_status_t st = put(k.offset, b);
                refuse_none();
                if (refusals() == 0) {
                    EXPECT_EQ(ORV_OK, st); /* the write did not reach that component */
                    continue;
                }
                /* Reported to the file manager, which answers with a new map. */
                EXPECT_EQ(ORV_E_SAM_NEW_MAP, st);
                expect_tokens_back(k.what);
                memcpy(file.data() + k.offset, b.data(), b.size());
                /* The refused component lost, alone and with each other one. */
                mark(refused, ORV_AGG_COMP_STATE_UNAVAILABLE);
                for (size_t other = 0; other <= kComps; other++) {
                    if (other == refused)
                        continue;
                    if (other < kComps)
                        mark(other, ORV_AGG_COMP_STATE_UNAVAILABLE);
                    std::vector<unsigned char> back(span, 0xEE);
                    orv_sg_entry_t e = {back.data(), back.size(), nullptr};
                    orv_uint32_t result = 9;
                    u64 bytes = 0;
                    EXPECT_EQ(ORV_OK, read(0, &e, 0, &result, &bytes)) << "also lost " << other;
                    EXPECT_TRUE(back == file) << "also lost " << other;
                    if (other < kComps)
                        mark(other, ORV_AGG_COMP_STATE_NORMAL);
                }
                mark(refused, ORV_AGG_COMP_STATE_NORMAL);
            }
    refusal_plan.short_answer = false;
}

/* More units lost than the code rebuilds, in any mix of data and coding
 * units of a stripe: a read of the lost data fails and returns no wrong
 * byte. Stripe 0 has its data on components 0, 1, 2 and its coding on 3
 * and 4. */
TEST_F(GrpRaidnFaults, AReadOfLostDataWithTooFewUnitsLeftFails)
{
    orv_test_log_capture quiet;
    file = random_bytes(2 * kStripe);
    std::vector<unsigned char> all(file);
    ASSERT_EQ(ORV_OK, put(0, all));
    const std::vector<std::vector<size_t>> sets = {{0, 3, 4}, {0, 1, 3}, {0, 1, 4}, {1, 2, 4}};
    for (const std::vector<size_t> &lost : sets) {
        SCOPED_TRACE(testing::Message() << lost[0] << " " << lost[1] << " " << lost[2] << " lost");
        for (size_t c : lost)
            mark(c, ORV_AGG_COMP_STATE_UNAVAILABLE);
        std::vector<unsigned char> back(kStripe, 0xEE);
        orv_sg_entry_t e = {back.data(), back.size(), nullptr};
        orv_uint32_t result = 0;
        u64 bytes = 0;
        const orv_status_t st = read(0, &e, 0, &result, &bytes);
        EXPECT_TRUE(st != ORV_OK || result != 0) << "the read fails";
        for (u64 i = 0; i < back.size(); i++)
            if (back[i] != 0xEE && back[i] != file[i]) {
                ADD_FAILURE() << "wrong byte " << i;
                break;
            }
        for (size_t c : lost)
            mark(c, ORV_AGG_COMP_STATE_NORMAL);
    }
    /* One component lost in the map and another one's reads refused in
     * the middle of the degraded read. */
    for (const auto &lost : std::vector<std::pair<size_t, size_t>>{{0, 1}, {0, 3}, {0, 4}, {1, 2}}) {
        SCOPED_TRACE(testing::Message() << lost.first << " lost, " << lost.second << " refused");
        mark(lost.first, ORV_AGG_COMP_STATE_UNAVAILABLE);
        refuse(ORV_OBSD_READ, lost.second);
        std::vector<unsigned char> back(kStripe, 0xEE);
        orv_sg_entry_t e = {back.data(), back.size(), nullptr};
        orv_uint32_t result = 0;
        u64 bytes = 0;
        const orv_status_t st = read(0, &e, 0, &result, &bytes);
        refuse_none();
        if (refusals() != 0) {
            EXPECT_TRUE(st != ORV_OK || result != 0) << "the read fails";
        }
        for (u64 i = 0; i < back.size(); i++)
            if (back[i] != 0xEE && back[i] != file[i]) {
                ADD_FAILURE() << "wrong byte " << i;
                break;
            }
        mark(lost.first, ORV_AGG_COMP_STATE_NORMAL);
    }
}

} // namespace orv_sam_raid_grp_raidn_fault_test
