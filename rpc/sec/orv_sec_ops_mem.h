/*
 * The security operation set's records with their codecs and memory
 * families (generated from rpc/sec/orv_sec_ops.wire), and the allocators
 * of the argument records with a group list, which take the identity
 * kind, the group-list kind and the counts of its two arms.
 *
 * Invariant: every value these allocators make is one record and one
 * block laid out as the generated T_dup lays it out, so the generated
 * T_dup and T_free serve it.
 */
#pragma once

#include "rpc/sec/orv_sec_ops_marshal.h"
#include "rpc/sec/orv_sec_ops_wire.h"

/* A record (allocated when *the_struct is null) with the identity kind, the
 * group-list kind and the selected arm's count (type 1: gids, type 2:
 * group SIDs; the other count is ignored), its group entries zeroed in one
 * block. 7 for a null the_struct, 2030 above 33 groups, 5 out of memory
 * with nothing left allocated. An identity kind above 8 or an unknown
 * group-list kind panics. */
orv_status_t orv_sec_unix_send_uid_rpc_args_v1_t_alloc(orv_identity_type_t user_type, orv_user_groups_type_t groups_type,
                                                       orv_rpc_arrdim_t groups_u_gids_size,
                                                       orv_rpc_arrdim_t groups_u_group_sids_size,
                                                       orv_sec_unix_send_uid_rpc_args_v1_t **the_struct);
orv_status_t orv_sec_unix_send_uid_rpc_args_v2_t_alloc(orv_identity_type_t user_type, orv_user_groups_type_t groups_type,
                                                       orv_rpc_arrdim_t groups_u_gids_size,
                                                       orv_rpc_arrdim_t groups_u_group_sids_size,
                                                       orv_sec_unix_send_uid_rpc_args_v2_t **the_struct);
orv_status_t orv_sec_nokrb5_send_caller_rpc_args_v1_t_alloc(orv_identity_type_t caller_type,
                                                            orv_user_groups_type_t groups_type,
                                                            orv_rpc_arrdim_t groups_u_gids_size,
                                                            orv_rpc_arrdim_t groups_u_group_sids_size,
                                                            orv_sec_nokrb5_send_caller_rpc_args_v1_t **the_struct);
orv_status_t orv_sec_nokrb5_send_caller_rpc_args_v2_t_alloc(orv_identity_type_t caller_type,
                                                            orv_user_groups_type_t groups_type,
                                                            orv_rpc_arrdim_t groups_u_gids_size,
                                                            orv_rpc_arrdim_t groups_u_group_sids_size,
                                                            orv_sec_nokrb5_send_caller_rpc_args_v2_t **the_struct);
