/*
 * A socket's holder cycled through the socket map and the socket freelist
 * (taken, entered, taken out, given back), as connections open and end,
 * while another thread keeps looking the socket up, as its callbacks do.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>

#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "tests/support/orv_test_thread.h"

namespace orv_ips_test {

struct socket_map_churn {
    orv_uint32_t found = 0; /* lookups that found the socket */
    orv_uint32_t wrong = 0; /* of those, the ones that named another session */
};

/* Each holder names session 77 while in the map; once out, it is marked as
 * the freelist's next taker marks it (session 78) and given back. Rounds
 * go on until `rounds` lookups found the socket (a loaded machine may run
 * the looker late or seldom), at most 50 times as many. */
inline socket_map_churn socket_map_churn_run(orv_socket_t sock, int rounds)
{
    std::atomic<bool> stop{false};
    std::atomic<orv_uint32_t> found{0}, wrong{0};
    orv_test_thread looker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            orv_socket_t s = sock;
            orv_ips_idref_t r;
            memset(&r, 0, sizeof(r));
            if (orv_ips_nexus_socket_to_session(&s, &r) != ORV_OK)
                continue;
            found.fetch_add(1, std::memory_order_relaxed);
            if (r.id_s != 77)
                wrong.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; found.load(std::memory_order_relaxed) < (orv_uint32_t)rounds && i < 50 * rounds; i++) {
        orv_ips_socket_holder_t *h = nullptr;
        if (orv_ips_mem_socket_get(&h) != ORV_OK) {
            ADD_FAILURE() << "no socket holder";
            break;
        }
        memset(h, 0, sizeof(*h));
        h->sock = sock;
        h->sid = 77;
        EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_add(h));
        EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(h));
        h->sid = 78;
        orv_ips_mem_socket_put(h);
    }
    stop = true;
    looker.join();
    return {found.load(), wrong.load()};
}

} // namespace orv_ips_test
