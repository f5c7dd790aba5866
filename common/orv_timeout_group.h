/*
 * Timeout groups: many deadlines of one kind served by one fine-grained
 * timeout of the engine. Members sit in a skip list sorted by expiry (and
 * in a small hash by handle); when the engine timeout fires, every member
 * due by now plus the group's tolerance is taken out (or re-armed, when
 * periodic) and its procedure called, in expiry order, without the group
 * lock.
 *
 * Invariants (under the group's mutex):
 * - The skip list is never empty: its last member is the end sentinel,
 *   handle 0, expiring at 4294967295 s, which never fires.
 * - The engine timeout is armed for the first member's expiry whenever a
 *   new first member arrives; a pass that finds nothing due re-arms it.
 * - Once the base element carries ORV_TIMEOUT_GROUP_DESTROYED no member
 *   procedure is called again.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_skiplist.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"

#define ORV_TIMEOUT_GROUP_LEVELS 4
#define ORV_TIMEOUT_GROUP_HASH_SIZE 128

typedef orv_uint64_t orv_timeout_group_handle_t;
typedef void (*orv_timeout_group_proc_t)(void *arg1, void *arg2);

typedef orv_uint32_t orv_timeout_group_flags_t;
enum : orv_timeout_group_flags_t {
    ORV_TIMEOUT_GROUP_FLAG_ABSOLUTE = 1, /* the time is absolute, else from now */
    ORV_TIMEOUT_GROUP_FLAG_PERIODIC = 2, /* re-armed after each expiry, the time being the interval */
};

/* Member status bits. */
enum : orv_uint32_t {
    ORV_TIMEOUT_GROUP_CLEANING = 0x04,     /* its clean procedure is running */
    ORV_TIMEOUT_GROUP_DESTROYED = 0x08,    /* on the base element only */
    ORV_TIMEOUT_GROUP_CALLER_OWNED = 0x40, /* not returned to the freelist */
    ORV_TIMEOUT_GROUP_PERIODIC = 0x80,
};

typedef struct orv_timeout_group_timeout_s {
    void *arg1;
    void *arg2;
    orv_timespec_t expire_time;
    orv_timespec_t interval_time;
    orv_uint32_t status;
    orv_skiplist_holder_t sl_holder;
    orv_skiplist_holder_level_t sl_holder_levels[ORV_TIMEOUT_GROUP_LEVELS];
    orv_timeout_group_handle_t hand;
    struct orv_timeout_group_timeout_s *next; /* hash chain */
    orv_thread_ctxid_t ctxid;
} orv_timeout_group_timeout_t;

typedef struct orv_timeout_group_s {
    orv_mutex_t mutex;
    orv_timeout_group_proc_t timeout_func;
    orv_timeout_group_proc_t clean_func;
    orv_skiplist_t skiplist;
    orv_timespec_t tolerance;
    orv_timeout_t timeout;
    orv_timeout_group_handle_t cur_hand;
    orv_timeout_group_timeout_t *hash[ORV_TIMEOUT_GROUP_HASH_SIZE];
} orv_timeout_group_t;

/* Members that callers do not supply; exported by the debug-data registry. */
extern orv_freelist_t *orv_timeout_group_freelist;

/* 2 before the module is started, 5 without a base element, or the status
 * of the failing step (all earlier steps undone). clean_func may be null;
 * rock1 and rock2 are kept on the base element and not used. */
orv_status_t orv_timeout_group_create(orv_timeout_group_proc_t timeout_func, orv_timeout_group_proc_t clean_func,
                                      void *rock1, void *rock2, orv_timespec_t tolerance, orv_timeout_group_t *hand);
/* Arms a member (the caller's `timeout` storage, or one from the freelist
 * when null): 2 not started; 7 for flags 1 and 2 together; 10 for a bad
 * time; 5 when no member can be had. The handle goes to *to_hand. */
orv_status_t orv_timeout_group_add(void *arg1, void *arg2, orv_timespec_t timeout_time,
                                   orv_timeout_group_flags_t flags, orv_timeout_group_timeout_t *timeout,
                                   orv_timeout_group_t *hand, orv_timeout_group_handle_t *to_hand);
/* Re-arms a member with a new time and flags: 2, 10, or 8 when no member
 * has the handle. */
orv_status_t orv_timeout_group_renew(orv_timeout_group_handle_t to_hand, orv_timespec_t timeout_time,
                                     orv_timeout_group_flags_t flags, orv_timeout_group_t *hand);
/* 2, or 8 when no member has the handle (one that fired is gone). */
orv_status_t orv_timeout_group_remove(orv_timeout_group_handle_t to_hand, orv_timeout_group_t *hand);
/* Calls clean_func for every member left (with the group lock held),
 * then waits for a running group pass to end and frees the group's
 * resources. Not from inside the group's own procedures. */
void orv_timeout_group_destroy(orv_timeout_group_t *hand);
void orv_timeout_group_destroy_auto(void *hand);

orv_status_t orv_timeout_group_init(void);
orv_status_t orv_timeout_group_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_timeout_group_shutdown(void);
void orv_timeout_group_shutdown_auto(void *ignored);
orv_bool_t orv_timeout_group_check_initted(void);
