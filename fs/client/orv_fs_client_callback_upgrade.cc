/*
 * Callback upgrade: renews a callback before it expires, or changes its
 * type (CW for a file opened for concurrent writing), through the file
 * manager's renew-callback call.
 */
#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

struct upgrade_part {
    orv_fs_client_callback_done_t done;
    void *arg1, *arg2;
    orv_status_t result;
    orv_fm_cb_id_t cb_id;
    orv_uint32_t type;
    orv_bool_t no_delay;
    orv_fm_renew_callback_args_t req;
    orv_fm_renew_callback_res_t res;
    orv_bool_t same_ex;
};

upgrade_part *part_of(orv_fs_client_packed_args_t *pa) { return orv_fs_client_llapi_part<upgrade_part>(pa->state); }

void trace_up(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

/* The renewal came back (status: the call's, else the result's): what it
 * means for the orvnode's callback. */
orv_status_t check_renewal(orv_fs_client_cache_orvnode_t *node, upgrade_part *u, orv_status_t status)
{
    if (status == ORV_FM_E_BAD_CB_ID || status == ORV_FS_CLIENT_E_BAD_CB_ID) {
        orv_fm_cb_id_t kept = 0;
        (void)orv_fs_client_callback_invalidate(node, 0, &kept);
        return ORV_FS_CLIENT_E_CB_BROKEN;
    }
    if (status != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 2, "fs_client_callback_upgrade: renewing the callback of ~I failed:~E\n",
                &node->obj_id, status);
        return status;
    }
    trace_up(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RENEW__STOP, node, u->req.callback_id, 0);
    const orv_fm_renew_callback_res_t &res = u->res;
    orv_spinlock_lock(&node->spinlock);
    if (node->callback.cb_id != u->req.callback_id) {
        const orv_fm_cb_id_t now = node->callback.cb_id;
        orv_spinlock_unlock(&node->spinlock);
        trace_up(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RENEW__CB_ID_CHANGED, node, u->req.callback_id, now);
        return ORV_OK;
    }
    node->callback.cb_exp_time = res.cb_exp_time;
    orv_spinlock_unlock(&node->spinlock);
    if (res.zero > 1 && (res.flags & 0x1))
        return ORV_OK; /* only the expiry changed */
    orv_mutex_lock(&node->attribs.lock);
    const bool fresh = orv_fs_client_callback_check_and_update_reply_serial(
        node, &res.reply_serial, ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD | ORV_FS_CLIENT_REPLY_SERIAL_CB);
    orv_mutex_unlock(&node->attribs.lock);
    if (!fresh)
        return ORV_OK; /* a stale reply: the type it names is old news */
    orv_spinlock_lock(&node->spinlock);
    u->same_ex = node->callback.cb_type == ORV_FM_CB_TYPE_EX && res.callback_type == ORV_FM_CB_TYPE_EX;
    node->callback.cb_type = res.callback_type;
    if (res.callback_type == ORV_FM_CB_TYPE_NONE) {
        node->callback.cb_id = 0;
        node->callback.cb_client_handle = 0;
        orv_spinlock_unlock(&node->spinlock);
        return ORV_FS_CLIENT_E_CB_NULL;
    }
    orv_spinlock_unlock(&node->spinlock);
    if (!u->same_ex) {
        if (res.callback_type == ORV_FM_CB_TYPE_EX)
            orv_fs_client_llapi_attrib_invalidate_attribs(node, 0x80000000u, 0, nullptr, nullptr);
        orv_fs_client_coherent_compute_work_and_notify_callback_break(node, res.callback_type, 0, 0);
    }
    return ORV_OK;
}

/* Runs the engine; 55 while it waits, else the final status (the frame
 * given back, the completion called). */
orv_status_t upgrade_run(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    upgrade_part *u = part_of(pa);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[0];
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_CALLBACK_UPGRADE__START:
            orv_spinlock_lock(&node->spinlock);
            u->req.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
            u->req.obj_id = node->obj_id;
            orv_spinlock_unlock(&node->spinlock);
            u->req.callback_id = u->cb_id;
            u->req.upgrade_callback_type = u->type;
            trace_up(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RENEW__START, node, u->cb_id, u->type);
            st->state = ORV_FS_CLIENT_CALLBACK_UPGRADE__RENEW_CB;
            continue;
        case ORV_FS_CLIENT_CALLBACK_UPGRADE__RENEW_CB:
            st->state = ORV_FS_CLIENT_CALLBACK_UPGRADE__RENEW_INFLIGHT;
            status = orv_fs_client_fm_renew_callback(
                node, pa->ucreds, &pa->eintr, u->no_delay, 0, &u->req, pa, nullptr,
                u->done != nullptr ? orv_fs_client_callback_upgrade__renew_callback_closure : nullptr, &u->res);
            if (status == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_CALLBACK_UPGRADE__RENEW_INFLIGHT:
            st->state = ORV_FS_CLIENT_CALLBACK_UPGRADE__CHECK_RENEW_CB;
            continue;
        case ORV_FS_CLIENT_CALLBACK_UPGRADE__CHECK_RENEW_CB:
            u->result = check_renewal(node, u, status != ORV_OK ? status : u->res.status);
            st->state = ORV_FS_CLIENT_CALLBACK_UPGRADE__DONE;
            continue;
        case ORV_FS_CLIENT_CALLBACK_UPGRADE__DONE: {
            const orv_status_t result = u->result;
            if (result != ORV_OK) {
                trace_up(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RENEW__STOP, node, u->req.callback_id, result);
                orv_int32_t rollback = 0;
                orv_fs_client_exception(result, 0, &rollback);
            }
            orv_fs_client_callback_done_t done = u->done;
            void *a1 = u->arg1, *a2 = u->arg2;
            orv_fs_client_packed_args_put(pa);
            if (done != nullptr)
                done(result, a1, a2);
            return result;
        }
        default:
            u->result = ORV_FS_CLIENT_E_FM_BAD_STATE;
            st->state = ORV_FS_CLIENT_CALLBACK_UPGRADE__DONE;
            continue;
        }
    }
}

} // namespace

void orv_fs_client_callback_upgrade_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    (void)upgrade_run(status, pa);
}

void orv_fs_client_callback_upgrade__renew_callback_closure(orv_fm_renew_callback_res_t *res, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    upgrade_part *u = part_of(pa);
    if (res != &u->res)
        u->res = *res;
    (void)upgrade_run(u->res.status, pa);
}

orv_status_t orv_fs_client_callback_upgrade(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                            const orv_eintr_t *eintr, orv_fm_cb_id_t cb_id, orv_uint32_t type,
                                            orv_uint32_t flags, orv_fs_client_callback_done_t done, void *arg1,
                                            void *arg2)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__upgrade);
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__UPGRADE, 0);
    if (pa == nullptr)
        return ORV_E_NOMEM;
    pa->common.orvnodes[0] = node;
    pa->ucreds = ucreds;
    if (eintr != nullptr)
        pa->eintr = *eintr;
    upgrade_part *u = part_of(pa);
    memset(u, 0, sizeof(*u));
    u->done = done;
    u->arg1 = arg1;
    u->arg2 = arg2;
    u->cb_id = cb_id;
    u->type = type;
    u->no_delay = (flags & ORV_FS_CLIENT_CALLBACK_UPGRADE_NO_DELAY) != 0;
    pa->state->state = ORV_FS_CLIENT_CALLBACK_UPGRADE__START;
    const orv_status_t rc = upgrade_run(ORV_OK, pa);
    return done != nullptr ? ORV_E_IN_PROGRESS : rc;
}
