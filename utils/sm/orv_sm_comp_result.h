/* How the reconstruction tools read a call's outcome. */
#pragma once

#include <string.h>

#include "common/orv_error.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

/* The outcome of a request about one object's components (repair, move):
 * the call's status, else the reply's, else the status of the reply's only
 * per-object entry when it has exactly one. */
inline orv_status_t orv_sm_comp_result(orv_status_t call, orv_status_t reply, const orv_sm_reconstruct_obj_status_a *objs)
{
    if (call != ORV_OK)
        return call;
    if (reply != ORV_OK)
        return reply;
    return objs->size == 1 ? (orv_status_t)objs->data[0].status : ORV_OK;
}

/* The call's status carries the storage manager's answer as well: a status
 * of the storage manager's own (its texts begin "SM: ") came in a reply,
 * any other from the way there. */
inline bool orv_sm_status_from_reply(orv_status_t st)
{
    return st == ORV_OK || strncmp(orv_error_string(st), "SM: ", 4) == 0;
}
