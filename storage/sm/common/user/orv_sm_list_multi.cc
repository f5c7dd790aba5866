/*
 * The bounds of a list_multi reply's groups: every number that places a
 * group's entries is the server's, so each is checked against what the
 * reply itself holds, in 64 bits so that no product wraps.
 */
#include "storage/sm/common/user/orv_sm_list_multi.h"

orv_status_t orv_sm_list_multi_group_entries(const orv_sm_list_multi_rpc_res_v1_t *reply, orv_uint32_t g,
                                             orv_uint32_t max_entries, orv_uint32_t groups_asked,
                                             const orv_stor_obj_id_t **first, orv_uint32_t *count)
{
    if (g >= groups_asked || g >= reply->num_objs.size)
        return ORV_E_CODEC_SHORT_DATA;
    orv_uint64_t start = (orv_uint64_t)g * max_entries;
    orv_uint32_t n = reply->num_objs.data[g];
    if (start + n > reply->obj_ids.size)
        return ORV_E_CODEC_SHORT_DATA;
    *first = reply->obj_ids.data + start;
    *count = n;
    return ORV_OK;
}
