/*
 * System error numbers to socket statuses, and conversions between
 * orv_net_addr_t and system socket addresses (IPv4 only; IPv6 answers 1).
 * Address bytes and ports are in network order on both sides, so they are
 * copied as they are.
 */
#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "net/orv_sock_sys.h"

const orv_bool_t orv_sock_sys_kernel_sockets = ORV_FALSE;

orv_status_t orv_sock_err_linux_user_to_orv(int err)
{
    switch (err) {
    case 0:
    case EINTR:
        return ORV_OK;
    case EPERM:
    case EACCES:
        return ORV_E_SOCK_PERMISSION;
    case EBADF:
    case EISDIR:
    case ENOTSOCK:
        return ORV_E_SOCK_BAD_SOCKET;
    case EAGAIN:
        return ORV_E_SOCK_WOULD_BLOCK;
    case ENOMEM:
    case ENFILE:
    case ENOBUFS:
        return ORV_E_NOMEM;
    case EFAULT:
        return ORV_E_SOCK_FAULT;
    case EINVAL:
    case EPROTONOSUPPORT:
        return ORV_E_SOCK_INVALID_PROTOCOL;
    case EMFILE:
        return ORV_E_SOCK_TOO_MANY;
    case EPIPE:
        return ORV_E_SOCK_BROKEN_PIPE;
    case ENOPROTOOPT:
        return ORV_E_SOCK_OPTION;
    case EOPNOTSUPP:
        return ORV_E_SOCK_OP_NOT_SUPPORTED;
    case EAFNOSUPPORT:
        return ORV_E_SOCK_BAD_ADDR_FAMILY;
    case EADDRINUSE:
        return ORV_E_SOCK_ADDR_IN_USE;
    case EADDRNOTAVAIL:
        return ORV_E_SOCK_ADDR_NOT_AVAIL;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return ORV_E_SOCK_NET_UNREACHABLE;
    case ECONNRESET:
        return ORV_E_SOCK_CONN_RESET;
    case EISCONN:
    case EALREADY:
        return ORV_E_SOCK_IS_CONNECTED;
    case ENOTCONN:
        return ORV_E_SOCK_NOT_CONNECTED;
    case ETIMEDOUT:
        return ORV_E_SOCK_TIMEOUT;
    case ECONNREFUSED:
        return ORV_E_SOCK_CONN_REFUSED;
    case EHOSTDOWN:
        return ORV_E_SOCK_HOST_DOWN;
    case EINPROGRESS:
        return ORV_E_IN_PROGRESS;
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Unknown linux user error code ~d\n", err);
        return ORV_E_SYSTEM;
    }
}

orv_status_t orv_sock_sys_netaddr_to_sockaddr(const orv_net_addr_t *orvaddr, struct sockaddr_storage *sockaddr)
{
    switch (orvaddr->type) {
    case ORV_NET_ADDR_TYPE_IPV4: {
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_port = orvaddr->u.ipv4.port;
        sin.sin_addr.s_addr = orvaddr->u.ipv4.addr;
        memset(sockaddr, 0, sizeof(*sockaddr));
        memcpy(sockaddr, &sin, sizeof(sin));
        return ORV_OK;
    }
    case ORV_NET_ADDR_TYPE_IPV6:
        return ORV_E_NOT_SUPPORTED;
    default:
        return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    }
}

orv_status_t orv_sock_sys_sockaddr_to_netaddr(const struct sockaddr *sockaddr, orv_net_addr_t *orvaddr)
{
    memset(orvaddr, 0, sizeof(*orvaddr));
    switch (sockaddr->sa_family) {
    case AF_INET: {
        struct sockaddr_in sin;
        memcpy(&sin, sockaddr, sizeof(sin));
        orvaddr->type = ORV_NET_ADDR_TYPE_IPV4;
        orvaddr->u.ipv4.port = sin.sin_port;
        orvaddr->u.ipv4.addr = sin.sin_addr.s_addr;
        return ORV_OK;
    }
    case AF_INET6:
        return ORV_E_NOT_SUPPORTED;
    default:
        return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    }
}
