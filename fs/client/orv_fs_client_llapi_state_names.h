/*
 * The names of the engine states (the `state` word of an engine's
 * orv_fs_client_llapi_state_t), for the in-flight displays. Each engine's
 * states are a block of consecutive numbers from its START.
 */
#pragma once

#include "common/orv_types.h"

/* The state's name, "<ENGINE>__<STATE>"; 0 gives "NONE" and 1606
 * "LLAPI_STATE__MAX". A number that names no state gives its decimal text
 * in a buffer of the calling thread that stays readable across its next
 * few calls (see the .cc), so a display may print several at once. */
const char *orv_fs_client_llapi_state_machine_to_string(orv_uint32_t state);

/* The number of the last state, LLAPI_STATE__MAX. */
enum : orv_uint32_t { ORV_FS_CLIENT_LLAPI_STATE__MAX = 1606 };
