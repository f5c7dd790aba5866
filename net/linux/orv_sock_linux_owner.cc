/*
 * The owner of a loopback connection's other end, from the kernel's table
 * of TCP sockets (/proc/net/tcp, then /proc/net/tcp6 for an IPv4-mapped
 * listener): the entry whose local end is our peer and whose remote end is
 * us carries the uid of the socket's owner.
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "common/orv_error.h"
#include "net/orv_sock_sys.h"

namespace {

/* One table's entry for (local, remote), both IPv4 in network order. */
bool orv_sock_owner_in_table(const char *path, bool v6, const struct sockaddr_in &local,
                             const struct sockaddr_in &remote, orv_uint32_t *uid)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return false;
    /* The table prints each address as the 32-bit words of its bytes in
     * host order; an IPv4-mapped IPv6 address is ::ffff:a.b.c.d. */
    char want_local[64], want_remote[64];
    const char *prefix = v6 ? "0000000000000000FFFF0000" : "";
    snprintf(want_local, sizeof(want_local), "%s%08X:%04X", prefix, (unsigned)local.sin_addr.s_addr,
             (unsigned)ntohs(local.sin_port));
    snprintf(want_remote, sizeof(want_remote), "%s%08X:%04X", prefix, (unsigned)remote.sin_addr.s_addr,
             (unsigned)ntohs(remote.sin_port));
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof(line), f) != nullptr) {
        char l[64], r[64];
        unsigned owner = 0;
        if (sscanf(line, " %*d: %63s %63s %*x %*s %*s %*s %u", l, r, &owner) != 3)
            continue;
        if (strcasecmp(l, want_local) == 0 && strcasecmp(r, want_remote) == 0) {
            *uid = owner;
            found = true;
        }
    }
    fclose(f);
    return found;
}

} // namespace

orv_status_t orv_sock_sys_peer_owner_uid(orv_socket_t *sock, orv_uint32_t *uid)
{
    struct sockaddr_in me, peer;
    socklen_t len = sizeof(me);
    if (getsockname(*sock, (struct sockaddr *)&me, &len) != 0 || me.sin_family != AF_INET)
        return ORV_E_SOCK_BAD_ADDR_FAMILY;
    len = sizeof(peer);
    if (getpeername(*sock, (struct sockaddr *)&peer, &len) != 0)
        return ORV_E_SOCK_NOT_CONNECTED;
    if (orv_sock_owner_in_table("/proc/net/tcp", false, peer, me, uid) ||
        orv_sock_owner_in_table("/proc/net/tcp6", true, peer, me, uid))
        return ORV_OK;
    return ORV_E_NOT_FOUND;
}
