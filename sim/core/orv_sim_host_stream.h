/*
 * Stream endpoints for the kernel stand-in (sim/kernel/): the host's side
 * of its kernel sockets. Two implementations:
 *   - the machine's TCP (orv_sim_host_streams_tcp, the default): system
 *     sockets, loopback in practice, watched by an event thread;
 *   - the simulation platform's in-memory network (orv_sim_net_streams,
 *     sim/platform/orv_sim_net_stream.cc): endpoints joined by seeded
 *     pipes, watched by a host task, so the module build runs in the
 *     simulation.
 * The kernel stand-in calls nothing else for its sockets.
 *
 * Rules:
 *   - An endpoint is a number (never negative); every call answers 0 or a
 *     positive count, or a negative errno.
 *   - Endpoints never block, except connect with wait set and wait.
 *   - Readiness: once an endpoint is watched, the handler runs on the
 *     streams' own task (a thread, or a host task in the simulation) with
 *     the endpoint and the events that came up: IN when bytes, a
 *     connection, the end of the stream or a reset arrive, OUT when room
 *     to send comes back, HUP and ERR when the connection ended or
 *     failed; events 0 when only its TCP state moved. rearm reports what
 *     is pending now once more. A report may come late or twice, and may
 *     name an endpoint that was closed meanwhile (and its number reused):
 *     the handler looks again at what it finds.
 *   - Deferred work runs on the same task, after the reports of a round.
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;
struct msghdr;

#define ORV_SIM_STREAM_IN 0x1u
#define ORV_SIM_STREAM_OUT 0x2u
#define ORV_SIM_STREAM_HUP 0x4u
#define ORV_SIM_STREAM_ERR 0x8u
/* With IN or OUT: only bytes or room came, the TCP state did not move (a
 * report of streams that can tell; others never set it). */
#define ORV_SIM_STREAM_EDGE 0x10u

/* Parts of a state that state_of reads. */
#define ORV_SIM_STREAM_STATE_RECV 0x1u /* readable, peer_closed, acceptable, error */
#define ORV_SIM_STREAM_STATE_SEND 0x2u /* unsent, sndbuf */
#define ORV_SIM_STREAM_STATE_COUNT 0x4u /* with RECV: readable is the whole count; alone, only it */

/* What a kernel socket's fields are brought up to date from. */
typedef struct orv_sim_stream_state_s {
    int tcp_state;    /* the TCP state, numbered as netinet/tcp.h */
    int error;        /* the pending error (a positive errno), taken: it is read once */
    int unsent;       /* bytes sent and not yet taken by the peer's reader */
    int sndbuf;       /* the send buffer's size */
    int readable;     /* bytes a read takes now */
    bool peer_closed; /* the peer's end of stream (or reset) arrived */
    bool acceptable;  /* a listener: a connection waits to be accepted */
} orv_sim_stream_state_t;

/* One interface of the machine. */
typedef struct orv_sim_stream_if_s {
    char name[16];
    int family;    /* AF_INET, or another family */
    uint32_t addr; /* network order */
    bool up;
} orv_sim_stream_if_t;

typedef void (*orv_sim_stream_handler_t)(int ep, unsigned events);

typedef struct orv_sim_host_stream_ops_s {
    /* "tcp" or "memory". */
    const char *name;
    /* Bytes sent are readable at the peer when the send returns (loopback
     * TCP); in memory they arrive after a seeded latency. */
    bool delivers_at_once;

    /* type: SOCK_STREAM or SOCK_DGRAM (the interface ioctls' socket). */
    int (*open)(int family, int type, int protocol, int *ep);
    int (*close)(int ep);
    /* The address is a sockaddr_in or sockaddr_in6 of len bytes. */
    int (*bind)(int ep, const struct sockaddr *addr, int len);
    int (*listen)(int ep, int backlog);
    /* -EINPROGRESS unless wait: then it returns when the connect ended. */
    int (*connect)(int ep, const struct sockaddr *addr, int len, bool wait);
    /* -EAGAIN when no connection waits. */
    int (*accept)(int ep, int *new_ep);
    /* Waits until one of events is up or deadline_ns (host time; 0: none);
     * the events up (0 at the deadline). */
    int (*wait)(int ep, unsigned events, uint64_t deadline_ns);
    /* *len: the room at addr in, the address's size out. */
    int (*getname)(int ep, bool peer, struct sockaddr *addr, int *len);
    /* how: SHUT_RD, SHUT_WR or SHUT_RDWR. */
    int (*shutdown)(int ep, int how);
    int (*setopt)(int ep, int level, int optname, const void *val, int len);
    int (*getopt)(int ep, int level, int optname, void *val, int *len);
    /* Bytes moved (recv: 0 at the end of the stream), or -EAGAIN. flags:
     * MSG_* of the system; msg_name and msg_control are not used. */
    long (*recv)(int ep, struct msghdr *msg, int flags);
    long (*send)(int ep, const struct msghdr *msg, int flags);
    int (*state)(int ep, orv_sim_stream_state_t *st);

    /* The one handler of readiness reports (set before the first watch). */
    void (*set_handler)(orv_sim_stream_handler_t handler);
    void (*watch)(int ep);
    void (*rearm)(int ep);
    void (*unwatch)(int ep);
    /* Runs fn(arg) on the streams' task soon. */
    void (*defer)(void (*fn)(void *arg), void *arg);

    /* The peer of a connected endpoint resets the connection (tests). */
    int (*reset_peer)(int ep);
    /* The machine's interfaces: how many there are; at most max filled. */
    int (*interfaces)(orv_sim_stream_if_t *out, int max);

    /* Optional (null: state does): the parts of the state asked for, the
     * rest 0 and tcp_state -1; readable is then only 0 or not (the count
     * once the peer's end arrived, or with COUNT). Cheaper than state
     * where a part costs the host a call. */
    int (*state_of)(int ep, orv_sim_stream_state_t *st, unsigned parts);
    /* Optional (null: always on): whether the bytes arriving at a watched
     * endpoint are reported (IN); the peer's end, a hang-up, an error and
     * room are reported either way. Off where a loopback sender tells the
     * receiver itself; turned on again, bytes there now are reported. A
     * new watch reports them. */
    void (*watch_bytes)(int ep, bool on);
} orv_sim_host_stream_ops_t;

/* The streams the kernel stand-in uses: the machine's TCP until
 * orv_sim_host_streams_set is called (once, before the first socket). */
const orv_sim_host_stream_ops_t *orv_sim_host_streams(void);
void orv_sim_host_streams_set(const orv_sim_host_stream_ops_t *ops);

extern const orv_sim_host_stream_ops_t orv_sim_host_streams_tcp;
/* The in-memory network's (sim/platform/orv_sim_net_stream.cc). */
extern const orv_sim_host_stream_ops_t orv_sim_net_streams;
