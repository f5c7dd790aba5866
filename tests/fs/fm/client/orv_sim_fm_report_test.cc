/* The loopback file manager's answer to a client's I/O-error report: with
 * reports losing devices, a device the realm finds lost becomes
 * unavailable, one that still serves stays as it was; either way the
 * report succeeds (the client then asks for a new map). A failed write's
 * bytes past the length are cut once no write that may still count bytes
 * there is open, a restart's forgotten ones included. */
#include <gtest/gtest.h>

#include "sec/orv_sec_cipher.h"
#include "sim/realm/fm/orv_sim_fm_state.h"

namespace {

constexpr orv_stor_dev_id_t kServing = 0x0600000000000101ull, kLost = 0x0600000000000102ull;

template <typename A, typename R> void serve(orv_sim_fm_state_t &st, const char *name, A *args, R *res)
{
    orv_rpc_gen_op_t op{};
    op.call_name = name;
    op.nins = op.nouts = 1;
    void *ins[1] = {args}, *outs[1] = {res};
    EXPECT_TRUE(st.serve(&op, ins, outs)) << name;
}

orv_status_t report(orv_sim_fm_state_t &st, orv_stor_dev_id_t dev, uint64_t obj = 0, uint64_t off = 0,
                    uint64_t len = 0)
{
    orv_sm_failure_report_t failure{};
    failure.obj_id.dev_id = dev;
    orv_fm_obj_report_io_error_rpc_args_v1_t args{};
    args.obj_id.obj_id = obj;
    args.stor_op = 9; /* a write */
    args.op_offset = off;
    args.op_length = len;
    args.failure.size = 1;
    args.failure.data = &failure;
    orv_fm_obj_report_io_error_rpc_res_v1_t res{};
    serve(st, "orv_fm_obj_report_io_error_rpc_v1", &args, &res);
    return res.status;
}

struct opened {
    uint64_t id = 0, handle = 0;
};

opened start_write(orv_sim_fm_state_t &st, uint64_t obj, uint64_t off, uint64_t len)
{
    orv_fm_obj_start_write_rpc_args_v1_t args{};
    args.obj_id.obj_id = obj;
    args.offset = off;
    args.length = len;
    args.flags = 0x20;
    orv_fm_obj_start_write_rpc_res_v1_t res{};
    serve(st, "orv_fm_obj_start_write_rpc_v1", &args, &res);
    EXPECT_EQ(ORV_OK, res.status);
    return {res.write_id, res.map_cap.handle};
}

/* A single end write whose element reports the end of what went through
 * it (0: nothing); its element's answer. */
orv_status_t end_write(orv_sim_fm_state_t &st, uint64_t obj, const opened &w, uint64_t end)
{
    orv_fm_obj_end_write_rpc_args_v1_t args{};
    args.end_write_type = 1;
    args.elem.obj_id.obj_id = obj;
    args.elem.write_id = w.id;
    args.elem.cap_handle = w.handle;
    args.elem.new_attrs.flags = 0x1;
    args.elem.new_attrs.off_plus_len = end;
    orv_fm_obj_end_write_rpc_res_v3_t res{};
    serve(st, "orv_fm_obj_end_write_rpc_v3", &args, &res);
    EXPECT_EQ(ORV_OK, res.status);
    return res.elem_status;
}

TEST(SimFmReport, AReportLosesOnlyADeviceTheRealmFindsLost)
{
    orv_sim_fm_state_t st{orv_mgr_id_t{}, std::vector<uint8_t>(20, 7)};
    EXPECT_NE(report(st, kLost), ORV_OK) << "refused unless reports lose devices";
    EXPECT_EQ(st.device_state(kLost), ORV_AGG_COMP_STATE_NORMAL);

    st.set_reports_lose_device(true);
    EXPECT_EQ(report(st, kLost), ORV_OK);
    EXPECT_EQ(st.device_state(kLost), ORV_AGG_COMP_STATE_UNAVAILABLE) << "no checker: every report loses";
    st.set_device_state(kLost, ORV_AGG_COMP_STATE_NORMAL);

    st.set_device_checker([](orv_stor_dev_id_t dev) { return dev == kServing; });
    EXPECT_EQ(report(st, kServing), ORV_OK);
    EXPECT_EQ(st.device_state(kServing), ORV_AGG_COMP_STATE_NORMAL);
    EXPECT_EQ(report(st, kLost), ORV_OK);
    EXPECT_EQ(st.device_state(kLost), ORV_AGG_COMP_STATE_UNAVAILABLE);
}

/* A file with a write open when the manager restarts, which then fails
 * at 64 KiB (past the length) and is reported; the cuts of its
 * components counted. */
struct failed_file {
    static constexpr uint64_t kObj = 0x1001, kFailedAt = 65536;
    orv_sim_fm_state_t st{orv_mgr_id_t{}, std::vector<uint8_t>(20, 7)};
    int cuts = 0;
    uint64_t cut_at = 0; /* the last cut's length */
    opened forgotten;
    int64_t restarted = 0; /* orv_sim_realm_steady_s */
    explicit failed_file(uint32_t lease_s = 60)
    {
        st.set_reports_lose_device(true);
        st.set_lease_s(lease_s);
        st.set_component_cutter([this](const orv_sim_fm_object_t &, uint64_t at) {
            cuts++;
            cut_at = at;
        });
        orv_sim_fm_object_t o;
        o.obj_id.obj_id = kObj;
        o.devices = {kServing};
        st.add_object(o);
        forgotten = start_write(st, kObj, 0, 2 * kFailedAt);
        st.restart();
        restarted = orv_sim_realm_steady_s();
        EXPECT_EQ(ORV_OK, report(st, kLost, kObj, kFailedAt, 1));
    }
};

class SimFmRepair : public testing::Test {
protected:
    static constexpr orv_status_t kUnknownWrite = 14030;
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init()); } /* capability keys are signed */
    void TearDown() override { orv_sec_cipher_suite_table_shutdown(); }
};

/* The client ends the forgotten write again, the manager answers it
 * unknown (14030), and it is done with that end when it carried no
 * length, or once it is opened again over the same range and ended, when
 * it carried one. Until then its bytes may be the file's still: nothing
 * is cut, nor by another write starting or ending. */
TEST_F(SimFmRepair, AFailedWritesBytesAreCutOnceTheWritesARestartForgotAreEnded)
{
    const struct {
        const char *what;
        uint64_t forgotten_end; /* what its end again reports */
        bool reopened;
    } cases[] = {
        {"its end again carries no length", 0, false},
        {"its end again carries a length, then it is opened again and ended", 4096, true},
        {"its end again carries a length, and it is not opened again", 4096, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        failed_file f;
        EXPECT_EQ(kUnknownWrite, end_write(f.st, f.kObj, f.forgotten, c.forgotten_end));
        if (c.forgotten_end == 0) {
            EXPECT_EQ(1, f.cuts) << "the forgotten write is done: nothing else may count bytes there";
            EXPECT_EQ(f.kFailedAt, f.cut_at) << "from where the failed write began";
            continue;
        }
        const opened other = start_write(f.st, f.kObj, 0, 4096);
        EXPECT_EQ(ORV_OK, end_write(f.st, f.kObj, other, 0));
        EXPECT_EQ(0, f.cuts) << "the forgotten write is still to be opened again";
        if (!c.reopened)
            continue;
        const opened again = start_write(f.st, f.kObj, 0, 2 * f.kFailedAt);
        EXPECT_EQ(0, f.cuts) << "the write opened again counts its bytes until it ends";
        EXPECT_EQ(ORV_OK, end_write(f.st, f.kObj, again, c.forgotten_end));
        EXPECT_EQ(1, f.cuts) << "cut past the length its end brought";
        orv_sim_fm_object_t o;
        ASSERT_TRUE(f.st.object(f.kObj, &o));
        EXPECT_EQ(c.forgotten_end, o.length);
    }
}

/* The repair cuts the failed writes' bytes past the length and nothing
 * below them: bytes under the first of them that a write which did not
 * fail left past the length are its client's still to count (with a later
 * write's end). */
TEST_F(SimFmRepair, ARepairCutsFromWhereTheFailedWritesBeganOrTheLength)
{
    const struct {
        const char *what;
        std::vector<std::pair<uint64_t, uint64_t>> failed; /* offset, length */
        uint64_t end;                                      /* the open write's end */
        uint64_t cut_at;
    } cases[] = {
        {"one past the length", {{65536, 100}}, 0, 65536},
        {"two past it, the later lower", {{65536, 100}, {8192, 4096}}, 4096, 8192},
        {"one from inside the file", {{0, 65536}}, 4096, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orv_sim_fm_state_t st{orv_mgr_id_t{}, std::vector<uint8_t>(20, 7)};
        std::vector<uint64_t> cuts;
        st.set_reports_lose_device(true);
        st.set_component_cutter([&cuts](const orv_sim_fm_object_t &, uint64_t at) { cuts.push_back(at); });
        orv_sim_fm_object_t o;
        o.obj_id.obj_id = 0x1001;
        o.devices = {kServing};
        st.add_object(o);
        const opened w = start_write(st, o.obj_id.obj_id, 0, 1 << 20);
        for (const auto &f : c.failed)
            ASSERT_EQ(ORV_OK, report(st, kLost, o.obj_id.obj_id, f.first, f.second));
        EXPECT_TRUE(cuts.empty()) << "the write is open";
        EXPECT_EQ(ORV_OK, end_write(st, o.obj_id.obj_id, w, c.end));
        EXPECT_EQ(cuts, std::vector<uint64_t>{c.cut_at});
    }
}

/* A forgotten write its client never ends again is the client's no more
 * once its lease from the restart has run out: the next write to start
 * cuts first, since its end would grow the file over the failed bytes
 * and keep them. */
TEST_F(SimFmRepair, AWriteStartingOnceAForgottenWritesLeaseRanOutCutsFirst)
{
    failed_file f(0);
    while (orv_sim_realm_steady_s() <= f.restarted)
        orv_sim_realm_sleep_ms(20);
    EXPECT_EQ(0, f.cuts);
    const opened w = start_write(f.st, f.kObj, 2 * f.kFailedAt, 4096);
    EXPECT_EQ(1, f.cuts) << "cut as the write starts";
    EXPECT_EQ(ORV_OK, end_write(f.st, f.kObj, w, 2 * f.kFailedAt + 4096));
    EXPECT_EQ(1, f.cuts) << "its end is inside the file";
}
} // namespace
