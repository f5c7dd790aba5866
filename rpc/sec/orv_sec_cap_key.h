/*
 * The key type a capability carries for the capability key type a caller
 * asks for.
 */
#pragma once

#include "common/orv_types.h"

/* 0 gives 32 and 1 gives 2; any other type is a programming error and
 * ends the program. */
orv_uint16_t orv_sec_cap_key_type(orv_uint32_t cap_key_type);
