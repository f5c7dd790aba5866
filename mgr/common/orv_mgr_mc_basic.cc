/*
 * Manager-controller basics: the ring of units the controller owns.
 */
#include "mgr/common/orv_mgr_mc_basic.h"

#include "mgr/common/orv_mgr_unit_module.h"

void orv_mgr_mc_ring_append(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    if (rec == nullptr || !rec->owning || unit == mc)
        return;
    orv_mgr_unit_t *head = &rec->unit_ring;
    unit->mc_next = head;
    unit->mc_prev = head->mc_prev;
    head->mc_prev->mc_next = unit;
    head->mc_prev = unit;
}

void orv_mgr_mc_ring_init(orv_mgr_mc_t *rec)
{
    rec->unit_ring.mc_next = rec->unit_ring.mc_prev = &rec->unit_ring;
}
