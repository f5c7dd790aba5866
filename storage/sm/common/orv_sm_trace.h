/*
 * Storage-manager trace record kinds. Records carry no length of their
 * own: a reader takes the data size from the kind, and for the element
 * kinds the number of 64-bit elements (the object-id kinds put one 24-byte
 * object id before theirs).
 */
#pragma once

#include "common/orv_types.h"

typedef orv_uint32_t orv_smm_trace_enum_t;
enum orv_smm_trace_enum_e : orv_smm_trace_enum_t {
    ORV_SMM_TRACE_E_NONE = 0,
    ORV_SMM_TRACE_E_ENGINE_STATE = 19,
    ORV_SMM_TRACE_E_OBJ_ID_ELEM_1 = 20,
    ORV_SMM_TRACE_E_OBJ_ID_ELEM_8 = 27,
    ORV_SMM_TRACE_E_ELEM_1 = 28,
    ORV_SMM_TRACE_E_ELEM_8 = 35,
};

/* 0 above 35. */
orv_uint32_t orv_sm_trace_enum_data_size(orv_uint32_t kind);
/* 1 to 8 for the element kinds 20 to 35, else 0. */
orv_uint32_t orv_sm_trace_elem_count(orv_uint32_t kind);
