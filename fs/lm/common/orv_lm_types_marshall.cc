/*
 * Names of the lock-manager operations in the entry order of
 * orv_lm_op_stats_t (query_fobj_id before query_lock_handle); its printer
 * pads each to 19 columns.
 */
#include "fs/lm/common/orv_lm_types_marshall.h"

const orv_convert_flags_32_t orv_lm_op_names[] = {
    {0, "request_client_id"},
    {1, "share_lock"},
    {2, "byte_lock"},
    {3, "unlock"},
    {4, "unlock_all"},
    {5, "lease_renew"},
    {6, "byte_lock_query"},
    {7, "byte_batch_trylock"},
    {8, "recovery_complete"},
    {9, "ds_status_report"},
    {10, "query_fobj_id"},
    {11, "query_lock_handle"},
    {12, "list_lock_rec"},
    {0, nullptr},
};
