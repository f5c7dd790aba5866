/*
 * A list_multi reply's entries, group by group. The storage manager puts
 * the entries of the g-th group asked at g x max_entries of obj_ids and
 * their count in num_objs[g]; all three come from the peer, so a consumer
 * reads a group only through this check.
 */
#pragma once

#include "storage/sm/common/orv_sm_ops_wire.h"

/* Group g of a reply to a request for groups_asked groups of at most
 * max_entries entries each: its first entry (within reply->obj_ids) and
 * its count. 0, or 2306 unless g is below both the num_objs count and
 * groups_asked and g x max_entries + num_objs[g] stays within the obj_ids
 * count (the outputs are then left as they were). */
orv_status_t orv_sm_list_multi_group_entries(const orv_sm_list_multi_rpc_res_v1_t *reply, orv_uint32_t g,
                                             orv_uint32_t max_entries, orv_uint32_t groups_asked,
                                             const orv_stor_obj_id_t **first, orv_uint32_t *count);
