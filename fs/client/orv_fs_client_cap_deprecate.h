/*
 * Around the capability record: its reader/writer lock (synchronous waits
 * and queued asynchronous requests granted by the releaser), deprecation
 * (retiring an orvnode's capabilities; deprecated write capabilities wait
 * on the deprecated list for their end write, and callers can wait for
 * that), scrubbing (end writes, batched by five per file manager and mount,
 * then freeing), the timer wheel that retires capabilities before they
 * expire, memory reclaim, and the capability layer's start and stop.
 *
 * Invariants:
 * - orv_fs_client_cap_rw_lock guards every capability's lock state
 *   (WRITE_LOCKED, shared_holders, lock_waiters) with its spin lock.
 * - Grants to queued requests are made by the releaser and run from the
 *   alternate-dispatch queue: a woken request already owns the lock.
 * - Deprecate-waiter callbacks run from the alternate-dispatch queue,
 *   never in the thread that frees the last deprecated capability.
 * - The wheel is touched only under the lists lock; one wheel run at a
 *   time is queued or running.
 * - A claimed write capability (FREEING) with its map always gets its end
 *   write before it is freed, unless its deprecation asked otherwise or an
 *   earlier end write of its group timed out.
 */
#pragma once

#include "fs/client/orv_fs_client_cap_fetch.h"
#include "net/orv_sock_types.h"

/* Deprecation flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS = 0x1,
    ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS = 0x2,
    ORV_FS_CLIENT_CAP_DEPRECATE_NO_END_WRITE = 0x4,
    ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND = 0x8,
    ORV_FS_CLIENT_CAP_DEPRECATE_EXPIRED = 0x10,
    ORV_FS_CLIENT_CAP_DEPRECATE_NO_EX_ATTRS = 0x20,
    ORV_FS_CLIENT_CAP_DEPRECATE_NO_CACHE = 0x80,
    ORV_FS_CLIENT_CAP_DEPRECATE_REASON_1 = 0x1000,
    ORV_FS_CLIENT_CAP_DEPRECATE_REASON_2 = 0x2000,
    ORV_FS_CLIENT_CAP_DEPRECATE_REASON_3 = 0x4000,
    ORV_FS_CLIENT_CAP_DEPRECATE_SAM_ERROR = 0x8000,
    ORV_FS_CLIENT_CAP_DEPRECATE_OVERLAP = 0x10000, /* single capability */
    ORV_FS_CLIENT_CAP_DEPRECATE_CLEAR_PENDING = 0x20000,

    ORV_FS_CLIENT_CAP_LOCK_SHARED = 0x1,
    ORV_FS_CLIENT_CAP_GROUP_SIZE = 5,

    /* End-write element flags and new attribute flags. */
    ORV_FS_CLIENT_CAP_ENDW_NOT_USED = 0x1,
    ORV_FS_CLIENT_CAP_ENDW_PARITY_DIRTY = 0x4,
    ORV_FS_CLIENT_CAP_ENDW_FLUSH_INCOMPLETE = 0x8,
    ORV_FS_CLIENT_CAP_NEW_ATTRS_TIMES = 1,
    ORV_FS_CLIENT_CAP_NEW_ATTRS_EX = 5,
    ORV_FS_CLIENT_CAP_NEW_ATTRS_EX_PENDING = 0x21,

    /* The deprecation reasons a capability carries. */
    ORV_FS_CLIENT_CAP_F_REASONS = 0x3e000000,
    ORV_FS_CLIENT_CAP_F_WAIT_REASONS = 0x1e000000,

    /* Timer wheel. */
    ORV_FS_CLIENT_CAP_WHEEL_GRAN_1 = 1,
    ORV_FS_CLIENT_CAP_WHEEL_GRAN_2 = 256,
    ORV_FS_CLIENT_CAP_WHEEL_GRAN_3 = 4096,
    ORV_FS_CLIENT_CAP_WHEEL_BUCKETS_3 = 10,
    ORV_FS_CLIENT_CAP_WHEEL_NOTICE = 190,
    /* How long the stop waits for capabilities still held, in seconds. */
    ORV_FS_CLIENT_CAP_STOP_WAIT_TRIES = 600,
};

/* A queued asynchronous lock request. */
typedef struct orv_fs_client_cap_lock_wakeup_event_s orv_fs_client_cap_lock_wakeup_event_t;
struct orv_fs_client_cap_lock_wakeup_event_s {
    orv_fs_client_cap_lock_wakeup_event_t *next;
    orv_fs_client_cap_t *cap;
    orv_fs_client_cap_fetch_done_t callback; /* (status, state, data) */
    void *state;
    void *data;
    orv_uint32_t mode;
};

/* One caller waiting for an orvnode's deprecated list to empty. */
typedef struct orv_fs_client_cap_deprecate_waiter_s orv_fs_client_cap_deprecate_waiter_t;
struct orv_fs_client_cap_deprecate_waiter_s {
    orv_fs_client_cap_deprecate_waiter_t *next;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_status_t status;
    orv_sock_alt_dispatch_data_t disp;
    orv_fs_client_cap_fetch_done_t callback;
    void *state;
    void *data;
};

/* Up to five claimed capabilities to scrub. */
typedef struct orv_fs_client_cap_group_s orv_fs_client_cap_group_t;
struct orv_fs_client_cap_group_s {
    orv_fs_client_cap_t *caps[ORV_FS_CLIENT_CAP_GROUP_SIZE];
    orv_fs_client_cap_group_t *next;
    orv_uint32_t count;
};

/* ---- module state ---- */
extern orv_mutex_t orv_fs_client_cap_rw_lock;
extern orv_cond_t orv_fs_client_cap_rw_cond;
extern orv_timer_wheel_t *orv_fs_client_cap_timer_wheel;
extern orv_uint32_t orv_fs_client_cap_enabled;
extern orv_uint32_t orv_fs_client_cap_freelist_memory;
extern orv_uint64_t orv_fs_client_cap_rcap_wcap_evict_proportion;
/* How long the stop sleeps between its looks for capabilities still held
 * (1000 ms; tests shorten it). */
extern orv_uint32_t orv_fs_client_cap_stop_wait_ms;
extern orv_freelist_t *orv_fs_client_cap_group_freelist;
extern orv_freelist_t *orv_fs_client_cap_lock_wakeup_event_freelist;

/* ---- locks ---- */
orv_status_t orv_fs_client_cap_lock_get(orv_fs_client_cap_t *cap, orv_uint32_t mode,
                                        orv_fs_client_cap_fetch_done_t callback, void *state, void *data);
void orv_fs_client_cap_lock_release(orv_fs_client_cap_t *cap, orv_uint32_t mode);
void orv_fs_client_cap_lock_wakeup(orv_fs_client_cap_lock_wakeup_event_t *event);

/* ---- deprecation ---- */
orv_status_t orv_fs_client_cap_deprecate_single_cap(orv_fs_client_cap_t *cap, orv_uint32_t flags,
                                                    orv_uint32_t *lock_inout);
orv_status_t orv_fs_client_cap_deprecate_caps_on_orvnode(orv_fs_client_cache_orvnode_t *node,
                                                         orv_fs_client_cap_t *except, orv_uint32_t flags,
                                                         orv_fs_client_cap_fetch_done_t callback, void *state,
                                                         void *data);
void orv_fs_client_cap_deprecate_caps_on_orvnode_background(orv_status_t status, void *state, void *data);
/* Lists lock held. Takes the node's deprecate waiters off, stores status
 * in each and queues those with a callback; true when any was taken (the
 * caller broadcasts orv_fs_client_cap_lists_cond). */
orv_bool_t orv_fs_client_cap_prepare_dcop_waiters_for_wakeup(orv_fs_client_cache_orvnode_t *node,
                                                             orv_bool_t batch, orv_status_t status,
                                                             orv_uint32_t trace_msg);
void orv_fs_client_deprecate_caps_waiter_wakeup(orv_fs_client_cap_deprecate_waiter_t *waiter);
/* Tests only: runs once a deprecation queued its waiter, lists lock held,
 * where the scrub may have dropped that lock and let the wake-up take the
 * waiter (null: nothing). */
extern void (*orv_fs_client_cap_deprecate_queued_hook)(orv_fs_client_cache_orvnode_t *node);
/* Lists lock held: the capability a placeholder again for a new start
 * write, back on the capability list when a deprecation had it. ended is
 * what its old write's end answered: a failure is latched for the
 * deprecation's waiters, as a freed capability's is. */
void orv_fs_client_cap_move_cap_out_of_deprecated_list(orv_fs_client_cap_t *cap, orv_status_t ended = ORV_OK);
void _orv_fs_client_cap_recall_redelegated_caps(orv_fs_client_cache_orvnode_t *node, orv_uint32_t iomode,
                                                int line);
#define orv_fs_client_cap_recall_redelegated_caps(n, m) _orv_fs_client_cap_recall_redelegated_caps((n), (m), __LINE__)
void orv_fs_client_cap_wait_on_inflight_end_write(orv_fs_client_cache_orvnode_t *node);

/* ---- scrub ---- */
orv_fs_client_cap_group_t *orv_fs_client_cap_group_get(void);
void orv_fs_client_cap_group_put(orv_fs_client_cap_group_t *group);
void orv_fs_client_cap_scrub_caps(orv_fs_client_cap_group_t *group);
void orv_fs_client_cap_scrub_single_cap(orv_fs_client_cap_t *cap);
void orv_fs_client_cap_scrub__cleanup(orv_status_t status, void *cap, void *unused);
void orv_fs_client_cap_scrub__cleanup_no_lock(orv_status_t status, orv_fs_client_cap_t *cap);
/* Frees a batch's capabilities with their outcomes and gives its state back. */
void orv_fs_client_cap_scrub__batch_cleanup(orv_status_t status, void *state, void *unused);
/* Claims cap for its teardown (lists lock held; cap unreferenced and not
 * already claimed). */
void orv_fs_client_cap_claim(orv_fs_client_cap_t *cap);
/* Lists lock held: scrubs the groups and the leftover chain (claimed
 * write capabilities no group could take, ended one at a time
 * synchronously) with the lock released, then gives the groups back. */
/* Lists lock held: a claimed capability joins the groups (a new one
 * chained when the last is full); when none can be had, oom_msg is logged
 * (with file and line) and it joins the leftover chain. */
void orv_fs_client_cap_add_to_scrub(orv_fs_client_cap_t *cap, orv_fs_client_cap_group_t **groups,
                                    orv_fs_client_cap_group_t **last, orv_fs_client_cap_t **leftovers,
                                    const char *oom_msg, const char *file, int line);
void orv_fs_client_cap_scrub_claimed(orv_fs_client_cap_group_t *groups, orv_fs_client_cap_t *leftovers);
void orv_fs_client_cap_setup_end_write_element_args(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_t *cap,
                                                    orv_fm_obj_end_write_element_args_t *elem);
/* An end write of elem answered status: when the file manager forgot the
 * write (14030, it restarted) and the element carried the attributes the
 * client owns under an exclusive callback, and opening the write again to
 * carry them failed too (orv_fs_client_cap_reopen.h), that length is lost,
 * and the file's next fsync or close reports it (the sync error latches
 * EIO). */
void orv_fs_client_cap_end_write_failed(orv_fs_client_cache_orvnode_t *node,
                                        const orv_fm_obj_end_write_element_args_t *elem, orv_status_t status);

/* ---- timer wheel, reclaim, proportions ---- */
void orv_fs_client_cap_attach_timeout(orv_fs_client_cap_t *cap, orv_timespec_sec_t expiry_sec);
void orv_fs_client_cap_detach_timeout(orv_fs_client_cap_t *cap);
void orv_fs_client_cap_timer_wheel_timeout(orv_timer_wheel_t *tw, const orv_timespec_t *cur_time, void *due);
void orv_fs_client_cap_timeout_thread_proc(void *timeout, void *unused);
void orv_fs_client_cap_timeout_alt_dispatch_fn(void *unused1, void *unused2);
orv_status_t orv_fs_client_cap_memory_reclaim(void);
void orv_fs_client_cap_memory_set_cache_evict_proportions(orv_int64_t evict_proportion,
                                                          orv_int64_t rcap_wcap_evict_proportion);

/* ---- the layer ---- */
orv_status_t orv_fs_client_cap_init(void);
void orv_fs_client_cap_shutdown(void);
void orv_fs_client_cap_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_cap_check_initted(void);
orv_status_t orv_fs_client_cap_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_cap_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_cap_real_init(void);
void orv_fs_client_cap_real_shutdown(void);
void orv_fs_client_cap_shutdown__free_all_caps_scrub(orv_status_t status, void *cap, void *counter);
