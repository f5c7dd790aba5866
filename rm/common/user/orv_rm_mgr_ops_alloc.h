/*
 * Allocators of the realm-management records whose shape arguments the
 * generated ones cannot take: the volume-create request, shaped by its two
 * identity kinds beside its access list and default layout, and the quota
 * replies and request, shaped by the identity kinds of their keys.
 *
 * Invariant: every value made here is one record and one block laid out
 * as the generated T_dup lays it out, so the generated T_dup and T_free
 * serve it.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"

/* A record (allocated when *the_struct is null) with the owner and group
 * identity kinds, acl_size zeroed access entries in one block and the
 * default layout's kind, every other member zero. 7 for a null
 * the_struct, 2030 above 128 entries (*the_struct as given), 5 out of
 * memory with nothing left allocated. An identity kind above 8 or a
 * layout kind above 7 stops the process. */
orv_status_t orv_rm_volume_create_rpc_args_v1_t_alloc(orv_identity_type_t owner_type, orv_identity_type_t group_type,
                                                      orv_rpc_arrdim_t acl_size,
                                                      orv_agg_type_t volume_default_layout_type,
                                                      orv_rm_volume_create_rpc_args_v1_t **the_struct);

/* The quota records, each element of a template array taking its key's
 * identity kind and e-mail byte count (their bytes follow the elements in
 * the block), every other member zero. 7 for a null the_struct (or a null
 * template with elements), 2030 above 58 elements or 1024 e-mail bytes, 5
 * out of memory with nothing left allocated. An identity kind above 8, of
 * an argument or of a template element, stops the process. */
orv_status_t orv_rm_userquota_get_rpc_res_v1_t_alloc(orv_identity_type_t info_key_ident_type,
                                                     orv_rpc_arrdim_t info_email_info_size,
                                                     orv_rm_userquota_get_rpc_res_v1_t **the_struct);
orv_status_t orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_alloc(
    orv_rpc_arrdim_t infos_size, const orv_userquota_info_t *infos_data, orv_identity_type_t cursor_ident_type,
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t **the_struct);
orv_status_t orv_rm_userquota_set_rpc_args_v1_t_alloc(orv_rpc_arrdim_t sets_size,
                                                      const orv_userquota_set_one_t *sets_data,
                                                      orv_rm_userquota_set_rpc_args_v1_t **the_struct);
