/* Command timeouts on an injected clock (no test waits real time): a
 * command stuck behind a shut window is re-armed one delay after the
 * other and ends with 7544 at the first expiry at or after 600 seconds; a
 * written command is queried on the device at each expiry and kept while
 * the device has it, ended with 7544 when it answers "not found"; a SCSI
 * command ends with 7552 at its caller's deadline, before the first
 * delay is over, without asking the device; a login
 * nobody answers ends with 7552 and takes its session down; the pending
 * list names every command. */
#include <string.h>

#include <string>

#include "ips/orv_ips_cmd_abort.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_cmd_timeout.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_nop.h"
#include "ips/orv_ips_txt.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/ips/orv_ips_test_rx.h"
#include "tests/support/orv_test_env.h"

namespace {

using namespace orv_ips_test;

/* Aborts the session's command of tag with status code: the abort's own answer. */
orv_status_t abort_command(orv_ips_idref_t *sidref, orv_ips_session_id_t sid, orv_ips_tag_t tag, orv_status_t code)
{
    orv_ips_idref_t cmd;
    orv_ips_idref_init(&cmd, ORV_IPS_IDREF_TYPE_CMD, sid, tag, nullptr);
    orv_status_t rc = orv_ips_idref_ref(orv_ips_cmd_table(), &cmd);
    if (rc != ORV_OK)
        return rc;
    rc = orv_ips_cmd_abort(sidref, &cmd, code);
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), nullptr, &cmd, ORV_FILE_LINE);
    return rc;
}

/* The clock is injected before the transport starts. */
class IpsCmdTimeout : public ips {
protected:
    IpsCmdTimeout() : clock(wall_secs()) {}
    void SetUp() override
    {
        ips::SetUp();
        start = orv_fake_clock::now().ts_sec;
    }
    orv_fake_clock clock;
    orv_uint32_t start = 0;
};

class IpsCmdTimeoutConn : public IpsCmdTimeout {
protected:
    void SetUp() override
    {
        IpsCmdTimeout::SetUp();
        c.setup();
    }
    void TearDown() override
    {
        c.teardown();
        IpsCmdTimeout::TearDown();
    }
    orv_ips_tag_t ping(calls *k)
    {
        orv_ips_callback_t cb = k->cb();
        orv_ips_tag_t tag = 0;
        EXPECT_EQ(7509, orv_ips_cmd_ping(c.sid, nullptr, ORV_TRUE, nullptr, &cb, nullptr, nullptr, &tag));
        return tag;
    }
    conn_session c;
};

TEST_F(IpsCmdTimeoutConn, AnUnsentCommandEndsAtTheFirstExpiryAtOrAfter600Seconds)
{
    struct {
        orv_uint32_t delay, expiries;
    } cases[] = {{75, 8}, {250, 3}};
    c.s->flow.initiator.max_cmd_rn = c.s->flow.initiator.cmd_rn - 1; /* nothing leaves */
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << k.delay);
        orv_ips_cmd_timeout_timespec = {(orv_timespec_sec_t)k.delay, 0};
        start = orv_fake_clock::now().ts_sec;
        calls done;
        orv_ips_tag_t tag = ping(&done);
        EXPECT_EQ(start + k.delay, expiry_of(c.sid, tag));
        for (orv_uint32_t n = 1; n < k.expiries; n++) {
            advance_past(k.delay);
            /* Re-armed one delay later, still waiting. */
            ASSERT_TRUE(eventually([&] { return expiry_of(c.sid, tag) == start + (n + 1) * k.delay; }));
            EXPECT_EQ(0, done.count());
        }
        std::string log = orv_test_logged([&] {
            advance_past(k.delay);
            ASSERT_TRUE(done.wait(1));
        });
        EXPECT_EQ(7544, done.rc);
        EXPECT_NE(std::string::npos, log.find("IPS command timeout now=")) << log;
        EXPECT_TRUE(c.peer_has_nothing());
        EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
    }
}

/* Sums past the clock's last second are held there: wrapped, a "never"
 * delay fired at once and re-armed into the past without end, and a
 * "never" limit for unsent commands ended one at its first expiry. */
TEST_F(IpsCmdTimeoutConn, TimesPastTheClocksEndAreHeldAtItsLastInstant)
{
    const orv_timespec_t never = {(orv_timespec_sec_t)ORV_TIMESPEC_LAST_SEC, 0};
    struct {
        orv_timespec_t delay, limit;
        orv_uint32_t first_expiry, second_expiry;
    } cases[] = {{never, {600, 0}, ORV_TIMESPEC_LAST_SEC, ORV_TIMESPEC_LAST_SEC}, {{75, 0}, never, 75, 150}};
    c.s->flow.initiator.max_cmd_rn = c.s->flow.initiator.cmd_rn - 1; /* nothing leaves */
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << k.delay.ts_sec << " limit " << k.limit.ts_sec);
        orv_ips_cmd_timeout_timespec = k.delay;
        orv_ips_cmd_initial_timeout = k.limit;
        start = orv_fake_clock::now().ts_sec;
        const auto at = [&](orv_uint32_t e) { return e == ORV_TIMESPEC_LAST_SEC ? e : start + e; };
        calls done;
        orv_ips_tag_t tag = ping(&done);
        EXPECT_EQ(at(k.first_expiry), expiry_of(c.sid, tag));
        if (k.first_expiry != ORV_TIMESPEC_LAST_SEC)
            advance_past(k.first_expiry);
        EXPECT_TRUE(eventually([&] { return expiry_of(c.sid, tag) == at(k.second_expiry); }))
            << expiry_of(c.sid, tag);
        EXPECT_EQ(0, done.count());
        EXPECT_EQ(ORV_OK, abort_command(&c.sidref, c.sid, tag, 7545));
        ASSERT_TRUE(done.wait(1));
        EXPECT_EQ(7545, done.rc);
    }
}

TEST_F(IpsCmdTimeoutConn, AWrittenCommandLivesWhileTheDeviceHasItAndEndsWhenItIsNotFound)
{
    calls done;
    orv_ips_tag_t tag = ping(&done);
    ASSERT_EQ(ORV_IPS_HEADER_SIZE, c.peer_read(ORV_IPS_HEADER_SIZE).size());
    for (orv_uint8_t response : {ORV_IPS_TASK_RSP_FUNCTION_COMPLETE, ORV_IPS_TASK_RSP_TASK_NOT_FOUND}) {
        SCOPED_TRACE(testing::Message() << "response " << (int)response);
        orv_uint32_t expiry = expiry_of(c.sid, tag);
        advance_past(75);
        /* The expiry asks the device about the command. */
        bytes_t q = c.peer_read(ORV_IPS_HEADER_SIZE);
        ASSERT_EQ(ORV_IPS_HEADER_SIZE, q.size());
        EXPECT_EQ(0x02, q[0] & 0x3F);
        EXPECT_EQ(ORV_IPS_TASK_FUNCTION_QUERY_TASK, q[1] & 0x7Fu);
        EXPECT_EQ(tag, be32(q, 20));
        std::string log = orv_test_logged(
            [&] { EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x42, 0, be32(q, 16), tag, response))); });
        if (response == ORV_IPS_TASK_RSP_FUNCTION_COMPLETE) {
            ASSERT_TRUE(eventually([&] { return expiry_of(c.sid, tag) == expiry + 75; }));
            EXPECT_EQ(0, done.count());
            EXPECT_NE(0, c.s->last_successful_timeout_task_query.ts_sec);
        } else {
            ASSERT_TRUE(done.wait(1));
            EXPECT_EQ(7544, done.rc);
            EXPECT_NE(std::string::npos,
                      log.find("Task Mgmt Query Response: 'Task not found' for id=(" + std::to_string(c.sid) + ":" +
                               std::to_string(tag) + ")"))
                << log;
        }
    }
    EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
}

TEST_F(IpsCmdTimeoutConn, ACallersDeadlineEndsTheCommandWith7552)
{
    orv_ips_cmd_desc_t cd;
    ASSERT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
    orv_uint8_t cdb[16] = {0x7F};
    orv_ips_buffer_t cb = {cdb, sizeof(cdb)};
    calls done;
    orv_ips_callback_t ucb = done.cb();
    orv_timespec_t deadline = {(orv_timespec_sec_t)(start + 10), 0};
    orv_ips_tag_t tag = 0;
    ASSERT_EQ(7509, orv_ips_cmd_scsi_ext(c.sid, 0, &cb, 0, 0, 0, nullptr, nullptr, &ucb, nullptr, nullptr, nullptr,
                                         nullptr, &cd, nullptr, &tag, nullptr, &deadline));
    ASSERT_EQ(ORV_IPS_HEADER_SIZE, c.peer_read(ORV_IPS_HEADER_SIZE).size());
    EXPECT_EQ(start + 10, expiry_of(c.sid, tag));
    orv_test_logged([&] {
        advance_past(10);
        ASSERT_TRUE(done.wait(1));
    });
    EXPECT_EQ(7552, done.rc);
    EXPECT_TRUE(c.peer_has_nothing()); /* no query: a deadline has no second chance */
    EXPECT_TRUE(eventually([] { return orv_ips_cmd_get_pending() == 0; }));
    orv_ips_cmd_desc_destroy(&cd);
}

TEST_F(IpsCmdTimeoutConn, TheFiringTimerOfACommandAnsweredMeanwhileDoesNothing)
{
    calls done;
    orv_ips_tag_t tag = ping(&done);
    ASSERT_EQ(ORV_IPS_HEADER_SIZE, c.peer_read(ORV_IPS_HEADER_SIZE).size());
    EXPECT_EQ(ORV_OK, rx_pdu(c.sid, rsp_header(0x46, 0, tag)));
    ASSERT_TRUE(done.wait(1));
    advance_past(75);
    advance_past(75);
    EXPECT_EQ(1, done.count());
    EXPECT_EQ(ORV_OK, done.rc);
    EXPECT_TRUE(c.peer_has_nothing()); /* no query went out */
}

TEST_F(IpsCmdTimeoutConn, ThePendingListNamesEveryCommand)
{
    c.s->flow.initiator.max_cmd_rn = c.s->flow.initiator.cmd_rn - 1;
    calls done;
    orv_ips_tag_t tag = ping(&done);
    testing::internal::CaptureStdout();
    orv_ips_cmd_print_pending();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("orvfs: iscsi commands pending now=")) << out;
    EXPECT_NE(std::string::npos, out.find("Found 1 commands")) << out;
    EXPECT_NE(std::string::npos,
              out.find("#0 command (" + std::to_string(c.sid) + ":" + std::to_string(tag) + ")"))
        << out;
    EXPECT_NE(std::string::npos, out.find("opcode PING CMD")) << out;
    EXPECT_EQ(ORV_OK, abort_command(&c.sidref, c.sid, tag, 7545));
    ASSERT_TRUE(done.wait(1));
}

TEST_F(IpsCmdTimeout, AnUnansweredLoginEndsWith7552AndTakesItsSessionDown)
{
    ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
    struct sockaddr_in la;
    int listener = listen_loopback(&la);
    orv_net_addr_t addr;
    memset(&addr, 0, sizeof(addr));
    addr.type = ORV_NET_ADDR_TYPE_IPV4;
    addr.u.ipv4.addr = la.sin_addr.s_addr;
    orv_net_addr_set_port_net_order(&addr, la.sin_port);
    orv_ips_session_id_t sid = 0;
    orv_status_t login_status = 0xFFFF;
    calls done;
    orv_ips_callback_t cb = done.cb();
    ASSERT_EQ(7509, orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, &cb, nullptr, &sid, &login_status,
                                              nullptr));
    int peer = accept(listener, nullptr, nullptr);
    orv_uint8_t req[ORV_IPS_HEADER_SIZE];
    ASSERT_EQ((ssize_t)sizeof(req), recv(peer, req, sizeof(req), MSG_WAITALL));
    EXPECT_EQ(0, done.count());
    std::string log = orv_test_logged([&] {
        advance_past(75);
        ASSERT_TRUE(done.wait(1));
    });
    EXPECT_EQ(7552, done.rc);
    EXPECT_NE(std::string::npos, log.find("aborting session after timed out cmd")) << log;
    EXPECT_TRUE(eventually([&] {
        orv_ips_idref_t r = session_ref(sid);
        if (orv_ips_idref_ref(&orv_ips_ctx.nexus.session_table, &r) != ORV_OK)
            return true;
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
        return false;
    }));
    orv_uint8_t b;
    EXPECT_GE(0, recv(peer, &b, 1, MSG_WAITALL)); /* the transport closed its end */
    close(peer);
    close(listener);
}

}  // namespace
