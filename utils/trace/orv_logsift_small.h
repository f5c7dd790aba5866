/*
 * The small per-record decoders of logsift: the bind cache's requests
 * (type 39), cache events (37), cycle-time marks (18), database calls
 * (20) and debug text (32). Each prints one line per record; the
 * cycle-time and database decoders remember their previous record's time
 * for the whole run.
 */
#pragma once

#include "common/orv_types.h"

/* bind cache: event 1 to 39 of type 39; every record is 104 bytes */
orv_bool_t orv_logsift_validate_bindcache_op(const void *rec);
orv_uint32_t orv_logsift_bindcache_get_size(const void *rec);
void orv_logsift_process_bindcache_op(const void *rec);

/* cache: 7 (nothing printed) for a record it cannot print */
orv_status_t orv_logsift_lib_cache_detailed(const void *rec, orv_uint32_t size);

/* cycle time */
orv_status_t orv_logsift_lib_cycle_time_detailed(const void *rec, orv_uint32_t size);
/* The trace module's name ("sock", "rpc", ...), or none. */
const char *orv_logsift_ecode_mod_name_lookup(orv_uint32_t mod_id);

/* database: the operation's padded name (an unknown one reported) */
const char *orv_trace_db_evstring(orv_uint32_t ev);
orv_uint32_t orv_logsift_db_get_size(const void *rec);
orv_bool_t orv_logsift_validate_db_op(const void *rec);
void orv_logsift_process_db_op(const void *rec);

/* debug text */
orv_status_t orv_logsift_lib_debug_detailed(const void *rec, orv_uint32_t size);
