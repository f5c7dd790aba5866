/*
 * The orvnode cache: one orvnode per cached file-system object, taken from
 * a slab-backed freelist, kept in one resizable hash table and on one list
 * of all orvnodes, handed out referenced (an orvnode's references are its
 * inode's), and freed when the VFS clears the inode.
 *
 * Invariants:
 * - The table lock guards the table, the all-list, every node's
 *   load_state, the table version, the waiter count, the reclaim cursor
 *   and every mount point's validity and node-reference count. A node's
 *   spin lock guards its fs_flags, callback block, permission slot, map
 *   hint and file part.
 * - A node is in the table and on the all-list exactly while load_state
 *   is 1 (loading: its inode is being made, lookups of its key wait) or 2.
 * - The table lock is never held while the freelist is asked for a node,
 *   while an inode is made, while a walk procedure runs or while a chain
 *   array is allocated (the allocator drops it).
 * - Lock order: attribute mutex, table lock, a node's spin lock.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "common/orv_vhash.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_waitq.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"

typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
typedef struct orv_fs_client_callback_fm_table_entry_s orv_fs_client_callback_fm_table_entry_t;

typedef enum orv_fs_client_cache_orvnode_type_e : orv_uint8_t {
    ORV_FS_CLIENT_ORVNODE_TYPE_INVALID = 0,
    ORV_FS_CLIENT_ORVNODE_TYPE_DIR = 1,
    ORV_FS_CLIENT_ORVNODE_TYPE_FILE = 2,
    ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK = 3,
    ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE = 4,
    ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE = 5,
    ORV_FS_CLIENT_ORVNODE_TYPE_FIFO = 6,
    ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET = 7,
    ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM = 8,
    ORV_FS_CLIENT_ORVNODE_TYPE_OLD_REALM_ROOT = 9,
    ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT = 10,
    ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK = 11,
    ORV_FS_CLIENT_ORVNODE_TYPE__COUNT = 12,
} orv_fs_client_cache_orvnode_type_t;
/* The names the tools' state dump prints. */
extern const char *const orv_fs_client_cache_orvnode_type_names[ORV_FS_CLIENT_ORVNODE_TYPE__COUNT];

typedef enum orv_fs_client_load_state_e : orv_uint8_t {
    ORV_FS_CLIENT_LOAD_STATE_UNUSED = 0,
    ORV_FS_CLIENT_LOAD_STATE_LOADING = 1,
    ORV_FS_CLIENT_LOAD_STATE_LOADED = 2,
} orv_fs_client_load_state_t;

/* fs_flags (the engines and the platform glue keep further bits). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID = 0x1,
    ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID = 0x2,
    ORV_FS_CLIENT_ORVNODE_F_FORCE_FULL_SETATTR = 0x8,
    ORV_FS_CLIENT_ORVNODE_F_CANCEL_IN_FLIGHT = 0x10,
    ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR = 0x20,
    ORV_FS_CLIENT_ORVNODE_F_PERM_VALID = 0x40,
    ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP = 0x80,
    ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED = 0x200,
    ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER = 0x400,
    ORV_FS_CLIENT_ORVNODE_F_BREAK_IN_PROGRESS = 0x800,
    ORV_FS_CLIENT_ORVNODE_F_BREAK_NOFLUSH = 0x1000,
    ORV_FS_CLIENT_ORVNODE_F_OWNER_NOT_UNIX = 0x4000, /* the owner is not a unix user */
    ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX = 0x8000, /* the group is not a unix group */
    ORV_FS_CLIENT_ORVNODE_F_END_WRITE_RETRY_LATCH = 0x20000,
    ORV_FS_CLIENT_ORVNODE_F_CAP_FREE_DECIDED = 0x40000,
    ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK = 0x80000,
    ORV_FS_CLIENT_ORVNODE_F_NO_CACHE = 0x100000, /* its data is not kept in the cache */
    ORV_FS_CLIENT_ORVNODE_F_MMAPPED = 0x200000,
    ORV_FS_CLIENT_ORVNODE_F_NOATIME = 0x400000, /* reads leave the access time */
    ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS = 0x2000000,
    ORV_FS_CLIENT_ORVNODE_F_END_WRITE_ERROR_LATCH = 0x8000000,
    ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY = 0x40000000,
};

/* The statuses the cache answers or acts on. */
enum : orv_status_t {
    ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND = 6531,
    ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND = 6532,
    ORV_FS_CLIENT_E_NOENT = 6702,
    ORV_FS_CLIENT_E_INTR = 6704,
    ORV_FS_CLIENT_E_IO = 6705,
};

/* Lookup flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ORVNODE_LOOKUP_SNAPSHOT_ROOT = 0x20,
    ORV_FS_CLIENT_ORVNODE_LOOKUP_IN_SNAPSHOT = 0x40,
    ORV_FS_CLIENT_ORVNODE_LOOKUP_STORE_MAP_HINT = 0x100,
    ORV_FS_CLIENT_ORVNODE_LOOKUP_MNTREF = 0x200,
    ORV_FS_CLIENT_ORVNODE_LOOKUP_HOLD_BREAK_WORK = 0x400,
    ORV_FS_CLIENT_ORVNODE_LOOKUP_VFS_LOCK_4 = 0x800,
};

/* Sync-error check flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_SYNC_ERROR_KEEP = 0x1,
    ORV_FS_CLIENT_SYNC_ERROR_CLEAR = 0x2,
};

/* List-walk flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ORVNODE_WALK_ALL = 0x1,
    ORV_FS_CLIENT_ORVNODE_WALK_CURSOR = 0x2,
};

/* The hash link's next pointer and the list links of a destroyed node. */
enum : uintptr_t {
    ORV_FS_CLIENT_ORVNODE_DEAD_HASH = 0x111DEAD,
    ORV_FS_CLIENT_ORVNODE_DEAD_NEXT = 0x222DEAD,
    ORV_FS_CLIENT_ORVNODE_DEAD_PREV = 0x333DEAD,
};

/* The platform part: the inode glue keeps it. */
typedef struct orv_fs_client_orvnode_sys_specific_s {
    void *inode;                    /* the sysnode; null when detached */
    orv_uint32_t flags;
    orv_int32_t dirty_pages;        /* under the node's spin lock */
    orv_uint64_t preferred_io_size; /* in pages; 0: not yet known */
    orv_mutex_t iolist_lock;        /* "&orvnode->sys_specific.iolist_lock" */
    orv_list_dl_holder_t iolist;    /* the in-flight I/O lists */
    orv_list_dl_holder_t holders;   /* holders of the node's pages */
    /* The queue of background calls, made on the first; under
     * orv_fs_client_bg_holder_lock. */
    orv_list_dl_holder_t *bg_holders;
    /* The user build's stand-in for the inode's reference count (the node
     * cache's own reference included); under the node's spin lock. */
    orv_int64_t use_count;
    /* The user build's stand-in for the inode's size: the file length the
     * attribute engines last pushed out; under the node's spin lock. */
    orv_uint64_t size;
    /* The kernel's write-back: the chain write pages gathers (under
     * iolist_lock), the write flags and the pid syncing the file (0: none;
     * both under the node's spin lock). */
    struct orv_fs_client_llapi_io_list_s *pending_chain, *pending_tail;
    orv_uint32_t write_flags;
    orv_uint32_t syncing_pid;
    /* The file calls': the readahead unit in pages (the stripe unit, set
     * at open), the end of the last completed write (0: none), and when
     * getattr under a CW callback last forced a fresh fetch (seconds of
     * the injectable clock; 0: never). */
    orv_uint32_t readahead_unit;
    orv_uint64_t last_write_end;
    orv_uint64_t attr_refresh_sec;
} orv_fs_client_orvnode_sys_specific_t;

typedef struct orv_fs_client_orvnode_callback_s {
    orv_fm_cb_id_t cb_id;
    orv_fm_cb_client_handle_t cb_client_handle;
    orv_uint64_t cb_reply_seq;
    orv_timespec_t cb_exp_time; /* wall clock */
    orv_fm_cb_type_t cb_type;
    orv_fm_cb_type_t desired_cb_type;
    orv_uint16_t cb_break_all_count;
    orv_uint16_t pending_break_work;
} orv_fs_client_orvnode_callback_t;

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
struct orv_fs_client_cache_orvnode_s {
    orv_stor_obj_id_t obj_id;
    orv_fs_client_callback_fm_table_entry_t *fm;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_fs_client_llapi_realm_t *realm;
    orv_spinlock_t spinlock; /* "&orvnode->spinlock" */
    orv_fs_client_cache_orvnode_type_t type;
    orv_fs_client_load_state_t load_state;
    orv_uint8_t in_snapshot;
    orv_uint32_t fs_flags;
    orv_fs_client_orvnode_callback_t callback;
    orv_uint32_t cb_use_count;
    orv_fs_client_llapi_attribs_t attribs;
    void *acl_list;
    void *acl_lru_holder;
    orv_uint64_t attr_word;
    orv_uint8_t map_hint[16]; /* empty when all zero */
    orv_uint64_t cb_fm_generation;
    union {
        struct {
            orv_sec_ucreds_t *ucreds; /* held for ending writes */
            orv_uint32_t sync_error;
            orv_uint32_t pending_flags;
            orv_uint16_t readaheads, end_writes, start_writes, write_caps;
            /* The lock module's: the byte-range locks held (its mutex) and
             * the share-lock table (the spin lock). */
            struct orv_fs_client_llapi_lock_rec_s *lock_list;
            struct orv_hash_table_s *shared_lock_table;
            /* The capability layer's (its lists lock): callers waiting for
             * the deprecated list to empty, and the one fetch waiting for
             * the end writes in flight. */
            void *deprecate_waiters;
            void *inflight_end_write_waiter;
            /* The hidden name of a silly rename, until the last close
             * (under the spin lock). */
            struct orv_fs_client_llapi_silly_rename_s *silly_rename;
        } file;
        struct {
            orv_snapshot_id_t snapshot_id;
            orv_uint16_t counter0, counter1;
            /* The directory object's, under the spin lock: header_len (0
             * until a first page was parsed) and where the last search
             * ended. */
            orv_uint16_t header_len;
            orv_uint64_t search_position;
        } dir;
        struct {
            orv_timespec_t created;
        } super_realm;
        struct {
            orv_uint32_t length;
            char *buffer; /* freed with the node */
        } realm_link;
    } u;
    struct {
        orv_uint32_t requester;
        orv_uint32_t bits;
        orv_list_dl_t perm_link;
    } perms;
    orv_list_dl_t cap_list;
    orv_list_dl_t deprecated_cap_list;
    orv_list_dl_t all_link;
    orv_vhash_holder_t hash_link; /* on the freelist its chain overlays the hash */
    orv_int32_t open_count;
    orv_fs_client_waitq_holder_t waitq_holder;
    orv_fs_client_orvnode_sys_specific_t sys_specific;
    void *pnfs_node;
    /* Recalls the layouts redelegated from this node (iomode 1 read, 2
     * write, 3 both); set by the layout support, null without. */
    void (*layout_recall)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t iomode);
    /* What the attribute update keeps beside the attribute block. */
    struct {
        orv_uint64_t acl_generation; /* 0: none cached yet */
        orv_uint64_t link_count;
        orv_stor_obj_id_t parent_obj_id;
        orv_uint16_t dir_version;
        orv_uint8_t dir_version_valid;
        orv_uint8_t device_alias_made;
        orv_uint32_t dev_major, dev_minor;
        orv_uint32_t comp_count;
        orv_uint32_t root; /* the root of its mount */
        orv_uint8_t new_file_agg_type;
        orv_agg_layout_hdr_t new_file_layout;
        /* When this client last changed the times itself (the timestamp
         * fast path's clock, a setattr's requested ctime); under the
         * node's spin lock. */
        orv_timespec_t last_local_time_change;
    } attr;
    /* A directory's newest prefetch waiting on the statahead work queue
     * (a frame; statahead's chain). */
    void *statahead_last;
    /* A symbolic link's short target, so that reading the link needs no
     * storage read: its text without tag and terminator (0: empty); under
     * the spin lock. */
    struct {
        orv_uint8_t stash_len;
        char stash[87];
    } symlink;
};

/* ---- what the cache calls in other layers ---------------------------------
 * The inode glue (the sysnode), the callback table and capabilities, the
 * permission cache, the coherence engine and the file manager's group
 * query. Each entry has a default that stands in for its layer until that
 * layer installs its own; tests install doubles. */
typedef struct orv_fs_client_cache_orvnode_ops_s {
    /* Takes an inode reference unless the inode is being freed. */
    orv_bool_t (*sysnode_take_if_valid)(orv_fs_client_cache_orvnode_t *node);
    void (*sysnode_release)(orv_fs_client_cache_orvnode_t *node);
    orv_status_t (*make_sysnode)(orv_fs_client_cache_orvnode_t *node,
                                 orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
    void (*detach_sysnode)(orv_fs_client_cache_orvnode_t *node);
    orv_status_t (*vfs_level_lock)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
    void (*vfs_level_unlock)(orv_fs_client_cache_orvnode_t *node);
    /* The node's reference on its file manager's table entry. */
    orv_status_t (*fm_table_get)(orv_uint64_t fm_mgr_id, orv_fs_client_llapi_realm_t *realm,
                                 orv_fs_client_callback_fm_table_entry_t **out);
    void (*fm_table_drop_ref)(orv_fs_client_callback_fm_table_entry_t *entry);
    void (*allow_pending_break_work)(orv_fs_client_cache_orvnode_t *node);
    void (*cap_deprecate_caps_on_orvnode)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
    /* Sets fs_flags 0x40000; whether both capability lists are empty. */
    orv_bool_t (*cap_should_i_free_orvnode)(orv_fs_client_cache_orvnode_t *node);
    void (*callback_invalidate)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
    void (*lock_clean_orvnode)(orv_fs_client_cache_orvnode_t *node);
    void (*perm_dealloc)(orv_fs_client_cache_orvnode_t *node);
    /* Makes a new node's callback, capability, permissions and attributes
     * current (the coherent get with its permission insert and attribute
     * acquisition). */
    orv_status_t (*make_coherent)(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds);
    /* The snapshot id of the object's group, from its file manager. */
    orv_status_t (*ogroup_snapshot_id)(orv_fs_client_llapi_realm_t *realm, orv_sec_ucreds_t *ucreds,
                                       const orv_stor_obj_id_t *obj_id, orv_snapshot_id_t *out);
} orv_fs_client_cache_orvnode_ops_t;

/* Replaces every entry of ops that is not null; null entries restore the
 * default. Not while the layer runs. */
void orv_fs_client_cache_orvnode_set_ops(const orv_fs_client_cache_orvnode_ops_t *ops);

/* ---- lookup and creation -------------------------------------------------- */

/* 0: cached (referenced); 6531: created and loaded (referenced); else
 * nothing returned. */
orv_status_t orv_fs_client_cache_orvnode_lookup(const orv_uint64_t *fm_mgr_id, const orv_stor_obj_id_t *obj_id,
                                                const orv_uint8_t *map_hint, orv_uint32_t flags,
                                                const orv_snapshot_id_t *snapshot_id,
                                                orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                orv_fs_client_llapi_realm_t *realm,
                                                orv_fs_client_cache_orvnode_type_t type,
                                                orv_fs_client_cache_orvnode_t **out);
/* Never creates: 0 (referenced), 6531 none cached, 6532 the index names no
 * valid mount point. mountpoint_index -1: mountpoint and realm are the key. */
orv_status_t orv_fs_client_cache_orvnode_lookup_if_available(const orv_stor_obj_id_t *obj_id,
                                                             orv_fs_client_cache_orvnode_type_t type,
                                                             orv_uint32_t flags,
                                                             orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                             orv_fs_client_llapi_realm_t *realm,
                                                             orv_int32_t mountpoint_index,
                                                             orv_fs_client_cache_orvnode_t **out);
/* 0 with the node referenced and its VFS-level lock held; else the status
 * with *out null (5 when no operation frame could be had). */
orv_status_t orv_fs_client_cache_orvnode_create_from_objid(const orv_stor_obj_id_t *obj_id, orv_uint32_t flags,
                                                           const orv_snapshot_id_t *snapshot_id,
                                                           orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                           orv_fs_client_llapi_realm_t *realm,
                                                           orv_fs_client_cache_orvnode_type_t type,
                                                           orv_sec_ucreds_t *ucreds,
                                                           orv_fs_client_cache_orvnode_t **out);

/* ---- references and mount points ----------------------------------------- */

/* The capability layer's deprecate waiters (null when none is left). */
void *orv_fs_client_cache_orvnode_deprecate_caps_waiter_get(void);
void orv_fs_client_cache_orvnode_deprecate_caps_waiter_put(void *waiter);
/* How many of them are out (taken and not yet put back). */
orv_uint64_t orv_fs_client_cache_orvnode_deprecate_caps_waiters_out(void);
orv_bool_t orv_fs_client_cache_orvnode_shared_take(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_cache_orvnode_shared_release(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_cache_orvnode_shared_release_and_mntref(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_cache_orvnode_mark_mountpoint_invalid(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
orv_uint32_t orv_fs_client_cache_orvnode_is_mountpoint_valid(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
orv_uint32_t
orv_fs_client_cache_orvnode_is_mountpoint_valid_nolock(const orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
void orv_fs_client_cache_orvnode_wait_for_mntpnt_refs(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
/* Makes a mount point usable by the cache (its condition, valid) / ends it. */
orv_status_t orv_fs_client_cache_orvnode_mountpoint_init(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
void orv_fs_client_cache_orvnode_mountpoint_destroy(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
/* Empties the mount point's slot in the realm code's table, so that no
 * lookup by index still reads the record once it returns (the record's
 * destruction, under the realm table's mutex). */
void orv_fs_client_cache_orvnode_mountpoint_unlist(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);

/* ---- walk, destruction, errors ------------------------------------------- */

typedef int (*orv_fs_client_cache_orvnode_walk_proc_t)(void *user_data, orv_fs_client_cache_orvnode_t *node);
typedef struct orv_fs_client_cache_orvnode_walk_s {
    void *user_data; /* only nodes whose fm equals it are visited */
    orv_uint32_t flags;
    orv_uint32_t limit;
    orv_fs_client_cache_orvnode_t **cursor;
    orv_list_dl_holder_t *list;
    orv_fs_client_cache_orvnode_walk_proc_t proc;
} orv_fs_client_cache_orvnode_walk_t;
/* The number of nodes on which proc returned 0. */
orv_uint32_t orv_fs_client_cache_orvnode_list_walk(orv_fs_client_cache_orvnode_walk_t *walk);
extern orv_list_dl_holder_t orv_fs_client_cache_orvnode_list;
extern orv_fs_client_cache_orvnode_t *orv_fs_client_cache_orvnode_reclaim_cursor;

/* flags bit 0: the VFS clears the inode (the callback cancel is batched). */
void orv_fs_client_orvnode_destroy(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
/* Frees a node's pNFS state (its pnfs_node) before the node goes; set by
 * the pNFS support when it makes its first, null without. */
extern void (*orv_fs_client_cache_orvnode_pnfs_release)(orv_fs_client_cache_orvnode_t *node);
void orv_fs_client_orvnode_freeing(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags);
void orv_fs_client_orvnode_free(orv_fs_client_cache_orvnode_t **node_ref);

void _orv_fs_client_cache_orvnode_set_sync_error(orv_fs_client_cache_orvnode_t *node, orv_status_t status,
                                                 int line);
orv_status_t _orv_fs_client_cache_orvnode_check_sync_error(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                                           const char *file, int line);
#define orv_fs_client_cache_orvnode_set_sync_error(n, s) _orv_fs_client_cache_orvnode_set_sync_error((n), (s), __LINE__)
#define orv_fs_client_cache_orvnode_check_sync_error(n, f) \
    _orv_fs_client_cache_orvnode_check_sync_error((n), (f), ORV_FILE_LINE)

int orv_fs_client_cache_orvnode_comes_from_freelist_slab(void);

/* Clears the platform part for a new object (no inode, no dirty pages,
 * preferred I/O size unknown, empty lists). */
void orv_fs_client_cache_orvnode_reinit_sys_specific(orv_fs_client_cache_orvnode_t *node);

/* The containers' procedures. */
orv_vhash_status_t orv_fs_client_orvnode_table_matchfunc(void *key, void *item);
orv_uint32_t orv_fs_client_orvnode_table_hashfunc(const orv_stor_obj_id_t *obj_id);
void orv_fs_client_orvnode_table_cleanfunc(void *item, void *rock);
void *orv_fs_client_orvnode_vhash_malloc(int size, const char *file, int line);
void orv_fs_client_orvnode_vhash_free(void *addr, int size, const char *file, int line);
orv_status_t orv_fs_client_freelist_orvnode_init(void *item, void *rock);
void orv_fs_client_freelist_orvnode_clean(void *item, void *rock);

/* Tests only: runs between the freelist's answer and the retaking of the
 * table lock in a lookup (null: nothing). */
extern void (*orv_fs_client_cache_orvnode_after_alloc_hook)(void);
/* Tests only: runs, table lock held, between the reading of a mount-point
 * slot by a lookup by index and the reading of that mount point. */
extern void (*orv_fs_client_cache_orvnode_mountpoint_slot_hook)(void);
/* Tests only: runs, table lock held, as a lookup starts to wait for a node
 * another lookup is loading (null: nothing). */
extern void (*orv_fs_client_cache_orvnode_loading_wait_hook)(void);

/* The table lock, for the dump walks. */
void orv_fs_client_cache_orvnode_table_lock_take(void);
void orv_fs_client_cache_orvnode_table_lock_drop(void);
/* Table lock held: every node in the table's hash order (walk_func as for
 * orv_vhash_walk_nolock: 89 stops). */
void orv_fs_client_cache_orvnode_hash_walk_nolock(orv_vhash_walk_func_t walk_func, void *rock);

/* Nodes in the table. */
orv_uint32_t orv_fs_client_cache_orvnode_count(void);

/* ---- the state dump ------------------------------------------------------ */

enum : orv_uint32_t {
    ORV_FS_CLIENT_ORVNODE_DUMP_RECORD_TYPE = 70232,
    ORV_FS_CLIENT_DUMP_RECORD_SIZE = 256,
};

/* What every per-node writer of a dump walk is handed. */
typedef struct orv_fs_client_dump_ctx_s {
    orv_uint64_t user_buf; /* the cursor */
    orv_uint32_t left;
    orv_status_t status; /* the walk's result */
    orv_uint32_t scratch_records;
    orv_uint8_t *scratch;
} orv_fs_client_dump_ctx_t;
/* 0 to go on, 89 to end the walk. */
typedef orv_status_t (*orv_fs_client_cache_orvnode_dump_proc_t)(orv_fs_client_cache_orvnode_t *node,
                                                                orv_fs_client_dump_ctx_t *ctx);

/* Walks every node under the table lock; adds the bytes consumed to
 * *bytes_done; the context's status. */
orv_status_t orv_fs_client_cache_orvnode_dump_info(orv_uint64_t user_buf, orv_uint32_t len, orv_uint32_t *bytes_done,
                                                   orv_fs_client_cache_orvnode_dump_proc_t node_proc);
/* One 256-byte record of node: 22 below 256 bytes, 5 without scratch, the
 * converted copy error; success adds 256 to *bytes_done. */
orv_status_t orv_fs_client_cache_orvnode_dump_one(orv_fs_client_cache_orvnode_t *node, orv_uint64_t user_ptr,
                                                  orv_uint32_t len, orv_uint32_t *bytes_done);
/* Copies one filled record to the walk's cursor and advances it: 0 to go
 * on; 89 with the context's status set (22 unless more than a record's
 * size is left, or the converted copy error). */
orv_status_t orv_fs_client_cache_orvnode_dump_put_record(orv_fs_client_dump_ctx_t *ctx, const orv_uint8_t *record);
/* The per-node writer of orvnode records for dump_info. */
orv_status_t orv_fs_client_cache_orvnode_dump_proc(orv_fs_client_cache_orvnode_t *node,
                                                   orv_fs_client_dump_ctx_t *ctx);
/* Fills the 256-byte record (the locked fields under the attribute mutex
 * and the spin lock). */
void orv_fs_client_cache_orvnode_dump_fill(orv_fs_client_cache_orvnode_t *node, orv_uint8_t *record);

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_cache_orvnode_init(void);
void orv_fs_client_cache_orvnode_shutdown(void);
void orv_fs_client_cache_orvnode_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_cache_orvnode_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_cache_orvnode_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_cache_orvnode_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_cache_orvnode_real_init(void);
void orv_fs_client_cache_orvnode_real_shutdown(void);
