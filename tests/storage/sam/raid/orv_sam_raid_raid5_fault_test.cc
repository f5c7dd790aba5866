/* RAID 5 over four loopback storage devices with one component command
 * refused on its way out (it fails at once), or sent and landed with a
 * failure, or a good answer that counts short, for its answer: the pass
 * fails, the failure names the component, the commands that did land
 * leave bytes a degraded read can still rebuild, and a unit lost in the
 * middle of a degraded pass fails it rather than being rebuilt from. Short objects read degraded over their
 * end. Through the entry points, set lengths and correcting verifies with
 * a refused command fail, an asynchronous request completes once, and
 * every resource token goes back. */
#include <string.h>

#include <chrono>
#include <deque>
#include <random>

#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_raid5.h"
#include "tests/storage/sam/raid/orv_sam_raid_refusal.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_raid5_fault_test {

using namespace orv_test_raid;

typedef orv_uint64_t u64;
constexpr size_t kComps = 4;
constexpr u64 kUnit = 512, kWidth = kUnit * (kComps - 1);
constexpr u64 kSpan = 4 * kWidth;

class Raid5Faults : public Refusing<RaidPassOverDevices> {
protected:
    orv_sam_read_args_t read_args{};
    orv_sam_read_res_t read_res{};
    orv_sam_write_args_t write_args{};
    orv_sam_write_res_t write_res{};
    std::vector<unsigned char> file = std::vector<unsigned char>(kSpan, 0);

    void SetUp() override
    {
        rng.seed(0x7a11);
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID5_LEFT;
        h.hdr.raid5_left = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit, 0, 0};
        start(kComps, h, orv_sam_raid_raid5_init_ops_and_params, 1024);
        refuse_commands();
    }
    void clear_failures()
    {
        for (auto &f : failures)
            f = orv_sam_direct_error_report_t{};
    }
    /* The components the last pass reported failed. */
    std::vector<size_t> failed() const
    {
        std::vector<size_t> v;
        for (size_t c = 0; c < failures.size(); c++)
            if (failures[c].status != 0)
                v.push_back(c);
        return v;
    }
    orv_status_t write(u64 offset, std::vector<unsigned char> &bytes)
    {
        orv_sg_entry_t e = {bytes.data(), bytes.size(), nullptr};
        write_args.offset = offset;
        clear_failures();
        return pass(ORV_SAM_OP_WRITE, &write_args, &write_res, &e);
    }
    orv_status_t read(u64 offset, std::vector<unsigned char> &bytes)
    {
        orv_sg_entry_t e = {bytes.data(), bytes.size(), nullptr};
        read_args.offset = offset;
        clear_failures();
        return pass(ORV_SAM_OP_READ, &read_args, &read_res, &e);
    }
    void fill()
    {
        file = random_bytes(kSpan);
        std::vector<unsigned char> b(file);
        ASSERT_EQ(ORV_OK, write(0, b));
    }
};

/* Stripe 0 has its parity on component 3 and data units on 0, 1, 2. */
struct write_case {
    const char *what;
    u64 offset, length;
    int action;
    size_t comp;
};

TEST_F(Raid5Faults, ARefusedCommandOfAWriteFailsItAndNamesItsComponent)
{
    orv_test_log_capture quiet;
    const write_case cases[] = {
        {"small write, parity write refused", 100, 200, ORV_OBSD_WRITE, 3},
        {"small write, data write refused", 100, 200, ORV_OBSD_WRITE, 0},
        {"small write, old data read refused", 100, 200, ORV_OBSD_READ, 0},
        {"small write, old parity read refused", 100, 200, ORV_OBSD_READ, 3},
        {"reconstruct write, parity write refused", 0, kWidth - 100, ORV_OBSD_WRITE, 3},
        {"reconstruct write, data write refused", 0, kWidth - 100, ORV_OBSD_WRITE, 1},
        {"reconstruct write, read of the rest refused", 0, kWidth - 100, ORV_OBSD_READ, 2},
        {"full stripes, one data write refused", 0, 2 * kWidth, ORV_OBSD_WRITE, 1},
        {"full stripes, a parity write refused", 0, 2 * kWidth, ORV_OBSD_WRITE, 3},
    };
    for (const bool lands : {false, true})
        for (const write_case &k : cases) {
            SCOPED_TRACE(testing::Message() << k.what << (lands ? ", and lands" : ""));
            refusal_plan.lands = false;
            refuse_none();
            fill();
            refusal_plan.lands = lands;
            refuse(k.action, k.comp);
            std::vector<unsigned char> b = random_bytes(k.length);
            EXPECT_EQ(kRefused, write(k.offset, b));
            EXPECT_NE(0, refusals());
            EXPECT_EQ(std::vector<size_t>{k.comp}, failed());
            /* A refused read stops the write before it changes anything;
             * a refused write leaves the others' bytes, from which the
             * file manager's map without the failed component reads the
             * new data. */
            refuse_none();
            if (k.action == ORV_OBSD_WRITE) {
                memcpy(file.data() + k.offset, b.data(), b.size());
                mark_lost((int)k.comp);
            }
            std::vector<unsigned char> back(kSpan, 0xEE);
            EXPECT_EQ(ORV_OK, read(0, back));
            EXPECT_TRUE(back == file);
            for (size_t c = 0; c < kComps; c++) {
                if (k.action == ORV_OBSD_WRITE && c == k.comp)
                    continue;
                std::vector<unsigned char> got = devs.object_bytes(c, kSpan / kWidth * kUnit, 0);
                for (u64 o = 0; o < got.size(); o++)
                    if (got[o] != raid5_left_byte(file, kComps, kUnit, c, o)) {
                        ADD_FAILURE() << "component " << c << " offset " << o;
                        break;
                    }
            }
            mark_lost(-1);
        }
    refusal_plan.lands = false;
}

/* A write the device answered good but counted short is a failed write
 * of that component: the pass fails with the short write and names the
 * component, so that the file manager repairs what it left. */
TEST_F(Raid5Faults, AWriteAnsweredShortFailsItAndNamesItsComponent)
{
    orv_test_log_capture quiet;
    const write_case cases[] = {
        {"small write, parity write short", 100, 200, ORV_OBSD_WRITE, 3},
        {"small write, data write short", 100, 200, ORV_OBSD_WRITE, 0},
        {"reconstruct write, parity write short", 0, kWidth - 100, ORV_OBSD_WRITE, 3},
        {"full stripes, a parity write short", 0, 2 * kWidth, ORV_OBSD_WRITE, 3},
    };
    for (const write_case &k : cases) {
        SCOPED_TRACE(k.what);
        refusal_plan.short_answer = false;
        refuse_none();
        fill();
        refusal_plan.short_answer = true;
        refuse(k.action, k.comp);
        std::vector<unsigned char> b = random_bytes(k.length);
        EXPECT_EQ(ORV_E_SAM_SHORT_WRITE, write(k.offset, b));
        EXPECT_NE(0, refusals());
        EXPECT_EQ(std::vector<size_t>{k.comp}, failed());
        EXPECT_EQ((orv_uint32_t)ORV_E_SAM_SHORT_WRITE, failures[k.comp].status);
        EXPECT_EQ(ORV_SAM_OP_WRITE, failures[k.comp].stor_op);
        /* Without the named component the others read the new data. */
        refuse_none();
        refusal_plan.short_answer = false;
        memcpy(file.data() + k.offset, b.data(), b.size());
        mark_lost((int)k.comp);
        std::vector<unsigned char> back(kSpan, 0xEE);
        EXPECT_EQ(ORV_OK, read(0, back));
        EXPECT_TRUE(back == file);
        mark_lost(-1);
    }
    refusal_plan.short_answer = false;
}

/* Component 0 is lost in the map; a second refusal is a second loss. */
TEST_F(Raid5Faults, ASecondLossInADegradedPassFailsIt)
{
    orv_test_log_capture quiet;
    struct degraded_case {
        const char *what;
        bool is_write;
        u64 offset, length;
        int action;
        size_t comp;
    };
    const degraded_case cases[] = {
        {"read of the lost unit, another data unit refused", false, 0, 100, ORV_OBSD_READ, 1},
        {"read of the lost unit, its parity refused", false, 0, 100, ORV_OBSD_READ, 3},
        {"read of a row with the lost unit", false, 0, kWidth, ORV_OBSD_READ, 2},
        {"read of live units, one refused", false, kUnit, 100, ORV_OBSD_READ, 1},
        {"write to the lost unit, a read refused", true, 0, 100, ORV_OBSD_READ, 1},
        {"write to the lost unit, the parity write refused", true, 0, 100, ORV_OBSD_WRITE, 3},
        {"write to a live unit, the parity write refused", true, kUnit, 100, ORV_OBSD_WRITE, 3},
        {"write to a live unit, its data write refused", true, kUnit, 100, ORV_OBSD_WRITE, 1},
        {"full stripes, a write refused", true, 0, 2 * kWidth, ORV_OBSD_WRITE, 2},
    };
    for (const degraded_case &k : cases) {
        SCOPED_TRACE(k.what);
        mark_lost(-1);
        refuse_none();
        fill();
        mark_lost(0);
        refuse(k.action, k.comp);
        std::vector<unsigned char> b = random_bytes(k.length);
        const orv_status_t st = k.is_write ? write(k.offset, b) : read(k.offset, b);
        EXPECT_NE(ORV_OK, st);
        EXPECT_NE(0, refusals());
        EXPECT_EQ(std::vector<size_t>{k.comp}, failed());
    }
    mark_lost(-1);
}

/* An object whose length is no multiple of a unit or stripe (each on a
 * fresh object): with each component lost in turn, reads over its end
 * rebuild its bytes and read zeros past it, whatever the lost unit's
 * place in the short last row. */
class Raid5ShortObject : public Raid5Faults, public ::testing::WithParamInterface<u64> {};

TEST_P(Raid5ShortObject, DegradedReadsRebuildItsBytesAndZerosPastItsEnd)
{
    orv_test_log_capture quiet;
    const u64 length = GetParam();
    std::vector<unsigned char> bytes = random_bytes(length);
    ASSERT_EQ(ORV_OK, write(0, bytes));
    file.assign(kSpan, 0);
    memcpy(file.data(), bytes.data(), length);
    for (int lost = 0; lost < (int)kComps; lost++) {
        SCOPED_TRACE(lost);
        mark_lost(lost);
        for (const auto &r : {std::pair<u64, u64>{0, length}, {0, length + 300}, {length - 1, 1},
                              {length / 2, length - length / 2 + kUnit}}) {
            std::vector<unsigned char> back(r.second, 0xEE);
            ASSERT_EQ(ORV_OK, read(r.first, back));
            EXPECT_TRUE(std::equal(back.begin(), back.end(), file.begin() + (long)r.first))
                << "read at " << r.first << " of " << r.second;
        }
    }
    mark_lost(-1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Raid5ShortObject,
                         ::testing::Values(kWidth + 700, 2 * kWidth + 5, kUnit - 1, 3 * kWidth + kUnit + 1,
                                           2 * kWidth + 2 * kUnit + 17));

/* Through the entry points: a set length or a correcting verify whose
 * command is refused fails, and says so. */
class Raid5EntryFaults : public Refusing<SamOverDevices> {
protected:
    void SetUp() override
    {
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_RAID5_LEFT;
        h.hdr.raid5_left = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit, 0, 0};
        start(kComps, h);
        refuse_commands();
    }
};

TEST_F(Raid5EntryFaults, ARefusedSetLengthOrCorrectionFails)
{
    orv_test_log_capture quiet;
    std::mt19937_64 rng(0x5e7);
    std::vector<unsigned char> file(kSpan);
    for (auto &x : file)
        x = (unsigned char)rng();
    struct entry_case {
        const char *what;
        int action;
        size_t comp;
        bool set_length; /* else a verify that corrects component 3's parity */
    };
    const entry_case cases[] = {
        {"set length, a component's new length refused", ORV_OBSD_SETATTR, 2, true},
        {"set length, the new last parity refused", ORV_OBSD_WRITE, 0, true},
        {"set length, a read of the kept data refused", ORV_OBSD_READ, 1, true},
        {"verify, the correcting write refused", ORV_OBSD_WRITE, 3, false},
        {"verify, a read refused", ORV_OBSD_READ, 1, false},
    };
    for (const entry_case &k : cases) {
        SCOPED_TRACE(k.what);
        refuse_none();
        std::vector<unsigned char> all(file);
        orv_sg_entry_t e = {all.data(), all.size(), nullptr};
        ASSERT_EQ(ORV_OK, write(0, &e));
        /* Stripe 0's parity (component 3) changed behind the engine. */
        std::vector<unsigned char> junk(16, 0x5a);
        ASSERT_EQ(ORV_OK, write_behind(3, 40, junk));
        refuse(k.action, k.comp);
        orv_status_t st;
        orv_uint32_t result = 0, parity_ok = 1;
        if (k.set_length) {
            /* Inside stripe 3, whose parity is on component 0. */
            st = set_length(3 * kWidth + kUnit + 100);
        } else {
            st = verify(0, kWidth, 2, &parity_ok, &result);
        }
        EXPECT_NE(0, refusals());
        EXPECT_TRUE(st != ORV_OK || result != 0) << "status " << st;
        refuse_none();
        expect_tokens_back(k.what);
        if (!k.set_length) {
            /* Nothing was corrected. */
            EXPECT_EQ(ORV_OK, verify(0, kWidth, 0, &parity_ok));
            EXPECT_EQ(0u, parity_ok);
        }
    }
}

/* A write or read with a completion: whatever command is refused, the
 * completion comes once, with the failure. */
TEST_F(Raid5EntryFaults, AnAsynchronousRequestWithARefusedCommandCompletesOnceWithTheFailure)
{
    orv_test_log_capture quiet;
    struct async_case {
        const char *what;
        bool is_write;
        u64 offset, length;
        int action;
        size_t comp;
        bool degraded; /* component 0 lost in the map */
    };
    const async_case cases[] = {
        {"small write, parity write refused", true, 100, 200, ORV_OBSD_WRITE, 3, false},
        {"small write, old data read refused", true, 100, 200, ORV_OBSD_READ, 0, false},
        {"full stripes, a write refused", true, 0, 3 * kWidth, ORV_OBSD_WRITE, 2, false},
        {"read, a unit refused", false, 0, 2 * kWidth, ORV_OBSD_READ, 1, false},
        {"degraded read, a unit refused", false, 0, 2 * kWidth, ORV_OBSD_READ, 2, true},
    };
    std::mt19937_64 rng(0xa5);
    std::vector<unsigned char> file(kSpan);
    for (auto &x : file)
        x = (unsigned char)rng();
    std::vector<unsigned char> all(file);
    orv_sg_entry_t whole = {all.data(), all.size(), nullptr};
    ASSERT_EQ(ORV_OK, write(0, &whole));
    std::deque<request_done> dones; /* checked again once every request has ended */
    for (const async_case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.degraded) {
            comps[0].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
            map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
        }
        refuse(k.action, k.comp);
        std::vector<unsigned char> b(k.length, 0x33);
        orv_sg_entry_t e = {b.data(), b.size(), nullptr};
        request_done &d = dones.emplace_back();
        orv_status_t st;
        orv_sam_write_res_t wr{};
        orv_sam_read_res_t rr{};
        if (k.is_write) {
            orv_sam_write_args_t wa{};
            wa.obj_id = id;
            wa.offset = k.offset;
            st = _orv_sam_write(0, realm, &wa, &sec, &e, nullptr, request_done::cb, &d, 0, &wr, nullptr, 0);
        } else {
            orv_sam_read_args_t ra{};
            ra.obj_id = id;
            ra.offset = k.offset;
            st = _orv_sam_read(0, realm, &ra, &sec, &e, nullptr, request_done::cb, &d, 0, &rr, nullptr, 0);
        }
        ASSERT_EQ(ORV_E_IN_PROGRESS, st);
        ASSERT_TRUE(d.wait(std::chrono::seconds(60)));
        {
            std::lock_guard g(d.m);
            EXPECT_NE(ORV_OK, d.st);
        }
        EXPECT_NE(0, refusals());
        refuse_none();
        expect_tokens_back(k.what);
        orv_sam_write_res_t_free(&wr);
        orv_sam_read_res_t_free(&rr);
        comps[0].avail_state = ORV_AGG_COMP_STATE_NORMAL;
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
    }
    for (request_done &d : dones) {
        std::lock_guard g(d.m);
        EXPECT_EQ(1, d.calls);
    }
}

} // namespace orv_sam_raid_raid5_fault_test
