/* The storage access glue's retry policy and status mapping. */
#include "common/orv_test_defect.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

const orv_stor_obj_id_t *id_of(const orv_fs_client_cache_orvnode_t *node)
{
    return node != nullptr ? &node->obj_id : nullptr;
}

/* What the storage layer asks a new map for is retried this many times:
 * past them the same answer will not change, and the call fails to its
 * caller with the storage status (a map that never serves must not hang
 * the caller). */
constexpr orv_uint32_t NEW_MAP_ATTEMPTS = 16;

/* Retried for the first three attempts only. */
bool transient(orv_status_t status)
{
    switch (status) {
    case 12029: case 12010: case 2034: case 11028: case 9112: case 1816:
        return true;
    default:
        return false;
    }
}

/* 6509, or 6704 when an important signal has been pending while the
 * operation outlived the mount's signal timeout. */
orv_status_t retry_signal_check(orv_fs_client_cache_orvnode_t *node, orv_eintr_t *eintr, const orv_timespec_t *created)
{
    if (eintr == nullptr || eintr->proc == nullptr || (eintr->flags & ORV_EINTR_FLAG_NOINTR))
        return 6509;
    void *pages[4] = {};
    orv_status_t verdict = 6509;
    if (orv_fs_client_sys_eintr_pin(eintr, pages) && orv_fs_client_sys_eintr_impsig(eintr)) {
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        if (orv_fs_client_internal_elapsed_seconds(&now, created) > orv_fs_client_internal_sigtimeout(node)) {
            ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__sam_interrupted);
            if (orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_SAM)) {
                const char *comm = orv_fs_client_sys_eintr_comm(eintr);
                orv_fs_client_trace_insert__type_data_32_impl(
                    ORV_FS_CLIENT_TRACE_MSG_SAM_SHOULD_I_RENEW__INTERRUPTED, id_of(node),
                    (orv_uint32_t)orv_fs_client_sys_eintr_pending_signal(eintr), eintr->pid, eintr->flags, 0);
                orv_fs_client_trace_insert__type_data_string_impl(
                    ORV_FS_CLIENT_TRACE_MSG_SAM_SHOULD_I_RENEW__INTERRUPTED_PROCESS, id_of(node), comm,
                    (orv_uint32_t)__builtin_strlen(comm));
            }
            verdict = 6704;
        }
    }
    orv_fs_client_sys_eintr_unpin(eintr, pages);
    return verdict;
}

} // namespace

orv_status_t orv_fs_client_sam_should_i_retry(orv_fs_client_cache_orvnode_t *node, orv_status_t status,
                                              orv_uint32_t attempt, orv_eintr_t *eintr,
                                              const orv_timespec_t *op_created, orv_uint32_t machine)
{
    if (status == ORV_OK)
        return ORV_OK;
    if (orv_test_defect_on(ORV_TEST_DEFECT_RESET_NOT_RETRIED))
        return status;
    orv_status_t verdict;
    if (attempt <= 3 && transient(status)) {
        verdict = retry_signal_check(node, eintr, op_created);
    } else {
        orv_uint32_t action = 0;
        orv_status_t t = orv_sam_translate_error_to_action(status, &action);
        if (t == 6509 || (t == ORV_OK && action == 1))
            verdict = attempt < NEW_MAP_ATTEMPTS ? retry_signal_check(node, eintr, op_created) : status;
        else
            verdict = t;
    }
    if (orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_SAM))
        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_SAM_SHOULD_I_RENEW, id_of(node),
                                                      attempt, status, verdict, machine);
    return verdict;
}

orv_status_t orv_fs_client_sam_map_status(orv_status_t status)
{
    switch (status) {
    case 1816:
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__rvp_parity_inconsistent);
        return 6705;
    case 1550: case 1551: case 1579: case 1585:
        return 6705;
    case 14136:
        return 6728;
    default:
        return status;
    }
}
