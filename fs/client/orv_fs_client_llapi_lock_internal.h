/*
 * The llapi lock module's shared state and the operations its files call
 * on each other: the module record, the client-id record, the recovery
 * state, the pending records' traffic and the walks over orvnodes.
 * Everything here is used under the module mutex unless it says so.
 */
#pragma once

#include <atomic>

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_lock.h"

/* Client-id record states. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING = 0x1,
    ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD = 0x2,
    ORV_FS_CLIENT_LLAPI_LOCK_CID_RENEWING = 0x4,
};

/* A share-lock record collected for a reclaim: copied, since the module
 * mutex is released around each reclaim call. */
typedef struct orv_fs_client_llapi_lock_shared_pick_s {
    orv_stor_obj_id_t obj_id;
    orv_lm_lock_owner_t owner;
    orv_uint32_t lock_mode;
    orv_uint32_t flags;
    orv_uint64_t lock_handle;
} orv_fs_client_llapi_lock_shared_pick_t;

/* The recovery's state, in the old record. */
typedef struct orv_fs_client_llapi_lock_recovery_s {
    orv_uint32_t state; /* 0 to 5 */
    orv_status_t status;
    orv_fs_client_llapi_lock_cid_state_t *new_rec;
    orv_int32_t reclaimed;
    orv_lm_byte_batch_trylock_args_t batch_args;
    orv_lm_byte_batch_trylock_res_t batch_res;
    orv_fs_client_llapi_lock_rec_t *batch_recs[ORV_FS_CLIENT_LLAPI_LOCK_BATCH_MAX];
    orv_uint32_t batch_count;
    orv_fs_client_llapi_lock_shared_pick_t shared[ORV_FS_CLIENT_LLAPI_LOCK_BATCH_MAX];
    orv_uint32_t shared_count;
    orv_lm_share_lock_args_t share_args;
    orv_lm_share_lock_res_t share_res;
    orv_lm_request_client_id_args_t cid_args;
    orv_lm_request_client_id_res_t cid_res;
    orv_lm_recovery_complete_args_t complete_args;
    orv_lm_recovery_complete_res_t complete_res;
} orv_fs_client_llapi_lock_recovery_t;

struct orv_fs_client_llapi_lock_cid_state_s {
    orv_list_dl_t link;
    orv_lm_client_id_t cli_id;
    orv_uint64_t lm_id;
    orv_realm_name_a realm_name;
    orv_uint32_t state;
    orv_uint32_t users;
    orv_uint32_t flag_word;
    orv_lm_lease_renew_args_t renew_args;
    orv_lm_lease_renew_res_t renew_res;
    orv_fs_client_llapi_lock_recovery_t recovery;
};

/* The module state. */
typedef struct orv_fs_client_llapi_lock_module_s {
    orv_mutex_t llapi_lock_client_list_mutex;
    orv_cond_t llapi_lock_client_list_cond;
    orv_cond_t llapi_lock_client_shutdown_cond;
    orv_list_dl_holder_t llapi_lock_client_list;
    orv_list_dl_holder_t llapi_lock_pending_list;
    orv_freelist_t *llapi_lock_lock_freelist;
    orv_freelist_t *llapi_lock_shared_freelist;
    orv_freelist_t *llapi_lock_pending_freelist;
    orv_timeout_t llapi_lock_lock_refresh_timeout;
    orv_timeout_t llapi_lock_lock_shutdown_timeout;
    orv_shutdown_list_t *llapi_lock_shutdown_list;
    orv_uint32_t llapi_lock_lease_renews_outstanding;
    orv_bool_t llapi_lock_shutdown_started;
    std::atomic<orv_bool_t> llapi_lock_shutdown_completed;
    orv_uint64_t orv_fs_client_llapi_lock_client_lock_handle;
} orv_fs_client_llapi_lock_module_t;
extern orv_fs_client_llapi_lock_module_t orv_fs_client_llapi_lock_g;

static inline void orv_fs_client_llapi_lock_mutex_take(void)
{
    orv_mutex_lock(&orv_fs_client_llapi_lock_g.llapi_lock_client_list_mutex);
}
static inline void orv_fs_client_llapi_lock_mutex_drop(void)
{
    orv_mutex_unlock(&orv_fs_client_llapi_lock_g.llapi_lock_client_list_mutex);
}
static inline void orv_fs_client_llapi_lock_broadcast(void)
{
    orv_cond_broadcast(&orv_fs_client_llapi_lock_g.llapi_lock_client_list_cond);
}
static inline void orv_fs_client_llapi_lock_wait(void)
{
    orv_cond_wait(&orv_fs_client_llapi_lock_g.llapi_lock_client_list_cond,
                  &orv_fs_client_llapi_lock_g.llapi_lock_client_list_mutex);
}

static inline bool orv_fs_client_llapi_lock_owner_is_zero(const orv_lm_lock_owner_t *o)
{
    return o->hiword == 0 && o->loword == 0;
}
static inline bool orv_fs_client_llapi_lock_owner_eq(const orv_lm_lock_owner_t *a, const orv_lm_lock_owner_t *b)
{
    return a->hiword == b->hiword && a->loword == b->loword;
}

/* A lock record from the freelist (null when none) and back. */
orv_fs_client_llapi_lock_rec_t *orv_fs_client_llapi_lock_rec_get(void);
void orv_fs_client_llapi_lock_rec_put(orv_fs_client_llapi_lock_rec_t *rec);

/* The realm name of an orvnode's realm (a zero name when none). */
const orv_uint8_t *orv_fs_client_llapi_lock_realm_name(orv_fs_client_cache_orvnode_t *orvnode);

/* Writes a lock trace record (type 7). */
void orv_fs_client_llapi_lock_trace(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t offset,
                                    orv_uint64_t word);

/* Walks the regular files under the orvnode table lock in hash order;
 * proc answers 0 to go on, 2 to stop. */
typedef orv_uint32_t (*orv_fs_client_llapi_lock_file_proc_t)(orv_fs_client_cache_orvnode_t *node, void *rock);
void orv_fs_client_llapi_lock_walk_files(orv_fs_client_llapi_lock_file_proc_t proc, void *rock);
/* The same over every node that may hold share locks (types 2 to 7). */
void orv_fs_client_llapi_lock_walk_share_nodes(orv_fs_client_llapi_lock_file_proc_t proc, void *rock);

/* Scan: for each ordinary record of the client id's generation on each
 * file of its lock manager, fn answers 0 on, 1 next file, 2 stop. */
typedef orv_uint32_t (*orv_fs_client_llapi_lock_scan_func_t)(orv_fs_client_llapi_lock_cid_state_t *rec,
                                                             orv_fs_client_cache_orvnode_t *node,
                                                             orv_fs_client_llapi_lock_rec_t *lock, void *rock);
void orv_fs_client_llapi_lock_scan(orv_fs_client_llapi_lock_cid_state_t *rec,
                                   orv_fs_client_llapi_lock_scan_func_t fn, void *rock);

/* Client ids (module mutex held). */
orv_uint32_t orv_fs_client_llapi_lock_check_cid_state(orv_fs_client_llapi_lock_cid_state_t *rec);
orv_fs_client_llapi_lock_cid_state_t *orv_fs_client_llapi_lock_get_client_id_state(orv_uint64_t lm_id,
                                                                                  const orv_uint8_t *realm_name);
/* Starts recovery for rec (consumes the caller's reference). */
void orv_fs_client_llapi_lock_process_wrong_gen(orv_fs_client_llapi_lock_cid_state_t *rec);
void _orv_fs_client_llapi_lock_process_lock_timeout(orv_fs_client_llapi_lock_cid_state_t *rec, int line);
void _orv_fs_client_llapi_lock_shared_lock_process_timeout(orv_fs_client_llapi_lock_cid_state_t *rec, int line);
void orv_fs_client_llapi_lock_wakeup_all_pending(orv_fs_client_llapi_lock_cid_state_t *rec, orv_status_t status);
/* Marks rec dead (no new users). */
void orv_fs_client_llapi_lock_cid_mark_dead(orv_fs_client_llapi_lock_cid_state_t *rec);
/* Frees every record at shutdown, waiting for users up to the deadline. */
void orv_fs_client_llapi_lock_cid_shutdown(void);

/* The retry decision of a failed lock-manager call: 6509 retried (the
 * mutex dropped around the back-off), or the status that stands. */
orv_status_t orv_fs_client_llapi_lock_process_retry(orv_fs_client_cache_orvnode_t *orvnode,
                                                   orv_fs_client_packed_args_t *pa, orv_status_t status);

/* The answers of a lock-manager call that end its client id: 15506
 * starts recovery, 15512 (logged with lease_fmt: status, object id, lock
 * manager) fences the client id's files. True when the operation goes
 * round again; rec's reference is then consumed. */
bool orv_fs_client_llapi_lock_lost_client_id(orv_status_t st, orv_fs_client_llapi_lock_cid_state_t *rec,
                                             orv_fs_client_cache_orvnode_t *node, orv_uint64_t lm_id,
                                             const char *lease_fmt);

/* Pending records. */
void _orv_fs_client_llapi_lock_pending_put(orv_fs_client_llapi_lock_pending_t *p, orv_fs_client_cache_orvnode_t *n,
                                           int line);
void _orv_fs_client_llapi_lock_async_pending_done(orv_fs_client_llapi_lock_pending_t *p,
                                                  orv_fs_client_cache_orvnode_t *n, int line);

/* Share locks: the re-key of a reclaimed record; 0, or 8 when gone. */
orv_status_t orv_fs_client_llapi_lock_shared_rekey(const orv_fs_client_llapi_lock_shared_pick_t *pick,
                                                   const orv_lm_client_id_t *old_cid,
                                                   const orv_lm_client_id_t *new_cid, orv_uint64_t new_handle);
/* Collects up to max share records of old_cid on files of lm_id. */
orv_uint32_t orv_fs_client_llapi_lock_shared_collect(orv_uint64_t lm_id, const orv_lm_client_id_t *old_cid,
                                                     orv_fs_client_llapi_lock_shared_pick_t *out, orv_uint32_t max);
/* Removes the owner's share records from one orvnode (its spin lock not held). */
void orv_fs_client_llapi_lock_shared_clean_owner(orv_fs_client_cache_orvnode_t *node,
                                                 const orv_lm_lock_owner_t *owner);
void orv_fs_client_llapi_lock_shared_destroy_table(orv_fs_client_cache_orvnode_t *node);
/* 1 adds the granted lock of the frame's request with rec, 2 removes the
 * released one (the request's lock handle and client id). */
void orv_fs_client_llapi_lock_do_lock_shared_list(orv_fs_client_packed_args_t *pa,
                                                  orv_fs_client_llapi_lock_shared_rec_t *rec, orv_uint32_t flag);
/* The table's procedures and walk functions. */
orv_status_t orv_fs_client_llapi_lock_shared_hash_matchfunc(void *matchinfo, void *item);
void orv_fs_client_llapi_lock_shared_hash_cleanfunc(void *item, void *rock);
orv_status_t orv_fs_client_llapi_lock_shared_get_newhandle_func(void *item, void *rock);
orv_status_t orv_fs_client_llapi_lock_shared_clean_owner_func(void *item, void *rock);
