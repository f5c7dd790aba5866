/* The initiator against the loopback storage device in its own process:
 * login with a registered key and the HMAC header digest, 1 MiB through
 * immediate data and R2Ts read back, many sessions at once, residuals,
 * responses with sense, task queries, nops, the ping engine, a logout
 * before login, a device killed mid-command, and synchronous callers
 * reading their own answers. */
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_nop.h"
#include "ips/orv_ips_ping.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_txt.h"
#include "net/orv_net_addr.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/ips/orv_ips_test_rx.h"

namespace {

using namespace orv_ips_test;

const std::vector<uint8_t> kKey = {'t', 'e', 's', 't', '-', 'k', 'e', 'y', '-', '0', '1'};

/* One asynchronous SCSI command: its descriptor, results and end. */
struct scsi_op {
    orv_ips_cmd_desc_t cd;
    orv_ips_scsi_cmd_results_t res;
    orv_ips_buffer_t cdb = {nullptr, 0};
    calls done;
    scsi_op()
    {
        memset(&res, 0, sizeof(res));
        EXPECT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
    }
    ~scsi_op()
    {
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
        if (cdb.ptr != nullptr)
            orv_ips_cdb_free(ORV_IPS_CDB_READ_10, &cdb);
        orv_ips_cmd_desc_destroy(&cd);
    }
};

class IpsOsd : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        ASSERT_TRUE(dev.start(ORV_SIM_OSD_PROGRAM, {{"k1", kKey}}));
    }
    void TearDown() override
    {
        for (orv_ips_session_id_t sid : sids)
            (void)orv_ips_cmd_logout(sid, nullptr, nullptr, nullptr);
        EXPECT_EQ(0, dev.stop());
        EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
        ips::TearDown();
    }
    orv_net_addr_t addr()
    {
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        orv_net_addr_set_port_host_order(&a, dev.port());
        return a;
    }
    /* A login naming key_name; with the device's acceptance, its keys
     * applied and the HMAC header digest set as the device sets it. */
    orv_status_t login(orv_ips_session_id_t *sid, const char *key_name = "k1")
    {
        std::string text = std::string("header_digest:hmac-sha1") + '\0' + "init_auth:" + key_name + '\0';
        orv_ips_txt_param_holder_t mine = {0, nullptr}, theirs = {0, nullptr};
        EXPECT_EQ(ORV_OK, orv_ips_txt_parse((const orv_uint8_t *)text.data(), (orv_uint32_t)text.size(), ORV_FALSE,
                                            &mine));
        orv_net_addr_t a = addr();
        orv_status_t login_status = 1;
        orv_status_t st = orv_ips_cmd_login_netaddr(&a, nullptr, &mine, nullptr, nullptr, nullptr, sid,
                                                    &login_status, &theirs);
        orv_ips_txt_param_holder_destroy(&mine);
        if (st == ORV_OK && login_status == ORV_OK) {
            EXPECT_EQ(ORV_OK, orv_ips_txt_invoke(&theirs, ORV_IPS_TXT_DIRECTION_IN, *sid));
            orv_ips_idref_t r = session_ref(*sid);
            orv_sec_buffer_t kb = {(orv_int32_t)kKey.size(), (orv_uint8_t *)kKey.data()};
            EXPECT_EQ(ORV_OK, orv_ips_nexus_set_digest(&r, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, 1, &kb,
                                                       nullptr));
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
            sids.push_back(*sid);
        }
        orv_ips_txt_param_holder_destroy(&theirs);
        return st != ORV_OK ? st : login_status;
    }
    /* READ_10 or WRITE_10 of blocks at lba (edtl bytes expected), with
     * as much immediate data as the session allows; asynchronous. */
    orv_status_t rw(orv_ips_session_id_t sid, scsi_op *op, bool write, orv_uint32_t lba, orv_uint16_t blocks,
                    orv_uint8_t *buf, orv_uint32_t edtl)
    {
        EXPECT_EQ(ORV_OK, write ? orv_ips_cdb_out_write_10(0, lba, blocks, 0, &op->cdb)
                                : orv_ips_cdb_out_read_10(0, lba, blocks, 0, &op->cdb));
        orv_ips_buffer_t data = {buf, edtl};
        orv_uint32_t imm_len = write ? std::min(edtl, orv_ips_cmd_get_max_imm_data(sid, ORV_TRUE)) : 0;
        orv_ips_buffer_t imm = {buf, imm_len};
        orv_ips_callback_t cb = op->done.cb();
        orv_ips_tag_t tag = 0;
        return orv_ips_cmd_scsi(sid, 0, &op->cdb, write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ,
                                edtl, 0, imm_len != 0 ? &imm : nullptr, &cb, write ? &data : nullptr,
                                write ? nullptr : &data, &op->cd, &op->res, &tag);
    }
    orv_status_t rw_wait(orv_ips_session_id_t sid, bool write, orv_uint32_t lba, orv_uint16_t blocks,
                         orv_uint8_t *buf, orv_uint32_t edtl, orv_ips_scsi_cmd_results_t *res = nullptr)
    {
        scsi_op op;
        orv_status_t st = rw(sid, &op, write, lba, blocks, buf, edtl);
        if (st != ORV_IPS_E_CMD_PENDING)
            return st;
        EXPECT_TRUE(op.done.wait(1));
        if (res != nullptr) {
            *res = op.res;
            op.res.rsp_data = op.res.sense_data = {nullptr, 0};
        }
        return op.done.rc;
    }

    /* A 4 KiB READ_10 or WRITE_10 whose caller waits in the transport
     * (no callback): it reads its answer on its own thread. */
    orv_status_t rw_sync(orv_ips_session_id_t sid, bool write, orv_uint32_t lba, orv_uint8_t *buf)
    {
        orv_ips_buffer_t cdb = {nullptr, 0};
        EXPECT_EQ(ORV_OK, write ? orv_ips_cdb_out_write_10(0, lba, 8, 0, &cdb) : orv_ips_cdb_out_read_10(0, lba, 8, 0, &cdb));
        orv_ips_buffer_t data = {buf, 4096};
        orv_ips_cmd_desc_t cd;
        EXPECT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
        orv_ips_scsi_cmd_results_t res;
        orv_status_t st = orv_ips_cmd_scsi(sid, 0, &cdb, write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ,
                                           4096, 0, write ? &data : nullptr, nullptr, write ? &data : nullptr,
                                           write ? nullptr : &data, &cd, &res, nullptr);
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
        orv_ips_cdb_free(ORV_IPS_CDB_READ_10, &cdb);
        orv_ips_cmd_desc_destroy(&cd);
        return st;
    }

    orv_sim_osd_proc dev;
    std::vector<orv_ips_session_id_t> sids;
};

TEST_F(IpsOsd, OneMiBWrittenWithImmediateDataAndR2TsReadsBackIdentical)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    ASSERT_EQ(65536u, orv_ips_cmd_get_max_imm_data(sid, ORV_TRUE));
    std::vector<orv_uint8_t> out = pattern(1 << 20, 3), in(1 << 20, 0);
    ASSERT_EQ(ORV_OK, rw_wait(sid, true, 8, 2048, out.data(), 1 << 20));
    orv_ips_scsi_cmd_results_t res;
    ASSERT_EQ(ORV_OK, rw_wait(sid, false, 8, 2048, in.data(), 1 << 20, &res));
    EXPECT_EQ(0u, res.brc);
    EXPECT_EQ(0u, res.flags);
    EXPECT_TRUE(out == in);
}

TEST_F(IpsOsd, RefusesAnUnregisteredKey)
{
    orv_ips_session_id_t sid = 0;
    EXPECT_NE(ORV_OK, login(&sid, "nobody"));
}

/* The basic residual: what the device sent short of EDTL, with the
 * underflow bit; and a device status with its sense data. */
TEST_F(IpsOsd, ResidualsAndStatusWithSense)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    struct {
        orv_uint16_t blocks;
        orv_uint32_t edtl, brc, flags;
    } cases[] = {
        {2, 4096, 3072, ORV_IPS_SCSI_XFER_UNDERFLOW},
        {8, 4096, 0, 0},
        {16, 4096, 0, 0}, /* the device sends no more than EDTL */
    };
    for (const auto &c : cases) {
        std::vector<orv_uint8_t> in(c.edtl);
        orv_ips_scsi_cmd_results_t res;
        ASSERT_EQ(ORV_OK, rw_wait(sid, false, 0, c.blocks, in.data(), c.edtl, &res)) << c.blocks;
        EXPECT_EQ(c.brc, res.brc) << c.blocks;
        EXPECT_EQ(c.flags, res.flags & 0x3) << c.blocks;
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
    }

    scsi_op op;
    ASSERT_EQ(ORV_OK, orv_ips_cdb_out_scsi_rsp_1(0x02, 10, 18, &op.cdb));
    orv_ips_callback_t cb = op.done.cb();
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &op.cdb, 0, 0, 0, nullptr, &cb, nullptr, nullptr,
                                                      &op.cd, &op.res, nullptr));
    ASSERT_TRUE(op.done.wait(1));
    EXPECT_EQ(ORV_OK, op.done.rc);
    EXPECT_EQ(0x02, op.res.status);
    EXPECT_EQ(10u, op.res.rsp_data.size);
    EXPECT_EQ(18u, op.res.sense_data.size);
}

/* Task queries travel with a computed HMAC digest: a device that kept
 * another key would fail them. */
TEST_F(IpsOsd, TaskQueriesNopsAndPings)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    scsi_op held; /* never answered by the device */
    ASSERT_EQ(ORV_OK, orv_ips_cdb_out_timeout(&held.cdb, 3600, 0));
    orv_ips_callback_t cb = held.done.cb();
    orv_ips_tag_t tag = 0;
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &held.cdb, 0, 0, 0, nullptr, &cb, nullptr, nullptr,
                                                      &held.cd, &held.res, &tag));
    /* Answered in order after the command: the device holds it now (a
     * task request, sent first of all, could overtake it). */
    ASSERT_EQ(ORV_OK, orv_ips_cmd_nop(sid, nullptr, ORV_TRUE, nullptr, nullptr));
    struct answer {
        calls c;
        std::atomic<int> response{-1};
        static void fn(orv_ips_cmd_desc_t *cd, void *arg1, void *)
        {
            answer *a = (answer *)arg1;
            a->response = cd->common.status;
            calls::fn(cd, &a->c, nullptr);
        }
    };
    struct {
        orv_ips_tag_t tag;
        int response;
    } queries[] = {{tag, ORV_IPS_TASK_RSP_FUNCTION_COMPLETE}, {tag + 1000, ORV_IPS_TASK_RSP_TASK_NOT_FOUND}};
    for (const auto &q : queries) {
        answer a;
        orv_ips_callback_t qcb;
        orv_ips_callback_set(&qcb, answer::fn, &a, nullptr);
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING,
                  orv_ips_cmd_taskmgmt(sid, ORV_IPS_TASK_FUNCTION_QUERY_TASK, 0, q.tag, nullptr, &qcb, nullptr));
        ASSERT_TRUE(a.c.wait(1));
        EXPECT_EQ(ORV_OK, a.c.rc);
        EXPECT_EQ(q.response, a.response.load());
    }
    std::vector<orv_uint8_t> ping = pattern(100), back(100);
    orv_ips_buffer_t pin = {ping.data(), 100}, pout = {back.data(), 100};
    orv_uint32_t got = 0;
    EXPECT_EQ(ORV_OK, orv_ips_cmd_ping(sid, &pin, ORV_TRUE, nullptr, nullptr, &pout, &got, nullptr));
    EXPECT_EQ(100u, got);
    EXPECT_TRUE(ping == back);
    /* The held command ends with its session. */
    orv_ips_idref_t r = session_ref(sid);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_abort(&r, ORV_IPS_E_SHUTTING_DOWN, ORV_FALSE));
    sids.clear();
    ASSERT_TRUE(held.done.wait(1));
    EXPECT_NE(ORV_OK, held.done.rc);
}

TEST_F(IpsOsd, PingEngineLogsInPingsAndLogsOut)
{
    orv_net_addr_t a = addr();
    EXPECT_EQ(ORV_OK, orv_ips_ping_netaddr(&a, nullptr));
}

/* A logout before any login: answered with a failed logout (the device's
 * 7765), and the connection still goes. */
TEST_F(IpsOsd, LogoutBeforeLoginIsRefusedAndTheConnectionRemoved)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(dev.port());
    ASSERT_EQ(0, connect(s, (struct sockaddr *)&a, sizeof(a)));
    bytes_t logout = wire().be(0x08, 1).be(0x80, 1).zero(2).be(0, 4).zero(8).be(7, 4).be(1, 2).zero(2)
                         .be(0, 4).be(0, 4).zero(16).b;
    ASSERT_EQ(48u, logout.size());
    ASSERT_EQ(48, send(s, logout.data(), logout.size(), 0));
    std::vector<orv_uint8_t> rsp(48);
    size_t got = 0;
    while (got < rsp.size()) {
        ssize_t n = recv(s, rsp.data() + got, rsp.size() - got, 0);
        ASSERT_GT(n, 0);
        got += (size_t)n;
    }
    EXPECT_EQ(0x48, rsp[0]);
    EXPECT_EQ(7u, be32(rsp, 16));
    EXPECT_EQ(1, rsp[36]); /* not logged out: the session was in no state to */
    orv_uint8_t b;
    EXPECT_EQ(0, recv(s, &b, 1, 0)); /* removed: the device closed it */
    close(s);
}

/* A device that dies with commands outstanding: every one ends with an
 * error, the session goes, and a restarted device serves a new one. */
TEST_F(IpsOsd, KilledDeviceEndsEveryCommandAndARestartedOneWorks)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    std::vector<std::unique_ptr<scsi_op>> ops;
    for (int i = 0; i < 4; i++) {
        ops.emplace_back(new scsi_op);
        ASSERT_EQ(ORV_OK, orv_ips_cdb_out_timeout(&ops.back()->cdb, 3600, 0));
        orv_ips_callback_t cb = ops.back()->done.cb();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &ops.back()->cdb, 0, 0, 0, nullptr, &cb, nullptr,
                                                          nullptr, &ops.back()->cd, &ops.back()->res, nullptr));
    }
    /* The read's answer is held back: a quick device would otherwise
     * finish it before the kill. */
    ASSERT_TRUE(dev.script("delay 3600000"));
    std::vector<orv_uint8_t> big = pattern(1 << 20);
    ops.emplace_back(new scsi_op);
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING, rw(sid, ops.back().get(), false, 0, 2048, big.data(), 1 << 20));
    dev.kill();
    for (auto &op : ops) {
        ASSERT_TRUE(op->done.wait(1));
        EXPECT_NE(ORV_OK, op->done.rc);
        EXPECT_EQ(1, op->done.count());
    }
    conn_session probe;
    probe.sid = sid;
    EXPECT_TRUE(eventually([&] { return probe.session_gone(); }));
    sids.clear();
    EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));

    ASSERT_TRUE(dev.start(ORV_SIM_OSD_PROGRAM, {{"k1", kKey}}));
    ASSERT_EQ(ORV_OK, login(&sid));
    std::vector<orv_uint8_t> out = pattern(8192, 9), in(8192);
    ASSERT_EQ(ORV_OK, rw_wait(sid, true, 0, 16, out.data(), 8192));
    ASSERT_EQ(ORV_OK, rw_wait(sid, false, 0, 16, in.data(), 8192));
    EXPECT_TRUE(out == in);
}

/* Many sessions, each with many commands in flight, on distinct blocks. */
TEST_F(IpsOsd, StressParallelSessionsAndCommands)
{
    constexpr int kSessions = 4, kCmds = 8;
    constexpr orv_uint32_t kBytes = 128 * 1024;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::vector<orv_ips_session_id_t> mine(kSessions, 0);
    for (int s = 0; s < kSessions; s++)
        ASSERT_EQ(ORV_OK, login(&mine[s]));
    for (int s = 0; s < kSessions; s++) {
        threads.emplace_back([&, s] {
            std::vector<std::vector<orv_uint8_t>> out, in;
            std::vector<std::unique_ptr<scsi_op>> ops;
            for (int c = 0; c < kCmds; c++) {
                out.push_back(pattern(kBytes, (orv_uint8_t)(s * 16 + c)));
                in.emplace_back(kBytes, 0);
            }
            orv_uint32_t base = (orv_uint32_t)(s * kCmds) * (kBytes / 512);
            for (int phase = 0; phase < 2; phase++) {
                ops.clear();
                for (int c = 0; c < kCmds; c++) {
                    ops.emplace_back(new scsi_op);
                    orv_uint8_t *buf = phase == 0 ? out[c].data() : in[c].data();
                    if (rw(mine[s], ops.back().get(), phase == 0, base + c * (kBytes / 512), kBytes / 512, buf,
                           kBytes) != ORV_IPS_E_CMD_PENDING)
                        failures++;
                }
                for (auto &op : ops)
                    if (!op->done.wait(1) || op->done.rc != ORV_OK)
                        failures++;
            }
            for (int c = 0; c < kCmds; c++)
                if (out[c] != in[c])
                    failures++;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
}

/* Many short commands with callbacks on one session at once: their
 * answers come back to back, often in one segment. A reader that stays
 * with the socket ends its callback after each completion and leaves the
 * next answer to the socket layer's stay (or the dispatch thread): each
 * still reaches its caller, in writes and in reads. */
TEST_F(IpsOsd, CallbackAnswersBackToBackEachReachTheirCaller)
{
    constexpr int kCmds = 32;
    constexpr orv_uint32_t kBytes = 4096, kBase = 8192;
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    std::vector<std::vector<orv_uint8_t>> out, in;
    for (int c = 0; c < kCmds; c++) {
        out.push_back(pattern(kBytes, (orv_uint8_t)(c + 1)));
        in.emplace_back(kBytes, 0);
    }
    for (int phase = 0; phase < 2; phase++) {
        std::vector<std::unique_ptr<scsi_op>> ops;
        for (int c = 0; c < kCmds; c++) {
            ops.emplace_back(new scsi_op);
            orv_uint8_t *buf = phase == 0 ? out[c].data() : in[c].data();
            ASSERT_EQ(ORV_IPS_E_CMD_PENDING, rw(sid, ops.back().get(), phase == 0, kBase + (orv_uint32_t)c * 8,
                                                kBytes / 512, buf, kBytes));
        }
        for (int c = 0; c < kCmds; c++) {
            ASSERT_TRUE(ops[c]->done.wait(1)) << "phase " << phase << " command " << c;
            EXPECT_EQ(ORV_OK, ops[c]->done.rc);
        }
    }
    for (int c = 0; c < kCmds; c++)
        EXPECT_EQ(out[c], in[c]) << "command " << c;
}

/* Callers waiting in the transport on several threads of one session,
 * beside commands with callbacks whose data-in is larger than what the
 * device answers holding the connection's read lock: a waiting caller
 * reads its own answer and stops there, the PDUs behind it (the others'
 * answers) reach another reader, and every command ends with its data. */
TEST_F(IpsOsd, StressWaitingCallersBesideCallbacksOnOneSession)
{
    constexpr int kThreads = 3, kRounds = 40;
    constexpr orv_uint32_t kBig = 128 * 1024, kBigLba = 4096;
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    std::vector<orv_uint8_t> big_out = pattern(kBig, 7);
    ASSERT_EQ(ORV_OK, rw_wait(sid, true, kBigLba, kBig / 512, big_out.data(), kBig));
    std::atomic<int> failures{0};
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                orv_uint32_t lba = (orv_uint32_t)(t * kRounds + i) * 8;
                std::vector<orv_uint8_t> out = pattern(4096, (orv_uint8_t)(t * 64 + i)), in(4096, 0);
                if (rw_sync(sid, true, lba, out.data()) != ORV_OK || rw_sync(sid, false, lba, in.data()) != ORV_OK ||
                    out != in)
                    failures++;
            }
        });
    }
    std::thread big([&] {
        while (!over.load()) {
            std::vector<std::unique_ptr<scsi_op>> ops;
            std::vector<std::vector<orv_uint8_t>> in(2, std::vector<orv_uint8_t>(kBig, 0));
            for (auto &b : in) {
                ops.emplace_back(new scsi_op);
                if (rw(sid, ops.back().get(), false, kBigLba, kBig / 512, b.data(), kBig) != ORV_IPS_E_CMD_PENDING)
                    failures++;
            }
            for (size_t k = 0; k < ops.size(); k++)
                if (!ops[k]->done.wait(1) || ops[k]->done.rc != ORV_OK || in[k] != big_out)
                    failures++;
        }
    });
    for (auto &t : threads)
        t.join();
    over = true;
    big.join();
    EXPECT_EQ(0, failures.load());
}

} // namespace

namespace {

/* Sessions aborted while their large writes have R2Ts outstanding on the
 * device: both sides abort their R2Ts with commands still in flight (the
 * device, run under the same sanitizer, exits non-zero on a report). */
TEST_F(IpsOsd, StressAbortWithR2TsOutstanding)
{
    std::vector<orv_uint8_t> big = pattern(1 << 20);
    for (int round = 0; round < 4; round++) {
        orv_ips_session_id_t sid = 0;
        ASSERT_EQ(ORV_OK, login(&sid));
        std::vector<std::unique_ptr<scsi_op>> ops;
        /* Each round its own blocks (the 16 MiB LUN holds the four
         * rounds): an aborted round's data-out may still be read into the
         * LUN while the next round writes, two receive loops writing the
         * same memory otherwise (a race the device does not order). */
        for (int i = 0; i < 4; i++) {
            ops.emplace_back(new scsi_op);
            ASSERT_EQ(ORV_IPS_E_CMD_PENDING, rw(sid, ops.back().get(), true, (orv_uint32_t)(round * 4 + i) * 2048,
                                                2048, big.data(), 1 << 20));
        }
        orv_ips_idref_t r = session_ref(sid);
        ASSERT_EQ(ORV_OK, orv_ips_nexus_session_abort(&r, ORV_IPS_E_SHUTTING_DOWN, ORV_FALSE));
        sids.clear();
        for (auto &op : ops)
            ASSERT_TRUE(op->done.wait(1));
    }
    /* The device is still serving. */
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    std::vector<orv_uint8_t> in(4096);
    EXPECT_EQ(ORV_OK, rw_wait(sid, false, 0, 8, in.data(), 4096));
}

} // namespace

namespace {

/* The rest of the test command set: a CDB longer than 16 bytes checked
 * byte for byte, data sent after a pause, a command answered with data
 * past its EDTL (refused: the session goes, the command ends with an
 * error) and an unknown opcode (CHECK CONDITION). */
TEST_F(IpsOsd, VariableLengthPausedAndCorruptedCommands)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    {
        scsi_op op;
        orv_ips_buffer_t cdb = {nullptr, 0};
        ASSERT_EQ(ORV_OK, orv_ips_cdb_out_var_len(&cdb, 40));
        orv_ips_callback_t cb = op.done.cb();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &cdb, 0, 0, 0, nullptr, &cb, nullptr, nullptr,
                                                          &op.cd, &op.res, nullptr));
        ASSERT_TRUE(op.done.wait(1));
        EXPECT_EQ(ORV_OK, op.done.rc);
        EXPECT_EQ(0, op.res.status);
        orv_free(cdb.ptr, cdb.size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    {
        scsi_op op;
        orv_uint8_t unknown[16] = {0xEE}; /* no command set's */
        orv_ips_buffer_t cdb = {unknown, 16};
        orv_ips_callback_t cb = op.done.cb();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &cdb, 0, 0, 0, nullptr, &cb, nullptr, nullptr,
                                                          &op.cd, &op.res, nullptr));
        ASSERT_TRUE(op.done.wait(1));
        EXPECT_EQ(0x02, op.res.status);
    }
    {
        scsi_op op;
        std::vector<orv_uint8_t> in(4096, 0xFF);
        ASSERT_EQ(ORV_OK, orv_ips_cdb_out_timeout_data(&op.cdb, 0, 1000, orv_timespec_t{0, 20000000}));
        orv_ips_buffer_t dib = {in.data(), 4096};
        orv_ips_callback_t cb = op.done.cb();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &op.cdb, ORV_IPS_SCSI_CMD_FLAG_READ, 4096, 0,
                                                          nullptr, &cb, nullptr, &dib, &op.cd, &op.res, nullptr));
        ASSERT_TRUE(op.done.wait(1));
        EXPECT_EQ(ORV_OK, op.done.rc);
        EXPECT_EQ(3096u, op.res.brc);
        EXPECT_EQ(0, in[999]);
        EXPECT_EQ(0xFF, in[1000]);
    }
    {
        scsi_op op;
        std::vector<orv_uint8_t> in(512);
        ASSERT_EQ(ORV_OK, orv_ips_cdb_out_corrupt_response(0, &op.cdb));
        orv_ips_buffer_t dib = {in.data(), 512};
        orv_ips_callback_t cb = op.done.cb();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &op.cdb, ORV_IPS_SCSI_CMD_FLAG_READ, 512, 0,
                                                          nullptr, &cb, nullptr, &dib, &op.cd, &op.res, nullptr));
        ASSERT_TRUE(op.done.wait(1));
        EXPECT_NE(ORV_OK, op.done.rc);
        conn_session probe;
        probe.sid = sid;
        EXPECT_TRUE(eventually([&] { return probe.session_gone(); }));
        sids.clear();
    }
}

/* A caller that waits in the transport reads its answer on its own
 * thread: round trips come back intact, one slower than the caller's
 * wait (a 60 ms pause against 20 ms) ends in the caller's sleep instead,
 * and a command of another caller in flight meanwhile completes too (its
 * answer may be read by the waiting caller). */
TEST_F(IpsOsd, SynchronousCallersReadTheirOwnAnswers)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_EQ(ORV_OK, login(&sid));
    auto sync_rw = [&](bool write, orv_uint32_t lba, orv_uint8_t *buf) { return rw_sync(sid, write, lba, buf); };
    /* another caller's slow command, answered while the rounds go on */
    scsi_op slow;
    std::vector<orv_uint8_t> slow_in(4096, 0xFF);
    ASSERT_EQ(ORV_OK, orv_ips_cdb_out_timeout_data(&slow.cdb, 0, 1000, orv_timespec_t{0, 60000000}));
    orv_ips_buffer_t dib = {slow_in.data(), 4096};
    orv_ips_callback_t cb = slow.done.cb();
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi(sid, 0, &slow.cdb, ORV_IPS_SCSI_CMD_FLAG_READ, 4096, 0,
                                                      nullptr, &cb, nullptr, &dib, &slow.cd, &slow.res, nullptr));
    for (orv_uint32_t i = 0; i < 50; i++) {
        std::vector<orv_uint8_t> out(4096, (orv_uint8_t)i), in(4096, 0);
        ASSERT_EQ(ORV_OK, sync_rw(true, 8 * i, out.data()));
        ASSERT_EQ(ORV_OK, sync_rw(false, 8 * i, in.data()));
        ASSERT_EQ(out, in) << "round " << i;
    }
    ASSERT_TRUE(slow.done.wait(1));
    EXPECT_EQ(ORV_OK, slow.done.rc);
    EXPECT_EQ(0xFF, slow_in[1000]);

    /* the caller's own slow command: its wait gives up, its sleep ends it */
    orv_ips_buffer_t cdb = {nullptr, 0};
    ASSERT_EQ(ORV_OK, orv_ips_cdb_out_timeout_data(&cdb, 0, 1000, orv_timespec_t{0, 60000000}));
    std::vector<orv_uint8_t> in(4096, 0xFF);
    orv_ips_buffer_t data = {in.data(), 4096};
    orv_ips_cmd_desc_t cd;
    ASSERT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
    orv_ips_scsi_cmd_results_t res;
    EXPECT_EQ(ORV_OK, orv_ips_cmd_scsi(sid, 0, &cdb, ORV_IPS_SCSI_CMD_FLAG_READ, 4096, 0, nullptr, nullptr, nullptr,
                                       &data, &cd, &res, nullptr));
    EXPECT_EQ(3096u, res.brc);
    EXPECT_EQ(0, in[999]);
    EXPECT_EQ(0xFF, in[1000]);
    orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
    orv_free(cdb.ptr, cdb.size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_ips_cmd_desc_destroy(&cd);
}

} // namespace
