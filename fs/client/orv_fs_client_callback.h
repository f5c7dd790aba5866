/*
 * Callback state: the table of file managers the client has dealt with
 * (one entry per manager id and realm), client handles and the handle
 * buckets that carry breaks for objects not yet cached, the reply-serial
 * and generation checks, the callback dumps, the callback-handler layer,
 * and the four operations on one orvnode's callback (register, lookup,
 * peek, invalidate).
 *
 * Invariants:
 * - fm_table_lock guards the table, every entry's ref_count,
 *   break_all_count, fm_generation, break_all_reply_seq and its handle
 *   chains. An entry is in the table exactly while ref_count > 0.
 * - A node's callback fields change only under its spin lock; nothing
 *   that sleeps runs under it.
 * - Lock order: attribute mutex, fm_table_lock, an entry's own locks, the
 *   orvnode spin lock. The handle counter's spin lock is a leaf.
 * - An orvnode's callback is valid while fm is set, cb_id and cb_type are
 *   not 0, cb_fm_generation equals the entry's fm_generation,
 *   cb_break_all_count equals the entry's break_all_count and cb_exp_time
 *   lies ahead.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "common/orv_vhash.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"

/* Statuses of the callback layer. */
enum : orv_status_t {
    ORV_FS_CLIENT_E_CB_RENEW = 6551,
    ORV_FS_CLIENT_E_CB_BROKEN = 6552,
    ORV_FS_CLIENT_E_CB_NULL = 6553,
    ORV_FS_CLIENT_E_CB_OTHER_HANDLE = 6554,
    ORV_FS_CLIENT_E_FM_GENERATION_NEW = 6555,
    ORV_FS_CLIENT_E_FM_GENERATION_SAME = 6556,
    ORV_FS_CLIENT_E_FM_GENERATION_BACKWARDS = 6557,
    ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS = 6558,
    ORV_FS_CLIENT_E_BAD_CB_ID = 15005,
};

enum : orv_uint32_t {
    ORV_FM_CB_TYPE_NONE = 0,
    ORV_FM_CB_TYPE_EX = 1,
    ORV_FM_CB_TYPE_RO = 2,
    ORV_FM_CB_TYPE_RW = 3,
    ORV_FM_CB_TYPE_CW = 4,
    ORV_FM_CB_TYPE_NC = 5,
};
/* "NONE" .. "NC", "[unknown]" beyond. */
const char *orv_fm_cb_type_name(orv_fm_cb_type_t type);
/* "UNKNOWN" .. "METADATA_NC_OK", "[none]" beyond. */
const char *orv_fm_cb_event_name(orv_uint32_t event);

enum : orv_uint32_t {
    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_MAX = 128,
    ORV_FS_CLIENT_CALLBACK_HANDLE_BUCKETS = 8,
    ORV_FS_CLIENT_CALLBACK_DUMP_RECORD_TYPE = 10080,
    ORV_FS_CLIENT_CALLBACK_FM_TABLE_DUMP_RECORD_TYPE = 20080,
};

typedef struct orv_fs_client_callback_handle_bucket_s orv_fs_client_callback_handle_bucket_t;

typedef struct orv_fs_client_callback_batch_cancel_item_s {
    orv_fm_cb_id_t cb_id;
    orv_stor_obj_id_t obj_id;
} orv_fs_client_callback_batch_cancel_item_t;

struct orv_fs_client_callback_fm_table_entry_s {
    orv_uint64_t mgr_id;
    orv_realm_name_a realm_name;
    orv_int32_t ref_count;
    orv_uint16_t break_all_count; /* starts at 1 */
    orv_uint64_t fm_generation;   /* 0 until the first reply */
    orv_uint64_t break_all_reply_seq;
    orv_uint32_t cancel_all_waiters;
    orv_uint32_t cancel_all_in_flight;
    orv_cond_t cancel_all_in_flight_cond; /* "&new_fm->cancel_all_in_flight_cond" */
    orv_mutex_t cancel_all_in_flight_lock; /* "&new_fm->cancel_all_in_flight_lock" */
    orv_status_t cancel_all_result;
    void *cancel_all_queue;
    orv_fs_client_callback_batch_cancel_item_t batch_cancel_list[ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_MAX];
    orv_uint32_t batch_cancel_list_cnt;
    orv_mutex_t batch_cancel_list_lock; /* "&new_fm->batch_cancel_list_lock" */
    orv_fs_client_callback_handle_bucket_t *handle_buckets[ORV_FS_CLIENT_CALLBACK_HANDLE_BUCKETS];
    orv_vhash_holder_t link;
};

/* Lives in the state of a lookup or create; linked into the parent
 * directory's entry while the request is outstanding. */
struct orv_fs_client_callback_handle_bucket_s {
    orv_fm_cb_client_handle_t cb_client_handle;
    orv_uint32_t break_seen;
    orv_uint32_t break_cb_type;
    orv_fs_client_callback_fm_table_entry_t *fm;
    orv_fs_client_callback_handle_bucket_t *next;
};

/* Tunables, seconds (set at every layer start). */
extern orv_uint32_t orv_fs_client_write_cap_window;        /* 1210 */
extern orv_uint32_t orv_fs_client_write_create_cap_window; /* 310 */
extern orv_uint32_t orv_fs_client_quiesce_write_cap_window; /* 250 */
extern orv_uint32_t orv_fs_client_cb_min_lifetime_delta;   /* 45 */
extern orv_uint32_t fm_table_size;

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* ---- what the callback layer calls in later layers ----------------------
 * Cancels (now, batched, the read-write check), capability deprecation,
 * the data write-back, the break, break-all and reclaim handlers and the
 * lock-notify handler, and the wall clock. Defaults stand in until those
 * layers install theirs; tests install doubles. */
typedef struct orv_fs_client_callback_ops_s {
    void (*now)(orv_timespec_t *out);
    /* Cancel id now (no orvnode to check). */
    orv_status_t (*cancel_now)(orv_fs_client_callback_fm_table_entry_t *fm, orv_fs_client_cache_orvnode_t *node,
                               orv_fm_cb_id_t cb_id);
    /* Queue id in the entry's next batch. */
    orv_status_t (*batch_cancel_insert)(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                        const orv_stor_obj_id_t *obj_id, orv_fm_cb_id_t cb_id, orv_bool_t offline);
    /* The read-write check cancel of a node. */
    void (*rw_check_cancel)(orv_fs_client_cache_orvnode_t *node);
    void (*deprecate_caps)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
    void (*sync_data)(orv_fs_client_cache_orvnode_t *node);
    orv_fm_client_cb_handler_t cb_break, cb_break_all, cb_reclaim_request, cb_lock_notify;
    /* The file-manager client with its callback listener: enable the
     * listener, then start the client (on the layer's shutdown list). */
    orv_status_t (*start_fm_client)(orv_shutdown_list_t *sl);
    orv_status_t (*listener_register)(orv_fm_client_cb_handler_t cb_break, orv_fm_client_cb_handler_t cb_break_all,
                                      orv_fm_client_cb_handler_t cb_reclaim_request,
                                      orv_fm_client_cb_handler_t cb_lock_notify, orv_uint64_t *handle_out);
    orv_status_t (*listener_deregister)(orv_uint64_t handle);
    /* The peer check's sources: the request's verified context, its
     * peer's address, and the bind cache's hosts of a manager. */
    orv_status_t (*request_verified)(orv_rpc_request_t *request);
    orv_status_t (*request_peer)(orv_rpc_request_t *request, orv_net_addr_t *addr);
    orv_status_t (*mgr_holds_host)(const orv_uint8_t *realm_name, orv_uint64_t mgr_id, const orv_net_addr_t *host);
    /* Sends an entry's batched cancels (the 1-second timeout, and the
     * stop); the default leaves the list as it is. 0, 55, or a failure. */
    orv_status_t (*batch_cancel_cb)(orv_fs_client_callback_fm_table_entry_t *fm);
    /* A synchronous cancel-all of every callback held with the entry's
     * file manager (the stop); the default does nothing. */
    orv_status_t (*cancel_all_cbs)(orv_fs_client_callback_fm_table_entry_t *fm);
} orv_fs_client_callback_ops_t;
/* Non-null entries replace, null ones restore the default. Not while the
 * layer runs. */
void orv_fs_client_callback_set_ops(const orv_fs_client_callback_ops_t *ops);

/* Whether a callback request may speak for file manager mgr_id of the
 * realm (null: the default one): its security context is verified, or its
 * peer's host is one the bind cache holds for that manager. 0, or 6701. */
orv_status_t orv_fs_client_callback_check_peer(orv_rpc_request_t *request, const orv_uint8_t *realm_name,
                                               orv_uint64_t mgr_id);

/* ---- the file-manager table ---------------------------------------------- */

/* fm_table_lock held: 0 and a referenced entry, or 8. */
orv_status_t orv_fs_client_callback_fm_table_query(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                   orv_fs_client_callback_fm_table_entry_t **out);
/* Finds or creates; 2 before the layer starts, 5 without memory. */
orv_status_t orv_fs_client_callback_fm_table_get(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                 orv_bool_t lock_held, orv_fs_client_callback_fm_table_entry_t **out);
void orv_fs_client_callback_fm_table_exchange_entry(orv_fs_client_cache_orvnode_t *node, orv_uint64_t mgr_id);
/* The manager id of a node's file-manager entry (0: none, or no node).
 * A callback may exchange the entry and free the old one meanwhile, so it
 * is read under node->spinlock: the plain form takes it, the _locked form
 * is for a caller that holds it already (the lock is not recursive). */
orv_uint64_t orv_fs_client_callback_fm_table_node_mgr_id(orv_fs_client_cache_orvnode_t *node);
orv_uint64_t orv_fs_client_callback_fm_table_node_mgr_id_locked(const orv_fs_client_cache_orvnode_t *node);
void _orv_fs_client_callback_fm_table_take_ref(orv_fs_client_callback_fm_table_entry_t *entry, orv_bool_t lock);
void _orv_fs_client_callback_fm_table_drop_ref(orv_fs_client_callback_fm_table_entry_t *entry, orv_bool_t lock);
/* Records a break on a handle bucket: 0, or 15005. */
orv_status_t orv_fs_client_callback_fm_table_invalidate_handle(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                               const orv_fm_cb_client_handle_t *handle,
                                                               orv_fm_cb_type_t cb_type);
orv_vhash_status_t orv_fs_client_callback_fm_table_matchfunc(void *key, void *item);
orv_uint32_t orv_fs_client_callback_fm_table_hashfunc(orv_uint64_t mgr_id);
void orv_fs_client_callback_fm_table_cleanfunc(void *item, void *rock);
/* The fm_table_lock itself (the break handlers take it). */
void orv_fs_client_callback_fm_table_lock(void);
void orv_fs_client_callback_fm_table_unlock(void);

/* ---- client handles ------------------------------------------------------- */

void orv_fs_client_callback_handler_get_handle_next_value(orv_fs_client_callback_handle_bucket_t *bucket,
                                                          orv_uint32_t mount_number);
orv_fm_cb_client_handle_t orv_fs_client_callback_handler_get_handle_from_parent(
    orv_fs_client_cache_orvnode_t *parent, orv_fs_client_callback_handle_bucket_t *bucket);
void orv_fs_client_callback_handler_drop_handle_from_parent(orv_fs_client_callback_handle_bucket_t *bucket,
                                                            orv_bool_t lock_held);
orv_fm_cb_client_handle_t orv_fs_client_callback_handler_get_handle(orv_fs_client_cache_orvnode_t *node);
orv_fm_cb_client_handle_t orv_fs_client_callback_handler_renew_handle(orv_fs_client_cache_orvnode_t *node,
                                                                      orv_fs_client_callback_handle_bucket_t *bucket,
                                                                      orv_uint32_t flags);
void orv_fs_client_callback_handler_parent_handle_add(orv_fs_client_callback_fm_table_entry_t *entry,
                                                      orv_fs_client_callback_handle_bucket_t *bucket);
void orv_fs_client_callback_handler_parent_handle_remove(orv_fs_client_callback_handle_bucket_t *bucket);
/* The mount number of a node: its mount point's index, 0 when unknown. */
orv_uint32_t orv_fs_client_callback_mount_number(const orv_fs_client_cache_orvnode_t *node);
/* Tests: the counter's next start. */
void orv_fs_client_callback_set_handle_counter(orv_uint32_t value);

/* ---- reply serials and generations --------------------------------------- */

enum : orv_uint32_t {
    ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD = 0x1,
    ORV_FS_CLIENT_REPLY_SERIAL_CB = 0x2,
    ORV_FS_CLIENT_REPLY_SERIAL_ATTR = 0x4,
    ORV_FS_CLIENT_REPLY_SERIAL_COMPARE = 0x8,

    ORV_FS_CLIENT_FM_GENERATION_TABLE_LOCK_HELD = 0x1,
    ORV_FS_CLIENT_FM_GENERATION_ATTR_LOCK_HELD = 0x2,
    ORV_FS_CLIENT_FM_GENERATION_AWOL = 0x4,
};
orv_bool_t _orv_fs_client_callback_check_and_update_reply_serial(orv_fs_client_cache_orvnode_t *node,
                                                                 const orv_fm_reply_serial_t *serial,
                                                                 orv_uint32_t flags, const char *file, int line);
#define orv_fs_client_callback_check_and_update_reply_serial(n, s, f) \
    _orv_fs_client_callback_check_and_update_reply_serial((n), (s), (f), ORV_FILE_LINE)
orv_status_t orv_fs_client_callback_check_fm_generation(orv_fs_client_cache_orvnode_t *node,
                                                        const orv_fm_reply_serial_t *serial, orv_uint32_t flags);
void orv_fs_client_callback_reply_serial_get(const orv_fs_client_cache_orvnode_t *node, orv_fm_reply_serial_t *out);
orv_bool_t orv_fs_client_callback_reply_serial_is_equal(const orv_fs_client_cache_orvnode_t *node,
                                                        const orv_fm_reply_serial_t *serial);
/* Notes the serial of an ended write of the node's file: a reply made
 * before it (another call's, answered first but taken in after it) holds
 * attributes without the write, and an attribute update takes it as
 * stale. Only within the generation the node has seen; under the node's
 * spin lock alone, so a caller may hold the attribute mutex. The serial
 * of the other attribute changes stays: a link's count answered before
 * the end still holds. */
void orv_fs_client_callback_end_write_serial_note(orv_fs_client_cache_orvnode_t *node,
                                                  const orv_fm_reply_serial_t *serial);
/* Whether a reply of the file manager was made before the node's last
 * noted end write (under the node's spin lock alone). */
orv_bool_t orv_fs_client_callback_reply_before_end_write(orv_fs_client_cache_orvnode_t *node,
                                                         const orv_fm_reply_serial_t *serial);
/* Now plus the window: flag 2 quiesce, else flag 1 create, else write. */
void orv_fs_client_callback_get_write_cap_expire_time(orv_uint32_t flags, orv_timespec_t *out);

/* ---- dumps ----------------------------------------------------------------- */

orv_status_t orv_fs_client_callback_fm_table_dump_info(orv_uint64_t user, orv_int32_t len, orv_uint32_t *bytes_done);
/* The per-orvnode writer of record 10080 for the orvnode dump walk. */
orv_status_t orv_fs_client_callback_handler_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                               orv_fs_client_dump_ctx_t *ctx);

/* ---- one orvnode's callback ------------------------------------------------ */

orv_status_t orv_fs_client_callback_register(orv_fs_client_cache_orvnode_t *node, const orv_fm_reply_serial_t *serial,
                                             orv_fm_cb_id_t cb_id, orv_fm_cb_type_t cb_type,
                                             orv_fm_cb_client_handle_t handle, const orv_timespec_t *exp_time,
                                             orv_fs_client_callback_handle_bucket_t *bucket, orv_int32_t *out_type);
orv_status_t _orv_fs_client_callback_lookup(orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t *cb_id,
                                            orv_fm_cb_client_handle_t *handle, orv_fm_cb_type_t *cb_type,
                                            orv_timespec_t *exp_time, const char *file, int line);
#define orv_fs_client_callback_lookup(n, i, h, t, e) _orv_fs_client_callback_lookup((n), (i), (h), (t), (e), ORV_FILE_LINE)
orv_status_t orv_fs_client_callback_peek(orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t *cb_id,
                                         orv_fm_cb_client_handle_t *handle, orv_fm_cb_type_t *cb_type,
                                         orv_timespec_t *exp_time);

typedef enum orv_fs_client_callback_invalidate_flags_e : orv_uint32_t {
    ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_NOW = 0x1,
    ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_BATCH = 0x2,
    ORV_FS_CLIENT_CALLBACK_INVALIDATE_SYNC_DATA = 0x4,
    ORV_FS_CLIENT_CALLBACK_INVALIDATE_KEEP_CAPS = 0x8,
    ORV_FS_CLIENT_CALLBACK_INVALIDATE_MNT_VALID_DIRECT = 0x10,
} orv_fs_client_callback_invalidate_flags_t;
/* 0, or 7 unless exactly one of 0x1, 0x2 and an out pointer is given. */
orv_status_t orv_fs_client_callback_invalidate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                               orv_fm_cb_id_t *out_cb_id);

/* ---- the callback threads and their queues --------------------------------
 * The request handlers only queue; the work runs on the callback threads:
 * "korvfs_cbreclaim" (the reclaim queue), "korvfs_cbb_all" (the break-all
 * queue) and at least two "korvfs_cbbreak" (thread 0 the fast break queue
 * alone, the others the slow one first, then the fast one). A break that
 * meets another on its orvnode parks on the in-progress queue until the
 * running one hands it over. */
typedef struct orv_fs_client_callback_work_s orv_fs_client_callback_work_t;
struct orv_fs_client_callback_work_s {
    orv_list_dl_t link; /* one queue at a time */
    /* Runs on a callback thread; answers a record to run next on the same
     * thread (a parked break handed over), or null. */
    orv_fs_client_callback_work_t *(*run)(orv_fs_client_callback_work_t *work, orv_uint32_t thread_index);
    /* A record the stop found unworked. */
    void (*give_back)(orv_fs_client_callback_work_t *work);
    const void *key; /* the in-progress queue's match: the orvnode */
};

typedef enum orv_fs_client_callback_queue_e : orv_uint32_t {
    ORV_FS_CLIENT_CALLBACK_Q_BREAK_FAST = 0, /* breaks of anything but files */
    ORV_FS_CLIENT_CALLBACK_Q_BREAK_SLOW = 1, /* breaks of files */
    ORV_FS_CLIENT_CALLBACK_Q_BREAK_ALL = 2,
    ORV_FS_CLIENT_CALLBACK_Q_RECLAIM = 3,
} orv_fs_client_callback_queue_t;

/* Appends the record and wakes its thread: 0, 7 for an unknown queue, or
 * 2 once the threads stop (the caller keeps the record). */
orv_status_t orv_fs_client_callback_queue_work(orv_fs_client_callback_queue_t queue,
                                               orv_fs_client_callback_work_t *work);
/* Parks a break behind the one in progress on its orvnode (work->key). */
void orv_fs_client_callback_break_inprog_park(orv_fs_client_callback_work_t *work);
/* The first parked break of the orvnode, taken off the queue; null when none. */
orv_fs_client_callback_work_t *orv_fs_client_callback_break_inprog_take(const void *key);
/* Number of "korvfs_cbbreak" threads running (0 while the layer is down). */
orv_uint32_t orv_fs_client_callback_break_thread_count(void);

/* Asynchronous cancels in flight: the stop waits until none is. */
void orv_fs_client_callback_async_cancel_begin(void);
void orv_fs_client_callback_async_cancel_end(void);

/* The 1-second batch-cancel timeout: sends every non-empty batch list. */
void orv_fs_client_callback_batch_cancel_cb_timeout_proc(orv_timeout_t *tm, void *arg1, void *arg2);
void orv_fs_client_callback_batch_cancel_launch_pending(void);

/* ---- the layer ------------------------------------------------------------ */

extern orv_bool_t orv_fs_client_callback_handler_is_initted;
orv_status_t orv_fs_client_callback_handler_init(void);
void orv_fs_client_callback_handler_shutdown(void);
void orv_fs_client_callback_handler_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_callback_handler_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_callback_handler_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_callback_handler_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_callback_handler_real_init(void);
void orv_fs_client_callback_handler_real_shutdown(void);
/* Steps of the layer's start and stop: the asynchronous-cancel count, and
 * the queues with their threads (started tells the stop whether to wait
 * for threads). */
orv_status_t orv_fs_client_callback_async_cancel_start(orv_shutdown_list_t *sl);
void orv_fs_client_callback_async_cancel_wait(void);
orv_status_t orv_fs_client_callback_threads_start(orv_shutdown_list_t *sl, orv_bool_t *started);
void orv_fs_client_callback_threads_stop(void);
