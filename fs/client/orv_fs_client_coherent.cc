/*
 * The coherence layer's other entries: what lookup and create replies
 * bring (insert), the end of a deleted object's coherent state, the
 * open-time callback switch, the stand-ins of later layers, and the layer.
 */
#include <cstring>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

/* ---- stand-ins ----------------------------------------------------------- */

static orv_status_t default_upgrade_callback(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                             const orv_eintr_t *eintr, orv_fm_cb_id_t cb_id, orv_fm_cb_type_t type,
                                             orv_uint32_t flags, orv_fs_client_coherent_done_t done, void *arg1,
                                             void *arg2)
{
    return orv_fs_client_callback_upgrade(node, ucreds, eintr, cb_id, type, flags, done, arg1, arg2);
}
/* The permission cache, while its layer runs. */
static void default_perm_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds, orv_uint32_t perms,
                                const orv_fm_reply_serial_t *serial)
{
    // While the permission layer is down the bits are dropped. A failed insert is ignored as well,
    // as it only leaves the cache without this entry.
    if (orv_fs_client_perm_check_initted())
        (void)orv_fs_client_perm_insert_reply(node, ucreds, &perms, serial);
}
static void default_perm_drop(orv_fs_client_cache_orvnode_t *node)
{
    if (orv_fs_client_perm_check_initted())
        orv_fs_client_perm_dealloc(node);
}
static void default_node_nothing(orv_fs_client_cache_orvnode_t *) {}
static void default_delete_notify_begin(orv_fs_client_cache_orvnode_t *, orv_bool_t) {}
static void default_attribs_invalidate(orv_fs_client_cache_orvnode_t *node)
{
    orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
}
// The page count is read under the node's spin lock, but the answer may be outdated as soon as the
// lock is dropped.
static orv_bool_t default_holds_dirty_data(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const bool dirty = node->sys_specific.dirty_pages > 0;
    orv_spinlock_unlock(&node->spinlock);
    return dirty;
}
// Reports success without doing anything, so an upgrade asked to sync first goes straight on to
// its break work.
static orv_status_t default_write_back(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }

// The initialisers are positional and must follow the field order of the struct. Several entries
// have the same signature, so a swapped pair would still compile and run the wrong operation.
static const orv_fs_client_coherent_ops_t coherent_default_ops = {
    default_upgrade_callback, default_perm_insert,         default_perm_drop,    default_attribs_invalidate,
    default_node_nothing,     default_node_nothing,        default_node_nothing, default_holds_dirty_data,
    default_write_back,       default_delete_notify_begin, default_node_nothing,
};
orv_fs_client_coherent_ops_t orv_fs_client_coherent_ops = coherent_default_ops;

// Replaces the whole table: a null ops brings back the defaults, and a null field gets its default
// one by one. No entry is therefore left null, and callers invoke them without a check. An
// operation set by an earlier call does not survive a later one that leaves it out.
void orv_fs_client_coherent_set_ops(const orv_fs_client_coherent_ops_t *ops)
{
#define ORV_COHERENT_OP(f) \
    orv_fs_client_coherent_ops.f = ops != nullptr && ops->f != nullptr ? ops->f : coherent_default_ops.f
    ORV_COHERENT_OP(upgrade_callback);
    ORV_COHERENT_OP(perm_insert);
    ORV_COHERENT_OP(perm_drop);
    ORV_COHERENT_OP(attribs_invalidate);
    ORV_COHERENT_OP(names_remove);
    ORV_COHERENT_OP(negative_names_purge);
    ORV_COHERENT_OP(make_mmap_visible);
    ORV_COHERENT_OP(holds_dirty_data);
    ORV_COHERENT_OP(write_back);
    ORV_COHERENT_OP(delete_notify_begin);
    ORV_COHERENT_OP(delete_notify_end);
#undef ORV_COHERENT_OP
}

/* ---- insert ---------------------------------------------------------------- */

/* The write a failed insert opened is closed at once, or the manager would
 * hold it until it expires. */
static void end_unused_write(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                             const orv_fm_obj_start_write_res_t *sw)
{
    // Zeroed, so the end write reports no attributes and no length: nothing was written through
    // this write.
    orv_fm_obj_end_write_args_t req{};
    orv_fm_obj_end_write_res_t res{};
    req.target_mgr = sw->mgr_id;
    req.end_write_type = 1;
    req.elem.obj_id = node->obj_id;
    // The map hint can be replaced by others meanwhile, so it is copied under the node's spin
    // lock.
    orv_spinlock_lock(&node->spinlock);
    memcpy(&req.elem.map_hint, node->map_hint, sizeof(req.elem.map_hint));
    orv_spinlock_unlock(&node->spinlock);
    req.elem.write_id = sw->write_id;
    req.elem.cap_handle = sw->map_cap.handle;
    // No completion procedure is passed: the request and reply live on this stack, so the call has
    // to be over when it returns. The first status is that of the call, the one in res the
    // manager's answer.
    orv_status_t rc = orv_fs_client_fm_end_write(node, ucreds, nullptr, 0, &req, &res, nullptr, nullptr, nullptr);
    if (rc == ORV_OK)
        rc = res.status;
    // A stale answer means the manager no longer knows the write, which is what was wanted. Other
    // failures are logged and not passed on, as the caller already has an error to return.
    if (rc != ORV_OK && rc != ORV_FM_E_END_WRITE_STALE)
        orv_log(ORV_LOG_WARNING, 0,
                "fs_client_cap_return_write: objid=~I, cap_range=(~lu,~lu),  orvnode->fs_flags=0x~x, sl=~lu, "
                "cl=~lu, cu=~lu, endw->flags=0x~x, endw->newattr->flags=0x~x\n",
                &node->obj_id, (unsigned long)sw->offset, (unsigned long)sw->length, node->fs_flags,
                (unsigned long)node->attribs.storage_length, (unsigned long)node->attribs.cached_length,
                (unsigned long)0, req.elem.flags, (unsigned)0);
}

orv_status_t orv_fs_client_coherent_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                           orv_fm_obj_get_r_capability_res_t *rcap,
                                           orv_fm_obj_start_write_res_t *sw, const orv_fm_reply_serial_t *serial,
                                           orv_fs_client_callback_handle_bucket_t *bucket, orv_int32_t *out_type)
{
    *out_type = -1;
    // Without a read capability there is no callback to register, so the handle kept ready in
    // bucket is dropped. *out_type stays -1 on this return and the next.
    if (rcap->status != ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(metadata_op_piggyback__get_r_cap__failed);
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_COHERENT,
                            orv_fs_client_trace_insert__type_data_64_impl(
                                ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__PIGGYBACK_FAILED, &node->obj_id,
                                (orv_uint64_t)rcap->status, 0));
        if (bucket != nullptr)
            orv_fs_client_callback_handler_drop_handle_from_parent(bucket, ORV_FALSE);
        return rcap->status;
    }
    // The manager granted no callback. That is not an error, but nothing is entered in the caches
    // either.
    if (rcap->callback_type == ORV_FM_CB_TYPE_NONE) {
        if (bucket != nullptr)
            orv_fs_client_callback_handler_drop_handle_from_parent(bucket, ORV_FALSE);
        return ORV_OK;
    }
    // Registration comes first, because the permission bits and capabilities below are entered
    // only under a callback that was registered.
    orv_status_t rc = orv_fs_client_callback_register(node, serial, rcap->callback_id, rcap->callback_type,
                                                      rcap->cb_client_handle, &rcap->cb_expiration_time, bucket,
                                                      out_type);
    bool sw_ok = false;
    if (rc == ORV_OK) {
        /* A break between the registration and here took in a newer
         * serial: the bits are of before its change and are not entered. */
        orv_fs_client_coherent_ops.perm_insert(node, ucreds, rcap->perm_word1 | rcap->perm_word2, serial);
        if (sw != nullptr) {
            if (sw->status != ORV_OK) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_piggyback__start_write__failed);
                ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_COHERENT,
                                    orv_fs_client_trace_insert__type_data_64_impl(
                                        ORV_FS_CLIENT_TRACE_MSG_FM_START_WRITE__PIGGYBACK_FAILED, &node->obj_id,
                                        (orv_uint64_t)sw->status, 0));
                rc = sw->status;
            } else {
                // From here on the manager has an open write that must either end up in a
                // capability or be ended below.
                sw_ok = true;
                rc = _orv_fs_client_cap_insert(node, ucreds, &sw->map_cap, sw->write_exp_time.ts_sec, sw->write_id);
                // The read capability is still worth keeping when the write one could not be
                // entered. Its result is ignored so that rc keeps the write's error, which the
                // caller gets and which makes the write be ended below.
                if (rc != ORV_OK)
                    (void)_orv_fs_client_cap_insert(node, ucreds, &rcap->map_cap, rcap->cb_expiration_time.ts_sec,
                                                    0);
            }
        }
        if (rc == ORV_OK) {
            // Write id 0 goes with the read capability; the write one was entered with the id from
            // its start write.
            rc = _orv_fs_client_cap_insert(node, ucreds, &rcap->map_cap, rcap->cb_expiration_time.ts_sec, 0);
            if (rc == ORV_OK)
                return ORV_OK;
        }
    } else if (rc != ORV_FS_CLIENT_E_CB_BROKEN && rc != ORV_FS_CLIENT_E_CB_OTHER_HANDLE) {
        // A callback broken meanwhile or held under another handle is an ordinary race and is
        // returned without a log line.
        orv_log(ORV_LOG_WARNING, 0, "fs_client_coherent_insert: registering the callback of ~I failed:~E\n",
                &node->obj_id, rc);
    }
    // The registration stored no type; 0 tells the caller that it was at least tried, unlike the
    // -1 of the early returns.
    if (*out_type == -1)
        *out_type = 0;
    // sw_ok is set only after a successful registration. The second test covers a registration
    // that failed before sw was looked at, when the manager has the write open all the same.
    if (sw != nullptr && (sw_ok || sw->status == ORV_OK) && rc != ORV_OK)
        end_unused_write(node, ucreds, sw);
    return rc;
}

/* ---- delete --------------------------------------------------------------- */

orv_status_t orv_fs_client_coherent_delete(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags)
{
    const orv_fs_client_coherent_ops_t &ops = orv_fs_client_coherent_ops;
    // Each return below calls delete_notify_end, and a new one has to as well, or the notification
    // would stay begun.
    ops.delete_notify_begin(node, (flags & 0x1) != 0);
    orv_status_t rc = orv_fs_client_callback_lookup(node, nullptr, nullptr, nullptr, nullptr);
    // Without a callback entry there is nothing to invalidate, and the function is done.
    if (rc == ORV_E_NOT_FOUND) {
        ops.delete_notify_end(node);
        return ORV_OK;
    }
    // A callback already broken needs no invalidation, but the permissions and capabilities are
    // still dropped below.
    if (rc != ORV_FS_CLIENT_E_CB_BROKEN) {
        /* The object is gone: no cancel is sent. */
        orv_fm_cb_id_t id = 0;
        rc = orv_fs_client_callback_invalidate(node, 0, &id);
        // On this failure the function leaves before the permissions and capabilities are touched;
        // the caller gets the error.
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, 0, "fs_client_coherent_delete: invalidating the callback of ~I failed:~E\n",
                    &node->obj_id, rc);
            ops.delete_notify_end(node);
            return rc;
        }
    }
    ops.perm_drop(node);
    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0xf, nullptr, nullptr, nullptr);
    ops.delete_notify_end(node);
    return ORV_OK;
}

/* ---- the open-time switch --------------------------------------------------- */

orv_status_t orv_fs_client_coherent_upgrade_cb(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                               const orv_eintr_t *eintr, orv_fs_client_coherent_result_t *slot,
                                               orv_uint32_t new_type, orv_uint32_t flags)
{
    const bool is_file = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    // Dirty data is written back before the break work runs for the new type. If that fails the
    // upgrade stops here, with the callback and desired type unchanged.
    if (flags & ORV_FS_CLIENT_COHERENT_UPGRADE_SYNC_FIRST) {
        orv_status_t rc = orv_fs_client_coherent_ops.write_back(node);
        if (rc != ORV_OK)
            return rc;
        orv_fs_client_coherent_compute_work_and_notify_callback_break(node, new_type, 0, 0);
    }
    if (flags & ORV_FS_CLIENT_COHERENT_UPGRADE_CW_OPEN) {
        if (!is_file)
            return ORV_FS_CLIENT_E_NOT_FILE;
        // On a switch to concurrent writing, the read and write capabilities obtained under the
        // former type are deprecated before the callback is changed.
        if (node->callback.desired_cb_type != ORV_FM_CB_TYPE_CW)
            (void)orv_fs_client_cap_deprecate_caps_on_orvnode(
                node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                nullptr, nullptr);
    }
    // A type given by the caller is used as it is and becomes the node's desired type. With 0 the
    // target is worked out from the callback held, the desired type and the number of opens.
    orv_uint32_t target = new_type;
    bool set_desired = new_type != 0;
    if (new_type == 0) {
        if (!is_file)
            return ORV_OK;
        // The desired type and open count are read and judged under one hold of the lock; the
        // verdict is returned only after it is released.
        orv_spinlock_lock(&node->spinlock);
        const orv_fm_cb_type_t d = node->callback.desired_cb_type;
        const orv_int32_t opens = node->open_count;
        const bool cw_open = (flags & ORV_FS_CLIENT_COHERENT_UPGRADE_CW_OPEN) != 0;
        orv_status_t verdict = ORV_OK;
        bool upgrade = true;
        // Tested first, so that a sole ordinary open takes the file back from CW to RW. With slot
        // type and desired type both CW, one open gives target RW, while two opens fall through to
        // the refusal below.
        if (!cw_open && slot->cb_type == ORV_FM_CB_TYPE_CW && opens == 1) {
            target = ORV_FM_CB_TYPE_RW;
            set_desired = true;
        } else if (cw_open && d != ORV_FM_CB_TYPE_CW && opens > 1)
            verdict = ORV_FS_CLIENT_E_COHERENT_PERM; /* open elsewhere, not for concurrent writing */
        else if (!cw_open && d == ORV_FM_CB_TYPE_CW && opens > 1)
            verdict = ORV_FS_CLIENT_E_COHERENT_PERM;
        else if (cw_open && d != ORV_FM_CB_TYPE_CW) {
            target = ORV_FM_CB_TYPE_CW;
            set_desired = true;
        } else if (slot->cb_type == ORV_FM_CB_TYPE_RW && d != ORV_FM_CB_TYPE_RW)
            target = d;
        else
            upgrade = false;
        orv_spinlock_unlock(&node->spinlock);
        if (verdict != ORV_OK)
            return verdict;
        if (!upgrade)
            return ORV_OK;
    }
    // The queue keeps other COHERENT_GET work on this node out while the callback changes. The
    // entry is on this stack, so once the start succeeds each path has to reach the alert at the
    // end.
    orv_fs_client_waitq_struct_t entry{};
    orv_status_t rc = orv_fs_client_waitq_start(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &entry,
                                                eintr, nullptr, nullptr, nullptr);
    if (rc == ORV_E_INTERRUPTED)
        return ORV_FS_CLIENT_E_INTR;
    if (rc != ORV_OK)
        return rc;
    orv_spinlock_lock(&node->spinlock);
    // The slot was filled before the wait, and the callback may have been replaced since.
    // Upgrading by the old id would then act on a callback the node no longer holds.
    const bool same = node->callback.cb_id == slot->cb_id;
    orv_spinlock_unlock(&node->spinlock);
    if (same) {
        rc = orv_fs_client_coherent_ops.upgrade_callback(node, ucreds, eintr, slot->cb_id, target,
                                                         flags & ORV_FS_CLIENT_COHERENT_UPGRADE_PASS_FLAG, nullptr,
                                                         nullptr, nullptr);
        // The desired type is recorded only after the manager side succeeded, so a failed upgrade
        // leaves the old one. When the target was simply the desired type already, set_desired is
        // false and nothing is written.
        if (rc == ORV_OK && set_desired) {
            orv_spinlock_lock(&node->spinlock);
            node->callback.desired_cb_type = target;
            orv_spinlock_unlock(&node->spinlock);
        }
    } else {
        ORV_FS_CLIENT_OPSTAT_INC(op__coherent_upgrade_cb_id_changed);
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_COHERENT,
                            orv_fs_client_trace_insert__type_data_64_impl(
                                ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__UPGRADE_CB_ID_CHANGED, &node->obj_id,
                                slot->cb_id, node->callback.cb_id));
        // The caller sees the same status as for a broken callback, since its slot no longer
        // describes the node.
        rc = ORV_FS_CLIENT_E_CB_BROKEN;
    }
    // Runs for success, failure and a changed id alike; without it the waiters behind this entry
    // would not be woken.
    orv_fs_client_waitq_alert_waiters(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &entry);
    return rc;
}

/* ---- the layer ----------------------------------------------------------- */

orv_status_t orv_fs_client_coherent_real_init(void) { return ORV_OK; }
void orv_fs_client_coherent_real_shutdown(void) {}

// Ties the init and shutdown procedures to the generic layer code, which the entries below call
// with this object. The once procedure creates the module lock that the layer needs.
static orv_layer_t orv_fs_client_coherent_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_coherent_init", "orv_fs_client_coherent_shutdown", orv_fs_client_coherent_real_init,
    orv_fs_client_coherent_real_shutdown, orv_fs_client_coherent_shutdown_auto,
    orv_fs_client_coherent_module_lock__init_once_proc);

void orv_fs_client_coherent_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_coherent_layer);
}
orv_status_t orv_fs_client_coherent_init(void) { return orv_layer_init(&orv_fs_client_coherent_layer); }
void orv_fs_client_coherent_shutdown(void) { orv_layer_shutdown(&orv_fs_client_coherent_layer); }
// Has the argument that a shutdown list's procedure takes and ignores it.
void orv_fs_client_coherent_shutdown_auto(void *) { orv_fs_client_coherent_shutdown(); }
orv_bool_t orv_fs_client_coherent_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_coherent_layer);
}
orv_status_t orv_fs_client_coherent_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_coherent_layer, sl);
}
