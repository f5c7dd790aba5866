/* A grouped RAID-N object of one group of five components with two coding
 * units, through the storage access manager's entry points over loopback
 * storage devices, with one component's writes refused on their way out:
 * each small, large and full-stripe write fails, and what the other
 * components took still rebuilds the new bytes once the refused component,
 * and with it any other, is lost. */
#include <string.h>

#include <atomic>
#include <random>
#include <vector>

#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_grp_raidn_fault_test {

typedef orv_uint64_t u64;
constexpr u64 kUnit = 1024;
constexpr orv_uint16_t kComps = 5, kDepth = 2;
constexpr orv_uint8_t kCoding = 2;
constexpr u64 kStripe = (kComps - kCoding) * kUnit;
constexpr orv_status_t kRefused = 9526;

std::atomic<u64> refused_dev{0};
std::atomic<int> refusals{0};
orv_status_t (*saved_command)(orv_obsd_command_t *) = nullptr;

std::atomic<int> refused_action{ORV_OBSD_WRITE};

orv_status_t refusing_command(orv_obsd_command_t *wd)
{
    if ((int)wd->cdb.action_code == refused_action.load() && wd->obj_id.dev_id == refused_dev.load()) {
        refusals++;
        return kRefused;
    }
    return saved_command(wd);
}

class GrpRaidnFaults : public orv_test_raid::SamOverDevices {
protected:
    std::vector<unsigned char> file;
    std::mt19937_64 rng{0x2f17};

    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        h.hdr.grp_raidn_left = {kComps, (orv_uint32_t)kUnit, kComps, kDepth, kCoding, 1};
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
    void mark(size_t c, orv_uint8_t state)
    {
        comps[c].avail_state = state;
        orv_uint8_t all = ORV_AGG_COMP_STATE_NORMAL;
        for (const auto &x : comps)
            if (x.avail_state != ORV_AGG_COMP_STATE_NORMAL)
                all = ORV_AGG_COMP_STATE_UNAVAILABLE;
        map.full_map.map_hdr.avail_state = all;
    }
    /* Every resource token back with the control once a request ended. */
    void expect_tokens_back(const char *what)
    {
        orv_sam_raid_rsrc_ctrl_t *c = orv_sam_raid_rsrc_ctrl;
        ASSERT_NE(nullptr, c);
        orv_mutex_lock(&c->resource_mutex);
        const orv_uint32_t available = c->available, level = c->max_level;
        orv_mutex_unlock(&c->resource_mutex);
        EXPECT_EQ(level, available) << what;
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
    for (const write_case &k : cases)
        for (size_t refused = 0; refused < kComps; refused++) {
            SCOPED_TRACE(testing::Message() << k.what << ", component " << refused << " refused");
            refused_dev = 0;
            file = random_bytes(span);
            std::vector<unsigned char> all(file);
            ASSERT_EQ(ORV_OK, put(0, all));
            refused_dev = devs.dev_id(refused);
            refusals = 0;
            std::vector<unsigned char> b = random_bytes(k.length);
            const orv_status_t st = put(k.offset, b);
            refused_dev = 0;
            if (refusals.load() == 0) {
                EXPECT_EQ(ORV_OK, st); /* the write did not reach that component */
                continue;
            }
            EXPECT_NE(ORV_OK, st);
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
    refused_action = ORV_OBSD_READ;
    for (const auto &lost : std::vector<std::pair<size_t, size_t>>{{0, 1}, {0, 3}, {0, 4}, {1, 2}}) {
        SCOPED_TRACE(testing::Message() << lost.first << " lost, " << lost.second << " refused");
        mark(lost.first, ORV_AGG_COMP_STATE_UNAVAILABLE);
        refused_dev = devs.dev_id(lost.second);
        refusals = 0;
        std::vector<unsigned char> back(kStripe, 0xEE);
        orv_sg_entry_t e = {back.data(), back.size(), nullptr};
        orv_uint32_t result = 0;
        u64 bytes = 0;
        const orv_status_t st = read(0, &e, 0, &result, &bytes);
        refused_dev = 0;
        if (refusals.load() != 0) {
            EXPECT_TRUE(st != ORV_OK || result != 0) << "the read fails";
        }
        for (u64 i = 0; i < back.size(); i++)
            if (back[i] != 0xEE && back[i] != file[i]) {
                ADD_FAILURE() << "wrong byte " << i;
                break;
            }
        mark(lost.first, ORV_AGG_COMP_STATE_NORMAL);
    }
    refused_action = ORV_OBSD_WRITE;
}

} // namespace orv_sam_raid_grp_raidn_fault_test
