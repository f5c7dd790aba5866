/*
 * The realm table and the realm acquire. A realm entry is made by the
 * first acquire of a realm name and shared by later ones: its load asks
 * the realm manager for the realm's root (with the client's clock),
 * checks that the name is the realm's official one, and has every active
 * file manager of the realm cancel this client's callbacks of an earlier
 * life. Concurrent acquirers wait for the first one's outcome.
 *
 * Lock order: the table mutex before an entry's load-state lock (or a
 * mount point's lock); the use-count spin lock is taken alone. No lock is
 * held across a manager call.
 *
 * The mount-point record (below) carries what the node caches read: its
 * realm first, its validity, the references held through node lookups and
 * the condition unmount waits on.
 */
#pragma once

#include "common/orv_completion.h"
#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"

typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
typedef struct orv_net_addr_list_s orv_net_addr_list_t;
typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE = 50, /* the tagged name as stored */
    ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS = 256,
    ORV_FS_CLIENT_LLAPI_REALM_TABLE_CHAINS = 16,
};

/* Acquire flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_BINDCACHE_CFG = 0x1, /* build and hand over a bind-cache record */
    ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_RM_FLAG = 0x2,       /* passed on to the realm-manager calls */
};

/* Load states. */
enum : orv_uint8_t {
    ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED = 0,
    ORV_FS_CLIENT_LLAPI_REALM_LOADING = 1,
    ORV_FS_CLIENT_LLAPI_REALM_LOADED = 2,
    ORV_FS_CLIENT_LLAPI_REALM_LOAD_RETRY = 3, /* the load met an alias: start again */
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_NO_DEFAULT_REALM = 6512,    /* "fs client: no default realm" */
    ORV_FS_CLIENT_E_NON_OFFICIAL_REALM = 6513,  /* "fs client: non official realm name" */
    ORV_FS_CLIENT_E_EXISTS = 6717,              /* "fs client: File exists" */
    ORV_FS_CLIENT_E_REALM_NO_FMS = 6764,        /* no active file manager, or no usable root */
    ORV_FS_CLIENT_E_RMM_UNSYNCED_CLOCK = 11075, /* "rmm: badly unsynced clock" */
};

typedef struct orv_fs_client_llapi_realm_data_s {
    /* Tagged text, as the path gives it. The longest name fills the 50
     * bytes without a terminator: the zeros after them end it for the
     * table's hash and match and for every reader of the name as text. */
    orv_uint8_t name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE + ORV_UNICODE_FIELD_PAD];
    orv_uint8_t name_length;
    orv_uint32_t default_flag; /* reached through the default realm path */
    orv_uint32_t unique_id;    /* 1 for the first entry */
    orv_spinlock_t use_count_spinlock;
    orv_int32_t use_count;
    orv_mutex_t load_state_lock;
    orv_uint8_t load_state;
    orv_uint32_t load_holders; /* the loader and the acquirers waiting for it */
    orv_uint64_t root_mgr_id;
    orv_stor_obj_id_t root_obj_id;
    orv_uint8_t map_hint[16];
    void *hash_next;
    orv_list_dl_t chain_link;
} orv_fs_client_llapi_realm_data_t;
/* The name the node caches know the entry by. */
typedef orv_fs_client_llapi_realm_data_t orv_fs_client_llapi_realm_t;

/* A mounted file system's record, made at mount and destroyed at unmount
 * (zero-filled at creation). */
typedef struct orv_fs_client_llapi_realm_mountpoint_s {
    orv_fs_client_llapi_realm_t *realm;
    orv_uint32_t slot; /* its index in the slot array */
    orv_fs_client_cache_orvnode_t *root;
    orv_mutex_t mountpoint_lock;
    orv_cond_t mountpoint_cond; /* broadcast when a list walk ends */
    orv_uint32_t whole_realm;   /* covers the realm, not one volume */
    orv_uint32_t orvnode_list_walks;
    orv_spinlock_t statfs_spinlock;
    orv_uint32_t statfs_renew_window;
    orv_uint32_t statfs_renew_two_thirds;
    /* The mount's callback identity: the addresses file managers call it at. */
    const orv_net_addr_list_t *cb_addrs;
    orv_timeout_t statfs_timer;
    orv_uint32_t valid;       /* non-zero while mounted; under the orvnode table lock */
    /* Owned by the orvnode cache. */
    orv_uint32_t node_refs;    /* references taken through node lookups; same lock */
    orv_cond_t node_refs_cond; /* broadcast when node_refs reaches 0 */
    /* The platform's own mount: in the kernel its super block. */
    void *sys_mount;
    /* Seconds a background file call may take; 0 or below: none. */
    orv_int32_t syscall_timeout;
    /* The readahead policy (mount option "readahead-level"): its level,
     * the readahead size in bytes and the readahead flag. */
    orv_uint32_t readahead_level;
    orv_uint64_t readahead_max_size;
    orv_uint32_t readahead_flag;
    /* Reads through storage: read-verify-parity allowed (default off)
     * and the object-storage timestamp bypass (default on). */
    orv_uint32_t rvp;
    orv_uint32_t osd_timestamp_bypass;
    /* The read engine's: "tile-size" (bytes, 0: no tiling), and
     * "num-stripes-per-read" (stripes a chunk and a storage read cover;
     * 0 reads as the default 4), and the mount's readaheads in flight
     * (under mountpoint_lock; mountpoint_cond is broadcast when it drops). */
    orv_uint64_t tile_size;
    orv_uint32_t num_stripes_per_read;
    orv_uint32_t readaheads_inflight;
    /* The mount's background system-call threads still running (under
     * mountpoint_lock; mountpoint_cond is broadcast when it drops): a
     * thread outlives a caller whose call timed out, and the unmount
     * waits for it. */
    orv_uint32_t bg_syscall_threads;
    /* Statahead (mount option "statahead-level", 0 to 4; 0 off) and the
     * mount's prefetches in flight (under the statahead mutex). */
    orv_uint32_t statahead_level;
    orv_uint32_t statahead_inflight;
    /* The realm statfs's cache (its refresh window is statfs_renew_window,
     * its fresh interval statfs_renew_two_thirds): a refresh in progress
     * (under mountpoint_lock; waiters sleep on mountpoint_cond), then under
     * statfs_spinlock the volume's object group, the last successful
     * refresh and the figures in bytes. statfs_realm_figures set: the
     * realm's figures, else the volume's with its quota. */
    orv_uint32_t statfs_refresh_in_progress;
    orv_uint32_t statfs_ogroup;
    orv_timespec_t statfs_last_refresh;
    orv_uint64_t statfs_total, statfs_available;
    orv_uint64_t statfs_vol_quota, statfs_vol_used;
    orv_uint32_t statfs_realm_figures;
    /* The mount's credentials (its refreshes ask with them); null: none. */
    orv_sec_ucreds_t *ucreds;
    /* When a forced unmount began (monotonic); all zero: none pending.
     * Read and cleared without a lock by the VFS admission. */
    orv_timespec_t force_umount_timestamp;
    /* ---- what the kernel mount copies from its record ---- */
    /* The device string and mount path whole (terminated) with the
     * lengths the record gave: two mounts share a super block when both
     * agree. */
    char dev_name[256];
    orv_uint32_t dev_name_len;
    char mnt_path[4096];
    orv_uint32_t mnt_path_len;
    orv_uint32_t global;                /* the mount names the super-realm */
    orv_uint32_t mounted_at_realm_root; /* the root is the realm's root */
    void *root_inode;                   /* the root's inode (the kernel's) */
    orv_uint32_t cb_cookie;             /* its callback listener; 0: the default one */
    orv_uint32_t blksize;
    orv_uint32_t concurrent_sam_writes_per_file;
    orv_uint32_t max_async_writepages; /* 0: no limit */
    char options[512];                 /* shown in /proc/mounts */
    orv_uint64_t dir_caching_threshold; /* bytes; 0: no directory caching */
    orv_uint32_t byte_locking;
    orv_uint32_t logging_flags;
    orv_uint32_t ts_precision;
    orv_uint32_t force_fm_readdir;
    orv_uint32_t fm_readdir_bufsize;
    orv_uint32_t sigtimeout; /* seconds */
    orv_uint32_t xattr_level;
    orv_uint8_t lane_info[808]; /* the mount helper's, carried unread */
} orv_fs_client_llapi_realm_mountpoint_t;

/* Entries are null while free. */
extern orv_fs_client_llapi_realm_mountpoint_t *orv_fs_client_llapi_realm_mountpoints[ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS];
/* The slot a create took last; the next search starts there. */
extern orv_uint32_t orv_fs_client_llapi_realm_mountpoint_last_idx;

/* ---- the acquire ---------------------------------------------------------- */

/* path null: the default realm path (7 when none is set); a path above 50
 * characters is 7. Without a callback: the final status; on success one
 * use of *entry_out is the caller's, and 6513 gives the realm's official
 * name in *official_name (plain text, freed by the caller with
 * orv_fs_client_llapi_realm_official_name_free) when official_name is not
 * null. With a callback: 55, then callback(status, arg1, arg2) once, with
 * *entry_out set before a success is reported. */
orv_status_t orv_fs_client_llapi_realm_acquire(const orv_fs_client_llapi_pathname_t *path,
                                               orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                               orv_sec_ucreds_t *ucreds, orv_uint32_t flags,
                                               void (*callback)(orv_status_t, void *, void *), void *callback_arg1,
                                               void *callback_arg2, char **official_name,
                                               orv_fs_client_llapi_realm_t **entry_out);
void orv_fs_client_llapi_realm_official_name_free(char **name);

/* The realm's root directory orvnode (referenced), or a read-only
 * symlink to the official name when path is an alias. */
orv_status_t orv_fs_client_llapi_realm_acquire_orvnode(const orv_fs_client_llapi_pathname_t *path,
                                                       orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                       orv_sec_ucreds_t *ucreds, orv_uint32_t flags,
                                                       orv_fs_client_cache_orvnode_t **out);
/* A global mount's completion for the acquire of the default realm:
 * attaches that realm's root under the super-realm root (the mount's
 * root); then drops the root's extra reference and the credentials'
 * hold, also after a failure. */
void orv_fs_client_llapi_realm_acquire__do_orvnode_acquire_closure(orv_status_t status, orv_sec_ucreds_t *ucreds,
                                                                   orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
/* How a realm root is attached under the super-realm root: the VFS glue
 * installs its own (null restores the default, which attaches nothing). */
typedef orv_status_t (*orv_fs_client_llapi_realm_attach_root_t)(orv_fs_client_cache_orvnode_t *super_root,
                                                                orv_fs_client_cache_orvnode_t *realm_root);
extern orv_fs_client_llapi_realm_attach_root_t orv_fs_client_llapi_realm_attach_root;
void orv_fs_client_llapi_realm_set_attach_root(orv_fs_client_llapi_realm_attach_root_t attach);
/* The realm-link object id the next link takes its object number from. */
orv_stor_obj_id_t orv_fs_client_llapi_realm_link_obj_id(void);

/* ---- entries and the table ------------------------------------------------ */

void orv_fs_client_llapi_realm_take(orv_fs_client_llapi_realm_t *realm);
/* Drops one use and clears *realm. An entry is removed and freed when
 * neither a use nor a load hold is left on it. A null entry is nothing. */
void _orv_fs_client_llapi_realm_release(orv_fs_client_llapi_realm_t **realm, const char *file, int line);
#define orv_fs_client_llapi_realm_release(r) _orv_fs_client_llapi_realm_release((r), ORV_FILE_LINE)
/* A failed loader's end: drops its hold and its use on the entry of path. */
void orv_fs_client_llapi_realm_acquire__drop_entry(const orv_fs_client_llapi_pathname_t *path,
                                                   orv_fs_client_llapi_realm_t *entry);
/* A waiter's end after a failed load: drops its hold alone. */
void orv_fs_client_llapi_realm_acquire__drop_hold(const orv_fs_client_llapi_pathname_t *path,
                                                  orv_fs_client_llapi_realm_t *entry);
void orv_fs_client_llapi_realm_entry_put(orv_fs_client_llapi_realm_t *entry);
/* The table's procedures: matchinfo is a tagged name; different names 28. */
orv_status_t orv_fs_client_llapi_realm_matchfunc(void *matchinfo, void *item);
orv_uint32_t orv_fs_client_llapi_realm_hashfunc(void *item);
/* Entries in the table (tests and the super-realm directory). */
orv_uint32_t orv_fs_client_llapi_realm_count_entries(void);

/* ---- mount points, the default realm, lookups ---------------------------------- */

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_REALM_DUMP_MAGIC = 40104,
    ORV_FS_CLIENT_LLAPI_REALM_DUMP_SIZE = 256, /* one record per entry */
};

/* 0, 5, or 8 when all 256 slots are taken (quiet). */
orv_status_t orv_fs_client_llapi_realm_mountpoint_create(orv_fs_client_llapi_realm_mountpoint_t **out);
/* Frees the slot and the record; *mountpoint becomes null. */
void orv_fs_client_llapi_realm_mountpoint_destroy(orv_fs_client_llapi_realm_mountpoint_t **mountpoint);
/* Around an orvnode list walk: every mount point's walk counter up, then
 * down again (its condition broadcast). */
void orv_fs_client_llapi_realm_mountpoint_notify_orvnode_list_walk(void);
void orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk(void);

/* 9 when a default path is set already (the first stays). */
orv_status_t orv_fs_client_llapi_realm_setup_default_realm(const orv_fs_client_llapi_pathname_t *path);
void orv_fs_client_llapi_realm_unset_default_realm(void);
/* 6512 when there is none (or none acquired through it). */
orv_status_t orv_fs_client_llapi_realm_get_default_realm(orv_fs_client_llapi_realm_t **out);
orv_status_t orv_fs_client_llapi_realm_get_default_realm_mountpoint(orv_fs_client_llapi_realm_mountpoint_t **out);

/* The first realm of the lookup chain: its name as text into a 50-byte
 * buffer (*name_len: with the terminator), its root (when asked) and
 * unique id; 8 without realms. */
orv_status_t orv_fs_client_llapi_realm_name_lookup(void *ignored, char *name, orv_uint32_t *name_len,
                                                   orv_stor_obj_id_t *root_obj_id, orv_uint32_t *unique_id);
/* The first realm whose unique id is above *position, which becomes its
 * id; 8 past the last. The entry comes without a use: it may be freed
 * as soon as the table mutex is released. */
orv_status_t orv_fs_client_llapi_realm_entry_lookup(orv_uint32_t *position, orv_fs_client_llapi_realm_t **out);
/* The same realm's tagged name (all 50 bytes), its length and its root,
 * copied under the table mutex (what the super-realm listing shows). */
orv_status_t orv_fs_client_llapi_realm_entry_lookup_copy(orv_uint32_t *position, orv_uint8_t *name,
                                                         orv_uint8_t *name_length, orv_stor_obj_id_t *root_obj_id);
/* The entry of that tagged name with one use the caller's (released with
 * orv_fs_client_llapi_realm_release); 8 when there is none. */
orv_status_t orv_fs_client_llapi_realm_entry_lookup_by_name(const orv_uint8_t *name,
                                                            orv_fs_client_llapi_realm_t **out);
/* One 256-byte record per realm into the caller's buffer; 22 unless more
 * than 256 bytes remain for each. *count grows by the bytes written. */
orv_status_t orv_fs_client_llapi_realm_dump_info(orv_uint64_t user_address, orv_uint32_t size, orv_uint32_t *count);
orv_status_t orv_fs_client_llapi_realm_dump_info_walkfunc(void *item, void *walkrock);

/* ---- the module ---------------------------------------------------------------- */

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_llapi_realm_init(void);
void orv_fs_client_llapi_realm_shutdown(void);
void orv_fs_client_llapi_realm_shutdown_auto(void *ignored);
orv_status_t orv_fs_client_llapi_realm_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_status_t orv_fs_client_llapi_realm_real_init(void);
void orv_fs_client_llapi_realm_real_shutdown(void);
