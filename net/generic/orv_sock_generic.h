/*
 * The platform-independent socket layer: the socket table with its four
 * per-type locks and callbacks, the "sock dispatch" thread that polls the
 * registered descriptors and queues ready events for the worker pool, the
 * return queue through which other threads change the descriptor set, and
 * the alternate dispatch that runs any function on a pool thread.
 *
 * Invariants:
 * - The global mutex orv_sock_global_info.mutex guards the table, every
 *   entry and the descriptor set's bookkeeping; the lock conditions and
 *   deprecate_cond wait on it. It is taken before disp_mutex, never after.
 * - Only the dispatch thread changes the descriptor set.
 * - A dispatched event stays switched off in the set until the callback's
 *   type lock is released, and its data_ready_flags bit refuses a second
 *   dispatch, so one type of one socket never runs two callbacks at once.
 * - An entry is freed only when no dispatch is queued or running for it
 *   (num_in_dispatch) and no thread waits on one of its conditions
 *   (num_waiters); until then a removed entry is invisible to lookups.
 * - A return-queue request never outlives its entry: removal drops the
 *   socket from the set (or its queued requests) before the entry is freed.
 */
#pragma once

#include <atomic>

#include <stddef.h>

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_vl_bitmap.h"
#include "net/orv_sock_global.h"
#include "net/orv_sock_sys.h"
#include "net/orv_sock_types.h"

/* Bits of orv_sock_global_info.flags (the socket layer's). */
enum : orv_uint32_t {
    ORV_SOCK_GLOBAL_DISP_THREADS_RUN = 0x1,
    ORV_SOCK_GLOBAL_SHUTTING_DOWN = 0x4,
};

typedef orv_uint32_t orv_sock_rq_op_type_t;
enum : orv_sock_rq_op_type_t {
    ORV_SOCK_RQ_OP_ADD = 0,
    ORV_SOCK_RQ_OP_DROP = 1,
    ORV_SOCK_RQ_OP_ENABLE = 2,
    ORV_SOCK_RQ_OP_DISABLE = 3,
};

typedef struct orv_sock_dropinfo_s {
    orv_bool_t *doneflag;
    orv_cond_t *cond;
} orv_sock_dropinfo_t;

typedef struct orv_sock_rq_elem_s {
    orv_socket_t *socket;
    orv_int32_t slot;
    orv_uint32_t type;
    orv_sock_rq_op_type_t operation;
    orv_sock_dropinfo_t *dropinfo;
    orv_uint32_t ac;
    struct orv_sock_rq_elem_s *next;
    /* embedded in its entry (never on rq_fl); queued says it is linked */
    orv_bool_t embedded;
    orv_bool_t queued;
} orv_sock_rq_elem_t;

typedef struct orv_sock_hte_s {
    orv_socket_t socket;
    /* Told apart from an earlier socket of the same descriptor number
     * (never 0). */
    orv_uint64_t gen;
    orv_sock_callback_fun_t read_cb_fun;
    orv_sock_callback_fun_t write_cb_fun;
    orv_sock_callback_fun_t error_cb_fun;
    orv_sock_callback_fun_t connect_cb_fun;
    orv_status_t connect_rc;
    void *r_cb_arg1, *r_cb_arg2;
    void *w_cb_arg1, *w_cb_arg2;
    void *e_cb_arg1, *e_cb_arg2;
    void *c_cb_arg1, *c_cb_arg2;
    orv_bool_t deprecated;
    orv_bool_t dead;
    orv_bool_t needs_cleanup;
    orv_int32_t fdset_num;
    struct orv_sock_hte_s *next;
    orv_cond_t r_lock_cond, w_lock_cond, e_lock_cond, c_lock_cond;
    orv_cond_t deprecate_cond;
    orv_uint32_t in_disp_flags;
    orv_uint32_t data_ready_flags;
    orv_uint32_t flags;
    orv_int32_t slot;
    /* callbacks in progress, claims and holds; atomic for the holds of a
     * thread that pins the entry, which count without the global mutex */
    std::atomic<orv_uint32_t> num_in_dispatch;
    /* the read callback was set with ORV_SOCK_CB_STAY */
    orv_bool_t read_stays;
    /* a staying read callback's last release switched its event on in the
     * array but left telling the set to the end of the run (slot, or -1) */
    orv_int32_t read_tell_slot;
    /* the read claim holder's: claimed waits left that sleep at once, and
     * the backoff that set them (orv_sock_wait_readable_spin) */
    orv_uint8_t read_spin_skip, read_spin_backoff;
    /* What a staying worker read before it ran the read callback (it reads
     * first and waits only when nothing came), the read lock holder's:
     * the callback's reads take these bytes first, then the status of a
     * read that failed or met the end (orv_sock_generic_take_ahead). */
    orv_uint32_t ahead_off, ahead_len;
    orv_status_t ahead_st;
    /* that read filled the buffer: more may wait in the socket */
    bool ahead_full;
    /* the staying worker's: waits left that go without a read first, and
     * the backoff that set them (reads that found nothing in a row) */
    orv_uint8_t ahead_skip, ahead_backoff;
    char ahead[256];
    /* threads waiting on a lock condition or on deprecate_cond */
    orv_uint32_t num_waiters;
    /* of them, those waiting for the read lock: a claim then goes to them
     * first, and a staying worker gives it up between the slices of its
     * wait (orv_sock_stay_wait) */
    std::atomic<orv_uint32_t> read_lock_waiters;
    /* a thread that reads its own answers found the read claimed by a
     * staying worker: the stay gives way as to a read lock waiter, and no
     * worker stays with the socket until such a claim is had again (else
     * each answer would go from the worker to the waiting thread) */
    std::atomic<bool> claim_wanted;
    /* the stay whose waits switched the descriptor to blocking (null:
     * none): it alone switches it back, and no other stay switches it
     * before that (its claim may pass on before its switch back) */
    std::atomic<const void *> blocking_stay;
    /* requests of this socket on the return queue: a direct change of its
     * events (a re-enable, a claim) waits only for these, not for other
     * sockets' requests */
    orv_uint32_t rq_queued;
    /* requests that must never fail for lack of memory: the drop of a
     * deprecation and the re-enable of each type after its callback */
    orv_sock_rq_elem_t drop_rq;
    orv_sock_dropinfo_t drop_info;
    orv_sock_rq_elem_t enable_rq[4];
} orv_sock_hte_t;
/* A return-queue request names its entry by its socket field. */
static_assert(offsetof(orv_sock_hte_t, socket) == 0, "the entry starts with its socket");

typedef struct orv_sock_generic_fdset_desc_info_s {
    orv_uint32_t n_in_use;
    orv_int32_t max_slot;
    orv_int32_t prev_disp_slot;
    orv_sock_sys_fdset_t fdset;
    orv_uint64_t rev;
    orv_sock_rq_elem_t *rq_head;
    orv_sock_rq_elem_t *rq_tail;
    orv_freelist_t *rq_fl;
    orv_vl_bitmap_t used_slots;
    orv_uint32_t kick_select_count;
    /* True from the dispatch thread's last pass over the return queue
     * before a poll until it next takes the global mutex: only then does a
     * new request need a wake-up byte. While it is false the thread is
     * bound to pass the queue before it polls again. */
    orv_bool_t in_poll;
} orv_sock_fdset_info_t;

typedef struct orv_sock_generic_config_s {
    orv_uint32_t nsockets;
    orv_uint32_t npool;
    orv_bool_t connect_failure_causes_err_cb;
} orv_sock_generic_config_t;

/* The one descriptor set (index 0) and the poll timeout (15 ms). */
extern orv_sock_fdset_info_t *orv_sock_fdset_info;
extern orv_timespec_t orv_sock_select_timeout;

/* ---- start and stop ------------------------------------------------------ */

/* Table, entry freelist, descriptor set and the dispatch thread; 0, 5 or
 * the failing step's status. The worker pool must run already. */
orv_status_t orv_sock_generic_init(const orv_sock_generic_config_t *config);
/* Stops the dispatch thread, refuses late events, waits for the sockets
 * still open (0.5 s, then removes them, closing their descriptors, once
 * their dispatches have ended) and frees everything. */
void orv_sock_generic_shutdown(void);

/* ---- the socket table -------------------------------------------------- */

/* Registers a descriptor with in_flags; startsel asks the dispatch thread
 * to watch it. 5 when no entry can be had. */
orv_status_t orv_sock_generic_hte_install(orv_socket_t *sock_p, orv_bool_t startsel, orv_uint32_t in_flags);
orv_status_t orv_sock_generic_start_selecting(orv_socket_t *sock);
/* Sets (cb_func non-null) or clears one callback; see the .cc for the
 * lock, the hung-up refusal (9126) and the immediate connect dispatch. */
orv_status_t orv_sock_generic_set_callback(orv_socket_t *socket, orv_sock_callback_fun_t cb_func, void *cb_arg1,
                                           void *cb_arg2, orv_uint32_t type);
/* Takes the type's lock (exclusive). 7 bad type, 9101 unknown or removed
 * meanwhile, 9110 busy on a NONBLOCK socket without ORV_SOCK_CB_WAIT. */
orv_status_t orv_sock_generic_socket_lock(orv_socket_t *sock, orv_uint32_t type);
/* Releases it, re-arming the event when it was held for a callback; 9114
 * when not held. */
orv_status_t orv_sock_generic_socket_release(orv_socket_t *sock, orv_uint32_t type);
/* Out of the descriptor set, no more callbacks; waits for the dispatch
 * thread (never call it from that thread). A second call returns 0. */
orv_status_t orv_sock_generic_deprecate(orv_socket_t *sock);
/* Keeps the socket's descriptor open until the matching unhold, even
 * across its removal, for I/O done without the socket's lock. 9101 when
 * it is unknown, deprecated or removed. */
orv_status_t orv_sock_generic_hold(const orv_socket_t *sock);
/* A platform's read, first thing: a thread that runs the socket's read
 * callback gets the bytes its staying worker read ahead, or that read's
 * status. want is the bytes the vector holds (orv_sock_iov_bytes, which
 * the platform's read has counted). True when it answered the read (*st
 * and *n_read set). */
bool orv_sock_generic_take_ahead(const orv_socket_t *sock, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint64_t want, orv_uint32_t *n_read, orv_status_t *st);
void orv_sock_generic_unhold(const orv_socket_t *sock);
/* A thread that waits for a socket's next data runs the read callback
 * itself, as a pool thread runs a dispatched read event: claim takes the
 * event (its lock taken as a callback's, the event switched off in the set,
 * the entry held; 9110 when it is dispatched, locked or a set change is
 * pending, 9101 when the socket is unknown or deprecated); claimed waits up
 * to timeout_us for the socket to turn readable and runs the callback
 * (0), or hands the event back (9110). Either way the claim has ended. */
orv_status_t orv_sock_generic_read_claim(const orv_socket_t *sock, orv_sock_read_claim_t *claim);
orv_status_t orv_sock_generic_read_claimed(orv_sock_read_claim_t *claim, orv_uint32_t timeout_us);
orv_status_t orv_sock_generic_read_claim_or_hold(const orv_socket_t *sock, const void *arg1, const void *arg2,
                                                 orv_sock_read_claim_t *claim);
/* Or the claimant reads the socket itself: claim_wait waits up to
 * timeout_us for it to turn readable (0, else 9110), the claim kept;
 * claim_end releases the read lock as a callback's release would and
 * ends the claim, in one hold of the global mutex. */
orv_status_t orv_sock_generic_read_claim_wait(const orv_sock_read_claim_t *claim, orv_uint32_t timeout_us);
orv_status_t orv_sock_generic_read_claim_end(orv_sock_read_claim_t *claim);
/* Ends the claim with the read event parked (off, only the peer's
 * hang-up watched) while *watch reads expect; unpark switches a parked
 * event on again. */
orv_status_t orv_sock_generic_read_claim_park(orv_sock_read_claim_t *claim, orv_uint32_t *watch,
                                              orv_uint32_t expect);
orv_status_t orv_sock_generic_read_unpark(const orv_socket_t *sock);
/* Deprecates, clears the callbacks, wakes the lock waiters (they get
 * 9101) and closes and frees the entry now or after its last dispatch. */
orv_status_t orv_sock_generic_hte_remove(orv_socket_t *sock_p);
orv_status_t orv_sock_generic_get_flags(orv_socket_t *sock, orv_uint32_t flag, orv_uint32_t *out_flags);
/* The generation of the live socket of this descriptor (0: none). */
orv_uint64_t orv_sock_generic_socket_gen(const orv_socket_t *sock);
orv_status_t orv_sock_generic_set_flag(orv_socket_t *sock, orv_uint32_t flag, orv_bool_t clear);
/* The peer has gone: HUP, out of the set, the error callback once. */
orv_status_t orv_sock_generic_mark_socket_closed(orv_socket_t *sock);
/* Runs one queued socket event on a pool thread (the pool's hook). */
void orv_sock_generic_disp_func(orv_sock_hte_t *hte, orv_uint32_t type);
/* The socket's slot, -2 when it is not in the table; global mutex held. */
orv_int32_t orv_sock_generic_lookup_slot(orv_socket_t *socket);
/* Entries in the table (those awaiting clean-up included). */
orv_status_t orv_sock_generic_count_sockets(orv_uint32_t *count);

/* ---- the dispatch thread ----------------------------------------------- */

void orv_sock_generic_dispatch(void *set_index);
/* Global mutex held. */
void orv_sock_generic_process_return_queue(orv_uint32_t i);
void orv_sock_generic_do_dispatch(orv_sock_hte_t *hte, orv_uint32_t type, orv_bool_t *did_dispatch, orv_uint32_t i);

/* ---- alternate dispatch ------------------------------------------------ */

/* Queues fun(arg1, arg2) on the pool: with flag OWNED in desc (whose flags
 * become flags), otherwise in an element from disp_q_fl (5 when none).
 * 7 for a null fun. */
orv_status_t orv_sock_generic_alt_dispatch_full(orv_sock_alt_dispatch_data_t *desc, orv_sock_alt_disp_fun_t fun,
                                                void *arg1, void *arg2, orv_sock_alt_disp_flags_t flags);
/* Reserves an element (5 and null when none). */
orv_status_t orv_sock_generic_alt_dispatch_alloc(orv_sock_alt_dispatch_data_t **elem_out);
/* Queues an element obtained before; fun non-null (asserted). */
void orv_sock_generic_alt_dispatch_go(orv_sock_alt_dispatch_data_t *elem, orv_sock_alt_disp_fun_t fun, void *arg1,
                                      void *arg2);
/* Gives back an element that was never queued. */
void orv_sock_generic_alt_dispatch_free(orv_sock_alt_dispatch_data_t *elem);

/* A socket a platform's accept returned (fd, the peer's address in peer):
 * its entry installed, marked connected, the peer's address in addr_out
 * when asked. On failure the descriptor is closed with close_fd (before
 * the entry exists) or the socket destroyed, and *sock_out is -1. */
orv_status_t orv_sock_generic_accepted(orv_socket_t *sock_out, int fd, const struct sockaddr *peer,
                                       orv_net_addr_t *addr_out, int (*close_fd)(int));

/* ---- the descriptor set's arrays (user-space platforms) ------------------ */

size_t orv_sock_fdset_bytes(orv_uint32_t n);
/* Empty entries: no descriptor, no events. */
void orv_sock_fdset_clear(orv_sock_fdset_elem_t *elems, orv_uint32_t n);
void orv_sock_fdset_free_arrays(orv_sock_sys_fdset_t *fdset);
/* Both arrays grown to n entries, the new ones empty: 5 when no memory.
 * lock/unlock (may be null) bracket the swap, for a platform whose wait
 * reads `armed` under a lock of its own. */
orv_status_t orv_sock_fdset_grow(orv_sock_sys_fdset_t *fdset, orv_uint32_t n, void (*lock)(void),
                                 void (*unlock)(void));
