/*
 * logsift's decoder of the realm manager's trace records (type 42, "rmm"):
 * one handler row per record type (the low 16 bits of the header's event
 * code), each with its exact size and printer, found through a search
 * tree built at the first lookup; the realm manager's trace-code names
 * (generated from orv_logsift_rmm_names.txt) and the value printers that
 * belong to this decoder alone.
 */
#pragma once

#include "common/orv_types.h"
#include "rm/common/orv_rm_types.h"
#include "utils/trace/orv_logsift_layout.h"

typedef orv_logsift_layout_t orv_logsift_lib_rmm_handler_t;

/* The head every record starts with: nothing shorter is sized or printed. */
enum : orv_uint32_t { ORV_LOGSIFT_RMM_HEAD = 40, ORV_LOGSIFT_RMM_TYPES = 135 };

/* The 135 record types in ascending order and a terminating row of type 0. */
extern orv_logsift_lib_rmm_handler_t orv_logsift_lib_rmm_handlers[ORV_LOGSIFT_RMM_TYPES + 1];
/* The row of a record type, or nullptr. */
orv_logsift_lib_rmm_handler_t *orv_logsift_lib_rmm_handler_get(orv_uint32_t type);

orv_status_t orv_logsift_lib_rmm_start(void);
orv_status_t orv_logsift_lib_rmm_stop(void);
const char *orv_logsift_lib_rmm_version(void);
orv_uint32_t orv_logsift_lib_rmm_min_size(orv_uint32_t event_id);
orv_uint32_t orv_logsift_lib_rmm_struct_size(const void *ptr, orv_uint32_t size);
orv_bool_t orv_logsift_lib_rmm_validate(const void *ptr, orv_uint32_t size);
orv_status_t orv_logsift_lib_rmm_summary(orv_logsift_summary_t *summary, const void *ptr, orv_uint32_t size);
orv_status_t orv_logsift_lib_rmm_detailed(const void *ptr, orv_uint32_t size);
orv_status_t orv_logsift_lib_rmm_register(orv_logsift_event_handler_t *h);

/* ---- trace-code names ---- */

enum : orv_uint32_t { ORV_LOGSIFT_RMM_CODES = 3360 };
/* The named codes in ascending order, and their names in the same order. */
extern const orv_uint32_t orv_logsift_rmm_codes_sorted[ORV_LOGSIFT_RMM_CODES];
extern const char *const orv_logsift_rmm_names_sorted[ORV_LOGSIFT_RMM_CODES];
/* The codes' places in the sorted table, by a hash of the code: a code is
 * in the first slot from its hash on that holds its place, before the
 * first empty slot. */
enum : orv_uint32_t {
    ORV_LOGSIFT_RMM_SLOT_BITS = 13,
    ORV_LOGSIFT_RMM_SLOTS = 1u << ORV_LOGSIFT_RMM_SLOT_BITS,
    ORV_LOGSIFT_RMM_SLOT_HASH = 0x9E3779B1u,
    ORV_LOGSIFT_RMM_NO_SLOT = 0xFFFF,
};
extern const orv_uint16_t orv_logsift_rmm_code_slots[ORV_LOGSIFT_RMM_SLOTS];
/* The name of a trace code and *known_p true, or nullptr and false. */
const char *orv_logsift_lib_rmm_trace_ev_string(orv_uint32_t code, orv_bool_t *known_p);

/* ---- value printers of the record types ---- */

/* A management event's name, "?" for an id without one. */
const char *orv_logsift_lib_rmm_trace_mgmt_event_id_string(orv_uint32_t event_id);
/* "0(none)" or "0x<flags>(<names>[,0x<other bits>])"; valid until the next call. */
const char *vsmstate_vsm_flags_string(orv_uint32_t flags);
/* "<phase>(<name>)", "?" for the name of an unknown phase; valid until the next call. */
const char *vsmstate_phase_string(orv_int32_t phase);
/* A database serial as one number: hi shifted left by 32, or lo. */
orv_uint64_t orv_rm_db_serial_uint64(const orv_rm_db_serial_t *serial);
