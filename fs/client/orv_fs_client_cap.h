/*
 * The capability cache: per orvnode, the capabilities the file managers
 * granted (with the aggregation map that came with them), and whether a
 * cached one covers a request.
 *
 * Invariants:
 * - orv_fs_client_cap_lists_lock guards both lists of every orvnode, the
 *   all list and the memory record; a capability's spinlock guards its
 *   flags, refcnt, shared_holders and range. Lock order: lists lock,
 *   accounting lock, attribute mutex, capability spinlock, orvnode spinlock.
 * - On an orvnode's cap_list write capabilities come first (newest first),
 *   then read capabilities (oldest first).
 * - Exactly one path sets ORV_FS_CLIENT_CAP_F_FREEING, and only that path
 *   frees the record.
 * - A cached map's offset plus length never passes 2^64 - 1 (refused with
 *   6563 at insert and attach).
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_timer_wheel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_stats_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_CAP_F_OBJ_GONE = 0x1,
    ORV_FS_CLIENT_CAP_F_ORVNODE_WRITER = 0x2,
    ORV_FS_CLIENT_CAP_F_RETIRE = 0x4,
    ORV_FS_CLIENT_CAP_F_WRITE_LOCKED = 0x8,
    ORV_FS_CLIENT_CAP_F_LOAD_FAILED = 0x10,
    ORV_FS_CLIENT_CAP_F_MAP_ATTACHED = 0x20,
    ORV_FS_CLIENT_CAP_F_USED = 0x40,
    ORV_FS_CLIENT_CAP_F_EX_MODE = 0x80,
    ORV_FS_CLIENT_CAP_F_NO_CACHE = 0x100,
    ORV_FS_CLIENT_CAP_F_EXPIRED = 0x200,
    ORV_FS_CLIENT_CAP_F_ON_TIMER = 0x400,
    ORV_FS_CLIENT_CAP_F_SHUTDOWN_SEEN = 0x800,
    ORV_FS_CLIENT_CAP_F_ON_CAP_LIST = 0x1000,
    ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST = 0x2000,
    ORV_FS_CLIENT_CAP_F_QUOTA_ERROR = 0x4000,
    ORV_FS_CLIENT_CAP_F_FREEING = 0x8000,
    ORV_FS_CLIENT_CAP_F_END_WRITE_ISSUED = 0x10000,
    ORV_FS_CLIENT_CAP_F_PARITY_DIRTY = 0x20000,
    ORV_FS_CLIENT_CAP_F_PLACEHOLDER = 0x40000,
    ORV_FS_CLIENT_CAP_F_DEPRECATED_IN_FLIGHT = 0x80000,
    ORV_FS_CLIENT_CAP_F_WCAP_DEPRECATED = 0x100000,
    ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC = 0x200000,
    ORV_FS_CLIENT_CAP_F_NO_EX_ATTRS = 0x1000000,
    ORV_FS_CLIENT_CAP_F_CB_REASON_1 = 0x2000000,
    ORV_FS_CLIENT_CAP_F_CB_REASON_2 = 0x4000000,
    ORV_FS_CLIENT_CAP_F_CB_REASON_3 = 0x8000000,
    ORV_FS_CLIENT_CAP_F_SAM_ERROR = 0x10000000,
    ORV_FS_CLIENT_CAP_F_OVERLAP = 0x20000000,

    ORV_FS_CLIENT_CAP_ACTIONS_WRITE = 0x3c000000,   /* the write-class actions */
    ORV_FS_CLIENT_CAP_ACTIONS_RANGED = 0xbc000000,  /* actions whose validity depends on the range */

    /* Lookup flags. */
    ORV_FS_CLIENT_CAP_LOOKUP_LOADING = 0x2,
    ORV_FS_CLIENT_CAP_LOOKUP_PROBE = 0x4,
    ORV_FS_CLIENT_CAP_LOOKUP_WRITE_HINT = 0x8,
    ORV_FS_CLIENT_CAP_LOOKUP_NO_MERGE = 0x10,

    /* Release hints. */
    ORV_FS_CLIENT_CAP_RELEASE_RETIRE_RCAP = 0x1,
    ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP = 0x2,
    ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC = 0x8,
    ORV_FS_CLIENT_CAP_RELEASE_NO_EX_ATTRS = 0x20,
    ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP_LAST = 0x40,
    ORV_FS_CLIENT_CAP_RELEASE_NO_CACHE = 0x80,
    ORV_FS_CLIENT_CAP_RELEASE_SAM_ERROR = 0x8000,

    /* Where a capability is attached. */
    ORV_FS_CLIENT_CAP_ON_CAP_LIST = 1,
    ORV_FS_CLIENT_CAP_ON_DEPRECATED_LIST = 2,

    ORV_FS_CLIENT_CAP_MEMORY_MAX_DEFAULT = 8388608,
    ORV_FS_CLIENT_CAP_FREELIST_MAX = 4096,
    ORV_FS_CLIENT_CAP_FREELIST_START = 1024,
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_CAP_MISS = 6560,
    ORV_FS_CLIENT_E_CAP_OVERLAP = 6561,
    ORV_FS_CLIENT_E_CAP_LOADING = 6562,
    ORV_FS_CLIENT_E_CAP_LOAD_FAILED = 6563,
    ORV_FS_CLIENT_E_CAP_STALE_MAP = 6567,
    ORV_FS_CLIENT_E_CAP_TOO_MANY_REFS = 6569,
};

typedef struct orv_fs_client_cap_s orv_fs_client_cap_t;
struct orv_fs_client_cap_s {
    orv_sm_map_cap_t map_and_caps;
    orv_spinlock_t spinlock; /* "&cap->spinlock" */
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_sec_ucreds_t *ucreds; /* write capabilities: the writer's */
    orv_list_dl_t lock_waiters;
    orv_uint64_t write_id; /* on the freelist: its link */
    orv_timer_wheel_elem_t timer_elem;
    orv_list_dl_t orvnode_link;
    orv_list_dl_t all_link;
    orv_uint32_t mem_size;
    orv_uint32_t flags;
    orv_uint32_t refcnt;
    orv_uint16_t shared_holders;
    orv_uint16_t generation;
    orv_uint64_t off_plus_len;
    orv_uint64_t bytes_written;
};

/* A lookup request. */
typedef struct orv_fs_client_cap_request_s {
    orv_uint32_t action_mask;
    orv_uint64_t offset;
    orv_uint64_t length; /* all ones: to the end */
    orv_eintr_t eintr;
} orv_fs_client_cap_request_t;

inline bool orv_fs_client_cap_is_write(const orv_fs_client_cap_t *cap)
{
    return (cap->map_and_caps.action_mask & ORV_FS_CLIENT_CAP_ACTIONS_WRITE) != 0;
}

/* ---- module state ---- */
extern orv_mutex_t orv_fs_client_cap_lists_lock;
extern orv_cond_t orv_fs_client_cap_lists_cond;
extern orv_mutex_t orv_fs_client_cap_accounting_lock;
extern orv_cond_t orv_fs_client_cap_inflight_end_write_cond;
extern orv_list_dl_holder_t orv_fs_client_cap_all_list;
extern orv_uint32_t orv_fs_client_cap_outstanding_count;
extern orv_fs_client_cap_memory_t orv_fs_client_cap_memory;
extern orv_fs_client_cap_opstats_t orv_fs_client_cap_opstats;

/* Adds to a counter without a lock (statistics tolerate lost updates). */
#define ORV_FS_CLIENT_CAP_OPSTAT_INC(field) \
    __atomic_store_n(&orv_fs_client_cap_opstats.field, \
                     __atomic_load_n(&orv_fs_client_cap_opstats.field, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED)

/* What the cache needs of the layers around it: deprecation and scrub, the
 * timer wheel and reclaim, the layout geometry and the attribute update.
 * The defaults stand in until those layers install theirs. */
typedef struct orv_fs_client_cap_ops_s {
    /* Deprecates cap with the deprecation flags (lists lock held); true
     * when it had to drop the lists lock. */
    orv_bool_t (*deprecate)(orv_fs_client_cap_t *cap, orv_uint32_t flags);
    /* A write capability with a map whose last reference went: its end
     * write, then its freeing (called without the lists lock). */
    void (*scrub)(orv_fs_client_cap_t *cap);
    void (*timer_add)(orv_fs_client_cap_t *cap, orv_timespec_sec_t expiry_sec);
    void (*timer_remove)(orv_fs_client_cap_t *cap);
    orv_status_t (*reclaim)(void);
    /* The stripe width of node's layout, or 0. */
    orv_uint64_t (*stripe_width)(orv_fs_client_cache_orvnode_t *node);
    orv_uint32_t (*delta_capacity_flags)(const orv_sm_map_cap_t *map);
    void (*update_layout_info)(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_t *cap, orv_bool_t *changed);
} orv_fs_client_cap_ops_t;
void orv_fs_client_cap_set_ops(const orv_fs_client_cap_ops_t *ops);
orv_fs_client_cap_ops_t orv_fs_client_cap_get_ops(void);
/* The stand-ins, for callers that replace only some entries. */
orv_fs_client_cap_ops_t orv_fs_client_cap_default_ops(void);

/* ---- records ---- */
orv_status_t orv_fs_client_cap_allocate(orv_fs_client_cap_t **out, orv_uint32_t action_mask);
void orv_fs_client_cap_deallocate(orv_fs_client_cap_t *cap, orv_status_t status);
void orv_fs_client_cap_attach_orvnode(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_t *cap,
                                      orv_uint32_t where);
void orv_fs_client_cap_detach_orvnode(orv_status_t status, orv_fs_client_cap_t *cap);
/* 0, or 6563 for a map whose range passes the end of the address space
 * (nothing attached). Takes the out-of-line parts of map (cleared). */
orv_status_t orv_fs_client_cap_attach_map_caps(orv_fs_client_cap_t *cap, orv_sm_map_cap_t *map, orv_uint64_t write_id,
                                               orv_sec_ucreds_t *ucreds, orv_bool_t *layout_changed);
void orv_fs_client_cap_detach_map_caps(orv_fs_client_cap_t *cap);

/* ---- lookups ---- */
orv_status_t orv_fs_client_cap_lookup(orv_fs_client_cache_orvnode_t *node, const orv_fs_client_cap_request_t *req,
                                      orv_uint32_t flags, orv_uint64_t *out_offset, orv_uint64_t *out_length,
                                      orv_fs_client_cap_t **out_cap);
orv_status_t orv_fs_client_cap_is_cache_hit(orv_fs_client_cache_orvnode_t *node,
                                            const orv_fs_client_cap_request_t *req);
orv_status_t orv_fs_client_cap_cw_probe(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_request_t *req);
orv_bool_t orv_fs_client_cap_list_has_cap(const orv_list_dl_t *list, orv_uint32_t kind);

/* ---- insert, release, hints ---- */
orv_status_t _orv_fs_client_cap_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                       orv_sm_map_cap_t *map, orv_timespec_sec_t expiry_sec, orv_uint64_t write_id);
void orv_fs_client_cap_release(orv_fs_client_cap_t *cap, orv_uint32_t hints);
void orv_fs_client_cap_used(orv_fs_client_cap_t *cap);
void orv_fs_client_cap_mark_as_having_parity_dirty(orv_fs_client_cap_t *cap);
void _orv_fs_client_cap_hint_usage(orv_fs_client_cache_orvnode_t *node, orv_uint32_t kind);
orv_bool_t orv_fs_client_cap_should_i_free_orvnode(orv_fs_client_cache_orvnode_t *node);
/* Logs (and only logs) the first inconsistency of cap. */
void _orv_fs_client_cap_sanity_check_light(orv_fs_client_cap_t *cap, const char *file, int line);

/* Memory accounting (lists lock held). */
void orv_fs_client_cap_memory_charge(orv_int64_t bytes);

/* The cache's locks, lists and freelist; the capability layer's start and
 * stop run them. */
orv_status_t orv_fs_client_cap_cache_init(void);
void orv_fs_client_cap_cache_shutdown(void);
