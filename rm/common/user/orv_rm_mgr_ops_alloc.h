/*
 * Allocators of the realm-management records whose shape arguments the
 * generated ones cannot take: the volume-create request, shaped by its two
 * identity kinds beside its access list and default layout.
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
