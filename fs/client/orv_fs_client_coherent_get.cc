/*
 * The coherent get: one state machine (states 200 to 219) per request,
 * run in the caller's thread until it waits, then in whatever thread
 * grants its wait-queue entry or completes its capability fetch.
 */
#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include <cstring>
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// A get moves forward through these states, but three transitions go back: a renewed callback
// returns from CHECK_RENEW_CALLBACK to CB_LOOKUP, and both NOTIFY_BREAK_WORK and DONE can return
// to START. Each WAITING_FOR state is the one a later call of the engine resumes in, and it shares
// its case with the check of the step's status.
enum : orv_uint32_t {
    START = 200,
    CB_PEEK = 201,
    WAITQ_START = 202,
    WAITING_FOR_WAITQ = 203,
    CHECK_WAITQ_START = 204,
    CB_LOOKUP = 205,
    RENEW_CALLBACK = 206,
    WAITING_FOR_RENEW_CALLBACK = 207,
    CHECK_RENEW_CALLBACK = 208,
    BROKEN_CALLBACK = 209,
    CALLBACK_WORK = 210,
    CAP_WORK = 211,
    PERM_WORK = 212,
    OTHER_WORK = 213,
    CAP_FETCH = 214,
    WAITING_FOR_CAP_FETCH = 215,
    CHECK_CAP = 216,
    NOTIFY_BREAK_COMPUTE = 217,
    NOTIFY_BREAK_WORK = 218,
    DONE = 219,
    FAILED = 220, /* the failure path; never stored in the frame */
};

// kWriteActions and kAllActions have no bit in common (0x3c000000 & 0xc0000000 is 0). CAP_FETCH
// depends on this: a fetch for a new callback asks for kAllActions, fails the write test there,
// and so keeps its wait-queue entry until the get ends.
constexpr orv_uint32_t kWriteActions = 0x3c000000;
constexpr orv_uint32_t kAllActions = 0xc0000000;
constexpr orv_uint64_t kWholeFile = 0x7fffffffffffffffull;
constexpr orv_uint32_t kAllAttrsValid = 0x7ffff;

} // namespace

// The frame of one get, on the caller's stack when done is null and from the heap otherwise. It
// survives a restart: START sets flags, type, attrs_local, waitq, register_type and break_work
// anew, while pa, node, slot, done and its arguments stay as the entry function set them.
struct orv_fs_client_coherent_state_s {
    orv_fs_client_packed_args_t *pa;
    orv_fs_client_cache_orvnode_t *node;
    orv_fs_client_coherent_result_t *slot;
    orv_fs_client_coherent_done_t done; /* null: synchronous */
    void *arg1, *arg2;
    orv_uint32_t state;
    orv_uint32_t flags;
    // Bits are removed from this copy as needs are met or handed to the fetch, and 0 means nothing
    // is left to get. The request in pa->coherent_req.type is never changed, so a restart can load
    // the full set again.
    orv_uint8_t type; /* the working copy */
    orv_uint8_t attrs_local;
    orv_bool_t waitq_held;
    orv_uint16_t break_work;
    // START sets -1, which means registration reported no other type. CHECK_CAP may leave 0 here,
    // and that value sends DONE back to START.
    orv_int32_t register_type;
    // 0 until a capability fetch has returned, 1 from then on. The failure path releases slot->cap
    // only at 1, because before that this get has not written the field.
    orv_int32_t rollback;
    orv_status_t status;
    orv_status_t deprecate_status;
    orv_fs_client_waitq_struct_t waitq;
    orv_fs_client_cap_request_t cap_req;
    /* The fetch's hint record: cb_id, desired type, handle, parent info. */
    orv_uint64_t cb_req[4];
    orv_fs_client_cap_fetch_res_t res;
};

static void trace_get(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_COHERENT,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, v1, v2));
}

// For the exits that finish without a fetch: no reply will fill the caller's record, so its status
// word is set to ORV_OK here. cb_req[3] holds the record's address as an integer, and 0 means the
// caller named none.
static void clear_parent_info_status(orv_fs_client_coherent_state_t *st)
{
    /* The caller's parent-information record starts with its status word. */
    if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_PARENT_INFO) && st->cb_req[3] != 0)
        *reinterpret_cast<orv_status_t *>(st->cb_req[3]) = ORV_OK;
}

// May be called more than once per grant, because waitq_held is cleared on the first call. A write
// fetch leaves the queue early and still passes through here at DONE or FAILED, where the second
// call must not alert the waiters again for an entry already given up.
static void leave_waitq(orv_fs_client_coherent_state_t *st)
{
    if (!st->waitq_held)
        return;
    st->waitq_held = ORV_FALSE;
    orv_fs_client_waitq_alert_waiters(&st->node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &st->waitq);
}

// Drops the reference the fetch put into the slot and clears the pointer, so a second call does
// nothing. DONE calls this even when no fetch ran, so the slot must come in with cap null or with
// a reference that may be released.
static void release_slot_cap(orv_fs_client_coherent_state_t *st)
{
    if (st->slot->cap != nullptr) {
        orv_fs_client_cap_release(static_cast<orv_fs_client_cap_t *>(st->slot->cap), 0);
        st->slot->cap = nullptr;
    }
}

// This and the two adapters below resume an asynchronous get: arg1 is the frame, and st->state
// already names the state that reads the status. The engine may free the frame during this call,
// so nothing may touch it afterwards.
static void waitq_granted(orv_status_t status, void *arg1, void *)
{
    orv_fs_client_coherent_get_engine(status, static_cast<orv_fs_client_coherent_state_t *>(arg1));
}

static void step_done(orv_status_t status, void *arg1, void *)
{
    orv_fs_client_coherent_get_engine(status, static_cast<orv_fs_client_coherent_state_t *>(arg1));
}

static void fetch_done(orv_status_t status, void *user_data, void *)
{
    orv_fs_client_coherent_get_engine(status, static_cast<orv_fs_client_coherent_state_t *>(user_data));
}

/* Ends the engine: the completion, or the synchronous caller's status. */
static void coherent_get_finish(orv_fs_client_coherent_state_t *st)
{
    trace_get(ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__GET__STOP, st->node, (orv_uint64_t)st->status, 0);
    st->pa->coherent_req.sm_state = DONE;
    if (st->done == nullptr)
        return; /* the synchronous caller reads st->status and frees */
    // The completion and its arguments are copied out because the frame is freed before the call.
    // The completion comes last, since it may reuse or release the packed arguments this get
    // worked on.
    orv_fs_client_coherent_done_t done = st->done;
    void *a1 = st->arg1, *a2 = st->arg2;
    const orv_status_t status = st->status;
    orv_free(st, sizeof(*st), ORV_MEM_POOL_ID__ORV_MAIN);
    done(status, a1, a2);
}

// Reports the error and returns FAILED for the caller to store as the next state. The argument
// st->state is read before that store, so the handler is given the state in which the step failed.
// The handler works on the local rb, so logged changes only what it is told and st->rollback still
// decides what FAILED undoes.
static orv_uint32_t coherent_get_fail(orv_fs_client_coherent_state_t *st, orv_status_t status, orv_bool_t logged)
{
    orv_int32_t rb = logged ? st->rollback - ORV_FS_CLIENT_EXCEPTION_REPORT : st->rollback;
    orv_fs_client_exception_begin_handler_proc(status, 0, &rb, __FILE__, orv_fs_client_short_name(__FILE__),
                                               (orv_uint32_t)st->state);
    st->status = orv_fs_client_internal_convert_status(status);
    return FAILED;
}

// Runs states until the get ends or a step answers ORV_E_IN_PROGRESS. Every step that can wait
// stores its follow-up state before making the call, because the completion may enter this
// function from another thread before the call returns. After ORV_E_IN_PROGRESS the frame belongs
// to that completion, and the only thing allowed here is to return. A step that finishes at once
// puts its result into status, so the follow-up state reads the same variable either way.
void orv_fs_client_coherent_get_engine(orv_status_t status, orv_fs_client_coherent_state_t *st)
{
    orv_fs_client_cache_orvnode_t *node = st->node;
    orv_fs_client_coherent_result_t *slot = st->slot;
    orv_fs_client_packed_args_t *pa = st->pa;
    const bool async = st->done != nullptr;
    for (;;) {
        pa->coherent_req.sm_state = st->state;
        pa->coherent_req.flags = st->flags;
        switch (st->state) {
        // Also the target of restarts. The wait-queue entry is zeroed here, so whoever jumps back
        // must have called leave_waitq first; otherwise a granted entry would be lost and later
        // gets of this node would stay blocked.
        case START: {
            st->flags = 0;
            slot->result_flags |= ORV_FS_CLIENT_COHERENT_RES_RAN;
            st->waitq_held = ORV_FALSE;
            memset(static_cast<void *>(&st->waitq), 0, sizeof(st->waitq));
            st->attrs_local = 0;
            st->register_type = -1;
            st->break_work = 0;
            st->cb_req[0] = st->cb_req[1] = st->cb_req[2] = 0;
            /* A request for the parent's information (statahead) names its
             * record in op_word2. */
            st->cb_req[3] = (pa->coherent_req.type & ORV_FS_CLIENT_COHERENT_PARENT_INFO) ? pa->op_word2 : 0;
            st->cap_req.eintr = pa->eintr;
            orv_uint8_t type = pa->coherent_req.type;
            if (st->cap_req.eintr.flags & ORV_EINTR_FLAG_NOINTR) {
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_RCAP_FLAG4;
                type &= (orv_uint8_t)~ORV_FS_CLIENT_COHERENT_IDENTITY;
            }
            if (type & ORV_FS_CLIENT_COHERENT_DATA_WRITE)
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_DATA_WRITE;
            if (type & ORV_FS_CLIENT_COHERENT_ATTRS_LOCAL)
                st->attrs_local = 1;
            if (type & ORV_FS_CLIENT_COHERENT_PARENT_INFO)
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_PARENT_INFO;
            type &= (orv_uint8_t)~(ORV_FS_CLIENT_COHERENT_DATA_WRITE | ORV_FS_CLIENT_COHERENT_ATTRS_LOCAL |
                                   ORV_FS_CLIENT_COHERENT_PARENT_INFO | ORV_FS_CLIENT_COHERENT_IDENTITY);
            // With the modifier bits moved into flags, only callback, capability, permission and
            // attribute needs remain. For example 0xc1 sets the parent-information flag and leaves
            // 0x41, which tries the peek; 0x07 goes to the wait queue; 0x02 has no callback bit
            // and goes straight to CAP_WORK without queueing.
            st->type = type;
            if (type == 0x01 || type == 0x41)
                st->state = CB_PEEK;
            else if (type & ORV_FS_CLIENT_COHERENT_CB)
                st->state = WAITQ_START;
            else {
                slot->cb_type = 0;
                slot->cb_id = 0;
                st->state = CAP_WORK;
            }
            break;
        }
        // The fast path, taken without a wait-queue entry and only when a callback and perhaps
        // attributes are wanted. Any type other than EX, RO or CW goes through the queue, because
        // CB_LOOKUP must then invalidate the attributes as well.
        case CB_PEEK: {
            orv_fm_cb_type_t t = 0;
            orv_status_t rc = orv_fs_client_callback_peek(node, &slot->cb_id, &slot->cb_client_handle, &t,
                                                          &slot->cb_expiry);
            if (rc == ORV_OK && (t == ORV_FM_CB_TYPE_EX || t == ORV_FM_CB_TYPE_RO || t == ORV_FM_CB_TYPE_CW)) {
                slot->cb_type = t;
                slot->result_flags |= ORV_FS_CLIENT_COHERENT_RES_CB_VALID;
                clear_parent_info_status(st);
                st->state = DONE;
            } else
                st->state = WAITQ_START;
            break;
        }
        case WAITQ_START: {
            st->state = WAITING_FOR_WAITQ;
            orv_status_t rc = orv_fs_client_waitq_start(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET,
                                                        &st->waitq, &st->cap_req.eintr,
                                                        async ? waitq_granted : nullptr, st, nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                return;
            status = rc;
            break;
        }
        // An interrupted wait becomes the client's own interrupt error and is passed with logged
        // false. On both failures waitq_held is still false, so FAILED does not alert the queue
        // for an entry that was never granted.
        case WAITING_FOR_WAITQ:
        case CHECK_WAITQ_START:
            if (status == ORV_E_INTERRUPTED) {
                st->state = coherent_get_fail(st, ORV_FS_CLIENT_E_INTR, ORV_FALSE);
                break;
            }
            if (status != ORV_OK) {
                st->state = coherent_get_fail(st, status, ORV_TRUE);
                break;
            }
            st->waitq_held = ORV_TRUE;
            st->state = CB_LOOKUP;
            break;
        case CB_LOOKUP: {
            orv_fm_cb_type_t t = 0;
            orv_status_t rc = orv_fs_client_callback_lookup(node, &slot->cb_id, &slot->cb_client_handle, &t,
                                                            &slot->cb_expiry);
            if (rc == ORV_OK) {
                slot->cb_type = t;
                slot->result_flags |= ORV_FS_CLIENT_COHERENT_RES_CB_VALID;
                // The callback type decides which needs are met. EX covers callback and attributes
                // but leaves the capability to be checked, while RO and CW cover the capability
                // too. A request of 0x07 is thus reduced to 0x06 under EX and to 0x04 under RO; a
                // request of 0x03 is reduced to 0 under RO and ends here.
                if (t == ORV_FM_CB_TYPE_EX)
                    st->type &= (orv_uint8_t)~0x41;
                else if (t == ORV_FM_CB_TYPE_RO || t == ORV_FM_CB_TYPE_CW)
                    st->type &= (orv_uint8_t)~0x43;
                else {
                    /* RW or NC: the attributes others change are not ours. */
                    st->type &= (orv_uint8_t)~ORV_FS_CLIENT_COHERENT_CAP;
                    ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate__sharing_cb);
                    orv_fs_client_coherent_ops.attribs_invalidate(node);
                    st->type &= (orv_uint8_t)~0x41;
                }
                if (st->type == 0) {
                    clear_parent_info_status(st);
                    st->state = DONE;
                } else
                    st->state = CAP_WORK;
            } else if (rc == ORV_FS_CLIENT_E_CB_RENEW)
                st->state = RENEW_CALLBACK;
            else if (rc == ORV_E_NOT_FOUND) {
                /* A length a break kept (its change was still to be
                 * sent) is not this client's to keep any more: another
                 * client may have cut the file since. */
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_CALLBACK_NOT_HELD;
                st->state = CALLBACK_WORK;
            } else
                st->state = BROKEN_CALLBACK;
            break;
        }
        // Renews the callback whose id the lookup left in the slot. On success the engine goes
        // back to CB_LOOKUP rather than straight on, because the lookup fills in the type and
        // expiry and sets the valid flag.
        case RENEW_CALLBACK: {
            st->state = WAITING_FOR_RENEW_CALLBACK;
            orv_status_t rc = orv_fs_client_coherent_ops.upgrade_callback(
                node, pa->ucreds, &st->cap_req.eintr, slot->cb_id, node->callback.desired_cb_type, 0,
                async ? step_done : nullptr, st, nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                return;
            status = rc;
            break;
        }
        case WAITING_FOR_RENEW_CALLBACK:
        case CHECK_RENEW_CALLBACK:
            if (status == ORV_OK)
                st->state = CB_LOOKUP;
            else if (status == ORV_FS_CLIENT_E_CB_BROKEN)
                st->state = BROKEN_CALLBACK;
            else
                st->state = coherent_get_fail(st, status, ORV_TRUE);
            break;
        // The loss is only recorded here; the invalidation waits until the fetch has returned. If
        // the fetch fails, FAILED still performs it, so a lost callback does not leave its stale
        // caches behind.
        case BROKEN_CALLBACK:
            st->break_work = ORV_FS_CLIENT_CB_WORK_LOST;
            st->flags |= ORV_FS_CLIENT_CAP_FETCH_CALLBACK_NOT_HELD;
            // While the file holds dirty data, attributes from the file manager must not replace
            // the local ones. OTHER_WORK reads attrs_local and takes the attributes out of the
            // fetch.
            if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && orv_fs_client_coherent_ops.holds_dirty_data(node))
                st->attrs_local = 1;
            st->state = CALLBACK_WORK;
            break;
        // Gets a new callback and everything else in a single fetch. The requested range is
        // widened: a capability request for offset 4096, length 100 becomes offset 0, length
        // kWholeFile with kAllActions. The capability bit must be cleared along with it, or
        // CAP_WORK would put the narrow range and the caller's action mask back.
        case CALLBACK_WORK: {
            st->flags |= ORV_FS_CLIENT_CAP_FETCH_RENEW;
            st->cb_req[0] = 0;
            st->cb_req[2] = 0;
            st->cb_req[1] = node->callback.desired_cb_type;
            if (st->type & ORV_FS_CLIENT_COHERENT_ATTRS) {
                orv_spinlock_lock(&node->spinlock);
                // open_count is read under the orvnode spin lock. For a file nobody has open, a
                // reply without a callback is acceptable, and CHECK_CAP then does not treat
                // callback type 0 as an error.
                const bool closed_file = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && node->open_count == 0;
                orv_spinlock_unlock(&node->spinlock);
                if (closed_file)
                    st->flags |= ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK;
            }
            st->flags |= ORV_FS_CLIENT_CAP_FETCH_LOOKUP | ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS |
                         ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
            st->type &= (orv_uint8_t)~ORV_FS_CLIENT_COHERENT_ATTRS;
            if ((st->type & ORV_FS_CLIENT_COHERENT_CAP) && (pa->op_word0 & kWriteActions))
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_missed_async_cap_fetch);
            st->type &= (orv_uint8_t)~ORV_FS_CLIENT_COHERENT_CAP;
            st->cap_req.action_mask = kAllActions;
            st->cap_req.offset = 0;
            st->cap_req.length = kWholeFile;
            st->state = CAP_WORK;
            break;
        }
        // Looks for the capability in the cache before asking for it. A hit ends the get only if
        // nothing else is needed: 0x02 becomes 0 and goes to DONE, while 0x06 leaves 0x04 and
        // still fetches, now without the lookup flag. When a callback is being fetched the
        // capability bit is already clear, so the request prepared by CALLBACK_WORK stays
        // untouched.
        case CAP_WORK: {
            if (slot->cb_type == ORV_FM_CB_TYPE_CW)
                st->type &= (orv_uint8_t)~ORV_FS_CLIENT_COHERENT_CAP;
            bool hit_all = false;
            if (st->type & ORV_FS_CLIENT_COHERENT_CAP) {
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
                st->cap_req.action_mask = pa->op_word0;
                st->cap_req.offset = pa->offset;
                st->cap_req.length = pa->length;
                if (orv_fs_client_cap_is_cache_hit(node, &st->cap_req) == ORV_OK) {
                    st->type &= (orv_uint8_t)~ORV_FS_CLIENT_COHERENT_CAP;
                    st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_LOOKUP;
                    hit_all = st->type == 0 && !(st->flags & ORV_FS_CLIENT_CAP_FETCH_RENEW);
                }
            }
            if (hit_all) {
                st->state = DONE;
                break;
            }
            orv_mutex_lock(&node->attribs.lock);
            // One missing bit of the mask is enough to ask for the attributes along with the rest,
            // since a fetch is due on this path anyway. The lock covers only the test, so validity
            // may change before the reply arrives.
            if ((node->attribs.valid_mask & kAllAttrsValid) != kAllAttrsValid)
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
            orv_mutex_unlock(&node->attribs.lock);
            st->state = PERM_WORK;
            break;
        }
        // No state clears the permission bit from st->type. A request that carries it therefore
        // never ends at a cached callback or capability and always goes on to a fetch.
        case PERM_WORK:
            if (st->type & ORV_FS_CLIENT_COHERENT_PERMS)
                st->flags |= ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS | ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
            st->state = OTHER_WORK;
            break;
        case OTHER_WORK:
            ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_slow_path);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_RENEW)
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_slow_path__get_cb);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_LOOKUP)
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_slow_path__get_cap);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS)
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_slow_path__get_attrs);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS)
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_slow_path__get_perms);
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK)
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_slow_path__no_cb_ok);
            // Must come after the states that set the attribute flag (CALLBACK_WORK, CAP_WORK and
            // PERM_WORK), so that local attributes win over all of them. The counters above have
            // already counted the attributes by then.
            if (st->attrs_local)
                st->flags &= ~ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS;
            if (!(st->flags & ORV_FS_CLIENT_CAP_FETCH_RENEW)) {
                st->cb_req[0] = slot->cb_id;
                st->cb_req[2] = slot->cb_client_handle;
            } else {
                st->cb_req[0] = 0;
                st->cb_req[2] = 0;
            }
            st->state = CAP_FETCH;
            break;
        case CAP_FETCH: {
            /* A write capability may wait for other clients: let the
             * next coherent get of the node run meanwhile. */
            if ((st->flags & ORV_FS_CLIENT_CAP_FETCH_LOOKUP) && (st->cap_req.action_mask & kWriteActions))
                leave_waitq(st);
            // CHECK_CAP takes res.cap even when the fetch failed, and a restarted get uses the
            // same frame again. Without this reset a capability already released could be picked
            // up a second time.
            st->res = orv_fs_client_cap_fetch_res_t{};
            st->state = WAITING_FOR_CAP_FETCH;
            orv_status_t rc = _orv_fs_client_cap_fetch(node, pa->ucreds, st->flags, &st->cap_req, st->cb_req,
                                                       &st->res, async ? fetch_done : nullptr, st, nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                return;
            status = rc;
            break;
        }
        case WAITING_FOR_CAP_FETCH:
        case CHECK_CAP: {
            // From here on the slot may own a capability reference, so rollback is raised before
            // the first failure exit below.
            st->rollback = 1;
            slot->cap = st->res.cap;
            if (status != ORV_OK) {
                // The file manager no longer knows the object, so its cached state is cleared
                // before the caller gets the error. The result of that clearing is ignored; the
                // caller sees the fetch's own status.
                if (status == ORV_FM_E_NO_SUCH_OBJECT) {
                    (void)orv_fs_client_coherent_delete(node, 0);
                    st->state = coherent_get_fail(st, status, ORV_FALSE);
                } else
                    st->state = coherent_get_fail(st, status, status != ORV_FS_CLIENT_E_FILE_TOO_LARGE);
                break;
            }
            slot->perms = st->res.result_flags;
            static_assert(sizeof(slot->reply_serial) == sizeof(st->res.reply_serial));
            // The serial travels with the permissions so that a caller entering them into the
            // cache can tell whether a break has come in since. It is also copied whenever a
            // callback was fetched.
            if (st->flags & ORV_FS_CLIENT_CAP_FETCH_RESULT_FLAGS)
                memcpy(slot->reply_serial, &st->res.reply_serial, sizeof(slot->reply_serial));
            if (st->res.flags & ORV_FS_CLIENT_CAP_FETCH_RES_NO_CB)
                slot->result_flags |= ORV_FS_CLIENT_COHERENT_RES_REPEAT;
            const bool want_cb = (st->flags & ORV_FS_CLIENT_CAP_FETCH_RENEW) != 0;
            if (want_cb) {
                slot->cb_id = st->res.callback_id;
                slot->cb_client_handle = st->res.cb_client_handle;
                slot->cb_type = st->res.callback_type;
                slot->cb_expiry = st->res.cb_expiration_time;
                memcpy(slot->reply_serial, &st->res.reply_serial, sizeof(slot->reply_serial));
            }
            // A fetch that needed a callback but brought type 0 fails. Only the closed-file case
            // of CALLBACK_WORK may continue without one, and the registration below is then
            // skipped because the type is 0.
            if (want_cb && !(st->flags & ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK) && slot->cb_type == 0) {
                orv_log(ORV_LOG_WARNING, 0, "fs_client_coherent: cb_handle_null error against object ~I (cb_id=~lu\n",
                        &node->obj_id, (unsigned long)slot->cb_id);
                st->state = coherent_get_fail(st, ORV_FS_CLIENT_E_CB_NULL, ORV_FALSE);
                break;
            }
            if (want_cb && !(slot->result_flags & ORV_FS_CLIENT_COHERENT_RES_CB_VALID) && slot->cb_type != 0) {
                orv_status_t rc = orv_fs_client_callback_register(node, &st->res.reply_serial, slot->cb_id,
                                                                  slot->cb_type, slot->cb_client_handle,
                                                                  &slot->cb_expiry, nullptr, &st->register_type);
                // A callback broken meanwhile, or one held under another handle, does not fail the
                // get; the type reported in register_type decides instead. If it stays -1, the
                // granted type stands. A nonzero type is adopted in the slot and the get finishes
                // with it. With 0 nothing usable is left, and DONE starts the whole get over.
                if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_CB_BROKEN && rc != ORV_FS_CLIENT_E_CB_OTHER_HANDLE) {
                    st->state = coherent_get_fail(st, rc, ORV_TRUE);
                    break;
                }
                if (st->register_type != -1) {
                    slot->cb_type = (orv_uint32_t)st->register_type;
                    if (rc != ORV_FS_CLIENT_E_CB_OTHER_HANDLE && st->register_type != 0)
                        st->register_type = -1;
                }
            }
            st->state = NOTIFY_BREAK_COMPUTE;
            break;
        }
        // Without a lost callback break_work is 0 and there is nothing to invalidate. Otherwise
        // the recorded reason is expanded into the actual work: LOST with CACHED_LENGTH goes in as
        // 0x2800, and the computed set replaces it in the frame, where it survives the wait for
        // the deprecation.
        case NOTIFY_BREAK_COMPUTE: {
            if (st->break_work == 0) {
                st->state = DONE;
                break;
            }
            orv_uint16_t work = 0;
            orv_fs_client_coherent_compute_callback_break_work(node, ORV_FM_CB_TYPE_NONE, 0,
                                                               st->break_work | ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH,
                                                               &work);
            st->break_work = work;
            st->deprecate_status = ORV_OK;
            st->state = NOTIFY_BREAK_WORK;
            // Capabilities given out under the lost callback are deprecated before the remaining
            // work runs. This may wait, and fetch_done then re-enters the engine in
            // NOTIFY_BREAK_WORK with the deprecation's status.
            if (work & ORV_FS_CLIENT_CB_WORK_DEPRECATE) {
                orv_status_t rc = orv_fs_client_cap_deprecate_caps_on_orvnode(
                    node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                    async ? fetch_done : nullptr, st, nullptr);
                if (rc == ORV_E_IN_PROGRESS)
                    return;
                status = rc;
            } else
                status = ORV_OK;
            break;
        }
        case NOTIFY_BREAK_WORK:
            if (st->break_work != 0) {
                // A failed deprecation is only logged. The remaining invalidation still runs, with
                // the DEPRECATE bit masked out because that part has already been attempted.
                if (status != ORV_OK && (st->break_work & ORV_FS_CLIENT_CB_WORK_DEPRECATE))
                    orv_log(ORV_LOG_WARNING, 2, "coherent_get_engine: deprecate_caps_on_orvnode on ~I failed:~E\n",
                            &node->obj_id, status);
                /* a write may have made local data or length while the
                 * deprecation waited */
                orv_fs_client_coherent_notify_callback_break(
                    node, orv_fs_client_coherent_keep_local_work(
                              node, (orv_uint16_t)(st->break_work & ~ORV_FS_CLIENT_CB_WORK_DEPRECATE)));
                st->break_work = 0;
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_reacquire_expired_cb);
                if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
                    ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_reacquire_expired_cb_dir);
                if (!(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED))
                    ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_reacquire_expired_cb__syncing_out);
            }
            // The reply came without a callback, so the get runs again from the beginning. The
            // capability and the wait-queue entry are given up first, and the result flags are
            // cleared because START only adds to them.
            if (slot->result_flags & ORV_FS_CLIENT_COHERENT_RES_REPEAT) {
                release_slot_cap(st);
                leave_waitq(st);
                slot->result_flags = 0;
                ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_no_cb_ok_retry);
                st->state = START;
                break;
            }
            st->state = DONE;
            break;
        // The slot's capability reference is dropped even on success, so callers get values such
        // as the callback id and permissions but no reference. Release and queue exit come before
        // the register_type test because a restart needs both done.
        case DONE:
            if (st->break_work != 0)
                orv_log(ORV_LOG_WARNING, 0, "fs_client_coherent_get: notify_break work 0x~x on state\n",
                        (unsigned)st->break_work);
            release_slot_cap(st);
            leave_waitq(st);
            if (st->register_type == 0) {
                st->state = START;
                break;
            }
            st->status = ORV_OK;
            coherent_get_finish(st);
            return;
        case FAILED:
        default:
            if (st->state != FAILED)
                st->status = orv_fs_client_internal_convert_status(ORV_E_INVAL);
            if (st->rollback >= 1)
                release_slot_cap(st);
            leave_waitq(st);
            // Work recorded by BROKEN_CALLBACK is still pending when the renewal's replacement
            // fetch or the registration failed. It is computed and carried out here in one call,
            // before the caller learns of the error.
            if (st->break_work != 0) {
                orv_fs_client_coherent_compute_work_and_notify_callback_break(node, ORV_FM_CB_TYPE_NONE, 0,
                                                                              st->break_work);
                st->break_work = 0;
            }
            coherent_get_finish(st);
            return;
        }
    }
}

orv_status_t _orv_fs_client_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                         orv_fs_client_coherent_done_t done, void *arg1, void *arg2, const char *,
                                         int line)
{
    ORV_ASSERT(index < ORV_FS_CLIENT_ORVNODES);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[index];
    trace_get(ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__GET__START, node, (orv_uint64_t)line, pa->coherent_req.type);
    pa->coherent_req.index = index;
    orv_fs_client_coherent_result_t *slot = &pa->coherent[index];
    // For these node types the engine does not run and the slot is left as it was. This return,
    // like the one after a failed allocation, does not run done; only ORV_E_IN_PROGRESS promises a
    // completion.
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM || node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT ||
        node->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK) {
        if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM)
            ORV_FS_CLIENT_OPSTAT_INC(op__coherent_get_on_super_realm);
        pa->coherent_req.sm_state = DONE;
        trace_get(ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__GET__STOP, node, 0, 0);
        return ORV_OK;
    }
    /* A synchronous get runs to its end in this thread: its state lives
     * on the stack. An asynchronous one outlives the call. */
    orv_fs_client_coherent_state_t local;
    orv_fs_client_coherent_state_t *st = &local;
    if (done != nullptr) {
        st = static_cast<orv_fs_client_coherent_state_t *>(
            orv_malloc(sizeof(orv_fs_client_coherent_state_t), ORV_MEM_POOL_ID__ORV_MAIN));
        if (st == nullptr)
            return orv_fs_client_internal_convert_status(ORV_E_NOMEM);
    }
    st->pa = pa;
    st->node = node;
    st->slot = slot;
    st->done = done;
    st->arg1 = arg1;
    st->arg2 = arg2;
    st->state = START;
    st->rollback = 0;
    st->status = ORV_OK;
    // Cleared here and not in START, which also runs on restarts and only adds the RAN flag.
    slot->result_flags = 0;
    orv_fs_client_coherent_get_engine(ORV_OK, st);
    // An asynchronous frame may already have been freed when the engine returns, so st->status is
    // read only in the synchronous case.
    return done != nullptr ? (orv_status_t)ORV_E_IN_PROGRESS : st->status;
}

// Wraps the synchronous get in packed arguments of its own, for callers that have none. The
// outputs are written only on ORV_OK and keep their old contents on failure. They are copied out
// before the frame is put back, because slot 0 lives inside it.
orv_status_t _orv_fs_client_coherent_get__alloc_state(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                      orv_uint32_t action_mask, orv_uint64_t offset,
                                                      orv_uint64_t length, orv_uint8_t type, orv_fm_cb_id_t *cb_id,
                                                      orv_fm_cb_client_handle_t *handle, orv_fm_cb_type_t *cb_type,
                                                      orv_uint32_t *perms, orv_fm_reply_serial_t *perms_serial,
                                                      const char *file, int line)
{
    trace_get(ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__GET_ALLOC_STATE__START, node, (orv_uint64_t)line, type);
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__COHERENT_GET, 0);
    if (pa == nullptr) {
        trace_get(ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__GET_ALLOC_STATE__STOP, node, ORV_E_NOMEM, 0);
        return ORV_E_NOMEM;
    }
    pa->common.orvnodes[0] = node;
    pa->ucreds = ucreds;
    pa->op_word0 = action_mask;
    pa->offset = offset;
    pa->length = length;
    pa->coherent_req.type = type;
    pa->op_word2 = 0; /* a type asking for parent information names no record here */
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    orv_status_t rc = _orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr, file, line);
    if (rc == ORV_OK) {
        const orv_fs_client_coherent_result_t &r = pa->coherent[0];
        if (cb_id != nullptr)
            *cb_id = r.cb_id;
        if (handle != nullptr)
            *handle = r.cb_client_handle;
        if (cb_type != nullptr)
            *cb_type = r.cb_type;
        if (perms != nullptr)
            *perms = r.perms;
        if (perms_serial != nullptr)
            memcpy(perms_serial, r.reply_serial, sizeof(*perms_serial));
    }
    orv_fs_client_packed_args_put(pa);
    trace_get(ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__GET_ALLOC_STATE__STOP, node, (orv_uint64_t)rc, 0);
    return rc;
}
