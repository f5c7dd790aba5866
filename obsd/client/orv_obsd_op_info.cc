/* The command table (see orv_obsd_op_info.h). */
#include "obsd/client/orv_obsd_op_info.h"

orv_obsd_op_info_t orv_obsd_op_info[ORV_OBSD_OP_INFO_COUNT];

orv_obsd_op_info_t *orv_obsd_op_info_get(orv_uint32_t action_code)
{
    return action_code < ORV_OBSD_OP_INFO_COUNT ? &orv_obsd_op_info[action_code] : nullptr;
}
