/*
 * A manager unit: one manager hosted in this process. Every field is
 * guarded by the lock of the unit's type (the top byte of its id).
 * The flag values travel as internal_flags in orv_mgr_state_t and are
 * fixed.
 */
#pragma once

#include "common/orv_mgr_types.h"
#include "common/orv_types.h"

/* Types 1 to 31 are valid; 11 is the manager controller. */
#define ORV_MGR_TYPE_MAX ((orv_mgr_type_t)31U)
#define ORV_MGR_TYPE_COUNT 32u

static inline orv_mgr_type_t orv_mgr_id_to_type(orv_mgr_id_t id) { return (orv_mgr_type_t)(id >> 56); }

enum : orv_uint32_t {
    ORV_MGR_UNIT_F_HASHED = 0x0002,
    ORV_MGR_UNIT_F_MC_STOP = 0x0004,
    ORV_MGR_UNIT_F_STOPPING = 0x0008,
    ORV_MGR_UNIT_F_CREATE_FLAG1 = 0x0010,
    ORV_MGR_UNIT_F_BACKUP = 0x0020,
};

/* States: ORV_MGR_UNIT_STATE_BOGUS .. _FREE (common/orv_mgr_parse.h). */
typedef struct orv_mgr_unit_s {
    orv_mgr_id_t mgr_id;
    orv_mgr_generation_t generation;
    void *mgr_specific_data;
    orv_uint32_t flags;
    orv_int32_t refcnt;
    orv_mgr_unit_state_t state;
    orv_int32_t ops_in_flight;
    /* The overflow chain of the type's hash bucket. */
    struct orv_mgr_unit_s *hash_prev;
    struct orv_mgr_unit_s *hash_next;
} orv_mgr_unit_t;
