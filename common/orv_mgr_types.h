/*
 * The managers' wire records (common/orv_mgr_types_wire.h) and the
 * allocators of those that hold network addresses, which take the address
 * counts (and, for current-form addresses, template addresses whose
 * discriminants the new ones take) and lay everything out in one block:
 * a record's address arrays in field order; for an array the element
 * records first, then each element's addresses in element order. The
 * generated T_dup and T_free serve the values they make.
 *
 * Common rules: 7 for a NULL the_struct (or a missing template), 5 when
 * memory runs out (a record allocated by the call is freed again), 2030
 * above a maximum; a template discriminant other than 0, 1 or 2 panics.
 * Everything but the counts, the discriminants and the pointers is zero.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_mgr_types_wire.h"

orv_status_t orv_mgr_id_and_addr_v2_t_alloc(orv_rpc_arrdim_t addrs_size, const orv_net_addr_t *addrs_data,
                                            orv_mgr_id_and_addr_v2_t **the_struct);
inline orv_status_t orv_mgr_id_and_addr_t_alloc(orv_rpc_arrdim_t addrs_size, const orv_net_addr_t *addrs_data,
                                                orv_mgr_id_and_addr_t **the_struct)
{
    return orv_mgr_id_and_addr_v2_t_alloc(addrs_size, addrs_data, the_struct);
}
orv_status_t orv_mgr_id_and_addr_v1_t_alloc(orv_rpc_arrdim_t addrs_size, orv_mgr_id_and_addr_v1_t **the_struct);

/* The template is built in a working record taken from memory first, so
 * running out of memory there gives 5 even for a NULL the_struct. */
orv_status_t orv_mgr_state_t_alloc(orv_rpc_arrdim_t net_addrs_size, const orv_net_addr_t *net_addrs_data,
                                   orv_rpc_arrdim_t backup_addrs_size, const orv_net_addr_t *backup_addrs_data,
                                   orv_mgr_state_t **the_struct);

/* _size elements shaped like the template elements _data (their address
 * counts and discriminants); the other fields of the elements are zero. */
orv_status_t orv_mgr_state_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_state_t *_data,
                                       orv_mgr_state_arr_a **the_struct);
orv_status_t orv_mgr_id_and_addr_arr_v2_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_id_and_addr_v2_t *_data,
                                                orv_mgr_id_and_addr_arr_v2_a **the_struct);
inline orv_status_t orv_mgr_id_and_addr_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_id_and_addr_t *_data,
                                                    orv_mgr_id_and_addr_arr_a **the_struct)
{
    return orv_mgr_id_and_addr_arr_v2_a_alloc(_size, _data, the_struct);
}
orv_status_t orv_mgr_id_and_addr_arr_v1_a_alloc(orv_rpc_arrdim_t _size, const orv_mgr_id_and_addr_v1_t *_data,
                                                orv_mgr_id_and_addr_arr_v1_a **the_struct);

/* Manager log states: 0 "invalid", 1 "backup disabled", 2 "backup enabled";
 * any other value "unknown". */
enum : orv_mgr_log_state_t {
    ORV_MGR_LOG_STATE_INVALID = 0,
    ORV_MGR_LOG_STATE_BACKUP_DISABLED = 1,
    ORV_MGR_LOG_STATE_BACKUP_ENABLED = 2,
};
const char *orv_mgr_log_state_to_string(orv_mgr_log_state_t state);
