/*
 * The network layer's platform part on the simulation platform: the local
 * addresses are the loopback address and one fixed interface address
 * (10.0.0.1), both served by the in-memory network.
 */
#include <netinet/in.h>
#include <string.h>

#include "common/orv_error.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

orv_status_t orv_sys_net_init(orv_shutdown_list_t *) { return ORV_OK; }

orv_status_t orv_sys_net_init_wrap(void) { return orv_sys_net_init(nullptr); }

orv_status_t orv_sys_net_get_local_host_addrs(orv_bool_t, orv_net_addr_list_t **net_addr_listp)
{
    static const orv_uint32_t addrs[] = {INADDR_LOOPBACK, 0x0a000001};
    orv_net_addr_list_t *head = nullptr, **tail = &head;
    for (orv_uint32_t a : addrs) {
        orv_net_addr_list_t *e;
        orv_status_t st = orv_net_addr_list_elem_get(&e);
        if (st != ORV_OK) {
            orv_net_addr_list_free(head);
            *net_addr_listp = nullptr;
            return st;
        }
        memset(e, 0, sizeof(*e));
        e->addr.type = ORV_NET_ADDR_TYPE_IPV4;
        e->addr.u.ipv4.addr = htonl(a);
        *tail = e;
        tail = &e->next;
    }
    *net_addr_listp = head;
    return ORV_OK;
}
