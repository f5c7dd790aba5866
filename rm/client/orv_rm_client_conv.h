/* The realm-manager calls' conversion hooks (the profiles' four hooks per
 * operation version). */
#pragma once

#include "common/orv_types.h"

/* Declares the conversion hooks with untyped parameters so that functions for different records
   fit the same procedure types in the call profiles. In each two-pointer hook the first parameter
   is the source and the second the destination: the caller's arguments and the wire arguments, or
   the wire reply and the caller's result. The compiler cannot check the record types behind these
   pointers, so a hook must be registered with the operation and version it was written for. */
orv_status_t orv_rm_realm_get_root_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_realm_get_root_args_to_rpc_v2(void *a, void *r);
orv_status_t orv_rm_realm_get_root_rpc_v1_to_res(void *a, void *r);
orv_status_t orv_rm_realm_get_root_rpc_v2_to_res(void *a, void *r);
void orv_rm_realm_get_root_res_rpc_v1_free(void *r);
void orv_rm_realm_get_root_res_rpc_v2_free(void *r);
orv_status_t orv_rm_snapshot_get_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_snapshot_get_args_to_rpc_v2(void *a, void *r);
orv_status_t orv_rm_snapshot_get_rpc_v1_to_res(void *a, void *r);
orv_status_t orv_rm_snapshot_get_rpc_v2_to_res(void *a, void *r);
void orv_rm_snapshot_get_res_rpc_v1_free(void *r);
void orv_rm_snapshot_get_res_rpc_v2_free(void *r);
/* Ignores both pointers, as version 1 of the list sends no arguments. */
orv_status_t orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v2(void *a, void *r);
orv_status_t orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v3(void *a, void *r);
/* Argument free hooks exist for versions 2 and 3 of this call because those wire arguments hold a
   volume id array. */
void orv_rm_snapshot_list_per_chunk_fast_args_rpc_v2_free(void *r);
void orv_rm_snapshot_list_per_chunk_fast_args_rpc_v3_free(void *r);
orv_status_t orv_rm_snapshot_list_per_chunk_fast_rpc_v1_to_res(void *a, void *r);
orv_status_t orv_rm_snapshot_list_per_chunk_fast_rpc_v2_to_res(void *a, void *r);
orv_status_t orv_rm_snapshot_list_per_chunk_fast_rpc_v3_to_res(void *a, void *r);
/* The variants the profiles use for versions 1 and 2: unlike the plain ones above, they also fill
   the chunk fields. */
orv_status_t orv_rm_client_snapshot_list_per_chunk_fast_rpc_v1_to_res(void *a, void *r);
orv_status_t orv_rm_client_snapshot_list_per_chunk_fast_rpc_v2_to_res(void *a, void *r);
void orv_rm_snapshot_list_per_chunk_fast_res_rpc_v1_free(void *r);
void orv_rm_snapshot_list_per_chunk_fast_res_rpc_v2_free(void *r);
void orv_rm_snapshot_list_per_chunk_fast_res_rpc_v3_free(void *r);
orv_status_t orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v2(void *a, void *r);
orv_status_t orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v3(void *a, void *r);
orv_status_t orv_rm_vsmdb_get_mgr_addrs_rpc_v1_to_res(void *a, void *r);
orv_status_t orv_rm_vsmdb_get_mgr_addrs_rpc_v2_to_res(void *a, void *r);
orv_status_t orv_rm_vsmdb_get_mgr_addrs_rpc_v3_to_res(void *a, void *r);
void orv_rm_vsmdb_get_mgr_addrs_res_rpc_v1_free(void *r);
void orv_rm_vsmdb_get_mgr_addrs_res_rpc_v2_free(void *r);
void orv_rm_vsmdb_get_mgr_addrs_res_rpc_v3_free(void *r);
/* These three hooks serve both get_active_mgrs_per_chunk_fast and get_mgrs_per_chunk_fast. */
orv_status_t orv_rm_mgrs_per_chunk_fast_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_mgrs_per_chunk_fast_rpc_v1_to_res(void *a, void *r);
void orv_rm_mgrs_per_chunk_fast_res_rpc_v1_free(void *r);
/* No free hooks from here on, since these records hold no lists. */
orv_status_t orv_rm_brick_get_desired_ure_mode_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_brick_get_desired_ure_mode_rpc_v1_to_res(void *a, void *r);
orv_status_t orv_rm_realm_clientmode_get_args_to_rpc_v1(void *a, void *r);
orv_status_t orv_rm_realm_clientmode_get_rpc_v1_to_res(void *a, void *r);
