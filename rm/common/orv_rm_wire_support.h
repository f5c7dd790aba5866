/*
 * What the realm-manager wire description needs beside its imports: the
 * value-name functions its sizing printers use.
 */
#pragma once

#include "common/orv_codec.h"
#include "common/orv_uuid.h"
#include "mem_sizing/orv_mem_sizing_types.h"

/* Names of the log sizing values and client modes, "(invalid)" for others. */
const char *orv_rm_realm_log_sizing_to_string(orv_uint32_t realm_log_sizing);
const char *orv_rm_clientmode_to_string(orv_uint32_t clientmode);
