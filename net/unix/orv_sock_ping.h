/*
 * Socket ping: an ICMP echo request over a raw IPv4 socket, answered by
 * the matching echo reply or a timeout, with the local address that
 * received the reply. Opening a raw socket needs the right to (root): a
 * process without it cannot start the module, and every ping then gives
 * 9138.
 *
 * Locking: orv_sock_ping_mutex guards the socket, the table of outstanding
 * descriptors, the id counter and every registered descriptor; callbacks
 * are called after it is released. Synchronous pings wait on
 * orv_sock_ping_cond, broadcast at every completion.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_timeout.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock_types.h"

enum : orv_uint32_t {
    ORV_SOCK_PING_MIN_SIZE = 96,
    ORV_SOCK_PING_MAX_SIZE = 8112,
    ORV_SOCK_PING_RCVBUF_SIZE = 9096,
    /* An IPv4 header of up to 60 bytes and the first 20 of the message. */
    ORV_SOCK_PING_RECV_MAX = 80,
    ORV_SOCK_PING_CHAINS = 100,
};

typedef void (*orv_sock_ping_cb_t)(void *user_data, uintptr_t arg, orv_status_t status);

/* Owned by the caller, who zeroes it and sets the first five fields. */
typedef struct orv_sock_ping_desc_s {
    orv_net_addr_t destination;
    orv_uint64_t size;           /* clamped to 96..8112 */
    orv_sock_ping_cb_t callback; /* null: orv_sock_ping waits */
    void *user_data;
    uintptr_t arg;
    orv_timespec_t timeout; /* also the timeout's repeat interval */
    /* Set by the module. */
    orv_timespec_t elapsed; /* send time while out, then the round trip */
    orv_net_addr_t responder;
    orv_net_addr_t local_addr;
    orv_uint32_t in_hash;
    orv_uint8_t *packet;
    orv_uint64_t packet_size;
    orv_timeout_t timeout_elem;
    orv_uint32_t to_desc_valid;
    orv_uint32_t timeout_running;
    orv_uint32_t desc_id; /* never 0: ICMP identifier (low half) and sequence (high half) */
    orv_status_t status;  /* 55 while out, 0 after a reply, 9121 after a timeout */
    struct orv_sock_ping_desc_s *hash_next;
} orv_sock_ping_desc_t;

/* The echo message's fixed head (host byte order but the checksum). */
typedef struct orv_sock_ping_echo_packet_s {
    orv_uint8_t type;
    orv_uint8_t code;
    orv_uint16_t checksum;
    orv_uint16_t identifier;
    orv_uint16_t sequence;
    orv_uint32_t timestamp_sec;
    orv_uint32_t timestamp_nsec;
    orv_uint32_t desc_id;
} orv_sock_ping_echo_packet_t;
static_assert(sizeof(orv_sock_ping_echo_packet_t) == 20);

orv_status_t orv_sock_ping_init(void);
void orv_sock_ping_shutdown(void);
orv_status_t orv_sock_ping_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sock_ping_is_initted(void);

/* 0 after a reply, 9121 after the timeout, 55 when the callback follows;
 * 9138 before the start, 9139 for an id still out, 7 for a destination
 * that is not IPv4, 9110 for a message sent in part, 5. */
orv_status_t orv_sock_ping(orv_sock_ping_desc_t *desc);
/* 7 for an address that is not IPv4. */
orv_status_t orv_sock_ping_bind_local(const orv_net_addr_t *local);
/* 6 while a ping is out; else a new, unbound socket. */
orv_status_t orv_sock_ping_unbind_local(void);
/* Family 2 (AF_INET) only, else 7. */
orv_status_t orv_sock_ping_getsockname(int family, orv_net_addr_t *out);

/* RFC 1071's Internet checksum over len bytes, as stored in the message. */
orv_uint16_t orv_sock_ping_checksum(const void *data, size_t len);

/* The socket layer's read callback of the raw socket. */
void orv_sock_ping_recv_cb(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t rc);

/* The socket calls the module makes; tests replace them with a stand-in
 * (null restores the socket layer's). */
typedef struct orv_sock_ping_sys_s {
    orv_status_t (*create)(orv_socket_t *sock, int domain, int type, int protocol);
    orv_status_t (*setsockopt)(orv_socket_t *sock, orv_uint32_t optid, const orv_sock_optval_t *val);
    orv_status_t (*set_callback)(orv_socket_t *sock, orv_sock_callback_fun_t cb, void *a1, void *a2,
                                 orv_uint32_t type);
    orv_status_t (*destroy)(orv_socket_t *sock);
    orv_status_t (*release)(orv_socket_t *sock, orv_uint32_t type);
    orv_status_t (*recvfrom)(orv_socket_t *sock, void *data, orv_uint32_t size, int flags, orv_net_addr_t *from,
                             orv_uint32_t *got);
    orv_status_t (*sendto)(orv_socket_t *sock, const void *data, orv_uint32_t size, int flags,
                           const orv_net_addr_t *to, orv_uint32_t *sent);
    orv_status_t (*bind)(orv_socket_t *sock, orv_net_addr_t *addr, orv_uint32_t backlog);
    orv_status_t (*getname)(orv_socket_t *sock, orv_net_addr_t *addr, orv_bool_t peer);
} orv_sock_ping_sys_t;
void orv_sock_ping_set_sys(const orv_sock_ping_sys_t *sys);
/* The id counter (tests: wrapping it). */
void orv_sock_ping_set_counter(orv_uint32_t seed, orv_uint32_t counter);

/* A host name or numeric address as addresses (numeric texts are not
 * looked up): 12 when the name does not resolve, or an allocation status. */
orv_status_t orv_net_host_to_addr_list(const char *host, orv_net_addr_list_t **out);
