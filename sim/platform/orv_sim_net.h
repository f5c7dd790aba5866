/*
 * The in-memory network of the simulation platform: stream sockets joined
 * by per-direction byte pipes, listeners by (address, port), datagram
 * sockets, and the dispatch thread's wake-up, all under one host lock. Its
 * results are system error numbers (0: done), which the socket seam maps
 * as it maps the system's.
 *
 * What a connection promises is TCP's, per direction: bytes arrive in the
 * order written, none lost or duplicated, split into segments that arrive
 * after a seeded latency; end of stream follows the last byte after a
 * close or shutdown; a close with unread data (or lingering off with 0
 * seconds) resets the peer instead. A connect goes on for one latency and
 * is refused when nobody listens. A full pipe takes nothing (EAGAIN).
 *
 * Descriptors are numbers from 1000000 up, so that a stray system call on
 * one fails instead of touching a real file.
 */
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

/* Events of orv_sim_net_ready: poll's bits. */
int orv_sim_net_socket(int domain, int type, int *fd);
/* The dispatch thread's wake-up: a descriptor that reads ready while kicked. */
int orv_sim_net_kick_create(int *fd);
int orv_sim_net_close(int fd);
int orv_sim_net_shutdown_wr(int fd);
int orv_sim_net_set_nonblock(int fd, bool on);
/* Port 0 picks a free one (from a seeded start); addr/port in network order. */
int orv_sim_net_bind(int fd, const struct sockaddr_in *addr);
int orv_sim_net_listen(int fd, int backlog);
/* EINPROGRESS on a non-blocking socket; a blocking one waits for the end. */
int orv_sim_net_connect(int fd, const struct sockaddr_in *addr);
int orv_sim_net_accept(int fd, int *new_fd, struct sockaddr_in *peer);
/* The pending error, cleared; EINPROGRESS while a connect goes on. */
int orv_sim_net_conn_error(int fd, bool in_progress_is_error);
int orv_sim_net_name(int fd, bool peer, struct sockaddr_in *addr);
/* *eof is set when the stream has ended and nothing was read. */
int orv_sim_net_recv(int fd, const struct iovec *iov, size_t nelem, size_t *got, bool *eof);
/* The same that never waits, on a blocking socket too (EAGAIN). */
int orv_sim_net_recv_now(int fd, const struct iovec *iov, size_t nelem, size_t *got, bool *eof);
int orv_sim_net_send(int fd, const struct iovec *iov, size_t nelem, size_t *put);
int orv_sim_net_sendto(int fd, const void *data, size_t len, const struct sockaddr_in *to, size_t *put);
int orv_sim_net_recvfrom(int fd, void *data, size_t len, struct sockaddr_in *from, size_t *got);
/* Stored options (SO_* values by the socket layer's identifiers). */
int orv_sim_net_setopt(int fd, unsigned optid, const int *val, size_t n);
int orv_sim_net_getopt(int fd, unsigned optid, int *val, size_t n);

/* The peer of a connected socket resets the connection at once. */
int orv_sim_net_reset_peer(int fd);

/* ---- faults ---- */

/* What the network does wrong from orv_sim_net_faults_set on, drawn from
 * the run's "net.fault" stream (so a run without faults draws nothing
 * more). A stream keeps what TCP promises: its bytes are only held back
 * (later ones wait behind them) or lost with the whole connection, which
 * both ends then see reset; datagrams may also be lost, arrive twice, or
 * be passed by later ones. */
typedef struct orv_sim_net_faults_s {
    /* Per million segments or datagrams: up to delay_max_ns more latency. */
    std::uint32_t delay_ppm;
    std::uint64_t delay_max_ns;
    /* Per million sends on a stream: the connection resets behind them
     * (what was sent may never arrive). */
    std::uint32_t reset_ppm;
    /* Per million datagrams: lost, sent twice, passed by later ones. */
    std::uint32_t drop_ppm, dup_ppm, reorder_ppm;
    /* Only traffic with an end on this port (host order; 0: all). */
    std::uint16_t port;
} orv_sim_net_faults_t;
/* Null: none from now on. */
void orv_sim_net_faults_set(const orv_sim_net_faults_t *f);
/* Faults counted since the process started: resets, delays, datagrams
 * lost, doubled and reordered. */
typedef struct orv_sim_net_fault_counts_s {
    std::uint64_t resets, delays, drops, dups, reorders;
} orv_sim_net_fault_counts_t;
void orv_sim_net_fault_counts(orv_sim_net_fault_counts_t *out);
/* Resets every connection with an end on port (host order; 0: every
 * one): both ends see the reset. How many were reset. */
int orv_sim_net_reset_port(std::uint16_t port);

/* ---- the dispatch thread's wait ---- */

/* Lock of the network; the calls below need it held. */
void orv_sim_net_lock(void);
void orv_sim_net_unlock(void);
/* Events of fd now (0 for an unknown one); *next is lowered to the next
 * time they may change by themselves (arrivals, connect ends). */
short orv_sim_net_ready_locked(int fd, std::uint64_t now, std::uint64_t *next);
/* A waiter's poll of a set of descriptors that it makes again and again
 * (a dispatch thread's select, at every call and every wake-up): each look
 * polls again only the descriptors whose endpoint or pipes changed since
 * its last poll there, whose events are due to move by themselves, or
 * whose slot holds another descriptor, and answers what a poll of every
 * one would (the network wakes every waiter at every change, mostly for
 * another descriptor). Slot s of fds is slot s of every look. */
typedef struct orv_sim_net_poller_s orv_sim_net_poller_t;
/* The poller kept with the wake-up descriptor kick (made at the first
 * call; closed with kick). */
orv_sim_net_poller_t *orv_sim_net_poller_of_locked(int kick);
/* One of the caller's own, for the process (the streams task's). */
orv_sim_net_poller_t *orv_sim_net_poller_open_locked(void);
/* Whether any of fds[0..n) (fd < 0: none there) has one of its events or
 * of always at t; *next lowered as orv_sim_net_ready_locked for all. A
 * null p polls every one. The slots polled again are added to *looked
 * (when given), in order: every other slot's poll held. */
bool orv_sim_net_poller_any_locked(orv_sim_net_poller_t *p, const struct pollfd *fds, size_t n, short always,
                                   std::uint64_t now, std::uint64_t *next,
                                   std::vector<std::uint32_t> *looked = nullptr);
/* Every event of slot's descriptor at the last look (wanted or not). */
short orv_sim_net_poller_events_locked(const orv_sim_net_poller_t *p, size_t slot);
/* A select's answer from the last look, one pass: each of fds[0..n)'s
 * returned events, its events at that look that it wants or always (none
 * for a slot emptied or given to another descriptor than armed's since);
 * the count of slots with any. */
std::uint32_t orv_sim_net_poller_revents_locked(const orv_sim_net_poller_t *p, struct pollfd *fds,
                                                const struct pollfd *armed, size_t n, short always);
/* What a socket is now, for readiness reports that come with every change
 * (the kernel stand-in's streams, orv_sim_net_stream.cc). */
typedef struct orv_sim_net_status_s {
    short events;          /* poll's bits, as orv_sim_net_ready_locked */
    int tcp_state;         /* the TCP state it would be in (netinet/tcp.h) */
    size_t readable;       /* bytes a read takes now */
    size_t unsent;         /* bytes written and not yet read by the peer */
    size_t sndbuf;         /* the writer's capacity */
    bool peer_closed;      /* the peer's end of stream or reset arrived */
    std::uint64_t arrived; /* grows with every arrival: bytes, a connection, the end, a reset */
} orv_sim_net_status_t;
/* EBADF for an unknown fd; *next as orv_sim_net_ready_locked. */
int orv_sim_net_status_locked(int fd, std::uint64_t now, orv_sim_net_status_t *st, std::uint64_t *next);
/* As orv_sim_net_status_locked, for a caller that keeps the last status
 * it was given: *version (0 at first) names that one, and while it still
 * holds the answer is ORV_SIM_NET_SAME with *st untouched (*next lowered
 * all the same); otherwise *version names the new one. A watcher of many
 * sockets asks each at every change of the network, mostly for another. */
constexpr int ORV_SIM_NET_SAME = -1;
int orv_sim_net_status_since_locked(int fd, std::uint64_t now, orv_sim_net_status_t *st, std::uint64_t *next,
                                    std::uint64_t *version);
/* Waits for any change of the network, or deadline_ns. */
void orv_sim_net_wait_locked(std::uint64_t deadline_ns);
/* Wakes every waiter of the network. */
void orv_sim_net_wake_locked(void);
void orv_sim_net_kick_set_locked(int fd, bool kicked);
