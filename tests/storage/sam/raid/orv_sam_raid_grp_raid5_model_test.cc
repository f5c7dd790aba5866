/* Grouped RAID 5 against a byte-exact model, through the storage access
 * manager's entry points: six loopback storage devices in two groups of
 * three, chunks of two stripes visiting the groups by the rotated policy,
 * and seeded runs of reads, small, reconstruct and full writes, verified
 * reads, set lengths and verify parities, then each device in turn lost
 * (and marked unavailable in a degraded map, whose changes the entry
 * points refuse): reads rebuild its bytes from its group's others. Once
 * the device is back it is rebuilt from the model, as a storage manager's
 * reconstruction would.
 * Every read equals the model, every component holds the model's data and
 * parity (nothing but zeros after them), and a unit changed behind the
 * engine's back is caught by a verified read (1816). */
#include <string.h>

#include <random>

#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_bytes.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_grp_raid5_model_test {

using orv_test_raid::grp_placement;
using orv_test_raid::random_entries;

typedef orv_uint64_t u64;
constexpr size_t kComps = 6;
constexpr u64 kUnit = 1024, kWidth = 3, kDepth = 2;
constexpr u64 kStripe = kUnit * (kWidth - 1); /* 2 KiB of data per stripe, 4 KiB per chunk */
constexpr u64 kSpan = 12 * 4096;              /* six rows of chunks */

class GrpRaid5Model : public orv_test_raid::SamOverDevices {
protected:
    grp_placement place{kComps, kUnit, kWidth, kDepth, 2};
    std::vector<unsigned char> file; /* the object's bytes */

    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        start(kComps, h);
        use_policy(2);
    }
    void use_policy(orv_uint8_t policy)
    {
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
        map.full_map.layout_hdr.hdr.grp_raid5_left = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit,
                                                      (orv_uint16_t)kWidth, (orv_uint16_t)kDepth, policy};
        place.policy = policy;
    }
    void lose(size_t c)
    {
        devs.lose(c);
        comps[c].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    }
    /* Back, and rebuilt from the model. */
    void restore(size_t c)
    {
        devs.restore(c);
        comps[c].avail_state = ORV_AGG_COMP_STATE_NORMAL;
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
        std::vector<unsigned char> img = image(c);
        if (!img.empty()) {
            ASSERT_EQ(ORV_OK, write_behind(c, 0, img));
        }
    }
    /* Every component as the model has it: its data bytes and the XOR of
     * its group's data where it holds parity. One pass over the file for
     * all of them (a pass per component was a sixth of the suite). */
    std::vector<std::vector<unsigned char>> images() const
    {
        std::vector<std::vector<unsigned char>> img(kComps);
        auto at = [&](size_t c, u64 off) -> unsigned char & {
            if (img[c].size() <= off)
                img[c].resize(off + 1, 0);
            return img[c][off];
        };
        for (u64 x = 0; x < file.size(); x++) {
            const auto p = place.at(x);
            at(p.first, p.second) = file[x];
            at(place.parity_comp(x), p.second) ^= file[x];
        }
        return img;
    }
    std::vector<unsigned char> image(size_t c) const { return images()[c]; }
    /* Every live component holds the model's image and zeros after it. */
    void check_components(int lost)
    {
        const std::vector<std::vector<unsigned char>> img = images();
        for (size_t c = 0; c < kComps; c++) {
            if ((int)c == lost)
                continue;
            const std::vector<unsigned char> &want = img[c];
            std::vector<unsigned char> got = devs.object_bytes(c, want.size(), 4096);
            ASSERT_EQ(want.size() + 4096, got.size()) << "component " << c;
            const size_t b = orv_test_first_difference(want.data(), got.data(), want.size());
            if (b != want.size()) {
                ASSERT_EQ(want[b], got[b]) << "component " << c << " byte " << b;
            }
            ASSERT_TRUE(std::all_of(got.begin() + (long)want.size(), got.end(), [](unsigned char b) { return b == 0; }))
                << "component " << c << " holds bytes past the model";
        }
    }
    void read_matches(u64 offset, u64 length, orv_uint32_t flags, std::mt19937_64 &rng, const char *what, int i)
    {
        std::vector<unsigned char> buf(length, 0xEE);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        orv_uint32_t result = 9;
        u64 bytes = 0;
        ASSERT_EQ(ORV_OK, read(offset, e.data(), flags, &result, &bytes)) << what << " " << i;
        EXPECT_EQ(0u, result) << what << " " << i << " at " << offset << " of " << length << " in " << file.size();
        std::vector<unsigned char> want(length, 0);
        if (offset < file.size())
            std::copy(file.begin() + (long)offset, file.begin() + (long)std::min<u64>(file.size(), offset + length),
                      want.begin());
        const u64 k = orv_test_first_difference(want.data(), buf.data(), length);
        if (k != length) {
            ASSERT_EQ(want[k], buf[k]) << what << " " << i << " byte " << offset + k;
        }
    }
};

TEST_F(GrpRaid5Model, EachDeviceLostInTurnTheRunsMatchTheModel)
{
    std::mt19937_64 rng(0x9a5);
    orv_test_log_capture quiet; /* the failed attempts on the lost device */
    std::vector<int> phases = {-1};
    for (int c = 0; c < (int)kComps; c++)
        phases.push_back(c);
    phases.push_back(-1);
    int i = 0;
    for (int lost : phases) {
        SCOPED_TRACE(lost);
        if (lost >= 0)
            lose((size_t)lost);
        for (int k = 0; k < 100; k++, i++) {
            const unsigned kind = (unsigned)(rng() % 20);
            if (file.empty() && lost >= 0)
                break;
            if ((kind < 8 && lost < 0) || file.empty()) {
                /* Small and reconstruct writes anywhere; every fourth a run
                 * of whole stripes. */
                u64 offset = rng() % kSpan, length = 1 + rng() % 6000;
                if (kind % 4 == 3) {
                    offset = offset / kStripe * kStripe;
                    length = (1 + rng() % 4) * kStripe;
                }
                std::vector<unsigned char> buf(length);
                for (auto &b : buf)
                    b = (unsigned char)rng();
                std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
                ASSERT_EQ(ORV_OK, write(offset, e.data())) << "write " << i;
                if (file.size() < offset + length)
                    file.resize(offset + length, 0);
                std::copy(buf.begin(), buf.end(), file.begin() + (long)offset);
            } else if (kind < 15) {
                const u64 offset = rng() % file.size(), length = 1 + rng() % (file.size() - offset);
                read_matches(offset, length, 0, rng, "read", i);
            } else if (kind < 17 && lost < 0) {
                /* Verified reads cover whole stripes, the last one up to
                 * the object's end. */
                const u64 offset = rng() % file.size() / kStripe * kStripe;
                const u64 length = std::min<u64>(file.size() - offset, (1 + rng() % 6) * kStripe);
                read_matches(offset, length, ORV_SAM_FLAG_READ_VERIFY_PARITY, rng, "verified read", i);
            } else if (kind == 17 && lost < 0) {
                const u64 new_length = rng() % kSpan;
                ASSERT_EQ(ORV_OK, set_length(new_length)) << "set length " << i;
                file.resize(new_length, 0);
                check_components(-1);
            } else if (lost < 0) {
                const u64 offset = rng() % file.size(), length = 1 + rng() % (file.size() - offset);
                orv_uint32_t ok = 0;
                ASSERT_EQ(ORV_OK, verify(offset, length, 0, &ok)) << "verify " << i;
                EXPECT_EQ(1u, ok) << "verify " << i;
            }
        }
        if (lost >= 0) {
            check_components(lost);
            restore((size_t)lost);
        }
        check_components(-1);
    }
}

TEST_F(GrpRaid5Model, AUnitChangedBehindTheEnginesBackFailsAVerifiedRead)
{
    use_policy(3);
    std::mt19937_64 rng(0x9a6);
    std::vector<unsigned char> buf(6 * 4096);
    for (auto &b : buf)
        b = (unsigned char)rng();
    std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
    ASSERT_EQ(ORV_OK, write(0, e.data()));
    file = buf;
    check_components(-1);
    read_matches(0, buf.size(), ORV_SAM_FLAG_READ_VERIFY_PARITY, rng, "verified read", 0);
    /* Ten bytes of file offset 3 * 4096 + 1500 (chunk 3, stripe 0, its
     * second data unit) change on their device. */
    const u64 x = 3 * 4096 + 1500;
    const auto p = place.at(x);
    std::vector<unsigned char> bad(10, 0x5a);
    ASSERT_EQ(ORV_OK, write_behind(p.first, p.second, bad));
    orv_test_log_capture log;
    struct {
        u64 offset, length;
        orv_uint32_t result;
    } cases[] = {
        {3 * 4096, kStripe, ORV_E_SAM_PARITY_MISMATCH},     /* the stripe */
        {2 * 4096, 3 * 4096, ORV_E_SAM_PARITY_MISMATCH},    /* chunks around it */
        {3 * 4096 + kStripe, kStripe, 0},                   /* the chunk's other stripe */
        {0, 3 * 4096, 0},                                   /* ends before it */
    };
    for (auto &c : cases) {
        std::vector<unsigned char> got(c.length, 0xEE);
        std::vector<orv_sg_entry_t> ge = random_entries(got, rng);
        orv_uint32_t result = 9;
        u64 bytes = 0;
        EXPECT_EQ(ORV_OK, read(c.offset, ge.data(), ORV_SAM_FLAG_READ_VERIFY_PARITY, &result, &bytes)) << c.offset;
        EXPECT_EQ(c.result, result) << c.offset;
    }
}

} // namespace orv_sam_raid_grp_raid5_model_test
