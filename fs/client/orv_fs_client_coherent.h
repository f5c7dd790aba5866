/*
 * The coherence engine: before an operation trusts what is cached of an
 * object, it gets the object's coherent state (a valid callback of a
 * sufficient type, a capability, attributes, the caller's permissions).
 * The engine checks and renews the callback, fetches what is missing in
 * one capability fetch, registers a newly granted callback and carries out
 * the invalidation work a broken or lost callback requires. The same
 * module computes and performs that work for the break handlers, installs
 * what lookup and create replies brought, switches open files between
 * callback types and clears the state of deleted objects.
 *
 * Invariants:
 * - One coherent get per orvnode runs past its wait-queue entry at a time;
 *   it leaves the queue before fetching a write capability and at its end.
 * - The completion of a get runs exactly once.
 * - Compute and notify take the orvnode spin lock only around flag tests;
 *   the work itself runs without it and may sleep.
 */
#pragma once

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_packed_args.h"

/* What a coherent request asks for (coherent_req.type). */
enum : orv_uint8_t {
    ORV_FS_CLIENT_COHERENT_CB = 0x01,
    ORV_FS_CLIENT_COHERENT_CAP = 0x02,
    ORV_FS_CLIENT_COHERENT_PERMS = 0x04,
    ORV_FS_CLIENT_COHERENT_IDENTITY = 0x08,
    ORV_FS_CLIENT_COHERENT_DATA_WRITE = 0x10,
    ORV_FS_CLIENT_COHERENT_ATTRS_LOCAL = 0x20,
    ORV_FS_CLIENT_COHERENT_ATTRS = 0x40,
    ORV_FS_CLIENT_COHERENT_PARENT_INFO = 0x80,
};

/* Result flags of a slot. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_COHERENT_RES_CB_VALID = 0x1,
    ORV_FS_CLIENT_COHERENT_RES_RAN = 0x2,
    ORV_FS_CLIENT_COHERENT_RES_REPEAT = 0x4,
};

/* Break work: what a lost or downgraded callback must invalidate. */
enum : orv_uint16_t {
    ORV_FS_CLIENT_CB_WORK_UNEXPECTED = 0x1,
    ORV_FS_CLIENT_CB_WORK_DATA_INVALID = 0x2,
    ORV_FS_CLIENT_CB_WORK_ATTRS = 0x8,
    ORV_FS_CLIENT_CB_WORK_PERMS = 0x10,
    ORV_FS_CLIENT_CB_WORK_DEPRECATE = 0x20,
    ORV_FS_CLIENT_CB_WORK_DIR = 0x40,
    ORV_FS_CLIENT_CB_WORK_NAMES = 0x80,
    ORV_FS_CLIENT_CB_WORK_NEGATIVE_NAMES = 0x200,
    ORV_FS_CLIENT_CB_WORK_GONE = 0x400,
    ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH = 0x800,
    ORV_FS_CLIENT_CB_WORK_LOST = 0x2000,
};

/* Break events the work depends on. */
enum : orv_uint32_t {
    ORV_FM_CB_EVENT_REGISTER_CB = 7,
    ORV_FM_CB_EVENT_UPGRADE_CW = 17,
    ORV_FM_CB_EVENT_LINK_CHANGED = 20,
    /* A lookup found the child's callback broken or lost while it ran. */
    ORV_FM_CB_EVENT_LOOKUP_BROKEN = 8192,
};

/* Upgrade flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_COHERENT_UPGRADE_CW_OPEN = 0x1,
    ORV_FS_CLIENT_COHERENT_UPGRADE_SYNC_FIRST = 0x2,
    ORV_FS_CLIENT_COHERENT_UPGRADE_PASS_FLAG = 0x4,
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_COHERENT_PERM = 6713, /* "fs client: Permission denied" */
    ORV_FS_CLIENT_E_NOT_FILE = 6722,
    ORV_FM_E_END_WRITE_STALE = 14030,
};

/* Indexed by the new callback type (6 and above: the last entry). */
extern const orv_uint16_t file_cb_break_work_table[7];
extern const orv_uint16_t dir_cb_break_work_table[7];
extern const orv_uint16_t other_cb_break_work_table[7];

/* ---- what the engine calls in other layers ---------------------------------
 * The callback upgrade, the permission cache, the attribute invalidation,
 * the name cache, the page cache and the delete notification of the VFS
 * glue. Each entry has a default standing in until that layer installs its
 * own; tests install doubles. */
typedef void (*orv_fs_client_coherent_done_t)(orv_status_t status, void *arg1, void *arg2);
typedef struct orv_fs_client_coherent_ops_s {
    /* Upgrades (renews) callback cb_id to type: 0, 6552 when the manager
     * no longer knows it, 55 when done runs later (done non-null). The
     * default is the callback layer's upgrade. */
    orv_status_t (*upgrade_callback)(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                     const orv_eintr_t *eintr, orv_fm_cb_id_t cb_id, orv_fm_cb_type_t type,
                                     orv_uint32_t flags, orv_fs_client_coherent_done_t done, void *arg1, void *arg2);
    /* Enters the permission bits of a reply with serial; nothing when the
     * node's callback has taken in a newer serial (a break since). */
    void (*perm_insert)(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds, orv_uint32_t perms,
                        const orv_fm_reply_serial_t *serial);
    void (*perm_drop)(orv_fs_client_cache_orvnode_t *node);
    void (*attribs_invalidate)(orv_fs_client_cache_orvnode_t *node);
    void (*names_remove)(orv_fs_client_cache_orvnode_t *node);
    void (*negative_names_purge)(orv_fs_client_cache_orvnode_t *node);
    void (*make_mmap_visible)(orv_fs_client_cache_orvnode_t *node);
    orv_bool_t (*holds_dirty_data)(orv_fs_client_cache_orvnode_t *node);
    orv_status_t (*write_back)(orv_fs_client_cache_orvnode_t *node);
    /* drop_data: the delete's flag bit 0 (the cached data buffers go). */
    void (*delete_notify_begin)(orv_fs_client_cache_orvnode_t *node, orv_bool_t drop_data);
    void (*delete_notify_end)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_coherent_ops_t;
/* Non-null entries replace, null ones restore the default. */
void orv_fs_client_coherent_set_ops(const orv_fs_client_coherent_ops_t *ops);
extern orv_fs_client_coherent_ops_t orv_fs_client_coherent_ops;

/* ---- the coherent get -------------------------------------------------- */

/* With a completion: 55 (the completion runs once the engine ends,
 * possibly before the return). Without: the converted status. */
orv_status_t _orv_fs_client_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                         orv_fs_client_coherent_done_t done, void *arg1, void *arg2,
                                         const char *file, int line);
#define orv_fs_client_coherent_get(pa, i, d, a1, a2) \
    _orv_fs_client_coherent_get((pa), (i), (d), (a1), (a2), ORV_FILE_LINE)
/* A synchronous get of slot 0 in a frame of its own; any out may be null.
 * perms_serial: the serial of the reply that brought the permissions. */
orv_status_t _orv_fs_client_coherent_get__alloc_state(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                      orv_uint32_t action_mask, orv_uint64_t offset,
                                                      orv_uint64_t length, orv_uint8_t type, orv_fm_cb_id_t *cb_id,
                                                      orv_fm_cb_client_handle_t *handle, orv_fm_cb_type_t *cb_type,
                                                      orv_uint32_t *perms, orv_fm_reply_serial_t *perms_serial,
                                                      const char *file, int line);
#define orv_fs_client_coherent_get__alloc_state(n, u, a, o, l, t, i, h, ct, p, ps) \
    _orv_fs_client_coherent_get__alloc_state((n), (u), (a), (o), (l), (t), (i), (h), (ct), (p), (ps), ORV_FILE_LINE)
typedef struct orv_fs_client_coherent_state_s orv_fs_client_coherent_state_t;
/* The state machine; also its own completion of every asynchronous step. */
void orv_fs_client_coherent_get_engine(orv_status_t status, orv_fs_client_coherent_state_t *st);

/* ---- lookup and create replies, delete, upgrade ------------------------- */

orv_status_t orv_fs_client_coherent_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                           orv_fm_obj_get_r_capability_res_t *rcap,
                                           orv_fm_obj_start_write_res_t *sw, const orv_fm_reply_serial_t *serial,
                                           orv_fs_client_callback_handle_bucket_t *bucket, orv_int32_t *out_type);
orv_status_t orv_fs_client_coherent_delete(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
orv_status_t orv_fs_client_coherent_upgrade_cb(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                               const orv_eintr_t *eintr, orv_fs_client_coherent_result_t *slot,
                                               orv_uint32_t new_type, orv_uint32_t flags);

/* ---- break work ----------------------------------------------------------- */

void orv_fs_client_coherent_compute_callback_break_work(orv_fs_client_cache_orvnode_t *node, orv_uint32_t new_type,
                                                        orv_uint32_t event, orv_uint16_t extra, orv_uint16_t *out);
/* The work without the cached length and attributes while the file holds
 * local data or a length still to be set: local data and length win over
 * the manager's. Asked again where the work runs after a wait (a
 * deprecation's end writes), during which a write may have made some. */
orv_uint16_t orv_fs_client_coherent_keep_local_work(orv_fs_client_cache_orvnode_t *node, orv_uint16_t work);
void orv_fs_client_coherent_notify_callback_break(orv_fs_client_cache_orvnode_t *node, orv_uint16_t work);
void orv_fs_client_coherent_compute_work_and_notify_callback_break(orv_fs_client_cache_orvnode_t *node,
                                                                   orv_uint32_t new_type, orv_uint32_t event,
                                                                   orv_uint16_t extra);
/* The cached length to 0 without touching the inode's size; the next
 * attributes from the file manager set it again. */
void orv_fs_client_callback_reset_cached_length_after_break(orv_fs_client_cache_orvnode_t *node);
orv_status_t orv_fs_client_coherent_callback_invalidate(orv_fs_client_cache_orvnode_t *node, orv_bool_t batch);

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_coherent_init(void);
void orv_fs_client_coherent_shutdown(void);
void orv_fs_client_coherent_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_coherent_check_initted(void);
orv_status_t orv_fs_client_coherent_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_coherent_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_coherent_real_init(void);
void orv_fs_client_coherent_real_shutdown(void);
