/* One orvnode's callback: register a granted callback, look it up, peek
 * at it, give it up. */
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

// Keeps the one callback that an orvnode may hold, from the reply that grants it to the moment it
// is given up. Registration stores id, type, handle and expiry together with the manager's
// generation and break-all count of that moment. Lookup and peek compare these two with the
// manager's entry, so a restart or break-all voids callbacks without visiting any orvnode. The
// callback fields are changed under the orvnode's spinlock, while cancels and other hooks are
// called after it is released.
extern orv_fs_client_callback_ops_t orv_fs_client_callback_ops;

namespace {

void cb_cache_trace_cb(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK, orv_fs_client_trace_insert__type_data_64_impl(msg, obj, a, b));
}

/* a < b, seconds first. */
bool ts_before(const orv_timespec_t &a, const orv_timespec_t &b)
{
    // 5 s 900 ns is before 6 s 100 ns, as the seconds decide. Equal times are not before each
    // other, so a callback that expires exactly now counts as expired.
    return a.ts_sec < b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec < b.ts_nsec);
}

// The caller holds the spinlock, so the values belong to one callback. Each output may be null if
// it is not wanted.
void write_outs(const orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t *cb_id, orv_fm_cb_client_handle_t *handle,
                orv_fm_cb_type_t *cb_type, orv_timespec_t *exp_time)
{
    if (cb_id != nullptr)
        *cb_id = node->callback.cb_id;
    if (handle != nullptr)
        *handle = node->callback.cb_client_handle;
    if (cb_type != nullptr)
        *cb_type = node->callback.cb_type;
    if (exp_time != nullptr)
        *exp_time = node->callback.cb_exp_time;
}

// Puts the cancel into the batch without waiting for the manager. A failed insert is just traced,
// so the caller goes on as if the cancel were queued. Call it without the spinlock, as the callers
// here do.
void batch_cancel(const orv_fs_client_callback_fm_table_entry_t *e, const orv_fs_client_cache_orvnode_t *node,
                  orv_fm_cb_id_t cb_id, orv_bool_t offline)
{
    orv_status_t rc = orv_fs_client_callback_ops.batch_cancel_insert(e->mgr_id, e->realm_name, &node->obj_id, cb_id,
                                                                     offline);
    if (rc != ORV_OK)
        cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REGISTER__FAILED, &node->obj_id, cb_id, rc);
}

} // namespace

// Decides whether a granted callback may be stored. A break can overtake the reply in three ways:
// as a break-all, seen in the manager's entry; as a break on the orvnode, left in its flag; or as
// a break on the handle, left in the bucket. All three give ORV_FS_CLIENT_E_CB_BROKEN. out_type
// stays -1 unless a break or a refused handle sets it, and a type of 0 there means no callback is
// left.
orv_status_t orv_fs_client_callback_register(orv_fs_client_cache_orvnode_t *node, const orv_fm_reply_serial_t *r,
                                             orv_fm_cb_id_t cb_id, orv_fm_cb_type_t cb_type,
                                             orv_fm_cb_client_handle_t handle, const orv_timespec_t *exp_time,
                                             orv_fs_client_callback_handle_bucket_t *bucket, orv_int32_t *out_type)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__register);
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REGISTER__START, &node->obj_id, cb_id, cb_type);
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REGISTER__EXTRA, &node->obj_id, handle, r->reply_seq);
    *out_type = -1;
    orv_fs_client_callback_fm_table_entry_t *e = node->fm;
    orv_status_t rc = ORV_OK;
    // This and the variables below are set before the first goto, as C++ does not allow a jump
    // past an initialised variable.
    orv_fm_cb_type_t type_in_play = cb_type;
    bool had_old = false;
    orv_fm_cb_id_t old_id = 0;
    orv_uint64_t old_gen = 0;
    orv_uint16_t old_bac = 0, entry_bac = 0;
    orv_timespec_t old_exp = {};

    if (e == nullptr) {
        /* No file manager to hold the callback against. */
        rc = ORV_FS_CLIENT_E_CB_BROKEN;
        goto out;
    }
    orv_fs_client_callback_fm_table_lock();
    // The bucket leaves its parent even if the reply is refused below. Its break_seen and
    // break_cb_type are read further down, so it must stay allocated for the whole call.
    if (bucket != nullptr)
        orv_fs_client_callback_handler_drop_handle_from_parent(bucket, ORV_TRUE);
    // With the entry at generation 7 and break_all_reply_seq 40, a reply (7, 41) passes. (7, 40)
    // is refused, as its callback was granted no later than the break-all, and (6, 90) is refused
    // as it comes from before a restart.
    if (r->fm_generation < e->fm_generation || r->reply_seq <= e->break_all_reply_seq) {
        orv_fs_client_callback_fm_table_unlock();
        ORV_FS_CLIENT_OPSTAT_INC(callback__register__break_all_or_awol);
        rc = ORV_FS_CLIENT_E_CB_BROKEN;
        goto out;
    }
    // Read in the same hold of the table lock as the test above. If a break-all raises the count
    // from 4 to 5 after this, the callback is stored with 4 and the next lookup finds it broken.
    // Reading the count again at the store would give 5 and hide that break.
    entry_bac = e->break_all_count;
    orv_fs_client_callback_fm_table_unlock();

    orv_spinlock_lock(&node->spinlock);
    // Without a bucket, a reply for another handle must not replace the callback held now. If the
    // orvnode has handle 11 and the reply brings 12, the new id goes to the batch cancel and the
    // old callback stays. A stored handle of 0 means there is none to protect.
    if (bucket == nullptr && node->callback.cb_client_handle != 0 && node->callback.cb_client_handle != handle) {
        orv_spinlock_unlock(&node->spinlock);
        cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REGISTER__FAILED, &node->obj_id, cb_id, handle);
        batch_cancel(e, node, cb_id, ORV_FALSE);
        *out_type = 0;
        rc = ORV_FS_CLIENT_E_CB_OTHER_HANDLE;
        goto out;
    }
    if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER) {
        /* A break overtook this reply and left its id and type. */
        node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER;
        // The reply's id and type are not stored, as the break already left newer ones. Only the
        // expiry comes from the reply. The flag is cleared so that it affects this one
        // registration and not the next.
        node->callback.cb_exp_time = *exp_time;
        type_in_play = node->callback.cb_type;
        *out_type = (orv_int32_t)node->callback.cb_type;
        orv_spinlock_unlock(&node->spinlock);
        if (type_in_play != 0)
            ORV_FS_CLIENT_OPSTAT_INC(callback__register__break_before_reg);
        else
            ORV_FS_CLIENT_OPSTAT_INC(callback__register__break_before_reg_to_none);
        rc = ORV_FS_CLIENT_E_CB_BROKEN;
        goto out;
    }
    // The old callback is noted before it is overwritten, so that it can be cancelled once the
    // spinlock is released.
    if (node->callback.cb_id != 0) {
        had_old = true;
        old_id = node->callback.cb_id;
        old_gen = node->cb_fm_generation;
        old_bac = node->callback.cb_break_all_count;
        old_exp = node->callback.cb_exp_time;
    }
    node->callback.cb_type = cb_type;
    node->cb_fm_generation = r->fm_generation;
    node->callback.cb_client_handle = handle;
    node->callback.cb_id = cb_id;
    node->callback.cb_reply_seq = r->reply_seq;
    node->callback.cb_break_all_count = entry_bac;
    node->callback.cb_exp_time = *exp_time;
    if (bucket != nullptr && bucket->break_seen) {
        /* A break for this handle came before the reply. */
        *out_type = (orv_int32_t)bucket->break_cb_type;
        // A break to a lesser type keeps the id and stores the type the break named. A break to 0
        // removes the callback just stored. The caller gets the broken status in both cases.
        if (bucket->break_cb_type != 0) {
            node->callback.cb_type = bucket->break_cb_type;
            ORV_FS_CLIENT_OPSTAT_INC(callback__register__break_on_handle);
        } else {
            node->callback.cb_id = 0;
            node->callback.cb_client_handle = 0;
            node->callback.cb_type = 0;
            ORV_FS_CLIENT_OPSTAT_INC(callback__register__break_on_handle_to_none);
        }
        rc = ORV_FS_CLIENT_E_CB_BROKEN;
    }
    orv_spinlock_unlock(&node->spinlock);
    // If the same id was registered again there is nothing to cancel: doing so would cancel the
    // callback just stored.
    if (had_old && old_id != cb_id) {
        orv_timespec_t now;
        orv_fs_client_callback_ops.now(&now);
        // The old id is worth a cancel only if it was still valid by the rules of lookup: same
        // generation, same break-all count, not expired. One of generation 6 replaced under
        // generation 7 is simply forgotten.
        if (old_gen == r->fm_generation && old_bac == entry_bac && ts_before(now, old_exp))
            batch_cancel(e, node, old_id, ORV_FALSE);
    }

out:
    // Refused replies come through here as well. The type tested is the granted one, or the one an
    // overtaking break left on the orvnode.
    if (type_in_play == ORV_FM_CB_TYPE_RW) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels__cb_register);
        orv_fs_client_callback_ops.rw_check_cancel(node);
    }
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REGISTER__STOP, &node->obj_id, cb_id,
                      ((orv_uint64_t)cb_type << 32) | rc);
    return rc;
}

// Returns the callback if it is usable, and clears it if it is not. ORV_FS_CLIENT_E_CB_RENEW still
// fills the outputs: the callback is valid but close to its expiry. An unusable one gives
// ORV_FS_CLIENT_E_CB_BROKEN once; as its fields are then cleared, the next lookup gives
// ORV_E_NOT_FOUND.
orv_status_t _orv_fs_client_callback_lookup(orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t *cb_id,
                                            orv_fm_cb_client_handle_t *handle, orv_fm_cb_type_t *cb_type,
                                            orv_timespec_t *exp_time, const char *, int line)
{
    orv_timespec_t now;
    orv_fs_client_callback_ops.now(&now);
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__LOOKUP__START, &node->obj_id, (orv_uint64_t)line, 0);
    orv_spinlock_lock(&node->spinlock);
    orv_fs_client_callback_fm_table_entry_t *e = node->fm;
    if (e == nullptr) {
        orv_spinlock_unlock(&node->spinlock);
        return ORV_E_NOT_FOUND;
    }
    const orv_fs_client_orvnode_callback_t &cb = node->callback;
    const bool unexpired = ts_before(now, cb.cb_exp_time);
    const bool broken_before_register = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER) != 0;
    /* The entry's generation and break-all count are read without
     * fm_table_lock, as a break-all may raise them at any time. */
    const orv_uint64_t e_gen = __atomic_load_n(&e->fm_generation, __ATOMIC_RELAXED);
    const orv_uint16_t e_bac = __atomic_load_n(&e->break_all_count, __ATOMIC_RELAXED);
    // A callback left by a break that came before its registration skips the tests for generation,
    // expiry and count, because registration is what fills those fields.
    if (cb.cb_id != 0 && cb.cb_type != 0 &&
        (broken_before_register ||
         (node->cb_fm_generation == e_gen && unexpired && cb.cb_break_all_count == e_bac))) {
        write_outs(node, cb_id, handle, cb_type, exp_time);
        orv_status_t rc = ORV_OK;
        if (!broken_before_register) {
            // Works in whole seconds. With now at 100 s and a delta of 10, renew_at is 110: an
            // expiry of 110 s and 1 ns is long enough, one of exactly 110 s asks for renewal.
            const orv_uint64_t renew_at = (orv_uint64_t)now.ts_sec + orv_fs_client_cb_min_lifetime_delta;
            const bool long_enough = renew_at < cb.cb_exp_time.ts_sec ||
                                     (renew_at == cb.cb_exp_time.ts_sec && cb.cb_exp_time.ts_nsec != 0);
            rc = long_enough ? ORV_OK : ORV_FS_CLIENT_E_CB_RENEW;
        }
        orv_spinlock_unlock(&node->spinlock);
        cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__LOOKUP__VALID, &node->obj_id, cb.cb_id, rc);
        cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__LOOKUP__STOP, &node->obj_id, rc, 0);
        return rc;
    }
    // This status and unexpired_ex must be worked out before the clearing below, as cb refers to
    // the very fields that are set to 0.
    const orv_status_t rc = (cb.cb_id != 0 || cb.cb_type != 0) ? (orv_status_t)ORV_FS_CLIENT_E_CB_BROKEN : (orv_status_t)ORV_E_NOT_FOUND;
    const bool unexpired_ex = cb.cb_type == ORV_FM_CB_TYPE_EX && unexpired;
    node->callback.cb_id = 0;
    node->callback.cb_client_handle = 0;
    node->callback.cb_type = 0;
    orv_spinlock_unlock(&node->spinlock);
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__LOOKUP__INVALID, &node->obj_id, rc, 0);
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && !unexpired_ex) {
        /* The next attribute update takes the file manager's length, but
         * not while a length of this client's writes has yet to reach the
         * manager (pending or in flight, as the break work keeps it, or
         * stored through a write whose end is yet to bring it: an end write
         * out, one a restart's manager forgot being opened again, a write
         * still open): the manager's shorter length would hide bytes those
         * writes stored, which a read then takes for a hole, and its drop
         * would take the file's dirty pages past it. */
        const bool own_end_out = orv_fs_client_cap_check_initted() && orv_fs_client_cap_own_end_write_out(node) != 0;
        // The capability layer was asked before this lock is taken, so it is not called with the
        // attribute lock held.
        orv_mutex_lock(&node->attribs.lock);
        if ((node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_LENGTH_HELD) == 0 && !own_end_out)
            node->attribs.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET;
        orv_mutex_unlock(&node->attribs.lock);
    }
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__LOOKUP__STOP, &node->obj_id, rc, 0);
    return rc;
}

// Looks without changing anything: an unusable callback is left in place. It is stricter than
// lookup, since one that would need renewal, or that a break left before its registration, is
// reported as ORV_E_NOT_FOUND.
orv_status_t orv_fs_client_callback_peek(orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t *cb_id,
                                         orv_fm_cb_client_handle_t *handle, orv_fm_cb_type_t *cb_type,
                                         orv_timespec_t *exp_time)
{
    orv_timespec_t wall_time;
    orv_fs_client_callback_ops.now(&wall_time);
    ORV_ASSERT(((&wall_time)->ts_nsec < 1000000000));
    // ts_before needs nanoseconds below one second. 5 s and 2500000000 ns would become 7 s and
    // 500000000 ns.
    if (wall_time.ts_nsec >= 1000000000) {
        wall_time.ts_sec += wall_time.ts_nsec / 1000000000;
        wall_time.ts_nsec %= 1000000000;
    }
    orv_timespec_t limit = wall_time;
    limit.ts_sec += orv_fs_client_cb_min_lifetime_delta;
    orv_status_t rc = ORV_E_NOT_FOUND;
    orv_spinlock_lock(&node->spinlock);
    const orv_fs_client_callback_fm_table_entry_t *e = node->fm;
    const orv_fs_client_orvnode_callback_t &cb = node->callback;
    if (e != nullptr && cb.cb_id != 0 && cb.cb_type != 0 &&
        !(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER) &&
        node->cb_fm_generation == __atomic_load_n(&e->fm_generation, __ATOMIC_RELAXED) &&
        cb.cb_break_all_count == __atomic_load_n(&e->break_all_count, __ATOMIC_RELAXED) &&
        ts_before(limit, cb.cb_exp_time)) {
        write_outs(node, cb_id, handle, cb_type, exp_time);
        rc = ORV_OK;
    }
    orv_spinlock_unlock(&node->spinlock);
    if (rc == ORV_OK)
        cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__PEEK__VALID, &node->obj_id, node->callback.cb_id, 0);
    return rc;
}

// Takes the callback off the orvnode and passes its id on in one of three ways: cancelled now, put
// into the batch, or handed to the caller through out_cb_id. Unless the flags keep them, the
// capabilities are deprecated as well.
orv_status_t orv_fs_client_callback_invalidate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                               orv_fm_cb_id_t *out_cb_id)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__invalidate);
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__INVALIDATE__START, &node->obj_id, flags, 0);
    const bool now = (flags & ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_NOW) != 0;
    const bool batch = (flags & ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_BATCH) != 0;
    // Exactly one way must be chosen. None, or two such as CANCEL_NOW together with an out_cb_id,
    // gives ORV_E_INVAL before anything is changed.
    if ((int)now + (int)batch + (int)(out_cb_id != nullptr) != 1)
        return ORV_E_INVAL;
    if (out_cb_id != nullptr)
        *out_cb_id = 0;
    orv_spinlock_lock(&node->spinlock);
    if (node->callback.cb_type != 0 && (flags & ORV_FS_CLIENT_CALLBACK_INVALIDATE_SYNC_DATA)) {
        // The sync runs without the spinlock, so the callback may be gone afterwards. That is why
        // cb_type is tested again below.
        orv_spinlock_unlock(&node->spinlock);
        orv_fs_client_callback_ops.sync_data(node);
        orv_spinlock_lock(&node->spinlock);
    }
    if (node->callback.cb_type == 0) {
        node->callback.cb_client_handle = 0;
        ORV_FS_CLIENT_OPSTAT_INC(callback__invalidate__cb_id_null);
        orv_spinlock_unlock(&node->spinlock);
        cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__INVALIDATE__STOP, &node->obj_id, 0, 0);
        return ORV_OK;
    }
    const orv_fm_cb_id_t id = node->callback.cb_id;
    node->callback.cb_client_handle = 0;
    node->callback.cb_id = 0;
    node->callback.cb_type = 0;
    orv_fs_client_callback_fm_table_entry_t *e = node->fm;
    orv_spinlock_unlock(&node->spinlock);
    if (now) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels__cb_invalidate);
        // An orvnode without a manager has nobody to send a cancel to; its callback is then just
        // dropped locally.
        if (e != nullptr)
            (void)orv_fs_client_callback_ops.cancel_now(e, node, id);
    } else if (batch) {
        orv_bool_t offline = ORV_FALSE;
        if (node->mountpoint != nullptr)
            offline = (flags & ORV_FS_CLIENT_CALLBACK_INVALIDATE_MNT_VALID_DIRECT)
                          ? node->mountpoint->valid == 0
                          : orv_fs_client_cache_orvnode_is_mountpoint_valid(node->mountpoint) == 0;
        if (e != nullptr)
            batch_cancel(e, node, id, offline);
    } else {
        *out_cb_id = id;
    }
    if (!(flags & ORV_FS_CLIENT_CALLBACK_INVALIDATE_KEEP_CAPS))
        orv_fs_client_callback_ops.deprecate_caps(node, 9);
    cb_cache_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__INVALIDATE__STOP, &node->obj_id, id, 0);
    return ORV_OK;
}
