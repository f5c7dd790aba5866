/*
 * Memory family of the volume types. A value is one fixed record plus at
 * most one block holding everything it points to; T_dup, T_dup_simple,
 * T_dup_noalloc and T_free are generated (common/orv_volume_marshall.wire),
 * the shaped allocations below are written here.
 *
 * T_alloc allocates *the_struct when it is null, then one block laid out
 * exactly as a decoded value of that shape (so T_free and T_get_size_core
 * agree with it): the record is zeroed except its union kinds and counts,
 * every data pointer points into the block, and each element there takes
 * its union kinds and nested counts from the template (the caller's array
 * of at least the given count; only kinds and counts are read from it) and
 * is otherwise zero. Results: 0; 7 for a null the_struct; 2030 (logged)
 * for a count above its maximum; 5 when memory runs out. On failure a
 * record allocated by the call is freed and *the_struct reset to null.
 * An unknown union kind in a shape or template is a programming error and
 * panics ("invalid type code for union ...").
 */
#pragma once

#include "common/orv_volume_marshall.h"

orv_status_t orv_volpath_info_t_alloc(orv_rpc_arrdim_t volume_path_size, orv_volpath_info_t **the_struct);
orv_status_t orv_volume_df_export_a_alloc(orv_rpc_arrdim_t _size, const orv_volume_df_export_t *_data,
                                          orv_volume_df_export_a **the_struct);
orv_status_t orv_volume_df_export_set_t_alloc(orv_rpc_arrdim_t vdes_exports_size,
                                              const orv_volume_df_export_t *vdes_exports_data,
                                              orv_volume_df_export_set_t **the_struct);
orv_status_t orv_volume_info_t_alloc(orv_agg_type_t volume_default_layout_type,
                                     orv_rpc_arrdim_t volume_df_export_set_vdes_exports_size,
                                     const orv_volume_df_export_t *volume_df_export_set_vdes_exports_data,
                                     orv_rpc_arrdim_t volume_realm_netconfig_nc_sets_size,
                                     const orv_realm_netconfig_one_t *volume_realm_netconfig_nc_sets_data,
                                     orv_volume_info_t **the_struct);
orv_status_t orv_volume_info_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_volume_info_t *_data,
                                         orv_volume_info_arr_a **the_struct);
