/*
 * The kernel-log mock-up: groups, streams and every record in process
 * memory, each change written through to the stream's file, operations run
 * as state machines by one op frame, updates of a primary group mirrored
 * to its backup.
 *
 * Invariants:
 * - orv_kern_log_mockup_lock guards every group, stream, record, batch
 *   queue and the in-flight count; it is not held while a caller waits,
 *   while an open scans its file or while a remote call runs.
 * - A group lives while it has streams or references; a stream in any
 *   state but open is destroyed when its last reference goes.
 * - orv_kern_log_mockup_ops_in_flight counts live ops plus live callers;
 *   the last shutdown waits for it to reach 0.
 * - A caller's lock may be taken under the global lock, never the other
 *   way round. The mock-up creates no threads: resumed steps, batch
 *   senders and completions run on the socket dispatch threads.
 */
#pragma once

#include "common/orv_aatree.h"
#include "common/orv_extent.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_trace_format.h"
#include "kern_log/orv_kern_log.h"
#include "net/orv_sock_types.h"

extern const orv_kern_log_ops_t orv_kern_log_mockup_ops;

/* ---- the module ---- */

orv_status_t orv_kern_log_mockup_init(void);
void orv_kern_log_mockup_shutdown(void);
/* One more use only while started (13044 otherwise). */
orv_status_t orv_kern_log_mockup_reinit(void);
orv_bool_t orv_kern_log_mockup_check_initted(void);

/* The table's functions (arguments as in orv_kern_log_ops_t). */
orv_status_t orv_kern_log_mockup_open(orv_fileio_handle_t *file, orv_uint32_t record_size, orv_uint32_t record_count,
                                      const orv_kern_log_open_params_t *options, orv_kern_log_stream_id_t *stream_id,
                                      orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx);
orv_status_t orv_kern_log_mockup_close(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_done_fn_t done,
                                       void *done_arg, void *done_ctx);
orv_status_t orv_kern_log_mockup_append_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                               const orv_kern_log_iov_t *iov, orv_uint32_t mode,
                                               orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx,
                                               orv_kern_log_record_id_t *record_id);
orv_status_t orv_kern_log_mockup_delete_record(const orv_kern_log_stream_id_t *stream_id,
                                               orv_kern_log_record_id_t record_id, orv_uint32_t mode,
                                               orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx);
orv_status_t orv_kern_log_mockup_read_record(const orv_kern_log_stream_id_t *stream_id,
                                             orv_kern_log_record_id_t after_id, orv_kern_log_record_id_t *next_id,
                                             void *buffer);
orv_status_t orv_kern_log_mockup_recovery_word(const orv_kern_log_stream_id_t *stream_id, orv_uint16_t info_spec,
                                               orv_uint16_t op, orv_uint32_t *word, orv_kern_log_done_fn_t done,
                                               void *done_arg, void *done_ctx);
orv_status_t orv_kern_log_mockup_replace_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                                const orv_kern_log_iov_t *iov, orv_kern_log_done_fn_t done,
                                                void *done_arg, void *done_ctx,
                                                const orv_kern_log_record_id_t *record_id);
orv_status_t orv_kern_log_mockup_stream_status(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t *state,
                                               orv_uint32_t *mode);

/* ---- records ---- */

inline constexpr orv_uint32_t ORV_KERN_LOCK_MOCKUP_IOV_MAX = 4;
inline constexpr orv_uint32_t ORV_KERN_LOG_MOCKUP_BATCH_MAX = 256;
inline constexpr orv_uint32_t ORV_KERN_LOG_MOCKUP_DATA_MAX = 4096;

/* Stream states. */
enum : orv_uint32_t {
    ORV_KERN_LOG_MOCKUP_NEW = 1,
    ORV_KERN_LOG_MOCKUP_OPENING = 2,
    ORV_KERN_LOG_MOCKUP_FAILED = 3,
    ORV_KERN_LOG_MOCKUP_OPEN = 4,
    ORV_KERN_LOG_MOCKUP_CLOSING = 5,
};

/* Update types of a batch. */
enum : orv_uint32_t {
    ORV_KERN_LOG_MOCKUP_RPC_APPEND = 1,
    ORV_KERN_LOG_MOCKUP_RPC_REPLACE = 2,
    ORV_KERN_LOG_MOCKUP_RPC_DELETE = 3,
    ORV_KERN_LOG_MOCKUP_RPC_SET_RECOVERY_WORD = 4,
};

/* The file's header, as held in memory and on disk (16 bytes). */
typedef struct orv_kern_log_mockup_stream_header_s {
    orv_uint32_t sh_recovery_word;
    orv_uint32_t sh_record_size;
    orv_uint64_t sh_seqno;
} orv_kern_log_mockup_stream_header_t;
static_assert(sizeof(orv_kern_log_mockup_stream_header_t) == 16);

/* A slot's head on disk; the record's data follows it. */
typedef struct orv_kern_log_mockup_rec_hdr_s {
    orv_uint64_t rech_recid;
    orv_uint64_t rech_seqno; /* 0: a free slot */
} orv_kern_log_mockup_rec_hdr_t;
static_assert(sizeof(orv_kern_log_mockup_rec_hdr_t) == 16);

/* An in-core record: its tree node, then the image of its slot. */
typedef struct orv_kern_log_mockup_record_s {
    orv_aatree_node_t node;
    orv_kern_log_mockup_rec_hdr_t hdr;
    /* ms_slot_size - 16 bytes of data and padding follow */
} orv_kern_log_mockup_record_t;

static inline orv_uint8_t *orv_kern_log_mockup_record_data(orv_kern_log_mockup_record_t *r)
{
    return reinterpret_cast<orv_uint8_t *>(r + 1);
}

/* One queued update. */
typedef struct orv_kern_log_mockup_update_s {
    orv_uint32_t op_type;
    orv_kern_log_stream_id_t stream_id;
    orv_uint64_t seqno;
    orv_uint64_t value;
    orv_uint32_t len;
    orv_uint8_t *data; /* owned by the batch */
} orv_kern_log_mockup_update_t;

typedef struct orv_kern_log_mockup_batch_s {
    orv_kern_log_mockup_update_t updates[ORV_KERN_LOG_MOCKUP_BATCH_MAX];
    orv_uint32_t count;
    orv_uint64_t seqno; /* once sent */
    struct orv_kern_log_mockup_batch_s *next;
} orv_kern_log_mockup_batch_t;

typedef struct orv_kern_log_mockup_op_s orv_kern_log_mockup_op_t;

typedef struct orv_kern_log_mockup_log_group_s {
    orv_uint64_t mg_id; /* tree key */
    orv_uint32_t mg_refcnt;
    orv_aatree_t mg_streams;
    orv_uint32_t mg_txo_flags;
    orv_net_addr_t mg_peer_addr;
    orv_aatree_node_t node;
    orv_uint64_t mg_seqno;
    orv_uint64_t mg_batch_time;
    orv_status_t mg_failstop_status;
    orv_thread_ctxid_t mg_ctxid;
    orv_kern_log_mockup_op_t *mg_flush_waiters_head, *mg_flush_waiters_tail;
    orv_uint32_t mg_batch_running;
    orv_sock_alt_dispatch_data_t mg_disp;
    orv_kern_log_mockup_batch_t *mg_batch_current;
    orv_kern_log_mockup_batch_t *mg_batch_queue_head, *mg_batch_queue_tail;
    void *mg_batch_call; /* the mirroring client's call record, while a call is out */
} orv_kern_log_mockup_log_group_t;

typedef struct orv_kern_log_mockup_log_stream_s {
    orv_kern_log_stream_id_t ms_stream_id; /* tree key */
    orv_kern_log_mockup_log_group_t *ms_group;
    orv_uint32_t ms_state;
    orv_uint32_t ms_refcnt;
    orv_uint64_t ms_slot_size;
    orv_uint64_t ms_record_alloc_size;
    orv_extent_list_t ms_recids;
    orv_bool_t ms_recids_initted;
    orv_uint64_t ms_max_records;
    orv_fileio_handle_t *ms_file;
    orv_uint32_t ms_record_size;
    orv_aatree_node_t node;
    orv_aatree_t ms_records;
    orv_uint64_t ms_seqno;
    orv_kern_log_mockup_stream_header_t ms_stream_header;
} orv_kern_log_mockup_log_stream_t;

typedef struct orv_kern_log_mockup_op_caller_s orv_kern_log_mockup_op_caller_t;

typedef orv_status_t (*orv_kern_log_mockup_step_t)(orv_kern_log_mockup_op_t *op, orv_status_t status,
                                                   orv_bool_t first);

struct orv_kern_log_mockup_op_caller_s {
    orv_kern_log_done_fn_t callback;
    void *user_data, *argument;
    orv_mutex_t caller_wait_sync_lock;
    orv_cond_t caller_wait_sync_cond;
    orv_uint32_t done;
    orv_status_t caller_op_status;
    orv_kern_log_mockup_op_t *op;
    orv_uint32_t end_event;
    orv_thread_ctxid_t ctxid;
    orv_sock_alt_dispatch_data_t disp;
    orv_kern_log_mockup_op_caller_t *fl_next;
};

struct orv_kern_log_mockup_op_s {
    orv_uint32_t state;
    orv_status_t complete_status;
    orv_thread_ctxid_t ctxid;
    orv_kern_log_mockup_op_caller_t *caller;
    orv_uint32_t begin_event, end_event;
    orv_kern_log_mockup_log_group_t *log_group;
    orv_kern_log_mockup_log_stream_t *log_stream;
    orv_sock_alt_dispatch_data_t disp;
    orv_uint32_t global_mutex_held;
    orv_kern_log_stream_id_t stream_id;
    orv_kern_log_stream_id_t *caller_stream_id; /* the caller's, or null */
    orv_uint64_t seqno;
    orv_kern_log_mockup_op_t *waiter_next;
    orv_kern_log_mockup_step_t step;
    union {
        struct {
            orv_fileio_handle_t *file;
            orv_uint32_t record_size, max_records, flags;
            orv_net_addr_t peer_addr;
            void *call; /* the remote_open call record */
        } open;
        struct {
            orv_uint32_t nvec;
            orv_kern_log_iov_t iov[ORV_KERN_LOCK_MOCKUP_IOV_MAX];
            orv_uint32_t flags;
            orv_kern_log_record_id_t *record_id_out;
            orv_kern_log_record_id_t record_id;
        } update; /* append, replace (record_id), delete (record_id, flags) */
        struct {
            orv_uint32_t word;
        } recovery;
    } args;
    orv_kern_log_mockup_op_t *fl_next;
};

/* ---- trace records (type 50) ---- */

inline constexpr orv_uint64_t ORV_KERN_LOG_MOCKUP_TRACE_MASK = 0x13;
inline constexpr orv_uint64_t ORV_KERN_LOG_MOCKUP_TRACE_MASK_RECORD = 0x2;

/* Events. */
enum : orv_uint32_t {
    ORV_KLM_EV_ERR = 1,
    ORV_KLM_EV_FAILSTOP = 2,
    ORV_KLM_EV_FAILSTOP_SET = 3,
    ORV_KLM_EV_GROUP_CREATE = 4,
    ORV_KLM_EV_GROUP_DESTROY = 5,
    ORV_KLM_EV_STREAM_CREATE = 6,
    ORV_KLM_EV_STREAM_DESTROY = 7,
    ORV_KLM_EV_OPEN_BEGIN = 8,
    ORV_KLM_EV_OPEN_END = 9,
    ORV_KLM_EV_CLOSE_BEGIN = 10,
    ORV_KLM_EV_CLOSE_END = 11,
    ORV_KLM_EV_APPEND_RECORD_BEGIN = 12,
    ORV_KLM_EV_APPEND_RECORD_END = 13,
    ORV_KLM_EV_DELETE_RECORD_BEGIN = 14,
    ORV_KLM_EV_DELETE_RECORD_END = 15,
    ORV_KLM_EV_SET_RECOVERY_WORD_BEGIN = 16,
    ORV_KLM_EV_SET_RECOVERY_WORD_END = 17,
    ORV_KLM_EV_REPLACE_RECORD_BEGIN = 18,
    ORV_KLM_EV_REPLACE_RECORD_END = 19,
    ORV_KLM_EV_APPEND_RECORD_RECID = 20,
    ORV_KLM_EV_DELETE_RECORD_ARGS = 21,
    ORV_KLM_EV_REMOTE_BATCH_ERR = 22,
    ORV_KLM_EV_REMOTE_BATCH_FAILSTOP = 23,
    ORV_KLM_EV_SEND_BATCH_LAUNCH = 24,
    ORV_KLM_EV_SEND_BATCH_DONE = 25,
    ORV_KLM_EV_FLUSH_CLEAN = 26,
    ORV_KLM_EV_FLUSH_BEGIN = 27,
    ORV_KLM_EV_FLUSH_DONE = 28,
    ORV_KLM_EV_REMOTE_BATCH_BEGIN = 29,
    ORV_KLM_EV_REMOTE_BATCH_END = 30,
    ORV_KLM_EV_READ_RECID = 31,
};

typedef struct orv_kern_log_mockup_tracerec_hdr_s {
    orv_trace_rec_header_t hdr; /* type 50, module 0, event = the layout */
    orv_uint32_t event_code;
    orv_uint32_t line;
} orv_kern_log_mockup_tracerec_hdr_t;
static_assert(sizeof(orv_kern_log_mockup_tracerec_hdr_t) == 32);

typedef struct orv_kern_log_mockup_tracerec_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_status_t;
typedef struct orv_kern_log_mockup_tracerec_val_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_uint64_t val1;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_val_status_t;
typedef struct orv_kern_log_mockup_tracerec_streamid_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_kern_log_stream_id_t stream_id;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_streamid_status_t;
typedef struct orv_kern_log_mockup_tracerec_streamid_val_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_kern_log_stream_id_t stream_id;
    orv_uint64_t val1;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_streamid_val_status_t;
typedef struct orv_kern_log_mockup_tracerec_streamid_val2_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_kern_log_stream_id_t stream_id;
    orv_uint64_t val1, val2;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_streamid_val2_status_t;
typedef struct orv_kern_log_mockup_tracerec_groupid_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_uint64_t group_id;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_groupid_status_t;
typedef struct orv_kern_log_mockup_tracerec_groupid_val_status_s {
    orv_kern_log_mockup_tracerec_hdr_t head;
    orv_uint64_t group_id;
    orv_uint64_t val1;
    orv_uint32_t status;
    orv_uint32_t pad;
} orv_kern_log_mockup_tracerec_groupid_val_status_t;
static_assert(sizeof(orv_kern_log_mockup_tracerec_status_t) == 40);
static_assert(sizeof(orv_kern_log_mockup_tracerec_val_status_t) == 48);
static_assert(sizeof(orv_kern_log_mockup_tracerec_streamid_status_t) == 64);
static_assert(sizeof(orv_kern_log_mockup_tracerec_streamid_val_status_t) == 72);
static_assert(sizeof(orv_kern_log_mockup_tracerec_streamid_val2_status_t) == 80);
static_assert(sizeof(orv_kern_log_mockup_tracerec_groupid_status_t) == 48);
static_assert(sizeof(orv_kern_log_mockup_tracerec_groupid_val_status_t) == 56);

/* Trace points: layouts 1 to 7 (line identifies the point). */
void orv_kern_log_mockup_trace_status(orv_uint32_t line, orv_uint32_t event, orv_status_t status);
void orv_kern_log_mockup_trace_val(orv_uint32_t line, orv_uint32_t event, orv_uint64_t val1, orv_status_t status);
void orv_kern_log_mockup_trace_stream(orv_uint32_t line, orv_uint32_t event, const orv_kern_log_stream_id_t *id,
                                      orv_status_t status);
void orv_kern_log_mockup_trace_stream_val(orv_uint32_t line, orv_uint32_t event, const orv_kern_log_stream_id_t *id,
                                          orv_uint64_t val1, orv_status_t status);
void orv_kern_log_mockup_trace_stream_val2(orv_uint32_t line, orv_uint32_t event, const orv_kern_log_stream_id_t *id,
                                           orv_uint64_t val1, orv_uint64_t val2, orv_status_t status);
void orv_kern_log_mockup_trace_group(orv_uint32_t line, orv_uint32_t event, orv_uint64_t group_id,
                                     orv_status_t status);
void orv_kern_log_mockup_trace_group_val(orv_uint32_t line, orv_uint32_t event, orv_uint64_t group_id,
                                         orv_uint64_t val1, orv_status_t status);
#define ORV_KLM_LINE ((orv_uint32_t)__LINE__)

/* ---- module state and internals (orv_kern_log_mockup_lock held unless said) ---- */

extern orv_mutex_t orv_kern_log_mockup_lock;
extern orv_uint32_t orv_kern_log_mockup_ops_in_flight;
extern orv_uint32_t orv_kern_log_mockup_live;

void orv_kern_log_mockup_failstop(orv_uint32_t line, orv_kern_log_mockup_log_group_t *group, orv_status_t status);
/* The lock need not be held: flush takes it if the op does not hold it
 * and releases it in every case. 55 when the op waits for the batches. */
orv_status_t orv_kern_log_mockup_flush(orv_kern_log_mockup_op_t *op);
orv_status_t orv_kern_log_mockup_flush_local(orv_kern_log_mockup_op_t *op);
orv_status_t orv_kern_log_mockup_group_flush_local(orv_kern_log_mockup_log_group_t *group);
void orv_kern_log_mockup_flush_done(orv_kern_log_mockup_log_group_t *group);

orv_status_t orv_kern_log_mockup_group_get(orv_uint64_t group_id, orv_kern_log_mockup_log_group_t **out);
void orv_kern_log_mockup_group_put(orv_kern_log_mockup_log_group_t *group);
/* The group of that id, without a reference (null when absent). */
orv_kern_log_mockup_log_group_t *orv_kern_log_mockup_group_find(orv_uint64_t group_id);
orv_status_t orv_kern_log_mockup_stream_get(orv_kern_log_mockup_log_group_t *group,
                                            const orv_kern_log_stream_id_t *id, orv_bool_t create,
                                            orv_kern_log_mockup_log_stream_t **out);
void orv_kern_log_mockup_stream_put(orv_kern_log_mockup_log_stream_t *stream);
void orv_kern_log_mockup_stream_destroy(orv_kern_log_mockup_log_stream_t *stream);
orv_status_t orv_kern_log_mockup_lookup(const orv_kern_log_stream_id_t *id, orv_kern_log_mockup_log_group_t **group,
                                        orv_kern_log_mockup_log_stream_t **stream);
orv_status_t orv_kern_log_mockup_check_open(orv_kern_log_mockup_log_group_t *group,
                                            orv_kern_log_mockup_log_stream_t *stream);
/* Lookup and check into the op's group and stream. */
orv_status_t orv_kern_log_mockup_op_lookup(orv_kern_log_mockup_op_t *op);
void orv_kern_log_mockup_free_batches(orv_kern_log_mockup_log_group_t *group);

/* The op frame. create takes the lock itself; finish takes the locks
 * itself; complete takes the lock if the op does not hold it and always
 * releases it. */
orv_status_t orv_kern_log_mockup_op_create(orv_uint32_t line, orv_kern_log_done_fn_t done, void *done_arg,
                                           void *done_ctx, orv_uint32_t begin_event, orv_uint32_t end_event,
                                           orv_kern_log_mockup_step_t step, const orv_kern_log_stream_id_t *id,
                                           orv_kern_log_mockup_op_t **out);
orv_status_t orv_kern_log_mockup_op_finish(orv_kern_log_mockup_op_t *op, orv_kern_log_mockup_op_caller_t *caller,
                                           orv_status_t status);
/* Sets state 1, runs the step in the caller's thread and finishes. */
orv_status_t orv_kern_log_mockup_op_run(orv_kern_log_mockup_op_t *op);
/* Answers the caller before the op ends (the op goes on without it). */
void orv_kern_log_mockup_op_answer(orv_kern_log_mockup_op_t *op, orv_status_t status);
/* Takes the lock when the module is live: false (lock not held) after
 * the shutdown began or before the start. */
orv_bool_t orv_kern_log_mockup_lock_live(void);
void orv_kern_log_mockup_op_complete(orv_kern_log_mockup_op_t *op);
/* Queues a resumption of op's step with status on the dispatch threads. */
void orv_kern_log_mockup_op_resume(orv_kern_log_mockup_op_t *op, orv_status_t status);
void orv_kern_log_mockup_lock_op(orv_kern_log_mockup_op_t *op);
void orv_kern_log_mockup_unlock_op(orv_kern_log_mockup_op_t *op);
/* Copies at most ORV_KERN_LOCK_MOCKUP_IOV_MAX pieces (more panics). */
void orv_kern_log_mockup_iov_clone(orv_uint32_t nvec, const orv_kern_log_iov_t *iov, orv_uint32_t *nvec_out,
                                   orv_kern_log_iov_t *iov_out);
/* Subtracts one from the in-flight count, broadcasting at 0 while the
 * module is not live. */
void orv_kern_log_mockup_in_flight_drop(void);
/* A zeroed in-core record of the stream's size (null without memory). */
orv_kern_log_mockup_record_t *orv_kern_log_mockup_record_alloc(orv_kern_log_mockup_log_stream_t *stream);
void orv_kern_log_mockup_record_free(orv_kern_log_mockup_log_stream_t *stream, orv_kern_log_mockup_record_t *rec);
orv_kern_log_mockup_record_t *orv_kern_log_mockup_record_find(orv_kern_log_mockup_log_stream_t *stream,
                                                              orv_kern_log_record_id_t id);

/* ---- stream files ---- */

inline constexpr orv_uint64_t ORV_KERN_LOG_MOCKUP_HEADER_SIZE = 16;
/* Geometry from the open's record size and maximum. */
void orv_kern_log_mockup_stream_geometry(orv_kern_log_mockup_log_stream_t *stream, orv_uint32_t record_size,
                                         orv_uint32_t max_records, orv_fileio_handle_t *file);
orv_status_t orv_kern_log_mockup_file_read(orv_kern_log_mockup_log_stream_t *stream, orv_uint64_t offset, void *buf,
                                           orv_uint64_t len);
orv_status_t orv_kern_log_mockup_file_write(orv_kern_log_mockup_log_stream_t *stream, orv_uint64_t offset,
                                            const void *buf, orv_uint64_t len);
orv_uint64_t orv_kern_log_mockup_slot_offset(const orv_kern_log_mockup_log_stream_t *stream,
                                             const orv_kern_log_mockup_record_t *rec);
orv_status_t orv_kern_log_mockup_write_record(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream,
                                              orv_kern_log_mockup_record_t *rec, const char *fault_point);
orv_status_t orv_kern_log_mockup_write_header(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream, const char *fault_point);
orv_status_t orv_kern_log_mockup_record_insert_incore(orv_kern_log_mockup_log_group_t *group,
                                                      orv_kern_log_mockup_log_stream_t *stream,
                                                      orv_kern_log_mockup_record_t *rec);
orv_status_t orv_kern_log_mockup_append_local(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream,
                                              orv_kern_log_mockup_record_t *rec);
orv_status_t orv_kern_log_mockup_delete_local(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream, orv_uint64_t seqno,
                                              orv_kern_log_mockup_record_t *rec);
orv_status_t orv_kern_log_mockup_iov_copy(orv_kern_log_mockup_log_stream_t *stream, orv_kern_log_mockup_record_t *rec,
                                          orv_uint32_t nvec, const orv_kern_log_iov_t *iov);
/* The open-time read and scan (lock not held but around the header write
 * of an empty file). */
orv_status_t orv_kern_log_mockup_file_open_scan(orv_kern_log_mockup_log_group_t *group,
                                                orv_kern_log_mockup_log_stream_t *stream);

/* ---- mirroring ---- */

/* Frees a batch with the data of its updates. */
void orv_kern_log_mockup_batch_free(orv_kern_log_mockup_batch_t *batch);
/* Appends one update to the group's queue and starts the sender. */
orv_status_t orv_kern_log_mockup_queue_remote_op(orv_kern_log_mockup_log_group_t *group,
                                                 orv_kern_log_mockup_log_stream_t *stream, orv_uint32_t op_type,
                                                 orv_uint64_t seqno, orv_uint64_t value, const void *data,
                                                 orv_uint32_t len);
/* Open step 5 on a primary: sends remote_open for op's stream; 55 when
 * the completion resumes the op with the call's status (the result's
 * group sequence number in *backup_seqno). */
orv_status_t orv_kern_log_mockup_remote_open_start(orv_kern_log_mockup_op_t *op);
/* The finished call's status and the backup's group number; frees it. */
orv_status_t orv_kern_log_mockup_remote_open_result(orv_kern_log_mockup_op_t *op, orv_uint64_t *backup_seqno);

orv_status_t orv_kern_log_mockup_client_init(void);
void orv_kern_log_mockup_client_shutdown(void);
orv_status_t orv_kern_log_mockup_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_kern_log_mockup_client_check_initted(void);

/* ---- for tests ---- */

/* The mirroring calls' deadline from their start (15 s; every start sets
 * it again): tests that wait out a backup nobody answers for set it
 * shorter after the start, while no call is being made. */
void orv_kern_log_mockup_client_set_rpc_timeout(const orv_timespec_t *timeout);

/* Points at which a test holds the mock-up to build a race step by step;
 * the hook runs without orv_kern_log_mockup_lock (null: nothing). */
enum orv_kern_log_mockup_hook_point_e : orv_uint32_t {
    ORV_KERN_LOG_MOCKUP_HOOK_ADMITTED = 1,  /* an op counted in flight, before its step; val: its begin event */
    ORV_KERN_LOG_MOCKUP_HOOK_NOT_LIVE = 2,  /* the last shutdown marked the module not live; val: 0 */
    ORV_KERN_LOG_MOCKUP_HOOK_BATCH_OUT = 3, /* a sender took a batch, before its call; val: its sequence number */
};
extern void (*orv_kern_log_mockup_test_hook)(orv_uint32_t point, orv_uint64_t val);

/* The number of groups, and a group's stream of that id (lock taken). */
orv_uint32_t orv_kern_log_mockup_group_count(void);
orv_status_t orv_kern_log_mockup_debug_stream(const orv_kern_log_stream_id_t *id, orv_uint64_t *ms_seqno,
                                              orv_uint64_t *sh_seqno, orv_uint64_t *mg_seqno,
                                              orv_uint32_t *nrecords);
