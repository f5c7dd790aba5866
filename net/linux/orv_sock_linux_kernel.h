/*
 * Kernel sockets: the socket record that wraps a kernel `struct socket`,
 * the module state with its event queues, the free patterns that catch a
 * record written after it was freed, and the TCP state changes that raise
 * an error event.
 *
 * Invariants:
 * - A record's lock guards every field but the four queue links, which
 *   the queue lock guards; the socket hash mutex is taken before a record
 *   lock, a record lock before the queue lock; nothing sleeps under either
 *   spin lock.
 * - A record is on a queue exactly when its on-queue flag for that queue
 *   is set; queue_len counts the entries of the five queues (written
 *   under the queue lock with atomic stores, since a stay reads it without
 *   the lock).
 * - A free record, read scratch record or alternate request is filled with
 *   its pattern byte (0xde, 0xcd, 0xbc) save for its link word.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_thread_slot.h"
#include "net/orv_sock_trace.h"
#include "net/orv_sock_types.h"

/* Record flags. */
enum : orv_uint32_t {
    ORV_SOCK_LK_NONBLOCK = 0x1,
    ORV_SOCK_LK_ON_RQ = 0x2,
    ORV_SOCK_LK_ON_WQ = 0x4,
    ORV_SOCK_LK_ON_EQ = 0x8,
    ORV_SOCK_LK_ON_CQ = 0x10,
    ORV_SOCK_LK_DETACHED = 0x20,
    ORV_SOCK_LK_ERROR_RAISED = 0x100,
    /* the read callback was set with ORV_SOCK_CB_STAY: its peer sends
     * again soon, so the worker that ran it may stay for the next data */
    ORV_SOCK_LK_READ_STAYS = 0x200,
    ORV_SOCK_LK_RESERVED_PORT = 0x1000,
};

/* Connection state flags. */
enum : orv_uint32_t {
    ORV_SOCK_LK_HUNG_UP = 0x2,
    ORV_SOCK_LK_CONNECTING = 0x4,
    ORV_SOCK_LK_CONNECTED = 0x8,
    ORV_SOCK_LK_LISTENING = 0x20,
    ORV_SOCK_LK_CONNECT_DELIVERED = 0x400,
    ORV_SOCK_LK_ERROR_DEFERRED = 0x800,
};

typedef struct orv_sock_linux_kernel_sock_s {
    spinlock_t lock;
    struct socket *sock;
    orv_uint32_t tcp_state;
    orv_uint32_t write_dispatched;
    orv_uint32_t failsafe_enqueues;
    orv_uint32_t flags;
    struct orv_sock_linux_kernel_sock_s *r_next, *w_next, *e_next, *c_next;
    struct orv_sock_linux_kernel_sock_s *hash_next; /* the freelist's link while free */
    orv_sock_callback_fun_t read_cb_fun, write_cb_fun, error_cb_fun, connect_cb_fun;
    void *r_cb_arg1, *r_cb_arg2, *w_cb_arg1, *w_cb_arg2, *e_cb_arg1, *e_cb_arg2, *c_cb_arg1, *c_cb_arg2;
    wait_queue_head_t r_wait, w_wait, e_wait, c_wait;
    orv_uint32_t lock_flags;
    orv_uint32_t state_flags;
    orv_status_t connect_rc;
    orv_sim_sk_data_ready_t orig_data_ready;
    orv_sim_sk_hook_t orig_write_space;
    orv_sim_sk_hook_t orig_state_change;
    void *orig_user_data;
    orv_uint32_t num_currently_dispatching;
    orv_uint32_t should_destroy;
    orv_uint32_t destructed;
    /* what the caller's handle holds; workers hand its address to callbacks */
    orv_socket_t handle;
    /* a read claimant's spin before it sleeps: after k spins in a row that
     * found nothing, the next 2^k - 1 claimed waits sleep at once */
    orv_uint8_t read_spin_backoff, read_spin_skip;
    /* the record's number, from its registration: what the transport's
     * socket map chains it by, so where a record lies steers no chain */
    orv_uint32_t seq;
    /* whose parts of num_currently_dispatching are a read claim's and
     * holds' (a hold past the slots is not noted): a destroy counts only
     * its own task's parts of this socket as done */
    struct task_struct *claim_task;
    struct task_struct *hold_task[4];
} orv_sock_linux_kernel_sock_t;

/* One queue of records, linked through the link selected by its type. */
typedef struct orv_sock_linux_kernel_queue_s {
    orv_sock_linux_kernel_sock_t *head, *tail;
} orv_sock_linux_kernel_queue_t;

typedef struct orv_sock_junk_s {
    spinlock_t queue_lock;
    orv_uint32_t queue_len;
    orv_sock_linux_kernel_queue_t rq, wq, eq, cq;
    orv_sock_alt_dispatch_data_t *altq_head, *altq_tail;
    std::atomic<orv_uint32_t> total_socks;
    std::atomic<orv_uint32_t> records_registered; /* the last record's seq */
    orv_uint32_t npool;
    orv_mutex_t hash_mutex;
    orv_hash_table_t *ht;
    orv_freelist_t *altq_fl;
    wait_queue_head_t pool_wait;
    /* staying workers asleep on their socket, woken for queued work
     * that finds no idle worker on pool_wait */
    wait_queue_head_t stay_wait;
    orv_thread_group_t thg;
    orv_uint32_t flags;
} orv_sock_junk_t;

extern orv_sock_junk_t orv_sock_junk;

/* ---- free patterns ------------------------------------------------------------------ */

inline constexpr orv_uint8_t ORV_SOCK_LK_SOCK_PATTERN = 0xde;
inline constexpr orv_uint8_t ORV_SOCK_LK_VEC_PATTERN = 0xcd;
inline constexpr orv_uint8_t ORV_SOCK_LK_ALTQ_PATTERN = 0xbc;

/* What a pattern-checked freelist holds: item size, pattern byte and the
 * offset of the link word. */
typedef struct orv_sock_linux_kernel_pattern_s {
    size_t size;
    orv_uint8_t byte;
    size_t link_offset;
} orv_sock_linux_kernel_pattern_t;

/* The freelist's item init and clean procedures (rock: the pattern):
 * both fill the item. */
orv_status_t orv_sock_linux_kernel_pattern_init(void *item, void *rock);
void orv_sock_linux_kernel_pattern_clean(void *item, void *rock);
/* An item from the freelist (null when none), checked. */
void *orv_sock_linux_kernel_pattern_get(orv_freelist_t *fl, const orv_sock_linux_kernel_pattern_t *pattern);
/* Gives the link word the pattern back and compares the whole item with
 * the pattern: a difference prints both as hex dumps and fails the
 * assertion "0". */
void orv_sock_linux_kernel_pattern_check(void *item, const orv_sock_linux_kernel_pattern_t *pattern);
/* Fills the item and gives it back. */
void orv_sock_linux_kernel_pattern_put(orv_freelist_t *fl, void *item, const orv_sock_linux_kernel_pattern_t *pattern);

extern const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_sock_pattern;
extern const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_vec_pattern;
extern const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_altq_pattern;

/* ---- the socket hash ------------------------------------------------------------------- */

orv_uint32_t orv_sock_kernel_hashfunc_raw(const void *record);
orv_uint32_t orv_sock_kernel_hashfunc(void *record);
/* The number of the record a handle holds (0 for no socket). */
orv_uint32_t orv_sock_linux_kernel_hashfunc_sock(void *handle);
/* 0 when the two records are the same, else 28. */
orv_status_t orv_sock_kernel_matchfunc(void *a, void *b);

/* ---- event queues ------------------------------------------------------------------- */

/* Wakes one sleeping worker for queued work: an idle one, or, when none
 * waits, a staying one, which leaves its socket for the queues (no lock
 * needed; the queue lock keeps the queuer and a sleeper in order). */
void orv_sock_linux_kernel_wake_worker(void);
/* Record lock held: appends the record to the type's queue (1, 2, 4 or 8)
 * unless it is on it, counts it and wakes one sleeping worker. */
void orv_sock_linux_kernel_queue_insert_tail(orv_uint32_t type, orv_sock_linux_kernel_sock_t *rec);
/* Queue lock held: unlinks the head of the type's queue (null when empty);
 * the caller clears the on-queue flag under the record lock. */
orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_queue_remove_head(orv_uint32_t type);

/* ---- TCP state changes ----------------------------------------------------------------- */

typedef struct orv_sock_linux_kernel_state_change_s {
    orv_uint32_t valid;
    orv_uint32_t prev;
    orv_uint32_t next;
    const char *name;
} orv_sock_linux_kernel_state_change_t;
/* The changes that raise an error event, ended by a row with valid 0
 * (state 0 is "NULL": no change recorded yet). */
extern const orv_sock_linux_kernel_state_change_t orv_sock_linux_kernel_state_change_table[];
/* The table's row for (prev, next), or null. */
const orv_sock_linux_kernel_state_change_t *orv_sock_linux_kernel_state_change_lookup(orv_uint32_t prev,
                                                                                     orv_uint32_t next);

/* ---- kernel-socket callbacks and registration ---------------------------------------- */

/* The record a kernel socket belongs to (its sk_user_data), or null. */
orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_rec_of(struct sock *sk);
void orv_sock_linux_kernel_wake_up_sk(struct sock *sk);
/* Armed and disarmed data-ready, armed and disarmed write-space, state
 * change and destructor (softirq or process context). */
void orv_sock_linux_kernel_read_cb(struct sock *sk, int bytes);
void orv_sock_linux_kernel_read_cb_noop(struct sock *sk, int bytes);
void orv_sock_linux_kernel_write_cb(struct sock *sk);
void orv_sock_linux_kernel_cb_noop(struct sock *sk);
void orv_sock_linux_kernel_state_change(struct sock *sk);
void orv_sock_linux_kernel_cb_destruct(struct sock *sk);

/* Clears the record's callbacks and state, points the kernel socket at it,
 * enters it in the socket hash (when there is one), keeps the given
 * originals (or the socket's own) and installs the disarmed hooks. */
void orv_sock_linux_kernel_register(orv_sock_linux_kernel_sock_t *rec, orv_sim_sk_data_ready_t orig_data_ready,
                                    orv_sim_sk_hook_t orig_write_space, orv_sim_sk_hook_t orig_state_change);
/* Detaches: callbacks cleared, the kernel's hooks put back, lock waiters
 * woken, off every queue, flags exactly DETACHED. */
void orv_sock_linux_kernel_restore_sock(orv_sock_linux_kernel_sock_t *rec);

/* ---- per-type locks and readiness ------------------------------------------------------- */

/* Record lock held: takes the type's lock, sleeping for it unless
 * non-blocking; 9101 once the socket is being destroyed, 9110 when busy
 * and non-blocking. */
orv_status_t orv_sock_linux_kernel_take_lock(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type,
                                             orv_bool_t nonblocking);
void orv_sock_linux_kernel_drop_lock(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type);
/* Free send space at least half of what is queued. */
orv_bool_t orv_sock_linux_kernel_writable(struct sock *sk);
/* 1 (stop) when there is nothing to write to or for, else SOCK_DONE. */
int orv_sock_linux_kernel_stop_writing(orv_sock_linux_kernel_sock_t *rec);
/* Record lock held: queues the type again when its event still holds. */
void orv_sock_linux_kernel_requeue(orv_uint32_t type, orv_sock_linux_kernel_sock_t *rec);
/* The end of a connection attempt into connect_rc and the state flags;
 * always the connect type (8). */
orv_uint32_t orv_sock_determine_conn_result(orv_sock_linux_kernel_sock_t *rec);

/* A kernel error (negative errno, or 0) as a status; an unknown one logs
 * and gives 9137. */
orv_status_t orv_sock_err_linux_kernel_to_orv(int err);

/* ---- the workers -------------------------------------------------------------------- */

/* Scheduler trace records of the workers, as the user build's dispatch
 * threads write them: a queued alternate item (filter 4, event 1), and
 * the start and end of an alternate item or a socket callback (filter 6,
 * events 4 and 5). */
enum : orv_uint32_t {
    ORV_SOCK_LK_SCHED_TRACE_QUEUE = 4,
    ORV_SOCK_LK_SCHED_TRACE_RUN = 6,
    ORV_SOCK_LK_SCHED_EV_QUEUED = 1,
    ORV_SOCK_LK_SCHED_EV_START = 4,
    ORV_SOCK_LK_SCHED_EV_END = 5,
};

/* Queues an alternate-dispatch request (event type 1) at the tail of its
 * queue (a scheduler trace record first); unless its flag 2 is set, wakes
 * one sleeping worker. */
void orv_sock_linux_kernel_altq_insert(orv_sock_alt_dispatch_data_t *req);
/* Worker state across the passes of one wake-up: the alternate toggle and
 * count, the read preference and count. */
typedef struct orv_sock_linux_kernel_turn_s {
    orv_bool_t alt_toggle;
    orv_uint32_t alt_count;
    orv_bool_t read_pref;
    orv_uint32_t read_count;
    /* the last socket whose staying read callback this worker ran (only
     * an address: looked up in the socket hash before it is touched) */
    orv_sock_linux_kernel_sock_t *stay;
} orv_sock_linux_kernel_turn_t;
void orv_sock_linux_kernel_turn_reset(orv_sock_linux_kernel_turn_t *turn);
struct orv_sock_lk_task_s;
/* Serves the queues until a pass finds them all empty: alternate items
 * first (then, every other block of 16, one socket event after each),
 * socket events by connect, error, then reads and writes alternating in
 * blocks of 16 picks. */
void orv_sock_linux_kernel_serve(orv_sock_linux_kernel_turn_t *turn, struct orv_sock_lk_task_s *task = nullptr);
/* A worker that ran out of work stays with turn->stay, the server socket
 * whose read callback it ran last: it claims the socket's read event
 * and waits a while for the next message there (its spin first, then the
 * kernel socket's wait queue), runs the read callback for it and serves
 * the queues again, so the next request needs no queueing and no wake-up
 * of another worker. No more workers stay than the pool less one, and
 * none while something waits in the queues; a staying worker asleep is
 * woken for queued work that finds no idle worker, and leaves its socket
 * to serve it. */
void orv_sock_linux_kernel_stay(orv_sock_linux_kernel_turn_t *turn, struct orv_sock_lk_task_s *task);
/* Record lock held: dispatches one event of type T (released on return);
 * the worker's task record (when given) says while the callback runs
 * that it runs one, and of which socket. */
void orv_sock_linux_kernel_dispatch(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type,
                                    struct orv_sock_lk_task_s *task = nullptr);
/* Record lock held and released: the end of a dispatch (or of a read
 * claim): the count down, the record freed when it was the last of a
 * destroyed one, a deferred error event queued. */
void orv_sock_linux_kernel_dispatch_end(orv_sock_linux_kernel_sock_t *rec);
/* Record lock held: gives the type's lock back and, when a dispatch (or a
 * claim) held it, re-arms the event (orv_sock_sys_socket_release). */
orv_status_t orv_sock_linux_kernel_release_locked(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type);
/* A task's part in the layer, kept per kernel task (the kernel has no
 * thread-local storage, and the simulation runs many tasks on one host
 * thread: a thread-local count there took another task's claims for the
 * caller's, and its destroy released a socket a claim still read). A
 * worker's record is on its stack for the worker's life; any other task
 * keeps only its count of claims and holds, in the per-task value itself
 * (odd: count * 2 + 1), made at its first and removed at its last. */
typedef struct orv_sock_lk_task_s {
    int in_callback; /* a worker running a callback */
    int claims;      /* read claims and holds under way */
    /* the socket whose callback the worker runs: a destroy of it there
     * does not wait for that dispatch (of another socket it does) */
    orv_sock_linux_kernel_sock_t *dispatching;
    /* a stop run from an entry on this worker counted it out and let it
     * go: the layer is torn down (or started again) under the entry, so
     * once it returns the worker touches none of it */
    int released;
} orv_sock_lk_task_t;
/* Record lock held: how many of the socket's dispatches are the calling
 * task's own (the callback it runs, its read claim, its holds); a
 * destroy it calls does not wait for them. */
orv_uint32_t orv_sock_lk_own_dispatches(const orv_sock_linux_kernel_sock_t *rec);
/* Claims and holds of the calling task. */
int orv_sock_lk_claims_held(void);
/* Counts one more for the calling task, before its claim or hold is
 * taken (no lock held: the first may allocate); false when it cannot be
 * counted, and the claim or hold is then refused. */
bool orv_sock_lk_claims_take(void);
/* Counts one less, once the claim or hold has ended (or was refused). */
void orv_sock_lk_claims_drop(void);
/* How claimed waits went, per thread slot (each row written by its
 * thread alone), for the benchmarks' counters a call: answered at once,
 * no spin for the backoff after spins that found nothing, no spin for
 * the limit of spinners or of waiters, a spin that found the answer, one
 * that did not, each sleep, and a staying worker's wait left for queued
 * work; side 0 a claimant's wait, side 1 a staying worker's. */
typedef enum {
    ORV_SOCK_LK_WAIT_AT_ONCE,
    ORV_SOCK_LK_WAIT_BACKED_OFF,
    ORV_SOCK_LK_WAIT_SPINNERS_FULL,
    ORV_SOCK_LK_WAIT_SPUN_FOUND,
    ORV_SOCK_LK_WAIT_SPUN_MISSED,
    ORV_SOCK_LK_WAIT_SLEPT,
    ORV_SOCK_LK_WAIT_CALLED_AWAY,
    ORV_SOCK_LK_WAIT_ENDS
} orv_sock_lk_wait_end_t;
typedef struct alignas(64) orv_sock_lk_wait_counts_s {
    std::atomic<orv_uint32_t> n[2][ORV_SOCK_LK_WAIT_ENDS];
} orv_sock_lk_wait_counts_t;
extern orv_sock_lk_wait_counts_t orv_sock_lk_wait_counts[ORV_THREAD_SLOTS];
/* The rows summed (counts since the process began). */
void orv_sock_lk_wait_counts_sum(orv_uint64_t sum[2][ORV_SOCK_LK_WAIT_ENDS]);
/* Where a record freed by a dispatch goes (the record freelist). */
extern orv_freelist_t *orv_sock_linux_kernel_sock_freelist;

/* ---- module state of the entry points ------------------------------------------------- */

/* A read of up to this many vector elements allocates nothing. */
inline constexpr orv_uint32_t ORV_SOCK_LK_VEC_INLINE = 32;
/* Read scratch record: one receive's message header and vector. */
typedef struct orv_sock_linux_kernel_vec_s {
    void *link; /* the freelist's while free */
    struct msghdr msg;
    mm_segment_t saved_fs;
    struct iovec iov[ORV_SOCK_LK_VEC_INLINE];
} orv_sock_linux_kernel_vec_t;
extern orv_freelist_t *orv_sock_linux_kernel_vec_freelist;
/* Set once the workers and timers run; creation and accept need it. */
extern orv_bool_t orv_sock_linux_kernel_is_initted;
/* The pid that picks the first reserved port; null: the task's. */
extern int (*orv_sock_linux_kernel_getpid_proc)(void);
/* Stop: the hash clean procedure for records still registered. */
void orv_sock_kernel_cleanfunc(void *item, void *rock);
/* Both handles live and on the same kernel socket. */
orv_bool_t orv_sock_linux_kernel_eq(const orv_socket_t *a, const orv_socket_t *b);
/* Debug dumps still to print (the tracing ioctl sets 2); fail-safe count. */
extern orv_uint32_t orv_sock_linux_kernel_debug_timer_enable;
extern std::atomic<orv_uint32_t> orv_sock_linux_kernel_failsafe_write_timer_enqueues;
/* Timer procedure, each second: queues a write event for every writable
 * socket with a write callback that had no write dispatch since the last
 * run, and counts it. */
void orv_sock_linux_kernel_failsafe_write_timer_proc(struct orv_user_timeout_s *tm, void *arg1, void *arg2);
/* Timer procedure, every 10 seconds: while the enable counter is not 0,
 * counts it down and prints the alternate queue and every socket. */
void orv_sock_linux_kernel_debug_timer_proc(struct orv_user_timeout_s *tm, void *arg1, void *arg2);
/* The record a handle holds, or null for no socket (-1 or 0). */
inline orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_rec_of_handle(const orv_socket_t *handle)
{
    if (handle == nullptr || *handle == -1 || *handle == 0)
        return nullptr;
    return (orv_sock_linux_kernel_sock_t *)(uintptr_t)*handle;
}
/* Socket trace event ev of a handle: its socket id is the low 32 bits of
 * the record's address. */
inline void orv_sock_linux_kernel_trace(orv_uint32_t ev, const orv_socket_t *socket, orv_uint64_t d1, orv_uint64_t d2)
{
    if (orv_trace_module_is_on(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_EVENTS))
        orv_sock_trace_event_helper(ev, (orv_uint32_t)(orv_uint64_t)(socket != nullptr ? *socket : -1), d1, d2,
                                    ORV_FALSE);
}
/* The type's (1, 2, 4, 8) lock wait queue of a record. */
wait_queue_head_t *orv_sock_linux_kernel_waitq(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type);
orv_bool_t orv_sock_linux_kernel_on_any_queue(const orv_sock_linux_kernel_sock_t *rec);
/* Record lock held and released: fills a destroyed record and gives it back. */
void orv_sock_linux_kernel_free_record(orv_sock_linux_kernel_sock_t *rec);
