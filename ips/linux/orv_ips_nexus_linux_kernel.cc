/*
 * The kernel build's identity of a socket in the transport's socket map:
 * a handle holds the address of its kernel socket record, which keys the
 * chain; two holders match only while their handles wrap the same live
 * kernel socket, so a socket being destroyed is found by no lookup; and
 * how an initiator's read callback is set.
 */
#include "ips/orv_ips_nexus.h"
#include "net/linux/orv_sock_linux_kernel.h"

orv_uint32_t orv_ips_nexus_socket_hash(void *item)
{
    return orv_sock_linux_kernel_hashfunc_sock(&((orv_ips_socket_holder_t *)item)->sock);
}

orv_status_t orv_ips_nexus_socket_match(void *key, void *item)
{
    return orv_sock_linux_kernel_eq(&((orv_ips_socket_holder_t *)key)->sock, &((orv_ips_socket_holder_t *)item)->sock)
               ? ORV_OK
               : ORV_E_HASH_NOT_ITEM;
}

/* A kernel socket record's address is its identity already. */
void orv_ips_nexus_socket_identify(orv_ips_socket_holder_t *) {}

