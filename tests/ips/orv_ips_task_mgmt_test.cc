/* Task management, nops, pings, the ping engine and asynchronous events
 * against a scripted peer: an abort asks the device (function 1, the
 * command's tag) only for a written command on a session that supports
 * it and ends the command before the answer; NOPs end in the order they
 * were sent, one per NOP IN; a ping's data comes back; the ping engine
 * runs login, ping and logout and reports a refused login as a failure
 * without pinging; handlers are called per event kind.
 *
 * Received PDUs go to their handlers as the receive path will hand them
 * (tests/ips/orv_ips_test_rx.h). */
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "ips/orv_ips_aevh.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd_abort.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_nop.h"
#include "ips/orv_ips_ping.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_txt.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/ips/orv_ips_test_rx.h"
#include "tests/support/orv_test_env.h"

namespace {

using namespace orv_ips_test;

class IpsTaskMgmt : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        c.setup();
    }
    void TearDown() override
    {
        c.teardown();
        ips::TearDown();
    }
    /* A ping wanting an answer, written at once; its tag. */
    orv_ips_tag_t ping(calls *k)
    {
        orv_ips_callback_t cb = k->cb();
        orv_ips_tag_t tag = 0;
        EXPECT_EQ(7509, orv_ips_cmd_ping(c.sid, nullptr, ORV_TRUE, nullptr, &cb, nullptr, nullptr, &tag));
        return tag;
    }
    void close_window()
    {
        c.s->flow.initiator.max_cmd_rn = c.s->flow.initiator.cmd_rn - 1;
    }
    orv_status_t abort(orv_ips_tag_t tag, orv_status_t code)
    {
        orv_ips_idref_t cmd;
        orv_ips_idref_init(&cmd, ORV_IPS_IDREF_TYPE_CMD, c.sid, tag, nullptr);
        EXPECT_EQ(ORV_OK, orv_ips_idref_ref(orv_ips_cmd_table(), &cmd));
        orv_status_t st = orv_ips_cmd_abort(&c.sidref, &cmd, code);
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), nullptr, &cmd, ORV_FILE_LINE);
        return st;
    }
    conn_session c;
};

TEST_F(IpsTaskMgmt, AbortAsksTheDeviceOnlyForAWrittenCommandOfASessionThatSupportsIt)
{
    struct {
        bool supports, written, tsk_cmd;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "supports " << k.supports << " written " << k.written);
        c.s->active_ctx->support_task_abort = k.supports ? ORV_TRUE : ORV_FALSE;
        orv_uint32_t saved_max = c.s->flow.initiator.max_cmd_rn;
        if (!k.written)
            close_window();
        calls done;
        orv_ips_tag_t tag = ping(&done);
        if (k.written) {
            ASSERT_EQ(0x06, c.peer_read(ORV_IPS_HEADER_SIZE)[0] & 0x3F);
        }
        EXPECT_EQ(ORV_OK, abort(tag, 7545));
        /* Ended at once, before any answer of the device. */
        ASSERT_TRUE(done.wait(1));
        EXPECT_EQ(7545, done.rc);
        EXPECT_EQ(1, done.count());
        if (k.tsk_cmd) {
            bytes_t h = c.peer_read(ORV_IPS_HEADER_SIZE);
            ASSERT_EQ(ORV_IPS_HEADER_SIZE, h.size());
            EXPECT_EQ(0x02, h[0] & 0x3F);
            EXPECT_EQ(ORV_IPS_TASK_FUNCTION_ABORT_TASK, h[1] & 0x7Fu);
            EXPECT_EQ(tag, be32(h, 20));
            EXPECT_EQ(0u, be32(h, 8) | be32(h, 12)); /* a ping names no logical unit */
            EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x42, 0, be32(h, 16), tag)));
            EXPECT_TRUE(eventually([] { return orv_ips_opstats.task_abort.successful == 1; }));
        }
        EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
        EXPECT_TRUE(c.peer_has_nothing());
        c.s->flow.initiator.max_cmd_rn = saved_max;
    }
}

TEST_F(IpsTaskMgmt, NopsEndInTheOrderTheyWereSentOnePerNopIn)
{
    calls first, second;
    orv_ips_callback_t cb1 = first.cb(), cb2 = second.cb();
    orv_ips_tag_t t1 = 0, t2 = 0;
    ASSERT_EQ(7509, orv_ips_cmd_nop(c.sid, nullptr, ORV_TRUE, &cb1, &t1));
    ASSERT_EQ(7509, orv_ips_cmd_nop(c.sid, nullptr, ORV_TRUE, &cb2, &t2));
    EXPECT_NE(t1, t2);
    for (int i = 0; i < 2; i++) {
        bytes_t h = c.peer_read(ORV_IPS_HEADER_SIZE);
        EXPECT_EQ(0x00, h[0] & 0x3F);
        EXPECT_EQ(0xC0, h[1]); /* framing and "answer wanted" */
    }
    EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x40, 0, 0xFFFFFFFF)));
    ASSERT_TRUE(first.wait(1));
    EXPECT_EQ(ORV_OK, first.rc);
    EXPECT_EQ(0, second.count());
    EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x40, 0, 0xFFFFFFFF)));
    ASSERT_TRUE(second.wait(1));
    EXPECT_EQ(1, first.count());
    /* A NOP IN nobody waits for is an error of the device, not ours. */
    orv_test_logged([&] { EXPECT_NE(ORV_OK, rx_pdu(c.sid, rsp_header(0x40, 0, 0xFFFFFFFF))); });

    /* Without an answer: refused with a callback, queued and done without. */
    calls none;
    orv_ips_callback_t cb3 = none.cb();
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cmd_nop(c.sid, nullptr, ORV_FALSE, &cb3, nullptr));
    EXPECT_EQ(ORV_OK, orv_ips_cmd_nop(c.sid, nullptr, ORV_FALSE, nullptr, nullptr));
    bytes_t h = c.peer_read(ORV_IPS_HEADER_SIZE);
    EXPECT_EQ(0x80, h[1]);
    EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
    EXPECT_EQ(0, none.count());
}

TEST_F(IpsTaskMgmt, APingsDataComesBackWithItsLength)
{
    char in[] = "abcd", out[8] = {};
    orv_ips_buffer_t ib = {in, 4}, ob = {out, sizeof(out)};
    orv_uint32_t got = 0;
    calls done;
    orv_ips_callback_t cb = done.cb();
    orv_ips_tag_t tag = 0;
    ASSERT_EQ(7509, orv_ips_cmd_ping(c.sid, &ib, ORV_TRUE, nullptr, &cb, &ob, &got, &tag));
    bytes_t h = c.peer_read(ORV_IPS_HEADER_SIZE + 4);
    ASSERT_EQ(ORV_IPS_HEADER_SIZE + 4u, h.size());
    EXPECT_EQ(0xC0, h[1]);
    EXPECT_EQ(4u, be32(h, 4));
    EXPECT_EQ("abcd", std::string(h.begin() + ORV_IPS_HEADER_SIZE, h.end()));
    EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x46, 3, tag), {'x', 'y', 'z'}));
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_EQ(3u, got);
    EXPECT_STREQ("xyz", out);
}

TEST_F(IpsTaskMgmt, HandlersAreCalledPerEventKind)
{
    struct seen_t {
        std::vector<std::pair<orv_uint32_t, orv_uint32_t>> calls;
        orv_uint64_t lun = 0;
        std::string data;
    } seen;
    auto handler = [](void *arg, orv_ips_event_t scsi, orv_ips_event_t proto, orv_uint64_t lun,
                      orv_ips_buffer_t *data) {
        seen_t *s = (seen_t *)arg;
        s->calls.push_back({scsi, proto});
        s->lun = lun;
        s->data.assign((const char *)data->ptr, data->size);
    };
    ASSERT_EQ(ORV_OK, orv_ips_aevh_set_handler(1, 2, handler, &seen));
    bytes_t h = rsp_header(0x51, 2, 0xFFFFFFFF, 0, 1, 2);
    h[15] = 9; /* LUN 9 */
    EXPECT_EQ(ORV_OK, rx_pdu(c.sid, h, {'h', 'i'}));
    ASSERT_EQ(2u, seen.calls.size());
    EXPECT_EQ(std::make_pair(1u, 0u), seen.calls[0]);
    EXPECT_EQ(std::make_pair(0u, 2u), seen.calls[1]);
    EXPECT_EQ(9u, seen.lun);
    EXPECT_EQ("hi", seen.data);

    /* No handler: one information line, written only at its level. */
    orv_ips_cfg_repository.log_level = 10;
    std::string log =
        orv_test_logged([&] { EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x51, 0, 0xFFFFFFFF, 0, 3, 4))); });
    EXPECT_NE(std::string::npos, log.find("async event (scsi_event=3,protocol_event=4), no handler called")) << log;
    EXPECT_EQ(2u, seen.calls.size());
    EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
}

/* ---- the ping engine, against a device that logs in or refuses ---------------------- */

class IpsPingEngine : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        listener = listen_loopback(&la);
        memset(&addr, 0, sizeof(addr));
        addr.type = ORV_NET_ADDR_TYPE_IPV4;
        addr.u.ipv4.addr = la.sin_addr.s_addr;
        orv_net_addr_set_port_net_order(&addr, la.sin_port);
    }
    void TearDown() override
    {
        if (peer >= 0)
            close(peer);
        close(listener);
        ips::TearDown();
    }
    bytes_t peer_recv(size_t n)
    {
        bytes_t b(n);
        size_t off = 0;
        while (off < n) {
            ssize_t k = recv(peer, b.data() + off, n - off, 0);
            if (k <= 0)
                break;
            off += (size_t)k;
        }
        b.resize(off);
        return b;
    }
    /* The device's LOGIN RSP to the request req with status byte. */
    bytes_t login_rsp(const bytes_t &req, orv_uint8_t status)
    {
        return wire().be(0x4380, 2).be(0x0100, 2).zero(8).be(be16(req, 12), 2).be(0x4321, 2).be(be32(req, 16), 4)
            .zero(4).be(7, 4).be(3, 4).be(10, 4).be(status, 1).zero(11).b;
    }
    bool session_gone(orv_ips_session_id_t sid)
    {
        return eventually([&] {
            orv_ips_idref_t r = session_ref(sid);
            if (orv_ips_idref_ref(&orv_ips_ctx.nexus.session_table, &r) != ORV_OK)
                return true;
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
            return false;
        });
    }

    int listener = -1, peer = -1;
    struct sockaddr_in la;
    orv_net_addr_t addr;
};

TEST_F(IpsPingEngine, LoginPingAndLogoutReportTheResult)
{
    calls done;
    orv_ips_callback_t cb = done.cb();
    ASSERT_EQ(7509, orv_ips_ping_netaddr(&addr, &cb));
    peer = accept(listener, nullptr, nullptr);
    bytes_t req = peer_recv(ORV_IPS_HEADER_SIZE);
    ASSERT_EQ(0x03, req[0] & 0x3F);
    peer_recv(be32(req, 4)); /* the keys */
    orv_ips_session_id_t sid = be16(req, 12);
    ASSERT_EQ(ORV_OK, rx_pdu(sid, login_rsp(req, 0)));
    bytes_t ping = peer_recv(ORV_IPS_HEADER_SIZE);
    ASSERT_EQ(0x06, ping[0] & 0x3F);
    EXPECT_EQ(0xC0, ping[1]);
    ASSERT_EQ(ORV_OK, rx_pdu(sid, rsp_header(0x46, 0, be32(ping, 16))));
    bytes_t out = peer_recv(ORV_IPS_HEADER_SIZE);
    ASSERT_EQ(0x08, out[0] & 0x3F);
    EXPECT_EQ(0, done.count());
    ASSERT_EQ(ORV_OK, rx_pdu(sid, rsp_header(0x48, 0, be32(out, 16))));
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_TRUE(session_gone(sid));
}

TEST_F(IpsPingEngine, ARefusedLoginIsAFailureWithoutPingOrLogout)
{
    calls done;
    orv_ips_callback_t cb = done.cb();
    ASSERT_EQ(7509, orv_ips_ping_netaddr(&addr, &cb));
    peer = accept(listener, nullptr, nullptr);
    bytes_t req = peer_recv(ORV_IPS_HEADER_SIZE);
    peer_recv(be32(req, 4));
    orv_ips_session_id_t sid = be16(req, 12);
    ASSERT_EQ(ORV_OK, rx_pdu(sid, login_rsp(req, 1)));
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(7500, done.rc);
    /* No ping and no logout: the refused session is simply taken down. */
    EXPECT_TRUE(peer_recv(1).empty());
    EXPECT_TRUE(session_gone(sid));
    EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));

    /* A synchronous run against nobody returns the connect's failure. */
    close(listener);
    listener = listen_loopback(&la);
    close(listener);
    orv_net_addr_set_port_net_order(&addr, la.sin_port);
    listener = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ORV_E_SOCK_CONN_REFUSED, orv_ips_ping_netaddr(&addr, nullptr));
}

}  // namespace
