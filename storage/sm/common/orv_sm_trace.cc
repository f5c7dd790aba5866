/* Data sizes and element counts of storage-manager trace record kinds. */
#include "storage/sm/common/orv_sm_trace.h"

orv_uint32_t orv_sm_trace_elem_count(orv_uint32_t kind)
{
    if (kind >= ORV_SMM_TRACE_E_OBJ_ID_ELEM_1 && kind <= ORV_SMM_TRACE_E_OBJ_ID_ELEM_8)
        return kind - ORV_SMM_TRACE_E_OBJ_ID_ELEM_1 + 1;
    if (kind >= ORV_SMM_TRACE_E_ELEM_1 && kind <= ORV_SMM_TRACE_E_ELEM_8)
        return kind - ORV_SMM_TRACE_E_ELEM_1 + 1;
    return 0;
}

orv_uint32_t orv_sm_trace_enum_data_size(orv_uint32_t kind)
{
    // Indexed directly by kind, so its 20 entries must stay in enum order.
    static const orv_uint16_t fixed[] = {0, 64, 56, 48, 40, 80, 8, 64, 48, 8, 24, 2, 64, 112, 168, 96, 0, 160, 0, 12};
    if (kind < sizeof(fixed) / sizeof(fixed[0]))
        return fixed[kind];
    // Only kinds 20 and up get here; kind 22 counts three elements and gives 24 + 8 * 3 = 48
    // bytes.
    if (kind <= ORV_SMM_TRACE_E_OBJ_ID_ELEM_8)
        return 24 + 8 * orv_sm_trace_elem_count(kind);
    // Kind 30 gives 8 * 3 = 24 bytes.
    if (kind <= ORV_SMM_TRACE_E_ELEM_8)
        return 8 * orv_sm_trace_elem_count(kind);
    return 0;
}
