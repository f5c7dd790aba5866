/*
 * logsift's storage-access names that other decoders ask for: the
 * elapsed-time and cycle-time decoders name module 40's codes through it.
 */
#pragma once

#include "common/orv_types.h"

/* Storage-access codes have no elapsed-time names: reported, and none. */
const char *orv_logsift_etime_sam_ecode_to_name(orv_uint32_t event_code);
