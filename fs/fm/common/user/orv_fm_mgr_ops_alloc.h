/*
 * The allocator of the realm-root request of the file manager's management
 * set, whose shape includes its layout kind and two identity kinds, which
 * a generated allocator cannot take.
 *
 * Invariant: the value made here is one record and one block laid out as
 * the generated T_dup lays it out, so the generated T_dup and T_free serve
 * it.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "fs/fm/common/orv_fm_mgr_ops_marshall_wire.h"

/* A record (allocated when *the_struct is null) with the layout kind, the
 * two identity kinds and aces_size zeroed entries in one block, every other
 * member zero. The scratch record comes from the main pool: 5 when it
 * cannot, else 7 for a null the_struct; 2030 above 128 entries (a record
 * allocated here is released again and *the_struct stays null); 5 out of
 * memory with nothing left allocated. A layout kind above 7 or an identity
 * kind above 8 stops the process. */
orv_status_t orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(orv_agg_type_t layout_type,
                                                              orv_identity_type_t identity1_type,
                                                              orv_identity_type_t identity2_type,
                                                              orv_rpc_arrdim_t aces_size,
                                                              orv_fm_dir_create_realm_root_rpc_args_v1_t **the_struct);
