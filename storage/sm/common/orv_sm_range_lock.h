/*
 * Storage-manager byte-range locks. Per handle, the locks held on storage
 * objects (inclusive byte ranges, an owner id and a type byte of held and
 * allowed access kinds) and the requests waiting for them, in request-time
 * order. A conflicting request is refused, or waits in the calling thread,
 * or is answered later through its grant closure; a wait that would close
 * a cycle of owners is refused with 4004. An owner's locks may replace
 * each other's overlapping parts (owner merge), and a release may split a
 * lock. Locks and waiting requests may carry timers: a lock whose hold
 * timer fires is released, a request whose timer fires is abandoned.
 *
 * Invariants: each handle's granted list per object starts with a sentinel
 * and stays sorted by start; a handle's mutex is held for the whole of an
 * acquire, release or print (a synchronous waiter gives it up while it
 * sleeps); the module's timer mutex is taken only after a handle's mutex.
 * A timer record is found by its id, never by a pointer, and is freed
 * exactly once: by the drop of its last reference or by its firing.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "storage/sm/common/orv_sm_stats_marshall_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef orv_uint64_t orv_sm_range_lock_id_t;

enum : orv_status_t {
    ORV_E_SM_LOCK_DEADLOCK = 4004,   /* "SM: lock attempt failed; operation would deadlock" */
    ORV_E_SM_LOCK_IN_USE = 4005,     /* "SM: lock attempt failed; lock is in use" */
    ORV_E_SM_LOCK_EXPIRED = 4007,    /* "SM: lock handle expired" */
    ORV_E_SM_LOCK_NOT_MANAGED = 4008, /* "SM: lock manager is no longer managing locks on this object" */
    ORV_E_SM_OBJECT_NOT_FOUND = 4210, /* "SM: object not found" */
    ORV_E_SM_WOULD_BLOCK = 4260,     /* "SM: operation would block and NOBLOCK flag specified" */
    ORV_E_SM_LOCK_PENDING = 55,      /* the outcome comes through the grant closure */
};

/* Options of an acquire. */
enum : orv_uint8_t {
    ORV_SM_RANGE_LOCK_OPT_PROBE = 0x01,
    ORV_SM_RANGE_LOCK_OPT_NO_WAIT = 0x02,
    ORV_SM_RANGE_LOCK_OPT_FORCE_SHARED = 0x04,
    ORV_SM_RANGE_LOCK_OPT_OWNER_MERGE = 0x08,
    ORV_SM_RANGE_LOCK_OPT_CLOSURE = 0x10,
};

/* Type byte: allowed kinds in 0x07, owner merge 0x08, held kinds 0x70,
 * mandatory 0x80. */
enum : orv_uint8_t {
    ORV_SM_RANGE_LOCK_TYPE_ALLOWED = 0x07,
    ORV_SM_RANGE_LOCK_TYPE_MERGE = 0x08,
    ORV_SM_RANGE_LOCK_TYPE_HELD = 0x70,
    ORV_SM_RANGE_LOCK_TYPE_MANDATORY = 0x80,
};

typedef struct orv_sm_range_lock_desc_s {
    orv_uint64_t start;
    orv_uint64_t length;
    orv_uint8_t lock_type;
    orv_sm_range_lock_id_t lock_id;
    orv_sm_range_lock_id_t unique_id;
} orv_sm_range_lock_desc_t;

typedef void (*orv_sm_range_lock_release_cb_t)(const orv_sm_range_lock_desc_t *desc, void *rock1, void *rock2);
typedef void (*orv_sm_range_lock_grant_closure_t)(void *data1, void *data2, orv_sm_range_lock_id_t lock_id,
                                                  orv_sm_range_lock_id_t unique_id, orv_status_t status);

typedef struct orv_sm_range_lock_obj_s orv_sm_range_lock_obj_t;
typedef struct orv_sm_range_lock_ent_s orv_sm_range_lock_ent_t;

inline constexpr orv_uint32_t ORV_SM_RANGE_LOCK_OBJ_CHAINS = 31;
inline constexpr orv_uint32_t ORV_SM_RANGE_LOCK_BLOCK_CHAINS = 101;

typedef struct orv_sm_range_lock_handle_s {
    orv_mutex_t mutex;
    orv_sm_range_lock_obj_t *lock_table[ORV_SM_RANGE_LOCK_OBJ_CHAINS];
    orv_sm_range_lock_ent_t *block_table[ORV_SM_RANGE_LOCK_BLOCK_CHAINS];
} orv_sm_range_lock_handle_t;

orv_status_t orv_sm_range_lock_init(void);
void orv_sm_range_lock_shutdown(void);
orv_status_t orv_sm_range_lock_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sm_range_lock_check_initted(void);

orv_status_t orv_sm_range_lock_handle_create(orv_sm_range_lock_handle_t *handle);
/* Waiting requests end with 4008; granted locks are released. */
void orv_sm_range_lock_handle_destroy(orv_sm_range_lock_handle_t *handle);
void orv_sm_range_lock_handle_destroy_auto(void *handle);

/* *unique_id must be 0 on entry. Outcomes as the status table of the
 * module: 0 (granted, or a probe that could be), 4004, 4005, 4007, 4008,
 * 4260, 5, 7, or 55 with the outcome delivered to grant_closure. */
orv_status_t orv_sm_range_lock_acquire_extended(
    orv_sm_range_lock_handle_t *handle, const orv_stor_obj_id_t *obj_id, orv_uint8_t options, orv_uint64_t start,
    orv_uint64_t length, orv_uint8_t lock_type, orv_sm_range_lock_id_t lock_id, orv_uint32_t block_timeout,
    orv_uint32_t timeout, orv_sm_range_lock_grant_closure_t grant_closure, void *data1, void *data2,
    orv_sm_range_lock_release_cb_t release_cb, void *rock_rcb1, void *rock_rcb2,
    orv_sm_range_lock_id_t *returned_id, orv_sm_range_lock_id_t *unique_id, orv_sm_range_lock_desc_t *conflict_desc);

/* 7 for lock id 0, 4210 for an object without locks, 8 when the owner
 * holds nothing in the range. */
orv_status_t orv_sm_range_lock_release(orv_sm_range_lock_handle_t *handle, const orv_stor_obj_id_t *obj_id,
                                       orv_uint64_t start, orv_uint64_t length, orv_sm_range_lock_id_t lock_id);
/* Restarts a timer with its own length; 8 for an id without a timer. */
orv_status_t orv_sm_range_lock_refresh(orv_sm_range_lock_id_t unique_id);
orv_status_t orv_sm_range_lock_print_locks(orv_sm_range_lock_handle_t *handle, const orv_stor_obj_id_t *obj_id);

/* Tests: fire the timer with this id now, as the timeout thread would. */
void orv_sm_range_lock_timeout_fire(orv_sm_range_lock_id_t unique_id);
/* Tests: the timer records in the table, and how many name handle (null:
 * any). */
orv_uint32_t orv_sm_range_lock_timer_records(const orv_sm_range_lock_handle_t *handle);

/* Tests: called by a synchronous waiter whose wait has ended, before it
 * takes the handle's mutex again. */
extern void (*orv_sm_range_lock_woken_hook)(void);
/* Tests: called by an object's destruction each time it waits for
 * synchronous waiters to leave (the handle's mutex held). */
extern void (*orv_sm_range_lock_destroy_waits_hook)(void);

extern orv_sm_range_lock_opstats_t orv_sm_range_lock_opstats;
/* The lock entries' freelist sizes, read at the first start. */
extern orv_freelist_params_t orv_sm_range_lock_ent_freelist_params;
