/* A host name or numeric address as a list of network addresses. */
#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

#include "common/orv_sys_thread.h"
#include "net/orv_net_mem.h"
#include "net/unix/orv_sock_ping.h"

namespace {

/* gethostbyname is not reentrant: one resolution at a time. */
orv_sys_mutex_t orv_net_dns_lock = ORV_SYS_MUTEX_INITIALIZER;

bool numeric(const char *host, orv_net_addr_t *a)
{
    // Clears the union bytes an IPv4 address leaves unused, as append copies the whole structure.
    memset(a, 0, sizeof(*a));
    if (inet_pton(AF_INET, host, &a->u.ipv4.addr) == 1) {
        a->type = ORV_NET_ADDR_TYPE_IPV4;
        return true;
    }
    if (inet_pton(AF_INET6, host, a->u.ipv6.addr.addr) == 1) {
        a->type = ORV_NET_ADDR_TYPE_IPV6;
        return true;
    }
    return false;
}

// Links a copy of the address at the end, keeping the order. The extra pointer level lets it
// advance the caller's tail; on failure the list is unchanged.
orv_status_t append(orv_net_addr_list_t ***tail, const orv_net_addr_t *a)
{
    orv_net_addr_list_t *e = nullptr;
    orv_status_t rc = orv_net_addr_list_elem_get(&e);
    if (rc != ORV_OK)
        return rc;
    e->addr = *a;
    e->next = nullptr;
    **tail = e;
    *tail = &e->next;
    return ORV_OK;
}

orv_status_t resolve_locked(const char *host, orv_net_addr_list_t **out)
{
    orv_net_addr_list_t **tail = out;
    orv_net_addr_t a;
    // A numeric address yields one element without asking the resolver.
    if (numeric(host, &a))
        return append(&tail, &a);
    struct hostent *he = gethostbyname(host);
    // The length checks keep the fixed 4 and 16 byte copies below within each address.
    if (he == nullptr || !((he->h_addrtype == AF_INET && he->h_length == 4) ||
                           (he->h_addrtype == AF_INET6 && he->h_length == 16)))
        return ORV_E_HOSTNAME;
    // The result lives in static storage that a later lookup may overwrite, so it is copied while
    // the caller holds the lock.
    for (char **p = he->h_addr_list; p != nullptr && *p != nullptr; p++) {
        memset(&a, 0, sizeof(a));
        if (he->h_addrtype == AF_INET) {
            a.type = ORV_NET_ADDR_TYPE_IPV4;
            memcpy(&a.u.ipv4.addr, *p, 4);
        } else {
            a.type = ORV_NET_ADDR_TYPE_IPV6;
            memcpy(a.u.ipv6.addr.addr, *p, 16);
        }
        orv_status_t rc = append(&tail, &a);
        // Elements already linked stay on the output list for the outer function to free.
        if (rc != ORV_OK)
            return rc;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_net_host_to_addr_list(const char *host, orv_net_addr_list_t **out)
{
    *out = nullptr;
    if (host == nullptr)
        return ORV_E_INVAL;
    orv_sys_mutex_lock(&orv_net_dns_lock);
    orv_status_t rc = resolve_locked(host, out);
    orv_sys_mutex_unlock(&orv_net_dns_lock);
    // If the third append fails, the first two elements are freed here, so a failed call leaves
    // the output null.
    if (rc != ORV_OK && *out != nullptr) {
        orv_net_addr_list_free(*out);
        *out = nullptr;
    }
    return rc;
}
