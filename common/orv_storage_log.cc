/* Log lines of object ids and object-group addresses. */
#include "common/orv_storage_parse.h"

// Hands orv_log one prefixed, newline-ended line per id.
void orv_stor_obj_id_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_stor_obj_id_t *obj_id)
{
    orv_log(priority, flags, "%s ~I\n", prefix, obj_id);
}

void orv_stor_obj_id_grp_only_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                    const orv_stor_obj_id_grp_only_t *grp_id)
{
    // Both fields are read here, so grp_id must be non-null; the casts match the lx and x
    // conversions.
    orv_log(priority, flags, "%s I-xD~016lx-xG~08x\n", prefix, (unsigned long)grp_id->dev_id,
            (unsigned)grp_id->grp_id);
}
