/*
 * The manager controller's record: the type-specific data of the
 * controller unit (2600 bytes, zeroed at creation). Its owned-unit ring
 * has a dummy unit as head; the ring and the state arrays are guarded by
 * the manager type locks, the start-status list by its own lock.
 */
#pragma once

#include "common/orv_mgr_types_wire.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "mgr/common/orv_mgr_unit.h"

#define ORV_MGR_MC_RECORD_SIZE 2600u

/* One remembered unit start outcome: the recording caller allocates it
 * (orv_malloc, main pool); a kept entry is freed with the list. */
typedef struct orv_mgr_mc_start_status_s {
    orv_mgr_id_t mgr_id;
    orv_mgr_generation_t generation;
    orv_status_t status;
    struct orv_mgr_mc_start_status_s *next;
} orv_mgr_mc_start_status_t;

/* Work queued on the dispatch threads on behalf of the heartbeat. */
typedef struct orv_mgr_mc_hb_work_s {
    orv_sock_alt_dispatch_data_t elem;
    orv_mgr_unit_t *unit;
    orv_bool_t (*proc)(orv_mgr_unit_t *unit, void *arg);
    void *arg;
} orv_mgr_mc_hb_work_t;

/* The heartbeat's fields (mgr/common/orv_mgr_mc_heartbeat.h). */
typedef struct orv_mgr_mc_hb_s orv_mgr_mc_hb_t;

typedef struct orv_mgr_mc_fields_s {
    orv_uint16_t type; /* the controller type */
    orv_bool_t owning; /* units created join the ring */
    orv_mgr_state_arr_a active;
    orv_mgr_state_arr_a backup;
    orv_mgr_state_t *active_states;
    orv_uint32_t active_states_alloc;
    orv_mgr_state_t *backup_states;
    orv_uint32_t backup_states_alloc;
    orv_mutex_t unit_start_status_gen_lock;
    orv_mgr_mc_start_status_t *start_status; /* newest first */
    orv_bool_t start_status_tracking;
    orv_timespec_t realm_hb_period;
    orv_timespec_t start_time;
    orv_mgr_mc_hb_t *hb; /* from the heartbeat's start to its teardown */
} orv_mgr_mc_fields_t;

typedef struct orv_mgr_mc_s {
    orv_mgr_mc_fields_t f;
    orv_mgr_unit_t unit_ring;
    orv_uint8_t reserve[ORV_MGR_MC_RECORD_SIZE - sizeof(orv_mgr_mc_fields_t) - sizeof(orv_mgr_unit_t)];
} orv_mgr_mc_t;
static_assert(sizeof(orv_mgr_mc_t) == ORV_MGR_MC_RECORD_SIZE);

static inline orv_mgr_mc_t *orv_mgr_mc_of(orv_mgr_unit_t *unit)
{
    return static_cast<orv_mgr_mc_t *>(unit->mgr_specific_data);
}
