/* RAID 1 against a byte-exact model, through the storage access
 * manager's entry points: three loopback storage devices, one replica
 * each, and seeded runs of reads, verified reads, mirrored writes, set
 * lengths and verify parities while each replica in turn is lost (and
 * marked unavailable in the map). A write during the loss lands on the
 * other two and returns the reported failure; once the replica is back, a
 * verify parity that corrects by majority finds it stale and rewrites it.
 * Every read equals the model, every replica's bytes are compared with
 * it, and a replica changed behind the engine's back is caught by a
 * verified read (1816). */
#include <string.h>

#include <random>

#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid1_model_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr size_t kReplicas = 3;
constexpr u64 kSpan = 48 * 1024;

class Raid1Model : public SamOverDevices {
protected:
    /* Each replica's bytes as the model has them. */
    std::vector<std::vector<unsigned char>> rep = std::vector<std::vector<unsigned char>>(kReplicas);

    void SetUp() override
    {
        orv_agg_layout_hdr_t hdr{};
        hdr.type = ORV_AGG_TYPE_RAID1;
        hdr.hdr.raid1 = {(orv_uint16_t)kReplicas};
        start(kReplicas, hdr);
    }
    orv_status_t write_all(u64 offset, orv_sg_entry_t *data)
    {
        orv_sam_write_res_t wr{};
        const orv_status_t st = write(offset, data, &wr);
        EXPECT_EQ(orv_sg_measure_buffer(data), wr.bytes_written);
        orv_sam_write_res_t_free(&wr);
        return st;
    }
    /* Every replica holds its model's bytes and nothing after them. */
    void check_replicas()
    {
        for (size_t c = 0; c < kReplicas; c++) {
            const std::vector<unsigned char> &want = rep[c];
            std::vector<unsigned char> got = devs.object_bytes(c, want.size(), 4096);
            ASSERT_EQ(want.size() + 4096, got.size()) << "replica " << c;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "replica " << c;
            ASSERT_TRUE(std::all_of(got.begin() + (long)want.size(), got.end(), [](unsigned char b) { return b == 0; }))
                << "replica " << c << " holds bytes past the model";
        }
    }
    /* A read of [offset, offset + length) through the entry: the bytes
     * are the model's. */
    void read_matches(u64 offset, u64 length, orv_uint32_t flags, const std::vector<unsigned char> &model,
                      std::mt19937_64 &rng, const char *what, int i)
    {
        std::vector<unsigned char> buf(length, 0xEE);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        orv_uint32_t result = 9;
        u64 bytes = 0;
        ASSERT_EQ(ORV_OK, read(offset, e.data(), flags, &result, &bytes)) << what << " " << i;
        EXPECT_EQ(0u, result) << what << " " << i;
        EXPECT_EQ(length, bytes) << what << " " << i;
        ASSERT_TRUE(std::equal(buf.begin(), buf.end(), model.begin() + (long)offset)) << what << " " << i;
    }
};

TEST_F(Raid1Model, EachReplicaLostInTurnTheRunsMatchTheModel)
{
    std::mt19937_64 rng(0x1a1);
    orv_test_log_capture quiet; /* the failed attempts on the lost replica */
    /* No replica lost, then each in turn, then none again. */
    const int phases[] = {-1, 0, 1, 2, -1};
    int i = 0, failed_writes = 0;
    for (int lost : phases) {
        if (lost >= 0) {
            devs.lose((size_t)lost);
            comps[lost].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
        }
        const size_t live = lost == 0 ? 1 : 0;
        for (int k = 0; k < 250; k++, i++) {
            const u64 len = rep[live].size();
            const unsigned kind = (unsigned)(rng() % 20);
            if (kind < 8 || len == 0) {
                const u64 offset = rng() % kSpan, length = 1 + rng() % 6000;
                std::vector<unsigned char> buf(length);
                for (auto &b : buf)
                    b = (unsigned char)rng();
                std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
                const int before = reports.load();
                const orv_status_t st = write_all(offset, e.data());
                if (lost >= 0) {
                    /* The others took it; the loss is reported. */
                    EXPECT_EQ(ORV_E_SAM_NEW_MAP, st) << "write " << i;
                    EXPECT_GT(reports.load(), before) << "write " << i;
                    failed_writes++;
                } else {
                    ASSERT_EQ(ORV_OK, st) << "write " << i;
                }
                for (size_t c = 0; c < kReplicas; c++) {
                    if ((int)c == lost)
                        continue;
                    if (rep[c].size() < offset + length)
                        rep[c].resize(offset + length, 0);
                    std::copy(buf.begin(), buf.end(), rep[c].begin() + (long)offset);
                }
            } else if (kind < 15) {
                const u64 offset = rng() % len, length = 1 + rng() % (len - offset);
                read_matches(offset, length, 0, rep[live], rng, "read", i);
            } else if (kind < 17 && lost < 0) {
                const u64 offset = rng() % len, length = 1 + rng() % (len - offset);
                read_matches(offset, length, ORV_SAM_FLAG_READ_VERIFY_PARITY, rep[live], rng, "verified read", i);
            } else if (kind == 17 && lost < 0) {
                const u64 new_length = rng() % kSpan;
                ASSERT_EQ(ORV_OK, set_length(new_length)) << "set length " << i;
                for (auto &r : rep)
                    r.resize(new_length, 0);
            } else {
                /* The replicas in use agree. */
                const u64 offset = rng() % len, length = 1 + rng() % (len - offset);
                orv_uint32_t ok = 0;
                ASSERT_EQ(ORV_OK, verify(offset, length, 0, &ok)) << "verify " << i;
                EXPECT_EQ(1u, ok) << "verify " << i;
            }
        }
        if (lost >= 0) {
            devs.restore((size_t)lost);
            comps[lost].avail_state = ORV_AGG_COMP_STATE_NORMAL;
            /* The replica missed the writes: the majority rewrites it. */
            const bool stale = rep[lost] != rep[live];
            orv_uint32_t ok = 9;
            ASSERT_EQ(ORV_OK, verify(0, rep[live].size(), 2, &ok)) << "correction after replica " << lost;
            EXPECT_EQ(stale ? 0u : 1u, ok) << "replica " << lost;
            rep[lost] = rep[live];
            ASSERT_EQ(ORV_OK, verify(0, rep[live].size(), 0, &ok));
            EXPECT_EQ(1u, ok) << "after correcting replica " << lost;
        }
        check_replicas();
    }
    EXPECT_GT(failed_writes, 0);
}

TEST_F(Raid1Model, AReplicaChangedBehindTheEnginesBackFailsAVerifiedRead)
{
    std::mt19937_64 rng(0x1a2);
    std::vector<unsigned char> buf(20000);
    for (auto &b : buf)
        b = (unsigned char)rng();
    std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
    ASSERT_EQ(ORV_OK, write_all(0, e.data()));
    for (auto &r : rep)
        r = buf;
    read_matches(0, buf.size(), ORV_SAM_FLAG_READ_VERIFY_PARITY, buf, rng, "verified read", 0);
    /* Replica 2's bytes 5000-5009 change on the device itself. */
    {
        std::vector<unsigned char> bad(10, 0x5a);
        EXPECT_EQ(ORV_OK, write_behind(2, 5000, bad));
        std::copy(bad.begin(), bad.end(), rep[2].begin() + 5000);
    }
    orv_test_log_capture log;
    struct {
        u64 offset, length;
        orv_uint32_t result;
    } cases[] = {
        {4096, 4096, ORV_E_SAM_PARITY_MISMATCH}, /* covers the change */
        {5009, 1, ORV_E_SAM_PARITY_MISMATCH},    /* its last byte */
        {0, 5000, 0},                             /* ends before it */
        {5010, 10000, 0},                         /* starts after it */
    };
    for (auto &c : cases) {
        std::vector<unsigned char> got(c.length, 0xEE);
        std::vector<orv_sg_entry_t> ge = random_entries(got, rng);
        orv_uint32_t result = 9;
        u64 bytes = 0;
        EXPECT_EQ(ORV_OK, read(c.offset, ge.data(), ORV_SAM_FLAG_READ_VERIFY_PARITY, &result, &bytes)) << c.offset;
        EXPECT_EQ(c.result, result) << c.offset;
        /* The caller's bytes are replica 0's, the model's. */
        EXPECT_TRUE(std::equal(got.begin(), got.end(), buf.begin() + (long)c.offset)) << c.offset;
    }
    EXPECT_TRUE(log.syslog_has("SAM: RAID1 Parity possibly inconsistent"));
    /* A plain read is not checked; the majority mends replica 2. */
    orv_uint32_t ok = 9;
    ASSERT_EQ(ORV_OK, verify(0, buf.size(), 2, &ok));
    EXPECT_EQ(0u, ok);
    rep[2] = buf;
    check_replicas();
    read_matches(4096, 4096, ORV_SAM_FLAG_READ_VERIFY_PARITY, buf, rng, "verified read after the repair", 1);
}

} // namespace orv_sam_raid_raid1_model_test
