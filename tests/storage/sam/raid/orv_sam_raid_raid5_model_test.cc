/* RAID 5 against a byte-exact model: four loopback storage devices (a
 * process each), the file as plain bytes, and every component's expected
 * bytes (data by the placement, parity as the XOR of its row) derived from
 * it. Each device is lost in turn: reads (and, through the engine's pass,
 * small, reconstruct and full writes) go on degraded and must read back
 * the model, the live components must hold the model's bytes; the device
 * then comes back, the object is rewritten with full stripes, its parity
 * verified and every component compared. Through the entry points (which
 * refuse changes to a degraded object) set lengths and verifies run on the
 * normal object between the losses. */
#include <string.h>

#include <atomic>
#include <functional>
#include <random>

#include "storage/sam/raid/orv_sam_raid_raid5.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/storage/sam/raid/orv_sam_raid_refusal.h"
#include "tests/support/orv_test_bytes.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid5_model_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr size_t kComps = 4;
constexpr u64 kUnit = 512, kWidth = kUnit * (kComps - 1);
constexpr u64 kSpan = 8 * kWidth;

/* The file, and from it what each component must hold. */
struct raid5_model {
    std::vector<unsigned char> file = std::vector<unsigned char>(kSpan, 0);
    unsigned char at(u64 x) const { return x < file.size() ? file[x] : 0; }
    /* Component c's byte at component offset o. */
    unsigned char comp_byte(size_t c, u64 o) const { return raid5_left_byte(file, kComps, kUnit, c, o); }
};

/* How a run reaches the file; set_length and verify may be null. */
struct file_ops {
    std::function<orv_status_t(u64 offset, orv_sg_entry_t *data)> write, read;
    std::function<orv_status_t(u64 offset, u64 length, orv_uint32_t *parity_ok)> verify;
    std::function<orv_status_t(u64 length)> set_length;
    std::function<void(int lost)> mark_lost; /* the file manager's new map; -1 none */
    bool degraded_writes;
};

/* The rounds: normal operations, then each device lost in turn. */
struct raid5_run {
    orv_bench_osd_devices &devs;
    const file_ops &ops;
    raid5_model model;
    std::mt19937_64 rng;

    raid5_run(orv_bench_osd_devices &d, const file_ops &o, orv_uint64_t seed) : devs(d), ops(o), rng(seed) {}

    void write(u64 offset, u64 length, const char *what, int i)
    {
        std::vector<unsigned char> buf(length);
        for (auto &b : buf)
            b = (unsigned char)rng();
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        ASSERT_EQ(ORV_OK, ops.write(offset, e.data())) << what << " " << i << " at " << offset << " of " << length;
        memcpy(model.file.data() + offset, buf.data(), buf.size());
    }
    void check_read(u64 offset, u64 length, const char *what, int i)
    {
        std::vector<unsigned char> buf(length, 0xEE);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        ASSERT_EQ(ORV_OK, ops.read(offset, e.data())) << what << " " << i << " at " << offset << " of " << length;
        std::vector<unsigned char> want(length);
        for (u64 k = 0; k < length; k++)
            want[k] = model.at(offset + k);
        const size_t k = orv_test_first_difference(want.data(), buf.data(), length);
        if (k != length) {
            ASSERT_EQ(want[k], buf[k]) << what << " " << i << " byte " << offset + k;
        }
    }
    /* Every live component's bytes over the span's rows (and one more). */
    void check_components(int lost)
    {
        const u64 rows = kSpan / kWidth + 1;
        for (size_t c = 0; c < kComps; c++) {
            if ((int)c == lost)
                continue;
            std::vector<unsigned char> got = devs.object_bytes(c, rows * kUnit, 0);
            ASSERT_EQ(rows * kUnit, got.size()) << "component " << c;
            for (u64 o = 0; o < got.size(); o++)
                ASSERT_EQ(model.comp_byte(c, o), got[o]) << "component " << c << " offset " << o;
        }
    }
    /* A write whose length picks the small, reconstruct or full write. */
    void random_write(int i)
    {
        const unsigned kind = (unsigned)(rng() % 3);
        u64 offset, length;
        if (kind == 0) { /* at most half a stripe */
            offset = rng() % kSpan;
            length = 1 + rng() % std::min<u64>(kWidth / 2, kSpan - offset);
        } else if (kind == 1) { /* more than half a stripe */
            offset = rng() % (kSpan / kWidth) * kWidth + rng() % (kWidth / 4);
            length = std::min<u64>(kSpan - offset, kWidth / 2 + 1 + rng() % (kWidth / 4));
        } else { /* whole stripes, with ragged ends */
            offset = rng() % (kSpan / 2);
            length = std::min<u64>(kSpan - offset, 2 * kWidth + rng() % (2 * kWidth));
        }
        write(offset, length, "write", i);
    }
    void random_read(int i)
    {
        const u64 offset = rng() % kSpan;
        check_read(offset, 1 + rng() % (kSpan - offset), "read", i);
    }
    void verify(u64 offset, u64 length, int i)
    {
        orv_uint32_t ok = 0;
        ASSERT_EQ(ORV_OK, ops.verify(offset, length, &ok)) << "verify " << i;
        EXPECT_EQ(1u, ok) << "verify " << i << " at " << offset << " of " << length;
    }

    void run(int per_phase)
    {
        write(0, kSpan, "first write", 0);
        check_components(-1);
        for (size_t lost = 0; lost < kComps && !::testing::Test::HasFatalFailure(); lost++) {
            for (int i = 0; i < per_phase && !::testing::Test::HasFatalFailure(); i++) {
                const unsigned kind = (unsigned)(rng() % 10);
                if (kind < 5) {
                    random_write(i);
                } else if (kind < 8) {
                    random_read(i);
                } else if (kind == 8 || !ops.set_length) {
                    const u64 offset = rng() % kSpan;
                    verify(offset, 1 + rng() % (kSpan - offset), i);
                } else {
                    const u64 length = kSpan / 2 + rng() % (kSpan / 2);
                    ASSERT_EQ(ORV_OK, ops.set_length(length)) << "set length " << i << " to " << length;
                    std::fill(model.file.begin() + (long)length, model.file.end(), 0);
                    check_read(0, kSpan, "after set length", i);
                }
            }
            check_components(-1);
            /* Device `lost` is gone: reads rebuild its bytes, writes go on. */
            devs.lose(lost);
            ops.mark_lost((int)lost);
            for (int i = 0; i < per_phase && !::testing::Test::HasFatalFailure(); i++) {
                if (ops.degraded_writes && rng() % 2 == 0)
                    random_write(i);
                else
                    random_read(i);
            }
            check_read(0, kSpan, "degraded whole read", (int)lost);
            check_components((int)lost);
            /* It comes back: full stripes rewrite it, the parity checks. */
            devs.restore(lost);
            ops.mark_lost(-1);
            std::vector<unsigned char> again(model.file);
            std::vector<orv_sg_entry_t> e = random_entries(again, rng);
            ASSERT_EQ(ORV_OK, ops.write(0, e.data())) << "rewrite after " << lost;
            verify(0, kSpan, (int)lost);
            check_components(-1);
        }
    }
};

/* Marks component i lost in the map (or none). */
void mark(orv_sam_map_ccaps_t &map, orv_agg_comp_obj_t *comps, int i)
{
    map.full_map.map_hdr.avail_state = i < 0 ? ORV_AGG_COMP_STATE_NORMAL : ORV_AGG_COMP_STATE_UNAVAILABLE;
    for (size_t c = 0; c < kComps; c++)
        comps[c].avail_state = (int)c == i ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
}

void raid5_map(orv_agg_layout_hdr_t &hdr)
{
    hdr.type = ORV_AGG_TYPE_RAID5_LEFT;
    hdr.hdr.raid5_left = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit, 0, 0};
}

/* Through the entry points, as the file-system client calls them. */
class Raid5SamModel : public SamOverDevices {
protected:
    void SetUp() override
    {
        orv_agg_layout_hdr_t hdr{};
        raid5_map(hdr);
        start(kComps, hdr);
    }
    orv_status_t read(u64 offset, orv_sg_entry_t *data, orv_uint32_t flags, orv_sam_read_res_t *rr)
    {
        orv_sam_read_args_t ra{};
        ra.obj_id = id;
        ra.offset = offset;
        return _orv_sam_read(flags, realm, &ra, &sec, data, nullptr, nullptr, nullptr, 0, rr, nullptr, 0);
    }
};

TEST_F(Raid5SamModel, EachDeviceLostInTurnReadsTheModelAndSetLengthsCut)
{
    orv_test_log_capture quiet; /* the lost devices' refused commands */
    file_ops f;
    f.write = [&](u64 offset, orv_sg_entry_t *data) { return write(offset, data); };
    f.read = [&](u64 offset, orv_sg_entry_t *data) {
        orv_sam_read_res_t rr{};
        const orv_status_t st = read(offset, data, 0, &rr);
        orv_sam_read_res_t_free(&rr);
        return st;
    };
    f.verify = [&](u64 offset, u64 length, orv_uint32_t *parity_ok) { return verify(offset, length, 0, parity_ok); };
    f.set_length = [&](u64 length) { return set_length(length); };
    f.mark_lost = [&](int i) { mark(map, comps.data(), i); };
    f.degraded_writes = false; /* refused by the entry points (1803) */
    raid5_run r(devs, f, 0x5eed5);
    r.run(60);
}

/* Verified reads cover whole stripes up to the object's end (its last
 * stripe ragged here). A unit changed behind the engine's back: the plain
 * read returns its bytes, a verified read of its stripe fails with 1816,
 * verified reads of the other stripes pass and a misaligned one gets 1815. */
TEST_F(Raid5SamModel, ASilentlyCorruptedUnitFailsAVerifiedRead)
{
    std::mt19937_64 rng(77);
    const u64 end = kSpan - 300;
    std::vector<unsigned char> file(end);
    for (auto &b : file)
        b = (unsigned char)rng();
    auto write_all = [&](std::vector<unsigned char> &buf) {
        orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
        return write(0, &e);
    };
    auto verified = [&](u64 offset, u64 length, orv_uint32_t flags, std::vector<unsigned char> *out) {
        std::vector<unsigned char> buf(length, 0xEE);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        orv_sam_read_res_t rr{};
        orv_status_t st = read(offset, e.data(), flags, &rr);
        if (st == ORV_OK)
            st = (orv_status_t)rr.status;
        if (st == ORV_OK) {
            EXPECT_EQ(length, rr.bytes_read);
        }
        orv_sam_read_res_t_free(&rr);
        if (out != nullptr)
            *out = buf;
        return st;
    };
    ASSERT_EQ(ORV_OK, write_all(file));
    /* Verified reads from stripe starts, whole and ragged. */
    for (u64 s : {(u64)0, (u64)1, (u64)3, (u64)7})
        for (u64 len : {kWidth, 3 * kWidth, end - s * kWidth}) {
            if (s * kWidth + len > end)
                continue;
            std::vector<unsigned char> got;
            ASSERT_EQ(ORV_OK, verified(s * kWidth, len, ORV_SAM_FLAG_READ_VERIFY_PARITY, &got)) << s << " " << len;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), file.begin() + (long)(s * kWidth))) << s << " " << len;
        }
    /* Stripe 2's parity lies on component 1; its data unit 0 on 2. */
    {
        std::vector<unsigned char> bad(16, 0x5a);
        EXPECT_EQ(ORV_OK, write_behind(2, 2 * kUnit + 100, bad));
    }
    std::vector<unsigned char> got;
    ASSERT_EQ(ORV_OK, verified(2 * kWidth, kWidth, 0, &got));
    EXPECT_EQ(0x5a, got[100]);
    orv_test_log_capture quiet;
    EXPECT_EQ(ORV_E_SAM_PARITY_MISMATCH, verified(0, end, ORV_SAM_FLAG_READ_VERIFY_PARITY, nullptr));
    EXPECT_EQ(ORV_E_SAM_PARITY_MISMATCH, verified(2 * kWidth, kWidth, ORV_SAM_FLAG_READ_VERIFY_PARITY, nullptr));
    EXPECT_EQ(ORV_OK, verified(0, 2 * kWidth, ORV_SAM_FLAG_READ_VERIFY_PARITY, nullptr));
    EXPECT_EQ(ORV_OK, verified(3 * kWidth, end - 3 * kWidth, ORV_SAM_FLAG_READ_VERIFY_PARITY, nullptr));
    EXPECT_EQ(ORV_E_SAM_UNALIGNED_RANGE, verified(10, kWidth, ORV_SAM_FLAG_READ_VERIFY_PARITY, nullptr));
}

/* An object inside its first unit: a verified read of it still reads the
 * parity (not the one command a plain read takes) and passes. */
TEST_F(Raid5SamModel, AVerifiedReadInsideTheFirstUnitReadsTheParity)
{
    std::vector<unsigned char> data(100, 0x42), back(100, 0);
    orv_sg_entry_t w = {data.data(), data.size(), nullptr}, r = {back.data(), back.size(), nullptr};
    ASSERT_EQ(ORV_OK, write(0, &w));
    orv_sam_read_res_t rr{};
    ASSERT_EQ(ORV_OK, read(0, &r, ORV_SAM_FLAG_READ_VERIFY_PARITY, &rr));
    EXPECT_EQ(0u, rr.status);
    EXPECT_EQ(100u, rr.bytes_read);
    EXPECT_EQ(data, back);
    orv_sam_read_res_t_free(&rr);
}

/* A RAID 5 object of two components is a mirror: each row's data unit
 * and its parity (a copy) swap components from row to row. With either
 * device lost, reads through the entry points take the lost rows' bytes
 * from the copy on the other. */
class Raid5MirrorSam : public SamOverDevices {
protected:
    void SetUp() override
    {
        orv_agg_layout_hdr_t hdr{};
        hdr.type = ORV_AGG_TYPE_RAID5_LEFT;
        hdr.hdr.raid5_left = {2, (orv_uint32_t)kUnit, 0, 0};
        start(2, hdr);
    }
    void lose(int i)
    {
        map.full_map.map_hdr.avail_state = i < 0 ? ORV_AGG_COMP_STATE_NORMAL : ORV_AGG_COMP_STATE_UNAVAILABLE;
        for (size_t c = 0; c < comps.size(); c++)
            comps[c].avail_state = (int)c == i ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
    }
};

TEST_F(Raid5MirrorSam, EitherComponentLostReadsEveryRowFromTheOther)
{
    orv_test_log_capture quiet; /* the lost device's refused commands */
    std::mt19937_64 rng(0x2c0);
    const u64 end = 6 * kUnit + 77;
    std::vector<unsigned char> file(end);
    for (auto &b : file)
        b = (unsigned char)(rng() | 1); /* no zero byte: a read of nothing shows */
    {
        std::vector<unsigned char> copy(file);
        orv_sg_entry_t e = {copy.data(), copy.size(), nullptr};
        ASSERT_EQ(ORV_OK, write(0, &e));
    }
    const std::pair<u64, u64> ranges[] = {
        {0, kUnit},                  /* row 0: data on component 0 */
        {kUnit, kUnit},              /* row 1: data on component 1 */
        {10, 100},                   /* inside one unit */
        {kUnit - 5, 10},             /* across two rows */
        {300, 3 * kUnit + 11},       /* ragged at both ends */
        {0, end},                    /* the whole object */
        {end - 1, 1},                /* its last byte */
    };
    for (int lost = 0; lost < 2; lost++) {
        devs.lose((size_t)lost);
        lose(lost);
        for (const auto &r : ranges) {
            std::vector<unsigned char> back(r.second, 0xEE);
            std::vector<orv_sg_entry_t> e = random_entries(back, rng);
            orv_uint32_t result = 1;
            orv_uint64_t bytes = 0;
            ASSERT_EQ(ORV_OK, read(r.first, e.data(), 0, &result, &bytes))
                << "lost " << lost << " read at " << r.first << " of " << r.second;
            EXPECT_EQ(0u, result);
            EXPECT_EQ(r.second, bytes);
            const size_t k = orv_test_first_difference(file.data() + r.first, back.data(), r.second);
            EXPECT_EQ(r.second, k) << "lost " << lost << " read at " << r.first << " of " << r.second
                                   << ": first wrong byte at " << r.first + k;
        }
        devs.restore((size_t)lost);
        lose(-1);
    }
}

/* The engine's pass alone, which runs degraded writes too. */
class Raid5PassModel : public RaidPassOverDevices {
protected:
    orv_sam_read_args_t read_args{};
    orv_sam_read_res_t read_res{};
    orv_sam_write_args_t write_args{};
    orv_sam_write_res_t write_res{};
    orv_sam_verify_parity_args_t vp_args{};
    orv_sam_verify_parity_res_t vp_res{};

    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        raid5_map(h);
        start(kComps, h, orv_sam_raid_raid5_init_ops_and_params, 1024);
    }
};

TEST_F(Raid5PassModel, EachDeviceLostInTurnWritesAndReadsTheModel)
{
    orv_test_log_capture quiet;
    file_ops f;
    f.write = [&](u64 offset, orv_sg_entry_t *data) {
        write_args.offset = offset;
        return pass(ORV_SAM_OP_WRITE, &write_args, &write_res, data);
    };
    f.read = [&](u64 offset, orv_sg_entry_t *data) {
        read_args.offset = offset;
        return pass(ORV_SAM_OP_READ, &read_args, &read_res, data);
    };
    f.verify = [&](u64 offset, u64 length, orv_uint32_t *parity_ok) {
        vp_args.offset = offset;
        vp_args.length = length;
        vp_res.parity_ok = 1;
        const orv_status_t st = pass(ORV_SAM_OP_VERIFY_PARITY, &vp_args, &vp_res, nullptr);
        *parity_ok = vp_res.parity_ok;
        return st;
    };
    f.mark_lost = [&](int i) { mark(map, comps.data(), i); };
    f.degraded_writes = true;
    raid5_run r(devs, f, 0x5a5a);
    r.run(80);
}

} // namespace orv_sam_raid_raid5_model_test
