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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <random>

#include "bench/common/orv_bench_osd_devices.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"
#include "storage/sam/raid/orv_sam_raid_raid0.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_runtime.h"

using namespace orv_test_raid;

namespace {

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

/* Entries of random sizes over buf. */
std::vector<orv_sg_entry_t> entries(std::vector<unsigned char> &buf, std::mt19937_64 &rng)
{
    std::vector<orv_sg_entry_t> e;
    size_t at = 0;
    while (at < buf.size()) {
        size_t n = std::min<size_t>(buf.size() - at, 1 + rng() % (buf.size() / 2 + 1));
        e.push_back({buf.data() + at, n, nullptr});
        at += n;
    }
    for (size_t i = 0; i + 1 < e.size(); i++)
        e[i].next = &e[i + 1];
    return e;
}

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
        bool hits_lost = false;
        for (u64 x = offset; x < offset + length; x += 1)
            hits_lost = hits_lost || (int)raid0_model::comp_of(x) == lost;
        const int before = ops.reports ? ops.reports() : 0;
        const unsigned kind = (unsigned)(rng() % 20);
        if (kind < 9) {
            std::vector<unsigned char> buf(length);
            for (auto &b : buf)
                b = (unsigned char)rng();
            std::vector<orv_sg_entry_t> e = entries(buf, rng);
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
            std::vector<orv_sg_entry_t> e = entries(buf, rng);
            const orv_status_t st = ops.read(offset, e.data());
            if (hits_lost) {
                expect_failure(st, before, "read", i);
            } else {
                ASSERT_EQ(ORV_OK, st) << "read " << i;
            }
            /* Never wrong bytes: what a live device returned is the model's. */
            for (u64 k = 0; k < length; k++) {
                if (st == ORV_OK || (int)raid0_model::comp_of(offset + k) != lost) {
                    ASSERT_EQ(model.at(offset + k), buf[k]) << "read " << i << " byte " << offset + k;
                }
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

struct pass_done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t st = 0;
};
pass_done *current_pass = nullptr;

/* The engine's pass alone, over the test fixture's layers. */
class RaidModel : public RaidTest {
protected:
    orv_bench_osd_devices devs;
    orv_agg_comp_obj_t comps[kComps] = {};
    orv_sam_ccap_t ccaps[kComps] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_raid_rsrc_packet_t pk{};
    orv_sam_direct_error_report_t failures[kComps]{};
    orv_sam_failure_list_t failure_list{sizeof failures, kComps, failures};
    orv_sam_read_args_t read_args{};
    orv_sam_write_args_t write_args{};
    orv_sam_verify_parity_args_t vp_args{};
    orv_sam_verify_parity_res_t vp_res{};

    void SetUp() override
    {
        orv_test_runtime_start();
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        ASSERT_EQ(ORV_OK, orv_sm_attr_freelist_init_on_shutdown_list(sl));
        devs.start_devices(kComps);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        ASSERT_EQ(ORV_OK, orv_obsd_init());
        devs.open();
        orv_sam_raid_raid0_init_ops_and_params(&ops);
        devs.fill_map(comps, ccaps, &map);
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        map.full_map.layout_hdr.hdr.raid0 = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit};
        packed.map_ccaps = &map;
        packed.flags = ORV_SAM_FLAG_RETURN_FAILURES;
        packed.failures = &failure_list;
        packed.failures_allocated = kComps;
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&packed.obj_lock));
        ASSERT_EQ(ORV_OK, orv_mutex_init(&packed.packed_lock));
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&holder.var_holder_lock));
        holder.asc_index = holder.inline_asc_index;
        holder.asc_state = holder.inline_asc_state;
        pk.num_toks = 64;
        holder.packet = &pk;
        orv_shutdown_list_run(op.op_shutdown_list, 0);
        op.op_shutdown_list = nullptr;
    }
    void TearDown() override
    {
        RaidTest::TearDown();
        orv_spinlock_destroy(&holder.var_holder_lock);
        orv_mutex_destroy(&packed.packed_lock);
        orv_spinlock_destroy(&packed.obj_lock);
        devs.close();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_obsd_shutdown();
        orv_test_runtime_stop();
    }

    /* One pass of the request: its stripes, their graphs, the graph list
     * run to its end. The list's status. */
    orv_status_t pass(orv_uint16_t stor_op, void *args, orv_sg_entry_t *data)
    {
        memset((void *)&op, 0, offsetof(orv_sam_raid_op_t, op_lock));
        op.packed_args = &packed;
        op.layout_hdr = &map.full_map.layout_hdr;
        op.layout_ops = &ops;
        op.comp_a = &map.full_map.components;
        EXPECT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
        packed.stor_op = stor_op;
        packed.args = args;
        packed.sg_list = data;
        packed.errors_recorded = 0;
        failure_list.count = 0;
        orv_status_t st = orv_sam_raid_stripe_list_create(&op, &packed, &op.stripe_list);
        if (st == ORV_OK)
            st = orv_sam_raid_dag_list_create(&op);
        if (st == ORV_OK) {
            pass_done d;
            current_pass = &d;
            st = orv_sam_raid_dag_list_machine_start(&op, [](orv_sam_packed_args_t *, orv_status_t s) {
                std::lock_guard<std::mutex> g(current_pass->m);
                current_pass->st = s;
                current_pass->done = true;
                current_pass->cv.notify_all();
            });
            if (st == ORV_E_IN_PROGRESS) {
                std::unique_lock<std::mutex> g(d.m);
                EXPECT_TRUE(d.cv.wait_for(g, std::chrono::seconds(60), [&] { return d.done; }));
                st = d.st;
            }
            current_pass = nullptr;
        }
        orv_shutdown_list_run(op.op_shutdown_list, 0);
        op.op_shutdown_list = nullptr;
        return st;
    }
};

TEST_F(RaidModel, SeededRunsMatchTheModelWithDevicesLostAndRestored)
{
    file_ops f;
    f.write = [&](u64 offset, orv_sg_entry_t *data) {
        write_args.offset = offset;
        return pass(ORV_SAM_OP_WRITE, &write_args, data);
    };
    f.read = [&](u64 offset, orv_sg_entry_t *data) {
        read_args.offset = offset;
        return pass(ORV_SAM_OP_READ, &read_args, data);
    };
    f.verify = [&](u64 offset, u64 length, orv_uint32_t *parity_ok) {
        vp_args.offset = offset;
        vp_args.length = length;
        vp_res.parity_ok = 1;
        packed.res = &vp_res;
        const orv_status_t st = pass(ORV_SAM_OP_VERIFY_PARITY, &vp_args, nullptr);
        *parity_ok = vp_res.parity_ok;
        return st;
    };
    f.lost_status = ORV_OK;
    run_model(devs, 0x123b, 2500, f);
}

/* The storage access manager started as a program starts it: a realm
 * without managers for its clients, the object-storage client on the
 * fixed-session setting, the RAID engine behind the entry points; error
 * reports are delivered at once. */
const orv_uint8_t kRealm[16] = {ORV_REALM_NAME_TAG_ASCII, 'M'};
std::atomic<int> reports{0};

class SamModel : public ::testing::Test {
protected:
    orv_bench_osd_devices devs;
    orv_agg_comp_obj_t comps[kComps] = {};
    orv_sam_ccap_t ccaps[kComps] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};
    decltype(orv_sam_report_io_error_send) saved_send = nullptr;

    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_bench_realm_without_managers(kRealm));
        devs.start_devices(kComps);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        ASSERT_EQ(ORV_OK, orv_sam_init());
        devs.open();
        saved_send = orv_sam_report_io_error_send;
        orv_sam_report_io_error_send = [](orv_sam_packed_args_t *, orv_bool_t, orv_timespec_t *, void *) {
            reports++;
            return (orv_status_t)ORV_OK;
        };
        devs.fill_map(comps, ccaps, &map);
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        map.full_map.layout_hdr.hdr.raid0 = {(orv_uint16_t)kComps, (orv_uint32_t)kUnit};
        sec.map_ccaps = &map;
    }
    void TearDown() override
    {
        orv_sam_report_io_error_send = saved_send;
        devs.close(); /* its sessions go while the transport runs */
        orv_sam_shutdown();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_rm_bindcache_platform_stop();
        orv_test_runtime_stop();
    }
};

TEST_F(SamModel, SeededRunsThroughTheEntryPointsMatchTheModel)
{
    const orv_stor_obj_id_t id = map.full_map.map_hdr.obj_id;
    file_ops f;
    f.write = [&](u64 offset, orv_sg_entry_t *data) {
        orv_sam_write_args_t wa{};
        wa.obj_id = id;
        wa.offset = offset;
        orv_sam_write_res_t wr{};
        const orv_status_t st =
            _orv_sam_write(0, kRealm, &wa, &sec, data, nullptr, nullptr, nullptr, 0, &wr, nullptr, 0);
        if (st == ORV_OK) {
            EXPECT_EQ(orv_sg_measure_buffer(data), wr.bytes_written);
        }
        orv_sam_write_res_t_free(&wr);
        return st;
    };
    f.read = [&](u64 offset, orv_sg_entry_t *data) {
        orv_sam_read_args_t ra{};
        ra.obj_id = id;
        ra.offset = offset;
        orv_sam_read_res_t rr{};
        const orv_status_t st =
            _orv_sam_read(0, kRealm, &ra, &sec, data, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
        orv_sam_read_res_t_free(&rr);
        return st;
    };
    f.verify = [&](u64 offset, u64 length, orv_uint32_t *parity_ok) {
        orv_sam_verify_parity_args_t va{};
        va.obj_id = id;
        va.offset = offset;
        va.length = length;
        orv_sam_verify_parity_res_t vr{};
        vr.parity_ok = 1;
        const orv_status_t st = _orv_sam_verify_parity(0, kRealm, &va, &sec, nullptr, nullptr, nullptr, 0, &vr);
        *parity_ok = vr.parity_ok;
        orv_sam_verify_parity_res_t_free(&vr);
        return st;
    };
    f.set_length = [&](u64 length) {
        orv_sm_attr_set_t set;
        orv_sm_attr_set_init(&set);
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        EXPECT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
        set.u.obj.common_vers = 1;
        set.u.obj.common.v1->mod_attrs = set.u.obj.common.v1->valid_attrs = 1u << 3;
        set.u.obj.common.v1->rsrc_length = length;
        orv_sam_setattr_args_t sa{};
        sa.obj_id = id;
        sa.set_attributes = &set;
        orv_sam_set_length_res_t sr{};
        const orv_status_t st = orv_sam_set_length(0, kRealm, &sa, &sec, nullptr, nullptr, 0, &sr);
        orv_sam_set_length_res_t_free(&sr);
        orv_sm_attr_set_free(&set);
        return st;
    };
    f.lost_status = ORV_E_SAM_NEW_MAP;
    f.reports = [] { return reports.load(); };
    run_model(devs, 0x5a3, 2000, f);
}

} // namespace
