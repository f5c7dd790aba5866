/*
 * The socket layer's vocabulary: the socket handle, the event callback and
 * its four types, the state bits of a socket, the option identifiers and
 * values, the I/O vector element, and the status codes 9100-9141.
 *
 * A socket handle is a pointer to an orv_socket_t, which holds the
 * platform's socket: the system descriptor in user space, the address of
 * the socket record in the kernel (one layout for both builds, as shared
 * code is compiled once; -1 is no socket in both). Callbacks receive the
 * address of the value inside the socket's record, so the handle stays
 * valid for exactly as long as the record is registered.
 */
#pragma once

#include <sys/uio.h>

#include "common/orv_types.h"
#include "net/orv_sock_global.h" /* the four callback types, the dispatch element */

typedef orv_int64_t orv_socket_t;
static_assert(sizeof(orv_socket_t) >= sizeof(void *), "a socket handle holds a record address");

/* rc is the socket's connect result for type C and 0 for the others. */
typedef void (*orv_sock_callback_fun_t)(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                        orv_status_t rc);

/* A socket's read event claimed by a thread that waits for the socket and
 * runs the read callback itself (orv_sock_sys_read_claim): the socket's
 * entry in the platform's table. */
typedef struct orv_sock_read_claim_s {
    void *entry;
    /* the claimed socket */
    orv_socket_t sock;
    /* what the claiming thread pinned before (the platform's own) */
    void *pin_prev;
} orv_sock_read_claim_t;

/* The modifiers that travel with a callback type (ORV_SOCK_CB_READ, _WRITE,
 * _ERROR, _CONNECT: one bit each). Plain constants, so that a type and a
 * modifier combine without mixing two enumerations. */
inline constexpr orv_uint32_t ORV_SOCK_CB_TYPE_MASK = 0xF;
/* wait for the lock even on a NONBLOCK socket */
inline constexpr orv_uint32_t ORV_SOCK_CB_WAIT = 0x10000;
/* set_callback only: the caller already holds this type's lock */
inline constexpr orv_uint32_t ORV_SOCK_CB_HAVE_LOCK = 0x20000;
/* set_callback of a read callback only: the socket's peer sends its next
 * message soon after each one it gets (a server connection's client), so
 * a worker that ran the callback may stay with the socket a while and run
 * it for the next data itself. A build without such waits ignores it. */
inline constexpr orv_uint32_t ORV_SOCK_CB_STAY = 0x40000;
/* socket_release of a read lock held for a callback only: the callback
 * returns soon after it. A worker that stays with the socket switches the
 * event off again for its next wait, so the release's switching on is
 * told to the descriptor set only if the worker does not stay; until then
 * the socket's next data reaches another worker only at the dispatch
 * thread's next pass (at most its poll timeout later). A build without
 * such waits ignores it. */
inline constexpr orv_uint32_t ORV_SOCK_CB_LAST = 0x80000;

/* State bits of a socket (orv_sock_generic_get_flags / set_flag). */
enum : orv_uint32_t {
    ORV_SOCK_FLAG_NONBLOCK = 0x0001,
    ORV_SOCK_FLAG_HUP = 0x0002,
    ORV_SOCK_FLAG_CONNECTING = 0x0004,
    ORV_SOCK_FLAG_CONNECTED = 0x0008,
    ORV_SOCK_FLAG_CONN_FAIL = 0x0010,
    ORV_SOCK_FLAG_ACCEPTING = 0x0020,
    ORV_SOCK_FLAG_E_CB_DONE = 0x0040,
    ORV_SOCK_FLAG_FDS_INS = 0x0080,
    ORV_SOCK_FLAG_FREE_HTE = 0x0100,
    ORV_SOCK_FLAG_CONNECTIONLESS = 0x0200,
    ORV_SOCK_FLAG_CONN_CB_CALLED = 0x0400,
    ORV_SOCK_FLAG_ERR_PENDING = 0x0800,
    ORV_SOCK_FLAG_RESTRICTED_PORT = 0x1000,
};

/* Option identifiers of orv_sock_sys_getsockopt / setsockopt. */
enum : orv_uint32_t {
    ORV_SOCK_OPT_NODELAY = 0,
    ORV_SOCK_OPT_KEEPALIVE = 1,
    ORV_SOCK_OPT_REUSEADDR = 2,
    ORV_SOCK_OPT_SNDBUF = 3,
    ORV_SOCK_OPT_RCVBUF = 4,
    ORV_SOCK_OPT_ERROR = 5,
    ORV_SOCK_OPT_SNDLOWAT = 6,
    ORV_SOCK_OPT_RCVLOWAT = 7,
    ORV_SOCK_OPT_NONBLOCKING = 8,
    ORV_SOCK_OPT_LINGER = 9,
    ORV_SOCK_OPT_HIGHPRIORITY = 10,
    ORV_SOCK_OPT_BROADCAST = 14,
    ORV_SOCK_OPT_RESTRICTED_PORT = 15,
    ORV_SOCK_OPT_MAX = 16,
};

typedef union orv_sock_optval_u {
    orv_int32_t nonblocking;
    orv_int32_t highpriority;
    orv_int32_t nodelay;
    orv_int32_t keepalive;
    orv_int32_t reuseaddr;
    orv_int32_t reuseport;
    orv_int32_t broadcast;
    orv_int32_t portrange;
    orv_int32_t sndbuf;
    orv_int32_t rcvbuf;
    orv_int32_t sndlowat;
    orv_int32_t rcvlowat;
    orv_int32_t error_raw;
    struct {
        orv_int32_t l_onoff;
        orv_int32_t l_linger;
    } linger;
    orv_status_t error;
    orv_uint64_t reserved;
} orv_sock_optval_t;

/* What callers embed to queue work without an allocation. */
typedef orv_sock_disp_q_t orv_sock_alt_dispatch_data_t;
/* Alternate dispatch: queue without signalling a pool thread. */
enum : orv_sock_alt_disp_flags_t {
    ORV_SOCK_ALT_DISP_FLAG_NO_SIGNAL = 0x2,
};

/* The system's I/O vector element: base pointer and length. */
typedef struct iovec orv_sock_iovec_t;

/* Status codes of the socket range. */
enum : orv_status_t {
    ORV_E_SOCK_INVALID_PROTOCOL = 9100,
    ORV_E_SOCK_BAD_SOCKET = 9101,
    ORV_E_SOCK_NET_DOWN = 9102,
    ORV_E_SOCK_TOO_MANY = 9103,
    ORV_E_SOCK_BAD_PROTOCOL = 9105,
    ORV_E_SOCK_VERSION = 9106,
    ORV_E_SOCK_FAULT = 9107,
    ORV_E_SOCK_ADDR_NOT_AVAIL = 9108,
    ORV_E_SOCK_UNKNOWN_ADDR_TYPE = 9109,
    ORV_E_SOCK_WOULD_BLOCK = 9110,
    ORV_E_SOCK_ADDR_IN_USE = 9111,
    ORV_E_SOCK_CONN_REFUSED = 9112,
    ORV_E_SOCK_CONN_RESET = 9113,
    ORV_E_SOCK_SPURIOUS_RELEASE = 9114,
    ORV_E_SOCK_EMPTY_SELECT = 9115,
    ORV_E_SOCK_INTERRUPTED = 9116,
    ORV_E_SOCK_PERMISSION = 9117,
    ORV_E_SOCK_NO_DATA = 9118,
    ORV_E_SOCK_OP_NOT_SUPPORTED = 9119,
    ORV_E_SOCK_IS_CONNECTED = 9120,
    ORV_E_SOCK_TIMEOUT = 9121,
    ORV_E_SOCK_NET_UNREACHABLE = 9122,
    ORV_E_SOCK_BAD_ADDR_FAMILY = 9123,
    ORV_E_SOCK_OPTION = 9124,
    ORV_E_SOCK_NOT_CONNECTED = 9125,
    ORV_E_SOCK_HUNG_UP = 9126,
    ORV_E_SOCK_CONNECT_RETRIES = 9127,
    ORV_E_SOCK_BROKEN_PIPE = 9128,
    ORV_E_SOCK_NO_LOCAL_PORTS = 9129,
    ORV_E_SOCK_LISTEN_QUEUE_FULL = 9130,
    ORV_E_SOCK_PENDING_CONNECTIONS = 9131,
    ORV_E_SOCK_TOO_MANY_IOVECS = 9132,
    ORV_E_SOCK_HOST_DOWN = 9133,
    ORV_E_SOCK_SCHED_REJECT = 9134,
    ORV_E_SOCK_SCHED_DROP = 9135,
    ORV_E_SOCK_SCHED_CLOSE = 9136,
    ORV_E_SOCK_UNKNOWN_SYSTEM_ERROR = 9137,
    ORV_E_SOCK_PING_NO_PRIV = 9138,
    ORV_E_SOCK_PING_DUPLICATE = 9139,
    ORV_E_SOCK_SERVER_BUSY = 9140,
    ORV_E_SOCK_NO_THREADS = 9141,
};
