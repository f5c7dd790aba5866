/* The target side in this process against a scripted initiator on
 * loopback: listening (a port the system picks; configured addresses
 * with port 0 get none), accepted sessions under their TSIDs, the
 * skeleton's dispatch (handler results, NOPs, the invalid-opcode rule),
 * and the target's write callback, which aborts the session of a failed
 * write and gives the socket back exactly once. */
#include <arpa/inet.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_skel.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/ips/orv_ips_test_rx.h"
#include "tests/support/orv_test_log.h"

namespace {

using namespace orv_ips_test;

std::atomic<orv_status_t> g_scsi_rc{ORV_OK};
std::atomic<int> g_scsi_calls{0};

orv_status_t scsi_handler(orv_ips_idref_t *, orv_ips_tag_t, orv_uint32_t, orv_ips_cmd_attr_t,
                          const orv_ips_buffer_t *, orv_uint64_t, orv_uint32_t, const orv_ips_buffer_t *, orv_uint32_t,
                          orv_ips_buffer_t *, orv_ips_buffer_t *, orv_uint8_t *status)
{
    g_scsi_calls++;
    *status = 0x08; /* BUSY: the response shows the handler's hand */
    return g_scsi_rc;
}

class IpsTarget : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        orv_ips_cfg_target_port_update(&orv_ips_cfg_repository, 0);
        ASSERT_EQ(ORV_OK, orv_ips_nexus_target_open());
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(ORV_OK, orv_ips_nexus_target_listen(&a, 0, &port));
        ASSERT_NE(0, port);
    }
    void TearDown() override
    {
        if (peer >= 0)
            close(peer);
        orv_ips_nexus_target_close();
        EXPECT_TRUE(eventually([] { return orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter) == 0; }));
        orv_ips_skel_handler_set(ORV_IPS_OP_SCSI_CMD, nullptr);
        ips::TearDown();
    }
    void connect_peer() { ASSERT_EQ(0, try_connect()); }
    /* A new peer socket connecting to port: connect's result. */
    int try_connect()
    {
        peer = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return connect(peer, (struct sockaddr *)&a, sizeof(a));
    }
    void send_bytes(const bytes_t &b) { ASSERT_EQ((ssize_t)b.size(), send(peer, b.data(), b.size(), 0)); }
    bytes_t recv_bytes(size_t n)
    {
        bytes_t b(n);
        size_t got = 0;
        while (got < n) {
            ssize_t k = recv(peer, b.data() + got, n - got, 0);
            if (k <= 0)
                break;
            got += (size_t)k;
        }
        b.resize(got);
        return b;
    }
    /* A request header: opcode, byte 1, data length, task tag, command number. */
    static bytes_t request(orv_uint8_t opcode, orv_uint8_t b1, orv_uint32_t len, orv_uint32_t itt, orv_uint32_t cmd_rn,
                           orv_uint32_t edtl = 0)
    {
        return wire().be(opcode, 1).be(b1, 1).zero(2).be(len, 4).zero(8).be(itt, 4).be(edtl, 4).be(cmd_rn, 4)
            .zero(20).b;
    }
    orv_uint16_t port = 0;
    int peer = -1;
};

TEST_F(IpsTarget, AnAcceptedConnectionIsASessionUnderItsTsidAndANopIsAnswered)
{
    connect_peer();
    send_bytes(request(ORV_IPS_OP_NOP_OUT, 0x80 | ORV_IPS_NOP_FLAG_RESPONSE, 0, 0xFFFFFFFF, 0));
    bytes_t in = recv_bytes(48);
    ASSERT_EQ(48u, in.size());
    EXPECT_EQ(ORV_IPS_OP_NOP_IN, in[0]);
    /* One session in the table, its socket mapped to it. */
    orv_uint32_t count = 0;
    orv_ips_idref_t *list = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&orv_ips_ctx.nexus.session_table, &count, &list));
    ASSERT_EQ(1u, count);
    orv_ips_session_id_t tsid = list[0].id_s;
    orv_ips_idref_list_put(&orv_ips_ctx.nexus.session_table, count, list);
    orv_ips_idref_t r = session_ref(tsid);
    orv_ips_session_ctx_t *s = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_lock_session(&r, &s));
    EXPECT_EQ(ORV_IPS_DEVICE_TARGET, s->device_type);
    EXPECT_EQ(tsid, s->tsid);
    EXPECT_EQ(tsid, s->connection.sock_holder->sid);
    orv_ips_idref_t by_sock;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_to_session(&s->connection.sock_holder->sock, &by_sock));
    EXPECT_EQ(tsid, by_sock.id_s);
    orv_ips_nexus_unlock_session(&r);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
}

/* 0 and 7526 send the response as the handler left it; any other status
 * sends none (the connection goes on: a NOP after it is answered). */
TEST_F(IpsTarget, TheScsiHandlersStatusDecidesWhetherAResponseGoes)
{
    ASSERT_EQ(ORV_OK, orv_ips_skel_handler_set(ORV_IPS_OP_SCSI_CMD, (void *)scsi_handler));
    connect_peer();
    struct {
        orv_status_t handler;
        bool response;
    } cases[] = {{ORV_OK, true}, {ORV_IPS_E_SCSI_CMD_NOT_HANDLED, true}, {ORV_E_INVAL, false}};
    orv_uint32_t rn = 0;
    for (const auto &c : cases) {
        g_scsi_rc = c.handler;
        orv_uint32_t itt = 0x100 + rn;
        send_bytes(request(ORV_IPS_OP_SCSI_CMD, 0x80, 0, itt, rn++));
        send_bytes(request(ORV_IPS_OP_NOP_OUT, 0x80 | ORV_IPS_NOP_FLAG_RESPONSE, 0, 0xFFFFFFFF, rn));
        bytes_t in = recv_bytes(48);
        ASSERT_EQ(48u, in.size());
        if (c.response) {
            EXPECT_EQ(ORV_IPS_OP_SCSI_RSP, in[0]) << c.handler;
            EXPECT_EQ(itt, be32(in, 16));
            EXPECT_EQ(0x08, in[36]);
            in = recv_bytes(48);
        }
        EXPECT_EQ(ORV_IPS_OP_NOP_IN, in[0]) << c.handler;
    }
    EXPECT_EQ(3, g_scsi_calls.exchange(0));
}

TEST_F(IpsTarget, ConfiguredAddressesWithoutAPortGetNoListeningSocket)
{
    /* The fixture's update set port 0 everywhere: a second open adds
     * nothing, and closing leaves the fixture's socket list empty. */
    orv_ips_nexus_target_close();
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_open());
    void *head = nullptr;
    orv_list_dl_head(&orv_ips_ctx.nexus.listening_sockets, &head);
    EXPECT_EQ(nullptr, head);
}

/* The log names the address a listener got, the picked port included. */
TEST_F(IpsTarget, TheListeningLineNamesThePortTheSystemPicked)
{
    orv_test_log_capture cap;
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    orv_uint16_t got = 0;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_listen(&a, 0, &got));
    const std::string line = "listening on 127.0.0.1:" + std::to_string(got);
    bool logged = false;
    for (const auto &e : cap.syslog())
        logged |= e.text.find(line) != std::string::npos;
    EXPECT_TRUE(logged) << line;
}

/* A listening socket that cannot be opened (its port is taken) undoes
 * every one opened before it: none is left, and the first one's port is
 * free again. */
TEST_F(IpsTarget, AFailedOpenClosesEveryListeningSocketItOpened)
{
    orv_ips_nexus_target_close();
    struct sockaddr_in taken, free_port;
    int busy = listen_loopback(&taken);
    int probe = listen_loopback(&free_port);
    close(probe);
    orv_ips_cfg_target_port_update(&orv_ips_cfg_repository, ntohs(free_port.sin_port));
    orv_ips_nexus_port_holder_t *extra =
        (orv_ips_nexus_port_holder_t *)orv_malloc(sizeof(orv_ips_nexus_port_holder_t), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_NE(nullptr, extra);
    extra->port = ntohs(taken.sin_port);
    orv_list_dl_insert_at_tail(&orv_ips_ctx.nexus.port_list, extra);
    EXPECT_NE(ORV_OK, orv_ips_nexus_target_open());
    void *head = nullptr;
    orv_list_dl_head(&orv_ips_ctx.nexus.listening_sockets, &head);
    EXPECT_EQ(nullptr, head);
    int again = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(0, bind(again, (struct sockaddr *)&free_port, sizeof(free_port)));
    close(again);
    close(busy);
    /* The fixture's close finds an empty list. */
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_open());
}

/* The target sessions in the table, by TSID. */
std::vector<orv_ips_session_id_t> target_sessions()
{
    orv_uint32_t count = 0;
    orv_ips_idref_t *list = nullptr;
    std::vector<orv_ips_session_id_t> out;
    EXPECT_EQ(ORV_OK, orv_ips_idref_list(&orv_ips_ctx.nexus.session_table, &count, &list));
    for (orv_uint32_t i = 0; i < count; i++)
        out.push_back(list[i].id_s);
    orv_ips_idref_list_put(&orv_ips_ctx.nexus.session_table, count, list);
    return out;
}

/* Two targets of one process (devices side by side): each session knows
 * the owner of the listening socket it came in on, and aborting or
 * closing one owner leaves the other's session and the unowned listener
 * alone. */
TEST_F(IpsTarget, OwnedListenersKeepTheirSessionsApart)
{
    int owner_a = 0, owner_b = 0;
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    orv_uint16_t port_a = 0, port_b = 0, unowned = port;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_listen_owned(&a, 0, &owner_a, &port_a));
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_listen_owned(&a, 0, &owner_b, &port_b));

    port = port_a;
    connect_peer();
    int peer_a = peer;
    ASSERT_TRUE(eventually([] { return target_sessions().size() == 1; }));
    const orv_ips_session_id_t sid_a = target_sessions()[0];
    port = port_b;
    connect_peer();
    ASSERT_TRUE(eventually([] { return target_sessions().size() == 2; }));
    std::vector<orv_ips_session_id_t> both = target_sessions();
    const orv_ips_session_id_t sid_b = both[0] == sid_a ? both[1] : both[0];

    void *o = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_owner(sid_a, &o));
    EXPECT_EQ(&owner_a, o);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_target_owner(sid_b, &o));
    EXPECT_EQ(&owner_b, o);
    EXPECT_EQ(ORV_IPS_E_SESSION_NOT_FOUND, orv_ips_nexus_target_owner(0x4321, &o));

    orv_ips_nexus_abort_owned_sessions(&owner_a, ORV_IPS_E_CONNECTION_REJECTED);
    ASSERT_TRUE(eventually([&] { return target_sessions() == std::vector<orv_ips_session_id_t>{sid_b}; }));
    char c;
    EXPECT_EQ(0, recv(peer_a, &c, 1, 0)); /* its connection closed */
    close(peer_a);

    /* B's listener goes with its session; A's and the unowned one stay. */
    orv_ips_nexus_target_close_owned(&owner_b);
    ASSERT_TRUE(eventually([] { return target_sessions().empty(); }));
    close(peer);
    EXPECT_NE(0, try_connect()) << "B's listener is closed";
    close(peer);
    for (orv_uint16_t p : {port_a, unowned}) {
        port = p;
        connect_peer();
        ASSERT_TRUE(eventually([] { return target_sessions().size() == 1; })) << p;
        close(peer);
        peer = -1;
        ASSERT_TRUE(eventually([] { return target_sessions().empty(); })) << p;
    }
    orv_ips_nexus_target_close_owned(&owner_a);
}

using IpsTargetDeathTest = IpsTarget;

TEST_F(IpsTargetDeathTest, AHandlerForAnOpcodeWithoutOneIsAProgrammingError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(2, 1); /* the assertion's line goes to standard output */
            orv_ips_skel_handler_set(ORV_IPS_OP_DATA_WRITE, (void *)scsi_handler);
        },
        "assert was 1 == 0");
}

/* The target's write callback on a socket whose peer reset it (the write
 * fails): the session is aborted (the stream is unusable), and the
 * socket's write lock is free afterwards (given back exactly once). */
TEST_F(ips, TargetWriteCallbackAbortsOnAFailedWriteAndReleasesTheSocketOnce)
{
    conn_session c;
    c.setup(ORV_IPS_DEVICE_TARGET);
    /* Holding the write lock keeps the queuing thread from writing: the
     * callback below does. */
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_WRITE));
    ASSERT_EQ(ORV_OK, orv_ips_tx_sched_nop_response(&c.sidref));
    struct linger l = {1, 0};
    setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(c.peer);
    c.peer = -1;
    struct pollfd pf = {(int)c.sh->sock, POLLOUT, 0};
    ASSERT_EQ(1, poll(&pf, 1, 30000)); /* the reset has arrived */
    ASSERT_NE(0, pf.revents & (POLLERR | POLLHUP));
    orv_ips_worker_target_write_callback(&c.sh->sock, c.sh);
    EXPECT_TRUE(c.session_goes());
    c.removed = true;
    /* The write lock is free: taken and given back here. */
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_WRITE));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(&c.sh->sock, ORV_SOCK_CB_WRITE));
    c.teardown();
}

} // namespace
