/*
 * The native RPC transport's records and functions: the native system that
 * owns a table of bindings, the native binding (client or server) with its
 * connection, the accepted server connection, the per-request transport
 * part, and the entry points of the client engine, the binding code, the
 * data path and the server helpers.
 *
 * Invariants:
 * - Everything here is guarded by the global RPC lock unless a function
 *   says otherwise; counts are plain integers under that lock.
 * - Socket callbacks carry numbers (binding id, connection id, connection
 *   address), never pointers; they find their records again through the
 *   lookups, which take the dispatch count (binding) and the in-use count
 *   (server connection) that keep them alive until the callback ends.
 * - A connection's write queue keeps sends in the order they were made:
 *   nothing is written directly while it is not empty.
 * - A native binding or server connection that callbacks may still reach is
 *   destroyed on a socket dispatch thread through its dispatch shape.
 */
#pragma once

#include <atomic>

#include "common/orv_aatree.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_list_dl.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock_types.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

/* ---- constants --------------------------------------------------------- */

/* orv_rpc_native_debug_level bits. */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_DEBUG_REPLIES = 0x2,
    ORV_RPC_NATIVE_DEBUG_DATA = 0x4,
    ORV_RPC_NATIVE_DEBUG_BIND = 0x8,
    ORV_RPC_NATIVE_DEBUG_SOCK = 0x40,
};

/* orv_rpc_native_binding_t.flags */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_BINDING_CLIENT = 0x1,
    ORV_RPC_NATIVE_BINDING_SERVER = 0x2,
    /* the error path (or a connect's timeout/cancel) has claimed the binding */
    ORV_RPC_NATIVE_BINDING_ERR_CLAIMED = 0x4,
    /* the connect completion of a socket callback has claimed it */
    ORV_RPC_NATIVE_BINDING_CONN_CLAIMED = 0x10,
};

/* orv_rpc_native_cl_binding_t.flags */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_CL_CONNECTED = 0x1,
    ORV_RPC_NATIVE_CL_FAILED = 0x2, /* connect failed or connection closed */
    ORV_RPC_NATIVE_CL_CANCEL = 0x4,
    ORV_RPC_NATIVE_CL_HIGHPRI = 0x8,
};

/* orv_rpc_native_conn_t.writing: a writer without the RPC lock is at
 * work; a send found it so and waits in the queue for it. A writer that
 * does not take the lock again after its write (a synchronous caller
 * going on to read its reply) clears the word with one exchange and takes
 * the lock only when it finds the mark, to install the write callback; a
 * send that finds the writer gone with its mark writes itself. */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_WRITING = 0x1,
    ORV_RPC_NATIVE_WRITE_QUEUED = 0x2,
};

/* orv_rpc_native_svr_binding_t.flags */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_SVR_ACTIVE = 0x1,
    ORV_RPC_NATIVE_SVR_UNBINDING = 0x8,
};

/* Bind flags of orv_rpc_native_cl_bind. */
enum : orv_uint32_t {
    ORV_RPC_BIND_FLAG_HIGHPRI = 0x1,
    ORV_RPC_BIND_FLAG_RESTRICTED_PORT = 0x2,
};

/* orv_rpc_native_cl_request_t.flags */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_CLREQ_REPLIED = 0x1,
    /* bits 1 and 2 are set together by a connection-loss wake-up or a
     * server-side purge */
    ORV_RPC_NATIVE_CLREQ_TAKEN = 0x2,
    ORV_RPC_NATIVE_CLREQ_WOKEN = 0x4,
};

/* Client engine steps (sub_state). */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_CL_STEP_AUTHN = 1,
    ORV_RPC_NATIVE_CL_STEP_SEND = 2,
    ORV_RPC_NATIVE_CL_STEP_WAIT = 3,
    ORV_RPC_NATIVE_CL_STEP_FINISH_SYNC = 4,
    ORV_RPC_NATIVE_CL_STEP_TIMEDOUT = 6,
    ORV_RPC_NATIVE_CL_STEP_COMPLETE = 7,
    ORV_RPC_NATIVE_CL_STEP_INTERRUPTED = 8,
};

/* orv_rpc_request_t.request_flags: the caller asks for an uninterruptible
 * wait. */
inline constexpr orv_uint32_t ORV_RPC_REQUEST_FLAG_UNINTERRUPTIBLE = 0x1;
/* orv_rpc_request_t.req_flags on a server request: the reply must not be
 * sent (connection gone, quick shutdown); the send-reply function then only
 * frees the generated arguments. */
inline constexpr orv_uint32_t ORV_RPC_REQ_FLAG_NO_REPLY = 0x2;

/* The kernel-module build: server requests always go to the alternate
 * dispatch, no server-side reply cache, no trace context ids, no heartbeat
 * priority, read errors left to the error callback, and a final client read
 * before a failed connection is closed. A setting so that both behaviours
 * are built and tested from one code path; it starts as the build is
 * (orv_sys_platform), since the source compiles once for every platform. */
extern orv_bool_t orv_rpc_native_kernel_mode;

/* Connection-table and binding-table sizes. */
inline constexpr orv_uint32_t ORV_RPC_NATIVE_BINDING_CHAINS = 100;
inline constexpr orv_uint32_t ORV_RPC_NATIVE_SVRCONN_CHAINS = 100;
inline constexpr orv_uint32_t ORV_RPC_NATIVE_LISTEN_BACKLOG = 50;
/* A server port that is never kept (the storage transport's). */
inline constexpr orv_net_port_t ORV_RPC_NATIVE_RESERVED_SVR_PORT = 3260;
/* Slack above a procedure's maximum argument size for the authenticator. */
inline constexpr orv_uint32_t ORV_RPC_NATIVE_MAX_SIZE_SLACK = 400;
/* Up to this many vector elements live in the queue element itself. */
inline constexpr orv_uint32_t ORV_RPC_NATIVE_WQ_DEF_IOVECS = 5;
/* Scheduling priorities. */
enum : orv_uint32_t {
    ORV_RPC_NATIVE_PRI_HEARTBEAT = 0,
    ORV_RPC_NATIVE_PRI_DEBUG = 1,
    ORV_RPC_NATIVE_PRI_REPLY = 5,
    ORV_RPC_NATIVE_PRI_REQUEST = 6,
};

/* ---- records ----------------------------------------------------------- */

typedef struct orv_rpc_native_sys_s orv_rpc_native_sys_t;
typedef struct orv_rpc_native_binding_s orv_rpc_native_binding_t;
typedef union orv_rpc_native_svrconn_u orv_rpc_native_svrconn_t;
typedef struct orv_rpc_native_request_s orv_rpc_native_request_t;

/* Completion of a send: (vector, element count, caller arguments, status). */
typedef void (*orv_rpc_data_callback_t)(orv_sock_iovec_t *iov, orv_uint32_t nelem, void *cbarg1, void *cbarg2,
                                        orv_status_t rc);

typedef orv_uint32_t orv_rpc_native_rdstate_phase_t;
enum : orv_rpc_native_rdstate_phase_t {
    ORV_RPC_NATIVE_RDSTATE_HDR = 0,
    ORV_RPC_NATIVE_RDSTATE_BODY = 1,
};

typedef struct orv_rpc_native_rdstate_s {
    union {
        orv_rpc_native_pkthdr_otw_t req;
        orv_rpc_native_replhdr_otw_t repl;
    } hdr_otw;
    orv_rpc_native_pkthdr_t host_pkthdr;
    void *body_p; /* payload + 44-byte header copy at body_p + body_len */
    orv_uint32_t body_len;
    orv_rpc_native_rdstate_phase_t phase;
    orv_uint32_t bytes_read;
    bool dispatch; /* the last read completed a message to deliver */
} orv_rpc_native_rdstate_t;

typedef struct orv_rpc_native_wq_s {
    orv_sock_iovec_t def_iovec[ORV_RPC_NATIVE_WQ_DEF_IOVECS];
    orv_sock_iovec_t *iovec_ptr; /* def_iovec, or an array of nelem from pool main */
    orv_uint32_t nelem;
    orv_uint32_t bytes_to_send;
    orv_uint32_t bytes_sent;
    orv_rpc_data_callback_t cbfunc;
    void *cbarg1;
    void *cbarg2;
    struct orv_rpc_native_wq_s *next;
} orv_rpc_native_wq_t;

typedef struct orv_rpc_native_conn_s {
    orv_rpc_native_wq_t *wqh;
    orv_rpc_native_wq_t *wqt;
    orv_rpc_native_rdstate_t rdstate;
    orv_socket_t data_sock; /* -1 when there is none */
    orv_net_addr_t addr;    /* address connected to / returned by accept */
    bool cleaned;
    /* A send is being written with the RPC lock dropped: others queue
     * (ORV_RPC_NATIVE_WRITING, ORV_RPC_NATIVE_WRITE_QUEUED; atomic: a
     * caller's writer may clear it without the lock). */
    orv_uint32_t writing;
    /* Changed under the RPC lock each time a reader gives the read state
     * back or reads in place; a caller that claimed the read event after
     * an unlocked write reads it without the lock (atomic) to know that
     * the state it saw before the write is still the connection's. */
    orv_uint32_t rd_gen;
    /* Client: a caller reading its own reply may leave the read event
     * parked at its end (orv_sock_sys_read_claim_park); every other send
     * then changes send_gen (atomic: the socket layer reads it without the
     * RPC lock) and unparks the event before it writes. */
    bool read_may_park;
    orv_uint32_t send_gen;
    /* send_gen when the caller reading its reply chose to (one such caller
     * at a time: it is the connection's only request in flight) */
    orv_uint32_t park_gen;
    orv_timespec_t last_write;
    orv_uint16_t local_port; /* host order, client connections */
    orv_net_addr_t peer;
} orv_rpc_native_conn_t;

/* The caller's completion of an asynchronous bind. */
typedef struct orv_rpc_native_cbholder_s {
    orv_rpc_bind_callback_t cbfunc;
    void *cbarg1;
    void *cbarg2;
} orv_rpc_native_cbholder_t;

typedef struct orv_rpc_native_cl_binding_s {
    orv_rpc_native_conn_t conn;
    orv_uint32_t flags; /* ORV_RPC_NATIVE_CL_* */
    orv_status_t connect_rc;
    orv_cond_t connect_cond;
    orv_rpc_native_cbholder_t holder;
    orv_timespec_t timeout_abs; /* zero: no deadline */
    orv_timeout_t timeout_handle;
    bool timeout_active;
    /* A whole reply refused for its size, whose call ends (with 2306)
     * once the connection is closed; under the RPC lock. */
    bool refused_pending;
    orv_rpc_sequence_number_t refused_nonce;
} orv_rpc_native_cl_binding_t;

typedef struct orv_rpc_native_svr_binding_s {
    orv_socket_t control_sock;
    orv_net_addr_t addr;
    orv_hash_table_t *ht; /* server connections keyed by conn_addr */
    orv_freelist_t *svrconn_fl;
    orv_uint32_t flags; /* ORV_RPC_NATIVE_SVR_* */
} orv_rpc_native_svr_binding_t;

struct orv_rpc_native_binding_s {
    union {
        struct {
            orv_uint32_t flags; /* ORV_RPC_NATIVE_BINDING_* */
            orv_uint32_t n_in_dispatch;
            orv_net_addr_list_t *addr_list;
            orv_net_addr_list_t *last_addr_tried;
            union {
                orv_rpc_native_svr_binding_t svr;
                orv_rpc_native_cl_binding_t cl;
            } binding;
        } live;
    } u;
    /* Once the record has left its binding: destroyed on a pool thread.
     * Apart from the live part, which a read callback still in its pass
     * and the destroy itself read. */
    struct {
        orv_socket_t sock;
        orv_sock_alt_dispatch_data_t alt_data;
        bool is_cl;
    } disp;
    /* Client read callbacks reading with the RPC lock dropped (RPC lock):
     * the destroy frees the record only once none is left. */
    orv_uint32_t readers;
};

/* The live part of an accepted server connection. */
typedef struct orv_rpc_native_svrconn_live_s {
    orv_net_addr_t conn_addr; /* synthetic: its identity for sequencing and caches */
    orv_vmoffset_t svrconn_id;
    orv_aatree_node_t svrconn_id_node;
    orv_rpc_native_conn_t conn;
    orv_uint32_t in_use_count;
    orv_uint8_t socket_deprecated;
    orv_uint8_t pending_close;
    orv_uint8_t on_sweep_list;
    orv_uint8_t high_priority;
    orv_timespec_t last_used;
    orv_rpc_binding_t *rpc_binding;
    orv_list_dl_t list; /* sweep list */
    orv_rpc_native_svrconn_t *next; /* connection table / freelist */
    /* The alternate dispatches whose reply's end gives them back, while
     * their entries run (RPC lock; the transport's svr_alt_tail). */
    struct orv_rpc_native_svr_alt_tail_s *alt_tail;
} orv_rpc_native_svrconn_live_t;

union orv_rpc_native_svrconn_u {
    orv_rpc_native_svrconn_live_t live;
    struct {
        orv_socket_t sock;
        orv_sock_alt_dispatch_data_t alt_data;
    } disp;
};

/* The native system: the bindings of one RPC system record. */
struct orv_rpc_native_sys_s {
    orv_uint32_t svr_run_nthreads;
    orv_uint32_t ref_count;
    orv_hash_table_t *ht; /* bindings keyed by id_num */
    orv_uint32_t flags;
    orv_uint32_t deferred_unbind_count;
    orv_net_addr_t next_conn_addr;
    orv_rpc_native_sys_t *next;
};

typedef struct orv_rpc_native_subsys_info_s {
    orv_rpc_native_sys_t *sys_list;
} orv_rpc_native_subsys_info_t;

/* Generated completion of an asynchronous call; releases the RPC lock. */
typedef void (*orv_rpc_native_async_done_fn_t)(orv_rpc_binding_t *binding, orv_rpc_request_t *request);

typedef struct orv_rpc_native_cl_request_s {
    orv_uint32_t flags; /* ORV_RPC_NATIVE_CLREQ_* */
    orv_uint32_t nwaiters;
    /* a synchronous caller holds its connection's read event from before
     * its write until its wait (user build); entry null when not */
    orv_sock_read_claim_t read_claim;
    /* the thread of a caller waiting on its claimed read (under the RPC
     * lock; 0 when none): a read callback on that thread that delivers
     * this reply notes it (self_delivered, written and read by that thread
     * alone) instead of waking the caller through the RPC blocker */
    orv_thread_id_t reader_thread;
    bool self_delivered;
    /* that caller is reading its reply (set and cleared by it, read under
     * the RPC lock, atomically): a connection loss meanwhile leaves the
     * call to that read (orv_rpc_native_cl_reply_read_end) */
    orv_uint8_t reading_reply;
    orv_status_t remote_rc;
    orv_rpc_native_replhdr_otw_t replhdr;
    orv_rpc_opset_t opset;
    orv_uint32_t index;
    orv_uint32_t sub_state;
    const char *callname;
    orv_rpc_native_pkthdr_buf_t *pkthdr;
    void *inargs_buf;
    orv_uint32_t inargs_size;
    orv_uint32_t payload_len;
    void *payload_buf;
    void **outargs_res;
    orv_rpc_native_async_done_fn_t async_done_fn;
} orv_rpc_native_cl_request_t;

typedef struct orv_rpc_native_svr_request_s {
    orv_rpc_native_svrconn_t *svrconn; /* cleared when gone at reply time */
    orv_net_addr_t conn_addr;
    orv_rpc_sequence_number_t seqno;
    orv_net_addr_t peer_addr;
    orv_uint8_t version; /* 1 once the request passed its check */
    /* Its reply is in the reply cache (and maybe on its way without the
     * RPC lock): a retry is answered from the cache, not as a duplicate. */
    orv_uint8_t reply_cached;
    orv_rpc_opset_t opset;
    orv_uint32_t index;
} orv_rpc_native_svr_request_t;

struct orv_rpc_native_request_s {
    void *outargs_buf; /* client: reply block; server: reply buffer */
    orv_uint32_t outargs_size;
    void *inargs_buf; /* client: marshalled arguments; server: received block */
    orv_uint32_t inargs_size;
    orv_uint32_t real_inargs_size;
    union {
        orv_rpc_native_cl_request_t cl;
        orv_rpc_native_svr_request_t svr;
    } request;
};
static_assert(sizeof(orv_rpc_native_request_t) <= ORV_RPC_NATIVE_REQUEST_SIZE,
              "the request freelist item must hold the transport's part");

/* A whole message handed to its dispatcher. */
typedef struct orv_rpc_native_handoff_s {
    orv_rpc_binding_t *binding;
    void *body_p;
    orv_sock_alt_dispatch_data_t alt_data;
    struct orv_rpc_native_handoff_s *next;
    union {
        struct {
            orv_rpc_native_pkthdr_otw_t *hdr_p;
            orv_rpc_native_svrconn_t *svrconn;
            orv_rpc_request_t *req_p;
        } svr;
        struct {
            orv_rpc_native_replhdr_otw_t *hdr_p;
            orv_uint32_t body_len;
        } cl;
    } payload;
} orv_rpc_native_handoff_t;

typedef struct orv_rpc_native_stats_s {
    orv_uint32_t reply_cache_queries;
    orv_uint32_t reply_cache_dnrs;
    orv_uint32_t reply_cache_misses;
    orv_uint32_t reply_cache_hits;
} orv_rpc_native_stats_t;

typedef struct orv_rpc_native_svrconn_sweep_data_s {
    orv_list_dl_holder_t sorted_list; /* most recently used at the head */
    orv_uint32_t num_closed;
    orv_uint32_t num_pending_close;
} orv_rpc_native_svrconn_sweep_data_t;

/* Scheduler hook: (force_scheduled, is_server, priority, 0, dispatch
 * element, handoff, 0, dispatcher, 0). 55: queued; 9140: refused. */
typedef void (*orv_rpc_native_dispatcher_t)(void *handoff, void *unused);
typedef orv_status_t (*orv_sched_scheduler_function_t)(orv_bool_t force_scheduled, orv_bool_t is_server,
                                                       orv_uint32_t priority, void *unused1,
                                                       orv_sock_alt_dispatch_data_t *elem, void *handoff,
                                                       void *unused2, orv_rpc_native_dispatcher_t dispatcher,
                                                       void *unused3);

/* A generated server entry: called with the RPC lock held; returns 0 with
 * the lock released, or a failure with it still held. */
typedef orv_status_t (*orv_rpc_native_svrnative_fn_t)(orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                                                      orv_rpc_native_pkthdr_t *hdr, void *args,
                                                      orv_rpc_native_svrconn_t *svrconn);
/* The send-reply function a generated entry records in the request
 * (send_reply_fn): marshals and sends the reply with stub_rc, or with
 * request flag 2 set only frees the generated arguments. */
typedef orv_status_t (*orv_rpc_native_send_reply_fn_t)(orv_rpc_request_t *request, orv_status_t stub_rc);

/* ---- module state ------------------------------------------------------ */

extern std::atomic<orv_uint32_t> orv_rpc_native_global_continuation_count;
extern orv_rpc_native_subsys_info_t orv_rpc_native_subsys_info;
extern orv_rpc_native_stats_t orv_rpc_native_stats;
extern orv_freelist_t *orv_rpc_native_wq_fl;
extern orv_freelist_t *orv_rpc_native_handoff_fl;
extern orv_sched_scheduler_function_t orv_rpc_native_scheduler_function;
extern orv_uint32_t orv_rpc_timeout_states[ORV_RPC_TIMEOUT_NSTATES];
extern orv_uint32_t orv_rpc_timeout_events[ORV_RPC_TEVENT_NEVENTS];
extern orv_uint32_t orv_rpc_timeout_actions[17];

/* Server connections (sweep, id trees, counts). */
extern orv_uint32_t orv_rpc_native_svrconn_vmaddr_tree_buckets;
extern orv_aatree_t *orv_rpc_native_svrconn_vmaddr_tree;
extern orv_uint64_t orv_rpc_native_svrconn_id_last;
extern orv_uint32_t orv_rpc_native_svr_num_conns;
extern orv_rpc_native_svrconn_sweep_data_t orv_rpc_native_svrconn_sweep_data;
extern orv_timespec_t orv_rpc_native_last_sweep_time;
extern orv_timeout_t orv_rpc_native_svrconn_sweep_tmh;
extern orv_uint32_t orv_rpc_native_svr_conn_sweep_on;
extern orv_freelist_t *orv_rpc_native_svrconn_fl;
/* The transport's clock: orv_rpc_native_clock when set, else the timeout
 * services' clock (which tests may also move by hand). */
typedef void (*orv_rpc_native_clock_fn_t)(orv_timespec_t *now);
extern orv_rpc_native_clock_fn_t orv_rpc_native_clock;
void orv_rpc_native_now(orv_timespec_t *now);

/* ---- native subsystem, lookups, server replies ------------------------- */

orv_status_t orv_rpc_native_init_subsys(orv_rpc_sys_t *sys);
orv_status_t orv_rpc_native_shutdown_subsys(orv_rpc_sys_t *sys);
orv_bool_t orv_rpc_native_check_active(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_get_request_identity(orv_rpc_request_t *request, orv_identity_t *identity);
orv_status_t orv_rpc_native_start_req(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_stop_req(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_terminate_requests(orv_rpc_sys_t *sys);
orv_status_t orv_rpc_native_get_local_port(orv_rpc_binding_t *binding, orv_net_port_t *port);
/* Fills a system record's table with the native entries. */
void orv_rpc_native_install_functions(orv_rpc_subsystem_fun_table_t *func);

orv_status_t orv_rpc_native_subsys_check_exist_cl(orv_rpc_native_sys_t *nsys, orv_uint32_t bind_id,
                                                  orv_bool_t error_path, orv_rpc_binding_t **binding_out);
orv_status_t orv_rpc_native_subsys_check_exist_cl_bind(orv_rpc_native_sys_t *nsys, orv_uint32_t bind_id,
                                                       orv_bool_t error_path, orv_rpc_binding_t **binding_out);
orv_status_t orv_rpc_native_subsys_check_exist_svr(orv_uint32_t bind_id, const orv_net_addr_t *conn_addr,
                                                   orv_bool_t err_path, orv_rpc_binding_t **binding_out,
                                                   orv_rpc_native_svrconn_t **svrconn_out);
orv_status_t orv_rpc_native_subsys_check_exist_svr_by_svrconn_id(orv_uint32_t bind_id, orv_vmoffset_t svrconn_id,
                                                                 orv_bool_t err_path,
                                                                 orv_rpc_binding_t **binding_out,
                                                                 orv_rpc_native_svrconn_t **svrconn_out);
orv_status_t orv_rpc_native_subsys_check_exist_write(orv_uint32_t bind_id, const orv_net_addr_t *conn_addr,
                                                     orv_rpc_binding_t **binding_out,
                                                     orv_rpc_native_svrconn_t **svrconn_out,
                                                     orv_rpc_native_conn_t **conn_out);

void orv_rpc_native_check_def_unbind(orv_rpc_binding_t *binding);
void orv_rpc_native_bump_deferred_unbind_count(orv_rpc_native_sys_t *nsys);
void orv_rpc_native_drop_deferred_unbind_count(orv_rpc_native_sys_t *nsys);
void orv_rpc_native_wait_deferred_unbind_count(orv_rpc_native_sys_t *nsys);
void orv_rpc_native_new_subsys(orv_rpc_native_sys_t *nsys);
void orv_rpc_native_drop_subsys(orv_rpc_native_sys_t *nsys);
void orv_rpc_native_terminate_requests_core(orv_rpc_native_sys_t *nsys);
/* The binding table's procedures. */
orv_status_t orv_rpc_native_binding_match(void *matchinfo, void *item);
orv_uint32_t orv_rpc_native_binding_hash(void *item);
void orv_rpc_native_binding_clean(void *item, void *rock);
/* The native system of a generic one (null when it has none). */
orv_rpc_native_sys_t *orv_rpc_native_sys_of(orv_rpc_sys_t *sys);

orv_status_t orv_rpc_native_svr_stub_setup(orv_rpc_native_pkthdr_t *hdr, orv_rpc_binding_t *binding,
                                           orv_rpc_native_svrconn_t *svrconn, orv_rpc_request_t *request,
                                           orv_rpc_native_pkthdr_buf_t **replhdr_out, orv_status_t *stub_rc_out);
orv_status_t orv_rpc_native_svr_gen_reply_header(orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                                                 orv_rpc_native_pkthdr_t *hdr, orv_rpc_native_svrconn_t *svrconn,
                                                 orv_rpc_native_pkthdr_buf_t **replhdr_out, void **body_out,
                                                 orv_status_t status);
orv_status_t orv_rpc_native_svr_reply_buf_setup(void *authn, orv_rpc_native_request_t *nreq, orv_uint64_t data_len,
                                                orv_uint32_t *payload_len_out, void **data_buf_out);
orv_status_t orv_rpc_native_svr_stub_wrapup_core(orv_status_t stub_rc, orv_rpc_native_pkthdr_t *hdr,
                                                 orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                                                 orv_rpc_native_svrconn_t *svrconn,
                                                 orv_rpc_native_pkthdr_buf_t *replhdr, void *body,
                                                 void *cache_entry);
orv_status_t orv_rpc_native_svr_stub_wrapup_noreq(orv_status_t rc, orv_rpc_native_pkthdr_t *hdr,
                                                  orv_rpc_binding_t *binding, orv_rpc_native_svrconn_t *svrconn);
orv_status_t orv_rpc_native_check_exist_send_reply(orv_rpc_request_t *request);
orv_status_t orv_rpc_native_tablelist_walkfunc(void *request, void *walk);
orv_status_t orv_rpc_native_svrconn_deprecate_walkfunc(void *svrconn, void *rock);
/* A server binding that serves nothing more (unbinding, or cleaned with
 * its system): its listener and connections leave the dispatch set. Left
 * in it, a socket that stays ready (a peer's close) is dispatched again
 * and again, each callback finding the binding gone and arming the socket
 * once more. RPC lock held. */
void orv_rpc_native_svr_deprecate_sockets(orv_rpc_native_binding_t *nb);
void orv_rpc_timeout_stats_update(orv_rpc_timeout_state_t state, orv_rpc_timeout_events_t event,
                                  orv_rpc_timeout_action_t action);
/* The transport parts of a request and a binding. */
inline orv_rpc_native_request_t *orv_rpc_native_request_of(orv_rpc_request_t *request)
{
    return (orv_rpc_native_request_t *)request->sys_specific;
}
inline orv_rpc_native_binding_t *orv_rpc_native_binding_of(orv_rpc_binding_t *binding)
{
    return (orv_rpc_native_binding_t *)binding->sys_specific;
}
/* A server binding's entry table of a set: call_table[opset] points at
 * opset_size_table[opset] of these; max_sizes[opset] at as many sizes. */
typedef orv_rpc_reply_cache_ins_fn_t orv_rpc_native_reply_cache_ins_fn_t;

/* ---- data path --------------------------------------------------------- */

/* The socket calls of the data path (tests put a short write or read in
 * between; orv_sock_sys_writev and orv_sock_sys_read otherwise). */
typedef orv_status_t (*orv_rpc_native_writev_proc_t)(orv_socket_t *sock, const orv_sock_iovec_t *iov,
                                                     orv_uint32_t nelem, orv_uint32_t *n_written);
typedef orv_status_t (*orv_rpc_native_read_proc_t)(orv_socket_t *sock, void *buf, orv_uint32_t nbytes,
                                                   orv_uint32_t *n_read);
extern orv_rpc_native_writev_proc_t orv_rpc_native_writev_proc;
extern orv_rpc_native_read_proc_t orv_rpc_native_read_proc;

orv_status_t orv_rpc_native_send(orv_rpc_native_conn_t *conn, orv_rpc_native_svrconn_t *svrconn,
                                 orv_uint32_t bind_id, const orv_net_addr_t *conn_addr, orv_sock_iovec_t *iov,
                                 orv_uint32_t nelem, orv_rpc_data_callback_t cbfunc, void *cbarg1, void *cbarg2);
/* As orv_rpc_native_send; with the connection's binding (owner) given, a
 * direct write is made with the RPC lock dropped and taken again, so the
 * caller must hold no state that another thread may change meanwhile.
 * With claim given, such a write first claims the socket's read event
 * (orv_sock_sys_read_claim, without the RPC lock); claim->entry is left
 * null when the write was not direct or the claim was refused. With
 * left_unlocked given too, a whole write under a claim made while the
 * connection's read state was idle and no reader has touched it since
 * returns 0 with *left_unlocked set and the RPC lock NOT taken again: the
 * owner stays counted in dispatch and the caller goes on to
 * orv_rpc_native_cl_read_claimed_after_send. */
orv_status_t orv_rpc_native_send_core(orv_rpc_binding_t *owner, orv_rpc_native_conn_t *conn,
                                      orv_rpc_native_svrconn_t *svrconn, orv_uint32_t bind_id,
                                      const orv_net_addr_t *conn_addr, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_rpc_data_callback_t cbfunc, void *cbarg1, void *cbarg2,
                                      orv_sock_read_claim_t *claim = nullptr, orv_bool_t *left_unlocked = nullptr);
void orv_rpc_native_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t rc);
void orv_rpc_native_cl_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                     orv_status_t rc);
/* RPC lock held on entry and return, dropped between (user build): a
 * synchronous caller reads its reply on the read event it claimed, as the
 * connection's read callback would on a worker, and delivers what came;
 * the claim has ended on return. The caller's own request keeps the
 * binding, and the read state is taken under the lock it holds already:
 * no look-up and no second hold before the read. A whole message read
 * from between messages ends the claim before the lock is taken back;
 * when it is the request's own reply and nothing else was sent since the
 * caller chose to read, the read event stays parked for its next call. */
void orv_rpc_native_cl_read_claimed(orv_rpc_request_t *request, orv_sock_read_claim_t *claim,
                                    orv_uint32_t timeout_us);
/* As orv_rpc_native_cl_read_claimed, entered without the RPC lock right
 * after a send that left it so (orv_rpc_native_send_core's left_unlocked):
 * the send's count on the binding serves the read, and the connection's
 * read state is the idle one the send saw. Once the lock is taken again
 * the send is finished (orv_rpc_native_cl_sync_send_done) before what was
 * read is delivered. */
void orv_rpc_native_cl_read_claimed_after_send(orv_rpc_request_t *request, orv_sock_read_claim_t *claim,
                                               orv_uint32_t timeout_us);
void orv_rpc_native_cl_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                      orv_status_t rc);
void orv_rpc_native_svr_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                      orv_status_t rc);
void orv_rpc_native_svr_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                       orv_status_t rc);
orv_status_t orv_rpc_native_read_chunk(orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding, orv_bool_t server,
                                       orv_rpc_native_svrconn_t *svrconn, void **unused);
void orv_rpc_native_default_free_cbfunc(orv_sock_iovec_t *iov, orv_uint32_t nelem, void *cbarg1, void *cbarg2,
                                        orv_status_t rc);
void orv_rpc_native_install_scheduler_function(orv_sched_scheduler_function_t hook);
void orv_rpc_native_read_chunk_set_fault(orv_rpc_native_rdstate_t *rdstate, orv_rpc_native_pkthdr_t *hdr,
                                         orv_bool_t server);
void orv_rpc_native_cl_error_cb_core(orv_socket_t *sock, orv_rpc_binding_t *binding, orv_uint32_t type,
                                     orv_bool_t do_socket_release);
void orv_rpc_native_svr_error_cb_core(orv_socket_t *sock, orv_rpc_binding_t *binding,
                                      orv_rpc_native_svrconn_t *svrconn, orv_uint32_t type,
                                      orv_bool_t do_socket_release);
void orv_rpc_native_check_svrconn_close(orv_rpc_binding_t *binding, orv_rpc_native_svrconn_t *svrconn,
                                        orv_uint32_t type, orv_bool_t do_release);
orv_status_t orv_rpc_native_svr_poll_response(orv_rpc_native_pkthdr_t *hdr, orv_rpc_binding_t *binding,
                                              orv_rpc_native_svrconn_t *svrconn);
orv_status_t orv_rpc_native_send_reply(orv_rpc_request_t *request, orv_status_t stub_rc);
orv_status_t orv_rpc_native_drop_request(orv_rpc_request_t *request);
orv_uint32_t orv_rpc_native_cl_set_socket_pri_heartbeat(orv_rpc_binding_t *binding, orv_socket_t *sock,
                                                        const orv_rpc_native_replhdr_otw_t *replhdr);
void orv_rpc_native_clread_schedule_core(orv_rpc_binding_t *binding, orv_rpc_native_replhdr_otw_t *replhdr,
                                         void *body, orv_uint32_t body_len, orv_uint32_t priority,
                                         orv_bool_t force_scheduled);
void orv_rpc_native_cl_alt_dispatcher(void *handoff, void *unused);
void orv_rpc_native_svr_schedule(orv_rpc_binding_t *binding, orv_rpc_native_pkthdr_otw_t *hdr, void *body,
                                 orv_rpc_native_svrconn_t *svrconn, orv_thread_ctxid_t ctxid, orv_uint32_t priority,
                                 const orv_timespec_t *arrival, orv_bool_t force_scheduled);
void orv_rpc_native_svr_alt_dispatcher(void *handoff, void *unused);
void orv_rpc_native_svr_dispatch_core(orv_rpc_binding_t *binding, orv_rpc_native_pkthdr_otw_t *hdr, void *body,
                                      orv_rpc_native_svrconn_t *svrconn, orv_thread_ctxid_t ctxid,
                                      orv_rpc_request_t *request);
/* The per-thread record of a server read callback's inline dispatch (its
 * key made once per process; 0 or its status). */
orv_status_t orv_rpc_native_svr_tail_init(void);
/* Server request key: the client's sequence number plus the connection
 * address hash shifted left by 32. */
orv_rpc_sequence_number_t orv_rpc_native_svr_request_key(orv_rpc_sequence_number_t seq,
                                                         const orv_net_addr_t *conn_addr);

/* ---- server bindings, connections, sweep ------------------------------- */

orv_status_t orv_rpc_native_svr_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *addr, orv_rpc_binding_t *h);
orv_status_t orv_rpc_native_svr_activate(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_svr_deactivate(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_svr_deactivate_nolock(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_svr_deactivate_core(orv_rpc_binding_t *binding, orv_bool_t have_rpc_lock);
orv_status_t orv_rpc_native_svr_unbind(orv_rpc_binding_t *binding);
void orv_rpc_native_accept_connection(orv_socket_t *sock_p, void *bind_id, void *nsys, orv_uint32_t type,
                                      orv_status_t rc);
orv_status_t orv_rpc_native_svr_closeconn(orv_rpc_native_binding_t *native_binding,
                                          orv_rpc_native_svrconn_t *svrconn);
void orv_rpc_native_svrconn_clean(void *svrconn, void *rock);
void orv_rpc_native_svrconn_clean_alt_disp(void *svrconn, void *unused);
void orv_rpc_native_svrconn_update_timestamp(orv_rpc_native_svrconn_t *svrconn);
orv_rpc_native_svrconn_t *orv_rpc_native_svrconn_lookup_by_svrconn_id(orv_vmoffset_t svrconn_id);
orv_status_t orv_rpc_native_get_svr_req_peer_addr(orv_rpc_request_t *request, orv_net_addr_t *addr_out);
orv_bool_t orv_rpc_native_check_svr_active(orv_rpc_binding_t *binding);
void orv_rpc_native_svrconn_sweep_to(orv_timeout_t *tm, void *arg1, void *arg2);
void orv_rpc_native_svrconn_sweep(void *arg1 = nullptr, void *arg2 = nullptr);
void orv_rpc_native_svrconn_cancel_to_auto(void *ignored);
orv_status_t orv_rpc_native_bind_init(orv_shutdown_list_t *sl);
orv_uint32_t orv_rpc_native_svrconn_hash(void *svrconn);
orv_status_t orv_rpc_native_svrconn_match(void *conn_addr, void *svrconn);
/* Hash of a connection address (the port is not hashed). */
orv_uint32_t orv_rpc_native_conn_addr_hash(const orv_net_addr_t *addr);

/* ---- client bindings and connection setup ------------------------------ */

orv_status_t orv_rpc_native_cl_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *addr, orv_uint32_t flags,
                                    orv_rpc_bind_callback_t cbfunc, void *cbarg1, void *cbarg2,
                                    const orv_timespec_t *timeout, void **bind_h, orv_rpc_binding_t *h);
orv_status_t orv_rpc_native_cl_bind_cancel(orv_rpc_sys_t *sys, void *bind_h);
orv_status_t orv_rpc_native_try_cl_bind(orv_rpc_binding_t *binding, orv_net_addr_list_t *nal, orv_uint32_t flags,
                                        orv_rpc_bind_callback_t cbfunc, void *cbarg1, void *cbarg2);
void orv_rpc_native_connect_cbfunc(orv_socket_t *sock_p, void *cbarg1, void *cbarg2, orv_uint32_t type,
                                   orv_status_t connect_rc);
void orv_rpc_native_cl_bind_to_proc(orv_timeout_t *tm, void *cbarg1, void *cbarg2);
void orv_rpc_native_cl_bind_cancel_alt_disp(void *arg1, void *arg2);
orv_status_t orv_rpc_native_setsockopts(orv_socket_t *sock_p, orv_bool_t server, orv_uint32_t flags);
void orv_rpc_native_set_local_port(orv_rpc_native_conn_t *conn);
orv_status_t orv_rpc_native_cl_socket_setup(orv_rpc_binding_t *binding);
void orv_rpc_native_reset_binding_for_retry(orv_rpc_native_binding_t *native_binding,
                                            orv_socket_t *sock_to_destroy);
void orv_rpc_native_binding_teardown(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_native_cl_unbind(orv_rpc_binding_t *binding, orv_bool_t nocleanup);
orv_status_t orv_rpc_native_cl_closeconn(orv_rpc_native_binding_t *native_binding, orv_rpc_native_conn_t *conn);
void orv_rpc_native_conn_cleanup(orv_rpc_native_conn_t *conn, orv_bool_t server);
void orv_rpc_native_conn_wq_cleanup(orv_rpc_native_conn_t *conn);
void orv_rpc_client_conn_sweep(void);
orv_status_t orv_rpc_native_unbind(orv_rpc_binding_t *h);
void orv_rpc_native_unbind_alt_disp(void *native_binding, void *unused);
orv_status_t orv_rpc_native_get_bound_addr(orv_rpc_binding_t *binding, orv_net_addr_t *addr_out);

/* ---- client request engine --------------------------------------------- */

orv_status_t orv_rpc_native_cl_stub_setup(orv_rpc_request_t *request, orv_uint64_t *msize, orv_uint8_t ver,
                                          orv_rpc_opset_t opset, orv_uint32_t index,
                                          orv_rpc_native_async_done_fn_t async_done_fn,
                                          orv_rpc_native_pkthdr_buf_t **pkthdr_out, void **data_buf_out);
orv_status_t orv_rpc_native_cl_stub_body(orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                                         orv_rpc_opset_t opset, orv_uint32_t index, const char *callname,
                                         orv_rpc_native_pkthdr_buf_t *pkthdr, orv_uint64_t *msize,
                                         void *inargs_buf, void **outargs_buf);
orv_status_t orv_rpc_native_cl_req_engine(orv_rpc_request_t *request);
void orv_rpc_native_cl_get_authn_engine_cb(orv_status_t status, orv_rpc_request_t *request);
orv_status_t orv_rpc_native_cl_wait(orv_rpc_request_t *request);
/* RPC lock held: until the matching end, a reply's wake-up of its
 * synchronous caller waits until the RPC lock is dropped, so the woken
 * caller does not at once block on that lock. Scopes may nest. */
void orv_rpc_native_defer_wakes_begin(void);
/* RPC lock held: closes a scope, drops the RPC lock, then wakes every
 * caller whose wake-up was deferred. */
void orv_rpc_native_defer_wakes_end_unlock(void);
orv_status_t orv_rpc_native_cl_req_cleanup(orv_status_t status, orv_rpc_request_t *request,
                                           orv_rpc_native_pkthdr_buf_t *pkthdr);
void orv_rpc_native_cl_stub_cleanup(orv_rpc_native_request_t *native_request);
void orv_rpc_native_request_free_outargs_buf(orv_rpc_native_request_t *native_request);
/* A whole reply: body is the block (payload, then the 44-byte header copy
 * at body + body_len, which replhdr points at); the engine owns the block. */
void orv_rpc_native_reply_received(orv_rpc_binding_t *binding, orv_rpc_native_replhdr_otw_t *replhdr, void *body,
                                   orv_uint32_t body_len);
orv_status_t orv_rpc_native_cancel(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t req_h);
orv_status_t orv_rpc_native_cancel_from_timeout(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t req_h);
orv_status_t orv_rpc_native_cancel_core(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t req_h,
                                        orv_bool_t from_timeout);
orv_status_t orv_rpc_native_clwake(orv_rpc_request_t *request, orv_rpc_binding_t *binding, orv_status_t rpc_error);
void orv_rpc_native_wakeup_cl_waiters(orv_rpc_binding_t *binding);
/* RPC lock held: a caller's read of its own reply is over (the reply, if
 * read whole, delivered). A connection loss that came meanwhile left the
 * call to it: without a reply the call now ends as that loss ends it. */
void orv_rpc_native_cl_reply_read_end(orv_rpc_binding_t *binding, orv_rpc_request_t *request);
/* RPC lock held: ends the one call the nonce names, if it still waits,
 * with status. */
void orv_rpc_native_wakeup_cl_waiter(orv_rpc_binding_t *binding, const orv_rpc_sequence_number_t *nonce,
                                     orv_status_t status);
/* The largest reply payload a client reads (default 16 MiB): a reply
 * header announcing more is refused with 2306 before anything is
 * allocated for it, and the connection closed. */
extern orv_uint32_t orv_rpc_native_max_reply_payload;
/* A call's own bound below that one: res_max bytes of results (and the
 * authenticator and padding of ORV_RPC_NATIVE_MAX_SIZE_SLACK), after its
 * stub set-up; ORV_RPC_GEN_NO_RES_MAX leaves the transport's bound. */
void orv_rpc_native_cl_set_reply_max(orv_rpc_request_t *request, orv_uint32_t res_max);
/* The bound of a reply to the request of ref_nonce, RPC lock held: the
 * call's own when it has one, else orv_rpc_native_max_reply_payload. */
orv_uint32_t orv_rpc_native_cl_reply_bound(orv_rpc_binding_t *binding, const orv_rpc_sequence_number_t *ref_nonce);
/* Replies up to this length are read before their bound is looked up
 * (the read runs without the RPC lock), and refused once read; a longer
 * one is checked before its block is allocated. */
inline constexpr orv_uint32_t ORV_RPC_NATIVE_UNCHECKED_REPLY_READ = 65536;
orv_status_t orv_rpc_native_poll_req(orv_rpc_request_t *request);
/* RPC lock held: the end of a synchronous caller's send whose write
 * completed without the lock and whose caller did not take it again
 * before reading its reply; the caller still counts as a waiter. */
void orv_rpc_native_cl_sync_send_done(orv_rpc_request_t *request);
/* The client's send completion (cbarg1 header, cbarg2 request). */
void orv_rpc_native_cl_send_cbfunc(orv_sock_iovec_t *iov, orv_uint32_t nelem, void *cbarg1, void *cbarg2,
                                   orv_status_t rc);
