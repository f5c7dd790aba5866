/* The transmit scheduler against a scripted peer on loopback: commands
 * held outside the window and sent with their number once a received PDU
 * opens it, numbers never given to a unit not begun, a 1500-vector unit
 * that grows the ring and takes two writes, removal of an unwritten unit
 * (the next follows directly) and of a half-written one (the session is
 * aborted with 7544), and the sequence checks of received headers. */
#include <string.h>

#include <vector>

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_tx_sched.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/ips/orv_ips_test_peer.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

using namespace orv_ips_test;

class IpsTxSched : public ips, public conn_session {
protected:
    void SetUp() override
    {
        ips::SetUp();
        setup(device, false);
    }
    void TearDown() override
    {
        teardown();
        for (auto &b : owned)
            delete[] b;
        ips::TearDown();
    }

    /* A command PDU: a 48-byte header of opcode op, then data in n vectors
     * of vlen bytes each (a pattern); ref holds it. */
    orv_ips_cmd_desc_t *pdu(orv_ips_idref_t *ref, orv_uint8_t op, orv_uint32_t n = 0, orv_uint32_t vlen = 0)
    {
        orv_ips_idref_init(ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
        EXPECT_EQ(ORV_OK, orv_ips_cmd_get_impl(&sidref, ORV_IPS_CMD_DESC_TYPE_NOP, ORV_IPS_IDREF_TYPE_CMD, ref,
                                               nullptr, ORV_FILE_LINE));
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref->ptr;
        orv_ips_mem_use_static_header(cd);
        ((orv_uint8_t *)cd->wire_buf.header.ptr)[0] = op;
        cd->common.opcode = op;
        cd->request.nop.response = ORV_FALSE;
        EXPECT_EQ(ORV_OK, orv_ips_mem_iovec_get(cd, &cd->du.iovec, 1 + n));
        cd->du.iovec.vec[0] = {cd->wire_buf.header.ptr, 48};
        if (n > 0) {
            orv_uint8_t *data = new orv_uint8_t[(size_t)n * vlen];
            owned.push_back(data);
            for (size_t i = 0; i < (size_t)n * vlen; i++)
                data[i] = (orv_uint8_t)(i * 13 + 1);
            for (orv_uint32_t i = 0; i < n; i++)
                cd->du.iovec.vec[1 + i] = {data + (size_t)i * vlen, vlen};
        }
        return cd;
    }
    orv_status_t send(orv_ips_idref_t *ref) { return orv_ips_tx_sched_send_cmd(&sidref, ref); }
    void done_with(orv_ips_idref_t *ref)
    {
        orv_ips_nexus_itt_release_impl(&sidref, ORV_IPS_IDREF_TYPE_CMD, ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), ref);
    }
    orv_uint32_t pending()
    {
        EXPECT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
        orv_uint32_t p = ctrl.pending;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
        return p;
    }
    /* A received response that moves the window to [exp, max]. */
    orv_status_t receive(orv_uint8_t op, orv_uint32_t stat_rn, orv_uint32_t exp, orv_uint32_t max)
    {
        orv_ips_cmd_common_t c = {};
        c.opcode = op;
        c.stat_rn = stat_rn;
        c.exp_cmd_rn = exp;
        c.max_cmd_rn = max;
        EXPECT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
        orv_status_t st = orv_ips_tx_sched_flow_check_ptr(&sidref, s, &s->connection, &c);
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
        return st;
    }
    static orv_uint32_t cmd_rn_of(const std::vector<orv_uint8_t> &h)
    {
        return (orv_uint32_t)h[24] << 24 | (orv_uint32_t)h[25] << 16 | (orv_uint32_t)h[26] << 8 | h[27];
    }

    orv_ips_device_type_t device = ORV_IPS_DEVICE_INITIATOR;
    std::vector<orv_uint8_t *> owned;
};

TEST_F(IpsTxSched, CommandPastTheWindowWaitsUntilItOpens)
{
    s->flow.initiator.cmd_rn = 5;
    s->flow.initiator.max_cmd_rn = 4;
    s->flow.initiator.exp_stat_rn = 1;
    orv_ips_idref_t a;
    orv_ips_cmd_desc_t *cd = pdu(&a, ORV_IPS_OP_SCSI_CMD);
    ASSERT_EQ(ORV_OK, send(&a));
    EXPECT_EQ(1u, pending());
    EXPECT_EQ(0u, cd->common.cmd_rn); /* a waiting command holds no number */
    EXPECT_TRUE(peer_has_nothing());
    EXPECT_FALSE(s->connection.write_callback_enabled);

    /* A response raising the window to 5 lets the write callback send it. */
    EXPECT_EQ(ORV_OK, receive(ORV_IPS_OP_SCSI_RSP, 1, 5, 5));
    EXPECT_EQ(2u, s->flow.initiator.exp_stat_rn);
    std::vector<orv_uint8_t> h = peer_read(48);
    ASSERT_EQ(48u, h.size());
    EXPECT_EQ(5u, cmd_rn_of(h));
    EXPECT_EQ(6u, s->flow.initiator.cmd_rn);
    EXPECT_EQ(5u, cd->common.cmd_rn);
    done_with(&a);
}

TEST_F(IpsTxSched, ZeroRegisterGivesNumberOneAndWindowsWrap)
{
    /* cmd_rn 0 gives 1; a window straddling 2^32 is still open. */
    const struct {
        orv_uint32_t cmd_rn, max_cmd_rn, want;
    } table[] = {{0, 10, 1}, {0xFFFFFFFEu, 3, 0xFFFFFFFEu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto &row : table) {
        s->flow.initiator.cmd_rn = row.cmd_rn;
        s->flow.initiator.max_cmd_rn = row.max_cmd_rn;
        orv_ips_idref_t a;
        pdu(&a, ORV_IPS_OP_SCSI_CMD);
        ASSERT_EQ(ORV_OK, send(&a));
        std::vector<orv_uint8_t> h = peer_read(48);
        ASSERT_EQ(48u, h.size());
        EXPECT_EQ(row.want, cmd_rn_of(h)) << row.cmd_rn;
        EXPECT_NE(0u, s->flow.initiator.cmd_rn) << row.cmd_rn; /* 0 is stepped over */
        done_with(&a);
    }
}

TEST_F(IpsTxSched, LongUnitGrowsTheRingAndTakesTwoWrites)
{
    orv_ips_idref_t a;
    pdu(&a, ORV_IPS_OP_NOP_OUT, 1499, 4); /* 1500 vectors with the header */
    orv_uint32_t writes = orv_ips_opstats.sock_write_calls;
    ASSERT_EQ(ORV_OK, send(&a));
    std::vector<orv_uint8_t> got = peer_read(48 + 1499 * 4);
    ASSERT_EQ(48u + 1499 * 4, got.size());
    for (size_t i = 0; i < 1499 * 4; i++)
        ASSERT_EQ((orv_uint8_t)(i * 13 + 1), got[48 + i]) << i;
    EXPECT_EQ(2048u, ctrl.flow_ctrl_queue.len);
    EXPECT_EQ(2u, orv_ips_opstats.sock_write_calls - writes);
    EXPECT_EQ(0u, pending());
    orv_ips_idref_unref(orv_ips_cmd_table(), &a); /* completed when written: tag gone */
}

TEST_F(IpsTxSched, RemovingAnUnwrittenUnitLetsTheNextFollow)
{
    s->flow.initiator.cmd_rn = 5;
    s->flow.initiator.max_cmd_rn = 4;
    s->flow.initiator.exp_stat_rn = 1;
    orv_ips_idref_t a, b;
    pdu(&a, ORV_IPS_OP_SCSI_CMD, 2, 8);
    pdu(&b, ORV_IPS_OP_TXT_CMD);
    ASSERT_EQ(ORV_OK, send(&a));
    ASSERT_EQ(ORV_OK, send(&b));
    EXPECT_EQ(2u, pending());
    ASSERT_EQ(ORV_OK, orv_ips_idref_s_cmd_lock(&sidref, &a));
    orv_ips_cmd_desc_t *acd = (orv_ips_cmd_desc_t *)a.ptr;
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_remove(&sidref, &a, &acd->du, &ctrl, &ctrl.flow_ctrl_queue));
    orv_ips_idref_s_cmd_unlock(&sidref, &a);
    EXPECT_EQ(1u, pending());
    EXPECT_FALSE(s->aborting);
    EXPECT_EQ(ORV_OK, receive(ORV_IPS_OP_NOP_IN, 0, 5, 9));
    std::vector<orv_uint8_t> h = peer_read(48);
    ASSERT_EQ(48u, h.size());
    EXPECT_EQ(ORV_IPS_OP_TXT_CMD, h[0] & 0x3F);
    EXPECT_EQ(5u, cmd_rn_of(h)); /* the removed one never took a number */
    done_with(&a);
    done_with(&b);
}

TEST_F(IpsTxSched, RemovingAHalfWrittenUnitAbortsTheSession)
{
    orv_ips_idref_t a;
    orv_ips_cmd_desc_t *cd = pdu(&a, ORV_IPS_OP_SCSI_CMD, 16, 1 << 20); /* 16 MiB: the peer reads none */
    ASSERT_EQ(ORV_OK, send(&a));
    /* This thread or the write callback (whoever got the write lock)
     * writes until the socket is full. */
    ASSERT_TRUE(eventually([&] {
        EXPECT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
        bool begun = ctrl.flow_ctrl_queue.has_residual;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
        return begun;
    }));
    EXPECT_NE(0u, cd->common.cmd_rn); /* begun: it keeps its number */
    ASSERT_EQ(ORV_OK, orv_ips_idref_s_cmd_lock(&sidref, &a));
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_remove(&sidref, &a, &cd->du, &ctrl, &ctrl.flow_ctrl_queue));
    orv_ips_idref_s_cmd_unlock(&sidref, &a);
    EXPECT_TRUE(s->aborting);
    EXPECT_EQ(ORV_IPS_E_CMD_TIMED_OUT, cd->cmd_rc);
    /* The abort removed the connection and the session with it. */
    removed = true;
    orv_ips_idref_t gone = session_ref(sid);
    EXPECT_EQ(ORV_IPS_E_SESSION_NOT_FOUND, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &gone));
    EXPECT_EQ(0u, pending());
    EXPECT_EQ(nullptr, ctrl.flow_ctrl_queue.head);
    EXPECT_FALSE(ctrl.flow_ctrl_queue.has_residual);
    orv_ips_idref_unref(orv_ips_cmd_table(), &a); /* the abort released its tag */
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

/* The initiator steps over 0 when its numbers wrap; a target of this
 * transport must follow it there, or its expected number stays at 0, its
 * window stops moving and the initiator is held back for good once the
 * window's numbers are used up. A peer that does give 0 is followed too. */
TEST_F(IpsTxSched, ATargetFollowsTheInitiatorsNumbersAcross2To32)
{
    s->flow.initiator.cmd_rn = 0xFFFFFFFFu;
    s->flow.initiator.max_cmd_rn = 2;
    std::vector<orv_uint32_t> sent;
    for (int i = 0; i < 2; i++) {
        orv_ips_idref_t a;
        pdu(&a, ORV_IPS_OP_SCSI_CMD);
        ASSERT_EQ(ORV_OK, send(&a));
        std::vector<orv_uint8_t> h = peer_read(48);
        ASSERT_EQ(48u, h.size());
        sent.push_back(cmd_rn_of(h));
        done_with(&a);
    }
    ASSERT_EQ((std::vector<orv_uint32_t>{0xFFFFFFFFu, 1u}), sent);

    const struct {
        const char *name;
        std::vector<orv_uint32_t> numbers;
        orv_uint32_t want_exp;
    } table[] = {
        {"stepping over 0", sent, 2},
        {"giving 0", {0xFFFFFFFFu, 0, 1}, 2},
    };
    s->connection.tx_sched_ctrl = nullptr; /* nothing queued to wake */
    s->device_type = ORV_IPS_DEVICE_TARGET;
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        s->flow.target.exp_cmd_rn = 0xFFFFFFFFu;
        s->flow.target.window_size = 4;
        for (orv_uint32_t rn : row.numbers) {
            orv_ips_cmd_common_t c = {};
            c.opcode = ORV_IPS_OP_SCSI_CMD;
            c.cmd_rn = rn;
            EXPECT_EQ(ORV_OK, orv_ips_tx_sched_flow_check_ptr(&sidref, s, &s->connection, &c)) << rn;
        }
        EXPECT_EQ(row.want_exp, s->flow.target.exp_cmd_rn);
        EXPECT_EQ(row.want_exp + 4, s->flow.target.max_cmd_rn);
    }
    /* A login's first number leaves a fresh session's window to the login
     * handler: a login of several steps sends it again. */
    s->flow.target.exp_cmd_rn = 0;
    orv_ips_cmd_common_t login = {};
    login.opcode = ORV_IPS_OP_LOGIN_CMD;
    login.cmd_rn = 1;
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_flow_check_ptr(&sidref, s, &s->connection, &login));
    EXPECT_EQ(0u, s->flow.target.exp_cmd_rn);
    s->device_type = ORV_IPS_DEVICE_INITIATOR;
    s->connection.tx_sched_ctrl = &ctrl;
}

TEST_F(IpsTxSched, ReceivedNumbersAreChecked)
{
    const struct {
        orv_ips_device_type_t dev;
        orv_uint8_t op;
        orv_uint32_t rn; /* stat_rn for an initiator, cmd_rn for a target */
        orv_status_t want;
    } table[] = {
        {ORV_IPS_DEVICE_INITIATOR, ORV_IPS_OP_SCSI_RSP, 9, ORV_IPS_E_BAD_STAT_SEQUENCE},
        {ORV_IPS_DEVICE_INITIATOR, ORV_IPS_OP_DATA_READ, 9, ORV_OK},
        {ORV_IPS_DEVICE_INITIATOR, ORV_IPS_OP_SCSI_RSP, 10, ORV_OK},
        {ORV_IPS_DEVICE_INITIATOR, ORV_IPS_OP_SCSI_CMD, 10, ORV_IPS_E_NOT_HANDLED},
        {ORV_IPS_DEVICE_TARGET, ORV_IPS_OP_SCSI_CMD, 9, ORV_IPS_E_BAD_CMD_SEQUENCE},
        {ORV_IPS_DEVICE_TARGET, ORV_IPS_OP_NOP_OUT, 1, ORV_OK},
        {ORV_IPS_DEVICE_TARGET, ORV_IPS_OP_SCSI_CMD, 10, ORV_OK},
        {ORV_IPS_DEVICE_TARGET, ORV_IPS_OP_SCSI_RSP, 10, ORV_IPS_E_NOT_HANDLED},
    };
    s->connection.tx_sched_ctrl = nullptr; /* nothing queued to wake */
    for (const auto &row : table) {
        s->device_type = row.dev;
        s->flow.initiator.exp_stat_rn = 10;  /* shares its slot with the target's exp_cmd_rn */
        s->flow.target.exp_cmd_rn = 10;
        s->flow.target.window_size = 4;
        orv_ips_cmd_common_t c = {};
        c.opcode = row.op;
        c.stat_rn = c.cmd_rn = row.rn;
        c.exp_cmd_rn = 1;
        c.max_cmd_rn = 20;
        EXPECT_EQ(row.want, orv_ips_tx_sched_flow_check_ptr(&sidref, s, &s->connection, &c)) << (int)row.op;
        if (row.dev == ORV_IPS_DEVICE_TARGET && row.want == ORV_OK && row.rn == 10) {
            EXPECT_EQ(11u, s->flow.target.exp_cmd_rn);
            EXPECT_EQ(15u, s->flow.target.max_cmd_rn);
        }
    }
    s->device_type = ORV_IPS_DEVICE_INITIATOR;
    s->connection.tx_sched_ctrl = &ctrl;
}

TEST_F(IpsTxSched, RemovalWaitsForQueuedUnits)
{
    s->flow.initiator.cmd_rn = 5;
    s->flow.initiator.max_cmd_rn = 4;
    orv_ips_idref_t a;
    pdu(&a, ORV_IPS_OP_SCSI_CMD);
    ASSERT_EQ(ORV_OK, send(&a));
    EXPECT_EQ(ORV_OK, orv_ips_nexus_connection_remove(&sidref, ORV_FALSE)); /* deferred */
    EXPECT_TRUE(ctrl.removing);
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_ips_nexus_connection_remove(&sidref, ORV_FALSE));
    orv_ips_idref_t still = session_ref(sid);
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &still));
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &still);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &still);

    /* The window opens, the last unit goes out, the removal completes. */
    EXPECT_EQ(ORV_OK, receive(ORV_IPS_OP_NOP_IN, 0, 5, 5));
    ASSERT_EQ(48u, peer_read(48).size());
    removed = true;
    /* The removal's second half runs on the socket worker: wait until the
     * session has left its table and the removal has finished. */
    bool gone = false;
    EXPECT_TRUE(eventually([&] {
        if (!gone) {
            orv_ips_idref_t r = session_ref(sid);
            gone = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &r) == ORV_IPS_E_SESSION_NOT_FOUND;
            if (!gone) {
                orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &r);
                orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
            }
        }
        return gone && !__atomic_load_n(&s->connection.remove_in_progress, __ATOMIC_ACQUIRE);
    }));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(s->connection.remove_in_progress);
    done_with(&a);
}

TEST_F(IpsTxSched, AbortIsDoneOnceAndUnknownSessionsAreNoError)
{
    orv_ips_idref_t a;
    orv_ips_cmd_desc_t *cd = pdu(&a, ORV_IPS_OP_TXT_CMD);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&sidref, 7545, ORV_FALSE));
    EXPECT_EQ(7545, cd->cmd_rc);
    EXPECT_NE(0u, __atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_ABORTED);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&sidref, 7548, ORV_FALSE));
    EXPECT_EQ(7545, cd->cmd_rc); /* the second abort did nothing */
    removed = true;
    orv_ips_idref_unref(orv_ips_cmd_table(), &a);
    orv_ips_idref_t unknown = session_ref(4711);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&unknown, 7548, ORV_FALSE));
    orv_ips_nexus_abort_all_sessions(7548); /* none left: returns at once */
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

TEST_F(IpsTxSched, NopInCompletesTheOldestWaitingNopOut)
{
    orv_ips_idref_t n1, n2, n3;
    orv_ips_cmd_desc_t *c1 = pdu(&n1, ORV_IPS_OP_NOP_OUT);
    orv_ips_cmd_desc_t *c2 = pdu(&n2, ORV_IPS_OP_NOP_OUT);
    orv_ips_cmd_desc_t *c3 = pdu(&n3, ORV_IPS_OP_NOP_OUT);
    for (auto *r : {&n1, &n2, &n3})
        ASSERT_EQ(ORV_OK, orv_ips_tx_sched_nop_put(&sidref, r));
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_nop_cancel(&n2)); /* failed after it was queued */
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_handle_nop_in(&sidref));
    EXPECT_EQ(ORV_OK, c1->cmd_rc);
    EXPECT_EQ(ORV_IPS_E_NO_COMPLETION, c2->cmd_rc);
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_handle_nop_in(&sidref));
    EXPECT_EQ(ORV_OK, c3->cmd_rc);
    std::string logged = orv_test_logged([&] { EXPECT_NE(ORV_OK, orv_ips_tx_sched_handle_nop_in(&sidref)); });
    EXPECT_NE(std::string::npos, logged.find("tx sched handle nop in")) << logged;
    orv_ips_idref_unref(orv_ips_cmd_table(), &n1); /* their tags went with the NOP IN */
    orv_ips_idref_unref(orv_ips_cmd_table(), &n3);
    done_with(&n2);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());

    std::string dump;
    {
        orv_test_log_capture out;
        orv_ips_tx_sched_print_queues();
        dump = out.out();
    }
    EXPECT_NE(std::string::npos, dump.find("found 1 sessions")) << dump;
    EXPECT_NE(std::string::npos, dump.find("ctrl: pending=0")) << dump;
}

TEST_F(IpsTxSched, GivingTheWriteLockBackSwitchesTheWriteCallbackOn)
{
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&sh->sock, ORV_SOCK_CB_WRITE));
    EXPECT_EQ(ORV_OK, orv_ips_sock_release_w_and_check_cb(&sidref, sh));
    /* Given back: taking it again works (once the callback it armed is done). */
    ASSERT_TRUE(eventually([&] { return orv_sock_sys_socket_lock(&sh->sock, ORV_SOCK_CB_WRITE) == ORV_OK; }));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(&sh->sock, ORV_SOCK_CB_WRITE));
}

/* A target answers a NOP OUT with a NOP IN, and a PING CMD that asks for
 * it with its data echoed; a ping that asks nothing is ended unanswered. */
class IpsTxSchedTarget : public IpsTxSched {
protected:
    IpsTxSchedTarget() { device = ORV_IPS_DEVICE_TARGET; }
};

TEST_F(IpsTxSchedTarget, NopAndPingAnswers)
{
    s->flow.target.stat_rn = 40;
    s->flow.target.exp_cmd_rn = 12;
    s->flow.target.max_cmd_rn = 76;
    ASSERT_EQ(ORV_OK, orv_ips_tx_sched_nop_response(&sidref));
    EXPECT_EQ(wire().be(0x4080, 2).zero(26).be(12, 4).be(76, 4).zero(12).b, peer_read(48));

    for (orv_uint8_t flags : {0xC0, 0x80}) {
        bytes_t h = wire().be(0x06, 1).be(flags, 1).zero(2).be(3, 4).zero(8).be(9, 4).zero(28).b;
        orv_ips_cmd_common_t c = {};
        c.opcode = ORV_IPS_OP_PING_CMD;
        c.itt = 9;
        c.length = 3;
        orv_ips_buffer_t seg;
        ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(3, &seg));
        memcpy(seg.ptr, "abc", 3);
        ASSERT_EQ(ORV_OK, orv_ips_tx_sched_ping_response(&sidref, &c, h.data(), &seg));
        if (flags & 0x40) {
            bytes_t want = wire().be(0x4680, 2).zero(2).be(3, 4).zero(8).be(9, 4).zero(4).be(40, 4).be(12, 4)
                               .be(76, 4).zero(12).b;
            want.insert(want.end(), {'a', 'b', 'c'});
            EXPECT_EQ(want, peer_read(51));
        } else {
            EXPECT_TRUE(peer_has_nothing());
        }
        EXPECT_EQ(0u, pending());
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    }
}

}  // namespace
