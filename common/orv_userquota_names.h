/*
 * Names of the user-quota state and flag set that volume records carry.
 * Stand-in seam for the user-quota types: it provides only the two
 * renderings the volume log needs, under their own names.
 */
#pragma once

#include "common/orv_types.h"

/* "invalid", "disable", "report", "enforce", "inherit", else "(invalid)". */
const char *orv_userquota_state_to_string(orv_uint32_t state);
/* Mask-mode rendering over "refresh_pending", "refreshing", "mark_delete";
 * returns buf (cut to bufsize), or a constant text for a null buf. */
const char *orv_userquota_flags_set_to_string(orv_uint32_t set, char *buf, orv_uint32_t bufsize);
