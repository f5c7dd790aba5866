/*
 * The file-manager common layer's place in the module's start and stop of
 * layers. The shared types, the operation codecs and the memory families
 * keep no state, so both hooks are empty; the module build alone links
 * them (cmake/layers.cmake).
 */
#pragma once

#include "common/orv_types.h"

/* Nothing to set up: returns 0. */
orv_status_t orv_kernel_fm_common_init(void);
/* Nothing to tear down. */
void orv_kernel_fm_common_shutdown(void);
