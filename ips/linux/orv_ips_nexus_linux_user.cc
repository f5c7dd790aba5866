/*
 * The user build's identity of a socket in the transport's socket map:
 * the descriptor, which is also its hash, and the generation of the
 * socket layer's entry for it, so that a holder awaiting clean-up is not
 * found through a new socket that got the same descriptor number; and
 * how an initiator's read callback is set.
 */
#include "ips/orv_ips_nexus.h"
#include "net/orv_sock_sys.h"

orv_uint32_t orv_ips_nexus_socket_hash(void *item)
{
    return orv_sock_linux_user_hashfunc_sock(&((orv_ips_socket_holder_t *)item)->sock);
}

orv_status_t orv_ips_nexus_socket_match(void *key, void *item)
{
    const auto *k = (const orv_ips_socket_holder_t *)key, *h = (const orv_ips_socket_holder_t *)item;
    return k->sock == h->sock && k->sock_gen == h->sock_gen ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

void orv_ips_nexus_socket_identify(orv_ips_socket_holder_t *holder)
{
    holder->sock_gen = orv_sock_linux_user_socket_gen(&holder->sock);
}

