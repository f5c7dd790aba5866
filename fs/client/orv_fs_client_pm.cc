/*
 * The space-report engines: report space (one policy-manager call for the
 * realm) and report space volume (the object group from the volume's file
 * manager unless known, then the policy-manager call for it).
 */
#include "fs/client/orv_fs_client_pm.h"
#include "fs/client/orv_fs_client_callback.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "pm/client/orv_pm_client.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

/* The calls' flags and default version range. */
constexpr orv_uint32_t PM_CALL_FLAGS = 2;

orv_status_t real_report_space(const char *realm_name, orv_sec_creds_t *creds, orv_pm_report_space_args_t *args,
                               void *d1, orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_res_t *res)
{
    return _orv_pm_report_space(ORV_FILE_LINE, PM_CALL_FLAGS, 0, 0, realm_name, creds, 0, nullptr, args, d1, nullptr,
                                closure, res);
}

orv_status_t real_report_space_volume(const char *realm_name, orv_sec_creds_t *creds,
                                      orv_pm_report_space_volume_args_t *args, void *d1,
                                      orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_volume_res_t *res)
{
    return _orv_pm_report_space_volume(ORV_FILE_LINE, PM_CALL_FLAGS, 0, 0, realm_name, creds, 0, nullptr, args, d1,
                                       nullptr, closure, res);
}

orv_status_t real_ogroup_info_get(const char *realm_name, orv_sec_creds_t *creds, orv_rpc_retry_token_t *cookie,
                                  orv_fm_ogroup_info_get_args_t *args, orv_completion_t completion,
                                  orv_fm_ogroup_info_get_res_t *res)
{
    return _orv_fm_ogroup_info_get(ORV_FILE_LINE, PM_CALL_FLAGS, realm_name, 0, 0, creds, 0, cookie, nullptr, args,
                                   completion, res);
}

constexpr orv_fs_client_pm_calls_t pm_real_calls = {real_report_space, real_report_space_volume, real_ogroup_info_get};
orv_fs_client_pm_calls_t calls = pm_real_calls;

bool pm_interrupted(orv_status_t rc)
{
    return rc == ORV_E_INTERRUPTED || rc == ORV_FM_CLIENT_E_INTERRUPTED || rc == ORV_PM_CLIENT_E_INTERRUPTED;
}

orv_sec_creds_t *pm_creds_of(orv_fs_client_packed_args_t *pa)
{
    return pa->ucreds != nullptr ? pa->ucreds->creds : nullptr;
}

const char *realm_name_of(orv_fs_client_cache_orvnode_t *node)
{
    return node != nullptr && node->realm != nullptr ? (const char *)node->realm->name : nullptr;
}

/* The end of a failed report: through the exception handler, converted. */
orv_status_t pm_fail(orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    orv_int32_t rollback = pa->state->rollback;
    orv_fs_client_exception(status, 0, &rollback);
    pa->state->rollback = rollback;
    pa->state->status = orv_fs_client_internal_convert_status(status);
    return pa->state->status;
}

orv_status_t pm_finish(orv_fs_client_packed_args_t *pa)
{
    pa->state->status = ORV_OK;
    return ORV_OK;
}

/* Re-enters an engine from a closure or a delayed callback and, once it is
 * done, writes the stop record and completes. */
void reenter(orv_status_t (*engine)(orv_status_t, orv_fs_client_packed_args_t *), orv_uint32_t stop_msg,
             orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
    orv_status_t rc = engine(status, pa);
    if (rc == ORV_E_IN_PROGRESS)
        return;
    ORV_FS_CLIENT_TRACE(16, orv_fs_client_trace_insert__type_data_32_impl(stop_msg, nullptr, 1, rc, 0, 0));
    orv_fs_client_pm_done_t done = op->done;
    void *a1 = op->arg1, *a2 = op->arg2;
    done(rc, a1, a2);
}

void space_delayed(orv_status_t status, void *pa, void *)
{
    reenter(orv_fs_client_pm_report_space_engine, ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE__STOP, status,
            static_cast<orv_fs_client_packed_args_t *>(pa));
}

void volume_delayed(orv_status_t status, void *pa, void *)
{
    reenter(orv_fs_client_pm_report_space_volume_engine, ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE_VOL__STOP,
            status, static_cast<orv_fs_client_packed_args_t *>(pa));
}

/* A retry after the backoff: 55 when the delayed callback will continue,
 * 0 when the synchronous wait is over and the engine continues. */
orv_status_t pm_delay(orv_fs_client_pm_op_t *op, orv_fs_client_delayed_proc_t proc, orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_internal_delayed_callback(&op->timeout, &op->backoff, op->done != nullptr ? proc : nullptr,
                                                   pa);
}

} // namespace

orv_fs_client_pm_op_t *orv_fs_client_pm_op(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_pm_op_t>(pa->state);
}

orv_fs_client_pm_calls_t orv_fs_client_pm_set_calls(const orv_fs_client_pm_calls_t *c)
{
    orv_fs_client_pm_calls_t old = calls;
    calls = c != nullptr ? *c : pm_real_calls;
    return old;
}

/* ---- report space ---------------------------------------------------------------- */

orv_status_t orv_fs_client_pm_report_space_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
    orv_fs_client_llapi_state_t *st = pa->state;
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_PM_REPORT_SPACE__START:
            memset(&op->space_res, 0, sizeof(op->space_res));
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__CALL;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE__CALL:
            ORV_FS_CLIENT_OPSTAT_INC(rpc__report_space);
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__WAITING;
            status = calls.report_space(op->realm_name, pm_creds_of(pa), &op->space_args, pa,
                                        op->done != nullptr ? orv_fs_client_pm_report_space_engine_closure : nullptr,
                                        &op->space_res);
            if (status == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE__WAITING: {
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__CHECK;
            orv_status_t out = status != ORV_OK ? status : op->space_res.status;
            if (out == ORV_OK) {
                st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__COPY;
                continue;
            }
            if (pm_interrupted(out))
                return pm_fail(pa, out);
            orv_status_t r = orv_fs_client_internal_should_i_retry(pa->common.orvnodes[0], 0, out, &pa->timestamp,
                                                                   (orv_int32_t)op->ncalls, &op->backoff, &pa->eintr);
            if (r == ORV_FS_CLIENT_PM_E_RETRY && op->no_retry == 0) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__pm_report_space);
                st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__RETRY;
                if (pm_delay(op, space_delayed, pa) == ORV_E_IN_PROGRESS)
                    return ORV_E_IN_PROGRESS;
                continue;
            }
            if (r == ORV_FS_CLIENT_PM_E_RETRY || r == ORV_FS_CLIENT_E_INTR)
                return pm_fail(pa, r == ORV_FS_CLIENT_PM_E_RETRY ? out : r);
            if (r == ORV_FS_CLIENT_PM_E_RETRY_EXCEEDED) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__pm_report_space__retry_exceeded);
                return pm_fail(pa, r);
            }
            ORV_FS_CLIENT_OPSTAT_INC(statfs__error_count__report_space);
            orv_log(ORV_LOG_ERR, 2, "fs client: orv_pm_report_space() failed: ~E\n", out);
            return pm_fail(pa, out);
        }
        case ORV_FS_CLIENT_PM_REPORT_SPACE__RETRY:
            op->ncalls++;
            status = ORV_OK;
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__START;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE__COPY: {
            const orv_pm_report_space_res_t &r = op->space_res;
            orv_fs_client_statfs_report_t &out = op->statfs.report;
            out.words[0] = r.osd_blade_count;
            out.words[1] = 0;
            memset(out.counters, 0, sizeof(out.counters));
            out.counters[0] = r.baygroup_total_bytes;
            out.counters[1] = r.baygroup_free_bytes;
            out.counters[2] = r.bucket_0_total_bytes;
            out.counters[3] = r.bucket_0_free_bytes;
            out.counters[4] = r.bucket_1_total_bytes;
            out.counters[5] = r.count_5;
            out.counters[6] = r.val_a;
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE__DONE;
            continue;
        }
        case ORV_FS_CLIENT_PM_REPORT_SPACE__DONE:
            return pm_finish(pa);
        default:
            orv_log(ORV_LOG_ERR, 2, "fs client: report space in an unknown state: ~d\n", (int)st->state);
            return pm_fail(pa, ORV_FS_CLIENT_E_FM_BAD_STATE);
        }
    }
}

void orv_fs_client_pm_report_space_engine_closure(void *res, void *pa, void *)
{
    (void)res; /* the operation's own result, read by the engine */
    reenter(orv_fs_client_pm_report_space_engine, ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE__STOP, ORV_OK,
            static_cast<orv_fs_client_packed_args_t *>(pa));
}

orv_status_t orv_fs_client_pm_report_space(orv_fs_client_packed_args_t *pa, orv_fs_client_pm_done_t done, void *arg1,
                                           void *arg2)
{
    orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
    op->done = done;
    op->arg1 = arg1;
    op->arg2 = arg2;
    op->ncalls = 1;
    pa->state->state = ORV_FS_CLIENT_PM_REPORT_SPACE__START;
    ORV_FS_CLIENT_TRACE(16, orv_fs_client_trace_insert__type_data_32_impl(
                                ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE__START, nullptr, 0, 0, 0, 0));
    orv_status_t rc = orv_fs_client_pm_report_space_engine(ORV_OK, pa);
    /* A report that ended without waiting hands its outcome back here,
     * not through done: the caller is still inside its own call. */
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    ORV_FS_CLIENT_TRACE(16, orv_fs_client_trace_insert__type_data_32_impl(
                                ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE__STOP, nullptr, 0, rc, 0, 0));
    return rc;
}

/* ---- report space volume --------------------------------------------------------- */

orv_status_t orv_fs_client_pm_report_space_volume_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
    orv_fs_client_llapi_state_t *st = pa->state;
    orv_fs_client_cache_orvnode_t *root = op->root;
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__START:
            memset(&op->ogroup_args, 0, sizeof(op->ogroup_args));
            op->ogroup_args.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id(root);
            op->ogroup_args.ogroup_id.dev_id = root->obj_id.dev_id;
            op->ogroup_args.ogroup_id.grp_id = root->obj_id.grp_id;
            memset(&op->cookie, 0, sizeof(op->cookie));
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_CALL;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_CALL:
            memset(&op->ogroup_res, 0, sizeof(op->ogroup_res));
            op->ogroup_res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            ORV_FS_CLIENT_TRACE(6, orv_fs_client_trace_insert__type_data_32_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_FM_OGROUP_INFO__START, &root->obj_id, 0, 0, 0, 0));
            ORV_FS_CLIENT_OPSTAT_INC(rpc__ogroup_info_get);
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_WAITING;
            status = calls.ogroup_info_get(
                realm_name_of(root), pm_creds_of(pa), &op->cookie, &op->ogroup_args,
                op->done != nullptr
                    ? orv_completion_res(orv_fs_client_pm_report_space_volume_engine__fm_closure, pa, nullptr)
                    : orv_completion_t{},
                &op->ogroup_res);
            if (status == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_WAITING: {
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_CHECK;
            ORV_FS_CLIENT_TRACE(6, orv_fs_client_trace_insert__type_data_32_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_FM_OGROUP_INFO__STOP, &root->obj_id, status,
                                       op->ogroup_res.status, 0, 0));
            orv_status_t out = status != ORV_OK ? status : op->ogroup_res.status;
            if (out == ORV_OK) {
                op->statfs.report.volume_id = op->ogroup_res.vol_id;
                op->ncalls = 1;
                st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CALL;
                continue;
            }
            if (pm_interrupted(out))
                return pm_fail(pa, out);
            orv_status_t r = orv_fs_client_internal_should_i_retry(root, 0, out, &pa->timestamp,
                                                                   (orv_int32_t)op->ncalls, &op->backoff, &pa->eintr);
            if (r == ORV_FS_CLIENT_PM_E_RETRY && op->no_retry == 0) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__pm_report_space_vol);
                st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_RETRY;
                if (pm_delay(op, volume_delayed, pa) == ORV_E_IN_PROGRESS)
                    return ORV_E_IN_PROGRESS;
                continue;
            }
            if (r == ORV_FS_CLIENT_PM_E_RETRY || r == ORV_FS_CLIENT_E_INTR)
                return pm_fail(pa, r == ORV_FS_CLIENT_PM_E_RETRY ? out : r);
            if (r == ORV_FS_CLIENT_PM_E_RETRY_EXCEEDED) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__pm_report_space_vol__retry_exceeded);
                return pm_fail(pa, r);
            }
            ORV_FS_CLIENT_OPSTAT_INC(statfs__error_count__report_space_volume);
            orv_log(ORV_LOG_ERR, 2, "fs client: orv_fm_ogroup_info_get() failed: ~E\n", out);
            return pm_fail(pa, out);
        }
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_RETRY:
            op->ncalls++;
            status = ORV_OK;
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_CALL;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CALL:
            ORV_FS_CLIENT_OPSTAT_INC(rpc__report_space_volume);
            memset(&op->volume_res, 0, sizeof(op->volume_res));
            memset(&op->volume_args, 0, sizeof(op->volume_args));
            op->volume_args.volume_id = op->statfs.report.volume_id;
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_WAITING;
            status = calls.report_space_volume(
                realm_name_of(root), pm_creds_of(pa), &op->volume_args, pa,
                op->done != nullptr ? orv_fs_client_pm_report_space_volume_engine__pm_closure : nullptr,
                &op->volume_res);
            if (status == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_WAITING: {
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CHECK;
            orv_status_t out = status != ORV_OK ? status : op->volume_res.status;
            if (out == ORV_OK) {
                st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__COPY;
                continue;
            }
            if (pm_interrupted(out))
                return pm_fail(pa, out);
            orv_status_t r = orv_fs_client_internal_should_i_retry(root, 0, out, &pa->timestamp,
                                                                   (orv_int32_t)op->ncalls, &op->backoff, &pa->eintr);
            if (r == ORV_FS_CLIENT_PM_E_RETRY) {
                /* The policy-manager step retries even in the background. */
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__pm_report_space_vol);
                st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_RETRY;
                if (pm_delay(op, volume_delayed, pa) == ORV_E_IN_PROGRESS)
                    return ORV_E_IN_PROGRESS;
                continue;
            }
            if (r == ORV_FS_CLIENT_E_INTR)
                return pm_fail(pa, r);
            if (r == ORV_FS_CLIENT_PM_E_RETRY_EXCEEDED) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__pm_report_space_vol__retry_exceeded);
                return pm_fail(pa, r);
            }
            ORV_FS_CLIENT_OPSTAT_INC(statfs__error_count__report_space_volume);
            orv_log(ORV_LOG_ERR, 2, "fs client: orv_pm_report_space_volume() failed: ~E\n", out);
            return pm_fail(pa, out);
        }
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_RETRY:
            op->ncalls++;
            status = ORV_OK;
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CALL;
            continue;
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__COPY: {
            const orv_pm_report_space_volume_res_t &r = op->volume_res;
            orv_fs_client_statfs_report_t &out = op->statfs.report;
            out.baygroup = r.baygroup;
            out.words[0] = r.osd_blade_count;
            out.words[1] = r.osd_spare_count;
            /* The nine figures a volume's space answers with, of the
             * thirteen counts the policy manager sends. */
            static constexpr orv_uint32_t kept[] = {
                ORV_PM_BAYGROUP_TOTAL_BYTES, ORV_PM_BAYGROUP_FREE_BYTES, ORV_PM_BUCKET_0_TOTAL_BYTES,
                ORV_PM_BUCKET_0_FREE_BYTES,  ORV_PM_BUCKET_1_TOTAL_BYTES, ORV_PM_LIVE_SNAPSHOT_BYTES,
                ORV_PM_OTHER_SNAPSHOT_BYTES, ORV_PM_HARD_QUOTA_BYTES,     ORV_PM_SOFT_QUOTA_BYTES};
            static_assert(sizeof(kept) / sizeof(kept[0]) == sizeof(out.counters) / sizeof(out.counters[0]));
            for (size_t i = 0; i < sizeof(kept) / sizeof(kept[0]); i++)
                out.counters[i] = r.counts[kept[i]];
            st->state = ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__DONE;
            continue;
        }
        case ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__DONE:
            return pm_finish(pa);
        default:
            orv_log(ORV_LOG_ERR, 2, "fs client: report space volume in an unknown state: ~d\n", (int)st->state);
            return pm_fail(pa, ORV_FS_CLIENT_E_FM_BAD_STATE);
        }
    }
}

void orv_fs_client_pm_report_space_volume_engine__fm_closure(orv_fm_ogroup_info_get_res_t *, void *pa, void *)
{
    reenter(orv_fs_client_pm_report_space_volume_engine, ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE_VOL__STOP,
            ORV_OK, static_cast<orv_fs_client_packed_args_t *>(pa));
}

void orv_fs_client_pm_report_space_volume_engine__pm_closure(void *, void *pa, void *)
{
    reenter(orv_fs_client_pm_report_space_volume_engine, ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE_VOL__STOP,
            ORV_OK, static_cast<orv_fs_client_packed_args_t *>(pa));
}

orv_status_t orv_fs_client_pm_report_space_volume(orv_fs_client_packed_args_t *pa, orv_fs_client_pm_done_t done,
                                                  void *arg1, void *arg2)
{
    orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
    op->done = done;
    op->arg1 = arg1;
    op->arg2 = arg2;
    op->ncalls = 1;
    op->root = pa->common.orvnodes[0];
    op->mountpoint = op->root != nullptr ? op->root->mountpoint : nullptr;
    ORV_FS_CLIENT_TRACE(16, orv_fs_client_trace_insert__type_data_32_impl(
                                ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE_VOL__START,
                                op->root != nullptr ? &op->root->obj_id : nullptr, op->statfs.report.volume_id, 0, 0,
                                0));
    orv_status_t rc;
    if (op->root == nullptr) {
        rc = pm_fail(pa, ORV_E_INVAL);
    } else {
        pa->state->state = op->statfs.report.volume_id != 0 ? ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CALL
                                                            : ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__START;
        rc = orv_fs_client_pm_report_space_volume_engine(ORV_OK, pa);
    }
    /* A report that ended without waiting hands its outcome back here,
     * not through done: the caller is still inside its own call. */
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    ORV_FS_CLIENT_TRACE(16, orv_fs_client_trace_insert__type_data_32_impl(
                                ORV_FS_CLIENT_TRACE_MSG_PM_CALLS__REPORT_SPACE_VOL__STOP, nullptr, 0, rc, 0, 0));
    return rc;
}
