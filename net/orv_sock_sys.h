/*
 * The socket portability layer: what the RPC runtime and the storage
 * transport call to create, bind, connect, accept, read and write sockets,
 * set their options and register their callbacks, and what the dispatch
 * thread needs of the platform (its descriptor set: a poll array plus a
 * wake-up pipe). Every system error comes back as a status of the socket
 * range (orv_sock_err_linux_user_to_orv).
 *
 * Only IPv4 is usable: every conversion of an IPv6 address answers 1.
 * Calls on a socket run on caller threads holding the relevant type lock;
 * the descriptor-set calls run on the dispatch thread, except the wake-up,
 * which any thread calls with the global mutex held.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

struct orv_sock_generic_fdset_desc_info_s;
struct orv_sock_generic_global_desc_info_s;

/* ---- descriptor set ---------------------------------------------------- */

typedef struct pollfd orv_sock_fdset_elem_t;

enum : orv_uint16_t {
    ORV_SOCK_SYS_EV_READ = POLLIN,
    ORV_SOCK_SYS_EV_WRITE = POLLOUT,
    ORV_SOCK_SYS_EV_ERROR = POLLERR,
    ORV_SOCK_SYS_EV_HUP = POLLHUP,
    /* the peer shut its side: watched only while a read event is parked */
    ORV_SOCK_SYS_EV_RDHUP = POLLRDHUP,
};

/* The array grows in steps of this many entries. */
#define ORV_SOCK_SYS_FDSET_STEP 20u

/* The array is what the dispatch logic reads and writes; the wait itself
 * runs on an epoll set that mirrors it. `armed` holds, slot by slot, the
 * descriptor and events the epoll set was last told, and in its returned
 * events the events noted for the slot but maybe not yet told (see
 * orv_sock_linux_user_rearm_mark); both arrays have n_alloc entries. The
 * array changes only under the socket layer's global mutex, `armed` and
 * the arrays' places also under the platform's lock of the epoll set,
 * which a telling thread takes without the global mutex (user build).
 * The epoll set's registrations are one-shot: a report switches the slot
 * off there (`armed` then holds that mark), so a dispatched event costs no
 * call to switch it off; a slot is armed again only for an event besides
 * errors. Otherwise it reports what level-triggered poll would, and a
 * re-armed event counts even for a wait already under way, so re-enabling
 * an event after its callback needs no wake-up of the dispatch thread. */
typedef struct orv_sock_sys_fdset_s {
    int kick_pipe[2]; /* read end, write end */
    orv_uint32_t n_alloc;
    orv_sock_fdset_elem_t *fdset;
    int epoll_fd;
    orv_sock_fdset_elem_t *armed;
} orv_sock_sys_fdset_t;

/* 20 zeroed entries (5), the wake-up pipe (mapped error), entry 0 = the
 * pipe's read end watched for readable. */
orv_status_t orv_sock_sys_fdset_init(orv_sock_sys_fdset_t *fdset);
void orv_sock_sys_fdset_destroy(orv_sock_sys_fdset_t *fdset);
/* Grows the array when slot is beyond it (5), then stores the descriptor
 * with no events requested or returned. */
orv_status_t orv_sock_linux_user_insert_in_fdset(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot,
                                                 orv_socket_t socket);
/* Global mutex held: tells the epoll set the slot's events at once, also
 * while the dispatch thread waits. False (nothing done) when the slot's
 * descriptor is not yet the one the set knows: then only the dispatch
 * thread's next pass may bring it up to date. */
orv_bool_t orv_sock_linux_user_rearm_slot(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot);
/* The same in two steps, so that the system call runs outside the global
 * mutex: the mark (global mutex held) notes the slot's events, answering
 * as rearm_slot, and sets *to_tell when the epoll set has yet to be told;
 * the tell, with or without the global mutex, by a thread that keeps the
 * descriptor fd open meanwhile, tells it the slot's latest noted events
 * (nothing when the slot no longer holds fd, or holds nothing new, or
 * another thread is telling it and tells the newer events after its own
 * call): one call per slot at a time, `armed` taking what it told once
 * it is back, so that what `armed` holds is what the set was told, and
 * no mark waits for a system call. Tells of one slot in any order leave the
 * set with its latest events; until then it may report an event the array
 * has switched off, which the returned events never show. */
orv_bool_t orv_sock_linux_user_rearm_mark(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot, orv_bool_t *to_tell);
void orv_sock_linux_user_rearm_tell(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot, orv_socket_t fd);
/* Waits up to timeout_us for the descriptor to turn readable or to fail:
 * true when it did. Called on a thread that holds the socket's read event
 * (switched off in the set), so the dispatch thread does not see it. */
orv_bool_t orv_sock_linux_user_wait_readable(orv_socket_t socket, orv_uint32_t timeout_us);
/* orv_sock_sys_readv that never waits for data, on a blocking socket too
 * (a staying worker's look before it waits). */
orv_status_t orv_sock_linux_user_readv_now(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                           orv_uint32_t *n_read);
/* The same for any of n descriptors (at most 32), each held that way: the
 * mask of those that turned readable or failed, 0 when none did. */
orv_uint32_t orv_sock_linux_user_wait_readable_any(const orv_socket_t *socks, orv_uint32_t n, orv_uint32_t timeout_us);
/* A staying worker's tick: a periodic timer the calling thread waits on
 * beside its sockets, made at its first stay and kept for its life; -1
 * where none can be had (the waits then take timeouts of their own). */
orv_int32_t orv_sock_linux_user_tick_of_thread(void);
/* Starts the tick every period_us (0 stops it), its count from nothing. */
orv_bool_t orv_sock_linux_user_tick_set(orv_int32_t tick, orv_uint32_t period_us);
/* By any thread: the tick comes at once, then every period_us. */
void orv_sock_linux_user_tick_poke(orv_int32_t tick, orv_uint32_t period_us);
/* Whether the socket's owner made it non-blocking through the layer
 * (ORV_SOCK_OPT_NONBLOCKING), noted where that is set and at the close:
 * its reads and writes then never wait, whatever mode the descriptor is in
 * (orv_sock_linux_user_stay_blocking). */
void orv_sock_linux_user_note_nonblocking(orv_socket_t socket, orv_bool_t on);
orv_bool_t orv_sock_linux_user_never_waits(orv_socket_t socket);
/* A staying worker alone on a socket made non-blocking through the layer
 * (ORV_SOCK_OPT_NONBLOCKING) waits for its data inside the read, as a
 * plain blocking reader does: a poll before the read is a second system
 * call a message. On: the descriptor blocks for the stay and its reads
 * give up after period_us; the layer's own reads and writes of it never
 * wait all the same. False (nothing changed) where the socket was not
 * made non-blocking that way or the switch failed. Off: non-blocking
 * again, unless its owner made it blocking meanwhile. */
orv_bool_t orv_sock_linux_user_stay_blocking(orv_socket_t socket, orv_bool_t on, orv_uint32_t period_us);
/* The read of a socket switched so, into buf: ORV_OK with *n bytes, or
 * with none when the period passed (*timed_out) or the wait was woken
 * (orv_sock_linux_user_read_wake); the end and failures as
 * orv_sock_sys_readv reports them. */
orv_status_t orv_sock_linux_user_read_waiting(orv_socket_t socket, void *buf, orv_uint32_t len, orv_uint32_t *n,
                                              orv_bool_t *timed_out);
/* The calling thread, as orv_sock_linux_user_read_wake names it. */
orv_uint64_t orv_sock_linux_user_thread_self(void);
/* By any thread, while that thread lives: its waiting read ends now (a
 * wake just before the read begins leaves it to its period). */
void orv_sock_linux_user_read_wake(orv_uint64_t thread);
/* orv_sock_linux_user_wait_readable_any with no timeout, the tick ending
 * it instead: *ticks the ticks come since the last look (0 when none). */
orv_uint32_t orv_sock_linux_user_wait_readable_ticked(const orv_socket_t *socks, orv_uint32_t n, orv_int32_t tick,
                                                      orv_uint32_t *ticks);
/* The same for room to write (or a failure). */
orv_bool_t orv_sock_linux_user_wait_writable(orv_socket_t socket, orv_uint32_t timeout_us);
/* The same without sleeping: looks for up to spin_us (the simulation
 * waits instead, since its clock moves only while every task waits). */
orv_bool_t orv_sock_linux_user_spin_readable(orv_socket_t socket, orv_uint32_t spin_us);
orv_bool_t orv_sock_linux_user_spin_writable(orv_socket_t socket, orv_uint32_t spin_us);
/* The same for room (write) or data, giving the processor up after each
 * look to whatever else is runnable on it: a look that takes no processor
 * the machine's other threads want. */
orv_bool_t orv_sock_linux_user_spin_yielding(orv_socket_t socket, orv_bool_t write, orv_uint32_t spin_us);
/* How many threads may spin at once that way: half the processors the
 * process may run on, at least one. */
orv_uint32_t orv_sock_linux_user_spinners_max(void);
/* Whether the machine has processors to spare: its load (the one-minute
 * average of runnable threads) below its processors. A claimed read
 * spins only then (a thread waiting held in the middle of a transfer
 * looks yielding instead, whatever the load). */
orv_bool_t orv_sock_linux_user_machine_has_room(void);
/* Whether a thread this process wakes finds a processor of its own: the
 * machine has room (above) and the process may run on more than one. */
orv_bool_t orv_sock_linux_user_room_beside(void);
/* Wakes the dispatch thread; global mutex held. At most one byte is ever
 * waiting in the pipe. */
orv_status_t orv_sock_linux_user_kick_select(struct orv_sock_generic_fdset_desc_info_s *info);
/* One wait over the first n_descriptors entries, with poll's results in
 * their returned events; num_ready counts the pipe too. Called and
 * returning with the global mutex held, which it drops only for the wait:
 * before it the epoll set is brought up to date (its changes of events
 * told after the mutex is dropped), after it the returned events are
 * filled in and a wake-up byte consumed. */
orv_status_t orv_sock_linux_user_select(struct orv_sock_generic_fdset_desc_info_s *info, orv_uint32_t n_descriptors,
                                        const orv_timespec_t *timeout_ts, orv_uint32_t *num_ready,
                                        struct orv_sock_generic_global_desc_info_s *global);
orv_uint32_t orv_sock_linux_user_hashfunc_sock(void *socket);
/* The user build's generation of a descriptor's live socket: a socket
 * made later on the same number has another (0: no live socket). */
orv_uint64_t orv_sock_linux_user_socket_gen(const orv_socket_t *socket);
/* A socket handle's hash value, for tables keyed by socket (both builds). */
orv_uint32_t orv_sock_sys_hashfunc_sock(void *socket);
/* Keeps a socket from being closed, and its handle from being reused,
 * while its owner writes to it without the owner's own lock: 0 when held.
 * A build that cannot hold one answers otherwise, and the owner writes
 * under its lock. */
orv_status_t orv_sock_sys_hold(const orv_socket_t *sock);
void orv_sock_sys_unhold(const orv_socket_t *sock);
/* A thread that expects the next message of a socket runs the socket's
 * read callback itself instead of a worker being handed the event.
 * claim (any locks but the socket layer's held): takes the read event as
 * the dispatch thread takes it for a worker, and keeps the socket open; 0
 * when claimed, any other status when not (busy or gone). claimed (no
 * lock held): waits up to timeout_us
 * for the socket to turn readable and runs the callback (0), or hands the
 * event back (a timeout of 0 only hands it back); the claim ends there. */
orv_status_t orv_sock_sys_read_claim(const orv_socket_t *sock, orv_sock_read_claim_t *claim);
orv_status_t orv_sock_sys_read_claimed(orv_sock_read_claim_t *claim, orv_uint32_t timeout_us);
/* A callback that holds its socket's read lock (type ORV_SOCK_CB_READ)
 * or write lock (ORV_SOCK_CB_WRITE) and knows more is on its way (the rest
 * of a message begun, room for one being written) waits for it on its own
 * thread, with no other lock held, instead of handing the event back to
 * the dispatch thread and a worker: up to timeout_us for the socket to
 * turn readable or writable, or to fail; true when it did. It looks
 * without sleeping for a short while first (a peer moving a large
 * transfer frees room or sends more within microseconds), giving the
 * processor up after each look, with no more spinners than half the
 * processors. A build whose
 * sockets are not waited on so (the module) answers false at once. */
orv_bool_t orv_sock_sys_wait_held(const orv_socket_t *sock, orv_uint32_t type, orv_uint32_t timeout_us);
/* An owner that dropped its own lock claims (any locks but the socket
 * layer's held): the socket only when its read callback's arguments are
 * still arg1 and arg2, so that a handle closed and reused meanwhile is not
 * taken for the owner's. 0: claimed as by read_claim; 9110: not claimed
 * but held as by orv_sock_sys_hold (unhold pairs with it), a parked event
 * switched on again; otherwise nothing claimed or held (not the owner's
 * socket any more, or one being closed). */
orv_status_t orv_sock_sys_read_claim_or_hold(const orv_socket_t *sock, const void *arg1, const void *arg2,
                                             orv_sock_read_claim_t *claim);
/* The claimant reads the socket itself instead of through the callback:
 * claim_wait (no lock held) waits up to timeout_us for the socket to turn
 * readable (0) or not (9110), the claim held either way; claim_end (any
 * locks but the socket layer's held) releases the read lock, switching
 * the event on again, and ends the claim. */
orv_status_t orv_sock_sys_read_claim_wait(const orv_sock_read_claim_t *claim, orv_uint32_t timeout_us);
orv_status_t orv_sock_sys_read_claim_end(orv_sock_read_claim_t *claim);
/* A claimant that expects nothing more until it claims again ends its
 * claim with the read event parked: left off in the set (the next claim
 * takes it without switching it off), with the peer's hang-up still
 * watched (it dispatches the read callback), as long as *watch, which
 * every other sender changes before it calls read_unpark, still reads
 * expect under the socket layer's lock; otherwise as claim_end. unpark
 * (any locks but the socket layer's held) switches a parked read event on
 * again and leaves any other one as it is. */
orv_status_t orv_sock_sys_read_claim_park(orv_sock_read_claim_t *claim, orv_uint32_t *watch, orv_uint32_t expect);
orv_status_t orv_sock_sys_read_unpark(const orv_socket_t *sock);

/* ---- errors ------------------------------------------------------------ */

/* A system error number as a status (0 and EINTR give 0; unknown numbers
 * give 3 after a log line). */
orv_status_t orv_sock_err_linux_user_to_orv(int err);

/* ---- start and stop ------------------------------------------------------ */

/* Installs the dispatch hook, ignores SIGPIPE (keeping the old action),
 * sizes and starts the worker pool, then the generic layer; a failure
 * undoes what was started. */
orv_status_t orv_sock_sys_init(orv_uint32_t npool);
void orv_sock_sys_shutdown(void);

/* Debug bits of the platform's socket layer: 1 I/O lines, 2 callbacks,
 * 4 life of entries, 8 locks. */
extern orv_uint32_t orv_sock_generic_debug;

/* ---- alternate dispatch ------------------------------------------------------ */

/* What every layer calls to run a function on a worker: the platform's
 * pool (the user build's dispatch queue, the kernel's socket workers).
 * full: with flag OWNED the caller's request (whose flags become flags),
 * otherwise one from the request freelist (5 when none); alloc reserves a
 * request (5 and null when none), go queues one reserved before, free
 * gives back one never queued. */
orv_status_t orv_sock_sys_alt_dispatch_full(orv_sock_alt_dispatch_data_t *desc, orv_sock_alt_disp_fun_t fun,
                                            void *arg1, void *arg2, orv_sock_alt_disp_flags_t flags);
orv_status_t orv_sock_sys_alt_dispatch_alloc(orv_sock_alt_dispatch_data_t **elem_out);
/* Whether the calling thread is a pool worker running a socket callback,
 * one that serves the alternate queue once the callback returns (false in
 * the user build, whose workers cannot tell). */
orv_bool_t orv_sock_sys_in_worker_callback(void);
void orv_sock_sys_alt_dispatch_go(orv_sock_alt_dispatch_data_t *elem, orv_sock_alt_disp_fun_t fun, void *arg1,
                                  void *arg2);
void orv_sock_sys_alt_dispatch_free(orv_sock_alt_dispatch_data_t *elem);

/* ---- sockets ------------------------------------------------------------- */

/* Type 1: IPv4 stream, 2: IPv6 stream; other types 9109. */
orv_status_t orv_sock_sys_socket_create(orv_net_addr_type_t addr_type, orv_socket_t *sock_p);
/* Datagram and raw IPv4/IPv6 sockets are registered CONNECTIONLESS and
 * watched at once; others are registered unwatched. */
orv_status_t orv_sock_sys_socket_create_type(orv_socket_t *sock_p, int domain, int type, int protocol);
/* Shuts the sending side, then removes the socket (9101 when unknown). */
orv_status_t orv_sock_sys_socket_destroy(orv_socket_t *sock_p);
orv_status_t orv_sock_sys_socket_close(orv_socket_t *sock_p);

orv_status_t orv_sock_sys_deprecate(orv_socket_t *sock);
orv_status_t orv_sock_sys_set_callback(orv_socket_t *sock, orv_sock_callback_fun_t cb_func, void *cb_arg1,
                                       void *cb_arg2, orv_uint32_t type);
orv_status_t orv_sock_sys_socket_lock(orv_socket_t *sock, orv_uint32_t type);
orv_status_t orv_sock_sys_socket_release(orv_socket_t *sock, orv_uint32_t type);

/* A port of 0 on a RESTRICTED_PORT socket picks one in 600..1022; a busy
 * fixed port is tried three times 1 ms apart. A wildcard address or port
 * comes back filled in. */
orv_status_t orv_sock_sys_bind(orv_socket_t *sock, orv_net_addr_t *addr, orv_uint32_t max_backlog);
orv_status_t orv_sock_sys_listen(orv_socket_t *sock, orv_uint32_t max_backlog);
/* 55 while the connect goes on (the C callback reports the end), 0 when it
 * finished at once. */
orv_status_t orv_sock_sys_connect(orv_socket_t *sock, const orv_net_addr_t *addr);
/* addr_out may be null. */
orv_status_t orv_sock_sys_accept(orv_socket_t *sock_in, orv_socket_t *sock_out, orv_net_addr_t *addr_out);
orv_status_t orv_sock_sys_get_conn_rc(orv_socket_t *sock);
orv_status_t orv_sock_sys_getname(orv_socket_t *sock, orv_net_addr_t *addr, orv_bool_t peer);
/* The user owning the other end of a connected loopback TCP socket (the
 * socket the local peer accepted it on, which belongs to the owner of the
 * peer's listening socket): 8 when the system shows no such socket. */
orv_status_t orv_sock_sys_peer_owner_uid(orv_socket_t *sock, orv_uint32_t *uid);
/* The names of option identifiers 0 to 9 ("NoDelay" .. "Linger"), for
 * messages; the later identifiers have none. */
extern const char *const orv_sock_so_names[ORV_SOCK_OPT_LINGER + 1];
orv_status_t orv_sock_sys_getsockopt(orv_socket_t *sock, orv_uint32_t optid, orv_sock_optval_t *optval);
orv_status_t orv_sock_sys_setsockopt(orv_socket_t *sock, orv_uint32_t optid, const orv_sock_optval_t *optval);
/* Not supported here: 1, mss untouched. */
orv_status_t orv_sock_sys_get_mss(orv_socket_t *sock, orv_uint32_t *mss);

/* ---- data ------------------------------------------------------------------ */

/* 9113 with 0 read when the peer has closed; nothing available is 0 with
 * 0 read. */
orv_status_t orv_sock_sys_readv(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                orv_uint32_t *n_read);
orv_status_t orv_sock_sys_read(orv_socket_t *socket, void *buf, orv_uint32_t nbytes, orv_uint32_t *n_read);
/* A closed peer gives 9128, never a signal; a full buffer is 0 with 0
 * written. */
orv_status_t orv_sock_sys_writev(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint32_t *n_written);
/* The same, telling the stack that the writer writes again at once: it
 * may hold back a tail shorter than a segment until that write, so the
 * peer takes both in one segment and one wake-up. Whoever ends such a run
 * without a plain write pushes the tail (orv_sock_sys_push). */
orv_status_t orv_sock_sys_writev_more(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_uint32_t *n_written);
/* Sends what writes with more to follow held back; nothing else changes. */
orv_status_t orv_sock_sys_push(orv_socket_t *socket);
orv_status_t orv_sock_sys_write(orv_socket_t *socket, const void *buf, orv_uint32_t nbytes,
                                orv_uint32_t *n_written);
orv_status_t orv_sock_sys_recvfrom(orv_socket_t *sock, void *data, orv_uint32_t data_size, int flags,
                                   orv_net_addr_t *addr, orv_uint32_t *bytes_received);
orv_status_t orv_sock_sys_sendto(orv_socket_t *sock, const void *data, orv_uint32_t data_size, int flags,
                                 const orv_net_addr_t *addr, orv_uint32_t *bytes_sent);

/* ---- addresses ----------------------------------------------------------- */

orv_status_t orv_sock_sys_netaddr_to_sockaddr(const orv_net_addr_t *orvaddr, struct sockaddr_storage *sockaddr);
orv_status_t orv_sock_sys_sockaddr_to_netaddr(const struct sockaddr *sockaddr, orv_net_addr_t *orvaddr);

/* ---- seams ------------------------------------------------------------- */

/* The system calls behind bind, connect and accept, and the process id
 * that picks the first restricted port; tests replace them to provoke busy
 * ports and interrupted calls. */
extern int (*orv_sock_linux_user_bind_proc)(int fd, const struct sockaddr *addr, socklen_t len);
extern int (*orv_sock_linux_user_getpid_proc)(void);
extern int (*orv_sock_linux_user_connect_proc)(int fd, const struct sockaddr *addr, socklen_t len);
extern int (*orv_sock_linux_user_accept_proc)(int fd, struct sockaddr *addr, socklen_t *len);
