/*
 * Whether two object ids name the same object, and whether one names
 * none (all three fields 0). Field by field: the
 * record's padding after the group id holds whatever its memory held
 * before (a decoded reply's buffer, a reused request), so a comparison of
 * its bytes can tell one object from itself.
 */
#pragma once

#include "common/orv_types_wire.h"

inline bool orv_stor_obj_id_same(const orv_stor_obj_id_t &a, const orv_stor_obj_id_t &b)
{
    return a.dev_id == b.dev_id && a.obj_id == b.obj_id && a.grp_id == b.grp_id;
}

inline bool orv_stor_obj_id_is_zero(const orv_stor_obj_id_t &id)
{
    return id.dev_id == 0 && id.obj_id == 0 && id.grp_id == 0;
}
