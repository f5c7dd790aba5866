/* Login, text and logout against a scripted peer on loopback: the LOGIN
 * CMD's bytes (the caller's keys with the first value of a repeated key),
 * the answer's keys capping the session's limits, a text answer with a
 * list refused with 7503, the logout's CID bytes, a second logout riding
 * on the first, a refused connect removing its session, a removal ending
 * a login whose connect is pending with 9121, port 0 meaning
 * the rendezvous port, synchronous login and logout, a session abort
 * ending a queued command once with its code, and a login failing at any
 * allocation undoing everything it did.
 *
 * Answers go through the transport's own receive path: the peer writes
 * them, the socket's read callback reads, dispatches and completes. */
#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_wire_data.h"
#include "net/orv_net_addr.h"
#include "tests/ips/orv_ips_test_peer.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_ips_login_test {

using namespace orv_ips_test;

constexpr orv_status_t NONE = 0xFFFF;

orv_ips_id_table_t *sessions()
{
    return &orv_ips_ctx.nexus.session_table;
}

std::string items(std::initializer_list<std::string> l)
{
    std::string t;
    for (const auto &i : l) {
        t += i;
        t.push_back('\0');
    }
    return t;
}

/* A completion the test waits for: how often it ran and with what. */
struct done_t {
    std::mutex m;
    std::condition_variable cv;
    int runs = 0;
    orv_status_t rc = NONE;
    orv_ips_callback_t cb;

    done_t() { orv_ips_callback_set(&cb, fire, this, nullptr); }
    static void fire(orv_ips_cmd_desc_t *cd, void *arg1, void *)
    {
        done_t *d = (done_t *)arg1;
        std::lock_guard g(d->m);
        d->runs++;
        d->rc = cd != nullptr ? cd->cmd_rc : ORV_OK;
        d->cv.notify_all();
    }
    bool wait(int n = 1)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return runs >= n; });
    }
};

class IpsLogin : public ips {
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
        if (listener >= 0)
            close(listener);
        ips::TearDown();
    }

    orv_ips_txt_param_holder_t parse(const std::string &t)
    {
        orv_ips_txt_param_holder_t h = {0, nullptr};
        EXPECT_EQ(ORV_OK, orv_ips_txt_parse((const orv_uint8_t *)t.data(), (orv_uint32_t)t.size(), ORV_FALSE, &h));
        return h;
    }
    void accept_peer()
    {
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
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
    void peer_send(const bytes_t &b) { ASSERT_EQ((ssize_t)b.size(), send(peer, b.data(), b.size(), MSG_NOSIGNAL)); }

    void fill_listener(int fillers[2]);

    /* A session logged in to the peer, its answer accepted. */
    void log_in(orv_ips_session_id_t *sid)
    {
        orv_status_t login_status = NONE;
        done_t login;
        ASSERT_EQ(7509, orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, &login.cb, nullptr, sid,
                                                  &login_status, nullptr));
        accept_peer();
        bytes_t req = peer_recv(ORV_IPS_HEADER_SIZE);
        peer_send(login_rsp(req, 0, ""));
        ASSERT_TRUE(login.wait());
        ASSERT_EQ(ORV_OK, login_status);
    }
    /* Right after a login: a text command (its bytes checked), answered
     * by the peer with text. The command's own status. */
    orv_status_t text_exchange(orv_ips_session_id_t sid, const std::string &text, done_t *d,
                               orv_ips_txt_param_holder_t *answer)
    {
        orv_ips_txt_param_holder_t ask = parse(items({"UseR2T:yes"}));
        orv_status_t st = orv_ips_cmd_txt(sid, (orv_ips_txt_type_t)2, &ask, nullptr, &d->cb, answer);
        orv_ips_txt_param_holder_destroy(&ask);
        bytes_t th = peer_recv(ORV_IPS_HEADER_SIZE);
        EXPECT_EQ(ORV_IPS_HEADER_SIZE, th.size());
        if (th.size() != ORV_IPS_HEADER_SIZE)
            return ORV_E_INVAL;
        EXPECT_EQ(0x04, th[0]);
        EXPECT_EQ(0x82, th[1]);
        EXPECT_EQ(3u, orv_ips_get32(&th[24]));
        EXPECT_EQ(7u, orv_ips_get32(&th[28]));
        peer_recv(orv_ips_get32(&th[4]));
        bytes_t tr = wire().be(0x4480, 2).zero(2).be(text.size(), 4).zero(8).be(orv_ips_get32(&th[16]), 4).zero(4)
                         .be(7, 4).be(4, 4).be(10, 4).zero(12).b;
        tr.insert(tr.end(), text.begin(), text.end());
        peer_send(tr);
        return st == 7509 ? ORV_OK : st;
    }
    /* A LOGIN RSP for the request header req, with status byte and text. */
    bytes_t login_rsp(const bytes_t &req, orv_uint8_t status, const std::string &text, orv_uint16_t tsid = 0x4321)
    {
        bytes_t b = wire().be(0x4380, 2).be(0x0100, 2).be(text.size(), 4).zero(4).be(orv_ips_get16(&req[12]), 2)
                        .be(tsid, 2).be(orv_ips_get32(&req[16]), 4).zero(4).be(7, 4).be(3, 4).be(10, 4)
                        .be(status, 1).zero(11).b;
        b.insert(b.end(), text.begin(), text.end());
        return b;
    }
    bool session_gone(orv_ips_session_id_t sid)
    {
        orv_ips_nexus_counter_wait(&orv_ips_ctx.nexus.session_counter);
        orv_ips_idref_t r = session_ref(sid);
        return orv_ips_idref_ref(sessions(), &r) != ORV_OK;
    }
    orv_ips_session_ctx_t *session(orv_ips_session_id_t sid, orv_ips_idref_t *r)
    {
        *r = session_ref(sid);
        EXPECT_EQ(ORV_OK, orv_ips_idref_ref(sessions(), r));
        return (orv_ips_session_ctx_t *)r->ptr;
    }

    int listener = -1, peer = -1;
    struct sockaddr_in la;
    orv_net_addr_t addr;
};

TEST_F(IpsLogin, LoginTextAndLogoutAgainstAScriptedPeer)
{
    /* A repeated key goes out with its first value only. */
    orv_ips_txt_param_holder_t mine =
        parse(items({"MaxConnections:1", "ImmediateDataLength:262144", "MaxConnections:2"}));
    const std::string sent = items({"MaxConnections:1", "ImmediateDataLength:262144"});
    orv_ips_session_id_t sid = 0;
    orv_status_t login_status = NONE;
    orv_ips_txt_param_holder_t keys = {0, nullptr};
    orv_ips_tag_t tag = 0;
    done_t login;
    ASSERT_EQ(7509, orv_ips_cmd_login_netaddr(&addr, nullptr, &mine, nullptr, &login.cb, &tag, &sid, &login_status,
                                              &keys));
    orv_ips_txt_param_holder_destroy(&mine);
    ASSERT_NE(0u, sid);
    accept_peer();
    bytes_t req = peer_recv(ORV_IPS_HEADER_SIZE);
    bytes_t want = wire().be(0x0380, 2).be(0x0001, 2).be(sent.size(), 4).zero(4).be(sid, 2).zero(2).be(tag, 4)
                       .zero(4).be(1, 4).zero(20).b;
    EXPECT_EQ(want, req);
    bytes_t text = peer_recv(sent.size());
    EXPECT_EQ(bytes_t(sent.begin(), sent.end()), text);

    /* The device's ImmediateDataLength:600000 caps both session limits. */
    peer_send(login_rsp(req, 0, items({"ImmediateDataLength:600000"})));
    ASSERT_TRUE(login.wait());
    EXPECT_EQ(1, login.runs);
    EXPECT_EQ(ORV_OK, login.rc);
    EXPECT_EQ(ORV_OK, login_status);
    ASSERT_EQ(1u, keys.num_param);
    EXPECT_EQ(ORV_OK, orv_ips_txt_invoke(&keys, ORV_IPS_TXT_DIRECTION_IN, sid));
    orv_ips_txt_param_holder_destroy(&keys);
    orv_ips_idref_t sref;
    orv_ips_session_ctx_t *s = session(sid, &sref);
    EXPECT_EQ(ORV_IPS_SESSION_LOGIN, s->state);
    EXPECT_EQ(0x4321, s->tsid);
    EXPECT_EQ(532480u, s->active_ctx->imm_data_large);
    EXPECT_EQ(81920u, s->active_ctx->imm_data_normal);
    orv_ips_idref_unref(sessions(), &sref);

    /* A text command is numbered from the answer's expected number. */
    orv_ips_txt_param_holder_t answer = {0, nullptr};
    done_t txt;
    EXPECT_EQ(ORV_OK, text_exchange(sid, items({"UseR2T:Yes"}), &txt, &answer));
    ASSERT_TRUE(txt.wait());
    EXPECT_EQ(ORV_OK, txt.rc);
    EXPECT_EQ(1u, answer.num_param);
    orv_ips_txt_param_holder_destroy(&answer);

    /* Logout: CID 00 01; a second logout rides on the first and both
     * callbacks run when the connection goes. */
    done_t out, second;
    orv_ips_tag_t out_tag = 99;
    ASSERT_EQ(7509, orv_ips_cmd_logout(sid, nullptr, &out.cb, &out_tag));
    EXPECT_EQ(0u, out_tag);
    ASSERT_EQ(7509, orv_ips_cmd_logout(sid, nullptr, &second.cb, nullptr));
    bytes_t lo = peer_recv(ORV_IPS_HEADER_SIZE);
    EXPECT_EQ(0x08, lo[0]);
    EXPECT_EQ(0x00, lo[8]);
    EXPECT_EQ(0x01, lo[9]);
    EXPECT_EQ(4u, orv_ips_get32(&lo[24]));
    EXPECT_EQ(8u, orv_ips_get32(&lo[28]));
    peer_send(wire().be(0x4880, 2).zero(14).be(orv_ips_get32(&lo[16]), 4).zero(4).be(8, 4).zero(8).be(0, 1).zero(11).b);
    ASSERT_TRUE(out.wait());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(ORV_OK, out.rc);
    EXPECT_EQ(1, out.runs);
    EXPECT_EQ(1, second.runs);
    EXPECT_TRUE(session_gone(sid));
    EXPECT_EQ(7542, orv_ips_cmd_logout(sid, nullptr, nullptr, nullptr));
    EXPECT_TRUE(peer_recv(1).empty()); /* the transport closed its end */
}

TEST_F(IpsLogin, ATextAnswerThatCannotBeReadAbortsTheSession)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_NO_FATAL_FAILURE(log_in(&sid));

    /* A list where one value belongs: the command ends with 7503 and the
     * session goes (nothing more on the stream can be trusted). */
    orv_ips_txt_param_holder_t answer = {0, nullptr};
    done_t txt;
    std::string log = orv_test_logged([&] {
        EXPECT_EQ(ORV_OK, text_exchange(sid, items({"MaxConnections:(1,2)"}), &txt, &answer));
        ASSERT_TRUE(txt.wait());
        EXPECT_TRUE(session_gone(sid));
    });
    EXPECT_EQ(7503, txt.rc);
    EXPECT_EQ(1, txt.runs);
    EXPECT_EQ(0u, answer.num_param);
    EXPECT_NE(std::string::npos, log.find("worker initiator read callback")) << log;
    EXPECT_TRUE(peer_recv(1).empty()); /* the transport closed its end */
}

TEST_F(IpsLogin, ARefusedConnectEndsTheLoginAndItsSession)
{
    close(listener); /* nothing listens on the port any more */
    listener = -1;
    orv_ips_session_id_t sid = 0;
    orv_status_t login_status = NONE;
    done_t login;
    orv_status_t rc = orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, &login.cb, nullptr, &sid,
                                                &login_status, nullptr);
    ASSERT_NE(0u, sid);
    if (rc == 7509) {
        /* Refused through the connect callback: the status is the
         * login's, the command ends well. */
        ASSERT_TRUE(login.wait());
        EXPECT_EQ(ORV_OK, login.rc);
        EXPECT_EQ(ORV_E_SOCK_CONN_REFUSED, login_status);
    } else {
        /* Refused at once: returned, the login status untouched. */
        EXPECT_EQ(ORV_E_SOCK_CONN_REFUSED, rc);
        EXPECT_EQ(NONE, login_status);
        EXPECT_EQ(0, login.runs);
    }
    EXPECT_TRUE(session_gone(sid));
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

TEST_F(IpsLogin, SynchronousLoginToPortZeroAndSynchronousLogout)
{
    /* A missing sid or login status creates nothing. */
    orv_status_t ls;
    orv_ips_session_id_t sid = 0;
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     &ls, nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, nullptr, nullptr, &sid,
                                                     nullptr, nullptr));
    EXPECT_EQ(0u, orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter));

    /* Port 0 is the rendezvous port; a rejected login still returns 0. */
    orv_ips_cfg_repository.nexus_tcp_rendezvous_port = ntohs(la.sin_port);
    orv_net_addr_set_port_host_order(&addr, 0);
    orv_status_t login_status = NONE, rc = NONE;
    std::thread t([&] {
        rc = orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, nullptr, nullptr, &sid, &login_status,
                                       nullptr);
    });
    accept_peer();
    bytes_t req = peer_recv(ORV_IPS_HEADER_SIZE);
    ASSERT_EQ(0x03, req[0]);
    EXPECT_EQ(0u, orv_ips_get32(&req[4])); /* no keys, no data */
    orv_ips_session_id_t seen = orv_ips_get16(&req[12]);
    peer_send(login_rsp(req, 1, ""));
    t.join();
    EXPECT_EQ(ORV_OK, rc);
    EXPECT_EQ(seen, sid);
    EXPECT_EQ(7500, login_status);

    /* A synchronous logout returns once its answer has ended it. */
    std::thread u([&] { rc = orv_ips_cmd_logout(sid, nullptr, nullptr, nullptr); });
    bytes_t lo = peer_recv(ORV_IPS_HEADER_SIZE);
    ASSERT_EQ(0x08, lo[0]);
    peer_send(wire().be(0x4880, 2).zero(14).be(orv_ips_get32(&lo[16]), 4).zero(4).be(7, 4).zero(8).be(0, 1).zero(11).b);
    u.join();
    EXPECT_EQ(ORV_OK, rc);
    EXPECT_TRUE(session_gone(sid));
}

TEST_F(IpsLogin, SessionAbortEndsAQueuedCommandOnceWithItsCode)
{
    orv_ips_session_id_t sid = 0;
    ASSERT_NO_FATAL_FAILURE(log_in(&sid));

    /* The window is shut: the text command stays queued, unwritten. */
    orv_ips_idref_t sref;
    orv_ips_session_ctx_t *s = session(sid, &sref);
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(sessions(), &sref));
    s->flow.initiator.max_cmd_rn = s->flow.initiator.cmd_rn - 1;
    orv_ips_idref_unlock(sessions(), &sref);
    orv_ips_txt_param_holder_t ask = parse(items({"UseR2T:yes"}));
    orv_ips_txt_param_holder_t answer = {0, nullptr};
    done_t txt;
    ASSERT_EQ(7509, orv_ips_cmd_txt(sid, (orv_ips_txt_type_t)1, &ask, nullptr, &txt.cb, &answer));
    orv_ips_txt_param_holder_destroy(&ask);
    EXPECT_EQ(1u, ((orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl)->pending);

    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&sref, 7545, ORV_FALSE));
    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&sref, 7546, ORV_FALSE));
    ASSERT_TRUE(txt.wait());
    EXPECT_EQ(7545, txt.rc);
    EXPECT_EQ(1, txt.runs);
    orv_ips_idref_unref(sessions(), &sref);
    EXPECT_TRUE(session_gone(sid));
    EXPECT_TRUE(peer_recv(1).empty()); /* nothing was written after the login */
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

/* A listener that never accepts and whose queue is full: the next
 * connect to addr stays in progress. */
void IpsLogin::fill_listener(int fillers[2])
{
    close(listener);
    struct sockaddr_in a;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(0, bind(listener, (struct sockaddr *)&a, sizeof(a)));
    ASSERT_EQ(0, listen(listener, 0));
    ASSERT_EQ(0, getsockname(listener, (struct sockaddr *)&a, &alen));
    for (int i = 0; i < 2; i++) {
        fillers[i] = socket(AF_INET, SOCK_STREAM, 0);
        fcntl(fillers[i], F_SETFL, O_NONBLOCK);
        (void)connect(fillers[i], (struct sockaddr *)&a, sizeof(a));
    }
    orv_net_addr_set_port_net_order(&addr, a.sin_port);
}

/* A login whose connect is pending ends once, told to its caller,
 * whatever ends it: the connection's removal (its connection step,
 * completed with 9121 from inside the removal, takes the session out of
 * the table first), or the command's abort and then the session's, as
 * its timeout does (the step then ends after the command). */
TEST_F(IpsLogin, ALoginWhoseConnectIsPendingEndsOnceWhateverEndsIt)
{
    const struct {
        const char *what;
        bool abort_command;
        orv_status_t status; /* the login status (0: any failure) */
    } cases[] = {
        {"the connection removed", false, ORV_E_SOCK_TIMEOUT},
        {"the command aborted, then the session", true, 0},
    };
    bool skipped = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int fillers[2];
        ASSERT_NO_FATAL_FAILURE(fill_listener(fillers));
        orv_ips_session_id_t sid = 0;
        orv_status_t login_status = NONE;
        done_t login;
        ASSERT_EQ(7509, orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, &login.cb, nullptr, &sid,
                                                  &login_status, nullptr));
        orv_ips_idref_t sref = session_ref(sid);
        orv_ips_session_ctx_t *s = session(sid, &sref);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(sessions(), &sref));
        bool pending = s->connection.connection_pending_op != nullptr;
        orv_ips_idref_unlock(sessions(), &sref);
        if (pending) {
            if (c.abort_command) {
                EXPECT_EQ(ORV_OK, orv_ips_cmd_abort_all_cmds_on_session(&sref, ORV_IPS_E_CMD_TIMED_OUT));
                (void)orv_ips_nexus_session_abort(&sref, ORV_IPS_E_CMD_TIMED_OUT, ORV_FALSE);
            } else {
                EXPECT_EQ(7542, orv_ips_nexus_connection_remove(&sref, ORV_FALSE));
            }
            ASSERT_TRUE(login.wait()) << "the caller was never told";
            EXPECT_EQ(1, login.runs);
            EXPECT_EQ(ORV_OK, login.rc);
            if (c.status != 0)
                EXPECT_EQ(c.status, login_status);
            else
                EXPECT_TRUE(login_status != ORV_OK && login_status != NONE) << login_status;
        }
        orv_ips_idref_unref(sessions(), &sref);
        for (int f : fillers)
            close(f);
        if (!pending) {
            skipped = true;
            continue;
        }
        EXPECT_TRUE(session_gone(sid));
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    }
    if (skipped)
        GTEST_SKIP() << "the system completed a connect at once";
}

TEST_F(IpsLogin, ALoginFailingAtAnyAllocationUnwindsCompletely)
{
    /* Measured around a whole start and stop of the transport: records put
     * back on other threads may wait in those threads' freelist caches
     * until the freelists go. */
    orv_ips_shutdown();
    const orv_int64_t before = orv_test_mem_stats().mem_allocated;
    /* In place before the transport's threads start, gone after they
     * stop: the allocator's entry is read by them without a lock. */
    std::optional<orv_test_mem_fail_at> fail(std::in_place, 0);
    ASSERT_EQ(ORV_OK, orv_ips_init());
    ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
    unsigned failed = 0;
    for (unsigned n = 1;; n++) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        orv_ips_session_id_t sid = 0;
        orv_status_t login_status = NONE, rc;
        unsigned calls;
        done_t login;
        fail->arm(n);
        orv_test_logged([&] {
            rc = orv_ips_cmd_login_netaddr(&addr, nullptr, nullptr, nullptr, &login.cb, nullptr, &sid,
                                           &login_status, nullptr);
        });
        calls = fail->calls();
        fail->arm(0);
        if (rc == 7509) {
            /* The connection step runs on: it fails (the callback tells),
             * or the login goes out and the session is aborted. */
            accept_peer();
            if (peer_recv(ORV_IPS_HEADER_SIZE).size() == ORV_IPS_HEADER_SIZE) {
                orv_ips_idref_t sref = session_ref(sid);
                EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&sref, 7545, ORV_FALSE));
                ASSERT_TRUE(login.wait());
                EXPECT_EQ(7545, login.rc);
            } else {
                ASSERT_TRUE(login.wait());
                EXPECT_NE(ORV_OK, login_status);
                failed++;
            }
            close(peer);
            peer = -1;
        } else {
            EXPECT_EQ(ORV_E_NOMEM, rc);
            EXPECT_EQ(0, login.runs);
            failed++;
        }
        if (sid != 0) {
            EXPECT_TRUE(session_gone(sid));
        }
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        if (calls < n)
            break; /* nothing failed: every allocation was passed */
    }
    EXPECT_GT(failed, 3u);
    orv_ips_shutdown();
    fail.reset();
    EXPECT_EQ(before, orv_test_mem_stats().mem_allocated);
    ASSERT_EQ(ORV_OK, orv_ips_init()); /* for TearDown */
}

TEST_F(IpsLogin, ALocalAddressInUseFailsTheConnectionQuietly)
{
    /* The listener holds the address: binding to it fails with 9111,
     * which neither the connection nor the login logs. */
    orv_net_addr_t local = addr;
    orv_ips_session_id_t sid = 0;
    orv_status_t login_status = NONE, rc = NONE;
    std::string log = orv_test_logged([&] {
        rc = orv_ips_cmd_login_netaddr(&addr, &local, nullptr, nullptr, nullptr, nullptr, &sid, &login_status,
                                       nullptr);
    });
    EXPECT_EQ(ORV_E_SOCK_ADDR_IN_USE, rc);
    EXPECT_EQ(NONE, login_status);
    EXPECT_EQ(std::string::npos, log.find("nexus connection create")) << log;
    EXPECT_EQ(std::string::npos, log.find("cmd login")) << log;
    EXPECT_TRUE(session_gone(sid));
}

} // namespace orv_ips_login_test
