/* Object attributes put on a loopback storage device process by script,
 * as a setattr would leave them. */
#pragma once

#include <stdint.h>

#include "sim/realm/osd/orv_sim_osd_proc.h"

typedef struct orv_sm_attr_set_s orv_sm_attr_set_t;

/* The attributes a setattr of set would send (its modified ones) as the
 * object's (grp, obj) attributes on osd, one objattr line each; false when
 * the set cannot be listed or a line is refused. */
bool orv_sim_osd_set_attrs(orv_sim_osd_proc *osd, uint32_t grp, uint64_t obj, const orv_sm_attr_set_t &set);
