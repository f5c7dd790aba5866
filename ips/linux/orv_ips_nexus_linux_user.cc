/*
 * The user build's identity of a socket in the transport's socket map:
 * the descriptor, which is also its hash.
 */
#include "ips/orv_ips_nexus.h"
#include "net/orv_sock_sys.h"

orv_uint32_t orv_ips_nexus_socket_hash(void *item)
{
    return orv_sock_linux_user_hashfunc_sock(&((orv_ips_socket_holder_t *)item)->sock);
}

orv_status_t orv_ips_nexus_socket_match(void *key, void *item)
{
    return ((orv_ips_socket_holder_t *)key)->sock == ((orv_ips_socket_holder_t *)item)->sock ? ORV_OK
                                                                                          : ORV_E_HASH_NOT_ITEM;
}
