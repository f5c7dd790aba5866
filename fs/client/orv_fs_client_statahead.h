/*
 * Statahead: while the directory parser scans a directory for a name, it
 * asks this layer to fetch ahead the attributes of the entries it passes.
 * Each prefetch is an operation frame (code 125) whose engine runs an
 * asynchronous coherent get on the entry's orvnode and then enters the
 * entry's name into the kernel's name cache under the directory's
 * VFS-level lock. When that lock is busy (the looking-up process holds
 * it), the prefetch waits on the work queue for the "korvfs_statahead"
 * worker; prefetches of one directory that pile up behind the lock are
 * handled in one pass by whoever takes it.
 *
 * Invariants:
 * - Every launched prefetch counts once in the global and in its mount's
 *   number in flight until its pass ends or it fails; the global number
 *   never exceeds the maximum.
 * - A queued prefetch is on the work queue and on its directory's chain
 *   (the directory's `statahead_last` is the newest); both under the
 *   statahead mutex, the chain also under the directory's spin lock.
 * - Lock order: the directory's VFS-level lock, the statahead mutex, the
 *   directory's spin lock.
 * - When the worker cannot start, the layer still starts and statahead
 *   stays off for its life.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_fs_client_snapmap_s orv_fs_client_snapmap_t;

enum : orv_status_t {
    ORV_FS_CLIENT_E_STATAHEAD_LAUNCH = 6620, /* "fs_client: failed to launch a statahead" */
};

/* The prefetch's states. */
enum : orv_uint32_t {
    STATAHEAD_STATE__START = 1400,
    STATAHEAD_STATE__WAITING_FOR_COHER_GET = 1401,
    STATAHEAD_STATE__VFS_LOCK_TRYLOCK = 1402,
    STATAHEAD_STATE__WORK = 1403,
    STATAHEAD_STATE__DONE = 1404,
    STATAHEAD_STATE__WAITING_IN_STATAQ = 1405,
    STATAHEAD_STATE__VFS_LOCK_WAIT = 1406,
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_STATAHEAD_LEVEL_MAX = 4,
    ORV_FS_CLIENT_STATAHEAD_NAME_MAX = 512,
    ORV_FS_CLIENT_STATAHEAD_MAX_INFLIGHT_DEFAULT = 128,
    /* The most the parser's position may be past its mark. */
    ORV_FS_CLIENT_STATAHEAD_WINDOW = 95,
    /* The entry orvnode's statahead-pending mark (in sys_specific.flags):
     * set at the launch, cleared by the name cache's removal of the
     * object's names, which makes the answer untrustworthy. */
    ORV_FS_CLIENT_STATAHEAD_PENDING_MARK = 0x8,
};

/* What the parser tells of the entry to prefetch. */
typedef struct orv_fs_client_statahead_entry_s {
    orv_stor_obj_id_t obj_id;
    const orv_uint8_t *name; /* UTF-8 or ASCII, name_len bytes */
    orv_uint32_t name_len;   /* at most 512 */
    const orv_uint8_t *map_hint; /* 16 bytes, or null */
    orv_fs_client_cache_orvnode_type_t type;
    orv_sec_ucreds_t *ucreds; /* the parser's; the prefetch takes a reference */
    void *dentry;             /* the directory's dentry; the prefetch takes a reference */
    orv_uint64_t parser_word; /* the parser's state, as its own lookups get it */
} orv_fs_client_statahead_entry_t;

/* A prefetch's part of the frame's engine state. */
typedef struct orv_fs_client_statahead_op_s {
    orv_fs_client_packed_args_t *pa;
    orv_uint32_t holds_orvnode; /* the entry's orvnode is still held */
    orv_uint32_t vfs_locked;    /* this prefetch's pass took the directory's lock */
    void *dentry;
    orv_uint8_t name[ORV_FS_CLIENT_STATAHEAD_NAME_MAX];
    orv_uint32_t name_len;
    orv_fs_client_cache_orvnode_t *dir;
    orv_uint64_t parser_word;
    /* The parent-information record the coherent get is pointed at: its
     * first word is its status, 6504 until the get vouches for the parent. */
    orv_status_t verify_status;
    /* The directory's chain of queued prefetches (frames). */
    orv_fs_client_packed_args_t *chain_prev, *chain_next;
    orv_list_dl_t queue_link;
    orv_uint64_t dir_fm_generation;
    orv_uint16_t dir_counter;
} orv_fs_client_statahead_op_t;
orv_fs_client_statahead_op_t *orv_fs_client_statahead_op(orv_fs_client_packed_args_t *pa);

/* Module state. */
extern orv_uint32_t orv_fs_client_statahead_max_inflight;
extern orv_uint32_t orv_fs_client_statahead_num_inflight;
extern orv_mutex_t orv_fs_client_statahead_lock;
extern orv_cond_t orv_fs_client_statahead_cond;
extern orv_list_dl_holder_t orv_fs_client_statahead_q;
extern orv_thread_group_t orv_fs_client_statahead_thread_group;
extern orv_bool_t orv_fs_client_statahead_is_initted;

/* ---- what statahead calls in other layers ----------------------------------
 * The coherent get, the VFS glue's directory lock, dentries and name cache,
 * and the snapshot mapping of an object id. Each entry has a default (the
 * coherence engine's get, the orvnode cache's VFS-level lock, no dentries
 * and no name cache, and a search of the snapshot map) until the glue
 * installs its own; tests install doubles. */
typedef struct orv_fs_client_statahead_ops_s {
    orv_status_t (*coherent_get)(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                 orv_fs_client_coherent_done_t done, void *arg1, void *arg2);
    /* 0 when taken; anything else: busy. */
    orv_status_t (*vfs_level_trylock)(orv_fs_client_cache_orvnode_t *dir);
    orv_status_t (*vfs_level_lock)(orv_fs_client_cache_orvnode_t *dir, const char *owner);
    void (*vfs_level_unlock)(orv_fs_client_cache_orvnode_t *dir);
    void (*dentry_take)(void *dentry);
    void (*dentry_drop)(void *dentry);
    /* Enters the prefetched name (directory's VFS-level lock held). */
    void (*name_cache_work)(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_llapi_realm_mountpoint_t *mp,
                            orv_fs_client_packed_args_t *pa);
    /* Shrinks the mount's part of the name cache (after its drain). */
    void (*shrink_names)(orv_fs_client_llapi_realm_mountpoint_t *mp);
    orv_status_t (*apply_mapping)(const orv_stor_obj_id_t *live, const orv_fs_client_snapmap_t *snapmap,
                                  orv_stor_obj_id_t *out);
} orv_fs_client_statahead_ops_t;
/* Non-null entries replace, null ones restore the default. */
void orv_fs_client_statahead_set_ops(const orv_fs_client_statahead_ops_t *ops);
extern orv_fs_client_statahead_ops_t orv_fs_client_statahead_ops;
/* How the layer's start creates its worker (tests make it fail); null
 * restores the platform's. Returns the one replaced. */
typedef orv_status_t (*orv_fs_client_statahead_thread_create_t)(const char *name, orv_thread_proc_t proc,
                                                                orv_thread_arg_t arg);
orv_fs_client_statahead_thread_create_t
orv_fs_client_statahead_set_thread_create(orv_fs_client_statahead_thread_create_t create);

/* ---- the interface ---------------------------------------------------------- */

/* Stores level in the mount; 7 when it is above 4. max_inflight above 0
 * becomes the global maximum (logged). */
orv_status_t orv_fs_client_statahead_policy_set(orv_uint32_t level, orv_int32_t max_inflight,
                                                orv_fs_client_llapi_realm_mountpoint_t *mp);
/* Whether the parser may prefetch here: the layer runs, the mount's level
 * is not 0, the directory's format is version 1 and position is at most 95
 * past mark. */
orv_bool_t orv_fs_client_statahead_allowed(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_uint16_t dir_version,
                                           orv_uint64_t position, orv_uint32_t mark,
                                           const orv_fs_client_snapmap_t *snapmap);
/* Launches one prefetch of entry in dir (snapmap: the snapshot the
 * directory lies in, or null). 0 when launched or not needed (an entry of
 * another volume), 6620 when not launched. */
orv_status_t orv_fs_client_statahead(orv_fs_client_cache_orvnode_t *dir, const orv_fs_client_snapmap_t *snapmap,
                                     const orv_fs_client_statahead_entry_t *entry);
void orv_fs_client_statahead_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
/* The directory's names changed or were dropped (a namespace operation of
 * this client in it, a break on it): a prefetch launched before may be for
 * a name that is gone, and its answer is refused (its recorded counter no
 * longer matches). Inline: the user build, which has no statahead, counts
 * too. */
inline void orv_fs_client_statahead_dir_changed(orv_fs_client_cache_orvnode_t *dir)
{
    if (dir == nullptr || dir->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        return;
    orv_spinlock_lock(&dir->spinlock);
    dir->u.dir.counter0++;
    orv_spinlock_unlock(&dir->spinlock);
}
/* Subtracts n from the mount's and the global number (under the lock);
 * wakes the drain when the mount's reaches 0. */
void orv_fs_client_statahead_in_flight_decrement(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_uint32_t n);
/* At unmount: turns the mount's statahead off, waits for its prefetches,
 * then shrinks its names. */
void orv_fs_client_statahead_drain_mountpoint(orv_fs_client_llapi_realm_mountpoint_t *mp);
void orv_fs_client_statahead_thread(orv_thread_arg_t arg);

orv_status_t orv_fs_client_statahead_init(void);
void orv_fs_client_statahead_shutdown(void);
void orv_fs_client_statahead_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_statahead_check_initted(void);
orv_status_t orv_fs_client_statahead_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_statahead_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_statahead_real_init(void);
void orv_fs_client_statahead_real_shutdown(void);
