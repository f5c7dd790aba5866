/*
 * The manager controller's record: the type-specific data of the
 * controller unit (2600 bytes, zeroed at creation). Its owned-unit ring
 * has a dummy unit as head; the ring is guarded by the manager type locks.
 */
#pragma once

#include "common/orv_types.h"
#include "mgr/common/orv_mgr_unit.h"

#define ORV_MGR_MC_RECORD_SIZE 2600u

typedef struct orv_mgr_mc_s {
    orv_uint16_t type; /* the controller type */
    orv_bool_t owning; /* units created join the ring */
    orv_mgr_unit_t unit_ring;
    orv_uint8_t reserve[ORV_MGR_MC_RECORD_SIZE - 8 - sizeof(orv_mgr_unit_t)];
} orv_mgr_mc_t;
static_assert(sizeof(orv_mgr_mc_t) == ORV_MGR_MC_RECORD_SIZE);

static inline orv_mgr_mc_t *orv_mgr_mc_of(orv_mgr_unit_t *unit)
{
    return static_cast<orv_mgr_mc_t *>(unit->mgr_specific_data);
}
