/* The transport's socket map over kernel sockets: holders of one kernel
 * socket share a chain and match, others and empty handles do not, and a
 * socket being destroyed is found by no lookup, not even from its own
 * last callback; and a lookup reads no holder given back meanwhile. */
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <vector>

#include "ips/orv_ips_mem.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"
#include "tests/ips/orv_ips_test_peer.h"
#include "tests/ips/orv_ips_test_socket_map.h"
#include "tests/ips/orv_ips_test_util.h"

namespace {

using namespace orv_ips_test;

class IpsKernelSocketMap : public ips {
protected:
    void TearDown() override
    {
        for (orv_socket_t &s : socks) {
            if (s != -1) {
                EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
            }
        }
        for (int fd : fds)
            close(fd);
        ips::TearDown();
    }
    /* A kernel socket connected to a host listener on 127.0.0.1. */
    orv_socket_t *connected()
    {
        struct sockaddr_in a;
        int l = listen_loopback(&a);
        socks.push_back(-1);
        orv_socket_t *s = &socks.back();
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, s));
        orv_net_addr_t to;
        memset(&to, 0, sizeof(to));
        to.type = ORV_NET_ADDR_TYPE_IPV4;
        to.u.ipv4.addr = a.sin_addr.s_addr;
        orv_net_addr_set_port_net_order(&to, a.sin_port);
        EXPECT_EQ(ORV_OK, orv_sock_sys_connect(s, &to));
        fds.push_back(accept(l, nullptr, nullptr));
        close(l);
        return s;
    }
    static orv_ips_socket_holder_t holder(orv_socket_t sock, orv_ips_session_id_t sid = 0)
    {
        orv_ips_socket_holder_t h;
        memset(&h, 0, sizeof(h));
        h.sock = sock;
        h.sid = sid;
        return h;
    }
    std::deque<orv_socket_t> socks; /* stable addresses: callbacks get them */
    std::vector<int> fds;
};

TEST_F(IpsKernelSocketMap, HoldersOfOneKernelSocketMatchAndShareAChain)
{
    orv_socket_t a = *connected(), b = *connected();
    orv_ips_socket_holder_t a1 = holder(a, 7), a2 = holder(a), other = holder(b), none = holder(-1);
    EXPECT_EQ(orv_ips_nexus_socket_hash(&a1), orv_ips_nexus_socket_hash(&a2));
    /* By the record's number, not where the record lies. */
    EXPECT_EQ(orv_sock_linux_kernel_rec_of_handle(&a)->seq, orv_ips_nexus_socket_hash(&a1));
    EXPECT_NE(orv_ips_nexus_socket_hash(&a1), orv_ips_nexus_socket_hash(&other));
    const struct {
        orv_ips_socket_holder_t *key, *item;
        orv_status_t want;
    } cases[] = {
        {&a1, &a2, ORV_OK},       {&a2, &a1, ORV_OK},
        {&a1, &other, ORV_E_HASH_NOT_ITEM}, {&other, &a1, ORV_E_HASH_NOT_ITEM},
        {&none, &a1, ORV_E_HASH_NOT_ITEM},  {&a1, &none, ORV_E_HASH_NOT_ITEM},
        {&none, &none, ORV_E_HASH_NOT_ITEM},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, orv_ips_nexus_socket_match(c.key, c.item))
            << c.key->sock << " against " << c.item->sock;

    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(&a1));
    orv_ips_idref_t r;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_to_session(&a2.sock, &r));
    EXPECT_EQ(7u, r.id_s);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_socket_to_session(&other.sock, &r));
    EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(&a1));
}

/* A write callback that destroys its socket, then asks the map for it. */
struct destroy_then_look_up {
    orv_status_t destroy_rc = 1, lookup_rc = 1;
    std::atomic<bool> done{false};

    static void cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t, orv_status_t)
    {
        auto *d = (destroy_then_look_up *)arg1;
        orv_socket_t s = *sock;
        d->destroy_rc = orv_sock_sys_socket_destroy(&s);
        orv_ips_idref_t r;
        d->lookup_rc = orv_ips_nexus_socket_to_session(sock, &r);
        d->done = true;
    }
};

TEST_F(IpsKernelSocketMap, ASocketBeingDestroyedIsFoundByNoLookup)
{
    orv_socket_t *s = connected();
    orv_ips_socket_holder_t h = holder(*s, 9);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(&h));
    orv_ips_idref_t r;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_to_session(s, &r));
    destroy_then_look_up d;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(s, destroy_then_look_up::cb, &d, nullptr, ORV_SOCK_CB_WRITE));
    ASSERT_TRUE(eventually([&] { return d.done.load(); }));
    EXPECT_EQ(ORV_OK, d.destroy_rc);
    EXPECT_EQ(ORV_E_NOT_FOUND, d.lookup_rc);
    *s = -1; /* destroyed by its callback */
    EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(&h));
}

/* The kernel socket record is the key here: a holder of a live socket
 * cycled through the map and the freelist under lookups of that socket. */
TEST_F(IpsKernelSocketMap, ALookupNeverReadsAHolderGivenBackMeanwhile)
{
    socket_map_churn c = socket_map_churn_run(*connected(), 50000);
    EXPECT_EQ(0u, c.wrong);
    EXPECT_GE(c.found, 50000u);
}

} // namespace
