/* RAID 1 of three replicas through the storage access manager's entry
 * points over loopback storage devices, with one replica's command
 * refused on its way out: a correcting verify whose rewrite is refused
 * fails and leaves the odd replica as it was; an asynchronous mirrored
 * write with one replica refused completes once with the failure. */
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

#include "tests/storage/sam/raid/orv_sam_raid_refusal.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid1_fault_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr size_t kReplicas = 3;
constexpr u64 kSpan = 20 * 1024;

class Raid1Faults : public Refusing<SamOverDevices> {
protected:
    std::vector<unsigned char> file;

    void SetUp() override
    {
        orv_agg_layout_hdr_t hdr{};
        hdr.type = ORV_AGG_TYPE_RAID1;
        hdr.hdr.raid1 = {(orv_uint16_t)kReplicas};
        start(kReplicas, hdr);
        refuse_commands();
        std::mt19937_64 rng(0x1f);
        file.resize(kSpan);
        for (auto &b : file)
            b = (unsigned char)rng();
        std::vector<unsigned char> all(file);
        orv_sg_entry_t e = {all.data(), all.size(), nullptr};
        ASSERT_EQ(ORV_OK, write(0, &e));
    }
};

TEST_F(Raid1Faults, ACorrectingVerifyWhoseRewriteIsRefusedFailsAndChangesNothing)
{
    orv_test_log_capture quiet;
    std::vector<unsigned char> junk(64, 0x5a);
    ASSERT_EQ(ORV_OK, write_behind(2, 100, junk));
    refuse(ORV_OBSD_WRITE, 2);
    orv_uint32_t ok = 1, result = 0;
    const orv_status_t st = verify(0, kSpan, 2, &ok, &result);
    EXPECT_NE(0, refusals());
    EXPECT_TRUE(st != ORV_OK || result != 0) << "status " << st << " result " << result;
    EXPECT_EQ(0u, ok);
    refuse_none();
    std::vector<unsigned char> got = devs.object_bytes(2, kSpan, 0);
    EXPECT_TRUE(std::equal(junk.begin(), junk.end(), got.begin() + 100)) << "the odd replica is as it was";
    /* Then the rewrite goes. */
    ok = 1;
    result = 0;
    EXPECT_EQ(ORV_OK, verify(0, kSpan, 2, &ok, &result));
    got = devs.object_bytes(2, kSpan, 0);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin()));
}

TEST_F(Raid1Faults, AnAsynchronousMirroredWriteWithAReplicaRefusedCompletesOnceWithTheFailure)
{
    orv_test_log_capture quiet;
    for (size_t c = 0; c < kReplicas; c++) {
        SCOPED_TRACE(c);
        refuse(ORV_OBSD_WRITE, c);
        std::vector<unsigned char> b(3000, (unsigned char)c);
        orv_sg_entry_t e = {b.data(), b.size(), nullptr};
        orv_sam_write_args_t wa{};
        wa.obj_id = id;
        wa.offset = 777;
        orv_sam_write_res_t wr{};
        request_done d;
        ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_sam_write(0, realm, &wa, &sec, &e, nullptr, request_done::cb, &d, 0, &wr, nullptr, 0));
        ASSERT_TRUE(d.wait(std::chrono::seconds(60)));
        EXPECT_NE(0, refusals());
        refuse_none();
        /* The next request ran after it: a second completion would be in. */
        std::vector<unsigned char> back(3000, 0xEE);
        orv_sg_entry_t be = {back.data(), back.size(), nullptr};
        orv_uint32_t result = 0;
        u64 bytes = 0;
        EXPECT_EQ(ORV_OK, read(777, &be, 0, &result, &bytes));
        std::lock_guard g(d.m);
        EXPECT_EQ(1, d.calls);
        EXPECT_NE(ORV_OK, d.st);
        orv_sam_write_res_t_free(&wr);
    }
}

} // namespace orv_sam_raid_raid1_fault_test
