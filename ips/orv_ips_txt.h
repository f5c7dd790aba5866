/*
 * Login and text parameters: the "key:value" text of login and text PDUs,
 * its parser and serialiser, the registry of known keys with a handler
 * per key, and the transport's default handlers.
 *
 * A holder owns its parameters; parse and merge leave the output holder
 * empty on any failure, having freed everything they allocated.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_txt_types.h"

/* Frees the parameter's string values, key and value array. */
void orv_ips_txt_param_destroy(orv_ips_txt_param_t *param);
/* Destroys every parameter and leaves the holder empty. */
void orv_ips_txt_param_holder_destroy(orv_ips_txt_param_holder_t *holder);
