/* The outcome of a request about one object's components (repair, move):
 * the call's status, else the reply's, else the status of the reply's only
 * per-object entry when it has exactly one. */
#pragma once

#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

inline orv_status_t orv_sm_comp_result(orv_status_t call, orv_status_t reply, const orv_sm_reconstruct_obj_status_a *objs)
{
    if (call != ORV_OK)
        return call;
    if (reply != ORV_OK)
        return reply;
    return objs->size == 1 ? (orv_status_t)objs->data[0].status : ORV_OK;
}
