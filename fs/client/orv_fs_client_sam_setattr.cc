/* The storage access glue's setattr: the file's pending length, capacity
 * and times written to its component objects, with the capability the
 * capability fetch has just obtained or one of its own. Whatever does not
 * arrive is pending again afterwards. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_mem.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

using ss_t = orv_fs_client_sam_setattr_state_t;
// Not a result for callers: orv_fs_client_sam_call_verdict returns it to send the engine back to
// START, and another verdict goes to the failure path. The write's SAM_WRITE_RESTART is the same
// number for the same call, so the two change together.
constexpr orv_status_t SETATTR_RESTART = 6509;
// Bits of valid_attrs, which marks the fields of the attribute group that hold a value. A setattr
// of the times alone has 0x80 | 0x200 = 0x280, the write's ATTR_TIMES.
enum : orv_uint32_t {
    ATTR_LENGTH = 0x8,
    ATTR_CAPACITY = 0x10,
    ATTR_MTIME = 0x80,
    ATTR_CTIME = 0x200,
};

void setattr_trace(orv_uint32_t msg, const ss_t *s, orv_uint64_t v1, orv_uint64_t v2 = 0)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &s->node->obj_id, v1, v2));
}

bool same_time(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec == b.ts_sec && a.ts_nsec == b.ts_nsec;
}

void setattr_resume(orv_status_t status, void *state, void *)
{
    (void)orv_fs_client_sam_setattr_engine(status, static_cast<ss_t *>(state), nullptr);
}
void setattr_storage_done(void *state, orv_uint64_t, void *, orv_status_t status)
{
    setattr_resume(status, state, nullptr);
}

void setattr_alt_closure(orv_status_t status, void *alt, void *state)
{
    auto *s = static_cast<ss_t *>(state);
    orv_fs_client_sam_alt_signal(static_cast<orv_fs_client_sam_alt_t *>(alt),
                                 status != ORV_OK ? status : (orv_status_t)s->res.status);
}
using setattr_alt = orv_fs_client_sam_glue_alt<ss_t, orv_fs_client_sam_setattr_engine>;
const orv_fs_client_sam_alt_op_t setattr_op = {
    [](void *state, orv_fs_client_sam_alt_t *alt) {
        auto *s = static_cast<ss_t *>(state);
        // The engine takes a non-null done as the sign to run asynchronously, so with the closure
        // here its waits resume through callbacks and its end signals alt. arg1 and arg2 follow
        // the closure's order: alt first, then the state.
        s->done = setattr_alt_closure;
        s->arg1 = alt;
        s->arg2 = state;
    },
    setattr_alt::disp,
    setattr_alt::run,
};

/* PREPARE_ATTRIBUTES under the attribute lock: every change pending and
 * not in flight (the capacity not while a delta capacity is computed). */
void take_changes(ss_t *s)
{
    orv_fs_client_cache_orvnode_t *node = s->node;
    orv_sm_attr_obj_common_v1_t &g = s->attrs.common;
    const orv_uint32_t f = node->u.file.pending_flags;
    // Equality demands that the pending bit is set and the mask's other bits are clear. With a
    // length pending while an earlier one is in flight (0x11), the length stays behind for a later
    // setattr.
    if ((f & ORV_FS_CLIENT_SETATTR_PENDING_LENGTH) == ORV_FS_CLIENT_SETATTR_LENGTH) {
        // A copy stays in sent_length because cached_length may move once the lock is dropped;
        // land_changes compares the two to tell whether the length has to go again.
        s->sent_length = g.rsrc_length = node->attribs.cached_length;
        s->stored_at_send = node->attribs.storage_length;
        g.valid_attrs |= ATTR_LENGTH;
        // Pending 0x1 becomes in flight 0x10, and local_flags gains 0x1 to record that this
        // setattr has to clear or undo that mark.
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_LENGTH, &s->local_flags);
        setattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__SETATTR1, s, f, s->sent_length);
    }
    if ((f & ORV_FS_CLIENT_SETATTR_PENDING_CAPACITY) == ORV_FS_CLIENT_SETATTR_CAPACITY) {
        s->sent_capacity = g.rsrc_capacity_used = node->attribs.capacity_used;
        g.valid_attrs |= ATTR_CAPACITY;
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_CAPACITY, &s->local_flags);
        setattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__SETATTR2, s, f, s->sent_capacity);
    }
    if ((f & ORV_FS_CLIENT_SETATTR_PENDING_TIMES) == ORV_FS_CLIENT_SETATTR_TIMES) {
        s->sent_mtime = g.time_data_mod = node->attribs.mtime;
        s->sent_ctime = g.time_attr_mod = node->attribs.ctime;
        g.valid_attrs |= ATTR_MTIME | ATTR_CTIME;
        orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_TIMES, &s->local_flags);
        ORV_FS_CLIENT_OPSTAT_INC(op__delayed_timestamp__on_sam_setattr);
        setattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__SETATTR3, s, (orv_uint64_t)s->sent_mtime.ts_sec,
                      (orv_uint64_t)s->sent_ctime.ts_sec);
    }
}

/* DONE under the attribute lock. */
void land_changes(ss_t *s)
{
    orv_fs_client_cache_orvnode_t *node = s->node;
    // Ends the flight of one change. For the length, c is 0x1: the in-flight bit 0x10 is cleared,
    // and 0x1 is set again only if the file's value differs from the one sent. A change this
    // setattr does not carry is skipped, since its in-flight bit may belong to another operation.
    auto land = [&](orv_uint32_t c, bool moved) {
        if (!(s->local_flags & c))
            return;
        ORV_ASSERT_TAG(node->u.file.pending_flags & (c << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT),
                       "u.file.pending_flags");
        orv_fs_client_sam_setattr_flags_unset_flag(node, c << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT);
        if (moved)
            orv_fs_client_sam_setattr_flags_set_flag(node, c);
        s->local_flags &= ~c;
    };
    /* Storage holds the length sent now, as the stored length says. */
    if (s->local_flags & ORV_FS_CLIENT_SETATTR_LENGTH)
        orv_fs_client_sam_land_length(node, s->sent_length, s->stored_at_send);
    // Comes after the stored length is landed, because land clears the local length flag tested
    // just above. With 4096 sent and the file grown to 8192 meanwhile, the length becomes pending
    // again and a later setattr sends 8192.
    land(ORV_FS_CLIENT_SETATTR_LENGTH, node->attribs.cached_length != s->sent_length);
    land(ORV_FS_CLIENT_SETATTR_CAPACITY, node->attribs.capacity_used != s->sent_capacity);
    land(ORV_FS_CLIENT_SETATTR_TIMES,
         !same_time(node->attribs.mtime, s->sent_mtime) || !same_time(node->attribs.ctime, s->sent_ctime));
    ORV_ASSERT(s->local_flags == 0);
}

/* The end of a setattr: a fetched capability goes back (the caller's
 * stays the caller's). */
orv_status_t setattr_finish(ss_t *s, orv_status_t status, bool async)
{
    if (!s->given_cap)
        orv_fs_client_sam_call_release_cap(&s->call, 8);
    orv_fs_client_sam_call_cap_args_free(&s->call);
    s->call.cap = nullptr;
    s->call.final_status = status;
    if (s->writer != nullptr)
        orv_sec_ucreds_drop(&s->writer);
    setattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__STOP, s, (orv_uint64_t)status, s->call.attempt);
    // The last use of s: done may free it, as fetch_setattr_done does. That is why async comes in
    // as an argument and is not read from s here.
    if (s->done != nullptr)
        s->done(status, s->arg1, s->arg2);
    // An asynchronous caller gets the result through done alone, even when the engine never had to
    // wait.
    return async ? ORV_E_IN_PROGRESS : status;
}

} // namespace

// The caller has set node, ucreds, eintr, created and req_flags in s and keeps s alive until the
// end. With done null the result is returned. With done set, ORV_E_IN_PROGRESS goes with a call of
// done, but a file with nothing pending returns ORV_OK at once and done is not called.
orv_status_t orv_fs_client_sam_setattr(ss_t *s, orv_fs_client_cap_t *cap, orv_fs_client_sam_setattr_done_t done,
                                       void *arg1, void *arg2)
{
    orv_fs_client_cache_orvnode_t *node = s->node;
    setattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__START, s, node->u.file.pending_flags);
    memset(static_cast<void *>(&s->call), 0, sizeof(s->call));
    s->call.machine = ORV_FS_CLIENT_SAM_SETATTR;
    s->call.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__START;
    s->call.fetch_flags = ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
    s->call.cap_req.action_mask = 0x18000000;
    s->call.cap_req.offset = 0;
    s->call.cap_req.length = 0;
    s->call.cap_req.eintr = s->eintr;
    s->call.cap = cap;
    s->given_cap = cap != nullptr ? 1 : 0;
    s->local_flags = 0;
    s->done = done;
    s->arg1 = arg1;
    s->arg2 = arg2;
    orv_mutex_lock(&node->attribs.lock);
    // Changes that are only in flight do not count: flags of 0x10 give nothing to do here, as the
    // operation carrying that length lands it or makes it pending again.
    const bool nothing = (node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_CHANGES) == 0;
    orv_mutex_unlock(&node->attribs.lock);
    if (nothing)
        return ORV_OK;
    s->req = {};
    s->req.obj_id = node->obj_id;
    /* The writer's credentials when they are another's (open, mmap and
     * release change them under the orvnode spin lock). Referenced: an
     * open replacing them and the writer's release would leave them to
     * the credential cache's reclaim while the calls and retries use them. */
    s->writer = nullptr;
    orv_spinlock_lock(&node->spinlock);
    orv_sec_ucreds_t *writer = node->u.file.ucreds;
    // A reference is taken only for credentials other than the caller's own, and setattr_finish
    // drops it. Without such a writer the capability is fetched with s->ucreds.
    if (writer != nullptr && writer != s->ucreds) {
        orv_sec_ucreds_take(writer);
        s->writer = writer;
    }
    orv_spinlock_unlock(&node->spinlock);
    return orv_fs_client_sam_alt_call(&setattr_op, s, done != nullptr ? ORV_TRUE : ORV_FALSE);
}

// Runs the state machine until it ends or has to wait. c.state is advanced before a call that may
// finish later, so that setattr_resume can enter again with that call's status and go on from
// there. c.rollback at 2 means that changes are marked in flight and a failure must undo them. A
// given capability skips the fetch; a failed storage call with a fetched one goes through
// DEPRECATE_CAPS_DONE to a retry or the failure path.
orv_status_t orv_fs_client_sam_setattr_engine(orv_status_t status, ss_t *s, void *hint)
{
    orv_fs_client_sam_call_t &c = s->call;
    orv_fs_client_cache_orvnode_t *node = s->node;
    const bool async = s->done != nullptr;
    for (;;) {
        switch (c.state) {
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__START:
            memset(static_cast<void *>(&s->res), 0, sizeof(s->res));
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__LOOK_FOR_CAP;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__LOOK_FOR_CAP:
            c.state = s->given_cap ? ORV_FS_CLIENT_SAM_SETATTR_STATE__PREPARE_ATTRIBUTES
                                   : ORV_FS_CLIENT_SAM_SETATTR_STATE__FETCH_CAP;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__FETCH_CAP:
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__CHECK_FETCH;
            status = orv_fs_client_sam_call_fetch(&c, node, s->writer != nullptr ? s->writer : s->ucreds, hint,
                                                  async ? setattr_resume : nullptr, s);
            // The completion may already be running the engine on this state, so s and c are left
            // alone from here.
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__CHECK_FETCH:
            if (status != ORV_OK)
                goto fail;
            c.cap = c.fetch.cap;
            c.rollback = 1;
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__PREPARE_ATTRIBUTES;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__PREPARE_ATTRIBUTES:
            orv_fs_client_llapi_attrib_initialize_attr_set(&s->attrs.set, &s->attrs.common, nullptr, nullptr,
                                                           nullptr);
            orv_mutex_lock(&node->attribs.lock);
            take_changes(s);
            orv_mutex_unlock(&node->attribs.lock);
            // From here on a failure has to make the changes taken pending again.
            c.rollback = 2;
            (void)orv_fs_client_llapi_attrib_finalize_attr_set(&s->attrs.set);
            // The group is empty when take_changes found nothing to take, for example because
            // another operation has the changes in flight. The setattr then ends well without
            // calling storage.
            if (s->attrs.set.u.obj.common_vers == 0) {
                c.rollback = 0;
                return setattr_finish(s, ORV_OK, async);
            }
            s->req.set_attributes = &s->attrs.set;
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__SANITY_CHECK_CAP;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__SANITY_CHECK_CAP:
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__CALL_SAM;
            if (s->local_flags & ORV_FS_CLIENT_SETATTR_LENGTH) {
                orv_mutex_lock(&node->attribs.lock);
                const orv_status_t rc =
                    orv_sam_check_map_against_length(&node->attribs.layout_hdr, node->attr.comp_count, s->sent_length);
                orv_mutex_unlock(&node->attribs.lock);
                // The component map cannot take this length, so the whole setattr is put off:
                // capacity and times go back to pending with the length. The caller gets ORV_OK
                // although nothing was sent, and the pending flags are what tells that work
                // remains.
                if (rc != ORV_OK) {
                    ORV_FS_CLIENT_OPSTAT_INC(op__setattr__cannot_set_length_in_setattr);
                    orv_fs_client_sam_setattr_flags_undo_inflight(node, &s->local_flags);
                    setattr_trace(ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__SETATTR4, s, s->sent_length, (orv_uint64_t)rc);
                    c.rollback = 0;
                    return setattr_finish(s, ORV_OK, async);
                }
                s->req.new_length = s->sent_length;
                // The capability's written end is raised to the sent length and not lowered:
                // sending 10000 takes an end of 4096 to 10000 and leaves one of 20000. The spin
                // lock keeps a concurrent raise by a write from being lost.
                orv_spinlock_lock(&c.cap->spinlock);
                if (c.cap->off_plus_len < s->sent_length)
                    c.cap->off_plus_len = s->sent_length;
                orv_spinlock_unlock(&c.cap->spinlock);
            }
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__CALL_SAM:
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__CHECK_SAM;
            c.attempt++;
            if ((status = orv_fs_client_sam_call_cap_args(&c)) != ORV_OK)
                goto fail;
            orv_timeout_gettime(&c.start);
            orv_fs_client_cap_used(c.cap);
            status = orv_fs_client_sam_ops.setattr(s->req_flags, node->realm != nullptr ? node->realm->name : nullptr,
                                                   &s->req, &c.obj_sec, nullptr, async ? setattr_storage_done : nullptr,
                                                   s, 0, &s->res);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__CHECK_SAM:
            orv_fs_client_sam_call_note_end(&c, node, ORV_FS_CLIENT_TRACE_MSG_SAM_SETATTR__STALLED);
            if (status == ORV_OK)
                status = (orv_status_t)s->res.status;
            // Freed after res.status has been read and before a retry, whose START zeroes the
            // whole structure.
            orv_sam_setattr_res_t_free(&s->res);
            if (status == ORV_OK) {
                c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__DONE;
                continue;
            }
            if (s->given_cap) {
                /* The capability fetch retries with a new capability. */
                c.last_status = status;
                c.verdict = orv_fs_client_sam_should_i_retry(node, status, c.attempt, &s->eintr, &s->created,
                                                             ORV_FS_CLIENT_SAM_SETATTR);
                (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 0x800b, nullptr, nullptr, nullptr);
                orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
                // A new map is reported as it is, without the mapping of
                // orv_fs_client_sam_call_fail. This way out passes by the failure path, so the
                // undo has to be done here.
                if (status == ORV_E_SAM_NEW_MAP) {
                    orv_fs_client_sam_setattr_flags_undo_inflight(node, &s->local_flags);
                    return setattr_finish(s, status, async);
                }
                goto fail;
            }
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__DEPRECATE_CAPS_DONE;
            status = orv_fs_client_sam_call_failed(&c, node, status, &s->eintr, &s->created, 0x8008,
                                                   async ? setattr_resume : nullptr, s);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__DEPRECATE_CAPS_DONE:
            orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
            // Back to pending before the retry: PREPARE_ATTRIBUTES takes only changes that are not
            // in flight and would skip these. The retry then sends the values of that moment,
            // which may be newer than those that failed.
            orv_fs_client_sam_setattr_flags_undo_inflight(node, &s->local_flags);
            c.rollback = 0;
            if ((status = orv_fs_client_sam_call_verdict(&c)) != SETATTR_RESTART)
                goto fail;
            c.fetch_flags |= 0x80;
            // Set before the backoff, which may resume the engine through setattr_resume.
            c.state = ORV_FS_CLIENT_SAM_SETATTR_STATE__START;
            if (orv_fs_client_sam_call_backoff(&c, async ? setattr_resume : nullptr, s) == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            continue;
        case ORV_FS_CLIENT_SAM_SETATTR_STATE__DONE:
            orv_mutex_lock(&node->attribs.lock);
            land_changes(s);
            orv_mutex_unlock(&node->attribs.lock);
            c.rollback = 0;
            return setattr_finish(s, ORV_OK, async);
        default:
            status = 7;
            goto fail;
        }
    fail : {
        const orv_status_t mapped = orv_fs_client_sam_call_fail(&c, status, ORV_FILE_LINE);
        // Only the changes are taken back here; a fetched capability is released by
        // setattr_finish.
        if (c.rollback == 2)
            orv_fs_client_sam_setattr_flags_undo_inflight(node, &s->local_flags);
        c.rollback = 0;
        return setattr_finish(s, mapped, async);
    }
    }
}

/* ---- for the capability fetch ---- */

namespace {
// Keeps the setattr state on the heap, because an asynchronous setattr outlives the call that
// started it, together with the fetch to report to.
struct fetch_setattr {
    ss_t s;
    orv_fs_client_cap_state_t *fetch;
    orv_fs_client_cap_fetch_done_t done;
};
constexpr orv_mem_pool_id_t SETATTR_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

void fetch_setattr_done(orv_status_t status, void *rec, void *)
{
    auto *r = static_cast<fetch_setattr *>(rec);
    // Both are copied out because r is freed before done runs.
    orv_fs_client_cap_state_t *fetch = r->fetch;
    orv_fs_client_cap_fetch_done_t done = r->done;
    orv_free(r, sizeof(*r), SETATTR_POOL);
    done(status, fetch, nullptr);
}
} // namespace

// Writes the file's pending changes with state->cap. With done set, ORV_E_IN_PROGRESS means that
// done gets the result together with the fetch state; another status returned directly, such as
// ORV_E_NOMEM, means done is not called.
orv_status_t orv_fs_client_sam_setattr_for_cap_fetch(orv_fs_client_cap_state_t *state,
                                                     orv_fs_client_cap_fetch_done_t done)
{
    auto *r = static_cast<fetch_setattr *>(orv_malloc(sizeof(fetch_setattr), SETATTR_POOL));
    if (r == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(r), 0, sizeof(*r));
    r->fetch = state;
    r->done = done;
    r->s.node = state->orvnode;
    r->s.ucreds = state->ucreds;
    r->s.eintr = state->eintr;
    orv_timeout_gettime(&r->s.created);
    const orv_status_t rc =
        orv_fs_client_sam_setattr(&r->s, state->cap, done != nullptr ? fetch_setattr_done : nullptr, r, nullptr);
    // With done set and ORV_E_IN_PROGRESS, r belongs to fetch_setattr_done and may be gone
    // already. Otherwise that callback does not run, as in a synchronous call or when nothing was
    // pending, and r is freed here.
    if (rc != ORV_E_IN_PROGRESS || done == nullptr)
        orv_free(r, sizeof(*r), SETATTR_POOL);
    return rc;
}
