/* The capability fetch engine: the entry with its lookup, placeholder or
 * wait, the states of a read capability, a start write and an end write,
 * the end-write entry and the write path's entry. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_reopen.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_stats.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Engine state records come from here through orv_fs_client_cap_state_get, which clears them, and
// go back through orv_fs_client_cap_state_put, which first frees what they still own. A record
// taken straight from the freelist could bring its last user's flags and pointers along.
orv_freelist_t *orv_fs_client_cap_state_freelist;
orv_freelist_t *orv_fs_client_cap_batch_end_write_freelist;

using state_t = orv_fs_client_cap_state_t;

/* ---- the neighbours' stand-ins ------------------------------------------------- */

static orv_status_t map_covers(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length)
{
    // The layout header and the component count are copied under one hold of the attribute lock,
    // so the check gets a matching pair. It runs after the unlock and judges that snapshot: an
    // attribute update that comes right after is not seen.
    orv_mutex_lock(&node->attribs.lock);
    const orv_agg_layout_hdr_t hdr = node->attribs.layout_hdr;
    const orv_uint32_t count = node->attr.comp_count;
    orv_mutex_unlock(&node->attribs.lock);
    return orv_sam_check_map_against_length(&hdr, count, length);
}
static orv_bool_t dirty_pages(orv_fs_client_cache_orvnode_t *node)
{
    return node->sys_specific.dirty_pages > 0 ? ORV_TRUE : ORV_FALSE;
}
static void no_invalidate(orv_fs_client_cache_orvnode_t *) {}
static void take_node(orv_fs_client_cache_orvnode_t *node) { (void)orv_fs_client_cache_orvnode_shared_take(node); }
/* Every attribute: a reply's are applied to the orvnode, and a section
 * left out would read as cleared (a reply without the ACL section gives
 * mode 0). All zeros, no selection, until the attribute module builds it. */
static const orv_stor_attr_spec_t *full_spec(void) { return &orv_fs_client_llapi_attrib_keyset_all; }
static orv_status_t update_attrs(state_t *st, orv_uint32_t mode)
{
    const orv_fm_reply_serial_t *serial = (st->flags & ORV_FS_CLIENT_CAP_FETCH_STARTW)
                                              ? &st->call.sw.res.reply_serial
                                              : &st->call.rcap.res.reply_serial;
    /* Synchronous: the update's record lives for the call only. */
    orv_fs_client_llapi_attrib_update_t u;
    return _orv_fs_client_llapi_attrib_update(&st->attrs, st->orvnode, st->ucreds, &st->eintr, serial, mode, nullptr,
                                              nullptr, nullptr, &u, nullptr, nullptr, nullptr, ORV_FILE_LINE);
}
static void no_parent_info(state_t *) {}

// The table in use until orv_fs_client_cap_fetch_set_ops installs other hooks. The engine calls
// its hooks without a null test, so the two with nothing to do here are empty functions, not null
// pointers. The entries are matched to the struct by position: a hook added in the middle of the
// struct has to be added at the same place here.
static const orv_fs_client_cap_fetch_ops_t default_fetch_ops = {
    orv_fs_client_sam_setattr_for_cap_fetch,
    map_covers,
    dirty_pages,
    no_invalidate,
    take_node,
    orv_fs_client_cache_orvnode_shared_release,
    full_spec,
    update_attrs,
    no_parent_info};
orv_fs_client_cap_fetch_ops_t orv_fs_client_cap_fetch_ops = default_fetch_ops;

// Null puts the whole default table back. Otherwise a hook that is null in o falls back to its
// default, not to the one installed before: after two calls that each set one hook, only the
// second call's hook is in place.
void orv_fs_client_cap_fetch_set_ops(const orv_fs_client_cap_fetch_ops_t *o)
{
    if (o == nullptr) {
        orv_fs_client_cap_fetch_ops = default_fetch_ops;
        return;
    }
#define PICK(f) orv_fs_client_cap_fetch_ops.f = o->f != nullptr ? o->f : default_fetch_ops.f
    PICK(sam_setattr);
    PICK(check_map_against_length);
    PICK(is_dirty);
    PICK(invalidate_clean_buffers);
    PICK(shared_take);
    PICK(shared_release);
    PICK(full_attr_spec);
    PICK(attrib_update);
    PICK(parent_info);
#undef PICK
}

/* ---- states and batch buffers ------------------------------------------------------ */

static void free_attrs(state_t *st)
{
    // The flag makes a second call do nothing. The reply states, the failure paths and the final
    // put all come here, and the set may be freed only once.
    if (st->attrs_in_use) {
        orv_sm_attr_set_free(&st->attrs);
        st->attrs_in_use = ORV_FALSE;
    }
}

state_t *orv_fs_client_cap_state_get(void)
{
    // Null when the freelist has none to give; the callers here turn that into status 5. The
    // clearing matters beyond tidiness: attrs_in_use and reopen.armed are read later without
    // having been set for a new end write.
    auto *st = static_cast<state_t *>(orv_freelist_get(orv_fs_client_cap_state_freelist));
    if (st != nullptr)
        memset(static_cast<void *>(st), 0, sizeof(*st));
    return st;
}

void orv_fs_client_cap_state_put(state_t *st)
{
    // Only an end write still owns its reply and its reopening data at this point. The start-write
    // and read-capability replies are freed in the states that handle them, and the end-write
    // reply of a write renewed in place is freed in state 12. Clearing ENDW before the put would
    // leave the reply behind.
    if (st->flags & ORV_FS_CLIENT_CAP_FETCH_ENDW) {
        orv_fm_obj_end_write_res_free(&st->call.ew.res);
        orv_fs_client_cap_reopen_free(st);
    }
    free_attrs(st);
    orv_freelist_put(orv_fs_client_cap_state_freelist, st);
}

// The clearing leaves count at 0 until the batch is filled; tell_waiters_retries_exhausted walks
// caps up to that count.
orv_fs_client_cap_batch_t *orv_fs_client_cap_batch_get(void)
{
    auto *b = static_cast<orv_fs_client_cap_batch_t *>(orv_freelist_get(orv_fs_client_cap_batch_end_write_freelist));
    if (b != nullptr)
        memset(static_cast<void *>(b), 0, sizeof(*b));
    return b;
}

void orv_fs_client_cap_batch_put(orv_fs_client_cap_batch_t *b)
{
    orv_freelist_put(orv_fs_client_cap_batch_end_write_freelist, b);
}

/* ---- helpers ------------------------------------------------------------------------------ */

static bool async_of(const state_t *st) { return st->callback != nullptr; }

// Completion of an asynchronous file manager call. It enters the engine again with the call's
// status, and engine_state, set before the call went out, says where to go on. Once a call has
// answered 55 this may already be running in another thread, or be finished, so the launching code
// returns at once without touching st.
static void fm_done(orv_status_t status, void *state, void *) { orv_fs_client_cap_fetch_engine(status, static_cast<state_t *>(state)); }
// With ORV_OK the request already owns the capability's lock when this runs, and state 5 records
// that by setting LOCK_HELD.
static void lock_done(orv_status_t status, void *state, void *) { orv_fs_client_cap_fetch_engine(status, static_cast<state_t *>(state)); }

static void drop_creds(state_t *st)
{
    // The pointer is null afterwards, so dropping twice is harmless. That is needed: the engine
    // drops the credentials when it ends, and a synchronous _orv_fs_client_cap_fetch does so once
    // more after the engine has returned.
    if (st->ucreds != nullptr)
        orv_sec_ucreds_drop(&st->ucreds);
    st->ucreds = nullptr;
}

static orv_sm_attr_set_t *attrs_for_call(state_t *st)
{
    if (!(st->flags & ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS))
        return nullptr;
    // A quota retry, a renewed write or a retired read capability can bring the same state here
    // again. A set left by the earlier round has to go before a new one is initialised over it.
    free_attrs(st);
    if (orv_sm_attr_set_init(&st->attrs) != ORV_OK)
        return nullptr;
    st->attrs_in_use = ORV_TRUE;
    return &st->attrs;
}

/* Lists lock held: a new write-locked placeholder for the range. */
static orv_status_t make_placeholder(state_t *st, orv_uint64_t offset, orv_uint64_t length)
{
    orv_fs_client_cap_t *cap = nullptr;
    // On failure neither st nor the result has been changed, so the callers have no capability to
    // give back and only unlock and answer 5.
    if (orv_fs_client_cap_allocate(&cap, st->request.action_mask) != ORV_OK)
        return 5;
    cap->map_and_caps.offset = offset;
    cap->map_and_caps.length = length;
    // Attached under the same hold of the lists lock as the lookup that missed. A second fetch of
    // the range then finds this capability loading and waits for it, instead of sending a request
    // of its own. The range is set first, so nobody can find the placeholder without one.
    orv_fs_client_cap_attach_orvnode(st->orvnode, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
    st->cap = cap;
    if (st->res != nullptr)
        st->res->cap = cap;
    // The capability is allocated write-locked, so the fetch owns the lock without asking. State 4
    // sees this flag and skips the lock request, which would otherwise wait for this very fetch.
    st->flags |= ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD;
    if (orv_fs_client_cap_is_write(cap)) {
        st->flags |= ORV_FS_CLIENT_CAP_FETCH_STARTW;
        cap->flags |= ORV_FS_CLIENT_CAP_F_PLACEHOLDER;
    } else {
        st->flags |= ORV_FS_CLIENT_CAP_FETCH_GETRCAP;
    }
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__HOLD_WRITE_LOCK_AT_CREATE, st->orvnode,
                            (orv_uint64_t)(uintptr_t)cap);
    return ORV_OK;
}

/* Another fetch's placeholder: wait on its lock for what it loads. */
static void wait_for_placeholder(state_t *st, orv_fs_client_cap_t *cap)
{
    st->cap = cap;
    orv_spinlock_lock(&cap->spinlock);
    // WAITING tells state 5 that another fetch is loading the capability: if a map is attached
    // once the lock is granted, nothing is left to load. STARTW or GETRCAP is set as well, because
    // a lock granted with neither a map nor a failure flag makes this waiter load the capability
    // itself.
    st->flags |= ORV_FS_CLIENT_CAP_FETCH_WAITING |
                 (orv_fs_client_cap_is_write(cap) ? ORV_FS_CLIENT_CAP_FETCH_STARTW : ORV_FS_CLIENT_CAP_FETCH_GETRCAP);
    st->generation = cap->generation;
    orv_spinlock_unlock(&cap->spinlock);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__WAITING_FOR_INFLIGHT_CAP, st->orvnode,
                            (orv_uint64_t)(uintptr_t)cap);
}

// Gives up the fetch's hold on its capability: the lock first, then the reference, since the
// capability may go away with the reference. Releasing the lock lets waiters in, so a failure they
// have to see must be in the capability's flags before this is called. Clearing the result's
// pointer keeps the caller from using the capability, and state 1 asserts that it is clear.
void _orv_fs_client_cap_fetch_engine__cap_rollback_work(state_t *st, int line)
{
    if (st->flags & ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD) {
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DONE_WRITE_LOCK_ERROR, st->orvnode,
                                (orv_uint64_t)(uintptr_t)st->cap, (orv_uint64_t)line);
        orv_fs_client_cap_lock_release(st->cap, 0);
        st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD;
    }
    if (st->res != nullptr && st->res->cap != nullptr) {
        orv_fs_client_cap_release(st->res->cap, ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC);
        st->res->cap = nullptr;
        st->cap = nullptr;
    }
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_CAP_ROLLBACK, st->orvnode,
                            (orv_uint64_t)line);
}

/* The end of an asynchronous engine: its completion, then the state. */
static orv_status_t complete(state_t *st)
{
    // In a synchronous run the state stays with the caller, which reads the status and puts the
    // state back itself. Only an asynchronous run gives it up here.
    if (!async_of(st))
        return st->status;
    // Copied out before the put: after it the record may already belong to another engine.
    orv_fs_client_cap_fetch_done_t cb = st->callback;
    void *ud = st->user_data, *arg = st->callback_arg;
    orv_status_t status = st->status;
    if (ud == st) { /* a batch's clean-up reads its state, then gives it back */
        cb(status, ud, arg);
        return 55;
    }
    /* The state goes first: the completion may be the last thing the
     * layer's stop waits for. */
    orv_fs_client_cap_state_put(st);
    cb(status, ud, arg);
    return 55;
}

// Ends the engine with a failure. An end write skips the rollback because it took neither a lock
// nor a reference in the engine; its capability is left to whoever started it. The state may be
// gone when this returns in an asynchronous run, so callers return its answer directly.
static orv_status_t fail(state_t *st, orv_status_t status, bool log = true)
{
    if (log) {
        st->rollback -= ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(status, 0, &st->rollback);
    }
    drop_creds(st);
    if (!(st->flags & ORV_FS_CLIENT_CAP_FETCH_ENDW))
        _orv_fs_client_cap_fetch_engine__cap_rollback_work(st, __LINE__);
    st->status = status;
    return complete(st);
}

/* An element opened again is done: the same one once more when the
 * manager forgot that write too, the next one of a batch (16), or back to
 * the end write's result (12) with what a single one now answers. */
static orv_status_t reopened(state_t *st, orv_status_t status)
{
    if (orv_fs_client_cap_reopen_done(st, status)) {
        st->engine_state = 16;
        return ORV_OK;
    }
    st->engine_state = 12;
    return orv_fs_client_cap_reopen_outcome(st);
}

/* Wakes the deprecate waiters of the capabilities on a deprecated list
 * with 6901 (the end write is sent again). */
static void tell_waiters_retries_exhausted(state_t *st)
{
    bool any = false;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // A batch keeps its capabilities in batch->caps and a single end write has one in st->cap. The
    // same loop serves both, with a count of 1 for the single one.
    const orv_uint32_t n = (st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH) ? st->batch->count : 1;
    for (orv_uint32_t i = 0; i < n; i++) {
        orv_fs_client_cap_t *c = (st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH) ? st->batch->caps[i] : st->cap;
        if (!(orv_fs_client_cap_flags(c) & ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST))
            continue;
        if (st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH)
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__batch_etoomany_on_endw);
        else
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__single_etoomany_on_endw);
        // This takes the waiters off the orvnode, so a second capability of the same orvnode in
        // the batch finds none left. That is why any is only set and not cleared in the loop: one
        // broadcast at the end serves the waiters of all orvnodes involved.
        if (orv_fs_client_cap_prepare_dcop_waiters_for_wakeup(c->orvnode, ORV_TRUE, ORV_FS_CLIENT_E_RPC_RETRIES,
                                                              ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_WAKE_DCOP_WAITER))
            any = true;
    }
    if (any)
        orv_cond_broadcast(&orv_fs_client_cap_lists_cond);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

static orv_uint32_t update_mode(orv_fm_cb_type_t type, orv_fm_cb_type_t old, bool file, bool serial_accepted,
                                bool start_write)
{
    // The order of the tests decides. CW wins whether it is the new or the old type, so a change
    // from CW to EX gives 288, not 15. EX gives 32 for an accepted start-write reply, but 15 for a
    // read-capability reply, which passes start_write as false. RW gives 32 for a file and 0 for a
    // directory.
    if (type == ORV_FM_CB_TYPE_CW || old == ORV_FM_CB_TYPE_CW)
        return 288;
    if (type == ORV_FM_CB_TYPE_EX)
        return start_write && serial_accepted ? 32 : 15;
    if (type == ORV_FM_CB_TYPE_RW && file)
        return 32;
    return 0;
}

/* Whether a write capability of the node, current or deprecated, carries
 * a written end its end write has yet to bring the file manager. */
static bool write_cap_holds_length(orv_fs_client_cache_orvnode_t *node)
{
    // Takes the lists lock and then each write capability's spin lock, so it must be called with
    // neither held. Both reply handlers have released the lists lock before they get here. An
    // off_plus_len of 0 means the capability has no written end to report, and the walk stops at
    // the first one that has.
    bool holds = false;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    for (const orv_list_dl_t *list : {&node->cap_list, &node->deprecated_cap_list}) {
        for (auto *c = static_cast<orv_fs_client_cap_t *>(list->next); c != nullptr && !holds;
             c = static_cast<orv_fs_client_cap_t *>(c->orvnode_link.next)) {
            if (!orv_fs_client_cap_is_write(c))
                continue;
            orv_spinlock_lock(&c->spinlock);
            holds = c->off_plus_len != 0;
            orv_spinlock_unlock(&c->spinlock);
        }
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return holds;
}

/* The update mode's mark for a reply of the file manager while the length
 * this client stored may still be on its way there: an end write of the
 * file out (or its reopening after a manager restart), or a write still
 * open whose end will bring it. The reply predates that length. */
orv_uint32_t orv_fs_client_cap_own_end_write_out(orv_fs_client_cache_orvnode_t *node)
{
    // The end-write count lives in the file part of the orvnode, so other types are answered
    // before it is read. The accounting lock is released before write_cap_holds_length takes the
    // lists lock; the two are not nested here.
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return 0;
    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    const bool out = node->u.file.end_writes != 0;
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
    return out || write_cap_holds_length(node) ? (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_UPDATE_OWN_END_WRITE_OUT : 0u;
}

/* The start-write reply (state 14): the next state, or a failure. */
static orv_status_t start_write_reply(state_t *st, orv_status_t status, bool *failed)
{
    orv_fs_client_cache_orvnode_t *node = st->orvnode;
    orv_fs_client_cap_t *cap = st->cap;
    orv_fm_obj_start_write_res_t &res = st->call.sw.res;
    // Reset for each reply, because a renewed write or a quota retry comes through here again with
    // the same state. An end_write_pending left over from the last round would make the engine end
    // and reopen the write without end.
    st->end_write_pending = st->serial_accepted = ORV_FALSE;
    st->old_cb_type = 0;
    *failed = false;
    orv_status_t out = status != ORV_OK ? status : res.status;
    if (out == ORV_OK) {
        orv_spinlock_lock(&cap->spinlock);
        // A deprecation reached the capability while its start write was out. The file manager has
        // opened the write all the same, so it has to be ended. With end_write_pending set, state
        // 15 goes to the end write, and state 12 then goes on to a new start write on the same
        // capability, its lock held throughout.
        if (cap->flags & ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST) {
            cap->flags |= ORV_FS_CLIENT_CAP_F_DEPRECATED_IN_FLIGHT;
            st->end_write_pending = ORV_TRUE;
        }
        orv_spinlock_unlock(&cap->spinlock);
        if (st->end_write_pending) {
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATED_AND_RETRY_WCAP, node,
                                    (orv_uint64_t)(uintptr_t)cap);
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate_caps__retry_wcap);
        }
        if (!(res.flags & 0x4)) {
            orv_mutex_lock(&node->attribs.lock);
            // The reply may have been overtaken by newer callback news. If the serial is accepted,
            // the reply's type replaces the orvnode's. If not, what the client already knows
            // stands, and the write opened under the older view is ended and started again through
            // end_write_pending.
            const bool accepted = orv_fs_client_callback_check_and_update_reply_serial(node, &res.reply_serial, 3);
            orv_mutex_unlock(&node->attribs.lock);
            if (accepted) {
                orv_spinlock_lock(&node->spinlock);
                st->serial_accepted = ORV_TRUE;
                st->old_cb_type = node->callback.cb_type;
                node->callback.cb_type = res.new_callback_type;
                // Without a callback the id and handle must go too: state 13 sends cb_id with the
                // next start write and would name a callback the client no longer has.
                if (res.new_callback_type == 0) {
                    node->callback.cb_id = 0;
                    node->callback.cb_client_handle = 0;
                }
                orv_spinlock_unlock(&node->spinlock);
                ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(callback__breaks);
                ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_in_start_write);
            } else {
                st->end_write_pending = ORV_TRUE;
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__start_write_reply_serial_ignored);
            }
        }
        orv_bool_t layout_changed = ORV_FALSE;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        orv_status_t arc =
            orv_fs_client_cap_attach_map_caps(cap, &res.map_cap, res.write_id, st->ucreds, &layout_changed);
        if (arc == ORV_OK) {
            orv_spinlock_lock(&cap->spinlock);
            // Both set and cleared, since a write renewed in place may still carry the mode of its
            // former callback. State 6 reads this flag to decide whether the last write capability
            // has attributes to commit first.
            if (res.new_callback_type == ORV_FM_CB_TYPE_EX)
                cap->flags |= ORV_FS_CLIENT_CAP_F_EX_MODE;
            else
                cap->flags &= ~ORV_FS_CLIENT_CAP_F_EX_MODE;
            if (cap->map_and_caps.flags & 1)
                cap->flags |= ORV_FS_CLIENT_CAP_F_NO_CACHE;
            orv_spinlock_unlock(&cap->spinlock);
            // A write about to be ended and started again gets no timer; the reply to its new
            // start write attaches one with the new expiry.
            if (!st->end_write_pending)
                orv_fs_client_cap_attach_timeout(cap, res.write_exp_time.ts_sec);
        }
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        if (arc != ORV_OK) {
            out = arc;
        } else {
            st->layout_changed = layout_changed;
            const orv_fm_cb_type_t t = res.new_callback_type;
            // With an accepted serial this is true for NONE and RW. The other capabilities are
            // then retired and the clean buffers invalidated; a changed layout alone only retires
            // the capabilities. Flags 0xb are RCAPS, WCAPS and BACKGROUND (0x1 + 0x2 + 0x8), and
            // cap is passed as the exception so that the one just loaded stays.
            const bool odd_type = st->serial_accepted && t != ORV_FM_CB_TYPE_EX && t != ORV_FM_CB_TYPE_RO &&
                                  t != ORV_FM_CB_TYPE_CW;
            if (layout_changed || odd_type)
                (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, cap, 0xb, nullptr, nullptr, nullptr);
            if (odd_type)
                orv_fs_client_cap_fetch_ops.invalidate_clean_buffers(node);
            const orv_uint64_t ao = st->call.sw.args.offset, al = st->call.sw.args.length;
            const orv_uint64_t go = cap->map_and_caps.offset, gl = cap->map_and_caps.length;
            // Only warns; the engine goes on with the range it got. A length of ~0 has no end, so
            // it is tested before any sum, which would wrap. Asked 0 for 65536 and given 0 for
            // 4096, the sum 4096 is below 65536 and it warns; given 0 for ~0, it does not.
            if (go > ao || (gl != ~0ull && (al == ~0ull || go + gl < ao + al)))
                orv_log(ORV_LOG_WARNING, 0, "unexpected cap range returned: asked ~lu:~lu; got ~lu:~lu\n",
                        (unsigned long)ao, (unsigned long)al, (unsigned long)go, (unsigned long)gl);
            _orv_fs_client_cap_sanity_check_light(cap, ORV_FILE_LINE);
            if (orv_fs_client_cap_flags(cap) & ORV_FS_CLIENT_CAP_F_EX_MODE)
                _orv_fs_client_llapi_attrib_update_capacity(node, (orv_int64_t)res.delta_cap_used, 0, ORV_FILE_LINE);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS) {
                st->engine_state = 15;
                orv_spinlock_lock(&node->spinlock);
                // Read from the orvnode again, not from the reply: when the serial was refused, or
                // another callback change came in since, the orvnode's type is the one that
                // counts.
                orv_fm_cb_type_t now = node->callback.cb_type;
                orv_spinlock_unlock(&node->spinlock);
                const orv_uint32_t mode = update_mode(now, st->old_cb_type,
                                                      node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE,
                                                      st->serial_accepted, true) |
                                          orv_fs_client_cap_own_end_write_out(node);
                (void)orv_fs_client_cap_fetch_ops.attrib_update(st, mode);
            }
            // Not a status but the next engine state. State 14 stores it in engine_state when
            // *failed is false and takes it as an error only when it is true; read_cap_reply
            // answers in the same way.
            return 15;
        }
    }
    /* A failure: the capability must not be used by waiters or lookups. */
    orv_spinlock_lock(&cap->spinlock);
    // Set while this fetch still holds the lock. The waiters that get it next read these flags in
    // state 5: OBJ_GONE ends them with "no entry", QUOTA_ERROR sends them to look the range up
    // again, and LOAD_FAILED alone ends them with a failed load.
    cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE | ORV_FS_CLIENT_CAP_F_LOAD_FAILED;
    if (out == ORV_FS_CLIENT_E_NOENT)
        cap->flags |= ORV_FS_CLIENT_CAP_F_OBJ_GONE;
    else if (out == ORV_FS_CLIENT_E_QUOTA)
        cap->flags |= ORV_FS_CLIENT_CAP_F_QUOTA_ERROR;
    orv_spinlock_unlock(&cap->spinlock);
    *failed = true;
    return out;
}

/* The read-capability reply (state 19): the next state, or a failure. */
static orv_status_t read_cap_reply(state_t *st, orv_status_t status, bool *failed)
{
    orv_fs_client_cache_orvnode_t *node = st->orvnode;
    orv_fs_client_cap_t *cap = st->cap;
    orv_fm_obj_get_r_capability_res_t &res = st->call.rcap.res;
    st->retry_rcap = ORV_FALSE;
    *failed = false;
    orv_status_t out = status != ORV_OK ? status : res.status;
    if (out != ORV_OK) {
        free_attrs(st);
        if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_GETRCAP) && cap != nullptr) {
            orv_spinlock_lock(&cap->spinlock);
            cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE | ORV_FS_CLIENT_CAP_F_LOAD_FAILED;
            // With one of these four answers the waiters are told in state 5 that the object is
            // gone; with any other failure they get the general failed-load status.
            if (out == 14001 || out == 14033 || out == 14035 || out == 14072)
                cap->flags |= ORV_FS_CLIENT_CAP_F_OBJ_GONE;
            orv_spinlock_unlock(&cap->spinlock);
        }
        *failed = true;
        return out;
    }
    bool retired = false;
    if (cap != nullptr) {
        orv_spinlock_lock(&cap->spinlock);
        // A deprecation may have retired the capability while the request was out, and what this
        // reply brings may then already be out of date. retry_rcap makes state 20 take the map off
        // again and send the request once more.
        retired = (cap->flags & ORV_FS_CLIENT_CAP_F_RETIRE) != 0;
        orv_spinlock_unlock(&cap->spinlock);
    }
    if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_GETRCAP) && retired) {
        st->retry_rcap = ORV_TRUE;
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATED_AND_RETRY_RCAP, node,
                                (orv_uint64_t)(uintptr_t)cap);
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate_caps__retry_rcap);
    }
    orv_fm_cb_type_t type;
    bool skip_cap = false;
    if (st->flags & ORV_FS_CLIENT_CAP_FETCH_RENEW) {
        // A renewing fetch has to pass a result, which is used here without a test. The callback
        // is handed to the caller through it; nothing here stores it in the orvnode.
        orv_fs_client_cap_fetch_res_t *r = st->res;
        r->callback_id = res.callback_id;
        r->cb_client_handle = res.cb_client_handle;
        r->callback_type = res.callback_type;
        r->cb_expiration_time = res.cb_expiration_time;
        r->reply_serial = res.reply_serial;
        const bool got_cb = res.callback_type != 0 && res.callback_id != 0;
        if (got_cb) {
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_CHECK_GETRCAP__GOT_CB, node,
                                    res.callback_id, res.callback_type);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK)
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_asked_no_cb_but_got_cb);
        } else {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_got_no_cb_returned);
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_CHECK_GETRCAP__NO_CB, node);
            if (!(st->flags & ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK)) {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_got_no_cb_unexpected);
                free_attrs(st);
                *failed = true;
                // The file manager answered OK, yet the fetch fails: the caller asked for a
                // callback and did not say it could do without one.
                return ORV_FS_CLIENT_E_NULL_CALLBACK;
            }
            r->flags |= ORV_FS_CLIENT_CAP_FETCH_RES_NO_CB;
        }
        if (st->call.rcap.result_flags & 1)
            r->flags |= ORV_FS_CLIENT_CAP_FETCH_RES_OUTPUT_BIT0;
        type = res.callback_type;
        if (st->flags & ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK) {
            // A caller that can do without a callback gets no second request. If the placeholder
            // was retired meanwhile, or no callback came with the capability, the result simply
            // carries no capability. retry_rcap is cleared so that state 20 does not start another
            // round.
            if (st->retry_rcap || ((st->flags & ORV_FS_CLIENT_CAP_FETCH_GETRCAP) && !got_cb)) {
                skip_cap = true;
                st->retry_rcap = ORV_FALSE;
            }
        } else if (st->retry_rcap && got_cb && st->range_hint != nullptr) {
            // The callback arrived, but the capability has to be asked for again. The second
            // request drops RENEW and names the callback just received by its id and handle, which
            // state 18 reads from these two slots, so it does not ask for another one.
            st->range_hint[0] = res.callback_id;
            st->range_hint[2] = res.cb_client_handle;
            st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_RENEW;
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_retry);
        }
    } else {
        orv_spinlock_lock(&node->spinlock);
        type = node->callback.cb_type;
        orv_spinlock_unlock(&node->spinlock);
    }
    if (skip_cap) {
        /* The result gets no capability: the placeholder goes. */
        if (st->res != nullptr && st->res->cap != nullptr) {
            // The lock goes before the reference, as in the rollback. With LOCK_HELD and both
            // pointers cleared, state 22 finds nothing to unlock or release a second time.
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD) {
                orv_fs_client_cap_lock_release(st->res->cap, 0);
                st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD;
            }
            orv_fs_client_cap_release(st->res->cap, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_RCAP);
            st->res->cap = nullptr;
            st->cap = nullptr;
        }
    } else if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_GETRCAP) && cap != nullptr) {
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        orv_status_t arc = orv_fs_client_cap_attach_map_caps(cap, &res.map_cap, 0, nullptr, nullptr);
        // A map that state 20 is going to take off again gets no timer.
        if (arc == ORV_OK && !st->retry_rcap)
            orv_fs_client_cap_attach_timeout(cap, cap->map_and_caps.expiration_time.ts_sec);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        if (arc != ORV_OK) {
            orv_spinlock_lock(&cap->spinlock);
            cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE | ORV_FS_CLIENT_CAP_F_LOAD_FAILED;
            orv_spinlock_unlock(&cap->spinlock);
            free_attrs(st);
            *failed = true;
            return arc;
        }
        _orv_fs_client_cap_sanity_check_light(cap, ORV_FILE_LINE);
        orv_spinlock_lock(&cap->spinlock);
        if (type == ORV_FM_CB_TYPE_EX)
            cap->flags |= ORV_FS_CLIENT_CAP_F_EX_MODE;
        // Without a callback nothing tells the client that cached data has gone stale, so the
        // capability is marked NO_CACHE. Bit 1 of the map's own flags does the same, and so does
        // an RW callback on a write capability.
        if (type == ORV_FM_CB_TYPE_NONE || (cap->map_and_caps.flags & 1) ||
            (type == ORV_FM_CB_TYPE_RW && orv_fs_client_cap_is_write(cap)))
            cap->flags |= ORV_FS_CLIENT_CAP_F_NO_CACHE;
        orv_spinlock_unlock(&cap->spinlock);
    }
    if (st->flags & ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS) {
        st->engine_state = 20;
        orv_uint32_t mode;
        if (type == ORV_FM_CB_TYPE_NONE) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__no_cb_defer_invalidation);
            mode = 128;
        } else {
            mode = update_mode(type, 0, node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE, false, false);
        }
        const orv_uint32_t out = orv_fs_client_cap_own_end_write_out(node);
        mode |= out;
        // The file manager's length is taken over only if nothing on the client can be newer: no
        // end write out, no open write with a written end, no dirty data, and no callback held
        // when the fetch began. Otherwise a file that has just grown here could fall back to the
        // shorter length in the reply.
        if (out == 0 && (st->flags & ORV_FS_CLIENT_CAP_FETCH_CALLBACK_NOT_HELD) &&
            node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && !orv_fs_client_coherent_ops.holds_dirty_data(node))
            mode |= ORV_FS_CLIENT_ATTRIB_UPDATE_MANAGER_LENGTH;
        (void)orv_fs_client_cap_fetch_ops.attrib_update(st, mode);
    }
    return 20;
}

/* ---- the engine ----------------------------------------------------------------------------- */

orv_status_t orv_fs_client_cap_fetch_engine(orv_status_t status, state_t *st, void *)
{
    // Each pass runs one state, which sets engine_state before starting anything that may answer
    // 55. A fetch runs 0, 4, 5, then 13 to 15 or 18 to 20, then 22. An end write runs 0 (a batch
    // 3), 4, 6 to 12 and 22. States 16, 17 and 23 reopen a forgotten write; 1 and 2 look the range
    // up again after a quota failure. A synchronous run stays in the loop to the end; an
    // asynchronous one leaves with 55 and returns through fm_done or lock_done.
    orv_fs_client_cache_orvnode_t *node = st->orvnode;
    const bool async = async_of(st);
    /* State 1's lookup, judged by state 2 under the same lists lock. */
    orv_status_t lookup_rc = ORV_OK;
    // These are locals and not part of the state, so state 2 has to follow state 1 within the same
    // entry, with nothing between them that could answer 55. The lists lock held across the two
    // needs the same.
    orv_uint64_t lookup_off = 0, lookup_len = 0;
    orv_fs_client_cap_t *lookup_cap = nullptr;
    for (;;) {
        switch (st->engine_state) {
        case 0:
            st->engine_state = 4;
            continue;
        case 1:
            // Only a write fetch that began with a lookup may come back here. The rollback before
            // it has emptied the result; a capability still in it would lose its reference when
            // state 2 writes the new one.
            ORV_ASSERT((st->flags & ORV_FS_CLIENT_CAP_FETCH_LOOKUP) && (st->flags & ORV_FS_CLIENT_CAP_FETCH_STARTW));
            ORV_ASSERT(st->res == nullptr || st->res->cap == nullptr);
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__retry_cap_lookup);
            st->cap = nullptr;
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_CAP_LOOKUP, node,
                                    st->request.offset, st->request.length);
            orv_mutex_lock(&orv_fs_client_cap_lists_lock); /* released in 2 */
            lookup_rc = orv_fs_client_cap_lookup(node, &st->request, 0x12, &lookup_off, &lookup_len, &lookup_cap);
            st->engine_state = 2;
            continue;
        case 2:
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_CHECK_CAP_LOOKUP, node, lookup_rc);
            if (lookup_rc == ORV_OK) {
                orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
                st->cap = lookup_cap;
                if (st->res != nullptr)
                    st->res->cap = lookup_cap;
                // The capability found is loaded, so neither a start write nor its lock is needed.
                // If a callback or result flags are still wanted, state 18 asks for them.
                // Otherwise state 22 finds no lock to release and the capability in the result,
                // and leaves the reference there.
                st->flags &= ~(ORV_FS_CLIENT_CAP_FETCH_GETRCAP | ORV_FS_CLIENT_CAP_FETCH_STARTW |
                               ORV_FS_CLIENT_CAP_FETCH_LOOKUP | ORV_FS_CLIENT_CAP_FETCH_DATA_WRITE);
                if (st->flags & (ORV_FS_CLIENT_CAP_FETCH_RENEW | ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS)) {
                    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__retry_cap_lookup_success_more_work);
                    st->engine_state = 18;
                } else {
                    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__retry_cap_lookup_success_done);
                    st->engine_state = 22;
                }
                continue;
            }
            if (lookup_rc == ORV_FS_CLIENT_E_CAP_TOO_MANY_REFS) {
                // Unlocked before fail, which runs the rollback and, in an asynchronous run, the
                // caller's completion. Neither may run under the lists lock.
                orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
                return fail(st, lookup_rc);
            }
            if (lookup_rc == ORV_FS_CLIENT_E_CAP_LOADING) {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__retry_cap_lookup_wait_for_inflight);
                ORV_ASSERT(orv_fs_client_cap_is_write(lookup_cap));
                if (st->res != nullptr)
                    st->res->cap = lookup_cap;
                wait_for_placeholder(st, lookup_cap);
            } else {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__retry_cap_lookup_need_new_cap);
                if (make_placeholder(st, lookup_off, lookup_len) != ORV_OK) {
                    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
                    return fail(st, 5);
                }
            }
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            st->engine_state = 4;
            continue;
        case 3:
            // The entry for a batch of end writes. It differs from state 0 only in its counter.
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__batch_endw);
            st->engine_state = 4;
            continue;
        case 4:
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_START, node, st->flags);
            // An end write does not ask for the capability's lock. It goes straight to state 6.
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_ENDW) {
                st->engine_state = 6;
                continue;
            }
            // Nothing to load or lock: the fetch is only after a callback or result flags, or its
            // lookup found a loaded capability and left it with the result.
            if (st->cap == nullptr) {
                st->engine_state = 18;
                continue;
            }
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD) {
                st->generation = st->cap->generation;
                st->engine_state = 5;
                status = ORV_OK;
                continue;
            }
            // Set before the call, since a grant can run lock_done in another thread before
            // orv_fs_client_cap_lock_get has returned. Any answer but 55, errors included, is
            // handled by state 5 in the next pass.
            st->engine_state = 5;
            status = orv_fs_client_cap_lock_get(st->cap, 0, async ? lock_done : nullptr, st, nullptr);
            if (status == 55)
                return 55;
            continue;
        case 5: {
            // The fetch that was loading the capability ran out of quota. That does not fail this
            // waiter: it lets go of the failed capability and looks the range up again, where it
            // may find another one or make its own start write. A waiter granted the lock learns
            // the same from the capability's flags below.
            if (status == ORV_FS_CLIENT_E_CAP_QUOTA) {
                _orv_fs_client_cap_fetch_engine__cap_rollback_work(st, __LINE__);
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__sync_lock_waiter_quota_retry);
                st->engine_state = 1;
                continue;
            }
            if (status != ORV_OK)
                return fail(st, status);
            orv_fs_client_cap_t *cap = st->cap;
            st->flags |= ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD;
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__BECOME_ONLY_WRITER, node,
                                    (orv_uint64_t)(uintptr_t)cap);
            orv_spinlock_lock(&cap->spinlock);
            const orv_uint32_t cf = cap->flags;
            orv_spinlock_unlock(&cap->spinlock);
            // LOAD_FAILED is tested last because start_write_reply sets it together with OBJ_GONE
            // or QUOTA_ERROR. Tested first, it would hide the reason and waiters would lose the
            // quota retry.
            orv_status_t rc = (cf & ORV_FS_CLIENT_CAP_F_OBJ_GONE)      ? ORV_FS_CLIENT_E_NOENT
                              : (cf & ORV_FS_CLIENT_CAP_F_QUOTA_ERROR) ? ORV_FS_CLIENT_E_CAP_QUOTA
                              : (cf & ORV_FS_CLIENT_CAP_F_LOAD_FAILED) ? ORV_FS_CLIENT_E_CAP_LOAD_FAILED
                                                                       : ORV_OK;
            if (rc == ORV_FS_CLIENT_E_CAP_QUOTA) {
                _orv_fs_client_cap_fetch_engine__cap_rollback_work(st, __LINE__);
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__async_lock_waiter_quota_retry);
                st->engine_state = 1;
                continue;
            }
            if (rc != ORV_OK)
                return fail(st, rc);
            if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_WAITING) &&
                (st->flags & (ORV_FS_CLIENT_CAP_FETCH_GETRCAP | ORV_FS_CLIENT_CAP_FETCH_STARTW)) &&
                (cf & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)) {
                if (!(st->flags & (ORV_FS_CLIENT_CAP_FETCH_RENEW | ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS))) {
                    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__WAITER_GET_CAP, node,
                                            (orv_uint64_t)(uintptr_t)cap);
                    _orv_fs_client_cap_sanity_check_light(cap, ORV_FILE_LINE);
                    st->engine_state = 22;
                    continue;
                }
                // The other fetch loaded the capability, but the callback or result flags still
                // need a request of their own. The lock is released first, so others can use the
                // capability while that request is out. Clearing GETRCAP keeps the reply from
                // attaching a second map to it.
                st->flags &= ~(ORV_FS_CLIENT_CAP_FETCH_GETRCAP | ORV_FS_CLIENT_CAP_FETCH_STARTW |
                               ORV_FS_CLIENT_CAP_FETCH_LOOKUP);
                orv_fs_client_cap_lock_release(cap, 0);
                st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD;
                orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__WAITER_GET_CAP_NEED_MORE, node,
                                        (orv_uint64_t)(uintptr_t)cap);
            }
            if (st->flags & (ORV_FS_CLIENT_CAP_FETCH_GETRCAP | ORV_FS_CLIENT_CAP_FETCH_RENEW |
                             ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS))
                st->engine_state = 18;
            else if (st->flags & ORV_FS_CLIENT_CAP_FETCH_STARTW)
                st->engine_state = 13;
            else if (st->flags & ORV_FS_CLIENT_CAP_FETCH_ENDW)
                st->engine_state = 6;
            else
                orv_panic("fs_client_cap: invalidid cap_cache operation\n");
            continue;
        }
        case 6: {
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH) {
                st->engine_state = 11;
                continue;
            }
            orv_fs_client_cap_t *cap = st->cap;
            orv_uint32_t next = 10;
            // Locks are taken in the order accounting, attributes, capability, orvnode, and the
            // next state is chosen under them. A difference of 1 means this is the last write
            // capability with no end write out: 3 capabilities and 2 end writes make it the last,
            // 3 and 1 do not. Only the last one under an exclusive callback waits for the others
            // (9) or commits pending attributes first (7).
            orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
            orv_mutex_lock(&node->attribs.lock);
            orv_spinlock_lock(&cap->spinlock);
            const bool last = node->u.file.write_caps - node->u.file.end_writes == 1;
            if ((cap->flags & ORV_FS_CLIENT_CAP_F_EX_MODE) && last) {
                if (cap->flags & ORV_FS_CLIENT_CAP_F_REASONS) {
                    next = 9;
                } else if (node->u.file.pending_flags & 7) {
                    orv_spinlock_lock(&node->spinlock);
                    // Called with the orvnode's spin lock held, so a hook installed here must
                    // neither block nor take that lock. With dirty pages the commit is skipped and
                    // the end write goes out directly.
                    const bool dirty = orv_fs_client_cap_fetch_ops.is_dirty(node);
                    orv_spinlock_unlock(&node->spinlock);
                    if (!dirty) {
                        st->commit_attempts = 0;
                        next = 7;
                    }
                }
            }
            orv_spinlock_unlock(&cap->spinlock);
            orv_mutex_unlock(&node->attribs.lock);
            orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
            st->engine_state = next;
            continue;
        }
        case 7:
            st->commit_attempts++;
            st->engine_state = 8;
            status = orv_fs_client_cap_fetch_ops.sam_setattr(st, async ? fm_done : nullptr);
            if (status == 55)
                return 55;
            continue;
        case 8: {
            bool still = false;
            if (status == ORV_OK) {
                orv_mutex_lock(&node->attribs.lock);
                still = (node->u.file.pending_flags & 7) != 0;
                orv_mutex_unlock(&node->attribs.lock);
            }
            if (still) {
                orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LAST_WCAP_FAILED_TO_COMMIT_ATTRIBUTES1,
                                        node, st->commit_attempts);
                orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LAST_WCAP_FAILED_TO_COMMIT_ATTRIBUTES2,
                                        node, (orv_uint64_t)(uintptr_t)st->cap);
                orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LAST_WCAP_FAILED_TO_COMMIT_ATTRIBUTES3,
                                        node, node->u.file.pending_flags);
                // Attributes can become pending again while the first commit is out, so it is
                // tried once more. After the second attempt, or when a commit fails, the end write
                // goes out anyway; holding it back would keep the write open at the file manager.
                if (st->commit_attempts == 1) {
                    st->engine_state = 7;
                    continue;
                }
            }
            st->engine_state = 10;
            continue;
        }
        case 9: {
            st->engine_state = 10;
            // The two reason masks differ in one bit: 0x3e000000 brings a capability to this
            // state, but only 0x1e000000 makes it wait. One that carries just 0x20000000 goes on
            // to its end write at once.
            if (!(orv_fs_client_cap_flags(st->cap) & ORV_FS_CLIENT_CAP_F_WAIT_REASONS))
                continue;
            orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
            // No end write out means nothing to wait for. The orvnode has room for one parked
            // engine, so a second one goes on without waiting and does not overwrite the first,
            // which nobody could then resume.
            if (node->u.file.end_writes == 0 || node->u.file.inflight_end_write_waiter != nullptr) {
                orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
                continue;
            }
            if (async) {
                // From the unlock on, the state belongs to whoever takes the waiter off the
                // orvnode. engine_state is already 10, so the resumed engine goes on with the end
                // write.
                node->u.file.inflight_end_write_waiter = st;
                orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
                return 55;
            }
            // The condition is shared by all orvnodes, so a wake-up may be meant for another one,
            // and the count is tested again each time.
            while (node->u.file.end_writes != 0)
                orv_cond_wait(&orv_fs_client_cap_inflight_end_write_cond, &orv_fs_client_cap_accounting_lock);
            orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
            continue;
        }
        case 10:
            if (!(st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH)) {
                orv_fm_obj_end_write_args_t &a = st->call.ew.args;
                a.end_write_type = 1;
                a.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id(node);
                a.elems = {};
                // Filled in only now, after the commit in state 7 or the wait in state 9, so that
                // the element is built from the orvnode and capability as they are after those
                // steps. A batch brings its arguments with it.
                orv_fs_client_cap_setup_end_write_element_args(node, st->cap, &a.elem);
            }
            st->engine_state = 11;
            continue;
        case 11:
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_LAUNCH_ENDW, node,
                                    (orv_uint64_t)(uintptr_t)st->cap, st->call.ew.args.end_write_type);
            st->engine_state = 12;
            // Sent with the credentials kept in the capability, not with st->ucreds, which are
            // null for an end write. For a batch, the credentials of st->cap serve the whole call.
            status = orv_fs_client_fm_end_write(node, st->cap->ucreds, &st->eintr, 0, &st->call.ew.args,
                                                &st->call.ew.res, async ? fm_done : nullptr, st, nullptr);
            if (status == 55)
                return 55;
            continue;
        case 12: {
            // Running out of retries does not finish an end write, because the write would stay
            // open at the file manager. It is sent again until some other answer comes, while
            // those waiting for the deprecation are told now and need not wait that long.
            if (status == ORV_FS_CLIENT_E_RPC_RETRIES) {
                tell_waiters_retries_exhausted(st);
                st->engine_state = 11;
                continue;
            }
            /* A forgotten write whose end carried no length loses nothing:
             * it counts as ended (the times it carried go with the next
             * write's end). */
            status = orv_fs_client_cap_reopen_lengthless_ended(st, status);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_ENDW) {
                if (orv_fs_client_cap_reopen_first(st, status)) {
                    st->engine_state = 16;
                    continue;
                }
                if (status != ORV_OK) {
                    if (!(st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH)) /* a batch's elements: its clean-up */
                        orv_fs_client_cap_end_write_failed(node, &st->call.ew.args.elem, status);
                    return fail(st, status);
                }
                if (st->call.ew.res.elem_delta_cap_used != 0)
                    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_endw_returned_delta_cap);
                st->engine_state = 22;
                continue;
            }
            /* A write capability renewed in place: its old write ended
             * first, answered as any end write. A length the manager
             * forgot is opened again (16); one still lost latches EIO for
             * the file's next sync, and a failure reaches the
             * deprecation's waiters. */
            if (orv_fs_client_cap_reopen_first(st, status)) {
                st->engine_state = 16;
                continue;
            }
            orv_fs_client_cap_reopen_reset(st);
            const orv_fm_obj_end_write_element_args_t *e = &st->call.ew.args.elem;
            if (status != ORV_OK) {
                orv_log(ORV_LOG_WARNING, 0, "fs_client: ~I: the end write of a write renewed in place failed: ~E\n",
                        &node->obj_id, status);
                orv_fs_client_cap_end_write_failed(node, e, status);
            }
            // Freed by hand: this state does not have ENDW set, so the final put would not free
            // it.
            orv_fm_obj_end_write_res_free(&st->call.ew.res);
            orv_mutex_lock(&orv_fs_client_cap_lists_lock);
            // Both steps happen under one hold of the lists lock, so no lookup sees the capability
            // half changed. It is then a placeholder again, still write-locked by this fetch, and
            // state 13 loads it anew. A failed end of the old write does not prevent the new one.
            orv_fs_client_cap_detach_map_caps(st->cap);
            orv_fs_client_cap_move_cap_out_of_deprecated_list(st->cap, status);
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            st->engine_state = 13;
            continue;
        }
        case 13: {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__startw);
            orv_fs_client_cap_t *cap = st->cap;
            orv_fm_obj_start_write_args_t &a = st->call.sw.args;
            a = {};
            a.flags = 0x20;
            orv_spinlock_lock(&node->spinlock);
            if ((node->fs_flags & 0x1800) == 0x800) {
                a.flags |= 0x8;
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__startw_with_quiesce);
            }
            a.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
            a.obj_id = node->obj_id;
            memcpy(&a.map_hint, node->map_hint, sizeof(a.map_hint));
            // Has to come before attrs_for_call below, which tests this flag: under a CW callback
            // the start write then brings attributes back even if the caller did not ask for them.
            if (node->callback.cb_type == ORV_FM_CB_TYPE_CW)
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
            /* The write goes under the callback the client holds: the file
             * manager keeps it by its id (and breaks the others'). */
            a.callback_id = node->callback.cb_id;
            orv_spinlock_unlock(&node->spinlock);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_QUOTA_RETRY)
                a.flags |= 0x10;
            /* A placeholder until the start write goes out (its engine's
             * clear_placeholder), after any new callback it takes. */
            orv_spinlock_lock(&cap->spinlock);
            a.offset = cap->map_and_caps.offset;
            a.length = cap->map_and_caps.length;
            orv_spinlock_unlock(&cap->spinlock);
            if (st->range_hint != nullptr) {
                a.max_exp_time.ts_sec = (orv_uint32_t)st->range_hint[0];
            }
            orv_sm_attr_set_t *attrs = attrs_for_call(st);
            if (attrs != nullptr) {
                a.attr_spec = orv_fs_client_cap_fetch_ops.full_attr_spec();
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__startw_with_attrs);
            }
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_LAUNCH_STARTW, node, a.offset,
                                    a.length);
            // Counted before the call goes out, since the reply can be handled before the call
            // returns. State 14 takes one off for each launch, whether the start write worked or
            // not, so each pass stays balanced.
            orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
            node->u.file.start_writes++;
            orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
            st->engine_state = 14;
            status = orv_fs_client_fm_start_write(node, cap, st->ucreds, &st->eintr, nullptr, 0, &a,
                                                  &st->call.sw.res, attrs, async ? fm_done : nullptr, st, nullptr);
            if (status == 55)
                return 55;
            continue;
        }
        case 14: {
            orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
            node->u.file.start_writes--;
            orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
            bool failed = false;
            orv_status_t r = start_write_reply(st, status, &failed);
            if (!failed) {
                st->engine_state = (orv_uint32_t)r;
                continue;
            }
            free_attrs(st);
            orv_fm_obj_start_write_res_free(&st->call.sw.res);
            // Out of quota earns one more start write, not more: the flag set here makes a second
            // such failure final and adds 0x10 to the next request. The failed capability keeps
            // its quota mark for its waiters, while the rollback empties the result, as state 1
            // requires.
            if (r == ORV_FS_CLIENT_E_QUOTA && !(st->flags & ORV_FS_CLIENT_CAP_FETCH_QUOTA_RETRY)) {
                ORV_ASSERT(st->flags & ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD);
                _orv_fs_client_cap_fetch_engine__cap_rollback_work(st, __LINE__);
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_QUOTA_RETRY;
                st->engine_state = 1;
                continue;
            }
            // A file that would be too large fails without being logged as an exception.
            return fail(st, r, r != ORV_FS_CLIENT_E_FILE_TOO_LARGE);
        }
        case 15:
            free_attrs(st);
            orv_fm_obj_start_write_res_free(&st->call.sw.res);
            // A pending end write leads through 6 to 12. As ENDW is not set there, state 12 goes
            // on to state 13 and a new start write. The round repeats until a reply finds the
            // capability not deprecated meanwhile and its serial accepted.
            st->engine_state = st->end_write_pending ? 6 : 22;
            continue;
        case 16: /* an end write's forgotten write: opened again */
            if (!st->reopen.armed)
                return fail(st, 7);
            st->engine_state = 17;
            status = orv_fs_client_cap_reopen_start(st, async ? fm_done : nullptr);
            if (status == 55)
                return 55;
            continue;
        case 17: /* and ended with its length */
            if (!st->reopen.armed)
                return fail(st, 7);
            if (status != ORV_OK) {
                status = reopened(st, status);
                continue;
            }
            st->engine_state = 23;
            // Status ORV_OK here means the write is open again, so it can now be ended with the
            // length the file manager had lost.
            status = orv_fs_client_cap_reopen_end(st, async ? fm_done : nullptr);
            if (status == 55)
                return 55;
            continue;
        case 23:
            if (!st->reopen.armed)
                return fail(st, 7);
            if (status == ORV_FS_CLIENT_E_RPC_RETRIES) { /* the end write sent again */
                tell_waiters_retries_exhausted(st);
                st->engine_state = 17;
                // Without this, state 17 would take the retry status for a failed reopening. With
                // ORV_OK it sends the end write again on the write that is already open.
                status = ORV_OK;
                continue;
            }
            status = reopened(st, status);
            continue;
        case 18: {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap);
            orv_fm_obj_get_r_capability_args_t &a = st->call.rcap.args;
            a = {};
            a.flags = 0x100;
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK) {
                a.flags |= 0x20;
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_no_cb_ok);
            }
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_GETRCAP)
                a.flags |= 0x1;
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_DATA_WRITE)
                a.flags |= 0x80;
            orv_sm_attr_set_t *attrs = attrs_for_call(st);
            if (attrs != nullptr) {
                a.flags |= 0x4;
                a.attr_spec = orv_fs_client_cap_fetch_ops.full_attr_spec();
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_with_attrs);
            }
            orv_spinlock_lock(&node->spinlock);
            a.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
            a.obj_id = node->obj_id;
            memcpy(&a.map_hint, node->map_hint, sizeof(a.map_hint));
            orv_spinlock_unlock(&node->spinlock);
            static const orv_uint8_t empty[16] = {};
            if (memcmp(node->map_hint, empty, sizeof(empty)) == 0) {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_missing_map_hint);
                if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
                    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__get_rcap_missing_map_hint__obj_is_dir);
            }
            a.max_break_version = 5;
            // For this request the hint's slots are callback id (0), wanted callback type (1) and
            // client handle (2). RENEW asks for a new callback by type; without it, the callback
            // already held is named by id and handle. Without a hint, RENEW sends type 0 and the
            // other case names no callback.
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_RENEW) {
                a.desired_cb_type = st->range_hint != nullptr ? (orv_fm_cb_type_t)st->range_hint[1] : 0;
            } else if (st->range_hint != nullptr) {
                a.callback_id = st->range_hint[0];
                a.cb_client_handle = st->range_hint[2];
            }
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH_ENG_LAUNCH_GETRCAP, node, a.flags,
                                    a.callback_id);
            st->engine_state = 19;
            status = orv_fs_client_fm_get_r_capability(
                node, st->ucreds, &st->eintr, (st->flags & ORV_FS_CLIENT_CAP_FETCH_RCAP_FLAG4) ? 4 : 0,
                &st->call.rcap.result_flags, &a, &st->call.rcap.res, attrs, async ? fm_done : nullptr, st, nullptr);
            if (status == 55)
                return 55;
            continue;
        }
        case 19: {
            bool failed = false;
            orv_status_t r = read_cap_reply(st, status, &failed);
            if (failed) {
                // Freed before fail, which may give the state back; the put frees only end-write
                // replies.
                orv_fm_obj_get_r_capability_res_free(&st->call.rcap.res);
                return fail(st, r);
            }
            st->engine_state = (orv_uint32_t)r;
            continue;
        }
        case 20: {
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS) {
                // The attributes are already applied. With the flag cleared, a second round for a
                // retired capability does not ask for them again. The parent hook runs while the
                // attribute set is still there, before free_attrs below.
                st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
                if (st->flags & ORV_FS_CLIENT_CAP_FETCH_PARENT_INFO)
                    orv_fs_client_cap_fetch_ops.parent_info(st);
            }
            free_attrs(st);
            if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS) && st->res != nullptr) {
                st->res->result_flags = st->call.rcap.res.perm_word1 | st->call.rcap.res.perm_word2;
                /* The bits are as old as their reply: a break after it
                 * makes them stale. */
                st->res->reply_serial = st->call.rcap.res.reply_serial;
                st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS;
            }
            orv_fm_obj_get_r_capability_res_free(&st->call.rcap.res);
            if (st->retry_rcap && st->cap != nullptr) {
                orv_mutex_lock(&orv_fs_client_cap_lists_lock);
                orv_fs_client_cap_detach_map_caps(st->cap);
                orv_spinlock_lock(&st->cap->spinlock);
                // Keeps the two list bits, puts the lock bit back and drops the rest. A capability
                // with ON_CAP_LIST, WRITE_LOCKED and RETIRE comes out with the first two. RETIRE
                // has to go, or the next reply would be judged retired as well and the request
                // would be repeated without end. The lock stays with this fetch, so waiters keep
                // waiting.
                st->cap->flags = (st->cap->flags & (ORV_FS_CLIENT_CAP_F_ON_CAP_LIST |
                                                    ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST)) |
                                 ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
                orv_spinlock_unlock(&st->cap->spinlock);
                orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
                orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__SET_IO_IN_FLIGT_RETRY_RCAP, node,
                                        (orv_uint64_t)(uintptr_t)st->cap);
                st->engine_state = 18;
                continue;
            }
            st->engine_state = 22;
            continue;
        }
        case 21:
        case 22:
            drop_creds(st);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD) {
                orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DONE_WRITE_LOCK, node,
                                        (orv_uint64_t)(uintptr_t)st->cap);
                orv_fs_client_cap_lock_release(st->cap, 0);
                st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_LOCK_HELD;
            }
            // If the result names the capability, the reference goes to the caller with it;
            // otherwise the engine drops it here, after the lock. An end write's capability is
            // left alone, as its completion still needs it.
            if (st->cap != nullptr && !(st->flags & ORV_FS_CLIENT_CAP_FETCH_ENDW) &&
                (st->res == nullptr || st->res->cap != st->cap))
                orv_fs_client_cap_release(st->cap, 0);
            st->status = ORV_OK;
            return complete(st);
        default: /* anything past 23 */
            return fail(st, 7);
        }
    }
}

void orv_fs_client_cap_fetch_engine__alt_dispatch(state_t *st)
{
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch__dispatch_fetch_engine);
    orv_fs_client_cap_fetch_engine(ORV_OK, st);
}

state_t *orv_fs_client_cap_take_inflight_end_write_waiter(orv_fs_client_cache_orvnode_t *node)
{
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return nullptr;
    // Call it under the accounting lock, the one state 9 parks the engine under. Taking the waiter
    // also clears the slot, so an engine is resumed once. Null means that none is parked or the
    // orvnode is not a file.
    auto *st = static_cast<state_t *>(node->u.file.inflight_end_write_waiter);
    node->u.file.inflight_end_write_waiter = nullptr;
    return st;
}

static void resume_disp(void *st, void *) { orv_fs_client_cap_fetch_engine__alt_dispatch(static_cast<state_t *>(st)); }

void orv_fs_client_cap_resume_inflight_end_write_waiter(state_t *st)
{
    // Normally resumed from the dispatch queue, so the thread that finished the last end write
    // does not run another engine on its own stack. If it cannot be queued it runs right here: it
    // is already off the orvnode, and nobody else would resume it.
    if (orv_fs_client_cap_alt_dispatch(resume_disp, st, nullptr) != ORV_OK)
        orv_fs_client_cap_fetch_engine__alt_dispatch(st);
}

/* ---- the entries ------------------------------------------------------------------------------- */

orv_status_t _orv_fs_client_cap_fetch(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                      orv_uint32_t flags, orv_fs_client_cap_request_t *request,
                                      orv_uint64_t *range_hint, orv_fs_client_cap_fetch_res_t *result,
                                      orv_fs_client_cap_fetch_done_t callback, void *user_data, void *callback_arg)
{
    // With a callback, 55 means that the callback gets the outcome. Any other answer was reached
    // before an engine was started, such as a capability found at once or no memory, and the
    // callback is not called: the caller has to handle it itself.
    // orv_fs_client_cap_fetch__get_write_cap relies on this.
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch);
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // The reclaim runs with the lists lock released. If it fails, the fetch ends before it holds
    // anything; if it works, the limit is not tested again and the fetch goes on.
    if (orv_fs_client_cap_memory.used > orv_fs_client_cap_memory.max) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_status_t rc = orv_fs_client_cap_memory_reclaim();
        if (rc != ORV_OK)
            return rc;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    }
    enum { NOTHING, WAIT, CREATE } todo = NOTHING;
    orv_uint64_t off = request != nullptr ? request->offset : 0, len = request != nullptr ? request->length : 0;
    orv_fs_client_cap_t *found = nullptr;
    // A lookup needs both a request and a result; neither is tested here. The lists lock stays
    // held from the lookup until the placeholder is attached or the wait is set up, so two fetches
    // cannot both miss the same range and both create it.
    if (flags & ORV_FS_CLIENT_CAP_FETCH_LOOKUP) {
        result->cap = nullptr;
        orv_uint32_t lf = ORV_FS_CLIENT_CAP_LOOKUP_LOADING;
        if (flags & ORV_FS_CLIENT_CAP_FETCH_WRITE_HINT)
            lf |= ORV_FS_CLIENT_CAP_LOOKUP_WRITE_HINT;
        orv_status_t lr = orv_fs_client_cap_lookup(node, request, lf, &off, &len, &found);
        if (lr == ORV_FS_CLIENT_E_CAP_TOO_MANY_REFS) {
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            return lr;
        }
        if (lr == ORV_OK) {
            result->cap = found;
            if (!(flags & (ORV_FS_CLIENT_CAP_FETCH_RENEW | ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS))) {
                orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
                return ORV_OK;
            }
            found = nullptr; /* the result holds it; nothing to load */
        } else if (lr == ORV_FS_CLIENT_E_CAP_LOADING) {
            result->cap = found;
            todo = WAIT;
        } else {
            todo = CREATE;
        }
    }
    if ((flags & ORV_FS_CLIENT_CAP_FETCH_RENEW) && result != nullptr) {
        result->callback_id = 0;
        result->cb_client_handle = 0;
        result->callback_type = 0;
    }
    state_t *st = orv_fs_client_cap_state_get();
    if (st == nullptr) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(5, 0, &rollback);
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH, node, flags, 5);
        // The lookup may have left a referenced capability in the result. No engine exists yet
        // that would release it on failure, so it is done here, with the lists lock already
        // released.
        if (result != nullptr && result->cap != nullptr) {
            orv_fs_client_cap_release(result->cap, ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC);
            result->cap = nullptr;
        }
        return 5;
    }
    st->flags = flags;
    if (request != nullptr) {
        st->eintr = request->eintr;
        if (request->action_mask & ORV_FS_CLIENT_CAP_REQUEST_COPY) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch_do_io__wcap);
            // The whole request is kept, since state 1 looks the range up again from this copy
            // after a quota failure. In the other case only the action mask is kept and the range
            // in the state stays 0.
            st->request = *request;
        } else {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch_do_io__non_wcap);
            st->request.action_mask = request->action_mask;
        }
    } else {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_fetch_do_io__non_wcap);
    }
    st->orvnode = node;
    st->res = result;
    if (todo == WAIT) {
        wait_for_placeholder(st, found);
    } else if (todo == CREATE) {
        st->request.action_mask = request->action_mask;
        if (make_placeholder(st, off, len) != ORV_OK) {
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            orv_fs_client_cap_state_put(st);
            orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
            orv_fs_client_exception(5, 0, &rollback);
            return 5;
        }
    } else {
        st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // The engine drops the credentials when it ends, so it gets a reference of its own, taken
    // before it can run.
    if (ucreds != nullptr)
        orv_sec_ucreds_take(ucreds);
    st->ucreds = ucreds;
    st->callback = callback;
    st->user_data = user_data;
    st->callback_arg = callback_arg;
    st->range_hint = range_hint;
    st->engine_state = 0;
    orv_status_t rc = orv_fs_client_cap_fetch_engine(ORV_OK, st);
    // The answer is 55 even when the engine finished within the call: the callback has had the
    // real status or will get it, and st may already be gone, so it is not touched here.
    if (callback != nullptr) {
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH, node, flags, 55);
        return 55;
    }
    drop_creds(st);
    orv_fs_client_cap_state_put(st);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH, node, flags, rc);
    return rc;
}

void orv_fs_client_cap_end_write_state_init(state_t *st, orv_fs_client_cap_t *cap,
                                            orv_fs_client_cap_fetch_done_t callback, void *arg, void *counter)
{
    // Prepares a cleared state for one capability that is still attached to its orvnode. The flags
    // and the entry state are assigned, not added to, so a batch has to set BATCH and its own
    // entry state after this call.
    st->callback = callback;
    st->user_data = arg;
    st->cap = cap;
    st->orvnode = cap->orvnode;
    st->callback_arg = counter;
    st->status = ORV_OK;
    st->rollback = 0;
    st->flags = ORV_FS_CLIENT_CAP_FETCH_ENDW;
    st->ucreds = nullptr;
    st->range_hint = nullptr;
    st->res = nullptr;
    st->eintr = {};
    st->call.ew.res = {};
    st->engine_state = 0;
}

orv_status_t orv_fs_client_cap_end_write(orv_fs_client_cap_t *cap, orv_fs_client_cap_fetch_done_t callback, void *arg,
                                         void *counter)
{
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_endw);
    // Without a state the answer is 5 and the callback is not called; the write is then still open
    // and the capability unchanged. Otherwise a caller with a callback gets 55 and hears the
    // outcome there.
    state_t *st = orv_fs_client_cap_state_get();
    if (st == nullptr) {
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__END_WRITE, cap->orvnode,
                                (orv_uint64_t)(uintptr_t)cap, 5);
        return 5;
    }
    orv_fs_client_cap_end_write_state_init(st, cap, callback, arg, counter);
    orv_status_t rc = orv_fs_client_cap_fetch_engine(ORV_OK, st);
    if (callback != nullptr)
        return 55;
    orv_fs_client_cap_state_put(st);
    return rc;
}

/* ---- the write path's entry ---------------------------------------------------------------------- */

static void get_write_cap_done(orv_status_t status, void *ctx_arg, void *)
{
    // Runs as the completion of a background fetch and is called directly after a synchronous one.
    // ctx is a state record too, but it only carries the caller's wcap_ fields and the result; the
    // engine works on a second record of its own.
    auto *ctx = static_cast<state_t *>(ctx_arg);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__GET_WRITE_CAP, ctx->wcap_node, status,
                            (orv_uint64_t)(uintptr_t)ctx->wcap_res.cap);
    if (status == ORV_OK && ctx->wcap_res.cap != nullptr) {
        // The reference passes to the caller along with the pointer. If the caller wanted no
        // pointer, the fetch was only meant to bring a capability in, and its reference is given
        // back.
        if (ctx->wcap_out != nullptr)
            *ctx->wcap_out = ctx->wcap_res.cap;
        else
            orv_fs_client_cap_release(ctx->wcap_res.cap, ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC);
    }
    if (ctx->wcap_flags & ORV_FS_CLIENT_CAP_GET_WCAP_BACKGROUND) {
        if (ctx->wcap_ucreds != nullptr)
            orv_sec_ucreds_drop(&ctx->wcap_ucreds);
        orv_fs_client_cap_fetch_ops.shared_release(ctx->wcap_node);
    }
    orv_fs_client_cap_state_put(ctx);
}

orv_status_t orv_fs_client_cap_fetch__get_write_cap(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                    orv_uint32_t flags, orv_uint64_t offset, orv_uint64_t length,
                                                    orv_uint64_t *hint, orv_eintr_t *extra,
                                                    orv_fs_client_cap_t **out_cap)
{
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_get_write_cap);
    // Checks the map against the end of the write: 4096 bytes at 8192 are tested with length
    // 12288. If the map does not reach that far, the orvnode's read and write capabilities are
    // retired (3 is RCAPS plus WCAPS, with no exception). ANY_LIVE is dropped, because a
    // capability with the old map is no longer good enough.
    if ((flags & (ORV_FS_CLIENT_CAP_GET_WCAP_PAD | ORV_FS_CLIENT_CAP_GET_WCAP_ANY_LIVE)) &&
        orv_fs_client_cap_fetch_ops.check_map_against_length(node, offset + length) != ORV_OK) {
        orv_status_t rc = orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 3, nullptr, nullptr, nullptr);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "fs_client_llapi_io_write: Failed deprecate stale caps on ~I (~E)\n",
                    &node->obj_id, rc);
        flags &= ~ORV_FS_CLIENT_CAP_GET_WCAP_ANY_LIVE;
    }
    if ((flags & ORV_FS_CLIENT_CAP_GET_WCAP_ANY_LIVE) && out_cap == nullptr) {
        orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
        // A write capability whose end write is out does not count: 2 capabilities and 1 end write
        // leave one live, 1 and 1 leave none. This shortcut hands nothing back, so it is only
        // taken when the caller passed no out_cap.
        const bool live = node->u.file.write_caps > node->u.file.end_writes;
        orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
        if (live) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_get_write_cap__write_hint_hit);
            return ORV_OK;
        }
    }
    state_t *ctx = orv_fs_client_cap_state_get();
    if (ctx == nullptr)
        return 5;
    ctx->request.action_mask = 0x38000000;
    ctx->request.offset = offset;
    ctx->request.length = length;
    if (extra != nullptr)
        ctx->request.eintr = *extra;
    ctx->wcap_out = out_cap;
    ctx->wcap_flags = flags;
    ctx->wcap_node = node;
    orv_uint32_t fetch_flags = ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
    if (flags & ORV_FS_CLIENT_CAP_GET_WCAP_WITH_ATTRS)
        fetch_flags |= ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
    if (flags & ORV_FS_CLIENT_CAP_GET_WCAP_ANY_LIVE)
        fetch_flags |= ORV_FS_CLIENT_CAP_FETCH_WRITE_HINT;
    bool widened = false;
    if (flags & ORV_FS_CLIENT_CAP_GET_WCAP_PAD) {
        fetch_flags |= ORV_FS_CLIENT_CAP_FETCH_PADDED;
        // Small writes near the start of the file ask for the padded range from 0. 500 bytes at
        // 1000 end at 1500 and are widened; 1000 bytes at 65000 end at 66000, above 0xffff
        // (65535), and keep their exact range.
        if (offset + length <= 0xffff) {
            ctx->request.offset = 0;
            ctx->request.length = ORV_FS_CLIENT_CAP_GET_WCAP_PADDED_LENGTH;
            widened = true;
        }
    }
    const bool background = (flags & ORV_FS_CLIENT_CAP_GET_WCAP_BACKGROUND) != 0;
    if (background) {
        // The completion may run after the caller has gone on, so the orvnode and the credentials
        // each get a reference for it. They are taken before the fetch, as the completion can also
        // run within it. get_write_cap_done gives both back.
        orv_fs_client_cap_fetch_ops.shared_take(node);
        if (ucreds != nullptr)
            orv_sec_ucreds_take(ucreds);
        ctx->wcap_ucreds = ucreds;
    }
    orv_status_t rc;
    for (;;) {
        rc = _orv_fs_client_cap_fetch(node, ucreds, fetch_flags, &ctx->request, hint, &ctx->wcap_res,
                                      background ? get_write_cap_done : nullptr, ctx, nullptr);
        // Only a background fetch answers 55. ctx then belongs to get_write_cap_done and may
        // already have been put back.
        if (rc == 55)
            return 55;
        /* Out of quota for the widened range: the exact range may fit
         * (the call engines report the manager's 14063 as 6769). */
        if ((rc == ORV_FM_E_OUT_OF_QUOTA || rc == ORV_FS_CLIENT_E_QUOTA) && widened) {
            // Clearing this limits the fallback to one try. A background engine's outcome does not
            // come through here, so its range is not narrowed again.
            widened = false;
            ctx->request.offset = offset;
            ctx->request.length = length;
            continue;
        }
        break;
    }
    // Any answer but 55 means the completion has not run, in the background case too. Calling it
    // here hands out the capability, drops the background references and puts ctx back, so ctx
    // must not be used after this.
    get_write_cap_done(rc, ctx, nullptr);
    return orv_fs_client_internal_convert_status(rc);
}
