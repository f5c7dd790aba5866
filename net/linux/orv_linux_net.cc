/*
 * User-space platform part of the network layer that addresses need: the
 * interface enumeration (SIOCGIFCONF, then each interface's flags).
 */
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

orv_status_t orv_sys_net_init(orv_shutdown_list_t *) { return ORV_OK; }

orv_status_t orv_sys_net_init_wrap(void) { return orv_sys_net_init(nullptr); }

orv_status_t orv_sys_net_get_local_host_addrs(orv_bool_t, orv_net_addr_list_t **net_addr_listp)
{
    *net_addr_listp = nullptr;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return ORV_E_SYSTEM;
    struct ifconf ifc = {};
    if (ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
        close(fd);
        return ORV_E_SYSTEM;
    }
    size_t len = (size_t)ifc.ifc_len;
    char *buf = (char *)orv_malloc(len == 0 ? 1 : len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (buf == nullptr) {
        close(fd);
        return ORV_E_NOMEM;
    }
    memset(buf, 0, len);
    ifc.ifc_buf = buf;
    orv_status_t st = ioctl(fd, SIOCGIFCONF, &ifc) < 0 ? ORV_E_SYSTEM : ORV_OK;

    orv_net_addr_list_t *head = nullptr, **tail = &head;
    size_t count = st == ORV_OK ? (size_t)ifc.ifc_len / sizeof(struct ifreq) : 0;
    for (size_t i = 0; i < count; i++) {
        struct ifreq *req = &ifc.ifc_req[i];
        orv_net_addr_list_t *e;
        st = orv_net_addr_list_elem_get(&e);
        if (st != ORV_OK)
            break;
        memset(e, 0, sizeof(*e));
        if (req->ifr_addr.sa_family == AF_INET) {
            struct sockaddr_in sin;
            memcpy(&sin, &req->ifr_addr, sizeof(sin));
            e->addr.type = ORV_NET_ADDR_TYPE_IPV4;
            e->addr.u.ipv4.addr = sin.sin_addr.s_addr;
        }
        if (ioctl(fd, SIOCGIFFLAGS, req) < 0) {
            orv_net_addr_list_elem_free(e);
            st = ORV_E_SYSTEM;
            break;
        }
        if ((req->ifr_flags & IFF_UP) == 0) {
            orv_net_addr_list_elem_free(e);
            continue;
        }
        *tail = e;
        tail = &e->next;
    }
    orv_free(buf, len == 0 ? 1 : len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (close(fd) < 0 && st == ORV_OK)
        st = ORV_E_SYSTEM;
    if (st != ORV_OK) {
        orv_net_addr_list_free(head);
        return st;
    }
    *net_addr_listp = head;
    return ORV_OK;
}
