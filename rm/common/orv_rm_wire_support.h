/*
 * What the realm-manager wire description needs beside its imports: the
 * 128-bit id's codecs over byte pointers (the form the generated record
 * codecs call) and the value-name functions its sizing printers use.
 */
#pragma once

#include "common/orv_codec.h"
#include "common/orv_uuid.h"
#include "mem_sizing/orv_mem_sizing_types.h"

inline void orv_uuid_t_marshall(const orv_uuid_t *in, orv_otw_t *out)
{
    orv_uuid_t_marshall(in, reinterpret_cast<orv_uuid_otw_t *>(out));
}
inline void orv_uuid_t_unmarshall(const orv_otw_t *in, orv_uuid_t *out)
{
    orv_uuid_t_unmarshall(reinterpret_cast<const orv_uuid_otw_t *>(in), out);
}

/* Names of the log sizing values and client modes, "(invalid)" for others. */
const char *orv_rm_realm_log_sizing_to_string(orv_uint32_t realm_log_sizing);
const char *orv_rm_clientmode_to_string(orv_uint32_t clientmode);
