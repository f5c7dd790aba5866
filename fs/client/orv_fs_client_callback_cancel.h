/*
 * Telling file managers about callbacks: upgrade (renew a callback or
 * change its type), cancel (give one back now; with an orvnode, the
 * read-write check that gives an RW callback back once it is no longer
 * needed), the batch cancel (ids given up by reclaim, replacement or
 * invalidation, collected per file manager, up to 128, sent when the list
 * is full, once a second or when asked), cancel all (every callback held
 * with one file manager, one RPC in flight per manager) and the
 * resynchronisation after the manager or the client lost state.
 *
 * Every one runs as an engine in an operation frame and waits for the
 * file manager without holding a thread.
 *
 * Invariants:
 * - Every cancel, batch-cancel and cancel-all frame is counted in the
 *   callback layer's asynchronous-cancel count from its start to its end,
 *   and in the file-manager in-flight counters (class 1 batch cancels, 2
 *   cancels, 3 cancel-alls).
 * - A non-empty batch list holds exactly one reference on its entry.
 * - Lock order: fm_table_lock, then an entry's batch_cancel_list_lock or
 *   cancel_all_in_flight_lock, the orvnode spin lock innermost. No lock is
 *   held across a call.
 */
#pragma once

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_packed_args.h"

/* Statuses. */
enum : orv_status_t {
    ORV_FS_CLIENT_E_WAITING_FOR_RPC = 6510, /* "fs client: waiting for an rpc" */
    ORV_FS_CLIENT_E_BUSY = 6716,            /* "fs client: Device busy" */
};

/* Flags. */
enum : orv_uint32_t {
    /* upgrade: answer 6711 instead of waiting out a retry. */
    ORV_FS_CLIENT_CALLBACK_UPGRADE_NO_DELAY = 0x1,
    /* cancel all: the request flags 3 to the file manager. */
    ORV_FS_CLIENT_CALLBACK_CANCEL_ALL_FLAGS3 = 0x1,
    /* resynchronize: cancel all callbacks with the file manager; deprecate
     * the orvnode's capabilities first. */
    ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL = 0x1,
    ORV_FS_CLIENT_CALLBACK_RESYNC_DEPRECATE = 0x2,
    /* batch cancel: run even while the layer is stopping. */
    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_STOPPING = 0x1,
};

/* The engines' states (the frame's state number). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_CALLBACK_UPGRADE__START = 120,
    ORV_FS_CLIENT_CALLBACK_UPGRADE__RENEW_CB = 121,
    ORV_FS_CLIENT_CALLBACK_UPGRADE__RENEW_INFLIGHT = 122,
    ORV_FS_CLIENT_CALLBACK_UPGRADE__CHECK_RENEW_CB = 123,
    ORV_FS_CLIENT_CALLBACK_UPGRADE__DONE = 124,

    ORV_FS_CLIENT_CALLBACK_CANCEL__START = 130,
    ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_CANCEL = 131,
    ORV_FS_CLIENT_CALLBACK_CANCEL__WAIT_FOR_CANCEL = 132,
    ORV_FS_CLIENT_CALLBACK_CANCEL__CHECK_CANCEL = 133,
    ORV_FS_CLIENT_CALLBACK_CANCEL__DONE = 134,
    ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_RW_CHECK = 135,
    ORV_FS_CLIENT_CALLBACK_CANCEL__SLEEP_BEFORE_RW_CHECK = 136,
    ORV_FS_CLIENT_CALLBACK_CANCEL__RW_CHECK = 137,

    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__START = 140,
    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__CALL_FM = 141,
    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__WAIT_FOR_FM = 142,
    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__CHECK_CALL = 143,
    ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__DONE = 144,
};

/* A cancel's, cancel-all's and batch cancel's call status is its result
 * record's head (0 and the status), preset to 6510 until the call
 * answers. */

/* The completion of upgrade, cancel all, resynchronize and batch cancel:
 * (status, argument 1, argument 2). */
typedef orv_fs_client_fm_done_proc_t orv_fs_client_callback_done_t;

/* ---- upgrade ---------------------------------------------------------------- */

/* With a completion: 55 (it receives the status); else the final status.
 * 5 when no frame is to be had. 0 also when the orvnode's callback changed
 * meanwhile or a stale reply only renewed the expiry; 6552 when the
 * manager no longer knows the id (the callback is dropped, its id kept);
 * 6553 when it answered type NONE. */
orv_status_t orv_fs_client_callback_upgrade(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                            const orv_eintr_t *eintr, orv_fm_cb_id_t cb_id, orv_uint32_t type,
                                            orv_uint32_t flags, orv_fs_client_callback_done_t done, void *arg1,
                                            void *arg2);
void orv_fs_client_callback_upgrade_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_callback_upgrade__renew_callback_closure(orv_fm_renew_callback_res_t *res, void *pa, void *unused);

/* ---- cancel ---------------------------------------------------------------- */

/* Starts a cancel of cb_id (object orvnode obj_node, or null) with file
 * manager mgr_id of realm realm_name; returns at once, the outcome is only
 * counted and traced. With rw_node (obj_node, mgr_id, realm and cb_id then
 * come from it) it is the read-write check: every 0.2 s until the node's
 * VFS-level lock is free, then the RW callback is given back unless the
 * node still needs it. Nothing while the callback layer is not running. */
void orv_fs_client_callback_cancel(orv_fs_client_cache_orvnode_t *rw_node, orv_uint64_t mgr_id,
                                   orv_fs_client_cache_orvnode_t *obj_node, const orv_uint8_t *realm_name,
                                   orv_fm_cb_id_t cb_id);
void orv_fs_client_callback_cancel_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_callback_cancel__cancel_callback_closure(orv_fm_cancel_callback_res_t *res, void *pa, void *unused);

/* ---- cancel all ------------------------------------------------------------- */

/* Every callback held with the file manager of node (or of entry when node
 * is null) stops being valid (break_all_count + 1) and is given back: 2
 * while the callback layer is not running, 5 without a frame, 55 with a
 * completion (which always receives 0), else 0. One RPC per file manager
 * is in flight; others wait for it (or queue with their completion) and
 * share its result. */
orv_status_t orv_fs_client_callback_cancel_all_cbs(orv_fs_client_cache_orvnode_t *node,
                                                   orv_fs_client_callback_fm_table_entry_t *entry, orv_uint32_t flags,
                                                   orv_fs_client_callback_done_t done, void *arg1, void *arg2);
void orv_fs_client_callback_cancel_all_cbs_closure(orv_fm_cancel_all_callbacks_res_t *res, void *pa, void *unused);
void orv_fs_client_callback_cancel_all_cbs_alt_dispatch_closure(void *pa, void *unused);

/* ---- resynchronize --------------------------------------------------------- */

/* After the file manager or the client lost state: with flag 0x1 cancels
 * all callbacks with the manager (of node, or mgr_id of realm_name), then
 * makes every orvnode of that manager drop its cached names. Returns the
 * cancel-all's result (0 without flag 0x1; 0 when the manager is not in
 * the table). cause is the status that caused it (for the log). A
 * completion is called once the walk is over, as late as the cancel-all
 * answers: its caller may stop the layers the walk uses at once. */
orv_status_t orv_fs_client_callback_resynchronize_cb_state(orv_fs_client_cache_orvnode_t *node,
                                                           const orv_uint64_t *mgr_id, const orv_uint8_t *realm_name,
                                                           orv_uint32_t flags, orv_status_t cause,
                                                           orv_fs_client_callback_done_t done, void *arg1,
                                                           void *arg2);
/* The walk's visit (user data: the entry): drops the node's names. */
int orv_fs_client_callback_resync_cb_state_active_orvnode(void *entry, orv_fs_client_cache_orvnode_t *node);

/* ---- batch cancel ------------------------------------------------------------ */

/* Queues cb_id of node's object on the manager's batch list; a full list is
 * sent first (synchronously when offline). 0, or the table query's
 * failure. */
orv_status_t orv_fs_client_callback_batch_cancel_cb_insert_into_queue(orv_uint64_t mgr_id,
                                                                      orv_fs_client_cache_orvnode_t *node,
                                                                      const orv_uint8_t *realm_name,
                                                                      orv_fm_cb_id_t cb_id, orv_bool_t offline);
/* The same for an object id alone (what the callback layer hands over). */
orv_status_t orv_fs_client_callback_batch_cancel_insert_obj(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                            const orv_stor_obj_id_t *obj_id, orv_fm_cb_id_t cb_id,
                                                            orv_bool_t offline);
/* Sends the entry's list in one cancel-callback-multi call: 55 with a
 * completion, else the status (0 for an empty list, without an RPC). */
orv_status_t orv_fs_client_callback_batch_cancel_cb(orv_fs_client_callback_fm_table_entry_t *entry,
                                                    orv_fs_client_callback_done_t done, void *arg1, void *arg2,
                                                    orv_uint32_t flags);
void orv_fs_client_callback_batch_cancel_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_callback_batch_cancel_engine__reenter_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_callback_batch_cancel__alt_dispatch_wrapper(void *pa, void *unused);
void orv_fs_client_callback_batch_cancel_engine__fm_closure(orv_fm_cancel_callback_multi_res_t *res, void *pa,
                                                            void *unused);
/* Under batch_cancel_list_lock: a non-empty list's count to 0 and its
 * entry reference dropped, returning status; an empty list returns 0. */
orv_status_t orv_fs_client_callback_batch_cancel_reset_list_count(orv_fs_client_callback_fm_table_entry_t *entry,
                                                                  orv_status_t status);
void orv_fs_client_callback_batch_cancel_cb_walkfunc__closure(orv_status_t status, void *arg1, void *arg2);
void orv_fs_client_callback_batch_cancel_cb_insert_into_queue__closure(orv_status_t status, void *arg1, void *arg2);

/* ---- the callback layer's hooks ----------------------------------------------
 * What the callback layer's cancel entries (orv_fs_client_callback_ops_t)
 * run: cancel now, batch insert, the read-write check, the batch send of
 * the timeout and the stop, the stop's synchronous cancel-all. */
orv_status_t orv_fs_client_callback_cancel_now_hook(orv_fs_client_callback_fm_table_entry_t *fm,
                                                    orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t cb_id);
void orv_fs_client_callback_rw_check_cancel_hook(orv_fs_client_cache_orvnode_t *node);
orv_status_t orv_fs_client_callback_batch_cancel_cb_hook(orv_fs_client_callback_fm_table_entry_t *fm);
orv_status_t orv_fs_client_callback_cancel_all_cbs_hook(orv_fs_client_callback_fm_table_entry_t *fm);

/* The calls these engines make: by default the file-manager client's
 * wrappers (_orv_fm_cancel_callback, _orv_fm_cancel_callback_multi,
 * _orv_fm_cancel_all_callbacks with call flags 6, the realm's name as
 * target, and the completion given: 55 when it runs later). Tests install
 * a scripted manager; null restores the wrappers. */
typedef struct orv_fs_client_callback_cancel_calls_s {
    orv_status_t (*cancel_callback)(const char *realm_name, orv_fm_cancel_callback_args_t *args,
                                    orv_completion_t completion, orv_fm_cancel_callback_res_t *res);
    orv_status_t (*cancel_callback_multi)(const char *realm_name, orv_fm_cancel_callback_multi_args_t *args,
                                          orv_completion_t completion, orv_fm_cancel_callback_multi_res_t *res);
    orv_status_t (*cancel_all_callbacks)(const char *realm_name, orv_fm_cancel_all_callbacks_args_t *args,
                                         orv_completion_t completion, orv_fm_cancel_all_callbacks_res_t *res);
} orv_fs_client_callback_cancel_calls_t;
void orv_fs_client_callback_cancel_set_calls(const orv_fs_client_callback_cancel_calls_t *calls);

/* What the read-write check asks of the VFS glue: one try of the node's
 * VFS-level lock (0 taken), whether the callback may be given up (spin
 * lock held; by default types 2 to 7 without an open file) and whether
 * the node holds dirty data (without the spin lock). The glue fills its own
 * (orv_kernel_fs_client_fill_coherent_hooks); tests install doubles. Non-null
 * entries replace, null ones restore the default. */
typedef struct orv_fs_client_callback_cancel_ops_s {
    orv_status_t (*vfs_level_trylock)(orv_fs_client_cache_orvnode_t *node);
    void (*vfs_level_unlock)(orv_fs_client_cache_orvnode_t *node);
    orv_bool_t (*safe_to_give_up_callback)(orv_fs_client_cache_orvnode_t *node, orv_bool_t spinlock_held);
    orv_bool_t (*holds_dirty_data)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_callback_cancel_ops_t;
void orv_fs_client_callback_cancel_set_ops(const orv_fs_client_callback_cancel_ops_t *ops);
/* The stand-in until the glue installs its own (the breaks use it too):
 * files and the other non-directory objects nobody has open. */
orv_bool_t orv_fs_client_callback_default_safe_to_give_up(orv_fs_client_cache_orvnode_t *node, orv_bool_t spinlock_held);
