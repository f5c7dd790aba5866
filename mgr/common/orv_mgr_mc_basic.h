/*
 * Manager-controller basics: the controller's owned units.
 */
#pragma once

#include "mgr/common/orv_mgr_mc.h"

/* An empty owned-unit ring. */
void orv_mgr_mc_ring_init(orv_mgr_mc_t *rec);
/* Caller holds the locks of type 11 and of the unit's type: a unit just
 * attached to mc joins the tail of its ring while mc owns units (the
 * controller itself never does). */
void orv_mgr_mc_ring_append(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit);
