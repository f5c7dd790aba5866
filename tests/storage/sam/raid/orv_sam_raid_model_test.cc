/* RAID 0 against a byte-exact model: four loopback storage devices (one
 * process each), the file as plain bytes kept per component by the
 * placement formula, and seeded runs of thousands of reads, writes and
 * verify parities (and, through the entry points, set lengths that cut
 * or extend every component) with devices lost and restored through their
 * scripts.
 * Every read must equal the model; what touches a lost device fails and
 * never returns wrong bytes; every component object's bytes are compared
 * with the model. The runs go once through the engine's pass (stripes,
 * graphs, graph list) and once through the storage access manager's
 * entry points. */
#include <string.h>

#include <functional>
#include <random>

#include "storage/sam/raid/orv_sam_raid_raid0.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/support/orv_test_bytes.h"

namespace orv_sam_raid_model_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr size_t kComps = 4;
constexpr u64 kUnit = 512;

/* The placement, written from the layout's formulas: byte x lies in row
 * x / (N U), on component (x / U) mod N, at row U + x mod U. */
struct raid0_model {
    std::vector<std::vector<unsigned char>> comp = std::vector<std::vector<unsigned char>>(kComps);
    static size_t comp_of(u64 x) { return (size_t)((x / kUnit) % kComps); }
    static u64 offset_of(u64 x) { return x / (kComps * kUnit) * kUnit + x % kUnit; }
    unsigned char at(u64 x) const
    {
        const std::vector<unsigned char> &c = comp[comp_of(x)];
        const u64 o = offset_of(x);
        return o < c.size() ? c[o] : 0;
    }
    /* Component c's length for an object of `length` bytes. */
    static u64 length_of(size_t c, u64 length)
    {
        const u64 row = kComps * kUnit, in_last = length % row;
        const u64 start = c * kUnit;
        return length / row * kUnit + (in_last <= start ? 0 : std::min(in_last - start, kUnit));
    }
    void put(u64 x, unsigned char b)
    {
        std::vector<unsigned char> &c = comp[comp_of(x)];
        const u64 o = offset_of(x);
        if (c.size() <= o)
            c.resize(o + 1, 0);
        c[o] = b;
    }
};

/* How one run reaches the file. */
struct file_ops {
    std::function<orv_status_t(u64 offset, orv_sg_entry_t *data)> write, read;
    std::function<orv_status_t(u64 offset, u64 length, orv_uint32_t *parity_ok)> verify;
    std::function<orv_status_t(u64 length)> set_length; /* or null */
    orv_status_t lost_status; /* what touching a lost device gives; 0: any failure */
    std::function<int()> reports; /* failures reported so far, or null */
};

/* The seeded run: every 150 operations a device is lost or the lost one
 * restored; every 500 and at the end each component is compared. */
void run_model(orv_bench_osd_devices &devs, orv_uint64_t seed, int count, const file_ops &ops)
{
    std::mt19937_64 rng(seed);
    raid0_model model;
    int lost = -1, failed = 0;
    auto check_components = [&] {
        for (size_t c = 0; c < kComps; c++) {
            if ((int)c == lost)
                continue;
            const std::vector<unsigned char> &want = model.comp[c];
            std::vector<unsigned char> got = devs.object_bytes(c, want.size(), kUnit);
            ASSERT_EQ(want.size() + kUnit, got.size()) << "component " << c;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "component " << c;
            ASSERT_TRUE(std::all_of(got.begin() + (long)want.size(), got.end(), [](unsigned char b) { return b == 0; }))
                << "component " << c << " holds bytes past the model";
        }
    };
    auto expect_failure = [&](orv_status_t st, int before, const char *what, int i) {
        if (ops.lost_status != ORV_OK) {
            EXPECT_EQ(ops.lost_status, st) << what << " " << i;
        } else {
            EXPECT_NE(ORV_OK, st) << what << " " << i;
        }
        if (ops.reports) {
            EXPECT_GT(ops.reports(), before) << what << " " << i << " was not reported";
        }
        failed++;
    };
    const u64 span = 24 * kComps * kUnit;
    for (int i = 0; i < count; i++) {
        if (i % 150 == 149) {
            if (lost >= 0) {
                devs.restore((size_t)lost);
                lost = -1;
            } else {
                lost = (int)(rng() % kComps);
                devs.lose((size_t)lost);
            }
        }
        const u64 offset = rng() % span;
        const u64 length = 1 + rng() % (6 * kUnit);
        bool hits_lost = false; /* a unit at a time: a unit lies on one component */
        for (u64 x = offset; x < offset + length; x = (x / kUnit + 1) * kUnit)
            hits_lost = hits_lost || (int)raid0_model::comp_of(x) == lost;
        const int before = ops.reports ? ops.reports() : 0;
        const unsigned kind = (unsigned)(rng() % 20);
        if (kind < 9) {
            std::vector<unsigned char> buf(length);
            for (auto &b : buf)
                b = (unsigned char)rng();
            std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
            const orv_status_t st = ops.write(offset, e.data());
            if (hits_lost) {
                expect_failure(st, before, "write", i);
            } else {
                ASSERT_EQ(ORV_OK, st) << "write " << i;
            }
            /* What the live devices took. */
            for (u64 k = 0; k < length; k++) {
                if ((int)raid0_model::comp_of(offset + k) != lost)
                    model.put(offset + k, buf[k]);
            }
        } else if (kind < 19) {
            std::vector<unsigned char> buf(length, 0xEE);
            std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
            const orv_status_t st = ops.read(offset, e.data());
            if (hits_lost) {
                expect_failure(st, before, "read", i);
            } else {
                ASSERT_EQ(ORV_OK, st) << "read " << i;
            }
            /* Never wrong bytes: what a live device returned is the model's
             * (compared whole, asserted on at the first difference). */
            std::vector<unsigned char> want(length);
            for (u64 k = 0; k < length; k++) {
                const bool checked = st == ORV_OK || (int)raid0_model::comp_of(offset + k) != lost;
                want[k] = checked ? model.at(offset + k) : buf[k];
            }
            const size_t k = orv_test_first_difference(want.data(), buf.data(), length);
            if (k != length) {
                ASSERT_EQ(want[k], buf[k]) << "read " << i << " byte " << offset + k;
            }
        } else if (kind == 19 && ops.set_length && rng() % 2 == 0) {
            /* Every component's length is set: the live devices cut their
             * objects to it or extend them with zeros. */
            const u64 new_length = rng() % span;
            const orv_status_t st = ops.set_length(new_length);
            if (lost >= 0) {
                expect_failure(st, before, "set length", i);
            } else {
                ASSERT_EQ(ORV_OK, st) << "set length " << i;
            }
            for (size_t c = 0; c < kComps; c++) {
                if ((int)c != lost)
                    model.comp[c].resize(raid0_model::length_of(c, new_length), 0);
            }
        } else {
            orv_uint32_t parity_ok = 0;
            ASSERT_EQ(ORV_OK, ops.verify(offset, length, &parity_ok)) << "verify " << i;
            EXPECT_EQ(1u, parity_ok) << "verify " << i;
        }
        if (i % 500 == 499)
            check_components();
    }
    if (lost >= 0)
        devs.restore((size_t)lost);
    lost = -1;
    check_components();
    EXPECT_GT(failed, 0);
}

/* The engine's pass alone. */
class RaidModel : public RaidPassOverDevices {
protected:
    orv_sam_read_args_t read_args{};
    orv_sam_write_args_t write_args{};
    orv_sam_verify_parity_args_t vp_args{};
    orv_sam_verify_parity_res_t vp_res{};

    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID0;
        h.hdr.raid0 = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit};
        start(kComps, h, orv_sam_raid_raid0_init_ops_and_params, 64);
    }
};

TEST_F(RaidModel, SeededRunsMatchTheModelWithDevicesLostAndRestored)
{
    file_ops f;
    f.write = [&](u64 offset, orv_sg_entry_t *data) {
        write_args.offset = offset;
        return pass(ORV_SAM_OP_WRITE, &write_args, nullptr, data);
    };
    f.read = [&](u64 offset, orv_sg_entry_t *data) {
        read_args.offset = offset;
        return pass(ORV_SAM_OP_READ, &read_args, nullptr, data);
    };
    f.verify = [&](u64 offset, u64 length, orv_uint32_t *parity_ok) {
        vp_args.offset = offset;
        vp_args.length = length;
        vp_res.parity_ok = 1;
        const orv_status_t st = pass(ORV_SAM_OP_VERIFY_PARITY, &vp_args, &vp_res, nullptr);
        *parity_ok = vp_res.parity_ok;
        return st;
    };
    f.lost_status = ORV_OK;
    run_model(devs, 0x123b, 2500, f);
}

/* The storage access manager's entry points over the devices. */
class SamModel : public SamOverDevices {
protected:
    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID0;
        h.hdr.raid0 = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit};
        start(kComps, h);
    }
};

TEST_F(SamModel, SeededRunsThroughTheEntryPointsMatchTheModel)
{
    file_ops f;
    f.write = [&](u64 offset, orv_sg_entry_t *data) {
        orv_sam_write_res_t wr{};
        const orv_status_t st = write(offset, data, &wr);
        if (st == ORV_OK) {
            EXPECT_EQ(orv_sg_measure_buffer(data), wr.bytes_written);
        }
        orv_sam_write_res_t_free(&wr);
        return st;
    };
    f.read = [&](u64 offset, orv_sg_entry_t *data) {
        orv_uint32_t result = 0;
        orv_uint64_t bytes = 0;
        return read(offset, data, 0, &result, &bytes);
    };
    f.verify = [&](u64 offset, u64 length, orv_uint32_t *parity_ok) { return verify(offset, length, 0, parity_ok); };
    f.set_length = [&](u64 length) { return set_length(length); };
    f.lost_status = ORV_E_SAM_NEW_MAP;
    f.reports = [] { return reports.load(); };
    run_model(devs, 0x5a3, 2000, f);
}

} // namespace orv_sam_raid_model_test
