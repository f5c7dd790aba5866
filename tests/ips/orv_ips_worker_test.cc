/* The initiator's receive path against a scripted peer on loopback: the
 * test writes bytes, then runs the socket's read callback itself (with the
 * socket's read lock, as the socket layer does), so each callback sees
 * exactly what arrived. A header in three pieces is dispatched by the
 * third callback (with and without the one-read header-and-digest path);
 * data for a command that is gone is read and dropped across callbacks
 * with the session kept; data-in split over callbacks lands in the
 * command's buffer; an R2T past the data gives 7537 and aborts the
 * session; data-in nobody can place and read-ahead data above the limit
 * abort it too, leaving nothing behind. */
#include <poll.h>
#include <string.h>

#include <vector>

#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_worker.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_thread.h"

namespace orv_ips_worker_test {

using namespace orv_ips_test;

constexpr orv_uint32_t MAX_CMD = 1u << 30;

class IpsWorker : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        c.setup();
        ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(c.sh));
        /* Status numbers away from 0, which unnumbered PDUs carry. */
        c.s->flow.initiator.exp_stat_rn = stat;
        ASSERT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
    }
    void TearDown() override
    {
        EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(c.sh));
        c.removed = c.removed || c.session_gone();
        c.teardown();
        orv_ips_cmd_desc_destroy(&cd);
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        ips::TearDown();
    }

    /* A command of 16 CDB bytes with the given buffers; its tag, its bytes
     * taken off the peer's end. */
    orv_ips_tag_t issue(orv_uint32_t edtl, orv_ips_buffer_t *dob, orv_ips_buffer_t *dib,
                        orv_ips_scsi_cmd_results_t *res = nullptr)
    {
        bytes_t cdb(16, 0x28);
        orv_ips_buffer_t cb = {cdb.data(), 16};
        orv_ips_callback_t ucb = done.cb();
        orv_ips_tag_t tag = 0;
        EXPECT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi_ext(c.sid, 0, &cb, 0, edtl, 0, nullptr, nullptr, &ucb, dob,
                                                              dib, nullptr, nullptr, &cd, res, &tag, nullptr,
                                                              nullptr));
        bytes_t h = c.peer_read(48);
        EXPECT_EQ(48u, h.size());
        c.peer_read(be32(h, 4)); /* header digest and data */
        return tag;
    }
    /* Status numbers follow what the session expects. */
    orv_uint32_t next_stat() { return stat++; }
    bytes_t scsi_rsp(orv_ips_tag_t tag, orv_uint32_t seg = 0, orv_uint16_t sense = 0)
    {
        orv_uint32_t hd = c.s->active_ctx->header_digest_sz;
        wire w;
        w.be(0x41, 1).be(0x80, 1).zero(2).be(seg + hd, 4).zero(8).be(tag, 4).zero(4);
        w.be(next_stat(), 4).be(1, 4).be(MAX_CMD, 4).zero(4).zero(2).be(sense, 2).zero(4);
        w.zero(hd); /* this opcode's digest is zeros */
        return w.b;
    }
    bytes_t data_in(orv_ips_tag_t tag, orv_uint32_t len, orv_uint32_t offset)
    {
        wire w;
        w.be(0x45, 1).be(0x80, 1).zero(2).be(len, 4).zero(8).be(tag, 4).zero(8).be(1, 4).be(MAX_CMD, 4);
        w.zero(4).be(offset, 4).zero(4);
        return w.b;
    }
    bytes_t r2t(orv_ips_tag_t tag, orv_uint32_t want, orv_uint32_t offset, orv_uint32_t ttt)
    {
        wire w;
        w.be(0x50, 1).be(0x80, 1).zero(2).zero(4).be(tag, 4).be(want, 4).be(offset, 4);
        w.be(1, 4).be(MAX_CMD, 4).be(ttt, 4).zero(16);
        return w.b;
    }

    /* The peer writes b; returns once the transport's end can read all of
     * what is unread (pending counts bytes sent earlier and not yet read). */
    void arrive(const bytes_t &b, size_t pending = 0)
    {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t n = send(c.peer, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += (size_t)n;
        }
        std::vector<orv_uint8_t> tmp(pending + b.size() + 1);
        for (;;) {
            ssize_t k = recv(c.sh->sock, tmp.data(), tmp.size(), MSG_PEEK);
            if (k >= (ssize_t)(pending + b.size()))
                return;
            struct pollfd p = {(int)c.sh->sock, POLLIN, 0};
            (void)poll(&p, 1, 10);
        }
    }
    /* One read callback, as the socket layer runs it; it must give the
     * read lock back. */
    void pump()
    {
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_READ));
        orv_ips_worker_initiator_read_callback(&c.sh->sock);
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_READ));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&c.sh->sock, ORV_SOCK_CB_READ));
    }
    orv_ips_tx_sched_read_stage_t stage() { return c.s->connection.read_stage; }
    void set_header_digest(orv_uint32_t size)
    {
        orv_sec_buffer_t kb = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&c.sidref, ORV_TRUE,
                                                   size ? ORV_IPS_SEC_DIGEST_TEST : ORV_IPS_SEC_DIGEST_NONE, size, 1,
                                                   &kb, nullptr));
    }

    conn_session c;
    orv_ips_cmd_desc_t cd;
    calls done;
    orv_uint32_t stat = 100;
};

TEST_F(IpsWorker, AHeaderInThreePiecesIsDispatchedByTheThirdCallback)
{
    for (orv_uint32_t hd : {4u, 0u}) {
        SCOPED_TRACE(testing::Message() << "header digest " << hd);
        set_header_digest(hd);
        orv_ips_tag_t tag = issue(0, nullptr, nullptr);
        bytes_t h = scsi_rsp(tag);
        ASSERT_EQ(48u + hd, h.size());
        const size_t cut[] = {20, 40, h.size()};
        size_t at = 0;
        int before = done.count();
        for (size_t piece = 0; piece < 3; piece++) {
            arrive(bytes_t(h.begin() + at, h.begin() + cut[piece]));
            at = cut[piece];
            pump();
            if (piece < 2) {
                /* The fast path found part of it and handed over. */
                EXPECT_EQ(ORV_IPS_TX_SCHED_RX_HEADER, stage());
                EXPECT_EQ(at, c.s->connection.partial_read.header_read);
                EXPECT_EQ(before, done.count());
            }
        }
        ASSERT_TRUE(done.wait(before + 1));
        EXPECT_EQ(ORV_OK, done.rc);
        EXPECT_EQ(ORV_IPS_TX_SCHED_RX_NONE, stage());
    }
}

TEST_F(IpsWorker, DataForACommandThatIsGoneIsDroppedAndTheSessionStaysUp)
{
    const orv_uint32_t len = 150000, first = 70000;
    bytes_t pdu = data_in(4711, len, 0);
    bytes_t body = pattern(len);
    std::string log = orv_test_logged([&] {
        bytes_t part = pdu;
        part.insert(part.end(), body.begin(), body.begin() + first);
        arrive(part);
        pump();
        /* Read and dropped as far as it came, in 64 KiB reads. */
        EXPECT_EQ(ORV_IPS_TX_SCHED_RX_CONSUME_DATA, stage());
        EXPECT_EQ(len, c.s->connection.consume_bytes);
        EXPECT_EQ(len - first, c.s->connection.consume_bytes_left);

        /* The rest, a response with sense data for another gone command,
         * then a live command's response. */
        orv_ips_tag_t tag = issue(0, nullptr, nullptr);
        bytes_t rest(body.begin() + first, body.end());
        bytes_t gone = scsi_rsp(4712, 18, 18);
        gone.resize(gone.size() + 18, 0x55);
        rest.insert(rest.end(), gone.begin(), gone.end());
        bytes_t live = scsi_rsp(tag);
        rest.insert(rest.end(), live.begin(), live.end());
        arrive(rest);
        pump();
        ASSERT_TRUE(done.wait(1));
    });
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_EQ(ORV_IPS_TX_SCHED_RX_NONE, stage());
    EXPECT_EQ(nullptr, c.s->connection.consume_buf);
    EXPECT_FALSE(c.session_gone());
    EXPECT_EQ("", log);
}

TEST_F(IpsWorker, DataInSplitOverCallbacksLandsInTheCommandsBuffer)
{
    bytes_t in(8192, 0);
    orv_ips_buffer_t dib = {in.data(), 8192};
    orv_ips_tag_t tag = issue(8192, nullptr, &dib);
    bytes_t body = pattern(4096, 9);
    bytes_t part = data_in(tag, 4096, 2048);
    part.insert(part.end(), body.begin(), body.begin() + 1000);
    arrive(part);
    pump();
    EXPECT_EQ(ORV_IPS_TX_SCHED_RX_DATA, stage());
    EXPECT_EQ(1000u, cd.request.scsi.edtl_done);
    arrive(bytes_t(body.begin() + 1000, body.begin() + 3000));
    pump();
    EXPECT_EQ(3000u, cd.request.scsi.edtl_done);
    bytes_t rest(body.begin() + 3000, body.end());
    /* Half the read came: the response says so (underflow, 4096). */
    bytes_t rsp = scsi_rsp(tag);
    rsp[1] |= 0x01;
    rsp[22] = 0x10;
    rest.insert(rest.end(), rsp.begin(), rsp.end());
    arrive(rest);
    pump();
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_EQ(4096u, cd.request.scsi.edtl_done);
    EXPECT_EQ(body, bytes_t(in.begin() + 2048, in.begin() + 6144));
    EXPECT_EQ(bytes_t(2048, 0), bytes_t(in.begin(), in.begin() + 2048));
}

/* A completion that takes its session's lock (as a logout does, when the
 * command's failure makes its caller give the binding up). */
struct session_locker {
    orv_ips_session_id_t sid = 0;
    int n = 0;
    orv_status_t rc = 0, locked = -1;
    static void fn(orv_ips_cmd_desc_t *cd, void *arg1, void *)
    {
        auto *l = (session_locker *)arg1;
        orv_ips_idref_t r;
        orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, l->sid, 0, nullptr);
        l->locked = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &r);
        if (l->locked == ORV_OK)
            orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &r);
        if (r.ptr != nullptr)
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
        l->rc = cd->cmd_rc;
        l->n++;
    }
};

/* The connection is lost while a data-in PDU is half read: the abort ends
 * the command when the half-read PDU lets it go, and its completion runs
 * with the session free to lock. */
TEST_F(IpsWorker, ACommandEndedWithItsDataHalfReadCompletesWithItsSessionFree)
{
    bytes_t in(8192, 0);
    orv_ips_buffer_t dib = {in.data(), 8192};
    session_locker l;
    l.sid = c.sid;
    orv_ips_callback_t ucb;
    orv_ips_callback_set(&ucb, session_locker::fn, &l, nullptr);
    bytes_t cdb(16, 0x28);
    orv_ips_buffer_t cb = {cdb.data(), 16};
    orv_ips_tag_t tag = 0;
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi_ext(c.sid, 0, &cb, 0, 8192, 0, nullptr, nullptr, &ucb, nullptr,
                                                          &dib, nullptr, nullptr, &cd, nullptr, &tag, nullptr,
                                                          nullptr));
    bytes_t h = c.peer_read(48);
    ASSERT_EQ(48u, h.size());
    c.peer_read(be32(h, 4));
    bytes_t part = data_in(tag, 4096, 0);
    bytes_t body = pattern(4096, 3);
    part.insert(part.end(), body.begin(), body.begin() + 1000);
    arrive(part);
    pump();
    ASSERT_EQ(ORV_IPS_TX_SCHED_RX_DATA, stage());
    ASSERT_NE(nullptr, c.s->connection.partial_read.data_cmd_idref.ptr);
    std::string log = orv_test_logged([&] {
        orv_test_run_bounded(
            "a session abort with a data-in half read",
            [&] {
                orv_ips_idref_t r;
                orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, c.sid, 0, nullptr);
                EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&r, ORV_E_SOCK_CONN_RESET, ORV_FALSE));
            },
            30);
    });
    EXPECT_EQ(1, l.n);
    EXPECT_EQ(ORV_OK, l.locked) << "the completion could lock its session";
    EXPECT_EQ(ORV_E_SOCK_CONN_RESET, l.rc);
    EXPECT_TRUE(c.session_goes());
}

struct r2t_case {
    orv_uint32_t offset, len;
    orv_status_t want;
};

TEST_F(IpsWorker, AnR2TPastTheDataAbortsTheSessionWith7537)
{
    const r2t_case table[] = {
        {0, 4096, ORV_OK},
        {2048, 2048, ORV_OK}, /* exactly at the end */
        {4000, 100, 7537},
    };
    bytes_t out = pattern(4096, 5);
    orv_ips_buffer_t dob = {out.data(), 4096};
    int answered = 0;
    for (const r2t_case &row : table) {
        SCOPED_TRACE(testing::Message() << row.offset << "+" << row.len);
        orv_ips_tag_t tag = issue(4096, &dob, nullptr);
        arrive(r2t(tag, row.len, row.offset, 0x7777));
        if (row.want != ORV_OK) {
            std::string log = orv_test_logged([&] { pump(); });
            EXPECT_NE(std::string::npos, log.find("worker initiator read callback")) << log;
            ASSERT_TRUE(done.wait(++answered));
            EXPECT_EQ(row.want, done.rc);
            EXPECT_TRUE(c.session_goes());
            break;
        }
        pump();
        bytes_t got = c.peer_read(48 + row.len);
        ASSERT_EQ(48u + row.len, got.size());
        EXPECT_EQ(0x05, got[0]);
        EXPECT_EQ(tag, be32(got, 16));
        EXPECT_EQ(0x7777u, be32(got, 20));
        EXPECT_EQ(row.offset, be32(got, 40));
        EXPECT_EQ(bytes_t(out.begin() + row.offset, out.begin() + row.offset + row.len),
                  bytes_t(got.begin() + 48, got.end()));
        EXPECT_EQ(1u, c.s->r2t_in);
        c.s->r2t_in = 0;
        arrive(scsi_rsp(tag));
        pump();
        ASSERT_TRUE(done.wait(++answered));
        EXPECT_EQ(ORV_OK, done.rc);
    }
}

struct abort_case {
    const char *name;
    orv_int32_t preread_max;
    orv_uint32_t sense; /* read-ahead bytes of a response */
    bool data_in_without_buffer;
    orv_status_t want;
};

TEST_F(IpsWorker, WhatCannotBeReadSafelyAbortsTheSessionLeavingNothingBehind)
{
    const abort_case table[] = {
        {"read-ahead at the limit", 1024, 1024, false, ORV_OK},
        {"read-ahead above the limit", 1024, 1025, false, ORV_IPS_E_BUFFER_OVERFLOW},
        {"data-in for a command without a destination", 0, 0, true, ORV_IPS_E_NO_CALLBACK},
    };
    int answered = 0;
    for (const abort_case &row : table) {
        SCOPED_TRACE(row.name);
        if (row.preread_max != 0)
            orv_ips_cfg_repository.worker_preread_max = row.preread_max;
        orv_ips_scsi_cmd_results_t res;
        orv_ips_tag_t tag = issue(16, nullptr, nullptr, &res);
        bytes_t b;
        if (row.data_in_without_buffer) {
            b = data_in(tag, 16, 0);
            b.resize(b.size() + 16, 1);
        } else {
            b = scsi_rsp(tag, row.sense, (orv_uint16_t)row.sense);
            b.resize(b.size() + row.sense, 2);
        }
        std::string log = orv_test_logged([&] {
            arrive(b);
            pump();
            ASSERT_TRUE(done.wait(++answered));
        });
        EXPECT_EQ(row.want, done.rc);
        if (row.want == ORV_OK) {
            ASSERT_EQ(row.sense, res.sense_data.size);
            EXPECT_EQ(bytes_t(row.sense, 2), bytes_t((orv_uint8_t *)res.sense_data.ptr,
                                                     (orv_uint8_t *)res.sense_data.ptr + row.sense));
            orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
            EXPECT_EQ("", log);
            continue;
        }
        EXPECT_TRUE(c.session_goes());
        EXPECT_NE(std::string::npos, log.find("worker initiator read callback")) << log;
        EXPECT_EQ(ORV_IPS_TX_SCHED_RX_NONE, stage());
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        break;
    }
    orv_ips_cfg_repository.worker_preread_max = ORV_IPS_WORKER_PREREAD_MAX_DEFAULT;
}

/* Data-in and R2Ts answer SCSI commands only. A data-in naming the tag
 * of a write's data-out PDU (still on its way: the peer reads nothing)
 * found a descriptor whose request is no SCSI command's and was read by
 * its SCSI fields; the data-out's slice of the write's list made it look
 * like an input list, and the process stopped on an assertion. It is a
 * wrong answer that aborts the session, and the write's own data stays
 * as it was. */
TEST_F(IpsWorker, DataInNamingADataOutPduAbortsTheSessionAsAWrongAnswer)
{
    const size_t chunk = 4u << 20, chunks = 8;
    std::vector<bytes_t> out(chunks, pattern(chunk, 7));
    std::vector<orv_sg_entry_t> sg(chunks);
    for (size_t i = 0; i < chunks; i++)
        sg[i] = {out[i].data(), chunk, i + 1 < chunks ? &sg[i + 1] : nullptr};
    const orv_uint32_t len = (orv_uint32_t)(chunk * chunks);
    bytes_t cdb(16, 0x2A);
    orv_ips_buffer_t cb = {cdb.data(), 16};
    orv_ips_callback_t ucb = done.cb();
    orv_ips_tag_t tag = 0;
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi_ext(c.sid, 0, &cb, 0, len, 0, nullptr, nullptr, &ucb, nullptr,
                                                          nullptr, nullptr, sg.data(), &cd, nullptr, &tag, nullptr,
                                                          nullptr));
    bytes_t h = c.peer_read(48);
    ASSERT_EQ(48u, h.size());
    c.peer_read(be32(h, 4));
    arrive(r2t(tag, len, 0, 0x7777));
    pump();
    /* More than the sockets hold: the data-out stays queued, part written. */
    ASSERT_NE(nullptr, c.ctrl.data_queue.head);
    orv_ips_tag_t data_out_tag = c.ctrl.data_queue.head->cmd_itt;
    ASSERT_NE(tag, data_out_tag);
    bytes_t pdu = data_in(data_out_tag, 16, 0);
    pdu.resize(pdu.size() + 16, 0xEE);
    std::string log = orv_test_logged([&] {
        arrive(pdu);
        pump();
        ASSERT_TRUE(done.wait(1));
    });
    /* 7751 is internal: its caller sees 7547. */
    EXPECT_EQ(ORV_IPS_E_INTERNAL, done.rc);
    EXPECT_TRUE(c.session_goes());
    EXPECT_NE(std::string::npos, log.find("IPS: wrong response type for request")) << log;
    EXPECT_NE(std::string::npos, log.find("request_opcode=5")) << log;
    for (size_t i = 0; i < chunks; i++)
        EXPECT_EQ(pattern(chunk, 7), out[i]) << "chunk " << i;
}

/* A ping response answers a ping only. One naming a SCSI command had its
 * data copied to where a ping keeps its output buffer, read from the SCSI
 * command's fields, and the command completed as if answered. */
TEST_F(IpsWorker, APingResponseNamingASCSICommandAbortsTheSessionAsAWrongAnswer)
{
    orv_ips_tag_t tag = issue(0, nullptr, nullptr);
    wire w;
    w.be(0x46, 1).be(0x80, 1).zero(2).be(4, 4).zero(8).be(tag, 4).zero(4);
    w.be(next_stat(), 4).be(1, 4).be(MAX_CMD, 4).zero(12);
    w.be(0xDEADBEEFu, 4);
    std::string log = orv_test_logged([&] {
        arrive(w.b);
        pump();
        ASSERT_TRUE(done.wait(1));
    });
    EXPECT_EQ(ORV_IPS_E_INTERNAL, done.rc);
    EXPECT_TRUE(c.session_goes());
    EXPECT_NE(std::string::npos, log.find("IPS: wrong response type for request")) << log;
}

/* A read's data-in against the response that ends it. A GOOD response
 * that reports no residual for the read (neither underflow nor overflow)
 * claims the whole transfer: with fewer bytes in, the caller took a buffer
 * whose tail never arrived for the device's data. That is a wrong answer
 * that aborts the session. A residual or a status other than GOOD is the
 * device's own account and completes as before; for a bidirectional
 * command only the read half's bits count (the basic ones are the
 * write's). */
struct short_read_case {
    const char *name;
    bool bidi;
    orv_uint32_t sent; /* data-in bytes of the 8192 asked */
    orv_uint8_t flags; /* response flag bits besides 0x80 */
    orv_uint32_t brc, bidi_residual;
    orv_uint8_t status;
    bool wrong;
};

void PrintTo(const short_read_case &row, std::ostream *os) { *os << row.name; }

class IpsWorkerShortRead : public IpsWorker, public testing::WithParamInterface<short_read_case> {};

TEST_P(IpsWorkerShortRead, ResponseMustAccountForTheDataIn)
{
    const short_read_case &row = GetParam();
    const orv_uint32_t want = 8192, wlen = 512, wsent = 256;
    bytes_t in(want, 0xA5), out = pattern(wlen, 3);
    orv_ips_buffer_t dib = {in.data(), want}, dob = {out.data(), wlen};
    orv_ips_scsi_cmd_results_t res;
    orv_ips_tag_t tag = 0;
    if (!row.bidi) {
        tag = issue(want, nullptr, &dib, &res);
    } else {
        bytes_t cdb(16, 0x7F);
        orv_ips_buffer_t cb = {cdb.data(), 16};
        orv_ips_callback_t ucb = done.cb();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_scsi_ext(c.sid, 0, &cb, 0, wlen, want, nullptr, nullptr, &ucb,
                                                              &dob, &dib, nullptr, nullptr, &cd, &res, &tag,
                                                              nullptr, nullptr));
        bytes_t h = c.peer_read(48);
        ASSERT_EQ(48u, h.size());
        c.peer_read(be32(h, 4)); /* the bidirectional length word */
        /* The device takes half the write and says so (basic underflow). */
        arrive(r2t(tag, wsent, 0, 0x7777));
        pump();
        ASSERT_EQ(48u + wsent, c.peer_read(48 + wsent).size());
    }
    bytes_t pdus;
    if (row.sent != 0) {
        pdus = data_in(tag, row.sent, 0);
        bytes_t body = pattern(row.sent, 9);
        pdus.insert(pdus.end(), body.begin(), body.end());
    }
    bytes_t rsp = scsi_rsp(tag);
    rsp[1] |= row.flags;
    rsp[20] = (orv_uint8_t)(row.brc >> 24), rsp[21] = (orv_uint8_t)(row.brc >> 16);
    rsp[22] = (orv_uint8_t)(row.brc >> 8), rsp[23] = (orv_uint8_t)row.brc;
    rsp[36] = row.status;
    rsp[44] = (orv_uint8_t)(row.bidi_residual >> 24), rsp[45] = (orv_uint8_t)(row.bidi_residual >> 16);
    rsp[46] = (orv_uint8_t)(row.bidi_residual >> 8), rsp[47] = (orv_uint8_t)row.bidi_residual;
    pdus.insert(pdus.end(), rsp.begin(), rsp.end());
    std::string log = orv_test_logged([&] {
        arrive(pdus);
        pump();
        ASSERT_TRUE(done.wait(1));
    });
    EXPECT_EQ(row.sent, row.bidi ? cd.request.scsi.bdtl_done : cd.request.scsi.edtl_done);
    if (row.wrong) {
        /* 7751 is internal: its caller sees 7547. */
        EXPECT_EQ(ORV_IPS_E_INTERNAL, done.rc);
        EXPECT_TRUE(c.session_goes());
        EXPECT_NE(std::string::npos, log.find("IPS: wrong response type for request")) << log;
        EXPECT_NE(std::string::npos, log.find("with " + std::to_string(row.sent) + " of 8192 data-in bytes")) << log;
        return;
    }
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_EQ(row.status, res.status);
    EXPECT_EQ(row.brc, res.brc);
    EXPECT_EQ(row.bidi_residual, res.bidi_residual_count);
    EXPECT_EQ(pattern(row.sent, 9), bytes_t(in.begin(), in.begin() + row.sent));
    EXPECT_FALSE(c.session_gone());
    EXPECT_EQ("", log);
}

const short_read_case short_reads[] = {
    {"HalfTheDataGoodNoResidual", false, 4096, 0, 0, 0, 0, true},
    {"NoDataGoodNoResidual", false, 0, 0, 0, 0, 0, true},
    {"BidiHalfTheReadGoodOnlyTheWriteUnderflowing", true, 4096, 0x01, 256, 0, 0, true},
    {"AllTheData", false, 8192, 0, 0, 0, 0, false},
    {"HalfTheDataWithItsUnderflow", false, 4096, 0x01, 4096, 0, 0, false},
    {"HalfTheDataCheckCondition", false, 4096, 0, 0, 0, 0x02, false},
    {"BidiHalfTheReadWithItsUnderflow", true, 4096, 0x05, 256, 4096, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Reads, IpsWorkerShortRead, testing::ValuesIn(short_reads),
                         [](const testing::TestParamInfo<short_read_case> &i) { return std::string(i.param.name); });

/* A read's data-in PDUs follow one another through its buffer: one that
 * starts before the end of the one placed before it (the same bytes again,
 * an overlap, the front after the back) is a wrong answer. Counted as it
 * came, the bytes given twice made up for bytes never given, and a GOOD
 * response without residual handed the caller a buffer whose end the
 * device never wrote. A gap is left to the response's account. */
struct data_in_order_case {
    const char *name;
    orv_uint32_t first_off, first_len, second_off, second_len;
    bool wrong;
};

void PrintTo(const data_in_order_case &row, std::ostream *os) { *os << row.name; }

class IpsWorkerDataInOrder : public IpsWorker, public testing::WithParamInterface<data_in_order_case> {};

TEST_P(IpsWorkerDataInOrder, EachDataInStartsWhereThePreviousEnded)
{
    const data_in_order_case &row = GetParam();
    bytes_t in(8192, 0xA5);
    orv_ips_buffer_t dib = {in.data(), 8192};
    orv_ips_scsi_cmd_results_t res;
    orv_ips_tag_t tag = issue(8192, nullptr, &dib, &res);
    bytes_t pdus = data_in(tag, row.first_len, row.first_off), one = pattern(row.first_len, 1),
            two = pattern(row.second_len, 2);
    pdus.insert(pdus.end(), one.begin(), one.end());
    bytes_t second = data_in(tag, row.second_len, row.second_off);
    pdus.insert(pdus.end(), second.begin(), second.end());
    pdus.insert(pdus.end(), two.begin(), two.end());
    bytes_t rsp = scsi_rsp(tag);
    pdus.insert(pdus.end(), rsp.begin(), rsp.end());
    std::string log = orv_test_logged([&] {
        arrive(pdus);
        pump();
        ASSERT_TRUE(done.wait(1));
    });
    if (row.wrong) {
        EXPECT_EQ(ORV_IPS_E_INTERNAL, done.rc); /* 7751, seen as 7547 */
        EXPECT_TRUE(c.session_goes());
        EXPECT_NE(std::string::npos, log.find("IPS: wrong response type for request")) << log;
        EXPECT_EQ(row.first_len, cd.request.scsi.edtl_done); /* the second is not read in */
        return;
    }
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_EQ(8192u, cd.request.scsi.edtl_done);
    EXPECT_EQ(one, bytes_t(in.begin(), in.begin() + 4096));
    EXPECT_EQ(two, bytes_t(in.begin() + 4096, in.end()));
    EXPECT_FALSE(c.session_gone());
    EXPECT_EQ("", log);
}

const data_in_order_case data_in_orders[] = {
    {"InOrder", 0, 4096, 4096, 4096, false},
    {"TheSameBytesTwice", 0, 4096, 0, 4096, true},
    {"Overlapping", 2048, 4096, 4096, 4096, true},
    {"TheFrontAfterTheBack", 4096, 4096, 0, 4096, true},
};

INSTANTIATE_TEST_SUITE_P(Reads, IpsWorkerDataInOrder, testing::ValuesIn(data_in_orders),
                         [](const testing::TestParamInfo<data_in_order_case> &i) {
                             return std::string(i.param.name);
                         });

/* A completion that takes the socket's read lock, as another reader does
 * while the reader that completed it has let the lock go. */
struct lock_taker {
    orv_socket_t *sock = nullptr;
    orv_status_t took = -1;
    static void fn(orv_ips_cmd_desc_t *, void *arg1, void *)
    {
        auto *t = (lock_taker *)arg1;
        t->took = orv_sock_sys_socket_lock(t->sock, ORV_SOCK_CB_READ);
    }
};

/* A task-management answer carries no data, but a device may send some:
 * it is nobody's and is discarded. The reader that completes the answer
 * gives the socket's read lock up for the completion; when another reader
 * takes the socket meanwhile, that reader must find the data marked for
 * discarding, not take it for the next PDU (here the data is a SCSI
 * response for another command, which must not complete it). */
TEST_F(IpsWorker, ATaskAnswersDataIsDiscardedByWhoeverReadsNext)
{
    orv_ips_tag_t scsi_tag = issue(0, nullptr, nullptr);
    lock_taker t;
    t.sock = &c.sh->sock;
    orv_ips_callback_t tcb;
    orv_ips_callback_set(&tcb, lock_taker::fn, &t, nullptr);
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING,
              orv_ips_cmd_taskmgmt(c.sid, ORV_IPS_TASK_FUNCTION_QUERY_TASK, 0, scsi_tag, nullptr, &tcb, nullptr));
    bytes_t h = c.peer_read(48);
    ASSERT_EQ(48u, h.size());
    orv_ips_tag_t task_tag = be32(h, 16);

    wire w;
    w.be(0x42, 1).be(0x80, 1).zero(2).be(48, 4).zero(8).be(task_tag, 4).zero(4);
    w.be(next_stat(), 4).be(1, 4).be(MAX_CMD, 4).zero(12);
    bytes_t forged = scsi_rsp(scsi_tag);
    ASSERT_EQ(48u, forged.size());
    w.b.insert(w.b.end(), forged.begin(), forged.end());
    stat--; /* the real answer below takes the forged one's number */
    arrive(w.b);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_READ));
    orv_ips_worker_initiator_read_callback(&c.sh->sock);
    ASSERT_EQ(ORV_OK, t.took) << "the completion took the socket";
    /* The other reader's turn. */
    std::string log = orv_test_logged([&] { orv_ips_worker_initiator_read_callback(&c.sh->sock); });
    EXPECT_EQ(0, done.count()) << "the task answer's data completed the SCSI command";
    EXPECT_EQ(ORV_IPS_TX_SCHED_RX_NONE, stage());
    EXPECT_FALSE(c.session_gone());

    arrive(scsi_rsp(scsi_tag));
    pump();
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(ORV_OK, done.rc);
}

/* A not-understood PDU carries no command numbers (its header words are
 * reserved): the window the device last gave stays open, and a command
 * issued after it goes out at once. */
TEST_F(IpsWorker, ANotUnderstoodPduLeavesTheCommandWindowOpen)
{
    const orv_uint32_t exp_cmd = c.s->flow.initiator.exp_cmd_rn;
    wire w;
    w.be(0x7F, 1).be(0x80, 1).zero(2).be(48, 4).zero(40);
    bytes_t quoted(48, 0);
    quoted[0] = 0x01;
    w.b.insert(w.b.end(), quoted.begin(), quoted.end());
    std::string log = orv_test_logged([&] {
        arrive(w.b);
        pump();
    });
    EXPECT_NE(std::string::npos, log.find("initiator received not understood pdu")) << log;
    EXPECT_FALSE(c.session_gone());
    EXPECT_EQ(ORV_IPS_TX_SCHED_RX_NONE, stage());
    ASSERT_EQ(MAX_CMD, c.s->flow.initiator.max_cmd_rn);
    EXPECT_EQ(exp_cmd, c.s->flow.initiator.exp_cmd_rn);
    orv_ips_tag_t tag = issue(0, nullptr, nullptr);
    arrive(scsi_rsp(tag));
    pump();
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(ORV_OK, done.rc);
}

TEST(IpsWorkerCounters, NeverReturnZero)
{
    orv_uint32_t v = 0xFFFFFFFFu;
    EXPECT_EQ(0xFFFFFFFFu, orv_ips_inc_u32_counter(&v));
    EXPECT_EQ(0u, v);
    EXPECT_EQ(1u, orv_ips_inc_u32_counter(&v));
    EXPECT_EQ(2u, v);
    v = 0;
    EXPECT_EQ(0xFFFFFFFFu, orv_ips_dec_u32_counter(&v));
    EXPECT_EQ(0xFFFFFFFEu, v);
}

} // namespace orv_ips_worker_test
