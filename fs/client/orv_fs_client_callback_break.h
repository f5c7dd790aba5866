/*
 * Callback breaks, break-alls and reclaims: the three request handlers the
 * callback listener calls, and the work they queue for the callback
 * threads.
 *
 * A break is copied into an operation frame (CB__BREAK) and queued, slow
 * queue for files, fast queue for everything else; a break thread runs its
 * state machine (100 START .. 109 DONE), which finds the orvnode, admits
 * one break per orvnode at a time (the others park on the in-progress
 * queue and are handed over in arrival order), takes the object's
 * VFS-level lock when the event needs it, does the immediate work (write
 * back, deprecate, drop pages, invalidate attributes), answers the file
 * manager and then computes and notifies the coherence work, or holds it
 * back while a VFS operation that asked for it runs.
 *
 * A break-all and a reclaim are answered at once and worked off on their
 * own threads by walking the orvnodes of the file manager.
 *
 * Invariants:
 * - Every break request is answered exactly once: by the state that
 *   decides, or at the end of the break.
 * - Only requests whose peer is the file manager they name are obeyed
 *   (a verified context, or a host the bind cache holds for it).
 * - Lock order: VFS-level lock, attribute mutex, fm_table_lock, the
 *   orvnode spin lock, the in-progress spin lock.
 */
#pragma once

#include "fs/client/orv_fs_client_callback.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/common/orv_fm_cb_ops_marshall_wire.h"

/* A break's answer until a step decides ("fs client: strange fs client
 * error"); the others are the file-manager client's (15007 declined,
 * 15020 not all data flushed, 15028 and 15033 would block). */
enum : orv_status_t { ORV_FS_CLIENT_E_STRANGE = 6504 };

/* Break events (orv_fm_cb_event_t). */
enum : orv_uint32_t {
    ORV_FM_CB_EVENT_BREAK_ALL = 1,
    ORV_FM_CB_EVENT_DELETE = 2,
    ORV_FM_CB_EVENT_METADATA = 3,
    ORV_FM_CB_EVENT_DIR_UPDATE = 5,
    ORV_FM_CB_EVENT_OFFLINE_NOFLUSH = 10,
    ORV_FM_CB_EVENT_OFFLINE = 11,
    ORV_FM_CB_EVENT_RECONSTRUCTING = 12,
    ORV_FM_CB_EVENT_DIR_TRAFFIC = 14,
    ORV_FM_CB_EVENT_DIR_QUIET = 15,
    ORV_FM_CB_EVENT_UPGRADE_EX = 16,
    ORV_FM_CB_EVENT_RECALL_CAPS_NOFLUSH = 19,
    ORV_FM_CB_EVENT__COUNT = 23,
};

/* Break flags (from version 3). */
enum : orv_uint32_t {
    ORV_FM_CB_BREAK_F_WOULD_BLOCK_OK = 0x1, /* the manager takes a "would block" answer */
    ORV_FM_CB_BREAK_F_NO_LOCK_WAIT = 0x2,   /* do not wait for the object's lock */
};

/* The immediate actions of a break (brk). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_BRK_LOCK = 0x100,
    ORV_FS_CLIENT_BRK_SYNC = 0x200,
    ORV_FS_CLIENT_BRK_DEPRECATE = 0x400,
    ORV_FS_CLIENT_BRK_DROP_PAGES = 0x800,
    ORV_FS_CLIENT_BRK_ATTRS = 0x1000,
};

/* Break states. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_CALLBACK_BREAK__START = 100,
    ORV_FS_CLIENT_CALLBACK_BREAK__LOOKUP_REALM = 101,
    ORV_FS_CLIENT_CALLBACK_BREAK__LOOKUP_OBJECT = 102,
    ORV_FS_CLIENT_CALLBACK_BREAK__ADMIT = 103,
    ORV_FS_CLIENT_CALLBACK_BREAK__PREPARE_BRK = 104,
    ORV_FS_CLIENT_CALLBACK_BREAK__TRY_LOCK = 105,
    ORV_FS_CLIENT_CALLBACK_BREAK__GRAB_LOCK = 106,
    ORV_FS_CLIENT_CALLBACK_BREAK__PROCESS_BRK = 107,
    ORV_FS_CLIENT_CALLBACK_BREAK__SEND_REPLY = 108,
    ORV_FS_CLIENT_CALLBACK_BREAK__DONE = 109,
};

/* One row of the event-to-work table. */
typedef struct orv_fs_client_cb_event_work_s {
    orv_uint32_t brk_file;
    orv_uint32_t brk_other;
    orv_uint32_t cap_flags;
    orv_uint16_t work;
    orv_uint64_t *counter; /* the event's counter, null when none */
    void (*extra)(struct orv_fs_client_callback_break_state_s *st, orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_cb_event_work_t;
extern const orv_fs_client_cb_event_work_t cb_event_to_work_tbl[ORV_FM_CB_EVENT__COUNT];

/* The break record: the engine part of a CB__BREAK frame. */
typedef struct orv_fs_client_callback_break_state_s {
    orv_uint32_t state;
    orv_int32_t cleanup; /* 0 nothing, 1 orvnode reference, 2 break flags, 3 VFS-level lock */
    orv_status_t result;
    orv_status_t *reply_status;
    void *args; /* orv_fm_cb_break_rpc_args_v3_t layout (v1 and v2 are prefixes) */
    void *res;  /* the v4/v5 reply layout from version 4 */
    orv_uint32_t version;
    orv_rpc_request_t *rpc;
    orv_uint32_t mount_no;
    orv_uint8_t obj_type;
    orv_uint16_t work;
    orv_uint16_t notify_work;
    orv_uint32_t cap_flags;
    orv_uint32_t brk;
    orv_fm_reply_serial_t reply_serial;
    orv_uint32_t break_flags;
    orv_fm_cb_id_t cb_id;
    orv_fm_cb_type_t old_type;
    orv_fm_cb_type_t new_type;
    orv_uint32_t event;
    orv_fs_client_llapi_realm_t *realm;
    orv_uint32_t recall_dirty;
    orv_uint32_t declined; /* an offered RW callback was declined */
    orv_fs_client_callback_work_t work_link; /* the queues' link */
} orv_fs_client_callback_break_state_t;

/* ---- what a break calls in other layers ---------------------------------
 * The reply, the realm lookup, the VFS glue (the object's VFS-level lock,
 * whether nobody needs the callback, dropping cached pages, writing data
 * back) and the capability deprecation. Defaults stand in until those
 * layers install theirs; tests install doubles. */
typedef struct orv_fs_client_callback_break_ops_s {
    orv_status_t (*send_reply)(orv_rpc_request_t *request);
    /* On success one use of *out is the break's: released once its
     * object is looked up. */
    orv_status_t (*realm_lookup)(const orv_uint8_t *name, orv_fs_client_llapi_realm_t **out);
    /* One try plus retries more, 1 ms apart: 0 taken, 6 not. */
    orv_status_t (*vfs_level_trylock)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t retries);
    orv_status_t (*vfs_level_lock)(orv_fs_client_cache_orvnode_t *node);
    void (*vfs_level_unlock)(orv_fs_client_cache_orvnode_t *node);
    orv_bool_t (*safe_to_give_up_callback)(orv_fs_client_cache_orvnode_t *node, orv_bool_t spinlock_held);
    orv_status_t (*invalidate_buffers)(orv_fs_client_cache_orvnode_t *node);
    orv_status_t (*sync_data)(orv_fs_client_cache_orvnode_t *node);
    orv_status_t (*deprecate_caps)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
} orv_fs_client_callback_break_ops_t;
/* Non-null entries replace, null ones restore the default. */
void orv_fs_client_callback_break_set_ops(const orv_fs_client_callback_break_ops_t *ops);
extern orv_fs_client_callback_break_ops_t orv_fs_client_callback_break_ops;

/* ---- the handlers (the listener's form) ---------------------------------- */

orv_status_t orv_fs_client_cb_break_handler(orv_rpc_request_t *request, orv_uint32_t version, void *args, void *res);
orv_status_t orv_fs_client_cb_break_all_handler(orv_rpc_request_t *request, orv_uint32_t version, void *args,
                                                void *res);
orv_status_t orv_fs_client_cb_reclaim_request_handler(orv_rpc_request_t *request, orv_uint32_t version, void *args,
                                                      void *res);

/* 15028, 15033, or 6504 (process the break). */
orv_status_t orv_fs_client_cb_break_handler_would_block(orv_fs_client_callback_break_state_t *st,
                                                        orv_uint32_t break_flags, orv_bool_t locked);

/* The per-orvnode procedures of the walks: 0, or 6 (skipped). */
int orv_fs_client_callback_reclaim_active_orvnode(void *fm, orv_fs_client_cache_orvnode_t *node);
int orv_fs_client_callback_break_all_active_orvnode(void *fm, orv_fs_client_cache_orvnode_t *node);

/* Around each directory or set-attribute operation of the VFS glue. */
void orv_fs_client_callback_allow_pending_break_work(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_callback_process_pending_break_work(orv_fs_client_cache_orvnode_t *node, orv_uint16_t *out_work);
