/*
 * A session with a connected transmit scheduler whose socket leads to a
 * scripted peer on 127.0.0.1 (a port the system picks): what the transport
 * writes, the peer reads byte for byte. The session record lives until
 * teardown even when an abort took it out of the session table.
 */
#pragma once

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_tx_sched.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"
#include "tests/ips/orv_ips_test_peer.h"
#include "tests/ips/orv_ips_test_util.h"

namespace orv_ips_test {

struct conn_session {
    orv_ips_session_id_t sid = 0;
    orv_ips_idref_t sidref;
    orv_ips_session_ctx_t *s = nullptr;
    orv_ips_socket_holder_t *sh = nullptr;
    orv_ips_tx_sched_ctrl_t ctrl;
    int peer = -1;
    bool removed = false; /* the session left the session table */

    /* open_window: a send window that stays open; else the session's own. */
    void setup(orv_ips_device_type_t type = ORV_IPS_DEVICE_INITIATOR, bool open_window = true)
    {
        sid = make_session(type);
        sidref = session_ref(sid);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
        s = (orv_ips_session_ctx_t *)sidref.ptr;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);

        struct sockaddr_in a;
        int l = listen_loopback(&a);
        ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&sh));
        sh->sid = sid;
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &sh->sock));
        orv_net_addr_t to;
        memset(&to, 0, sizeof(to));
        to.type = ORV_NET_ADDR_TYPE_IPV4;
        to.u.ipv4.addr = a.sin_addr.s_addr;
        orv_net_addr_set_port_net_order(&to, a.sin_port);
        ASSERT_EQ(ORV_OK, orv_sock_sys_connect(&sh->sock, &to));
        peer = accept(l, nullptr, nullptr);
        close(l);
        orv_sock_optval_t v;
        memset(&v, 0, sizeof(v));
        v.nonblocking = 1;
        ASSERT_EQ(ORV_OK, orv_sock_sys_setsockopt(&sh->sock, ORV_SOCK_OPT_NONBLOCKING, &v));
        ASSERT_EQ(ORV_OK, orv_ips_tx_sched_ctrl_ctx_init(&ctrl));
        ASSERT_EQ(ORV_OK, orv_ips_nexus_connection_add(s, sid, &to, sh, nullptr));
        s->connection.state = ORV_IPS_NEXUS_CONN_STATE_CONNECTED;
        s->connection.tx_sched_ctrl = &ctrl;
        if (open_window)
            s->flow.initiator.max_cmd_rn = 1u << 30;
    }
    void teardown()
    {
        (void)orv_sock_sys_set_callback(&sh->sock, nullptr, nullptr, nullptr, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&sh->sock));
        close(peer);
        orv_ips_mem_socket_put(sh);
        s->connection.sock_holder = nullptr;
        s->connection.tx_sched_ctrl = nullptr;
        orv_ips_tx_sched_ctrl_ctx_shutdown(&ctrl);
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
        if (!removed)
            drop_session(sid);
    }
    /* Exactly n bytes the transport wrote (fewer when the socket closed). */
    std::vector<orv_uint8_t> peer_read(size_t n)
    {
        std::vector<orv_uint8_t> b(n);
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
    bool peer_has_nothing()
    {
        orv_uint8_t b;
        return recv(peer, &b, 1, MSG_DONTWAIT) < 0;
    }
    /* Whether an abort took the session out of the session table. */
    bool session_gone()
    {
        orv_ips_idref_t r = session_ref(sid);
        orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &r);
        if (st == ORV_OK) {
            orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &r);
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
        }
        return st == ORV_IPS_E_SESSION_NOT_FOUND;
    }
    /* Whether an abort takes the session out: one that finds a unit of the
     * scheduler in flight leaves the removal to that unit's end. */
    bool session_goes()
    {
        return eventually([&] { return session_gone(); });
    }
};

/* A completion callback's count and last status. A command's callback
 * runs on whichever thread drops its last reference (possibly the socket
 * layer's writer after the peer has the bytes): wait for it. */
struct calls {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
    orv_status_t rc = 0;

    static void fn(orv_ips_cmd_desc_t *cd, void *arg1, void *)
    {
        calls *c = (calls *)arg1;
        std::lock_guard g(c->m);
        c->n++;
        c->rc = cd->cmd_rc;
        c->cv.notify_all();
    }
    orv_ips_callback_t cb()
    {
        orv_ips_callback_t ucb;
        orv_ips_callback_set(&ucb, fn, this, nullptr);
        return ucb;
    }
    /* Whether n calls came (at most 30 s); the count then. */
    bool wait(int want)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return n >= want; });
    }
    int count()
    {
        std::lock_guard<std::mutex> g(m);
        return n;
    }
};

/* Big-endian words of a header the peer read. */
inline orv_uint32_t be32(const std::vector<orv_uint8_t> &h, size_t off)
{
    return (orv_uint32_t)h[off] << 24 | (orv_uint32_t)h[off + 1] << 16 | (orv_uint32_t)h[off + 2] << 8 | h[off + 3];
}
inline orv_uint16_t be16(const std::vector<orv_uint8_t> &h, size_t off)
{
    return (orv_uint16_t)(h[off] << 8 | h[off + 1]);
}

}  // namespace orv_ips_test
